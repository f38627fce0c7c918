// ARM dynamic linking for the plain ARM PLT (20-byte header, 12- or
// 16-byte entries) with REL records: the scan's counts become .plt entries
// with their .got.plt words, .got slots (plain, general-dynamic and
// initial-exec TLS, the local-dynamic module pair), TLS descriptors after
// the jump table (of global and local symbols), .iplt entries of IFUNCs
// (global and file-local, in static programs too), copies of shared
// objects' data and reserved dynamic relocations; the relocation loop
// sends references to PLT entries and fills GOT slots; the finishing steps
// write the entries, the header, the trampolines, the reserved .got.plt
// words and the PLT entries of .dynamic, and the PLT's mapping symbols.
//
// Every write into a linker-made section goes through its sized contents:
// a record or a word that does not fit fails the link instead of writing
// past the space sizing gave it.

#include "elf-arm.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-link.h"
#include "elf32-arm-relapply.h"
#include "elf32-arm-stub-link.h"

#include <cstring>

namespace {

bool long_plt_chosen = false;

constexpr oxl_vma NO_OFFSET = ~oxl_vma{0};
constexpr uint64_t DT_TLSDESC_PLT = 0x6ffffef6;
constexpr uint64_t DT_TLSDESC_GOT = 0x6ffffef7;
constexpr unsigned int REL_SIZE = 8;

elf32_arm_link_hash_entry *arm_entry(elf_link_hash_entry *h) { return reinterpret_cast<elf32_arm_link_hash_entry *>(h); }

bool refs_local(oxl_link_info *info, elf_link_hash_entry *h) { return _oxl_elf_symbol_refs_local_p(h, info, false); }
bool calls_local(oxl_link_info *info, elf_link_hash_entry *h) { return _oxl_elf_symbol_refs_local_p(h, info, true); }

// Whether the final link will hand the symbol to finish_dynamic_symbol.
bool will_call_finish(bool dynamic, bool pic, const elf_link_hash_entry *h)
{
  return dynamic && (pic || !h->forced_local) && (h->dynsym_index != -1 || h->forced_local);
}

bool undefweak(const elf_link_hash_entry *h) { return h->root.state == LINK_HASH_UNDEFWEAK; }

bool fail(const char *fmt, const char *arg = "")
{
  _oxl_error_handler(fmt, arg);
  oxl_set_error(oxl_error_bad_value);
  return false;
}

// ---- Target variants: RELA sections (VxWorks) hold 12-byte records.
unsigned int record_size(const asection *srel)
{
  return srel != nullptr && strncmp(srel->name, ".rela", 5) == 0 ? 12 : REL_SIZE;
}

void reserve(asection *srel, oxl_size_type count)
{
  if (srel != nullptr)
    srel->size += count * record_size(srel);
}

// Appends one REL (or RELA, with the addend) record to a section sized
// for it; false (reported) when sizing left no room for it.
bool add_dynreloc(oxl *output_oxl, asection *srel, oxl_vma offset, unsigned long symndx, unsigned int type,
                  int64_t addend = 0)
{
  if (srel == nullptr || srel->contents == nullptr ||
      (static_cast<oxl_size_type>(srel->reloc_count) + 1) * record_size(srel) > srel->size)
    return fail("%s: more dynamic relocations than were sized", srel != nullptr ? srel->name : "dynamic relocations");
  elf_internal_rela rela{};
  rela.r_offset = offset;
  rela.r_info = (static_cast<uint64_t>(symndx) << 8) | type;
  rela.r_addend = addend;
  if (record_size(srel) != REL_SIZE)
    get_elf_backend_data(output_oxl)->s->swap_reloca_out(output_oxl, &rela,
                                                         srel->contents + srel->reloc_count * record_size(srel));
  else
    get_elf_backend_data(output_oxl)->s->swap_reloc_out(output_oxl, &rela,
                                                        srel->contents + srel->reloc_count * REL_SIZE);
  srel->reloc_count++;
  return true;
}

// A word of a linker-made section, bounded by its contents.
bool put_word(oxl *output_oxl, asection *s, oxl_vma offset, uint32_t value)
{
  oxl_contents c = oxl_contents_of(output_oxl, s->contents, s->contents != nullptr ? s->size : 0);
  if (!c.put(offset, 4, value))
    return fail("%s: word outside the section's contents", s->name);
  return true;
}

oxl_vma out_address(const asection *s) { return oxl_output_section(s)->vma + oxl_output_offset(s); }

bool has_output(const asection *s)
{
  return s != nullptr && oxl_output_section(s) != nullptr && !oxl_is_abs_section(oxl_output_section(s));
}

bool use_blx(oxl *output_oxl, const elf32_arm_link_hash_table *globals)
{
  return globals->use_blx != 0 || elf32_arm_reloc_output_of(output_oxl).cpu_arch >= TAG_CPU_ARCH_V5T;
}

bool needs_thumb_stub(oxl *output_oxl, const elf32_arm_link_hash_table *globals, const elf32_arm_plt_info &p)
{
  return elf32_arm_plt_needs_thumb_stub_p(elf32_arm_reloc_output_of(output_oxl).thumb_only,
                                          use_blx(output_oxl, globals), static_cast<unsigned int>(p.thumb_refcount),
                                          static_cast<unsigned int>(p.maybe_thumb_refcount));
}

bool is_branch(unsigned int r_type)
{
  switch (r_type) {
  case R_ARM_PC24:
  case R_ARM_PLT32:
  case R_ARM_CALL:
  case R_ARM_JUMP24:
  case R_ARM_THM_CALL:
  case R_ARM_THM_JUMP24:
  case R_ARM_THM_JUMP19:
  case R_ARM_PREL31:
    return true;
  default:
    return false;
  }
}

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

void elf32_arm_dyn_symbol_init(elf32_arm_dyn_symbol *d)
{
  *d = elf32_arm_dyn_symbol{};
  d->arm_plt.got_offset = NO_OFFSET;
  d->tlsdesc_got_offset = NO_OFFSET;
}

void oxl_elf32_arm_use_long_plt() { long_plt_chosen = true; }

void elf32_arm_dyn_table_init(elf32_arm_dyn_table *t)
{
  *t = elf32_arm_dyn_table{};
  t->variant = arm_plt_variant::arm;
  t->long_plt = long_plt_chosen;
  const arm_plt_geometry g = arm_plt_geometry_of(t->variant, t->long_plt, false);
  t->plt_header_size = g.header_size;
  t->plt_entry_size = g.entry_size;
  t->tls_ldm_got = NO_OFFSET;
  t->tls_trampoline = ARM_TLS_TRAMPOLINE_NONE;
}

elf32_arm_local_iplt_info *elf32_arm_create_local_iplt(oxl *input_oxl, unsigned long r_symndx)
{
  const size_t n = elf_local_symbol_count(input_oxl);
  if (r_symndx >= n) {
    fail("%s: an IFUNC record for a symbol that is not local", oxl_printable_name(input_oxl));
    return nullptr;
  }
  elf32_arm_local_iplt_info **table =
      elf32_arm_local_table(input_oxl, elf32_arm_tdata(input_oxl)->local_iplt, nullptr);
  if (table == nullptr)
    return nullptr;
  elf32_arm_local_iplt_info *&li = table[r_symndx];
  if (li == nullptr) {
    li = static_cast<elf32_arm_local_iplt_info *>(oxl_zalloc(input_oxl, sizeof *li));
    if (li == nullptr)
      return nullptr;
    li->plt_offset = NO_OFFSET;
    li->arm_plt.got_offset = NO_OFFSET;
  }
  return li;
}

elf32_arm_local_iplt_info *elf32_arm_local_iplt(oxl *input_oxl, unsigned long r_symndx)
{
  if (input_oxl == nullptr || !is_arm_elf(input_oxl))
    return nullptr;
  elf32_arm_local_iplt_info **a = elf32_arm_tdata(input_oxl)->local_iplt;
  return a != nullptr && r_symndx < elf_local_symbol_count(input_oxl) ? a[r_symndx] : nullptr;
}

namespace {

// The TLS kinds a global entry, or local symbol r_symndx of input, is
// reached by (0: none known).
unsigned char tls_kind_of(oxl *input_oxl, unsigned long r_symndx, elf_link_hash_entry *h)
{
  if (h != nullptr)
    return arm_entry(h)->tls_kind;
  const auto *kinds = reinterpret_cast<const unsigned char *>(elf32_arm_tdata(input_oxl)->local_tls_kinds);
  return kinds != nullptr && r_symndx < elf_local_symbol_count(input_oxl) ? kinds[r_symndx] : 0;
}

}  // namespace

bool elf32_arm_tls_call_target(const elf32_arm_link_hash_table *htab, oxl_link_info *info, oxl *input_oxl,
                               unsigned long r_symndx, elf_link_hash_entry *h, unsigned int r_type, asection **plt,
                               oxl_vma *offset)
{
  if ((r_type != R_ARM_TLS_CALL && r_type != R_ARM_THM_TLS_CALL) ||
      elf32_arm_tls_transition(info, r_type, h) != r_type)
    return false;
  const unsigned char kind = tls_kind_of(input_oxl, r_symndx, h);
  asection *s = htab->root.plt_section;
  if ((kind & TLS_KIND_GDESC) == 0 || !has_output(s) || !arm_tls_trampoline_placed(htab->dyn))
    return false;
  *plt = s;
  *offset = htab->dyn.tls_trampoline;
  return true;
}

unsigned int elf32_arm_tlsdesc_relaxed_type(oxl_link_info *info, oxl *input_oxl, unsigned long r_symndx,
                                            elf_link_hash_entry *h, unsigned int r_type)
{
  if (r_type != R_ARM_TLS_GOTDESC && r_type != R_ARM_TLS_CALL && r_type != R_ARM_THM_TLS_CALL &&
      r_type != R_ARM_TLS_DESCSEQ && r_type != R_ARM_THM_TLS_DESCSEQ)
    return R_ARM_NONE;
  // An executable knows every offset from the thread pointer.
  if (const unsigned int t = elf32_arm_tls_transition(info, r_type, h); t != r_type)
    return t;
  // A symbol that initial-exec code reaches too has no descriptor, only
  // its initial-exec word, which the sequence then loads: for a local
  // symbol as for a global one, as a shared object cannot use local-exec.
  const unsigned char kind = tls_kind_of(input_oxl, r_symndx, h);
  return (kind & TLS_KIND_GDESC) == 0 && (kind & TLS_KIND_IE) != 0 ? R_ARM_TLS_IE32 : R_ARM_NONE;
}

asection *elf32_arm_plt_section_of(const elf32_arm_link_hash_table *htab, const elf_link_hash_entry *h)
{
  asection *s = arm_entry(const_cast<elf_link_hash_entry *>(h))->dyn.in_iplt ? htab->root.ifunc_plt_section
                                                                              : htab->root.plt_section;
  return has_output(s) && h->plt.offset != NO_OFFSET ? s : nullptr;
}

bool elf32_arm_plt_entry_address(const elf32_arm_link_hash_table *htab, oxl *input_oxl, unsigned long r_symndx,
                                 const elf_link_hash_entry *h, oxl_vma *address)
{
  if (h != nullptr) {
    asection *s = elf32_arm_plt_section_of(htab, h);
    if (s == nullptr)
      return false;
    *address = out_address(s) + h->plt.offset;
    return true;
  }
  const elf32_arm_local_iplt_info *li = elf32_arm_local_iplt(input_oxl, r_symndx);
  if (li == nullptr || li->plt_offset == NO_OFFSET || !has_output(htab->root.ifunc_plt_section))
    return false;
  *address = out_address(htab->root.ifunc_plt_section) + (li->plt_offset & ~oxl_vma{1});
  return true;
}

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
  const bool pic_like = oxl_link_pic(info) || htab->root.is_relocatable_executable || htab->is_fdpic;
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

    const arm_reloc_reference ref = arm_reloc_reference_of(r_type, pic_like && (sec->flags & OXL_SEC_ALLOC) != 0,
                                                           h == nullptr);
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
      htab->root.dynbss_section == nullptr ||
      (!oxl_link_pic(info) && htab->root.dynbss_reloc_section == nullptr))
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
        arm_set_sym_branch_type(h->target_internal, htab->dyn.variant == arm_plt_variant::thumb2
                                                        ? ARM_BRANCH_TO_THUMB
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
    if (!_oxl_generic_link_add_one_symbol(info, output_oxl, name, OXL_SYM_LOCAL, tls, 0, nullptr, false, false,
                                          &bh))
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
          reserve(htab->root.got_reloc_section, kind == 0 ? 1 : ((kind & TLS_KIND_GD) != 0) + ((kind & TLS_KIND_IE) != 0));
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
  const bool jmprel = plt && !(htab->is_fdpic && (htab->root.plt_reloc_section == nullptr ||
                                                  htab->root.plt_reloc_section->size == 0));
  // ---- Target variants: Symbian names its GOT only when it has one.
  const bool pltgot = !htab->var.is_symbian || (htab->root.got_section != nullptr && htab->root.got_section->size != 0);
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

// ---- Finishing -----------------------------------------------------------------------------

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

oxl_vma *elf32_arm_got_offset_slot(elf_link_hash_entry *h, oxl *input, unsigned long r_symndx)
{
  if (h != nullptr)
    return &h->got.offset;
  oxl_vma *offsets = elf_tdata(input)->local_got.offsets;
  if (offsets == nullptr || r_symndx >= elf_local_symbol_count(input))
    return nullptr;
  return &offsets[r_symndx];
}

arm_plt_out elf32_arm_plt_out(oxl *output_oxl, const elf32_arm_link_hash_table *htab, asection *splt)
{
  arm_plt_out out;
  out.data = splt->contents;
  out.size = splt->contents != nullptr ? splt->size : 0;
  out.big_endian = oxl_big_endian(output_oxl);
  out.be8 = htab->byteswap_code != 0;
  out.output = output_oxl;
  return out;
}

namespace {

// One .plt entry, its .got.plt word and its R_ARM_JUMP_SLOT.
bool populate_plt_entry(oxl *output_oxl, elf32_arm_link_hash_table *htab, oxl_vma plt_offset,
                        const elf32_arm_plt_info &p, long dynindx)
{
  asection *splt = htab->root.plt_section, *sgot = htab->root.got_plt_section, *srel = htab->root.plt_reloc_section;
  if (!has_output(splt) || !has_output(sgot) || srel == nullptr || p.got_offset == NO_OFFSET)
    return fail("%sa PLT entry has no place in the output");
  const unsigned int header = get_elf_backend_data(output_oxl)->got_header_size;
  const oxl_vma got_offset = p.got_offset & ~oxl_vma{1};
  if (got_offset < header)
    return fail("%sa PLT entry's GOT word lies in the GOT header");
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

  const arm_plt_got_fill fill = arm_plt_got_entry(htab->dyn.variant, false, false, e.plt_address,
                                                  e.plt_address + plt_offset, 0);
  if (!put_word(output_oxl, sgot, got_offset, fill.word))
    return false;
  // The record goes to the slot of the entry's index: the dynamic linker
  // finds it by that index.
  if (srel->contents == nullptr || (plt_index + 1) * REL_SIZE > srel->size)
    return fail("%s: more PLT relocations than were sized", srel->name);
  elf_internal_rela rela{};
  rela.r_offset = e.got_entry_address;
  rela.r_info = (static_cast<uint64_t>(fill.against_symbol ? dynindx : 0) << 8) | fill.r_type;
  get_elf_backend_data(output_oxl)->s->swap_reloc_out(output_oxl, &rela, srel->contents + plt_index * REL_SIZE);
  return true;
}

// One .iplt entry: its .igot.plt word holds the resolver's address and
// gets an R_ARM_IRELATIVE, which the dynamic linker (or a static
// program's start-up code) replaces with what the resolver returns.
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
  return put_word(output_oxl, sgot, p.got_offset, fill.word) &&
         add_dynreloc(output_oxl, htab->root.ifunc_plt_reloc_section, e.got_entry_address, 0, fill.r_type);
}

}  // namespace

bool elf32_arm_finish_dynamic_symbol(oxl *output_oxl, oxl_link_info *info, elf_link_hash_entry *h,
                                     elf_internal_sym *sym)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  elf32_arm_dyn_symbol &d = arm_entry(h)->dyn;
  if (h->plt.offset != NO_OFFSET && d.in_iplt) {
    asection *def = h->root.def_section;
    if (!elf_defined(h) || def == nullptr || oxl_output_section(def) == nullptr)
      return fail("%s: an IFUNC without its resolver", h->root.root.string);
    const oxl_vma resolver = out_address(def) + h->root.def_value +
                             (arm_get_sym_branch_type(h->target_internal) == ARM_BRANCH_TO_THUMB ? 1 : 0);
    if (!populate_iplt_entry(output_oxl, htab, h->plt.offset, d.arm_plt, resolver))
      return false;
    // Where the program takes the function's address, the entry is that
    // address.
    if (h->def_regular && d.arm_plt.noncall_refcount != 0) {
      asection *iplt = htab->root.ifunc_plt_section;
      sym->st_info = ELF_ST_INFO(ELF_ST_BIND(sym->st_info), STT_FUNC);
      sym->st_shndx = static_cast<unsigned int>(elf_section_data_of(oxl_output_section(iplt))->this_idx);
      sym->st_value = out_address(iplt) + h->plt.offset;
      arm_set_sym_branch_type(sym->st_target_internal, ARM_BRANCH_TO_ARM);
    }
  } else if (h->plt.offset != NO_OFFSET) {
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
      if (!h->ref_regular_nonweak || !h->pointer_equality_needed)
        sym->st_value = 0;
    }
  }
  if (h->needs_copy) {
    asection *def = h->root.def_section;
    if (h->dynsym_index == -1 || !elf_defined(h) || def == nullptr || oxl_output_section(def) == nullptr)
      return fail("%s: a copied symbol without its copy", h->root.root.string);
    asection *srel =
        def == htab->root.dynrelro_section ? htab->root.dynrelro_reloc_section : htab->root.dynbss_reloc_section;
    if (!add_dynreloc(output_oxl, srel, out_address(def) + h->root.def_value,
                      static_cast<unsigned long>(h->dynsym_index), R_ARM_COPY))
      return false;
  }
  if (h == htab->root.dynamic_symbol || (!htab->is_fdpic && !htab->var.is_vxworks && h == htab->root.got_symbol))
    sym->st_shndx = SHN_ABS;
  return true;
}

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
    for (oxl_size_type off = 0; sdyn->contents != nullptr && off + dynsize <= sdyn->size; off += dynsize) {
      elf_internal_dyn dyn;
      bed->s->swap_dyn_in(dynobj, sdyn->contents + off, &dyn);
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

    if (splt->size > 0 && htab->dyn.plt_header_size != 0 && has_output(splt) && has_output(sgotplt)) {
      if (!arm_plt_write_header(htab->dyn.variant, out_address(splt), out_address(sgotplt),
                                elf32_arm_plt_out(output_oxl, htab, splt)))
        return false;
    }
    if (htab->dyn.tlsdesc_plt_offset != 0 && has_output(splt) && has_output(htab->root.got_section) &&
        !arm_plt_write_tlsdesc_trampoline(out_address(splt), htab->dyn.tlsdesc_plt_offset,
                                          out_address(htab->root.got_section), htab->dyn.tlsdesc_got_offset,
                                          out_address(sgotplt), htab->v4bx_mode, elf32_arm_plt_out(output_oxl, htab, splt)))
      return false;
    if (arm_tls_trampoline_placed(htab->dyn) && has_output(splt) &&
        !arm_put_trampoline(tls_trampoline, 3, htab->dyn.tls_trampoline, htab->v4bx_mode,
                            elf32_arm_plt_out(output_oxl, htab, splt)))
      return false;
    if (has_output(splt) && oxl_output_section(splt)->owner == output_oxl)
      elf_section_data_of(oxl_output_section(splt))->this_hdr.sh_entsize = 4;
  }

  if (sgotplt != nullptr && sgotplt->size > 0 && has_output(sgotplt)) {
    const uint32_t dynamic_address = has_output(sdyn) ? static_cast<uint32_t>(out_address(sdyn)) : 0;
    if (!put_word(output_oxl, sgotplt, 0, dynamic_address) || !put_word(output_oxl, sgotplt, 4, 0) ||
        !put_word(output_oxl, sgotplt, 8, 0))
      return false;
    elf_section_data_of(oxl_output_section(sgotplt))->this_hdr.sh_entsize = 4;
  }
  // ---- Target variants.
  return elf32_arm_variant_finish_dynamic_sections(output_oxl, info);
}

// ---- The relocation loop's part ----------------------------------------------------------------

namespace {

// The output address of an input's local symbol, with bit 0 set for Thumb
// code (a resolver is called there).
bool local_symbol_address(oxl *input_oxl, unsigned long r_symndx, oxl_vma *address)
{
  elf_sym_cache cache{};
  memset(cache.indx, 0xff, sizeof cache.indx);
  const elf_internal_sym *isym = oxl_sym_from_r_symndx(&cache, input_oxl, r_symndx);
  asection *sec = isym != nullptr ? oxl_section_from_elf_index(input_oxl, isym->st_shndx) : nullptr;
  if (sec == nullptr || !has_output(sec))
    return fail("%s: a local IFUNC without its resolver", oxl_printable_name(input_oxl));
  *address = out_address(sec) + isym->st_value +
             (arm_get_sym_branch_type(isym->st_target_internal) == ARM_BRANCH_TO_THUMB ? 1 : 0);
  return true;
}

}  // namespace

arm_dyn_reloc_action elf32_arm_dynamic_relocate(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl,
                                                asection *input_section, const elf_internal_rela *rel,
                                                elf_link_hash_entry *h, unsigned long r_symndx,
                                                elf32_arm_reloc *r, bool *unresolved)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return arm_dyn_reloc_action::apply;
  // ---- Target variants: FDPIC descriptors, fixups and GOT words; RELA addends.
  if (arm_dyn_reloc_action act{};
      elf32_arm_fdpic_relocate(output_oxl, info, input_oxl, input_section, rel, h, r_symndx, r, unresolved, &act) ||
      elf32_arm_rela_relocate(output_oxl, info, input_oxl, input_section, rel, h, r_symndx, r, unresolved, &act))
    return act;
  const unsigned int r_type = r->type;
  const bool dynamic = htab->root.dynamic_sections_created;
  const bool pic = oxl_link_pic(info);
  oxl_vma dyn_value = r->S | (r->T == ARM_BRANCH_TO_THUMB ? 1 : 0);
  const bool got_reloc = r_type == R_ARM_GOT32 || r_type == R_ARM_GOT_PREL;
  // Entries of the Thumb-2 PLT are Thumb code.
  const bool thumb_plt = htab->dyn.variant == arm_plt_variant::thumb2;
  // A branch that sizing sent to a long-branch stub stays with the stub,
  // which itself goes to the PLT entry.
  if (r->via_stub && is_branch(r_type))
    return arm_dyn_reloc_action::apply;

  // An IFUNC that binds locally is reached through its .iplt entry, by
  // calls and data alike.  Where the program takes its address the entry
  // is that address, in GOT words too; else GOT references use the entry's
  // .igot.plt word, which holds what the resolver returns.
  const elf32_arm_plt_info *iplt_info = nullptr;
  oxl_vma iplt_offset = NO_OFFSET;
  // A local IFUNC without an entry: its GOT and data words are IRELATIVE.
  bool ifunc_words = false;
  if (h != nullptr && arm_entry(h)->dyn.in_iplt && h->plt.offset != NO_OFFSET) {
    iplt_info = &arm_entry(h)->dyn.arm_plt;
    iplt_offset = h->plt.offset;
  } else if (h == nullptr) {
    if (elf32_arm_local_iplt_info *li = elf32_arm_local_iplt(input_oxl, r_symndx); li != nullptr) {
      if (li->plt_offset == NO_OFFSET) {
        ifunc_words = true;
      } else {
        // Written when the first relocation meets it.
        if ((li->plt_offset & 1) == 0) {
          oxl_vma resolver;
          if (!local_symbol_address(input_oxl, r_symndx, &resolver) ||
              !populate_iplt_entry(output_oxl, htab, li->plt_offset, li->arm_plt, resolver))
            return arm_dyn_reloc_action::failed;
          li->plt_offset |= 1;
        }
        iplt_info = &li->arm_plt;
        iplt_offset = li->plt_offset & ~oxl_vma{1};
      }
    }
  } else if (h->type == STT_ZUN_IFUNC && h->plt.offset == NO_OFFSET && arm_entry(h)->dyn.arm_plt.noncall_refcount == 0) {
    ifunc_words = got_reloc;
  }
  if (iplt_info != nullptr && has_output(htab->root.ifunc_plt_section)) {
    const elf32_arm_plt_info &p = *iplt_info;
    if (got_reloc && p.noncall_refcount == 0 && has_output(htab->root.ifunc_got_plt_section)) {
      const oxl_vma slot = out_address(htab->root.ifunc_got_plt_section) + p.got_offset;
      asection *sgot = htab->root.got_section != nullptr ? htab->root.got_section : htab->root.got_plt_section;
      r->S = r_type == R_ARM_GOT_PREL ? slot : slot - (has_output(sgot) ? out_address(sgot) : 0);
      r->from_got_tables = true;
    } else {
      const oxl_vma entry = out_address(htab->root.ifunc_plt_section) + iplt_offset;
      const bool thumb_caller = r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_JUMP24 || r_type == R_ARM_THM_JUMP19;
      const bool stub = thumb_caller && needs_thumb_stub(output_oxl, htab, p) &&
                        (r_type != R_ARM_THM_CALL || !use_blx(output_oxl, htab));
      r->S = stub ? entry - 4 : entry;
      r->T = stub || thumb_plt ? ARM_BRANCH_TO_THUMB : ARM_BRANCH_TO_ARM;
      dyn_value = entry | (thumb_plt ? 1 : 0);
    }
    r->undefined_target = false;
    *unresolved = false;
    // A GOT word holding the entry's address, and a data reference of
    // position-independent output, are finished below.
    if (is_branch(r_type) || (got_reloc && r->from_got_tables))
      return arm_dyn_reloc_action::apply;
  }

  // Branches to a PLT entry: ARM callers (and Thumb callers that can BLX)
  // enter the ARM entry, the others its Thumb stub.
  if (is_branch(r_type) && h != nullptr && h->plt.offset != NO_OFFSET && has_output(htab->root.plt_section)) {
    const oxl_vma entry = out_address(htab->root.plt_section) + h->plt.offset;
    const bool thumb_caller = r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_JUMP24 || r_type == R_ARM_THM_JUMP19;
    if (thumb_caller && needs_thumb_stub(output_oxl, htab, arm_entry(h)->dyn.arm_plt) &&
        (r_type != R_ARM_THM_CALL || !use_blx(output_oxl, htab))) {
      r->S = entry - 4;
      r->T = ARM_BRANCH_TO_THUMB;
    } else {
      r->S = entry;
      r->T = thumb_plt ? ARM_BRANCH_TO_THUMB : ARM_BRANCH_TO_ARM;
    }
    r->undefined_target = false;
    *unresolved = false;
    return arm_dyn_reloc_action::apply;
  }

  if (r_type == R_ARM_GOT32 || r_type == R_ARM_GOT_PREL) {
    asection *sgot = htab->root.got_section;
    if (!has_output(sgot) || sgot->contents == nullptr)
      return arm_dyn_reloc_action::apply;  // refused as a relocation without GOT tables
    oxl_vma *offp = elf32_arm_got_offset_slot(h, input_oxl, r_symndx);
    if (offp == nullptr)
      return arm_dyn_reloc_action::apply;
    if (*offp == NO_OFFSET)
      return arm_dyn_reloc_action::apply;
    const oxl_vma off = *offp & ~oxl_vma{1};
    const oxl_vma slot = out_address(sgot) + off;
    const bool preemptible = h != nullptr && h->dynsym_index != -1 && !refs_local(info, h);
    if (preemptible && dynamic)
      *unresolved = false;
    if ((*offp & 1) == 0) {
      if (preemptible) {
        if (dynamic && !add_dynreloc(output_oxl, htab->root.got_reloc_section, slot,
                                     static_cast<unsigned long>(h->dynsym_index), R_ARM_GLOB_DAT))
          return arm_dyn_reloc_action::failed;
      } else if (ifunc_words) {
        if (!add_dynreloc(output_oxl, dynamic ? htab->root.got_reloc_section : htab->root.ifunc_plt_reloc_section,
                          slot, 0, R_ARM_IRELATIVE) ||
            !put_word(output_oxl, sgot, off, static_cast<uint32_t>(dyn_value)))
          return arm_dyn_reloc_action::failed;
      } else {
        if (pic && !(h != nullptr && undefweak(h) && elf_visibility(h) != STV_DEFAULT) &&
            !add_dynreloc(output_oxl, htab->root.got_reloc_section, slot, 0, R_ARM_RELATIVE))
          return arm_dyn_reloc_action::failed;
        if (!put_word(output_oxl, sgot, off, static_cast<uint32_t>(dyn_value)))
          return arm_dyn_reloc_action::failed;
      }
      *offp |= 1;
    }
    // GOT32 is relative to the GOT, whose address the loop takes from the
    // same section.
    r->S = r_type == R_ARM_GOT_PREL ? slot : off;
    r->T = ARM_BRANCH_TO_ARM;
    r->from_got_tables = true;
    r->undefined_target = false;
    return arm_dyn_reloc_action::apply;
  }

  // General-dynamic and initial-exec TLS slots of global symbols: filled
  // here when the link knows the values, else given to the dynamic linker.
  if (r_type == R_ARM_TLS_GD32 || r_type == R_ARM_TLS_IE32) {
    asection *sgot = htab->root.got_section;
    oxl_vma *offp = nullptr;
    unsigned char kind = 0;
    if (h != nullptr) {
      offp = &h->got.offset;
      kind = arm_entry(h)->tls_kind;
    } else if (r_symndx < elf_local_symbol_count(input_oxl) && elf_tdata(input_oxl)->local_got.offsets != nullptr &&
               elf32_arm_tdata(input_oxl)->local_tls_kinds != nullptr) {
      offp = &elf_tdata(input_oxl)->local_got.offsets[r_symndx];
      kind = reinterpret_cast<const unsigned char *>(elf32_arm_tdata(input_oxl)->local_tls_kinds)[r_symndx];
    }
    if (!has_output(sgot) || sgot->contents == nullptr || offp == nullptr || *offp == NO_OFFSET || kind == 0)
      return arm_dyn_reloc_action::apply;  // refused as a relocation without GOT tables
    long indx = 0;
    if (h != nullptr && will_call_finish(dynamic, pic, h) && (!pic || !refs_local(info, h))) {
      indx = h->dynsym_index;
      *unresolved = false;
    }
    const oxl_vma off = *offp & ~oxl_vma{1};
    const oxl_vma base = out_address(sgot);
    if ((*offp & 1) == 0) {
      elf32_arm_reloc_output tls = elf32_arm_reloc_output_of(output_oxl);
      if (htab->root.tls_sec != nullptr) {
        tls.has_tls = true;
        tls.tls_vma = htab->root.tls_sec->vma;
        tls.tls_alignment_power = htab->root.tls_sec->alignment_power;
      }
      const elf32_arm_static_tls words = elf32_arm_static_tls_words(tls, r->S);
      const bool relocs = (pic || indx != 0) && (h == nullptr || elf_visibility(h) == STV_DEFAULT || !undefweak(h));
      const auto sym = static_cast<unsigned long>(indx);
      asection *srelgot = htab->root.got_reloc_section;
      oxl_vma cur = off;
      if ((kind & TLS_KIND_GD) != 0) {
        if (relocs) {
          if (!add_dynreloc(output_oxl, srelgot, base + cur, sym, R_ARM_TLS_DTPMOD32))
            return arm_dyn_reloc_action::failed;
          if (indx == 0 ? !put_word(output_oxl, sgot, cur + 4, words.gd_offset)
                        : !add_dynreloc(output_oxl, srelgot, base + cur + 4, sym, R_ARM_TLS_DTPOFF32))
            return arm_dyn_reloc_action::failed;
        } else if (!put_word(output_oxl, sgot, cur, words.gd_module) ||
                   !put_word(output_oxl, sgot, cur + 4, words.gd_offset)) {
          return arm_dyn_reloc_action::failed;
        }
        cur += 8;
      }
      if ((kind & TLS_KIND_IE) != 0) {
        if (relocs) {
          // ---- Target variants: a RELA record carries the offset a REL
          // one leaves in the word.
          const uint32_t a = indx == 0 ? words.gd_offset : 0;
          const bool rela = record_size(srelgot) != REL_SIZE;
          if (!add_dynreloc(output_oxl, srelgot, base + cur, sym, R_ARM_TLS_TPOFF32, rela ? a : 0) ||
              !put_word(output_oxl, sgot, cur, rela ? 0 : a))
            return arm_dyn_reloc_action::failed;
        } else if (!put_word(output_oxl, sgot, cur, words.ie_offset)) {
          return arm_dyn_reloc_action::failed;
        }
      }
      *offp |= 1;
    }
    // The initial-exec word follows a general-dynamic pair.
    const oxl_vma slot = (kind & TLS_KIND_GD) != 0 && r_type != R_ARM_TLS_GD32 ? off + 8 : off;
    r->S = base + slot;
    r->T = ARM_BRANCH_TO_ARM;
    r->from_got_tables = true;
    r->undefined_target = false;
    return arm_dyn_reloc_action::apply;
  }

  // The local-dynamic module pair: the dynamic linker gives a shared
  // object its module number; an executable is module 1.  The offset word
  // stays 0, each variable's own offset comes with R_ARM_TLS_LDO32.
  if (r_type == R_ARM_TLS_LDM32) {
    asection *sgot = htab->root.got_section;
    if (!has_output(sgot) || sgot->contents == nullptr || htab->dyn.tls_ldm_got == NO_OFFSET)
      return arm_dyn_reloc_action::apply;  // refused as a relocation without GOT tables
    const oxl_vma off = htab->dyn.tls_ldm_got & ~oxl_vma{1};
    if ((htab->dyn.tls_ldm_got & 1) == 0) {
      if (pic ? !add_dynreloc(output_oxl, htab->root.got_reloc_section, out_address(sgot) + off, 0,
                              R_ARM_TLS_DTPMOD32) ||
                    !put_word(output_oxl, sgot, off, 0)
              : !put_word(output_oxl, sgot, off, 1))
        return arm_dyn_reloc_action::failed;
      if (!put_word(output_oxl, sgot, off + 4, 0))
        return arm_dyn_reloc_action::failed;
      htab->dyn.tls_ldm_got |= 1;
    }
    r->S = out_address(sgot) + off;
    r->T = ARM_BRANCH_TO_ARM;
    r->from_got_tables = true;
    r->undefined_target = false;
    return arm_dyn_reloc_action::apply;
  }

  // TLS descriptor sequences that stay (position-independent output): the
  // descriptor in .got.plt gets its R_ARM_TLS_DESC on first use, the
  // sequence's word points to it and its call goes to the trampoline.
  if (r_type == R_ARM_TLS_GOTDESC || r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL) {
    asection *sgotplt = htab->root.got_plt_section, *splt = htab->root.plt_section;
    // A global's descriptor offset and written mark, or a local's (whose
    // offset keeps the mark in bit 0).
    oxl_vma desc_offset = NO_OFFSET;
    bool written = false;
    oxl_vma *local_desc = nullptr;
    if (h != nullptr) {
      desc_offset = arm_entry(h)->dyn.tlsdesc_got_offset;
      written = arm_entry(h)->dyn.tlsdesc_written;
    } else if (oxl_vma *a = elf32_arm_tdata(input_oxl)->local_tlsdesc_got_offsets;
               a != nullptr && r_symndx < elf_local_symbol_count(input_oxl) && a[r_symndx] != NO_OFFSET) {
      local_desc = &a[r_symndx];
      desc_offset = *local_desc & ~oxl_vma{1};
      written = (*local_desc & 1) != 0;
    }
    if (desc_offset == NO_OFFSET || !has_output(sgotplt) || !has_output(splt) || !arm_tls_trampoline_placed(htab->dyn))
      return arm_dyn_reloc_action::apply;  // refused as a relocation without TLS tables
    long indx = 0;
    if (h != nullptr && will_call_finish(dynamic, pic, h) && (!pic || !refs_local(info, h))) {
      indx = h->dynsym_index;
      *unresolved = false;
    }
    const oxl_vma desc = htab->dyn.gotplt_jump_table_size + desc_offset;
    if (!written) {
      asection *srel = htab->root.plt_reloc_section;
      const oxl_vma slot = htab->dyn.next_tlsdesc_slot++;
      // ---- Target variants: RELA records (VxWorks) are 12 bytes.
      const unsigned int rsize = record_size(srel);
      if (srel == nullptr || srel->contents == nullptr || (slot + 1) * rsize > srel->size) {
        fail("%s: more PLT relocations than were sized", srel != nullptr ? srel->name : ".rel.plt");
        return arm_dyn_reloc_action::failed;
      }
      elf_internal_rela rela{};
      rela.r_offset = out_address(sgotplt) + desc;
      rela.r_info = (static_cast<uint64_t>(indx) << 8) | R_ARM_TLS_DESC;
      if (rsize != REL_SIZE)
        get_elf_backend_data(output_oxl)->s->swap_reloca_out(output_oxl, &rela, srel->contents + slot * rsize);
      else
        get_elf_backend_data(output_oxl)->s->swap_reloc_out(output_oxl, &rela, srel->contents + slot * REL_SIZE);
      uint32_t first = 0;
      if (indx == 0) {
        // The variable's own address: a call sent to a long-branch stub
        // has the stub's in r->S.
        oxl_vma value = r->S;
        if (r->via_stub && h != nullptr)
          value = elf_defined(h) && has_output(h->root.def_section) ? out_address(h->root.def_section) + h->root.def_value
                                                                     : 0;
        else if (r->via_stub && !local_symbol_address(input_oxl, r_symndx, &value))
          return arm_dyn_reloc_action::failed;
        first = htab->root.tls_sec != nullptr ? static_cast<uint32_t>(value - htab->root.tls_sec->vma) : 0;
      } else if ((info->flags & DF_BIND_NOW) == 0) {
        first = 0x80000000u + static_cast<uint32_t>(indx);
      }
      if (!put_word(output_oxl, sgotplt, desc, first) || !put_word(output_oxl, sgotplt, desc + 4, 0))
        return arm_dyn_reloc_action::failed;
      if (h != nullptr)
        arm_entry(h)->dyn.tlsdesc_written = true;
      else
        *local_desc |= 1;
    }
    if (r_type == R_ARM_TLS_GOTDESC) {
      r->S = out_address(sgotplt) + desc;
    } else if (!r->via_stub) {
      // (A call that cannot reach the trampoline goes to its long-branch
      // stub, which sizing made.)
      r->S = out_address(splt) + htab->dyn.tls_trampoline;
      r->T = ARM_BRANCH_TO_ARM;
    }
    r->from_got_tables = true;
    r->undefined_target = false;
    return arm_dyn_reloc_action::apply;
  }

  // Data relocations of position-independent output.
  const bool data = r_type == R_ARM_ABS32 || r_type == R_ARM_ABS32_NOI || r_type == R_ARM_REL32 ||
                    r_type == R_ARM_REL32_NOI;
  if (!data || !(pic || htab->root.is_relocatable_executable) || (input_section->flags & OXL_SEC_ALLOC) == 0 ||
      r_symndx == 0)
    return arm_dyn_reloc_action::apply;
  const bool rel32 = r_type == R_ARM_REL32 || r_type == R_ARM_REL32_NOI;
  if (rel32 && (h == nullptr || calls_local(info, h)))
    return arm_dyn_reloc_action::apply;
  if (h != nullptr && undefweak(h) && (elf_visibility(h) != STV_DEFAULT || info->dynamic_undefined_weak == 0))
    return arm_dyn_reloc_action::apply;
  if (rel32 && !h->def_regular) {
    const reloc_howto *howto = elf32_arm_howto_from_type(r_type);
    _oxl_error_handler("%pB: relocation %s against external or undefined symbol `%s' can not be used when making "
                       "a %s; recompile with -fPIC",
                       input_oxl, howto != nullptr ? howto->name : "?", h->root.root.string,
                       info->output_kind == output_dll ? "shared object" : "PIE executable");
    return arm_dyn_reloc_action::refused;
  }
  *unresolved = false;
  asection *sreloc = elf_section_link(input_section)->sreloc;
  if (sreloc == nullptr) {
    fail("%s: no dynamic relocation section", input_section->name);
    return arm_dyn_reloc_action::failed;
  }
  const oxl_vma where = _oxl_elf_section_offset(output_oxl, info, input_section, rel->r_offset);
  if (where == NO_OFFSET || where == NO_OFFSET - 1) {
    // The place left the output; its record stays, empty.
    if (!add_dynreloc(output_oxl, sreloc, 0, 0, R_ARM_NONE))
      return arm_dyn_reloc_action::failed;
    return where == NO_OFFSET ? arm_dyn_reloc_action::done : arm_dyn_reloc_action::apply;
  }
  const oxl_vma offset = out_address(input_section) + where;
  const bool keep_symbol = h != nullptr && h->dynsym_index != -1 &&
                           !(pic && h->def_regular && (info->output_kind == output_pie || info->symbolic));
  if (keep_symbol) {
    if (!add_dynreloc(output_oxl, sreloc, offset, static_cast<unsigned long>(h->dynsym_index), r_type))
      return arm_dyn_reloc_action::failed;
    // The in-place addend serves the dynamic relocation.
    return arm_dyn_reloc_action::done;
  }
  if (rel32)
    return arm_dyn_reloc_action::apply;
  if (!add_dynreloc(output_oxl, sreloc, offset, 0, ifunc_words ? R_ARM_IRELATIVE : R_ARM_RELATIVE))
    return arm_dyn_reloc_action::failed;
  return arm_dyn_reloc_action::apply;
}

// ---- Mapping symbols of the PLT -----------------------------------------------------------------

namespace {

struct plt_map_out {
  oxl *output;
  oxl_link_info *info;
  elf32_arm_link_hash_table *htab;
  void *finfo;
  elf_output_symbol_fn func;
  bool failed;
};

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
  const arm_plt_map m = arm_plt_map_symbols(htab->dyn.variant, offset & ~oxl_vma{1}, iplt ? 0 : htab->dyn.plt_header_size,
                                            htab->dyn.plt_entry_size, needs_thumb_stub(o->output, htab, p),
                                            elf32_arm_reloc_output_of(o->output).thumb_only);
  return emit_map(o, s, m);
}

bool map_global_entry(elf_link_hash_entry *h, void *data)
{
  auto *o = static_cast<plt_map_out *>(data);
  if (h->root.state == LINK_HASH_INDIRECT)
    return true;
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
    m.sym[m.count++] = {'d', htab->dyn.tlsdesc_plt_offset + 24};
    if (!emit_map(&o, splt, m))
      return false;
  }
  if (plt && arm_tls_trampoline_placed(htab->dyn)) {
    arm_plt_map m;
    m.sym[m.count++] = {'a', htab->dyn.tls_trampoline};
    if (!emit_map(&o, splt, m))
      return false;
  }
  return true;
}
