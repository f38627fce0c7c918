// ARM dynamic linking, the relocation loop's part: branches to symbols
// with PLT entries go to the entry, GOT relocations get their slot
// (filled, or given a dynamic relocation, on first use), and data
// relocations of position-independent output become dynamic relocations.

#include "elf32-arm-dynamic-parts.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-stub-link.h"

#include <cstring>
#include <optional>

using namespace arm_dyn;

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

// A branch to a global symbol's .plt entry: ARM callers (and Thumb callers
// that can BLX) enter the ARM entry, the others its Thumb stub.  False
// when the symbol has no such entry.  Reads only.
bool send_to_plt(oxl *output_oxl, const elf32_arm_link_hash_table *htab, unsigned int r_type,
                 const elf_link_hash_entry *h, elf32_arm_reloc *r)
{
  if (!elf_arm_reloc_reaches_plt(r_type) || h == nullptr || h->plt.offset == NO_OFFSET ||
      !has_output(htab->root.plt_section))
    return false;
  const oxl_vma entry = out_address(htab->root.plt_section) + h->plt.offset;
  const bool thumb_caller = elf_arm_reloc_thumb_caller(r_type);
  const auto *ah = reinterpret_cast<const elf32_arm_link_hash_entry *>(h);
  if (thumb_caller && needs_thumb_stub(output_oxl, htab, ah->dyn.arm_plt) &&
      (r_type != R_ARM_THM_CALL || !use_blx(output_oxl, htab))) {
    r->S = entry - 4;
    r->T = ARM_BRANCH_TO_THUMB;
  } else {
    r->S = entry;
    r->T = htab->dyn.variant == arm_plt_variant::thumb2 ? ARM_BRANCH_TO_THUMB : ARM_BRANCH_TO_ARM;
  }
  r->undefined_target = false;
  return true;
}

// One relocation of a final link as the dynamic tables see it; each step
// below handles its kind of relocation (an empty result: not its kind).
struct dyn_relocation {
  oxl *output_oxl;
  oxl_link_info *info;
  oxl *input_oxl;
  asection *input_section;
  const elf_internal_rela *rel;
  elf_link_hash_entry *h;
  unsigned long r_symndx;
  elf32_arm_reloc *r;
  bool *unresolved;
  elf32_arm_link_hash_table *htab;
  unsigned int r_type;
  bool dynamic;
  bool pic;
  bool got_reloc;
  // Entries of the Thumb-2 PLT are Thumb code.
  bool thumb_plt;
  // What a dynamic relocation or a GOT word holds for the symbol.
  oxl_vma dyn_value;
  // A local IFUNC without an entry: its GOT and data words are IRELATIVE.
  bool ifunc_words = false;

  // An IFUNC that binds locally is reached through its .iplt entry, by
  // calls and data alike.  Where the program takes its address the entry
  // is that address, in GOT words too; else GOT references use the entry's
  // .igot.plt word, which holds what the resolver returns.
  std::optional<arm_dyn_reloc_action> ifunc()
  {
    const elf32_arm_plt_info *iplt_info = nullptr;
    oxl_vma iplt_offset = NO_OFFSET;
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
    } else if (h->type == STT_ZUN_IFUNC && h->plt.offset == NO_OFFSET &&
               arm_entry(h)->dyn.arm_plt.noncall_refcount == 0) {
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
        const bool thumb_caller = elf_arm_reloc_thumb_caller(r_type);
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
      if (elf_arm_reloc_reaches_plt(r_type) || (got_reloc && r->from_got_tables))
        return arm_dyn_reloc_action::apply;
    }
    return std::nullopt;
  }

  // Branches to a PLT entry: ARM callers (and Thumb callers that can BLX)
  // enter the ARM entry, the others its Thumb stub.
  std::optional<arm_dyn_reloc_action> plt_branch()
  {
    if (send_to_plt(output_oxl, htab, r_type, h, r)) {
      *unresolved = false;
      return arm_dyn_reloc_action::apply;
    }
    return std::nullopt;
  }

  // GOT32 and GOT_PREL: the symbol's GOT word, filled (or given a dynamic
  // relocation) on first use.
  std::optional<arm_dyn_reloc_action> got_slot()
  {
    if (!got_reloc)
      return std::nullopt;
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
    return std::nullopt;
  }

  // General-dynamic and initial-exec TLS slots of global symbols: filled
  // here when the link knows the values, else given to the dynamic linker.
  std::optional<arm_dyn_reloc_action> tls_slots()
  {
    if (r_type != R_ARM_TLS_GD32 && r_type != R_ARM_TLS_IE32)
      return std::nullopt;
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
    return std::nullopt;
  }

  // The local-dynamic module pair: the dynamic linker gives a shared
  // object its module number; an executable is module 1.  The offset word
  // stays 0, each variable's own offset comes with R_ARM_TLS_LDO32.
  std::optional<arm_dyn_reloc_action> tls_module_pair()
  {
    if (r_type != R_ARM_TLS_LDM32)
      return std::nullopt;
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
    return std::nullopt;
  }

  // TLS descriptor sequences that stay (position-independent output): the
  // descriptor in .got.plt gets its R_ARM_TLS_DESC on first use, the
  // sequence's word points to it and its call goes to the trampoline.
  std::optional<arm_dyn_reloc_action> tls_descriptor()
  {
    if (r_type != R_ARM_TLS_GOTDESC && r_type != R_ARM_TLS_CALL && r_type != R_ARM_THM_TLS_CALL)
      return std::nullopt;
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
          value = elf_defined(h) && has_output(h->root.def_section)
                      ? out_address(h->root.def_section) + h->root.def_value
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
    return std::nullopt;
  }

  // Data relocations of position-independent output.
  arm_dyn_reloc_action pic_data()
  {
    const bool data = elf_arm_reloc_pic_data(r_type);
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
};

}  // namespace

bool elf32_arm_plt_branch_only(oxl *output_oxl, oxl_link_info *info, unsigned int r_type, const elf_link_hash_entry *h,
                               elf32_arm_reloc *r)
{
  const elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  // Not a variant's, nor an IFUNC's (the .iplt step comes first).
  if (htab == nullptr || htab->is_fdpic || !htab->use_rel || h == nullptr ||
      reinterpret_cast<const elf32_arm_link_hash_entry *>(h)->dyn.in_iplt || h->type == STT_ZUN_IFUNC)
    return false;
  return send_to_plt(output_oxl, htab, r_type, h, r);
}

bool elf32_arm_dynamic_steps_needed(oxl_link_info *info, oxl *input_oxl)
{
  const elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  return htab->is_fdpic || !htab->use_rel || has_output(htab->root.plt_section) ||
         has_output(htab->root.got_section) || has_output(htab->root.ifunc_plt_section) || oxl_link_pic(info) ||
         htab->root.is_relocatable_executable || elf32_arm_tdata(input_oxl)->local_iplt != nullptr;
}

arm_dyn_reloc_action elf32_arm_dynamic_relocate(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl,
                                                asection *input_section, const elf_internal_rela *rel,
                                                elf_link_hash_entry *h, unsigned long r_symndx, elf32_arm_reloc *r,
                                                bool *unresolved)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return arm_dyn_reloc_action::apply;
  // ---- Target variants: FDPIC descriptors, fixups and GOT words; RELA addends.
  // (Tested here first: most links are neither, and the test is cheaper
  // than the calls.)
  if (arm_dyn_reloc_action act{};
      (htab->is_fdpic &&
       elf32_arm_fdpic_relocate(output_oxl, info, input_oxl, input_section, rel, h, r_symndx, r, unresolved, &act)) ||
      (!htab->use_rel && !htab->is_fdpic &&
       elf32_arm_rela_relocate(output_oxl, info, input_oxl, input_section, rel, h, r_symndx, r, unresolved, &act)))
    return act;
  // A branch that sizing sent to a long-branch stub stays with the stub,
  // which itself goes to the PLT entry.
  if (r->via_stub && elf_arm_reloc_reaches_plt(r->type))
    return arm_dyn_reloc_action::apply;
  if (!elf32_arm_dynamic_step_may_act(r->type,
                                      (oxl_link_pic(info) || htab->root.is_relocatable_executable) &&
                                          (input_section->flags & OXL_SEC_ALLOC) != 0,
                                      h, input_oxl, r_symndx))
    return arm_dyn_reloc_action::apply;
  // A link without PLT, GOT and dynamic data relocations (a plain static
  // one) gives every step below nothing to do: each finds its table
  // missing and leaves the relocation to be applied as it stands.  Only a
  // local IFUNC's entry would still be written; such an input is seen
  // out.
  if (!has_output(htab->root.plt_section) && !has_output(htab->root.got_section) &&
      !has_output(htab->root.ifunc_plt_section) && !oxl_link_pic(info) && !htab->root.is_relocatable_executable &&
      (h != nullptr || elf32_arm_tdata(input_oxl)->local_iplt == nullptr))
    return arm_dyn_reloc_action::apply;
  dyn_relocation d{output_oxl,
                   info,
                   input_oxl,
                   input_section,
                   rel,
                   h,
                   r_symndx,
                   r,
                   unresolved,
                   htab,
                   r->type,
                   htab->root.dynamic_sections_created,
                   oxl_link_pic(info),
                   r->type == R_ARM_GOT32 || r->type == R_ARM_GOT_PREL,
                   htab->dyn.variant == arm_plt_variant::thumb2,
                   r->S | (r->T == ARM_BRANCH_TO_THUMB ? 1 : 0)};
  // Called directly, not through a table of steps, so that each step's
  // test of its kind is inlined: every relocation of a link passes here.
  std::optional<arm_dyn_reloc_action> act = d.ifunc();
  if (!act)
    act = d.plt_branch();
  if (!act)
    act = d.got_slot();
  if (!act)
    act = d.tls_slots();
  if (!act)
    act = d.tls_module_pair();
  if (!act)
    act = d.tls_descriptor();
  return act ? *act : d.pic_data();
}
