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
      h->common_size = size;
      ci->alignment_power = _oxl_link_common_power(size);
      ci->section = sec;
    } else if (size > h->common_size) {
      h->common_size = size;
    }
  }
  return true;
}

bool _oxl_generic_link_add_archive_symbols(oxl *abfd, oxl_link_info *info, oxl_archive_element_check check)
{
  if (!abfd->has_armap) {
    // Only an empty archive may come without a map.
    if (oxl_openr_next_archived_file(abfd, nullptr) == nullptr &&
        oxl_get_error() == oxl_error_no_more_archived_files)
      return true;
    oxl_set_error(oxl_error_no_armap);
    return false;
  }

  archive_data *ardata = oxl_ardata(abfd);
  const symindex count = ardata->symdef_count;
  if (count == 0)
    return true;
  if (!_oxl_archive_read_map(abfd))
    return false;
  armap_entry *symdefs = ardata->symdefs;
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
    file_ptr last_offset = -1;
    bool last_added = false;
    oxl *element = nullptr;
    for (symindex i = 0; i < count; i++) {
      if (included[i])
        continue;
      armap_entry *arsym = &symdefs[i];
      // The member that defines this one was added in this pass.
      if (arsym->file_offset == last_offset && last_added) {
        included[i] = true;
        continue;
      }
      if (arsym->name == nullptr) {
        oxl_set_error(oxl_error_malformed_archive);
        return false;
      }

      oxl_link_hash_entry *h = oxl_link_hash_lookup(info->link_hash, arsym->name, false, false, true);
      if (h == nullptr && info->auto_import && strncmp(arsym->name, "__imp_", 6) == 0)
        h = oxl_link_hash_lookup(info->link_hash, arsym->name + 6, false, false, true);
      if (h == nullptr)
        continue;
      if (h->state != LINK_HASH_UNDEFINED && h->state != LINK_HASH_COMMON) {
        // A weak reference does not pull members.
        if (h->state != LINK_HASH_UNDEFWEAK)
          included[i] = true;
        continue;
      }

      if (element == nullptr || arsym->file_offset != last_offset) {
        element = _oxl_get_elt_at_filepos(abfd, arsym->file_offset);
        if (element == nullptr)
          return false;
        last_offset = arsym->file_offset;
        last_added = false;
        if (!oxl_check_format(element, OXL_FORMAT_OBJECT))
          return false;
      }

      oxl_link_hash_entry *undefs_tail = info->link_hash->undef_tail;
      bool needed = false;
      if (!check(element, info, h, arsym->name, &needed))
        return false;
      if (needed) {
        // This entry and the ones before it that name the same member.
        last_added = true;
        for (symindex mark = i + 1; mark-- > 0 && symdefs[mark].file_offset == last_offset;)
          included[mark] = true;
        if (info->link_hash->undef_tail != undefs_tail)
          loop = true;
      }
    }
  } while (loop);
  return true;
}

