// Reading a profile directory: every counter-data file of the tree into one
// cuvo_info, its FUNCTION records into cuvo_fn_info entries and their
// COUNTERS records into the entries' slots of each kind.
//
// A data file is the header (magic, version, stamp), summaries (read and
// dropped: the writer computes its own), then per function a FUNCTION
// record (ident, lineno_checksum, cfg_checksum; or length 0 for a function
// without data) followed by one COUNTERS record per counter kind the object
// uses.  Files are opened read-only under a read lock, so reading a profile
// never changes it and a read-only profile can be read.  Damaged files
// (notes records, counters before any function or twice for one function,
// bodies that run past the end, groups cut short) are reported and left
// out whole; lesser faults (odd tags, size mismatches) only warned about.
#include "cuvo-profile-internal.h"

#include <cuvo/cuvo-rwio.h>

#include <diag/diagnostic-core.h>
#include <trove/libtrove.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace rw = cuvo_rw;

namespace {

int verbose;
unsigned int parts_left_out;

// What is known while one file is read.
struct reading_state {
  const char *path;  // as the walk gives it, for messages
  cuvo_ctr_info k_ctrs[CUVO_COUNTERS];
  bool k_ctrs_mask[CUVO_COUNTERS];  // kinds met anywhere in the file
  bool fn_kinds[CUVO_COUNTERS];     // kinds met in the current function
  cuvo_fn_info *curr_fn_info;
  uint32_t num_fn_info;
  std::vector<cuvo_fn_info *> fn_info;
  cuvo_info *curr_cuvo_info;
};
reading_state rs;
cuvo_info *cuvo_info_head;

void drop_k_ctrs()
{
  for (cuvo_ctr_info &c : rs.k_ctrs) {
    free(c.values);
    c = {0, nullptr};
  }
}

// Hands the counters read for the current function over to it.
void set_fn_ctrs(cuvo_fn_info *fn)
{
  for (unsigned int k = 0; k < CUVO_COUNTERS; k++)
    if (rs.k_ctrs_mask[k]) {
      fn->ctrs[k] = rs.k_ctrs[k];
      rs.k_ctrs[k] = {0, nullptr};
    }
  drop_k_ctrs();
}

void complete_function()
{
  if (!rs.curr_fn_info)
    return;
  set_fn_ctrs(rs.curr_fn_info);
  rs.fn_info.push_back(rs.curr_fn_info);
  rs.curr_fn_info = nullptr;
}

// The handlers return false when the file is damaged and must be left out
// (they have said why).
bool tag_function(uint32_t, uint32_t length)
{
  if (rs.num_fn_info)
    complete_function();
  auto *fn = static_cast<cuvo_fn_info *>(xcalloc(1, sizeof(cuvo_fn_info)));
  rs.curr_fn_info = fn;
  drop_k_ctrs();
  std::fill(std::begin(rs.fn_kinds), std::end(rs.fn_kinds), false);
  if (length) {
    fn->key = rs.curr_cuvo_info;
    fn->ident = rw::cuvo_read_unsigned();
    fn->lineno_checksum = rw::cuvo_read_unsigned();
    fn->cfg_checksum = rw::cuvo_read_unsigned();
  }
  rs.num_fn_info++;
  if (verbose)
    fnotice(stdout, "tag one function id=%d\n", static_cast<int>(fn->ident));
  return true;
}

bool tag_counters(uint32_t tag, uint32_t length)
{
  unsigned int kind = (tag - CUVO_TAG_COUNTER_BASE) >> 17;
  cuvo_module_assert("libcuvo-util", kind < CUVO_COUNTERS);
  if (!rs.num_fn_info) {
    warning(0, "%s:counters before any function, file skipped", rs.path);
    return false;
  }
  if (rs.fn_kinds[kind]) {
    warning(0, "%s:%s counters twice in one function, file skipped", rs.path, cuvo_counter_names[kind]);
    return false;
  }
  uint32_t n = length / 2;
  if (n % cuvo_counter_group[kind]) {
    warning(0, "%s:%u %s counters do not make groups of %u, file skipped", rs.path, n, cuvo_counter_names[kind],
            cuvo_counter_group[kind]);
    return false;
  }
  rs.k_ctrs_mask[kind] = rs.fn_kinds[kind] = true;
  cuvo_ctr_info &c = rs.k_ctrs[kind];
  c.num = n;
  c.values = n ? static_cast<int64_t *>(xmalloc(sizeof(int64_t) * n)) : nullptr;
  for (uint32_t i = 0; i < n; i++)
    c.values[i] = rw::cuvo_read_counter();
  return true;
}

bool tag_summary(uint32_t, uint32_t)
{
  cuvo_summary summary;
  if (rw::cuvo_read_summary(&summary))
    warning(0, "%s:corrupted profile info: summary histogram index is corrupt", rs.path);
  return true;
}

// Records of notes files have no place in a data file.
bool tag_notes_record(uint32_t tag, uint32_t)
{
  warning(0, "%s:notes record `%x' in a data file, file skipped", rs.path, tag);
  return false;
}

struct tag_format {
  uint32_t tag;
  const char *name;
  bool (*proc)(uint32_t tag, uint32_t length);
};

const tag_format tag_table[] = {
    {0, "NOP", nullptr},
    {0, "UNKNOWN", nullptr},
    {0, "COUNTERS", tag_counters},
    {CUVO_TAG_FUNCTION, "FUNCTION", tag_function},
    {CUVO_TAG_BLOCKS, "BLOCKS", tag_notes_record},
    {CUVO_TAG_ARCS, "ARCS", tag_notes_record},
    {CUVO_TAG_LINES, "LINES", tag_notes_record},
    {CUVO_TAG_OBJECT_SUMMARY, "OBJECT_SUMMARY", tag_summary},
    {CUVO_TAG_PROGRAM_SUMMARY, "PROGRAM_SUMMARY", tag_summary},
};

void free_info(cuvo_info *obj)
{
  for (uint32_t i = 0; i < obj->n_functions; i++)
    cuvo_free_fn_info(obj->functions[i]);
  free(obj->functions);
  free(obj->file_name);
  free(obj);
}

// Forgets a file being read: what was built of it goes.
void abandon_file()
{
  if (rs.curr_fn_info)
    rs.fn_info.push_back(rs.curr_fn_info);
  rs.curr_fn_info = nullptr;
  for (cuvo_fn_info *fn : rs.fn_info)
    cuvo_free_fn_info(fn);
  rs.fn_info.clear();
  drop_k_ctrs();
  free_info(rs.curr_cuvo_info);
  rs.curr_cuvo_info = nullptr;
}

// Reads one data file; rel is its name relative to the profile directory.
void ftw_read_file(const char *full, const char *rel)
{
  size_t len = strlen(rel);
  if (len <= 5 || strcmp(rel + len - 5, ".cvda") != 0)
    return;
  if (verbose)
    fnotice(stderr, "reading file: %s\n", rel);
  rs.path = rel;
  std::fill(std::begin(rs.k_ctrs_mask), std::end(rs.k_ctrs_mask), false);
  if (!rw::cuvo_open(full, rw::CUVO_OPEN_READ)) {
    fnotice(stderr, "%s:cannot open\n", rel);
    parts_left_out++;
    return;
  }
  if (rw::cuvo_read_unsigned() != CUVO_DATA_MAGIC) {
    fnotice(stderr, "%s:not a cuvo data file\n", rel);
    parts_left_out++;
    rw::cuvo_close();
    return;
  }
  uint32_t version = rw::cuvo_read_unsigned();
  if (version != CUVO_VERSION) {
    fnotice(stderr, "%s:incorrect cuvo version %d vs %d \n", rel, static_cast<int>(version),
            static_cast<int>(CUVO_VERSION));
    parts_left_out++;
    rw::cuvo_close();
    return;
  }

  auto *obj = static_cast<cuvo_info *>(xcalloc(1, sizeof(cuvo_info)));
  obj->version = version;
  obj->file_name = xstrdup(rel);
  rs.curr_cuvo_info = obj;
  rs.fn_info.clear();
  rs.num_fn_info = 0;
  rs.curr_fn_info = nullptr;
  obj->stamp = rw::cuvo_read_unsigned();

  cuvo_tag_nesting nesting;
  for (uint32_t tag; (tag = rw::cuvo_read_unsigned());) {
    uint32_t length = rw::cuvo_read_unsigned();
    uint32_t base = rw::cuvo_position();

    bool valid;
    unsigned int depth = cuvo_tag_depth(tag, &valid);
    if (!valid)
      warning(0, "%s:tag `%x' is invalid", rel, tag);
    const tag_format *format = cuvo_find_tag_entry(tag_table, tag);
    if (!nesting.enter(tag, depth))
      warning(0, "%s:tag `%x' is incorrectly nested", rel, tag);

    if (format->proc) {
      if (length > rw::cuvo_words_left()) {
        warning(0, "%s:record `%x' runs past the end of the file, file skipped", rel, tag);
        rw::cuvo_close();
        abandon_file();
        parts_left_out++;
        return;
      }
      if (!format->proc(tag, length)) {
        rw::cuvo_close();
        abandon_file();
        parts_left_out++;
        return;
      }
      unsigned long bytes = 0;
      if (const char *how = cuvo_record_size_mismatch(rw::cuvo_position() - base, length, &bytes))
        warning(0, "%s:record size mismatch %lu bytes %s", rel, bytes, how);
    }
    rw::cuvo_sync(base, length);
    if (int error = rw::cuvo_is_error()) {
      warning(0, error < 0 ? "%s:counter overflow at %lu" : "%s:read error at %lu", rel,
              static_cast<unsigned long>(rw::cuvo_position()));
      break;
    }
  }

  if (rs.num_fn_info)
    complete_function();
  obj->n_functions = static_cast<uint32_t>(rs.fn_info.size());
  obj->functions = static_cast<cuvo_fn_info **>(xmalloc(sizeof(cuvo_fn_info *) * (rs.fn_info.size() + 1)));
  std::copy(rs.fn_info.begin(), rs.fn_info.end(), obj->functions);
  rs.fn_info.clear();
  for (unsigned int k = 0; k < CUVO_COUNTERS; k++)
    if (rs.k_ctrs_mask[k])
      obj->merge[k] = ctr_merge_functions[k];
  rw::cuvo_close();
  rs.curr_cuvo_info = nullptr;
  obj->next = cuvo_info_head;
  cuvo_info_head = obj;
}

// A walk of the tree in name order (so that lists, and the summaries and
// reports made from them, do not depend on the order the file system keeps)
// that holds one directory open at a time and enters each directory once,
// however symbolic links lead back to it.
//
// What cannot be read (a directory without read permission, an entry whose
// path is too long for the system) is left out, said so and counted.
void walk(const std::string &full, const std::string &rel, std::set<std::pair<dev_t, ino_t>> &seen)
{
  std::vector<std::string> names;
  DIR *d = opendir(full.c_str());
  if (!d) {
    fnotice(stderr, "%s:cannot read directory: %s\n", rel.c_str(), xstrerror(errno));
    parts_left_out++;
    return;
  }
  while (const dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::string f = full + "/" + name;
    std::string r = rel + "/" + name;
    struct stat st;
    if (stat(f.c_str(), &st) != 0) {
      // A symbolic link to nothing is no data file unless it is named as
      // one.
      size_t n = name.size();
      if (errno != ENOENT || (n > 5 && name.compare(n - 5, 5, ".cvda") == 0)) {
        fnotice(stderr, "%s:cannot read: %s\n", r.c_str(), xstrerror(errno));
        parts_left_out++;
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (seen.insert({st.st_dev, st.st_ino}).second)
        walk(f, r, seen);
    } else if (S_ISREG(st.st_mode)) {
      ftw_read_file(f.c_str(), r.c_str());
    }
  }
}

}  // namespace

void cuvo_free_fn_info(cuvo_fn_info *fn)
{
  if (!fn)
    return;
  for (cuvo_ctr_info &c : fn->ctrs)
    free(c.values);
  free(fn);
}

unsigned int cuvo_profile_parts_left_out()
{
  return parts_left_out;
}

void cuvo_set_verbose(int on)
{
  verbose = on;
}

int cuvo_get_verbose()
{
  return verbose;
}

cuvo_info *cuvo_read_profile_dir(const char *dir, int)
{
  cuvo_info_head = nullptr;
  if (access(dir, R_OK) != 0) {
    fnotice(stderr, "cannot access directory %s\n", dir);
    return nullptr;
  }
  struct stat st;
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || access(dir, X_OK) != 0) {
    fnotice(stderr, "%s is not a directory\n", dir);
    return nullptr;
  }
  std::set<std::pair<dev_t, ino_t>> seen = {{st.st_dev, st.st_ino}};
  walk(dir, ".", seen);
  cuvo_info *list = cuvo_info_head;
  cuvo_info_head = nullptr;
  return list;
}

void cuvo_free_profile(cuvo_info *list)
{
  while (list) {
    cuvo_info *next = list->next;
    free_info(list);
    list = next;
  }
}

const char *extract_file_basename(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}
