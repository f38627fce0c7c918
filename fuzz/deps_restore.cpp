// Links: libcpp diag support trove
// Reading back a saved dependency list from any bytes, from a file (whose
// size bounds every length) and from a stream of unknown size, with and
// without a self name; what was read is written out as a rule and saved
// again.
//
// Input: a selector byte (bit 0: a file rather than a memory stream; bit
// 1: the self name "a.c"; bit 2: a vpath), then the saved form.
#include <mkdeps.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

char path[] = "/tmp/deps-restore-fuzz-XXXXXX";
int fd = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  uint8_t sel = data[0];
  FILE *in;
  if (sel & 1) {
    if (fd < 0 && (fd = mkstemp(path)) < 0)
      abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
      abort();
    in = fopen(path, "rb");
  } else {
    in = fmemopen(const_cast<uint8_t *>(data + 1), size - 1 ? size - 1 : 1, "rb");
  }
  if (!in)
    abort();
  deps *d = deps_init();
  if (sel & 4)
    deps_add_vpath(d, "src:inc");
  deps_add_default_target(d, "dir/file.c");
  deps_restore(d, in, (sel & 2) ? "a.c" : nullptr);
  fclose(in);
  FILE *out = fopen("/dev/null", "w");
  deps_write(d, out, 72);
  deps_phony_targets(d, out);
  deps_save(d, out);
  fclose(out);
  deps_free(d);
  return 0;
}
