// Byte-level I/O of profile data files.  Every multi-byte field is in the
// byte order of the profiled image's data, and addresses have the image's
// address size; a 4-byte address is widened with sign extension when the
// image's format asks for it.
#include "corefile.h"
#include "gmon.h"
#include "kaliper.h"

#include <cstring>
#include <oxl.h>

// Moves fixed-width numbers between profile data and host integers, taking byte order and address
// size from core_info. Reads advance the in-memory cursor of a gmon_file, while writes lay the
// bytes out in a local buffer and hand them to a stdio stream. Address reads and writes ask for
// the pointer size first, so an image that is neither 32- nor 64-bit ends the run there. Number
// reads and writes return non-zero on failure, which leaves the caller to decide whether a short
// read is an error.
unsigned int gmon_get_ptr_size()
{
  int bits = core_info.address_bits;
  if (bits != 32 && bits != 64) {
    std::fprintf(stderr, "%s: address size has unexpected value of %u\n", whoami, static_cast<unsigned int>(bits));
    done(1);
  }
  return static_cast<unsigned int>(bits / 8);
}

uint64_t gmon_vma_max()
{
  return gmon_get_ptr_size() == 4 ? 0xffffffffu : ~uint64_t{0};
}

// A short read is no failure here: with 4 bytes left, a request for 10 copies 4 and returns 4.
size_t gmon_io_read_some(gmon_file *f, void *buf, size_t n)
{
  if (n > f->in.left())
    n = f->in.left();
  if (n != 0)
    std::memcpy(buf, f->in.take(n), n);
  return n;
}

int gmon_io_read(gmon_file *f, void *buf, size_t n)
{
  const unsigned char *p = f->in.take(n);
  if (p == nullptr)
    return 1;
  if (n != 0)
    std::memcpy(buf, p, n);
  return 0;
}

int gmon_io_getc(gmon_file *f)
{
  // EOF is negative, so it cannot be confused with a byte value of 0 to 255.
  return f->in.at_end() ? EOF : f->in.u8();
}

namespace {

// On failure the output is left unset, so callers must test the result before using it.
int read_number(gmon_file *f, size_t size, uint64_t *v)
{
  if (!f->in.has(size)) {
    f->in.fail();
    return 1;
  }
  *v = f->in.uint(size);
  return 0;
}

}  // namespace

int gmon_io_read_16(gmon_file *f, unsigned int *v)
{
  uint64_t x;
  if (read_number(f, 2, &x))
    return 1;
  *v = static_cast<unsigned int>(x);
  return 0;
}

int gmon_io_read_32(gmon_file *f, unsigned int *v)
{
  uint64_t x;
  if (read_number(f, 4, &x))
    return 1;
  *v = static_cast<unsigned int>(x);
  return 0;
}

int gmon_io_read_64(gmon_file *f, uint64_t *v)
{
  return read_number(f, 8, v);
}

int gmon_io_read_vma(gmon_file *f, uint64_t *v)
{
  if (gmon_get_ptr_size() == 8)
    return gmon_io_read_64(f, v);
  unsigned int w;
  if (gmon_io_read_32(f, &w))
    return 1;
  // With sign extension, 0x80001000 becomes 0xffffffff80001000; without it the upper half is zero.
  if (core_info.sign_extend == 1)
    *v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w)));
  else
    *v = w;
  return 0;
}

int gmon_io_write(FILE *f, const void *buf, size_t n)
{
  return std::fwrite(buf, 1, n, f) == n ? 0 : 1;
}

int gmon_io_write_8(FILE *f, unsigned int v)
{
  unsigned char b = static_cast<unsigned char>(v);
  return gmon_io_write(f, &b, 1);
}

int gmon_io_write_16(FILE *f, unsigned int v)
{
  unsigned char b[2];
  if (core_info.big_endian)
    oxl_putb16(v, b);
  else
    oxl_putl16(v, b);
  return gmon_io_write(f, b, 2);
}

int gmon_io_write_32(FILE *f, unsigned int v)
{
  unsigned char b[4];
  if (core_info.big_endian)
    oxl_putb32(v, b);
  else
    oxl_putl32(v, b);
  return gmon_io_write(f, b, 4);
}

int gmon_io_write_64(FILE *f, uint64_t v)
{
  unsigned char b[8];
  if (core_info.big_endian)
    oxl_putb64(v, b);
  else
    oxl_putl64(v, b);
  return gmon_io_write(f, b, 8);
}

int gmon_io_write_vma(FILE *f, uint64_t v)
{
  if (gmon_get_ptr_size() == 8)
    return gmon_io_write_64(f, v);
  // Keeping the low 32 bits undoes the sign extension made on reading.
  return gmon_io_write_32(f, static_cast<unsigned int>(v));
}

void gmon_eof(const char *filename)
{
  std::fprintf(stderr, "%s: %s: unexpected end of file\n", whoami, filename);
  done(1);
}

void gmon_write_failed(const char *filename)
{
  std::perror(filename);
  done(1);
}
