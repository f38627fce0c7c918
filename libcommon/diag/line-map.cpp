// Line maps: adding files, lines, columns and macro expansions, resolving
// locations, ad-hoc locations and ranges, and dumps.
//
// Every operation accepts a null table and then behaves as for a table
// without maps.  Walks through macro maps are bounded by the number of
// maps, so a spelling entry that points back into its own expansion cannot
// hang a report.
#include <diag/diagnostic-core.h>
#include <diag/line-map.h>
#include <trove/hashtab.h>
#include <trove/libtrove.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Hands out source locations from the two ends of one number space: ordinary maps grow upward from
// the reserved values, macro maps grow downward from MAX_SOURCE_LOCATION, and highest_location
// separates them. linemap_add opens a map for a file, linemap_line_start a line in it, and
// linemap_position_for_column a column on that line. Macro maps hold two locations per token, and
// a map opened by linemap_enter_macro_runs must be closed by linemap_finish_macro before another
// macro map is entered. Resolution follows macro maps until an ordinary one is reached. Ad-hoc
// locations are indexes into an array of caret, range and data.
line_maps::~line_maps()
{
  // The map arrays, the macro store and the ad-hoc entries are released by linemap_free_maps,
  // which leaves this hash table alone.
  if (adhoc.htab)
    htab_delete(adhoc.htab);
}

namespace {

// Sums the same four values that location_adhoc_data_eq compares, so equal entries hash alike, as
// the table requires.
hashval_t location_adhoc_data_hash(const void *l)
{
  const location_adhoc_data *lb = static_cast<const location_adhoc_data *>(l);
  return static_cast<hashval_t>(lb->locus + lb->src_range.m_start + lb->src_range.m_finish +
                                reinterpret_cast<uintptr_t>(lb->data));
}

// Entries match when caret, both ends of the range and data agree. This is what gives a repeated
// combination the same ad-hoc location.
int location_adhoc_data_eq(const void *l1, const void *l2)
{
  const location_adhoc_data *lb1 = static_cast<const location_adhoc_data *>(l1);
  const location_adhoc_data *lb2 = static_cast<const location_adhoc_data *>(l2);
  return lb1->locus == lb2->locus && lb1->src_range.m_start == lb2->src_range.m_start &&
         lb1->src_range.m_finish == lb2->src_range.m_finish && lb1->data == lb2->data;
}

// Moves an element pointer of the ad-hoc table after the entry array moved.
struct adhoc_move {
  // Kept as an integer because the old block may already be gone when the slots are moved, and
  // only its address is still needed.
  uintptr_t old_base;
  location_adhoc_data *new_base;
};

// Turns the slot's old address into an entry index and points the slot at the same index in the
// new array. A slot three entries past the old base ends three entries past the new one. Returning
// 1 tells the traversal to go on.
int location_adhoc_data_update(void **slot, void *data)
{
  const adhoc_move *m = static_cast<const adhoc_move *>(data);
  size_t index = (reinterpret_cast<uintptr_t>(*slot) - m->old_base) / sizeof(location_adhoc_data);
  *slot = m->new_base + index;
  return 1;
}

// A null block asks for a new one. linemap_free_maps hands the resulting blocks to free, so a
// reallocator installed in the table has to return memory that free accepts.
void *reallocate(const line_maps *set, void *block, size_t size)
{
  return set->reallocator ? set->reallocator(block, size) : xrealloc(block, size);
}

// Strips one ad-hoc layer. That is enough for entries made by get_combined_adhoc_loc, which strips
// the caret before it stores it.
source_location adhoc_caret(const line_maps *set, source_location loc)
{
  return IS_ADHOC_LOC(loc) ? get_location_from_adhoc_loc(set, loc) : loc;
}

// The room for the next map of the kind the reason implies.
line_map *new_linemap(line_maps *set, lc_reason reason)
{
  bool macro_p = reason == LC_ENTER_MACRO;
  unsigned &used = macro_p ? set->info_macro.used : set->info_ordinary.used;
  unsigned &allocated = macro_p ? set->info_macro.allocated : set->info_ordinary.allocated;
  size_t map_size = macro_p ? sizeof(line_map_macro) : sizeof(line_map_ordinary);
  void *maps = macro_p ? static_cast<void *>(set->info_macro.maps) : static_cast<void *>(set->info_ordinary.maps);
  // Growth can move the array, so a map pointer held across a call that adds a map of the same
  // kind may dangle. Code that needs the map afterwards has to fetch it again.
  if (used == allocated) {
    // Starting from nothing, the capacity goes 256, 768, 1792 and so on. round_alloc_size may
    // enlarge the byte count, and the division below turns the gain into further usable maps.
    size_t alloc_size = (2 * size_t(allocated) + 256) * map_size;
    if (set->round_alloc_size)
      alloc_size = set->round_alloc_size(alloc_size);
    size_t num_maps = alloc_size / map_size;
    velk_assert(num_maps > allocated && num_maps <= UINT32_MAX);
    // The tail is not cleared here: each map is cleared when it is handed
    // out, so the pages of a large array that no map uses yet stay
    // untouched.
    maps = reallocate(set, maps, num_maps * map_size);
    allocated = static_cast<unsigned>(num_maps);
    if (macro_p)
      set->info_macro.maps = static_cast<line_map_macro *>(maps);
    else
      set->info_ordinary.maps = static_cast<line_map_ordinary *>(maps);
  }
  line_map *map;
  if (macro_p)
    map = new (&set->info_macro.maps[used]) line_map_macro();
  else
    map = new (&set->info_ordinary.maps[used]) line_map_ordinary();
  used++;
  map->reason = reason;
  return map;
}

// Ordinary maps are in increasing order of start, and the answer is the last one that starts at or
// below the location. With starts 2, 100 and 300, location 150 belongs to the second map. The map
// found is remembered, since lookups tend to come in clusters.
const line_map_ordinary *linemap_ordinary_map_lookup(const line_maps *set, source_location line)
{
  if (!set || line < RESERVED_LOCATION_COUNT)
    return nullptr;
  const maps_info_ordinary &info = set->info_ordinary;
  unsigned mx = info.used;
  if (mx == 0)
    return nullptr;
  // The cache is a hint: an index that is out of range falls back to map 0, and the search still
  // gives the right answer.
  unsigned mn = info.cache < mx ? info.cache : 0;
  const line_map_ordinary *cached = &info.maps[mn];
  if (line >= cached->start_location) {
    if (mn + 1 == mx || line < cached[1].start_location)
      return cached;
  } else {
    // The location lies before the cached map, so only the maps in front of it remain.
    mx = mn;
    mn = 0;
  }
  // From here the answer stays in the half-open range from mn to mx: a map at mx, if there is one,
  // starts above the location.
  while (mx - mn > 1) {
    unsigned md = (mn + mx) / 2;
    if (info.maps[md].start_location > line)
      mx = md;
    else
      mn = md;
  }
  // Locations below the first map belong to none.
  if (info.maps[mn].start_location > line)
    return nullptr;
  info.cache = mn;
  return &info.maps[mn];
}

// Macro maps are in decreasing order of start.  The answer is the first map
// whose start is at or below the location, if it covers it.
const line_map_macro *linemap_macro_map_lookup(const line_maps *set, source_location line)
{
  if (!set)
    return nullptr;
  const maps_info_macro &info = set->info_macro;
  unsigned used = info.used;
  if (used == 0)
    return nullptr;
  unsigned mn = info.cache < used ? info.cache : 0;
  unsigned mx;
  const line_map_macro *cached = &info.maps[mn];
  if (line >= cached->start_location) {
    // In decreasing order the map before the cached one has the next higher start. A location
    // below that start belongs to the cached map or to none.
    if (mn == 0 || line < info.maps[mn - 1].start_location) {
      mx = mn;
    } else {
      mx = mn - 1;
      mn = 0;
    }
  } else {
    // The cached map starts above the location, so the answer is further on; mn stays at the
    // cached index.
    mx = used - 1;
  }
  // Finds the lowest index whose start is not above the location. With starts 900, 850 and 700,
  // location 860 first keeps 850 as a candidate, then rules out 900, and ends at 850.
  while (mn < mx) {
    unsigned md = (mx + mn) / 2;
    if (info.maps[md].start_location > line)
      mn = md + 1;
    else
      mx = md;
  }
  const line_map_macro *result = &info.maps[mx];
  // The search ends on some map even for a location outside the macro space, so both ends of its
  // range are checked before the map is returned and cached.
  if (line < result->start_location || line - result->start_location >= result->n_tokens)
    return nullptr;
  info.cache = mx;
  return result;
}

const line_map_macro *as_macro_map(const line_map *map)
{
  return linemap_macro_expansion_map_p(map) ? static_cast<const line_map_macro *>(map) : nullptr;
}

// How many steps a walk through macro maps may take.
unsigned macro_walk_limit(const line_maps *set)
{
  // A walk that visits each macro map once needs one more step to see that it has arrived in an
  // ordinary map, hence the extra 1.
  return (set ? set->info_macro.used : 0) + 1;
}

// A location block: the macro's node, then (pairs layout) 2 x n locations.
constexpr size_t LOCATION_BLOCK_HEADER = sizeof(cpp_hashnode *);
// Chunk sizes double from the first value to the largest, so small inputs stay small and long ones
// need few allocations.
constexpr size_t MACRO_STORE_FIRST_CHUNK = 64 * 1024;
constexpr size_t MACRO_STORE_LARGEST_CHUNK = 4 * 1024 * 1024;

// Puts a new chunk at the head of the list. Its first bytes hold the pointer to the previous head,
// which linemap_free_maps follows, and the usable room begins after that pointer.
unsigned char *store_chunk(line_maps *set, size_t size)
{
  macro_location_store &store = set->macro_store;
  unsigned char *chunk = static_cast<unsigned char *>(reallocate(set, nullptr, size));
  memcpy(chunk, &store.chunks, sizeof store.chunks);
  store.chunks = chunk;
  return chunk + sizeof store.chunks;
}

// bytes (8-aligned) of the store.
unsigned char *store_alloc(line_maps *set, size_t bytes)
{
  macro_location_store &store = set->macro_store;
  // Rounds up to a multiple of 8, so 13 bytes take 16 and the next block stays aligned.
  bytes = (bytes + 7) & ~size_t(7);
  if (bytes <= size_t(store.limit - store.cur)) {
    unsigned char *block = store.cur;
    store.cur += bytes;
    return block;
  }
  size_t chunk_size = store.chunk_size ? store.chunk_size : MACRO_STORE_FIRST_CHUNK;
  // A large block gets a chunk of its own; the current one goes on.
  if (bytes > chunk_size / 4)
    return store_chunk(set, bytes + sizeof store.chunks);
  // What is left of the current chunk is given up, but the chunk stays in the list, so blocks
  // already handed out from it remain valid.
  unsigned char *block = store_chunk(set, chunk_size);
  store.cur = block + bytes;
  // The block begins after the link pointer, so stepping back over that pointer gives the chunk's
  // start, from which its end is measured.
  store.limit = block - sizeof store.chunks + chunk_size;
  store.chunk_size = chunk_size < MACRO_STORE_LARGEST_CHUNK ? chunk_size * 2 : chunk_size;
  return block;
}

// The returned pointer is past the header, and linemap_map_get_macro_node steps back over it to
// read the node. The locations start as zeros, so a token that is not added later reads as
// location 0.
source_location *new_location_block(line_maps *set, cpp_hashnode *node, unsigned num_tokens)
{
  unsigned char *block = store_alloc(set, LOCATION_BLOCK_HEADER + 2 * size_t(num_tokens) * sizeof(source_location));
  memcpy(block, &node, sizeof node);
  source_location *locations = reinterpret_cast<source_location *>(block + LOCATION_BLOCK_HEADER);
  memset(locations, 0, 2 * size_t(num_tokens) * sizeof(source_location));
  return locations;
}

// ---- The runs layout ----------------------------------------------------------------
//
// The expansion of a function-like macro is mostly tokens of its
// definition, each spelled where the definition has it, and tokens of
// arguments, each defined where its parameter stands and often spelled at
// consecutive locations (those of one macro map below).  The runs layout
// keeps, after the definition's block (a pointer; the node is that
// block's), the words
//   segment count, then per segment {first token, kind << 30 | r, value},
//   then the words of the lists
// where a segment covers its first token up to the next segment's first:
//   SEG_ZERO        both locations 0 (nothing was added)
//   SEG_DEFINITION  token first + k is the definition's token r + k
//   SEG_RUN         spelled at value + k, defined where token r stands
//   SEG_LIST        spelled at list word value + k, defined where token r
//                   stands
//   SEG_LIST with r = SEG_NO_TOKEN: the two locations of token first + k
//                   are list words value + 2k and value + 2k + 1
enum : unsigned { SEG_ZERO = 0, SEG_DEFINITION = 1, SEG_RUN = 2, SEG_LIST = 3 };
// A segment's info has the kind in its two top bits and a definition token in the 30 below. The
// largest token value is set aside to mean that the definition has no such token.
constexpr unsigned SEG_NO_TOKEN = (1U << 30) - 1;
constexpr size_t RUNS_HEADER = sizeof(const source_location *);

// Segments are copied as raw words into the map's block, where the lists are found 3 words per
// segment further on. The struct must therefore stay exactly three unsigned values.
struct run_segment {
  unsigned first;
  unsigned info;
  unsigned value;
};

inline unsigned seg_kind(const run_segment &seg)
{
  return seg.info >> 30;
}
inline unsigned seg_token(const run_segment &seg)
{
  return seg.info & SEG_NO_TOKEN;
}

// The pointer lies directly before the words and is copied out with memcpy. It leads to the
// definition's own location block, which must live as long as the map.
const source_location *runs_definition(const line_map_macro *map)
{
  const source_location *definition;
  memcpy(&definition, reinterpret_cast<const unsigned char *>(map->macro_locations) - RUNS_HEADER, sizeof definition);
  return definition;
}

// Finds the segment that covers the token and works out both locations from it. With a definition
// segment at token 0 and a run segment at token 3 holding r = 4 and value 500, token 5 gives k =
// 2: it is spelled at 502 and defined at definition[8].
void runs_token_locations(const line_map_macro *map, unsigned token_no, source_location *spelling,
                          source_location *def)
{
  const unsigned *words = map->macro_locations;
  unsigned nseg = words[0];
  const run_segment *segs = reinterpret_cast<const run_segment *>(words + 1);
  // Skips the count and the segments; list positions in a segment's value are counted from here.
  const unsigned *lists = words + 1 + 3 * size_t(nseg);
  // The last segment whose first token is at or before token_no.
  unsigned lo = 0, hi = nseg;
  while (hi - lo > 1) {
    unsigned mid = (lo + hi) / 2;
    if (segs[mid].first <= token_no)
      lo = mid;
    else
      hi = mid;
  }
  const run_segment &seg = segs[lo];
  unsigned k = token_no - seg.first;
  const source_location *definition = runs_definition(map);
  unsigned r = seg_token(seg);
  switch (seg_kind(seg)) {
  case SEG_ZERO:
    *spelling = *def = 0;
    return;
  // The definition block stores pairs too, so token r + k is at twice that index. One value serves
  // as both spelling and definition.
  case SEG_DEFINITION:
    *spelling = *def = definition[2 * size_t(r + k)];
    return;
  case SEG_RUN:
    *spelling = seg.value + k;
    *def = definition[2 * size_t(r)];
    return;
  default:
    // Neither location could be expressed through the definition, so the list holds them as pairs,
    // two words per token.
    if (r == SEG_NO_TOKEN) {
      *spelling = lists[seg.value + 2 * size_t(k)];
      *def = lists[seg.value + 2 * size_t(k) + 1];
    } else {
      *spelling = lists[seg.value + k];
      *def = definition[2 * size_t(r)];
    }
    return;
  }
}

// Packs the pairs of the open map.  Tokens are looked for in the
// definition from the last one found: expansions add them in order.
void pack_runs(line_maps *set, line_map_macro *map)
{
  macro_location_store &store = set->macro_store;
  unsigned n = map->n_tokens;
  const source_location *pairs = map->macro_locations;
  const source_location *definition = store.open_definition;
  unsigned dn = store.open_definition_tokens;
  // The scratch buffer holds the node header and n pairs, then room for n segments, then the list
  // words. linemap_enter_macro_runs reserved two list words per token, the most this loop can use.
  unsigned char *work = store.scratch + LOCATION_BLOCK_HEADER + 2 * size_t(n) * sizeof(source_location);
  run_segment *segs = reinterpret_cast<run_segment *>(work);
  unsigned *lists = reinterpret_cast<unsigned *>(work + size_t(n) * sizeof(run_segment));
  // list_run: how many of the last list's spellings are consecutive.
  unsigned nseg = 0, nwords = 0, cursor = 0, list_run = 0;
  // Searches from the cursor to the end and then from the start up to the cursor, and leaves the
  // cursor on the match. A macro that uses its parameters in order is thus packed without
  // rescanning the whole definition for each token.
  auto find_token = [&](source_location d) {
    for (unsigned i = cursor; i < dn; i++)
      if (definition[2 * size_t(i)] == d)
        return cursor = i;
    for (unsigned i = 0; i < cursor && i < dn; i++)
      if (definition[2 * size_t(i)] == d)
        return cursor = i;
    return SEG_NO_TOKEN;
  };
  for (unsigned i = 0; i < n; i++) {
    source_location sp = pairs[2 * size_t(i)], d = pairs[2 * size_t(i) + 1];
    run_segment *last = nseg ? &segs[nseg - 1] : nullptr;
    // The offset this token would have within the last segment. A segment can take the token only
    // if its own rule gives the right locations for that offset.
    unsigned k = last ? i - last->first : 0;
    if (sp == 0 && d == 0) {
      if (!last || seg_kind(*last) != SEG_ZERO)
        segs[nseg++] = {i, SEG_ZERO << 30, 0};
      continue;
    }
    // The token that would go on the last segment comes first: a
    // definition may spell several tokens at one place.
    unsigned r = SEG_NO_TOKEN;
    if (last && seg_kind(*last) != SEG_ZERO && seg_token(*last) != SEG_NO_TOKEN) {
      // A definition segment advances one token per step, while a run or list stays on the
      // parameter it replaces.
      unsigned next = seg_kind(*last) == SEG_DEFINITION ? seg_token(*last) + k : seg_token(*last);
      // The kinds must agree as well: a token spelled where it is defined belongs in a definition
      // segment, and one spelled elsewhere in a run or list.
      if (next < dn && definition[2 * size_t(next)] == d && (sp == d) == (seg_kind(*last) == SEG_DEFINITION))
        r = cursor = next;
    }
    if (r == SEG_NO_TOKEN)
      r = find_token(d);
    if (r == SEG_NO_TOKEN) {
      // Tokens whose definition location is not in the definition at all go into a list of full
      // pairs, and consecutive ones share a segment.
      if (!last || seg_kind(*last) != SEG_LIST || seg_token(*last) != SEG_NO_TOKEN)
        segs[nseg++] = {i, SEG_LIST << 30 | SEG_NO_TOKEN, nwords};
      lists[nwords++] = sp;
      lists[nwords++] = d;
    } else if (sp == d) {
      // The segment goes on only when the definition token is the next in line; a skipped or
      // repeated token begins a new one.
      if (!last || seg_kind(*last) != SEG_DEFINITION || seg_token(*last) + k != r)
        segs[nseg++] = {i, SEG_DEFINITION << 30 | r, 0};
    } else if (last && seg_token(*last) == r && seg_kind(*last) == SEG_RUN) {
      if (sp == last->value + k)
        continue;
      // A segment costs three words and a list entry one, so a run of three or more spellings is
      // worth keeping as it is.
      if (k >= 3) {
        // A long run ends: another begins.
        segs[nseg++] = {i, SEG_RUN << 30 | r, sp};
        continue;
      }
      // A short run breaks: its spellings become a list, which goes on.
      for (unsigned j = 0; j < k; j++)
        lists[nwords + j] = last->value + j;
      *last = {last->first, SEG_LIST << 30 | r, nwords};
      // A run of 100 and 101 followed by 200 becomes the list 100, 101, 200. The counter restarts
      // at 1 because 200 does not follow on from 101.
      nwords += k;
      lists[nwords++] = sp;
      list_run = 1;
    } else if (last && seg_token(*last) == r && seg_kind(*last) == SEG_LIST) {
      // With the list 7 already there, adding 20, 21, 22 and 23 brings the counter to 4. Those
      // four words are taken back, the list keeps 7, and a run with value 20 begins three tokens
      // before the current one.
      lists[nwords++] = sp;
      list_run = sp == lists[nwords - 2] + 1 ? list_run + 1 : 1;
      if (list_run == 4) {
        // The list's last four spellings are consecutive: they begin a
        // run (the whole segment, when they are all of it).
        nwords -= 4;
        if (k + 1 == 4)
          *last = {last->first, SEG_RUN << 30 | r, sp - 3};
        else
          segs[nseg++] = {i - 3, SEG_RUN << 30 | r, sp - 3};
      }
    } else {
      // Reached when the last segment is of another kind or belongs to another parameter, so the
      // argument's first spelling opens a run that later tokens may extend or break.
      segs[nseg++] = {i, SEG_RUN << 30 | r, sp};
    }
  }

  // Read while the map still points at the scratch pairs and has the pairs layout; once the layout
  // changes, the node is found by another path.
  cpp_hashnode *node = linemap_map_get_macro_node(map);
  size_t runs_bytes = RUNS_HEADER + (1 + 3 * size_t(nseg) + nwords) * sizeof(unsigned);
  // Packing is used only where it saves room. With 8-byte pointers and 4-byte locations, one token
  // takes 16 bytes as a pair and at least 24 as a run, so it stays a pair, while ten tokens in one
  // definition segment take 24 instead of 88.
  if (runs_bytes >= LOCATION_BLOCK_HEADER + 2 * size_t(n) * sizeof(source_location)) {
    source_location *block = new_location_block(set, node, n);
    memcpy(block, pairs, 2 * size_t(n) * sizeof(source_location));
    map->macro_locations = block;
    map->layout = MACRO_LAYOUT_PAIRS;
    return;
  }
  unsigned char *block = store_alloc(set, runs_bytes);
  // The map keeps a pointer to the definition's locations, not a copy, so that block must neither
  // move nor change while the map is in use.
  memcpy(block, &definition, sizeof definition);
  unsigned *words = reinterpret_cast<unsigned *>(block + RUNS_HEADER);
  words[0] = nseg;
  memcpy(words + 1, segs, nseg * sizeof(run_segment));
  memcpy(words + 1 + 3 * size_t(nseg), lists, nwords * sizeof(unsigned));
  map->macro_locations = words;
  map->layout = MACRO_LAYOUT_RUNS;
}

// Takes num_tokens locations directly below those in use: with the lowest at 1000, five tokens get
// 995 to 999. Returns null for no tokens or a full space, before any map is added. The caller
// still has to supply macro_locations.
line_map_macro *new_macro_map(line_maps *set, source_location expansion, unsigned num_tokens)
{
  source_location lowest = LINEMAPS_MACRO_LOWEST_LOCATION(set);
  // The subtraction is unsigned and may wrap round to a large value, which the last test of the
  // condition below catches.
  source_location start_location = lowest - num_tokens;
  // The macro space is exhausted when it would meet the ordinary one.
  if (num_tokens == 0 || start_location <= set->highest_line || start_location > lowest)
    return nullptr;
  line_map_macro *map = static_cast<line_map_macro *>(new_linemap(set, LC_ENTER_MACRO));
  map->start_location = start_location;
  map->n_tokens = num_tokens;
  map->expansion = expansion;
  // The newest map is the likeliest one to be looked up next, so the cache points at it.
  set->info_macro.cache = set->info_macro.used - 1;
  return map;
}

// Takes one step, from a token to where it or the parameter it replaces stands in the definition.
// The location must be plain and inside the map, so callers strip ad-hoc locations first.
source_location linemap_macro_map_loc_to_def_point(const line_map_macro *map, source_location location)
{
  velk_assert(location >= map->start_location && location - map->start_location < map->n_tokens);
  source_location spelling, def;
  linemap_macro_map_token_locations(map, location - map->start_location, &spelling, &def);
  return def;
}

// Follows macro maps from location, each time to where step leads out of
// the map, until the location lies in an ordinary map (or the walk runs
// out of steps); that map is stored in *original_map when asked for.
template <typename Step>
source_location walk_macro_maps(const line_maps *set, source_location location, const line_map_ordinary **original_map,
                                Step step)
{
  const line_map *map = nullptr;
  for (unsigned steps = macro_walk_limit(set); steps > 0; steps--) {
    map = linemap_lookup(set, location);
    const line_map_macro *macro_map = as_macro_map(map);
    if (!macro_map)
      break;
    location = step(macro_map, location);
    // Cleared so that a walk that runs out of steps reports no map instead of the macro map it was
    // last in.
    map = nullptr;
  }
  if (original_map)
    *original_map = linemap_check_ordinary(map);
  return location;
}

// Each step goes to where the token was written, so an argument is followed back to the call that
// supplied it. The result may still be an ad-hoc location, because a stored spelling is returned
// as it is.
source_location linemap_macro_loc_to_spelling_point(const line_maps *set, source_location location,
                                                    const line_map_ordinary **original_map)
{
  return walk_macro_maps(set, location, original_map, [set](const line_map_macro *map, source_location loc) {
    return linemap_macro_map_loc_unwind_toward_spelling(set, map, adhoc_caret(set, loc));
  });
}

// Each step goes to the place in the macro's definition, so for an argument it gives the
// parameter's place rather than that of the text passed.
source_location linemap_macro_loc_to_def_point(const line_maps *set, source_location location,
                                               const line_map_ordinary **original_map)
{
  return walk_macro_maps(set, location, original_map, [set](const line_map_macro *map, source_location loc) {
    return linemap_macro_map_loc_to_def_point(map, adhoc_caret(set, loc));
  });
}

// Goes from expansion to expansion until it reaches the point in a file where the outermost macro
// was used. Tokens of one map all give the same answer. Ad-hoc locations are stripped at the start
// and at each step.
source_location linemap_macro_loc_to_exp_point(const line_maps *set, source_location location,
                                               const line_map_ordinary **original_map)
{
  return walk_macro_maps(
      set, adhoc_caret(set, location), original_map,
      [set](const line_map_macro *map, source_location) { return adhoc_caret(set, map->expansion); });
}

// Tells whether a range may be tried in the location's own low bits. That needs no data, a caret
// at the start of the range, a finish not before it, and both ends among ordinary locations.
// Whether the length fits is left to get_combined_adhoc_loc, which knows the map.
bool can_be_stored_compactly_p(const line_maps *set, source_location locus, source_range src_range, void *data)
{
  if (data)
    return false;
  if (src_range.m_start != locus)
    return false;
  if (src_range.m_finish < src_range.m_start)
    return false;
  if (src_range.m_start < RESERVED_LOCATION_COUNT)
    return false;
  if (locus >= LINE_MAP_MAX_LOCATION_WITH_PACKED_RANGES)
    return false;
  source_location lowest = LINEMAPS_MACRO_LOWEST_LOCATION(set);
  return locus < lowest && src_range.m_finish < lowest;
}

const location_adhoc_data *adhoc_entry(const line_maps *set, source_location loc)
{
  if (!set)
    return nullptr;
  // Masking removes the ad-hoc bit and leaves the entry's index. An index beyond the entries in
  // use gives null, which callers turn into an empty answer.
  source_location index = loc & MAX_SOURCE_LOCATION;
  if (index >= set->adhoc.curr_loc)
    return nullptr;
  return &set->adhoc.data[index];
}

}  // namespace

// ---- Construction and bookkeeping ---------------------------------------------

void linemap_init(line_maps *set, source_location builtin_location)
{
  set->info_ordinary = {nullptr, 0, 0, 0};
  set->info_macro = {nullptr, 0, 0, 0};
  set->depth = 0;
  set->trace_includes = false;
  // Starting at the last reserved value makes the first map begin above the reserved ones.
  set->highest_location = RESERVED_LOCATION_COUNT - 1;
  set->highest_line = RESERVED_LOCATION_COUNT - 1;
  set->max_column_hint = 0;
  // Both hooks are cleared here, so a caller that wants its own must set them after this call and
  // before the first map is added.
  set->reallocator = nullptr;
  set->round_alloc_size = nullptr;
  // The table is given no delete function because its elements point into the entry array, which
  // is released as one block.
  set->adhoc = {htab_create(100, location_adhoc_data_hash, location_adhoc_data_eq, nullptr), 0, 0, nullptr};
  set->builtin_location = builtin_location;
  set->seen_line_directive = false;
  set->default_range_bits = 0;
  set->num_optimized_ranges = 0;
  set->num_unoptimized_ranges = 0;
  set->macro_store = {};
  set->num_expanded_macros = 0;
  set->num_macro_tokens = 0;
}

void linemap_free_maps(line_maps *set)
{
  // The link to the next chunk lies in the chunk itself, so it must be copied out before the chunk
  // is freed. Location blocks are not freed singly; they go with their chunks.
  for (void *chunk = set->macro_store.chunks; chunk;) {
    void *next;
    memcpy(&next, chunk, sizeof next);
    free(chunk);
    chunk = next;
  }
  free(set->macro_store.scratch);
  set->macro_store = {};
  free(set->info_macro.maps);
  free(set->info_ordinary.maps);
  free(set->adhoc.data);
  set->info_macro = {nullptr, 0, 0, 0};
  set->info_ordinary = {nullptr, 0, 0, 0};
  set->adhoc.data = nullptr;
  set->adhoc.curr_loc = set->adhoc.allocated = 0;
}

// Builds the hash table anew from the entry array, so that get_combined_adhoc_loc finds the
// existing entries again and their indexes stay as they were. The htab pointer is overwritten, so
// it must not own a table at this point.
void rebuild_location_adhoc_htab(line_maps *set)
{
  set->adhoc.htab = htab_create(100, location_adhoc_data_hash, location_adhoc_data_eq, nullptr);
  for (unsigned i = 0; i < set->adhoc.curr_loc; i++)
    *htab_find_slot(set->adhoc.htab, &set->adhoc.data[i], INSERT) = &set->adhoc.data[i];
}

// Starts at the last map and follows includers, printing one line per file that still has one. If
// the main file includes a.h, which includes b.h, and b.h is current, b.h and a.h are reported and
// the main file is not.
void linemap_check_files_exited(line_maps *set)
{
  const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(set);
  while (map) {
    const line_map_ordinary *includer = linemap_included_from_linemap(set, map);
    if (!includer)
      break;
    fprintf(stderr, "line-map: file \"%s\" entered but not left\n", map->file_name ? map->file_name : "");
    map = includer;
  }
}

bool linemap_tracks_macro_expansion_locs_p(line_maps *set)
{
  return set && set->info_macro.maps != nullptr;
}

// Macro maps are added downward, so the last one has the lowest start. This is the ceiling for
// ordinary locations, and without macro maps it is the end of the whole space.
source_location LINEMAPS_MACRO_LOWEST_LOCATION(const line_maps *set)
{
  if (!set || set->info_macro.used == 0)
    return MAX_SOURCE_LOCATION;
  return set->info_macro.maps[set->info_macro.used - 1].start_location;
}

const line_map_ordinary *LINEMAPS_LAST_ORDINARY_MAP(const line_maps *set)
{
  if (!set || set->info_ordinary.used == 0)
    return nullptr;
  return &set->info_ordinary.maps[set->info_ordinary.used - 1];
}

const line_map_ordinary *linemap_check_ordinary(const line_map *map)
{
  if (!map || linemap_macro_expansion_map_p(map))
    return nullptr;
  return static_cast<const line_map_ordinary *>(map);
}

// Includer indexes only point backwards, so following them ends.
const line_map_ordinary *linemap_included_from_linemap(const line_maps *set, const line_map_ordinary *map)
{
  if (!set || !map || map->includer < 0)
    return nullptr;
  // The index comes from a pointer difference, so map must be an element of this table's array; a
  // copy of a map would give a meaningless index.
  size_t self = static_cast<size_t>(map - set->info_ordinary.maps);
  if (self >= set->info_ordinary.used || static_cast<size_t>(map->includer) >= self)
    return nullptr;
  return &set->info_ordinary.maps[map->includer];
}

// ---- Adding maps and locations --------------------------------------------------

const line_map *linemap_add(line_maps *set, lc_reason reason, unsigned sysp, const char *to_file, unsigned to_line)
{
  source_location start_location;
  if (set->highest_location < LINE_MAP_MAX_LOCATION_WITH_COLS) {
    unsigned range_bits = set->default_range_bits;
    // Rounding down after adding one full step keeps the start above the highest location and its
    // range bits zero. With 5 range bits and a highest location of 70, 102 is rounded to 96.
    start_location = set->highest_location + (1U << range_bits);
    if (range_bits)
      start_location &= ~((1U << range_bits) - 1);
  } else {
    start_location = set->highest_location + 1;
  }

  if (reason == LC_LEAVE) {
    const line_map_ordinary *last = LINEMAPS_LAST_ORDINARY_MAP(set);
    // Nothing was entered, or the main file is left: no map.
    if (!last)
      return nullptr;
    // Leaving the main file without naming another ends the input: the depth drops and no map is
    // added, so callers must expect a null result.
    if (last->includer < 0 && !to_file) {
      set->depth--;
      return nullptr;
    }
  }

  // This call may move the array, so pointers to earlier maps are not used after it. The map has
  // also recorded its reason by now, so the changes to reason below do not alter what it stores.
  line_map_ordinary *map = static_cast<line_map_ordinary *>(new_linemap(set, reason));
  unsigned index = set->info_ordinary.used - 1;
  // An empty name stands for standard input; a verbatim rename is the way to keep the name empty.
  if (to_file && *to_file == '\0' && reason != LC_RENAME_VERBATIM)
    to_file = "<stdin>";
  if (reason == LC_RENAME_VERBATIM)
    reason = LC_RENAME;

  const line_map_ordinary *from = nullptr;
  if (reason == LC_LEAVE && index > 0) {
    // The includer of the map being left.
    from = linemap_included_from_linemap(set, map - 1);
    if (!to_file && from) {
      to_file = from->file_name;
      // The map after the includer's begins where the included file was entered, so reading that
      // start with the includer's own numbering gives the line at which the includer goes on.
      to_line = SOURCE_LINE(from, from[1].start_location);
      sysp = from->sysp;
    }
  }

  map->sysp = static_cast<unsigned char>(sysp);
  map->start_location = start_location;
  map->file_name = to_file;
  map->first_line = to_line;
  // The map has no column bits until linemap_line_start sets them, so a line must be started
  // before columns can be asked for.
  map->column_and_range_bits = 0;
  map->range_bits = 0;
  set->info_ordinary.cache = index;
  // The map's start counts as used at once, so a map added right after this one gets a different
  // start even if no line is begun in between.
  set->highest_location = start_location;
  set->highest_line = start_location;
  set->max_column_hint = 0;

  if (reason == LC_ENTER) {
    // The includer is the map that was current when the file was entered, the one just before
    // this. At depth 0 there is none, which -1 marks.
    map->includer = set->depth == 0 ? -1 : static_cast<int>(index) - 1;
    set->depth++;
    if (set->trace_includes) {
      // One dot per level below the main file: a header entered at depth 3 gets two.
      for (unsigned i = 1; i < set->depth; i++)
        putc('.', stderr);
      fprintf(stderr, " %s\n", to_file ? to_file : "");
    }
  } else if (reason == LC_RENAME) {
    // A rename stays in the same file nesting, so the previous map's includer carries over.
    map->includer = index > 0 ? (map - 1)->includer : -1;
  } else if (reason == LC_LEAVE) {
    set->depth--;
    // The new map continues the includer, so it takes the includer's own includer and not the
    // includer itself.
    map->includer = from ? from->includer : -1;
  }
  return map;
}

// Opens a map in the pairs layout with a block of its own; linemap_add_macro_token then fills it
// token by token. Returns null when there are no tokens or no locations left, and the caller must
// then do without virtual locations.
const line_map_macro *linemap_enter_macro(line_maps *set, cpp_hashnode *macro_node, source_location expansion,
                                          unsigned num_tokens)
{
  velk_assert(set->macro_store.open_map == nullptr);
  line_map_macro *map = new_macro_map(set, expansion, num_tokens);
  if (map)
    map->macro_locations = new_location_block(set, macro_node, num_tokens);
  return map;
}

// Makes a block that belongs to no map yet. Its node header is what linemap_enter_macro_runs and
// linemap_enter_macro_shared need in front of the locations they are given.
source_location *linemap_new_macro_locations(line_maps *set, cpp_hashnode *macro_node, unsigned num_tokens)
{
  return new_location_block(set, macro_node, num_tokens);
}

// The map starts in the pairs layout on a scratch buffer, takes its tokens through
// linemap_add_macro_token, and is packed by linemap_finish_macro. The buffer is shared by
// successive expansions, so one map at a time may be open. The definition must be a location block
// with a node header and must outlive the map.
const line_map_macro *linemap_enter_macro_runs(line_maps *set, const source_location *definition,
                                               unsigned definition_tokens, source_location expansion,
                                               unsigned num_tokens)
{
  macro_location_store &store = set->macro_store;
  velk_assert(store.open_map == nullptr && definition != nullptr);
  line_map_macro *map = new_macro_map(set, expansion, num_tokens);
  if (!map)
    return nullptr;
  // The pairs as they are added, then room for packing them: a segment
  // and two list words per token at most.
  size_t pairs = LOCATION_BLOCK_HEADER + 2 * size_t(num_tokens) * sizeof(source_location);
  size_t need = pairs + size_t(num_tokens) * (sizeof(run_segment) + 2 * sizeof(unsigned));
  // The buffer is kept from one expansion to the next and doubles from 4096 until it fits, so most
  // expansions allocate nothing here.
  if (store.scratch_size < need) {
    size_t size = store.scratch_size ? store.scratch_size : 4096;
    while (size < need)
      size *= 2;
    store.scratch = static_cast<unsigned char *>(reallocate(set, store.scratch, size));
    store.scratch_size = size;
  }
  // Copies the node from in front of the definition, so that linemap_map_get_macro_node already
  // works on the open map.
  memcpy(store.scratch, reinterpret_cast<const unsigned char *>(definition) - LOCATION_BLOCK_HEADER,
         LOCATION_BLOCK_HEADER);
  map->macro_locations = reinterpret_cast<source_location *>(store.scratch + LOCATION_BLOCK_HEADER);
  memset(map->macro_locations, 0, 2 * size_t(num_tokens) * sizeof(source_location));
  store.open_map = map;
  store.open_definition = definition;
  store.open_definition_tokens = definition_tokens;
  return map;
}

void linemap_finish_macro(line_maps *set, const line_map_macro *map)
{
  macro_location_store &store = set->macro_store;
  velk_assert(map != nullptr && store.open_map == map);
  // Cleared first, so that the next macro map can be entered. After packing, a map in the runs
  // layout takes no more tokens, which linemap_add_macro_token asserts.
  store.open_map = nullptr;
  pack_runs(set, const_cast<line_map_macro *>(map));
}

// Reads a token's two locations in either layout. Code that needs them should come through here,
// because macro_locations holds pairs in one layout and packed words in the other.
void linemap_macro_map_token_locations(const line_map_macro *map, unsigned token_no, source_location *spelling,
                                       source_location *definition)
{
  velk_assert(token_no < map->n_tokens);
  if (map->layout == MACRO_LAYOUT_RUNS) {
    runs_token_locations(map, token_no, spelling, definition);
  } else {
    *spelling = map->macro_locations[2 * size_t(token_no)];
    *definition = map->macro_locations[2 * size_t(token_no) + 1];
  }
}

// The map points at the given locations without copying them, so several expansions can use one
// block. The block needs a node header and num_tokens pairs, and must live as long as the maps
// that use it.
const line_map_macro *linemap_enter_macro_shared(line_maps *set, const source_location *locations,
                                                 source_location expansion, unsigned num_tokens)
{
  velk_assert(set->macro_store.open_map == nullptr);
  line_map_macro *map = new_macro_map(set, expansion, num_tokens);
  if (map)
    map->macro_locations = const_cast<source_location *>(locations);
  return map;
}

// Stores where the token was written and where it, or the parameter it replaces, stands in the
// definition. The result is the token's virtual location: token 2 of a map starting at 995 gets
// 997. On a shared map the write would show in the other expansions too.
source_location linemap_add_macro_token(const line_map_macro *map, unsigned token_no, source_location orig,
                                        source_location orig_parm_replacement_loc)
{
  velk_assert(token_no < map->n_tokens && map->layout == MACRO_LAYOUT_PAIRS);
  map->macro_locations[2 * token_no] = orig;
  map->macro_locations[2 * token_no + 1] = orig_parm_replacement_loc;
  return map->start_location + token_no;
}

// Begins to_line in the last ordinary map and returns the location of its column 0, or 0 when
// there is no map or the space is full. The hint says how many columns to expect. Where the
// present map cannot hold the line well, its bit widths are changed or a new map is added.
source_location linemap_line_start(line_maps *set, unsigned to_line, unsigned max_column_hint)
{
  if (set->info_ordinary.used == 0)
    return 0;
  line_map_ordinary *map = &set->info_ordinary.maps[set->info_ordinary.used - 1];
  source_location highest = set->highest_location;
  unsigned last_line = SOURCE_LINE(map, set->highest_line);
  int64_t line_delta = int64_t(to_line) - int64_t(last_line);
  int effective_column_bits = map->column_and_range_bits - map->range_bits;
  // A new layout is wanted when the line goes backwards, a jump would waste many locations, the
  // columns do not fit or have far more bits than needed, or the space is running short. A jump of
  // 100 lines at 12 bits gives 1200 and qualifies; one of 11 lines gives 132 and does not.
  bool add_map =
      line_delta < 0 || (line_delta > 10 && line_delta * map->column_and_range_bits > 1000) ||
      max_column_hint >= (1ULL << effective_column_bits) || (max_column_hint <= 80 && effective_column_bits >= 10) ||
      (highest > LINE_MAP_MAX_LOCATION_WITH_PACKED_RANGES && map->range_bits > 0) ||
      (highest > LINE_MAP_MAX_LOCATION_WITH_COLS && (set->max_column_hint || highest >= LINE_MAP_MAX_LOCATION));

  // Kept in 64 bits so that a line far ahead shows up as too large in the check against the macro
  // space instead of wrapping round.
  uint64_t r;
  if (add_map) {
    unsigned column_bits;
    unsigned range_bits;
    if (max_column_hint > LINE_MAP_MAX_COLUMN_NUMBER || highest > LINE_MAP_MAX_LOCATION_WITH_COLS) {
      // Too many columns, or too close to the end of the space: no
      // column information from here on.
      max_column_hint = 0;
      column_bits = 0;
      range_bits = 0;
      if (highest > LINE_MAP_MAX_LOCATION)
        return 0;
    } else {
      column_bits = 7;
      range_bits = highest <= LINE_MAP_MAX_LOCATION_WITH_PACKED_RANGES ? set->default_range_bits : 0;
      // A hint of 200 needs 8 bits and is raised to 256, the first column that would not fit. With
      // 5 range bits the line then takes 13 bits.
      while (max_column_hint >= (1U << column_bits))
        column_bits++;
      max_column_hint = 1U << column_bits;
      column_bits += range_bits;
    }
    // The map's widths may be changed in place only while it is still on its first line and the
    // columns already used fit the new width. Otherwise locations already handed out would be read
    // differently, so a new map is added.
    if (line_delta < 0 || last_line != map->first_line ||
        SOURCE_COLUMN(map, highest) >= (1U << (column_bits - range_bits)) || range_bits < map->range_bits) {
      linemap_add(set, LC_RENAME, map->sysp, map->file_name, to_line);
      // Fetched again because linemap_add may have moved the array.
      map = &set->info_ordinary.maps[set->info_ordinary.used - 1];
    }
    map->column_and_range_bits = static_cast<unsigned char>(column_bits);
    map->range_bits = static_cast<unsigned char>(range_bits);
    // A line before the map's first one is an error of the caller: the
    // map's first line stands in for it.
    uint64_t line_offset = to_line >= map->first_line ? to_line - map->first_line : 0;
    r = uint64_t(map->start_location) + (line_offset << column_bits);
  } else {
    max_column_hint = set->max_column_hint;
    r = uint64_t(set->highest_line) + (uint64_t(line_delta) << map->column_and_range_bits);
  }

  // The ordinary space must stay below the macro space.
  if (r >= LINEMAPS_MACRO_LOWEST_LOCATION(set))
    return 0;
  set->highest_line = static_cast<source_location>(r);
  // Starting the current line again gives a lower location than columns already handed out on it,
  // so the highest one must not drop.
  if (r > set->highest_location)
    set->highest_location = static_cast<source_location>(r);
  set->max_column_hint = max_column_hint;
  return static_cast<source_location>(r);
}

// Gives a column on the line begun last, so linemap_line_start has to come first. Where columns
// can no longer be recorded, the location of the line itself is returned.
source_location linemap_position_for_column(line_maps *set, unsigned to_column)
{
  if (set->info_ordinary.used == 0)
    return 0;
  source_location r = set->highest_line;
  if (to_column >= set->max_column_hint) {
    if (r > LINE_MAP_MAX_LOCATION_WITH_COLS || to_column > LINE_MAP_MAX_COLUMN_NUMBER)
      return r;
    const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(set);
    // The column is wider than the line was laid out for, so the same line is started again with
    // 50 columns to spare, which keeps the next few columns from repeating this.
    r = linemap_line_start(set, SOURCE_LINE(map, r), to_column + 50);
    if (r == 0)
      return set->highest_line;
    map = LINEMAPS_LAST_ORDINARY_MAP(set);
    if (map->column_and_range_bits == 0)
      return r;
  }
  const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(set);
  // Columns sit above the range bits: with 5 of those, column 10 adds 320. The zero bits below
  // leave room for a packed range.
  r = r + (to_column << map->range_bits);
  if (r >= set->highest_location)
    set->highest_location = r;
  return r;
}

source_location linemap_position_for_line_and_column(line_maps *set, const line_map_ordinary *ord_map, unsigned line,
                                                     unsigned column)
{
  uint64_t line_offset = line >= ord_map->first_line ? line - ord_map->first_line : 0;
  uint64_t r = uint64_t(ord_map->start_location) + (line_offset << ord_map->column_and_range_bits);
  if (r <= LINE_MAP_MAX_LOCATION_WITH_COLS)
    r += uint64_t(column & ((1U << ord_map->column_and_range_bits) - 1)) << ord_map->range_bits;
  source_location upper_limit = LINEMAPS_MACRO_LOWEST_LOCATION(set);
  if (r >= upper_limit)
    r = upper_limit - 1;
  if (r > set->highest_location)
    set->highest_location = static_cast<source_location>(r);
  return static_cast<source_location>(r);
}

// Moves a location to the right on its line. If the move cannot be expressed, the location comes
// back unmoved, so callers get a usable one in either case. Macro, reserved and zero-offset cases
// return exactly what was given, ad-hoc part included.
source_location linemap_position_for_loc_and_offset(line_maps *set, source_location loc, unsigned column_offset)
{
  source_location given = loc;
  loc = adhoc_caret(set, loc);
  if (!set || linemap_location_from_macro_expansion_p(set, loc) || column_offset == 0 || loc < RESERVED_LOCATION_COUNT)
    return given;

  const line_map_ordinary *map = nullptr;
  loc = linemap_resolve_location(set, loc, RESOLVE_SPELLING_LOCATION, &map);
  if (!map)
    return given;
  loc = adhoc_caret(set, loc);
  uint64_t moved = uint64_t(loc) + (uint64_t(column_offset) << map->range_bits);
  if (map->start_location >= moved)
    return loc;

  unsigned line = SOURCE_LINE(map, loc);
  unsigned column = SOURCE_COLUMN(map, loc);
  const line_map_ordinary *last = LINEMAPS_LAST_ORDINARY_MAP(set);
  // A line can continue in a later map, as when linemap_position_for_column needed more columns.
  // The loop goes on to the map that covers the moved location and gives up when the next map
  // begins on a later line.
  while (map != last) {
    const line_map_ordinary *next = map + 1;
    if (uint64_t(loc) + (uint64_t(column_offset) << map->range_bits) < next->start_location)
      break;
    map = next;
    if (line < map->first_line)
      return loc;
  }

  uint64_t new_column = uint64_t(column) + column_offset;
  // A column too large for the map's bits would spill into the next line's locations.
  if (new_column >= (1ULL << (map->column_and_range_bits - map->range_bits)))
    return loc;
  source_location r = linemap_position_for_line_and_column(set, map, line, static_cast<unsigned>(new_column));
  if (r > set->highest_location || linemap_lookup(set, r) != map)
    return loc;
  return r;
}

// ---- Lookup, resolution and queries ---------------------------------------------

const line_map *linemap_lookup(const line_maps *set, source_location line)
{
  // At most two ad-hoc layers are removed, and a location that is still ad-hoc after that belongs
  // to no map. This keeps an odd entry from looping.
  for (int i = 0; i < 2 && IS_ADHOC_LOC(line); i++)
    line = get_location_from_adhoc_loc(set, line);
  if (IS_ADHOC_LOC(line))
    return nullptr;
  if (linemap_location_from_macro_expansion_p(set, line))
    return linemap_macro_map_lookup(set, line);
  return linemap_ordinary_map_lookup(set, line);
}

bool linemap_macro_expansion_map_p(const line_map *map)
{
  return map && map->reason == LC_ENTER_MACRO;
}

// Takes one step, to where the token was written, which may itself lie in another macro map. The
// location must be plain and within this map.
source_location linemap_macro_map_loc_unwind_toward_spelling(const line_maps *, const line_map_macro *map,
                                                             source_location location)
{
  velk_assert(location >= map->start_location && location - map->start_location < map->n_tokens);
  source_location spelling, def;
  linemap_macro_map_token_locations(map, location - map->start_location, &spelling, &def);
  return spelling;
}

cpp_hashnode *linemap_map_get_macro_node(const line_map_macro *map)
{
  // A packed map has no node of its own; it is read from in front of the definition's block, which
  // all packed expansions of that definition share.
  const source_location *block = map->layout == MACRO_LAYOUT_RUNS ? runs_definition(map) : map->macro_locations;
  cpp_hashnode *node;
  memcpy(&node, reinterpret_cast<const unsigned char *>(block) - LOCATION_BLOCK_HEADER, sizeof node);
  return node;
}

const char *linemap_map_get_macro_name(const line_map_macro *map)
{
  cpp_hashnode *node = linemap_map_get_macro_node(map);
  if (!node)
    return "";
  // The node's first member is the identifier's spelling.
  const char *name;
  memcpy(&name, static_cast<const void *>(node), sizeof name);
  return name ? name : "";
}

bool linemap_location_from_macro_expansion_p(const line_maps *set, source_location loc)
{
  if (!set)
    return false;
  loc = adhoc_caret(set, loc);
  // Ordinary locations are recorded in highest_location as they are handed out, so a value above
  // it can only be from the macro end.
  return loc > set->highest_location;
}

// True for a token that the macro's own text supplied, false for one that came through an
// argument. The walk goes to the innermost map, where the two stored locations are compared: 40
// and 40 mean the definition's own token, 90 and 38 an argument.
bool linemap_location_from_macro_definition_p(const line_maps *set, source_location loc)
{
  loc = adhoc_caret(set, loc);
  if (!linemap_location_from_macro_expansion_p(set, loc))
    return false;
  for (unsigned steps = macro_walk_limit(set); steps > 0; steps--) {
    const line_map_macro *map = as_macro_map(linemap_lookup(set, loc));
    if (!map)
      return false;
    source_location s = linemap_macro_map_loc_unwind_toward_spelling(set, map, loc);
    if (linemap_location_from_macro_expansion_p(set, s)) {
      loc = adhoc_caret(set, s);
      continue;
    }
    return s == linemap_macro_map_loc_to_def_point(map, loc);
  }
  return false;
}

// Answers for the file in which the token was written, giving that map's sysp value, or 0 when no
// map is found.
int linemap_location_in_system_header_p(const line_maps *set, source_location location)
{
  location = adhoc_caret(set, location);
  if (location < RESERVED_LOCATION_COUNT)
    return 0;
  for (unsigned steps = macro_walk_limit(set); steps > 0; steps--) {
    const line_map *map = linemap_lookup(set, location);
    if (!map)
      return 0;
    const line_map_macro *macro_map = as_macro_map(map);
    if (!macro_map)
      return static_cast<const line_map_ordinary *>(map)->sysp;
    source_location spelling = linemap_macro_map_loc_unwind_toward_spelling(set, macro_map, location);
    // A reserved spelling points at no file, so the place where the macro was expanded is asked
    // instead.
    location = adhoc_caret(set, spelling < RESERVED_LOCATION_COUNT ? macro_map->expansion : spelling);
    if (location < RESERVED_LOCATION_COUNT)
      return 0;
  }
  return 0;
}

source_location linemap_resolve_location(const line_maps *set, source_location loc, location_resolution_kind lrk,
                                         const line_map_ordinary **map)
{
  // Reserved values have no map. They are returned as given, still ad-hoc if they were, and the
  // caller's map is cleared so that it holds no stale pointer.
  if (adhoc_caret(set, loc) < RESERVED_LOCATION_COUNT) {
    if (map)
      *map = nullptr;
    return loc;
  }
  switch (lrk) {
  case RESOLVE_EXPANSION_POINT:
    return linemap_macro_loc_to_exp_point(set, loc, map);
  case RESOLVE_SPELLING_LOCATION:
    return linemap_macro_loc_to_spelling_point(set, loc, map);
  case RESOLVE_DEFINITION_LOCATION:
    return linemap_macro_loc_to_def_point(set, loc, map);
  }
  velk_unreachable();
}

// Goes out by one level. On entry *map must be the macro map that holds loc; on return it is the
// map of the result. A spelling that lies in another macro map is taken as the next level,
// otherwise the expansion point is.
source_location linemap_unwind_toward_expansion(const line_maps *set, source_location loc, const line_map **map)
{
  loc = adhoc_caret(set, loc);
  const line_map_macro *macro_map = as_macro_map(*map);
  velk_assert(macro_map != nullptr);
  source_location resolved = linemap_macro_map_loc_unwind_toward_spelling(set, macro_map, loc);
  const line_map *resolved_map = linemap_lookup(set, resolved);
  if (!linemap_macro_expansion_map_p(resolved_map)) {
    resolved = macro_map->expansion;
    resolved_map = linemap_lookup(set, resolved);
  }
  *map = resolved_map;
  return resolved;
}

// Gives loc back when its spelling is in an ordinary, non-system file. Otherwise it unwinds toward
// the expansion until that holds or the macro maps are left. *map is written only after unwinding,
// so a caller must not rely on it after an early return.
source_location linemap_unwind_to_first_non_reserved_loc(const line_maps *set, source_location loc,
                                                         const line_map **map)
{
  loc = adhoc_caret(set, loc);
  const line_map *map0 = linemap_lookup(set, loc);
  if (!linemap_macro_expansion_map_p(map0))
    return loc;

  const line_map_ordinary *map1 = nullptr;
  source_location resolved = linemap_resolve_location(set, loc, RESOLVE_SPELLING_LOCATION, &map1);
  // Reads resolved and map1 by reference, so it tests their present values each time the loop
  // below updates them.
  auto reserved_or_system = [&] {
    return adhoc_caret(set, resolved) < RESERVED_LOCATION_COUNT || (map1 && map1->sysp);
  };
  if (!reserved_or_system())
    return loc;
  for (unsigned steps = macro_walk_limit(set);
       steps > 0 && linemap_macro_expansion_map_p(map0) && reserved_or_system(); steps--) {
    loc = adhoc_caret(set, linemap_unwind_toward_expansion(set, loc, &map0));
    resolved = linemap_resolve_location(set, loc, RESOLVE_SPELLING_LOCATION, &map1);
  }
  if (map)
    *map = map0;
  return loc;
}

// The result is positive when pre comes before post, negative when it comes after, and 0 when they
// are equal: 100 and 130 give 30. Macro tokens are compared by expansion point, and when both
// share one, by their order within a common map.
int linemap_compare_locations(const line_maps *set, source_location pre, source_location post)
{
  pre = adhoc_caret(set, pre);
  post = adhoc_caret(set, post);
  if (pre == post)
    return 0;
  source_location l0 = pre, l1 = post;
  bool pre_virtual_p = linemap_location_from_macro_expansion_p(set, l0);
  if (pre_virtual_p)
    l0 = linemap_resolve_location(set, l0, RESOLVE_EXPANSION_POINT, nullptr);
  bool post_virtual_p = linemap_location_from_macro_expansion_p(set, l1);
  if (post_virtual_p)
    l1 = linemap_resolve_location(set, l1, RESOLVE_EXPANSION_POINT, nullptr);

  if (l0 == l1 && pre_virtual_p && post_virtual_p) {
    // Two tokens of one expansion: ordered within their common map.
    const line_map *map0 = linemap_lookup(set, pre);
    const line_map *map1 = linemap_lookup(set, post);
    // Both sides may climb through all the macro maps, hence twice the usual limit.
    for (unsigned steps = 2 * macro_walk_limit(set);
         steps > 0 && linemap_macro_expansion_map_p(map0) && linemap_macro_expansion_map_p(map1) && map0 != map1;
         steps--) {
      // Newer maps have lower starts, so the lower one cannot contain the other's expansion and is
      // the one to leave. Its expansion point takes its place until both sides are in one map.
      if (map0->start_location < map1->start_location) {
        pre = adhoc_caret(set, as_macro_map(map0)->expansion);
        map0 = linemap_lookup(set, pre);
      } else {
        post = adhoc_caret(set, as_macro_map(map1)->expansion);
        map1 = linemap_lookup(set, post);
      }
    }
    velk_assert(map0 != nullptr && map0 == map1);
    return static_cast<int>(post - pre);
  }
  l0 = adhoc_caret(set, l0);
  l1 = adhoc_caret(set, l1);
  return static_cast<int>(l1 - l0);
}

// The line on which the outermost macro was used, or the location's own line outside macros.
// Reserved locations and those without a map give 0.
int linemap_get_expansion_line(const line_maps *set, source_location location)
{
  if (adhoc_caret(set, location) < RESERVED_LOCATION_COUNT)
    return 0;
  const line_map_ordinary *map = nullptr;
  location = linemap_macro_loc_to_exp_point(set, location, &map);
  return map ? static_cast<int>(SOURCE_LINE(map, location)) : 0;
}

const char *linemap_get_expansion_filename(const line_maps *set, source_location location)
{
  if (adhoc_caret(set, location) < RESERVED_LOCATION_COUNT)
    return nullptr;
  const line_map_ordinary *map = nullptr;
  linemap_macro_loc_to_exp_point(set, location, &map);
  return map ? map->file_name : nullptr;
}

// Takes a location that is already resolved: map must be the ordinary map that holds it, and a
// macro location fails the assertion. A reserved location gives empty fields, apart from the data
// of an ad-hoc one.
expanded_location linemap_expand_location(const line_maps *set, const line_map *map, source_location loc)
{
  expanded_location xloc = {};
  if (IS_ADHOC_LOC(loc)) {
    xloc.data = get_data_from_adhoc_loc(set, loc);
    loc = get_location_from_adhoc_loc(set, loc);
  }
  if (loc < RESERVED_LOCATION_COUNT)
    return xloc;
  velk_assert(map != nullptr);
  velk_assert(!linemap_location_from_macro_expansion_p(set, loc));
  const line_map_ordinary *ord_map = linemap_check_ordinary(map);
  velk_assert(ord_map != nullptr);
  xloc.file = ord_map->file_name;
  xloc.line = static_cast<int>(SOURCE_LINE(ord_map, loc));
  xloc.column = static_cast<int>(SOURCE_COLUMN(ord_map, loc));
  xloc.sysp = ord_map->sysp != 0;
  return xloc;
}

bool linemap_get_file_highest_location(const line_maps *set, const char *file_name, source_location *loc)
{
  if (!set || !file_name || set->info_ordinary.used == 0)
    return false;
  const maps_info_ordinary &info = set->info_ordinary;
  // Searches from the end because a file that includes others has several maps, and the last one
  // has its highest location. That is one below the next map's start: 299 if the next begins at
  // 300. *loc stays unwritten when the file is not found.
  for (unsigned i = info.used; i-- > 0;) {
    const char *fname = info.maps[i].file_name;
    if (fname && filename_cmp(fname, file_name) == 0) {
      *loc = i == info.used - 1 ? set->highest_location : info.maps[i + 1].start_location - 1;
      return true;
    }
  }
  return false;
}

// ---- Ad-hoc locations and ranges --------------------------------------------------

source_location get_combined_adhoc_loc(line_maps *set, source_location locus, source_range src_range, void *data)
{
  if (!set)
    return locus;
  // Stripped first, so that an entry's caret is not itself ad-hoc; range and data come from the
  // arguments.
  locus = adhoc_caret(set, locus);
  if (locus == 0 && !data)
    return 0;

  // A short range on one line fits in the location's range bits.
  if (can_be_stored_compactly_p(set, locus, src_range, data)) {
    const line_map_ordinary *ordmap = linemap_check_ordinary(linemap_lookup(set, locus));
    if (ordmap) {
      // With 5 range bits, a range from 320 to 448 differs by 128, which is 4 columns. As 4 is
      // below 32 it fits, and the result is 324, without an entry.
      source_location int_diff = src_range.m_finish - src_range.m_start;
      source_location col_diff = int_diff >> ordmap->range_bits;
      if (col_diff < (1U << ordmap->range_bits)) {
        set->num_optimized_ranges++;
        return locus | col_diff;
      }
    }
  }
  // A range that is just the caret adds nothing, so the plain location already says it all.
  if (locus == src_range.m_start && locus == src_range.m_finish && !data)
    return locus;
  if (!data)
    set->num_unoptimized_ranges++;

  location_adhoc_data lb = {locus, src_range, data};
  location_adhoc_data_map &map = set->adhoc;
  if (!map.htab)
    map.htab = htab_create(100, location_adhoc_data_hash, location_adhoc_data_eq, nullptr);
  // Looks before inserting, so a combination seen earlier returns its existing location and no
  // room is taken for it.
  void **slot = htab_find_slot(map.htab, &lb, NO_INSERT);
  if (!slot) {
    // Grow the entry array first, so that no slot is held across the
    // moving of the table's pointers.
    if (map.curr_loc >= map.allocated) {
      velk_assert(map.allocated < (1U << 30));
      // Saved before the array moves, so that location_adhoc_data_update can turn the old slot
      // addresses into indexes.
      uintptr_t old_base = reinterpret_cast<uintptr_t>(map.data);
      unsigned old_allocated = map.allocated;
      map.allocated = map.allocated ? map.allocated * 2 : 128;
      map.data =
          static_cast<location_adhoc_data *>(reallocate(set, map.data, map.allocated * sizeof(location_adhoc_data)));
      if (old_allocated > 0) {
        adhoc_move move = {old_base, map.data};
        htab_traverse_noresize(map.htab, location_adhoc_data_update, &move);
      }
    }
    // The slot must be filled with the address of the array entry, not of lb, which is gone when
    // the function returns.
    slot = htab_find_slot(map.htab, &lb, INSERT);
    map.data[map.curr_loc] = lb;
    *slot = &map.data[map.curr_loc];
    map.curr_loc++;
  }
  // The location is the entry's index with the ad-hoc bit set, which adhoc_entry reverses.
  return static_cast<source_location>(static_cast<location_adhoc_data *>(*slot) - map.data) | ADHOC_LOCATION_BIT;
}

void *get_data_from_adhoc_loc(const line_maps *set, source_location loc)
{
  velk_assert(IS_ADHOC_LOC(loc));
  const location_adhoc_data *entry = adhoc_entry(set, loc);
  return entry ? entry->data : nullptr;
}

source_location get_location_from_adhoc_loc(const line_maps *set, source_location loc)
{
  velk_assert(IS_ADHOC_LOC(loc));
  // An index that no entry has is no location.
  const location_adhoc_data *entry = adhoc_entry(set, loc);
  return entry ? entry->locus : UNKNOWN_LOCATION;
}

// An ad-hoc location has its range in its entry, and an ordinary one may have it packed in its low
// bits. Others, such as macro locations, are a range of one point.
source_range get_range_from_loc(const line_maps *set, source_location loc)
{
  if (IS_ADHOC_LOC(loc)) {
    const location_adhoc_data *entry = adhoc_entry(set, loc);
    return entry ? entry->src_range : source_range{UNKNOWN_LOCATION, UNKNOWN_LOCATION};
  }
  if (set && loc >= RESERVED_LOCATION_COUNT && loc < LINEMAPS_MACRO_LOWEST_LOCATION(set) &&
      loc <= LINE_MAP_MAX_LOCATION_WITH_PACKED_RANGES) {
    const line_map_ordinary *map = linemap_check_ordinary(linemap_lookup(set, loc));
    if (map) {
      // Undoes the packing: 324 with 5 range bits has offset 4, so the range goes from 320 to 320
      // + 4 * 32 = 448. A zero offset makes start and finish equal.
      source_location offset = loc & ((1U << map->range_bits) - 1);
      source_location start = loc - offset;
      return {start, start + (offset << map->range_bits)};
    }
  }
  return {loc, loc};
}

// Drops data and range, leaving the caret: 324 with 5 range bits becomes 320. Macro locations have
// no range bits and are returned as they are, since clearing bits would name another token.
source_location get_pure_location(const line_maps *set, source_location loc)
{
  loc = adhoc_caret(set, loc);
  if (loc < RESERVED_LOCATION_COUNT || !set || linemap_location_from_macro_expansion_p(set, loc) ||
      loc >= LINEMAPS_MACRO_LOWEST_LOCATION(set))
    return loc;
  const line_map_ordinary *map = linemap_check_ordinary(linemap_lookup(set, loc));
  if (!map)
    return loc;
  return loc & ~((1U << map->range_bits) - 1);
}

// True when the location carries neither an ad-hoc entry nor a packed range. Without an ordinary
// map there are no range bits, so macro and reserved locations count as pure.
bool pure_location_p(const line_maps *set, source_location loc)
{
  if (IS_ADHOC_LOC(loc))
    return false;
  const line_map_ordinary *map = linemap_check_ordinary(linemap_lookup(set, loc));
  if (!map)
    return true;
  return (loc & ((1U << map->range_bits) - 1)) == 0;
}

// ---- Dumps and statistics -----------------------------------------------------------

void linemap_dump(FILE *stream, const line_maps *set, unsigned ix, bool is_macro)
{
  // Indexed by the reason's value, so the names must stay in the enumeration's order, with
  // LC_ENTER_MACRO last.
  static const char *const lc_reasons_v[LC_ENTER_MACRO + 1] = {"LC_ENTER", "LC_LEAVE", "LC_RENAME",
                                                               "LC_RENAME_VERBATIM", "LC_ENTER_MACRO"};
  if (!stream)
    stream = stderr;
  if (!set || ix >= (is_macro ? set->info_macro.used : set->info_ordinary.used))
    return;
  const line_map *map = is_macro ? static_cast<const line_map *>(&set->info_macro.maps[ix])
                                 : static_cast<const line_map *>(&set->info_ordinary.maps[ix]);
  unsigned reason = map->reason;
  const line_map_ordinary *ord_map = is_macro ? nullptr : static_cast<const line_map_ordinary *>(map);
  fprintf(stream, "Map #%u [%p] - LOC: %u - REASON: %s - SYSP: %s\n", ix, static_cast<const void *>(map),
          map->start_location, reason <= LC_ENTER_MACRO ? lc_reasons_v[reason] : "???",
          ord_map && ord_map->sysp ? "yes" : "no");
  if (ord_map) {
    int includer_ix = ord_map->includer;
    const line_map_ordinary *includer_map =
        includer_ix >= 0 && static_cast<unsigned>(includer_ix) < set->info_ordinary.used
            ? &set->info_ordinary.maps[includer_ix]
            : nullptr;
    fprintf(stream, "File: %s:%u\n", ord_map->file_name ? ord_map->file_name : "", ord_map->first_line);
    fprintf(stream, "Included from: [%d] %s\n", includer_ix,
            includer_map ? (includer_map->file_name ? includer_map->file_name : "") : "None");
  } else {
    const line_map_macro *macro_map = static_cast<const line_map_macro *>(map);
    fprintf(stream, "Macro: %s (%u tokens)\n", linemap_map_get_macro_name(macro_map), macro_map->n_tokens);
  }
  fprintf(stream, "\n");
}

void linemap_dump_location(const line_maps *set, source_location loc, FILE *stream)
{
  loc = adhoc_caret(set, loc);
  if (loc == 0)
    return;
  const line_map_ordinary *map = nullptr;
  source_location location = linemap_resolve_location(set, loc, RESOLVE_DEFINITION_LOCATION, &map);
  const char *path = "", *from = "";
  // The line is unsigned; -1 stands for no map.
  long long l = -1;
  int c = -1, s = -1, e = -1;
  if (map) {
    location = adhoc_caret(set, location);
    path = map->file_name ? map->file_name : "";
    l = SOURCE_LINE(map, location);
    c = static_cast<int>(SOURCE_COLUMN(map, location));
    s = map->sysp != 0;
    // Set when resolving moved the location, which happens for a macro token; the including file
    // is then printed as N/A.
    e = location != loc;
    if (e) {
      from = "N/A";
    } else {
      const line_map_ordinary *from_map = linemap_included_from_linemap(set, map);
      from = from_map ? (from_map->file_name ? from_map->file_name : "") : "<NULL>";
    }
  }
  fprintf(stream, "{P:%s;F:%s;L:%lld;C:%d;S:%d;M:%p;E:%d,LOC:%d,R:%d}", path, from, l, c, s,
          static_cast<const void *>(map), e, static_cast<int>(loc), static_cast<int>(location));
}

// Prints the totals and then at most the given number of maps of either kind, from the oldest on.
// A count of 0 leaves that section out, and a null stream means stderr.
void line_table_dump(FILE *stream, const line_maps *set, unsigned num_ordinary, unsigned num_macro)
{
  if (!set)
    return;
  if (!stream)
    stream = stderr;
  fprintf(stream, "# of ordinary maps:  %d\n", set->info_ordinary.used);
  fprintf(stream, "# of macro maps:     %d\n", set->info_macro.used);
  fprintf(stream, "Include stack depth: %d\n", set->depth);
  fprintf(stream, "Highest location:    %u\n", set->highest_location);
  if (num_ordinary) {
    fprintf(stream, "\nOrdinary line maps\n");
    for (unsigned i = 0; i < num_ordinary && i < set->info_ordinary.used; i++)
      linemap_dump(stream, set, i, false);
    fprintf(stream, "\n");
  }
  if (num_macro) {
    fprintf(stream, "\nMacro line maps\n");
    for (unsigned i = 0; i < num_macro && i < set->info_macro.used; i++)
      linemap_dump(stream, set, i, true);
    fprintf(stream, "\n");
  }
}

void linemap_get_statistics(const line_maps *set, linemap_stats *s)
{
  long macro_maps_locations_size = 0, duplicated_macro_maps_locations_size = 0;
  for (unsigned i = 0; i < set->info_macro.used; i++) {
    const line_map_macro *map = &set->info_macro.maps[i];
    // Counts two locations per token whatever the layout, so for packed or shared maps this is the
    // size the pairs would have, not the memory in use.
    macro_maps_locations_size += 2 * long(map->n_tokens) * long(sizeof(source_location));
    for (unsigned j = 0; j < map->n_tokens; j++) {
      source_location spelling, def;
      linemap_macro_map_token_locations(map, j, &spelling, &def);
      // Equal locations mean that the second one of the pair repeats the first, so one of the two
      // is counted as duplicated.
      if (spelling == def)
        duplicated_macro_maps_locations_size += sizeof(source_location);
    }
  }
  s->num_ordinary_maps_allocated = set->info_ordinary.allocated;
  s->num_ordinary_maps_used = set->info_ordinary.used;
  s->ordinary_maps_allocated_size = long(set->info_ordinary.allocated) * long(sizeof(line_map_ordinary));
  s->ordinary_maps_used_size = long(set->info_ordinary.used) * long(sizeof(line_map_ordinary));
  s->num_expanded_macros = set->num_expanded_macros;
  s->num_macro_tokens = set->num_macro_tokens;
  s->num_macro_maps_used = set->info_macro.used;
  s->macro_maps_allocated_size = long(set->info_macro.allocated) * long(sizeof(line_map_macro));
  s->macro_maps_used_size = long(set->info_macro.used) * long(sizeof(line_map_macro));
  s->macro_maps_locations_size = macro_maps_locations_size;
  s->duplicated_macro_maps_locations_size = duplicated_macro_maps_locations_size;
  s->adhoc_table_size = long(set->adhoc.allocated) * long(sizeof(location_adhoc_data));
  s->adhoc_table_entries_used = set->adhoc.curr_loc;
}
