// Profile data files: the byte-level I/O in the image's byte order and
// address size, reading the tagged and BSD formats, and writing the sums.
#ifndef KALIPER_GMON_H
#define KALIPER_GMON_H

#include <trove/byte-reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The version word of 4.4BSD files.
constexpr uint32_t GMONVERSION = 0x51879;
constexpr int GMON_MAGIC_LEN = 4;
constexpr int GMON_HDRSIZE = 20;
constexpr unsigned int GMON_VERSION = 1;

enum gmon_record_tag {
  GMON_TAG_TIME_HIST = 0,
  GMON_TAG_CG_ARC = 1,
  GMON_TAG_BB_COUNT = 2,
};

// An input profile file: its bytes, read whole (so that a BSD file, whose
// header is read twice, can also come through a pipe), under a cursor in
// the image's byte order; and whether the reading stopped at a host error
// rather than at the end.
struct gmon_file {
  const char *name;
  byte_reader in;
  bool read_error;
  int read_errno;
};

extern unsigned int gmon_file_version;

// 4 or 8: the size of an address in the profile files of this image.
unsigned int gmon_get_ptr_size();

// Reads; each returns 0 on success, non-zero on a short read (after which
// the file is read to its end).
int gmon_io_read(gmon_file *f, void *buf, size_t n);
int gmon_io_read_16(gmon_file *f, unsigned int *v);
int gmon_io_read_32(gmon_file *f, unsigned int *v);
int gmon_io_read_64(gmon_file *f, uint64_t *v);
int gmon_io_read_vma(gmon_file *f, uint64_t *v);
// As many of n bytes as there are; the number read.
size_t gmon_io_read_some(gmon_file *f, void *buf, size_t n);
// One byte, or EOF.
int gmon_io_getc(gmon_file *f);

// Writes; each returns 0 on success.
int gmon_io_write(FILE *f, const void *buf, size_t n);
int gmon_io_write_8(FILE *f, unsigned int v);
int gmon_io_write_16(FILE *f, unsigned int v);
int gmon_io_write_32(FILE *f, unsigned int v);
int gmon_io_write_64(FILE *f, uint64_t v);
int gmon_io_write_vma(FILE *f, uint64_t v);

// The largest count an address-sized field can hold.
uint64_t gmon_vma_max();

void gmon_out_read(const char *filename);
// The same over a stream already open (the fuzz target, standard input).
void gmon_read_stream(FILE *fp, const char *filename);
void gmon_out_write(const char *filename);

// The profiling clock rate of this machine.
int64_t hertz();

// Prints "%s: %s: unexpected end of file\n" and ends the run.
[[noreturn]] void gmon_eof(const char *filename);
// perror of the file name and the end of the run.
[[noreturn]] void gmon_write_failed(const char *filename);

void gmon_reset();

#endif
