// Basic-block counts: their records in the profile files, the execution
// count report and the annotated source listings.
#include "corefile.h"
#include "gmon.h"
#include "kaliper.h"
#include "sorting.h"
#include "sym-ids.h"
#include "symtab.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <trove/libtrove.h>
#include <unordered_map>
#include <vector>

// Carries basic-block counts from profile files to two reports. bb_read_rec adds each record's
// counts to the bb_addr and bb_calls slots of the symbol covering the address, and bb_write_blocks
// turns those slots back into records. print_exec_counts lists the slots directly, while
// print_annotated_source first builds a line_table for each source file, then has annotate_source
// copy the text with annotate_with_count supplying each line's prefix. The line counters and
// last_count are file-wide state passed between these steps, so files are handled one at a time
// and bb_reset restores the starting values.
struct line_table {
  // Keyed by line number; an entry points either into the symbol table or to a record in merged.
  std::unordered_map<int, sym_entry *> lines;
  // Records made for lines that hold several symbols.
  std::vector<sym_entry *> merged;
};

void line_table_free(line_table *table)
{
  if (!table)
    return;
  // Only the merged records are owned by the table and they come from xmalloc, hence free. The
  // other entries belong to the symbol table and must survive.
  for (sym_entry *s : table->merged)
    std::free(s);
  delete table;
}

namespace {

bool bb_warned;
int64_t num_executable_lines;
int64_t num_lines_executed;
// The count most recently seen while annotating. It carries over from line to line, so that a line
// on which no block starts can show the count of the block that runs into it.
uint64_t last_count;
bool first_file = true;

const char *nm(const sym_entry *s)
{
  return s->name ? s->name : "";
}

unsigned long ul(uint64_t v)
{
  return static_cast<unsigned long>(v);
}

// Skips a NUL-terminated text of a version 0 record; false at the end of
// the file.
bool skip_string(gmon_file *f)
{
  return f->in.cstr() != nullptr;
}

// Tells a read error from a plain end of file. The saved errno is put back first because perror
// words its message from it.
[[noreturn]] void entry_failed(gmon_file *f, const char *filename)
{
  if (f->read_error) {
    errno = f->read_errno;
    std::perror(filename);
    done(1);
  }
  gmon_eof(filename);
}

}  // namespace

void bb_read_rec(gmon_file *f, const char *filename)
{
  unsigned int nblocks;
  if (gmon_io_read_32(f, &nblocks))
    gmon_eof(filename);
  if (gmon_file_version == 0 && !skip_string(f))
    gmon_eof(filename);
  // Version 0 entries hold the count before the address, later ones the address before the count.
  for (unsigned int b = 0; b < nblocks; ++b) {
    uint64_t addr, ncalls;
    if (gmon_file_version == 0) {
      // Count and address in the writer's own layout, two texts and a
      // line number nobody needs any more.
      unsigned char raw[8];
      unsigned char line[4];
      if (gmon_io_read(f, raw, 8))
        entry_failed(f, filename);
      std::memcpy(&ncalls, raw, 8);
      if (gmon_io_read(f, raw, 8))
        entry_failed(f, filename);
      std::memcpy(&addr, raw, 8);
      if (!skip_string(f) || !skip_string(f) || gmon_io_read(f, line, 4))
        entry_failed(f, filename);
    } else if (gmon_io_read_vma(f, &addr) || gmon_io_read_vma(f, &ncalls)) {
      entry_failed(f, filename);
    }

    if (line_granularity) {
      sym_entry *sym = sym_lookup(&symtab, addr);
      if (!sym)
        continue;
      DBG(BBDEBUG, std::printf("[bb_read_rec] 0x%lx->0x%lx (%s:%d) cnt=%lu\n", ul(addr), ul(sym->addr), nm(sym),
                               sym->line_num, ul(ncalls)));
      // A zero address marks a free slot, and slots fill from the front, so the other loops stop
      // at the first zero. A repeated address adds to its slot, which also joins counts that were
      // split on writing. An address that is new when all NBBS slots are taken is not recorded.
      for (int i = 0; i < NBBS; i++)
        if (!sym->bb_addr[i] || sym->bb_addr[i] == addr) {
          sym->bb_addr[i] = addr;
          sym->bb_calls[i] += ncalls;
          break;
        }
    } else if (!bb_warned) {
      bb_warned = true;
      std::fprintf(stderr, "%s: warning: ignoring basic-block exec counts (use -l or --line)\n", whoami);
    }
  }
}

void bb_write_blocks(FILE *ofp, const char *filename)
{
  // A count larger than an address-sized field goes out as several
  // entries for one address, which readers add up again.
  uint64_t max = gmon_vma_max();
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; ++sym)
    for (int i = 0; i < NBBS && sym->bb_addr[i]; i++) {
      uint64_t left = sym->bb_calls[i];
      // With a limit of 0xffffffff, a count of 0x100000001 becomes the entries 0xffffffff and 2.
      // The test comes last so that a count of zero still yields one entry.
      do {
        uint64_t part = left > max ? max : left;
        left -= part;
        entries.emplace_back(sym->bb_addr[i], part);
      } while (left);
    }
  size_t at = 0;
  // The number of entries is a 32-bit field, so a longer list is spread over several tagged
  // records. With no entries at all, one record with a count of zero is written.
  do {
    size_t n = entries.size() - at;
    if (n > 0xffffffffu)
      n = 0xffffffffu;
    if (gmon_io_write_8(ofp, GMON_TAG_BB_COUNT) || gmon_io_write_32(ofp, static_cast<unsigned int>(n)))
      gmon_write_failed(filename);
    for (size_t i = at; i < at + n; i++)
      if (gmon_io_write_vma(ofp, entries[i].first) || gmon_io_write_vma(ofp, entries[i].second))
        gmon_write_failed(filename);
    at += n;
  } while (at < entries.size());
}

void print_exec_counts()
{
  begin_report();
  std::vector<sym_entry *> sorted_bbs;
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; ++sym)
    if (sym_selected(INCL_EXEC, EXCL_EXEC, sym->addr))
      sorted_bbs.push_back(sym);
  safe_stable_sort(sorted_bbs, [](const sym_entry *l, const sym_entry *r) {
    if (l->file && r->file) {
      int c = filename_cmp(l->file->name, r->file->name);
      if (c)
        return c < 0;
      if (l->line_num != r->line_num)
        return l->line_num < r->line_num;
    }
    return l->addr < r->addr;
  });
  for (sym_entry *sym : sorted_bbs) {
    const char *file = sym->file ? sym->file->name : "<unknown>";
    // One line for the symbol's own calls, then one for each of its blocks; ignore_zeros drops the
    // zero ones separately, so a block can be listed without its symbol.
    if (sym->ncalls > 0 || !ignore_zeros)
      std::printf("%s:%d: (%s:0x%lx) %lu executions\n", file, sym->line_num, nm(sym), ul(sym->addr), ul(sym->ncalls));
    for (int j = 0; j < NBBS && sym->bb_addr[j]; j++)
      if (sym->bb_calls[j] > 0 || !ignore_zeros)
        std::printf("%s:%d: (%s:0x%lx) %lu executions\n", file, sym->line_num, nm(sym), ul(sym->bb_addr[j]),
                    ul(sym->bb_calls[j]));
  }
}

namespace {

sym_entry *line_entry(const source_file *sf, int line_num)
{
  if (!sf->line || line_num > sf->num_lines)
    return nullptr;
  auto it = sf->line->lines.find(line_num);
  return it == sf->line->lines.end() ? nullptr : it->second;
}

// The annotation of one line: its execution counts, right-aligned in
// width columns and followed by " -> ", or blanks for a line without code.
void annotate_with_count(char *buf, unsigned int width, int line_num, source_file *sf)
{
  // buf must have room for width + 1 characters, since each path below ends it with a NUL.
  sym_entry *b = line_entry(sf, line_num);
  if (!b) {
    std::memset(buf, ' ', width);
    buf[width] = '\0';
    return;
  }
  ++num_executable_lines;
  std::string text;
  std::optional<uint64_t> last_print;
  uint64_t ncalls = 0;
  bool ncalls_set = false;

  if (b->is_func) {
    text = std::to_string(b->ncalls);
    last_count = b->ncalls;
    last_print = last_count;
    ncalls = b->ncalls;
    // Three values run side by side: text is what gets shown, last_print the last number put
    // there, and ncalls the sum compared with bb_min_calls.
    ncalls_set = true;
  } else if (bb_annotate_all_lines && b->bb_addr[0] && b->bb_addr[0] > b->addr) {
    // The line begins inside the previous block.
    text = std::to_string(last_count);
    last_print = last_count;
    ncalls = last_count;
    ncalls_set = true;
  }

  for (int i = 0; i < NBBS && b->bb_addr[i]; i++) {
    last_count = b->bb_calls[i];
    if (!ncalls_set) {
      ncalls = 0;
      ncalls_set = true;
    }
    ncalls += last_count;
    // Equal neighbours are shown once when all lines are annotated, though they still count in the
    // sum. A function called 5 times with block counts 5 and 3 shows "5,3" with ncalls 13; without
    // the option it shows "5,5,3".
    if (bb_annotate_all_lines && last_print && last_count == *last_print)
      continue;
    if (!text.empty())
      text += ',';
    text += std::to_string(last_count);
    last_print = last_count;
  }

  // The line has a symbol but is no function start and no block begins on it, so it repeats the
  // count of the block before it.
  if (bb_annotate_all_lines && text.empty()) {
    text = std::to_string(last_count);
    ncalls = last_count;
    ncalls_set = true;
  }

  if (!ncalls_set) {
    std::memset(buf, ' ', width);
    buf[width] = '\0';
    return;
  }
  ++num_lines_executed;
  // The sum decides, not the single counts, and the marker replaces the whole list.
  if (ncalls < bb_min_calls)
    text = "#####";
  text += " -> ";
  // Text that is too long keeps its first width characters, so the arrow may be cut off. Shorter
  // text is padded on the left: in 16 columns "5,3 -> " takes 7 and gets 9 blanks.
  if (text.size() >= width) {
    std::memcpy(buf, text.data(), width);
    buf[width] = '\0';
  } else {
    size_t pad = width - text.size();
    std::memset(buf, ' ', pad);
    std::memcpy(buf + pad, text.c_str(), text.size() + 1);
  }
}

// Returns the stream the annotated text went to, so that the caller can append its tables, or
// nullptr if a file could not be opened. The stream is stdout or a new file that the caller has to
// close.
FILE *annotate_source(source_file *sf, unsigned int max_width,
                      void (*annote)(char *, unsigned int, int, source_file *), source_file *arg)
{
  // The recorded name, then (for a relative name) each search directory
  // with it, then (for a name with directories) each search directory
  // with its last component.
  std::vector<std::string> tries{sf->name};
  const char *base = std::strrchr(sf->name, '/');
  if (sf->name[0] != '/')
    for (search_dir *d = src_search_list.head; d; d = d->next)
      tries.push_back(std::string(d->path) + "/" + sf->name);
  if (base)
    for (search_dir *d = src_search_list.head; d; d = d->next)
      tries.push_back(std::string(d->path) + "/" + (base + 1));

  // The names come from the image: a FIFO, device or directory that one
  // leads to is passed over, never read.
  FILE *ifp = nullptr;
  int err = ENOENT;
  for (const std::string &fname : tries) {
    DBG(SRCDEBUG, std::printf("[annotate_source]: looking for %s, trying %s\n", sf->name, fname.c_str()));
    ifp = fopen_found_file(fname.c_str(), "rb");
    if (ifp)
      break;
    // Kept because later calls may change errno; the error of the last name tried decides the
    // message.
    err = errno;
  }
  if (!ifp) {
    if (err == ENOENT) {
      std::fprintf(stderr, "%s: could not locate `%s'\n", whoami, sf->name);
    } else {
      errno = err;
      std::perror(sf->name);
    }
    return nullptr;
  }

  FILE *ofp = stdout;
  if (create_annotation_files) {
    // The directory part is dropped, so "a/b.c" is written to "b.c-ann" in the current directory.
    std::string filename = std::string(base ? base + 1 : sf->name) + "-ann";
    ofp = fopen_found_file(filename.c_str(), "w");
    if (!ofp) {
      std::perror(filename.c_str());
      std::fclose(ifp);
      return nullptr;
    }
  } else {
    if (first_file)
      first_file = false;
    else
      std::fputc('\n', ofp);
    if (first_output)
      first_output = 0;
    else
      std::fprintf(ofp, "\f\n");
    std::fprintf(ofp, "*** File %s:\n", sf->name);
  }

  std::vector<char> annotation(max_width + 1);
  int line_num = 1;
  // Kept outside the read loop so that a line crossing two buffers gets one annotation. The prefix
  // is written only once a character of the line has arrived, so nothing follows the final newline
  // and an empty file gets none.
  bool new_line = true;
  char buf[8192];
  size_t nread;
  while ((nread = std::fread(buf, 1, sizeof buf, ifp)) > 0)
    for (size_t i = 0; i < nread; ++i) {
      if (new_line) {
        annote(annotation.data(), max_width, line_num, arg);
        std::fputs(annotation.data(), ofp);
        ++line_num;
      }
      new_line = buf[i] == '\n';
      std::fputc(buf[i], ofp);
    }
  std::fclose(ifp);
  return ofp;
}

}  // namespace

void print_annotated_source()
{
  // num_lines becomes the highest line of any selected symbol. This must be complete before the
  // tables are made, since a file left at zero gets no table and its symbols are skipped below.
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; ++sym)
    if (sym->file && sym->line_num > sym->file->num_lines && sym_selected(INCL_ANNO, EXCL_ANNO, sym->addr))
      sym->file->num_lines = sym->line_num;

  for (source_file *sf = first_src_file; sf; sf = sf->next)
    if (sf->num_lines > 0 && !sf->line)
      sf->line = new line_table;

  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; ++sym) {
    if (!sym->file || !sym->file->num_lines || !sym_selected(INCL_ANNO, EXCL_ANNO, sym->addr))
      continue;
    // Lines before the first are not lines of the file.
    if (sym->line_num < 1)
      continue;
    source_file *sf = sym->file;
    sf->ncalls += sym->ncalls;
    sym_entry *&slot = sf->line->lines[sym->line_num];
    if (!slot) {
      slot = sym;
    } else if (!slot->addr) {
      slot->ncalls += sym->ncalls;
    } else {
      auto *merged = static_cast<sym_entry *>(xmalloc(sizeof(sym_entry)));
      *merged = *slot;
      merged->addr = 0;
      merged->ncalls += sym->ncalls;
      sf->line->merged.push_back(merged);
      slot = merged;
    }
  }

  for (source_file *sf = first_src_file; sf; sf = sf->next) {
    if (!sf->num_lines || (ignore_zeros && sf->ncalls == 0))
      continue;
    // annotate_with_count advances both counters while the file is copied, so they are cleared for
    // each file and read only after annotate_source returns.
    num_executable_lines = num_lines_executed = 0;
    FILE *ofp = annotate_source(sf, 16, annotate_with_count, sf);
    if (!ofp)
      continue;
    if (bb_table_length > 0) {
      std::fprintf(ofp, "\n\nTop %d Lines:\n\n     Line      Count\n\n", bb_table_length);
      std::vector<sym_entry *> sorted;
      for (auto &[line, sym] : sf->line->lines)
        sorted.push_back(sym);
      // The map yields its entries in no fixed order; the line number settles equal counts and
      // makes the listing repeatable.
      safe_stable_sort(sorted, [](const sym_entry *l, const sym_entry *r) {
        if (l->ncalls != r->ncalls)
          return l->ncalls > r->ncalls;
        return l->line_num < r->line_num;
      });
      size_t n = std::min<size_t>(static_cast<size_t>(bb_table_length), static_cast<size_t>(sf->num_lines));
      for (size_t i = 0; i < n && i < sorted.size(); i++) {
        // Counts fall from here on, so the first zero ends the list.
        if (sorted[i]->ncalls == 0)
          break;
        std::fprintf(ofp, "%9d %10lu\n", sorted[i]->line_num, ul(sorted[i]->ncalls));
      }
    }
    // Freed only after the table of top lines, whose pointers may lead to merged records.
    line_table_free(sf->line);
    sf->line = nullptr;

    std::fprintf(ofp, "\nExecution Summary:\n\n");
    std::fprintf(ofp, "%9ld   Executable lines in this file\n", static_cast<long>(num_executable_lines));
    std::fprintf(ofp, "%9ld   Lines executed\n", static_cast<long>(num_lines_executed));
    // A file without executable lines counts as 100 percent, which also avoids dividing by zero; 3
    // lines out of 4 give 75.00.
    std::fprintf(ofp, "%9.2f   Percent of the file executed\n",
                 num_executable_lines
                     ? 100.0 * static_cast<double>(num_lines_executed) / static_cast<double>(num_executable_lines)
                     : 100.0);
    std::fprintf(ofp, "\n%9lu   Total number of line executions\n", ul(sf->ncalls));
    std::fprintf(ofp, "%9.2f   Average executions per line\n",
                 num_executable_lines ? static_cast<double>(sf->ncalls) / static_cast<double>(num_executable_lines)
                                      : 0.0);
    // Buffered output may fail only when the file is closed, so the result is checked. stdout
    // stays open for the next file.
    if (ofp != stdout && std::fclose(ofp) != 0)
      std::perror(sf->name);
  }
}

void bb_reset()
{
  bb_warned = false;
  num_executable_lines = num_lines_executed = 0;
  last_count = 0;
  first_file = true;
}
