// Synthetic "@plt" symbols of ARM executables and shared objects.
//
// The ARM PLT is a header and then one entry per ".rel.plt" relocation,
// in the same order.  The header's first word tells the kind:
//   0xe52de004  ARM header, 20 bytes; entries are ARM code, optionally
//               preceded by a 4-byte Thumb stub (halfword 0x4778,
//               "bx pc"), then "add ip, pc, #..." of 12 bytes
//               (0xe28fc6xx) or 16 bytes (0xe28fc2xx)
//   0xf8dfb500  Thumb-2 header, 16 bytes; entries of 16 bytes
// Code is little-endian in BE8 images, else in the data byte order.  The
// walk reads only inside the ".plt" contents and stops at the first
// entry it does not know.

#include "elf32-arm.h"
#include "arm-stubs-table.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace {

// The entries are recognised by the templates the PLT writer writes.
constexpr uint64_t EF_BE8 = 0x00800000;
constexpr uint32_t PLT_HEADER_ARM = elf32_arm_plt0_entry[0].data;
constexpr uint32_t PLT_HEADER_THUMB2 = elf32_thumb2_plt0_entry[0].data;
constexpr uint32_t THUMB_STUB = plt_thumb_stub[0].data;  // bx pc
constexpr uint32_t ADD_IP_PC_LONG = elf32_arm_plt_entry_long[0].data;
constexpr uint32_t ADD_IP_PC_SHORT = elf32_arm_plt_entry_short[0].data;

// The contents of the PLT, read once into the handle's arena and kept on
// the section.
const oxl_byte *plt_contents(oxl *abfd, asection *plt)
{
  if (plt->contents != nullptr)
    return plt->contents;
  const oxl_size_type size = plt->size;
  if (size == 0 || (plt->flags & OXL_SEC_HAS_CONTENTS) == 0) {
    oxl_set_error(oxl_error_no_contents);
    return nullptr;
  }
  if (!oxl_file_holds(abfd, 0, size)) {
    oxl_set_error(oxl_error_file_truncated);
    return nullptr;
  }
  auto *buf = static_cast<oxl_byte *>(oxl_alloc(abfd, size));
  if (buf == nullptr || !oxl_get_section_contents(abfd, plt, buf, 0, size))
    return nullptr;
  plt->contents = buf;
  plt->flags |= OXL_SEC_IN_MEMORY;
  return buf;
}

}  // namespace

long elf32_arm_get_synthetic_symtab(oxl *abfd, long, asymbol **, long dynsymcount, asymbol **dynsyms, asymbol **ret)
{
  *ret = nullptr;
  if ((abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) == 0 || dynsymcount <= 0)
    return 0;
  asection *relplt = oxl_get_section_by_name(abfd, ".rel.plt");
  if (relplt == nullptr)
    return 0;
  const elf_internal_shdr *hdr = &elf_section_data_of(relplt)->this_hdr;
  if (hdr->sh_link != elf_tdata(abfd)->dynsymtab_section || (hdr->sh_type != SHT_REL && hdr->sh_type != SHT_RELA))
    return 0;
  asection *plt = oxl_get_section_by_name(abfd, ".plt");
  if (plt == nullptr)
    return 0;
  // A table of entries without a size cannot be walked.
  if (hdr->sh_entsize == 0) {
    oxl_set_error(oxl_error_bad_value);
    return -1;
  }

  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if (!bed->s->slurp_reloc_table(abfd, relplt, dynsyms, true))
    return -1;
  const oxl_byte *data = plt_contents(abfd, plt);
  if (data == nullptr)
    return -1;
  const oxl_size_type count = oxl_section_link(relplt)->relocation != nullptr ? hdr->sh_size / hdr->sh_entsize : 0;

  // The code, read where it lies: once a read runs past the end, the
  // cursor's error ends the walk.
  byte_reader code = (elf_elfheader(abfd)->e_flags & EF_BE8) != 0 ? byte_reader(data, plt->size, false)
                                                                  : oxl_data_reader(abfd, data, plt->size);
  const auto first = static_cast<uint32_t>(code.uint_at(0, 4));
  if (!code.ok() || (first != PLT_HEADER_ARM && first != PLT_HEADER_THUMB2)) {
    oxl_set_error(oxl_error_bad_value);
    return -1;
  }
  const bool thumb2 = first == PLT_HEADER_THUMB2;

  // Walk the entries first, so that nothing is allocated for a table that
  // ends early.
  std::vector<elf_plt_stub> entries;
  try {
    oxl_size_type offset = thumb2 ? elf32_thumb2_plt0_entry_size : elf32_arm_plt0_entry_size;
    for (oxl_size_type i = 0; i < count; i++) {
      oxl_size_type entry_size;
      if (thumb2) {
        entry_size = elf32_thumb2_plt_entry_size;
      } else {
        entry_size = 0;
        const auto half = static_cast<uint32_t>(code.uint_at(offset, 2));
        if (!code.ok())
          break;
        if (half == THUMB_STUB)
          entry_size += plt_thumb_stub_size;
        auto insn = static_cast<uint32_t>(code.uint_at(offset + entry_size, 4));
        if (!code.ok())
          break;
        insn &= 0xffffff00;
        if (insn == ADD_IP_PC_LONG)
          entry_size += elf32_arm_plt_entry_long_size;
        else if (insn == ADD_IP_PC_SHORT)
          entry_size += elf32_arm_plt_entry_short_size;
        else
          break;
      }
      if (entry_size > plt->size - offset)
        break;
      const reloc_entry *rel = &oxl_section_link(relplt)->relocation[i];
      entries.push_back({rel, offset});
      offset += entry_size;
    }
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return -1;
  }
  return _oxl_elf_make_plt_symbols(abfd, plt, entries.data(), entries.size(), ret);
}
