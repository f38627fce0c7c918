// Compressed sections: the older "ZLIB" form (4 bytes "ZLIB", the
// uncompressed size as 8 big-endian bytes, the zlib stream) and a format's
// own form, whose compression header the format's hooks read and write
// (ELF: a section flagged SHF_COMPRESSED whose contents begin with type,
// size and alignment; elf/elf-compress.cpp).  Reading is transparent: a
// section prepared for decompression reports its uncompressed size and its
// whole contents come back inflated.  Output sections can be compressed.

#include "oxl-internal.h"

#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

// Gives 0 when the format has no hook for a compression header. Callers here take 0 as the sign of
// the older form and use its 12 bytes instead, 4 for the mark and 8 for the size. The section may
// be null, as oxl_compress_section_contents passes it.
unsigned int oxl_get_compression_header_size(oxl *abfd, asection *sec)
{
  const oxl_format_hooks *hooks = oxl_format_hooks_of(abfd);
  if (hooks == nullptr || hooks->compression_header_size == nullptr)
    return 0;
  return hooks->compression_header_size(abfd, sec);
}

// False stands both for a format without the hook and for a header that the hook refuses; callers
// treat the two alike. The outputs are written by the hook alone, so callers that need a default
// set it before the call.
bool oxl_check_compression_header(oxl *abfd, oxl_byte *contents, asection *sec, oxl_size_type *uncompressed_size,
                                  unsigned int *uncompressed_alignment_power)
{
  const oxl_format_hooks *hooks = oxl_format_hooks_of(abfd);
  if (hooks == nullptr || hooks->check_compression_header == nullptr)
    return false;
  return hooks->check_compression_header(abfd, contents, sec, uncompressed_size, uncompressed_alignment_power);
}

// The handle must have OXL_FILE_COMPRESS set before anything is compressed through it, since a
// call without the flag ends the program. The hook is given no size, so the section must carry the
// uncompressed size at the time of the call.
void oxl_update_compression_header(oxl *abfd, oxl_byte *contents, asection *sec)
{
  if ((abfd->flags & OXL_FILE_COMPRESS) == 0)
    _oxl_abort(__FILE__, __LINE__, __func__);
  const oxl_format_hooks *hooks = oxl_format_hooks_of(abfd);
  if (hooks != nullptr && hooks->update_compression_header != nullptr)
    hooks->update_compression_header(abfd, contents, sec);
}

// Inflates one or more zlib streams stored back to back; true only when
// they fill the output exactly.
static bool decompress_contents(const oxl_byte *compressed, oxl_size_type compressed_size, oxl_byte *out,
                                oxl_size_type out_size)
{
  // zlib counts its input and output in uInt, so a larger size would be cut short by the casts
  // below.
  if (compressed_size > UINT_MAX || out_size > UINT_MAX)
    return false;
  z_stream strm;
  // Zeroed allocator fields make zlib use its own default allocator.
  memset(&strm, 0, sizeof strm);
  strm.next_in = const_cast<Bytef *>(compressed);
  strm.avail_in = static_cast<uInt>(compressed_size);
  strm.next_out = out;
  strm.avail_out = static_cast<uInt>(out_size);
  int rc = inflateInit(&strm);
  // Each turn inflates one stream. inflateReset leaves the input and output positions alone, so
  // the next turn goes on with the following stream and appends its output. With Z_FINISH any
  // result but Z_STREAM_END means a damaged or cut stream, or one too big for the room left; rc
  // then stays different from Z_OK and the function fails. Input left over once the output is full
  // is ignored.
  while (strm.avail_in > 0 && strm.avail_out > 0) {
    if (rc != Z_OK)
      break;
    rc = inflate(&strm, Z_FINISH);
    if (rc != Z_STREAM_END)
      break;
    rc = inflateReset(&strm);
  }
  int end = inflateEnd(&strm);
  return rc == Z_OK && end == Z_OK && strm.avail_out == 0;
}

// The uncompressed size in the older form's header: "ZLIB" and 8
// big-endian bytes.
static oxl_size_type zlib_form_size(const oxl_byte *header)
{
  // Eight bytes from offset 4: 00 00 00 00 00 00 01 00 gives 256.
  return byte_reader(header, 12, true).uint_at(4, 8);
}

// An uncompressed size read from a file, checked against what the stored
// bytes could possibly inflate to before anything is allocated for it.
static bool plausible_uncompressed_size(oxl_size_type uncompressed, oxl_size_type stored)
{
  // The upper bound is the one decompress_contents can handle, so a size that passes here is not
  // refused there.
  if (uncompressed > UINT_MAX)
    return false;
  // The constant term leaves room for tiny sections: with no stored bytes at all, up to 1024
  // uncompressed bytes still pass.
  return uncompressed <= stored * OXL_MAX_INFLATE_RATIO + 1024;
}

// The three outputs are filled whatever the answer. A format header that fails its check still
// gives true, with a header size of -1, so a caller must look at both values. For plain contents
// the size reported is the section's own.
bool oxl_is_section_compressed_with_header(oxl *abfd, asection *sec, int *compression_header_size,
                                           oxl_size_type *uncompressed_size, unsigned int *uncompressed_align_power)
{
  unsigned int header_size = oxl_get_compression_header_size(abfd, sec);
  // The header is read into a fixed buffer of 24 bytes, so a format with a longer header needs
  // that buffer enlarged in each function that has one.
  if (header_size > 24)
    _oxl_abort(__FILE__, __LINE__, __func__);
  oxl_byte header[24];
  unsigned int n = header_size != 0 ? header_size : 12;

  unsigned int saved = sec->compress_status;
  // The stored bytes are wanted, not inflated ones, so the section poses as uncompressed during
  // the read. The saved state must be put back on every path, which is why nothing returns before
  // that.
  sec->compress_status = SECTION_NOT_COMPRESSED;
  bool compressed = oxl_get_section_contents(abfd, sec, header, 0, n);
  if (compressed && header_size == 0)
    compressed = memcmp(header, "ZLIB", 4) == 0;

  int hsize = static_cast<int>(header_size);
  oxl_size_type size = sec->size;
  unsigned int power = 0;
  if (compressed) {
    if (header_size != 0) {
      // The hook gets the local size and power, so this query leaves the section's own size and
      // alignment as they were.
      if (!oxl_check_compression_header(abfd, header, sec, &size, &power))
        hsize = -1;
    } else if (strcmp(sec->name, ".debug_str") == 0 && isprint(header[4])) {
      // A string section that happens to begin with the text ZLIB.
      compressed = false;
    } else {
      size = zlib_form_size(header);
    }
  }
  sec->compress_status = saved;
  *compression_header_size = hsize;
  *uncompressed_size = size;
  *uncompressed_align_power = power;
  return compressed;
}

bool oxl_is_section_compressed(oxl *abfd, asection *sec)
{
  int header_size;
  oxl_size_type size;
  unsigned int power;
  // Narrower than the query it calls: a header that failed its check (-1) and an uncompressed size
  // of 0 both count as not compressed.
  return oxl_is_section_compressed_with_header(abfd, sec, &header_size, &size, &power) && header_size != -1 &&
         size != 0;
}

// Switches a section to transparent reading without inflating anything yet. From then on its size
// is the uncompressed one and the stored size lives in compressed_size;
// oxl_get_full_section_contents does the inflating when asked.
bool oxl_init_section_decompress_status(oxl *abfd, asection *sec)
{
  unsigned int header_size = oxl_get_compression_header_size(abfd, sec);
  if (header_size > 24)
    _oxl_abort(__FILE__, __LINE__, __func__);
  oxl_byte header[24];
  unsigned int n = header_size != 0 ? header_size : 12;
  // Works once on an untouched section. A second call would take the uncompressed size for the
  // stored one, so any earlier change of state is refused.
  if (oxl_section_rawsize(sec) != 0 || sec->contents != nullptr || sec->compress_status != SECTION_NOT_COMPRESSED ||
      !oxl_get_section_contents(abfd, sec, header, 0, n)) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  oxl_size_type size;
  unsigned int power = 0;
  if (header_size == 0) {
    if (memcmp(header, "ZLIB", 4) != 0) {
      oxl_set_error(oxl_error_wrong_format);
      return false;
    }
    size = zlib_form_size(header);
  } else if (!oxl_check_compression_header(abfd, header, sec, &size, &power)) {
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  // The section is changed only after this last check, so a failed call leaves its size, alignment
  // and state as they were.
  if (!plausible_uncompressed_size(size, sec->size)) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // The stored size must be saved before the next line overwrites it.
  oxl_section_link(sec)->compressed_size = sec->size;
  sec->size = size;
  // The older form records no alignment, so power is still 0 here and the section ends up with
  // byte alignment.
  sec->alignment_power = power;
  sec->compress_status = SECTION_DECOMPRESS_SIZED;
  return true;
}

// A null *ptr asks for a new buffer, which the caller frees; otherwise *ptr must have room for the
// section's whole limit. An empty section succeeds and sets *ptr to null, even if the caller
// passed a buffer.
bool oxl_get_full_section_contents(oxl *abfd, asection *sec, oxl_byte **ptr)
{
  oxl_size_type sz = oxl_get_section_limit(abfd, sec);
  if (sz == 0) {
    *ptr = nullptr;
    return true;
  }
  oxl_byte *p = *ptr;
  switch (sec->compress_status) {
  case SECTION_NOT_COMPRESSED:
    if (p == nullptr) {
      // Stored bytes cannot outnumber the file's; a size beyond that is
      // damage, not something to allocate for.
      if ((sec->flags & OXL_SEC_HAS_CONTENTS) != 0 && !oxl_section_fits_file(abfd, sec, sz)) {
        _oxl_error_handler("error: %pB(%pA) is too large (%#lx bytes)", abfd, sec, static_cast<unsigned long>(sz));
        oxl_set_error(oxl_error_file_truncated);
        return false;
      }
      p = static_cast<oxl_byte *>(oxl_malloc(sz));
      if (p == nullptr) {
        if (oxl_get_error() == oxl_error_no_memory)
          _oxl_error_handler("error: %pB(%pA) is too large (%#lx bytes)", abfd, sec, static_cast<unsigned long>(sz));
        return false;
      }
    }
    if (!oxl_get_section_contents(abfd, sec, p, 0, sz)) {
      // Only a buffer allocated here is freed. When the caller gave one, p equals *ptr and stays
      // the caller's.
      if (*ptr != p)
        free(p);
      return false;
    }
    *ptr = p;
    return true;

  case SECTION_DECOMPRESS_SIZED: {
    oxl_size_type csize = oxl_section_link(sec)->compressed_size;
    // Tested again before allocating, because the size may have changed since the section was
    // prepared.
    if (!plausible_uncompressed_size(sz, csize)) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    // The stored bytes, like any others, cannot outnumber the file's.
    if (!oxl_file_holds(abfd, 0, csize)) {
      _oxl_error_handler("error: %pB(%pA) is too large (%#lx bytes)", abfd, sec, static_cast<unsigned long>(csize));
      oxl_set_error(oxl_error_file_truncated);
      return false;
    }
    auto *compressed = static_cast<oxl_byte *>(oxl_malloc(csize));
    if (compressed == nullptr)
      return false;
    // Read the stored bytes as they are.
    oxl_size_type save_rawsize = oxl_section_rawsize(sec);
    oxl_size_type save_size = sec->size;
    // For this one read the section is made to look like a plain one of csize bytes: no
    // compression, no rawsize, the stored size as its size. All three are restored before the
    // result is tested, so a failed read leaves the section usable.
    sec->compress_status = SECTION_NOT_COMPRESSED;
    if (save_rawsize != 0)
      oxl_section_link(sec)->rawsize = 0;
    sec->size = csize;
    bool ok = oxl_get_section_contents(abfd, sec, compressed, 0, csize);
    if (save_rawsize != 0)
      oxl_section_link(sec)->rawsize = save_rawsize;
    sec->size = save_size;
    sec->compress_status = SECTION_DECOMPRESS_SIZED;
    if (!ok) {
      free(compressed);
      return false;
    }
    if (p == nullptr) {
      p = static_cast<oxl_byte *>(oxl_malloc(sz));
      if (p == nullptr) {
        free(compressed);
        return false;
      }
    }
    unsigned int header_size = oxl_get_compression_header_size(abfd, sec);
    if (header_size == 0)
      header_size = 12;
    // The length test comes first because the subtraction is unsigned: 8 stored bytes less a
    // 12-byte header would wrap to a huge count.
    if (csize < header_size || !decompress_contents(compressed + header_size, csize - header_size, p, sz)) {
      oxl_set_error(oxl_error_bad_value);
      if (p != *ptr)
        free(p);
      free(compressed);
      return false;
    }
    free(compressed);
    *ptr = p;
    return true;
  }

  case SECTION_COMPRESSED_HELD:
    if (sec->contents == nullptr)
      return false;
    if (p == nullptr) {
      p = static_cast<oxl_byte *>(oxl_malloc(sz));
      if (p == nullptr)
        return false;
      *ptr = p;
    }
    // A caller may pass the held buffer itself; copying it onto itself is skipped, as memcpy does
    // not allow overlap.
    if (p != sec->contents)
      memcpy(p, sec->contents, static_cast<size_t>(sz));
    return true;

  default:
    _oxl_abort(__FILE__, __LINE__, __func__);
  }
}

// Keeps the pointer, not a copy, so the buffer must outlive its use by the section. A section
// waiting to be inflated moves to the held state, and later full reads copy this buffer instead of
// inflating again; it must therefore hold the uncompressed bytes.
void oxl_cache_section_contents(asection *sec, void *contents)
{
  if (sec->compress_status == SECTION_DECOMPRESS_SIZED)
    sec->compress_status = SECTION_COMPRESSED_HELD;
  sec->contents = static_cast<oxl_byte *>(contents);
  sec->flags |= OXL_SEC_IN_MEMORY;
}

// Compresses (or, for bytes already compressed that would not gain,
// decompresses) the contents of a section; the uncompressed size, or 0 on
// failure.  Takes over the heap buffer given.
static oxl_size_type oxl_compress_section_contents(oxl *abfd, asection *sec, oxl_byte *input, oxl_size_type input_size)
{
  // Asked without a section: this is the header size for the new contents, while orig_header
  // describes the bytes as they are now. The two may differ when a section changes form.
  unsigned int new_header = oxl_get_compression_header_size(abfd, nullptr);
  if (new_header == 0)
    new_header = 12;
  int orig_header;
  oxl_size_type orig_usize;
  unsigned int orig_power;
  bool compressed = oxl_is_section_compressed_with_header(abfd, sec, &orig_header, &orig_usize, &orig_power);
  oxl_byte *buffer;
  oxl_size_type compressed_size;

  if (compressed) {
    if (orig_header < 0)
      _oxl_abort(__FILE__, __LINE__, __func__);
    auto old = static_cast<oxl_size_type>(orig_header != 0 ? orig_header : 12);
    if (input_size < old) {
      oxl_set_error(oxl_error_bad_value);
      return 0;
    }
    oxl_size_type zlib_size = input_size - old;
    compressed_size = zlib_size + new_header;
    // The stream is reused, so only the header size changes. With 112 input bytes, an old header
    // of 12 and a new one of 24, the result would take 100 + 24 = 124 bytes; a section of 120
    // uncompressed bytes is then inflated instead.
    if (orig_usize < compressed_size) {
      if (!plausible_uncompressed_size(orig_usize, zlib_size)) {
        oxl_set_error(oxl_error_bad_value);
        return 0;
      }
      buffer = static_cast<oxl_byte *>(oxl_alloc(abfd, orig_usize));
      if (buffer == nullptr)
        return 0;
      sec->size = orig_usize;
      if (!decompress_contents(input + old, zlib_size, buffer, orig_usize)) {
        oxl_set_error(oxl_error_bad_value);
        oxl_release(abfd, buffer);
        return 0;
      }
      free(input);
      sec->contents = buffer;
      sec->alignment_power = orig_power;
      sec->compress_status = SECTION_COMPRESSED_HELD;
      return orig_usize;
    }
    buffer = static_cast<oxl_byte *>(oxl_alloc(abfd, compressed_size));
    if (buffer == nullptr)
      return 0;
    // The header is written while the section shows its uncompressed size; the compressed size
    // replaces it further down.
    sec->size = orig_usize;
    oxl_update_compression_header(abfd, buffer, sec);
    memmove(buffer + new_header, input + old, zlib_size);
  } else {
    uLong bound = compressBound(static_cast<uLong>(input_size));
    buffer = static_cast<oxl_byte *>(oxl_alloc(abfd, new_header + bound));
    if (buffer == nullptr)
      return 0;
    // On entry the room available, on return the length of the stream actually written.
    uLongf dest_len = bound;
    if (compress(buffer + new_header, &dest_len, input, static_cast<uLong>(input_size)) != Z_OK) {
      oxl_release(abfd, buffer);
      oxl_set_error(oxl_error_bad_value);
      return 0;
    }
    compressed_size = new_header + dest_len;
    // The header counts too: 100 bytes that shrink to an 80-byte stream plus a 24-byte header make
    // 104, so the original is kept. The section then holds the input buffer itself, which must not
    // be freed here.
    if (compressed_size >= input_size) {
      // No gain: keep the bytes as they are.
      oxl_release(abfd, buffer);
      sec->contents = input;
      sec->compress_status = SECTION_NOT_COMPRESSED;
      return input_size;
    }
    sec->size = input_size;
    oxl_update_compression_header(abfd, buffer, sec);
  }
  free(input);
  sec->contents = buffer;
  sec->size = compressed_size;
  sec->compress_status = SECTION_COMPRESSED_HELD;
  return input_size;
}

// Compresses a section of a file being read, in memory. It needs a section with a size whose
// contents nobody has loaded or prepared, since it reads all of them itself.
bool oxl_init_section_compress_status(oxl *abfd, asection *sec)
{
  if (abfd->direction != OXL_DIRECTION_READ || sec->size == 0 || oxl_section_rawsize(sec) != 0 ||
      sec->contents != nullptr || sec->compress_status != SECTION_NOT_COMPRESSED) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  auto *buf = static_cast<oxl_byte *>(oxl_malloc(sec->size));
  if (buf == nullptr)
    return false;
  if (!oxl_get_section_contents(abfd, sec, buf, 0, sec->size)) {
    free(buf);
    return false;
  }
  return oxl_compress_section_contents(abfd, sec, buf, sec->size) != 0;
}

// The writing counterpart: the caller supplies the bytes, sec->size of them, in a buffer from
// malloc. After success the buffer is either freed or held by the section, so the caller must not
// touch it again.
bool oxl_compress_section(oxl *abfd, asection *sec, oxl_byte *uncompressed_buffer)
{
  if (abfd->direction != OXL_DIRECTION_WRITE || uncompressed_buffer == nullptr || sec->size == 0 ||
      sec->contents != nullptr || oxl_section_link_peek(sec)->compressed_size != 0 ||
      sec->compress_status != SECTION_NOT_COMPRESSED) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  return oxl_compress_section_contents(abfd, sec, uncompressed_buffer, sec->size) != 0;
}
