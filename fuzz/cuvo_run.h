// What the two coverage fuzz targets share: a scratch directory to work in
// (holding the source text that the notes of the seeds name, "s.c"), the
// report options taken from the input's first byte, and one whole batch:
// reading the pair of files, solving, line accounting and every report.
#ifndef KORVEL_FUZZ_CUVO_RUN_H
#define KORVEL_FUZZ_CUVO_RUN_H

#include <cuvo/cuvo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace cuvo_fuzz {

struct fatal_data {};

inline void clean_outputs();
const std::string &scratch();

// The directory the fuzzer started in, where each run comes back to (the
// fuzzer's own paths may be relative).
inline int start_directory()
{
  static int fd = open(".", O_RDONLY | O_DIRECTORY);
  return fd;
}

inline void remove_scratch()
{
  if (chdir(scratch().c_str()) != 0)
    return;
  clean_outputs();
  unlink("s.c");
  unlink("in.cvno");
  unlink("in.cvda");
  if (fchdir(start_directory()) == 0)
    rmdir(scratch().c_str());
}

// A fresh directory of its own (made once), holding the source text.
inline const std::string &scratch()
{
  // Never destroyed: the exit handler still needs it.
  static const std::string &dir = *new std::string([] {
    start_directory();
    std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/cuvo-fuzz-XXXXXX";
    if (!mkdtemp(t.data()))
      abort();
    FILE *f = fopen((t + "/s.c").c_str(), "w");
    if (!f)
      abort();
    fputs("int f(int x)\n{\n  if (x)\n    x++;\n  while (x--) ;\n  g();\n}\n", f);
    fclose(f);
    // Reports go nowhere; the messages stay on standard error.
    if (!freopen("/dev/null", "w", stdout))
      abort();
    atexit(remove_scratch);
    return t;
  }());
  return dir;
}

// Runs inside the scratch directory and back.
struct in_scratch {
  in_scratch()
  {
    if (chdir(scratch().c_str()) != 0)
      abort();
  }
  ~in_scratch()
  {
    if (fchdir(start_directory()) != 0)
      abort();
  }
};

inline void write_file(const char *name, const uint8_t *data, size_t size)
{
  FILE *f = fopen(name, "wb");
  if (!f)
    abort();
  if (size && fwrite(data, 1, size, f) != size)
    abort();
  fclose(f);
}

// Removes the output files of the last run (everything but the source
// text and the inputs).
inline void clean_outputs()
{
  DIR *d = opendir(".");
  if (!d)
    return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "s.c" && n != "in.cvno" && n != "in.cvda")
      unlink(n.c_str());
  }
  closedir(d);
}

// One batch over in.cvno and (unless without_data) in.cvda with the
// options of the flags byte.
inline void run(uint8_t flags, bool without_data)
{
  cuvo_reset();
  cuvo_fatal_hook = [](const char *) { throw fatal_data{}; };
  flag_branches = flags & 1;
  flag_all_blocks = (flags >> 1) & 1;
  flag_intermediate_format = (flags >> 2) & 1;
  flag_function_summary = (flags >> 3) & 1;
  flag_unconditional = (flags >> 4) & 1;
  flag_counts = flag_human_readable_numbers = (flags >> 5) & 1;
  flag_use_colors = (flags >> 6) & 1;
  flag_verbose = flag_long_names = flag_preserve_paths = (flags >> 7) & 1;
  bbg_file_name = strdup("in.cvno");
  da_file_name = strdup("in.cvda");
  try {
    read_graph_file();
    if (without_data)
      no_data_file = 1;
    else
      read_count_file();
    process_all_functions();
    generate_results("s.c");
  } catch (const fatal_data &) {
  }
  cuvo_fatal_hook = nullptr;
  cuvo_reset();
  clean_outputs();
}

}  // namespace cuvo_fuzz

#endif
