// The foundation of the DWARF 2-5 reader: the debug-section name table,
// whole debug sections in memory, bounded field reads, the unit header,
// abbreviation tables, attribute values in every supported form, and
// address-range lists.
//
// A unit in .debug_info is a header (length, version, abbreviation offset,
// address size; version 5 adds a unit type) followed by a tree of entries
// (DIEs).  Each DIE starts with an abbreviation number; the abbreviation,
// read from .debug_abbrev at the unit's offset, gives the DIE's tag,
// whether it has children, and the (attribute, form) pairs whose values
// follow in order.  A null DIE (number 0) ends a list of children.

#include "dwarf2.h"

#include <cstdlib>
#include <cstring>

// Turns the raw bytes of debug sections into comp_unit records. parse_comp_unit drives the work:
// it decodes the header, has read_abbrevs build the unit's abbreviation table, then runs
// read_attribute over the first DIE and files the results in the unit. Section bytes are loaded on
// first use by read_section into slots of the stash, so later units share them, and strings taken
// from string sections point straight into those buffers. Ranges from DW_AT_ranges or from the low
// and high pc end up in the unit's arange list, which comp_unit_contains_address searches. Section
// name tables are indexed by the debug_ constants, so the rows here must keep that order.
const dwarf_debug_section dwarf_debug_sections[debug_max + 1] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_str", ".zdebug_str"},
    {".debug_line_str", ".zdebug_line_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zdebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {nullptr, nullptr},
};

// ---- Sections ---------------------------------------------------------------

bool read_section(oxl *abfd, const dwarf_debug_section *row, asymbol **syms, uint64_t offset, dwarf_buffer *slot)
{
  const char *name = row->uncompressed_name;
  if (slot->buf == nullptr) {
    asection *msec = oxl_get_section_by_name(abfd, name);
    if (msec == nullptr) {
      name = row->compressed_name;
      msec = oxl_get_section_by_name(abfd, name);
    }
    if (msec == nullptr) {
      _oxl_error_handler("DWARF error: can't find %s section.", row->uncompressed_name);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    oxl_size_type amt = oxl_section_rawsize(msec) != 0 ? oxl_section_rawsize(msec) : msec->size;
    // The allocation below asks for amt + 1 bytes, which would wrap to 0 for the largest possible
    // size.
    if (amt + 1 == 0) {
      oxl_set_error(oxl_error_no_memory);
      return false;
    }
    // The buffer is sized from the header: a plain section read from the
    // file cannot be larger than the file.
    if (!oxl_section_fits_file(abfd, msec, amt)) {
      oxl_set_error(oxl_error_file_truncated);
      return false;
    }
    auto *contents = static_cast<oxl_byte *>(oxl_malloc(amt + 1));
    if (contents == nullptr)
      return false;
    bool ok;
    // With a symbol table at hand the contents are fetched with relocations applied; without one
    // the bytes are taken as stored.
    if (syms != nullptr) {
      ok = oxl_simple_get_relocated_section_contents(abfd, msec, contents, syms) != nullptr;
    } else {
      oxl_byte *p = contents;
      ok = oxl_get_full_section_contents(abfd, msec, &p);
    }
    if (!ok) {
      free(contents);
      return false;
    }
    // The extra NUL lets read_section_string hand out a pointer into the buffer as a C string even
    // when the section's last string has no terminator.
    contents[amt] = 0;
    slot->buf = contents;
    slot->size = amt;
  }
  // Offset 0 passes even when the section is empty, so a caller about to read at the offset must
  // compare it with the size itself, as read_abbrevs and read_section_string do.
  if (offset != 0 && offset >= slot->size) {
    _oxl_error_handler("DWARF error: offset (%lu) greater than or equal to %s size (%lu)",
                       static_cast<unsigned long>(offset), name, static_cast<unsigned long>(slot->size));
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  return true;
}

// ---- Bounded reads ------------------------------------------------------------

byte_reader dwarf_reader(const oxl *abfd, const oxl_byte *p, const oxl_byte *end)
{
  // A p at or past end gives an empty cursor; the plain difference would turn into a huge unsigned
  // length.
  return oxl_data_reader(abfd, p, p < end ? static_cast<oxl_size_type>(end - p) : 0);
}

// Needs no handle, unlike its wider siblings, because a single byte has no byte order.
uint64_t read_1_byte(const oxl_byte *p, const oxl_byte *end)
{
  return byte_reader(p, p < end ? static_cast<size_t>(end - p) : 0).u8();
}

uint64_t read_2_bytes(oxl *abfd, const oxl_byte *p, const oxl_byte *end)
{
  return dwarf_reader(abfd, p, end).u16();
}

uint64_t read_4_bytes(oxl *abfd, const oxl_byte *p, const oxl_byte *end)
{
  return dwarf_reader(abfd, p, end).u32();
}

uint64_t read_8_bytes(oxl *abfd, const oxl_byte *p, const oxl_byte *end)
{
  return dwarf_reader(abfd, p, end).u64();
}

// Works on a local cursor and then moves the caller's pointer by the bytes consumed, so successive
// calls walk through the data.
uint64_t read_uleb(oxl *abfd, oxl_byte **p, const oxl_byte *end)
{
  byte_reader r = dwarf_reader(abfd, *p, end);
  const uint64_t v = r.uleb();
  *p += r.pos;
  return v;
}

int64_t read_sleb(oxl *abfd, oxl_byte **p, const oxl_byte *end)
{
  byte_reader r = dwarf_reader(abfd, *p, end);
  const int64_t v = r.sleb();
  *p += r.pos;
  return v;
}

// Only an answer of exactly 1 counts as yes; a missing hook table, a missing hook or another
// return value means addresses are zero-extended.
static bool sign_extends_vma(const oxl *abfd)
{
  const oxl_format_hooks *hooks = oxl_format_hooks_of(abfd);
  return hooks != nullptr && hooks->sign_extend_vma != nullptr && hooks->sign_extend_vma(abfd) == 1;
}

// The unit's addr_size must be 2, 4 or 8, which parse_comp_unit checks before it creates a unit;
// another size that fits the remaining bytes aborts. Where the format sign-extends, the 4-byte
// value 0x80000000 becomes 0xffffffff80000000, otherwise it stays 0x80000000.
oxl_vma read_address(comp_unit *unit, byte_reader &r)
{
  const unsigned int size = unit->addr_size;
  if (!r.has(size)) {
    r.fail();
    return 0;
  }
  switch (size) {
  case 8:
  case 4:
  case 2:
    return sign_extends_vma(unit->abfd) ? static_cast<oxl_vma>(r.sint(size)) : r.uint(size);
  default:
    _oxl_abort("dwarf2", __LINE__, "read_address");
  }
}

// The cursor is local, so the caller has to step over the address itself.
oxl_vma read_address(comp_unit *unit, const oxl_byte *p, const oxl_byte *end)
{
  byte_reader r = dwarf_reader(unit->abfd, p, end);
  return read_address(unit, r);
}

// A section offset, of the unit's offset size.
static uint64_t read_offset(const comp_unit *unit, byte_reader &r)
{
  return unit->offset_size == 4 ? r.u32() : r.u64();
}

// ---- Strings ------------------------------------------------------------------

const char *read_string(byte_reader &r)
{
  if (r.at_end())
    return nullptr;
  // An empty string is reported as null, but its NUL still has to be consumed or the next
  // attribute would be read one byte too early.
  if (*r.here() == 0) {
    r.skip(1);
    return nullptr;
  }
  return r.cstr();
}

const char *read_string(oxl_byte **p, const oxl_byte *end)
{
  byte_reader r(*p, *p < end ? static_cast<size_t>(end - *p) : 0);
  const char *s = read_string(r);
  *p += r.pos;
  return s;
}

// Opens the alternate debug file on first need and keeps it in the stash for later calls. A
// failure is not remembered, so the next string that needs the file tries again.
bool open_alt_debug_file(dwarf2_stash *stash)
{
  if (stash->alt_oxl != nullptr)
    return true;
  char *name = oxl_follow_zun_debugaltlink(stash->debug_oxl, _oxl_debug_file_directory);
  if (name == nullptr)
    return false;
  oxl *alt = _oxl_openr_found(name, nullptr);
  // The name is released before the result is tested, so both outcomes are covered.
  free(name);
  if (alt == nullptr)
    return false;
  // The handle goes into the stash only once it proves to be an object file; until then it is
  // closed here on failure.
  if (!oxl_check_format(alt, OXL_FORMAT_OBJECT)) {
    oxl_close(alt);
    return false;
  }
  stash->alt_oxl = alt;
  return true;
}

// A string at an offset-size offset into one of the string sections; an
// offset cut off by the end is not read at all.
static const char *read_section_string(comp_unit *unit, byte_reader &r, int which)
{
  dwarf2_stash *stash = unit->stash;
  if (!r.has(unit->offset_size))
    return nullptr;
  uint64_t offset = read_offset(unit, r);

  oxl *abfd = unit->abfd;
  asymbol **syms = stash->syms;
  dwarf_buffer *slot;
  // Each string section has its own slot, since read_section trusts whatever a filled slot holds.
  // The alternate file's strings also need that file's handle, and are read without the stash's
  // symbols.
  if (which == debug_str) {
    slot = &stash->str;
  } else if (which == debug_line_str) {
    slot = &stash->line_str;
  } else {
    if (!open_alt_debug_file(stash))
      return nullptr;
    abfd = stash->alt_oxl;
    syms = nullptr;
    slot = &stash->alt_str;
  }
  if (!read_section(abfd, &stash->debug_sections[which], syms, offset, slot))
    return nullptr;
  // Catches offset 0 into an empty section, which read_section lets through.
  if (offset >= slot->size)
    return nullptr;
  const char *s = reinterpret_cast<const char *>(slot->buf + offset);
  // Empty strings become null here too, matching read_string, so callers see one convention for
  // inline and section strings.
  return *s == 0 ? nullptr : s;
}

// ---- Attribute values -----------------------------------------------------------

bool is_str_form(const dwarf_attribute *attr)
{
  switch (attr->form) {
  case DW_FORM_string:
  case DW_FORM_strp:
  case DW_FORM_line_strp:
  case DW_FORM_alt_strp:
    return true;
  default:
    return false;
  }
}

// True for the forms whose value lies in u.val or u.sval. DW_FORM_indirect needs no entry because
// read_attribute_value records the real form in its place.
bool is_int_form(const dwarf_attribute *attr)
{
  switch (attr->form) {
  case DW_FORM_addr:
  case DW_FORM_data2:
  case DW_FORM_data4:
  case DW_FORM_data8:
  case DW_FORM_data1:
  case DW_FORM_flag:
  case DW_FORM_sdata:
  case DW_FORM_udata:
  case DW_FORM_ref_addr:
  case DW_FORM_ref1:
  case DW_FORM_ref2:
  case DW_FORM_ref4:
  case DW_FORM_ref8:
  case DW_FORM_ref_udata:
  case DW_FORM_sec_offset:
  case DW_FORM_flag_present:
  case DW_FORM_ref_sig8:
  case DW_FORM_implicit_const:
  case DW_FORM_alt_ref:
    return true;
  default:
    return false;
  }
}

// A block of len bytes at the cursor; size and data 0 when it does not fit.
static dwarf_block *read_block(comp_unit *unit, byte_reader &r, uint64_t len)
{
  auto *blk = static_cast<dwarf_block *>(oxl_alloc(unit->abfd, sizeof(dwarf_block)));
  if (blk == nullptr)
    return nullptr;
  // The size field is an unsigned int, so a longer length is refused rather than cut down by the
  // cast. The result is still a valid block record, and null is left to mean that memory ran out.
  if (len > UINT32_MAX || !r.has(len)) {
    blk->size = 0;
    blk->data = nullptr;
    r.fail();
  } else {
    blk->size = static_cast<unsigned int>(len);
    blk->data = const_cast<oxl_byte *>(r.take(len));
  }
  return blk;
}

// Returns the position after the value, or null for an unsupported form or a failed allocation,
// and then the rest of the DIE cannot be parsed because the next value's start is unknown. With no
// bytes left it reports an error but returns info_ptr unchanged and leaves form and value alone,
// so callers should pass a cleared attribute.
oxl_byte *read_attribute_value(dwarf_attribute *attr, unsigned int form, int64_t implicit_const, comp_unit *unit,
                               oxl_byte *info_ptr, oxl_byte *info_ptr_end)
{
  oxl *abfd = unit->abfd;
  // DW_FORM_flag_present occupies no bytes, so it is legitimate as the last attribute, right at
  // the end.
  if (info_ptr >= info_ptr_end && form != DW_FORM_flag_present) {
    _oxl_error_handler("DWARF error: info pointer extends beyond end of attributes");
    oxl_set_error(oxl_error_bad_value);
    return info_ptr;
  }
  attr->form = form;
  byte_reader r = dwarf_reader(abfd, info_ptr, info_ptr_end);
  switch (form) {
  case DW_FORM_addr:
    attr->u.val = read_address(unit, r);
    break;
  case DW_FORM_ref_addr:
    // Version 2 wrote these at the address size.
    attr->u.val = unit->version == 2 ? read_address(unit, r) : read_offset(unit, r);
    break;
  case DW_FORM_sec_offset:
  case DW_FORM_alt_ref:
    attr->u.val = read_offset(unit, r);
    break;
  case DW_FORM_block2:
  case DW_FORM_block4:
  case DW_FORM_block1: {
    const uint64_t len = r.uint(form == DW_FORM_block2 ? 2 : form == DW_FORM_block4 ? 4 : 1);
    if ((attr->u.blk = read_block(unit, r, len)) == nullptr)
      return nullptr;
    break;
  }
  case DW_FORM_block:
  case DW_FORM_exprloc: {
    const uint64_t len = r.uleb();
    if ((attr->u.blk = read_block(unit, r, len)) == nullptr)
      return nullptr;
    break;
  }
  case DW_FORM_data2:
  case DW_FORM_ref2:
    attr->u.val = r.u16();
    break;
  case DW_FORM_data4:
  case DW_FORM_ref4:
    attr->u.val = r.u32();
    break;
  case DW_FORM_data8:
  case DW_FORM_ref8:
  case DW_FORM_ref_sig8:
    attr->u.val = r.u64();
    break;
  case DW_FORM_string:
    attr->u.str = read_string(r);
    break;
  case DW_FORM_strp:
    attr->u.str = read_section_string(unit, r, debug_str);
    break;
  case DW_FORM_line_strp:
    attr->u.str = read_section_string(unit, r, debug_line_str);
    break;
  case DW_FORM_alt_strp:
    attr->u.str = read_section_string(unit, r, debug_str_alt);
    break;
  case DW_FORM_data1:
  case DW_FORM_flag:
  case DW_FORM_ref1:
    attr->u.val = r.u8();
    break;
  // The flag's presence in the abbreviation is the value; the cursor stays where it is.
  case DW_FORM_flag_present:
    attr->u.val = 1;
    break;
  case DW_FORM_sdata:
    attr->u.sval = r.sleb();
    break;
  case DW_FORM_udata:
  case DW_FORM_ref_udata:
    attr->u.val = r.uleb();
    break;
  // The constant was stored in the abbreviation, so nothing is read from the DIE. Recording the
  // form as DW_FORM_sdata tells later code to treat it as an ordinary signed value.
  case DW_FORM_implicit_const:
    attr->form = DW_FORM_sdata;
    attr->u.sval = implicit_const;
    break;
  // The real form precedes the value in the DIE itself. If it is DW_FORM_implicit_const, the
  // constant follows there too and replaces the one passed in; the recursive call then starts
  // after all that has been consumed.
  case DW_FORM_indirect: {
    auto real_form = static_cast<unsigned int>(r.uleb());
    if (real_form == DW_FORM_implicit_const)
      implicit_const = r.sleb();
    // An indirect form naming itself would recurse without end.
    if (real_form == DW_FORM_indirect) {
      _oxl_error_handler("DWARF error: invalid or unhandled FORM value: %#x", real_form);
      oxl_set_error(oxl_error_bad_value);
      return nullptr;
    }
    return read_attribute_value(attr, real_form, implicit_const, unit, info_ptr + r.pos, info_ptr_end);
  }
  default:
    _oxl_error_handler("DWARF error: invalid or unhandled FORM value: %#x", form);
    oxl_set_error(oxl_error_bad_value);
    return nullptr;
  }
  return info_ptr + r.pos;
}

oxl_byte *read_attribute(dwarf_attribute *attr, const dwarf_attr_spec *spec, comp_unit *unit, oxl_byte *info_ptr,
                         oxl_byte *info_ptr_end)
{
  attr->name = spec->name;
  return read_attribute_value(attr, spec->form, spec->implicit_const, unit, info_ptr, info_ptr_end);
}

// ---- Abbreviations --------------------------------------------------------------

dwarf_abbrev *lookup_abbrev(unsigned int number, dwarf_abbrev **abbrevs)
{
  for (dwarf_abbrev *a = abbrevs[number % ABBREV_HASH_SIZE]; a != nullptr; a = a->next)
    if (a->number == number)
      return a;
  return nullptr;
}

// Frees only the malloc'd attribute arrays; entries and buckets come from the handle's allocator
// and stay linked. Nulling the pointers makes a second call harmless, but num_attrs keeps its
// count, so the table must not be used for parsing afterwards.
static void free_abbrev_attrs(dwarf_abbrev **abbrevs)
{
  for (unsigned int i = 0; i < ABBREV_HASH_SIZE; i++)
    for (dwarf_abbrev *a = abbrevs[i]; a != nullptr; a = a->next) {
      free(a->attrs);
      a->attrs = nullptr;
    }
}

// Builds a fresh hash table for the abbreviations at offset, while the section bytes are shared
// through the stash. The caller owns the attribute arrays and must release them with
// free_abbrev_attrs or free_unit_abbrevs. Null means the offset is out of range, the section could
// not be read or memory ran out.
dwarf_abbrev **read_abbrevs(oxl *abfd, uint64_t offset, dwarf2_stash *stash)
{
  if (!read_section(abfd, &stash->debug_sections[debug_abbrev], stash->syms, offset, &stash->abbrev))
    return nullptr;
  if (offset >= stash->abbrev.size)
    return nullptr;
  auto **abbrevs = static_cast<dwarf_abbrev **>(oxl_zalloc(abfd, sizeof(dwarf_abbrev *) * ABBREV_HASH_SIZE));
  if (abbrevs == nullptr)
    return nullptr;

  // Each abbreviation: its number, tag and children flag, then (name,
  // form) pairs up to a pair of zeros; a number 0 ends the table.
  byte_reader r = oxl_data_reader(abfd, stash->abbrev.buf, stash->abbrev.size);
  r.seek(offset);
  auto number = static_cast<unsigned int>(r.uleb());
  while (number != 0) {
    auto *cur = static_cast<dwarf_abbrev *>(oxl_zalloc(abfd, sizeof(dwarf_abbrev)));
    if (cur == nullptr) {
      free_abbrev_attrs(abbrevs);
      return nullptr;
    }
    cur->number = number;
    cur->tag = static_cast<unsigned int>(r.uleb());
    cur->has_children = r.u8() != 0;
    for (;;) {
      auto name = static_cast<unsigned int>(r.uleb());
      auto form = static_cast<unsigned int>(r.uleb());
      int64_t implicit_const = -1;
      // The constant is consumed before the end test, since it follows the form in the table and
      // skipping it would put the cursor out of step.
      if (form == DW_FORM_implicit_const)
        implicit_const = r.sleb();
      if (name == 0)
        break;
      // Room is added four specs at a time: the array grows when the count is 0, 4, 8 and so on,
      // just before the slot is written.
      if (cur->num_attrs % 4 == 0) {
        auto *grown =
            static_cast<dwarf_attr_spec *>(oxl_realloc(cur->attrs, (cur->num_attrs + 4) * sizeof(dwarf_attr_spec)));
        // The current entry is not in a bucket yet, so free_abbrev_attrs would miss its array; it
        // has to be freed separately.
        if (grown == nullptr) {
          free(cur->attrs);
          free_abbrev_attrs(abbrevs);
          return nullptr;
        }
        cur->attrs = grown;
      }
      cur->attrs[cur->num_attrs++] = {name, form, implicit_const};
    }
    unsigned int bucket = number % ABBREV_HASH_SIZE;
    cur->next = abbrevs[bucket];
    abbrevs[bucket] = cur;

    if (static_cast<uint32_t>(r.pos) >= stash->abbrev.size)
      break;
    number = static_cast<unsigned int>(r.uleb());
    // A table without its closing 0 runs into the next one, whose numbers
    // repeat ours.
    if (lookup_abbrev(number, abbrevs) != nullptr)
      break;
  }
  return abbrevs;
}

// ---- Address ranges --------------------------------------------------------------

bool arange_add(const comp_unit *unit, arange *first, oxl_vma low, oxl_vma high)
{
  if (low == high)
    return true;
  // A high of 0 marks the embedded element as unused, so it is filled before a node is allocated.
  if (first->high == 0) {
    first->low = low;
    first->high = high;
    return true;
  }
  for (arange *a = first; a != nullptr; a = a->next) {
    if (a->high == low) {
      a->high = high;
      return true;
    }
    if (a->low == high) {
      a->low = low;
      return true;
    }
  }
  auto *a = static_cast<arange *>(oxl_alloc(unit->abfd, sizeof(arange)));
  if (a == nullptr)
    return false;
  a->low = low;
  a->high = high;
  // New nodes go right behind the first one, which has to stay the head because it lives inside
  // its owner.
  a->next = first->next;
  first->next = a;
  return true;
}

bool comp_unit_contains_address(const comp_unit *unit, oxl_vma addr)
{
  if (unit->error)
    return false;
  // An unused first element needs no special test: its high is 0, and no address is below that.
  for (const arange *a = &unit->ranges; a != nullptr; a = a->next)
    if (addr >= a->low && addr < a->high)
      return true;
  return false;
}

static bool all_ones(oxl_vma v, unsigned int addr_size)
{
  // Shifting a 64-bit value by 64 is undefined, so size 8 gets its mask directly. For size 4 the
  // mask is 0xffffffff, which makes the test hold whether read_address sign-extended the value or
  // not.
  oxl_vma mask = addr_size >= 8 ? ~static_cast<oxl_vma>(0) : (static_cast<oxl_vma>(1) << (8 * addr_size)) - 1;
  return (v & mask) == mask;
}

// Pairs are offsets from the unit's base_address as it stands at the call. Ranges added before a
// failure remain in the list.
bool read_rangelist(comp_unit *unit, arange *list, uint64_t offset)
{
  dwarf2_stash *stash = unit->stash;
  // Loaded with offset 0 because the real offset is checked below; one equal to the size passes
  // that check and then fails at the first pair.
  if (stash->ranges.buf == nullptr &&
      !read_section(unit->abfd, &stash->debug_sections[debug_ranges], stash->syms, 0, &stash->ranges))
    return false;
  if (offset > stash->ranges.size)
    return false;
  // Pairs of addresses up to a pair of zeros; a low of all ones makes the
  // high the base of the pairs after it.
  byte_reader r = oxl_data_reader(unit->abfd, stash->ranges.buf, stash->ranges.size);
  r.seek(offset);
  oxl_vma base = unit->base_address;
  unsigned int as = unit->addr_size;
  for (;;) {
    // Tested before reading because a field that does not fit reads as 0, and a truncated list
    // would then look like one properly closed by a pair of zeros.
    if (!r.has(2 * static_cast<size_t>(as)))
      return false;
    oxl_vma low = read_address(unit, r);
    oxl_vma high = read_address(unit, r);
    if (low == 0 && high == 0)
      return true;
    // With base 0x1000 the pair (0x10, 0x30) adds [0x1010, 0x1030). After a pair (all ones,
    // 0x5000) the same offsets would add [0x5010, 0x5030).
    if (all_ones(low, as) && !all_ones(high, as))
      base = high;
    else if (!arange_add(unit, list, base + low, base + high))
      return false;
  }
}

// Languages not listed give false, and so does 0, the value a unit's lang keeps when it has no
// DW_AT_language.
bool non_mangled(int lang)
{
  switch (lang) {
  case DW_LANG_C89:
  case DW_LANG_C:
  case DW_LANG_Ada83:
  case DW_LANG_Cobol74:
  case DW_LANG_Cobol85:
  case DW_LANG_Fortran77:
  case DW_LANG_Pascal83:
  case DW_LANG_C99:
  case DW_LANG_Ada95:
  case DW_LANG_PLI:
  case DW_LANG_UPC:
  case DW_LANG_C11:
    return true;
  default:
    return false;
  }
}

// ---- The unit header ---------------------------------------------------------------

// A compilation directory "host.:/path" names /path on that host.
static const char *strip_host_prefix(const char *comp_dir)
{
  const char *colon = strchr(comp_dir, ':');
  // Both neighbours of the first colon are checked: "host.:/src" gives "/src", while "C:/src" is
  // kept whole because no dot precedes the colon. The test against comp_dir keeps colon[-1] inside
  // the string.
  if (colon != nullptr && colon != comp_dir && colon[-1] == '.' && colon[1] == '/')
    return colon + 1;
  return comp_dir;
}

// Expects info_ptr just past the unit's length field and info_ptr_unit at that field. Null is
// returned both for padding, with no error set here, and for real failures, so a caller has to
// look at the error state to tell them apart.
comp_unit *parse_comp_unit(dwarf2_stash *stash, oxl_byte *info_ptr, oxl_byte *end_ptr, oxl_byte *info_ptr_unit,
                           unsigned int offset_size)
{
  oxl *abfd = stash->debug_oxl;
  // The header after the unit's length: version, then (in version 5) the
  // unit type and address size, the abbreviation offset, (before version
  // 5) the address size, and for type units a signature and an offset.
  byte_reader header = dwarf_reader(abfd, info_ptr, end_ptr);
  auto version = static_cast<unsigned int>(header.u16());
  if (version == 0)
    return nullptr;  // padding
  if (version < 2 || version > 5) {
    _oxl_error_handler("DWARF error: found dwarf version '%u', this reader only handles version 2, 3, 4 and 5 "
                       "information",
                       version);
    oxl_set_error(oxl_error_bad_value);
    return nullptr;
  }
  unsigned int unit_type = DW_UT_compile;
  unsigned int addr_size = 0;
  if (version >= 5) {
    unit_type = header.u8();
    addr_size = header.u8();
  }
  OXL_ASSERT(offset_size == 4 || offset_size == 8);
  // Narrows the width to one of two values, which read_offset and the header reads below depend
  // on.
  if (offset_size != 4)
    offset_size = 8;
  const uint64_t abbrev_offset = header.uint(offset_size);
  if (version < 5)
    addr_size = header.u8();
  // A type unit's header continues with an 8-byte signature and the type's offset; both are
  // stepped over so that p lands on the first DIE.
  if (unit_type == DW_UT_type) {
    header.skip(8);
    header.skip(offset_size);
  }
  oxl_byte *p = info_ptr + header.pos;
  const oxl_byte *end = end_ptr;
  if (addr_size > 8) {
    _oxl_error_handler("DWARF error: found address size '%u', this reader can not handle sizes greater than '%u'",
                       addr_size, 8u);
    oxl_set_error(oxl_error_bad_value);
    return nullptr;
  }
  if (addr_size != 2 && addr_size != 4 && addr_size != 8) {
    _oxl_error_handler("DWARF error: found address size '%u', this reader can only handle address sizes '2', '4' "
                       "and '8'",
                       addr_size);
    oxl_set_error(oxl_error_bad_value);
    return nullptr;
  }

  // From here on the attribute arrays belong to this function, and each failing return below has
  // to free them; on success they pass to the unit.
  dwarf_abbrev **abbrevs = read_abbrevs(abfd, abbrev_offset, stash);
  if (abbrevs == nullptr)
    return nullptr;
  auto abbrev_number = static_cast<unsigned int>(read_uleb(abfd, &p, end));
  if (abbrev_number == 0) {
    free_abbrev_attrs(abbrevs);
    return nullptr;  // padding
  }
  dwarf_abbrev *abbrev = lookup_abbrev(abbrev_number, abbrevs);
  if (abbrev == nullptr) {
    _oxl_error_handler("DWARF error: could not find abbrev number %u", abbrev_number);
    oxl_set_error(oxl_error_bad_value);
    free_abbrev_attrs(abbrevs);
    return nullptr;
  }

  auto *unit = static_cast<comp_unit *>(oxl_zalloc(abfd, sizeof(comp_unit)));
  if (unit == nullptr) {
    free_abbrev_attrs(abbrevs);
    return nullptr;
  }
  // These fields must be set before the attribute loop: reading a value uses the unit's version,
  // address and offset sizes, handle and stash.
  unit->abfd = abfd;
  unit->version = version;
  unit->addr_size = static_cast<unsigned char>(addr_size);
  unit->offset_size = static_cast<unsigned char>(offset_size);
  unit->abbrevs = abbrevs;
  unit->end_ptr = end_ptr;
  unit->stash = stash;
  unit->info_ptr_unit = info_ptr_unit;
  unit->sec_info_ptr = stash->sec_info_ptr;

  oxl_vma low_pc = 0, high_pc = 0;
  bool high_pc_relative = false;
  for (unsigned int i = 0; i < abbrev->num_attrs; i++) {
    dwarf_attribute attr;
    // When the data has run out, read_attribute returns normally with only the name set, so
    // clearing first makes the value 0 instead of garbage.
    memset(&attr, 0, sizeof attr);
    p = read_attribute(&attr, &abbrev->attrs[i], unit, p, end_ptr);
    if (p == nullptr) {
      free_abbrev_attrs(abbrevs);
      return nullptr;
    }
    switch (attr.name) {
    case DW_AT_stmt_list:
      unit->stmtlist = true;
      unit->line_offset = attr.u.val;
      break;
    case DW_AT_name:
      if (is_str_form(&attr))
        unit->name = attr.u.str;
      break;
    case DW_AT_low_pc:
      low_pc = attr.u.val;
      // Only a compile unit's low pc becomes the base that range lists are relative to.
      if (abbrev->tag == DW_TAG_compile_unit)
        unit->base_address = low_pc;
      break;
    case DW_AT_high_pc:
      high_pc = attr.u.val;
      // A high pc in any form but DW_FORM_addr is a length counted from the low pc.
      high_pc_relative = attr.form != DW_FORM_addr;
      break;
    case DW_AT_ranges:
      if (!read_rangelist(unit, &unit->ranges, attr.u.val)) {
        free_abbrev_attrs(abbrevs);
        return nullptr;
      }
      break;
    case DW_AT_comp_dir:
      if (!is_str_form(&attr)) {
        _oxl_error_handler("DWARF error: DW_AT_comp_dir attribute encountered with a non-string form");
        unit->comp_dir = nullptr;
      } else {
        unit->comp_dir = attr.u.str != nullptr ? strip_host_prefix(attr.u.str) : nullptr;
      }
      break;
    case DW_AT_language:
      unit->lang = static_cast<unsigned int>(attr.u.val);
      break;
    default:
      break;
    }
  }
  // Added after the loop because the low pc may come later in the DIE than the high pc. A low pc
  // of 0x1000 with a length of 0x20 gives [0x1000, 0x1020); a length of 0 gives an empty range,
  // which arange_add drops.
  if (high_pc_relative)
    high_pc += low_pc;
  if (high_pc != 0 && !arange_add(unit, &unit->ranges, low_pc, high_pc)) {
    free_abbrev_attrs(abbrevs);
    return nullptr;
  }
  // The attributes have all been consumed, so p stands at whatever follows the first DIE.
  unit->first_child_die_ptr = p;
  return unit;
}

// Releases what read_abbrevs took from the heap for this unit; the unit itself remains.
void free_unit_abbrevs(comp_unit *unit)
{
  if (unit->abbrevs != nullptr)
    free_abbrev_attrs(unit->abbrevs);
}
