// Archive members in a link: the symbol map is searched for names the
// link still needs, and a member that defines one is added.  Passes repeat
// while added members bring new undefined symbols.  A common symbol of a
// member does not pull the member in: it only makes a reference common.

#include "oxl-internal.h"
#include "oxl-link.h"

#include <cstdlib>
#include <cstring>

bool generic_link_check_archive_element(oxl *abfd, oxl_link_info *info, oxl_link_hash_entry *, const char *,
                                        bool *pneeded)
{
  *pneeded = false;
  if (!oxl_generic_link_read_symbols(abfd))
    return false;

  asymbol **syms = abfd->outsymbols;
  for (unsigned int i = 0; i < abfd->symcount; i++) {
    asymbol *p = syms[i];
    if (p == nullptr || p->section == nullptr)
      continue;
    if ((p->flags & (OXL_SYM_GLOBAL | OXL_SYM_INDIRECT | OXL_SYM_WEAK)) == 0 && !oxl_is_com_section(p->section))
      continue;
    oxl_link_hash_entry *h = oxl_link_hash_lookup(info->link_hash, p->name, false, false, true);
    if (h == nullptr || (h->state != LINK_HASH_UNDEFINED && h->state != LINK_HASH_COMMON))
      continue;

    // A definition of a needed symbol pulls the member in; so does a
    // common symbol that meets a reference the caller made itself.
    if (!oxl_is_com_section(p->section) || (h->state == LINK_HASH_UNDEFINED && h->ref_owner == nullptr)) {
      *pneeded = true;
      oxl *substitute = nullptr;
      const oxl_link_callbacks *cb = info->link_callbacks;
      if (cb != nullptr && cb->archive_member_wanted != nullptr &&
          !cb->archive_member_wanted(info, abfd, p->name, &substitute))
        return false;
      oxl *member = substitute != nullptr ? substitute : abfd;
      return member->target->link_add_symbols(member, info);
    }

    // A common symbol meeting a reference: the entry becomes common
    // without the member.
    oxl_vma size = p->section->vma + p->value;
    if (h->state == LINK_HASH_UNDEFINED) {
      oxl *symbfd = h->ref_owner;
      auto *ci = static_cast<link_common_info *>(oxl_hash_allocate(&info->link_hash->table, sizeof(link_common_info)));
      if (ci == nullptr)
        return false;
      asection *sec = _oxl_link_common_section(symbfd, p->section);
      if (sec == nullptr)
        return false;
      h->state = LINK_HASH_COMMON;
      h->common_info = ci;
      info->link_hash->has_commons = true;
      h->common_size = size;
      ci->alignment_power = _oxl_link_common_power(size);
      ci->section = sec;
    } else if (size > h->common_size) {
      h->common_size = size;
    }
  }
  return true;
}

namespace {

oxl_link_hash_entry *generic_archive_lookup(oxl *, oxl_link_info *info, const char *name)
{
  oxl_link_hash_entry *h = oxl_link_hash_lookup(info->link_hash, name, false, false, true);
  if (h == nullptr && info->auto_import && strncmp(name, "__imp_", 6) == 0)
    h = oxl_link_hash_lookup(info->link_hash, name + 6, false, false, true);
  return h;
}

}  // namespace

bool _oxl_generic_link_add_archive_symbols(oxl *abfd, oxl_link_info *info, oxl_archive_element_check check)
{
  return _oxl_link_add_archive_map_symbols(abfd, info, oxl_archive_pass{generic_archive_lookup, nullptr, check});
}

bool _oxl_link_add_archive_map_symbols(oxl *abfd, oxl_link_info *info, const oxl_archive_pass &pass)
{
  if (!abfd->has_armap) {
    // Only an empty archive may come without a map; a member that cannot
    // be read is the archive's damage, not its end.
    if (oxl_openr_next_archived_file(abfd, nullptr) == nullptr) {
      if (oxl_get_error() == oxl_error_no_more_archived_files)
        return true;
      if (oxl_get_error() == oxl_error_no_error)
        oxl_set_error(oxl_error_malformed_archive);
      return false;
    }
    oxl_set_error(oxl_error_no_armap);
    return false;
  }

  archive_data *ardata = oxl_ardata(abfd);
  const symindex count = ardata->symdef_count;
  if (count == 0)
    return true;
  if (!_oxl_archive_read_map(abfd))
    return false;
  const armap_entry *symdefs = ardata->symdefs;
  auto *included = static_cast<bool *>(oxl_zmalloc2(count, sizeof(bool)));
  if (included == nullptr)
    return false;
  struct included_guard {
    bool *p;
    ~included_guard() { free(p); }
  } guard{included};

  bool loop;
  do {
    loop = false;
    // The member added last in this pass: its other entries need no look.
    file_ptr last = -1;
    for (symindex i = 0; i < count; i++) {
      if (included[i])
        continue;
      const armap_entry *symdef = &symdefs[i];
      if (symdef->file_offset == last) {
        included[i] = true;
        continue;
      }
      if (symdef->name == nullptr) {
        oxl_set_error(oxl_error_malformed_archive);
        return false;
      }

      oxl_link_hash_entry *h = pass.lookup(abfd, info, symdef->name);
      if (h == OXL_ARCHIVE_LOOKUP_FAILED)
        return false;
      if (h == nullptr)
        continue;
      if (h->state == LINK_HASH_COMMON) {
        if (pass.common_pulls != nullptr && !pass.common_pulls(abfd, symdef))
          continue;
      } else if (h->state != LINK_HASH_UNDEFINED) {
        // Defined: never looked at again; a weak reference pulls nothing.
        if (h->state != LINK_HASH_UNDEFWEAK)
          included[i] = true;
        continue;
      }

      oxl *element = _oxl_get_elt_at_filepos(abfd, symdef->file_offset);
      if (element == nullptr || !oxl_check_format(element, OXL_FORMAT_OBJECT))
        return false;
      oxl_link_hash_entry *undefs_tail = info->link_hash->undef_tail;
      bool needed = false;
      if (!pass.check(element, info, h, symdef->name, &needed))
        return false;
      if (!needed)
        continue;
      // New undefined symbols may be defined by members seen already.
      if (info->link_hash->undef_tail != undefs_tail)
        loop = true;
      // This entry and the ones before it that name the same member.
      for (symindex mark = i + 1; mark-- > 0 && symdefs[mark].file_offset == symdef->file_offset;)
        included[mark] = true;
      last = symdef->file_offset;
    }
  } while (loop);
  return true;
}
