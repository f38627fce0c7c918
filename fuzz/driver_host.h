// Runs one compiler-driver command line under -### in a child process, for
// the driver's fuzz targets.
//
// The driver's state is process-wide and its errors end the process, so
// every input gets a fresh child: it works in a private directory (also
// its TMPDIR) with an empty PATH, and its output goes to a log file there.
// The targets link with --wrap=exit (target velkdriver_fuzzhost): in the
// child, exit deletes the driver's temporary files, runs the leak check and
// leaves with _exit, so that no exit handler of the fuzzer runs there.  The
// child's coverage counters are copied back through shared memory before it
// ends, so the fuzzer sees what the child reached.  An exit status other
// than the driver's own (0, 1 after errors, 4 after an internal error) - a
// sanitizer report, a leak, a signal - aborts the fuzzer, after the child's
// log is shown.
#ifndef KORVEL_FUZZ_DRIVER_HOST_H
#define KORVEL_FUZZ_DRIVER_HOST_H

#include <velk/driver.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
// The inline 8-bit counters of the fuzz build; absent elsewhere.
extern unsigned char __start___sancov_cntrs[] __attribute__((weak));
extern unsigned char __stop___sancov_cntrs[] __attribute__((weak));
void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));
void __lsan_do_leak_check() __attribute__((weak));
void __real_exit(int status) __attribute__((noreturn));
void __wrap_exit(int status) __attribute__((noreturn));
}

namespace driver_fuzz {

inline unsigned char *shared_counters;
inline bool in_child;

inline size_t counter_bytes()
{
  if (!__start___sancov_cntrs || !__stop___sancov_cntrs)
    return 0;
  return size_t(__stop___sancov_cntrs - __start___sancov_cntrs);
}

inline void copy_counters()
{
  if (shared_counters)
    memcpy(shared_counters, __start___sancov_cntrs, counter_bytes());
}

// A sanitizer's report ends the child with a status of its own.
inline void sanitizer_died()
{
  copy_counters();
  _exit(97);
}

// How a driver child ends, from exit or after the run.
[[noreturn]] inline void end_child(int status)
{
  delete_temp_files();
  fflush(nullptr);
  copy_counters();
  if (__lsan_do_leak_check)
    __lsan_do_leak_check();
  _exit(status);
}

// The private directory of this fuzzer process, made once.
inline const std::string &work_dir()
{
  static std::string dir = [] {
    char tmpl[] = "/tmp/driver-fuzz-XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (!made)
      abort();
    return std::string(made);
  }();
  return dir;
}

inline void write_file(const std::string &path, const void *data, size_t size)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    abort();
  if (size && fwrite(data, 1, size, f) != size)
    abort();
  fclose(f);
}

// Words that could name files outside the private directory are dropped.
inline bool harmless(const std::string &word)
{
  return word.find('/') == std::string::npos && word.find('\0') == std::string::npos;
}

// Runs the driver on "velk++ -### words..." in the private directory.
inline void run_driver(const std::vector<std::string> &words)
{
  const std::string &dir = work_dir();
  size_t nbytes = counter_bytes();
  if (nbytes && !shared_counters) {
    void *m = mmap(nullptr, nbytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
      abort();
    shared_counters = static_cast<unsigned char *>(m);
  }
  std::string log = dir + "/log";
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0)
    abort();
  if (pid == 0) {
    in_child = true;
    if (__sanitizer_set_death_callback)
      __sanitizer_set_death_callback(sanitizer_died);
    if (chdir(dir.c_str()) != 0)
      _exit(98);
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("PATH", "", 1);
    unsetenv("VELK_EXEC_PREFIX");
    unsetenv("COMPILER_PATH");
    unsetenv("VELK_COMPARE_DEBUG");
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    if (fd < 0 || null < 0)
      _exit(98);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("velk++"));
    argv.push_back(const_cast<char *>("-###"));
    for (const std::string &w : words)
      argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    int status;
    {
      driver d(false, false);
      status = d.main(int(argv.size() - 1), argv.data());
    }
    end_child(status);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    ;
  if (shared_counters)
    for (size_t i = 0; i < nbytes; i++)
      if (shared_counters[i] > __start___sancov_cntrs[i])
        __start___sancov_cntrs[i] = shared_counters[i];
  bool normal = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 4);
  if (!normal) {
    fprintf(stderr, "driver child ended with %s %d; its output:\n", WIFEXITED(status) ? "status" : "signal",
            WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    if (FILE *f = fopen(log.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        fwrite(buf, 1, n, stderr);
      fclose(f);
    }
    abort();
  }
}

// The input split at its first line feed: the words of the first line
// (blank-separated) and the rest.
inline std::vector<std::string> first_line_words(const uint8_t *data, size_t size, size_t *rest)
{
  std::vector<std::string> words;
  size_t i = 0;
  std::string word;
  for (; i < size && data[i] != '\n'; i++) {
    if (data[i] == ' ') {
      if (!word.empty() && harmless(word))
        words.push_back(word);
      word.clear();
    } else {
      word += char(data[i]);
    }
  }
  if (!word.empty() && harmless(word))
    words.push_back(word);
  *rest = i < size ? i + 1 : size;
  return words;
}

}  // namespace driver_fuzz

extern "C" void __wrap_exit(int status)
{
  if (driver_fuzz::in_child)
    driver_fuzz::end_child(status);
  __real_exit(status);
}

#endif
