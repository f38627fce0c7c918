// The addend of a REL relocation against a section symbol of a merged
// section: it names an offset in the unmerged contents, so it is rewritten,
// in the instruction's own encoding, to reach the place the entry has in
// the merged output.

#include "elf32-arm-const.h"
#include "elf32-arm-insn.h"
#include "elf32-arm-link.h"

#include <bit>

bool elf32_arm_rel_merged_addend(oxl *output_oxl, oxl *input_oxl, asection *input_section, const reloc_howto *howto,
                                 unsigned int r_type, oxl_byte *contents, oxl_vma offset, elf_internal_sym *sym,
                                 asection *sec, oxl_vma relocation)
{
  const oxl_contents place{contents, oxl_get_section_limit(input_oxl, input_section), oxl_big_endian(input_oxl)};
  const bool arm_mov = r_type == R_ARM_MOVW_ABS_NC || r_type == R_ARM_MOVT_ABS;
  const bool thumb_mov = r_type == R_ARM_THM_MOVW_ABS_NC || r_type == R_ARM_THM_MOVT_ABS;
  const uint64_t mask = howto->src_mask;
  uint32_t w = 0;
  if (!(thumb_mov ? arm_get_thumb32(place, offset, &w) : arm_get_insn32(place, offset, &w)))
    return true;  // the apply step reports the bad offset
  int64_t addend;
  if (arm_mov) {
    addend = arm_sign_extend(arm_movw_imm16(w), 16);
  } else if (thumb_mov) {
    addend = arm_sign_extend(thumb_movw_imm16(w), 16);
  } else if (howto->rightshift == 0 && mask != 0 && (mask & (mask + 1)) == 0) {
    // The mask is its low bits: their count, without a loop per bit (a
    // debug section makes this call for every string it names).
    addend = arm_sign_extend(w & mask, static_cast<unsigned int>(std::countr_one(mask)));
  } else {
    _oxl_error_handler("%pB(%pA+%#lx): %s relocation against SEC_MERGE section", input_oxl, input_section,
                       static_cast<long>(offset), howto->name);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }

  asection *msec = sec;
  const oxl_vma merged = _oxl_elf_rel_local_sym(output_oxl, sym, &msec, static_cast<oxl_vma>(addend));
  if (msec == nullptr || oxl_output_section(msec) == nullptr)
    return true;
  const uint32_t a =
      static_cast<uint32_t>(merged - relocation + oxl_output_section(msec)->vma + oxl_output_offset(msec));
  if (arm_mov)
    arm_put_insn32(place, offset, arm_movw_with_imm16(w, a));
  else if (thumb_mov)
    arm_put_thumb32(place, offset, thumb_movw_with_imm16(w, a));
  else
    arm_put_insn32(place, offset, static_cast<uint32_t>((w & ~howto->dst_mask) | (a & howto->dst_mask)));
  return true;
}
