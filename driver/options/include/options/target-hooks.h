// The target hooks of the option machinery: one record of functions and
// values through which option code reaches target-specific behaviour, the
// target handler the driver installs, and the library of trivial default
// hooks that fill such records.
#ifndef OPTIONS_TARGET_HOOKS_H
#define OPTIONS_TARGET_HOOKS_H

#include <options/opts.h>

#include <cstdint>
#include <cstdio>

// Declares the meeting point between option processing and a target. Handling enters through
// target_handle_option, whose type matches cl_option_handler_fn, while target-specific functions
// and defaults are held in the shared record targetm_common. The default hooks exist in so many
// variants because C++ requires a function to be called through a pointer of its own type, so a
// slot can take only a hook with exactly its signature.
struct velk_options;

struct target_option_hooks {
  // Gets the two option records, the decoded option and its location, but no handler table or
  // diagnostic context. A hook therefore cannot pass these on to handle_generated_option, which
  // takes both, to imply a further option.
  bool (*handle_option_hook)(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                             source_location loc);
  // Receives no set-record, so the values it writes through opts are not marked as given
  // explicitly.
  void (*init_struct_hook)(velk_options *opts);
  // Rows have the same form as default_options_table. No length is stored beside the pointer, so
  // the table has to finish with a row whose levels field is LEVEL_RULE_END, which is 0.
  const default_options *optimization_table;
  // Changes to parameter defaults belong before finish_params, because defaults are fixed from
  // then on.
  void (*default_params_hook)();
  int default_target_flags;
  // Returns an unwind_info_type value as a plain int. The ARM version, for instance, yields 3 or
  // 0, that is UI_TARGET or UI_NONE, so renumbering the enumeration would change the meaning of
  // such results.
  int (*except_unwind_info)(velk_options *opts);
  bool (*supports_split_stack)(bool report, velk_options *opts);
  bool unwind_tables_default;
  bool have_named_sections;
  bool always_strip_dotdot;
};

// Unwind-information kinds.
enum unwind_info_type { UI_NONE = 0, UI_SJLJ = 1, UI_DWARF2 = 2, UI_TARGET = 3 };

// Not const and shared by all users of this header: a change to one member is seen by every later
// reader.
extern target_option_hooks targetm_common;

// Can stand in cl_option_handlers::handlers next to common_handle_option, where the mask stored
// with it selects the option classes it sees. A false result refuses the option, which is then
// reported as unrecognized.
bool target_handle_option(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                          unsigned int lang_mask, int kind, source_location loc, const cl_option_handlers *handlers,
                          diagnostic_context *dc, void (*target_override_hook)());
// Has the type of handle_option_hook, so it can fill that slot directly.
bool default_target_handle_option(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                                  source_location loc);
int default_except_unwind_info(velk_options *opts);
int dwarf2_except_unwind_info(velk_options *opts);
int sjlj_except_unwind_info(velk_options *opts);

// ---- Default hooks ---------------------------------------------------------
// Each ignores its arguments.  The parameter kinds of a compiler proper
// that the names mention are opaque here.
typedef struct tree_node *tree;
typedef struct rtx_def *rtx;
// Names the structure itself, whereas tree and rtx are already pointers. Hence hooks take rtx_insn
// * but plain rtx, and const tree makes the pointer constant, not the node it points at.
typedef struct rtx_insn_def rtx_insn;
// An alias of int, just like reg_class_t, so the compiler does not notice a mode and a register
// class passed in the wrong order.
typedef int machine_mode;
typedef int reg_class_t;
typedef struct gimple_stmt_iterator_def gimple_stmt_iterator;
typedef int64_t HOST_WIDE_INT;
typedef uint64_t unsigned_HOST_WIDE_INT;

void hook_void_void();
void hook_void_FILEptr_constcharptr(FILE *, const char *);
void hook_void_FILEptr_constcharptr_const_tree(FILE *, const char *, const tree);
void hook_void_tree(tree);
void hook_void_rtx_tree(rtx, tree);
void hook_void_constcharptr(const char *);
void hook_void_tree_treeptr(tree, tree *);
void hook_void_int_int(int, int);
void hook_void_rtx_insn_int(rtx_insn *, int);
void hook_void_velk_optionsp(velk_options *);

bool hook_bool_void_false();
bool hook_bool_bool_false(bool);
bool hook_bool_bool_velk_optionsp_false(bool, velk_options *);
bool hook_bool_mode_false(machine_mode);
bool hook_bool_mode_const_rtx_false(machine_mode, const rtx);
bool hook_bool_mode_rtx_false(machine_mode, rtx);
bool hook_bool_mode_uhwi_false(machine_mode, unsigned_HOST_WIDE_INT);
bool hook_bool_uint_mode_false(unsigned int, machine_mode);
bool hook_bool_FILEptr_rtx_false(FILE *, rtx);
bool hook_bool_gsiptr_false(gimple_stmt_iterator *);
bool hook_bool_const_tree_hwi_hwi_const_tree_false(const tree, HOST_WIDE_INT, HOST_WIDE_INT, const tree);
bool hook_bool_tree_false(tree);
bool hook_bool_const_tree_false(const tree);
bool hook_bool_tree_tree_false(tree, tree);
bool hook_bool_tree_bool_false(tree, bool);
bool hook_bool_rtx_false(rtx);
bool hook_bool_uintp_uintp_false(unsigned int *, unsigned int *);
bool hook_bool_rtx_mode_int_int_intp_bool_false(rtx, machine_mode, int, int, int *, bool);
bool hook_bool_rtx_insn_int_false(rtx_insn *, int);
// Since arguments are ignored, nothing is stored through the pointer; a caller must not expect a
// result there after false.
bool hook_bool_uint_uintp_false(unsigned int, unsigned int *);
bool hook_bool_reg_class_t_false(reg_class_t);
bool hook_bool_mode_reg_class_t_reg_class_t_false(machine_mode, reg_class_t, reg_class_t);

bool hook_bool_void_true();
bool hook_bool_const_int_const_int_true(const int, const int);
bool hook_bool_mode_true(machine_mode);
bool hook_bool_mode_mode_true(machine_mode, machine_mode);
bool hook_bool_mode_const_rtx_true(machine_mode, const rtx);
bool hook_bool_mode_rtx_true(machine_mode, rtx);
bool hook_bool_const_rtx_insn_const_rtx_insn_true(const rtx_insn *, const rtx_insn *);
bool hook_bool_puint64_puint64_true(uint64_t *, uint64_t *);
bool hook_bool_uint_mode_true(unsigned int, machine_mode);
bool hook_bool_const_tree_hwi_hwi_const_tree_true(const tree, HOST_WIDE_INT, HOST_WIDE_INT, const tree);
bool hook_bool_tree_true(tree);
bool hook_bool_const_tree_true(const tree);
bool hook_bool_tree_tree_true(tree, tree);
bool hook_bool_rtx_insn_true(rtx_insn *);
bool hook_bool_wint_wint_uint_bool_true(int64_t, int64_t, unsigned int, bool);
bool hook_bool_mode_mode_reg_class_t_true(machine_mode, machine_mode, reg_class_t);

int hook_int_const_tree_0(const tree);
int hook_int_rtx_0(rtx);
int hook_int_rtx_insn_0(rtx_insn *);
int hook_int_rtx_bool_0(rtx, bool);
int hook_int_rtx_mode_as_bool_0(rtx, machine_mode, int, bool);
unsigned int hook_uint_void_0();
HOST_WIDE_INT hook_hwi_void_0();
unsigned int hook_uint_mode_0(machine_mode);
machine_mode hook_optmode_mode_uhwi_none(machine_mode, unsigned_HOST_WIDE_INT);
int hook_int_uint_mode_1(unsigned int, machine_mode);
int hook_int_const_tree_const_tree_1(const tree, const tree);

rtx hook_rtx_rtx_null(rtx);
rtx hook_rtx_tree_int_null(tree, int);
const char *hook_constcharptr_void_null();
char *hook_charptr_void_null();
const char *hook_constcharptr_const_tree_null(const tree);
tree hook_tree_tree_int_treep_bool_null(tree, int, tree *, bool);
tree hook_tree_tree_tree_null(tree, tree);
tree hook_tree_tree_tree_tree_null(tree, tree, tree);
const char *hook_constcharptr_const_rtx_insn_null(const rtx_insn *);
const char *hook_constcharptr_const_tree_const_tree_null(const tree, const tree);
const char *hook_constcharptr_int_const_tree_null(int, const tree);
const char *hook_constcharptr_int_const_tree_const_tree_null(int, const tree, const tree);
tree hook_tree_const_tree_null(const tree);
tree hook_tree_void_null();
rtx hook_rtx_rtx_identity(rtx);
// Must never be called: an internal error.
int hook_int_rtx_insn_unreachable(rtx_insn *);
// Shares its type with the two hook_bool_const_tree_hwi_hwi_const_tree hooks, so any of the three
// fits the same slot and only the behaviour differs.
bool default_can_output_mi_thunk_no_vcall(const tree, HOST_WIDE_INT, HOST_WIDE_INT, const tree);

#endif
