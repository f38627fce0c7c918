// The code of VFP11 and STM32L4XX erratum veneers and of the branches that
// replace the instructions they take over: what the section writer puts
// in the code section and in the veneer section once both addresses of a
// record pair are known.
//
// A VFP11 veneer is the moved ARM instruction and an ARM B back to the
// instruction after it.  An STM32L4XX veneer performs a Thumb-2 load of
// more than eight words as loads of at most eight, then branches back
// unless the load set pc; the rest of its 16 (LDM, LDMDB) or 24 (VLDM)
// bytes is filled with undefined instructions.
#ifndef ELF32_ARM_VENEERS_H
#define ELF32_ARM_VENEERS_H

#include "elf32-arm-errata.h"

// The ARM B at insn_offset of the contents (the replaced instruction, whose
// branch record has address record_address) to the veneer.  A distance
// beyond an ARM branch's reach is reported ("VFP11 veneer out of range",
// naming output) and the result is false; the word is written anyway.
bool arm_vfp11_patch_branch(const oxl *output, oxl_contents contents, oxl_vma insn_offset, uint32_t orig_insn,
                            oxl_vma record_address, oxl_vma veneer_address);
// The veneer at veneer_offset: the instruction, then a B to return_address.
bool arm_vfp11_write_veneer(const oxl *output, oxl_contents contents, oxl_vma veneer_offset, uint32_t orig_insn,
                            oxl_vma veneer_address, oxl_vma return_address);

// The B.W at insn_offset replacing a load-multiple whose branch record has
// address record_address; out of reach: reported, nothing written, false.
bool arm_stm32l4xx_patch_branch(const oxl *output, oxl_contents contents, oxl_vma insn_offset, oxl_vma record_address,
                                oxl_vma veneer_address);
// The veneer at veneer_offset for the load-multiple insn (first halfword
// high), returning to return_address (the instruction after the load).
// False when the veneer cannot reach back (reported; the veneer is left),
// when the contents do not hold it, or when the load's register list
// leaves no register to split it with.
bool arm_stm32l4xx_write_veneer(const oxl *output, oxl_contents contents, oxl_vma veneer_offset, uint32_t insn,
                                oxl_vma veneer_address, oxl_vma return_address);

#endif
