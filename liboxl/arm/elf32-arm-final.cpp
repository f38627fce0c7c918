// The ARM final link around the ELF one: a BE8 image gets its code
// swapped to little-endian as each section is written (its header says so,
// elf32-arm-headers.cpp).

#include "elf32-arm-const.h"
#include "elf32-arm-errata-link.h"
#include "elf32-arm-exidx.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-link.h"
#include "elf32-arm-mapsyms.h"
#include "elf32-arm-stub-link.h"

#include <cstdlib>

bool elf32_arm_write_section(oxl *output_oxl, oxl_link_info *info, asection *sec, oxl_byte *contents)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  elf32_arm_section_data *arm_data = get_arm_elf_section_data(sec);
  if (globals == nullptr || arm_data == nullptr)
    return false;
  // An unwind index table is written edited, by its own writer.
  if (elf32_arm_write_exidx(output_oxl, info, sec, contents))
    return true;
  // ---- Erratum workarounds: patched branches, veneer bodies, Cortex-A8 redirections.
  elf32_arm_errata_write_section(output_oxl, info, sec, contents);
  // The map lists code and data ranges; only code changes byte order.
  if (globals->byteswap_code && arm_data->map != nullptr && arm_data->map_count != 0 &&
      arm_data->map_count != static_cast<unsigned int>(-1)) {
    qsort(arm_data->map, arm_data->map_count, sizeof(elf32_arm_section_map), elf32_arm_compare_mapping);
    elf32_arm_byteswap_code(arm_data->map, arm_data->map_count, oxl_contents_of(sec->owner, contents, sec->size));
  }
  // A section without mapping symbols keeps its empty map: it gets "$d"
  // when the local symbols are written.
  if (arm_data->map_count != 0)
    elf32_arm_section_map_free(sec);
  // The ELF final link writes the contents.
  return false;
}

bool elf32_arm_final_link(oxl *abfd, oxl_link_info *info)
{
  // The inputs' mapping symbols, archive members among them, for the
  // sections written below; what is left of the maps goes afterwards.
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input)
    if (is_arm_elf(sub))
      oxl_elf32_arm_init_maps(sub);
  // The export glue was written when the layout began (the begin-write hook).
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  bool ok = oxl_elf_final_link(abfd, info) && (globals == nullptr || !globals->export_glue_failed);
  // ---- Erratum workarounds: the veneer sections, while their maps are there.
  ok = ok && elf32_arm_write_erratum_veneer_sections(abfd, info);
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input)
    if (is_arm_elf(sub))
      for (asection *s = sub->sections; s != nullptr; s = s->next)
        elf32_arm_section_map_free(s);  // a section without ARM data is left alone
  if (!ok || !elf32_arm_write_stub_sections(abfd, info) || !elf32_arm_write_glue_sections(abfd, info))
    return false;
  // ---- Erratum workarounds: whether every patch and veneer was written.
  if (!elf32_arm_errata_write_ok(info)) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // Also the checks of what was written after the ELF final link.
  return _oxl_link_checks_held(abfd);
}
