// ARM dynamic linking, the scan: what each relocation of an input needs
// (GOT entries and their kinds, PLT references, IFUNC entries, dynamic
// relocations of position-independent output), the dynamic sections, and
// the adjustment of symbols (copies of shared objects' data, PLT entries
// that stay or go).

#include "elf32-arm-dynamic-parts.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-stub-link.h"

using namespace arm_dyn;

namespace {

// ---- Scanning --------------------------------------------------------------------------------

bool make_got(oxl *input_oxl, oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->got_section != nullptr)
    return true;
  // ---- Target variants: Symbian programs have no GOT.
  if (const elf32_arm_link_hash_table *arm = elf32_arm_hash_table(info); arm != nullptr && arm->var.is_symbian)
    return true;
  if (htab->dynobj == nullptr)
    htab->dynobj = input_oxl;
  return _oxl_elf_create_got_section(htab->dynobj, info);
}

// The IFUNC sections, made when a relocation first meets an IFUNC.
bool make_iplt(oxl *input_oxl, elf32_arm_link_hash_table *htab)
{
  elf_link_hash_table *t = &htab->root;
  if (t->ifunc_plt_section != nullptr)
    return true;
  if (t->dynobj == nullptr)
    t->dynobj = input_oxl;
  oxl *dynobj = t->dynobj;
  const elf_backend_table *bed = get_elf_backend_data(dynobj);
  const flagword flags = bed->dynamic_sec_flags;
  auto make = [&](const char *name, flagword f, unsigned int align) {
    asection *s = oxl_get_linker_section(dynobj, name);
    if (s == nullptr) {
      s = oxl_make_section_anyway_with_flags(dynobj, name, f);
      if (s != nullptr)
        s->alignment_power = align;
    }
    return s;
  };
  t->ifunc_plt_section = make(".iplt", flags | OXL_SEC_READONLY | OXL_SEC_CODE, bed->plt_alignment);
  t->ifunc_plt_reloc_section = make(htab->use_rel ? ".rel.iplt" : ".rela.iplt", flags | OXL_SEC_READONLY,
                                    static_cast<unsigned int>(bed->s->log_file_align));
  t->ifunc_got_plt_section = make(".igot.plt", flags, static_cast<unsigned int>(bed->s->log_file_align));
  return t->ifunc_plt_section != nullptr && t->ifunc_plt_reloc_section != nullptr &&
         t->ifunc_got_plt_section != nullptr;
}

// The input's local GOT counts, made on first need.
int64_t *local_got_counts(oxl *input_oxl)
{
  return elf32_arm_local_table(input_oxl, elf_tdata(input_oxl)->local_got.refcounts, int64_t{0});
}

// The GOT entry kinds of the input's local symbols (0: a plain word, as
// for locals that no TLS relocation reached), made with the counts.
unsigned char *local_kinds(oxl *input_oxl)
{
  return reinterpret_cast<unsigned char *>(
      elf32_arm_local_table(input_oxl, elf32_arm_tdata(input_oxl)->local_tls_kinds, tls_kind{}));
}

// The TLS-descriptor offsets of the input's local symbols, made on first
// need, all ones while none.
oxl_vma *local_tlsdesc_offsets(oxl *input_oxl)
{
  return elf32_arm_local_table(input_oxl, elf32_arm_tdata(input_oxl)->local_tlsdesc_got_offsets, NO_OFFSET);
}

// Adds a GOT entry kind to a local symbol's: TLS kinds combine, and a
// symbol reached both by initial-exec code and by descriptors uses the
// initial-exec word for both.
void add_local_kind(unsigned char *kinds, unsigned long r_symndx, unsigned char kind)
{
  unsigned char k = static_cast<unsigned char>(kinds[r_symndx] | kind);
  if ((k & TLS_KIND_IE) != 0 && (k & TLS_KIND_GDESC) != 0)
    k = static_cast<unsigned char>(k & ~TLS_KIND_GDESC);
  kinds[r_symndx] = k;
}

bool add_dyn_reloc_count(oxl *dynobj, elf32_arm_dyn_reloc_count **head, asection *sec, bool pc_relative)
{
  elf32_arm_dyn_reloc_count *p = *head;
  if (p == nullptr || p->sec != sec) {
    p = static_cast<elf32_arm_dyn_reloc_count *>(oxl_zalloc(dynobj, sizeof *p));
    if (p == nullptr)
      return false;
    p->next = *head;
    p->sec = sec;
    *head = p;
  }
  p->count += 1;
  if (pc_relative)
    p->pc_count += 1;
  return true;
}

}  // namespace

bool elf32_arm_check_relocs(oxl *input_oxl, oxl_link_info *info, asection *sec, const elf_internal_rela *relocs)
{
  if (!elf32_arm_scan_symbol_needs(input_oxl, info, sec, relocs))
    return false;
  if (oxl_link_relocatable(info))
    return true;
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  const size_t nlocals = elf_local_symbol_count(input_oxl);
  elf_link_hash_entry **sym_hashes = elf_tdata(input_oxl)->sym_hashes;
  const oxl_size_type nsyms = elf32_arm_symbol_count(input_oxl);
  const bool pic_alloc = (oxl_link_pic(info) || htab->root.is_relocatable_executable || htab->is_fdpic) &&
                         (sec->flags & OXL_SEC_ALLOC) != 0;
  asection *sreloc = nullptr;
  elf_sym_cache cache{};
  memset(cache.indx, 0xff, sizeof cache.indx);

  for (const elf_internal_rela *rel = relocs, *end = relocs + sec->reloc_count; rel < end; rel++) {
    const unsigned long r_symndx = static_cast<unsigned long>(rel->r_info >> 8);
    unsigned int r_type = arm_real_reloc_type(htab, static_cast<unsigned int>(rel->r_info & 0xff));
    if (r_symndx >= nsyms)
      continue;  // index 0 of a file without symbols; the base scan refused the rest
    elf_link_hash_entry *h = nullptr;
    if (r_symndx >= nlocals) {
      // A global the input could not enter has no entry and is no local
      // either: the per-local tables below stop at nlocals.  Linking the
      // relocation then fails.
      if (sym_hashes == nullptr || sym_hashes[r_symndx - nlocals] == nullptr)
        continue;
      h = elf_real_entry(sym_hashes[r_symndx - nlocals]);
    }
    r_type = elf32_arm_tls_transition(info, r_type, h);
    if (h != nullptr && h->type == STT_ZUN_IFUNC && !make_iplt(input_oxl, htab))
      return false;

    const arm_reloc_reference ref = arm_reloc_reference_of(r_type, pic_alloc, h == nullptr);
    const bool call = ref.call, local_target = ref.local_target, may_become_dynamic = ref.may_become_dynamic;
    // A local IFUNC gets its own record: its calls go through an .iplt
    // entry, its GOT words and data words become IRELATIVE.
    elf32_arm_local_iplt_info *local_ifunc = nullptr;
    if (h == nullptr && r_symndx != 0 && r_symndx < nlocals &&
        (local_target || may_become_dynamic || r_type == R_ARM_GOT32 || r_type == R_ARM_GOT_PREL)) {
      const elf_internal_sym *isym = oxl_sym_from_r_symndx(&cache, input_oxl, r_symndx);
      if (isym != nullptr && ELF_ST_TYPE(isym->st_info) == STT_ZUN_IFUNC) {
        if (!make_iplt(input_oxl, htab))
          return false;
        local_ifunc = elf32_arm_create_local_iplt(input_oxl, r_symndx);
        if (local_ifunc == nullptr)
          return false;
      }
    }
    switch (r_type) {
    case R_ARM_GOT32:
    case R_ARM_GOT_PREL:
      if (!make_got(input_oxl, info))
        return false;
      if (h == nullptr) {
        // Locals have plain GOT words only; their TLS kinds are not kept.
        int64_t *counts = local_got_counts(input_oxl);
        if (counts == nullptr)
          return false;
        counts[r_symndx] += 1;
      }
      break;
    case R_ARM_TLS_GD32:
    case R_ARM_TLS_IE32:
    case R_ARM_TLS_GD32_FDPIC:  // ---- Target variants: FDPIC's TLS slots are the plain ones
    case R_ARM_TLS_IE32_FDPIC:
      if (!make_got(input_oxl, info))
        return false;
      if (h == nullptr) {
        int64_t *counts = local_got_counts(input_oxl);
        unsigned char *kinds = local_kinds(input_oxl);
        if (counts == nullptr || kinds == nullptr)
          return false;
        counts[r_symndx] += 1;
        add_local_kind(kinds, r_symndx,
                       r_type == R_ARM_TLS_GD32 || r_type == R_ARM_TLS_GD32_FDPIC ? TLS_KIND_GD : TLS_KIND_IE);
      }
      break;
    case R_ARM_TLS_GOTDESC:
    case R_ARM_TLS_CALL:
    case R_ARM_THM_TLS_CALL:
    case R_ARM_TLS_DESCSEQ:
    case R_ARM_THM_TLS_DESCSEQ:
      // Only descriptor accesses that stay (position-independent output)
      // come here; a local one gets its descriptor in .got.plt.
      if (!make_got(input_oxl, info))
        return false;
      if (h == nullptr) {
        int64_t *counts = local_got_counts(input_oxl);
        unsigned char *kinds = local_kinds(input_oxl);
        if (counts == nullptr || kinds == nullptr || local_tlsdesc_offsets(input_oxl) == nullptr)
          return false;
        counts[r_symndx] += 1;
        add_local_kind(kinds, r_symndx, TLS_KIND_GDESC);
      }
      break;
    case R_ARM_TLS_LDM32:
    case R_ARM_TLS_LDM32_FDPIC:  // ---- Target variants
      if (!make_got(input_oxl, info))
        return false;
      htab->dyn.tls_ldm_refcount += 1;
      break;
    case R_ARM_GOTOFF32:
    case R_ARM_GOTPC:
      if (!make_got(input_oxl, info))
        return false;
      break;
    default:
      break;
    }

    if (local_target && (h != nullptr || local_ifunc != nullptr)) {
      elf32_arm_plt_info &p = h != nullptr ? arm_entry(h)->dyn.arm_plt : local_ifunc->arm_plt;
      int64_t &refcount = h != nullptr ? h->plt.refcount : local_ifunc->plt_refcount;
      if (refcount != -1)
        refcount += 1;
      if (!call)
        p.noncall_refcount += 1;
      if (r_type == R_ARM_THM_CALL)
        p.maybe_thumb_refcount += 1;
      else if (r_type == R_ARM_THM_JUMP24 || r_type == R_ARM_THM_JUMP19)
        p.thumb_refcount += 1;
    }
    if (may_become_dynamic) {
      if (htab->root.dynobj == nullptr)
        htab->root.dynobj = input_oxl;
      if (sreloc == nullptr) {
        sreloc = _oxl_elf_make_dynamic_reloc_section(sec, htab->root.dynobj, 2, input_oxl, !htab->use_rel);
        if (sreloc == nullptr)
          return false;
      }
      elf32_arm_dyn_reloc_count **head;
      if (h != nullptr) {
        head = &arm_entry(h)->dyn.dyn_relocs;
      } else if (local_ifunc != nullptr) {
        head = &local_ifunc->dyn_relocs;
      } else {
        // A local symbol's records hang from the section it is defined in.
        asection *s = nullptr;
        if (elf_internal_sym *isym = oxl_sym_from_r_symndx(&cache, input_oxl, r_symndx); isym != nullptr)
          s = oxl_section_from_elf_index(input_oxl, isym->st_shndx);
        if (s == nullptr)
          s = sec;
        head = reinterpret_cast<elf32_arm_dyn_reloc_count **>(&elf_section_link(s)->local_dynrel);
      }
      const reloc_howto *howto = elf32_arm_howto_from_type(r_type);
      if (!add_dyn_reloc_count(htab->root.dynobj, head, sec, howto != nullptr && howto->pc_relative))
        return false;
    }
  }
  // ---- Target variants: FDPIC function descriptors; Symbian's dynamic
  // sections.
  if (htab->is_fdpic && !elf32_arm_fdpic_check_relocs(input_oxl, info, sec, relocs))
    return false;
  if (htab->var.is_symbian && !elf32_arm_symbian_check_relocs(input_oxl, info, sec))
    return false;
  return true;
}

// ---- Making the sections and adjusting symbols --------------------------------------------

bool elf32_arm_create_dynamic_sections(oxl *dynobj, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  if (htab->root.got_section == nullptr && !htab->var.is_symbian && !_oxl_elf_create_got_section(dynobj, info))
    return false;
  if (!_oxl_elf_create_dynamic_sections(dynobj, info))
    return false;
  // ---- Target variants: their PLT geometry and sections.
  if (!elf32_arm_variant_create_dynamic_sections(dynobj, info))
    return false;
  if (htab->root.plt_section == nullptr || htab->root.plt_reloc_section == nullptr ||
      htab->root.dynbss_section == nullptr || (!oxl_link_pic(info) && htab->root.dynbss_reloc_section == nullptr))
    return fail("%sthe dynamic sections of the link could not be made");
  return true;
}

void elf32_arm_copy_indirect_symbol(oxl_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind)
{
  elf32_arm_dyn_symbol &d = arm_entry(dir)->dyn, &i = arm_entry(ind)->dyn;
  if (i.dyn_relocs != nullptr) {
    // Records of the same input section join; the rest go in front.
    elf32_arm_dyn_reloc_count **pp = &i.dyn_relocs;
    while (*pp != nullptr) {
      elf32_arm_dyn_reloc_count *p = *pp, *q = d.dyn_relocs;
      while (q != nullptr && q->sec != p->sec)
        q = q->next;
      if (q != nullptr) {
        q->count += p->count;
        q->pc_count += p->pc_count;
        *pp = p->next;
      } else {
        pp = &p->next;
      }
    }
    *pp = d.dyn_relocs;
    d.dyn_relocs = i.dyn_relocs;
    i.dyn_relocs = nullptr;
  }
  if (ind->root.state == LINK_HASH_INDIRECT) {
    d.arm_plt.thumb_refcount += i.arm_plt.thumb_refcount;
    d.arm_plt.maybe_thumb_refcount += i.arm_plt.maybe_thumb_refcount;
    d.arm_plt.noncall_refcount += i.arm_plt.noncall_refcount;
    i.arm_plt.thumb_refcount = i.arm_plt.maybe_thumb_refcount = 0;
    i.arm_plt.noncall_refcount = 0;
    OXL_ASSERT(!i.in_iplt);
    if (dir->got.refcount <= 0) {
      arm_entry(dir)->tls_kind = arm_entry(ind)->tls_kind;
      arm_entry(ind)->tls_kind = 0;
    }
  }
  _oxl_elf_link_hash_copy_indirect(info, dir, ind);
}

bool elf32_arm_adjust_dynamic_symbol(oxl_link_info *info, elf_link_hash_entry *h)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->root.dynobj == nullptr)
    return false;
  elf32_arm_dyn_symbol &d = arm_entry(h)->dyn;
  auto no_plt = [&] {
    h->plt.offset = NO_OFFSET;
    d.arm_plt.thumb_refcount = d.arm_plt.maybe_thumb_refcount = 0;
    d.arm_plt.noncall_refcount = 0;
  };

  if (h->type == STT_FUNC || h->type == STT_ZUN_IFUNC || h->needs_plt) {
    if (h->plt.refcount <= 0 ||
        (h->type != STT_ZUN_IFUNC && (calls_local(info, h) || (undefweak(h) && elf_visibility(h) != STV_DEFAULT)))) {
      // A plain branch will do.
      no_plt();
      h->needs_plt = 0;
    }
    return true;
  }
  no_plt();

  if (h->is_weakalias) {
    elf_link_hash_entry *def = h;
    while (def->is_weakalias)
      def = def->u.alias;
    if (!elf_defined(def))
      return true;
    h->root.def_section = def->root.def_section;
    h->root.def_value = def->root.def_value;
    return true;
  }
  // Only data an executable refers to directly needs its own copy.
  if (!h->non_got_ref || oxl_link_pic(info) || htab->root.is_relocatable_executable)
    return true;
  asection *def_sec = h->root.def_section;
  if (def_sec == nullptr)
    return true;
  asection *s = htab->root.dynbss_section, *srel = htab->root.dynbss_reloc_section;
  if ((def_sec->flags & OXL_SEC_READONLY) != 0 && htab->root.dynrelro_section != nullptr) {
    s = htab->root.dynrelro_section;
    srel = htab->root.dynrelro_reloc_section;
  }
  if (s == nullptr || srel == nullptr)
    return fail("%sno section for the copy of a shared object's data");
  if ((def_sec->flags & OXL_SEC_ALLOC) != 0 && h->size != 0) {
    reserve(srel, 1);
    h->needs_copy = 1;
  }
  return _oxl_elf_adjust_dynamic_copy(info, h, s);
}
