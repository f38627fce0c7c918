// The generic ELF32 back end: the table behind the targets "elf32-little"
// and "elf32-big", which read ELF32 files of any machine (match priority 2,
// so a specific back end wins for its own machine) without relocation
// semantics.  The vectors themselves link, so they live with the ELF link
// support (elflink-vectors.cpp).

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
