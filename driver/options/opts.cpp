// The handler of language-independent options and its helpers: debug
// levels, the sanitizer table and its parser, comma-separated lists, the
// struct-debug specification, the option-name hook and the fast-math
// predicates.  Most common options need only the value that set_option
// stored; this handler acts on the rest.
#include <options/opts.h>
#include <options/params.h>
#include <options/target-hooks.h>

#include <diag/diagnostic.h>
#include <diag/pretty-print.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

#include "opts-internal.h"

// set_debug_level indexes this table with a debug format value to name the format in its conflict
// message, so the order of the strings has to follow the numbering of those values.
const char *const debug_type_names[5] = {"none", "stabs", "dwarf-2", "xcoff", "vms"};

// The stored length is sizeof minus one, which drops the terminating zero. parse_sanitizer_options
// compares it with the length of an item that is still part of a longer comma-separated string.
#define SANITIZER(NAME, FLAG, RECOVER)    \
  {                                       \
    NAME, FLAG, sizeof(NAME) - 1, RECOVER \
  }
// Each row maps a name to the bits it stands for, and a row may be a group: "shift" is 0x60, the
// union of shift-base 0x20 and shift-exponent 0x40, and "bounds-strict" 0x820000 includes the
// "bounds" bit 0x20000. "address" and "kernel-address" share bit 0x1 and differ in 0x2 and 0x4.
// The row with a null name ends each scan, so it must stay last. The literals 0x37e7fe0 and
// all-ones are compared by value in the parsers below and must change together with this table.
const sanitizer_option sanitizer_opts[] = {
    SANITIZER("address", 0x3, true),
    SANITIZER("kernel-address", 0x5, true),
    SANITIZER("pointer-compare", 0x4000000, true),
    SANITIZER("pointer-subtract", 0x8000000, true),
    SANITIZER("thread", 0x8, false),
    SANITIZER("leak", 0x10, false),
    SANITIZER("shift", 0x60, true),
    SANITIZER("shift-base", 0x20, true),
    SANITIZER("shift-exponent", 0x40, true),
    SANITIZER("integer-divide-by-zero", 0x80, true),
    SANITIZER("undefined", 0x37e7fe0, true),
    SANITIZER("unreachable", 0x100, false),
    SANITIZER("vla-bound", 0x200, true),
    SANITIZER("return", 0x800, false),
    SANITIZER("null", 0x400, true),
    SANITIZER("signed-integer-overflow", 0x1000, true),
    SANITIZER("bool", 0x2000, true),
    SANITIZER("enum", 0x4000, true),
    SANITIZER("float-divide-by-zero", 0x8000, true),
    SANITIZER("float-cast-overflow", 0x10000, true),
    SANITIZER("bounds", 0x20000, true),
    SANITIZER("bounds-strict", 0x820000, true),
    SANITIZER("alignment", 0x40000, true),
    SANITIZER("nonnull-attribute", 0x80000, true),
    SANITIZER("returns-nonnull-attribute", 0x100000, true),
    SANITIZER("object-size", 0x200000, true),
    SANITIZER("vptr", 0x400000, true),
    SANITIZER("pointer-overflow", 0x1000000, true),
    SANITIZER("builtin", 0x2000000, true),
    SANITIZER("all", 0xffffffff, true),
    {nullptr, 0, 0, false},
};

// The bits here are a separate numbering from sanitizer_opts: 0x1 and 0x2 have other meanings
// there, so masks built from the two tables must not be mixed.
const sanitizer_option coverage_sanitizer_opts[] = {
    SANITIZER("trace-pc", 0x1, false),
    SANITIZER("trace-cmp", 0x2, false),
    {nullptr, 0, 0, false},
};
#undef SANITIZER

namespace {

// These repeat single bits of sanitizer_opts and must stay equal to them. SANITIZE_KERNEL_ADDRESS
// is 0x4, the bit that "kernel-address" (0x5) has and "address" (0x3) lacks. Thread, leak,
// unreachable and return are the rows whose RECOVER column is false.
constexpr unsigned int SANITIZE_KERNEL_ADDRESS = 0x4, SANITIZE_THREAD = 0x8, SANITIZE_LEAK = 0x10,
                       SANITIZE_UNREACHABLE = 0x100, SANITIZE_RETURN = 0x800;
// The undefined-behaviour checks that "undefined" leaves out.
constexpr unsigned int SANITIZE_UNDEFINED_NONDEFAULT = 0x818000;

// The handler runs with exactly the driver's class mask.
bool driver_mask_p(unsigned int lang_mask)
{
  // An equality, not a bit test: a mask that holds the driver class together with a language bit
  // gives false.
  return lang_mask == OPTION_CLASS_DRIVER;
}

// Selects a debug format, level and extensions (the -g family).
void set_debug_level(int type, int extended, const char *arg, velk_options *opts, velk_options *opts_set,
                     source_location loc)
{
  // The extension flag is overwritten on each call, so the last debug option on the command line
  // decides it, whatever format or level came before.
  opts->use_debug_extensions = extended != 0;
  if (type == NO_DEBUG) {
    // NO_DEBUG as type means that the option named no format. A format chosen earlier is kept, and
    // DWARF 2 is filled in only when there is none. opts_set is left alone, so this default does
    // not count as a choice in the conflict test below.
    if (opts->write_symbols == NO_DEBUG)
      opts->write_symbols = DWARF2_DEBUG;
  } else {
    // A conflict needs an earlier explicit format, which only the assignments at the end of this
    // branch record here. After an implicit DWARF choice, a request for stabs therefore passes
    // quietly, while stabs followed by xcoff is reported. Even then the newer format is stored.
    if (opts_set->write_symbols != NO_DEBUG && opts->write_symbols != NO_DEBUG && type != opts->write_symbols)
      error_at(loc, "debug format %qs conflicts with prior selection", debug_type_names[type]);
    opts->write_symbols = type;
    opts_set->write_symbols = type;
  }
  // Without a level the option asks for at least 2 and never lowers: level 1 becomes 2, but level
  // 3 stays 3. An explicit level replaces the old one in either direction, so 0 switches the level
  // back down.
  if (*arg == '\0') {
    if (opts->debug_info_level < 2)
      opts->debug_info_level = 2;
  } else {
    // integral_argument signals text that is not a number with -1. On either error the previous
    // level stays in force.
    int level = integral_argument(arg);
    if (level == -1)
      error_at(loc, "unrecognized debug output level %qs", arg);
    else if (level > 3)
      error_at(loc, "debug output level %qs is too high", arg);
    else
      opts->debug_info_level = level;
  }
}

// "-dH": core dumps on internal errors.
void setup_core_dumping(diagnostic_context *dc)
{
  // With the default action restored, an abort ends the process and can leave a core file instead
  // of running a handler installed earlier.
  signal(SIGABRT, SIG_DFL);
  rlimit rlim;
  if (getrlimit(RLIMIT_CORE, &rlim) != 0)
    fatal_error(input_location, "getting core file size maximum limit: %m");
  // A process may raise its soft limit up to the hard limit without privileges, so the hard limit
  // just read is the largest size that can be asked for. If the hard limit is zero, the call still
  // succeeds and no core file is written.
  rlim.rlim_cur = rlim.rlim_max;
  if (setrlimit(RLIMIT_CORE, &rlim) != 0)
    fatal_error(input_location, "setting core file size limit to maximum: %m");
  // Set last, after both limit calls have succeeded, so that the diagnostic code aborts on an
  // error.
  dc->abort_on_error = true;
}

// Letters can be combined in one argument and are handled from left to right: "AP" sets the flags
// of both 'A' and 'P'. An unknown letter gets a warning and the scan goes on with the next one.
void decode_d_option(const char *arg, velk_options *opts, source_location loc, diagnostic_context *dc)
{
  for (const char *p = arg; *p; p++) {
    switch (*p) {
    case 'A':
      opts->flag_debug_asm = 1;
      break;
    case 'p':
      opts->flag_print_asm_name = 1;
      break;
    case 'P':
      // 'P' implies 'p': it also turns on flag_print_asm_name.
      opts->flag_dump_rtl_in_asm = 1;
      opts->flag_print_asm_name = 1;
      break;
    case 'x':
      opts->rtl_dump_and_exit = 1;
      break;
    case 'a':
      opts->flag_dump_all_passed = 1;
      break;
    // Accepted silently here, since otherwise the default case would warn about letters that are
    // valid elsewhere.
    case 'D':  // the preprocessor's letters
    case 'I':
    case 'M':
    case 'N':
    case 'U':
      break;
    case 'H':
      setup_core_dumping(dc);
      break;
    default:
      warning_at(loc, 0, "unrecognized velk debugging option: %c", *p);
      break;
    }
  }
}

// Appends the comma-separated items of arg to the string list at *pvec
// ("\," is a literal comma; the copy lives in opts_obstack).
void add_comma_separated_to_vector(void **pvec, const char *arg)
{
  // The vector may not exist yet, so the work is done on a local pointer that is stored back into
  // *pvec at the end. Repeating the option adds to the items already collected.
  vec<char *> *v = static_cast<vec<char *> *>(*pvec);
  if (!v)
    vec_safe_reserve_exact(v, 1);
  // The copy is split in place and the vector holds pointers into it, so it must live as long as
  // the list and must not be freed here. The argument itself stays unmodified.
  char *copy = opts_strndup(arg, strlen(arg));
  // w writes and r reads in the same buffer. An escape consumes two characters and writes one, so
  // w never overtakes r. For the argument a\,b,c the items are "a,b" and "c".
  char *token_start = copy, *w = copy;
  for (const char *r = copy; *r;) {
    if (r[0] == '\\' && r[1] == ',') {
      *w++ = ',';
      r += 2;
    } else if (*r == ',') {
      *w++ = '\0';
      // Pushed without a test for emptiness, so "a,,b" yields an empty middle item. Only an empty
      // last item is dropped, by the check after the loop: "a," yields just "a".
      vec_safe_push(v, token_start);
      r++;
      token_start = w;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  if (*token_start)
    vec_safe_push(v, token_start);
  *pvec = v;
}

// The fast-math and unsafe-math groups, each step left out where a front
// end claimed the variable.
void set_unsafe_math_optimizations_flags(velk_options *opts, int set)
{
  // Signed zeros run opposite to set: enabling the group clears the flag, disabling it sets the
  // flag again.
  if (!opts->frontend_set_flag_signed_zeros)
    opts->flag_signed_zeros = !set;
  if (!opts->frontend_set_flag_associative_math)
    opts->flag_associative_math = set;
  if (!opts->frontend_set_flag_reciprocal_math)
    opts->flag_reciprocal_math = set;
}

// Writes the flags directly, with no look at opts_set; only the frontend_set_ markers hold a step
// back.
void set_fast_math_flags(velk_options *opts, int set)
{
  // One marker guards two steps: if a front end claimed flag_unsafe_math_optimizations, the
  // signed-zeros, associative and reciprocal flags are not touched from here either.
  if (!opts->frontend_set_flag_unsafe_math_optimizations) {
    opts->flag_unsafe_math_optimizations = set;
    set_unsafe_math_optimizations_flags(opts, set);
  }
  if (!opts->frontend_set_flag_finite_math_only)
    opts->flag_finite_math_only = set;
  if (!opts->frontend_set_flag_errno_math)
    opts->flag_errno_math = !set;
  // These steps run only when the group is turned on. Turning it off again leaves the four flags
  // as they are and does not bring back the values they had before.
  if (set) {
    if (!opts->frontend_set_flag_excess_precision)
      opts->flag_excess_precision_cmdline = 1;
    if (!opts->frontend_set_flag_signaling_nans)
      opts->flag_signaling_nans = 0;
    if (!opts->frontend_set_flag_rounding_math)
      opts->flag_rounding_math = 0;
    if (!opts->frontend_set_flag_cx_limited_range)
      opts->flag_cx_limited_range = 1;
  }
}

// "--param NAME=VALUE".
void handle_param(velk_options *opts, velk_options *opts_set, source_location loc, const char *carg)
{
  // The copy is needed because the text is cut at the first '=' by writing a zero there. name and
  // text both point into it, so it is freed only after the last use of either.
  char *arg = xstrdup(carg);
  char *equal = strchr(arg, '=');
  if (!equal) {
    error_at(loc, "%s: --param arguments should be of the form NAME=VALUE", arg);
  } else {
    *equal = '\0';
    const char *name = arg, *text = equal + 1;
    compiler_param index;
    if (!find_param(name, &index)) {
      if (const char *hint = find_param_fuzzy(name))
        error_at(loc, "invalid --param name %qs; did you mean %qs?", name, hint);
      else
        error_at(loc, "invalid --param name %qs", name);
    } else {
      int value;
      // A parameter may accept symbolic values; only when the text is not one of them is it read
      // as a number. Either way -1 means failure, so -1 cannot be given as a parameter value.
      if (!param_string_value_p(index, text, &value))
        value = integral_argument(text);
      if (value == -1)
        error_at(loc, "invalid --param value %qs", text);
      else
        set_param_value(name, value, opts->param_values, opts_set->param_values);
    }
  }
  free(arg);
}

// "--help=" with its comma-separated classes and languages.
void handle_help_classes(const char *a, velk_options *opts, unsigned int lang_mask, source_location loc,
                         void (*target_override_hook)())
{
  // Items are matched against this table by prefix and without regard to case, and the first hit
  // wins, so the order decides what an abbreviation means. For example, "opt" selects
  // "optimizers".
  static const struct {
    const char *name;
    unsigned int flag;
  } specifics[] = {
      {"optimizers", OPTION_CLASS_OPTIMIZATION},
      {"target", OPTION_CLASS_TARGET},
      {"warnings", OPTION_CLASS_WARNING},
      {"undocumented", OPTION_UNDOCUMENTED},
      {"params", OPTION_CLASS_PARAMS},
      {"joined", OPTION_JOINED},
      {"separate", OPTION_SEPARATE},
      {"common", OPTION_CLASS_COMMON},
  };
  // All items are gathered into two masks before anything is printed. "warnings,^joined" puts the
  // warning class in the first mask and the joined flag in the second, for one listing.
  unsigned int include_flags = 0, exclude_flags = 0;
  while (*a) {
    unsigned int *pflags;
    if (*a == '^') {
      a++;
      // A lone '^' at the end names nothing to exclude. Scanning stops, but what was collected
      // before it is still printed.
      if (*a == '\0') {
        error_at(loc, "missing argument to %qs", "--help=^");
        break;
      }
      pflags = &exclude_flags;
    } else {
      pflags = &include_flags;
    }
    const char *comma = strchr(a, ',');
    size_t len = comma ? static_cast<size_t>(comma - a) : strlen(a);
    // An empty item implies that a comma was found: without one the length would reach to the end
    // of the string, which is not empty at this point. Hence comma is non-null here.
    if (len == 0) {
      a = comma + 1;
      continue;
    }
    // Both tables are searched even after a hit in the first, so that an abbreviation fitting a
    // class and a language is noticed instead of quietly resolved.
    unsigned int class_flag = 0, lang_flag = 0;
    for (const auto &s : specifics)
      if (strncasecmp(a, s.name, len) == 0) {
        class_flag = s.flag;
        break;
      }
    for (unsigned int i = 0; i < cl_lang_count; i++)
      if (strncasecmp(a, lang_names[i], len) == 0) {
        lang_flag = 1u << i;
        break;
      }
    if (class_flag && lang_flag) {
      // The single letter "c" can abbreviate "common" as well as a language name. It is taken as
      // the language; other double matches get a warning and add nothing.
      if (len == 1 && (*a == 'c' || *a == 'C'))
        *pflags |= lang_flag;
      else
        warning_at(loc, 0, "--help argument %q.*s is ambiguous, please be more specific", static_cast<int>(len), a);
    } else if (lang_flag) {
      *pflags |= lang_flag;
    } else if (class_flag) {
      *pflags |= class_flag;
    } else {
      warning_at(loc, 0, "unrecognized argument to --help= option: %q.*s", static_cast<int>(len), a);
    }
    a = comma ? comma + 1 : a + len;
  }
  // Exclusions alone select nothing, so an argument made up only of '^' items prints no listing.
  if (include_flags) {
    target_override_hook();
    print_specific_help(include_flags, exclude_flags, 0, opts, lang_mask);
  }
}

// Prints in three stages: options of one language, then those tied to languages in general, then
// the option classes. Undocumented options are excluded from each stage unless verbose output or
// extra warnings were requested. The target hook runs before the first listing.
void handle_full_help(velk_options *opts, unsigned int lang_mask, void (*target_override_hook)())
{
  unsigned int undoc_mask = opts->verbose_flag || opts->extra_warnings ? 0 : OPTION_UNDOCUMENTED;
  target_override_hook();
  // Each pass excludes the bits of the other languages, so an option shared by two languages is
  // kept out of both passes and left to the call after the loop.
  for (unsigned int i = 0; i < cl_lang_count; i++)
    print_specific_help(1u << i, (OPTION_LANG_ALL & ~(1u << i)) | undoc_mask, 0, opts, lang_mask);
  print_specific_help(0, undoc_mask, OPTION_LANG_ALL, opts, lang_mask);
  // Walks the classes by shifting a single bit, which relies on the class flags being single bits
  // with PARAMS lowest and COMMON highest in this range. The driver class is skipped.
  for (unsigned int flag = OPTION_CLASS_PARAMS; flag <= OPTION_CLASS_COMMON; flag <<= 1)
    if (flag != OPTION_CLASS_DRIVER)
      print_specific_help(flag, undoc_mask, 0, opts, lang_mask);
}

}  // namespace

// Acts on one decoded option. Cases that break go on to the shared call after the switch and
// return true; false is returned only for the positive forms of two options that exist just as
// negatives. The local value may be rewritten by a case, but decoded is not changed here.
bool common_handle_option(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                          unsigned int lang_mask, int kind, source_location loc, const cl_option_handlers *handlers,
                          diagnostic_context *dc, void (*target_override_hook)())
{
  size_t scode = decoded->code;
  const char *arg = decoded->arg;
  int value = decoded->value;
  velk_assert(decoded->canonical_count <= 2);
  velk_assert(scode < cl_options_count);

  switch (scode) {
  case OPT__help:
    // For the driver's mask this handler prints nothing and does not request an exit, yet the
    // option still counts as handled. The next cases and the -Werror= case use the same test.
    if (driver_mask_p(lang_mask))
      break;
    handle_full_help(opts, lang_mask, target_override_hook);
    opts->exit_after_options = 1;
    break;
  case OPT__help_:
    if (driver_mask_p(lang_mask))
      break;
    handle_help_classes(arg, opts, lang_mask, loc, target_override_hook);
    opts->exit_after_options = 1;
    break;
  case OPT__target_help:
    if (driver_mask_p(lang_mask))
      break;
    target_override_hook();
    print_specific_help(OPTION_CLASS_TARGET, OPTION_UNDOCUMENTED, 0, opts, lang_mask);
    opts->exit_after_options = 1;
    break;
  case OPT__version:
    if (driver_mask_p(lang_mask))
      break;
    opts->exit_after_options = 1;
    break;
  case OPT_fdbg_cnt_list:
    opts->exit_after_options = 1;
    break;
  case OPT__param:
    handle_param(opts, opts_set, loc, arg);
    break;

  // Nothing to do for these at this point. Listing them keeps them out of the default case, whose
  // assertion fails for an option without a variable.
  case OPT_O:
  case OPT_Os:
  case OPT_Ofast:
  case OPT_Og:
  case OPT_fasan_shadow_offset_:
  case OPT_fcall_saved_:
  case OPT_fcall_used_:
  case OPT_fdbg_cnt_:
  case OPT_fdebug_prefix_map_:
  case OPT_fdump_:
  case OPT_ffile_prefix_map_:
  case OPT_ffixed_:
  case OPT_fopt_info:
  case OPT_fopt_info_:
  case OPT_fplugin_:
  case OPT_fplugin_arg_:
  case OPT_frandom_seed_:
  case OPT_fsched_verbose_:
  case OPT_fstack_limit_register_:
  case OPT_fstack_limit_symbol_:
  case OPT_ftree_vectorize:
  case OPT_fuse_ld_oxl:
  case OPT_fuse_ld_brass:
  case OPT_fuse_linker_plugin:
  case OPT_gz:
  case OPT_gz_:
    break;

  case OPT_fstack_limit:
  case OPT_frandom_seed:
    // Only the negative form is an option.
    if (value)
      return false;
    break;

  case OPT_Werror:
    dc->warnings_are_errors = value;
    break;
  case OPT_Werror_: {
    if (driver_mask_p(lang_mask))
      break;
    // The argument lacks the leading W that the option table uses, so it is added for the lookup:
    // "shadow" is looked up as "Wshadow".
    char *new_option = concat("W", arg, nullptr);
    size_t option_index = find_opt(new_option, lang_mask);
    if (option_index == OPTION_CODE_UNKNOWN) {
      error_at(loc, "-Werror=%s: no option -%s", arg, new_option);
    } else if (!(cl_options[option_index].flags & OPTION_CLASS_WARNING)) {
      error_at(loc, "-Werror=%s: -%s is not an option that controls warnings", arg, new_option);
    } else {
      const char *warning_arg = nullptr;
      // For a warning that takes a joined value, the value follows the option name inside the
      // argument. The minus one makes up for the W that was put in front for the lookup. The
      // pointer goes into arg and not into new_option, so it does not depend on the string freed
      // below.
      if (cl_options[option_index].flags & OPTION_JOINED)
        warning_arg = arg + cl_options[option_index].text_length - 1;
      control_warning_option(static_cast<unsigned int>(option_index), value ? DIAG_ERROR : DIAG_WARNING, warning_arg,
                             value != 0, loc, lang_mask, handlers, opts, opts_set, dc);
    }
    free(new_option);
    break;
  }
  case OPT_Wfatal_errors:
    dc->fatal_errors = value;
    break;
  case OPT_Wsystem_headers:
    dc->warn_system_headers = value;
    break;
  case OPT_w:
    dc->inhibit_warnings = value;
    break;
  case OPT_pedantic_errors:
    dc->pedantic_errors = value;
    // Besides setting the context flag, this passes -Wpedantic on as an error-class warning, with
    // value deciding whether it is enabled.
    control_warning_option(OPT_Wpedantic, DIAG_ERROR, nullptr, value != 0, loc, lang_mask, handlers, opts, opts_set,
                           dc);
    break;
  case OPT_fdiagnostics_color_:
    diagnostic_color_init(dc, value);
    break;
  case OPT_fdiagnostics_show_caret:
    dc->show_caret = value;
    break;
  case OPT_fdiagnostics_show_option:
    dc->show_option = value;
    break;
  case OPT_fdiagnostics_parseable_fixits:
    dc->parseable_fixits = value;
    break;
  case OPT_fshow_column:
    dc->show_column = value;
    break;
  case OPT_fdiagnostics_show_location_:
    dc->printer->wrapping.prefixing_rule = static_cast<diagnostic_prefixing_rule_t>(value);
    break;
  case OPT_fmax_errors_:
    dc->max_errors = value;
    break;
  case OPT_fmessage_length_:
    // The printer's line length and the width for quoted source lines are set together so that
    // both follow the same limit.
    pp_set_line_maximum_length(dc->printer, value);
    diagnostic_set_caret_max_width(dc, value);
    break;

  case OPT_Wframe_larger_than_:
    // -1 stands for no limit; other values, zero included, switch the check on. The two cases
    // below follow the same convention.
    opts->warn_frame_larger_than = value != -1;
    break;
  case OPT_Wlarger_than_:
    opts->warn_larger_than = value != -1;
    break;
  case OPT_Wstack_usage_:
    opts->flag_stack_usage_info = value != -1;
    break;
  case OPT_Wstrict_aliasing:
    velk_assert(value == 0 || value == 1);
    // The switch is turned into a level: on becomes 3 and off 0. The assertion guards the
    // multiplication against a value that is already a level.
    opts->warn_strict_aliasing = 3 * value;
    break;
  case OPT_Wstrict_overflow:
    // Here any nonzero value becomes level 2.
    opts->warn_strict_overflow = 2 * (value != 0);
    break;

  case OPT_aux_info:
    opts->flag_gen_aux_info = 1;
    break;
  case OPT_auxbase_strip: {
    // The ending is cut by writing into the string, so a copy is used. If the copy is empty,
    // aux_base_name keeps its earlier value.
    char *tmp = opts_strndup(arg, strlen(arg));
    strip_off_ending(tmp, static_cast<int>(strlen(tmp)));
    if (tmp[0])
      opts->aux_base_name = tmp;
    break;
  }
  case OPT_d:
    decode_d_option(arg, opts, loc, dc);
    break;

  case OPT_fauto_profile_:
    opts->auto_profile_file = opts_strndup(arg, strlen(arg));
    opts->flag_auto_profile = 1;
    // The form with a file name implies the plain option, so value is forced to 1 before falling
    // into its case. The two profile options with a path below work the same way.
    value = 1;
    [[fallthrough]];
  case OPT_fauto_profile:
    enable_fdo_optimizations(opts, opts_set, value);
    // opts_set marks what was given explicitly, so this implied setting does not override the
    // user's own choice. The profile cases below guard their settings in the same way.
    if (!opts_set->flag_profile_correction)
      opts->flag_profile_correction = value;
    maybe_set_param_value(PARAM_MAX_EARLY_INLINER_ITERATIONS, 10, opts->param_values, opts_set->param_values);
    break;
  case OPT_fprofile_generate_:
    opts->profile_data_prefix = opts_strndup(arg, strlen(arg));
    value = 1;
    [[fallthrough]];
  case OPT_fprofile_generate:
    if (!opts_set->profile_arc_flag)
      opts->profile_arc_flag = value;
    if (!opts_set->flag_profile_values)
      opts->flag_profile_values = value;
    if (!opts_set->flag_inline_functions)
      opts->flag_inline_functions = value;
    if (!opts_set->flag_ipa_bit_cp)
      opts->flag_ipa_bit_cp = value;
    // Unlike its neighbours this does not follow value: the flag is cleared for the negative form
    // as well.
    if (!opts_set->flag_ipa_reference)
      opts->flag_ipa_reference = 0;
    break;
  case OPT_fprofile_use_:
    opts->profile_data_prefix = opts_strndup(arg, strlen(arg));
    opts->flag_profile_use = 1;
    value = 1;
    [[fallthrough]];
  case OPT_fprofile_use:
    enable_fdo_optimizations(opts, opts_set, value);
    if (!opts_set->flag_profile_reorder_functions)
      opts->flag_profile_reorder_functions = value;
    // Cleared only if value-profile transformations are on at this moment, so this test has to
    // come after enable_fdo_optimizations.
    if (!opts_set->flag_devirtualize_speculatively && opts->flag_value_profile_transformations)
      opts->flag_devirtualize_speculatively = 0;
    break;
  case OPT_ffast_math:
    set_fast_math_flags(opts, value);
    break;
  case OPT_funsafe_math_optimizations:
    set_unsafe_math_optimizations_flags(opts, value);
    break;
  case OPT_fstrict_overflow:
    // Strict overflow is the opposite of wrapping, so both wrap flags get the inverted value. The
    // negative form must also drop trapping, because signed overflow cannot both wrap and trap.
    opts->flag_wrapv = !value;
    opts->flag_wrapv_pointer = !value;
    if (!value)
      opts->flag_trapv = 0;
    break;
  case OPT_ftrapv:
    // Trapping and wrapping exclude each other, and each option clears the other only when it is
    // switched on, so the later one on the command line wins. A negative form leaves the other
    // flag alone.
    if (value)
      opts->flag_wrapv = 0;
    break;
  case OPT_fwrapv:
    if (value)
      opts->flag_trapv = 0;
    break;
  case OPT_finline_limit_:
    // The single limit is shared out as half to each parameter: 600 gives 300 and 300, and an odd
    // value is rounded down by the integer division.
    set_param_value("max-inline-insns-single", value / 2, opts->param_values, opts_set->param_values);
    set_param_value("max-inline-insns-auto", value / 2, opts->param_values, opts_set->param_values);
    break;
  case OPT_finstrument_functions_exclude_file_list_:
    add_comma_separated_to_vector(&opts->flag_instrument_functions_exclude_files, arg);
    break;
  case OPT_finstrument_functions_exclude_function_list_:
    add_comma_separated_to_vector(&opts->flag_instrument_functions_exclude_functions, arg);
    break;
  case OPT_fipa_icf:
    opts->flag_ipa_icf_functions = value;
    opts->flag_ipa_icf_variables = value;
    break;
  case OPT_flto:
    opts->flag_lto = value ? "" : nullptr;
    break;
  case OPT_foffload_abi_:
    error_at(loc, "%<-foffload-abi%> option can be specified only for offload compiler");
    break;
  case OPT_foffload_: {
    opts->flag_disable_hsa = 1;
    for (const char *p = arg; *p;) {
      const char *comma = strchr(p, ',');
      size_t len = comma ? static_cast<size_t>(comma - p) : strlen(p);
      // The length is compared first so that only the whole word counts, not a longer name
      // starting with it. "disable" ends the scan: "disable,hsa" is quiet, while "hsa,disable"
      // reports the hsa item first.
      if (len == 7 && strncmp(p, "disable", 7) == 0) {
        opts->flag_disable_hsa = 1;
        break;
      }
      if (len == 3 && strncmp(p, "hsa", 3) == 0)
        sorry("HSA has not been enabled during configuration");
      if (!comma)
        break;
      p = comma + 1;
    }
    break;
  }
  case OPT_fpack_struct_:
    // A power of two has one bit set, so value & (value - 1) is zero for it: 8 & 7 is 0, but 12 &
    // 11 is 8 and is rejected. What remains is 1, 2, 4, 8 and 16.
    if (value <= 0 || (value & (value - 1)) || value > 16)
      error_at(loc, "structure alignment must be a small power of two, not %d", value);
    else
      opts->initial_max_fld_align = value;
    break;
  case OPT_fpatchable_function_entry_: {
    // "N" or "N,M": the size of the area and where the function starts in it.
    const char *comma = strchr(arg, ',');
    // A missing second number means a start of 0. Text that is not a number arrives as -1 and is
    // caught by the range test below, so "16,2" is accepted, while "2,5" fails because the start
    // lies beyond the area. On failure both fields keep their old values.
    int size, start = 0;
    if (comma) {
      char *first = xstrndup(arg, static_cast<size_t>(comma - arg));
      size = integral_argument(first);
      free(first);
      start = integral_argument(comma + 1);
    } else {
      size = integral_argument(arg);
    }
    if (size < 0 || start < 0 || size < start) {
      error_at(loc, "invalid arguments for %<-fpatchable_function_entry%>");
    } else {
      opts->function_entry_patch_area_size = size;
      opts->function_entry_patch_area_start = start;
    }
    break;
  }
  case OPT_fsanitize_:
    // The previous mask is passed in and the result stored back, so repeated options accumulate
    // and a negative form removes bits from what came before.
    opts->flag_sanitize = parse_sanitizer_options(arg, loc, static_cast<int>(scode), opts->flag_sanitize, value, true);
    // The test looks at the accumulated mask, not only at the names in this argument. Plain
    // "address" does not set this bit and leaves the parameters alone.
    if (opts->flag_sanitize & SANITIZE_KERNEL_ADDRESS) {
      static const compiler_param off[] = {PARAM_ASAN_INSTRUMENTATION_WITH_CALL_THRESHOLD, PARAM_ASAN_GLOBALS,
                                           PARAM_ASAN_STACK, PARAM_ASAN_INSTRUMENT_ALLOCAS,
                                           PARAM_ASAN_USE_AFTER_RETURN};
      for (compiler_param p : off)
        maybe_set_param_value(p, 0, opts->param_values, opts_set->param_values);
    }
    break;
  case OPT_fsanitize_recover_:
    opts->flag_sanitize_recover =
        parse_sanitizer_options(arg, loc, static_cast<int>(scode), opts->flag_sanitize_recover, value, true);
    break;
  case OPT_fsanitize_recover:
    // The bits set are the "undefined" group plus the checks it leaves out, without unreachable
    // (0x100) and return (0x800): 0x3ffffe0 less 0x900 is 0x3fff6e0. The negative form keeps only
    // bits outside 0x3ffffe0, so it clears those two as well.
    if (value)
      opts->flag_sanitize_recover |= 0x3fff6e0;
    else
      opts->flag_sanitize_recover &= 0xfc00001f;
    break;
  case OPT_fsanitize_coverage_:
    opts->flag_sanitize_coverage =
        parse_sanitizer_options(arg, loc, static_cast<int>(scode), opts->flag_sanitize_coverage, value, true);
    break;
  case OPT_fsanitize_address_use_after_scope:
    opts->flag_sanitize_address_use_after_scope = value;
    break;
  case OPT_fsched_stalled_insns_:
    opts->flag_sched_stalled_insns = value == 0 ? -1 : value;
    break;
  case OPT_fsched_stalled_insns_dep_:
    opts->flag_sched_stalled_insns_dep = value;
    break;
  case OPT_fstack_check_:
    if (strcmp(arg, "no") == 0)
      opts->flag_stack_check = 0;
    else if (strcmp(arg, "generic") == 0)
      opts->flag_stack_check = 1;
    else if (strcmp(arg, "specific") == 0)
      opts->flag_stack_check = 2;
    else
      warning_at(loc, 0, "unknown stack check parameter %qs", arg);
    break;
  case OPT_fstack_usage:
    opts->flag_stack_usage = value;
    // Stack usage output needs the information gathered, so the info flag follows this option.
    opts->flag_stack_usage_info = value != 0;
    break;
  case OPT_femit_struct_debug_detailed_:
    set_struct_debug_option(opts, loc, arg);
    break;

  case OPT_g:
    set_debug_level(NO_DEBUG, 1, arg, opts, opts_set, loc);
    break;
  case OPT_gsleuth:
    set_debug_level(NO_DEBUG, 2, arg, opts, opts_set, loc);
    break;
  case OPT_gsplit_dwarf:
    set_debug_level(NO_DEBUG, 1, "", opts, opts_set, loc);
    break;
  case OPT_gdwarf:
    // Digits directly after -gdwarf could be a version or a debug level, so they are refused and
    // no format is selected.
    if (arg && arg[0]) {
      error_at(loc,
               "%<-gdwarf%s%> is ambiguous; use %<-gdwarf-%s%> for DWARF version or %<-gdwarf -g%s%> for debug "
               "level",
               arg, arg, arg);
      break;
    }
    // The bare option keeps the current version and then shares the range check and the format
    // selection with the next case.
    value = opts->dwarf_version;
    [[fallthrough]];
  case OPT_gdwarf_:
    // A version outside 2 to 5 leaves dwarf_version unchanged, but DWARF is still selected as the
    // format afterwards.
    if (value < 2 || value > 5)
      error_at(loc, "dwarf version %d is not supported", value);
    else
      opts->dwarf_version = value;
    set_debug_level(DWARF2_DEBUG, 0, "", opts, opts_set, loc);
    break;
  case OPT_gstabs:
  case OPT_gstabs_:
    // The comparison yields 0 or 1 and serves as the extended argument, so only the second of the
    // two options turns the debug extensions on. The xcoff pair does the same.
    set_debug_level(DBX_DEBUG, scode == OPT_gstabs_, arg, opts, opts_set, loc);
    break;
  case OPT_gvms:
    set_debug_level(VMS_DEBUG, 0, arg, opts, opts_set, loc);
    break;
  case OPT_gxcoff:
  case OPT_gxcoff_:
    set_debug_level(XCOFF_DEBUG, scode == OPT_gxcoff_, arg, opts, opts_set, loc);
    break;

  default:
    // Every other common option only needs the value set_option stored.
    velk_assert(cl_options[scode].var_offset != OPTION_NO_VARIABLE);
    break;
  }

  // Reached by each option that did not return false, including those a case left untouched. It
  // gets decoded rather than the local value, so values rewritten in the switch do not reach it.
  common_handle_option_auto(opts, opts_set, decoded, lang_mask, kind, loc, handlers, dc);
  return true;
}

// Applies a comma-separated list to flags and returns the new mask. Items take effect from left to
// right, adding bits when value is nonzero and clearing them otherwise. An unknown item changes
// nothing, and complain decides whether it is reported. scode selects the table and the special
// rules for groups.
unsigned int parse_sanitizer_options(const char *p, source_location loc, int scode, unsigned int flags, int value,
                                     bool complain)
{
  const sanitizer_option *opts = scode == OPT_fsanitize_coverage_ ? coverage_sanitizer_opts : sanitizer_opts;
  while (*p) {
    const char *comma = strchr(p, ',');
    size_t len = comma ? static_cast<size_t>(comma - p) : strlen(p);
    // Empty items are skipped. The length can only be zero in front of a comma, because the loop
    // condition rules out the end of the string, so comma is valid here.
    if (len == 0) {
      p = comma + 1;
      continue;
    }
    bool found = false;
    for (int i = 0; opts[i].name; i++) {
      // The item is not zero-terminated, so the lengths must agree before the bytes are compared.
      // This also keeps "shift" from matching "shift-base".
      if (len != opts[i].len || memcmp(p, opts[i].name, len) != 0)
        continue;
      if (value == 0) {
        // Clearing removes the whole group and needs no special cases: "shift" drops 0x60, and
        // "all" leaves 0.
        flags &= ~opts[i].flag;
      } else if (opts[i].flag == ~0u && scode == OPT_fsanitize_) {
        if (complain)
          error_at(loc, "%<-fsanitize=all%> option is not valid");
      } else if (opts[i].flag == ~0u) {
        // For recovery "all" means each check that can continue after a report, so the four that
        // cannot are masked out: the bits added are 0xfffff6e7.
        flags |= ~(SANITIZE_THREAD | SANITIZE_LEAK | SANITIZE_UNREACHABLE | SANITIZE_RETURN);
      } else if (scode == OPT_fsanitize_recover_ && opts[i].flag == 0x37e7fe0) {
        // The same idea for "undefined": without unreachable and return, 0x37e7fe0 becomes
        // 0x37e76e0.
        flags |= 0x37e7fe0 & ~(SANITIZE_UNREACHABLE | SANITIZE_RETURN);
      } else {
        flags |= opts[i].flag;
      }
      found = true;
      break;
    }
    if (!found && complain) {
      // The closest name, by the rules of the option suggestions.
      auto_vec<const char *> candidates;
      for (int i = 0; opts[i].name; i++) {
        // Names that would be refused or make no sense for this option are not offered as
        // suggestions: "all" when enabling sanitizers, and checks without recovery when enabling
        // recovery.
        if (value && scode == OPT_fsanitize_ && opts[i].flag == ~0u)
          continue;
        if (value && scode == OPT_fsanitize_recover_ && !opts[i].can_recover)
          continue;
        candidates.safe_push(opts[i].name);
      }
      // The search for a close name needs a terminated string, so the item is copied. The hint
      // points to a table name and not into the copy, which is why freeing the copy first does no
      // harm.
      char *item = xstrndup(p, len);
      const char *hint = find_closest_string(item, &candidates);
      free(item);
      const char *suffix = scode == OPT_fsanitize_recover_    ? "-recover"
                           : scode == OPT_fsanitize_coverage_ ? "-coverage"
                                                              : "";
      if (hint)
        error_at(loc, "unrecognized argument to -f%ssanitize%s= option: %q.*s; did you mean %qs?", value ? "" : "no-",
                 suffix, static_cast<int>(len), p, hint);
      else
        error_at(loc, "unrecognized argument to -f%ssanitize%s= option: %q.*s", value ? "" : "no-", suffix,
                 static_cast<int>(len), p);
    }
    if (!comma)
      break;
    p = comma + 1;
  }
  return flags;
}

// Builds the mask from an attribute string. strtok_r writes zeros into value, so the caller must
// pass a modifiable string and cannot reuse it whole. It also skips empty items. Unknown names are
// warned about and the remaining ones still count.
unsigned int parse_no_sanitize_attribute(char *value)
{
  unsigned int flags = 0;
  char *save = nullptr;
  for (char *q = strtok_r(value, ",", &save); q; q = strtok_r(nullptr, ",", &save)) {
    unsigned int i = 0;
    for (; sanitizer_opts[i].name; i++)
      if (strcmp(sanitizer_opts[i].name, q) == 0) {
        flags |= sanitizer_opts[i].flag;
        // Here "undefined" covers more than on the command line: adding 0x818000 to 0x37e7fe0
        // gives 0x3ffffe0, so the float-divide-by-zero, float-cast-overflow and bounds-strict bits
        // are included too.
        if (sanitizer_opts[i].flag == 0x37e7fe0)
          flags |= SANITIZE_UNDEFINED_NONDEFAULT;
        break;
      }
    // The index stops at the null-name row only when no name matched, which is why it is declared
    // outside the loop.
    if (!sanitizer_opts[i].name)
      warning(OPT_Wattributes, "%<%s%> attribute directive ignored", q);
  }
  return flags;
}

// Each item has an optional use, an optional kind and a file class, in that order, separated by
// colons. "dfn:ord:sys" sets debug_struct_ordinary[0] to 2, whereas plain "base" sets all six
// entries to 1. Later items override earlier ones.
void set_struct_debug_option(velk_options *opts, source_location loc, const char *spec)
{
  enum { DINFO_USAGE_DFN = 0, DINFO_USAGE_DIR_USE = 1, DINFO_USAGE_IND_USE = 2 };
  // The numbers grow with the amount allowed, and the final consistency check compares them with
  // <, so their order matters.
  enum {
    DINFO_STRUCT_FILE_NONE = 0,
    DINFO_STRUCT_FILE_BASE = 1,
    DINFO_STRUCT_FILE_SYS = 2,
    DINFO_STRUCT_FILE_ANY = 3
  };
  for (;;) {
    int usage = -1;  // all three uses
    // Both kinds are selected until a prefix rules one out: "ord:" works by switching generic off,
    // and "gen:" by switching ordinary off.
    bool ord = true, gen = true;
    if (strncmp(spec, "dfn:", 4) == 0) {
      usage = DINFO_USAGE_DFN;
      spec += 4;
    } else if (strncmp(spec, "dir:", 4) == 0) {
      usage = DINFO_USAGE_DIR_USE;
      spec += 4;
    } else if (strncmp(spec, "ind:", 4) == 0) {
      usage = DINFO_USAGE_IND_USE;
      spec += 4;
    }
    if (strncmp(spec, "ord:", 4) == 0) {
      gen = false;
      spec += 4;
    } else if (strncmp(spec, "gen:", 4) == 0) {
      ord = false;
      spec += 4;
    }
    int files;
    if (strncmp(spec, "none", 4) == 0) {
      files = DINFO_STRUCT_FILE_NONE;
      spec += 4;
    } else if (strncmp(spec, "any", 3) == 0) {
      files = DINFO_STRUCT_FILE_ANY;
      spec += 3;
    } else if (strncmp(spec, "sys", 3) == 0) {
      files = DINFO_STRUCT_FILE_SYS;
      spec += 3;
    } else if (strncmp(spec, "base", 4) == 0) {
      files = DINFO_STRUCT_FILE_BASE;
      spec += 4;
    } else {
      error_at(loc, "argument %qs to %<-femit-struct-debug-detailed%> not recognized", spec);
      files = DINFO_STRUCT_FILE_ANY;
    }
    for (int u = 0; u < 3; u++) {
      if (usage != -1 && u != usage)
        continue;
      if (ord)
        opts->debug_struct_ordinary[u] = files;
      if (gen)
        opts->debug_struct_generic[u] = files;
    }
    // Only a comma leads to another item; whatever else is left over is reported after the loop.
    if (*spec != ',')
      break;
    spec++;
  }
  if (*spec)
    error_at(loc, "argument %qs to %<-femit-struct-debug-detailed%> unknown", spec);
  // Checked once after the whole list, so items may come in any order and pass through
  // inconsistent states. "ind:any,dir:base" fails because 1 is less than 3. Values kept from
  // earlier options take part as well.
  if (opts->debug_struct_ordinary[DINFO_USAGE_DIR_USE] < opts->debug_struct_ordinary[DINFO_USAGE_IND_USE] ||
      opts->debug_struct_generic[DINFO_USAGE_DIR_USE] < opts->debug_struct_generic[DINFO_USAGE_IND_USE])
    error_at(loc, "%<-femit-struct-debug-detailed=dir:...%> must allow at least as much as "
                  "%<-femit-struct-debug-detailed=ind:...%>");
}

// Returns a newly allocated string, or null when there is no option to name; the string is the
// caller's to free. The original kind is passed besides the final one so that a warning promoted
// to an error can be recognised.
char *option_name(diagnostic_context *context, int option_index, diagnostic_t orig_diag_kind, diagnostic_t diag_kind)
{
  bool from_warning = orig_diag_kind == DIAG_WARNING || orig_diag_kind == DIAG_PEDWARN;
  if (option_index) {
    velk_assert(option_index > 0 && static_cast<unsigned int>(option_index) < cl_options_count);
    const char *text = cl_options[option_index].text;
    // Skips the two characters "-W" of the option text, so "-Wshadow" is shown as
    // "-Werror=shadow".
    if (from_warning && diag_kind == DIAG_ERROR)
      return concat("-Werror=", text + 2, nullptr);
    return xstrdup(text);
  }
  // Index 0 means that no particular option controls the message. A warning is then credited to
  // the general -Werror if that is on.
  if ((from_warning || diag_kind == DIAG_WARNING || diag_kind == DIAG_PEDWARN) && context->warnings_are_errors)
    return xstrdup("-Werror");
  return nullptr;
}

bool fast_math_flags_set_p(const velk_options *opts)
{
  // The excess-precision test expects 1, the value set_fast_math_flags stores. All six conditions
  // must hold, so changing a single one of these flags afterwards makes the answer false.
  return !opts->flag_trapping_math && opts->flag_unsafe_math_optimizations && opts->flag_finite_math_only &&
         !opts->flag_signed_zeros && !opts->flag_errno_math && opts->flag_excess_precision_cmdline == 1;
}

bool fast_math_flags_struct_set_p(const cl_optimization *opt)
{
  // The same conditions on a cl_optimization record, without the excess-precision one.
  return !opt->flag_trapping_math && opt->flag_unsafe_math_optimizations && opt->flag_finite_math_only &&
         !opt->flag_signed_zeros && !opt->flag_errno_math;
}

// Cuts an ending of one to three characters in place, trying the shortest first: "foo.c" becomes
// "foo" and "a.cpp" becomes "a", while "foo.java" stays. len must be the string's length. At least
// one character is kept in front of the dot, so ".c" is unchanged.
void strip_off_ending(char *name, int len)
{
  for (int i = 2; i < 5 && len - i >= 1; i++)
    if (name[len - i] == '.') {
      name[len - i] = '\0';
      break;
    }
}

// Points *base_out at the part after the last slash, inside path itself, and returns its length
// without the last extension. "src/a.tar.gz" gives "a.tar.gz" and 5. A path ending in a slash
// gives an empty base and 0.
int base_of_path(const char *path, const char **base_out)
{
  const char *base = path, *dot = nullptr;
  for (const char *p = path; *p; p++) {
    if (*p == '/') {
      base = p + 1;
      // Forgets dots in directory names; otherwise "lib.d/foo" would measure from a dot that lies
      // before the base.
      dot = nullptr;
    } else if (*p == '.') {
      dot = p;
    }
  }
  *base_out = base;
  return dot ? static_cast<int>(dot - base) : static_cast<int>(strlen(base));
}
