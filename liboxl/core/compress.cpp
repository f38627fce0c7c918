// Whole section contents, decompressed when the section is stored
// compressed ("ZLIB" header or the ELF compression header).

#include "elf-oxl.h"
#include "oxl-internal.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

unsigned int oxl_get_compression_header_size(oxl *abfd, asection *sec)
{
  if (abfd->target == nullptr || abfd->target->flavour != OXL_FLAVOUR_ELF || abfd->target->backend_data == nullptr)
    return 0;
  if (sec == nullptr) {
    if ((abfd->flags & OXL_FILE_COMPRESS_ELF_HEADER) == 0)
      return 0;
  } else if (sec->section_data == nullptr || (elf_section_data_of(sec)->this_hdr.sh_flags & SHF_COMPRESSED) == 0) {
    return 0;
  }
  return get_elf_backend_data(abfd)->s->elfclass == ELFCLASS32 ? 12 : 24;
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
    auto *compressed = static_cast<oxl_byte *>(oxl_malloc(csize));
    if (compressed == nullptr)
      return false;
    // Read the stored bytes as they are.
    oxl_size_type save_rawsize = sec->rawsize;
    oxl_size_type save_size = sec->size;
    unsigned int save_status = sec->compress_status;
    sec->compress_status = SECTION_NOT_COMPRESSED;
    sec->rawsize = 0;
    sec->size = csize;
    bool ok = oxl_get_section_contents(abfd, sec, compressed, 0, csize);
    sec->rawsize = save_rawsize;
    sec->size = save_size;
    sec->compress_status = save_status;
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
    OXL_ABORT();
  }
}
