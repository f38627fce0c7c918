// The engine as the programs use it: every message at location 0 with no
// line table, so each starts with the program name.
#include "diag_test.h"

#include <diag/diagnostic-core.h>
#include <diag/diagnostic.h>
#include <diag/rich-location.h>
#include <korvel/config.h>

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace diag_test;

namespace {

// Closes an internal error when no backtrace was printed. With a backtrace one more line stands in
// the middle, so the Backtrace test spells out its own ending.
const std::string bug_lines = "Please submit a full bug report,\nwith preprocessed source if appropriate.\n"
                              "See " KORVEL_BUGURL " for instructions.\n";

// emit_diagnostic_valist at no location, without an option.
void emit_valist(diagnostic_t kind, const char *format, ...)
{
  // The list is passed on by address, so it has to stay alive in this frame until the report is
  // done; va_end may only follow the call.
  va_list ap;
  va_start(ap, format);
  emit_diagnostic_valist(kind, UNKNOWN_LOCATION, 0, format, &ap);
  va_end(ap);
}

// Runs one report in a child process with a newly set up engine. Flags set on global_dc, exits and
// aborts therefore end with the child, and the result carries its exit status and standard error.
// The default of ten options decides which indices the classification tests can use: 3 to 6 lie
// inside the table, 50 and 500 outside.
child_result run(const std::function<void()> &fn, int option_count = 10)
{
  return run_child([&] {
    init_engine(option_count);
    fn();
  });
}

TEST(Engine, KindsWithoutLocation)
{
  struct Case {
    const char *name;
    std::function<void()> report;
    const char *expected;
  } cases[] = {
      {"error", [] { error("bad %s", "x"); }, "prog: error: bad x\n"},
      {"error_at", [] { error_at(UNKNOWN_LOCATION, "at %d", 7); }, "prog: error: at 7\n"},
      {"warning", [] { warning(0, "w"); }, "prog: warning: w\n"},
      {"note", [] { inform(UNKNOWN_LOCATION, "n"); }, "prog: note: n\n"},
      {"sorry", [] { sorry("s"); }, "prog: sorry, unimplemented: s\n"},
      {"pedwarn", [] { pedwarn(UNKNOWN_LOCATION, 0, "p"); }, "prog: warning: p\n"},
      {"pedantic error",
       [] {
         // The same pedwarn call changes from a warning to an error by this flag alone.
         global_dc->pedantic_errors = true;
         pedwarn(UNKNOWN_LOCATION, 0, "p");
       },
       "prog: error: p\n"},
      {"permerror", [] { permerror(UNKNOWN_LOCATION, "q"); }, "prog: error: q\n"},
      {"permissive",
       [] {
         // A permerror is an error unless this flag turns it into a warning.
         global_dc->permissive = true;
         permerror(UNKNOWN_LOCATION, "q");
       },
       "prog: warning: q\n"},
      {"anachronism", [] { emit_diagnostic(DIAG_ANACHRONISM, 0, 0, "a"); }, "prog: anachronism: a\n"},
      {"debug", [] { emit_diagnostic(DIAG_DEBUG, 0, 0, "d"); }, "prog: debug: d\n"},
      {"plural", [] { warning_n(UNKNOWN_LOCATION, 0, 2, "%d file", "%d files", 2); }, "prog: warning: 2 files\n"},
      {"singular", [] { error_n(UNKNOWN_LOCATION, 1, "%d file", "%d files", 1); }, "prog: error: 1 file\n"},
      {"verbatim", [] { verbatim("plain %d", 1); }, "plain 1\n"},
      {"fnotice", [] { fnotice(stderr, "%s:cannot open notes file\n", "a.notes"); },
       "a.notes:cannot open notes file\n"},
      {"built-in", [] { error_at(BUILTINS_LOCATION, "b"); }, "<built-in>: error: b\n"},
      {"inhibited warning",
       [] {
         // Only the warning is silenced; the error after it shows that the engine still reports.
         global_dc->inhibit_warnings = true;
         warning(0, "w");
         error("e");
       },
       "prog: error: e\n"},
      {"inhibited note",
       [] {
         global_dc->inhibit_notes = true;
         inform(UNKNOWN_LOCATION, "n");
       },
       ""},
      {"option shown",
       [] {
         global_dc->show_option = true;
         // The hook hands out a fresh heap copy on each call. The space and the brackets around
         // the name are added by the engine.
         global_dc->option_name = [](diagnostic_context *, int, diagnostic_t, diagnostic_t) {
           return xstrdup("-Wfoo");
         };
         warning(3, "w");
       },
       "prog: warning: w [-Wfoo]\n"},
      {"note inside a report, flushed with the next message",
       [] {
         diagnostic_append_note(global_dc, UNKNOWN_LOCATION, "n %d", 1);
         error("e");
       },
       "prog: note: n 1\nprog: error: e\n"},
      {"fix-it at no location, not parseable",
       [] {
         // A parseable hint would need a file and a position, which the unknown location lacks, so
         // just the message is printed.
         global_dc->parseable_fixits = true;
         rich_location r(line_table, UNKNOWN_LOCATION);
         r.add_fixit_insert_before(UNKNOWN_LOCATION, "x");
         error_at(&r, "e");
       },
       "prog: error: e\n"},
      // The rich-location forms report as their location forms do.
      {"rich forms",
       [] {
         // One rich_location serves all five reports, so reporting must leave it usable.
         rich_location r(line_table, UNKNOWN_LOCATION);
         inform(&r, "n");
         warning_n(&r, 0, 1, "%d file", "%d files", 1);
         pedwarn(&r, 0, "p");
         permerror(&r, "q");
         global_dc->permissive = true;
         permerror(&r, "q");
       },
       "prog: note: n\nprog: warning: 1 file\nprog: warning: p\nprog: error: q\nprog: warning: q\n"},
      {"plural note", [] { inform_n(UNKNOWN_LOCATION, 3, "%d byte", "%d bytes", 3); }, "prog: note: 3 bytes\n"},
      {"argument list",
       [] {
         // DIAG_PERMERROR never shows as a kind of its own: it is resolved when the message is
         // emitted, to an error or, once permissive is set, to a warning.
         emit_valist(DIAG_PERMERROR, "v %d", 1);
         global_dc->permissive = true;
         emit_valist(DIAG_PERMERROR, "v %d", 2);
         emit_valist(DIAG_NOTE, "v %d", 3);
       },
       "prog: error: v 1\nprog: warning: v 2\nprog: note: v 3\n"},
      {"file name as prefix",
       [] {
         // Both prefixes exist before either is printed, so the second call must not reuse the
         // first one's memory, and the caller frees each. Colour encloses the name and the colon
         // but leaves the final space outside.
         char *plain = file_name_as_prefix(global_dc, "a.c");
         global_dc->printer->show_color = true;
         char *coloured = file_name_as_prefix(global_dc, "a.c");
         fprintf(stderr, "[%s][%s]", plain, coloured);
         free(plain);
         free(coloured);
       },
       "[a.c: ][\033[01m\033[Ka.c:\033[m\033[K ]"},
      {"after the engine finished",
       [] {
         // An error must still get through after diagnostic_finish, so finishing may not tear down
         // anything that reporting needs.
         diagnostic_finish(global_dc);
         error("late");
       },
       "prog: error: late\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.report), (child_result{0, c.expected})) << c.name;
}

TEST(Engine, ColouredPrefix)
{
  child_result r = run([] {
    // A setting inherited from the environment must not influence the expected escape codes, so it
    // goes before the colours are set up.
    unsetenv("VELK_COLORS");
    diagnostic_color_init(global_dc, DIAGNOSTICS_COLOR_YES);
    error("bad %qs", "x");
  });
  // The program name and the kind are coloured separately, and %qs keeps its quotes outside the
  // highlighted text.
  EXPECT_EQ(r.err, "\033[01m\033[Kprog:\033[m\033[K \033[01;31m\033[Kerror: \033[m\033[Kbad "
                   "'\033[01m\033[Kx\033[m\033[K'\n");
}

TEST(Engine, WarningsAsErrors)
{
  struct Case {
    const char *name;
    std::function<void()> report;
    // Expected values of kind_counts for DIAG_WERROR and DIAG_ERROR. A promoted warning prints as
    // "error" but is counted only under DIAG_WERROR, and it is the promoted ones that bring the
    // closing summary line.
    int werror_count;
    int error_count;
    const char *expected;
  } cases[] = {
      {"general",
       [] {
         global_dc->warnings_are_errors = true;
         warning(0, "w");
       },
       1, 0, "prog: error: w\nprog: all warnings being treated as errors\n"},
      {"one option",
       [] {
         // Promoting a single option changes the summary from "all warnings" to "some warnings".
         diagnostic_classify_diagnostic(global_dc, 3, DIAG_ERROR, UNKNOWN_LOCATION);
         warning(3, "w");
       },
       1, 0, "prog: error: w\nprog: some warnings being treated as errors\n"},
      {"pedantic error is an error",
       [] {
         global_dc->warnings_are_errors = true;
         // With this flag the pedwarn is an error in its own right, so warnings_are_errors has
         // nothing to promote: it counts under DIAG_ERROR and no summary follows.
         global_dc->pedantic_errors = true;
         pedwarn(UNKNOWN_LOCATION, 0, "p");
       },
       0, 1, "prog: error: p\n"},
      {"pedantic warning under -Werror",
       [] {
         global_dc->warnings_are_errors = true;
         pedwarn(UNKNOWN_LOCATION, 0, "p");
       },
       1, 0, "prog: error: p\nprog: all warnings being treated as errors\n"},
  };
  for (const Case &c : cases) {
    child_result r = run([&] {
      c.report();
      // The counts are read before diagnostic_finish prints the summary. A mismatch is passed on
      // as exit status 9, because a failed expectation inside the child would not be recorded in
      // the parent.
      bool counts_ok =
          global_dc->kind_counts[DIAG_WERROR] == c.werror_count && global_dc->kind_counts[DIAG_ERROR] == c.error_count;
      diagnostic_finish(global_dc);
      if (!counts_ok)
        _exit(9);
    });
    EXPECT_EQ(r, (child_result{0, c.expected})) << c.name;
  }
}

TEST(Engine, ExitPolicy)
{
  struct Case {
    const char *name;
    std::function<void()> report;
    // Status 1 is a stop because of user errors, 4 an internal error, and death by a signal is
    // expected as 128 plus the signal number.
    child_result expected;
  } cases[] = {
      {"fatal error",
       [] { fatal_error(UNKNOWN_LOCATION, "f %d", 1); },
       {1, "prog: fatal error: f 1\ncompilation terminated.\n"}},
      {"error limit",
       [] {
         // The limit takes effect at the next message that is not a note. After "b" the count is
         // 2, yet "nor stop" still gets through; the warning then ends the run, and its own text
         // "c" is never printed.
         global_dc->max_errors = 2;
         error("a");
         inform(UNKNOWN_LOCATION, "notes never count");
         error("b");
         inform(UNKNOWN_LOCATION, "nor stop");
         warning(0, "c");
       },
       {1, "prog: error: a\nprog: note: notes never count\nprog: error: b\nprog: note: nor stop\n"
           "compilation terminated due to -fmax-errors=2.\n"}},
      {"warnings made errors count towards the limit",
       [] {
         // The promoted warning alone uses up the limit of 1, so the sorry that follows ends the
         // run without being printed.
         global_dc->max_errors = 1;
         global_dc->warnings_are_errors = true;
         warning(0, "w");
         sorry("s");
       },
       {1, "prog: error: w\ncompilation terminated due to -fmax-errors=1.\n"}},
      {"fatal errors",
       [] {
         // A plain warning passes under this flag; the first real error ends the run.
         global_dc->fatal_errors = true;
         warning(0, "w");
         error("e");
         error("never");
       },
       {1, "prog: warning: w\nprog: error: e\ncompilation terminated due to -Wfatal-errors.\n"}},
      {"internal error",
       [] { internal_error("boom %d", 3); },
       {4, "prog: internal compiler error: boom 3\n" + bug_lines}},
      {"the internal-error hook runs first",
       [] {
         global_dc->internal_error_hook = [](diagnostic_context *, const char *format, va_list *args) {
           va_list copy;
           // The engine formats the same arguments after the hook returns, so the hook reads from
           // a copy. Using up the original list here would leave the real message without its 3.
           va_copy(copy, *args);
           fprintf(stderr, "hook: %s %d\n", format, va_arg(copy, int));
           va_end(copy);
         };
         internal_error("boom %d", 3);
       },
       {4, "hook: boom %d 3\nprog: internal compiler error: boom 3\n" + bug_lines}},
      {"internal error without backtrace",
       [] { internal_error_no_backtrace("boom"); },
       {4, "prog: internal compiler error: boom\n" + bug_lines}},
      {"internal error after errors",
       [] {
         // After an earlier error an internal error counts as a consequence of it: "second" and
         // the bug report lines give way to the bail-out line, while the status stays 4.
         error("first");
         internal_error("second");
       },
       {4, "prog: error: first\nprog: confused by earlier errors, bailing out\n"}},
      {"internal error after sorry",
       [] {
         // A sorry has the same effect as an error on the internal error that follows.
         sorry("first");
         internal_error("second");
       },
       {4, "prog: sorry, unimplemented: first\nprog: confused by earlier errors, bailing out\n"}},
      {"abort on error",
       [] {
         global_dc->abort_on_error = true;
         error("e");
       },
       {128 + SIGABRT, "prog: error: e\n"}},
      {"abort on error skips the bail-out",
       [] {
         error("e");
         // Set only after the first error, which would otherwise abort by itself. The internal
         // error is then printed in full despite the earlier one, and the abort comes before the
         // bug report lines.
         global_dc->abort_on_error = true;
         internal_error("i");
       },
       {128 + SIGABRT, "prog: error: e\nprog: internal compiler error: i\n"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.report), c.expected) << c.name;
}

TEST(Engine, ReportsInsideReports)
{
  // A conversion of our own whose formatting reports again.
  static int depth_kind;
  // Runs while the outer warning is being formatted, so whatever it reports is nested. It has no
  // captures, which lets it convert to a plain function pointer; the static depth_kind, readable
  // without a capture, selects the case.
  auto reenter = [](pretty_printer *, text_info *, const char *, int, bool, bool, bool, bool *, const char **) {
    // An internal error is let through from inside another report. Any lesser kind, such as the
    // error below, is turned into the message about re-entered routines.
    if (depth_kind == 0)
      internal_error("inner");
    error("nested");
    return true;
  };
  struct Case {
    int kind;
    // Both texts begin with a bare newline and contain nothing of "outer": the interrupted warning
    // is never printed.
    child_result expected;
  } cases[] = {
      {0, {4, "\nprog: internal compiler error: inner\n" + bug_lines}},
      {1, {4, "\nInternal compiler error: Error reporting routines re-entered.\n" + bug_lines}},
  };
  for (const Case &c : cases) {
    child_result r = run([&] {
      // Set inside the child and before the warning, since formatting %K calls the decoder at
      // once.
      depth_kind = c.kind;
      global_dc->printer->format_decoder = reenter;
      // A warning: after an error an internal error only bails out.
      warning(0, "outer %K");
    });
    EXPECT_EQ(r, c.expected) << c.kind;
  }
}

TEST(Engine, Backtrace)
{
  // One stack frame in the form the frame callback takes it; a null file or function means that it
  // is unknown.
  struct frame {
    uintptr_t pc;
    const char *file;
    int line;
    const char *function;
  };
  static const frame frames[] = {
      {0x10, "/src/libcommon/diag/diagnostic.cpp", 100, "report"},
      {0x20, "a.cpp", 5, "_Z3fooi"},
      {0x30, nullptr, 0, "bar"},
      {0x40, nullptr, 0, nullptr},
      {0x50, "b.cpp", 7, nullptr},
      {0x60, "m.cpp", 9, "main"},
      {0x70, "after.cpp", 1, "after"},
  };
  child_result r = run([] {
    global_dc->print_backtrace = [](diagnostic_context *, int skip, diagnostic_backtrace_frame_fn frame,
                                    diagnostic_backtrace_error_fn error_fn, void *data) {
      // The engine must ask for exactly two innermost frames to be left out.
      if (skip != 2)
        _exit(9);
      // The number decides how an error is shown: -1 stays silent, 0 prints the text alone, and a
      // positive value is taken as an errno whose description is added.
      error_fn(data, "no debug information", -1);
      error_fn(data, "stand-alone", 0);
      error_fn(data, "open", ENOENT);
      for (const auto &f : frames)
        if (frame(data, f.pc, f.file, f.line, f.function))
          return;
    };
    internal_error("boom");
  });
  // The request to include the backtrace appears here because frames were printed, which is why
  // bug_lines does not fit.
  EXPECT_EQ(r, (child_result{4, "prog: internal compiler error: boom\n"
                                "stand-alone\nopen: No such file or directory\n"
                                "0x20 foo(int)\n\ta.cpp:5\n"
                                "0x30 bar\n\t???:0\n"
                                "0x50 ???\n\tb.cpp:7\n"
                                "Please submit a full bug report,\nwith preprocessed source if appropriate.\n"
                                "Please include the complete backtrace with any bug report.\n"
                                "See " KORVEL_BUGURL " for instructions.\n"}));

  // At most 20 frames are printed.
  child_result many = run([] {
    // Offers 30 frames and obeys the callback: a true return value means that no more are wanted.
    global_dc->print_backtrace = [](diagnostic_context *, int, diagnostic_backtrace_frame_fn frame,
                                    diagnostic_backtrace_error_fn, void *data) {
      for (int i = 0; i < 30; i++)
        if (frame(data, 0x1000 + i, "f.cpp", i, "f"))
          return;
    };
    internal_error("boom");
  });
  std::string expected = "prog: internal compiler error: boom\n";
  for (int i = 0; i < 20; i++) {
    char line[64];
    snprintf(line, sizeof line, "0x%x f\n\tf.cpp:%d\n", 0x1000 + i, i);
    expected += line;
  }
  EXPECT_EQ(many.status, 4);
  // Only the beginning is compared, as the closing lines follow the frames.
  EXPECT_EQ(many.err.substr(0, expected.size()), expected);
  // Frame 20, counted from 0, has the address 0x1000 + 20 = 0x1014 and is the first one that must
  // be missing.
  EXPECT_EQ(many.err.find("0x1014"), std::string::npos);
  EXPECT_NE(many.err.find("Please include the complete backtrace"), std::string::npos);
}

TEST(Engine, Classification)
{
  struct Case {
    const char *name;
    std::function<void()> report;
    const char *expected;
  } cases[] = {
      {"ignored from the command line",
       [] {
         // Classifying at the unknown location sets the state that holds everywhere, as the
         // command line does.
         diagnostic_classify_diagnostic(global_dc, 5, DIAG_IGNORED, UNKNOWN_LOCATION);
         if (warning(5, "hidden"))
           _exit(9);
         warning(6, "shown");
       },
       "prog: warning: shown\n"},
      {"option turned off",
       [] {
         global_dc->option_enabled = [](int option, void *) -> int { return option != 5; };
         // A false return value tells the caller that nothing was emitted.
         if (warning(5, "hidden"))
           _exit(9);
         warning(4, "shown");
       },
       "prog: warning: shown\n"},
      {"no option hook: every option is on", [] { warning(5, "shown"); }, "prog: warning: shown\n"},
      {"option index past the table",
       [] {
         // Refused requests answer DIAG_UNSPECIFIED and change nothing: 50 is past the ten
         // entries, -1 is below them, and DIAG_POP is no kind an option can be given. The warning
         // with index 50 is still shown, so an index outside the table counts as unclassified.
         if (diagnostic_classify_diagnostic(global_dc, 50, DIAG_ERROR, UNKNOWN_LOCATION) != DIAG_UNSPECIFIED ||
             diagnostic_classify_diagnostic(global_dc, -1, DIAG_ERROR, UNKNOWN_LOCATION) != DIAG_UNSPECIFIED ||
             diagnostic_classify_diagnostic(global_dc, 5, DIAG_POP, UNKNOWN_LOCATION) != DIAG_UNSPECIFIED)
           _exit(9);
         warning(50, "shown");
       },
       "prog: warning: shown\n"},
      {"at a location: from there on",
       [] {
         // The return value is the kind that held before. Plain numbers serve as locations, since
         // it is their order that counts: a change at 100 covers 150 but not 50. No line map
         // covers them, so the prefix is the program name.
         if (diagnostic_classify_diagnostic(global_dc, 5, DIAG_IGNORED, 100) != DIAG_WARNING)
           _exit(9);
         warning_at(50, 5, "before");
         warning_at(150, 5, "after");
       },
       "prog: warning: before\n"},
      {"push and pop",
       [] {
         diagnostic_classify_diagnostic(global_dc, 5, DIAG_IGNORED, 100);
         diagnostic_push_diagnostics(global_dc, 200);
         // The old kind is DIAG_IGNORED because the push at 200 keeps the state in force; it only
         // marks where the pop returns to.
         if (diagnostic_classify_diagnostic(global_dc, 5, DIAG_ERROR, 210) != DIAG_IGNORED)
           _exit(9);
         diagnostic_pop_diagnostics(global_dc, 300);
         // After the pop the push's state holds again.
         if (diagnostic_classify_diagnostic(global_dc, 6, DIAG_ERROR, 400) != DIAG_WARNING)
           _exit(9);
         // All changes are recorded before the first warning, so each warning is judged by its
         // location and not by the time of the call. Location 250 falls after the change at 210
         // and before the pop at 300, hence an error; 350 falls after the pop and is ignored
         // again.
         warning_at(250, 5, "inside");
         warning_at(350, 5, "hidden again");
         warning_at(450, 6, "other option");
       },
       "prog: error: inside\nprog: error: other option\n"},
      {"option count raised after set-up: the array keeps its size",
       [] {
         global_dc->option_count = 1000;
         // Index 500 is below the raised count but far past the ten entries made by init_engine,
         // so the check has to go by the size of the array.
         if (diagnostic_classify_diagnostic(global_dc, 500, DIAG_IGNORED, UNKNOWN_LOCATION) != DIAG_UNSPECIFIED)
           _exit(9);
         warning(500, "shown");
       },
       "prog: warning: shown\n"},
      {"pop without push",
       [] {
         // Without a matching push the pop returns to the initial state, in which option 5 is a
         // warning.
         diagnostic_pop_diagnostics(global_dc, 10);
         warning_at(20, 5, "shown");
       },
       "prog: warning: shown\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.report), (child_result{0, c.expected})) << c.name;
}

TEST(Engine, SeenError)
{
  struct Case {
    std::function<void()> report;
    bool seen;
  } cases[] = {
      {[] { warning(0, "w"); }, false},
      {[] { inform(0, "n"); }, false},
      {[] { sorry("s"); }, true},
      {[] { error("e"); }, true},
  };
  for (const Case &c : cases) {
    child_result r = run([&] {
      c.report();
      // The answer travels back as the exit status. Both 7 and 8 differ from the statuses of a
      // normal end, an error stop and an internal error, so a child that ended early cannot pass.
      _exit(seen_error() ? 7 : 8);
    });
    EXPECT_EQ(r.status, c.seen ? 7 : 8);
  }
}

TEST(Engine, FancyAbortTrimsTheEnginesDirectory)
{
  // The source root, from the fixtures directory the build passes in.
  std::string fixtures = KORVEL_FIXTURES;
  // Relies on KORVEL_FIXTURES ending in exactly this suffix: "/src/tests/fixtures" gives "/src".
  std::string root = fixtures.substr(0, fixtures.size() - strlen("/tests/fixtures"));
  struct Case {
    std::string path;
    // What remains once the leading directories shared with the engine's own source, in
    // libcommon/diag, are removed. A file beside it keeps its bare name, one in libcommon/support
    // keeps "support/", and a relative path loses its leading "../" steps.
    const char *shown;
  } cases[] = {
      {root + "/libcommon/diag/vec.h", "vec.h"},
      {root + "/libcommon/support/obstack.cpp", "support/obstack.cpp"},
      // A relative path shares no directory with the engine's absolute one.
      {"../../libcommon/diag/input.cpp", "libcommon/diag/input.cpp"},
  };
  for (const Case &c : cases) {
    child_result r = run([&] { fancy_abort(c.path.c_str(), 12, "fn"); });
    EXPECT_EQ(
        r, (child_result{4, std::string("prog: internal compiler error: in fn, at ") + c.shown + ":12\n" + bug_lines}))
        << c.path;
  }
}

TEST(Engine, CaretWidth)
{
  struct Case {
    const char *columns;
    // A positive limit keeps one column back, so 10 gives 9. The limit 1 would leave no column,
    // and it means no limit, as a negative one does; 0 asks for the width of the terminal.
    int value;
    int expected;
  } cases[] = {
      {nullptr, 0, INT_MAX},  // standard error is no terminal here
      {nullptr, 10, 9},
      {nullptr, 1, INT_MAX},
      {nullptr, -5, INT_MAX},
  };
  for (const Case &c : cases) {
    child_result r = run([&] {
      diagnostic_set_caret_max_width(global_dc, c.value);
      _exit(global_dc->caret_max_width == c.expected ? 0 : 9);
    });
    EXPECT_EQ(r.status, 0) << c.value;
  }

  // The number is read up to the first character that is no digit, so "12x" gives 12 while "x12"
  // gives nothing. Zero, negative and unreadable values count as no limit.
  struct Width {
    const char *columns;
    int expected;
  } widths[] = {{"80", 80}, {"0", INT_MAX}, {"-3", INT_MAX}, {"12x", 12}, {"x12", INT_MAX}, {nullptr, INT_MAX}};
  for (const Width &w : widths) {
    child_result r = run_child([&] {
      if (w.columns)
        setenv("COLUMNS", w.columns, 1);
      else
        unsetenv("COLUMNS");
      // Standard input is no terminal in the child.
      freopen("/dev/null", "r", stdin);
      _exit(get_terminal_width() == w.expected ? 0 : 9);
    });
    EXPECT_EQ(r.status, 0) << (w.columns ? w.columns : "unset");
  }
}

}  // namespace
