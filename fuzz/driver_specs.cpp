// Spec files and spec interpretation: the first line of the input is a list
// of switches, its first byte also chooses what the rest is - a whole spec
// file, the body of a compiler row for C++ sources, or the link command -
// and velk++ -### reads it with -specs= and expands it for hello.cc.
// Links: velkdriver_fuzzhost velkhook_cxx velkdriver options diag support trove
#include "driver_host.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  int mode = data[0] % 3;
  size_t rest;
  std::vector<std::string> words = driver_fuzz::first_line_words(data + 1, size - 1, &rest);
  rest += 1;

  static const char *const heads[] = {"", ".cc:\n", "*link_command:\n"};
  std::string text = heads[mode];
  text.append(reinterpret_cast<const char *>(data + rest), size - rest);
  const std::string &dir = driver_fuzz::work_dir();
  driver_fuzz::write_file(dir + "/fuzz.specs", text.data(), text.size());
  driver_fuzz::write_file(dir + "/hello.cc", "int main() {}\n", 14);
  driver_fuzz::write_file(dir + "/lib.o", "", 0);

  words.insert(words.begin(), "-specs=fuzz.specs");
  words.push_back("hello.cc");
  words.push_back("lib.o");
  driver_fuzz::run_driver(words);
  return 0;
}
