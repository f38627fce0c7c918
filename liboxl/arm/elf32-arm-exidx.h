// Edits of the ARM unwind index tables (.ARM.exidx) of a link: every code
// range gets an entry (EXIDX_CANTUNWIND after code that has none), entries
// that repeat their predecessor go, and the relocations a relocatable or
// --emit-relocs output keeps for the tables follow the edits.
#ifndef ELF32_ARM_EXIDX_H
#define ELF32_ARM_EXIDX_H

#include "elf32-arm-link.h"
#include "elf32-arm-linker.h"

enum arm_unwind_edit_type : unsigned char {
  ARM_UNWIND_DELETE_ENTRY = 0,
  ARM_UNWIND_INSERT_CANTUNWIND_AT_END = 1,
};

// One planned edit of an index section; the list of a section is ordered
// by entry index (an insertion at the end has index 0xffffffff).
struct arm_unwind_edit {
  arm_unwind_edit_type type;
  asection *linked_section;  // an insertion: the code section whose end it marks
  unsigned int index;
  arm_unwind_edit *next;
  // On the head edit, once the section was written in a link that keeps
  // its relocations: where the section's records start among its output
  // section's REL (or RELA) records, and how many there are.
  bool records_known;
  bool records_rela;
  unsigned int records_first;
  unsigned int records_count;
};

// The section writer's step for an index section: the edited table is
// written into the output; true when the section was one (and is done).
bool elf32_arm_write_exidx(oxl *output_oxl, oxl_link_info *info, asection *sec, oxl_byte *contents);

// The back end's update_relocs hook: the output relocations of an edited
// index section dropped, moved and added as the edits say.
void elf32_arm_update_relocs(asection *o, elf_reloc_data *reldata);

// The back end's count_additional_relocs hook: one per CANTUNWIND entry
// inserted into the section.
unsigned int elf32_arm_count_additional_relocs(asection *sec);

#endif
