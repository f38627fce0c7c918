// Location expansion, the source-line cache, string concatenations,
// substring locations and dumps of the location space.
//
// The cache keeps up to 16 files open with the bytes read so far in memory
// (from the file's start), so that the source display of many messages in
// one file reads it once.  Reading moves forward only; a request for an
// earlier line restarts from a recorded line (at most 100 samples per file,
// spread evenly when the line table says how many lines the file has) or
// from the file's start.
#include <diag/diagnostic.h>
#include <diag/input.h>
#include <diag/intl.h>
#include <diag/substring-locations.h>
#include <diag/vec.h>
#include <diag/velkgc.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// Turns compact location numbers into file, line and column, and fetches the source text behind
// them. The functions share the global line_table, which nothing here fills in, and a table of
// cached files that is built on the first lookup and freed by diagnostic_file_cache_fini. A
// substring request runs through most of the parts: it looks up the concatenation, expands both
// ends of each literal, copies the literal's text out of the file cache, lets the preprocessor
// hook split it into characters, and joins the chosen characters with make_location. Text handed
// out by the cache points into its buffers, so it lasts only until the cache next changes them.
line_maps *line_table;
line_maps *saved_line_table;
source_location input_location;

// ---- Expansion --------------------------------------------------------------

namespace {

// Resolves a location to the expansion point or the spelling point, then picks the caret or one
// end of its range. The result starts zeroed, so a location that cannot be expanded comes back
// with line and column 0.
expanded_location expand_location_1(source_location loc, bool expansion_point_p, location_aspect aspect)
{
  expanded_location xloc = {};
  void *data = nullptr;
  if (IS_ADHOC_LOC(loc)) {
    // The data has to be fetched first, because the next statement replaces loc with the plain
    // location, which no longer leads to it.
    data = get_data_from_adhoc_loc(line_table, loc);
    loc = get_location_from_adhoc_loc(line_table, loc);
  }
  if (loc >= RESERVED_LOCATION_COUNT && line_table) {
    if (!expansion_point_p)
      loc = linemap_unwind_to_first_non_reserved_loc(line_table, loc, nullptr);
    const line_map_ordinary *map = nullptr;
    loc = linemap_resolve_location(line_table, loc,
                                   expansion_point_p ? RESOLVE_EXPANSION_POINT : RESOLVE_SPELLING_LOCATION, &map);
    switch (aspect) {
    case LOCATION_ASPECT_CARET:
      break;
    case LOCATION_ASPECT_START: {
      // The end of a range may itself need resolving, so it goes through the whole function again
      // until a location is its own start. That call's result is returned as it stands, so the
      // data pointer found above is not carried over to it.
      source_location start = get_range_from_loc(line_table, loc).m_start;
      if (start != loc)
        return expand_location_1(start, expansion_point_p, aspect);
      break;
    }
    case LOCATION_ASPECT_FINISH: {
      source_location finish = get_range_from_loc(line_table, loc).m_finish;
      if (finish != loc)
        return expand_location_1(finish, expansion_point_p, aspect);
      break;
    }
    default:
      velk_unreachable();
    }
    // A location that no map covers expands to nothing.
    if (map && !linemap_location_from_macro_expansion_p(line_table, loc))
      xloc = linemap_expand_location(line_table, map, loc);
  }
  xloc.data = data;
  // This test comes after resolving and looks at the final loc, since a token can be spelled at a
  // reserved location even when the location passed in was an ordinary one.
  if (loc <= BUILTINS_LOCATION)
    xloc.file = loc == UNKNOWN_LOCATION ? nullptr : _("<built-in>");
  return xloc;
}

source_location get_start(source_location loc)
{
  return get_range_from_loc(line_table, loc).m_start;
}

source_location get_finish(source_location loc)
{
  return get_range_from_loc(line_table, loc).m_finish;
}

}  // namespace

expanded_location expand_location(source_location loc)
{
  return expand_location_1(loc, true, LOCATION_ASPECT_CARET);
}

expanded_location expand_location_to_spelling_point(source_location loc)
{
  return expand_location_1(loc, false, LOCATION_ASPECT_CARET);
}

expanded_location linemap_client_expand_location_to_spelling_point(source_location loc, location_aspect aspect)
{
  return expand_location_1(loc, false, aspect);
}

source_location expansion_point_location(source_location loc)
{
  return linemap_resolve_location(line_table, loc, RESOLVE_EXPANSION_POINT, nullptr);
}

// A location outside system headers is returned unchanged, so a macro defined in user code keeps
// its own location.
source_location expansion_point_location_if_in_system_header(source_location loc)
{
  if (linemap_location_in_system_header_p(line_table, loc))
    loc = linemap_resolve_location(line_table, loc, RESOLVE_EXPANSION_POINT, nullptr);
  return loc;
}

bool is_location_from_builtin_token(source_location loc)
{
  const line_map_ordinary *map = nullptr;
  loc = linemap_resolve_location(line_table, loc, RESOLVE_SPELLING_LOCATION, &map);
  return loc == BUILTINS_LOCATION;
}

// Builds a location with an explicit range. The caret loses any range of its own, while start and
// finish are widened to the outer ends of theirs: if start covers columns 5 to 7 and finish covers
// 11 to 15, the result covers 5 to 15. Whole expressions can therefore be passed as end points.
source_location make_location(source_location caret, source_location start, source_location finish)
{
  source_location pure_loc = get_pure_location(line_table, caret);
  source_range src_range = {get_start(start), get_finish(finish)};
  return get_combined_adhoc_loc(line_table, pure_loc, src_range, nullptr);
}

// Unlike the overload above, this one takes the range exactly as given and does not widen its
// ends.
source_location make_location(source_location caret, source_range src_range)
{
  source_location pure_loc = get_pure_location(line_table, caret);
  return get_combined_adhoc_loc(line_table, pure_loc, src_range, nullptr);
}

// ---- The file cache -----------------------------------------------------------

namespace {

// One cached file. The first nb_read bytes of data mirror the file from its start, and size is
// what is allocated. line_start_idx and line_num form a cursor and must be moved together: the
// first is where line line_num + 1 begins.
struct fcache {
  // Positions are offsets and not pointers, because the buffer can move each time it grows.
  struct line_info {
    size_t line_num;
    size_t start_pos;  // offset of the line's first byte
    size_t end_pos;    // offset of its end (its newline, or the data's end)
  };
  static constexpr unsigned line_record_size = 100;

  unsigned use_count = 0;
  // Only the pointer is stored, so the string must outlive the entry. Lookups compare the text, so
  // equal paths held in different strings share an entry.
  const char *file_path = nullptr;  // the caller's text; null: empty entry
  FILE *fp = nullptr;
  char *data = nullptr;
  size_t size = 0;
  size_t nb_read = 0;
  size_t line_start_idx = 0;  // first byte after the last line handed out
  size_t line_num = 0;        // the last line handed out
  // Set once when the file is cached. While it is 0 no line is sampled, which also keeps it from
  // being used as a divisor.
  size_t total_lines = 0;     // as the line table knows it; 0 unknown
  bool missing_trailing_newline = true;
  vec<line_info> *line_record = nullptr;

  ~fcache()
  {
    if (fp)
      fclose(fp);
    free(data);
    vec_free(line_record);
  }
};

constexpr unsigned fcache_tab_size = 16;
fcache *fcache_tab;

// Does nothing when the table exists, so each function that needs the table can call this first.
// After diagnostic_file_cache_fini the next lookup builds an empty table again.
void diagnostic_file_cache_init()
{
  if (!fcache_tab)
    fcache_tab = new fcache[fcache_tab_size];
}

// A hit raises the entry's use count, which is what protects it from eviction. The scan does not
// stop at an empty entry, because a forced eviction can leave one in front of used entries.
fcache *lookup_file_in_cache_tab(const char *file_path)
{
  if (!file_path)
    return nullptr;
  diagnostic_file_cache_init();
  fcache *r = nullptr;
  for (unsigned i = 0; i < fcache_tab_size; i++) {
    fcache *c = &fcache_tab[i];
    if (c->file_path && strcmp(c->file_path, file_path) == 0) {
      ++c->use_count;
      r = c;
    }
  }
  if (r)
    ++r->use_count;
  return r;
}

// The entry to reuse: the least used, an empty one before any used one.
fcache *evicted_cache_tab_entry(unsigned *highest_use_count)
{
  diagnostic_file_cache_init();
  fcache *to_evict = &fcache_tab[0];
  unsigned huc = to_evict->use_count;
  for (unsigned i = 1; i < fcache_tab_size; i++) {
    fcache *c = &fcache_tab[i];
    bool c_is_empty = c->file_path == nullptr;
    if (c->use_count < to_evict->use_count || (to_evict->file_path && c_is_empty))
      to_evict = c;
    if (huc < c->use_count)
      huc = c->use_count;
    if (c_is_empty)
      break;
  }
  *highest_use_count = huc;
  return to_evict;
}

// Takes the line of the highest location the line table has for the file. This is what the table
// knows at that moment and not a count of the lines in the file, so readers of the result must
// cope with both a longer and a shorter file.
size_t total_lines_num(const char *file_path)
{
  source_location l = 0;
  if (linemap_get_file_highest_location(line_table, file_path, &l)) {
    velk_assert(l >= RESERVED_LOCATION_COUNT);
    expanded_location xloc = expand_location(l);
    return xloc.line > 0 ? static_cast<size_t>(xloc.line) : 0;
  }
  return 0;
}

// Only regular files are read: a FIFO or a device could block the report
// or never end.
FILE *open_source_file(const char *file_path)
{
  // Without O_NONBLOCK, opening a FIFO that has no writer would already hang here, before its type
  // could be checked. The type is then read from the descriptor and not from the path, so it
  // belongs to the very file that was opened.
  int fd = open(file_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  // The flag was needed only for the open itself, so normal blocking mode is restored before stdio
  // takes over the descriptor.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *fp = fdopen(fd, "r");
  // On success the stream owns the descriptor and fclose closes it; only on failure must it be
  // closed by hand.
  if (!fp)
    close(fd);
  return fp;
}

fcache *add_file_to_cache_tab(const char *file_path)
{
  // The file is opened before an entry is chosen, so a path that cannot be read costs no cached
  // file its place.
  FILE *fp = open_source_file(file_path);
  if (!fp)
    return nullptr;
  unsigned highest_use_count = 0;
  fcache *r = evicted_cache_tab_entry(&highest_use_count);
  r->file_path = file_path;
  if (r->fp)
    fclose(r->fp);
  r->fp = fp;
  // Only the counters are reset. The data buffer and its size stay with the entry, and the new
  // file is read over the old bytes; text pointers handed out for the evicted file therefore
  // change their content.
  r->nb_read = 0;
  r->line_start_idx = 0;
  r->line_num = 0;
  vec_safe_truncate(r->line_record, 0);
  // The new file starts one above the highest count the scan saw. Starting from 0 would make it
  // the first victim of the next miss.
  r->use_count = ++highest_use_count;
  r->total_lines = total_lines_num(file_path);
  r->missing_trailing_newline = true;
  return r;
}

fcache *lookup_or_add_file_to_cache_tab(const char *file_path)
{
  fcache *r = lookup_file_in_cache_tab(file_path);
  if (!r && file_path)
    r = add_file_to_cache_tab(file_path);
  return r;
}

// On a regular file fread comes back short only at the end or on an error, so a buffer that is not
// full already holds everything there is. More input is wanted only when nothing has been read,
// the buffer is full, or the cursor has used up the bytes.
bool needs_read(const fcache *c)
{
  return c->nb_read == 0 || c->nb_read == c->size || c->line_start_idx >= c->nb_read;
}

// Appends to the buffer, which starts at 4096 bytes and doubles whenever it is full: 4096, 8192,
// 16384. Growing may move it, so pointers into data taken before the call must be computed again.
// False means that no new bytes arrived, whether from end of file or an error.
bool read_data(fcache *c)
{
  if (feof(c->fp) || ferror(c->fp))
    return false;
  if (c->nb_read == c->size) {
    size_t size = c->size == 0 ? 4096 : c->size * 2;
    c->data = static_cast<char *>(xrealloc(c->data, size));
    c->size = size;
  }
  size_t nb = fread(c->data + c->nb_read, 1, c->size - c->nb_read, c->fp);
  if (ferror(c->fp))
    return false;
  c->nb_read += nb;
  return nb != 0;
}

bool maybe_read_data(fcache *c)
{
  if (!needs_read(c))
    return false;
  return read_data(c);
}

// Hands out the line at the cursor without its newline and moves the cursor past it. For a file
// holding "a", a newline and "b", the first call gives "a" with the next start at 2, the second
// gives "b" with the next start at 3, and the third returns false because 3 equals nb_read. A
// final newline therefore produces no extra empty line.
bool get_next_line(fcache *c, const char **line, size_t *line_len)
{
  maybe_read_data(c);
  if (c->line_start_idx >= c->nb_read)
    return false;

  const char *line_start = c->data + c->line_start_idx;
  const char *line_end = static_cast<const char *>(memchr(line_start, '\n', c->nb_read - c->line_start_idx));
  while (!line_end && maybe_read_data(c)) {
    // Reading may have moved the buffer, so the line start is derived again from its offset, and
    // the whole line is searched anew.
    line_start = c->data + c->line_start_idx;
    line_end = static_cast<const char *>(memchr(line_start, '\n', c->nb_read - c->line_start_idx));
  }
  if (ferror(c->fp))
    return false;
  size_t next_start;
  if (line_end) {
    c->missing_trailing_newline = false;
    next_start = static_cast<size_t>(line_end - c->data) + 1;
  } else {
    line_end = c->data + c->nb_read;
    c->missing_trailing_newline = true;
    next_start = c->nb_read;
  }

  *line = line_start;
  *line_len = static_cast<size_t>(line_end - line_start);
  ++c->line_num;

  // Samples of line starts, to come back to earlier lines quickly.
  unsigned recorded = vec_safe_length(c->line_record);
  // Lines past the expected total are not sampled, and the count stops at 100 whatever the file's
  // size.
  if (c->line_num <= c->total_lines && recorded < fcache::line_record_size) {
    fcache::line_info info = {c->line_num, c->line_start_idx, static_cast<size_t>(line_end - c->data)};
    if (c->total_lines <= fcache::line_record_size) {
      // Lines read again after a restart are already recorded. Skipping them keeps line k at index
      // k - 1, which read_line_num depends on.
      if (c->line_num > recorded)
        vec_safe_push(c->line_record, info);
    } else {
      size_t n = c->line_num * fcache::line_record_size / c->total_lines;
      if (recorded == 0 || n >= recorded)
        vec_safe_push(c->line_record, info);
    }
  }
  c->line_start_idx = next_start;
  return true;
}

bool goto_next_line(fcache *c)
{
  const char *l;
  size_t len;
  return get_next_line(c, &l, &len);
}

// Moves only the cursor. The bytes read so far stay in memory, so going over them again needs no
// file access.
void restart_from_file_start(fcache *c)
{
  c->line_start_idx = 0;
  c->line_num = 0;
}

bool read_line_num(fcache *c, size_t line_num, const char **line, size_t *line_len)
{
  velk_assert(line_num > 0);
  if (line_num <= c->line_num) {
    // An earlier line: restart from a recorded line near it.
    unsigned recorded = vec_safe_length(c->line_record);
    const fcache::line_info *i = nullptr;
    if (recorded > 0) {
      size_t idx;
      if (c->total_lines <= fcache::line_record_size)
        idx = line_num > c->total_lines ? c->total_lines - 1 : line_num - 1;
      else
        idx = line_num > c->total_lines ? recorded - 1 : line_num * fcache::line_record_size / c->total_lines;
      // The file may hold fewer lines than the line table thinks.
      if (idx < recorded)
        i = &(*c->line_record)[static_cast<unsigned>(idx)];
      // Reading goes forward only, so a sample that lies after the wanted line is no starting
      // point.
      if (i && i->line_num > line_num)
        i = nullptr;
    }
    // An exact hit is answered from the recorded offsets and leaves the cursor where it is, so
    // later forward reads continue from there.
    if (i && i->line_num == line_num) {
      *line = c->data + i->start_pos;
      *line_len = i->end_pos - i->start_pos;
      return true;
    }
    if (i) {
      c->line_start_idx = i->start_pos;
      // line_num counts lines already handed out, so it is set to one less than the line the next
      // read will return.
      c->line_num = i->line_num - 1;
    } else {
      restart_from_file_start(c);
    }
  }
  while (c->line_num < line_num - 1)
    if (!goto_next_line(c))
      return false;
  return get_next_line(c, line, line_len);
}

}  // namespace

// Returns a pointer into the cache buffer, without a newline or terminating null, so the caller
// must go by line_size. The text lasts until a later call reads more of the file or reuses its
// entry; copy it to keep it. On a null return line_size is not written.
const char *location_get_source_line(const char *file_path, int line, int *line_size)
{
  if (line <= 0)
    return nullptr;
  fcache *c = lookup_or_add_file_to_cache_tab(file_path);
  if (!c)
    return nullptr;
  const char *buffer = nullptr;
  size_t len = 0;
  if (!read_line_num(c, static_cast<size_t>(line), &buffer, &len))
    return nullptr;
  if (line_size)
    *line_size = len > INT32_MAX ? INT32_MAX : static_cast<int>(len);
  return buffer;
}

// Describes the line get_next_line read last, so it tells about the end of the file only once the
// last line has been read. A file just added answers true, and one that cannot be opened answers
// false.
bool location_missing_trailing_newline(const char *file_path)
{
  fcache *c = lookup_or_add_file_to_cache_tab(file_path);
  return c ? c->missing_trailing_newline : false;
}

// Makes the next request open the file again, for use when its content has changed. The entry
// keeps its buffer for reuse, and with no path and a count of 0 it is among the first to be taken.
void diagnostics_file_cache_forcibly_evict_file(const char *file_path)
{
  velk_assert(file_path != nullptr);
  fcache *r = lookup_file_in_cache_tab(file_path);
  if (!r)
    return;
  r->file_path = nullptr;
  if (r->fp)
    fclose(r->fp);
  r->fp = nullptr;
  r->nb_read = 0;
  r->line_start_idx = 0;
  r->line_num = 0;
  vec_safe_truncate(r->line_record, 0);
  r->use_count = 0;
  r->total_lines = 0;
  r->missing_trailing_newline = true;
}

void diagnostic_file_cache_fini()
{
  delete[] fcache_tab;
  fcache_tab = nullptr;
}

// ---- String concatenations ----------------------------------------------------

string_concat::string_concat(int num, source_location *locs) : m_num(num)
{
  // The locations are copied, so the caller's array need not live on. string_concat_db frees the
  // copy by hand, along with the object.
  m_locs = static_cast<source_location *>(
      velkgc_internal_alloc(sizeof(source_location) * num, nullptr, sizeof(source_location), num));
  memcpy(m_locs, locs, sizeof(source_location) * num);
}

string_concat_db::string_concat_db()
{
  // The map is built in place in memory from velkgc_internal_alloc, so delete cannot be used on
  // it. The destructor calls ~hash_map and then velkgc_free instead.
  void *storage = velkgc_internal_alloc(sizeof(hash_map<source_location, string_concat *>), nullptr, 0, 1);
  m_table = new (storage) hash_map<source_location, string_concat *>(64, true);
}

string_concat_db::~string_concat_db()
{
  // The map holds plain pointers, so the entries must be freed while it can still be walked.
  for (auto &e : *m_table) {
    velkgc_free(e.m_value->m_locs);
    velkgc_free(e.m_value);
  }
  m_table->~hash_map();
  velkgc_free(m_table);
}

// Remembers the pieces of one concatenated literal under the first piece. A single literal needs
// no entry, because a failed lookup already means one piece. Recording the same first piece again
// replaces the old entry and frees its array, so an array obtained earlier for that key must no
// longer be used.
void string_concat_db::record_string_concatenation(int num, source_location *locs)
{
  velk_assert(num > 1);
  velk_assert(locs != nullptr);
  source_location key = get_key_loc(locs[0]);
  // The reserved locations mark empty and deleted slots; they name no
  // literal anyway.
  if (key < RESERVED_LOCATION_COUNT)
    return;
  void *storage = velkgc_internal_alloc(sizeof(string_concat), nullptr, 0, 1);
  string_concat *concat = new (storage) string_concat(num, locs);
  bool existed;
  // The slot is a reference into the map. When it is new it holds no usable value until the
  // assignment below, so only existed may decide whether there is something to free.
  string_concat *&slot = m_table->get_or_insert(key, &existed);
  if (existed) {
    velkgc_free(slot->m_locs);
    velkgc_free(slot);
  }
  slot = concat;
}

// On false the outputs are left untouched, and get_substring_ranges_for_loc relies on that for its
// defaults. On true out_locs points at the database's own array, which the caller must not free.
// Only a location in the first piece finds the entry; the later pieces have other keys.
bool string_concat_db::get_string_concatenation(source_location loc, int *out_num, source_location **out_locs)
{
  velk_assert(out_num != nullptr);
  velk_assert(out_locs != nullptr);
  source_location key = get_key_loc(loc);
  if (key < RESERVED_LOCATION_COUNT)
    return false;
  string_concat **concat = m_table->get(key);
  if (!concat)
    return false;
  *out_num = (*concat)->m_num;
  *out_locs = (*concat)->m_locs;
  return true;
}

// Recording and lookup both go through here, so a macro location and a location carrying a range
// reduce to the same key: the start of the literal where it is spelled.
source_location string_concat_db::get_key_loc(source_location loc)
{
  loc = linemap_resolve_location(line_table, loc, RESOLVE_SPELLING_LOCATION, nullptr);
  return get_range_from_loc(line_table, loc).m_start;
}

// ---- Substring locations ------------------------------------------------------

namespace {

// Any answer other than 2 makes get_substring_ranges_for_loc give up before it calls the
// interpreter hook.
int no_macro_tracking(cpp_reader *)
{
  return 0;
}

const char *no_string_interpreter(cpp_reader *, cpp_string *, cpp_string_location_reader *, int,
                                  cpp_substring_ranges *, int)
{
  return "cpp_interpret_string_1 failed";
}

// Frees the literal copies on every path.
struct literal_pieces {
  auto_vec<cpp_string> strs;
  auto_vec<cpp_string_location_reader> readers;
  // auto_vec releases only its block and does not destroy elements, so the text each cpp_string
  // points to has to be freed here, before the members go.
  ~literal_pieces()
  {
    for (cpp_string &s : strs)
      free(const_cast<unsigned char *>(s.text));
  }
};

// Fills ranges with one entry per character of the literal's value. Null means success; otherwise
// the result is a fixed string with the reason. Each check guards a later step, so a location that
// cannot be mapped back to exact source columns is refused and not approximated.
const char *get_substring_ranges_for_loc(cpp_reader *pfile, string_concat_db *concats, source_location strloc,
                                         int type, cpp_substring_ranges &ranges)
{
  velk_assert(pfile != nullptr);
  if (strloc == UNKNOWN_LOCATION || !line_table)
    return "unknown location";
  if (cpp_substring_hooks.track_macro_expansion(pfile) != 2)
    return "track_macro_expansion != 2";
  // After a #line directive the file and line in the maps may differ from where the text really
  // is, so the cache could fetch the wrong line.
  if (line_table->seen_line_directive)
    return "seen line directive";

  // These defaults treat strloc as a literal on its own and stay in force when there is no
  // database or no entry for it.
  int num_locs = 1;
  source_location *strlocs = &strloc;
  if (concats)
    concats->get_string_concatenation(strloc, &num_locs, &strlocs);

  literal_pieces pieces;
  for (int i = 0; i < num_locs; i++) {
    source_range src_range = get_range_from_loc(line_table, strlocs[i]);
    // Macro locations fill the location space from the top down, so everything from the lowest one
    // upward is virtual and has no source column of its own.
    if (src_range.m_start >= LINEMAPS_MACRO_LOWEST_LOCATION(line_table))
      return "macro expansion";
    if (src_range.m_start >= LINE_MAP_MAX_LOCATION_WITH_COLS)
      return "range starts after LINE_MAP_MAX_LOCATION_WITH_COLS";
    if (src_range.m_finish >= LINE_MAP_MAX_LOCATION_WITH_COLS)
      return "range ends after LINE_MAP_MAX_LOCATION_WITH_COLS";

    expanded_location start = expand_location_to_spelling_point(src_range.m_start);
    expanded_location finish = expand_location_to_spelling_point(src_range.m_finish);
    if (start.file != finish.file)
      return "range endpoints are in different files";
    if (start.line != finish.line)
      return "range endpoints are on different lines";
    if (start.column > finish.column)
      return "range endpoints are reversed";
    // Column 0 is a position without a column (a line longer than the
    // columns a location can carry): it names no byte of the line.
    if (start.column < 1)
      return "range has no column information";

    int line_width;
    const char *line = location_get_source_line(start.file, start.line, &line_width);
    if (!line)
      return "unable to read source line";
    // Columns start at 1 and finish is the last one included, so a literal ending in column 14
    // needs at least 14 bytes. A file changed since it was compiled can fail this.
    if (line_width < finish.column)
      return "line is not wide enough";
    const char *literal = line + start.column - 1;
    unsigned len = static_cast<unsigned>(finish.column - start.column + 1);
    // For columns 10 to 14 the text starts at line + 9 and is 5 bytes long, quotes included. It
    // must be copied, because fetching the line of the next piece may move the cache buffer or
    // reuse the entry; the extra byte ends the copy with a null.
    cpp_string from = {len, static_cast<const unsigned char *>(xmemdup(literal, len, len + 1))};
    pieces.strs.safe_push(from);

    // A long line may have started a new map inside the token.
    const line_map_ordinary *final_ord_map = nullptr;
    linemap_resolve_location(line_table, src_range.m_finish, RESOLVE_EXPANSION_POINT, &final_ord_map);
    if (!final_ord_map)
      return "unknown location";
    // The start is expressed in the map that covers the finish. The reader steps by a single map's
    // range bits, so a start taken from an earlier map could step by the wrong amount.
    source_location start_loc =
        linemap_position_for_line_and_column(line_table, final_ord_map, start.line, start.column);
    pieces.readers.safe_push(cpp_string_location_reader(start_loc, line_table));
  }

  // The two arrays run in parallel: reader i gives the columns of piece i, and both hold num_locs
  // elements.
  return cpp_substring_hooks.interpret_string_ranges(pfile, pieces.strs.address(), pieces.readers.address(), num_locs,
                                                     &ranges, type);
}

}  // namespace

substring_location_hooks cpp_substring_hooks = {no_macro_tracking, no_string_interpreter};

cpp_string_location_reader::cpp_string_location_reader(source_location src_loc, line_maps *set)
{
  src_loc = get_range_from_loc(set, src_loc).m_start;
  const line_map_ordinary *map = nullptr;
  m_loc = linemap_resolve_location(set, src_loc, RESOLVE_SPELLING_LOCATION, &map);
  // The low range_bits of a location do not count columns. With 5 such bits neighbouring columns
  // are 32 apart, and without a map the step is 1.
  m_offset_per_column = map ? 1 << map->range_bits : 1;
}

source_range cpp_string_location_reader::get_next()
{
  source_range result = {m_loc, m_loc};
  if (m_loc <= LINE_MAP_MAX_LOCATION_WITH_COLS)
    m_loc += m_offset_per_column;
  return result;
}

cpp_substring_ranges::cpp_substring_ranges()
    : m_ranges(static_cast<source_range *>(xmalloc(8 * sizeof(source_range)))), m_num_ranges(0), m_alloc_ranges(8)
{
}

cpp_substring_ranges::~cpp_substring_ranges()
{
  free(m_ranges);
}

source_range cpp_substring_ranges::get_range(int idx) const
{
  velk_assert(idx >= 0 && idx < m_num_ranges);
  return m_ranges[idx];
}

void cpp_substring_ranges::add_range(source_range range)
{
  // The ninth range grows the array from 8 to 16. get_range returns a copy, so a range already
  // fetched is not affected.
  if (m_num_ranges >= m_alloc_ranges) {
    m_alloc_ranges *= 2;
    m_ranges = static_cast<source_range *>(xrealloc(m_ranges, m_alloc_ranges * sizeof(source_range)));
  }
  m_ranges[m_num_ranges++] = range;
}

void cpp_substring_ranges::add_n_ranges(int num, cpp_string_location_reader &loc_reader)
{
  for (int i = 0; i < num; i++)
    add_range(loc_reader.get_next());
}

// The three indices count characters of the literal's value, not source columns. An escape
// sequence is one character that can span several columns, which is why the end uses the finish of
// its range. out_loc is written only on success.
const char *get_source_location_for_substring(cpp_reader *pfile, string_concat_db *concats, source_location strloc,
                                              int type, int caret_idx, int start_idx, int end_idx,
                                              source_location *out_loc)
{
  velk_assert(pfile != nullptr);
  velk_assert(out_loc != nullptr);
  cpp_substring_ranges ranges;
  if (const char *err = get_substring_ranges_for_loc(pfile, concats, strloc, type, ranges))
    return err;
  int n = ranges.get_num_ranges();
  if (caret_idx < 0 || caret_idx >= n)
    return "caret_idx out of range";
  if (start_idx < 0 || start_idx >= n)
    return "start_idx out of range";
  if (end_idx < 0 || end_idx >= n)
    return "end_idx out of range";
  *out_loc = make_location(ranges.get_range(caret_idx).m_start, ranges.get_range(start_idx).m_start,
                           ranges.get_range(end_idx).m_finish);
  return nullptr;
}

// ---- Dumps --------------------------------------------------------------------

namespace {

void dump_labelled_location_range(FILE *stream, const char *name, source_location start, source_location end)
{
  fprintf(stream, "%s\n", name);
  fprintf(stream, "  source_location interval: %u <= loc < %u\n", start, end);
  fprintf(stream, "\n");
}

// Prints one decimal digit of the location of each column, so rows for falling divisors read
// downward as the full number. With loc 96 and 5 range bits, column 1 is location 128, and the
// rows for 100, 10 and 1 show 1, 2 and 8 beneath it.
void write_digit_row(FILE *stream, int indent, const line_map_ordinary *map, source_location loc, int max_col,
                     int divisor)
{
  fprintf(stream, "%*c", indent, ' ');
  fprintf(stream, "|");
  for (int column = 1; column < max_col; column++) {
    source_location column_loc = loc + (static_cast<source_location>(column) << map->range_bits);
    fprintf(stream, "%c", '0' + (column_loc / divisor) % 10);
  }
  fprintf(stream, "\n");
}

// Scales a size for the statistics: bytes, kilobytes or megabytes.
long scale(long x)
{
  // The switch comes at ten units and not at one: 10239 prints as it is, 10240 as 10 with k.
  // stat_label repeats the same limits and must be kept in step, or a number would get the wrong
  // unit.
  return x < 10 * 1024 ? x : x < 10 * 1024 * 1024 ? x / 1024 : x / (1024 * 1024);
}
char stat_label(long x)
{
  return x < 10 * 1024 ? ' ' : x < 10 * 1024 * 1024 ? 'k' : 'M';
}

}  // namespace

void dump_location_info(FILE *stream)
{
  dump_labelled_location_range(stream, "RESERVED LOCATIONS", 0, RESERVED_LOCATION_COUNT);
  if (line_table) {
    const maps_info_ordinary &ord = line_table->info_ordinary;
    for (unsigned idx = 0; idx < ord.used; idx++) {
      const line_map_ordinary *map = &ord.maps[idx];
      source_location end_location =
          idx + 1 < ord.used ? ord.maps[idx + 1].start_location : line_table->highest_location;
      fprintf(stream, "ORDINARY MAP: %i\n", idx);
      fprintf(stream, "  source_location interval: %u <= loc < %u\n", map->start_location, end_location);
      fprintf(stream, "  file: %s\n", map->file_name ? map->file_name : "");
      fprintf(stream, "  starting at line: %u\n", map->first_line);
      fprintf(stream, "  column and range bits: %i\n", map->column_and_range_bits);
      fprintf(stream, "  column bits: %i\n", map->column_and_range_bits - map->range_bits);
      fprintf(stream, "  range bits: %i\n", map->range_bits);
      source_location step = 1U << map->range_bits;
      // Walks the map one column at a time, but only column 0, the start of a line, produces
      // output. An unreadable line ends the walk for this map and the dump goes on with the next.
      for (source_location loc = map->start_location; loc < end_location; loc += step) {
        velk_assert(pure_location_p(line_table, loc));
        expanded_location exploc = linemap_expand_location(line_table, map, loc);
        if (exploc.column != 0)
          continue;
        int line_size;
        const char *line_text = location_get_source_line(exploc.file, exploc.line, &line_size);
        if (!line_text)
          break;
        fprintf(stream, "%s:%3i|loc:%5i|%.*s\n", exploc.file, exploc.line, loc, line_size, line_text);
        // Limits the digits to columns the map can hold and the line really has. A line of 20
        // bytes gives 21, and as the row stops before max_col, columns 1 to 20 are numbered.
        long max_col = (1L << map->column_and_range_bits) - 1;
        if (max_col > line_size)
          max_col = line_size + 1;
        // The text before the source line is the file name plus 15 characters, the last being a
        // bar. Indenting by 14 plus the name puts the bar of the digit rows right under it, as
        // long as the line number fits 3 digits and the location 5.
        int indent = 14 + static_cast<int>(strlen(exploc.file));
        if (end_location > 999)
          write_digit_row(stream, indent, map, loc, static_cast<int>(max_col), 1000);
        if (end_location > 99)
          write_digit_row(stream, indent, map, loc, static_cast<int>(max_col), 100);
        write_digit_row(stream, indent, map, loc, static_cast<int>(max_col), 10);
        write_digit_row(stream, indent, map, loc, static_cast<int>(max_col), 1);
        if (loc + step < loc)
          break;
      }
      fprintf(stream, "\n");
    }
  }

  source_location highest = line_table ? line_table->highest_location : RESERVED_LOCATION_COUNT;
  dump_labelled_location_range(stream, "UNALLOCATED LOCATIONS", highest,
                               line_table ? LINEMAPS_MACRO_LOWEST_LOCATION(line_table) : MAX_SOURCE_LOCATION);

  if (line_table) {
    const maps_info_macro &mac = line_table->info_macro;
    // Later macro maps get lower locations, so going from the last to the first lists them in
    // ascending order.
    for (unsigned i = mac.used; i-- > 0;) {
      const line_map_macro *map = &mac.maps[i];
      fprintf(stream, "MACRO %i: %s (%u tokens)\n", i, linemap_map_get_macro_name(map), map->n_tokens);
      fprintf(stream, "  source_location interval: %u <= loc < %u\n", map->start_location,
              map->start_location + map->n_tokens);
      // inform reports through the diagnostic machinery and is not given stream, so these messages
      // may end up apart from the rest of the dump.
      inform(map->expansion, "expansion point is location %i", map->expansion);
      fprintf(stream, "  map->start_location: %u\n", map->start_location);
      fprintf(stream, "  macro_locations:\n");
      for (unsigned j = 0; j < map->n_tokens; j++) {
        source_location x, y;
        linemap_macro_map_token_locations(map, j, &x, &y);
        fprintf(stream, "    %u: %u, %u\n", j, x, y);
        if (x == y) {
          if (x < map->start_location)
            inform(x, "token %u has x-location == y-location == %u", j, x);
          else
            fprintf(stream, "x-location == y-location == %u encodes token # %u\n", x, x - map->start_location);
        } else {
          inform(x, "token %u has x-location == %u", j, x);
          inform(x, "token %u has y-location == %u", j, y);
        }
      }
      fprintf(stream, "\n");
    }
  }

  dump_labelled_location_range(stream, "MAX_SOURCE_LOCATION", MAX_SOURCE_LOCATION, MAX_SOURCE_LOCATION + 1);
  dump_labelled_location_range(stream, "AD-HOC LOCATIONS", MAX_SOURCE_LOCATION + 1, UINT32_MAX);
}

void dump_line_table_statistics()
{
  linemap_stats s = {};
  if (line_table)
    linemap_get_statistics(line_table, &s);
  long total_used_map_size = s.macro_maps_used_size + s.macro_maps_locations_size + s.ordinary_maps_used_size;
  long total_allocated_map_size =
      s.ordinary_maps_allocated_size + s.macro_maps_allocated_size + s.macro_maps_locations_size;
  long macro_maps_size = s.macro_maps_used_size + s.macro_maps_locations_size;

  fprintf(stderr, "Number of expanded macros:                     %5ld\n", s.num_expanded_macros);
  // Without any expansion the average would divide by zero, so its line is left out.
  if (s.num_expanded_macros != 0)
    fprintf(stderr, "Average number of tokens per macro expansion:  %5ld\n",
            s.num_macro_tokens / s.num_expanded_macros);
  fprintf(stderr, "\nLine Table allocations during the compilation process\n");
  // Each format passed here must hold one %ld and one %c in that order, as the value and its unit
  // letter are passed together.
  auto row = [](const char *format, long x) { fprintf(stderr, format, scale(x), stat_label(x)); };
  row("Number of ordinary maps used:        %5ld%c\n", s.num_ordinary_maps_used);
  row("Ordinary map used size:              %5ld%c\n", s.ordinary_maps_used_size);
  row("Number of ordinary maps allocated:   %5ld%c\n", s.num_ordinary_maps_allocated);
  row("Ordinary maps allocated size:        %5ld%c\n", s.ordinary_maps_allocated_size);
  row("Number of macro maps used:           %5ld%c\n", s.num_macro_maps_used);
  row("Macro maps used size:                %5ld%c\n", s.macro_maps_used_size);
  row("Macro maps locations size:           %5ld%c\n", s.macro_maps_locations_size);
  row("Macro maps size:                     %5ld%c\n", macro_maps_size);
  row("Duplicated maps locations size:      %5ld%c\n", s.duplicated_macro_maps_locations_size);
  row("Total allocated maps size:           %5ld%c\n", total_allocated_map_size);
  row("Total used maps size:                %5ld%c\n", total_used_map_size);
  row("Ad-hoc table size:                   %5ld%c\n", s.adhoc_table_size);
  fprintf(stderr, "Ad-hoc table entries used:           %5ld\n", s.adhoc_table_entries_used);
  fprintf(stderr, "optimized_ranges: %i\n", line_table ? line_table->num_optimized_ranges : 0);
  fprintf(stderr, "unoptimized_ranges: %i\n", line_table ? line_table->num_unoptimized_ranges : 0);
  fprintf(stderr, "\n");
}
