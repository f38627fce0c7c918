// Relocation helpers of ELF links: the value of a local symbol in a final
// link, and where a place of an input section went after the section was
// edited (merged, stabs reduced, exception frames rewritten).

#include "elflink-private.h"

namespace {

bool has_merge_data(const asection *sec)
{
  return (sec->flags & OXL_SEC_MERGE) != 0 && sec->sec_info_type == SEC_INFO_TYPE_MERGE;
}

}  // namespace

oxl_vma _oxl_elf_rela_local_sym(oxl *abfd, elf_internal_sym *sym, asection **psec, elf_internal_rela *rel)
{
  asection *sec = *psec;
  oxl_vma relocation = oxl_output_section(sec)->vma + oxl_output_offset(sec) + sym->st_value;
  if (ELF_ST_TYPE(sym->st_info) == STT_SECTION && has_merge_data(sec)) {
    rel->r_addend = static_cast<oxl_signed_vma>(_oxl_merged_section_offset(
        abfd, psec, elf_section_link(sec)->sec_info, sym->st_value + static_cast<oxl_vma>(rel->r_addend)));
    if (sec != *psec) {
      // The piece moved to a section that another input kept.
      if ((sec->flags & OXL_SEC_EXCLUDE) != 0)
        oxl_section_link(sec)->kept_section = *psec;
      sec = *psec;
    }
    rel->r_addend = static_cast<oxl_signed_vma>(static_cast<oxl_vma>(rel->r_addend) - relocation +
                                                oxl_output_section(sec)->vma + oxl_output_offset(sec));
  }
  return relocation;
}

oxl_vma _oxl_elf_rel_local_sym(oxl *abfd, elf_internal_sym *sym, asection **psec, oxl_vma addend)
{
  asection *sec = *psec;
  if (!has_merge_data(sec))
    return sym->st_value + addend;
  return _oxl_merged_section_offset(abfd, psec, elf_section_link(sec)->sec_info, sym->st_value + addend);
}

oxl_vma _oxl_elf_section_offset(oxl *abfd, oxl_link_info *info, asection *sec, oxl_vma offset)
{
  switch (sec->sec_info_type) {
  case SEC_INFO_TYPE_STABS:
    return _oxl_stab_section_offset(sec, elf_section_link(sec)->sec_info, offset);
  case SEC_INFO_TYPE_EH_FRAME:
    return _oxl_elf_eh_frame_section_offset(abfd, info, sec, offset);
  default:
    break;
  }
  if ((sec->flags & OXL_SEC_ELF_REVERSE_COPY) != 0) {
    // The section is written back to front, one address-sized word at a time.
    const oxl_vma address_size = get_elf_backend_data(abfd)->s->arch_size / 8;
    const unsigned int opb = oxl_octets_per_byte(abfd);
    return (sec->size - address_size) / (opb == 0 ? 1 : opb) - offset;
  }
  return offset;
}
