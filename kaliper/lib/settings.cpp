// The settings of a run, how a run ends, and the text pool.
#include "kaliper.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <trove/libtrove.h>
#include <vector>

// Holds the process-wide settings and the few services that share them. The initial values here
// are the defaults of a first run, and settings_reset repeats them for later runs, so a changed
// default must be changed in both places. Text from kal_strdup belongs to a pool that
// strings_reset empties separately.
const char *whoami = "kaliper";
int output_style;
int debug_level;
int file_format = FF_AUTO;
const char *a_out_name = "a.out";
const char *gmon_name = "gmon.out";
const char *external_symbol_table;
const char *function_mapping_file;
int line_granularity;
int ignore_static_funcs;
int ignore_non_functions;
int ignore_direct_calls;
int ignore_zeros = 1;
int print_descriptions = 1;
int bsd_style_output;
int print_path;
int inline_file_names;
int demangle = 1;
int bb_annotate_all_lines;
int create_annotation_files;
int output_width = 80;
int bb_table_length = 10;
uint64_t bb_min_calls = 1;
search_list src_search_list;
int first_output = 1;
int gmon_input;

// settings_reset leaves this alone, so a hook installed once serves many runs.
void (*done_hook)(int status);

void done(int status)
{
  // A report cut short by a full disk or a closed pipe must not end with
  // status 0.
  status = stdout_check(whoami, status);
  // The hook has to leave by a throw or a jump; if it returned, the process would exit.
  if (done_hook)
    done_hook(status);
  std::exit(status);
}

void begin_report()
{
  if (first_output)
    first_output = 0;
  else
    std::printf("\f\n");
}

namespace {
// Growth moves only the owning pointers, never the characters, so addresses already handed out
// stay valid.
std::vector<std::unique_ptr<char[]>> &pool()
{
  static std::vector<std::unique_ptr<char[]>> texts;
  return texts;
}
}  // namespace

const char *kal_strdup(const char *text)
{
  size_t n = std::strlen(text) + 1;
  pool().emplace_back(new char[n]);
  std::memcpy(pool().back().get(), text, n);
  return pool().back().get();
}

void strings_reset()
{
  pool().clear();
}

void settings_reset()
{
  whoami = "kaliper";
  output_style = 0;
  debug_level = 0;
  file_format = FF_AUTO;
  a_out_name = "a.out";
  gmon_name = "gmon.out";
  external_symbol_table = nullptr;
  function_mapping_file = nullptr;
  line_granularity = 0;
  ignore_static_funcs = 0;
  ignore_non_functions = 0;
  ignore_direct_calls = 0;
  ignore_zeros = 1;
  print_descriptions = 1;
  bsd_style_output = 0;
  print_path = 0;
  inline_file_names = 0;
  demangle = 1;
  bb_annotate_all_lines = 0;
  create_annotation_files = 0;
  output_width = 80;
  bb_table_length = 10;
  bb_min_calls = 1;
  for (search_dir *d = src_search_list.head; d;) {
    search_dir *next = d->next;
    std::free(d->path);
    std::free(d);
    d = next;
  }
  // Clears the tail too; search_list_append would otherwise write through a freed node.
  src_search_list = {};
  first_output = 1;
  gmon_input = 0;
}

void prefer_huge_pages(void *block, size_t bytes)
{
  constexpr uintptr_t huge = uintptr_t{2} << 20;
  // Rounds the start up and the end down to 2 MB: 5 MB at 0x300000 gives 0x400000 to 0x800000, two
  // whole pages.
  uintptr_t from = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge - 1);
  // A small block may hold no whole page, and to can then lie below from, where the subtraction
  // would wrap.
  if (to > from)
    madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}
