// Rich locations and fix-it hints.
#include <diag/diagnostic-core.h>
#include <diag/input.h>
#include <diag/rich-location.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>

// ---- fixit_hint ---------------------------------------------------------------

fixit_hint::fixit_hint(source_location start, source_location next_loc, const char *new_content)
    : m_start(start), m_next_loc(next_loc), m_bytes(xstrdup(new_content)), m_len(strlen(new_content))
{
}

// m_bytes comes from xstrdup and may since have gone through xrealloc, so it is released with
// free.
fixit_hint::~fixit_hint()
{
  free(m_bytes);
}

// The file is compared by pointer, not by text: the caller must pass the same string pointer that
// expanding a location yields, and an equal name held elsewhere does not match. Both end lines
// count as affected.
bool fixit_hint::affects_line_p(const char *file, int line) const
{
  expanded_location start = linemap_client_expand_location_to_spelling_point(m_start, LOCATION_ASPECT_START);
  if (file != start.file || line < start.line)
    return false;
  expanded_location next = linemap_client_expand_location_to_spelling_point(m_next_loc, LOCATION_ASPECT_START);
  if (file != next.file || line > next.line)
    return false;
  return true;
}

// Merges an edit that begins exactly where this one stops. If a hint replaces columns 5 to 7 with
// "foo", its m_next_loc is column 8; an insertion of "bar" at column 8 turns it into a replacement
// of columns 5 to 7 with "foobar". Any other start returns false and leaves the hint untouched.
bool fixit_hint::maybe_append(source_location start, source_location next_loc, const char *new_content)
{
  if (start != m_next_loc)
    return false;
  m_next_loc = next_loc;
  size_t extra = strlen(new_content);
  // m_len must still hold the old length here and in the copy below. The extra byte is for the
  // terminator, which the memcpy brings along from new_content.
  m_bytes = static_cast<char *>(xrealloc(m_bytes, m_len + extra + 1));
  memcpy(m_bytes + m_len, new_content, extra + 1);
  m_len += extra;
  return true;
}

bool fixit_hint::ends_with_newline_p() const
{
  // The length test comes first because a removal has empty content and no last character to look
  // at.
  return m_len > 0 && m_bytes[m_len - 1] == '\n';
}

// ---- rich_location --------------------------------------------------------------

rich_location::rich_location(line_maps *set, source_location loc)
    : m_line_table(set), m_num_ranges(0), m_ranges(), m_ranges_alloc(0), m_ranges_overflow(nullptr),
      m_column_override(0), m_have_expanded_location(false), m_expanded_location(), m_num_fixit_hints(0),
      m_fixit_hints(), m_fixit_alloc(0), m_fixit_overflow(nullptr), m_seen_impossible_fixit(false),
      m_fixits_cannot_be_auto_applied(false)
{
  // Range 0 exists from construction on, so get_loc(0) and the expansion of the primary location
  // have a range to read.
  add_range(loc, true);
}

rich_location::~rich_location()
{
  // The hints are owned here. They must go before m_fixit_overflow is freed, since get_fixit_hint
  // reads the later pointers from that array.
  for (unsigned i = 0; i < get_num_fixit_hints(); i++)
    delete get_fixit_hint(i);
  free(m_ranges_overflow);
  free(m_fixit_overflow);
}

source_location rich_location::get_loc(unsigned idx) const
{
  return get_range(idx)->m_loc;
}

// The first MAX_STATIC_RANGES ranges live inside the object and the rest in a heap array, so index
// MAX_STATIC_RANGES is element 0 of the overflow. A pointer into the overflow is good only until
// add_range next grows it.
const location_range *rich_location::get_range(unsigned idx) const
{
  velk_assert(idx < get_num_locations());
  if (idx < MAX_STATIC_RANGES)
    return &m_ranges[idx];
  return &m_ranges_overflow[idx - MAX_STATIC_RANGES];
}

location_range *rich_location::get_range(unsigned idx)
{
  return const_cast<location_range *>(static_cast<const rich_location *>(this)->get_range(idx));
}

void rich_location::add_range(source_location loc, bool show_caret_p)
{
  location_range range = {loc, show_caret_p};
  if (m_num_ranges < MAX_STATIC_RANGES) {
    m_ranges[m_num_ranges++] = range;
    return;
  }
  int overflow_index = m_num_ranges - MAX_STATIC_RANGES;
  // The array is full when the next index equals its capacity, which also holds for the first
  // overflowing range (0 == 0). Capacity goes 0, 16, 32, 64; xrealloc on the initial null pointer
  // simply allocates.
  if (overflow_index == m_ranges_alloc) {
    m_ranges_alloc = m_ranges_alloc ? m_ranges_alloc * 2 : 16;
    m_ranges_overflow =
        static_cast<location_range *>(xrealloc(m_ranges_overflow, m_ranges_alloc * sizeof(location_range)));
  }
  m_ranges_overflow[overflow_index] = range;
  m_num_ranges++;
}

// Overwrites a range, or appends when idx is exactly one past the last. A larger idx trips the
// assertion in get_range, so ranges can't be left with gaps.
location_range *rich_location::set_range(line_maps *, unsigned idx, source_location loc, bool show_caret_p)
{
  if (idx == get_num_locations()) {
    add_range(loc, show_caret_p);
  } else {
    location_range *range = get_range(idx);
    range->m_loc = loc;
    range->m_show_caret_p = show_caret_p;
  }
  // The cached expansion belongs to range 0 and would otherwise still describe the old location.
  if (idx == 0)
    m_have_expanded_location = false;
  return get_range(idx);
}

// Only range 0 is cached and only it takes the column override; other ranges are expanded afresh
// on each call.
expanded_location rich_location::get_expanded_location(unsigned idx)
{
  if (idx != 0)
    return linemap_client_expand_location_to_spelling_point(get_loc(idx), LOCATION_ASPECT_CARET);
  if (!m_have_expanded_location) {
    m_expanded_location = linemap_client_expand_location_to_spelling_point(get_loc(0), LOCATION_ASPECT_CARET);
    // An override of 0 means none. It is applied while the cache is filled, so it survives a
    // set_range on index 0, which drops just the cache.
    if (m_column_override)
      m_expanded_location.column = m_column_override;
    m_have_expanded_location = true;
  }
  return m_expanded_location;
}

void rich_location::override_column(int column)
{
  m_column_override = column;
  m_have_expanded_location = false;
}

fixit_hint *rich_location::get_fixit_hint(unsigned idx) const
{
  velk_assert(idx < get_num_fixit_hints());
  if (idx < MAX_STATIC_FIXIT_HINTS)
    return m_fixit_hints[idx];
  return m_fixit_overflow[idx - MAX_STATIC_FIXIT_HINTS];
}

fixit_hint *rich_location::get_last_fixit_hint() const
{
  return m_num_fixit_hints ? get_fixit_hint(m_num_fixit_hints - 1) : nullptr;
}

// ---- Fix-it adders --------------------------------------------------------------

void rich_location::add_fixit_insert_before(const char *new_content)
{
  add_fixit_insert_before(get_loc(), new_content);
}

void rich_location::add_fixit_insert_before(source_location where, const char *new_content)
{
  // An insertion is an empty half-open range: start and next_loc are the same place, and the text
  // goes in front of it.
  source_location start = get_range_from_loc(m_line_table, where).m_start;
  maybe_add_fixit(start, start, new_content);
}

void rich_location::add_fixit_insert_after(const char *new_content)
{
  add_fixit_insert_after(get_loc(), new_content);
}

void rich_location::add_fixit_insert_after(source_location where, const char *new_content)
{
  // m_finish is the last column of the range, so the insertion point is one further on: for a
  // token in columns 5 to 7 it is column 8.
  source_location finish = get_range_from_loc(m_line_table, where).m_finish;
  source_location next_loc = linemap_position_for_loc_and_offset(m_line_table, finish, 1);
  // The next column cannot be represented.
  if (next_loc == finish) {
    stop_supporting_fixits();
    return;
  }
  maybe_add_fixit(next_loc, next_loc, new_content);
}

void rich_location::add_fixit_replace(const char *new_content)
{
  add_fixit_replace(get_loc(), new_content);
}

void rich_location::add_fixit_replace(source_location where, const char *new_content)
{
  add_fixit_replace(get_range_from_loc(m_line_table, where), new_content);
}

void rich_location::add_fixit_replace(source_range src_range, const char *new_content)
{
  // Ad-hoc locations would be turned down by reject_impossible_fixit, so both ends are reduced to
  // pure ones first.
  source_location start = get_pure_location(m_line_table, src_range.m_start);
  source_location finish = get_pure_location(m_line_table, src_range.m_finish);
  source_location next_loc = linemap_position_for_loc_and_offset(m_line_table, finish, 1);
  if (next_loc == finish) {
    stop_supporting_fixits();
    return;
  }
  maybe_add_fixit(start, next_loc, new_content);
}

void rich_location::add_fixit_remove()
{
  add_fixit_remove(get_loc());
}

void rich_location::add_fixit_remove(source_location where)
{
  // A removal is a replacement with empty text, and so passes through the same checks and merging.
  add_fixit_replace(where, "");
}

void rich_location::add_fixit_remove(source_range src_range)
{
  add_fixit_replace(src_range, "");
}

// The refusal is sticky: after one impossible fix-it, every later one is rejected too, whatever
// its location.
bool rich_location::reject_impossible_fixit(source_location where)
{
  if (m_seen_impossible_fixit)
    return true;
  // Locations without columns, virtual and ad-hoc ones all lie above this.
  if (where <= LINE_MAP_MAX_LOCATION_WITH_COLS)
    return false;
  stop_supporting_fixits();
  return true;
}

// Fix-its are all or nothing, as a partial set could leave the source half edited. Zeroing the
// count keeps the destructor from deleting the hints again; the overflow array stays allocated for
// it to free.
void rich_location::stop_supporting_fixits()
{
  m_seen_impossible_fixit = true;
  for (unsigned i = 0; i < get_num_fixit_hints(); i++)
    delete get_fixit_hint(i);
  m_num_fixit_hints = 0;
}

// Every adder ends here with a half-open range. A range that fails a check discards the hints
// gathered so far as well; one that passes is merged into the last hint or stored as a new one.
void rich_location::maybe_add_fixit(source_location start, source_location next_loc, const char *new_content)
{
  if (reject_impossible_fixit(start) || reject_impossible_fixit(next_loc))
    return;

  // A hint covers part of one line of one file.
  expanded_location exploc_start = linemap_client_expand_location_to_spelling_point(start, LOCATION_ASPECT_START);
  expanded_location exploc_next = linemap_client_expand_location_to_spelling_point(next_loc, LOCATION_ASPECT_START);
  if (exploc_start.file != exploc_next.file || exploc_start.line != exploc_next.line ||
      exploc_start.column > exploc_next.column) {
    stop_supporting_fixits();
    return;
  }

  // A newline only at the end of a whole-line insertion.
  if (const char *newline = strchr(new_content, '\n')) {
    // newline is the first one found, so the test on newline[1] demands that it also be the last
    // character: "a;\n" passes at column 1, while "a\nb" does not.
    if (start != next_loc || exploc_start.column != 1 || newline[1] != '\0') {
      stop_supporting_fixits();
      return;
    }
  }

  // Only the most recent hint is tried for merging. One that ends with a newline is left alone,
  // because appended text would put that newline in the middle of its content.
  fixit_hint *previous = get_last_fixit_hint();
  if (previous && !previous->ends_with_newline_p() && previous->maybe_append(start, next_loc, new_content))
    return;

  fixit_hint *hint = new fixit_hint(start, next_loc, new_content);
  if (m_num_fixit_hints < MAX_STATIC_FIXIT_HINTS) {
    m_fixit_hints[m_num_fixit_hints++] = hint;
    return;
  }
  int overflow_index = m_num_fixit_hints - MAX_STATIC_FIXIT_HINTS;
  // Grows as in add_range. The array holds pointers, so the hints themselves don't move when it is
  // reallocated.
  if (overflow_index == m_fixit_alloc) {
    m_fixit_alloc = m_fixit_alloc ? m_fixit_alloc * 2 : 16;
    m_fixit_overflow = static_cast<fixit_hint **>(xrealloc(m_fixit_overflow, m_fixit_alloc * sizeof(fixit_hint *)));
  }
  m_fixit_overflow[overflow_index] = hint;
  m_num_fixit_hints++;
}

velk_rich_location::velk_rich_location(source_location loc) : rich_location(line_table, loc) {}
