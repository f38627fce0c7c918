// Command-line processing: the relocated installation prefixes and the
// search lists, the input files in command-line order (with the linker
// options that keep their place among them), the switches the specs test
// and pass on, the option lists of the linker, assembler and preprocessor,
// and the driver's own option handler.
#include <velk/driver.h>

#include <diag/diagnostic.h>
#include <options/target-hooks.h>
#include <korvel/config.h>
#include <trove/libtrove.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Turns the decoded command line into the shared state the rest of the driver works from: saved
// switches, inputs, option lists for the subprocesses, and search prefixes. process_command drives
// it: it works out the installation prefixes, passes options through read_cmdline_option to the
// handlers set here and adds operands to infiles, then checks the combination and writes the end
// markers of both arrays. The handlers communicate through these globals, so options act in
// command-line order and a later one can replace an earlier value. cmdline_finalize releases this
// state and puts the starting values back.
switch_entry *switches;
int n_switches;
// Allocated entries, kept larger than n_switches so that the zeroed end entry fits.
int n_switches_alloc;
// Inputs and position-dependent linker arguments in one list. The language "*" marks a linker
// argument, which has no compiler.
input_file_entry *infiles;
int n_infiles;
int n_infiles_alloc;
int added_libraries;
// Singly linked list of -specs= files in command-line order; the tail pointer makes appending
// cheap and is null when the list is empty.
user_spec_entry *user_specs_head;
user_spec_entry *user_specs_tail;
growvec<const char *> linker_options;
growvec<const char *> assembler_options;
growvec<const char *> preprocessor_options;

const char *output_file;
int have_o;
// Set for -c, -S and -E alike, before the options are handled one by one.
int have_c;
int have_E;
const char *spec_lang;
// The number of inputs when the last -x language was seen, or -1. If it still equals n_infiles at
// the end, that -x applied to nothing.
int last_language_n_infiles;
// 0 is off, 1 puts the files in the working directory (-save-temps or =cwd), 2 places them by the
// output name (=obj or =object).
int save_temps_flag;
// Heap copy of the -o name, separate from output_file because process_command cuts off its suffix
// in place.
char *save_temps_prefix;
size_t save_temps_length;
// 0 is off and 1 is on. While options are read, -1 means switched off explicitly, which keeps the
// environment from turning it on; 2 and 3 briefly mark a setting taken from the environment.
// process_command leaves just 0 or 1.
int compare_debug;
const char *compare_debug_opt;
int compare_debug_second;
const char *use_ld;
// Heap string of ':'-separated names. Null means nothing was said, while an empty string means
// "disable" was given.
char *offload_targets;
FILE *report_times_to_file;
const char *report_times_file_name;
const char *target_system_root = KORVEL_SYSROOT;
int target_system_root_changed;
const char *target_sysroot_suffix;
const char *target_sysroot_hdrs_suffix;
// Both prefixes are heap strings owned here and may be null when no relocated prefix could be
// worked out.
char *velk_exec_prefix;
char *velk_libexec_prefix;
bool spec_undefvar_allowed;
bool at_file_supplied;
int print_help_list;
int print_version;
int print_subprocess_help;
int verbose_only_flag;
bool is_cpp_driver;
bool use_pipes;

namespace {

// The array the language hook made, when it replaced the caller's.
cl_decoded_option *hook_decoded_options;

// No offload target is configured.
const char *const offload_targets_configured = "";

// %m prints the text for errno, so the failing call's errno must still be in place when this is
// called.
void perror_with_name(const char *name)
{
  error("%s: %m", name);
}

// Whether a file can be opened for reading, without waiting for a FIFO's
// writer; errno says why not.
bool readable(const char *name)
{
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

// The joined string is permanent. Callers need that because switches and inputs keep the pointer
// and make no copy.
char *prefixed(const char *a, const char *b)
{
  return perm_string((std::string(a) + b).c_str());
}

// Each ':'-separated element, with a '/' added where missing; an empty
// element is the working directory.
template <typename F>
void for_each_path_element(const char *text, F f)
{
  // The loop ends at the terminator and not at the last colon, so the final element is handled as
  // well: "a::b/" gives "a/", "./" and "b/", and an empty text gives a single "./".
  const char *start = text;
  for (const char *p = text;; p++) {
    if (*p == ':' || *p == '\0') {
      std::string dir(start, p);
      if (dir.empty())
        dir = "./";
      else if (dir.back() != '/')
        dir += '/';
      f(dir.c_str());
      if (*p == '\0')
        break;
      start = p + 1;
    }
  }
}

// Whether name is one of the ':'-separated names of list.
bool in_name_list(const std::string &list, const std::string &name)
{
  // Whole names are compared, not prefixes, so "arm" is not found in "armv7:x86". An empty list
  // contains just the empty name.
  for (size_t i = 0;;) {
    size_t colon = list.find(':', i);
    if (list.compare(i, colon == std::string::npos ? std::string::npos : colon - i, name) == 0)
      return true;
    if (colon == std::string::npos)
      return false;
    i = colon + 1;
  }
}

// -foffload=TARGET,...[=OPTIONS]: "disable" empties the list; any target
// must be configured (none is).
void handle_foffload_option(const char *arg)
{
  // An argument that starts with "-" carries options alone and names no target.
  if (arg[0] == '-')
    return;
  // Commas after the "=" belong to the options, so the search for targets stops there.
  const char *end = strchr(arg, '=');
  if (!end)
    end = arg + strlen(arg);
  for (const char *cur = arg; cur < end;) {
    const char *next = strchr(cur, ',');
    if (!next || next > end)
      next = end;
    std::string target(cur, next);
    if (target == "disable") {
      free(offload_targets);
      offload_targets = xstrdup("");
      // "disable" ends the scan, so targets after it in the same argument are not looked at.
      break;
    }
    if (!in_name_list(offload_targets_configured, target))
      fatal_error(input_location, "VELK is not configured to support %s as offload target", target.c_str());
    if (!offload_targets) {
      offload_targets = xstrdup(target.c_str());
    } else if (!in_name_list(offload_targets, target)) {
      // The old list is freed after the join because concat still reads from it.
      char *joined = concat(offload_targets, ":", target.c_str(), nullptr);
      free(offload_targets);
      offload_targets = joined;
    }
    // For the last name next equals end, so cur moves past end and the loop stops.
    cur = next + 1;
  }
}

void set_source_date_epoch_envvar()
{
  // time can return -1 as a failure, so errno is cleared first and checked afterwards; a failure
  // or a negative time is written as 0.
  errno = 0;
  time_t tt = time(nullptr);
  if (tt < time_t(0) || errno != 0)
    tt = 0;
  // 20 digits are enough for the largest 64-bit value, 18446744073709551615, plus the terminator.
  char text[21];
  snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(tt));
  // The final 0 means an existing SOURCE_DATE_EPOCH is kept, so a value set by the user wins over
  // the current time.
  setenv("SOURCE_DATE_EPOCH", text, 0);
}

// Each comma-separated piece of list, empty pieces included.
template <typename F>
void for_each_comma_piece(const char *list, F f)
{
  // "a,,b" gives "a", "" and "b". The pieces are not terminated strings, so callbacks get a length
  // and must copy what they keep.
  const char *start = list;
  for (const char *p = list;; p++)
    if (*p == ',' || *p == '\0') {
      f(start, size_t(p - start));
      if (*p == '\0')
        break;
      start = p + 1;
    }
}

// --help, --target-help and --version are also asked of the assembler and
// the linker, and of the preprocessor in cpp.
void pass_to_subprocesses(const char *option)
{
  int len = int(strlen(option));
  if (is_cpp_driver)
    add_preprocessor_option(option, len);
  add_assembler_option(option, len);
  add_linker_option(option, len);
}

// The file an operand names: an archive member given as PATH@OFFSET is
// tested as PATH.
std::string operand_file(const char *arg)
{
  // The last "@" counts, so a path may contain others. A leading "@" is a response file name and
  // stays whole.
  const char *at = strrchr(arg, '@');
  if (!at || at == arg)
    return arg;
  // The integer forms of "%li" (blanks, a sign, octal, hex), read with
  // strtol, which also defines what an out-of-range offset gives.
  char *end;
  (void)strtol(at + 1, &end, 0);
  // At least one digit must be read and nothing may follow: "lib.a@0x40" is split, while
  // "lib.a@v2" is kept as an ordinary name.
  if (end == at + 1 || *end != '\0')
    return arg;
  std::string path(arg, at);
  // The shortened path is used only if it exists. Otherwise the full argument is returned, so a
  // later message names what the user typed.
  if (path != "-" && access(path.c_str(), F_OK) == 0)
    return path;
  return arg;
}

}  // namespace

// Makes room for the next switch plus one more, which is why it tests n + 1: with 16 entries it
// grows at the 16th switch. The spare entry holds the end marker. xrealloc may move the array, so
// references into it do not survive this call.
void alloc_switch()
{
  if (n_switches + 1 >= n_switches_alloc) {
    n_switches_alloc = n_switches_alloc ? n_switches_alloc * 2 : 16;
    switches = static_cast<switch_entry *>(xrealloc(switches, sizeof(switch_entry) * size_t(n_switches_alloc)));
  }
}

// Same growth rule as alloc_switch, including the spare entry for the end marker.
void alloc_infile()
{
  if (n_infiles + 1 >= n_infiles_alloc) {
    n_infiles_alloc = n_infiles_alloc ? n_infiles_alloc * 2 : 16;
    infiles = static_cast<input_file_entry *>(xrealloc(infiles, sizeof(input_file_entry) * size_t(n_infiles_alloc)));
  }
}

// Records a switch for the specs. The text pointer and the argument strings are kept, not copied,
// so they must live as long as the switch; just the array of argument pointers is copied and
// closed with a null. With no arguments args is null, so readers must test it before walking it.
void save_switch(const char *opt, size_t n_args, const char *const *args, bool validated, bool known)
{
  alloc_switch();
  switch_entry &sw = switches[n_switches];
  // Drops the leading "-": "-O2" is stored as "O2", and set_collect_velk_options puts the dash
  // back.
  sw.text = opt + 1;
  if (n_args == 0) {
    sw.args = nullptr;
  } else {
    sw.args = static_cast<const char **>(perm_alloc(sizeof(const char *) * (n_args + 1)));
    memcpy(sw.args, args, sizeof(const char *) * n_args);
    sw.args[n_args] = nullptr;
  }
  // The entry comes from realloc'd memory with undefined contents, so every field is given a value
  // here.
  sw.state = 0;
  sw.validated = validated;
  sw.known = known;
  sw.ordered = false;
  n_switches++;
}

// Keeps the name pointer without a copy, so callers pass permanent strings or decoded arguments.
void add_infile(const char *name, const char *language)
{
  alloc_infile();
  infiles[n_infiles] = {name, language, nullptr, false, false};
  n_infiles++;
  forget_input_ids();
}

// Takes a length because pieces of a comma list are not terminated; save_string is given exactly
// that many characters.
void add_linker_option(const char *option, int len)
{
  linker_options.push(save_string(option, size_t(len)));
}

void add_assembler_option(const char *option, int len)
{
  assembler_options.push(save_string(option, size_t(len)));
}

void add_preprocessor_option(const char *option, int len)
{
  preprocessor_options.push(save_string(option, size_t(len)));
}

// Writes the kept switches into COLLECT_VELK_OPTIONS, each word in single quotes for a shell. A
// quote inside a word closes the string, adds an escaped quote and opens it again: -DX=it's
// becomes '-DX=it'\''s'.
void set_collect_velk_options()
{
  std::string text = "COLLECT_VELK_OPTIONS=";
  auto quoted = [&](const char *s) {
    for (const char *p = s; *p; p++) {
      if (*p == '\'')
        text += "'\\''";
      else
        text += *p;
    }
  };
  for (int i = 0; i < n_switches; i++) {
    if (i > 0)
      text += ' ';
    // Removed switches go, unless the driver keeps them.
    if ((switches[i].state & (SWITCH_IGNORE | SWITCH_KEEP_FOR_DRIVER)) == SWITCH_IGNORE)
      continue;
    text += "'-";
    quoted(switches[i].text);
    text += '\'';
    for (const char **arg = switches[i].args; arg && *arg; arg++) {
      text += " '";
      quoted(*arg);
      text += '\'';
    }
  }
  // The finished string lives on collect_obstack, and env.xput gets a pointer to it, not a
  // temporary. grow0 adds the terminator.
  begin_driver_obstack(&collect_obstack);
  obstack_grow0(&collect_obstack, text.data(), text.size());
  env.xput(static_cast<const char *>(obstack_finish(&collect_obstack)));
}

// Returns false for options it has saved and true for those it did not take. canonical[0] is the
// switch and the rest are its arguments, hence the count minus 1.
bool driver_unknown_option_callback(const cl_decoded_option *decoded)
{
  const char *opt = decoded->arg;
  // An unknown -Wno-foo is stored as known, whereas other unknown options are stored with known
  // false so that they can still be told apart later.
  if (strncmp(opt, "-Wno-", 5) == 0 && !(decoded->errors & OPTION_ERROR_NEGATIVE)) {
    // Left to the specs and the compiler proper.
    save_switch(decoded->canonical[0], decoded->canonical_count - 1, &decoded->canonical[1], false, true);
    return false;
  }
  if (decoded->code == OPTION_CODE_UNKNOWN) {
    // A spec file may still accept it.
    save_switch(decoded->canonical[0], decoded->canonical_count - 1, &decoded->canonical[1], false, false);
    return false;
  }
  return true;
}

// An option meant for one language is legitimate here, since the driver does not yet know which
// compilers will run. It is saved for them unless the option table rejects it in the driver.
void driver_wrong_lang_callback(const cl_decoded_option *decoded, unsigned int)
{
  if (cl_options[decoded->code].reject_driver)
    error("unrecognized command line option %qs", decoded->orig_text);
  else
    save_switch(decoded->canonical[0], decoded->canonical_count - 1, &decoded->canonical[1], false, true);
}

void set_option_handlers(cl_option_handlers *handlers)
{
  handlers->unknown_option_callback = driver_unknown_option_callback;
  handlers->wrong_lang_callback = driver_wrong_lang_callback;
  handlers->target_override_hook = nullptr;
  // Must match the number of entries filled in below: the driver's own handler, then the common
  // and the target one.
  handlers->handler_count = 3;
  handlers->handlers[0] = {driver_handle_option, OPTION_CLASS_DRIVER};
  handlers->handlers[1] = {common_handle_option, OPTION_CLASS_COMMON};
  handlers->handlers[2] = {target_handle_option, OPTION_CLASS_TARGET};
}

// Handles the options the driver acts on itself. A case that breaks with do_save true also records
// the switch for the specs; do_save false consumes it, and cases that return early have saved
// their own form. validated marks a switch that is already accounted for and needs no spec to use
// it.
bool driver_handle_option(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded, unsigned int,
                          int kind, source_location loc, const cl_option_handlers *, diagnostic_context *dc,
                          void (*)())
{
  // The cases write global state, so the handler works for the one global option set and not for
  // others.
  velk_assert(opts == &global_options);
  velk_assert(opts_set == &global_options_set);
  velk_assert(kind == 0);
  velk_assert(loc == 0);
  velk_assert(dc == global_dc);

  const char *arg = decoded->arg;
  bool validated = false;
  bool do_save = true;

  // The -dump options end the run at once; an option or an input reported
  // before them still makes it fail.
  switch (decoded->code) {
  case OPT_dumpspecs:
    dump_specs();
    exit(seen_error() ? 1 : 0);

  case OPT_dumpversion:
  case OPT_dumpfullversion:
    printf("%s\n", velk_version_string);
    exit(seen_error() ? 1 : 0);

  case OPT_dumpmachine:
    printf("%s\n", spec_machine);
    exit(seen_error() ? 1 : 0);

  case OPT_foffload_:
    handle_foffload_option(arg);
    break;

  case OPT_fuse_ld_oxl:
    use_ld = ".oxl";
    break;

  case OPT_fuse_ld_brass:
    use_ld = ".brass";
    break;

  case OPT_fcompare_debug_second:
    compare_debug_second = 1;
    break;

  case OPT_fcompare_debug:
  case OPT_fcompare_debug_: {
    const char *replacement;
    // The plain form is rewritten to the form with a value, so the specs have one spelling to
    // test: -fcompare-debug becomes -fcompare-debug=-gtoggle, and the negative form becomes
    // -fcompare-debug= with an empty value.
    if (decoded->code == OPT_fcompare_debug) {
      replacement = decoded->value ? "-fcompare-debug=-gtoggle" : "-fcompare-debug=";
      arg = decoded->value ? "-gtoggle" : "";
    } else {
      replacement = decoded->canonical[0];
    }
    velk_assert(arg);
    // An empty value gives -1, not 0, so that process_command can tell "switched off" from "not
    // mentioned" and skip VELK_COMPARE_DEBUG.
    compare_debug = *arg ? 1 : -1;
    compare_debug_opt = compare_debug < 0 ? nullptr : arg;
    save_switch(replacement, 0, nullptr, false, true);
    set_source_date_epoch_envvar();
    return true;
  }

  case OPT_fdiagnostics_color_:
    diagnostic_color_init(dc, decoded->value);
    break;

  case OPT_Wa_:
    // -Wa,-a,-b adds "-a" and "-b" as two assembler options. The switch itself is not saved, as
    // its pieces now stand in the list.
    for_each_comma_piece(arg, [](const char *p, size_t n) { add_assembler_option(p, int(n)); });
    do_save = false;
    break;

  case OPT_Wp_:
    for_each_comma_piece(arg, [](const char *p, size_t n) { add_preprocessor_option(p, int(n)); });
    do_save = false;
    break;

  case OPT_Wl_:
    // The pieces keep their place among the inputs.
    for_each_comma_piece(arg, [](const char *p, size_t n) { add_infile(save_string(p, n), "*"); });
    do_save = false;
    break;

  case OPT_Xlinker:
    // Goes into the input list and not into linker_options, because its position among the objects
    // can matter to the linker.
    add_infile(arg, "*");
    do_save = false;
    break;

  case OPT_Xpreprocessor:
    add_preprocessor_option(arg, int(strlen(arg)));
    do_save = false;
    break;

  case OPT_Xassembler:
    add_assembler_option(arg, int(strlen(arg)));
    do_save = false;
    break;

  case OPT_l:
    // Stored as an input so that the library keeps its place: in "a.o -lm b.o" it is searched
    // after a.o and before b.o.
    add_infile(prefixed("-l", arg), "*");
    do_save = false;
    break;

  case OPT_L:
    // The joined form is saved even when the directory was a separate argument, so "-L dir" and
    // "-Ldir" look the same to the specs.
    save_switch(prefixed("-L", arg), 0, nullptr, validated, true);
    return true;

  case OPT_F:
    save_switch(prefixed("-F", arg), 0, nullptr, validated, true);
    return true;

  case OPT_save_temps:
    save_temps_flag = 1;
    validated = true;
    break;

  case OPT_save_temps_:
    if (strcmp(arg, "cwd") == 0)
      save_temps_flag = 1;
    else if (strcmp(arg, "obj") == 0 || strcmp(arg, "object") == 0)
      save_temps_flag = 2;
    else
      fatal_error(input_location, "%qs is an unknown -save-temps option", decoded->orig_text);
    break;

  case OPT_specs_: {
    user_spec_entry *user = static_cast<user_spec_entry *>(perm_alloc(sizeof(user_spec_entry)));
    user->next = nullptr;
    user->filename = arg;
    // Appended at the tail, so the files keep their command-line order.
    if (user_specs_tail)
      user_specs_tail->next = user;
    else
      user_specs_head = user;
    user_specs_tail = user;
    validated = true;
    break;
  }

  case OPT__sysroot_:
    target_system_root = arg;
    // Marks the root as chosen by the user, which stops process_command from relocating it.
    target_system_root_changed = 1;
    do_save = false;
    break;

  case OPT_time_: {
    // With several -time= options the last one counts, and the file of an earlier one is closed
    // first.
    if (report_times_to_file)
      fclose(report_times_to_file);
    // Opened without waiting (a FIFO nobody reads fails at once) and then
    // written as any file; a report that cannot be had fails the run.
    report_times_to_file = nullptr;
    report_times_file_name = arg;
    int fd = open(arg, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      int fl = fcntl(fd, F_GETFL);
      if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1 || !(report_times_to_file = fdopen(fd, "a")))
        close(fd);
    }
    if (!report_times_to_file)
      error("cannot write the times of -time= to %qs: %m", arg);
    do_save = false;
    break;
  }

  case OPT____:
    // -v without running anything, with the arguments quoted.
    verbose_only_flag++;
    opts->verbose_flag = 1;
    do_save = false;
    break;

  case OPT_B: {
    // The slash is added only when the argument is a directory. Something like /opt/arm- stays as
    // it is and can serve as the front part of a file name.
    size_t len = strlen(arg);
    if (len > 0 && arg[len - 1] != '/' && is_directory(arg, false))
      arg = prefixed(arg, "/");
    add_prefix(&exec_prefixes, arg, nullptr, PREFIX_PRIORITY_B_OPT, 0, 0);
    add_prefix(&startfile_prefixes, arg, nullptr, PREFIX_PRIORITY_B_OPT, 0, 0);
    add_prefix(&include_prefixes, arg, nullptr, PREFIX_PRIORITY_B_OPT, 0, 0);
    validated = true;
    break;
  }

  case OPT_E:
    have_E = 1;
    break;

  case OPT_x:
    spec_lang = arg;
    // "none" returns to choosing by suffix for the inputs that follow. For a real language the
    // current input count is noted to detect an -x with nothing after it.
    if (strcmp(spec_lang, "none") == 0)
      spec_lang = nullptr;
    else
      last_language_n_infiles = n_infiles;
    do_save = false;
    break;

  case OPT_o:
    have_o = 1;
    output_file = arg;
    // A repeated -o replaces the earlier copy, so it is freed first.
    free(save_temps_prefix);
    save_temps_prefix = xstrdup(arg);
    break;

  case OPT_pipe:
    use_pipes = true;
    validated = true;
    break;

  case OPT_static_libvelk:
  case OPT_shared_libvelk:
  case OPT_static_libzunfortran:
  case OPT_static_libplusrt:
    validated = true;
    break;

  case OPT_fwpa:
    opts->flag_wpa = "";
    break;

  case OPT__help:
    // Saved as a switch and also sent to the assembler and linker. process_command later replaces
    // the inputs by a dummy one so that a compiler is asked too.
    print_help_list = 1;
    pass_to_subprocesses("--help");
    break;

  case OPT__help_:
    print_subprocess_help = 2;
    break;

  case OPT__target_help:
    print_subprocess_help = 1;
    pass_to_subprocesses("--target-help");
    break;

  case OPT__version:
    print_version = 1;
    pass_to_subprocesses("--version");
    break;

  case OPT_print_libvelk_file_name:
    opts->print_file_name = "libvelk.a";
    do_save = false;
    break;

  case OPT__no_sysroot_suffix:
  case OPT_no_canonical_prefixes:
  case OPT_pass_exit_codes:
  case OPT_print_file_name_:
  case OPT_print_multi_directory:
  case OPT_print_multi_lib:
  case OPT_print_multi_os_directory:
  case OPT_print_multiarch:
  case OPT_print_prog_name_:
  case OPT_print_search_dirs:
  case OPT_print_sysroot:
  case OPT_print_sysroot_headers_suffix:
  case OPT_time:
  case OPT_wrapper:
    // Their variables are set by the option table.
    do_save = false;
    // These are not saved, so the specs do not see them.
    break;

  default:
    break;
  }

  if (do_save)
    save_switch(decoded->canonical[0], decoded->canonical_count - 1, &decoded->canonical[1], validated, true);
  return true;
}

// Element 0 of the options is the program name, so the loops start at 1. The order of the steps
// matters: prefixes must be known before paths are built from them, the language hook may replace
// the options before they are read, and the end markers come last because a later addition would
// overwrite them.
void process_command(unsigned int decoded_options_count, cl_decoded_option *decoded_options)
{
  const char *prefix_env = env.get("VELK_EXEC_PREFIX");
  velk_exec_prefix = prefix_env ? xstrdup(prefix_env) : nullptr;
  n_switches = 0;
  n_infiles = 0;
  added_libraries = 0;
  compiler_version = spec_version;

  auto get_relative_prefix = make_relative_prefix;
  // Looked for ahead of the normal option loop, because the prefixes are computed before that loop
  // runs.
  for (unsigned j = 1; j < decoded_options_count; j++)
    if (decoded_options[j].code == OPT_no_canonical_prefixes) {
      get_relative_prefix = make_relative_prefix_ignore_links;
      break;
    }

  const char *argv0 = decoded_options[0].arg;
  velk_libexec_prefix = xstrdup(standard_libexec_prefix);
  if (velk_exec_prefix) {
    // The relocation function expects the path of a program, so a file name is appended to the
    // directory from the environment. If it returns null, the standard libexec prefix stays.
    char *tmp_prefix = concat(velk_exec_prefix, "velk", nullptr);
    if (char *rel = get_relative_prefix(tmp_prefix, standard_exec_prefix, standard_libexec_prefix)) {
      free(velk_libexec_prefix);
      velk_libexec_prefix = rel;
    }
    free(tmp_prefix);
  } else {
    free(velk_libexec_prefix);
    // Without the environment variable both prefixes are derived from where the driver was
    // started, and either can be null. The result is exported so that programs started by the
    // driver use the same one.
    velk_exec_prefix = get_relative_prefix(argv0, standard_bin_prefix, standard_exec_prefix);
    velk_libexec_prefix = get_relative_prefix(argv0, standard_bin_prefix, standard_libexec_prefix);
    if (velk_exec_prefix)
      env.xput(prefixed("VELK_EXEC_PREFIX=", velk_exec_prefix));
  }

  cl_decoded_option *given = decoded_options;
  lang_specific_driver(&decoded_options, &decoded_options_count, &added_libraries);
  if (decoded_options != given) {
    // Kept for the rest of the run: switches point into it.
    free(hook_decoded_options);
    hook_decoded_options = decoded_options;
  }

  if (velk_exec_prefix) {
    // The standard prefix of path translation is the exec prefix without
    // its final "/lib/velk/".
    int len = int(strlen(velk_exec_prefix));
    // For "/usr/lib/velk/" the length is 14 and the last 10 characters match, so the first 4,
    // "/usr", become the standard prefix. The test for more than 10 comes first, as it keeps the
    // negative offsets inside the string.
    const char *e = velk_exec_prefix;
    if (len > 10 && e[len - 1] == '/' && e[len - 6] == '/' && filename_ncmp(e + len - 5, "velk", 4) == 0 &&
        e[len - 10] == '/' && filename_ncmp(e + len - 9, "lib", 3) == 0)
      len -= 10;
    set_std_prefix(velk_exec_prefix, len);
    add_prefix(&exec_prefixes, velk_libexec_prefix ? velk_libexec_prefix : standard_libexec_prefix, "VELK",
               PREFIX_PRIORITY_LAST, 0, 0);
    add_prefix(&startfile_prefixes, velk_exec_prefix, "VELK", PREFIX_PRIORITY_LAST, 0, 0);
  }

  if (const char *temp = env.get("COMPILER_PATH"))
    for_each_path_element(temp, [](const char *dir) {
      add_prefix(&exec_prefixes, dir, nullptr, PREFIX_PRIORITY_LAST, 0, 0);
      add_prefix(&include_prefixes, dir, nullptr, PREFIX_PRIORITY_LAST, 0, 0);
    });

  // A cross tool chain finds no target libraries through these.
  if (strcmp(cross_compile, "0") == 0)
    for (const char *var : {"LIBRARY_PATH", "LPATH"})
      if (const char *temp = env.get(var))
        for_each_path_element(
            temp, [](const char *dir) { add_prefix(&startfile_prefixes, dir, nullptr, PREFIX_PRIORITY_LAST, 0, 1); });

  // No input count equals -1, so the warning about a useless -x cannot appear unless an -x was
  // seen.
  last_language_n_infiles = -1;

  cl_option_handlers handlers;
  set_option_handlers(&handlers);

  // Found before the options are handled, so code that runs during the loop already sees the final
  // answer.
  if (!have_c)
    for (unsigned j = 1; j < decoded_options_count; j++)
      if (decoded_options[j].code == OPT_c || decoded_options[j].code == OPT_S || decoded_options[j].code == OPT_E) {
        have_c = 1;
        break;
      }

  for (unsigned j = 1; j < decoded_options_count; j++) {
    if (decoded_options[j].code != OPTION_CODE_INPUT_FILE) {
      // Options and operands are handled in one pass, so -x affects just the inputs after it, and
      // -l or -Wl pieces fall in place between files.
      read_cmdline_option(&global_options, &global_options_set, decoded_options + j, 0, OPTION_CLASS_DRIVER, &handlers,
                          global_dc);
      continue;
    }
    const char *arg = decoded_options[j].arg;
    std::string fname = operand_file(arg);
    if (fname == "-" || access(fname.c_str(), F_OK) == 0) {
      // The full argument is stored, including a trailing @OFFSET; the shortened name served for
      // the existence test.
      add_infile(arg, spec_lang);
      continue;
    }
    // An unexpanded response file is reported by the name it gave, with
    // the reason it could not be read when it is there.
    int saved = errno;
    if (fname[0] == '@' && access(fname.c_str() + 1, F_OK) < 0) {
      perror_with_name(fname.c_str() + 1);
    } else if (fname[0] == '@' && !readable(fname.c_str() + 1)) {
      perror_with_name(fname.c_str() + 1);
    } else {
      errno = saved;
      perror_with_name(fname.c_str());
    }
  }

  // By name and by device and inode: another name or a hard link of an
  // input is the same file.
  if (output_file && strcmp(output_file, "-") != 0 && strcmp(output_file, "/dev/null") != 0) {
    bool same = same_file_as_an_input(output_file);
    for (int i = 0; i < n_infiles && !same; i++)
      same = (!infiles[i].language || infiles[i].language[0] != '*') &&
             canonical_filename_eq(infiles[i].name, output_file);
    if (same)
      fatal_error(input_location, "input file %qs is the same as output file", output_file);
  }
  if (output_file && *output_file == '\0')
    fatal_error(input_location, "output filename may not be empty");

  // For -save-temps=obj with -o build/foo.o the prefix becomes "build/foo" and the length 9. The
  // dot is looked for in the base name alone, so a.d/foo keeps its directory intact.
  if (save_temps_flag == 2 && save_temps_prefix) {
    save_temps_length = strlen(save_temps_prefix);
    const char *base = lbasename(save_temps_prefix);
    if (const char *dot = strrchr(base, '.')) {
      save_temps_length = size_t(dot - save_temps_prefix);
      save_temps_prefix[save_temps_length] = '\0';
    }
  } else if (save_temps_flag != 2) {
    free(save_temps_prefix);
    save_temps_prefix = nullptr;
    save_temps_length = 0;
  }
  // Saved intermediate files need real files between the steps, so -pipe gives way, with a
  // warning.
  if (save_temps_flag && use_pipes) {
    warning(0, "-pipe ignored because -save-temps specified");
    use_pipes = false;
  }

  // The environment counts only if no option spoke. A value starting with "-" is used as the
  // options, "0" or an empty value does nothing, and another value means -gtoggle.
  if (!compare_debug) {
    const char *gcd = env.get("VELK_COMPARE_DEBUG");
    if (gcd && gcd[0] == '-') {
      compare_debug = 2;
      compare_debug_opt = gcd;
    } else if (gcd && *gcd && strcmp(gcd, "0") != 0) {
      compare_debug = 3;
      compare_debug_opt = "-gtoggle";
    }
  } else if (compare_debug < 0) {
    compare_debug = 0;
    velk_assert(!compare_debug_opt);
  }

  // Without a relocated prefix the standard directories are added under their fixed names.
  if (!velk_exec_prefix) {
    add_prefix(&exec_prefixes, standard_libexec_prefix, "VELK", PREFIX_PRIORITY_LAST, 1, 0);
    add_prefix(&exec_prefixes, standard_libexec_prefix, "KORVEL", PREFIX_PRIORITY_LAST, 2, 0);
    add_prefix(&exec_prefixes, standard_exec_prefix, "KORVEL", PREFIX_PRIORITY_LAST, 2, 0);
    add_prefix(&startfile_prefixes, standard_exec_prefix, "KORVEL", PREFIX_PRIORITY_LAST, 1, 0);
  }

  // The four ".." steps undo the version, the target and two more directories:
  // /usr/lib/velk/TARGET/VERSION/../../../../MACHINE/ is /usr/MACHINE/.
  std::string tooldir = std::string(velk_exec_prefix ? velk_exec_prefix : standard_exec_prefix) + configured_target +
                        "/" + spec_version + "/../../../../" + spec_machine + "/";
  add_prefix(&exec_prefixes, (tooldir + "bin/").c_str(), "KORVEL", PREFIX_PRIORITY_LAST, 0, 0);
  add_prefix(&startfile_prefixes, (tooldir + "lib/").c_str(), "KORVEL", PREFIX_PRIORITY_LAST, 0, 1);

  // A configured root moves with the installation, but only if the user gave none and the moved
  // directory exists. perm_string makes a lasting copy, so tmp can be freed in either case.
  if (target_system_root && !target_system_root_changed && velk_exec_prefix) {
    char *tmp = get_relative_prefix(argv0, standard_bin_prefix, target_system_root);
    if (tmp && access(tmp, F_OK) == 0) {
      target_system_root = perm_string(tmp);
      target_system_root_changed = 1;
    }
    free(tmp);
  }

  if (last_language_n_infiles == n_infiles && spec_lang)
    warning(0, "%<-x %s%> after last input file has no effect", spec_lang);

  // Values 2 and 3 came from the environment, so no switch was saved for them yet. It is added
  // here, and the value then becomes the ordinary 1.
  if (compare_debug == 2 || compare_debug == 3) {
    save_switch(prefixed("-fcompare-debug=", compare_debug_opt), 0, nullptr, false, true);
    compare_debug = 1;
  }

  if (print_help_list || print_subprocess_help || print_version) {
    // Real inputs are dropped and one dummy C input is used, so the compiler can be asked for its
    // help or version without a file.
    n_infiles = 0;
    add_infile("help-dummy", "c");
  }

  // The count includes the program name, so 2 means -v alone. In the second test --help --version
  // gives 3 - 1 = 2, equal to the two flags.
  spec_undefvar_allowed = (global_options.verbose_flag && decoded_options_count == 2) ||
                          (decoded_options_count - 1 == unsigned(print_help_list + print_version));

  // Writes a zeroed entry after the last switch and input without counting it, so loops can stop
  // at it. The alloc calls guarantee the room even if nothing was added.
  alloc_switch();
  switches[n_switches] = {};
  alloc_infile();
  infiles[n_infiles] = {};
}

// Frees what is on the heap and resets the rest so that another command line can be processed.
// Strings and -specs= entries from permanent storage are just forgotten, not freed.
void cmdline_finalize()
{
  free(switches);
  switches = nullptr;
  n_switches = n_switches_alloc = 0;
  free(infiles);
  infiles = nullptr;
  n_infiles = n_infiles_alloc = 0;
  added_libraries = 0;
  user_specs_head = user_specs_tail = nullptr;
  linker_options.release();
  assembler_options.release();
  preprocessor_options.release();
  output_file = nullptr;
  have_o = have_c = have_E = 0;
  spec_lang = nullptr;
  last_language_n_infiles = -1;
  save_temps_flag = 0;
  free(save_temps_prefix);
  save_temps_prefix = nullptr;
  save_temps_length = 0;
  compare_debug = 0;
  compare_debug_opt = nullptr;
  compare_debug_second = 0;
  use_ld = nullptr;
  free(offload_targets);
  offload_targets = nullptr;
  // Closing the file here also writes out what is still buffered.
  if (report_times_to_file)
    fclose(report_times_to_file);
  report_times_to_file = nullptr;
  report_times_file_name = nullptr;
  target_system_root = KORVEL_SYSROOT;
  target_system_root_changed = 0;
  target_sysroot_suffix = nullptr;
  target_sysroot_hdrs_suffix = nullptr;
  free(velk_exec_prefix);
  velk_exec_prefix = nullptr;
  free(velk_libexec_prefix);
  velk_libexec_prefix = nullptr;
  compiler_version = nullptr;
  spec_undefvar_allowed = false;
  at_file_supplied = false;
  print_help_list = print_version = print_subprocess_help = verbose_only_flag = 0;
  is_cpp_driver = false;
  use_pipes = false;
  // Freed after the switches, whose texts may point into this array.
  free(hook_decoded_options);
  hook_decoded_options = nullptr;
}
