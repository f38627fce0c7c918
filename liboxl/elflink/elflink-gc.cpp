// Section garbage collection: sections reachable from the roots through
// relocations, groups and exception-frame entries are marked; the rest
// leave the output.  Unused vtable slots lose their relocations first, so
// that what only they reach can go.

#include "elflink-gc.h"
#include "elflink-cookie.h"
#include "elflink-private.h"

#include <algorithm>
#include <cstdlib>

namespace {

const elf_link_backend_table *link_bed(const oxl *abfd)
{
  return get_elf_link_backend_data(abfd);
}

// A section without ELF section data gives 0, which is SHT_NULL, so it matches none of the note
// and array types the callers test for.
unsigned int elf_section_type(const asection *sec)
{
  const elf_section_data *esd = elf_section_data_of(sec);
  return esd != nullptr ? esd->this_hdr.sh_type : 0;
}

elf_gc_mark_hook_fn mark_hook_of(const oxl *abfd)
{
  const elf_link_backend_table *lb = link_bed(abfd);
  return lb != nullptr && lb->gc_mark_hook != nullptr ? lb->gc_mark_hook : _oxl_elf_gc_mark_hook;
}

// The inputs whose sections take part: ELF objects of the output's back end
// that are not read for their symbols only.
bool gc_input(const oxl *ibfd, const oxl_link_info *info)
{
  if (!is_elf_handle(ibfd) || ibfd->sections == nullptr || just_syms_input(ibfd))
    return false;
  // The back end's hash table id is compared before its private data is relied on: an ELF input
  // made by another back end is left out of both marking and removal. A back end with no
  // relocs_compatible hook accepts each input that gets this far.
  const elf_link_hash_table *htab = elf_hash_table(info);
  if (elf_tdata(ibfd)->object_id != htab->hash_table_id)
    return false;
  const elf_link_backend_table *lb = link_bed(info->output_oxl);
  return lb == nullptr || lb->relocs_compatible == nullptr ||
         lb->relocs_compatible(ibfd->target, info->output_oxl->target);
}

// The mark hook for relocations of debugging sections already kept. It gives a target back only
// when that is itself a debugging section, so a reference from debug information to a function
// does not bring the function's code back into the output.
asection *elf_gc_mark_debug_section(asection *sec, oxl_link_info *, elf_internal_rela *, elf_link_hash_entry *h,
                                    elf_internal_sym *sym)
{
  if (h != nullptr) {
    if (elf_defined(h) && (h->root.def_section->flags & OXL_SEC_DEBUGGING) != 0)
      return h->root.def_section;
    return nullptr;
  }
  asection *s = oxl_section_from_elf_index(sec->owner, sym->st_shndx);
  return s != nullptr && (s->flags & OXL_SEC_DEBUGGING) != 0 ? s : nullptr;
}

// True only for a proper suffix: a name equal to the tail does not match. For
// ".debug_line.text.foo" (20 characters) and ".text.foo" (9), the comparison starts at offset 11
// and succeeds.
bool ends_with(const char *s, const char *tail)
{
  const size_t n = strlen(s), m = strlen(tail);
  return n > m && strcmp(s + n - m, tail) == 0;
}

}  // namespace

// The default answer to which section a relocation reaches. A global resolves through its hash
// entry, where a common symbol has its section in common_info and an undefined one gives null,
// leaving nothing to mark. A local has no hash entry, so its section index is looked up in the
// file that owns the relocated section.
asection *_oxl_elf_gc_mark_hook(asection *sec, oxl_link_info *, elf_internal_rela *, elf_link_hash_entry *h,
                                elf_internal_sym *sym)
{
  if (h != nullptr) {
    if (elf_defined(h))
      return h->root.def_section;
    if (h->root.state == LINK_HASH_COMMON)
      return h->root.common_info != nullptr ? h->root.common_info->section : nullptr;
    return nullptr;
  }
  return oxl_section_from_elf_index(sec->owner, sym->st_shndx);
}

// Finds the section that the cookie's current relocation refers to and, on the way, marks the
// global symbol itself. That mark is set even when no section comes back, and elf_gc_sweep_symbol
// later reads it to tell which symbols are still referenced.
asection *_oxl_elf_gc_mark_rsec(oxl_link_info *info, asection *sec, elf_gc_mark_hook_fn hook, elf_reloc_cookie *cookie,
                                bool *start_stop)
{
  // Symbol index 0 means no symbol. Relocations zeroed by elf_gc_smash_unused_vtentry_relocs also
  // end here, which is how an unused vtable slot stops keeping its target.
  const unsigned long r_symndx = cookie_r_sym(cookie, cookie->rel);
  if (r_symndx == 0)
    return nullptr;
  if (cookie_is_global(cookie, r_symndx)) {
    elf_link_hash_entry *h = cookie_global_entry(cookie, r_symndx);
    if (h == nullptr) {
      oxl_link_einfo(info, "%F%P: corrupt input: %pB\n", sec->owner);
      return nullptr;
    }
    // The definition behind a weak alias is marked along with it, or the sweep could hide the
    // symbol that the alias stands for.
    h->mark = 1;
    if (h->is_weakalias)
      weakdef(h)->mark = 1;
    if (start_stop != nullptr && h->start_stop) {
      // The caller walks on to the other sections of the same name only when this one is still
      // unmarked. The flag has to be worked out here, before the caller marks the section.
      asection *s = h->u2.start_stop_section;
      *start_stop = s != nullptr && !s->gc_mark;
      return s;
    }
    return hook(sec, info, cookie->rel, h, nullptr);
  }
  return hook(sec, info, cookie->rel, nullptr, &cookie->locsyms[r_symndx]);
}

// Marks what one relocation reaches. start_stop stays false for an ordinary symbol, so the loop
// then runs once. A false return means that a nested mark failed, and it travels up through the
// recursion to oxl_elf_gc_sections.
bool _oxl_elf_gc_mark_reloc(oxl_link_info *info, asection *sec, elf_gc_mark_hook_fn hook, elf_reloc_cookie *cookie)
{
  bool start_stop = false;
  asection *rsec = _oxl_elf_gc_mark_rsec(info, sec, hook, cookie, &start_stop);
  while (rsec != nullptr) {
    if (!rsec->gc_mark) {
      // A section of a non-ELF file or a shared object is marked without following its
      // relocations; only sections of ELF objects go through the recursive walk.
      if (!is_elf_handle(rsec->owner) || (rsec->owner->flags & OXL_FILE_DYNAMIC) != 0)
        rsec->gc_mark = 1;
      else if (!_oxl_elf_gc_mark(info, rsec, hook))
        return false;
    }
    if (!start_stop)
      break;
    // Every input section of a __start_/__stop_ symbol's name stays: the
    // walk goes on through the later inputs (the symbol's section is the
    // first of the name).
    rsec = oxl_get_next_section_by_name(rsec->owner, rsec);
  }
  return true;
}

// Marks a section and, by depth-first recursion, what it needs: the rest of its group, the targets
// of its relocations, and its exception-frame data. The depth grows with the length of the
// reference chain. On false some marks are already set, so the caller has to give up the
// collection.
bool _oxl_elf_gc_mark(oxl_link_info *info, asection *sec, elf_gc_mark_hook_fn hook)
{
  // Set before anything is followed, because references can form cycles: when two sections refer
  // to each other, the second finds the first already marked and the recursion ends.
  sec->gc_mark = 1;
  elf_section_data *esd = elf_section_data_of(sec);
  // Group members are linked in a ring, and each one marks the next. In a ring A, B, C, marking B
  // marks C, then A, and stops there because B already has its mark.
  asection *group_next = esd != nullptr ? elf_section_link_peek(esd)->next_in_group : nullptr;
  if (group_next != nullptr && !group_next->gc_mark && !_oxl_elf_gc_mark(info, group_next, hook))
    return false;

  oxl *abfd = sec->owner;
  asection *eh_frame = elf_tdata(abfd)->eh_frame_section;
  bool ret = true;
  // The relocations of .eh_frame are not followed as a whole: its entries refer to the functions
  // they describe, so one kept frame section would keep all of that code. The entries are followed
  // one code section at a time below.
  if ((sec->flags & OXL_SEC_RELOC) != 0 && sec->reloc_count != 0 && sec != eh_frame) {
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie_for_section(&cookie, info, sec))
      return false;
    for (; cookie.rel < cookie.relend; cookie.rel++)
      if (!_oxl_elf_gc_mark_reloc(info, sec, hook, &cookie)) {
        // Leaves the loop instead of returning, so that the cookie is still released below.
        ret = false;
        break;
      }
    fini_reloc_cookie_for_section(&cookie, sec);
  }
  // Only the frame entries listed for this section are followed, which keeps what they refer to,
  // such as personality routines and exception tables. The cookie is opened on eh_frame, since the
  // relocations to read belong to it and not to sec.
  if (ret && eh_frame != nullptr && esd != nullptr && elf_section_link_peek(esd)->fde_list != nullptr) {
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie_for_section(&cookie, info, eh_frame))
      return false;
    if (!_oxl_elf_gc_mark_fdes(info, sec, eh_frame, hook, &cookie))
      ret = false;
    fini_reloc_cookie_for_section(&cookie, eh_frame);
  }
  asection *entry = esd != nullptr ? elf_section_link_peek(esd)->eh_frame_entry : nullptr;
  if (ret && entry != nullptr && !entry->gc_mark && !_oxl_elf_gc_mark(info, entry, hook))
    ret = false;
  return ret;
}

// Turns the symbols that the link was told to keep into roots by flagging their defining sections.
// The lookup creates no entry, so a listed name that no input mentions is passed over. Absolute
// and undefined symbols have no input section to keep.
void _oxl_elf_gc_keep(oxl_link_info *info)
{
  for (auto *sym = static_cast<elf_gc_sym_name *>(info->gc_sym_list); sym != nullptr; sym = sym->next) {
    elf_link_hash_entry *h = elf_link_hash_lookup(elf_hash_table(info), sym->name, false, false, false);
    if (h != nullptr && elf_defined(h) && !oxl_is_abs_section(h->root.def_section) &&
        !oxl_is_und_section(h->root.def_section))
      h->root.def_section->flags |= OXL_SEC_KEEP;
  }
}

// Flags as a root the section of a symbol that can be used from outside the output: one that a
// shared object refers to and that was not forced local, or one that this link exports. An
// executable exports only under gc_keep_exported or export_dynamic. The result is true in either
// case, so that the traversal visits the remaining symbols.
bool oxl_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_entry *h, void *data)
{
  auto *info = static_cast<oxl_link_info *>(data);
  h = elf_real_entry(h);
  if (!elf_defined(h))
    return true;
  const unsigned int vis = ELF_ST_VISIBILITY(h->other);
  const bool exported = h->def_regular && vis != STV_INTERNAL && vis != STV_HIDDEN &&
                        (!oxl_link_executable(info) || info->gc_keep_exported || info->export_dynamic) &&
                        h->versioned != versioned_hidden;
  if ((h->ref_dynamic && !h->forced_local) || exported)
    h->root.def_section->flags |= OXL_SEC_KEEP;
  return true;
}

// Runs after the roots have been followed and decides on sections that no loaded code refers to,
// such as debug information. Each input is judged alone, by whether any of its allocated sections
// other than notes was kept.
bool _oxl_elf_gc_mark_extra_sections(oxl_link_info *info, elf_gc_mark_hook_fn)
{
  for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input) {
    if (!is_elf_handle(ibfd) || ibfd->sections == nullptr || just_syms_input(ibfd))
      continue;
    bool some_kept = false, debug_frag_seen = false, has_kept_debug_info = false;
    for (asection *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
      // Notes do not count as kept content: an ungrouped note is a root by itself, so counting it
      // would keep the debug information of an input whose code is all gone.
      if ((isec->flags & OXL_SEC_LINKER_CREATED) != 0)
        isec->gc_mark = 1;
      else if (isec->gc_mark && (isec->flags & OXL_SEC_ALLOC) != 0 && elf_section_type(isec) != SHT_NOTE)
        some_kept = true;
      if (!debug_frag_seen && (isec->flags & OXL_SEC_DEBUGGING) != 0 && strncmp(isec->name, ".debug_line.", 12) == 0)
        debug_frag_seen = true;
    }
    if (!some_kept) {
      // Its debugging sections go with its code, but what is neither code,
      // data nor debugging (.comment, .ARM.attributes: merged into the
      // output whatever is collected) stays, and is not named as removed.
      for (asection *isec = ibfd->sections; isec != nullptr; isec = isec->next)
        if (!isec->gc_mark && elf_section_link(isec)->sec_group == nullptr &&
            (isec->flags & (OXL_SEC_DEBUGGING | OXL_SEC_GROUP | OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_RELOC)) == 0)
          isec->gc_mark = 1;
      continue;
    }
    for (asection *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
      // A group is kept or dropped as a unit. Its members are marked here only if all of them are
      // debugging sections or none is allocated, loaded or relocated; one ordinary code member
      // among them leaves the group to the reference walk. An empty group starts with both tests
      // false. The member list is a ring, so both loops end on coming back to the first.
      if ((isec->flags & OXL_SEC_GROUP) != 0) {
        asection *first = elf_next_in_group(isec);
        bool all_debug = first != nullptr, none_loaded = first != nullptr;
        for (asection *s = first; s != nullptr;) {
          if ((s->flags & OXL_SEC_DEBUGGING) == 0)
            all_debug = false;
          if ((s->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_RELOC)) != 0)
            none_loaded = false;
          s = elf_next_in_group(s);
          if (s == first)
            break;
        }
        if (all_debug || none_loaded)
          for (asection *s = first; s != nullptr;) {
            s->gc_mark = 1;
            s = elf_next_in_group(s);
            if (s == first)
              break;
          }
      } else if (!isec->gc_mark && elf_section_link(isec)->sec_group == nullptr &&
                 ((isec->flags & OXL_SEC_DEBUGGING) != 0 ||
                  (isec->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_RELOC)) == 0)) {
        isec->gc_mark = 1;
      }
      if (isec->gc_mark && (isec->flags & OXL_SEC_DEBUGGING) != 0)
        has_kept_debug_info = true;
    }
    // A ".debug_line." section named after a removed code section goes with it.
    if (debug_frag_seen)
      for (asection *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
        // Matching is by suffix: with ".text.foo" unmarked, ".debug_line.text.foo" loses the mark
        // it was given just above. This comes before the walk below, so that a dropped fragment's
        // relocations are not followed from here.
        if ((isec->flags & OXL_SEC_CODE) == 0 || isec->gc_mark)
          continue;
        for (asection *dsec = ibfd->sections; dsec != nullptr; dsec = dsec->next)
          if (dsec->gc_mark && (dsec->flags & OXL_SEC_DEBUGGING) != 0 && ends_with(dsec->name, isec->name))
            dsec->gc_mark = 0;
      }
    // The debugging sections kept above had only their flag set. Calling the marker on them again,
    // marked as they are, follows their relocations, so debugging sections they refer to, such as
    // those inside groups, are kept too.
    if (has_kept_debug_info)
      for (asection *isec = ibfd->sections; isec != nullptr; isec = isec->next)
        if (isec->gc_mark && (isec->flags & OXL_SEC_DEBUGGING) != 0 &&
            !_oxl_elf_gc_mark(info, isec, elf_gc_mark_debug_section))
          return false;
  }
  return true;
}

// ---- Vtables ----------------------------------------------------------------------------------

namespace {

// Creates the vtable record on first use, zeroed, so that a null parent means no inheritance was
// recorded and a null used array means no slot use was. Returns null when memory runs out.
elf_link_virtual_table_entry *vtable_of(oxl *abfd, elf_link_hash_entry *h)
{
  if (h->u2.vtable == nullptr) {
    h->u2.vtable = static_cast<elf_link_virtual_table_entry *>(oxl_zalloc(abfd, sizeof(elf_link_virtual_table_entry)));
  }
  return h->u2.vtable;
}

}  // namespace

// Records that the vtable at sec plus offset inherits from parent. The relocation gives only a
// place, so the child is found by searching this file's global symbols for one defined exactly
// there.
bool oxl_elf_gc_record_vtinherit(oxl *abfd, asection *sec, elf_link_hash_entry *parent, oxl_vma offset)
{
  const elf_internal_shdr &symtab = elf_tdata(abfd)->symtab_hdr;
  const size_t entsize = get_elf_backend_data(abfd)->s->sizeof_sym;
  size_t extsymcount = entsize != 0 ? static_cast<size_t>(symtab.sh_size / entsize) : 0;
  // In a well-ordered symbol table sh_info counts the locals, which have no hash entries: 240
  // bytes of 24-byte symbols with sh_info 4 leave 6 globals. With bad_symtab locals and globals
  // are mixed, so the whole table is searched.
  if (!elf_tdata(abfd)->bad_symtab)
    extsymcount = extsymcount > symtab.sh_info ? extsymcount - symtab.sh_info : 0;
  elf_link_hash_entry **sym_hashes = elf_tdata(abfd)->sym_hashes;
  elf_link_hash_entry *child = nullptr;
  for (size_t i = 0; sym_hashes != nullptr && i < extsymcount; i++) {
    elf_link_hash_entry *h = sym_hashes[i];
    if (h != nullptr && elf_defined(h) && h->root.def_section == sec && h->root.def_value == offset) {
      child = h;
      break;
    }
  }
  if (child == nullptr) {
    _oxl_error_handler("%pB: %pA+%#lx: no symbol found for INHERIT", abfd, sec, static_cast<unsigned long>(offset));
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  elf_link_virtual_table_entry *v = vtable_of(abfd, child);
  if (v == nullptr)
    return false;
  // An all-ones pointer stands for a vtable known to have no parent. Null would mean that no
  // inheritance was recorded, and the later passes skip such a vtable. Code following parent has
  // to test for this value before it dereferences it.
  v->parent = parent != nullptr ? parent : reinterpret_cast<elf_link_hash_entry *>(~uintptr_t{0});
  return true;
}

// Records that the slot at addend is used, growing the array of flags as needed. With 8-byte
// slots, addend 16 on an undefined symbol gives size 24 and 4 flags, and used[2] is set.
bool oxl_elf_gc_record_vtentry(oxl *abfd, asection *, elf_link_hash_entry *h, oxl_vma addend)
{
  const unsigned int log_file_align = get_elf_backend_data(abfd)->s->log_file_align;
  const oxl_size_type align = oxl_size_type{1} << log_file_align;
  elf_link_virtual_table_entry *v = vtable_of(abfd, h);
  if (v == nullptr)
    return false;
  // An addend far beyond any vtable is damage, not a size to allocate.
  if (addend >= vtable_max_size) {
    _oxl_error_handler("%pB: vtable entry offset %#lx is too large", abfd, static_cast<unsigned long>(addend));
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  if (addend >= v->size) {
    oxl_size_type size;
    // An undefined symbol has no size yet, so the array reaches just past this slot. Otherwise the
    // symbol's size is used, unless the slot lies beyond it. The limit below cannot cut the slot
    // off, since addend was checked to be under vtable_max_size.
    if (h->root.state == LINK_HASH_UNDEFINED)
      size = addend + align;
    else {
      size = h->size;
      if (addend >= size)
        size = addend + align;
    }
    if (size > vtable_max_size)
      size = vtable_max_size;
    size = (size + align - 1) & ~(align - 1);
    // The extra element comes before slot 0 and is reached as used[-1].
    // elf_gc_propagate_vtable_entries_used sets it once a vtable has taken in its parent's uses,
    // and the copy below carries it along when the array grows.
    const size_t elems = static_cast<size_t>(size >> log_file_align) + 1;
    // In the input's arena: a child that takes over its parent's array
    // never frees it a second time.
    auto *block = static_cast<bool *>(oxl_zalloc(abfd, elems));
    if (block == nullptr)
      return false;
    if (v->used != nullptr)
      memcpy(block, vtable_used_block(v), static_cast<size_t>(v->size >> log_file_align) + 1);
    v->used = block + 1;
    v->size = size;
  }
  v->used[addend >> log_file_align] = true;
  return true;
}

bool elf_gc_propagate_vtable_entries_used(elf_link_hash_entry *h, void *)
{
  if (h->start_stop || h->u2.vtable == nullptr || h->u2.vtable->parent == nullptr)
    return true;
  elf_link_virtual_table_entry *v = h->u2.vtable;
  if (v->parent == reinterpret_cast<elf_link_hash_entry *>(~uintptr_t{0}))
    return true;
  if (v->used != nullptr && v->used[-1])
    return true;
  elf_link_hash_entry *parent = v->parent;
  // The parent is finished first, so uses recorded on a grandparent have reached it before they
  // are copied here. This makes the result independent of the order in which the hash table is
  // traversed.
  elf_gc_propagate_vtable_entries_used(parent, nullptr);
  elf_link_virtual_table_entry *pv = parent->u2.vtable;
  if (v->used == nullptr) {
    if (pv != nullptr) {
      // With no uses of its own, the child shares the parent's array instead of copying it. The
      // flag at used[-1] is then shared as well.
      v->used = pv->used;
      v->size = pv->size;
    }
    return true;
  }
  v->used[-1] = true;
  if (pv == nullptr || pv->used == nullptr)
    return true;
  const unsigned int log_file_align =
      elf_defined(h) ? get_elf_backend_data(h->root.def_section->owner)->s->log_file_align : 2;
  // Only slots that both arrays have are merged: a parent of 24 bytes and a child of 40, with
  // 8-byte slots, give 3. Slots the child adds keep their own flags.
  const size_t n = static_cast<size_t>(std::min(pv->size, v->size) >> log_file_align);
  for (size_t i = 0; i < n; i++)
    if (pv->used[i])
      v->used[i] = true;
  return true;
}

// Clears the relocations of vtable slots that nothing uses, for vtables with recorded inheritance
// only. It needs the propagated flags and has to run before marking, which would otherwise follow
// these relocations.
bool elf_gc_smash_unused_vtentry_relocs(elf_link_hash_entry *h, void *okp)
{
  if (h->start_stop || h->u2.vtable == nullptr || h->u2.vtable->parent == nullptr)
    return true;
  if (!elf_defined(h)) {
    ELFLINK_ASSERT(false);
    return true;
  }
  asection *sec = h->root.def_section;
  const unsigned int log_file_align = get_elf_backend_data(sec->owner)->s->log_file_align;
  elf_internal_rela *relstart = _oxl_elf_link_read_relocs(sec->owner, sec, nullptr, nullptr, true);
  if (relstart == nullptr) {
    *static_cast<bool *>(okp) = false;
    return false;
  }
  const elf_link_virtual_table_entry *v = h->u2.vtable;
  const oxl_vma lo = h->root.def_value, hi = lo + h->size;
  elf_internal_rela *relend = relstart + sec->reloc_count;
  for (elf_internal_rela *rel = relstart; rel < relend; ++rel) {
    if (rel->r_offset < lo || rel->r_offset >= hi)
      continue;
    // For a vtable at 0x40 of size 24 with 8-byte slots and only used[1] set, the relocation at
    // 0x48 stays, while those at 0x40 and 0x50 are zeroed. With no array at all, every relocation
    // in the vtable's range is zeroed.
    const oxl_vma at = rel->r_offset - lo;
    if (v->used != nullptr && at < v->size && v->used[at >> log_file_align])
      continue;
    rel->r_offset = rel->r_info = rel->r_addend = 0;
  }
  return true;
}

// ---- Symbols after the collection ----------------------------------------------------------

bool elf_gc_sweep_symbol(elf_link_hash_entry *h, void *data)
{
  auto *si = static_cast<elf_gc_sweep_symbol_info *>(data);
  // The mark was set while relocations of kept sections were followed, so a marked symbol is still
  // referred to and is left as it is.
  if (h->mark)
    return true;
  // A definition stays only when this link made it ((def_regular or a
  // common it allocated) in a kept section); one of a shared object that
  // no kept section reaches goes as an undefined reference does.
  const bool kept_def = elf_defined(h) && (h->def_regular || elf_common_def_p(h)) && h->root.def_section->gc_mark;
  if (elf_undefined(h) || (elf_defined(h) && !kept_def)) {
    // The regular flags are cleared after hiding so that later steps do not take the symbol for
    // one that a regular object still defines or refers to.
    si->hide_symbol(si->info, h, true);
    h->def_regular = 0;
    h->ref_regular = 0;
    h->ref_regular_nonweak = 0;
  }
  return true;
}

bool elf_gc_allocate_got_offsets(elf_link_hash_entry *h, void *data)
{
  auto *gofarg = static_cast<elf_gc_got_offset_info *>(data);
  oxl *obfd = gofarg->info->output_oxl;
  // A symbol still referenced takes the next offset, and the running total grows by its entry
  // size, which the back end decides. One without references gets -1, meaning it has no GOT entry.
  if (h->got.refcount > 0) {
    h->got.offset = gofarg->gotoff;
    gofarg->gotoff += get_elf_link_backend_data(obfd)->got_elt_size(obfd, gofarg->info, h, nullptr, 0);
  } else {
    h->got.offset = static_cast<oxl_vma>(-1);
  }
  return true;
}

// ---- Sections of relocations for exception-frame editing --------------------------------------

asection *_oxl_elf_section_for_symbol(elf_reloc_cookie *cookie, unsigned long r_symndx, bool discard)
{
  // For a local symbol, discard limits the answer to a discarded section; without it, whichever
  // section the symbol is in comes back. For a global, only a discarded section is returned,
  // whatever discard says, so null does not mean that the symbol is undefined.
  if (!cookie_is_global(cookie, r_symndx)) {
    asection *s = oxl_section_from_elf_index(cookie->abfd, cookie->locsyms[r_symndx].st_shndx);
    if (s != nullptr && (!discard || discarded_section(s)))
      return s;
    return nullptr;
  }
  elf_link_hash_entry *h = cookie_global_entry(cookie, r_symndx);
  if (h != nullptr && elf_defined(h) && discarded_section(h->root.def_section))
    return h->root.def_section;
  return nullptr;
}

// ---- The collection ---------------------------------------------------------------------------

bool oxl_elf_gc_sections(oxl *abfd, oxl_link_info *info)
{
  // The steps below depend on their order. Keep flags and parsed frames come first, then the
  // vtable passes, which remove references before any are followed. Marking from the roots is
  // next, then the extra sections, which are judged by what was marked, and last the sweep. Where
  // collection is unsupported the link goes on with nothing removed.
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if (!bed->can_gc_sections || !is_elf_hash_table(info->link_hash)) {
    oxl_link_einfo(info, "%P: warning: gc-sections option ignored\n");
    return true;
  }
  const elf_link_backend_table *lb = link_bed(abfd);
  if (lb != nullptr && lb->gc_keep != nullptr)
    lb->gc_keep(info);
  else
    _oxl_elf_gc_keep(info);
  elf_link_hash_table *htab = elf_hash_table(info);

  // Frames are parsed first: a code section's FDEs keep what they need.
  if (info->eh_frame_hdr_type != 2)
    for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input) {
      if (!is_elf_handle(sub) || sub->sections == nullptr || just_syms_input(sub))
        continue;
      // Passing null instead of a file keeps the search for the next .eh_frame inside this input;
      // the outer loop takes care of the others.
      for (asection *sec = oxl_get_section_by_name(sub, ".eh_frame"); sec != nullptr;
           sec = oxl_get_next_section_by_name(nullptr, sec)) {
        elf_reloc_cookie cookie;
        if (!init_reloc_cookie_for_section(&cookie, info, sec))
          break;
        _oxl_elf_parse_eh_frame(sub, info, sec, &cookie);
        // Marking uses this pointer to find the frame section whose entries belong to a code
        // section. If several sections of one input qualify, the last one is remembered.
        if (elf_section_link(sec)->sec_info != nullptr && (sec->flags & OXL_SEC_LINKER_CREATED) == 0)
          elf_tdata(sub)->eh_frame_section = sec;
        fini_reloc_cookie_for_section(&cookie, sec);
      }
    }

  bool ok = true;
  elf_link_hash_traverse(htab, elf_gc_propagate_vtable_entries_used, &ok);
  if (!ok)
    return false;
  elf_link_hash_traverse(htab, elf_gc_smash_unused_vtentry_relocs, &ok);
  if (!ok)
    return false;

  // This only sets OXL_SEC_KEEP, so it has to come before the loop that looks for roots by that
  // flag.
  if (htab->dynamic_sections_created || info->gc_keep_exported) {
    bool (*dyn)(elf_link_hash_entry *, void *) = lb != nullptr && lb->gc_mark_dynamic_ref != nullptr
                                                     ? lb->gc_mark_dynamic_ref
                                                     : oxl_elf_gc_mark_dynamic_ref_symbol;
    elf_link_hash_traverse(htab, dyn, info);
  }

  const elf_gc_mark_hook_fn hook = mark_hook_of(abfd);
  const bool relocatable = oxl_link_relocatable(info);
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input) {
    if (!gc_input(sub, info))
      continue;
    for (asection *o = sub->sections; o != nullptr; o = o->next) {
      if (o->gc_mark || (o->flags & OXL_SEC_EXCLUDE) != 0)
        continue;
      // A note inside a group is no root, since it should stay or go with its group. The init and
      // fini arrays count as roots by type only in a relocatable link; otherwise they need
      // OXL_SEC_KEEP or a reference.
      const unsigned int type = elf_section_type(o);
      const bool root =
          (o->flags & OXL_SEC_KEEP) != 0 ||
          (relocatable && (type == SHT_PREINIT_ARRAY || type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY)) ||
          (type == SHT_NOTE && elf_next_in_group(o) == nullptr);
      if (root && !_oxl_elf_gc_mark(info, o, hook))
        return false;
    }
  }
  if (lb != nullptr && lb->gc_mark_extra_sections != nullptr) {
    if (!lb->gc_mark_extra_sections(info, hook))
      return false;
  } else if (!_oxl_elf_gc_mark_extra_sections(info, hook)) {
    return false;
  }

  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input) {
    if (!gc_input(sub, info))
      continue;
    for (asection *o = sub->sections; o != nullptr; o = o->next) {
      // The section that describes a group follows the group's first member, which is enough
      // because marking a member marks the whole ring. An empty group is removed.
      if ((o->flags & OXL_SEC_GROUP) != 0) {
        asection *first = elf_next_in_group(o);
        o->gc_mark = first != nullptr && first->gc_mark;
      }
      if (o->gc_mark || (o->flags & OXL_SEC_EXCLUDE) != 0)
        continue;
      // Removal is only this flag: the section stays in its input's list, and later steps have to
      // test for it. Empty sections go without a message.
      o->flags |= OXL_SEC_EXCLUDE;
      if (info->print_gc_sections && o->size != 0)
        oxl_link_einfo(info, "removing unused section '%pA' in file '%pB'\n", o, sub);
    }
  }
  return true;
}

// ---- GOT offsets of back ends that count GOT references while sections are collected ----

bool oxl_elf_gc_common_finalize_got_offsets(oxl *abfd, oxl_link_info *info)
{
  ELFLINK_ASSERT(abfd == info->output_oxl);
  if (!is_elf_hash_table(info->link_hash))
    return false;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const elf_link_backend_table *lb = get_elf_link_backend_data(abfd);
  // Offsets count from the start of .got. When the back end uses .got.plt the header lives there,
  // so entries begin at 0; otherwise they begin after the header.
  oxl_vma gotoff = bed->want_got_plt ? 0 : bed->got_header_size;
  for (oxl *i = info->input_oxls; i != nullptr; i = i->link.next_input) {
    if (!is_elf_handle(i))
      continue;
    int64_t *local_got = elf_tdata(i)->local_got.refcounts;
    if (local_got == nullptr)
      continue;
    const elf_internal_shdr &symtab = elf_tdata(i)->symtab_hdr;
    // With bad_symtab the locals are not gathered at the front, so the counts cover the whole
    // symbol table; otherwise sh_info is the number of locals.
    const size_t locsymcount = elf_tdata(i)->bad_symtab
                                   ? static_cast<size_t>(symtab.sh_size / get_elf_backend_data(i)->s->sizeof_sym)
                                   : symtab.sh_info;
    for (size_t j = 0; j < locsymcount; j++) {
      if (local_got[j] > 0) {
        elf_tdata(i)->local_got.offsets[j] = gotoff;
        gotoff += lb->got_elt_size(abfd, info, nullptr, i, static_cast<unsigned long>(j));
      } else {
        elf_tdata(i)->local_got.offsets[j] = static_cast<oxl_vma>(-1);
      }
    }
  }
  // Globals carry on from where the locals of the last input ended, so the two ranges cannot
  // overlap.
  elf_gc_got_offset_info gofarg{gotoff, info};
  elf_link_hash_traverse(elf_hash_table(info), elf_gc_allocate_got_offsets, &gofarg);
  return true;
}

// The offsets have to be settled before the final link, which applies relocations that depend on
// them; if that fails, no output is written from here.
bool oxl_elf_gc_common_final_link(oxl *abfd, oxl_link_info *info)
{
  if (!oxl_elf_gc_common_finalize_got_offsets(abfd, info))
    return false;
  return oxl_elf_final_link(abfd, info);
}
