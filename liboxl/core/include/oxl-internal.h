// What the core of the object-file library offers the layers above it
// (the debug-information readers, the plain formats, ELF and the ARM back
// end): handles and archives from the inside, the stub operations that
// fill the target slots of formats lacking a facility, and the format
// hooks through which generic code asks a format what its vector's slots
// do not say.  Programs include oxl.h only.
#ifndef OXL_INTERNAL_H
#define OXL_INTERNAL_H

#include "oxl-link.h"
#include "oxl-read.h"
#include "oxl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>

// ---- Handles ---------------------------------------------------------------

oxl *_oxl_new_oxl();
oxl *_oxl_new_oxl_contained_in(oxl *archive);
void _oxl_delete_oxl(oxl *abfd);
bool _oxl_free_cached_info(oxl *abfd);

// Parsed header of an archive member (heap record, freed with the member).
struct archive_member_header {
  char *arch_header;          // the 60-byte raw header copy below
  oxl_size_type parsed_size;  // member data size, without a long BSD name
  oxl_size_type extra_size;   // length of a long BSD name at the data start
  char *filename;             // into the long-name table or the copy below
  file_ptr origin;            // header position inside a nested archive
  void *parent_cache;         // the archive's member cache holding it
  file_ptr key;               // its key there
};

// ---- Archives ------------------------------------------------------------------

// The format data of an archive handle (zeroed, in the handle's arena).
struct archive_data {
  file_ptr first_file_filepos;  // header of the first ordinary member
  void *cache;                  // htab of members by header position, made on first use
  armap_entry *symdefs;         // the symbol map, in the arena
  symindex symdef_count;
  char *extended_names;  // the long-name table, NUL-terminated, or null
  oxl_size_type extended_names_size;
  long armap_timestamp;  // writing: the BSD map's date and where it lies
  file_ptr armap_datepos;
  bool armap_update_failed;  // writing: the map's date could not be brought up to date
  // A SysV or 64-bit map is checked when the archive is recognised and its
  // entries are read when first asked for (_oxl_archive_read_map): where
  // its positions lie, their width and the size of its string area.
  bool map_unread;
  unsigned int map_width;
  file_ptr map_body;
  oxl_size_type map_strings;
};

// Reads the entries of a map left for later; true when symdefs holds all
// symdef_count of them.
bool _oxl_archive_read_map(oxl *abfd);

inline archive_data *oxl_ardata(const oxl *abfd)
{
  return static_cast<archive_data *>(abfd->format_data);
}

// One symbol of a map being written.
struct orl {
  char **name;  // the name (copied into the output's arena)
  oxl *abfd;    // the member that defines it
  int namidx;   // offset of the name in the map's string area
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
bool _oxl_noarchive_construct_extended_name_table(oxl *abfd, char **tabloc, oxl_size_type *tablen, const char **name);
bool _oxl_generic_write_ar_hdr(oxl *archive, oxl *abfd);
bool _oxl_bsd44_write_ar_hdr(oxl *archive, oxl *abfd);
bool _oxl_noarchive_write_ar_hdr(oxl *archive, oxl *abfd);
bool _oxl_coff_write_armap(oxl *arch, unsigned int elength, orl *map, unsigned int orl_count, int stridx);
bool _oxl_archive_64_bit_write_armap(oxl *arch, unsigned int elength, orl *map, unsigned int orl_count, int stridx);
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
  void *(*bmmap)(oxl *abfd, void *addr, oxl_size_type len, int prot, int flags, file_ptr offset, void **map_addr,
                 oxl_size_type *map_len);
};

extern const oxl_iovec _oxl_memory_iovec;
// The result of a failed bmmap.
#define OXL_MMAP_FAILED (reinterpret_cast<void *>(-1))

// The open-file cache.
extern oxl *oxl_last_cache;
bool oxl_cache_init(oxl *abfd);
void *oxl_open_file(oxl *abfd);
// Opens the file an output is written to before it replaces the output:
// a new one in the output's folder, or in the temporary folder for a node
// written in place (temp_filename, on the list of pending outputs).
bool _oxl_open_output(oxl *abfd);
// The list of pending outputs (output.cpp): names are the handles'
// temp_filename, kept there until the handle drops its temporary.
bool _oxl_pending_output_add(const char *name);
void _oxl_pending_output_remove(const char *name);
// Gives the output its new contents: the temporary renamed over it, or
// copied into a node written in place.  False with the system-call error.
bool _oxl_publish_output(oxl *abfd);
// Removes the temporary (unless it was renamed into place), takes it off
// the list and frees its name.
void _oxl_drop_output_temp(oxl *abfd, bool renamed);
unsigned int _oxl_cache_max_open();
unsigned int _oxl_cache_open_files();
bool _oxl_cache_is_cached(const oxl *abfd);
FILE *_oxl_real_fopen(const char *name, const char *mode);
// Opens a file named by the caller for reading, as abfd's stream, without
// waiting in the open (a FIFO without a writer, a line without carrier).
// A regular file gets no host stream: it is read by position through its
// window, which holds the descriptor and the status learnt at the open.
bool _oxl_open_for_reading(oxl *abfd, const char *name);
// Closes abfd's host stream or descriptor, leaving the handle without one.
int _oxl_close_stream(oxl *abfd);
file_ptr _oxl_real_ftell(FILE *file);
int _oxl_real_fseek(FILE *file, file_ptr offset, int whence);
// A regular file opened by name for reading is read from then on with
// positioned reads through a window kept with the handle until forget
// frees it with the handle (a closed stream reopens where it stood).
void _oxl_cache_use_positioned_reads(oxl *abfd);
void _oxl_cache_forget(oxl *abfd);
// The size of a file read by position, as its status gives it, without a
// copy of the status; false for any other handle.
bool _oxl_cache_window_size(const oxl *abfd, ufile_ptr *size);
// With a releasing worker, a descriptor that holds the regular file of that
// name which a rename over it would free (its last name), else -1; the
// file's pages then go back to the host where the descriptor closes, in
// _oxl_cache_release_replaced (on the worker).
int _oxl_cache_hold_replaced(const char *name);
void _oxl_cache_release_replaced(int fd);
// The bytes at POS..POS+N of the file if its read window holds them now,
// else null.  Valid until the next read of the file.
const unsigned char *_oxl_cache_window_view(const oxl *abfd, ufile_ptr pos, size_t n);
// All of the file's bytes when its window holds them for good (a file
// read ahead whole: never refilled, freed only with the handle), else
// null.  Other threads may read them while the handle stays open.
const unsigned char *_oxl_cache_whole_file(const oxl *abfd, ufile_ptr *size);
// Starts up to count threads running fn(arg), on stacks of stack_size
// bytes (0: the default).  They take no signal but open_signal (0: none),
// so that the process's handlers run where they always have.  The threads
// started: a link goes on without the rest.
unsigned int _oxl_start_workers(pthread_t *threads, unsigned int count, void *(*fn)(void *), void *arg,
                                size_t stack_size, int open_signal);
// The status a regular file read by position had when it was opened,
// for another reader to check that a name still leads to that file;
// false for any other handle.
bool _oxl_cache_window_stat(const oxl *abfd, struct stat *st);
// What oxl_get_file_size gives, when it is known without a status call
// (a member of an ordinary archive, a file read by position); false else.
bool _oxl_known_file_size(oxl *abfd, ufile_ptr *size);
// Opens for reading a file whose name was found inside another input (a
// separate debug file, a thin archive's member): never blocking in the
// open and only when it is a regular file, then and on every reopen.
oxl *_oxl_openr_found(const char *filename, const char *target);

// Installs the caller-stream methods on a handle (used by oxl_openr_iovec).
bool _oxl_install_opncls(oxl *abfd, void *stream, file_ptr (*pread_func)(oxl *, void *, void *, file_ptr, file_ptr),
                         int (*close_func)(oxl *, void *), int (*stat_func)(oxl *, void *, struct stat *));
bool _oxl_uses_opncls(const oxl *abfd);
// Frees the heap record behind a memory or caller stream that was never
// closed (a handle deleted without closing it).
void _oxl_free_stream_record(oxl *abfd);

// ---- Targets -----------------------------------------------------------------

// Which row of oxl_target_match gives a triplet its target (-1: none).
int _oxl_match_triplet(const char *triplet, int *row);
// Asked of every target on every format try: the first letter settles it
// for all the others.
inline bool _oxl_target_is_binary(const oxl_target *target)
{
  return target != nullptr && target->target_name != nullptr && target->target_name[0] == 'b' &&
         std::strcmp(target->target_name, "binary") == 0;
}

// ---- Format hooks --------------------------------------------------------------

// What generic code (the handle queries, the error printer, compressed
// sections, the debug-information readers) asks of a format beyond the
// slots of its target vector.  A target's format_hooks points to its
// format's record; a target without one (or a null member) gets the
// generic answer noted with each.
struct oxl_format_hooks {
  // oxl_get_arch_size (generic: from the architecture's address size).
  int (*arch_size)(const oxl *abfd);
  // Whether addresses print in 32 bits (generic: from the architecture).
  bool (*is_32bit)(const oxl *abfd);
  // oxl_get_sign_extend_vma: 0 or 1 (generic: the wrong-format error, -1).
  int (*sign_extend_vma)(const oxl *abfd);
  // The name of the section group that holds a section ("" for a group
  // without a name), for %pA; null when it is in none (generic: none).
  const char *(*section_group_name)(const asection *sec);
  // The format's compression header (generic: none, size 0).
  unsigned int (*compression_header_size)(oxl *abfd, asection *sec);
  bool (*check_compression_header)(oxl *abfd, oxl_byte *contents, asection *sec, oxl_size_type *uncompressed_size,
                                   unsigned int *uncompressed_alignment_power);
  void (*update_compression_header)(oxl *abfd, oxl_byte *contents, asection *sec);
  // The function symbol that contains section + offset, with the name of
  // the file symbol in force there; the debug-information readers take a
  // function's linkage name from it (generic: none).
  asymbol *(*find_function)(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset, const char **filename_ptr,
                            const char **functionname_ptr);
  // Fills in the link state the format deferred (link_deferred) on a
  // section whose link block was just made (generic: none is deferred).
  void (*fill_section_link)(asection *sec);
};

// The hooks of a handle's target, or null.
inline const oxl_format_hooks *oxl_format_hooks_of(const oxl *abfd)
{
  return abfd != nullptr && abfd->target != nullptr ? abfd->target->format_hooks : nullptr;
}

// ---- Sections ----------------------------------------------------------------

// The section table's entry: the hash entry and the section of that
// name.  A section made through the table comes in one block with its
// entry; one made in room its maker gave gets an entry of its own when
// the table is first used by name.
struct section_hash_entry {
  oxl_hash_entry root;
  asection *section;
};

struct objalloc;

// oxl_hash_table_init_n whose arena takes chunks of chunk_size bytes (0:
// the arena's usual size).  Given buckets_room, the first buckets come from
// it and the table makes its arena only when it first needs one (an entry,
// a key copy, growth), so that a table most often left empty costs its
// owner no allocation of its own.  The first buckets then live as long as
// buckets_room; freeing the table leaves them to it.
bool _oxl_hash_table_init_chunked(oxl_hash_table *table, oxl_hash_newfunc_type newfunc, unsigned int entsize,
                                  unsigned int size, size_t chunk_size, objalloc *buckets_room = nullptr);
// oxl_hash_allocate for the table's own entries (never released on their
// own, nor by a release of the arena's blocks): once the table is large,
// they come from blocks on huge pages, which take one page fault for
// thousands of entries.
void *_oxl_hash_allocate_entry(oxl_hash_table *table, unsigned int size);
// A worker thread that makes the pages of fresh memory present before
// their first use, so that the host's clearing of them is not waited for.
// At most one runs in the process: null when one does, or no thread
// starts.  Memory handed to it must be fresh (all zero) and untouched by
// anyone until it is claimed back, and stay mapped until then or until the
// worker is stopped; the claim takes it off the queue and waits until the
// worker is off it.  Stopping drops what is queued and joins the thread.
// Without a thread of its own (thread false) the queue waits for one of
// its owner's threads to run it, or take a step of it now and then (the
// first piece queued, if any: whether there was one); the owner halts it,
// joins that thread, and then stops it.
struct oxl_populater;
oxl_populater *_oxl_populater_start(bool thread = true);
void _oxl_populater_run(oxl_populater *populater);
bool _oxl_populater_step(oxl_populater *populater);
void _oxl_populater_halt(oxl_populater *populater);
void _oxl_populater_add(oxl_populater *populater, void *start, size_t size);
void _oxl_populater_claim(oxl_populater *populater, void *start, size_t size);
// Waits until the worker has done all that was handed to it.
void _oxl_populater_wait(oxl_populater *populater);
// Has the worker populate the blocks of the arena records' pool ahead
// (null: no more); to be undone before the worker stops.
void _oxl_populater_serve_arenas(oxl_populater *populater);
void _oxl_populater_stop(oxl_populater *populater);
// The by-name table of a handle's sections, with size buckets to start,
// taken from room (the handle's arena): no block made there before them
// may be released while the table is in use, or it takes them along.
bool _oxl_section_table_init(oxl_hash_table *table, unsigned int size, objalloc *room);
// oxl_make_section_anyway_with_flags with the section's format block
// already made by its maker (zero but for what the maker put there), which
// the target's new-section hook keeps, and, unless null, zeroed room for
// the section record itself, which lives as long as the handle: a reader
// of many sections carves both from one block of its own.
asection *_oxl_make_section_anyway_with_data(oxl *abfd, const char *name, flagword flags, void *section_data,
                                             asection *place);
// A key hash for tables of names that are much alike ("part_1", "part_2";
// "o12_f3", "o12_f4"), which the general key hash gives few values: a
// table that is never walked by bucket takes it as its hash_func.
uint64_t _oxl_spread_name_hash(const char *name, unsigned int *lenp);

// ---- Library primitives --------------------------------------------------------

// A block of the heap (oxl_malloc and its kin) owned for the length of a
// scope, as a pointer or as an array.
struct oxl_heap_free {
  void operator()(void *p) const { free(p); }
};
template <typename T>
using oxl_heap_ptr = std::unique_ptr<T, oxl_heap_free>;
using oxl_heap_bytes = oxl_heap_ptr<oxl_byte[]>;

// A LEB128 number of the bytes before end, through the bounded reader
// (trove/byte-reader.h): never reads at or past end.
uint64_t _oxl_safe_read_leb128(oxl *abfd, const oxl_byte *data, unsigned int *len, bool sign, const oxl_byte *end);

bool _oxl_generic_get_section_contents(oxl *abfd, asection *sec, void *buf, file_ptr offset, oxl_size_type count);
bool _oxl_generic_set_section_contents(oxl *abfd, asection *sec, const void *buf, file_ptr offset,
                                       oxl_size_type count);
bool _oxl_generic_get_section_contents_in_window(oxl *abfd, asection *sec, oxl_window *w, file_ptr offset,
                                                 oxl_size_type count);
void _oxl_warn_deprecated(const char *what, const char *file, int line, const char *func);

// The size a section's reads must respect: its raw size while that is set,
// except in handles open only for writing.
inline oxl_size_type oxl_get_section_limit(const oxl *abfd, const asection *sec)
{
  const oxl_size_type rawsize = oxl_section_rawsize(sec);
  return (abfd->direction != OXL_DIRECTION_WRITE && rawsize != 0) ? rawsize : sec->size;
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
int _oxl_int_oxl_link_0(oxl *, oxl_link_info *);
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

// ---- A new target vector ------------------------------------------------------------

// The archive slots of a target whose files may be gathered in ar
// archives of the common kind.
constexpr void oxl_target_generic_archives(oxl_target &t)
{
  t.check_format[OXL_FORMAT_ARCHIVE] = oxl_generic_archive_p;
  t.set_format[OXL_FORMAT_ARCHIVE] = _oxl_generic_mkarchive;
  t.write_contents[OXL_FORMAT_ARCHIVE] = _oxl_write_archive_contents;
  t.slurp_armap = oxl_slurp_armap;
  t.slurp_extended_name_table = _oxl_slurp_extended_name_table;
  t.construct_extended_name_table = _oxl_archive_coff_construct_extended_name_table;
  t.truncate_arname = oxl_dont_truncate_arname;
  t.write_armap = _oxl_coff_write_armap;
  t.read_ar_hdr = _oxl_generic_read_ar_hdr;
  t.write_ar_hdr = _oxl_generic_write_ar_hdr;
  t.openr_next_archived_file = oxl_generic_openr_next_archived_file;
  t.get_elt_at_index = _oxl_generic_get_elt_at_index;
  t.stat_arch_elt = oxl_generic_stat_arch_elt;
  t.update_armap_timestamp = _oxl_bool_oxl_true;
}

// A target vector with the library's generic or "none" operation in
// every slot: it recognises, makes and writes no file, reads section
// contents generically and writes none, has no archive maps, symbols,
// line numbers, relocations, core files or dynamic symbols, keeps no
// private data, and links through the generic link.  Every format's
// vector starts from it (the ELF vectors through
// oxl_elf32_target_defaults) and sets what the format has.  Data and
// headers take the given byte order; an unknown order reads big-endian.
constexpr oxl_target oxl_target_defaults(const char *name, oxl_flavour flavour, oxl_endian order)
{
  oxl_target t{};
  t.target_name = name;
  t.flavour = flavour;
  t.byteorder = t.header_byteorder = order;
  t.ar_pad_char = ' ';
  t.ar_max_namelen = 16;
  const bool little = order == OXL_ENDIAN_LITTLE;
  t.data_get_64 = t.header_get_64 = little ? oxl_getl64 : oxl_getb64;
  t.data_get_signed_64 = t.header_get_signed_64 = little ? oxl_getl_signed_64 : oxl_getb_signed_64;
  t.data_put_64 = t.header_put_64 = little ? oxl_putl64 : oxl_putb64;
  t.data_get_32 = t.header_get_32 = little ? oxl_getl32 : oxl_getb32;
  t.data_get_signed_32 = t.header_get_signed_32 = little ? oxl_getl_signed_32 : oxl_getb_signed_32;
  t.data_put_32 = t.header_put_32 = little ? oxl_putl32 : oxl_putb32;
  t.data_get_16 = t.header_get_16 = little ? oxl_getl16 : oxl_getb16;
  t.data_get_signed_16 = t.header_get_signed_16 = little ? oxl_getl_signed_16 : oxl_getb_signed_16;
  t.data_put_16 = t.header_put_16 = little ? oxl_putl16 : oxl_putb16;

  for (auto &f : t.check_format)
    f = _oxl_dummy_target;
  for (auto &f : t.set_format)
    f = _oxl_bool_oxl_false_error;
  for (auto &f : t.write_contents)
    f = _oxl_bool_oxl_false_error;

  t.close_and_cleanup = _oxl_bool_oxl_true;
  t.free_cached_info = _oxl_free_cached_info;
  t.new_section_hook = _oxl_generic_new_section_hook;
  t.get_section_contents = _oxl_generic_get_section_contents;
  t.get_section_contents_in_window = _oxl_generic_get_section_contents_in_window;

  t.copy_private_oxl_data = _oxl_bool_oxl_oxl_true;
  t.merge_private_oxl_data = _oxl_bool_oxl_link_true;
  t.init_private_section_data = _oxl_generic_init_private_section_data;
  t.copy_private_section_data = _oxl_bool_oxl_asection_oxl_asection_true;
  t.copy_private_symbol_data = _oxl_bool_oxl_asymbol_oxl_asymbol_true;
  t.copy_private_header_data = _oxl_bool_oxl_oxl_true;
  t.set_private_flags = _oxl_bool_oxl_uint_true;
  t.print_private_oxl_data = _oxl_bool_oxl_ptr_true;

  t.core_file_failing_command = _oxl_nocore_core_file_failing_command;
  t.core_file_failing_signal = _oxl_nocore_core_file_failing_signal;
  t.core_file_matches_executable = _oxl_nocore_core_file_matches_executable_p;
  t.core_file_pid = _oxl_nocore_core_file_pid;

  t.slurp_armap = _oxl_bool_oxl_true;
  t.slurp_extended_name_table = _oxl_bool_oxl_true;
  t.construct_extended_name_table = _oxl_noarchive_construct_extended_name_table;
  t.truncate_arname = _oxl_noarchive_truncate_arname;
  t.write_armap = _oxl_noarchive_write_armap;
  t.read_ar_hdr = _oxl_ptr_oxl_null_error;
  t.write_ar_hdr = _oxl_noarchive_write_ar_hdr;
  t.openr_next_archived_file = _oxl_noarchive_openr_next_archived_file;
  t.get_elt_at_index = _oxl_noarchive_get_elt_at_index;
  t.stat_arch_elt = oxl_generic_stat_arch_elt;
  t.update_armap_timestamp = _oxl_bool_oxl_true;

  t.get_symtab_upper_bound = _oxl_long_oxl_0;
  t.canonicalize_symtab = _oxl_nosymbols_canonicalize_symtab;
  t.make_empty_symbol = _oxl_generic_make_empty_symbol;
  t.print_symbol = _oxl_nosymbols_print_symbol;
  t.get_symbol_info = _oxl_nosymbols_get_symbol_info;
  t.get_symbol_version_string = _oxl_nosymbols_get_symbol_version_string;
  t.is_local_label_name = _oxl_nosymbols_oxl_is_local_label_name;
  t.is_target_special_symbol = _oxl_bool_oxl_asymbol_false;
  t.get_lineno = _oxl_nosymbols_get_lineno;
  t.find_nearest_line = _oxl_nosymbols_find_nearest_line;
  t.find_line = _oxl_nosymbols_find_line;
  t.find_inliner_info = _oxl_nosymbols_find_inliner_info;
  t.make_debug_symbol = _oxl_nosymbols_oxl_make_debug_symbol;
  t.read_minisymbols = _oxl_nosymbols_read_minisymbols;
  t.minisymbol_to_symbol = _oxl_nosymbols_minisymbol_to_symbol;

  t.get_reloc_upper_bound = _oxl_norelocs_get_reloc_upper_bound;
  t.canonicalize_reloc = _oxl_norelocs_canonicalize_reloc;
  t.set_reloc = _oxl_norelocs_set_reloc;
  t.reloc_type_lookup = _oxl_norelocs_oxl_reloc_type_lookup;
  t.reloc_name_lookup = _oxl_norelocs_oxl_reloc_name_lookup;

  t.set_arch_mach = oxl_default_set_arch_mach;
  t.set_section_contents = _oxl_nowrite_set_section_contents;

  t.sizeof_headers = _oxl_int_oxl_link_0;
  t.get_relocated_section_contents = oxl_generic_get_relocated_section_contents;
  t.relax_section = oxl_generic_relax_section;
  t.link_hash_table_create = _oxl_generic_link_hash_table_create;
  t.link_add_symbols = _oxl_generic_link_add_symbols;
  t.link_just_syms = _oxl_generic_link_just_syms;
  t.copy_link_hash_symbol_type = _oxl_generic_copy_link_hash_symbol_type;
  t.final_link = _oxl_generic_final_link;
  t.link_split_section = _oxl_generic_link_split_section;
  t.link_check_relocs = _oxl_generic_link_check_relocs;
  t.gc_sections = oxl_generic_gc_sections;
  t.lookup_section_flags = oxl_generic_lookup_section_flags;
  t.merge_sections = oxl_generic_merge_sections;
  t.is_group_section = oxl_generic_is_group_section;
  t.discard_group = oxl_generic_discard_group;
  t.section_already_linked = _oxl_generic_section_already_linked;
  t.define_common_symbol = oxl_generic_define_common_symbol;
  t.link_hide_symbol = _oxl_generic_link_hide_symbol;
  t.define_start_stop = oxl_generic_define_start_stop;

  t.get_dynamic_symtab_upper_bound = _oxl_long_oxl_n1_error;
  t.canonicalize_dynamic_symtab = _oxl_nodynamic_canonicalize_dynamic_symtab;
  t.get_synthetic_symtab = _oxl_nodynamic_get_synthetic_symtab;
  t.get_dynamic_reloc_upper_bound = _oxl_long_oxl_n1_error;
  t.canonicalize_dynamic_reloc = _oxl_nodynamic_canonicalize_dynamic_reloc;
  return t;
}

// The link slots of a target that refuses to link: every operation fails
// with oxl_error_invalid_operation, or does nothing where nothing can go
// wrong.
constexpr void oxl_target_refuse_links(oxl_target &t)
{
  t.get_relocated_section_contents = _oxl_nolink_oxl_get_relocated_section_contents;
  t.relax_section = _oxl_nolink_oxl_relax_section;
  t.link_hash_table_create = _oxl_nolink_oxl_link_hash_table_create;
  t.link_add_symbols = _oxl_bool_oxl_link_false_error;
  t.link_just_syms = _oxl_nolink_oxl_link_just_syms;
  t.copy_link_hash_symbol_type = _oxl_nolink_oxl_copy_link_hash_symbol_type;
  t.final_link = _oxl_bool_oxl_link_false_error;
  t.link_split_section = _oxl_nolink_oxl_link_split_section;
  t.link_check_relocs = _oxl_bool_oxl_link_false_error;
  t.gc_sections = _oxl_bool_oxl_link_false_error;
  t.lookup_section_flags = _oxl_nolink_oxl_lookup_section_flags;
  t.merge_sections = _oxl_bool_oxl_link_false_error;
  t.is_group_section = _oxl_nolink_oxl_is_group_section;
  t.discard_group = _oxl_nolink_oxl_discard_group;
  t.section_already_linked = _oxl_nolink_section_already_linked;
  t.define_common_symbol = _oxl_nolink_oxl_define_common_symbol;
  t.link_hide_symbol = _oxl_generic_link_hide_symbol;
  t.define_start_stop = _oxl_nolink_oxl_define_start_stop;
}

#endif
