// What the ARM back end offers a linker program: the parameters it hands
// in, the long-PLT choice, the BE8 switch, and the entries of the interworking glue, the
// erratum workarounds, the unwind tables and the long-branch stubs, called
// around the linker's own section layout.  The rest of an ARM link is
// reached through the ARM target vectors and their back-end tables.
//
// A linker calls, in this order: oxl_elf32_arm_use_long_plt (when asked)
// after the target's link_hash_table_create, oxl_elf32_arm_set_target_params
// and oxl_elf32_arm_set_byteswap_code before the inputs are read,
// oxl_elf32_arm_add_erratum_veneer_sections while they are loaded, the three
// erratum set entries once the output's attributes are merged, the glue
// sections (oxl_elf32_arm_add_glue_sections_to_oxl,
// oxl_elf32_arm_get_oxl_for_interworking) before its section map, after
// dynamic sizing the erratum scans (oxl_elf32_arm_erratum_scan_inputs) and
// the glue scan (oxl_elf32_arm_process_before_allocation), then
// oxl_elf32_arm_allocate_interworking_sections for the contents of both;
// then, once the sections have addresses, elf32_arm_fix_exidx_coverage (and
// a new layout), the stubs (elf32_arm_setup_section_lists,
// elf32_arm_next_input_section for every input section in placement order,
// elf32_arm_size_stubs, final addresses, elf32_arm_build_stubs), the two
// veneer location entries for every input, and the final link.
#ifndef ELF32_ARM_LINKER_H
#define ELF32_ARM_LINKER_H

#include "oxl-link.h"

#include <cstdint>

// ---- Parameters ---------------------------------------------------------------------------

// The VFP11 workaround: by default none from ARMv7 on, and before that
// only when asked for.
enum vfp11_fix_type : int {
  VFP11_FIX_DEFAULT = 0,
  VFP11_FIX_NONE = 1,
  VFP11_FIX_SCALAR = 2,
  VFP11_FIX_VECTOR = 3,
};

// The STM32L4XX workaround: the load-multiples it splits.
enum stm32l4xx_fix_type : int {
  STM32L4XX_FIX_NONE = 0,
  STM32L4XX_FIX_DEFAULT = 1,
  STM32L4XX_FIX_ALL = 2,
};

// The link parameters a linker fills.  The entry symbol, the BE8 switch
// and merge_exidx_entries are the linker's own: the parameter entry does
// not read them.
struct elf32_arm_params {
  const char *thumb_entry_symbol;
  int byteswap_code;
  int target1_is_relative;
  const char *target2_type;  // "rel", "abs" or "got-rel"
  int fix_v4bx;
  int use_blx;
  unsigned int vfp11_denorm_fix;  // vfp11_fix_type
  unsigned int stm32l4xx_fix;     // stm32l4xx_fix_type
  int no_enum_size_warning;
  int no_wchar_size_warning;
  int pic_veneer;
  int fix_cortex_a8;
  int fix_arm1176;
  int merge_exidx_entries;
  int cmse_implib;
  oxl *in_implib_oxl;
};

// Stores the parameters; false (with a message) for a TARGET2 name that
// is none of the three, which would leave TARGET2 relocations unapplied.
bool oxl_elf32_arm_set_target_params(oxl *output_oxl, oxl_link_info *info, const elf32_arm_params *params);

// The link's own long-PLT choice: its plain ARM PLT entries are 16 bytes,
// which reach a GOT word at any distance.  Called once the link's table
// exists and before the inputs are read; a link whose table is not the ARM
// one is left as it is.
void oxl_elf32_arm_use_long_plt(oxl_link_info *info);

// A linker's --be8: the link writes a BE8 image (code little-endian in a
// big-endian file).  Nothing for a link whose table is not ARM's.
void oxl_elf32_arm_set_byteswap_code(oxl_link_info *info, int byteswap);

// ---- Interworking glue ----------------------------------------------------------------------

// Unless the output is relocatable, makes ".glue_7", ".glue_7t",
// ".vfp11_veneer" and ".v4_bx" in handle, and ".text.stm32l4xx_veneer" when
// the STM32L4XX workaround is asked for (each only when handle has no
// linker-made section of that name); false when a section cannot be made.
bool oxl_elf32_arm_add_glue_sections_to_oxl(oxl *handle, oxl_link_info *info);
// Unless the output is relocatable, makes handle the glue owner when there is
// none yet.  A shared object cannot own glue (false).
bool oxl_elf32_arm_get_oxl_for_interworking(oxl *handle, oxl_link_info *info);
// The glue scan of one input: ARM-to-Thumb glue for every R_ARM_PC24 to a
// global Thumb function without a PLT entry, a BX veneer for every register
// an R_ARM_V4BX names when BX is fixed with veneers.  Also settles use_blx
// and refuses a little-endian input of a BE8 image.  False on failure.
bool oxl_elf32_arm_process_before_allocation(oxl *handle, oxl_link_info *info);
// Gives the glue sections and the erratum veneer sections their zeroed
// contents, or excludes them when empty; runs after the glue and erratum
// scans.  False when a size recorded does not match its section (or no
// memory).
bool oxl_elf32_arm_allocate_interworking_sections(oxl_link_info *info);

// ---- Erratum workarounds --------------------------------------------------------------------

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

// ---- Unwind tables --------------------------------------------------------------------------

// Plans the edits of the unwind index tables over the code sections of a
// link, given in order of increasing address: every code range gets an
// entry, and with merge_exidx_entries the entries that repeat their
// predecessor go.  The tables' sizes change with the edits, so the linker
// lays the output out again afterwards.  True.
bool elf32_arm_fix_exidx_coverage(asection **text_section_order, unsigned int num_text_sections, oxl_link_info *info,
                                  bool merge_exidx_entries);

// ---- Long-branch stubs ----------------------------------------------------------------------

// The linker's callbacks: a new input section named name, owned by the
// stub owner, placed in output_section right after link_section (null on
// failure); and a new layout of every section address (false on failure).
using arm_add_stub_section_fn = asection *(*)(const char *name, asection *output_section, asection *link_section,
                                              unsigned int alignment_power);
using arm_layout_sections_again_fn = bool (*)();

// 1 the lists are made, 0 the link's table is not the ARM one, -1 no memory.
int elf32_arm_setup_section_lists(oxl *output_oxl, oxl_link_info *info);
// Called for every input section in placement order.
void elf32_arm_next_input_section(oxl_link_info *info, asection *isec);
// Decides and sizes every stub; false when a stub or its section cannot be
// made, or an input's relocations or symbols cannot be read.
bool elf32_arm_size_stubs(oxl *output_oxl, oxl *stub_owner, oxl_link_info *info, int64_t group_size,
                          arm_add_stub_section_fn add_stub_section,
                          arm_layout_sections_again_fn layout_sections_again);
// Writes every stub at its final address; false when one cannot be written
// (a row relocation out of reach among them).
bool elf32_arm_build_stubs(oxl_link_info *info);
// Unless the link is relocatable, the output sections that hold one stub
// kind each (secure-gateway veneers) are kept.
void oxl_elf32_arm_keep_private_stub_output_sections(oxl_link_info *info);

// ---- What a linker reads of ARM sections, symbols and targets -------------------------------

// The library's section flag that carries SHF_ARM_PURECODE: code that may
// only be executed, never read as data.
constexpr flagword OXL_SEC_ELF_PURECODE = 0x80000000;

// st_target_internal of an ARM symbol (and target_internal of its link
// hash entry): bits 0-1 the branch kind, bit 2 the secure-entry mark of
// "__acle_se_" symbols.  A Thumb entry point starts the program in Thumb
// state.

enum arm_branch_type : unsigned char {
  ARM_BRANCH_TO_ARM = 0,
  ARM_BRANCH_TO_THUMB = 1,
  ARM_BRANCH_LONG = 2,
  ARM_BRANCH_UNKNOWN = 3,
};
constexpr unsigned char ARM_SYM_BRANCH_MASK = 3;
constexpr unsigned char ARM_SYM_CMSE_SPECIAL = 4;

inline arm_branch_type arm_get_sym_branch_type(unsigned char target_internal)
{
  return static_cast<arm_branch_type>(target_internal & ARM_SYM_BRANCH_MASK);
}
inline void arm_set_sym_branch_type(unsigned char &target_internal, arm_branch_type type)
{
  target_internal = static_cast<unsigned char>((target_internal & ~ARM_SYM_BRANCH_MASK) | type);
}

// The ARM variants that the target list leaves out, which a linker names
// as its output target.
extern const oxl_target arm_elf32_nacl_le_vec;
extern const oxl_target arm_elf32_nacl_be_vec;
extern const oxl_target arm_elf32_vxworks_le_vec;
extern const oxl_target arm_elf32_vxworks_be_vec;
extern const oxl_target arm_elf32_symbian_le_vec;
extern const oxl_target arm_elf32_symbian_be_vec;

#endif
