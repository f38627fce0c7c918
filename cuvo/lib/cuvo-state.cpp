// cuvo's process-wide state: the option flags, the records of the current
// batch and the run totals, and their release.
#include "cuvo-internal.h"

#include <cuvo/cuvo-io.h>

#include <trove/objalloc.h>

#include <cstdlib>
#include <new>

int flag_all_blocks;
int flag_branches;
int flag_counts;
int flag_function_summary;
int flag_intermediate_format;
int flag_human_readable_numbers;
int flag_use_colors;
int flag_long_names;
int flag_demangled_names;
int flag_cuvo_file = 1;
int flag_preserve_paths;
int flag_relative_only;
int flag_unconditional;
int flag_verbose;
int flag_hash_filenames;
int flag_display_progress;
int multiple_files;
const char *object_directory;
const char *source_prefix;
size_t source_length;

std::vector<function_info *> functions;
std::vector<source_info> sources;
std::vector<name_map> names;

char *bbg_file_name;
char *da_file_name;
time_t bbg_file_time;
unsigned int bbg_stamp;
unsigned int bbg_supports_has_unexecuted_blocks;

namespace {
// The records go with the program also when a fatal error ends it early.
struct release_at_exit {
  ~release_at_exit() { release_structures(); }
} release_guard;
}  // namespace

int no_data_file;
unsigned int program_count;
unsigned int object_runs;
int notes_file_failed;
int notes_failed_in_batch;
int output_file_failed;
void (*cuvo_fatal_hook)(const char *message);

bool line_info::has_block(const block_info *b) const
{
  for (const block_info *x : blocks)
    if (x == b)
      return true;
  return false;
}

bool function_info::group_line_p(unsigned int line, unsigned int source) const
{
  // A function that was never prepared has no group lines: its lines go to
  // the source's table like any other function's.
  return in_group && source == source_index && start_line <= line && line <= end_line && !group_lines.empty();
}

const char *function_info::get_name() const
{
  return flag_demangled_names ? demangled_name.c_str() : name.c_str();
}

namespace {
objalloc *batch_arena;
}  // namespace

void *cuvo_batch_alloc(size_t bytes)
{
  if (batch_arena == nullptr && (batch_arena = objalloc_create_sized(OBJALLOC_MAX_CHUNK)) == nullptr)
    throw std::bad_alloc();
  void *p = objalloc_alloc(batch_arena, bytes);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}

void release_structures()
{
  for (function_info *fn : functions)
    delete fn;
  functions.clear();
  sources.clear();
  names.clear();
  // Nothing of the batch refers to its arena any more.
  if (batch_arena != nullptr) {
    objalloc_free(batch_arena);
    batch_arena = nullptr;
  }
  forget_source_names();
  forget_function_idents();
  notes_failed_in_batch = 0;
}

void cuvo_reset()
{
  if (cuvo_var.stream)
    cuvo_close();
  release_structures();
  flag_all_blocks = flag_branches = flag_counts = flag_function_summary = 0;
  flag_intermediate_format = flag_human_readable_numbers = flag_use_colors = 0;
  flag_long_names = flag_demangled_names = flag_preserve_paths = flag_relative_only = 0;
  flag_unconditional = flag_verbose = flag_hash_filenames = flag_display_progress = 0;
  flag_cuvo_file = 1;
  multiple_files = 0;
  object_directory = nullptr;
  source_prefix = nullptr;
  source_length = 0;
  free(bbg_file_name);
  bbg_file_name = nullptr;
  free(da_file_name);
  da_file_name = nullptr;
  bbg_file_time = 0;
  bbg_stamp = 0;
  bbg_supports_has_unexecuted_blocks = 0;
  no_data_file = 0;
  program_count = 0;
  object_runs = 0;
  notes_file_failed = 0;
  output_file_failed = 0;
  forget_newer_source_notice();
  forget_report_texts();
}
