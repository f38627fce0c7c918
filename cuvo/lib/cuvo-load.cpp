// Loading the notes file and the counter-data file of one operand into the
// function records of the batch, and the table of source files they name.
//
// Every count read from a notes file is checked before it sizes anything: a
// record must lie inside the file and its fields inside the record, the
// blocks of one file are at most as many as its words, and the line numbers
// of one file may widen the line tables by at most a fixed allowance plus
// one entry per byte of the file.  Anything else makes the file "corrupted".
#include "cuvo-internal.h"

#include <cuvo/cuvo-io.h>

#include <diag/diagnostic-core.h>
#include <cuvo/legacy-demangle.h>
#include <trove/demangle.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

// Index over `names` (which keeps the order the names were asked for in).
std::unordered_map<std::string, unsigned int> name_index;
// The last function of `functions` with each ident: what a FUNCTION record
// of a counter-data file belongs to.
std::unordered_map<unsigned int, function_info *> last_function_with_ident;
bool newer_notice_given;

// Line-table entries a notes file may add beyond one per byte of it.
constexpr uint64_t line_allowance = uint64_t{1} << 20;

enum class record_start { end, ok, truncated };

// Reads a record's tag and length; a body that runs past the end of the
// file (or a missing length) is a truncated record.
record_start read_record_start(uint32_t *tag, uint32_t *length, uint32_t *base)
{
  *tag = cuvo_read_unsigned();
  if (!*tag)
    return record_start::end;
  if (!cuvo_read_word(length))
    return record_start::truncated;
  *base = cuvo_position();
  return *length <= cuvo_words_left() ? record_start::ok : record_start::truncated;
}

// Reads the version word of a file and notes one other than ours; word
// is what comes before the preferred version in the notice.
void check_version(const char *file_name, const char *word)
{
  unsigned int version = cuvo_read_unsigned();
  if (version != CUVO_VERSION) {
    char v[5], e[5];
    cuvo_word_text(version, v);
    cuvo_word_text(CUVO_VERSION, e);
    fnotice(stderr, "%s:version '%.4s', prefer %s'%.4s'\n", file_name, v, word, e);
  }
}

// Whether the fields read so far stayed inside the body.
bool inside(uint32_t base, uint32_t length)
{
  return static_cast<uint64_t>(cuvo_position()) <= static_cast<uint64_t>(base) + length;
}

// Reads a string that must lie inside the record ending at word end: null
// for the null string; *bad set when its words run past the end.
const char *read_record_string(uint32_t end, bool *bad)
{
  uint32_t n = cuvo_read_unsigned();
  if (!n)
    return nullptr;
  uint32_t pos = cuvo_position();
  if (pos > end || n > end - pos) {
    *bad = true;
    return nullptr;
  }
  const char *s = cuvo_read_string_words(n);
  if (!s)
    *bad = true;
  return s;
}

// The budget of line-table growth for one notes file.
struct line_budget {
  uint64_t left;

  // Takes line into account for the source; false when the file has used
  // up its allowance.
  bool take(unsigned int src, unsigned int line)
  {
    source_info &s = sources[src];
    if (line <= s.highest_line)
      return true;
    uint64_t grow = line - s.highest_line;
    if (grow > left)
      return false;
    left -= grow;
    s.highest_line = line;
    return true;
  }
  bool take_span(unsigned int start, unsigned int end)
  {
    uint64_t span = static_cast<uint64_t>(end) - start + 1;
    if (span > left)
      return false;
    left -= span;
    return true;
  }
};

}  // namespace

void forget_source_names()
{
  name_index.clear();
}

void forget_function_idents()
{
  last_function_with_ident.clear();
}

void forget_newer_source_notice()
{
  newer_notice_given = false;
}

std::string demangle_function_name(const char *name)
{
  char *d = legacy_cplus_demangle(name, DEMANGLE_PARAMS);
  if (!d)
    return name;
  std::string r(d);
  free(d);
  return r;
}

std::string canonicalize_name(const char *name)
{
  std::string result;
  result.reserve(strlen(name));
  size_t floor = 0;
  bool slash = false;
  const char *p = name;
  if (*p == '/') {
    // The root stays the root: ".." never folds it away.
    result.push_back('/');
    floor = 1;
    while (*p == '/')
      p++;
  }
  while (*p) {
    const char *end = p;
    while (*end && *end != '/')
      end++;
    size_t len = static_cast<size_t>(end - p);
    bool regular = true;
    if (len == 1 && p[0] == '.') {
      regular = false;
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      struct stat st;
      if (result.size() != floor && lstat(result.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        regular = false;
        size_t cut = result.rfind('/');
        if (cut == std::string::npos || cut < floor)
          cut = floor;
        result.resize(cut);
        slash = !result.empty() && result.back() != '/';
      }
    }
    if (regular) {
      if (slash)
        result += '/';
      result.append(p, len);
      slash = true;
      if (len == 2 && p[0] == '.' && p[1] == '.')
        floor = result.size();
    }
    p = end;
    while (*p == '/')
      p++;
  }
  return result;
}

unsigned int find_source(const char *file_name)
{
  if (!file_name)
    file_name = "<unknown>";
  unsigned int idx;
  auto it = name_index.find(file_name);
  if (it != name_index.end()) {
    idx = it->second;
  } else {
    std::string canon = canonicalize_name(file_name);
    auto c = name_index.find(canon);
    if (c != name_index.end()) {
      idx = c->second;
    } else {
      idx = static_cast<unsigned int>(sources.size());
      names.push_back({canon, idx});
      name_index.emplace(canon, idx);
      source_info &src = sources.emplace_back();
      src.index = idx;
      src.name = canon;
      src.coverage.name = canon;
      if (source_prefix && canon.size() > source_length && canon.compare(0, source_length, source_prefix) == 0 &&
          canon[source_length] == '/')
        src.coverage.name = canon.substr(source_length + 1);
      struct stat st;
      if (stat(canon.c_str(), &st) == 0)
        src.mtime = st.st_mtime;
    }
    if (name_index.find(file_name) == name_index.end()) {
      names.push_back({file_name, idx});
      name_index.emplace(file_name, idx);
    }
  }

  source_info &src = sources[idx];
  if (src.mtime > bbg_file_time) {
    fnotice(stderr, "%s:source file is newer than notes file '%s'\n", file_name, bbg_file_name);
    if (!newer_notice_given) {
      fnotice(stderr, "(the message is displayed only once per source file)\n");
      newer_notice_given = true;
    }
    src.mtime = 0;
  }
  return idx;
}

namespace {

// Reads one FUNCTION record of a notes file; null when it is damaged.
function_info *read_function_record(uint32_t base, uint32_t length, line_budget &budget)
{
  uint32_t end = base + length;
  bool bad = false;
  unsigned int ident = cuvo_read_unsigned();
  unsigned int lineno_checksum = cuvo_read_unsigned();
  unsigned int cfg_checksum = cuvo_read_unsigned();
  const char *function_name = read_record_string(end, &bad);
  if (!function_name || bad || !inside(base, length))
    return nullptr;
  std::string name = function_name;
  unsigned int artificial = cuvo_read_unsigned() & 1;
  const char *source_name = read_record_string(end, &bad);
  if (bad)
    return nullptr;
  unsigned int src_idx = find_source(source_name);
  unsigned int start_line = cuvo_read_unsigned();
  unsigned int start_column = cuvo_read_unsigned();
  unsigned int end_line = cuvo_read_unsigned();
  if (!inside(base, length) || end_line < start_line || !budget.take_span(start_line, end_line))
    return nullptr;

  auto *fn = new function_info;
  fn->name = std::move(name);
  if (flag_demangled_names)
    fn->demangled_name = demangle_function_name(fn->name.c_str());
  fn->ident = ident;
  fn->lineno_checksum = lineno_checksum;
  fn->cfg_checksum = cfg_checksum;
  fn->artificial = artificial;
  fn->source_index = src_idx;
  fn->start_line = start_line;
  fn->start_column = start_column;
  fn->end_line = end_line;
  functions.push_back(fn);
  last_function_with_ident[ident] = fn;
  return fn;
}

// Reads an ARCS record into the function; false when it is damaged.
bool read_arcs_record(function_info *fn, uint32_t length)
{
  unsigned int src = cuvo_read_unsigned();
  if (src >= fn->blocks.size() || fn->blocks[src].successors)
    return false;
  block_info *src_blk = &fn->blocks[src];
  src_blk->id = src;
  bool call_site = false;
  // The record's length was checked against the file, so this is bounded.
  uint32_t n_arcs = length ? (length - 1) / 2 : 0;
  arc_info *block_arcs = nullptr;
  if (n_arcs) {
    block_arcs = static_cast<arc_info *>(cuvo_batch_alloc(n_arcs * sizeof(arc_info)));
    std::uninitialized_value_construct_n(block_arcs, n_arcs);
  }
  for (uint32_t i = 0; i < n_arcs; i++) {
    unsigned int dest = cuvo_read_unsigned();
    unsigned int flags = cuvo_read_unsigned();
    if (dest >= fn->blocks.size())
      return false;
    block_info *dst = &fn->blocks[dest];
    arc_info *arc = &block_arcs[i];
    arc->source = src_blk;
    arc->destination = dst;
    arc->on_tree = (flags & CUVO_ARC_ON_TREE) != 0;
    arc->fake = (flags & CUVO_ARC_FAKE) != 0;
    arc->fall_through = (flags & CUVO_ARC_FALLTHROUGH) != 0;
    arc->next_out = src_blk->successors;
    src_blk->successors = arc;
    arc->next_in = dst->predecessors;
    dst->predecessors = arc;
    src_blk->unsolved_out++;
    dst->unsolved_in++;
    if (arc->fake) {
      if (src) {
        // A call that may not return.
        src_blk->call_site = 1;
        arc->call_non_return = 1;
        call_site = true;
      } else {
        // Entry into a block that receives a non-local return.
        arc->nonlocal_return = 1;
        dst->nonlocal_return = 1;
      }
    }
    if (!arc->on_tree)
      fn->arc_counts.push_back(0);
  }
  if (call_site) {
    // The other abnormal exits of a call site are exception throws.
    for (arc_info *arc = src_blk->successors; arc; arc = arc->next_out)
      if (!arc->fake && !arc->fall_through) {
        arc->throw_arc = 1;
        fn->has_throw_arcs = 1;
      }
  }
  return true;
}

// Reads a LINES record; false when it is damaged.
bool read_lines_record(function_info *fn, uint32_t base, uint32_t length, line_budget &budget)
{
  unsigned int blockno = cuvo_read_unsigned();
  if (blockno >= fn->blocks.size())
    return false;
  block_info *block = &fn->blocks[blockno];
  for (;;) {
    // The list must end with its null file name inside the record.
    if (!inside(base, length) || cuvo_position() == base + length)
      return false;
    unsigned int line = cuvo_read_unsigned();
    if (line) {
      // A line before any file name has no file to belong to.
      if (block->locations.empty())
        return false;
      block_location_info &loc = block->locations.back();
      if (!budget.take(loc.source_file_idx, line))
        return false;
      loc.lines.push_back(line);
    } else {
      bool bad = false;
      const char *file_name = read_record_string(base + length, &bad);
      if (bad || !inside(base, length))
        return false;
      if (!file_name)
        return true;
      unsigned int idx = find_source(file_name);
      block->locations.push_back({idx, {}});
    }
  }
}

}  // namespace

void read_graph_file()
{
  if (!cuvo_open(bbg_file_name)) {
    fnotice(stderr, "%s:cannot open notes file\n", bbg_file_name);
    notes_file_failed = 1;
    notes_failed_in_batch = 1;
    return;
  }
  struct stat st;
  bbg_file_time = fstat(fileno(cuvo_var.stream), &st) == 0 ? st.st_mtime : 0;

  if (!cuvo_check_magic(cuvo_read_magic(), CUVO_NOTE_MAGIC)) {
    fnotice(stderr, "%s:not a cuvo notes file\n", bbg_file_name);
    notes_file_failed = 1;
    notes_failed_in_batch = 1;
    cuvo_close();
    return;
  }
  check_version(bbg_file_name, "");
  bbg_stamp = cuvo_read_unsigned();
  bbg_supports_has_unexecuted_blocks = cuvo_read_unsigned();

  uint64_t blocks_left = cuvo_var.size_words;
  line_budget budget{line_allowance + uint64_t{cuvo_var.size_words} * 4};
  function_info *fn = nullptr;
  uint32_t current_tag = 0;
  bool corrupt = false;
  for (;;) {
    uint32_t tag, length, base;
    record_start rs = read_record_start(&tag, &length, &base);
    if (rs == record_start::end)
      break;
    if (rs == record_start::truncated) {
      corrupt = true;
      break;
    }
    bool ok = true;
    if (tag == CUVO_TAG_FUNCTION) {
      fn = read_function_record(base, length, budget);
      ok = fn != nullptr;
      current_tag = tag;
    } else if (fn && tag == CUVO_TAG_BLOCKS) {
      unsigned int num_blocks = cuvo_read_unsigned();
      if (!inside(base, length)) {
        ok = false;
      } else if (!fn->blocks.empty()) {
        fnotice(stderr, "%s:already seen blocks for '%s'\n", bbg_file_name, fn->get_name());
      } else if (num_blocks > blocks_left) {
        ok = false;
      } else {
        blocks_left -= num_blocks;
        fn->blocks.resize(num_blocks);
      }
    } else if (fn && tag == CUVO_TAG_ARCS) {
      ok = read_arcs_record(fn, length) && inside(base, length);
    } else if (fn && tag == CUVO_TAG_LINES) {
      ok = read_lines_record(fn, base, length, budget);
    } else if (current_tag && !cuvo_tag_is_subtag(current_tag, tag)) {
      fn = nullptr;
      current_tag = 0;
    }
    if (!ok) {
      corrupt = true;
      break;
    }
    cuvo_sync(base, length);
    if (cuvo_is_error()) {
      corrupt = true;
      break;
    }
  }
  if (corrupt) {
    fnotice(stderr, "%s:corrupted\n", bbg_file_name);
    notes_file_failed = 1;
    notes_failed_in_batch = 1;
  }
  cuvo_close();
  if (functions.empty())
    fnotice(stderr, "%s:no functions found\n", bbg_file_name);
}

namespace {

// Reads a summary record's histogram; the counts themselves are not kept.
void read_summary_histogram()
{
  uint32_t bits[CUVO_HISTOGRAM_BITVECTOR_SIZE];
  unsigned int buckets = 0;
  for (uint32_t &b : bits) {
    b = cuvo_read_body_unsigned();
    buckets += static_cast<unsigned int>(__builtin_popcount(b));
  }
  unsigned int word = 0;
  uint32_t pending = bits[0];
  while (buckets) {
    while (!pending) {
      if (++word >= CUVO_HISTOGRAM_BITVECTOR_SIZE) {
        if (cuvo_fatal_hook)
          cuvo_fatal_hook("corrupted profile info: summary histogram bitvector is corrupt");
        fatal_error(input_location, "corrupted profile info: summary histogram bitvector is corrupt");
      }
      pending = bits[word];
    }
    unsigned int bit = static_cast<unsigned int>(__builtin_ctz(pending));
    pending &= pending - 1;
    if (word * 32 + bit >= CUVO_HISTOGRAM_SIZE) {
      if (cuvo_fatal_hook)
        cuvo_fatal_hook("corrupted profile info: summary histogram index is corrupt");
      fatal_error(input_location, "corrupted profile info: summary histogram index is corrupt");
    }
    cuvo_read_body_unsigned();  // counters in the bucket
    cuvo_read_body_counter();   // smallest
    cuvo_read_body_counter();   // sum
    buckets--;
  }
}

int count_file_failed()
{
  cuvo_close();
  return 1;
}

}  // namespace

int read_count_file()
{
  if (!cuvo_open(da_file_name)) {
    fnotice(stderr, "%s:cannot open data file, assuming not executed\n", da_file_name);
    no_data_file = 1;
    return 0;
  }
  if (!cuvo_check_magic(cuvo_read_magic(), CUVO_DATA_MAGIC)) {
    fnotice(stderr, "%s:not a cuvo data file\n", da_file_name);
    return count_file_failed();
  }
  check_version(da_file_name, "version ");
  if (cuvo_read_unsigned() != bbg_stamp) {
    fnotice(stderr, "%s:stamp mismatch with notes file\n", da_file_name);
    return count_file_failed();
  }

  function_info *fn = nullptr;
  for (;;) {
    uint32_t tag, length, base;
    record_start rs = read_record_start(&tag, &length, &base);
    if (rs == record_start::end)
      break;
    bool ok = rs == record_start::ok;
    if (!ok) {
    } else if (tag == CUVO_TAG_PROGRAM_SUMMARY) {
      // A short summary (some writers stop after the runs word) is read as
      // far as it goes; the fields it lacks are 0.
      cuvo_body_end = base + length;
      cuvo_read_body_unsigned();  // checksum
      cuvo_read_body_unsigned();  // counters
      unsigned int runs = cuvo_read_body_unsigned();
      cuvo_read_body_counter();  // sum_all
      cuvo_read_body_counter();  // run_max
      cuvo_read_body_counter();  // sum_max
      read_summary_histogram();
      program_count++;
      object_runs += runs;
    } else if (tag == CUVO_TAG_FUNCTION && length == CUVO_TAG_FUNCTION_LENGTH) {
      unsigned int ident = cuvo_read_unsigned();
      auto last = last_function_with_ident.find(ident);
      fn = last != last_function_with_ident.end() ? last->second : nullptr;
      if (fn) {
        unsigned int lineno_checksum = cuvo_read_unsigned();
        unsigned int cfg_checksum = cuvo_read_unsigned();
        if (fn->lineno_checksum != lineno_checksum || fn->cfg_checksum != cfg_checksum) {
          fnotice(stderr, "%s:profile mismatch for '%s'\n", da_file_name, fn->get_name());
          return count_file_failed();
        }
      }
    } else if (tag == cuvo_tag_for_counter(0) && fn) {
      if (length != 2 * static_cast<uint64_t>(fn->arc_counts.size())) {
        fnotice(stderr, "%s:profile mismatch for '%s'\n", da_file_name, fn->get_name());
        return count_file_failed();
      }
      for (int64_t &c : fn->arc_counts)
        c = static_cast<int64_t>(static_cast<uint64_t>(c) + static_cast<uint64_t>(cuvo_read_counter()));
    }
    if (!ok) {
      fnotice(stderr, "%s:corrupted\n", da_file_name);
      return count_file_failed();
    }
    cuvo_sync(base, length);
    if (int e = cuvo_is_error()) {
      fnotice(stderr, e < 0 ? "%s:overflowed\n" : "%s:corrupted\n", da_file_name);
      return count_file_failed();
    }
  }
  cuvo_close();
  return 0;
}
