// The instruction fields the ARM link code reads and rewrites: the offsets
// of ARM and Thumb branches, the immediates of MOVW and MOVT, and the
// checked reads and writes of instruction words in section contents.
//
// Encodings, most significant bit first:
//   ARM B/BL/BLX     cond:101:L:imm24 (BLX: 1111:101:H:imm24); offset imm24:H:0 from P + 8
//   Thumb-2 BL/B.W   upper 11110:S:imm10, lower 1x:J1:x:J2:imm11 (BLX: bit 12 clear);
//                    I1 = NOT(J1 XOR S), I2 = NOT(J2 XOR S), offset S:I1:I2:imm10:imm11:0 from P + 4
//   Thumb-2 B<cond>  upper 11110:S:cond:imm6, lower 10:J1:0:J2:imm11; offset S:J2:J1:imm6:imm11:0
//   Thumb BL pair    before Thumb-2: upper 11110:hi11, lower 11111:lo11; halfword offset hi11:lo11
//   MOVW/MOVT        ARM cond:0011:0x00:imm4:Rd:imm12; Thumb 11110:i:10x100:imm4, 0:imm3:Rd:imm8
// A Thumb-2 instruction is held as one word, its first halfword high.  The
// encoders take offsets already checked for range and keep every bit
// outside their fields.
#ifndef ELF32_ARM_INSN_H
#define ELF32_ARM_INSN_H

#include "oxl-reloc.h"

#include <cstdint>

constexpr int64_t arm_sign_extend(uint64_t v, unsigned int bits)
{
  const uint64_t m = uint64_t{1} << (bits - 1);
  v &= (m << 1) - 1;
  return static_cast<int64_t>((v ^ m) - m);
}

// ---- ARM B, BL and BLX (immediate) ---------------------------------------------------

constexpr uint32_t ARM_B_IMM24 = 0x00ffffff;

// The byte offset imm24 << 2 (without BLX's H bit).
constexpr int64_t arm_b_offset(uint32_t w)
{
  return arm_sign_extend(w & ARM_B_IMM24, 24) * 4;
}
// Bits 2..25 of a byte offset as imm24.
constexpr uint32_t arm_b_imm24(int64_t offset)
{
  return static_cast<uint32_t>(offset >> 2) & ARM_B_IMM24;
}
constexpr uint32_t arm_b_with_offset(uint32_t w, int64_t offset)
{
  return (w & ~ARM_B_IMM24) | arm_b_imm24(offset);
}
// BLX (immediate) is the branch of the unconditional space; its H bit
// (bit 24) is bit 1 of the offset.
constexpr bool arm_is_blx_imm(uint32_t w)
{
  return w >> 28 == 0xf;
}
constexpr uint32_t arm_blx_h(uint32_t w)
{
  return w >> 24 & 1;
}
constexpr uint32_t arm_blx_with_h(uint32_t w, int64_t offset)
{
  return (w & ~(1u << 24)) | static_cast<uint32_t>(offset >> 1 & 1) << 24;
}

// ---- Thumb-2 BL, BLX and B.W -------------------------------------------------------------

constexpr uint32_t THUMB_BL_FIELDS = 0x07ff2fff;  // S, imm10, J1, J2, imm11

constexpr int64_t thumb_bl_offset(uint32_t w)
{
  const uint32_t s = w >> 26 & 1, j1 = w >> 13 & 1, j2 = w >> 11 & 1;
  const uint32_t i1 = ~(j1 ^ s) & 1, i2 = ~(j2 ^ s) & 1;
  return arm_sign_extend(s << 24 | i1 << 23 | i2 << 22 | (w >> 16 & 0x3ff) << 12 | (w & 0x7ff) << 1, 25);
}
// The fields of offset bits 1..23 with sign bit s (the relocation code
// takes the sign of the whole value, so that an overflowing offset keeps
// it).
constexpr uint32_t thumb_bl_fields(uint32_t offset, uint32_t s)
{
  const uint32_t j1 = (~(offset >> 23) & 1) ^ s, j2 = (~(offset >> 22) & 1) ^ s;
  return s << 26 | (offset >> 12 & 0x3ff) << 16 | j1 << 13 | j2 << 11 | (offset >> 1 & 0x7ff);
}
constexpr uint32_t thumb_bl_fields(int64_t offset)
{
  const auto u = static_cast<uint32_t>(offset);
  return thumb_bl_fields(u, u >> 24 & 1);
}
constexpr uint32_t thumb_bl_with_offset(uint32_t w, int64_t offset)
{
  return (w & ~THUMB_BL_FIELDS) | thumb_bl_fields(offset);
}

// ---- Thumb-2 B<cond> -----------------------------------------------------------------

constexpr uint32_t THUMB_BCOND_FIELDS = 0x043f2fff;  // S, imm6, J1, J2, imm11

constexpr int64_t thumb_bcond_offset(uint32_t w)
{
  const uint32_t s = w >> 26 & 1, j1 = w >> 13 & 1, j2 = w >> 11 & 1;
  return arm_sign_extend(s << 20 | j2 << 19 | j1 << 18 | (w >> 16 & 0x3f) << 12 | (w & 0x7ff) << 1, 21);
}
constexpr uint32_t thumb_bcond_fields(int64_t offset)
{
  const auto u = static_cast<uint32_t>(offset);
  return (u >> 20 & 1) << 26 | (u >> 12 & 0x3f) << 16 | (u >> 18 & 1) << 13 | (u >> 19 & 1) << 11 | (u >> 1 & 0x7ff);
}
constexpr uint32_t thumb_bcond_with_offset(uint32_t w, int64_t offset)
{
  return (w & ~THUMB_BCOND_FIELDS) | thumb_bcond_fields(offset);
}

// ---- The Thumb BL pair of cores before Thumb-2 -------------------------------------------

constexpr uint32_t THUMB_BL_PAIR_FIELDS = 0x07ff07ff;  // hi11, lo11

// The 22-bit halfword offset hi11:lo11, unsigned.
constexpr uint32_t thumb_bl_pair_field(uint32_t w)
{
  return (w >> 16 & 0x7ff) << 11 | (w & 0x7ff);
}
constexpr uint32_t thumb_bl_pair_with_field(uint32_t w, uint32_t field)
{
  return (w & ~THUMB_BL_PAIR_FIELDS) | (field >> 11 & 0x7ff) << 16 | (field & 0x7ff);
}

// ---- MOVW and MOVT ---------------------------------------------------------------------

constexpr uint32_t ARM_MOVW_IMM = 0x000f0fff;    // imm4, imm12
constexpr uint32_t THUMB_MOVW_IMM = 0x040f70ff;  // i, imm4, imm3, imm8

constexpr uint32_t arm_movw_imm16(uint32_t w)
{
  return (w >> 16 & 0xf) << 12 | (w & 0xfff);
}
// The fields of the low 16 bits of imm.
constexpr uint32_t arm_movw_fields(uint32_t imm)
{
  return (imm & 0xfff) | (imm >> 12 & 0xf) << 16;
}
constexpr uint32_t arm_movw_with_imm16(uint32_t w, uint32_t imm)
{
  return (w & ~ARM_MOVW_IMM) | arm_movw_fields(imm);
}

constexpr uint32_t thumb_movw_imm16(uint32_t w)
{
  return (w >> 16 & 0xf) << 12 | (w >> 26 & 1) << 11 | (w >> 12 & 7) << 8 | (w & 0xff);
}
constexpr uint32_t thumb_movw_fields(uint32_t imm)
{
  return (imm >> 12 & 0xf) << 16 | (imm >> 11 & 1) << 26 | (imm >> 8 & 7) << 12 | (imm & 0xff);
}
constexpr uint32_t thumb_movw_with_imm16(uint32_t w, uint32_t imm)
{
  return (w & ~THUMB_MOVW_IMM) | thumb_movw_fields(imm);
}

// A Thumb-2 word with its halfwords exchanged: the form in which a
// little-endian 32-bit store lays the first halfword down first.
constexpr uint32_t thumb32_swap_halves(uint32_t w)
{
  return w << 16 | w >> 16;
}

// ---- Checked reads and writes ------------------------------------------------------------
// Each is false, leaving the contents as they are, when the instruction
// does not lie inside them.

inline bool arm_get_insn32(const oxl_contents &c, oxl_size_type offset, uint32_t *w)
{
  uint64_t v = 0;
  const bool ok = c.get(offset, 4, &v);
  *w = static_cast<uint32_t>(v);
  return ok;
}
inline bool arm_put_insn32(oxl_contents c, oxl_size_type offset, uint32_t w)
{
  return c.put(offset, 4, w);
}

inline bool arm_get_thumb32(const oxl_contents &c, oxl_size_type offset, uint32_t *w)
{
  uint64_t hi = 0, lo = 0;
  const bool ok = c.holds(offset, 4) && c.get(offset, 2, &hi) && c.get(offset + 2, 2, &lo);
  *w = static_cast<uint32_t>(hi << 16 | lo);
  return ok;
}
inline bool arm_put_thumb32(oxl_contents c, oxl_size_type offset, uint32_t w)
{
  return c.holds(offset, 4) && c.put(offset, 2, w >> 16) && c.put(offset + 2, 2, w & 0xffff);
}

#endif
