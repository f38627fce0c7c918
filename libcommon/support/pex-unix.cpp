// The POSIX operations of process execution and pex_init, which installs
// them.
//
// Children are made with vfork: the child borrows the parent's memory and
// stack until it executes, so everything it needs is made by the parent
// beforehand and the child writes nothing of the parent's.  The parent
// builds the exec-failure message and the system texts it may need, swaps
// in the child's environment around the vfork itself, and blocks every
// signal so that none of its handlers can run in the borrowed memory; the
// child resets the caught signals to their defaults, restores the mask and
// then only moves descriptors, executes, or writes its message and _exits.
#include <support/pex.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

int pex_unix_open_read(pex_pipeline *, const char *name, int)
{
  return open(name, O_RDONLY);
}

int pex_unix_open_write(pex_pipeline *, const char *name, int, int append)
{
  return open(name, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
}

int pex_unix_close(pex_pipeline *, int fd)
{
  return close(fd);
}

int pex_unix_pipe(pex_pipeline *, int *p, int)
{
  return pipe(p);
}

FILE *pex_unix_fdopenr(pex_pipeline *, int fd, int)
{
  return fdopen(fd, "r");
}

// Close-on-exec, so that later children do not hold the write end open.
FILE *pex_unix_fdopenw(pex_pipeline *, int fd, int)
{
  int fl = fcntl(fd, F_GETFD);
  if (fl < 0 || fcntl(fd, F_SETFD, fl | FD_CLOEXEC) < 0)
    return nullptr;
  return fdopen(fd, "w");
}

void pex_unix_cleanup(pex_pipeline *) {}

// The errors that dup2, close and the exec calls can leave in the child.
constexpr std::array child_errnos = {
    E2BIG, EACCES, EAGAIN,       EBADF,  EBUSY,  EDQUOT, EFAULT,  EINTR,  EINVAL, EIO,     EISDIR, ELIBBAD,
    ELOOP, EMFILE, ENAMETOOLONG, ENFILE, ENODEV, ENOENT, ENOEXEC, ENOMEM, ENOSPC, ENOTDIR, EPERM,  ETXTBSY,
};

// The system's texts for child_errnos, taken in the parent (the lookup may
// allocate or load a message catalogue).
struct error_texts {
  std::array<std::string, child_errnos.size()> text;

  error_texts()
  {
    for (size_t i = 0; i < child_errnos.size(); ++i)
      text[i] = strerror(child_errnos[i]);
  }
};

// Everything the child reads between vfork and exec.
struct child_plan {
  int in, out, errdes, toclose;
  bool stderr_to_stdout;
  bool search;
  const char *executable;
  char *const *argv;
  std::string_view prefix;  // "<caller>: error trying to exec '<executable>': "
  const error_texts *texts;
};

// Child side: unbuffered, no allocation, no formatting library.
bool write_all(std::string_view s)
{
  while (!s.empty()) {
    ssize_t n = write(STDERR_FILENO, s.data(), s.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

[[noreturn]] __attribute__((noinline)) void pex_child_error(const child_plan &plan, const char *call, int errnum)
{
  std::string_view text;
  char unknown[32];
  for (size_t i = 0; i < child_errnos.size(); ++i)
    if (child_errnos[i] == errnum)
      text = plan.texts->text[i];
  if (text.empty()) {
    // "Unknown error <n>", digits by hand.
    constexpr std::string_view head = "Unknown error ";
    char *end = unknown + sizeof unknown;
    char *p = end;
    unsigned v = errnum < 0 ? 0u - static_cast<unsigned>(errnum) : static_cast<unsigned>(errnum);
    do
      *--p = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    if (errnum < 0)
      *--p = '-';
    p -= head.size();
    memcpy(p, head.data(), head.size());
    text = std::string_view(p, static_cast<size_t>(end - p));
  }
  bool ok = write_all(plan.prefix);
  ok = ok && write_all(call);
  ok = ok && write_all(": ");
  ok = ok && write_all(text);
  ok = ok && write_all("\n");
  _exit(ok ? 255 : 254);
}

// Kept out of line so that its locals live in its own frame, below the
// parent's, and never in slots of the function that called vfork.
[[noreturn]] __attribute__((noinline)) void run_child(const child_plan &plan, const sigset_t *mask)
{
  // A handler of the parent's would run on the parent's memory; exec resets
  // them anyway, so the defaults change nothing the program sees.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa;
    if (sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN)
      continue;
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  sigprocmask(SIG_SETMASK, mask, nullptr);

  if (plan.in != STDIN_FILENO) {
    if (dup2(plan.in, STDIN_FILENO) < 0)
      pex_child_error(plan, "dup2", errno);
    if (close(plan.in) < 0)
      pex_child_error(plan, "close", errno);
  }
  if (plan.out != STDOUT_FILENO) {
    if (dup2(plan.out, STDOUT_FILENO) < 0)
      pex_child_error(plan, "dup2", errno);
    if (close(plan.out) < 0)
      pex_child_error(plan, "close", errno);
  }
  if (plan.errdes != STDERR_FILENO) {
    if (dup2(plan.errdes, STDERR_FILENO) < 0)
      pex_child_error(plan, "dup2", errno);
    if (close(plan.errdes) < 0)
      pex_child_error(plan, "close", errno);
  }
  if (plan.toclose >= 0 && close(plan.toclose) < 0)
    pex_child_error(plan, "close", errno);
  if (plan.stderr_to_stdout && dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
    pex_child_error(plan, "dup2", errno);
  if (plan.search) {
    execvp(plan.executable, plan.argv);
    pex_child_error(plan, "execvp", errno);
  }
  execv(plan.executable, plan.argv);
  pex_child_error(plan, "execv", errno);
}

// One vfork, with every signal blocked around it and the child's
// environment in place for it.  The process id, or -1 with errno set.
pid_t start_child(const child_plan &plan, char *const *env)
{
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  char **saved_environ = environ;
  // Set here, not in the child: execvp then searches the child's PATH and
  // hands its environment on, and the parent puts its own back.
  if (env != nullptr)
    environ = const_cast<char **>(env);
  pid_t pid = vfork();
  if (pid == 0)
    run_child(plan, &old);
  int e = errno;
  environ = saved_environ;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return pid;
}

pid_t pex_unix_exec_child(pex_pipeline *obj, int flags, const char *executable, char *const *argv, char *const *env,
                          int in, int out, int errdes, int toclose, const char **errmsg, int *err)
{
  std::string prefix = obj->caller_name ? obj->caller_name : "";
  prefix += ": error trying to exec '";
  prefix += executable;
  prefix += "': ";
  error_texts texts;

  child_plan plan{
      in,         out,  errdes, toclose, (flags & PEX_STDERR_TO_STDOUT) != 0, (flags & PEX_SEARCH_PATH) != 0,
      executable, argv, prefix, &texts};

  int saved_errno = errno;
  int vfork_errno = 0;
  pid_t pid = -1;
  for (unsigned sleep_seconds = 1; sleep_seconds <= 8; sleep_seconds *= 2) {
    pid = start_child(plan, env);
    if (pid > 0)
      break;
    vfork_errno = errno;
    sleep(sleep_seconds);
  }
  if (pid < 0) {
    *errmsg = "vfork";
    *err = vfork_errno;
    return -1;
  }
  // A failing child may have set errno in the memory it borrowed.
  errno = saved_errno;

  if ((in != STDIN_FILENO && close(in) < 0) || (out != STDOUT_FILENO && close(out) < 0) ||
      (errdes != STDERR_FILENO && close(errdes) < 0)) {
    *errmsg = "close";
    *err = errno;
    return -1;
  }
  return pid;
}

int pex_unix_wait(pex_pipeline *, pid_t pid, int *status, pex_child_times *time, int done, const char **errmsg,
                  int *err)
{
  if (done)
    kill(pid, SIGTERM);
  pid_t r;
  if (time != nullptr) {
    struct rusage ru;
    do
      r = wait4(pid, status, 0, &ru);
    while (r < 0 && errno == EINTR);
    if (r >= 0) {
      time->user_seconds = static_cast<uint64_t>(ru.ru_utime.tv_sec);
      time->user_microseconds = static_cast<uint64_t>(ru.ru_utime.tv_usec);
      time->system_seconds = static_cast<uint64_t>(ru.ru_stime.tv_sec);
      time->system_microseconds = static_cast<uint64_t>(ru.ru_stime.tv_usec);
    }
  } else {
    do
      r = waitpid(pid, status, 0);
    while (r < 0 && errno == EINTR);
  }
  if (r < 0) {
    *errmsg = "wait";
    *err = errno;
    return -1;
  }
  return 0;
}

constexpr pex_ops funcs = {
    pex_unix_open_read, pex_unix_open_write, pex_unix_exec_child, pex_unix_close,   pex_unix_wait,
    pex_unix_pipe,      pex_unix_fdopenr,    pex_unix_fdopenw,    pex_unix_cleanup,
};

}  // namespace

pex_pipeline *pex_init(int flags, const char *caller_name, const char *temp_base)
{
  return pex_init_common(flags, caller_name, temp_base, &funcs);
}
