// How the layers of the object-file library read what a file holds: the
// bounded cursor of the support library (trove/byte-reader.h, whose header
// states its contract) in a handle's byte order, and the one test of a
// file range or size against what the file can hold.
//
// Sizes, offsets and counts read from a file are damage until shown
// otherwise: a table is not allocated for, nor read, before
// the file's extent has said that its bytes can lie there.
#ifndef OXL_READ_H
#define OXL_READ_H

#include "oxl.h"

#include <trove/byte-reader.h>

// A cursor over bytes in the byte order of the handle's section data, or
// of its file headers.  A target of unknown byte order reads big-endian,
// as its accessors do.
inline byte_reader oxl_data_reader(const oxl *abfd, const void *bytes, oxl_size_type len)
{
  return byte_reader(bytes, static_cast<size_t>(len), abfd->target->byteorder != OXL_ENDIAN_LITTLE);
}

inline byte_reader oxl_header_reader(const oxl *abfd, const void *bytes, oxl_size_type len)
{
  return byte_reader(bytes, static_cast<size_t>(len), abfd->target->header_byteorder != OXL_ENDIAN_LITTLE);
}

// What a handle's file can hold: its size (the member's data for a member
// of an ordinary archive), or 0 when that cannot be learnt (a stream
// without a size, a handle without I/O), which admits any range.  The
// test is the support library's, which the coverage readers share.
using oxl_file_extent = file_extent;

// The extent of the handle's file, learnt once for a walk over many
// records.  The error code is left as it was: each caller reports the
// error its reader documents.
oxl_file_extent oxl_file_extent_of(oxl *abfd);

inline bool oxl_file_holds(oxl *abfd, ufile_ptr pos, oxl_size_type len)
{
  return oxl_file_extent_of(abfd).holds(pos, len);
}

// The same for a position read from a file (a negative one never fits),
// with "file truncated" set when the range cannot lie in the file.
bool oxl_file_range_ok(oxl *abfd, file_ptr pos, oxl_size_type len);

// Whether a section's stored bytes (size of them) can be in its file.
// Bytes already in memory, compressed bytes (whose stored size differs)
// and handles without I/O are not limited.
bool oxl_section_fits_file(oxl *abfd, const asection *sec, oxl_size_type size);

// Reads len bytes at pos into buf, after oxl_file_range_ok; a seek or
// read that fails leaves the error it set.
bool oxl_read_file_range(oxl *abfd, file_ptr pos, void *buf, oxl_size_type len);

// The len bytes at pos where the file's read window already holds them,
// to be used in place; null otherwise (no error set: read them instead).
// Valid until the next read of the file.
const oxl_byte *oxl_view_held_range(oxl *abfd, file_ptr pos, oxl_size_type len);

// The same into a new heap buffer of len bytes followed by pad zero bytes
// (the caller frees it); null on failure, with the error set.
oxl_byte *oxl_malloc_file_range(oxl *abfd, file_ptr pos, oxl_size_type len, oxl_size_type pad = 0);

#endif
