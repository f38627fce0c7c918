// Processor erratum workarounds inside an ARM link: the choice of each
// workaround for the output, the veneer sections in the glue owner, the
// VFP11 and STM32L4XX scans of every input with the veneers, symbols and
// records they make, the veneer addresses once the layout is final, and
// the rewriting of code and filling of veneers as sections are written.
// The Cortex-A8 scan runs inside stub sizing (elf32-arm-stub-link.cpp),
// which keeps its fixes here.
//
// A linker calls, in this order: oxl_elf32_arm_add_glue_sections_to_oxl
// (or oxl_elf32_arm_add_erratum_veneer_sections) while loading inputs; the
// three set entries once the output's attributes are merged;
// oxl_elf32_arm_erratum_scan_inputs (or the two scans of every input)
// before addresses are assigned, then
// oxl_elf32_arm_allocate_interworking_sections, which gives the veneer
// sections their contents with the glue; stub sizing and building; the two
// location entries for every input once addresses are final; then the
// final link, which fails when a workaround could not be written.
#ifndef ELF32_ARM_ERRATA_LINK_H
#define ELF32_ARM_ERRATA_LINK_H

#include "elf32-arm-errata.h"
#include "elf32-arm-link.h"

#include <unordered_set>
#include <vector>

// What the workarounds keep in the link's table beyond its counters.
struct elf32_arm_errata_state {
  // Cortex-A8: this sizing iteration's fixes (and the previous one's
  // names), kept from stub sizing to section writing.
  arm_a8_fixes a8;
  // The page-end branch relocations of the input being sized.
  std::vector<a8_erratum_reloc> a8_relocs;
  // A code rewrite or veneer could not be made as the sections were
  // written: the final link fails.
  bool write_failed = false;
  // The inputs whose mapping symbols were collected before the final
  // link; their maps go with the table when the link ends early.  Every
  // input of a link comes here, so finding one is a hash lookup.
  std::unordered_set<oxl *> mapped_inputs;
};

// The state, made on first use; null when it cannot be allocated.
elf32_arm_errata_state *elf32_arm_errata_state_of(elf32_arm_link_hash_table *htab);
// Frees the state and the maps collected for the scans (the inputs are
// still open: the table refers to their sections).
void elf32_arm_free_errata_state(elf32_arm_link_hash_table *htab);
// Collects an input's mapping symbols for a scan (once), noting the input
// so that its maps are freed with the table.
void elf32_arm_errata_collect_maps(elf32_arm_link_hash_table *htab, oxl *input);

// ---- Linker entries -------------------------------------------------------------------

// Unless the output is relocatable: input becomes the glue owner when there
// is none yet, and the owner gets ".vfp11_veneer" and, when an STM32L4XX
// workaround is asked for, ".text.stm32l4xx_veneer" (each only when it has
// no linker-made section of that name yet).  False when a section cannot
// be made.
bool oxl_elf32_arm_add_erratum_veneer_sections(oxl *input, oxl_link_info *info);

// The workarounds for the output's merged attributes.
void oxl_elf32_arm_set_cortex_a8_fix(oxl *output, oxl_link_info *info);
void oxl_elf32_arm_set_vfp11_fix(oxl *output, oxl_link_info *info);
void oxl_elf32_arm_set_stm32l4xx_fix(oxl *output, oxl_link_info *info);

// Scan one input and record its veneers; false when section contents
// cannot be read, a veneer cannot be recorded, or (STM32L4XX) a load that
// needs a veneer is not the last instruction of its IT block.
bool oxl_elf32_arm_vfp11_erratum_scan(oxl *input, oxl_link_info *info);
bool oxl_elf32_arm_stm32l4xx_erratum_scan(oxl *input, oxl_link_info *info);

// Every ARM input of the link: its mapping symbols collected, then both
// scans; a failed input is reported ("errors encountered processing file
// %pB") and the others are still scanned.  False when an input failed.
bool oxl_elf32_arm_erratum_scan_inputs(oxl *output, oxl_link_info *info);

// Gives the veneer sections zeroed contents of their recorded sizes, and
// excludes the empty ones (oxl_elf32_arm_allocate_interworking_sections
// runs it); false when the contents cannot be allocated.
bool oxl_elf32_arm_allocate_erratum_veneer_sections(oxl_link_info *info);

// Once addresses are final: every record of the input's sections gets the
// address of its other end from the veneer symbols.  False after a report
// when a symbol is missing.
bool oxl_elf32_arm_vfp11_fix_veneer_locations(oxl *input, oxl_link_info *info);
bool oxl_elf32_arm_stm32l4xx_fix_veneer_locations(oxl *input, oxl_link_info *info);

// ---- The final link's side ------------------------------------------------------------

// For the section writer: the VFP11 and STM32L4XX records of sec become
// branches and veneer bodies, and with the Cortex-A8 fix the section's
// page-end branches go to their stubs.  A failure is reported and makes
// elf32_arm_errata_write_ok false.
void elf32_arm_errata_write_section(oxl *output, oxl_link_info *info, asection *sec, oxl_byte *contents);
// The glue owner's veneer sections, through the section writer, to the
// output; false when one cannot be written.
bool elf32_arm_write_erratum_veneer_sections(oxl *output, oxl_link_info *info);
// False once a workaround could not be written.
bool elf32_arm_errata_write_ok(oxl_link_info *info);

#endif
