// Helpers shared by the support-library tests: scratch directories, files,
// and running code in a child process.
#ifndef TESTS_LIBTROVE_TESTUTIL_H
#define TESTS_LIBTROVE_TESTUTIL_H

#include <gtest/gtest.h>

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

// A fresh directory under the system's temporary area, removed with all
// its contents at the end of the test.
class ScratchDir {
public:
  ScratchDir()
  {
    std::string tmpl = (std::filesystem::temp_directory_path() / "trove-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~ScratchDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes the bytes to the named file and returns its path.
  std::string write(std::string_view name, std::string_view bytes) const
  {
    std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

private:
  std::string path_;
};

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
