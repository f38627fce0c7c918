// unmangle's filter over running text.  The first byte picks the style and
// the settings, the second the size of the pieces the rest arrives in; the
// output must not depend on how the text was cut.
// Links: toolcomm trove
#include "unmangle-filter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

std::string run(const unmangle_settings &settings, const uint8_t *data, size_t size, size_t piece)
{
  auto filter = std::make_unique<unmangle_filter>(settings);
  std::string out;
  for (size_t i = 0; i < size; i += piece)
    filter->feed(reinterpret_cast<const char *>(data) + i, std::min(piece, size - i), out);
  filter->finish(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  static constexpr demangling_styles styles[] = {auto_demangling, zun_v3_demangling, java_demangling,
                                                 ruda_demangling, dlang_demangling,  rust_demangling,
                                                 auto_demangling, auto_demangling};
  unmangle_settings settings;
  if (data[0] & 0x08)
    settings.flags &= ~DEMANGLE_PARAMS;
  if (data[0] & 0x10)
    settings.flags &= ~DEMANGLE_VERBOSE;
  if (data[0] & 0x20)
    settings.flags |= DEMANGLE_TYPES;
  if (data[0] & 0x40)
    settings.strip_underscore = true;
  cplus_demangle_set_style(styles[data[0] & 7]);
  size_t piece = data[1] % 64 + 1;

  std::string whole = run(settings, data + 2, size - 2, size);
  std::string cut = run(settings, data + 2, size - 2, piece);
  cplus_demangle_set_style(auto_demangling);
  if (whole != cut)
    __builtin_trap();
  return 0;
}
