// The ARM section relocation loop: for every relocation of an input
// section, the symbol is resolved, relocations against discarded sections
// are neutralised, a relocatable link moves section-symbol addends, and a
// final link applies the relocation and reports what went wrong.

#include "elf32-arm-const.h"
#include "elf32-arm-dynamic.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-insn.h"
#include "elf32-arm-link.h"
#include "elf32-arm-relapply.h"
#include "elf32-arm-stub-link.h"

#include <array>

namespace {

// osec: the section's output section.
bool section_discarded(const asection *sec, const asection *osec)
{
  return !oxl_is_abs_section(sec) && osec != nullptr && oxl_is_abs_section(osec) &&
         sec->sec_info_type != SEC_INFO_TYPE_MERGE && sec->sec_info_type != SEC_INFO_TYPE_JUST_SYMS;
}

// By type number, asked twice of every relocation.
constexpr std::array<bool, 256> tls_reloc_types = [] {
  std::array<bool, 256> t{};
  for (unsigned int i = 0; i < t.size(); i++)
    t[i] = i == 17 || i == 18 || i == 19 || (i >= 90 && i <= 93) || (i >= 104 && i <= 108) || i == 129 ||
           (i >= 165 && i <= 167);
  return t;
}();

bool is_tls_reloc(unsigned int t)
{
  return t < tls_reloc_types.size() && tls_reloc_types[t];
}

// What every relocation of the output shares.
elf32_arm_reloc_output output_facts(oxl *output_oxl, oxl_link_info *info, const elf32_arm_link_hash_table *globals)
{
  elf32_arm_reloc_output out = elf32_arm_reloc_output_of(output_oxl);
  // BLX exists from ARMv5T on.
  out.use_blx = globals->use_blx != 0 || out.cpu_arch >= TAG_CPU_ARCH_V5T;
  out.v4bx_mode = static_cast<unsigned int>(globals->v4bx_mode);
  out.shared = info->output_kind == output_dll;
  const elf_link_hash_table *htab = &globals->root;
  if (htab->tls_sec != nullptr) {
    out.has_tls = true;
    out.tls_vma = htab->tls_sec->vma;
    out.tls_alignment_power = htab->tls_sec->alignment_power;
  }
  asection *got = htab->got_section != nullptr ? htab->got_section : htab->got_plt_section;
  if (got != nullptr && oxl_output_section(got) != nullptr) {
    out.has_got = true;
    out.got_vma = oxl_output_section(got)->vma + oxl_output_offset(got);
  }
  return out;
}

// A REL addend moved by d: the field keeps the bits outside its mask.  A
// field that does not lie in the contents is left to the apply step.
void move_rel_addend(const reloc_howto *howto, unsigned int r_type, oxl_contents contents, oxl_vma offset, oxl_vma d)
{
  uint32_t w = 0;
  if (r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_JUMP24) {
    // The J1 and J2 bits carry the offset past 4 MiB; nearer, they read the
    // same as the older Thumb BL pair's.
    if (arm_get_thumb32(contents, offset, &w))
      arm_put_thumb32(contents, offset, thumb_bl_with_offset(w, thumb_bl_offset(w) + static_cast<int64_t>(d)));
    return;
  }
  if (!arm_get_insn32(contents, offset, &w))
    return;
  const uint64_t mask = howto->src_mask;
  int64_t addend = static_cast<int64_t>(w & mask);
  // Sign-extend from the top of the mask.
  if (mask != 0 && (mask & (mask + 1)) == 0 && (static_cast<uint64_t>(addend) & ((mask >> 1) + 1)) != 0)
    addend -= static_cast<int64_t>(mask) + 1;
  const bool shifted = r_type == R_ARM_PC24 || r_type == R_ARM_PLT32 || r_type == R_ARM_CALL || r_type == R_ARM_JUMP24;
  if (shifted)
    addend <<= howto->size;
  addend += static_cast<int64_t>(d);
  if (shifted)
    addend >>= howto->rightshift;
  arm_put_insn32(contents, offset,
                 static_cast<uint32_t>((w & ~howto->dst_mask) | (static_cast<uint64_t>(addend) & howto->dst_mask)));
}

void report(oxl_link_info *info, reloc_status r, elf_link_hash_entry *h, const char *name, const reloc_howto *howto,
            oxl *input_oxl, asection *input_section, oxl_vma offset, const char *message)
{
  const oxl_link_callbacks *cb = info->link_callbacks;
  if (cb == nullptr)
    return;
  switch (r) {
  case RELOC_STATUS_OVERFLOW:
    if ((h == nullptr || h->root.state != LINK_HASH_UNDEFINED) && cb->reloc_overflow != nullptr)
      cb->reloc_overflow(info, h != nullptr ? &h->root : nullptr, name, howto->name, 0, input_oxl, input_section,
                         offset);
    return;
  case RELOC_STATUS_UNDEFINED:
    if (cb->undefined_symbol != nullptr)
      cb->undefined_symbol(info, name, input_oxl, input_section, offset, true);
    return;
  case RELOC_STATUS_OUT_OF_RANGE:
    message = "out of range";
    break;
  case RELOC_STATUS_NOT_SUPPORTED:
    message = "unsupported relocation";
    break;
  case RELOC_STATUS_DANGEROUS:
    if (message == nullptr)
      message = "dangerous relocation";
    break;
  default:
    message = "unknown error";
    break;
  }
  if (cb->reloc_dangerous != nullptr)
    cb->reloc_dangerous(info, message, input_oxl, input_section, offset);
}

}  // namespace

int elf32_arm_relocate_section(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, asection *input_section,
                               oxl_byte *contents, elf_internal_rela *relocs, elf_internal_sym *local_syms,
                               asection **local_sections)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  if (globals == nullptr)
    return 0;
  elf_object_data *it = elf_tdata(input_oxl);
  elf_internal_shdr *symtab_hdr = &it->symtab_hdr;
  elf_link_hash_entry **sym_hashes = it->sym_hashes;
  const size_t nlocals = elf_local_symbol_count(input_oxl);
  const bool relocatable = oxl_link_relocatable(info);
  const elf32_arm_reloc_output out = output_facts(output_oxl, info, globals);
  // Relocations apply to the contents as read; an edited section (.eh_frame)
  // is smaller only once written.
  const oxl_contents cview = oxl_contents_of(input_oxl, contents, oxl_get_section_limit(input_oxl, input_section));
  const oxl_link_callbacks *cb = info->link_callbacks;
  const oxl_section_link_data *il = oxl_section_link_peek(input_section);
  // Whether the input's addends are in the places: its own relocation
  // form says (a RELA output, VxWorks', links REL objects too).
  const bool rel_input = globals->use_rel != 0 || elf_section_link_peek(input_section)->rela.hdr == nullptr;

  // A plain static link has no dynamic-table work for any relocation;
  // other links have it only for a few kinds of relocation, unless a
  // variant (FDPIC, RELA) takes every relocation first.
  const bool dynamic_steps = elf32_arm_dynamic_steps_needed(info, input_oxl);
  const bool dynamic_variant = globals->is_fdpic || !globals->use_rel;
  const bool pic_loaded_data =
      (oxl_link_pic(info) || globals->root.is_relocatable_executable) && (input_section->flags & OXL_SEC_ALLOC) != 0;

  // Only branches of a code section that sizing looked at may go to a stub.
  const bool stubs_may_apply = elf32_arm_section_may_branch_to_stub(info, input_section);

  const oxl_size_type nsyms = elf32_arm_symbol_count(input_oxl);
  elf_internal_rela *rel = relocs;
  elf_internal_rela *relend = relocs + input_section->reloc_count;
  for (; rel < relend; rel++) {
    const unsigned long r_symndx = static_cast<unsigned long>(rel->r_info >> 8);
    unsigned int r_type = arm_real_reloc_type(globals, static_cast<unsigned int>(rel->r_info & 0xff));
    if (r_type == R_ARM_ZUN_VTENTRY || r_type == R_ARM_ZUN_VTINHERIT)
      continue;
    const reloc_howto *howto = elf32_arm_howto_from_type(r_type);
    if (howto == nullptr)
      return _oxl_unrecognized_reloc(input_oxl, input_section, r_type) ? 1 : 0;

    // An index past the symbol table fails relocatable links too.
    if (r_symndx != 0 && r_symndx >= nsyms) {
      _oxl_error_handler("%pB: bad symbol index: %d", input_oxl, static_cast<int>(r_symndx));
      oxl_set_error(oxl_error_bad_value);
      return 0;
    }
    elf_internal_sym *sym = nullptr;
    elf_link_hash_entry *h = nullptr;
    asection *sec = nullptr;
    oxl_vma relocation = 0;
    bool unresolved = false;
    unsigned int sym_type;
    unsigned char target_internal = 0;

    if (r_symndx < nlocals) {
      sym = local_syms + r_symndx;
      sym_type = ELF_ST_TYPE(sym->st_info);
      sec = local_sections[r_symndx];
      target_internal = sym->st_target_internal;
      if (r_type != R_ARM_V4BX && r_type != R_ARM_NONE && r_symndx != 0 && sec != nullptr && oxl_is_und_section(sec) &&
          ELF_ST_BIND(sym->st_info) != STB_WEAK && cb != nullptr && cb->undefined_symbol != nullptr)
        cb->undefined_symbol(
            info,
            oxl_elf_string_from_elf_section(input_oxl, symtab_hdr->sh_link, static_cast<unsigned int>(sym->st_name)),
            input_oxl, input_section, rel->r_offset, true);
      if (sec != nullptr && oxl_output_section(sec) != nullptr)
        relocation = oxl_output_section(sec)->vma + oxl_output_offset(sec) + sym->st_value;
      // ---- Target variants: an addend against a merged section is moved to
      // the merged place where the input keeps it, in the place (REL) or in
      // the record (RELA inputs of a RELA link).
      if (!relocatable && rel_input && sec != nullptr && (sec->flags & OXL_SEC_MERGE) != 0 &&
          sym_type == STT_SECTION &&
          !elf32_arm_rel_merged_addend(output_oxl, input_oxl, input_section, howto, r_type, contents, rel->r_offset,
                                       sym, sec, relocation))
        return 0;
      if (!relocatable && !rel_input && sec != nullptr && oxl_output_section(sec) != nullptr)
        relocation = _oxl_elf_rela_local_sym(output_oxl, sym, &sec, rel);
    } else {
      h = sym_hashes != nullptr ? sym_hashes[r_symndx - nlocals] : nullptr;
      if (h == nullptr) {
        // A global symbol the input could not enter (or none: an index 0
        // without a symbol table).
        _oxl_error_handler("%pB: bad symbol index: %d", input_oxl, static_cast<int>(r_symndx));
        oxl_set_error(oxl_error_bad_value);
        return 0;
      }
      if ((input_section->flags & OXL_SEC_DEBUGGING) != 0 && info->wrap_names != nullptr)
        h = elf_entry(unwrap_hash_lookup(info, input_oxl, &h->root));
      h = elf_real_entry(h);
      sym_type = h->type;
      target_internal = h->target_internal;
      if (elf_defined(h)) {
        sec = h->root.def_section;
        if (sec == nullptr || oxl_output_section(sec) == nullptr)
          unresolved = true;
        else
          relocation = h->root.def_value + oxl_output_section(sec)->vma + oxl_output_offset(sec);
      } else if (h->root.state == LINK_HASH_UNDEFWEAK) {
        // Resolves to 0.
      } else if (!relocatable) {
        const bool ignore = info->unresolved_syms_in_objects == unresolved_ignore && elf_visibility(h) == STV_DEFAULT;
        if (!ignore && cb != nullptr && cb->undefined_symbol != nullptr)
          cb->undefined_symbol(info, h->root.root.string, input_oxl, input_section, rel->r_offset,
                               info->unresolved_syms_in_objects == unresolved_error ||
                                   elf_visibility(h) != STV_DEFAULT);
      }
    }

    // Where the symbol's section went: asked below of most relocations.
    const asection *sym_osec = sec != nullptr ? oxl_output_section(sec) : nullptr;
    if (sec != nullptr && section_discarded(sec, sym_osec)) {
      _oxl_clear_contents(howto, input_oxl, input_section, contents, rel->r_offset);
      elf_internal_shdr *orel = _oxl_elf_single_rel_hdr(il->output_section);
      if (relocatable && (input_section->flags & OXL_SEC_DEBUGGING) != 0 && orel != nullptr && orel->sh_entsize != 0 &&
          orel->sh_size > orel->sh_entsize) {
        orel->sh_size -= orel->sh_entsize;
        elf_internal_shdr *irel = _oxl_elf_single_rel_hdr(input_section);
        if (irel != nullptr)
          irel->sh_size -= irel->sh_entsize;
        memmove(rel, rel + 1, static_cast<size_t>(relend - rel - 1) * sizeof(*rel));
        input_section->reloc_count--;
        relend--;
        rel--;
        continue;
      }
      rel->r_info = 0;
      rel->r_addend = 0;
      continue;
    }

    if (relocatable) {
      // Only relocations against local section symbols move, with the
      // section they name.
      if (sym != nullptr && ELF_ST_TYPE(sym->st_info) == STT_SECTION && sec != nullptr) {
        // By the input's relocation form: a RELA link (VxWorks) keeps REL
        // inputs' relocations REL.
        const oxl_vma moved = oxl_output_offset(sec);
        if (rel_input)
          move_rel_addend(howto, r_type, {contents, input_section->size, oxl_big_endian(input_oxl)}, rel->r_offset,
                          moved);
        else
          rel->r_addend += static_cast<int64_t>(moved);
      }
      continue;
    }

    const char *name;
    if (h != nullptr) {
      name = h->root.root.string;
    } else {
      name = oxl_elf_string_from_elf_section(input_oxl, symtab_hdr->sh_link, static_cast<unsigned int>(sym->st_name));
      if ((name == nullptr || *name == '\0') && sec != nullptr)
        name = sec->name;
    }

    if (r_symndx != 0 && r_type != R_ARM_NONE && (h == nullptr || elf_defined(h)) &&
        is_tls_reloc(r_type) != (sym_type == STT_TLS))
      _oxl_error_handler(sym_type == STT_TLS ? "%pB(%pA+%#lx): %s used with TLS symbol %s"
                                             : "%pB(%pA+%#lx): %s used with non-TLS symbol %s",
                         input_oxl, input_section, static_cast<unsigned long>(rel->r_offset), howto->name, name);

    elf32_arm_reloc_result res{RELOC_STATUS_OK, nullptr};
    {
      elf32_arm_reloc r;
      r.type = r_type;
      r.S = relocation;
      r.P = il->output_section->vma + il->output_offset + rel->r_offset;
      r.rel = rel_input;
      r.A = rel->r_addend;
      // Its dynamic records then carry the addend the place holds.
      if (r.rel && globals->use_rel == 0)
        elf32_arm_rel_addend(r_type, cview, rel->r_offset, &r.A);
      r.T = arm_get_sym_branch_type(target_internal);
      r.SB = sym_osec != nullptr ? sym_osec->vma : 0;
      r.undefined_target = h != nullptr ? elf_undefined(h) : (sec != nullptr && oxl_is_und_section(sec));
      r.input = input_oxl;
      r.section = input_section;
      r.symbol_name = h != nullptr ? name : nullptr;
      // A branch that sizing gave a stub goes to the stub.
      const bool stub_ok = !stubs_may_apply || !elf32_arm_reloc_may_branch_to_stub(r_type) ||
                           elf32_arm_redirect_to_stub(info, input_section, rel, r_type, h, sec, sym_type, r.T, &r);
      // A descriptor sequence of an executable is relaxed: to local-exec
      // for a local symbol, to initial-exec for a global one; so is one
      // whose symbol initial-exec code reaches too.
      // (Only TLS relocations are, and most are not.)
      const unsigned int relaxed =
          is_tls_reloc(r_type) ? elf32_arm_tlsdesc_relaxed_type(info, input_oxl, r_symndx, h, r_type) : R_ARM_NONE;
      if (!stub_ok) {
        res = {RELOC_STATUS_DANGEROUS, "no long-branch stub was made for this branch"};
      } else if (relaxed != R_ARM_NONE) {
        res = elf32_arm_tls_relax(out, r, relaxed == R_ARM_TLS_LE32, cview, rel->r_offset);
        unresolved = false;
        if (res.status == RELOC_STATUS_CONTINUE) {
          r.type = relaxed;
          // An initial-exec word gets its GOT slot (elf32-arm-dynamic-relocate.cpp).
          if (relaxed == R_ARM_TLS_IE32 &&
              elf32_arm_dynamic_relocate(output_oxl, info, input_oxl, input_section, rel, h, r_symndx, &r,
                                         &unresolved) == arm_dyn_reloc_action::failed)
            return 0;
          res = elf32_arm_apply_reloc(out, r, cview, rel->r_offset);
        }
      } else if (r_type == R_ARM_TLS_DESCSEQ || r_type == R_ARM_THM_TLS_DESCSEQ) {
        // The sequence's marks stay as they are when it is not relaxed.
        res = {RELOC_STATUS_OK, nullptr};
      } else {
        // The link's dynamic tables: PLT entries, GOT slots, dynamic
        // relocations (elf32-arm-dynamic-relocate.cpp).
        const arm_dyn_reloc_action act =
            dynamic_steps && (dynamic_variant ||
                              elf32_arm_dynamic_step_may_act(r.type, pic_loaded_data, h, input_oxl, r_symndx))
                ? elf32_arm_dynamic_relocate(output_oxl, info, input_oxl, input_section, rel, h, r_symndx, &r,
                                             &unresolved)
                : arm_dyn_reloc_action::apply;
        if (act == arm_dyn_reloc_action::failed)
          return 0;
        // Interworking glue and BX veneers (elf32-arm-glue.cpp), which
        // only these two kinds can need.
        const char *glue_error = nullptr;
        if (act == arm_dyn_reloc_action::refused)
          res = {RELOC_STATUS_NOT_SUPPORTED, nullptr};
        else if (act == arm_dyn_reloc_action::apply && (r.type == R_ARM_PC24 || r.type == R_ARM_V4BX) &&
                 !elf32_arm_redirect_to_glue(output_oxl, info, input_oxl, h, name, sec, cview, rel->r_offset, &r,
                                             &glue_error))
          res = {RELOC_STATUS_DANGEROUS, glue_error};
        else
          res = act == arm_dyn_reloc_action::done ? elf32_arm_reloc_result{RELOC_STATUS_OK, nullptr}
                                                  : elf32_arm_apply_reloc(out, r, cview, rel->r_offset);
      }
    }

    // R_ARM_NONE only marks a dependency (the personality routine an
    // unwind entry needs): it changes nothing, so a symbol that only a
    // shared object defines does not leave it unresolved.
    if (unresolved && r_type != R_ARM_NONE &&
        !((input_section->flags & OXL_SEC_DEBUGGING) != 0 && h != nullptr && h->def_dynamic) &&
        _oxl_elf_section_offset(output_oxl, info, input_section, rel->r_offset) != static_cast<oxl_vma>(-1)) {
      _oxl_error_handler("%pB(%pA+%#lx): unresolvable %s relocation against symbol `%s'", input_oxl, input_section,
                         static_cast<unsigned long>(rel->r_offset), howto->name, h->root.root.string);
      return 0;
    }
    if (res.status != RELOC_STATUS_OK)
      report(info, res.status, h, name, howto, input_oxl, input_section, rel->r_offset, res.message);
  }
  return 1;
}

// ---- Relocation on a worker thread -------------------------------------------------------

namespace {

// The kinds of field a worker applies: those whose application prints
// nothing and reads nothing but the relocation and the output's facts.
constexpr std::array<bool, 64> ahead_apply_kinds = [] {
  std::array<bool, 64> t{};
  for (arm_reloc_apply k : {arm_reloc_apply::NONE,       arm_reloc_apply::DATA32,     arm_reloc_apply::PREL31,
                            arm_reloc_apply::ARM_BRANCH, arm_reloc_apply::ARM_CALL,   arm_reloc_apply::THM_BRANCH,
                            arm_reloc_apply::THM_CALL,   arm_reloc_apply::THM_JUMP19, arm_reloc_apply::THM_SHORT,
                            arm_reloc_apply::THM_CBZ,    arm_reloc_apply::ABS12,      arm_reloc_apply::ABS16,
                            arm_reloc_apply::ABS8,       arm_reloc_apply::THM_PC8,    arm_reloc_apply::THM_ALU_PREL,
                            arm_reloc_apply::THM_PC12,   arm_reloc_apply::MOVW,       arm_reloc_apply::THM_MOVW,
                            arm_reloc_apply::V4BX,       arm_reloc_apply::THM_ALU_ABS})
    t[static_cast<size_t>(k)] = true;
  return t;
}();

// Whether looking up string strindex of table shindex prints nothing and
// touches nothing but the table's own first read, which cannot fail:
// the main thread's relocation of the section looks up the name of every
// local symbol.
bool name_lookup_quiet(const oxl *input_oxl, unsigned int shindex, uint64_t strindex, ufile_ptr file_size)
{
  if (strindex == 0 || strindex > UINT32_MAX || elf_elfsections(input_oxl) == nullptr ||
      shindex >= elf_numsections(input_oxl))
    return true;
  const elf_internal_shdr *hdr = elf_elfsections(input_oxl)[shindex];
  if (hdr->contents != nullptr)
    return strindex < hdr->sh_size;
  return (hdr->sh_type == SHT_STRTAB || hdr->sh_type >= SHT_LOOS) && strindex < hdr->sh_size && hdr->sh_offset >= 0 &&
         hdr->sh_size <= file_size && static_cast<ufile_ptr>(hdr->sh_offset) <= file_size - hdr->sh_size;
}

// Both names a local symbol is looked up by: its own, and for a section
// symbol without one its section's.
bool local_names_quiet(const oxl *input_oxl, const elf_internal_sym *sym, ufile_ptr file_size)
{
  const unsigned int strtab = elf_tdata(input_oxl)->symtab_hdr.sh_link;
  if (!name_lookup_quiet(input_oxl, strtab, sym->st_name, file_size))
    return false;
  if (sym->st_name != 0 || ELF_ST_TYPE(sym->st_info) != STT_SECTION || sym->st_shndx >= elf_numsections(input_oxl))
    return true;
  return name_lookup_quiet(input_oxl, elf_elfheader(input_oxl)->e_shstrndx,
                           elf_elfsections(input_oxl)[sym->st_shndx]->sh_name, file_size);
}

}  // namespace

bool elf32_arm_relocate_ahead_p(oxl_link_info *info, oxl *input_oxl)
{
  const elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  // A REL link of an executable whose loaded data takes no dynamic
  // relocations: what the dynamic tables do for a relocation depends on
  // its type and symbol alone (elf32_arm_dynamic_step_may_act), and the
  // workers leave every relocation they may act on.
  return globals != nullptr && is_arm_elf(input_oxl) && globals->use_rel != 0 && !globals->is_fdpic &&
         !oxl_link_relocatable(info) && info->wrap_names == nullptr &&
         (!elf32_arm_dynamic_steps_needed(info, input_oxl) ||
          (!oxl_link_pic(info) && !globals->root.is_relocatable_executable &&
           elf32_arm_tdata(input_oxl)->local_iplt == nullptr));
}

// The loop of elf32_arm_relocate_section for the plain cases only: any
// relocation that would need more (a table, glue, a stub, TLS, a merged or
// discarded section, an undefined symbol, a message) gives the section up.
bool elf32_arm_relocate_section_ahead(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, asection *input_section,
                                      oxl_byte *contents, const elf_internal_rela *relocs,
                                      const elf_internal_sym *local_syms, asection *const *local_sections,
                                      ufile_ptr file_size)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  const oxl_section_link_data *il = elf32_arm_fixed_link(input_section);
  if (globals == nullptr || il == nullptr || il->output_section == nullptr)
    return false;
  elf_link_hash_entry **sym_hashes = elf_tdata(input_oxl)->sym_hashes;
  const size_t nlocals = elf_local_symbol_count(input_oxl);
  const elf32_arm_reloc_output out = output_facts(output_oxl, info, globals);
  const oxl_contents cview = oxl_contents_of(input_oxl, contents, oxl_get_section_limit(input_oxl, input_section));
  const bool stubs_may_apply = elf32_arm_section_may_branch_to_stub(info, input_section);
  // As for elf32_arm_relocate_section: a plain static link asks nothing
  // of the dynamic tables (whose PLT fields are not offsets there).
  const bool dynamic_steps = elf32_arm_dynamic_steps_needed(info, input_oxl);
  const oxl_size_type nsyms = elf32_arm_symbol_count(input_oxl);
  const elf_internal_rela *relend = relocs + input_section->reloc_count;
  elf32_arm_merged_hint merged_hint;
  for (const elf_internal_rela *rel = relocs; rel < relend; rel++) {
    const unsigned long r_symndx = static_cast<unsigned long>(rel->r_info >> 8);
    const unsigned int r_type = arm_real_reloc_type(globals, static_cast<unsigned int>(rel->r_info & 0xff));
    if (r_type == R_ARM_ZUN_VTENTRY || r_type == R_ARM_ZUN_VTINHERIT)
      continue;
    if (elf32_arm_howto_from_type(r_type) == nullptr || r_type == R_ARM_PC24 || is_tls_reloc(r_type) ||
        (r_type == R_ARM_V4BX && globals->v4bx_mode == 2) ||
        !ahead_apply_kinds[static_cast<size_t>(elf32_arm_reloc_apply_row(r_type).apply)])
      return false;
    if (r_symndx != 0 && r_symndx >= nsyms)
      return false;
    elf_link_hash_entry *h = nullptr;
    asection *sec = nullptr;
    const oxl_section_link_data *sl = nullptr;
    oxl_vma relocation = 0;
    bool unresolved = false;
    unsigned int sym_type;
    unsigned char target_internal;
    if (r_symndx < nlocals) {
      const elf_internal_sym *sym = local_syms + r_symndx;
      sym_type = ELF_ST_TYPE(sym->st_info);
      sec = local_sections[r_symndx];
      target_internal = sym->st_target_internal;
      if ((r_symndx != 0 && (sec == nullptr || oxl_is_und_section(sec))) ||
          !local_names_quiet(input_oxl, sym, file_size))
        return false;
      if (sec != nullptr) {
        if ((sl = elf32_arm_fixed_link(sec)) == nullptr)
          return false;
        oxl_vma value = sym->st_value;
        // A symbol of a merged section other than its section symbol is
        // moved to its entry's place before the main thread relocates.
        if (sec->sec_info_type == SEC_INFO_TYPE_MERGE && sym_type != STT_SECTION &&
            (!elf32_arm_merged_offset_ahead(&sec, value, &merged_hint, &value) ||
             (sl = elf32_arm_fixed_link(sec)) == nullptr))
          return false;
        if (sl->output_section != nullptr)
          relocation = sl->output_section->vma + sl->output_offset + value;
        if ((sec->flags & OXL_SEC_MERGE) != 0 && sym_type == STT_SECTION &&
            !elf32_arm_rel_merged_addend_ahead(elf32_arm_howto_from_type(r_type), r_type, cview, rel->r_offset, sym,
                                               sec, relocation, &merged_hint))
          return false;
      }
    } else {
      elf_link_hash_entry *e = sym_hashes != nullptr ? sym_hashes[r_symndx - nlocals] : nullptr;
      if (e == nullptr)
        return false;
      h = elf_real_entry(e);
      sym_type = h->type;
      target_internal = h->target_internal;
      if (sym_type == STT_RELC || sym_type == STT_SRELC)
        return false;
      if (elf_defined(h)) {
        sec = h->root.def_section;
        // (The link has no plugin input: its symbols would be redefined
        // as the walk meets them.)  A shared object's symbol is reached
        // through its PLT entry or not at all.
        if (sec == nullptr || (sl = elf32_arm_fixed_link(sec)) == nullptr)
          return false;
        if (sl->output_section != nullptr)
          relocation = h->root.def_value + sl->output_section->vma + sl->output_offset;
        else
          unresolved = true;
      } else if (h->root.state != LINK_HASH_UNDEFWEAK) {
        return false;
      }
    }
    if (sym_type == STT_TLS || sym_type == STT_RELC || sym_type == STT_SRELC)
      return false;
    const asection *sym_osec = sl != nullptr ? sl->output_section : nullptr;
    if (sec != nullptr && section_discarded(sec, sym_osec))
      return false;

    elf32_arm_reloc r;
    r.type = r_type;
    r.S = relocation;
    r.P = il->output_section->vma + il->output_offset + rel->r_offset;
    r.rel = true;
    r.A = rel->r_addend;
    r.T = arm_get_sym_branch_type(target_internal);
    r.SB = sym_osec != nullptr ? sym_osec->vma : 0;
    r.undefined_target = h != nullptr ? elf_undefined(h) : (sec != nullptr && oxl_is_und_section(sec));
    // No input or section: the kinds applied here print nothing anyway.
    if (stubs_may_apply && elf32_arm_reloc_may_branch_to_stub(r_type) &&
        !elf32_arm_redirect_to_stub_ahead(info, input_section, rel, r_type, h, sec, sym_type, r.T, &r))
      return false;
    // Of the dynamic tables' steps only a branch to a PLT entry, and not
    // one that sizing sent to a long-branch stub: that stays with the
    // stub, which itself goes to the PLT entry.
    if (dynamic_steps && !(r.via_stub && elf_arm_reloc_reaches_plt(r_type)) &&
        elf32_arm_dynamic_step_may_act(r_type, false, h, input_oxl, r_symndx)) {
      if (!elf32_arm_plt_branch_only(output_oxl, info, r_type, h, &r))
        return false;
      unresolved = false;
    }
    if (unresolved)
      return false;
    if (elf32_arm_apply_reloc(out, r, cview, rel->r_offset).status != RELOC_STATUS_OK)
      return false;
  }
  return true;
}
