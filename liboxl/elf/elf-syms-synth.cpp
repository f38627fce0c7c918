// Synthetic "@plt" symbols of executables and shared objects: one symbol
// per PLT relocation, placed at the PLT entry that the back end's
// plt_sym_val hook computes, named after the relocation's symbol.

#include "elf-oxl.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// "name", "+0x" and the addend (address width, no leading zeros) when it
// is not 0, then "@plt".
std::string plt_name(oxl *abfd, const reloc_entry *rel)
{
  std::string name = (*rel->sym_ptr_ptr)->name != nullptr ? (*rel->sym_ptr_ptr)->name : "";
  if (rel->addend != 0) {
    char buf[32];
    oxl_sprintf_vma(abfd, buf, rel->addend);
    const char *digits = buf;
    while (digits[0] == '0' && digits[1] != '\0')
      digits++;
    name += "+0x";
    name += digits;
  }
  name += "@plt";
  return name;
}

}  // namespace

long _oxl_elf_get_synthetic_symtab(oxl *abfd, long, asymbol **, long dynsymcount, asymbol **dynsyms, asymbol **ret)
{
  *ret = nullptr;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if ((abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) == 0 || dynsymcount <= 0 || bed->plt_sym_val == nullptr)
    return 0;

  const char *relplt_name = bed->relplt_name;
  if (relplt_name == nullptr)
    relplt_name = bed->default_use_rela ? ".rela.plt" : ".rel.plt";
  asection *relplt = oxl_get_section_by_name(abfd, relplt_name);
  if (relplt == nullptr)
    return 0;
  const elf_internal_shdr *hdr = &elf_section_data_of(relplt)->this_hdr;
  if (hdr->sh_link != elf_tdata(abfd)->dynsymtab_section || (hdr->sh_type != SHT_REL && hdr->sh_type != SHT_RELA) ||
      hdr->sh_entsize == 0)
    return 0;
  asection *plt = oxl_get_section_by_name(abfd, ".plt");
  if (plt == nullptr)
    return 0;
  if (!bed->s->slurp_reloc_table(abfd, relplt, dynsyms, true))
    return -1;
  if (relplt->relocation == nullptr)
    return 0;

  const oxl_size_type count = hdr->sh_size / hdr->sh_entsize;
  const unsigned int step = bed->s->int_rels_per_ext_rel;

  // The names are formatted first, so that the block is sized from the
  // text it will hold.
  struct pending {
    asymbol *target;
    oxl_vma addr;
    std::string name;
  };
  std::vector<pending> made;
  oxl_size_type names_size = 0;
  try {
    const reloc_entry *p = relplt->relocation;
    for (oxl_size_type i = 0; i < count; i++, p += step) {
      oxl_vma addr = bed->plt_sym_val(i, plt, p);
      if (addr == static_cast<oxl_vma>(-1))
        continue;
      made.push_back({*p->sym_ptr_ptr, addr, plt_name(abfd, p)});
      names_size += made.back().name.size() + 1;
    }
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return -1;
  }
  if (made.empty())
    return 0;

  const oxl_size_type records = made.size() * sizeof(asymbol);
  auto *block = static_cast<asymbol *>(oxl_malloc(records + names_size));
  if (block == nullptr)
    return -1;
  char *names = reinterpret_cast<char *>(block) + records;
  for (size_t i = 0; i < made.size(); i++) {
    asymbol *s = &block[i];
    *s = *made[i].target;
    if ((s->flags & OXL_SYM_LOCAL) == 0)
      s->flags |= OXL_SYM_GLOBAL;
    s->flags |= OXL_SYM_SYNTHETIC;
    s->section = plt;
    s->value = made[i].addr - plt->vma;
    s->udata.p = nullptr;
    memcpy(names, made[i].name.c_str(), made[i].name.size() + 1);
    s->name = names;
    names += made[i].name.size() + 1;
  }
  *ret = block;
  return static_cast<long>(made.size());
}
