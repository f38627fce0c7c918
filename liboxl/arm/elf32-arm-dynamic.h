// ARM dynamic linking: the GOT, .got.plt, .plt and the dynamic relocation
// sections of a dynamically linked executable or shared object, sized from
// what the relocation scan counted and filled when the link is final.
//
// The records here hang from the ARM link hash table and its entries
// (elf32-arm-link.h); the hooks are installed in the ARM link-side table.
#ifndef ELF32_ARM_DYNAMIC_H
#define ELF32_ARM_DYNAMIC_H

#include "elf-link-relocs.h"
#include "elf-link.h"
#include "elf32-arm-linker.h"
#include "elf32-arm-plt-write.h"

// One input section's dynamic relocations against one symbol.
struct elf32_arm_dyn_reloc_count {
  elf32_arm_dyn_reloc_count *next;
  asection *sec;
  oxl_size_type count;     // relocations
  oxl_size_type pc_count;  // of which pc-relative
};

// What a symbol's references through the PLT are.
struct elf32_arm_plt_info {
  int64_t thumb_refcount;        // Thumb branches that need the entry's Thumb stub
  int64_t maybe_thumb_refcount;  // Thumb calls, which BLX may turn into ARM calls
  uint32_t noncall_refcount;     // references that are not calls
  oxl_vma got_offset;            // the entry's .got.plt word; all ones while none
};

// The dynamic-linking part of an ARM link hash entry.
// (The flags come last, together: every link symbol has one of these.)
struct elf32_arm_dyn_symbol {
  elf32_arm_dyn_reloc_count *dyn_relocs;
  elf32_arm_plt_info arm_plt;
  // The TLS descriptor in .got.plt, counted from the end of the jump
  // table; all ones while none.  Written once.
  oxl_vma tlsdesc_got_offset;
  bool in_iplt;  // an IFUNC that binds locally: its entry is in .iplt
  bool tlsdesc_written;
};

// The dynamic-linking part of the ARM link hash table.
struct elf32_arm_dyn_table {
  arm_plt_variant variant;
  unsigned int plt_header_size;
  unsigned int plt_entry_size;
  bool long_plt;
  oxl_vma next_tlsdesc_slot;  // PLT relocations placed so far
  oxl_vma tlsdesc_count;      // TLS descriptors in .got.plt
  // TLS descriptors of position-independent output: the call trampoline
  // in .plt (ARM_TLS_TRAMPOLINE_NONE or _NEEDED until placed; a header-less
  // PLT may place it at 0), the lazy resolver in .plt and its .got word, and
  // the size of the jump table before the descriptors in .got.plt.
  oxl_vma tls_trampoline;
  oxl_vma tlsdesc_plt_offset;
  oxl_vma tlsdesc_got_offset;
  oxl_vma gotplt_jump_table_size;
  // The local-dynamic module pair in .got: references counted by the
  // scan, then its offset (bit 0: written; all ones while none).
  int64_t tls_ldm_refcount;
  oxl_vma tls_ldm_got;
};

// The states of tls_trampoline that are not an offset.
constexpr oxl_vma ARM_TLS_TRAMPOLINE_NONE = ~oxl_vma{0};
constexpr oxl_vma ARM_TLS_TRAMPOLINE_NEEDED = ~oxl_vma{0} - 1;
inline bool arm_tls_trampoline_placed(const elf32_arm_dyn_table &d)
{
  return d.tls_trampoline != ARM_TLS_TRAMPOLINE_NONE && d.tls_trampoline != ARM_TLS_TRAMPOLINE_NEEDED;
}

struct elf32_arm_link_hash_table;

// A local IFUNC of an input (its file data's local_iplt, one per local
// symbol, made on first need): its references through the PLT, its .iplt
// entry and its dynamic relocations.
struct elf32_arm_local_iplt_info {
  int64_t plt_refcount;
  oxl_vma plt_offset;  // bit 0: the entry is written; all ones while none
  elf32_arm_plt_info arm_plt;
  elf32_arm_dyn_reloc_count *dyn_relocs;
};

// The input's record of its local symbol r_symndx, made zeroed on first
// use; null (reported) for an index past the locals or when out of memory.
elf32_arm_local_iplt_info *elf32_arm_create_local_iplt(oxl *input_oxl, unsigned long r_symndx);
// The input's record of a local IFUNC, or null.  Asked for every
// local-symbol relocation of a dynamic link; an input without local IFUNCs
// has no table and answers at once.
inline elf32_arm_local_iplt_info *elf32_arm_local_iplt(oxl *input_oxl, unsigned long r_symndx)
{
  if (input_oxl == nullptr || !is_arm_elf(input_oxl))
    return nullptr;
  elf32_arm_local_iplt_info **a = elf32_arm_tdata(input_oxl)->local_iplt;
  return a != nullptr && r_symndx < elf_local_symbol_count(input_oxl) ? a[r_symndx] : nullptr;
}

// Where a TLS descriptor call that the link keeps (r_type R_ARM_TLS_CALL
// or R_ARM_THM_TLS_CALL, not relaxed, to a symbol with a descriptor) goes,
// whatever its symbol: the call trampoline in .plt.  False for other
// relocations, and while there is no trampoline.
bool elf32_arm_tls_call_target(const elf32_arm_link_hash_table *htab, oxl_link_info *info, oxl *input_oxl,
                               unsigned long r_symndx, elf_link_hash_entry *h, unsigned int r_type, asection **plt,
                               oxl_vma *offset);

void elf32_arm_dyn_symbol_init(elf32_arm_dyn_symbol *d);
void elf32_arm_dyn_table_init(elf32_arm_dyn_table *t);

// ---- The link-side hooks ----------------------------------------------------------

// The check_relocs hook, the relocation scan: what symbols need
// (elf32_arm_scan_symbol_needs), then what dynamic sizing needs: PLT and
// GOT counts, the GOT sections, and the dynamic relocations of
// position-independent output.
bool elf32_arm_check_relocs(oxl *input_oxl, oxl_link_info *info, asection *sec, const elf_internal_rela *relocs);
bool elf32_arm_create_dynamic_sections(oxl *dynobj, oxl_link_info *info);
// The copy_indirect_symbol hook: what the scan counted for a symbol that
// becomes an indirect reference (its dynamic records, PLT counts and GOT
// entry kind) moves to its target with the ELF counts, so that no GOT
// count stays without its kind.
void elf32_arm_copy_indirect_symbol(oxl_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind);
bool elf32_arm_adjust_dynamic_symbol(oxl_link_info *info, elf_link_hash_entry *h);
// Before dynamic sizing, in a final link: "_TLS_MODULE_BASE_", a hidden
// local TLS symbol at the start of the link's TLS segment (when the link
// knows one, elf_link_hash_table::tls_sec), and the stack size FDPIC
// programs carry ("__stacksize", else 0x8000).
bool elf32_arm_always_size_sections(oxl *output_oxl, oxl_link_info *info);
bool elf32_arm_size_dynamic_sections(oxl *output_oxl, oxl_link_info *info);
bool elf32_arm_finish_dynamic_symbol(oxl *output_oxl, oxl_link_info *info, elf_link_hash_entry *h,
                                     elf_internal_sym *sym);
bool elf32_arm_finish_dynamic_sections(oxl *output_oxl, oxl_link_info *info);
// Where a PLT writer puts the entries of splt, in the output's byte order.
arm_plt_out elf32_arm_plt_out(oxl *output_oxl, const elf32_arm_link_hash_table *htab, asection *splt);
// The word that holds the GOT offset of a global entry, or of local symbol
// r_symndx of input; null when the input has no such slot.
oxl_vma *elf32_arm_got_offset_slot(elf_link_hash_entry *h, oxl *input, unsigned long r_symndx);
// A symbol that binds locally needs no record for its PC-relative references:
// their counts leave the list, and entries left with none go.
void elf32_arm_drop_pc_relative_relocs(elf32_arm_dyn_reloc_count **list);
// The mapping symbols of the PLT header, of every .plt and .iplt entry
// (local IFUNCs' too) and of the TLS trampolines: the last step of the
// output_arch_local_syms hook (elf32-arm-glue.cpp).
bool elf32_arm_output_plt_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func);

// ---- The relocation loop's part ------------------------------------------------------

struct elf32_arm_reloc;

enum class arm_dyn_reloc_action {
  apply,    // apply the relocation as it now stands
  done,     // the place is finished (a dynamic relocation takes it over)
  failed,   // the link cannot go on (reported)
  refused,  // this relocation cannot be made (reported); the section's other relocations go on
};

// What the link's dynamic tables make of one relocation of a final link:
// branches to symbols with PLT entries go to the entry, GOT relocations
// get their slot (filled, or given a dynamic relocation, on first use), and
// data relocations of position-independent output become dynamic
// relocations.  r is changed in place; *unresolved is cleared where the
// dynamic linker resolves the reference.
arm_dyn_reloc_action elf32_arm_dynamic_relocate(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl,
                                                asection *input_section, const elf_internal_rela *rel,
                                                elf_link_hash_entry *h, unsigned long r_symndx, elf32_arm_reloc *r,
                                                bool *unresolved);
// Whether elf32_arm_dynamic_relocate does no more for the relocation than
// send a branch to a global symbol's .plt entry (r sent as it sends it):
// false for anything else it may do.  Reads only, for a worker thread.
bool elf32_arm_plt_branch_only(oxl *output_oxl, oxl_link_info *info, unsigned int r_type, const elf_link_hash_entry *h,
                               elf32_arm_reloc *r);
// Whether elf32_arm_dynamic_relocate can do more than answer "apply" for
// any relocation of input_oxl: false in a plain static link (no PLT, GOT,
// FDPIC or RELA variant, not position-independent) for an input without
// local IFUNCs.  Fixed while a final link relocates, so asked per section.
bool elf32_arm_dynamic_steps_needed(oxl_link_info *info, oxl *input_oxl);

// ---- TLS descriptor relaxation.
// The type a TLS descriptor relocation is relaxed to: R_ARM_TLS_LE32 or
// R_ARM_TLS_IE32; R_ARM_NONE when the sequence stays (other types too).
unsigned int elf32_arm_tlsdesc_relaxed_type(oxl_link_info *info, oxl *input_oxl, unsigned long r_symndx,
                                            elf_link_hash_entry *h, unsigned int r_type);

#endif
