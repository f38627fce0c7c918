// The bounded cursor under every read of bytes that come from outside the
// program: object files and their sections, archives, debug information,
// profile and coverage data, anything a user hands us.
//
// A `byte_reader` holds the bytes (it does not own them), their length,
// the position, the byte order of multi-byte numbers and the first error.
// Its contract, which every reader built on it may rely on:
//
// - No read touches a byte outside [data, data + length), and the position
//   never passes the length; no size or position arithmetic can overflow.
// - A read that does not fit in what is left yields 0 (a null pointer, an
//   empty cursor), records the error with the position where it happened,
//   and leaves the cursor at the end.  Every later read then yields 0 too
//   (unless a `seek` moves the cursor back; the error stays recorded), so
//   a caller reads a whole record field by field and checks `ok()` once at
//   its end, instead of after every field.  `uint_at` reads at an offset
//   without moving, under the same rule.  A read that fits never fails,
//   not even one of no bytes.
// - A LEB128 number cut off by the end yields the bits read so far (a
//   signed one sign-extended from its last byte), consumes what was left
//   and records the error; groups beyond 64 bits contribute nothing.
// - `cstr` is a string whose NUL lies inside the bytes; without one it
//   yields null and records the error.
// - Only the first error is kept; nothing resets it but a new cursor.
// - A cursor never allocates, never throws and is cheap to copy: a copy
//   looks ahead without moving the original, `sub` cuts the next bytes
//   off as a cursor of their own for a nested record, and `until` gives a
//   copy that ends sooner, for fields that must stay inside a record
//   while other reads of the same bytes may go past it.
//
// On-disk records of fixed layout are best written once as structs of
// byte arrays (alignment 1, no padding: static_assert their size) and
// taken whole with `record<T>()`; `field()` then decodes each member in
// the cursor's byte order, with the width the member itself gives.
#ifndef TROVE_BYTE_READER_H
#define TROVE_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

struct byte_reader {
  const unsigned char *data = nullptr;
  size_t length = 0;
  size_t pos = 0;
  bool big_endian = false;
  bool error = false;
  size_t error_pos = 0;  // where the first error happened

  constexpr byte_reader() = default;
  byte_reader(const void *bytes, size_t len, bool big = false)
      : data(static_cast<const unsigned char *>(bytes)), length(bytes != nullptr ? len : 0), big_endian(big)
  {
  }

  bool ok() const { return !error; }
  size_t left() const { return length - pos; }
  bool at_end() const { return pos == length; }
  bool has(size_t n) const { return n <= left(); }
  // The bytes at the position (valid for left() bytes).
  const unsigned char *here() const { return data + pos; }

  // Records an error here (unless one is recorded already) and moves to
  // the end.
  void fail()
  {
    if (!error) {
      error = true;
      error_pos = pos;
    }
    pos = length;
  }

  // Moves to an offset from the start; one beyond the end fails.
  bool seek(size_t to)
  {
    if (to > length) {
      fail();
      return false;
    }
    pos = to;
    return true;
  }

  // The next n bytes, consumed; null when fewer are left (and only then).
  const unsigned char *take(size_t n)
  {
    if (n > left()) {
      fail();
      return nullptr;
    }
    static constexpr unsigned char nothing[1] = {0};
    const unsigned char *p = data != nullptr ? data + pos : nothing;
    pos += n;
    return p;
  }

  bool skip(size_t n) { return take(n) != nullptr; }

  // Decodes n (1 to 8) bytes known to be there.
  static uint64_t load(const unsigned char *p, size_t n, bool big)
  {
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
      v |= static_cast<uint64_t>(p[big ? n - 1 - i : i]) << (8 * i);
    return v;
  }

  // An unsigned number of n bytes (1 to 8; any other width fails).
  uint64_t uint(size_t n)
  {
    if (n == 0 || n > 8) {
      fail();
      return 0;
    }
    const unsigned char *p = take(n);
    return p != nullptr ? load(p, n, big_endian) : 0;
  }

  // The same, sign-extended from its top bit.
  int64_t sint(size_t n)
  {
    uint64_t v = uint(n);
    if (n == 0 || n >= 8)
      return static_cast<int64_t>(v);
    const uint64_t sign = uint64_t{1} << (8 * n - 1);
    return static_cast<int64_t>((v ^ sign) - sign);
  }

  uint8_t u8() { return static_cast<uint8_t>(uint(1)); }
  uint16_t u16() { return static_cast<uint16_t>(uint(2)); }
  uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
  uint64_t u64() { return uint(8); }

  // Reads at an offset from the start without moving; out of range
  // yields 0 and records the error like any other read.
  uint64_t uint_at(size_t off, size_t n)
  {
    if (off > length || n > length - off || n == 0 || n > 8) {
      if (!error) {
        error = true;
        error_pos = off < length ? off : length;
      }
      return 0;
    }
    return load(data + off, n, big_endian);
  }

  uint64_t uleb() { return leb(false); }
  int64_t sleb() { return static_cast<int64_t>(leb(true)); }

  // A NUL-terminated string; the position moves past its NUL.
  const char *cstr()
  {
    const unsigned char *p = here();
    const void *nul = left() != 0 ? memchr(p, 0, left()) : nullptr;
    if (nul == nullptr) {
      fail();
      return nullptr;
    }
    pos += static_cast<size_t>(static_cast<const unsigned char *>(nul) - p) + 1;
    return reinterpret_cast<const char *>(p);
  }

  // The next n bytes as a cursor of the same byte order, consumed from
  // this one; an empty, failed cursor (and this one failed) when fewer
  // are left.
  byte_reader sub(size_t n)
  {
    byte_reader r;
    r.big_endian = big_endian;
    const unsigned char *p = take(n);
    if (p == nullptr) {
      r.fail();
      return r;
    }
    r.data = p;
    r.length = n;
    return r;
  }

  // A copy that ends at offset end (or where this one ends, if sooner),
  // for a nested record whose fields may not run past its end while the
  // reading goes on in this one.
  byte_reader until(size_t end) const
  {
    byte_reader r = *this;
    if (end < r.length)
      r.length = end;
    if (r.pos > r.length)
      r.pos = r.length;
    return r;
  }

  // The next sizeof(Record) bytes as a record of byte arrays; null when
  // fewer are left.
  template <class Record>
  const Record *record()
  {
    static_assert(alignof(Record) == 1, "a record of bytes has no alignment");
    return reinterpret_cast<const Record *>(take(sizeof(Record)));
  }

  // A member of such a record, in this cursor's byte order.
  template <size_t N>
  uint64_t field(const unsigned char (&f)[N]) const
  {
    static_assert(N >= 1 && N <= 8, "a number of 1 to 8 bytes");
    return load(f, N, big_endian);
  }

private:
  uint64_t leb(bool sign)
  {
    uint64_t result = 0;
    unsigned int shift = 0;
    unsigned char byte = 0;
    for (;;) {
      if (pos == length) {
        // Cut off by the end: keep what was read.
        fail();
        break;
      }
      byte = data[pos++];
      if (shift < 64) {
        result |= static_cast<uint64_t>(byte & 0x7f) << shift;
        shift += 7;
      }
      if ((byte & 0x80) == 0)
        break;
    }
    if (sign && shift < 64 && (byte & 0x40) != 0)
      result |= ~uint64_t{0} << shift;
    return result;
  }
};

// What a file can hold, for readers that keep a stream (and so cannot
// bound their reads by a cursor over the bytes): its size, or 0 when that
// cannot be learnt, which admits any range.  This is the one test of a
// range or a size read from a file against the file.
struct file_extent {
  uint64_t size = 0;

  // Whether len bytes at pos can lie in the file.  With pos 0 it caps a
  // size read from the file.
  bool holds(uint64_t pos, uint64_t len) const { return size == 0 || (pos <= size && len <= size - pos); }
};

#endif
