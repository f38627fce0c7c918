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

// Joins the relocation's symbol name, a nonzero addend in hex and the suffix: foo with an addend
// of 0x10 becomes "foo+0x10@plt". A null symbol name counts as empty text.
std::string plt_name(oxl *abfd, const reloc_entry *rel)
{
  const char *target = (*rel->sym_ptr_ptr)->name;
  std::string name = target != nullptr ? target : "";
  if (rel->addend != 0) {
    char buf[32];
    oxl_sprintf_vma(abfd, buf, rel->addend);
    const char *digits = buf;
    // Leading zeros go but the last digit stays, so "00000010" shortens to "10".
    while (digits[0] == '0' && digits[1] != '\0')
      digits++;
    name += "+0x";
    name += digits;
  }
  name += "@plt";
  return name;
}

}  // namespace

// Puts the records and their names in one heap block, records first, so the names live exactly as
// long as the records. Returns the count, 0 with a null *ret for no stubs, or -1 when memory runs
// out.
long _oxl_elf_make_plt_symbols(oxl *abfd, asection *plt, const elf_plt_stub *stubs, size_t count, asymbol **ret)
{
  *ret = nullptr;
  if (count == 0)
    return 0;
  // The names are formatted first, so that the block is sized from the
  // text it will hold.
  std::vector<std::string> names;
  oxl_size_type names_size = 0;
  try {
    names.reserve(count);
    for (size_t i = 0; i < count; i++) {
      names.push_back(plt_name(abfd, stubs[i].rel));
      names_size += names.back().size() + 1;
    }
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return -1;
  }

  const oxl_size_type records = count * sizeof(asymbol);
  auto *block = static_cast<asymbol *>(oxl_malloc(records + names_size));
  if (block == nullptr)
    return -1;
  char *text = reinterpret_cast<char *>(block) + records;
  for (size_t i = 0; i < count; i++) {
    asymbol *s = &block[i];
    *s = **stubs[i].rel->sym_ptr_ptr;
    // An undefined global target carries neither flag, yet its PLT entry has a place, so the copy
    // becomes global unless the target is local.
    if ((s->flags & OXL_SYM_LOCAL) == 0)
      s->flags |= OXL_SYM_GLOBAL;
    // elf_symbol_from rejects symbols with this flag: these are bare asymbol records with no ELF
    // record behind them.
    s->flags |= OXL_SYM_SYNTHETIC;
    s->section = plt;
    s->value = stubs[i].offset;
    s->udata.p = nullptr;
    memcpy(text, names[i].c_str(), names[i].size() + 1);
    s->name = text;
    text += names[i].size() + 1;
  }
  *ret = block;
  return static_cast<long>(count);
}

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
  // The relocations must refer to the dynamic symbol table, since dynsyms is what they are
  // resolved against.
  if (hdr->sh_link != elf_tdata(abfd)->dynsymtab_section || (hdr->sh_type != SHT_REL && hdr->sh_type != SHT_RELA) ||
      hdr->sh_entsize == 0)
    return 0;
  asection *plt = oxl_get_section_by_name(abfd, ".plt");
  if (plt == nullptr)
    return 0;
  if (!bed->s->slurp_reloc_table(abfd, relplt, dynsyms, true))
    return -1;
  if (oxl_section_link(relplt)->relocation == nullptr)
    return 0;

  const oxl_size_type count = hdr->sh_size / hdr->sh_entsize;
  const unsigned int step = bed->s->int_rels_per_ext_rel;

  std::vector<elf_plt_stub> stubs;
  try {
    const reloc_entry *p = oxl_section_link(relplt)->relocation;
    // One file relocation may take several internal entries, so p moves by step while i counts
    // file relocations: with a step of 3, i = 2 reads entry 6.
    for (oxl_size_type i = 0; i < count; i++, p += step) {
      oxl_vma addr = bed->plt_sym_val(i, plt, p);
      // An all-ones address means no PLT entry, and no symbol is made. Otherwise 0x1030 in a
      // section at 0x1020 is stored as offset 0x10.
      if (addr != static_cast<oxl_vma>(-1))
        stubs.push_back({p, addr - plt->vma});
    }
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return -1;
  }
  return _oxl_elf_make_plt_symbols(abfd, plt, stubs.data(), stubs.size(), ret);
}
