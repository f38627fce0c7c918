// The diagnostics' window on the line table and the source files:
// expansion of locations of line_table into file, line and column, the
// cache of source lines (16 files), string-literal concatenations and
// locations inside string literals, and dumps of the location space.
//
// No program of this system sets line_table, so expansion meets only the
// reserved locations there; a null line_table is always safe.
#ifndef DIAG_INPUT_H
#define DIAG_INPUT_H

#include <diag/hash-map.h>
#include <diag/line-map.h>

#include <cstdio>

extern line_maps *line_table;
// A second table pointer kept for its owner.
extern line_maps *saved_line_table;

// Which point of a location to expand.
enum location_aspect {
  LOCATION_ASPECT_CARET = 0,
  LOCATION_ASPECT_START = 1,
  LOCATION_ASPECT_FINISH = 2,
};

// The outermost expansion point.
expanded_location expand_location(source_location loc);
// The spelling point.
expanded_location expand_location_to_spelling_point(source_location loc);
expanded_location linemap_client_expand_location_to_spelling_point(source_location loc, location_aspect aspect);
source_location expansion_point_location(source_location loc);
source_location expansion_point_location_if_in_system_header(source_location loc);
bool is_location_from_builtin_token(source_location loc);
// The pure caret with the range from start's start to finish's finish.
source_location make_location(source_location caret, source_location start, source_location finish);
source_location make_location(source_location caret, source_range src_range);

inline const char *LOCATION_FILE(source_location loc)
{
  return expand_location(loc).file;
}
inline int LOCATION_LINE(source_location loc)
{
  return expand_location(loc).line;
}
inline int LOCATION_COLUMN(source_location loc)
{
  return expand_location(loc).column;
}

// ---- Source lines -----------------------------------------------------------

// The line's first byte (not NUL-terminated, without its newline) and its
// length, or null for line 0, a file that cannot be read, or a line beyond
// the end.  Valid until the next call into the cache.  The path is kept,
// not copied, while its file is cached.
const char *location_get_source_line(const char *file_path, int line, int *line_size);
// Whether the last line read from the file had no newline (true for a file
// not read yet; false for one that cannot be opened).
bool location_missing_trailing_newline(const char *file_path);
void diagnostics_file_cache_forcibly_evict_file(const char *file_path);
void diagnostic_file_cache_fini();

// ---- String concatenations ----------------------------------------------------

// count literal tokens (at least 2) that form one string.
struct string_concat {
  string_concat(int num, source_location *locs);
  int m_num;
  source_location *m_locs;
};

class string_concat_db {
public:
  string_concat_db();
  ~string_concat_db();
  string_concat_db(const string_concat_db &) = delete;
  string_concat_db &operator=(const string_concat_db &) = delete;

  // A later record with the same first-token key replaces an earlier one.
  void record_string_concatenation(int num, source_location *locs);
  bool get_string_concatenation(source_location loc, int *out_num, source_location **out_locs);

  static source_location get_key_loc(source_location loc);

private:
  hash_map<source_location, string_concat *> *m_table;
};

// ---- Substring locations ------------------------------------------------------

struct cpp_reader;

// The location of characters caret_idx, start_idx .. end_idx of the value
// of the string literal at strloc (token type as the preprocessor numbers
// it).  Null on success; otherwise a text naming why not, *out_loc being
// left alone.  The preprocessor's hooks (<diag/substring-locations.h>)
// re-lex the literal.
const char *get_source_location_for_substring(cpp_reader *pfile, string_concat_db *concats, source_location strloc,
                                              int type, int caret_idx, int start_idx, int end_idx,
                                              source_location *out_loc);

// ---- Dumps --------------------------------------------------------------------

void dump_location_info(FILE *stream);
void dump_line_table_statistics();

#endif
