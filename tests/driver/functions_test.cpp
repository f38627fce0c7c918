// Spec functions: what each returns into the expansion, and the calls that
// are reported.
#include "driver_test.h"

#include <scratch_dir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace driver_test;

namespace {

// One row of the table: the command line to handle, the spec to expand and what must come of it.
struct function_case {
  std::vector<const char *> args;
  const char *spec;
  // With "!" only standard error is compared, not the expansion. Without it, standard error must
  // be empty.
  const char *expected;  // the arguments, or the standard error after "!"
  // Stays 0 for errors that are reported but not fatal, such as a word that is no number in %:gt.
  int status;
};

// Rows worth tracing: with -mver=9.2 -mver=10.1 the last switch counts, so >= 10.0 holds. With no
// -mver at all, "<" and the negated "!<" and "!>" hold, while ">=" does not. "><" takes a value
// between its two bounds, and "<>" one outside them, so 10.1 against 10.0 and 10.2 passes the
// first and fails the second. For %:pass-through-libs, "-l m" is joined to -lm, y.o and a are
// dropped, and a final -l with no name adds nothing.
const function_case function_cases[] = {
    // getenv: the value taken literally, the suffix expanded.
    {{}, "%:getenv(DRIVER_TEST_VALUE /x%O)", "a%b c/x.o", 0},
    {{},
     "%:getenv(DRIVER_TEST_UNSET /x)",
     "!velk++: fatal error: environment variable 'DRIVER_TEST_UNSET' not defined\n"
     "compilation terminated.\n",
     1},
    {{}, "%:getenv(ONE)", "", 0},
    // if-exists and if-exists-else need an absolute readable name.
    {{}, "%:if-exists(/dev/null) %:if-exists(/no/such/file) %:if-exists(dev/null)", "/dev/null", 0},
    {{}, "%:if-exists-else(/no/such/file other) %:if-exists-else(/dev/null other)", "other /dev/null", 0},
    // version-compare against the value of the last live switch.
    {{"-mver=9.2", "-mver=10.1"}, "%:version-compare(>= 10.0 mver= new)", "new", 0},
    {{"-mver=10.1"}, "%:version-compare(>= 10.2 mver= new)", "", 0},
    {{"-mver=10.1"}, "%:version-compare(>< 10.0 10.2 mver= between)", "between", 0},
    {{"-mver=10.1"}, "%:version-compare(<> 10.0 10.2 mver= outside)", "", 0},
    {{}, "%:version-compare(< 1 mver= no-switch)%:version-compare(>= 1 mver= never)", "no-switch", 0},
    {{}, "%:version-compare(!< 1 mver= a) %:version-compare(!> 1 mver= b)", "a b", 0},
    {{"-mver=1.02"},
     "%:version-compare(>= 1 mver= x)",
     "!velk++: fatal error: invalid version number '1.02'\ncompilation terminated.\n",
     1},
    {{"-mver=1..2"},
     "%:version-compare(>= 1 mver= x)",
     "!velk++: fatal error: invalid version number '1..2'\ncompilation terminated.\n",
     1},
    {{},
     "%:version-compare(>= 1)",
     "!velk++: fatal error: too few arguments to %:version-compare\ncompilation terminated.\n",
     1},
    {{},
     "%:version-compare(>< 1 mver= x)",
     "!velk++: fatal error: too few arguments to %:version-compare\ncompilation terminated.\n",
     1},
    {{},
     "%:version-compare(>= 1 2 mver= x)",
     "!velk++: fatal error: too many arguments to %:version-compare\ncompilation terminated.\n",
     1},
    {{},
     "%:version-compare(== 1 mver= x)",
     "!velk++: fatal error: unknown operator '==' in %:version-compare\ncompilation terminated.\n",
     1},
    // replace-extension cuts only in the last component.
    {{}, "%:replace-extension(dir/a.c .o) %:replace-extension(a.d/b .o)", "dir/a.o a.d/b.o", 0},
    {{},
     "%:replace-extension(a)",
     "!velk++: fatal error: too few arguments to %:replace-extension\ncompilation terminated.\n",
     1},
    {{},
     "%:replace-extension(a b c)",
     "!velk++: fatal error: too many arguments to %:replace-extension\ncompilation terminated.\n",
     1},
    // pass-through-libs: -l in both spellings and archives.
    {{},
     "%:pass-through-libs(-l m lib/x.a -lfoo y.o a -l)",
     "-plugin-opt=-pass-through=-lm -plugin-opt=-pass-through=lib/x.a -plugin-opt=-pass-through=-lfoo",
     0},
    // gt and debug-level-gt.
    {{}, "%:gt(5) %{%:gt(1 2 3):no}%{%:gt(4 3):yes}", "yes", 0},
    {{}, "%{%:gt(x 1):yes}", "!velk++: error: argument 'x' to %:gt is not a number\n", 0},
    {{}, "%{%:gt():yes}", "!velk++: error: too few arguments to %:gt\n", 0},
    {{"-g2"}, "%{%:debug-level-gt(1):deep}%{%:debug-level-gt(2):deeper}", "deep", 0},
    {{}, "%{%:debug-level-gt(one):x}", "!velk++: error: argument 'one' to %:debug-level-gt is not a number\n", 0},
    {{},
     "%:debug-level-gt(1 2)",
     "!velk++: fatal error: wrong number of arguments to %:debug-level-gt\ncompilation terminated.\n",
     1},
    // A wrong count of words is the spec writer's error.
    {{}, "%:include()", "!velk++: fatal error: wrong number of arguments to %:include\ncompilation terminated.\n", 1},
    {{},
     "%:replace-outfile(a)",
     "!velk++: fatal error: wrong number of arguments to %:replace-outfile\ncompilation terminated.\n",
     1},
    {{},
     "%:remove-outfile(a b)",
     "!velk++: fatal error: wrong number of arguments to %:remove-outfile\ncompilation terminated.\n",
     1},
    {{},
     "%:find-file()",
     "!velk++: fatal error: wrong number of arguments to %:find-file\ncompilation terminated.\n",
     1},
    {{},
     "%:find-plugindir(x)",
     "!velk++: fatal error: wrong number of arguments to %:find-plugindir\ncompilation terminated.\n",
     1},
    // sanitize reads the option state.
    {{"-fsanitize=address"}, "%{%:sanitize(address):asan}%{%:sanitize(thread):tsan}", "asan", 0},
    {{"-fsanitize=leak"}, "%{%:sanitize(leak):lsan}", "lsan", 0},
    // find-file falls back to the name.
    {{}, "%:find-file(no-such-crt.o)", "no-such-crt.o", 0},
    // The compare-debug functions say nothing outside -fcompare-debug.
    {{}, "%:compare-debug-dump-opt() %:compare-debug-self-opt() %:compare-debug-auxbase-opt(a.gk)", "", 0},
    {{},
     "%:compare-debug-self-opt(x)",
     "!velk++: fatal error: too many arguments to %:compare-debug-self-opt\ncompilation terminated.\n",
     1},
};

// Runs each row in its own child, so options and errors of one row cannot affect the next. The
// spec text is attached to every check, because a failure would otherwise not tell which row it
// came from.
TEST(SpecFunctions, Table)
{
  // Set before run(), so the children start with these values. The '%' and the blank show that the
  // value is not expanded as a spec.
  setenv("DRIVER_TEST_VALUE", "a%b c", 1);
  // Defined on purpose: %:getenv with a single word gives nothing even though the variable exists.
  setenv("ONE", "1", 1);
  unsetenv("DRIVER_TEST_UNSET");
  for (const function_case &c : function_cases) {
    child_result r = run([&] {
      // Options the functions read are handled, the rest saved.
      std::vector<const char *> argv = {"velk++"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(nullptr);
      cl_decoded_option *decoded;
      unsigned int count;
      decode_cmdline_options_to_array(unsigned(argv.size() - 1), argv.data(), OPTION_CLASS_DRIVER, &decoded, &count);
      cl_option_handlers handlers;
      set_option_handlers(&handlers);
      // Unlike set_switches(), this sends each option through the handlers, which update
      // global_options as well. %:sanitize and %:debug-level-gt read that state, so merely saving
      // the switches would not be enough. Entry 0, the program name, is skipped.
      for (unsigned i = 1; i < count; i++)
        read_cmdline_option(&global_options, &global_options_set, &decoded[i], 0, OPTION_CLASS_DRIVER, &handlers,
                            global_dc);
      free(decoded);
      // As in set_switches(), room is made for the zeroed entry that ends the list; it must come
      // after the last option is handled.
      alloc_switch();
      switches[n_switches] = {};
      // Only the input context is set up; hello.c is not added to the input files. The ".o" that
      // %O gives in the first row is expanded in this context.
      set_input_file("hello.c");
      printf("%s\n", expand(c.spec).c_str());
    });
    // Skips the "!" marker itself, so the text after it must match standard error in full.
    if (c.expected[0] == '!') {
      EXPECT_EQ(r.err, c.expected + 1) << c.spec;
    } else {
      EXPECT_EQ(r.err, "") << c.spec;
      EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.spec;
    }
    EXPECT_EQ(r.status, c.status) << c.spec;
  }
}

TEST(SpecFunctions, UndefinedVariableForHelp)
{
  // When the driver only prints help or its version, a variable's name
  // stands for its missing value.
  child_result r = run([] {
    // Without this flag the same call is a fatal error, as the table's row for this variable
    // shows. The suffix is still appended, which gives DRIVER_TEST_UNSET/lib.
    spec_undefvar_allowed = true;
    printf("%s\n", expand("%:getenv(DRIVER_TEST_UNSET /lib)").c_str());
  });
  EXPECT_EQ(r.out, "DRIVER_TEST_UNSET/lib\n");
}

TEST(SpecFunctions, OutputSlots)
{
  child_result r = run([] {
    // The order matters: the two inputs are counted here, set_input_file() then allocates outfiles
    // from that count, and only after that can the slots be filled.
    set_switches({"a.c", "b.c"});
    set_input_file("a.c");
    outfiles[0] = "a.o";
    outfiles[1] = "b.o";
    // Both functions look a slot up by its current name. a.o becomes new.o in slot 0, and removing
    // b.o leaves slot 1 null without moving the others, so a slot keeps matching its input.
    expand("%:replace-outfile(a.o new.o)");
    printf("%s %s\n", outfiles[0], outfiles[1]);
    expand("%:remove-outfile(b.o)");
    printf("%s %s\n", outfiles[0], outfiles[1] ? outfiles[1] : "(none)");
  });
  EXPECT_EQ(r.out, "new.o b.o\nnew.o (none)\n");
}

// The spec file defines extra_test, and the same text then refers to it. This works because
// %:include is carried out during the expansion, before %(extra_test) is reached.
TEST(SpecFunctions, IncludeReadsASpecFile)
{
  korvel_test::ScratchDir dir;
  dir.write("extra.spec", "*extra_test:\n-DEXTRA\n");
  // Added in the parent, and inherited by the child. The slash is needed because the file name is
  // joined straight onto the prefix.
  add_prefix(&startfile_prefixes, (dir.path() + "/").c_str(), nullptr, PREFIX_PRIORITY_B_OPT, 0, 0);
  child_result r = run([] { printf("%s\n", expand("%:include(extra.spec)%(extra_test)").c_str()); });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "-DEXTRA\n");
  // The prefix was added outside the child, so it would stay for the later tests of this process
  // if it were not reset.
  path_prefix_reset(&startfile_prefixes);
}

TEST(SpecFunctions, CompareDebugDumpOptions)
{
  // Both compilations name their dumps and share one random seed.
  child_result r = run([] {
    set_switches({"-c", "-o", "out.o"});
    set_input_file("hello.c");
    // A value of 1 stands for the first compilation and -1 for the second. Each expansion records
    // its dump file, in slot 0 and slot 1 of debug_check_temp_file respectively.
    compare_debug = 1;
    set_spec("dumpopt", "%:compare-debug-dump-opt()", false);
    std::string first = expand("%(dumpopt)");
    compare_debug = -1;
    std::string second = expand("%(dumpopt)");
    printf("%s\n%s\n", debug_check_temp_file[0], debug_check_temp_file[1]);
    // The seed option is the first word of each expansion, so it is cut at the first blank.
    std::string seed1 = first.substr(0, first.find(' '));
    std::string seed2 = second.substr(0, second.find(' '));
    // The seed's digits differ from run to run. Only the 16 characters of "-frandom-seed=0x" are
    // printed, with 1 if both seeds are equal.
    printf("%s %d\n", seed1.substr(0, 16).c_str(), seed1 == seed2);
  });
  EXPECT_EQ(r.err, "");
  // Stops here if the child failed, before its output is taken apart.
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> lines;
  // Splits the output at its newlines: two dump names and the seed line. Each line printed above
  // ends in one, so nl is found each time.
  for (size_t at = 0; at < r.out.size();) {
    size_t nl = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // The names are temporary, so only their endings are fixed: 4 characters for the first
  // compilation, 7 for the second.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), ".gkd");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 7), ".gk.gkd");
  EXPECT_EQ(lines[2], "-frandom-seed=0x 1");
}

}  // namespace
