// Fuzz target: kaliper's profile-data reader over one fixed symbol table
// (the functions of a small image), followed by everything that works on
// what was read: sample assignment, the call graph, the reports and the
// summary file.  The first byte picks the file format and the settings,
// the rest is the profile file.
// Links: kaliper_lib oxl trove
#include "cg.h"
#include "corefile.h"
#include "gmon.h"
#include "hist.h"
#include "kaliper.h"
#include "symtab.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void print_exec_counts();

namespace {

struct run_ended {};

void fixed_image()
{
  static const struct {
    uint64_t addr;
    const char *name;
  } funcs[] = {{0x20114, "helper"}, {0x20180, "leaf"}, {0x2019c, "fact"},  {0x201f8, "is_even"},
               {0x20244, "is_odd"}, {0x20290, "main"}, {0x202dc, "_start"}};
  constexpr unsigned int n = sizeof funcs / sizeof funcs[0];
  symtab.base = static_cast<sym_entry *>(std::calloc(n, sizeof(sym_entry)));
  for (unsigned int i = 0; i < n; i++) {
    symtab.base[i].addr = funcs[i].addr;
    symtab.base[i].name = funcs[i].name;
    symtab.base[i].is_func = 1;
  }
  symtab.len = n;
  symtab.limit = symtab.base + n;
  text_section_end = 0x202ef;
  symtab_finalize(&symtab);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Reports go nowhere (the messages stay on standard error, where the
  // fuzzer's own reports go too).
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (size < 1)
    return 0;
  kaliper_reset();
  done_hook = [](int) { throw run_ended{}; };
  unsigned char mode = data[0];
  file_format = mode & 3;  // automatic, tagged, BSD, 4.4BSD
  line_granularity = (mode >> 2) & 1;
  core_info.big_endian = (mode >> 3) & 1;
  core_info.address_bits = (mode >> 4) & 1 ? 64 : 32;
  bsd_style_output = (mode >> 5) & 1;
  fixed_image();

  FILE *f = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "rb");
  if (f) {
    try {
      gmon_read_stream(f, "fuzz");
      if (hz == 0)
        hz = 1;
      gmon_out_write("/dev/null");
      if (gmon_input & INPUT_HIST) {
        hist_assign_samples();
        hist_print();
      }
      if (gmon_input & INPUT_ARCS) {
        cg_print(cg_assemble());
        cg_print_index();
        cg_print_function_ordering();
      }
      print_exec_counts();
    } catch (const run_ended &) {
    }
    std::fclose(f);
  }
  done_hook = nullptr;
  kaliper_reset();
  return 0;
}
