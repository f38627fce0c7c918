// cuvo-tool's in-memory profiles and the operations on them.
//
// A profile is a directory tree of counter-data files, one per
// instrumented object; in memory it is a list of cuvo_info, one per file,
// each holding per function the counters of every counter kind.  The tree
// is read (cuvo_read_profile_dir), merged with another one or scaled
// (cuvo_profile_merge, cuvo_profile_scale, cuvo_profile_normalize),
// written back into an output directory (cuvo_output_files), or compared
// with another one (cuvo_profile_overlap).
//
// Counter kinds and their values:
//   0 arcs, 1 interval, 2 pow2, 5 average: counts, added on merge
//   3 single, 4 indirect_call: triples (value, count, total)
//   6 ior: bit masks, or-ed
//   7 time_profiler: first-call order (0 = never), the smallest non-zero wins
//   8 indirect_call_topn: groups of 9, an eviction count and 4 pairs
//     (target, count), kept sorted by count
//
// Everything is single-threaded with process-wide state, as in the rest
// of the coverage library.
#ifndef CUVO_CUVO_PROFILE_H
#define CUVO_CUVO_PROFILE_H

#include <cuvo/cuvo-io.h>
#include <cuvo/cuvo-summary.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr unsigned int CUVO_COUNTER_ARCS = 0;
constexpr unsigned int CUVO_COUNTER_SINGLE = 3;
constexpr unsigned int CUVO_COUNTER_INDIRECT_CALL = 4;
constexpr unsigned int CUVO_COUNTER_IOR = 6;
constexpr unsigned int CUVO_COUNTER_TIME_PROFILER = 7;
constexpr unsigned int CUVO_COUNTER_ICALL_TOPN = 8;
// Values per group of the kinds that come in groups (1: none).
constexpr uint32_t cuvo_counter_group[CUVO_COUNTERS] = {1, 1, 1, 3, 3, 1, 1, 1, 9};

struct cuvo_info;

struct cuvo_ctr_info {
  uint32_t num;     // number of 64-bit counters
  int64_t *values;  // owned
};

struct cuvo_fn_info {
  // The object that owns the entry; null for a function without data (an
  // empty FUNCTION record), which every consumer skips.
  const cuvo_info *key;
  uint32_t ident;
  uint32_t lineno_checksum;
  uint32_t cfg_checksum;
  // One slot per counter kind, indexed by kind; a kind that the function
  // lacks has num 0.
  cuvo_ctr_info ctrs[CUVO_COUNTERS];
};

using cuvo_merge_fn = void (*)(int64_t *counters, uint32_t n);

struct cuvo_info {
  uint32_t version;
  cuvo_info *next;
  uint32_t stamp;
  // The path relative to the profile directory, beginning with "./".
  char *file_name;
  // Per kind, its merge rule, or null when no function of the file has
  // counters of that kind: a kind is present exactly when its entry is set.
  cuvo_merge_fn merge[CUVO_COUNTERS];
  uint32_t n_functions;
  cuvo_fn_info **functions;  // in file order
};

// The entry of function i when obj owns it, else null.
inline cuvo_fn_info *cuvo_owned_function(const cuvo_info *obj, uint32_t i)
{
  cuvo_fn_info *fn = obj->functions[i];
  return fn && fn->key == obj ? fn : nullptr;
}

// ---- Reading ---------------------------------------------------------------

// Reads every counter-data file (name ending ".cvda") of the tree in
// dir, in name order; the list runs in the reverse order.  Files that
// cannot be opened, are not data files or are damaged, and directories and
// entries that cannot be read, are reported and left out.  Null when the
// directory cannot be read or holds no data file.
cuvo_info *cuvo_read_profile_dir(const char *dir, int);
// How many parts of the profiles read so far were left out that way: a
// run that had to leave any out fails.
unsigned int cuvo_profile_parts_left_out();
void cuvo_free_profile(cuvo_info *list);
// The -v of every sub-command: names each file read and function met.
void cuvo_set_verbose(int on = 1);
int cuvo_get_verbose();
// The part of path after its last "/".
const char *extract_file_basename(const char *path);

// ---- Merge, scale, normalize -------------------------------------------------

// The merge rules, by kind: target counters n, source values from the
// value buffer below, weighted by cuvo_merge_weight.
void __cuvo_merge_add(int64_t *counters, uint32_t n);
void __cuvo_merge_ior(int64_t *counters, uint32_t n);
void __cuvo_merge_time_profile(int64_t *counters, uint32_t n);
void __cuvo_merge_single(int64_t *counters, uint32_t n);
void __cuvo_merge_icall_topn(int64_t *counters, uint32_t n);
extern const cuvo_merge_fn ctr_merge_functions[CUVO_COUNTERS];

// The scaling rules, by kind: apply fn to the counts among the values.
using cuvo_scale_fn = int64_t (*)(int64_t value, void *data1, void *data2);
using cuvo_counter_op_fn = void (*)(int64_t *values, uint32_t n, cuvo_scale_fn fn, void *data1, void *data2);
void __cuvo_add_counter_op(int64_t *values, uint32_t n, cuvo_scale_fn fn, void *data1, void *data2);
void __cuvo_ior_counter_op(int64_t *values, uint32_t n, cuvo_scale_fn fn, void *data1, void *data2);
void __cuvo_time_profile_counter_op(int64_t *values, uint32_t n, cuvo_scale_fn fn, void *data1, void *data2);
void __cuvo_single_counter_op(int64_t *values, uint32_t n, cuvo_scale_fn fn, void *data1, void *data2);
void __cuvo_icall_topn_counter_op(int64_t *values, uint32_t n, cuvo_scale_fn fn, void *data1, void *data2);
extern const cuvo_counter_op_fn ctr_functions[CUVO_COUNTERS];

// (value + d / 2) / d * n, with n and d the int32 values pointed at; the
// result stops at the ends of the counter range.
int64_t int_scale(int64_t value, void *n, void *d);
// value * the float pointed at, in single precision, truncated.
int64_t fp_scale(int64_t value, void *factor, void *);

// The source of a merge rule.
extern const int64_t *cuvo_value_buf;
extern uint32_t cuvo_value_buf_pos;
extern uint32_t cuvo_value_buf_size;
extern uint32_t cuvo_merge_weight;
int64_t cuvo_read_counter_mem();
uint32_t cuvo_get_merge_weight();

// Merges source into target (same number of functions, matched by index)
// at the weight; 1 when some function was skipped for a mismatch.  A
// function that only the source has data for is copied into the target,
// multiplied by the weight.
int cuvo_merge(cuvo_info *target, const cuvo_info *source, uint32_t weight);
// Multiplies the targets by w1 and adds the sources at w2; a source that
// matches no target (by file name and function count) is appended to the
// targets, multiplied by w2.  Takes the source list: what is not appended
// is freed.  Weights are non-negative.  Returns 0.
int cuvo_profile_merge(cuvo_info *targets, cuvo_info *sources, int w1, int w2);
// Scales every counter by n/d (d not 0) or by factor (d = 0).
void cuvo_profile_scale(cuvo_info *list, float factor, int n, int d);
// Scales so that the largest arcs counter becomes value; 1 (the profile
// left as it is) when every arcs counter is 0, else 0.
int cuvo_profile_normalize(cuvo_info *list, int64_t value);
// Sorts the n / 2 pairs (value, count) by count, largest first, keeping
// the order of equal counts.
void cuvo_sort_n_vals(int64_t *pairs, uint32_t n);

// ---- Writing ---------------------------------------------------------------

// The summary of the arcs counters of the whole list, with its checksum
// (also the result); *max_length, when given, the longest file name.
uint32_t compute_summary(const cuvo_info *list, cuvo_summary *summary, size_t *max_length);
// The writer's messages, on standard error.
void cuvo_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes every object to its data file (relocated by CUVO_PREFIX and
// CUVO_PREFIX_STRIP), merging with a file of the same stamp already there.
// The result is the number of objects that could not be written.
int cuvo_do_dump(cuvo_info *list, int run_counted);
// Writes the list into dir (created when missing), replacing the data
// files there that this run writes; the result is the number of objects
// that could not be written.  Directory problems are fatal errors.
int cuvo_output_files(const char *dir, cuvo_info *list);
const char *cuvo_get_filename(const cuvo_info *obj);
// How a directory that data files are written into stands to an input
// directory, found by device and inode along both paths (so that symbolic
// links, hard-linked names and ".." do not hide it): the same directory,
// inside it (for a directory not yet made: where it would be made), or
// holding it.  Writing in any of these could change the input.
enum class cuvo_dir_relation { apart, same, inside, contains };
cuvo_dir_relation cuvo_output_dir_relation(const char *out, const char *in);
// The directory the data files of cuvo_output_files (dir) go into:
// CUVO_PREFIX when it is set (relative to dir unless absolute), else dir.
std::string cuvo_data_file_root(const char *dir);

// ---- Overlap ---------------------------------------------------------------

extern int overlap_func_level;        // -f
extern int overlap_use_fullname;      // -F
extern int overlap_hot_only;          // -h
extern int overlap_obj_level;         // -o
extern double overlap_hot_threshold;  // -t, default 0.005

// Whether no arcs counter of obj is above threshold.
bool cuvo_info_count_all_cold(const cuvo_info *obj, int64_t threshold);
// Prints the per-object and per-function report and the statistics;
// returns the program-level overlap (1 for identical profiles).
double calculate_overlap(cuvo_info *p1, cuvo_info *p2);
// calculate_overlap, then the program-level line when it is above 0.
double cuvo_profile_overlap(cuvo_info *p1, cuvo_info *p2);

#endif
