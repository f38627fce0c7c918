// The reports of a batch: function and file summaries on standard output,
// and per source either an annotated copy of the source text (NAME.cuvo) or
// a section of the operand's intermediate file.
#include "cuvo-internal.h"

#include <diag/diagnostic-core.h>
#include <diag/intl.h>
#include <support/md5.h>
#include <trove/libtrove.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Terminal escape sequences: 36 is cyan text; 45, 41 and 46 are magenta, red and cyan backgrounds
// under white text (37). The closing ESC [K in each clears to the end of the line.
constexpr const char *sgr_function = "\033[36m\033[K";
constexpr const char *sgr_executed_unexecuted_block = "\033[45;37m\033[K";
constexpr const char *sgr_unexecuted = "\033[41;37m\033[K";
constexpr const char *sgr_exceptional = "\033[46;37m\033[K";
constexpr const char *sgr_end = "\033[m\033[K";
constexpr const char *separator_line = "------------------\n";
// Source texts and annotated files are read and written in large pieces.
constexpr size_t io_buffer_size = 1 << 16;

// The messages of the annotated output that a report prints for nearly
// every function and branch, each translated once a run (as fnotice
// would translate it at every call).  One that has no translation is put
// together by hand, with what its conversions would print.
enum report_text : unsigned int {
  text_call_returned,
  text_call_never,
  text_unconditional_taken,
  text_unconditional_never,
  text_branch_taken,
  text_branch_never,
  text_bb,
  text_newline,
  text_function,
  text_called,
  text_returned,
  text_blocks_executed,
  text_count
};
// Indexed by report_text, so the order here must be that of the enum. N_ marks a string for
// translation without translating it; translated() does that on first use.
constexpr const char *report_msgids[text_count] = {
    N_("call   %2d returned %s\n"),
    N_("call   %2d never executed\n"),
    N_("unconditional %2d taken %s\n"),
    N_("unconditional %2d never executed\n"),
    N_("branch %2d taken %s%s"),
    N_("branch %2d never executed"),
    N_(" (BB %d)"),
    N_("\n"),
    N_("function %s"),
    N_(" called %s"),
    N_(" returned %s"),
    N_(" blocks executed %s"),
};
// Null means not looked up yet. A message without a translation is cached too, as the pointer to
// its own msgid.
const char *report_translations[text_count];

// The translation of a message, or null when it has none.
const char *translated(report_text id)
{
  const char *&t = report_translations[id];
  if (t == nullptr)
    t = _(report_msgids[id]);
  // gettext hands back the very pointer it was given when it finds no translation, so comparing
  // addresses is enough.
  return t != report_msgids[id] ? t : nullptr;
}

// The unlocked stdio calls take no lock, so no other thread may use the stream meanwhile.
void put_text(FILE *f, const char *s)
{
  fputs_unlocked(s, f);
}

// "%*d": value right-aligned in width places.
void put_int(FILE *f, int value, int width)
{
  char buf[16];
  char *p = buf + sizeof buf;
  // Negating in unsigned arithmetic also works for INT_MIN, whose magnitude 2147483648 does not
  // fit an int.
  unsigned int v = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0)
    *--p = '-';
  for (int n = static_cast<int>(buf + sizeof buf - p); n < width; n++)
    putc_unlocked(' ', f);
  fwrite_unlocked(p, 1, static_cast<size_t>(buf + sizeof buf - p), f);
}

// One message with an index and a text ("call   %2d returned %s\n" and
// its kind), by hand when untranslated: head, the index in two places,
// middle, the text, tail.
void put_indexed(FILE *f, report_text id, int ix, const char *text, const char *head, const char *middle,
                 const char *tail)
{
  // Both arguments are passed whatever the message; one without a %s, such as "never executed",
  // ignores the surplus text. A message with a second text cannot go through here when translated.
  if (const char *t = translated(id)) {
    fprintf(f, t, ix, text);
    return;
  }
  put_text(f, head);
  put_int(f, ix, 2);
  put_text(f, middle);
  put_text(f, text);
  put_text(f, tail);
}

// One message with a single text ("function %s" and its kind).
void put_named(FILE *f, report_text id, const char *text, const char *head)
{
  if (const char *t = translated(id)) {
    fprintf(f, t, text);
    return;
  }
  put_text(f, head);
  put_text(f, text);
}

// Colour sequences would count as width, so callers pad before adding them. The coloured string is
// then longer than nine characters, and the padding at the end of output_line_beginning leaves it
// alone.
void pad_count_string(std::string &s)
{
  if (s.size() < 9)
    s.insert(0, 9 - s.size(), ' ');
}

bool function_line_start_cmp(const function_info *a, const function_info *b)
{
  return a->start_line < b->start_line || (a->start_line == b->start_line && a->start_column < b->start_column);
}

// The source's functions in start order, each run of one start line
// handed out in turn as the lines are walked.
struct functions_by_line {
  std::vector<function_info *> sorted;
  size_t next = 0;

  explicit functions_by_line(const source_info *src)
  {
    // The list may hold functions that belong to another source; those are left out here.
    for (function_info *fn : src->functions)
      if (fn->source_index == src->index)
        sorted.push_back(fn);
    std::stable_sort(sorted.begin(), sorted.end(), function_line_start_cmp);
  }
  std::vector<function_info *> at(unsigned int line)
  {
    while (next < sorted.size() && sorted[next]->start_line < line)
      next++;
    std::vector<function_info *> r;
    for (size_t i = next; i < sorted.size() && sorted[i]->start_line == line; i++)
      r.push_back(sorted[i]);
    return r;
  }
};

void output_line_beginning(FILE *f, bool exists, bool unexceptional, bool has_unexecuted_block, int64_t count,
                           unsigned int line_num, const char *exceptional_string, const char *unexceptional_string)
{
  std::string s;
  if (exists) {
    if (count > 0) {
      s = format_cuvo(count, 0, -1);
      if (has_unexecuted_block && bbg_supports_has_unexecuted_blocks) {
        if (flag_use_colors) {
          pad_count_string(s);
          s = sgr_executed_unexecuted_block + s + sgr_end;
        } else {
          s += "*";
        }
      }
    } else if (flag_use_colors) {
      s = "0";
      pad_count_string(s);
      s = (unexceptional ? sgr_unexecuted : sgr_exceptional) + s + sgr_end;
    } else {
      s = unexceptional ? unexceptional_string : exceptional_string;
    }
  } else {
    s = "-";
  }
  pad_count_string(s);
  // "%s:%5u", written by hand: this runs for every line of every file.
  char num[12];
  // Filled from the end backwards; twelve bytes hold the ten digits of the largest 32-bit number.
  // Numbers of more than five digits widen the column and are not cut.
  char *p = num + sizeof num;
  do {
    *--p = static_cast<char>('0' + line_num % 10);
    line_num /= 10;
  } while (line_num);
  while (num + sizeof num - p < 5)
    *--p = ' ';
  s += ':';
  s.append(p, static_cast<size_t>(num + sizeof num - p));
  fwrite(s.data(), 1, s.size(), f);
}

struct source_text;
void print_source_line(FILE *f, const source_text &text, unsigned int line);

// Returns how many lines it wrote, 0 or 1. Callers add that to their index, so an arc that is not
// shown uses up no number.
int output_branch_count(FILE *f, int ix, const arc_info *arc)
{
  // format_cuvo takes -1 as a request for a plain count and 0 as one for a whole percentage of s.
  int places = flag_counts ? -1 : 0;
  int64_t s = arc->source->count;
  if (arc->call_non_return) {
    // The arc counts the calls that did not come back, so the returns are the rest: a block run 10
    // times with an arc count of 1 returned 90%. The unsigned subtraction wraps on inconsistent
    // counts, where a signed one could overflow.
    if (s)
      put_indexed(
          f, text_call_returned, ix,
          format_cuvo(static_cast<int64_t>(static_cast<uint64_t>(s) - static_cast<uint64_t>(arc->count)), s, places),
          "call   ", " returned ", "\n");
    else
      put_indexed(f, text_call_never, ix, "", "call   ", " never executed\n", "");
    return 1;
  }
  if (arc->unconditional) {
    // Unconditional arcs are shown on request, and even then not those that lead to the block
    // after a call.
    if (!flag_unconditional || arc->destination->call_return)
      return 0;
    if (s)
      put_indexed(f, text_unconditional_taken, ix, format_cuvo(arc->count, s, places), "unconditional ", " taken ",
                  "\n");
    else
      put_indexed(f, text_unconditional_never, ix, "", "unconditional ", " never executed\n", "");
    return 1;
  }
  if (s) {
    // Points to a static buffer of format_cuvo, so it must be printed before the next percentage
    // is formatted.
    const char *pct = format_cuvo(arc->count, s, places);
    const char *kind = arc->fall_through ? " (fallthrough)" : arc->throw_arc ? " (throw)" : "";
    // This message has two texts after the index, one more than put_indexed hands to a
    // translation, so the translated form is printed here.
    if (const char *t = translated(text_branch_taken))
      fprintf(f, t, ix, pct, kind);
    else
      put_indexed(f, text_branch_taken, ix, pct, "branch ", " taken ", kind);
  } else {
    put_indexed(f, text_branch_never, ix, "", "branch ", " never executed", "");
  }
  if (flag_verbose) {
    if (const char *t = translated(text_bb)) {
      fprintf(f, t, arc->destination->id);
    } else {
      put_text(f, " (BB ");
      put_int(f, static_cast<int>(arc->destination->id), 0);
      putc_unlocked(')', f);
    }
  }
  const char *nl = translated(text_newline);
  put_text(f, nl != nullptr ? nl : "\n");
  return 1;
}

// With flag_all_blocks each block gets its own line, and ix counts blocks while jx numbers the
// arcs across the whole line. Blocks after a call get no block line, yet their arcs are still
// listed and numbered.
void output_line_details(FILE *f, const line_info *line, unsigned int line_num)
{
  if (flag_all_blocks) {
    int ix = 0, jx = 0;
    for (const block_info *block : line->blocks) {
      if (!block->call_return) {
        output_line_beginning(f, line->exists, block->exceptional, false, block->count, line_num, "%%%%%", "$$$$$");
        fprintf(f, "-block %2d", ix++);
        if (flag_verbose)
          fprintf(f, " (BB %u)", block->id);
        fprintf(f, "\n");
      }
      if (flag_branches)
        for (const arc_info *arc = block->successors; arc; arc = arc->next_out)
          jx += output_branch_count(f, jx, arc);
    }
  } else if (flag_branches) {
    int ix = 0;
    for (const arc_info *arc : line->branches)
      ix += output_branch_count(f, ix, arc);
  }
}

void output_function_details(FILE *f, const function_info *fn)
{
  // The entry and exit blocks are both read below, so a function without them has nothing to
  // report.
  if (fn->blocks.size() < 2)
    return;
  int64_t entry = fn->blocks[ENTRY_BLOCK].count;
  // Fake arcs into the exit block stand for ways out other than a return, so their counts come
  // off: an exit count of 10 with a fake arc of 2 makes 8 returns.
  uint64_t returned = static_cast<uint64_t>(fn->blocks[EXIT_BLOCK].count);
  for (const arc_info *arc = fn->blocks[EXIT_BLOCK].predecessors; arc; arc = arc->next_in)
    if (arc->fake)
      returned -= static_cast<uint64_t>(arc->count);
  put_named(f, text_function, fn->get_name(), "function ");
  put_named(f, text_called, format_cuvo(entry, 0, -1), " called ");
  put_named(f, text_returned, format_cuvo(static_cast<int64_t>(returned), entry, 0), " returned ");
  // The entry and exit blocks are not counted in the total: 6 executed out of 10 blocks is 6 of 8,
  // or 75%. With just those two blocks the total is 0, which format_cuvo accepts.
  put_named(f, text_blocks_executed,
            format_cuvo(fn->executed_block_count, static_cast<int64_t>(fn->blocks.size()) - 2, 0),
            " blocks executed ");
  const char *nl = translated(text_newline);
  put_text(f, nl != nullptr ? nl : "\n");
}

void print_function_name(FILE *f, const function_info *fn)
{
  if (flag_use_colors)
    fprintf(f, "%s%s%s:\n", sgr_function, fn->get_name(), sgr_end);
  else
    fprintf(f, "%s:\n", fn->get_name());
}

// The lines of a source text: the whole file in one buffer and a view of
// each line without its newline (a last line without one is kept).
struct source_text {
  // The views in lines point into this buffer, so it must not be altered once they are made.
  std::string bytes;
  std::vector<std::string_view> lines;

  size_t size() const { return lines.size(); }
};

source_text read_source_text(FILE *f)
{
  source_text t;
  struct stat st;
  // The size serves as a hint for the allocation; the loop below reads to the end of the file
  // whatever it was.
  if (fstat(fileno(f), &st) == 0 && st.st_size > 0)
    t.bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    t.bytes.append(buf, n);
  std::string_view all(t.bytes);
  // "a\nb" and "a\nb\n" both give two lines, as a final newline starts no further one; an empty
  // file gives none.
  while (!all.empty()) {
    size_t nl = all.find('\n');
    if (nl == std::string_view::npos) {
      t.lines.push_back(all);
      break;
    }
    t.lines.push_back(all.substr(0, nl));
    all.remove_prefix(nl + 1);
  }
  return t;
}

// Lines count from 1. One outside the text still gets its colon and newline, so the output line
// begun by the caller is completed.
void print_source_line(FILE *f, const source_text &text, unsigned int line)
{
  putc_unlocked(':', f);
  if (line >= 1 && line <= text.size()) {
    std::string_view l = text.lines[line - 1];
    fwrite(l.data(), 1, l.size(), f);
  }
  putc_unlocked('\n', f);
}

// Prints the shared source lines once per function, each time with that function's own counts.
// Entry i of group_lines belongs to source line start_line + i.
void print_group(FILE *f, const std::vector<function_info *> &group, const source_text &text)
{
  for (const function_info *fn : group) {
    fputs(separator_line, f);
    print_function_name(f, fn);
    if (flag_branches)
      output_function_details(f, fn);
    for (size_t i = 0; i < fn->group_lines.size(); i++) {
      const line_info &gl = fn->group_lines[i];
      unsigned int ln = fn->start_line + static_cast<unsigned int>(i);
      // Lines beyond the source text are not shown, as in the file itself.
      if (ln > text.size())
        break;
      output_line_beginning(f, gl.exists, gl.unexceptional, gl.has_unexecuted_block, gl.count, ln, "=====", "#####");
      print_source_line(f, text, ln);
      output_line_details(f, &gl, ln);
    }
  }
  fputs(separator_line, f);
}

// The source text of an annotated file, or null when it cannot be opened.
// The name comes from a notes file, so it may lead anywhere: only a regular
// file is read, and the open never waits (for a FIFO's writer, say).
FILE *open_source_text(const source_info *src)
{
  return fopen_found_file(src->name.c_str(), "r");
}

// source_file: the source text, or null when it could not be opened; it is
// closed here.
void output_lines(FILE *f, const source_info *src, FILE *source_file)
{
  fprintf(f, "        -:    0:Source:%s\n", src->coverage.name.c_str());
  // Graph, data and run count describe a single object, so they are left out when several files
  // are handled together.
  if (!multiple_files) {
    fprintf(f, "        -:    0:Graph:%s\n", bbg_file_name);
    fprintf(f, "        -:    0:Data:%s\n", no_data_file ? "-" : da_file_name);
    fprintf(f, "        -:    0:Runs:%u\n", object_runs);
  }
  fprintf(f, "        -:    0:Programs:%u\n", program_count);

  if (!source_file) {
    fnotice(stderr, "Cannot open source file %s\n", src->name.c_str());
    return;
  }
  if (src->mtime == 0)
    fprintf(f, "        -:    0:Source is newer than graph\n");
  // The whole text is in memory from here on, so the stream can be closed before any line is
  // written.
  source_text text = read_source_text(source_file);
  fclose(source_file);

  functions_by_line fns(src);
  std::vector<function_info *> group;
  unsigned int group_end = 0;
  for (unsigned int n = 1; n <= text.size(); n++) {
    // The text may have more lines than the table, which is indexed by line number; the rest are
    // printed as lines without code.
    if (n >= src->lines.size()) {
      fprintf(f, "%9s:%5u", "-", n);
      print_source_line(f, text, n);
    } else {
      const line_info *line = &src->lines[n];
      // While a group is open no functions are looked up, so one that starts inside its lines gets
      // no details of its own.
      if (group.empty()) {
        std::vector<function_info *> here = fns.at(n);
        if (here.size() > 1) {
          group = std::move(here);
          group_end = 0;
          for (const function_info *fn : group)
            group_end = std::max(group_end, fn->end_line);
        } else if (here.size() == 1 && flag_branches) {
          // A lone function has no separate copy, so its details go just above its first line.
          output_function_details(f, here[0]);
        }
      }
      output_line_beginning(f, line->exists, line->unexceptional, line->has_unexecuted_block, line->count, n,
                            "=====", "#####");
      print_source_line(f, text, n);
      output_line_details(f, line, n);
    }
    if (!group.empty() && n == group_end) {
      print_group(f, group, text);
      group.clear();
    }
  }
  // A group whose last line lies beyond the text still gets its functions.
  if (!group.empty())
    print_group(f, group, text);
}

void output_intermediate_line(FILE *f, const line_info *line, unsigned int line_num)
{
  if (!line->exists)
    return;
  fprintf(f, "lcount:%u,%s,%d\n", line_num, format_cuvo(line->count, 0, -1), line->has_unexecuted_block ? 1 : 0);
  if (flag_branches)
    for (const arc_info *arc : line->branches) {
      if (arc->unconditional || arc->call_non_return)
        continue;
      // "notexec" means the block before the branch did not run; "nottaken" means it ran but
      // control went another way.
      const char *branch_type = !arc->source->count ? "notexec" : arc->count > 0 ? "taken" : "nottaken";
      fprintf(f, "branch:%d,%s\n", line_num, branch_type);
    }
}

void output_intermediate_file(FILE *f, source_info *src)
{
  fprintf(f, "version:%s\n", cuvo_version_text);
  fprintf(f, "file:%s\n", src->name.c_str());

  // Reorders the source's own list in place, which is why src is not const here.
  std::stable_sort(src->functions.begin(), src->functions.end(), function_line_start_cmp);
  for (const function_info *fn : src->functions)
    fprintf(f, "function:%d,%d,%s,%s\n", fn->start_line, fn->end_line,
            format_cuvo(fn->blocks.empty() ? 0 : fn->blocks[ENTRY_BLOCK].count, 0, -1), fn->get_name());

  functions_by_line fns(src);
  // Goes one past the last index of lines, so functions that start on that line are still handed
  // out; the test inside the loop keeps lines[n] within range.
  for (unsigned int n = 1; n <= src->lines.size(); n++) {
    for (const function_info *fn : fns.at(n))
      for (size_t i = 0; i < fn->group_lines.size(); i++)
        output_intermediate_line(f, &fn->group_lines[i], n + static_cast<unsigned int>(i));
    if (n < src->lines.size())
      output_intermediate_line(f, &src->lines[n], n);
  }
}

// Creates (or truncates) an annotated file that may hold a copy of a source
// whose permission bits are perm: the file gets no more than those, also
// when an earlier run left it with more.  Null when it cannot be made.
FILE *create_annotated_file(const char *name, mode_t perm)
{
  // The mode passed here applies to a newly created file, less the umask; an existing one is
  // emptied and keeps its old mode.
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, perm);
  if (fd < 0)
    return nullptr;
  struct stat st;
  // Takes away the bits an existing file has beyond perm: 0644 under a perm of 0640 becomes 0640.
  // This happens before any source text is written. Devices and other special files keep their
  // mode.
  if (fstat(fd, &st) != 0 ||
      (S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~perm) && fchmod(fd, st.st_mode & perm) != 0)) {
    close(fd);
    return nullptr;
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  FILE *f = fdopen(fd, "w");
  if (!f)
    close(fd);
  return f;
}

void output_cuvo_file(const char *file_name, source_info *src)
{
  std::string name = make_cuvo_file_name(file_name, src->coverage.name.c_str());
  if (src->coverage.lines) {
    FILE *source_file = open_source_text(src);
    // Used when the source cannot be opened, as the file then holds just the header lines.
    mode_t perm = 0666;
    struct stat st;
    // Asks the open stream and not the name, so the mode is that of the very file whose text is
    // copied.
    if (source_file && fstat(fileno(source_file), &st) == 0)
      perm = st.st_mode & 0666;
    FILE *f = create_annotated_file(name.c_str(), perm);
    if (!f) {
      fnotice(stderr, "Could not open output file '%s'\n", name.c_str());
      output_file_failed = 1;
      if (source_file)
        fclose(source_file);
      return;
    }
    // Must come before the first output on the stream.
    setvbuf(f, nullptr, _IOFBF, io_buffer_size);
    fnotice(stdout, "Creating '%s'\n", name.c_str());
    // Closes source_file, so it must not be used or closed after this call; the failure path above
    // closes it itself.
    output_lines(f, src, source_file);
    // Has to be read before fclose ends the stream. fclose is checked as well, because it writes
    // out the last buffered piece and can fail there.
    bool failed = ferror(f) != 0;
    if (fclose(f) != 0)
      failed = true;
    if (failed) {
      fnotice(stderr, "Error writing output file '%s'\n", name.c_str());
      output_file_failed = 1;
    }
  } else if (!notes_failed_in_batch) {
    // A source without executable lines has no annotated file, so one from an earlier run is
    // removed. After damaged notes the lack of lines proves nothing, and the old file stays.
    unlink(name.c_str());
    fnotice(stdout, "Removing '%s'\n", name.c_str());
  }
}

}  // namespace

// Makes the next use of each message look its translation up again.
void forget_report_texts()
{
  for (const char *&t : report_translations)
    t = nullptr;
}

// Searches the whole list, so unlike functions_by_line it can be asked for lines in any order.
std::vector<function_info *> source_info::get_functions_at_location(unsigned int line) const
{
  std::vector<function_info *> r;
  for (function_info *fn : functions)
    if (fn->start_line == line && fn->source_index == index)
      r.push_back(fn);
  std::stable_sort(r.begin(), r.end(), function_line_start_cmp);
  return r;
}

// Gives a percentage of bottom when decimal_places is 0 or more, and otherwise top as a count.
// Each kind has its own static buffer, so a result lasts until the next call of the same kind.
const char *format_cuvo(int64_t top, int64_t bottom, int decimal_places)
{
  static char percent_buffer[32];
  static char count_buffer[32];
  if (decimal_places >= 0) {
    // A part larger than its whole has no percentage. A bottom of 0 passes this test and counts as
    // a ratio of 0 below.
    if (bottom && top > bottom) {
      strcpy(percent_buffer, "NAN %");
      return percent_buffer;
    }
    float ratio = bottom ? static_cast<float>(top) / static_cast<float>(bottom) : 0.0f;
    // 100% in units of the last decimal place: 10000 for two places. Stopping at seven places
    // keeps it at 1,000,000,000 or less, within 32 bits.
    uint32_t limit = 100;
    for (int i = 0; i < decimal_places && i < 7; i++)
      limit *= 10;
    // Adding a half rounds to the nearest unit: 1 of 3 with two places gives 3333.8, cut to 3333,
    // or "33.33%". The range test that follows is negated so that NaN is caught too, since
    // converting such a value to an integer is undefined.
    float scaled = ratio * static_cast<float>(limit) + 0.5f;
    // A negative share (inconsistent counts) has no percentage either.
    if (!(scaled >= 0.0f && scaled < 4294967296.0f)) {
      strcpy(percent_buffer, "NAN %");
      return percent_buffer;
    }
    uint32_t percent = static_cast<uint32_t>(scaled);
    // Rounding must not hide a difference: with no decimals, 1 of 1,000,000 shows as 1% and not
    // 0%, and 999,999 of 1,000,000 as 99% and not 100%.
    if (percent == 0 && top != 0)
      percent = 1;
    else if (percent >= limit && top != bottom)
      percent = limit - 1;
    // "%.*u" with decimal_places + 1 digits at least, a point before the
    // last decimal_places of them, and "%", cut to the buffer: by hand, as
    // a percentage is formatted for every branch.
    char digits[16];
    char *p = digits + sizeof digits;
    do {
      *--p = static_cast<char>('0' + percent % 10);
      percent /= 10;
    } while (percent);
    const size_t have = static_cast<size_t>(digits + sizeof digits - p);
    const size_t places = static_cast<size_t>(decimal_places);
    // At least one digit has to stand before the point: 5 units with two places are filled up to
    // "005" and become "0.05%".
    const size_t width = have > places + 1 ? have : places + 1;
    std::string s(width - have, '0');
    s.append(p, have);
    if (places > 0)
      s.insert(s.size() - places, ".");
    s += '%';
    const size_t n = s.size() < sizeof percent_buffer ? s.size() : sizeof percent_buffer - 1;
    memcpy(percent_buffer, s.data(), n);
    percent_buffer[n] = 0;
    return percent_buffer;
  }

  if (flag_human_readable_numbers && top >= 1000) {
    static const char units[] = " kMGTPEZY";
    __int128 divisor = 1;
    int unit = 0;
    // Moves to the next unit until the rounded value is below 1000. 1500 gives "2k"; 999,600 would
    // round to 1000k, so it goes one further and gives "1M". The 128-bit sums cannot overflow for
    // a top near INT64_MAX.
    while (units[unit + 1] && static_cast<__int128>(top) + divisor / 2 >= divisor * 1000) {
      divisor *= 1000;
      unit++;
    }
    long long value = static_cast<long long>((static_cast<__int128>(top) + divisor / 2) / divisor);
    snprintf(count_buffer, sizeof count_buffer, "%lld%c", value, units[unit]);
    return count_buffer;
  }
  // "%ld", by hand: a count is formatted for nearly every line.
  char *p = count_buffer + sizeof count_buffer;
  *--p = 0;
  // Negated as unsigned, so INT64_MIN also comes out right.
  uint64_t v = top < 0 ? 0 - static_cast<uint64_t>(top) : static_cast<uint64_t>(top);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (top < 0)
    *--p = '-';
  return p;
}

void executed_summary(unsigned int lines, unsigned int executed)
{
  if (lines)
    fnotice(stdout, "Lines executed:%s of %d\n", format_cuvo(executed, lines, 2), lines);
  else
    fnotice(stdout, "No executable lines\n");
}

void function_summary(const coverage_info *coverage, const char *title)
{
  fnotice(stdout, "%s '%s'\n", title, coverage->name.c_str());
  executed_summary(static_cast<unsigned int>(coverage->lines), static_cast<unsigned int>(coverage->lines_executed));
  if (!flag_branches)
    return;
  if (coverage->branches) {
    // One percentage per message: a second format_cuvo call in the same argument list would
    // overwrite the first one's buffer.
    fnotice(stdout, "Branches executed:%s of %d\n", format_cuvo(coverage->branches_executed, coverage->branches, 2),
            coverage->branches);
    fnotice(stdout, "Taken at least once:%s of %d\n", format_cuvo(coverage->branches_taken, coverage->branches, 2),
            coverage->branches);
  } else {
    fnotice(stdout, "No branches\n");
  }
  if (coverage->calls)
    fnotice(stdout, "Calls executed:%s of %d\n", format_cuvo(coverage->calls_executed, coverage->calls, 2),
            coverage->calls);
  else
    fnotice(stdout, "No calls\n");
}

// Appends to out, so names can be joined. With flag_preserve_paths "../src/a.c" becomes
// "^#src#a.c"; without it, just "a.c".
void mangle_name(const char *name, std::string &out)
{
  if (!flag_preserve_paths) {
    out += lbasename(name);
    return;
  }
  // Every '/' becomes '#' and every ".." component '^'.
  const char *p = name;
  for (;;) {
    const char *end = strchr(p, '/');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.')
      out += '^';
    else
      out.append(p, len);
    if (!end)
      break;
    out += '#';
    p = end + 1;
  }
}

std::string make_cuvo_file_name(const char *input_name, const char *src_name)
{
  std::string name;
  if (flag_hash_filenames) {
    unsigned char md5[16];
    // The digest is taken from the full name and not the mangled one, so files with the same base
    // name in different directories get different output names.
    md5_buffer(src_name, strlen(src_name), md5);
    mangle_name(src_name, name);
    name += "##";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : md5) {
      name += hex[b >> 4];
      name += hex[b & 15];
    }
  } else {
    // Puts the operand in front, so a header used by several operands gets one file for each:
    // "main.c" and "inc/a.h" give "main.c##a.h.cuvo" without preserved paths. The operand's own
    // source gets no prefix.
    if (flag_long_names && input_name && strcmp(input_name, src_name) != 0) {
      mangle_name(input_name, name);
      name += "##";
    }
    mangle_name(src_name, name);
  }
  name += ".cuvo";
  return name;
}

void generate_results(const char *file_name)
{
  for (function_info *fn : functions) {
    coverage_info coverage;
    coverage.name = fn->get_name();
    // Called for each function even when no summary is wanted; a null coverage then stands for no
    // totals.
    add_line_counts(flag_function_summary ? &coverage : nullptr, fn);
    if (flag_function_summary) {
      function_summary(&coverage, "Function");
      fnotice(stdout, "\n");
    }
  }

  std::string display;
  auto it = std::find_if(names.begin(), names.end(), [&](const name_map &m) { return m.name == file_name; });
  if (it != names.end())
    display = sources[it->src].coverage.name;
  else
    display = canonicalize_name(file_name);

  // An operand whose notes were damaged gets no intermediate file: the one
  // an earlier good run wrote stays.
  FILE *out = nullptr;
  std::string out_name;
  if (flag_cuvo_file && flag_intermediate_format && !notes_failed_in_batch) {
    out_name = std::string(lbasename(display.c_str())) + ".cuvo";
    // Created in the current directory under the base name alone. If that fails, the function
    // returns before any file summary is printed.
    out = fopen(out_name.c_str(), "w");
    if (!out) {
      fnotice(stderr, "Cannot open intermediate output file %s\n", out_name.c_str());
      output_file_failed = 1;
      return;
    }
  }

  for (source_info &src : sources) {
    if (flag_relative_only && !src.coverage.name.empty() && src.coverage.name[0] == '/')
      continue;
    // Must come before the summary and the annotated file, which both read src.coverage.
    accumulate_line_counts(&src);
    function_summary(&src.coverage, "File");
    if (flag_cuvo_file) {
      if (flag_intermediate_format) {
        // Null when the notes were damaged: the summaries are still printed, but nothing is
        // written.
        if (out)
          output_intermediate_file(out, &src);
      } else
        output_cuvo_file(display.c_str(), &src);
      fnotice(stdout, "\n");
    }
  }

  if (out) {
    bool failed = ferror(out) != 0;
    // fclose stands first so that it runs even after an earlier write error; the other way round,
    // a failed stream would be left open.
    if (fclose(out) != 0 || failed) {
      fnotice(stderr, "Error writing output file '%s'\n", out_name.c_str());
      output_file_failed = 1;
    }
  }
}
