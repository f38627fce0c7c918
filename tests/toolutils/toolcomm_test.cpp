// The shared helpers of the binary utilities: mode strings, archive member
// paths, temporary names beside a file, the file test before opening, and
// the reporting functions.
#include "toolcomm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks the helpers that need no object file, by tables of inputs with their exact results. The
// mode helper fills its buffer with '#' so that a write past the tenth character shows, and take
// copies and frees a string the caller owns. Tests that touch the file system share the Scratch
// fixture and its directory. Reports are read back from captured standard error, and calls that
// exit run in a child process.
std::string mode(unsigned long m)
{
  char buf[11];
  std::memset(buf, '#', sizeof buf);
  mode_string(m, buf);
  EXPECT_EQ(buf[10], '#') << "wrote past ten characters";
  return std::string(buf, 10);
}

TEST(ModeString, Table)
{
  // Set-id and sticky bits share the place of an execute bit: 04755 gives 's' for the owner, but
  // 04644, without execute, gives 'S', and 041776 gives 'T' in the same way. Modes without type
  // bits, such as 02755 and 0, begin with '-'.
  const std::pair<unsigned long, const char *> cases[] = {
      {0104755, "-rwsr-xr-x"}, {041777, "drwxrwxrwt"}, {02644, "-rw-r-Sr--"},  {0100644, "-rw-r--r--"},
      {0120777, "lrwxrwxrwx"}, {060660, "brw-rw----"}, {020620, "crw--w----"}, {0140755, "srwxr-xr-x"},
      {010600, "prw-------"},  {04644, "-rwSr--r--"},  {041776, "drwxrwxrwT"}, {02755, "-rwxr-sr-x"},
      {0, "----------"},
  };
  for (const auto &[m, want] : cases)
    EXPECT_EQ(mode(m), want) << std::oct << m;
}

TEST(ArchivePath, Validity)
{
  // Only a whole component ".." is refused, so "a/.../b" and "a/b.." pass, while doubled slashes
  // do not hide one. Absolute paths are refused, and the empty path is accepted.
  const std::pair<const char *, bool> cases[] = {
      {"a/../b", false},   {"../x", false},   {"/etc", false}, {"..", false},  {"a/..", false},
      {"a//..//b", false}, {"a/.../b", true}, {"..a", true},   {".x/y", true}, {"", true},
      {"a/b..", true},     {"./a", true},     {"a//b", true},
  };
  for (const auto &[path, want] : cases)
    EXPECT_EQ(is_valid_archive_path(path), want) << path;
}

std::string take(char *s)
{
  // A null result becomes "<null>", so that a failed call can be compared like any other name.
  std::string r = s ? s : "<null>";
  std::free(s);
  return r;
}

TEST(TempNames, TemplateInDir)
{
  // All up to the last slash is kept, so a file in the root directory keeps its "/".
  EXPECT_EQ(take(template_in_dir("dir/sub/file.o")), "dir/sub/stXXXXXX");
  EXPECT_EQ(take(template_in_dir("file.o")), "stXXXXXX");
  EXPECT_EQ(take(template_in_dir("/file.o")), "/stXXXXXX");
}

class Scratch : public ::testing::Test {
protected:
  void SetUp() override
  {
    // This must be a writable array, because mkdtemp puts the real name over the X's.
    char tmpl[] = "/tmp/toolcomm-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    program_name = "prog";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_F(Scratch, TempnameAndTempdirBesideTheFile)
{
  std::string file = dir + "/out.o";
  std::string name = take(make_tempname(file.c_str()));
  ASSERT_EQ(fs::path(name).parent_path(), fs::path(dir));
  EXPECT_EQ(fs::path(name).filename().string().substr(0, 2), "st");
  // The name comes with an empty file already made, not just a free name.
  EXPECT_TRUE(fs::is_regular_file(name));
  EXPECT_EQ(fs::file_size(name), 0u);

  std::string d = take(make_tempdir(file.c_str()));
  EXPECT_EQ(fs::path(d).parent_path(), fs::path(dir));
  EXPECT_TRUE(fs::is_directory(d));

  // With no directory to hold them, both calls return null and make nothing elsewhere.
  std::string missing = dir + "/no/such/out.o";
  EXPECT_EQ(take(make_tempname(missing.c_str())), "<null>");
  EXPECT_EQ(take(make_tempdir(missing.c_str())), "<null>");
}

TEST_F(Scratch, FileSize)
{
  std::string reg = dir + "/f", empty = dir + "/e", fifo = dir + "/p", sub = dir + "/d";
  std::ofstream(reg) << "12345";
  // Braces are needed: with parentheses this statement would declare a new variable called empty
  // and create no file.
  std::ofstream{empty};
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(sub);

  // An empty file has size 0, which is distinct from the -1 of each refusal. The last case uses a
  // regular file as a directory, so the system's reason is reported in place of "No such file".
  const struct {
    std::string name;
    off_t size;
    std::string message;
  } cases[] = {
      {reg, 5, ""},
      {empty, 0, ""},
      {dir + "/missing", -1, "prog: '" + dir + "/missing': No such file\n"},
      {sub, -1, "prog: Warning: '" + sub + "' is a directory\n"},
      {fifo, -1, "prog: Warning: '" + fifo + "' is not an ordinary file\n"},
      {reg + "/x", -1, "prog: Warning: could not locate '" + reg + "/x'.  reason: Not a directory\n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_file_size(c.name.c_str()), c.size) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
  }
  testing::internal::CaptureStderr();
  // A null name is refused without a report.
  EXPECT_EQ(get_file_size(nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Scratch, Reports)
{
  testing::internal::CaptureStderr();
  non_fatal("%s has %d", "x", 3);
  char *names[] = {const_cast<char *>("elf32-a"), const_cast<char *>("elf32-b"), nullptr};
  list_matching_formats(names);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: x has 3\nprog: Matching formats: elf32-a elf32-b\n");
  EXPECT_EXIT(fatal("bad %s", "thing"), testing::ExitedWithCode(1), "^prog: bad thing\n$");
}

// Standard output is flushed before a report, so that the two streams
// interleave in the order things happened.
TEST_F(Scratch, ReportFlushesStdoutFirst)
{
  std::string out = dir + "/both";
  // The redirection happens in the child, so the test's own streams are untouched. dup2 makes both
  // streams share one file position, so text lands in the order it is written. Full buffering
  // holds "before" back until something flushes it; without the flush in non_fatal, the message
  // would come first. Exit status 2 marks a failed redirection.
  EXPECT_EXIT(
      {
        if (!std::freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
          std::exit(2);
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);
        std::fputs("before\n", stdout);
        non_fatal("message");
        std::fputs("after\n", stdout);
        std::fflush(stdout);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "before\nprog: message\nafter\n");
}

}  // namespace
