// Long-branch stubs inside an ARM link: the stub table of the link, the
// grouping of code sections that decides where each group's stubs go,
// the sizing loop that makes stubs until the layout settles, the writing
// of every stub once addresses are final, and the lookup the relocation
// loop uses to send a branch to its stub.
//
// The linker entries are in elf32-arm-linker.h; a linker drives them in
// this order: lay out once, elf32_arm_setup_section_lists,
// elf32_arm_next_input_section for each input section in placement order,
// elf32_arm_size_stubs (which calls back to add stub sections and lay out
// again), final addresses, elf32_arm_build_stubs, then the final link.
#ifndef ELF32_ARM_STUB_LINK_H
#define ELF32_ARM_STUB_LINK_H

#include "elf32-arm-link.h"
#include "elf32-arm-linker.h"
#include "elf32-arm-stubs.h"

#include <string>

struct elf32_arm_reloc;

struct elf32_arm_stub_hash_entry {
  std::string name;  // the table key
  asection *stub_section = nullptr;
  oxl_vma stub_offset = static_cast<oxl_vma>(-1);  // -1 until placed
  oxl_vma target_value = 0;                        // the destination, as offset in target_section
  asection *target_section = nullptr;
  // Cortex-A8 stubs, whose branch lies in target_section: its offset
  // there and the branch instruction (first halfword high).
  oxl_vma source_value = 0;
  uint32_t source_insn = 0;
  elf32_arm_stub_type stub_type = arm_stub_none;
  int stub_size = 0;
  const insn_sequence *stub_template = nullptr;
  int stub_template_size = -1;  // rows; -1 until the first sizing
  elf_link_hash_entry *symbol = nullptr;
  arm_branch_type branch_type = ARM_BRANCH_TO_ARM;
  asection *group_section = nullptr;  // the caller's group link section
  const char *output_name = nullptr;  // in the stub owner's arena
};

// The entry that sizing made for a branch from input_section, or null.
elf32_arm_stub_hash_entry *elf32_arm_get_stub_entry(const asection *input_section, const asection *sym_sec,
                                                    elf_link_hash_entry *hash, const elf_internal_rela *rel,
                                                    elf32_arm_link_hash_table *htab, elf32_arm_stub_type stub_type);
// Makes (or finds, with is_new false) the stub of a branch.
elf32_arm_stub_hash_entry *elf32_arm_create_stub(elf32_arm_link_hash_table *htab, elf32_arm_stub_type stub_type,
                                                 asection *section, const elf_internal_rela *irela, asection *sym_sec,
                                                 elf_link_hash_entry *hash, const char *sym_name, oxl_vma sym_value,
                                                 arm_branch_type branch_type, bool *is_new);
// The stub section for a stub of this kind from section, made when needed.
asection *elf32_arm_create_or_find_stub_sec(asection **link_sec_p, asection *section, elf32_arm_link_hash_table *htab,
                                            elf32_arm_stub_type stub_type);

// The relocation loop's side: when the branch at rel needs a stub, r is
// sent to the stub (its S, T and via_stub).  dest is the destination
// without the stub, sym_sec its section, st_type and branch_type the
// symbol's.  False when a stub is needed that sizing did not make.
bool elf32_arm_redirect_to_stub(oxl_link_info *info, asection *input_section, const elf_internal_rela *rel,
                                unsigned int r_type, elf_link_hash_entry *h, asection *sym_sec, unsigned int st_type,
                                arm_branch_type branch_type, elf32_arm_reloc *r);
// elf32_arm_redirect_to_stub for a worker thread of the final link: r
// sent as it sends it, where sizing gave the branch no stub or one found
// without its key text; false where the stub would be looked up by its
// key (or there is none).  Reads only.
bool elf32_arm_redirect_to_stub_ahead(oxl_link_info *info, const asection *input_section, const elf_internal_rela *rel,
                                      unsigned int r_type, elf_link_hash_entry *h, asection *sym_sec,
                                      unsigned int st_type, arm_branch_type branch_type, elf32_arm_reloc *r);
// Whether any relocation of the section may be sent to a stub: sizing
// looked at it (a code section of the sized link).  Asked once per
// section; for any other, elf32_arm_redirect_to_stub changes nothing.
bool elf32_arm_section_may_branch_to_stub(const oxl_link_info *info, const asection *input_section);
// Whether a relocation of this type may be sent to a stub (a branch, or a
// TLS call through its PLT entry); elf32_arm_redirect_to_stub changes no
// other.
constexpr bool elf32_arm_reloc_may_branch_to_stub(unsigned int r_type)
{
  return elf_arm_reloc_may_need_stub(r_type) || r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL;
}

// The final link's side: every stub section written to its output.
bool elf32_arm_write_stub_sections(oxl *output_oxl, oxl_link_info *info);
// The local symbols of the stubs (a function symbol named after the
// destination, and mapping symbols) for the final link's symbol table.
bool elf32_arm_output_stub_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func);
// Frees the stub table and groups (with the link table).
void elf32_arm_free_stub_state(elf32_arm_link_hash_table *htab);

// ---- The stub table as the secure-gateway veneers (elf32-arm-cmse.cpp) use it
// The entry of a key (for a veneer: the entry function's name), or null.
elf32_arm_stub_hash_entry *elf32_arm_find_stub(elf32_arm_link_hash_table *htab, const char *key);
// fn for every entry in creation order, until it returns false.
void elf32_arm_stub_traverse(elf32_arm_link_hash_table *htab, bool (*fn)(elf32_arm_stub_hash_entry *, void *),
                             void *data);
// The handle that owns the stub sections (null before sizing).
oxl *elf32_arm_stub_owner(const elf32_arm_link_hash_table *htab);
// A new stub section through the linker's callback (null on failure).
asection *elf32_arm_add_stub_section(elf32_arm_link_hash_table *htab, const char *name, asection *output_section,
                                     asection *link_section, unsigned int alignment_power);
// The section writer's side of the Cortex-A8 fix: every branch of sec
// that has an erratum stub is sent to it.  False after a report when a
// stub lies in its branch's page or out of reach, or was never placed.
bool elf32_arm_a8_branches_to_stubs(oxl_link_info *info, asection *sec, oxl_contents contents);

#endif
