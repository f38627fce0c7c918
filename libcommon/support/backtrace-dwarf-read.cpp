// The DWARF reader's section cursor, attribute forms and abbreviation
// tables.  Every read goes through the bounded cursor: running past the
// end reports "DWARF underflow" once for the buffer and yields zeros, so
// the callers check the buffer once per record.
#include "backtrace-dwarf.h"

#include <cstdio>
#include <cstring>

// start is the beginning of the section and p the place to read from. They are kept apart so that
// messages can give offsets within the section even when reading begins in the middle.
dwarf_buf make_dwarf_buf(const char *name, const unsigned char *start, const unsigned char *p, size_t len,
                         int is_bigendian, backtrace_error_callback error_callback, void *data)
{
  dwarf_buf b;
  b.name = name;
  b.start = start;
  b.r = byte_reader(p, len, is_bigendian != 0);
  b.error_callback = error_callback;
  b.data = data;
  b.reported_underflow = 0;
  return b;
}

namespace {

void report_at(dwarf_buf *buf, const char *msg, const unsigned char *where)
{
  char text[200];
  // The text lives on the stack, so the callback must copy it if it wants to keep it. snprintf
  // cuts a message that is too long.
  snprintf(text, sizeof text, "%s in %s at %d", msg, buf->name, static_cast<int>(where - buf->start));
  buf->error_callback(buf->data, text, 0);
}

// Reports an underflow the first time the buffer ran out.
void check_underflow(dwarf_buf *buf)
{
  if (buf->r.error && !buf->reported_underflow) {
    // The flag is part of the buffer and is copied with it, so a copy made before the failure
    // would report for itself.
    buf->reported_underflow = 1;
    report_at(buf, "DWARF underflow", buf->r.data + buf->r.error_pos);
  }
}

// Compared rather than subtracted, because the difference of two 64-bit codes need not fit an int.
int abbrev_compare(const void *a, const void *b)
{
  auto *x = static_cast<const abbrev_record *>(a);
  auto *y = static_cast<const abbrev_record *>(b);
  return x->code < y->code ? -1 : x->code > y->code ? 1 : 0;
}

}  // namespace

// Reports bad data at the cursor's position and fails the buffer. It shares the flag with the
// underflow report: whichever comes first is the only one of the two kinds made, so follow-up
// errors stay silent.
void dwarf_buf_error(dwarf_buf *buf, const char *msg)
{
  if (!buf->reported_underflow) {
    buf->reported_underflow = 1;
    report_at(buf, msg, buf->r.here());
  }
  buf->r.fail();
}

// Narrows the buffer to the next len bytes, so that a unit or header can't be read past its stated
// length. A length beyond what is left fails the buffer instead of being cut down.
bool dwarf_buf_limit(dwarf_buf *buf, uint64_t len)
{
  if (len > buf->r.left()) {
    buf->r.fail();
    check_underflow(buf);
    return false;
  }
  buf->r = buf->r.until(buf->r.pos + static_cast<size_t>(len));
  return true;
}

bool advance(dwarf_buf *buf, size_t count)
{
  bool ok = buf->r.skip(count);
  check_underflow(buf);
  return ok;
}

uint64_t read_uint(dwarf_buf *buf, size_t width)
{
  uint64_t v = buf->r.uint(width);
  check_underflow(buf);
  return v;
}

uint64_t read_address(dwarf_buf *buf, int addrsize)
{
  // The size comes from the input, so only the widths 1, 2, 4 and 8 are let through to the reader.
  if (addrsize != 1 && addrsize != 2 && addrsize != 4 && addrsize != 8) {
    dwarf_buf_error(buf, "unrecognized address size");
    return 0;
  }
  return read_uint(buf, static_cast<size_t>(addrsize));
}

namespace {

// Read byte by byte (the cursor's own LEB128 reader does not tell of bits
// beyond 64) so that an overflow is reported where it happens.
uint64_t read_leb128(dwarf_buf *buf, bool is_signed)
{
  uint64_t val = 0;
  unsigned shift = 0;
  bool overflow = false;
  uint8_t b;
  do {
    b = read_byte(buf);
    // Bits beyond 64 are dropped and reported once per number, but the buffer is not failed: the
    // remaining bytes are still consumed and the cursor ends up after the number. A read past the
    // end yields 0, which has no continuation bit and ends the loop.
    if (shift < 64) {
      val |= static_cast<uint64_t>(b & 0x7f) << shift;
    } else if (!overflow) {
      overflow = true;
      report_at(buf, is_signed ? "signed LEB128 overflows uint64_t" : "LEB128 overflows uint64_t", buf->r.here());
    }
    shift += 7;
  } while (b & 0x80);
  // Bit 0x40 of the last byte is the sign. The single byte 0x7e gives 0x7e with shift 7, and
  // setting all bits from 7 up makes it -2. At 64 or more there is nothing left to fill, and the
  // shift would be undefined.
  if (is_signed && (b & 0x40) != 0 && shift < 64)
    val |= ~uint64_t{0} << shift;
  return val;
}

}  // namespace

uint64_t read_uleb128(dwarf_buf *buf)
{
  return read_leb128(buf, false);
}

int64_t read_sleb128(dwarf_buf *buf)
{
  return static_cast<int64_t>(read_leb128(buf, true));
}

const char *read_string(dwarf_buf *buf)
{
  const char *s = buf->r.cstr();
  check_underflow(buf);
  return s;
}

// Decodes one attribute value and moves the cursor past it, whatever its form, because the next
// attribute can only be found that way. Returns 1 on success and 0 after a failure. Strings are
// returned as pointers into the section data, not as copies.
int read_attribute(int form, dwarf_buf *buf, int is_dwarf64, int version, int addrsize, const unsigned char *dwarf_str,
                   size_t dwarf_str_size, attr_value *val)
{
  // An indirect form names the real one; a chain of them is read in a loop.
  while (form == DW_FORM_indirect) {
    uint64_t f = read_uleb128(buf);
    if (!dwarf_buf_ok(buf))
      return 0;
    // Anything that could not be a form becomes -1, which ends up in the default case instead of
    // being cut down to some valid number.
    form = f > 0xffff ? -1 : static_cast<int>(f);
  }
  val->kind = ATTR_VAL_NONE;
  val->u.uint = 0;
  // The read is an argument of the call and so has finished by the time the buffer is checked
  // here.
  auto set = [&](attr_value_kind kind, uint64_t v) {
    val->kind = kind;
    val->u.uint = v;
    return dwarf_buf_ok(buf) ? 1 : 0;
  };
  // A block or expression is skipped: nothing read here looks inside one.
  auto skip = [&](attr_value_kind kind, uint64_t len) {
    // The contents are not kept: val tells only that there was a block or an expression.
    val->kind = kind;
    return advance(buf, static_cast<size_t>(len)) ? 1 : 0;
  };
  switch (form) {
  case DW_FORM_addr:
    return set(ATTR_VAL_ADDRESS, read_address(buf, addrsize));
  case DW_FORM_block2:
    return skip(ATTR_VAL_BLOCK, read_uint16(buf));
  case DW_FORM_block4:
    return skip(ATTR_VAL_BLOCK, read_uint32(buf));
  case DW_FORM_data2:
    return set(ATTR_VAL_UINT, read_uint16(buf));
  case DW_FORM_data4:
    return set(ATTR_VAL_UINT, read_uint32(buf));
  case DW_FORM_data8:
    return set(ATTR_VAL_UINT, read_uint64(buf));
  case DW_FORM_string: {
    const char *s = read_string(buf);
    if (s == nullptr)
      return 0;
    val->kind = ATTR_VAL_STRING;
    val->u.string = s;
    return 1;
  }
  case DW_FORM_block:
    return skip(ATTR_VAL_BLOCK, read_uleb128(buf));
  case DW_FORM_block1:
    return skip(ATTR_VAL_BLOCK, read_byte(buf));
  case DW_FORM_data1:
  case DW_FORM_flag:
    return set(ATTR_VAL_UINT, read_byte(buf));
  case DW_FORM_sdata:
    val->kind = ATTR_VAL_SINT;
    val->u.sint = read_sleb128(buf);
    return dwarf_buf_ok(buf) ? 1 : 0;
  case DW_FORM_strp: {
    // The offset is 4 or 8 bytes wide depending on the unit's format, and counts from the start of
    // the string section.
    uint64_t offset = read_offset(buf, is_dwarf64);
    if (!dwarf_buf_ok(buf))
      return 0;
    // The string must end inside the section.
    if (offset >= dwarf_str_size || memchr(dwarf_str + offset, '\0', dwarf_str_size - offset) == nullptr) {
      dwarf_buf_error(buf, "DW_FORM_strp out of range");
      return 0;
    }
    val->kind = ATTR_VAL_STRING;
    val->u.string = reinterpret_cast<const char *>(dwarf_str + offset);
    return 1;
  }
  case DW_FORM_udata:
    return set(ATTR_VAL_UINT, read_uleb128(buf));
  case DW_FORM_ref_addr:
    // Version 2 gives this reference the size of an address, later versions that of an offset.
    return set(ATTR_VAL_REF_INFO, version == 2 ? read_address(buf, addrsize) : read_offset(buf, is_dwarf64));
  case DW_FORM_ref1:
    return set(ATTR_VAL_REF_UNIT, read_byte(buf));
  case DW_FORM_ref2:
    return set(ATTR_VAL_REF_UNIT, read_uint16(buf));
  case DW_FORM_ref4:
    return set(ATTR_VAL_REF_UNIT, read_uint32(buf));
  case DW_FORM_ref8:
    return set(ATTR_VAL_REF_UNIT, read_uint64(buf));
  case DW_FORM_ref_udata:
    return set(ATTR_VAL_REF_UNIT, read_uleb128(buf));
  case DW_FORM_sec_offset:
    return set(ATTR_VAL_REF_SECTION, read_offset(buf, is_dwarf64));
  case DW_FORM_exprloc:
    return skip(ATTR_VAL_EXPR, read_uleb128(buf));
  case DW_FORM_flag_present:
    // The presence of the attribute is the value, so no bytes are read.
    return set(ATTR_VAL_UINT, 1);
  case DW_FORM_ref_sig8:
    return set(ATTR_VAL_REF_TYPE, read_uint64(buf));
  case DW_FORM_vendor_addr_index:
  case DW_FORM_vendor_str_index:
    return set(ATTR_VAL_REF_SECTION, read_uleb128(buf));
  case DW_FORM_alt_ref:
  case DW_FORM_alt_strp:
    return set(ATTR_VAL_REF_SECTION, read_offset(buf, is_dwarf64));
  default:
    dwarf_buf_error(buf, "unrecognized DWARF form");
    return 0;
  }
}

// Also used on a table that is only partly filled: records not reached yet are zeroed, and
// backtrace_free ignores their null attrs.
void free_abbrevs(backtrace_context *state, abbrev_table *abbrevs, backtrace_error_callback error_callback, void *data)
{
  for (size_t i = 0; i < abbrevs->num_abbrevs; i++)
    backtrace_free(state, abbrevs->abbrevs[i].attrs, abbrevs->abbrevs[i].num_attrs * sizeof(attr_spec), error_callback,
                   data);
  backtrace_free(state, abbrevs->abbrevs, abbrevs->num_abbrevs * sizeof(abbrev_record), error_callback, data);
  abbrevs->num_abbrevs = 0;
  abbrevs->abbrevs = nullptr;
}

// Reads the table in two passes, then sorts it by code for lookup_abbrev. On success the caller
// releases it with free_abbrevs; on failure it returns 0 and the table is left empty.
int read_abbrevs(backtrace_context *state, uint64_t abbrev_offset, const unsigned char *dwarf_abbrev,
                 size_t dwarf_abbrev_size, int is_bigendian, backtrace_error_callback error_callback, void *data,
                 abbrev_table *abbrevs)
{
  abbrevs->num_abbrevs = 0;
  abbrevs->abbrevs = nullptr;
  if (abbrev_offset >= dwarf_abbrev_size) {
    error_callback(data, "abbrev offset out of range", 0);
    return 0;
  }
  auto open = [&]() {
    return make_dwarf_buf(".debug_abbrev", dwarf_abbrev, dwarf_abbrev + abbrev_offset,
                          dwarf_abbrev_size - abbrev_offset, is_bigendian, error_callback, data);
  };

  // First pass: count the entries, so that one array holds them.
  dwarf_buf count_buf = open();
  size_t num_abbrevs = 0;
  for (;;) {
    // Code 0 ends the table. Running out of data also reads as 0, so this loop and the inner one
    // stop there, and the check after them tells the two cases apart.
    if (read_uleb128(&count_buf) == 0)
      break;
    num_abbrevs++;
    read_uleb128(&count_buf);
    read_byte(&count_buf);
    for (;;) {
      uint64_t name = read_uleb128(&count_buf);
      uint64_t form = read_uleb128(&count_buf);
      if (name == 0 && form == 0)
        break;
    }
  }
  if (!dwarf_buf_ok(&count_buf))
    return 0;
  // An empty table is valid; it keeps the null array set at the top.
  if (num_abbrevs == 0)
    return 1;

  size_t bytes = num_abbrevs * sizeof(abbrev_record);
  auto *records = static_cast<abbrev_record *>(backtrace_alloc(state, bytes, error_callback, data));
  if (records == nullptr)
    return 0;
  // The zeros are what lets free_abbrevs run at any point of the loop below.
  memset(records, 0, bytes);
  abbrevs->abbrevs = records;
  abbrevs->num_abbrevs = num_abbrevs;

  dwarf_buf buf = open();
  for (size_t i = 0; i < num_abbrevs; i++) {
    abbrev_record &a = records[i];
    a.code = read_uleb128(&buf);
    a.tag = static_cast<int>(read_uleb128(&buf));
    a.has_children = read_byte(&buf);
    // Count this entry's attributes, then read them into their array.
    dwarf_buf attr_buf = buf;
    // Counted on a copy, so that buf is still at the first attribute when they are read for real.
    size_t num_attrs = 0;
    for (;;) {
      uint64_t name = read_uleb128(&attr_buf);
      uint64_t form = read_uleb128(&attr_buf);
      if (name == 0 && form == 0)
        break;
      num_attrs++;
    }
    if (!dwarf_buf_ok(&attr_buf)) {
      free_abbrevs(state, abbrevs, error_callback, data);
      return 0;
    }
    if (num_attrs != 0) {
      a.attrs = static_cast<attr_spec *>(backtrace_alloc(state, num_attrs * sizeof(attr_spec), error_callback, data));
      if (a.attrs == nullptr) {
        free_abbrevs(state, abbrevs, error_callback, data);
        return 0;
      }
      // Set only after the allocation succeeded, since free_abbrevs computes the size to give back
      // from it.
      a.num_attrs = num_attrs;
    }
    for (size_t j = 0; j < num_attrs; j++) {
      a.attrs[j].name = static_cast<int>(read_uleb128(&buf));
      a.attrs[j].form = static_cast<int>(read_uleb128(&buf));
    }
    // Steps over the pair of zeros that ends the attribute list, leaving buf at the next entry's
    // code.
    read_uleb128(&buf);
    read_uleb128(&buf);
  }
  if (!dwarf_buf_ok(&buf)) {
    free_abbrevs(state, abbrevs, error_callback, data);
    return 0;
  }
  backtrace_qsort(records, num_abbrevs, sizeof(abbrev_record), abbrev_compare);
  return 1;
}

const abbrev_record *lookup_abbrev(const abbrev_table *abbrevs, uint64_t code, backtrace_error_callback error_callback,
                                   void *data)
{
  // Codes are usually dense from 1.
  if (code - 1 < abbrevs->num_abbrevs && abbrevs->abbrevs[code - 1].code == code)
    return &abbrevs->abbrevs[code - 1];
  // Codes with gaps or out of order land here, which relies on the sort at the end of
  // read_abbrevs. So does code 0, since code - 1 wraps to the largest value in the test above.
  const abbrev_record *p =
      backtrace_bsearch(code, abbrevs->abbrevs, abbrevs->num_abbrevs, [](uint64_t c, const abbrev_record &a) {
        return c < a.code ? -1 : c > a.code ? 1 : 0;
      });
  // An unknown code is reported and gives null, which the caller has to check.
  if (p == nullptr)
    error_callback(data, "invalid abbreviation code", 0);
  return p;
}
