// ARM/Thumb interworking glue of a link: the small linker-made sequences
// that let ARM code reach Thumb functions through an R_ARM_PC24 branch
// (".glue_7"), the Thumb-to-ARM entries (".glue_7t", which nothing here
// records, so it stays empty) and the ARMv4 BX veneers that replace
// "BX Rm" when BX instructions are fixed for interworking (".v4_bx").
//
// All glue lives in one input of the link, the glue owner.  A linker
// makes the sections while loading inputs (oxl_elf32_arm_add_glue_sections_to_oxl,
// oxl_elf32_arm_get_oxl_for_interworking), records glue from every
// input's relocations once the PLT is decided and before addresses
// (oxl_elf32_arm_process_before_allocation), gives the sections their
// contents (oxl_elf32_arm_allocate_interworking_sections); the relocation
// loop writes each entry the first time a branch uses it, and the ARM
// final link writes the sections out last.
//
// A glue symbol's value is its entry's offset, plus 1 while the entry is
// sized but not written.
#ifndef ELF32_ARM_GLUE_H
#define ELF32_ARM_GLUE_H

#include "elf32-arm-link.h"
#include "elf32-arm-linker.h"

#include <cstdint>

struct elf32_arm_reloc;

constexpr const char ARM2THUMB_GLUE_SECTION_NAME[] = ".glue_7";
constexpr const char THUMB2ARM_GLUE_SECTION_NAME[] = ".glue_7t";
constexpr const char ARM_BX_GLUE_SECTION_NAME[] = ".v4_bx";

// The flags of a glue section (0x10411b).
constexpr flagword ARM_GLUE_SECTION_FLAGS = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_READONLY | OXL_SEC_CODE |
                                            OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY | OXL_SEC_LINKER_CREATED;

// Gives owner the linker-made code section name (with the glue sections'
// flags) unless it has one: word aligned, and kept by section garbage
// collection although nothing refers to it by relocation.  False when it
// cannot be made.
bool arm_add_linker_code_section(oxl *owner, const char *name);

// ---- The entries ----------------------------------------------------------------------

// The three forms of an ARM-to-Thumb entry.
enum class arm_glue_kind : unsigned char {
  v4t,  // ldr ip, [pc]; bx ip; .word dest|1                          (12 bytes)
  blx,  // ldr pc, [pc, #-4]; .word dest|1                            (8 bytes)
  pic,  // ldr ip, [pc, #4]; add ip, ip, pc; bx ip; .word rel|1       (16 bytes)
};
unsigned int arm_glue_entry_size(arm_glue_kind kind);
// The form a link uses: position-independent for shared, PIE and
// relocatable-executable output and with pic_veneers, else the BLX form
// when BLX is allowed.
arm_glue_kind arm_glue_kind_of(const oxl_link_info *info, const elf32_arm_link_hash_table *globals);

// Writes the ARM-to-Thumb entry at offset of the glue contents, whose
// entry lies at address, for the Thumb destination; false, with nothing
// written, when the entry does not fit.  Words go in the contents' byte
// order (a BE8 image swaps its code afterwards).
bool arm_put_arm_to_thumb_glue(oxl_contents glue, oxl_size_type offset, arm_glue_kind kind, oxl_vma address,
                               oxl_vma destination);
// The Thumb-to-ARM entry: bx pc; nop (mov r8, r8); b destination.  False
// when it does not fit or the destination is beyond the branch's reach.
bool arm_put_thumb_to_arm_glue(oxl_contents glue, oxl_size_type offset, oxl_vma address, oxl_vma destination);
// The name of a glue symbol, "__NAME_from_arm" (thumb false) or
// "__NAME_from_thumb", malloc'ed; null when it cannot be made.
char *arm_glue_symbol_name(const char *name, bool from_thumb);

// ---- Settings (the linker entries are in elf32-arm-linker.h) ---------------------------

// BLX may be used for interworking calls: from the output's Tag_CPU_arch
// (above ARMv4T; with the ARM1176 fix, ARMv6K or from ARMv7 on).  Never
// clears use_blx.
void check_use_blx(elf32_arm_link_hash_table *globals);

// ---- Operations of the link ------------------------------------------------------------

// Records ARM-to-Thumb glue for h and returns the glue symbol (the existing
// one when there is one); null when it cannot be made.
elf_link_hash_entry *record_arm_to_thumb_glue(oxl_link_info *info, elf_link_hash_entry *h);
// Writes the ARM-to-Thumb entry of the symbol name if it is not written
// yet, for the destination val (a Thumb address, even) in sym_sec, and
// returns the glue symbol; null with *error set (in the output's arena, or
// a fixed text) when there is no glue or it cannot be written.
elf_link_hash_entry *elf32_arm_create_thumb_stub(oxl_link_info *info, const char *name, oxl *input_oxl,
                                                 oxl *output_oxl, asection *sym_sec, oxl_vma val, asection *s,
                                                 const char **error);
// An exported Thumb function of an output without BLX (a dynamic symbol,
// defined regularly, default visibility): "__real_NAME" keeps its Thumb
// address, ARM-to-Thumb glue is recorded for it, and the symbol itself
// becomes an ARM function at the glue entry, so that callers in other
// modules reach it with an ARM branch or load.  False when a symbol or the
// glue cannot be made.
bool elf32_arm_export_glue(oxl_link_info *info, elf_link_hash_entry *h);
// Writes the glue entry of a symbol that elf32_arm_export_glue sent
// through glue, to its "__real_NAME" address; false when it cannot.
bool elf32_arm_to_thumb_export_stub(elf_link_hash_entry *h, void *info);

// The Thumb-to-ARM glue symbol of name, or null with *error set.
elf_link_hash_entry *find_thumb_glue(oxl_link_info *info, const char *name, const char **error);

// The relocation loop's side.  An R_ARM_PC24 to Thumb code is sent to its
// ARM-to-Thumb entry (written now if it is not yet), and an R_ARM_V4BX in
// veneer mode to its register's BX veneer (likewise): r's S and T become
// the entry's.  Other relocations are left alone.  False, with *error,
// when the glue is missing or does not fit its section.
bool elf32_arm_redirect_to_glue(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, elf_link_hash_entry *h,
                                const char *name, asection *sym_sec, oxl_contents contents, oxl_size_type offset,
                                elf32_arm_reloc *r, const char **error);

// Before the final link: the glue entries of exported Thumb functions,
// which no branch writes (their symbols are then written as final).
bool elf32_arm_write_export_glue(oxl_link_info *info);
// The final link's side: the glue sections written to their output
// sections (a BE8 image's code swapped first); false when a write fails.
bool elf32_arm_write_glue_sections(oxl *output_oxl, oxl_link_info *info);
// The mapping symbols of the glue entries, for the output's symbol table.
bool elf32_arm_output_glue_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func);
// The output_arch_local_syms hook: the glue's symbols, the stubs', then the PLT's.
bool elf32_arm_output_arch_local_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func);

#endif
