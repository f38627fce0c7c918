// The records of section merging (elflink-merge.cpp): one table of
// distinct entries per pool of like sections, one record per input
// section with a copy of its unmerged contents.
#ifndef ELFLINK_MERGE_H
#define ELFLINK_MERGE_H

#include "elf-link.h"

struct merge_section_info;

// One distinct entry; its key points at the entry's bytes in the
// unmerged contents of the section it first appeared in.
struct merge_entry {
  oxl_hash_entry root;
  uint32_t len;        // bytes, with the terminator of a string; 0: deleted for a better-aligned copy
  uint32_t alignment;  // bytes the entry needs; 0 once it is the tail of another
  union {
    uint64_t merged_index;   // offset in the merged section
    merge_entry *suffix_of;  // while tails are merged: the entry it is a tail of
  } u;
  merge_section_info *owner_info;  // the section the entry is emitted into
  merge_entry *next_entry;         // in order of first appearance
};

struct merge_table {
  oxl_hash_table table;  // the entries' arena and maker
  // The distinct entries by hash: open addressing in a power-of-two
  // table sized from the pool's entries, at most three quarters full.
  merge_entry **slots;
  uint64_t slot_mask;
  uint64_t slot_count;
  uint64_t entry_count;
  merge_entry *first_entry;
  merge_entry *last_entry;
  // Entries are carved from blocks of the arena, not allocated one by one.
  merge_entry *spare;
  size_t spare_left;
  uint32_t entry_size;
  uint32_t is_strings;
};

// One pool: the sections of one output section with the same merge
// flags, entry size and alignment.
struct merge_group {
  merge_group *next;
  merge_section_info *last_section;  // its next is the first of the ring
  merge_table *htab;
};

struct merge_section_info {
  merge_section_info *next;
  asection *sec;
  void **psecinfo;  // the place that points to this record
  merge_table *htab;
  merge_entry *first_kept;
  // The entries as recorded, by ascending offset in the contents (null
  // until the pool is merged, or where it could not be made): a reference
  // into the section finds its entry without hashing the entry again.
  uint32_t *recorded_at;
  merge_entry **recorded;
  size_t recorded_count;
  size_t recorded_room;
  size_t last_found;     // where the index last answered: references come mostly in order
  oxl_byte contents[1];  // size bytes, and entsize NULs for strings
};

bool _oxl_add_merge_section(oxl *obfd, merge_group **psinfo, asection *sec, void **psecinfo);
bool _oxl_merge_sections(oxl *obfd, oxl_link_info *info, merge_group *sinfo, void (*remove_hook)(oxl *, asection *));
void merge_sections_remove_hook(oxl *abfd, asection *sec);

#endif
