// What a caller meets in the slots of a plain format for what the format
// does not have: no symbols, line numbers, relocations, core files or
// dynamic symbols in an Intel hex file, and the refused links of the
// Verilog writer.

#include "plain_testutil.h"

using namespace plain_test;

namespace {

// The error a call left, cleared for the next one.
oxl_error_type taken_error()
{
  // The error is read before it is reset. Without the reset, one refused call would let the check
  // after the next call pass even if that call set no error.
  oxl_error_type e = oxl_get_error();
  oxl_set_error(oxl_error_no_error);
  return e;
}

TEST(PlainVectors, AnIntelHexFileHasNoSymbolsRelocationsOrCoreData)
{
  // Five data bytes at 0x1000 and the end record. They give the handle one section, which the
  // slots below that need a section are handed.
  Reader r(":0510000048656C6C6FF7\r\n:00000001FF\r\n", "ihex");
  ASSERT_TRUE(r.recognised);
  oxl *abfd = r.abfd;
  const oxl_target *t = abfd->target;
  asection *sec = abfd->sections;
  ASSERT_NE(sec, nullptr);
  // Opening may have left an error. From here to the first taken_error, no call may set one.
  oxl_set_error(oxl_error_no_error);

  // Symbols: none, and none of their details.
  EXPECT_EQ(t->get_symtab_upper_bound(abfd), 0);
  // The bound of 0 leaves no room even for a closing null, so this array holds its own. It also
  // serves as the symbol table argument further down.
  asymbol *table[1] = {nullptr};
  EXPECT_EQ(t->canonicalize_symtab(abfd, table), 0);
  EXPECT_FALSE(t->is_local_label_name(abfd, ".L1"));
  // Making a symbol works even though the format stores none: it comes back owned by the handle,
  // with no name and no flags.
  asymbol *sym = t->make_empty_symbol(abfd);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->owner, abfd);
  EXPECT_EQ(sym->name, nullptr);
  EXPECT_EQ(sym->flags, 0u);
  sym->name = "s";
  sym->section = oxl_abs_section_ptr;
  // Filled with marker values, so that a slot which writes to it would be noticed.
  symbol_info info{0x5, 'x', "kept"};
  t->get_symbol_info(abfd, sym, &info);
  EXPECT_EQ(info.type, 'x') << "nothing is filled in";
  EXPECT_EQ(capture_stderr([&] { t->print_symbol(abfd, stderr, sym, OXL_PRINT_SYMBOL_ALL); }), "");
  // One check covers all the symbol calls above: having no symbols is an answer, not an error.
  EXPECT_EQ(taken_error(), oxl_error_no_error);

  const char *file = nullptr, *func = nullptr;
  unsigned int line = 0, disc = 0;
  bool hidden = false;
  void *mini = nullptr;
  unsigned int size = 0;
  // Starts out non-null, so that the null found after get_synthetic_symtab proves that the slot
  // cleared it.
  asymbol *made = sym;
  // From here on the slots refuse. Each result is paired with taken_error, which also clears the
  // way for the next call.
  EXPECT_FALSE(t->find_nearest_line(abfd, table, sec, 0, &file, &func, &line, &disc));
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_FALSE(t->find_line(abfd, table, sym, &file, &line));
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_FALSE(t->find_inliner_info(abfd, &file, &func, &line));
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(t->get_lineno(abfd, sym), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(t->get_symbol_version_string(abfd, sym, &hidden), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(t->make_debug_symbol(abfd, nullptr, 0), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(t->read_minisymbols(abfd, false, &mini, &size), -1);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(t->minisymbol_to_symbol(abfd, false, &mini, sym), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);

  // Relocations: room for the terminating null, and no entries.
  EXPECT_EQ(oxl_get_reloc_upper_bound(abfd, sec), static_cast<long>(sizeof(reloc_entry *)));
  // The 1 is a marker that is never followed as a pointer. Finding null there afterwards shows
  // that the terminator was written although there are no entries.
  reloc_entry *relocs[1] = {reinterpret_cast<reloc_entry *>(1)};
  EXPECT_EQ(oxl_canonicalize_reloc(abfd, sec, relocs, table), 0);
  EXPECT_EQ(relocs[0], nullptr);
  EXPECT_EQ(taken_error(), oxl_error_no_error);
  // Unlike reading the empty list, looking up a relocation type is refused with an error, by code
  // and by name alike.
  EXPECT_EQ(oxl_reloc_type_lookup(abfd, OXL_RELOC_32), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(oxl_reloc_name_lookup(abfd, "R_ARM_ABS32"), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);

  // Dynamic symbols and relocations.
  EXPECT_EQ(t->get_dynamic_symtab_upper_bound(abfd), -1);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  // The dynamic tables answer -1 with an error, where the ordinary symbol table answers a plain 0.
  EXPECT_EQ(t->get_synthetic_symtab(abfd, 0, table, 0, nullptr, &made), -1);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(t->canonicalize_dynamic_reloc(abfd, relocs, table), -1);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);

  // Core-file data, through the slots (the queries refuse an object first).
  EXPECT_EQ(t->core_file_failing_command(abfd), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  // A signal or process number of 0 does not look like a failure by itself, so the error is what
  // tells the caller of the refusal.
  EXPECT_EQ(t->core_file_failing_signal(abfd), 0);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(t->core_file_pid(abfd), 0);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_FALSE(t->core_file_matches_executable(abfd, abfd));
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);

  // Private data: nothing to copy or print, which succeeds.
  EXPECT_TRUE(t->copy_private_oxl_data(abfd, abfd));
  EXPECT_TRUE(t->print_private_oxl_data(abfd, stderr));
  // Checked once for both calls, since neither may leave an error.
  EXPECT_EQ(taken_error(), oxl_error_no_error);
}

TEST(PlainVectors, TheVerilogWriterRefusesToLink)
{
  oxl *out = memory_writer(&verilog_vec, "out.v");
  ASSERT_NE(out, nullptr);
  const oxl_target *t = out->target;
  // Zeroed apart from the output handle, so the slots must refuse without needing a hash table or
  // input files.
  oxl_link_info info{};
  info.output_oxl = out;
  oxl_set_error(oxl_error_no_error);
  EXPECT_EQ(t->link_hash_table_create(out), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_FALSE(t->link_add_symbols(out, &info));
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_FALSE(t->final_link(out, &info));
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  bool again = true;
  // The section is null, so the refusal has to come before any use of it. The same holds for the
  // null arguments in the calls below.
  EXPECT_FALSE(t->relax_section(out, nullptr, &info, &again));
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(t->get_relocated_section_contents(out, &info, nullptr, nullptr, false, nullptr), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_FALSE(t->define_common_symbol(out, &info, nullptr));
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  EXPECT_EQ(t->define_start_stop(&info, "__start_x", nullptr), nullptr);
  EXPECT_EQ(taken_error(), oxl_error_invalid_operation);
  // What cannot go wrong does nothing.
  t->link_just_syms(nullptr, &info);
  // These calls give no result to check. What is tested is that they accept null arguments and
  // leave the error clear.
  t->copy_link_hash_symbol_type(out, nullptr, nullptr);
  t->link_hide_symbol(out, &info, nullptr);
  EXPECT_EQ(taken_error(), oxl_error_no_error);
  // Here 0 is a real size and not a refusal, as the clear error after it shows.
  EXPECT_EQ(t->sizeof_headers(out, &info), 0);
  EXPECT_EQ(taken_error(), oxl_error_no_error);
  // Closed directly because finish would first write the image, and nothing is to be written here.
  oxl_close_all_done(out);
}

}  // namespace
