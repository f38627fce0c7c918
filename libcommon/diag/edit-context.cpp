// The edit context and its unified diff.
//
// Each file touched by a hint is an edited_file holding its edited lines
// (by line number); an edited line keeps its current content, the events
// that moved its columns, and whole lines to be inserted before it.  The
// diff prints hunks with 3 lines of context, joining changes whose
// contexts meet.
#include <diag/diagnostic-color.h>
#include <diag/diagnostic-core.h>
#include <diag/edit-context.h>
#include <diag/input.h>
#include <diag/vec.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>

namespace {

// Applies fix-it hints to in-memory copies of source lines, then renders the result as whole file
// text or as a diff. Hints enter through add_fixits, are checked in edit_context::apply_fixit, and
// are passed on to the edited_file and then the edited_line they name, both created on first use.
// Original text is read again through location_get_source_line whenever it is needed, since only
// edited lines are kept. Hints are applied in the order they arrive, because each one is mapped
// through the column shifts left by those before it. One hint that cannot be applied clears
// m_valid for good, after which no content or diff is produced.
constexpr int context_lines = 3;

// Keys are pointers to names, compared by text, so two copies of the same name find the same
// entry.
int filename_comparator(splay_tree_key a, splay_tree_key b)
{
  return strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}

int line_comparator(splay_tree_key a, splay_tree_key b)
{
  int line_a = static_cast<int>(a);
  int line_b = static_cast<int>(b);
  return line_a < line_b ? -1 : line_a > line_b;
}

void print_diff_line(pretty_printer *pp, char prefix_char, const char *line, int line_size)
{
  pp_character(pp, prefix_char);
  // A null or empty line still prints its prefix and newline, so the hunk keeps the number of
  // lines its header announces.
  if (line && line_size > 0)
    pp_append_text(pp, line, line + line_size);
  pp_newline(pp);
}

// A source line, empty when it cannot be read.
struct source_text {
  source_text(const char *filename, int line) : text(location_get_source_line(filename, line, &length))
  {
    if (!text)
      length = 0;
  }
  // Must stay declared before text: members are initialized in declaration order, and the call
  // that initializes text writes the length here. The other way round, the = 0 would overwrite it.
  int length = 0;
  const char *text;
};

}  // namespace

// One line of a file with its edits.
class edited_line {
public:
  // If the line cannot be read, m_content stays null, and get_or_insert_line takes that as
  // failure. An empty line still gets a buffer, since ensure_capacity(0) allocates room for the
  // terminator, so it counts as readable.
  edited_line(const char *filename, int line_num) : m_line_num(line_num)
  {
    source_text src(filename, line_num);
    if (!src.text)
      return;
    m_len = src.length;
    ensure_capacity(m_len);
    memcpy(m_content, src.text, m_len);
    ensure_terminated();
  }
  ~edited_line()
  {
    // The buffers come from xrealloc and xstrndup, hence free and not delete.
    free(m_content);
    for (added_line &a : m_predecessors)
      free(a.text);
  }
  edited_line(const edited_line &) = delete;
  edited_line &operator=(const edited_line &) = delete;

  static void delete_cb(splay_tree_value value) { delete reinterpret_cast<edited_line *>(value); }

  int get_line_num() const { return m_line_num; }
  const char *get_content() const { return m_content; }
  // Edited, as opposed to only carrying lines to insert before it.
  bool actually_edited_p() const { return !m_line_events.is_empty(); }
  int get_effective_line_count() const { return static_cast<int>(m_predecessors.length()) + 1; }

  // Maps a column of the original line to the line as it stands now by replaying the events in
  // order; each event's start is in the columns left by the events before it, so the order
  // matters. After columns 5 to 8 are replaced by five characters (delta 2), column 4 stays 4 and
  // column 8 becomes 10. The test is <=, so a second insertion at the same column lands after the
  // first.
  int get_effective_column(int orig_column) const
  {
    for (const line_event &event : m_line_events)
      if (event.start <= orig_column)
        orig_column += event.delta;
    return orig_column;
  }

  // Replaces the half-open range from start_column to next_column, both given in original columns;
  // equal columns make a pure insertion. Returns false, with the line unchanged, when the range
  // does not fit the current content.
  bool apply_fixit(int start_column, int next_column, const char *replacement_str, int replacement_len)
  {
    // A whole line to insert before this one.
    if (replacement_len > 1 && replacement_str[replacement_len - 1] == '\n') {
      // Stored without its newline, which the printing methods add back. The columns are not used
      // here and no event is recorded, so the line's own text and column mapping stay as they
      // were.
      m_predecessors.safe_push({xstrndup(replacement_str, replacement_len - 1), replacement_len - 1});
      return true;
    }
    start_column = get_effective_column(start_column);
    next_column = get_effective_column(next_column);
    // Hints that overlap an earlier removal may map before the line's
    // start: they cannot be applied.
    if (start_column < 1 || next_column < 1)
      return false;
    int start_offset = start_column - 1;
    int next_offset = next_column - 1;
    // Mapping can reverse a range: once columns 5 to 10 are deleted, a hint for 4 to 6 maps to 4
    // and 1. An offset equal to m_len is allowed, which permits appending at the end of the line.
    if (start_column > next_column || start_offset > m_len || next_offset > m_len)
      return false;
    // Replacing "bar" in "foo(bar);" (columns 5 to 8) with "bazzz" gives offsets 4 and 7,
    // victim_len 3 and new_len 9 + 5 - 3 = 11; the two-byte tail ");" moves from offset 7 to 9.
    int victim_len = next_offset - start_offset;
    int new_len = m_len + replacement_len - victim_len;
    // Grow before moving the tail, which may shift right. The buffer can be relocated here, so
    // positions are held as offsets, not pointers.
    ensure_capacity(new_len);
    // The tail overlaps its destination, hence memmove, and it must move before the replacement is
    // copied over its old place. The terminator is not moved; ensure_terminated writes it anew.
    memmove(m_content + start_offset + replacement_len, m_content + next_offset, m_len - next_offset);
    memcpy(m_content + start_offset, replacement_str, replacement_len);
    m_len = new_len;
    ensure_terminated();
    // The columns stored are the mapped ones, as get_effective_column needs when it replays the
    // events.
    m_line_events.safe_push({start_column, next_column, replacement_len - victim_len});
    return true;
  }

  // Leaves out the newline after the line itself; edited_file::print_content decides whether one
  // follows.
  void print_content(pretty_printer *pp) const
  {
    for (const added_line &a : m_predecessors) {
      pp_append_text(pp, a.text, a.text + a.len);
      pp_newline(pp);
    }
    pp_append_text(pp, m_content, m_content + m_len);
  }

  void print_diff_lines(pretty_printer *pp) const
  {
    for (const added_line &a : m_predecessors)
      print_diff_line(pp, '+', a.text, a.len);
    print_diff_line(pp, actually_edited_p() ? '+' : ' ', m_content, m_len);
  }

private:
  struct line_event {
    int start;  // columns of the line as it stood then
    int next;
    int delta;  // replacement length - (next - start)
  };
  struct added_line {
    char *text;
    int len;
  };

  // Makes room for len characters plus the terminator. Doubling leaves slack for later edits: a
  // 9-character line gets 20 bytes, so growing it to 11 needs no reallocation.
  void ensure_capacity(int len)
  {
    if (m_alloc_sz < len + 1) {
      m_alloc_sz = (len + 1) * 2;
      m_content = static_cast<char *>(xrealloc(m_content, m_alloc_sz));
    }
  }
  void ensure_terminated()
  {
    velk_assert(m_len < m_alloc_sz);
    m_content[m_len] = '\0';
  }

  int m_line_num;
  char *m_content = nullptr;
  int m_len = 0;
  int m_alloc_sz = 0;
  auto_vec<line_event> m_line_events;
  auto_vec<added_line> m_predecessors;
};

// One file with its edited lines.
class edited_file {
public:
  // The tree is keyed by line number and owns its edited_line values, which delete_cb destroys
  // along with it.
  explicit edited_file(const char *filename)
      : m_filename(filename), m_edited_lines(splay_tree_new(line_comparator, nullptr, edited_line::delete_cb))
  {
  }
  ~edited_file() { splay_tree_delete(m_edited_lines); }
  edited_file(const edited_file &) = delete;
  edited_file &operator=(const edited_file &) = delete;

  static void delete_cb(splay_tree_value value) { delete reinterpret_cast<edited_file *>(value); }

  const char *get_filename() const { return m_filename; }

  bool apply_fixit(int line, int start_column, int next_column, const char *replacement_str, int replacement_len)
  {
    edited_line *el = get_or_insert_line(line);
    if (!el)
      return false;
    return el->apply_fixit(start_column, next_column, replacement_str, replacement_len);
  }

  int get_effective_column(int line, int column)
  {
    edited_line *el = get_line(line);
    return el ? el->get_effective_column(column) : column;
  }

  // Returns a copy made with xstrdup, which the caller must free, or null if a line cannot be
  // read.
  char *get_content()
  {
    pretty_printer pp;
    if (!print_content(&pp))
      return nullptr;
    return xstrdup(pp_formatted_text(&pp));
  }

  struct diff_user_data {
    pretty_printer *pp;
    bool show_filenames;
  };
  static int call_print_diff(splay_tree_node node, void *user_data)
  {
    const diff_user_data *d = static_cast<const diff_user_data *>(user_data);
    reinterpret_cast<edited_file *>(node->value)->print_diff(d->pp, d->show_filenames);
    // Zero lets splay_tree_foreach go on to the next file.
    return 0;
  }

  void print_diff(pretty_printer *pp, bool show_filenames)
  {
    if (show_filenames) {
      pp_string(pp, colorize_start(pp->show_color, "diff-filename"));
      pp_printf(pp, "--- %s\n", m_filename);
      pp_printf(pp, "+++ %s\n", m_filename);
      pp_string(pp, colorize_stop(pp->show_color));
    }
    bool missing_trailing_newline;
    int line_count = get_num_lines(&missing_trailing_newline);
    splay_tree_node node = splay_tree_min(m_edited_lines);
    int line_delta = 0;
    while (node) {
      edited_line *el = reinterpret_cast<edited_line *>(node->value);
      int start_of_hunk = el->get_line_num() - context_lines;
      if (start_of_hunk < 1)
        start_of_hunk = 1;
      // Join the following changes whose context meets this one's.
      for (;;) {
        splay_tree_node next = splay_tree_successor(m_edited_lines, el->get_line_num());
        if (!next)
          break;
        edited_line *next_el = reinterpret_cast<edited_line *>(next->value);
        int end_of_printed_hunk = el->get_line_num() + context_lines - (el->actually_edited_p() ? 0 : 1);
        if (end_of_printed_hunk < next_el->get_line_num() - context_lines)
          break;
        el = next_el;
      }
      int end_of_hunk = el->get_line_num() + context_lines - (el->actually_edited_p() ? 0 : 1);
      if (end_of_hunk > line_count)
        end_of_hunk = line_count;
      int new_start_of_hunk = start_of_hunk + line_delta;
      line_delta += print_diff_hunk(pp, start_of_hunk, end_of_hunk, new_start_of_hunk);
      // el is now the last line joined into the hunk, so the search resumes after it.
      node = splay_tree_successor(m_edited_lines, el->get_line_num());
    }
  }

  int get_num_lines(bool *missing_trailing_newline)
  {
    velk_assert(missing_trailing_newline != nullptr);
    // Counted once by reading lines until one is missing, then cached; -1 means not counted yet.
    if (m_num_lines == -1) {
      m_num_lines = 0;
      while (location_get_source_line(m_filename, m_num_lines + 1, nullptr))
        m_num_lines++;
    }
    *missing_trailing_newline = location_missing_trailing_newline(m_filename);
    return m_num_lines;
  }

private:
  edited_line *get_line(int line)
  {
    splay_tree_node node = splay_tree_lookup(m_edited_lines, static_cast<splay_tree_key>(line));
    return node ? reinterpret_cast<edited_line *>(node->value) : nullptr;
  }

  edited_line *get_or_insert_line(int line)
  {
    if (edited_line *el = get_line(line))
      return el;
    edited_line *el = new edited_line(m_filename, line);
    // An unreadable line is never put in the tree, so each edited_line found there has content.
    if (!el->get_content()) {
      delete el;
      return nullptr;
    }
    splay_tree_insert(m_edited_lines, static_cast<splay_tree_key>(line), reinterpret_cast<splay_tree_value>(el));
    return el;
  }

  // Number of lines the old range takes up in the new file, counting the lines inserted before
  // each edited line.
  int get_effective_line_count(int old_start, int old_end)
  {
    int count = 0;
    for (int line = old_start; line <= old_end; line++) {
      edited_line *el = get_line(line);
      count += el ? el->get_effective_line_count() : 1;
    }
    return count;
  }

  bool print_content(pretty_printer *pp)
  {
    bool missing_trailing_newline;
    int line_count = get_num_lines(&missing_trailing_newline);
    for (int line_num = 1; line_num <= line_count; line_num++) {
      if (edited_line *el = get_line(line_num)) {
        el->print_content(pp);
      } else {
        source_text src(m_filename, line_num);
        if (!src.text)
          return false;
        pp_append_text(pp, src.text, src.text + src.length);
      }
      // The last line's newline is left to the check after the loop, so a file that lacked a final
      // newline does not gain one.
      if (line_num < line_count)
        pp_newline(pp);
    }
    if (!missing_trailing_newline)
      pp_newline(pp);
    return true;
  }

  int print_diff_hunk(pretty_printer *pp, int old_start, int old_end, int new_start)
  {
    int old_num_lines = old_end - old_start + 1;
    int new_num_lines = get_effective_line_count(old_start, old_end);
    pp_string(pp, colorize_start(pp->show_color, "diff-hunk"));
    pp_printf(pp, "@@ -%i,%i +%i,%i @@\n", old_start, old_num_lines, new_start, new_num_lines);
    pp_string(pp, colorize_stop(pp->show_color));
    for (int line_num = old_start; line_num <= old_end; line_num++) {
      if (get_line(line_num)) {
        int first_changed = line_num;
        while (line_num < old_end && get_line(line_num + 1))
          line_num++;
        print_run_of_changed_lines(pp, first_changed, line_num);
      } else {
        source_text src(m_filename, line_num);
        print_diff_line(pp, ' ', src.text, src.length);
      }
    }
    return new_num_lines - old_num_lines;
  }

  void print_run_of_changed_lines(pretty_printer *pp, int start, int end)
  {
    pp_string(pp, colorize_start(pp->show_color, "diff-delete"));
    for (int line_num = start; line_num <= end; line_num++) {
      edited_line *el = get_line(line_num);
      velk_assert(el != nullptr);
      if (el->actually_edited_p()) {
        // The edited_line holds only the new text, so the old text is read from the source again.
        source_text src(m_filename, line_num);
        print_diff_line(pp, '-', src.text, src.length);
      }
    }
    pp_string(pp, colorize_stop(pp->show_color));
    pp_string(pp, colorize_start(pp->show_color, "diff-insert"));
    for (int line_num = start; line_num <= end; line_num++)
      get_line(line_num)->print_diff_lines(pp);
    pp_string(pp, colorize_stop(pp->show_color));
  }

  // Not copied, and the same pointer serves as the key in edit_context's tree, so it must outlive
  // the context.
  const char *m_filename;  // the caller's text
  splay_tree m_edited_lines;
  int m_num_lines = -1;
};

// ---- edit_context -------------------------------------------------------------

edit_context::edit_context()
    : m_valid(true), m_files(splay_tree_new(filename_comparator, nullptr, edited_file::delete_cb))
{
}

edit_context::~edit_context()
{
  splay_tree_delete(m_files);
}

void edit_context::add_fixits(rich_location *richloc)
{
  if (!m_valid)
    return;
  if (richloc->seen_impossible_fixit_p()) {
    m_valid = false;
    return;
  }
  // After a failure the loop runs on, but the m_valid test in apply_fixit turns down the remaining
  // hints. Edits already made are not undone; the cleared flag keeps them from being output.
  for (unsigned i = 0; i < richloc->get_num_fixit_hints(); i++)
    if (!apply_fixit(richloc->get_fixit_hint(i)))
      m_valid = false;
}

// A file without edits is entered too and comes back as its original text. The caller frees the
// result.
char *edit_context::get_content(const char *filename)
{
  if (!m_valid)
    return nullptr;
  return get_or_insert_file(filename).get_content();
}

int edit_context::get_effective_column(const char *filename, int line, int column)
{
  edited_file *file = get_file(filename);
  return file ? file->get_effective_column(line, column) : column;
}

char *edit_context::generate_diff(bool show_filenames)
{
  if (!m_valid)
    return nullptr;
  pretty_printer pp;
  print_diff(&pp, show_filenames);
  // pp is destroyed on return, so the text is copied; the caller frees it.
  return xstrdup(pp_formatted_text(&pp));
}

void edit_context::print_diff(pretty_printer *pp, bool show_filenames)
{
  if (!m_valid)
    return;
  edited_file::diff_user_data d = {pp, show_filenames};
  splay_tree_foreach(m_files, edited_file::call_print_diff, &d);
}

bool edit_context::apply_fixit(const fixit_hint *hint)
{
  expanded_location start = expand_location(hint->get_start_loc());
  expanded_location next_loc = expand_location(hint->get_next_loc());
  // Only a range within one line of one file can be applied, and columns count from 1, so 0 gives
  // no position. The file names are compared as pointers here, not as text.
  if (start.file != next_loc.file || start.line != next_loc.line || start.column == 0 || next_loc.column == 0)
    return false;
  edited_file &file = get_or_insert_file(start.file);
  if (!m_valid)
    return false;
  return file.apply_fixit(start.line, start.column, next_loc.column, hint->get_string(),
                          static_cast<int>(hint->get_length()));
}

edited_file *edit_context::get_file(const char *filename)
{
  velk_assert(filename != nullptr);
  splay_tree_node node = splay_tree_lookup(m_files, reinterpret_cast<splay_tree_key>(filename));
  return node ? reinterpret_cast<edited_file *>(node->value) : nullptr;
}

// The filename must not be null. The new edited_file belongs to m_files, so the reference stays
// good as long as the context lives.
edited_file &edit_context::get_or_insert_file(const char *filename)
{
  velk_assert(filename != nullptr);
  if (edited_file *file = get_file(filename))
    return *file;
  edited_file *file = new edited_file(filename);
  splay_tree_insert(m_files, reinterpret_cast<splay_tree_key>(filename), reinterpret_cast<splay_tree_value>(file));
  return *file;
}
