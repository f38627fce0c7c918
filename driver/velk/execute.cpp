// Running commands: the argument list the spec language fills, the echo
// of -v and -###, -wrapper and -time, child statuses and what they do to
// the driver's exit status, the reruns of -freport-bug after an internal
// compiler error, the two queues of files deleted at exit or after a failed
// compilation, the fatal-signal handler, temporary response files and the
// driver's access to the environment.
#include <velk/driver.h>

#include <diag/diagnostic-core.h>
#include <support/libsupport.h>
#include <support/pex.h>
#include <trove/libtrove.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

growvec<const char *> argbuf;
int execution_count;
int signal_count;
int greatest_status = 1;
temp_file_node *volatile always_delete_queue;
temp_file_node *volatile failure_delete_queue;
env_manager env;

void alloc_args()
{
  argbuf.release();
  argbuf.reserve(10);
}

void store_arg(const char *arg, int delete_always, int delete_failure)
{
  argbuf.push(arg);
  if (delete_always || delete_failure) {
    // -x=file records the file.
    const char *p;
    if (arg[0] == '-' && (p = strrchr(arg, '=')) != nullptr)
      arg = p + 1;
    record_temp_file(arg, delete_always, delete_failure);
  }
}

void end_going_arg()
{
  if (!arg_going)
    return;
  arg_going = 0;
  const char *string = save_string(current_arg.data, current_arg.length);
  current_arg.length = 0;

  if (this_is_library_file)
    string = find_file(string);
  if (this_is_linker_script) {
    char *full_script_path = find_a_file(&startfile_prefixes, string, R_OK, true);
    if (!full_script_path) {
      error("unable to locate default linker script %qs in the library search paths", string);
      return;
    }
    store_arg("--script", 0, 0);
    string = perm_string(full_script_path);
    free(full_script_path);
  }
  store_arg(string, delete_this_arg, this_is_output_file);
  if (this_is_output_file)
    if (const char **slot = output_slot())
      *slot = string;
}

// ---- Temporary-file queues ------------------------------------------------------
// The signal handler walks these lists, so a node is complete before it is
// linked in, and the head moves past a node before the node is freed.

namespace {

bool in_queue(const temp_file_node *queue, const char *name)
{
  for (; queue; queue = queue->next)
    if (filename_cmp(name, queue->name) == 0)
      return true;
  return false;
}

void push_queue(temp_file_node *volatile *queue, const char *name)
{
  if (in_queue(*queue, name))
    return;
  temp_file_node *node = static_cast<temp_file_node *>(xmalloc(sizeof(temp_file_node)));
  node->name = xstrdup(name);
  node->next = *queue;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  *queue = node;
}

void free_queue(temp_file_node *volatile *queue)
{
  while (temp_file_node *node = *queue) {
    *queue = node->next;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    free(const_cast<char *>(node->name));
    free(node);
  }
}

// Only calls that are safe in a signal handler.
void unlink_quietly(const char *name)
{
  struct stat st;
  if (stat(name, &st) >= 0 && S_ISREG(st.st_mode))
    unlink(name);
}

}  // namespace

void record_temp_file(const char *filename, int always_delete, int fail_delete)
{
  if (always_delete)
    push_queue(&always_delete_queue, filename);
  if (fail_delete)
    push_queue(&failure_delete_queue, filename);
}

void delete_if_ordinary(const char *name)
{
  struct stat st;
  if (stat(name, &st) >= 0 && S_ISREG(st.st_mode))
    if (unlink(name) < 0 && global_options.verbose_flag)
      error("%s: %m", name);
}

void delete_temp_files()
{
  while (temp_file_node *node = always_delete_queue) {
    delete_if_ordinary(node->name);
    always_delete_queue = node->next;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    free(const_cast<char *>(node->name));
    free(node);
  }
}

void delete_failure_queue()
{
  for (temp_file_node *node = failure_delete_queue; node; node = node->next)
    delete_if_ordinary(node->name);
}

void clear_failure_queue()
{
  free_queue(&failure_delete_queue);
}

void fatal_signal(int signum)
{
  signal(signum, SIG_DFL);
  for (temp_file_node *node = failure_delete_queue; node; node = node->next)
    unlink_quietly(node->name);
  for (temp_file_node *node = always_delete_queue; node; node = node->next)
    unlink_quietly(node->name);
  kill(getpid(), signum);
}

void pfatal_with_name(const char *name)
{
  error("%s: %m", name);
  delete_temp_files();
  exit(1);
}

void create_at_file(const char **argv)
{
  char *temp_file = make_temp_file(nullptr);
  // Recorded first, so that a failure below leaves nothing behind.
  if (!save_temps_flag)
    record_temp_file(temp_file, 1, 1);
  FILE *f = fopen(temp_file, "w");
  if (!f)
    fatal_error(input_location, "could not open temporary response file %s", temp_file);
  if (writeargv(const_cast<char *const *>(argv), f) != 0) {
    fclose(f);
    fatal_error(input_location, "could not write to temporary response file %s", temp_file);
  }
  if (fclose(f) == EOF)
    fatal_error(input_location, "could not close temporary response file %s", temp_file);
  char *at = concat("@", temp_file, nullptr);
  store_arg(perm_string(at), 0, 0);
  free(at);
  free(temp_file);
}

// ---- The environment ------------------------------------------------------------

void env_manager::init(bool can_restore, bool debug)
{
  m_can_restore = can_restore;
  m_debug = debug;
}

const char *env_manager::get(const char *name)
{
  const char *result = getenv(name);
  if (m_debug)
    fprintf(stderr, "env_manager::getenv (%s) -> %s\n", name, result ? result : "(null)");
  return result;
}

void env_manager::xput(const char *string)
{
  if (m_debug)
    fprintf(stderr, "env_manager::xput (%s)\n", string);
  if (global_options.verbose_flag)
    fnotice(stderr, "%s\n", string);
  if (m_can_restore) {
    const char *equals = strchr(string, '=');
    velk_assert(equals);
    kv item;
    item.m_key = xstrndup(string, static_cast<size_t>(equals - string));
    const char *cur_value = ::getenv(item.m_key);
    if (m_debug)
      fprintf(stderr, "saving old value: %s\n", cur_value ? cur_value : "(null)");
    item.m_value = cur_value ? xstrdup(cur_value) : nullptr;
    m_keys.push(item);
  }
  putenv(const_cast<char *>(string));
}

void env_manager::restore()
{
  velk_assert(m_can_restore);
  for (unsigned i = m_keys.length; i-- > 0;) {
    kv &item = m_keys[i];
    if (m_debug)
      printf("restoring saved key: %s value: %s\n", item.m_key, item.m_value ? item.m_value : "(null)");
    if (item.m_value)
      setenv(item.m_key, item.m_value, 1);
    else
      unsetenv(item.m_key);
    free(item.m_key);
    free(item.m_value);
  }
  m_keys.release();
}

// ---- Running commands ------------------------------------------------------------

namespace {

struct command {
  const char *prog;  // as the spec gave it
  const char **argv;
};

// The words of the -wrapper string: leading commas are ignored, a run of
// commas is one separator and a final comma gives a final empty word.
void insert_wrapper(const char *wrapper)
{
  growvec<const char *> words = {};
  const char *p = wrapper;
  while (*p == ',')
    p++;
  const char *start = p;
  for (;;) {
    if (*p == ',' || *p == '\0') {
      words.push(save_string(start, static_cast<size_t>(p - start)));
      if (*p == '\0')
        break;
      while (*p == ',')
        p++;
      start = p;
      continue;
    }
    p++;
  }
  argbuf.reserve(argbuf.length + words.length);
  memmove(argbuf.data + words.length, argbuf.data, argbuf.length * sizeof(const char *));
  memcpy(argbuf.data, words.data, words.length * sizeof(const char *));
  argbuf.length += words.length;
  words.release();
}

bool needs_quotes(const char *arg)
{
  if (!*arg)
    return true;
  for (const char *p = arg; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/' ||
          c == '-' || c == '.'))
      return true;
  }
  return false;
}

void print_quoted(FILE *f, const char *arg)
{
  fputs(" \"", f);
  for (const char *p = arg; *p; p++) {
    if (*p == '"' || *p == '\\' || *p == '$')
      fputc('\\', f);
    fputc(*p, f);
  }
  fputc('"', f);
}

void print_time_word(FILE *f, const char *word)
{
  bool quote = false;
  for (const char *p = word; *p; p++)
    if (*p == '"' || *p == '\\' || *p == '$' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' ||
        *p == '\r')
      quote = true;
  if (!quote) {
    fprintf(f, " %s", word);
    return;
  }
  print_quoted(f, word);
}

enum attempt_status { ATTEMPT_STATUS_FAIL_TO_RUN, ATTEMPT_STATUS_SUCCESS, ATTEMPT_STATUS_ICE };

void report_pex_error(const char *errmsg, int err)
{
  if (err) {
    errno = err;
    pfatal_with_name(errmsg);
  }
  fatal_error(input_location, "%s", errmsg);
}

attempt_status run_attempt(const char **new_argv, const char *out_temp, const char *err_temp, int emit_system_info,
                           int append)
{
  if (emit_system_info) {
    FILE *file_out = fopen(err_temp, "a");
    if (file_out) {
      print_configuration(file_out);
      fputs("\n", file_out);
      fclose(file_out);
    }
  }
  pex_pipeline *pex = pex_init(PEX_USE_PIPES, new_argv[0], nullptr);
  int flags = PEX_LAST_STAGE | PEX_SEARCH_PATH;
  if (append)
    flags |= PEX_APPEND_STDOUT | PEX_APPEND_STDERR;
  int err;
  const char *errmsg = pex_run(pex, flags, new_argv[0], const_cast<char *const *>(new_argv), out_temp, err_temp, &err);
  if (errmsg) {
    pex_free(pex);
    report_pex_error(errmsg, err);
  }
  int exit_status;
  attempt_status status = ATTEMPT_STATUS_FAIL_TO_RUN;
  if (pex_get_status(pex, 1, &exit_status)) {
    switch (WEXITSTATUS(exit_status)) {
    case 0:
      status = ATTEMPT_STATUS_SUCCESS;
      break;
    case ICE_EXIT_CODE:
      status = ATTEMPT_STATUS_ICE;
      break;
    default:
      break;
    }
  }
  pex_free(pex);
  return status;
}

// Both files readable, of one size and with equal contents.
bool files_equal_p(const char *file1, const char *file2)
{
  bool equal = false;
  int fd1 = open(file1, O_RDONLY);
  int fd2 = open(file2, O_RDONLY);
  struct stat st1, st2;
  if (fd1 >= 0 && fd2 >= 0 && fstat(fd1, &st1) == 0 && fstat(fd2, &st2) == 0 && st1.st_size == st2.st_size) {
    char buf1[4096], buf2[4096];
    equal = true;
    for (off_t left = st1.st_size; left > 0 && equal;) {
      size_t want = left < off_t(sizeof buf1) ? size_t(left) : sizeof buf1;
      auto read_all = [](int fd, char *buf, size_t n) {
        size_t got = 0;
        while (got < n) {
          ssize_t r = read(fd, buf + got, n - got);
          if (r <= 0)
            return false;
          got += size_t(r);
        }
        return true;
      };
      if (!read_all(fd1, buf1, want) || !read_all(fd2, buf2, want) || memcmp(buf1, buf2, want) != 0)
        equal = false;
      left -= off_t(want);
    }
  }
  if (fd1 >= 0)
    close(fd1);
  if (fd2 >= 0)
    close(fd2);
  return equal;
}

// The report file gets the third attempt's error output, each line behind
// "// ", then the command line; false when it cannot be written.
bool insert_comments(const char *file_in, const char *file_out)
{
  FILE *in = fopen(file_in, "r");
  if (!in)
    return false;
  FILE *out = fopen(file_out, "w");
  if (!out) {
    fclose(in);
    return false;
  }
  char line[256];
  bool line_start = true;
  while (fgets(line, sizeof line, in)) {
    if (line_start)
      fputs("// ", out);
    fputs(line, out);
    line_start = strchr(line, '\n') != nullptr;
  }
  fclose(in);
  return fclose(out) == 0;
}

void try_generate_repro(const char **argv)
{
  if (!velk_input_filename || strcmp(velk_input_filename, "-") == 0)
    return;
  int argc = 0;
  int out_arg = -1;
  bool quiet = false;
  for (; argv[argc]; argc++) {
    if (strcmp(argv[argc], "-E") == 0 || strcmp(argv[argc], "-ftime-report") == 0)
      return;
    if (argv[argc][0] == '-' && argv[argc][1] == 'o') {
      if (out_arg != -1)
        return;
      out_arg = argc;
    } else if (strcmp(argv[argc], "-quiet") == 0) {
      quiet = true;
    }
  }
  if (out_arg == -1 || !quiet)
    return;

  const char **new_argv = static_cast<const char **>(xmalloc(sizeof(const char *) * (size_t(argc) + 4)));
  memcpy(new_argv, argv, sizeof(const char *) * size_t(argc));
  int nargs = argc;
  new_argv[nargs++] = "-frandom-seed=0";
  new_argv[nargs++] = "-fdump-noaddr";
  new_argv[nargs] = nullptr;
  // The output goes to standard output.
  if (new_argv[out_arg][2] != '\0')
    new_argv[out_arg] = "-o-";
  else if (out_arg + 1 < argc)
    new_argv[out_arg + 1] = "-";

  constexpr int attempts = 3;
  char *out[attempts] = {};
  char *err[attempts] = {};
  bool reproducible = true;
  int attempt;
  for (attempt = 0; attempt < attempts; attempt++) {
    out[attempt] = make_temp_file(".out");
    err[attempt] = make_temp_file(".err");
    bool last = attempt == attempts - 1;
    if (run_attempt(new_argv, out[attempt], err[attempt], last, last) != ATTEMPT_STATUS_ICE) {
      reproducible = false;
      break;
    }
  }
  if (reproducible && (!files_equal_p(out[0], out[1]) || !files_equal_p(err[0], err[1])))
    reproducible = false;

  const char *kept = nullptr;
  if (!reproducible) {
    fnotice(stderr, "The bug is not reproducible, so it is likely a hardware or OS problem.\n");
  } else if (insert_comments(err[2], out[2])) {
    if (FILE *f = fopen(out[2], "a")) {
      fputs("\n//", f);
      for (int i = 0; new_argv[i]; i++) {
        fputc(' ', f);
        fputs(new_argv[i], f);
      }
      fputs("\n\n", f);
      fclose(f);
      new_argv[nargs++] = "-E";
      new_argv[nargs] = nullptr;
      if (run_attempt(new_argv, out[2], err[2], 0, 1) == ATTEMPT_STATUS_SUCCESS) {
        fnotice(stderr, "Preprocessed source stored into %s file, please attach this to your bugreport.\n", out[2]);
        kept = out[2];
      }
    }
  }
  for (int i = 0; i < attempts; i++) {
    if (out[i] && out[i] != kept)
      unlink(out[i]);
    if (err[i])
      unlink(err[i]);
    free(out[i]);
    free(err[i]);
  }
  free(new_argv);
}

}  // namespace

int execute()
{
  velk_assert(!processing_spec_function);

  const char *wrapper = global_options.wrapper_string;
  char *found_first = nullptr;
  if (wrapper) {
    if (argbuf.length > 0 && (found_first = find_a_file(&exec_prefixes, argbuf[0], X_OK, false)))
      argbuf[0] = found_first;
    insert_wrapper(wrapper);
  }

  // Split the arguments into commands at each "|".
  argbuf.push(nullptr);
  growvec<command> cmds = {};
  unsigned start = 0;
  for (unsigned i = 0; i < argbuf.length; i++) {
    bool end = argbuf[i] == nullptr;
    if (end || strcmp(argbuf[i], "|") == 0) {
      argbuf[i] = nullptr;
      if (i > start)
        cmds.push({argbuf[start], &argbuf.data[start]});
      start = i + 1;
      if (end)
        break;
    }
  }
  unsigned n_commands = cmds.length;
  if (n_commands == 0) {
    cmds.release();
    free(found_first);
    return 0;
  }

  // Look the programs up; a command whose name stays as given is searched
  // for on PATH.
  growvec<char *> found = {};
  for (unsigned i = 0; i < n_commands; i++) {
    if (i == 0 && wrapper)
      continue;
    if (char *path = find_a_file(&exec_prefixes, cmds[i].prog, X_OK, false)) {
      cmds[i].argv[0] = path;
      found.push(path);
    }
  }

  if (global_options.verbose_flag) {
    if (print_help_list)
      fputc('\n', stderr);
    for (unsigned i = 0; i < n_commands; i++) {
      for (const char **j = cmds[i].argv; *j; j++) {
        if (verbose_only_flag && needs_quotes(*j)) {
          print_quoted(stderr, *j);
        } else {
          fputc(' ', stderr);
          fputs(*j, stderr);
        }
      }
      if (i + 1 != n_commands)
        fputs(" |", stderr);
      fputc('\n', stderr);
    }
    fflush(stderr);
    if (verbose_only_flag) {
      execution_count++;
      free(found_first);
      for (unsigned i = 0; i < found.length; i++)
        free(found[i]);
      found.release();
      cmds.release();
      return 0;
    }
  }

  bool times = global_options.report_times || report_times_to_file;
  pex_pipeline *pex = pex_init(PEX_USE_PIPES | (times ? PEX_RECORD_TIMES : 0), progname, temp_filename);
  for (unsigned i = 0; i < n_commands; i++) {
    int flags = (i + 1 == n_commands ? PEX_LAST_STAGE : 0) | (cmds[i].argv[0] == cmds[i].prog ? PEX_SEARCH_PATH : 0);
    int err;
    const char *errmsg =
        pex_run(pex, flags, cmds[i].argv[0], const_cast<char *const *>(cmds[i].argv), nullptr, nullptr, &err);
    if (errmsg)
      report_pex_error(errmsg, err);
  }
  execution_count++;

  int *statuses = static_cast<int *>(xcalloc(n_commands, sizeof(int)));
  if (!pex_get_status(pex, int(n_commands), statuses))
    fatal_error(input_location, "failed to get exit status: %m");
  pex_child_times *child_times = nullptr;
  if (times) {
    child_times = static_cast<pex_child_times *>(xcalloc(n_commands, sizeof(pex_child_times)));
    if (!pex_get_times(pex, int(n_commands), child_times))
      fatal_error(input_location, "failed to get process times: %m");
  }
  pex_free(pex);

  int ret_code = 0;
  for (unsigned i = 0; i < n_commands; i++) {
    int status = statuses[i];
    if (WIFSIGNALED(status)) {
      int sig = WTERMSIG(status);
      switch (sig) {
      case SIGINT:
      case SIGQUIT:
      case SIGKILL:
      case SIGTERM:
        fatal_error(input_location, "%s signal terminated program %s", strsignal(sig), cmds[i].prog);
      case SIGPIPE:
        if (signal_count || greatest_status >= 1) {
          signal_count++;
          ret_code = -1;
          break;
        }
        [[fallthrough]];
      default:
        internal_error_no_backtrace("%s signal terminated program %s", strsignal(sig), cmds[i].prog);
      }
    } else if (WIFEXITED(status) && WEXITSTATUS(status) >= 1) {
      int code = WEXITSTATUS(status);
      const char *slash;
      if (global_options.flag_report_bug && code == ICE_EXIT_CODE && i == 0 &&
          (slash = strrchr(cmds[0].argv[0], '/')) != nullptr && strncmp(slash + 1, "velk1", 5) == 0)
        try_generate_repro(cmds[0].argv);
      if (code > greatest_status)
        greatest_status = code;
      ret_code = -1;
    }

    if (times) {
      const pex_child_times &ct = child_times[i];
      double ut = double(ct.user_seconds) + double(ct.user_microseconds) / 1.0e6;
      double st = double(ct.system_seconds) + double(ct.system_microseconds) / 1.0e6;
      if (ut + st != 0) {
        if (global_options.report_times)
          fnotice(stderr, "# %s %.2f %.2f\n", cmds[i].prog, ut, st);
        if (report_times_to_file) {
          fprintf(report_times_to_file, "%g %g", ut, st);
          print_time_word(report_times_to_file, cmds[i].prog);
          for (const char **j = &cmds[i].argv[1]; *j; j++)
            print_time_word(report_times_to_file, *j);
          fputc('\n', report_times_to_file);
        }
      }
    }
  }

  free(statuses);
  free(child_times);
  free(found_first);
  for (unsigned i = 0; i < found.length; i++)
    free(found[i]);
  found.release();
  cmds.release();
  return ret_code;
}

void execute_finalize()
{
  clear_failure_queue();
  free_queue(&always_delete_queue);
  argbuf.release();
  execution_count = 0;
  signal_count = 0;
  greatest_status = 1;
}
