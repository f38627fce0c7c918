/*
 * Checks how source text and locations are looked up: the cache that serves lines of source files,
 * the record of joined string literals, the step from a character in a literal to its column,
 * macro expansion points, and the dumps of the line table. Tests write scratch files or build a
 * small line table, ask for a line or location, and compare with values worked out by hand. The
 * file cache and the substring hooks are global, so the fixtures empty or restore them in
 * teardown. Calls that must end in an internal error run in a child process, whose exit status is
 * checked.
 */
#include "diag_test.h"

#include <diag/input.h>
#include <diag/substring-locations.h>

#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace diag_test;

namespace {

std::string line_of(const std::string &path, int line)
{
  int size = -1;
  const char *text = location_get_source_line(path.c_str(), line, &size);
  return text ? std::string(text, static_cast<size_t>(size)) : "<none>";
}

// The cache keeps the callers' file names, so they live as long as it.
class SourceCache : public ::testing::Test {
protected:
  // Runs before the fixture's members are destroyed, so the cache lets go of the names while they
  // still exist.
  void TearDown() override { diagnostic_file_cache_fini(); }
  // Appending to a deque leaves references to its elements valid, so a c_str pointer held by the
  // cache stays good when more names follow. A vector could move the strings.
  const std::string &keep(std::string path) { return names.emplace_back(std::move(path)); }
  ScratchDir dir{"diag-cache"};
  std::deque<std::string> names;
};

TEST_F(SourceCache, LinesAndTrailingNewlines)
{
  struct Case {
    const char *name;
    // The "cr" case gives its length of 7 explicitly, because the constructor would otherwise stop
    // at the NUL. Only a newline ends a line there, so the carriage return stays part of the text.
    std::string bytes;
    std::vector<std::string> lines;
    bool missing_newline;
  } cases[] = {
      {"nl", "a\nbb\nccc\n", {"a", "bb", "ccc"}, false},
      {"no-nl", "a\nbb", {"a", "bb"}, true},
      {"empty", "", {}, true},
      {"blank", "\n\n", {"", ""}, false},
      {"cr", std::string("a\r\nb\0c\n", 7), {"a\r", std::string("b\0c", 3)}, false},
      {"long", std::string(10000, 'x') + "\nend", {std::string(10000, 'x'), "end"}, true},
  };
  for (const Case &c : cases) {
    const std::string &path = keep(dir.write(c.name, c.bytes));
    // Has to come before the first lookup: until the file has been read the answer is true,
    // whatever its last byte.
    EXPECT_TRUE(location_missing_trailing_newline(path.c_str())) << c.name << ": a file not read yet";
    for (size_t i = 0; i < c.lines.size(); i++)
      EXPECT_EQ(line_of(path, static_cast<int>(i + 1)), c.lines[i]) << c.name;
    // Asking for one line past the last takes the cache to the end of the file, and only then does
    // the next answer depend on the final byte. An empty file has no final newline and stays true.
    EXPECT_EQ(line_of(path, static_cast<int>(c.lines.size() + 1)), "<none>") << c.name;
    EXPECT_EQ(location_missing_trailing_newline(path.c_str()), c.missing_newline) << c.name;
    EXPECT_EQ(line_of(path, 0), "<none>");
    EXPECT_EQ(line_of(path, -1), "<none>");
  }
  const std::string &absent = keep(dir.file("absent"));
  EXPECT_EQ(line_of(absent, 1), "<none>");
  EXPECT_FALSE(location_missing_trailing_newline(absent.c_str()));
  // Only regular files are read.
  const std::string &fifo = keep(dir.file("fifo"));
  // Opening a FIFO for reading waits for a writer, so a cache that did not look at the file type
  // first would hang here.
  mkfifo(fifo.c_str(), 0600);
  EXPECT_EQ(line_of(fifo, 1), "<none>");
  EXPECT_EQ(line_of(dir.path(), 1), "<none>");
}

TEST_F(SourceCache, EarlierLines)
{
  std::string path = dir.write("three", "one\ntwo\nthree\n");
  // Asking past the end first reads all three lines, so the lookups after it have to go back to
  // text already passed.
  EXPECT_EQ(line_of(path, 5), "<none>");
  EXPECT_EQ(line_of(path, 2), "two");
  EXPECT_EQ(line_of(path, 1), "one");
  EXPECT_EQ(line_of(path, 3), "three");
  EXPECT_EQ(line_of(path, 2), "two");
}

// The line table says how many lines a file has; the file may disagree.
TEST_F(SourceCache, RecordedLines)
{
  struct Case {
    unsigned table_lines;
    unsigned file_lines;
    std::vector<int> requests;
  } cases[] = {
      {1000, 1000, {999, 500, 505, 1, 1000, 10, 990, 1001, 2}},
      {100, 5, {5, 3, 50, 2, 1, 5, 101}},
      {1000, 30, {30, 29, 1, 40, 15}},
      {3, 10, {10, 7, 4, 2, 9}},
      {150, 150, {150, 1, 149, 75, 76, 3}},
  };
  for (const Case &c : cases) {
    std::string text;
    for (unsigned l = 1; l <= c.file_lines; l++)
      text += "line " + std::to_string(l) + "\n";
    const std::string &path =
        keep(dir.write("f" + std::to_string(c.table_lines) + "-" + std::to_string(c.file_lines), text));
    test_line_table t;
    t.enter_file(path.c_str(), c.table_lines, 80);
    for (int line : c.requests)
      EXPECT_EQ(line_of(path, line), line <= int(c.file_lines) ? "line " + std::to_string(line) : "<none>")
          << c.table_lines << "/" << c.file_lines << " line " << line;
    // The next case builds a new line table, so entries made under this one have to go first.
    diagnostic_file_cache_fini();
  }
}

TEST_F(SourceCache, Eviction)
{
  std::vector<std::string> paths;
  for (int i = 0; i <= 16; i++)
    paths.push_back(dir.write("f" + std::to_string(i), "old " + std::to_string(i) + "\n"));
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(line_of(paths[i], 1), "old " + std::to_string(i));
  // File 0 is used most, file 1 least.
  for (int i = 0; i < 10; i++)
    line_of(paths[0], 1);
  // The files change on disk after they were cached, so the text tells where a line came from:
  // "old" is the cached copy, "new" a fresh read.
  dir.write("f0", "new 0\n");
  dir.write("f1", "new 1\n");
  dir.write("f2", "new 2\n");
  // The order of these lookups matters, as a miss evicts another entry. File 0 has been used
  // eleven times by now and outlasts both evictions.
  EXPECT_EQ(line_of(paths[16], 1), "old 16");
  EXPECT_EQ(line_of(paths[1], 1), "new 1");  // evicted for the 17th
  EXPECT_EQ(line_of(paths[0], 1), "old 0");  // still cached
  EXPECT_EQ(line_of(paths[2], 1), "new 2");  // evicted when file 1 came back
  diagnostics_file_cache_forcibly_evict_file(paths[0].c_str());
  EXPECT_EQ(line_of(paths[0], 1), "new 0");
  // Evicting a name that was never cached must simply do nothing, whereas a null name, below, is
  // an internal error.
  diagnostics_file_cache_forcibly_evict_file(keep(dir.file("never-cached")).c_str());

  child_result r = run_child([] {
    init_engine();
    diagnostics_file_cache_forcibly_evict_file(nullptr);
  });
  EXPECT_EQ(r.status, ICE_EXIT_CODE);
}

TEST(StringConcat, RecordAndLookUp)
{
  test_line_table t;
  t.enter_file("a.c", 3);
  string_concat_db db;
  source_location locs[3] = {t.range(1, 1, 3), t.range(2, 1, 3), t.range(3, 1, 3)};
  db.record_string_concatenation(3, locs);
  int num = 0;
  source_location *got = nullptr;
  // The record is filed under the caret of its first piece, so the plain location without a range
  // finds it. The second piece is no key.
  ASSERT_TRUE(db.get_string_concatenation(t.at(1, 1), &num, &got));
  EXPECT_EQ(num, 3);
  EXPECT_EQ(got[2], locs[2]);
  EXPECT_FALSE(db.get_string_concatenation(t.at(2, 1), &num, &got));
  source_location two[2] = {locs[0], locs[2]};
  // The first piece is the same as before, so this replaces the record of three instead of adding
  // one.
  db.record_string_concatenation(2, two);
  ASSERT_TRUE(db.get_string_concatenation(locs[0], &num, &got));
  EXPECT_EQ(num, 2);

  child_result r = run_child([&] {
    init_engine();
    // A concatenation needs at least two pieces; one is an internal error.
    db.record_string_concatenation(1, locs);
  });
  EXPECT_EQ(r.status, ICE_EXIT_CODE);
}

// A stand-in for the preprocessor: plain literals without escapes, one
// range per character between the quotes.
int track_level = 2;
// Handles the pieces in order and returns null on success or an error text at the first piece not
// enclosed in double quotes. For "hello", seven characters with its quotes, it adds five ranges.
const char *plain_literals(cpp_reader *, cpp_string *from, cpp_string_location_reader *readers, int count,
                           cpp_substring_ranges *out, int)
{
  for (int i = 0; i < count; i++) {
    // The length is tested first: a lone quote would otherwise pass as both the opening and the
    // closing one, and the count below would be negative.
    if (from[i].len < 2 || from[i].text[0] != '"' || from[i].text[from[i].len - 1] != '"')
      return "cpp_interpret_string_1 failed";
    // Consumes the opening quote. Without this each range would lie one column too far left.
    readers[i].get_next();
    out->add_n_ranges(static_cast<int>(from[i].len) - 2, readers[i]);
  }
  return nullptr;
}

class Substring : public ::testing::Test {
protected:
  void SetUp() override
  {
    saved = cpp_substring_hooks;
    // The first hook reads track_level at each call, so a test can change the level without
    // installing hooks again.
    cpp_substring_hooks = {[](cpp_reader *) { return track_level; }, plain_literals};
    path = dir.write("s.c", "x = \"hello\";\ny = \"ab\" \"cd\";\nshort\n");
    t.enter_file(path.c_str(), 3);
  }
  void TearDown() override
  {
    cpp_substring_hooks = saved;
    track_level = 2;
    diagnostic_file_cache_fini();
  }
  const char *get(source_location strloc, int caret, int start, int end, source_location *out,
                  string_concat_db *concats = nullptr)
  {
    return get_source_location_for_substring(reader(), concats, strloc, 0, caret, start, end, out);
  }
  // The pointer only has to be non-null, since the hooks installed here ignore it.
  cpp_reader *reader() { return reinterpret_cast<cpp_reader *>(&dummy_reader); }

  substring_location_hooks saved;
  ScratchDir dir{"diag-substring"};
  std::string path;
  test_line_table t;
  int dummy_reader = 0;
};

TEST_F(Substring, CharacterLocations)
{
  source_location out = 0;
  // Indices count from 0 after the opening quote at column 5, so 'h' is at column 6. Index 1 is
  // then column 7 and index 3 column 9.
  ASSERT_EQ(get(t.range(1, 5, 11), 1, 1, 3, &out), nullptr);
  EXPECT_EQ(expand_location(out).column, 7);
  source_range r = get_range_from_loc(line_table, out);
  EXPECT_EQ(expand_location(r.m_start).column, 7);
  EXPECT_EQ(expand_location(r.m_finish).column, 9);

  // Two literals concatenated: "abcd", the 'd' in the second piece.
  string_concat_db db;
  source_location pieces[2] = {t.range(2, 5, 8), t.range(2, 10, 13)};
  db.record_string_concatenation(2, pieces);
  // Index 3 falls in the second piece: its quote is at column 10, 'c' at 11 and 'd' at 12. The
  // range still starts at 'a' in the first piece, so it spans both literals.
  ASSERT_EQ(get(pieces[0], 3, 0, 3, &out, &db), nullptr);
  EXPECT_EQ(expand_location(out).column, 12);
  EXPECT_EQ(expand_location(get_range_from_loc(line_table, out).m_start).column, 6);
}

TEST_F(Substring, Refusals)
{
  test_line_table *table = &t;
  struct Case {
    const char *name;
    // A function and not a value, because some cases also change the line table or the tracking
    // level. Those changes must happen only when the case runs, or they would spoil the ones
    // before it.
    std::function<source_location()> literal;
    // The value "hello" has the indices 0 to 4, so 5 is the first one past the end.
    int caret, start, end;
    const char *expected;
  } cases[] = {
      {"no location", [] { return source_location(0); }, 0, 0, 0, "unknown location"},
      {"end past the value", [=] { return table->range(1, 5, 11); }, 0, 0, 5, "end_idx out of range"},
      {"caret past the value", [=] { return table->range(1, 5, 11); }, 9, 0, 1, "caret_idx out of range"},
      {"start past the value", [=] { return table->range(1, 5, 11); }, 0, -1, 1, "start_idx out of range"},
      {"two lines", [=] { return make_location(table->at(1, 5), table->at(1, 5), table->at(2, 3)); }, 0, 0, 0,
       "range endpoints are on different lines"},
      {"reversed", [=] { return make_location(table->at(1, 9), table->at(1, 9), table->at(1, 5)); }, 0, 0, 0,
       "range endpoints are reversed"},
      {"too short a line", [=] { return table->range(3, 1, 9); }, 0, 0, 0, "line is not wide enough"},
      {"no such line", [=] { return table->range(4, 1, 2); }, 0, 0, 0, "unable to read source line"},
      {"no column", [=] { return table->range(1, 0, 3); }, 0, 0, 0, "range has no column information"},
      {"not a literal", [=] { return table->range(3, 1, 5); }, 0, 0, 0, "cpp_interpret_string_1 failed"},
      {"macro expansion",
       [=] {
         const line_map_macro *m = linemap_enter_macro(table->table(), nullptr, table->at(1, 1), 1);
         return linemap_add_macro_token(m, 0, table->at(1, 5), table->at(1, 5));
       },
       0, 0, 0, "macro expansion"},
      {"line directive",
       [=] {
         table->table()->seen_line_directive = true;
         return table->range(1, 5, 11);
       },
       0, 0, 0, "seen line directive"},
      {"no tracking",
       [=] {
         track_level = 1;
         return table->range(1, 5, 11);
       },
       0, 0, 0, "track_macro_expansion != 2"},
  };
  for (const Case &c : cases) {
    // The marker shows that a refusal leaves the output alone.
    source_location out = 12345;
    const char *err = get(c.literal(), c.caret, c.start, c.end, &out);
    EXPECT_STREQ(err, c.expected) << c.name;
    EXPECT_EQ(out, 12345u) << c.name;
    // Undoes what the last cases set; otherwise the next one would be refused for the wrong
    // reason.
    t.table()->seen_line_directive = false;
    track_level = 2;
  }

  child_result r = run_child([&] {
    init_engine();
    source_location out;
    get_source_location_for_substring(nullptr, nullptr, t.range(1, 5, 11), 0, 0, 0, 0, &out);
  });
  EXPECT_EQ(r.status, ICE_EXIT_CODE);
}

// The outermost expansion point of a macro token, and a location made
// from a caret and a range.
TEST(Expansion, PointsAndCombinedLocations)
{
  test_line_table t;
  t.enter_file("a.c", 3);
  source_location call = t.at(2, 4);
  const line_map_macro *m = linemap_enter_macro(t.table(), nullptr, call, 1);
  ASSERT_NE(m, nullptr);
  source_location token = linemap_add_macro_token(m, 0, t.at(1, 5), t.at(1, 5));
  EXPECT_EQ(expansion_point_location(token), call);
  EXPECT_EQ(expansion_point_location(t.at(3, 2)), t.at(3, 2));

  source_location made = make_location(t.at(1, 6), source_range{t.at(1, 2), t.at(3, 7)});
  source_range range = get_range_from_loc(t.table(), made);
  // The combined location carries a range that runs over three lines; the pure location strips it
  // and leaves the caret.
  EXPECT_EQ(get_pure_location(t.table(), made), t.at(1, 6));
  EXPECT_EQ(range.m_start, t.at(1, 2));
  EXPECT_EQ(range.m_finish, t.at(3, 7));
}

TEST(SubstringDefault, NoPreprocessor)
{
  test_line_table t;
  t.enter_file("a.c", 1);
  int dummy = 0;
  source_location out = 0;
  // Without hooks installed the lookup behaves as if expansions were not tracked, and gives the
  // same refusal as a lower track_level.
  EXPECT_STREQ(get_source_location_for_substring(reinterpret_cast<cpp_reader *>(&dummy), nullptr, t.range(1, 1, 3), 0,
                                                 0, 0, 0, &out),
               "track_macro_expansion != 2");
}

TEST(LocationDumps, LocationInfo)
{
  ScratchDir dir("diag-dump");
  std::string path = dir.write("d.c", "ab\n");
  child_result r = run_child([&] {
    test_line_table t;
    t.enter_file(path.c_str(), 1);
    // Asking for column 5 moves the end of the allocated space: the map starts at 2 and has no
    // range bits, so this is location 2 + 5 = 7, where the unallocated interval begins.
    t.at(1, 5);
    dump_location_info(stdout);
  });
  // Between the path and the second bar of the source line stand 14 characters, so the digit rows
  // line up below the text. The digits are read downwards: "a" is location 03 and "b" is 04.
  std::string indent(14 + path.size(), ' ');
  EXPECT_EQ(r.out, "RESERVED LOCATIONS\n  source_location interval: 0 <= loc < 2\n\n"
                   "ORDINARY MAP: 0\n  source_location interval: 2 <= loc < 7\n  file: " +
                       path +
                       "\n  starting at line: 1\n  column and range bits: 7\n  column bits: 7\n  range bits: 0\n" +
                       path + ":  1|loc:    2|ab\n" + indent + "|00\n" + indent + "|34\n\n" +
                       "UNALLOCATED LOCATIONS\n  source_location interval: 7 <= loc < 2147483647\n\n"
                       "MAX_SOURCE_LOCATION\n  source_location interval: 2147483647 <= loc < 2147483648\n\n"
                       "AD-HOC LOCATIONS\n  source_location interval: 2147483648 <= loc < 4294967295\n\n");
}

TEST(LocationDumps, Statistics)
{
  child_result r = run_child([] {
    test_line_table t;
    // Room for 320 maps: 10240 bytes, shown in kilobytes.
    t.table()->round_alloc_size = [](size_t) -> size_t { return 320 * sizeof(line_map_ordinary); };
    // Entering the file creates the first map and with it the allocation, so the rounding function
    // has to be in place before this.
    t.enter_file("a.c", 2);
    dump_line_table_statistics();
  });
  // Taken from sizeof because the size of a map depends on the platform. It appears twice below:
  // the single ordinary map is all that is in use, so the total equals it.
  const long used = sizeof(line_map_ordinary);
  char expected[2048];
  snprintf(expected, sizeof expected,
           "Number of expanded macros:                         0\n"
           "\nLine Table allocations during the compilation process\n"
           "Number of ordinary maps used:            1 \n"
           "Ordinary map used size:              %5ld \n"
           "Number of ordinary maps allocated:     320 \n"
           "Ordinary maps allocated size:           10k\n"
           "Number of macro maps used:               0 \n"
           "Macro maps used size:                    0 \n"
           "Macro maps locations size:               0 \n"
           "Macro maps size:                         0 \n"
           "Duplicated maps locations size:          0 \n"
           "Total allocated maps size:              10k\n"
           "Total used maps size:                %5ld \n"
           "Ad-hoc table size:                       0 \n"
           "Ad-hoc table entries used:               0\n"
           "optimized_ranges: 0\nunoptimized_ranges: 0\n\n",
           used, used);
  EXPECT_EQ(r.err, expected);
}

}  // namespace
