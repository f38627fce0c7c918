// Target slots of the ELF vectors whose layers are not built yet:
// relocation lookups, output and links.
// Each gives the answer of a file that has none of these, or refuses with
// oxl_error_invalid_operation, and never touches the handle's data.

#include "elf-oxl.h"

namespace {

bool refuse()
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

}  // namespace

// ---- Relocations and output ----------------------------------------------------------------

long _oxl_elf_norelocs_canonicalize_dynamic_reloc(oxl *, reloc_entry **, asymbol **)
{
  refuse();
  return -1;
}

reloc_howto *_oxl_elf_norelocs_reloc_type_lookup(oxl *, oxl_reloc_code_real)
{
  oxl_set_error(oxl_error_bad_value);
  return nullptr;
}

reloc_howto *_oxl_elf_norelocs_reloc_name_lookup(oxl *, const char *) { return nullptr; }

int _oxl_elf_nowrite_sizeof_headers(oxl *, oxl_link_info *)
{
  refuse();
  return 0;
}

// ---- Links ------------------------------------------------------------------------------------

bool _oxl_elf_nolink_relax_section(oxl *, asection *, oxl_link_info *, bool *again)
{
  *again = false;
  return true;
}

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
bool _oxl_elf_nolink_define_common_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *) { return refuse(); }
void _oxl_elf_nolink_hide_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *) {}

oxl_link_hash_entry *_oxl_elf_nolink_define_start_stop(oxl_link_info *, const char *, asection *)
{
  refuse();
  return nullptr;
}
