/*
 * Checks how the library picks a temporary directory and makes new files in it. The choice lasts
 * for the whole process, so most cases run in a forked child through in_child, which hands its
 * findings back as text for the parent to compare. Environment changes made in a child end with it
 * and do not reach the next case.
 */
#include <trove/libtrove.h>

#include "testutil.h"

#include <cstdlib>
#include <cctype>
#include <utility>
#include <vector>
#include <string>
#include <sys/stat.h>

using trove_test::in_child;
using trove_test::ScratchDir;

namespace {

// Null removes the variable, while an empty string leaves it set but empty; the directory test
// tries both.
void set_or_unset(const char *name, const char *value)
{
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// The directory is chosen once per process, so each choice is made in a
// child of its own.
std::string tmpdir_with(const char *tmpdir, const char *tmp, const char *temp)
{
  return in_child([=] {
    set_or_unset("TMPDIR", tmpdir);
    set_or_unset("TMP", tmp);
    set_or_unset("TEMP", temp);
    return std::string(choose_tmpdir());
  });
}

TEST(Tempfile, DirectoryFromTheEnvironmentInOrder)
{
  ScratchDir a, b, c;
  std::string missing = a.file("missing");
  EXPECT_EQ(tmpdir_with(a.path().c_str(), b.path().c_str(), c.path().c_str()), a.path() + "/");
  EXPECT_EQ(tmpdir_with(nullptr, b.path().c_str(), c.path().c_str()), b.path() + "/");
  // TMPDIR names a missing path and TMP is unset, so both are passed over and TEMP wins.
  EXPECT_EQ(tmpdir_with(missing.c_str(), nullptr, c.path().c_str()), c.path() + "/");
  EXPECT_EQ(tmpdir_with(missing.c_str(), missing.c_str(), missing.c_str()), "/tmp/");
  EXPECT_EQ(tmpdir_with("", nullptr, nullptr), "/tmp/");
  if (geteuid() != 0) {
    // Permission checks mean nothing to the superuser.
    std::string ro = a.file("ro");
    mkdir(ro.c_str(), 0500);
    // Mode 0500 allows reading and searching but not writing, so the directory exists and is still
    // passed over.
    EXPECT_EQ(tmpdir_with(ro.c_str(), nullptr, c.path().c_str()), c.path() + "/");
  }
}

TEST(Tempfile, DirectoryIsChosenOnce)
{
  ScratchDir a, b;
  std::string out = in_child([&] {
    setenv("TMPDIR", a.path().c_str(), 1);
    const char *first = choose_tmpdir();
    setenv("TMPDIR", b.path().c_str(), 1);
    const char *second = choose_tmpdir();
    // Compares pointers, not text: the second call must hand back the very string of the first.
    return std::string(first == second ? "same " : "moved ") + second;
  });
  EXPECT_EQ(out, "same " + a.path() + "/");
}

TEST(Tempfile, FilesAreNewEmptyAndNamedAsAsked)
{
  ScratchDir dir;
  std::string out = in_child([&] {
    setenv("TMPDIR", dir.path().c_str(), 1);
    std::string report;
    // The first and last requests are identical, so only the unique part can tell their names
    // apart.
    char *names[] = {make_temp_file(nullptr), make_temp_file(".s"), make_temp_file_with_prefix("velk", ".o"),
                     make_temp_file(nullptr)};
    for (char *n : names) {
      struct stat st;
      bool fresh = stat(n, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
      report += std::string(n) + (fresh ? " ok\n" : " missing\n");
    }
    if (std::string(names[0]) == names[3])
      report += "repeated\n";
    for (char *n : names) {
      unlink(n);
      free(n);
    }
    return report;
  });
  // Each line: directory, prefix, six unique characters, suffix, " ok".
  std::string d = dir.path() + "/";
  std::vector<std::pair<std::string, std::string>> want = {{"cc", ""}, {"cc", ".s"}, {"velk", ".o"}, {"cc", ""}};
  size_t pos = 0;
  for (const auto &[prefix, suffix] : want) {
    size_t eol = out.find('\n', pos);
    ASSERT_NE(eol, std::string::npos) << out;
    std::string line = out.substr(pos, eol - pos);
    pos = eol + 1;
    std::string head = d + prefix, tail = suffix + " ok";
    // For "velk" and ".o" the file name has 4 + 6 + 2 characters and " ok" adds 3; the exact
    // length makes the cuts below line up.
    ASSERT_EQ(line.size(), head.size() + 6 + tail.size()) << line;
    EXPECT_EQ(line.substr(0, head.size()), head);
    EXPECT_EQ(line.substr(head.size() + 6), tail);
    for (char ch : line.substr(head.size(), 6))
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch))) << line;
  }
  // Four lines must use up the whole text, so a trailing "repeated" line fails here.
  EXPECT_EQ(pos, out.size()) << out;
}

TEST(TempfileDeathTest, UncreatableFileAborts)
{
  trove_test::prepare_death_test();
  // The directory "." itself exists; it is the prefix that names a missing one, so creating the
  // file fails.
  EXPECT_DEATH(
      {
        setenv("TMPDIR", ".", 1);
        make_temp_file_with_prefix("no-such-dir/x", nullptr);
      },
      "^Cannot create temporary file in \\./: No such file or directory\n$");
}

}  // namespace
