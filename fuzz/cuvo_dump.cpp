// Fuzz target: cuvo-dump's record printer over an arbitrary file; the
// first byte picks -l, -p and -w.
// Seeds: notes and data files of the cuvo-dump cases, written by
// tests/common/cuvo_writer.py, and what fuzzing added to them.
// Links: cuvo_lib diag support trove
#include <cuvo/cuvo-dump.h>
#include <cuvo/cuvo-io.h>
#include <diag/diagnostic.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct fatal_dump {};

std::string file;

void remove_file()
{
  unlink(file.c_str());
}

void set_up()
{
  std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/cuvo-dump-fuzz-XXXXXX";
  int fd = mkstemp(t.data());
  if (fd < 0)
    abort();
  close(fd);
  file = t;
  atexit(remove_file);
  if (!freopen("/dev/null", "w", stdout))
    abort();
  progname = "cuvo-dump";
  diagnostic_initialize(global_dc, 0);
  cuvo_dump_fatal_hook = [](const char *) { throw fatal_dump{}; };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool ready = (set_up(), true);
  (void)ready;
  if (size < 1)
    return 0;
  FILE *f = fopen(file.c_str(), "wb");
  if (!f || (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1))
    abort();
  fclose(f);
  flag_dump_contents = data[0] & 1;
  flag_dump_positions = (data[0] >> 1) & 1;
  flag_dump_working_sets = (data[0] >> 2) & 1;
  try {
    dump_cuvo_file(file.c_str());
  } catch (const fatal_dump &) {
    cuvo_close();
  }
  return 0;
}
