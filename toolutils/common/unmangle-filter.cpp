// Demangling names one at a time and inside running text.
#include "unmangle-filter.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::array<bool, 256> symbol_alphabet = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++)
    t[c] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '.';
  return t;
}();

bool in_alphabet(char c)
{
  return symbol_alphabet[static_cast<unsigned char>(c)];
}

}  // namespace

void unmangle_name(const char *name, const unmangle_settings &settings, std::string &out)
{
  const char *p = name;
  if (*p == '.' || *p == '$')
    p++;
  if (settings.strip_underscore && *p == '_')
    p++;
  char *result = cplus_demangle(p, settings.flags);
  if (!result) {
    out += name;
    return;
  }
  if (name[0] == '.')
    out += '.';
  out += result;
  std::free(result);
}

bool has_symbol_alphabet(demangling_styles style)
{
  switch (style) {
  case auto_demangling:
  case zun_v3_demangling:
  case java_demangling:
  case ruda_demangling:
  case dlang_demangling:
  case rust_demangling:
    return true;
  default:
    return false;
  }
}

void unmangle_filter::flush_name(std::string &out)
{
  if (len_ == 0)
    return;
  name_[len_] = 0;
  len_ = 0;
  unmangle_name(name_, settings_, out);
}

void unmangle_filter::feed(const char *data, size_t size, std::string &out)
{
  const char *p = data, *end = data + size;
  while (p < end) {
    // Collect symbol characters while the name has room.
    const char *run = p;
    size_t room = max_name - len_;
    while (p < end && static_cast<size_t>(p - run) < room && in_alphabet(*p))
      p++;
    std::memcpy(name_ + len_, run, static_cast<size_t>(p - run));
    len_ += static_cast<size_t>(p - run);
    if (p == end)
      break;
    // *p ends the name: a separator, or a symbol character that found the
    // buffer full.  It is copied as it stands.
    flush_name(out);
    out += *p++;
    // Copy a run of separators at once.
    const char *sep = p;
    while (p < end && !in_alphabet(*p))
      p++;
    out.append(sep, static_cast<size_t>(p - sep));
  }
}

void unmangle_filter::finish(std::string &out)
{
  flush_name(out);
}
