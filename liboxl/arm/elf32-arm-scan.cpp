// The first link pass over an ARM input section's relocations: what each
// symbol needs (PLT, GOT entry kinds, pointer equality) and the
// relocations that cannot be linked into the output at all.

#include "elf32-arm-const.h"
#include "elf32-arm-link.h"

namespace {

// The GOT entry rule: kinds of one symbol combine.
void add_got_kind(elf32_arm_link_hash_entry *eh, unsigned char kind)
{
  eh->root.got.refcount += 1;
  const unsigned char old = eh->tls_kind;
  auto gd_like = [](unsigned char k) { return (k & (TLS_KIND_GD | TLS_KIND_GDESC)) != 0; };
  if (gd_like(old) && gd_like(kind))
    kind |= old;
  if (old != 0 && old != TLS_KIND_NORMAL && kind != TLS_KIND_NORMAL)
    kind |= old;
  if ((kind & TLS_KIND_IE) != 0 && (kind & TLS_KIND_GDESC) != 0)
    kind &= static_cast<unsigned char>(~TLS_KIND_GDESC);
  if (kind != old)
    eh->tls_kind = kind;
}

}  // namespace

arm_reloc_reference arm_pic_data_reference(unsigned int r_type, bool local)
{
  // A pc-relative reference to a local needs no dynamic record.
  arm_reloc_reference ref;
  const reloc_howto *howto = elf32_arm_howto_from_type(r_type);
  if (local && howto != nullptr && howto->pc_relative)
    ref.call = ref.local_target = true;
  else
    ref.may_become_dynamic = true;
  return ref;
}

bool elf32_arm_scan_symbol_needs(oxl *abfd, oxl_link_info *info, asection *sec, const elf_internal_rela *relocs)
{
  if (oxl_link_relocatable(info))
    return true;
  if (!is_arm_elf(abfd))
    oxl_assert("elf32-arm", __LINE__);
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  const oxl_size_type nsyms = elf32_arm_symbol_count(abfd);
  const size_t nlocals = elf_local_symbol_count(abfd);
  elf_link_hash_entry **sym_hashes = elf_tdata(abfd)->sym_hashes;
  // Whether a data reference may need a dynamic record: the same for every
  // relocation of the section.
  const bool pic_alloc = (oxl_link_pic(info) || htab->root.is_relocatable_executable || htab->is_fdpic) &&
                         (sec->flags & OXL_SEC_ALLOC) != 0;

  // The entries this pass meets first after the symbols were read.
  const elf32_arm_reloc_symbol_prefetch prefetch(relocs, sec->reloc_count, sym_hashes, nlocals, nsyms,
                                                 [](unsigned int) { return true; });
  const bool fetch = prefetch.on();
  const elf_internal_rela *rel_end = relocs + sec->reloc_count;
  for (const elf_internal_rela *rel = relocs; rel < rel_end; rel++) {
    if (fetch)
      prefetch.ahead(static_cast<size_t>(rel - relocs));
    const unsigned long r_symndx = static_cast<unsigned long>(rel->r_info >> 8);
    unsigned int r_type = arm_real_reloc_type(htab, static_cast<unsigned int>(rel->r_info & 0xff));
    if (r_symndx >= nsyms && !(r_symndx == 0 && nsyms == 0)) {
      _oxl_error_handler("%pB: bad symbol index: %d", abfd, static_cast<int>(r_symndx));
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    elf_link_hash_entry *h = nullptr;
    if (r_symndx >= nlocals && sym_hashes != nullptr)
      h = sym_hashes[r_symndx - nlocals] != nullptr ? elf_real_entry(sym_hashes[r_symndx - nlocals]) : nullptr;
    auto *eh = reinterpret_cast<elf32_arm_link_hash_entry *>(h);
    r_type = elf32_arm_tls_transition(info, r_type, h);

    const arm_reloc_reference ref = arm_reloc_reference_of(r_type, pic_alloc, h == nullptr);
    const bool is_call = ref.call, may_need_local_target = ref.local_target,
               may_become_dynamic = ref.may_become_dynamic;
    unsigned char got_kind = 0;
    switch (r_type) {
    case R_ARM_MOVW_ABS_NC:
    case R_ARM_MOVT_ABS:
    case R_ARM_THM_MOVW_ABS_NC:
    case R_ARM_THM_MOVT_ABS:
      if (oxl_link_pic(info)) {
        const reloc_howto *howto = elf32_arm_howto_from_type(r_type);
        _oxl_error_handler("%pB: relocation %s against `%s' can not be used when making a shared object; "
                           "recompile with -fPIC",
                           abfd, howto != nullptr ? howto->name : "?",
                           h != nullptr ? h->root.root.string : "a local symbol");
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      [[fallthrough]];
    case R_ARM_ABS32:
    case R_ARM_ABS32_NOI:
      if (h != nullptr && oxl_link_executable(info))
        h->pointer_equality_needed = 1;
      break;
    case R_ARM_GOT32:
    case R_ARM_GOT_PREL:
      got_kind = TLS_KIND_NORMAL;
      break;
    case R_ARM_TLS_GD32:
    case R_ARM_TLS_GD32_FDPIC:
      got_kind = TLS_KIND_GD;
      break;
    case R_ARM_TLS_IE32:
    case R_ARM_TLS_IE32_FDPIC:
      got_kind = TLS_KIND_IE;
      if (!oxl_link_executable(info))
        info->flags |= DF_STATIC_TLS;
      break;
    case R_ARM_TLS_GOTDESC:
    case R_ARM_TLS_CALL:
    case R_ARM_THM_TLS_CALL:
    case R_ARM_TLS_DESCSEQ:
    case R_ARM_THM_TLS_DESCSEQ:
      got_kind = TLS_KIND_GDESC;
      break;
    case R_ARM_ZUN_VTINHERIT:
      // For collection: which vtable this one's slots come from.
      if (!oxl_elf_gc_record_vtinherit(abfd, sec, h, rel->r_offset))
        return false;
      break;
    case R_ARM_ZUN_VTENTRY:
      // For collection: a vtable slot in use; it names the vtable.
      if (h == nullptr) {
        oxl_assert("elf32-arm", __LINE__);
        break;
      }
      if (!oxl_elf_gc_record_vtentry(abfd, sec, h, static_cast<oxl_vma>(rel->r_addend)))
        return false;
      break;
    case R_ARM_GOTFUNCDESC:
      if (h == nullptr) {
        // Not linkable: a report and a failed link, never a stop.
        _oxl_error_handler("%pB: R_ARM_GOTFUNCDESC against a local symbol is not supported", abfd);
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      break;
    default:
      break;
    }
    if (got_kind != 0 && eh != nullptr)
      add_got_kind(eh, got_kind);

    if (h != nullptr) {
      if (is_call)
        h->needs_plt = 1;
      else if (may_need_local_target)
        h->non_got_ref = 1;
    }
    if (may_become_dynamic && htab->is_fdpic && !oxl_link_pic(info) && h == nullptr && r_type != R_ARM_ABS32 &&
        r_type != R_ARM_ABS32_NOI) {
      // An FDPIC executable can fix up only absolute words at load time.
      const reloc_howto *howto = elf32_arm_howto_from_type(r_type);
      _oxl_error_handler("FDPIC does not yet support %s relocation to become dynamic for executable",
                         howto != nullptr ? howto->name : "?");
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
  }
  return true;
}
