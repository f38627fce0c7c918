// A dynamic link against a shared object of arbitrary bytes: the input,
// written to a file, is the shared object that the test link driver
// (tests/bin/oxl-link of the same tree, or $OXL_LINK_DRIVER) links a valid
// ARM program against (fuzz/elflink_dynamic_app.o, made from
// tests/fixtures/src/linkdyn/fuzzapp.c): its symbols, versions and dynamic
// section feed the PLT, GOT, copy and dynamic relocation decisions.  An
// input starting with 'P' patches the seed shared object instead
// (fuzz/elflink_dynamic_seed.so, ld.lld's link of linkdyn/lib.c), byte
// offset and value from each three bytes after it.  The driver may refuse
// the input with status 1; dying of a signal, a sanitizer report (status
// 99) or a hang is a finding.
// Links: trove
#include "link_driver_case.h"

namespace {

std::vector<std::string> driver_args(const std::string &output, const std::string &input)
{
  static const std::string app = link_driver_fuzz::dir_of(__FILE__) + "/elflink_dynamic_app.o";
  return {"-e", "main", "-o", output, app, input};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  return link_driver_fuzz::run(data, size, "/tmp/elflink-dynamic-XXXXXX", "libin.so", "elflink_dynamic_seed.so",
                               driver_args);
}
