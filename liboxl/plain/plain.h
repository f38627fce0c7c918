// What the plain formats (raw binary, Intel hex, S-records, Tektronix hex,
// Verilog images) share: the hexadecimal digit pairs of their records, a
// one-character reader, the report of an unexpected character, and the
// sorted list of data blocks that the writers collect before writing.
// Their target vectors start from the library's defaults
// (oxl_target_defaults).
#ifndef OXL_PLAIN_H
#define OXL_PLAIN_H

#include "oxl-internal.h"

#include <trove/safe-ctype.h>

#include <cstdio>

namespace plain {

// The digits of written records.
constexpr char upper_digits[] = "0123456789ABCDEF";

// Writes v as two upper-case digits at p.
inline void put_hex2(char *p, unsigned int v)
{
  p[0] = upper_digits[(v >> 4) & 0xf];
  p[1] = upper_digits[v & 0xf];
}

// The value of two or four digits already checked with ISXDIGIT.
inline unsigned int hex2(const char *p)
{
  return hex_value(p[0]) << 4 | hex_value(p[1]);
}
inline unsigned int hex4(const char *p)
{
  return hex2(p) << 8 | hex2(p + 2);
}

inline bool all_hex(const char *p, size_t n)
{
  for (size_t i = 0; i < n; i++)
    if (!ISXDIGIT(p[i]))
      return false;
  return true;
}

// The next character of the file, or EOF.  *error is set when the read
// failed for another reason than the end of the file (or of the archive
// member).
int get_byte(oxl *abfd, bool *error);

// A new loadable section ".secN" (N the handle's section count plus one)
// of len bytes at vma, whose records start at file position pos; null when
// it cannot be made.
asection *new_data_section(oxl *abfd, oxl_vma vma, oxl_size_type len, file_ptr pos);

// A reader that meets records other than those its format's scan saw (the
// file changed under it) refuses them rather than decoding something
// else: an assertion report and a bad-value error; returns false.
bool rescan_mismatch();

// Reads n characters; a short read is "file truncated" unless the host
// reported an error.
bool read_chars(oxl *abfd, void *buf, size_t n);

// Reports character c of line lineno as unexpected in a file of the named
// kind ("Intel Hex", "S-record"); at the end of the file (c == EOF) the
// error becomes "file truncated" unless a read error was seen.
void bad_byte(oxl *abfd, unsigned int lineno, int c, bool error, const char *kind);

// A copy of bytes to write at an address.
struct data_block {
  data_block *next;
  oxl_byte *data;
  oxl_vma where;
  oxl_size_type size;
};

// Blocks kept sorted by address.
struct block_list {
  data_block *head;
  data_block *tail;
};

// Copies count bytes for address where into the handle's arena and puts
// them in address order: after the tail when not below it, otherwise
// before the first block at or above the address.
bool add_block(oxl *abfd, block_list *list, oxl_vma where, const void *bytes, oxl_size_type count);

}  // namespace plain

#endif
