// Error codes and texts, oxl_perror, the library's printer with its
// positional arguments and %pA/%pB, assertions and internal errors.

#include "elf-oxl.h"
#include "testutil.h"

#include <korvel/config.h>

#include <cerrno>

using namespace oxl_test;

namespace {

// Restores the printer's program name.
class ErrorTest : public testing::Test {
protected:
  // The name is global to the process. A name left set by one test would replace the "OXL" prefix
  // that others expect.
  void TearDown() override { oxl_set_error_program_name(nullptr); }
};

TEST_F(ErrorTest, EveryCodeHasItsText)
{
  // The last entry is a number outside the enumeration, which must get the same text as the
  // invalid code itself. The system call error is tested apart, since its text depends on errno.
  struct {
    oxl_error_type code;
    const char *text;
  } cases[] = {
      {oxl_error_no_error, "no error"},
      {oxl_error_invalid_target, "invalid oxl target"},
      {oxl_error_wrong_format, "file in wrong format"},
      {oxl_error_wrong_object_format, "archive object file in wrong format"},
      {oxl_error_invalid_operation, "invalid operation"},
      {oxl_error_no_memory, "memory exhausted"},
      {oxl_error_no_symbols, "no symbols"},
      {oxl_error_no_armap, "archive has no index; run ranlib to add one"},
      {oxl_error_no_more_archived_files, "no more archived files"},
      {oxl_error_malformed_archive, "malformed archive"},
      {oxl_error_missing_dso, "DSO missing from command line"},
      {oxl_error_file_not_recognized, "file format not recognized"},
      {oxl_error_file_ambiguously_recognized, "file format is ambiguous"},
      {oxl_error_no_contents, "section has no contents"},
      {oxl_error_nonrepresentable_section, "nonrepresentable section on output"},
      {oxl_error_no_debug_section, "symbol needs debug section which does not exist"},
      {oxl_error_bad_value, "bad value"},
      {oxl_error_file_truncated, "file truncated"},
      {oxl_error_file_too_big, "file too big"},
      {oxl_error_invalid_error_code, "#<invalid error code>"},
      {static_cast<oxl_error_type>(99), "#<invalid error code>"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(oxl_errmsg(c.code), c.text) << c.code;

  // The text follows errno at the time of the call, so nothing that could change errno may come
  // between these two lines.
  errno = ENOENT;
  EXPECT_STREQ(oxl_errmsg(oxl_error_system_call), strerror(ENOENT));
}

TEST_F(ErrorTest, SetAndGet)
{
  oxl_set_error(oxl_error_bad_value);
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  oxl_set_error(oxl_error_no_error);
  EXPECT_EQ(oxl_get_error(), oxl_error_no_error);
}

TEST_F(ErrorTest, InputErrorNamesTheFile)
{
  MemFile m{"x"};
  oxl *abfd = open_memfile(m, nullptr, "lib.a");
  oxl_set_input_error(abfd, oxl_error_file_truncated);
  // The current code says only that an input failed. The code that was passed in shows up in the
  // text, after the file name.
  EXPECT_EQ(oxl_get_error(), oxl_error_on_input);
  const char *text = oxl_errmsg(oxl_error_on_input);
  EXPECT_STREQ(text, "error reading lib.a: file truncated");
  // For an input error the text is put together on the heap and the caller frees it. The
  // const_cast is needed because the return type is that of the constant texts.
  free(const_cast<char *>(text));
  oxl_close(abfd);
}

TEST_F(ErrorTest, CodesForInputErrorsCannotBeSetDirectly)
{
  // The threadsafe style runs the test binary anew for each child, which repeats this test up to
  // the statement that must exit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(oxl_set_error(oxl_error_on_input), testing::ExitedWithCode(1),
              "internal error, aborting at .*error.cpp:[0-9]+ in oxl_set_error");
  EXPECT_EXIT(oxl_set_error(oxl_error_invalid_error_code), testing::ExitedWithCode(1), "internal error");
  // An input error wraps another code, so it cannot wrap itself. The code is refused although the
  // handle is null too.
  EXPECT_EXIT(oxl_set_input_error(nullptr, oxl_error_on_input), testing::ExitedWithCode(1), "in oxl_set_input_error");
}

TEST_F(ErrorTest, PerrorPrintsMessageAndText)
{
  // Printing does not clear the error, so one setting serves all three calls. An empty or null
  // prefix also drops the colon and space.
  oxl_set_error(oxl_error_wrong_format);
  EXPECT_EQ(capture_stderr([] { oxl_perror("prog"); }), "prog: file in wrong format\n");
  EXPECT_EQ(capture_stderr([] { oxl_perror(""); }), "file in wrong format\n");
  EXPECT_EQ(capture_stderr([] { oxl_perror(nullptr); }), "file in wrong format\n");
}

// An ordinary archive, a thin one, a member of each, and a section.
struct Names {
  // Members are initialised in the order of declaration, so the file must stay ahead of the
  // handles opened on it, and each archive ahead of its member.
  MemFile file{"x"};
  oxl *arch = open_memfile(file, nullptr, "lib.a");
  oxl *member = _oxl_new_oxl_contained_in(arch);
  oxl *thin = open_memfile(file, nullptr, "thin.a");
  oxl *thin_member = _oxl_new_oxl_contained_in(thin);
  asection *text = nullptr;
  Names()
  {
    member->filename = strdup("x.o");
    // The flag decides how a member is named: "lib.a(x.o)" in an ordinary archive, but just "y.o"
    // in a thin one.
    thin->is_thin_archive = true;
    thin_member->filename = strdup("y.o");
    text = oxl_make_section(member, ".text");
  }
  ~Names()
  {
    // The members are closed before the archives that contain them.
    for (oxl *h : {member, thin_member, arch, thin})
      oxl_close_all_done(h);
  }
};

TEST_F(ErrorTest, PrinterNamesHandlesAndSections)
{
  Names n;
  ASSERT_NE(n.text, nullptr);
  oxl_set_error_program_name("size");
  EXPECT_EQ(capture_stderr([&] { _oxl_error_handler("%pB: %pA", n.member, n.text); }), "size: lib.a(x.o): .text\n");
  oxl_set_error_program_name(nullptr);
  EXPECT_EQ(capture_stderr([&] { _oxl_error_handler("%pB: %pA", n.member, n.text); }), "OXL: lib.a(x.o): .text\n");
  EXPECT_EQ(capture_stderr([&] { _oxl_error_handler("%pB", n.thin_member); }), "OXL: y.o\n");
  EXPECT_EQ(capture_stderr([&] { _oxl_error_handler("%pB", n.arch); }), "OXL: lib.a\n");
  // Flags and width apply to the finished name: "lib.a" has 5 characters and is padded on the
  // right to 8.
  EXPECT_EQ(capture_stderr([&] { _oxl_error_handler("[%-8pB]", n.arch); }), "OXL: [lib.a   ]\n");
}

TEST_F(ErrorTest, SectionOfAnElfGroupShowsTheGroupName)
{
  // The handle points at this local target, so it must be closed before the test returns. A copy
  // of its own also lets the test change the hooks.
  oxl_target elf = make_target("fake-elf");
  elf.flavour = OXL_FLAVOUR_ELF;
  elf.format_hooks = &_oxl_elf_format_hooks;
  MemFile m{"x"};
  oxl *abfd = open_memfile(m);
  abfd->target = &elf;
  asection *sec = oxl_make_section(abfd, ".text.f");
  asection *grp = oxl_make_section(abfd, ".group");
  // Both sections share this data, so only the group flag set below tells them apart to the
  // printer.
  auto *data = static_cast<elf_section_data *>(oxl_zalloc(abfd, sizeof(elf_section_data)));
  data->this_hdr.oxl_section = sec;
  elf_section_link(data)->group.name = "f";
  // The members of a group form a ring, and a single member points to itself. A null link means
  // the section is in no group.
  elf_section_link(data)->next_in_group = sec;
  sec->section_data = data;
  grp->section_data = data;
  grp->flags |= OXL_SEC_GROUP;
  // The member shows the group name in brackets. The group section itself is left plain, although
  // it has the same data and link.
  EXPECT_EQ(capture_stderr([&] { _oxl_error_handler("%pA %pA", sec, grp); }), "OXL: .text.f[f] .group\n");
  elf_section_link(data)->next_in_group = nullptr;
  EXPECT_EQ(capture_stderr([&] { _oxl_error_handler("%pA", sec); }), "OXL: .text.f\n");
  elf.format_hooks = nullptr;
  // The link is put back so that the missing hooks are the only difference from the first check,
  // which did show the group name.
  elf_section_link(data)->next_in_group = sec;
  EXPECT_EQ(capture_stderr([&] { _oxl_error_handler("%pA", sec); }), "OXL: .text.f\n") << "ELF handles only";
  oxl_close(abfd);
}

TEST_F(ErrorTest, PrinterHandlesHostConversionsAndPositions)
{
  // A star takes its number from an argument of its own, ahead of the value: 4 and 7 print as "
  // 7", and 2 with "abcd" prints "ab". These arguments count as positions like the others.
  struct {
    std::function<void()> call;
    const char *out;
  } cases[] = {
      {[] { _oxl_error_handler("%2$s %1$s", "a", "b"); }, "OXL: b a\n"},
      {[] { _oxl_error_handler("%d|%5d|%-3d|%x|%#lx|%lld|%c|%u", -7, 42, 1, 255, 0x10L, -5LL, 'q', 3u); },
       "OXL: -7|   42|1  |ff|0x10|-5|q|3\n"},
      {[] { _oxl_error_handler("%.2f|%e|%Lg", 3.14159, 1.0, 2.5L); }, "OXL: 3.14|1.000000e+00|2.5\n"},
      {[] { _oxl_error_handler("%*d|%.*s", 4, 7, 2, "abcd"); }, "OXL:    7|ab\n"},
      {[] { _oxl_error_handler("100%% %s", "done"); }, "OXL: 100% done\n"},
      {[] { _oxl_error_handler("%3$d %1$d %2$d", 1, 2, 3); }, "OXL: 3 1 2\n"},
      {[] { _oxl_error_handler("%hd %ld", static_cast<short>(5), 6L); }, "OXL: 5 6\n"},
      {[] { _oxl_error_handler("no conversions"); }, "OXL: no conversions\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(capture_stderr(c.call), c.out);
}

TEST_F(ErrorTest, PrinterRefusesWhatItCannotPrint)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *bad = "%q";
  EXPECT_EXIT(_oxl_error_handler(bad, 1), testing::ExitedWithCode(1), "internal error, aborting at");
  const char *zed = "%zd";
  EXPECT_EXIT(_oxl_error_handler(zed, 1), testing::ExitedWithCode(1), "internal error");
  // Nothing gives the type of argument 1, so the printer cannot step over it in the argument list
  // to reach argument 2.
  const char *gap = "%2$s";
  EXPECT_EXIT(_oxl_error_handler(gap, "a", "b"), testing::ExitedWithCode(1), "internal error");
  // The casts give the null pointers a definite type, as a variable argument list does not convert
  // them.
  EXPECT_EXIT(_oxl_error_handler("%pB", static_cast<oxl *>(nullptr)), testing::ExitedWithCode(1), "internal error");
  EXPECT_EXIT(_oxl_error_handler("%pA", static_cast<asection *>(nullptr)), testing::ExitedWithCode(1),
              "internal error");
  // The number of arguments is limited: the test above passes eight in one call, and ten are
  // refused.
  const char *ten = "%s%s%s%s%s%s%s%s%s%s";
  EXPECT_EXIT(_oxl_error_handler(ten, "", "", "", "", "", "", "", "", "", ""), testing::ExitedWithCode(1),
              "internal error");
}

// A handler is a plain function and cannot capture anything, so what it records has to be global.
std::string last_format;
void recording_printer(const char *fmt, va_list)
{
  last_format = fmt;
}

TEST_F(ErrorTest, PrinterCanBeReplaced)
{
  // Setting a handler returns the one before it, which is needed to put the default back for the
  // tests that follow.
  oxl_error_handler_type old = oxl_set_error_handler(recording_printer);
  std::string out = capture_stderr([] { _oxl_error_handler("%s here", "x"); });
  EXPECT_EQ(out, "");
  // The handler gets the format as it was passed, with neither the arguments nor the program name
  // worked in.
  EXPECT_EQ(last_format, "%s here");
  EXPECT_EQ(oxl_set_error_handler(old), recording_printer);
  EXPECT_EQ(capture_stderr([] { _oxl_error_handler("back"); }), "OXL: back\n");
}

std::string assert_record;
// The format comes from the library and expects exactly these arguments: the version text, the
// file and the line.
void recording_assert(const char *fmt, const char *pkg, const char *file, int line)
{
  char buf[256];
  snprintf(buf, sizeof buf, fmt, pkg, file, line);
  assert_record = buf;
}

TEST_F(ErrorTest, AssertionReportsAndGoesOn)
{
  std::string out = capture_stderr([] { oxl_assert("elf.c", 77); });
  EXPECT_EQ(out, std::string("OXL: OXL ") + KORVEL_VERSION_TEXT + " assertion fail elf.c:77\n");
  // This pins the version text as a literal, which the checks below and the patterns of the next
  // test also spell out.
  EXPECT_EQ(KORVEL_VERSION_TEXT, std::string("(ZUN Korvel) 2.32"));

  oxl_assert_handler_type old = oxl_set_assert_handler(recording_assert);
  EXPECT_EQ(capture_stderr([] { oxl_assert("x.c", 5); }), "");
  // The record has no line end, because the default printer is what adds it, along with the
  // program name.
  EXPECT_EQ(assert_record, "OXL (ZUN Korvel) 2.32 assertion fail x.c:5");
  EXPECT_EQ(oxl_set_assert_handler(old), recording_assert);
}

TEST_F(ErrorTest, InternalErrorEndsTheProcessAtOnce)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit handlers do not run and buffered output is not flushed.
  auto die = [](const char *fn) {
    // If exit handlers did run, this text would come after the message and the pattern, which is
    // anchored at its end, would no longer match.
    atexit([] { fputs("exit handler ran", stderr); });
    oxl_set_error_program_name("prog");
    _oxl_abort("reloc.c", 12, fn);
  };
  EXPECT_EXIT(die("frob"), testing::ExitedWithCode(1),
              "^prog: OXL \\(ZUN Korvel\\) 2\\.32 internal error, aborting at reloc\\.c:12 in frob\n\n"
              "prog: Please report this bug\\.\n\n$");
  // Without a function name the " in ..." part is left out and the rest of the message stays the
  // same.
  EXPECT_EXIT(die(nullptr), testing::ExitedWithCode(1),
              "^prog: OXL \\(ZUN Korvel\\) 2\\.32 internal error, aborting at reloc\\.c:12\n\n"
              "prog: Please report this bug\\.\n\n$");
}

}  // namespace
