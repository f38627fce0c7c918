// The finishing steps of a dynamic ELF output: the sorting of its dynamic
// relocations, the layout-dependent entries of .dynamic and the import
// library.  Only static outputs are finished so far: a dynamic output is
// refused with a message rather than written with a .dynamic whose
// addresses were never filled in.

#include "elflink-final.h"

size_t sort_dynamic_relocations(oxl *, oxl_link_info *, asection **psec)
{
  *psec = nullptr;
  return 0;
}

bool fix_dynamic_entries(oxl *, oxl_link_info *info, size_t, asection *)
{
  oxl_link_einfo(info, "%P: the dynamic section of a dynamic output cannot be finished yet\n");
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool write_import_library(oxl *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}
