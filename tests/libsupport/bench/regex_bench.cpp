// Regular-expression throughput and worst cases, for bench/regex.
//
//   regex-bench [strings]
//
// 1. Throughput: each pattern (the driver's version pattern and a few
//    typical ones) is compiled once and run with xregexec over the same
//    set of short strings; matches per second are printed beside a floor,
//    one strlen and memchr pass over every string, measured in the same run.
// 2. Worst cases: patterns of under 100 characters that backtrack badly,
//    each searched once over a 10 KB text with the default step budget; the
//    slowest time is printed and must stay under 100 ms.
#include <support/xregex.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t)
{
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Version-like strings, identifiers and words: about half match each pattern.
std::vector<std::string> make_strings(size_t n)
{
  static const char *const shapes[] = {"%u.%u.%u", "%u",     "0%u.%u",   "%u..%u",     "%u.%u.",
                                       "name_%u",  "x%uy%u", "foo%ubar", "%u.%u-rc%u", "v%u.%u"};
  std::vector<std::string> v;
  v.reserve(n);
  unsigned seed = 12345;
  char buf[64];
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    unsigned a = (seed >> 8) % 100, b = (seed >> 16) % 20, c = (seed >> 4) % 10;
    snprintf(buf, sizeof buf, shapes[(seed >> 24) % 10], a, b, c);
    v.emplace_back(buf);
  }
  return v;
}

struct Throughput {
  const char *name;
  const char *pattern;
  int cflags;
};

const Throughput throughput[] = {
    {"version", "^([1-9][0-9]*|0)(\\.([1-9][0-9]*|0))*$", REG_EXTENDED | REG_NOSUB},
    {"identifier", "^[[:alpha:]_][[:alnum:]_]*$", REG_EXTENDED | REG_NOSUB},
    {"alternatives", "(foo|bar|rc)[0-9]+", REG_EXTENDED},
    {"search", "[0-9]\\.[0-9]", REG_EXTENDED | REG_NOSUB},
    {"basic", "^v\\([0-9]*\\)\\.\\1$", 0},
};

struct Worst {
  const char *pattern;
  char fill;  // the text: 10 KB of this byte
};

const Worst worst[] = {
    {"(a*)*b", 'a'},     {"(a|aa)*c", 'a'},         {"((a+)+)+b", 'a'},      {"(x+x+)+y", 'x'},
    {"(a|b|ab)*c", 'a'}, {".*.*.*=.*;", 'a'},       {"(a*)\\1*b", 'a'},      {"^(([a-z])+.)+[A-Z]$", 'a'},
    {"(.*a){12}", 'a'},  {"a{1,100}{1,100}b", 'a'}, {"([ab]*)*[ab]*c", 'a'}, {"(a?){50}a{50}", 'a'},
};

}  // namespace

int main(int argc, char **argv)
{
  size_t n = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
  std::vector<std::string> strings = make_strings(n);

  // The floor: touch every string once.
  auto t0 = Clock::now();
  size_t sink = 0;
  for (int round = 0; round < 3; ++round)
    for (const std::string &s : strings)
      sink += strlen(s.c_str()) + (memchr(s.c_str(), '.', s.size()) != nullptr);
  double floor = seconds_since(t0) / 3;
  printf("floor (strlen + memchr): %.0f strings/s\n", static_cast<double>(n) / floor);

  for (const Throughput &t : throughput) {
    regex_t r;
    if (xregcomp(&r, t.pattern, t.cflags) != 0) {
      printf("%s: does not compile\n", t.name);
      return 1;
    }
    regmatch_t m[4];
    size_t matches = 0;
    auto start = Clock::now();
    for (const std::string &s : strings)
      matches += xregexec(&r, s.c_str(), 4, m, 0) == 0;
    double dt = seconds_since(start);
    printf("%-12s %10.0f matches/s  (%zu of %zu matched)  %.1fx floor time\n", t.name, static_cast<double>(n) / dt,
           matches, n, dt / floor);
    xregfree(&r);
  }

  double slowest = 0;
  const char *slowest_pattern = "";
  for (const Worst &w : worst) {
    std::string text(10 * 1024, w.fill);
    regex_t r;
    if (xregcomp(&r, w.pattern, REG_EXTENDED) != 0) {
      printf("%s: does not compile\n", w.pattern);
      return 1;
    }
    auto start = Clock::now();
    int result = xregexec(&r, text.c_str(), 0, nullptr, 0);
    double dt = seconds_since(start);
    printf("worst case %-24s %7.1f ms  (%s)\n", w.pattern, dt * 1000,
           result == 0             ? "match"
           : result == REG_NOMATCH ? "no match"
                                   : "budget or stack exhausted");
    if (dt > slowest) {
      slowest = dt;
      slowest_pattern = w.pattern;
    }
    xregfree(&r);
  }
  printf("slowest worst case: %s at %.1f ms (limit 100 ms)\n", slowest_pattern, slowest * 1000);
  if (sink == 0)
    printf("\n");
  return slowest < 0.1 ? 0 : 1;
}
