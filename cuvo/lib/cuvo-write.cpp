// Writing profiles back as counter-data files: one file per object, named
// after its file_name and relocated by CUVO_PREFIX and CUVO_PREFIX_STRIP.
// A file of the object's stamp that is already there is merged with: its
// summary of this profile is updated, other programs' summaries are kept,
// and functions the object has no data for are written back as they were.
// Every file is rewritten from its start (or from its summary) and cut
// where the new content ends.
//
// cuvo_output_files writes into an output directory.  Only the data files
// that this run writes are removed from it first (so that none of them is
// merged with an earlier run's), and only inside it.
#include "cuvo-profile-internal.h"

#include <cuvo/cuvo-rwio.h>

#include <diag/diagnostic-core.h>
#include <trove/libtrove.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rw = cuvo_rw;

namespace {

// A function that an existing data file holds and the object being
// written has no data for: written back as it was.
struct cuvo_fn_buffer {
  uint32_t fn_index;
  cuvo_fn_info *info;
};
std::vector<cuvo_fn_buffer> fn_buffer;
// Summaries of other programs that follow ours in an existing file.
std::vector<cuvo_summary> sum_buffer;

void free_fn_data()
{
  for (cuvo_fn_buffer &b : fn_buffer)
    cuvo_free_fn_info(b.info);
  fn_buffer.clear();
  sum_buffer.clear();
}

// The data-file names of the objects, in list order.
std::vector<std::string> data_file_names(const cuvo_info *list)
{
  long strip = 0;
  if (const char *s = getenv("CUVO_PREFIX_STRIP")) {
    strip = strtol(s, nullptr, 10);
    if (strip < 0)
      strip = 0;
  }
  std::string prefix;
  if (const char *p = getenv("CUVO_PREFIX"); p && *p) {
    prefix = p;
    if (prefix.back() == '/')
      prefix.pop_back();
  }
  if (prefix.empty() && strip > 0)
    prefix = ".";

  std::vector<std::string> names;
  for (const cuvo_info *obj = list; obj; obj = obj->next) {
    const char *name = obj->file_name;
    if (strip > 0) {
      if (*name == '/')
        name++;
      long level = strip;
      for (const char *s = name; *s && level; s++)
        if (*s == '/') {
          level--;
          name = s;
        }
    }
    std::string out = prefix;
    if (!prefix.empty() && *name != '/')
      out += '/';
    out += name;
    names.push_back(std::move(out));
  }
  return names;
}

// Creates the missing directories of a file name; false (and the
// messages) when one cannot be made.
bool create_file_directory(const std::string &name)
{
  for (size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    std::string dir = name.substr(0, slash);
    if (access(dir.c_str(), F_OK) != 0 && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      cuvo_error("profiling:%s:Cannot create directory\n", dir.c_str());
      cuvo_error("profiling:%s:Skip\n", name.c_str());
      return false;
    }
  }
  return true;
}

void sort_icall_topn(cuvo_info *obj)
{
  if (!obj->merge[CUVO_COUNTER_ICALL_TOPN])
    return;
  for (uint32_t i = 0; i < obj->n_functions; i++) {
    cuvo_fn_info *fn = obj->functions[i];
    if (!fn)
      continue;
    cuvo_ctr_info &c = fn->ctrs[CUVO_COUNTER_ICALL_TOPN];
    cuvo_module_assert("libcuvo-driver", c.num % 9 == 0);
    for (uint32_t g = 0; g < c.num; g += 9)
      cuvo_sort_n_vals(c.values + g + 1, 8);
  }
}

// Why merging with an existing file stopped: the I/O state.
const char *io_failure()
{
  int e = rw::cuvo_is_error();
  if (!rw::cuvo_var.stream)
    return "Error";
  if (e < 0)
    return "Overflow";
  return e > 0 ? "Error" : nullptr;
}

enum class merge_result { ok, failed };

// Reads an existing data file of the object's stamp: its summaries and
// every function, whose counters are added to the object's (or kept to be
// written back).  Fills prg (the summary to update, zero when none is
// ours) and the position to write from.
merge_result merge_existing(cuvo_info *obj, const char *name, const cuvo_summary &this_prg, cuvo_summary &prg,
                            uint32_t &summary_pos)
{
  bool found = false;
  summary_pos = 0;
  uint32_t tag_pos = rw::cuvo_position();
  uint32_t tag = rw::cuvo_read_unsigned();
  while (tag == CUVO_TAG_PROGRAM_SUMMARY) {
    rw::cuvo_read_unsigned();  // the length: the bit vector says what follows
    cuvo_summary s;
    int corrupt = rw::cuvo_read_summary(&s);
    if (const char *why = io_failure()) {
      cuvo_error("profiling:%s:%s merging\n", name, why);
      return merge_result::failed;
    }
    if (corrupt) {
      cuvo_error("profiling:%s:corrupted profile info: summary histogram index is corrupt\n", name);
      return merge_result::failed;
    }
    if (found)
      sum_buffer.push_back(s);
    else if (s.checksum == this_prg.checksum && s.ctrs.num == this_prg.ctrs.num) {
      prg = s;
      found = true;
      summary_pos = tag_pos;
    }
    tag_pos = rw::cuvo_position();
    tag = rw::cuvo_read_unsigned();
  }
  uint32_t end_pos = tag_pos;

  auto mismatch = [&](uint32_t index) {
    cuvo_error("profiling:%s:Merge mismatch for %s %u\n", name, "function", index);
    return merge_result::failed;
  };
  std::vector<int64_t> values;
  for (uint32_t i = 0; i < obj->n_functions; i++, tag = rw::cuvo_read_unsigned()) {
    if (tag != CUVO_TAG_FUNCTION)
      return mismatch(i);
    uint32_t length = rw::cuvo_read_unsigned();
    if (!length)
      continue;
    if (length != CUVO_TAG_FUNCTION_LENGTH)
      return mismatch(i);
    uint32_t ident = rw::cuvo_read_unsigned();
    uint32_t lineno_checksum = rw::cuvo_read_unsigned();
    uint32_t cfg_checksum = rw::cuvo_read_unsigned();
    if (cuvo_fn_info *fn = cuvo_owned_function(obj, i)) {
      if (ident != fn->ident || lineno_checksum != fn->lineno_checksum || cfg_checksum != fn->cfg_checksum)
        return mismatch(i);
      for (unsigned int k = 0; k < CUVO_COUNTERS; k++) {
        if (!obj->merge[k])
          continue;
        cuvo_ctr_info &c = fn->ctrs[k];
        uint32_t t = rw::cuvo_read_unsigned();
        uint32_t l = rw::cuvo_read_unsigned();
        if (t != cuvo_tag_for_counter(k) || l != 2 * static_cast<uint64_t>(c.num) || l > rw::cuvo_words_left())
          return mismatch(i);
        values.resize(c.num);
        for (int64_t &v : values)
          v = rw::cuvo_read_counter();
        cuvo_value_buf = values.data();
        cuvo_value_buf_pos = 0;
        cuvo_value_buf_size = c.num;
        cuvo_merge_weight = 1;
        obj->merge[k](c.values, c.num);
      }
    } else {
      auto *info = static_cast<cuvo_fn_info *>(xcalloc(1, sizeof(cuvo_fn_info)));
      fn_buffer.push_back({i, info});
      info->key = obj;
      info->ident = ident;
      info->lineno_checksum = lineno_checksum;
      info->cfg_checksum = cfg_checksum;
      for (unsigned int k = 0; k < CUVO_COUNTERS; k++) {
        if (!obj->merge[k])
          continue;
        uint32_t t = rw::cuvo_read_unsigned();
        uint32_t l = rw::cuvo_read_unsigned();
        if (t != cuvo_tag_for_counter(k)) {
          cuvo_error("profiling:%s:Function %u %s %u \n", name, i, "counter mismatch", k);
          return mismatch(i);
        }
        if (l > rw::cuvo_words_left()) {
          cuvo_error("profiling:%s:Function %u %s %lu \n", name, i, "cannot allocate",
                     static_cast<unsigned long>(l / 2) * sizeof(int64_t));
          return mismatch(i);
        }
        cuvo_ctr_info &c = info->ctrs[k];
        c.num = l / 2;
        c.values = c.num ? static_cast<int64_t *>(xmalloc(sizeof(int64_t) * c.num)) : nullptr;
        for (uint32_t j = 0; j < c.num; j++)
          c.values[j] = rw::cuvo_read_counter();
      }
    }
    if (const char *why = io_failure()) {
      cuvo_error("profiling:%s:%s merging\n", name, why);
      return merge_result::failed;
    }
  }
  if (tag != 0)
    return mismatch(obj->n_functions);
  if (!found) {
    summary_pos = end_pos;
    prg = {};
  }
  return merge_result::ok;
}

void write_function(const cuvo_info *obj, const cuvo_fn_info *fn)
{
  rw::cuvo_write_tag_length(CUVO_TAG_FUNCTION, CUVO_TAG_FUNCTION_LENGTH);
  rw::cuvo_write_unsigned(fn->ident);
  rw::cuvo_write_unsigned(fn->lineno_checksum);
  rw::cuvo_write_unsigned(fn->cfg_checksum);
  for (unsigned int k = 0; k < CUVO_COUNTERS; k++) {
    if (!obj->merge[k])
      continue;
    const cuvo_ctr_info &c = fn->ctrs[k];
    rw::cuvo_write_tag_length(cuvo_tag_for_counter(k), 2 * c.num);
    for (uint32_t j = 0; j < c.num; j++)
      rw::cuvo_write_counter(c.values[j]);
  }
}

// Writes one object; false when it could not be (the messages are given).
bool dump_one_cvda(cuvo_info *obj, const std::string &file, const cuvo_summary &this_prg, int run_counted)
{
  const char *name = file.c_str();
  sort_icall_topn(obj);
  if (!rw::cuvo_open(name)) {
    if (!create_file_directory(file))
      return false;
    if (!rw::cuvo_open(name)) {
      cuvo_error("profiling:%s:Cannot open\n", name);
      return false;
    }
  }

  cuvo_summary prg = {};
  uint32_t summary_pos = 0;
  uint32_t first = rw::cuvo_read_unsigned();
  if (first == CUVO_DATA_MAGIC) {
    uint32_t version = rw::cuvo_read_unsigned();
    if (version != CUVO_VERSION) {
      char want[5], got[5];
      cuvo_word_text(CUVO_VERSION, want);
      cuvo_word_text(version, got);
      cuvo_error("profiling:%s:Version mismatch - expected %.4s got %.4s\n", name, want, got);
      rw::cuvo_close();
      return false;
    }
    if (rw::cuvo_read_unsigned() == obj->stamp &&
        merge_existing(obj, name, this_prg, prg, summary_pos) == merge_result::failed) {
      free_fn_data();
      rw::cuvo_close();
      return false;
    }
  } else if (first != 0) {
    cuvo_error("profiling:%s:Not a cuvo data file\n", name);
    rw::cuvo_close();
    return false;
  }

  // The program summary: one more run of this profile.
  cuvo_ctr_summary &cs = prg.ctrs;
  const cuvo_ctr_summary &add = this_prg.ctrs;
  if (obj->merge[CUVO_COUNTER_ARCS]) {
    bool first_run = cs.runs == 0;
    if (!run_counted && cs.runs != UINT32_MAX)
      cs.runs++;
    if (first_run)
      cs.num = add.num;
    cs.sum_all = cuvo_sat_add(cs.sum_all, add.sum_all);
    cs.run_max = std::max(cs.run_max, add.run_max);
    cs.sum_max = cuvo_sat_add(cs.sum_max, add.run_max);
    if (first_run)
      std::memcpy(cs.histogram, add.histogram, sizeof cs.histogram);
    else
      cuvo_merge_histogram(cs.histogram, add.histogram);
  } else if (cs.runs) {
    cuvo_error("profiling:%s:Merge mismatch for summary.\n", name);
    free_fn_data();
    rw::cuvo_close();
    return false;
  }
  prg.checksum = this_prg.checksum;

  rw::cuvo_var.block_start = 0;
  rw::cuvo_var.offset = 0;
  rw::cuvo_var.mode = -1;
  rw::cuvo_seek(0);
  if (summary_pos == 0) {
    rw::cuvo_write_unsigned(CUVO_DATA_MAGIC);
    rw::cuvo_write_unsigned(CUVO_VERSION);
    rw::cuvo_write_unsigned(obj->stamp);
  } else {
    rw::cuvo_seek(summary_pos);
  }
  rw::cuvo_write_summary(CUVO_TAG_PROGRAM_SUMMARY, &prg);
  for (const cuvo_summary &s : sum_buffer)
    rw::cuvo_write_summary(CUVO_TAG_PROGRAM_SUMMARY, &s);
  auto pending = fn_buffer.begin();
  for (uint32_t i = 0; i < obj->n_functions; i++) {
    if (pending != fn_buffer.end() && pending->fn_index == i) {
      write_function(obj, pending->info);
      ++pending;
    } else if (const cuvo_fn_info *fn = cuvo_owned_function(obj, i)) {
      write_function(obj, fn);
    } else {
      rw::cuvo_write_tag_length(CUVO_TAG_FUNCTION, 0);
    }
  }
  rw::cuvo_write_unsigned(0);
  rw::cuvo_truncate();
  free_fn_data();

  if (int error = rw::cuvo_close()) {
    cuvo_error(error < 0 ? "profiling:%s:Overflow writing\n" : "profiling:%s:Error writing\n", name);
    return false;
  }
  return true;
}

// realpath as a string; empty when the path does not resolve.
std::string real_path(const char *path)
{
  char *r = realpath(path, nullptr);
  if (!r)
    return {};
  std::string s = r;
  free(r);
  return s;
}

// Whether inner is outer or lies below it (both resolved paths).
bool path_within(const std::string &inner, const std::string &outer)
{
  if (inner == outer)
    return true;
  std::string o = outer.back() == '/' ? outer : outer + "/";
  return inner.compare(0, o.size(), o) == 0;
}

// Removes, from the current directory (the output directory) and below,
// the data files that the list is about to write.
void remove_replaced_files(const cuvo_info *list)
{
  std::string here = real_path(".");
  for (const std::string &name : data_file_names(list)) {
    size_t len = name.size();
    if (len <= 5 || name.compare(len - 5, 5, ".cvda") != 0)
      continue;
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
      continue;
    size_t slash = name.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    std::string where = real_path(parent.c_str());
    if (where.empty() || here.empty() || !path_within(where, here))
      continue;
    if (unlink(name.c_str()) != 0 && errno != ENOENT)
      fatal_error(input_location, "error in removing %s", name.c_str());
  }
}

}  // namespace

void cuvo_error(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

const char *cuvo_get_filename(const cuvo_info *obj)
{
  return obj->file_name;
}

int cuvo_do_dump(cuvo_info *list, int run_counted)
{
  cuvo_summary this_prg;
  compute_summary(list, &this_prg, nullptr);
  std::vector<std::string> names = data_file_names(list);
  int failed = 0;
  size_t i = 0;
  for (cuvo_info *obj = list; obj; obj = obj->next, i++)
    if (!dump_one_cvda(obj, names[i], this_prg, run_counted))
      failed++;
  return failed;
}

int cuvo_output_files(const char *dir, cuvo_info *list)
{
  struct stat st;
  if (stat(dir, &st) != 0 && mkdir(dir, 0777) != 0 && errno != EEXIST)
    fatal_error(input_location, "Cannot make directory %s", dir);
  char *pwd = getcwd(nullptr, 0);
  if (!pwd)
    fatal_error(input_location, "Cannot get current directory name");
  if (chdir(dir) != 0)
    fatal_error(input_location, "Cannot change directory to %s", dir);
  remove_replaced_files(list);
  if (list && access(list->file_name, F_OK) == 0)
    fatal_error(input_location, "output file %s already exists in folder %s", list->file_name, dir);
  int failed = cuvo_do_dump(list, 0);
  if (chdir(pwd) != 0)
    fatal_error(input_location, "Cannot change directory to %s", pwd);
  free(pwd);
  return failed;
}

namespace {

struct dir_id {
  dev_t dev;
  ino_t ino;
  bool operator==(const dir_id &) const = default;
};

// The directory and every directory above it up to the root, by device and
// inode, following ".." as the file system has it; empty when dir is no
// directory that can be reached.
std::vector<dir_id> ancestry(const char *dir)
{
  std::vector<dir_id> ids;
  int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0)
      break;
    dir_id id{st.st_dev, st.st_ino};
    // The root is its own parent.
    if (!ids.empty() && ids.back() == id)
      break;
    ids.push_back(id);
    int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = up;
  }
  if (fd >= 0)
    close(fd);
  return ids;
}

// The longest leading part of path that names something that exists.
std::string existing_part(std::string path)
{
  for (;;) {
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) == 0)
      return path.empty() ? "." : path;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
      return ".";
    path.resize(slash == 0 ? 1 : slash);
  }
}

bool holds(const std::vector<dir_id> &ids, const dir_id &id)
{
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

cuvo_dir_relation cuvo_output_dir_relation(const char *out, const char *in)
{
  std::vector<dir_id> in_ids = ancestry(in);
  if (in_ids.empty())
    return cuvo_dir_relation::apart;
  struct stat st;
  bool made = stat(out, &st) == 0 && S_ISDIR(st.st_mode);
  std::vector<dir_id> out_ids = ancestry(made ? out : existing_part(out).c_str());
  if (out_ids.empty())
    return cuvo_dir_relation::apart;
  if (made && out_ids[0] == in_ids[0])
    return cuvo_dir_relation::same;
  if (holds(out_ids, in_ids[0]))
    return cuvo_dir_relation::inside;
  if (made && holds(in_ids, out_ids[0]))
    return cuvo_dir_relation::contains;
  return cuvo_dir_relation::apart;
}

std::string cuvo_data_file_root(const char *dir)
{
  const char *prefix = getenv("CUVO_PREFIX");
  if (!prefix || !*prefix)
    return dir;
  if (prefix[0] == '/')
    return prefix;
  return std::string(dir) + "/" + prefix;
}
