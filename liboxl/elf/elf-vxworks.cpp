// The hooks of VxWorks targets that need nothing of a link's ELF tables:
// the loader resolves the global-offset-table symbols "__GOTT_BASE__" and
// "__GOTT_INDEX__" itself (they are entered weak from shared inputs and in
// position-independent outputs), keeps an unloaded copy of the PLT
// relocations (linked to the symbol table and the PLT on output), and
// reads thread-local-storage dynamic tags of its own.

#include "elf-write.h"

#include <cstring>

namespace {

constexpr oxl_vma DT_VX_WRS_TLS_DATA_START = 0x60000010;
constexpr oxl_vma DT_VX_WRS_TLS_DATA_SIZE = 0x60000011;
constexpr oxl_vma DT_VX_WRS_TLS_VARS_START = 0x60000012;
constexpr oxl_vma DT_VX_WRS_TLS_VARS_SIZE = 0x60000013;
constexpr oxl_vma DT_VX_WRS_TLS_DATA_ALIGN = 0x60000015;

}  // namespace

bool elf_vxworks_gott_symbol_p(oxl *abfd, const char *name)
{
  const char leading = abfd->target->symbol_leading_char;
  if (leading != 0) {
    if (*name != leading)
      return false;
    name++;
  }
  return strcmp(name, "__GOTT_BASE__") == 0 || strcmp(name, "__GOTT_INDEX__") == 0;
}

bool elf_vxworks_add_symbol_hook(oxl *abfd, oxl_link_info *info, elf_internal_sym *sym, const char **namep,
                                 flagword *flagsp, asection **, oxl_vma *)
{
  if (elf_vxworks_gott_symbol_p(abfd, *namep) &&
      ((info != nullptr && oxl_link_pic(info)) || (abfd->flags & OXL_FILE_DYNAMIC) != 0)) {
    sym->st_info = static_cast<unsigned char>(ELF_ST_INFO(STB_WEAK, ELF_ST_TYPE(sym->st_info)));
    *flagsp |= OXL_SYM_WEAK;
  }
  return true;
}

bool elf_vxworks_final_write_processing(oxl *abfd)
{
  asection *sec = oxl_get_section_by_name(abfd, ".rel.plt.unloaded");
  if (sec == nullptr)
    sec = oxl_get_section_by_name(abfd, ".rela.plt.unloaded");
  if (sec == nullptr || sec->section_data == nullptr)
    return true;
  elf_section_data *d = elf_section_data_of(sec);
  d->this_hdr.sh_link = elf_tdata(abfd)->symtab_section;
  asection *plt = oxl_get_section_by_name(abfd, ".plt");
  if (plt != nullptr && plt->section_data != nullptr)
    d->this_hdr.sh_info = static_cast<unsigned int>(elf_section_data_of(plt)->this_idx);
  return true;
}

bool elf_vxworks_finish_dynamic_entry(oxl *output_oxl, elf_internal_dyn *dyn)
{
  const bool data = dyn->d_tag == DT_VX_WRS_TLS_DATA_START || dyn->d_tag == DT_VX_WRS_TLS_DATA_SIZE ||
                    dyn->d_tag == DT_VX_WRS_TLS_DATA_ALIGN;
  const bool vars = dyn->d_tag == DT_VX_WRS_TLS_VARS_START || dyn->d_tag == DT_VX_WRS_TLS_VARS_SIZE;
  if (!data && !vars)
    return false;
  const asection *sec = oxl_get_section_by_name(output_oxl, data ? ".tls_data" : ".tls_vars");
  if (sec == nullptr)
    return false;
  if (dyn->d_tag == DT_VX_WRS_TLS_DATA_START || dyn->d_tag == DT_VX_WRS_TLS_VARS_START)
    dyn->d_val = sec->vma + oxl_output_offset(sec);
  else if (dyn->d_tag == DT_VX_WRS_TLS_DATA_ALIGN)
    dyn->d_val = oxl_vma{1} << sec->alignment_power;
  else
    dyn->d_val = sec->size;
  return true;
}
