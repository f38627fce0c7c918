// The spec interpreter and its conditionals: a table of command lines and
// spec texts against the arguments they expand into, and the malformed
// specs that end the run.
#include "driver_test.h"

#include <diag/diagnostic.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace driver_test;

namespace {

// Runs spec texts through the interpreter and compares the words, files and messages they produce.
// Switches and the input file are set before expand, because conditionals and file name escapes
// read them. The SpecExpand table covers specs that succeed, and fatal_cases those that end the
// run with status 1. The remaining tests look past the expanded text at the state it leaves:
// argbuf, the two delete queues, outfiles, the error count and the validated marks on switches.
// Each test sets the driver's global flags inside the function it hands to run.
struct expand_case {
  const char *name;
  std::vector<const char *> args;
  const char *spec;
  // The resulting words joined by single blanks, or empty when the spec yields none.
  const char *expected;
};

// The ordered set keeps command-line order across its three patterns. A starred test sees both -O1
// and -O3, while a plain test sees only the last, so that row gives "three". In %.d%* only the
// last path component is searched for a suffix: out.o becomes out.d, but dir.x/out has none there
// and becomes dir.x/out.d. %x stores each option once, and %X puts them out in the order they were
// first met.
const expand_case expand_cases[] = {
    {"blanks separate words", {}, "a  b\tc", "a b c"},
    {"backslash quotes a blank", {}, "a\\ b c", "a b c"},
    {"backslash at the end", {}, "abc\\", "abc"},
    {"percent joins the word it is in", {}, "50%% x", "50% x"},
    {"percent alone joins the next word", {}, "a %% b", "a %b"},
    {"base names", {}, "%b.o %B", "hello.o hello.cc"},
    {"input name", {}, "-c %i", "-c dir/hello.cc"},
    {"object suffix", {}, "x%O", "x.o"},
    {"named spec", {"-dfoo"}, "%(cpp_debug_options)", "-dfoo"},
    {"undefined spec is nothing", {}, "%(no_such_spec)x", "x"},
    {"spec name running into the end", {}, "a %(cpp_debug_options", "a"},
    {"switch with its argument", {"-o", "out"}, "%{o*}", "-o out"},
    {"star body inserts the argument", {"-o", "out"}, "%{o*:%*}", "out"},
    {"text glued to the inserted tail", {"-mcpu=cortex-a9"}, "%{mcpu=*:-x%*}", "-xcortex-a9"},
    {"negated starred test", {}, "%{!o*:%b%O}", "hello.o"},
    {"negated starred test with the switch", {"-o", "out"}, "%{!o*:%b%O}", ""},
    {"ordered set", {"-DX", "-UY", "-Afoo", "-DZ=1"}, "%{D*&U*&A*}", "-D X -U Y -A foo -D Z=1"},
    {"separate macro name", {"-D", "NAME"}, "%{DNAME:yes}", "yes"},
    {"a one-letter prefix takes every -O", {"-O1", "-O3"}, "%{O*}", "-O1 -O3"},
    {"only the last -O is live", {"-O1", "-O3"}, "%{O1:one}%{O3:three}", "three"},
    {"later no- form wins", {"-ffoo", "-fno-foo"}, "%{ffoo:on}%{fno-foo:off}", "off"},
    {"later positive form wins", {"-fno-foo", "-ffoo"}, "%{ffoo:on}%{fno-foo:off}", "on"},
    {"n-way first branch", {"-static"}, "%{static:a;shared:b;:c}", "a"},
    {"n-way second branch", {"-shared"}, "%{static:a;shared:b;:c}", "b"},
    {"n-way otherwise", {}, "%{static:a;shared:b;:c}", "c"},
    {"n-way first true branch only", {"-static", "-shared"}, "%{static:a;shared:b;:c}", "a"},
    {"disjunction", {"-MM"}, "%{E|M|MM:pre}", "pre"},
    {"suffix test", {}, "%{.cc:cc}%{.c:c}", "cc"},
    {"language test", {}, "%{,c++:lang}%{,c:no}", "lang"},
    {"function test true", {}, "%{%:gt(3 1):yes}", "yes"},
    {"function test false", {}, "%{%:gt(1 3):yes}", ""},
    {"removed switch tests dead", {"-fx"}, "%<fx %{fx:seen}", ""},
    {"removed by prefix", {"-fa", "-fb", "-g"}, "%<f* %{f*} %{g}", "-g"},
    {"nested conditionals", {"-c", "-o", "x.o"}, "%{c:%{o*:%*}%{!o*:%b%O}}", "x.o"},
    {"suffix substitution", {"-o", "out.o"}, "%{o*:%.d%*}", "out.d"},
    {"suffix substitution without a dot", {"-o", "dir.x/out"}, "%{o*:%.d%*}", "dir.x/out.d"},
    {"multilib OS directory", {}, "lib/%M", "lib/."},
    {"system root", {}, "--sysroot=%R", "--sysroot=/root"},
    {"bit bucket", {}, "-o %j", "-o /dev/null"},
    {"repeated linker option", {}, "%x{--a} %x{--b} %x{--a} rest %X", "rest --a --b"},
    {"linker option running into the end", {}, "%X %x{--c", ""},
    {"assembler and preprocessor options", {}, "%Y %Z", ""},
    {"spec function in a word", {}, "pre%:gt(2 1)post", "pre post"},
    {"escaped atom", {"-f+x"}, "%{f\\+x:yes}", "yes"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// expand_case. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const expand_case &c, std::ostream *os)
{
  *os << c.spec;
}

class SpecExpand : public ::testing::TestWithParam<expand_case> {};

TEST_P(SpecExpand, Arguments)
{
  const expand_case &c = GetParam();
  child_result r = run([&] {
    set_switches(c.args);
    // The .cc name decides the suffix and language rows, and %b and %B take hello and hello.cc
    // from it.
    set_input_file("dir/hello.cc");
    target_system_root = "/root";
    printf("%s\n", expand(c.spec).c_str());
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(c.expected) + "\n");
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// two rows must still differ after the replacement. "n-way otherwise" becomes n_way_otherwise. The
// cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Table, SpecExpand, ::testing::ValuesIn(expand_cases), [](const auto &info) {
  std::string n = info.param.name;
  for (char &ch : n)
    if (!isalnum(static_cast<unsigned char>(ch)))
      ch = '_';
  return n;
});

// The message is the bare text; fatal builds from it the whole of what standard error must hold.
struct fatal_case {
  const char *spec;
  const char *message;
};

// For a braced spec the message quotes everything after the opening brace, up to the end of the
// text and not just to the closing brace. It then names the character where parsing stopped; in
// "%{a" that is the terminating NUL, written out as \x00.
const fatal_case fatal_cases[] = {
    {"a %", "spec 'a %' invalid"},
    {"%x--a", "spec '%x--a' has invalid '%x-'"},
    {"%Wo", "spec '%Wo' has invalid '%Wo'"},
    {"%g.s%O.x", "spec '%g.s%O.x' has invalid '%0.'"},
    {"%{a&b|c:x}", "braced spec 'a&b|c:x}' is invalid at '|'"},
    {"%{!a&b}", "braced spec '!a&b}' is invalid at '&'"},
    {"%{:x}", "braced spec ':x}' is invalid at ':'"},
    {"%{a:x;:y;b:z}", "braced spec 'a:x;:y;b:z}' is invalid at 'b'"},
    {"%{.c*:x}", "braced spec '.c*:x}' is invalid at ':'"},
    {"%{a?}", "braced spec 'a?}' is invalid at '?'"},
    {"%{a", "braced spec 'a' is invalid at '\\x00'"},
    {"%{a\\", "braced spec 'a\\' ends in escape"},
    {"%{a:x", "braced spec body 'x' is invalid"},
    {"%{a:%*}", "braced spec body '%*}' is invalid"},
    {"%:bad name(x)", "malformed spec function name"},
    {"%:f", "no arguments for spec function"},
    {"%:f(a", "malformed spec function arguments"},
    {"%:nope()", "unknown spec function 'nope'"},
};

TEST(Spec, MalformedSpecsAreFatal)
{
  for (const fatal_case &c : fatal_cases) {
    child_result r = run([&] {
      // The conditions on a hold with this switch, so the rows with a broken body test it under a
      // true condition.
      set_switches({"-a"});
      set_input_file("hello.c");
      expand(c.spec);
    });
    EXPECT_EQ(r.status, 1) << c.spec;
    EXPECT_EQ(r.err, fatal(c.message)) << c.spec;
  }
}

TEST(Spec, RecoverableErrorsGoOn)
{
  child_result r = run([] {
    set_input_file("hello.c");
    printf("%s\n", expand("a %* b %q c").c_str());
    printf("%s\n", expand("x %e-o given twice\n y").c_str());
    // A missing linker script leaves no empty word behind.
    printf("%s\n", expand("%Tno-such.ld  after").c_str());
    // Two errors come from the first spec, for %* and %q, and one from each of the others. Only %e
    // makes expand answer FAILED; the other faults drop their own escape and keep the words around
    // it.
    printf("errors %d\n", global_dc->kind_counts[DIAG_ERROR]);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a b c\nFAILED\nafter\nerrors 4\n");
  EXPECT_EQ(r.err, "velk++: error: spec failure: '%*' has not been initialized by pattern match\n"
                   "velk++: error: spec failure: unrecognized spec option 'q'\n"
                   "velk++: error: -o given twice\n"
                   "velk++: error: unable to locate default linker script 'no-such.ld' in the library search paths\n");
}

TEST(Spec, SelfReferenceIsStopped)
{
  child_result r = run([] {
    // Every expansion of loop meets loop again, so only the nesting limit ends it. The message
    // quotes the text of the named spec, not the outer one passed to expand.
    set_spec("loop", "x %(loop)", false);
    expand("%(loop)");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fatal("spec 'x %(loop)' nested too deeply"));
}

TEST(Spec, TemporaryNames)
{
  // %g names one file per suffix, %u a new one each time, and %U the last
  // %u of that suffix; all are deleted when the driver ends.
  child_result r = run([] {
    set_input_file("hello.c");
    expand("%g.s %g.s %u.s %U.s %g.o %u.s");
    // The words are compared one by one, so they are taken from argbuf and not from the joined
    // text. They are copied because the names are needed again after the files are deleted.
    std::vector<std::string> a(argbuf.data, argbuf.data + argbuf.length);
    printf("%d%d%d%d%d\n", a[0] == a[1], a[2] != a[0], a[3] == a[2], a[4] != a[0], a[5] != a[2]);
    int queued = 0;
    // Four files are expected from six words: the shared %g.s, the two %u.s and the %g.o. The
    // second %g.s and the %U.s reuse a name and must not be queued again.
    for (temp_file_node *t = always_delete_queue; t; t = t->next)
      queued++;
    printf("%d queued, %s\n", queued, a[0].substr(a[0].size() - 2).c_str());
    delete_temp_files();
    for (const std::string &name : a)
      if (access(name.c_str(), F_OK) == 0)
        printf("left %s\n", name.c_str());
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "11111\n4 queued, .s\n");
}

TEST(Spec, SaveTempsNames)
{
  child_result r = run([] {
    save_temps_flag = 1;
    set_input_file("dir/hello.c");
    // The directory of the input is left out, so saved files land in the current directory. %j
    // gives a real name here instead of the bit bucket.
    printf("%s\n", expand("%g.i %u.s %j").c_str());
    // A name that would be the input itself becomes a temporary file.
    set_input_file("hello.s");
    // A temporary name differs from run to run, so it is recognized by the "/cc" that starts its
    // last component.
    std::string name = expand("%g.s");
    printf("%s\n", name == "hello.s" ? "same" : name.find("/cc") != std::string::npos ? "temporary" : name.c_str());
    save_temps_flag = 2;
    save_temps_prefix = xstrdup("out/prog");
    save_temps_length = strlen(save_temps_prefix);
    printf("%s\n", expand("%g.i %b").c_str());
    // This setting puts .gk into the names, before the suffix in out/prog.gk.s and at the end in
    // out/prog.gk, so they cannot collide with those of the run above.
    compare_debug = -1;
    printf("%s\n", expand("%g.s %b").c_str());
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "hello.i hello.s hello\ntemporary\nout/prog.i out/prog\nout/prog.gk.s out/prog.gk\n");
}

TEST(Spec, OutputAndFailureFiles)
{
  // %w makes the word the output of the input; %W{...} and %d queue files.
  child_result r = run([] {
    set_switches({"-o", "x.o", "hello.c"});
    set_input_file("hello.c");
    // hello.s is both the recorded output and a file to delete on failure. It comes before x.o in
    // the spec but after it in the queue, since new entries go in front.
    expand("-o %w%b.s %W{o*} %dtemp");
    printf("%s|%s\n", args_text().c_str(), outfiles[0]);
    for (temp_file_node *t = failure_delete_queue; t; t = t->next)
      printf("fail %s\n", t->name);
    for (temp_file_node *t = always_delete_queue; t; t = t->next)
      printf("always %s\n", t->name);
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "-o hello.s -o x.o temp|hello.s\nfail x.o\nfail hello.s\nalways temp\n");
}

TEST(Spec, PipesJoinCommands)
{
  // The invoke_as shape with -pipe: the compiler writes to "-" and the
  // assembler joins the same command list; without -pipe the "|" goes.
  for (bool pipes : {true, false}) {
    child_result r = run([&] {
      use_pipes = pipes;
      // The commands are only printed, so comp and as need not exist.
      verbose_only_flag = 1;
      global_options.verbose_flag = 1;
      set_input_file("hello.c");
      // With pipes %m.s gives no word at all; otherwise it repeats the name that %|.s made.
      do_spec("comp -o %|.s |\n as %m.s");
    });
    EXPECT_EQ(r.status, 0);
    if (pipes) {
      EXPECT_EQ(r.err, "COLLECT_VELK_OPTIONS=\n comp -o - |\n as\n");
    } else {
      // One command per line, the temporary file handed from one to the other.
      size_t at = r.err.find(" comp -o ");
      // This must stop the test: with npos, at + 9 would wrap around to 8 and the name would be
      // cut from the wrong place. Nine is the length of " comp -o ".
      ASSERT_NE(at, std::string::npos) << r.err;
      std::string name = r.err.substr(at + 9, r.err.find('\n', at) - at - 9);
      EXPECT_EQ(r.err, "COLLECT_VELK_OPTIONS=\n comp -o " + name + "\nCOLLECT_VELK_OPTIONS=\n as " + name + "\n");
      EXPECT_EQ(name.substr(name.size() - 2), ".s");
    }
  }
}

TEST(Spec, ValidationMarksNamedSwitches)
{
  // Known switches named by any spec are accepted; unknown ones only when
  // a user spec file names them.
  child_result r = run([] {
    save_switch("-fknown", 0, nullptr, false, true);
    save_switch("-munknown", 0, nullptr, false, false);
    save_switch("-mother", 0, nullptr, false, false);
    // The last argument of save_switch says whether the switch is known, and the one here whether
    // the spec comes from the user. Only -fknown passes, which prints 100.
    validate_switches_from_spec("%{fknown:a} %{munknown:b} %{mother*:c}", false);
    printf("%d%d%d\n", switches[0].validated, switches[1].validated, switches[2].validated);
    // The names are found inside a disjunction, a nested body and a negated starred test. Marks
    // are never taken back, so the first digit stays 1 although this spec does not name fknown.
    validate_switches_from_spec("%{x|munknown:%{!mother*:c}}", true);
    printf("%d%d%d\n", switches[0].validated, switches[1].validated, switches[2].validated);
  });
  EXPECT_EQ(r.out, "100\n111\n");
}

}  // namespace
