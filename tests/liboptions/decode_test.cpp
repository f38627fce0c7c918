// Decoding command lines against the option table: lookups, long and
// negative spellings, arguments, aliases, conversions, canonical forms and
// pruning.
#include "options_test.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace options_test;

namespace {

// One record as "TEXT arg=A v=VALUE e=ERRORS c=CANONICAL o=ORIGINAL".
std::string show(const cl_decoded_option &d)
{
  std::string s = code_text(d.code);
  // Keeps a missing argument (null) apart from an empty one (''), a difference that -o alone and
  // -o "" rely on.
  s += " arg=" + (d.arg ? "'" + std::string(d.arg) + "'" : std::string("null"));
  s += " v=" + std::to_string(d.value);
  char errors[16];
  snprintf(errors, sizeof errors, "%#x", d.errors);
  s += std::string(" e=") + errors + " c=";
  // The bar separates words, so "-o|foo" is two words and "-O2" is one. An ignored option has a
  // null entry, which must be replaced before it reaches std::string.
  for (size_t i = 0; i < d.canonical_count; i++)
    s += (i ? "|" : "") + std::string(d.canonical[i] ? d.canonical[i] : "null");
  return s + " o=" + d.orig_text;
}

// Returns one line per record, the program name first. On a crash the lines printed so far come
// back and the status check fails with the child's error text.
std::vector<std::string> decoded(const std::vector<const char *> &args, unsigned int mask)
{
  std::vector<std::string> lines;
  child_result r = run([&] {
    // Records point at strings that live in the child, so they are turned into text there and only
    // the text is handed back.
    for (const cl_decoded_option &d : decode(args, mask))
      printf("%s\n", show(d).c_str());
  });
  size_t start = 0;
  // Splits at newlines and drops any text after the last one. This works because show puts exactly
  // one line out per record, so a test word must not contain a newline.
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.out.substr(start, nl - start));
  EXPECT_EQ(r.status, 0) << r.err;
  return lines;
}

constexpr unsigned int DRIVER = OPTION_CLASS_DRIVER;
constexpr unsigned int CXX = OPTION_CLASS_COMMON | OPTION_CLASS_TARGET | 0x20;  // a C++ compiler
// Unlike CXX this leaves out the target class, so target options belong in rows that use CXX or
// DRIVER.
constexpr unsigned int C = OPTION_CLASS_COMMON | 0x10;

// Each row names its own mask, since the same words can decode differently: -MD takes the next
// word as its argument under C but not under DRIVER.
struct Case {
  std::vector<const char *> args;
  unsigned int mask;
  std::vector<std::string> want;  // after the program-name record
};

// Compares the full list of records for each row, so a record too many, one missing or one out of
// order fails.
void check(const std::vector<Case> &cases)
{
  for (const Case &c : cases) {
    std::vector<std::string> got = decoded(c.args, c.mask);
    // Must stop here on an empty result, because the next line reads got[0]. It returns from
    // check, so the rows after it are not run.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "<program> arg='velk' v=1 e=0 c=velk o=velk");
    // The first record is the same for every command line. It is checked once above and then
    // removed, so the tables list only the records of their own words.
    got.erase(got.begin());
    std::string what;
    for (const char *a : c.args)
      what += std::string(a) + " ";
    EXPECT_EQ(got, c.want) << what;
  }
}

TEST(Decode, SpellingsAndLookups)
{
  // The canonical form uses the table's spelling, while the original text keeps the user's. --he
  // completes to --help, but --pr finds no single match and stays unknown with the whole word as
  // argument. -gno-pubnames is an option of its own with value 1, whereas -gno-split-dwarf is
  // -gsplit-dwarf with value 0. Error 0x4 marks an option whose class is not in the mask.
  check({
      {{"-fno-omit-frame-pointer"},
       CXX,
       {"-fomit-frame-pointer arg=null v=0 e=0 c=-fno-omit-frame-pointer o=-fno-omit-frame-pointer"}},
      {{"--he"}, DRIVER, {"--help arg=null v=1 e=0 c=--help o=--he"}},
      {{"--"}, DRIVER, {"<unknown> arg='--' v=1 e=0 c=-- o=--"}},
      {{"--pr"}, DRIVER, {"<unknown> arg='--pr' v=1 e=0 c=--pr o=--pr"}},
      {{"--no-standard-lib"}, DRIVER, {"-nostdlib arg=null v=1 e=0 c=-nostdlib o=--no-standard-lib"}},
      {{"-", "x.c"}, DRIVER, {"<input> arg='-' v=1 e=0 c=- o=-", "<input> arg='x.c' v=1 e=0 c=x.c o=x.c"}},
      {{"--warn-all"}, C, {"-Wall arg=null v=1 e=0 c=-Wall o=--warn-all"}},
      {{"--machine", "no-long-calls"},
       CXX,
       {"-mlong-calls arg=null v=0 e=0 c=-mno-long-calls o=--machine no-long-calls"}},
      {{"--machine", "long-calls"}, CXX, {"-mlong-calls arg=null v=1 e=0 c=-mlong-calls o=--machine long-calls"}},
      {{"--std=c99"}, C, {"-std=c99 arg=null v=1 e=0 c=-std=c99 o=--std=c99"}},
      {{"--optimize=2"}, CXX, {"-O arg='2' v=1 e=0 c=-O2 o=--optimize=2"}},
      {{"--omit-frame-pointer"},
       CXX,
       {"-fomit-frame-pointer arg=null v=1 e=0 c=-fomit-frame-pointer o=--omit-frame-pointer"}},
      {{"-gno-pubnames", "-gno-split-dwarf"},
       CXX,
       {"-gno-pubnames arg=null v=1 e=0 c=-gno-pubnames o=-gno-pubnames",
        "-gsplit-dwarf arg=null v=0 e=0 c=-gno-split-dwarf o=-gno-split-dwarf"}},
      // Another language's option under the driver mask.
      {{"-Wabi-tag"}, DRIVER, {"-Wabi-tag arg=null v=1 e=0x4 c=-Wabi-tag o=-Wabi-tag"}},
      // A rejected negative form is unknown with the whole word.
      {{"-fno-diagnostics-color=never"},
       DRIVER,
       {"<unknown> arg='-fno-diagnostics-color=never' v=0 e=0x40 c=-fno-diagnostics-color=never "
        "o=-fno-diagnostics-color=never"}},
      {{"-fkeep-inline-dllexport"},
       C,
       {"-fkeep-inline-dllexport arg=null v=1 e=0x1 c=-fkeep-inline-dllexport o=-fkeep-inline-dllexport"}},
  });
}

TEST(Decode, Arguments)
{
  // Error 0x2 marks a missing argument. An empty word is not missing: -o "" decodes with arg ''
  // and no error, and the original text shows it as "". -O and -g never take the following word,
  // so x.c stays an input file. -march= lowers the case of its argument but leaves the original
  // text alone.
  check({
      {{"-ofoo"}, DRIVER, {"-o arg='foo' v=1 e=0 c=-o|foo o=-ofoo"}},
      {{"-o", "foo"}, DRIVER, {"-o arg='foo' v=1 e=0 c=-o|foo o=-o foo"}},
      {{"-o", ""}, DRIVER, {"-o arg='' v=1 e=0 c=-o| o=-o \"\""}},
      {{"-o"}, DRIVER, {"-o arg=null v=1 e=0x2 c=-o o=-o"}},
      {{"-O", "x.c"}, CXX, {"-O arg='' v=1 e=0 c=-O o=-O", "<input> arg='x.c' v=1 e=0 c=x.c o=x.c"}},
      {{"-g", "x.c"}, DRIVER, {"-g arg='' v=1 e=0 c=-g o=-g", "<input> arg='x.c' v=1 e=0 c=x.c o=x.c"}},
      {{"-Wl,", "-xc", "-x", "c++"},
       DRIVER,
       {"-Wl, arg='' v=1 e=0 c=-Wl, o=-Wl,", "-x arg='c' v=1 e=0 c=-x|c o=-xc",
        "-x arg='c++' v=1 e=0 c=-x|c++ o=-x c++"}},
      {{"-x"}, DRIVER, {"-x arg=null v=1 e=0x2 c=-x o=-x"}},
      {{"--sysroot="}, DRIVER, {"--sysroot= arg='' v=1 e=0 c=--sysroot= o=--sysroot="}},
      // The driver takes no file after -MD; a compiler does.
      {{"-MD", "deps"}, DRIVER, {"-MD arg=null v=1 e=0x4 c=-MD o=-MD", "<input> arg='deps' v=1 e=0 c=deps o=deps"}},
      {{"-MD", "deps"}, C, {"-MD arg='deps' v=1 e=0 c=-MD|deps o=-MD deps"}},
      {{"-march=ARMV7-A+SIMD"},
       DRIVER,
       {"-march= arg='armv7-a+simd' v=1 e=0x4 c=-march=armv7-a+simd o=-march=ARMV7-A+SIMD"}},
  });
}

TEST(Decode, AliasesAndConversions)
{
  // An alias is reported as its target, so -Wno-format becomes -Wformat= with argument 0. The
  // error bits add up: "x" is no number (0x8) and its -1 is out of range (0x10), giving 0x18,
  // while 7 is a number and gives only 0x10. 4294967297 is 2^32 + 1, whose low bits would read as
  // 1. An unknown name sets 0x20, and a refused negative form sets 0x40.
  check({
      {{"-Wno-format"}, C, {"-Wformat= arg='0' v=0 e=0 c=-Wformat=0 o=-Wno-format"}},
      {{"-Wformat"}, C, {"-Wformat= arg='1' v=1 e=0 c=-Wformat=1 o=-Wformat"}},
      {{"-Wformat=x"}, C, {"-Wformat= arg='x' v=-1 e=0x18 c=-Wformat=x o=-Wformat=x"}},
      {{"-Wformat=7"}, C, {"-Wformat= arg='7' v=7 e=0x10 c=-Wformat=7 o=-Wformat=7"}},
      {{"-Wformat=0x2"}, C, {"-Wformat= arg='0x2' v=2 e=0 c=-Wformat=0x2 o=-Wformat=0x2"}},
      // Beyond int, a number is no number (never its low bits).
      {{"-ftemplate-depth=4294967297"},
       CXX,
       {"-ftemplate-depth= arg='4294967297' v=-1 e=0x8 c=-ftemplate-depth=4294967297 o=-ftemplate-depth=4294967297"}},
      {{"-ftemplate-depth-7"}, CXX, {"-ftemplate-depth= arg='7' v=7 e=0 c=-ftemplate-depth=7 o=-ftemplate-depth-7"}},
      {{"--include-barrier"}, C, {"-I arg='-' v=1 e=0 c=-I|- o=--include-barrier"}},
      {{"-fargument-alias"}, CXX, {"<ignore> arg=null v=1 e=0 c=null o=-fargument-alias"}},
      {{"-fdiagnostics-color=always"},
       DRIVER,
       {"-fdiagnostics-color= arg='always' v=1 e=0 c=-fdiagnostics-color=always o=-fdiagnostics-color=always"}},
      {{"-fno-diagnostics-color"},
       DRIVER,
       {"-fdiagnostics-color= arg='never' v=0 e=0 c=-fdiagnostics-color=never o=-fno-diagnostics-color"}},
      {{"-mfpu=neon", "-mfpu=nope"},
       CXX,
       {"-mfpu= arg='neon' v=8 e=0 c=-mfpu=neon o=-mfpu=neon",
        "-mfpu= arg='nope' v=1 e=0x20 c=-mfpu=nope o=-mfpu=nope"}},
      {{"-march=native"}, CXX, {"-march= arg='native' v=1 e=0 c=-march=native o=-march=native"}},
      {{"-mhard-float"}, CXX, {"-mfloat-abi= arg='hard' v=2 e=0 c=-mfloat-abi=hard o=-mhard-float"}},
      {{"-mno-hard-float"}, CXX, {"<unknown> arg='-mno-hard-float' v=0 e=0x40 c=-mno-hard-float o=-mno-hard-float"}},
  });
}

TEST(Decode, Pruning)
{
  // A later option removes an earlier one that it overrides, and only the last of a chain remains:
  // -pie -shared -no-pie leaves one record. Error 0x4 does not prevent this, as the -marm and
  // -mthumb row shows.
  check({
      {{"-fomit-frame-pointer", "-fno-omit-frame-pointer"},
       CXX,
       {"-fomit-frame-pointer arg=null v=0 e=0 c=-fno-omit-frame-pointer o=-fno-omit-frame-pointer"}},
      {{"-marm", "-mthumb"}, DRIVER, {"-mthumb arg=null v=1 e=0x4 c=-mthumb o=-mthumb"}},
      {{"-fPIC", "-fpie"}, DRIVER, {"-fpie arg=null v=1 e=0x4 c=-fpie o=-fpie"}},
      {{"-fpie", "-fPIC"}, DRIVER, {"-fPIC arg=null v=1 e=0x4 c=-fPIC o=-fPIC"}},
      {{"-pie", "-shared", "-no-pie"}, DRIVER, {"-no-pie arg=null v=1 e=0 c=-no-pie o=-no-pie"}},
      // Joined options and options of no ring stay.
      {{"-O1", "-O2", "-c", "-c"},
       DRIVER,
       {"-O arg='1' v=1 e=0x4 c=-O1 o=-O1", "-O arg='2' v=1 e=0x4 c=-O2 o=-O2", "-c arg=null v=1 e=0 c=-c o=-c",
        "-c arg=null v=1 e=0 c=-c o=-c"}},
      // A record with another error does not cancel, nor is cancelled.
      {{"-mthumb", "-marm=x"},
       DRIVER,
       {"-mthumb arg=null v=1 e=0x4 c=-mthumb o=-mthumb", "<unknown> arg='-marm=x' v=1 e=0 c=-marm=x o=-marm=x"}},
      // The last colour setting is handled first.
      {{"x.c", "-fdiagnostics-color=never", "-fdiagnostics-color=auto"},
       DRIVER,
       {"-fdiagnostics-color= arg='auto' v=2 e=0 c=-fdiagnostics-color=auto o=-fdiagnostics-color=auto",
        "<input> arg='x.c' v=1 e=0 c=x.c o=x.c"}},
  });
}

TEST(Decode, FindOpt)
{
  // The input is the word without its first dash, so "-help=common" stands for --help=common. The
  // longest table name that fits wins: "gdwarf-4" finds -gdwarf- and "gdwarf4" falls back to
  // -gdwarf. The mask decides between rows that both fit, as with "I-".
  struct {
    const char *input;
    unsigned int mask;
    const char *want;
  } cases[] = {
      {"fsanitize=address", DRIVER, "-fsanitize="},
      {"gdwarf-4", DRIVER, "-gdwarf-"},
      {"gdwarf4", DRIVER, "-gdwarf"},
      {"gno-split-dwarf", DRIVER, "<unknown>"},  // the remapping prefix stops the walk
      {"Wall", DRIVER, "-Wall"},                 // another class's row is still found
      {"I-", C, "-I"},                           // Ada's -I- is not C's
      {"I-", 0x1, "-I-"},
      {"-help=common", DRIVER, "--help="},
      {"-hel", DRIVER, "--help"},
      {"-", DRIVER, "<unknown>"},
      {"qqq", DRIVER, "<unknown>"},
      {"zzz", DRIVER, "-z"},  // a joined argument
      {"###", DRIVER, "-###"},
  };
  // The whole table is looked up in one run. The expected text below is built by the same loop
  // order, so the two can be compared as one string.
  child_result r = run([&] {
    for (const auto &c : cases)
      printf("%s=%s\n", c.input, code_text(find_opt(c.input, c.mask)).c_str());
  });
  std::string want;
  for (const auto &c : cases)
    want += std::string(c.input) + "=" + c.want + "\n";
  EXPECT_EQ(r.out, want);
}

TEST(Decode, IntegralArgument)
{
  // -1 means "not a number", which cannot clash with a real value because a sign is refused too.
  // An empty text counts as 0, but "0x" without digits is refused. INT_MAX is the last value
  // accepted, in decimal and in hex; one more gives -1 and does not wrap.
  struct {
    const char *text;
    int want;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"0x1f", 31},
      {"0XFF", 255},
      {"0x", -1},
      {"-5", -1},
      {"5k", -1},
      {"0x1g", -1},
      {" 5", -1},
      {"2147483647", INT_MAX},
      {"2147483648", -1},
      {"4294967297", -1},
      {"0x7fffffff", INT_MAX},
      {"0x100000001", -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(integral_argument(c.text), c.want) << c.text;
}

TEST(Decode, GeneratedOptions)
{
  child_result r = run([] {
    // The same record is filled four times, so each call has to set every field that show prints.
    // The null argument of the second line proves that "plusrt" is gone.
    cl_decoded_option d;
    generate_option(OPT_l, "plusrt", 1, OPTION_CLASS_DRIVER, &d);
    printf("%s\n", show(d).c_str());
    // Value 0 asks for the negative spelling, hence -Wno-all. The record carries error 0x4 because
    // -Wall is not a driver option.
    generate_option(OPT_Wall, nullptr, 0, OPTION_CLASS_DRIVER, &d);
    printf("%s\n", show(d).c_str());
    generate_option(OPT_x, "c++-header", 1, OPTION_CLASS_DRIVER, &d);
    printf("%s\n", show(d).c_str());
    // An input file needs no mask. Its name serves as the argument, the canonical form and the
    // original text.
    generate_option_input_file("a.cc", &d);
    printf("%s\n", show(d).c_str());
  });
  // -l and -x are generated with the argument as a separate word, which gives the bar in the
  // canonical form and a space in the original text.
  EXPECT_EQ(r.out, "-l arg='plusrt' v=1 e=0 c=-l|plusrt o=-l plusrt\n"
                   "-Wall arg=null v=0 e=0x4 c=-Wno-all o=-Wno-all\n"
                   "-x arg='c++-header' v=1 e=0 c=-x|c++-header o=-x c++-header\n"
                   "<input> arg='a.cc' v=1 e=0 c=a.cc o=a.cc\n");
}

}  // namespace
