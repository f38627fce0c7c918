// The ELF link hash table: making and freeing it, its entries, the default
// hide and indirect-copy operations that back ends may wrap, and the
// numbering of the dynamic symbols.
//
// .dynsym is numbered in three runs after the null entry: the section
// symbols that dynamic relocations against local symbols use, then the
// local dynamic symbols (forced-local entries and the back end's local
// symbols), then every other entry with a dynamic index.

#include "elflink-private.h"

#include <cstdlib>
#include <cstring>

oxl_hash_entry *_oxl_elf_link_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *name)
{
  if (entry == nullptr) {
    entry = static_cast<oxl_hash_entry *>(_oxl_hash_allocate_entry(table, sizeof(elf_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = _oxl_link_hash_newfunc(entry, table, name);
  if (entry == nullptr)
    return nullptr;
  auto *ret = reinterpret_cast<elf_link_hash_entry *>(entry);
  auto *htab = reinterpret_cast<elf_link_hash_table *>(table);
  // Everything after the generic entry starts out clear; then the fields
  // whose empty value is not 0.
  memset(reinterpret_cast<char *>(ret) + sizeof(oxl_link_hash_entry), 0,
         sizeof(elf_link_hash_entry) - sizeof(oxl_link_hash_entry));
  ret->symtab_index = -1;
  ret->dynsym_index = -1;
  ret->got = htab->init_got_refcount;
  ret->plt = htab->init_plt_refcount;
  // Counts as seen only in non-ELF inputs until ELF symbol input clears it.
  ret->non_elf = 1;
  return entry;
}

bool _oxl_elf_link_hash_table_init(elf_link_hash_table *table, oxl *abfd, oxl_hash_newfunc_type newfunc,
                                   unsigned int entsize, int target_id)
{
  const int can_refcount = get_elf_backend_data(abfd)->can_refcount;
  table->init_got_refcount.refcount = can_refcount - 1;
  table->init_plt_refcount.refcount = can_refcount - 1;
  table->init_got_offset.offset = ~oxl_vma{0};
  table->init_plt_offset.offset = ~oxl_vma{0};
  table->dynsymcount = 1;
  if (!_oxl_link_hash_table_init(&table->root, abfd, newfunc, entsize))
    return false;
  table->hash_table_id = target_id;
  table->root.table_kind = OXL_ELF_LINK_HASH_TABLE;
  return true;
}

oxl_link_hash_table *_oxl_elf_link_hash_table_create(oxl *abfd)
{
  auto *ret = static_cast<elf_link_hash_table *>(oxl_zmalloc(sizeof(elf_link_hash_table)));
  if (ret == nullptr)
    return nullptr;
  if (!_oxl_elf_link_hash_table_init(ret, abfd, _oxl_elf_link_hash_newfunc, sizeof(elf_link_hash_entry),
                                     GENERIC_ELF32_DATA)) {
    free(ret);
    return nullptr;
  }
  ret->root.free_table = _oxl_elf_link_hash_table_free;
  return &ret->root;
}

void _oxl_elf_link_hash_table_free(oxl *obfd)
{
  auto *htab = reinterpret_cast<elf_link_hash_table *>(obfd->link.hash_table);
  if (htab == nullptr)
    return;
  if (htab->dynstr != nullptr)
    _oxl_elf_strtab_free(htab->dynstr);
  _oxl_elf_link_free_section_editing(htab);
  _oxl_generic_link_hash_table_free(obfd);
}

// ---- Indirect symbols and hiding ---------------------------------------------------------------

void _oxl_elf_link_hash_copy_indirect(oxl_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind)
{
  elf_link_hash_table *htab = elf_hash_table(info);

  // A versioned-hidden target is referenced only by its version.
  if (dir->versioned != versioned_hidden)
    dir->ref_dynamic |= ind->ref_dynamic;
  dir->ref_regular |= ind->ref_regular;
  dir->ref_regular_nonweak |= ind->ref_regular_nonweak;
  dir->non_got_ref |= ind->non_got_ref;
  dir->needs_plt |= ind->needs_plt;
  dir->pointer_equality_needed |= ind->pointer_equality_needed;

  if (ind->root.state != LINK_HASH_INDIRECT)
    return;

  // The counts move to the target.
  if (ind->got.refcount > htab->init_got_refcount.refcount) {
    if (dir->got.refcount < 0)
      dir->got.refcount = 0;
    dir->got.refcount += ind->got.refcount;
    ind->got.refcount = htab->init_got_refcount.refcount;
  }
  if (ind->plt.refcount > htab->init_plt_refcount.refcount) {
    if (dir->plt.refcount < 0)
      dir->plt.refcount = 0;
    dir->plt.refcount += ind->plt.refcount;
    ind->plt.refcount = htab->init_plt_refcount.refcount;
  }

  if (ind->dynsym_index != -1) {
    if (dir->dynsym_index != -1)
      _oxl_elf_strtab_delref(htab->dynstr, dir->dynstr_index);
    dir->dynsym_index = ind->dynsym_index;
    dir->dynstr_index = ind->dynstr_index;
    ind->dynsym_index = -1;
    ind->dynstr_index = 0;
  }
}

void _oxl_elf_link_hash_hide_symbol(oxl_link_info *info, elf_link_hash_entry *h, bool force_local)
{
  // An indirect function keeps its PLT entry.
  if (h->type != STT_ZUN_IFUNC) {
    h->plt = elf_hash_table(info)->init_plt_offset;
    h->needs_plt = 0;
  }
  if (force_local) {
    h->forced_local = 1;
    if (h->dynsym_index != -1) {
      _oxl_elf_strtab_delref(elf_hash_table(info)->dynstr, h->dynstr_index);
      h->dynsym_index = -1;
      h->dynstr_index = 0;
    }
  }
}

void _oxl_elf_link_hide_symbol(oxl *obfd, oxl_link_info *info, oxl_link_hash_entry *h)
{
  if (!is_elf_hash_table(info->link_hash))
    return;
  elf_link_hash_entry *eh = elf_entry(h);
  get_elf_link_backend_data(obfd)->hide_symbol(info, eh, true);
  eh->def_dynamic = 0;
  eh->ref_dynamic = 0;
  eh->dynamic_def = 0;
}

void _oxl_elf_copy_link_hash_symbol_type(oxl *abfd, oxl_link_hash_entry *hdest, oxl_link_hash_entry *hsrc)
{
  elf_link_hash_entry *dest = elf_entry(hdest);
  const elf_link_hash_entry *src = elf_entry(hsrc);
  dest->type = src->type;
  dest->target_internal = src->target_internal;
  elf_merge_st_other(abfd, dest, src->other, nullptr, true, false);
}

// ---- Numbering the dynamic symbols -----------------------------------------------------------------

bool elf_link_renumber_local_hash_table_dynsyms(elf_link_hash_entry *h, void *data)
{
  auto *count = static_cast<size_t *>(data);
  if (h->forced_local && h->dynsym_index != -1)
    h->dynsym_index = static_cast<int32_t>(++*count);
  return true;
}

bool elf_link_renumber_hash_table_dynsyms(elf_link_hash_entry *h, void *data)
{
  auto *count = static_cast<size_t *>(data);
  if (!h->forced_local && h->dynsym_index != -1)
    h->dynsym_index = static_cast<int32_t>(++*count);
  return true;
}

namespace {

// The numbering of the output sections' symbols, first in .dynsym; their
// count.
size_t renumber_section_dynsyms(oxl *output_oxl, oxl_link_info *info, unsigned long *section_sym_count)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  size_t dynsymcount = 0;
  if (oxl_link_pic(info) || htab->is_relocatable_executable) {
    const elf_link_backend_table *lbed = get_elf_link_backend_data(output_oxl);
    for (asection *p = output_oxl->sections; p != nullptr; p = p->next) {
      const bool numbered = (p->flags & OXL_SEC_EXCLUDE) == 0 && (p->flags & OXL_SEC_ALLOC) != 0 &&
                            htab->dynamic_relocs && !lbed->omit_section_dynsym(output_oxl, info, p);
      if (numbered)
        ++dynsymcount;
      if (section_sym_count != nullptr)
        elf_section_link(p)->dynindx = numbered ? static_cast<int>(dynsymcount) : 0;
    }
  } else if (section_sym_count != nullptr) {
    for (asection *p = output_oxl->sections; p != nullptr; p = p->next)
      elf_section_link(p)->dynindx = 0;
  }
  if (section_sym_count != nullptr)
    *section_sym_count = dynsymcount;
  return dynsymcount;
}

// The local dynamic symbols of the inputs come after the forced-local
// entries; the count at the end of them.
size_t renumber_input_local_dynsyms(elf_link_hash_table *htab, size_t dynsymcount)
{
  for (elf_link_local_dynamic_entry *p = htab->dynlocal; p != nullptr; p = p->next)
    p->dynindx = static_cast<long>(++dynsymcount);
  htab->local_dynsymcount = dynsymcount;
  return dynsymcount;
}

}  // namespace

size_t _oxl_elf_link_renumber_dynsyms(oxl *output_oxl, oxl_link_info *info, unsigned long *section_sym_count)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  size_t dynsymcount = renumber_section_dynsyms(output_oxl, info, section_sym_count);
  elf_link_hash_traverse(htab, elf_link_renumber_local_hash_table_dynsyms, &dynsymcount);
  dynsymcount = renumber_input_local_dynsyms(htab, dynsymcount);
  elf_link_hash_traverse(htab, elf_link_renumber_hash_table_dynsyms, &dynsymcount);
  // The null entry counts even in an empty table.
  htab->dynsymcount = dynsymcount + 1;
  return htab->dynsymcount;
}

size_t elf_link_renumber_listing_dynsyms(oxl *output_oxl, oxl_link_info *info, unsigned long *section_sym_count,
                                         std::vector<elf_link_hash_entry *> &listed)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  size_t dynsymcount = renumber_section_dynsyms(output_oxl, info, section_sym_count);
  // The walk numbers the forced-local entries as the first traversal of
  // the two does; the list gives the second its entries in their order
  // without reading all the others again.
  listed.clear();
  oxl_link_hash_walk(&htab->root, [&](oxl_link_hash_entry *entry) {
    elf_link_hash_entry *h = elf_entry(entry);
    if (h->dynsym_index != -1) {
      listed.push_back(h);
      if (h->forced_local)
        h->dynsym_index = static_cast<int32_t>(++dynsymcount);
    }
    return true;
  });
  dynsymcount = renumber_input_local_dynsyms(htab, dynsymcount);
  constexpr size_t ahead = 8;
  for (size_t i = 0; i < listed.size(); i++) {
    if (i + ahead < listed.size())
      __builtin_prefetch(listed[i + ahead]);
    elf_link_renumber_hash_table_dynsyms(listed[i], &dynsymcount);
  }
  htab->dynsymcount = dynsymcount + 1;
  return htab->dynsymcount;
}
