// Dynamic symbols of ELF links: how references bind (locally or through
// the dynamic symbol table) by visibility, output kind and symbolic
// binding; where a copy-relocated symbol lands and the warning about
// protected data; the exports of an executable.

#include "elflink_objects.h"
#include "elflink_util.h"

#include <gtest/gtest.h>

using namespace elflink_test;

namespace {

// Each test builds small ELF objects in memory, adds them to a link of its own, calls the linker
// function under test and then reads the result from the symbol's hash entry. The adds must come
// first, since they fill the hash table that the calls and the l.entry lookups share. Some tests
// also set link options or entry fields by hand to reach a state that the small inputs would not
// produce. Messages gather in the shared reports() list, which is compared whole.
TEST(ElfDynamicSymbols, HowReferencesBind)
{
  const struct {
    const char *what;
    oxl_link_output_kind kind;
    bool symbolic;
    unsigned int vis;
    unsigned int type;
    // False leaves a.o with only an undefined reference and moves the definition into libx.so.
    bool defined_here;
    // The two expectations are opposites in each row but come from separate predicates, so a new
    // row has to state both.
    bool dynamic_p, refs_local;
  } rows[] = {
      {"a definition of a shared object may be preempted", output_dll, false, STV_DEFAULT, STT_FUNC, true, true,
       false},
      {"symbolic binding keeps it", output_dll, true, STV_DEFAULT, STT_FUNC, true, false, true},
      {"an executable's own definition", output_pie, false, STV_DEFAULT, STT_OBJECT, true, false, true},
      {"a hidden definition", output_dll, false, STV_HIDDEN, STT_OBJECT, true, false, true},
      {"protected data binds locally", output_dll, false, STV_PROTECTED, STT_OBJECT, true, false, true},
      {"a definition elsewhere", output_dll, false, STV_DEFAULT, STT_FUNC, false, true, false},
      {"a definition elsewhere, from an executable", output_pie, false, STV_DEFAULT, STT_FUNC, false, true, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // A new link for each row keeps the x of one row from resolving the reference of the next.
    ElfLink l(&arm_elf32_le_vec, r.kind);
    l.info.symbolic = r.symbolic;
    l.info.nointerp = 1;
    test_sym ref{"x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_DEFAULT, 0};
    test_sym def{"x", r.type == STT_FUNC ? TEXT : DATA, STB_GLOBAL, r.type, 4, r.vis, 0};
    ASSERT_TRUE(l.add(build_object({r.defined_here ? def : ref}, false), "a.o"));
    if (!r.defined_here) {
      // The visibility column describes a definition in a.o only; the one in the shared object
      // always has default visibility.
      def.vis = STV_DEFAULT;
      ASSERT_TRUE(l.add(build_object({def}, true, "libx.so"), "x.so"));
    }
    elf_link_hash_entry *h = l.entry("x", false, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(_oxl_elf_dynamic_symbol_p(h, &l.info, false), r.dynamic_p);
    EXPECT_EQ(_oxl_elf_symbol_refs_local_p(h, &l.info, false), r.refs_local);
  }
}

TEST(ElfDynamicSymbols, CopyRelocationPlacement)
{
  ElfLink l(&arm_elf32_le_vec, output_pde);
  test_sym s{"shared_data", DATA, STB_GLOBAL, STT_OBJECT, 8, STV_DEFAULT, 0x4};
  ASSERT_TRUE(l.add(build_object({s}, true, "libd.so"), "d.so"));
  elf_link_hash_entry *h = l.entry("shared_data");
  ASSERT_NE(h, nullptr);
  // The shared object's .data is 16-aligned here; the symbol, at 0x1004 of
  // the file's addresses, only 4-aligned.
  h->root.def_section->alignment_power = 4;
  // The low four bits of 0x1004 are 4, so the address is a multiple of 4 but not of 8. The
  // section's alignment power of 4 therefore has to drop to 2 for the copy.
  h->root.def_value = 0x1004;
  h->protected_def = 1;
  asection *dynbss = oxl_make_section_with_flags(l.out, ".dynbss", OXL_SEC_ALLOC | OXL_SEC_LINKER_CREATED);
  ASSERT_NE(dynbss, nullptr);
  // An odd starting size makes the padding visible: 5 rounds up to 8, where the symbol is placed,
  // and its 8 bytes bring the section to 16.
  dynbss->size = 5;
  l.info.extern_protected_data = 0;
  // Drops earlier messages, so that the exact comparison below sees only what the copy adjustment
  // reports.
  reports().clear();
  ASSERT_TRUE(_oxl_elf_adjust_dynamic_copy(&l.info, h, dynbss));
  EXPECT_EQ(dynbss->alignment_power, 2u);
  EXPECT_EQ(h->root.def_section, dynbss);
  EXPECT_EQ(h->root.def_value, 8u);
  EXPECT_EQ(dynbss->size, 16u);
  EXPECT_EQ(reports(),
            std::vector<std::string>{"einfo %P: copy reloc against protected `shared_data' is dangerous\n"});
}

TEST(ElfDynamicSymbols, ExecutableExportsItsDefinitions)
{
  // An executable exports only what shared objects use, unless told to
  // export every definition.
  for (bool export_all : {false, true}) {
    ElfLink l(&arm_elf32_le_vec, output_pde);
    l.info.export_dynamic = export_all;
    ASSERT_TRUE(l.add(build_object({{"mine", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 0},
                                    {"hidden_one", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_HIDDEN, 4}},
                                   false),
                      "a.o"));
    ASSERT_TRUE(
        l.add(build_object({{"lib_fn", TEXT, STB_GLOBAL, STT_FUNC, 4, STV_DEFAULT, 0}}, true, "libl.so"), "l.so"));
    // No section layout runs here, so each section of the input at the head of the list serves as
    // its own output section before the dynamic sections are sized.
    for (asection *sec = l.info.input_oxls->sections; sec != nullptr; sec = sec->next)
      oxl_section_link(sec)->output_section = sec;
    asection *interp = nullptr;
    ASSERT_TRUE(
        oxl_elf_size_dynamic_sections(l.out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &l.info, &interp));
    // An index of -1 means the symbol has no place in the dynamic symbol table. The library does
    // not refer to mine, so only export_dynamic can put it there.
    EXPECT_EQ(l.entry("mine")->dynsym_index != -1, export_all);
    // Hidden visibility wins even in the round that exports everything.
    EXPECT_EQ(l.entry("hidden_one")->dynsym_index, -1);
    EXPECT_NE(interp, nullptr);
  }
}

TEST(ElfDynamicSymbols, LinkerAssignedSymbols)
{
  ElfLink l;
  ASSERT_TRUE(l.add(build_object({{"__init_array_start", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_DEFAULT, 0},
                                  {"exported_end", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_DEFAULT, 0}},
                                 false),
                    "a.o"));
  // Provided only when used; a hidden one stays out of .dynsym.
  ASSERT_TRUE(oxl_elf_record_link_assignment(l.out, &l.info, "__init_array_start", true, true));
  ASSERT_TRUE(oxl_elf_record_link_assignment(l.out, &l.info, "exported_end", true, false));
  // Nothing refers to this name, so providing it must not create an entry.
  ASSERT_TRUE(oxl_elf_record_link_assignment(l.out, &l.info, "__fini_array_end", true, true));
  EXPECT_EQ(l.entry("__fini_array_end"), nullptr);
  elf_link_hash_entry *h = l.entry("__init_array_start");
  // The assignment marks the symbol as defined by a regular object, yet its state is new rather
  // than defined.
  EXPECT_EQ(h->root.state, LINK_HASH_NEW);
  EXPECT_TRUE(h->def_regular);
  EXPECT_EQ(ELF_ST_VISIBILITY(h->other), STV_HIDDEN);
  EXPECT_TRUE(h->forced_local);
  elf_link_hash_entry *e = l.entry("exported_end");
  EXPECT_NE(e->dynsym_index, -1);  // a shared object exports it
  // The undefined list no longer holds them.
  for (oxl_link_hash_entry *u = l.info.link_hash->undef_head; u != nullptr; u = u->next_undef) {
    EXPECT_NE(u, &h->root);
    // Ends the walk at the recorded tail, whatever its next_undef holds.
    if (u == l.info.link_hash->undef_tail)
      break;
  }
}

TEST(ElfDynamicSymbols, ArchiveMapNamesOfDefaultVersions)
{
  // A map's "name@@V" answers a reference to "name@V", else to "name".
  ElfLink l;
  ASSERT_TRUE(l.add(build_object({{"plain", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_DEFAULT, 0},
                                  {"hid@V1", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_DEFAULT, 0}},
                                 false),
                    "a.o"));
  // The archive is just its magic string with no members, so any match has to come from the link's
  // own symbols.
  oxl *archive = l.open(std::string("!<arch>\n"), "empty.a");
  ASSERT_NE(archive, nullptr);
  // The link has no plain@V1, so the lookup falls back to the name without its version.
  EXPECT_EQ(_oxl_elf_archive_symbol_lookup(archive, &l.info, "plain@@V1"), &l.entry("plain")->root);
  // Dropping one @ gives hid@V1, which the link does refer to, so the versioned entry is the
  // answer.
  EXPECT_EQ(_oxl_elf_archive_symbol_lookup(archive, &l.info, "hid@@V1"), &l.entry("hid@V1")->root);
  // Neither other@V1 nor other is known to the link, and the lookup returns null.
  EXPECT_EQ(_oxl_elf_archive_symbol_lookup(archive, &l.info, "other@@V1"), nullptr);
  EXPECT_EQ(_oxl_elf_archive_symbol_lookup(archive, &l.info, "plain"), &l.entry("plain")->root);
}

}  // namespace
