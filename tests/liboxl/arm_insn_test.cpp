// The instruction fields of the ARM link code against encodings the
// assembler gives (llvm-mc --show-encoding, --triple=armv7, thumbv7 and
// thumbv4t; a Thumb-2 word is its first halfword high): each word decodes
// to its value, and the value encoded into the word with its fields clear
// gives the word back.  Then the checked reads and writes at the edges of
// the contents.

#include "elf32-arm-insn.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct field_case {
  const char *text;  // what the word was assembled from
  uint32_t word;
  int64_t value;
};

TEST(ArmInsn, ArmBranches)
{
  const field_case cases[] = {
      {"b #256", 0xea000040, 256},
      {"bl #-8", 0xebfffffe, -8},
      {"bne #33554428", 0x1a7fffff, 33554428},
      {"bl #-33554432", 0xeb800000, -33554432},
      {"beq #-33554432", 0x0a800000, -33554432},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(arm_is_blx_imm(c.word));
    EXPECT_EQ(arm_b_offset(c.word), c.value);
    EXPECT_EQ(arm_b_with_offset(c.word & ~ARM_B_IMM24, c.value), c.word);
    EXPECT_EQ(arm_b_with_offset(c.word | ARM_B_IMM24, c.value), c.word);
  }
  // BLX reaches halfwords: H holds bit 1 of the offset.
  const field_case blx[] = {{"blx #258", 0xfb000040, 258}, {"blx #-6", 0xfbfffffe, -6}};
  for (const auto &c : blx) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(arm_is_blx_imm(c.word));
    EXPECT_EQ(arm_b_offset(c.word) + 2 * arm_blx_h(c.word), c.value);
    EXPECT_EQ(arm_blx_with_h(arm_b_with_offset(0xfa000000, c.value), c.value), c.word);
  }
}

TEST(ArmInsn, ThumbBranches)
{
  const field_case bl[] = {
      {"bl #74564", 0xf012f9a2, 74564},          {"bl #0", 0xf000f800, 0},    {"bl #-16777216", 0xf400d000, -16777216},
      {"b.w #1048574", 0xf0ffbfff, 1048574},     {"b.w #-4", 0xf7ffbffe, -4}, {"blx #4096", 0xf001e800, 4096},
      {"blx #-16777216", 0xf400c000, -16777216},
  };
  for (const auto &c : bl) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(thumb_bl_offset(c.word), c.value);
    EXPECT_EQ(thumb_bl_with_offset(c.word & ~THUMB_BL_FIELDS, c.value), c.word);
    EXPECT_EQ(thumb_bl_with_offset(c.word | THUMB_BL_FIELDS, c.value), c.word);
    // The sign given apart, as the relocation code gives it.
    EXPECT_EQ((c.word & ~THUMB_BL_FIELDS) | thumb_bl_fields(static_cast<uint32_t>(c.value), c.value < 0 ? 1 : 0),
              c.word);
  }
  const field_case bcond[] = {
      {"beq.w #4096", 0xf0018000, 4096},
      {"bne.w #-1048576", 0xf4408000, -1048576},
      {"bgt.w #1048574", 0xf33fafff, 1048574},
      {"beq.w #-2", 0xf43fafff, -2},
  };
  for (const auto &c : bcond) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(thumb_bcond_offset(c.word), c.value);
    EXPECT_EQ(thumb_bcond_with_offset(c.word & ~THUMB_BCOND_FIELDS, c.value), c.word);
    EXPECT_EQ(thumb_bcond_with_offset(c.word | THUMB_BCOND_FIELDS, c.value), c.word);
  }
  // The pair of cores before Thumb-2 holds a 22-bit count of halfwords.
  const field_case pair[] = {{"bl #4096 (thumbv4t)", 0xf001f800, 0x800}, {"bl #-4 (thumbv4t)", 0xf7fffffe, 0x3ffffe}};
  for (const auto &c : pair) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(thumb_bl_pair_field(c.word), static_cast<uint32_t>(c.value));
    EXPECT_EQ(thumb_bl_pair_with_field(c.word & ~THUMB_BL_PAIR_FIELDS, static_cast<uint32_t>(c.value)), c.word);
  }
}

TEST(ArmInsn, MovwMovtImmediates)
{
  const field_case arm[] = {
      {"movw r0, #4660", 0xe3010234, 0x1234},
      {"movt r2, #65244", 0xe34f2edc, 0xfedc},
      {"movweq r11, #65535", 0x030fbfff, 0xffff},
  };
  for (const auto &c : arm) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(arm_movw_imm16(c.word), static_cast<uint32_t>(c.value));
    EXPECT_EQ(arm_movw_with_imm16(c.word & ~ARM_MOVW_IMM, static_cast<uint32_t>(c.value)), c.word);
    // Bits above the low 16 of the value are not the field's.
    EXPECT_EQ(arm_movw_with_imm16(c.word | ARM_MOVW_IMM, static_cast<uint32_t>(c.value) | 0xabcd0000), c.word);
  }
  const field_case thumb[] = {
      {"movw r0, #4660", 0xf2412034, 0x1234},
      {"movt r9, #65244", 0xf6cf69dc, 0xfedc},
      {"movw r3, #3855", 0xf640730f, 0x0f0f},
  };
  for (const auto &c : thumb) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(thumb_movw_imm16(c.word), static_cast<uint32_t>(c.value));
    EXPECT_EQ(thumb_movw_with_imm16(c.word & ~THUMB_MOVW_IMM, static_cast<uint32_t>(c.value)), c.word);
    EXPECT_EQ(thumb_movw_with_imm16(c.word | THUMB_MOVW_IMM, static_cast<uint32_t>(c.value) | 0xabcd0000), c.word);
    // A little-endian store of the exchanged word lays the halfwords down
    // in instruction order.
    EXPECT_EQ(thumb32_swap_halves(c.word), (c.word & 0xffff) << 16 | c.word >> 16);
  }
  static_assert(thumb_movw_imm16(thumb_movw_fields(0x8001)) == 0x8001);
  static_assert(arm_movw_imm16(arm_movw_fields(0x8001)) == 0x8001);
}

TEST(ArmInsn, CheckedReadsAndWrites)
{
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    oxl_byte bytes[10];
    memset(bytes, 0xaa, sizeof bytes);
    const oxl_contents c{bytes, 8, big};
    // Inside: the halfwords of a Thumb-2 word go in instruction order,
    // each in the contents' byte order.
    EXPECT_TRUE(arm_put_thumb32(c, 4, 0xf012f9a2));
    const oxl_byte thumb[] = {0x12, 0xf0, 0xa2, 0xf9};
    const oxl_byte thumb_be[] = {0xf0, 0x12, 0xf9, 0xa2};
    EXPECT_EQ(memcmp(bytes + 4, big ? thumb_be : thumb, 4), 0);
    uint32_t w = 0;
    EXPECT_TRUE(arm_get_thumb32(c, 4, &w));
    EXPECT_EQ(w, 0xf012f9a2u);
    EXPECT_TRUE(arm_put_insn32(c, 0, 0xea000040));
    EXPECT_TRUE(arm_get_insn32(c, 0, &w));
    EXPECT_EQ(w, 0xea000040u);
    EXPECT_EQ(bytes[0], big ? 0xea : 0x40);
    // Across the end, or past it: nothing is read or written, not even the
    // halfword that would fit.
    for (oxl_size_type off : {oxl_size_type{5}, oxl_size_type{6}, oxl_size_type{8}, ~oxl_size_type{0}}) {
      SCOPED_TRACE(off);
      EXPECT_FALSE(arm_put_thumb32(c, off, 0x12345678));
      EXPECT_FALSE(arm_put_insn32(c, off, 0x12345678));
      EXPECT_FALSE(arm_get_thumb32(c, off, &w));
      EXPECT_FALSE(arm_get_insn32(c, off, &w));
    }
    EXPECT_EQ(memcmp(bytes + 4, big ? thumb_be : thumb, 4), 0);
    EXPECT_EQ(bytes[8], 0xaa);
    EXPECT_EQ(bytes[9], 0xaa);
  }
}

}  // namespace
