// The backtrace library's ELF reader on arbitrary bytes taken as a whole
// file: header and section checks, symbol tables, build-identifier and
// debug-link searches, compressed debug sections, then the DWARF reader
// and a few pc and symbol lookups.
//
// Input: the file.  It is written to a private directory and read through
// the reader's file entry; separate debug files are looked for only there
// and under a debug root that does not exist.
//
// Seeds (fuzz/corpus/backtrace_elf/): "seed-*" are small executables and
// objects made by fuzz/backtrace_seeds (DWARF 2 and 4, 64-bit DWARF,
// function sections, compressed and ".zdebug" sections, a big-endian
// file, build-identifier and debug-link sections); "found-*" are inputs of
// a ten-minute run that added the most coverage.
// Links: support
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "backtrace_mappings.h"

namespace {

void quiet(void *, const char *, int) {}
int frame(void *, uintptr_t, const char *, int, const char *)
{
  return 0;
}
void symbol(void *, uintptr_t, const char *, uintptr_t, uintptr_t) {}

std::string &input_path()
{
  static std::string path;
  return path;
}

char dir[] = "/tmp/backtrace-elf-fuzz-XXXXXX";

void remove_dir()
{
  unlink(input_path().c_str());
  rmdir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  if (mkdtemp(dir) == nullptr)
    abort();
  input_path() = std::string(dir) + "/in";
  atexit(remove_dir);
  static std::string root = std::string(dir) + "/no-such-root";
  backtrace_set_debug_root(root.c_str());
  backtrace_fuzz::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  int fd = open(input_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return 0;
  bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (!written)
    return 0;
  backtrace_context *state = backtrace_create_state(nullptr, 0, quiet, nullptr);
  if (state != nullptr && backtrace_add_elf_file(state, input_path().c_str(), quiet, nullptr)) {
    static const uintptr_t pcs[] = {0, 1, 0x1000, 0x10000, 0x200000, 0x201000, 0x401000, 0x40000000};
    for (uintptr_t pc : pcs) {
      backtrace_pcinfo(state, pc, frame, quiet, nullptr);
      backtrace_syminfo(state, pc, symbol, quiet, nullptr);
    }
  }
  backtrace_fuzz::release_all();
  return 0;
}
