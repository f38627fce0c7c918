// The library's link-side defaults, the small default hooks, and the
// generic ELF32 vectors "elf32-little" and "elf32-big".
//
// The generic vectors read ELF32 files of any machine through the generic
// back-end table of the reading layer (elf32_bed) and link them through the
// generic link hash table and final link; their inputs' symbols come in
// through ELF symbol input, so they live here, above the reading layer.

#include "elflink-private.h"

constinit const elf_link_backend_table _oxl_elf_link_backend_defaults = oxl_elf_link_backend_defaults();

bool _oxl_elf_common_definition(elf_internal_sym *sym)
{
  return sym->st_shndx == SHN_COMMON;
}

unsigned int _oxl_elf_common_section_index(asection *)
{
  return SHN_COMMON;
}

asection *_oxl_elf_common_section(asection *)
{
  return oxl_com_section_ptr;
}

bool _oxl_elf_is_function_type(unsigned int type)
{
  return type == STT_FUNC || type == STT_ZUN_IFUNC;
}

elf_reloc_class _oxl_elf_reloc_type_class(const oxl_link_info *, const asection *, const elf_internal_rela *)
{
  return reloc_class_normal;
}

oxl_vma _oxl_elf_default_got_elt_size(oxl *abfd, oxl_link_info *, elf_link_hash_entry *, oxl *, unsigned long)
{
  return get_elf_backend_data(abfd)->s->arch_size / 8;
}

bool _oxl_elf_define_common_symbol(oxl *output_oxl, oxl_link_info *info, oxl_link_hash_entry *h)
{
  const bool weak = is_elf_hash_table(info->link_hash) && h->state == LINK_HASH_COMMON && elf_entry(h)->weak_common;
  if (!oxl_generic_define_common_symbol(output_oxl, info, h))
    return false;
  if (weak && h->state == LINK_HASH_DEFINED)
    h->state = LINK_HASH_DEFWEAK;
  return true;
}

// A section kept for its symbols only follows the generic link.
void _oxl_elf_link_just_syms(asection *sec, oxl_link_info *info)
{
  _oxl_generic_link_just_syms(sec, info);
}

// ---- The generic ELF32 vectors --------------------------------------------------------------------

namespace {

struct relocs_check {
  bool failed;
};

void check_for_relocs(oxl *abfd, asection *sec, void *arg)
{
  if ((sec->flags & OXL_SEC_RELOC) == 0)
    return;
  _oxl_error_handler("%pB: relocations in generic ELF (EM: %d)", abfd,
                     static_cast<int>(elf_elfheader(abfd)->e_machine));
  oxl_set_error(oxl_error_wrong_format);
  static_cast<relocs_check *>(arg)->failed = true;
}

}  // namespace

bool elf32_generic_link_add_symbols(oxl *abfd, oxl_link_info *info)
{
  relocs_check check{false};
  oxl_map_over_sections(abfd, check_for_relocs, &check);
  if (check.failed)
    return false;
  return oxl_elf_link_add_symbols(abfd, info);
}

namespace {

constexpr oxl_target make_generic_vec(const char *name, oxl_endian order, const oxl_target *alternative)
{
  oxl_target t = oxl_elf32_link_vector(oxl_elf32_target_defaults(name, order, &elf32_bed, alternative, 2));
  // Files of any machine are linked through the generic link.
  t.link_hash_table_create = _oxl_generic_link_hash_table_create;
  t.link_add_symbols = elf32_generic_link_add_symbols;
  t.copy_link_hash_symbol_type = _oxl_generic_copy_link_hash_symbol_type;
  t.final_link = _oxl_generic_final_link;
  t.define_start_stop = oxl_generic_define_start_stop;
  return t;
}

}  // namespace

extern constinit const oxl_target elf32_be_vec;
constinit const oxl_target elf32_le_vec = make_generic_vec("elf32-little", OXL_ENDIAN_LITTLE, &elf32_be_vec);
constinit const oxl_target elf32_be_vec = make_generic_vec("elf32-big", OXL_ENDIAN_BIG, &elf32_le_vec);
