// Fuzz target: cuvo-tool over a profile directory that holds one arbitrary
// counter-data file: the directory is read twice, the two readings are
// compared (overlap) and merged, the result is scaled and normalized, and
// written over a copy of the same bytes (so that the writer merges with an
// arbitrary existing file of the same stamp).
// Seeds: data files of the cuvo-tool cases, written by
// tests/common/cuvo_writer.py, and what fuzzing added to them.
// Links: cuvo_lib diag support trove
#include <cuvo/cuvo-profile.h>
#include <diag/diagnostic.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string scratch;

void remove_scratch()
{
  for (const char *f : {"/in/f.cvda", "/out/f.cvda"})
    unlink((scratch + f).c_str());
  rmdir((scratch + "/in").c_str());
  rmdir((scratch + "/out").c_str());
  rmdir(scratch.c_str());
}

void set_up()
{
  std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/cuvo-profile-fuzz-XXXXXX";
  if (!mkdtemp(t.data()))
    abort();
  scratch = t;
  if (mkdir((scratch + "/in").c_str(), 0755) != 0 || mkdir((scratch + "/out").c_str(), 0755) != 0)
    abort();
  atexit(remove_scratch);
  // Reports go nowhere; the messages stay on standard error.
  if (!freopen("/dev/null", "w", stdout))
    abort();
  progname = "cuvo-tool";
  diagnostic_initialize(global_dc, 0);
}

void write_file(const std::string &name, const uint8_t *data, size_t size)
{
  FILE *f = fopen(name.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size))
    abort();
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool ready = (set_up(), true);
  (void)ready;
  std::string in = scratch + "/in", out = scratch + "/out";
  write_file(in + "/f.cvda", data, size);
  write_file(out + "/f.cvda", data, size);
  cuvo_info *a = cuvo_read_profile_dir(in.c_str(), 0);
  cuvo_info *b = cuvo_read_profile_dir(in.c_str(), 0);
  if (a && b) {
    cuvo_profile_overlap(a, b);
    cuvo_profile_merge(a, b, 2, 3);
    b = nullptr;
    cuvo_profile_scale(a, 0, 3, 2);
    cuvo_profile_normalize(a, 1000);
    char *here = getcwd(nullptr, 0);
    if (!here || chdir(out.c_str()) != 0)
      abort();
    cuvo_do_dump(a, 0);
    if (chdir(here) != 0)
      abort();
    free(here);
  }
  cuvo_free_profile(a);
  cuvo_free_profile(b);
  return 0;
}
