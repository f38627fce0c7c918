// legacy-demangle: a filter for the benchmark (built with the tests, never
// installed).  Each line of standard input is a name; it is printed
// demangled as cuvo -m would show it, or as it is when it does not
// demangle.  With -t the slowest name's time goes to standard error.
#include <cuvo/legacy-demangle.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
  bool timing = argc > 1 && std::strcmp(argv[1], "-t") == 0;
  std::string line;
  double slowest = 0;
  long count = 0, slowest_line = 0;
  int c;
  for (;;) {
    line.clear();
    while ((c = std::getchar()) != EOF && c != '\n')
      line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty())
      break;
    count++;
    auto t0 = std::chrono::steady_clock::now();
    char *r = legacy_cplus_demangle(line.c_str(), DEMANGLE_PARAMS);
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (dt > slowest) {
      slowest = dt;
      slowest_line = count;
    }
    std::fputs(r ? r : line.c_str(), stdout);
    std::putchar('\n');
    std::free(r);
  }
  if (timing)
    std::fprintf(stderr, "%ld names, slowest %.3f ms (line %ld)\n", count, slowest * 1000, slowest_line);
  return 0;
}
