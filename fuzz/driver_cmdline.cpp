// The command line of velk++: the input's lines (or, without a line feed,
// its blank-separated words) are the arguments of velk++ -###, run in a
// directory that holds hello.cc, a.c, a.s and lib.o.
// Links: velkdriver_fuzzhost velkhook_cxx velkdriver options diag support trove
#include "driver_host.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string text(reinterpret_cast<const char *>(data), size);
  char sep = text.find('\n') != std::string::npos ? '\n' : ' ';
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); i++)
    if (i == text.size() || text[i] == sep) {
      std::string w = text.substr(start, i - start);
      if (driver_fuzz::harmless(w) && (sep == '\n' || !w.empty()))
        words.push_back(w);
      start = i + 1;
    }
  if (words.size() > 256)
    words.resize(256);

  const std::string &dir = driver_fuzz::work_dir();
  driver_fuzz::write_file(dir + "/hello.cc", "int main() {}\n", 14);
  driver_fuzz::write_file(dir + "/a.c", "int a;\n", 7);
  driver_fuzz::write_file(dir + "/a.s", "\n", 1);
  driver_fuzz::write_file(dir + "/lib.o", "", 0);
  driver_fuzz::write_file(dir + "/opts", "-c hello.cc\n", 12);
  driver_fuzz::run_driver(words);
  return 0;
}
