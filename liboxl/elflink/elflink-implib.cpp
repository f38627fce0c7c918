// The import library of a final link: a relocatable file that holds the
// output's exported symbols as absolute symbols, for links of other code
// against the output's addresses (the non-secure side of an ARMv8-M secure
// image, for one).  The back end may choose the symbols; by default the
// defined global symbols go in.

#include "elflink-final.h"

#include <cstring>

unsigned int _oxl_elf_filter_global_symbols(oxl *abfd, oxl_link_info *info, asymbol **syms, long count)
{
  unsigned int kept = 0;
  for (long i = 0; i < count; i++) {
    asymbol *sym = syms[i];
    if (sym == nullptr || sym->name == nullptr || !sym_is_global(abfd, sym))
      continue;
    const oxl_link_hash_entry *h = oxl_link_hash_lookup(info->link_hash, sym->name, false, false, false);
    if (h == nullptr || (h->state != LINK_HASH_DEFINED && h->state != LINK_HASH_DEFWEAK) || h->builtin_def ||
        h->script_def)
      continue;
    syms[kept++] = sym;
  }
  if (count >= 0)
    syms[kept] = nullptr;
  return kept;
}

bool write_import_library(oxl *abfd, oxl_link_info *info)
{
  oxl *implib = info->out_implib_oxl;
  if (!oxl_set_format(implib, OXL_FORMAT_OBJECT) || !oxl_set_start_address(implib, 0) ||
      !oxl_set_file_flags(implib, abfd->flags & ~(OXL_FILE_HAS_RELOC | OXL_FILE_EXEC)))
    return false;
  if (!oxl_set_arch_mach(implib, oxl_get_arch(abfd), oxl_get_mach(abfd)) &&
      (abfd->target_defaulted || oxl_get_arch(abfd) != oxl_get_arch(implib)))
    return false;

  // The output's symbols as the final link wrote them (still in the
  // stream's buffer until flushed).  Reading them back leaves the output's
  // own count alone.
  if (oxl_flush(abfd) != 0)
    return false;
  const long bound = abfd->target->get_symtab_upper_bound(abfd);
  if (bound <= 0)
    return false;
  oxl_heap_ptr<asymbol *[]> syms(static_cast<asymbol **>(oxl_malloc(static_cast<oxl_size_type>(bound))));
  if (syms == nullptr)
    return false;
  const unsigned int symcount = abfd->symcount;
  const long count = abfd->target->canonicalize_symtab(abfd, syms.get());
  abfd->symcount = symcount;
  if (count < 0)
    return false;
  if (!implib->target->copy_private_header_data(abfd, implib))
    return false;

  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  const unsigned int kept = lbed->filter_implib_symbols != nullptr
                                ? lbed->filter_implib_symbols(abfd, info, syms.get(), count)
                                : _oxl_elf_filter_global_symbols(abfd, info, syms.get(), count);
  if (kept == 0) {
    oxl_set_error(oxl_error_no_symbols);
    _oxl_error_handler("%pB: no symbol found for import library", implib);
    return false;
  }

  // Every kept symbol, absolute at its address.
  auto *copies = static_cast<elf_symbol *>(oxl_zalloc2(implib, kept, sizeof(elf_symbol)));
  auto **table = static_cast<asymbol **>(oxl_alloc2(implib, static_cast<oxl_size_type>(kept) + 1, sizeof(asymbol *)));
  if (copies == nullptr || table == nullptr)
    return false;
  for (unsigned int i = 0; i < kept; i++) {
    const elf_symbol *src = elf_symbol_from(syms[i]);
    if (src == nullptr) {
      oxl_set_error(oxl_error_invalid_operation);
      return false;
    }
    elf_symbol &dst = copies[i];
    dst = *src;
    const oxl_vma value = src->symbol.value + (src->symbol.section != nullptr ? src->symbol.section->vma : 0);
    dst.symbol.owner = implib;
    dst.symbol.section = oxl_abs_section_ptr;
    dst.symbol.value = value;
    dst.internal_elf_sym.st_value = value;
    dst.internal_elf_sym.st_shndx = SHN_ABS;
    table[i] = &dst.symbol;
  }
  table[kept] = nullptr;

  if (!oxl_set_symtab(implib, table, kept) || !implib->target->copy_private_oxl_data(abfd, implib))
    return false;
  // Closing writes it; a handle whose write failed stays open for the
  // caller to report and drop.
  if (!oxl_close(implib))
    return false;
  info->out_implib_oxl = nullptr;
  return true;
}
