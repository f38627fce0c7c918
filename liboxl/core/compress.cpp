// Compressed sections: the older "ZLIB" form (4 bytes "ZLIB", the
// uncompressed size as 8 big-endian bytes, the zlib stream) and the ELF
// form (a section flagged SHF_COMPRESSED whose contents begin with an ELF
// compression header: type, size, alignment).  Reading is transparent: a
// section prepared for decompression reports its uncompressed size and its
// whole contents come back inflated.  Output sections can be compressed,
// and compression headers converted between the ELF classes.

#include "elf-oxl.h"
#include "oxl-dwarf.h"
#include "oxl-internal.h"

#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

static bool is_elf(const oxl *abfd)
{
  return abfd->target != nullptr && abfd->target->flavour == OXL_FLAVOUR_ELF && abfd->target->backend_data != nullptr;
}

static unsigned int elf_class_of(const oxl *abfd)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  return bed->s != nullptr ? bed->s->elfclass : ELFCLASS32;
}

static bool section_has_compressed_flag(const asection *sec)
{
  return sec->section_data != nullptr && (elf_section_data_of(sec)->this_hdr.sh_flags & SHF_COMPRESSED) != 0;
}

unsigned int oxl_get_compression_header_size(oxl *abfd, asection *sec)
{
  if (!is_elf(abfd))
    return 0;
  if (sec == nullptr) {
    if ((abfd->flags & OXL_FILE_COMPRESS_ELF_HEADER) == 0)
      return 0;
  } else if (!section_has_compressed_flag(sec)) {
    return 0;
  }
  return elf_class_of(abfd) == ELFCLASS32 ? 12 : 24;
}

static bool power_of_two(uint64_t v, unsigned int *log)
{
  if (v == 0 || (v & (v - 1)) != 0)
    return false;
  unsigned int n = 0;
  while ((v >>= 1) != 0)
    n++;
  *log = n;
  return true;
}

bool oxl_check_compression_header(oxl *abfd, oxl_byte *contents, asection *sec, oxl_size_type *uncompressed_size,
                                  unsigned int *uncompressed_alignment_power)
{
  if (!is_elf(abfd) || sec == nullptr || !section_has_compressed_flag(sec))
    return false;
  uint64_t type, size, align;
  if (elf_class_of(abfd) == ELFCLASS32) {
    type = oxl_get_32(abfd, contents);
    size = oxl_get_32(abfd, contents + 4);
    align = oxl_get_32(abfd, contents + 8);
  } else {
    type = oxl_get_32(abfd, contents);
    size = oxl_get_64(abfd, contents + 8);
    align = oxl_get_64(abfd, contents + 16);
  }
  unsigned int power;
  if (type != ELFCOMPRESS_ZLIB || !power_of_two(align, &power))
    return false;
  *uncompressed_size = size;
  *uncompressed_alignment_power = power;
  return true;
}

void oxl_update_compression_header(oxl *abfd, oxl_byte *contents, asection *sec)
{
  if ((abfd->flags & OXL_FILE_COMPRESS) == 0)
    _oxl_abort(__FILE__, __LINE__, __func__);
  if (!is_elf(abfd))
    return;
  elf_internal_shdr *hdr = sec->section_data != nullptr ? &elf_section_data_of(sec)->this_hdr : nullptr;
  if ((abfd->flags & OXL_FILE_COMPRESS_ELF_HEADER) != 0) {
    if (hdr != nullptr)
      hdr->sh_flags |= SHF_COMPRESSED;
    uint64_t align = static_cast<uint64_t>(1) << (sec->alignment_power & 63);
    if (elf_class_of(abfd) == ELFCLASS32) {
      oxl_put_32(abfd, ELFCOMPRESS_ZLIB, contents);
      oxl_put_32(abfd, sec->size, contents + 4);
      oxl_put_32(abfd, align, contents + 8);
      sec->alignment_power = 2;
    } else {
      oxl_put_32(abfd, ELFCOMPRESS_ZLIB, contents);
      oxl_put_32(abfd, 0, contents + 4);
      oxl_put_64(abfd, sec->size, contents + 8);
      oxl_put_64(abfd, align, contents + 16);
      sec->alignment_power = 3;
    }
  } else {
    if (hdr != nullptr)
      hdr->sh_flags &= ~SHF_COMPRESSED;
    memcpy(contents, "ZLIB", 4);
    oxl_putb64(sec->size, contents + 4);
    sec->alignment_power = 0;
  }
}

// Inflates one or more zlib streams stored back to back; true only when
// they fill the output exactly.
static bool decompress_contents(const oxl_byte *compressed, oxl_size_type compressed_size, oxl_byte *out,
                                oxl_size_type out_size)
{
  if (compressed_size > UINT_MAX || out_size > UINT_MAX)
    return false;
  z_stream strm;
  memset(&strm, 0, sizeof strm);
  strm.next_in = const_cast<Bytef *>(compressed);
  strm.avail_in = static_cast<uInt>(compressed_size);
  strm.next_out = out;
  strm.avail_out = static_cast<uInt>(out_size);
  int rc = inflateInit(&strm);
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

// An uncompressed size read from a file, checked against what the stored
// bytes could possibly inflate to before anything is allocated for it.
static bool plausible_uncompressed_size(oxl_size_type uncompressed, oxl_size_type stored)
{
  if (uncompressed > UINT_MAX)
    return false;
  return uncompressed <= stored * OXL_MAX_INFLATE_RATIO + 1024;
}

bool oxl_is_section_compressed_with_header(oxl *abfd, asection *sec, int *compression_header_size,
                                           oxl_size_type *uncompressed_size, unsigned int *uncompressed_align_power)
{
  unsigned int header_size = oxl_get_compression_header_size(abfd, sec);
  if (header_size > 24)
    _oxl_abort(__FILE__, __LINE__, __func__);
  oxl_byte header[24];
  unsigned int n = header_size != 0 ? header_size : 12;

  unsigned int saved = sec->compress_status;
  sec->compress_status = SECTION_NOT_COMPRESSED;
  bool compressed = oxl_get_section_contents(abfd, sec, header, 0, n);
  if (compressed && header_size == 0)
    compressed = memcmp(header, "ZLIB", 4) == 0;

  int hsize = static_cast<int>(header_size);
  oxl_size_type size = sec->size;
  unsigned int power = 0;
  if (compressed) {
    if (header_size != 0) {
      if (!oxl_check_compression_header(abfd, header, sec, &size, &power))
        hsize = -1;
    } else if (strcmp(sec->name, ".debug_str") == 0 && isprint(header[4])) {
      // A string section that happens to begin with the text ZLIB.
      compressed = false;
    } else {
      size = oxl_getb64(header + 4);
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
  return oxl_is_section_compressed_with_header(abfd, sec, &header_size, &size, &power) && header_size != -1 &&
         size != 0;
}

bool oxl_init_section_decompress_status(oxl *abfd, asection *sec)
{
  unsigned int header_size = oxl_get_compression_header_size(abfd, sec);
  if (header_size > 24)
    _oxl_abort(__FILE__, __LINE__, __func__);
  oxl_byte header[24];
  unsigned int n = header_size != 0 ? header_size : 12;
  if (sec->rawsize != 0 || sec->contents != nullptr || sec->compress_status != SECTION_NOT_COMPRESSED ||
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
    size = oxl_getb64(header + 4);
  } else if (!oxl_check_compression_header(abfd, header, sec, &size, &power)) {
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  if (!plausible_uncompressed_size(size, sec->size)) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  sec->compressed_size = sec->size;
  sec->size = size;
  sec->alignment_power = power;
  sec->compress_status = SECTION_DECOMPRESS_SIZED;
  return true;
}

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
      if ((sec->flags & (OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY)) == OXL_SEC_HAS_CONTENTS && abfd->iovec != nullptr) {
        ufile_ptr filesize = oxl_get_file_size(abfd);
        if (filesize != 0 && sz > filesize) {
          _oxl_error_handler("error: %pB(%pA) is too large (%#lx bytes)", abfd, sec, static_cast<unsigned long>(sz));
          oxl_set_error(oxl_error_file_truncated);
          return false;
        }
      }
      p = static_cast<oxl_byte *>(oxl_malloc(sz));
      if (p == nullptr) {
        if (oxl_get_error() == oxl_error_no_memory)
          _oxl_error_handler("error: %pB(%pA) is too large (%#lx bytes)", abfd, sec, static_cast<unsigned long>(sz));
        return false;
      }
    }
    if (!oxl_get_section_contents(abfd, sec, p, 0, sz)) {
      if (*ptr != p)
        free(p);
      return false;
    }
    *ptr = p;
    return true;

  case SECTION_DECOMPRESS_SIZED: {
    oxl_size_type csize = sec->compressed_size;
    if (!plausible_uncompressed_size(sz, csize)) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    // The stored bytes, like any others, cannot outnumber the file's.
    if (abfd->iovec != nullptr) {
      ufile_ptr filesize = oxl_get_file_size(abfd);
      if (filesize != 0 && csize > filesize) {
        _oxl_error_handler("error: %pB(%pA) is too large (%#lx bytes)", abfd, sec, static_cast<unsigned long>(csize));
        oxl_set_error(oxl_error_file_truncated);
        return false;
      }
    }
    auto *compressed = static_cast<oxl_byte *>(oxl_malloc(csize));
    if (compressed == nullptr)
      return false;
    // Read the stored bytes as they are.
    oxl_size_type save_rawsize = sec->rawsize;
    oxl_size_type save_size = sec->size;
    sec->compress_status = SECTION_NOT_COMPRESSED;
    sec->rawsize = 0;
    sec->size = csize;
    bool ok = oxl_get_section_contents(abfd, sec, compressed, 0, csize);
    sec->rawsize = save_rawsize;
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
    if (p != sec->contents)
      memcpy(p, sec->contents, static_cast<size_t>(sz));
    return true;

  default:
    _oxl_abort(__FILE__, __LINE__, __func__);
  }
}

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
static oxl_size_type oxl_compress_section_contents(oxl *abfd, asection *sec, oxl_byte *input,
                                                   oxl_size_type input_size)
{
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
    sec->size = orig_usize;
    oxl_update_compression_header(abfd, buffer, sec);
    memmove(buffer + new_header, input + old, zlib_size);
  } else {
    uLong bound = compressBound(static_cast<uLong>(input_size));
    buffer = static_cast<oxl_byte *>(oxl_alloc(abfd, new_header + bound));
    if (buffer == nullptr)
      return 0;
    uLongf dest_len = bound;
    if (compress(buffer + new_header, &dest_len, input, static_cast<uLong>(input_size)) != Z_OK) {
      oxl_release(abfd, buffer);
      oxl_set_error(oxl_error_bad_value);
      return 0;
    }
    compressed_size = new_header + dest_len;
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

bool oxl_init_section_compress_status(oxl *abfd, asection *sec)
{
  if (abfd->direction != OXL_DIRECTION_READ || sec->size == 0 || sec->rawsize != 0 || sec->contents != nullptr ||
      sec->compress_status != SECTION_NOT_COMPRESSED) {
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

bool oxl_compress_section(oxl *abfd, asection *sec, oxl_byte *uncompressed_buffer)
{
  if (abfd->direction != OXL_DIRECTION_WRITE || uncompressed_buffer == nullptr || sec->size == 0 ||
      sec->contents != nullptr || sec->compressed_size != 0 || sec->compress_status != SECTION_NOT_COMPRESSED) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  return oxl_compress_section_contents(abfd, sec, uncompressed_buffer, sec->size) != 0;
}

// ---- Copies between ELF classes ----------------------------------------------------

static bool classes_differ(const oxl *ibfd, const oxl *obfd)
{
  return is_elf(ibfd) && is_elf(obfd) && elf_class_of(ibfd) != elf_class_of(obfd);
}

oxl_size_type oxl_convert_section_size(oxl *ibfd, asection *isec, oxl *obfd, oxl_size_type size)
{
  if (!classes_differ(ibfd, obfd))
    return size;
  if (strcmp(isec->name, ".note.zun.property") == 0)
    return _oxl_elf_convert_zun_property_size(ibfd, obfd);
  if ((ibfd->flags & OXL_FILE_DECOMPRESS) != 0)
    return size;
  unsigned int header = oxl_get_compression_header_size(ibfd, isec);
  if (header == 12)
    return size + 12;
  if (header == 24)
    return size - 12;
  return size;
}

bool oxl_convert_section_contents(oxl *ibfd, asection *isec, oxl *obfd, oxl_byte **ptr, oxl_size_type *ptr_size)
{
  if (!classes_differ(ibfd, obfd))
    return true;
  if (strcmp(isec->name, ".note.zun.property") == 0)
    return _oxl_elf_convert_zun_properties(ibfd, isec, obfd, ptr, ptr_size);
  if ((ibfd->flags & OXL_FILE_DECOMPRESS) != 0)
    return true;
  unsigned int ihdr = oxl_get_compression_header_size(ibfd, isec);
  if (ihdr == 0)
    return true;
  oxl_byte *contents = *ptr;
  oxl_size_type size;
  unsigned int power;
  if (isec->size < ihdr || !oxl_check_compression_header(ibfd, contents, isec, &size, &power))
    return false;
  uint64_t align = static_cast<uint64_t>(1) << power;
  if (ihdr == 12) {
    oxl_size_type total = isec->size + 12;
    auto *out = static_cast<oxl_byte *>(oxl_malloc(total));
    if (out == nullptr)
      return false;
    oxl_put_32(obfd, ELFCOMPRESS_ZLIB, out);
    oxl_put_32(obfd, 0, out + 4);
    oxl_put_64(obfd, size, out + 8);
    oxl_put_64(obfd, align, out + 16);
    memcpy(out + 24, contents + 12, isec->size - 12);
    free(contents);
    *ptr = out;
    *ptr_size = total;
  } else {
    oxl_put_32(obfd, ELFCOMPRESS_ZLIB, contents);
    oxl_put_32(obfd, size, contents + 4);
    oxl_put_32(obfd, align, contents + 8);
    memmove(contents + 12, contents + 24, isec->size - 24);
    *ptr_size = isec->size - 12;
  }
  return true;
}
