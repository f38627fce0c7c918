// Line maps: the encoding of source positions in one 32-bit number.
//
// Value space of a source_location, from the bottom:
//   0                     unknown location
//   1                     built-in location ("<built-in>")
//   2 upward              ordinary locations, handed out in increasing order
//                         as files and lines are entered
//   downward from         virtual locations of tokens produced by macro
//   0x7fffffff            expansion; each macro map takes the block just
//                         below the lowest one so far
//   bit 31 set            ad-hoc locations: bits 0-30 index the ad-hoc table
//                         of {caret, range, data} entries
//
// Within an ordinary map a location is
//   start + ((line - first line) << column-and-range bits)
//         + (column << range bits) + packed range offset
// so the low range bits may carry a short range, the next bits the column.
// A line table is filled by the preprocessor and read by the diagnostics;
// file names and macro nodes handed to it are not copied.
#ifndef DIAG_LINE_MAP_H
#define DIAG_LINE_MAP_H

#include <trove/hashtab.h>

#include <cstddef>
#include <cstdio>

typedef unsigned int source_location;
typedef source_location location_t;

constexpr source_location UNKNOWN_LOCATION = 0;
constexpr source_location BUILTINS_LOCATION = 1;
constexpr source_location RESERVED_LOCATION_COUNT = 2;
// Above it, new maps get no range bits and ranges are not packed.
constexpr source_location LINE_MAP_MAX_LOCATION_WITH_PACKED_RANGES = 0x50000000;
// Above it, new maps get no column bits.
constexpr source_location LINE_MAP_MAX_LOCATION_WITH_COLS = 0x60000000;
// Above it, no new line is handed out.
constexpr source_location LINE_MAP_MAX_LOCATION = 0x70000000;
constexpr source_location MAX_SOURCE_LOCATION = 0x7fffffff;
constexpr source_location ADHOC_LOCATION_BIT = 0x80000000;
// The highest column that gets a location of its own.
constexpr unsigned LINE_MAP_MAX_COLUMN_NUMBER = 1U << 12;

inline bool IS_ADHOC_LOC(source_location loc)
{
  return (loc & ADHOC_LOCATION_BIT) != 0;
}

struct source_range {
  source_location m_start;
  source_location m_finish;

  static source_range from_location(source_location loc) { return {loc, loc}; }
  static source_range from_locations(source_location start, source_location finish) { return {start, finish}; }
};

enum lc_reason : unsigned char {
  LC_ENTER = 0,             // a file is entered: one level deeper
  LC_LEAVE = 1,             // back to the includer
  LC_RENAME = 2,            // the level continues in a new map
  LC_RENAME_VERBATIM = 3,   // as LC_RENAME, an empty name staying empty
  LC_ENTER_MACRO = 4,       // a macro map
};

// The preprocessor's identifier node; its first member is the identifier's
// spelling (a pointer to NUL-terminated text).
struct cpp_hashnode;

struct line_map {
  source_location start_location;
  lc_reason reason;
};

// A stretch of one file.
struct line_map_ordinary : line_map {
  const char *file_name;  // the caller's text, not copied
  unsigned first_line;
  int includer;  // index of the including map, -1 for the main file
  unsigned char sysp;
  unsigned char column_and_range_bits;
  unsigned char range_bits;
};

// One expansion of one macro, covering start .. start + n_tokens - 1.
struct line_map_macro : line_map {
  cpp_hashnode *macro;
  unsigned n_tokens;
  // For token i: [2i] where it was spelled, [2i+1] its place in the
  // definition.
  source_location *macro_locations;
  source_location expansion;
};

struct location_adhoc_data {
  source_location locus;
  source_range src_range;
  void *data;
};

struct location_adhoc_data_map {
  htab_t htab;
  unsigned curr_loc;   // entries used
  unsigned allocated;  // entries allocated
  location_adhoc_data *data;
};

struct maps_info_ordinary {
  line_map_ordinary *maps;
  unsigned allocated;
  unsigned used;
  mutable unsigned cache;  // the map found by the last lookup
};

struct maps_info_macro {
  line_map_macro *maps;  // in order of creation, by decreasing start
  unsigned allocated;
  unsigned used;
  mutable unsigned cache;
};

typedef void *(*line_map_realloc)(void *block, size_t size);
typedef size_t (*line_map_round_alloc_size_func)(size_t size);

class line_maps {
public:
  ~line_maps();

  maps_info_ordinary info_ordinary;
  maps_info_macro info_macro;
  unsigned depth;  // files on the include stack, the current one included
  bool trace_includes;
  source_location highest_location;
  source_location highest_line;  // column 0 of the line last started
  unsigned max_column_hint;
  line_map_realloc reallocator;  // null: xrealloc
  line_map_round_alloc_size_func round_alloc_size;  // null: sizes as asked
  ::location_adhoc_data_map adhoc;  // the ad-hoc table
  source_location builtin_location;
  bool seen_line_directive;
  unsigned default_range_bits;
  unsigned num_optimized_ranges;
  unsigned num_unoptimized_ranges;
  // Raised by the preprocessor that fills the table, for each macro
  // expansion and each token that expansions produce (statistics only).
  unsigned num_expanded_macros;
  unsigned num_macro_tokens;
};

struct expanded_location {
  const char *file;
  int line;
  int column;
  void *data;
  bool sysp;
};

enum location_resolution_kind {
  RESOLVE_EXPANSION_POINT = 0,
  RESOLVE_SPELLING_LOCATION = 1,
  RESOLVE_DEFINITION_LOCATION = 2,
};

struct linemap_stats {
  long num_ordinary_maps_allocated;
  long num_ordinary_maps_used;
  long ordinary_maps_allocated_size;
  long ordinary_maps_used_size;
  long num_expanded_macros;
  long num_macro_tokens;
  long num_macro_maps_used;
  long macro_maps_allocated_size;
  long macro_maps_used_size;
  long macro_maps_locations_size;
  long duplicated_macro_maps_locations_size;
  long adhoc_table_size;
  long adhoc_table_entries_used;
};

// ---- Construction and bookkeeping -----------------------------------------

void linemap_init(line_maps *set, source_location builtin_location);
void rebuild_location_adhoc_htab(line_maps *set);
// Frees the maps, their macro locations and the ad-hoc entries of a table
// whose owner set no reallocator (the table itself frees only its hash).
void linemap_free_maps(line_maps *set);
void linemap_check_files_exited(line_maps *set);
bool linemap_tracks_macro_expansion_locs_p(line_maps *set);

// ---- Adding maps and locations --------------------------------------------

const line_map *linemap_add(line_maps *set, lc_reason reason, unsigned sysp, const char *to_file,
                            unsigned to_line);
const line_map_macro *linemap_enter_macro(line_maps *set, cpp_hashnode *macro_node, source_location expansion,
                                          unsigned num_tokens);
source_location linemap_add_macro_token(const line_map_macro *map, unsigned token_no, source_location orig,
                                        source_location orig_parm_replacement_loc);
source_location linemap_line_start(line_maps *set, unsigned to_line, unsigned max_column_hint);
source_location linemap_position_for_column(line_maps *set, unsigned to_column);
source_location linemap_position_for_line_and_column(line_maps *set, const line_map_ordinary *map,
                                                     unsigned line, unsigned column);
source_location linemap_position_for_loc_and_offset(line_maps *set, source_location loc, unsigned column_offset);

// ---- Lookup, resolution and queries ---------------------------------------

const line_map *linemap_lookup(const line_maps *set, source_location loc);
bool linemap_macro_expansion_map_p(const line_map *map);
source_location linemap_macro_map_loc_unwind_toward_spelling(const line_maps *set, const line_map_macro *map,
                                                             source_location location);
const char *linemap_map_get_macro_name(const line_map_macro *map);
bool linemap_location_from_macro_expansion_p(const line_maps *set, source_location loc);
bool linemap_location_from_macro_definition_p(const line_maps *set, source_location loc);
int linemap_location_in_system_header_p(const line_maps *set, source_location loc);
source_location linemap_resolve_location(const line_maps *set, source_location loc,
                                         location_resolution_kind lrk, const line_map_ordinary **map);
source_location linemap_unwind_toward_expansion(const line_maps *set, source_location loc,
                                                const line_map **map);
source_location linemap_unwind_to_first_non_reserved_loc(const line_maps *set, source_location loc,
                                                         const line_map **map);
// Positive when pre comes before post.
int linemap_compare_locations(const line_maps *set, source_location pre, source_location post);
int linemap_get_expansion_line(const line_maps *set, source_location loc);
const char *linemap_get_expansion_filename(const line_maps *set, source_location loc);
expanded_location linemap_expand_location(const line_maps *set, const line_map *map, source_location loc);
bool linemap_get_file_highest_location(const line_maps *set, const char *file_name, source_location *loc);

// Accessors of ordinary maps.
inline unsigned SOURCE_LINE(const line_map_ordinary *map, source_location loc)
{
  return ((loc - map->start_location) >> map->column_and_range_bits) + map->first_line;
}
inline unsigned SOURCE_COLUMN(const line_map_ordinary *map, source_location loc)
{
  return ((loc - map->start_location) & ((1U << map->column_and_range_bits) - 1)) >> map->range_bits;
}
// The lowest macro location, MAX_SOURCE_LOCATION when there is none.
source_location LINEMAPS_MACRO_LOWEST_LOCATION(const line_maps *set);
const line_map_ordinary *LINEMAPS_LAST_ORDINARY_MAP(const line_maps *set);
const line_map_ordinary *linemap_check_ordinary(const line_map *map);
const line_map_ordinary *linemap_included_from_linemap(const line_maps *set, const line_map_ordinary *map);

// ---- Ad-hoc locations and ranges ------------------------------------------

source_location get_combined_adhoc_loc(line_maps *set, source_location locus, source_range src_range, void *data);
void *get_data_from_adhoc_loc(const line_maps *set, source_location loc);
source_location get_location_from_adhoc_loc(const line_maps *set, source_location loc);
source_range get_range_from_loc(const line_maps *set, source_location loc);
source_location get_pure_location(const line_maps *set, source_location loc);
bool pure_location_p(const line_maps *set, source_location loc);

// ---- Dumps and statistics -------------------------------------------------

void linemap_dump(FILE *stream, const line_maps *set, unsigned ix, bool is_macro);
void linemap_dump_location(const line_maps *set, source_location loc, FILE *stream);
void line_table_dump(FILE *stream, const line_maps *set, unsigned num_ordinary, unsigned num_macro);
void linemap_get_statistics(const line_maps *set, linemap_stats *s);

#endif
