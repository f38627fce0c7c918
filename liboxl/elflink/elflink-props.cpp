// Program properties of a link: the ".note.zun.property" notes of the
// inputs are merged into the note of one input, the keeping file, which
// alone reaches the output; the others are discarded.
//
// Each type has its rule (elf_merge_zun_properties, and the back end's for
// the processor's types): the stack size takes the largest value, "no
// copy on protected" holds when any input says so.  A rule may mark a
// property "remove", which drops it from the output.  What the merge did is
// told to the link map.

#include "elflink-private.h"

#include <cstdlib>

namespace {

constexpr char PROPERTY_SECTION[] = ".note.zun.property";

unsigned int property_align(const oxl *abfd)
{
  return get_elf_backend_data(abfd)->s->elfclass == ELFCLASS64 ? 8 : 4;
}

bool linker_made(const oxl *abfd)
{
  return (abfd->flags & OXL_FILE_LINKER_CREATED) != 0;
}

bool plugin_input(oxl *abfd)
{
  return abfd->plugin_format == 1 || (abfd->plugin_format == 0 && oxl_link_plugin_object_p(abfd));
}

bool same_machine(const oxl *abfd, const oxl *output)
{
  return is_elf_handle(abfd) &&
         get_elf_backend_data(abfd)->elf_machine_code == get_elf_backend_data(output)->elf_machine_code;
}

// Takes the node of the type out of a list; null when there is none.
elf_property_list *take_property(elf_property_list **list, unsigned int type)
{
  for (elf_property_list **link = list; *link != nullptr; link = &(*link)->next)
    if ((*link)->property.pr_type == type) {
      elf_property_list *node = *link;
      *link = node->next;
      node->next = nullptr;
      return node;
    }
  return nullptr;
}

void discard(asection *sec)
{
  if (sec != nullptr)
    oxl_section_link(sec)->output_section = oxl_abs_section_ptr;
}

// Merges one input's properties into the keeping file's; false when it
// cannot (out of memory, or an impossible state, both reported).
bool merge_input(oxl_link_info *info, oxl *keep, oxl *abfd)
{
  oxl *output = info->output_oxl;
  elf_property_list *empty = nullptr;
  elf_property_list **inputs = same_machine(abfd, output) ? &elf_tdata(abfd)->properties : &empty;

  // Every property the keeping file has, with the input's of that type.
  for (elf_property_list **link = &elf_tdata(keep)->properties; *link != nullptr;) {
    elf_property *a = &(*link)->property;
    if (a->pr_kind == property_remove) {
      link = &(*link)->next;
      continue;
    }
    elf_property_list *theirs = take_property(inputs, a->pr_type);
    elf_property *b = theirs != nullptr ? &theirs->property : nullptr;
    const oxl_vma before = a->u.number;
    const oxl_vma type = a->pr_type;
    const bool was_number = a->pr_kind == property_number;
    elf_merge_zun_properties(info, output, a, b);
    if (a->pr_kind == property_remove) {
      if (b == nullptr && was_number)
        elf_link_map_note(info, "Removed property %W to merge %pB (0x%v) and %pB (not found)\n", type, keep, before,
                          abfd);
      else if (b == nullptr)
        elf_link_map_note(info, "Removed property %W to merge %pB and %pB (not found)\n", type, keep, abfd);
      else if (was_number && b->pr_kind == property_number)
        elf_link_map_note(info, "Removed property %W to merge %pB (0x%v) and %pB (0x%v)\n", type, keep, before, abfd,
                          b->u.number);
      else
        elf_link_map_note(info, "Removed property %W to merge %pB and %pB\n", type, keep, abfd);
      *link = (*link)->next;
      continue;
    }
    if (a->pr_kind == property_number && a->u.number != before) {
      if (b != nullptr)
        elf_link_map_note(info, "Updated property %W (0x%v) to merge %pB (0x%v) and %pB (0x%v)\n", type, a->u.number,
                          keep, before, abfd, b->u.number);
      else
        elf_link_map_note(info, "Updated property %W (%v) to merge %pB (0x%v) and %pB (not found)\n", type,
                          a->u.number, keep, before, abfd);
    }
    link = &(*link)->next;
  }

  // The input's properties the keeping file did not have.
  for (elf_property_list *node = *inputs; node != nullptr; node = node->next) {
    elf_property *b = &node->property;
    const oxl_vma type = b->pr_type;
    if (elf_merge_zun_properties(info, output, nullptr, b)) {
      elf_property *p = _oxl_elf_get_property(keep, b->pr_type, b->pr_datasz);
      if (p == nullptr)
        return false;
      if (p->pr_kind != property_unknown)
        return ELFLINK_INTERNAL_ERROR("_oxl_elf_link_setup_zun_properties");
      *p = *b;
      if (b->pr_type == ZUN_PROPERTY_NO_COPY_ON_PROTECTED)
        elf_tdata(keep)->has_no_copy_on_protected = 1;
      continue;
    }
    elf_property_list *ours = take_property(&elf_tdata(keep)->properties, b->pr_type);
    if (ours != nullptr) {
      if (ours->property.pr_kind != property_remove)
        return ELFLINK_INTERNAL_ERROR("_oxl_elf_link_setup_zun_properties");
    } else if (b->pr_kind == property_number) {
      elf_link_map_note(info, "Removed property %W to merge %pB (not found) and %pB (0x%v)\n", type, keep, abfd,
                        b->u.number);
    } else {
      elf_link_map_note(info, "Removed property %W to merge %pB and %pB\n", type, keep, abfd);
    }
  }
  discard(oxl_get_section_by_name(abfd, PROPERTY_SECTION));
  return true;
}

}  // namespace

oxl *_oxl_elf_link_setup_zun_properties(oxl_link_info *info)
{
  oxl *output = info->output_oxl;
  if (!is_elf_handle(output))
    return nullptr;
  const elf_backend_table *obed = get_elf_backend_data(output);
  const elf_link_backend_table *olbed = get_elf_link_backend_data(output);

  // The keeping file: the first input of the output's machine and class
  // with properties and their note.  A shared object's sections are not
  // output, so it cannot keep them.
  bool has_properties = false;
  oxl *keep = nullptr;
  asection *note = nullptr;
  for (oxl *abfd = info->input_oxls; abfd != nullptr; abfd = abfd->link.next_input) {
    if (abfd->target->flavour != OXL_FLAVOUR_ELF || linker_made(abfd) || !is_elf_handle(abfd) ||
        elf_tdata(abfd)->properties == nullptr)
      continue;
    has_properties = true;
    if (keep != nullptr || (abfd->flags & OXL_FILE_DYNAMIC) != 0 || !same_machine(abfd, output) ||
        get_elf_backend_data(abfd)->s->elfclass != obed->s->elfclass)
      continue;
    if (asection *sec = oxl_get_section_by_name(abfd, PROPERTY_SECTION); sec != nullptr) {
      keep = abfd;
      note = sec;
    }
  }
  if (!has_properties)
    return nullptr;

  elf_link_map_note(info, "\n");
  elf_link_map_note(info, "Merging program properties\n");
  elf_link_map_note(info, "\n");
  if (keep == nullptr)
    return nullptr;

  for (oxl *abfd = info->input_oxls; abfd != nullptr; abfd = abfd->link.next_input)
    if (abfd != keep && (abfd->flags & OXL_FILE_DYNAMIC) == 0 && !plugin_input(abfd) && !linker_made(abfd) &&
        abfd->target->flavour == OXL_FLAVOUR_ELF && is_elf_handle(abfd))
      if (!merge_input(info, keep, abfd))
        return nullptr;

  const unsigned int align = property_align(output);
  if (info->stacksize > 0) {
    elf_property *p = _oxl_elf_get_property(keep, ZUN_PROPERTY_STACK_SIZE, align);
    if (p == nullptr)
      return nullptr;
    if (p->pr_kind != property_number || p->u.number < static_cast<oxl_vma>(info->stacksize))
      p->u.number = static_cast<oxl_vma>(info->stacksize);
    p->pr_kind = property_number;
  } else if (elf_tdata(keep)->properties == nullptr) {
    discard(note);
    return nullptr;
  }
  if (olbed->fixup_zun_properties != nullptr)
    olbed->fixup_zun_properties(info, &elf_tdata(keep)->properties);
  if (elf_tdata(keep)->properties == nullptr) {
    discard(note);
    return nullptr;
  }

  // The keeping file's note holds the merged list from now on.
  const oxl_size_type size = elf_zun_property_section_size(elf_tdata(keep)->properties, align);
  auto *contents = static_cast<oxl_byte *>(oxl_zalloc(keep, size));
  if (contents == nullptr) {
    oxl_link_einfo(info, "%X%P: %pB: out of memory merging program properties\n", keep);
    return nullptr;
  }
  elf_write_zun_properties(output, contents, elf_tdata(keep)->properties, size, align);
  note->size = size;
  note->alignment_power = align == 8 ? 3 : 2;
  elf_section_data_of(note)->this_hdr.contents = contents;
  if (elf_tdata(keep)->has_no_copy_on_protected)
    info->extern_protected_data = 0;
  return keep;
}
