// The fuzz targets' run of the test link driver over one input: the input
// is written to a file and linked by the driver (tests/bin/oxl-link of the
// same tree, which the fuzz tree builds too, or $OXL_LINK_DRIVER).  The
// driver may refuse the input with status 1; dying of a signal, a sanitizer
// report (status 99), a hang, or a report of a failed internal check or an
// internal error of the library on its standard error is a finding.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace link_driver_fuzz {

inline std::string dir_of(const std::string &path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Whether the driver's standard error holds a report that the library met
// a state it holds impossible; the file is read in bounded pieces.
inline bool reports_internal_failure(const std::string &path)
{
  static const char *const marks[] = {"assertion fail", "internal error"};
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  char buf[65536 + 64];
  size_t keep = 0, n;
  bool found = false;
  while (!found && (n = fread(buf + keep, 1, sizeof buf - 1 - keep, f)) > 0) {
    const size_t len = keep + n;
    buf[len] = '\0';
    for (const char *m : marks)
      if (memmem(buf, len, m, strlen(m)) != nullptr)
        found = true;
    // A mark split between two pieces is seen in the next one.
    keep = len < 32 ? len : 32;
    memmove(buf, buf + len - keep, keep);
  }
  fclose(f);
  return found;
}

inline std::string self_dir()
{
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return ".";
  buf[n] = '\0';
  return dir_of(buf);
}

// One link of the driver over the input: work_template names the
// directory the input is written to (as input_name), seed the object that
// inputs starting with 'P' patch, and args the driver's arguments after
// its name, given the output and input paths.
inline int run(const uint8_t *data, size_t size, const char *work_template, const char *input_name,
               const char *seed_name,
               std::vector<std::string> (*args)(const std::string &output, const std::string &input))
{
  static const std::string driver = [] {
    const char *env = getenv("OXL_LINK_DRIVER");
    std::string path = env != nullptr ? env : self_dir() + "/../tests/bin/oxl-link";
    if (access(path.c_str(), X_OK) != 0) {
      fprintf(stderr, "no link driver at %s (build the tree's oxl-link target)\n", path.c_str());
      abort();
    }
    return path;
  }();
  static const std::string work = [work_template] {
    std::string tmpl = work_template;
    const char *d = mkdtemp(tmpl.data());
    if (d == nullptr)
      abort();
    return std::string(d);
  }();
  const std::string input = work + "/" + input_name;
  const std::string output = work + "/out";
  const std::string errors = work + "/stderr";
  static const std::string seed = [seed_name] {
    std::string bytes;
    if (FILE *sf = fopen((dir_of(__FILE__) + "/" + seed_name).c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, sf)) > 0)
        bytes.append(buf, n);
      fclose(sf);
    }
    return bytes;
  }();
  std::string bytes;
  if (size > 0 && data[0] == 'P' && !seed.empty()) {
    bytes = seed;
    for (size_t i = 1; i + 3 <= size; i += 3)
      bytes[(data[i] | data[i + 1] << 8) % bytes.size()] = static_cast<char>(data[i + 2]);
  } else {
    bytes.assign(reinterpret_cast<const char *>(data), size);
  }
  FILE *f = fopen(input.c_str(), "wb");
  if (f == nullptr)
    abort();
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    abort();
  fclose(f);

  const pid_t pid = fork();
  if (pid < 0)
    abort();
  if (pid == 0) {
    setenv("ASAN_OPTIONS", "exitcode=99:detect_leaks=1", 1);
    setenv("UBSAN_OPTIONS", "halt_on_error=1:exitcode=99", 1);
    setenv("LSAN_OPTIONS", "exitcode=99", 1);
    if (freopen(errors.c_str(), "w", stderr) == nullptr || freopen("/dev/null", "w", stdout) == nullptr)
      _exit(1);
    alarm(20);
    std::vector<std::string> words = args(output, input);
    std::vector<char *> argv{const_cast<char *>("oxl-link")};
    for (std::string &w : words)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(driver.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // The fuzzer's own timer interrupts the wait.
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != pid)
    abort();
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
    fprintf(stderr, "oxl-link on the input: %s %d\n", WIFSIGNALED(status) ? "signal" : "status",
            WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    abort();
  }
  if (reports_internal_failure(errors)) {
    fprintf(stderr, "oxl-link on the input reported an internal failure (status %d)\n",
            WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    abort();
  }
  unlink(output.c_str());
  unlink(errors.c_str());
  return 0;
}

}  // namespace link_driver_fuzz
