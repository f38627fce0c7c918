// Small questions asked of the relocation cookie (elf-link-relocs.h) by
// garbage collection, exception-frame editing and the discarding of stabs
// and frames of removed code.
#ifndef ELFLINK_COOKIE_H
#define ELFLINK_COOKIE_H

#include "elf-link-relocs.h"
#include "elflink-private.h"

// The symbol index of a relocation of the cookie's file.
inline unsigned long cookie_r_sym(const elf_reloc_cookie *cookie, const elf_internal_rela *rel)
{
  return static_cast<unsigned long>(rel->r_info >> cookie->r_sym_shift);
}

// A symbol index names a global symbol: at or above the local count, or a
// local-table entry whose binding is not local.
inline bool cookie_is_global(const elf_reloc_cookie *cookie, unsigned long r_symndx)
{
  return r_symndx >= cookie->locsymcount || cookie->locsyms == nullptr ||
         ELF_ST_BIND(cookie->locsyms[r_symndx].st_info) != STB_LOCAL;
}

// The link-hash entry of a global symbol index (indirect and warning links
// followed), or none when the file has no entry there.
inline elf_link_hash_entry *cookie_global_entry(const elf_reloc_cookie *cookie, unsigned long r_symndx)
{
  if (cookie->sym_hashes == nullptr || r_symndx < cookie->extsymoff)
    return nullptr;
  const elf_internal_shdr &symtab = elf_tdata(cookie->abfd)->symtab_hdr;
  const oxl_size_type entsize = get_elf_backend_data(cookie->abfd)->s->sizeof_sym;
  if (entsize == 0 || r_symndx >= symtab.sh_size / entsize)
    return nullptr;
  elf_link_hash_entry *h = cookie->sym_hashes[r_symndx - cookie->extsymoff];
  return h != nullptr ? elf_real_entry(h) : nullptr;
}

#endif
