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

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint64_t EF_BE8 = 0x00800000;
constexpr uint32_t PLT_HEADER_ARM = 0xe52de004;
constexpr uint32_t PLT_HEADER_THUMB2 = 0xf8dfb500;
constexpr uint32_t THUMB_STUB = 0x4778;  // bx pc
constexpr uint32_t ADD_IP_PC_LONG = 0xe28fc200;
constexpr uint32_t ADD_IP_PC_SHORT = 0xe28fc600;

struct plt_reader {
  oxl *abfd;
  const oxl_byte *data;
  oxl_size_type size;
  bool be8;

  bool code32(oxl_size_type off, uint32_t *out) const
  {
    if (off > size || size - off < 4)
      return false;
    *out = static_cast<uint32_t>(be8 ? oxl_getl32(data + off) : oxl_get_32(abfd, data + off));
    return true;
  }
  bool code16(oxl_size_type off, uint32_t *out) const
  {
    if (off > size || size - off < 2)
      return false;
    *out = static_cast<uint32_t>(be8 ? oxl_getl16(data + off) : oxl_get_16(abfd, data + off));
    return true;
  }
};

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
  ufile_ptr filesize = oxl_get_file_size(abfd);
  if (filesize != 0 && size > filesize) {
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

std::string plt_name(oxl *abfd, const reloc_entry *rel)
{
  const char *target = (*rel->sym_ptr_ptr)->name;
  std::string name = target != nullptr ? target : "";
  if (rel->addend != 0) {
    char buf[32];
    oxl_sprintf_vma(abfd, buf, rel->addend);
    const char *digits = buf;
    while (digits[0] == '0' && digits[1] != '\0')
      digits++;
    name += "+0x";
    name += digits;
  }
  name += "@plt";
  return name;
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
  const oxl_size_type count = relplt->relocation != nullptr ? hdr->sh_size / hdr->sh_entsize : 0;

  const plt_reader code{abfd, data, plt->size, (elf_elfheader(abfd)->e_flags & EF_BE8) != 0};
  uint32_t first;
  if (!code.code32(0, &first) || (first != PLT_HEADER_ARM && first != PLT_HEADER_THUMB2)) {
    oxl_set_error(oxl_error_bad_value);
    return -1;
  }
  const bool thumb2 = first == PLT_HEADER_THUMB2;

  // Walk the entries first, so that nothing is allocated for a table that
  // ends early and the block is sized from the names it holds.
  struct entry {
    const reloc_entry *rel;
    oxl_vma offset;
    std::string name;
  };
  std::vector<entry> entries;
  oxl_size_type names_size = 0;
  try {
    oxl_size_type offset = thumb2 ? 16 : 20;
    for (oxl_size_type i = 0; i < count; i++) {
      oxl_size_type entry_size;
      if (thumb2) {
        entry_size = 16;
      } else {
        entry_size = 0;
        uint32_t half, insn;
        if (!code.code16(offset, &half))
          break;
        if (half == THUMB_STUB)
          entry_size += 4;
        if (!code.code32(offset + entry_size, &insn))
          break;
        insn &= 0xffffff00;
        if (insn == ADD_IP_PC_LONG)
          entry_size += 16;
        else if (insn == ADD_IP_PC_SHORT)
          entry_size += 12;
        else
          break;
      }
      if (entry_size > plt->size - offset)
        break;
      const reloc_entry *rel = &relplt->relocation[i];
      entries.push_back({rel, offset, plt_name(abfd, rel)});
      names_size += entries.back().name.size() + 1;
      offset += entry_size;
    }
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return -1;
  }
  if (entries.empty())
    return 0;

  const oxl_size_type records = entries.size() * sizeof(asymbol);
  auto *block = static_cast<asymbol *>(oxl_malloc(records + names_size));
  if (block == nullptr)
    return -1;
  char *names = reinterpret_cast<char *>(block) + records;
  for (size_t i = 0; i < entries.size(); i++) {
    asymbol *s = &block[i];
    *s = **entries[i].rel->sym_ptr_ptr;
    if ((s->flags & OXL_SYM_LOCAL) == 0)
      s->flags |= OXL_SYM_GLOBAL;
    s->flags |= OXL_SYM_SYNTHETIC;
    s->section = plt;
    s->value = entries[i].offset;
    s->udata.p = nullptr;
    memcpy(names, entries[i].name.c_str(), entries[i].name.size() + 1);
    s->name = names;
    names += entries[i].name.size() + 1;
  }
  *ret = block;
  return static_cast<long>(entries.size());
}
