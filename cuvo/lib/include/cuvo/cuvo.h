// cuvo's coverage model and the steps of a run: loading notes and
// counter-data files into function records, solving every function's arc
// counts, attributing counts to source lines, and writing the summaries and
// the annotated or intermediate output files.  The program is single-
// threaded and keeps its state in the process-wide variables below, which
// live for one batch of operands (the option flags and the run totals for
// the whole run).
#ifndef CUVO_CUVO_H
#define CUVO_CUVO_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct block_info;
struct function_info;

// The arena of a batch: the flow graphs and line lists of its functions
// are carved from it, never freed one by one, and go all at once with
// release_structures.  A run over one large source makes millions of them.
void *cuvo_batch_alloc(size_t bytes);
template <class T>
struct batch_allocator {
  static_assert(alignof(T) <= 8, "the batch arena aligns to 8");
  using value_type = T;
  batch_allocator() = default;
  template <class U>
  batch_allocator(const batch_allocator<U> &)
  {
  }
  T *allocate(size_t n) { return static_cast<T *>(cuvo_batch_alloc(n * sizeof(T))); }
  void deallocate(T *, size_t) {}
  bool operator==(const batch_allocator &) const { return true; }
};
template <class T>
using batch_vector = std::vector<T, batch_allocator<T>>;

struct arc_info {
  block_info *source;
  block_info *destination;
  int64_t count;
  // Work copy of the count for the search of loops on one line.
  int64_t cycle_count;
  unsigned int count_known : 1;
  unsigned int on_tree : 1;
  unsigned int fake : 1;
  unsigned int fall_through : 1;
  unsigned int throw_arc : 1;
  unsigned int call_non_return : 1;
  unsigned int nonlocal_return : 1;
  unsigned int unconditional : 1;
  arc_info *next_out;  // in the source's successor list
  arc_info *next_in;   // in the destination's predecessor list
};

// Source positions of a block: the lines it covers in one source file.
struct block_location_info {
  unsigned int source_file_idx;
  batch_vector<unsigned int> lines;
};

struct block_info {
  arc_info *successors;
  arc_info *predecessors;
  // Arcs whose count is not yet known.
  int64_t unsolved_out;
  int64_t unsolved_in;
  unsigned int id;
  int64_t count;
  unsigned int count_known : 1;
  unsigned int on_solved_list : 1;
  unsigned int on_unsolved_list : 1;
  // Reachable from the entry only through fake or throw arcs.
  unsigned int exceptional : 1;
  unsigned int call_site : 1;
  unsigned int call_return : 1;
  unsigned int nonlocal_return : 1;
  batch_vector<block_location_info> locations;
  block_info *next_in_list;
  // While the loops of a line are searched: 1 + the block's place among the
  // line's blocks, else 0.
  unsigned int search_slot;
};

constexpr unsigned int ENTRY_BLOCK = 0;
constexpr unsigned int EXIT_BLOCK = 1;

struct line_info {
  int64_t count = 0;
  batch_vector<arc_info *> branches;
  batch_vector<block_info *> blocks;
  unsigned int exists : 1 = 0;
  unsigned int unexceptional : 1 = 0;
  unsigned int has_unexecuted_block : 1 = 0;

  bool has_block(const block_info *b) const;
};

struct function_info {
  std::string name;
  std::string demangled_name;  // with -m; the name itself when nothing demangles
  unsigned int ident = 0;
  unsigned int lineno_checksum = 0;
  unsigned int cfg_checksum = 0;
  unsigned int has_throw_arcs : 1 = 0;
  unsigned int artificial : 1 = 0;
  unsigned int in_group : 1 = 0;
  batch_vector<block_info> blocks;
  unsigned int executed_block_count = 0;
  batch_vector<int64_t> arc_counts;
  unsigned int start_line = 0;
  unsigned int start_column = 0;
  unsigned int end_line = 0;
  unsigned int source_index = 0;
  batch_vector<line_info> group_lines;
  // The arcs of the flow graph lie in the batch arena, one array per ARCS
  // record (its arcs never move).

  bool is_artificial() const { return artificial; }
  bool group_line_p(unsigned int line, unsigned int source) const;
  // The name shown in reports: demangled with -m.
  const char *get_name() const;
};

struct coverage_info {
  int lines = 0;
  int lines_executed = 0;
  int branches = 0;
  int branches_executed = 0;
  int branches_taken = 0;
  int calls = 0;
  int calls_executed = 0;
  std::string name;
};

struct source_info {
  unsigned int index = 0;
  std::string name;  // canonical; the file opened for the source text
  int64_t mtime = 0;
  std::vector<line_info> lines;
  coverage_info coverage;  // coverage.name: the name shown in reports
  std::vector<function_info *> functions;
  // The highest line number any notes file named for this source: the
  // line table is sized from it.
  unsigned int highest_line = 0;

  std::vector<function_info *> get_functions_at_location(unsigned int line) const;
};

struct name_map {
  std::string name;
  unsigned int src;
};

// ---- Options (set by the command line) ------------------------------------
extern int flag_all_blocks;              // -a
extern int flag_branches;                // -b
extern int flag_counts;                  // -c
extern int flag_function_summary;        // -f
extern int flag_intermediate_format;     // -i
extern int flag_human_readable_numbers;  // -j
extern int flag_use_colors;              // -k
extern int flag_long_names;              // -l
extern int flag_demangled_names;         // -m
extern int flag_cuvo_file;               // output files wanted (cleared by -n)
extern int flag_preserve_paths;          // -p
extern int flag_relative_only;           // -r
extern int flag_unconditional;           // -u
extern int flag_verbose;                 // -w
extern int flag_hash_filenames;          // -x
extern int flag_display_progress;        // -d
extern int multiple_files;
extern const char *object_directory;
extern const char *source_prefix;
extern size_t source_length;

// ---- The batch ------------------------------------------------------------
extern std::vector<function_info *> functions;
extern std::vector<source_info> sources;
extern std::vector<name_map> names;

// The current operand's files.
extern char *bbg_file_name;
extern char *da_file_name;
extern time_t bbg_file_time;
extern unsigned int bbg_stamp;
extern unsigned int bbg_supports_has_unexecuted_blocks;

// Run totals, never reset.
extern int no_data_file;
extern unsigned int program_count;
extern unsigned int object_runs;

// Set when an operand's notes file could not be opened, was not a notes
// file or was corrupt: the run's exit status is then 1.
extern int notes_file_failed;
// The same for the operands of the current batch: its reports then remove
// no annotated file that an earlier run wrote.
extern int notes_failed_in_batch;
// Set when an output file could not be made or written: the run's exit
// status is then 1.
extern int output_file_failed;

// When set (fuzz targets), called with the message instead of ending the
// program on a corrupt summary histogram; it must not return.
extern void (*cuvo_fatal_hook)(const char *message);

// The version the texts show.
constexpr const char *cuvo_version_text = "8.3.0";

// ---- Loading --------------------------------------------------------------
// Reads bbg_file_name into functions, sources and names.
void read_graph_file();
// Adds the counts of da_file_name; 0 when the records ended normally or the
// file could not be opened, 1 after any other failure.
int read_count_file();
unsigned int find_source(const char *file_name);
// The name with "." components removed and ".." folded where the
// directory before it exists and is no symbolic link.
std::string canonicalize_name(const char *name);

// ---- Solving --------------------------------------------------------------
// Groups functions that start on one line, drops artificial ones, hands
// each with counts to its source, sizes the line tables and solves.
void process_all_functions();
void solve_flow_graph(function_info *fn);
void find_exception_blocks(function_info *fn);

// ---- Line accounting ------------------------------------------------------
void add_line_counts(coverage_info *coverage, function_info *fn);
void accumulate_line_counts(source_info *src);
void accumulate_line_info(line_info *line, source_info *src, bool add_coverage);
int64_t get_cycles_count(line_info &linfo, bool handle_negative = true);

// ---- Reports --------------------------------------------------------------
void generate_results(const char *file_name);
// A percentage of top in bottom with the decimal places, or a count when
// decimal_places is negative.  The text lives in a static buffer (one for
// percentages, one for counts) until the next call of the same kind.
const char *format_cuvo(int64_t top, int64_t bottom, int decimal_places);
void function_summary(const coverage_info *coverage, const char *title);
void executed_summary(unsigned int lines, unsigned int executed);
// The output-file form of a source name (see -p); appended to out.
void mangle_name(const char *name, std::string &out);
// The annotated file's name for a source shown as src_name, of the
// operand shown as input_name.
std::string make_cuvo_file_name(const char *input_name, const char *src_name);

// Destroys the batch: every function record, the source and name tables
// and the batch arena.
void release_structures();
// Back to the state at start-up, run totals and options included (tests and
// fuzz targets run many times in one process).
void cuvo_reset();

#endif
