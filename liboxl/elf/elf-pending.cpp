// Target slots of the ELF vectors whose layers are not built yet: symbol
// and relocation tables, line lookup, output and links.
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

// ---- Symbols and line numbers ------------------------------------------------------------

// Room for the null that ends an empty symbol array.
long _oxl_elf_nosyms_get_symtab_upper_bound(oxl *) { return sizeof(asymbol *); }

long _oxl_elf_nosyms_canonicalize_symtab(oxl *, asymbol **symbols)
{
  symbols[0] = nullptr;
  return 0;
}

void _oxl_elf_nosyms_print_symbol(oxl *, FILE *stream, asymbol *sym, oxl_print_symbol_type)
{
  fputs(sym->name != nullptr ? sym->name : "", stream);
}

void _oxl_elf_nosyms_get_symbol_info(oxl *, asymbol *sym, symbol_info *info)
{
  info->value = sym->value;
  info->type = '?';
  info->name = sym->name;
}

const char *_oxl_elf_nosyms_get_symbol_version_string(oxl *, asymbol *, bool *hidden)
{
  if (hidden != nullptr)
    *hidden = false;
  return nullptr;
}

alent *_oxl_elf_nosyms_get_lineno(oxl *, asymbol *) { return nullptr; }

bool _oxl_elf_noline_find_nearest_line(oxl *, asymbol **, asection *, oxl_vma, const char **, const char **,
                                       unsigned int *, unsigned int *)
{
  return false;
}

bool _oxl_elf_noline_find_line(oxl *, asymbol **, asymbol *, const char **, unsigned int *) { return false; }
bool _oxl_elf_noline_find_inliner_info(oxl *, const char **, const char **, unsigned int *) { return false; }

asymbol *_oxl_elf_nosyms_make_debug_symbol(oxl *, void *, unsigned long)
{
  refuse();
  return nullptr;
}

long _oxl_elf_nosyms_read_minisymbols(oxl *, bool, void **minisyms, unsigned int *size)
{
  *minisyms = nullptr;
  *size = 0;
  return 0;
}

asymbol *_oxl_elf_nosyms_minisymbol_to_symbol(oxl *, bool, const void *, asymbol *)
{
  refuse();
  return nullptr;
}

long _oxl_elf_nosyms_canonicalize_dynamic_symtab(oxl *, asymbol **)
{
  refuse();
  return -1;
}

long _oxl_elf_nosyms_get_synthetic_symtab(oxl *, long, asymbol **, long, asymbol **, asymbol **ret)
{
  *ret = nullptr;
  return 0;
}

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

oxl_byte *_oxl_elf_nolink_get_relocated_section_contents(oxl *, oxl_link_info *, oxl_link_order *, oxl_byte *, bool,
                                                         asymbol **)
{
  refuse();
  return nullptr;
}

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
