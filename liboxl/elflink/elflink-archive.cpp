// Archives as inputs of ELF links: the map lookup that knows default-version
// names, and the generic archive pass with the ELF member checks.

#include "elflink-private.h"

#include <memory>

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
    return OXL_ARCHIVE_LOOKUP_FAILED;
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

namespace {

using heap_syms = oxl_heap_ptr<elf_internal_sym[]>;

bool is_global_data_definition_p(oxl *abfd, const elf_internal_sym *sym)
{
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  const unsigned int bind = ELF_ST_BIND(sym->st_info);
  if (bind != STB_GLOBAL && bind < 10)
    return false;
  if (lbed->is_function_type(ELF_ST_TYPE(sym->st_info)))
    return false;
  if (sym->st_shndx == SHN_UNDEF)
    return false;
  elf_internal_sym copy = *sym;
  if (lbed->common_definition(&copy))
    return false;
  return !(sym->st_shndx >= SHN_LORESERVE && sym->st_shndx < SHN_ABS);
}

// Whether the member at the map entry's position holds a global data
// definition of the name (a common entry pulls only such a member).
bool elf_link_is_defined_archive_symbol(oxl *archive, const armap_entry *symdef)
{
  oxl *abfd = _oxl_get_elt_at_filepos(archive, symdef->file_offset);
  if (abfd == nullptr || !oxl_check_format(abfd, OXL_FORMAT_OBJECT) || !is_elf_handle(abfd))
    return false;
  if (abfd->plugin_format == 1 || (abfd->plugin_format == 0 && oxl_link_plugin_object_p(abfd))) {
    abfd = abfd->plugin_dummy;
    if (abfd == nullptr || !is_elf_handle(abfd))
      return false;
  }
  elf_object_data *tdata = elf_tdata(abfd);
  elf_internal_shdr *hdr = (abfd->flags & OXL_FILE_DYNAMIC) != 0 && tdata->dynsymtab_section != 0
                               ? &tdata->dyn_hdrs->dynsymtab_hdr
                               : &tdata->symtab_hdr;
  const size_t symcount = hdr->sh_size / get_elf_backend_data(abfd)->s->sizeof_sym;
  size_t extsymoff = 0, extsymcount = symcount;
  if (!tdata->bad_symtab) {
    if (hdr->sh_info > symcount)
      return false;
    extsymoff = hdr->sh_info;
    extsymcount = symcount - extsymoff;
  }
  if (extsymcount == 0)
    return false;
  heap_syms isymbuf(oxl_elf_get_elf_syms(abfd, hdr, extsymcount, extsymoff, nullptr, nullptr, nullptr));
  if (!isymbuf)
    return false;
  for (size_t i = 0; i < extsymcount; i++) {
    const char *name =
        isymbuf[i].st_name > UINT32_MAX
            ? nullptr
            : oxl_elf_string_from_elf_section(abfd, hdr->sh_link, static_cast<unsigned int>(isymbuf[i].st_name));
    if (name == nullptr)
      return false;
    if (strcmp(name, symdef->name) == 0)
      return is_global_data_definition_p(abfd, &isymbuf[i]);
  }
  return false;
}

oxl_link_hash_entry *elf_archive_lookup(oxl *abfd, oxl_link_info *info, const char *name)
{
  // The archive's back end answers for its map.
  const elf_link_backend_table *lbed = &_oxl_elf_link_backend_defaults;
  if (abfd->target->flavour == OXL_FLAVOUR_ELF && abfd->target->backend_data != nullptr) {
    const auto *bed = static_cast<const elf_backend_table *>(abfd->target->backend_data);
    if (bed->link != nullptr)
      lbed = bed->link;
  }
  return lbed->archive_symbol_lookup(abfd, info, name);
}

// The linker may decline a member (it is then not marked); a wanted one
// is added by its own target.
bool elf_archive_add_element(oxl *element, oxl_link_info *info, oxl_link_hash_entry *, const char *name, bool *pneeded)
{
  *pneeded = false;
  const oxl_link_callbacks *cb = info->link_callbacks;
  if (cb != nullptr && cb->archive_member_wanted != nullptr &&
      !cb->archive_member_wanted(info, element, name, &element))
    return true;
  *pneeded = true;
  return element->target->link_add_symbols(element, info);
}

}  // namespace

bool elf_link_add_archive_symbols(oxl *abfd, oxl_link_info *info)
{
  return _oxl_link_add_archive_map_symbols(
      abfd, info, oxl_archive_pass{elf_archive_lookup, elf_link_is_defined_archive_symbol, elf_archive_add_element});
}
