// ARM dynamic linking, finishing: the PLT entries, their .got.plt words
// and jump-slot relocations, the PLT header, the TLS trampolines, the
// reserved .got.plt words and the PLT entries of .dynamic; then the
// mapping symbols of the PLT.

#include "elf32-arm-dynamic-parts.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-stub-link.h"

using namespace arm_dyn;

namespace {

// One .plt entry, its .got.plt word and its R_ARM_JUMP_SLOT.
bool populate_plt_entry(oxl *output_oxl, elf32_arm_link_hash_table *htab, oxl_vma plt_offset,
                        const elf32_arm_plt_info &p, long dynindx)
{
  asection *splt = htab->root.plt_section, *sgot = htab->root.got_plt_section, *srel = htab->root.plt_reloc_section;
  // A relocation section is required here because each .plt entry owns one record in it. NO_OFFSET
  // means that the symbol was given no GOT word.
  if (!has_output(splt) || !has_output(sgot) || srel == nullptr || p.got_offset == NO_OFFSET)
    return fail("%sa PLT entry has no place in the output");
  const unsigned int header = get_elf_backend_data(output_oxl)->got_header_size;
  // Bit 0 is masked off because GOT offsets can carry a mark there; the word itself is 4-byte
  // aligned.
  const oxl_vma got_offset = p.got_offset & ~oxl_vma{1};
  // This test must come before the subtraction below: the offsets are unsigned, and a smaller one
  // would wrap to a huge index.
  if (got_offset < header)
    return fail("%sa PLT entry's GOT word lies in the GOT header");
  // The entry's index follows from its GOT word, not from its place in .plt, where entries may
  // differ in size. With a 12-byte header, the word at 20 has index (20 - 12) / 4 = 2, and its
  // relocation goes to byte 16 of the section.
  const oxl_vma plt_index = (got_offset - header) / 4;

  arm_plt_entry_info e;
  e.plt_address = out_address(splt);
  e.entry_offset = plt_offset;
  e.got_entry_address = out_address(sgot) + got_offset;
  e.thumb_stub = needs_thumb_stub(output_oxl, htab, p);
  e.long_plt = htab->dyn.long_plt;
  e.thumb2 = elf32_arm_reloc_output_of(output_oxl).thumb2;
  if (!arm_plt_write_entry(htab->dyn.variant, e, elf32_arm_plt_out(output_oxl, htab, splt)))
    return false;

  // One call decides the word's first value, the relocation type and whether the record names the
  // symbol, so the three agree for the PLT variant. The last argument, the resolver, is 0 because
  // this is no IFUNC entry.
  const arm_plt_got_fill fill =
      arm_plt_got_entry(htab->dyn.variant, false, false, e.plt_address, e.plt_address + plt_offset, 0);
  if (!put_word(output_oxl, sgot, got_offset, fill.word))
    return false;
  // The record goes to the slot of the entry's index: the dynamic linker
  // finds it by that index.
  if (srel->contents == nullptr || (plt_index + 1) * REL_SIZE > srel->size)
    return fail("%s: more PLT relocations than were sized", srel->name);
  elf_internal_rela rela{};
  rela.r_offset = e.got_entry_address;
  // A 32-bit ELF r_info has the symbol index above the low 8 bits, which hold the type: index 5
  // with R_ARM_JUMP_SLOT (22) gives 0x516.
  rela.r_info = (static_cast<uint64_t>(fill.against_symbol ? dynindx : 0) << 8) | fill.r_type;
  get_elf_backend_data(output_oxl)->s->swap_reloc_out(output_oxl, &rela, srel->contents + plt_index * REL_SIZE);
  return true;
}

}  // namespace

namespace arm_dyn {

// Serves global IFUNCs from elf32_arm_finish_dynamic_symbol and local ones from the relocation
// loop, which marks a local entry as written so that it is filled once. The resolver address must
// already have bit 0 set for Thumb code.
bool populate_iplt_entry(oxl *output_oxl, elf32_arm_link_hash_table *htab, oxl_vma plt_offset,
                         const elf32_arm_plt_info &p, oxl_vma resolver)
{
  asection *splt = htab->root.ifunc_plt_section, *sgot = htab->root.ifunc_got_plt_section;
  if (!has_output(splt) || !has_output(sgot) || p.got_offset == NO_OFFSET)
    return fail("%san IFUNC entry has no place in the output");
  arm_plt_entry_info e;
  e.plt_address = out_address(splt);
  e.entry_offset = plt_offset;
  e.got_entry_address = out_address(sgot) + p.got_offset;
  e.thumb_stub = needs_thumb_stub(output_oxl, htab, p);
  e.long_plt = htab->dyn.long_plt;
  e.thumb2 = elf32_arm_reloc_output_of(output_oxl).thumb2;
  if (!arm_plt_write_entry(htab->dyn.variant, e, elf32_arm_plt_out(output_oxl, htab, splt)))
    return false;
  const arm_plt_got_fill fill =
      arm_plt_got_entry(htab->dyn.variant, true, false, e.plt_address, e.plt_address + plt_offset, resolver);
  // The record is appended, not placed by index as in .plt, and names symbol 0: what it needs, the
  // resolver's address, is in the GOT word. Calling this twice for one entry would use up a second
  // record.
  return put_word(output_oxl, sgot, p.got_offset, fill.word) &&
         add_dynreloc(output_oxl, htab->root.ifunc_plt_reloc_section, e.got_entry_address, 0, fill.r_type);
}

}  // namespace arm_dyn

// Completes what one symbol needs in the output: its .iplt or .plt entry, its copy relocation, and
// the changes to sym, the symbol table record about to be written. An entry is in one of the two
// tables, never both, while a copy relocation is tested separately.
bool elf32_arm_finish_dynamic_symbol(oxl *output_oxl, oxl_link_info *info, elf_link_hash_entry *h,
                                     elf_internal_sym *sym)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  elf32_arm_dyn_symbol &d = arm_entry(h)->dyn;
  // plt.offset counts from the start of .iplt when in_iplt is set and from .plt otherwise, so the
  // flag has to be tested before the offset is used.
  if (h->plt.offset != NO_OFFSET && d.in_iplt) {
    asection *def = h->root.def_section;
    if (!elf_defined(h) || def == nullptr || oxl_output_section(def) == nullptr)
      return fail("%s: an IFUNC without its resolver", h->root.root.string);
    // Bit 0 tells the caller of the resolver to enter Thumb state: a Thumb resolver at 0x8100 is
    // passed as 0x8101.
    const oxl_vma resolver = out_address(def) + h->root.def_value +
                             (arm_get_sym_branch_type(h->target_internal) == ARM_BRANCH_TO_THUMB ? 1 : 0);
    if (!populate_iplt_entry(output_oxl, htab, h->plt.offset, d.arm_plt, resolver))
      return false;
    // Where the program takes the function's address, the entry is that
    // address.
    if (h->def_regular && d.arm_plt.noncall_refcount != 0) {
      asection *iplt = htab->root.ifunc_plt_section;
      // The symbol becomes a plain function at the .iplt entry. Left as an IFUNC, its value would
      // be taken for a resolver to call, and would differ from the entry address that the
      // relocation loop stores in data and GOT words.
      sym->st_info = ELF_ST_INFO(ELF_ST_BIND(sym->st_info), STT_FUNC);
      sym->st_shndx = static_cast<unsigned int>(elf_section_data_of(oxl_output_section(iplt))->this_idx);
      sym->st_value = out_address(iplt) + h->plt.offset;
      arm_set_sym_branch_type(sym->st_target_internal, ARM_BRANCH_TO_ARM);
    }
  } else if (h->plt.offset != NO_OFFSET) {
    // The jump-slot record names the symbol by its dynamic index, so -1 must not get into r_info.
    if (h->dynsym_index == -1)
      return fail("%s: a PLT entry for a symbol that is not dynamic", h->root.root.string);
    // ---- Target variants write their own entries.
    if (elf32_arm_variant_plt(htab)
            ? !elf32_arm_variant_populate_plt_entry(output_oxl, info, h->plt.offset, arm_entry(h)->dyn.arm_plt,
                                                    h->dynsym_index,
                                                    needs_thumb_stub(output_oxl, htab, arm_entry(h)->dyn.arm_plt))
            : !populate_plt_entry(output_oxl, htab, h->plt.offset, arm_entry(h)->dyn.arm_plt, h->dynsym_index))
      return false;
    if (!h->def_regular) {
      // The dynamic linker resolves it; its address is the entry's only
      // where the executable compares function addresses.
      sym->st_shndx = SHN_UNDEF;
      // An undefined symbol with a nonzero value tells the dynamic linker to use that PLT entry as
      // the function's address everywhere, which keeps pointers equal between the executable and
      // shared objects. Zero leaves it to find the real definition.
      if (!h->ref_regular_nonweak || !h->pointer_equality_needed)
        sym->st_value = 0;
    }
  }
  if (h->needs_copy) {
    asection *def = h->root.def_section;
    if (h->dynsym_index == -1 || !elf_defined(h) || def == nullptr || oxl_output_section(def) == nullptr)
      return fail("%s: a copied symbol without its copy", h->root.root.string);
    // The record belongs to the section that the copy was reserved in: dynrelro for data made
    // read-only after relocation, dynbss for the rest.
    asection *srel =
        def == htab->root.dynrelro_section ? htab->root.dynrelro_reloc_section : htab->root.dynbss_reloc_section;
    if (!add_dynreloc(output_oxl, srel, out_address(def) + h->root.def_value,
                      static_cast<unsigned long>(h->dynsym_index), R_ARM_COPY))
      return false;
  }
  // _DYNAMIC, and the GOT symbol outside FDPIC and VxWorks, are written as absolute symbols, tied
  // to no section index.
  if (h == htab->root.dynamic_symbol || (!htab->is_fdpic && !htab->var.is_vxworks && h == htab->root.got_symbol))
    sym->st_shndx = SHN_ABS;
  return true;
}

// Runs once section addresses are final. It patches .dynamic in place, then writes the PLT header
// and TLS trampolines, then the reserved GOT words, and leaves the rest to the target variant.
// Symbian takes its own path before any of this.
bool elf32_arm_finish_dynamic_sections(oxl *output_oxl, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  // ---- Target variants: Symbian's tables are found by file offset.
  if (htab->var.is_symbian)
    return elf32_arm_symbian_finish_dynamic_sections(output_oxl, info);
  oxl *dynobj = htab->root.dynobj;
  asection *sgotplt = htab->root.got_plt_section;
  if (sgotplt != nullptr && oxl_output_section(sgotplt) != nullptr && oxl_is_abs_section(oxl_output_section(sgotplt)))
    return fail("%s.got.plt was discarded");
  asection *sdyn = dynobj != nullptr ? oxl_get_linker_section(dynobj, ".dynamic") : nullptr;

  if (htab->root.dynamic_sections_created) {
    asection *splt = htab->root.plt_section;
    if (splt == nullptr || sdyn == nullptr || sgotplt == nullptr)
      return fail("%sthe dynamic sections of the link are missing");
    const elf_backend_table *bed = get_elf_backend_data(output_oxl);
    const size_t dynsize = bed->s->sizeof_dyn;
    // The bound stops before a partial record at the end: with 8-byte entries, a size of 20 yields
    // offsets 0 and 8 only.
    for (oxl_size_type off = 0; sdyn->contents != nullptr && off + dynsize <= sdyn->size; off += dynsize) {
      elf_internal_dyn dyn;
      bed->s->swap_dyn_in(dynobj, sdyn->contents + off, &dyn);
      // Tags that hold just a section's address set this and break to the shared code after the
      // switch. The others write their own value, if it changes, and continue with the next entry.
      asection *named = nullptr;
      switch (dyn.d_tag) {
      case DT_PLTGOT:
        named = sgotplt;
        break;
      case DT_JMPREL:
        named = htab->root.plt_reloc_section;
        break;
      case DT_PLTRELSZ:
        if (htab->root.plt_reloc_section == nullptr)
          return fail("could not find section %s", ".rel.plt");
        // The size covers the whole section, so it also counts the R_ARM_TLS_DESC records that the
        // relocation loop places there.
        dyn.d_val = htab->root.plt_reloc_section->size;
        bed->s->swap_dyn_out(output_oxl, &dyn, sdyn->contents + off);
        continue;
      case DT_TLSDESC_PLT:
      case DT_TLSDESC_GOT: {
        asection *s = dyn.d_tag == DT_TLSDESC_PLT ? splt : htab->root.got_section;
        if (!has_output(s))
          return fail("could not find section %s", dyn.d_tag == DT_TLSDESC_PLT ? ".plt" : ".got");
        dyn.d_val = out_address(s) +
                    (dyn.d_tag == DT_TLSDESC_PLT ? htab->dyn.tlsdesc_plt_offset : htab->dyn.tlsdesc_got_offset);
        bed->s->swap_dyn_out(output_oxl, &dyn, sdyn->contents + off);
        continue;
      }
      case DT_INIT:
      case DT_FINI: {
        const char *name = dyn.d_tag == DT_INIT ? info->init_function : info->fini_function;
        elf_link_hash_entry *h =
            name != nullptr ? elf_link_hash_lookup(&htab->root, name, false, false, true) : nullptr;
        // A Thumb init or fini function is entered in Thumb state.
        if (dyn.d_val != 0 && h != nullptr && arm_get_sym_branch_type(h->target_internal) == ARM_BRANCH_TO_THUMB) {
          // The value already holds the function's address, so only the state bit is added: 0x8000
          // becomes 0x8001. A zero value or an unknown symbol is left as it is.
          dyn.d_val |= 1;
          bed->s->swap_dyn_out(output_oxl, &dyn, sdyn->contents + off);
        }
        continue;
      }
      default:
        continue;
      }
      if (!has_output(named))
        return fail("could not find section %s", dyn.d_tag == DT_PLTGOT ? ".got.plt" : ".rel.plt");
      dyn.d_val = out_address(named);
      bed->s->swap_dyn_out(output_oxl, &dyn, sdyn->contents + off);
    }

    // A header size of 0 marks a PLT without a header, and an empty .plt has no room for one.
    if (splt->size > 0 && htab->dyn.plt_header_size != 0 && has_output(splt) && has_output(sgotplt)) {
      if (!arm_plt_write_header(htab->dyn.variant, out_address(splt), out_address(sgotplt),
                                elf32_arm_plt_out(output_oxl, htab, splt)))
        return false;
    }
    // Offset 0 means that no lazy descriptor trampoline was reserved, so it cannot stand for a
    // real place in .plt.
    if (htab->dyn.tlsdesc_plt_offset != 0 && has_output(splt) && has_output(htab->root.got_section) &&
        !arm_plt_write_tlsdesc_trampoline(out_address(splt), htab->dyn.tlsdesc_plt_offset,
                                          out_address(htab->root.got_section), htab->dyn.tlsdesc_got_offset,
                                          out_address(sgotplt), htab->v4bx_mode,
                                          elf32_arm_plt_out(output_oxl, htab, splt)))
      return false;
    if (arm_tls_trampoline_placed(htab->dyn) && has_output(splt) &&
        !arm_put_trampoline(tls_trampoline, 3, htab->dyn.tls_trampoline, htab->v4bx_mode,
                            elf32_arm_plt_out(output_oxl, htab, splt)))
      return false;
    if (has_output(splt) && oxl_output_section(splt)->owner == output_oxl)
      elf_section_data_of(oxl_output_section(splt))->this_hdr.sh_entsize = 4;
  }

  // This stands outside the dynamic-sections block because a static link can have a .got.plt too;
  // it then gets 0 for the address of .dynamic.
  if (sgotplt != nullptr && sgotplt->size > 0 && has_output(sgotplt)) {
    const uint32_t dynamic_address = has_output(sdyn) ? static_cast<uint32_t>(out_address(sdyn)) : 0;
    // Word 0 holds the address of .dynamic. Words 1 and 2 start as zero, and the dynamic linker
    // fills them at run time for lazy binding.
    if (!put_word(output_oxl, sgotplt, 0, dynamic_address) || !put_word(output_oxl, sgotplt, 4, 0) ||
        !put_word(output_oxl, sgotplt, 8, 0))
      return false;
    elf_section_data_of(oxl_output_section(sgotplt))->this_hdr.sh_entsize = 4;
  }
  // ---- Target variants.
  return elf32_arm_variant_finish_dynamic_sections(output_oxl, info);
}

// ---- Mapping symbols of the PLT -----------------------------------------------------------------

namespace {

// Carries the output callback and its state through the hash table traversal, whose callback takes
// a single pointer.
struct plt_map_out {
  oxl *output;
  oxl_link_info *info;
  elf32_arm_link_hash_table *htab;
  void *finfo;
  elf_output_symbol_fn func;
  // Set by map_global_entry, since a traversal that stops early does not itself report why.
  bool failed;
};

// Turns section-relative marks into local, untyped symbols and passes each to the output callback.
// An empty map succeeds without looking up a section index; a callback result other than 1 ends
// the work as a failure.
bool emit_map(plt_map_out *o, asection *s, const arm_plt_map &m)
{
  if (m.count == 0)
    return true;
  const unsigned int shndx = _oxl_elf_section_from_oxl_section(o->output, oxl_output_section(s));
  if (shndx == SHN_BAD)
    return false;
  for (int i = 0; i < m.count; i++) {
    elf_internal_sym sym{};
    sym.st_value = out_address(s) + m.sym[i].offset;
    sym.st_info = ELF_ST_INFO(STB_LOCAL, STT_NOTYPE);
    sym.st_shndx = shndx;
    // The symbol table keeps the name's pointer.
    const char type = m.sym[i].type;
    // The ARM ELF mapping names: $a starts ARM code, $t Thumb code and $d data, each holding until
    // the next mark in the section.
    const char *name = type == 'a' ? "$a" : type == 't' ? "$t" : "$d";
    if (o->func(o->finfo, name, &sym, s, nullptr) != 1)
      return false;
  }
  return true;
}

// The mapping symbols of one entry, in .iplt or .plt.
bool emit_entry_map(plt_map_out *o, bool iplt, oxl_vma offset, const elf32_arm_plt_info &p)
{
  if (offset == NO_OFFSET)
    return true;
  elf32_arm_link_hash_table *htab = o->htab;
  asection *s = iplt ? htab->root.ifunc_plt_section : htab->root.plt_section;
  if (!has_output(s))
    return true;
  // Bit 0 of a local entry's offset is the relocation loop's written mark, so 0x21 means the entry
  // at 0x20. The header size is passed as 0 for .iplt, whose entries are not counted from behind
  // the .plt header.
  const arm_plt_map m = arm_plt_map_symbols(
      htab->dyn.variant, offset & ~oxl_vma{1}, iplt ? 0 : htab->dyn.plt_header_size, htab->dyn.plt_entry_size,
      needs_thumb_stub(o->output, htab, p), elf32_arm_reloc_output_of(o->output).thumb_only);
  return emit_map(o, s, m);
}

bool map_global_entry(elf_link_hash_entry *h, void *data)
{
  auto *o = static_cast<plt_map_out *>(data);
  // An indirect symbol only forwards to another one, which has its own place in the table;
  // handling both would emit the marks twice.
  if (h->root.state == LINK_HASH_INDIRECT)
    return true;
  // A warning symbol wraps the real one, and the PLT data is read from the latter.
  if (h->root.state == LINK_HASH_WARNING)
    h = elf_real_entry(h);
  if (h->plt.offset == NO_OFFSET)
    return true;
  if (!emit_entry_map(o, arm_entry(h)->dyn.in_iplt, h->plt.offset, arm_entry(h)->dyn.arm_plt)) {
    o->failed = true;
    return false;
  }
  return true;
}

}  // namespace

// Emits the marks for the PLT header first, then for global entries, local IFUNC entries and the
// TLS trampolines. A relocatable link, or one whose two tables are both empty, succeeds with
// nothing emitted.
bool elf32_arm_output_plt_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || oxl_link_relocatable(info))
    return true;
  plt_map_out o{output_oxl, info, htab, finfo, func, false};
  asection *splt = htab->root.plt_section, *iplt = htab->root.ifunc_plt_section;
  const bool plt = has_output(splt) && splt->size != 0, iplt_used = has_output(iplt) && iplt->size != 0;
  if (plt && !emit_map(&o, splt, arm_plt_header_map_symbols(htab->dyn.variant)))
    return false;
  // For the nacl variant, .iplt gets a mark of its own at offset 0, ahead of those of its entries.
  if (iplt_used && htab->dyn.variant == arm_plt_variant::nacl) {
    arm_plt_map m;
    m.sym[m.count++] = {'a', 0};
    if (!emit_map(&o, iplt, m))
      return false;
  }
  if (!plt && !iplt_used)
    return true;
  elf_link_hash_traverse(&htab->root, map_global_entry, &o);
  if (o.failed)
    return false;
  // Local IFUNCs are not in the global hash table, so they are gathered input by input. The ARM
  // test comes first because the ARM-specific data may be read only from such inputs.
  for (oxl *input = info->input_oxls; input != nullptr; input = input->link.next_input) {
    if (!is_arm_elf(input) || (input->flags & OXL_FILE_DYNAMIC) != 0 || elf32_arm_tdata(input)->local_iplt == nullptr)
      continue;
    const size_t n = elf_local_symbol_count(input);
    for (size_t i = 0; i < n; i++)
      if (const elf32_arm_local_iplt_info *li = elf32_arm_tdata(input)->local_iplt[i];
          li != nullptr && !emit_entry_map(&o, true, li->plt_offset, li->arm_plt))
        return false;
  }
  // The lazy descriptor resolver (six instructions, two data words) and
  // the descriptor call trampoline.
  if (plt && htab->dyn.tlsdesc_plt_offset != 0) {
    arm_plt_map m;
    m.sym[m.count++] = {'a', htab->dyn.tlsdesc_plt_offset};
    // Six 4-byte instructions take 24 bytes, so a trampoline at 0x40 has its data marked at 0x58.
    m.sym[m.count++] = {'d', htab->dyn.tlsdesc_plt_offset + 24};
    if (!emit_map(&o, splt, m))
      return false;
  }
  if (plt && arm_tls_trampoline_placed(htab->dyn)) {
    arm_plt_map m;
    // One mark is enough here: the trampoline's three words are all mapped as ARM code, with no
    // data after them.
    m.sym[m.count++] = {'a', htab->dyn.tls_trampoline};
    if (!emit_map(&o, splt, m))
      return false;
  }
  return true;
}
