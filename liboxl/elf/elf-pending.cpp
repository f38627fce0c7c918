// The slots of the ELF vectors that belong to the ELF link support (link
// hash table, symbol types, section groups across inputs, start and stop
// symbols), which the library does not have yet: each gives the answer of
// a file that has none of these, or refuses with
// oxl_error_invalid_operation, and never touches the handle's data.

#include "elf-oxl.h"

namespace {

bool refuse()
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

}  // namespace

oxl_link_hash_table *_oxl_elf_nolink_hash_table_create(oxl *)
{
  refuse();
  return nullptr;
}

void _oxl_elf_nolink_just_syms(asection *, oxl_link_info *) {}
void _oxl_elf_nolink_copy_symbol_type(oxl *, oxl_link_hash_entry *, oxl_link_hash_entry *) {}
bool _oxl_elf_nolink_split_section(oxl *, asection *) { return false; }
bool _oxl_elf_nolink_lookup_section_flags(oxl_link_info *, flag_info *, asection *) { return true; }
bool _oxl_elf_nolink_section_already_linked(oxl *, asection *, oxl_link_info *) { return false; }
void _oxl_elf_nolink_hide_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *) {}

oxl_link_hash_entry *_oxl_elf_nolink_define_start_stop(oxl_link_info *, const char *, asection *)
{
  refuse();
  return nullptr;
}
