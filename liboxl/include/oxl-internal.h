// Library-internal interfaces of the object-file library: what the format
// layers (ELF, ARM, archives, plain formats) build on, and the stub
// operations that fill the target slots of formats lacking a facility.
// Programs include oxl.h only.
#ifndef OXL_INTERNAL_H
#define OXL_INTERNAL_H

#include "oxl.h"

#include <cstdio>

// ---- Handles ---------------------------------------------------------------

oxl *_oxl_new_oxl();
oxl *_oxl_new_oxl_contained_in(oxl *archive);
void _oxl_delete_oxl(oxl *abfd);
bool _oxl_free_cached_info(oxl *abfd);

// Parsed header of an archive member (heap record, freed with the member).
struct archive_member_header {
  char *arch_header;           // the 60-byte raw header copy below
  oxl_size_type parsed_size;   // member data size, without a long BSD name
  oxl_size_type extra_size;    // length of a long BSD name at the data start
  char *filename;              // into the long-name table or the copy below
  file_ptr origin;             // header position inside a nested archive
  void *parent_cache;          // the archive's member cache holding it
  file_ptr key;                // its key there
};

// ---- Archives ------------------------------------------------------------------

// The format data of an archive handle (zeroed, in the handle's arena).
struct archive_data {
  file_ptr first_file_filepos;  // header of the first ordinary member
  void *cache;                  // htab of members by header position, made on first use
  armap_entry *symdefs;         // the symbol map, in the arena
  symindex symdef_count;
  char *extended_names;         // the long-name table, NUL-terminated, or null
  oxl_size_type extended_names_size;
  long armap_timestamp;         // writing: the BSD map's date and where it lies
  file_ptr armap_datepos;
  bool armap_update_failed;     // writing: the map's date could not be brought up to date
};

inline archive_data *oxl_ardata(const oxl *abfd) { return static_cast<archive_data *>(abfd->format_data); }

// One symbol of a map being written.
struct orl {
  char **name;    // the name (copied into the output's arena)
  oxl *abfd;      // the member that defines it
  int namidx;     // offset of the name in the map's string area
};

// Recognition and reading.
const oxl_target *oxl_generic_archive_p(oxl *abfd);
bool oxl_slurp_armap(oxl *abfd);
bool _oxl_archive_64_bit_slurp_armap(oxl *abfd);
bool _oxl_slurp_extended_name_table(oxl *abfd);
void *_oxl_generic_read_ar_hdr(oxl *abfd);
void *_oxl_generic_read_ar_hdr_mag(oxl *abfd, const char *mag);
oxl *_oxl_get_elt_at_filepos(oxl *archive, file_ptr filepos);
oxl *_oxl_generic_get_elt_at_index(oxl *archive, symindex index);
oxl *oxl_generic_openr_next_archived_file(oxl *archive, oxl *last_file);
oxl *_oxl_look_for_oxl_in_cache(oxl *archive, file_ptr filepos);
bool _oxl_add_oxl_to_archive_cache(oxl *archive, file_ptr filepos, oxl *member);
bool _oxl_archive_close_and_cleanup(oxl *abfd);
// Takes a member out of its archive's member cache (done again, harmlessly,
// when the handle is deleted, whatever its target's close did).
void _oxl_unlink_from_archive_parent(oxl *abfd);
oxl *_oxl_create_empty_archive_element_shell(oxl *archive);
// The archive's directory (up to its last '/') joined to a relative name;
// a heap string.
char *_oxl_append_relative_path(oxl *archive, const char *name);
oxl *_oxl_noarchive_get_elt_at_index(oxl *archive, symindex index);
oxl *_oxl_noarchive_openr_next_archived_file(oxl *archive, oxl *last_file);

// Writing.
bool _oxl_generic_mkarchive(oxl *abfd);
bool _oxl_write_archive_contents(oxl *arch);
bool _oxl_compute_and_write_armap(oxl *arch, unsigned int elength);
void _oxl_ar_spacepad(char *field, size_t length, const char *fmt, long value);
bool _oxl_ar_sizepad(char *field, size_t length, oxl_size_type size);
void oxl_dont_truncate_arname(oxl *abfd, const char *pathname, char *arhdr);
void oxl_bsd_truncate_arname(oxl *abfd, const char *pathname, char *arhdr);
void oxl_zun_truncate_arname(oxl *abfd, const char *pathname, char *arhdr);
void _oxl_noarchive_truncate_arname(oxl *abfd, const char *pathname, char *arhdr);
bool _oxl_construct_extended_name_table(oxl *abfd, bool trailing_slash, char **tabloc, oxl_size_type *tablen);
bool _oxl_archive_coff_construct_extended_name_table(oxl *abfd, char **tabloc, oxl_size_type *tablen,
                                                     const char **name);
bool _oxl_archive_bsd_construct_extended_name_table(oxl *abfd, char **tabloc, oxl_size_type *tablen,
                                                    const char **name);
bool _oxl_archive_bsd44_construct_extended_name_table(oxl *abfd, char **tabloc, oxl_size_type *tablen,
                                                      const char **name);
bool _oxl_noarchive_construct_extended_name_table(oxl *abfd, char **tabloc, oxl_size_type *tablen,
                                                  const char **name);
bool _oxl_generic_write_ar_hdr(oxl *archive, oxl *abfd);
bool _oxl_bsd44_write_ar_hdr(oxl *archive, oxl *abfd);
bool _oxl_noarchive_write_ar_hdr(oxl *archive, oxl *abfd);
bool _oxl_coff_write_armap(oxl *arch, unsigned int elength, orl *map, unsigned int orl_count, int stridx);
bool _oxl_archive_64_bit_write_armap(oxl *arch, unsigned int elength, orl *map, unsigned int orl_count,
                                     int stridx);
bool _oxl_bsd_write_armap(oxl *arch, unsigned int elength, orl *map, unsigned int orl_count, int stridx);
bool _oxl_noarchive_write_armap(oxl *arch, unsigned int elength, orl *map, unsigned int orl_count, int stridx);
bool _oxl_archive_bsd_update_armap_timestamp(oxl *arch);

// ---- Byte I/O ----------------------------------------------------------------

// The I/O state of a memory stream.  Capacity is size rounded up to 128;
// the bytes between size and capacity are zero.
struct oxl_in_memory {
  oxl_size_type size;
  oxl_byte *buffer;
};
constexpr oxl_size_type OXL_MEMORY_STEP = 128;

struct oxl_iovec {
  file_ptr (*bread)(oxl *abfd, void *buf, file_ptr nbytes);
  file_ptr (*bwrite)(oxl *abfd, const void *buf, file_ptr nbytes);
  file_ptr (*btell)(oxl *abfd);
  int (*bseek)(oxl *abfd, file_ptr offset, int whence);
  int (*bclose)(oxl *abfd);
  int (*bflush)(oxl *abfd);
  int (*bstat)(oxl *abfd, struct stat *sb);
  void *(*bmmap)(oxl *abfd, void *addr, oxl_size_type len, int prot, int flags, file_ptr offset,
                 void **map_addr, oxl_size_type *map_len);
};

extern const oxl_iovec _oxl_memory_iovec;
// The result of a failed bmmap.
#define OXL_MMAP_FAILED (reinterpret_cast<void *>(-1))

// The open-file cache.
extern oxl *oxl_last_cache;
bool oxl_cache_init(oxl *abfd);
FILE *oxl_open_file(oxl *abfd);
unsigned int _oxl_cache_max_open();
unsigned int _oxl_cache_open_files();
bool _oxl_cache_is_cached(const oxl *abfd);
FILE *_oxl_real_fopen(const char *name, const char *mode);
file_ptr _oxl_real_ftell(FILE *file);
int _oxl_real_fseek(FILE *file, file_ptr offset, int whence);

// Installs the caller-stream methods on a handle (used by oxl_openr_iovec).
bool _oxl_install_opncls(oxl *abfd, void *stream,
                         file_ptr (*pread_func)(oxl *, void *, void *, file_ptr, file_ptr),
                         int (*close_func)(oxl *, void *), int (*stat_func)(oxl *, void *, struct stat *));
bool _oxl_uses_opncls(const oxl *abfd);
// Frees the heap record behind a memory or caller stream that was never
// closed (a handle deleted without closing it).
void _oxl_free_stream_record(oxl *abfd);

// ---- Targets -----------------------------------------------------------------

// The vectors of the target list.  Each format layer includes this header
// so that its vector definition has external linkage.
extern const oxl_target arm_elf32_le_vec;
extern const oxl_target arm_elf32_fdpic_le_vec;
extern const oxl_target arm_elf32_be_vec;
extern const oxl_target arm_elf32_fdpic_be_vec;
extern const oxl_target elf32_le_vec;
extern const oxl_target elf32_be_vec;
extern const oxl_target srec_vec;
extern const oxl_target symbolsrec_vec;
extern const oxl_target verilog_vec;
extern const oxl_target tekhex_vec;
extern const oxl_target binary_vec;
extern const oxl_target ihex_vec;

// The full target list in its fixed order (a null slot would be left out
// of _oxl_target_vector).
constexpr int OXL_TARGET_SLOTS = _oxl_target_vector_entries - 1;
extern const oxl_target *const _oxl_target_slots[OXL_TARGET_SLOTS];
const oxl_target *const *_oxl_targets();
// Which row of oxl_target_match gives a triplet its target (-1: none).
int _oxl_match_triplet(const char *triplet, int *row);
bool _oxl_target_is_binary(const oxl_target *target);

// ---- Sections ----------------------------------------------------------------

// The section table's entry: the hash entry followed by the section.
struct section_hash_entry {
  oxl_hash_entry root;
  asection section;
};

// ---- Library primitives --------------------------------------------------------

uint64_t _oxl_read_unsigned_leb128(oxl *abfd, const oxl_byte *buf, unsigned int *len);
int64_t _oxl_read_signed_leb128(oxl *abfd, const oxl_byte *buf, unsigned int *len);
// Never reads at or past end.
uint64_t _oxl_safe_read_leb128(oxl *abfd, const oxl_byte *data, unsigned int *len, bool sign,
                               const oxl_byte *end);

bool _oxl_generic_get_section_contents(oxl *abfd, asection *sec, void *buf, file_ptr offset,
                                       oxl_size_type count);
bool _oxl_generic_set_section_contents(oxl *abfd, asection *sec, const void *buf, file_ptr offset,
                                       oxl_size_type count);
bool _oxl_generic_get_section_contents_in_window(oxl *abfd, asection *sec, oxl_window *w, file_ptr offset,
                                                 oxl_size_type count);
void _oxl_warn_deprecated(const char *what, const char *file, int line, const char *func);

// The size a section's reads must respect: its raw size while that is set,
// except in handles open only for writing.
inline oxl_size_type oxl_get_section_limit(const oxl *abfd, const asection *sec)
{
  return (abfd->direction != OXL_DIRECTION_WRITE && sec->rawsize != 0) ? sec->rawsize : sec->size;
}

// Stub operations for target slots; the arguments are ignored.
bool _oxl_bool_oxl_false(oxl *);
bool _oxl_bool_oxl_asymbol_false(oxl *, asymbol *);
bool _oxl_bool_oxl_false_error(oxl *);
bool _oxl_bool_oxl_link_false_error(oxl *, oxl_link_info *);
bool _oxl_bool_oxl_true(oxl *);
bool _oxl_bool_oxl_link_true(oxl *, oxl_link_info *);
bool _oxl_bool_oxl_oxl_true(oxl *, oxl *);
bool _oxl_bool_oxl_uint_true(oxl *, flagword);
bool _oxl_bool_oxl_asection_oxl_asection_true(oxl *, asection *, oxl *, asection *);
bool _oxl_bool_oxl_asymbol_oxl_asymbol_true(oxl *, asymbol *, oxl *, asymbol *);
bool _oxl_bool_oxl_ptr_true(oxl *, FILE *);
void *_oxl_ptr_oxl_null_error(oxl *);
int _oxl_int_oxl_0(oxl *);
unsigned int _oxl_uint_oxl_0(oxl *);
long _oxl_long_oxl_0(oxl *);
long _oxl_long_oxl_n1_error(oxl *);
void _oxl_void_oxl(oxl *);
void _oxl_void_oxl_link(oxl *, oxl_link_info *);
void _oxl_void_oxl_asection(oxl *, asection *);
long _oxl_norelocs_get_reloc_upper_bound(oxl *, asection *);
long _oxl_norelocs_canonicalize_reloc(oxl *, asection *, reloc_entry **, asymbol **);
void _oxl_norelocs_set_reloc(oxl *, asection *, reloc_entry **, unsigned int);
bool _oxl_nocore_core_file_matches_executable_p(oxl *, oxl *);
char *_oxl_nocore_core_file_failing_command(oxl *);
int _oxl_nocore_core_file_failing_signal(oxl *);
int _oxl_nocore_core_file_pid(oxl *);
const oxl_target *_oxl_dummy_target(oxl *);
bool _oxl_generic_init_private_section_data(oxl *, asection *, oxl *, asection *, oxl_link_info *);
bool oxl_generic_is_group_section(oxl *, const asection *);
bool oxl_generic_discard_group(oxl *, asection *);
bool _oxl_nowrite_set_section_contents(oxl *, asection *, const void *, file_ptr, oxl_size_type);

// ---- Symbols (core/syms.cpp) ------------------------------------------------------

asymbol *_oxl_generic_make_empty_symbol(oxl *abfd);
// Minisymbols of the generic form are pointers to symbols.
long _oxl_generic_read_minisymbols(oxl *abfd, bool dynamic, void **minisymsp, unsigned int *sizep);
asymbol *_oxl_generic_minisymbol_to_symbol(oxl *abfd, bool dynamic, const void *minisym, asymbol *scratch);
// Orders entries of the stabs line index by their leading 64-bit address.
int cmpindexentry(const void *a, const void *b);

// Symbol slots of targets without symbols.
long _oxl_nosymbols_canonicalize_symtab(oxl *, asymbol **);
void _oxl_nosymbols_print_symbol(oxl *, FILE *, asymbol *, oxl_print_symbol_type);
void _oxl_nosymbols_get_symbol_info(oxl *, asymbol *, symbol_info *);
const char *_oxl_nosymbols_get_symbol_version_string(oxl *, asymbol *, bool *);
bool _oxl_nosymbols_oxl_is_local_label_name(oxl *, const char *);
alent *_oxl_nosymbols_get_lineno(oxl *, asymbol *);
bool _oxl_nosymbols_find_nearest_line(oxl *, asymbol **, asection *, oxl_vma, const char **, const char **,
                                      unsigned int *, unsigned int *);
bool _oxl_nosymbols_find_line(oxl *, asymbol **, asymbol *, const char **, unsigned int *);
bool _oxl_nosymbols_find_inliner_info(oxl *, const char **, const char **, unsigned int *);
asymbol *_oxl_nosymbols_oxl_make_debug_symbol(oxl *, void *, unsigned long);
long _oxl_nosymbols_read_minisymbols(oxl *, bool, void **, unsigned int *);
asymbol *_oxl_nosymbols_minisymbol_to_symbol(oxl *, bool, const void *, asymbol *);
long _oxl_nodynamic_canonicalize_dynamic_symtab(oxl *, asymbol **);
long _oxl_nodynamic_get_synthetic_symtab(oxl *, long, asymbol **, long, asymbol **, asymbol **);

// ---- Recognition ---------------------------------------------------------------

// Puts a handle back to the state before a format probe: the kept flags,
// no format data, the unknown architecture, no sections.
void _oxl_reset_for_probe(oxl *abfd, int initial_section_id);

#endif
