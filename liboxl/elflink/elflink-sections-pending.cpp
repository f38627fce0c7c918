// The target slots of the section-flag filter of linker scripts and of
// sections kept for their symbols only, until the section-level link
// support takes them: a filter refuses, just-symbols sections follow the
// generic link.

#include "elflink-private.h"

bool oxl_elf_lookup_section_flags(oxl_link_info *, flag_info *flaginfo, asection *)
{
  if (flaginfo == nullptr)
    return true;
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

void _oxl_elf_link_just_syms(asection *sec, oxl_link_info *info) { _oxl_generic_link_just_syms(sec, info); }
