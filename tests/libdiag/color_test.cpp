/*
 * Checks when diagnostics are coloured and which escape sequence each colour name yields. Calls to
 * colorize_init run in a forked child, because the environment and the colour table they change
 * are process-wide; the lookups made in the parent therefore still see the defaults. A child hands
 * its result back as printed text or as its exit status.
 */
#include "diag_test.h"

#include <diag/diagnostic-color.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace diag_test;

namespace {

// Passing true gets the sequence whatever colorize_init decided; an unknown name gives an empty
// string.
std::string start(const char *name)
{
  return colorize_start(true, name);
}

TEST(Colour, VelkColors)
{
  // Items apply from left to right. A malformed one, such as "error=01;3x" or "=01", ends the
  // parsing: what came before it stays, what follows is ignored. An unknown name or a bare "locus"
  // is merely skipped, and of two values for one name the last wins.
  struct Case {
    const char *setting;  // null: unset
    bool colour;
    const char *error_seq;
    const char *warning_seq;
  } cases[] = {
      {nullptr, true, "\033[01;31m\033[K", "\033[01;35m\033[K"},
      {"", false, "\033[01;31m\033[K", "\033[01;35m\033[K"},
      {"error=01;32:warning=", true, "\033[01;32m\033[K", "\033[m\033[K"},
      {"error=01;3x:warning=7", true, "\033[01;31m\033[K", "\033[01;35m\033[K"},
      {"warning=4:error=01;3x", true, "\033[01;31m\033[K", "\033[4m\033[K"},
      {"=01:error=2", true, "\033[01;31m\033[K", "\033[01;35m\033[K"},
      {"error=01=02", true, "\033[01;31m\033[K", "\033[01;35m\033[K"},
      {"locus:nosuch=1:error=5", true, "\033[5m\033[K", "\033[01;35m\033[K"},
      {"error=1:error=2", true, "\033[2m\033[K", "\033[01;35m\033[K"},
  };
  for (const Case &c : cases) {
    child_result r = run_child([&] {
      if (c.setting)
        setenv("VELK_COLORS", c.setting, 1);
      else
        unsetenv("VELK_COLORS");
      bool on = colorize_init(DIAGNOSTICS_COLOR_YES);
      // The empty setting prints 0 for on and yet the default sequences, as start() does not
      // depend on it.
      printf("%d|%s|%s|%s", on, start("error").c_str(), start("warning").c_str(), start("locus").c_str());
    });
    EXPECT_EQ(r.out, std::to_string(c.colour) + "|" + c.error_seq + "|" + c.warning_seq + "|\033[01m\033[K")
        << (c.setting ? c.setting : "unset");
  }
}

TEST(Colour, Lookups)
{
  // Names match whole: neither a prefix of "error" nor a longer word finds it.
  EXPECT_EQ(start("err"), "");
  EXPECT_EQ(start("errors"), "");
  EXPECT_EQ(start("fixit-delete"), "\033[31m\033[K");
  EXPECT_EQ(std::string(colorize_start(false, "error")), "");
  EXPECT_EQ(std::string(colorize_stop(true)), "\033[m\033[K");
  EXPECT_EQ(std::string(colorize_stop(false)), "");
  // The names in table order.
  const char *names[] = {"error",     "warning",     "note",         "range1",       "range2",
                         "locus",     "quote",       "fixit-insert", "fixit-delete", "diff-filename",
                         "diff-hunk", "diff-delete", "diff-insert",  "type-diff"};
  for (size_t i = 0; i < sizeof names / sizeof *names; i++) {
    EXPECT_STREQ(color_dict[i].name, names[i]);
    EXPECT_EQ(color_dict[i].name_length, strlen(names[i]));
  }
  // A null name ends the table after its 14 entries.
  EXPECT_EQ(color_dict[14].name, nullptr);
}

// Under "auto", colour needs standard error on a terminal and a TERM that
// is set and not "dumb"; "never" needs nothing, "always" only VELK_COLORS.
TEST(Colour, Rules)
{
  struct Case {
    diagnostic_color_rule_t rule;
    bool terminal;
    const char *term;
    // Null means unset, which differs from "": an empty value turns colour off even under
    // "always".
    const char *velk_colors;
    bool colour;
  } cases[] = {
      {DIAGNOSTICS_COLOR_AUTO, true, "xterm", nullptr, true},
      {DIAGNOSTICS_COLOR_AUTO, true, "dumb", nullptr, false},
      {DIAGNOSTICS_COLOR_AUTO, true, nullptr, nullptr, false},
      {DIAGNOSTICS_COLOR_AUTO, false, "xterm", nullptr, false},
      {DIAGNOSTICS_COLOR_AUTO, true, "xterm", "", false},
      {DIAGNOSTICS_COLOR_NO, true, "xterm", nullptr, false},
      {DIAGNOSTICS_COLOR_YES, false, nullptr, nullptr, true},
      {DIAGNOSTICS_COLOR_YES, false, "dumb", "", false},
  };
  for (const Case &c : cases) {
    child_result r = run_child([&] {
      if (c.terminal) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave side can be opened only after these calls. Exit code 7 is neither expected
        // result, so a failed setup fails the test.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
          _exit(7);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0)
          _exit(7);
        // This replaces the captured standard error, so the answer travels in the exit status.
        dup2(slave, STDERR_FILENO);
      }
      if (c.term)
        setenv("TERM", c.term, 1);
      else
        unsetenv("TERM");
      if (c.velk_colors)
        setenv("VELK_COLORS", c.velk_colors, 1);
      else
        unsetenv("VELK_COLORS");
      _exit(colorize_init(c.rule) ? 1 : 0);
    });
    EXPECT_EQ(r.status, c.colour ? 1 : 0) << c.rule << " " << c.terminal << " " << (c.term ? c.term : "-");
  }
  child_result bad = run_child([] {
    // The value 3 matches no rule and must end in an internal error, which needs the engine set up
    // to report it.
    init_engine();
    colorize_init(static_cast<diagnostic_color_rule_t>(3));
  });
  EXPECT_EQ(bad.status, ICE_EXIT_CODE);
}

}  // namespace
