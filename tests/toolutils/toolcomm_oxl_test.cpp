// The shared helpers that speak to the object-file library: its error
// reports, archive member names and lines, address parsing, and the lists
// and table of targets.
#include "toolcomm.h"

#include <oxl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <algorithm>
#include <sys/stat.h>

namespace {

// Compares the helpers' printed text whole with what is wanted, taking it from captured standard
// output and error or from a memory stream. The fixture sets program_name, which begins every
// error report checked here. Handles filled in by hand stand in for opened archives, so those
// tests need no files. Library messages and lists of names are asked of the library at run time,
// which keeps the tests free of its wording and of the targets it was built with.
class OxlHelpers : public ::testing::Test {
protected:
  void SetUp() override { program_name = "prog"; }
};

TEST_F(OxlHelpers, LibraryErrorReports)
{
  // The reports take their reason from the library's last error, so it is set before they are
  // called.
  oxl_set_error(oxl_error_wrong_format);
  std::string msg = oxl_errmsg(oxl_error_wrong_format);
  testing::internal::CaptureStderr();
  oxl_nonfatal("f.o");
  oxl_nonfatal(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: f.o: " + msg + "\nprog: " + msg + "\n");
  // The call that exits runs in a child process, so the test itself goes on.
  EXPECT_EXIT(oxl_fatal("g.o"), testing::ExitedWithCode(1), "^prog: g.o: " + msg + "\n$");
}

// Handles made by hand: only the fields the helpers read.
struct fake_member {
  // The constructor points member at the archive beside it in the same object, so a copy of a
  // fake_member would still refer to the archive of its source.
  oxl archive{};
  oxl member{};
  fake_member(const char *archive_name, const char *member_name, bool thin)
  {
    archive.filename = archive_name;
    archive.is_thin_archive = thin;
    member.filename = member_name;
    member.parent_archive = &archive;
  }
};

TEST_F(OxlHelpers, ArchiveFilename)
{
  oxl alone{};
  alone.filename = "a.out";
  EXPECT_STREQ(oxl_get_archive_filename(&alone), "a.out");
  // A regular archive is named around its member, while a thin one gives the member's name alone,
  // as that is already a path to a file.
  fake_member plain("lib.a", "m.o", false), thin("thin.a", "dir/m.o", true);
  EXPECT_STREQ(oxl_get_archive_filename(&plain.member), "lib.a(m.o)");
  EXPECT_STREQ(oxl_get_archive_filename(&thin.member), "dir/m.o");
  // The shared buffer grows for a longer name.
  std::string long_name(300, 'x');
  // The name is 305 characters with "(m.o)". Asking for the short one again afterwards shows that
  // nothing of the long one is left behind.
  fake_member big(long_name.c_str(), "m.o", false);
  EXPECT_EQ(oxl_get_archive_filename(&big.member), long_name + "(m.o)");
  EXPECT_STREQ(oxl_get_archive_filename(&plain.member), "lib.a(m.o)");
}

TEST_F(OxlHelpers, NonfatalMessage)
{
  oxl_set_error(oxl_error_bad_value);
  std::string msg = oxl_errmsg(oxl_error_bad_value);
  fake_member plain("lib.a", "m.o", false);
  asection text{};
  text.name = ".text";
  testing::internal::CaptureStderr();
  // Without a given name the handle supplies one, archive and member together, and the section
  // follows in brackets.
  oxl_nonfatal_message(nullptr, &plain.member, &text, "reloc %d", 3);
  // A given name wins over the handle's, and a null section and format leave out their parts.
  oxl_nonfatal_message("given.o", &plain.member, nullptr, nullptr);
  // With no handle the section is not printed, although one is passed.
  oxl_nonfatal_message("f.o", nullptr, &text, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog:lib.a(m.o)[.text]: reloc 3: " + msg + "\n" +
                                                        "prog:given.o: " + msg + "\n" + "prog:f.o: x: " + msg + "\n");
}

int stat_member(oxl *, struct stat *st)
{
  std::memset(st, 0, sizeof *st);
  st->st_mode = 0100644;
  st->st_uid = 1000;
  st->st_gid = 100;
  st->st_size = 1234;
  st->st_mtime = 86400 * 365;  // 1971-01-01 00:00 UTC
  return 0;
}

TEST_F(OxlHelpers, ArchiveMemberLine)
{
  // The wanted line holds a clock time, so the zone is fixed before it is formatted.
  setenv("TZ", "UTC", 1);
  tzset();
  oxl_target target{};
  target.stat_arch_elt = stat_member;
  fake_member m("lib.a", "m.o", false);
  m.member.target = &target;
  m.member.origin = 0x44;
  m.member.proxy_origin = 0x3c;

  char *text = nullptr;
  size_t len = 0;
  // The buffer and length are sure to be up to date only after the stream is flushed or closed,
  // and the caller frees the buffer.
  FILE *f = open_memstream(&text, &len);
  print_arelt_descr(f, &m.member, true, true);
  print_arelt_descr(f, &m.member, false, false);
  // The flag is set on the member itself, and the offset printed changes from origin, 0x44, to
  // proxy_origin, 0x3c. A proxy_origin of zero prints no offset.
  m.member.is_thin_archive = true;
  print_arelt_descr(f, &m.member, false, true);
  m.member.proxy_origin = 0;
  print_arelt_descr(f, &m.member, false, true);
  std::fclose(f);
  EXPECT_STREQ(text, "rw-r--r-- 1000/100   1234 Jan  1 00:00 1971 m.o 0x44\nm.o\nm.o 0x3c\nm.o\n");
  std::free(text);
}

TEST_F(OxlHelpers, ParseVma)
{
  // The prefix picks the base: 0x is hexadecimal, a leading 0 octal (010 is 8), anything else
  // decimal.
  EXPECT_EQ(parse_vma("0x1000", "--start"), 4096u);
  EXPECT_EQ(parse_vma("010", "--start"), 8u);
  EXPECT_EQ(parse_vma("77", "--start"), 77u);
  EXPECT_EXIT(parse_vma("12z", "--start"), testing::ExitedWithCode(1), "^prog: --start: bad number: 12z\n$");
}

TEST_F(OxlHelpers, TargetAndArchitectureLists)
{
  char *text = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&text, &len);
  list_supported_targets("prog", f);
  list_supported_targets(nullptr, f);
  list_supported_architectures(nullptr, f);
  std::fclose(f);
  std::string out = text;
  std::free(text);

  std::string targets;
  const char **names = oxl_target_list();
  for (const char **p = names; *p; p++)
    targets += std::string(" ") + *p;
  std::free(names);
  std::string arches;
  names = oxl_arch_list();
  for (const char **p = names; *p; p++)
    arches += std::string(" ") + *p;
  std::free(names);
  EXPECT_EQ(out, "prog: supported targets:" + targets + "\nSupported targets:" + targets +
                     "\nSupported architectures:" + arches + "\n");
}

// The table of architectures per target: one group of target columns when
// the line is wide, one group per target when no two fit (a name wider
// than the line still gets a group of its own).
TEST_F(OxlHelpers, DisplayInfo)
{
  std::vector<std::string> targets;
  oxl_iterate_over_targets(
      [](const oxl_target *t, void *v) {
        static_cast<std::vector<std::string> *>(v)->push_back(t->target_name);
        return 0;
      },
      &targets);
  ASSERT_FALSE(targets.empty());
  // A row begins with an architecture's name right-aligned in the column
  // and a blank.
  std::vector<std::string> row_starts;
  // The column is as wide as the longest name in the range, both ends included, and "UNKNOWN!"
  // counts towards it though it gets no row.
  size_t width = 0;
  for (int a = display_first_arch; a <= display_last_arch; a++)
    width = std::max(width, std::strlen(oxl_printable_arch_mach(static_cast<oxl_architecture>(a), 0)));
  for (int a = display_first_arch; a <= display_last_arch; a++) {
    std::string name = oxl_printable_arch_mach(static_cast<oxl_architecture>(a), 0);
    if (name != "UNKNOWN!")
      row_starts.push_back(std::string(width - name.size(), ' ') + name + " ");
  }

  for (const char *columns : {"1000", "1"}) {
    setenv("COLUMNS", columns, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(display_info(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("OXL header file version (ZUN Korvel) 2.32\n", 0), 0u);
    for (const auto &t : targets)
      EXPECT_NE(out.find("\n" + t + "\n (header "), std::string::npos) << t;
    size_t groups = 0, rows = 0;
    // A group's heading line leaves the architecture column empty. A row cannot be taken for one,
    // since its right-aligned name always ends inside these blanks.
    std::string pad(width + 1, ' ');
    for (size_t at = 0; (at = out.find('\n', at)) != std::string::npos; at++) {
      // For the last line there is no further newline, and the huge count that results makes
      // substr take the rest.
      std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
      if (line.rfind(pad, 0) == 0)
        groups++;
      for (const auto &r : row_starts)
        rows += line.rfind(r, 0) == 0;
    }
    // Each group repeats every architecture, so 3 groups of 10 architectures make 30 rows.
    size_t want_groups = std::string(columns) == "1" ? targets.size() : 1;
    EXPECT_EQ(groups, want_groups) << columns << "\n" << out;
    EXPECT_EQ(rows, want_groups * row_starts.size()) << columns << "\n" << out;
  }
  unsetenv("COLUMNS");
}

}  // namespace
