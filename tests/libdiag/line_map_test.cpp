/*
 * Exercises a table that encodes source positions as plain integers and decodes them back to file,
 * line and column. The tests fill a fresh test_line_table with linemap_add and linemap_line_start,
 * ask for locations, and then resolve, compare or dump them. Ordinary locations grow upward from
 * 2, while macro expansions take theirs downward from MAX_SOURCE_LOCATION, and many expected
 * numbers follow from that. Where the printed report matters, the work runs inside run_child and
 * its error output is compared as text. The helpers turn dumps into comparable strings and build
 * macro definitions for the tests of shared and packed maps.
 */
#include "diag_test.h"

#include <diag/diagnostic-core.h>
#include <diag/input.h>
#include <diag/line-map.h>
#include <diag/rich-location.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <random>
#include <string>
#include <vector>

using namespace diag_test;

namespace {

// An identifier node whose first member is its spelling, as the
// preprocessor's are.
struct fake_node {
  // Has to stay the first member: the tests cast a fake_node to cpp_hashnode, and
  // linemap_map_get_macro_name finds the spelling through that cast.
  const char *name;
};

// Runs fn on an in-memory stream and returns what it wrote, with hexadecimal addresses replaced by
// a fixed word, so that "[0x55d0]" becomes "[ADDR]". A null pointer printed as "(nil)" has no 0x
// prefix and comes through unchanged.
std::string capture(const std::function<void(FILE *)> &fn)
{
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  fn(stream);
  // open_memstream only guarantees text and size after a flush or close, so the stream is closed
  // before the string is built. The buffer then belongs to the caller and is freed here.
  fclose(stream);
  std::string s(text, size);
  free(text);
  // Map addresses differ from run to run.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "0x") == 0) {
      out += "ADDR";
      // Skips the prefix and then the digits. The cast matters because isxdigit is undefined for
      // negative char values.
      for (i += 2; i < s.size() && isxdigit(static_cast<unsigned char>(s[i])); i++) {
      }
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Looked up afresh on each call, since the last map changes whenever linemap_add appends one.
const line_map_ordinary *last_map(line_maps *set)
{
  return LINEMAPS_LAST_ORDINARY_MAP(set);
}

TEST(LineMap, EnteringAndLeaving)
{
  test_line_table t;
  line_maps *set = t.table();
  const line_map_ordinary *main = linemap_check_ordinary(linemap_add(set, LC_ENTER, 0, "main.c", 1));
  ASSERT_NE(main, nullptr);
  // 0 and 1 are reserved for UNKNOWN_LOCATION and BUILTINS_LOCATION, so the first map starts at 2.
  // An includer of -1 marks a file that nothing included.
  EXPECT_EQ(main->start_location, 2u);
  EXPECT_EQ(main->includer, -1);
  EXPECT_EQ(set->depth, 1u);
  // Leaving the outermost file has no map to return to, so the result is null, yet the depth still
  // drops to 0.
  EXPECT_EQ(linemap_add(set, LC_LEAVE, 0, nullptr, 0), nullptr);
  EXPECT_EQ(set->depth, 0u);

  test_line_table u;
  set = u.table();
  linemap_add(set, LC_ENTER, 0, "main.c", 1);
  linemap_line_start(set, 4, 80);
  const line_map_ordinary *inc = linemap_check_ordinary(linemap_add(set, LC_ENTER, 1, "", 1));
  // An empty name is taken as standard input when a file is entered. LC_RENAME_VERBATIM below
  // keeps the empty name as it is, and as a rename it changes neither the depth nor the includer.
  EXPECT_STREQ(inc->file_name, "<stdin>");
  EXPECT_EQ(inc->includer, 0);
  EXPECT_EQ(set->depth, 2u);
  const line_map_ordinary *verbatim = linemap_check_ordinary(linemap_add(set, LC_RENAME_VERBATIM, 1, "", 7));
  EXPECT_STREQ(verbatim->file_name, "");
  EXPECT_EQ(verbatim->reason, LC_RENAME_VERBATIM);
  EXPECT_EQ(verbatim->includer, 0);
  EXPECT_EQ(set->depth, 2u);
  // Leaving without a name continues the includer after the include.
  const line_map_ordinary *back = linemap_check_ordinary(linemap_add(set, LC_LEAVE, 0, nullptr, 0));
  EXPECT_STREQ(back->file_name, "main.c");
  EXPECT_EQ(back->first_line, 4u);
  EXPECT_EQ(back->sysp, 0);
  EXPECT_EQ(back->includer, -1);
  EXPECT_EQ(set->depth, 1u);
  // One map each for main.c, the include, its rename and the return to main.c: leaving a file
  // appends a map and does not reuse the earlier one.
  EXPECT_EQ(set->info_ordinary.used, 4u);
}

TEST(LineMap, ColumnLayouts)
{
  // The column width is the smallest power of two strictly above the hint, starting at 7 bits: 127
  // still fits in 128, but 128 needs 256. A hint of 5000 is too wide to track, so the map has no
  // column bits and a line takes a single location.
  struct Case {
    unsigned hint;
    unsigned column_bits;
    unsigned max_column_hint;
  } cases[] = {{80, 7, 128}, {127, 7, 128}, {128, 8, 256}, {200, 8, 256}, {4096, 13, 8192}, {5000, 0, 0}};
  for (const Case &c : cases) {
    test_line_table t;
    linemap_add(t.table(), LC_ENTER, 0, "a.c", 1);
    source_location l1 = linemap_line_start(t.table(), 1, c.hint);
    EXPECT_EQ(last_map(t.table())->column_and_range_bits, c.column_bits) << c.hint;
    EXPECT_EQ(t.table()->max_column_hint, c.max_column_hint) << c.hint;
    EXPECT_EQ(l1, 2u);
    source_location l2 = linemap_line_start(t.table(), 2, c.hint);
    // Consecutive lines lie one full column range apart: 128 locations for a hint of 80, and just
    // 1 for the hint of 5000. The second line fits the same layout, so the map count stays at 1.
    EXPECT_EQ(l2 - l1, 1u << c.column_bits);
    EXPECT_EQ(t.table()->info_ordinary.used, 1u);
  }
}

TEST(LineMap, ColumnPositions)
{
  test_line_table t;
  line_maps *set = t.table();
  linemap_add(set, LC_ENTER, 0, "a.c", 1);
  source_location line3 = linemap_line_start(set, 3, 80);
  // This table reserves no low bits for ranges, so a column is simply added to the location of its
  // line.
  EXPECT_EQ(linemap_position_for_column(set, 5), line3 + 5);
  // Beyond the hint the line is restarted with room for the column.
  source_location wide = linemap_position_for_column(set, 300);
  expanded_location x = expand_location(wide);
  EXPECT_STREQ(x.file, "a.c");
  EXPECT_EQ(x.line, 3);
  EXPECT_EQ(x.column, 300);
  // A column above 4096 gets the location of its line.
  source_location huge = linemap_position_for_column(set, 5000);
  EXPECT_EQ(expand_location(huge).column, 0);
  EXPECT_EQ(expand_location(huge).line, 3);

  // Offsets along the line.
  source_location c4 = linemap_position_for_line_and_column(set, last_map(set), 3, 4);
  // Column 4 moved by 6 gives column 10. An offset that cannot be represented on the line, such as
  // 1 << 20, returns the location unchanged, and so does any offset from a reserved location like
  // BUILTINS_LOCATION.
  EXPECT_EQ(expand_location(linemap_position_for_loc_and_offset(set, c4, 6)).column, 10);
  EXPECT_EQ(linemap_position_for_loc_and_offset(set, c4, 0), c4);
  EXPECT_EQ(linemap_position_for_loc_and_offset(set, c4, 1u << 20), c4);
  EXPECT_EQ(linemap_position_for_loc_and_offset(set, BUILTINS_LOCATION, 3), BUILTINS_LOCATION);
}

TEST(LineMap, ExhaustedSpace)
{
  test_line_table t;
  line_maps *set = t.table();
  linemap_add(set, LC_ENTER, 0, "a.c", 1);
  linemap_line_start(set, 10, 80);
  // Past the last location with lines, no line is handed out.
  set->highest_location = LINE_MAP_MAX_LOCATION + 1;
  EXPECT_EQ(linemap_line_start(set, 5, 80), 0u);
  EXPECT_EQ(set->info_ordinary.used, 1u);
}

TEST(LineMap, IncludeChainInReports)
{
  child_result r = run_child([] {
    init_engine();
    global_dc->show_column = true;
    test_line_table t;
    line_maps *set = t.table();
    linemap_add(set, LC_ENTER, 0, "main.c", 1);
    for (unsigned l = 1; l <= 5; l++)
      linemap_line_start(set, l, 80);
    linemap_add(set, LC_ENTER, 0, "a.h", 1);
    linemap_line_start(set, 1, 80);
    source_location in_a = linemap_position_for_column(set, 2);
    error_at(in_a, "first");
    // The include chain is printed when the reported file changes, not for each report, so this
    // second report from a.h comes without it.
    warning_at(in_a, 0, "same file, no chain");
    linemap_add(set, LC_LEAVE, 0, nullptr, 0);
    linemap_line_start(set, 6, 80);
    // main.c has no includer, so returning to it prints no chain either.
    error_at(linemap_position_for_column(set, 1), "back in main.c");
  });
  EXPECT_EQ(r.err, "In file included from main.c:5:\n"
                   "a.h:1:2: error: first\n"
                   "a.h:1:2: warning: same file, no chain\n"
                   "main.c:6:1: error: back in main.c\n");
}

TEST(LineMap, IncludeChainOfTwoLevels)
{
  child_result r = run_child([] {
    init_engine();
    test_line_table t;
    line_maps *set = t.table();
    linemap_add(set, LC_ENTER, 0, "main.c", 1);
    for (unsigned l = 1; l <= 5; l++)
      linemap_line_start(set, l, 80);
    linemap_add(set, LC_ENTER, 0, "a.h", 1);
    for (unsigned l = 1; l <= 3; l++)
      linemap_line_start(set, l, 80);
    linemap_add(set, LC_ENTER, 0, "b.h", 1);
    linemap_line_start(set, 1, 80);
    error_at(linemap_position_for_column(set, 2), "deep");
  });
  // The chain runs from the innermost includer outward, giving the line each file had reached when
  // it included the next: 3 in a.h, then 5 in main.c. Columns are missing because show_column is
  // not set in this test.
  EXPECT_EQ(r.err, "In file included from a.h:3,\n"
                   "                 from main.c:5:\n"
                   "b.h:1: error: deep\n");
}

// A #line may name any number up to 2^32 - 1: every printer of a line
// shows it unsigned (the location prefix, the include chain, parseable
// fix-its, the "confused" line and the location dump).
TEST(LineMap, LinesPast2To31PrintUnsigned)
{
  // Builds main.c with its numbering moved to 3000000001 and returns column 2 of that line. Read
  // as a signed 32-bit number the line would show as -1294967295, so any printer using a signed
  // format fails the comparisons below.
  auto far_table = [](test_line_table &t) {
    line_maps *set = t.table();
    // As "#line 3000000001" leaves it.
    linemap_add(set, LC_ENTER, 0, "main.c", 1);
    linemap_line_start(set, 1, 80);
    linemap_add(set, LC_RENAME_VERBATIM, 0, "main.c", 3000000001u);
    linemap_line_start(set, 3000000001u, 80);
    return linemap_position_for_column(set, 2);
  };
  child_result r = run_child([&] {
    init_engine();
    global_dc->show_column = true;
    global_dc->parseable_fixits = true;
    test_line_table t;
    source_location far = far_table(t);
    rich_location fix(t.table(), far);
    // An insertion covers no text, so the parseable fix-it shows the same position, column 2, as
    // both its start and its end.
    fix.add_fixit_insert_before(far, "x");
    error_at(&fix, "far");
    // Entering a header from the far line makes the include chain print that large number too.
    linemap_add(t.table(), LC_ENTER, 0, "a.h", 1);
    linemap_line_start(t.table(), 1, 80);
    warning_at(linemap_position_for_column(t.table(), 1), 0, "inside");
    // An internal error that follows a reported error prints the "confused" line instead of its
    // own message, so "late" does not appear in the output. The child then ends with status 4.
    emit_diagnostic(DIAG_ICE, far, 0, "late");
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "main.c:3000000001:2: error: far\n"
                   "fix-it:\"main.c\":{3000000001:2-3000000001:2}:\"x\"\n"
                   "In file included from main.c:3000000001:\n"
                   "a.h:1:1: warning: inside\n"
                   "main.c:3000000001: confused by earlier errors, bailing out\n");

  test_line_table t;
  source_location far = far_table(t);
  EXPECT_EQ(capture([&](FILE *f) { linemap_dump_location(t.table(), far, f); }),
            "{P:main.c;F:<NULL>;L:3000000001;C:2;S:0;M:ADDR;E:0,LOC:" + std::to_string(far) +
                ",R:" + std::to_string(far) + "}");
}

TEST(LineMap, CombinedLocations)
{
  test_line_table t(5);
  t.enter_file("a.c", 3);
  line_maps *set = t.table();
  source_location caret = t.at(2, 3);
  source_location finish = t.at(2, 6);
  EXPECT_TRUE(pure_location_p(set, caret));

  // A range that is just the caret, with no data attached, adds nothing, so the caret itself comes
  // back.
  EXPECT_EQ(get_combined_adhoc_loc(set, caret, {caret, caret}, nullptr), caret);
  // The range starts at the caret and ends 3 columns later, short enough to be packed into the
  // location's own bits. Hence it is not an ad-hoc location, yet it differs from the caret, and
  // get_pure_location strips the range off again.
  source_location packed = get_combined_adhoc_loc(set, caret, {caret, finish}, nullptr);
  EXPECT_FALSE(IS_ADHOC_LOC(packed));
  EXPECT_NE(packed, caret);
  EXPECT_FALSE(pure_location_p(set, packed));
  EXPECT_EQ(get_pure_location(set, packed), caret);
  source_range r = get_range_from_loc(set, packed);
  EXPECT_EQ(r.m_start, caret);
  EXPECT_EQ(r.m_finish, finish);
  // The caret-only combination above was packed too.
  EXPECT_EQ(set->num_optimized_ranges, 2u);

  int datum_a, datum_b;
  // A data pointer cannot be packed into the bits, so these combinations go to the ad-hoc table.
  // Equal caret, range and data share one entry, while a different pointer alone makes a new one.
  source_location a1 = get_combined_adhoc_loc(set, caret, {caret, finish}, &datum_a);
  source_location a2 = get_combined_adhoc_loc(set, caret, {caret, finish}, &datum_a);
  source_location b = get_combined_adhoc_loc(set, caret, {caret, finish}, &datum_b);
  EXPECT_TRUE(IS_ADHOC_LOC(a1));
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, b);
  EXPECT_EQ(get_data_from_adhoc_loc(set, a1), &datum_a);
  EXPECT_EQ(get_location_from_adhoc_loc(set, b), caret);
  EXPECT_EQ(get_range_from_loc(set, b).m_finish, finish);
  expanded_location x = expand_location(a1);
  EXPECT_EQ(x.line, 2);
  EXPECT_EQ(x.column, 3);
  EXPECT_EQ(x.data, &datum_a);

  // A range that starts elsewhere than the caret needs an entry.
  source_location start = t.at(2, 1);
  source_location unpacked = get_combined_adhoc_loc(set, caret, {start, finish}, nullptr);
  EXPECT_TRUE(IS_ADHOC_LOC(unpacked));
  EXPECT_EQ(set->num_unoptimized_ranges, 1u);
  // With no location, no range and no data there is nothing to store, and the result stays 0.
  EXPECT_EQ(get_combined_adhoc_loc(set, 0, {0, 0}, nullptr), 0u);

  // Many entries: the table grows and keeps finding the old ones.
  std::vector<source_location> made;
  // The integers 16 to 615 serve as distinct data pointers and are compared, never followed. None
  // is null, since a null pointer would let this short range be packed and bypass the table.
  for (int i = 0; i < 600; i++)
    made.push_back(get_combined_adhoc_loc(set, caret, {caret, finish}, reinterpret_cast<void *>(uintptr_t(16 + i))));
  for (int i = 0; i < 600; i++)
    EXPECT_EQ(get_combined_adhoc_loc(set, caret, {caret, finish}, reinterpret_cast<void *>(uintptr_t(16 + i))),
              made[i]);
  // An index no entry has is no location.
  EXPECT_EQ(get_location_from_adhoc_loc(set, ADHOC_LOCATION_BIT | 100000), 0u);
}

TEST(LineMap, MacroMaps)
{
  test_line_table t;
  t.enter_file("a.c", 3);
  line_maps *set = t.table();
  fake_node node = {"SQUARE"};
  source_location expansion = t.at(3, 1);
  const line_map_macro *m1 = linemap_enter_macro(set, reinterpret_cast<cpp_hashnode *>(&node), expansion, 3);
  ASSERT_NE(m1, nullptr);
  // Macro maps are handed out downward from the top. Three tokens take MAX_SOURCE_LOCATION - 3 to
  // - 1, and the next map, with two tokens, starts at - 5.
  EXPECT_EQ(m1->start_location, MAX_SOURCE_LOCATION - 3);
  EXPECT_EQ(m1->macro_locations[0], 0u);
  EXPECT_STREQ(linemap_map_get_macro_name(m1), "SQUARE");
  source_location tok[3];
  for (unsigned i = 0; i < 3; i++)
    tok[i] = linemap_add_macro_token(m1, i, t.at(1, 10 + i), t.at(1, 20 + i));
  EXPECT_EQ(tok[2], MAX_SOURCE_LOCATION - 1);

  // Nested expansion: this map's expansion point is itself a token of m1, so resolving its tokens
  // has to pass through two maps.
  const line_map_macro *m2 = linemap_enter_macro(set, reinterpret_cast<cpp_hashnode *>(&node), tok[1], 2);
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->start_location, MAX_SOURCE_LOCATION - 5);
  source_location inner = linemap_add_macro_token(m2, 0, tok[2], tok[2]);
  EXPECT_EQ(LINEMAPS_MACRO_LOWEST_LOCATION(set), MAX_SOURCE_LOCATION - 5);

  EXPECT_EQ(linemap_lookup(set, tok[0]), m1);
  EXPECT_EQ(linemap_lookup(set, inner), m2);
  EXPECT_EQ(linemap_lookup(set, tok[1]), m1);
  // Between the ordinary and the macro space, and above the last macro map:
  // no map, never one past the end.
  EXPECT_EQ(linemap_lookup(set, MAX_SOURCE_LOCATION - 100), nullptr);
  EXPECT_EQ(linemap_lookup(set, MAX_SOURCE_LOCATION), nullptr);

  EXPECT_TRUE(linemap_location_from_macro_expansion_p(set, inner));
  EXPECT_FALSE(linemap_location_from_macro_expansion_p(set, expansion));
  EXPECT_EQ(linemap_resolve_location(set, inner, RESOLVE_EXPANSION_POINT, nullptr), expansion);
  EXPECT_EQ(linemap_resolve_location(set, inner, RESOLVE_SPELLING_LOCATION, nullptr), t.at(1, 12));
  EXPECT_EQ(linemap_resolve_location(set, tok[0], RESOLVE_DEFINITION_LOCATION, nullptr), t.at(1, 20));
  const line_map_ordinary *map = nullptr;
  linemap_resolve_location(set, inner, RESOLVE_SPELLING_LOCATION, &map);
  EXPECT_EQ(map, last_map(set));
  // From the definition: spelled where the definition has it.
  source_location from_definition = linemap_add_macro_token(m2, 1, t.at(2, 4), t.at(2, 4));
  EXPECT_TRUE(linemap_location_from_macro_definition_p(set, from_definition));
  // Both locations stored for inner are equal, but they lead to tok[2], whose spelling at column
  // 12 and definition at column 22 differ. So inner does not come from a definition.
  EXPECT_FALSE(linemap_location_from_macro_definition_p(set, inner));
  EXPECT_FALSE(linemap_location_from_macro_definition_p(set, tok[0]));

  // Tokens of one expansion are ordered by token number.
  EXPECT_GT(linemap_compare_locations(set, tok[0], tok[2]), 0);
  EXPECT_LT(linemap_compare_locations(set, tok[2], tok[0]), 0);
  EXPECT_EQ(linemap_compare_locations(set, tok[1], tok[1]), 0);
  EXPECT_GT(linemap_compare_locations(set, t.at(1, 1), inner), 0);

  EXPECT_EQ(linemap_get_expansion_line(set, inner), 3);
  EXPECT_STREQ(linemap_get_expansion_filename(set, inner), "a.c");
  EXPECT_EQ(linemap_get_expansion_line(set, BUILTINS_LOCATION), 0);
  EXPECT_EQ(linemap_get_expansion_filename(set, UNKNOWN_LOCATION), nullptr);
  expanded_location spelled = expand_location_to_spelling_point(inner);
  EXPECT_EQ(spelled.line, 1);
  EXPECT_EQ(spelled.column, 12);
  EXPECT_EQ(expand_location(inner).line, 3);

  // The macro space ends where it would meet the ordinary one.
  EXPECT_EQ(linemap_enter_macro(set, nullptr, expansion, MAX_SOURCE_LOCATION), nullptr);
  // A map without tokens is refused as well.
  EXPECT_EQ(linemap_enter_macro(set, nullptr, expansion, 0), nullptr);
}

// A definition's block: token r spelled at the location given for it.
source_location *definition_block(line_maps *set, fake_node *node, const std::vector<source_location> &tokens)
{
  source_location *block =
      linemap_new_macro_locations(set, reinterpret_cast<cpp_hashnode *>(node), static_cast<unsigned>(tokens.size()));
  // Each token fills two neighbouring slots, its spelling and its place in the definition. They
  // are equal here, which is what marks a token as coming from the definition itself.
  for (size_t r = 0; r < tokens.size(); r++)
    block[2 * r] = block[2 * r + 1] = tokens[r];
  return block;
}

TEST(LineMap, MapsOfOneDefinitionShareItsBlock)
{
  test_line_table t;
  t.enter_file("a.c", 3);
  line_maps *set = t.table();
  fake_node node = {"OBJ"};
  source_location *block = definition_block(set, &node, {t.at(1, 13), t.at(1, 15), t.at(1, 17)});
  // No node is passed: the map gets its name from the block, as the "OBJ" check below shows. Only
  // the expansion point and the range of token locations differ between the two maps.
  const line_map_macro *m1 = linemap_enter_macro_shared(set, block, t.at(2, 3), 3);
  const line_map_macro *m2 = linemap_enter_macro_shared(set, block, t.at(3, 5), 3);
  ASSERT_NE(m1, nullptr);
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->start_location, m1->start_location - 3);
  for (const line_map_macro *m : {m1, m2}) {
    EXPECT_STREQ(linemap_map_get_macro_name(m), "OBJ");
    EXPECT_EQ(linemap_resolve_location(set, m->start_location + 1, RESOLVE_SPELLING_LOCATION, nullptr), t.at(1, 15));
    EXPECT_EQ(linemap_resolve_location(set, m->start_location + 2, RESOLVE_DEFINITION_LOCATION, nullptr), t.at(1, 17));
  }
  EXPECT_EQ(linemap_resolve_location(set, m1->start_location, RESOLVE_EXPANSION_POINT, nullptr), t.at(2, 3));
  EXPECT_EQ(linemap_resolve_location(set, m2->start_location, RESOLVE_EXPANSION_POINT, nullptr), t.at(3, 5));
  EXPECT_TRUE(linemap_location_from_macro_definition_p(set, m2->start_location));
}

// A map packed against its definition gives back, for every token, the two
// locations it was given (0 and 0 for a token never given any), however
// they are laid out.
struct packed_token {
  unsigned index;
  source_location spelling;
  source_location definition;
};

// Marks cases where the packing may choose freely. It is compared before the layout check and
// never expected as a real layout.
constexpr auto KEEPS_EITHER_LAYOUT = static_cast<macro_map_layout>(0xff);

// Enters a map, adds the tokens, finishes it, and reads back every index, including those that
// were never added. A failed ASSERT leaves only this helper, so the caller goes on to its next
// case.
void expect_packed(line_maps *set, const source_location *definition, unsigned definition_tokens, unsigned num_tokens,
                   const std::vector<packed_token> &tokens, macro_map_layout layout)
{
  const line_map_macro *map = linemap_enter_macro_runs(set, definition, definition_tokens, 5, num_tokens);
  ASSERT_NE(map, nullptr);
  std::vector<packed_token> want(num_tokens);
  for (unsigned i = 0; i < num_tokens; i++)
    want[i] = {i, 0, 0};
  for (const packed_token &p : tokens) {
    linemap_add_macro_token(map, p.index, p.spelling, p.definition);
    // Overwriting by index gives the expected result for a token added twice: the later locations
    // win.
    want[p.index] = p;
  }
  // The layout is checked only after this call, which comes once the tokens have been added.
  linemap_finish_macro(set, map);
  if (layout != KEEPS_EITHER_LAYOUT)
    EXPECT_EQ(map->layout, layout);
  for (unsigned i = 0; i < num_tokens; i++) {
    // Starts at 1 so that a lookup that fails to write its results cannot pass for the 0 and 0 of
    // a missing token.
    source_location spelling = 1, def = 1;
    linemap_macro_map_token_locations(map, i, &spelling, &def);
    EXPECT_EQ(spelling, want[i].spelling) << "token " << i;
    EXPECT_EQ(def, want[i].definition) << "token " << i;
  }
}

TEST(LineMap, PackedMapsGiveBackEveryTokensLocations)
{
  test_line_table t;
  t.enter_file("a.c", 2);
  line_maps *set = t.table();
  fake_node node = {"F"};
  // ( x + y ) with two tokens spelled at one place (a long line's columns).
  std::vector<source_location> def = {t.at(1, 17), t.at(1, 18), t.at(1, 20), t.at(1, 22), t.at(1, 23), t.at(1, 23)};
  source_location *block = definition_block(set, &node, def);
  auto d = [&](unsigned r) { return def[r]; };
  // In a run, successive spellings rise by one under a single definition location: 900, 901, 902
  // is one run, while 700, 650, 651 breaks after its first token. In the last case no token
  // matches the definition, and plain pairs are expected. The argument of the fourth case runs
  // from 2000 to 2009, and its indices 12 to 39 are never given.
  struct {
    const char *name;
    unsigned num_tokens;
    std::vector<packed_token> tokens;
    macro_map_layout layout;
  } cases[] = {
      {"the definition's tokens, arguments as runs, lists and a gap",
       12,
       {{0, d(0), d(0)},
        {1, 900, d(1)},
        {2, 901, d(1)},
        {3, 902, d(1)},  // a run
        {4, d(2), d(2)},
        {5, 700, d(3)},
        {6, 650, d(3)},
        {7, 651, d(3)},  // a run that breaks
        {8, d(4), d(4)},
        {9, d(5), d(5)}},  // 10, 11: never given
       MACRO_LAYOUT_RUNS},
      {"a definition's token out of its order, and one not in the definition",
       8,
       {{0, d(3), d(3)}, {1, d(0), d(0)}, {2, d(1), d(1)}, {3, 77, 78}, {4, 79, 80}, {5, 300, d(2)}},
       KEEPS_EITHER_LAYOUT},
      {"a token given twice keeps the later locations",
       4,
       {{0, d(0), d(0)}, {1, 10, d(1)}, {1, 20, d(1)}, {2, d(2), d(2)}},
       KEEPS_EITHER_LAYOUT},
      {"a long argument's run",
       40,
       {{0, d(0), d(0)},
        {1, 2000, d(1)},
        {2, 2001, d(1)},
        {3, 2002, d(1)},
        {4, 2003, d(1)},
        {5, 2004, d(1)},
        {6, 2005, d(1)},
        {7, 2006, d(1)},
        {8, 2007, d(1)},
        {9, 2008, d(1)},
        {10, 2009, d(1)},
        {11, d(2), d(2)}},
       MACRO_LAYOUT_RUNS},
      {"nothing of the definition: the pairs are smaller",
       3,
       {{0, 41, 42}, {1, 43, 44}, {2, 45, 46}},
       MACRO_LAYOUT_PAIRS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expect_packed(set, block, static_cast<unsigned>(def.size()), c.num_tokens, c.tokens, c.layout);
  }

  // Expansions of every shape, as a preprocessor adds them: stretches of the
  // definition's tokens, arguments' tokens spelled in runs with breaks, and
  // gaps.
  std::mt19937 rng(47);
  auto roll = [&](unsigned m) { return static_cast<unsigned>(rng() % m); };
  unsigned defs = static_cast<unsigned>(def.size());
  for (int n = 0; n < 300; n++) {
    std::vector<packed_token> tokens;
    unsigned i = 0, limit = 1 + roll(200);
    while (i < limit) {
      unsigned r = roll(defs), len = 1 + roll(12);
      // Picks one shape per step: a stretch of the definition's tokens, an argument whose spelling
      // rises by one with a one in five chance of jumping elsewhere, a gap, or a single token with
      // two small arbitrary locations.
      switch (roll(4)) {
      case 0:
        for (unsigned k = 0; k < len && r + k < defs && i < limit; k++, i++)
          tokens.push_back({i, d(r + k), d(r + k)});
        break;
      case 1: {
        source_location s = 1000 + roll(5000);
        for (unsigned k = 0; k < len && i < limit; k++, i++) {
          if (roll(5) == 0)
            s = 1000 + roll(5000);
          tokens.push_back({i, s++, d(r)});
        }
        break;
      }
      case 2:
        // Only a gap can carry i past the limit: from at most 199 by up to 12, to 211.
        i += len;
        break;
      default:
        tokens.push_back({i++, 1 + roll(50), 1 + roll(50)});
        break;
      }
    }
    SCOPED_TRACE("random expansion " + std::to_string(n));
    // Up to three trailing tokens are never given, so a map can also end in a gap. The largest
    // possible map has 214 tokens.
    unsigned num_tokens = i + roll(4);
    const line_map_macro *map = linemap_enter_macro_runs(set, block, static_cast<unsigned>(def.size()), 5, num_tokens);
    ASSERT_NE(map, nullptr);
    // The pairs start as 0 and 0, which is the expected answer for the tokens in gaps.
    std::vector<std::pair<source_location, source_location>> want(num_tokens);
    for (const packed_token &p : tokens) {
      linemap_add_macro_token(map, p.index, p.spelling, p.definition);
      want[p.index] = {p.spelling, p.definition};
    }
    linemap_finish_macro(set, map);
    for (unsigned k = 0; k < num_tokens; k++) {
      source_location spelling, definition;
      linemap_macro_map_token_locations(map, k, &spelling, &definition);
      ASSERT_EQ(spelling, want[k].first) << "token " << k;
      ASSERT_EQ(definition, want[k].second) << "token " << k;
    }
  }

  // The locations resolve through a packed map as through any other.
  const line_map_macro *map = linemap_enter_macro_runs(set, block, static_cast<unsigned>(def.size()), t.at(2, 1), 3);
  ASSERT_NE(map, nullptr);
  linemap_add_macro_token(map, 0, def[0], def[0]);
  linemap_add_macro_token(map, 1, t.at(2, 3), def[1]);
  linemap_add_macro_token(map, 2, def[2], def[2]);
  linemap_finish_macro(set, map);
  EXPECT_STREQ(linemap_map_get_macro_name(map), "F");
  EXPECT_EQ(linemap_resolve_location(set, map->start_location + 1, RESOLVE_SPELLING_LOCATION, nullptr), t.at(2, 3));
  EXPECT_EQ(linemap_resolve_location(set, map->start_location + 1, RESOLVE_DEFINITION_LOCATION, nullptr), def[1]);
  EXPECT_EQ(linemap_resolve_location(set, map->start_location + 2, RESOLVE_SPELLING_LOCATION, nullptr), def[2]);
  EXPECT_EQ(linemap_resolve_location(set, map->start_location, RESOLVE_EXPANSION_POINT, nullptr), t.at(2, 1));
  EXPECT_TRUE(linemap_location_from_macro_definition_p(set, map->start_location + 2));
  EXPECT_FALSE(linemap_location_from_macro_definition_p(set, map->start_location + 1));
}

TEST(LineMap, SystemHeaders)
{
  test_line_table t;
  line_maps *set = t.table();
  linemap_add(set, LC_ENTER, 0, "main.c", 1);
  source_location user = linemap_line_start(set, 1, 80);
  linemap_add(set, LC_ENTER, 2, "sys.h", 1);
  source_location sys = linemap_line_start(set, 1, 80);
  EXPECT_EQ(linemap_location_in_system_header_p(set, user), 0);
  // The system header value given to linemap_add comes back as it was, 2 and not merely true. A
  // null table or a reserved location gives 0.
  EXPECT_EQ(linemap_location_in_system_header_p(set, sys), 2);
  EXPECT_EQ(linemap_location_in_system_header_p(set, BUILTINS_LOCATION), 0);
  EXPECT_EQ(linemap_location_in_system_header_p(nullptr, sys), 0);
  EXPECT_TRUE(expand_location(sys).sysp);
  EXPECT_EQ(expansion_point_location_if_in_system_header(user), user);

  // Warnings in system headers are dropped unless asked for.
  child_result r = run_child([&] {
    init_engine();
    // The reports expand their locations through the global line_table, so the child points it at
    // the table filled above.
    line_table = set;
    warning_at(sys, 0, "hidden");
    warning_at(user, 0, "shown");
    global_dc->warn_system_headers = true;
    warning_at(sys, 0, "asked for");
  });
  // "hidden" is missing because the flag was still off. Once it is on, the report from sys.h also
  // brings the include chain.
  EXPECT_EQ(r.err, "main.c:1: warning: shown\nIn file included from main.c:1:\nsys.h:1: warning: asked for\n");
}

TEST(LineMap, Queries)
{
  test_line_table t;
  line_maps *set = t.table();
  linemap_add(set, LC_ENTER, 0, "main.c", 1);
  linemap_line_start(set, 3, 80);
  // Taken before a.h is entered: this is the highest location main.c ever gets, because it is not
  // resumed afterwards.
  source_location before_include = set->highest_location;
  linemap_add(set, LC_ENTER, 0, "a.h", 1);
  linemap_line_start(set, 2, 80);
  source_location loc;
  ASSERT_TRUE(linemap_get_file_highest_location(set, "main.c", &loc));
  EXPECT_EQ(loc, before_include);
  ASSERT_TRUE(linemap_get_file_highest_location(set, "a.h", &loc));
  EXPECT_EQ(loc, set->highest_location);
  EXPECT_FALSE(linemap_get_file_highest_location(set, "other.c", &loc));
  EXPECT_FALSE(linemap_get_file_highest_location(nullptr, "a.h", &loc));
  // Location 1 lies below the start of the first map, so no map covers it.
  EXPECT_EQ(linemap_lookup(set, 1), nullptr);
  EXPECT_EQ(linemap_lookup(nullptr, 100), nullptr);
  EXPECT_TRUE(is_location_from_builtin_token(BUILTINS_LOCATION));
  EXPECT_FALSE(linemap_tracks_macro_expansion_locs_p(set));

  expanded_location builtin = expand_location(BUILTINS_LOCATION);
  EXPECT_STREQ(builtin.file, "<built-in>");
  EXPECT_EQ(builtin.line, 0);
  EXPECT_EQ(expand_location(UNKNOWN_LOCATION).file, nullptr);

  // Both files are still open, but only the included one is reported; the main file is not
  // expected to be left.
  child_result r = run_child([&] { linemap_check_files_exited(set); });
  EXPECT_EQ(r.err, "line-map: file \"a.h\" entered but not left\n");
}

TEST(LineMap, TraceIncludes)
{
  child_result r = run_child([] {
    test_line_table t;
    t.table()->trace_includes = true;
    linemap_add(t.table(), LC_ENTER, 0, "main.c", 1);
    linemap_add(t.table(), LC_ENTER, 0, "a.h", 1);
    linemap_add(t.table(), LC_ENTER, 0, "b.h", 1);
  });
  // The number of dots is the include depth less one, so main.c has none and b.h has two.
  EXPECT_EQ(r.err, " main.c\n. a.h\n.. b.h\n");
}

TEST(LineMap, Dumps)
{
  test_line_table t;
  line_maps *set = t.table();
  linemap_add(set, LC_ENTER, 0, "main.c", 1);
  linemap_line_start(set, 2, 80);
  source_location c3 = linemap_position_for_column(set, 3);
  linemap_add(set, LC_ENTER, 1, "a.h", 1);
  fake_node node = {"M"};
  linemap_enter_macro(set, reinterpret_cast<cpp_hashnode *>(&node), c3, 2);

  // The last two arguments are how many ordinary and macro maps to print, here the full 2 and 1.
  // The macro map has two tokens and so starts at MAX_SOURCE_LOCATION - 2.
  EXPECT_EQ(capture([&](FILE *f) { line_table_dump(f, set, 2, 1); }),
            "# of ordinary maps:  2\n# of macro maps:     1\nInclude stack depth: 2\nHighest location:    " +
                std::to_string(set->highest_location) +
                "\n\nOrdinary line maps\n"
                "Map #0 [ADDR] - LOC: 2 - REASON: LC_ENTER - SYSP: no\nFile: main.c:1\nIncluded from: [-1] None\n\n"
                "Map #1 [ADDR] - LOC: " +
                std::to_string(set->info_ordinary.maps[1].start_location) +
                " - REASON: LC_ENTER - SYSP: yes\nFile: a.h:1\nIncluded from: [0] main.c\n\n\n"
                "\nMacro line maps\n"
                "Map #0 [ADDR] - LOC: " +
                std::to_string(MAX_SOURCE_LOCATION - 2) +
                " - REASON: LC_ENTER_MACRO - SYSP: no\nMacro: M (2 tokens)\n\n\n");
  // No map covers the reserved location, so the fields read -1 and the map prints as "(nil)".
  // Location 0 below prints nothing at all.
  EXPECT_EQ(capture([&](FILE *f) { linemap_dump_location(set, BUILTINS_LOCATION, f); }),
            "{P:;F:;L:-1;C:-1;S:-1;M:(nil);E:-1,LOC:1,R:1}");
  EXPECT_EQ(capture([&](FILE *f) { linemap_dump_location(set, c3, f); }),
            "{P:main.c;F:<NULL>;L:2;C:3;S:0;M:ADDR;E:0,LOC:" + std::to_string(c3) + ",R:" + std::to_string(c3) + "}");
  EXPECT_EQ(capture([&](FILE *f) { linemap_dump_location(set, 0, f); }), "");

  linemap_stats s = {};
  linemap_get_statistics(set, &s);
  EXPECT_EQ(s.num_ordinary_maps_used, 2);
  EXPECT_EQ(s.num_macro_maps_used, 1);
  // Two tokens with two locations of 4 bytes each make 16.
  EXPECT_EQ(s.macro_maps_locations_size, 16);
  EXPECT_EQ(s.duplicated_macro_maps_locations_size, 8);  // both entries still 0
  // Room for maps is allocated in bulk: 256 maps, although only two are in use.
  EXPECT_EQ(s.ordinary_maps_allocated_size, long(256 * sizeof(line_map_ordinary)));
}

}  // namespace
