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
#include <set>
#include <string>
#include <utility>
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
  if (this_is_output_file) {
    note_named_output(string);
    if (const char **slot = output_slot())
      *slot = string;
  }
}

// ---- Outputs that would overwrite an input ------------------------------------------

namespace {

// The arguments of the command being built that the specs marked as
// outputs (beyond those after a "-o").
growvec<const char *> named_outputs;

// Device and inode of every input that is a regular file, taken once the
// inputs are known.
std::set<std::pair<dev_t, ino_t>> input_ids;
int input_ids_taken = -1;  // the number of inputs they were taken for

}  // namespace

void forget_input_ids()
{
  input_ids.clear();
  input_ids_taken = -1;
}

void note_named_output(const char *arg)
{
  named_outputs.push(arg);
}

void forget_named_outputs()
{
  named_outputs.truncate(0);
}

bool same_file_as_an_input(const char *name)
{
  if (strcmp(name, "-") == 0)
    return false;
  if (input_ids_taken != n_infiles) {
    input_ids.clear();
    for (int i = 0; i < n_infiles; i++) {
      struct stat st;
      if ((!infiles[i].language || infiles[i].language[0] != '*') && strcmp(infiles[i].name, "-") != 0 &&
          stat(infiles[i].name, &st) == 0 && S_ISREG(st.st_mode))
        input_ids.insert({st.st_dev, st.st_ino});
    }
    input_ids_taken = n_infiles;
  }
  // An input exists, so a name that does not cannot be one, and a name
  // that does is one exactly when it is the same file: other names, links
  // and hard links included.
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode) && input_ids.count({st.st_dev, st.st_ino}) != 0;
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

namespace {

void unqueue(temp_file_node *volatile *queue, const char *filename)
{
  for (temp_file_node *volatile *link = queue; temp_file_node *node = *link; link = &node->next)
    if (filename_cmp(filename, node->name) == 0) {
      *link = node->next;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      free(const_cast<char *>(node->name));
      free(node);
      return;
    }
}

}  // namespace

void forget_temp_file(const char *filename)
{
  unqueue(&always_delete_queue, filename);
  unqueue(&failure_delete_queue, filename);
}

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

// ---- Fatal signals ---------------------------------------------------------------
// A signal that ends the driver ends its running children first: each gets
// the same signal and is waited for, so that none writes a file after the
// driver has removed it (or leaves one that a later make takes as made).
// Then the files of both queues go and the driver dies of the signal.
//
// The handler may run at any point of the main flow; it reads only the
// list below, which the main flow fills before it relies on it.  A signal
// that arrives while a child is being started waits until the child is on
// the list.

namespace {

pid_t *volatile running_children;
volatile int running_count;
volatile sig_atomic_t starting_child;
volatile sig_atomic_t pending_signal;

[[noreturn]] void die_of_signal(int signum)
{
  signal(signum, SIG_DFL);
  for (int i = 0; i < running_count; i++)
    kill(running_children[i], signum);
  for (int i = 0; i < running_count; i++) {
    int status;
    while (waitpid(running_children[i], &status, 0) < 0 && errno == EINTR)
      continue;
  }
  for (temp_file_node *node = failure_delete_queue; node; node = node->next)
    unlink_quietly(node->name);
  for (temp_file_node *node = always_delete_queue; node; node = node->next)
    unlink_quietly(node->name);
  // Blocked while its handler runs: let it through now.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signum);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), signum);
  _exit(128 + signum);
}

// Room for the children of one command line, which it is about to start.
void expect_children(unsigned n)
{
  running_count = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  free(running_children);
  running_children = static_cast<pid_t *>(xcalloc(n ? n : 1, sizeof(pid_t)));
}

// pex_run, with the child put on the running list before a fatal signal
// is acted on.
const char *run_child(pex_pipeline *pex, int flags, const char *executable, char *const *argv, const char *outname,
                      const char *errname, int *err)
{
  starting_child = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  int before = pex->child_count;
  const char *errmsg = pex_run(pex, flags, executable, argv, outname, errname, err);
  if (pex->child_count > before) {
    running_children[running_count] = pex->child_pids[pex->child_count - 1];
    std::atomic_signal_fence(std::memory_order_seq_cst);
    running_count = running_count + 1;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  starting_child = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (int sig = pending_signal)
    die_of_signal(sig);
  return errmsg;
}

// The children have been waited for.
void children_done()
{
  running_count = 0;
}

}  // namespace

void fatal_signal(int signum)
{
  if (starting_child) {
    pending_signal = signum;
    return;
  }
  die_of_signal(signum);
}

void delete_files_at_exit()
{
  // A run that ends normally has forgotten the files of its failure queue
  // by now; those still there belong to a compilation that a fatal or
  // internal error cut short.
  delete_failure_queue();
  clear_failure_queue();
  delete_temp_files();
}

void pfatal_with_name(const char *name)
{
  error("%s: %m", name);
  delete_temp_files();
  exit(1);
}

char *make_driver_temp_file(const char *suffix)
{
  char *name = try_make_temp_file(nullptr, suffix);
  if (!name)
    fatal_error(input_location, "cannot create temporary file in %s: %m", choose_tmpdir());
  return name;
}

void create_at_file(const char **argv)
{
  char *temp_file = make_driver_temp_file(nullptr);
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

void env_manager::init(bool can_restore_, bool trace_)
{
  can_restore = can_restore_;
  trace = trace_;
}

const char *env_manager::get(const char *name)
{
  const char *result = getenv(name);
  if (trace)
    fprintf(stderr, "env_manager::getenv (%s) -> %s\n", name, result ? result : "(null)");
  return result;
}

void env_manager::xput(const char *string)
{
  if (trace)
    fprintf(stderr, "env_manager::xput (%s)\n", string);
  if (global_options.verbose_flag)
    fnotice(stderr, "%s\n", string);
  if (can_restore) {
    const char *equals = strchr(string, '=');
    velk_assert(equals);
    saved_value item;
    item.key = xstrndup(string, static_cast<size_t>(equals - string));
    const char *cur_value = ::getenv(item.key);
    if (trace)
      fprintf(stderr, "saving old value: %s\n", cur_value ? cur_value : "(null)");
    item.old_value = cur_value ? xstrdup(cur_value) : nullptr;
    saved_values.push(item);
  }
  putenv(const_cast<char *>(string));
}

void env_manager::restore()
{
  velk_assert(can_restore);
  for (unsigned i = saved_values.length; i-- > 0;) {
    saved_value &item = saved_values[i];
    if (trace)
      printf("restoring saved key: %s value: %s\n", item.key, item.old_value ? item.old_value : "(null)");
    if (item.old_value)
      setenv(item.key, item.old_value, 1);
    else
      unsetenv(item.key);
    free(item.key);
    free(item.old_value);
  }
  saved_values.release();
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

// " WORD" between double quotes, a backslash before each of the
// characters listed (those that mean something inside double quotes).
void append_quoted(std::string &line, const char *arg, const char *escaped)
{
  line += " \"";
  for (const char *p = arg; *p; p++) {
    if (strchr(escaped, *p))
      line += '\\';
    line += *p;
  }
  line += '"';
}

void print_quoted(FILE *f, const char *arg)
{
  std::string word;
  append_quoted(word, arg, "\"\\$");
  fputs(word.c_str(), f);
}

// The echo of -v and -###: each command one line, written whole.  Under
// -### a word that the shell would take apart is quoted so that the line
// can be pasted back (the backquote too: it would run a command); an
// empty word is "" either way.
void echo_commands(const growvec<command> &cmds)
{
  if (print_help_list)
    fputc('\n', stderr);
  for (unsigned i = 0; i < cmds.length; i++) {
    std::string line;
    for (const char **j = cmds[i].argv; *j; j++) {
      if (!**j) {
        line += " \"\"";
      } else if (verbose_only_flag && needs_quotes(*j)) {
        append_quoted(line, *j, "\"\\$`");
      } else {
        line += ' ';
        line += *j;
      }
    }
    if (i + 1 != cmds.length)
      line += " |";
    line += '\n';
    fwrite(line.data(), 1, line.size(), stderr);
  }
  fflush(stderr);
}

// Every output a command names (after "-o", or marked by the specs) must be
// no input file: the command would write over it.
void check_outputs(const command &cmd)
{
  for (const char **j = cmd.argv + 1; *j; j++) {
    const char *out = nullptr;
    if (strcmp(j[-1], "-o") == 0) {
      out = *j;
    } else {
      for (unsigned k = 0; k < named_outputs.length && !out; k++)
        if (named_outputs[k] == *j)
          out = *j;
      // --option=FILE names the file after its '='.
      const char *eq;
      if (out && out[0] == '-' && (eq = strrchr(out, '=')) != nullptr)
        out = eq + 1;
    }
    if (out && same_file_as_an_input(out)) {
      // Queued as an output to remove on failure, which it must not be.
      forget_temp_file(out);
      fatal_error(input_location, "input file %qs is the same as output file", out);
    }
  }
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
  expect_children(1);
  const char *errmsg =
      run_child(pex, flags, new_argv[0], const_cast<char *const *>(new_argv), out_temp, err_temp, &err);
  if (errmsg) {
    pex_free(pex);
    children_done();
    report_pex_error(errmsg, err);
  }
  int exit_status;
  attempt_status status = ATTEMPT_STATUS_FAIL_TO_RUN;
  bool got = pex_get_status(pex, 1, &exit_status);
  children_done();
  if (got) {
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
    out[attempt] = make_driver_temp_file(".out");
    record_temp_file(out[attempt], 1, 0);
    err[attempt] = make_driver_temp_file(".err");
    record_temp_file(err[attempt], 1, 0);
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
        forget_temp_file(kept);
      }
    }
  }
  for (int i = 0; i < attempts; i++) {
    if (out[i] && out[i] != kept) {
      unlink(out[i]);
      forget_temp_file(out[i]);
    }
    if (err[i]) {
      unlink(err[i]);
      forget_temp_file(err[i]);
    }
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

  for (unsigned i = 0; i < n_commands; i++)
    check_outputs(cmds[i]);
  forget_named_outputs();

  if (global_options.verbose_flag) {
    echo_commands(cmds);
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
  expect_children(n_commands);
  for (unsigned i = 0; i < n_commands; i++) {
    int flags = (i + 1 == n_commands ? PEX_LAST_STAGE : 0) | (cmds[i].argv[0] == cmds[i].prog ? PEX_SEARCH_PATH : 0);
    int err;
    const char *errmsg =
        run_child(pex, flags, cmds[i].argv[0], const_cast<char *const *>(cmds[i].argv), nullptr, nullptr, &err);
    if (errmsg) {
      // The stages started already are stopped and waited for.
      pex_free(pex);
      children_done();
      report_pex_error(errmsg, err);
    }
  }
  execution_count++;

  int *statuses = static_cast<int *>(xcalloc(n_commands, sizeof(int)));
  bool got_status = pex_get_status(pex, int(n_commands), statuses);
  children_done();
  if (!got_status)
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
          // A report the user asked for and did not get fails the run;
          // it is said once.
          if (fflush(report_times_to_file) != 0 || ferror(report_times_to_file)) {
            error("cannot write the times of -time= to %qs: %m", report_times_file_name);
            fclose(report_times_to_file);
            report_times_to_file = nullptr;
          }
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
  children_done();
  free(running_children);
  running_children = nullptr;
  pending_signal = 0;
  starting_child = 0;
  named_outputs.release();
  forget_input_ids();
  argbuf.release();
  execution_count = 0;
  signal_count = 0;
  greatest_status = 1;
}
