// Byte-level I/O of profile data files.  Every multi-byte field is in the
// byte order of the profiled image's data, and addresses have the image's
// address size; a 4-byte address is widened with sign extension when the
// image's format asks for it.
#include "corefile.h"
#include "gmon.h"
#include "kaliper.h"

#include <cstring>
#include <oxl.h>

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

size_t gmon_io_read_some(gmon_file *f, void *buf, size_t n)
{
  auto *out = static_cast<unsigned char *>(buf);
  size_t from_back = f->back_len - f->back_pos;
  if (from_back > n)
    from_back = n;
  std::memcpy(out, f->back + f->back_pos, from_back);
  f->back_pos += from_back;
  if (from_back == n)
    return n;
  return from_back + std::fread(out + from_back, 1, n - from_back, f->fp);
}

int gmon_io_read(gmon_file *f, void *buf, size_t n)
{
  return gmon_io_read_some(f, buf, n) == n ? 0 : 1;
}

int gmon_io_getc(gmon_file *f)
{
  if (f->back_pos < f->back_len)
    return f->back[f->back_pos++];
  return std::getc(f->fp);
}

int gmon_io_read_16(gmon_file *f, unsigned int *v)
{
  unsigned char b[2];
  if (gmon_io_read(f, b, 2))
    return 1;
  *v = static_cast<unsigned int>(core_info.big_endian ? oxl_getb16(b) : oxl_getl16(b));
  return 0;
}

int gmon_io_read_32(gmon_file *f, unsigned int *v)
{
  unsigned char b[4];
  if (gmon_io_read(f, b, 4))
    return 1;
  *v = static_cast<unsigned int>(core_info.big_endian ? oxl_getb32(b) : oxl_getl32(b));
  return 0;
}

int gmon_io_read_64(gmon_file *f, uint64_t *v)
{
  unsigned char b[8];
  if (gmon_io_read(f, b, 8))
    return 1;
  *v = core_info.big_endian ? oxl_getb64(b) : oxl_getl64(b);
  return 0;
}

int gmon_io_read_vma(gmon_file *f, uint64_t *v)
{
  if (gmon_get_ptr_size() == 8)
    return gmon_io_read_64(f, v);
  unsigned int w;
  if (gmon_io_read_32(f, &w))
    return 1;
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
