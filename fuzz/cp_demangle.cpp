// Fuzz target of the Itanium C++ demangler: the first three bytes are the
// option word, the rest is the name.  Beyond not crashing, the callback form
// must deliver pieces of at most 255 zero-terminated characters whose text
// equals the string form's.
// Links: trove
#include <trove/demangle.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Collected {
  std::string text;
  static void add(const char *s, size_t n, void *opaque)
  {
    if (n > 255 || s[n] != '\0')
      std::abort();
    static_cast<Collected *>(opaque)->text.append(s, n);
  }
};

void compare(char *str, int ok, const Collected &c)
{
  if ((str != nullptr) != (ok != 0))
    std::abort();
  if (str && c.text != str)
    std::abort();
  std::free(str);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 3)
    return 0;
  int options = data[0] | data[1] << 8 | data[2] << 16;
  std::string name(reinterpret_cast<const char *>(data + 3), size - 3);
  const char *s = name.c_str();

  Collected c;
  int ok = cplus_demangle_v3_callback(s, options, Collected::add, &c);
  compare(cplus_demangle_v3(s, options), ok, c);

  Collected j;
  ok = java_demangle_v3_callback(s, Collected::add, &j);
  compare(java_demangle_v3(s), ok, j);

  int ctor = is_zun_v3_mangled_ctor(s);
  int dtor = is_zun_v3_mangled_dtor(s);
  if (ctor < 0 || ctor > 5 || dtor < 0 || dtor > 5 || (ctor && dtor))
    std::abort();
  return 0;
}
