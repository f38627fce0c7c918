// Processor erratum workarounds of an ARM link, as a linker drives them:
// the veneer sections while the inputs are loaded, the workarounds chosen
// for the merged attributes, the scans of every input before addresses
// are assigned (the Cortex-A8 one runs in stub sizing), and the veneer
// addresses once the layout is final.

#include "oxl-link.h"

#include "elf32-arm-linker.h"

namespace oxl_link {

namespace {

bool arm_link(const link_record &lr)
{
  return !lr.opts.relocatable && oxl_get_arch(lr.output) == OXL_ARCH_ARM &&
         lr.output->target->flavour == OXL_FLAVOUR_ELF;
}

}  // namespace

bool add_erratum_veneer_sections(link_record &lr)
{
  if (!arm_link(lr))
    return true;
  oxl_link_info *info = &lr.info;
  // The veneers belong to the first ARM object of the link.
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input)
    if ((sub->flags & OXL_FILE_DYNAMIC) == 0 && oxl_get_arch(sub) == OXL_ARCH_ARM && is_elf_handle(sub)) {
      if (oxl_elf32_arm_add_erratum_veneer_sections(sub, info))
        return true;
      error("cannot make the erratum veneer sections: %s", oxl_errmsg(oxl_get_error()));
      return false;
    }
  return true;
}

void choose_erratum_fixes(link_record &lr)
{
  if (!arm_link(lr))
    return;
  oxl_elf32_arm_set_cortex_a8_fix(lr.output, &lr.info);
  oxl_elf32_arm_set_vfp11_fix(lr.output, &lr.info);
  oxl_elf32_arm_set_stm32l4xx_fix(lr.output, &lr.info);
}

bool scan_errata(link_record &lr)
{
  if (!arm_link(lr) || oxl_elf32_arm_erratum_scan_inputs(lr.output, &lr.info))
    return true;
  error("cannot make the erratum veneers");
  return false;
}

bool place_erratum_veneers(link_record &lr)
{
  if (!arm_link(lr))
    return true;
  bool ok = true;
  for (oxl *sub = lr.info.input_oxls; sub != nullptr; sub = sub->link.next_input) {
    ok &= oxl_elf32_arm_vfp11_fix_veneer_locations(sub, &lr.info);
    ok &= oxl_elf32_arm_stm32l4xx_fix_veneer_locations(sub, &lr.info);
  }
  if (!ok)
    error("cannot place the erratum veneers");
  return ok;
}

}  // namespace oxl_link
