// A static link of arbitrary bytes with every erratum workaround asked
// for (Cortex-A8, VFP11 in vector mode, STM32L4XX for every load-multiple):
// the scans, veneer records and symbols, stub sizing with the Cortex-A8
// fixes, veneer placement and the section writer's patches run over the
// input.  It is linked by the test link driver with the valid ARM
// start-up object of elflink_final.  The driver may refuse the input with
// status 1; dying of a signal, a sanitizer report (status 99) or a hang is
// a finding.  Seeds: tests/fixtures/src/linkrun/errata-seed.s assembled as
// its first lines say, with and without IT_FAULT (arm_errata_link_seed.o
// is the one without, which inputs starting with 'P' patch).
// Links: trove
#include "link_driver_case.h"

namespace {

std::vector<std::string> driver_args(const std::string &output, const std::string &input)
{
  static const std::string start = link_driver_fuzz::dir_of(__FILE__) + "/elflink_final_start.o";
  return {"-static", "--fix-cortex-a8", "--vfp11-denorm-fix=vector", "--fix-stm32l4xx-629360=all", "-o", output, start,
          input};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  return link_driver_fuzz::run(data, size, "/tmp/arm-errata-link-XXXXXX", "in.o", "arm_errata_link_seed.o",
                               driver_args);
}
