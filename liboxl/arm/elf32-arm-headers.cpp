// What the ARM ELF ABI adds when a file is written: the header fields
// (OS ABI, ABI version, the BE8 flag and the float-ABI flag of EABI-5
// programs), the program headers (PT_ARM_EXIDX for the unwind index table,
// PF_X alone for execute-only segments, and the variants' own), the export
// glue that a link writes before its layout, and the architecture note
// made to name the output's machine once the file is written.
//
// The generic writer calls these in this order: begin_write_processing,
// post_process_headers (a link's segment map exists by then), the segment
// map hooks while a file without a map is laid out, and
// final_write_processing after the contents.

#include "elf32-arm.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-link.h"
#include "elf-write.h"

namespace {

asection *loaded_exidx(oxl *abfd)
{
  asection *sec = oxl_get_section_by_name(abfd, ".ARM.exidx");
  return sec != nullptr && (sec->flags & OXL_SEC_LOAD) != 0 ? sec : nullptr;
}

bool has_segment(oxl *abfd, unsigned long type)
{
  for (const elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next)
    if (m->p_type == type)
      return true;
  return false;
}

bool purecode(const asection *sec)
{
  return (sec->flags & OXL_SEC_ELF_PURECODE) != 0 ||
         (sec->section_data != nullptr && (elf_section_data_of(sec)->this_hdr.sh_flags & SHF_ARM_PURECODE) != 0);
}

}  // namespace

int elf32_arm_additional_program_headers(oxl *abfd, oxl_link_info *)
{
  return loaded_exidx(abfd) != nullptr ? 1 : 0;
}

bool elf32_arm_modify_segment_map(oxl *abfd, oxl_link_info *)
{
  asection *sec = loaded_exidx(abfd);
  // A copy of a file that has the segment keeps the one it has.
  if (sec == nullptr || has_segment(abfd, PT_ARM_EXIDX))
    return true;
  elf_segment_map *m = _oxl_elf_new_segment_map(abfd, 1);
  if (m == nullptr)
    return false;
  m->p_type = PT_ARM_EXIDX;
  m->sections[0] = sec;
  m->next = elf_seg_map(abfd);
  elf_seg_map(abfd) = m;
  return true;
}

bool elf32_arm_symbian_modify_segment_map(oxl *abfd, oxl_link_info *info)
{
  asection *dynsec = oxl_get_section_by_name(abfd, ".dynamic");
  if (dynsec != nullptr && !has_segment(abfd, PT_DYNAMIC)) {
    elf_segment_map *m = _oxl_elf_make_dynamic_segment(abfd, dynsec);
    if (m == nullptr)
      return false;
    m->next = elf_seg_map(abfd);
    elf_seg_map(abfd) = m;
  }
  return elf32_arm_modify_segment_map(abfd, info);
}

bool elf32_arm_nacl_modify_segment_map(oxl *abfd, oxl_link_info *info)
{
  return elf32_arm_modify_segment_map(abfd, info) && nacl_modify_segment_map(abfd, info);
}

bool elf32_arm_post_process_headers(oxl *abfd, oxl_link_info *info)
{
  elf_internal_ehdr *ehdr = elf_elfheader(abfd);
  // Files of the old ABI say so in their OS ABI.
  if (EF_ARM_EABI_VERSION(ehdr->e_flags) == EF_ARM_EABI_VERSION(EF_ARM_EABI_UNKNOWN))
    ehdr->e_ident[EI_OSABI] = ELFOSABI_ARM;
  else if (!_oxl_elf_post_process_headers(abfd, info))
    return false;
  ehdr->e_ident[EI_ABIVERSION] = 0;

  if (info != nullptr) {
    if (const elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info); htab != nullptr) {
      if (htab->byteswap_code)
        ehdr->e_flags |= EF_ARM_BE8;
      if (htab->is_fdpic)
        ehdr->e_ident[EI_OSABI] |= ELFOSABI_ARM_FDPIC;
    }
  }

  // A program says which float ABI it was built for: arguments in VFP
  // registers, or soft float.
  if (EF_ARM_EABI_VERSION(ehdr->e_flags) == EF_ARM_EABI_VERSION(EF_ARM_EABI_VER5) &&
      (ehdr->e_type == ET_EXEC || ehdr->e_type == ET_DYN))
    ehdr->e_flags |= oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, Tag_ABI_VFP_args) == AEABI_VFP_ARGS_VFP
                         ? EF_ARM_ABI_FLOAT_HARD
                         : EF_ARM_ABI_FLOAT_SOFT;

  // A segment of execute-only code only is mapped executable, not readable.
  for (elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next) {
    if (m->count == 0)
      continue;
    bool all = true;
    for (unsigned int i = 0; i < m->count && all; i++)
      all = purecode(m->sections[i]);
    if (all) {
      m->p_flags = PF_X;
      m->p_flags_valid = 1;
    }
  }
  return true;
}

void elf32_arm_begin_write_processing(oxl *abfd, oxl_link_info *info)
{
  if (info == nullptr || !is_arm_elf(abfd))
    return;
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->use_blx)
    return;
  // The hook has no result: the final link reports what could not be
  // written.
  if (!elf32_arm_write_export_glue(info))
    htab->export_glue_failed = 1;
}

void elf32_arm_symbian_begin_write_processing(oxl *abfd, oxl_link_info *info)
{
  abfd->flags &= ~OXL_FILE_PAGED;
  elf32_arm_begin_write_processing(abfd, info);
}

bool elf32_arm_final_write_processing(oxl *abfd)
{
  // A note that cannot be brought up to date is reported by the rewrite;
  // the file is whole all the same.
  oxl_arm_update_notes(abfd, ARM_ARCH_NOTE_SECTION);
  return true;
}

bool elf32_arm_nacl_final_write_processing(oxl *abfd)
{
  elf32_arm_final_write_processing(abfd);
  return nacl_final_write_processing(abfd);
}

bool elf32_arm_vxworks_final_write_processing(oxl *abfd)
{
  elf32_arm_final_write_processing(abfd);
  return elf_vxworks_final_write_processing(abfd);
}

void oxl_elf32_arm_set_byteswap_code(oxl_link_info *info, int byteswap)
{
  if (elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info); htab != nullptr)
    htab->byteswap_code = byteswap;
}
