// The hooks that run when an ARM ELF file is read: the ARM per-file and
// per-section blocks, recognition (the ARM machine from the architecture
// note, the header flags or the build attributes), the ARM section types
// and flags, the symbol readers and writers that carry the Thumb bit, and
// symbol classing.

#include "elf32-arm.h"
#include "elf-write.h"

#include <cstring>

namespace {

// Machine by Tag_CPU_arch; value 4 (v5TE) is refined by the CPU name.
constexpr unsigned long mach_by_cpu_arch[MAX_TAG_CPU_ARCH + 1] = {
    OXL_MACH_ARM_3M,  OXL_MACH_ARM_4,   OXL_MACH_ARM_4T,  OXL_MACH_ARM_5T, OXL_MACH_ARM_5TE,     OXL_MACH_ARM_5TEJ,
    OXL_MACH_ARM_6,   OXL_MACH_ARM_6KZ, OXL_MACH_ARM_6T2, OXL_MACH_ARM_6K, OXL_MACH_ARM_7,       OXL_MACH_ARM_6M,
    OXL_MACH_ARM_6SM, OXL_MACH_ARM_7EM, OXL_MACH_ARM_8,   OXL_MACH_ARM_8R, OXL_MACH_ARM_8M_BASE, OXL_MACH_ARM_8M_MAIN,
};

// Asked at recognition: the attributes are looked into, not made ready.
unsigned long mach_from_attributes(oxl *abfd)
{
  // Any value past the known architectures, however large, is a file's
  // word: an unknown machine.
  unsigned int arch = _oxl_elf_peek_obj_attr_int(abfd, OBJ_ATTR_PROC, Tag_CPU_arch);
  if (arch > MAX_TAG_CPU_ARCH)
    return OXL_MACH_ARM_UNKNOWN;
  if (arch != TAG_CPU_ARCH_V5TE)
    return mach_by_cpu_arch[arch];

  const char *name = _oxl_elf_peek_obj_attr_string(abfd, OBJ_ATTR_PROC, Tag_CPU_name);
  if (name == nullptr)
    return OXL_MACH_ARM_5TE;
  if (std::strcmp(name, "IWMMXT2") == 0)
    return OXL_MACH_ARM_IWMMXT2;
  if (std::strcmp(name, "IWMMXT") == 0)
    return OXL_MACH_ARM_IWMMXT;
  if (std::strcmp(name, "XSCALE") == 0) {
    switch (_oxl_elf_peek_obj_attr_int(abfd, OBJ_ATTR_PROC, Tag_WMMX_arch)) {
    case 1:
      return OXL_MACH_ARM_IWMMXT;
    case 2:
      return OXL_MACH_ARM_IWMMXT2;
    default:
      return OXL_MACH_ARM_XSCALE;
    }
  }
  return OXL_MACH_ARM_5TE;
}

// "$a", "$d", "$t" or "$x", alone or followed by '.' and anything.
bool is_mapping_symbol_name(const char *name)
{
  return name != nullptr && name[0] == '$' && std::strchr("adtx", name[1]) != nullptr && name[1] != '\0' &&
         (name[2] == '\0' || name[2] == '.');
}

constexpr char CMSE_PREFIX[] = "__acle_se_";

}  // namespace

elf32_arm_section_data *get_arm_elf_section_data(const asection *sec)
{
  // Asked of every section in several passes of a link: a block already
  // made (only ever for a section of an ARM handle) is found from the
  // section's link blocks alone, without the owner's records, which by then
  // have long left the cache.
  if (sec != nullptr && sec->link != nullptr)
    if (const auto *made = static_cast<const elf_section_link_data *>(sec->link->format_link);
        made != nullptr && made->target_data != nullptr)
      return static_cast<elf32_arm_section_data *>(made->target_data);
  if (sec == nullptr || sec->owner == nullptr || !is_arm_elf(sec->owner) || sec->section_data == nullptr)
    return nullptr;
  elf_section_link_data *link = elf_section_link(sec);
  if (link->target_data == nullptr)
    link->target_data = oxl_zalloc(sec->owner, sizeof(elf32_arm_section_data));
  return static_cast<elf32_arm_section_data *>(link->target_data);
}

bool elf32_arm_mkobject(oxl *abfd)
{
  return oxl_elf_allocate_object(abfd, sizeof(elf32_arm_file_data), ARM_ELF_DATA);
}

bool elf32_arm_new_section_hook(oxl *abfd, asection *sec)
{
  const char *name = sec->name;
  if (name != nullptr && name[0] == '.' && name[1] == 'n' && std::strcmp(name, ARM_ARCH_NOTE_SECTION) == 0 &&
      is_arm_elf(abfd) && elf32_arm_tdata(abfd)->arch_note == nullptr)
    elf32_arm_tdata(abfd)->arch_note = sec;
  return _oxl_elf_new_section_hook(abfd, sec);
}

bool elf32_arm_object_p(oxl *abfd)
{
  unsigned long mach = oxl_arm_get_mach_from_note_section(abfd, elf32_arm_tdata(abfd)->arch_note);
  if (mach == OXL_MACH_ARM_UNKNOWN) {
    if (elf_elfheader(abfd)->e_flags & EF_ARM_MAVERICK_FLOAT)
      mach = OXL_MACH_ARM_EP9312;
    else
      mach = mach_from_attributes(abfd);
  }
  // An ARM file is never refused here, whatever its machine.
  oxl_default_set_arch_mach(abfd, OXL_ARCH_ARM, mach);
  return true;
}

bool elf32_arm_section_from_shdr(oxl *abfd, elf_internal_shdr *hdr, const char *name, int shindex)
{
  switch (hdr->sh_type) {
  case SHT_ARM_EXIDX:
  case SHT_ARM_PREEMPTMAP:
  case SHT_ARM_ATTRIBUTES:
    return _oxl_elf_make_section_from_shdr(abfd, hdr, name, shindex);
  default:
    return false;
  }
}

bool elf32_arm_section_flags(flagword *flags, const elf_internal_shdr *hdr)
{
  if (hdr->sh_flags & SHF_ARM_PURECODE)
    *flags |= OXL_SEC_ELF_PURECODE;
  return true;
}

flagword elf32_arm_lookup_section_flags(char *flag_name)
{
  if (flag_name != nullptr && std::strcmp(flag_name, "SHF_ARM_PURECODE") == 0)
    return static_cast<flagword>(SHF_ARM_PURECODE);
  return OXL_SEC_NO_FLAGS;
}

bool elf32_arm_fake_sections(oxl *, elf_internal_shdr *hdr, asection *sec)
{
  const char *name = sec->name;
  if (name != nullptr &&
      (std::strncmp(name, ".ARM.exidx", 10) == 0 || std::strncmp(name, ".zun.linkonce.armexidx.", 23) == 0)) {
    hdr->sh_type = SHT_ARM_EXIDX;
    hdr->sh_flags |= SHF_LINK_ORDER;
  }
  if (sec->flags & OXL_SEC_ELF_PURECODE)
    hdr->sh_flags |= SHF_ARM_PURECODE;
  return true;
}

bool elf32_arm_swap_symbol_in(oxl *abfd, const void *psrc, const void *pshn, elf_internal_sym *dst)
{
  if (!oxl_elf32_swap_symbol_in(abfd, psrc, pshn, dst))
    return false;
  dst->st_target_internal = 0;

  switch (ELF_ST_TYPE(dst->st_info)) {
  case STT_FUNC:
  case STT_ZUN_IFUNC:
    // The low bit of a function's value marks Thumb code.
    if (dst->st_value & 1) {
      dst->st_value &= ~static_cast<oxl_vma>(1);
      arm_set_sym_branch_type(dst->st_target_internal, ARM_BRANCH_TO_THUMB);
    } else {
      arm_set_sym_branch_type(dst->st_target_internal, ARM_BRANCH_TO_ARM);
    }
    break;
  case STT_ARM_TFUNC:
    dst->st_info = static_cast<unsigned char>(ELF_ST_INFO(ELF_ST_BIND(dst->st_info), STT_FUNC));
    arm_set_sym_branch_type(dst->st_target_internal, ARM_BRANCH_TO_THUMB);
    break;
  case STT_SECTION:
    arm_set_sym_branch_type(dst->st_target_internal, ARM_BRANCH_LONG);
    break;
  default:
    arm_set_sym_branch_type(dst->st_target_internal, ARM_BRANCH_UNKNOWN);
    break;
  }

  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata->symtab_hdr.contents != nullptr) {
    const char *name = oxl_elf_sym_name(abfd, &tdata->symtab_hdr, dst, nullptr);
    if (name != nullptr && std::strncmp(name, CMSE_PREFIX, sizeof CMSE_PREFIX - 1) == 0)
      dst->st_target_internal |= ARM_SYM_CMSE_SPECIAL;
  }
  return true;
}

void elf32_arm_swap_symbol_out(oxl *abfd, const elf_internal_sym *src, void *cdst, void *shndx)
{
  if (arm_get_sym_branch_type(src->st_target_internal) != ARM_BRANCH_TO_THUMB) {
    oxl_elf32_swap_symbol_out(abfd, src, cdst, shndx);
    return;
  }
  // A Thumb symbol is written as a function whose value has the low bit
  // set; an undefined one keeps an even value.
  elf_internal_sym newsym = *src;
  if (ELF_ST_TYPE(newsym.st_info) != STT_ZUN_IFUNC)
    newsym.st_info = static_cast<unsigned char>(ELF_ST_INFO(ELF_ST_BIND(newsym.st_info), STT_FUNC));
  if (newsym.st_shndx != SHN_UNDEF)
    newsym.st_value |= 1;
  else
    newsym.st_value &= ~static_cast<oxl_vma>(1);
  oxl_elf32_swap_symbol_out(abfd, &newsym, cdst, shndx);
}

int elf32_arm_get_symbol_type(elf_internal_sym *elf_sym, int type)
{
  switch (ELF_ST_TYPE(elf_sym->st_info)) {
  case STT_ARM_TFUNC:
    return STT_ARM_TFUNC;
  case STT_ARM_16BIT:
    // Data that is also an object or thread-local keeps that type.
    if (type != static_cast<int>(STT_OBJECT) && type != static_cast<int>(STT_TLS))
      return STT_ARM_16BIT;
    break;
  default:
    break;
  }
  return type;
}

void elf32_arm_backend_symbol_processing(oxl *abfd, asymbol *sym)
{
  if ((abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0)
    return;
  if (sym->section != nullptr && oxl_is_abs_section(sym->section))
    return;
  if (is_mapping_symbol_name(sym->name))
    sym->flags |= OXL_SYM_KEEP;
}

bool elf32_arm_is_target_special_symbol(oxl *, asymbol *sym)
{
  return sym->name != nullptr && oxl_is_arm_special_symbol_name(sym->name, OXL_ARM_SPECIAL_SYM_TYPE_ANY);
}

elf_reloc_class elf32_arm_reloc_type_class(const oxl_link_info *, const asection *, const elf_internal_rela *rela)
{
  switch (rela->r_info & 0xff) {
  case R_ARM_RELATIVE:
    return reloc_class_relative;
  case R_ARM_JUMP_SLOT:
    return reloc_class_plt;
  case R_ARM_COPY:
    return reloc_class_copy;
  case R_ARM_IRELATIVE:
    return reloc_class_ifunc;
  default:
    return reloc_class_normal;
  }
}

// ---- Writing hooks --------------------------------------------------------------------------

bool elf32_arm_copy_special_section_fields(const oxl *ibfd, oxl *obfd, const elf_internal_shdr *ihdr,
                                           elf_internal_shdr *ohdr)
{
  if (ohdr->sh_type == SHT_ARM_PREEMPTMAP) {
    ohdr->sh_flags = SHF_ALLOC;
    return false;
  }
  if (ohdr->sh_type != SHT_ARM_EXIDX)
    return false;
  ohdr->sh_flags = SHF_ALLOC | SHF_LINK_ORDER;
  ohdr->sh_info = 0;
  elf_internal_shdr **oheaders = elf_elfsections(obfd);
  const unsigned int onum = elf_numsections(obfd);

  // The output section that the input's linked section went to.
  if (ihdr != nullptr && ihdr->sh_link != 0 && ihdr->sh_link < elf_numsections(ibfd)) {
    const elf_internal_shdr *linked = elf_elfsections(ibfd)[ihdr->sh_link];
    const asection *out =
        linked != nullptr && linked->oxl_section != nullptr ? oxl_output_section(linked->oxl_section) : nullptr;
    for (unsigned int i = onum; out != nullptr && i-- > 1;)
      if (oheaders[i] != nullptr && oheaders[i]->oxl_section == out) {
        ohdr->sh_link = i;
        if ((oheaders[i]->sh_flags & SHF_GROUP) != 0)
          ohdr->sh_flags |= SHF_GROUP;
        return true;
      }
  }
  // Failing that, the nearest code section before the index table.
  unsigned int own = 0;
  for (unsigned int i = 1; i < onum; i++)
    if (oheaders[i] == ohdr) {
      own = i;
      break;
    }
  for (unsigned int i = own; i-- > 1;) {
    const elf_internal_shdr *h = oheaders[i];
    if (h != nullptr && h->sh_type == SHT_PROGBITS &&
        (h->sh_flags & (SHF_ALLOC | SHF_EXECINSTR)) == (SHF_ALLOC | SHF_EXECINSTR)) {
      ohdr->sh_link = i;
      if ((h->sh_flags & SHF_GROUP) != 0)
        ohdr->sh_flags |= SHF_GROUP;
      return true;
    }
  }
  return false;
}
