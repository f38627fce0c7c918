// Runs a piece of a test in a forked child with its standard output and
// standard error captured, for code whose state is process-wide or whose
// errors end the process.
#ifndef TESTS_COMMON_CHILD_CAPTURE_H
#define TESTS_COMMON_CHILD_CAPTURE_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel_test {

struct captured_run {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal number
};

namespace detail {

// An unnamed temporary file, gone when closed.
inline int capture_file()
{
  char name[] = "/tmp/korvel-capture-XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0)
    unlink(name);
  return fd;
}

inline std::string read_back(int fd)
{
  std::string text;
  if (fd < 0)
    return text;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace detail

// The child exits 0 when body returns; body may end it any other way.
inline captured_run run_captured(const std::function<void()> &body)
{
  const int out = detail::capture_file(), err = detail::capture_file();
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    body();
    fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  if (pid > 0)
    waitpid(pid, &status, 0);
  captured_run r;
  r.status = pid < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = detail::read_back(out);
  r.err = detail::read_back(err);
  return r;
}

}  // namespace korvel_test

#endif
