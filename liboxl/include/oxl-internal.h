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

// The vectors of the target list.  A layer that is not built yet has its
// vectors marked OXL_PENDING_VECTOR (weak): they read as null and are left
// out of the list.  The layer that defines a vector includes this header
// (so that the definition has external linkage) and drops the mark from
// its line, which also makes the list pull its object file into programs.
#define OXL_PENDING_VECTOR __attribute__((weak))
extern const oxl_target arm_elf32_le_vec;
extern const oxl_target arm_elf32_fdpic_le_vec;
extern const oxl_target arm_elf32_be_vec;
extern const oxl_target arm_elf32_fdpic_be_vec;
extern const oxl_target elf32_le_vec;
extern const oxl_target elf32_be_vec;
extern const oxl_target srec_vec OXL_PENDING_VECTOR;
extern const oxl_target symbolsrec_vec OXL_PENDING_VECTOR;
extern const oxl_target verilog_vec OXL_PENDING_VECTOR;
extern const oxl_target tekhex_vec OXL_PENDING_VECTOR;
extern const oxl_target binary_vec OXL_PENDING_VECTOR;
extern const oxl_target ihex_vec OXL_PENDING_VECTOR;

// The full target list in its fixed order; a vector that is not linked in
// is null here and left out of _oxl_target_vector.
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

// ---- Recognition ---------------------------------------------------------------

// Puts a handle back to the state before a format probe: the kept flags,
// no format data, the unknown architecture, no sections.
void _oxl_reset_for_probe(oxl *abfd, int initial_section_id);

#endif
