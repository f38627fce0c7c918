// A child program for the process-execution tests.
//   pexkid STATUS MODE ARGS...
// does MODE and exits with STATUS:
//   echo WORDS...   the words, blank-separated, and a newline on stdout
//   cat             copies stdin to stdout
//   upper           copies stdin to stdout in upper case
//   tag T           copies stdin lines to stdout, each prefixed "T:"
//   err TEXT        TEXT and a newline on stderr
//   both OUT ERR    OUT on stdout, then ERR on stderr (lines, unbuffered)
//   env NAME        the value of NAME (or "(unset)") on stdout
//   spin MS         uses MS milliseconds of user CPU time
//   signal N        dies of signal N
//   wait            writes "ready" on stderr, waits for SIGTERM, then writes
//                   "term" on stdout
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void put(int fd, const std::string &s)
{
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0)
      exit(100);
    done += static_cast<size_t>(n);
  }
}

std::string slurp()
{
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0)
    s.append(buf, static_cast<size_t>(n));
  return s;
}

long user_ms()
{
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec * 1000L + ru.ru_utime.tv_usec / 1000;
}

void on_term(int)
{
  static const char text[] = "term\n";
  ssize_t ignored = write(1, text, sizeof text - 1);
  (void)ignored;
  _exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 3)
    return 99;
  int status = atoi(argv[1]);
  std::string mode = argv[2];
  if (mode == "echo") {
    std::string line;
    for (int i = 3; i < argc; ++i)
      line += (i > 3 ? " " : "") + std::string(argv[i]);
    put(1, line + "\n");
  } else if (mode == "cat") {
    put(1, slurp());
  } else if (mode == "upper") {
    std::string s = slurp();
    for (char &c : s)
      c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    put(1, s);
  } else if (mode == "tag" && argc > 3) {
    std::string s = slurp(), out;
    size_t start = 0;
    while (start < s.size()) {
      size_t nl = s.find('\n', start);
      size_t end = nl == std::string::npos ? s.size() : nl + 1;
      out += std::string(argv[3]) + ":" + s.substr(start, end - start);
      start = end;
    }
    put(1, out);
  } else if (mode == "err" && argc > 3) {
    put(2, std::string(argv[3]) + "\n");
  } else if (mode == "both" && argc > 4) {
    put(1, std::string(argv[3]) + "\n");
    put(2, std::string(argv[4]) + "\n");
  } else if (mode == "env" && argc > 3) {
    const char *v = getenv(argv[3]);
    put(1, std::string(v ? v : "(unset)") + "\n");
  } else if (mode == "spin" && argc > 3) {
    long ms = atol(argv[3]);
    volatile unsigned long x = 0;
    while (user_ms() < ms)
      for (int i = 0; i < 100000; ++i)
        x = x + static_cast<unsigned long>(i);
  } else if (mode == "signal" && argc > 3) {
    int sig = atoi(argv[3]);
    signal(sig, SIG_DFL);
    raise(sig);
    return 98;
  } else if (mode == "wait") {
    signal(SIGTERM, on_term);
    put(2, "ready\n");
    for (;;)
      pause();
  } else {
    return 99;
  }
  return status;
}
