// The source-line readers of the object-file library (DWARF 2 to 5,
// DWARF 1, stabs) that the format layers' nearest-line operations call.
// They see a handle only through the core's section, symbol and
// relocation interfaces and the hooks of its target (oxl_format_hooks).
//
// Strings handed out by the lookups (file and function names) stay valid
// until the reader state is cleaned up (_oxl_dwarf2_cleanup_debug_info) or
// the handle is closed.
#ifndef OXL_DWARF_H
#define OXL_DWARF_H

#include "oxl.h"

// The directory searched for separate and alternate debug files; starts as
// the configured one and may be changed by a program (or a test).
extern const char *_oxl_debug_file_directory;

// ---- DWARF 2 to 5 ----------------------------------------------------------

struct dwarf_debug_section {
  const char *uncompressed_name;
  const char *compressed_name;
};

// Rows of dwarf_debug_sections.
enum dwarf_debug_section_enum {
  debug_abbrev = 0,
  debug_aranges,
  debug_frame,
  debug_info,
  debug_info_alt,
  debug_line,
  debug_loc,
  debug_macinfo,
  debug_macro,
  debug_pubnames,
  debug_pubtypes,
  debug_ranges,
  debug_static_func,
  debug_static_vars,
  debug_str,
  debug_str_alt,
  debug_line_str,
  debug_types,
  debug_sfnames,
  debug_srcinfo,
  debug_funcnames,
  debug_typenames,
  debug_varnames,
  debug_weaknames,
  debug_max,
};

// 24 rows and a row of two nulls.
extern const dwarf_debug_section dwarf_debug_sections[debug_max + 1];

// The reader state lives behind *pinfo (for ELF handles the
// dwarf2_find_line_info field of elf_object_data).
bool _oxl_dwarf2_slurp_debug_info(oxl *abfd, oxl *debug_oxl, const dwarf_debug_section *debug_sections,
                                  asymbol **symbols, void **pinfo, bool do_place);

// Which file, function and line belong to section + offset (symbol null),
// or where a symbol is declared (section null, offset 0, function null).
// addr_size is the offset-size hint: 0, 4 or 8.
bool _oxl_dwarf2_find_nearest_line(oxl *abfd, asymbol **symbols, asymbol *symbol, asection *section, oxl_vma offset,
                                   const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr, unsigned int *discriminator_ptr,
                                   const dwarf_debug_section *debug_sections, unsigned int addr_size, void **pinfo);

// The next caller in the inlining chain of the last address lookup.
bool _oxl_dwarf2_find_inliner_info(oxl *abfd, const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr, void **pinfo);

oxl_signed_vma _oxl_dwarf2_find_symbol_bias(asymbol **symbols, void **pinfo);

// Frees what the reader state owns outside the arenas; for the close path.
void _oxl_dwarf2_cleanup_debug_info(oxl *abfd, void **pinfo);

// ---- DWARF 1 and stabs -------------------------------------------------------

// The reader state lives behind *pinfo (for ELF handles the
// dwarf1_find_line_info field of elf_object_data).
bool _oxl_dwarf1_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                   const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr, void **pinfo);

// False only on a hard error; *found tells whether something was found.
bool _oxl_stab_section_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset, bool *found,
                                         const char **filename_ptr, const char **functionname_ptr,
                                         unsigned int *linenumber_ptr, void **pinfo);

#endif
