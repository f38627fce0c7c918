// The check of standard output at exit, in children whose standard output
// is /dev/full, /dev/null or closed.
#include <trove/libtrove.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ending {
  // Holds -1 when the pipe could not be made or the child did not exit normally, a value no row
  // expects.
  int status;
  std::string err;
};

// Runs body in a child with standard output on `out' (null: closed) and
// returns its exit status and standard error.
ending run_child(const char *out, const std::function<int()> &body)
{
  int fds[2];
  if (pipe(fds) != 0)
    return {-1, "<pipe failed>"};
  // Text still buffered at the fork would be copied into the child and written a second time
  // there.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    if (out) {
      int fd = open(out, O_WRONLY);
      dup2(fd, 1);
      close(fd);
    } else {
      close(1);
    }
    // Exiting here runs the child's exit handlers and keeps it from returning into the test
    // runner.
    std::exit(body());
  }
  // While the parent holds a write end, the read loop below would never see end of file.
  close(fds[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  // Reads until the child is done before waiting for it; a child blocked on a full pipe would
  // never exit.
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

const std::string full = "prog: error writing standard output: No space left on device\n";

TEST(StdoutCheck, FailedOutputFailsTheProgram)
{
  struct row {
    const char *what;
    const char *out;
    std::function<int()> body;
    int status;
    std::string err;
  };
  const row rows[] = {
      {"a full disk", "/dev/full",
       [] {
         // Output to a device that is no terminal is fully buffered, so the write fails only when
         // the check flushes it.
         std::puts("text");
         return stdout_check("prog", 0);
       },
       1, full},
      {"another status is kept", "/dev/full",
       [] {
         std::puts("text");
         return stdout_check("prog", 3);
       },
       3, full},
      {"output that arrived", "/dev/null",
       [] {
         std::puts("text");
         return stdout_check("prog", 0);
       },
       0, ""},
      {"nothing written", "/dev/full", [] { return stdout_check("prog", 0); }, 0, ""},
      {"a flush that failed before the end", "/dev/full",
       [] {
         std::puts("text");
         // The error shows up here, and the later check must still report it.
         stdout_flush();
         return stdout_check("prog", 0);
       },
       1, full},
      {"a closed descriptor", nullptr,
       [] {
         std::puts("text");
         return stdout_check("prog", 0);
       },
       1, "prog: error writing standard output: Bad file descriptor\n"},
      {"a failure long before the end", "/dev/full",
       [] {
         // Far more than the buffer holds, so writes fail while the loop is still running.
         for (int i = 0; i < 100000; i++)
           std::printf("line %d\n", i);
         return stdout_check("prog", 0);
       },
       1, full},
      {"an exit that bypasses the check", "/dev/full",
       [] {
         stdout_check_at_exit("prog");
         std::puts("usage text");
         // Asks for status 0; the handler registered above must turn it into 1.
         std::exit(0);
         return 0;
       },
       1, full},
      {"reported once when checked before exit", "/dev/full",
       [] {
         stdout_check_at_exit("prog");
         std::puts("text");
         // The failure is seen here and the exit handler still runs afterwards, yet the message
         // may appear just once.
         return stdout_check("prog", 0);
       },
       1, full},
      {"the check at exit passes good output", "/dev/null",
       [] {
         stdout_check_at_exit("prog");
         std::puts("text");
         return 0;
       },
       0, ""},
  };
  for (const row &r : rows) {
    // A fresh child for each row keeps stream errors and exit handlers from reaching the next one.
    ending e = run_child(r.out, r.body);
    EXPECT_EQ(e.status, r.status) << r.what;
    EXPECT_EQ(e.err, r.err) << r.what;
  }
}

}  // namespace
