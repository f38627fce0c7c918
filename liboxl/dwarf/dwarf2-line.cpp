// DWARF line programs: the header with its directory and file tables, the
// line-number state machine, and the lookup of an address in one unit.
//
// A line program is a header followed by opcodes that drive a small
// machine (address, file, line, column, discriminator).  Each "append a
// row" emits the registers as one row of the line matrix; an end-of-
// sequence row closes a run of ascending addresses.  The rows of a
// sequence are kept linked from the last one backwards while decoding
// (producers emit them nearly sorted, so insertion stays cheap); the
// sequences are then sorted and overlaps trimmed, and a sequence's rows are
// turned into an array the first time a lookup lands in it.

#include "dwarf2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// ---- File names --------------------------------------------------------------

static char *copy_text(const char *text)
{
  // The copy is heap storage even for a constant such as "<unknown>", so whatever concat_filename
  // returns can go to free().
  return strdup(text);
}

static char *join_path(const char *a, const char *b, const char *c)
{
  size_t la = strlen(a), lb = strlen(b), lc = c != nullptr ? strlen(c) : 0;
  // Room for the parts, one slash between neighbours and the closing NUL. "/src", "lib" and "a.c"
  // give 4 + 1 + 3 + 1 + 3 + 1 = 13 bytes for the 12 characters of "/src/lib/a.c".
  size_t len = la + 1 + lb + (c != nullptr ? 1 + lc : 0) + 1;
  auto *out = static_cast<char *>(oxl_malloc(len));
  if (out == nullptr)
    return nullptr;
  if (c != nullptr)
    snprintf(out, len, "%s/%s/%s", a, b, c);
  else
    snprintf(out, len, "%s/%s", a, b);
  return out;
}

// Builds the path of a file-table entry from its name, its directory entry and the unit's
// compilation directory, stopping at the first absolute part. The result is a fresh heap string
// that the caller frees; it is null only when memory runs out. A bad file number yields
// "<unknown>" instead of an error return, so decoding carries on.
char *concat_filename(line_info_table *table, unsigned int file)
{
  bool zero_based = table != nullptr && table->zero_based;
  // Version 5 tables count from 0, earlier ones from 1. With three files the valid numbers are 0
  // to 2 in the first case and 1 to 3 in the second.
  bool valid = table != nullptr && (zero_based ? file < table->num_files : file != 0 && file <= table->num_files);
  if (!valid) {
    // In the one-based numbering 0 means that no file is given, so it gets the placeholder without
    // a complaint.
    if (file != 0 || zero_based)
      _oxl_error_handler("DWARF error: mangled line number section (bad file number)");
    return copy_text("<unknown>");
  }
  const fileinfo &entry = table->files[zero_based ? file : file - 1];
  const char *name = entry.name;
  if (name == nullptr)
    return copy_text("<unknown>");
  if (name[0] == '/')
    return copy_text(name);

  const char *dir = nullptr;
  unsigned int d = entry.dir;
  // Directory 0 has no entry in the one-based numbering. dir then stays null and the name is
  // joined to the compilation directory alone; an out-of-range index is treated the same way.
  if (zero_based ? d < table->num_dirs : d != 0 && d <= table->num_dirs)
    dir = table->dirs[zero_based ? d : d - 1];
  const char *comp_dir = table->comp_dir;
  if (dir == nullptr && comp_dir == nullptr)
    return copy_text(name);
  if (dir == nullptr)
    return join_path(comp_dir, name, nullptr);
  // An absolute directory must not be prefixed again, and without a compilation directory a
  // relative one is the best that can be given.
  if (dir[0] == '/' || comp_dir == nullptr)
    return join_path(dir, name, nullptr);
  return join_path(comp_dir, dir, name);
}

// ---- Building the table ---------------------------------------------------------

static bool line_info_add_include_dir(line_info_table *table, const char *name)
{
  // Capacity is not stored. It is implied by the count, with room for five more made at 0, 5, 10
  // and so on, so num_dirs may only grow one at a time through this function. The old array stays
  // in place if growing fails, and decode_line_info frees it.
  if (table->num_dirs % 5 == 0) {
    auto *grown = static_cast<const char **>(oxl_realloc(table->dirs, (table->num_dirs + 5) * sizeof(char *)));
    if (grown == nullptr)
      return false;
    table->dirs = grown;
  }
  // Only the pointer is kept, so the text has to outlive the table.
  table->dirs[table->num_dirs++] = name;
  return true;
}

// Gives directories the signature of entry_callback, so read_formatted_entries can fill either
// table; the directory, time and size arguments have no place in a directory entry.
static bool line_info_add_include_dir_stub(line_info_table *table, const char *name, unsigned int, unsigned int,
                                           unsigned int)
{
  return line_info_add_include_dir(table, name);
}

static bool line_info_add_file_name(line_info_table *table, const char *name, unsigned int dir, unsigned int time,
                                    unsigned int size)
{
  // Grows by the same count-is-capacity rule as the directory table, and likewise stores the name
  // pointer without copying the text. The name may be null, which concat_filename turns into
  // "<unknown>".
  if (table->num_files % 5 == 0) {
    auto *grown = static_cast<fileinfo *>(oxl_realloc(table->files, (table->num_files + 5) * sizeof(fileinfo)));
    if (grown == nullptr)
      return false;
    table->files = grown;
  }
  table->files[table->num_files++] = {name, dir, time, size};
  return true;
}

// Row a sorts after row b.
static bool new_line_sorts_after(const line_row *a, const line_row *b)
{
  return a->address > b->address || (a->address == b->address && a->op_index > b->op_index);
}

// Files one row into the newest sequence, or opens a new one if there is none or the newest is
// already closed. Rows hang from last_line through prev_line in descending order of address and
// op_index. The cases run from cheapest to dearest: replace the last row, open a sequence, append,
// insert at the remembered spot, search the chain. Returns false only when an allocation fails.
static bool add_line_info(line_info_table *table, oxl_vma address, unsigned char op_index, const char *filename,
                          unsigned int line, unsigned int column, unsigned int discriminator, int end_sequence)
{
  auto *info = static_cast<line_row *>(oxl_alloc(table->abfd, sizeof(line_row)));
  if (info == nullptr)
    return false;
  info->prev_line = nullptr;
  info->address = address;
  info->op_index = op_index;
  info->line = line;
  info->column = column;
  info->discriminator = discriminator;
  info->end_sequence = static_cast<unsigned char>(end_sequence != 0);
  info->filename = nullptr;
  // An empty name is stored as null, the same as having no name.
  if (filename != nullptr && filename[0] != 0) {
    // Consecutive rows usually share a file, so comparing with the last stored name is enough to
    // avoid a copy per row. The row needs its own storage because the decoder frees its filename
    // on every file change.
    if (table->last_name != nullptr && strcmp(table->last_name, filename) == 0) {
      info->filename = const_cast<char *>(table->last_name);
    } else {
      size_t len = strlen(filename) + 1;
      info->filename = static_cast<char *>(oxl_alloc(table->abfd, len));
      if (info->filename == nullptr)
        return false;
      memcpy(info->filename, filename, len);
      table->last_name = info->filename;
    }
  }

  line_sequence *seq = table->sequences;
  if (seq != nullptr && seq->last_line->address == address && seq->last_line->op_index == op_index &&
      seq->last_line->end_sequence == info->end_sequence) {
    // Only the last of several rows at one place survives.
    if (table->lcl_head == seq->last_line)
      table->lcl_head = info;
    // The new row takes over the link of the one it replaces, which drops out of the chain.
    // lcl_head had to move too, or later insertions would attach to a row no longer reachable.
    info->prev_line = seq->last_line->prev_line;
    seq->last_line = info;
  } else if (seq == nullptr || seq->last_line->end_sequence) {
    seq = static_cast<line_sequence *>(oxl_malloc(sizeof(line_sequence)));
    if (seq == nullptr)
      return false;
    // The first row's address is only a starting value; the insertions below lower it when an
    // earlier address turns up. high_pc stays 0 until sort_line_sequences fills it in from the
    // last row.
    seq->low_pc = address;
    seq->prev_sequence = table->sequences;
    seq->last_line = info;
    seq->line_info_lookup = nullptr;
    seq->line_addrs = nullptr;
    seq->num_lines = 0;
    seq->high_pc = 0;
    table->lcl_head = info;
    table->sequences = seq;
    table->num_sequences++;
  } else if (info->end_sequence || new_line_sorts_after(info, seq->last_line)) {
    // An end-of-sequence row goes last whatever its address, since it closes the sequence; other
    // rows come here only if they sort after the current last one.
    info->prev_line = seq->last_line;
    seq->last_line = info;
    if (table->lcl_head == nullptr)
      table->lcl_head = info;
  } else if (table->lcl_head != nullptr && !new_line_sorts_after(info, table->lcl_head) &&
             (table->lcl_head->prev_line == nullptr || new_line_sorts_after(info, table->lcl_head->prev_line))) {
    // lcl_head is the row below which the last out-of-order row was put. A further row that fits
    // between it and its predecessor goes in without a search. With the chain 20, 12, 10 and
    // lcl_head at 20, address 14 lands directly between 20 and 12.
    info->prev_line = table->lcl_head->prev_line;
    table->lcl_head->prev_line = info;
    if (address < seq->low_pc)
      seq->low_pc = address;
  } else {
    // Walks down until the new row fits between two neighbours. For 12 in the chain 20, 10 it
    // stops at once with upper at 20. For 5 it runs off the end with upper at 10, so the row
    // becomes the first of the sequence.
    line_row *upper = seq->last_line;
    line_row *lower = upper->prev_line;
    while (lower != nullptr) {
      if (!new_line_sorts_after(info, upper) && new_line_sorts_after(info, lower))
        break;
      upper = lower;
      lower = lower->prev_line;
    }
    // Remembering the upper neighbour lets a run of ascending rows that follows be inserted
    // through the shortcut above.
    table->lcl_head = upper;
    info->prev_line = upper->prev_line;
    upper->prev_line = info;
    if (address < seq->low_pc)
      seq->low_pc = address;
  }
  return true;
}

// Lowest address first; for equal lowest addresses the longer sequence.
static int compare_sequences(const line_sequence *a, const line_sequence *b)
{
  if (a->low_pc < b->low_pc)
    return -1;
  if (a->low_pc > b->low_pc)
    return 1;
  // The comparison is reversed here on purpose: the longer sequence has to come first so that the
  // overlap pass meets it before those nested in it.
  if (a->last_line->address < b->last_line->address)
    return 1;
  if (a->last_line->address > b->last_line->address)
    return -1;
  if (a->last_line->op_index < b->last_line->op_index)
    return 1;
  if (a->last_line->op_index > b->last_line->op_index)
    return -1;
  return 0;
}

// Works only on the linked list built during decoding, whose nodes come one by one from
// oxl_malloc. After sort_line_sequences has succeeded, sequences is a single array from oxl_alloc2
// and must not be passed here.
static void free_sequence_list(line_info_table *table)
{
  line_sequence *seq = table->sequences;
  while (seq != nullptr) {
    line_sequence *prev = seq->prev_sequence;
    free(seq);
    seq = prev;
  }
  table->sequences = nullptr;
}

// Turns the linked list of sequences into an array of disjoint ranges in ascending order, which
// the binary search in lookup_address_in_line_info_table relies on. The only failure comes before
// the list is touched, so the caller can still free it with free_sequence_list.
static bool sort_line_sequences(line_info_table *table)
{
  if (table->num_sequences == 0)
    return true;
  auto *seqs = static_cast<line_sequence *>(oxl_alloc2(table->abfd, table->num_sequences, sizeof(line_sequence)));
  if (seqs == nullptr)
    return false;
  unsigned int n = 0;
  line_sequence *seq = table->sequences;
  while (seq != nullptr && n < table->num_sequences) {
    seqs[n] = *seq;
    seqs[n].prev_sequence = nullptr;
    seqs[n].line_info_lookup = nullptr;
    seqs[n].line_addrs = nullptr;
    seqs[n].num_lines = 0;
    // The last row's address is the exclusive end of the range.
    seqs[n].high_pc = seq->last_line->address;
    line_sequence *prev = seq->prev_sequence;
    free(seq);
    seq = prev;
    n++;
  }
  OXL_ASSERT(seq == nullptr && n == table->num_sequences);
  while (seq != nullptr) {
    line_sequence *prev = seq->prev_sequence;
    free(seq);
    seq = prev;
  }
  table->sequences = nullptr;
  std::sort(seqs, seqs + n,
            [](const line_sequence &a, const line_sequence &b) { return compare_sequences(&a, &b) < 0; });

  // Drop sequences nested in an earlier one; start overlapping ones at the
  // end of the earlier one.
  oxl_vma last_high = seqs[0].last_line->address;
  // The first sequence always stays, and n is at least 1 because an empty table returned early.
  unsigned int kept = 1;
  for (unsigned int i = 1; i < n; i++) {
    // Given [0x10,0x50), [0x20,0x40) and [0x30,0x70), the second is dropped and the third becomes
    // [0x50,0x70). Only low_pc moves; the rows below it stay in the chain.
    if (seqs[i].low_pc < last_high) {
      if (seqs[i].last_line->address <= last_high)
        continue;
      seqs[i].low_pc = last_high;
    }
    last_high = seqs[i].last_line->address;
    // Compacts in place: kept never exceeds i, so no entry is overwritten before it has been
    // looked at.
    seqs[kept++] = seqs[i];
  }
  table->sequences = seqs;
  table->num_sequences = kept;
  return true;
}

// ---- The header ------------------------------------------------------------------

typedef bool (*entry_callback)(line_info_table *, const char *name, unsigned int dir, unsigned int time,
                               unsigned int size);

// A version 5 list of directory or file entries: the entry format (a
// count, then (content type, form) pairs), the entry count, the entries.
static bool read_formatted_entries(comp_unit *unit, byte_reader &r, line_info_table *table, entry_callback callback)
{
  auto format_count = static_cast<unsigned int>(r.u8());
  // The format count is a single byte, so 255 slots hold every possible format.
  uint64_t content_types[255], forms[255];
  for (unsigned int i = 0; i < format_count; i++) {
    content_types[i] = r.uleb();
    forms[i] = r.uleb();
  }
  uint64_t data_count = r.uleb();
  if (format_count == 0 && data_count != 0) {
    _oxl_error_handler("DWARF error: zero format count");
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // Each entry has to take at least one byte, which the loop enforces, so a count above the bytes
  // left cannot be met and is refused before any table grows.
  if (data_count > r.left()) {
    _oxl_error_handler("DWARF error: data count (%lx) larger than buffer size",
                       static_cast<unsigned long>(data_count));
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // read_attribute_value works on raw pointers, so the reader's position is turned into a pointer
  // for each value and set again from the pointer that comes back.
  oxl_byte *const base = const_cast<oxl_byte *>(r.data);
  oxl_byte *const buf_end = base + r.length;
  for (uint64_t n = 0; n < data_count; n++) {
    const char *name = nullptr;
    uint64_t dir = 0, time = 0, size = 0;
    // Marks where the entry begins, to tell afterwards whether it consumed anything.
    const size_t entry_start = r.pos;
    for (unsigned int i = 0; i < format_count; i++) {
      auto form = static_cast<unsigned int>(forms[i]);
      // MD5 sums come as 16-byte data, a form the DIE reader does not take.
      if (form == DW_FORM_data16) {
        r.skip(16);
        if (content_types[i] >= DW_LNCT_path && content_types[i] <= DW_LNCT_MD5)
          continue;
        _oxl_error_handler("DWARF error: unknown format content type %lu",
                           static_cast<unsigned long>(content_types[i]));
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      dwarf_attribute attr;
      memset(&attr, 0, sizeof attr);
      // A value that would start at the end of the data is rejected, except for the flag form that
      // occupies no bytes.
      bool at_end = r.at_end() && form != DW_FORM_flag_present;
      oxl_byte *p = read_attribute_value(&attr, form, 0, unit, base + r.pos, buf_end);
      if (p == nullptr || at_end)
        return false;
      r.seek(static_cast<size_t>(p - base));
      switch (content_types[i]) {
      case DW_LNCT_path:
        if (attr.form == DW_FORM_string || attr.form == DW_FORM_line_strp)
          name = attr.u.str;
        break;
      case DW_LNCT_directory_index:
      case DW_LNCT_timestamp:
      case DW_LNCT_size: {
        // A number in a form not listed here counts as 0 and does not fail the header.
        uint64_t v = 0;
        switch (attr.form) {
        case DW_FORM_data1:
        case DW_FORM_data2:
        case DW_FORM_data4:
        case DW_FORM_data8:
        case DW_FORM_udata:
          v = attr.u.val;
          break;
        default:
          break;
        }
        if (content_types[i] == DW_LNCT_directory_index)
          dir = v;
        else if (content_types[i] == DW_LNCT_timestamp)
          time = v;
        else
          size = v;
        break;
      }
      case DW_LNCT_MD5:
        break;
      default:
        _oxl_error_handler("DWARF error: unknown format content type %lu",
                           static_cast<unsigned long>(content_types[i]));
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
    }
    // Entries that take no bytes would let a small header claim millions.
    if (r.pos == entry_start) {
      _oxl_error_handler("DWARF error: data count (%lx) larger than buffer size",
                         static_cast<unsigned long>(data_count));
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    // Widths are cut to the table's unsigned int fields. The callback decides whether the entry
    // goes to the directories or the files.
    if (!callback(table, name, static_cast<unsigned int>(dir), static_cast<unsigned int>(time),
                  static_cast<unsigned int>(size)))
      return false;
  }
  return true;
}

// ---- Decoding ----------------------------------------------------------------------

line_info_table *decode_line_info(comp_unit *unit)
{
  oxl *abfd = unit->abfd;
  dwarf2_stash *stash = unit->stash;
  if (!read_section(abfd, &stash->debug_sections[debug_line], stash->syms, unit->line_offset, &stash->line))
    return nullptr;

  auto *table = static_cast<line_info_table *>(oxl_zalloc(abfd, sizeof(line_info_table)));
  if (table == nullptr)
    return nullptr;
  table->abfd = abfd;
  table->comp_dir = unit->comp_dir;

  // Both pointers start as null so that the failure path can free them from wherever it is
  // reached. The readers below live in inner scopes because C++ does not let a goto jump over an
  // initialisation in its own scope.
  char *filename = nullptr;
  unsigned char *standard_opcodes = nullptr;
  oxl_byte *line_ptr, *line_end;
  uint64_t lh_length;
  unsigned int offset_size = 4, version, max_ops = 1, min_insn_length, line_range, opcode_base;
  int line_base;

  if (stash->line.size < 16) {
    _oxl_error_handler("DWARF error: line info section is too small (%ld)", static_cast<long>(stash->line.size));
    oxl_set_error(oxl_error_bad_value);
    goto fail;
  }
  {
    // The unit length (4 bytes, or all ones and 8, or 0 and 4 for 64-bit
    // units), then the header inside that length.
    byte_reader section = dwarf_reader(abfd, stash->line.buf + unit->line_offset, stash->line.buf + stash->line.size);
    lh_length = section.u32();
    if (lh_length == 0xffffffff) {
      lh_length = section.u64();
      offset_size = 8;
    } else if (lh_length == 0 && unit->addr_size == 8) {
      lh_length = section.u32();
      offset_size = 8;
    }
    if (lh_length > section.left()) {
      _oxl_error_handler("DWARF error: line info data is bigger (%#lx) than the space remaining in the section "
                         "(%#lx)",
                         static_cast<unsigned long>(lh_length), static_cast<unsigned long>(section.left()));
      oxl_set_error(oxl_error_bad_value);
      goto fail;
    }
    // All header reads go through a reader cut to the unit's length, so they cannot run into the
    // next unit; line_end limits the opcodes in the same way.
    byte_reader header = section.sub(lh_length);
    line_end = const_cast<oxl_byte *>(header.data) + header.length;

    version = header.u16();
    if (version < 2 || version > 5) {
      _oxl_error_handler("DWARF error: unhandled .debug_line version %d", static_cast<int>(version));
      oxl_set_error(oxl_error_bad_value);
      goto fail;
    }
    table->zero_based = version >= 5;
    // Counts the fixed bytes still to come: the header length field plus five single bytes, one
    // more from version 4 and two more again in version 5. For version 4 with 4-byte offsets that
    // is 4 + 6 = 10.
    unsigned int need = offset_size + (version >= 5 ? 8 : version >= 4 ? 6 : 5);
    if (header.left() <= need) {
      _oxl_error_handler("DWARF error: ran out of room reading prologue");
      oxl_set_error(oxl_error_bad_value);
      goto fail;
    }
    if (version >= 5) {
      header.skip(1);  // address size
      auto seg_sel_size = static_cast<unsigned int>(header.u8());
      if (seg_sel_size != 0) {
        _oxl_error_handler("DWARF error: line info unsupported segment selector size %u", seg_sel_size);
        oxl_set_error(oxl_error_bad_value);
        goto fail;
      }
    }
    header.skip(offset_size);  // header length
    min_insn_length = header.u8();
    if (version >= 4)
      max_ops = header.u8();
    // Refused here because advance_ops divides by it.
    if (max_ops == 0) {
      _oxl_error_handler("DWARF error: invalid maximum operations per instruction");
      oxl_set_error(oxl_error_bad_value);
      goto fail;
    }
    header.skip(1);  // default is-statement
    // The byte is signed, so special opcodes can step backwards: 0xfb means -5.
    line_base = static_cast<signed char>(header.u8());
    line_range = header.u8();
    opcode_base = header.u8();
    // One length byte follows for each standard opcode from 1 on, so an opcode_base of 13 needs 12
    // bytes with something left after them.
    if (static_cast<int64_t>(opcode_base) - 1 >= static_cast<int64_t>(header.left())) {
      _oxl_error_handler("DWARF error: ran out of room reading opcodes");
      oxl_set_error(oxl_error_bad_value);
      goto fail;
    }
    // An opcode_base of 0 still gets one byte, which the store to index 0 needs.
    standard_opcodes = static_cast<unsigned char *>(oxl_malloc(opcode_base > 0 ? opcode_base : 1));
    if (standard_opcodes == nullptr)
      goto fail;
    standard_opcodes[0] = 1;
    for (unsigned int i = 1; i < opcode_base; i++)
      standard_opcodes[i] = header.u8();

    if (version >= 5) {
      if (!read_formatted_entries(unit, header, table, line_info_add_include_dir_stub) ||
          !read_formatted_entries(unit, header, table, line_info_add_file_name))
        goto fail;
    } else {
      const char *s;
      // read_string returning null ends each of the two older lists, first the directories and
      // then the files.
      while ((s = read_string(header)) != nullptr)
        if (!line_info_add_include_dir(table, s))
          goto fail;
      while ((s = read_string(header)) != nullptr) {
        auto dir = static_cast<unsigned int>(header.uleb());
        auto time = static_cast<unsigned int>(header.uleb());
        auto size = static_cast<unsigned int>(header.uleb());
        if (!line_info_add_file_name(table, s, dir, time, size))
          goto fail;
      }
    }
    line_ptr = const_cast<oxl_byte *>(header.here());
  }

  // One sequence per round of the outer loop.
  for (byte_reader program = dwarf_reader(abfd, line_ptr, line_end); !program.at_end();) {
    // The registers are declared inside the loop so that each sequence starts from their initial
    // values.
    oxl_vma address = 0;
    unsigned char op_index = 0;
    unsigned int line = 1, column = 0, discriminator = 0;
    bool end_sequence = false;
    // An inverted empty range, so the first row sets both ends.
    oxl_vma low_pc = ~static_cast<oxl_vma>(0), high_pc = 0;
    // Sequences start with file 1 in both numberings; in version 5 that is the second entry, hence
    // the test for more than one file.
    filename = (version >= 5 ? 1 < table->num_files : table->num_files != 0) ? concat_filename(table, 1) : nullptr;

    auto append = [&](bool end) {
      if (!add_line_info(table, address, op_index, filename, line, column, discriminator, end))
        return false;
      // A discriminator applies to one row only. The other registers carry over to the next.
      discriminator = 0;
      low_pc = std::min(low_pc, address);
      high_pc = std::max(high_pc, address);
      return true;
    };
    // Advances by operations, not bytes. With one operation per instruction this is a plain
    // multiplication. Otherwise, with max_ops 3, min_insn_length 4 and op_index 2, an advance of 2
    // gives 4 operations: one whole instruction, so address + 4, and op_index 1.
    auto advance_ops = [&](uint64_t adv) {
      if (max_ops == 1) {
        address += adv * min_insn_length;
      } else {
        address += ((op_index + adv) / max_ops) * min_insn_length;
        op_index = static_cast<unsigned char>((op_index + adv) % max_ops);
      }
    };

    while (!end_sequence && !program.at_end()) {
      unsigned int op_code = program.u8();
      if (op_code >= opcode_base) {
        // A special opcode moves address and line together and emits a row. With opcode_base 13,
        // line_base -5 and line_range 14, opcode 75 gives adj 62: 62 / 14 = 4 operations forward
        // and -5 + 62 % 14 = 1 line forward.
        unsigned int adj = op_code - opcode_base;
        // Tested only where the division happens, so a program that never uses line_range may
        // leave it at 0.
        if (line_range == 0)
          goto fail;
        advance_ops(adj / line_range);
        // The negative base wraps as unsigned, and the addition wraps back to the intended line.
        line += static_cast<unsigned int>(line_base) + adj % line_range;
        if (!append(false))
          goto fail;
        continue;
      }
      switch (op_code) {
      case DW_LNS_extended_op: {
        uint64_t exop_len = program.uleb();
        auto extended_op = static_cast<unsigned int>(program.u8());
        switch (extended_op) {
        case DW_LNE_end_sequence:
          end_sequence = true;
          // The closing row is appended first so that its address is included in high_pc before
          // the range is recorded for the unit.
          if (!append(true))
            goto fail;
          if (!arange_add(unit, &unit->ranges, low_pc, high_pc))
            goto fail;
          break;
        case DW_LNE_set_address:
          address = read_address(unit, program);
          // A new address always begins at the first operation of an instruction.
          op_index = 0;
          break;
        case DW_LNE_define_file: {
          const char *cur_file = read_string(program);
          auto dir = static_cast<unsigned int>(program.uleb());
          auto time = static_cast<unsigned int>(program.uleb());
          auto size = static_cast<unsigned int>(program.uleb());
          if (!line_info_add_file_name(table, cur_file, dir, time, size))
            goto fail;
          break;
        }
        case DW_LNE_set_discriminator:
          discriminator = static_cast<unsigned int>(program.uleb());
          break;
        case DW_LNE_HP_source_file_correlation:
          program.skip(exop_len - 1);
          break;
        default:
          _oxl_error_handler("DWARF error: mangled line number section");
          oxl_set_error(oxl_error_bad_value);
          goto fail;
        }
        break;
      }
      case DW_LNS_copy:
        if (!append(false))
          goto fail;
        break;
      case DW_LNS_advance_pc:
        advance_ops(program.uleb());
        break;
      case DW_LNS_advance_line:
        line += static_cast<unsigned int>(program.sleb());
        break;
      case DW_LNS_set_file:
        // The old name can go because add_line_info gave the rows their own copy.
        free(filename);
        filename = concat_filename(table, static_cast<unsigned int>(program.uleb()));
        break;
      case DW_LNS_set_column:
        column = static_cast<unsigned int>(program.uleb());
        break;
      // These change registers that the rows do not record, and they have no operands to skip.
      case DW_LNS_negate_stmt:
      case DW_LNS_set_basic_block:
        break;
      case DW_LNS_const_add_pc:
        if (line_range == 0)
          goto fail;
        // Moves the address as special opcode 255 would, without a row or a line change. With
        // opcode_base 13 and line_range 14 that is 242 / 14 = 17 operations.
        advance_ops((255 - opcode_base) / line_range);
        break;
      case DW_LNS_fixed_advance_pc:
        // The operand is a plain 16-bit number of bytes, neither LEB128 nor scaled by
        // min_insn_length.
        address += program.u16();
        op_index = 0;
        break;
      default:
        // The header's operand counts let unhandled standard opcodes be passed over. op_code is
        // below opcode_base here, so the index is within the array.
        for (unsigned int i = 0; i < standard_opcodes[op_code]; i++)
          program.uleb();
        break;
      }
    }
    free(filename);
    filename = nullptr;
  }
  free(standard_opcodes);
  standard_opcodes = nullptr;
  // If sorting fails, control falls through into the cleanup, with the sequences still in list
  // form.
  if (sort_line_sequences(table))
    return table;

fail:
  // Releases the heap pieces only. The table itself and the rows came from the oxl's allocator and
  // are not freed here.
  free_sequence_list(table);
  free(table->files);
  table->files = nullptr;
  free(table->dirs);
  table->dirs = nullptr;
  free(filename);
  free(standard_opcodes);
  return nullptr;
}

// ---- Lookup --------------------------------------------------------------------------

static bool build_line_info_lookup(oxl *abfd, line_sequence *seq)
{
  // Counted afresh because rows may have been replaced or inserted while decoding and no running
  // total is kept.
  unsigned int count = 0;
  for (line_row *r = seq->last_line; r != nullptr; r = r->prev_line)
    count++;
  auto **lines = static_cast<line_row **>(oxl_alloc2(abfd, count, sizeof(line_row *)));
  if (lines == nullptr)
    return false;
  unsigned int i = count;
  // The chain runs from the last row to the first, so filling from the back leaves the array in
  // ascending order.
  for (line_row *r = seq->last_line; r != nullptr; r = r->prev_line)
    lines[--i] = r;
  auto *addrs = static_cast<oxl_vma *>(oxl_alloc2(abfd, count, sizeof(oxl_vma)));
  if (addrs == nullptr)
    return false;
  for (i = 0; i < count; i++)
    addrs[i] = lines[i]->address;
  // Stored only once both arrays exist. After a failed attempt line_info_lookup is still null, and
  // the next lookup tries again.
  seq->line_info_lookup = lines;
  seq->line_addrs = addrs;
  seq->num_lines = count;
  return true;
}

// Two binary searches: first for the sequence whose range holds addr, then for the last row at or
// below addr in it. Returns the length of that sequence, or 0 with a null filename if nothing
// matches, in which case the line and discriminator are left as they were.
static uint64_t lookup_address_in_line_info_table(line_info_table *table, oxl_vma addr, const char **filename_ptr,
                                                  unsigned int *linenumber_ptr, unsigned int *discriminator_ptr)
{
  line_sequence *seq = nullptr;
  unsigned int low = 0, high = table->num_sequences;
  while (low < high) {
    unsigned int mid = (low + high) / 2;
    // Ranges are half open, so an address equal to high_pc belongs to the next sequence if that
    // one starts there.
    line_sequence *s = &table->sequences[mid];
    if (addr < s->low_pc)
      high = mid;
    else if (addr >= s->high_pc)
      low = mid + 1;
    else {
      seq = s;
      break;
    }
  }
  if (seq == nullptr || (seq->line_info_lookup == nullptr && !build_line_info_lookup(table->abfd, seq))) {
    *filename_ptr = nullptr;
    return 0;
  }

  line_row *info = nullptr;
  low = 0;
  high = seq->num_lines;
  const oxl_vma *addrs = seq->line_addrs;
  while (low < high) {
    // A row covers the addresses up to the next row. With rows at 0x10, 0x14 and 0x20, address
    // 0x16 finds the one at 0x14. Among rows with equal addresses the search settles on the last.
    unsigned int mid = (low + high) / 2;
    if (addr < addrs[mid])
      high = mid;
    else if (mid + 1 < seq->num_lines && addr >= addrs[mid + 1])
      low = mid + 1;
    else {
      info = seq->line_info_lookup[mid];
      break;
    }
  }
  if (info != nullptr && !info->end_sequence && info != seq->last_line) {
    *filename_ptr = info->filename;
    *linenumber_ptr = info->line;
    if (discriminator_ptr != nullptr)
      *discriminator_ptr = info->discriminator;
    // low_pc may have been raised by the overlap trimming, so this is the length of the part that
    // was kept.
    return seq->last_line->address - seq->low_pc;
  }
  *filename_ptr = nullptr;
  return 0;
}

// Decodes the unit's line table on first use and then scans its entries for symbols. Any failure
// sets unit->error for good, so later calls return at once without repeating the work or its
// messages.
bool comp_unit_maybe_decode_line_info(comp_unit *unit)
{
  // Tested before line_table because a failed symbol scan leaves a decoded table behind, and that
  // unit must still count as failed.
  if (unit->error)
    return false;
  if (unit->line_table != nullptr)
    return true;
  if (!unit->stmtlist) {
    unit->error = true;
    return false;
  }
  unit->line_table = decode_line_info(unit);
  if (unit->line_table == nullptr) {
    unit->error = true;
    return false;
  }
  // Skipped when the unit has no entries below its first one; the line table alone is then enough.
  if (unit->first_child_die_ptr < unit->end_ptr && !scan_unit_for_symbols(unit)) {
    unit->error = true;
    return false;
  }
  return true;
}

// Answers both questions about an address, the enclosing function and the source line. The return
// value concerns the line only, so *function_ptr may be set even when 0 comes back. If the unit
// cannot be decoded, none of the outputs are written and the caller's initial values remain.
uint64_t comp_unit_find_nearest_line(comp_unit *unit, oxl_vma addr, const char **filename_ptr, funcinfo **function_ptr,
                                     unsigned int *linenumber_ptr, unsigned int *discriminator_ptr)
{
  if (!comp_unit_maybe_decode_line_info(unit))
    return 0;
  *function_ptr = nullptr;
  *function_ptr = lookup_address_in_function_table(unit, addr);
  return lookup_address_in_line_info_table(unit->line_table, addr, filename_ptr, linenumber_ptr, discriminator_ptr);
}
