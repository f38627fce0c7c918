// kaliper's process-wide settings, report and input bits, trace switches
// and the way a run ends.  The program is single-threaded; the settings are
// written while options are parsed and only read by the reports.
#ifndef KALIPER_H
#define KALIPER_H

#include <cstdint>
#include <cstdio>

// Reports asked for (output_style).
constexpr int OUT_FLAT = 0x1;
constexpr int OUT_GRAPH = 0x2;
constexpr int OUT_SUM = 0x4;
constexpr int OUT_EXEC = 0x8;
constexpr int OUT_ANNO = 0x10;
constexpr int OUT_INFO = 0x20;
constexpr int OUT_FUNC_ORDER = 0x40;
constexpr int OUT_FILE_ORDER = 0x80;

// Kinds of data read from the profile files (gmon_input).
constexpr int INPUT_HIST = 0x1;
constexpr int INPUT_ARCS = 0x2;
constexpr int INPUT_BB = 0x4;

// Trace bits of debug_level.
constexpr int ANYDEBUG = 0x1;
constexpr int DFNDEBUG = 0x2;
constexpr int CYCLEDEBUG = 0x4;
constexpr int TALLYDEBUG = 0x10;
constexpr int TIMEDEBUG = 0x20;
constexpr int SAMPLEDEBUG = 0x40;
constexpr int AOUTDEBUG = 0x80;
constexpr int CALLDEBUG = 0x100;
constexpr int LOOKUPDEBUG = 0x200;
constexpr int PROPDEBUG = 0x400;
constexpr int BBDEBUG = 0x800;
constexpr int IDDEBUG = 0x1000;
constexpr int SRCDEBUG = 0x2000;

#define DBG(bits, stmt)         \
  do {                          \
    if (debug_level & (bits)) { \
      stmt;                     \
    }                           \
  } while (0)

// Profile file formats (file_format).
enum {
  FF_AUTO = 0,
  FF_MAGIC = 1,
  FF_BSD = 2,
  FF_BSD44 = 3,
  FF_PROF = 4,
};

struct search_dir {
  search_dir *next;
  char *path;
};

struct search_list {
  search_dir *head;
  search_dir *tail;
};

extern const char *whoami;
extern int output_style;
extern int debug_level;
extern int file_format;
extern const char *a_out_name;
extern const char *gmon_name;
extern const char *external_symbol_table;
extern const char *function_mapping_file;
extern int line_granularity;
extern int ignore_static_funcs;
extern int ignore_non_functions;
extern int ignore_direct_calls;
extern int ignore_zeros;
extern int print_descriptions;
extern int bsd_style_output;
extern int print_path;
extern int inline_file_names;
extern int demangle;
extern int bb_annotate_all_lines;
extern int create_annotation_files;
extern int output_width;
extern int bb_table_length;
extern uint64_t bb_min_calls;
extern search_list src_search_list;
extern int first_output;
extern int gmon_input;

// Ends the run with the status.  Standard output is flushed first; when
// that (or any earlier write to it) failed, the run ends with status 1
// after a message, so that a truncated report is never taken for a whole
// one.  When done_hook is set (tests, the fuzz target) it is called
// instead and must not return.
[[noreturn]] void done(int status);
extern void (*done_hook)(int status);

// The whole program: options, run order, reports; returns the exit status.
int kaliper_main(int argc, char **argv);

// Puts every setting and every table of the analyser back to its state at
// start-up, freeing what the run allocated (tests and the fuzz target run
// many times in one process).
void kaliper_reset();
void settings_reset();

// Prints the form-feed line that separates reports, except before the first.
void begin_report();

// Asks the kernel to back the whole 2 MB pages inside a large block with
// huge pages: the call graph is walked in an order unrelated to where its
// records lie, and on a big profile most of the walk's time goes to
// address-translation misses otherwise.  Only a hint; nothing changes
// where the kernel does not take it.
void prefer_huge_pages(void *block, size_t bytes);

// A copy of the text that lives until kaliper_reset.
const char *kal_strdup(const char *text);
void strings_reset();

#endif
