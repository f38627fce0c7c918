// Helpers shared by the support-library tests: scratch directories, files,
// and running code in a child process.
#ifndef TESTS_LIBTROVE_TESTUTIL_H
#define TESTS_LIBTROVE_TESTUTIL_H

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace trove_test {

using ScratchDir = korvel_test::ScratchDir;

// Death tests re-run the test binary from the start, so each child has
// fresh process-wide state.  The child may legitimately leak (it exits
// mid-operation) and must see allocation failures as null results rather
// than as sanitizer reports.
inline void prepare_death_test()
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static bool done = false;
  if (done)
    return;
  done = true;
  std::string opts;
  if (const char *old = getenv("ASAN_OPTIONS"))
    opts = std::string(old) + ":";
  opts += "allocator_may_return_null=1:detect_leaks=0";
  setenv("ASAN_OPTIONS", opts.c_str(), 1);
}

// Runs fn in a forked child and returns the text it produced; for state
// that the library computes once per process.
inline std::string in_child(const std::function<std::string()> &fn)
{
  int fds[2];
  if (pipe(fds) != 0)
    return "<pipe failed>";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = fn();
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0)
        break;
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    ADD_FAILURE() << "child ended with status " << status;
  return out;
}

}  // namespace trove_test

#endif
