// Parameters: the table, "--param NAME=VALUE" with its range checks and
// value names, and values set only when not given explicitly.
#include "options_test.h"

#include <options/params.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace options_test;

namespace {

// Checks the whole table by the shape of its ranges, then a few rows in detail. The three counts
// add up to 206 (134 + 55 + 17), the number of parameters that Registry expects.
TEST(Params, Table)
{
  unsigned int both = 0, none = 0, min_only = 0, names = 0;
  std::set<std::string> seen;
  for (int i = 0; i < LAST_PARAM; i++) {
    const param_info &p = lang_independent_params[i];
    // insert() reports false for a name already seen, so this catches two rows with the same
    // option name.
    EXPECT_TRUE(seen.insert(p.option).second) << p.option;
    // The order of the tests matters: 0 and 0 means no range and must be taken out first, or it
    // would land among the rows with only a minimum. Those are rows whose maximum does not exceed
    // the minimum, such as 1 and 0 or 2 and 2.
    if (p.min_value == 0 && p.max_value == 0)
      none++;
    else if (p.min_value < p.max_value)
      both++;
    else
      min_only++;
    names += p.value_names != nullptr;
  }
  EXPECT_EQ(none, 134u);
  EXPECT_EQ(both, 55u);
  EXPECT_EQ(min_only, 17u);
  EXPECT_EQ(names, 1u);
  // Rows picked for their differing ranges, among them a negative minimum, a maximum of 2147483647
  // and a default that equals the minimum. Looking them up by enumerator also shows that the
  // enumeration and the table are in step.
  struct {
    compiler_param p;
    const char *name;
    int def, min, max;
  } telling[] = {
      {PARAM_PREDICTABLE_BRANCH_OUTCOME, "predictable-branch-outcome", 2, 0, 50},
      {PARAM_MAX_INLINE_INSNS_SINGLE, "max-inline-insns-single", 400, 0, 0},
      {PARAM_MIN_CROSSJUMP_INSNS, "min-crossjump-insns", 5, 1, 0},
      {PARAM_MAX_COMBINE_INSNS, "max-combine-insns", 4, 2, 4},
      {PARAM_INTEGER_SHARE_LIMIT, "integer-share-limit", 251, 2, 2},
      {PARAM_VECT_MAX_PEELING_FOR_ALIGNMENT, "vect-max-peeling-for-alignment", -1, -1, 64},
      {PARAM_ASAN_INSTRUMENTATION_WITH_CALL_THRESHOLD, "asan-instrumentation-with-call-threshold", 7000, 0,
       2147483647},
      {PARAM_STACK_CLASH_PROTECTION_GUARD_SIZE, "stack-clash-protection-guard-size", 12, 12, 30},
      {PARAM_AVOID_FMA_MAX_BITS, "avoid-fma-max-bits", 0, 0, 512},
  };
  for (const auto &t : telling) {
    const param_info &p = lang_independent_params[t.p];
    EXPECT_STREQ(p.option, t.name);
    EXPECT_EQ(p.default_value, t.def) << t.name;
    EXPECT_EQ(p.min_value, t.min) << t.name;
    EXPECT_EQ(p.max_value, t.max) << t.name;
  }
}

TEST(Params, CommandLine)
{
  // A refused argument must leave both the value and its mark alone, so such cases expect the
  // default with a 0, as in "400 0". Numbers may be hexadecimal: 0x10 gives 16. A parameter with
  // value names takes only those, so "guided" gives 2 while "3" is an error.
  struct Case {
    const char *arg;
    compiler_param p;
    const char *want;  // value and whether explicit
    const char *err;
  } cases[] = {
      {"max-inline-insns-single=100", PARAM_MAX_INLINE_INSNS_SINGLE, "100 1", ""},
      {"max-inline-insns-single=0x10", PARAM_MAX_INLINE_INSNS_SINGLE, "16 1", ""},
      {"max-inline-insns-single=-5", PARAM_MAX_INLINE_INSNS_SINGLE, "400 0",
       "velk: error: invalid --param value '-5'\n"},
      {"parloops-schedule=guided", PARAM_PARLOOPS_SCHEDULE, "2 1", ""},
      {"parloops-schedule=3", PARAM_PARLOOPS_SCHEDULE, "0 0", "velk: error: invalid --param value '3'\n"},
      {"max-combine-insns=5", PARAM_MAX_COMBINE_INSNS, "4 0",
       "velk: error: maximum value of parameter 'max-combine-insns' is 4\n"},
      {"min-crossjump-insns=0", PARAM_MIN_CROSSJUMP_INSNS, "5 0",
       "velk: error: minimum value of parameter 'min-crossjump-insns' is 1\n"},
      {"sms-min-sc=9", PARAM_SMS_MIN_SC, "9 1", ""},  // only the minimum is checked
      {"max-inline-insn-single=10", PARAM_MAX_INLINE_INSNS_SINGLE, "400 0",
       "velk: error: invalid --param name 'max-inline-insn-single'; did you mean 'max-inline-insns-single'?\n"},
      {"nothing-like-it=1", PARAM_MAX_INLINE_INSNS_SINGLE, "400 0",
       "velk: error: invalid --param name 'nothing-like-it'\n"},
      {"max-inline-insns-single", PARAM_MAX_INLINE_INSNS_SINGLE, "400 0",
       "velk: error: max-inline-insns-single: --param arguments should be of the form NAME=VALUE\n"},
  };
  for (const Case &c : cases) {
    child_result r = run([&] {
      handle({"--param", c.arg});
      // The same slot in global_options_set tells whether the value was given explicitly.
      printf("%d %d", global_options.param_values[c.p], global_options_set.param_values[c.p]);
    });
    EXPECT_EQ(r.out, c.want) << c.arg;
    EXPECT_EQ(r.err, c.err) << c.arg;
  }
}

TEST(Params, Registry)
{
  child_result r = run([] {
    // Starts as a value that belongs to no parameter, so the 116 printed must come from
    // find_param().
    compiler_param p = LAST_PARAM;
    bool found = find_param("l1-cache-size", &p);
    printf("%zu %d %d", get_num_compiler_params(), found, p);
    // Names are matched with regard to case, so this lookup must fail and print 0.
    printf(" %d", find_param("L1-cache-size", &p));
    int value;
    printf(" %d", param_string_value_p(PARAM_PARLOOPS_SCHEDULE, "runtime", &value));
    printf(" %d", value);
    // For a parameter that has value names, an unknown name still returns true; the failure shows
    // only in the value, -1. False is for a parameter without value names, as with
    // PARAM_L1_CACHE_SIZE below. Callers therefore have to look at both.
    printf(" %d", param_string_value_p(PARAM_PARLOOPS_SCHEDULE, "never", &value));
    printf(" %d", value);
    printf(" %d", param_string_value_p(PARAM_L1_CACHE_SIZE, "1", &value));
    const char *fuzzy = find_param_fuzzy("l1-cache-sise");
    printf(" %s %s\n", fuzzy, find_param_fuzzy("zzzz") ? "?" : "null");
    // An explicit value stays; a default-time value goes in unmarked.
    handle({"--param", "max-inline-insns-single=100"});
    int *v = global_options.param_values, *s = global_options_set.param_values;
    // The first parameter is marked as explicit and keeps 100. The second takes 7 and its mark
    // stays 0, so a later default could still replace it.
    maybe_set_param_value(PARAM_MAX_INLINE_INSNS_SINGLE, 7, v, s);
    maybe_set_param_value(PARAM_MAX_INLINE_INSNS_AUTO, 7, v, s);
    printf("%d %d %d\n", v[PARAM_MAX_INLINE_INSNS_SINGLE], v[PARAM_MAX_INLINE_INSNS_AUTO],
           s[PARAM_MAX_INLINE_INSNS_AUTO]);
    // Leaves its trace only on standard error, which is why the expected output ends before it.
    set_param_value("no-such-param", 1, v, s);
  });
  EXPECT_EQ(r.out, "206 1 116 0 1 4 1 -1 0 l1-cache-size null\n100 7 0\n");
  EXPECT_EQ(r.err, "velk: error: invalid parameter 'no-such-param'\n");
}

}  // namespace
