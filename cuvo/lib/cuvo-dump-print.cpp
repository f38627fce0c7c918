// The record printer of cuvo-dump.  Each record line is the file name,
// the word position of the tag (with -p), an indentation of two blanks per
// nesting level (at most four), then tag, length and name; the printer of
// the record continues the line, and with -l puts the body on sub-lines.
// Bodies are read only as far as the file goes, so a damaged length never
// makes a printer run on past the end.
#include <cuvo/cuvo-dump.h>
#include <cuvo/cuvo-io.h>

#include <diag/diagnostic-core.h>

#include <algorithm>
#include <cstdio>

int flag_dump_contents;
int flag_dump_positions;
int flag_dump_working_sets;
void (*cuvo_dump_fatal_hook)(const char *message);

namespace {

struct record {
  const char *filename;
  uint32_t tag;
  uint32_t length;
  unsigned int depth;
  uint32_t base;  // position of the body
};

void print_prefix(const char *filename, unsigned int depth, uint32_t position)
{
  printf("%s:", filename);
  if (flag_dump_positions)
    printf("%5lu:", static_cast<unsigned long>(position));
  printf("%.*s", static_cast<int>(std::min(2 * depth, 4u)), "    ");
}

// A new line of a record's body: the prefix at the position, 14 blanks.
void sub_line(const record &r, uint32_t position)
{
  printf("\n");
  print_prefix(r.filename, r.depth, position);
  printf("%14s", "");
}

// How many items of the given size the file still holds, at most want.
uint32_t available(uint32_t want, uint32_t words_each)
{
  return std::min(want, cuvo_words_left() / words_each);
}

void tag_function(const record &r)
{
  if (!r.length) {
    printf(" placeholder");
    return;
  }
  printf(" ident=%u", cuvo_read_unsigned());
  printf(", lineno_checksum=0x%08x", cuvo_read_unsigned());
  printf(", cfg_checksum=0x%08x", cuvo_read_unsigned());
  if (cuvo_position() - r.base < r.length) {
    const char *name = cuvo_read_string();
    printf(", `%s'", name ? name : "NULL");
    uint32_t artificial = cuvo_read_unsigned();
    const char *source = cuvo_read_string();
    printf(" %s", source ? source : "NULL");
    uint32_t line_start = cuvo_read_unsigned();
    uint32_t column = cuvo_read_unsigned();
    uint32_t line_end = cuvo_read_unsigned();
    printf(":%u:%u:%u", line_start, column, line_end);
    if (artificial)
      printf(", artificial");
  }
}

void tag_blocks(const record &)
{
  printf(" %u blocks", cuvo_read_unsigned());
}

void tag_arcs(const record &r)
{
  uint32_t n_arcs = r.length ? (r.length - 1) / 2 : 0;
  printf(" %u arcs", n_arcs);
  if (!flag_dump_contents)
    return;
  uint32_t block = cuvo_read_unsigned();
  n_arcs = available(n_arcs, 2);
  for (uint32_t i = 0; i < n_arcs; i++) {
    if (i % 4 == 0) {
      sub_line(r, cuvo_position());
      printf("block %u:", block);
    }
    uint32_t dst = cuvo_read_unsigned();
    uint32_t flags = cuvo_read_unsigned();
    printf(" %u:%04x", dst, flags);
    if (flags) {
      char c = '(';
      if (flags & CUVO_ARC_ON_TREE) {
        printf("%ctree", c);
        c = ',';
      }
      if (flags & CUVO_ARC_FAKE) {
        printf("%cfake", c);
        c = ',';
      }
      if (flags & CUVO_ARC_FALLTHROUGH)
        printf("%cfall", c);
      printf(")");
    }
  }
}

void tag_lines(const record &r)
{
  if (!flag_dump_contents)
    return;
  uint32_t block = cuvo_read_unsigned();
  const char *sep = nullptr;  // null: nothing printed for the block yet
  uint64_t end = static_cast<uint64_t>(r.base) + r.length;
  while (cuvo_position() < end) {
    uint32_t position = cuvo_position();
    uint32_t line = cuvo_read_unsigned();
    if (!line) {
      const char *file = cuvo_read_string();
      if (!file)
        break;
      sub_line(r, position);
      printf("block %u:", block);
      printf("%s`%s'", "", file);
      sep = ":";
    } else {
      if (!sep) {
        sub_line(r, position);
        printf("block %u:", block);
        sep = "";
      }
      printf("%s%u", sep, line);
      sep = ", ";
    }
  }
}

void tag_counters(const record &r)
{
  unsigned int kind = (r.tag - CUVO_TAG_COUNTER_BASE) >> 17;
  uint32_t n = r.length / 2;
  printf(" %s %u counts", cuvo_counter_names[kind], n);
  if (!flag_dump_contents)
    return;
  n = available(n, 2);
  for (uint32_t i = 0; i < n; i++) {
    if (i % 8 == 0) {
      sub_line(r, cuvo_position());
      printf("%2d: ", static_cast<int>(i));
    }
    printf("%ld ", static_cast<long>(cuvo_read_counter()));
  }
}

void print_working_sets(const record &r, const cuvo_ctr_summary &cs)
{
  cuvo_working_set_info ws[CUVO_NUM_WORKING_SETS];
  compute_working_sets(&cs, ws);
  printf("\n");
  print_prefix(r.filename, r.depth, 0);
  printf("              counter working sets:");
  for (unsigned int i = 0; i < CUVO_NUM_WORKING_SETS; i++) {
    unsigned int percent = i + 1 < CUVO_NUM_WORKING_SETS ? 78 * (i + 1) : 9990;
    printf("\n");
    print_prefix(r.filename, r.depth + 1, 0);
    printf("              %u.%02u%%: num counts=%u, min counter=%ld", percent / 100, percent % 100, ws[i].num_counters,
           static_cast<long>(ws[i].min_counter));
  }
}

void tag_summary(const record &r)
{
  cuvo_summary summary;
  // A short summary shows 0 for the fields it lacks.
  cuvo_body_end = r.base + r.length;
  if (cuvo_read_summary_with(&summary, cuvo_read_body_unsigned, cuvo_read_body_counter)) {
    const char *message = "corrupted profile info: summary histogram index is corrupt";
    fflush(stdout);
    if (cuvo_dump_fatal_hook)
      cuvo_dump_fatal_hook(message);
    fatal_error(input_location, message);
  }
  const cuvo_ctr_summary &cs = summary.ctrs;
  printf(" checksum=0x%08x", summary.checksum);
  printf("\n");
  print_prefix(r.filename, r.depth, 0);
  printf("              counts=%u, runs=%u", cs.num, cs.runs);
  printf(", sum_all=%ld", static_cast<long>(cs.sum_all));
  printf(", run_max=%ld", static_cast<long>(cs.run_max));
  printf(", sum_max=%ld", static_cast<long>(cs.sum_max));
  printf("\n");
  print_prefix(r.filename, r.depth, 0);
  printf("              counter histogram:");
  for (unsigned int b = 0; b < CUVO_HISTOGRAM_SIZE; b++) {
    const histogram_bucket &h = cs.histogram[b];
    if (!h.num_counters)
      continue;
    printf("\n");
    print_prefix(r.filename, r.depth, 0);
    printf("              %2d: num counts=%u, min counter=%ld, cum_counter=%ld", static_cast<int>(b), h.num_counters,
           static_cast<long>(h.min_value), static_cast<long>(h.cum_value));
  }
  if (flag_dump_working_sets)
    print_working_sets(r, cs);
}

struct tag_format {
  uint32_t tag;
  const char *name;
  void (*proc)(const record &r);
};

const tag_format tag_table[] = {
    {0, "NOP", nullptr},
    {0, "UNKNOWN", nullptr},
    {0, "COUNTERS", tag_counters},
    {CUVO_TAG_FUNCTION, "FUNCTION", tag_function},
    {CUVO_TAG_BLOCKS, "BLOCKS", tag_blocks},
    {CUVO_TAG_ARCS, "ARCS", tag_arcs},
    {CUVO_TAG_LINES, "LINES", tag_lines},
    {CUVO_TAG_OBJECT_SUMMARY, "OBJECT_SUMMARY", tag_summary},
    {CUVO_TAG_PROGRAM_SUMMARY, "PROGRAM_SUMMARY", tag_summary},
};

}  // namespace

void compute_working_sets(const cuvo_ctr_summary *cs, cuvo_working_set_info *ws)
{
  std::fill(ws, ws + CUVO_NUM_WORKING_SETS, cuvo_working_set_info{0, 0});
  __int128 targets[CUVO_NUM_WORKING_SETS];
  int64_t step = cs->sum_all / 128;
  for (unsigned int i = 0; i + 1 < CUVO_NUM_WORKING_SETS; i++)
    targets[i] = static_cast<__int128>(step) * (i + 1);
  targets[CUVO_NUM_WORKING_SETS - 1] = static_cast<__int128>(cs->sum_all) - cs->sum_all / 1024;

  // Counters are taken from the largest bucket down.  Within a bucket the
  // running value after j of its n counters is before + j * min for j < n
  // and before + cum for j = n; the first j that reaches each target is
  // found directly rather than counter by counter, since a bucket may hold
  // billions of counters.
  __int128 value = 0;
  uint32_t count = 0;
  unsigned int next = 0;
  for (int b = CUVO_HISTOGRAM_SIZE - 1; b >= 0 && next < CUVO_NUM_WORKING_SETS; b--) {
    const histogram_bucket &h = cs->histogram[b];
    __int128 before = value;
    __int128 after = before + h.cum_value;
    uint64_t n = h.num_counters;
    if (after < targets[next]) {
      count += h.num_counters;
      value = after;
      continue;
    }
    for (uint64_t j = 1; next < CUVO_NUM_WORKING_SETS && j <= n;) {
      __int128 target = targets[next];
      uint64_t found = 0;
      if (j < n) {
        if (before + static_cast<__int128>(j) * h.min_value >= target) {
          found = j;
        } else if (h.min_value > 0) {
          __int128 need = (target - before + h.min_value - 1) / h.min_value;
          if (need < static_cast<__int128>(n))
            found = static_cast<uint64_t>(need);
        }
      }
      if (!found) {
        if (after < target)
          break;
        found = n;
      }
      ws[next++] = {count + static_cast<uint32_t>(found), h.min_value};
      j = found;
    }
    count += h.num_counters;
    value = after;
  }
}

int dump_cuvo_file(const char *filename)
{
  if (!cuvo_open(filename)) {
    fnotice(stderr, "%s:cannot open\n", filename);
    return 1;
  }
  uint32_t magic = cuvo_read_magic();
  const char *kind;
  if (cuvo_check_magic(magic, CUVO_DATA_MAGIC))
    kind = "data";
  else if (cuvo_check_magic(magic, CUVO_NOTE_MAGIC))
    kind = "note";
  else {
    fnotice(stdout, "%s:not a cuvo file\n", filename);
    cuvo_close();
    return 1;
  }
  bool notes = kind[0] == 'n';
  uint32_t version = cuvo_read_unsigned();
  char m[5], v[5];
  cuvo_word_text(magic, m);
  cuvo_word_text(version, v);
  printf("%s:%s:magic `%.4s':version `%.4s'%s\n", filename, kind, m, v,
         cuvo_var.swap_bytes ? " (swapped endianness)" : "");
  if (version != CUVO_VERSION) {
    char e[5];
    cuvo_word_text(CUVO_VERSION, e);
    printf("%s:warning:current version is `%.4s'\n", filename, e);
  }
  // A header cut short is said so rather than printed as zeros.
  if (cuvo_words_left() < (notes ? 2u : 1u)) {
    printf("%s:file is cut short inside the header\n", filename);
    cuvo_close();
    return 1;
  }
  printf("%s:stamp %lu\n", filename, static_cast<unsigned long>(cuvo_read_unsigned()));
  if (notes && !cuvo_read_unsigned())
    printf("%s: has_unexecuted_block is not supported\n", filename);

  cuvo_tag_nesting nesting;
  int status = 0;
  for (;;) {
    uint32_t position = cuvo_position();
    uint32_t tag = cuvo_read_unsigned();
    if (!tag)
      break;
    // A body that runs past the end of the file is a file cut short (a
    // writer that died, a copy that stopped): its record is shown without
    // the missing body, and the dump ends there as a failure.
    uint32_t length = 0;
    bool cut = !cuvo_read_word(&length) || length > cuvo_words_left();
    uint32_t base = cuvo_position();

    bool valid;
    unsigned int depth = cuvo_tag_depth(tag, &valid);
    if (!valid)
      printf("%s:tag `%08x' is invalid\n", filename, tag);
    const tag_format *format = cuvo_find_tag_entry(tag_table, tag);
    if (!nesting.enter(tag, depth))
      printf("%s:tag `%08x' is incorrectly nested\n", filename, tag);

    print_prefix(filename, depth, position);
    printf("%08x:%4u:%s", tag, length, format->name);
    if (cut) {
      printf("\n%s:file is cut short inside the record at %lu\n", filename, static_cast<unsigned long>(position));
      status = 1;
      break;
    }
    if (format->proc)
      format->proc(record{filename, tag, length, depth, base});
    printf("\n");
    unsigned long bytes = 0;
    if (flag_dump_contents && format->proc)
      if (const char *how = cuvo_record_size_mismatch(cuvo_position() - base, length, &bytes))
        printf("%s:record size mismatch %lu bytes %s\n", filename, bytes, how);
    cuvo_sync(base, length);
    if (int error = cuvo_is_error()) {
      printf(error < 0 ? "%s:counter overflow at %lu\n" : "%s:read error at %lu\n", filename,
             static_cast<unsigned long>(cuvo_position()));
      status = 1;
      break;
    }
  }
  cuvo_close();
  return status;
}
