// ARM dynamic linking, sizing: the scan's counts become .plt and .iplt
// entries with their .got.plt words, .got slots (plain, general-dynamic
// and initial-exec TLS, the local-dynamic module pair), TLS descriptors
// after the jump table, and reserved dynamic relocations; then the
// dynamic sections get their contents and .dynamic its entries.

#include "elf32-arm-dynamic-parts.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-stub-link.h"

using namespace arm_dyn;

// ---- Sizing ------------------------------------------------------------------------------

namespace {

struct size_pass {
  oxl *output;
  oxl_link_info *info;
  elf32_arm_link_hash_table *htab;
  bool failed;
};

void allocate_plt_entry(oxl *output_oxl, elf32_arm_link_hash_table *htab, bool iplt, oxl_vma *plt_offset,
                        elf32_arm_plt_info *p)
{
  // ---- Target variants.
  if (elf32_arm_variant_plt(htab)) {
    elf32_arm_variant_allocate_plt_entry(htab, iplt, needs_thumb_stub(output_oxl, htab, *p), plt_offset, p);
    return;
  }
  if (iplt) {
    asection *s = htab->root.ifunc_plt_section, *sgot = htab->root.ifunc_got_plt_section;
    reserve(htab->root.ifunc_plt_reloc_section, 1);
    if (needs_thumb_stub(output_oxl, htab, *p))
      s->size += 4;
    *plt_offset = s->size;
    s->size += htab->dyn.plt_entry_size;
    p->got_offset = sgot->size;
    sgot->size += 4;
    return;
  }
  asection *splt = htab->root.plt_section, *sgotplt = htab->root.got_plt_section;
  reserve(htab->root.plt_reloc_section, 1);
  if (splt->size == 0)
    splt->size = htab->dyn.plt_header_size;
  htab->dyn.next_tlsdesc_slot++;
  if (needs_thumb_stub(output_oxl, htab, *p))
    splt->size += 4;
  *plt_offset = splt->size;
  splt->size += htab->dyn.plt_entry_size;
  p->got_offset = sgotplt->size - 8 * htab->dyn.tlsdesc_count;
  sgotplt->size += 4;
}

bool make_dynamic(size_pass *sp, elf_link_hash_entry *h)
{
  if (h->dynsym_index == -1 && !h->forced_local && undefweak(h) && !oxl_elf_link_record_dynamic_symbol(sp->info, h)) {
    sp->failed = true;
    return false;
  }
  return true;
}

bool allocate_for_symbol(elf_link_hash_entry *h, void *data)
{
  auto *sp = static_cast<size_pass *>(data);
  if (h->root.state == LINK_HASH_INDIRECT)
    return true;
  oxl_link_info *info = sp->info;
  elf32_arm_link_hash_table *htab = sp->htab;
  elf32_arm_dyn_symbol &d = arm_entry(h)->dyn;
  const bool dynamic = htab->root.dynamic_sections_created;
  const bool pic = oxl_link_pic(info);

  // 1. The PLT entry.
  const bool ifunc = h->type == STT_ZUN_IFUNC && htab->root.ifunc_plt_section != nullptr;
  if ((dynamic || ifunc) && h->plt.refcount > 0 &&
      (ifunc || (htab->root.plt_section != nullptr &&
                 (htab->root.got_plt_section != nullptr || htab->var.is_symbian /* variants: no .got.plt */)))) {
    if (dynamic && !make_dynamic(sp, h))
      return false;
    if (ifunc && calls_local(info, h)) {
      d.in_iplt = true;
      if (d.arm_plt.noncall_refcount == 0 && refs_local(info, h))
        h->got.refcount = 0;
    }
    if (d.in_iplt || (dynamic && (pic || (h->dynsym_index != -1 && !h->forced_local)))) {
      oxl_vma offset;
      allocate_plt_entry(sp->output, htab, d.in_iplt, &offset, &d.arm_plt);
      h->plt.offset = offset;
      // An executable's calls to a shared function go to its entry, which
      // is also its address there.
      if (!pic && !h->def_regular && !d.in_iplt) {
        h->root.def_section = htab->root.plt_section;
        h->root.def_value = offset;
        arm_set_sym_branch_type(h->target_internal, htab->dyn.variant == arm_plt_variant::thumb2 ? ARM_BRANCH_TO_THUMB
                                                                                                 : ARM_BRANCH_TO_ARM);
      }
    } else {
      h->plt.offset = NO_OFFSET;
      h->needs_plt = 0;
    }
  } else {
    h->plt.offset = NO_OFFSET;
    h->needs_plt = 0;
  }

  // 2. The GOT slots (none for Symbian, whose .got is not loaded).
  if (h->got.refcount > 0 && htab->root.got_section != nullptr && !htab->var.is_symbian) {
    if (dynamic && !make_dynamic(sp, h))
      return false;
    asection *sgot = htab->root.got_section;
    const unsigned char kind = arm_entry(h)->tls_kind;
    h->got.offset = sgot->size;
    if (kind == 0) {
      _oxl_error_handler("%s: GOT entry of an unknown kind", h->root.root.string);
      oxl_set_error(oxl_error_bad_value);
      sp->failed = true;
      return false;
    }
    if (kind == TLS_KIND_NORMAL) {
      sgot->size += 4;
    } else {
      if ((kind & TLS_KIND_GDESC) != 0) {
        // The descriptor follows the jump table in .got.plt; a symbol that
        // has no other slot has no .got offset.
        asection *sgotplt = htab->root.got_plt_section;
        if (sgotplt == nullptr) {
          _oxl_error_handler("%s: a TLS descriptor without .got.plt", h->root.root.string);
          oxl_set_error(oxl_error_bad_value);
          sp->failed = true;
          return false;
        }
        d.tlsdesc_got_offset = sgotplt->size - 4 * htab->dyn.next_tlsdesc_slot;
        sgotplt->size += 8;
        htab->dyn.tlsdesc_count++;
        if ((kind & (TLS_KIND_GD | TLS_KIND_IE)) == 0)
          h->got.offset = NO_OFFSET;
      }
      if ((kind & TLS_KIND_GD) != 0)
        sgot->size += 8;
      if ((kind & TLS_KIND_IE) != 0)
        sgot->size += 4;
    }
    long indx = 0;
    if (will_call_finish(dynamic, pic, h) && (!pic || !refs_local(info, h)))
      indx = h->dynsym_index;
    asection *srelgot = htab->root.got_reloc_section;
    if (kind != TLS_KIND_NORMAL) {
      if ((pic || indx != 0) && (elf_visibility(h) == STV_DEFAULT || !undefweak(h))) {
        if ((kind & TLS_KIND_IE) != 0)
          reserve(srelgot, 1);
        if ((kind & TLS_KIND_GD) != 0)
          reserve(srelgot, indx != 0 ? 2 : 1);
        if ((kind & TLS_KIND_GDESC) != 0) {
          reserve(htab->root.plt_reloc_section, 1);
          htab->dyn.tls_trampoline = ARM_TLS_TRAMPOLINE_NEEDED;
        }
      }
    } else if (h->dynsym_index != -1 && !refs_local(info, h)) {
      if (dynamic)
        reserve(srelgot, 1);
    } else if (h->type == STT_ZUN_IFUNC && d.arm_plt.noncall_refcount == 0) {
      // The word gets what the resolver returns.
      reserve(dynamic ? srelgot : htab->root.ifunc_plt_reloc_section, 1);
    } else if (pic && (elf_visibility(h) == STV_DEFAULT || !undefweak(h))) {
      reserve(srelgot, 1);
    }
  } else {
    h->got.offset = NO_OFFSET;
  }

  // Exported Thumb functions without BLX are entered through ARM glue
  // (elf32-arm-glue.cpp).
  if (!elf32_arm_export_glue(info, h)) {
    sp->failed = true;
    return false;
  }

  // 3. The symbol's own dynamic relocations.
  if (d.dyn_relocs == nullptr)
    return true;
  if (pic || htab->root.is_relocatable_executable || htab->is_fdpic) {
    if (calls_local(info, h)) {
      elf32_arm_drop_pc_relative_relocs(&d.dyn_relocs);
    }
    if (undefweak(h)) {
      if (elf_visibility(h) != STV_DEFAULT || info->dynamic_undefined_weak == 0)
        d.dyn_relocs = nullptr;
      else if (dynamic && !h->forced_local && !make_dynamic(sp, h))
        return false;
    }
  } else {
    if (!h->non_got_ref && ((h->def_dynamic && !h->def_regular) || (dynamic && elf_undefined(h)))) {
      if (!make_dynamic(sp, h))
        return false;
      if (h->dynsym_index == -1)
        d.dyn_relocs = nullptr;
    } else {
      d.dyn_relocs = nullptr;
    }
  }
  for (elf32_arm_dyn_reloc_count *p = d.dyn_relocs; p != nullptr; p = p->next) {
    asection *sreloc = elf_section_link(p->sec)->sreloc;
    if (sreloc == nullptr) {
      _oxl_error_handler("%s: no dynamic relocation section for its relocations", h->root.root.string);
      oxl_set_error(oxl_error_bad_value);
      sp->failed = true;
      return false;
    }
    reserve(sreloc, p->count);
  }
  return true;
}

// A dynamic relocation of the symbol in a read-only section makes the
// output say so.
bool maybe_set_textrel(elf_link_hash_entry *h, void *data)
{
  auto *info = static_cast<oxl_link_info *>(data);
  if (h->root.state == LINK_HASH_INDIRECT)
    return true;
  for (elf32_arm_dyn_reloc_count *p = arm_entry(h)->dyn.dyn_relocs; p != nullptr; p = p->next) {
    asection *s = oxl_output_section(p->sec);
    if (s != nullptr && (s->flags & OXL_SEC_READONLY) != 0) {
      info->flags |= DF_TEXTREL;
      // A note for the link map, not a complaint.
      if (info->link_callbacks != nullptr && info->link_callbacks->link_map_note != nullptr)
        info->link_callbacks->link_map_note("%pB: dynamic relocation against `%pT' in read-only section `%pA'\n",
                                            p->sec->owner, h->root.root.string, p->sec);
      return false;
    }
  }
  return true;
}

bool section_discarded(const asection *s)
{
  return !oxl_is_abs_section(s) && oxl_output_section(s) != nullptr && oxl_is_abs_section(oxl_output_section(s));
}

}  // namespace

bool elf32_arm_always_size_sections(oxl *output_oxl, oxl_link_info *info)
{
  if (oxl_link_relocatable(info))
    return true;
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  // The base of the module's TLS block, which TLS code may address its
  // variables from: offset 0 of the TLS segment, seen by no other module.
  if (asection *tls = htab->root.tls_sec; tls != nullptr) {
    static const char name[] = "_TLS_MODULE_BASE_";
    elf_link_hash_entry *h = elf_link_hash_lookup(&htab->root, name, true, true, false);
    if (h == nullptr)
      return false;
    oxl_link_hash_entry *bh = &h->root;
    if (!_oxl_generic_link_add_one_symbol(info, output_oxl, name, OXL_SYM_LOCAL, tls, 0, nullptr, false, false, &bh))
      return false;
    h->type = STT_TLS;
    h->def_regular = 1;
    h->other = static_cast<unsigned char>((h->other & ~3) | STV_HIDDEN);
    get_elf_link_backend_data(output_oxl)->hide_symbol(info, h, true);
  }
  // The stack size FDPIC programs carry; a "__stacksize" the link defines
  // was read already.
  if (htab->is_fdpic && info->stacksize == 0 && !oxl_elf_stack_segment_size(output_oxl, info, "__stacksize", 0x8000))
    return false;
  return true;
}

bool elf32_arm_size_dynamic_sections(oxl *output_oxl, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  oxl *dynobj = htab->root.dynobj;
  if (dynobj == nullptr)
    return true;
  const bool dynamic = htab->root.dynamic_sections_created;
  const bool pic = oxl_link_pic(info);

  // A target without ARM state (M-profile) gets the Thumb-2 PLT.  The
  // output's attributes, merged from every input, tell; the first
  // input's alone (often the C library's start-up file) do not.
  if (htab->dyn.variant == arm_plt_variant::arm && elf32_arm_reloc_output_of(output_oxl).thumb_only) {
    htab->dyn.variant = arm_plt_variant::thumb2;
    const arm_plt_geometry g = arm_plt_geometry_of(htab->dyn.variant, false, false);
    htab->dyn.plt_header_size = g.header_size;
    htab->dyn.plt_entry_size = g.entry_size;
  }

  if (dynamic && oxl_link_executable(info) && !info->nointerp) {
    asection *s = oxl_get_linker_section(dynobj, ".interp");
    if (s != nullptr) {
      static const char interp[] = "/usr/lib/ld.so.1";
      s->contents = static_cast<oxl_byte *>(oxl_alloc(dynobj, sizeof interp));
      if (s->contents == nullptr)
        return false;
      memcpy(s->contents, interp, sizeof interp);
      s->size = sizeof interp;
    }
  }

  // ---- Target variants: FDPIC descriptors and fixups come first; VxWorks
  // drops the relocations of .tls_vars.
  if (htab->is_fdpic && !elf32_arm_fdpic_size_dynamic_sections(output_oxl, info))
    return false;
  if (htab->var.is_vxworks)
    elf32_arm_vxworks_drop_tls_vars_relocs(info);

  // Local symbols: the sections' reserved relocations and the GOT slots.
  for (oxl *input = info->input_oxls; input != nullptr; input = input->link.next_input) {
    if (!is_arm_elf(input) || (input->flags & OXL_FILE_DYNAMIC) != 0)
      continue;
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      for (auto *p = static_cast<elf32_arm_dyn_reloc_count *>(elf_section_link(s)->local_dynrel); p != nullptr;
           p = p->next) {
        if (section_discarded(p->sec) || p->count == 0)
          continue;
        asection *srel = elf_section_link(p->sec)->sreloc;
        reserve(srel, p->count);
        if (oxl_output_section(p->sec) != nullptr && (oxl_output_section(p->sec)->flags & OXL_SEC_READONLY) != 0)
          info->flags |= DF_TEXTREL;
      }
    }
    int64_t *counts = elf_tdata(input)->local_got.refcounts;
    elf32_arm_local_iplt_info **iplt = elf32_arm_tdata(input)->local_iplt;
    if (counts == nullptr && iplt == nullptr)
      continue;
    // ---- Target variants: Symbian's .got is not loaded; GOT references
    // find no slot and are refused.
    asection *sgot = htab->var.is_symbian ? nullptr : htab->root.got_section;
    const size_t n = elf_local_symbol_count(input);
    for (size_t i = 0; i < n; i++) {
      // A local IFUNC: its .iplt entry, and its records.  Where nothing
      // but calls reach it, its address is never taken: GOT and data
      // words get the resolver's result (IRELATIVE); otherwise the entry
      // is its address.
      elf32_arm_local_iplt_info *li = iplt != nullptr ? iplt[i] : nullptr;
      if (li != nullptr) {
        if (li->plt_refcount > 0) {
          allocate_plt_entry(output_oxl, htab, true, &li->plt_offset, &li->arm_plt);
          if (li->arm_plt.noncall_refcount == 0 && counts != nullptr)
            counts[i] = 0;
        } else {
          li->plt_offset = NO_OFFSET;
        }
        for (const elf32_arm_dyn_reloc_count *p = li->dyn_relocs; p != nullptr; p = p->next) {
          if (section_discarded(p->sec) || p->count == 0)
            continue;
          asection *srel = elf_section_link(p->sec)->sreloc;
          reserve(li->arm_plt.noncall_refcount != 0 || dynamic ? srel : htab->root.ifunc_plt_reloc_section, p->count);
        }
      }
      if (counts != nullptr && counts[i] > 0 && sgot != nullptr) {
        const auto *kinds = reinterpret_cast<const unsigned char *>(elf32_arm_tdata(input)->local_tls_kinds);
        const unsigned char kind = kinds != nullptr ? kinds[i] : 0;
        elf_tdata(input)->local_got.offsets[i] = sgot->size;
        // A general-dynamic pair, then an initial-exec word; or a plain word.
        const oxl_size_type words = kind == 0 ? 1 : ((kind & TLS_KIND_GD) != 0 ? 2 : 0) + ((kind & TLS_KIND_IE) != 0);
        sgot->size += 4 * words;
        if ((kind & TLS_KIND_GDESC) != 0) {
          // The descriptor follows the jump table in .got.plt, as a
          // global's does; its record goes with the PLT relocations.
          asection *sgotplt = htab->root.got_plt_section;
          oxl_vma *desc = elf32_arm_tdata(input)->local_tlsdesc_got_offsets;
          if (sgotplt == nullptr || desc == nullptr)
            return fail("%s: a TLS descriptor without .got.plt", oxl_printable_name(input));
          desc[i] = sgotplt->size - 4 * htab->dyn.next_tlsdesc_slot;
          sgotplt->size += 8;
          htab->dyn.tlsdesc_count++;
          if (pic) {
            reserve(htab->root.plt_reloc_section, 1);
            htab->dyn.tls_trampoline = ARM_TLS_TRAMPOLINE_NEEDED;
          }
        }
        if (li != nullptr && li->arm_plt.noncall_refcount == 0)
          reserve(dynamic ? htab->root.got_reloc_section : htab->root.ifunc_plt_reloc_section, 1);
        else if (pic)
          reserve(htab->root.got_reloc_section,
                  kind == 0 ? 1 : ((kind & TLS_KIND_GD) != 0) + ((kind & TLS_KIND_IE) != 0));
      } else if (counts != nullptr) {
        elf_tdata(input)->local_got.offsets[i] = NO_OFFSET;
      }
    }
  }

  // The local-dynamic module pair, one for the whole output.
  if (htab->dyn.tls_ldm_refcount > 0 && htab->root.got_section != nullptr) {
    htab->dyn.tls_ldm_got = htab->root.got_section->size;
    htab->root.got_section->size += 8;
    if (pic)
      reserve(htab->root.got_reloc_section, 1);
  } else {
    htab->dyn.tls_ldm_got = NO_OFFSET;
  }

  size_pass sp{output_oxl, info, htab, false};
  elf_link_hash_traverse(&htab->root, allocate_for_symbol, &sp);
  if (sp.failed)
    return false;

  // TLS descriptors: the jump table ends where they begin; their calls go
  // through a trampoline in .plt, and lazy binding through a resolver.
  if (htab->root.plt_reloc_section != nullptr)
    htab->dyn.gotplt_jump_table_size = 4 * htab->dyn.next_tlsdesc_slot;
  if (htab->dyn.tls_trampoline == ARM_TLS_TRAMPOLINE_NEEDED && htab->root.plt_section != nullptr) {
    asection *splt = htab->root.plt_section;
    if (splt->size == 0)
      splt->size = htab->dyn.plt_header_size;
    htab->dyn.tls_trampoline = splt->size;
    splt->size += htab->dyn.plt_entry_size;
    if ((info->flags & DF_BIND_NOW) == 0 && htab->root.got_section != nullptr) {
      htab->dyn.tlsdesc_got_offset = htab->root.got_section->size;
      htab->root.got_section->size += 4;
      htab->dyn.tlsdesc_plt_offset = splt->size;
      splt->size += dl_tlsdesc_lazy_trampoline_size;
    }
  }

  // What the link made gets its contents; what stayed empty goes.
  bool plt = false, relocs = false;
  for (asection *s = dynobj->sections; s != nullptr; s = s->next) {
    if ((s->flags & OXL_SEC_LINKER_CREATED) == 0)
      continue;
    if (s == htab->root.plt_section) {
      plt = s->size != 0;
    } else if (strncmp(s->name, ".rel", 4) == 0) {
      if (s->size != 0 && s != htab->root.plt_reloc_section)
        relocs = true;
      s->reloc_count = 0;
    } else if (s != htab->root.got_section && s != htab->root.got_plt_section && s != htab->root.ifunc_plt_section &&
               s != htab->root.ifunc_got_plt_section && s != htab->root.dynbss_section &&
               s != htab->root.dynrelro_section) {
      continue;
    }
    if (s->size == 0) {
      s->flags |= OXL_SEC_EXCLUDE;
      continue;
    }
    if ((s->flags & OXL_SEC_HAS_CONTENTS) == 0)
      continue;
    s->contents = static_cast<oxl_byte *>(oxl_zalloc(dynobj, s->size));
    if (s->contents == nullptr)
      return false;
  }
  // ---- Target variants: .rofixup and the unloaded PLT relocations.
  if (!elf32_arm_variant_size_contents(output_oxl, info))
    return false;

  if (!dynamic)
    return true;
  auto add = [&](uint64_t tag, uint64_t value) { return _oxl_elf_add_dynamic_entry(info, tag, value); };
  if (oxl_link_executable(info) && !add(DT_DEBUG, 0))
    return false;
  // ---- Target variants: FDPIC entries bound now have no PLT relocations.
  const bool jmprel =
      plt && !(htab->is_fdpic && (htab->root.plt_reloc_section == nullptr || htab->root.plt_reloc_section->size == 0));
  // ---- Target variants: Symbian names its GOT only when it has one.
  const bool pltgot =
      !htab->var.is_symbian || (htab->root.got_section != nullptr && htab->root.got_section->size != 0);
  if (plt && pltgot && !add(DT_PLTGOT, 0))
    return false;
  if (jmprel && (!add(DT_PLTRELSZ, 0) || !add(DT_PLTREL, htab->use_rel ? DT_REL : DT_RELA) || !add(DT_JMPREL, 0)))
    return false;
  if (plt && htab->dyn.tlsdesc_plt_offset != 0 && (!add(DT_TLSDESC_PLT, 0) || !add(DT_TLSDESC_GOT, 0)))
    return false;
  if (relocs && htab->use_rel && (!add(DT_REL, 0) || !add(DT_RELSZ, 0) || !add(DT_RELENT, REL_SIZE)))
    return false;
  // ---- Target variants: RELA records (VxWorks).
  if (relocs && !htab->use_rel && (!add(DT_RELA, 0) || !add(DT_RELASZ, 0) || !add(DT_RELAENT, 12)))
    return false;
  if ((info->flags & DF_TEXTREL) == 0)
    elf_link_hash_traverse(&htab->root, maybe_set_textrel, info);
  if ((info->flags & DF_TEXTREL) != 0 && !add(DT_TEXTREL, 0))
    return false;
  return true;
}

void elf32_arm_drop_pc_relative_relocs(elf32_arm_dyn_reloc_count **list)
{
  for (elf32_arm_dyn_reloc_count **pp = list; *pp != nullptr;) {
    (*pp)->count -= (*pp)->pc_count;
    (*pp)->pc_count = 0;
    if ((*pp)->count == 0)
      *pp = (*pp)->next;
    else
      pp = &(*pp)->next;
  }
}
