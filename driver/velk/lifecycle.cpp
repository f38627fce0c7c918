// The driver's lifecycle: one run in a fixed order of steps, from the
// program name and response files through decoding, set-up of the specs,
// the environment for the children, the informational options, the
// per-input compilations and the link, to the clean-up and exit status.
#include <velk/driver.h>

#include <diag/diagnostic.h>
#include <diag/intl.h>
#include <diag/mem-pool.h>
#include <korvel/config.h>
#include <options/params.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const char *const velk_version_string = "8.3.0";
const char *const spec_version = "8.3.0";
const char *const configured_prefix = KORVEL_PREFIX;
const char *const standard_bin_prefix = KORVEL_PREFIX "/bin/";
const char *const standard_exec_prefix = KORVEL_PREFIX "/lib/velk/";
const char *const standard_libexec_prefix = KORVEL_PREFIX "/libexec/velk/";
const char *const configured_target = KORVEL_TARGET_TRIPLE;
const char *const configuration_arguments = KORVEL_DRIVER_CONFIGURE;
const char *const thread_model = "posix";

namespace {

// The vector response-file expansion made, kept for the whole run.
char **expanded_argv;

// Both uses print this directly against the next text, the version number in the banner and the
// word "executing" in print_configuration, so a separating blank has to be part of the string
// itself.
const char *const pkgversion_string = KORVEL_PKGVERSION;

// The usage items between the first and the last line of --help, each its
// own message; a null stands for the hint that only a run without -v shows.
constexpr const char *help_items[] = {
    N_("Options:\n"),
    N_("  -pass-exit-codes         Exit with highest error code from a phase.\n"),
    N_("  --help                   Display this information.\n"),
    N_("  --target-help            Display target specific command line options.\n"),
    N_("  --help={common|optimizers|params|target|warnings|[^]{joined|separate|undocumented}}[,...].\n"),
    N_("                           Display specific types of command line options.\n"),
    nullptr,
    N_("  --version                Display compiler version information.\n"),
    N_("  -dumpspecs               Display all of the built in spec strings.\n"),
    N_("  -dumpversion             Display the version of the compiler.\n"),
    N_("  -dumpmachine             Display the compiler's target processor.\n"),
    N_("  -print-search-dirs       Display the directories in the compiler's search path.\n"),
    N_("  -print-libvelk-file-name  Display the name of the compiler's companion library.\n"),
    N_("  -print-file-name=<lib>   Display the full path to library <lib>.\n"),
    N_("  -print-prog-name=<prog>  Display the full path to compiler component <prog>.\n"),
    N_("  -print-multiarch         Display the target's normalized ZUN triplet, used as\n"
       "                           a component in the library path.\n"),
    N_("  -print-multi-directory   Display the root directory for versions of libvelk.\n"),
    N_("  -print-multi-lib         Display the mapping between command line options and\n"
       "                           multiple library search directories.\n"),
    N_("  -print-multi-os-directory Display the relative path to OS libraries.\n"),
    N_("  -print-sysroot           Display the target libraries directory.\n"),
    N_("  -print-sysroot-headers-suffix Display the sysroot suffix used to find headers.\n"),
    N_("  -Wa,<options>            Pass comma-separated <options> on to the assembler.\n"),
    N_("  -Wp,<options>            Pass comma-separated <options> on to the preprocessor.\n"),
    N_("  -Wl,<options>            Pass comma-separated <options> on to the linker.\n"),
    N_("  -Xassembler <arg>        Pass <arg> on to the assembler.\n"),
    N_("  -Xpreprocessor <arg>     Pass <arg> on to the preprocessor.\n"),
    N_("  -Xlinker <arg>           Pass <arg> on to the linker.\n"),
    N_("  -save-temps              Do not delete intermediate files.\n"),
    N_("  -save-temps=<arg>        Do not delete intermediate files.\n"),
    N_("  -no-canonical-prefixes   Do not canonicalize paths when building relative\n"
       "                           prefixes to other velk components.\n"),
    N_("  -pipe                    Use pipes rather than intermediate files.\n"),
    N_("  -time                    Time the execution of each subprocess.\n"),
    N_("  -specs=<file>            Override built-in specs with the contents of <file>.\n"),
    N_("  -std=<standard>          Assume that the input sources are for <standard>.\n"),
    N_("  --sysroot=<directory>    Use <directory> as the root directory for headers\n"
       "                           and libraries.\n"),
    N_("  -B <directory>           Add <directory> to the compiler's search paths.\n"),
    N_("  -v                       Display the programs invoked by the compiler.\n"),
    N_("  -###                     Like -v but options quoted and commands not executed.\n"),
    N_("  -E                       Preprocess only; do not compile, assemble or link.\n"),
    N_("  -S                       Compile only; do not assemble or link.\n"),
    N_("  -c                       Compile and assemble, but do not link.\n"),
    N_("  -o <file>                Place the output into <file>.\n"),
    N_("  -pie                     Create a dynamically linked position independent\n"
       "                           executable.\n"),
    N_("  -shared                  Create a shared library.\n"),
    N_("  -x <language>            Specify the language of the following input files.\n"
       "                           Permissible languages include: c c++ assembler none\n"
       "                           'none' means revert to the default behavior of\n"
       "                           guessing the language based on the file's extension.\n"),
};

// The table's texts are only marked by N_; the translation happens here, when _ looks each one up.
// This has to run after velk_init_libintl has prepared the message catalogue.
void display_help()
{
  printf(_("Usage: %s [options] file...\n"), progname);
  for (const char *item : help_items)
    if (item)
      fputs(_(item), stdout);
    else if (!global_options.verbose_flag)
      fputs(_("  (Use '-v --help' to display command line options of sub-processes).\n"), stdout);
  printf(_("\nOptions starting with -g, -f, -m, -O, -W, or --param are automatically\n"
           " passed on to the various sub-processes invoked by %s.  In order to pass\n"
           " other options on to these processes the -W<letter> options must be used.\n"),
         progname);
}

void print_version_banner()
{
  printf(_("%s %s%s\n"), progname, pkgversion_string, velk_version_string);
  fputs("Copyright (C) 2026 The Korvel toolchain developers.\n"
        "This program is free software; you may redistribute it under the terms of\n"
        "the licence that comes with its sources.\n"
        "This program has absolutely no warranty.\n\n",
        stdout);
}

// A process runs the driver more than once only through finalize.
bool exit_handler_registered;

}  // namespace

// The caller picks the stream: maybe_print_and_exit passes stderr, which keeps this text out of
// whatever goes to stdout.
void print_configuration(FILE *file)
{
  fnotice(file, "Target: %s\n", spec_machine);
  fnotice(file, "Configured with: %s\n", configuration_arguments);
  fnotice(file, "Thread model: %s\n", thread_model);
  // Only the part of the version before a blank is compared, and cv must end exactly there. For
  // "8.3.0" n is 5: a compiler_version of "8.3.0" matches, "8.3.01" fails because cv[5] is not the
  // terminator, and "8.3" already fails in strncmp, so cv[5] is not read beyond its end. A null
  // version becomes "" and takes the second message.
  size_t n = strcspn(velk_version_string, " ");
  const char *cv = compiler_version ? compiler_version : "";
  if (strncmp(velk_version_string, cv, n) == 0 && cv[n] == '\0')
    fnotice(file, "velk version %s %s\n", velk_version_string, pkgversion_string);
  else
    fnotice(file, "velk driver version %s %sexecuting velk version %s\n", velk_version_string, pkgversion_string, cv);
}

// The pointers start out null so that finalize and the destructor can free them even when main
// ended before decode_argv or prepare_infiles filled them.
driver::driver(bool can_finalize, bool debug)
    : linker_input_flags(nullptr), decoded_options(nullptr), decoded_count(0), suggestion_candidates(nullptr)
{
  env.init(can_finalize, debug);
}

// After finalize both pointers are null and these calls do nothing; without finalize this is where
// the two arrays are released.
driver::~driver()
{
  free(linker_input_flags);
  free(decoded_options);
  // The candidates are the process's (option_spellings).
  suggestion_candidates = nullptr;
}

// The steps share global state, so their order matters: options are decoded before anything tests
// them, the obstacks are begun before text is grown on them, and unrecognized options are reported
// before the informational options choose the exit status. The local argv may be replaced by
// expand_at_files, so the later uses of argv[0] read the expanded vector.
int driver::main(int argc, char **argv)
{
  hold_standard_descriptors();
  set_progname(argv[0]);
  expand_at_files(&argc, &argv);
  decode_argv(argc, const_cast<const char **>(argv));
  global_initializations();
  // Gives set_multilib_dir and used_arg the strings they parse, before the specs are set up.
  build_multilib_strings();
  set_up_specs();
  // This call begins collect_obstack, on which the next two calls grow their own variables, so it
  // has to come first of the three.
  putenv_COLLECT_VELK(argv[0]);
  maybe_putenv_COLLECT_LTO_RELAY();
  maybe_putenv_OFFLOAD_TARGETS();
  handle_unrecognized_options();

  // An informational option ends the run, but not as a success when an
  // option or an input was reported.
  if (!maybe_print_and_exit())
    return seen_error() ? 1 : 0;
  // A true result means an error has already been reported; compiling and linking are skipped and
  // the exit status is derived from that error.
  if (prepare_infiles())
    return get_exit_code();
  do_spec_on_infiles();
  maybe_run_linker(argv[0]);
  final_actions();
  return get_exit_code();
}

// The name is also handed to the xmalloc family, which prints it when memory runs out, so this is
// done ahead of the steps that allocate.
void driver::set_progname(const char *argv0) const
{
  progname = lbasename(argv0);
  xmalloc_set_program_name(progname);
}

// The vector pointer changes only when a response file was expanded, so comparing it with the old
// one tells whether there is a new vector to keep. finalize frees that one and leaves the caller's
// own argv alone.
void driver::expand_at_files(int *argc, char ***argv) const
{
  char **old_argv = *argv;
  expandargv(argc, argv);
  if (*argv != old_argv) {
    at_file_supplied = true;
    expanded_argv = *argv;
  }
}

// The decoded array belongs to the driver object: decoded_options is released by finalize or,
// failing that, by the destructor. The options obstack begun here lasts until finalize.
void driver::decode_argv(int argc, const char **argv)
{
  global_init_params();
  finish_params();
  init_opts_obstack();
  init_options_struct(&global_options, &global_options_set);
  decode_cmdline_options_to_array(unsigned(argc), argv, OPTION_CLASS_DRIVER, &decoded_options, &decoded_count);
}

void driver::global_initializations()
{
  unlock_std_streams();
  velk_init_libintl();
  diagnostic_initialize(global_dc, 0);
  diagnostic_color_init(global_dc, -1);

  // atexit adds an entry for each call, so a second run in the same process would queue the
  // clean-up twice. The flag is not reset by finalize and keeps it at one registration.
  if (!exit_handler_registered) {
    if (atexit(delete_files_at_exit) != 0)
      fatal_error(input_location, "atexit failed");
    exit_handler_registered = true;
  }

  // A signal ignored when the driver started stays ignored.  SIGQUIT too
  // ends the run with its files removed.
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
    if (signal(sig, SIG_IGN) != SIG_IGN)
      signal(sig, fatal_signal);
  // An ignored SIGCHLD can be inherited from the parent process. Children would then be reaped by
  // the system and waiting for them would lose their exit status, so the default action is put
  // back.
  signal(SIGCHLD, SIG_DFL);

  stack_limit_increase(64 * 1024 * 1024);
  alloc_args();
  begin_driver_obstack(&obstack);
}

// The variables are built on collect_obstack so that their text stays in place while the
// environment refers to it. finalize ends the obstack only after env.restore.
void driver::putenv_COLLECT_VELK(const char *argv0) const
{
  begin_driver_obstack(&collect_obstack);
  std::string text = std::string("COLLECT_VELK=") + argv0;
  // obstack_grow0 appends the terminating null itself, which is why the size passed leaves it out;
  // obstack_finish then closes the object and returns its address.
  obstack_grow0(&collect_obstack, text.data(), text.size());
  env.xput(static_cast<const char *>(obstack_finish(&collect_obstack)));
}

// Nothing is linked under have_c, so the relay is not looked for. When it cannot be found, both
// lto_relay_spec and the environment stay as they were.
void driver::maybe_putenv_COLLECT_LTO_RELAY() const
{
  if (have_c)
    return;
  char *relay = find_a_file(&exec_prefixes, "lto-relay", X_OK, false);
  if (!relay)
    return;
  relay = convert_white_space(relay);
  // The spec variable outlives this function while relay is freed on the next line, so it is given
  // a permanent string instead of relay itself.
  lto_relay_spec = perm_string(relay);
  free(relay);
  std::string text = std::string("COLLECT_LTO_RELAY=") + lto_relay_spec;
  obstack_grow0(&collect_obstack, text.data(), text.size());
  env.xput(static_cast<const char *>(obstack_finish(&collect_obstack)));
}

void driver::maybe_putenv_OFFLOAD_TARGETS() const
{
  if (offload_targets && offload_targets[0]) {
    std::string text = std::string("OFFLOAD_TARGET_NAMES=") + offload_targets;
    obstack_grow0(&collect_obstack, text.data(), text.size());
    env.xput(static_cast<const char *>(obstack_finish(&collect_obstack)));
  }
  // The list is released whether or not it was exported; the null stops a later call from
  // exporting or freeing it again.
  free(offload_targets);
  offload_targets = nullptr;
}

namespace {

// Every spelling of every option: it depends on the option table alone, so
// a process that runs the driver again (finalize) builds it once.
auto_vec<char *> *option_spellings;

}  // namespace

// Fills the list that suggest_option searches. An option that takes one of a fixed set of values
// is entered once per value, so that a misspelt value can be matched too; other options are
// entered by their bare text. The list is kept in option_spellings, and a later driver object in
// the same process only borrows it.
void driver::build_option_suggestions()
{
  velk_assert(!suggestion_candidates);
  if (option_spellings) {
    suggestion_candidates = option_spellings;
    return;
  }
  suggestion_candidates = option_spellings = new auto_vec<char *>();
  for (unsigned i = 0; i < cl_options_count; i++) {
    const cl_option *option = &cl_options[i];
    const char *opt_text = option->text;
    if (i == OPT_fsanitize_ || i == OPT_fsanitize_recover_) {
      // One candidate per sanitizer: lists cannot all be spelled out.
      for (const sanitizer_option *s = sanitizer_opts; s->name; s++) {
        cl_option optb;
        const cl_option *row = option;
        const char *text = opt_text;
        // "all" is only valid negated.
        if (s->flag == ~0U && i == OPT_fsanitize_) {
          // The row is copied because the option table must stay unchanged. For "-fsanitize=" and
          // the name "all" the candidate becomes "-fno-sanitize=all", and reject_negative marks
          // the copy as having no further negated form. For -fsanitize-recover= the original row
          // and text are used.
          optb = *option;
          optb.text = text = "-fno-sanitize=";
          optb.reject_negative = 1;
          row = &optb;
        }
        char *with_arg = concat(text, s->name, nullptr);
        add_misspelling_candidates(suggestion_candidates, row, with_arg);
        free(with_arg);
      }
    } else if (option->var_kind == OPTION_VAR_ENUM) {
      const cl_enum *e = &cl_enums[option->var_enum];
      for (const cl_enum_arg *v = e->values; v->text; v++) {
        char *with_arg = concat(opt_text, v->text, nullptr);
        add_misspelling_candidates(suggestion_candidates, option, with_arg);
        free(with_arg);
      }
    } else {
      add_misspelling_candidates(suggestion_candidates, option, opt_text);
    }
  }
}

// The list is built on the first request, so a run whose options are all recognized does not pay
// for it. The result can be null when nothing is close enough. Neither bad_opt nor the hint
// carries the leading dash, which the messages add.
const char *driver::suggest_option(const char *bad_opt)
{
  if (!suggestion_candidates)
    build_option_suggestions();
  return find_closest_string(bad_opt, suggestion_candidates);
}

// Reports each switch that is still not marked as validated and lets the run go on. An
// informational option is therefore still answered, but main then returns 1 instead of 0.
void driver::handle_unrecognized_options()
{
  for (int i = 0; i < n_switches; i++)
    if (!switches[i].validated) {
      const char *hint = suggest_option(switches[i].text);
      if (hint)
        error("unrecognized command line option %<-%s%>; did you mean %<-%s%>?", switches[i].text, hint);
      else
        error("unrecognized command line option %<-%s%>", switches[i].text);
    }
}

// Returns 0 when the request has been answered and the run should end, and 1 when it should go on.
// The first matching test wins, so two -print options together yield only the one tested first.
// Help and version are different under -v: they print and fall through, and with no input files
// the run then ends after print_configuration.
int driver::maybe_print_and_exit() const
{
  if (global_options.print_search_dirs) {
    // The machine suffix is shown only with the standard prefix; a velk_exec_prefix is printed as
    // it stands.
    printf(_("install: %s%s\n"), velk_exec_prefix ? velk_exec_prefix : standard_exec_prefix,
           velk_exec_prefix ? "" : machine_suffix);
    printf(_("programs: %s\n"), build_search_list(&exec_prefixes, "", false, false));
    printf(_("libraries: %s\n"), build_search_list(&startfile_prefixes, "", false, true));
    return 0;
  }

  if (global_options.print_file_name) {
    printf("%s\n", find_file(global_options.print_file_name));
    return 0;
  }

  if (global_options.print_prog_name) {
    std::string name = global_options.print_prog_name;
    // Asking for "ld" should name the linker this run would use, so the text of use_ld is
    // appended: with ".x" the lookup is for "ld.x".
    if (use_ld && name == "ld")
      name += use_ld;
    char *newname = find_a_file(&exec_prefixes, name.c_str(), X_OK, false);
    // A program that is not found is printed under the name searched for, without a directory, and
    // the exit status is not affected.
    printf("%s\n", newname ? newname : name.c_str());
    free(newname);
    return 0;
  }

  if (global_options.print_multi_lib) {
    print_multilib_info();
    return 0;
  }

  if (global_options.print_multi_directory) {
    puts(multilib_dir ? multilib_dir : ".");
    return 0;
  }

  if (global_options.print_multiarch) {
    puts(multiarch_dir ? multiarch_dir : "");
    return 0;
  }

  if (global_options.print_sysroot) {
    if (target_system_root)
      printf("%s%s\n", target_system_root, target_sysroot_suffix ? target_sysroot_suffix : "");
    // Without a system root nothing at all is printed, not even an empty line, and the run still
    // ends here.
    return 0;
  }

  if (global_options.print_multi_os_directory) {
    puts(multilib_os_dir ? multilib_os_dir : ".");
    return 0;
  }

  if (global_options.print_sysroot_headers_suffix) {
    if (!*sysroot_hdrs_suffix_spec)
      fatal_error(input_location, "not configured with sysroot headers suffix");
    puts(target_sysroot_hdrs_suffix ? target_sysroot_hdrs_suffix : "");
    return 0;
  }

  if (print_help_list) {
    display_help();
    // Without -v the help is complete, so the closing lines are printed at once. With -v the
    // subprocesses add their own help first and final_actions prints the closing lines after it.
    if (!global_options.verbose_flag) {
      printf(_("\nFor bug reporting instructions, please see:\n"));
      printf("%s.\n", bug_report_url);
      return 0;
    }
    printf("\n");
    // The text must leave this process's buffer before a subprocess writes to the same output, or
    // the two would appear in the wrong order.
    fflush(stdout);
  }

  if (print_version) {
    print_version_banner();
    if (!global_options.verbose_flag)
      return 0;
    printf("\n");
    fflush(stdout);
  }

  if (global_options.verbose_flag) {
    print_configuration(stderr);
    if (n_infiles == 0)
      return 0;
  }
  return 1;
}

// Sets up the per-input arrays and chooses a compiler row for each input. True tells main to stop
// because an error was already reported; the two fatal_error calls do not return.
bool driver::prepare_infiles()
{
  // Libraries the driver added itself do not count as input: with two added and n_infiles at 2,
  // the user named no file. The test also covers an entirely empty command line, where both are 0.
  if (added_libraries == n_infiles)
    fatal_error(input_location, "no input files");
  if (seen_error())
    return true;

  // Both arrays must start zeroed, since maybe_run_linker takes a null outfile with a clear flag
  // as nothing to link. The extra slots after the inputs are for lang_specific_pre_link.
  outfiles = static_cast<const char **>(xcalloc(size_t(n_infiles + lang_specific_extra_outfiles), sizeof(char *)));
  linker_input_flags = static_cast<char *>(xcalloc(size_t(n_infiles), 1));
  // Combining needs a single output, so it begins as true only with -o or flag_wpa, and one input
  // whose row is not combinable turns it off for all.
  combine_inputs = have_o || global_options.flag_wpa;

  int lang_n_infiles = 0;
  for (int i = 0; i < n_infiles; i++) {
    const char *name = infiles[i].name;
    compiler_entry *compiler = lookup_compiler(name, strlen(name), infiles[i].language);
    if (compiler && !compiler->combinable)
      combine_inputs = false;
    // Once an input has been counted, a later one with an explicit language and a different row
    // takes that row without changing input_file_compiler or lang_n_infiles. A language beginning
    // with '*' is not treated as explicit here.
    if (lang_n_infiles > 0 && compiler != input_file_compiler && infiles[i].language &&
        infiles[i].language[0] != '*') {
      infiles[i].compiler = compiler;
    } else if (compiler) {
      lang_n_infiles++;
      input_file_compiler = compiler;
      infiles[i].compiler = compiler;
    } else {
      // No compiler row claims this name, so it is passed to the linker as it is.
      linker_input_flags[i] = 1;
      infiles[i].compiler = nullptr;
    }
    infiles[i].compiled = false;
    infiles[i].preprocessed = false;
  }

  // Separate compilations would all write to the one -o file. With "-c -o x.o a.c b.c" and a row
  // that is not combinable, lang_n_infiles is 2 and the run stops here.
  if (!combine_inputs && have_c && have_o && lang_n_infiles > 1)
    fatal_error(input_location, "cannot specify -o with -c, -S or -E with multiple files");
  return false;
}

// The failure queue has to be worked through before it is cleared, since clearing forgets the
// names. Temporary files go in either case.
void driver::final_actions() const
{
  if (seen_error())
    delete_failure_queue();
  // What is left on the failure queue now (the link's output) is no
  // longer to be removed at exit.
  clear_failure_queue();
  delete_temp_files();
  if (print_help_list) {
    puts("\nFor bug reporting instructions, please see:");
    puts(bug_report_url);
  }
}

// A signal outranks everything and gives 2. Otherwise a run without errors gives 0, and one with
// errors gives 1, or greatest_status under -pass-exit-codes.
int driver::get_exit_code() const
{
  if (signal_count)
    return 2;
  if (!seen_error())
    return 0;
  return global_options.pass_exit_codes ? greatest_status : 1;
}

// Returns the process to a state from which another driver can run. The environment is restored
// first because its strings live on collect_obstack, which is ended near the bottom.
void driver::finalize()
{
  env.restore();
  params_c_finalize();
  diagnostic_finish(global_dc);

  specs_finalize();
  cmdline_finalize();
  execute_finalize();
  spec_finalize();
  multilib_finalize();
  path_prefix_reset(&exec_prefixes);
  path_prefix_reset(&startfile_prefixes);
  path_prefix_reset(&include_prefixes);
  prefix_finalize();

  spec_machine = configured_target;
  // maybe_run_linker may have changed this to "ld"; without the reset the next run would not look
  // for gather2 again.
  linker_name_spec = "gather2";
  debug_check_temp_file[0] = debug_check_temp_file[1] = nullptr;
  debug_auxbase_opt = nullptr;

  free(linker_input_flags);
  // The destructor frees the same pointers later, so they must be null after being freed here.
  linker_input_flags = nullptr;
  free(decoded_options);
  decoded_options = nullptr;
  decoded_count = 0;
  if (expanded_argv) {
    freeargv(expanded_argv);
    expanded_argv = nullptr;
  }

  finalize_options_struct(&global_options);
  finalize_options_struct(&global_options_set);
  // Freeing down to null releases every chunk and leaves the obstack unusable until it is
  // initialized again. The cleared struct has a null current_chunk, which
  // driver_get_configure_time_options reads as not begun.
  _obstack_free(&opts_obstack, nullptr);
  opts_obstack = {};
  end_driver_obstack(&collect_obstack);
  end_driver_obstack(&obstack);
}

// Expands the default option specs into the switches table and passes each resulting switch to cb
// in table order. The table is emptied and the obstack ended before returning, so the callback
// should treat the text as valid only during its call.
void driver_get_configure_time_options(void (*cb)(const char *option, void *user_data), void *user_data)
{
  begin_driver_obstack(&obstack);
  // The caller's own options obstack is kept.
  bool own_opts_obstack = !opts_obstack.current_chunk;
  if (own_opts_obstack)
    init_opts_obstack();
  // Starting from an empty table ensures that only switches produced by the default specs reach
  // the callback.
  n_switches = 0;
  for (unsigned i = 0; i < option_default_specs_count; i++)
    do_option_spec(option_default_specs[i].name, option_default_specs[i].spec);
  for (int i = 0; i < n_switches; i++) {
    velk_assert(switches[i].text);
    cb(switches[i].text, user_data);
  }
  if (own_opts_obstack) {
    _obstack_free(&opts_obstack, nullptr);
    opts_obstack = {};
  }
  end_driver_obstack(&obstack);
  n_switches = 0;
}
