// Source lines of ELF handles: the DWARF 2-5 reader first, then DWARF 1
// (for the vectors that read it), then stabs, and when none knows the
// place, the function symbol that covers it, found by the vector's own
// search.  The readers keep their state in the handle's ELF data, and the
// generic function search its cache.

#include "elf-oxl.h"
#include "oxl-dwarf.h"

namespace {

bool elf_function(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset, const char **filename_ptr,
                  const char **functionname_ptr)
{
  return _oxl_elf_find_function(abfd, symbols, section, offset, filename_ptr, functionname_ptr) != nullptr;
}

}  // namespace

bool _oxl_elf_find_nearest_line_with(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                     const char **filename_ptr, const char **functionname_ptr, unsigned int *line_ptr,
                                     unsigned int *discriminator_ptr, bool with_dwarf1,
                                     elf_function_search_fn find_function)
{
  if (!is_elf_handle(abfd))
    return false;
  elf_object_data *tdata = elf_tdata(abfd);
  *filename_ptr = nullptr;
  *functionname_ptr = nullptr;
  *line_ptr = 0;
  if (discriminator_ptr != nullptr)
    *discriminator_ptr = 0;

  if (_oxl_dwarf2_find_nearest_line(abfd, symbols, nullptr, section, offset, filename_ptr, functionname_ptr, line_ptr,
                                    discriminator_ptr, dwarf_debug_sections, 0, &tdata->dwarf2_find_line_info) ||
      (with_dwarf1 && _oxl_dwarf1_find_nearest_line(abfd, symbols, section, offset, filename_ptr, functionname_ptr,
                                                    line_ptr, &tdata->dwarf1_find_line_info))) {
    // A place without a function takes the symbol's, and its file when
    // the debugging information named none.
    if (*functionname_ptr == nullptr && symbols != nullptr)
      find_function(abfd, symbols, section, offset, *filename_ptr != nullptr ? nullptr : filename_ptr,
                    functionname_ptr);
    return true;
  }

  bool found = false;
  if (!_oxl_stab_section_find_nearest_line(abfd, symbols, section, offset, &found, filename_ptr, functionname_ptr,
                                           line_ptr, &tdata->stab_line_info))
    return false;
  if (found && (*functionname_ptr != nullptr || *line_ptr != 0))
    return true;

  if (symbols == nullptr)
    return false;
  if (!find_function(abfd, symbols, section, offset, filename_ptr, functionname_ptr))
    return false;
  *line_ptr = 0;
  return true;
}

bool _oxl_elf_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                const char **filename_ptr, const char **functionname_ptr, unsigned int *line_ptr,
                                unsigned int *discriminator_ptr)
{
  return _oxl_elf_find_nearest_line_with(abfd, symbols, section, offset, filename_ptr, functionname_ptr, line_ptr,
                                         discriminator_ptr, true, elf_function);
}

bool _oxl_elf_find_line(oxl *abfd, asymbol **symbols, asymbol *symbol, const char **filename_ptr,
                        unsigned int *line_ptr)
{
  if (!is_elf_handle(abfd))
    return false;
  return _oxl_dwarf2_find_nearest_line(abfd, symbols, symbol, nullptr, 0, filename_ptr, nullptr, line_ptr, nullptr,
                                       dwarf_debug_sections, 0, &elf_tdata(abfd)->dwarf2_find_line_info);
}

bool _oxl_elf_find_inliner_info(oxl *abfd, const char **filename_ptr, const char **functionname_ptr,
                                unsigned int *line_ptr)
{
  if (!is_elf_handle(abfd))
    return false;
  return _oxl_dwarf2_find_inliner_info(abfd, filename_ptr, functionname_ptr, line_ptr,
                                       &elf_tdata(abfd)->dwarf2_find_line_info);
}

// ---- Function search in the symbol table ------------------------------------------

// The search of the DWARF reader (through the format hooks) and of the
// nearest-line lookup above, with its cache in the handle's ELF data.

struct elf_find_function_cache {
  asection *last_section;
  asymbol *func;
  const char *filename;
  oxl_size_type code_size;
};

asymbol *_oxl_elf_find_function(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                const char **filename_ptr, const char **functionname_ptr)
{
  if (symbols == nullptr || oxl_get_flavour(abfd) != OXL_FLAVOUR_ELF || elf_tdata(abfd) == nullptr)
    return nullptr;
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  auto *maybe_function_sym =
      bed != nullptr && bed->maybe_function_sym != nullptr ? bed->maybe_function_sym : _oxl_elf_maybe_function_sym;
  auto *cache = static_cast<elf_find_function_cache *>(tdata->elf_find_function_cache);
  if (cache == nullptr) {
    cache = static_cast<elf_find_function_cache *>(oxl_zalloc(abfd, sizeof(elf_find_function_cache)));
    if (cache == nullptr)
      return nullptr;
    tdata->elf_find_function_cache = cache;
  }
  if (cache->last_section != section || cache->func == nullptr || offset < cache->func->value ||
      offset >= cache->func->value + cache->code_size) {
    enum { nothing_seen, symbol_seen, file_after_symbol_seen } state = nothing_seen;
    asymbol *file = nullptr;
    oxl_vma low_func = 0;
    cache->filename = nullptr;
    cache->func = nullptr;
    cache->code_size = 0;
    cache->last_section = section;
    for (asymbol **p = symbols; *p != nullptr; p++) {
      asymbol *sym = *p;
      if (sym->flags & OXL_SYM_FILE) {
        file = sym;
        if (state == symbol_seen)
          state = file_after_symbol_seen;
        continue;
      }
      oxl_vma code_off = 0;
      oxl_size_type size = maybe_function_sym(sym, section, &code_off);
      if (size != 0 && code_off <= offset &&
          (code_off > low_func || (code_off == low_func && size > cache->code_size))) {
        cache->func = sym;
        cache->code_size = size;
        cache->filename = nullptr;
        low_func = code_off;
        if (file != nullptr && ((sym->flags & OXL_SYM_LOCAL) != 0 || state != file_after_symbol_seen))
          cache->filename = file->name;
      }
      if (state == nothing_seen)
        state = symbol_seen;
    }
  }
  if (cache->func == nullptr)
    return nullptr;
  if (filename_ptr != nullptr)
    *filename_ptr = cache->filename;
  if (functionname_ptr != nullptr)
    *functionname_ptr = cache->func->name;
  return cache->func;
}
