// Multilib selection and its listing.
#include "driver_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace driver_test;

namespace {

// One selection: the switches, the five strings that replace the configured ones, and the
// directories chosen.
struct multilib_case {
  const char *name;
  std::vector<const char *> args;
  const char *select, *matches, *exclusions, *defaults, *options;
  // A null directory is written as "-". Text after "!" is standard error instead.
  const char *expected;  // multilib_dir, multilib_os_dir, multiarch_dir, or standard error
};

// A select entry is a directory, then the options that must be given, or absent when marked "!",
// up to ";". The matches map a switch to the option name used there, so -mthumb counts only
// through "mthumb mthumb;". With it, "thumb:th32:arm-th mthumb;" gives thumb, th32 and arm-th. The
// "." entry leaves the directories null, an empty OS part gives ".", and an entry that holds only
// through a default gives its own directory for both: "thumb:os" prints thumb|thumb.
const multilib_case multilib_cases[] = {
    {"built-in strings", {"-mthumb"}, ". ;", "", "", "", "", "-|-|-"},
    {"an option counts through the matches",
     {"-mthumb"},
     ". !mthumb;thumb mthumb;",
     "mthumb mthumb;",
     "",
     "",
     "",
     "thumb|thumb|-"},
    {"an option the matches do not name", {"-mthumb"}, ". !mthumb;thumb mthumb;", "", "", "", "", "-|-|-"},
    {"the first entry that holds", {"-mthumb"}, ". ;thumb mthumb;", "mthumb mthumb;", "", "", "", "-|-|-"},
    {"negated options", {}, ". ;other !mthumb;", "mthumb mthumb;", "", "", "", "-|-|-"},
    {"OS and multiarch directories",
     {"-mthumb"},
     "thumb:th32:arm-th mthumb;",
     "mthumb mthumb;",
     "",
     "",
     "",
     "thumb|th32|arm-th"},
    {"empty OS directory", {"-mthumb"}, "thumb: mthumb;", "mthumb mthumb;", "", "", "", "thumb|.|-"},
    {"exclusion holds", {"-mthumb"}, "thumb mthumb;", "mthumb mthumb;", "mthumb;", "", "", "-|-|-"},
    {"a default makes the entry hold",
     {"-marm"},
     "thumb:os mthumb;",
     "marm marm;",
     "",
     "mthumb",
     "mthumb/marm",
     "thumb|thumb|-"},
    {"a default in no group is not used", {}, "thumb:os mthumb;", "", "", "mthumb", "", "thumb|thumb|-"},
    {"malformed select",
     {},
     "thumb",
     "",
     "",
     "",
     "",
     "!velk++: fatal error: multilib select 'thumb' '' is invalid\ncompilation terminated.\n"},
    {"malformed matches",
     {"-mthumb"},
     "thumb mthumb;",
     "mthumb;",
     "",
     "",
     "",
     "!velk++: fatal error: multilib spec 'mthumb;' is invalid\ncompilation terminated.\n"},
    {"malformed exclusions",
     {},
     ". ;",
     "",
     "mthumb",
     "",
     "",
     "!velk++: fatal error: multilib exclusions 'mthumb' is invalid\ncompilation terminated.\n"},
};

TEST(Multilib, Selection)
{
  for (const multilib_case &c : multilib_cases) {
    child_result r = run([&] {
      // The switches must be saved first, as set_multilib_dir() tests the select entries against
      // them.
      set_switches(c.args);
      multilib_select = c.select;
      multilib_matches = c.matches;
      multilib_exclusions = c.exclusions;
      multilib_defaults = c.defaults;
      multilib_options = c.options;
      // Emptied for each row, so the configured reuse rules cannot change the outcome.
      multilib_reuse = "";
      set_multilib_dir();
      printf("%s|%s|%s\n", multilib_dir ? multilib_dir : "-", multilib_os_dir ? multilib_os_dir : "-",
             multiarch_dir ? multiarch_dir : "-");
    });
    if (c.expected[0] == '!') {
      EXPECT_EQ(r.err, c.expected + 1) << c.name;
    } else {
      EXPECT_EQ(r.err, "") << c.name;
      EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.name;
    }
  }
}

TEST(Multilib, Listing)
{
  // A line is the directory, ";" and each option after "@". The extra options go on every line, so
  // "fp mthumb mhard" with "mx my" gives fp;@mthumb@mhard@mx@my. Negated options and OS
  // directories are left out. The exclusion mthumb drops thumb and thumb2, the default marm drops
  // arm, and of the two entries for directory a only the first is listed.
  struct {
    const char *select, *exclusions, *defaults, *extra, *expected;
  } cases[] = {
      {". ;", "", "", "", ".;\n"},
      {". ;thumb mthumb;fp mthumb mhard;", "", "", "mx my", ".;@mx@my\nthumb;@mthumb@mx@my\nfp;@mthumb@mhard@mx@my\n"},
      {". !mthumb;thumb:os mthumb;.:lib64 ;", "", "", "", ".;\nthumb;@mthumb\n"},
      {". ;thumb mthumb;thumb2 mthumb;", "mthumb;", "", "", ".;\n"},
      {". ;thumb mthumb;arm marm;", "", "marm", "", ".;\nthumb;@mthumb\n"},
      {". ;a mx;a my;b mz;", "", "", "", ".;\na;@mx\nb;@mz\n"},
  };
  for (const auto &c : cases) {
    child_result r = run([&] {
      multilib_select = c.select;
      multilib_exclusions = c.exclusions;
      multilib_defaults = c.defaults;
      multilib_extra = c.extra;
      // Cleared so that the listing depends on the row's strings alone.
      multilib_matches = multilib_reuse = multilib_options = "";
      // Called before the listing, in the same order as selection and with no switches saved.
      set_multilib_dir();
      print_multilib_info();
    });
    EXPECT_EQ(r.err, "") << c.select;
    EXPECT_EQ(r.out, c.expected) << c.select;
  }
}

}  // namespace
