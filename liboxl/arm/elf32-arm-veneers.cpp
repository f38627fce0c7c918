// VFP11 and STM32L4XX veneer code and the branches to it.
//
// Splitting a load-multiple keeps its memory order: an increment-after
// load takes the low registers from the lower words first, a
// decrement-before load the high registers from the upper words first.
// The base register is copied to a scratch register of the list when the
// first load's write-back must not change it (its final value is loaded
// by the last load anyway), and a load that sets pc ends the veneer.

#include "elf32-arm-veneers.h"
#include "elf32-arm-insn.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace {

constexpr int64_t ARM_B_REACH = int64_t(1) << 25;
constexpr int64_t THUMB2_B_REACH = int64_t(1) << 24;

void report(const oxl *output, const char *what)
{
  if (output != nullptr)
    _oxl_error_handler("%pB: error: %s", output, what);
  else
    _oxl_error_handler("error: %s", what);
}

// Writes Thumb code forward from an offset, knowing its address.
struct thumb_writer {
  oxl_contents c;
  oxl_vma offset;
  oxl_vma address;
  void t16(uint32_t insn)
  {
    c.put(offset, 2, insn);
    offset += 2;
    address += 2;
  }
  void t32(uint32_t insn)
  {
    arm_put_thumb32(c, offset, insn);
    offset += 4;
    address += 4;
  }
  // B.W to an address.
  void branch_to(oxl_vma to)
  {
    const int64_t d = static_cast<int64_t>(to) - static_cast<int64_t>(address + 4);
    OXL_ASSERT(d >= -THUMB2_B_REACH && d < THUMB2_B_REACH);
    t32(thumb_bl_with_offset(0xf0009000, d));
  }
};

uint32_t mov(unsigned int rd, unsigned int rm)
{
  return 0x4600 | (rd & 8) << 4 | rm << 3 | (rd & 7);
}
uint32_t sub_imm(unsigned int rd, unsigned int rn, uint32_t imm)
{
  return 0xf1a00000 | (imm >> 11 & 1) << 26 | rn << 16 | (imm >> 8 & 7) << 12 | rd << 8 | (imm & 0xff);
}
uint32_t ldmia(unsigned int rn, uint32_t list, bool wb)
{
  return (wb ? 0xe8b00000 : 0xe8900000) | rn << 16 | list;
}
uint32_t ldmdb(unsigned int rn, uint32_t list, bool wb)
{
  return (wb ? 0xe9300000 : 0xe9100000) | rn << 16 | list;
}

// The lowest register of a mask, or -1 when it has none.
int lowest(uint32_t mask)
{
  return mask == 0 ? -1 : std::countr_zero(mask);
}

// A VLDM of count words from register first (single-precision numbering
// for singles, D-register numbering for doubles).
uint32_t vldm(bool increment, bool dbl, unsigned int rn, unsigned int first, unsigned int count)
{
  const unsigned int d = dbl ? first >> 4 & 1 : first & 1;
  const unsigned int vd = dbl ? first & 0xf : first >> 1 & 0xf;
  const uint32_t op = increment ? (dbl ? 0xec900b00 : 0xec900a00) | 1u << 21 : (dbl ? 0xed300b00 : 0xed300a00);
  return op | rn << 16 | d << 22 | vd << 12 | count;
}

}  // namespace

bool arm_vfp11_patch_branch(const oxl *output, oxl_contents contents, oxl_vma insn_offset, uint32_t orig_insn,
                            oxl_vma record_address, oxl_vma veneer_address)
{
  const int64_t d = static_cast<int64_t>(veneer_address) - static_cast<int64_t>(record_address) - 4;
  const bool in_range = d >= -ARM_B_REACH && d < ARM_B_REACH;
  if (!in_range)
    report(output, "VFP11 veneer out of range");
  const uint32_t b = arm_b_with_offset((orig_insn & 0xf0000000) | 0x0a000000, d);
  return arm_put_insn32(contents, insn_offset, b) && in_range;
}

bool arm_vfp11_write_veneer(const oxl *output, oxl_contents contents, oxl_vma veneer_offset, uint32_t orig_insn,
                            oxl_vma veneer_address, oxl_vma return_address)
{
  const int64_t d = static_cast<int64_t>(return_address) - static_cast<int64_t>(veneer_address) - 12;
  const bool in_range = d >= -ARM_B_REACH && d < ARM_B_REACH;
  if (!in_range)
    report(output, "VFP11 veneer out of range");
  if (!contents.holds(veneer_offset, VFP11_ERRATUM_VENEER_SIZE))
    return false;
  contents.put(veneer_offset, 4, orig_insn);
  arm_put_insn32(contents, veneer_offset + 4, arm_b_with_offset(0xea000000, d));
  return in_range;
}

bool arm_stm32l4xx_patch_branch(const oxl *output, oxl_contents contents, oxl_vma insn_offset, oxl_vma record_address,
                                oxl_vma veneer_address)
{
  const int64_t d = static_cast<int64_t>(veneer_address) - static_cast<int64_t>(record_address);
  if (d < -THUMB2_B_REACH || d >= THUMB2_B_REACH) {
    const int64_t excess = d < 0 ? -d - THUMB2_B_REACH : d - THUMB2_B_REACH;
    char what[160];
    snprintf(what, sizeof what,
             "cannot create STM32L4XX veneer; jump out of range by %ld bytes; cannot encode branch instruction",
             static_cast<long>(excess));
    if (output != nullptr)
      _oxl_error_handler("%pB(%#lx): error: %s", output, static_cast<unsigned long>(record_address - 4), what);
    else
      _oxl_error_handler("(%#lx): error: %s", static_cast<unsigned long>(record_address - 4), what);
    return false;
  }
  if (!contents.holds(insn_offset, 4))
    return false;
  thumb_writer w{contents, insn_offset, record_address - 4};
  w.t32(thumb_bl_with_offset(0xf0009000, d));
  return true;
}

bool arm_stm32l4xx_write_veneer(const oxl *output, oxl_contents contents, oxl_vma veneer_offset, uint32_t insn,
                                oxl_vma veneer_address, oxl_vma return_address)
{
  const bool is_vldm = (insn & 0xfe100e00) == 0xec100a00;
  const oxl_size_type size = is_vldm ? STM32L4XX_ERRATUM_VLDM_VENEER_SIZE : STM32L4XX_ERRATUM_LDM_VENEER_SIZE;
  const int64_t reach = static_cast<int64_t>(return_address - 4) - static_cast<int64_t>(veneer_address);
  if (reach >= THUMB2_B_REACH || reach - 24 < -THUMB2_B_REACH) {
    report(output, "cannot create STM32L4XX veneer");
    return false;
  }
  if (!contents.holds(veneer_offset, size))
    return false;

  thumb_writer w{contents, veneer_offset, veneer_address};
  const unsigned int rn = insn >> 16 & 0xf;
  const bool wb = (insn >> 21 & 1) != 0;
  bool ok = true;
  if ((insn & 0xffd02000) == 0xe8900000 || (insn & 0xffd02000) == 0xe9100000) {
    const bool increment = (insn & 0xffd02000) == 0xe8900000;
    const uint32_t list = insn & 0xffff;
    const auto n = static_cast<unsigned int>(std::popcount(list));
    const bool pc_loaded = (list & 0x8000) != 0;
    const bool rn_loaded = (list & (1u << rn)) != 0;
    const uint32_t low = list & 0x007f, high = list & 0xdf80;
    const uint32_t others = ~(1u << rn);
    if (n <= 8) {
      w.t32(insn);
      if (!increment || !pc_loaded)
        w.branch_to(return_address);
    } else {
      // No SP in the list, not both LR and PC, no written-back base loaded.
      OXL_ASSERT((list & 0x2000) == 0);
      OXL_ASSERT((list & 0xc000) != 0xc000);
      OXL_ASSERT(!(wb && rn_loaded));
      if (increment) {
        if (wb) {
          w.t32(ldmia(rn, low, true));
          w.t32(ldmia(rn, high, true));
        } else {
          int ri = static_cast<int>(rn);
          if ((high & (1u << rn)) == 0) {
            ri = lowest(high & 0x1fff & others);
            if (ri >= 0)
              w.t16(mov(static_cast<unsigned int>(ri), rn));
          }
          if (ri >= 0) {
            w.t32(ldmia(static_cast<unsigned int>(ri), low, true));
            w.t32(ldmia(static_cast<unsigned int>(ri), high, false));
          }
          ok = ri >= 0;
        }
        if (ok && !pc_loaded)
          w.branch_to(return_address);
      } else if (!pc_loaded && !(wb && rn_loaded)) {
        // The high registers first, from the upper words.
        if (wb) {
          w.t32(ldmdb(rn, high, true));
          w.t32(ldmdb(rn, low, true));
        } else if (rn_loaded && (low & (1u << rn)) != 0) {
          w.t32(ldmdb(rn, high, true));
          w.t32(ldmdb(rn, low, false));
        } else {
          const int ri = lowest(low & others);
          ok = ri >= 0;
          if (ok) {
            w.t16(mov(static_cast<unsigned int>(ri), rn));
            w.t32(ldmdb(static_cast<unsigned int>(ri), high, true));
            w.t32(ldmdb(static_cast<unsigned int>(ri), low, false));
          }
        }
        if (ok)
          w.branch_to(return_address);
      } else if (pc_loaded && !wb) {
        // From the lowest word up, so that pc is loaded last.
        const int ri = rn_loaded && (high & (1u << rn)) != 0 ? static_cast<int>(rn) : lowest(high & 0x1fff & others);
        ok = ri >= 0;
        if (ok) {
          w.t32(sub_imm(static_cast<unsigned int>(ri), rn, 4 * n));
          w.t32(ldmia(static_cast<unsigned int>(ri), low, true));
          w.t32(ldmia(static_cast<unsigned int>(ri), high, false));
        }
      } else if (pc_loaded && wb && !rn_loaded) {
        const int ri = lowest(high & 0x1fff & others);
        ok = ri >= 0;
        if (ok) {
          w.t32(sub_imm(rn, rn, 4 * n));
          w.t16(mov(static_cast<unsigned int>(ri), rn));
          w.t32(ldmia(static_cast<unsigned int>(ri), low, true));
          w.t32(ldmia(static_cast<unsigned int>(ri), high, false));
        }
      }
      // A written-back base that is also loaded leaves the veneer empty
      // (the assertion above reported it).
    }
  } else if (is_vldm) {
    const bool dbl = (insn & 0xfe100f00) == 0xec100b00;
    const unsigned int count = insn & 0xff;
    const unsigned int vd = insn >> 12 & 0xf, d = insn >> 22 & 1;
    const unsigned int first = dbl ? d << 4 | vd : vd << 1 | d;
    const unsigned int per_reg = dbl ? 2 : 1;
    const bool p = (insn >> 24 & 1) != 0, u = (insn >> 23 & 1) != 0;
    if (count <= 8) {
      w.t32(insn);
    } else if (!p && u) {
      for (unsigned int k = 0; 8 * k < count; k++)
        w.t32(vldm(true, dbl, rn, first + 8 * k / per_reg, std::min(8u, count - 8 * k)));
      if (!wb)
        w.t32(sub_imm(rn, rn, 4 * count));
    } else {
      // Decrement before: the last chunk, at the upper words, first.
      const unsigned int chunks = (count + 7) / 8;
      for (unsigned int k = chunks; k-- > 0;)
        w.t32(vldm(false, dbl, rn, first + 8 * k / per_reg, std::min(8u, count - 8 * k)));
    }
    w.branch_to(return_address);
  } else {
    OXL_ASSERT(false);
    ok = false;
  }
  stm32l4xx_fill_stub_udf(contents, veneer_offset, w.offset, veneer_offset + size);
  return ok;
}
