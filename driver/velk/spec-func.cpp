// Spec functions, %:name(args): the arguments are spec text expanded into
// words; the function returns spec text expanded in place ("" is true and
// inserts nothing, null is false and inserts nothing).  Results live in the
// driver's obstack.
#include <velk/driver.h>

#include <diag/diagnostic-core.h>
#include <diag/intl.h>
#include <options/arm.h>
#include <support/xregex.h>
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

// Evaluates a %:name(args) call for the spec interpreter. handle_spec_function cuts out the name
// and argument text, eval_spec_function expands the arguments into a fresh argbuf and calls the
// function found in static_spec_functions, and the returned text goes back through do_spec_1, so
// it may hold further directives. The compare-debug functions also share the globals here: the
// self-opt function has to set debug_auxbase_opt before the auxbase function reads it.
const char *debug_check_temp_file[2];
const char *debug_auxbase_opt;

namespace {

// Empty means no seed is pending. With a 64-bit long the longest text is 0x, sixteen digits and
// the NUL, 19 bytes.
char random_seed[20];

// A spec file may call any function with any words: a wrong count is the
// writer's error, not the driver's.
void check_arg_count(const char *function, int argc, int wanted)
{
  if (argc != wanted)
    fatal_error(input_location, "wrong number of arguments to %%:%s", function);
}

const char *result(const std::string &s)
{
  // Copied because the std::string dies before the caller has expanded the text.
  return save_string(s.data(), s.size());
}

const char *getenv_spec_function(int argc, const char **argv)
{
  if (argc != 2)
    return nullptr;
  const char *varname = argv[0];
  const char *value = env.get(varname);
  // Help, --version and -v alone run without the variables the specs use.
  if (!value && spec_undefvar_allowed)
    value = varname;
  if (!value)
    fatal_error(input_location, "environment variable %qs not defined", varname);
  // Every character escaped: the value is taken literally.
  std::string text;
  for (const char *p = value; *p; p++) {
    text += '\\';
    text += *p;
  }
  text += argv[1];
  return result(text);
}

bool readable_absolute(const char *path)
{
  return path[0] == '/' && access(path, R_OK) == 0;
}

const char *if_exists_spec_function(int argc, const char **argv)
{
  if (argc == 1 && readable_absolute(argv[0]))
    return argv[0];
  return nullptr;
}

const char *if_exists_else_spec_function(int argc, const char **argv)
{
  if (argc != 2)
    return nullptr;
  // The fallback is returned untested, also when the first path is relative.
  return readable_absolute(argv[0]) ? argv[0] : argv[1];
}

// The last mask covers bits 5 to 25: 0x3ffffff less 0x1f is 0x3ffffe0. One set bit in it is enough
// for the undefined test.
constexpr unsigned SANITIZE_ADDRESS = 0x1, SANITIZE_USER_ADDRESS = 0x2, SANITIZE_KERNEL_ADDRESS = 0x4,
                   SANITIZE_THREAD = 0x8, SANITIZE_LEAK = 0x10, SANITIZE_UNDEFINED_ALL = 0x3ffffe0;

// Leak holds only without the address and thread bits: flags 0x11 make it false because 0x1 is set
// too. An unlisted name is false, not an error.
const char *sanitize_spec_function(int argc, const char **argv)
{
  if (argc != 1)
    return nullptr;
  unsigned flags = global_options.flag_sanitize;
  bool on;
  if (strcmp(argv[0], "address") == 0)
    on = flags & SANITIZE_USER_ADDRESS;
  else if (strcmp(argv[0], "kernel-address") == 0)
    on = flags & SANITIZE_KERNEL_ADDRESS;
  else if (strcmp(argv[0], "thread") == 0)
    on = flags & SANITIZE_THREAD;
  else if (strcmp(argv[0], "undefined") == 0)
    on = (flags & SANITIZE_UNDEFINED_ALL) && !global_options.flag_sanitize_undefined_trap_on_error;
  else if (strcmp(argv[0], "leak") == 0)
    on = (flags & SANITIZE_LEAK) && !(flags & (SANITIZE_ADDRESS | SANITIZE_THREAD));
  else
    on = false;
  return on ? "" : nullptr;
}

// Works by its side effect on outfiles, the list %o writes out. Each of the first n_infiles slots
// that names the first argument gets the second.
const char *replace_outfile_spec_function(int argc, const char **argv)
{
  check_arg_count("replace-outfile", argc, 2);
  for (int i = 0; outfiles && i < n_infiles; i++)
    if (outfiles[i] && filename_cmp(argv[0], outfiles[i]) == 0)
      outfiles[i] = perm_string(argv[1]);
  return nullptr;
}

const char *remove_outfile_spec_function(int argc, const char **argv)
{
  check_arg_count("remove-outfile", argc, 1);
  // A cleared slot keeps its place, so the other indexes still match their inputs.
  for (int i = 0; outfiles && i < n_infiles; i++)
    if (outfiles[i] && filename_cmp(argv[0], outfiles[i]) == 0)
      outfiles[i] = nullptr;
  return nullptr;
}

// The arguments are an operator, one or two versions, the switch text without its dash, and the
// text to return. For >< 10.3 10.5 opt= -lx, a live -opt=10.4 gives comp1 above 0 and comp2 below
// 0, so -lx is inserted.
const char *version_compare_spec_function(int argc, const char **argv)
{
  if (argc < 3)
    fatal_error(input_location, "too few arguments to %%:version-compare");
  if (argv[0][0] == '\0')
    fatal_error(input_location, "unknown operator %qs in %%:version-compare", argv[0]);
  // The operators >< and <> take two versions, which makes five arguments; the others make four.
  int nversions = (argv[0][1] == '<' || argv[0][1] == '>') && argv[0][0] != '!' ? 2 : 1;
  if (argc < nversions + 3)
    fatal_error(input_location, "too few arguments to %%:version-compare");
  if (argc > nversions + 3)
    fatal_error(input_location, "too many arguments to %%:version-compare");

  const char *switch_txt = argv[argc - 2];
  size_t switch_len = strlen(switch_txt);
  const char *switch_value = nullptr;
  // The loop does not stop at a match, so the last live switch wins.
  for (int i = 0; i < n_switches; i++)
    if (strncmp(switches[i].text, switch_txt, switch_len) == 0 && check_live_switch(i, int(switch_len)))
      switch_value = switches[i].text + switch_len;

  // Without a live switch both stay -1, so <, <>, !< and !> hold while >= and >< do not.
  int comp1 = -1, comp2 = -1;
  if (switch_value) {
    comp1 = compare_version_strings(switch_value, argv[1]);
    if (nversions == 2)
      comp2 = compare_version_strings(switch_value, argv[2]);
  }

  bool holds;
  const char *op = argv[0];
  if (strcmp(op, ">=") == 0)
    holds = comp1 >= 0;
  else if (strcmp(op, "!<") == 0)
    holds = comp1 >= 0 || !switch_value;
  else if (strcmp(op, "<") == 0)
    holds = comp1 < 0;
  else if (strcmp(op, "!>") == 0)
    holds = comp1 < 0 || !switch_value;
  else if (strcmp(op, "><") == 0)
    holds = comp1 >= 0 && comp2 < 0;
  else if (strcmp(op, "<>") == 0)
    holds = comp1 < 0 || comp2 >= 0;
  else
    fatal_error(input_location, "unknown operator %qs in %%:version-compare", op);
  return holds ? argv[argc - 1] : nullptr;
}

const char *include_spec_function(int argc, const char **argv)
{
  check_arg_count("include", argc, 1);
  // If the prefix search finds nothing, the name is used as given.
  char *file = find_a_file(&startfile_prefixes, argv[0], R_OK, true);
  read_specs(file ? file : argv[0], false, false);
  free(file);
  return nullptr;
}

const char *find_file_spec_function(int argc, const char **argv)
{
  check_arg_count("find-file", argc, 1);
  return find_file(argv[0]);
}

const char *find_plugindir_spec_function(int argc, const char **)
{
  check_arg_count("find-plugindir", argc, 0);
  return result(std::string("-iplugindir=") + find_file("plugin"));
}

const char *print_asm_header_spec_function(int, const char **)
{
  printf(_("Assembler options\n=================\n\n"));
  printf(_("Use \"-Wa,OPTION\" to pass \"OPTION\" to the assembler.\n\n"));
  fflush(stdout);
  return nullptr;
}

// Zero stands for failure: a failed open or short read falls back to the clock in milliseconds
// mixed with the process id.
uint64_t get_random_number()
{
  uint64_t ret = 0;
  int fd = open("/dev/urandom", O_RDONLY);
  if (fd >= 0) {
    if (read(fd, &ret, sizeof ret) != ssize_t(sizeof ret))
      ret = 0;
    close(fd);
  }
  if (ret)
    return ret;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  uint64_t ms = uint64_t(tv.tv_sec) * 1000 + uint64_t(tv.tv_usec) / 1000;
  return ms ^ uint64_t(getpid());
}

// The last word the expansion left in argbuf, or null.
const char *last_word()
{
  return argbuf.empty() ? nullptr : argbuf.last();
}

// do_spec_2 empties argbuf, the vector a running spec function has as its argv. A function must
// not read its arguments after this call; the callers here take none.
void expand_words(const char *spec)
{
  do_spec_2(spec);
  do_spec_1(" ", 0, nullptr);
}

// Picks the final-insns dump file and records it for this compilation. A file named by the user
// needs no new option, so ret starts null there; a lone dot or a missing option leads to a name
// made here, which is returned as an option.
const char *compare_debug_dump_opt_spec_function(int argc, const char **)
{
  if (argc != 0)
    fatal_error(input_location, "too many arguments to %%:compare-debug-dump-opt");

  expand_words("%{fdump-final-insns=*:%*}");
  const char *word = last_word();
  std::string name;
  const char *ret = nullptr;
  if (word && strcmp(word, ".") != 0) {
    if (!compare_debug)
      return nullptr;
    name = word;
  } else {
    // For the dot, a last word of foo.o gives foo.o.gkd. The temporary name already ends in .gkd,
    // so ext stays empty.
    const char *ext = "";
    if (word) {
      expand_words("%{o*:%*}%{!o:%{!S:%b%O}%{S:%b.s}}");
      ext = ".gkd";
    } else if (!compare_debug) {
      return nullptr;
    } else {
      expand_words("%g.gkd");
    }
    velk_assert(last_word());
    name = std::string(last_word()) + ext;
    ret = result("-fdump-final-insns=" + name);
  }

  // Slot 1 and the reuse of the seed belong to the second compilation, where compare_debug is
  // negative. The first draws the seed, so both get the same value, and the second clears it after
  // use.
  int which = compare_debug < 0;
  debug_check_temp_file[which] = result(name);
  if (!which)
    snprintf(random_seed, sizeof random_seed, "%#lx", static_cast<unsigned long>(get_random_number()));
  if (*random_seed)
    ret = result(std::string("%{!frandom-seed=*:-frandom-seed=") + random_seed + "} " + (ret ? ret : ""));
  if (which)
    *random_seed = '\0';
  return ret;
}

const char *compare_debug_self_opt_spec_function(int argc, const char **)
{
  if (argc != 0)
    fatal_error(input_location, "too many arguments to %%:compare-debug-self-opt");
  if (compare_debug >= 0)
    return nullptr;

  // Sets debug_auxbase_opt when an output name is found and clears it otherwise, so no earlier
  // value is left for the auxbase function.
  expand_words("%{c|S:%{o*:%*}}");
  const char *word = last_word();
  debug_auxbase_opt = word ? result(std::string("-auxbase-strip ") + word) : nullptr;
  // The %< directives drop the user's output, dependency and dump options before new ones are
  // added; kept, they would direct the second run at the first run's files.
  return result(std::string("%<o %<MD %<MMD %<MF* %<MG %<MP %<MQ* %<MT* "
                            "%<fdump-final-insns=* -w -S -o %j "
                            "%{!fcompare-debug-second:-fcompare-debug-second} ") +
                (compare_debug_opt ? compare_debug_opt : ""));
}

const char *compare_debug_auxbase_opt_spec_function(int argc, const char **argv)
{
  if (argc == 0)
    fatal_error(input_location, "too few arguments to %%:compare-debug-auxbase-opt");
  if (argc != 1)
    fatal_error(input_location, "too many arguments to %%:compare-debug-auxbase-opt");
  if (compare_debug >= 0)
    return nullptr;
  // The .gk ending is what %b adds when compare_debug is negative, so foo.gk gives -auxbase foo.
  // The length is tested first because a shorter word would put the pointer before its start.
  size_t len = strlen(argv[0]);
  if (len < 3 || strcmp(argv[0] + len - 3, ".gk") != 0)
    fatal_error(input_location, "argument to %%:compare-debug-auxbase-opt does not end in .gk");
  if (debug_auxbase_opt)
    return debug_auxbase_opt;
  return result("-auxbase " + std::string(argv[0], len - 3));
}

// Keeps the order of the libraries and ignores other words: -lc -l m libx.a gives pass-through
// options for -lc, -lm and libx.a. Without a library the result is one blank, which still counts
// as true.
const char *pass_through_libs_spec_func(int argc, const char **argv)
{
  std::string text = " ";
  for (int n = 0; n < argc; n++) {
    const char *word = argv[n];
    size_t len = strlen(word);
    if (word[0] == '-' && word[1] == 'l') {
      const char *lib = word + 2;
      // A lone -l takes the next word; a lone -l at the end is dropped.
      if (!*lib) {
        if (++n >= argc)
          break;
        lib = argv[n];
      }
      text += "-plugin-opt=-pass-through=-l";
      text += lib;
      text += ' ';
    } else if (len >= 2 && strcmp(word + len - 2, ".a") == 0) {
      text += "-plugin-opt=-pass-through=";
      text += word;
      text += ' ';
    }
  }
  return result(text);
}

const char *replace_extension_spec_func(int argc, const char **argv)
{
  if (argc < 2)
    fatal_error(input_location, "too few arguments to %%:replace-extension");
  if (argc > 2)
    fatal_error(input_location, "too many arguments to %%:replace-extension");
  std::string name = argv[0];
  // Scanning backwards removes just the last extension, and stopping at a slash spares dots in
  // directory names: with .o, x.tar.gz gives x.tar.o and a.d/foo gives a.d/foo.o.
  for (size_t i = name.size(); i > 0; i--) {
    if (name[i - 1] == '/')
      break;
    if (name[i - 1] == '.') {
      name.resize(i - 1);
      break;
    }
  }
  return result(name + argv[1]);
}

// A word that begins with a decimal number; false after reporting.
bool leading_number(const char *function, const char *word, long *value)
{
  char *end;
  errno = 0;
  *value = strtol(word, &end, 10);
  // strtol leaves end at word when it finds no digits, as in an empty word. Trailing text is
  // accepted: 12k gives 12.
  if (end == word) {
    error("argument %qs to %%:%s is not a number", word, function);
    return false;
  }
  return true;
}

const char *greater_than_spec_func(int argc, const char **argv)
{
  // A lone argument is a limit with no value before it, as when an option in the arguments
  // expanded to nothing.
  if (argc == 1)
    return nullptr;
  if (argc == 0) {
    error("too few arguments to %%:gt");
    return nullptr;
  }
  // Using the last two words lets the last of several option values count: 8 16 12 tests 16 > 12.
  long arg, lim;
  if (!leading_number("gt", argv[argc - 2], &arg) || !leading_number("gt", argv[argc - 1], &lim))
    return nullptr;
  return arg > lim ? "" : nullptr;
}

const char *debug_level_greater_than_spec_func(int argc, const char **argv)
{
  check_arg_count("debug-level-gt", argc, 1);
  long arg;
  if (!leading_number("debug-level-gt", argv[0], &arg))
    return nullptr;
  // Strictly greater: level 2 passes an argument of 1 but not of 2.
  return global_options.debug_info_level > arg ? "" : nullptr;
}

const spec_function *lookup_spec_function(const char *name)
{
  for (const spec_function *sf = static_spec_functions; sf->name; sf++)
    if (strcmp(sf->name, name) == 0)
      return sf;
  return nullptr;
}

// Runs the function on its expanded arguments, invisibly to the
// interpreter state around the call.
const char *eval_spec_function(const char *func, const char *args)
{
  const spec_function *sf = lookup_spec_function(func);
  if (!sf)
    fatal_error(input_location, "unknown spec function %qs", func);

  // argbuf gets a new vector below, so expanding and releasing the arguments leaves the caller's
  // words alone. The flags are saved before do_spec_2, which resets them.
  growvec<const char *> save_argbuf = argbuf;
  int save_arg_going = arg_going;
  int save_delete_this_arg = delete_this_arg;
  int save_this_is_output_file = this_is_output_file;
  int save_this_is_library_file = this_is_library_file;
  int save_this_is_linker_script = this_is_linker_script;
  int save_input_from_pipe = input_from_pipe;
  const char *save_suffix_subst = suffix_subst;
  // All levels share one current_arg buffer, so a half-built word is copied out. In
  // -L%:find-file(x) the -L is saved here and put back, and the result is then appended to it.
  std::string save_text(current_arg.data ? current_arg.data : "", current_arg.length);
  current_arg.length = 0;

  argbuf = {};
  argbuf.reserve(10);
  if (do_spec_2(args) < 0)
    fatal_error(input_location, "error in args to spec function %qs", func);
  // Only the vector is released afterwards; its words stay in the obstack, so a function may
  // return one of its arguments.
  const char *funcval = sf->func(int(argbuf.length), argbuf.data);

  argbuf.release();
  argbuf = save_argbuf;
  arg_going = save_arg_going;
  delete_this_arg = save_delete_this_arg;
  this_is_output_file = save_this_is_output_file;
  this_is_library_file = save_this_is_library_file;
  this_is_linker_script = save_this_is_linker_script;
  input_from_pipe = save_input_from_pipe;
  suffix_subst = save_suffix_subst;
  current_arg.length = 0;
  arg_append(save_text.data(), save_text.size());
  return funcval;
}

}  // namespace

// The null name ends the search and must stay last. Names may hold letters, digits, '-' and '_';
// handle_spec_function rejects other characters.
const spec_function static_spec_functions[] = {
    {"getenv", getenv_spec_function},
    {"if-exists", if_exists_spec_function},
    {"if-exists-else", if_exists_else_spec_function},
    {"sanitize", sanitize_spec_function},
    {"replace-outfile", replace_outfile_spec_function},
    {"remove-outfile", remove_outfile_spec_function},
    {"version-compare", version_compare_spec_function},
    {"include", include_spec_function},
    {"find-file", find_file_spec_function},
    {"find-plugindir", find_plugindir_spec_function},
    {"print-asm-header", print_asm_header_spec_function},
    {"compare-debug-dump-opt", compare_debug_dump_opt_spec_function},
    {"compare-debug-self-opt", compare_debug_self_opt_spec_function},
    {"compare-debug-auxbase-opt", compare_debug_auxbase_opt_spec_function},
    {"pass-through-libs", pass_through_libs_spec_func},
    {"replace-extension", replace_extension_spec_func},
    {"gt", greater_than_spec_func},
    {"debug-level-gt", debug_level_greater_than_spec_func},
    {"rewrite_mcpu", arm_rewrite_mcpu},
    {"rewrite_march", arm_rewrite_march},
    {"asm_auto_mfpu", arm_asm_auto_mfpu},
    {"canon_arch", arm_canon_arch_option},
    {"target_mode_check", arm_target_thumb_only},
    {"be8_linkopt", arm_be8_option},
    {nullptr, nullptr},
};

// The sign of the result gives the order, with digit runs compared by value: 10.9 comes before
// 10.10, and 10 before 10.0. The pattern refuses leading zeros such as 10.04, which strverscmp
// would order as fractions.
int compare_version_strings(const char *v1, const char *v2)
{
  regex_t r;
  if (xregcomp(&r, "^([1-9][0-9]*|0)(\\.([1-9][0-9]*|0))*$", REG_EXTENDED | REG_NOSUB) != 0)
    velk_unreachable();
  for (const char *v : {v1, v2}) {
    int rresult = xregexec(&r, v, 0, nullptr, 0);
    if (rresult == REG_NOMATCH) {
      xregfree(&r);
      fatal_error(input_location, "invalid version number %qs", v);
    }
    if (rresult != 0) {
      xregfree(&r);
      velk_unreachable();
    }
  }
  xregfree(&r);
  return strverscmp(v1, v2);
}

// Takes p just after %: and returns the position after the closing parenthesis, or null when
// expanding the result failed. retval_nonnull may be null; otherwise it tells a true empty result
// from a false one.
const char *handle_spec_function(const char *p, bool *retval_nonnull)
{
  // A counter, not a flag, because arguments may contain further calls. While it is above zero,
  // do_spec_1 rejects newlines.
  processing_spec_function++;

  const char *endp = p;
  for (; *endp != '\0' && *endp != '('; endp++)
    if (!ISALNUM(*endp) && *endp != '-' && *endp != '_')
      fatal_error(input_location, "malformed spec function name");
  if (*endp != '(')
    fatal_error(input_location, "no arguments for spec function");
  std::string func(p, endp);

  p = ++endp;
  // In a(%:b(c) d)e the first ')' takes count from 1 to 0 and the second ends the loop, which
  // leaves p at e.
  for (int count = 0; *endp != '\0'; endp++) {
    if (*endp == ')') {
      if (count == 0)
        break;
      count--;
    } else if (*endp == '(') {
      count++;
    }
  }
  if (*endp != ')')
    fatal_error(input_location, "malformed spec function arguments");
  std::string args(p, endp);
  p = endp + 1;

  const char *funcval = eval_spec_function(func.c_str(), args.c_str());
  if (funcval && do_spec_1(funcval, 0, nullptr) < 0)
    p = nullptr;
  if (retval_nonnull)
    *retval_nonnull = funcval != nullptr;
  processing_spec_function--;
  return p;
}
