// Declarations shared by the files of the ELF layer only.
#ifndef OXL_ELF_PRIVATE_H
#define OXL_ELF_PRIVATE_H

#include "elf-oxl.h"

// elf_swap_shdr_in with the file's extent already known, so that a walk
// over many headers asks the host once.
void _oxl_elf_swap_shdr_in_sized(oxl *abfd, const oxl_byte *src, elf_internal_shdr *dst, oxl_file_extent file);

#endif
