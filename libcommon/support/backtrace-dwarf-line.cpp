// Line programs of .debug_line (versions 2 to 4): the header with its
// directory and file tables, then the state machine whose rows become a
// unit's sorted line table.
//
// Special opcodes (at or above the opcode base) advance the address and
// the line together:
//   advance = (opcode - opcode_base) / line_range
//   address += min_insn_len * (op_index + advance) / max_ops_per_insn
//   op_index = (op_index + advance) % max_ops_per_insn
//   line += line_base + (opcode - opcode_base) % line_range
// A line range or maximum-operations value of 0 would divide by zero and
// is refused with the header.
#include "backtrace-dwarf.h"

#include <cstring>

namespace {

// Orders rows by address, and rows of equal address by the order in which the program emitted
// them. The idx tie-break makes the result independent of whether the sort is stable.
int line_compare(const void *a, const void *b)
{
  auto *x = static_cast<const line_record *>(a);
  auto *y = static_cast<const line_record *>(b);
  if (x->pc != y->pc)
    return x->pc < y->pc ? -1 : 1;
  return x->idx < y->idx ? -1 : x->idx > y->idx ? 1 : 0;
}

// dir + "/" + name in a new buffer, or null.
const char *join_path(backtrace_context *state, const char *dir, const char *name,
                      backtrace_error_callback error_callback, void *data)
{
  size_t dir_len = strlen(dir);
  size_t name_len = strlen(name);
  // The 2 extra bytes are the slash and the terminator; the last memcpy copies the terminator
  // along with the name.
  auto *s = static_cast<char *>(backtrace_alloc(state, dir_len + name_len + 2, error_callback, data));
  if (s == nullptr)
    return nullptr;
  memcpy(s, dir, dir_len);
  s[dir_len] = '/';
  memcpy(s + dir_len + 1, name, name_len + 1);
  return s;
}

// A file name of the header or of DW_LNE_define_file, with its directory:
// the name itself when absolute or without a directory.  Null after a
// report.
const char *file_name(backtrace_context *state, dwarf_unit *u, const line_header *hdr, dwarf_buf *buf,
                      const char *name, uint64_t dir_index, const char *bad_index)
{
  if (name[0] == '/')
    return name;
  const char *dir;
  // Index 0 stands for the compilation directory, which may be null. Other indexes count from 1,
  // so index 1 is dirs[0]; with 3 directories, 3 is the last valid index and 4 is reported.
  if (dir_index == 0) {
    dir = u->comp_dir;
  } else if (dir_index - 1 < hdr->dirs_count) {
    dir = hdr->dirs[dir_index - 1];
  } else {
    dwarf_buf_error(buf, bad_index);
    return nullptr;
  }
  if (dir == nullptr)
    return name;
  const char *s = join_path(state, dir, name, buf->error_callback, buf->data);
  // backtrace_alloc has already reported its failure through the callback, so the buffer is only
  // marked as failed.
  if (s == nullptr)
    buf->r.fail();
  return s;
}

// Counts the NUL-terminated entries up to an empty name; each entry is a
// name followed by `lebs` LEB128 numbers.
size_t count_entries(dwarf_buf buf, int lebs)
{
  // The buffer is taken by value, so the caller's cursor stays at the start of the table and can
  // read the entries after the count is known. SIZE_MAX marks a table that ran out of data, as
  // distinct from an empty one, which gives 0.
  size_t n = 0;
  for (;;) {
    const char *s = read_string(&buf);
    if (s == nullptr || *s == '\0')
      break;
    for (int i = 0; i < lebs; i++)
      read_uleb128(&buf);
    n++;
  }
  return dwarf_buf_ok(&buf) ? n : SIZE_MAX;
}

// Reads the header and leaves line_buf at the first opcode. On failure hdr may hold arrays already
// allocated; read_line_info releases them through free_line_header, which is why it clears hdr
// before calling.
int read_line_header(backtrace_context *state, dwarf_unit *u, int is_dwarf64, dwarf_buf *line_buf, line_header *hdr)
{
  backtrace_error_callback error_callback = line_buf->error_callback;
  void *data = line_buf->data;
  hdr->version = read_uint16(line_buf);
  if (!dwarf_buf_ok(line_buf))
    return 0;
  if (hdr->version < 2 || hdr->version > 4) {
    dwarf_buf_error(line_buf, "unsupported line number version");
    return 0;
  }
  uint64_t hdrlen = read_offset(line_buf, is_dwarf64);
  if (!dwarf_buf_ok(line_buf))
    return 0;
  // From here two cursors are used: hdr_buf is confined to the header's stated length, while
  // line_buf jumps past it. The program thus starts where the length says, even if the header
  // holds more than is read here.
  dwarf_buf hdr_buf = *line_buf;
  if (!dwarf_buf_limit(&hdr_buf, hdrlen) || !advance(line_buf, hdrlen))
    return 0;

  hdr->min_insn_len = read_byte(&hdr_buf);
  // The field exists only from version 4 on; earlier versions have one operation per instruction,
  // so nothing is read for them.
  hdr->max_ops_per_insn = hdr->version < 4 ? 1 : read_byte(&hdr_buf);
  read_byte(&hdr_buf);  // default is_stmt
  // The line base is a signed byte: 0xfb means -5, which lets special opcodes step backwards.
  hdr->line_base = static_cast<int8_t>(read_byte(&hdr_buf));
  hdr->line_range = read_byte(&hdr_buf);
  hdr->opcode_base = read_byte(&hdr_buf);
  if (!dwarf_buf_ok(&hdr_buf))
    return 0;
  if (hdr->line_range == 0 || hdr->max_ops_per_insn == 0) {
    dwarf_buf_error(&hdr_buf, "invalid line number program header");
    return 0;
  }
  // The table has opcode_base - 1 entries, for opcodes 1 upwards, so the length of opcode n is at
  // index n - 1. The bytes stay in the section and are not copied.
  hdr->opcode_lengths = hdr_buf.r.here();
  if (hdr->opcode_base > 0 && !advance(&hdr_buf, hdr->opcode_base - 1))
    return 0;

  // The counting passes report where a table runs out.
  size_t dirs_count = count_entries(hdr_buf, 0);
  if (dirs_count == SIZE_MAX)
    return 0;
  if (dirs_count != 0) {
    hdr->dirs = static_cast<const char **>(backtrace_alloc(state, dirs_count * sizeof(char *), error_callback, data));
    if (hdr->dirs == nullptr)
      return 0;
    // The count is set as soon as the array exists, because free_line_header works out the size to
    // give back from it.
    hdr->dirs_count = dirs_count;
  }
  for (size_t i = 0; i < dirs_count; i++)
    hdr->dirs[i] = read_string(&hdr_buf);
  // Steps over the empty name that ends the directory table; the file table begins right after it.
  read_string(&hdr_buf);

  // The three numbers after each file name are the directory index, the time and the length.
  size_t files_count = count_entries(hdr_buf, 3);
  if (files_count == SIZE_MAX)
    return 0;
  if (files_count != 0) {
    hdr->filenames =
        static_cast<const char **>(backtrace_alloc(state, files_count * sizeof(char *), error_callback, data));
    if (hdr->filenames == nullptr)
      return 0;
    hdr->filenames_count = files_count;
  }
  for (size_t i = 0; i < files_count; i++) {
    const char *name = read_string(&hdr_buf);
    uint64_t dir_index = read_uleb128(&hdr_buf);
    read_uleb128(&hdr_buf);  // time
    read_uleb128(&hdr_buf);  // length
    // All directories must be in place before this loop, since file_name looks them up in
    // hdr->dirs.
    hdr->filenames[i] =
        file_name(state, u, hdr, &hdr_buf, name, dir_index, "invalid directory index in line number program header");
    if (hdr->filenames[i] == nullptr)
      return 0;
  }
  return 1;
}

// Appends a row unless it repeats the previous one.
int add_line(backtrace_context *state, dwarf_module *ddata, uint64_t pc, const char *filename, int lineno,
             backtrace_error_callback error_callback, void *data, record_vector *vec)
{
  // Rows are stored with the module's base address added, and the repeat check below compares the
  // sum too.
  pc += ddata->base_address;
  if (vec->count > 0) {
    const line_record *last = static_cast<line_record *>(vec->vec.base) + vec->count - 1;
    // File names are compared by pointer, which is enough to catch a row repeated while the file
    // register is unchanged.
    if (last->pc == pc && last->filename == filename && last->lineno == lineno)
      return 1;
  }
  auto *ln =
      static_cast<line_record *>(backtrace_vector_grow(state, sizeof(line_record), error_callback, data, &vec->vec));
  if (ln == nullptr)
    return 0;
  ln->pc = static_cast<uintptr_t>(pc);
  ln->filename = filename;
  ln->lineno = lineno;
  // Remembers the order of emission, which line_compare needs once the rows are sorted.
  ln->idx = static_cast<int>(vec->count);
  vec->count++;
  return 1;
}

// Runs the state machine until the unit's bytes are used up, adding a row for each special opcode
// and each DW_LNS_copy. A failure returns 0 and leaves the rows in vec for read_line_info to free.
int read_line_program(backtrace_context *state, dwarf_module *ddata, dwarf_unit *u, const line_header *hdr,
                      dwarf_buf *line_buf, record_vector *vec)
{
  backtrace_error_callback error_callback = line_buf->error_callback;
  void *data = line_buf->data;
  // The file register starts at file 1, which is filenames[0], or at an empty name if the header
  // lists no files.
  const char *reset_filename = hdr->filenames_count > 0 ? hdr->filenames[0] : "";
  uint64_t address = 0;
  uint64_t op_index = 0;
  const char *filename = reset_filename;
  int lineno = 1;
  auto advance_address = [&](uint64_t adv) {
    address += hdr->min_insn_len * (op_index + adv) / hdr->max_ops_per_insn;
    op_index = (op_index + adv) % hdr->max_ops_per_insn;
  };
  // Added as unsigned numbers, so that a damaged delta wraps instead of overflowing a signed int.
  auto add_lineno = [&](int64_t delta) {
    lineno = static_cast<int>(static_cast<uint32_t>(lineno) + static_cast<uint32_t>(delta));
  };

  while (line_buf->r.left() > 0) {
    unsigned op = read_byte(line_buf);
    if (op >= hdr->opcode_base) {
      // With opcode base 13, line base -5 and line range 14, opcode 75 gives adj 62: the advance
      // is 62 / 14 = 4 and the line moves by -5 + 62 % 14 = 1.
      unsigned adj = op - hdr->opcode_base;
      advance_address(adj / hdr->line_range);
      add_lineno(hdr->line_base + static_cast<int>(adj % hdr->line_range));
      if (!add_line(state, ddata, address, filename, lineno, error_callback, data, vec))
        return 0;
    } else if (op == 0) {
      // An extended opcode: a length, then the opcode byte and its operands. The length covers the
      // opcode byte, hence len - 1 when an unknown one is skipped.
      uint64_t len = read_uleb128(line_buf);
      if (len == 0)
        continue;
      switch (read_byte(line_buf)) {
      case DW_LNE_end_sequence:
        // The next sequence starts from fresh registers. No row is added for the end address
        // itself.
        address = 0;
        op_index = 0;
        filename = reset_filename;
        lineno = 1;
        break;
      case DW_LNE_set_address:
        address = read_address(line_buf, u->addrsize);
        break;
      case DW_LNE_define_file: {
        const char *f = read_string(line_buf);
        uint64_t dir_index = read_uleb128(line_buf);
        read_uleb128(line_buf);
        read_uleb128(line_buf);
        if (f == nullptr || !dwarf_buf_ok(line_buf))
          return 0;
        f = file_name(state, u, hdr, line_buf, f, dir_index, "invalid directory index in line number program");
        if (f == nullptr)
          return 0;
        // The new name becomes the current file at once, but it is not added to hdr->filenames, so
        // DW_LNS_set_file can't select it later.
        filename = f;
        break;
      }
      case DW_LNE_set_discriminator:
        read_uleb128(line_buf);
        break;
      default:
        if (!advance(line_buf, len - 1))
          return 0;
        break;
      }
    } else {
      switch (op) {
      case DW_LNS_copy:
        if (!add_line(state, ddata, address, filename, lineno, error_callback, data, vec))
          return 0;
        break;
      case DW_LNS_advance_pc:
        advance_address(read_uleb128(line_buf));
        break;
      case DW_LNS_advance_line:
        add_lineno(read_sleb128(line_buf));
        break;
      case DW_LNS_set_file: {
        uint64_t fileno = read_uleb128(line_buf);
        // File numbers count from 1; number 0 is accepted and gives an empty name.
        if (fileno == 0) {
          filename = "";
        } else if (fileno - 1 < hdr->filenames_count) {
          filename = hdr->filenames[fileno - 1];
        } else {
          dwarf_buf_error(line_buf, "invalid file number in line number program");
          return 0;
        }
        break;
      }
      case DW_LNS_set_column:
      case DW_LNS_set_isa:
        read_uleb128(line_buf);
        break;
      case DW_LNS_negate_stmt:
      case DW_LNS_set_basic_block:
      case DW_LNS_set_prologue_end:
      case DW_LNS_set_epilogue_begin:
        break;
      case DW_LNS_const_add_pc:
        // Advances the address as special opcode 255 would, with no line change and no row. With
        // opcode base 13 and line range 14 that is 242 / 14 = 17.
        advance_address((255 - hdr->opcode_base) / hdr->line_range);
        break;
      case DW_LNS_fixed_advance_pc:
        // The operand is a plain 16-bit number, not a LEB128, and is not multiplied by
        // min_insn_len.
        address += read_uint16(line_buf);
        op_index = 0;
        break;
      default:
        // A standard opcode not handled above is skipped with the operand count the header gives
        // for it.
        for (unsigned i = 0; i < hdr->opcode_lengths[op - 1]; i++)
          read_uleb128(line_buf);
        break;
      }
    }
  }
  return dwarf_buf_ok(line_buf) ? 1 : 0;
}

}  // namespace

// Frees the two arrays, not the strings they point to, since the rows keep using the names.
// Clearing the fields makes a second call harmless.
void free_line_header(backtrace_context *state, line_header *hdr, backtrace_error_callback error_callback, void *data)
{
  backtrace_free(state, hdr->dirs, hdr->dirs_count * sizeof(char *), error_callback, data);
  backtrace_free(state, hdr->filenames, hdr->filenames_count * sizeof(char *), error_callback, data);
  hdr->dirs = nullptr;
  hdr->dirs_count = 0;
  hdr->filenames = nullptr;
  hdr->filenames_count = 0;
}

// Builds the line table of one unit. On success *lines holds *lines_count sorted rows plus one end
// row that is not counted, and hdr keeps its arrays for the caller. On failure it returns 0 with
// the rows and the header arrays given back; a program without any rows counts as a failure.
int read_line_info(backtrace_context *state, dwarf_module *ddata, backtrace_error_callback error_callback, void *data,
                   dwarf_unit *u, line_header *hdr, line_record **lines, size_t *lines_count)
{
  memset(hdr, 0, sizeof *hdr);
  record_vector vec = {};
  auto fail = [&]() {
    if (vec.vec.base != nullptr)
      backtrace_free(state, vec.vec.base, vec.vec.size + vec.vec.spare, error_callback, data);
    free_line_header(state, hdr, error_callback, data);
    return 0;
  };
  if (u->lineoff >= ddata->dwarf_line_size) {
    error_callback(data, "unit line offset out of range", 0);
    return fail();
  }
  dwarf_buf line_buf = make_dwarf_buf(".debug_line", ddata->dwarf_line, ddata->dwarf_line + u->lineoff,
                                      ddata->dwarf_line_size - u->lineoff, ddata->is_bigendian, error_callback, data);
  uint64_t len = read_uint32(&line_buf);
  int is_dwarf64 = 0;
  // This value announces the 64-bit format: the real length follows in 8 bytes, and offsets in the
  // header are 8 bytes wide too.
  if (len == 0xffffffff) {
    len = read_uint64(&line_buf);
    is_dwarf64 = 1;
  }
  if (!dwarf_buf_ok(&line_buf) || !dwarf_buf_limit(&line_buf, len))
    return fail();
  if (!read_line_header(state, u, is_dwarf64, &line_buf, hdr))
    return fail();
  if (!read_line_program(state, ddata, u, hdr, &line_buf, &vec) || vec.count == 0)
    return fail();

  // One row past the end, so that every counted row has a successor.
  auto *end =
      static_cast<line_record *>(backtrace_vector_grow(state, sizeof(line_record), error_callback, data, &vec.vec));
  if (end == nullptr)
    return fail();
  // The highest possible address, so the range of the last real row, which runs up to its
  // successor, is open-ended.
  end->pc = ~uintptr_t{0};
  end->filename = nullptr;
  end->lineno = 0;
  end->idx = 0;
  backtrace_vector_release(state, &vec.vec, error_callback, data);
  auto *table = static_cast<line_record *>(vec.vec.base);
  // The count leaves out the end row, which therefore stays last whatever the sort does.
  backtrace_qsort(table, vec.count, sizeof(line_record), line_compare);
  *lines = table;
  *lines_count = vec.count;
  return 1;
}
