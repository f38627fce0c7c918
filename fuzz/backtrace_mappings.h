// Gives back what a backtrace state kept.  The library never frees what
// it read (it lives as long as the process); a fuzz target that makes a
// state per input records every mapping the library makes or removes and
// unmaps what is left after each input.
#ifndef KORVEL_FUZZ_BACKTRACE_MAPPINGS_H
#define KORVEL_FUZZ_BACKTRACE_MAPPINGS_H

#include <cstdint>
#include <map>
#include <sys/mman.h>

#include "../libcommon/support/backtrace-internal.h"

namespace backtrace_fuzz {

// Live mappings: start -> end.
inline std::map<uintptr_t, uintptr_t> &live()
{
  static std::map<uintptr_t, uintptr_t> m;
  return m;
}

inline void observe(void *base, size_t length, int mapped)
{
  auto b = reinterpret_cast<uintptr_t>(base), e = b + length;
  auto &m = live();
  if (mapped) {
    m[b] = e;
    return;
  }
  // Remove [b, e) from whatever ranges it cuts.
  auto it = m.upper_bound(b);
  if (it != m.begin())
    --it;
  while (it != m.end() && it->first < e) {
    uintptr_t s = it->first, t = it->second;
    if (t <= b) {
      ++it;
      continue;
    }
    it = m.erase(it);
    if (s < b)
      m[s] = b;
    if (t > e)
      m[e] = t;
  }
}

inline void install()
{
  backtrace_map_observer = observe;
}

inline void release_all()
{
  for (auto &[b, e] : live())
    munmap(reinterpret_cast<void *>(b), e - b);
  live().clear();
}

}  // namespace backtrace_fuzz

#endif
