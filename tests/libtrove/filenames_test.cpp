/*
 * Checks the path helpers against literal strings and against real files, links and pipes made in
 * a scratch directory. Expected paths are built from realpath output, because the scratch
 * directory may itself be reached through a link. Cases that change the environment or the working
 * directory run inside in_child and come back as one string, which the parent compares; getpwd
 * also remembers its first answer, so each case needs a fresh start. Strings returned by lrealpath
 * and the prefix functions belong to the caller and are freed here, while getpwd results are not.
 */
#include <trove/libtrove.h>

#include "testutil.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

using trove_test::in_child;
using trove_test::ScratchDir;

namespace {

TEST(Filenames, BaseNames)
{
  // The host function is expected to agree with the Unix one. For C:\x/y\z the Unix rule cuts at
  // the slash alone and leaves y\z, while the DOS rule also cuts at backslashes and leaves z. A
  // drive prefix needs a letter, so 1:z stays whole under both.
  struct {
    const char *path, *unix_base, *dos_base;
  } cases[] = {
      {"a/b/", "", ""},
      {"prog", "prog", "prog"},
      {"/usr//bin/prog", "prog", "prog"},
      {"", "", ""},
      {"a\\b", "a\\b", "b"},
      {"c:file.o", "c:file.o", "file.o"},
      {"C:\\x/y\\z", "y\\z", "z"},
      {"1:z", "1:z", "1:z"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(lbasename(c.path), c.unix_base) << c.path;
    EXPECT_STREQ(unix_lbasename(c.path), c.unix_base) << c.path;
    EXPECT_STREQ(dos_lbasename(c.path), c.dos_base) << c.path;
  }
  // The result points into the argument.
  const char *p = "a/b/";
  // Offset 4 is the terminator of "a/b/", so even an empty base name lies inside the caller's
  // string and lives as long as it does.
  EXPECT_EQ(lbasename(p), p + 4);
}

TEST(Filenames, ComparisonAndHashing)
{
  EXPECT_LT(filename_cmp("a/b", "a/c"), 0);
  EXPECT_EQ(filename_cmp("x", "x"), 0);
  EXPECT_NE(filename_cmp("A", "a"), 0);
  // The first four characters, "dir/", are equal; the fifth is where a and b differ.
  EXPECT_EQ(filename_ncmp("dir/a", "dir/b", 4), 0);
  EXPECT_NE(filename_ncmp("dir/a", "dir/b", 5), 0);
  EXPECT_EQ(filename_eq("a/b", "a/b"), 1);
  EXPECT_EQ(filename_eq("A\\b", "a/b"), 0);
  // The hash ignores case and the kind of slash even where filename_eq tells the names apart. That
  // costs a collision at most, since equal names still hash alike.
  EXPECT_EQ(filename_hash("A\\b"), filename_hash("a/b"));
  EXPECT_EQ(filename_hash(""), 0u);
  // This is -16 wrapped to 32 bits. Pinning the exact value makes a change of the hash formula
  // show up here.
  EXPECT_EQ(filename_hash("a"), 0xFFFFFFF0u);
  EXPECT_NE(filename_hash("a/b"), filename_hash("a/c"));
}

TEST(Filenames, CanonicalPaths)
{
  ScratchDir d;
  d.write("target", "x");
  ASSERT_EQ(symlink(d.file("target").c_str(), d.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
  char *real_dir = realpath(d.path().c_str(), nullptr);
  std::string real_target = std::string(real_dir) + "/target";
  free(real_dir);

  char *r = lrealpath(d.file("sub/../link").c_str());
  EXPECT_EQ(std::string(r), real_target);
  free(r);
  // A path that cannot be resolved comes back with its text unchanged, and it is still an
  // allocated string to be freed.
  r = lrealpath("no/such/file");
  EXPECT_STREQ(r, "no/such/file");
  free(r);

  EXPECT_EQ(canonical_filename_eq(d.file("link").c_str(), d.file("sub/../target").c_str()), 1);
  EXPECT_EQ(canonical_filename_eq(d.file("link").c_str(), d.file("sub").c_str()), 0);
}

TEST(Filenames, CurrentDirectory)
{
  ScratchDir d;
  ASSERT_EQ(mkdir(d.file("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(d.file("other").c_str(), 0755), 0);
  ASSERT_EQ(symlink(d.file("real").c_str(), d.file("alias").c_str()), 0);
  char *canon = realpath(d.file("real").c_str(), nullptr);
  std::string real = canon;
  free(canon);

  struct {
    const char *pwd;  // null: unset
    std::string want;
  } cases[] = {
      {"alias", d.file("alias")},  // a link to the current directory keeps its spelling
      {nullptr, real},
      {"other", real},  // stale
      {"relative", real},
  };
  for (const auto &c : cases) {
    std::string out = in_child([&] {
      if (chdir(d.file("real").c_str()) != 0)
        return std::string("chdir failed");
      std::string pwd;
      if (c.pwd) {
        // The "relative" row puts the bare word real into PWD; the other rows that set it use a
        // full path in the scratch directory.
        pwd = std::string(c.pwd) == "relative" ? "real" : d.file(c.pwd);
        setenv("PWD", pwd.c_str(), 1);
      } else {
        unsetenv("PWD");
      }
      char *first = getpwd();
      // Comparing pointers, not text, shows that the second call returned the remembered string.
      char *second = getpwd();
      if (!first)
        return std::string("null");
      std::string result = first;
      if (first != second)
        result += " (not remembered)";
      // When PWD is accepted, the result is the environment's own string, so a caller must not
      // free it.
      if (c.pwd && std::string(c.pwd) == "alias" && first != getenv("PWD"))
        result += " (copied)";
      return result;
    });
    EXPECT_EQ(out, c.want) << (c.pwd ? c.pwd : "unset");
  }
}

TEST(Filenames, CurrentDirectoryFailureIsRemembered)
{
  ScratchDir d;
  std::string gone = d.file("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  std::string out = in_child([&] {
    // PWD is removed so that it cannot supply an answer. The directory must be entered before it
    // is deleted, which leaves the process in a place that has no path any more.
    unsetenv("PWD");
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
      return std::string("setup failed");
    char *first = getpwd();
    int err1 = errno;
    // Clearing errno proves that the second call sets it again from the remembered failure and
    // does not merely leave the old value standing.
    errno = 0;
    char *second = getpwd();
    int err2 = errno;
    return std::string(first || second ? "non-null" : "null") + " " + std::to_string(err1) + " " +
           std::to_string(err2);
  });
  EXPECT_EQ(out, "null " + std::to_string(ENOENT) + " " + std::to_string(ENOENT));
}

TEST(Filenames, UnlinkOnlyOrdinaryFiles)
{
  ScratchDir d;
  std::string file = d.write("f", "x");
  std::string target = d.write("t", "x");
  std::string link = d.file("l");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string dangling = d.file("dangling");
  ASSERT_EQ(symlink(d.file("none").c_str(), dangling.c_str()), 0);
  std::string dir = d.file("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string fifo = d.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct stat st;
  // A result of 1 means that nothing was removed, which covers directories, pipes and missing
  // names alike. The stat calls confirm that the refused entries are still there.
  EXPECT_EQ(unlink_if_ordinary(dir.c_str()), 1);
  EXPECT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(unlink_if_ordinary(fifo.c_str()), 1);
  EXPECT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_EQ(unlink_if_ordinary(d.file("missing").c_str()), 1);

  EXPECT_EQ(unlink_if_ordinary(file.c_str()), 0);
  // lstat looks at the name itself. For the link below, stat would follow it and report on the
  // target instead.
  EXPECT_NE(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(unlink_if_ordinary(link.c_str()), 0);
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(stat(target.c_str(), &st), 0);  // the link goes, not its target
  // A link whose target does not exist is still removed, so the target's type plays no part.
  EXPECT_EQ(unlink_if_ordinary(dangling.c_str()), 0);
}

// Lays out a small installation, /opt/tc/bin/prog, with a link to it and an empty directory, all
// below a resolved root so that results can be compared as text.
class RelativePrefix : public testing::Test {
protected:
  void SetUp() override
  {
    char *canon = realpath(dir_.path().c_str(), nullptr);
    root_ = canon;
    free(canon);
    // Parents come before their children, since mkdir creates one level at a time.
    for (const char *sub : {"/opt", "/opt/tc", "/opt/tc/bin", "/links", "/empty"})
      ASSERT_EQ(mkdir((root_ + sub).c_str(), 0755), 0);
    prog_ = root_ + "/opt/tc/bin/prog";
    dir_.write("opt/tc/bin/prog", "#!/bin/sh\n");
    // The PATH search needs a program that can be executed.
    ASSERT_EQ(chmod(prog_.c_str(), 0755), 0);
    ASSERT_EQ(symlink(prog_.c_str(), (root_ + "/links/prog").c_str()), 0);
  }

  // Frees the returned string after copying it, and turns null into "<null>" for the comparisons.
  static std::string take(char *s)
  {
    std::string out = s ? s : "<null>";
    free(s);
    return out;
  }

  ScratchDir dir_;
  std::string root_, prog_;
};

TEST_F(RelativePrefix, MovedProgramFindsItsDirectories)
{
  // /usr/bin and /usr/lib/prog share /usr. One level of the bin directory is left over, which
  // gives one "..", and the rest of the prefix, lib/prog, follows it. The result starts at the
  // program's real directory and is not simplified. In the next case a trailing slash on the
  // prefix is kept.
  EXPECT_EQ(take(make_relative_prefix(prog_.c_str(), "/usr/bin", "/usr/lib/prog")), root_ + "/opt/tc/bin/../lib/prog");
  EXPECT_EQ(take(make_relative_prefix(prog_.c_str(), "/usr/local/bin/", "/usr/local/share/x/")),
            root_ + "/opt/tc/bin/../share/x/");
  // Installed where it was configured: nothing to relocate.
  std::string bindir = root_ + "/opt/tc/bin/";
  EXPECT_EQ(take(make_relative_prefix(prog_.c_str(), bindir.c_str(), "/usr/lib")), "<null>");
  // A prefix that shares no leading directory with the bin directory.
  EXPECT_EQ(take(make_relative_prefix(prog_.c_str(), "/usr/bin", "lib/prog")), "<null>");
  EXPECT_EQ(take(make_relative_prefix(nullptr, "/usr/bin", "/usr/lib")), "<null>");
  EXPECT_EQ(take(make_relative_prefix(prog_.c_str(), nullptr, "/usr/lib")), "<null>");
  EXPECT_EQ(take(make_relative_prefix(prog_.c_str(), "/usr/bin", nullptr)), "<null>");
}

TEST_F(RelativePrefix, LinksAreResolvedOnlyWhenAsked)
{
  std::string link = root_ + "/links/prog";
  // Following the link starts from /opt/tc/bin, where the program really is; ignoring it starts
  // from /links, where it was called.
  EXPECT_EQ(take(make_relative_prefix(link.c_str(), "/usr/bin", "/usr/lib/prog")), root_ + "/opt/tc/bin/../lib/prog");
  EXPECT_EQ(take(make_relative_prefix_ignore_links(link.c_str(), "/usr/bin", "/usr/lib/prog")),
            root_ + "/links/../lib/prog");
}

TEST_F(RelativePrefix, BareNamesAreSearchedOnPath)
{
  std::string out = in_child([&] {
    // The search has to pass a directory without the program and then an empty element, which
    // stands for the current directory, before it finds the right one. That last entry ends in a
    // slash, which must not be doubled in the result.
    std::string path = root_ + "/empty::" + root_ + "/opt/tc/bin/";
    setenv("PATH", path.c_str(), 1);
    std::string found = take(make_relative_prefix_ignore_links("prog", "/usr/bin", "/usr/lib"));
    // Not on PATH and not in the current directory: no directory at all.
    std::string missing = take(make_relative_prefix("no-such-prog", "/usr/bin", "/usr/lib"));
    return found + "|" + missing;
  });
  EXPECT_EQ(out, root_ + "/opt/tc/bin/../lib|<null>");
}

}  // namespace
