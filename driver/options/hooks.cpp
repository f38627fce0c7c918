// The target hook record of the option machinery, the target option
// handler, and the library of trivial default hooks.
#include <options/arm.h>
#include <options/target-hooks.h>

#include <diag/diagnostic.h>

namespace {

// The ARM target's optimisation defaults.
const default_options arm_option_optimization_table[] = {
    {LEVEL_RULE_1_PLUS, OPT_fsection_anchors, nullptr, 1},
    {LEVEL_RULE_1_PLUS, OPT_fsched_pressure, nullptr, 1},
    {LEVEL_RULE_END, 0, nullptr, 0},
};

}  // namespace

// Filled by position, so the entries must keep the order of the members of target_option_hooks.
// The slots that need no target-specific work hold trivial hooks from the library below. The
// unwind entry is arm_except_unwind_info, whose answer depends on the options, and not
// default_except_unwind_info, whose answer is fixed.
target_option_hooks targetm_common = {
    default_target_handle_option,
    hook_void_velk_optionsp,
    arm_option_optimization_table,
    hook_void_void,
    MASK_SCHED_PROLOG | MASK_INTERWORK,
    arm_except_unwind_info,
    hook_bool_bool_velk_optionsp_false,
    false,
    true,
    false,
};

// Adapts the general option-handler signature to the shorter one of the target hook: it passes on
// the option state, the decoded option and the location, and ignores the rest. Going through
// targetm_common means that a replaced hook takes effect here too.
bool target_handle_option(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded, unsigned int,
                          int kind, source_location loc, const cl_option_handlers *, diagnostic_context *dc,
                          void (*)())
{
  // The hook receives neither the diagnostic context nor the kind, so a caller with other values
  // than these would have them silently lost; the assertions stop that.
  velk_assert(dc == global_dc);
  velk_assert(kind == DIAG_UNSPECIFIED);
  return targetm_common.handle_option_hook(opts, opts_set, decoded, loc);
}

// Accepts the option without looking at it or changing any state.
bool default_target_handle_option(velk_options *, velk_options *, const cl_decoded_option *, source_location)
{
  return true;
}

// Answers the same whatever the options say, even with exceptions turned off.
int default_except_unwind_info(velk_options *)
{
  return UI_DWARF2;
}

// Gives the same answer as the default above, under a name that states the choice outright.
int dwarf2_except_unwind_info(velk_options *)
{
  return UI_DWARF2;
}

// The counterpart for unwinding by setjmp and longjmp, again without a look at the options.
int sjlj_except_unwind_info(velk_options *)
{
  return UI_SJLJ;
}

// ---- Default hooks -------------------------------------------------------------

void hook_void_void() {}
// A function pointer in a hook record accepts only a function of exactly its type, which is why
// the same empty body is repeated for each signature. The names are put together from the return
// type, the parameter types and, where there is one, the result.
void hook_void_FILEptr_constcharptr(FILE *, const char *) {}
void hook_void_FILEptr_constcharptr_const_tree(FILE *, const char *, const tree) {}
void hook_void_tree(tree) {}
void hook_void_rtx_tree(rtx, tree) {}
void hook_void_constcharptr(const char *) {}
void hook_void_tree_treeptr(tree, tree *) {}
void hook_void_int_int(int, int) {}
void hook_void_rtx_insn_int(rtx_insn *, int) {}
// Stands in targetm_common, where it leaves the options as they are.
void hook_void_velk_optionsp(velk_options *) {}

// From here on come the hooks that answer false whatever they are given. They leave their pointer
// arguments untouched, so a caller must not expect an output parameter to be filled.
bool hook_bool_void_false()
{
  return false;
}
bool hook_bool_bool_false(bool)
{
  return false;
}
// Stands in targetm_common, so that slot answers false for either value of the flag.
bool hook_bool_bool_velk_optionsp_false(bool, velk_options *)
{
  return false;
}
bool hook_bool_mode_false(machine_mode)
{
  return false;
}
bool hook_bool_mode_const_rtx_false(machine_mode, const rtx)
{
  return false;
}
bool hook_bool_mode_rtx_false(machine_mode, rtx)
{
  return false;
}
bool hook_bool_mode_uhwi_false(machine_mode, unsigned_HOST_WIDE_INT)
{
  return false;
}
bool hook_bool_uint_mode_false(unsigned int, machine_mode)
{
  return false;
}
bool hook_bool_FILEptr_rtx_false(FILE *, rtx)
{
  return false;
}
bool hook_bool_gsiptr_false(gimple_stmt_iterator *)
{
  return false;
}
bool hook_bool_const_tree_hwi_hwi_const_tree_false(const tree, HOST_WIDE_INT, HOST_WIDE_INT, const tree)
{
  return false;
}
bool hook_bool_tree_false(tree)
{
  return false;
}
bool hook_bool_const_tree_false(const tree)
{
  return false;
}
bool hook_bool_tree_tree_false(tree, tree)
{
  return false;
}
bool hook_bool_tree_bool_false(tree, bool)
{
  return false;
}
bool hook_bool_rtx_false(rtx)
{
  return false;
}
bool hook_bool_uintp_uintp_false(unsigned int *, unsigned int *)
{
  return false;
}
bool hook_bool_rtx_mode_int_int_intp_bool_false(rtx, machine_mode, int, int, int *, bool)
{
  return false;
}
bool hook_bool_rtx_insn_int_false(rtx_insn *, int)
{
  return false;
}
bool hook_bool_uint_uintp_false(unsigned int, unsigned int *)
{
  return false;
}
bool hook_bool_reg_class_t_false(reg_class_t)
{
  return false;
}
bool hook_bool_mode_reg_class_t_reg_class_t_false(machine_mode, reg_class_t, reg_class_t)
{
  return false;
}

// The counterparts that answer true without examining their arguments. Several signatures exist in
// both groups, so the suffix is what tells a refusal from a consent.
bool hook_bool_void_true()
{
  return true;
}
bool hook_bool_const_int_const_int_true(const int, const int)
{
  return true;
}
bool hook_bool_mode_true(machine_mode)
{
  return true;
}
bool hook_bool_mode_mode_true(machine_mode, machine_mode)
{
  return true;
}
bool hook_bool_mode_const_rtx_true(machine_mode, const rtx)
{
  return true;
}
bool hook_bool_mode_rtx_true(machine_mode, rtx)
{
  return true;
}
bool hook_bool_const_rtx_insn_const_rtx_insn_true(const rtx_insn *, const rtx_insn *)
{
  return true;
}
bool hook_bool_puint64_puint64_true(uint64_t *, uint64_t *)
{
  return true;
}
bool hook_bool_uint_mode_true(unsigned int, machine_mode)
{
  return true;
}
bool hook_bool_const_tree_hwi_hwi_const_tree_true(const tree, HOST_WIDE_INT, HOST_WIDE_INT, const tree)
{
  return true;
}
bool hook_bool_tree_true(tree)
{
  return true;
}
bool hook_bool_const_tree_true(const tree)
{
  return true;
}
bool hook_bool_tree_tree_true(tree, tree)
{
  return true;
}
bool hook_bool_rtx_insn_true(rtx_insn *)
{
  return true;
}
// Takes its wide integers as plain int64_t values.
bool hook_bool_wint_wint_uint_bool_true(int64_t, int64_t, unsigned int, bool)
{
  return true;
}
bool hook_bool_mode_mode_reg_class_t_true(machine_mode, machine_mode, reg_class_t)
{
  return true;
}

// Hooks with a fixed number as their answer, 0 or 1 as the suffix says.
int hook_int_const_tree_0(const tree)
{
  return 0;
}
int hook_int_rtx_0(rtx)
{
  return 0;
}
int hook_int_rtx_insn_0(rtx_insn *)
{
  return 0;
}
int hook_int_rtx_bool_0(rtx, bool)
{
  return 0;
}
int hook_int_rtx_mode_as_bool_0(rtx, machine_mode, int, bool)
{
  return 0;
}
unsigned int hook_uint_void_0()
{
  return 0;
}
HOST_WIDE_INT hook_hwi_void_0()
{
  return 0;
}
unsigned int hook_uint_mode_0(machine_mode)
{
  return 0;
}
// The 0 stands for "no mode" in the result, so a caller has to test for it before using the mode.
machine_mode hook_optmode_mode_uhwi_none(machine_mode, unsigned_HOST_WIDE_INT)
{
  return 0;
}
// The answer 1 suits a slot where 0 would carry a meaning of its own, such as a count or a factor.
int hook_int_uint_mode_1(unsigned int, machine_mode)
{
  return 1;
}
int hook_int_const_tree_const_tree_1(const tree, const tree)
{
  return 1;
}

// Hooks that answer with a null pointer, which the caller has to check for. Nothing is allocated,
// so there is nothing to free.
rtx hook_rtx_rtx_null(rtx)
{
  return nullptr;
}
rtx hook_rtx_tree_int_null(tree, int)
{
  return nullptr;
}
const char *hook_constcharptr_void_null()
{
  return nullptr;
}
char *hook_charptr_void_null()
{
  return nullptr;
}
const char *hook_constcharptr_const_tree_null(const tree)
{
  return nullptr;
}
// The tree pointer is not written through, so the caller's array stays as it was.
tree hook_tree_tree_int_treep_bool_null(tree, int, tree *, bool)
{
  return nullptr;
}
tree hook_tree_tree_tree_null(tree, tree)
{
  return nullptr;
}
tree hook_tree_tree_tree_tree_null(tree, tree, tree)
{
  return nullptr;
}
const char *hook_constcharptr_const_rtx_insn_null(const rtx_insn *)
{
  return nullptr;
}
const char *hook_constcharptr_const_tree_const_tree_null(const tree, const tree)
{
  return nullptr;
}
const char *hook_constcharptr_int_const_tree_null(int, const tree)
{
  return nullptr;
}
const char *hook_constcharptr_int_const_tree_const_tree_null(int, const tree, const tree)
{
  return nullptr;
}
tree hook_tree_const_tree_null(const tree)
{
  return nullptr;
}
tree hook_tree_void_null()
{
  return nullptr;
}
// Hands back the very object it was given, not a copy, so the caller may compare pointers to see
// that nothing changed.
rtx hook_rtx_rtx_identity(rtx x)
{
  return x;
}

// For a slot that must be filled but never called: reaching it is a bug in the caller, hence no
// return value.
int hook_int_rtx_insn_unreachable(rtx_insn *)
{
  velk_unreachable();
}

// Depends on the vcall offset alone: 0 gives true and any other value, such as 8 or -8, gives
// false. The other offset and both trees are ignored.
bool default_can_output_mi_thunk_no_vcall(const tree, HOST_WIDE_INT, HOST_WIDE_INT vcall_offset, const tree)
{
  return vcall_offset == 0;
}
