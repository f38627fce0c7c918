// Section garbage collection on ARM: an .ARM.exidx section lives while
// the code it indexes lives (nothing refers to it by relocation), and
// vtable records keep no section.

#include "elf32-arm-const.h"
#include "elf32-arm-link.h"

asection *elf32_arm_gc_mark_hook(asection *sec, oxl_link_info *info, elf_internal_rela *rel, elf_link_hash_entry *h,
                                 elf_internal_sym *sym)
{
  if (h != nullptr) {
    const unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
    if (r_type == R_ARM_ZUN_VTINHERIT || r_type == R_ARM_ZUN_VTENTRY)
      return nullptr;
  }
  return _oxl_elf_gc_mark_hook(sec, info, rel, h, sym);
}

bool elf32_arm_gc_mark_extra_sections(oxl_link_info *info, elf_gc_mark_hook_fn hook)
{
  if (!_oxl_elf_gc_mark_extra_sections(info, hook))
    return false;
  // Marking an index keeps what its entries refer to (handler tables,
  // personality routines), which may keep more code: repeat until stable.
  for (bool again = true; again;) {
    again = false;
    for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input) {
      if (!is_elf_handle(sub) || oxl_get_arch(sub) != OXL_ARCH_ARM)
        continue;
      const unsigned int shnum = elf_numsections(sub);
      for (asection *o = sub->sections; o != nullptr; o = o->next) {
        if (o->gc_mark || elf_section_data_of(o) == nullptr)
          continue;
        const elf_internal_shdr &hdr = elf_section_data_of(o)->this_hdr;
        if (hdr.sh_type != SHT_ARM_EXIDX || hdr.sh_link == 0 || hdr.sh_link >= shnum)
          continue;
        asection *text = oxl_section_from_elf_index(sub, hdr.sh_link);
        if (text == nullptr || !text->gc_mark)
          continue;
        if (!_oxl_elf_gc_mark(info, o, hook))
          return false;
        again = true;
      }
    }
  }
  return true;
}
