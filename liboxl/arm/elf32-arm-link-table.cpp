// The ARM link hash table and its entries, and the link parameters.

#include "elf32-arm-link.h"
#include "elf32-arm-errata-link.h"
#include "elf32-arm-stub-link.h"

#include <cstdlib>

namespace {

// Hash entry constructor, chained by layers: a null entry is allocated here at the full ARM size,
// while one passed in must already have room for the ARM fields. The ELF layer then sets up the
// root part, and the ARM fields are filled last, only when that succeeded.
oxl_hash_entry *elf32_arm_link_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *name)
{
  if (entry == nullptr) {
    entry = static_cast<oxl_hash_entry *>(_oxl_hash_allocate_entry(table, sizeof(elf32_arm_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = _oxl_elf_link_hash_newfunc(entry, table, name);
  if (entry != nullptr) {
    reinterpret_cast<elf32_arm_link_hash_entry *>(entry)->tls_kind = 0;
    reinterpret_cast<elf32_arm_link_hash_entry *>(entry)->export_stub_symbol = nullptr;
    elf32_arm_dyn_symbol_init(&reinterpret_cast<elf32_arm_link_hash_entry *>(entry)->dyn);
    elf32_arm_fdpic_counts_init(&reinterpret_cast<elf32_arm_link_hash_entry *>(entry)->fdpic_counts);
  }
  return entry;
}

}  // namespace

// Runs as the table's free_table. The stub and erratum states hang from the ARM table, so they go
// first, while the table that points to them still exists; the ELF layer then frees the table
// itself. A table with another id has no such fields and gets only the ELF step.
void elf32_arm_link_hash_table_free(oxl *obfd)
{
  auto *t = reinterpret_cast<elf32_arm_link_hash_table *>(obfd->link.hash_table);
  if (t != nullptr && t->root.hash_table_id == ARM_ELF_DATA) {
    elf32_arm_free_stub_state(t);
    elf32_arm_free_errata_state(t);
  }
  _oxl_elf_link_hash_table_free(obfd);
}

oxl_link_hash_table *elf32_arm_link_hash_table_create(oxl *abfd)
{
  // Zeroed memory is the starting state of every field not set below: no stubs, no errata state,
  // glue and veneer sizes of 0, is_fdpic off.
  auto *ret = static_cast<elf32_arm_link_hash_table *>(oxl_zmalloc(sizeof(elf32_arm_link_hash_table)));
  if (ret == nullptr)
    return nullptr;
  if (!_oxl_elf_link_hash_table_init(&ret->root, abfd, elf32_arm_link_hash_newfunc, sizeof(elf32_arm_link_hash_entry),
                                     ARM_ELF_DATA)) {
    free(ret);
    return nullptr;
  }
  ret->use_rel = 1;
  ret->vfp11_fix = VFP11_FIX_NONE;
  ret->output_handle = abfd;
  // Set only after the ELF initialisation, so that destroying the table also releases the ARM
  // states.
  ret->root.root.free_table = elf32_arm_link_hash_table_free;
  elf32_arm_dyn_table_init(&ret->dyn);
  return &ret->root.root;
}

// Copies the linker's parameters into the ARM table; a link with another kind of table is left
// alone and counts as success. is_fdpic must be settled before the call, since it decides two of
// the values.
bool oxl_elf32_arm_set_target_params(oxl *output_oxl, oxl_link_info *info, const elf32_arm_params *params)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  if (globals == nullptr)
    return true;
  // The BE8 switch is not read here: a linker sets it on its own
  // (oxl_elf32_arm_set_byteswap_code), before or after this call.
  globals->target1_is_relative = params->target1_is_relative;
  bool ok = true;
  // FDPIC output ignores target2_type, so even a null or unknown name is accepted here.
  if (globals->is_fdpic) {
    globals->target2_reloc_type = R_ARM_GOT32;
  } else if (params->target2_type != nullptr && strcmp(params->target2_type, "rel") == 0) {
    globals->target2_reloc_type = R_ARM_REL32;
  } else if (params->target2_type != nullptr && strcmp(params->target2_type, "abs") == 0) {
    globals->target2_reloc_type = R_ARM_ABS32;
  } else if (params->target2_type != nullptr && strcmp(params->target2_type, "got-rel") == 0) {
    globals->target2_reloc_type = R_ARM_GOT_PREL;
  } else {
    // A hard error: the link would otherwise leave every R_ARM_TARGET2 field
    // untouched and still report success.
    _oxl_error_handler("invalid TARGET2 relocation type '%s'",
                       params->target2_type != nullptr ? params->target2_type : "");
    oxl_set_error(oxl_error_bad_value);
    // The remaining parameters are still copied; only the result reports the failure.
    ok = false;
  }
  globals->v4bx_mode = params->fix_v4bx;
  // Or-ed in: a 0 here does not clear a use_blx that was turned on earlier.
  globals->use_blx |= params->use_blx;
  globals->vfp11_fix = static_cast<int>(params->vfp11_denorm_fix);
  globals->stm32l4xx_fix = static_cast<int>(params->stm32l4xx_fix);
  globals->pic_veneers = globals->is_fdpic ? 1 : params->pic_veneer;
  globals->fix_cortex_a8 = params->fix_cortex_a8;
  globals->arm1176_fix = params->fix_arm1176;
  globals->cmse_import_lib = params->cmse_implib;
  globals->input_import_lib = params->in_implib_oxl;
  // The attribute merge reads the two warning switches from the output.
  if (!is_arm_elf(output_oxl)) {
    oxl_assert("elf32-arm", __LINE__);
  } else {
    elf32_arm_tdata(output_oxl)->enum_size_warning_off = params->no_enum_size_warning;
    elf32_arm_tdata(output_oxl)->wchar_size_warning_off = params->no_wchar_size_warning;
  }
  return ok;
}
