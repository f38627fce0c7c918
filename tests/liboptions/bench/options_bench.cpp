// Option decoding and lookup speed, for bench/options.
//
//   options-bench [arguments]
//
// 1. Decoding: a command line of the given number of words (10,000 by
//    default; options of every kind with their arguments, long and negative
//    spellings, unknown options and operands) is decoded under the driver's
//    mask, and again at twice the length.
// 2. Lookup: every option name of the table is looked up once, and again
//    four times over.
// Each time is printed per word beside a floor measured in the same run
// (one strlen and strcmp pass over the same words), and the ratio of the
// two lengths' times per word, which stays near 1 when the work grows
// linearly.
#include <options/opts.h>
#include <options/params.h>

#include <diag/diagnostic.h>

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

// A command line of about n words.
std::vector<std::string> command_line(size_t n)
{
  static const char *const samples[] = {
      "-O2",
      "-g3",
      "-Wall",
      "-Wno-unused",
      "-fno-omit-frame-pointer",
      "-mcpu=cortex-a9",
      "-march=armv7-a+simd",
      "-mfpu=neon",
      "-fsanitize=address",
      "-o",
      "out.o",
      "-I",
      "include",
      "-DNAME=1",
      "--param",
      "max-inline-insns-single=100",
      "-fdiagnostics-color=never",
      "--warn-all",
      "--machine",
      "no-long-calls",
      "-marm",
      "-mthumb",
      "-fpic",
      "-fPIE",
      "-x",
      "c++",
      "-std=c++17",
      "-Wformat=2",
      "-qwerty",
      "main.cc",
      "-l",
      "m",
      "-Wl,-z,now",
      "--he",
      "-ftemplate-depth=900",
      "-fno-diagnostics-color=never",
  };
  std::vector<std::string> words = {"velk"};
  for (size_t i = 0; words.size() < n; i++)
    words.push_back(samples[i % (sizeof samples / sizeof samples[0])]);
  return words;
}

double floor_pass(const std::vector<const char *> &argv)
{
  Clock::time_point t = Clock::now();
  size_t sum = 0;
  for (size_t i = 1; i + 1 < argv.size(); i++)
    sum += strlen(argv[i]) + (strcmp(argv[i], argv[i - 1]) < 0);
  volatile size_t sink = sum;
  (void)sink;
  return seconds_since(t);
}

double decode_pass(const std::vector<const char *> &argv)
{
  Clock::time_point t = Clock::now();
  cl_decoded_option *decoded;
  unsigned int count;
  decode_cmdline_options_to_array(static_cast<unsigned int>(argv.size() - 1), argv.data(), OPTION_CLASS_DRIVER,
                                  &decoded, &count);
  double s = seconds_since(t);
  free(decoded);
  return s;
}

template <typename F>
double best_of(F f, int runs = 7)
{
  double best = 1e9;
  for (int i = 0; i < runs; i++)
    best = std::min(best, f());
  return best;
}

double lookup_pass(unsigned int rounds)
{
  Clock::time_point t = Clock::now();
  size_t found = 0;
  for (unsigned int r = 0; r < rounds; r++)
    for (unsigned int i = 0; i < cl_options_count; i++)
      found += find_opt(cl_options[i].text + 1, cl_options[i].flags | OPTION_CLASS_DRIVER) == i;
  volatile size_t sink = found;
  (void)sink;
  return seconds_since(t);
}

}  // namespace

int main(int argc, char **argv)
{
  size_t n = argc > 1 ? strtoul(argv[1], nullptr, 10) : 10000;
  progname = "options-bench";
  diagnostic_initialize(global_dc, 0);
  global_init_params();
  finish_params();
  init_opts_obstack();

  printf("decoding (times per word, best of 7):\n");
  double per_word[2];
  for (int k = 0; k < 2; k++) {
    size_t words = n << k;
    std::vector<std::string> line = command_line(words);
    std::vector<const char *> args;
    for (const std::string &w : line)
      args.push_back(w.c_str());
    args.push_back(nullptr);
    double floor = best_of([&] { return floor_pass(args); });
    double t = best_of([&] { return decode_pass(args); });
    per_word[k] = t / static_cast<double>(words);
    printf("  %6zu words: %7.1f ns/word (floor %.1f ns/word, %.0fx floor)\n", words, per_word[k] * 1e9,
           floor / static_cast<double>(words) * 1e9, t / floor);
  }
  printf("  growth: %.2f (time per word at twice the length, 1.00 is linear)\n", per_word[1] / per_word[0]);

  printf("lookup of every option name (best of 7):\n");
  std::vector<const char *> names;
  for (unsigned int i = 0; i < cl_options_count; i++)
    names.push_back(cl_options[i].text);
  names.push_back(nullptr);
  double floor = best_of([&] { return floor_pass(names); });
  double once = best_of([] { return lookup_pass(1); });
  double four = best_of([] { return lookup_pass(4); });
  printf("  %u names once: %6.1f ns/name (floor %.1f ns/name, %.0fx floor)\n", cl_options_count,
         once / cl_options_count * 1e9, floor / cl_options_count * 1e9, once / floor);
  printf("  four times over: %6.1f ns/name; growth %.2f (1.00 is linear)\n", four / (4.0 * cl_options_count) * 1e9,
         four / (4 * once));
  return 0;
}
