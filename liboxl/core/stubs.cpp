// Stub operations for the slots of targets whose format lacks a facility.

#include "oxl-internal.h"

// Sets no error, so the caller sees a plain negative answer; the variants with _error in the name
// also record a reason.
bool _oxl_bool_oxl_false(oxl *)
{
  return false;
}
bool _oxl_bool_oxl_asymbol_false(oxl *, asymbol *)
{
  return false;
}

// The error lets a caller tell an unsupported operation from an ordinary false. Symbol stubs in
// syms.cpp call this to fail the same way.
bool _oxl_bool_oxl_false_error(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool _oxl_bool_oxl_link_false_error(oxl *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool _oxl_bool_oxl_true(oxl *)
{
  return true;
}
bool _oxl_bool_oxl_link_true(oxl *, oxl_link_info *)
{
  return true;
}
bool _oxl_bool_oxl_oxl_true(oxl *, oxl *)
{
  return true;
}
bool _oxl_bool_oxl_uint_true(oxl *, flagword)
{
  return true;
}
bool _oxl_bool_oxl_asection_oxl_asection_true(oxl *, asection *, oxl *, asection *)
{
  return true;
}
bool _oxl_bool_oxl_asymbol_oxl_asymbol_true(oxl *, asymbol *, oxl *, asymbol *)
{
  return true;
}
bool _oxl_bool_oxl_ptr_true(oxl *, FILE *)
{
  return true;
}

void *_oxl_ptr_oxl_null_error(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

int _oxl_int_oxl_0(oxl *)
{
  return 0;
}
int _oxl_int_oxl_link_0(oxl *, oxl_link_info *)
{
  return 0;
}
unsigned int _oxl_uint_oxl_0(oxl *)
{
  return 0;
}
long _oxl_long_oxl_0(oxl *)
{
  return 0;
}

// The failure value is -1 because 0 is a valid count: _oxl_generic_read_minisymbols reads a
// negative bound as failure and 0 as no symbols.
long _oxl_long_oxl_n1_error(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}

void _oxl_void_oxl(oxl *) {}
void _oxl_void_oxl_link(oxl *, oxl_link_info *) {}
void _oxl_void_oxl_asection(oxl *, asection *) {}

// Room for the null that ends the relocation array.
long _oxl_norelocs_get_reloc_upper_bound(oxl *, asection *)
{
  return sizeof(reloc_entry *);
}

// Having no relocations is a success with a count of 0. The array needs room for one pointer, the
// size that _oxl_norelocs_get_reloc_upper_bound reports.
long _oxl_norelocs_canonicalize_reloc(oxl *, asection *, reloc_entry **relptr, asymbol **)
{
  *relptr = nullptr;
  return 0;
}

void _oxl_norelocs_set_reloc(oxl *, asection *, reloc_entry **, unsigned int) {}

bool _oxl_nocore_core_file_matches_executable_p(oxl *, oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

char *_oxl_nocore_core_file_failing_command(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

// A return of 0 alone does not show failure; the error set here does.
int _oxl_nocore_core_file_failing_signal(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return 0;
}

int _oxl_nocore_core_file_pid(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return 0;
}

// Reports a wrong format, where the other failing stubs here report an invalid operation.
const oxl_target *_oxl_dummy_target(oxl *)
{
  oxl_set_error(oxl_error_wrong_format);
  return nullptr;
}

bool _oxl_generic_init_private_section_data(oxl *, asection *, oxl *, asection *, oxl_link_info *)
{
  return true;
}
bool oxl_generic_is_group_section(oxl *, const asection *)
{
  return false;
}
// Succeeds with nothing to do, in step with oxl_generic_is_group_section, which calls no section a
// group.
bool oxl_generic_discard_group(oxl *, asection *)
{
  return true;
}

bool _oxl_nowrite_set_section_contents(oxl *, asection *, const void *, file_ptr, oxl_size_type)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}
