// Percentages and counts of the reports, output-file names, canonical
// source names and the table of sources.
#include "scratch_dir.h"

#include <cuvo/cuvo.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using korvel_test::ScratchDir;

namespace {

// Checks the formatting of percentages, the naming of output files, the folding of source paths
// and the lookup of sources and functions. The flags and the source tables are globals, so a test
// that changes them holds a Reset, which clears them on entry and again on exit, even when an
// ASSERT returns early. Tests that depend on relative paths enter a scratch directory through
// InDir.
struct Reset {
  Reset() { cuvo_reset(); }
  ~Reset() { cuvo_reset(); }
};

TEST(CuvoFormat, PercentagesAndCounts)
{
  Reset reset;
  struct Case {
    int64_t top, bottom;
    int places;
    bool human;
    const char *want;
  };
  // With places of -1 the count itself is printed and bottom is not used. 99.999% is held at
  // 99.99% and 0.001% raised to 0.01%, and a part larger than the whole gives NAN. Readable counts
  // round to the nearest unit, 1499 to 1k and 1500 to 2k; 999500 would round to 1000k and so moves
  // up to 1M.
  const Case cases[] = {
      {1, 3, 2, false, "33.33%"},
      {0, 3, 2, false, "0.00%"},
      {3, 3, 2, false, "100.00%"},
      // Never 100 for a part, never 0 for something.
      {99999, 100000, 2, false, "99.99%"},
      {1, 100000, 2, false, "0.01%"},
      {1, 1000000, 0, false, "1%"},
      {4, 3, 2, false, "NAN %"},
      {0, 0, 0, false, "0%"},
      {5, 0, 0, false, "1%"},
      {2, 3, 0, false, "67%"},
      // Inconsistent counts: a negative part has no percentage.
      {-1, 4, 0, false, "NAN %"},
      {0, -1, 0, false, "NAN %"},
      {1234, 0, -1, false, "1234"},
      {-7, 0, -1, false, "-7"},
      {1234, 0, -1, true, "1k"},
      {999, 0, -1, true, "999"},
      {1000, 0, -1, true, "1k"},
      {1499, 0, -1, true, "1k"},
      {1500, 0, -1, true, "2k"},
      {999500, 0, -1, true, "1M"},
      {INT64_MAX, 0, -1, true, "9E"},
  };
  for (const Case &c : cases) {
    flag_human_readable_numbers = c.human;
    EXPECT_STREQ(format_cuvo(c.top, c.bottom, c.places), c.want) << c.top << "/" << c.bottom << " places " << c.places;
  }
}

TEST(CuvoNames, HashedOutputFileNames)
{
  Reset reset;
  // The name is made of the source name, ##, the digest of that name in hex and the suffix; the
  // input main.c does not show in it.
  flag_hash_filenames = 1;
  // Digests of RFC 1321's test suite.
  EXPECT_EQ(make_cuvo_file_name("main.c", "abc"), "abc##900150983cd24fb0d6963f7d28e17f72.cuvo");
  EXPECT_EQ(make_cuvo_file_name("main.c", "message digest"), "message digest##f96b697d7cb7938d525a2f31aaf161d0.cuvo");
  // -l has no part in a hashed name.
  flag_long_names = 1;
  EXPECT_EQ(make_cuvo_file_name("main.c", "a"), "a##0cc175b9c0f1b6a831c399e269772661.cuvo");
}

TEST(CuvoNames, OutputFileNames)
{
  Reset reset;
  struct Case {
    bool preserve, long_names;
    const char *input, *src, *want;
  };
  // Preserved paths turn each slash into # and a .. component into ^, but ..b is an ordinary name
  // and stays. Long names put the input in front with ##, except when the source is the input
  // itself.
  const Case cases[] = {
      {false, false, "src/main.c", "/usr/include/x.h", "x.h.cuvo"},
      {true, false, "src/main.c", "/usr/include/x.h", "#usr#include#x.h.cuvo"},
      {true, false, "src/main.c", "../src/a.c", "^#src#a.c.cuvo"},
      {true, false, "src/main.c", "a/..b/c.c", "a#..b#c.c.cuvo"},
      {false, true, "src/main.c", "include/x.h", "main.c##x.h.cuvo"},
      {true, true, "src/main.c", "include/x.h", "src#main.c##include#x.h.cuvo"},
      {false, true, "src/main.c", "src/main.c", "main.c.cuvo"},
  };
  for (const Case &c : cases) {
    flag_preserve_paths = c.preserve;
    flag_long_names = c.long_names;
    EXPECT_EQ(make_cuvo_file_name(c.input, c.src), c.want) << c.src;
  }
}

// Changes the working directory for a scope. old_ is initialized before the constructor body
// changes the directory, so it holds the one to return to.
class InDir {
public:
  explicit InDir(const std::string &d) : old_(std::filesystem::current_path()) { std::filesystem::current_path(d); }
  ~InDir() { std::filesystem::current_path(old_); }

private:
  std::filesystem::path old_;
};

TEST(CuvoNames, CanonicalNames)
{
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("a/b"));
  std::filesystem::create_directory_symlink("a/b", dir.file("l"));
  // Declared after dir and so destroyed before it: the process has left the scratch directory by
  // the time dir goes.
  InDir in(dir.path());
  const std::string abs = dir.path();
  struct Case {
    std::string name, want;
  };
  // A .. folds over a real directory, so a/b/../c is a/c. Through the link l, which leads to a/b,
  // l/../c also means a/c on disk, and folding it to c would name another file.
  const Case cases[] = {
      {"a/./b//c", "a/b/c"},
      {"a/b/../c", "a/c"},
      {"../x", "../x"},
      {"a/../../x", "../x"},
      {"./x", "x"},
      {"a//", "a"},
      // Not folded: the directory is missing, or a symbolic link.
      {"nope/../x", "nope/../x"},
      {"l/../c", "l/../c"},
      // An absolute name stays absolute.
      {abs + "/a/../a/b/c", abs + "/a/b/c"},
      {abs + "/a/..", abs},
      {"/..", "/.."},
      {"//x", "/x"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(canonicalize_name(c.name.c_str()), c.want) << c.name;
}

TEST(CuvoNames, OneSourceUnderEverySpelling)
{
  Reset reset;
  ScratchDir dir;
  InDir in(dir.path());
  source_prefix = "/work";
  // Has to be the length of source_prefix, 5 for /work.
  source_length = 5;
  unsigned int a = find_source("src/./x.c");
  unsigned int b = find_source("src/x.c");
  unsigned int c = find_source("src/x.c");
  unsigned int d = find_source("/work/lib/y.c");
  unsigned int e = find_source(nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[a].name, "src/x.c");
  // The prefix and the slash after it are cut from the reported name only; the source keeps its
  // full name.
  EXPECT_EQ(sources[d].coverage.name, "lib/y.c");
  EXPECT_EQ(sources[d].name, "/work/lib/y.c");
  EXPECT_EQ(sources[e].name, "<unknown>");
  std::vector<std::string> spelled;
  for (const name_map &m : names)
    spelled.push_back(m.name);
  // A new source enters its canonical name first and then the spelling asked for, if that differs.
  // The second and third lookups find src/x.c already there and add nothing.
  EXPECT_EQ(spelled, (std::vector<std::string>{"src/x.c", "src/./x.c", "/work/lib/y.c", "<unknown>"}));
}

// The functions a line starts, in the order of their start columns; a
// function that lies in another source is not among them.
TEST(CuvoSources, FunctionsAtALine)
{
  source_info src;
  src.index = 1;
  function_info f[5];
  const struct {
    unsigned int line, column, source;
  } at[] = {{3, 9, 1}, {3, 2, 1}, {4, 1, 1}, {3, 1, 0}, {3, 5, 1}};
  for (int i = 0; i < 5; i++) {
    f[i].start_line = at[i].line;
    f[i].start_column = at[i].column;
    f[i].source_index = at[i].source;
    src.functions.push_back(&f[i]);
  }
  // f[3] has the smallest column but belongs to source 0, so it is left out; the others follow by
  // columns 2, 5 and 9.
  EXPECT_EQ(src.get_functions_at_location(3), (std::vector<function_info *>{&f[1], &f[4], &f[0]}));
  EXPECT_EQ(src.get_functions_at_location(4), (std::vector<function_info *>{&f[2]}));
  EXPECT_TRUE(src.get_functions_at_location(5).empty());
}

}  // namespace
