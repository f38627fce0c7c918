// What the plain formats (raw binary, Intel hex, S-records, Tektronix hex,
// Verilog images) share: the hexadecimal digit pairs of their records, a
// one-character reader, the report of an unexpected character, the sorted
// list of data blocks that the writers collect before writing, and the
// groups of target slots that all of them fill alike.
#ifndef OXL_PLAIN_H
#define OXL_PLAIN_H

#include "oxl-internal.h"

#include <trove/safe-ctype.h>

#include <cstdio>

namespace plain {

// The digits of written records.
constexpr char upper_digits[] = "0123456789ABCDEF";

// Writes v as two upper-case digits at p.
inline void put_hex2(char *p, unsigned int v)
{
  p[0] = upper_digits[(v >> 4) & 0xf];
  p[1] = upper_digits[v & 0xf];
}

// The value of two or four digits already checked with ISXDIGIT.
inline unsigned int hex2(const char *p) { return hex_value(p[0]) << 4 | hex_value(p[1]); }
inline unsigned int hex4(const char *p) { return hex2(p) << 8 | hex2(p + 2); }

inline bool all_hex(const char *p, size_t n)
{
  for (size_t i = 0; i < n; i++)
    if (!ISXDIGIT(p[i]))
      return false;
  return true;
}

// The next character of the file, or EOF.  *error is set when the read
// failed for another reason than the end of the file (or of the archive
// member).
int get_byte(oxl *abfd, bool *error);

// A new loadable section ".secN" (N the handle's section count plus one)
// of len bytes at vma, whose records start at file position pos; null when
// it cannot be made.
asection *new_data_section(oxl *abfd, oxl_vma vma, oxl_size_type len, file_ptr pos);

// A reader that meets records other than those its format's scan saw (the
// file changed under it) refuses them rather than decoding something
// else: an assertion report and a bad-value error; returns false.
bool rescan_mismatch();

// Reads n characters; a short read is "file truncated" unless the host
// reported an error.
bool read_chars(oxl *abfd, void *buf, size_t n);

// Reports character c of line lineno as unexpected in a file of the named
// kind ("Intel Hex", "S-record"); at the end of the file (c == EOF) the
// error becomes "file truncated" unless a read error was seen.
void bad_byte(oxl *abfd, unsigned int lineno, int c, bool error, const char *kind);

// A copy of bytes to write at an address.
struct data_block {
  data_block *next;
  oxl_byte *data;
  oxl_vma where;
  oxl_size_type size;
};

// Blocks kept sorted by address.
struct block_list {
  data_block *head;
  data_block *tail;
};

// Copies count bytes for address where into the handle's arena and puts
// them in address order: after the tail when not below it, otherwise
// before the first block at or above the address.
bool add_block(oxl *abfd, block_list *list, oxl_vma where, const void *bytes, oxl_size_type count);

// ---- Operations of the relocation, archive and link layers ---------------
//
// The plain targets fill these slots with the library's generic
// operations; the ones below serve until those layers are linked in.

reloc_howto *norelocs_reloc_type_lookup(oxl *abfd, oxl_reloc_code_real code);
reloc_howto *norelocs_reloc_name_lookup(oxl *abfd, const char *name);
long nodynamic_canonicalize_dynamic_reloc(oxl *abfd, reloc_entry **relocs, asymbol **symbols);

// Archives: what targets without archive maps do.
void *noarchive_read_ar_hdr(oxl *abfd);

// Links: the generic operations, and the stubs of a target that refuses
// to link.
int nolink_sizeof_headers(oxl *abfd, oxl_link_info *info);
oxl_byte *generic_get_relocated_section_contents(oxl *abfd, oxl_link_info *info, oxl_link_order *order,
                                                 oxl_byte *data, bool relocatable, asymbol **symbols);
bool generic_relax_section(oxl *abfd, asection *sec, oxl_link_info *info, bool *again);
oxl_link_hash_table *generic_link_hash_table_create(oxl *abfd);
bool generic_link_add_symbols(oxl *abfd, oxl_link_info *info);
void generic_link_just_syms(asection *sec, oxl_link_info *info);
void generic_copy_link_hash_symbol_type(oxl *abfd, oxl_link_hash_entry *from, oxl_link_hash_entry *to);
bool generic_final_link(oxl *abfd, oxl_link_info *info);
bool generic_link_split_section(oxl *abfd, asection *sec);
bool generic_lookup_section_flags(oxl_link_info *info, flag_info *finfo, asection *sec);
bool generic_section_already_linked(oxl *abfd, asection *sec, oxl_link_info *info);
bool generic_define_common_symbol(oxl *abfd, oxl_link_info *info, oxl_link_hash_entry *h);
void generic_link_hide_symbol(oxl *abfd, oxl_link_info *info, oxl_link_hash_entry *h);
oxl_link_hash_entry *generic_define_start_stop(oxl_link_info *info, const char *name, asection *sec);
bool nolink_relax_section(oxl *abfd, asection *sec, oxl_link_info *info, bool *again);
oxl_byte *nolink_get_relocated_section_contents(oxl *abfd, oxl_link_info *info, oxl_link_order *order,
                                                oxl_byte *data, bool relocatable, asymbol **symbols);
bool nolink_lookup_section_flags(oxl_link_info *info, flag_info *finfo, asection *sec);
bool nolink_is_group_section(oxl *abfd, const asection *sec);
bool nolink_discard_group(oxl *abfd, asection *sec);
oxl_link_hash_table *nolink_link_hash_table_create(oxl *abfd);
void nolink_link_just_syms(asection *sec, oxl_link_info *info);
void nolink_copy_link_hash_symbol_type(oxl *abfd, oxl_link_hash_entry *from, oxl_link_hash_entry *to);
bool nolink_link_split_section(oxl *abfd, asection *sec);
bool nolink_section_already_linked(oxl *abfd, asection *sec, oxl_link_info *info);
bool nolink_define_common_symbol(oxl *abfd, oxl_link_info *info, oxl_link_hash_entry *h);
oxl_link_hash_entry *nolink_define_start_stop(oxl_link_info *info, const char *name, asection *sec);

}  // namespace plain

// ---- Slot groups ------------------------------------------------------------

// Byte-swap slots: formats of unknown byte order read big-endian.
#define PLAIN_BIG_ENDIAN_SLOTS                                                                                 \
  .data_get_64 = oxl_getb64, .data_get_signed_64 = oxl_getb_signed_64, .data_put_64 = oxl_putb64,            \
  .data_get_32 = oxl_getb32, .data_get_signed_32 = oxl_getb_signed_32, .data_put_32 = oxl_putb32,            \
  .data_get_16 = oxl_getb16, .data_get_signed_16 = oxl_getb_signed_16, .data_put_16 = oxl_putb16,            \
  .header_get_64 = oxl_getb64, .header_get_signed_64 = oxl_getb_signed_64, .header_put_64 = oxl_putb64,      \
  .header_get_32 = oxl_getb32, .header_get_signed_32 = oxl_getb_signed_32, .header_put_32 = oxl_putb32,      \
  .header_get_16 = oxl_getb16, .header_get_signed_16 = oxl_getb_signed_16, .header_put_16 = oxl_putb16

// Closing, new sections, windows, private data and core files.
#define PLAIN_GENERIC_SLOTS                                                                                    \
  .close_and_cleanup = _oxl_bool_oxl_true, .free_cached_info = _oxl_free_cached_info,                        \
  .new_section_hook = _oxl_generic_new_section_hook

#define PLAIN_PRIVATE_AND_CORE_SLOTS                                                                           \
  .get_section_contents_in_window = _oxl_generic_get_section_contents_in_window,                             \
  .copy_private_oxl_data = _oxl_bool_oxl_oxl_true, .merge_private_oxl_data = _oxl_bool_oxl_link_true,        \
  .init_private_section_data = _oxl_generic_init_private_section_data,                                       \
  .copy_private_section_data = _oxl_bool_oxl_asection_oxl_asection_true,                                     \
  .copy_private_symbol_data = _oxl_bool_oxl_asymbol_oxl_asymbol_true,                                        \
  .copy_private_header_data = _oxl_bool_oxl_oxl_true, .set_private_flags = _oxl_bool_oxl_uint_true,          \
  .print_private_oxl_data = _oxl_bool_oxl_ptr_true,                                                          \
  .core_file_failing_command = _oxl_nocore_core_file_failing_command,                                        \
  .core_file_failing_signal = _oxl_nocore_core_file_failing_signal,                                          \
  .core_file_matches_executable = _oxl_nocore_core_file_matches_executable_p,                                \
  .core_file_pid = _oxl_nocore_core_file_pid

// No archive maps.
#define PLAIN_NOARCHIVE_SLOTS                                                                                  \
  .slurp_armap = _oxl_bool_oxl_true, .slurp_extended_name_table = _oxl_bool_oxl_true,                        \
  .construct_extended_name_table = _oxl_noarchive_construct_extended_name_table,                           \
  .truncate_arname = _oxl_noarchive_truncate_arname, .write_armap = _oxl_noarchive_write_armap,          \
  .read_ar_hdr = plain::noarchive_read_ar_hdr, .write_ar_hdr = _oxl_noarchive_write_ar_hdr,                \
  .openr_next_archived_file = _oxl_noarchive_openr_next_archived_file,                                     \
  .get_elt_at_index = _oxl_noarchive_get_elt_at_index, .stat_arch_elt = oxl_generic_stat_arch_elt,      \
  .update_armap_timestamp = _oxl_bool_oxl_true

// The symbol slots of a format without symbols, after the upper bound.
#define PLAIN_NOSYMBOL_SLOTS                                                                                   \
  .canonicalize_symtab = _oxl_nosymbols_canonicalize_symtab,                                                 \
  .make_empty_symbol = _oxl_generic_make_empty_symbol, .print_symbol = _oxl_nosymbols_print_symbol,          \
  .get_symbol_info = _oxl_nosymbols_get_symbol_info,                                                         \
  .get_symbol_version_string = _oxl_nosymbols_get_symbol_version_string,                                     \
  .is_local_label_name = _oxl_nosymbols_oxl_is_local_label_name,                                             \
  .is_target_special_symbol = _oxl_bool_oxl_asymbol_false, PLAIN_NOLINE_SLOTS,                               \
  .read_minisymbols = _oxl_nosymbols_read_minisymbols,                                                       \
  .minisymbol_to_symbol = _oxl_nosymbols_minisymbol_to_symbol

// Symbols without line numbers, read through the generic minisymbols.
#define PLAIN_SYMBOL_TAIL_SLOTS                                                                                \
  .get_symbol_version_string = _oxl_nosymbols_get_symbol_version_string,                                     \
  .is_local_label_name = oxl_generic_is_local_label_name,                                                    \
  .is_target_special_symbol = _oxl_bool_oxl_asymbol_false, PLAIN_NOLINE_SLOTS,                               \
  .read_minisymbols = _oxl_generic_read_minisymbols, .minisymbol_to_symbol = _oxl_generic_minisymbol_to_symbol

#define PLAIN_NOLINE_SLOTS                                                                                     \
  .get_lineno = _oxl_nosymbols_get_lineno, .find_nearest_line = _oxl_nosymbols_find_nearest_line,            \
  .find_line = _oxl_nosymbols_find_line, .find_inliner_info = _oxl_nosymbols_find_inliner_info,              \
  .make_debug_symbol = _oxl_nosymbols_oxl_make_debug_symbol

#define PLAIN_NORELOC_SLOTS                                                                                    \
  .get_reloc_upper_bound = _oxl_norelocs_get_reloc_upper_bound,                                              \
  .canonicalize_reloc = _oxl_norelocs_canonicalize_reloc, .set_reloc = _oxl_norelocs_set_reloc,              \
  .reloc_type_lookup = plain::norelocs_reloc_type_lookup, .reloc_name_lookup = plain::norelocs_reloc_name_lookup

// The generic link operations, after sizeof_headers.
#define PLAIN_LINK_SLOTS                                                                                       \
  .get_relocated_section_contents = plain::generic_get_relocated_section_contents,                           \
  .relax_section = plain::generic_relax_section,                                                             \
  .link_hash_table_create = plain::generic_link_hash_table_create,                                           \
  .link_add_symbols = plain::generic_link_add_symbols, .link_just_syms = plain::generic_link_just_syms,      \
  .copy_link_hash_symbol_type = plain::generic_copy_link_hash_symbol_type,                                   \
  .final_link = plain::generic_final_link, .link_split_section = plain::generic_link_split_section,          \
  .link_check_relocs = _oxl_bool_oxl_link_true, .gc_sections = _oxl_bool_oxl_link_true,                      \
  .lookup_section_flags = plain::generic_lookup_section_flags, .merge_sections = _oxl_bool_oxl_link_true,    \
  .is_group_section = oxl_generic_is_group_section, .discard_group = oxl_generic_discard_group,              \
  .section_already_linked = plain::generic_section_already_linked,                                           \
  .define_common_symbol = plain::generic_define_common_symbol,                                               \
  .link_hide_symbol = plain::generic_link_hide_symbol, .define_start_stop = plain::generic_define_start_stop

// A target that refuses to link, after sizeof_headers.
#define PLAIN_NOLINK_SLOTS                                                                                     \
  .get_relocated_section_contents = plain::nolink_get_relocated_section_contents,                            \
  .relax_section = plain::nolink_relax_section,                                                              \
  .link_hash_table_create = plain::nolink_link_hash_table_create,                                            \
  .link_add_symbols = _oxl_bool_oxl_link_false_error, .link_just_syms = plain::nolink_link_just_syms,        \
  .copy_link_hash_symbol_type = plain::nolink_copy_link_hash_symbol_type,                                    \
  .final_link = _oxl_bool_oxl_link_false_error, .link_split_section = plain::nolink_link_split_section,      \
  .link_check_relocs = _oxl_bool_oxl_link_false_error, .gc_sections = _oxl_bool_oxl_link_false_error,        \
  .lookup_section_flags = plain::nolink_lookup_section_flags,                                                \
  .merge_sections = _oxl_bool_oxl_link_false_error, .is_group_section = plain::nolink_is_group_section,      \
  .discard_group = plain::nolink_discard_group,                                                              \
  .section_already_linked = plain::nolink_section_already_linked,                                            \
  .define_common_symbol = plain::nolink_define_common_symbol,                                                \
  .link_hide_symbol = plain::generic_link_hide_symbol, .define_start_stop = plain::nolink_define_start_stop

// No dynamic symbols or relocations; no alternative target, no back end.
#define PLAIN_NODYNAMIC_SLOTS                                                                                  \
  .get_dynamic_symtab_upper_bound = _oxl_long_oxl_n1_error,                                                  \
  .canonicalize_dynamic_symtab = _oxl_nodynamic_canonicalize_dynamic_symtab,                                 \
  .get_synthetic_symtab = _oxl_nodynamic_get_synthetic_symtab,                                               \
  .get_dynamic_reloc_upper_bound = _oxl_long_oxl_n1_error,                                                   \
  .canonicalize_dynamic_reloc = plain::nodynamic_canonicalize_dynamic_reloc, .alternative_target = nullptr,  \
  .backend_data = nullptr

#endif
