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
  LC_ENTER = 0,            // a file is entered: one level deeper
  LC_LEAVE = 1,            // back to the includer
  LC_RENAME = 2,           // the level continues in a new map
  LC_RENAME_VERBATIM = 3,  // as LC_RENAME, an empty name staying empty
  LC_ENTER_MACRO = 4,      // a macro map
};

// The preprocessor's identifier node; its first member is the identifier's
// spelling (a pointer to NUL-terminated text).
struct cpp_hashnode;

struct line_map {
  source_location start_location;
  lc_reason reason;
  // Macro maps only: how macro_locations keeps the tokens' locations (see
  // line_map_macro).
  unsigned char layout;
};

enum macro_map_layout : unsigned char {
  MACRO_LAYOUT_PAIRS = 0,  // two locations per token
  MACRO_LAYOUT_RUNS = 1,   // runs over the definition's tokens (line-map.cpp)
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
// Expansions are the most numerous records of a table, so the macro's node
// is kept at the head of the location block rather than in every map (see
// linemap_map_get_macro_node).
struct line_map_macro : line_map {
  unsigned n_tokens;
  source_location expansion;
  // In the pairs layout, for token i: [2i] where it was spelled, [2i+1]
  // its place in the definition.  The block lives in the table's store;
  // every expansion of one object-like definition may share one
  // (linemap_enter_macro_shared), and a map made by
  // linemap_enter_macro_runs ends in the runs layout.  Read either through
  // linemap_macro_map_token_locations.
  source_location *macro_locations;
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

// The blocks of macro token locations: carved from chunks that the table
// frees together, since blocks are many and never freed one by one.
struct macro_location_store {
  unsigned char *cur;
  unsigned char *limit;
  void *chunks;       // the chunk list, each chunk's first word the next one
  size_t chunk_size;  // the size of the next chunk
  // The map of linemap_enter_macro_runs still open, its definition, and
  // the room where its locations are written and then packed.
  const line_map_macro *open_map;
  const source_location *open_definition;
  unsigned open_definition_tokens;
  unsigned char *scratch;
  size_t scratch_size;
};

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
  line_map_realloc reallocator;                     // null: xrealloc
  line_map_round_alloc_size_func round_alloc_size;  // null: sizes as asked
  ::location_adhoc_data_map adhoc;                  // the ad-hoc table
  source_location builtin_location;
  bool seen_line_directive;
  unsigned default_range_bits;
  unsigned num_optimized_ranges;
  unsigned num_unoptimized_ranges;
  macro_location_store macro_store;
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

const line_map *linemap_add(line_maps *set, lc_reason reason, unsigned sysp, const char *to_file, unsigned to_line);
const line_map_macro *linemap_enter_macro(line_maps *set, cpp_hashnode *macro_node, source_location expansion,
                                          unsigned num_tokens);
source_location linemap_add_macro_token(const line_map_macro *map, unsigned token_no, source_location orig,
                                        source_location orig_parm_replacement_loc);
// A block of 2 x num_tokens locations, zeroed, for maps that share it: the
// caller fills entries 2i and 2i+1 as linemap_add_macro_token would.  It
// lives as long as the table's maps.
source_location *linemap_new_macro_locations(line_maps *set, cpp_hashnode *macro_node, unsigned num_tokens);
// A macro map over a block of linemap_new_macro_locations (its num_tokens
// the block's); linemap_add_macro_token must not be used on it.
const line_map_macro *linemap_enter_macro_shared(line_maps *set, const source_location *locations,
                                                 source_location expansion, unsigned num_tokens);
// A macro map for an expansion whose tokens come from a definition: its
// block of linemap_new_macro_locations (one entry per token of the
// definition, each spelled where it stands) is definition.  Its tokens are
// added with linemap_add_macro_token; linemap_finish_macro then keeps
// them in as little room as it can (a definition's token as its number, an
// argument's tokens as runs), the map's tokens' locations staying what was
// added.  Only one such map is open at a time, and none is entered with
// linemap_enter_macro or linemap_enter_macro_shared while it is.
const line_map_macro *linemap_enter_macro_runs(line_maps *set, const source_location *definition,
                                               unsigned definition_tokens, source_location expansion,
                                               unsigned num_tokens);
void linemap_finish_macro(line_maps *set, const line_map_macro *map);
// Entries 2i and 2i+1 of a map's token locations, in any layout.
void linemap_macro_map_token_locations(const line_map_macro *map, unsigned token_no, source_location *spelling,
                                       source_location *definition);
source_location linemap_line_start(line_maps *set, unsigned to_line, unsigned max_column_hint);
source_location linemap_position_for_column(line_maps *set, unsigned to_column);
source_location linemap_position_for_line_and_column(line_maps *set, const line_map_ordinary *map, unsigned line,
                                                     unsigned column);
source_location linemap_position_for_loc_and_offset(line_maps *set, source_location loc, unsigned column_offset);

// ---- Lookup, resolution and queries ---------------------------------------

const line_map *linemap_lookup(const line_maps *set, source_location loc);
bool linemap_macro_expansion_map_p(const line_map *map);
source_location linemap_macro_map_loc_unwind_toward_spelling(const line_maps *set, const line_map_macro *map,
                                                             source_location location);
const char *linemap_map_get_macro_name(const line_map_macro *map);
cpp_hashnode *linemap_map_get_macro_node(const line_map_macro *map);
bool linemap_location_from_macro_expansion_p(const line_maps *set, source_location loc);
bool linemap_location_from_macro_definition_p(const line_maps *set, source_location loc);
int linemap_location_in_system_header_p(const line_maps *set, source_location loc);
source_location linemap_resolve_location(const line_maps *set, source_location loc, location_resolution_kind lrk,
                                         const line_map_ordinary **map);
source_location linemap_unwind_toward_expansion(const line_maps *set, source_location loc, const line_map **map);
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
