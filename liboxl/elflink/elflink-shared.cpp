// Shared objects, archives and the relocation scan in ELF links.

#include "elflink-private.h"

#include <cstdlib>

bool _oxl_elf_link_create_dynstrtab(oxl *abfd, oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynobj == nullptr) {
    // A shared or plugin input cannot hold linker sections: the first
    // regular input of this table's back end does, else this input.
    if ((abfd->flags & (OXL_FILE_DYNAMIC | OXL_FILE_PLUGIN)) != 0) {
      for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input)
        if ((ibfd->flags & (OXL_FILE_DYNAMIC | OXL_FILE_LINKER_CREATED | OXL_FILE_PLUGIN)) == 0 &&
            is_elf_handle(ibfd) && static_cast<int>(elf_object_id(ibfd)) == htab->hash_table_id &&
            !just_syms_input(ibfd)) {
          abfd = ibfd;
          break;
        }
    }
    htab->dynobj = abfd;
  }
  if (htab->dynstr == nullptr) {
    htab->dynstr = _oxl_elf_strtab_init();
    if (htab->dynstr == nullptr)
      return false;
  }
  return true;
}

bool _oxl_elf_default_relocs_compatible(const oxl_target *a, const oxl_target *b) { return a == b; }

bool _oxl_elf_relocs_compatible(const oxl_target *a, const oxl_target *b)
{
  if (a == b)
    return true;
  const auto *abed = static_cast<const elf_backend_table *>(a->backend_data);
  const auto *bbed = static_cast<const elf_backend_table *>(b->backend_data);
  if (abed == nullptr || bbed == nullptr || abed->arch != bbed->arch)
    return false;
  const elf_link_backend_table *al = abed->link != nullptr ? abed->link : &_oxl_elf_link_backend_defaults;
  const elf_link_backend_table *bl = bbed->link != nullptr ? bbed->link : &_oxl_elf_link_backend_defaults;
  return al->relocs_compatible == bl->relocs_compatible;
}

bool _oxl_elf_notice_as_needed(oxl *abfd, oxl_link_info *info, int act)
{
  const oxl_link_callbacks *cb = info->link_callbacks;
  if (cb == nullptr || cb->symbol_noticed == nullptr)
    return true;
  return cb->symbol_noticed(info, nullptr, nullptr, abfd, nullptr, static_cast<oxl_vma>(act), 0);
}

// ---- Queries and setters for the linker ----------------------------------------------------------

namespace {

bool elf_object(const oxl *abfd) { return is_elf_handle(abfd) && abfd->format == OXL_FORMAT_OBJECT; }

}  // namespace

void oxl_elf_set_dt_needed_name(oxl *abfd, const char *name)
{
  if (elf_object(abfd))
    elf_tdata(abfd)->dt_name = name;
}

unsigned int oxl_elf_get_dyn_lib_class(oxl *abfd) { return elf_object(abfd) ? elf_tdata(abfd)->dyn_lib_class : 0; }

void oxl_elf_set_dyn_lib_class(oxl *abfd, unsigned int lib_class)
{
  if (elf_object(abfd))
    elf_tdata(abfd)->dyn_lib_class = lib_class & 0xf;
}

oxl_link_needed_list *oxl_elf_get_needed_list(oxl *, oxl_link_info *info)
{
  return is_elf_hash_table(info->link_hash) ? elf_hash_table(info)->needed : nullptr;
}

oxl_link_needed_list *oxl_elf_get_runpath_list(oxl *, oxl_link_info *info)
{
  return is_elf_hash_table(info->link_hash) ? elf_hash_table(info)->runpath : nullptr;
}

// ---- The relocation scan -----------------------------------------------------------------------

bool _oxl_elf_link_check_relocs(oxl *abfd, oxl_link_info *info)
{
  if ((abfd->flags & OXL_FILE_DYNAMIC) != 0 || !is_elf_hash_table(info->link_hash) || !is_elf_handle(abfd))
    return true;
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  elf_link_hash_table *htab = elf_hash_table(info);
  if (lbed->check_relocs == nullptr || static_cast<int>(elf_object_id(abfd)) != htab->hash_table_id ||
      !lbed->relocs_compatible(abfd->target, info->output_oxl->target))
    return true;

  const bool strip_debug = info->strip == strip_debugger || info->strip == strip_all;
  for (asection *o = abfd->sections; o != nullptr; o = o->next) {
    if ((o->flags & OXL_SEC_RELOC) == 0 || (o->flags & OXL_SEC_EXCLUDE) != 0 || o->reloc_count == 0 ||
        (strip_debug && (o->flags & OXL_SEC_DEBUGGING) != 0) ||
        (o->output_section != nullptr && oxl_is_abs_section(o->output_section)))
      continue;
    elf_internal_rela *relocs = _oxl_elf_link_read_relocs(abfd, o, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr)
      return false;
    const bool ok = lbed->check_relocs(abfd, info, o, relocs);
    if (elf_section_data_of(o)->relocs != relocs)
      free(relocs);
    if (!ok)
      return false;
  }
  return true;
}

// ---- Archives ---------------------------------------------------------------------------------

oxl_link_hash_entry *_oxl_elf_archive_symbol_lookup(oxl *abfd, oxl_link_info *info, const char *name)
{
  oxl_link_hash_entry *h = oxl_link_hash_lookup(info->link_hash, name, false, false, true);
  if (h != nullptr)
    return h;

  // A default-version name ("@@") also answers for the hidden-version
  // name and for the bare name.
  const char *p = strchr(name, '@');
  if (p == nullptr || p[1] != '@')
    return nullptr;
  const size_t len = strlen(name);
  auto *copy = static_cast<char *>(oxl_alloc(abfd, len));
  if (copy == nullptr)
    return ELF_ARCHIVE_LOOKUP_FAILED;
  const size_t first = static_cast<size_t>(p - name) + 1;
  memcpy(copy, name, first);
  memcpy(copy + first, p + 2, len - first - 1);
  copy[len - 1] = '\0';
  h = oxl_link_hash_lookup(info->link_hash, copy, false, false, true);
  if (h == nullptr) {
    copy[first - 1] = '\0';
    h = oxl_link_hash_lookup(info->link_hash, copy, false, false, true);
  }
  oxl_release(abfd, copy);
  return h;
}
