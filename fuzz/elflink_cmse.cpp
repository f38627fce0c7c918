// A secure-gateway link with an arbitrary-bytes previous import library:
// valid ARMv8-M secure code with two entry functions
// (fuzz/elflink_cmse_secure.o, made from tests/fixtures/src/cmse/secure.c)
// is linked by the test link driver with the input as --in-implib, and a
// new import library is written.  Inputs starting with 'P' patch the
// import library of that code (fuzz/elflink_cmse_seed.o, written by the
// driver).  The driver may refuse the input with status 1; dying of a
// signal, a sanitizer report (status 99) or a hang is a finding.
// Links: trove
#include "link_driver_case.h"

namespace {

std::vector<std::string> driver_args(const std::string &output, const std::string &input)
{
  static const std::string secure = link_driver_fuzz::dir_of(__FILE__) + "/elflink_cmse_secure.o";
  return {"-static", "-o", output, secure, "--cmse-implib", "--in-implib=" + input, "--out-implib=" + output + ".lib"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  return link_driver_fuzz::run(data, size, "/tmp/elflink-cmse-XXXXXX", "implib.o", "elflink_cmse_seed.o", driver_args);
}
