// The compiler driver shared by velk++, velk and cpp.
//
// One run turns the command line into a list of switches and input files,
// installs the specs (named texts in a small macro language), expands the
// spec of each input's compiler row into the command lines of the compiler
// proper and the assembler, runs them as child processes, and ends with the
// link step.  All state is process-wide: the driver is single-threaded and
// runs once per process (finalize resets it for hosts that run it again).
//
// The three programs differ only in their language hook (lang_specific_*),
// which each program links from its own source file.
#ifndef VELK_DRIVER_H
#define VELK_DRIVER_H

// Every header that names the obstack type comes before the driver's
// variable of that name.
#include <diag/mem-pool.h>
#include <diag/pretty-print.h>
#include <options/opts.h>
#include <support/obstack.h>
#include <trove/libtrove.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

// ---- Configuration ---------------------------------------------------------

// The version of the compiler collection the specs describe.
extern const char *const velk_version_string;      // "8.3.0"
extern const char *const spec_version;             // the same, cut at its first blank
extern const char *const standard_bin_prefix;      // PREFIX/bin/
extern const char *const standard_exec_prefix;     // PREFIX/lib/velk/
extern const char *const standard_libexec_prefix;  // PREFIX/libexec/velk/
extern const char *const configured_prefix;        // PREFIX
extern const char *const configured_target;        // the target triple
extern const char *const configuration_arguments;  // the recorded configure line
extern const char *const thread_model;             // "posix"

// ---- Small growable arrays ----------------------------------------------------
// Plain records without destructors, so that what they point at stays
// reachable until the process ends.
template <typename T>
struct growvec {
  T *data;
  unsigned length;
  unsigned capacity;

  T &operator[](unsigned i) { return data[i]; }
  const T &operator[](unsigned i) const { return data[i]; }
  bool empty() const { return length == 0; }
  T &last() { return data[length - 1]; }
  void reserve(unsigned n);
  void push(const T &v)
  {
    reserve(length + 1);
    data[length++] = v;
  }
  void truncate(unsigned n) { length = n < length ? n : length; }
  void release()
  {
    free(data);
    data = nullptr;
    length = capacity = 0;
  }
};

template <typename T>
void growvec<T>::reserve(unsigned n)
{
  if (n <= capacity)
    return;
  unsigned cap = capacity < 8 ? 8 : capacity;
  while (cap < n)
    cap *= 2;
  data = static_cast<T *>(xrealloc(data, sizeof(T) * cap));
  capacity = cap;
}

// ---- Switches and input files ---------------------------------------------------

constexpr unsigned SWITCH_LIVE = 1;
constexpr unsigned SWITCH_FALSE = 2;
constexpr unsigned SWITCH_IGNORE = 4;
constexpr unsigned SWITCH_IGNORE_ALWAYS = 8;
constexpr unsigned SWITCH_KEEP_FOR_DRIVER = 16;

struct switch_entry {
  const char *text;   // without its leading '-'
  const char **args;  // null-terminated, or null when none
  unsigned state;
  bool known;
  bool validated;
  bool ordered;
};

struct compiler_entry;

struct input_file_entry {
  const char *name;
  const char *language;  // null: from the suffix; "*": a linker input kept in order
  compiler_entry *compiler;
  bool compiled;
  bool preprocessed;
};

extern switch_entry *switches;
extern int n_switches;
extern int n_switches_alloc;
extern input_file_entry *infiles;
extern int n_infiles;
extern int n_infiles_alloc;
extern int added_libraries;

void alloc_switch();
void alloc_infile();
void save_switch(const char *opt, size_t n_args, const char *const *args, bool validated, bool known);
void add_infile(const char *name, const char *language);
void add_linker_option(const char *option, int len);
void add_assembler_option(const char *option, int len);
void add_preprocessor_option(const char *option, int len);
void set_collect_velk_options();

struct user_spec_entry {
  user_spec_entry *next;
  const char *filename;
};
extern user_spec_entry *user_specs_head;
extern user_spec_entry *user_specs_tail;

extern growvec<const char *> linker_options;
extern growvec<const char *> assembler_options;
extern growvec<const char *> preprocessor_options;

// ---- Command-line state ------------------------------------------------------------

extern const char *output_file;
extern int have_o;
extern int have_c;
extern int have_E;
extern const char *spec_lang;
extern int last_language_n_infiles;
extern int save_temps_flag;  // 0 off, 1 in the working directory, 2 beside the output
extern char *save_temps_prefix;
extern size_t save_temps_length;
extern int compare_debug;
extern const char *compare_debug_opt;
extern int compare_debug_second;
extern const char *use_ld;
extern char *offload_targets;
extern FILE *report_times_to_file;
extern const char *report_times_file_name;  // what -time= named
extern const char *target_system_root;
extern int target_system_root_changed;
extern const char *target_sysroot_suffix;
extern const char *target_sysroot_hdrs_suffix;
extern char *velk_exec_prefix;
extern char *velk_libexec_prefix;
extern const char *compiler_version;
extern bool spec_undefvar_allowed;
extern bool at_file_supplied;
extern int print_help_list;
extern int print_version;
extern int print_subprocess_help;
extern int verbose_only_flag;
extern bool is_cpp_driver;
extern bool use_pipes;  // -pipe

void process_command(unsigned int decoded_options_count, cl_decoded_option *decoded_options);
bool driver_handle_option(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                          unsigned int lang_mask, int kind, source_location loc, const cl_option_handlers *handlers,
                          diagnostic_context *dc, void (*target_override_hook)());
bool driver_unknown_option_callback(const cl_decoded_option *decoded);
void driver_wrong_lang_callback(const cl_decoded_option *decoded, unsigned int lang_mask);
// The handler set with which the command line and the self specs are read.
void set_option_handlers(cl_option_handlers *handlers);

// ---- The language hook (one per program) --------------------------------------------------

void lang_specific_driver(cl_decoded_option **in_decoded_options, unsigned int *in_decoded_options_count,
                          int *in_added_libraries);
int lang_specific_pre_link();
extern int lang_specific_extra_outfiles;

// ---- Search lists ----------------------------------------------------------------

struct prefix_entry {
  char *prefix;
  prefix_entry *next;
  int machine_suffix_mode;  // 0 every form, 1 target+version only, 2 also target alone
  int priority;             // 0 for -B, 1 otherwise
  int os_multilib;
};

struct path_prefix {
  prefix_entry *entries;
  int max_len;
  const char *name;
};

constexpr int PREFIX_PRIORITY_B_OPT = 0;
constexpr int PREFIX_PRIORITY_LAST = 1;

extern path_prefix exec_prefixes;
extern path_prefix startfile_prefixes;
extern path_prefix include_prefixes;
extern const char *machine_suffix;
extern const char *just_machine_suffix;

void add_prefix(path_prefix *pprefix, const char *prefix, const char *component, int priority,
                int require_machine_suffix, int os_multilib);
// A system directory on the start-file list, under the system root when
// there is one.
void add_sysrooted_prefix(const char *prefix, const char *component);
void path_prefix_reset(path_prefix *prefix);
void *for_each_path(const path_prefix *paths, bool do_multi, size_t extra_space, void *(*callback)(char *, void *),
                    void *callback_info);
char *find_a_file(const path_prefix *pprefix, const char *name, int mode, bool do_multi);
const char *find_file(const char *name);
char *build_search_list(const path_prefix *paths, const char *prefix, bool check_dir, bool do_multi);
int is_directory(const char *path1, bool linker);
int access_check(const char *name, int mode);

// ---- Path translation of configured prefixes ---------------------------------------------

void set_std_prefix(const char *prefix, int len);
char *update_path(const char *path, const char *key);
char *translate_name(char *name);
void prefix_finalize();

// ---- Environment, commands, temporary files -----------------------------------------------

class env_manager {
public:
  void init(bool can_restore, bool trace);
  const char *get(const char *name);
  void xput(const char *string);
  void restore();

private:
  bool can_restore;
  bool trace;
  struct saved_value {
    char *key;
    char *old_value;  // null: the variable was unset
  };
  growvec<saved_value> saved_values;
};
extern env_manager env;

struct temp_file_node {
  const char *name;
  temp_file_node *next;
};
extern temp_file_node *volatile always_delete_queue;
extern temp_file_node *volatile failure_delete_queue;

extern growvec<const char *> argbuf;
extern int execution_count;
extern int signal_count;
extern int greatest_status;

void alloc_args();
void store_arg(const char *arg, int delete_always, int delete_failure);
void end_going_arg();
int execute();
void record_temp_file(const char *filename, int always_delete, int fail_delete);
// Takes a file off both queues (one that is to be kept after all).
void forget_temp_file(const char *filename);
void delete_if_ordinary(const char *name);
void delete_temp_files();
void delete_failure_queue();
void clear_failure_queue();
// The exit handler: both queues go.  The failure queue holds files only
// when a fatal or internal error ends a compilation before its end.
void delete_files_at_exit();
// Forwards the signal to the running children and waits for them, removes
// the files of both queues and ends the driver with the signal.
void fatal_signal(int signum);
void create_at_file(const char **argv);
[[noreturn]] void pfatal_with_name(const char *name);
// A new temporary file (make_temp_file), or the fatal error when it cannot
// be made, after which the exit handler removes those made before.
char *make_driver_temp_file(const char *suffix);

// Outputs that would write over an input: a spec marks an argument as an
// output (%w) for the command being built; every output is compared with
// every input file by device and inode.
void note_named_output(const char *arg);
void forget_named_outputs();
bool same_file_as_an_input(const char *name);
// The inputs changed: their devices and inodes are taken again.
void forget_input_ids();

// ---- The spec interpreter ---------------------------------------------------------------

// The argument being built.
struct arg_text {
  char *data;
  size_t length;
  size_t capacity;
};
extern arg_text current_arg;
void arg_append(const char *text, size_t len);
void arg_append_char(char c);

extern int arg_going;
extern int delete_this_arg;
extern int this_is_output_file;
extern int this_is_library_file;
extern int this_is_linker_script;
extern int input_from_pipe;
extern const char *suffix_subst;
extern int processing_spec_function;

extern const char *velk_input_filename;
extern size_t input_filename_length;
extern const char *input_basename;
extern size_t basename_length;
extern size_t suffixed_basename_length;
extern const char *input_suffix;
extern struct stat input_stat;
extern int input_stat_set;
extern compiler_entry *input_file_compiler;
extern int input_file_number;
extern const char **outfiles;
// The output slot of the current input, or null outside the inputs (self
// specs run before there are any; the link step is past the last).
const char **output_slot();
extern bool combine_inputs;
extern const char *temp_filename;
extern int temp_filename_length;

struct temp_file_entry {
  const char *suffix;
  int length;
  int unique;
  const char *filename;
  int filename_length;
  temp_file_entry *next;
};
extern temp_file_entry *temp_names;

// The driver's obstack: every text that lives until the process ends.
extern struct obstack obstack;
extern struct obstack collect_obstack;
// Both obstacks take 64 KiB chunks from the block pool; begun on first use.
void begin_driver_obstack(struct obstack *ob);
void end_driver_obstack(struct obstack *ob);
// A copy of the first len bytes of text in the driver's obstack.
char *save_string(const char *text, size_t len);
char *perm_string(const char *text);
void *perm_alloc(size_t size);

int do_spec(const char *spec);
int do_spec_2(const char *spec);
int do_spec_1(const char *spec, int inswitch, const char *soft_matched_part);
void give_switch(int switchnum, int omit_first_word);
void do_specs_vec(const growvec<const char *> &vec);
void do_self_spec(const char *spec);
void do_option_spec(const char *name, const char *spec);

// ---- Conditionals ---------------------------------------------------------------------

const char *handle_braces(const char *p);
int check_live_switch(int switchnum, int prefix_length);
void validate_switches_from_spec(const char *spec, bool user);
void validate_all_switches();

// ---- Spec functions -------------------------------------------------------------------

struct spec_function {
  const char *name;
  const char *(*func)(int, const char **);
};
extern const spec_function static_spec_functions[];
const char *handle_spec_function(const char *p, bool *retval_nonnull);
extern const char *debug_check_temp_file[2];
extern const char *debug_auxbase_opt;
int compare_version_strings(const char *v1, const char *v2);

// ---- Spec files, built-in specs, compilers ------------------------------------------------

struct spec_entry {
  const char *name;
  const char *ptr;        // the value slot of its own
  const char **ptr_spec;  // where the current value lives
  spec_entry *next;
  int name_len;
  bool user_p;
  bool alloc_p;
  const char *default_ptr;
};
extern spec_entry *specs;
extern spec_entry static_specs[];
extern const unsigned static_specs_count;

struct compiler_entry {
  const char *suffix;
  const char *spec;
  const char *cpp_spec;
  int combinable;
  int needs_preprocessing;
};
extern const compiler_entry default_compilers[];
extern const unsigned n_default_compilers;
extern compiler_entry **compilers;
extern int n_compilers;
compiler_entry *lookup_compiler(const char *name, size_t length, const char *language);
// The compiler table becomes a copy of the built-in rows.
void init_compilers();
char *convert_white_space(char *orig);

struct default_spec {
  const char *name;
  const char *spec;
};
extern const default_spec extra_specs_1[];
extern const unsigned extra_specs_count;
extern const default_spec configure_default_options[];
extern const unsigned configure_default_options_count;
extern const default_spec option_default_specs[];
extern const unsigned option_default_specs_count;
extern const char *const driver_self_specs[];
extern const unsigned driver_self_specs_count;
extern const char *const default_link_command_spec;
extern const char *link_command_spec;
extern const char *spec_machine;

// The spec variables read directly by the driver.
extern const char *asm_spec;
extern const char *asm_debug;
extern const char *asm_final_spec;
extern const char *asm_options;
extern const char *invoke_as;
extern const char *cpp_spec;
extern const char *cpp_options;
extern const char *cpp_debug_options;
extern const char *cpp_unique_options;
extern const char *trad_capable_cpp;
extern const char *velk1_spec;
extern const char *velk1_options;
extern const char *velk1plus_spec;
extern const char *link_velk_c_sequence_spec;
extern const char *link_ssp_spec;
extern const char *endfile_spec;
extern const char *link_spec;
extern const char *lib_spec;
extern const char *link_zunomp_spec;
extern const char *libvelk_spec;
extern const char *startfile_spec;
extern const char *cross_compile;
extern const char *multilib_select;
extern const char *multilib_defaults;
extern const char *multilib_extra;
extern const char *multilib_matches;
extern const char *multilib_exclusions;
extern const char *multilib_options;
extern const char *multilib_reuse;
extern const char *linker_name_spec;
extern const char *linker_plugin_file_spec;
extern const char *lto_relay_spec;
extern const char *lto_velk_spec;
extern const char *post_link_spec;
extern const char *link_libvelk_spec;
extern const char *md_exec_prefix;
extern const char *md_startfile_prefix;
extern const char *md_startfile_prefix_1;
extern const char *startfile_prefix_spec;
extern const char *sysroot_spec;
extern const char *sysroot_suffix_spec;
extern const char *sysroot_hdrs_suffix_spec;
extern const char *self_spec;

void set_spec(const char *name, const char *spec, bool user_p);
void read_specs(const char *filename, bool main_p, bool user_p);
void init_spec();
void init_velk_specs(struct obstack *ob, const char *static_name, const char *eh_name);
// -dumpspecs: every spec in list order, then the link command.
void dump_specs();
char *skip_whitespace(char *p);
// Nesting of spec files read through %include and %:include.
extern int specs_include_depth;
constexpr int SPECS_INCLUDE_LIMIT = 64;
void specs_finalize();

// ---- Multilibs ----------------------------------------------------------------------------

extern const char *multilib_dir;
extern const char *multilib_os_dir;
extern const char *multiarch_dir;

class used_arg_t {
public:
  int operator()(const char *p, int len);
  void finalize();

private:
  struct multilib_switch {
    const char *str;
    const char *replace;
    int len;
    int rep_len;
  };
  multilib_switch *matched_switches;
  int n_matched_switches;
};
extern used_arg_t used_arg;
int default_arg(const char *p, int len);
void set_multilib_dir();
void print_multilib_info();
void multilib_finalize();

// ---- Inputs and the link step -----------------------------------------------------------

void set_input(const char *filename);

// The switch lists of the two compilations of -fcompare-debug.
extern switch_entry *switches_debug_check[2];
extern int n_switches_debug_check[2];
extern int n_switches_alloc_debug_check[2];

// ---- The driver -----------------------------------------------------------------------------

class driver {
public:
  driver(bool can_finalize, bool debug);
  ~driver();
  int main(int argc, char **argv);
  void finalize();

private:
  void set_progname(const char *argv0) const;
  void expand_at_files(int *argc, char ***argv) const;
  void decode_argv(int argc, const char **argv);
  void global_initializations();
  void build_multilib_strings() const;
  void set_up_specs() const;
  void putenv_COLLECT_VELK(const char *argv0) const;
  void maybe_putenv_COLLECT_LTO_RELAY() const;
  void maybe_putenv_OFFLOAD_TARGETS() const;
  void handle_unrecognized_options();
  int maybe_print_and_exit() const;
  bool prepare_infiles();
  void do_spec_on_infiles() const;
  void maybe_run_linker(const char *argv0) const;
  void final_actions() const;
  int get_exit_code() const;
  void build_option_suggestions();
  const char *suggest_option(const char *bad_opt);

  char *linker_input_flags;
  cl_decoded_option *decoded_options;
  unsigned int decoded_count;
  auto_vec<char *> *suggestion_candidates;
};

void print_configuration(FILE *file);
void driver_get_configure_time_options(void (*cb)(const char *option, void *user_data), void *user_data);

// Resets the process-wide state of every other file of the driver (the
// parts driver::finalize does not reach itself).
void spec_finalize();
void cmdline_finalize();
void execute_finalize();

#endif
