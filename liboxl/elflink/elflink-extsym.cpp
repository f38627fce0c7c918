// The global symbols of an ELF final link: whether and how each link-hash
// entry goes to .symtab and .dynsym, its .hash chain and its version entry,
// and the reports of entries that make the output unusable.

#include "elflink-final.h"

namespace {

// Returning false only stops the walk in output_extsyms, which hands back no result; the failed
// flag is what output_link_symbols tests after each pass. A failure that returned false without
// setting it would pass for a finished walk.
bool set_failed(elf_extsym_pass *eoinfo)
{
  eoinfo->failed = true;
  return false;
}

// The owner named in a DSO-reference report.
oxl *defining_handle(oxl *output_oxl, elf_link_hash_entry *h)
{
  // An entry that is not defined, or is defined in the absolute section, has no input file to
  // name, so the report falls back to the output file.
  elf_link_hash_entry *d = elf_real_entry(h);
  if (!elf_defined(d) || oxl_is_abs_section(d->root.def_section))
    return output_oxl;
  return d->root.def_section->owner;
}

// The version index written to .zun.version for the entry.
unsigned int version_index(oxl_link_info *info, elf_link_hash_entry *h)
{
  unsigned int iversym;
  // Without a regular definition the version is one needed from a library, and vd_exp_refno 2
  // gives index 3. Index 0 is written when no version is known or when the owner carries one of
  // the three library class bits tested.
  if (!h->def_regular) {
    if (h->verinfo.verdef == nullptr || h->verinfo.verdef->vd_owner == nullptr ||
        (oxl_elf_get_dyn_lib_class(h->verinfo.verdef->vd_owner) & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) !=
            0)
      iversym = 0;
    else
      iversym = h->verinfo.verdef->vd_exp_refno + 1;
  } else {
    // For a symbol defined here, index 1 is the unversioned global one and version nodes follow
    // it: vernum 1 gives 2. A default symver takes one index itself and moves both results up, to
    // 2 and 3.
    iversym = h->verinfo.vertree == nullptr ? 1 : h->verinfo.vertree->vernum + 1;
    if (info->create_default_symver)
      iversym++;
  }
  // Bit 15 is the hidden flag of a version entry, so index 2 becomes 0x8002. A reference to a
  // library's symbol does not get it.
  if (h->versioned == versioned_hidden && h->def_regular)
    iversym |= 0x8000;
  return iversym;
}

}  // namespace

// Runs for each entry in both passes. It filters the entry, decides on stripping, builds the
// symbol from the link state, lets the back end change it, then writes the dynamic tables and last
// queues it for .symtab. True means go on with the walk, also for an entry that was skipped.
bool elf_link_output_extsym(elf_link_hash_entry *h, void *data)
{
  auto *eoinfo = static_cast<elf_extsym_pass *>(data);
  elf_final_link_state *flinfo = eoinfo->flinfo;
  oxl_link_info *info = flinfo->info;
  oxl *output_oxl = flinfo->output_oxl;
  const elf_backend_table *bed = get_elf_backend_data(output_oxl);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(output_oxl);
  elf_link_hash_table *htab = elf_hash_table(info);

  // A warning entry only wraps the real one, so all that follows works on the real entry. One
  // still in the NEW state has nothing to write.
  if (h->root.state == LINK_HASH_WARNING) {
    h = elf_entry(h->root.real_entry);
    if (h->root.state == LINK_HASH_NEW)
      return true;
  }
  // The passes split the table by forced_local. ELF wants locals before globals, and
  // output_link_symbols records symcount as sh_info between the passes, so an entry let through in
  // the wrong pass would make that boundary false.
  if (eoinfo->localsyms ? !h->forced_local : h->forced_local)
    return true;

  // This reports references made by shared libraries. One that regular objects share is reported
  // only under gc_sections, and then without naming an owner. The callback's last argument says
  // whether it counts as an error.
  if (h->root.state == LINK_HASH_UNDEFINED) {
    const bool ignore = lbed->ignore_undef_symbol != nullptr && lbed->ignore_undef_symbol(h);
    if (!ignore && h->ref_dynamic && (!h->ref_regular || info->gc_sections) &&
        !elf_link_check_versioned_symbol(info, bed, h) && info->unresolved_syms_in_shared_libs != unresolved_ignore &&
        info->link_callbacks != nullptr && info->link_callbacks->undefined_symbol != nullptr)
      info->link_callbacks->undefined_symbol(info, h->root.root.string, h->ref_regular ? nullptr : h->root.ref_owner,
                                             nullptr, 0, info->unresolved_syms_in_shared_libs == unresolved_error);
    // Tested after the report above, so an entry marked -3 can still be reported as undefined
    // although it reaches neither symbol table.
    if (h->symtab_index == -3)
      return true;
  }

  // A forced-local definition is invisible to the dynamic linker, so a library's strong reference
  // to it could not be bound at run time. A library with only weak references does not fail the
  // link.
  if (oxl_link_executable(info) && h->forced_local && h->ref_dynamic && h->def_regular && !h->dynamic_def &&
      h->ref_dynamic_nonweak && !elf_link_check_versioned_symbol(info, bed, h)) {
    const char *msg;
    // Visibility only picks the wording; each case fails the link.
    switch (elf_visibility(h)) {
    case STV_INTERNAL:
      msg = "%pB: internal symbol `%s' in %pB is referenced by DSO";
      break;
    case STV_HIDDEN:
      msg = "%pB: hidden symbol `%s' in %pB is referenced by DSO";
      break;
    default:
      msg = "%pB: local symbol `%s' in %pB is referenced by DSO";
      break;
    }
    _oxl_error_handler(msg, output_oxl, h->root.root.string, defining_handle(output_oxl, h));
    oxl_set_error(oxl_error_bad_value);
    return set_failed(eoinfo);
  }

  bool strip = false;
  // elf_reloc_link_order sets -2 when an output relocation refers to the entry. That overrides
  // every strip setting, since the relocation needs a symbol index.
  if (h->symtab_index != -2) {
    if (!h->ref_regular && !h->def_regular && (h->root.state == LINK_HASH_NEW || h->ref_dynamic || h->def_dynamic))
      strip = true;
    else if (info->strip == strip_all ||
             (info->strip == strip_some &&
              (info->keep_names == nullptr ||
               oxl_hash_lookup(info->keep_names, h->root.root.string, false, false) == nullptr)))
      strip = true;
    else if (elf_defined(h) &&
             ((info->strip_discarded && discarded_section(h->root.def_section)) ||
              ((h->root.def_section->flags & OXL_SEC_LINKER_CREATED) == 0 && h->root.def_section->owner != nullptr &&
               (h->root.def_section->owner->flags & OXL_FILE_PLUGIN) != 0)))
      strip = true;
    else if (elf_undefined(h) && h->root.ref_owner != nullptr && (h->root.ref_owner->flags & OXL_FILE_PLUGIN) != 0)
      strip = true;
  }
  // Stripping concerns .symtab alone. A dynamic, ifunc or forced-local entry goes on, because the
  // back end's hook or .dynsym may still need it, and is dropped just before the .symtab step.
  if (strip && h->dynsym_index == -1 && h->type != STT_ZUN_IFUNC && !h->forced_local)
    return true;

  elf_internal_sym sym{};
  sym.st_size = h->size;
  sym.st_other = h->other;
  asection *input_sec = nullptr;
  switch (h->root.state) {
  case LINK_HASH_DEFINED:
  case LINK_HASH_DEFWEAK: {
    input_sec = h->root.def_section;
    if (oxl_output_section(input_sec) != nullptr) {
      sym.st_shndx = _oxl_elf_section_from_oxl_section(output_oxl, oxl_output_section(input_sec));
      if (sym.st_shndx == SHN_BAD) {
        _oxl_error_handler("%pB: could not find output section %pA for input section %pA", output_oxl,
                           oxl_output_section(input_sec), input_sec);
        oxl_set_error(oxl_error_nonrepresentable_section);
        return set_failed(eoinfo);
      }
      // Relocatable output keeps the value relative to its output section; otherwise the address
      // is added. A value of 0x10 in an input placed at 0x200 of a section at 0x401000 gives
      // 0x401210.
      sym.st_value = h->root.def_value + oxl_output_offset(input_sec);
      if (!oxl_link_relocatable(info)) {
        sym.st_value += oxl_output_section(input_sec)->vma;
        // TLS symbols hold offsets into the TLS segment, not addresses. size_tls_segment runs
        // before this walk and looks for tls_sec if the back end had not set it.
        if (h->type == STT_TLS && htab->tls_sec != nullptr)
          sym.st_value -= htab->tls_sec->vma;
      }
    } else {
      // A section with no place in the output must belong to a shared library or to no file. The
      // symbol becomes an undefined reference, and input_sec is replaced so that later flag tests
      // do not read the library's section.
      ELFLINK_ASSERT(input_sec->owner == nullptr || (input_sec->owner->flags & OXL_FILE_DYNAMIC) != 0);
      sym.st_shndx = SHN_UNDEF;
      input_sec = oxl_und_section_ptr;
    }
    break;
  }
  case LINK_HASH_UNDEFINED:
  case LINK_HASH_UNDEFWEAK:
    input_sec = oxl_und_section_ptr;
    sym.st_shndx = SHN_UNDEF;
    break;
  case LINK_HASH_COMMON:
    input_sec = h->root.common_info->section;
    sym.st_shndx = lbed->common_section_index(input_sec);
    // For a common symbol st_value carries the alignment, not an address: power 4 gives 16.
    sym.st_value = oxl_vma{1} << h->root.common_info->alignment_power;
    break;
  // An indirect entry only points to another one and yields no symbol itself.
  case LINK_HASH_INDIRECT:
    return true;
  default:
    ELFLINK_INTERNAL_ERROR("elf_link_output_extsym");
    return set_failed(eoinfo);
  }

  unsigned int type = h->type;
  if (type == STT_COMMON || type == STT_OBJECT) {
    // An undefined symbol keeps its type. For a definition the back end judges from the section
    // index and value just set whether it still counts as common. No state that passed the switch
    // above reaches the default.
    switch (h->root.state) {
    case LINK_HASH_COMMON:
      type = elf_link_convert_common_type(info, STT_COMMON);
      break;
    case LINK_HASH_DEFINED:
    case LINK_HASH_DEFWEAK:
      type = lbed->common_definition(&sym) ? elf_link_convert_common_type(info, STT_COMMON) : STT_OBJECT;
      break;
    case LINK_HASH_UNDEFINED:
    case LINK_HASH_UNDEFWEAK:
      break;
    default:
      ELFLINK_INTERNAL_ERROR("elf_link_output_extsym");
      return set_failed(eoinfo);
    }
  }
  unsigned int bind;
  // The order matters: forced local wins over unique and weak. Visibility has no meaning for a
  // local symbol, so its two bits are cleared and the rest of st_other stays.
  if (h->forced_local) {
    bind = STB_LOCAL;
    sym.st_other &= ~ELF_ST_VISIBILITY(-1);
  } else if (h->unique_global && h->def_regular) {
    bind = STB_ZUN_UNIQUE;
  } else if (h->root.state == LINK_HASH_UNDEFWEAK || h->root.state == LINK_HASH_DEFWEAK) {
    bind = STB_WEAK;
  } else {
    bind = STB_GLOBAL;
  }
  sym.st_info = ELF_ST_INFO(bind, type);
  sym.st_target_internal = h->target_internal;

  // The hook gets sym by address and may change it, so the steps below read sym rather than h. A
  // regular ifunc definition needs the hook even in a static link. Other entries need dynamic
  // sections, and a forced-local one also position-independent output, where an undefined weak of
  // non-default visibility is left out.
  if (lbed->finish_dynamic_symbol != nullptr &&
      ((h->type == STT_ZUN_IFUNC && h->def_regular && !oxl_link_relocatable(info)) ||
       ((h->dynsym_index != -1 || h->forced_local) && htab->dynamic_sections_created &&
        (!h->forced_local ||
         (oxl_link_pic(info) && !(h->root.state == LINK_HASH_UNDEFWEAK && elf_visibility(h) != STV_DEFAULT))))) &&
      !lbed->finish_dynamic_symbol(output_oxl, info, h, &sym))
    return set_failed(eoinfo);

  // An undefined symbol takes its binding from the regular references, not from the library's
  // definition: if all of them are weak it is written weak, even when the library defines it
  // strongly. An ifunc type describes a definition, so a reference becomes a plain function.
  if (sym.st_shndx == SHN_UNDEF && h->ref_regular &&
      (ELF_ST_BIND(sym.st_info) == STB_GLOBAL || ELF_ST_BIND(sym.st_info) == STB_WEAK)) {
    unsigned int t2 = ELF_ST_TYPE(sym.st_info);
    if (t2 == STT_ZUN_IFUNC)
      t2 = STT_FUNC;
    sym.st_info = ELF_ST_INFO(h->ref_regular_nonweak ? STB_GLOBAL : STB_WEAK, t2);
  }
  if (sym.st_shndx == SHN_UNDEF && h->def_dynamic && !h->def_regular)
    sym.st_size = 0;

  // A symbol that must be defined here but is not.
  if (!h->def_regular && h->root.state != LINK_HASH_UNDEFWEAK && elf_visibility(h) != STV_DEFAULT &&
      !oxl_link_relocatable(info) && (h->ref_regular || h->ref_dynamic) && sym.st_shndx == SHN_UNDEF) {
    const char *msg;
    // Weak references are exempt since they may stay unresolved, and relocatable output leaves the
    // definition to a later link.
    switch (elf_visibility(h)) {
    case STV_PROTECTED:
      msg = "%pB: protected symbol `%s' isn't defined";
      break;
    case STV_INTERNAL:
      msg = "%pB: internal symbol `%s' isn't defined";
      break;
    default:
      msg = "%pB: hidden symbol `%s' isn't defined";
      break;
    }
    _oxl_error_handler(msg, output_oxl, h->root.root.string);
    oxl_set_error(oxl_error_bad_value);
    return set_failed(eoinfo);
  }

  const asection *dynsym_out = htab->dynsym_section != nullptr ? oxl_output_section(htab->dynsym_section) : nullptr;
  if (h->dynsym_index != -1 && htab->dynamic_sections_created && dynsym_out != nullptr &&
      !oxl_is_abs_section(dynsym_out)) {
    if (h->verinfo.verdef == nullptr && (!oxl_link_executable(info) || h->ref_dynamic || !h->def_regular)) {
      // An entry found unversioned has no "@" in its name.
      const char *p = h->versioned == unversioned ? nullptr : strrchr(h->root.root.string, '@');
      // With no version definition to attach, "foo@V1" and "foo@@V1" both fail here, while "foo@"
      // with nothing after the sign passes.
      if (p != nullptr && p[1] != '\0') {
        _oxl_error_handler("%pB: no symbol version section for versioned symbol `%s'", output_oxl,
                           h->root.root.string);
        // The message alone would leave the failure without a cause.
        oxl_set_error(oxl_error_bad_value);
        return set_failed(eoinfo);
      }
    }
    // A copy, because st_name differs: here it is an offset into .dynstr, while sym gets its name
    // later from the .symtab string table.
    elf_internal_sym dsym = sym;
    dsym.st_name = h->dynstr_index;
    if (!check_dynsym(output_oxl, &dsym))
      return set_failed(eoinfo);
    asection *dynsym = htab->dynsym_section;
    const size_t symsize = bed->s->sizeof_sym;
    const oxl_size_type off = static_cast<oxl_size_type>(h->dynsym_index) * symsize;
    // The whole record must fit: index 3 with 24-byte symbols starts at 72 and needs a section of
    // at least 96 bytes.
    if (dynsym->contents == nullptr || off + symsize > dynsym->size) {
      oxl_set_error(oxl_error_bad_value);
      return set_failed(eoinfo);
    }
    bed->s->swap_symbol_out(output_oxl, &dsym, dynsym->contents + off, nullptr);

    if (flinfo->hash_sec != nullptr && flinfo->hash_sec->contents != nullptr && htab->bucketcount != 0) {
      const size_t bucketcount = htab->bucketcount;
      const size_t bucket = h->u.elf_hash_value % bucketcount;
      const unsigned int hash_entry_size = elf_section_data_of(flinfo->hash_sec)->this_hdr.sh_entsize;
      oxl_byte *hb = flinfo->hash_sec->contents;
      // The table holds two count words, the buckets, then one chain slot per dynamic symbol. With
      // 3 buckets, symbol 5 has its chain slot at entry 3 + 2 + 5 = 10.
      const size_t chain = bucketcount + 2 + static_cast<size_t>(h->dynsym_index);
      // Checking the chain slot covers the bucket too, since buckets lie before the chains.
      if (hash_entry_size == 0 || (chain + 1) * hash_entry_size > flinfo->hash_sec->size) {
        oxl_set_error(oxl_error_bad_value);
        return set_failed(eoinfo);
      }
      oxl_byte *bucketpos = hb + (bucket + 2) * hash_entry_size;
      if (hash_entry_size == 4) {
        // The usual entry size goes by the word accessors, once per symbol.
        const uint64_t chain_val = oxl_get_32(output_oxl, bucketpos);
        // The symbol becomes the head of its bucket's list, so the old head must be read before
        // this store. If the bucket held 4, symbol 5 leaves 5 in the bucket and 4 in chain slot 5;
        // the 0 of an empty bucket ends the list.
        oxl_put_32(output_oxl, static_cast<uint64_t>(h->dynsym_index), bucketpos);
        oxl_put_32(output_oxl, chain_val, hb + chain * hash_entry_size);
      } else {
        const bool big = output_oxl->target->byteorder == OXL_ENDIAN_BIG;
        const int bits = static_cast<int>(8 * hash_entry_size);
        const uint64_t chain_val = oxl_get_bits(bucketpos, bits, big);
        oxl_put_bits(static_cast<uint64_t>(h->dynsym_index), bucketpos, bits, big);
        oxl_put_bits(chain_val, hb + chain * hash_entry_size, bits, big);
      }
    }
    if (flinfo->symver_sec != nullptr && flinfo->symver_sec->contents != nullptr) {
      // Version entries run parallel to .dynsym at two bytes each, so symbol 5 lies at offset 10.
      const oxl_size_type voff = static_cast<oxl_size_type>(h->dynsym_index) * 2;
      if (voff + 2 <= flinfo->symver_sec->size) {
        elf_internal_versym iversym{static_cast<unsigned short>(version_index(info, h))};
        _oxl_elf_swap_versym_out(output_oxl, &iversym, flinfo->symver_sec->contents + voff);
      }
    }
  } else if (sym.st_shndx == SHN_UNDEF && h->symtab_index != -2 && !(h->mark && bind == STB_GLOBAL) &&
             !oxl_link_relocatable(info)) {
    // An undefined symbol that is not dynamic is not written.
    return true;
  }

  // The dynamic tables are done by now, so a stripped symbol that is dynamic still has its
  // .dynsym, hash and version entries.
  if (strip || (input_sec->flags & OXL_SEC_EXCLUDE) != 0)
    return true;

  // A nameless file symbol goes once before the first forced-local global. Without it, readers
  // would count these symbols to the last input file whose file symbol came before.
  if (eoinfo->localsyms && flinfo->filesym_count > 0 && !eoinfo->file_sym_done) {
    elf_internal_sym fsym{};
    fsym.st_info = ELF_ST_INFO(STB_LOCAL, STT_FILE);
    fsym.st_shndx = SHN_ABS;
    if (elf_link_output_symstrtab(flinfo, nullptr, &fsym, oxl_und_section_ptr, nullptr) != 1)
      return set_failed(eoinfo);
    eoinfo->file_sym_done = true;
  }

  // Taken before the call, which raises symcount on success: with 7 symbols already queued, this
  // one gets index 7.
  const size_t before = output_oxl->symcount;
  const int ret = elf_link_output_symstrtab(flinfo, h->root.root.string, &sym, input_sec, h);
  if (ret == 0)
    return set_failed(eoinfo);
  // A result of 1 means queued, and the index replaces any negative mark so that output
  // relocations and group signatures can use it. Any other nonzero result means the hook dropped
  // the symbol, which is fine unless a relocation needs it.
  if (ret == 1)
    h->symtab_index = static_cast<int32_t>(before);
  else if (h->symtab_index == -2) {
    // A relocation needs the symbol the back end's hook dropped.
    ELFLINK_INTERNAL_ERROR("elf_link_output_extsym");
    return set_failed(eoinfo);
  }
  return true;
}
