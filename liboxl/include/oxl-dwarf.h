// Debugging information of the object-file library: compressed sections,
// separate debug-information files, and the source-line readers (DWARF 2
// to 5, DWARF 1, stabs) that the format layers' nearest-line operations
// call.
//
// Strings handed out by the lookups (file and function names) stay valid
// until the reader state is cleaned up (_oxl_dwarf2_cleanup_debug_info) or
// the handle is closed.
#ifndef OXL_DWARF_H
#define OXL_DWARF_H

#include "oxl.h"

// ---- Compressed sections -------------------------------------------------

constexpr unsigned int ELFCOMPRESS_ZLIB = 1;

unsigned int oxl_get_compression_header_size(oxl *abfd, asection *sec);
bool oxl_check_compression_header(oxl *abfd, oxl_byte *contents, asection *sec, oxl_size_type *uncompressed_size,
                                  unsigned int *uncompressed_alignment_power);
void oxl_update_compression_header(oxl *abfd, oxl_byte *contents, asection *sec);
// The header size is -1 when an ELF compression header is present but bad.
bool oxl_is_section_compressed_with_header(oxl *abfd, asection *sec, int *compression_header_size,
                                           oxl_size_type *uncompressed_size,
                                           unsigned int *uncompressed_alignment_power);
bool oxl_is_section_compressed(oxl *abfd, asection *sec);
bool oxl_init_section_decompress_status(oxl *abfd, asection *sec);
bool oxl_init_section_compress_status(oxl *abfd, asection *sec);
bool oxl_compress_section(oxl *abfd, asection *sec, oxl_byte *uncompressed_buffer);
void oxl_cache_section_contents(asection *sec, void *contents);
oxl_size_type oxl_convert_section_size(oxl *ibfd, asection *isec, oxl *obfd, oxl_size_type size);
bool oxl_convert_section_contents(oxl *ibfd, asection *isec, oxl *obfd, oxl_byte **buffer,
                                  oxl_size_type *size);

// The most an announced uncompressed size may exceed what the stored
// bytes could inflate to; zlib cannot do better than about 1032:1.
constexpr oxl_size_type OXL_MAX_INFLATE_RATIO = 1100;

// ---- Separate debug-information files ------------------------------------

uint32_t oxl_calc_zun_debuglink_crc32(uint32_t crc, const unsigned char *buf, oxl_size_type len);
char *oxl_get_debug_link_info(oxl *abfd, uint32_t *crc);
char *oxl_get_alt_debug_link_info(oxl *abfd, oxl_size_type *buildid_len, oxl_byte **buildid_out);
char *oxl_follow_zun_debuglink(oxl *abfd, const char *dir);
char *oxl_follow_zun_debugaltlink(oxl *abfd, const char *dir);
char *oxl_follow_build_id_debuglink(oxl *abfd, const char *dir);
asection *oxl_create_zun_debuglink_section(oxl *abfd, const char *filename);
bool oxl_fill_in_zun_debuglink_section(oxl *abfd, asection *sec, const char *filename);

constexpr unsigned int NT_ZUN_BUILD_ID = 3;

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
bool _oxl_dwarf2_find_nearest_line(oxl *abfd, asymbol **symbols, asymbol *symbol, asection *section,
                                   oxl_vma offset, const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr, unsigned int *discriminator_ptr,
                                   const dwarf_debug_section *debug_sections, unsigned int addr_size,
                                   void **pinfo);

// The next caller in the inlining chain of the last address lookup.
bool _oxl_dwarf2_find_inliner_info(oxl *abfd, const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr, void **pinfo);

oxl_signed_vma _oxl_dwarf2_find_symbol_bias(asymbol **symbols, void **pinfo);

// Frees what the reader state owns outside the arenas; for the close path.
void _oxl_dwarf2_cleanup_debug_info(oxl *abfd, void **pinfo);

// The function symbol of an ELF handle that contains section + offset.
asymbol *_oxl_elf_find_function(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                const char **filename_ptr, const char **functionname_ptr);

// ---- DWARF 1 and stabs -------------------------------------------------------

bool _oxl_dwarf1_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                   const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr);

// False only on a hard error; *found tells whether something was found.
bool _oxl_stab_section_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                         bool *found, const char **filename_ptr,
                                         const char **functionname_ptr, unsigned int *linenumber_ptr,
                                         void **pinfo);

// ---- Pieces of the relocation and link code the readers call -----------------

// The contents of a section with its relocations applied when the handle
// is a relocatable object; plain contents otherwise.  Into buf, or a new
// heap buffer when buf is null.
oxl_byte *oxl_simple_get_relocated_section_contents(oxl *abfd, asection *sec, oxl_byte *buf, asymbol **symbols);
bool oxl_generic_link_read_symbols(oxl *abfd);

#endif
