/*
 * Checks how a rich_location keeps its ranges and its fix-it hints, and when it gives the hints
 * up. Locations come from a test_line_table that must be filled before a location is asked for,
 * and the tests share it through the global line_table. The hints are copied into plain line and
 * column values, so merged, separate and refused edits can be compared as lists. A refused edit
 * leaves a lasting mark on the object and empties its list.
 */
#include "diag_test.h"

#include <diag/rich-location.h>

#include <string>

using namespace diag_test;

namespace {

// The next position is one past the edited text, so an insertion has equal start and next
// positions, and a removal has an empty text.
struct hint_view {
  unsigned start_line, start_col, next_line, next_col;
  std::string text;
  bool operator==(const hint_view &) const = default;
};

std::vector<hint_view> hints(const rich_location &r)
{
  std::vector<hint_view> out;
  for (unsigned i = 0; i < r.get_num_fixit_hints(); i++) {
    const fixit_hint *h = r.get_fixit_hint(i);
    expanded_location s = expand_location(h->get_start_loc());
    expanded_location n = expand_location(h->get_next_loc());
    out.push_back({unsigned(s.line), unsigned(s.column), unsigned(n.line), unsigned(n.column), h->get_string()});
  }
  return out;
}

TEST(RichLocation, Ranges)
{
  // An unknown location still counts as a range: index 0 exists, holds location 0 and shows a
  // caret.
  rich_location none(nullptr, UNKNOWN_LOCATION);
  EXPECT_EQ(none.get_num_locations(), 1u);
  EXPECT_EQ(none.get_loc(), 0u);
  EXPECT_TRUE(none.get_range(0)->m_show_caret_p);
  EXPECT_EQ(none.get_num_fixit_hints(), 0u);

  test_line_table t;
  t.enter_file("a.c", 3);
  rich_location r(line_table, t.at(1, 4));
  // With the primary location these make 40 ranges, and the odd and even carets show that none
  // changes place as the list grows.
  for (unsigned i = 1; i < 40; i++)
    r.add_range(t.at(2, i), i % 2 == 0);
  ASSERT_EQ(r.get_num_locations(), 40u);
  for (unsigned i = 1; i < 40; i++) {
    EXPECT_EQ(r.get_loc(i), t.at(2, i));
    EXPECT_EQ(r.get_range(i)->m_show_caret_p, i % 2 == 0);
  }
  EXPECT_EQ(r.get_expanded_location(0).column, 4);
  // The override concerns the column of range 0 only, and it outlives the set_range below: the
  // line changes to 3 while the column stays 9 instead of 2.
  r.override_column(9);
  EXPECT_EQ(r.get_expanded_location(0).column, 9);
  EXPECT_EQ(r.get_expanded_location(3).column, 3);
  r.set_range(line_table, 0, t.at(3, 2), false);
  EXPECT_EQ(r.get_expanded_location(0).line, 3);
  EXPECT_EQ(r.get_expanded_location(0).column, 9);
  // An index equal to the current count appends a range.
  r.set_range(line_table, 40, t.at(3, 5), true);
  EXPECT_EQ(r.get_num_locations(), 41u);
}

TEST(RichLocation, FixitHints)
{
  test_line_table t;
  t.enter_file("a.c", 3);
  struct Case {
    const char *name;
    std::function<void(rich_location &)> add;
    std::vector<hint_view> expected;
    bool impossible;
  } cases[] = {
      {"touching replacements merge",
       [&](rich_location &r) {
         // The first edit ends before column 8, where the second starts, so they join into one
         // hint from 5 up to 10.
         r.add_fixit_replace(source_range{t.at(1, 5), t.at(1, 7)}, "ab");
         r.add_fixit_replace(source_range{t.at(1, 8), t.at(1, 9)}, "cd");
       },
       {{1, 5, 1, 10, "abcd"}},
       false},
      {"separate edits stay apart",
       [&](rich_location &r) {
         r.add_fixit_insert_before(t.at(1, 2), "x");
         r.add_fixit_remove(source_range{t.at(1, 4), t.at(1, 4)});
         r.add_fixit_insert_after(t.at(1, 6), "y");
       },
       {{1, 2, 1, 2, "x"}, {1, 4, 1, 5, ""}, {1, 7, 1, 7, "y"}},
       false},
      {"primary location",
       [&](rich_location &r) {
         // The replacement covers column 3, so its next column is 4. The insertion is back at
         // column 3, does not touch that end, and stays a hint of its own.
         r.add_fixit_replace("z");
         r.add_fixit_insert_before("<");
       },
       {{1, 3, 1, 4, "z"}, {1, 3, 1, 3, "<"}},
       false},
      {"insertion after the primary location",
       [&](rich_location &r) { r.add_fixit_insert_after(">"); },
       {{1, 4, 1, 4, ">"}},
       false},
      {"removal of the primary location", [&](rich_location &r) { r.add_fixit_remove(); }, {{1, 3, 1, 4, ""}}, false},
      {"removal of a location", [&](rich_location &r) { r.add_fixit_remove(t.at(1, 8)); }, {{1, 8, 1, 9, ""}}, false},
      {"whole line at column 1, never merged",
       [&](rich_location &r) {
         r.add_fixit_insert_before(t.at(2, 1), "line\n");
         r.add_fixit_insert_before(t.at(2, 1), "more");
       },
       {{2, 1, 2, 1, "line\n"}, {2, 1, 2, 1, "more"}},
       false},
      {"newline not at column 1",
       [&](rich_location &r) {
         // This hint is good by itself, but the refused one after it takes it away too.
         r.add_fixit_insert_before(t.at(1, 1), "ok");
         r.add_fixit_insert_before(t.at(2, 3), "bad\n");
       },
       {},
       true},
      {"newline inside the text", [&](rich_location &r) { r.add_fixit_insert_before(t.at(2, 1), "a\nb"); }, {}, true},
      {"two lines",
       [&](rich_location &r) {
         r.add_fixit_replace(source_range{t.at(1, 2), t.at(2, 2)}, "x");
       },
       {},
       true},
      {"reversed", [&](rich_location &r) { r.maybe_add_fixit(t.at(1, 6), t.at(1, 2), "x"); }, {}, true},
      {"no column information, then nothing more",
       [&](rich_location &r) {
         // A location above this limit carries no column. The insertion after it would be valid,
         // yet the object takes no more hints.
         r.maybe_add_fixit(LINE_MAP_MAX_LOCATION_WITH_COLS + 1, LINE_MAP_MAX_LOCATION_WITH_COLS + 1, "x");
         r.add_fixit_insert_before(t.at(1, 2), "y");
       },
       {},
       true},
      {"ad-hoc location",
       [&](rich_location &r) { r.maybe_add_fixit(t.range(1, 2, 4), t.range(1, 2, 4), "x"); },
       {},
       true},
  };
  for (const Case &c : cases) {
    rich_location r(line_table, t.at(1, 3));
    c.add(r);
    EXPECT_EQ(hints(r), c.expected) << c.name;
    EXPECT_EQ(r.seen_impossible_fixit_p(), c.impossible) << c.name;
  }

  rich_location many(line_table, t.at(1, 3));
  // Only even columns are used, so neighbours do not touch and 40 separate hints remain, the last
  // at column 80.
  for (unsigned i = 1; i <= 40; i++)
    many.add_fixit_insert_before(t.at(3, 2 * i), "x");
  EXPECT_EQ(many.get_num_fixit_hints(), 40u);
  EXPECT_EQ(many.get_last_fixit_hint()->get_start_loc(), t.at(3, 80));
  EXPECT_TRUE(many.fixits_can_be_auto_applied_p());
  many.fixits_cannot_be_auto_applied();
  EXPECT_FALSE(many.fixits_can_be_auto_applied_p());

  // affects_line_p compares the file name pointer and the line.
  const fixit_hint *h = many.get_fixit_hint(0);
  const char *file = expand_location(h->get_start_loc()).file;
  EXPECT_TRUE(h->affects_line_p(file, 3));
  EXPECT_FALSE(h->affects_line_p(file, 2));
  // Equal text at another address, which does not count as the same file.
  std::string copy = file;
  EXPECT_FALSE(h->affects_line_p(copy.c_str(), 3));
}

TEST(RichLocation, InsertAfterWithoutColumns)
{
  test_line_table t;
  line_maps *set = t.table();
  linemap_add(set, LC_ENTER, 0, "wide.c", 1);
  source_location line = linemap_line_start(set, 1, 5000);
  rich_location r(line_table, line);
  // After the insertion below fails, this hint is gone as well.
  r.add_fixit_insert_before(line, "kept?");
  r.add_fixit_insert_after(line, "x");
  EXPECT_EQ(r.get_num_fixit_hints(), 0u);
  EXPECT_TRUE(r.seen_impossible_fixit_p());
}

}  // namespace
