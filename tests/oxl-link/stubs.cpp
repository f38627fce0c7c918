// Long-branch stubs of an ARM link, as a linker drives them: after the
// first layout, the code sections are grouped, stubs are decided and
// sized until the layout settles (each new stub section goes right after
// its group's last section), and the stubs are written at their final
// addresses.

#include "oxl-link.h"

#include "elf32-arm-linker.h"

#include <cstring>

namespace oxl_link {

namespace {

// The back end's callbacks are given no link: they work on the running one.
asection *add_stub_section(const char *name, asection *output_section, asection *link_section,
                           unsigned int alignment_power)
{
  link_record *lr = running_link();
  if (lr == nullptr)
    return nullptr;
  const flagword flags = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_READONLY | OXL_SEC_CODE | OXL_SEC_HAS_CONTENTS |
                         OXL_SEC_IN_MEMORY | OXL_SEC_KEEP | OXL_SEC_LINKER_CREATED;
  asection *s = oxl_make_section_anyway_with_flags(lr->stub_owner, name, flags);
  if (s == nullptr)
    return nullptr;
  s->alignment_power = alignment_power;
  oxl_section_link(s)->output_section = output_section;
  // A section of its own output section (secure-gateway veneers) has no
  // link section: it goes last there.
  if (link_section != nullptr ? !place_input_after(*lr, link_section, s) : !place_input_last(*lr, output_section, s))
    return nullptr;
  return s;
}

bool layout_again()
{
  return running_link() != nullptr && assign_addresses(*running_link());
}

}  // namespace

bool size_and_build_stubs(link_record &lr)
{
  oxl *output = lr.output;
  oxl_link_info *info = &lr.info;
  if (lr.opts.relocatable || oxl_get_arch(output) != OXL_ARCH_ARM || output->target->flavour != OXL_FLAVOUR_ELF)
    return true;
  // The stubs belong to the first ARM object of the link.
  oxl *owner = nullptr;
  for (oxl *sub = info->input_oxls; sub != nullptr && owner == nullptr; sub = sub->link.next_input)
    if ((sub->flags & OXL_FILE_DYNAMIC) == 0 && oxl_get_arch(sub) == OXL_ARCH_ARM && is_elf_handle(sub))
      owner = sub;
  if (owner == nullptr)
    return true;
  const int lists = elf32_arm_setup_section_lists(output, info);
  if (lists == 0)
    return true;
  if (lists < 0) {
    error("cannot set up the stub lists: %s", oxl_errmsg(oxl_get_error()));
    return false;
  }
  oxl_elf32_arm_keep_private_stub_output_sections(info);
  for_each_placed_input(lr, [info](asection *s) { elf32_arm_next_input_section(info, s); });
  lr.stub_owner = owner;
  if (!elf32_arm_size_stubs(output, owner, info, lr.opts.stub_group_size, add_stub_section, layout_again)) {
    error("cannot size the long-branch stubs: %s", oxl_errmsg(oxl_get_error()));
    return false;
  }
  if (!elf32_arm_build_stubs(info)) {
    error("cannot build the long-branch stubs: %s", oxl_errmsg(oxl_get_error()));
    return false;
  }
  return true;
}

}  // namespace oxl_link
