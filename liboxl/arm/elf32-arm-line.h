// Source-line lookup of the ARM target vectors (elf32-arm-line.cpp).
#ifndef ELF32_ARM_LINE_H
#define ELF32_ARM_LINE_H

#include "oxl.h"

// File, function and line of section + offset: DWARF, then stabs, then
// the function symbol before the place (line 0).  True when something was
// found.
bool elf32_arm_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                 const char **filename_ptr, const char **functionname_ptr, unsigned int *line_ptr,
                                 unsigned int *discriminator_ptr);
// The next caller of the inlining chain of the last lookup.
bool elf32_arm_find_inliner_info(oxl *abfd, const char **filename_ptr, const char **functionname_ptr,
                                 unsigned int *line_ptr);

#endif
