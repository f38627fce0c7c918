// The addend of a REL relocation against a section symbol of a merged
// section: it names an offset in the unmerged contents, so it is rewritten,
// in the instruction's own encoding, to reach the place the entry has in
// the merged output.

#include "elf32-arm-const.h"
#include "elf32-arm-link.h"

namespace {

int64_t sign_extend(uint64_t v, unsigned int bits)
{
  const uint64_t top = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v ^ top) - top);
}

}  // namespace

bool elf32_arm_rel_merged_addend(oxl *output_oxl, oxl *input_oxl, asection *input_section, const reloc_howto *howto,
                                 unsigned int r_type, oxl_byte *contents, oxl_vma offset, elf_internal_sym *sym,
                                 asection *sec, oxl_vma relocation)
{
  const oxl_size_type limit = oxl_get_section_limit(input_oxl, input_section);
  if (offset > limit || limit - offset < 4)
    return true;  // the apply step reports the bad offset
  oxl_byte *p = contents + offset;
  const bool arm_mov = r_type == R_ARM_MOVW_ABS_NC || r_type == R_ARM_MOVT_ABS;
  const bool thumb_mov = r_type == R_ARM_THM_MOVW_ABS_NC || r_type == R_ARM_THM_MOVT_ABS;
  const uint64_t mask = howto->src_mask;
  uint32_t w = 0, upper = 0, lower = 0;
  int64_t addend;
  if (arm_mov) {
    w = static_cast<uint32_t>(oxl_get_32(input_oxl, p));
    addend = sign_extend(((w >> 4) & 0xf000) | (w & 0xfff), 16);
  } else if (thumb_mov) {
    upper = static_cast<uint32_t>(oxl_get_16(input_oxl, p));
    lower = static_cast<uint32_t>(oxl_get_16(input_oxl, p + 2));
    addend = sign_extend(((upper & 0xf) << 12) | ((upper & 0x400) << 1) | ((lower & 0x7000) >> 4) | (lower & 0xff), 16);
  } else if (howto->rightshift == 0 && mask != 0 && (mask & (mask + 1)) == 0) {
    w = static_cast<uint32_t>(oxl_get_32(input_oxl, p));
    unsigned int bits = 0;
    while (bits < 64 && ((mask >> bits) & 1) != 0)
      bits++;
    addend = sign_extend(w & mask, bits);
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
  if (arm_mov) {
    oxl_put_32(input_oxl, (w & 0xfff0f000) | (a & 0xfff) | ((a & 0xf000) << 4), p);
  } else if (thumb_mov) {
    oxl_put_16(input_oxl, (upper & 0xfbf0) | ((a >> 12) & 0xf) | (((a >> 11) & 1) << 10), p);
    oxl_put_16(input_oxl, (lower & 0x8f00) | (((a >> 8) & 7) << 12) | (a & 0xff), p + 2);
  } else {
    oxl_put_32(input_oxl, static_cast<uint32_t>((w & ~howto->dst_mask) | (a & howto->dst_mask)), p);
  }
  return true;
}
