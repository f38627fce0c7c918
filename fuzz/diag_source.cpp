// Links: diag support trove
// The source-line cache and the source display over any file bytes and
// any line and column locations.
//
// Input: a flags byte, a request count, then 6 bytes per request (line
// and column, 16 bits each little-endian, a kind byte and a width byte),
// then the file's bytes.  The file is written to a temporary file, a line
// table describes it, and each request reads lines through the cache and
// reports a message with ranges and fix-its at its location, with the
// source display on and the fix-its applied to an edit context.
#include <diag/diagnostic.h>
#include <diag/edit-context.h>
#include <diag/input.h>
#include <diag/line-map.h>
#include <diag/rich-location.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

char path[] = "/tmp/diag-source-fuzz-XXXXXX";
int fd = -1;
FILE *sink;

void set_up_once()
{
  if (fd >= 0)
    return;
  fd = mkstemp(path);
  if (fd < 0)
    abort();
  sink = fopen("/dev/null", "w");
  progname = "fuzz";
  diagnostic_initialize(global_dc, 0);
}

void write_file(const uint8_t *data, size_t size)
{
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    abort();
}

unsigned u16(const uint8_t *p)
{
  return p[0] | (unsigned(p[1]) << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  set_up_once();
  uint8_t flags = data[0];
  unsigned requests = data[1] % 17;
  size_t header = 2 + 6 * size_t(requests);
  if (size < header)
    return 0;
  write_file(data + header, size - header);

  line_maps table = {};
  linemap_init(&table, BUILTINS_LOCATION);
  table.default_range_bits = (flags & 1) ? 5 : 0;
  line_table = &table;
  static const unsigned hints[4] = {80, 200, 1000, 5000};
  unsigned hint = hints[(flags >> 1) & 3];
  unsigned lines = 1;
  for (unsigned i = 0; i < requests; i++) {
    unsigned line = u16(data + 2 + 6 * i) % 600 + 1;
    if (line > lines)
      lines = line;
  }
  linemap_add(&table, LC_ENTER, 0, path, 1);
  for (unsigned l = 1; l <= lines + 1; l++)
    linemap_line_start(&table, l, hint);

  pretty_printer *pp = global_dc->printer;
  pp->buffer->stream = sink;
  pp->show_color = flags & 8;
  global_dc->show_caret = true;
  global_dc->show_column = true;
  global_dc->colorize_source = flags & 16;
  global_dc->show_ruler = flags & 32;
  global_dc->parseable_fixits = flags & 64;
  global_dc->last_location = UNKNOWN_LOCATION;
  diagnostic_set_caret_max_width(global_dc, (flags & 128) ? 1 + data[1] % 64 : 0);
  global_dc->edit_context_ptr = new edit_context;

  const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(&table);
  for (unsigned i = 0; i < requests; i++) {
    const uint8_t *r = data + 2 + 6 * i;
    unsigned line = u16(r) % 600 + 1;
    unsigned column = u16(r + 2);
    uint8_t kind = r[4];
    uint8_t width = r[5];
    int line_size = 0;
    location_get_source_line(path, static_cast<int>(line), &line_size);
    location_get_source_line(path, static_cast<int>(1 + width % (lines + 2)), &line_size);
    location_missing_trailing_newline(path);

    // Locations from the map the lines ended in; the last line's map
    // covers the ones the table made for it.
    const line_map_ordinary *line_map = linemap_check_ordinary(linemap_lookup(&table, table.highest_line));
    if (!line_map)
      line_map = map;
    source_location caret = linemap_position_for_line_and_column(&table, line_map, line, column);
    source_location finish =
        linemap_position_for_line_and_column(&table, line_map, line + (kind & 3) / 3, column + width % 40);
    source_location loc = make_location(caret, caret, finish);
    rich_location richloc(&table, loc);
    if (kind & 4)
      richloc.add_range(linemap_position_for_line_and_column(&table, line_map, line + (width & 7), width), kind & 8);
    switch ((kind >> 4) & 7) {
    case 1:
      richloc.add_fixit_insert_before(caret, "ins");
      break;
    case 2:
      richloc.add_fixit_insert_after(loc, "after");
      break;
    case 3:
      richloc.add_fixit_replace(source_range{caret, finish}, "repl");
      break;
    case 4:
      richloc.add_fixit_remove(source_range{caret, finish});
      break;
    case 5:
      richloc.add_fixit_insert_before(linemap_position_for_line_and_column(&table, line_map, line, 1), "line\n");
      break;
    case 6:
      richloc.add_fixit_replace(source_range{caret, caret}, "a");
      richloc.add_fixit_replace(source_range{finish, finish}, "b");
      break;
    default:
      break;
    }
    if (kind & 128)
      richloc.override_column(width);
    if (kind & 64)
      inform(&richloc, "note %d", int(i));
    else
      warning_at(&richloc, 0, "message %d", int(i));
  }

  char *diff = global_dc->edit_context_ptr->generate_diff(true);
  free(diff);
  char *content = global_dc->edit_context_ptr->get_content(path);
  free(content);
  delete global_dc->edit_context_ptr;
  global_dc->edit_context_ptr = nullptr;

  diagnostic_file_cache_fini();
  line_table = nullptr;
  linemap_free_maps(&table);
  return 0;
}
