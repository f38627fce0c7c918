// The target hook record, the target handler and the default hooks.
#include "options_test.h"

#include <options/arm.h>
#include <options/target-hooks.h>

#include <diag/diagnostic.h>

#include <gtest/gtest.h>

using namespace options_test;

namespace {

TEST(Hooks, ArmRecord)
{
  EXPECT_EQ(targetm_common.default_target_flags, 0x2800);
  EXPECT_FALSE(targetm_common.unwind_tables_default);
  EXPECT_TRUE(targetm_common.have_named_sections);
  EXPECT_FALSE(targetm_common.always_strip_dotdot);
  EXPECT_FALSE(targetm_common.supports_split_stack(true, nullptr));
  const default_options *t = targetm_common.optimization_table;
  EXPECT_EQ(t[0].code, OPT_fsection_anchors);
  EXPECT_EQ(t[1].code, OPT_fsched_pressure);
  EXPECT_EQ(t[1].levels, LEVEL_RULE_1_PLUS);
  EXPECT_EQ(t[2].levels, LEVEL_RULE_END);
  velk_options opts{};
  EXPECT_EQ(targetm_common.except_unwind_info(&opts), 0);
  opts.flag_unwind_tables = 1;
  EXPECT_EQ(arm_except_unwind_info(&opts), 3);
  opts.flag_unwind_tables = 0;
  opts.flag_exceptions = 1;
  EXPECT_EQ(arm_except_unwind_info(&opts), 3);
  EXPECT_EQ(default_except_unwind_info(&opts), 2);
  EXPECT_EQ(dwarf2_except_unwind_info(&opts), 2);
  EXPECT_EQ(sjlj_except_unwind_info(&opts), 1);
}

TEST(Hooks, TargetHandler)
{
  child_result r = run([] {
    cl_decoded_option d;
    generate_option(OPT_mthumb, nullptr, 1, OPTION_CLASS_TARGET, &d);
    printf("%d\n", target_handle_option(&global_options, &global_options_set, &d, OPTION_CLASS_TARGET, 0, 0,
                                        test_handlers(), global_dc, hook_void_void));
    diagnostic_context other{};
    target_handle_option(&global_options, &global_options_set, &d, OPTION_CLASS_TARGET, 0, 0, test_handlers(),
                         &other, hook_void_void);
  });
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("velk: internal compiler error: in target_handle_option, at"), std::string::npos) << r.err;
  r = run([] {
    cl_decoded_option d;
    generate_option(OPT_mthumb, nullptr, 1, OPTION_CLASS_TARGET, &d);
    target_handle_option(&global_options, &global_options_set, &d, OPTION_CLASS_TARGET, DIAG_ERROR, 0,
                         test_handlers(), global_dc, hook_void_void);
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
  rtx x = reinterpret_cast<rtx>(&x);
  EXPECT_EQ(hook_rtx_rtx_identity(x), x);
  EXPECT_TRUE(default_can_output_mi_thunk_no_vcall(nullptr, 8, 0, nullptr));
  EXPECT_FALSE(default_can_output_mi_thunk_no_vcall(nullptr, 0, 4, nullptr));
  child_result r = run([] { hook_int_rtx_insn_unreachable(nullptr); });
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("in hook_int_rtx_insn_unreachable"), std::string::npos) << r.err;
}

}  // namespace
