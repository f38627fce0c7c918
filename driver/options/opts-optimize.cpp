// Optimisation-level defaults and the final cross-option rules.  Defaults
// are generated options, applied before the command line is handled and
// without touching the set-record, so an option given explicitly always
// keeps its value.
#include <options/opts.h>
#include <options/params.h>
#include <options/target-hooks.h>

#include <diag/diagnostic.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <cstring>
#include <initializer_list>

// Works out option values in two phases. default_options_optimization finds the optimisation level
// among the decoded options, then applies the general table, the level-dependent parameters and
// the target's table; maybe_default_option handles a single row and asks level_enabled whether its
// rule holds. finish_options settles undecided and conflicting values, in an order where later
// rules read what earlier ones wrote. enable_fdo_optimizations spreads one value over a group of
// related flags. Throughout, opts holds the values and opts_set tells which were given explicitly.
#define ROW(LEVELS, CODE)    \
  {                          \
    LEVELS, CODE, nullptr, 1 \
  }
// A row holds a rule, an option, an argument and the value to use when the rule holds; ROW fills
// in a null argument and the value 1. Order counts where an option occurs twice: at level 3 both
// OPT_fvect_cost_model_ rows hold, so it first gets 1 and then 2.
const default_options default_options_table[] = {
    ROW(LEVEL_RULE_1_PLUS, OPT_fdefer_pop),
    ROW(LEVEL_RULE_1_PLUS, OPT_fguess_branch_probability),
    ROW(LEVEL_RULE_1_PLUS, OPT_fcprop_registers),
    ROW(LEVEL_RULE_1_PLUS, OPT_fforward_propagate),
    ROW(LEVEL_RULE_1_PLUS, OPT_fipa_pure_const),
    ROW(LEVEL_RULE_1_PLUS, OPT_fipa_reference),
    ROW(LEVEL_RULE_1_PLUS, OPT_fipa_profile),
    ROW(LEVEL_RULE_1_PLUS, OPT_fmerge_constants),
    ROW(LEVEL_RULE_1_PLUS, OPT_freorder_blocks),
    ROW(LEVEL_RULE_1_PLUS, OPT_fshrink_wrap),
    ROW(LEVEL_RULE_1_PLUS, OPT_fsplit_wide_types),
    ROW(LEVEL_RULE_1_PLUS_NOT_DEBUG, OPT_fif_conversion),
    ROW(LEVEL_RULE_1_PLUS_NOT_DEBUG, OPT_fif_conversion2),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_ccp),
    ROW(LEVEL_RULE_1_PLUS_NOT_DEBUG, OPT_ftree_bit_ccp),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_coalesce_vars),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_dce),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_dominator_opts),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_dse),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_ter),
    ROW(LEVEL_RULE_1_PLUS_NOT_DEBUG, OPT_ftree_sra),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_fre),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_copy_prop),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_sink),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_ch),
    ROW(LEVEL_RULE_1_PLUS, OPT_fcombine_stack_adjustments),
    ROW(LEVEL_RULE_1_PLUS, OPT_fcompare_elim),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_slsr),
    ROW(LEVEL_RULE_1_PLUS_NOT_DEBUG, OPT_fbranch_count_reg),
    ROW(LEVEL_RULE_1_PLUS_NOT_DEBUG, OPT_fmove_loop_invariants),
    ROW(LEVEL_RULE_1_PLUS_NOT_DEBUG, OPT_ftree_pta),
    ROW(LEVEL_RULE_1_PLUS_NOT_DEBUG, OPT_fssa_phiopt),
    ROW(LEVEL_RULE_1_PLUS, OPT_ftree_builtin_call_dce),
    ROW(LEVEL_RULE_1_PLUS, OPT_fomit_frame_pointer),

    ROW(LEVEL_RULE_2_PLUS, OPT_finline_small_functions),
    ROW(LEVEL_RULE_2_PLUS, OPT_findirect_inlining),
    ROW(LEVEL_RULE_2_PLUS, OPT_fpartial_inlining),
    ROW(LEVEL_RULE_2_PLUS, OPT_fthread_jumps),
    ROW(LEVEL_RULE_2_PLUS, OPT_fcrossjumping),
    ROW(LEVEL_RULE_2_PLUS, OPT_foptimize_sibling_calls),
    ROW(LEVEL_RULE_2_PLUS, OPT_fcse_follow_jumps),
    ROW(LEVEL_RULE_2_PLUS, OPT_fgcse),
    ROW(LEVEL_RULE_2_PLUS, OPT_fexpensive_optimizations),
    ROW(LEVEL_RULE_2_PLUS, OPT_frerun_cse_after_loop),
    ROW(LEVEL_RULE_2_PLUS, OPT_fcaller_saves),
    ROW(LEVEL_RULE_2_PLUS, OPT_fpeephole2),
    ROW(LEVEL_RULE_2_PLUS_SPEED_ONLY, OPT_fschedule_insns),
    ROW(LEVEL_RULE_2_PLUS, OPT_fschedule_insns2),
    ROW(LEVEL_RULE_2_PLUS, OPT_fstrict_aliasing),
    ROW(LEVEL_RULE_2_PLUS, OPT_freorder_functions),
    ROW(LEVEL_RULE_2_PLUS, OPT_ftree_vrp),
    ROW(LEVEL_RULE_2_PLUS, OPT_fcode_hoisting),
    ROW(LEVEL_RULE_2_PLUS, OPT_ftree_pre),
    ROW(LEVEL_RULE_2_PLUS, OPT_ftree_switch_conversion),
    ROW(LEVEL_RULE_2_PLUS, OPT_fipa_cp),
    ROW(LEVEL_RULE_2_PLUS, OPT_fipa_bit_cp),
    ROW(LEVEL_RULE_2_PLUS, OPT_fipa_vrp),
    ROW(LEVEL_RULE_2_PLUS, OPT_fdevirtualize),
    ROW(LEVEL_RULE_2_PLUS, OPT_fdevirtualize_speculatively),
    ROW(LEVEL_RULE_2_PLUS, OPT_fipa_sra),
    ROW(LEVEL_RULE_2_PLUS, OPT_falign_loops),
    ROW(LEVEL_RULE_2_PLUS, OPT_falign_jumps),
    ROW(LEVEL_RULE_2_PLUS, OPT_falign_labels),
    ROW(LEVEL_RULE_2_PLUS, OPT_falign_functions),
    ROW(LEVEL_RULE_2_PLUS, OPT_ftree_tail_merge),
    {LEVEL_RULE_2_PLUS, OPT_fvect_cost_model_, nullptr, 1},  // cheap
    ROW(LEVEL_RULE_2_PLUS_SPEED_ONLY, OPT_foptimize_strlen),
    ROW(LEVEL_RULE_2_PLUS, OPT_fhoist_adjacent_loads),
    ROW(LEVEL_RULE_2_PLUS, OPT_fipa_icf),
    ROW(LEVEL_RULE_2_PLUS, OPT_fisolate_erroneous_paths_dereference),
    ROW(LEVEL_RULE_2_PLUS, OPT_fipa_ra),
    ROW(LEVEL_RULE_2_PLUS, OPT_flra_remat),
    ROW(LEVEL_RULE_2_PLUS, OPT_fstore_merging),
    {LEVEL_RULE_2_PLUS_SPEED_ONLY, OPT_freorder_blocks_algorithm_, nullptr, 1},  // stc

    ROW(LEVEL_RULE_3_PLUS, OPT_ftree_loop_distribute_patterns),
    ROW(LEVEL_RULE_3_PLUS, OPT_ftree_loop_distribution),
    ROW(LEVEL_RULE_3_PLUS, OPT_floop_interchange),
    ROW(LEVEL_RULE_3_PLUS, OPT_fpredictive_commoning),
    ROW(LEVEL_RULE_3_PLUS, OPT_fsplit_paths),
    ROW(LEVEL_RULE_3_PLUS_AND_SIZE, OPT_finline_functions),
    ROW(LEVEL_RULE_1_PLUS_NOT_DEBUG, OPT_finline_functions_called_once),
    ROW(LEVEL_RULE_3_PLUS, OPT_fsplit_loops),
    ROW(LEVEL_RULE_3_PLUS, OPT_funswitch_loops),
    ROW(LEVEL_RULE_3_PLUS, OPT_floop_unroll_and_jam),
    ROW(LEVEL_RULE_3_PLUS, OPT_fgcse_after_reload),
    ROW(LEVEL_RULE_3_PLUS, OPT_ftree_loop_vectorize),
    ROW(LEVEL_RULE_3_PLUS, OPT_ftree_slp_vectorize),
    {LEVEL_RULE_3_PLUS, OPT_fvect_cost_model_, nullptr, 2},  // dynamic
    ROW(LEVEL_RULE_3_PLUS, OPT_fipa_cp_clone),
    ROW(LEVEL_RULE_3_PLUS, OPT_ftree_partial_pre),
    ROW(LEVEL_RULE_3_PLUS, OPT_fpeel_loops),

    ROW(LEVEL_RULE_FAST, OPT_ffast_math),
    {LEVEL_RULE_END, 0, nullptr, 0},
};
#undef ROW

namespace {

// Decides whether a rule holds for a level and its modifiers. With -Os, which is level 2 with size
// set, LEVEL_RULE_2_PLUS holds, LEVEL_RULE_2_PLUS_SPEED_ONLY does not, and
// LEVEL_RULE_3_PLUS_AND_SIZE does although the level is below 3. With -Og, which is level 1 with
// debug set, LEVEL_RULE_1_PLUS holds but its NOT_DEBUG and SPEED_ONLY forms do not.
bool level_enabled(default_levels levels, int level, bool size, bool fast, bool debug)
{
  switch (levels) {
  case LEVEL_RULE_ALL:
    return true;
  case LEVEL_RULE_0_ONLY:
    return level == 0;
  case LEVEL_RULE_1_PLUS:
    return level >= 1;
  case LEVEL_RULE_1_PLUS_SPEED_ONLY:
    return level >= 1 && !size && !debug;
  case LEVEL_RULE_1_PLUS_NOT_DEBUG:
    return level >= 1 && !debug;
  case LEVEL_RULE_2_PLUS:
    return level >= 2;
  case LEVEL_RULE_2_PLUS_SPEED_ONLY:
    return level >= 2 && !size && !debug;
  case LEVEL_RULE_3_PLUS:
    return level >= 3;
  case LEVEL_RULE_3_PLUS_AND_SIZE:
    return level >= 3 || size;
  case LEVEL_RULE_SIZE:
    return size;
  case LEVEL_RULE_FAST:
    return fast;
  // The end marker is not a rule. maybe_default_options stops before it, so getting here is a
  // programming error.
  case LEVEL_RULE_END:
    break;
  }
  velk_unreachable();
}

}  // namespace

void maybe_default_option(velk_options *opts, velk_options *opts_set, const default_options *default_opt, int level,
                          bool size, bool fast, bool debug, unsigned int lang_mask, const cl_option_handlers *handlers,
                          source_location loc, diagnostic_context *dc)
{
  // The level flags come with their levels.
  velk_assert(!size || level == 2);
  velk_assert(!fast || level == 3);
  velk_assert(!debug || level == 1);
  const cl_option *option = &cl_options[default_opt->code];
  // When the rule does not hold, the opposite value is generated, so a 1 in the table becomes 0
  // and the flag is written either way. A row with an argument has no opposite, and an option that
  // rejects its negative form cannot be switched off like this; both are then left untouched.
  if (level_enabled(default_opt->levels, level, size, fast, debug))
    handle_generated_option(opts, opts_set, default_opt->code, default_opt->arg, default_opt->value, lang_mask,
                            DIAG_UNSPECIFIED, loc, handlers, true, dc);
  else if (!default_opt->arg && !option->reject_negative)
    handle_generated_option(opts, opts_set, default_opt->code, default_opt->arg, !default_opt->value, lang_mask,
                            DIAG_UNSPECIFIED, loc, handlers, true, dc);
}

// Applies the rows from top to bottom. There is no row count, so the table, the target's included,
// must end with a LEVEL_RULE_END row.
void maybe_default_options(velk_options *opts, velk_options *opts_set, const default_options *default_opts, int level,
                           bool size, bool fast, bool debug, unsigned int lang_mask,
                           const cl_option_handlers *handlers, source_location loc, diagnostic_context *dc)
{
  for (const default_options *d = default_opts; d->levels != LEVEL_RULE_END; d++)
    maybe_default_option(opts, opts_set, d, level, size, fast, debug, lang_mask, handlers, loc, dc);
}

// Reads through the options before applying defaults, because the last valid -O form decides: -O3
// -Os ends as level 2 with size set, -Os -O3 as level 3 with size cleared. The tables are then
// applied once, for the final level.
void default_options_optimization(velk_options *opts, velk_options *opts_set, cl_decoded_option *decoded_options,
                                  unsigned int decoded_options_count, source_location loc, unsigned int lang_mask,
                                  const cl_option_handlers *handlers, diagnostic_context *dc)
{
  bool openacc = false;
  for (unsigned int i = 1; i < decoded_options_count; i++) {
    const cl_decoded_option &d = decoded_options[i];
    switch (d.code) {
    case OPT_O:
      // A bare -O has an empty argument and means level 1.
      if (*d.arg == '\0') {
        opts->optimize = 1;
      } else {
        int level = integral_argument(d.arg);
        if (level == -1) {
          // The break leaves the level and modifiers from earlier options in place.
          error_at(loc, "argument to %<-O%> should be a non-negative integer, %<g%>, %<s%> or %<fast%>");
          break;
        }
        // Large numbers are capped, not rejected: -O300 acts as level 255.
        opts->optimize = level > 255 ? 255 : level;
      }
      // Each accepted form clears the modifiers it does not set. So at most one is on, paired with
      // the level that maybe_default_option asserts for it.
      opts->optimize_size = opts->optimize_fast = opts->optimize_debug = 0;
      break;
    case OPT_Os:
      opts->optimize = 2;
      opts->optimize_size = 1;
      opts->optimize_fast = opts->optimize_debug = 0;
      break;
    case OPT_Ofast:
      opts->optimize = 3;
      opts->optimize_fast = 1;
      opts->optimize_size = opts->optimize_debug = 0;
      break;
    case OPT_Og:
      opts->optimize = 1;
      opts->optimize_debug = 1;
      opts->optimize_size = opts->optimize_fast = 0;
      break;
    case OPT_fopenacc:
      if (d.value)
        openacc = true;
      break;
    default:
      break;
    }
  }

  maybe_default_options(opts, opts_set, default_options_table, opts->optimize, opts->optimize_size,
                        opts->optimize_fast, opts->optimize_debug, lang_mask, handlers, loc, dc);

  // -fopenacc turns this flag on at any level, unless it was set explicitly.
  if (openacc && !opts_set->flag_ipa_pta)
    opts->flag_ipa_pta = 1;

  // The parameters are passed with their set-record. Those with a conditional value are given
  // their default when the condition fails, so they too are written for either outcome.
  int *values = opts->param_values, *set = opts_set->param_values;
  maybe_set_param_value(PARAM_MAX_FIELDS_FOR_FIELD_SENSITIVE,
                        opts->optimize >= 2 ? 100 : default_param_value(PARAM_MAX_FIELDS_FOR_FIELD_SENSITIVE), values,
                        set);
  // Below level 2 these limits shrink to a tenth, by integer division: a default of 1000 would
  // become 100, and one below 10 would become 0. -Os counts as level 2 and keeps the full limits.
  for (compiler_param p : {PARAM_LOOP_INVARIANT_MAX_BBS_IN_LOOP, PARAM_MAX_DSE_ACTIVE_LOCAL_STORES})
    maybe_set_param_value(p, opts->optimize >= 2 ? default_param_value(p) : default_param_value(p) / 10, values, set);
  maybe_set_param_value(PARAM_ALLOW_STORE_DATA_RACES,
                        opts->optimize_fast ? 1 : default_param_value(PARAM_ALLOW_STORE_DATA_RACES), values, set);
  maybe_set_param_value(PARAM_MIN_CROSSJUMP_INSNS,
                        opts->optimize_size ? 1 : default_param_value(PARAM_MIN_CROSSJUMP_INSNS), values, set);
  // Only written for -Og; otherwise the parameter is not touched here.
  if (opts->optimize_debug)
    maybe_set_param_value(PARAM_MAX_COMBINE_INSNS, 2, values, set);

  // The target's table comes last, so its rows override general ones for the same option.
  maybe_default_options(opts, opts_set, targetm_common.optimization_table, opts->optimize, opts->optimize_size,
                        opts->optimize_fast, opts->optimize_debug, lang_mask, handlers, loc, dc);
}

// Copies value into flags the user left open, so 0 switches them off just as a nonzero value
// switches them on. The exceptions are the two flags tied to flag_ipa_cp and the cost model.
void enable_fdo_optimizations(velk_options *opts, velk_options *opts_set, int value)
{
// The do-while wrapper makes each use a single statement that takes a semicolon.
#define UNLESS_SET(VAR, VALUE) \
  do {                         \
    if (!opts_set->VAR)        \
      opts->VAR = (VALUE);     \
  } while (0)
  UNLESS_SET(flag_branch_probabilities, value);
  UNLESS_SET(flag_profile_values, value);
  UNLESS_SET(flag_unroll_loops, value);
  UNLESS_SET(flag_peel_loops, value);
  UNLESS_SET(flag_tracer, value);
  UNLESS_SET(flag_value_profile_transformations, value);
  UNLESS_SET(flag_inline_functions, value);
  UNLESS_SET(flag_ipa_cp, value);
  // This flag and the next depend on flag_ipa_cp, so they must come after it is settled: an
  // explicit -fno-ipa-cp keeps it 0 and neither is raised. A value of 0 leaves both as they are.
  if (!opts_set->flag_ipa_cp_clone && value && opts->flag_ipa_cp)
    opts->flag_ipa_cp_clone = value;
  if (!opts_set->flag_ipa_bit_cp && value && opts->flag_ipa_cp)
    opts->flag_ipa_bit_cp = value;
  UNLESS_SET(flag_predictive_commoning, value);
  UNLESS_SET(flag_split_loops, value);
  UNLESS_SET(flag_unswitch_loops, value);
  UNLESS_SET(flag_gcse_after_reload, value);
  UNLESS_SET(flag_tree_loop_vectorize, value);
  UNLESS_SET(flag_tree_slp_vectorize, value);
  // Takes 2, the dynamic model of the table above, whatever value is.
  UNLESS_SET(flag_vect_cost_model, 2);
  UNLESS_SET(flag_tree_loop_distribute_patterns, value);
#undef UNLESS_SET
}

// Several rules share a pattern: the losing flag is cleared in any case, and an error is given
// only if opts_set shows that the user asked for it. The function carries on after an error, so
// one run can report several conflicts.
void finish_options(velk_options *opts, velk_options *opts_set, source_location loc)
{
  // The dump base takes the dump directory, or the auxiliary base's one.
  if (!opts->dump_base_done && opts->dump_base_name) {
    const char *base = opts->dump_base_name;
    // A name with a slash already states its directory and is kept.
    if (!strchr(base, '/')) {
      // Nothing is put between the two strings, so dump_dir_name has to bring its own trailing
      // slash. Without it the directory of the auxiliary base is used, except for /dev/null, which
      // would send dumps to /dev.
      if (opts->dump_dir_name)
        opts->dump_base_name = opts_concat(opts->dump_dir_name, base, nullptr);
      else if (opts->aux_base_name && strcmp(opts->aux_base_name, "/dev/null") != 0) {
        const char *slash = strrchr(opts->aux_base_name, '/');
        if (slash) {
          // The 1 keeps the slash: in out/foo it is at index 3, so dir_len is 4 and dir is out/,
          // which turns a base of bar.c into out/bar.c.
          size_t dir_len = static_cast<size_t>(slash - opts->aux_base_name) + 1;
          char *dir = xstrndup(opts->aux_base_name, dir_len);
          opts->dump_base_name = opts_concat(dir, base, nullptr);
          free(dir);
        }
      }
    }
    // Set even if the name was kept, so a later call does not work on it again.
    opts->dump_base_done = 1;
  }

  if (!opts->flag_unit_at_a_time) {
    if (opts->flag_section_anchors && opts_set->flag_section_anchors)
      error_at(loc, "section anchors must be disabled when unit-at-a-time is disabled");
    opts->flag_section_anchors = 0;
    // Only 1 counts as a request and is reported; 2 drops to 0 without a message.
    if (opts->flag_toplevel_reorder == 1)
      error_at(loc, "toplevel reorder must be disabled when unit-at-a-time is disabled");
    opts->flag_toplevel_reorder = 0;
  }
  if (opts->flag_self_test)
    opts->flag_syntax_only = 1;
  if (opts->flag_tm && opts->flag_non_call_exceptions)
    sorry("transactional memory is not supported with non-call exceptions");

  // Read after the block above, which may have cleared the anchors.
  bool anchors_explicit = opts->flag_section_anchors && opts_set->flag_section_anchors;
  // At level 0 a reorder value of 2 gives way and takes the anchors with it. Explicit anchors
  // prevent this, since the next rule would otherwise reject them.
  if (opts->optimize == 0 && opts->flag_toplevel_reorder == 2 && !anchors_explicit) {
    opts->flag_toplevel_reorder = 0;
    opts->flag_section_anchors = 0;
  }
  // If unit-at-a-time was off, the anchors are already 0 here, so the same conflict is not
  // reported twice.
  if (!opts->flag_toplevel_reorder) {
    if (opts->flag_section_anchors && opts_set->flag_section_anchors)
      error_at(loc, "section anchors must be disabled when toplevel reorder is disabled");
    opts->flag_section_anchors = 0;
  }

  // Done once per options object. A -1 means undecided and becomes 0. A nonzero flag_pie overrides
  // flag_pic with its own value, so 2 gives 2, and flag_shlib is set only for flag_pic without
  // flag_pie.
  if (!opts->opts_finished) {
    if (opts->flag_pie == -1)
      opts->flag_pie = 0;
    if (opts->flag_pie) {
      opts->flag_pic = opts->flag_pie;
    } else {
      if (opts->flag_pic == -1)
        opts->flag_pic = 0;
      if (opts->flag_pic)
        opts->flag_shlib = 1;
    }
    opts->opts_finished = 1;
  }

  if (opts->flag_stack_protect == -1)
    opts->flag_stack_protect = 0;
  // Level 0 switches inlining off and the inline warning with it, even if that was requested.
  if (opts->optimize == 0) {
    opts->warn_inline = 0;
    opts->flag_no_inline = 1;
  }

  int ui = targetm_common.except_unwind_info(opts);
  // Relies on the order of the unwind kinds: UI_TARGET and whatever follows it count as awkward.
  bool awkward_unwind = ui == UI_SJLJ || ui >= UI_TARGET;
  bool partition_explicit = opts_set->flag_reorder_blocks_and_partition != 0;
  // Falls back to plain block reordering and tells only a user who asked for partitioning. It
  // clears the flag that the three tests below require, so at most one of them fires.
  auto stop_partitioning = [&](const char *why) {
    if (partition_explicit)
      inform(loc, why);
    opts->flag_reorder_blocks_and_partition = 0;
    opts->flag_reorder_blocks = 1;
  };
  if (opts->flag_exceptions && opts->flag_reorder_blocks_and_partition && awkward_unwind)
    stop_partitioning("%<-freorder-blocks-and-partition%> does not work with exceptions on this architecture");
  // Covers unwind tables that were turned on though the target does not default to them; the next
  // test has the case where it does.
  if (opts->flag_unwind_tables && !targetm_common.unwind_tables_default && opts->flag_reorder_blocks_and_partition &&
      awkward_unwind)
    stop_partitioning("%<-freorder-blocks-and-partition%> does not support unwind info on this architecture");
  if (opts->flag_reorder_blocks_and_partition &&
      (!targetm_common.have_named_sections ||
       (opts->flag_unwind_tables && targetm_common.unwind_tables_default && awkward_unwind)))
    stop_partitioning("%<-freorder-blocks-and-partition%> does not work on this architecture");

  if (!opts->flag_sel_sched_pipelining)
    opts->flag_sel_sched_pipelining_outer_loops = 0;
  if (opts->flag_conserve_stack) {
    maybe_set_param_value(PARAM_LARGE_STACK_FRAME, 100, opts->param_values, opts_set->param_values);
    maybe_set_param_value(PARAM_LARGE_STACK_FRAME_GROWTH, 40, opts->param_values, opts_set->param_values);
  }

  if (opts->flag_lto) {
    opts->flag_generate_lto = 1;
    // Dropped under LTO even when given explicitly.
    opts->flag_whole_program = 0;
    // With the linker plugin explicitly off, fat objects are forced on. That is an error only if
    // the user had explicitly asked for the opposite.
    if (!opts->flag_fat_lto_objects && opts_set->flag_use_linker_plugin && !opts->flag_use_linker_plugin) {
      if (opts_set->flag_fat_lto_objects)
        error_at(loc, "%<-fno-fat-lto-objects%> are supported only with linker plugin");
      opts->flag_fat_lto_objects = 1;
    }
  }

  if (opts->flag_split_stack == -1)
    opts->flag_split_stack = 0;
  if (opts->flag_split_stack) {
    // Where the target supports split stacks, partitioning that is on by default gives way, while
    // an explicit request for it stays.
    if (!targetm_common.supports_split_stack(true, opts)) {
      error_at(loc, "%<-fsplit-stack%> is not supported by this compiler configuration");
      opts->flag_split_stack = 0;
    } else if (opts->flag_reorder_blocks_and_partition && !partition_explicit) {
      opts->flag_reorder_blocks_and_partition = 0;
    }
  }
  // Comes after the last rule that can clear partitioning, so a dropped request does not turn
  // function reordering on.
  if (opts->flag_reorder_blocks_and_partition && !opts_set->flag_reorder_functions)
    opts->flag_reorder_functions = 1;

  // 1 is the cheap model of the table above, which gets tighter versioning and peeling limits.
  if (opts->flag_vect_cost_model == 1) {
    maybe_set_param_value(PARAM_VECT_MAX_VERSION_FOR_ALIAS_CHECKS, 6, opts->param_values, opts_set->param_values);
    maybe_set_param_value(PARAM_VECT_MAX_VERSION_FOR_ALIGNMENT_CHECKS, 0, opts->param_values, opts_set->param_values);
    maybe_set_param_value(PARAM_VECT_MAX_PEELING_FOR_ALIGNMENT, 0, opts->param_values, opts_set->param_values);
  }
  // The limit is left alone only with if-conversion and at least one of the two vectorizers on;
  // otherwise it becomes 0.
  if ((!opts->flag_tree_loop_vectorize && !opts->flag_tree_slp_vectorize) || !opts->flag_tree_loop_if_convert)
    maybe_set_param_value(PARAM_MAX_STORES_TO_SINK, 0, opts->param_values, opts_set->param_values);
  if (opts->dwarf_split_debug_info)
    opts->debug_generate_pub_sections = 2;

  // any_address is a bit of its own, not a union of the other two. The thread check reads only
  // this bit, so it has to accompany either address sanitizer.
  constexpr unsigned int user_address = 0x2, kernel_address = 0x4, any_address = 0x1, thread = 0x8, leak = 0x10;
  // The checks below report conflicts but clear no sanitizer bits.
  unsigned int sanitize = opts->flag_sanitize;
  if ((sanitize & 0x4000000) && !(sanitize & (user_address | kernel_address)))
    error_at(loc, "%<-fsanitize=pointer-compare%> must be combined with %<-fsanitize=address%> or "
                  "%<-fsanitize=kernel-address%>");
  if ((sanitize & 0x8000000) && !(sanitize & (user_address | kernel_address)))
    error_at(loc, "%<-fsanitize=pointer-subtract%> must be combined with %<-fsanitize=address%> or "
                  "%<-fsanitize=kernel-address%>");
  if ((sanitize & user_address) && (sanitize & kernel_address))
    error_at(loc, "%<-fsanitize=address%> is incompatible with %<-fsanitize=kernel-address%>");
  if ((sanitize & any_address) && (sanitize & thread))
    error_at(loc, "%<-fsanitize=address%> and %<-fsanitize=kernel-address%> are incompatible with "
                  "%<-fsanitize=thread%>");
  if ((sanitize & leak) && (sanitize & thread))
    error_at(loc, "%<-fsanitize=leak%> is incompatible with %<-fsanitize=thread%>");
  // The table ends at a null name. Each unsupported entry gets its own error.
  for (int i = 0; sanitizer_opts[i].name; i++)
    if ((opts->flag_sanitize_recover & sanitizer_opts[i].flag) && !sanitizer_opts[i].can_recover)
      error_at(loc, "%<-fsanitize-recover=%s%> is not supported", sanitizer_opts[i].name);

  if (sanitize & 0x180400)
    opts->flag_delete_null_pointer_checks = 0;
  // Tests for a bit outside the two named ones: 0x10 alone leaves the loop flag as it is, while
  // 0x12 clears it.
  if (sanitize & ~(leak | 0x100u))
    opts->flag_aggressive_loop_optimizations = 0;

  // Has to precede the next block, which then restricts stack reuse for this default too.
  if ((sanitize & user_address) && !opts_set->flag_sanitize_address_use_after_scope)
    opts->flag_sanitize_address_use_after_scope = 1;
  // Also applies when the option was given without the address sanitizer. Stack reuse ends up 0
  // either way, with an error if another setting was explicit.
  if (opts->flag_sanitize_address_use_after_scope) {
    if (opts->flag_stack_reuse != 0 && opts_set->flag_stack_reuse)
      error_at(loc, "%<-fsanitize-address-use-after-scope%> requires %<-fstack-reuse=none%> option");
    opts->flag_stack_reuse = 0;
  }
  if ((sanitize & user_address) && opts->flag_tm)
    sorry("transactional memory is not supported with %<-fsanitize=address%>");
  if ((sanitize & kernel_address) && opts->flag_tm)
    sorry("transactional memory is not supported with %<-fsanitize=kernel-address%>");

  // Pairs each alignment with its own message so that one loop can test all four. The formats take
  // the value first and then the limit.
  const struct {
    int value;
    const char *format;
  } alignments[] = {
      {opts->align_loops, "-falign-loops=%d is not between 0 and %d"},
      {opts->align_jumps, "-falign-jumps=%d is not between 0 and %d"},
      {opts->align_functions, "-falign-functions=%d is not between 0 and %d"},
      {opts->align_labels, "-falign-labels=%d is not between 0 and %d"},
  };
  // 65536 itself is accepted and 65537 is reported; the stored value is not changed.
  for (const auto &a : alignments)
    if (a.value > 65536)
      error_at(loc, a.format, a.value, 65536);
}
