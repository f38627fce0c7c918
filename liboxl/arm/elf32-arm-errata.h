// Processor erratum workarounds of an ARM link: the choice of each
// workaround for the output's architecture, the VFP11 instruction decoder,
// the three scans over instruction streams (Cortex-A8 branches at the end
// of a 4 KiB page, VFP11 anti-dependencies, STM32L4XX long load-multiples),
// the erratum records of the sections, the redirection of a Cortex-A8
// branch to its stub and the undefined-instruction fill of STM32L4XX
// veneers.
//
// The scans read a section's contents through its bounded view and its
// mapping symbols (sorted by address); what they find comes back as
// values, which the link code turns into stub entries, veneer symbols and
// records.
#ifndef ELF32_ARM_ERRATA_H
#define ELF32_ARM_ERRATA_H

#include "elf32-arm-linker.h"
#include "elf32-arm-stubs.h"

#include <string>
#include <vector>

// ---- Settings -----------------------------------------------------------------------

// The workarounds for an output of Tag_CPU_arch cpu_arch and
// Tag_CPU_arch_profile profile.  fix_cortex_a8: -1 not chosen yet, else
// kept.  The VFP11 and STM32L4XX ones warn (naming output) when a
// workaround was asked for an architecture that does not need it.
int arm_cortex_a8_fix_for(int fix_cortex_a8, int cpu_arch, int profile);
vfp11_fix_type arm_vfp11_fix_for(const oxl *output, vfp11_fix_type fix, int cpu_arch);
void arm_check_stm32l4xx_fix(const oxl *output, stm32l4xx_fix_type fix, int cpu_arch, int profile);

// ---- VFP11 decoding -------------------------------------------------------------------

enum oxl_arm_vfp11_pipe : int {
  VFP11_FMAC = 0,
  VFP11_LS = 1,
  VFP11_DS = 2,
  VFP11_BAD = 3,
};

// Register numbers: s0-s31 are 0-31, d0-d15 are 32-47.
unsigned int oxl_arm_vfp11_regno(uint32_t insn, bool is_double, unsigned int rx, unsigned int x);
// Adds a register to a mask of single-precision registers written.
void oxl_arm_vfp11_write_mask(unsigned int *wmask, unsigned int reg);
bool oxl_arm_vfp11_antidependency(unsigned int wmask, const int *regs, int numregs);
// The pipeline of an ARM instruction; adds the registers it writes to
// *destmask and, for multiply-accumulate-pipeline instructions, stores up
// to three input registers in regs and their count in *numregs.
oxl_arm_vfp11_pipe oxl_arm_vfp11_insn_decode(uint32_t insn, unsigned int *destmask, int *regs, int *numregs);

// ---- Records --------------------------------------------------------------------------

enum vfp11_erratum_type : int {
  VFP11_ERRATUM_BRANCH_TO_ARM_VENEER = 0,
  VFP11_ERRATUM_BRANCH_TO_THUMB_VENEER = 1,
  VFP11_ERRATUM_ARM_VENEER = 2,
  VFP11_ERRATUM_THUMB_VENEER = 3,
};

enum stm32l4xx_erratum_type : int {
  STM32L4XX_ERRATUM_BRANCH_TO_VENEER = 0,
  STM32L4XX_ERRATUM_VENEER = 1,
};

// One end of a workaround: a branch record in the code section (its
// address becomes the return address, after the replaced instruction) or a
// veneer record in the veneer section (its address becomes the veneer's).
struct elf32_vfp11_erratum_list {
  elf32_vfp11_erratum_list *next;
  oxl_vma vma;  // -1 until the locations are set
  elf32_vfp11_erratum_list *other;
  uint32_t word;  // branch: the moved instruction; veneer: its number
  vfp11_erratum_type type;
};

struct elf32_stm32l4xx_erratum_list {
  elf32_stm32l4xx_erratum_list *next;
  oxl_vma vma;
  elf32_stm32l4xx_erratum_list *other;
  uint32_t word;  // branch: the load-multiple, first halfword high; veneer: its number
  stm32l4xx_erratum_type type;
};

constexpr oxl_size_type VFP11_ERRATUM_VENEER_SIZE = 8;
constexpr oxl_size_type STM32L4XX_ERRATUM_LDM_VENEER_SIZE = 16;
constexpr oxl_size_type STM32L4XX_ERRATUM_VLDM_VENEER_SIZE = 24;
constexpr const char *VFP11_ERRATUM_VENEER_SECTION_NAME = ".vfp11_veneer";
constexpr const char *STM32L4XX_ERRATUM_VENEER_SECTION_NAME = ".text.stm32l4xx_veneer";

// "__vfp11_veneer_%x" / "__vfp11_veneer_%x_r" and the STM32L4XX names.
std::string arm_vfp11_veneer_name(unsigned int number, bool return_symbol);
std::string arm_stm32l4xx_veneer_name(unsigned int number, bool return_symbol);

// Links a branch record for the instruction insn of the code section with
// a veneer record numbered number, each at the head of its section's list,
// in the arena of owner; both addresses stay unset until the locations are
// fixed.  False when the records cannot be allocated.
bool arm_vfp11_add_records(oxl *owner, asection *code, asection *veneers, uint32_t insn, unsigned int number);
bool arm_stm32l4xx_add_records(oxl *owner, asection *code, asection *veneers, uint32_t insn, unsigned int number);

// Sets the addresses of a section's records from the veneer symbols:
// lookup gives a symbol's address by name.  A missing symbol is reported
// ("%pB: unable to find VFP11 veneer `%s'") and the result is false, so a
// record never keeps an unset address into the writing of the section.
using arm_veneer_symbol_lookup = bool (*)(void *data, const char *name, oxl_vma *address);
bool arm_vfp11_fix_veneer_locations(const oxl *input, asection *sec, arm_veneer_symbol_lookup lookup, void *data);
bool arm_stm32l4xx_fix_veneer_locations(const oxl *input, asection *sec, arm_veneer_symbol_lookup lookup, void *data);

// ---- Scans ----------------------------------------------------------------------------

// The spans of one type ('a', 't') of a section of size bytes whose
// mapping symbols, sorted by address, are map[0..count).
struct arm_code_span {
  oxl_vma start, end;
};
std::vector<arm_code_span> arm_code_spans(const elf32_arm_section_map *map, unsigned int count, oxl_size_type size,
                                          char type);

// VFP11: the offsets and instructions of the ARM-state instructions to move
// into veneers.
struct arm_vfp11_hit {
  oxl_vma offset;
  uint32_t insn;
};
std::vector<arm_vfp11_hit> arm_vfp11_scan_section(oxl_contents contents, const std::vector<arm_code_span> &spans,
                                                  vfp11_fix_type fix);

// STM32L4XX: the Thumb-2 load-multiples to split, with their veneer sizes.
struct arm_stm32l4xx_hit {
  oxl_vma offset;
  uint32_t insn;
  oxl_size_type veneer_size;
};
// False when a load-multiple that needs a veneer is not the last
// instruction of its IT block: the veneer's branch could not be made
// conditional, so such a link cannot be made safe.  Each one is reported
// against input and section; the others are still returned.
bool arm_stm32l4xx_scan_section(const oxl *input, const asection *sec, oxl_contents contents,
                                const std::vector<arm_code_span> &spans, stm32l4xx_fix_type fix,
                                std::vector<arm_stm32l4xx_hit> *hits);

// Cortex-A8: a branch relocation at a page-end address, as stub sizing
// collects it.
struct a8_erratum_reloc {
  oxl_vma from;
  oxl_vma destination;
  const char *sym_name;
  unsigned int r_type;
  arm_branch_type branch_type;
  bool non_a8_stub;  // another stub already serves the branch
  bool uses_plt;     // the link has .plt and the symbol an entry in it
  bool thumb_glue;   // Thumb-to-ARM glue exists for the symbol
};
// Sorts by address (unsigned).
int a8_reloc_compare(const void *a, const void *b);

// One branch that needs a Cortex-A8 stub.
struct a8_erratum_fix {
  oxl *input;
  asection *section;
  oxl_vma offset;         // of the branch in the section
  oxl_vma target_offset;  // destination minus the section's base
  uint32_t orig_insn;     // first halfword high
  std::string stub_name;  // "%x:%x" of section id and offset
  elf32_arm_stub_type stub_type;
  arm_branch_type branch_type;
};

// The state of the fixes across the sizing iterations: fixes[0..count)
// are this iteration's, and entries up to prev_count the previous one's,
// whose names are kept for a fix found again at the same place.
struct arm_a8_fixes {
  std::vector<a8_erratum_fix> fixes;
  size_t count = 0;
  size_t prev_count = 0;
  // Starts an iteration.
  void restart()
  {
    prev_count = count;
    count = 0;
  }
};

// Scans the Thumb spans of one section whose contents start at address
// base, with the page-end relocations relocs sorted by address.  Sets
// *changed when a fix of the previous iteration moved.
void arm_a8_scan_section(oxl *input, asection *sec, oxl_contents contents, oxl_vma base,
                         const std::vector<arm_code_span> &spans, const std::vector<a8_erratum_reloc> &relocs,
                         bool use_blx, arm_a8_fixes *fixes, bool *changed);

// ---- Scans of one link input ------------------------------------------------------------

// A section's contents for a scan: kept ones as they are, others read into
// a buffer freed with this.  The view covers no more than the buffer holds.
struct arm_scan_contents {
  oxl_byte *owned = nullptr;
  oxl_contents view;
  arm_scan_contents() = default;
  arm_scan_contents(const arm_scan_contents &) = delete;
  arm_scan_contents &operator=(const arm_scan_contents &) = delete;
  ~arm_scan_contents();
  bool read(oxl *input, asection *sec);
};

// What the scans of an input are given of the link.
struct arm_erratum_scan_settings {
  bool relocatable = false;  // the output is relocatable: nothing to do
  vfp11_fix_type vfp11_fix = VFP11_FIX_NONE;
  stm32l4xx_fix_type stm32l4xx_fix = STM32L4XX_FIX_NONE;
};

// Whether a section of an input is scanned: SHT_PROGBITS with
// SHF_EXECINSTR, not excluded, not linked for its symbols only, placed in
// an output section that is not the absolute one, not the veneer section
// of the scan (skip_name, or none).
bool arm_erratum_scan_section_p(const asection *sec, const char *skip_name);

// Scans every such section of an ARM input that has mapping symbols
// (relocatable objects only), calling found for each hit.  False when a
// section's contents cannot be read, and for STM32L4XX also after an
// IT-block error.
using arm_vfp11_found_fn = bool (*)(void *data, asection *sec, const arm_vfp11_hit &hit);
using arm_stm32l4xx_found_fn = bool (*)(void *data, asection *sec, const arm_stm32l4xx_hit &hit);
bool arm_vfp11_erratum_scan_input(oxl *input, const arm_erratum_scan_settings &settings, arm_vfp11_found_fn found,
                                  void *data);
bool arm_stm32l4xx_erratum_scan_input(oxl *input, const arm_erratum_scan_settings &settings,
                                      arm_stm32l4xx_found_fn found, void *data);
// The Cortex-A8 scan of every scanned section of an input, at the
// sections' output addresses.  False when contents cannot be read.
bool arm_a8_erratum_scan_input(oxl *input, const std::vector<a8_erratum_reloc> &relocs, bool use_blx,
                               arm_a8_fixes *fixes, bool *changed);

// The branch that redirects a Cortex-A8 branch at branch_address to its
// stub (kinds 18 to 21).  False, with a message naming owner, when the
// stub lies in the branch's page or out of a Thumb-2 branch's reach.
bool arm_a8_branch_to_stub(const oxl *owner, oxl_vma branch_address, oxl_vma stub_address, elf32_arm_stub_type kind,
                           uint32_t *insn);

// Fills [fill_start, veneer_end) of an STM32L4XX veneer that begins at
// veneer_start with undefined instructions (one 16-bit one first when the
// fill starts halfway into a word); returns the fill's end, which is
// fill_start when the contents do not hold the range.
oxl_vma stm32l4xx_fill_stub_udf(oxl_contents contents, oxl_vma veneer_start, oxl_vma fill_start, oxl_vma veneer_end);

#endif
