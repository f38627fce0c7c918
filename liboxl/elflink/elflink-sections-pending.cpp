// The target slots of section garbage collection, merging, link-once and
// group sections and start and stop symbols, until the section-level link
// support takes them: garbage collection refuses, merging keeps every
// section whole, link-once sections and start and stop symbols follow the
// generic link; stabs stay as they are.

#include "elflink-private.h"

bool oxl_elf_gc_sections(oxl *, oxl_link_info *info)
{
  oxl_link_einfo(info, "%P: section garbage collection is not available\n");
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool oxl_elf_lookup_section_flags(oxl_link_info *, flag_info *flaginfo, asection *)
{
  if (flaginfo == nullptr)
    return true;
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool _oxl_elf_section_already_linked(oxl *abfd, asection *sec, oxl_link_info *info)
{
  return _oxl_generic_section_already_linked(abfd, sec, info);
}

oxl_link_hash_entry *oxl_elf_define_start_stop(oxl_link_info *info, const char *symbol, asection *sec)
{
  return oxl_generic_define_start_stop(info, symbol, sec);
}

void _oxl_elf_link_just_syms(asection *sec, oxl_link_info *info) { _oxl_generic_link_just_syms(sec, info); }

bool _oxl_link_section_stabs(oxl *, stabs_merge_state *, asection *, asection *, void **, oxl_size_type *)
{
  return true;
}

bool _oxl_elf_maybe_strip_eh_frame_hdr(oxl_link_info *) { return true; }
