// The older C++ demangler under each of its styles, with an option word
// taken from the first byte of the input, and the operator-name look-ups
// with result buffers of every small size.
// Links: cuvo_demangle trove
#include <cuvo/legacy-demangle.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  int options = 0;
  if (data[0] & 1)
    options |= DEMANGLE_PARAMS;
  if (data[0] & 2)
    options |= DEMANGLE_ANSI;
  if (data[0] & 4)
    options |= DEMANGLE_JAVA;

  // An exact-size copy, so that a read past the terminator is caught.
  size_t len = size - 1;
  std::unique_ptr<char[]> name(new char[len + 1]);
  std::memcpy(name.get(), data + 1, len);
  name[len] = 0;

  // The current demanglers are fuzzed on their own; the older styles here
  // (the auto style reaches the older scheme when they decline).
  static constexpr int styles[] = {0,           DEMANGLE_ZUN, DEMANGLE_LUCID, DEMANGLE_ARM,
                                   DEMANGLE_HP, DEMANGLE_EDG, DEMANGLE_JAVA};
  for (int style : styles)
    std::free(legacy_cplus_demangle(name.get(), options | style));

  char buf[40];
  for (size_t n : {size_t(0), size_t(1), size_t(9), size_t(12), sizeof buf})
    cplus_demangle_opname(name.get(), buf, n, options);
  cplus_mangle_opname(name.get(), options);
  return 0;
}
