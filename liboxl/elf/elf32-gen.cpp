// The generic ELF32 back end: the targets "elf32-little" and "elf32-big",
// which read ELF32 files of any machine (match priority 2, so a specific
// back end wins for its own machine) without relocation semantics.

#include "elf-oxl.h"

constinit const reloc_howto elf_generic_howto_unknown = {.name = "UNKNOWN"};

// Without the machine's relocation semantics every type reads alike.
bool elf_generic_info_to_howto(oxl *, reloc_entry *entry, elf_internal_rela *)
{
  entry->howto = const_cast<reloc_howto *>(&elf_generic_howto_unknown);
  return true;
}

bool elf_generic_info_to_howto_rel(oxl *abfd, reloc_entry *entry, elf_internal_rela *rel)
{
  return elf_generic_info_to_howto(abfd, entry, rel);
}

constinit elf_backend_table elf32_bed = [] {
  elf_backend_table t = oxl_elf_backend_defaults();
  t.elf_info_to_howto = elf_generic_info_to_howto;
  t.elf_info_to_howto_rel = elf_generic_info_to_howto_rel;
  t.arch = OXL_ARCH_UNKNOWN;
  t.target_id = GENERIC_ELF32_DATA;
  t.elf_machine_code = EM_NONE;
  t.may_use_rela = 1;
  t.default_use_rela = 1;
  t.rela_plts_and_copies = 1;
  t.plt_alignment = 2;
  t.want_got_sym = 1;
  t.want_dynbss = 1;
  t.default_execstack = 1;
  return t;
}();

namespace {

struct relocs_check {
  bool failed;
};

void check_for_relocs(oxl *abfd, asection *sec, void *arg)
{
  if ((sec->flags & OXL_SEC_RELOC) == 0)
    return;
  _oxl_error_handler("%pB: relocations in generic ELF (EM: %d)", abfd, static_cast<int>(elf_elfheader(abfd)->e_machine));
  oxl_set_error(oxl_error_wrong_format);
  static_cast<relocs_check *>(arg)->failed = true;
}

}  // namespace

bool elf32_generic_link_add_symbols(oxl *abfd, oxl_link_info *)
{
  relocs_check check{false};
  oxl_map_over_sections(abfd, check_for_relocs, &check);
  if (check.failed)
    return false;
  // Adding the symbols themselves is the ELF link layer's.
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

constexpr oxl_target make_generic_vec(const char *name, oxl_endian order, const oxl_target *alternative)
{
  oxl_target t = oxl_elf32_target_defaults(name, order, &elf32_bed, alternative, 2);
  // Files of any machine are linked through the generic link.
  t.link_hash_table_create = _oxl_generic_link_hash_table_create;
  t.link_add_symbols = elf32_generic_link_add_symbols;
  t.copy_link_hash_symbol_type = _oxl_generic_copy_link_hash_symbol_type;
  t.final_link = _oxl_generic_final_link;
  t.define_start_stop = oxl_generic_define_start_stop;
  return t;
}

extern constinit const oxl_target elf32_be_vec;
constinit const oxl_target elf32_le_vec = make_generic_vec("elf32-little", OXL_ENDIAN_LITTLE, &elf32_be_vec);
constinit const oxl_target elf32_be_vec = make_generic_vec("elf32-big", OXL_ENDIAN_BIG, &elf32_le_vec);
