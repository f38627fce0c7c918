// Reading ARM ELF files: the vectors and back-end tables, recognition with
// the ARM machine, FDPIC files, the section and symbol hooks.
#include "arm_testelf.h"
#include "testutil.h"

#include "elf32-arm.h"

#include <fstream>
#include <memory>

namespace {

using namespace oxl_test;
using arm_test::Elf;
using arm_test::Section;

std::string fixture_path(const std::string &name)
{
  return std::string(KORVEL_FIXTURES) + "/arm/" + name;
}

// Gives the whole file as a string, so that a test can change single bytes before opening it.
std::string fixture_bytes(const std::string &name)
{
  return ScratchDir::read(fixture_path(name));
}

// A recognised handle over bytes, closed at the end of the test.
struct Opened {
  // The handle reads from these bytes, so they live in the same object; the destructor's body
  // closes the handle before this member is destroyed.
  MemFile file;
  oxl *abfd = nullptr;
  // Stays false when either the open or the recognition fails, so tests check it before they use
  // the handle.
  bool ok = false;
  Opened(std::string bytes, const char *target = nullptr) : file{std::move(bytes)}
  {
    abfd = open_memfile(file, target, "test.o");
    if (abfd != nullptr)
      ok = oxl_check_format(abfd, OXL_FORMAT_OBJECT);
  }
  ~Opened()
  {
    if (abfd != nullptr)
      oxl_close(abfd);
  }
  // The vector that recognition settled on, which can differ from the target named to the
  // constructor, as FdpicFiles shows.
  const char *target_name() const { return abfd->target->target_name; }
};

// ---- Vectors and tables ---------------------------------------------------------

struct VectorCase {
  // One expected vector. The lower priority number wins when several vectors take a file, and
  // alternative is the vector of the same variant in the other byte order.
  const oxl_target *vec;
  const char *name;
  oxl_endian order;
  const elf_backend_table *bed;
  unsigned char priority;
  const oxl_target *alternative;
};

TEST(ArmVectors, Records)
{
  const VectorCase cases[] = {
      {&arm_elf32_le_vec, "elf32-littlearm", OXL_ENDIAN_LITTLE, &elf32_arm_bed, 1, &arm_elf32_be_vec},
      {&arm_elf32_be_vec, "elf32-bigarm", OXL_ENDIAN_BIG, &elf32_arm_bed, 1, &arm_elf32_le_vec},
      {&arm_elf32_fdpic_le_vec, "elf32-littlearm-fdpic", OXL_ENDIAN_LITTLE, &elf32_arm_fdpic_bed, 128,
       &arm_elf32_fdpic_be_vec},
      {&arm_elf32_fdpic_be_vec, "elf32-bigarm-fdpic", OXL_ENDIAN_BIG, &elf32_arm_fdpic_bed, 128,
       &arm_elf32_fdpic_le_vec},
      {&arm_elf32_nacl_le_vec, "elf32-littlearm-nacl", OXL_ENDIAN_LITTLE, &elf32_arm_nacl_bed, 1,
       &arm_elf32_nacl_be_vec},
      {&arm_elf32_nacl_be_vec, "elf32-bigarm-nacl", OXL_ENDIAN_BIG, &elf32_arm_nacl_bed, 1, &arm_elf32_nacl_le_vec},
      {&arm_elf32_vxworks_le_vec, "elf32-littlearm-vxworks", OXL_ENDIAN_LITTLE, &elf32_arm_vxworks_bed, 1,
       &arm_elf32_vxworks_be_vec},
      {&arm_elf32_vxworks_be_vec, "elf32-bigarm-vxworks", OXL_ENDIAN_BIG, &elf32_arm_vxworks_bed, 1,
       &arm_elf32_vxworks_le_vec},
      {&arm_elf32_symbian_le_vec, "elf32-littlearm-symbian", OXL_ENDIAN_LITTLE, &elf32_arm_symbian_bed, 1,
       &arm_elf32_symbian_be_vec},
      {&arm_elf32_symbian_be_vec, "elf32-bigarm-symbian", OXL_ENDIAN_BIG, &elf32_arm_symbian_bed, 1,
       &arm_elf32_symbian_le_vec},
  };
  for (const VectorCase &c : cases) {
    SCOPED_TRACE(c.name);
    const oxl_target &t = *c.vec;
    EXPECT_STREQ(t.target_name, c.name);
    EXPECT_EQ(t.flavour, OXL_FLAVOUR_ELF);
    EXPECT_EQ(t.byteorder, c.order);
    EXPECT_EQ(t.header_byteorder, c.order);
    EXPECT_EQ(t.object_flags, 0xec1ffu);
    EXPECT_EQ(t.section_flags, 0x3c1a13fu);
    EXPECT_EQ(t.symbol_leading_char, 0);
    EXPECT_EQ(t.ar_pad_char, '/');
    EXPECT_EQ(t.ar_max_namelen, 15);
    EXPECT_EQ(t.match_priority, c.priority);
    EXPECT_EQ(t.alternative_target, c.alternative);
    // Compared by address: both byte orders of a variant must share one back-end table, not hold
    // equal copies.
    EXPECT_EQ(t.backend_data, c.bed);
    EXPECT_EQ(t.set_format[OXL_FORMAT_OBJECT], &elf32_arm_mkobject);
    EXPECT_EQ(t.new_section_hook, &elf32_arm_new_section_hook);
    EXPECT_EQ(t.reloc_type_lookup, &elf32_arm_reloc_type_lookup);
    EXPECT_EQ(t.reloc_name_lookup, &elf32_arm_reloc_name_lookup);
    EXPECT_EQ(t.print_private_oxl_data, &elf32_arm_print_private_oxl_data);
    EXPECT_EQ(t.is_target_special_symbol, &elf32_arm_is_target_special_symbol);
    // Checks that the accessors agree with the byteorder field: the bytes 1, 2, 3, 4 read as
    // 0x01020304 in big-endian and 0x04030201 in little-endian.
    uint8_t word[4] = {1, 2, 3, 4};
    EXPECT_EQ(t.data_get_32(word), c.order == OXL_ENDIAN_BIG ? 0x01020304u : 0x04030201u);
  }
}

TEST(ArmVectors, TheFourInTheTargetListComeFirst)
{
  // The array ends with a null pointer and the caller frees it; the names are copied into strings
  // first.
  const char **names = oxl_target_list();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char **p = names; *p; p++)
    got.emplace_back(*p);
  free(names);
  // Must stop the test here, since the lines below index the first six names.
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got[0], "elf32-littlearm");
  EXPECT_EQ(got[1], "elf32-littlearm-fdpic");
  EXPECT_EQ(got[2], "elf32-bigarm");
  EXPECT_EQ(got[3], "elf32-bigarm-fdpic");
  EXPECT_EQ(got[4], "elf32-little");
  EXPECT_EQ(got[5], "elf32-big");
  // find gives npos for an absent word, so three absent words add up to 3 * npos, with both sides
  // wrapping alike. A name such as elf32-littlearm-nacl would give 16 + 2 * npos and fail.
  for (const std::string &n : got)
    EXPECT_EQ(n.find("nacl") + n.find("vxworks") + n.find("symbian"), 3 * std::string::npos) << n;
  EXPECT_EQ(oxl_default_vector[0], &arm_elf32_le_vec);
}

TEST(ArmVectors, BackEndTables)
{
  // These values hold for all five tables; what differs from variant to variant is in the second
  // list.
  const elf_backend_table *all[] = {&elf32_arm_bed, &elf32_arm_fdpic_bed, &elf32_arm_nacl_bed, &elf32_arm_symbian_bed,
                                    &elf32_arm_vxworks_bed};
  for (const elf_backend_table *b : all) {
    EXPECT_EQ(b->arch, OXL_ARCH_ARM);
    EXPECT_EQ(b->target_id, 4);
    EXPECT_EQ(b->elf_machine_code, 40);
    EXPECT_EQ(b->elf_machine_alt1, 0);
    EXPECT_EQ(b->elf_machine_alt2, 0);
    EXPECT_EQ(b->s, &elf32_arm_size_info);
    EXPECT_STREQ(b->obj_attrs_vendor, "aeabi");
    EXPECT_STREQ(b->obj_attrs_section, ".ARM.attributes");
    EXPECT_EQ(b->obj_attrs_section_type, 0x70000003u);
    EXPECT_EQ(b->static_tls_alignment, 1u);
    EXPECT_EQ(b->stack_align, 16u);
    EXPECT_EQ(b->object_p, &elf32_arm_object_p);
    // The _rel hook is filled in and the other one stays null in each table, also in the VxWorks
    // one, which defaults to RELA below.
    EXPECT_EQ(b->elf_info_to_howto_rel, &elf32_arm_info_to_howto);
    EXPECT_EQ(b->elf_info_to_howto, nullptr);
    EXPECT_EQ(b->section_from_shdr, &elf32_arm_section_from_shdr);
    EXPECT_EQ(b->obj_attrs_arg_type, &elf32_arm_obj_attrs_arg_type);
    EXPECT_TRUE(b->plt_readonly && b->can_gc_sections && b->can_refcount && b->want_got_sym && b->want_dynbss &&
                b->want_dynrelro);
  }
  // Some columns stand for several fields: minpage is also the common and relro page size, got_plt
  // also decides dtrel_excludes_plt, and rela decides all three relocation-format fields. A
  // variant that breaks one of these pairings needs a column of its own.
  struct {
    const elf_backend_table *b;
    int osabi;
    oxl_vma maxpage, minpage;
    flagword dynflags;
    bool rela;
    unsigned got_header, plt_align;
    bool got_plt, plt_sym;
  } variants[] = {
      {&elf32_arm_bed, 0, 0x10000, 0x1000, 0x104103, false, 12, 2, true, false},
      {&elf32_arm_fdpic_bed, 65, 0x10000, 0x1000, 0x104103, false, 12, 2, true, false},
      {&elf32_arm_nacl_bed, 0, 0x10000, 0x10000, 0x104103, false, 12, 4, true, false},
      {&elf32_arm_symbian_bed, 0, 0x8000, 0x1000, 0x104100, false, 0, 2, false, false},
      {&elf32_arm_vxworks_bed, 0, 0x1000, 0x1000, 0x104103, true, 12, 2, true, true},
  };
  for (auto &v : variants) {
    EXPECT_EQ(v.b->elf_osabi, v.osabi);
    EXPECT_EQ(v.b->maxpagesize, v.maxpage);
    EXPECT_EQ(v.b->minpagesize, v.minpage);
    EXPECT_EQ(v.b->commonpagesize, v.minpage);
    EXPECT_EQ(v.b->relropagesize, v.minpage);
    EXPECT_EQ(v.b->dynamic_sec_flags, v.dynflags);
    // A table allows exactly one of the two relocation formats, so this field is the opposite of
    // the next one.
    EXPECT_EQ(v.b->may_use_rel, !v.rela);
    EXPECT_EQ(v.b->may_use_rela, v.rela);
    EXPECT_EQ(v.b->default_use_rela, v.rela);
    EXPECT_EQ(v.b->got_header_size, v.got_header);
    EXPECT_EQ(v.b->plt_alignment, v.plt_align);
    EXPECT_EQ(v.b->want_got_plt, v.got_plt);
    EXPECT_EQ(v.b->dtrel_excludes_plt, v.got_plt);
    EXPECT_EQ(v.b->want_plt_sym, v.plt_sym);
    EXPECT_EQ(v.b->special_sections != nullptr, v.b == &elf32_arm_symbian_bed);
  }
  // Symbian's own rows come before the generic ones and match whole names.
  const elf_special_section *rows = elf32_arm_symbian_bed.special_sections;
  const elf_special_section *init = _oxl_elf_get_special_section(".init_array", rows, 0);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->type, SHT_INIT_ARRAY);
  EXPECT_EQ(init->attr, SHF_WRITE);
  // The numbered form finds no row, since the match takes the whole name and not a prefix.
  EXPECT_EQ(_oxl_elf_get_special_section(".init_array.5", rows, 0), nullptr);
  // No attributes at all, so Symbian's row does not mark .dynsym with SHF_ALLOC.
  EXPECT_EQ(_oxl_elf_get_special_section(".dynsym", rows, 0)->attr, 0u);
  EXPECT_EQ(elf32_arm_size_info.swap_symbol_in, &elf32_arm_swap_symbol_in);
  EXPECT_EQ(elf32_arm_size_info.swap_symbol_out, &elf32_arm_swap_symbol_out);
  // The size of an ELF32 symbol record: three words, two bytes and a halfword.
  // SymbolsCarryTheThumbBit builds and reads records of this size.
  EXPECT_EQ(elf32_arm_size_info.sizeof_sym, 16);
}

// ---- Recognition ------------------------------------------------------------------

TEST(ArmRecognition, FixturesGetTheirTargetAndMachine)
{
  // The i386 and PowerPC files have another machine code than the 40 of the ARM tables. They fall
  // to the generic vector of their byte order, which reports an unknown architecture and machine
  // 0.
  struct {
    const char *file;
    const char *target;
    oxl_architecture arch;
    unsigned long mach;
    flagword exec;
  } cases[] = {
      {"hello-le.o", "elf32-littlearm", OXL_ARCH_ARM, OXL_MACH_ARM_7, 0},
      {"hello-le.elf", "elf32-littlearm", OXL_ARCH_ARM, OXL_MACH_ARM_7, OXL_FILE_EXEC},
      {"hello-be.o", "elf32-bigarm", OXL_ARCH_ARM, OXL_MACH_ARM_7, 0},
      {"hello-be.elf", "elf32-bigarm", OXL_ARCH_ARM, OXL_MACH_ARM_7, OXL_FILE_EXEC},
      {"hello-thumb.o", "elf32-littlearm", OXL_ARCH_ARM, OXL_MACH_ARM_7, 0},
      {"arch-v4t.o", "elf32-littlearm", OXL_ARCH_ARM, OXL_MACH_ARM_4T, 0},
      {"arch-v5te.o", "elf32-littlearm", OXL_ARCH_ARM, OXL_MACH_ARM_5TE, 0},
      {"arch-v6.o", "elf32-littlearm", OXL_ARCH_ARM, OXL_MACH_ARM_6, 0},
      {"arch-v7em.o", "elf32-littlearm", OXL_ARCH_ARM, OXL_MACH_ARM_7EM, 0},
      {"arch-v8.o", "elf32-littlearm", OXL_ARCH_ARM, OXL_MACH_ARM_8, 0},
      {"sizes-v6m.o", "elf32-littlearm", OXL_ARCH_ARM, OXL_MACH_ARM_6SM, 0},
      {"sizes-be.elf", "elf32-bigarm", OXL_ARCH_ARM, OXL_MACH_ARM_7, OXL_FILE_EXEC},
      {"../generic/hello-i386.o", "elf32-little", OXL_ARCH_UNKNOWN, 0, 0},
      {"../generic/hello-i386.elf", "elf32-little", OXL_ARCH_UNKNOWN, 0, OXL_FILE_EXEC},
      {"../generic/hello-ppc.o", "elf32-big", OXL_ARCH_UNKNOWN, 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    // With no target named, the library has to choose the vector from the file's contents.
    oxl *abfd = oxl_openr(fixture_path(c.file).c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT)) << oxl_errmsg(oxl_get_error());
    EXPECT_STREQ(abfd->target->target_name, c.target);
    EXPECT_EQ(oxl_get_arch(abfd), c.arch);
    EXPECT_EQ(oxl_get_mach(abfd), c.mach);
    // Only the executable bit is compared; other file flags may differ between the fixtures.
    EXPECT_EQ(abfd->flags & OXL_FILE_EXEC, c.exec);
    if (c.arch == OXL_ARCH_ARM) {
      // The same 4 that the ARM back-end tables carry as target_id.
      EXPECT_EQ(elf_tdata(abfd)->object_id, 4u);
      // Each section of an ARM file can give its ARM data, and the map in it is still empty:
      // recognising a file collects no mapping symbols.
      for (asection *s = abfd->sections; s; s = s->next) {
        elf32_arm_section_data *d = get_arm_elf_section_data(s);
        ASSERT_NE(d, nullptr) << s->name;
        EXPECT_EQ(d->map_count, 0u);
        EXPECT_EQ(d->map, nullptr);
      }
    } else {
      // A null section also gives null, as the last line of this test shows, so without this check
      // the next line could pass for the wrong reason.
      ASSERT_NE(abfd->sections, nullptr);
      EXPECT_EQ(get_arm_elf_section_data(abfd->sections), nullptr);
    }
    oxl_close(abfd);
  }
  EXPECT_EQ(get_arm_elf_section_data(nullptr), nullptr);
}

// A section of an ARM handle gets its ARM link state when first asked for,
// once, and a section whose ELF block was made bare elsewhere gets a whole
// one too (not the bytes past its ELF block).
TEST(ArmRecognition, SectionLinkStateComesOnFirstAsk)
{
  Opened o(fixture_bytes("hello-le.o"));
  ASSERT_TRUE(o.ok);
  asection *text = oxl_get_section_by_name(o.abfd, ".text");
  ASSERT_NE(text, nullptr);
  // Has to come before the first get_arm_elf_section_data call, because that call makes the very
  // state whose absence is checked here.
  EXPECT_EQ(elf_section_link_peek(text)->target_data, nullptr) << "nothing made by reading";
  elf32_arm_section_data *d = get_arm_elf_section_data(text);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(elf_section_link_peek(text)->target_data, d);
  EXPECT_EQ(d->map_count, 0u);
  // A mark in the block: were the second ask to make a new one, the count would read 0 again
  // instead of 3.
  d->map_count = 3;
  EXPECT_EQ(get_arm_elf_section_data(text), d);
  EXPECT_EQ(get_arm_elf_section_data(text)->map_count, 3u);

  asection *data = oxl_get_section_by_name(o.abfd, ".data");
  ASSERT_NE(data, nullptr);
  // Replaces the section's ELF block with one of the plain size, without room for ARM fields
  // behind it. Code that took the block for the start of a larger ARM structure would read past
  // its end.
  auto *bare = static_cast<elf_section_data *>(oxl_zalloc(o.abfd, sizeof(elf_section_data)));
  ASSERT_NE(bare, nullptr);
  // This block is made by hand, so its link back to the section has to be set by hand too.
  bare->this_hdr.oxl_section = data;
  data->section_data = bare;
  elf32_arm_section_data *b = get_arm_elf_section_data(data);
  ASSERT_NE(b, nullptr);
  // The state hangs on the section's link block, which can be reached from the bare ELF block as
  // well.
  EXPECT_EQ(elf_section_link_peek(bare)->target_data, b);
  EXPECT_EQ(b->map_count, 0u);
  EXPECT_EQ(b->map, nullptr);
  EXPECT_EQ(b->vfp11_erratum_list, nullptr);
  // The mark of 3 in .text must not show up in .data: two sections never share one state.
  EXPECT_NE(b, d);
}

// Reading makes no link blocks for sections that take part in no
// relocation or group: a file of very many plain sections stays small.
TEST(ArmRecognition, PlainSectionsGetNoLinkBlocks)
{
  Opened o(fixture_bytes("hello-le.o"));
  ASSERT_TRUE(o.ok);
  unsigned int plain = 0;
  for (asection *s = o.abfd->sections; s != nullptr; s = s->next) {
    // Sections with relocations, group sections and members of a group may have link blocks, so
    // they are left out of the check.
    if ((s->flags & (OXL_SEC_RELOC | OXL_SEC_GROUP)) != 0 || elf_group_name(s) != nullptr)
      continue;
    ++plain;
    EXPECT_EQ(s->link, nullptr) << s->name;
    // Peeking at a section without a link block gives the address of one shared zero block instead
    // of null. Callers can read its fields without a check, and looking allocates nothing.
    EXPECT_EQ(elf_section_link_peek(s), &elf_section_link_zero) << s->name;
  }
  // Guards against a fixture in which every section was skipped, where the loop would have checked
  // nothing.
  EXPECT_GT(plain, 0u);
}

// FDPIC files carry OS ABI 65; the plain vectors take them too and win
// by priority unless the FDPIC vector is named.
TEST(ArmRecognition, FdpicFiles)
{
  // The two files cover both byte orders, and an object as well as an executable.
  for (const char *name : {"hello-le.o", "hello-be.elf"}) {
    SCOPED_TRACE(name);
    const bool big = std::string(name).find("-be") != std::string::npos;
    std::string bytes = fixture_bytes(name);
    std::string fdpic = bytes;
    // Byte 7 of an ELF file is EI_OSABI, and 65 is the elf_osabi of the FDPIC table. Nothing else
    // in the file changes.
    fdpic[7] = 65;
    const char *plain = big ? "elf32-bigarm" : "elf32-littlearm";
    const char *fd = big ? "elf32-bigarm-fdpic" : "elf32-littlearm-fdpic";
    {
      // No target is named, so the plain vector and the FDPIC one both take the file; priority 1
      // beats 128 and the plain one is chosen.
      Opened o(fdpic);
      ASSERT_TRUE(o.ok);
      EXPECT_STREQ(o.target_name(), plain);
    }
    {
      // The same bytes with the FDPIC vector named: the name outweighs the priority.
      Opened o(fdpic, fd);
      ASSERT_TRUE(o.ok);
      EXPECT_STREQ(o.target_name(), fd);
      EXPECT_EQ(oxl_get_mach(o.abfd), OXL_MACH_ARM_7);
    }
    {
      // A named FDPIC vector refuses an ordinary file; the search goes on.
      Opened o(bytes, fd);
      // Recognition still succeeds, because a named target is a first choice and not a
      // restriction.
      ASSERT_TRUE(o.ok);
      EXPECT_STREQ(o.target_name(), plain);
    }
  }
}

// Two targets of equal priority that both read a file leave it ambiguous,
// with both names in the candidate list.
TEST(ArmRecognition, AmbiguousBetweenEqualTargets)
{
  // A copy that differs in its name alone, so it takes the same files as the original with the
  // same priority. The target lists below point at this local, so it is declared before the guards
  // and outlives them.
  oxl_target twin = arm_elf32_be_vec;
  twin.target_name = "elf32-bigarm-twin";
  TargetListGuard guard({&arm_elf32_le_vec, &arm_elf32_be_vec, &twin}, &arm_elf32_le_vec);
  MemFile m{fixture_bytes("hello-be.o")};
  oxl *abfd = open_memfile(m);
  ASSERT_NE(abfd, nullptr);
  // On an ambiguous result this receives a null-terminated list of target names, which the caller
  // frees.
  char **matching = nullptr;
  EXPECT_FALSE(oxl_check_format_matches(abfd, OXL_FORMAT_OBJECT, &matching));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_ambiguously_recognized);
  ASSERT_NE(matching, nullptr);
  std::vector<std::string> names;
  for (char **p = matching; *p; p++)
    names.emplace_back(*p);
  free(matching);
  // The candidates come in the order of the target list, and the little-endian vector, which
  // cannot read this file, is not among them.
  EXPECT_EQ(names, (std::vector<std::string>{"elf32-bigarm", "elf32-bigarm-twin"}));
  oxl_close(abfd);

  // With a third, worse match the first of the two best is taken.
  TargetListGuard more({&arm_elf32_le_vec, &arm_elf32_be_vec, &twin, &elf32_be_vec}, &arm_elf32_le_vec);
  MemFile m2{fixture_bytes("hello-be.o")};
  abfd = open_memfile(m2);
  ASSERT_TRUE(oxl_check_format_matches(abfd, OXL_FORMAT_OBJECT, &matching));
  EXPECT_STREQ(abfd->target->target_name, "elf32-bigarm");
  oxl_close(abfd);
}

// Reads a built file and gives its machine. ASSERT cannot be used in a function that returns a
// value, so a failed read is reported with EXPECT and 9999 is returned before the handle is asked
// for anything.
unsigned long mach_of(const Elf &elf)
{
  Opened o(elf.bytes());
  EXPECT_TRUE(o.ok) << oxl_errmsg(oxl_get_error());
  if (!o.ok)
    return 9999;
  EXPECT_EQ(oxl_get_arch(o.abfd), OXL_ARCH_ARM);
  return oxl_get_mach(o.abfd);
}

// Builds a file with code and an attribute section. The byte order goes to both the file and the
// section, since the section's contents hold multi-byte lengths. The code comes first and so has
// section index 1, which ArmSectionTypesAndPureCode relies on for its link.
Elf with_attrs(std::vector<arm_test::Attr> attrs, bool big = false)
{
  Elf e;
  e.big = big;
  e.sections = {arm_test::text_section(), arm_test::attribute_section(big, attrs)};
  return e;
}

TEST(ArmRecognition, MachineFromCpuArch)
{
  // Indexed by the value of Tag_CPU_arch, from 0 to 17. The order is that of the tag's values and
  // not of the architectures: 10 is v7, while 11 is v6-M. A new architecture needs its entry at
  // the index of its value and a higher loop bound.
  const unsigned long want[] = {
      OXL_MACH_ARM_3M,   OXL_MACH_ARM_4,       OXL_MACH_ARM_4T,      OXL_MACH_ARM_5T,  OXL_MACH_ARM_5TE,
      OXL_MACH_ARM_5TEJ, OXL_MACH_ARM_6,       OXL_MACH_ARM_6KZ,     OXL_MACH_ARM_6T2, OXL_MACH_ARM_6K,
      OXL_MACH_ARM_7,    OXL_MACH_ARM_6M,      OXL_MACH_ARM_6SM,     OXL_MACH_ARM_7EM, OXL_MACH_ARM_8,
      OXL_MACH_ARM_8R,   OXL_MACH_ARM_8M_BASE, OXL_MACH_ARM_8M_MAIN,
  };
  for (uint32_t arch = 0; arch < 18; arch++)
    EXPECT_EQ(mach_of(with_attrs({{Tag_CPU_arch, arch}})), want[arch]) << arch;
  // The attributes must read the same in both byte orders; 13 gives v7E-M in each.
  for (bool big : {false, true})
    EXPECT_EQ(mach_of(with_attrs({{Tag_CPU_arch, 13u}}, big)), OXL_MACH_ARM_7EM);
  // No attributes at all: Tag_CPU_arch reads as 0.
  Elf bare;
  // A file without an attribute section is read as if the tag were 0, so it gets the first entry
  // of the list, v3M.
  bare.sections = {arm_test::text_section()};
  EXPECT_EQ(mach_of(bare), OXL_MACH_ARM_3M);
}

TEST(ArmRecognition, ArchitecturesTheTablesDoNotKnow)
{
  // Also beyond what a signed int holds: the file's word, not an internal
  // fault, so no report.
  std::string err = capture_stderr([] {
    // 18 is the first value past the list. 0x7fffffff is the largest a signed int holds, and
    // 0x80000000 would turn negative in one, where a check of the upper bound alone would let it
    // through as an index.
    EXPECT_EQ(mach_of(with_attrs({{Tag_CPU_arch, 18u}})), OXL_MACH_ARM_UNKNOWN);
    EXPECT_EQ(mach_of(with_attrs({{Tag_CPU_arch, 0x7fffffffu}})), OXL_MACH_ARM_UNKNOWN);
    EXPECT_EQ(mach_of(with_attrs({{Tag_CPU_arch, 0x80000000u}})), OXL_MACH_ARM_UNKNOWN);
  });
  EXPECT_EQ(err, "");
}

TEST(ArmRecognition, CpuNameDecidesForV5TE)
{
  using A = std::vector<arm_test::Attr>;
  // The name is compared with its case: XSCALE lets Tag_WMMX_arch 1 or 2 choose an iWMMXt machine,
  // and 3 leaves it XScale, whereas lower-case xscale gives plain v5TE even with a 2. A name that
  // is not recognised is no error; the file keeps the machine of its Tag_CPU_arch.
  struct {
    A attrs;
    unsigned long mach;
  } cases[] = {
      {A{{Tag_CPU_arch, 4u}}, OXL_MACH_ARM_5TE},
      {A{{Tag_CPU_name, std::string("IWMMXT2")}, {Tag_CPU_arch, 4u}}, OXL_MACH_ARM_IWMMXT2},
      {A{{Tag_CPU_name, std::string("IWMMXT")}, {Tag_CPU_arch, 4u}}, OXL_MACH_ARM_IWMMXT},
      {A{{Tag_CPU_name, std::string("XSCALE")}, {Tag_CPU_arch, 4u}}, OXL_MACH_ARM_XSCALE},
      {A{{Tag_CPU_name, std::string("XSCALE")}, {Tag_CPU_arch, 4u}, {Tag_WMMX_arch, 1u}}, OXL_MACH_ARM_IWMMXT},
      {A{{Tag_CPU_name, std::string("XSCALE")}, {Tag_CPU_arch, 4u}, {Tag_WMMX_arch, 2u}}, OXL_MACH_ARM_IWMMXT2},
      {A{{Tag_CPU_name, std::string("XSCALE")}, {Tag_CPU_arch, 4u}, {Tag_WMMX_arch, 3u}}, OXL_MACH_ARM_XSCALE},
      {A{{Tag_CPU_name, std::string("xscale")}, {Tag_CPU_arch, 4u}, {Tag_WMMX_arch, 2u}}, OXL_MACH_ARM_5TE},
      {A{{Tag_CPU_name, std::string("arm1022e")}, {Tag_CPU_arch, 4u}}, OXL_MACH_ARM_5TE},
      // The name matters only for v5TE.
      {A{{Tag_CPU_name, std::string("IWMMXT")}, {Tag_CPU_arch, 5u}}, OXL_MACH_ARM_5TEJ},
  };
  for (auto &c : cases)
    EXPECT_EQ(mach_of(with_attrs(c.attrs)), c.mach);
}

TEST(ArmRecognition, NoteAndMaverickFlagComeFirst)
{
  // The note wins over the attributes and over the flags.
  Elf e = with_attrs({{Tag_CPU_arch, 10u}});
  // The attributes alone would give v7 for the value 10, so v4T can only come from the note.
  e.sections.push_back(arm_test::arch_note(false, "armv4t"));
  EXPECT_EQ(mach_of(e), OXL_MACH_ARM_4T);
  // Adds the Maverick bit to the same file, so that all three sources disagree; the note still
  // decides.
  e.flags |= 0x800;
  EXPECT_EQ(mach_of(e), OXL_MACH_ARM_4T);
  Elf big = with_attrs({{Tag_CPU_arch, 10u}}, true);
  // The big-endian note also shows the note's own spelling, iWMMXt, where the CPU name attribute
  // uses IWMMXT.
  big.sections.push_back(arm_test::arch_note(true, "iWMMXt"));
  EXPECT_EQ(mach_of(big), OXL_MACH_ARM_IWMMXT);

  // Without a note, the Maverick float bit gives ep9312 whatever the
  // attributes say.
  Elf m = with_attrs({{Tag_CPU_arch, 10u}});
  m.flags = 0x800;
  EXPECT_EQ(mach_of(m), OXL_MACH_ARM_EP9312);

  // A note naming no known architecture falls through to the attributes.
  Elf unknown = with_attrs({{Tag_CPU_arch, 6u}});
  // There is a note but no Maverick bit, so the search gets as far as the attributes, where 6
  // means v6.
  unknown.sections.push_back(arm_test::arch_note(false, "armv99"));
  EXPECT_EQ(mach_of(unknown), OXL_MACH_ARM_6);
}

TEST(ArmRecognition, ArmSectionTypesAndPureCode)
{
  Elf e = with_attrs({{Tag_CPU_arch, 10u}});
  Section exidx;
  exidx.name = ".ARM.exidx";
  exidx.type = SHT_ARM_EXIDX;
  // SHF_ALLOC and SHF_LINK_ORDER. The second flag gives the link below its meaning: section 1, the
  // .text that with_attrs puts first.
  exidx.flags = 0x82;
  exidx.link = 1;
  exidx.data = std::string(8, '\0');
  Section preempt;
  preempt.name = ".ARM.preemptmap";
  preempt.type = SHT_ARM_PREEMPTMAP;
  preempt.data = std::string(4, '\0');
  Section pure = arm_test::text_section();
  pure.name = ".text.pure";
  // SHF_ARM_PURECODE together with SHF_ALLOC and SHF_EXECINSTR.
  pure.flags = 0x20000006;
  e.sections.push_back(exidx);
  e.sections.push_back(preempt);
  e.sections.push_back(pure);
  Opened o(e.bytes());
  ASSERT_TRUE(o.ok);
  for (const char *name : {".ARM.exidx", ".ARM.preemptmap", ".ARM.attributes", ".text.pure"})
    EXPECT_NE(oxl_get_section_by_name(o.abfd, name), nullptr) << name;
  EXPECT_EQ(oxl_get_section_by_name(o.abfd, ".ARM.exidx")->flags & OXL_SEC_ALLOC, OXL_SEC_ALLOC);
  EXPECT_EQ(oxl_get_section_by_name(o.abfd, ".text.pure")->flags & OXL_SEC_ELF_PURECODE, OXL_SEC_ELF_PURECODE);
  // The ordinary .text in the same file must stay without the flag: it comes from each section's
  // own header, not from the file.
  EXPECT_EQ(oxl_get_section_by_name(o.abfd, ".text")->flags & OXL_SEC_ELF_PURECODE, 0u);

  // Another processor-specific type is no ARM section: the ARM vector
  // refuses the file and the generic one, which takes every type, reads it.
  Elf bad = with_attrs({{Tag_CPU_arch, 10u}});
  Section odd;
  odd.name = ".odd";
  // Lies in the processor-specific range that starts at 0x70000000, but is none of the types the
  // ARM back end knows.
  odd.type = 0x70000010;
  bad.sections.push_back(odd);
  // The handle is opened and closed inside the capture, because the ARM vector prints its
  // complaint while it is being tried, even though the file is read in the end.
  std::string err = capture_stderr([&] {
    Opened r(bad.bytes(), "elf32-littlearm");
    ASSERT_TRUE(r.ok);
    EXPECT_STREQ(r.target_name(), "elf32-little");
  });
  EXPECT_NE(err.find("unknown type [0x70000010] section `.odd'"), std::string::npos) << err;
}

TEST(ArmHooks, SectionFlagsAndNames)
{
  elf_internal_shdr hdr{};
  flagword flags = OXL_SEC_ALLOC;
  EXPECT_TRUE(elf32_arm_section_flags(&flags, &hdr));
  // A header without the pure-code bit leaves the section flags as they were.
  EXPECT_EQ(flags, OXL_SEC_ALLOC);
  hdr.sh_flags = SHF_ARM_PURECODE | SHF_ALLOC;
  EXPECT_TRUE(elf32_arm_section_flags(&flags, &hdr));
  // The hook adds its flag to those already set: OXL_SEC_ALLOC from before the call is still
  // there.
  EXPECT_EQ(flags, OXL_SEC_ALLOC | OXL_SEC_ELF_PURECODE);

  char pure[] = "SHF_ARM_PURECODE", other[] = "SHF_ALLOC", lower[] = "shf_arm_purecode";
  EXPECT_EQ(elf32_arm_lookup_section_flags(pure), 0x20000000u);
  // 0 means that this hook does not know the name. That holds for SHF_ALLOC too, a real ELF flag
  // but not an ARM one, and for the right name in the wrong case.
  EXPECT_EQ(elf32_arm_lookup_section_flags(other), 0u);
  EXPECT_EQ(elf32_arm_lookup_section_flags(lower), 0u);

  // Each header starts as SHT_PROGBITS with no flags, so a different result is the hook's doing.
  // Unwind index tables are known by the start of their name, which covers per-function and
  // link-once sections; .ARM.extab looks similar but keeps its type. Pure code is known by the
  // section flag and not by the name.
  struct {
    const char *name;
    flagword flags;
    unsigned int type;
    uint64_t sh_flags;
  } cases[] = {
      {".ARM.exidx", 0, SHT_ARM_EXIDX, SHF_LINK_ORDER},
      {".ARM.exidx.text.main", 0, SHT_ARM_EXIDX, SHF_LINK_ORDER},
      {".zun.linkonce.armexidx.f", 0, SHT_ARM_EXIDX, SHF_LINK_ORDER},
      {".ARM.extab", 0, SHT_PROGBITS, 0},
      {".text", OXL_SEC_ELF_PURECODE, SHT_PROGBITS, SHF_ARM_PURECODE},
  };
  for (auto &c : cases) {
    asection sec{};
    sec.name = c.name;
    sec.flags = c.flags;
    elf_internal_shdr h{};
    h.sh_type = SHT_PROGBITS;
    EXPECT_TRUE(elf32_arm_fake_sections(nullptr, &h, &sec));
    EXPECT_EQ(h.sh_type, c.type) << c.name;
    EXPECT_EQ(h.sh_flags, c.sh_flags) << c.name;
  }
}

// ---- Symbols ---------------------------------------------------------------------------

struct SymCase {
  // One symbol in three stages: the fields as they stand in the file, what reading makes of them,
  // and the value and info that writing produces from that result.
  uint32_t value;
  unsigned char info;
  uint16_t shndx;
  oxl_vma value_in;
  unsigned char info_in;
  arm_branch_type branch;
  uint32_t value_out;
  unsigned char info_out;
};

TEST(ArmHooks, SymbolsCarryTheThumbBit)
{
  const unsigned char FUNC = ELF_ST_INFO(STB_GLOBAL, STT_FUNC);
  const unsigned char IFUNC = ELF_ST_INFO(STB_GLOBAL, STT_ZUN_IFUNC);
  const unsigned char TFUNC = ELF_ST_INFO(STB_LOCAL, STT_ARM_TFUNC);
  const unsigned char OBJECT = ELF_ST_INFO(STB_GLOBAL, STT_OBJECT);
  const unsigned char SECTION = ELF_ST_INFO(STB_LOCAL, STT_SECTION);
  // Reading moves the Thumb bit out of a function's address: 0x8001 becomes 0x8000 with
  // ARM_BRANCH_TO_THUMB, and writing puts the bit back. It is not put back for section index 0, an
  // undefined symbol, which is written as 0x8000. STT_ARM_TFUNC does not survive the round trip:
  // it turns into STT_FUNC, and its even 0x8000 is written as 0x8001. An object at an odd address
  // is left alone, as the low bit is part of its address.
  const SymCase cases[] = {
      {0x8001, FUNC, 1, 0x8000, FUNC, ARM_BRANCH_TO_THUMB, 0x8001, FUNC},
      {0x8000, FUNC, 1, 0x8000, FUNC, ARM_BRANCH_TO_ARM, 0x8000, FUNC},
      {0x8001, IFUNC, 1, 0x8000, IFUNC, ARM_BRANCH_TO_THUMB, 0x8001, IFUNC},
      {0x8001, FUNC, 0, 0x8000, FUNC, ARM_BRANCH_TO_THUMB, 0x8000, FUNC},
      {0x8000, TFUNC, 1, 0x8000, ELF_ST_INFO(STB_LOCAL, STT_FUNC), ARM_BRANCH_TO_THUMB, 0x8001,
       ELF_ST_INFO(STB_LOCAL, STT_FUNC)},
      {0x8001, OBJECT, 1, 0x8001, OBJECT, ARM_BRANCH_UNKNOWN, 0x8001, OBJECT},
      {0, SECTION, 1, 0, SECTION, ARM_BRANCH_LONG, 0, SECTION},
  };
  for (bool big : {false, true}) {
    // The file only supplies a handle of the right byte order; the symbols are built below.
    Opened o(fixture_bytes(big ? "hello-be.o" : "hello-le.o"));
    ASSERT_TRUE(o.ok);
    for (const SymCase &c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.value << " info " << int(c.info) << " shndx " << c.shndx);
      arm_test::Writer w{big, {}};
      // Writes a record field by field in ELF32 order: name, value, size, info, other, section
      // index. Name 5 and size 4 are arbitrary; the name is checked again after reading.
      w.u32(5);
      w.u32(c.value);
      w.u32(4);
      w.u8(c.info);
      w.u8(0);
      w.u16(c.shndx);
      elf_internal_sym sym{};
      // Preset to a nonzero value, so that a zero left from the initialisation cannot pass for a
      // branch type that the hook has set.
      sym.st_target_internal = 0xff;
      ASSERT_TRUE(elf32_arm_swap_symbol_in(o.abfd, w.out.data(), nullptr, &sym));
      EXPECT_EQ(sym.st_value, c.value_in);
      EXPECT_EQ(sym.st_info, c.info_in);
      EXPECT_EQ(sym.st_target_internal, c.branch);
      EXPECT_EQ(sym.st_name, 5u);

      oxl_byte out[16];
      elf32_arm_swap_symbol_out(o.abfd, &sym, out, nullptr);
      arm_test::Writer r{big, std::string(reinterpret_cast<char *>(out), 16)};
      // In the written record the value is at offset 4, after the name, and the info byte at
      // offset 12, after the size.
      EXPECT_EQ(o.abfd->target->data_get_32(out + 4), c.value_out);
      EXPECT_EQ(out[12], c.info_out);
    }
  }
}

TEST(ArmHooks, SymbolTypesAndSpecialNames)
{
  elf_internal_sym sym{};
  sym.st_info = ELF_ST_INFO(STB_GLOBAL, STT_ARM_TFUNC);
  // STT_ARM_TFUNC is 13 and is returned in place of the type passed in.
  EXPECT_EQ(elf32_arm_get_symbol_type(&sym, STT_FUNC), 13);
  sym.st_info = ELF_ST_INFO(STB_GLOBAL, STT_ARM_16BIT);
  // STT_ARM_16BIT is 15, but it gives way when the type passed in is an object or a thread-local,
  // as the next two lines show.
  EXPECT_EQ(elf32_arm_get_symbol_type(&sym, STT_NOTYPE), 15);
  EXPECT_EQ(elf32_arm_get_symbol_type(&sym, STT_OBJECT), static_cast<int>(STT_OBJECT));
  EXPECT_EQ(elf32_arm_get_symbol_type(&sym, STT_TLS), static_cast<int>(STT_TLS));
  sym.st_info = ELF_ST_INFO(STB_GLOBAL, STT_FUNC);
  // With an ordinary type in st_info, the answer is the type passed in and not the one in the
  // symbol.
  EXPECT_EQ(elf32_arm_get_symbol_type(&sym, STT_OBJECT), static_cast<int>(STT_OBJECT));

  // A special name is a dollar sign and one known letter, followed by the end or by a dot and
  // anything else: $d.1 counts, $ab and $D do not. $b and $f are special without being kept, so
  // the two columns cannot be merged.
  struct {
    const char *name;
    bool kept_in_object;
    bool special;
  } names[] = {
      {"$a", true, true},    {"$d", true, true},     {"$t", true, true},    {"$x", true, true},
      {"$d.1", true, true},  {"$t.foo", true, true}, {"$b", false, true},   {"$f", false, true},
      {"$ab", false, false}, {"$", false, false},    {"a$d", false, false}, {"$D", false, false},
  };
  // Zeroed handles are enough here: the two differ only in OXL_FILE_EXEC, which is what decides
  // whether a name can be kept.
  oxl object{}, exec{};
  exec.flags = OXL_FILE_EXEC;
  asection text{};
  for (auto &n : names) {
    // The same name is tried three ways: in an object, in an executable, and in an object but in
    // the absolute section. Only the first can get OXL_SYM_KEEP.
    asymbol s{};
    s.name = n.name;
    s.section = &text;
    elf32_arm_backend_symbol_processing(&object, &s);
    EXPECT_EQ((s.flags & OXL_SYM_KEEP) != 0, n.kept_in_object) << n.name;
    asymbol e{};
    e.name = n.name;
    e.section = &text;
    elf32_arm_backend_symbol_processing(&exec, &e);
    EXPECT_EQ(e.flags & OXL_SYM_KEEP, 0u) << n.name;
    asymbol a{};
    a.name = n.name;
    a.section = oxl_abs_section_ptr;
    elf32_arm_backend_symbol_processing(&object, &a);
    EXPECT_EQ(a.flags & OXL_SYM_KEEP, 0u) << n.name;
    // Asked with a null handle, so the answer must come from the symbol alone.
    EXPECT_EQ(elf32_arm_is_target_special_symbol(nullptr, &s), n.special) << n.name;
  }
}

TEST(ArmHooks, DynamicRelocationClasses)
{
  struct {
    unsigned type;
    elf_reloc_class cls;
  } cases[] = {
      {R_ARM_RELATIVE, reloc_class_relative}, {R_ARM_JUMP_SLOT, reloc_class_plt}, {R_ARM_COPY, reloc_class_copy},
      {R_ARM_IRELATIVE, reloc_class_ifunc},   {R_ARM_ABS32, reloc_class_normal},  {R_ARM_GLOB_DAT, reloc_class_normal},
  };
  for (auto &c : cases) {
    elf_internal_rela r{};
    // An ELF32 r_info holds the type in its low 8 bits and the symbol index above them. The index
    // 7 is there to be ignored: R_ARM_RELATIVE, 23, becomes 0x717 and must still be classed as
    // relative.
    r.r_info = (7u << 8) | c.type;
    EXPECT_EQ(elf32_arm_reloc_type_class(nullptr, nullptr, &r), c.cls) << c.type;
  }
}

}  // namespace
