// Section garbage collection (elflink-gc.cpp): what the marking walk, the
// exception-frame code and the back ends share.
#ifndef ELFLINK_GC_H
#define ELFLINK_GC_H

#include "elf-link-relocs.h"

// The vtable record of a symbol: its size in bytes, a used flag per
// 2^log_file_align bytes (element -1: propagation from the parent done),
// and its parent (all ones: none).
struct elf_link_virtual_table_entry {
  oxl_size_type size;
  bool *used;
  elf_link_hash_entry *parent;
};

// The used array is allocated one element before what `used` points at.
inline bool *vtable_used_block(const elf_link_virtual_table_entry *v)
{
  return v->used != nullptr ? v->used - 1 : nullptr;
}

// The largest vtable the records accept: beyond, an addend is damage.
constexpr oxl_size_type vtable_max_size = oxl_size_type{1} << 28;

bool _oxl_elf_gc_mark(oxl_link_info *info, asection *sec, elf_gc_mark_hook_fn hook);
bool _oxl_elf_gc_mark_reloc(oxl_link_info *info, asection *sec, elf_gc_mark_hook_fn hook, elf_reloc_cookie *cookie);
asection *_oxl_elf_gc_mark_rsec(oxl_link_info *info, asection *sec, elf_gc_mark_hook_fn hook, elf_reloc_cookie *cookie,
                                bool *start_stop);
asection *_oxl_elf_gc_mark_hook(asection *sec, oxl_link_info *info, elf_internal_rela *rel, elf_link_hash_entry *h,
                                elf_internal_sym *sym);
void _oxl_elf_gc_keep(oxl_link_info *info);
bool oxl_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_entry *h, void *info);
bool _oxl_elf_gc_mark_extra_sections(oxl_link_info *info, elf_gc_mark_hook_fn hook);
bool elf_gc_propagate_vtable_entries_used(elf_link_hash_entry *h, void *okp);
bool elf_gc_smash_unused_vtentry_relocs(elf_link_hash_entry *h, void *okp);
// After collection: what only removed code defined or referred to loses
// its dynamic entry and PLT slot (hidden with the back end's hide hook).
struct elf_gc_sweep_symbol_info {
  oxl_link_info *info;
  void (*hide_symbol)(oxl_link_info *, elf_link_hash_entry *, bool);
};
bool elf_gc_sweep_symbol(elf_link_hash_entry *h, void *data);

// GOT offsets of back ends that count GOT references while collecting.
struct elf_gc_got_offset_info {
  oxl_vma gotoff;
  oxl_link_info *info;
};
bool elf_gc_allocate_got_offsets(elf_link_hash_entry *h, void *data);

asection *_oxl_elf_section_for_symbol(elf_reloc_cookie *cookie, unsigned long r_symndx, bool discard);

// Exception frames (elflink-ehframe.cpp) that marking walks.
bool _oxl_elf_gc_mark_fdes(oxl_link_info *info, asection *sec, asection *eh_frame, elf_gc_mark_hook_fn hook,
                           elf_reloc_cookie *cookie);
void _oxl_elf_parse_eh_frame(oxl *abfd, oxl_link_info *info, asection *sec, elf_reloc_cookie *cookie);

#endif
