// Records of the DWARF 2-5 reader, shared by its files:
//   dwarf2-read.cpp   sections, unit headers, abbreviations, attribute values,
//                     address ranges
//   dwarf2-line.cpp   line programs, file names, line lookup in one unit
//   dwarf2-func.cpp   functions, variables, inliner chains, name hash tables
//   dwarf2-lookup.cpp the reader state, unit reading and the entry points
//
// Every pointer into a debug buffer is kept at or below the end pointer of
// its buffer; every field is read through the bounded cursor
// (byte_reader) over the bytes up to that end.
#ifndef OXL_DWARF2_H
#define OXL_DWARF2_H

#include <trove/dwarf-const.h>
#include "oxl-dwarf.h"
#include "oxl-internal.h"
#include "oxl-link.h"

struct comp_unit;
struct dwarf2_stash;

struct dwarf_block {
  unsigned int size;
  oxl_byte *data;
};

struct dwarf_attribute {
  unsigned int name;
  unsigned int form;
  union {
    const char *str;
    dwarf_block *blk;
    uint64_t val;
    int64_t sval;
  } u;
};

struct dwarf_attr_spec {
  unsigned int name;
  unsigned int form;
  int64_t implicit_const;
};

struct dwarf_abbrev {
  unsigned int number;
  unsigned int tag;
  bool has_children;
  unsigned int num_attrs;
  dwarf_attr_spec *attrs;  // heap, freed at clean-up
  dwarf_abbrev *next;      // bucket chain
};

constexpr unsigned int ABBREV_HASH_SIZE = 121;

// Half-open [low, high); the first element is embedded in its owner and
// is empty while its high is 0.
struct arange {
  arange *next;
  oxl_vma low;
  oxl_vma high;
};

// ---- Line tables ------------------------------------------------------------

struct line_row {
  line_row *prev_line;
  oxl_vma address;
  char *filename;
  unsigned int line;
  unsigned int column;
  unsigned int discriminator;
  unsigned char op_index;
  unsigned char end_sequence;
};

struct line_sequence {
  oxl_vma low_pc;
  line_sequence *prev_sequence;
  line_row *last_line;
  line_row **line_info_lookup;  // ascending, built on first lookup
  unsigned int num_lines;
  oxl_vma *line_addrs;  // the rows' addresses, searched in one contiguous run
  oxl_vma high_pc;      // the last row's address
};

struct fileinfo {
  const char *name;
  unsigned int dir;
  unsigned int time;
  unsigned int size;
};

struct line_info_table {
  oxl *abfd;
  unsigned int num_files;
  unsigned int num_dirs;
  const char *comp_dir;
  const char **dirs;  // heap
  fileinfo *files;    // heap
  unsigned int num_sequences;
  line_sequence *sequences;
  line_row *lcl_head;
  bool zero_based;        // version 5: file and directory entries count from 0
  const char *last_name;  // arena copy of the last row's file name, reused
};

// ---- Functions and variables --------------------------------------------------

struct funcinfo {
  funcinfo *prev_func;
  funcinfo *caller_func;
  char *caller_file;  // heap
  char *file;         // heap
  unsigned int caller_line;
  unsigned int line;
  unsigned int tag;
  bool is_linkage;
  const char *name;
  arange ranges;
  unsigned int order;  // position in the unit's DIE order
  comp_unit *unit;     // the unit whose DIEs name it
};

struct varinfo {
  varinfo *prev_var;
  char *file;  // heap
  unsigned int line;
  unsigned int tag;
  const char *name;
  oxl_vma addr;
  unsigned int stack : 1;
};

struct lookup_funcinfo {
  funcinfo *func;
  oxl_vma low_addr;
  oxl_vma high_addr;
};

// ---- Units ----------------------------------------------------------------------

struct comp_unit {
  comp_unit *next_unit;  // older
  comp_unit *prev_unit;  // newer
  oxl *abfd;
  arange ranges;
  const char *name;
  const char *comp_dir;
  unsigned int lang;
  bool stmtlist;
  uint64_t line_offset;
  oxl_vma base_address;
  bool error;
  bool cached;              // entered into the name hash tables
  oxl_byte *info_ptr_unit;  // the unit's length field
  oxl_byte *end_ptr;
  oxl_byte *first_child_die_ptr;
  dwarf_abbrev **abbrevs;
  line_info_table *line_table;
  funcinfo *function_table;
  unsigned int number_of_functions;
  lookup_funcinfo *lookup_funcinfo_table;  // heap
  varinfo *variable_table;
  dwarf2_stash *stash;
  oxl_byte *sec_info_ptr;  // where the unit's .debug_info section begins
  unsigned int version;
  unsigned char addr_size;
  unsigned char offset_size;
  unsigned int order;         // 0 for the first unit read, counting up
  unsigned int lookup_stamp;  // the stash's stamp while it may hold the address looked up
};

// ---- The reader state -----------------------------------------------------------

struct info_list_node {
  info_list_node *next;
  void *info;
};

struct info_hash_entry {
  oxl_hash_entry root;
  info_list_node *head;
};

struct info_hash_table {
  oxl_hash_table base;
};

enum { STASH_INFO_HASH_OFF = 0, STASH_INFO_HASH_ON = 1, STASH_INFO_HASH_DISABLED = 2 };

struct adjusted_section {
  asection *section;
  oxl_vma adj_vma;
};

struct dwarf_buffer {
  oxl_byte *buf;  // heap, with one NUL byte after size
  oxl_size_type size;
};

// Sorted index of the address ranges of the units read so far, so that a
// lookup touches only the units that may hold its address.
struct unit_range {
  oxl_vma low;
  oxl_vma high;
  oxl_vma max_high;  // highest high of this and every earlier entry
  comp_unit *unit;
};

struct dwarf2_stash {
  comp_unit *all_comp_units;  // newest first
  comp_unit *last_comp_unit;  // the oldest
  unsigned int unit_count;
  oxl *abfd;
  oxl *debug_oxl;
  const dwarf_debug_section *debug_sections;
  asymbol **syms;

  dwarf_buffer info;   // all .debug_info sections, one after another
  oxl_byte *info_ptr;  // next unit not yet read
  oxl_byte *info_buffer;
  oxl_byte *info_end;
  asection *info_sec;      // where the next unread unit comes from
  oxl_byte *sec_info_ptr;  // where that section's bytes begin

  dwarf_buffer abbrev, line, str, line_str, ranges, alt_str, alt_info;
  oxl *alt_oxl;
  bool close_on_cleanup;

  funcinfo *inliner_chain;

  oxl_vma *sec_vma;
  unsigned int sec_vma_count;
  adjusted_section *adjusted_sections;
  int adjusted_section_count;

  info_hash_table *funcinfo_hash_table;
  info_hash_table *varinfo_hash_table;
  unsigned int hash_units_head_count;
  int info_hash_status;
  unsigned int info_hash_count;
  comp_unit *hash_units_head;

  // The unit index (heap arrays); rebuilt when units were read or their
  // ranges grew.
  unit_range *unit_ranges;
  unsigned int unit_range_count;
  comp_unit **unranged_units;
  unsigned int unranged_count;
  bool unit_ranges_dirty;
  unsigned int lookup_stamp;  // marks the units that may hold the address of a lookup by symbol
};

// ---- Between the files ------------------------------------------------------------

// dwarf2-read.cpp
bool read_section(oxl *abfd, const dwarf_debug_section *sec, asymbol **syms, uint64_t offset, dwarf_buffer *slot);
// A cursor over [p, end) in the handle's data byte order.
byte_reader dwarf_reader(const oxl *abfd, const oxl_byte *p, const oxl_byte *end);
// One field at p, 0 when it does not fit before end (the pointer forms
// move *p past what they read).
uint64_t read_1_byte(const oxl_byte *p, const oxl_byte *end);
uint64_t read_2_bytes(oxl *abfd, const oxl_byte *p, const oxl_byte *end);
uint64_t read_4_bytes(oxl *abfd, const oxl_byte *p, const oxl_byte *end);
uint64_t read_8_bytes(oxl *abfd, const oxl_byte *p, const oxl_byte *end);
uint64_t read_uleb(oxl *abfd, oxl_byte **p, const oxl_byte *end);
int64_t read_sleb(oxl *abfd, oxl_byte **p, const oxl_byte *end);
// An address of the unit's size, sign-extended where the format says so.
oxl_vma read_address(comp_unit *unit, byte_reader &r);
oxl_vma read_address(comp_unit *unit, const oxl_byte *p, const oxl_byte *end);
oxl_byte *read_attribute_value(dwarf_attribute *attr, unsigned int form, int64_t implicit_const, comp_unit *unit,
                               oxl_byte *info_ptr, oxl_byte *info_ptr_end);
oxl_byte *read_attribute(dwarf_attribute *attr, const dwarf_attr_spec *spec, comp_unit *unit, oxl_byte *info_ptr,
                         oxl_byte *info_ptr_end);
dwarf_abbrev *lookup_abbrev(unsigned int number, dwarf_abbrev **abbrevs);
dwarf_abbrev **read_abbrevs(oxl *abfd, uint64_t offset, dwarf2_stash *stash);
bool is_str_form(const dwarf_attribute *attr);
bool is_int_form(const dwarf_attribute *attr);
bool arange_add(const comp_unit *unit, arange *first, oxl_vma low, oxl_vma high);
bool comp_unit_contains_address(const comp_unit *unit, oxl_vma addr);
bool read_rangelist(comp_unit *unit, arange *list, uint64_t offset);
bool non_mangled(int lang);
comp_unit *parse_comp_unit(dwarf2_stash *stash, oxl_byte *info_ptr, oxl_byte *end_ptr, oxl_byte *info_ptr_unit,
                           unsigned int offset_size);
bool open_alt_debug_file(dwarf2_stash *stash);
// An inline string; null (and no move) at the end, null and one byte for
// an empty string, null and the end when no NUL comes before it.
const char *read_string(byte_reader &r);
const char *read_string(oxl_byte **p, const oxl_byte *end);

// dwarf2-line.cpp
char *concat_filename(line_info_table *table, unsigned int file);
bool comp_unit_maybe_decode_line_info(comp_unit *unit);
uint64_t comp_unit_find_nearest_line(comp_unit *unit, oxl_vma addr, const char **filename_ptr, funcinfo **function_ptr,
                                     unsigned int *linenumber_ptr, unsigned int *discriminator_ptr);
line_info_table *decode_line_info(comp_unit *unit);

// dwarf2-func.cpp
bool scan_unit_for_symbols(comp_unit *unit);
funcinfo *lookup_address_in_function_table(comp_unit *unit, oxl_vma addr);
bool comp_unit_find_line(comp_unit *unit, asymbol *sym, oxl_vma addr, const char **filename_ptr,
                         unsigned int *linenumber_ptr);
// The unit's function of sym's name whose range holding addr is shorter
// than best_len (or the first one when *best is null) becomes *best.
void comp_unit_best_function(comp_unit *unit, asymbol *sym, oxl_vma addr, funcinfo **best, oxl_vma *best_len);
bool stash_maybe_update_info_hash_tables(dwarf2_stash *stash);
bool stash_find_line_fast(dwarf2_stash *stash, asymbol *sym, oxl_vma addr, const char **filename_ptr,
                          unsigned int *linenumber_ptr);
bool stash_maybe_enable_info_hash_tables(dwarf2_stash *stash);
void free_unit_heap_parts(comp_unit *unit);
void free_unit_abbrevs(comp_unit *unit);

#endif
