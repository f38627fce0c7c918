// ARM interworking glue, as a linker drives it: the glue sections are made
// in the first ARM object before the section map, and recorded from every
// input's relocations once dynamic sizing has decided the PLT, before
// addresses are given.

#include "oxl-link.h"

#include "elf32-arm-linker.h"

namespace oxl_link {

namespace {

bool is_arm_object(oxl *sub)
{
  return (sub->flags & OXL_FILE_DYNAMIC) == 0 && oxl_get_arch(sub) == OXL_ARCH_ARM && is_elf_handle(sub);
}

// Glue is made in a final ARM ELF link.
bool glue_link(const link_record &lr)
{
  return !lr.opts.relocatable && oxl_get_arch(lr.output) == OXL_ARCH_ARM &&
         lr.output->target->flavour == OXL_FLAVOUR_ELF && arm_link_table(&lr.info);
}

}  // namespace

bool arm_link_table(const oxl_link_info *info)
{
  return is_elf_hash_table(info->link_hash) && elf_hash_table(info)->hash_table_id == ARM_ELF_DATA;
}

bool make_glue_sections(link_record &lr)
{
  if (!glue_link(lr))
    return true;
  oxl_link_info *info = &lr.info;
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input) {
    if (!is_arm_object(sub))
      continue;
    if (!oxl_elf32_arm_add_glue_sections_to_oxl(sub, info) || !oxl_elf32_arm_get_oxl_for_interworking(sub, info)) {
      error("%s: cannot make the interworking glue sections: %s", handle_name(sub).c_str(),
            oxl_errmsg(oxl_get_error()));
      return false;
    }
    break;
  }
  return true;
}

bool size_glue(link_record &lr)
{
  if (!glue_link(lr))
    return true;
  oxl_link_info *info = &lr.info;
  bool ok = true;
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input)
    if (is_arm_object(sub) && !oxl_elf32_arm_process_before_allocation(sub, info)) {
      error("errors encountered processing file %s", handle_name(sub).c_str());
      ok = false;
    }
  if (ok && !oxl_elf32_arm_allocate_interworking_sections(info)) {
    error("cannot allocate the interworking glue: %s", oxl_errmsg(oxl_get_error()));
    ok = false;
  }
  return ok;
}

}  // namespace oxl_link
