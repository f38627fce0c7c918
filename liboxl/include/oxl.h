// The object-file library: handles on files, archive members and in-memory
// images, their byte I/O, the target list and format recognition,
// architectures, sections, symbols, and the string-keyed hash table.
//
// Interfaces keep C-style contracts: a failing call returns false, null or
// -1 and leaves one process-wide error code (oxl_get_error).  Memory that a
// call hands out without naming the handle's arena is heap memory the
// caller frees.
#ifndef OXL_H
#define OXL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

// ---- Basic types ---------------------------------------------------------

typedef uint64_t oxl_vma;
typedef int64_t oxl_signed_vma;
typedef uint64_t oxl_size_type;
typedef int64_t file_ptr;
typedef uint64_t ufile_ptr;
typedef unsigned int flagword;
typedef unsigned char oxl_byte;
typedef unsigned long symindex;

struct oxl;
struct asection;
struct asymbol;
struct oxl_target;
struct oxl_arch_info;
struct oxl_iovec;
struct symbol_info;
struct archive_member_header;
struct oxl_format_hooks;

// Records owned by the relocation engine, the archive writer and the link
// code; the core only passes pointers to them.
struct reloc_entry;
struct reloc_howto;
struct oxl_link_info;
struct oxl_link_hash_table;
struct oxl_link_hash_entry;
struct oxl_link_order;
struct oxl_window;
struct orl;
struct alent;
struct flag_info;
enum oxl_reloc_code_real : int;

// The library's interface version; programs compare oxl_init's answer
// with it before any other call.
constexpr unsigned int OXL_INIT_MAGIC = 280;
unsigned int oxl_init();

// ---- Enumerations --------------------------------------------------------

// Each has a fixed underlying type: values read from files or passed by
// callers that fall outside the named ones are representable and refused
// by the calls that take them.

enum oxl_format : int {
  OXL_FORMAT_UNKNOWN = 0,
  OXL_FORMAT_OBJECT = 1,
  OXL_FORMAT_ARCHIVE = 2,
  OXL_FORMAT_CORE = 3,
  OXL_FORMAT_TYPE_END = 4,  // first invalid value
};

enum oxl_direction : int {
  OXL_DIRECTION_NONE = 0,
  OXL_DIRECTION_READ = 1,
  OXL_DIRECTION_WRITE = 2,
  OXL_DIRECTION_BOTH = 3,
};

enum oxl_flavour : int {
  OXL_FLAVOUR_UNKNOWN = 0,
  OXL_FLAVOUR_AOUT,
  OXL_FLAVOUR_COFF,
  OXL_FLAVOUR_ECOFF,
  OXL_FLAVOUR_XCOFF,
  OXL_FLAVOUR_ELF,
  OXL_FLAVOUR_TEKHEX,
  OXL_FLAVOUR_SREC,
  OXL_FLAVOUR_VERILOG,
  OXL_FLAVOUR_IHEX,
  OXL_FLAVOUR_SOM,
  OXL_FLAVOUR_OS9K,
  OXL_FLAVOUR_VERSADOS,
  OXL_FLAVOUR_MSDOS,
  OXL_FLAVOUR_OVAX,
  OXL_FLAVOUR_EVAX,
  OXL_FLAVOUR_MMO,
  OXL_FLAVOUR_MACH_O,
  OXL_FLAVOUR_PEF,
  OXL_FLAVOUR_PEF_XLIB,
  OXL_FLAVOUR_SYM,
};

enum oxl_endian : int {
  OXL_ENDIAN_BIG = 0,
  OXL_ENDIAN_LITTLE = 1,
  OXL_ENDIAN_UNKNOWN = 2,
};

enum oxl_error_type : int {
  oxl_error_no_error = 0,
  oxl_error_system_call,
  oxl_error_invalid_target,
  oxl_error_wrong_format,
  oxl_error_wrong_object_format,
  oxl_error_invalid_operation,
  oxl_error_no_memory,
  oxl_error_no_symbols,
  oxl_error_no_armap,
  oxl_error_no_more_archived_files,
  oxl_error_malformed_archive,
  oxl_error_missing_dso,
  oxl_error_file_not_recognized,
  oxl_error_file_ambiguously_recognized,
  oxl_error_no_contents,
  oxl_error_nonrepresentable_section,
  oxl_error_no_debug_section,
  oxl_error_bad_value,
  oxl_error_file_truncated,
  oxl_error_file_too_big,
  oxl_error_on_input,
  oxl_error_invalid_error_code,
};

enum oxl_architecture : int {
  OXL_ARCH_UNKNOWN = 0,
  OXL_ARCH_PLUGIN = 18,
  OXL_ARCH_ARM = 33,
};

// ARM machine numbers (the mach field of an ARM architecture record).
enum : unsigned long {
  OXL_MACH_ARM_UNKNOWN = 0,
  OXL_MACH_ARM_2 = 1,
  OXL_MACH_ARM_2A = 2,
  OXL_MACH_ARM_3 = 3,
  OXL_MACH_ARM_3M = 4,
  OXL_MACH_ARM_4 = 5,
  OXL_MACH_ARM_4T = 6,
  OXL_MACH_ARM_5 = 7,
  OXL_MACH_ARM_5T = 8,
  OXL_MACH_ARM_5TE = 9,
  OXL_MACH_ARM_XSCALE = 10,
  OXL_MACH_ARM_EP9312 = 11,
  OXL_MACH_ARM_IWMMXT = 12,
  OXL_MACH_ARM_IWMMXT2 = 13,
  OXL_MACH_ARM_5TEJ = 14,
  OXL_MACH_ARM_6 = 15,
  OXL_MACH_ARM_6KZ = 16,
  OXL_MACH_ARM_6T2 = 17,
  OXL_MACH_ARM_6K = 18,
  OXL_MACH_ARM_7 = 19,
  OXL_MACH_ARM_6M = 20,
  OXL_MACH_ARM_6SM = 21,
  OXL_MACH_ARM_7EM = 22,
  OXL_MACH_ARM_8 = 23,
  OXL_MACH_ARM_8R = 24,
  OXL_MACH_ARM_8M_BASE = 25,
  OXL_MACH_ARM_8M_MAIN = 26,
};

// ---- File flags ------------------------------------------------------------

constexpr flagword OXL_FILE_NO_FLAGS = 0;
constexpr flagword OXL_FILE_HAS_RELOC = 0x1;
constexpr flagword OXL_FILE_EXEC = 0x2;
constexpr flagword OXL_FILE_HAS_SYMS = 0x10;
constexpr flagword OXL_FILE_DYNAMIC = 0x40;
constexpr flagword OXL_FILE_PAGED = 0x100;
constexpr flagword OXL_FILE_TRADITIONAL_FORMAT = 0x400;  // archives: names cut to fit the header
constexpr flagword OXL_FILE_IN_MEMORY = 0x800;
constexpr flagword OXL_FILE_LINKER_CREATED = 0x1000;
constexpr flagword OXL_FILE_DETERMINISTIC_OUTPUT = 0x2000;  // archives: no dates, owners or groups
constexpr flagword OXL_FILE_COMPRESS = 0x4000;
constexpr flagword OXL_FILE_DECOMPRESS = 0x8000;
constexpr flagword OXL_FILE_PLUGIN = 0x10000;
constexpr flagword OXL_FILE_COMPRESS_ELF_HEADER = 0x20000;
constexpr flagword OXL_FILE_CONVERT_ELF_COMMON = 0x40000;
constexpr flagword OXL_FILE_USE_ELF_STT_COMMON = 0x80000;
// The flags that survive the reset before each format probe.
constexpr flagword OXL_FILE_FLAGS_KEPT = OXL_FILE_IN_MEMORY | OXL_FILE_LINKER_CREATED | OXL_FILE_COMPRESS |
                                         OXL_FILE_DECOMPRESS | OXL_FILE_PLUGIN | OXL_FILE_COMPRESS_ELF_HEADER |
                                         OXL_FILE_CONVERT_ELF_COMMON | OXL_FILE_USE_ELF_STT_COMMON;
static_assert(OXL_FILE_FLAGS_KEPT == 0xFD800);

// ---- The string-keyed hash table ------------------------------------------

struct oxl_hash_entry {
  oxl_hash_entry *next;  // next entry of the same bucket
  const char *string;    // the key
  uint64_t hash;         // full hash of the key
};

struct oxl_hash_table;
typedef oxl_hash_entry *(*oxl_hash_newfunc_type)(oxl_hash_entry *entry, oxl_hash_table *table, const char *key);

struct oxl_hash_table {
  oxl_hash_entry **table;  // bucket array
  oxl_hash_newfunc_type newfunc;
  void *memory;             // the table's objalloc arena
  unsigned int size;        // buckets
  unsigned int count;       // entries
  unsigned int entsize;     // size of the table's entries
  unsigned int frozen : 1;  // do not grow
  // Entries made but not yet in the buckets (a handle's sections, linked
  // once lookups by name make it worth it), and the lookups made since.
  unsigned int pending;
  unsigned int pending_lookups;
  // A bit for the first two characters of each waiting entry's key, so
  // that most lookups of an absent key need not walk them.
  uint64_t pending_starts;
  // The key hash; none: oxl_hash_hash.  Tables of many similar keys (the
  // section names of a handle) take a stronger one.
  uint64_t (*hash_func)(const char *key, unsigned int *lenp);
  // Tables that are walked whole many times (a link's symbols) keep their
  // entries in the order they were made: a walk then reads memory in the
  // order it was written instead of hopping from bucket to bucket.  Null:
  // walks go bucket by bucket.
  oxl_hash_entry **made;
  unsigned int made_count;
  unsigned int made_cap;
  // Blocks of whole huge pages a large table keeps its entries and
  // buckets in, apart from the arena; null while it has none.
  void *huge_blocks;
};

extern unsigned int oxl_default_hash_table_size;

bool oxl_hash_table_init_n(oxl_hash_table *table, oxl_hash_newfunc_type newfunc, unsigned int entsize,
                           unsigned int size);
bool oxl_hash_table_init(oxl_hash_table *table, oxl_hash_newfunc_type newfunc, unsigned int entsize);
void oxl_hash_table_free(oxl_hash_table *table);
oxl_hash_entry *oxl_hash_lookup(oxl_hash_table *table, const char *key, bool create, bool copy);
// The same, for a key whose hash the caller has already worked out with
// the table's own hash function.
oxl_hash_entry *oxl_hash_lookup_hashed(oxl_hash_table *table, const char *key, uint64_t hash, bool create, bool copy);
oxl_hash_entry *oxl_hash_insert(oxl_hash_table *table, const char *key, uint64_t hash);
void oxl_hash_rename(oxl_hash_table *table, const char *key, oxl_hash_entry *entry);
void oxl_hash_replace(oxl_hash_table *table, oxl_hash_entry *old, oxl_hash_entry *nw);
// Makes an empty table keep its entries in the order they are made, the
// order in which every later walk visits them.  False: no memory.
bool oxl_hash_table_keep_order(oxl_hash_table *table);
void *oxl_hash_allocate(oxl_hash_table *table, unsigned int size);
oxl_hash_entry *oxl_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *key);
void oxl_hash_traverse(oxl_hash_table *table, bool (*func)(oxl_hash_entry *, void *), void *data);
unsigned int oxl_hash_set_default_size(unsigned int wanted);
// The key hash: also what section lookups use.
uint64_t oxl_hash_hash(const char *key, unsigned int *lenp);
// Grows the table at once to hold count entries without growing again.
void oxl_hash_table_reserve(oxl_hash_table *table, unsigned int count);

// String table for writing: offsets in order of addition.
struct oxl_strtab;
oxl_strtab *_oxl_stringtab_init();
oxl_strtab *_oxl_xcoff_stringtab_init();
void _oxl_stringtab_free(oxl_strtab *table);
oxl_size_type _oxl_stringtab_add(oxl_strtab *table, const char *text, bool hash, bool copy);
oxl_size_type _oxl_stringtab_size(oxl_strtab *table);
bool _oxl_stringtab_emit(oxl *abfd, oxl_strtab *table);

// ---- Symbols ---------------------------------------------------------------

constexpr flagword OXL_SYM_NO_FLAGS = 0;
constexpr flagword OXL_SYM_LOCAL = 0x1;
constexpr flagword OXL_SYM_GLOBAL = 0x2;
constexpr flagword OXL_SYM_DEBUGGING = 0x4;
constexpr flagword OXL_SYM_FUNCTION = 0x8;
constexpr flagword OXL_SYM_KEEP = 0x20;
constexpr flagword OXL_SYM_ELF_COMMON = 0x40;
constexpr flagword OXL_SYM_WEAK = 0x80;
constexpr flagword OXL_SYM_SECTION_SYM = 0x100;
constexpr flagword OXL_SYM_WAS_COMMON = 0x200;
constexpr flagword OXL_SYM_NOT_AT_END = 0x400;
constexpr flagword OXL_SYM_CONSTRUCTOR = 0x800;
constexpr flagword OXL_SYM_WARNING = 0x1000;
constexpr flagword OXL_SYM_INDIRECT = 0x2000;
constexpr flagword OXL_SYM_FILE = 0x4000;
constexpr flagword OXL_SYM_DYNAMIC = 0x8000;
constexpr flagword OXL_SYM_OBJECT = 0x10000;
constexpr flagword OXL_SYM_THREAD_LOCAL = 0x40000;
constexpr flagword OXL_SYM_RELC = 0x80000;
constexpr flagword OXL_SYM_SRELC = 0x100000;
constexpr flagword OXL_SYM_SYNTHETIC = 0x200000;
constexpr flagword OXL_SYM_INDIRECT_FUNCTION = 0x400000;
constexpr flagword OXL_SYM_UNIQUE = 0x800000;

struct asymbol {
  oxl *owner;
  const char *name;
  oxl_vma value;  // offset in its section, size of a common, absolute value
  flagword flags;
  asection *section;
  union {
    void *p;
    oxl_vma i;
  } udata;
};

struct symbol_info {
  oxl_vma value;
  char type;  // class letter
  const char *name;
};

enum oxl_print_symbol_type {
  OXL_PRINT_SYMBOL_NAME = 0,
  OXL_PRINT_SYMBOL_MORE = 1,
  OXL_PRINT_SYMBOL_ALL = 2,
};

// Class letters ('T' global code, 'd' local data, 'U' undefined, ...),
// the symbol information record, and the value-and-flags column of full
// symbol listings (core/syms.cpp).
int oxl_decode_symclass(asymbol *symbol);
bool oxl_is_undefined_symclass(int symclass);
void oxl_symbol_info(asymbol *symbol, symbol_info *ret);
void oxl_print_symbol_vandf(oxl *abfd, FILE *file, asymbol *symbol);
bool oxl_is_local_label(oxl *abfd, asymbol *symbol);
bool oxl_set_symtab(oxl *abfd, asymbol **location, unsigned int count);

// ---- Sections --------------------------------------------------------------

constexpr flagword OXL_SEC_NO_FLAGS = 0;
constexpr flagword OXL_SEC_ALLOC = 0x1;
constexpr flagword OXL_SEC_LOAD = 0x2;
constexpr flagword OXL_SEC_RELOC = 0x4;
constexpr flagword OXL_SEC_READONLY = 0x8;
constexpr flagword OXL_SEC_CODE = 0x10;
constexpr flagword OXL_SEC_DATA = 0x20;
constexpr flagword OXL_SEC_ROM = 0x40;
constexpr flagword OXL_SEC_CONSTRUCTOR = 0x80;
constexpr flagword OXL_SEC_HAS_CONTENTS = 0x100;
constexpr flagword OXL_SEC_NEVER_LOAD = 0x200;
constexpr flagword OXL_SEC_THREAD_LOCAL = 0x400;
constexpr flagword OXL_SEC_IS_COMMON = 0x1000;
constexpr flagword OXL_SEC_DEBUGGING = 0x2000;
constexpr flagword OXL_SEC_IN_MEMORY = 0x4000;
constexpr flagword OXL_SEC_EXCLUDE = 0x8000;
constexpr flagword OXL_SEC_LINK_ONCE = 0x20000;
constexpr flagword OXL_SEC_LINK_DUPLICATES = 0xc0000;
constexpr flagword OXL_SEC_LINK_DUPLICATES_DISCARD = 0;
constexpr flagword OXL_SEC_LINK_DUPLICATES_ONE_ONLY = 0x40000;
constexpr flagword OXL_SEC_LINK_DUPLICATES_SAME_SIZE = 0x80000;
constexpr flagword OXL_SEC_LINK_DUPLICATES_SAME_CONTENTS = 0xc0000;
constexpr flagword OXL_SEC_LINKER_CREATED = 0x100000;
constexpr flagword OXL_SEC_KEEP = 0x200000;
constexpr flagword OXL_SEC_SMALL_DATA = 0x400000;
constexpr flagword OXL_SEC_MERGE = 0x800000;
constexpr flagword OXL_SEC_STRINGS = 0x1000000;
constexpr flagword OXL_SEC_GROUP = 0x2000000;
constexpr flagword OXL_SEC_ELF_REVERSE_COPY = 0x4000000;
constexpr flagword OXL_SEC_ELF_COMPRESS = 0x8000000;
constexpr flagword OXL_SEC_ELF_RENAME = 0x10000000;

// Compression state of a section (compress_status).
enum {
  SECTION_NOT_COMPRESSED = 0,
  SECTION_COMPRESSED_HELD = 1,
  SECTION_DECOMPRESS_SIZED = 2,
};

// What editing code keeps in a section's sec_info (sec_info_type).
enum oxl_sec_info_kind {
  SEC_INFO_TYPE_NONE = 0,
  SEC_INFO_TYPE_STABS = 1,
  SEC_INFO_TYPE_MERGE = 2,
  SEC_INFO_TYPE_EH_FRAME = 3,
  SEC_INFO_TYPE_JUST_SYMS = 4,
  SEC_INFO_TYPE_TARGET = 5,
  SEC_INFO_TYPE_EH_FRAME_ENTRY = 6,
};

// What a link (or a reader of relocations) keeps on a section: a file
// only read needs none of it for most sections, so it is made on first
// write (oxl_section_link) and read through a shared zero record until then
// (oxl_section_link_peek).
struct oxl_section_link_data {
  asection *output_section;  // where a link puts it; null until then
  oxl_vma output_offset;     // its offset in output_section
  oxl_size_type rawsize;     // its size before a link or an edit changed it; 0 if unchanged
  asymbol *symbol;           // the place relocations against the section find it
  oxl_size_type compressed_size;
  file_ptr rel_filepos;
  reloc_entry *relocation;
  reloc_entry **out_relocation;
  asection *kept_section;
  void *section_userdata;
  union {
    oxl_link_order *link_order;
    asection *s;
  } map_head, map_tail;
  // The format's own link block for the section (the ELF one), made when
  // the format first asks for it.
  void *format_link;
};

// Fields of one size sit together, so that the record has no holes: a
// file of many sections keeps one per section.
struct asection {
  const char *name;  // not copied: its maker keeps the text alive
  int id;
  int index;
  asection *next;
  asection *prev;
  flagword flags;

  unsigned int user_set_vma : 1;
  unsigned int linker_mark : 1;
  unsigned int linker_has_input : 1;
  unsigned int gc_mark : 1;
  unsigned int compress_status : 2;
  unsigned int segment_mark : 1;
  unsigned int sec_info_type : 3;
  unsigned int use_rela_p : 1;
  unsigned int sec_flg0 : 1;
  unsigned int sec_flg1 : 1;
  unsigned int sec_flg2 : 1;
  unsigned int sec_flg3 : 1;
  unsigned int sec_flg4 : 1;
  unsigned int sec_flg5 : 1;
  // The section lies in room its maker gave (a reader of many sections),
  // its table entry apart from it; it waits outside the table's buckets
  // until the first lookup by name.
  unsigned int own_room : 1;
  unsigned int name_pending : 1;
  // The section's format left link state to be taken from the file (a
  // reader's relocation header, a linked section): its hook fills it in
  // when the link block is made.
  unsigned int link_deferred : 1;

  oxl_vma vma;
  oxl_vma lma;
  oxl_size_type size;
  unsigned int alignment_power;
  unsigned int reloc_count;
  file_ptr filepos;
  oxl_byte *contents;
  unsigned int entsize;
  int target_index;
  void *section_data;
  oxl *owner;
  oxl_section_link_data *link;
};
// A file of many sections keeps one record per section: the record stays
// this small (link-only state is in oxl_section_link_data).
static_assert(sizeof(void *) != 8 || sizeof(asection) == 120, "asection grew or has a hole");

// The section's link block, made (zeroed, then given what the format
// deferred) when first needed.
oxl_section_link_data *oxl_section_link(const asection *sec);
// The link block for reading: a shared zero record until one is made, or
// one is due.
extern const oxl_section_link_data oxl_section_link_zero;
inline const oxl_section_link_data *oxl_section_link_peek(const asection *sec)
{
  if (sec->link != nullptr)
    return sec->link;
  return sec->link_deferred ? oxl_section_link(sec) : &oxl_section_link_zero;
}
// Where a link puts the section (null for a section only read), its offset
// there, and its size before a link or an edit changed it (0 if unchanged).
inline asection *oxl_output_section(const asection *sec)
{
  return oxl_section_link_peek(sec)->output_section;
}
inline oxl_vma oxl_output_offset(const asection *sec)
{
  return oxl_section_link_peek(sec)->output_offset;
}
inline oxl_size_type oxl_section_rawsize(const asection *sec)
{
  return oxl_section_link_peek(sec)->rawsize;
}
// The section's own symbol if one was made (oxl_section_symbol makes it).
inline asymbol *oxl_section_symbol_peek(const asection *sec)
{
  return oxl_section_link_peek(sec)->symbol;
}

// The four pseudo sections shared by all handles, in this order.
extern asection _oxl_std_section[4];
#define oxl_com_section_ptr (&_oxl_std_section[0])
#define oxl_und_section_ptr (&_oxl_std_section[1])
#define oxl_abs_section_ptr (&_oxl_std_section[2])
#define oxl_ind_section_ptr (&_oxl_std_section[3])
inline bool oxl_is_com_section(const asection *s)
{
  return (s->flags & OXL_SEC_IS_COMMON) != 0;
}
inline bool oxl_is_und_section(const asection *s)
{
  return s == oxl_und_section_ptr;
}
inline bool oxl_is_abs_section(const asection *s)
{
  return s == oxl_abs_section_ptr;
}
inline bool oxl_is_ind_section(const asection *s)
{
  return s == oxl_ind_section_ptr;
}
inline bool oxl_is_const_section(const asection *s)
{
  return s >= _oxl_std_section && s < _oxl_std_section + 4;
}

// Next section id; real sections start at 16.
extern int _oxl_section_id;

asection *oxl_get_section_by_name(oxl *abfd, const char *name);
asection *oxl_get_next_section_by_name(oxl *ibfd, asection *sec);
asection *oxl_get_linker_section(oxl *abfd, const char *name);
asection *oxl_get_section_by_name_if(oxl *abfd, const char *name, bool (*pred)(oxl *, asection *, void *), void *data);
char *oxl_get_unique_section_name(oxl *abfd, const char *templat, int *count);
asection *oxl_make_section_old_way(oxl *abfd, const char *name);
asection *oxl_make_section_anyway_with_flags(oxl *abfd, const char *name, flagword flags);
asection *oxl_make_section_anyway(oxl *abfd, const char *name);
asection *oxl_make_section_with_flags(oxl *abfd, const char *name, flagword flags);
asection *oxl_make_section(oxl *abfd, const char *name);
// Sets the section's flags; always succeeds.
inline bool oxl_set_section_flags(oxl *, asection *sec, flagword flags)
{
  sec->flags = flags;
  return true;
}
bool oxl_set_section_size(oxl *abfd, asection *sec, oxl_size_type size);
void oxl_rename_section(oxl *abfd, asection *sec, const char *newname);
void oxl_map_over_sections(oxl *abfd, void (*func)(oxl *, asection *, void *), void *data);
asection *oxl_sections_find_if(oxl *abfd, bool (*pred)(oxl *, asection *, void *), void *data);
void oxl_section_list_clear(oxl *abfd);
bool oxl_get_section_contents(oxl *abfd, asection *sec, void *buf, file_ptr offset, oxl_size_type count);
bool oxl_set_section_contents(oxl *abfd, asection *sec, const void *buf, file_ptr offset, oxl_size_type count);
bool oxl_malloc_and_get_section(oxl *abfd, asection *sec, oxl_byte **buf);
// The whole contents (decompressed when the section is compressed); a null
// *buf is allocated on the heap for the caller.
bool oxl_get_full_section_contents(oxl *abfd, asection *sec, oxl_byte **buf);
oxl_hash_entry *oxl_section_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *key);
bool _oxl_generic_new_section_hook(oxl *abfd, asection *sec);
// The section's own symbol (and the place relocations against the section
// find it), made now when its maker left it to the first use: the sections
// read from an ELF file get theirs so.  Null when it cannot be made.
asymbol *oxl_section_symbol(asection *sec);
asymbol **oxl_section_symbol_ptr(asection *sec);

// ---- Compressed sections ---------------------------------------------------

// The size of the format's compression header of a section (without one,
// of the format's output); 0 when the format has none (the section is then
// in the older "ZLIB" form, if compressed at all).  12 or 24 for ELF.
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
// Section sizes and contents copied between ELF files of different classes
// (defined by the ELF layer).
oxl_size_type oxl_convert_section_size(oxl *ibfd, asection *isec, oxl *obfd, oxl_size_type size);
bool oxl_convert_section_contents(oxl *ibfd, asection *isec, oxl *obfd, oxl_byte **buffer, oxl_size_type *size);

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

// ---- Architectures ---------------------------------------------------------

struct oxl_arch_info {
  int bits_per_word;
  int bits_per_address;
  int bits_per_byte;
  oxl_architecture arch;
  unsigned long mach;  // 0 for the architecture's default record
  const char *arch_name;
  const char *printable_name;
  unsigned int section_align_power;
  bool is_default;
  const oxl_arch_info *(*compatible)(const oxl_arch_info *a, const oxl_arch_info *b);
  bool (*scan)(const oxl_arch_info *info, const char *text);
  void *(*fill)(oxl_size_type count, bool is_bigendian, bool code);
  const oxl_arch_info *next;
};

extern const oxl_arch_info oxl_default_arch_struct;
extern const oxl_arch_info oxl_plugin_arch;
extern const oxl_arch_info oxl_arm_arch;
extern const oxl_arch_info *const oxl_archures_list[];

oxl_architecture oxl_get_arch(const oxl *abfd);
unsigned long oxl_get_mach(const oxl *abfd);
unsigned int oxl_arch_bits_per_byte(const oxl *abfd);
unsigned int oxl_arch_bits_per_address(const oxl *abfd);
const oxl_arch_info *oxl_get_arch_info(const oxl *abfd);
const char *oxl_printable_name(const oxl *abfd);
void oxl_set_arch_info(oxl *abfd, const oxl_arch_info *info);
const oxl_arch_info *oxl_scan_arch(const char *text);
const char **oxl_arch_list();
const oxl_arch_info *oxl_lookup_arch(oxl_architecture arch, unsigned long mach);
bool oxl_default_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long mach);
bool _oxl_nowrite_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long mach);
bool oxl_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long mach);
const char *oxl_printable_arch_mach(oxl_architecture arch, unsigned long mach);
unsigned int oxl_arch_mach_octets_per_byte(oxl_architecture arch, unsigned long mach);
unsigned int oxl_octets_per_byte(const oxl *abfd);
const oxl_arch_info *oxl_arch_get_compatible(const oxl *a, const oxl *b, bool accept_unknowns);
const oxl_arch_info *oxl_default_compatible(const oxl_arch_info *a, const oxl_arch_info *b);
bool oxl_default_scan(const oxl_arch_info *info, const char *text);
void *oxl_arch_default_fill(oxl_size_type count, bool is_bigendian, bool code);

// ARM machines, the architecture note and mapping-symbol names.
bool oxl_arm_merge_machines(oxl *ibfd, oxl *obfd);
bool oxl_arm_update_notes(oxl *abfd, const char *note_section);
unsigned int oxl_arm_get_mach_from_notes(oxl *abfd, const char *note_section);
// The same for the note section found already (null: none).
unsigned int oxl_arm_get_mach_from_note_section(oxl *abfd, asection *arm_arch_section);
constexpr int OXL_ARM_SPECIAL_SYM_TYPE_MAP = 1;
constexpr int OXL_ARM_SPECIAL_SYM_TYPE_TAG = 2;
constexpr int OXL_ARM_SPECIAL_SYM_TYPE_OTHER = 4;
constexpr int OXL_ARM_SPECIAL_SYM_TYPE_ANY = 7;
bool oxl_is_arm_special_symbol_name(const char *name, int type);

// ---- Targets ---------------------------------------------------------------

typedef const oxl_target *(*oxl_check_format_fn)(oxl *abfd);
typedef bool (*oxl_format_fn)(oxl *abfd);

// One constant record per supported file format; every format-independent
// call dispatches through the handle's target.  The slot order is fixed.
struct oxl_target {
  const char *target_name;
  oxl_flavour flavour;
  oxl_endian byteorder;         // section data
  oxl_endian header_byteorder;  // file headers
  flagword object_flags;
  flagword section_flags;
  char symbol_leading_char;
  char ar_pad_char;
  unsigned char ar_max_namelen;
  unsigned char match_priority;  // lower wins

  uint64_t (*data_get_64)(const void *);
  int64_t (*data_get_signed_64)(const void *);
  void (*data_put_64)(uint64_t, void *);
  uint64_t (*data_get_32)(const void *);
  int64_t (*data_get_signed_32)(const void *);
  void (*data_put_32)(uint64_t, void *);
  uint64_t (*data_get_16)(const void *);
  int64_t (*data_get_signed_16)(const void *);
  void (*data_put_16)(uint64_t, void *);
  uint64_t (*header_get_64)(const void *);
  int64_t (*header_get_signed_64)(const void *);
  void (*header_put_64)(uint64_t, void *);
  uint64_t (*header_get_32)(const void *);
  int64_t (*header_get_signed_32)(const void *);
  void (*header_put_32)(uint64_t, void *);
  uint64_t (*header_get_16)(const void *);
  int64_t (*header_get_signed_16)(const void *);
  void (*header_put_16)(uint64_t, void *);

  // Indexed by the handle's format: unknown, object, archive, core.
  oxl_check_format_fn check_format[OXL_FORMAT_TYPE_END];
  oxl_format_fn set_format[OXL_FORMAT_TYPE_END];
  oxl_format_fn write_contents[OXL_FORMAT_TYPE_END];

  bool (*close_and_cleanup)(oxl *);
  bool (*free_cached_info)(oxl *);
  bool (*new_section_hook)(oxl *, asection *);
  bool (*get_section_contents)(oxl *, asection *, void *buf, file_ptr offset, oxl_size_type count);
  bool (*get_section_contents_in_window)(oxl *, asection *, oxl_window *, file_ptr, oxl_size_type);

  bool (*copy_private_oxl_data)(oxl *ibfd, oxl *obfd);
  bool (*merge_private_oxl_data)(oxl *ibfd, oxl_link_info *info);
  bool (*init_private_section_data)(oxl *ibfd, asection *isec, oxl *obfd, asection *osec, oxl_link_info *info);
  bool (*copy_private_section_data)(oxl *ibfd, asection *isec, oxl *obfd, asection *osec);
  bool (*copy_private_symbol_data)(oxl *ibfd, asymbol *isym, oxl *obfd, asymbol *osym);
  bool (*copy_private_header_data)(oxl *ibfd, oxl *obfd);
  bool (*set_private_flags)(oxl *, flagword);
  bool (*print_private_oxl_data)(oxl *, FILE *);

  char *(*core_file_failing_command)(oxl *);
  int (*core_file_failing_signal)(oxl *);
  bool (*core_file_matches_executable)(oxl *core, oxl *exec);
  int (*core_file_pid)(oxl *);

  bool (*slurp_armap)(oxl *);
  bool (*slurp_extended_name_table)(oxl *);
  bool (*construct_extended_name_table)(oxl *, char **tabloc, oxl_size_type *tablen, const char **name);
  void (*truncate_arname)(oxl *, const char *path, char *hdr);
  bool (*write_armap)(oxl *arch, unsigned int elength, orl *map, unsigned int orl_count, int stridx);
  void *(*read_ar_hdr)(oxl *);
  bool (*write_ar_hdr)(oxl *arch, oxl *member);
  oxl *(*openr_next_archived_file)(oxl *arch, oxl *prev);
  oxl *(*get_elt_at_index)(oxl *arch, symindex index);
  int (*stat_arch_elt)(oxl *member, struct stat *);
  bool (*update_armap_timestamp)(oxl *);

  long (*get_symtab_upper_bound)(oxl *);
  long (*canonicalize_symtab)(oxl *, asymbol **);
  asymbol *(*make_empty_symbol)(oxl *);
  void (*print_symbol)(oxl *, FILE *, asymbol *, oxl_print_symbol_type);
  void (*get_symbol_info)(oxl *, asymbol *, symbol_info *);
  const char *(*get_symbol_version_string)(oxl *, asymbol *, bool *hidden);
  bool (*is_local_label_name)(oxl *, const char *);
  bool (*is_target_special_symbol)(oxl *, asymbol *);
  alent *(*get_lineno)(oxl *, asymbol *);
  bool (*find_nearest_line)(oxl *, asymbol **symbols, asection *, oxl_vma offset, const char **file,
                            const char **function, unsigned int *line, unsigned int *discriminator);
  bool (*find_line)(oxl *, asymbol **symbols, asymbol *symbol, const char **file, unsigned int *line);
  bool (*find_inliner_info)(oxl *, const char **file, const char **function, unsigned int *line);
  asymbol *(*make_debug_symbol)(oxl *, void *ptr, unsigned long size);
  long (*read_minisymbols)(oxl *, bool dynamic, void **minisyms, unsigned int *size);
  asymbol *(*minisymbol_to_symbol)(oxl *, bool dynamic, const void *minisym, asymbol *scratch);

  long (*get_reloc_upper_bound)(oxl *, asection *);
  long (*canonicalize_reloc)(oxl *, asection *, reloc_entry **, asymbol **);
  void (*set_reloc)(oxl *, asection *, reloc_entry **, unsigned int);
  reloc_howto *(*reloc_type_lookup)(oxl *, oxl_reloc_code_real);
  reloc_howto *(*reloc_name_lookup)(oxl *, const char *);

  bool (*set_arch_mach)(oxl *, oxl_architecture, unsigned long);
  bool (*set_section_contents)(oxl *, asection *, const void *buf, file_ptr offset, oxl_size_type count);

  int (*sizeof_headers)(oxl *, oxl_link_info *);
  oxl_byte *(*get_relocated_section_contents)(oxl *, oxl_link_info *, oxl_link_order *, oxl_byte *data,
                                              bool relocatable, asymbol **symbols);
  bool (*relax_section)(oxl *, asection *, oxl_link_info *, bool *again);
  oxl_link_hash_table *(*link_hash_table_create)(oxl *);
  bool (*link_add_symbols)(oxl *, oxl_link_info *);
  void (*link_just_syms)(asection *, oxl_link_info *);
  void (*copy_link_hash_symbol_type)(oxl *, oxl_link_hash_entry *, oxl_link_hash_entry *);
  bool (*final_link)(oxl *, oxl_link_info *);
  bool (*link_split_section)(oxl *, asection *);
  bool (*link_check_relocs)(oxl *, oxl_link_info *);
  bool (*gc_sections)(oxl *, oxl_link_info *);
  bool (*lookup_section_flags)(oxl_link_info *, flag_info *, asection *);
  bool (*merge_sections)(oxl *, oxl_link_info *);
  bool (*is_group_section)(oxl *, const asection *);
  bool (*discard_group)(oxl *, asection *);
  bool (*section_already_linked)(oxl *, asection *, oxl_link_info *);
  bool (*define_common_symbol)(oxl *, oxl_link_info *, oxl_link_hash_entry *);
  void (*link_hide_symbol)(oxl *, oxl_link_info *, oxl_link_hash_entry *);
  oxl_link_hash_entry *(*define_start_stop)(oxl_link_info *, const char *, asection *);

  long (*get_dynamic_symtab_upper_bound)(oxl *);
  long (*canonicalize_dynamic_symtab)(oxl *, asymbol **);
  long (*get_synthetic_symtab)(oxl *, long symcount, asymbol **syms, long dynsymcount, asymbol **dynsyms,
                               asymbol **ret);
  long (*get_dynamic_reloc_upper_bound)(oxl *);
  long (*canonicalize_dynamic_reloc)(oxl *, reloc_entry **, asymbol **);

  const oxl_target *alternative_target;  // the other byte order, or null
  const void *backend_data;              // the ELF back-end table of ELF targets
  // What generic code asks of the format beyond these slots (null: the
  // generic answers); defined by the format's layer.
  const oxl_format_hooks *format_hooks;
};

// The target list in its fixed order, ended by null, the default list and
// the triplet table are the library's face (liboxl/targets.cpp), which
// knows every vector; the lookups below search the list through the
// pointer, so that a caller may search another list.
constexpr int _oxl_target_vector_entries = 14;
extern const oxl_target *_oxl_target_vector[_oxl_target_vector_entries];
extern const oxl_target *const *oxl_target_vector;
// The default target list: one target and a null.
extern const oxl_target *oxl_default_vector[2];

// Configuration triplets (shell patterns) and the target slot they give.
struct oxl_target_match_row {
  const char *triplet;
  int slot;  // index into the full target list; -1 takes the next row's
};
extern const oxl_target_match_row oxl_target_match[];
extern const int oxl_target_match_count;

const oxl_target *oxl_find_target(const char *name, oxl *abfd);
bool oxl_set_default_target(const char *name);
const char **oxl_target_list();
const oxl_target *oxl_iterate_over_targets(int (*func)(const oxl_target *, void *), void *data);
const oxl_target *oxl_get_target_info(const char *name, oxl *abfd, bool *is_bigendian, int *underscoring,
                                      const char **def_target_arch);
const char *oxl_flavour_name(oxl_flavour flavour);

// The vectors of the target list, each defined by its format's layer.
extern const oxl_target arm_elf32_le_vec;
extern const oxl_target arm_elf32_fdpic_le_vec;
extern const oxl_target arm_elf32_be_vec;
extern const oxl_target arm_elf32_fdpic_be_vec;
extern const oxl_target elf32_le_vec;
extern const oxl_target elf32_be_vec;
extern const oxl_target plugin_vec;
extern const oxl_target srec_vec;
extern const oxl_target symbolsrec_vec;
extern const oxl_target verilog_vec;
extern const oxl_target tekhex_vec;
extern const oxl_target binary_vec;
extern const oxl_target ihex_vec;

// ---- Link orders ------------------------------------------------------------

enum link_order_kind {
  LINK_ORDER_UNDEFINED = 0,
  LINK_ORDER_INDIRECT = 1,
  LINK_ORDER_DATA = 2,
  LINK_ORDER_SECTION_RELOC = 3,
  LINK_ORDER_SYMBOL_RELOC = 4,
};

struct link_order_reloc_spec;

// One piece of an output section.
struct oxl_link_order {
  oxl_link_order *next;
  link_order_kind type;
  oxl_vma offset;
  oxl_size_type size;
  union {
    struct {
      asection *section;
    } indirect;
    struct {
      unsigned int size;
      oxl_byte *contents;
    } data;
    struct {
      link_order_reloc_spec *p;
    } reloc;
  } u;
};

// ---- The handle ------------------------------------------------------------

struct oxl_build_id {
  oxl_size_type size;
  oxl_byte data[1];  // size bytes
};

struct oxl {
  const char *filename;  // heap copy owned by the handle
  // An output opened by oxl_openw is written to this file (heap name), of
  // the same folder, renamed to filename once the write is complete; or,
  // when filename names a node that is not a regular file (a device, a
  // FIFO), of the temporary folder, copied into the node then.
  char *temp_filename;
  const oxl_target *target;
  void *iostream;
  void *read_window;   // positioned reads of a regular file opened for reading (cache.cpp)
  void *write_buffer;  // the bytes last written to an output, not yet in the file (cache.cpp)
  const oxl_iovec *iovec;
  oxl *lru_prev;
  oxl *lru_next;
  ufile_ptr where;  // position in the underlying file as last set or learned
  int64_t mtime;
  unsigned int id;

  unsigned int format : 3;     // oxl_format
  unsigned int direction : 2;  // oxl_direction
  unsigned int flags : 20;     // OXL_FILE_ flags
  unsigned int cacheable : 1;
  unsigned int target_defaulted : 1;
  unsigned int opened_once : 1;
  unsigned int mtime_set : 1;
  unsigned int no_export : 1;
  unsigned int output_has_begun : 1;
  unsigned int has_armap : 1;
  unsigned int is_thin_archive : 1;
  unsigned int selective_search : 1;
  unsigned int is_linker_output : 1;
  unsigned int is_linker_input : 1;
  unsigned int plugin_format : 2;
  unsigned int lto_output : 1;
  unsigned int found_name : 1;           // named inside another input: reopened only as a regular file
  unsigned int write_failed : 1;         // the last write of the contents at close failed
  unsigned int output_in_place : 1;      // the output is a node written in place (temp_filename)
  unsigned int link_checks_watched : 1;  // a link into it began (link_assertion_mark is set)
  unsigned int link_check_failed : 1;    // an internal check failed during the link into it
  // The count of failed internal checks when a link into this output
  // began (see _oxl_link_checks_held).
  unsigned long link_assertion_mark;

  oxl *plugin_dummy;
  ufile_ptr origin;        // data position of an ordinary archive member
  ufile_ptr proxy_origin;  // right after the member's header
  oxl_hash_table section_table;
  asection *sections;
  asection *section_last;
  unsigned int section_count;
  int archive_pass;
  oxl_vma start_address;
  asymbol **outsymbols;
  unsigned int symcount;
  unsigned int dynsymcount;
  const oxl_arch_info *arch_info;
  archive_member_header *member_header;
  oxl *parent_archive;
  oxl *next_member;
  oxl *first_member;
  oxl *nested_archives;
  union {
    oxl *next_input;
    oxl_link_hash_table *hash_table;
  } link;
  void *format_data;
  void *user_data;
  void *arena;  // objalloc
  oxl_build_id *build_id;
};

// Handle ids given to side handles count down from all ones while this is
// non-zero.
extern unsigned int oxl_use_reserved_id;

oxl *oxl_openr(const char *filename, const char *target);
oxl *oxl_fopen(const char *filename, const char *target, const char *mode, int fd);
oxl *oxl_fdopenr(const char *filename, const char *target, int fd);
oxl *oxl_openstreamr(const char *filename, const char *target, FILE *stream);
oxl *oxl_openr_iovec(const char *filename, const char *target, void *(*open_func)(oxl *, void *open_closure),
                     void *open_closure,
                     file_ptr (*pread_func)(oxl *, void *stream, void *buf, file_ptr nbytes, file_ptr offset),
                     int (*close_func)(oxl *, void *stream), int (*stat_func)(oxl *, void *stream, struct stat *));
oxl *oxl_openw(const char *filename, const char *target);
oxl *oxl_create(const char *filename, oxl *templ);
bool oxl_close(oxl *abfd);
bool oxl_close_all_done(oxl *abfd);
// Removes the temporary files of every output still open for writing (they
// would replace their outputs at close).  Only unlink is called, over a list
// whose links change by single atomic stores: a handler of a signal that
// ends the program calls it, as does a program that ends without closing
// its outputs.  The handles stay open; closing one later publishes nothing.
void oxl_unlink_pending_outputs();
bool oxl_make_writable(oxl *abfd);
bool oxl_make_readable(oxl *abfd);

void *oxl_alloc(oxl *abfd, oxl_size_type size);
void *oxl_alloc2(oxl *abfd, oxl_size_type count, oxl_size_type size);
void *oxl_zalloc(oxl *abfd, oxl_size_type size);
void *oxl_zalloc2(oxl *abfd, oxl_size_type count, oxl_size_type size);
void oxl_release(oxl *abfd, void *block);

// ---- Errors ----------------------------------------------------------------

typedef void (*oxl_error_handler_type)(const char *fmt, va_list ap);
typedef void (*oxl_assert_handler_type)(const char *fmt, const char *pkg, const char *file, int line);

void oxl_set_error(oxl_error_type code);
void oxl_set_input_error(oxl *input, oxl_error_type code);
oxl_error_type oxl_get_error();
const char *oxl_errmsg(oxl_error_type code);
void oxl_perror(const char *message);
void _oxl_error_handler(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
oxl_error_handler_type oxl_set_error_handler(oxl_error_handler_type handler);
void oxl_set_error_program_name(const char *name);
oxl_assert_handler_type oxl_set_assert_handler(oxl_assert_handler_type handler);
void oxl_assert(const char *file, int line);
// How many failed internal checks the library has reported so far.
unsigned long _oxl_assertion_count();
// A link whose output is OUTPUT holds together only when no internal check
// failed since it began: otherwise this reports it, sets the error code and
// answers false, and the final link and the output's close fail with it.
bool _oxl_link_checks_held(oxl *output);
[[noreturn]] void _oxl_abort(const char *file, int line, const char *fn);

// Report a failed internal check and go on; report an internal error and
// end the process.
#define OXL_ASSERT(x)                 \
  do {                                \
    if (!(x))                         \
      oxl_assert(__FILE__, __LINE__); \
  } while (0)
#define OXL_ABORT() _oxl_abort(__FILE__, __LINE__, __func__)

// ---- Byte I/O --------------------------------------------------------------

oxl_size_type oxl_bread(void *buf, oxl_size_type count, oxl *abfd);
oxl_size_type oxl_bwrite(const void *buf, oxl_size_type count, oxl *abfd);
int oxl_seek(oxl *abfd, file_ptr position, int whence);
ufile_ptr oxl_tell(oxl *abfd);
int oxl_flush(oxl *abfd);
int oxl_stat(oxl *abfd, struct stat *statbuf);
void *oxl_mmap(oxl *abfd, void *addr, oxl_size_type len, int prot, int flags, file_ptr offset, void **map_addr,
               oxl_size_type *map_len);
int64_t oxl_get_mtime(oxl *abfd);
ufile_ptr oxl_get_size(oxl *abfd);
ufile_ptr oxl_get_file_size(oxl *abfd);

bool oxl_cache_close(oxl *abfd);
bool oxl_cache_close_all();
// Reads the regular files of names whole on worker threads (objects up to
// a cap, within a budget; archives only when small), ahead
// of their opening by oxl_openr (by the same names, best in this order),
// which then takes what was read.  The threads started: none for a few
// names, or when none can start, and every name opens as it would.
unsigned int _oxl_cache_read_ahead(const char *const *names, size_t count);
// Waits for the workers and frees what no opening took.
void _oxl_cache_drop_read_ahead();
// Has a worker thread write the output's gathered runs from now on, for a
// link of that many inputs (none for a few); the close, and whatever reads
// the output or asks its size, waits for them.  Whether it will.
bool _oxl_cache_write_behind(oxl *abfd, size_t inputs);
// Waits for the writes handed to the worker: false, with the error state
// a short write gives, when one failed.
bool _oxl_cache_wait_writes(oxl *abfd);
// From now on, until _oxl_cache_wait_released, a worker thread gives back
// to the host the memory of inputs read ahead that nothing holds any more,
// and the file an output replaces, for a link of that many inputs (none
// for a few).  Whether it will.
bool _oxl_cache_release_behind(size_t inputs);
// Waits until the worker has given back all it was handed, and stops it.
void _oxl_cache_wait_released();

// ---- Format recognition ----------------------------------------------------

bool oxl_check_format(oxl *abfd, oxl_format format);
bool oxl_check_format_matches(oxl *abfd, oxl_format format, char ***matching);
bool oxl_set_format(oxl *abfd, oxl_format format);
const char *oxl_format_string(oxl_format format);

// ---- Archives ----------------------------------------------------------------

// One symbol of an archive's map: its name and the position of the header
// of the member that defines it.
struct armap_entry {
  const char *name;
  file_ptr file_offset;
};

// The member after last_file (the first member for null), or null with
// oxl_error_no_more_archived_files at the end of the archive.
oxl *oxl_openr_next_archived_file(oxl *archive, oxl *last_file);
// Walks the symbol map: start with an index of all ones; returns the next
// index and its entry, or all ones when the map is exhausted.
symindex oxl_get_next_mapent(oxl *abfd, symindex prev, armap_entry **entry);
// The first member of an archive being written; each member's
// next_member names the one after it.
bool oxl_set_archive_head(oxl *output, oxl *new_head);
// Time, owner, group, mode and size of a member, from its header.
int oxl_generic_stat_arch_elt(oxl *abfd, struct stat *buf);
inline int oxl_stat_arch_elt(oxl *abfd, struct stat *buf)
{
  return abfd->target->stat_arch_elt(abfd, buf);
}

// ---- Library primitives ----------------------------------------------------

void *oxl_malloc(oxl_size_type size);
void *oxl_malloc2(oxl_size_type count, oxl_size_type size);
void *oxl_realloc(void *ptr, oxl_size_type size);
void *oxl_realloc2(void *ptr, oxl_size_type count, oxl_size_type size);
void *oxl_realloc_or_free(void *ptr, oxl_size_type size);
void *oxl_zmalloc(oxl_size_type size);
void *oxl_zmalloc2(oxl_size_type count, oxl_size_type size);

uint64_t oxl_getb16(const void *p);
uint64_t oxl_getl16(const void *p);
int64_t oxl_getb_signed_16(const void *p);
int64_t oxl_getl_signed_16(const void *p);
void oxl_putb16(uint64_t v, void *p);
void oxl_putl16(uint64_t v, void *p);
uint64_t oxl_getb24(const void *p);
uint64_t oxl_getl24(const void *p);
void oxl_putb24(uint64_t v, void *p);
void oxl_putl24(uint64_t v, void *p);
uint64_t oxl_getb32(const void *p);
uint64_t oxl_getl32(const void *p);
int64_t oxl_getb_signed_32(const void *p);
int64_t oxl_getl_signed_32(const void *p);
void oxl_putb32(uint64_t v, void *p);
void oxl_putl32(uint64_t v, void *p);
uint64_t oxl_getb64(const void *p);
uint64_t oxl_getl64(const void *p);
int64_t oxl_getb_signed_64(const void *p);
int64_t oxl_getl_signed_64(const void *p);
void oxl_putb64(uint64_t v, void *p);
void oxl_putl64(uint64_t v, void *p);
void oxl_put_bits(uint64_t value, void *p, int bits, bool big_p);
uint64_t oxl_get_bits(const void *p, int bits, bool big_p);
bool oxl_write_bigendian_4byte_int(oxl *abfd, unsigned int value);
// The power of two at or above x (0 for 0 and 1): the bits of x - 1.
inline unsigned int oxl_log2(oxl_vma x)
{
  return x <= 1 ? 0 : static_cast<unsigned int>(64 - __builtin_clzll(static_cast<unsigned long long>(x - 1)));
}

// Data accessors of a handle's target.
inline uint64_t oxl_get_16(const oxl *abfd, const void *p)
{
  return abfd->target->data_get_16(p);
}
inline uint64_t oxl_get_32(const oxl *abfd, const void *p)
{
  return abfd->target->data_get_32(p);
}
inline uint64_t oxl_get_64(const oxl *abfd, const void *p)
{
  return abfd->target->data_get_64(p);
}
inline void oxl_put_16(const oxl *abfd, uint64_t v, void *p)
{
  abfd->target->data_put_16(v, p);
}
inline void oxl_put_32(const oxl *abfd, uint64_t v, void *p)
{
  abfd->target->data_put_32(v, p);
}
inline void oxl_put_64(const oxl *abfd, uint64_t v, void *p)
{
  abfd->target->data_put_64(v, p);
}
inline uint64_t oxl_h_get_16(const oxl *abfd, const void *p)
{
  return abfd->target->header_get_16(p);
}
inline uint64_t oxl_h_get_32(const oxl *abfd, const void *p)
{
  return abfd->target->header_get_32(p);
}
inline uint64_t oxl_h_get_64(const oxl *abfd, const void *p)
{
  return abfd->target->header_get_64(p);
}

inline oxl_flavour oxl_get_flavour(const oxl *abfd)
{
  return abfd->target->flavour;
}
inline bool oxl_big_endian(const oxl *abfd)
{
  return abfd->target->byteorder == OXL_ENDIAN_BIG;
}
inline bool oxl_header_big_endian(const oxl *abfd)
{
  return abfd->target->header_byteorder == OXL_ENDIAN_BIG;
}

bool oxl_generic_is_local_label_name(oxl *abfd, const char *name);

// ---- Handle queries --------------------------------------------------------

bool oxl_set_file_flags(oxl *abfd, flagword flags);
long oxl_canonicalize_reloc(oxl *abfd, asection *sec, reloc_entry **relocs, asymbol **symbols);
long oxl_get_reloc_upper_bound(oxl *abfd, asection *sec);
int oxl_get_arch_size(oxl *abfd);
int oxl_get_sign_extend_vma(oxl *abfd);
bool oxl_set_start_address(oxl *abfd, oxl_vma vma);
unsigned int oxl_get_gp_size(oxl *abfd);
void oxl_set_gp_size(oxl *abfd, unsigned int size);
oxl_vma _oxl_get_gp_value(oxl *abfd);
void _oxl_set_gp_value(oxl *abfd, oxl_vma value);
oxl_vma oxl_scan_vma(const char *text, const char **end, int base);
void oxl_sprintf_vma(oxl *abfd, char *buf, oxl_vma value);
void oxl_fprintf_vma(oxl *abfd, FILE *stream, oxl_vma value);
oxl_byte *oxl_get_relocated_section_contents(oxl *abfd, oxl_link_info *info, oxl_link_order *order, oxl_byte *data,
                                             bool relocatable, asymbol **symbols);
bool oxl_record_phdr(oxl *abfd, unsigned long type, bool flags_valid, flagword flags, bool at_valid, oxl_vma at,
                     bool includes_filehdr, bool includes_phdrs, unsigned int count, asection **secs);
bool oxl_alt_mach_code(oxl *abfd, int alternative);
oxl_vma oxl_emul_get_maxpagesize(const char *target_name);
void oxl_emul_set_maxpagesize(const char *target_name, oxl_vma size);
oxl_vma oxl_emul_get_commonpagesize(const char *target_name, bool relro);
void oxl_emul_set_commonpagesize(const char *target_name, oxl_vma size);
char *oxl_demangle(oxl *abfd, const char *name, int options);
char *oxl_core_file_failing_command(oxl *abfd);
int oxl_core_file_failing_signal(oxl *abfd);
int oxl_core_file_pid(oxl *abfd);
bool core_file_matches_executable_p(oxl *core_oxl, oxl *exec_oxl);
bool generic_core_file_matches_executable_p(oxl *core_oxl, oxl *exec_oxl);

// ---- Plugin target ---------------------------------------------------------

void oxl_plugin_set_program_name(const char *name);
bool oxl_plugin_set_plugin(const char *name);
// Without a named plugin, a program that told its name has the plugins of
// "oxl-plugins" in the lib directory next to its installation tried (heap
// text, or null without a program name).
char *oxl_plugin_standard_directory();
bool oxl_plugin_specified_p();
bool oxl_plugin_target_p(const oxl_target *target);
void register_ld_plugin_object_p(const oxl_target *(*object_p)(oxl *));
bool oxl_link_plugin_object_p(oxl *abfd);
const oxl_target *oxl_plugin_object_p(oxl *abfd);

#endif
