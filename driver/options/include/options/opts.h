// The option machinery: the generated option table, decoding of command
// lines into records, handling of those records into the option state, the
// common option handler, help listings and optimisation-level defaults.
//
// Every option is one row of the constant table cl_options, sorted by text
// in byte order; its code is its row index (enum option_code of the generated
// <options/options.h>).  N_OPTS, the row count, means "no option" inside
// the table; four special codes follow it.  Decoding records problems as
// error bits and never reports; read_cmdline_option reports them when the
// option is handled, in command-line order.
#ifndef OPTIONS_OPTS_H
#define OPTIONS_OPTS_H

#include <diag/diagnostic-core.h>
#include <diag/vec.h>
#include <options/options.h>
#include <support/obstack.h>

#include <cstddef>
#include <cstdint>

struct diagnostic_context;

// ---- Flag bits of cl_option::flags ---------------------------------------

constexpr unsigned int OPTION_LANG_ALL = 0x7ff;        // bit i: language lang_names[i]
constexpr unsigned int OPTION_CLASS_PARAMS = 0x10000;  // selects the --param list in help output
constexpr unsigned int OPTION_CLASS_WARNING = 0x20000;
constexpr unsigned int OPTION_CLASS_OPTIMIZATION = 0x40000;
constexpr unsigned int OPTION_CLASS_DRIVER = 0x80000;
constexpr unsigned int OPTION_CLASS_TARGET = 0x100000;
constexpr unsigned int OPTION_CLASS_COMMON = 0x200000;
constexpr unsigned int OPTION_JOINED = 0x400000;
constexpr unsigned int OPTION_SEPARATE = 0x800000;
constexpr unsigned int OPTION_UNDOCUMENTED = 0x1000000;

// How an option's variable is stored.
enum cl_var_kind : int {
  OPTION_VAR_BOOLEAN = 0,    // int = value (no variable, or a plain flag)
  OPTION_VAR_EQUAL = 1,      // int = var_value, or its negation
  OPTION_VAR_BIT_CLEAR = 2,  // bits of var_value cleared (negative form: set)
  OPTION_VAR_BIT_SET = 3,    // bits of var_value set (negative form: cleared)
  OPTION_VAR_STRING = 4,     // const char * = the argument
  OPTION_VAR_ENUM = 5,       // through the enumeration's set accessor
  OPTION_VAR_DEFER = 6,      // appended to a list of deferred_option
};

struct cl_option {
  const char *text;                 // with its leading '-'
  const char *help;                 // a tab separates the left column
  const char *missing_arg_message;  // one %qs: the option as written
  const char *warn_message;         // issued on every use, one %qs
  const char *alias_arg;
  const char *neg_alias_arg;
  unsigned short alias_target;  // N_OPTS: no alias; OPTION_CODE_IGNORE: dropped
  unsigned short prefix_chain;  // nearest shorter joined prefix, or N_OPTS
  unsigned char text_length;    // without the leading '-'
  int cancel_link;              // next option of the cancelling ring, or -1
  unsigned int flags;
  unsigned int disabled : 1;
  unsigned int separate_nargs : 2;  // separate arguments minus one
  unsigned int separate_alias : 1;
  unsigned int negative_alias : 1;
  unsigned int no_driver_arg : 1;
  unsigned int reject_driver : 1;
  unsigned int reject_negative : 1;
  unsigned int missing_ok : 1;
  unsigned int uinteger : 1;
  unsigned int wide_int : 1;
  unsigned int tolower : 1;
  unsigned int verbose_report : 1;
  unsigned short var_offset;  // byte offset in velk_options, 0xffff: none
  unsigned short var_enum;    // index in cl_enums
  cl_var_kind var_kind;
  int64_t var_value;
  int range_min;
  int range_max;  // -1: no range check
};

constexpr unsigned short OPTION_NO_VARIABLE = 0xffff;

// ---- Enumerated arguments -------------------------------------------------

constexpr unsigned int ENUM_ARG_CANONICAL = 1;    // the preferred spelling of its value
constexpr unsigned int ENUM_ARG_DRIVER_ONLY = 2;  // accepted only under the driver mask

struct cl_enum_arg {
  const char *text;  // null ends a list
  int value;
  unsigned int flags;
};

struct cl_enum {
  const char *help;             // heading of the value list in help output, or null
  const char *unknown_message;  // one %qs: the argument; or null
  const cl_enum_arg *values;
  size_t var_size;
  void (*set)(void *var, int value);
  int (*get)(const void *var);
};

extern const cl_option cl_options[];
extern const unsigned int cl_options_count;
extern const cl_enum cl_enums[];
extern const unsigned int cl_enums_count;
extern const char *const lang_names[];  // null-terminated
extern const unsigned int cl_lang_count;

// ---- Codes after the table -----------------------------------------------

constexpr size_t OPTION_CODE_UNKNOWN = N_OPTS + 1;
constexpr size_t OPTION_CODE_IGNORE = N_OPTS + 2;
constexpr size_t OPTION_CODE_PROGRAM_NAME = N_OPTS + 3;
constexpr size_t OPTION_CODE_INPUT_FILE = N_OPTS + 4;

// ---- Decoded options -------------------------------------------------------

constexpr int OPTION_ERROR_DISABLED = 0x1;
constexpr int OPTION_ERROR_MISSING_ARG = 0x2;
constexpr int OPTION_ERROR_WRONG_LANG = 0x4;
constexpr int OPTION_ERROR_BAD_INTEGER = 0x8;
constexpr int OPTION_ERROR_OUT_OF_RANGE = 0x10;
constexpr int OPTION_ERROR_BAD_ENUM = 0x20;
constexpr int OPTION_ERROR_NEGATIVE = 0x40;

// The strings point into the caller's argument vector, into the table or
// into opts_obstack; none is freed on its own.
struct cl_decoded_option {
  size_t code;               // option code or special code
  const char *warn_message;  // to be issued when the option is handled
  const char *arg;           // lower-cased, or the canonical enumeration spelling
  const char *orig_text;     // the words used, blank-separated; "" written as two quotes
  const char *canonical[4];  // canonical spelling; unused entries null
  size_t canonical_count;    // 1 to 4
  int value;                 // 1, 0 for a negative form, or the converted argument
  int errors;                // OPTION_ERROR_* bits
};

struct cl_option_handlers;

// A handler returns false to refuse the option, which is then reported as
// unrecognized.
typedef bool (*cl_option_handler_fn)(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                                     unsigned int lang_mask, int kind, source_location loc,
                                     const cl_option_handlers *handlers, diagnostic_context *dc,
                                     void (*target_override_hook)());

struct cl_option_handler_func {
  cl_option_handler_fn handler;
  unsigned int mask;  // classes whose options the handler sees
};

struct cl_option_handlers {
  // True: report the unknown option now.
  bool (*unknown_option_callback)(const cl_decoded_option *decoded);
  void (*wrong_lang_callback)(const cl_decoded_option *decoded, unsigned int lang_mask);
  void (*target_override_hook)();
  size_t handler_count;
  cl_option_handler_func handlers[3];
};

struct cl_option_state {
  const void *data;
  size_t data_size;
  char ch;  // the byte of a bit option
};

// An element of the list a deferred option's variable points at (through
// a heap cell holding the vec).
struct deferred_option {
  size_t code;
  const char *arg;
  int value;
};
typedef vec<deferred_option> *deferred_option_cell;

// ---- The option state --------------------------------------------------------

extern velk_options global_options;
extern velk_options global_options_set;  // non-zero: given explicitly
extern const velk_options global_options_init;

// Holds the text the option code makes; begun once before any decoding.
extern obstack opts_obstack;
void init_opts_obstack();
// The concatenation of the strings before the null, in opts_obstack.
char *opts_concat(const char *first, ...) __attribute__((sentinel));

// ---- Decoding --------------------------------------------------------------

// input is the option word without its first '-'; a code or
// OPTION_CODE_UNKNOWN.
size_t find_opt(const char *input, unsigned int lang_mask);
// argv holds argc words and a null after them; the array is heap memory
// the caller frees.
void decode_cmdline_options_to_array(unsigned int argc, const char *const *argv, unsigned int lang_mask,
                                     cl_decoded_option **decoded_options, unsigned int *decoded_options_count);
void generate_option(size_t opt_index, const char *arg, int value, unsigned int lang_mask, cl_decoded_option *decoded);
void generate_option_input_file(const char *file, cl_decoded_option *decoded);
// Decimal digits (empty: 0) or 0x followed by hexadecimal digits; -1 for
// anything else and for a value beyond the range of int.
int integral_argument(const char *arg);
bool enum_arg_to_value(const cl_enum_arg *enum_args, const char *arg, int *value, unsigned int lang_mask);
bool enum_value_to_arg(const cl_enum_arg *enum_args, const char **argp, int value, unsigned int lang_mask);
bool opt_enum_arg_to_value(size_t opt_index, const char *arg, int *value, unsigned int lang_mask);

// ---- Spelling suggestions ----------------------------------------------------

// Appends heap copies of the spellings of one option (the caller frees them).
void add_misspelling_candidates(auto_vec<char *> *candidates, const cl_option *option, const char *opt_text);
unsigned int levenshtein_distance(const char *s, int len_s, const char *t, int len_t);
unsigned int levenshtein_distance(const char *s, const char *t);
// The closest of count candidates, or null when none is close enough (a
// candidate equal to the target is never suggested).
const char *find_closest_string(const char *target, const char *const *candidates, unsigned int count);
const char *find_closest_string(const char *target, const auto_vec<const char *> *candidates);
const char *find_closest_string(const char *target, const auto_vec<char *> *candidates);
// joined receives a heap string of all candidates separated by blanks.
const char *candidates_list_and_hint(const char *arg, char *&joined, const auto_vec<const char *> &candidates);

// ---- Handling ---------------------------------------------------------------

void read_cmdline_option(velk_options *opts, velk_options *opts_set, cl_decoded_option *decoded, source_location loc,
                         unsigned int lang_mask, const cl_option_handlers *handlers, diagnostic_context *dc);
bool handle_option(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                   unsigned int lang_mask, int kind, source_location loc, const cl_option_handlers *handlers,
                   bool generated_p, diagnostic_context *dc);
bool handle_generated_option(velk_options *opts, velk_options *opts_set, size_t opt_index, const char *arg, int value,
                             unsigned int lang_mask, int kind, source_location loc, const cl_option_handlers *handlers,
                             bool generated_p, diagnostic_context *dc);
void set_option(velk_options *opts, velk_options *opts_set, int opt_index, int value, const char *arg, int kind,
                source_location loc, diagnostic_context *dc);
void control_warning_option(unsigned int opt_index, int kind, const char *arg, bool imply, source_location loc,
                            unsigned int lang_mask, const cl_option_handlers *handlers, velk_options *opts,
                            velk_options *opts_set, diagnostic_context *dc);
bool cmdline_handle_error(source_location loc, const cl_option *option, const char *opt, const char *arg, int errors,
                          unsigned int lang_mask);
void *option_flag_var(int opt_index, velk_options *opts);
int option_enabled(int opt_idx, void *opts);
bool get_option_state(velk_options *opts, int option, cl_option_state *state);
void init_options_struct(velk_options *opts, velk_options *opts_set);
void finalize_options_struct(velk_options *opts);

// The generated implication handlers.
bool common_handle_option_auto(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                               unsigned int lang_mask, int kind, source_location loc,
                               const cl_option_handlers *handlers, diagnostic_context *dc);
#define OPTIONS_LANG_AUTO(NAME)                                                                                       \
  bool NAME##_handle_option_auto(velk_options *opts, velk_options *opts_set, size_t code, const char *arg, int value, \
                                 unsigned int lang_mask, int kind, source_location loc,                               \
                                 const cl_option_handlers *handlers, diagnostic_context *dc)
OPTIONS_LANG_AUTO(Ada);
OPTIONS_LANG_AUTO(AdaSCIL);
OPTIONS_LANG_AUTO(AdaWhy);
OPTIONS_LANG_AUTO(BRIG);
OPTIONS_LANG_AUTO(C);
OPTIONS_LANG_AUTO(CXX);
OPTIONS_LANG_AUTO(Fortran);
OPTIONS_LANG_AUTO(Go);
OPTIONS_LANG_AUTO(LTO);
OPTIONS_LANG_AUTO(ObjC);
OPTIONS_LANG_AUTO(ObjCXX);
#undef OPTIONS_LANG_AUTO

// ---- The common option handler and its helpers --------------------------------

bool common_handle_option(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                          unsigned int lang_mask, int kind, source_location loc, const cl_option_handlers *handlers,
                          diagnostic_context *dc, void (*target_override_hook)());

// Debug formats, indexes of debug_type_names.
enum debug_info_type { NO_DEBUG = 0, DBX_DEBUG = 1, DWARF2_DEBUG = 2, XCOFF_DEBUG = 3, VMS_DEBUG = 4 };
extern const char *const debug_type_names[5];

struct sanitizer_option {
  const char *name;
  unsigned int flag;
  size_t len;
  bool can_recover;
};
extern const sanitizer_option sanitizer_opts[];           // 30 rows and a null end
extern const sanitizer_option coverage_sanitizer_opts[];  // 2 rows and a null end

unsigned int parse_sanitizer_options(const char *p, source_location loc, int scode, unsigned int flags, int value,
                                     bool complain);
unsigned int parse_no_sanitize_attribute(char *value);
void set_struct_debug_option(velk_options *opts, source_location loc, const char *spec);
// The option-name hook of the diagnostic context: a heap string or null.
char *option_name(diagnostic_context *context, int option_index, diagnostic_t orig_diag_kind, diagnostic_t diag_kind);
bool fast_math_flags_set_p(const velk_options *opts);
// The same tests but the excess precision, on a saved optimisation record.
bool fast_math_flags_struct_set_p(const cl_optimization *opt);
void strip_off_ending(char *name, int len);
int base_of_path(const char *path, const char **base_out);

// ---- Help listings ------------------------------------------------------------

void print_specific_help(unsigned int include_flags, unsigned int exclude_flags, unsigned int any_flags,
                         velk_options *opts, unsigned int lang_mask);
void print_filtered_help(unsigned int include_flags, unsigned int exclude_flags, unsigned int any_flags,
                         unsigned int columns, velk_options *opts, unsigned int lang_mask);
void wrap_help(const char *help, const char *item, unsigned int item_width, unsigned int columns);
// The left column of help output.
constexpr unsigned int HELP_LEFT_COLUMN = 27;

// ---- Optimisation levels and final checks ------------------------------------

enum default_levels : int {
  LEVEL_RULE_END = 0,
  LEVEL_RULE_ALL = 1,
  LEVEL_RULE_0_ONLY = 2,
  LEVEL_RULE_1_PLUS = 3,
  LEVEL_RULE_1_PLUS_SPEED_ONLY = 4,
  LEVEL_RULE_1_PLUS_NOT_DEBUG = 5,
  LEVEL_RULE_2_PLUS = 6,
  LEVEL_RULE_2_PLUS_SPEED_ONLY = 7,
  LEVEL_RULE_3_PLUS = 8,
  LEVEL_RULE_3_PLUS_AND_SIZE = 9,
  LEVEL_RULE_SIZE = 10,
  LEVEL_RULE_FAST = 11,
};

struct default_options {
  default_levels levels;
  size_t code;
  const char *arg;
  int value;
};
extern const default_options default_options_table[];  // 92 rows and an end row

void default_options_optimization(velk_options *opts, velk_options *opts_set, cl_decoded_option *decoded_options,
                                  unsigned int decoded_options_count, source_location loc, unsigned int lang_mask,
                                  const cl_option_handlers *handlers, diagnostic_context *dc);
void maybe_default_options(velk_options *opts, velk_options *opts_set, const default_options *default_opts, int level,
                           bool size, bool fast, bool debug, unsigned int lang_mask,
                           const cl_option_handlers *handlers, source_location loc, diagnostic_context *dc);
void maybe_default_option(velk_options *opts, velk_options *opts_set, const default_options *default_opt, int level,
                          bool size, bool fast, bool debug, unsigned int lang_mask, const cl_option_handlers *handlers,
                          source_location loc, diagnostic_context *dc);
void enable_fdo_optimizations(velk_options *opts, velk_options *opts_set, int value);
void finish_options(velk_options *opts, velk_options *opts_set, source_location loc);

#endif
