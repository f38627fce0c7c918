// Long-branch stubs of an ARM link: the kinds and their templates
// (arm-stubs.def), the choice of a kind for one branch, stub names, the
// writing of one stub into its section, its symbols, and the pure pieces
// of stub sizing (reserved sizes, grouping of code sections).
//
// Nothing here reads the link hash table: the link code gathers what a
// decision needs into the small records below, so that the choice, the
// writer and the grouping are plain functions of their arguments, and the
// same arguments give the same answer during sizing and relocation.
#ifndef ELF32_ARM_STUBS_H
#define ELF32_ARM_STUBS_H

#include "arm-stubs-table.h"
#include "elf32-arm.h"
#include "elf32-arm-insn.h"

#include <cstdint>
#include <vector>

// ---- Kinds ------------------------------------------------------------------------

// The first Cortex-A8 kind: kinds from here on are erratum veneers.
constexpr elf32_arm_stub_type arm_stub_a8_veneer_lwm = arm_stub_a8_veneer_b_cond;

// Whether the kind is entered in Thumb state (false for a kind out of range).
bool arm_stub_is_thumb(elf32_arm_stub_type kind);
// These four end the process for a kind above 23 (and the alignment for
// kind 0 too).
int arm_stub_required_alignment(elf32_arm_stub_type kind);
bool arm_stub_sym_claimed(elf32_arm_stub_type kind);
bool arm_dedicated_stub_output_section_required(elf32_arm_stub_type kind);
const char *arm_dedicated_stub_output_section_name(elf32_arm_stub_type kind);

// The kind's byte size and template; an unknown row type is an assertion
// report and the size 0.
int find_stub_size_and_template(elf32_arm_stub_type kind, const insn_sequence **stub_template,
                                int *stub_template_size);

// ---- Choosing a kind ----------------------------------------------------------------

// Branch reach, as destination minus the branch's address, inclusive.
constexpr int64_t ARM_MAX_FWD_BRANCH_OFFSET = 0x2000004;
constexpr int64_t ARM_MAX_BWD_BRANCH_OFFSET = -0x1fffff8;
constexpr int64_t THM_MAX_FWD_BRANCH_OFFSET = 0x400002;
constexpr int64_t THM_MAX_BWD_BRANCH_OFFSET = -0x3ffffc;
constexpr int64_t THM2_MAX_FWD_BRANCH_OFFSET = 0x1000002;
constexpr int64_t THM2_MAX_BWD_BRANCH_OFFSET = -0xfffffc;
constexpr int64_t THM2_MAX_FWD_COND_BRANCH_OFFSET = 0x100002;
constexpr int64_t THM2_MAX_BWD_COND_BRANCH_OFFSET = -0xffffc;

// The link's settings that a choice depends on.
struct arm_stub_link_settings {
  bool pic = false;  // PIE or shared output, or pic_veneers
  bool use_blx = false;
  bool is_nacl = false;
  bool thumb_only = false;  // using_thumb_only of the output
  bool thumb2 = false;      // using_thumb2
  bool thumb2_bl = false;   // using_thumb2_bl
  int cpu_arch = 0;         // the output's Tag_CPU_arch
};

// The settings of a link to output: its Thumb capabilities and
// architecture from the output's attributes, the rest as the link has them.
arm_stub_link_settings arm_stub_settings_of(oxl *output, bool pic, bool use_blx, bool is_nacl);

// One branch: where it is and where it goes.
struct arm_stub_branch {
  unsigned int r_type = R_ARM_NONE;
  oxl_vma location = 0;  // the branch instruction's address
  oxl_vma destination = 0;
  unsigned int st_type = 0;  // the symbol's ELF type
  arm_branch_type branch_type = ARM_BRANCH_TO_ARM;
  // The symbol's PLT entry (in .iplt or .plt, whichever it uses), when it
  // has one that the branch may go through.
  bool has_plt = false;
  oxl_vma plt_address = 0;
  bool purecode = false;  // the calling section has OXL_SEC_ELF_PURECODE
};

// Warnings a choice asks for (arm_report_stub_warnings prints them).
constexpr unsigned int ARM_STUB_WARN_PURECODE = 1;
constexpr unsigned int ARM_STUB_WARN_THUMB_TO_ARM = 2;  // interworking, Thumb caller
constexpr unsigned int ARM_STUB_WARN_ARM_TO_THUMB = 4;  // interworking, ARM caller

// The kind the branch needs (arm_stub_none when none); with a kind, the
// corrected branch kind is stored in *branch_type.  *warnings receives the
// warnings of the choice.
elf32_arm_stub_type arm_type_of_stub(const arm_stub_link_settings &link, const arm_stub_branch &branch,
                                     arm_branch_type *branch_type, unsigned int *warnings);

// Whether a branch of r_type to a target of branch_type, offset bytes
// away (destination minus the branch), plainly needs no stub: it is in
// the caller's own instruction set and within the branch's reach (the
// shortest reach of any Thumb branch, for a Thumb one).  Then
// arm_type_of_stub chooses none for it under every setting, for a branch
// to no PLT entry, and for an ARM branch to its PLT entry (ARM code)
// offset bytes away.  False says nothing.  A cheap test that spares most
// branches the full choice.
bool arm_branch_plainly_reaches(unsigned int r_type, arm_branch_type branch_type, int64_t offset);

// Prints the warnings of a choice: the pure-code one names the input and
// the calling section; the interworking one only when the destination's
// owner is an old-ABI object built without interworking.
void arm_report_stub_warnings(unsigned int warnings, const oxl *input, const asection *section,
                              const asection *sym_sec, const char *sym_name);

// ---- Names -----------------------------------------------------------------------------

// The stub table key, heap-allocated (the caller frees it); null when it
// cannot be allocated.  With a symbol name "%08x_%s+%x_%d", else
// "%08x_%x:%x+%x_%d" with the relocation's symbol index (0 for TLS calls,
// which share one stub per destination).
char *elf32_arm_stub_name(unsigned int link_section_id, unsigned int sym_section_id, const char *sym_name,
                          unsigned int r_sym, unsigned int r_type, int32_t addend, elf32_arm_stub_type kind);

// The local symbol written at a stub ("__%s_from_thumb", "__%s_from_arm",
// "__%s_veneer"), in the owner's arena; null when it cannot be allocated.
char *elf32_arm_stub_output_name(oxl *owner, unsigned int r_type, arm_branch_type dest_branch_type,
                                 const char *sym_name);

// ---- Writing one stub ----------------------------------------------------------------------

// What writing a stub needs of its entry and of the final layout.
struct arm_stub_write_info {
  elf32_arm_stub_type stub_type = arm_stub_none;
  oxl_vma section_address = 0;  // the stub section's output address + output offset
  oxl_vma destination = 0;      // target_value + target section's output offset + address
  arm_branch_type branch_type = ARM_BRANCH_TO_ARM;
  uint32_t source_insn = 0;    // Cortex-A8 kinds: the redirected instruction
  oxl_vma source_address = 0;  // kind 18: the redirected branch's address
};

// Applies one relocation of a stub row: type, the section's contents, the
// row's offset in them, the row's address (P) and the value (S + A, bit 0
// set for a Thumb destination).  False when it cannot be applied.
using arm_stub_relocate_fn = bool (*)(void *data, unsigned int r_type, oxl_contents contents, oxl_size_type offset,
                                      oxl_vma place, oxl_vma value);

// The relocation of the row types that stub templates use (ABS32, REL32,
// JUMP24, THM_JUMP24, THM_MOVW_ABS_NC, THM_MOVT_ABS, NONE), with the
// branches' range checks; for a link that has no other engine at hand.
bool arm_stub_relocate_row(void *data, unsigned int r_type, oxl_contents contents, oxl_size_type offset, oxl_vma place,
                           oxl_vma value);

// Writes one stub into its section's zero-filled contents.  A stub whose
// *stub_offset is (oxl_vma)-1 is placed at *section_size rounded up to its
// kind's alignment, so that stubs laid back to back each start aligned;
// *section_size then grows to the stub's end.  False (with the error code
// set) when the stub does not fit the contents, a row cannot be written or
// a relocation cannot be applied; the relocation callback may be null for
// arm_stub_relocate_row.
bool arm_build_one_stub(const arm_stub_write_info &info, oxl_contents contents, oxl_size_type *section_size,
                        oxl_vma *stub_offset, arm_stub_relocate_fn relocate = nullptr, void *data = nullptr);

// Whether a stub is written in a building pass: with the Cortex-A8 fix the
// stubs are built in two passes, the 2-aligned erratum stubs (kinds 18 to
// 20) in the second, after every other stub of their sections.
bool arm_stub_built_in_pass(elf32_arm_stub_type kind, bool second_pass);

// ---- Symbols -------------------------------------------------------------------------------

// The symbols of one stub at its offset in its section: the value of its
// local function symbol (odd when it begins with Thumb code) and its
// mapping symbols, one where each row's type differs from the previous
// row's, as if a data row preceded the stub.
struct arm_stub_symbols {
  oxl_vma sym_value = 0;
  int map_count = 0;
  struct {
    char type;  // 'a', 't' or 'd'
    oxl_vma offset;
  } map[8];
};
// False when the kind's first row is data or of no known type.
bool arm_stub_symbols_of(elf32_arm_stub_type kind, oxl_vma stub_offset, arm_stub_symbols *out);

// ---- Sizing ------------------------------------------------------------------------------

// The room sizing reserves for a stub in its section: its size rounded up
// to 8, which also holds the alignment padding a stub may need when built.
oxl_size_type arm_stub_reserved_size(elf32_arm_stub_type kind);
// The size of a dedicated stub section: a multiple of 32.
oxl_size_type arm_dedicated_stub_section_size(oxl_size_type size);
// The alignment power of a group's stub section.
constexpr unsigned int arm_stub_section_alignment_power(bool is_nacl)
{
  return is_nacl ? 4 : 3;
}
constexpr const char *STUB_SUFFIX = ".__stub";
constexpr oxl_size_type ARM_DEFAULT_STUB_GROUP_SIZE = 4170000;

// One code section of an output section, in placement order.
struct arm_stub_group_input {
  oxl_vma output_offset;
  oxl_size_type size;
};
// Groups the code sections of one output section: for each one, the index
// of its group's link section (the section after which the group's stubs
// go).  group_size as the linker gives it: negative for stubs always after
// the branches they serve, a magnitude of 1 for the default size;
// fix_cortex_a8 also puts stubs after their branches.
std::vector<size_t> arm_group_stub_sections(const std::vector<arm_stub_group_input> &sections, int64_t group_size,
                                            bool fix_cortex_a8);

#endif
