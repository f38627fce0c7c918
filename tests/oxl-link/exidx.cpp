// The unwind index tables of an ARM link, as a linker edits them: after
// the first layout the code sections are taken in address order (output
// section by output section, each in offset order), the back end plans
// the CANTUNWIND insertions and the merges of repeated entries, and the
// output is laid out again with the tables' new sizes.

#include "oxl-link.h"

#include "elf32-arm-linker.h"

#include <vector>

namespace oxl_link {

bool fix_unwind_tables(link_record &lr)
{
  if (oxl_get_arch(lr.output) != OXL_ARCH_ARM || lr.output->target->flavour != OXL_FLAVOUR_ELF)
    return true;
  std::vector<asection *> code;
  for_each_placed_input(lr, [&code](asection *s) {
    if ((s->flags & OXL_SEC_CODE) != 0 && (s->flags & OXL_SEC_EXCLUDE) == 0 && oxl_output_section(s) != nullptr &&
        !oxl_is_abs_section(oxl_output_section(s)))
      code.push_back(s);
  });
  if (code.empty())
    return true;
  elf32_arm_fix_exidx_coverage(code.data(), static_cast<unsigned int>(code.size()), &lr.info, true);
  return assign_addresses(lr);
}

}  // namespace oxl_link
