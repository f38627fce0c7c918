// Fuzz target: cuvo over an arbitrary counter-data file for one fixed
// notes file (the function f of s.c: a diamond, a loop on one line and a
// call, stamp 0x5eed).  The first byte picks the report options.
// Links: cuvo_lib diag support trove
#include "cuvo_run.h"

#include <cuvo/cuvo-io.h>

#include <string>
#include <vector>

namespace {

std::vector<uint32_t> fixed_notes()
{
  std::vector<uint32_t> w = {CUVO_NOTE_MAGIC, CUVO_VERSION, 0x5eed, 1};
  auto record = [&w](uint32_t tag, const std::vector<uint32_t> &body) {
    w.push_back(tag);
    w.push_back(static_cast<uint32_t>(body.size()));
    w.insert(w.end(), body.begin(), body.end());
  };
  auto str = [](std::vector<uint32_t> &b, const std::string &s) {
    size_t n = s.size() / 4 + 1;
    b.push_back(static_cast<uint32_t>(n));
    std::string p = s;
    p.resize(n * 4, '\0');
    for (size_t i = 0; i < n; i++) {
      uint32_t v;
      memcpy(&v, p.data() + 4 * i, 4);
      b.push_back(v);
    }
  };
  std::vector<uint32_t> fn = {1, 0x10001, 0x20001};
  str(fn, "f");
  fn.push_back(0);
  str(fn, "s.c");
  fn.insert(fn.end(), {1, 1, 7});
  record(CUVO_TAG_FUNCTION, fn);
  record(CUVO_TAG_BLOCKS, {7});
  constexpr uint32_t T = CUVO_ARC_ON_TREE, F = CUVO_ARC_FALLTHROUGH, X = CUVO_ARC_FAKE;
  record(CUVO_TAG_ARCS, {0, 2, T | F});
  record(CUVO_TAG_ARCS, {2, 3, T | F, 4, T});
  record(CUVO_TAG_ARCS, {3, 5, T});
  record(CUVO_TAG_ARCS, {4, 5, F});
  record(CUVO_TAG_ARCS, {5, 5, 0, 6, T | F});
  record(CUVO_TAG_ARCS, {6, 1, F, 1, X});
  const uint32_t lines[][3] = {{2, 1, 3}, {3, 4, 0}, {4, 4, 0}, {5, 5, 0}, {6, 6, 0}};
  for (const auto &l : lines) {
    std::vector<uint32_t> b = {l[0], 0};
    str(b, "s.c");
    b.push_back(l[1]);
    if (l[2])
      b.push_back(l[2]);
    b.insert(b.end(), {0, 0});
    record(CUVO_TAG_LINES, b);
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  cuvo_fuzz::in_scratch here;
  static const std::vector<uint32_t> notes = fixed_notes();
  cuvo_fuzz::write_file("in.cvno", reinterpret_cast<const uint8_t *>(notes.data()), notes.size() * 4);
  cuvo_fuzz::write_file("in.cvda", data + 1, size - 1);
  cuvo_fuzz::run(data[0], false);
  return 0;
}
