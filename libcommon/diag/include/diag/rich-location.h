// Rich locations: a primary location, secondary ranges and fix-it hints.
//
// Range 0 is the primary location.  Fix-it hints propose edits of part of
// one line of one file (start .. next, half-open); a hint whose text ends
// in a newline inserts a whole line before the line it is attached to.
// Hints are all-or-nothing: once one proposed edit cannot be expressed
// (no column information, a macro or ad-hoc location, two files or lines,
// reversed columns, a newline in the wrong place), every hint is dropped
// and no more are accepted.  Touching edits are merged as they are added.
#ifndef DIAG_RICH_LOCATION_H
#define DIAG_RICH_LOCATION_H

#include <diag/line-map.h>

#include <cstddef>

struct location_range {
  source_location m_loc;
  bool m_show_caret_p;
};

class fixit_hint {
public:
  fixit_hint(source_location start, source_location next_loc, const char *new_content);
  ~fixit_hint();
  fixit_hint(const fixit_hint &) = delete;
  fixit_hint &operator=(const fixit_hint &) = delete;

  // Whether both ends lie on the file (the same name pointer) and the line
  // lies between them.
  bool affects_line_p(const char *file, int line) const;
  source_location get_start_loc() const { return m_start; }
  source_location get_next_loc() const { return m_next_loc; }
  // Merges an edit that starts where this one ends.
  bool maybe_append(source_location start, source_location next_loc, const char *new_content);
  const char *get_string() const { return m_bytes; }
  size_t get_length() const { return m_len; }
  bool insertion_p() const { return m_start == m_next_loc; }
  bool ends_with_newline_p() const;

private:
  source_location m_start;
  source_location m_next_loc;  // one past the last affected column
  char *m_bytes;
  size_t m_len;
};

class rich_location {
public:
  rich_location(line_maps *set, source_location loc);
  ~rich_location();
  rich_location(const rich_location &) = delete;
  rich_location &operator=(const rich_location &) = delete;

  source_location get_loc() const { return get_loc(0); }
  source_location get_loc(unsigned idx) const;
  unsigned get_num_locations() const { return static_cast<unsigned>(m_num_ranges); }
  const location_range *get_range(unsigned idx) const;
  location_range *get_range(unsigned idx);
  void add_range(source_location loc, bool show_caret_p);
  // Appends when idx is the number of ranges, else overwrites range idx.
  location_range *set_range(line_maps *set, unsigned idx, source_location loc, bool show_caret_p);
  // The spelling point of range idx; the primary one cached, with the
  // column override applied.
  expanded_location get_expanded_location(unsigned idx);
  void override_column(int column);

  void add_fixit_insert_before(const char *new_content);
  void add_fixit_insert_before(source_location where, const char *new_content);
  void add_fixit_insert_after(const char *new_content);
  void add_fixit_insert_after(source_location where, const char *new_content);
  void add_fixit_replace(const char *new_content);
  void add_fixit_replace(source_location where, const char *new_content);
  void add_fixit_replace(source_range src_range, const char *new_content);
  void add_fixit_remove();
  void add_fixit_remove(source_location where);
  void add_fixit_remove(source_range src_range);

  unsigned get_num_fixit_hints() const { return static_cast<unsigned>(m_num_fixit_hints); }
  fixit_hint *get_fixit_hint(unsigned idx) const;
  fixit_hint *get_last_fixit_hint() const;
  bool seen_impossible_fixit_p() const { return m_seen_impossible_fixit; }
  // The hints are not to be applied automatically (no edit context).
  void fixits_cannot_be_auto_applied() { m_fixits_cannot_be_auto_applied = true; }
  bool fixits_can_be_auto_applied_p() const { return !m_fixits_cannot_be_auto_applied; }

  // Whether hints are no longer accepted (refusing all of them when the
  // location cannot carry one).
  bool reject_impossible_fixit(source_location where);
  void stop_supporting_fixits();
  void maybe_add_fixit(source_location start, source_location next_loc, const char *new_content);

private:
  static constexpr int MAX_STATIC_RANGES = 3;
  static constexpr int MAX_STATIC_FIXIT_HINTS = 2;

  line_maps *m_line_table;
  int m_num_ranges;
  location_range m_ranges[MAX_STATIC_RANGES];
  int m_ranges_alloc;
  location_range *m_ranges_overflow;
  int m_column_override;
  bool m_have_expanded_location;
  expanded_location m_expanded_location;
  int m_num_fixit_hints;
  fixit_hint *m_fixit_hints[MAX_STATIC_FIXIT_HINTS];
  int m_fixit_alloc;
  fixit_hint **m_fixit_overflow;
  bool m_seen_impossible_fixit;
  bool m_fixits_cannot_be_auto_applied;
};

// A rich location on the global line table that can take further
// locations when they would be shown with the lines already shown.
class velk_rich_location : public rich_location {
public:
  explicit velk_rich_location(source_location loc);
  bool add_location_if_nearby(source_location loc);
};

#endif
