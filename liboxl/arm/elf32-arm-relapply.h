// The arithmetic of one ARM relocation in a final link: the value from S
// (the symbol's address), A (the addend), P (the place's address) and T
// (the destination's branch kind), its range check, and its encoding into
// the instruction or data word at the place.
//
// The caller has already made every decision that needs the link's
// tables: which PLT entry, stub, glue entry or veneer a branch goes to (S
// is then that address and T its state: an R_ARM_PC24 to Thumb code goes
// to its ARM-to-Thumb glue entry with T ARM, a Thumb call through the PLT
// to the entry or its Thumb stub), whether a data relocation becomes a
// dynamic one, and the mapping of R_ARM_TARGET1/TARGET2 and of TLS
// transitions to the real type.  What is left is a function of the words
// at the place, the relocation and a few facts of the output, driven by
// the apply columns of elf-arm-relocs.def.
//
// Two old relocations are settled here.  R_ARM_THM_ABS5 puts X itself,
// checked to [-16, 31], into the five-bit immediate of a Thumb LDR/STR
// (bits 6-10), which the instruction scales by its access size; its REL
// addend is that field.  R_ARM_ALU_PCREL_7_0, _15_8 and _23_15 put byte
// 0, 1 or 2 of |S + A - P| into the immediate of an ADD (SUB when the value
// is negative) rotated into place, their REL addend being the immediate the
// instruction holds; _23_15, the last of a sequence, refuses a value of
// 2^24 or more, and an instruction other than ADD or SUB is refused.
//
// Words are read and written through oxl_contents in its byte order (the
// input's): a Thumb-2 instruction is two halfwords, the first one at the
// place.  A field that does not lie wholly inside the contents is
// RELOC_STATUS_OUT_OF_RANGE and nothing is written.
#ifndef ELF32_ARM_RELAPPLY_H
#define ELF32_ARM_RELAPPLY_H

#include "elf32-arm.h"

#include <cstdint>

// ---- The apply columns -----------------------------------------------------------

// How a final link computes and encodes a type's field.
enum class arm_reloc_apply : unsigned char {
  NONE,          // nothing to do (R_ARM_NONE, vtable records, TLS sequence marks)
  UNSUPPORTED,   // refused
  DATA32,        // a 32-bit data word
  PREL31,        // a 31-bit place-relative word, bit 31 kept
  ARM_BRANCH,    // B/BL with a 24-bit word offset
  ARM_CALL,      // BL, or BLX to Thumb code
  ARM_BLX,       // BLX (immediate), which targets Thumb code
  THM_BRANCH,    // B.W
  THM_CALL,      // BL, or BLX to ARM code
  THM_BLX,       // BLX, which targets ARM code
  THM_JUMP19,    // conditional B.W
  THM_SHORT,     // 16-bit B and B<cond>
  THM_CBZ,       // CBZ/CBNZ, forward only
  ABS12,         // ARM LDR/STR 12-bit offset
  ABS16,         // 16-bit data
  ABS8,          // 8-bit data
  THM_ABS5,      // Thumb LDR/STR 5-bit immediate
  THM_PC8,       // Thumb LDR (literal) and ADR, word offset in 8 bits
  THM_ALU_PREL,  // ADDW/SUBW Rd, PC, #imm12
  THM_PC12,      // LDR.W Rt, [PC, #imm12]
  ALU_PCREL,     // one byte of a pc-relative ADD sequence
  MOVW,          // ARM MOVW/MOVT
  THM_MOVW,      // Thumb MOVW/MOVT
  ALU_GROUP,     // ADD/SUB group relocations
  LDR_GROUP,     // LDR/STR (imm12) group relocations
  LDRS_GROUP,    // LDRD/LDRH/LDRSB... (imm8 split 4:4) group relocations
  LDC_GROUP,     // LDC/STC (imm8 times 4) group relocations
  V4BX,          // BX Rm for ARMv4
  THM_ALU_ABS,   // one byte of an address into a Thumb-1 MOVS/ADDS immediate
  TLS_LE,        // local-exec offset from the thread pointer
  TLS_LDO,       // offset in the module's TLS block
  GOTOFF,        // offset from the GOT
  GOTPC,         // the GOT's address, place-relative
  // S is what the link's GOT tables give for these:
  GOT_SLOT,      // S + A (- P): S the GOT slot's offset (GOT32) or address
  STORE,         // the word becomes S: an FDPIC GOT offset or descriptor address
  TLS_GOTDESC,   // S the TLS descriptor's address; the word points back to its user
  TLS_CALL,      // BL/BLX to S, the descriptor resolver
  THM_TLS_CALL,  // Thumb BL/BLX to S (T Thumb: a Thumb stub, so BL)
};

// What the value is relative to.
enum class arm_reloc_base : unsigned char {
  ABS,  // nothing
  PC,   // P
  PCA,  // P rounded down to a word
  SB,   // the output address of the symbol's output section
};

struct arm_reloc_apply_row {
  arm_reloc_apply apply;
  arm_reloc_base base;
  bool tbit;           // a Thumb target sets bit 0 of the value
  unsigned char part;  // group, byte or halfword of the value the field takes
  bool check;          // the value's range is checked
};

// The apply row of a type; types without one are UNSUPPORTED.
arm_reloc_apply_row elf32_arm_reloc_apply_row(unsigned int type);

// ---- One relocation ------------------------------------------------------------------

// Facts of the output that every relocation of a link shares.
struct elf32_arm_reloc_output {
  bool use_blx = false;        // BLX may replace BL (the link's use_blx)
  bool thumb2 = false;         // using_thumb2
  bool thumb2_bl = false;      // using_thumb2_bl: BL reaches 16 MiB, not 4
  bool thumb_only = false;     // using_thumb_only
  unsigned int cpu_arch = 0;   // the output's Tag_CPU_arch
  unsigned int v4bx_mode = 0;  // 0 leave BX, 1 MOV PC, Rm, 2 branch to S, Rm's veneer
  bool shared = false;         // the output is a shared library
  // The output's TLS segment, for TLS_LE and TLS_LDO.
  bool has_tls = false;
  oxl_vma tls_vma = 0;
  unsigned int tls_alignment_power = 0;
  // The GOT's output section, for GOTOFF and GOTPC.
  bool has_got = false;
  oxl_vma got_vma = 0;
};

// The facts that the output's build attributes give (Thumb-2, Thumb-2 BL,
// Thumb only, Tag_CPU_arch); the link's own settings are the caller's.
elf32_arm_reloc_output elf32_arm_reloc_output_of(oxl *output_oxl);

// One relocation as the caller resolved it.
struct elf32_arm_reloc {
  unsigned int type = 0;  // the real type
  // The destination's address (even for Thumb code); for the GOT, TLS
  // call and FDPIC families the slot, descriptor or resolver the link's
  // tables give (arm_reloc_apply).
  oxl_vma S = 0;
  oxl_vma P = 0;    // the place's address
  int64_t A = 0;    // the addend when rel is false
  bool rel = true;  // the addend is read from the place
  arm_branch_type T = ARM_BRANCH_TO_ARM;
  oxl_vma SB = 0;
  // A branch that goes nowhere (an undefined weak symbol without a PLT
  // entry, an undefined local) becomes a no-operation; an R_ARM_PREL31
  // against an undefined weak symbol is not range-checked.
  bool undefined_target = false;
  // S is the address of a stub: an R_ARM_CALL stays a BL.
  bool via_stub = false;
  // S is what the link's GOT and TLS tables give (the GOT_SLOT, STORE and
  // TLS call and descriptor families refuse the relocation otherwise).
  bool from_got_tables = false;
  // For messages, which are printed only when both are given.
  oxl *input = nullptr;
  asection *section = nullptr;
  const char *symbol_name = nullptr;  // null: a local symbol
};

struct elf32_arm_reloc_result {
  reloc_status status;
  // Why a status other than RELOC_STATUS_OK was returned; static text.
  const char *message;
};

// Applies the relocation to the field at offset of the contents.  A range
// failure returns RELOC_STATUS_OVERFLOW (with the Thumb branches and the
// short Thumb branches the field is still written, as the ABI's linkers
// do; every other family leaves it untouched).
elf32_arm_reloc_result elf32_arm_apply_reloc(const elf32_arm_reloc_output &out, const elf32_arm_reloc &r,
                                             const oxl_contents &contents, oxl_size_type offset);

// The rewrite of a TLS-descriptor sequence that a link relaxes (to
// local-exec when to_local_exec, else to initial-exec), by the
// relocation's own type in r.type: RELOC_STATUS_CONTINUE when the word was
// rewritten and the relaxed type is then to be applied (R_ARM_TLS_GOTDESC),
// RELOC_STATUS_OK when finished, RELOC_STATUS_NOT_SUPPORTED for an
// instruction that is not of the sequence (reported) or another type.
elf32_arm_reloc_result elf32_arm_tls_relax(const elf32_arm_reloc_output &out, const elf32_arm_reloc &r,
                                           bool to_local_exec, oxl_contents contents, oxl_size_type offset);

// Writes the ARMv4 BX veneer of register rm (TST rm, #1; MOVEQ pc, rm;
// BX rm) that an R_ARM_V4BX in mode 2 branches to, at offset of the veneer
// section's contents; false when it does not fit.
bool elf32_arm_put_v4bx_veneer(oxl_contents veneers, oxl_size_type offset, unsigned int rm);

// The GOT words of a TLS symbol at S that a link fills without dynamic
// relocations: the general-dynamic pair (module 1, the offset in the TLS
// block) and the initial-exec word (the offset from the thread pointer).
struct elf32_arm_static_tls {
  uint32_t gd_module;
  uint32_t gd_offset;
  uint32_t ie_offset;
};
elf32_arm_static_tls elf32_arm_static_tls_words(const elf32_arm_reloc_output &out, oxl_vma S);

// Writes a TLS descriptor (its two words) at jump_table_size + offset of
// .got.plt, in the output's byte order; false, with nothing written, when
// the descriptor does not lie inside the section's contents.
bool elf32_arm_put_tlsdesc(oxl *output_oxl, asection *sgotplt, oxl_vma jump_table_size, oxl_vma offset,
                           uint32_t first_word);

// Appends an address to the FDPIC read-only fixup section (its relocation
// count is the number of entries written), in the output's byte order;
// false, with nothing written, when the section has no room left.
bool arm_elf_add_rofixup(oxl *output_oxl, asection *srofixup, oxl_vma address);

// The REL addend of a type as its family encodes it at offset of the
// contents; false when the field is not inside.
bool elf32_arm_rel_addend(unsigned int type, oxl_contents contents, oxl_size_type offset, int64_t *addend);

// Splits value into ARM-immediate groups 0 to n and returns the encoded
// immediate (imm8 and rotation) of group n, leaving what the groups do
// not cover in residual; n < 0 returns 0 with residual = value.
uint32_t calculate_group_reloc_mask(uint32_t value, int n, uint32_t *residual);

#endif
