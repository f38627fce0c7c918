// The source display under a message: each source line concerned, an
// annotation line with a caret at each location and '~' under each range,
// and the proposed fix-its above (whole new lines) or below the line.
// Lines close together form spans; a span without the primary location
// gets a heading line naming its location.
#include <diag/diagnostic-color.h>
#include <diag/diagnostic.h>
#include <diag/input.h>
#include <diag/rich-location.h>
#include <diag/vec.h>
#include <trove/libtrove.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Columns kept visible to the right of the caret when the line is scrolled.
constexpr int CARET_LINE_MARGIN = 10;

// Columns count from 1, so column c of a line is the byte at index c - 1.
struct layout_point {
  unsigned m_line;
  int m_column;
};

// Start and finish are both inclusive. The caret is kept separately and needn't lie at either end.
struct layout_range {
  layout_point m_start;
  layout_point m_finish;
  bool m_show_caret_p;
  layout_point m_caret;

  // The column limits apply just on the first and last rows. For a range from 2:5 to 4:3, row 2
  // counts from column 5, row 3 entirely, and row 4 up to column 3.
  bool contains_point(unsigned row, int column) const
  {
    if (row < m_start.m_line || row > m_finish.m_line)
      return false;
    if (row == m_start.m_line && column < m_start.m_column)
      return false;
    if (row == m_finish.m_line && column > m_finish.m_column)
      return false;
    return true;
  }
  bool intersects_line_p(unsigned row) const { return m_start.m_line <= row && row <= m_finish.m_line; }
};

struct line_span {
  unsigned m_first_line;
  unsigned m_last_line;

  bool contains_line_p(unsigned line) const { return m_first_line <= line && line <= m_last_line; }

  // Compares instead of subtracting, because the difference of two unsigned lines needn't fit the
  // int result.
  static int comparator(const void *a, const void *b)
  {
    const line_span *ls1 = static_cast<const line_span *>(a);
    const line_span *ls2 = static_cast<const line_span *>(b);
    if (ls1->m_first_line != ls2->m_first_line)
      return ls1->m_first_line < ls2->m_first_line ? -1 : 1;
    if (ls1->m_last_line != ls2->m_last_line)
      return ls1->m_last_line < ls2->m_last_line ? -1 : 1;
    return 0;
  }
};

// What to draw at one column: the index picks the colour and, for a caret, also the character.
struct point_state {
  int range_idx;
  bool draw_caret_p;
};

struct line_bounds {
  int m_first_non_ws;
  int m_last_non_ws;
};

layout_point make_point(const expanded_location &exploc)
{
  return {exploc.line > 0 ? static_cast<unsigned>(exploc.line) : 0, exploc.column};
}

// Colour changes of the display: range states by index, fix-it states and
// normal text.
class colorizer {
public:
  static constexpr int STATE_NORMAL_TEXT = -1;
  static constexpr int STATE_FIXIT_INSERT = -2;
  static constexpr int STATE_FIXIT_DELETE = -3;

  // Looks the sequences up once. With colour off they are all empty strings, so the state changes
  // print nothing visible.
  colorizer(diagnostic_context *context, diagnostic_t kind)
      : m_pp(context->printer), m_kind(kind), m_current_state(STATE_NORMAL_TEXT)
  {
    bool show_color = m_pp && m_pp->show_color;
    m_range1 = colorize_start(show_color, "range1");
    m_range2 = colorize_start(show_color, "range2");
    m_fixit_insert = colorize_start(show_color, "fixit-insert");
    m_fixit_delete = colorize_start(show_color, "fixit-delete");
    m_stop_color = colorize_stop(show_color);
  }
  // Closes a colour that is still open, so that it doesn't run on into whatever is printed next.
  ~colorizer()
  {
    if (m_current_state != STATE_NORMAL_TEXT)
      pp_string(m_pp, m_stop_color);
  }
  colorizer(const colorizer &) = delete;
  colorizer &operator=(const colorizer &) = delete;

  void set_range(int range_idx) { set_state(range_idx); }
  void set_normal_text() { set_state(STATE_NORMAL_TEXT); }
  void set_fixit_insert() { set_state(STATE_FIXIT_INSERT); }
  void set_fixit_delete() { set_state(STATE_FIXIT_DELETE); }

private:
  // Prints a sequence just when the state changes, so neighbouring characters of one range share
  // one. The old colour is stopped before the new one starts.
  void set_state(int state)
  {
    if (m_current_state == state)
      return;
    if (m_current_state != STATE_NORMAL_TEXT)
      pp_string(m_pp, m_stop_color);
    m_current_state = state;
    begin_state(state);
  }
  void begin_state(int state)
  {
    switch (state) {
    case STATE_NORMAL_TEXT:
      break;
    case STATE_FIXIT_INSERT:
      pp_string(m_pp, m_fixit_insert);
      break;
    case STATE_FIXIT_DELETE:
      pp_string(m_pp, m_fixit_delete);
      break;
    // Range 0 takes the colour of the diagnostic's kind. The later ones alternate: range 1 uses
    // range1, range 2 uses range2, and range 3 uses range1 again.
    case 0:
      if (const char *color = diagnostic_get_color_for_kind(m_kind))
        pp_string(m_pp, colorize_start(m_pp->show_color, color));
      break;
    default:
      pp_string(m_pp, state % 2 == 1 ? m_range1 : m_range2);
      break;
    }
  }

  pretty_printer *m_pp;
  diagnostic_t m_kind;
  int m_current_state;
  const char *m_range1;
  const char *m_range2;
  const char *m_fixit_insert;
  const char *m_fixit_delete;
  const char *m_stop_color;
};

// Whether two locations can be drawn on one display: the same ordinary
// map, or ordinary maps of one file, or tokens that unwind to such.
bool compatible_locations_p(source_location loc_a, source_location loc_b)
{
  // Each turn unwinds both locations by one macro expansion, so nested macros take several. The
  // bound, one more than the number of macro maps, guarantees an end.
  for (unsigned steps = (line_table ? line_table->info_macro.used : 0) + 1; steps > 0; steps--) {
    if (IS_ADHOC_LOC(loc_a))
      loc_a = get_location_from_adhoc_loc(line_table, loc_a);
    if (IS_ADHOC_LOC(loc_b))
      loc_b = get_location_from_adhoc_loc(line_table, loc_b);
    // Reserved locations belong to no file, so one is compatible with nothing but itself.
    if (loc_a < RESERVED_LOCATION_COUNT || loc_b < RESERVED_LOCATION_COUNT)
      return loc_a == loc_b;
    const line_map *map_a = linemap_lookup(line_table, loc_a);
    const line_map *map_b = linemap_lookup(line_table, loc_b);
    if (!map_a || !map_b)
      return loc_a == loc_b;
    // In two different maps, just ordinary maps of the same file pass. The file names are compared
    // as pointers, not as text.
    if (map_a != map_b) {
      if (linemap_macro_expansion_map_p(map_a) || linemap_macro_expansion_map_p(map_b))
        return false;
      return static_cast<const line_map_ordinary *>(map_a)->file_name ==
             static_cast<const line_map_ordinary *>(map_b)->file_name;
    }
    if (!linemap_macro_expansion_map_p(map_a))
      return true;
    const line_map_macro *macro_map = static_cast<const line_map_macro *>(map_a);
    // Both tokens come from the same expansion, so both move one step towards where they were
    // spelled and are compared again.
    loc_a = linemap_macro_map_loc_unwind_toward_spelling(line_table, macro_map, loc_a);
    loc_b = linemap_macro_map_loc_unwind_toward_spelling(line_table, macro_map, loc_b);
  }
  return false;
}

// Also drops the '\r' of a CRLF line ending. A line of blanks gives 0.
int get_line_width_without_trailing_whitespace(const char *line, int line_width)
{
  while (line_width > 0 &&
         (line[line_width - 1] == ' ' || line[line_width - 1] == '\t' || line[line_width - 1] == '\r'))
    line_width--;
  return line_width;
}

// The array holds pointers, so each argument is a pointer to a pointer. The ascending order is
// what add_hint depends on for joining neighbours.
int fixit_cmp(const void *p_a, const void *p_b)
{
  const fixit_hint *a = *static_cast<const fixit_hint *const *>(p_a);
  const fixit_hint *b = *static_cast<const fixit_hint *const *>(p_b);
  return static_cast<int32_t>(a->get_start_loc() - b->get_start_loc());
}

// Columns start..finish, or an insertion point (finish = start - 1).
struct column_range {
  // The assertion lets an empty range through: an insertion before column 5 is 5..4.
  column_range(int start, int finish) : start(start), finish(finish) { velk_assert(start <= finish + 1); }
  int start;
  int finish;
};

// A view of part of a source line.
struct char_span {
  const char *ptr;
  size_t n_elts;

  char_span subspan(int offset, int n) const
  {
    // The offset is checked before n_elts - offset is formed, as that unsigned subtraction would
    // wrap otherwise.
    velk_assert(offset >= 0 && n >= 0 && static_cast<size_t>(offset) <= n_elts &&
                static_cast<size_t>(n) <= n_elts - offset);
    return {ptr + offset, static_cast<size_t>(n)};
  }
};

// One planned edit of a line, possibly several touching hints joined.
struct correction {
  // Keeps two ranges: the source columns being replaced and the columns the new text needs on
  // screen. Replacing 5..7 by six characters affects 5..7 but prints over 5..10. The text is
  // copied and owned, which is why copying a correction is disabled.
  correction(column_range affected, column_range printed, const char *text, size_t len)
      : m_affected_columns(affected), m_printed_columns(printed), m_len(len), m_alloc_sz(len + 1)
  {
    m_text = static_cast<char *>(xmalloc(m_alloc_sz));
    memcpy(m_text, text, len);
    m_text[len] = '\0';
  }
  ~correction() { free(m_text); }
  correction(const correction &) = delete;
  correction &operator=(const correction &) = delete;

  bool insertion_p() const { return m_affected_columns.start == m_affected_columns.finish + 1; }

  void ensure_capacity(size_t len)
  {
    // Allocates twice the need, so that joining many hints doesn't reallocate each time.
    if (m_alloc_sz < len) {
      m_alloc_sz = len * 2;
      m_text = static_cast<char *>(xrealloc(m_text, m_alloc_sz));
    }
  }
  // The span's bytes at the offset, becoming the end of the text.
  void overwrite(size_t dst_offset, const char_span &span)
  {
    // Writing may start inside or directly at the end of the text, but not beyond it, which would
    // leave a gap of undefined bytes. Starting at m_len makes it an append, as add_hint uses it.
    velk_assert(dst_offset <= m_len);
    ensure_capacity(dst_offset + span.n_elts + 1);
    memcpy(m_text + dst_offset, span.ptr, span.n_elts);
    m_len = dst_offset + span.n_elts;
    ensure_terminated();
  }
  void ensure_terminated()
  {
    velk_assert(m_len < m_alloc_sz);
    m_text[m_len] = '\0';
  }

  column_range m_affected_columns;
  column_range m_printed_columns;
  char *m_text;
  size_t m_len;
  size_t m_alloc_sz;
};

// The corrections of one source line.
class line_corrections {
public:
  // Serves one row while its trailing fix-its are printed. It owns the corrections that add_hint
  // pushes and deletes them at the end.
  line_corrections(const char *filename, unsigned row) : m_filename(filename), m_row(row) {}
  ~line_corrections()
  {
    for (correction *c : m_corrections)
      delete c;
  }
  line_corrections(const line_corrections &) = delete;
  line_corrections &operator=(const line_corrections &) = delete;

  // Expects the hints in ascending order of start. The next location is one past the replaced
  // text, so 5 and 8 with a text of two characters affect 5..7 and print over 5..7, the wider of
  // the two. For an insertion both columns are equal and the affected range is empty.
  void add_hint(const fixit_hint *hint)
  {
    int start = expand_location(hint->get_start_loc()).column;
    int next = expand_location(hint->get_next_loc()).column;
    int len = static_cast<int>(hint->get_length());
    column_range affected(start, next - 1);
    column_range printed = hint->insertion_p()
                               ? column_range(start, start + len - 1)
                               : column_range(start, next - 1 > start + len - 1 ? next - 1 : start + len - 1);
    if (!m_corrections.is_empty()) {
      correction *last = m_corrections.last();
      // Text starting within the last correction's printed columns would overwrite it. Say 5..6
      // becomes six characters, printed over 5..10, and 9 becomes one: the source columns 7..8
      // between them are appended, then the new text. That makes one correction affecting 5..9 and
      // printing over 5..13.
      if (printed.start <= last->m_printed_columns.finish) {
        // Join with the previous correction through the source text
        // between the two.
        int gap_start = last->m_affected_columns.finish + 1;
        int gap_finish = printed.start - 1;
        int line_width;
        const char *line = location_get_source_line(m_filename, static_cast<int>(m_row), &line_width);
        // The join needs the source between the two hints. An empty gap is fine, but when the line
        // can't be read or the gap falls outside it, the hint becomes a correction of its own.
        if (line && gap_finish < line_width && gap_start >= 1 && gap_start <= gap_finish + 1) {
          char_span whole = {line, static_cast<size_t>(line_width)};
          char_span gap = whole.subspan(gap_start - 1, gap_finish - gap_start + 1);
          last->overwrite(last->m_len, gap);
          last->overwrite(last->m_len, char_span{hint->get_string(), hint->get_length()});
          last->m_affected_columns.finish = affected.finish;
          last->m_printed_columns.finish += static_cast<int>(gap.n_elts) + len;
          return;
        }
      }
    }
    m_corrections.safe_push(new correction(affected, printed, hint->get_string(), hint->get_length()));
  }

  const char *m_filename;
  unsigned m_row;
  auto_vec<correction *> m_corrections;
};

// Ranges, hints, line spans and the scroll offset are settled by the constructor, which prints
// nothing. print_line then writes one row at a time from them.
class layout {
public:
  layout(diagnostic_context *context, rich_location *richloc, diagnostic_t kind);

  bool maybe_add_location_range(const location_range *loc_range, bool restrict_to_current_line_spans);
  unsigned get_num_line_spans() const { return m_line_spans.length(); }
  const line_span *get_line_span(unsigned idx) const { return &m_line_spans[idx]; }
  bool print_heading_for_line_span_index_p(unsigned idx) const
  {
    const line_span *span = get_line_span(idx);
    if (idx == 0)
      return m_exploc.line > 0 && static_cast<unsigned>(m_exploc.line) > span->m_last_line;
    return true;
  }
  expanded_location get_expanded_location(const line_span *span) const;
  // False when the line cannot be read.
  bool print_line(unsigned row);
  void show_ruler(int64_t max_column) const;
  int x_offset() const { return m_x_offset; }
  int primary_line_width() const { return m_primary_line_width; }

private:
  bool will_show_line_p(unsigned row) const;
  void calculate_line_spans();
  void print_leading_fixits(unsigned row);
  line_bounds print_source_line(unsigned row, const char *line, int line_width);
  bool should_print_annotation_line_p(unsigned row) const;
  void print_annotation_line(unsigned row, const line_bounds &lbounds);
  void print_trailing_fixits(unsigned row);
  bool annotation_line_showed_range_p(unsigned row, int start_column, int finish_column) const;
  bool get_state_at_point(unsigned row, int column, int first_non_ws, int last_non_ws, point_state *out) const;
  int get_x_bound_for_row(unsigned row, int caret_column, int last_non_ws) const;
  void move_to_column(int *column, int dest_column);
  void print_newline();
  line_span get_line_span_for_fixit_hint(const fixit_hint *hint) const;

  diagnostic_context *m_context;
  pretty_printer *m_pp;
  source_location m_primary_loc;
  expanded_location m_exploc;
  colorizer m_colorizer;
  bool m_colorize_source_p;
  auto_vec<layout_range> m_layout_ranges;
  auto_vec<const fixit_hint *> m_fixit_hints;
  auto_vec<line_span> m_line_spans;
  // The number of columns cut off at the left. All lines of the display start at column m_x_offset
  // + 1, so source, annotation and ruler stay aligned.
  int m_x_offset;
  int m_primary_line_width;
};

layout::layout(diagnostic_context *context, rich_location *richloc, diagnostic_t kind)
    : m_context(context), m_pp(context->printer), m_primary_loc(richloc->get_range(0)->m_loc),
      m_exploc(richloc->get_expanded_location(0)), m_colorizer(context, kind),
      m_colorize_source_p(context->colorize_source), m_x_offset(0), m_primary_line_width(0)
{
  // The primary range is offered first, as the later ones are checked against it. No spans exist
  // yet, so the restriction to shown lines has to be off.
  for (unsigned idx = 0; idx < richloc->get_num_locations(); idx++)
    maybe_add_location_range(richloc->get_range(idx), false);

  for (unsigned i = 0; i < richloc->get_num_fixit_hints(); i++) {
    const fixit_hint *hint = richloc->get_fixit_hint(i);
    // A hint is kept only if both of its ends lie in the primary file, since all rows are read
    // from that file.
    if (expand_location(hint->get_start_loc()).file == m_exploc.file &&
        expand_location(hint->get_next_loc()).file == m_exploc.file)
      m_fixit_hints.safe_push(hint);
  }
  m_fixit_hints.qsort(fixit_cmp);

  // Has to wait until the ranges and hints are complete, because the spans are built from both.
  calculate_line_spans();

  // Scroll a line too wide for the display so that the caret shows.
  int max_width = m_context->caret_max_width;
  int line_width;
  const char *line = location_get_source_line(m_exploc.file, m_exploc.line, &line_width);
  if (line) {
    m_primary_line_width = line_width;
    if (m_exploc.column <= line_width) {
      int column = m_exploc.column;
      // Keeps up to ten columns visible after the caret, fewer near the line's end. For a width of
      // 80, a line of 200 and a caret at 100, the limit is 70 and the offset 30, so the display
      // begins at column 31. A line narrower than the display isn't scrolled.
      int right_margin = line_width - column < CARET_LINE_MARGIN ? line_width - column : CARET_LINE_MARGIN;
      int64_t limit = int64_t(max_width) - right_margin;
      if (line_width >= max_width && column > limit)
        m_x_offset = static_cast<int>(column - limit);
      velk_assert(m_x_offset >= 0);
    }
  }
}

bool layout::maybe_add_location_range(const location_range *loc_range, bool restrict_to_current_line_spans)
{
  velk_assert(loc_range != nullptr);
  // Start, finish and caret are expanded separately, each with its own aspect, as they may come
  // from different places when macros are involved.
  source_range src_range = get_range_from_loc(line_table, loc_range->m_loc);
  expanded_location start = linemap_client_expand_location_to_spelling_point(src_range.m_start, LOCATION_ASPECT_START);
  expanded_location finish =
      linemap_client_expand_location_to_spelling_point(src_range.m_finish, LOCATION_ASPECT_FINISH);
  expanded_location caret = linemap_client_expand_location_to_spelling_point(loc_range->m_loc, LOCATION_ASPECT_CARET);

  // Only ranges in the primary location's file can be drawn.
  if (start.file != m_exploc.file || finish.file != m_exploc.file)
    return false;
  if (loc_range->m_show_caret_p && caret.file != m_exploc.file)
    return false;
  if (!m_layout_ranges.is_empty() && loc_range->m_show_caret_p &&
      !compatible_locations_p(loc_range->m_loc, m_primary_loc))
    return false;

  layout_range ri = {make_point(start), make_point(finish), loc_range->m_show_caret_p, make_point(caret)};
  // A range that cannot be drawn sanely: the primary one shrinks to its
  // caret, any other is dropped.
  if (start.line > finish.line || !compatible_locations_p(src_range.m_start, m_primary_loc) ||
      !compatible_locations_p(src_range.m_finish, m_primary_loc)) {
    if (!m_layout_ranges.is_empty())
      return false;
    // Collapsing to the caret also restores the order of start and finish that
    // calculate_line_spans asserts.
    ri.m_start = ri.m_caret;
    ri.m_finish = ri.m_caret;
  }

  // Used once the spans exist: the range is accepted only if its ends, and its caret if shown,
  // fall on lines that are displayed anyway.
  if (restrict_to_current_line_spans) {
    if (!will_show_line_p(ri.m_start.m_line) || !will_show_line_p(ri.m_finish.m_line))
      return false;
    if (loc_range->m_show_caret_p && !will_show_line_p(ri.m_caret.m_line))
      return false;
  }
  m_layout_ranges.safe_push(ri);
  return true;
}

bool layout::will_show_line_p(unsigned row) const
{
  for (const line_span &span : m_line_spans)
    if (span.contains_line_p(row))
      return true;
  return false;
}

line_span layout::get_line_span_for_fixit_hint(const fixit_hint *hint) const
{
  int start_line = expand_location(hint->get_start_loc()).line;
  int finish_line = expand_location(hint->get_next_loc()).line;
  velk_assert(finish_line >= start_line);
  return {static_cast<unsigned>(start_line > 0 ? start_line : 0),
          static_cast<unsigned>(finish_line > 0 ? finish_line : 0)};
}

void layout::calculate_line_spans()
{
  // The primary line goes in first, so there is at least one span even without ranges or hints,
  // and tmp_spans[0] exists.
  auto_vec<line_span> tmp_spans;
  unsigned primary_line = m_exploc.line > 0 ? static_cast<unsigned>(m_exploc.line) : 0;
  tmp_spans.safe_push({primary_line, primary_line});
  for (const layout_range &lr : m_layout_ranges) {
    velk_assert(lr.m_start.m_line <= lr.m_finish.m_line);
    tmp_spans.safe_push({lr.m_start.m_line, lr.m_finish.m_line});
  }
  for (const fixit_hint *hint : m_fixit_hints)
    tmp_spans.safe_push(get_line_span_for_fixit_hint(hint));
  tmp_spans.qsort(line_span::comparator);

  m_line_spans.safe_push(tmp_spans[0]);
  for (unsigned i = 1; i < tmp_spans.length(); i++) {
    line_span &current = m_line_spans.last();
    const line_span &next = tmp_spans[i];
    velk_assert(next.m_first_line >= current.m_first_line);
    // Spans that overlap or touch are merged: 3-4, 5-5 and 8-9 become 3-5 and 8-9. The addition is
    // done in 64 bits so that the highest line number doesn't wrap to 0.
    if (uint64_t(next.m_first_line) <= uint64_t(current.m_last_line) + 1) {
      // A span lying inside the current one, such as 4-5 in 3-9, must not shorten it.
      if (next.m_last_line > current.m_last_line)
        current.m_last_line = next.m_last_line;
    } else {
      m_line_spans.safe_push(next);
    }
  }

  // Checks the result that the printing relies on: ascending spans with at least one line left out
  // between neighbours.
  for (unsigned i = 0; i < m_line_spans.length(); i++) {
    velk_assert(m_line_spans[i].m_first_line <= m_line_spans[i].m_last_line);
    if (i > 0)
      velk_assert(uint64_t(m_line_spans[i - 1].m_last_line) + 1 < m_line_spans[i].m_first_line);
  }
}

// Picks the place a heading names: the primary location if the span holds it, else the start of
// the first range beginning there, else the first such hint. Every span grew from one of these, so
// the end can't be reached.
expanded_location layout::get_expanded_location(const line_span *span) const
{
  if (m_exploc.line > 0 && span->contains_line_p(static_cast<unsigned>(m_exploc.line)))
    return m_exploc;
  for (const layout_range &lr : m_layout_ranges) {
    if (span->contains_line_p(lr.m_start.m_line)) {
      expanded_location exploc = m_exploc;
      exploc.line = static_cast<int>(lr.m_start.m_line);
      exploc.column = lr.m_start.m_column;
      return exploc;
    }
  }
  for (const fixit_hint *hint : m_fixit_hints) {
    expanded_location exploc = expand_location(hint->get_start_loc());
    if (exploc.line >= 0 && span->contains_line_p(static_cast<unsigned>(exploc.line)))
      return exploc;
  }
  velk_unreachable();
}

void layout::show_ruler(int64_t max_column) const
{
  // The digits of a column stand below each other: column 120 shows '1', '2' and '0'. The row of
  // hundreds is printed just when the ruler gets that far. The leading space of each row matches
  // the one before source lines.
  if (max_column > 99) {
    pp_space(m_pp);
    for (int64_t column = 1 + m_x_offset; column <= max_column; column++)
      pp_character(m_pp, column % 10 == 0 ? '0' + (column / 100) % 10 : ' ');
    pp_newline(m_pp);
  }
  pp_space(m_pp);
  for (int64_t column = 1 + m_x_offset; column <= max_column; column++)
    pp_character(m_pp, column % 10 == 0 ? '0' + (column / 10) % 10 : ' ');
  pp_newline(m_pp);
  pp_space(m_pp);
  for (int64_t column = 1 + m_x_offset; column <= max_column; column++)
    pp_character(m_pp, '0' + column % 10);
  pp_newline(m_pp);
}

bool layout::print_line(unsigned row)
{
  int line_width;
  const char *line = location_get_source_line(m_exploc.file, static_cast<int>(row), &line_width);
  if (!line)
    return false;
  // The rows come in a fixed order: inserted lines, the source, the annotation, then the other
  // fix-its. The bounds found while printing the source tell the annotation line where the text
  // begins and ends.
  print_leading_fixits(row);
  line_bounds lbounds = print_source_line(row, line, line_width);
  if (should_print_annotation_line_p(row))
    print_annotation_line(row, lbounds);
  print_trailing_fixits(row);
  return true;
}

void layout::print_leading_fixits(unsigned row)
{
  for (const fixit_hint *hint : m_fixit_hints) {
    // A hint ending in a newline inserts a whole line, so it goes above the row it is placed
    // before. The rest are left to print_trailing_fixits.
    if (!hint->ends_with_newline_p() || !hint->affects_line_p(m_exploc.file, static_cast<int>(row)))
      continue;
    velk_assert(hint->insertion_p());
    m_colorizer.set_normal_text();
    pp_character(m_pp, '+');
    m_colorizer.set_fixit_insert();
    // The '+' takes the place of the leading space, so the inserted text lines up with the source.
    // The final newline of the hint is left off because pp_newline ends the line.
    pp_append_text(m_pp, hint->get_string(), hint->get_string() + hint->get_length() - 1);
    m_colorizer.set_normal_text();
    pp_newline(m_pp);
  }
}

line_bounds layout::print_source_line(unsigned row, const char *line, int line_width)
{
  m_colorizer.set_normal_text();
  line_width = get_line_width_without_trailing_whitespace(line, line_width);
  pp_space(m_pp);
  // These start values suit a line without text: no column lies between them, so nothing but a
  // caret is drawn under it.
  line_bounds lbounds = {INT_MAX, 0};
  for (int column = 1 + m_x_offset; column <= line_width; column++) {
    if (m_colorize_source_p) {
      point_state state;
      // The wide bounds let blanks inside a range be coloured as well, unlike on the annotation
      // line.
      if (get_state_at_point(row, column, 0, INT_MAX, &state))
        m_colorizer.set_range(state.range_idx);
      else
        m_colorizer.set_normal_text();
    }
    char c = line[column - 1];
    // Each such byte is printed as a single space, so one byte takes one column and the marks
    // below stay in place.
    if (c == '\0' || c == '\t' || c == '\r')
      c = ' ';
    if (c != ' ') {
      lbounds.m_last_non_ws = column;
      if (lbounds.m_first_non_ws == INT_MAX)
        lbounds.m_first_non_ws = column;
    }
    pp_character(m_pp, c);
  }
  print_newline();
  return lbounds;
}

bool layout::should_print_annotation_line_p(unsigned row) const
{
  for (const layout_range &range : m_layout_ranges)
    if (range.intersects_line_p(row))
      return true;
  return false;
}

int layout::get_x_bound_for_row(unsigned row, int caret_column, int last_non_ws) const
{
  // The bound is exclusive. A caret at 10 gives 11, a range ending on this row at column 15 raises
  // it to 16, and a range that continues on later rows raises it to one past the last text of this
  // row.
  int result = caret_column + 1;
  for (const layout_range &range : m_layout_ranges) {
    if (range.m_start.m_line > row)
      continue;
    if (range.m_finish.m_line == row) {
      if (result <= range.m_finish.m_column)
        result = range.m_finish.m_column + 1;
    } else if (range.m_finish.m_line > row) {
      if (result <= last_non_ws)
        result = last_non_ws + 1;
    }
  }
  return result;
}

void layout::print_annotation_line(unsigned row, const line_bounds &lbounds)
{
  int x_bound = get_x_bound_for_row(row, m_exploc.column, lbounds.m_last_non_ws);
  pp_space(m_pp);
  for (int column = 1 + m_x_offset; column < x_bound; column++) {
    point_state state;
    if (get_state_at_point(row, column, lbounds.m_first_non_ws, lbounds.m_last_non_ws, &state)) {
      m_colorizer.set_range(state.range_idx);
      char range_char = '~';
      // The first three ranges take their caret character from the context; any further ones use
      // '^'.
      if (state.draw_caret_p)
        range_char = state.range_idx < 3 ? m_context->caret_chars[state.range_idx] : '^';
      pp_character(m_pp, range_char);
    } else {
      m_colorizer.set_normal_text();
      pp_character(m_pp, ' ');
    }
  }
  print_newline();
}

bool layout::get_state_at_point(unsigned row, int column, int first_non_ws, int last_non_ws, point_state *out) const
{
  // The first range containing the point decides, so the primary range wins where ranges overlap.
  // It also decides for a blank: later ranges aren't asked then.
  for (unsigned i = 0; i < m_layout_ranges.length(); i++) {
    const layout_range &range = m_layout_ranges[i];
    if (!range.contains_point(row, column))
      continue;
    out->range_idx = static_cast<int>(i);
    out->draw_caret_p = range.m_show_caret_p && row == range.m_caret.m_line && column == range.m_caret.m_column;
    // Blanks before and after the text of a line get no underline.
    if (!out->draw_caret_p && (column < first_non_ws || column > last_non_ws))
      return false;
    return true;
  }
  return false;
}

// Asks for a range of exactly these columns on this one row; a wider underline doesn't count, as
// it wouldn't show what is replaced.
bool layout::annotation_line_showed_range_p(unsigned row, int start_column, int finish_column) const
{
  for (const layout_range &range : m_layout_ranges)
    if (range.m_start.m_line == row && range.m_start.m_column == start_column && range.m_finish.m_line == row &&
        range.m_finish.m_column == finish_column)
      return true;
  return false;
}

void layout::print_trailing_fixits(unsigned row)
{
  line_corrections corrections(m_exploc.file, row);
  for (const fixit_hint *hint : m_fixit_hints)
    if (!hint->ends_with_newline_p() && hint->affects_line_p(m_exploc.file, static_cast<int>(row)))
      corrections.add_hint(hint);

  // The source column the next character will stand in. At m_x_offset nothing has been printed
  // yet, not even the leading space.
  int column = m_x_offset;
  for (correction *c : corrections.m_corrections) {
    if (c->insertion_p()) {
      // An insertion replaces nothing, so its text is simply written at its column, without
      // dashes.
      move_to_column(&column, c->m_printed_columns.start);
      m_colorizer.set_fixit_insert();
      pp_append_text(m_pp, c->m_text, c->m_text + c->m_len);
      m_colorizer.set_normal_text();
      column += static_cast<int>(c->m_len);
      continue;
    }
    int start_column = c->m_affected_columns.start;
    int finish_column = c->m_affected_columns.finish;
    // What is replaced is underlined unless the annotation line already
    // showed exactly that range; a removal is always shown.
    if (!annotation_line_showed_range_p(row, start_column, finish_column) || c->m_len == 0) {
      // Dashes go under the replaced columns. They leave column one past the end, so the move back
      // to the start for the new text below begins a fresh line under them.
      move_to_column(&column, start_column);
      m_colorizer.set_fixit_delete();
      for (; column <= finish_column; column++)
        pp_character(m_pp, '-');
      m_colorizer.set_normal_text();
    }
    if (c->m_len > 0) {
      move_to_column(&column, start_column);
      m_colorizer.set_fixit_insert();
      pp_append_text(m_pp, c->m_text, c->m_text + c->m_len);
      m_colorizer.set_normal_text();
      column += static_cast<int>(c->m_len);
    }
  }
  // Moving back to 0 ends the line last written.
  move_to_column(&column, 0);
}

void layout::move_to_column(int *column, int dest_column)
{
  // Output can't go backwards, so a target to the left starts a new line at the scroll offset. The
  // loop then fills up with spaces to the target.
  if (*column > dest_column) {
    print_newline();
    *column = m_x_offset;
  }
  while (*column < dest_column) {
    pp_space(m_pp);
    (*column)++;
  }
}

void layout::print_newline()
{
  // The colour is stopped before the line ends, so that it doesn't carry over into the next one.
  m_colorizer.set_normal_text();
  pp_newline(m_pp);
}

}  // namespace

void diagnostic_show_locus(diagnostic_context *context, rich_location *richloc, diagnostic_t kind)
{
  pretty_printer *pp = context->printer;
  // Ends the message's own line, also when no source is displayed after it.
  pp_newline(pp);

  source_location loc = richloc->get_loc();
  // A location shown last time isn't repeated unless there are fix-its to present. last_location
  // is updated further down, so a call that stops here leaves it unchanged.
  if (!context->show_caret || loc <= BUILTINS_LOCATION ||
      (loc == context->last_location && richloc->get_num_fixit_hints() == 0))
    return;
  context->last_location = loc;

  // Without this the message prefix would be put before the source lines and shift them against
  // each other. It is handed back at the end.
  char *saved_prefix = pp_take_prefix(pp);
  pp_set_prefix(pp, nullptr);
  {
    // The inner block ends the layout's life, and with it the colorizer that may still print a
    // stop sequence, before the prefix is restored.
    layout layout(context, richloc, kind);
    if (context->show_ruler) {
      // An unlimited width rules the primary line.
      int64_t width = context->caret_max_width == INT_MAX ? layout.primary_line_width() : context->caret_max_width;
      // The ruler starts after the scroll offset, so its end has to include it: an offset of 30
      // and a width of 80 rule up to column 110.
      layout.show_ruler(int64_t(layout.x_offset()) + width);
    }
    // The row counter is 64 bits wide, so that a span reaching the highest line number still ends.
    // An unreadable row 0 doesn't stop the span, as the rows after it may exist.
    for (unsigned idx = 0; idx < layout.get_num_line_spans(); idx++) {
      const line_span *span = layout.get_line_span(idx);
      if (layout.print_heading_for_line_span_index_p(idx))
        context->start_span(context, layout.get_expanded_location(span));
      // Beyond the file's end no later line can be read either.
      for (uint64_t row = span->m_first_line; row <= span->m_last_line; row++)
        if (!layout.print_line(static_cast<unsigned>(row)) && row > 0)
          break;
    }
  }
  pp_set_prefix(pp, saved_prefix);
}

bool velk_rich_location::add_location_if_nearby(source_location loc)
{
  // Builds a layout from the present ranges just to learn which lines would be shown; nothing is
  // printed, so the kind passed has no effect on the result. The location is then added without a
  // caret if it fits on those lines.
  layout layout(global_dc, this, DIAG_ERROR);
  location_range loc_range = {loc, false};
  if (!layout.maybe_add_location_range(&loc_range, true))
    return false;
  add_range(loc, false);
  return true;
}
