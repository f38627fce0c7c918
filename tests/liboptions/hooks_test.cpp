// The target hook record, the target handler and the default hooks.
#include "options_test.h"

#include <options/arm.h>
#include <options/target-hooks.h>

#include <diag/diagnostic.h>

#include <gtest/gtest.h>

using namespace options_test;

namespace {

// Checks the ARM hook record, the target option handler and the default hooks against fixed
// answers. Most hooks are called directly in the test process. Calls that must end in an internal
// error, or whose output matters, go through run, which turns the failure into a status of 4 and a
// message to compare. The target handler changes the global option records, so it is called only
// there.
TEST(Hooks, ArmRecord)
{
  EXPECT_EQ(targetm_common.default_target_flags, 0x2800);
  EXPECT_FALSE(targetm_common.unwind_tables_default);
  EXPECT_TRUE(targetm_common.have_named_sections);
  EXPECT_FALSE(targetm_common.always_strip_dotdot);
  EXPECT_FALSE(targetm_common.supports_split_stack(true, nullptr));
  // The table carries no length: the entry with LEVEL_RULE_END closes it, here the third, so a
  // reader must stop there and new entries belong before it.
  const default_options *t = targetm_common.optimization_table;
  EXPECT_EQ(t[0].code, OPT_fsection_anchors);
  EXPECT_EQ(t[1].code, OPT_fsched_pressure);
  EXPECT_EQ(t[1].levels, LEVEL_RULE_1_PLUS);
  EXPECT_EQ(t[2].levels, LEVEL_RULE_END);
  // Zeroed options ask for neither unwind tables nor exceptions, which gives 0.
  velk_options opts{};
  EXPECT_EQ(targetm_common.except_unwind_info(&opts), 0);
  opts.flag_unwind_tables = 1;
  EXPECT_EQ(arm_except_unwind_info(&opts), 3);
  // The first flag is cleared again so that the next 3 is due to flag_exceptions alone.
  opts.flag_unwind_tables = 0;
  opts.flag_exceptions = 1;
  EXPECT_EQ(arm_except_unwind_info(&opts), 3);
  // For the same options these variants answer 2 or 1 where the ARM hook answers 3, so they cannot
  // stand in for it.
  EXPECT_EQ(default_except_unwind_info(&opts), 2);
  EXPECT_EQ(dwarf2_except_unwind_info(&opts), 2);
  EXPECT_EQ(sjlj_except_unwind_info(&opts), 1);
}

// The handler insists on the global context and on a diagnostic kind of 0. The printed 1 shows
// that the valid call returned true before the second call ended the run. The other run changes
// just the kind, to DIAG_ERROR, and ends with the same status.
TEST(Hooks, TargetHandler)
{
  child_result r = run([] {
    cl_decoded_option d;
    generate_option(OPT_mthumb, nullptr, 1, OPTION_CLASS_TARGET, &d);
    printf("%d\n", target_handle_option(&global_options, &global_options_set, &d, OPTION_CLASS_TARGET, 0, 0,
                                        test_handlers(), global_dc, hook_void_void));
    // The other arguments repeat the valid call, so the failure comes from this context.
    diagnostic_context other{};
    target_handle_option(&global_options, &global_options_set, &d, OPTION_CLASS_TARGET, 0, 0, test_handlers(), &other,
                         hook_void_void);
  });
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("velk: internal compiler error: in target_handle_option, at"), std::string::npos) << r.err;
  r = run([] {
    cl_decoded_option d;
    generate_option(OPT_mthumb, nullptr, 1, OPTION_CLASS_TARGET, &d);
    target_handle_option(&global_options, &global_options_set, &d, OPTION_CLASS_TARGET, DIAG_ERROR, 0, test_handlers(),
                         global_dc, hook_void_void);
  });
  EXPECT_EQ(r.status, 4);
}

TEST(Hooks, Defaults)
{
  EXPECT_FALSE(hook_bool_void_false());
  EXPECT_TRUE(hook_bool_void_true());
  EXPECT_EQ(hook_int_uint_mode_1(0, 0), 1);
  EXPECT_EQ(hook_uint_void_0(), 0u);
  EXPECT_EQ(hook_constcharptr_void_null(), nullptr);
  // x holds its own address merely to be non-null, and t and insn reuse that address. None of them
  // is a real node, so the hooks may return or ignore these pointers but must not look behind
  // them.
  rtx x = reinterpret_cast<rtx>(&x);
  EXPECT_EQ(hook_rtx_rtx_identity(x), x);
  // The answer turns on the third argument: 0 is accepted even with 8 before it, while 4 is
  // refused.
  EXPECT_TRUE(default_can_output_mi_thunk_no_vcall(nullptr, 8, 0, nullptr));
  EXPECT_FALSE(default_can_output_mi_thunk_no_vcall(nullptr, 0, 4, nullptr));
  // Every default of the library answers its named constant whatever it
  // is given.
  tree t = reinterpret_cast<tree>(&x);
  rtx_insn *insn = reinterpret_cast<rtx_insn *>(&x);
  unsigned int u = 1;
  uint64_t w = 1;
  int i = 1;
  // Most arguments are nonzero, so a hook that passed its argument back would be noticed. The
  // chain stops at the first true, so a failure leaves the later hooks uncalled and does not say
  // which one answered wrongly.
  bool any_false_true =
      hook_bool_bool_false(true) || hook_bool_bool_velk_optionsp_false(true, nullptr) || hook_bool_mode_false(1) ||
      hook_bool_mode_const_rtx_false(1, x) || hook_bool_mode_rtx_false(1, x) || hook_bool_mode_uhwi_false(1, 1) ||
      hook_bool_uint_mode_false(1, 1) || hook_bool_FILEptr_rtx_false(stderr, x) || hook_bool_gsiptr_false(nullptr) ||
      hook_bool_const_tree_hwi_hwi_const_tree_false(t, 1, 1, t) || hook_bool_tree_false(t) ||
      hook_bool_const_tree_false(t) || hook_bool_tree_tree_false(t, t) || hook_bool_tree_bool_false(t, true) ||
      hook_bool_rtx_false(x) || hook_bool_uintp_uintp_false(&u, &u) ||
      hook_bool_rtx_mode_int_int_intp_bool_false(x, 1, 1, 1, &i, true) || hook_bool_rtx_insn_int_false(insn, 1) ||
      hook_bool_uint_uintp_false(1, &u) || hook_bool_reg_class_t_false(1) ||
      hook_bool_mode_reg_class_t_reg_class_t_false(1, 1, 1);
  EXPECT_FALSE(any_false_true);
  // Here most arguments are zero, false or null, the reverse of the chain above, so that a true
  // answer cannot come from them.
  bool all_true =
      hook_bool_const_int_const_int_true(0, 0) && hook_bool_mode_true(0) && hook_bool_mode_mode_true(0, 0) &&
      hook_bool_mode_const_rtx_true(0, nullptr) && hook_bool_mode_rtx_true(0, nullptr) &&
      hook_bool_const_rtx_insn_const_rtx_insn_true(nullptr, nullptr) && hook_bool_puint64_puint64_true(&w, &w) &&
      hook_bool_uint_mode_true(0, 0) && hook_bool_const_tree_hwi_hwi_const_tree_true(nullptr, 0, 0, nullptr) &&
      hook_bool_tree_true(nullptr) && hook_bool_const_tree_true(nullptr) &&
      hook_bool_tree_tree_true(nullptr, nullptr) && hook_bool_rtx_insn_true(nullptr) &&
      hook_bool_wint_wint_uint_bool_true(0, 0, 0, false) && hook_bool_mode_mode_reg_class_t_true(0, 0, 0);
  EXPECT_TRUE(all_true);
  // Bitwise or has no short cut: each hook is called, and the result is 0 only if all the terms
  // are.
  EXPECT_EQ(hook_int_const_tree_0(t) | hook_int_rtx_0(x) | hook_int_rtx_insn_0(insn) | hook_int_rtx_bool_0(x, true) |
                hook_int_rtx_mode_as_bool_0(x, 1, 1, true) | int(hook_hwi_void_0()) | int(hook_uint_mode_0(1)) |
                hook_optmode_mode_uhwi_none(1, 1),
            0);
  EXPECT_EQ(hook_int_const_tree_const_tree_1(t, t), 1);
  EXPECT_TRUE(!hook_rtx_rtx_null(x) && !hook_rtx_tree_int_null(t, 1) && !hook_charptr_void_null() &&
              !hook_constcharptr_const_tree_null(t) && !hook_tree_tree_int_treep_bool_null(t, 1, &t, true) &&
              !hook_tree_tree_tree_null(t, t) && !hook_tree_tree_tree_tree_null(t, t, t) &&
              !hook_constcharptr_const_rtx_insn_null(insn) && !hook_constcharptr_const_tree_const_tree_null(t, t) &&
              !hook_constcharptr_int_const_tree_null(1, t) &&
              !hook_constcharptr_int_const_tree_const_tree_null(1, t, t) && !hook_tree_const_tree_null(t) &&
              !hook_tree_void_null());
  // The hooks that do nothing leave what they are given alone.
  child_result quiet = run([&] {
    velk_options opts{};
    // A nonzero marker, so that clearing or overwriting the options would show in the printed
    // value.
    opts.flag_exceptions = 5;
    hook_void_void();
    hook_void_FILEptr_constcharptr(stdout, "x");
    hook_void_FILEptr_constcharptr_const_tree(stdout, "x", t);
    hook_void_tree(t);
    hook_void_rtx_tree(x, t);
    hook_void_constcharptr("x");
    // slot is a separate copy, so a write through its address shows as a difference from t.
    tree slot = t;
    hook_void_tree_treeptr(t, &slot);
    hook_void_int_int(1, 1);
    hook_void_rtx_insn_int(insn, 1);
    hook_void_velk_optionsp(&opts);
    printf("%d %d", opts.flag_exceptions, slot == t);
  });
  // The exact match also shows that the hooks given stdout did not write their "x" to it.
  EXPECT_EQ(quiet.out, "5 1");
  EXPECT_EQ(quiet.err, "");
  // This hook ends in an internal error, so it gets a run of its own, apart from the quiet ones.
  child_result r = run([] { hook_int_rtx_insn_unreachable(nullptr); });
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("in hook_int_rtx_insn_unreachable"), std::string::npos) << r.err;
}

}  // namespace
