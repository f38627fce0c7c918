// The bounded byte cursor under every read of file bytes in the backtrace
// reader.  It holds the bytes, their length, the position, the byte order
// and the first error: a read past the end yields 0, records the error and
// leaves the cursor at the end, so that a caller checks once per record.
#ifndef SUPPORT_BACKTRACE_READER_H
#define SUPPORT_BACKTRACE_READER_H

#include <cstddef>
#include <cstdint>

struct bt_reader {
  const unsigned char *data = nullptr;
  size_t length = 0;
  size_t pos = 0;
  bool big_endian = false;
  bool error = false;
  size_t error_pos = 0;  // where the first error happened

  bt_reader() = default;
  bt_reader(const void *bytes, size_t len, bool big) : data(static_cast<const unsigned char *>(bytes)), length(len), big_endian(big) {}

  size_t left() const { return length - pos; }
  bool ok() const { return !error; }
  const unsigned char *here() const { return data + pos; }

  void fail()
  {
    if (!error) {
      error = true;
      error_pos = pos;
    }
    pos = length;
  }

  // The next n bytes, consumed; null after recording the error when fewer
  // are left.
  const unsigned char *take(size_t n)
  {
    if (n > left()) {
      fail();
      return nullptr;
    }
    const unsigned char *p = data + pos;
    pos += n;
    return p;
  }

  bool skip(size_t n) { return take(n) != nullptr; }

  // An unsigned number of n bytes (1 to 8) in the reader's byte order.
  uint64_t uint(size_t n)
  {
    const unsigned char *p = take(n);
    if (p == nullptr)
      return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
      v |= static_cast<uint64_t>(p[big_endian ? n - 1 - i : i]) << (8 * i);
    return v;
  }

  uint8_t u8() { return static_cast<uint8_t>(uint(1)); }
  uint16_t u16() { return static_cast<uint16_t>(uint(2)); }
  uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
  uint64_t u64() { return uint(8); }

  // A cursor over the next n bytes, consumed from this one; empty and
  // failed (like this one) when fewer are left.
  bt_reader sub(size_t n)
  {
    bt_reader r(nullptr, 0, big_endian);
    const unsigned char *p = take(n);
    if (p == nullptr) {
      r.fail();
      return r;
    }
    r.data = p;
    r.length = n;
    return r;
  }
};

// Fixed-width loads from bytes known to be in range.
inline uint64_t bt_load(const unsigned char *p, size_t n, bool big_endian)
{
  bt_reader r(p, n, big_endian);
  return r.uint(n);
}

#endif
