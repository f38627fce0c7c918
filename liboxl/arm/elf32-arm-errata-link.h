// Processor erratum workarounds inside an ARM link: the choice of each
// workaround for the output, the veneer sections in the glue owner, the
// VFP11 and STM32L4XX scans of every input with the veneers, symbols and
// records they make, the veneer addresses once the layout is final, and
// the rewriting of code and filling of veneers as sections are written.
// The Cortex-A8 scan runs inside stub sizing (elf32-arm-stub-link.cpp),
// which keeps its fixes here.
//
// The linker entries are in elf32-arm-linker.h.  A linker calls, in this
// order: oxl_elf32_arm_add_glue_sections_to_oxl (or
// oxl_elf32_arm_add_erratum_veneer_sections) while loading inputs; the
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
#include "elf32-arm-linker.h"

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
