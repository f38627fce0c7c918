// Message helpers and the byte-order getters and putters of hdrtweak's reader.
#include "elfcomm.h"

#include <cstdarg>
#include <cstdlib>

#include "toolcomm.h"

#include <trove/libtrove.h>

namespace elfcomm {

// Converts byte fields to integers and back, and prints diagnostics. Both pointers start out
// little-endian and select_byte_order switches them together, so it has to run before a file's
// fields are accessed through them. That choice is process-wide: byte_get_signed and byte_get_64
// follow it, while the functions named for a byte order ignore it.
uint64_t (*byte_get)(const unsigned char *field, int size) = byte_get_little_endian;
void (*byte_put)(unsigned char *field, uint64_t value, int size) = byte_put_little_endian;

void select_byte_order(bool big_endian)
{
  byte_get = big_endian ? byte_get_big_endian : byte_get_little_endian;
  byte_put = big_endian ? byte_put_big_endian : byte_put_little_endian;
}

static void vmessage(const char *kind, const char *format, va_list args)
{
  stdout_flush();
  std::fprintf(stderr, "%s: %s: ", program_name, kind);
  std::vfprintf(stderr, format, args);
}

void error(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vmessage("Error", format, args);
  va_end(args);
}

void warn(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vmessage("Warning", format, args);
  va_end(args);
}

[[noreturn]] static void unhandled_size(int size)
{
  error("Unhandled data length: %d\n", size);
  std::abort();
}

static void check_getter_size(int size)
{
  if (size < 1 || size > 8)
    unhandled_size(size);
}

uint64_t byte_get_little_endian(const unsigned char *field, int size)
{
  check_getter_size(size);
  uint64_t value = 0;
  // Begins at the last byte, the most significant: bytes 34 12 give 0x12, then 0x1234.
  for (int i = size - 1; i >= 0; i--)
    value = value << 8 | field[i];
  return value;
}

uint64_t byte_get_big_endian(const unsigned char *field, int size)
{
  check_getter_size(size);
  uint64_t value = 0;
  for (int i = 0; i < size; i++)
    value = value << 8 | field[i];
  return value;
}

int64_t byte_get_signed(const unsigned char *field, int size)
{
  uint64_t x = byte_get(field, size);
  if (size > 4)
    return static_cast<int64_t>(x);
  // Flipping the sign bit and then subtracting it extends the sign: for one byte, 0xff becomes
  // 0x7f, and minus 0x80 that wraps to -1, while 0x7f comes back as 0x7f.
  const uint64_t sign = uint64_t{1} << (size * 8 - 1);
  return static_cast<int64_t>((x ^ sign) - sign);
}

void byte_get_64(const unsigned char *field, uint64_t *high, uint64_t *low)
{
  // The order is told from the pointer itself, so any other getter stored there would count as
  // little-endian.
  if (byte_get == byte_get_big_endian) {
    *high = byte_get_big_endian(field, 4);
    *low = byte_get_big_endian(field + 4, 4);
  } else {
    *high = byte_get_little_endian(field + 4, 4);
    *low = byte_get_little_endian(field, 4);
  }
}

static bool putter_size(int size)
{
  // Narrower than the getters' range: 5 to 7 bytes can be read but not stored.
  return (size >= 1 && size <= 4) || size == 8;
}

void byte_put_little_endian(unsigned char *field, uint64_t value, int size)
{
  if (!putter_size(size))
    unhandled_size(size);
  // Higher bits are dropped silently: 0x12345 in 2 bytes is stored as 45 23.
  for (int i = 0; i < size; i++, value >>= 8)
    field[i] = static_cast<unsigned char>(value);
}

void byte_put_big_endian(unsigned char *field, uint64_t value, int size)
{
  if (!putter_size(size))
    unhandled_size(size);
  // Fills backwards because the low byte comes off the value first.
  for (int i = size - 1; i >= 0; i--, value >>= 8)
    field[i] = static_cast<unsigned char>(value);
}

}  // namespace elfcomm
