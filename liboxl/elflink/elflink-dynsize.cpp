// Sizing the dynamic sections of an ELF link.

#include "elflink-private.h"

bool oxl_elf_size_dynamic_sections(oxl *, const char *, const char *, const char *, const char *, const char *,
                                   const char *const *, oxl_link_info *, asection **sinterpptr)
{
  if (sinterpptr != nullptr)
    *sinterpptr = nullptr;
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool oxl_elf_size_dynsym_hash_dynstr(oxl *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool oxl_elf_stack_segment_size(oxl *, oxl_link_info *, const char *, oxl_vma)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}
