// Optimisation-level defaults and the final option checks.
#include "options_test.h"

#include <options/params.h>
#include <options/target-hooks.h>

#include <diag/diagnostic.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace options_test;

namespace {

// Equal to the default mask of handle(). compile() passes it to the decoding, to the level
// defaults and to the handling of each option, so all three judge an option by the same classes.
constexpr unsigned int CXX = OPTION_CLASS_COMMON | OPTION_CLASS_TARGET | 0x20;
// A reference, so a case's show function reads what compile() has just left in the record rather
// than an earlier copy.
const velk_options &o = global_options;

// As a compiler proper: the level defaults, then the command line, then
// the final checks.
void compile(const std::vector<const char *> &args)
{
  std::vector<cl_decoded_option> d = decode(args, CXX);
  // The defaults take the whole decoded line at once and go in before any option is handled, so an
  // explicit option wins wherever it stands. With "-fno-omit-frame-pointer -O2", level 2 asks for
  // 1, and the handling below then puts back 0.
  default_options_optimization(&global_options, &global_options_set, d.data(), static_cast<unsigned int>(d.size()), 0,
                               CXX, test_handlers(), global_dc);
  // Starts at 1 because element 0 stands for the program name and is no option to handle.
  for (size_t i = 1; i < d.size(); i++)
    read_cmdline_option(&global_options, &global_options_set, &d[i], 0, CXX, test_handlers(), global_dc);
  // Comes last because the checks judge combinations: a sanitizer and the option it conflicts with
  // may stand in either order on the line.
  finish_options(&global_options, &global_options_set, 0);
}

// One command line and what it must produce. show runs in the child once compile() is done and
// prints the values of interest. out and err are each compared as a whole, so an empty err demands
// that nothing at all is reported.
struct Case {
  std::vector<const char *> args;
  std::function<void()> show;
  const char *out;
  const char *err;
};

// Gives each case a child of its own, so options set by one case cannot reach the next. The
// expectations stay in the parent, since a failure recorded inside the child would be lost with
// it.
void check(const std::vector<Case> &cases)
{
  for (const Case &c : cases) {
    child_result r = run([&] {
      compile(c.args);
      c.show();
    });
    std::string what;
    for (const char *a : c.args)
      what += std::string(a) + " ";
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

// The first number is the level, the other three are the size, fast and debug marks, in the order
// the expected strings of Levels use.
void level()
{
  printf("%d %d %d %d\n", o.optimize, o.optimize_size, o.optimize_fast, o.optimize_debug);
}

// The last level on the line decides and clears the marks of earlier ones: "-Ofast -O" ends as "1
// 0 0 0". A bare "-O" means 1, "-Os" is level 2 with the size mark and "-Og" level 1 with the
// debug mark. Numbers are capped at 255, so 300 becomes 255 while 99 stays. A bad argument is
// reported and the level before it, here 2, is kept.
TEST(Optimize, Levels)
{
  check({
      {{"-O", "-Os", "-O3"}, level, "3 0 0 0\n", ""},
      {{"-O99"}, level, "99 0 0 0\n", ""},
      {{"-O300"}, level, "255 0 0 0\n", ""},
      {{"-O2", "-Ox"},
       level,
       "2 0 0 0\n",
       "velk: error: argument to '-O' should be a non-negative integer, 'g', 's' or 'fast'\n"},
      {{"-Og"}, level, "1 0 0 1\n", ""},
      {{"-Ofast", "-O"}, level, "1 0 0 0\n", ""},
      {{"-Os"}, level, "2 1 0 0\n", ""},
  });
}

TEST(Optimize, Defaults)
{
  // The second column is an enumeration, not a switch, which is why it can reach 2. The levels do
  // not simply add up: the fourth column, inlining, is 0 at -O2 but 1 at -Os, and the fifth,
  // scheduling, is 1 at -O2 but 0 at -Os.
  auto flags = [] {
    printf("%d %d %d %d %d %d %d %d\n", o.flag_omit_frame_pointer, o.flag_vect_cost_model, o.flag_if_conversion,
           o.flag_inline_functions, o.flag_schedule_insns, o.flag_section_anchors, o.flag_sched_pressure,
           o.flag_unsafe_math_optimizations);
  };
  check({
      // At -O0 every plain row is turned off; the enumeration rows stay.
      {{}, flags, "0 0 0 0 0 0 0 0\n", ""},
      {{"-O1"}, flags, "1 0 1 0 0 1 1 0\n", ""},
      {{"-O2"}, flags, "1 1 1 0 1 1 1 0\n", ""},
      {{"-O3"}, flags, "1 2 1 1 1 1 1 0\n", ""},
      {{"-Os"}, flags, "1 1 1 1 0 1 1 0\n", ""},
      {{"-Og"}, flags, "1 0 0 0 0 1 1 0\n", ""},
      {{"-Ofast"}, flags, "1 2 1 1 1 1 1 1\n", ""},
      {{"-fno-omit-frame-pointer", "-O2", "-finline-functions"}, flags, "0 1 1 1 1 1 1 0\n", ""},
      {{"-O2"},
       [] {
         // The values at plain -O2, to be set against the two cases below: -Os brings the third
         // one down from 5 to 1, and -Og the second from 10000 to 1000.
         printf("%d %d %d %d\n", o.param_values[PARAM_MAX_FIELDS_FOR_FIELD_SENSITIVE],
                o.param_values[PARAM_LOOP_INVARIANT_MAX_BBS_IN_LOOP], o.param_values[PARAM_MIN_CROSSJUMP_INSNS],
                o.param_values[PARAM_ALLOW_STORE_DATA_RACES]);
       },
       "100 10000 5 0\n",
       ""},
      {{"-Os", "--param", "max-fields-for-field-sensitive=7"},
       [] {
         // The 7 given with --param must survive the level defaults, while the parameter not named
         // on the line takes the value for -Os.
         printf("%d %d %d\n", o.param_values[PARAM_MAX_FIELDS_FOR_FIELD_SENSITIVE],
                o.param_values[PARAM_MIN_CROSSJUMP_INSNS], o.param_values[PARAM_MAX_DSE_ACTIVE_LOCAL_STORES]);
       },
       "7 1 5000\n",
       ""},
      {{"-Og", "-fopenacc"},
       [] {
         // The 2 is below the table's own default of 4 for max-combine-insns, so it shows that -Og
         // really reached the parameters.
         printf("%d %d %d\n", o.param_values[PARAM_MAX_COMBINE_INSNS],
                o.param_values[PARAM_LOOP_INVARIANT_MAX_BBS_IN_LOOP], o.flag_ipa_pta);
       },
       "2 1000 1\n",
       ""},
      {{"-Ofast"}, [] { printf("%d\n", o.param_values[PARAM_ALLOW_STORE_DATA_RACES]); }, "1\n", ""},
  });
}

// Diagnostics are compared in full and in order, so a case with two conflicts also fixes which is
// reported first. The alignment case pins an inclusive bound: 65537 is refused and 65536 passes
// without a word.
TEST(Optimize, FinalChecks)
{
  // For cases where only the diagnostics matter; standard output must then be empty.
  auto none = [] {};
  // Several cases come in pairs that differ in one point. Sanitizing null turns
  // delete_null_pointer_checks to 0, while leak leaves it at -1. Asking for block partitioning
  // together with exceptions gives a note, while the same flag at -O2 ends at 0 silently. A dump
  // base takes its directory from -dumpdir or, failing that, from -auxbase, so "dir/y" gives
  // "dir/x.c", but "/dev/null" adds nothing.
  check({
      {{"-fsanitize=pointer-compare"},
       none,
       "",
       "velk: error: '-fsanitize=pointer-compare' must be combined with '-fsanitize=address' or "
       "'-fsanitize=kernel-address'\n"},
      {{"-fsanitize=pointer-subtract,kernel-address"}, none, "", ""},
      {{"-fsanitize=address,kernel-address"},
       none,
       "",
       "velk: error: '-fsanitize=address' is incompatible with '-fsanitize=kernel-address'\n"},
      {{"-fsanitize=address,thread"},
       none,
       "",
       "velk: error: '-fsanitize=address' and '-fsanitize=kernel-address' are incompatible with "
       "'-fsanitize=thread'\n"},
      {{"-fsanitize=leak,thread"},
       none,
       "",
       "velk: error: '-fsanitize=leak' is incompatible with '-fsanitize=thread'\n"},
      {{"-fsanitize-recover=thread,return"},
       none,
       "",
       "velk: error: '-fsanitize-recover=thread' is not supported\n"
       "velk: error: '-fsanitize-recover=return' is not supported\n"},
      {{"-fsanitize=null"},
       [] { printf("%d %d\n", o.flag_delete_null_pointer_checks, o.flag_aggressive_loop_optimizations); },
       "0 0\n",
       ""},
      {{"-fsanitize=leak"},
       [] { printf("%d %d\n", o.flag_delete_null_pointer_checks, o.flag_aggressive_loop_optimizations); },
       "-1 1\n",
       ""},
      {{"-fsanitize=address"},
       [] { printf("%d %d\n", o.flag_sanitize_address_use_after_scope, o.flag_stack_reuse); },
       "1 0\n",
       ""},
      {{"-fsanitize=address", "-fstack-reuse=all"},
       none,
       "",
       "velk: error: '-fsanitize-address-use-after-scope' requires '-fstack-reuse=none' option\n"},
      {{"-fsanitize=address", "-fzun-tm"},
       none,
       "",
       "velk: sorry, unimplemented: transactional memory is not supported with '-fsanitize=address'\n"},
      {{"-falign-loops=70000", "-falign-labels=65537", "-falign-jumps=65536"},
       none,
       "",
       "velk: error: -falign-loops=70000 is not between 0 and 65536\n"
       "velk: error: -falign-labels=65537 is not between 0 and 65536\n"},
      {{"-fno-unit-at-a-time", "-fsection-anchors", "-ftoplevel-reorder"},
       none,
       "",
       "velk: error: section anchors must be disabled when unit-at-a-time is disabled\n"
       "velk: error: toplevel reorder must be disabled when unit-at-a-time is disabled\n"},
      {{"-fno-toplevel-reorder", "-fsection-anchors"},
       none,
       "",
       "velk: error: section anchors must be disabled when toplevel reorder is disabled\n"},
      {{"-fpie"}, [] { printf("%d %d %d\n", o.flag_pie, o.flag_pic, o.flag_shlib); }, "1 1 0\n", ""},
      {{"-fPIC"}, [] { printf("%d %d %d\n", o.flag_pie, o.flag_pic, o.flag_shlib); }, "0 2 1\n", ""},
      {{},
       [] { printf("%d %d %d %d\n", o.flag_pie, o.flag_pic, o.flag_stack_protect, o.flag_no_inline); },
       "0 0 0 1\n",
       ""},
      {{"-flto=4", "-fno-use-linker-plugin", "-fno-fat-lto-objects"},
       [] { printf("%d %d %d\n", o.flag_generate_lto, o.flag_fat_lto_objects, o.flag_whole_program); },
       "1 1 0\n",
       "velk: error: '-fno-fat-lto-objects' are supported only with linker plugin\n"},
      {{"-fsplit-stack"},
       [] { printf("%d\n", o.flag_split_stack); },
       "0\n",
       "velk: error: '-fsplit-stack' is not supported by this compiler configuration\n"},
      {{"-fexceptions", "-freorder-blocks-and-partition"},
       [] { printf("%d %d\n", o.flag_reorder_blocks_and_partition, o.flag_reorder_blocks); },
       "0 1\n",
       "velk: note: '-freorder-blocks-and-partition' does not work with exceptions on this architecture\n"},
      {{"-O2", "-fexceptions"}, [] { printf("%d\n", o.flag_reorder_blocks_and_partition); }, "0\n", ""},
      {{"-fzun-tm", "-fnon-call-exceptions"},
       none,
       "",
       "velk: sorry, unimplemented: transactional memory is not supported with non-call exceptions\n"},
      {{"-fself-test=x", "-gsplit-dwarf"},
       [] { printf("%d %d\n", o.flag_syntax_only, o.debug_generate_pub_sections); },
       "1 2\n",
       ""},
      {{"-fconserve-stack", "-fvect-cost-model=cheap", "-fno-tree-loop-if-convert"},
       [] {
         // No option on this line is a --param, yet the parameters must follow from the flags.
         printf("%d %d %d %d\n", o.param_values[PARAM_LARGE_STACK_FRAME],
                o.param_values[PARAM_LARGE_STACK_FRAME_GROWTH],
                o.param_values[PARAM_VECT_MAX_VERSION_FOR_ALIAS_CHECKS], o.param_values[PARAM_MAX_STORES_TO_SINK]);
       },
       "100 40 6 0\n",
       ""},
      {{"-dumpbase", "x.c", "-dumpdir", "out/"}, [] { printf("%s\n", o.dump_base_name); }, "out/x.c\n", ""},
      {{"-dumpbase", "x.c", "-auxbase", "dir/y"}, [] { printf("%s\n", o.dump_base_name); }, "dir/x.c\n", ""},
      {{"-dumpbase", "x.c", "-auxbase", "/dev/null"}, [] { printf("%s\n", o.dump_base_name); }, "x.c\n", ""},
  });
}

TEST(Optimize, TableShape)
{
  // by_rule is indexed by the rule's own value, so a new rule of 12 or more needs a larger array.
  // The closing LEVEL_RULE_END entry ends the walk and is not counted.
  unsigned int rows = 0, by_rule[12] = {};
  for (const default_options *d = default_options_table; d->levels != LEVEL_RULE_END; d++, rows++)
    by_rule[d->levels]++;
  // The seven counts below add up to 92 (26 + 9 + 37 + 3 + 15 + 1 + 1), so no row can carry a rule
  // that is not listed here.
  EXPECT_EQ(rows, 92u);
  EXPECT_EQ(by_rule[LEVEL_RULE_1_PLUS], 26u);
  EXPECT_EQ(by_rule[LEVEL_RULE_1_PLUS_NOT_DEBUG], 9u);
  EXPECT_EQ(by_rule[LEVEL_RULE_2_PLUS], 37u);
  EXPECT_EQ(by_rule[LEVEL_RULE_2_PLUS_SPEED_ONLY], 3u);
  EXPECT_EQ(by_rule[LEVEL_RULE_3_PLUS], 15u);
  EXPECT_EQ(by_rule[LEVEL_RULE_3_PLUS_AND_SIZE], 1u);
  EXPECT_EQ(by_rule[LEVEL_RULE_FAST], 1u);
  // Pins places as well as counts: with 92 rows, index 91 is the last one. Adding a row before
  // these shifts the indices.
  EXPECT_EQ(default_options_table[79].code, OPT_finline_functions);
  EXPECT_EQ(default_options_table[80].code, OPT_finline_functions_called_once);
  EXPECT_EQ(default_options_table[91].code, OPT_ffast_math);
}

}  // namespace
