// A whole static link of arbitrary bytes: the input, written to a file,
// is linked by the test link driver (tests/bin/oxl-link of the same tree,
// or $OXL_LINK_DRIVER) with a valid ARM start-up object (fuzz/elflink_final_start.o, made from
// tests/fixtures/src/linkrun/start.s) into an executable.  The driver may
// refuse the input with status 1; dying of a signal, a sanitizer report
// (status 99) or a hang is a finding.  Seeds: clang objects of the linked
// test programs.
// Links: trove
#include "link_driver_case.h"

namespace {

std::vector<std::string> driver_args(const std::string &output, const std::string &input)
{
  static const std::string start = link_driver_fuzz::dir_of(__FILE__) + "/elflink_final_start.o";
  return {"-static", "-o", output, start, input};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  return link_driver_fuzz::run(data, size, "/tmp/elflink-final-XXXXXX", "in.o", "elflink_final_seed.o", driver_args);
}
