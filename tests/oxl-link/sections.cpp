// The section-level steps of a link: duplicate COMDAT groups and link-once
// sections kept once, __start_/__stop_ symbols of sections with C names,
// the .eh_frame_hdr the link makes, and the merging and editing of section
// contents (SHF_MERGE pools, stabs, exception frames) before sizing.

#include "oxl-link.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace oxl_link {

namespace {

bool c_identifier(const char *s)
{
  if (*s == '\0' || isdigit(static_cast<unsigned char>(*s)))
    return false;
  for (; *s != '\0'; ++s)
    if (!isalnum(static_cast<unsigned char>(*s)) && *s != '_')
      return false;
  return true;
}

bool discarded(const asection *s)
{
  const asection *out = oxl_output_section(s);
  return (s->flags & OXL_SEC_EXCLUDE) != 0 || (out != nullptr && oxl_is_abs_section(out));
}

}  // namespace

void keep_once(oxl_link_info *info, oxl *abfd)
{
  if (abfd->format != OXL_FORMAT_OBJECT || (abfd->flags & OXL_FILE_DYNAMIC) != 0 || info->output_oxl == nullptr)
    return;
  // Group sections first: their members go with them, whatever the order
  // of the section headers.
  for (int pass = 0; pass < 2; pass++)
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if (((s->flags & OXL_SEC_GROUP) != 0) == (pass == 0))
        info->output_oxl->target->section_already_linked(abfd, s, info);
}

bool define_section_start_stop(link_record &lr)
{
  oxl *output = lr.output;
  oxl_link_info *info = &lr.info;
  lr.start_stop.clear();
  std::set<std::string> seen;
  for (oxl *abfd = info->input_oxls; abfd != nullptr; abfd = abfd->link.next_input) {
    if ((abfd->flags & OXL_FILE_DYNAMIC) != 0)
      continue;
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      if (discarded(s) || !c_identifier(s->name) || !seen.insert(s->name).second)
        continue;
      for (const bool at_end : {false, true}) {
        const std::string name = (at_end ? "__stop_" : "__start_") + std::string(s->name);
        // Names no input refers to stay undefined and out of the link.
        oxl_link_hash_entry *h = oxl_link_hash_lookup(info->link_hash, name.c_str(), false, false, true);
        if (h == nullptr)
          continue;
        h = output->target->define_start_stop(info, name.c_str(), s);
        if (h != nullptr)
          lr.start_stop.push_back({h, at_end});
      }
    }
  }
  return true;
}

void place_section_start_stop(const link_record &lr)
{
  for (const start_stop_symbol &ss : lr.start_stop) {
    asection *osec = oxl_output_section(ss.h->def_section);
    if (osec == nullptr || oxl_is_abs_section(osec))
      continue;
    // The bounds of the whole output section, whichever input came first.
    ss.h->def_section = osec;
    ss.h->def_value = ss.at_end ? osec->size : 0;
  }
}

void keep_layout_roots(oxl_link_info *info)
{
  // What start-up code and unwinders reach without a relocation; the
  // frames of removed code still leave .eh_frame when it is edited.
  static const char *const kept[] = {".init",  ".fini",  ".preinit_array", ".init_array", ".fini_array",
                                     ".ctors", ".dtors", ".jcr",           ".eh_frame"};
  for (oxl *abfd = info->input_oxls; abfd != nullptr; abfd = abfd->link.next_input) {
    if ((abfd->flags & OXL_FILE_DYNAMIC) != 0)
      continue;
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      for (const char *name : kept) {
        const size_t n = strlen(name);
        // The name, or the name and a priority or suffix after a dot.
        if (strncmp(s->name, name, n) == 0 &&
            (s->name[n] == '\0' || (s->name[n] == '.' && strcmp(name, ".eh_frame") != 0))) {
          s->flags |= OXL_SEC_KEEP;
          break;
        }
      }
  }
}

bool make_eh_frame_hdr(oxl_link_info *info)
{
  if (info->eh_frame_hdr_type == 0 || info->output_kind == output_relocatable || !is_elf_hash_table(info->link_hash))
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->eh_info.hdr_sec != nullptr)
    return true;
  oxl *owner = htab->dynobj;
  for (oxl *abfd = info->input_oxls; owner == nullptr && abfd != nullptr; abfd = abfd->link.next_input)
    if ((abfd->flags & OXL_FILE_DYNAMIC) == 0 && is_elf_handle(abfd))
      owner = abfd;
  if (owner == nullptr)
    return true;
  asection *s =
      oxl_make_section_anyway_with_flags(owner, ".eh_frame_hdr",
                                         OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_READONLY | OXL_SEC_HAS_CONTENTS |
                                             OXL_SEC_IN_MEMORY | OXL_SEC_LINKER_CREATED);
  if (s == nullptr) {
    error("cannot make .eh_frame_hdr: %s", oxl_errmsg(oxl_get_error()));
    return false;
  }
  s->alignment_power = 2;
  htab->eh_info.hdr_sec = s;
  return true;
}

bool edit_section_contents(oxl *output, oxl_link_info *info)
{
  if (info->output_kind == output_relocatable || !is_elf_hash_table(info->link_hash))
    return true;
  if (!output->target->merge_sections(output, info)) {
    error("cannot merge sections: %s", oxl_errmsg(oxl_get_error()));
    return false;
  }
  if (oxl_elf_discard_info(output, info) < 0) {
    error("cannot edit the stabs and exception frames: %s", oxl_errmsg(oxl_get_error()));
    return false;
  }
  return true;
}

}  // namespace oxl_link
