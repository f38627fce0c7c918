// A dynamic link against a shared object of arbitrary bytes: the input,
// written to a file, is the shared object that the test link driver
// (tests/bin/oxl-link of the same tree; a fuzz tree builds no tests and
// uses the sanitizer tree's build-asan, or $OXL_LINK_DRIVER) links a valid
// ARM program against (fuzz/elflink_dynamic_app.o, made from
// tests/fixtures/src/linkdyn/fuzzapp.c): its symbols, versions and dynamic
// section feed the PLT, GOT, copy and dynamic relocation decisions.  An
// input starting with 'P' patches the seed shared object instead
// (fuzz/elflink_dynamic_seed.so, ld.lld's link of linkdyn/lib.c), byte
// offset and value from each three bytes after it.  The driver may refuse
// the input with status 1; dying of a signal, a sanitizer report (status
// 99) or a hang is a finding.
// Links: trove
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string dir_of(const std::string &path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string self_dir()
{
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return ".";
  buf[n] = '\0';
  return dir_of(buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const std::string driver = [] {
    if (const char *env = getenv("OXL_LINK_DRIVER"))
      return std::string(env);
    std::string own = self_dir() + "/../tests/bin/oxl-link";
    if (access(own.c_str(), X_OK) == 0)
      return own;
    return dir_of(__FILE__) + "/../build-asan/tests/bin/oxl-link";
  }();
  static const std::string app = dir_of(__FILE__) + "/elflink_dynamic_app.o";
  static const std::string work = [] {
    char tmpl[] = "/tmp/elflink-dynamic-XXXXXX";
    const char *d = mkdtemp(tmpl);
    if (d == nullptr)
      abort();
    return std::string(d);
  }();
  const std::string input = work + "/libin.so";
  const std::string output = work + "/out";
  static const std::string seed = [] {
    std::string bytes;
    if (FILE *sf = fopen((dir_of(__FILE__) + "/elflink_dynamic_seed.so").c_str(), "rb")) {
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
    if (freopen("/dev/null", "w", stderr) == nullptr || freopen("/dev/null", "w", stdout) == nullptr)
      _exit(1);
    alarm(20);
    execl(driver.c_str(), "oxl-link", "-e", "main", "-o", output.c_str(), app.c_str(), input.c_str(),
          static_cast<char *>(nullptr));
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
  unlink(output.c_str());
  return 0;
}
