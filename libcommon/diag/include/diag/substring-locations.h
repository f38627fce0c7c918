// Locations inside string literals.  The location code finds the pieces of
// a literal in the source; the preprocessor re-lexes them (escapes,
// prefixes, concatenation) through the hooks it installs here and reports
// one source range per character of the literal's value.
#ifndef DIAG_SUBSTRING_LOCATIONS_H
#define DIAG_SUBSTRING_LOCATIONS_H

#include <diag/line-map.h>

struct cpp_reader;

// One string-literal token as spelled (quotes and prefix included).
struct cpp_string {
  unsigned int len;
  const unsigned char *text;
};

// The column locations of one literal token: it starts at the spelling
// location of the start of the given location's range and steps one column
// (2 to the power of the map's range bits) per character.
class cpp_string_location_reader {
public:
  cpp_string_location_reader(source_location src_loc, line_maps *line_table);
  // The current location as a range; then one column on, while the
  // location still carries columns.
  source_range get_next();

private:
  source_location m_loc;
  int m_offset_per_column;
};

// A growable array of source ranges, from room for 8.
class cpp_substring_ranges {
public:
  cpp_substring_ranges();
  ~cpp_substring_ranges();
  cpp_substring_ranges(const cpp_substring_ranges &) = delete;
  cpp_substring_ranges &operator=(const cpp_substring_ranges &) = delete;

  int get_num_ranges() const { return m_num_ranges; }
  source_range get_range(int idx) const;
  void add_range(source_range range);
  // The next num locations of the reader, each as a one-location range.
  void add_n_ranges(int num, cpp_string_location_reader &loc_reader);

private:
  source_range *m_ranges;
  int m_num_ranges;
  int m_alloc_ranges;
};

// What the preprocessor provides to the substring code.
struct substring_location_hooks {
  // The reader's track_macro_expansion level (2: full tracking).
  int (*track_macro_expansion)(cpp_reader *pfile);
  // Re-lexes the count pieces and adds one range per character of the
  // value to out; null on success, else the reason.
  const char *(*interpret_string_ranges)(cpp_reader *pfile, cpp_string *from, cpp_string_location_reader *loc_readers,
                                         int count, cpp_substring_ranges *out, int type);
};

// Installed by the preprocessor.  Without one, no reader tracks macro
// expansions, so every request answers "track_macro_expansion != 2".
extern substring_location_hooks cpp_substring_hooks;

#endif
