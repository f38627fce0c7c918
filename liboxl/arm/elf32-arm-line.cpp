// Source lines of ARM handles: the ELF layer's lookup (DWARF first, stabs
// next, DWARF 1 not read) with the ARM function search, which names the
// function by the nearest preceding function symbol of the section (with
// line 0 when nothing else knows the place).  Mapping symbols ($a, $t, $d
// and the like) mark code and data, not functions, and are passed over.

#include "elf32-arm.h"
#include "elf32-arm-line.h"

#include <algorithm>
#include <cstring>
#include <vector>

// One candidate of the function search: a symbol that may name the
// function at an address of its section.
struct arm_function_entry {
  asection *section;
  oxl_vma value;
  const char *name;
  const char *file;  // the file symbol in force where the symbol stands
};

// The candidates of one symbol table, sorted by section and value; among
// equal values table order is kept.  Built on the first search and kept
// in the handle's arena for as long as lookups pass the same table.
struct arm_function_index {
  asymbol **symbols;
  asymbol *first;
  size_t count;
  arm_function_entry *entries;
};

namespace {

bool entry_before(const arm_function_entry &a, const arm_function_entry &b)
{
  if (a.section != b.section)
    return std::less<const asection *>()(a.section, b.section);
  return a.value < b.value;
}

// The candidates in table order.  A file symbol sets the file name of
// the symbols after it; local mapping and tagging symbols ($a, $t, $d and
// the like) mark code and data, not functions, and are passed over.
std::vector<arm_function_entry> collect_functions(asymbol **symbols)
{
  std::vector<arm_function_entry> out;
  const char *filename = nullptr;
  for (asymbol **p = symbols; *p != nullptr; p++) {
    asymbol *q = *p;
    const elf_symbol *esym = elf_symbol_from(q);
    if (esym == nullptr)
      continue;
    switch (ELF_ST_TYPE(esym->internal_elf_sym.st_info)) {
    case STT_FILE:
      filename = q->name;
      break;
    case STT_NOTYPE:
    case STT_FUNC:
    case STT_ARM_TFUNC:
      if ((q->flags & OXL_SYM_LOCAL) != 0 && oxl_is_arm_special_symbol_name(q->name, OXL_ARM_SPECIAL_SYM_TYPE_ANY))
        break;
      out.push_back({q->section, q->value, q->name, filename});
      break;
    default:
      break;
    }
  }
  return out;
}

// The index of this symbol table: the handle's when it was built for the
// same table, else a new one in the handle's arena (null when the handle
// has no ARM block to keep it or the arena is exhausted).
const arm_function_index *function_index(oxl *abfd, asymbol **symbols)
{
  if (!is_arm_elf(abfd))
    return nullptr;
  elf32_arm_file_data *tdata = elf32_arm_tdata(abfd);
  arm_function_index *index = tdata->function_index;
  if (index != nullptr && index->symbols == symbols && index->first == symbols[0])
    return index;

  std::vector<arm_function_entry> entries = collect_functions(symbols);
  std::stable_sort(entries.begin(), entries.end(), entry_before);
  index = static_cast<arm_function_index *>(oxl_alloc(abfd, sizeof(arm_function_index)));
  auto *copy = static_cast<arm_function_entry *>(
      oxl_alloc2(abfd, std::max<size_t>(entries.size(), 1), sizeof(arm_function_entry)));
  if (index == nullptr || copy == nullptr)
    return nullptr;
  std::copy(entries.begin(), entries.end(), copy);
  *index = {symbols, symbols[0], entries.size(), copy};
  tdata->function_index = index;
  return index;
}

// The function symbol of the section that starts nearest at or below the
// offset; among symbols of the same value the later one in the table
// wins.  The file name given with it is that of the file symbol in force
// where the chosen symbol stands, so a static function of an earlier
// object is not given the name of the last one.
bool arm_elf_find_function(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset, const char **filename_ptr,
                           const char **functionname_ptr)
{
  const arm_function_entry *best = nullptr;
  std::vector<arm_function_entry> unindexed;
  const arm_function_index *index = function_index(abfd, symbols);
  if (index != nullptr) {
    const arm_function_entry key{section, offset, nullptr, nullptr};
    const arm_function_entry *end = index->entries + index->count;
    const arm_function_entry *begin = index->entries;
    const arm_function_entry *after = std::upper_bound(begin, end, key, entry_before);
    if (after != begin && after[-1].section == section)
      best = &after[-1];
  } else {
    unindexed = collect_functions(symbols);
    for (const arm_function_entry &e : unindexed)
      if (e.section == section && e.value <= offset && (best == nullptr || e.value >= best->value))
        best = &e;
  }

  if (best == nullptr)
    return false;
  if (filename_ptr != nullptr)
    *filename_ptr = best->file;
  *functionname_ptr = best->name;
  return true;
}

}  // namespace

// DWARF, then stabs, then the ARM function search; DWARF 1 is not read.
bool elf32_arm_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                 const char **filename_ptr, const char **functionname_ptr, unsigned int *line_ptr,
                                 unsigned int *discriminator_ptr)
{
  return _oxl_elf_find_nearest_line_with(abfd, symbols, section, offset, filename_ptr, functionname_ptr, line_ptr,
                                         discriminator_ptr, false, arm_elf_find_function);
}

bool elf32_arm_find_inliner_info(oxl *abfd, const char **filename_ptr, const char **functionname_ptr,
                                 unsigned int *line_ptr)
{
  return _oxl_elf_find_inliner_info(abfd, filename_ptr, functionname_ptr, line_ptr);
}
