// Dynamic symbols of an ELF link: provisional dynamic indices, the local
// symbols a back end puts into .dynsym, the flags settled before sizing,
// the back end's adjustment (PLT entry or copy relocation), and the two
// questions every relocation of a position-independent link asks: does a
// reference bind locally, and does it need the dynamic symbol table.

#include "elflink-private.h"

// ---- Section symbols of dynamic relocations ----------------------------------------------

bool _oxl_elf_omit_section_dynsym_default(oxl *, oxl_link_info *info, asection *p)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  switch (elf_section_data_of(p)->this_hdr.sh_type) {
  case SHT_PROGBITS:
  case SHT_NOBITS:
  case SHT_NULL:  // not decided yet
    break;
  default:
    return true;
  }
  if (htab->tls_sec == p)
    return false;
  if (htab->text_index_section != nullptr)
    return p != htab->text_index_section && p != htab->data_index_section;
  // A section the link made itself needs no symbol of its own.
  if (htab->dynobj == nullptr)
    return false;
  asection *ip = oxl_get_linker_section(htab->dynobj, p->name);
  return ip != nullptr && ip->output_section == p;
}

bool _oxl_elf_omit_section_dynsym_all(oxl *, oxl_link_info *, asection *) { return true; }

namespace {

bool index_candidate(oxl *output_oxl, oxl_link_info *info, asection *s)
{
  return (s->flags & (OXL_SEC_EXCLUDE | OXL_SEC_ALLOC)) == OXL_SEC_ALLOC &&
         !_oxl_elf_omit_section_dynsym_default(output_oxl, info, s);
}

}  // namespace

void _oxl_elf_init_1_index_section(oxl *output_oxl, oxl_link_info *info)
{
  for (asection *s = output_oxl->sections; s != nullptr; s = s->next)
    if (index_candidate(output_oxl, info, s)) {
      elf_hash_table(info)->text_index_section = s;
      return;
    }
}

void _oxl_elf_init_2_index_sections(oxl *output_oxl, oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  for (asection *s = output_oxl->sections; s != nullptr; s = s->next)
    if ((s->flags & OXL_SEC_READONLY) == 0 && index_candidate(output_oxl, info, s)) {
      htab->data_index_section = s;
      break;
    }
  for (asection *s = output_oxl->sections; s != nullptr; s = s->next)
    if ((s->flags & OXL_SEC_READONLY) != 0 && index_candidate(output_oxl, info, s)) {
      htab->text_index_section = s;
      break;
    }
  if (htab->text_index_section == nullptr)
    htab->text_index_section = htab->data_index_section;
}

bool oxl_elf_record_link_assignment(oxl *, oxl_link_info *info, const char *, bool, bool)
{
  if (!is_elf_hash_table(info->link_hash))
    return true;
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}
