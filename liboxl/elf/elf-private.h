// Declarations shared by the files of the ELF layer only.
#ifndef OXL_ELF_PRIVATE_H
#define OXL_ELF_PRIVATE_H

#include "elf-oxl.h"

// elf_swap_shdr_in with the file's extent and the record order (the
// handle's byte order, elf_record_order_of) already known, so that a walk
// over many headers asks the host and the target once.
struct elf_record_order;
void _oxl_elf_swap_shdr_in_sized(oxl *abfd, const oxl_byte *src, elf_internal_shdr *dst, oxl_file_extent file,
                                 elf_record_order order);
// The warning of a header read in whose size could not lie in the file.
void _oxl_elf_warn_shdr_size(oxl *abfd, const elf_internal_shdr *hdr);
inline void elf_check_shdr_size(oxl *abfd, const elf_internal_shdr *hdr, oxl_file_extent file)
{
  if (hdr->sh_type != SHT_NOBITS && !file.holds(0, hdr->sh_size))
    _oxl_elf_warn_shdr_size(abfd, hdr);
}

// Whether header i of an output is placed when the file is written, once
// its size is known: relocation sections made by the writer, sections
// compressed on output and the symbol, extended-index, string and
// section-name tables (elf-write.cpp).
bool _oxl_elf_placed_later(oxl *abfd, unsigned int i, const elf_internal_shdr *hdr);

#endif
