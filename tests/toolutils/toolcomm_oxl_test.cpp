// The helpers of the binary utilities that use the object-file library:
// library error reports, target listings, the table of architectures per
// target, archive-member names and address parsing.
#include "toolcomm.h"

#include <oxl-internal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Stderr {
  Stderr() { testing::internal::CaptureStderr(); }
  std::string take() { return testing::internal::GetCapturedStderr(); }
};

std::string listed(void (*fn)(const char *, FILE *), const char *name)
{
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fn(name, f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(ToolcommOxl, ErrorReports)
{
  program_name = "size";
  oxl_set_error(oxl_error_wrong_format);
  Stderr e;
  oxl_nonfatal("a.o");
  oxl_nonfatal(nullptr);
  oxl_nonfatal_message("b.o", nullptr, nullptr, nullptr);
  oxl_nonfatal_message("c.o", nullptr, nullptr, "bad %s %d", "thing", 3);
  oxl_nonfatal_message(nullptr, nullptr, nullptr, "no name");
  EXPECT_EQ(e.take(), "size: a.o: file in wrong format\n"
                      "size: file in wrong format\n"
                      "size:b.o: file in wrong format\n"
                      "size:c.o: bad thing 3: file in wrong format\n"
                      "size: no name: file in wrong format\n");
  EXPECT_EXIT(oxl_fatal("d.o"), testing::ExitedWithCode(1), "size: d.o: file in wrong format");
}

TEST(ToolcommOxl, MessagesNameTheHandleAndSection)
{
  program_name = "size";
  std::string path = std::string(KORVEL_FIXTURES) + "/arm/hello-le.o";
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  asection *text = oxl_get_section_by_name(abfd, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(oxl_get_archive_filename(abfd), path.c_str());
  oxl_set_error(oxl_error_bad_value);
  Stderr e;
  oxl_nonfatal_message(nullptr, abfd, text, "odd");
  oxl_nonfatal_message("x.o", abfd, nullptr, nullptr);
  EXPECT_EQ(e.take(), "size:" + path + "[.text]: odd: bad value\nsize:x.o: bad value\n");

  // A member of an ordinary archive is named with its archive.
  oxl member = *abfd, archive = *abfd;
  archive.filename = "lib.a";
  archive.is_thin_archive = false;
  member.filename = "m.o";
  member.parent_archive = &archive;
  EXPECT_STREQ(oxl_get_archive_filename(&member), "lib.a(m.o)");
  std::string long_name(300, 'n');
  member.filename = long_name.c_str();
  EXPECT_EQ(std::string(oxl_get_archive_filename(&member)), "lib.a(" + long_name + ")");
  archive.is_thin_archive = true;
  EXPECT_STREQ(oxl_get_archive_filename(&member), long_name.c_str());
  oxl_close(abfd);
}

TEST(ToolcommOxl, DefaultTargetAndListings)
{
  set_default_oxl_target();
  EXPECT_STREQ(oxl_default_vector[0]->target_name, "elf32-littlearm");
  std::string targets = listed(list_supported_targets, "size");
  EXPECT_EQ(targets.rfind("size: supported targets: elf32-littlearm elf32-littlearm-fdpic elf32-bigarm", 0), 0u)
      << targets;
  EXPECT_EQ(targets.back(), '\n');
  EXPECT_EQ(listed(list_supported_targets, nullptr).rfind("Supported targets: elf32-littlearm ", 0), 0u);
  std::string arches = listed(list_supported_architectures, nullptr);
  EXPECT_EQ(arches.rfind("Supported architectures:", 0), 0u);
  EXPECT_NE(arches.find(" armv7 "), std::string::npos) << arches;

  Stderr e;
  char a[] = "elf32-littlearm", b[] = "elf32-little";
  char *names[] = {a, b, nullptr};
  list_matching_formats(names);
  EXPECT_EQ(e.take(), "size: Matching formats: elf32-littlearm elf32-little\n");
}

TEST(ToolcommOxl, ArchitecturesPerTarget)
{
  setenv("COLUMNS", "60", 1);
  testing::internal::CaptureStdout();
  Stderr e;
  int rc = display_info();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = e.take();
  unsetenv("COLUMNS");
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(out.rfind("OXL header file version (ZUN Korvel) 2.32\n"
                      "elf32-littlearm\n (header little endian, data little endian)\n  arm\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("elf32-bigarm\n (header big endian, data big endian)\n  arm\n"), std::string::npos);
  // The table: groups of targets that fit 60 columns after the column of
  // architecture names (8 wide: "UNKNOWN!" counts), a row per named
  // architecture with the targets that accept it.
  EXPECT_NE(out.find("\n         elf32-littlearm elf32-littlearm-fdpic elf32-bigarm \n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n     arm elf32-littlearm elf32-littlearm-fdpic elf32-bigarm\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("UNKNOWN!"), std::string::npos);
}

TEST(ToolcommOxl, Addresses)
{
  EXPECT_EQ(parse_vma("0x1000", "--start"), 4096u);
  EXPECT_EQ(parse_vma("4096", "--start"), 4096u);
  EXPECT_EQ(parse_vma("010", "--start"), 8u);
  program_name = "size";
  EXPECT_EXIT(parse_vma("12z", "--start"), testing::ExitedWithCode(1), "size: --start: bad number: 12z");
}

}  // namespace
