// Processor erratum workarounds of an ARM link, as a linker drives them:
// the veneer sections while the inputs are loaded, the workarounds chosen
// for the merged attributes, the scans of every input before addresses
// are assigned (the Cortex-A8 one runs in stub sizing), and the veneer
// addresses once the layout is final.

#include "oxl-link.h"

#include "elf32-arm-errata-link.h"

namespace oxl_link {

namespace {

bool arm_link(const oxl *output, const options &opts)
{
  return !opts.relocatable && oxl_get_arch(output) == OXL_ARCH_ARM && output->target->flavour == OXL_FLAVOUR_ELF;
}

}  // namespace

bool add_erratum_veneer_sections(oxl *output, oxl_link_info *info, const options &opts)
{
  if (!arm_link(output, opts))
    return true;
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

void choose_erratum_fixes(oxl *output, oxl_link_info *info, const options &opts)
{
  if (!arm_link(output, opts))
    return;
  oxl_elf32_arm_set_cortex_a8_fix(output, info);
  oxl_elf32_arm_set_vfp11_fix(output, info);
  oxl_elf32_arm_set_stm32l4xx_fix(output, info);
}

bool scan_errata(oxl *output, oxl_link_info *info, const options &opts)
{
  if (!arm_link(output, opts) || oxl_elf32_arm_erratum_scan_inputs(output, info))
    return true;
  error("cannot make the erratum veneers");
  return false;
}

bool place_erratum_veneers(oxl *output, oxl_link_info *info, const options &opts)
{
  if (!arm_link(output, opts))
    return true;
  bool ok = true;
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input) {
    ok &= oxl_elf32_arm_vfp11_fix_veneer_locations(sub, info);
    ok &= oxl_elf32_arm_stm32l4xx_fix_veneer_locations(sub, info);
  }
  if (!ok)
    error("cannot place the erratum veneers");
  return ok;
}

}  // namespace oxl_link
