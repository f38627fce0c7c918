// One input file of an ELF final link: its local symbols, the relocation
// of each of its sections through the back end, the relocations the output
// keeps, and the copy of the relocated contents; and the renumbering and
// sorting of the output relocations once every symbol has its index.

#include "elflink-final.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The name of an input's local symbol; null when the string table is bad.
const char *local_name(oxl *input_oxl, const elf_internal_shdr *symtab_hdr, const elf_internal_sym *isym)
{
  // The symbol table header's sh_link gives the index of the string table section that st_name is
  // an offset into.
  return oxl_elf_string_from_elf_section(input_oxl, symtab_hdr->sh_link, static_cast<unsigned int>(isym->st_name));
}

}  // namespace

// Maps a local symbol's section index to a section. The reserved indices give the shared
// undefined, absolute and common sections; any other index is looked up in the input and may give
// null. output_local_symbols tests for that null and leaves the symbol's slot in flinfo->sections
// empty.
asection *_oxl_elf_local_section(oxl *input_oxl, const elf_internal_sym *isym)
{
  switch (isym->st_shndx) {
  case SHN_UNDEF:
    return oxl_und_section_ptr;
  case SHN_ABS:
    return oxl_abs_section_ptr;
  case SHN_COMMON:
    return oxl_com_section_ptr;
  default:
    return oxl_section_from_elf_index(input_oxl, isym->st_shndx);
  }
}

namespace {

// A local symbol with its output section index and its output value.
bool relocate_local_symbol(elf_final_link_state *flinfo, asection *isec, elf_internal_sym *osym)
{
  oxl *output_oxl = flinfo->output_oxl;
  osym->st_shndx = _oxl_elf_section_from_oxl_section(output_oxl, oxl_output_section(isec));
  if (osym->st_shndx == SHN_BAD)
    return false;
  // The value comes in relative to the input section. With value 0x10, an output offset of 0x200
  // and an output section at 0x400000, a relocatable link gives 0x210 and a final link 0x400210.
  osym->st_value += oxl_output_offset(isec);
  if (!oxl_link_relocatable(flinfo->info)) {
    osym->st_value += oxl_output_section(isec)->vma;
    // In a final link a thread-local symbol's value is its offset from the start of the TLS
    // section, not an address, so the section's vma is taken off again. Without a TLS section
    // there is no such base, and the symbol is written as an untyped one with its plain address.
    if (ELF_ST_TYPE(osym->st_info) == STT_TLS) {
      asection *tls = elf_hash_table(flinfo->info)->tls_sec;
      if (tls != nullptr)
        osym->st_value -= tls->vma;
      else
        osym->st_info = ELF_ST_INFO(ELF_ST_BIND(osym->st_info), STT_NOTYPE);
    }
  }
  return true;
}

// Matches the base name alone or followed by a dot and a suffix: ".ctors" and ".ctors.100" match
// ".ctors", ".ctorsx" does not. Reading name[n] is in bounds because the first n characters have
// already compared equal.
bool is_ctors_name(const char *name, const char *base)
{
  const size_t n = strlen(base);
  return strncmp(name, base, n) == 0 && (name[n] == '\0' || name[n] == '.');
}

// The local symbols of an input that go to the output's .symtab (each
// input's under a FILE symbol), with where each went: flinfo->indices
// and flinfo->sections of the input's local symbols.
bool output_local_symbols(elf_final_link_state *flinfo, oxl *input_oxl, elf_internal_sym *isymbuf, size_t locsymcount)
{
  oxl *output_oxl = flinfo->output_oxl;
  oxl_link_info *info = flinfo->info;
  elf_object_data *it = elf_tdata(input_oxl);
  elf_internal_shdr *symtab_hdr = &it->symtab_hdr;
  const bool relocatable = oxl_link_relocatable(info);
  bool file_sym_seen = false;
  bool file_sym_done = false;
  for (size_t i = 0; i < locsymcount; i++) {
    elf_internal_sym *isym = &isymbuf[i];
    // Both slots are reset before any test can skip the symbol, since the arrays are used again
    // for each input. An index of -1 means the symbol is not in the output's .symtab; the code
    // that needs it there later tests for that value.
    flinfo->indices[i] = -1;
    flinfo->sections[i] = nullptr;
    // In a bad symbol table, globals can stand among the locals. Such a symbol keeps a null
    // section slot, and is_global_symndx relies on that null to send its relocations through
    // sym_hashes.
    if (it->bad_symtab && ELF_ST_BIND(isym->st_info) != STB_LOCAL)
      continue;
    asection *isec = _oxl_elf_local_section(input_oxl, isym);
    if (isec == nullptr)
      continue;
    // Merging moves data, so the symbol's offset is translated, and isec may be changed to another
    // section through its address. The new value is stored in isymbuf itself, so the back end
    // later relocates against the merged position. Section symbols are left alone: the place they
    // refer to also depends on each relocation's addend.
    if (isec->sec_info_type == SEC_INFO_TYPE_MERGE && ELF_ST_TYPE(isym->st_info) != STT_SECTION)
      isym->st_value = _oxl_merged_section_offset(
          output_oxl, &isec, isec->section_data == nullptr ? nullptr : elf_section_link_peek(isec)->sec_info,
          isym->st_value);
    // Recorded before the strip and discard tests below, because a relocation can refer to a
    // symbol that never reaches the output's .symtab.
    flinfo->sections[i] = isec;
    if (isym->st_shndx == SHN_UNDEF || ELF_ST_TYPE(isym->st_info) == STT_SECTION || i == 0)
      continue;
    if (info->strip == strip_all || info->discard_locals == discard_all)
      continue;
    // A symbol whose output section was dropped has no section index to be written with. Absolute
    // and common symbols need no output section and pass this test.
    if (isym->st_shndx != SHN_ABS && isym->st_shndx != SHN_COMMON &&
        (oxl_output_section(isec) == nullptr || oxl_section_removed_from_list(output_oxl, oxl_output_section(isec))))
      continue;
    const char *name = local_name(input_oxl, symtab_hdr, isym);
    if (name == nullptr)
      return false;
    if (info->strip == strip_some &&
        (info->keep_names == nullptr || oxl_hash_lookup(info->keep_names, name, false, false) == nullptr))
      continue;
    // With discard_sec_merge, a compiler's local label is dropped only in a final link and only
    // when it lies in a mergeable section; discard_l drops such labels everywhere.
    if (input_oxl->target->is_local_label_name != nullptr && input_oxl->target->is_local_label_name(input_oxl, name) &&
        (info->discard_locals == discard_l ||
         (info->discard_locals == discard_sec_merge && !relocatable && (isec->flags & OXL_SEC_MERGE) != 0)))
      continue;
    if (ELF_ST_TYPE(isym->st_info) == STT_FILE) {
      if (input_oxl->lto_output)
        continue;
      flinfo->filesym_count++;
      file_sym_seen = true;
    } else if (!file_sym_seen && !file_sym_done) {
      // Locals of a file without a FILE symbol are still grouped under
      // the file's name.
      elf_internal_sym fsym{};
      // Made at most once per input, and only when an ordinary local is reached before a FILE
      // symbol of the input's own. It has to be queued ahead of that local, since a FILE symbol
      // covers the locals that follow it.
      fsym.st_info = ELF_ST_INFO(STB_LOCAL, STT_FILE);
      fsym.st_shndx = SHN_ABS;
      if (elf_link_output_symstrtab(flinfo, input_oxl->lto_output ? nullptr : input_oxl->filename, &fsym,
                                    oxl_abs_section_ptr, nullptr) != 1)
        return false;
      flinfo->filesym_count++;
      file_sym_done = true;
    }
    // A copy is edited, so isymbuf keeps the input-relative value. The back end is handed isymbuf
    // to relocate with, and an output address there would have the section's offset added twice.
    elf_internal_sym osym = *isym;
    if (oxl_is_abs_section(isec) || oxl_is_com_section(isec)) {
      osym.st_shndx = isym->st_shndx;
    } else if (!relocate_local_symbol(flinfo, isec, &osym)) {
      return false;
    }
    // The count before queuing is the index the new symbol gets. Results other than 0 and 1 mean
    // the symbol was not queued, and its slot stays at -1.
    const size_t before = output_oxl->symcount;
    const int ret = elf_link_output_symstrtab(flinfo, name, &osym, isec, nullptr);
    if (ret == 0)
      return false;
    if (ret == 1)
      flinfo->indices[i] = static_cast<long>(before);
  }
  return true;
}

// The output group section's signature (its sh_info) for an input group:
// the global entry marked for output, the output section of a section
// symbol, or a local symbol output here when it is not yet.
bool set_group_signature(elf_final_link_state *flinfo, oxl *input_oxl, asection *o, elf_internal_sym *isymbuf,
                         size_t locsymcount)
{
  oxl *output_oxl = flinfo->output_oxl;
  elf_object_data *it = elf_tdata(input_oxl);
  elf_internal_shdr *symtab_hdr = &it->symtab_hdr;
  const size_t extsymoff = elf_global_symbol_offset(input_oxl);
  const oxl_section_link_data *ol = oxl_section_link_peek(o);
  ELFLINK_ASSERT(oxl_link_relocatable(flinfo->info));
  const unsigned long symndx = elf_section_data_of(o)->this_hdr.sh_info;
  elf_internal_shdr *ohdr = &elf_section_data_of(ol->output_section)->this_hdr;
  // The same split between local and global as in is_global_symndx, done by hand because no
  // input_link is passed in here.
  if (symndx >= locsymcount || (it->bad_symtab && flinfo->sections[symndx] == nullptr)) {
    const size_t gi = symndx - extsymoff;
    elf_link_hash_entry *h = it->sym_hashes != nullptr ? it->sym_hashes[gi] : nullptr;
    if (h == nullptr) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    h = elf_real_entry(h);
    // The global has no output index yet. The entry is marked with -2 as wanted in the output, and
    // sh_info gets a marker value in place of an index until the globals are numbered.
    h->symtab_index = -2;
    ohdr->sh_info = ELF_GROUP_GLOBAL_SIGNATURE;
  } else if (ELF_ST_TYPE(isymbuf[symndx].st_info) == STT_SECTION) {
    asection *sec = flinfo->sections[symndx];
    if (sec == nullptr || oxl_output_section(sec) == nullptr) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    ohdr->sh_info = static_cast<unsigned int>(oxl_output_section(sec)->target_index);
  } else {
    // A signature symbol that output_local_symbols has already written is used again. One it
    // filtered out, by strip or discard options for instance, is added now, because the group
    // section must name a symbol.
    if (flinfo->indices[symndx] == -1) {
      elf_internal_sym sym = isymbuf[symndx];
      asection *sec = flinfo->sections[symndx];
      const char *name = local_name(input_oxl, symtab_hdr, &sym);
      if (name == nullptr || sec == nullptr || oxl_output_section(sec) == nullptr)
        return false;
      sym.st_shndx = _oxl_elf_section_from_oxl_section(output_oxl, oxl_output_section(sec));
      if (sym.st_shndx == SHN_BAD)
        return false;
      sym.st_value += ol->output_offset;
      const size_t before = output_oxl->symcount;
      const int queued = elf_link_output_symstrtab(flinfo, name, &sym, o, nullptr);
      if (queued == 0)
        return false;
      if (queued != 1)  // a back end's hook may not drop a group's signature
        return ELFLINK_INTERNAL_ERROR("elf_link_input_oxl");
      flinfo->indices[symndx] = static_cast<long>(before);
    }
    ohdr->sh_info = static_cast<unsigned int>(flinfo->indices[symndx]);
  }
  return true;
}

// What every section of one input shares while it is linked.
struct input_link {
  elf_final_link_state *flinfo;
  oxl *input_oxl;
  oxl *output_oxl;
  oxl_link_info *info;
  // bed and lbed are the output's back-end tables. ilbed is the input's, and it is asked only
  // about relocations against discarded sections.
  const elf_backend_table *bed;
  const elf_link_backend_table *lbed;
  const elf_link_backend_table *ilbed;
  elf_object_data *it;
  elf_internal_shdr *symtab_hdr;
  // Indices below locsymcount can be looked up in isymbuf. extsymoff is taken off a global's index
  // to find its sym_hashes slot: with extsymoff 12, symbol 15 uses slot 3.
  size_t locsymcount;
  size_t extsymoff;
  bool relocatable;
  elf_internal_sym *isymbuf;
  // The input's sections relocated ahead by a worker, or null.
  elf_reloc_ahead_input *ahead;
  // Splits r_info into symbol and type. For 32-bit files the type is the low 8 bits, so 0x502 is
  // symbol 5 with type 2; for 64-bit files it is the low 32 bits.
  oxl_vma r_type_mask;
  int r_sym_shift;
  unsigned int address_size;
  // How many internal records one relocation in the file expands to. Record arrays are sized and
  // stepped by this factor, while the output's hash slots go one to each relocation in the file.
  unsigned int per_ext;
};

// Whether a relocation's symbol index names a global (through sym_hashes).
bool is_global_symndx(const input_link &in, unsigned long r_symndx)
{
  // Valid only after output_local_symbols has filled flinfo->sections for this input; before that,
  // the slots may still describe the previous one.
  return r_symndx >= in.locsymcount || (in.it->bad_symtab && in.flinfo->sections[r_symndx] == nullptr);
}

// The contents of an input section to relocate, in place or in the
// shared buffer.  A section whose raw size is below its size has its
// tail zeroed, not left with an earlier section's bytes.
bool section_contents(const input_link &in, asection *o, const oxl_section_link_data *ol, oxl_byte **contents_out)
{
  elf_final_link_state *flinfo = in.flinfo;
  oxl_byte *contents;
  elf_section_data *esdi = elf_section_data_of(o);
  if (esdi->this_hdr.contents != nullptr) {
    contents = esdi->this_hdr.contents;
    // Some back ends cache only rawsize bytes, so relocating up to size would run past the cached
    // block. The bytes move to the shared buffer first: with rawsize 0x30 and size 0x40, 0x30
    // bytes are copied and 0x10 are zeroed.
    if (in.bed->caches_rawsize && ol->rawsize != 0 && ol->rawsize < o->size) {
      if (o->size > flinfo->contents_size) {
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      memcpy(flinfo->contents, contents, static_cast<size_t>(ol->rawsize));
      memset(flinfo->contents + ol->rawsize, 0, static_cast<size_t>(o->size - ol->rawsize));
      contents = flinfo->contents;
    }
  } else {
    // The larger of the two sizes is checked because the read fills the raw size even when the
    // section has since shrunk.
    if (std::max(o->size, ol->rawsize) > flinfo->contents_size) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    contents = flinfo->contents;
    // The read fills the buffer up to the section's limit (its raw size
    // when it has one); only a tail past that is zeroed.
    const oxl_size_type limit = oxl_get_section_limit(in.input_oxl, o);
    if (o->size > limit)
      memset(contents + limit, 0, static_cast<size_t>(o->size - limit));
    if (!oxl_get_full_section_contents(in.input_oxl, o, &contents))
      return false;
  }
  *contents_out = contents;
  return true;
}

// .ctors pieces go into .init_array (and .dtors into .fini_array) in
// reverse order: such a section is marked to be copied word by word
// backwards.
bool mark_reverse_copy(const input_link &in, asection *o, const oxl_section_link_data *ol)
{
  // A section of one word or less reads the same in both orders, so it needs no mark.
  if (ol->output_section == nullptr || o->size <= in.address_size)
    return true;
  if (!((is_ctors_name(o->name, ".ctors") && strcmp(ol->output_section->name, ".init_array") == 0) ||
        (is_ctors_name(o->name, ".dtors") && strcmp(ol->output_section->name, ".fini_array") == 0)))
    return true;
  // Reversing is only meaningful when the section is a plain array of pointers with one relocation
  // for each. With 8-byte addresses and one record per relocation, 32 bytes need exactly 4
  // relocations; any other count is an error.
  if (o->size * in.per_ext != static_cast<oxl_size_type>(o->reloc_count) * in.address_size) {
    _oxl_error_handler("error: %pB: size of section %pA is not multiple of address size", in.input_oxl, o);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // write_section_contents reads this flag, so the mark has to be set before the contents are
  // written.
  o->flags |= OXL_SEC_ELF_REVERSE_COPY;
  return true;
}

// What to do with relocations of the section against discarded sections.
unsigned int discarded_action(const input_link &in, asection *o)
{
  // Zero means neither complain nor redirect. References from stabs and unwind sections to dropped
  // code are expected, as these sections have writers of their own that edit them. The input's
  // back end can add further sections to this group.
  if (o->sec_info_type == SEC_INFO_TYPE_STABS || o->sec_info_type == SEC_INFO_TYPE_EH_FRAME ||
      o->sec_info_type == SEC_INFO_TYPE_EH_FRAME_ENTRY ||
      (in.ilbed->ignore_discarded_relocs != nullptr && in.ilbed->ignore_discarded_relocs(o)))
    return 0;
  if (in.ilbed->action_discarded != nullptr)
    return in.ilbed->action_discarded(o);
  return _oxl_elf_default_action_discarded(o);
}

// One relocation's symbol before the back end relocates: a complex
// relocation's expression is evaluated into its symbol, and a reference
// into a discarded section is reported or sent to the kept one.
bool prepare_reloc_symbol(const input_link &in, asection *o, const oxl_section_link_data *ol,
                          const elf_internal_rela *rel, unsigned int action_discarded)
{
  elf_final_link_state *flinfo = in.flinfo;
  oxl *input_oxl = in.input_oxl;
  elf_object_data *it = in.it;
  const unsigned long r_symndx = static_cast<unsigned long>(rel->r_info >> in.r_sym_shift);
  if (r_symndx == 0)
    return true;
  asection **ps = nullptr;
  elf_link_hash_entry *h = nullptr;
  const char *sym_name = nullptr;
  unsigned int sym_type;
  if (is_global_symndx(in, r_symndx)) {
    const size_t gi = r_symndx - in.extsymoff;
    h = it->sym_hashes != nullptr ? it->sym_hashes[gi] : nullptr;
    if (h == nullptr) {
      _oxl_error_handler("error: %pB contains a reloc (%#lx) for section %pA that references a non-existent "
                         "global symbol",
                         input_oxl, static_cast<unsigned long>(rel->r_info), o);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    h = elf_real_entry(h);
    sym_type = h->type;
    // A real object refers to a symbol whose definition still lies in a plugin's file, which has
    // no code to link against. The entry goes back to undefined, so the elf_defined test below
    // fails and the relocation is handled as one against an undefined symbol.
    if ((h->root.ref_nonplugin_regular || h->root.ref_nonplugin_dynamic) && elf_defined(h) &&
        (h->root.def_section->flags & OXL_SEC_LINKER_CREATED) == 0 && h->root.def_section->owner != nullptr &&
        (h->root.def_section->owner->flags & OXL_FILE_PLUGIN) != 0) {
      oxl *owner = h->root.def_section->owner;
      h->root.state = LINK_HASH_UNDEFINED;
      h->root.ref_owner = owner;
    }
    if (elf_defined(h))
      ps = &h->root.def_section;
    sym_name = h->root.root.string;
  } else {
    elf_internal_sym *sym = in.isymbuf + r_symndx;
    // ps points at the slot itself, not at a copy of it. Redirecting *ps further down therefore
    // changes the section the back end sees for this symbol, since flinfo->sections is passed to
    // it.
    ps = &flinfo->sections[r_symndx];
    sym_type = ELF_ST_TYPE(sym->st_info);
    sym_name = oxl_elf_sym_name(input_oxl, in.symtab_hdr, sym, *ps);
  }

  if ((sym_type == STT_RELC || sym_type == STT_SRELC) && !in.relocatable) {
    oxl_vma val;
    // The output address of the place being relocated, for expressions that use the current
    // location: r_offset 8 in a piece at offset 0x100 of a section at 0x8000 gives 0x8108.
    const oxl_vma dot = rel->r_offset + ol->output_offset + ol->output_section->vma;
    const char *cursor = sym_name;
    if (cursor == nullptr ||
        !eval_symbol(&val, &cursor, input_oxl, flinfo, dot, in.isymbuf, in.locsymcount, sym_type == STT_SRELC))
      return false;
    // The result is stored as an absolute symbol, so the back end can use the relocation like an
    // ordinary one. For a local that means both the symbol in isymbuf and its section slot, which
    // must agree; for a global it means the hash entry.
    if (r_symndx < in.locsymcount && (h == nullptr)) {
      elf_internal_sym *sym = in.isymbuf + r_symndx;
      if (ELF_ST_BIND(sym->st_info) == STB_LOCAL) {
        sym->st_shndx = SHN_ABS;
        sym->st_value = val;
        flinfo->sections[r_symndx] = oxl_abs_section_ptr;
        return true;
      }
      ELFLINK_ASSERT(it->bad_symtab);
    }
    if (h != nullptr) {
      h->root.state = LINK_HASH_DEFINED;
      h->root.def_section = oxl_abs_section_ptr;
      h->root.def_value = val;
    }
    return true;
  }

  // Both 0 and -1 leave the reference as it is. Otherwise the two bits act independently, so a
  // reference can be reported and also redirected.
  if (action_discarded != static_cast<unsigned int>(-1) && action_discarded != 0 && ps != nullptr && *ps != nullptr &&
      discarded_section(*ps)) {
    if ((action_discarded & ACTION_DISCARDED_COMPLAIN) != 0)
      oxl_link_einfo(in.info,
                     "%X%P: `%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n",
                     sym_name != nullptr ? sym_name : "", o, input_oxl, *ps, (*ps)->owner);
    if ((action_discarded & ACTION_DISCARDED_PRETEND) != 0) {
      // When no matching kept section is found, the symbol stays in the discarded section and the
      // back end has to deal with it.
      asection *kept = _oxl_elf_check_kept_section(*ps, in.info);
      if (kept != nullptr)
        *ps = kept;
    }
  }
  return true;
}

// The output symbol index of a kept relocation against a local symbol:
// a section symbol becomes its output section's, any other local is
// output to .symtab when it is not there yet.
bool kept_reloc_local_index(const input_link &in, elf_internal_rela *irela, unsigned long r_symndx, bool rela_normal,
                            long *r_symndx_out)
{
  elf_final_link_state *flinfo = in.flinfo;
  oxl *output_oxl = in.output_oxl;
  elf_internal_sym sym = in.isymbuf[r_symndx];
  asection *sec = flinfo->sections[r_symndx];
  if (ELF_ST_TYPE(sym.st_info) == STT_SECTION) {
    if (sec != nullptr && oxl_is_abs_section(sec)) {
      *r_symndx_out = 0;
      return true;
    }
    if (sec == nullptr || sec->owner == nullptr) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    asection *osec = oxl_output_section(sec);
    // The section was dropped in favour of a kept copy, and its own output section is only the
    // absolute one. The relocation is moved to the kept copy's output section, and that section's
    // vma comes off the addend because the new section symbol brings it in.
    if (oxl_is_abs_section(osec) && oxl_section_link(sec)->kept_section != nullptr &&
        oxl_output_section(oxl_section_link(sec)->kept_section) != nullptr) {
      osec = oxl_output_section(oxl_section_link(sec)->kept_section);
      irela->r_addend -= osec->vma;
    }
    if (osec == nullptr) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    *r_symndx_out = osec->target_index;
    // Index 0 means the output section has no symbol of its own, so a nearby section's symbol
    // stands in and the addend makes up the distance. For a section at 0x5000 with a neighbour at
    // 0x4000, the addend grows by 0x1000 and the target address stays the same.
    if (*r_symndx_out == 0) {
      irela->r_addend += osec->vma;
      osec = _oxl_nearby_section(output_oxl, osec, osec->vma);
      irela->r_addend -= osec->vma;
      *r_symndx_out = osec->target_index;
    }
    // The relocation now counts from the start of the output section, so the input section's place
    // in it is added: addend 4 in a piece at offset 0x40 becomes 0x44. This is done only for RELA
    // records of back ends that ask for it.
    if (rela_normal)
      irela->r_addend += oxl_output_offset(sec);
    return true;
  }
  // Symbols dropped by the discard options are brought back here, since a kept relocation must
  // have a symbol to name. With strip_all there is no symbol table to add to, and the link fails.
  if (flinfo->indices[r_symndx] == -1) {
    if (in.info->strip == strip_all) {
      oxl_set_error(oxl_error_invalid_operation);
      return false;
    }
    const char *name = local_name(in.input_oxl, in.symtab_hdr, &sym);
    if (name == nullptr || sec == nullptr)
      return false;
    if (oxl_is_abs_section(sec) || oxl_is_com_section(sec) || oxl_is_und_section(sec)) {
      // Kept as it is.
    } else if (oxl_output_section(sec) == nullptr || !relocate_local_symbol(flinfo, sec, &sym)) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    const size_t before = output_oxl->symcount;
    // Unlike in output_local_symbols, a symbol that a hook drops is a failure here, because the
    // relocation would be left with no index. The index saved below lets later relocations against
    // the same symbol share it.
    if (elf_link_output_symstrtab(flinfo, name, &sym, sec, nullptr) != 1)
      return false;
    flinfo->indices[r_symndx] = static_cast<long>(before);
  }
  *r_symndx_out = flinfo->indices[r_symndx];
  return true;
}

// The relocations the output keeps: each moved to its output offset and
// its output symbol (a global through the output hash slots, renumbered
// once every global has its index), then written by the back end.
bool output_kept_relocs(const input_link &in, asection *o, const oxl_section_link_data *ol,
                        elf_internal_rela *internal_relocs)
{
  oxl *output_oxl = in.output_oxl;
  elf_object_data *it = in.it;
  const unsigned int per_ext = in.per_ext;
  elf_section_data *esdi = elf_section_data_of(o);
  elf_section_data *esdo = elf_section_data_of(ol->output_section);
  elf_internal_shdr *input_rel_hdr = elf_section_link(esdi)->rel.hdr;
  // internal_relocs holds the records from the REL header first and those from the RELA header
  // after them; this is where the second part begins. A REL header of 48 bytes with 8-byte entries
  // and one record each gives 6.
  const unsigned int rel_count =
      input_rel_hdr != nullptr && input_rel_hdr->sh_entsize != 0
          ? static_cast<unsigned int>(input_rel_hdr->sh_size / input_rel_hdr->sh_entsize) * per_ext
          : 0;
  elf_internal_rela *irela = internal_relocs;
  elf_internal_rela *irelaend = irela + static_cast<size_t>(o->reloc_count) * per_ext;
  elf_section_link_data *lo = elf_section_link(esdo);
  // Slots run parallel to the relocations in the output section, so this input starts after those
  // already written. The count moves on only when the records are written at the end, which keeps
  // slot and record in step.
  elf_link_hash_entry **rel_hash = lo->rel.hashes != nullptr ? lo->rel.hashes + lo->rel.count : nullptr;
  elf_link_hash_entry **rel_hash_list = rel_hash;
  elf_link_hash_entry **rela_hash_list = nullptr;
  const elf_reloc_data *bounds = &elf_section_link(esdo)->rel;
  bool rela_normal = false;
  oxl_vma last_offset = ol->output_offset;
  if (!in.relocatable)
    last_offset += ol->output_section->vma;
  // Output hash slots stay within the arrays sized for the section.
  auto slot_ok = [&](elf_link_hash_entry **slot) {
    return slot != nullptr && bounds->hashes != nullptr &&
           slot < bounds->hashes + (bounds->hdr != nullptr && bounds->hdr->sh_entsize != 0
                                        ? bounds->hdr->sh_size / bounds->hdr->sh_entsize
                                        : 0);
  };
  for (unsigned int next_erel = 0; irela < irelaend; irela++, next_erel++) {
    // The slot advances once per relocation in the file, after all of its internal records have
    // been handled.
    if (next_erel == per_ext) {
      rel_hash++;
      next_erel = 0;
    }
    // Crossing into the RELA part switches the slots, their bounds and the addend rule together.
    // For a section with no REL relocations this happens on the first pass of the loop.
    if (irela == internal_relocs + rel_count) {
      rel_hash = lo->rela.hashes != nullptr ? lo->rela.hashes + lo->rela.count : nullptr;
      rela_hash_list = rel_hash;
      rela_normal = in.bed->rela_normal;
      bounds = &elf_section_link(esdo)->rela;
    }
    if (!slot_ok(rel_hash)) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    irela->r_offset = _oxl_elf_section_offset(output_oxl, in.info, o, irela->r_offset);
    // The two highest values mean that the place was edited out of the section. The record is
    // blanked, not removed, because the writer copies as many records as the input header counts.
    // Giving it the previous offset keeps the records in order.
    if (irela->r_offset >= static_cast<oxl_vma>(-2)) {
      irela->r_offset = last_offset;
      irela->r_info = 0;
      irela->r_addend = 0;
      continue;
    }
    // A relocatable output stores offsets within the section, while a final output stores
    // addresses, hence the extra vma in the second case.
    irela->r_offset += ol->output_offset;
    if (!in.relocatable)
      irela->r_offset += ol->output_section->vma;
    last_offset = irela->r_offset;

    const unsigned long r_symndx = static_cast<unsigned long>(irela->r_info >> in.r_sym_shift);
    if (r_symndx == 0)
      continue;
    if (is_global_symndx(in, r_symndx)) {
      const size_t gi = r_symndx - in.extsymoff;
      elf_link_hash_entry *rh = elf_real_entry(it->sym_hashes[gi]);
      ELFLINK_ASSERT(rh->symtab_index < 0);
      // The mark asks for the global to be given an output index. r_info still holds the input's
      // index until elf_link_adjust_relocs replaces it through this slot; a null slot tells that
      // function the record is already final.
      rh->symtab_index = -2;
      *rel_hash = rh;
      continue;
    }
    *rel_hash = nullptr;
    long r_symndx_out;
    if (!kept_reloc_local_index(in, irela, r_symndx, rela_normal, &r_symndx_out))
      return false;
    // Only the symbol part changes. In a 32-bit file, output index 7 with type 2 gives 0x702.
    irela->r_info = (static_cast<oxl_vma>(r_symndx_out) << in.r_sym_shift) | (irela->r_info & in.r_type_mask);
  }

  auto emit = in.lbed->emit_relocs != nullptr ? in.lbed->emit_relocs : _oxl_elf_link_output_relocs;
  if (input_rel_hdr != nullptr && input_rel_hdr->sh_size != 0 &&
      !emit(output_oxl, o, input_rel_hdr, internal_relocs, rel_hash_list))
    return false;
  elf_internal_shdr *input_rela_hdr = elf_section_link(esdi)->rela.hdr;
  if (input_rela_hdr != nullptr && input_rela_hdr->sh_size != 0 &&
      !emit(output_oxl, o, input_rela_hdr, internal_relocs + rel_count, rela_hash_list))
    return false;
  return true;
}

// A section's relocations: read, their symbols prepared, applied to the
// contents by the back end, and those the output keeps written out.
bool relocate_input_section(const input_link &in, asection *o, const oxl_section_link_data *ol, oxl_byte *contents)
{
  elf_final_link_state *flinfo = in.flinfo;
  // The relocation buffers in flinfo are shared by the whole link, so a section with more records
  // than they were sized for is refused before it is read.
  if (o->reloc_count * static_cast<size_t>(in.per_ext) > flinfo->internal_reloc_count) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  elf_internal_rela *internal_relocs =
      _oxl_elf_link_read_relocs(in.input_oxl, o, flinfo->external_relocs, flinfo->internal_relocs, false);
  if (internal_relocs == nullptr && o->reloc_count > 0)
    return false;

  if (!mark_reverse_copy(in, o, ol))
    return false;

  const unsigned int action_discarded = discarded_action(in, o);
  elf_internal_rela *relend = internal_relocs + static_cast<size_t>(o->reloc_count) * in.per_ext;
  // All symbols are prepared before the back end runs, because it takes the section slots and hash
  // entries that this loop may change.
  for (elf_internal_rela *rel = internal_relocs; rel < relend; rel++)
    if (!prepare_reloc_symbol(in, o, ol, rel, action_discarded))
      return false;

  int ret = 1;
  if (in.lbed->relocate_section != nullptr)
    ret = in.lbed->relocate_section(in.output_oxl, in.info, in.input_oxl, o, contents, internal_relocs, in.isymbuf,
                                    flinfo->sections);
  if (ret == 0)
    return false;

  // A result of 2 is a back end's request to keep the relocations even in a final link without
  // emitrelocations. They are written after relocating, since that step may still need the records
  // as they were read.
  if (ret == 2 || in.relocatable || in.info->emitrelocations)
    return output_kept_relocs(in, o, ol, internal_relocs);
  return true;
}

// The relocated contents go to the output: through the back end or the
// writer of a section the link edits, else copied (reversed where marked).
bool write_section_contents(const input_link &in, asection *o, const oxl_section_link_data *ol, oxl_byte *contents)
{
  oxl *output_oxl = in.output_oxl;
  oxl_link_info *info = in.info;
  elf_section_data *esdi = elf_section_data_of(o);
  // A true result means that the hook has dealt with the section, and nothing more is written for
  // it.
  if (in.lbed->write_section != nullptr && in.lbed->write_section(output_oxl, info, o, contents))
    return true;
  switch (o->sec_info_type) {
  case SEC_INFO_TYPE_STABS:
    return _oxl_write_section_stabs(output_oxl, &elf_hash_table(info)->stab_info, o, &elf_section_link(esdi)->sec_info,
                                    contents);
  case SEC_INFO_TYPE_MERGE:
    // The relocated contents are not passed on: the writer works from the merge information kept
    // for the section.
    return _oxl_write_merged_section(output_oxl, o, elf_section_link_peek(esdi)->sec_info);
  case SEC_INFO_TYPE_EH_FRAME:
    return _oxl_elf_write_section_eh_frame(output_oxl, info, o, contents);
  case SEC_INFO_TYPE_EH_FRAME_ENTRY:
    return _oxl_elf_write_section_eh_frame_entry(output_oxl, info, o, contents);
  default:
    break;
  }
  if ((o->flags & OXL_SEC_EXCLUDE) != 0)
    return true;
  const unsigned int address_size = in.address_size;
  const file_ptr offset = static_cast<file_ptr>(ol->output_offset * oxl_octets_per_byte(output_oxl));
  const oxl_size_type todo = o->size;
  // For 24 bytes of 8-byte words, input bytes 16 to 23 go to the start of the piece, then 8 to 15,
  // then 0 to 7. The words are already relocated, so each carries its final value to its new
  // place.
  if ((o->flags & OXL_SEC_ELF_REVERSE_COPY) != 0 && todo > address_size) {
    // Word by word, from the last word of the input to the first.
    for (oxl_size_type done = 0; done + address_size <= todo; done += address_size)
      if (!oxl_set_section_contents(output_oxl, ol->output_section, contents + todo - done - address_size,
                                    offset + static_cast<file_ptr>(done), address_size))
        return false;
    return true;
  }
  return oxl_set_section_contents(output_oxl, ol->output_section, contents, offset, todo);
}

// One input section: its group signature, its contents relocated, and
// the result written to the output.
bool link_input_section(const input_link &in, asection *o)
{
  // A section the link placed has its link block by now.
  const oxl_section_link_data *ol = oxl_section_link_peek(o);

  // The group's signature symbol in an output that keeps groups.
  if (!in.info->resolve_section_groups && (o->flags & (OXL_SEC_GROUP | OXL_SEC_LINKER_CREATED)) == OXL_SEC_GROUP &&
      !set_group_signature(in.flinfo, in.input_oxl, o, in.isymbuf, in.locsymcount))
    return false;

  // An empty section that has relocations still goes on, because those may have to be kept in the
  // output. Sections made by the linker are not copied here.
  if ((o->flags & OXL_SEC_HAS_CONTENTS) == 0 || (o->size == 0 && (o->flags & OXL_SEC_RELOC) == 0) ||
      (o->flags & OXL_SEC_LINKER_CREATED) != 0)
    return true;

  // A copy a worker relocated goes out as the section's contents.
  if (oxl_byte *ready = elf_reloc_ahead_take(in.ahead, o); ready != nullptr) {
    // The worker path skips relocate_input_section, where a section is otherwise marked for
    // reversing, so the mark is made here. The buffer belongs to this function once taken and is
    // freed whether or not the write succeeds.
    const bool ok =
        ((o->flags & OXL_SEC_RELOC) == 0 || mark_reverse_copy(in, o, ol)) && write_section_contents(in, o, ol, ready);
    free(ready);
    return ok;
  }

  oxl_byte *contents;
  if (!section_contents(in, o, ol, &contents))
    return false;
  if ((o->flags & OXL_SEC_RELOC) != 0 && !relocate_input_section(in, o, ol, contents))
    return false;
  return write_section_contents(in, o, ol, contents);
}

// One input's local symbols, then its sections.
bool link_input_sections(input_link &in)
{
  elf_final_link_state *flinfo = in.flinfo;
  oxl *input_oxl = in.input_oxl;
  // This has to come first: it fills the index and section slots that each section's relocations
  // are resolved through.
  if (!output_local_symbols(flinfo, input_oxl, in.isymbuf, in.locsymcount))
    return false;

  const bool is32 = in.bed->s->arch_size == 32;
  in.r_type_mask = is32 ? 0xff : 0xffffffff;
  in.r_sym_shift = is32 ? 8 : 32;
  in.address_size = is32 ? 4 : 8;
  in.per_ext = in.bed->s->int_rels_per_ext_rel;

  for (asection *o = input_oxl->sections; o != nullptr; o = o->next)
    if (o->linker_mark && !link_input_section(in, o))
      return false;
  return true;
}

}  // namespace

// Links one input into the output, using buffers in flinfo that the inputs share one after
// another. Shared libraries are accepted and skipped, as none of their contents are copied.
bool elf_link_input_oxl(elf_final_link_state *flinfo, oxl *input_oxl)
{
  if ((input_oxl->flags & OXL_FILE_DYNAMIC) != 0)
    return true;
  input_link in{};
  in.flinfo = flinfo;
  in.input_oxl = input_oxl;
  in.output_oxl = flinfo->output_oxl;
  in.info = flinfo->info;
  in.bed = get_elf_backend_data(in.output_oxl);
  in.lbed = get_elf_link_backend_data(in.output_oxl);
  in.ilbed = get_elf_link_backend_data(input_oxl);
  in.it = elf_tdata(input_oxl);
  in.symtab_hdr = &in.it->symtab_hdr;
  in.locsymcount = elf_local_symbol_count(input_oxl);
  in.extsymoff = elf_global_symbol_offset(input_oxl);
  in.relocatable = oxl_link_relocatable(in.info);

  // The per-symbol arrays in flinfo hold local_sym_capacity entries, and the loops over locals
  // index them without further checks.
  if (in.locsymcount > flinfo->local_sym_capacity) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // Before anything of the input is written: no worker reads it after.
  in.ahead = elf_reloc_ahead_begin(flinfo->ahead, input_oxl);
  in.isymbuf = reinterpret_cast<elf_internal_sym *>(in.symtab_hdr->contents);
  // The local symbols come from the cached table if there is one, then from the worker's copy, and
  // are read from the file only as a last resort. An input with no locals may go on with a null
  // isymbuf.
  if (in.isymbuf == nullptr && in.locsymcount != 0 && (in.isymbuf = elf_reloc_ahead_local_syms(in.ahead)) == nullptr) {
    in.isymbuf = oxl_elf_get_elf_syms(input_oxl, in.symtab_hdr, in.locsymcount, 0, flinfo->internal_syms,
                                      flinfo->external_syms, flinfo->locsym_shndx);
    if (in.isymbuf == nullptr) {
      elf_reloc_ahead_end(in.ahead);
      return false;
    }
  }
  // The result is held so that elf_reloc_ahead_end runs on failure as well, matching the begin
  // call above.
  const bool ok = link_input_sections(in);
  elf_reloc_ahead_end(in.ahead);
  return ok;
}

// ---- Output relocations --------------------------------------------------------------------

bool _oxl_elf_link_output_relocs(oxl *output_oxl, asection *input_section, elf_internal_shdr *input_rel_hdr,
                                 elf_internal_rela *internal_relocs, elf_link_hash_entry **)
{
  asection *output_section = oxl_output_section(input_section);
  elf_section_link_data *lo = elf_section_link(output_section);
  const elf_backend_table *bed = get_elf_backend_data(output_oxl);
  elf_reloc_data *output_reldata;
  void (*swap_out)(oxl *, const elf_internal_rela *, oxl_byte *);
  // The entry size tells the two formats apart: in standard ELF a REL entry is 8 or 16 bytes and a
  // RELA entry 12 or 24, for 32-bit and 64-bit files. An input whose format the output section has
  // no header for is an error.
  if (lo->rel.hdr != nullptr && lo->rel.hdr->sh_entsize == input_rel_hdr->sh_entsize) {
    output_reldata = &lo->rel;
    swap_out = bed->s->swap_reloc_out;
  } else if (lo->rela.hdr != nullptr && lo->rela.hdr->sh_entsize == input_rel_hdr->sh_entsize) {
    output_reldata = &lo->rela;
    swap_out = bed->s->swap_reloca_out;
  } else {
    _oxl_error_handler("%pB: relocation size mismatch in %pB section %pA", output_oxl, input_section->owner,
                       input_section);
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  const size_t entsize = input_rel_hdr->sh_entsize;
  const size_t count = static_cast<size_t>(input_rel_hdr->sh_size / entsize);
  elf_internal_shdr *hdr = output_reldata->hdr;
  // Bounded by the buffer sized for the section.
  if (hdr->contents == nullptr ||
      (static_cast<oxl_size_type>(output_reldata->count) + count) * hdr->sh_entsize > hdr->sh_size) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // Records are appended after those of earlier inputs.
  oxl_byte *erel = hdr->contents + static_cast<size_t>(output_reldata->count) * hdr->sh_entsize;
  elf_internal_rela *irela = internal_relocs;
  for (size_t i = 0; i < count; i++, erel += hdr->sh_entsize, irela += bed->s->int_rels_per_ext_rel)
    swap_out(output_oxl, irela, erel);
  // This moves the next input's records and hash slots past the ones just written.
  // output_kept_relocs depends on it to find its starting slot.
  output_reldata->count += static_cast<unsigned int>(count);
  return true;
}

namespace {

// Insertion sort of external relocations by offset, moving runs through
// one buffer: nearly sorted input costs one comparison per entry.
bool sort_external_relocs(oxl_byte *base, size_t count, size_t elt_size, oxl_vma (*ext_r_off)(const void *))
{
  constexpr size_t buf_size = 96 * 1024;
  if (count < 2)
    return true;
  // The smallest offset first, as a sentinel.
  size_t min = 0;
  oxl_vma min_off = ext_r_off(base);
  for (size_t i = 1; i < count; i++) {
    const oxl_vma off = ext_r_off(base + i * elt_size);
    // The strict comparison picks the first of several equal minima, so entries with the same
    // offset keep their order. That order matters where several relocations apply to one place.
    if (off < min_off) {
      min_off = off;
      min = i;
    }
  }
  oxl_heap_bytes buf;
  auto ensure_buf = [&] {
    if (buf == nullptr)
      buf.reset(static_cast<oxl_byte *>(oxl_malloc(buf_size)));
    return buf != nullptr;
  };
  if (min != 0) {
    if (elt_size > buf_size || !ensure_buf())
      return false;
    memcpy(buf.get(), base + min * elt_size, elt_size);
    memmove(base + elt_size, base, min * elt_size);
    memcpy(base, buf.get(), elt_size);
  }
  // Entry 0 is the smallest and entry 1 cannot be below it, so the first two are already in order.
  for (size_t i = 2; i < count; i++) {
    oxl_byte *p = base + i * elt_size;
    const oxl_vma off = ext_r_off(p);
    size_t j = i;
    // No lower bound is tested: the search stops at entry 0 at the latest, as no offset is below
    // the sentinel's. Equal offsets stop it too, which keeps the sort stable.
    while (off < ext_r_off(base + (j - 1) * elt_size))
      j--;
    if (j == i)
      continue;
    // The run of entries after i that also belong before j.
    size_t run = 1;
    const oxl_vma before = ext_r_off(base + (j - 1) * elt_size);
    const oxl_vma at = ext_r_off(base + j * elt_size);
    while (i + run < count) {
      const oxl_vma o2 = ext_r_off(base + (i + run) * elt_size);
      // An entry joins the run only if it fits the same gap and does not break the run's rising
      // order. For 0, 10, 20, 30, 12, 14, 40, entry 12 belongs after 10; 14 joins it and 40 ends
      // the run, so 12 and 14 move together to before 20.
      if (!(o2 >= before && o2 < at && o2 >= ext_r_off(base + (i + run - 1) * elt_size)))
        break;
      const size_t shift = (i - j) * elt_size;
      // A run may outgrow the buffer only while the part it jumps over would still fit; such a run
      // is moved entry by entry below.
      if (shift > buf_size && (run + 1) * elt_size > buf_size)
        break;
      run++;
    }
    // Allocated on the first entry that has to move, so input already in order needs no memory.
    if (!ensure_buf())
      return false;
    oxl_byte *loc = base + j * elt_size;
    const size_t run_bytes = run * elt_size;
    const size_t jump_bytes = (i - j) * elt_size;
    // Exchange [loc, p) and [p, p + run_bytes), copying the smaller part
    // out in pieces the buffer holds.
    if (run_bytes <= buf_size) {
      // The run is saved first because the entries it jumps over slide up across it. memmove is
      // needed there, as their old and new places can overlap.
      memcpy(buf.get(), p, run_bytes);
      memmove(loc + run_bytes, loc, jump_bytes);
      memcpy(loc, buf.get(), run_bytes);
    } else {
      // Rotate one entry at a time; rare (runs longer than the buffer).
      for (size_t k = 0; k < run; k++) {
        // After k entries have moved, the jumped-over block lies between dst and q, so each step
        // shifts it up by one entry.
        oxl_byte *q = p + k * elt_size;
        oxl_byte *dst = loc + k * elt_size;
        memcpy(buf.get(), q, elt_size);
        memmove(dst + elt_size, dst, jump_bytes);
        memcpy(dst, buf.get(), elt_size);
      }
    }
    // The loop's own step then lands on the first entry after the run, with everything before it
    // in order.
    i += run - 1;
  }
  return true;
}

}  // namespace

// Finishes an output section's relocations once the globals have their indices: each record with a
// hash slot gets its symbol's index, the back end may then edit the list, and the records are
// sorted on request. Running it before the globals are numbered would trip the check on
// symtab_index.
bool elf_link_adjust_relocs(oxl *output_oxl, asection *sec, elf_reloc_data *reldata, bool sort, oxl_link_info *info)
{
  const elf_backend_table *bed = get_elf_backend_data(output_oxl);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(output_oxl);
  elf_internal_shdr *rel_hdr = reldata->hdr;
  const elf_reloc_swaps swaps = elf_reloc_swaps_for(bed, rel_hdr->sh_entsize);
  if (swaps.in == nullptr)
    return ELFLINK_INTERNAL_ERROR("elf_link_adjust_relocs");
  const auto swap_in = swaps.in;
  const auto swap_out = swaps.out;
  // The records of one relocation are unpacked into the three-entry array used in the loop below.
  if (bed->s->int_rels_per_ext_rel > 3)
    return ELFLINK_INTERNAL_ERROR("elf_link_adjust_relocs");
  const bool is32 = bed->s->arch_size == 32;
  const oxl_vma r_type_mask = is32 ? 0xff : 0xffffffff;
  const int r_sym_shift = is32 ? 8 : 32;
  const unsigned int count = reldata->count;
  // A section that received no relocations passes even without a contents buffer; any other
  // mismatch is an error.
  if (static_cast<oxl_size_type>(count) * rel_hdr->sh_entsize > rel_hdr->sh_size || rel_hdr->contents == nullptr) {
    if (count != 0) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
  }
  oxl_byte *erela = rel_hdr->contents;
  for (unsigned int i = 0; i < count && reldata->hashes != nullptr; i++, erela += rel_hdr->sh_entsize) {
    elf_link_hash_entry *h = reldata->hashes[i];
    if (h == nullptr)
      continue;
    // An index still at -2 means the symbol was wanted by a relocation but never written. With
    // section garbage collection on, and exported symbols not kept, this is reported to the user
    // as an error, with the option that avoids it.
    if (h->symtab_index == -2 && info->gc_sections && !info->gc_keep_exported) {
      _oxl_error_handler("%pB:%pA: error: relocation references symbol %s which was removed by garbage collection",
                         output_oxl, sec, h->root.root.string);
      _oxl_error_handler("%pB:%pA: error: try relinking with --gc-keep-exported enabled", output_oxl, sec);
      oxl_set_error(oxl_error_invalid_operation);
      return false;
    }
    ELFLINK_ASSERT(h->symtab_index >= 0);
    elf_internal_rela irela[3];
    swap_in(output_oxl, erela, irela);
    // The records that make up one relocation all get the same symbol index, and each keeps its
    // own type bits.
    for (unsigned int j = 0; j < bed->s->int_rels_per_ext_rel; j++)
      irela[j].r_info = (static_cast<oxl_vma>(h->symtab_index < 0 ? 0 : h->symtab_index) << r_sym_shift) |
                        (irela[j].r_info & r_type_mask);
    swap_out(output_oxl, irela, erela);
  }
  // The back end may drop and add records: the sort takes the new count.
  if (lbed->update_relocs != nullptr)
    lbed->update_relocs(sec, reldata);
  const unsigned int sorted_count = reldata->count;

  if (sort && sorted_count != 0) {
    oxl_vma (*ext_r_off)(const void *);
    // The sort reads offsets straight from the records as stored in the file, so the reader is
    // chosen by both byte order and word size.
    const bool big = output_oxl->target->byteorder == OXL_ENDIAN_BIG;
    if (output_oxl->target->byteorder != OXL_ENDIAN_BIG && output_oxl->target->byteorder != OXL_ENDIAN_LITTLE)
      return ELFLINK_INTERNAL_ERROR("elf_link_adjust_relocs");
    if (is32)
      ext_r_off = big ? ext32b_r_offset : ext32l_r_offset;
    else
      ext_r_off = big ? ext64b_r_offset : ext64l_r_offset;
    if (!sort_external_relocs(rel_hdr->contents, sorted_count, rel_hdr->sh_entsize, ext_r_off))
      return false;
    // The slots matched the records by position, and sorting breaks that match. Clearing the
    // pointer also makes the renumbering loop skip this section if the function is called again.
    free(reldata->hashes);
    reldata->hashes = nullptr;
  }
  return true;
}
