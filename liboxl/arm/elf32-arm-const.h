// Constants of the ARM ELF ABI that the generic ELF constants do not hold:
// relocation types, the ARM section types and flags, the e_flags bits of
// the old ABI and of the EABI versions, the ARM symbol types, and the tags
// of the processor vendor's ("aeabi") build attributes.
#ifndef ELF32_ARM_CONST_H
#define ELF32_ARM_CONST_H

#include <trove/elf-const.h>
#include "elf32-arm-linker.h"
#include "oxl.h"

#include <array>
#include <cstdint>

// ---- Relocation types ----------------------------------------------------------

enum elf_arm_reloc_type : unsigned int {
#define ARM_RELOC(name, number, ...) name = number,
#include "elf-arm-relocs.def"
#undef ARM_RELOC
};

// The name of a relocation type, or null for a number without one.
constexpr const char *elf_arm_reloc_name(unsigned int type)
{
  switch (type) {
#define ARM_RELOC(name, number, ...) \
  case number:                       \
    return #name;
#include "elf-arm-relocs.def"
#undef ARM_RELOC
  default:
    return nullptr;
  }
}

// What the link's first pass over relocations does with a type (the scan
// column of elf-arm-relocs.def).
enum class arm_reloc_scan : unsigned char {
  NONE,
  CALL,
  ABS12,
  MOVW_ABS,
  ABS32,
  REL32,
  GOT,
  TLS_GD,
  TLS_IE,
  TLS_GDESC,
  TLS_LDM,
  GOTOFF,
  GOTFUNCDESC,
  GOTOFFFUNCDESC,
  FUNCDESC,
  VTINHERIT,
  VTENTRY,
};

constexpr arm_reloc_scan elf_arm_reloc_scan(unsigned int type)
{
  switch (type) {
#define ARM_RELOC(name, number, bytes, bits, shift, pos, overflow, pcrel, inplace, pcrel_offset, src_mask, dst_mask, \
                  special, code, scan, ...)                                                                          \
  case number:                                                                                                       \
    return arm_reloc_scan::scan;
#include "elf-arm-relocs.def"
#undef ARM_RELOC
  default:
    return arm_reloc_scan::NONE;
  }
}

// What a link may send a branch to (the branch column of elf-arm-relocs.def).
enum class arm_reloc_branch : unsigned char {
  NONE,
  CALL,
  PLT_ONLY,
  STUB_ONLY,
};

// By type number (every type fits in the 8 bits of r_info): a look-up
// rather than a switch, as it is asked of every relocation.
inline constexpr std::array<arm_reloc_branch, 256> arm_reloc_branch_table = [] {
  std::array<arm_reloc_branch, 256> t{};
  for (arm_reloc_branch &b : t)
    b = arm_reloc_branch::NONE;
#define ARM_RELOC(name, number, bytes, bits, shift, pos, overflow, pcrel, inplace, pcrel_offset, src_mask, dst_mask, \
                  special, code, scan, apply, base, tbit, part, check, branch, thumb_caller)                         \
  t[number] = arm_reloc_branch::branch;
#include "elf-arm-relocs.def"
#undef ARM_RELOC
  return t;
}();

constexpr arm_reloc_branch elf_arm_reloc_branch(unsigned int type)
{
  return type < arm_reloc_branch_table.size() ? arm_reloc_branch_table[type] : arm_reloc_branch::NONE;
}

// A branch that goes to its symbol's PLT entry when the symbol has one.
constexpr bool elf_arm_reloc_reaches_plt(unsigned int type)
{
  const arm_reloc_branch b = elf_arm_reloc_branch(type);
  return b == arm_reloc_branch::CALL || b == arm_reloc_branch::PLT_ONLY;
}

// The data words that position-independent output may need dynamic
// records for.
constexpr bool elf_arm_reloc_pic_data(unsigned int type)
{
  return type == R_ARM_ABS32 || type == R_ARM_ABS32_NOI || type == R_ARM_REL32 || type == R_ARM_REL32_NOI;
}

// A branch that stub sizing may send to a stub.
constexpr bool elf_arm_reloc_may_need_stub(unsigned int type)
{
  const arm_reloc_branch b = elf_arm_reloc_branch(type);
  return b == arm_reloc_branch::CALL || b == arm_reloc_branch::STUB_ONLY;
}

// The thumb_caller column of elf-arm-relocs.def.
constexpr bool elf_arm_reloc_thumb_caller(unsigned int type)
{
  switch (type) {
#define ARM_RELOC(name, number, bytes, bits, shift, pos, overflow, pcrel, inplace, pcrel_offset, src_mask, dst_mask, \
                  special, code, scan, apply, base, tbit, part, check, branch, thumb_caller)                         \
  case number:                                                                                                       \
    return thumb_caller != 0;
#include "elf-arm-relocs.def"
#undef ARM_RELOC
  default:
    return false;
  }
}

// ---- Sections ------------------------------------------------------------------

constexpr unsigned int SHT_ARM_EXIDX = 0x70000001;       // unwind index table
constexpr unsigned int SHT_ARM_PREEMPTMAP = 0x70000002;  // pre-emption map
constexpr unsigned int SHT_ARM_ATTRIBUTES = 0x70000003;  // build attributes

// The segment of the unwind index table.
constexpr unsigned int PT_ARM_EXIDX = 0x70000001;

// Code that may only be executed, never read as data (OXL_SEC_ELF_PURECODE
// in the library's section flags).
constexpr uint64_t SHF_ARM_PURECODE = 0x20000000;

// ---- Symbols -------------------------------------------------------------------

constexpr unsigned int STT_ARM_TFUNC = 13;  // Thumb function (old ABI)
constexpr unsigned int STT_ARM_16BIT = 15;  // Thumb 16-bit data

// ---- e_flags -------------------------------------------------------------------

constexpr uint64_t EF_ARM_EABIMASK = 0xff000000;
constexpr unsigned int EF_ARM_EABI_VERSION(uint64_t flags)
{
  return static_cast<unsigned int>(flags >> 24) & 0xff;
}
constexpr uint64_t EF_ARM_EABI_UNKNOWN = 0x00000000;
constexpr uint64_t EF_ARM_EABI_VER1 = 0x01000000;
constexpr uint64_t EF_ARM_EABI_VER2 = 0x02000000;
constexpr uint64_t EF_ARM_EABI_VER3 = 0x03000000;
constexpr uint64_t EF_ARM_EABI_VER4 = 0x04000000;
constexpr uint64_t EF_ARM_EABI_VER5 = 0x05000000;

// Any version.
constexpr uint64_t EF_ARM_RELEXEC = 0x1;
constexpr uint64_t EF_ARM_PIC = 0x20;

// The old ABI (EABI version 0).
constexpr uint64_t EF_ARM_INTERWORK = 0x4;
constexpr uint64_t EF_ARM_APCS_26 = 0x8;
constexpr uint64_t EF_ARM_APCS_FLOAT = 0x10;
constexpr uint64_t EF_ARM_NEW_ABI = 0x80;
constexpr uint64_t EF_ARM_OLD_ABI = 0x100;
constexpr uint64_t EF_ARM_SOFT_FLOAT = 0x200;
constexpr uint64_t EF_ARM_VFP_FLOAT = 0x400;
constexpr uint64_t EF_ARM_MAVERICK_FLOAT = 0x800;

// EABI versions 1 and 2.
constexpr uint64_t EF_ARM_SYMSARESORTED = 0x4;
constexpr uint64_t EF_ARM_DYNSYMSUSESEGIDX = 0x8;
constexpr uint64_t EF_ARM_MAPSYMSFIRST = 0x10;

// EABI versions 4 and 5.
constexpr uint64_t EF_ARM_LE8 = 0x400000;
constexpr uint64_t EF_ARM_BE8 = 0x800000;
constexpr uint64_t EF_ARM_ABI_FLOAT_SOFT = 0x200;  // version 5
constexpr uint64_t EF_ARM_ABI_FLOAT_HARD = 0x400;  // version 5

// ---- Build attributes of the processor vendor ------------------------------------
//
// Tags below 32 and even tags from 32 hold integers, odd tags from 32
// strings; tags 4 and 5 hold strings too.  Tag_compatibility (32) is the
// generic vendor's and lives with the generic constants.

enum : unsigned int {
  Tag_CPU_raw_name = 4,
  Tag_CPU_name = 5,
  Tag_CPU_arch = 6,
  Tag_CPU_arch_profile = 7,
  Tag_ARM_ISA_use = 8,
  Tag_THUMB_ISA_use = 9,
  Tag_FP_arch = 10,
  Tag_WMMX_arch = 11,
  Tag_Advanced_SIMD_arch = 12,
  Tag_PCS_config = 13,
  Tag_ABI_PCS_R9_use = 14,
  Tag_ABI_PCS_RW_data = 15,
  Tag_ABI_PCS_RO_data = 16,
  Tag_ABI_PCS_GOT_use = 17,
  Tag_ABI_PCS_wchar_t = 18,
  Tag_ABI_FP_rounding = 19,
  Tag_ABI_FP_denormal = 20,
  Tag_ABI_FP_exceptions = 21,
  Tag_ABI_FP_user_exceptions = 22,
  Tag_ABI_FP_number_model = 23,
  Tag_ABI_align_needed = 24,
  Tag_ABI_align_preserved = 25,
  Tag_ABI_enum_size = 26,
  Tag_ABI_HardFP_use = 27,
  Tag_ABI_VFP_args = 28,
  Tag_ABI_WMMX_args = 29,
  Tag_ABI_optimization_goals = 30,
  Tag_ABI_FP_optimization_goals = 31,
  Tag_CPU_unaligned_access = 34,
  Tag_FP_HP_extension = 36,
  Tag_ABI_FP_16bit_format = 38,
  Tag_MPextension_use = 42,
  Tag_DIV_use = 44,
  Tag_DSP_extension = 46,
  Tag_nodefaults = 64,
  Tag_also_compatible_with = 65,
  Tag_T2EE_use = 66,
  Tag_conformance = 67,
  Tag_Virtualization_use = 68,
  Tag_MPextension_use_legacy = 70,
};

// Tag_ABI_VFP_args values: 1 arguments go in VFP registers.
constexpr unsigned int AEABI_VFP_ARGS_VFP = 1;

// Tag_CPU_arch values.
enum : unsigned int {
  TAG_CPU_ARCH_PRE_V4 = 0,
  TAG_CPU_ARCH_V4 = 1,
  TAG_CPU_ARCH_V4T = 2,
  TAG_CPU_ARCH_V5T = 3,
  TAG_CPU_ARCH_V5TE = 4,
  TAG_CPU_ARCH_V5TEJ = 5,
  TAG_CPU_ARCH_V6 = 6,
  TAG_CPU_ARCH_V6KZ = 7,
  TAG_CPU_ARCH_V6T2 = 8,
  TAG_CPU_ARCH_V6K = 9,
  TAG_CPU_ARCH_V7 = 10,
  TAG_CPU_ARCH_V6_M = 11,
  TAG_CPU_ARCH_V6S_M = 12,
  TAG_CPU_ARCH_V7E_M = 13,
  TAG_CPU_ARCH_V8 = 14,
  TAG_CPU_ARCH_V8R = 15,
  TAG_CPU_ARCH_V8M_BASE = 16,
  TAG_CPU_ARCH_V8M_MAIN = 17,
  MAX_TAG_CPU_ARCH = TAG_CPU_ARCH_V8M_MAIN,
  // v4T that also declares compatibility with v6-M: only inside the merge.
  T_V4T_PLUS_V6_M = MAX_TAG_CPU_ARCH + 1,
};

#endif
