// Functions and variables of a DWARF unit: the DIE scan that lists them,
// completion of a function from the DIE its abstract origin or
// specification names, the sorted table for lookups by address with the
// chain of inlining callers, lookups by symbol, and the name hash tables
// that take over after many lookups by symbol.

#include "dwarf2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The last unknown abbreviation number reported by a scan, so that a
// damaged file does not repeat the same report for every lookup.
static unsigned int last_reported_abbrev = 0xffffffff;

// ---- Abstract origins and specifications --------------------------------------

// DIE positions on the way to the current one; a reference back to any of
// them is a loop.
struct ref_chain {
  // Bounds the recursion even where no position repeats.
  static constexpr int max_depth = 64;
  // Each position is the one just after a reference attribute, the value read_attribute returned
  // for it.
  const oxl_byte *pos[max_depth];
  // Entries are not removed when a reference has been followed, so this counts the references
  // followed since the chain was created.
  int count = 0;
};

static bool recursion_detected()
{
  _oxl_error_handler("DWARF error: abstract instance recursion detected");
  oxl_set_error(oxl_error_bad_value);
  return false;
}

static bool invalid_ref()
{
  _oxl_error_handler("DWARF error: invalid abstract instance DIE ref");
  oxl_set_error(oxl_error_bad_value);
  return false;
}

// Follows one reference to the DIE it names and takes from there the name, the declaring file and
// the line, going on through DW_AT_specification. File and line change only where a DIE supplies
// them. *filename_ptr holds a heap string that is freed and replaced, so it must be null or owned
// by the caller.
static bool find_abstract_instance(comp_unit *unit, oxl_byte *orig_info_ptr, const dwarf_attribute *attr_ptr,
                                   const char **pname, bool *is_linkage, char **filename_ptr,
                                   unsigned int *linenumber_ptr, ref_chain *chain)
{
  dwarf2_stash *stash = unit->stash;
  oxl *abfd = unit->abfd;
  uint64_t die_ref = attr_ptr->u.val;
  oxl_byte *info_ptr, *info_ptr_end;

  if (chain->count >= ref_chain::max_depth)
    return recursion_detected();
  // Recorded before the target is read, so that a DIE whose attributes lead back to this same spot
  // is caught by the comparison in the loop below.
  chain->pos[chain->count++] = orig_info_ptr;

  // This form counts from the start of the whole info section, so the target may lie in another
  // unit. An offset of 0 is taken as no reference: it succeeds and leaves the outputs as they
  // were.
  if (attr_ptr->form == DW_FORM_ref_addr) {
    if (die_ref == 0)
      return true;
    if (die_ref >= static_cast<uint64_t>(stash->info_end - stash->info_buffer))
      return invalid_ref();
    info_ptr = stash->info_buffer + die_ref;
    comp_unit *found = nullptr;
    if (info_ptr >= unit->info_ptr_unit && info_ptr < unit->end_ptr)
      found = unit;
    for (comp_unit *u = unit->prev_unit; found == nullptr && u != nullptr; u = u->prev_unit)
      if (info_ptr >= u->info_ptr_unit && info_ptr < u->end_ptr)
        found = u;
    for (comp_unit *u = unit->next_unit; found == nullptr && u != nullptr; u = u->next_unit)
      if (info_ptr >= u->info_ptr_unit && info_ptr < u->end_ptr)
        found = u;
    if (found != nullptr) {
      // Abbreviation numbers, the language and the file table belong to the unit that holds the
      // DIE, so the rest of the function must work with that unit and not with the referring one.
      unit = found;
      info_ptr_end = found->end_ptr;
    } else {
      info_ptr_end = stash->info_end;
    }
  } else if (attr_ptr->form == DW_FORM_alt_ref) {
    // The offset counts into the info section of the alternate debug file, so that file must be
    // opened and its section read before the offset can be checked against the size.
    if (!open_alt_debug_file(stash) ||
        !read_section(stash->alt_oxl, &stash->debug_sections[debug_info_alt], nullptr, 0, &stash->alt_info) ||
        die_ref >= stash->alt_info.size) {
      _oxl_error_handler("DWARF error: unable to read alt ref %lu", static_cast<unsigned long>(die_ref));
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    info_ptr = stash->alt_info.buf + die_ref;
    info_ptr_end = stash->alt_info.buf + stash->alt_info.size;
  } else {
    // The remaining forms count from the start of the unit: with the unit at 0x200 in the section,
    // a reference of 0x2d leads to 0x22d. Offset 0 would be the unit's own header and is refused.
    uint64_t size = static_cast<uint64_t>(unit->end_ptr - unit->info_ptr_unit);
    if (die_ref == 0 || die_ref >= size)
      return invalid_ref();
    info_ptr = unit->info_ptr_unit + die_ref;
    info_ptr_end = unit->end_ptr;
  }

  auto abbrev_number = static_cast<unsigned int>(read_uleb(abfd, &info_ptr, info_ptr_end));
  // A null entry has no attributes: the reference succeeds without a name.
  if (abbrev_number == 0) {
    *pname = nullptr;
    return true;
  }
  dwarf_abbrev *abbrev = lookup_abbrev(abbrev_number, unit->abbrevs);
  if (abbrev == nullptr) {
    _oxl_error_handler("DWARF error: could not find abbrev number %u", abbrev_number);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }

  const char *name = nullptr;
  for (unsigned int i = 0; i < abbrev->num_attrs; i++) {
    dwarf_attribute attr;
    memset(&attr, 0, sizeof attr);
    info_ptr = read_attribute(&attr, &abbrev->attrs[i], unit, info_ptr, info_ptr_end);
    // An unreadable attribute ends the DIE but not the lookup: what was gathered up to here is
    // still returned as a success.
    if (info_ptr == nullptr)
      break;
    for (int k = 0; k < chain->count; k++)
      if (info_ptr == chain->pos[k])
        return recursion_detected();
    switch (attr.name) {
    case DW_AT_name:
      // The plain name is used only while nothing better is known, so it cannot replace a linkage
      // name or the name found through a specification.
      if (name == nullptr && is_str_form(&attr)) {
        name = attr.u.str;
        if (non_mangled(static_cast<int>(unit->lang)))
          *is_linkage = true;
      }
      break;
    case DW_AT_specification:
      // The same chain is passed down, so a loop that spans several DIEs is still noticed. The
      // name goes to the local variable, where a linkage name of this DIE may still replace it.
      if (!find_abstract_instance(unit, info_ptr, &attr, &name, is_linkage, filename_ptr, linenumber_ptr, chain))
        return false;
      break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
      // A linkage name replaces whatever name came before, so the order of the attributes in the
      // DIE does not matter.
      if (is_str_form(&attr)) {
        name = attr.u.str;
        *is_linkage = true;
      }
      break;
    case DW_AT_decl_file:
      free(*filename_ptr);
      *filename_ptr = concat_filename(unit->line_table, static_cast<unsigned int>(attr.u.val));
      break;
    case DW_AT_decl_line:
      *linenumber_ptr = static_cast<unsigned int>(attr.u.val);
      break;
    default:
      break;
    }
  }
  *pname = name;
  return true;
}

// ---- The DIE scan -----------------------------------------------------------------

static bool is_function_tag(unsigned int tag)
{
  return tag == DW_TAG_subprogram || tag == DW_TAG_entry_point || tag == DW_TAG_inlined_subroutine;
}

// The address after DW_OP_addr in a block that holds one.
static oxl_vma read_location_address(comp_unit *unit, const oxl_byte *p)
{
  // Reads addr_size bytes in the byte order of the file. The caller has checked that the block is
  // exactly one byte longer than that; a size not listed here aborts.
  switch (unit->addr_size) {
  case 8:
  case 4:
  case 2:
  case 1:
    return dwarf_reader(unit->abfd, p, p + unit->addr_size).uint(unit->addr_size);
  default:
    _oxl_abort("dwarf2", __LINE__, "scan_unit_for_symbols");
  }
}

// Walks the unit's DIE tree once, in file order, and puts each function and variable at the head
// of the unit's lists, which therefore run newest first. On failure the entries made so far stay
// on the lists.
bool scan_unit_for_symbols(comp_unit *unit)
{
  oxl *abfd = unit->abfd;
  dwarf2_stash *stash = unit->stash;
  oxl_byte *info_ptr = unit->first_child_die_ptr;
  oxl_byte *info_ptr_end = stash->info_end;
  int nesting_level = 0;
  unsigned int nested_size = 32;
  // nested[i] is the function DIE open at depth i on the path to the current DIE, or null where
  // that DIE is no function. It is how an inlined call finds the function around it.
  auto **nested = static_cast<funcinfo **>(oxl_malloc(nested_size * sizeof(funcinfo *)));
  if (nested == nullptr)
    return false;
  nested[0] = nullptr;

  // Depth starts at 0 for the unit's children. A zero abbreviation number closes one list of
  // siblings, so the one that closes the outermost list brings the depth to -1 and ends the scan.
  while (nesting_level >= 0) {
    if (info_ptr >= info_ptr_end)
      goto fail;
    auto abbrev_number = static_cast<unsigned int>(read_uleb(abfd, &info_ptr, info_ptr_end));
    if (abbrev_number == 0) {
      nesting_level--;
      continue;
    }
    dwarf_abbrev *abbrev = lookup_abbrev(abbrev_number, unit->abbrevs);
    if (abbrev == nullptr) {
      // The failure is returned each time, but the message is printed only when the number differs
      // from the last one reported.
      if (abbrev_number != last_reported_abbrev) {
        _oxl_error_handler("DWARF error: could not find abbrev number %u", abbrev_number);
        last_reported_abbrev = abbrev_number;
      }
      oxl_set_error(oxl_error_bad_value);
      goto fail;
    }

    funcinfo *func = nullptr;
    varinfo *var = nullptr;
    if (is_function_tag(abbrev->tag)) {
      func = static_cast<funcinfo *>(oxl_zalloc(abfd, sizeof(funcinfo)));
      if (func == nullptr)
        goto fail;
      // Once a unit is cached its lists have been entered in the name hash tables, and a function
      // added later would be missing there.
      OXL_ASSERT(!unit->cached);
      func->tag = abbrev->tag;
      // Numbers the functions in DIE order; the address lookup uses it to settle ties.
      func->order = unit->number_of_functions;
      func->unit = unit;
      func->prev_func = unit->function_table;
      unit->function_table = func;
      unit->number_of_functions++;
      // Looks outwards for the nearest enclosing function and skips levels that hold null. With a
      // subprogram at depth 0, a lexical block at 1 and the inlined call at 2, nested[1] is null
      // and nested[0] becomes the caller.
      if (func->tag == DW_TAG_inlined_subroutine)
        for (int i = nesting_level - 1; i >= 0; i--)
          if (nested[i] != nullptr) {
            func->caller_func = nested[i];
            break;
          }
      nested[nesting_level] = func;
    } else {
      // Clears what an earlier sibling left at this depth; otherwise an inlined call below this
      // DIE could be given the wrong caller.
      nested[nesting_level] = nullptr;
      if (abbrev->tag == DW_TAG_variable) {
        var = static_cast<varinfo *>(oxl_zalloc(abfd, sizeof(varinfo)));
        if (var == nullptr)
          goto fail;
        OXL_ASSERT(!unit->cached);
        var->tag = abbrev->tag;
        // A variable counts as a stack variable until DW_AT_external or a fixed address shows
        // otherwise. The lookups by symbol pass over stack variables.
        var->stack = 1;
        var->prev_var = unit->variable_table;
        unit->variable_table = var;
      }
    }

    // Collected here and combined after the loop, because the high value may come before the low
    // one it depends on.
    oxl_vma low_pc = 0, high_pc = 0;
    bool high_pc_relative = false;
    for (unsigned int i = 0; i < abbrev->num_attrs; i++) {
      dwarf_attribute attr;
      memset(&attr, 0, sizeof attr);
      info_ptr = read_attribute(&attr, &abbrev->attrs[i], unit, info_ptr, info_ptr_end);
      if (info_ptr == nullptr)
        goto fail;
      if (func != nullptr) {
        switch (attr.name) {
        case DW_AT_call_file:
          free(func->caller_file);
          func->caller_file = concat_filename(unit->line_table, static_cast<unsigned int>(attr.u.val));
          break;
        case DW_AT_call_line:
          func->caller_line = static_cast<unsigned int>(attr.u.val);
          break;
        case DW_AT_abstract_origin:
        case DW_AT_specification: {
          // A fresh chain for this attribute: references followed for another one must not count
          // as a loop or use up the depth.
          ref_chain chain;
          if (!find_abstract_instance(unit, info_ptr, &attr, &func->name, &func->is_linkage, &func->file, &func->line,
                                      &chain))
            goto fail;
          break;
        }
        case DW_AT_name:
          // A name already taken from an abstract origin, a specification or a linkage name is
          // kept.
          if (func->name == nullptr && is_str_form(&attr)) {
            func->name = attr.u.str;
            if (non_mangled(static_cast<int>(unit->lang)))
              func->is_linkage = true;
          }
          break;
        case DW_AT_linkage_name:
        case DW_AT_MIPS_linkage_name:
          if (is_str_form(&attr)) {
            func->name = attr.u.str;
            func->is_linkage = true;
          }
          break;
        case DW_AT_low_pc:
          low_pc = attr.u.val;
          break;
        case DW_AT_high_pc:
          high_pc = attr.u.val;
          // In any form but an address the value is a length: low 0x1000 with high 0x20 ends at
          // 0x1020.
          high_pc_relative = attr.form != DW_FORM_addr;
          break;
        case DW_AT_ranges:
          if (!read_rangelist(unit, &func->ranges, attr.u.val))
            goto fail;
          break;
        case DW_AT_decl_file:
          free(func->file);
          func->file = concat_filename(unit->line_table, static_cast<unsigned int>(attr.u.val));
          break;
        case DW_AT_decl_line:
          func->line = static_cast<unsigned int>(attr.u.val);
          break;
        default:
          break;
        }
      } else if (var != nullptr) {
        switch (attr.name) {
        case DW_AT_name:
          if (is_str_form(&attr))
            var->name = attr.u.str;
          break;
        case DW_AT_decl_file:
          free(var->file);
          var->file = concat_filename(unit->line_table, static_cast<unsigned int>(attr.u.val));
          break;
        case DW_AT_decl_line:
          var->line = static_cast<unsigned int>(attr.u.val);
          break;
        case DW_AT_external:
          if (attr.u.val != 0)
            var->stack = 0;
          break;
        case DW_AT_location:
          switch (attr.form) {
          case DW_FORM_block:
          case DW_FORM_block1:
          case DW_FORM_block2:
          case DW_FORM_block4:
          case DW_FORM_exprloc:
            // An expression that starts with DW_OP_addr means static storage. The address is kept
            // only if it is the whole expression, which is 9 bytes with 8-byte addresses; with a
            // longer expression addr is not set.
            if (attr.u.blk->data != nullptr && attr.u.blk->size >= 1 && attr.u.blk->data[0] == DW_OP_addr) {
              var->stack = 0;
              if (attr.u.blk->size == unit->addr_size + 1u)
                var->addr = read_location_address(unit, attr.u.blk->data + 1);
            }
            break;
          default:
            break;
          }
          break;
        default:
          break;
        }
      }
    }
    if (high_pc_relative)
      high_pc += low_pc;
    // A high of 0 means that the DIE gave no such range, so nothing is added; ranges read from
    // DW_AT_ranges are already in the list.
    if (func != nullptr && high_pc != 0 && !arange_add(unit, &func->ranges, low_pc, high_pc))
      goto fail;

    // The next DIE read is the first child, one level down. The array doubles when the new depth
    // reaches its size, from 32 to 64 the first time, so nested[nesting_level] always exists.
    if (abbrev->has_children) {
      nesting_level++;
      if (static_cast<unsigned int>(nesting_level) >= nested_size) {
        nested_size *= 2;
        auto **grown = static_cast<funcinfo **>(oxl_realloc(nested, nested_size * sizeof(funcinfo *)));
        if (grown == nullptr)
          goto fail;
        nested = grown;
      }
      nested[nesting_level] = nullptr;
    }
  }
  free(nested);
  return true;

fail:
  // Only the working array is freed here; the functions and variables are already linked into the
  // unit.
  free(nested);
  return false;
}

// ---- Lookup by address ---------------------------------------------------------------

static int compare_lookup_funcinfos(const lookup_funcinfo *a, const lookup_funcinfo *b)
{
  if (a->low_addr != b->low_addr)
    return a->low_addr < b->low_addr ? -1 : 1;
  if (a->high_addr != b->high_addr)
    return a->high_addr < b->high_addr ? -1 : 1;
  // Equal bounds give 0, and the sort then falls back to DIE order.
  return 0;
}

// Builds the table on first use and keeps it in the unit. It is sized by number_of_functions, so
// the unit's scan must be finished by then.
static bool build_lookup_funcinfo_table(comp_unit *unit)
{
  unsigned int n = unit->number_of_functions;
  if (unit->lookup_funcinfo_table != nullptr || n == 0)
    return true;
  auto *table = static_cast<lookup_funcinfo *>(oxl_malloc2(n, sizeof(lookup_funcinfo)));
  if (table == nullptr)
    return false;
  // The list runs newest first, so filling from the back puts the table in DIE order. The
  // assertion below checks that the count and the list agree.
  unsigned int idx = n;
  for (funcinfo *f = unit->function_table; f != nullptr && idx > 0; f = f->prev_func) {
    lookup_funcinfo *e = &table[--idx];
    e->func = f;
    e->low_addr = f->ranges.low;
    e->high_addr = f->ranges.high;
    // A function in several pieces gets one entry that spans them all: 0x100-0x120 and 0x300-0x310
    // become 0x100-0x310. The gap is not part of the function, so a lookup must still check the
    // single ranges.
    for (arange *a = f->ranges.next; a != nullptr; a = a->next) {
      e->low_addr = std::min(e->low_addr, a->low);
      e->high_addr = std::max(e->high_addr, a->high);
    }
  }
  OXL_ASSERT(idx == 0);
  // std::sort does not keep equal entries in order, so the order number is compared as well to
  // give a fixed result.
  std::sort(table, table + n, [](const lookup_funcinfo &a, const lookup_funcinfo &b) {
    int c = compare_lookup_funcinfos(&a, &b);
    return c != 0 ? c < 0 : a.func->order < b.func->order;
  });
  // Replaces each high address by the largest one so far: 0x50, 0x20, 0x80 become 0x50, 0x50,
  // 0x80. The highs then never fall along the table, which the binary search needs; an entry's own
  // end must be read from its function.
  oxl_vma high = table[0].high_addr;
  for (unsigned int i = 1; i < n; i++) {
    if (table[i].high_addr > high)
      high = table[i].high_addr;
    else
      table[i].high_addr = high;
  }
  unit->lookup_funcinfo_table = table;
  return true;
}

// Returns the function whose single range around the address is the shortest, which picks an
// inlined call over the function that contains it. Null means no match or no memory for the table.
funcinfo *lookup_address_in_function_table(comp_unit *unit, oxl_vma addr)
{
  unsigned int n = unit->number_of_functions;
  if (n == 0 || !build_lookup_funcinfo_table(unit))
    return nullptr;
  lookup_funcinfo *table = unit->lookup_funcinfo_table;
  // Thanks to the running maximum the last entry holds the highest end in the table, so one test
  // turns away addresses beyond it.
  if (table[n - 1].high_addr < addr)
    return nullptr;

  // Finds the first entry whose running high lies above the address. Entries before it end at or
  // below the address and cannot contain it. When there is none, first stays n and the loop below
  // does not run.
  unsigned int low = 0, high = n, first = n;
  while (low < high) {
    unsigned int mid = (low + high) / 2;
    if (addr < table[mid].low_addr)
      high = mid;
    else if (addr >= table[mid].high_addr)
      low = mid + 1;
    else
      first = high = mid;
  }

  funcinfo *best = nullptr;
  oxl_vma best_len = 0;
  // Low addresses ascend, so the first one above the address ends the walk. Every entry in between
  // must be looked at, since a long function may start well before a short one.
  for (unsigned int i = first; i < n && table[i].low_addr <= addr; i++) {
    funcinfo *f = table[i].func;
    for (arange *a = &f->ranges; a != nullptr; a = a->next) {
      if (addr < a->low || addr >= a->high)
        continue;
      oxl_vma len = a->high - a->low;
      // Among ranges of equal length the later DIE wins. An inlined call that fills its caller
      // completely comes after it in the file, so the inner one is chosen.
      if (best == nullptr || len < best_len || (len == best_len && f->order > best->order)) {
        best = f;
        best_len = len;
      }
    }
  }
  // Leaves the starting point for _oxl_dwarf2_find_inliner_info. For a function that is not
  // inlined the chain is left as it was.
  if (best != nullptr && best->tag == DW_TAG_inlined_subroutine)
    unit->stash->inliner_chain = best;
  return best;
}

// ---- Lookup by symbol ------------------------------------------------------------------

void comp_unit_best_function(comp_unit *unit, asymbol *sym, oxl_vma addr, funcinfo **best, oxl_vma *best_len)
{
  // *best and *best_len are read as well as written, so a caller can go through several units and
  // keep the tightest match of them all. *best must start out null. On equal lengths the match
  // found first stays.
  const char *name = sym->name;
  if (name == nullptr)
    return;
  for (funcinfo *f = unit->function_table; f != nullptr; f = f->prev_func)
    for (arange *a = &f->ranges; a != nullptr; a = a->next)
      if (f->name != nullptr && addr >= a->low && addr < a->high && strcmp(name, f->name) == 0 &&
          (*best == nullptr || a->high - a->low < *best_len)) {
        *best = f;
        *best_len = a->high - a->low;
      }
}

// Needs the exact address as well as the name, since different units may have static variables of
// the same name. A variable without a file has nothing to report and is passed over.
static bool lookup_symbol_in_variable_table(comp_unit *unit, asymbol *sym, oxl_vma addr, const char **filename_ptr,
                                            unsigned int *linenumber_ptr)
{
  const char *name = sym->name;
  for (varinfo *v = unit->variable_table; v != nullptr; v = v->prev_var)
    if (!v->stack && v->file != nullptr && v->name != nullptr && v->addr == addr && name != nullptr &&
        strcmp(name, v->name) == 0) {
      *filename_ptr = v->file;
      *linenumber_ptr = v->line;
      return true;
    }
  return false;
}

bool comp_unit_find_line(comp_unit *unit, asymbol *sym, oxl_vma addr, const char **filename_ptr,
                         unsigned int *linenumber_ptr)
{
  // Must come before the lists are used: a unit that cannot be decoded gives no answer.
  if (!comp_unit_maybe_decode_line_info(unit))
    return false;
  // The symbol's flag alone chooses the list: a symbol not marked as a function is looked for
  // among the variables only.
  if ((sym->flags & OXL_SYM_FUNCTION) == 0)
    return lookup_symbol_in_variable_table(unit, sym, addr, filename_ptr, linenumber_ptr);
  funcinfo *best = nullptr;
  oxl_vma best_len = 0;
  comp_unit_best_function(unit, sym, addr, &best, &best_len);
  if (best == nullptr)
    return false;
  *filename_ptr = best->file;
  *linenumber_ptr = best->line;
  return true;
}

// ---- Name hash tables ---------------------------------------------------------------------

static oxl_hash_entry *info_hash_table_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *string)
{
  // A null entry means that this function must allocate one, of the size of info_hash_entry and
  // not of the base entry, so that head has room.
  if (entry == nullptr) {
    entry = static_cast<oxl_hash_entry *>(oxl_hash_allocate(table, sizeof(info_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = oxl_hash_newfunc(entry, table, string);
  // An empty list, so that insert_info_hash_table can link its first node without a special case.
  if (entry != nullptr)
    reinterpret_cast<info_hash_entry *>(entry)->head = nullptr;
  return entry;
}

static info_hash_table *create_info_hash_table(oxl *abfd)
{
  auto *table = static_cast<info_hash_table *>(oxl_alloc(abfd, sizeof(info_hash_table)));
  if (table == nullptr)
    return nullptr;
  if (!oxl_hash_table_init(&table->base, info_hash_table_newfunc, sizeof(info_hash_entry))) {
    oxl_release(abfd, table);
    return nullptr;
  }
  return table;
}

// Adds info at the head of the name's list. Duplicate names are expected: they share one hash
// entry and get a node each, and the last one entered is found first.
static bool insert_info_hash_table(info_hash_table *table, const char *key, void *info)
{
  auto *entry = reinterpret_cast<info_hash_entry *>(oxl_hash_lookup(&table->base, key, true, false));
  if (entry == nullptr)
    return false;
  auto *node = static_cast<info_list_node *>(oxl_hash_allocate(&table->base, sizeof(info_list_node)));
  if (node == nullptr)
    return false;
  node->info = info;
  node->next = entry->head;
  entry->head = node;
  return true;
}

// Reverses a list in place through the given link member, so one function serves both the
// prev_func and the prev_var lists.
template <typename T>
static T *reverse_list(T *head, T *T::*link)
{
  T *prev = nullptr;
  while (head != nullptr) {
    T *next = head->*link;
    head->*link = prev;
    prev = head;
    head = next;
  }
  return prev;
}

static bool comp_unit_hash_info(dwarf2_stash *stash, comp_unit *unit)
{
  OXL_ASSERT(stash->info_hash_status != STASH_INFO_HASH_DISABLED);
  if (!comp_unit_maybe_decode_line_info(unit))
    return false;
  // Entering a unit twice would double its nodes in the tables.
  OXL_ASSERT(!unit->cached);
  bool okay = true;

  // The lists are newest first; enter them in DIE order.
  unit->function_table = reverse_list(unit->function_table, &funcinfo::prev_func);
  for (funcinfo *f = unit->function_table; f != nullptr && okay; f = f->prev_func)
    if (f->name != nullptr)
      okay = insert_info_hash_table(stash->funcinfo_hash_table, f->name, f);
  // Restores the newest-first order that the other lookups rely on. This runs even after a failed
  // insertion, which only stops the loop above.
  unit->function_table = reverse_list(unit->function_table, &funcinfo::prev_func);

  unit->variable_table = reverse_list(unit->variable_table, &varinfo::prev_var);
  // The same conditions as in lookup_symbol_in_variable_table, so the lookup by hash has only the
  // address left to compare.
  for (varinfo *v = unit->variable_table; v != nullptr && okay; v = v->prev_var)
    if (!v->stack && v->file != nullptr && v->name != nullptr)
      okay = insert_info_hash_table(stash->varinfo_hash_table, v->name, v);
  unit->variable_table = reverse_list(unit->variable_table, &varinfo::prev_var);

  unit->cached = true;
  return okay;
}

bool stash_maybe_update_info_hash_tables(dwarf2_stash *stash)
{
  if (stash->all_comp_units == stash->hash_units_head)
    return true;
  // Starts just after the newest unit already entered, or at the oldest unit when there is none,
  // and moves towards newer ones. With units 1 to 3 entered and 4 and 5 new, it enters 4 and then
  // 5, so that newer units come first in the name lists.
  comp_unit *each = stash->hash_units_head != nullptr ? stash->hash_units_head->prev_unit : stash->last_comp_unit;
  while (each != nullptr) {
    if (!comp_unit_hash_info(stash, each)) {
      // Tables that hold only some of the names would miss matches, so one failure turns them off.
      stash->info_hash_status = STASH_INFO_HASH_DISABLED;
      return false;
    }
    each = each->prev_unit;
  }
  stash->hash_units_head = stash->all_comp_units;
  return true;
}

bool stash_maybe_enable_info_hash_tables(dwarf2_stash *stash)
{
  // The first 100 calls, counting from 0, only count and return false; the next one creates the
  // tables. A few lookups do not repay the cost of building them.
  if (stash->info_hash_count < 100) {
    stash->info_hash_count++;
    return false;
  }
  stash->funcinfo_hash_table = create_info_hash_table(stash->debug_oxl);
  stash->varinfo_hash_table = create_info_hash_table(stash->debug_oxl);
  if (stash->funcinfo_hash_table == nullptr || stash->varinfo_hash_table == nullptr) {
    stash->info_hash_status = STASH_INFO_HASH_DISABLED;
    return false;
  }
  // The tables are still empty at this point; stash_maybe_update_info_hash_tables fills them.
  stash->info_hash_status = STASH_INFO_HASH_ON;
  return true;
}

// The same answers as the walk over the units (dwarf2-lookup.cpp): a
// name's list holds its entries newest unit first, each unit's in the
// order its own lists keep them; a function counts only in a unit marked
// as one that may hold the address.
bool stash_find_line_fast(dwarf2_stash *stash, asymbol *sym, oxl_vma addr, const char **filename_ptr,
                          unsigned int *linenumber_ptr)
{
  if (sym->name == nullptr)
    return false;
  if (sym->flags & OXL_SYM_FUNCTION) {
    auto *entry = reinterpret_cast<info_hash_entry *>(
        oxl_hash_lookup(&stash->funcinfo_hash_table->base, sym->name, false, false));
    if (entry == nullptr)
      return false;
    funcinfo *best = nullptr;
    oxl_vma best_len = 0;
    for (info_list_node *n = entry->head; n != nullptr; n = n->next) {
      auto *f = static_cast<funcinfo *>(n->info);
      // Comparing stamps means that a new stamp in the stash unmarks all units at once, with no
      // pass to clear them.
      if (f->unit->lookup_stamp != stash->lookup_stamp)
        continue;
      for (arange *a = &f->ranges; a != nullptr; a = a->next)
        if (addr >= a->low && addr < a->high && (best == nullptr || a->high - a->low < best_len)) {
          best = f;
          best_len = a->high - a->low;
        }
    }
    if (best == nullptr)
      return false;
    *filename_ptr = best->file;
    *linenumber_ptr = best->line;
    return true;
  }
  auto *entry =
      reinterpret_cast<info_hash_entry *>(oxl_hash_lookup(&stash->varinfo_hash_table->base, sym->name, false, false));
  if (entry == nullptr)
    return false;
  for (info_list_node *n = entry->head; n != nullptr; n = n->next) {
    auto *v = static_cast<varinfo *>(n->info);
    // The first match in the list answers; the exact address is enough here, so no unit stamp is
    // checked.
    if (v->addr == addr) {
      *filename_ptr = v->file;
      *linenumber_ptr = v->line;
      return true;
    }
  }
  return false;
}

// ---- Inliner chain and symbol bias ----------------------------------------------------------

bool _oxl_dwarf2_find_inliner_info(oxl *, const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr, void **pinfo)
{
  auto *stash = pinfo != nullptr ? static_cast<dwarf2_stash *>(*pinfo) : nullptr;
  if (stash == nullptr)
    return false;
  // Each call reports one call site and steps outwards. For C inlined in B, itself inlined in A,
  // the first call gives the place in B where C was inlined, the second the place in A where B
  // was, and the third returns false because A has no caller.
  funcinfo *f = stash->inliner_chain;
  if (f == nullptr || f->caller_func == nullptr)
    return false;
  *filename_ptr = f->caller_file;
  *functionname_ptr = f->caller_func->name;
  *linenumber_ptr = f->caller_line;
  stash->inliner_chain = f->caller_func;
  return true;
}

// Returns how far the addresses in the debug information lie from those of the symbols, judged by
// the first function that both name: a low address of 0x401000 against a symbol at 0x1000 gives
// 0x400000. A result of 0 can mean equal addresses or no match.
oxl_signed_vma _oxl_dwarf2_find_symbol_bias(asymbol **symbols, void **pinfo)
{
  auto *stash = pinfo != nullptr ? static_cast<dwarf2_stash *>(*pinfo) : nullptr;
  if (stash == nullptr || symbols == nullptr)
    return 0;
  for (comp_unit *unit = stash->all_comp_units; unit != nullptr; unit = unit->next_unit) {
    // The unit may not have been scanned yet. The result is not checked, because a unit left
    // without functions simply adds nothing to the search.
    if (unit->function_table == nullptr)
      comp_unit_maybe_decode_line_info(unit);
    for (funcinfo *f = unit->function_table; f != nullptr; f = f->prev_func) {
      // A low address of 0 is taken as no usable range and would give a false bias.
      if (f->name == nullptr || f->ranges.low == 0)
        continue;
      for (asymbol **s = symbols; *s != nullptr; s++)
        if (((*s)->flags & OXL_SYM_FUNCTION) && (*s)->section != nullptr && (*s)->name != nullptr &&
            strcmp((*s)->name, f->name) == 0)
          return static_cast<oxl_signed_vma>(f->ranges.low - ((*s)->value + (*s)->section->vma));
    }
  }
  return 0;
}
