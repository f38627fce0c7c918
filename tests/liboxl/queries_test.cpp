// Handle queries: file flags, relocation slots, address size and
// printing, small-data settings, program headers, machine codes, page
// sizes, demangling and the core-file queries; the ELF ones through a
// fake ELF target and back-end table.

#include "elf-oxl.h"
#include "testutil.h"

#include <trove/demangle.h>

using namespace oxl_test;

namespace {

// Checks handle queries and setters against three hand-built targets: two of ELF flavour that name
// each other as alternative, and a plain one that takes the non-ELF paths. The fixture builds the
// targets and their back-end tables, puts them in the target list, and closes at the end the
// handles its helper made. Several tests edit a target or back-end table between two calls on one
// handle, so the answers must be looked up at call time. Tests that change a handle's format or
// direction put it back before the handle is closed.
elf_size_info size32 = {.arch_size = 32, .elfclass = ELFCLASS32};
elf_size_info size64 = {.arch_size = 64, .elfclass = ELFCLASS64};

class QueriesTest : public testing::Test {
protected:
  // guard_ is declared after the targets it lists, so it is destroyed before them.
  QueriesTest()
      : le_(make_target("fake-elf-le")), be_(make_target("fake-elf-be")), plain_(make_target("fake-plain")),
        guard_({&le_, &be_, &plain_}, &le_)
  {
    // Fields not named here start as zero. elf_machine_alt1 of 0 means there is no first
    // alternative, which AlternativeMachineCodes relies on.
    bed_le_ = {.arch = OXL_ARCH_ARM,
               .target_id = 4,
               .elf_machine_code = 40,
               .maxpagesize = 0x10000,
               .commonpagesize = 0x1000,
               .relropagesize = 0x1000,
               .elf_machine_alt1 = 0,
               .elf_machine_alt2 = 0x9041,
               .s = &size32};
    // A separate copy rather than a shared table, so a test can tell which byte order's table a
    // setter has written.
    bed_be_ = bed_le_;
    // The first pair fixes the element type of the list, which lets the second be plain braces.
    for (auto [t, bed] : {std::pair{&le_, &bed_le_}, {&be_, &bed_be_}}) {
      t->flavour = OXL_FLAVOUR_ELF;
      t->backend_data = bed;
      t->format_hooks = &_oxl_elf_format_hooks;
      // The file flags the target accepts. The highest bit set is 0x80000, so 0x100000 is refused
      // in the flags test.
      t->object_flags = 0xec1ff;
    }
    // The two targets form a ring of two, so a walk along alternative_target has to notice that it
    // is back at its start.
    le_.alternative_target = &be_;
    be_.alternative_target = &le_;
  }

  // An ELF object handle being written, with its ELF data.
  oxl *elf_output(oxl_target *target)
  {
    // No template handle is given, so the target is put in by hand on the next line. With plain_
    // the handle still gets ELF data, which lets a test check that non-ELF handles leave that data
    // alone.
    oxl *abfd = oxl_create("out.o", nullptr);
    abfd->target = target;
    auto *data = static_cast<elf_object_data *>(oxl_zalloc(abfd, sizeof(elf_object_data)));
    data->o = static_cast<elf_output_data *>(oxl_zalloc(abfd, sizeof(elf_output_data)));
    abfd->format_data = data;
    // The destructor closes what is listed here. A test that closes a handle itself must take it
    // off the list first, or it would be closed twice.
    handles_.push_back(abfd);
    return abfd;
  }
  ~QueriesTest() override
  {
    // This runs before the members are destroyed, so le_, be_ and plain_ still exist. A target
    // local to a test body is already gone by now, which is why such tests close their handle
    // themselves.
    for (oxl *h : handles_)
      oxl_close_all_done(h);
  }

  oxl_target le_, be_, plain_;
  elf_backend_table bed_le_, bed_be_;
  TargetListGuard guard_;
  std::vector<oxl *> handles_;
};

TEST_F(QueriesTest, FileFlagsAreStoredOnlyWhenAccepted)
{
  oxl *abfd = elf_output(&le_);
  EXPECT_TRUE(oxl_set_file_flags(abfd, OXL_FILE_EXEC | OXL_FILE_HAS_SYMS));
  EXPECT_EQ(abfd->flags, OXL_FILE_EXEC | OXL_FILE_HAS_SYMS);
  EXPECT_FALSE(oxl_set_file_flags(abfd, OXL_FILE_EXEC | 0x100000));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  EXPECT_EQ(abfd->flags, OXL_FILE_EXEC | OXL_FILE_HAS_SYMS) << "nothing stored on failure";

  abfd->format = OXL_FORMAT_CORE;
  // Zero asks for no flag that the target could refuse, so the failure can only come from the
  // format, and further down from the direction.
  EXPECT_FALSE(oxl_set_file_flags(abfd, 0));
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
  abfd->format = OXL_FORMAT_OBJECT;
  abfd->direction = OXL_DIRECTION_BOTH;
  EXPECT_FALSE(oxl_set_file_flags(abfd, 0));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  abfd->direction = OXL_DIRECTION_NONE;
}

TEST_F(QueriesTest, RelocationSlotsOnlyForObjects)
{
  oxl *abfd = elf_output(&le_);
  asection *s = oxl_make_section(abfd, ".text");
  // Eight bytes are one pointer on a 64-bit host: an empty list still needs room for its null
  // terminator. The count returned below leaves the terminator out.
  EXPECT_EQ(oxl_get_reloc_upper_bound(abfd, s), 8);
  reloc_entry *relocs[1];
  EXPECT_EQ(oxl_canonicalize_reloc(abfd, s, relocs, nullptr), 0);
  abfd->format = OXL_FORMAT_CORE;
  // Failure is -1, which stays distinct from the 0 of a section without relocations.
  EXPECT_EQ(oxl_get_reloc_upper_bound(abfd, s), -1);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  EXPECT_EQ(oxl_canonicalize_reloc(abfd, s, relocs, nullptr), -1);
  abfd->format = OXL_FORMAT_OBJECT;
}

TEST_F(QueriesTest, AddressSizeAndPrinting)
{
  oxl *elf = elf_output(&le_);
  EXPECT_EQ(oxl_get_arch_size(elf), 32);
  EXPECT_EQ(oxl_get_sign_extend_vma(elf), 0);
  bed_le_.sign_extend_vma = 1;
  EXPECT_EQ(oxl_get_sign_extend_vma(elf), 1);

  char buf[32];
  oxl_sprintf_vma(elf, buf, 0x1234);
  EXPECT_STREQ(buf, "00001234");
  // With a 32-bit back end only the low 32 bits are printed, so 0x100001234 loses its leading 1
  // and gives eight digits.
  oxl_sprintf_vma(elf, buf, 0x100001234ull);
  EXPECT_STREQ(buf, "00001234");
  // Swapping the size table turns the same handle into a 64-bit one, which prints sixteen digits.
  bed_le_.s = &size64;
  oxl_sprintf_vma(elf, buf, 0x100001234ull);
  EXPECT_STREQ(buf, "0000000100001234");
  EXPECT_EQ(oxl_get_arch_size(elf), 64);
  // Needed for the oxl_fprintf_vma check below, which expects eight digits from this handle again.
  bed_le_.s = &size32;

  oxl *plain = elf_output(&plain_);
  // Without an ELF back end the size comes from arch_info's bits_per_address.
  EXPECT_EQ(oxl_get_arch_size(plain), 32);
  // For a non-ELF handle the answer is unknown, and -1 keeps that apart from a plain no, which is
  // 0.
  EXPECT_EQ(oxl_get_sign_extend_vma(plain), -1);
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
  oxl_sprintf_vma(plain, buf, 0xfedcba9876ull);
  EXPECT_STREQ(buf, "dcba9876");
  // A copy is widened so that the shared default entry stays as it is for other handles.
  oxl_arch_info wide = oxl_default_arch_struct;
  wide.bits_per_address = 64;
  plain->arch_info = &wide;
  EXPECT_EQ(oxl_get_arch_size(plain), 64);
  oxl_sprintf_vma(plain, buf, 0xfedcba9876ull);
  EXPECT_STREQ(buf, "000000fedcba9876");

  FILE *f = tmpfile();
  oxl_fprintf_vma(elf, f, 0xabc);
  // C requires a repositioning call between writing to a stream and reading from it.
  rewind(f);
  char line[32] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "00000abc");
  fclose(f);

  const char *end;
  // Base 16 accepts the 0x prefix and stops at the first character that is not a digit, here the
  // space, where end is left.
  EXPECT_EQ(oxl_scan_vma("0x1f rest", &end, 16), 0x1fu);
  EXPECT_STREQ(end, " rest");
  EXPECT_EQ(oxl_scan_vma("777", &end, 8), 0777u);
  // The end pointer may be null when the caller does not need it.
  EXPECT_EQ(oxl_scan_vma("12", nullptr, 10), 12u);
}

TEST_F(QueriesTest, StartAddressAndSmallData)
{
  oxl *elf = elf_output(&le_);
  EXPECT_TRUE(oxl_set_start_address(elf, 0x8000));
  EXPECT_EQ(elf->start_address, 0x8000u);
  oxl_set_gp_size(elf, 8);
  EXPECT_EQ(oxl_get_gp_size(elf), 8u);
  _oxl_set_gp_value(elf, 0x1000);
  EXPECT_EQ(_oxl_get_gp_value(elf), 0x1000u);
  EXPECT_EQ(elf_tdata(elf)->gp, 0x1000u);

  oxl *plain = elf_output(&plain_);
  oxl_set_gp_size(plain, 8);
  EXPECT_EQ(oxl_get_gp_size(plain), 0u);
  _oxl_set_gp_value(plain, 5);
  EXPECT_EQ(_oxl_get_gp_value(plain), 0u);
  // The plain handle does have ELF data, so a zero here shows that the setter went by the target's
  // flavour and not by the presence of data.
  EXPECT_EQ(elf_tdata(plain)->gp, 0u) << "not an ELF handle";
  EXPECT_EQ(_oxl_get_gp_value(nullptr), 0u);
  // The threadsafe style runs the test binary afresh for the death test instead of going on in a
  // forked copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Reading from a null handle gives 0, but setting through one ends the process with status 1.
  EXPECT_EXIT(_oxl_set_gp_value(nullptr, 1), testing::ExitedWithCode(1), "internal error");
}

TEST_F(QueriesTest, RecordedProgramHeadersGoToTheEnd)
{
  oxl *elf = elf_output(&le_);
  asection *a = oxl_make_section(elf, ".a");
  asection *b = oxl_make_section(elf, ".b");
  asection *secs[] = {a, b};
  // Each value argument follows the flag that says whether it counts: flags 5 is valid, and so is
  // address 0x8000. Then come the file header and program header switches, and the section count
  // with its array.
  ASSERT_TRUE(oxl_record_phdr(elf, 1, true, 5, true, 0x8000, true, false, 2, secs));
  ASSERT_TRUE(oxl_record_phdr(elf, 4, false, 0, false, 0, false, true, 0, nullptr));
  // The list keeps the order of the calls, so the first header recorded is its head and the second
  // hangs from next.
  elf_segment_map *m = elf_seg_map(elf);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->p_type, 1u);
  EXPECT_EQ(m->p_flags, 5u);
  EXPECT_TRUE(m->p_flags_valid);
  EXPECT_EQ(m->p_paddr, 0x8000u);
  EXPECT_TRUE(m->p_paddr_valid);
  EXPECT_TRUE(m->includes_filehdr);
  EXPECT_FALSE(m->includes_phdrs);
  ASSERT_EQ(m->count, 2u);
  EXPECT_EQ(m->sections[0], a);
  EXPECT_EQ(m->sections[1], b);
  ASSERT_NE(m->next, nullptr);
  EXPECT_EQ(m->next->p_type, 4u);
  EXPECT_TRUE(m->next->includes_phdrs);
  EXPECT_EQ(m->next->next, nullptr);

  oxl *plain = elf_output(&plain_);
  EXPECT_TRUE(oxl_record_phdr(plain, 1, false, 0, false, 0, false, false, 0, nullptr)) << "nothing to do";
}

TEST_F(QueriesTest, AlternativeMachineCodes)
{
  oxl *elf = elf_output(&le_);
  // Index 0 selects the back end's main code, 40; indexes 1 and 2 select the alternatives, and one
  // whose code is 0 is refused.
  EXPECT_TRUE(oxl_alt_mach_code(elf, 0));
  EXPECT_EQ(elf_elfheader(elf)->e_machine, 40);
  EXPECT_FALSE(oxl_alt_mach_code(elf, 1)) << "no first alternative";
  EXPECT_TRUE(oxl_alt_mach_code(elf, 2));
  EXPECT_EQ(elf_elfheader(elf)->e_machine, 0x9041);
  EXPECT_FALSE(oxl_alt_mach_code(elf, 3));
  EXPECT_FALSE(oxl_alt_mach_code(elf_output(&plain_), 0));
}

TEST_F(QueriesTest, PageSizesFollowTheAlternativeChain)
{
  EXPECT_EQ(oxl_emul_get_maxpagesize("fake-elf-le"), 0x10000u);
  // Setting through one name reaches each ELF target on the alternative chain, here both tables.
  oxl_emul_set_maxpagesize("fake-elf-le", 0x4000);
  EXPECT_EQ(bed_le_.maxpagesize, 0x4000u);
  EXPECT_EQ(bed_be_.maxpagesize, 0x4000u) << "the other byte order too";
  EXPECT_EQ(oxl_emul_get_maxpagesize("fake-elf-be"), 0x4000u);

  // Makes the two sizes differ, so that the flag of the getter visibly selects between 0x1000 and
  // 0x2000.
  bed_be_.relropagesize = 0x2000;
  EXPECT_EQ(oxl_emul_get_commonpagesize("fake-elf-be", false), 0x1000u);
  EXPECT_EQ(oxl_emul_get_commonpagesize("fake-elf-be", true), 0x2000u);
  oxl_emul_set_commonpagesize("fake-elf-be", 0x800);
  EXPECT_EQ(bed_le_.commonpagesize, 0x800u);
  EXPECT_EQ(bed_be_.commonpagesize, 0x800u);

  EXPECT_EQ(oxl_emul_get_maxpagesize("fake-plain"), 0u);
  EXPECT_EQ(oxl_emul_get_maxpagesize("nonesuch"), 0u);
  EXPECT_EQ(oxl_emul_get_commonpagesize("fake-plain", false), 0u);
  // Neither name leads to an ELF back end, so these calls have nothing to change and need only
  // return.
  oxl_emul_set_maxpagesize("fake-plain", 1);
  oxl_emul_set_maxpagesize("nonesuch", 1);

  le_.alternative_target = nullptr;  // a chain that ends
  // The walk goes from the big-endian target to the little-endian one and stops at null, so both
  // are set. Started from the little-endian one below, it reaches only that table, and the other
  // keeps 0x100.
  oxl_emul_set_maxpagesize("fake-elf-be", 0x100);
  EXPECT_EQ(bed_be_.maxpagesize, 0x100u);
  EXPECT_EQ(bed_le_.maxpagesize, 0x100u);
  oxl_emul_set_maxpagesize("fake-elf-le", 0x200);
  EXPECT_EQ(bed_le_.maxpagesize, 0x200u);
  EXPECT_EQ(bed_be_.maxpagesize, 0x100u);
}

TEST_F(QueriesTest, Demangle)
{
  // Leading dots or dollars and the part from the first @ are set aside, the middle is demangled,
  // and the pieces are joined again: $_Z1fv@@VERS_1 becomes $, f() and @@VERS_1. If the middle
  // does not demangle the result is null, not the name given.
  struct {
    bool with_handle;
    const char *name;
    int options;
    const char *out;  // null: not demangled
  } cases[] = {
      {true, "_Z3foov@plt", DEMANGLE_PARAMS | DEMANGLE_ANSI, "foo()@plt"},
      {true, "_Z3foov@plt", 0, "foo@plt"},
      {false, "..._Z1fv", DEMANGLE_PARAMS | DEMANGLE_ANSI, "...f()"},
      {false, "$_Z1fv@@VERS_1", DEMANGLE_PARAMS | DEMANGLE_ANSI, "$f()@@VERS_1"},
      {true, "_Z1fi", DEMANGLE_PARAMS | DEMANGLE_ANSI, "f(int)"},
      {true, "main", DEMANGLE_PARAMS, nullptr},
      {true, "", DEMANGLE_PARAMS, nullptr},
      {false, ".plain@x", 0, nullptr},
  };
  oxl *elf = elf_output(&le_);
  for (const auto &c : cases) {
    char *got = oxl_demangle(c.with_handle ? elf : nullptr, c.name, c.options);
    if (c.out == nullptr)
      EXPECT_EQ(got, nullptr) << c.name;
    else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_STREQ(got, c.out) << c.name;
    }
    // The result is a malloc'd string owned by the caller; freeing the null of a failed row does
    // nothing.
    free(got);
  }

  // A target's leading character is dropped; a name that does not demangle
  // comes back without it.
  le_.symbol_leading_char = '_';
  // One underscore is dropped as the target's leading character, which leaves _Z3barv to demangle.
  char *got = oxl_demangle(elf, "__Z3barv", DEMANGLE_PARAMS | DEMANGLE_ANSI);
  EXPECT_STREQ(got, "bar()");
  free(got);
  got = oxl_demangle(elf, "_.plain", 0);
  EXPECT_STREQ(got, ".plain");
  free(got);
  le_.symbol_leading_char = 0;
}

// The hooks receive only the handle, so the test passes the command to be reported through this
// variable.
const char *failing_command;
char *fake_failing_command(oxl *)
{
  return const_cast<char *>(failing_command);
}
int fake_signal(oxl *)
{
  return 11;
}
int fake_pid(oxl *)
{
  return 4242;
}

TEST_F(QueriesTest, CoreFileQueries)
{
  oxl_target core_target = make_target("fake-core");
  core_target.core_file_failing_command = fake_failing_command;
  core_target.core_file_failing_signal = fake_signal;
  core_target.core_file_pid = fake_pid;
  core_target.core_file_matches_executable = generic_core_file_matches_executable_p;

  oxl *core = elf_output(&core_target);
  oxl *exec = elf_output(&plain_);
  // The filename is a malloc'd string, so the old one is freed and its replacement comes from
  // strdup.
  free(const_cast<char *>(exec->filename));
  exec->filename = strdup("/usr/bin/prog");

  EXPECT_EQ(oxl_core_file_pid(core), 0) << "not yet a core file";
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  EXPECT_EQ(oxl_core_file_failing_signal(core), 0);
  EXPECT_EQ(oxl_core_file_failing_command(core), nullptr);
  EXPECT_FALSE(core_file_matches_executable_p(core, exec));
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);

  core->format = OXL_FORMAT_CORE;
  // Only the part after the last slash counts: both paths end in prog. The comparison covers that
  // whole part, so prog2 does not match.
  failing_command = "/tmp/other/prog";
  EXPECT_EQ(oxl_core_file_pid(core), 4242);
  EXPECT_EQ(oxl_core_file_failing_signal(core), 11);
  EXPECT_STREQ(oxl_core_file_failing_command(core), "/tmp/other/prog");
  EXPECT_TRUE(core_file_matches_executable_p(core, exec)) << "last path components agree";
  failing_command = "prog2";
  EXPECT_FALSE(core_file_matches_executable_p(core, exec));
  failing_command = nullptr;
  // With nothing to compare, a match is assumed, and a null core handle is treated alike.
  EXPECT_TRUE(core_file_matches_executable_p(core, exec)) << "no command recorded";
  EXPECT_TRUE(generic_core_file_matches_executable_p(nullptr, exec));
  exec->format = OXL_FORMAT_CORE;
  EXPECT_FALSE(core_file_matches_executable_p(core, exec));
  exec->format = OXL_FORMAT_OBJECT;
  core->format = OXL_FORMAT_OBJECT;
  // core was the first handle made in this test, so it is the first on the list. It is closed here
  // while core_target, a local, still exists.
  handles_.erase(handles_.begin());
  oxl_close_all_done(core);
}

// Only the address matters: getting it back proves that the fake hook ran.
oxl_byte relocated_marker;
oxl_byte *fake_relocated(oxl *, oxl_link_info *, oxl_link_order *, oxl_byte *, bool, asymbol **)
{
  return &relocated_marker;
}

TEST_F(QueriesTest, RelocatedContentsGoToTheInputSectionsTarget)
{
  oxl_target input_target = make_target("fake-input");
  input_target.get_relocated_section_contents = fake_relocated;
  oxl *out = elf_output(&le_);
  oxl *in = elf_output(&input_target);
  asection *sec = oxl_make_section(in, ".debug_info");
  oxl_link_order order{};
  order.type = LINK_ORDER_INDIRECT;
  order.u.indirect.section = sec;
  // le_ has no fake hook yet, so the marker can only have come through the target of the handle
  // that owns the input section.
  EXPECT_EQ(oxl_get_relocated_section_contents(out, nullptr, &order, nullptr, false, nullptr), &relocated_marker);
  le_.get_relocated_section_contents = fake_relocated;
  order.type = LINK_ORDER_DATA;
  EXPECT_EQ(oxl_get_relocated_section_contents(out, nullptr, &order, nullptr, false, nullptr), &relocated_marker);
  // in was made last, so it is the last on the list; it must be closed before input_target goes
  // out of scope.
  handles_.pop_back();
  oxl_close_all_done(in);
}

TEST_F(QueriesTest, CompressionHeaderSize)
{
  oxl *elf = elf_output(&le_);
  asection *sec = oxl_make_section(elf, ".debug_info");
  auto *data = static_cast<elf_section_data *>(oxl_zalloc(elf, sizeof(elf_section_data)));
  data->this_hdr.oxl_section = sec;
  sec->section_data = data;
  EXPECT_EQ(oxl_get_compression_header_size(elf, sec), 0u);
  data->this_hdr.sh_flags = SHF_COMPRESSED;
  // The 32-bit header is three 4-byte words, 12 bytes. The 64-bit one has two 4-byte words and two
  // 8-byte ones, 24 bytes.
  EXPECT_EQ(oxl_get_compression_header_size(elf, sec), 12u);
  bed_le_.s = &size64;
  EXPECT_EQ(oxl_get_compression_header_size(elf, sec), 24u);
  bed_le_.s = &size32;
  // Without a section the answer depends on the handle's own flag for ELF compression headers,
  // which is not set yet.
  EXPECT_EQ(oxl_get_compression_header_size(elf, nullptr), 0u);
  elf->flags |= OXL_FILE_COMPRESS_ELF_HEADER;
  EXPECT_EQ(oxl_get_compression_header_size(elf, nullptr), 12u);
  EXPECT_EQ(oxl_get_compression_header_size(elf_output(&plain_), nullptr), 0u);
}

}  // namespace
