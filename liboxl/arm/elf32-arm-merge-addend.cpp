// The addend of a REL relocation against a section symbol of a merged
// section: it names an offset in the unmerged contents, so it is rewritten,
// in the instruction's own encoding, to reach the place the entry has in
// the merged output.

#include "elf32-arm-const.h"
#include "elf32-arm-insn.h"
#include "elf32-arm-link.h"

#include <bit>

namespace {

// The field of one relocation and the addend it holds.
struct merged_field {
  oxl_contents place;
  const reloc_howto *howto;
  oxl_vma offset;
  bool arm_mov;
  bool thumb_mov;
  uint32_t w;
  int64_t addend;
};

enum class field_read { ok, outside, unsupported };

field_read read_field(merged_field *f, unsigned int r_type)
{
  f->arm_mov = r_type == R_ARM_MOVW_ABS_NC || r_type == R_ARM_MOVT_ABS;
  f->thumb_mov = r_type == R_ARM_THM_MOVW_ABS_NC || r_type == R_ARM_THM_MOVT_ABS;
  f->w = 0;
  if (!(f->thumb_mov ? arm_get_thumb32(f->place, f->offset, &f->w) : arm_get_insn32(f->place, f->offset, &f->w)))
    return field_read::outside;
  const uint64_t mask = f->howto->src_mask;
  if (f->arm_mov) {
    f->addend = arm_sign_extend(arm_movw_imm16(f->w), 16);
  } else if (f->thumb_mov) {
    f->addend = arm_sign_extend(thumb_movw_imm16(f->w), 16);
  } else if (f->howto->rightshift == 0 && mask != 0 && (mask & (mask + 1)) == 0) {
    // The mask is its low bits: their count, without a loop per bit (a
    // debug section makes this call for every string it names).
    f->addend = arm_sign_extend(f->w & mask, static_cast<unsigned int>(std::countr_one(mask)));
  } else {
    return field_read::unsupported;
  }
  return field_read::ok;
}

// The field rewritten to hold the entry's place in output section
// osec_vma's section at output_offset, for a relocation of the value
// relocation.
void write_field(const merged_field &f, oxl_vma merged, oxl_vma relocation, oxl_vma osec_vma, oxl_vma output_offset)
{
  const uint32_t a = static_cast<uint32_t>(merged - relocation + osec_vma + output_offset);
  if (f.arm_mov)
    arm_put_insn32(f.place, f.offset, arm_movw_with_imm16(f.w, a));
  else if (f.thumb_mov)
    arm_put_thumb32(f.place, f.offset, thumb_movw_with_imm16(f.w, a));
  else
    arm_put_insn32(f.place, f.offset, static_cast<uint32_t>((f.w & ~f.howto->dst_mask) | (a & f.howto->dst_mask)));
}

bool has_merge_data(const asection *sec)
{
  return (sec->flags & OXL_SEC_MERGE) != 0 && sec->sec_info_type == SEC_INFO_TYPE_MERGE;
}

}  // namespace

bool elf32_arm_rel_merged_addend(oxl *output_oxl, oxl *input_oxl, asection *input_section, const reloc_howto *howto,
                                 unsigned int r_type, oxl_byte *contents, oxl_vma offset, elf_internal_sym *sym,
                                 asection *sec, oxl_vma relocation)
{
  merged_field f{};
  f.place = {contents, oxl_get_section_limit(input_oxl, input_section), oxl_big_endian(input_oxl)};
  f.howto = howto;
  f.offset = offset;
  switch (read_field(&f, r_type)) {
  case field_read::ok:
    break;
  case field_read::outside:
    return true;  // the apply step reports the bad offset
  case field_read::unsupported:
    _oxl_error_handler("%pB(%pA+%#lx): %s relocation against SEC_MERGE section", input_oxl, input_section,
                       static_cast<long>(offset), howto->name);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  asection *msec = sec;
  const oxl_vma merged = _oxl_elf_rel_local_sym(output_oxl, sym, &msec, static_cast<oxl_vma>(f.addend));
  if (msec == nullptr || oxl_output_section(msec) == nullptr)
    return true;
  write_field(f, merged, relocation, oxl_output_section(msec)->vma, oxl_output_offset(msec));
  return true;
}

bool elf32_arm_rel_merged_addend_ahead(const reloc_howto *howto, unsigned int r_type, oxl_contents place,
                                       oxl_vma offset, const elf_internal_sym *sym, asection *sec, oxl_vma relocation,
                                       elf32_arm_merged_hint *hint)
{
  merged_field f{};
  f.place = place;
  f.howto = howto;
  f.offset = offset;
  if (read_field(&f, r_type) != field_read::ok)
    return false;
  asection *msec = sec;
  oxl_vma merged = sym->st_value + static_cast<oxl_vma>(f.addend);
  if (has_merge_data(sec) && !elf32_arm_merged_offset_ahead(&msec, merged, hint, &merged))
    return false;
  const oxl_section_link_data *ml = elf32_arm_fixed_link(msec);
  if (ml == nullptr)
    return false;
  if (ml->output_section != nullptr)
    write_field(f, merged, relocation, ml->output_section->vma, ml->output_offset);
  return true;
}

bool elf32_arm_merged_offset_ahead(asection **psec, oxl_vma offset, elf32_arm_merged_hint *hint, oxl_vma *out)
{
  const asection *sec = *psec;
  if (sec->section_data == nullptr || elf32_arm_fixed_link(sec) == nullptr)
    return false;
  const void *info = elf_section_link_peek(sec)->sec_info;
  if (info != hint->info) {
    hint->info = info;
    hint->last = 0;
  }
  return _oxl_merged_section_offset_quiet(psec, info, offset, &hint->last, out);
}
