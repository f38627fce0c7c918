// Records of the backtrace library's DWARF reader (versions 2 to 4, 32- and
// 64-bit format, either byte order), shared by its three files:
//   backtrace-dwarf-read.cpp  the section cursor, attribute forms, abbreviations
//   backtrace-dwarf-line.cpp  line-program headers and line tables
//   backtrace-dwarf.cpp       units, address ranges, functions and pc lookup
//
// A module's units are read once, for their address ranges; a unit's line
// table and function entries are read on the first lookup that lands in
// the unit and kept.  Every address is stored with the module's load
// address added.
#ifndef SUPPORT_BACKTRACE_DWARF_H
#define SUPPORT_BACKTRACE_DWARF_H

#include "backtrace-internal.h"

#include <trove/byte-reader.h>
#include <trove/dwarf-const.h>

// A cursor over part of one section, reporting its failures with the
// section's name and the offset where they happened.
struct dwarf_buf {
  const char *name;
  const unsigned char *start;  // of the section
  byte_reader r;
  backtrace_error_callback error_callback;
  void *data;
  int reported_underflow;  // a failure of this buffer was reported
};

dwarf_buf make_dwarf_buf(const char *name, const unsigned char *start, const unsigned char *p, size_t len,
                         int is_bigendian, backtrace_error_callback error_callback, void *data);
// Reports "<msg> in <section> at <offset>" and stops the buffer.
void dwarf_buf_error(dwarf_buf *buf, const char *msg);
inline bool dwarf_buf_ok(const dwarf_buf *buf)
{
  return buf->r.ok();
}
// Ends the buffer len bytes from here (an underflow when it has fewer).
bool dwarf_buf_limit(dwarf_buf *buf, uint64_t len);
bool advance(dwarf_buf *buf, size_t count);
// An unsigned number of width bytes (1 to 8) in the buffer's byte order.
uint64_t read_uint(dwarf_buf *buf, size_t width);
inline uint8_t read_byte(dwarf_buf *buf)
{
  return static_cast<uint8_t>(read_uint(buf, 1));
}
inline uint16_t read_uint16(dwarf_buf *buf)
{
  return static_cast<uint16_t>(read_uint(buf, 2));
}
inline uint32_t read_uint32(dwarf_buf *buf)
{
  return static_cast<uint32_t>(read_uint(buf, 4));
}
inline uint64_t read_uint64(dwarf_buf *buf)
{
  return read_uint(buf, 8);
}
inline uint64_t read_offset(dwarf_buf *buf, int is_dwarf64)
{
  return read_uint(buf, is_dwarf64 ? 8 : 4);
}
// An address of 1, 2, 4 or 8 bytes; any other size is reported.
uint64_t read_address(dwarf_buf *buf, int addrsize);
// LEB128 numbers; bits beyond 64 are reported once and dropped.
uint64_t read_uleb128(dwarf_buf *buf);
int64_t read_sleb128(dwarf_buf *buf);
// A NUL-terminated string inside the buffer, or null after a report.
const char *read_string(dwarf_buf *buf);

enum attr_value_kind {
  ATTR_VAL_NONE,
  ATTR_VAL_ADDRESS,
  ATTR_VAL_UINT,
  ATTR_VAL_SINT,
  ATTR_VAL_STRING,
  ATTR_VAL_REF_UNIT,
  ATTR_VAL_REF_INFO,
  ATTR_VAL_REF_SECTION,
  ATTR_VAL_REF_TYPE,
  ATTR_VAL_BLOCK,
  ATTR_VAL_EXPR,
};

struct attr_value {
  attr_value_kind kind;
  union {
    uint64_t uint;
    int64_t sint;
    const char *string;
  } u;
};

struct attr_spec {
  int name;
  int form;
};

struct abbrev_record {
  uint64_t code;
  int tag;
  int has_children;
  size_t num_attrs;
  attr_spec *attrs;
};

struct abbrev_table {
  size_t num_abbrevs;
  abbrev_record *abbrevs;
};

// Decodes one attribute of the given form: 1, or 0 after a report.
int read_attribute(int form, dwarf_buf *buf, int is_dwarf64, int version, int addrsize, const unsigned char *dwarf_str,
                   size_t dwarf_str_size, attr_value *val);

// Reads the abbreviation table at offset: 1, or 0 after a report.
int read_abbrevs(backtrace_context *state, uint64_t abbrev_offset, const unsigned char *dwarf_abbrev,
                 size_t dwarf_abbrev_size, int is_bigendian, backtrace_error_callback error_callback, void *data,
                 abbrev_table *abbrevs);
void free_abbrevs(backtrace_context *state, abbrev_table *abbrevs, backtrace_error_callback error_callback,
                  void *data);
// The abbreviation of a code, or null after reporting "invalid abbreviation code".
const abbrev_record *lookup_abbrev(const abbrev_table *abbrevs, uint64_t code, backtrace_error_callback error_callback,
                                   void *data);

// One row of a line table.
struct line_record {
  uintptr_t pc;
  const char *filename;
  int lineno;
  int idx;  // order of addition, to keep rows at one address in program order
};

// A growable table counted in records.
struct record_vector {
  backtrace_vector vec;
  size_t count;
};

struct function_addrs;

struct function_record {
  const char *name;
  const char *caller_filename;  // where this function was inlined
  int caller_lineno;
  function_addrs *inlined;  // the calls inlined directly inside it, sorted
  size_t inlined_count;
};

struct function_addrs {
  uint64_t low;
  uint64_t high;
  function_record *function;
};

struct line_header {
  int version;
  unsigned int min_insn_len;
  unsigned int max_ops_per_insn;
  int line_base;
  unsigned int line_range;
  unsigned int opcode_base;
  const unsigned char *opcode_lengths;
  size_t dirs_count;
  const char **dirs;
  size_t filenames_count;
  const char **filenames;
};

struct dwarf_unit {
  const unsigned char *unit_data;  // just after the unit header
  size_t unit_data_len;
  size_t unit_data_offset;  // of unit_data from the unit header
  int version;
  int is_dwarf64;
  int addrsize;
  uint64_t lineoff;
  const char *filename;
  const char *comp_dir;
  const char *abs_filename;  // computed on demand
  abbrev_table abbrevs;
  line_record *lines;  // null while unread, LINES_UNUSABLE when unusable
  size_t lines_count;
  function_addrs *functions;
  size_t functions_count;
};

inline line_record *const LINES_UNUSABLE = reinterpret_cast<line_record *>(~uintptr_t{0});

struct unit_addrs {
  uint64_t low;
  uint64_t high;
  dwarf_unit *u;
  uint64_t max_high;  // highest high of this and every earlier range
};

struct dwarf_module {
  dwarf_module *next;
  uintptr_t base_address;
  unit_addrs *addrs;
  size_t addrs_count;
  const unsigned char *dwarf_info;
  size_t dwarf_info_size;
  const unsigned char *dwarf_line;
  size_t dwarf_line_size;
  const unsigned char *dwarf_abbrev;
  size_t dwarf_abbrev_size;
  const unsigned char *dwarf_ranges;
  size_t dwarf_ranges_size;
  const unsigned char *dwarf_str;
  size_t dwarf_str_size;
  int is_bigendian;
  record_vector fvec;  // reused for every unit in unthreaded mode
};

// Reads a unit's line-program header and line table: 1 with the header
// (to be freed with free_line_header) and the sorted rows, or 0 after a
// report.
int read_line_info(backtrace_context *state, dwarf_module *ddata, backtrace_error_callback error_callback, void *data,
                   dwarf_unit *u, line_header *hdr, line_record **lines, size_t *lines_count);
void free_line_header(backtrace_context *state, line_header *hdr, backtrace_error_callback error_callback, void *data);

#endif
