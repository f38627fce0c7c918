// The source display under messages, as golden text.
#include "diag_test.h"

#include <diag/rich-location.h>

#include <string>
#include <unistd.h>

using namespace diag_test;

namespace {

// Column numbers in the cases count from 1 in these lines: foo starts at 5, bar covers 11 to 13,
// baz 17 to 19, and the semicolon is at 20.
const char source[] = "int foo = bar + baz;\n"
                      "  if (x)\n"
                      "    y = 1;\n"
                      "}\n";

// Runs the report in a child, in a directory holding s.c, with carets on.
child_result display(const std::function<void(test_line_table &)> &report)
{
  // The directory must last until the child has ended, because the child opens s.c by its relative
  // name to show the source. The chdir happens in the child and leaves the test's own directory
  // alone.
  ScratchDir dir("diag-locus");
  dir.write("s.c", source);
  return run_child([&] {
    if (chdir(dir.path().c_str()) != 0)
      _exit(9);
    // The engine is set up before the flags on global_dc are changed, so a report can still
    // override them afterwards.
    init_engine();
    global_dc->show_caret = true;
    global_dc->show_column = true;
    test_line_table t;
    t.enter_file("s.c", 4);
    report(t);
  });
}

TEST(ShowLocus, Golden)
{
  // Source lines are printed behind a margin of one blank, so column n stands at position n + 1 of
  // the expected row.
  struct Case {
    const char *name;
    std::function<void(test_line_table &)> report;
    std::string expected;
  } cases[] = {
      {"caret and range", [](test_line_table &t) { error_at(t.range(1, 11, 13), "msg"); },
       "s.c:1:11: error: msg\n"
       " int foo = bar + baz;\n"
       "           ^~~\n"},
      {"second range with its own caret",
       [](test_line_table &t) {
         // Index 1 is the first range added after the primary one. The range at column 9 asks for
         // no caret and gets only an underline.
         global_dc->caret_chars[1] = '2';
         rich_location r(line_table, t.range(1, 11, 13));
         r.add_range(t.range(1, 17, 19), true);
         r.add_range(t.at(1, 9), false);
         error_at(&r, "msg");
       },
       "s.c:1:11: error: msg\n"
       " int foo = bar + baz;\n"
       "         ~ ^~~   2~~\n"},
      {"range over three lines",
       [](test_line_table &t) { error_at(make_location(t.at(1, 11), t.at(1, 11), t.at(3, 6)), "msg"); },
       // Blanks around the text of the lines are not underlined.
       "s.c:1:11: error: msg\n"
       " int foo = bar + baz;\n"
       "           ^" +
           std::string(9, '~') + "\n" +
           "   if (x)\n"
           "   ~~~~~~   \n"
           "     y = 1;\n"
           "     ~~     \n"},
      {"touching replacements joined",
       [](test_line_table &t) {
         // The o at column 7 lies between the two edits and is not changed. It is copied into the
         // joined text, ABCD + o + XY, and the dashes cover columns 5 to 9 in one run.
         rich_location r(line_table, t.at(1, 5));
         r.add_fixit_replace(source_range{t.at(1, 5), t.at(1, 6)}, "ABCD");
         r.add_fixit_replace(source_range{t.at(1, 8), t.at(1, 9)}, "XY");
         error_at(&r, "msg");
       },
       "s.c:1:5: error: msg\n"
       " int foo = bar + baz;\n"
       "     ^\n"
       "     -----\n"
       "     ABCDoXY\n"},
      {"whole line inserted",
       [](test_line_table &t) {
         // A new line is shown above the line it goes before, marked with a plus sign, instead of
         // under the source like the other fix-its.
         rich_location r(line_table, t.at(2, 3));
         r.add_fixit_insert_before(t.at(2, 1), "#include <x>\n");
         error_at(&r, "msg");
       },
       "s.c:2:3: error: msg\n"
       "+#include <x>\n"
       "   if (x)\n"
       "   ^\n"},
      {"insertion and removal",
       [](test_line_table &t) {
         // Inserting after column 13 means at column 14. The joined text is the two brackets and
         // the blank kept from column 14.
         rich_location r(line_table, t.at(1, 11));
         r.add_fixit_insert_after(t.at(1, 13), "()");
         r.add_fixit_remove(source_range{t.at(1, 15), t.at(1, 19)});
         error_at(&r, "msg");
       },
       // The insertion and the removal touch: one replacement of 14-19.
       "s.c:1:11: error: msg\n"
       " int foo = bar + baz;\n"
       "           ^\n"
       "              ------\n"
       "              () \n"},
      {"replacement of the underlined range",
       [](test_line_table &t) {
         // The replacement covers the same columns as the underline, so no row of dashes is
         // printed.
         rich_location r(line_table, t.range(1, 11, 13));
         r.add_fixit_replace("qux");
         error_at(&r, "msg");
       },
       "s.c:1:11: error: msg\n"
       " int foo = bar + baz;\n"
       "           ^~~\n"
       "           qux\n"},
      {"two spans",
       [](test_line_table &t) {
         rich_location r(line_table, t.at(1, 5));
         r.add_range(t.at(4, 1), false);
         error_at(&r, "msg");
       },
       "s.c:1:5: error: msg\n"
       " int foo = bar + baz;\n"
       "     ^\n"
       "s.c:4:1:\n"
       " }\n"
       " ~    \n"},
      {"scrolled to the caret",
       [](test_line_table &t) {
         // The row is 11 wide with its margin, which leaves 10 columns of source. The first 10
         // columns are scrolled away, so the caret of column 17 stands under column 7 of what is
         // shown.
         diagnostic_set_caret_max_width(global_dc, 11);
         error_at(t.at(1, 17), "msg");
       },
       "s.c:1:17: error: msg\n"
       " bar + baz;\n"
       "       ^\n"
       "\n"},
      {"ruler",
       [](test_line_table &t) {
         diagnostic_set_caret_max_width(global_dc, 31);
         global_dc->show_ruler = true;
         error_at(t.at(1, 5), "msg");
       },
       "s.c:1:5: error: msg\n"
       "          1         2         3\n"
       " 123456789012345678901234567890\n"
       " int foo = bar + baz;\n"
       "     ^\n"},
      {"ruler of an unlimited width: the primary line's",
       [](test_line_table &t) {
         global_dc->show_ruler = true;
         error_at(t.at(1, 5), "msg");
       },
       "s.c:1:5: error: msg\n"
       "          1         2\n"
       " 12345678901234567890\n"
       " int foo = bar + baz;\n"
       "     ^\n"},
      {"no caret for reserved locations",
       [](test_line_table &) {
         error_at(UNKNOWN_LOCATION, "a");
         error_at(BUILTINS_LOCATION, "b");
       },
       "prog: error: a\n<built-in>: error: b\n"},
      {"a repeated location shows its source once",
       [](test_line_table &t) {
         // The note has the same location as the error before it, so only its message is printed.
         error_at(t.at(2, 3), "a");
         inform(t.at(2, 3), "b");
       },
       "s.c:2:3: error: a\n"
       "   if (x)\n"
       "   ^\n"
       "s.c:2:3: note: b\n"},
      {"a line that cannot be read", [](test_line_table &t) { error_at(t.at(9, 1), "msg"); }, "s.c:9:1: error: msg\n"},
      {"parseable fix-its, a refused one and two lines",
       [](test_line_table &t) {
         global_dc->show_caret = false;
         global_dc->parseable_fixits = true;
         // The text ends in a newline but does not go in at column 1, so this edit is refused and
         // its report has no fix-it line. The two edits of s are on different lines and are both
         // kept.
         rich_location r(line_table, t.range(1, 11, 13));
         r.add_fixit_replace("a\tb\"c\\\x01\n");
         rich_location s(line_table, t.range(1, 11, 13));
         s.add_fixit_replace("q");
         s.add_fixit_insert_before(t.at(2, 1), "#x\n");
         error_at(&r, "refused: a newline in the middle of the line");
         error_at(&s, "two");
       },
       "s.c:1:11: error: refused: a newline in the middle of the line\n"
       "s.c:1:11: error: two\n"
       "fix-it:\"s.c\":{1:11-1:14}:\"q\"\n"
       "fix-it:\"s.c\":{2:1-2:1}:\"#x\\n\"\n"},
      {"parseable fix-its with escapes",
       [](test_line_table &t) {
         global_dc->parseable_fixits = true;
         global_dc->show_caret = false;
         rich_location r(line_table, t.range(1, 11, 13));
         // Tab, quote and backslash get short escapes and the control byte three octal digits. The
         // printed range 11-14 ends one column past the replaced text.
         r.add_fixit_replace("a\tb\"c\\\x01");
         error_at(&r, "msg");
       },
       "s.c:1:11: error: msg\n"
       "fix-it:\"s.c\":{1:11-1:14}:\"a\\tb\\\"c\\\\\\001\"\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(display(c.report), (child_result{0, c.expected})) << c.name;
}

TEST(ShowLocus, Colours)
{
  child_result r = display([](test_line_table &t) {
    // A setting in the environment of whoever runs the tests must not change the expected colours.
    unsetenv("VELK_COLORS");
    // Colour is forced on, since the child's standard error is captured and is no terminal.
    diagnostic_color_init(global_dc, DIAGNOSTICS_COLOR_YES);
    global_dc->show_column = false;
    rich_location rl(line_table, t.range(1, 11, 13));
    rl.add_range(t.at(1, 17), true);
    // Column 21 is just past the semicolon that ends the line, so the fix-it row has the margin
    // and 20 blanks before its text.
    rl.add_fixit_insert_before(t.at(1, 21), ";");
    error_at(&rl, "m");
  });
  const std::string red = "\033[01;31m\033[K", green = "\033[32m\033[K", stop = "\033[m\033[K";
  EXPECT_EQ(r.err, "\033[01m\033[Ks.c:1:\033[m\033[K " + red + "error: " + stop + "m\n" +
                       " int foo = bar + baz;\n"
                       "           " +
                       red + "^~~" + stop + "   " + green + "^" + stop + "\n" + std::string(21, ' ') + green + ";" +
                       stop + "\n");
}

TEST(ShowLocus, NearbyLocations)
{
  child_result r = display([](test_line_table &t) {
    velk_rich_location rl(t.at(1, 5));
    // A location on the same line is taken in, one two lines further down is refused and leaves
    // the count at 2. The added range gets an underline but no caret.
    bool near = rl.add_location_if_nearby(t.at(1, 11));
    bool far = rl.add_location_if_nearby(t.at(3, 1));
    if (!near || far || rl.get_num_locations() != 2)
      _exit(9);
    error_at(&rl, "m");
  });
  EXPECT_EQ(r, (child_result{0, "s.c:1:5: error: m\n"
                                " int foo = bar + baz;\n"
                                "     ^     ~\n"}));
}

}  // namespace
