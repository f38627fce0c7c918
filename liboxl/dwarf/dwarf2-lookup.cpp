// The entry to the DWARF 2-5 reader: loading the reader state of a handle
// (its .debug_info, possibly from a separate debug file), temporary
// addresses for the sections of relocatable files, the nearest-line and
// find-line lookups that read units lazily, and clean-up.

#include "dwarf2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <korvel/config.h>

const char *_oxl_debug_file_directory = KORVEL_DEBUGDIR;

static const char linkonce_info_prefix[] = ".zun.linkonce.wi.";

static bool is_linkonce_info(const char *name)
{
  return strncmp(name, linkonce_info_prefix, sizeof linkonce_info_prefix - 1) == 0;
}

static oxl_size_type section_data_size(const asection *sec)
{
  const oxl_size_type rawsize = oxl_section_rawsize(sec);
  return rawsize != 0 ? rawsize : sec->size;
}

static oxl_vma section_base(const asection *sec)
{
  return oxl_output_section(sec) != nullptr ? oxl_output_section(sec)->vma + oxl_output_offset(sec) : sec->vma;
}

// ---- Sections of the state -----------------------------------------------------

static asection *find_debug_info(oxl *abfd, const dwarf_debug_section *debug_sections, asection *after)
{
  const char *plain = debug_sections[debug_info].uncompressed_name;
  const char *compressed = debug_sections[debug_info].compressed_name;
  if (after == nullptr) {
    asection *msec = oxl_get_section_by_name(abfd, plain);
    if (msec == nullptr)
      msec = oxl_get_section_by_name(abfd, compressed);
    if (msec != nullptr)
      return msec;
    for (msec = abfd->sections; msec != nullptr; msec = msec->next)
      if (is_linkonce_info(msec->name))
        return msec;
    return nullptr;
  }
  for (asection *msec = after->next; msec != nullptr; msec = msec->next)
    if (strcmp(msec->name, plain) == 0 || (compressed != nullptr && strcmp(msec->name, compressed) == 0) ||
        is_linkonce_info(msec->name))
      return msec;
  return nullptr;
}

static bool save_section_vma(const oxl *abfd, dwarf2_stash *stash)
{
  stash->sec_vma_count = abfd->section_count;
  if (abfd->section_count == 0)
    return true;
  stash->sec_vma = static_cast<oxl_vma *>(oxl_malloc2(abfd->section_count, sizeof(oxl_vma)));
  if (stash->sec_vma == nullptr)
    return false;
  unsigned int i = 0;
  for (asection *s = abfd->sections; s != nullptr && i < abfd->section_count; s = s->next)
    stash->sec_vma[i++] = section_base(s);
  stash->sec_vma_count = i;
  return true;
}

static bool section_vma_same(const oxl *abfd, const dwarf2_stash *stash)
{
  if (abfd->section_count != stash->sec_vma_count)
    return false;
  unsigned int i = 0;
  for (asection *s = abfd->sections; s != nullptr && i < stash->sec_vma_count; s = s->next, i++)
    if (section_base(s) != stash->sec_vma[i])
      return false;
  return true;
}

static void unset_sections(dwarf2_stash *stash)
{
  for (int i = 0; i < stash->adjusted_section_count; i++)
    stash->adjusted_sections[i].section->vma = 0;
}

// Sections of a debug file that match the image's by name and position
// take the image's addresses.
static void set_debug_vma(oxl *orig_oxl, oxl *debug_oxl)
{
  asection *s = orig_oxl->sections;
  asection *d = debug_oxl->sections;
  for (; s != nullptr && d != nullptr; s = s->next, d = d->next) {
    if (d->flags & OXL_SEC_DEBUGGING)
      break;
    if (strcmp(s->name, d->name) == 0) {
      oxl_section_link(d)->output_section = oxl_output_section(s);
      oxl_section_link(d)->output_offset = oxl_output_offset(s);
      d->vma = s->vma;
    }
  }
}

// In a relocatable file every section sits at 0; give the code and data
// sections and the .debug_info sections distinct addresses so that an
// address names one place.
static bool place_sections(oxl *orig_oxl, dwarf2_stash *stash)
{
  if (stash->adjusted_section_count != 0) {
    for (int i = 0; i < stash->adjusted_section_count; i++)
      stash->adjusted_sections[i].section->vma = stash->adjusted_sections[i].adj_vma;
    return true;
  }
  const char *debug_info_name = stash->debug_sections[debug_info].uncompressed_name;
  auto candidate = [&](oxl *abfd, asection *sect, bool *is_debug_info) {
    const asection *osec = oxl_output_section(sect);
    if (osec != nullptr && osec != sect && (sect->flags & OXL_SEC_DEBUGGING) == 0)
      return false;
    if (sect->vma != 0)
      return false;
    *is_debug_info = strcmp(sect->name, debug_info_name) == 0 || is_linkonce_info(sect->name);
    return *is_debug_info || ((sect->flags & OXL_SEC_ALLOC) != 0 && abfd == orig_oxl);
  };

  int count = 0;
  for (oxl *abfd = orig_oxl;;) {
    bool dbg;
    for (asection *sect = abfd->sections; sect != nullptr; sect = sect->next)
      if (candidate(abfd, sect, &dbg))
        count++;
    if (abfd == stash->debug_oxl)
      break;
    abfd = stash->debug_oxl;
  }
  if (count <= 1) {
    stash->adjusted_section_count = -1;
    return true;
  }
  auto *p = static_cast<adjusted_section *>(oxl_malloc2(static_cast<oxl_size_type>(count), sizeof(adjusted_section)));
  if (p == nullptr)
    return false;
  stash->adjusted_sections = p;
  stash->adjusted_section_count = count;

  oxl_vma last_vma = 0, last_dwarf = 0;
  int n = 0;
  for (oxl *abfd = orig_oxl;;) {
    for (asection *sect = abfd->sections; sect != nullptr && n < count; sect = sect->next) {
      bool dbg;
      if (!candidate(abfd, sect, &dbg))
        continue;
      oxl_size_type sz = section_data_size(sect);
      if (dbg) {
        // Placed end to end whatever alignment the file gives them: these
        // addresses only tell the units of one section from another's.
        sect->vma = last_dwarf;
        last_dwarf += sz;
      } else {
        unsigned int ap = sect->alignment_power < 63 ? sect->alignment_power : 63;
        oxl_vma align = static_cast<oxl_vma>(1) << ap;
        last_vma = (last_vma + align - 1) & ~(align - 1);
        sect->vma = last_vma;
        last_vma += sz;
      }
      p[n].section = sect;
      p[n].adj_vma = sect->vma;
      n++;
    }
    if (abfd == stash->debug_oxl)
      break;
    abfd = stash->debug_oxl;
  }
  if (orig_oxl != stash->debug_oxl)
    set_debug_vma(orig_oxl, stash->debug_oxl);
  return true;
}

// ---- Loading the state -----------------------------------------------------------

static bool read_debug_info_sections(dwarf2_stash *stash, oxl *debug_oxl, asection *first, asymbol **symbols)
{
  const dwarf_debug_section *debug_sections = stash->debug_sections;
  if (find_debug_info(debug_oxl, debug_sections, first) == nullptr) {
    if (!read_section(debug_oxl, &debug_sections[debug_info], symbols, 0, &stash->info))
      return false;
  } else {
    oxl_size_type total = 0;
    for (asection *msec = first; msec != nullptr; msec = find_debug_info(debug_oxl, debug_sections, msec)) {
      oxl_size_type sz = section_data_size(msec);
      if (!oxl_section_fits_file(debug_oxl, msec, sz) || total + sz < total || total + sz + 1 == 0) {
        oxl_set_error(oxl_error_no_memory);
        return false;
      }
      total += sz;
    }
    auto *buf = static_cast<oxl_byte *>(oxl_malloc(total + 1));
    if (buf == nullptr)
      return false;
    oxl_size_type at = 0;
    for (asection *msec = first; msec != nullptr; msec = find_debug_info(debug_oxl, debug_sections, msec)) {
      oxl_size_type sz = section_data_size(msec);
      if (sz == 0)
        continue;
      if (oxl_simple_get_relocated_section_contents(debug_oxl, msec, buf + at, symbols) == nullptr) {
        free(buf);
        return false;
      }
      at += sz;
    }
    buf[total] = 0;
    stash->info.buf = buf;
    stash->info.size = total;
  }
  stash->info_buffer = stash->info.buf;
  stash->info_ptr = stash->info.buf;
  stash->info_end = stash->info.buf + stash->info.size;
  stash->info_sec = first;
  stash->sec_info_ptr = stash->info.buf;
  return true;
}

bool _oxl_dwarf2_slurp_debug_info(oxl *abfd, oxl *debug_oxl, const dwarf_debug_section *debug_sections,
                                  asymbol **symbols, void **pinfo, bool do_place)
{
  auto *stash = static_cast<dwarf2_stash *>(*pinfo);
  if (stash != nullptr && stash->abfd == abfd && section_vma_same(abfd, stash)) {
    if (stash->debug_oxl == nullptr)
      return false;
    return !do_place || place_sections(abfd, stash);
  }
  if (stash != nullptr) {
    _oxl_dwarf2_cleanup_debug_info(abfd, pinfo);
    memset(stash, 0, sizeof *stash);
  } else {
    stash = static_cast<dwarf2_stash *>(oxl_zalloc(abfd, sizeof(dwarf2_stash)));
    if (stash == nullptr)
      return false;
  }
  stash->abfd = abfd;
  stash->debug_sections = debug_sections;
  stash->syms = symbols;
  if (!save_section_vma(abfd, stash))
    return false;
  *pinfo = stash;

  if (debug_oxl == nullptr)
    debug_oxl = abfd;
  asection *msec = find_debug_info(debug_oxl, debug_sections, nullptr);
  if (msec == nullptr && abfd == debug_oxl) {
    char *debug_filename = oxl_follow_build_id_debuglink(abfd, _oxl_debug_file_directory);
    if (debug_filename == nullptr)
      debug_filename = oxl_follow_zun_debuglink(abfd, _oxl_debug_file_directory);
    if (debug_filename == nullptr)
      return false;
    debug_oxl = _oxl_openr_found(debug_filename, nullptr);
    free(debug_filename);
    if (debug_oxl == nullptr)
      return false;
    debug_oxl->flags |= OXL_FILE_DECOMPRESS;
    if (!oxl_check_format(debug_oxl, OXL_FORMAT_OBJECT) ||
        (msec = find_debug_info(debug_oxl, debug_sections, nullptr)) == nullptr ||
        !oxl_generic_link_read_symbols(debug_oxl)) {
      oxl_close(debug_oxl);
      return false;
    }
    symbols = debug_oxl->outsymbols;
    stash->syms = symbols;
    stash->close_on_cleanup = true;
  }
  if (msec == nullptr)
    return false;
  stash->debug_oxl = debug_oxl;
  if (do_place && !place_sections(abfd, stash))
    return false;
  return read_debug_info_sections(stash, debug_oxl, msec, symbols);
}

// ---- The unit index ------------------------------------------------------------------

static bool rebuild_unit_ranges(dwarf2_stash *stash)
{
  unsigned int nranges = 0, nunranged = 0;
  for (comp_unit *u = stash->all_comp_units; u != nullptr; u = u->next_unit) {
    if (u->ranges.high == 0)
      nunranged++;
    else
      for (arange *a = &u->ranges; a != nullptr; a = a->next)
        nranges++;
  }
  free(stash->unit_ranges);
  free(stash->unranged_units);
  stash->unit_ranges = nullptr;
  stash->unranged_units = nullptr;
  stash->unit_range_count = stash->unranged_count = 0;
  if (nranges != 0 &&
      (stash->unit_ranges = static_cast<unit_range *>(oxl_malloc2(nranges, sizeof(unit_range)))) == nullptr)
    return false;
  if (nunranged != 0 &&
      (stash->unranged_units = static_cast<comp_unit **>(oxl_malloc2(nunranged, sizeof(comp_unit *)))) == nullptr)
    return false;
  for (comp_unit *u = stash->all_comp_units; u != nullptr; u = u->next_unit) {
    if (u->ranges.high == 0)
      stash->unranged_units[stash->unranged_count++] = u;
    else
      for (arange *a = &u->ranges; a != nullptr; a = a->next)
        stash->unit_ranges[stash->unit_range_count++] = {a->low, a->high, 0, u};
  }
  unit_range *r = stash->unit_ranges;
  std::sort(r, r + stash->unit_range_count, [](const unit_range &a, const unit_range &b) { return a.low < b.low; });
  oxl_vma max_high = 0;
  for (unsigned int i = 0; i < stash->unit_range_count; i++) {
    max_high = std::max(max_high, r[i].high);
    r[i].max_high = max_high;
  }
  stash->unit_ranges_dirty = false;
  return true;
}

// The units whose ranges are empty or hold addr, newest first (the order
// a walk of the unit list would visit them in).  The index is built once
// every unit is read, from the ranges the units state themselves: what a
// unit's line table adds when it is decoded does not widen it, so that the
// units a lookup weighs never depend on which were decoded before.
static bool units_for_address(dwarf2_stash *stash, oxl_vma addr, comp_unit ***out, unsigned int *count)
{
  *out = nullptr;
  *count = 0;
  if (stash->unit_ranges_dirty && !rebuild_unit_ranges(stash))
    return false;
  unit_range *r = stash->unit_ranges;
  unsigned int n = stash->unit_range_count;
  unsigned int lo = 0, hi = n;
  while (lo < hi) {
    unsigned int mid = (lo + hi) / 2;
    if (r[mid].max_high <= addr)
      lo = mid + 1;
    else
      hi = mid;
  }
  unsigned int cap = stash->unranged_count + 8;
  auto **list = static_cast<comp_unit **>(oxl_malloc2(cap, sizeof(comp_unit *)));
  if (list == nullptr)
    return false;
  unsigned int k = 0;
  for (unsigned int i = lo; i < n && r[i].low <= addr; i++) {
    if (addr >= r[i].high || r[i].unit->error)
      continue;
    if (std::find(list, list + k, r[i].unit) != list + k)
      continue;
    if (k == cap) {
      cap *= 2;
      auto **grown = static_cast<comp_unit **>(oxl_realloc(list, cap * sizeof(comp_unit *)));
      if (grown == nullptr) {
        free(list);
        return false;
      }
      list = grown;
    }
    list[k++] = r[i].unit;
  }
  for (unsigned int i = 0; i < stash->unranged_count; i++)
    list[k++] = stash->unranged_units[i];
  std::sort(list, list + k, [](const comp_unit *a, const comp_unit *b) { return a->order > b->order; });
  *out = list;
  *count = k;
  return true;
}

static void link_new_unit(dwarf2_stash *stash, comp_unit *each)
{
  each->next_unit = stash->all_comp_units;
  if (stash->all_comp_units != nullptr)
    stash->all_comp_units->prev_unit = each;
  else
    stash->last_comp_unit = each;
  stash->all_comp_units = each;
  each->order = stash->unit_count++;
  stash->unit_ranges_dirty = true;
}

// Reads every unit not read yet.  A unit that cannot be read is reported
// once and skipped whole; one that overruns the section ends the reading,
// since nothing after it can be trusted.
static void read_remaining_units(dwarf2_stash *stash)
{
  while (stash->info_ptr < stash->info_end) {
    oxl *debug_oxl = stash->debug_oxl;
    oxl_byte *info_ptr_unit = stash->info_ptr;
    oxl_byte *end = stash->info_end;
    // The unit's length: 4 bytes, or all ones and then 8 (64-bit DWARF),
    // or 0 and then 4 (the older 64-bit form).
    byte_reader unit_length = dwarf_reader(debug_oxl, info_ptr_unit, end);
    unsigned int offset_size = 4;
    uint64_t length = unit_length.u32();
    if (length == 0xffffffff) {
      length = unit_length.u64();
      offset_size = 8;
    } else if (length == 0) {
      length = unit_length.u32();
      offset_size = 8;
    }
    oxl_byte *p = info_ptr_unit + unit_length.pos;
    stash->info_ptr = p;
    if (length == 0)
      continue;
    if (length > static_cast<uint64_t>(end - p)) {
      stash->info_ptr = end;
      break;
    }
    oxl_byte *unit_end = p + length;
    comp_unit *each = parse_comp_unit(stash, p, unit_end, info_ptr_unit, offset_size);
    stash->info_ptr = unit_end;
    if (each != nullptr)
      link_new_unit(stash, each);
    if (stash->info_sec != nullptr &&
        static_cast<oxl_size_type>(stash->info_ptr - stash->sec_info_ptr) == section_data_size(stash->info_sec)) {
      stash->info_sec = find_debug_info(stash->debug_oxl, stash->debug_sections, stash->info_sec);
      stash->sec_info_ptr = stash->info_ptr;
    }
  }
}

// A lookup by symbol without the name tables: a function is the shortest
// one of its name whose range holds the address, over the units that may
// hold it (the newest unit first, the first of equal ones kept); a
// variable is the first of its name at the address in any unit.  The name
// tables give the same answers.
static bool find_line_in_units(dwarf2_stash *stash, comp_unit **cands, unsigned int ncands, asymbol *symbol,
                               oxl_vma addr, const char **filename_ptr, unsigned int *linenumber_ptr)
{
  if ((symbol->flags & OXL_SYM_FUNCTION) != 0) {
    funcinfo *best = nullptr;
    oxl_vma best_len = 0;
    for (unsigned int i = 0; i < ncands; i++)
      if (comp_unit_maybe_decode_line_info(cands[i]))
        comp_unit_best_function(cands[i], symbol, addr, &best, &best_len);
    if (best == nullptr)
      return false;
    *filename_ptr = best->file;
    *linenumber_ptr = best->line;
    return true;
  }
  for (comp_unit *each = stash->all_comp_units; each != nullptr; each = each->next_unit)
    if (comp_unit_find_line(each, symbol, addr, filename_ptr, linenumber_ptr))
      return true;
  return false;
}

// ---- Lookups --------------------------------------------------------------------------

bool _oxl_dwarf2_find_nearest_line(oxl *abfd, asymbol **symbols, asymbol *symbol, asection *section, oxl_vma offset,
                                   const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr, unsigned int *discriminator_ptr,
                                   const dwarf_debug_section *debug_sections, unsigned int addr_size, void **pinfo)
{
  *filename_ptr = nullptr;
  if (functionname_ptr != nullptr)
    *functionname_ptr = nullptr;
  *linenumber_ptr = 0;
  if (discriminator_ptr != nullptr)
    *discriminator_ptr = 0;

  bool do_line = symbol != nullptr;
  if (do_line)
    OXL_ASSERT(section == nullptr && offset == 0 && functionname_ptr == nullptr);
  else
    OXL_ASSERT(section != nullptr && functionname_ptr != nullptr);
  if (addr_size == 0)
    addr_size = 4;
  OXL_ASSERT(addr_size == 4 || addr_size == 8);
  if (do_line ? symbol->section == nullptr : section == nullptr)
    return false;

  bool do_place = (abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) == 0;
  bool found = false;
  funcinfo *function = nullptr;
  oxl_vma addr;
  oxl_vma sec_base;
  dwarf2_stash *stash;
  comp_unit **cands = nullptr;
  unsigned int ncands = 0;

  if (!_oxl_dwarf2_slurp_debug_info(abfd, nullptr, debug_sections, symbols, pinfo, do_place)) {
    stash = static_cast<dwarf2_stash *>(*pinfo);
    if (do_place && stash != nullptr)
      unset_sections(stash);
    return false;
  }
  stash = static_cast<dwarf2_stash *>(*pinfo);

  if (do_line) {
    section = symbol->section;
    addr = symbol->value;
  } else {
    addr = offset;
    // A data address that a symbol names exactly is looked up as that
    // symbol, which finds variables.
    if (symbols != nullptr && (section->flags & OXL_SEC_CODE) == 0) {
      for (asymbol **tmp = symbols; *tmp != nullptr; tmp++) {
        asymbol *s = *tmp;
        if (s->owner == abfd && s->section == section && s->value == offset && (s->flags & OXL_SYM_SECTION_SYM) == 0) {
          symbol = s;
          do_line = true;
          if (s->flags & OXL_SYM_GLOBAL)
            break;
        }
      }
    }
  }
  sec_base = section_base(section);
  addr += sec_base;

  if (stash->info_buffer == nullptr)
    goto done;
  // Every unit is read before the first search, and a lookup weighs all
  // the units that may hold its address: which units answer never
  // depends on the questions asked before.
  read_remaining_units(stash);
  stash->inliner_chain = nullptr;
  if (!units_for_address(stash, addr, &cands, &ncands))
    goto done;

  if (do_line) {
    if (stash->info_hash_status == STASH_INFO_HASH_OFF)
      stash_maybe_enable_info_hash_tables(stash);
    if (stash->info_hash_status == STASH_INFO_HASH_ON)
      stash_maybe_update_info_hash_tables(stash);
    stash->lookup_stamp++;
    for (unsigned int i = 0; i < ncands; i++)
      cands[i]->lookup_stamp = stash->lookup_stamp;
    if (stash->info_hash_status == STASH_INFO_HASH_ON)
      found = stash_find_line_fast(stash, symbol, addr, filename_ptr, linenumber_ptr);
    else
      found = find_line_in_units(stash, cands, ncands, symbol, addr, filename_ptr, linenumber_ptr);
  } else {
    // Among the units whose sequences hold the address the shortest
    // sequence wins (the earlier unit on a tie); a unit's answer counts
    // even when its row has line 0 (a literal pool, say).
    uint64_t min_range = ~static_cast<uint64_t>(0);
    funcinfo *unplaced = nullptr;
    for (unsigned int i = 0; i < ncands; i++) {
      const char *local_filename = nullptr;
      funcinfo *local_function = nullptr;
      unsigned int local_line = 0, local_disc = 0;
      uint64_t range =
          comp_unit_find_nearest_line(cands[i], addr, &local_filename, &local_function, &local_line, &local_disc);
      if (range != 0 && range <= min_range) {
        if (local_filename != nullptr)
          *filename_ptr = local_filename;
        if (local_function != nullptr)
          function = local_function;
        if (discriminator_ptr != nullptr && local_disc != 0)
          *discriminator_ptr = local_disc;
        if (local_line != 0)
          *linenumber_ptr = local_line;
        min_range = range;
        found = true;
      } else if (range == 0 && local_function != nullptr) {
        unplaced = local_function;
      }
    }
    // No line: the function that the earliest unit holding the address
    // names still is the answer's function.
    if (!found)
      function = unplaced;
    stash->inliner_chain = function != nullptr && function->tag == DW_TAG_inlined_subroutine ? function : nullptr;
  }

done:
  free(cands);
  if (functionname_ptr != nullptr && function != nullptr) {
    *functionname_ptr = function->name;
    if (!function->is_linkage) {
      // The format's symbol table has the linkage name of a function that
      // starts where its symbol does.  Asked afresh each time, so that the
      // answer is the address's own.
      const oxl_format_hooks *hooks = oxl_format_hooks_of(abfd);
      const char *symbol_name = nullptr;
      asymbol *fun = hooks != nullptr && hooks->find_function != nullptr
                         ? hooks->find_function(abfd, symbols, section, offset,
                                                *filename_ptr != nullptr ? nullptr : filename_ptr, &symbol_name)
                         : nullptr;
      if (fun != nullptr && fun->value + sec_base == function->ranges.low)
        *functionname_ptr = symbol_name;
    }
  }
  if (do_place)
    unset_sections(stash);
  return found;
}

// ---- Clean-up ------------------------------------------------------------------------------

void free_unit_heap_parts(comp_unit *unit)
{
  free_unit_abbrevs(unit);
  if (unit->line_table != nullptr) {
    free(unit->line_table->files);
    unit->line_table->files = nullptr;
    free(unit->line_table->dirs);
    unit->line_table->dirs = nullptr;
  }
  for (funcinfo *f = unit->function_table; f != nullptr; f = f->prev_func) {
    free(f->file);
    f->file = nullptr;
    free(f->caller_file);
    f->caller_file = nullptr;
  }
  for (varinfo *v = unit->variable_table; v != nullptr; v = v->prev_var) {
    free(v->file);
    v->file = nullptr;
  }
  free(unit->lookup_funcinfo_table);
  unit->lookup_funcinfo_table = nullptr;
}

void _oxl_dwarf2_cleanup_debug_info(oxl *abfd, void **pinfo)
{
  if (abfd == nullptr || pinfo == nullptr || *pinfo == nullptr)
    return;
  auto *stash = static_cast<dwarf2_stash *>(*pinfo);
  for (comp_unit *each = stash->all_comp_units; each != nullptr; each = each->next_unit)
    free_unit_heap_parts(each);
  if (stash->funcinfo_hash_table != nullptr)
    oxl_hash_table_free(&stash->funcinfo_hash_table->base);
  if (stash->varinfo_hash_table != nullptr)
    oxl_hash_table_free(&stash->varinfo_hash_table->base);
  for (dwarf_buffer *b : {&stash->abbrev, &stash->line, &stash->str, &stash->line_str, &stash->ranges, &stash->info,
                          &stash->alt_str, &stash->alt_info})
    free(b->buf);
  if (stash->close_on_cleanup && stash->debug_oxl != nullptr)
    oxl_close(stash->debug_oxl);
  free(stash->sec_vma);
  free(stash->adjusted_sections);
  if (stash->alt_oxl != nullptr)
    oxl_close(stash->alt_oxl);
  free(stash->unit_ranges);
  free(stash->unranged_units);
  // Whatever pointed into the freed parts must not be used again.
  memset(stash, 0, sizeof *stash);
}
