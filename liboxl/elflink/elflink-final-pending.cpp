// The final_link slot of the ELF vectors until the ELF final link takes
// it: the link is refused, so that no half-made output is written.

#include "elflink-private.h"

bool oxl_elf_final_link(oxl *, oxl_link_info *info)
{
  oxl_link_einfo(info, "%P: the ELF final link is not available\n");
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}
