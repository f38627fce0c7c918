/*
 * Feeds fix-it hints to an edit_context and checks the unified diff, the edited text and the
 * shifted columns that come out, and that a single unusable hint voids the whole context. The
 * fixture writes scratch files, makes their directory current and enters f.c in a line table.
 * Tests turn line and column pairs into locations, hang hints on a rich_location and pass it to
 * add_fixits, then compare with text built by small helpers. Teardown empties the file cache
 * before it returns to the old directory.
 */
#include "diag_test.h"

#include <diag/edit-context.h>
#include <diag/rich-location.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace diag_test;

namespace {

// Takes ownership of a heap string: copies it, then frees it. A null pointer becomes "<null>", so
// a refused request compares like any other text; free accepts null as well.
std::string take(char *text)
{
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

// A 20-line file f.c ("line 1" .. "line 20") in the current directory.
class EditContext : public ::testing::Test {
protected:
  void SetUp() override
  {
    std::string text;
    for (int l = 1; l <= 20; l++)
      text += "line " + std::to_string(l) + "\n";
    dir.write("f.c", text);
    dir.write("short.c", "ab\ncd");
    // The old directory has to be saved before the change, as TearDown goes back to it. From here
    // on the bare name f.c resolves, and the diff headers stay free of the scratch path.
    if (getcwd(old_cwd, sizeof old_cwd) == nullptr || chdir(dir.path().c_str()) != 0)
      FAIL();
    t.enter_file("f.c", 20);
  }
  void TearDown() override
  {
    diagnostic_file_cache_fini();
    if (chdir(old_cwd) != 0)
      ADD_FAILURE();
  }

  // Capitalises "line" on each of the lines.
  void capitalise(edit_context &ec, std::initializer_list<unsigned> lines)
  {
    for (unsigned l : lines) {
      rich_location r(line_table, t.at(l, 1));
      // Columns count from 1 and the range includes its end, so 1 to 4 covers the four letters of
      // "line".
      r.add_fixit_replace(source_range{t.at(l, 1), t.at(l, 4)}, "LINE");
      ec.add_fixits(&r);
    }
  }
  std::string context_lines(unsigned from, unsigned to)
  {
    std::string s;
    for (unsigned l = from; l <= to; l++)
      s += " line " + std::to_string(l) + "\n";
    return s;
  }
  std::string changed(unsigned l) { return "-line " + std::to_string(l) + "\n+LINE " + std::to_string(l) + "\n"; }

  ScratchDir dir{"diag-edit"};
  char old_cwd[4096];
  test_line_table t;
};

TEST_F(EditContext, Hunks)
{
  struct Case {
    std::initializer_list<unsigned> lines;
    std::string expected;
  } cases[] = {
      {{10}, "@@ -7,7 +7,7 @@\n" + context_lines(7, 9) + changed(10) + context_lines(11, 13)},
      {{1}, "@@ -1,4 +1,4 @@\n" + changed(1) + context_lines(2, 4)},
      {{20}, "@@ -17,4 +17,4 @@\n" + context_lines(17, 19) + changed(20)},
      {{10, 16},
       "@@ -7,13 +7,13 @@\n" + context_lines(7, 9) + changed(10) + context_lines(11, 15) + changed(16) +
           context_lines(17, 19)},
      {{10, 17},
       "@@ -7,7 +7,7 @@\n" + context_lines(7, 9) + changed(10) + context_lines(11, 13) + "@@ -14,7 +14,7 @@\n" +
           context_lines(14, 16) + changed(17) + context_lines(18, 20)},
      {{3, 4},
       "@@ -1,7 +1,7 @@\n" + context_lines(1, 2) + "-line 3\n-line 4\n+LINE 3\n+LINE 4\n" + context_lines(5, 7)},
  };
  for (const Case &c : cases) {
    edit_context ec;
    capitalise(ec, c.lines);
    EXPECT_EQ(take(ec.generate_diff(false)), c.expected);
    EXPECT_EQ(take(ec.generate_diff(true)), "--- f.c\n+++ f.c\n" + c.expected);
  }
}

TEST_F(EditContext, InsertedLines)
{
  edit_context ec;
  rich_location r(line_table, t.at(5, 1));
  r.add_fixit_insert_before(t.at(5, 1), "new\n");
  ec.add_fixits(&r);
  EXPECT_EQ(take(ec.generate_diff(false)),
            "@@ -2,6 +2,7 @@\n" + context_lines(2, 4) + "+new\n line 5\n" + context_lines(6, 7));

  // An insertion before a changed line, and the line numbers of the next
  // hunk move by the inserted line.
  capitalise(ec, {5, 15});
  EXPECT_EQ(take(ec.generate_diff(false)), "@@ -2,7 +2,8 @@\n" + context_lines(2, 4) + "-line 5\n+new\n+LINE 5\n" +
                                               context_lines(6, 8) + "@@ -12,7 +13,7 @@\n" + context_lines(12, 14) +
                                               changed(15) + context_lines(16, 18));
}

TEST_F(EditContext, EffectiveColumnsAndContent)
{
  edit_context ec;
  // Columns 1-3 become four characters: later columns move by one.
  rich_location r(line_table, t.at(2, 1));
  r.add_fixit_replace(source_range{t.at(2, 1), t.at(2, 3)}, "ABCD");
  ec.add_fixits(&r);
  EXPECT_EQ(ec.get_effective_column("f.c", 2, 5), 6);
  // Column 2 lies inside the replaced range and still moves. An untouched line, or a file without
  // edits, gives back the column it was asked for.
  EXPECT_EQ(ec.get_effective_column("f.c", 2, 2), 3);
  EXPECT_EQ(ec.get_effective_column("f.c", 3, 5), 5);
  EXPECT_EQ(ec.get_effective_column("other.c", 2, 5), 5);
  rich_location s(line_table, t.at(2, 7));
  s.add_fixit_insert_before(t.at(2, 7), "_");
  ec.add_fixits(&s);
  std::string content = take(ec.get_content("f.c"));
  EXPECT_EQ(content.substr(0, 17), "line 1\nABCDe 2_\nl");
  // Nine lines of 7 bytes and eleven of 8 make 151; each of the two edits adds one byte.
  EXPECT_EQ(content.size(), 151u + 2);
  EXPECT_EQ(content.back(), '\n');

  EXPECT_EQ(take(ec.get_content("short.c")), "ab\ncd");
  EXPECT_EQ(take(ec.get_content("absent.c")), "\n");
}

TEST_F(EditContext, OneBadHintSpoilsEverything)
{
  struct Case {
    const char *name;
    std::function<void(edit_context &)> spoil;
  } cases[] = {
      {"two lines",
       [&](edit_context &ec) {
         // A hint that the rich location accepted but that covers two lines.
         rich_location r(line_table, t.at(3, 1));
         r.add_fixit_insert_before(t.at(3, 1), "x");
         fixit_hint two_lines(t.at(3, 1), t.at(4, 2), "y");
         // A direct call shows the refusal in its return value.
         if (ec.apply_fixit(&two_lines))
           _exit(9);
         ec.add_fixits(&r);
         rich_location bad(line_table, t.at(3, 1));
         bad.add_fixit_replace(source_range{t.at(3, 1), t.at(4, 2)}, "z");
         ec.add_fixits(&bad);
       }},
      {"beyond the line",
       [&](edit_context &ec) {
         rich_location r(line_table, t.at(3, 1));
         r.add_fixit_replace(source_range{t.at(3, 30), t.at(3, 31)}, "x");
         ec.add_fixits(&r);
       }},
      {"line beyond the file",
       [&](edit_context &ec) {
         rich_location r(line_table, t.at(30, 1));
         r.add_fixit_insert_before(t.at(30, 1), "x");
         ec.add_fixits(&r);
       }},
      {"overlapping an earlier removal",
       [&](edit_context &ec) {
         rich_location r(line_table, t.at(3, 1));
         r.add_fixit_remove(source_range{t.at(3, 1), t.at(3, 5)});
         ec.add_fixits(&r);
         rich_location s(line_table, t.at(3, 3));
         s.add_fixit_replace(source_range{t.at(3, 3), t.at(3, 3)}, "q");
         ec.add_fixits(&s);
       }},
  };
  for (const Case &c : cases) {
    edit_context ec;
    // A good edit goes in first, so the empty results below prove that a later bad hint discards
    // it too.
    capitalise(ec, {10});
    c.spoil(ec);
    EXPECT_FALSE(ec.valid_p()) << c.name;
    EXPECT_EQ(take(ec.generate_diff(true)), "<null>") << c.name;
    EXPECT_EQ(take(ec.get_content("f.c")), "<null>") << c.name;
    pretty_printer pp;
    ec.print_diff(&pp, true);
    EXPECT_STREQ(pp_formatted_text(&pp), "") << c.name;
    // Once invalid, always invalid.
    capitalise(ec, {11});
    EXPECT_FALSE(ec.valid_p());
  }
}

TEST_F(EditContext, ThroughTheEngine)
{
  child_result r = run_child([&] {
    init_engine();
    // With a context installed here, reporting a diagnostic hands over its hints; nothing below
    // calls add_fixits.
    global_dc->edit_context_ptr = new edit_context;
    rich_location a(line_table, t.at(4, 1));
    a.add_fixit_replace(source_range{t.at(4, 1), t.at(4, 4)}, "LINE");
    error_at(&a, "capital");
    rich_location b(line_table, t.at(6, 1));
    b.add_fixit_replace(source_range{t.at(6, 1), t.at(6, 4)}, "LINE");
    b.fixits_cannot_be_auto_applied();
    warning_at(&b, 0, "not applied");
    pretty_printer pp;
    global_dc->edit_context_ptr->print_diff(&pp, true);
    fputs(pp_formatted_text(&pp), stdout);
    diagnostic_finish(global_dc);
  });
  EXPECT_EQ(r.err, "f.c:4: error: capital\nf.c:6: warning: not applied\n");
  EXPECT_EQ(r.out, "--- f.c\n+++ f.c\n@@ -1,7 +1,7 @@\n" + context_lines(1, 3) + changed(4) + context_lines(5, 7));
}

TEST_F(EditContext, Colours)
{
  edit_context ec;
  capitalise(ec, {1});
  pretty_printer pp;
  pp.show_color = true;
  ec.print_diff(&pp, true);
  const std::string stop = "\033[m\033[K";
  EXPECT_STREQ(pp_formatted_text(&pp),
               ("\033[01m\033[K--- f.c\n+++ f.c\n" + stop + "\033[36m\033[K@@ -1,4 +1,4 @@\n" + stop +
                "\033[31m\033[K-line 1\n" + stop + "\033[32m\033[K+LINE 1\n" + stop + context_lines(2, 4))
                   .c_str());
}

}  // namespace
