// The symbol table of an output written without a link, and the
// relocation sections that refer to it.
//
// The handle's output symbols are reordered so that the locals come first
// (ELF wants them there: sh_info of .symtab is the index of the first
// global), every section gets a section symbol, and each symbol's ELF
// value, size, section index, type and binding are worked out from the
// generic symbol.  The external table, its string table and, beyond 65278
// sections, the table of full section indices are built in memory; each
// output symbol's user word keeps its index in the table, which the
// relocation writer uses.

#include "elf-private.h"
#include "elf-write.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The slot of a section in the section-symbol array.
asection *own_section(oxl *abfd, asection *sec)
{
  // A section of another handle is replaced by the output section it was placed in. A section that
  // belongs to abfd, has no output section or is null comes back unchanged, so callers still have
  // to test the owner of the result.
  if (sec != nullptr && sec->owner != abfd && oxl_output_section(sec) != nullptr)
    return oxl_output_section(sec);
  return sec;
}

}  // namespace

// Works in two passes over the same symbols: the first counts locals and globals, the second
// places them, because the slot of the first global is known only once all locals are counted.
// Both passes must skip exactly the same symbols. On success the handle has the new array and
// *pnum_locals the count of locals, without ELF's null symbol.
bool _oxl_elf_map_symbols(oxl *abfd, unsigned int *pnum_locals)
{
  elf_output_data *o = elf_tdata(abfd)->o;
  const unsigned int symcount = abfd->symcount;
  asymbol **syms = abfd->outsymbols;

  unsigned int max_index = 0;
  for (asection *asect = abfd->sections; asect != nullptr; asect = asect->next)
    if (max_index < static_cast<unsigned int>(asect->index))
      max_index = static_cast<unsigned int>(asect->index);
  // Turns the largest section index into an array size: indices up to 4 need 5 slots. With no
  // sections at all the array still gets one slot.
  max_index++;
  auto **sect_syms = static_cast<asymbol **>(oxl_zalloc2(abfd, max_index, sizeof(asymbol *)));
  if (sect_syms == nullptr)
    return false;
  o->section_syms = sect_syms;
  o->num_section_syms = max_index;

  // The section symbols the caller gave.
  for (unsigned int idx = 0; idx < symcount; idx++) {
    asymbol *sym = syms[idx];
    // Only a symbol that stands for the start of a real section may fill its slot, hence the test
    // for value 0 and the refusal of absolute or missing sections.
    if ((sym->flags & OXL_SYM_SECTION_SYM) == 0 || sym->value != 0 || ignore_section_sym(abfd, sym) ||
        sym->section == nullptr || oxl_is_abs_section(sym->section))
      continue;
    asection *sec = own_section(abfd, sym->section);
    // The section can still be foreign here if it had no output section, and its index would then
    // say nothing about this array. When two symbols name the same section, the later one keeps
    // the slot.
    if (sec->owner == abfd && static_cast<unsigned int>(sec->index) < max_index)
      sect_syms[sec->index] = sym;
  }

  unsigned int num_locals = 0, num_globals = 0;
  for (unsigned int idx = 0; idx < symcount; idx++) {
    // The global test comes first, so ignore_section_sym can drop only symbols that are not
    // global.
    if (sym_is_global(abfd, syms[idx]))
      num_globals++;
    else if (!ignore_section_sym(abfd, syms[idx]))
      num_locals++;
  }
  // Sections for which the caller gave no symbol add their own, if they have one; it is counted by
  // its binding like the others.
  for (asection *asect = abfd->sections; asect != nullptr; asect = asect->next) {
    if (sect_syms[asect->index] != nullptr || oxl_section_symbol_peek(asect) == nullptr)
      continue;
    if (!sym_is_global(abfd, oxl_section_symbol_peek(asect)))
      num_locals++;
    else
      num_globals++;
  }

  const oxl_size_type total = static_cast<oxl_size_type>(num_locals) + num_globals;
  // One slot more than the symbols need, for the null pointer that ends the array.
  auto **new_syms = static_cast<asymbol **>(oxl_alloc2(abfd, total + 1, sizeof(asymbol *)));
  if (new_syms == nullptr)
    return false;
  unsigned int num_locals2 = 0, num_globals2 = 0;
  for (unsigned int idx = 0; idx < symcount; idx++) {
    asymbol *sym = syms[idx];
    unsigned int i;
    // Locals fill the array from 0 and globals from num_locals, each group keeping its input
    // order. With 3 locals and 2 globals, the locals take slots 0 to 2 and the globals slots 3 and
    // 4.
    if (sym_is_global(abfd, sym))
      i = num_locals + num_globals2++;
    else if (!ignore_section_sym(abfd, sym))
      i = num_locals2++;
    else
      continue;
    new_syms[i] = sym;
    // Entry 0 of an ELF symbol table is the null symbol, so slot i becomes table index i + 1. This
    // also leaves 0 free to mean that a symbol has no index.
    sym->udata.i = i + 1;
  }
  for (asection *asect = abfd->sections; asect != nullptr; asect = asect->next) {
    asymbol *sym = oxl_section_symbol_peek(asect);
    if (sect_syms[asect->index] != nullptr || sym == nullptr)
      continue;
    // Recorded so that _oxl_elf_symbol_from_oxl_symbol can later find the index of this section's
    // symbol through section_syms.
    sect_syms[asect->index] = sym;
    unsigned int i;
    if (!sym_is_global(abfd, sym))
      i = num_locals2++;
    else
      i = num_locals + num_globals2++;
    new_syms[i] = sym;
    sym->udata.i = i + 1;
  }
  new_syms[total] = nullptr;
  // A mismatch would mean that the passes disagreed about a symbol, leaving gaps in the array or
  // locals overlapping globals.
  OXL_ASSERT(num_locals2 == num_locals && num_globals2 == num_globals);
  if (!oxl_set_symtab(abfd, new_syms, static_cast<unsigned int>(total)))
    return false;
  *pnum_locals = num_locals;
  return true;
}

namespace {

// One symbol on its way out: the record and its name's builder index.
struct elf_sym_out {
  // The st_name of this record stays unset until the string table is final; until then the name
  // field stands in for it.
  elf_internal_sym sym;
  size_t name;  // ELF_STRTAB_FAILED: no name
};

// The output table a mapped index of a copied symbol stands for.
unsigned int mapped_index(oxl *abfd, unsigned int shndx)
{
  const elf_object_data *t = elf_tdata(abfd);
  switch (shndx) {
  case SHN_MAP_SYMTAB:
    return t->symtab_section;
  case SHN_MAP_DYNSYM:
    return t->dynsymtab_section;
  case SHN_MAP_STRTAB:
    return t->o->strtab_section;
  case SHN_MAP_SHSTRTAB:
    return t->o->shstrtab_section;
  case SHN_MAP_SYMTAB_SHNDX:
    return t->symtab_shndx_list != nullptr ? t->symtab_shndx_list->ndx : SHN_ABS;
  default:
    return SHN_ABS;
  }
}

// The flags are tried in a fixed order and the first match decides, so a symbol marked both
// function and object becomes STT_FUNC.
unsigned int symbol_type(oxl *abfd, const asymbol *sym, elf_symbol *type_ptr)
{
  const flagword flags = sym->flags;
  int type;
  if ((flags & OXL_SYM_THREAD_LOCAL) != 0)
    type = STT_TLS;
  else if ((flags & OXL_SYM_INDIRECT_FUNCTION) != 0)
    type = STT_ZUN_IFUNC;
  else if ((flags & OXL_SYM_FUNCTION) != 0)
    type = STT_FUNC;
  else if ((flags & OXL_SYM_OBJECT) != 0)
    type = STT_OBJECT;
  else if ((flags & OXL_SYM_RELC) != 0)
    type = STT_RELC;
  else if ((flags & OXL_SYM_SRELC) != 0)
    type = STT_SRELC;
  else
    type = STT_NOTYPE;
  // A thread-local section overrides whatever the flags gave, since the value is then an offset in
  // the TLS block and not an address.
  if (sym->section != nullptr && (sym->section->flags & OXL_SEC_THREAD_LOCAL) != 0)
    type = STT_TLS;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  // The target's hook has the last word, but is asked only for symbols that carry ELF data.
  if (type_ptr != nullptr && bed->get_symbol_type != nullptr)
    type = bed->get_symbol_type(&type_ptr->internal_elf_sym, type);
  return static_cast<unsigned int>(type);
}

// The order settles combined flags: local beats all others, and weak beats global. A symbol with
// none of these flags is local.
unsigned int symbol_binding(const asymbol *sym)
{
  const flagword flags = sym->flags;
  if ((flags & OXL_SYM_LOCAL) != 0)
    return STB_LOCAL;
  if ((flags & OXL_SYM_UNIQUE) != 0)
    return STB_ZUN_UNIQUE;
  if ((flags & OXL_SYM_WEAK) != 0)
    return STB_WEAK;
  if ((flags & OXL_SYM_GLOBAL) != 0)
    return STB_GLOBAL;
  return STB_LOCAL;
}

}  // namespace

// Maps the symbols, converts each to an internal record while collecting names, then finalizes the
// string table and writes the records in the target's layout. On success the caller takes over the
// string table through *sttp; on failure *sttp is not set and the table is freed.
bool _oxl_elf_swap_out_syms(oxl *abfd, elf_strtab_hash **sttp, bool relocatable_p)
{
  unsigned int num_locals;
  if (!_oxl_elf_map_symbols(abfd, &num_locals))
    return false;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_object_data *t = elf_tdata(abfd);
  // Read after the mapping, which installs a new array and count; the count from before could be
  // too small for the added section symbols.
  const oxl_size_type symcount = abfd->symcount;

  elf_strtab_hash *stt = _oxl_elf_strtab_init();
  if (stt == nullptr)
    return false;
  // Frees the string table on each early return; clearing p at the end hands it to the caller
  // instead.
  struct strtab_guard {
    elf_strtab_hash *p;
    ~strtab_guard() { _oxl_elf_strtab_free(p); }
  } guard{stt};

  elf_internal_shdr *symtab_hdr = &t->symtab_hdr;
  symtab_hdr->sh_type = SHT_SYMTAB;
  symtab_hdr->sh_entsize = bed->s->sizeof_sym;
  // The extra entry is the null symbol: 5 symbols of 16 bytes each give 96 bytes.
  symtab_hdr->sh_size = symtab_hdr->sh_entsize * (symcount + 1);
  // The null symbol counts as a local. With 3 locals this is 4, the same index the mapping stored
  // for the first global.
  symtab_hdr->sh_info = num_locals + 1;
  symtab_hdr->sh_addralign = oxl_vma{1} << bed->s->log_file_align;
  elf_internal_shdr *symstrtab_hdr = &t->strtab_hdr;
  symstrtab_hdr->sh_type = SHT_STRTAB;

  std::vector<elf_sym_out> work;
  work.reserve(static_cast<size_t>(symcount + 1));
  auto *outbound_syms = static_cast<oxl_byte *>(oxl_alloc2(abfd, symcount + 1, bed->s->sizeof_sym));
  if (outbound_syms == nullptr)
    return false;
  symtab_hdr->contents = outbound_syms;

  oxl_byte *outbound_shndx = nullptr;
  if (t->symtab_shndx_list != nullptr) {
    elf_internal_shdr *symtab_shndx_hdr = &t->symtab_shndx_list->hdr;
    // The index table is filled only if its header was given a name; otherwise outbound_shndx
    // stays null and the swap routine is told there is no such table.
    if (symtab_shndx_hdr->sh_name != 0) {
      const oxl_size_type amt = (symcount + 1) * sizeof(elf_external_sym_shndx);
      outbound_shndx = static_cast<oxl_byte *>(oxl_zalloc(abfd, amt));
      if (outbound_shndx == nullptr)
        return false;
      symtab_shndx_hdr->contents = outbound_shndx;
      symtab_shndx_hdr->sh_type = SHT_SYMTAB_SHNDX;
      symtab_shndx_hdr->sh_size = amt;
      symtab_shndx_hdr->sh_addralign = sizeof(elf_external_sym_shndx);
      symtab_shndx_hdr->sh_entsize = sizeof(elf_external_sym_shndx);
    }
  }

  // The null symbol goes in first, so that work[i] is the entry whose index the mapping stored as
  // i.
  work.push_back(elf_sym_out{elf_internal_sym{}, 0});
  const bool name_local_sections = bed->name_local_section_symbols != nullptr && bed->name_local_section_symbols(abfd);
  asymbol **syms = abfd->outsymbols;
  for (oxl_size_type idx = 0; idx < symcount; idx++) {
    asymbol *asym = syms[idx];
    const flagword flags = asym->flags;
    elf_sym_out e{elf_internal_sym{}, ELF_STRTAB_FAILED};
    elf_internal_sym &sym = e.sym;

    // Such a symbol keeps ELF_STRTAB_FAILED as its name, which becomes st_name 0 below. Global
    // section symbols, and local ones on targets that ask for it, do get a name.
    if ((flags & OXL_SYM_SECTION_SYM) != 0 && (flags & OXL_SYM_GLOBAL) == 0 && !name_local_sections) {
      // A local section symbol is named by its section.
    } else {
      e.name = _oxl_elf_strtab_add(stt, asym->name != nullptr ? asym->name : "", false);
      if (e.name == ELF_STRTAB_FAILED)
        return false;
    }

    elf_symbol *type_ptr = elf_symbol_from(asym);
    asection *section = asym->section != nullptr ? asym->section : oxl_und_section_ptr;
    if ((flags & OXL_SYM_SECTION_SYM) == 0 && oxl_is_com_section(section)) {
      // A common symbol: its size, and its alignment as its value.
      sym.st_size = asym->value;
      // Without an alignment from an ELF symbol, one is derived from the size and capped at 16:
      // size 8 gives 1 << 3 = 8, size 100 gives 16.
      if (type_ptr == nullptr || type_ptr->internal_elf_sym.st_value == 0)
        sym.st_value = asym->value >= 16 ? 16 : oxl_vma{1} << oxl_log2(asym->value);
      else
        sym.st_value = type_ptr->internal_elf_sym.st_value;
      sym.st_shndx = _oxl_elf_section_from_oxl_section(abfd, section);
    } else {
      asection *sec = section;
      oxl_vma value = asym->value;
      // A symbol in an input section is moved to the output section that holds it. Value 0x10 at
      // output offset 0x200 becomes 0x210, and with a section address of 0x1000 the final value is
      // 0x1210.
      if (oxl_output_section(sec) != nullptr && sec->owner != abfd && !oxl_is_const_section(sec)) {
        value += oxl_output_offset(sec);
        sec = oxl_output_section(sec);
      }
      // Relocatable files keep values relative to the section; other outputs store addresses.
      if (!relocatable_p)
        value += sec->vma;
      sym.st_value = value;
      sym.st_size = type_ptr != nullptr ? type_ptr->internal_elf_sym.st_size : 0;

      unsigned int shndx;
      if (oxl_is_abs_section(sec) && type_ptr != nullptr && type_ptr->internal_elf_sym.st_shndx != 0) {
        // A symbol of a table that has no generic section in its file (a
        // copy): it points at the output's table of that kind.
        shndx = mapped_index(abfd, type_ptr->internal_elf_sym.st_shndx);
      } else {
        shndx = _oxl_elf_section_from_oxl_section(abfd, sec);
        if (shndx == SHN_BAD) {
          // The section has no ELF index in this output, so a section of the same name is tried
          // before giving up.
          asection *sec2 = oxl_get_section_by_name(abfd, sec->name);
          if (sec2 != nullptr)
            shndx = _oxl_elf_section_from_oxl_section(abfd, sec2);
          if (shndx == SHN_BAD) {
            _oxl_error_handler("unable to find equivalent output section for symbol '%s' from section '%s'",
                               asym->name != nullptr ? asym->name : "<Local sym>", sec->name);
            oxl_set_error(oxl_error_invalid_operation);
            return false;
          }
        }
      }
      sym.st_shndx = shndx;
    }

    unsigned int type = symbol_type(abfd, asym, type_ptr);
    // The order of these cases matters: a section symbol is STT_SECTION wherever it lies, and
    // common and undefined symbols get their binding without regard to a local flag.
    if ((flags & OXL_SYM_SECTION_SYM) != 0) {
      sym.st_info =
          static_cast<unsigned char>(ELF_ST_INFO((flags & OXL_SYM_GLOBAL) != 0 ? STB_GLOBAL : STB_LOCAL, STT_SECTION));
    } else if (oxl_is_com_section(section)) {
      // A thread-local common symbol keeps STT_TLS. For others, a conversion request on the handle
      // overrides the symbol's own choice between STT_COMMON and STT_OBJECT.
      if (type != STT_TLS) {
        if ((abfd->flags & OXL_FILE_CONVERT_ELF_COMMON) != 0)
          type = (abfd->flags & OXL_FILE_USE_ELF_STT_COMMON) != 0 ? STT_COMMON : STT_OBJECT;
        else
          type = (flags & OXL_SYM_ELF_COMMON) != 0 ? STT_COMMON : STT_OBJECT;
      }
      sym.st_info = static_cast<unsigned char>(ELF_ST_INFO(STB_GLOBAL, type));
    } else if (oxl_is_und_section(section)) {
      sym.st_info = static_cast<unsigned char>(ELF_ST_INFO((flags & OXL_SYM_WEAK) != 0 ? STB_WEAK : STB_GLOBAL, type));
    } else if ((flags & OXL_SYM_FILE) != 0) {
      sym.st_info = static_cast<unsigned char>(ELF_ST_INFO(STB_LOCAL, STT_FILE));
    } else {
      sym.st_info = static_cast<unsigned char>(ELF_ST_INFO(symbol_binding(asym), type));
    }
    if (type_ptr != nullptr) {
      sym.st_other = type_ptr->internal_elf_sym.st_other;
      sym.st_target_internal = type_ptr->internal_elf_sym.st_target_internal;
    }
    work.push_back(e);
  }

  // Offsets of names are available only after this step, which is why the records waited in work
  // instead of being swapped out in the loop above.
  _oxl_elf_strtab_finalize(stt);
  const unsigned int symsize = bed->s->sizeof_sym;
  for (size_t i = 0; i < work.size(); i++) {
    elf_sym_out &e = work[i];
    if (e.name == ELF_STRTAB_FAILED)
      e.sym.st_name = 0;
    else
      e.sym.st_name = _oxl_elf_strtab_offset(stt, e.name);
    bed->s->swap_symbol_out(abfd, &e.sym, outbound_syms + i * symsize,
                            outbound_shndx != nullptr ? outbound_shndx + i * sizeof(elf_external_sym_shndx) : nullptr);
  }

  symstrtab_hdr->sh_size = _oxl_elf_strtab_size(stt);
  symstrtab_hdr->sh_type = SHT_STRTAB;
  symstrtab_hdr->sh_flags = bed->elf_strtab_flags;
  symstrtab_hdr->sh_addr = 0;
  symstrtab_hdr->sh_entsize = 0;
  symstrtab_hdr->sh_link = 0;
  symstrtab_hdr->sh_info = 0;
  symstrtab_hdr->sh_addralign = 1;
  *sttp = stt;
  guard.p = nullptr;
  return true;
}

// Returns the table index, from 1 to symcount, or -1 with the error set. It relies on
// _oxl_elf_map_symbols having stored the indices.
int _oxl_elf_symbol_from_oxl_symbol(oxl *abfd, asymbol **asym_ptr_ptr)
{
  asymbol *asym_ptr = *asym_ptr_ptr;
  const elf_output_data *o = elf_tdata(abfd)->o;
  // A section symbol that was not itself put in the table, such as one of an input section,
  // borrows the index of the output section's symbol. The result is stored in the symbol, so the
  // next lookup skips this step.
  if (asym_ptr->udata.i == 0 && (asym_ptr->flags & OXL_SYM_SECTION_SYM) != 0 && asym_ptr->section != nullptr &&
      o != nullptr) {
    asection *sec = own_section(abfd, asym_ptr->section);
    if (sec->owner == abfd && static_cast<unsigned int>(sec->index) < o->num_section_syms &&
        o->section_syms[sec->index] != nullptr)
      asym_ptr->udata.i = o->section_syms[sec->index]->udata.i;
  }
  const oxl_vma idx = asym_ptr->udata.i;
  // Because index 0 is the null symbol, the last valid index equals symcount, so only larger
  // values are refused.
  if (idx == 0 || idx > abfd->symcount) {
    _oxl_error_handler("%pB: symbol `%s' required but not present", abfd,
                       asym_ptr->name != nullptr ? asym_ptr->name : "");
    oxl_set_error(oxl_error_no_symbols);
    return -1;
  }
  return static_cast<int>(idx);
}

// Handles one section per call; data points to a bool shared between calls. Once it is true, later
// calls return at once, and the caller must check it after the last section.
void oxl_elf32_write_relocs(oxl *abfd, asection *sec, void *data)
{
  bool *failedp = static_cast<bool *>(data);
  if (*failedp)
    return;
  if ((sec->flags & OXL_SEC_RELOC) == 0 || sec->reloc_count == 0 ||
      oxl_section_link_peek(sec)->out_relocation == nullptr)
    return;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const elf_section_link_data *link = elf_section_link_peek(sec);
  // The RELA header is preferred when a section has both kinds.
  elf_internal_shdr *rela_hdr = link->rela.hdr != nullptr ? link->rela.hdr : link->rel.hdr;
  if (rela_hdr == nullptr) {
    // Relocations given after the output was laid out have no section.
    oxl_set_error(oxl_error_invalid_operation);
    *failedp = true;
    return;
  }

  void (*swap_out)(oxl *, const elf_internal_rela *, oxl_byte *);
  unsigned int extsize;
  if (rela_hdr->sh_type == SHT_RELA) {
    swap_out = bed->s->swap_reloca_out;
    extsize = bed->s->sizeof_rela;
  } else if (rela_hdr->sh_type == SHT_REL) {
    swap_out = bed->s->swap_reloc_out;
    extsize = bed->s->sizeof_rel;
  } else {
    _oxl_abort(__FILE__, __LINE__, "oxl_elf32_write_relocs");
  }

  rela_hdr->sh_size = static_cast<oxl_size_type>(extsize) * sec->reloc_count;
  rela_hdr->contents = static_cast<unsigned char *>(oxl_alloc2(abfd, sec->reloc_count, extsize));
  if (rela_hdr->contents == nullptr) {
    *failedp = true;
    return;
  }

  // In executables and dynamic objects r_offset is an address, elsewhere an offset in the section.
  // Address 0x24 in a section at 0x8000 gives 0x8024 in the first case and 0x24 in the second.
  const oxl_vma addr_offset = (abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0 ? sec->vma : 0;
  asymbol *last_sym = nullptr;
  int last_sym_idx = 0;
  oxl_byte *dst = rela_hdr->contents;
  for (unsigned int idx = 0; idx < sec->reloc_count; idx++, dst += extsize) {
    reloc_entry *ptr = oxl_section_link(sec)->out_relocation[idx];
    if (ptr == nullptr || ptr->sym_ptr_ptr == nullptr || *ptr->sym_ptr_ptr == nullptr) {
      oxl_set_error(oxl_error_bad_value);
      *failedp = true;
      return;
    }
    asymbol *sym = *ptr->sym_ptr_ptr;
    int n;
    // Runs of relocations against one symbol are common, so the last lookup is reused.
    if (sym == last_sym) {
      n = last_sym_idx;
    } else if (sym->section != nullptr && oxl_is_abs_section(sym->section) && sym->value == 0) {
      // An absolute symbol of value 0 adds nothing, so the relocation refers to the null symbol
      // and the symbol need not be in the table.
      n = 0;
    } else {
      last_sym = sym;
      n = _oxl_elf_symbol_from_oxl_symbol(abfd, &sym);
      if (n < 0) {
        *failedp = true;
        return;
      }
      last_sym_idx = n;
    }
    const oxl *owner = (*ptr->sym_ptr_ptr)->owner;
    // Only a symbol owned by a handle of a different target makes the relocation go through
    // validation.
    if (owner != nullptr && owner != abfd && owner->target != abfd->target && !_oxl_elf_validate_reloc(abfd, ptr)) {
      *failedp = true;
      return;
    }
    if (ptr->howto == nullptr) {
      oxl_set_error(oxl_error_bad_value);
      *failedp = true;
      return;
    }
    elf_internal_rela src{};
    src.r_offset = ptr->address + addr_offset;
    src.r_info = elf32_r_info(static_cast<oxl_vma>(n), ptr->howto->type);
    // A REL record has no addend field, so this value reaches the file only in the RELA form.
    src.r_addend = static_cast<oxl_signed_vma>(ptr->addend);
    swap_out(abfd, &src, dst);
  }
}
