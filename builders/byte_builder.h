// Bytes of a chosen byte order for tests and fuzz targets that write binary
// records by hand: fixed-width numbers, LEB128 numbers, strings, and
// patches at an offset of what was written.
#ifndef KORVEL_BUILDERS_BYTE_BUILDER_H
#define KORVEL_BUILDERS_BYTE_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel_test {

struct Bytes {
  std::string s;
  bool big = false;

  explicit Bytes(bool big_endian = false) : big(big_endian) {}
  size_t size() const { return s.size(); }

  // The low n bytes of v.
  Bytes &un(uint64_t v, int n)
  {
    for (int i = 0; i < n; i++)
      s.push_back(static_cast<char>(v >> (8 * (big ? n - 1 - i : i))));
    return *this;
  }
  Bytes &u8(uint64_t v) { return un(v, 1); }
  Bytes &u16(uint64_t v) { return un(v, 2); }
  Bytes &u32(uint64_t v) { return un(v, 4); }
  Bytes &u64(uint64_t v) { return un(v, 8); }
  Bytes &uleb(uint64_t v)
  {
    do {
      uint8_t b = v & 0x7f;
      v >>= 7;
      s.push_back(static_cast<char>(b | (v != 0 ? 0x80 : 0)));
    } while (v != 0);
    return *this;
  }
  Bytes &sleb(int64_t v)
  {
    for (;;) {
      uint8_t b = v & 0x7f;
      v >>= 7;
      bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
      s.push_back(static_cast<char>(b | (done ? 0 : 0x80)));
      if (done)
        return *this;
    }
  }
  // t and its NUL.
  Bytes &str(std::string_view t)
  {
    s.append(t);
    s.push_back('\0');
    return *this;
  }
  Bytes &raw(std::string_view t)
  {
    s.append(t);
    return *this;
  }
  // Overwrites n bytes at offset at with v.
  void put(size_t at, uint64_t v, int n)
  {
    for (int i = 0; i < n; i++)
      s[at + i] = static_cast<char>(v >> (8 * (big ? n - 1 - i : i)));
  }
  void put32(size_t at, uint64_t v) { put(at, v, 4); }
};

}  // namespace korvel_test

#endif
