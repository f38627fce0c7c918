// ELF symbol input: the link_add_symbols slot of the ELF vectors.

#include "elflink-private.h"

bool oxl_elf_link_add_symbols(oxl *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}
