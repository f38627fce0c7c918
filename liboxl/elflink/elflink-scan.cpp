// The relocation scan of ELF links: each input section's relocations
// handed to the back end's check_relocs hook once the input is read, and
// whether two targets' relocations may meet in one link.

#include "elflink-private.h"

#include <cstdlib>

// Hands the relocations of a relocatable input to the back end's check_relocs hook, one section at
// a time. Before that the input must belong to the link's hash table, and the back end's
// relocs_compatible hook must accept its target beside the output's. The two comparisons here have
// the signature of that hook: one accepts just the same target, the other also two targets of one
// architecture. An input that does not qualify counts as success; a failed read or hook ends the
// scan.
bool _oxl_elf_default_relocs_compatible(const oxl_target *a, const oxl_target *b)
{
  return a == b;
}

bool _oxl_elf_relocs_compatible(const oxl_target *a, const oxl_target *b)
{
  if (a == b)
    return true;
  const auto *abed = static_cast<const elf_backend_table *>(a->backend_data);
  const auto *bbed = static_cast<const elf_backend_table *>(b->backend_data);
  if (abed == nullptr || bbed == nullptr || abed->arch != bbed->arch)
    return false;
  // A back end without a link table of its own is compared through the shared defaults.
  const elf_link_backend_table *al = abed->link != nullptr ? abed->link : &_oxl_elf_link_backend_defaults;
  const elf_link_backend_table *bl = bbed->link != nullptr ? bbed->link : &_oxl_elf_link_backend_defaults;
  // Both sides must name the same hook function, so two targets with different rules do not mix.
  return al->relocs_compatible == bl->relocs_compatible;
}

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
    // A section with no output section yet is still scanned.
    if ((o->flags & OXL_SEC_RELOC) == 0 || (o->flags & OXL_SEC_EXCLUDE) != 0 || o->reloc_count == 0 ||
        (strip_debug && (o->flags & OXL_SEC_DEBUGGING) != 0) ||
        (oxl_output_section(o) != nullptr && oxl_is_abs_section(oxl_output_section(o))))
      continue;
    elf_internal_rela *relocs = _oxl_elf_link_read_relocs(abfd, o, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr)
      return false;
    const bool ok = lbed->check_relocs(abfd, info, o, relocs);
    // An array that the section data still points to stays allocated; another is released here,
    // before ok is tested, so a failing hook does not leak it.
    if (elf_section_link(o)->relocs != relocs)
      free(relocs);
    if (!ok)
      return false;
  }
  return true;
}
