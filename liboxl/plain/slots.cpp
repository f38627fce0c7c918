// The operations of the relocation, archive and link layers that the
// plain targets' slots hold, for as long as those layers are not part of
// the library: the stubs of formats without relocations, archive maps or
// links, and refusals where a generic link operation would do real work.

#include "plain.h"

namespace plain {

// The failure value is -1 because 0 could be read as a successful count of no relocations.
long nodynamic_canonicalize_dynamic_reloc(oxl *, reloc_entry **, asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}

// Gives null for every code, with the error set, so a caller can tell this refusal from a quiet
// null such as that of generic_define_start_stop.
reloc_howto *norelocs_reloc_type_lookup(oxl *, oxl_reloc_code_real)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

reloc_howto *norelocs_reloc_name_lookup(oxl *, const char *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

// ---- Archives ------------------------------------------------------------------

void *noarchive_read_ar_hdr(oxl *)
{
  // Refuses before touching the file, so its read position stays where the caller left it.
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

// ---- Links ---------------------------------------------------------------------

int nolink_sizeof_headers(oxl *, oxl_link_info *) { return 0; }

// The caller's buffer is not written; the null result and the error code are the whole answer.
oxl_byte *generic_get_relocated_section_contents(oxl *, oxl_link_info *, oxl_link_order *, oxl_byte *, bool,
                                                 asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

// Success with nothing changed: clearing *again tells the caller that no further pass is wanted.
// nolink_relax_section differs in failing and leaving *again as it was.
bool generic_relax_section(oxl *, asection *, oxl_link_info *, bool *again)
{
  *again = false;
  return true;
}

oxl_link_hash_table *generic_link_hash_table_create(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

// False comes with an error here, so it means failure, unlike the plain false of
// generic_link_split_section.
bool generic_link_add_symbols(oxl *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

// The void hooks have no way to report a refusal, so they do nothing and leave the error code
// alone.
void generic_link_just_syms(asection *, oxl_link_info *) {}
void generic_copy_link_hash_symbol_type(oxl *, oxl_link_hash_entry *, oxl_link_hash_entry *) {}

bool generic_final_link(oxl *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

// False means that no split took place; no error is set. nolink_link_split_section returns the
// same value as a failure, so the error code is what tells the two apart.
bool generic_link_split_section(oxl *, asection *) { return false; }
// Accepts every section without looking at the flags.
bool generic_lookup_section_flags(oxl_link_info *, flag_info *, asection *) { return true; }
bool generic_section_already_linked(oxl *, asection *, oxl_link_info *) { return false; }
// Reports success but leaves the hash entry as it was.
bool generic_define_common_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *) { return true; }
void generic_link_hide_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *) {}
// Null without an error: no symbol was defined, which is not a failure here.
oxl_link_hash_entry *generic_define_start_stop(oxl_link_info *, const char *, asection *) { return nullptr; }

bool nolink_relax_section(oxl *, asection *, oxl_link_info *, bool *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

oxl_byte *nolink_get_relocated_section_contents(oxl *, oxl_link_info *, oxl_link_order *, oxl_byte *, bool,
                                                asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

bool nolink_lookup_section_flags(oxl_link_info *, flag_info *, asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nolink_is_group_section(oxl *, const asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nolink_discard_group(oxl *, asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

oxl_link_hash_table *nolink_link_hash_table_create(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

// As with the generic hooks, a void slot can only do nothing, even in the set that otherwise
// refuses.
void nolink_link_just_syms(asection *, oxl_link_info *) {}
void nolink_copy_link_hash_symbol_type(oxl *, oxl_link_hash_entry *, oxl_link_hash_entry *) {}

bool nolink_link_split_section(oxl *, asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nolink_section_already_linked(oxl *, asection *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nolink_define_common_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

oxl_link_hash_entry *nolink_define_start_stop(oxl_link_info *, const char *, asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

}  // namespace plain
