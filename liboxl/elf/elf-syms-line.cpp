// Source lines of ELF handles: the DWARF 2-5 reader first, then DWARF 1,
// then stabs, and when none knows the place, the function symbol that
// covers it.  The readers keep their state in the handle's ELF data.

#include "elf-oxl.h"
#include "oxl-dwarf.h"

bool _oxl_elf_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                const char **filename_ptr, const char **functionname_ptr, unsigned int *line_ptr,
                                unsigned int *discriminator_ptr)
{
  if (!is_elf_handle(abfd))
    return false;
  elf_object_data *tdata = elf_tdata(abfd);
  *filename_ptr = nullptr;
  *functionname_ptr = nullptr;
  *line_ptr = 0;
  if (discriminator_ptr != nullptr)
    *discriminator_ptr = 0;

  if (_oxl_dwarf2_find_nearest_line(abfd, symbols, nullptr, section, offset, filename_ptr, functionname_ptr, line_ptr,
                                    discriminator_ptr, dwarf_debug_sections, 0, &tdata->dwarf2_find_line_info) ||
      _oxl_dwarf1_find_nearest_line(abfd, symbols, section, offset, filename_ptr, functionname_ptr, line_ptr)) {
    if (*functionname_ptr == nullptr)
      _oxl_elf_find_function(abfd, symbols, section, offset, *filename_ptr != nullptr ? nullptr : filename_ptr,
                             functionname_ptr);
    return true;
  }

  bool found = false;
  if (!_oxl_stab_section_find_nearest_line(abfd, symbols, section, offset, &found, filename_ptr, functionname_ptr,
                                           line_ptr, &tdata->stab_line_info))
    return false;
  if (found && (*functionname_ptr != nullptr || *line_ptr != 0))
    return true;

  if (symbols == nullptr)
    return false;
  if (_oxl_elf_find_function(abfd, symbols, section, offset, filename_ptr, functionname_ptr) == nullptr)
    return false;
  *line_ptr = 0;
  return true;
}

bool _oxl_elf_find_line(oxl *abfd, asymbol **symbols, asymbol *symbol, const char **filename_ptr,
                        unsigned int *line_ptr)
{
  if (!is_elf_handle(abfd))
    return false;
  return _oxl_dwarf2_find_nearest_line(abfd, symbols, symbol, nullptr, 0, filename_ptr, nullptr, line_ptr, nullptr,
                                       dwarf_debug_sections, 0, &elf_tdata(abfd)->dwarf2_find_line_info);
}

bool _oxl_elf_find_inliner_info(oxl *abfd, const char **filename_ptr, const char **functionname_ptr,
                                unsigned int *line_ptr)
{
  if (!is_elf_handle(abfd))
    return false;
  return _oxl_dwarf2_find_inliner_info(abfd, filename_ptr, functionname_ptr, line_ptr,
                                       &elf_tdata(abfd)->dwarf2_find_line_info);
}
