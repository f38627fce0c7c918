// Freeing what section editing keeps in a link's hash table: the merge
// pools, the shared stab strings and include blocks, the exception-frame
// search and CIE tables.

#include "elflink-private.h"

#include <trove/hashtab.h>

#include <cstdlib>

void _oxl_elf_link_free_section_editing(elf_link_hash_table *table)
{
  _oxl_merge_sections_free(table->merge_info);
  table->merge_info = nullptr;

  stabs_merge_state &stabs = table->stab_info;
  if (stabs.strings != nullptr) {
    _oxl_stringtab_free(stabs.strings);
    stabs.strings = nullptr;
  }
  if (stabs.includes.table != nullptr) {
    oxl_hash_table_free(&stabs.includes);
    stabs.includes.table = nullptr;
  }

  eh_frame_hdr_info &eh = table->eh_info;
  if (eh.frame_hdr_is_compact) {
    free(eh.u.compact.entries);
    eh.u.compact.entries = nullptr;
  } else {
    if (eh.u.dwarf.cies != nullptr)
      htab_delete(eh.u.dwarf.cies);
    eh.u.dwarf.cies = nullptr;
    free(eh.u.dwarf.array);
    eh.u.dwarf.array = nullptr;
  }
}
