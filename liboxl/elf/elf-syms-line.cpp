// Source lines of ELF handles: the DWARF 2-5 reader first, then DWARF 1
// (for the vectors that read it), then stabs, and when none knows the
// place, the function symbol that covers it, found by the vector's own
// search.  The readers keep their state in the handle's ELF data, and the
// generic function search its cache.

#include "elf-oxl.h"
#include "oxl-dwarf.h"

#include <algorithm>
#include <functional>
#include <vector>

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
// nearest-line lookup above.  Of the symbols that may be functions of the
// section and start at or below the offset, the one that starts last
// wins, then the larger, then the earlier in the table; its file name is
// that of the file symbol before it, for a local symbol or one that no
// symbol outside a file's run precedes.  With the default function test
// the answer is read from an index of the table, built on the first
// search and kept for as long as searches pass the same table: every
// search gives what a walk of the whole table gives, whatever was asked
// before.

namespace {

struct function_candidate {
  asection *section;
  oxl_vma code_off;
  oxl_size_type size;
  unsigned int order;
  asymbol *sym;
  const char *filename;
};

bool candidate_before(const function_candidate &a, const function_candidate &b)
{
  if (a.section != b.section)
    return std::less<const asection *>()(a.section, b.section);
  if (a.code_off != b.code_off)
    return a.code_off < b.code_off;
  if (a.size != b.size)
    return a.size < b.size;
  return a.order > b.order;
}

// The candidates of a table in table order: with maybe_function_sym asked
// for each symbol's own section (every answer the default test gives), or
// for the one section given.
template <typename Fn>
void walk_candidates(asymbol **symbols, asection *only, Fn &&take, const elf_backend_table *bed)
{
  auto *maybe_function_sym =
      bed != nullptr && bed->maybe_function_sym != nullptr ? bed->maybe_function_sym : _oxl_elf_maybe_function_sym;
  enum { nothing_seen, symbol_seen, file_after_symbol_seen } state = nothing_seen;
  const asymbol *file = nullptr;
  unsigned int order = 0;
  for (asymbol **p = symbols; *p != nullptr; p++, order++) {
    asymbol *sym = *p;
    if (sym->flags & OXL_SYM_FILE) {
      file = sym;
      if (state == symbol_seen)
        state = file_after_symbol_seen;
      continue;
    }
    asection *sec = only != nullptr ? only : sym->section;
    oxl_vma code_off = 0;
    oxl_size_type size = sec != nullptr ? maybe_function_sym(sym, sec, &code_off) : 0;
    if (size != 0) {
      const char *filename = file != nullptr && ((sym->flags & OXL_SYM_LOCAL) != 0 || state != file_after_symbol_seen)
                                 ? file->name
                                 : nullptr;
      take(function_candidate{sec, code_off, size, order, sym, filename});
    }
    if (state == nothing_seen)
      state = symbol_seen;
  }
}

}  // namespace

struct elf_find_function_cache {
  asymbol **symbols;
  asymbol *first;
  size_t count;
  function_candidate *entries;
};

asymbol *_oxl_elf_find_function(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                const char **filename_ptr, const char **functionname_ptr)
{
  if (symbols == nullptr || oxl_get_flavour(abfd) != OXL_FLAVOUR_ELF || elf_tdata(abfd) == nullptr)
    return nullptr;
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const bool indexed =
      bed == nullptr || bed->maybe_function_sym == nullptr || bed->maybe_function_sym == _oxl_elf_maybe_function_sym;

  function_candidate best{};
  bool have = false;
  // In table order a candidate wins only by starting later or being larger.
  auto consider = [&](const function_candidate &c) {
    if (c.code_off <= offset &&
        (!have || c.code_off > best.code_off || (c.code_off == best.code_off && c.size > best.size))) {
      best = c;
      have = true;
    }
  };

  auto *index = static_cast<elf_find_function_cache *>(tdata->elf_find_function_cache);
  if (indexed && (index == nullptr || index->symbols != symbols || index->first != symbols[0])) {
    std::vector<function_candidate> all;
    walk_candidates(
        symbols, nullptr, [&](const function_candidate &c) { all.push_back(c); }, bed);
    std::sort(all.begin(), all.end(), candidate_before);
    if (index == nullptr)
      index = static_cast<elf_find_function_cache *>(oxl_alloc(abfd, sizeof(elf_find_function_cache)));
    auto *copy = static_cast<function_candidate *>(
        oxl_alloc2(abfd, std::max<size_t>(all.size(), 1), sizeof(function_candidate)));
    if (index == nullptr || copy == nullptr)
      return nullptr;
    std::copy(all.begin(), all.end(), copy);
    *index = {symbols, symbols[0], all.size(), copy};
    tdata->elf_find_function_cache = index;
  }
  if (indexed) {
    // The last candidate of the section at or below the offset, with the
    // largest size and the earliest place among equals.
    const function_candidate key{section, offset, ~static_cast<oxl_size_type>(0), 0, nullptr, nullptr};
    const function_candidate *end = index->entries + index->count;
    const function_candidate *begin = index->entries;
    const function_candidate *after = std::upper_bound(begin, end, key, candidate_before);
    if (after != begin && after[-1].section == section) {
      best = after[-1];
      have = true;
    }
  } else {
    walk_candidates(symbols, section, consider, bed);
  }

  if (!have)
    return nullptr;
  if (filename_ptr != nullptr)
    *filename_ptr = best.filename;
  if (functionname_ptr != nullptr)
    *functionname_ptr = best.sym->name;
  return best.sym;
}
