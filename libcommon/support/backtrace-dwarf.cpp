// Units, address ranges, functions and the pc lookup of the DWARF reader.
//
// Registering a module reads each unit's header, abbreviations and the
// address ranges of its compile unit (or, failing those, of its
// subprograms) into one sorted table.  A lookup finds the unit covering the
// pc, reads that unit's line table and function entries on first use, and
// reports one frame per source position: the calls inlined at the pc,
// innermost first, each with the position of the call inside the next
// level, then the enclosing function.
#include "backtrace-dwarf.h"

#include <atomic>
#include <cstring>

namespace {

// Deeper nesting of entries is damage; the readers recurse on it.
constexpr int MAX_DIE_DEPTH = 512;
// DW_AT_specification chains are followed this far, which also ends cycles.
constexpr int MAX_SPECIFICATION_DEPTH = 16;

// Ranges with the same start sort longest first, so an enclosing range comes before the ones
// nested in it and the last match in the table is the narrowest of them. With [0x100,0x900) and
// [0x100,0x200), the first one leads. The line offset only makes the order of identical ranges
// repeatable.
int unit_addrs_compare(const void *a, const void *b)
{
  auto *x = static_cast<const unit_addrs *>(a);
  auto *y = static_cast<const unit_addrs *>(b);
  if (x->low != y->low)
    return x->low < y->low ? -1 : 1;
  if (x->high != y->high)
    return x->high > y->high ? -1 : 1;
  if (x->u->lineoff != y->u->lineoff)
    return x->u->lineoff < y->u->lineoff ? -1 : 1;
  return 0;
}

// Uses the same order as unit_addrs_compare, enclosing range first, which the forward walks after
// each binary search depend on. The strcmp needs names that are not null; read_function_entry
// ensures this by adding no range for a nameless function.
int function_addrs_compare(const void *a, const void *b)
{
  auto *x = static_cast<const function_addrs *>(a);
  auto *y = static_cast<const function_addrs *>(b);
  if (x->low != y->low)
    return x->low < y->low ? -1 : 1;
  if (x->high != y->high)
    return x->high > y->high ? -1 : 1;
  return strcmp(x->function->name, y->function->name);
}

// Searches over ranges [low, high).
template <typename R>
int range_search(uintptr_t pc, const R &r)
{
  // The sign tells the binary search which way to go: negative when pc lies before the range,
  // positive when it lies at or past the end. An empty range, low equal to high, never matches.
  if (pc < r.low)
    return -1;
  return pc >= r.high ? 1 : 0;
}

template <typename R>
bool contains(const R &r, uintptr_t pc)
{
  return r.low <= pc && pc < r.high;
}

// The last of the first count unit ranges that holds pc, or null.  Units
// may nest (a range inside a larger one that starts earlier or at the same
// address), so a search by containment alone could miss the larger one;
// the running maximum of the ends bounds the walk back.
unit_addrs *unit_addrs_search(unit_addrs *addrs, size_t count, uintptr_t pc)
{
  // After this loop lo is the number of entries that start at or before pc, so everything from lo
  // on is ruled out. With [0x100,0x900) and [0x200,0x300) and pc 0x400, lo is 2; the walk back
  // rejects the second entry by its end and returns the first.
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (addrs[mid].low <= pc)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (size_t i = lo; i-- > 0;) {
    // max_high covers this entry and every one before it, so once it is at or below pc no earlier
    // range can reach pc and the walk can stop.
    if (addrs[i].max_high <= pc)
      return nullptr;
    if (pc < addrs[i].high)
      return addrs + i;
  }
  return nullptr;
}

// In a range list, a first address with all bits set for the address size marks a base address
// entry instead of a range. The test must follow the unit's own size: 0xffffffff is the marker for
// 4 byte addresses but an ordinary value for 8 byte ones. For an unexpected size nothing counts as
// a marker.
bool is_highest_address(uint64_t address, int addrsize)
{
  switch (addrsize) {
  case 1:
    return address == 0xff;
  case 2:
    return address == 0xffff;
  case 4:
    return address == 0xffffffff;
  case 8:
    return address == ~uint64_t{0};
  default:
    return false;
  }
}

// Appends a range, or extends the last one when it belongs to the same
// unit (or function) and ends where the new one starts.
template <typename R, typename K>
int add_range(backtrace_context *state, uint64_t low, uint64_t high, K *owner, K *R::*member,
              backtrace_error_callback error_callback, void *data, record_vector *vec)
{
  if (vec->count > 0) {
    R *last = static_cast<R *>(vec->vec.base) + vec->count - 1;
    // Only the last record is looked at, so ranges merge when they arrive next to each other and
    // in rising order. After [0x10,0x20), a range [0x20,0x30) of the same owner gives [0x10,0x30).
    // A start of 0x21 is joined as well, which closes a gap of one byte.
    if (last->*member == owner && (low == last->high || low == last->high + 1)) {
      // The end may only grow; a new range that is empty or ends earlier must not shorten the
      // record.
      if (high > last->high)
        last->high = high;
      return 1;
    }
  }
  auto *r = static_cast<R *>(backtrace_vector_grow(state, sizeof(R), error_callback, data, &vec->vec));
  if (r == nullptr)
    return 0;
  r->low = low;
  r->high = high;
  r->*member = owner;
  vec->count++;
  return 1;
}

// Adds the module's load address, so the table holds run-time addresses and a pc can be compared
// with it directly. max_high is left alone here, since it has a meaning only once the whole table
// is sorted.
int add_unit_addr(backtrace_context *state, uintptr_t base_address, uint64_t low, uint64_t high, dwarf_unit *u,
                  backtrace_error_callback error_callback, void *data, record_vector *vec)
{
  return add_range<unit_addrs>(state, low + base_address, high + base_address, u, &unit_addrs::u, error_callback, data,
                               vec);
}

// The counterpart of add_unit_addr for functions. Both tables must be shifted by the same base
// address, because one pc is looked up first among the units and then among the unit's functions.
int add_function_range(backtrace_context *state, uintptr_t base_address, uint64_t low, uint64_t high,
                       function_record *function, backtrace_error_callback error_callback, void *data,
                       record_vector *vec)
{
  return add_range<function_addrs>(state, low + base_address, high + base_address, function, &function_addrs::function,
                                   error_callback, data, vec);
}

// Reads the range list at offset in .debug_ranges and passes each range,
// relative to base, to add.
template <typename F>
int read_ranges(const dwarf_module &sections, const dwarf_unit *u, uint64_t base, uint64_t offset,
                const char *out_of_range, backtrace_error_callback error_callback, void *data, F add)
{
  // Checked before the buffer is built, as the offset comes from the debug data and would
  // otherwise give a start past the section and a wrapped length.
  if (offset >= sections.dwarf_ranges_size) {
    error_callback(data, out_of_range, 0);
    return 0;
  }
  dwarf_buf buf = make_dwarf_buf(".debug_ranges", sections.dwarf_ranges, sections.dwarf_ranges + offset,
                                 sections.dwarf_ranges_size - offset, sections.is_bigendian, error_callback, data);
  while (buf.r.left() > 0) {
    uint64_t low = read_address(&buf, u->addrsize);
    uint64_t high = read_address(&buf, u->addrsize);
    if (!dwarf_buf_ok(&buf))
      return 0;
    // A pair of zeros ends the list. It is tested on the raw values, before base is added. A list
    // without it ends with the section.
    if (low == 0 && high == 0)
      break;
    // A base entry replaces base for the pairs that follow it. With base 0x1000 the pair 0x10,
    // 0x20 gives [0x1010,0x1020); after a base entry naming 0x5000 the same pair gives
    // [0x5010,0x5020).
    if (is_highest_address(low, u->addrsize))
      base = high;
    else if (!add(base + low, base + high))
      return 0;
  }
  return 1;
}

// The pc attributes of one entry.
struct pc_range {
  uint64_t lowpc = 0, highpc = 0, ranges = 0;
  bool have_lowpc = false, have_highpc = false, highpc_is_relative = false, have_ranges = false;

  // Notes an attribute if it is one of the three.
  void note(int name, const attr_value &val)
  {
    switch (name) {
    case DW_AT_low_pc:
      if (val.kind == ATTR_VAL_ADDRESS) {
        lowpc = val.u.uint;
        have_lowpc = true;
      }
      break;
    case DW_AT_high_pc:
      if (val.kind == ATTR_VAL_ADDRESS) {
        highpc = val.u.uint;
        have_highpc = true;
      } else if (val.kind == ATTR_VAL_UINT) {
        highpc = val.u.uint;
        have_highpc = true;
        // A high pc in a constant form is a length counted from the low pc, not an address. The
        // low pc may not have been read yet, so the sum waits for finish.
        highpc_is_relative = true;
      }
      break;
    case DW_AT_ranges:
      // The offset of a range list has a form of its own in DWARF 4, while older versions write it
      // as a plain constant, so both kinds are accepted.
      if (val.kind == ATTR_VAL_UINT || val.kind == ATTR_VAL_REF_SECTION) {
        ranges = val.u.uint;
        have_ranges = true;
      }
      break;
    default:
      break;
    }
  }

  // Call this once, after the last attribute of the entry, since a second call would add the low
  // pc again. A low pc of 0x1000 and a relative high pc of 0x40 give 0x1040. Without a low pc the
  // sum means nothing, which is why users test have_lowpc too.
  void finish()
  {
    if (highpc_is_relative)
      highpc += lowpc;
  }
};

// Collects the address ranges of a unit's compile unit or, when it has
// none, of its subprograms.
int find_address_ranges(backtrace_context *state, const dwarf_module &sections, dwarf_buf *unit_buf, dwarf_unit *u,
                        backtrace_error_callback error_callback, void *data, record_vector *addrs)
{
  // Entries form a tree written in preorder, where code 0 closes a list of children. A counter is
  // enough to follow it because every entry is treated alike at any depth, so this reader needs no
  // recursion and no depth limit.
  int depth = 0;
  while (unit_buf->r.left() > 0) {
    uint64_t code = read_uleb128(unit_buf);
    if (!dwarf_buf_ok(unit_buf))
      return 0;
    if (code == 0) {
      if (depth == 0)
        return 1;
      depth--;
      continue;
    }
    const abbrev_record *abbrev = lookup_abbrev(&u->abbrevs, code, error_callback, data);
    if (abbrev == nullptr)
      return 0;
    bool is_cu = abbrev->tag == DW_TAG_compile_unit;
    pc_range pcs;
    // Every attribute has to be read, even of entries that are of no interest here, because
    // entries carry no length and the next one begins where the last attribute ends.
    for (size_t i = 0; i < abbrev->num_attrs; i++) {
      attr_value val;
      if (!read_attribute(abbrev->attrs[i].form, unit_buf, u->is_dwarf64, u->version, u->addrsize, sections.dwarf_str,
                          sections.dwarf_str_size, &val))
        return 0;
      int name = abbrev->attrs[i].name;
      pcs.note(name, val);
      if (!is_cu)
        continue;
      if (name == DW_AT_stmt_list && (val.kind == ATTR_VAL_UINT || val.kind == ATTR_VAL_REF_SECTION))
        u->lineoff = val.u.uint;
      else if (name == DW_AT_name && val.kind == ATTR_VAL_STRING)
        u->filename = val.u.string;
      else if (name == DW_AT_comp_dir && val.kind == ATTR_VAL_STRING)
        u->comp_dir = val.u.string;
    }
    pcs.finish();
    if (is_cu || abbrev->tag == DW_TAG_subprogram) {
      auto add = [&](uint64_t low, uint64_t high) {
        return add_unit_addr(state, sections.base_address, low, high, u, error_callback, data, addrs);
      };
      // A range list takes precedence over a low and high pc. When both a list and a low pc are
      // present, the low pc serves as the base of the list.
      if (pcs.have_ranges) {
        if (!read_ranges(sections, u, pcs.have_lowpc ? pcs.lowpc : 0, pcs.ranges, "ranges offset out of range",
                         error_callback, data, add))
          return 0;
      } else if (pcs.have_lowpc && pcs.have_highpc) {
        if (!add(pcs.lowpc, pcs.highpc))
          return 0;
      }
      // The compile unit's own ranges cover its functions, so the entries below it are left
      // unread. This keeps registration cheap; the function entries are read later by
      // read_function_info, when a lookup first needs them.
      if (is_cu && (pcs.have_ranges || (pcs.have_lowpc && pcs.have_highpc)))
        return 1;
    }
    if (abbrev->has_children)
      depth++;
  }
  return 1;
}

// The name that the entry at a unit-relative offset gives a function, or
// null.
const char *read_referenced_name(const dwarf_module *ddata, const dwarf_unit *u, uint64_t offset,
                                 backtrace_error_callback error_callback, void *data, int depth)
{
  // The first test also protects the subtraction in the second from wrapping when the offset
  // points into the unit header.
  if (offset < u->unit_data_offset || offset - u->unit_data_offset >= u->unit_data_len) {
    error_callback(data, "abstract origin or specification out of range", 0);
    return nullptr;
  }
  // References count from the first byte of the unit header, while unit_data starts behind it. In
  // a 32-bit unit the header takes 4 + 2 + 4 + 1 = 11 bytes, so a reference of 45 is 34 bytes into
  // unit_data.
  offset -= u->unit_data_offset;
  dwarf_buf buf = make_dwarf_buf(".debug_info", ddata->dwarf_info, u->unit_data + offset, u->unit_data_len - offset,
                                 ddata->is_bigendian, error_callback, data);
  uint64_t code = read_uleb128(&buf);
  if (!dwarf_buf_ok(&buf))
    return nullptr;
  if (code == 0) {
    dwarf_buf_error(&buf, "invalid abstract origin or specification");
    return nullptr;
  }
  const abbrev_record *abbrev = lookup_abbrev(&u->abbrevs, code, error_callback, data);
  if (abbrev == nullptr)
    return nullptr;
  const char *ret = nullptr;
  for (size_t i = 0; i < abbrev->num_attrs; i++) {
    attr_value val;
    int form = abbrev->attrs[i].form;
    if (!read_attribute(form, &buf, u->is_dwarf64, u->version, u->addrsize, ddata->dwarf_str, ddata->dwarf_str_size,
                        &val))
      return nullptr;
    switch (abbrev->attrs[i].name) {
    case DW_AT_name:
      // The plain name is the weakest choice: it is taken only while nothing else was found, so it
      // cannot replace a name that came through a specification.
      if (val.kind == ATTR_VAL_STRING && ret == nullptr)
        ret = val.u.string;
      break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
      // The linkage name is the preferred one and ends the search at once, whatever was collected
      // before it.
      if (val.kind == ATTR_VAL_STRING)
        return val.u.string;
      break;
    case DW_AT_specification:
      // DW_FORM_ref_addr counts from the start of the section and DW_FORM_ref_sig8 holds a type
      // signature. Neither is an offset in this unit, so both are passed over.
      if (form != DW_FORM_ref_addr && form != DW_FORM_ref_sig8 &&
          (val.kind == ATTR_VAL_UINT || val.kind == ATTR_VAL_REF_UNIT) && depth < MAX_SPECIFICATION_DEPTH) {
        const char *name = read_referenced_name(ddata, u, val.u.uint, error_callback, data, depth + 1);
        if (name != nullptr)
          ret = name;
      }
      break;
    default:
      break;
    }
  }
  return ret;
}

// Reads one list of sibling entries and calls itself for the children of each. It returns 1 at the
// code 0 that closes the list or at the end of the data, and 0 on failure. Ordinary functions go
// to vec_function at any depth; inlined calls go to vec_inlined, the table of the nearest
// enclosing function that was kept. base is passed by value, so a compile unit's low pc reaches
// the entries below it without changing the caller's copy.
int read_function_entry(backtrace_context *state, dwarf_module *ddata, dwarf_unit *u, uint64_t base,
                        dwarf_buf *unit_buf, const line_header *lhdr, backtrace_error_callback error_callback,
                        void *data, record_vector *vec_function, record_vector *vec_inlined, int depth)
{
  while (unit_buf->r.left() > 0) {
    uint64_t code = read_uleb128(unit_buf);
    if (!dwarf_buf_ok(unit_buf))
      return 0;
    if (code == 0)
      return 1;
    const abbrev_record *abbrev = lookup_abbrev(&u->abbrevs, code, error_callback, data);
    if (abbrev == nullptr)
      return 0;
    bool is_function = abbrev->tag == DW_TAG_subprogram || abbrev->tag == DW_TAG_entry_point ||
                       abbrev->tag == DW_TAG_inlined_subroutine;
    function_record *function = nullptr;
    if (is_function) {
      function = static_cast<function_record *>(backtrace_alloc(state, sizeof(function_record), error_callback, data));
      if (function == nullptr)
        return 0;
      // The zeroed record matters: a null name means none was found yet, and an inlined_count of 0
      // ends the recursion in report_inlined_functions.
      memset(function, 0, sizeof *function);
    }
    // Use this only while no range refers to the record, because table entries hold a pointer to
    // it. Clearing function also tells the code for the children below that there is no record to
    // attach them to.
    auto drop = [&]() {
      if (function != nullptr)
        backtrace_free(state, function, sizeof *function, error_callback, data);
      function = nullptr;
    };

    pc_range pcs;
    for (size_t i = 0; i < abbrev->num_attrs; i++) {
      attr_value val;
      int form = abbrev->attrs[i].form;
      int name = abbrev->attrs[i].name;
      if (!read_attribute(form, unit_buf, u->is_dwarf64, u->version, u->addrsize, ddata->dwarf_str,
                          ddata->dwarf_str_size, &val)) {
        drop();
        return 0;
      }
      // The unit's low pc is the base of the range lists below it.
      if (abbrev->tag == DW_TAG_compile_unit && name == DW_AT_low_pc && val.kind == ATTR_VAL_ADDRESS)
        base = val.u.uint;
      if (!is_function)
        continue;
      switch (name) {
      case DW_AT_call_file:
        if (val.kind == ATTR_VAL_UINT) {
          // File numbers start at 1 and 0 stands for no file, so number 3 picks filenames[2]. The
          // pointer is kept in the record after dwarf_lookup_pc releases the line header, so the
          // string itself must outlive that header.
          if (val.u.uint == 0) {
            function->caller_filename = "";
          } else if (val.u.uint - 1 < lhdr->filenames_count) {
            function->caller_filename = lhdr->filenames[val.u.uint - 1];
          } else {
            dwarf_buf_error(unit_buf, "invalid file number in DW_AT_call_file attribute");
            drop();
            return 0;
          }
        }
        break;
      case DW_AT_call_line:
        if (val.kind == ATTR_VAL_UINT)
          function->caller_lineno = static_cast<int>(val.u.uint);
        break;
      case DW_AT_abstract_origin:
      case DW_AT_specification:
        // Inlined calls and out-of-line copies often carry no name and refer to the entry that has
        // it. Only references within the unit can be followed, as read_referenced_name takes a
        // unit-relative offset.
        if (form != DW_FORM_ref_addr && form != DW_FORM_ref_sig8 &&
            (val.kind == ATTR_VAL_UINT || val.kind == ATTR_VAL_REF_UNIT)) {
          const char *n = read_referenced_name(ddata, u, val.u.uint, error_callback, data, 0);
          if (n != nullptr)
            function->name = n;
        }
        break;
      case DW_AT_name:
        if (val.kind == ATTR_VAL_STRING && function->name == nullptr)
          function->name = val.u.string;
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        if (val.kind == ATTR_VAL_STRING)
          function->name = val.u.string;
        break;
      default:
        pcs.note(name, val);
        break;
      }
    }
    pcs.finish();

    if (function != nullptr) {
      // A function is kept only with a name and an address range.
      record_vector *vec = abbrev->tag == DW_TAG_inlined_subroutine ? vec_inlined : vec_function;
      auto add = [&](uint64_t low, uint64_t high) {
        return add_function_range(state, ddata->base_address, low, high, function, error_callback, data, vec);
      };
      // Nameless functions have to go before a range is added, as the sort compares names and the
      // callbacks report them.
      if (function->name == nullptr) {
        drop();
      } else if (pcs.have_ranges) {
        if (!read_ranges(*ddata, u, base, pcs.ranges, "function ranges offset out of range", error_callback, data,
                         add))
          return 0;
      } else if (pcs.have_lowpc && pcs.have_highpc) {
        if (!add(pcs.lowpc, pcs.highpc))
          return 0;
      } else {
        drop();
      }
    }

    if (abbrev->has_children) {
      if (depth >= MAX_DIE_DEPTH) {
        dwarf_buf_error(unit_buf, "DIE nesting too deep");
        return 0;
      }
      // Children of an entry without a record are still read, with the tables passed in. An
      // inlined call in a lexical block, or below a function that was dropped, thus lands with the
      // nearest kept function.
      if (function == nullptr) {
        if (!read_function_entry(state, ddata, u, base, unit_buf, lhdr, error_callback, data, vec_function,
                                 vec_inlined, depth + 1))
          return 0;
      } else {
        // The calls inlined into this function get a table of their own.
        record_vector fvec = {};
        if (!read_function_entry(state, ddata, u, base, unit_buf, lhdr, error_callback, data, vec_function, &fvec,
                                 depth + 1))
          return 0;
        // Sorted here, once all children are in, because report_inlined_functions searches this
        // table by bisection. Without any inlined calls the record keeps its null table and zero
        // count.
        if (fvec.count > 0) {
          backtrace_vector_release(state, &fvec.vec, error_callback, data);
          auto *addrs = static_cast<function_addrs *>(fvec.vec.base);
          backtrace_qsort(addrs, fvec.count, sizeof(function_addrs), function_addrs_compare);
          function->inlined = addrs;
          function->inlined_count = fvec.count;
        }
      }
    }
  }
  return 1;
}

// Reads a unit's function entries into a sorted table; a failure leaves
// the unit without functions.
void read_function_info(backtrace_context *state, dwarf_module *ddata, const line_header *lhdr,
                        backtrace_error_callback error_callback, void *data, dwarf_unit *u, function_addrs **ret_addrs,
                        size_t *ret_addrs_count)
{
  record_vector local = {};
  // With threads, several lookups may read units at the same time, so each builds its table in a
  // vector of its own. Without them, the module's vector is shared by one unit after another to
  // save allocations.
  record_vector *vec = state->threaded ? &local : &ddata->fvec;
  dwarf_buf buf = make_dwarf_buf(".debug_info", ddata->dwarf_info, u->unit_data, u->unit_data_len, ddata->is_bigendian,
                                 error_callback, data);
  // One call reads one list of siblings, so the loop goes on until the unit's data is used up. At
  // this level there is no enclosing function, and both kinds of entries go to the same vector.
  while (buf.r.left() > 0) {
    if (!read_function_entry(state, ddata, u, 0, &buf, lhdr, error_callback, data, vec, vec, 0)) {
      if (state->threaded) {
        if (local.vec.base != nullptr)
          backtrace_free(state, local.vec.base, local.vec.size + local.vec.spare, error_callback, data);
      } else {
        // The module's vector keeps its room for the next unit.
        vec->vec.spare += vec->vec.size;
        vec->vec.size = 0;
        vec->count = 0;
      }
      return;
    }
  }
  if (vec->count == 0)
    return;
  size_t count = vec->count;
  function_addrs *addrs;
  if (state->threaded) {
    backtrace_vector_release(state, &vec->vec, error_callback, data);
    addrs = static_cast<function_addrs *>(vec->vec.base);
  } else {
    addrs = static_cast<function_addrs *>(backtrace_vector_finish(state, &vec->vec, error_callback, data));
    // The finished table now belongs to the unit. The count must start at zero again, or the next
    // unit would include records that are not its own.
    vec->count = 0;
  }
  backtrace_qsort(addrs, count, sizeof(function_addrs), function_addrs_compare);
  *ret_addrs = addrs;
  *ret_addrs_count = count;
}

// Reports the calls inlined at pc inside function, innermost first; file
// and line move out to each call's position.
int report_inlined_functions(uintptr_t pc, const function_record *function, backtrace_full_callback callback,
                             void *data, const char **filename, int *lineno)
{
  // Each inlined call is itself a function record with a table of the calls inlined into it, so
  // the recursion follows the nesting and ends at a record whose table is empty.
  if (function->inlined_count == 0)
    return 0;
  const function_addrs *p =
      backtrace_bsearch(pc, function->inlined, function->inlined_count, range_search<function_addrs>);
  if (p == nullptr)
    return 0;
  const function_addrs *end = function->inlined + function->inlined_count;
  // The search may stop at any range that holds pc. The sort places enclosing ranges first, so
  // stepping on while the next range also holds pc leads to a narrower or later starting one.
  while (p + 1 < end && contains(p[1], pc))
    p++;
  const function_record *inlined = p->function;
  int ret = report_inlined_functions(pc, inlined, callback, data, filename, lineno);
  if (ret != 0)
    return ret;
  ret = callback(data, pc, *filename, *lineno, inlined->name);
  if (ret != 0)
    return ret;
  *filename = inlined->caller_filename;
  *lineno = inlined->caller_lineno;
  return 0;
}

// Reads a field that another thread may be publishing. The acquire load pairs with the release
// store in dwarf_lookup_pc or the release exchange in add_module, so whatever was written before
// the pointer was published is visible after it is read. A state without threads needs only a
// plain read.
template <typename T>
T load(const backtrace_context *state, T &field)
{
  return state->threaded ? backtrace_atomic<T>(field).load(std::memory_order_acquire) : field;
}

// Looks pc up in one module. found is 0 when the module has nothing to report, and the caller then
// goes on to the next one; otherwise the result is that of the last callback, where a nonzero
// value stops the walk. u->lines has three states: null before the first read, LINES_UNUSABLE
// after a failed one, and otherwise the line table.
int dwarf_lookup_pc(backtrace_context *state, dwarf_module *ddata, uintptr_t pc, backtrace_full_callback callback,
                    backtrace_error_callback error_callback, void *data, int *found)
{
  *found = 1;
  // The innermost unit holding pc; units whose lines could not be read
  // give way to an enclosing one.
  unit_addrs *entry = unit_addrs_search(ddata->addrs, ddata->addrs_count, pc);
  if (entry == nullptr) {
    *found = 0;
    return 0;
  }
  dwarf_unit *u = entry->u;
  line_record *lines = load(state, u->lines);
  while (lines == LINES_UNUSABLE) {
    // Passing the index of the current entry as the count limits the search to the entries before
    // it, so every round moves to an earlier entry and the loop must end.
    unit_addrs *outer = unit_addrs_search(ddata->addrs, static_cast<size_t>(entry - ddata->addrs), pc);
    if (outer == nullptr)
      break;
    entry = outer;
    u = entry->u;
    lines = load(state, u->lines);
  }

  if (lines == nullptr) {
    line_header lhdr;
    size_t count = 0;
    function_addrs *faddrs = nullptr;
    size_t faddrs_count = 0;
    if (!read_line_info(state, ddata, error_callback, data, u, &lhdr, &lines, &count)) {
      // The marker is stored like a table, so a unit that failed once is not read again by later
      // lookups.
      lines = LINES_UNUSABLE;
    } else {
      read_function_info(state, ddata, &lhdr, error_callback, data, u, &faddrs, &faddrs_count);
      // The header can go only now, since read_function_info needs its file names to resolve the
      // call_file numbers.
      free_line_header(state, &lhdr, error_callback, data);
    }
    // The counts and the function table are written before lines. Other threads take a lines
    // pointer that is not null as the sign that these fields are ready, so moving any of them
    // below the release store would let a lookup use them too early.
    u->lines_count = count;
    u->functions = faddrs;
    u->functions_count = faddrs_count;
    if (state->threaded)
      backtrace_atomic<line_record *>(u->lines).store(lines, std::memory_order_release);
    else
      u->lines = lines;
  }

  if (lines == LINES_UNUSABLE)
    return callback(data, pc, nullptr, 0, nullptr);

  // A row covers the addresses from its own pc up to the pc of the next row. With rows at 0x10 and
  // 0x20, pc 0x18 finds the first. The comparison looks one row ahead, so the table needs one more
  // row behind the lines_count rows searched here.
  const line_record *ln = backtrace_bsearch(pc, lines, u->lines_count, [](uintptr_t p, const line_record &r) {
    if (p < r.pc)
      return -1;
    return p >= (&r)[1].pc ? 1 : 0;
  });
  if (ln == nullptr) {
    // Before the unit's first row: the unit's own file, without a line.
    if (u->abs_filename == nullptr) {
      const char *filename = u->filename;
      if (filename != nullptr && filename[0] != '/' && u->comp_dir != nullptr) {
        size_t dir_len = strlen(u->comp_dir);
        size_t name_len = strlen(filename);
        // The two extra bytes are for the slash and the closing null: "/src" and "a.c" need 4 + 3
        // + 2 = 9. The string is kept in abs_filename, so later lookups in this unit reuse it.
        auto *s = static_cast<char *>(backtrace_alloc(state, dir_len + name_len + 2, error_callback, data));
        if (s == nullptr) {
          *found = 0;
          return 0;
        }
        memcpy(s, u->comp_dir, dir_len);
        s[dir_len] = '/';
        memcpy(s + dir_len + 1, filename, name_len + 1);
        filename = s;
      }
      u->abs_filename = filename;
    }
    return callback(data, pc, u->abs_filename, 0, nullptr);
  }

  if (u->functions_count == 0)
    return callback(data, pc, ln->filename, ln->lineno, nullptr);
  const function_addrs *p = backtrace_bsearch(pc, u->functions, u->functions_count, range_search<function_addrs>);
  if (p == nullptr)
    return callback(data, pc, ln->filename, ln->lineno, nullptr);
  const function_addrs *fend = u->functions + u->functions_count;
  // The walk from report_inlined_functions again, here to prefer a nested function over the one
  // around it.
  while (p + 1 < fend && contains(p[1], pc))
    p++;
  const function_record *function = p->function;
  const char *filename = ln->filename;
  int lineno = ln->lineno;
  // Takes filename and lineno from the row for pc and moves them outward, so that afterwards they
  // hold the position inside the enclosing function itself. With nothing inlined at pc they stay
  // as they were.
  int ret = report_inlined_functions(pc, function, callback, data, &filename, &lineno);
  if (ret != 0)
    return ret;
  return callback(data, pc, filename, lineno, function->name);
}

// The lookup function handed out by backtrace_dwarf_add. Modules are tried in the order they were
// added, and the first one that reports anything settles the result. If none does, the callback
// still runs once, with pc alone, so that the frame is not lost.
int dwarf_fileline(backtrace_context *state, uintptr_t pc, backtrace_full_callback callback,
                   backtrace_error_callback error_callback, void *data)
{
  auto *ddata = static_cast<dwarf_module *>(load(state, state->fileline_lookup_data));
  for (; ddata != nullptr; ddata = load(state, ddata->next)) {
    int found;
    int ret = dwarf_lookup_pc(state, ddata, pc, callback, error_callback, data, &found);
    if (ret != 0 || found)
      return ret;
  }
  return callback(data, pc, nullptr, 0, nullptr);
}

// Appends a module at the end of the state's list.
void add_module(backtrace_context *state, dwarf_module *module)
{
  if (!state->threaded) {
    dwarf_module **pp = reinterpret_cast<dwarf_module **>(&state->fileline_lookup_data);
    while (*pp != nullptr)
      pp = &(*pp)->next;
    *pp = module;
    return;
  }
  for (;;) {
    dwarf_module **pp = reinterpret_cast<dwarf_module **>(&state->fileline_lookup_data);
    for (;;) {
      dwarf_module *p = backtrace_atomic<dwarf_module *>(*pp).load(std::memory_order_acquire);
      if (p == nullptr)
        break;
      pp = &p->next;
    }
    // The exchange succeeds only if the link is still null. If another thread appended a module in
    // the meantime, the scan starts over and finds the new end. Release order makes the module's
    // contents visible to any thread that reaches it through the link.
    dwarf_module *expected = nullptr;
    if (backtrace_atomic<dwarf_module *>(*pp).compare_exchange_strong(expected, module, std::memory_order_release))
      return;
  }
}

}  // namespace

// Registers one module and returns 1, or 0 on failure. The section pointers are stored and read
// again by later lookups, so the memory behind them must stay in place as long as the state is
// used. One unit that cannot be read rejects the module as a whole, and fileline_fn is set only on
// success.
int backtrace_dwarf_add(backtrace_context *state, uintptr_t base_address, const unsigned char *dwarf_info,
                        size_t dwarf_info_size, const unsigned char *dwarf_line, size_t dwarf_line_size,
                        const unsigned char *dwarf_abbrev, size_t dwarf_abbrev_size, const unsigned char *dwarf_ranges,
                        size_t dwarf_ranges_size, const unsigned char *dwarf_str, size_t dwarf_str_size,
                        int is_bigendian, backtrace_error_callback error_callback, void *data,
                        backtrace_fileline_fn *fileline_fn)
{
  // The sections travel in a module record from the start; it is
  // allocated only once every unit was read.
  dwarf_module sections;
  // Clearing the record also sets its next link to null, which add_module relies on to end the
  // list, and gives fvec an empty start.
  memset(&sections, 0, sizeof sections);
  sections.base_address = base_address;
  sections.dwarf_info = dwarf_info;
  sections.dwarf_info_size = dwarf_info_size;
  sections.dwarf_line = dwarf_line;
  sections.dwarf_line_size = dwarf_line_size;
  sections.dwarf_abbrev = dwarf_abbrev;
  sections.dwarf_abbrev_size = dwarf_abbrev_size;
  sections.dwarf_ranges = dwarf_ranges;
  sections.dwarf_ranges_size = dwarf_ranges_size;
  sections.dwarf_str = dwarf_str;
  sections.dwarf_str_size = dwarf_str_size;
  sections.is_bigendian = is_bigendian;

  record_vector addrs = {};
  record_vector units = {};  // every unit made, to free them on failure
  // Releases everything collected so far and returns 0, so that a failed step can simply return
  // its result. It works from the units vector, so a unit must be entered there before anything
  // that can fail is done with it.
  auto fail = [&]() {
    for (size_t i = 0; i < units.count; i++) {
      dwarf_unit *u = static_cast<dwarf_unit **>(units.vec.base)[i];
      free_abbrevs(state, &u->abbrevs, error_callback, data);
      backtrace_free(state, u, sizeof *u, error_callback, data);
    }
    if (units.vec.base != nullptr)
      backtrace_free(state, units.vec.base, units.vec.size + units.vec.spare, error_callback, data);
    if (addrs.vec.base != nullptr)
      backtrace_free(state, addrs.vec.base, addrs.vec.size + addrs.vec.spare, error_callback, data);
    return 0;
  };

  dwarf_buf info =
      make_dwarf_buf(".debug_info", dwarf_info, dwarf_info, dwarf_info_size, is_bigendian, error_callback, data);
  while (info.r.left() > 0) {
    const unsigned char *unit_start = info.r.here();
    uint64_t len = read_uint32(&info);
    int is_dwarf64 = 0;
    // This value in the 32-bit length field announces the 64-bit format, where the real length
    // follows in 8 bytes and section offsets are 8 bytes wide too.
    if (len == 0xffffffff) {
      len = read_uint64(&info);
      is_dwarf64 = 1;
    }
    if (!dwarf_buf_ok(&info))
      return fail();
    // The unit is read through a copy limited to its length, while info moves straight to the next
    // unit. find_address_ranges may therefore stop early without putting the outer loop out of
    // step.
    dwarf_buf unit_buf = info;
    if (!dwarf_buf_limit(&unit_buf, len) || !advance(&info, len))
      return fail();

    int version = read_uint16(&unit_buf);
    if (!dwarf_buf_ok(&unit_buf))
      return fail();
    // The header fields read below, the abbreviation offset and then the address size, have this
    // order in versions 2 to 4; version 5 arranges them differently.
    if (version < 2 || version > 4) {
      dwarf_buf_error(&unit_buf, "unrecognized DWARF version");
      return fail();
    }
    uint64_t abbrev_offset = read_offset(&unit_buf, is_dwarf64);
    if (!dwarf_buf_ok(&unit_buf))
      return fail();

    auto *u = static_cast<dwarf_unit *>(backtrace_alloc(state, sizeof(dwarf_unit), error_callback, data));
    if (u == nullptr)
      return fail();
    memset(u, 0, sizeof *u);
    auto *slot = static_cast<dwarf_unit **>(
        backtrace_vector_grow(state, sizeof(dwarf_unit *), error_callback, data, &units.vec));
    if (slot == nullptr) {
      backtrace_free(state, u, sizeof *u, error_callback, data);
      return fail();
    }
    *slot = u;
    units.count++;
    if (!read_abbrevs(state, abbrev_offset, dwarf_abbrev, dwarf_abbrev_size, is_bigendian, error_callback, data,
                      &u->abbrevs))
      return fail();

    u->addrsize = read_byte(&unit_buf);
    if (!dwarf_buf_ok(&unit_buf))
      return fail();
    u->unit_data = unit_buf.r.here();
    u->unit_data_len = unit_buf.r.left();
    // The size of the header, 11 bytes in the 32-bit format and 23 in the 64-bit one.
    // read_referenced_name subtracts it from references, which count from the start of the unit.
    u->unit_data_offset = static_cast<size_t>(u->unit_data - unit_start);
    u->version = version;
    u->is_dwarf64 = is_dwarf64;
    if (!find_address_ranges(state, sections, &unit_buf, u, error_callback, data, &addrs) ||
        unit_buf.reported_underflow)
      return fail();
  }

  // Units that gave no range are never looked up.
  size_t kept = 0;
  auto *table = static_cast<unit_addrs *>(addrs.vec.base);
  auto **list = static_cast<dwarf_unit **>(units.vec.base);
  for (size_t i = 0; i < units.count; i++) {
    dwarf_unit *u = list[i];
    bool used = false;
    // Ranges were appended unit by unit in the order of the list, so those of one unit lie
    // together and a single cursor passes over both arrays. If the next range belongs to another
    // unit, this one added none. The pass must come before the sort, which mixes the units.
    for (size_t j = kept; j < addrs.count && table[j].u == u; j++, kept++)
      used = true;
    if (!used) {
      free_abbrevs(state, &u->abbrevs, error_callback, data);
      backtrace_free(state, u, sizeof *u, error_callback, data);
    }
  }
  // Only the list is released; the units that remain are reached through the u pointers in the
  // table.
  if (units.vec.base != nullptr)
    backtrace_free(state, units.vec.base, units.vec.size + units.vec.spare, error_callback, data);

  backtrace_vector_release(state, &addrs.vec, error_callback, data);
  backtrace_qsort(table, addrs.count, sizeof(unit_addrs), unit_addrs_compare);
  // Needs the sorted order, as each value is the largest end up to and including its entry. For
  // [0x100,0x900), [0x200,0x300) and [0xa00,0xb00) the values are 0x900, 0x900 and 0xb00.
  // unit_addrs_search uses them to know when to stop.
  for (size_t i = 0; i < addrs.count; i++)
    table[i].max_high = i == 0 || table[i].high > table[i - 1].max_high ? table[i].high : table[i - 1].max_high;

  auto *module = static_cast<dwarf_module *>(backtrace_alloc(state, sizeof(dwarf_module), error_callback, data));
  if (module == nullptr) {
    // The units stay unreachable; nothing else refers to them.
    return 0;
  }
  *module = sections;
  module->addrs = table;
  module->addrs_count = addrs.count;
  add_module(state, module);
  *fileline_fn = dwarf_fileline;
  return 1;
}
