// The dispatcher and every demangler behind it, under every style, with
// an option word taken from the first byte of the input; the legacy Rust
// post-processing also runs on the raw text.
// Links: trove
#include <trove/demangle.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  static constexpr int option_bits[8] = {
      DEMANGLE_PARAMS,      DEMANGLE_ANSI,     DEMANGLE_VERBOSE, DEMANGLE_TYPES,
      DEMANGLE_RET_POSTFIX, DEMANGLE_RET_DROP, DEMANGLE_JAVA,    DEMANGLE_NO_RECURSE_LIMIT,
  };
  int options = 0;
  for (int i = 0; i < 8; i++)
    if (data[0] & (1 << i))
      options |= option_bits[i];

  // An exact-size copy, so that a read past the terminator is caught.
  size_t len = size - 1;
  std::unique_ptr<char[]> name(new char[len + 1]);
  std::memcpy(name.get(), data + 1, len);
  name[len] = 0;

  for (const demangler_engine *e = libtrove_demanglers; e->demangling_style_name; e++) {
    cplus_demangle_set_style(e->demangling_style);
    std::free(cplus_demangle(name.get(), options));
    if (e->demangling_style > 0)
      std::free(cplus_demangle(name.get(), options | e->demangling_style));
  }
  cplus_demangle_set_style(auto_demangling);

  rust_is_mangled(name.get());
  size_t n = std::strlen(name.get());
  std::unique_ptr<char[]> text(new char[n + 1]);
  std::memcpy(text.get(), name.get(), n + 1);
  rust_demangle_sym(text.get());
  std::free(ada_demangle(name.get(), 0));
  std::free(dlang_demangle(name.get(), 0));
  return 0;
}
