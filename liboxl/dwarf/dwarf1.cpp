// Nearest line from DWARF version 1 (sections .debug and .line).
//
// .debug is a flat sequence of entries: a 4-byte length (the entry's whole
// size), a 2-byte tag, then attributes, each a 2-byte code whose low four
// bits give the form of the value that follows.  Entries are chained by
// AT_sibling references (offsets into .debug); a compilation unit's
// children follow it directly.  .line holds per unit a table: length, base
// address, then 10-byte rows (line, position in line, address offset).

#include "oxl-dwarf.h"

#include "oxl-internal.h"
#include "oxl-reloc.h"

#include <algorithm>
#include <cstring>

namespace {

enum : unsigned int {
  TAG_entry_point = 0x0003,
  TAG_global_subroutine = 0x0006,
  TAG_compile_unit = 0x0011,
  TAG_subroutine = 0x0014,
  TAG_inlined_subroutine = 0x001d,
};

enum : unsigned int {
  AT_sibling = 0x0012,
  AT_name = 0x0038,
  AT_stmt_list = 0x0106,
  AT_low_pc = 0x0111,
  AT_high_pc = 0x0121,
};

enum : unsigned int {
  FORM_ADDR = 1,
  FORM_REF = 2,
  FORM_BLOCK2 = 3,
  FORM_BLOCK4 = 4,
  FORM_DATA2 = 5,
  FORM_DATA4 = 6,
  FORM_DATA8 = 7,
  FORM_STRING = 8,
};

struct dwarf1_func {
  dwarf1_func *prev;
  const char *name;
  uint32_t low_pc;
  uint32_t high_pc;
};

struct linenumber {
  uint32_t addr;
  uint32_t linenumber;
};

struct dwarf1_unit {
  dwarf1_unit *prev;
  const char *name;
  uint32_t low_pc;
  uint32_t high_pc;
  bool has_stmt_list;
  uint32_t stmt_list_offset;
  oxl_byte *first_child;
  uint32_t line_count;
  linenumber *linenumber_table;
  dwarf1_func *func_list;
  bool lines_read;
  bool funcs_read;
};

struct dwarf1_stash {
  oxl *abfd;
  asymbol **syms;
  dwarf1_unit *lcl_unit;
  oxl_byte *debug_section;
  oxl_byte *debug_section_end;
  oxl_byte *line_section;
  oxl_byte *line_section_end;
  oxl_byte *current_die;
  bool line_tried;
};

struct die_info {
  uint32_t length;
  uint32_t sibling;
  uint32_t low_pc;
  uint32_t high_pc;
  uint32_t stmt_list_offset;
  const char *name;
  bool has_stmt_list;
  unsigned int tag;
};

// A row of a .line table.
struct line_row_record {
  unsigned char line[4];
  unsigned char position[2];  // in the line; not used
  unsigned char addr[4];      // from the table's base address
};
static_assert(sizeof(line_row_record) == 10);

// Whole section contents, relocated, in the arena with a NUL after them
// (so that strings at the end of the section are terminated).
oxl_byte *read_whole_section(oxl *abfd, asection *sec, asymbol **syms, oxl_byte **end)
{
  oxl_size_type size = oxl_section_rawsize(sec) != 0 ? oxl_section_rawsize(sec) : sec->size;
  if (size + 1 == 0)
    return nullptr;
  if (!oxl_section_fits_file(abfd, sec, size))
    return nullptr;
  auto *buf = static_cast<oxl_byte *>(oxl_alloc(abfd, size + 1));
  if (buf == nullptr)
    return nullptr;
  if (size != 0 && oxl_simple_get_relocated_section_contents(abfd, sec, buf, syms) == nullptr)
    return nullptr;
  buf[size] = 0;
  *end = buf + size;
  return buf;
}

bool parse_die(oxl *abfd, die_info *die, oxl_byte *p, oxl_byte *end)
{
  memset(die, 0, sizeof *die);
  byte_reader at = oxl_data_reader(abfd, p, static_cast<oxl_size_type>(end - p));
  die->length = at.u32();
  if (!at.ok() || die->length == 0 || die->length > at.length)
    return false;
  if (die->length < 6) {
    die->tag = 0;  // padding
    return true;
  }
  // Nothing of the entry is read past its own end.
  byte_reader entry = at.until(die->length);
  die->tag = entry.u16();
  while (entry.has(2)) {
    auto attr = static_cast<unsigned int>(entry.u16());
    switch (attr & 0xf) {
    case FORM_ADDR:
    case FORM_REF:
    case FORM_DATA4: {
      // A value cut off by the entry's end is not kept.
      const bool whole = entry.has(4);
      const uint32_t v = entry.u32();
      if (!whole)
        break;
      if (attr == AT_sibling)
        die->sibling = v;
      else if (attr == AT_stmt_list) {
        die->stmt_list_offset = v;
        die->has_stmt_list = true;
      } else if (attr == AT_low_pc)
        die->low_pc = v;
      else if (attr == AT_high_pc)
        die->high_pc = v;
      break;
    }
    case FORM_DATA2:
      entry.skip(2);
      break;
    case FORM_DATA8:
      entry.skip(8);
      break;
    case FORM_BLOCK2:
    case FORM_BLOCK4: {
      const size_t lenlen = (attr & 0xf) == FORM_BLOCK2 ? 2 : 4;
      if (!entry.has(lenlen))
        return false;
      if (!entry.skip(entry.uint(lenlen)))
        return false;
      break;
    }
    case FORM_STRING: {
      // A string without its NUL ends the entry.
      const char *text = reinterpret_cast<const char *>(entry.here());
      if (attr == AT_name)
        die->name = text;
      entry.cstr();
      break;
    }
    default:
      break;
    }
  }
  return true;
}

bool is_function_tag(unsigned int tag)
{
  return tag == TAG_global_subroutine || tag == TAG_subroutine || tag == TAG_inlined_subroutine ||
         tag == TAG_entry_point;
}

// The entry a sibling reference names, or null when it does not lead
// forward inside .debug (a backward reference would loop for ever).
oxl_byte *sibling_entry(dwarf1_stash *stash, oxl_byte *current, uint32_t sibling)
{
  if (sibling == 0 || sibling >= static_cast<size_t>(stash->debug_section_end - stash->debug_section))
    return nullptr;
  oxl_byte *next = stash->debug_section + sibling;
  return next > current ? next : nullptr;
}

bool read_line_table(dwarf1_stash *stash, dwarf1_unit *unit)
{
  oxl *abfd = stash->abfd;
  unit->lines_read = true;
  if (stash->line_section == nullptr) {
    if (stash->line_tried)
      return false;
    stash->line_tried = true;
    asection *msec = oxl_get_section_by_name(abfd, ".line");
    if (msec == nullptr)
      return false;
    stash->line_section = read_whole_section(abfd, msec, stash->syms, &stash->line_section_end);
    if (stash->line_section == nullptr)
      return false;
  }
  // The unit's table: its length, its base address, then rows.
  byte_reader lines = oxl_data_reader(abfd, stash->line_section,
                                      static_cast<oxl_size_type>(stash->line_section_end - stash->line_section));
  if (unit->stmt_list_offset >= lines.length)
    return true;
  lines.seek(unit->stmt_list_offset);
  const uint32_t tbl_len = lines.u32();
  const uint32_t base = lines.u32();
  if (!lines.ok())
    return true;
  // The count the table claims, but never more than .line can hold.
  constexpr size_t ROW = sizeof(line_row_record);
  size_t claimed = tbl_len > 8 ? (tbl_len - 8) / ROW : 0;
  size_t count = std::min(claimed, lines.left() / ROW);
  if (count == 0)
    return true;
  auto *table = static_cast<linenumber *>(oxl_alloc2(abfd, count, sizeof(linenumber)));
  if (table == nullptr)
    return false;
  size_t i = 0;
  for (const line_row_record *row; i < count && (row = lines.record<line_row_record>()) != nullptr; i++) {
    table[i].linenumber = static_cast<uint32_t>(lines.field(row->line));
    table[i].addr = base + static_cast<uint32_t>(lines.field(row->addr));
  }
  unit->linenumber_table = table;
  unit->line_count = static_cast<uint32_t>(i);
  return true;
}

bool read_functions(dwarf1_stash *stash, dwarf1_unit *unit)
{
  unit->funcs_read = true;
  oxl_byte *each = unit->first_child;
  while (each != nullptr && each < stash->debug_section_end) {
    die_info die;
    if (!parse_die(stash->abfd, &die, each, stash->debug_section_end))
      return false;
    if (is_function_tag(die.tag)) {
      auto *func = static_cast<dwarf1_func *>(oxl_zalloc(stash->abfd, sizeof(dwarf1_func)));
      if (func == nullptr)
        return false;
      func->name = die.name;
      func->low_pc = die.low_pc;
      func->high_pc = die.high_pc;
      func->prev = unit->func_list;
      unit->func_list = func;
    }
    each = sibling_entry(stash, each, die.sibling);
  }
  return true;
}

bool dwarf1_unit_find_nearest_line(dwarf1_stash *stash, dwarf1_unit *unit, uint64_t addr, const char **filename_ptr,
                                   const char **functionname_ptr, unsigned int *linenumber_ptr)
{
  if (!unit->has_stmt_list)
    return false;
  if (!unit->lines_read && !read_line_table(stash, unit))
    return false;
  if (unit->first_child != nullptr && !unit->funcs_read && !read_functions(stash, unit))
    return false;

  bool line_p = false, func_p = false;
  for (uint32_t i = 0; i + 1 < unit->line_count; i++)
    if (unit->linenumber_table[i].addr <= addr && addr < unit->linenumber_table[i + 1].addr) {
      *filename_ptr = unit->name;
      *linenumber_ptr = unit->linenumber_table[i].linenumber;
      line_p = true;
      break;
    }
  for (dwarf1_func *f = unit->func_list; f != nullptr; f = f->prev)
    if (f->low_pc <= addr && addr < f->high_pc) {
      *functionname_ptr = f->name;
      func_p = true;
      break;
    }
  return line_p || func_p;
}

}  // namespace

bool _oxl_dwarf1_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                   const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr, void **pinfo)
{
  *filename_ptr = nullptr;
  *functionname_ptr = nullptr;
  *linenumber_ptr = 0;
  if (pinfo == nullptr)
    return false;
  uint64_t addr = offset + section->vma;

  auto *stash = static_cast<dwarf1_stash *>(*pinfo);
  if (stash == nullptr) {
    stash = static_cast<dwarf1_stash *>(oxl_zalloc(abfd, sizeof(dwarf1_stash)));
    if (stash == nullptr)
      return false;
    *pinfo = stash;
    asection *msec = oxl_get_section_by_name(abfd, ".debug");
    if (msec == nullptr)
      return false;
    stash->debug_section = read_whole_section(abfd, msec, symbols, &stash->debug_section_end);
    if (stash->debug_section == nullptr)
      return false;
    stash->current_die = stash->debug_section;
    stash->abfd = abfd;
    stash->syms = symbols;
  }
  if (stash->debug_section == nullptr)
    return false;

  // The first unit of the file that holds the address answers, as when
  // the units are parsed for this lookup alone: of those parsed already
  // (newest first) the last one that holds it.
  dwarf1_unit *holder = nullptr;
  for (dwarf1_unit *u = stash->lcl_unit; u != nullptr; u = u->prev)
    if (u->low_pc <= addr && addr < u->high_pc)
      holder = u;
  if (holder != nullptr)
    return dwarf1_unit_find_nearest_line(stash, holder, addr, filename_ptr, functionname_ptr, linenumber_ptr);

  while (stash->current_die < stash->debug_section_end) {
    die_info die;
    oxl_byte *here = stash->current_die;
    if (!parse_die(abfd, &die, here, stash->debug_section_end))
      return false;
    oxl_byte *after = here + die.length;
    oxl_byte *sibling = sibling_entry(stash, here, die.sibling);
    stash->current_die = sibling != nullptr ? sibling : after;
    if (die.tag == TAG_compile_unit) {
      auto *unit = static_cast<dwarf1_unit *>(oxl_zalloc(abfd, sizeof(dwarf1_unit)));
      if (unit == nullptr)
        return false;
      unit->prev = stash->lcl_unit;
      stash->lcl_unit = unit;
      unit->name = die.name;
      unit->low_pc = die.low_pc;
      unit->high_pc = die.high_pc;
      unit->has_stmt_list = die.has_stmt_list;
      unit->stmt_list_offset = die.stmt_list_offset;
      if (die.sibling != 0 && after < stash->debug_section_end &&
          static_cast<size_t>(after - stash->debug_section) != die.sibling)
        unit->first_child = after;
      if (unit->low_pc <= addr && addr < unit->high_pc)
        return dwarf1_unit_find_nearest_line(stash, unit, addr, filename_ptr, functionname_ptr, linenumber_ptr);
    }
  }
  return false;
}
