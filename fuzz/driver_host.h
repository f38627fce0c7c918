// Runs one compiler-driver command line under -### in this process, for
// the driver's fuzz targets.
//
// The driver keeps its state in process-wide variables and ends on errors
// through exit(); it is built to run again in one process after finalize.
// So each input is one run: a driver made for finalizing (its environment
// changes are undone), run in a private directory (also its TMPDIR) with
// an empty PATH and its standard streams pointed at /dev/null, then its
// files removed and finalize called.  The targets link with --wrap=exit
// (target velkdriver_fuzzhost): during a run, exit jumps back here with its
// status instead of ending the fuzzer.  The frames it leaves hold no more
// than what finalize frees and the temporaries of the argument being
// built, so leak reports are off during the run (what is left is not
// reachable once the jump is made; DRIVER_FUZZ_LEAKS=1 keeps them); the
// address and undefined-behaviour checks stay on.  A status other than the driver's own (0, or 1 after
// errors) aborts the fuzzer, after the run is made again with its messages
// shown: an internal error (status 4) is a finding like a crash.
#ifndef KORVEL_FUZZ_DRIVER_HOST_H
#define KORVEL_FUZZ_DRIVER_HOST_H

#include <velk/driver.h>

#include <diag/diagnostic-core.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
void __lsan_disable() __attribute__((weak));
void __lsan_enable() __attribute__((weak));
void __real_exit(int status) __attribute__((noreturn));
void __wrap_exit(int status) __attribute__((noreturn));
}

namespace driver_fuzz {

inline sigjmp_buf exit_jump;
inline volatile bool in_run;
inline volatile int exit_status;

// The private directory of this fuzzer process, made once and removed
// with what the runs left in it when the process ends.
inline const std::string &work_dir()
{
  // Never destroyed: the exit handler still needs it.
  static const std::string &dir = *new std::string([] {
    char tmpl[] = "/tmp/driver-fuzz-XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (!made)
      abort();
    return std::string(made);
  }());
  static const bool removed_at_exit = [] {
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(work_dir(), ec);
    });
    return true;
  }();
  (void)removed_at_exit;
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

// The signals the driver takes over, given back to the fuzzer after a run.
constexpr int taken_signals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGCHLD};

// One run of "velk++ -### words..." in the private directory; its exit
// status.  With show, the driver's messages go to standard error.
inline int run_once(const std::vector<std::string> &words, bool show)
{
  static const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  static FILE *const quiet = fopen("/dev/null", "w");
  const std::string &dir = work_dir();
  // The temporary directory is chosen once a process.
  setenv("TMPDIR", dir.c_str(), 1);
  unsetenv("VELK_EXEC_PREFIX");
  unsetenv("COMPILER_PATH");
  unsetenv("VELK_COMPARE_DEBUG");
  const char *path = getenv("PATH");
  std::string saved_path = path ? path : "";
  setenv("PATH", "", 1);
  struct sigaction saved_actions[std::size(taken_signals)];
  for (size_t i = 0; i < std::size(taken_signals); i++)
    sigaction(taken_signals[i], nullptr, &saved_actions[i]);
  if (chdir(dir.c_str()) != 0)
    abort();
  FILE *out = stdout, *err = stderr;
  if (!show)
    stdout = stderr = quiet;

  std::vector<std::string> args = {"velk++", "-###"};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  // DRIVER_FUZZ_LEAKS=1 keeps the leak checks on, to find what finalize
  // leaves behind.
  static const bool leaks_off = !getenv("DRIVER_FUZZ_LEAKS");
  if (leaks_off && __lsan_disable)
    __lsan_disable();
  driver *const d = new driver(true, false);
  int status;
  if (sigsetjmp(exit_jump, 0) == 0) {
    in_run = true;
    status = d->main(int(argv.size() - 1), argv.data());
  } else {
    status = exit_status;
  }
  in_run = false;
  delete_files_at_exit();
  d->finalize();
  delete d;
  progname = "velk++";
  if (leaks_off && __lsan_enable)
    __lsan_enable();

  fflush(stdout);
  stdout = out;
  stderr = err;
  if (fchdir(home) != 0)
    abort();
  for (size_t i = 0; i < std::size(taken_signals); i++)
    sigaction(taken_signals[i], &saved_actions[i], nullptr);
  setenv("PATH", saved_path.c_str(), 1);
  return status;
}

// Runs the driver on "velk++ -### words..."; an unexpected end is shown
// and aborts.
inline void run_driver(const std::vector<std::string> &words)
{
  int status = run_once(words, false);
  if (status == 0 || status == 1)
    return;
  fprintf(stderr, "the driver ended with status %d; the run again, with its messages:\n", status);
  run_once(words, true);
  abort();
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

#ifdef KORVEL_LIBFUZZER
// The runs' own leak reports are off (above), so the fuzzer's search for a
// leak after each run that allocated more than it freed would find nothing
// and only cost time: it is turned off.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
  static std::vector<char *> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(const_cast<char *>("-detect_leaks=0"));
  args.push_back(nullptr);
  *argc = int(args.size() - 1);
  *argv = args.data();
  return 0;
}
#endif

extern "C" void __wrap_exit(int status)
{
  if (driver_fuzz::in_run) {
    driver_fuzz::in_run = false;
    driver_fuzz::exit_status = status;
    siglongjmp(driver_fuzz::exit_jump, 1);
  }
  __real_exit(status);
}

#endif
