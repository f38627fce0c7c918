// The ELF form of compressed sections: a section flagged SHF_COMPRESSED
// begins with a compression header (type, uncompressed size, alignment:
// elf-external.h lays out the two classes' forms), which these hooks read and write
// for the core's compression code (core/compress.cpp).  Without the
// ELF-header flag on the output the older "ZLIB" form is written.  And the
// conversion of compressed sections and program properties copied between
// files of the two ELF classes.

#include "elf-external.h"
#include "elf-oxl.h"

#include <cstdlib>
#include <cstring>

// The hooks choose the header layout from the file's ELF class and tell a compressed section by
// the flag in its own section header. Reading hands back the uncompressed size and the alignment
// as a power of two; writing stores both from the section, then gives the section the alignment of
// the header itself. The two conversion functions do work only when both files are ELF and their
// classes differ. They make the same tests in the same order, so the size announced for a section
// agrees with the contents produced later.
constexpr unsigned int CHDR32_SIZE = sizeof(elf32_external_chdr);
constexpr unsigned int CHDR64_SIZE = sizeof(elf64_external_chdr);

static bool is_elf(const oxl *abfd)
{
  // The back-end table is required too, as elf_class_of dereferences it without a test of its own.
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

unsigned int _oxl_elf_compression_header_size(oxl *abfd, asection *sec)
{
  if (!is_elf(abfd))
    return 0;
  // Without a section the question is what this file's flags call for; with one, it is what the
  // section already holds. Zero means no ELF compression header.
  if (sec == nullptr) {
    if ((abfd->flags & OXL_FILE_COMPRESS_ELF_HEADER) == 0)
      return 0;
  } else if (!section_has_compressed_flag(sec)) {
    return 0;
  }
  return elf_class_of(abfd) == ELFCLASS32 ? CHDR32_SIZE : CHDR64_SIZE;
}

static bool power_of_two(uint64_t v, unsigned int *log)
{
  // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
  // Zero is refused separately, and *log is set only on success. For 8 the loop shifts through 4,
  // 2 and 1, giving 3.
  if (v == 0 || (v & (v - 1)) != 0)
    return false;
  unsigned int n = 0;
  while ((v >>= 1) != 0)
    n++;
  *log = n;
  return true;
}

bool _oxl_elf_check_compression_header(oxl *abfd, oxl_byte *contents, asection *sec, oxl_size_type *uncompressed_size,
                                       unsigned int *uncompressed_alignment_power)
{
  if (!is_elf(abfd) || sec == nullptr || !section_has_compressed_flag(sec))
    return false;
  uint64_t type, size, align;
  if (elf_class_of(abfd) == ELFCLASS32) {
    byte_reader r = oxl_data_reader(abfd, contents, CHDR32_SIZE);
    const auto *x = r.record<elf32_external_chdr>();
    type = r.field(x->ch_type);
    size = r.field(x->ch_size);
    align = r.field(x->ch_addralign);
  } else {
    byte_reader r = oxl_data_reader(abfd, contents, CHDR64_SIZE);
    const auto *x = r.record<elf64_external_chdr>();
    type = r.field(x->ch_type);
    size = r.field(x->ch_size);
    align = r.field(x->ch_addralign);
  }
  unsigned int power;
  // The outputs are written only once type and alignment are both accepted, so a caller must not
  // use them after false.
  if (type != ELFCOMPRESS_ZLIB || !power_of_two(align, &power))
    return false;
  *uncompressed_size = size;
  *uncompressed_alignment_power = power;
  return true;
}

void _oxl_elf_update_compression_header(oxl *abfd, oxl_byte *contents, asection *sec)
{
  if (!is_elf(abfd))
    return;
  elf_internal_shdr *hdr = sec->section_data != nullptr ? &elf_section_data_of(sec)->this_hdr : nullptr;
  if ((abfd->flags & OXL_FILE_COMPRESS_ELF_HEADER) != 0) {
    if (hdr != nullptr)
      hdr->sh_flags |= SHF_COMPRESSED;
    // Taken before alignment_power is overwritten below. sec->size must likewise still be the
    // uncompressed size here, since it goes into the header.
    uint64_t align = static_cast<uint64_t>(1) << (sec->alignment_power & 63);
    if (elf_class_of(abfd) == ELFCLASS32) {
      auto *x = reinterpret_cast<elf32_external_chdr *>(contents);
      oxl_put_32(abfd, ELFCOMPRESS_ZLIB, x->ch_type);
      oxl_put_32(abfd, sec->size, x->ch_size);
      oxl_put_32(abfd, align, x->ch_addralign);
      // The section now starts with the header, so it is aligned for that: 4 bytes here, 8 in the
      // 64-bit form. The data's own alignment survives only in ch_addralign.
      sec->alignment_power = 2;
    } else {
      auto *x = reinterpret_cast<elf64_external_chdr *>(contents);
      oxl_put_32(abfd, ELFCOMPRESS_ZLIB, x->ch_type);
      oxl_put_32(abfd, 0, x->ch_reserved);
      oxl_put_64(abfd, sec->size, x->ch_size);
      oxl_put_64(abfd, align, x->ch_addralign);
      sec->alignment_power = 3;
    }
  } else {
    if (hdr != nullptr)
      hdr->sh_flags &= ~SHF_COMPRESSED;
    memcpy(contents, "ZLIB", 4);
    // The size is big-endian whatever the file's byte order. This form has no alignment field, so
    // the old alignment is not recorded.
    oxl_putb64(sec->size, contents + 4);
    sec->alignment_power = 0;
  }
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
  // Contents being decompressed carry no header to resize.
  if ((ibfd->flags & OXL_FILE_DECOMPRESS) != 0)
    return size;
  unsigned int header = oxl_get_compression_header_size(ibfd, isec);
  // The 64-bit header is 12 bytes longer (24 against 12), so a section of 100 bytes becomes 112,
  // and the reverse on the way back.
  if (header == CHDR32_SIZE)
    return size + (CHDR64_SIZE - CHDR32_SIZE);
  if (header == CHDR64_SIZE)
    return size - (CHDR64_SIZE - CHDR32_SIZE);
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
  // Sections without the flag pass through unchanged, including the "ZLIB" form, whose layout does
  // not depend on the class.
  if (ihdr == 0)
    return true;
  oxl_byte *contents = *ptr;
  oxl_size_type size;
  unsigned int power;
  // The length test comes first because the check reads a whole header from contents. On failure
  // *ptr still belongs to the caller, unchanged.
  if (isec->size < ihdr || !oxl_check_compression_header(ibfd, contents, isec, &size, &power))
    return false;
  uint64_t align = static_cast<uint64_t>(1) << power;
  if (ihdr == CHDR32_SIZE) {
    oxl_size_type total = isec->size + (CHDR64_SIZE - CHDR32_SIZE);
    // The longer header needs a new buffer. The old one is freed only after its payload is copied,
    // so *ptr must come from malloc.
    auto *out = static_cast<oxl_byte *>(oxl_malloc(total));
    if (out == nullptr)
      return false;
    auto *x = reinterpret_cast<elf64_external_chdr *>(out);
    oxl_put_32(obfd, ELFCOMPRESS_ZLIB, x->ch_type);
    oxl_put_32(obfd, 0, x->ch_reserved);
    oxl_put_64(obfd, size, x->ch_size);
    oxl_put_64(obfd, align, x->ch_addralign);
    memcpy(out + CHDR64_SIZE, contents + CHDR32_SIZE, isec->size - CHDR32_SIZE);
    free(contents);
    *ptr = out;
    *ptr_size = total;
  } else {
    // The shorter header fits in place, overwriting the old one, whose values are already in size
    // and align. The payload then moves down 12 bytes; the ranges can overlap, hence memmove.
    auto *x = reinterpret_cast<elf32_external_chdr *>(contents);
    oxl_put_32(obfd, ELFCOMPRESS_ZLIB, x->ch_type);
    oxl_put_32(obfd, size, x->ch_size);
    oxl_put_32(obfd, align, x->ch_addralign);
    memmove(contents + CHDR32_SIZE, contents + CHDR64_SIZE, isec->size - CHDR64_SIZE);
    *ptr_size = isec->size - (CHDR64_SIZE - CHDR32_SIZE);
  }
  return true;
}
