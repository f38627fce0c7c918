// Message helpers and the byte-order putters of hdrtweak's reader.
#include "elfcomm.h"

#include <cstdarg>
#include <cstdlib>

#include "toolcomm.h"

#include <trove/libtrove.h>

namespace elfcomm {

void (*byte_put)(unsigned char *field, uint64_t value, int size) = byte_put_little_endian;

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

static bool putter_size(int size)
{
  return (size >= 1 && size <= 4) || size == 8;
}

void byte_put_little_endian(unsigned char *field, uint64_t value, int size)
{
  if (!putter_size(size))
    unhandled_size(size);
  for (int i = 0; i < size; i++, value >>= 8)
    field[i] = static_cast<unsigned char>(value);
}

void byte_put_big_endian(unsigned char *field, uint64_t value, int size)
{
  if (!putter_size(size))
    unhandled_size(size);
  for (int i = size - 1; i >= 0; i--, value >>= 8)
    field[i] = static_cast<unsigned char>(value);
}

}  // namespace elfcomm
