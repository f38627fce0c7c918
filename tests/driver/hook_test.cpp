// The C++ language hook: command lines against what the hook makes of
// them, with the number of libraries it added.
#include "driver_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace driver_test;

namespace {

struct hook_case {
  std::vector<const char *> args;
  const char *expected;  // the canonical words after the program name
  // Counts only libraries the hook added, not those already on the command line.
  int libraries;
};

// "-l m" is one option in two canonical words. {"a.c"} becomes "-x c++ a.c -x none", so that the
// language applies to that file alone, and plusrt and m make the count 2. A given -lm moves to the
// end and leaves 1 to add, but with -c nothing is linked, so it stays in place and the count is 0.
// A given -lc goes behind both libraries. -static and -static-libvelk keep -shared-libvelk from
// being added.
const hook_case hook_cases[] = {
    {{"hello.cc"}, "hello.cc -l plusrt -l m -shared-libvelk", 2},
    {{"-c", "hello.cc"}, "-c hello.cc -shared-libvelk", 0},
    {{"-S", "hello.cc"}, "-S hello.cc -shared-libvelk", 0},
    {{"-nostdlib", "hello.cc"}, "-nostdlib hello.cc -shared-libvelk", 0},
    {{"-fsyntax-only", "hello.cc"}, "-fsyntax-only hello.cc -shared-libvelk", 0},
    {{"a.hpp", "b.hh"}, "a.hpp b.hh -shared-libvelk", 0},
    {{"a.h"}, "-x c++-header a.h -x none -shared-libvelk", 0},
    {{"a.c"}, "-x c++ a.c -x none -l plusrt -l m -shared-libvelk", 2},
    {{"a.i"}, "-x c++-cpp-output a.i -x none -l plusrt -l m -shared-libvelk", 2},
    {{"a.o"}, "a.o -l plusrt -l m -shared-libvelk", 2},
    {{"-x", "c", "a.c"}, "-x c a.c -shared-libvelk", 0},
    {{"-x", "c++", "a.h"}, "-x c++ a.h -l plusrt -l m -shared-libvelk", 2},
    {{"-lm", "a.cc"}, "a.cc -l plusrt -l m -shared-libvelk", 1},
    {{"-c", "-lm", "a.cc"}, "-c -l m a.cc -shared-libvelk", 0},
    {{"-lc", "-lfoo", "a.o"}, "-l foo a.o -l plusrt -l m -l c -shared-libvelk", 2},
    {{"-static-libplusrt", "a.cc"}, "a.cc -Wl,-Bstatic -l plusrt -Wl,-Bdynamic -l m -shared-libvelk", 2},
    {{"-static", "-static-libplusrt", "a.cc"}, "-static a.cc -l plusrt -l m", 2},
    {{"-static", "a.cc"}, "-static a.cc -l plusrt -l m", 2},
    {{"-static-libvelk", "a.cc"}, "-static-libvelk a.cc -l plusrt -l m", 2},
    {{"-Wl,-x"}, "-Wl,-x -l plusrt -l m -shared-libvelk", 2},
    {{"-Xlinker", "-x"}, "-Xlinker -x -l plusrt -l m -shared-libvelk", 2},
    {{"x"}, "x -shared-libvelk", 0},
    {{}, "-shared-libvelk", 0},
};

TEST(CxxHook, Table)
{
  for (const hook_case &c : hook_cases) {
    child_result r = run([&] {
      std::vector<const char *> argv = {"velk++"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(nullptr);
      cl_decoded_option *decoded;
      unsigned int count;
      decode_cmdline_options_to_array(unsigned(argv.size() - 1), argv.data(), OPTION_CLASS_DRIVER, &decoded, &count);
      int libraries = 0;
      // The hook may put a new array in decoded, so the first pointer is kept to free both; the
      // leak check in run() would report a lost one.
      cl_decoded_option *before = decoded;
      lang_specific_driver(&decoded, &count, &libraries);
      std::string words;
      // Starts after the program name and joins the canonical words with blanks, which is the form
      // of the expected column.
      for (unsigned i = 1; i < count; i++)
        for (size_t k = 0; k < decoded[i].canonical_count; k++)
          words += (words.empty() ? "" : " ") + std::string(decoded[i].canonical[k]);
      printf("%s|%d\n", words.c_str(), libraries);
      // When the hook kept the array, both pointers are the same and it must be freed only once.
      if (decoded != before)
        free(decoded);
      free(before);
    });
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(c.expected) + "|" + std::to_string(c.libraries) + "\n") << c.expected;
  }
}

}  // namespace
