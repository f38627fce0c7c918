// ARM relocation descriptors: one constant row per relocation type of the
// ARM ELF ABI, the map from the library's generic relocation codes to ARM
// types, the lookups by type, code and name, and the R_ARM_ABS12 field
// writer.
//
// Three tables, indexed by type minus their first type: 0-135, 160-167
// and 252-255.  Rows of table 1 whose type has no name are empty rows (a
// one-byte field with no bits and no masks).  Every named row's name comes
// from the relocation list in elf-arm-relocs.def, so a row and its type's
// name cannot disagree.

#include "elf32-arm.h"

#include <cstring>
#include <strings.h>

namespace {

using special_fn = decltype(reloc_howto::special_function);

enum special_kind { GENERIC, VTABLE, NONE_FN };

// Size code of a field width in bytes.
constexpr unsigned int size_code(int bytes)
{
  switch (bytes) {
  case 0:
    return 3;
  case 1:
    return 0;
  case 2:
    return 1;
  default:
    return 2;
  }
}

constexpr special_fn special_of(special_kind kind)
{
  switch (kind) {
  case GENERIC:
    return &oxl_elf_generic_reloc;
  case VTABLE:
    return &_oxl_elf_rel_vtable_reloc_fn;
  default:
    return nullptr;
  }
}

// One named row.  bytes is the field width (0, 1, 2 or 4).
constexpr reloc_howto row(unsigned int type, int bytes, unsigned int bits, unsigned int shift, unsigned int pos,
                          overflow_complaint overflow, bool pcrel, bool inplace, bool pcrel_offset, uint64_t src_mask,
                          uint64_t dst_mask, special_kind special = GENERIC)
{
  reloc_howto h{};
  h.type = type;
  h.size = size_code(bytes);
  h.bitsize = bits;
  h.rightshift = shift;
  h.bitpos = pos;
  h.complain_on_overflow = overflow;
  h.negate = 0;
  h.pc_relative = pcrel;
  h.partial_inplace = inplace;
  h.pcrel_offset = pcrel_offset;
  h.src_mask = src_mask;
  h.dst_mask = dst_mask;
  h.special_function = special_of(special);
  h.name = elf_arm_reloc_name(type);
  return h;
}

// A type without a name in table 1.
constexpr reloc_howto empty_row(unsigned int type)
{
  reloc_howto h{};
  h.type = type;
  h.size = size_code(1);
  return h;
}

// The obsolete types of table 3.
constexpr reloc_howto obsolete_row(unsigned int type)
{
  reloc_howto h{};
  h.type = type;
  h.size = size_code(1);
  h.special_function = special_of(GENERIC);
  h.name = elf_arm_reloc_name(type);
  return h;
}

constexpr overflow_complaint DONT = OVERFLOW_DONT;
constexpr overflow_complaint BITFIELD = OVERFLOW_BITFIELD;
constexpr overflow_complaint SIGNED = OVERFLOW_SIGNED;
constexpr overflow_complaint UNSIGNED = OVERFLOW_UNSIGNED;

// Rows 57-83: the group relocations, alike in every column.
constexpr reloc_howto group_row(unsigned int type)
{
  return row(type, 4, 32, 0, 0, DONT, true, false, true, 0xffffffff, 0xffffffff);
}

}  // namespace

// clang-format off
const reloc_howto elf32_arm_howto_table_1[136] = {
    row(R_ARM_NONE, 0, 0, 0, 0, DONT, false, false, false, 0, 0),
    row(R_ARM_PC24, 4, 24, 2, 0, SIGNED, true, false, true, 0xffffff, 0xffffff),
    row(R_ARM_ABS32, 4, 32, 0, 0, BITFIELD, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_REL32, 4, 32, 0, 0, BITFIELD, true, false, true, 0xffffffff, 0xffffffff),
    row(R_ARM_LDR_PC_G0, 1, 32, 0, 0, DONT, true, false, true, 0xffffffff, 0xffffffff),
    row(R_ARM_ABS16, 2, 16, 0, 0, BITFIELD, false, false, false, 0xffff, 0xffff),
    row(R_ARM_ABS12, 4, 12, 0, 0, BITFIELD, false, false, false, 0xfff, 0xfff),
    row(R_ARM_THM_ABS5, 2, 5, 6, 0, BITFIELD, false, false, false, 0x7e0, 0x7e0),
    row(R_ARM_ABS8, 1, 8, 0, 0, BITFIELD, false, false, false, 0xff, 0xff),
    row(R_ARM_SBREL32, 4, 32, 0, 0, DONT, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_THM_CALL, 4, 24, 1, 0, SIGNED, true, false, true, 0x7ff2fff, 0x7ff2fff),
    row(R_ARM_THM_PC8, 2, 8, 1, 0, SIGNED, true, false, true, 0xff, 0xff),
    row(R_ARM_BREL_ADJ, 2, 32, 1, 0, SIGNED, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_TLS_DESC, 4, 32, 0, 0, BITFIELD, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_SWI8, 1, 0, 0, 0, SIGNED, false, false, false, 0, 0),
    row(R_ARM_XPC25, 4, 24, 2, 0, SIGNED, true, false, true, 0xffffff, 0xffffff),
    row(R_ARM_THM_XPC22, 4, 24, 2, 0, SIGNED, true, false, true, 0x7ff2fff, 0x7ff2fff),
    row(R_ARM_TLS_DTPMOD32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_TLS_DTPOFF32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_TLS_TPOFF32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_COPY, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_GLOB_DAT, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_JUMP_SLOT, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_RELATIVE, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_GOTOFF32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_GOTPC, 4, 32, 0, 0, BITFIELD, true, true, true, 0xffffffff, 0xffffffff),
    row(R_ARM_GOT32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_PLT32, 4, 24, 2, 0, BITFIELD, true, false, true, 0xffffff, 0xffffff),
    row(R_ARM_CALL, 4, 24, 2, 0, SIGNED, true, false, true, 0xffffff, 0xffffff),
    row(R_ARM_JUMP24, 4, 24, 2, 0, SIGNED, true, false, true, 0xffffff, 0xffffff),
    row(R_ARM_THM_JUMP24, 4, 24, 1, 0, SIGNED, true, false, true, 0x7ff2fff, 0x7ff2fff),
    row(R_ARM_BASE_ABS, 4, 32, 0, 0, DONT, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_ALU_PCREL_7_0, 4, 12, 0, 0, DONT, true, false, true, 0xfff, 0xfff),
    row(R_ARM_ALU_PCREL_15_8, 4, 12, 0, 8, DONT, true, false, true, 0xfff, 0xfff),
    row(R_ARM_ALU_PCREL_23_15, 4, 12, 0, 16, DONT, true, false, true, 0xfff, 0xfff),
    row(R_ARM_LDR_SBREL_11_0, 4, 12, 0, 0, DONT, false, false, false, 0xfff, 0xfff),
    row(R_ARM_ALU_SBREL_19_12, 4, 8, 0, 12, DONT, false, false, false, 0xff000, 0xff000),
    row(R_ARM_ALU_SBREL_27_20, 4, 8, 0, 20, DONT, false, false, false, 0xff00000, 0xff00000),
    row(R_ARM_TARGET1, 4, 32, 0, 0, DONT, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_ROSEGREL32, 4, 32, 0, 0, DONT, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_V4BX, 4, 32, 0, 0, DONT, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_TARGET2, 4, 32, 0, 0, SIGNED, false, false, true, 0xffffffff, 0xffffffff),
    row(R_ARM_PREL31, 4, 31, 0, 0, SIGNED, true, false, true, 0x7fffffff, 0x7fffffff),
    row(R_ARM_MOVW_ABS_NC, 4, 16, 0, 0, DONT, false, false, false, 0xf0fff, 0xf0fff),
    row(R_ARM_MOVT_ABS, 4, 16, 0, 0, BITFIELD, false, false, false, 0xf0fff, 0xf0fff),
    row(R_ARM_MOVW_PREL_NC, 4, 16, 0, 0, DONT, true, false, true, 0xf0fff, 0xf0fff),
    row(R_ARM_MOVT_PREL, 4, 16, 0, 0, BITFIELD, true, false, true, 0xf0fff, 0xf0fff),
    row(R_ARM_THM_MOVW_ABS_NC, 4, 16, 0, 0, DONT, false, false, false, 0x40f70ff, 0x40f70ff),
    row(R_ARM_THM_MOVT_ABS, 4, 16, 0, 0, BITFIELD, false, false, false, 0x40f70ff, 0x40f70ff),
    row(R_ARM_THM_MOVW_PREL_NC, 4, 16, 0, 0, DONT, true, false, true, 0x40f70ff, 0x40f70ff),
    row(R_ARM_THM_MOVT_PREL, 4, 16, 0, 0, BITFIELD, true, false, true, 0x40f70ff, 0x40f70ff),
    row(R_ARM_THM_JUMP19, 4, 19, 1, 0, SIGNED, true, false, true, 0x43f2fff, 0x43f2fff),
    row(R_ARM_THM_JUMP6, 2, 6, 1, 0, UNSIGNED, true, false, true, 0x2f8, 0x2f8),
    row(R_ARM_THM_ALU_PREL_11_0, 4, 13, 0, 0, DONT, true, false, true, 0xffffffff, 0xffffffff),
    row(R_ARM_THM_PC12, 4, 13, 0, 0, DONT, true, false, true, 0xffffffff, 0xffffffff),
    row(R_ARM_ABS32_NOI, 4, 32, 0, 0, DONT, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_REL32_NOI, 4, 32, 0, 0, DONT, true, false, false, 0xffffffff, 0xffffffff),
    group_row(57), group_row(58), group_row(59), group_row(60), group_row(61), group_row(62),
    group_row(63), group_row(64), group_row(65), group_row(66), group_row(67), group_row(68),
    group_row(69), group_row(70), group_row(71), group_row(72), group_row(73), group_row(74),
    group_row(75), group_row(76), group_row(77), group_row(78), group_row(79), group_row(80),
    group_row(81), group_row(82), group_row(83),
    row(R_ARM_MOVW_BREL_NC, 4, 16, 0, 0, DONT, false, false, false, 0xffff, 0xffff),
    row(R_ARM_MOVT_BREL, 4, 16, 0, 0, BITFIELD, false, false, false, 0xffff, 0xffff),
    row(R_ARM_MOVW_BREL, 4, 16, 0, 0, DONT, false, false, false, 0xffff, 0xffff),
    row(R_ARM_THM_MOVW_BREL_NC, 4, 16, 0, 0, DONT, false, false, false, 0x40f70ff, 0x40f70ff),
    row(R_ARM_THM_MOVT_BREL, 4, 16, 0, 0, BITFIELD, false, false, false, 0x40f70ff, 0x40f70ff),
    row(R_ARM_THM_MOVW_BREL, 4, 16, 0, 0, DONT, false, false, false, 0x40f70ff, 0x40f70ff),
    row(R_ARM_TLS_GOTDESC, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff, NONE_FN),
    row(R_ARM_TLS_CALL, 4, 24, 0, 0, DONT, false, false, false, 0xffffff, 0xffffff),
    row(R_ARM_TLS_DESCSEQ, 4, 0, 0, 0, BITFIELD, false, false, false, 0, 0),
    row(R_ARM_THM_TLS_CALL, 4, 24, 0, 0, DONT, false, false, false, 0x7ff07ff, 0x7ff07ff),
    row(R_ARM_PLT32_ABS, 4, 32, 0, 0, DONT, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_GOT_ABS, 4, 32, 0, 0, DONT, false, false, false, 0xffffffff, 0xffffffff),
    row(R_ARM_GOT_PREL, 4, 32, 0, 0, DONT, true, false, true, 0xffffffff, 0xffffffff),
    row(R_ARM_GOT_BREL12, 4, 12, 0, 0, BITFIELD, false, false, false, 0xfff, 0xfff),
    row(R_ARM_GOTOFF12, 4, 12, 0, 0, BITFIELD, false, false, false, 0xfff, 0xfff),
    empty_row(99),
    row(R_ARM_ZUN_VTENTRY, 4, 0, 0, 0, DONT, false, false, false, 0, 0, VTABLE),
    row(R_ARM_ZUN_VTINHERIT, 4, 0, 0, 0, DONT, false, false, false, 0, 0, NONE_FN),
    row(R_ARM_THM_JUMP11, 2, 11, 1, 0, SIGNED, true, false, true, 0x7ff, 0x7ff),
    row(R_ARM_THM_JUMP8, 2, 8, 1, 0, SIGNED, true, false, true, 0xff, 0xff),
    row(R_ARM_TLS_GD32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff, NONE_FN),
    row(R_ARM_TLS_LDM32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_TLS_LDO32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_TLS_IE32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff, NONE_FN),
    row(R_ARM_TLS_LE32, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff, NONE_FN),
    row(R_ARM_TLS_LDO12, 4, 12, 0, 0, BITFIELD, false, false, false, 0xfff, 0xfff),
    row(R_ARM_TLS_LE12, 4, 12, 0, 0, BITFIELD, false, false, false, 0xfff, 0xfff),
    row(R_ARM_TLS_IE12GP, 4, 12, 0, 0, BITFIELD, false, false, false, 0xfff, 0xfff),
    empty_row(112), empty_row(113), empty_row(114), empty_row(115), empty_row(116), empty_row(117),
    empty_row(118), empty_row(119), empty_row(120), empty_row(121), empty_row(122), empty_row(123),
    empty_row(124), empty_row(125), empty_row(126), empty_row(127), empty_row(128),
    row(R_ARM_THM_TLS_DESCSEQ, 2, 0, 0, 0, BITFIELD, false, false, false, 0, 0),
    empty_row(130), empty_row(131),
    row(R_ARM_THM_ALU_ABS_G0_NC, 2, 16, 0, 0, BITFIELD, false, false, false, 0, 0),
    row(R_ARM_THM_ALU_ABS_G1_NC, 2, 16, 0, 0, BITFIELD, false, false, false, 0, 0),
    row(R_ARM_THM_ALU_ABS_G2_NC, 2, 16, 0, 0, BITFIELD, false, false, false, 0, 0),
    row(R_ARM_THM_ALU_ABS_G3_NC, 2, 16, 0, 0, BITFIELD, false, false, false, 0, 0),
};

const reloc_howto elf32_arm_howto_table_2[8] = {
    row(R_ARM_IRELATIVE, 4, 32, 0, 0, BITFIELD, false, true, false, 0xffffffff, 0xffffffff),
    row(R_ARM_GOTFUNCDESC, 4, 32, 0, 0, BITFIELD, false, false, false, 0, 0xffffffff),
    row(R_ARM_GOTOFFFUNCDESC, 4, 32, 0, 0, BITFIELD, false, false, false, 0, 0xffffffff),
    row(R_ARM_FUNCDESC, 4, 32, 0, 0, BITFIELD, false, false, false, 0, 0xffffffff),
    row(R_ARM_FUNCDESC_VALUE, 4, 64, 0, 0, BITFIELD, false, false, false, 0, 0xffffffff),
    row(R_ARM_TLS_GD32_FDPIC, 4, 32, 0, 0, BITFIELD, false, false, false, 0, 0xffffffff),
    row(R_ARM_TLS_LDM32_FDPIC, 4, 32, 0, 0, BITFIELD, false, false, false, 0, 0xffffffff),
    row(R_ARM_TLS_IE32_FDPIC, 4, 32, 0, 0, BITFIELD, false, false, false, 0, 0xffffffff),
};

const reloc_howto elf32_arm_howto_table_3[4] = {
    obsolete_row(R_ARM_RREL32),
    obsolete_row(R_ARM_RABS32),
    obsolete_row(R_ARM_RPC24),
    obsolete_row(R_ARM_RBASE),
};
// clang-format on

namespace {

constexpr unsigned int TABLE_2_FIRST = R_ARM_IRELATIVE;
constexpr unsigned int TABLE_3_FIRST = R_ARM_RREL32;
constexpr size_t TABLE_1_ROWS = sizeof elf32_arm_howto_table_1 / sizeof elf32_arm_howto_table_1[0];
constexpr size_t TABLE_2_ROWS = sizeof elf32_arm_howto_table_2 / sizeof elf32_arm_howto_table_2[0];
constexpr size_t TABLE_3_ROWS = sizeof elf32_arm_howto_table_3 / sizeof elf32_arm_howto_table_3[0];
static_assert(TABLE_1_ROWS == R_ARM_THM_ALU_ABS_G3_NC + 1);
static_assert(TABLE_2_FIRST + TABLE_2_ROWS == R_ARM_TLS_IE32_FDPIC + 1);
static_assert(TABLE_3_FIRST + TABLE_3_ROWS == R_ARM_RBASE + 1);

// The library's generic relocation codes that have an ARM meaning, by
// their numbers in the library's code list.
#define OXL_CODE(name, number) constexpr oxl_reloc_code_real name = static_cast<oxl_reloc_code_real>(number);
OXL_CODE(OXL_RELOC_32, 2)
OXL_CODE(OXL_RELOC_16, 5)
OXL_CODE(OXL_RELOC_8, 7)
OXL_CODE(OXL_RELOC_32_PCREL, 9)
OXL_CODE(OXL_RELOC_NONE, 71)
OXL_CODE(OXL_RELOC_ARM_PCREL_BRANCH, 563)
OXL_CODE(OXL_RELOC_ARM_PCREL_BLX, 564)
OXL_CODE(OXL_RELOC_THUMB_PCREL_BLX, 565)
OXL_CODE(OXL_RELOC_ARM_PCREL_CALL, 566)
OXL_CODE(OXL_RELOC_ARM_PCREL_JUMP, 567)
OXL_CODE(OXL_RELOC_THUMB_PCREL_BRANCH7, 568)
OXL_CODE(OXL_RELOC_THUMB_PCREL_BRANCH9, 569)
OXL_CODE(OXL_RELOC_THUMB_PCREL_BRANCH12, 570)
OXL_CODE(OXL_RELOC_THUMB_PCREL_BRANCH20, 571)
OXL_CODE(OXL_RELOC_THUMB_PCREL_BRANCH23, 572)
OXL_CODE(OXL_RELOC_THUMB_PCREL_BRANCH25, 573)
OXL_CODE(OXL_RELOC_ARM_OFFSET_IMM, 574)
OXL_CODE(OXL_RELOC_ARM_THUMB_OFFSET, 575)
OXL_CODE(OXL_RELOC_ARM_TARGET1, 576)
OXL_CODE(OXL_RELOC_ARM_ROSEGREL32, 577)
OXL_CODE(OXL_RELOC_ARM_SBREL32, 578)
OXL_CODE(OXL_RELOC_ARM_TARGET2, 579)
OXL_CODE(OXL_RELOC_ARM_PREL31, 580)
OXL_CODE(OXL_RELOC_ARM_MOVW, 581)
OXL_CODE(OXL_RELOC_ARM_MOVT, 582)
OXL_CODE(OXL_RELOC_ARM_MOVW_PCREL, 583)
OXL_CODE(OXL_RELOC_ARM_MOVT_PCREL, 584)
OXL_CODE(OXL_RELOC_ARM_THUMB_MOVW, 585)
OXL_CODE(OXL_RELOC_ARM_THUMB_MOVT, 586)
OXL_CODE(OXL_RELOC_ARM_THUMB_MOVW_PCREL, 587)
OXL_CODE(OXL_RELOC_ARM_THUMB_MOVT_PCREL, 588)
OXL_CODE(OXL_RELOC_ARM_GOTFUNCDESC, 589)
OXL_CODE(OXL_RELOC_ARM_GOTOFFFUNCDESC, 590)
OXL_CODE(OXL_RELOC_ARM_FUNCDESC, 591)
OXL_CODE(OXL_RELOC_ARM_FUNCDESC_VALUE, 592)
OXL_CODE(OXL_RELOC_ARM_TLS_GD32_FDPIC, 593)
OXL_CODE(OXL_RELOC_ARM_TLS_LDM32_FDPIC, 594)
OXL_CODE(OXL_RELOC_ARM_TLS_IE32_FDPIC, 595)
OXL_CODE(OXL_RELOC_ARM_JUMP_SLOT, 596)
OXL_CODE(OXL_RELOC_ARM_GLOB_DAT, 597)
OXL_CODE(OXL_RELOC_ARM_GOT32, 598)
OXL_CODE(OXL_RELOC_ARM_PLT32, 599)
OXL_CODE(OXL_RELOC_ARM_RELATIVE, 600)
OXL_CODE(OXL_RELOC_ARM_GOTOFF, 601)
OXL_CODE(OXL_RELOC_ARM_GOTPC, 602)
OXL_CODE(OXL_RELOC_ARM_GOT_PREL, 603)
OXL_CODE(OXL_RELOC_ARM_TLS_GD32, 604)
OXL_CODE(OXL_RELOC_ARM_TLS_LDO32, 605)
OXL_CODE(OXL_RELOC_ARM_TLS_LDM32, 606)
OXL_CODE(OXL_RELOC_ARM_TLS_DTPOFF32, 607)
OXL_CODE(OXL_RELOC_ARM_TLS_DTPMOD32, 608)
OXL_CODE(OXL_RELOC_ARM_TLS_TPOFF32, 609)
OXL_CODE(OXL_RELOC_ARM_TLS_IE32, 610)
OXL_CODE(OXL_RELOC_ARM_TLS_LE32, 611)
OXL_CODE(OXL_RELOC_ARM_TLS_GOTDESC, 612)
OXL_CODE(OXL_RELOC_ARM_TLS_CALL, 613)
OXL_CODE(OXL_RELOC_ARM_THM_TLS_CALL, 614)
OXL_CODE(OXL_RELOC_ARM_TLS_DESCSEQ, 615)
OXL_CODE(OXL_RELOC_ARM_THM_TLS_DESCSEQ, 616)
OXL_CODE(OXL_RELOC_ARM_TLS_DESC, 617)
OXL_CODE(OXL_RELOC_ARM_ALU_PC_G0_NC, 618)
OXL_CODE(OXL_RELOC_ARM_ALU_PC_G0, 619)
OXL_CODE(OXL_RELOC_ARM_ALU_PC_G1_NC, 620)
OXL_CODE(OXL_RELOC_ARM_ALU_PC_G1, 621)
OXL_CODE(OXL_RELOC_ARM_ALU_PC_G2, 622)
OXL_CODE(OXL_RELOC_ARM_LDR_PC_G0, 623)
OXL_CODE(OXL_RELOC_ARM_LDR_PC_G1, 624)
OXL_CODE(OXL_RELOC_ARM_LDR_PC_G2, 625)
OXL_CODE(OXL_RELOC_ARM_LDRS_PC_G0, 626)
OXL_CODE(OXL_RELOC_ARM_LDRS_PC_G1, 627)
OXL_CODE(OXL_RELOC_ARM_LDRS_PC_G2, 628)
OXL_CODE(OXL_RELOC_ARM_LDC_PC_G0, 629)
OXL_CODE(OXL_RELOC_ARM_LDC_PC_G1, 630)
OXL_CODE(OXL_RELOC_ARM_LDC_PC_G2, 631)
OXL_CODE(OXL_RELOC_ARM_ALU_SB_G0_NC, 632)
OXL_CODE(OXL_RELOC_ARM_ALU_SB_G0, 633)
OXL_CODE(OXL_RELOC_ARM_ALU_SB_G1_NC, 634)
OXL_CODE(OXL_RELOC_ARM_ALU_SB_G1, 635)
OXL_CODE(OXL_RELOC_ARM_ALU_SB_G2, 636)
OXL_CODE(OXL_RELOC_ARM_LDR_SB_G0, 637)
OXL_CODE(OXL_RELOC_ARM_LDR_SB_G1, 638)
OXL_CODE(OXL_RELOC_ARM_LDR_SB_G2, 639)
OXL_CODE(OXL_RELOC_ARM_LDRS_SB_G0, 640)
OXL_CODE(OXL_RELOC_ARM_LDRS_SB_G1, 641)
OXL_CODE(OXL_RELOC_ARM_LDRS_SB_G2, 642)
OXL_CODE(OXL_RELOC_ARM_LDC_SB_G0, 643)
OXL_CODE(OXL_RELOC_ARM_LDC_SB_G1, 644)
OXL_CODE(OXL_RELOC_ARM_LDC_SB_G2, 645)
OXL_CODE(OXL_RELOC_ARM_V4BX, 646)
OXL_CODE(OXL_RELOC_ARM_IRELATIVE, 647)
OXL_CODE(OXL_RELOC_ARM_THUMB_ALU_ABS_G0_NC, 648)
OXL_CODE(OXL_RELOC_ARM_THUMB_ALU_ABS_G1_NC, 649)
OXL_CODE(OXL_RELOC_ARM_THUMB_ALU_ABS_G2_NC, 650)
OXL_CODE(OXL_RELOC_ARM_THUMB_ALU_ABS_G3_NC, 651)
OXL_CODE(OXL_RELOC_VTABLE_INHERIT, 1466)
OXL_CODE(OXL_RELOC_VTABLE_ENTRY, 1467)
#undef OXL_CODE

struct elf32_arm_reloc_map_row {
  oxl_reloc_code_real code;
  unsigned char elf_reloc_val;
};

// Searched from the first row; the first match wins.
const elf32_arm_reloc_map_row elf32_arm_reloc_map[] = {
    {OXL_RELOC_NONE, R_ARM_NONE},
    {OXL_RELOC_ARM_PCREL_BRANCH, R_ARM_PC24},
    {OXL_RELOC_ARM_PCREL_CALL, R_ARM_CALL},
    {OXL_RELOC_ARM_PCREL_JUMP, R_ARM_JUMP24},
    {OXL_RELOC_ARM_PCREL_BLX, R_ARM_XPC25},
    {OXL_RELOC_THUMB_PCREL_BLX, R_ARM_THM_XPC22},
    {OXL_RELOC_32, R_ARM_ABS32},
    {OXL_RELOC_32_PCREL, R_ARM_REL32},
    {OXL_RELOC_8, R_ARM_ABS8},
    {OXL_RELOC_16, R_ARM_ABS16},
    {OXL_RELOC_ARM_OFFSET_IMM, R_ARM_ABS12},
    {OXL_RELOC_ARM_THUMB_OFFSET, R_ARM_THM_ABS5},
    {OXL_RELOC_THUMB_PCREL_BRANCH25, R_ARM_THM_JUMP24},
    {OXL_RELOC_THUMB_PCREL_BRANCH23, R_ARM_THM_CALL},
    {OXL_RELOC_THUMB_PCREL_BRANCH12, R_ARM_THM_JUMP11},
    {OXL_RELOC_THUMB_PCREL_BRANCH20, R_ARM_THM_JUMP19},
    {OXL_RELOC_THUMB_PCREL_BRANCH9, R_ARM_THM_JUMP8},
    {OXL_RELOC_THUMB_PCREL_BRANCH7, R_ARM_THM_JUMP6},
    {OXL_RELOC_ARM_GLOB_DAT, R_ARM_GLOB_DAT},
    {OXL_RELOC_ARM_JUMP_SLOT, R_ARM_JUMP_SLOT},
    {OXL_RELOC_ARM_RELATIVE, R_ARM_RELATIVE},
    {OXL_RELOC_ARM_GOTOFF, R_ARM_GOTOFF32},
    {OXL_RELOC_ARM_GOTPC, R_ARM_GOTPC},
    {OXL_RELOC_ARM_GOT_PREL, R_ARM_GOT_PREL},
    {OXL_RELOC_ARM_GOT32, R_ARM_GOT32},
    {OXL_RELOC_ARM_PLT32, R_ARM_PLT32},
    {OXL_RELOC_ARM_TARGET1, R_ARM_TARGET1},
    {OXL_RELOC_ARM_ROSEGREL32, R_ARM_ROSEGREL32},
    {OXL_RELOC_ARM_SBREL32, R_ARM_SBREL32},
    {OXL_RELOC_ARM_PREL31, R_ARM_PREL31},
    {OXL_RELOC_ARM_TARGET2, R_ARM_TARGET2},
    {OXL_RELOC_ARM_PLT32, R_ARM_PLT32},
    {OXL_RELOC_ARM_TLS_GOTDESC, R_ARM_TLS_GOTDESC},
    {OXL_RELOC_ARM_TLS_CALL, R_ARM_TLS_CALL},
    {OXL_RELOC_ARM_THM_TLS_CALL, R_ARM_THM_TLS_CALL},
    {OXL_RELOC_ARM_TLS_DESCSEQ, R_ARM_TLS_DESCSEQ},
    {OXL_RELOC_ARM_THM_TLS_DESCSEQ, R_ARM_THM_TLS_DESCSEQ},
    {OXL_RELOC_ARM_TLS_DESC, R_ARM_TLS_DESC},
    {OXL_RELOC_ARM_TLS_GD32, R_ARM_TLS_GD32},
    {OXL_RELOC_ARM_TLS_LDO32, R_ARM_TLS_LDO32},
    {OXL_RELOC_ARM_TLS_LDM32, R_ARM_TLS_LDM32},
    {OXL_RELOC_ARM_TLS_DTPMOD32, R_ARM_TLS_DTPMOD32},
    {OXL_RELOC_ARM_TLS_DTPOFF32, R_ARM_TLS_DTPOFF32},
    {OXL_RELOC_ARM_TLS_TPOFF32, R_ARM_TLS_TPOFF32},
    {OXL_RELOC_ARM_TLS_IE32, R_ARM_TLS_IE32},
    {OXL_RELOC_ARM_TLS_LE32, R_ARM_TLS_LE32},
    {OXL_RELOC_ARM_IRELATIVE, R_ARM_IRELATIVE},
    {OXL_RELOC_ARM_GOTFUNCDESC, R_ARM_GOTFUNCDESC},
    {OXL_RELOC_ARM_GOTOFFFUNCDESC, R_ARM_GOTOFFFUNCDESC},
    {OXL_RELOC_ARM_FUNCDESC, R_ARM_FUNCDESC},
    {OXL_RELOC_ARM_FUNCDESC_VALUE, R_ARM_FUNCDESC_VALUE},
    {OXL_RELOC_ARM_TLS_GD32_FDPIC, R_ARM_TLS_GD32_FDPIC},
    {OXL_RELOC_ARM_TLS_LDM32_FDPIC, R_ARM_TLS_LDM32_FDPIC},
    {OXL_RELOC_ARM_TLS_IE32_FDPIC, R_ARM_TLS_IE32_FDPIC},
    {OXL_RELOC_VTABLE_INHERIT, R_ARM_ZUN_VTINHERIT},
    {OXL_RELOC_VTABLE_ENTRY, R_ARM_ZUN_VTENTRY},
    {OXL_RELOC_ARM_MOVW, R_ARM_MOVW_ABS_NC},
    {OXL_RELOC_ARM_MOVT, R_ARM_MOVT_ABS},
    {OXL_RELOC_ARM_MOVW_PCREL, R_ARM_MOVW_PREL_NC},
    {OXL_RELOC_ARM_MOVT_PCREL, R_ARM_MOVT_PREL},
    {OXL_RELOC_ARM_THUMB_MOVW, R_ARM_THM_MOVW_ABS_NC},
    {OXL_RELOC_ARM_THUMB_MOVT, R_ARM_THM_MOVT_ABS},
    {OXL_RELOC_ARM_THUMB_MOVW_PCREL, R_ARM_THM_MOVW_PREL_NC},
    {OXL_RELOC_ARM_THUMB_MOVT_PCREL, R_ARM_THM_MOVT_PREL},
    {OXL_RELOC_ARM_ALU_PC_G0_NC, R_ARM_ALU_PC_G0_NC},
    {OXL_RELOC_ARM_ALU_PC_G0, R_ARM_ALU_PC_G0},
    {OXL_RELOC_ARM_ALU_PC_G1_NC, R_ARM_ALU_PC_G1_NC},
    {OXL_RELOC_ARM_ALU_PC_G1, R_ARM_ALU_PC_G1},
    {OXL_RELOC_ARM_ALU_PC_G2, R_ARM_ALU_PC_G2},
    {OXL_RELOC_ARM_LDR_PC_G0, R_ARM_LDR_PC_G0},
    {OXL_RELOC_ARM_LDR_PC_G1, R_ARM_LDR_PC_G1},
    {OXL_RELOC_ARM_LDR_PC_G2, R_ARM_LDR_PC_G2},
    {OXL_RELOC_ARM_LDRS_PC_G0, R_ARM_LDRS_PC_G0},
    {OXL_RELOC_ARM_LDRS_PC_G1, R_ARM_LDRS_PC_G1},
    {OXL_RELOC_ARM_LDRS_PC_G2, R_ARM_LDRS_PC_G2},
    {OXL_RELOC_ARM_LDC_PC_G0, R_ARM_LDC_PC_G0},
    {OXL_RELOC_ARM_LDC_PC_G1, R_ARM_LDC_PC_G1},
    {OXL_RELOC_ARM_LDC_PC_G2, R_ARM_LDC_PC_G2},
    {OXL_RELOC_ARM_ALU_SB_G0_NC, R_ARM_ALU_SB_G0_NC},
    {OXL_RELOC_ARM_ALU_SB_G0, R_ARM_ALU_SB_G0},
    {OXL_RELOC_ARM_ALU_SB_G1_NC, R_ARM_ALU_SB_G1_NC},
    {OXL_RELOC_ARM_ALU_SB_G1, R_ARM_ALU_SB_G1},
    {OXL_RELOC_ARM_ALU_SB_G2, R_ARM_ALU_SB_G2},
    {OXL_RELOC_ARM_LDR_SB_G0, R_ARM_LDR_SB_G0},
    {OXL_RELOC_ARM_LDR_SB_G1, R_ARM_LDR_SB_G1},
    {OXL_RELOC_ARM_LDR_SB_G2, R_ARM_LDR_SB_G2},
    {OXL_RELOC_ARM_LDRS_SB_G0, R_ARM_LDRS_SB_G0},
    {OXL_RELOC_ARM_LDRS_SB_G1, R_ARM_LDRS_SB_G1},
    {OXL_RELOC_ARM_LDRS_SB_G2, R_ARM_LDRS_SB_G2},
    {OXL_RELOC_ARM_LDC_SB_G0, R_ARM_LDC_SB_G0},
    {OXL_RELOC_ARM_LDC_SB_G1, R_ARM_LDC_SB_G1},
    {OXL_RELOC_ARM_LDC_SB_G2, R_ARM_LDC_SB_G2},
    {OXL_RELOC_ARM_V4BX, R_ARM_V4BX},
    {OXL_RELOC_ARM_THUMB_ALU_ABS_G3_NC, R_ARM_THM_ALU_ABS_G3_NC},
    {OXL_RELOC_ARM_THUMB_ALU_ABS_G2_NC, R_ARM_THM_ALU_ABS_G2_NC},
    {OXL_RELOC_ARM_THUMB_ALU_ABS_G1_NC, R_ARM_THM_ALU_ABS_G1_NC},
    {OXL_RELOC_ARM_THUMB_ALU_ABS_G0_NC, R_ARM_THM_ALU_ABS_G0_NC},
};
static_assert(sizeof elf32_arm_reloc_map / sizeof elf32_arm_reloc_map[0] == 97);

// The lookups hand out rows through the library's non-const slot type;
// nothing writes through them.
reloc_howto *unconst(const reloc_howto *howto) { return const_cast<reloc_howto *>(howto); }

}  // namespace

const reloc_howto *elf32_arm_howto_from_type(unsigned int r_type)
{
  if (r_type < TABLE_1_ROWS)
    return &elf32_arm_howto_table_1[r_type];
  if (r_type >= TABLE_2_FIRST && r_type - TABLE_2_FIRST < TABLE_2_ROWS)
    return &elf32_arm_howto_table_2[r_type - TABLE_2_FIRST];
  if (r_type >= TABLE_3_FIRST && r_type - TABLE_3_FIRST < TABLE_3_ROWS)
    return &elf32_arm_howto_table_3[r_type - TABLE_3_FIRST];
  return nullptr;
}

bool elf32_arm_info_to_howto(oxl *abfd, reloc_entry *entry, elf_internal_rela *rel)
{
  unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
  entry->howto = unconst(elf32_arm_howto_from_type(r_type));
  if (entry->howto == nullptr) {
    _oxl_error_handler("%pB: unsupported relocation type %#x", static_cast<void *>(abfd), r_type);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  return true;
}

reloc_howto *elf32_arm_reloc_type_lookup(oxl *, oxl_reloc_code_real code)
{
  for (const elf32_arm_reloc_map_row &r : elf32_arm_reloc_map)
    if (r.code == code)
      return unconst(elf32_arm_howto_from_type(r.elf_reloc_val));
  return nullptr;
}

reloc_howto *elf32_arm_reloc_name_lookup(oxl *, const char *name)
{
  if (name == nullptr)
    return nullptr;
  for (const reloc_howto &h : elf32_arm_howto_table_1)
    if (h.name != nullptr && strcasecmp(h.name, name) == 0)
      return unconst(&h);
  for (const reloc_howto &h : elf32_arm_howto_table_2)
    if (h.name != nullptr && strcasecmp(h.name, name) == 0)
      return unconst(&h);
  for (const reloc_howto &h : elf32_arm_howto_table_3)
    if (h.name != nullptr && strcasecmp(h.name, name) == 0)
      return unconst(&h);
  return nullptr;
}

reloc_status elf32_arm_abs12_reloc(oxl *abfd, void *field, oxl_vma value)
{
  if (value > 0xfff)
    return RELOC_STATUS_OVERFLOW;
  uint64_t word = oxl_get_32(abfd, field);
  word = (word & 0xfffff000) | value;
  oxl_put_32(abfd, word, field);
  return RELOC_STATUS_OK;
}
