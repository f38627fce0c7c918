// Links of arbitrary bytes for the ARM target variants: the input is
// linked by the test link driver (see link_driver_case.h) into an FDPIC
// program or shared object, a VxWorks or NaCl shared object or a Symbian
// program, the variant chosen by the input's last byte.  The driver may
// refuse the input with status 1; dying of a signal, a sanitizer report
// (status 99) or a hang is a finding.  Seeds: FDPIC objects with every
// function-descriptor relocation and plain objects with PLT calls and GOT
// words (the test link cases' sources); inputs starting with 'P' patch the
// FDPIC seed.
// Links: trove
#include "link_driver_case.h"

namespace {

unsigned int variant = 0;

std::vector<std::string> driver_args(const std::string &output, const std::string &input)
{
  static const char *const forms[][2] = {{"elf32-littlearm-fdpic", "-static"},
                                         {"elf32-littlearm-fdpic", "-shared"},
                                         {"elf32-littlearm-vxworks", "-shared"},
                                         {"elf32-littlearm-nacl", "-shared"},
                                         {"elf32-littlearm-symbian", "-e0"}};
  const auto &f = forms[variant % (sizeof forms / sizeof forms[0])];
  return {"--oformat", f[0], f[1], "-o", output, input};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  variant = size > 0 ? data[size - 1] : 0;
  return link_driver_fuzz::run(data, size, "/tmp/elflink-variants-XXXXXX", "in.o", "elflink_variants_seed.o",
                               driver_args);
}
