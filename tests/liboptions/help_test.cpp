// Help listings, at fixed widths: wrapping, group titles, the selection
// words of --help=, current values, aliases, ranges, parameters and the
// enumeration lists.
#include "options_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace options_test;

namespace {

// Compares help text exactly or searches it for single rows. help fixes the width and passes the
// options to handle, pad rebuilds the left column as the listing prints it, and first_lines cuts a
// long listing down to its head. With -quiet the right column holds descriptions; without it,
// current values or parameter ranges take their place.
constexpr unsigned int CXX = OPTION_CLASS_COMMON | OPTION_CLASS_TARGET | 0x20;

// Text starts after 30 characters: two blanks, the item filled to 27, one blank. A longer item is
// kept whole, and an empty one gives the blanks before a continued line.
std::string pad(const char *item)
{
  std::string s = item;
  s.resize(std::max<size_t>(s.size(), 27), ' ');
  return "  " + s + " ";
}

// The room for text is normally the width less 30. At 50 columns that is 20, so "Warn about
// things" (17) fits, while adding "that" would make 22. At 40 columns "independent" exceeds the
// room of 10 but is not cut, having no break point. The -fvisibility item has 31 characters, which
// leaves 26 on its own line at width 60, enough for "Set the default symbol" (22).
TEST(Help, Wrapping)
{
  struct {
    const char *help, *item;
    unsigned int columns;
    std::string want;
  } cases[] = {
      {"Enable most warning messages.", "-Wall", 80, "  -Wall                       Enable most warning messages.\n"},
      // No room: a word per line.
      {"Do not discard comments.", "-C", 30,
       pad("-C") + "Do\n" + pad("") + "not\n" + pad("") + "discard\n" + pad("") + "comments.\n"},
      // The last blank before the room runs out.
      {"Warn about things that will change when compiling", "-Wabi", 50,
       pad("-Wabi") + "Warn about things\n" + pad("") + "that will change\n" + pad("") + "when compiling\n"},
      // After a '-' or '/' that follows a letter.
      {"position-independent code", "-fpic", 40,
       pad("-fpic") + "position-\n" + pad("") + "independent\n" + pad("") + "code\n"},
      {"a very/long path name", "-x", 38,
       pad("-x") + "a very/\n" + pad("") + "long\n" + pad("") + "path\n" + pad("") + "name\n"},
      // A long item runs on; the next lines have the usual column.
      {"Set the default symbol visibility here", "-fvisibility=[default|internal]", 60,
       "  -fvisibility=[default|internal] Set the default symbol\n" + pad("") + "visibility here\n"},
      // Without any break the whole text stays on the line.
      {"unbreakable_words_all_the_way", "-y", 40, pad("-y") + "unbreakable_words_all_the_way\n"},
  };
  for (const auto &c : cases) {
    child_result r = run([&] { wrap_help(c.help, c.item, static_cast<unsigned int>(strlen(c.item)), c.columns); });
    EXPECT_EQ(r.out, c.want) << c.help;
  }
}

// COLUMNS is set before handle runs, replacing any inherited value, so the expected line breaks do
// not depend on the terminal the tests start from.
child_result help(const std::vector<const char *> &args, const char *columns = "80")
{
  return run([&] {
    setenv("COLUMNS", columns, 1);
    handle(args, CXX);
  });
}

// Returns the first n lines with their newlines, or the whole text if it has fewer. For three
// one-letter lines and an n of 2, pos moves to 1 and then 3, and four characters are returned.
std::string first_lines(const std::string &text, int n)
{
  size_t pos = 0;
  for (int i = 0; i < n && pos != std::string::npos; i++)
    pos = text.find('\n', pos + 1);
  return text.substr(0, pos == std::string::npos ? text.size() : pos + 1);
}

// In the first listing three lines cover the title and one parameter, whose description is wrapped
// to 50 columns; in the second they cover the title and two parameters, since a range fits on one
// line.
TEST(Help, Parameters)
{
  child_result r = help({"-quiet", "--help=params"});
  EXPECT_EQ(first_lines(r.out, 3),
            "The --param option recognizes the following as parameters:\n" + pad("predictable-branch-outcome") +
                "Maximal estimated outcome of branch considered\n" + pad("") + "predictable.\n");
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
  r = help({"--help=params"});
  EXPECT_EQ(first_lines(r.out, 3), "The --param option recognizes the following as parameters:\n" +
                                       pad("predictable-branch-outcome") + "default 2 minimum 0 maximum 50\n" +
                                       pad("inline-min-speedup") + "default 15 minimum 0 maximum 0\n");
  EXPECT_EQ(r.err, "");
}

// Words match in either case and may be shortened, so WARN selects the warnings and co the
// language-independent options. An exact language name wins over longer words: c means C. The
// empty parts of "xyz,," are passed over, leaving one warning. Adding ^c to C++ changes the title
// to options of just that language.
TEST(Help, SelectionWords)
{
  struct {
    std::vector<const char *> args;
    std::string out, err;  // the first line of standard output
  } cases[] = {
      {{"--help=^"}, "", "velk: error: missing argument to '--help=^'\n"},
      {{"--help=o"}, "", "velk: warning: --help argument 'o' is ambiguous, please be more specific\n"},
      {{"--help=xyz,,"}, "", "velk: warning: unrecognized argument to --help= option: 'xyz'\n"},
      {{"--help=c"}, "The following options are supported by the language C:\n", ""},
      {{"--help=C++,^c"}, "The following options are specific to just the language C++:\n", ""},
      {{"--help=co"}, "The following options are language-independent:\n", ""},
      {{"--help=WARN"}, "The following options control compiler warning messages:\n", ""},
      {{"--help=undocumented"}, "The following options are not documented:\n", ""},
      {{"--help=separate"}, "The following options take separate arguments:\n", ""},
      {{"--target-help"}, "The following options are target specific:\n", ""},
  };
  for (const auto &c : cases) {
    child_result r = help(c.args);
    // Only the title is compared, so new options do not disturb this test, but standard error must
    // match in full. A refused word leaves standard output empty.
    EXPECT_EQ(first_lines(r.out, 1), c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// A word together with its negation matches nothing, and a language selection has its own wording
// for that. The last message needs two listings in one run: the first marks the target options as
// displayed, so the second finds none left.
TEST(Help, EmptyGroups)
{
  child_result r = help({"-quiet", "--help=joined,^joined", "--help=go,^go"});
  EXPECT_EQ(r.out, "The following options take joined arguments:\n"
                   " No options with the desired characteristics were found\n\n"
                   "The following options are specific to just the language Go:\n"
                   " None found.  Use --help=Go to show *all* the options supported by the Go front-end.\n\n");
  r = help({"-quiet", "--help=target", "--help=target"});
  // The same title is printed twice, so the search runs from the end to reach the second listing.
  size_t second = r.out.rfind("The following options are target specific:\n");
  EXPECT_EQ(r.out.substr(second), "The following options are target specific:\n"
                                  " All options with the desired characteristics have already been displayed\n\n");
}

TEST(Help, TargetListing)
{
  child_result r = help({"-quiet", "--target-help"});
  EXPECT_EQ(first_lines(r.out, 4), "The following options are target specific:\n" + pad("-mabi=") +
                                       "Specify an ABI.\n" + pad("-mabort-on-noreturn") +
                                       "Generate a call to abort if a noreturn function\n" + pad("") + "returns.\n");
  // Undocumented rows are left out; the enumerations follow the options.
  EXPECT_EQ(r.out.find("-mapcs-stack-check"), std::string::npos);
  EXPECT_NE(r.out.find("\n\n  Known ARM ABIs (for use with the -mabi= option):\n"
                       "    aapcs aapcs-linux apcs-zun atpcs iwmmxt\n\n"),
            std::string::npos);
  // The order of the names is not the stored index: neon comes seventh here, but -mfpu=neon is
  // stored as 8.
  EXPECT_NE(r.out.find("  Known ARM FPUs (for use with the -mfpu= option):\n"
                       "    auto crypto-neon-fp-armv8 fp-armv8 fpv4-sp-d16 fpv5-d16 fpv5-sp-d16 neon\n"
                       "    neon-fp-armv8 neon-fp16 neon-vfpv3 neon-vfpv4 vfp vfp3 vfpv2 vfpv3 vfpv3-d16\n"
                       "    vfpv3-d16-fp16 vfpv3-fp16 vfpv3xd vfpv3xd-fp16 vfpv4 vfpv4-d16\n\n"),
            std::string::npos)
      << r.out;
  // Without -quiet the current values stand in for the descriptions.
  r = help({"-mthumb", "-march=armv7-a", "--target-help"});
  // -mabi= and -mstructure-size-boundary= were not given and show their defaults. The one option
  // -mthumb accounts for both the enabled and the disabled row.
  EXPECT_NE(r.out.find(pad("-mabi=") + "\t\taapcs-linux\n"), std::string::npos);
  EXPECT_NE(r.out.find(pad("-mthumb") + "\t\t[enabled]\n"), std::string::npos);
  EXPECT_NE(r.out.find(pad("-marm") + "\t\t[disabled]\n"), std::string::npos);
  EXPECT_NE(r.out.find(pad("-march=") + "\t\tarmv7-a\n"), std::string::npos);
  EXPECT_NE(r.out.find(pad("-mstructure-size-boundary=") + "\t\t-1\n"), std::string::npos);
}

// A width of 200 leaves 170 columns for text, so each description searched for stays on one line
// and no break can hide it.
TEST(Help, AliasesRangesAndWarnings)
{
  child_result r = help({"-quiet", "--help=warnings"}, "200");
  EXPECT_NE(r.out.find(pad("-W") + "This switch is deprecated; use -Wextra instead.  Same as -Wextra.\n"),
            std::string::npos);
  // The permitted range is printed as part of the item, so it counts towards the 27 characters
  // that pad fills.
  EXPECT_NE(r.out.find(pad("-Wformat=<0,2>") + "Warn about printf/scanf/strftime/strfmon format string anomalies.\n"),
            std::string::npos);
  EXPECT_NE(r.out.find(pad("-Wcomments") + "Same as -Wcomment.  Use the latter option instead.\n"), std::string::npos);
  EXPECT_NE(r.out.find(pad("-Wmudflap") + "Does nothing.  Preserved for backward compatibility.\n"),
            std::string::npos);
  r = help({"-quiet", "--help=common"}, "200");
  // Unlike -mapcs-stack-check in the target listing, this option is shown without a description of
  // its own, with fixed sentences in its place. The second agrees with the warning that its use
  // produces.
  EXPECT_NE(
      r.out.find(pad("-fargument-alias") + "This option lacks documentation.  Uses of this option are diagnosed.\n"),
      std::string::npos);
  EXPECT_NE(r.out.find(pad("--help=<class>") + "Display descriptions of a specific class of options."),
            std::string::npos);
  // Options the driver documents itself are not listed.
  EXPECT_EQ(r.out.find(pad("-pass-exit-codes")), std::string::npos);
}

}  // namespace
