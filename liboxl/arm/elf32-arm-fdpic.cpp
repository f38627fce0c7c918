// FDPIC links (see elf32-arm-variants.h): function descriptors and the
// read-only fixup table.
//
// An FDPIC program's segments are loaded independently, so a function's
// address alone is not enough to call it: a function pointer addresses a
// descriptor of two words, the entry point and the GOT pointer (r9) the
// function runs with.  A shared object's descriptors are made by the
// dynamic linker from R_ARM_FUNCDESC_VALUE records; an executable has no
// dynamic relocations for what it defines itself, and lists instead, in
// .rofixup, every word that holds an address the loader must move (the
// last one being the GOT pointer itself).
//
// Sizing here runs before the plain sizing: descriptors take the first
// .got words, and the dynamic relocations an FDPIC executable turns into
// fixups are taken off the symbols' lists so that the plain sizing does
// not reserve records for them too.

#include "elf32-arm-const.h"
#include "elf32-arm-link.h"
#include "elf32-arm-relapply.h"

#include <cstring>

namespace {

constexpr oxl_vma NO_OFFSET = ~oxl_vma{0};

elf32_arm_link_hash_entry *arm_entry(elf_link_hash_entry *h)
{
  return reinterpret_cast<elf32_arm_link_hash_entry *>(h);
}

bool refs_local(oxl_link_info *info, elf_link_hash_entry *h)
{
  return _oxl_elf_symbol_refs_local_p(h, info, false);
}
bool calls_local(oxl_link_info *info, elf_link_hash_entry *h)
{
  return _oxl_elf_symbol_refs_local_p(h, info, true);
}
bool undefweak(const elf_link_hash_entry *h)
{
  return h->root.state == LINK_HASH_UNDEFWEAK;
}

oxl_vma out_address(const asection *s)
{
  return oxl_output_section(s)->vma + oxl_output_offset(s);
}

bool has_output(const asection *s)
{
  return s != nullptr && oxl_output_section(s) != nullptr && !oxl_is_abs_section(oxl_output_section(s));
}

bool report(const char *fmt, const char *name)
{
  _oxl_error_handler(fmt, name);
  oxl_set_error(oxl_error_bad_value);
  return false;
}

elf32_arm_fdpic_local_counts *local_counts(oxl *input_oxl)
{
  elf32_arm_fdpic_local_counts none{};
  none.funcdesc_offset = -1;
  return elf32_arm_local_table(input_oxl, elf32_arm_tdata(input_oxl)->local_fdpic_counts, none);
}

bool section_discarded(const asection *s)
{
  return !oxl_is_abs_section(s) && oxl_output_section(s) != nullptr && oxl_is_abs_section(oxl_output_section(s));
}

// Sizing of one link.
struct fdpic_sizing {
  oxl_link_info *info;
  elf32_arm_link_hash_table *htab;
  bool pic;
  bool dynamic;
  oxl_size_type fixups = 0;  // bytes of .rofixup
  bool failed = false;

  asection *got() const { return htab->root.got_section; }
  void records(oxl_size_type n) const
  {
    if (htab->root.got_reloc_section != nullptr)
      htab->root.got_reloc_section->size += n * elf32_arm_dynreloc_size(htab);
  }
  // A descriptor in .got: relocated by the dynamic linker in shared
  // objects, by two fixups in executables.
  void descriptor(int32_t *offset)
  {
    if (*offset != -1)
      return;
    *offset = static_cast<int32_t>(got()->size);
    got()->size += 8;
    if (pic)
      records(1);
    else
      fixups += 8;
  }
  bool make_dynamic(elf_link_hash_entry *h)
  {
    if (dynamic && !h->forced_local && h->dynsym_index == -1 && !oxl_elf_link_record_dynamic_symbol(info, h)) {
      failed = true;
      return false;
    }
    return true;
  }
};

bool size_global(elf_link_hash_entry *h, void *data)
{
  auto *z = static_cast<fdpic_sizing *>(data);
  if (h->root.state == LINK_HASH_INDIRECT)
    return true;
  elf32_arm_link_hash_entry *eh = arm_entry(h);
  elf32_arm_fdpic_counts &c = eh->fdpic_counts;
  oxl_link_info *info = z->info;

  if (c.gotofffuncdesc_count > 0) {
    // The descriptor is addressed from the GOT pointer: it must be ours.
    if (h->dynsym_index != -1 || (h->def_dynamic && !h->def_regular)) {
      _oxl_error_handler(h->dynsym_index != -1
                             ? "%s: an FDPIC GOTOFFFUNCDESC relocation cannot refer to a dynamic symbol"
                             : "%s: an FDPIC GOTOFFFUNCDESC relocation cannot refer to a symbol of a shared object",
                         h->root.root.string);
      oxl_set_error(oxl_error_bad_value);
      z->failed = true;
      return false;
    }
    z->descriptor(&c.funcdesc_offset);
  }
  if (c.gotfuncdesc_count > 0) {
    if (!z->make_dynamic(h))
      return false;
    if (h->dynsym_index == -1)
      z->descriptor(&c.funcdesc_offset);
    c.gotfuncdesc_offset = static_cast<int32_t>(z->got()->size);
    z->got()->size += 4;
    if (h->dynsym_index == -1 && !z->pic)
      z->fixups += 4;
    else
      z->records(1);
  }
  if (c.funcdesc_count > 0) {
    if (!z->make_dynamic(h))
      return false;
    if (h->dynsym_index == -1)
      z->descriptor(&c.funcdesc_offset);
    if (h->dynsym_index == -1 && !z->pic)
      z->fixups += 4 * static_cast<oxl_size_type>(c.funcdesc_count);
    else
      z->records(c.funcdesc_count);
  }

  if (z->pic)
    return true;
  // An executable's GOT word of a symbol that binds here is moved by the
  // loader.
  if (h->got.refcount > 0 && eh->tls_kind == TLS_KIND_NORMAL && !eh->dyn.in_iplt && refs_local(info, h))
    z->fixups += 4;

  // Its data words that hold the symbol's address, likewise, unless the
  // dynamic linker relocates them against the symbol.
  elf32_arm_dyn_symbol &d = eh->dyn;
  if (d.dyn_relocs == nullptr)
    return true;
  if (elf_defined(h) && h->root.def_section != nullptr && section_discarded(h->root.def_section)) {
    d.dyn_relocs = nullptr;
    return true;
  }
  if (calls_local(info, h)) {
    elf32_arm_drop_pc_relative_relocs(&d.dyn_relocs);
  }
  if (undefweak(h)) {
    if (elf_visibility(h) != STV_DEFAULT || info->dynamic_undefined_weak == 0) {
      d.dyn_relocs = nullptr;
      return true;
    }
    if (!z->make_dynamic(h))
      return false;
  }
  if (h->dynsym_index != -1)
    return true;
  for (elf32_arm_dyn_reloc_count *p = d.dyn_relocs; p != nullptr; p = p->next)
    z->fixups += 4 * p->count;
  d.dyn_relocs = nullptr;
  return true;
}

// Whether a data relocation of an FDPIC executable against h becomes a
// fixup (true), a dynamic record (*record), or neither; the same choice as
// sizing made.
bool global_fixup(oxl_link_info *info, elf_link_hash_entry *h, bool pc_relative, bool *record)
{
  *record = false;
  if (pc_relative && calls_local(info, h))
    return false;
  if (undefweak(h) && (elf_visibility(h) != STV_DEFAULT || info->dynamic_undefined_weak == 0))
    return false;
  if (h->dynsym_index != -1) {
    *record = true;
    return false;
  }
  return true;
}

}  // namespace

void elf32_arm_fdpic_counts_init(elf32_arm_fdpic_counts *c)
{
  *c = elf32_arm_fdpic_counts{};
  c->funcdesc_offset = -1;
  c->gotfuncdesc_offset = -1;
}

// ---- Scan ------------------------------------------------------------------------------------

bool elf32_arm_fdpic_check_relocs(oxl *input_oxl, oxl_link_info *info, asection *sec, const elf_internal_rela *relocs)
{
  if (oxl_link_relocatable(info) || sec->reloc_count == 0)
    return true;
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  // Every FDPIC program has a GOT and its fixup table: the GOT pointer
  // itself is the last fixup.
  if (!elf32_arm_fdpic_create_got_section(input_oxl, info))
    return false;
  const size_t nlocals = elf_local_symbol_count(input_oxl);
  elf_link_hash_entry **sym_hashes = elf_tdata(input_oxl)->sym_hashes;
  const oxl_size_type nsyms = elf32_arm_symbol_count(input_oxl);
  for (const elf_internal_rela *rel = relocs, *end = relocs + sec->reloc_count; rel < end; rel++) {
    const unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
    const unsigned long r_symndx = static_cast<unsigned long>(rel->r_info >> 8);
    if (r_type != R_ARM_FUNCDESC && r_type != R_ARM_GOTFUNCDESC && r_type != R_ARM_GOTOFFFUNCDESC)
      continue;
    if (r_symndx >= nsyms)
      continue;  // refused by the base scan
    if (r_symndx >= nlocals) {
      if (sym_hashes == nullptr || sym_hashes[r_symndx - nlocals] == nullptr)
        continue;
      elf32_arm_fdpic_counts &c = arm_entry(elf_real_entry(sym_hashes[r_symndx - nlocals]))->fdpic_counts;
      if (r_type == R_ARM_FUNCDESC)
        c.funcdesc_count++;
      else if (r_type == R_ARM_GOTFUNCDESC)
        c.gotfuncdesc_count++;
      else
        c.gotofffuncdesc_count++;
      continue;
    }
    // R_ARM_GOTFUNCDESC against a local was refused by the base scan.
    elf32_arm_fdpic_local_counts *lc = local_counts(input_oxl);
    if (lc == nullptr)
      return false;
    if (r_type == R_ARM_FUNCDESC)
      lc[r_symndx].funcdesc_count++;
    else if (r_type == R_ARM_GOTOFFFUNCDESC)
      lc[r_symndx].gotofffuncdesc_count++;
  }
  return true;
}

// ---- Sizing ----------------------------------------------------------------------------------

bool elf32_arm_fdpic_size_dynamic_sections(oxl *, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || !htab->is_fdpic || htab->root.dynobj == nullptr)
    return htab != nullptr;
  if (htab->root.got_section == nullptr || htab->var.rofixup_section == nullptr)
    return report("%s: an FDPIC link without its GOT", ".rofixup");
  fdpic_sizing z{info, htab, oxl_link_pic(info), htab->root.dynamic_sections_created};

  for (oxl *input = info->input_oxls; input != nullptr; input = input->link.next_input) {
    if (!is_arm_elf(input) || (input->flags & OXL_FILE_DYNAMIC) != 0)
      continue;
    const size_t n = elf_local_symbol_count(input);
    // The dynamic relocations of an executable's local references are
    // fixups.
    if (!z.pic) {
      // References to symbols of discarded sections are neutralised, not
      // relocated.
      for (asection *s = input->sections; s != nullptr; s = s->next)
        for (auto *p = static_cast<elf32_arm_dyn_reloc_count *>(elf_section_link(s)->local_dynrel); p != nullptr;
             p = p->next) {
          if (section_discarded(s))
            p->count = 0;
          if (section_discarded(p->sec) || p->count == 0)
            continue;
          z.fixups += 4 * p->count;
          if (oxl_output_section(p->sec) != nullptr && (oxl_output_section(p->sec)->flags & OXL_SEC_READONLY) != 0)
            info->flags |= DF_TEXTREL;
          p->count = 0;
        }
      // Its GOT words of local symbols.
      const int64_t *counts = elf_tdata(input)->local_got.refcounts;
      const auto *kinds = reinterpret_cast<const unsigned char *>(elf32_arm_tdata(input)->local_tls_kinds);
      for (size_t i = 0; counts != nullptr && i < n; i++)
        if (counts[i] > 0 && (kinds == nullptr || kinds[i] == 0 || kinds[i] == TLS_KIND_NORMAL))
          z.fixups += 4;
    }
    elf32_arm_fdpic_local_counts *lc = elf32_arm_tdata(input)->local_fdpic_counts;
    for (size_t i = 0; lc != nullptr && i < n; i++) {
      if (lc[i].gotofffuncdesc_count > 0)
        z.descriptor(&lc[i].funcdesc_offset);
      if (lc[i].funcdesc_count > 0) {
        z.descriptor(&lc[i].funcdesc_offset);
        if (z.pic)
          z.records(lc[i].funcdesc_count);
        else
          z.fixups += 4 * static_cast<oxl_size_type>(lc[i].funcdesc_count);
      }
    }
  }

  elf_link_hash_traverse(&htab->root, size_global, &z);
  if (z.failed)
    return false;
  // The GOT pointer, written last.
  htab->var.rofixup_section->size += z.fixups + 4;
  return true;
}

// ---- Relocation --------------------------------------------------------------------------------

namespace {

struct fdpic_reloc {
  oxl *output;
  oxl_link_info *info;
  elf32_arm_link_hash_table *htab;
  bool pic;

  bool fixup(oxl_vma address) const
  {
    if (!arm_elf_add_rofixup(output, htab->var.rofixup_section, address))
      return report("%s: more read-only fixups than were sized", ".rofixup");
    return true;
  }
  bool record(oxl_vma address, unsigned long symndx, unsigned int type) const
  {
    return elf32_arm_variant_add_dynreloc(output, htab, htab->root.got_reloc_section, address, symndx, type, 0);
  }
  bool got_word(oxl_vma offset, uint32_t value) const
  {
    asection *sgot = htab->root.got_section;
    oxl_contents c = oxl_contents_of(output, sgot->contents, sgot->contents != nullptr ? sgot->size : 0);
    if (!c.put(offset, 4, value))
      return report("%s: word outside the section's contents", sgot->name);
    return true;
  }
  oxl_vma got_symbol_address() const
  {
    elf_link_hash_entry *g = htab->root.got_symbol;
    if (g == nullptr || !elf_defined(g) || !has_output(g->root.def_section))
      return 0;
    return g->root.def_value + out_address(g->root.def_section);
  }
  // Fills a descriptor once (bit 0 of *offset is the mark).
  bool fill_funcdesc(int32_t *offset, long dynindx, oxl_vma seg_address, oxl_vma dyn_value) const
  {
    if ((*offset & 1) != 0)
      return true;
    const oxl_vma off = static_cast<oxl_vma>(*offset);
    const oxl_vma at = out_address(htab->root.got_section) + off;
    if (pic) {
      if (!record(at, static_cast<unsigned long>(dynindx), R_ARM_FUNCDESC_VALUE) ||
          !got_word(off, static_cast<uint32_t>(seg_address)) || !got_word(off + 4, 0xffffffff))
        return false;
    } else if (!fixup(at) || !fixup(at + 4) || !got_word(off, static_cast<uint32_t>(dyn_value)) ||
               !got_word(off + 4, static_cast<uint32_t>(got_symbol_address()))) {
      return false;
    }
    *offset |= 1;
    return true;
  }
};

// The output section a symbol lies in, for the dynamic index of its
// section symbol.
asection *symbol_section(oxl *input_oxl, elf_link_hash_entry *h, unsigned long r_symndx)
{
  asection *s = nullptr;
  if (h != nullptr) {
    if (elf_defined(h))
      s = h->root.def_section;
  } else {
    elf_sym_cache cache{};
    memset(cache.indx, 0xff, sizeof cache.indx);
    if (elf_internal_sym *isym = oxl_sym_from_r_symndx(&cache, input_oxl, r_symndx); isym != nullptr)
      s = oxl_section_from_elf_index(input_oxl, isym->st_shndx);
  }
  return has_output(s) ? oxl_output_section(s) : nullptr;
}

}  // namespace

bool elf32_arm_fdpic_relocate(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, asection *input_section,
                              const elf_internal_rela *rel, elf_link_hash_entry *h, unsigned long r_symndx,
                              elf32_arm_reloc *r, bool *unresolved, arm_dyn_reloc_action *action)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || !htab->is_fdpic)
    return false;
  const unsigned int r_type = r->type;
  const bool pic = oxl_link_pic(info);
  const fdpic_reloc f{output_oxl, info, htab, pic};
  const oxl_vma dyn_value = r->S | (r->T == ARM_BRANCH_TO_THUMB ? 1 : 0);
  asection *sgot = htab->root.got_section;
  const char *name = h != nullptr ? h->root.root.string : "a local symbol";
  auto failed = [&] {
    *action = arm_dyn_reloc_action::failed;
    return true;
  };
  auto store = [&](oxl_vma value) {
    r->S = value;
    r->from_got_tables = true;
    r->undefined_target = false;
    *unresolved = false;
    *action = arm_dyn_reloc_action::apply;
    return true;
  };
  // The place's output address.
  auto place = [&](oxl_vma *at) {
    const oxl_vma where = _oxl_elf_section_offset(output_oxl, info, input_section, rel->r_offset);
    if (where == NO_OFFSET || where == NO_OFFSET - 1)
      return false;
    *at = out_address(input_section) + where;
    return true;
  };

  switch (r_type) {
  case R_ARM_TLS_GD32_FDPIC:
  case R_ARM_TLS_IE32_FDPIC:
  case R_ARM_TLS_LDM32_FDPIC: {
    // The slots are those of the plain kinds; the place takes the slot's
    // offset from the GOT instead of its pc-relative address.
    r->type = r_type == R_ARM_TLS_GD32_FDPIC   ? R_ARM_TLS_GD32
              : r_type == R_ARM_TLS_IE32_FDPIC ? R_ARM_TLS_IE32
                                               : R_ARM_TLS_LDM32;
    *action = elf32_arm_dynamic_relocate(output_oxl, info, input_oxl, input_section, rel, h, r_symndx, r, unresolved);
    r->type = r_type;
    if (*action == arm_dyn_reloc_action::apply && r->from_got_tables && has_output(sgot))
      r->S = r->S - out_address(sgot) + oxl_output_offset(sgot);
    return true;
  }

  case R_ARM_PC24:
  case R_ARM_PLT32:
  case R_ARM_CALL:
  case R_ARM_JUMP24:
  case R_ARM_THM_CALL:
  case R_ARM_THM_JUMP24:
  case R_ARM_THM_JUMP19: {
    // Thumb-only targets have Thumb PLT entries, entered without a change
    // of state.
    asection *splt = htab->root.plt_section;
    if (h == nullptr || h->plt.offset == NO_OFFSET || arm_entry(h)->dyn.in_iplt || !has_output(splt) ||
        !elf32_arm_reloc_output_of(output_oxl).thumb_only)
      return false;
    r->S = out_address(splt) + h->plt.offset;
    r->T = ARM_BRANCH_TO_THUMB;
    r->undefined_target = false;
    *unresolved = false;
    *action = arm_dyn_reloc_action::apply;
    return true;
  }

  case R_ARM_GOTOFFFUNCDESC:
  case R_ARM_GOTFUNCDESC:
  case R_ARM_FUNCDESC: {
    if (!has_output(sgot) || sgot->contents == nullptr || htab->var.rofixup_section == nullptr) {
      report("%s: an FDPIC function descriptor without its GOT", name);
      return failed();
    }
    int32_t *desc;
    if (h != nullptr) {
      desc = &arm_entry(h)->fdpic_counts.funcdesc_offset;
    } else {
      elf32_arm_fdpic_local_counts *lc = elf32_arm_tdata(input_oxl)->local_fdpic_counts;
      if (r_type == R_ARM_GOTFUNCDESC || lc == nullptr || r_symndx >= elf_local_symbol_count(input_oxl)) {
        report("%s: an FDPIC function-descriptor relocation that the scan did not count", name);
        return failed();
      }
      desc = &lc[r_symndx].funcdesc_offset;
    }
    asection *osec = symbol_section(input_oxl, h, r_symndx);
    const long sec_dynindx = osec != nullptr ? elf_section_link(osec)->dynindx : 0;
    const oxl_vma seg_address = osec != nullptr ? dyn_value - osec->vma : 0;
    const bool dynamic_symbol = h != nullptr && h->dynsym_index != -1;
    // A descriptor the link fills itself: a position-independent output
    // relocates it by its section's dynamic symbol, and sizing placed it.
    const auto local_desc_placed = [&] {
      if (pic && sec_dynindx == 0)
        return report("%s: an FDPIC function descriptor in a section without a dynamic symbol", name);
      if (*desc == -1)
        return report("%s: an FDPIC function descriptor that sizing did not place", name);
      return true;
    };

    if (r_type == R_ARM_GOTOFFFUNCDESC) {
      if (dynamic_symbol) {
        report("%s: an FDPIC GOTOFFFUNCDESC relocation cannot refer to a dynamic symbol", name);
        return failed();
      }
      if (!local_desc_placed())
        return failed();
      if (!f.fill_funcdesc(desc, sec_dynindx, seg_address, dyn_value))
        return failed();
      return store(oxl_output_offset(sgot) + (static_cast<oxl_vma>(*desc) & ~oxl_vma{1}));
    }

    if (r_type == R_ARM_GOTFUNCDESC) {
      elf32_arm_fdpic_counts &c = arm_entry(h)->fdpic_counts;
      if (c.gotfuncdesc_offset == -1 || (!dynamic_symbol && *desc == -1)) {
        report("%s: an FDPIC GOT function-descriptor word that sizing did not place", name);
        return failed();
      }
      if (!dynamic_symbol && !f.fill_funcdesc(desc, sec_dynindx, seg_address, dyn_value))
        return failed();
      const oxl_vma woff = static_cast<oxl_vma>(c.gotfuncdesc_offset) & ~oxl_vma{1};
      if ((c.gotfuncdesc_offset & 1) == 0) {
        const oxl_vma word_at = out_address(sgot) + woff;
        bool ok;
        if (dynamic_symbol) {
          ok = f.got_word(woff, 0) && f.record(word_at, static_cast<unsigned long>(h->dynsym_index), R_ARM_FUNCDESC);
        } else {
          const oxl_vma desc_at = out_address(sgot) + (static_cast<oxl_vma>(*desc) & ~oxl_vma{1});
          ok = f.got_word(woff, undefweak(h) ? 0 : static_cast<uint32_t>(desc_at));
          if (ok)
            ok = pic ? f.record(word_at, 0, R_ARM_RELATIVE) : f.fixup(undefweak(h) ? NO_OFFSET : word_at);
        }
        if (!ok)
          return failed();
        c.gotfuncdesc_offset |= 1;
      }
      return store(oxl_output_offset(sgot) + woff);
    }

    // R_ARM_FUNCDESC: the word holds the descriptor's address.
    oxl_vma at = 0;
    if (!place(&at)) {
      report("%s: an FDPIC function-descriptor word outside the output", name);
      return failed();
    }
    if (dynamic_symbol) {
      if (!f.record(at, static_cast<unsigned long>(h->dynsym_index), R_ARM_FUNCDESC))
        return failed();
      return store(0);
    }
    if (!local_desc_placed())
      return failed();
    if (!(pic ? f.record(at, 0, R_ARM_RELATIVE) : f.fixup(at)) ||
        !f.fill_funcdesc(desc, sec_dynindx, seg_address, dyn_value))
      return failed();
    return store(out_address(sgot) + (static_cast<oxl_vma>(*desc) & ~oxl_vma{1}));
  }

  case R_ARM_GOT32:
  case R_ARM_GOT_PREL: {
    // Plain GOT words only; IFUNC and TLS slots are the plain code's.
    if (h != nullptr && (arm_entry(h)->dyn.in_iplt || arm_entry(h)->tls_kind != TLS_KIND_NORMAL))
      return false;
    if (!has_output(sgot) || sgot->contents == nullptr)
      return false;
    oxl_vma *offp = elf32_arm_got_offset_slot(h, input_oxl, r_symndx);
    if (offp == nullptr)
      return false;
    if (*offp == NO_OFFSET)
      return false;
    const oxl_vma off = *offp & ~oxl_vma{1};
    const oxl_vma slot = out_address(sgot) + off;
    const bool preemptible = h != nullptr && !refs_local(info, h);
    if (preemptible && htab->root.dynamic_sections_created && h->dynsym_index != -1)
      *unresolved = false;
    if ((*offp & 1) == 0) {
      bool ok = true;
      if (preemptible) {
        if (htab->root.dynamic_sections_created && h->dynsym_index != -1)
          ok = f.record(slot, static_cast<unsigned long>(h->dynsym_index), R_ARM_GLOB_DAT);
      } else {
        ok = f.got_word(off, static_cast<uint32_t>(dyn_value));
        if (ok && pic && !(h != nullptr && undefweak(h) && elf_visibility(h) != STV_DEFAULT))
          ok = f.record(slot, 0, R_ARM_RELATIVE);
        else if (ok && !pic)
          ok = f.fixup(slot);
      }
      if (!ok)
        return failed();
      *offp |= 1;
    }
    r->S = r_type == R_ARM_GOT_PREL ? slot : off;
    r->T = ARM_BRANCH_TO_ARM;
    r->from_got_tables = true;
    r->undefined_target = false;
    *action = arm_dyn_reloc_action::apply;
    return true;
  }

  default:
    break;
  }

  // Data words of an executable: fixups, or records against symbols the
  // dynamic linker resolves.  Shared objects take the plain way.
  const reloc_howto *howto = elf32_arm_howto_from_type(r_type);
  const arm_reloc_reference ref =
      arm_reloc_reference_of(r_type, (input_section->flags & OXL_SEC_ALLOC) != 0, h == nullptr);
  if (pic || !ref.may_become_dynamic || r_symndx == 0)
    return false;
  const bool pc_relative = howto != nullptr && howto->pc_relative;
  bool record = false;
  if (h != nullptr && !global_fixup(info, h, pc_relative, &record) && !record)
    return false;
  const bool abs32 = r_type == R_ARM_ABS32 || r_type == R_ARM_ABS32_NOI;
  if (!abs32) {
    _oxl_error_handler("FDPIC does not yet support %s relocation to become dynamic for executable",
                       howto != nullptr ? howto->name : "?");
    oxl_set_error(oxl_error_bad_value);
    return failed();
  }
  oxl_vma at = 0;
  if (!place(&at)) {
    *action = arm_dyn_reloc_action::apply;
    return true;
  }
  if (record) {
    asection *sreloc = elf_section_link(input_section)->sreloc;
    if (!elf32_arm_variant_add_dynreloc(output_oxl, htab, sreloc, at, static_cast<unsigned long>(h->dynsym_index),
                                        r_type, 0))
      return failed();
    *unresolved = false;
    *action = arm_dyn_reloc_action::done;
    return true;
  }
  if (!f.fixup(at))
    return failed();
  *action = arm_dyn_reloc_action::apply;
  return true;
}
