// The coverage-guided loop that drives the fuzz targets of the fuzz tree.
//
// The targets are compiled with -fsanitize=fuzzer-no-link: clang puts an
// 8-bit hit counter on every edge of their code, hands the counters to
// __sanitizer_cov_8bit_counters_init, and calls the trace hooks below with
// the operands of comparisons.  The loop runs the corpus, then mutates its
// inputs and keeps each input whose run reaches an edge, or a bucket of an
// edge's hit count (1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+), that no
// earlier run reached.  Compared constants and compared strings feed the
// mutations, beside the words of a dictionary.
//
// It takes the place of libFuzzer, whose Debian build needs another C++
// run-time, and takes the libFuzzer options that fuzz/run passes, with
// their meaning there:
//   -max_total_time=S  -runs=N  -timeout=S  -rss_limit_mb=M  -malloc_limit_mb=M
//   -artifact_prefix=P  -dict=FILE  -max_len=N  -seed=N  -detect_leaks=0|1
// then corpus folders (new inputs are written to the first) or files (each
// run once, to reproduce a finding).  A crash, a run longer than -timeout,
// an allocation or resident size over the limit, or a leak of one run
// writes the input as <prefix>crash-, timeout-, oom- or leak-<hash> and
// ends the process with a non-zero status.
//
// Built without coverage instrumentation itself; everything the hooks and
// the signal handlers touch is allocated before the first run.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

// Present when a sanitizer run-time is linked.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));
extern "C" __attribute__((weak)) int
__sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                          void (*free_hook)(const volatile void *));
extern "C" __attribute__((weak)) void __sanitizer_print_stack_trace();
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();

namespace {

struct Options {
  double max_total_time = 0;  // 0: no limit
  uint64_t runs = 0;          // 0: no limit
  double timeout = 1200;
  size_t rss_limit_mb = 2048;
  size_t malloc_limit_mb = 0;  // 0: as rss_limit_mb
  std::string artifact_prefix = "./";
  std::vector<std::string> dicts;
  size_t max_len = 0;  // 0: 4096 or the largest seed
  uint64_t seed = 0;
  bool detect_leaks = true;
  std::vector<std::string> paths;
};

// ---- coverage ----------------------------------------------------------

struct CounterRange {
  uint8_t *start;
  uint8_t *stop;
};
CounterRange counter_ranges[64];
size_t counter_range_count;

// For each counter, the buckets of hit counts some run has reached.
std::vector<uint8_t> seen_buckets;
size_t features;  // buckets reached, over all counters
size_t edges;     // counters reached at all

int bucket(uint8_t hits)
{
  if (hits >= 128)
    return 7;
  if (hits >= 32)
    return 6;
  if (hits >= 16)
    return 5;
  if (hits >= 8)
    return 4;
  if (hits >= 4)
    return 3;
  return hits - 1;  // 1, 2, 3 -> 0, 1, 2
}

void clear_counters()
{
  for (size_t r = 0; r < counter_range_count; r++)
    memset(counter_ranges[r].start, 0, static_cast<size_t>(counter_ranges[r].stop - counter_ranges[r].start));
}

// Records the buckets the last run reached; true when one is new.
bool collect_features()
{
  bool fresh = false;
  size_t base = 0;
  for (size_t r = 0; r < counter_range_count; r++) {
    const uint8_t *c = counter_ranges[r].start;
    const size_t n = static_cast<size_t>(counter_ranges[r].stop - c);
    for (size_t i = 0; i < n; i++) {
      if (c[i] == 0)
        continue;
      const uint8_t bit = static_cast<uint8_t>(1u << bucket(c[i]));
      uint8_t &seen = seen_buckets[base + i];
      if ((seen & bit) == 0) {
        if (seen == 0)
          edges++;
        seen |= bit;
        features++;
        fresh = true;
      }
    }
    base += n;
  }
  return fresh;
}

// ---- compared values ---------------------------------------------------

// The latest constants and byte strings that the target compared against
// something, offered to the mutations.  Written by the hooks during runs.
constexpr size_t kRecent = 256;
constexpr size_t kRecentBytes = 32;
struct RecentValue {
  uint64_t value;
  uint8_t size;
};
RecentValue recent_values[kRecent];
size_t recent_value_count;
struct RecentBytes {
  uint8_t bytes[kRecentBytes];
  uint8_t size;
};
RecentBytes recent_bytes[kRecent];
size_t recent_bytes_count;
bool tracing;  // hooks record only during a run of the target

void note_value(uint64_t v, uint8_t size)
{
  if (!tracing || v == 0)
    return;
  recent_values[recent_value_count++ % kRecent] = {v, size};
}

void note_bytes(const void *p, size_t n)
{
  if (!tracing || n == 0 || p == nullptr)
    return;
  RecentBytes &b = recent_bytes[recent_bytes_count++ % kRecent];
  b.size = static_cast<uint8_t>(std::min(n, kRecentBytes));
  memcpy(b.bytes, p, b.size);
}

size_t bounded_strlen(const char *s, size_t n)
{
  size_t i = 0;
  while (i < n && s[i] != '\0')
    i++;
  return i;
}

// ---- the run and its failures ------------------------------------------

Options opts;
const uint8_t *current_data;
size_t current_size;
volatile sig_atomic_t running;
timespec run_start;
timespec loop_start;
uint64_t total_runs;
size_t malloc_limit;
size_t run_mallocs, run_frees;  // counted by the allocation hooks during a run

double seconds_since(const timespec &t)
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - t.tv_sec) + static_cast<double>(now.tv_nsec - t.tv_nsec) / 1e9;
}

uint64_t fnv1a(const uint8_t *p, size_t n)
{
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; i++)
    h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

void hex64(uint64_t v, char *out)
{
  for (int i = 15; i >= 0; i--, v >>= 4)
    out[i] = "0123456789abcdef"[v & 15];
  out[16] = '\0';
}

void say(const char *s)
{
  ssize_t ignored = write(2, s, strlen(s));
  (void)ignored;
}

// Writes the current input as <prefix><kind>-<hash>; safe in a signal
// handler (no allocation, only system calls).
void write_artifact(const char *kind)
{
  char path[4096];
  char hash[17];
  hex64(fnv1a(current_data, current_size), hash);
  const size_t plen = opts.artifact_prefix.size();
  const size_t klen = strlen(kind);
  if (plen + klen + 1 + 16 + 1 > sizeof path)
    return;
  memcpy(path, opts.artifact_prefix.data(), plen);
  memcpy(path + plen, kind, klen);
  path[plen + klen] = '-';
  memcpy(path + plen + klen + 1, hash, 17);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    size_t done = 0;
    while (done < current_size) {
      const ssize_t w = write(fd, current_data + done, current_size - done);
      if (w <= 0)
        break;
      done += static_cast<size_t>(w);
    }
    close(fd);
  }
  say("fuzz: input written to ");
  say(path);
  say("\n");
}

[[noreturn]] void fail(const char *kind, const char *what, int status)
{
  running = 0;
  tracing = false;
  say("==fuzz== ERROR: ");
  say(what);
  say("\n");
  write_artifact(kind);
  _exit(status);
}

void on_death()
{
  if (running)
    write_artifact("crash");
}

void on_deadly_signal(int sig)
{
  if (!running)
    _exit(128 + sig);
  fail("crash", sig == SIGABRT ? "abort in the target" : "deadly signal in the target", 1);
}

size_t resident_mb()
{
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  char buf[128];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0)
    return 0;
  buf[n] = '\0';
  size_t pages = 0;
  const char *p = buf;
  while (*p != ' ' && *p != '\0')
    p++;
  while (*p == ' ')
    p++;
  while (*p >= '0' && *p <= '9')
    pages = pages * 10 + static_cast<size_t>(*p++ - '0');
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) >> 20;
}

// Once a second: a run past the time limit, or a process past the
// resident-size limit, ends the fuzzing.
void on_tick(int)
{
  const int saved = errno;
  if (running && seconds_since(run_start) > opts.timeout)
    fail("timeout", "timeout: one run took longer than -timeout", 70);
  if (running && opts.rss_limit_mb != 0 && resident_mb() > opts.rss_limit_mb)
    fail("oom", "out-of-memory: the resident size passed -rss_limit_mb", 71);
  errno = saved;
}

void on_malloc(const volatile void *, size_t size)
{
  if (!running)
    return;
  run_mallocs++;
  if (malloc_limit != 0 && size > malloc_limit) {
    if (__sanitizer_print_stack_trace)
      __sanitizer_print_stack_trace();
    fail("oom", "out-of-memory: one allocation passed -malloc_limit_mb", 71);
  }
}

void on_free(const volatile void *)
{
  if (running)
    run_frees++;
}

void install_handlers()
{
  if (__sanitizer_set_death_callback)
    __sanitizer_set_death_callback(on_death);
  if (__sanitizer_install_malloc_and_free_hooks)
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  struct sigaction sa {};
  sa.sa_handler = on_deadly_signal;
  sigemptyset(&sa.sa_mask);
  // A sanitizer reports the memory faults itself, then calls on_death;
  // without one they are caught here.
  sigaction(SIGABRT, &sa, nullptr);
  if (!__sanitizer_set_death_callback)
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
      sigaction(sig, &sa, nullptr);
  struct sigaction tick {};
  tick.sa_handler = on_tick;
  tick.sa_flags = SA_RESTART;
  sigemptyset(&tick.sa_mask);
  sigaction(SIGALRM, &tick, nullptr);
  itimerval every_second{{1, 0}, {1, 0}};
  setitimer(ITIMER_REAL, &every_second, nullptr);
}

// One run of the target over a copy of exactly size bytes (so that a read
// past the end is a read past the allocation); true when it reached a new
// bucket.
bool run_one(const std::vector<uint8_t> &input)
{
  uint8_t *copy = new uint8_t[input.empty() ? 1 : input.size()];
  if (!input.empty())
    memcpy(copy, input.data(), input.size());
  current_data = copy;
  current_size = input.size();
  clear_counters();
  run_mallocs = run_frees = 0;
  clock_gettime(CLOCK_MONOTONIC, &run_start);
  tracing = true;
  running = 1;
  LLVMFuzzerTestOneInput(copy, input.size());
  running = 0;
  tracing = false;
  total_runs++;
  if (opts.detect_leaks && __lsan_do_recoverable_leak_check && run_mallocs > run_frees &&
      __lsan_do_recoverable_leak_check() != 0)
    fail("leak", "leak: memory the run allocated was not freed", 72);
  delete[] copy;
  current_data = nullptr;
  current_size = 0;
  return collect_features();
}

// ---- mutations ---------------------------------------------------------

std::mt19937_64 rng;

size_t below(size_t n)
{
  return n == 0 ? 0 : static_cast<size_t>(rng() % n);
}

struct Corpus {
  std::vector<std::vector<uint8_t>> inputs;
  std::unordered_set<uint64_t> hashes;
  std::string dir;  // where new inputs are written; "" for none

  bool add(const std::vector<uint8_t> &in, bool save)
  {
    const uint64_t h = fnv1a(in.data(), in.size());
    if (!hashes.insert(h).second)
      return false;
    inputs.push_back(in);
    if (save && !dir.empty()) {
      char name[17];
      hex64(h, name);
      std::ofstream out(dir + "/" + name, std::ios::binary);
      out.write(reinterpret_cast<const char *>(in.data()), static_cast<std::streamsize>(in.size()));
    }
    return true;
  }
};

std::vector<std::string> dictionary;

void overwrite_or_insert(std::vector<uint8_t> &d, const uint8_t *w, size_t n, size_t max_len)
{
  if (n == 0)
    return;
  if (below(2) == 0 && d.size() >= n) {
    memcpy(d.data() + below(d.size() - n + 1), w, n);
  } else if (d.size() + n <= max_len) {
    const size_t at = below(d.size() + 1);
    d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), w, w + n);
  }
}

void mutate_once(std::vector<uint8_t> &d, const Corpus &corpus, size_t max_len)
{
  static const uint64_t interesting[] = {
      0,      1,      0x7f,    0x80,       0xff,       0x100,      0x7fff,
      0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff, 0xffffffffffffffffull};
  switch (below(11)) {
  case 0:  // flip a bit
    if (!d.empty())
      d[below(d.size())] ^= static_cast<uint8_t>(1u << below(8));
    break;
  case 1:  // a random byte
    if (!d.empty())
      d[below(d.size())] = static_cast<uint8_t>(rng());
    break;
  case 2:  // insert a few random bytes
    if (d.size() < max_len) {
      const size_t n = std::min<size_t>(1 + below(4), max_len - d.size());
      const size_t at = below(d.size() + 1);
      for (size_t i = 0; i < n; i++)
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
    }
    break;
  case 3:  // erase a range
    if (d.size() > 1) {
      const size_t at = below(d.size());
      const size_t n = 1 + below(std::min<size_t>(d.size() - at, 16));
      d.erase(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    break;
  case 4:  // copy a range of the input over another place of it
    if (d.size() > 1) {
      const size_t from = below(d.size()), to = below(d.size());
      const size_t n = 1 + below(std::min(d.size() - from, d.size() - to));
      memmove(d.data() + to, d.data() + from, n);
    }
    break;
  case 5: {  // an interesting number, 1, 2, 4 or 8 bytes, either byte order
    const size_t width = size_t{1} << below(4);
    if (d.size() >= width) {
      const uint64_t v = interesting[below(std::size(interesting))];
      const size_t at = below(d.size() - width + 1);
      const bool big = below(2) != 0;
      for (size_t i = 0; i < width; i++)
        d[at + i] = static_cast<uint8_t>(v >> (8 * (big ? width - 1 - i : i)));
    }
    break;
  }
  case 6: {  // add or subtract a little, 1, 2 or 4 bytes little-endian
    const size_t width = size_t{1} << below(3);
    if (d.size() >= width) {
      const size_t at = below(d.size() - width + 1);
      uint64_t v = 0;
      for (size_t i = 0; i < width; i++)
        v |= uint64_t{d[at + i]} << (8 * i);
      v += below(2) ? 1 + below(16) : -(1 + below(16));
      for (size_t i = 0; i < width; i++)
        d[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    break;
  }
  case 7:  // a word of the dictionary
    if (!dictionary.empty()) {
      const std::string &w = dictionary[below(dictionary.size())];
      overwrite_or_insert(d, reinterpret_cast<const uint8_t *>(w.data()), w.size(), max_len);
    }
    break;
  case 8:  // a constant the target compared against
    if (recent_value_count != 0) {
      const RecentValue v = recent_values[below(std::min(recent_value_count, kRecent))];
      uint8_t bytes[8];
      const bool big = below(2) != 0;
      for (size_t i = 0; i < v.size; i++)
        bytes[i] = static_cast<uint8_t>(v.value >> (8 * (big ? v.size - 1 - i : i)));
      overwrite_or_insert(d, bytes, v.size, max_len);
    }
    break;
  case 9:  // bytes the target compared against
    if (recent_bytes_count != 0) {
      const RecentBytes &b = recent_bytes[below(std::min(recent_bytes_count, kRecent))];
      overwrite_or_insert(d, b.bytes, b.size, max_len);
    }
    break;
  default: {  // splice in a piece of another input
    const std::vector<uint8_t> &other = corpus.inputs[below(corpus.inputs.size())];
    if (!other.empty()) {
      const size_t from = below(other.size());
      const size_t n = 1 + below(other.size() - from);
      overwrite_or_insert(d, other.data() + from, std::min(n, max_len), max_len);
    }
    break;
  }
  }
  if (d.size() > max_len)
    d.resize(max_len);
}

// ---- options, inputs ---------------------------------------------------

bool parse_option(const char *arg)
{
  const char *eq = strchr(arg, '=');
  if (arg[0] != '-' || eq == nullptr)
    return false;
  const std::string name(arg + 1, eq);
  const char *v = eq + 1;
  if (name == "max_total_time")
    opts.max_total_time = atof(v);
  else if (name == "runs")
    opts.runs = strtoull(v, nullptr, 10);
  else if (name == "timeout")
    opts.timeout = atof(v);
  else if (name == "rss_limit_mb")
    opts.rss_limit_mb = strtoull(v, nullptr, 10);
  else if (name == "malloc_limit_mb")
    opts.malloc_limit_mb = strtoull(v, nullptr, 10);
  else if (name == "artifact_prefix")
    opts.artifact_prefix = v;
  else if (name == "dict")
    opts.dicts.push_back(v);
  else if (name == "max_len")
    opts.max_len = strtoull(v, nullptr, 10);
  else if (name == "seed")
    opts.seed = strtoull(v, nullptr, 10);
  else if (name == "detect_leaks")
    opts.detect_leaks = atoi(v) != 0;
  else
    fprintf(stderr, "fuzz: ignoring the unknown option %s\n", arg);
  return true;
}

int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A dictionary: one word a line, [name=]"text" with \\, \" and \xHH
// escapes; # starts a comment line.
bool read_dictionary(const std::string &path)
{
  std::ifstream in(path);
  if (!in) {
    fprintf(stderr, "fuzz: cannot read the dictionary %s\n", path.c_str());
    return false;
  }
  std::string line;
  for (int lineno = 1; std::getline(in, line); lineno++) {
    const size_t open = line.find('"');
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
      continue;
    const size_t close = line.rfind('"');
    if (open == std::string::npos || close <= open) {
      fprintf(stderr, "fuzz: %s:%d: a word is a quoted text\n", path.c_str(), lineno);
      return false;
    }
    std::string word;
    for (size_t i = open + 1; i < close; i++) {
      if (line[i] != '\\') {
        word += line[i];
      } else if (i + 1 < close && (line[i + 1] == '\\' || line[i + 1] == '"')) {
        word += line[++i];
      } else if (i + 3 < close && line[i + 1] == 'x' && hex_digit(line[i + 2]) >= 0 && hex_digit(line[i + 3]) >= 0) {
        word += static_cast<char>(hex_digit(line[i + 2]) * 16 + hex_digit(line[i + 3]));
        i += 3;
      } else {
        fprintf(stderr, "fuzz: %s:%d: a bad escape\n", path.c_str(), lineno);
        return false;
      }
    }
    if (!word.empty())
      dictionary.push_back(word);
  }
  return true;
}

std::vector<uint8_t> read_file(const std::filesystem::path &p)
{
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void status(const char *what, const Corpus &corpus)
{
  const double secs = seconds_since(loop_start);
  printf("#%llu\t%s cov: %zu ft: %zu corp: %zu exec/s: %llu\n", static_cast<unsigned long long>(total_runs), what,
         edges, features, corpus.inputs.size(),
         static_cast<unsigned long long>(secs > 0 ? static_cast<double>(total_runs) / secs : 0));
  fflush(stdout);
}

}  // namespace

// ---- the instrumentation's entry points --------------------------------

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t *start, uint8_t *stop)
{
  if (start == stop || counter_range_count == std::size(counter_ranges))
    return;
  for (size_t r = 0; r < counter_range_count; r++)
    if (counter_ranges[r].start == start)
      return;
  counter_ranges[counter_range_count++] = {start, stop};
}

extern "C" void __sanitizer_cov_pcs_init(const uintptr_t *, const uintptr_t *) {}

extern "C" void __sanitizer_cov_trace_cmp1(uint8_t a, uint8_t b)
{
  note_value(a, 1);
  note_value(b, 1);
}
extern "C" void __sanitizer_cov_trace_cmp2(uint16_t a, uint16_t b)
{
  note_value(a, 2);
  note_value(b, 2);
}
extern "C" void __sanitizer_cov_trace_cmp4(uint32_t a, uint32_t b)
{
  note_value(a, 4);
  note_value(b, 4);
}
extern "C" void __sanitizer_cov_trace_cmp8(uint64_t a, uint64_t b)
{
  note_value(a, 8);
  note_value(b, 8);
}
// The constant is the first operand.
extern "C" void __sanitizer_cov_trace_const_cmp1(uint8_t a, uint8_t)
{
  note_value(a, 1);
}
extern "C" void __sanitizer_cov_trace_const_cmp2(uint16_t a, uint16_t)
{
  note_value(a, 2);
}
extern "C" void __sanitizer_cov_trace_const_cmp4(uint32_t a, uint32_t)
{
  note_value(a, 4);
}
extern "C" void __sanitizer_cov_trace_const_cmp8(uint64_t a, uint64_t)
{
  note_value(a, 8);
}
// cases[0] is the number of cases, cases[1] their width in bits.
extern "C" void __sanitizer_cov_trace_switch(uint64_t, uint64_t *cases)
{
  const uint8_t size = static_cast<uint8_t>(cases[1] / 8);
  if (cases[0] != 0)
    note_value(cases[2 + below(cases[0])], size == 0 ? 1 : size);
}
extern "C" void __sanitizer_cov_trace_div4(uint32_t) {}
extern "C" void __sanitizer_cov_trace_div8(uint64_t) {}
extern "C" void __sanitizer_cov_trace_gep(uintptr_t) {}
extern "C" void __sanitizer_cov_trace_pc_indir(uintptr_t) {}

// Called by the sanitizer run-time's interceptors of the string compares.
extern "C" void __sanitizer_weak_hook_memcmp(void *, const void *s1, const void *s2, size_t n, int result)
{
  if (result != 0) {
    note_bytes(s1, n);
    note_bytes(s2, n);
  }
}
extern "C" void __sanitizer_weak_hook_strncmp(void *, const char *s1, const char *s2, size_t n, int result)
{
  if (result != 0) {
    note_bytes(s1, bounded_strlen(s1, n));
    note_bytes(s2, bounded_strlen(s2, n));
  }
}
extern "C" void __sanitizer_weak_hook_strcmp(void *, const char *s1, const char *s2, int result)
{
  if (result != 0) {
    note_bytes(s1, bounded_strlen(s1, kRecentBytes));
    note_bytes(s2, bounded_strlen(s2, kRecentBytes));
  }
}
extern "C" void __sanitizer_weak_hook_strncasecmp(void *pc, const char *s1, const char *s2, size_t n, int result)
{
  __sanitizer_weak_hook_strncmp(pc, s1, s2, n, result);
}
extern "C" void __sanitizer_weak_hook_strcasecmp(void *pc, const char *s1, const char *s2, int result)
{
  __sanitizer_weak_hook_strcmp(pc, s1, s2, result);
}
extern "C" void __sanitizer_weak_hook_strstr(void *, const char *, const char *s2, char *)
{
  note_bytes(s2, bounded_strlen(s2, kRecentBytes));
}

int main(int argc, char **argv)
{
  namespace fs = std::filesystem;
  if (LLVMFuzzerInitialize)
    LLVMFuzzerInitialize(&argc, &argv);
  for (int i = 1; i < argc; i++)
    if (!parse_option(argv[i]))
      opts.paths.push_back(argv[i]);
  for (const std::string &d : opts.dicts)
    if (!read_dictionary(d))
      return 1;
  rng.seed(opts.seed != 0 ? opts.seed : static_cast<uint64_t>(time(nullptr)) ^ static_cast<uint64_t>(getpid()));
  malloc_limit = (opts.malloc_limit_mb != 0 ? opts.malloc_limit_mb : opts.rss_limit_mb) << 20;
  for (size_t r = 0; r < counter_range_count; r++)
    seen_buckets.resize(seen_buckets.size() + static_cast<size_t>(counter_ranges[r].stop - counter_ranges[r].start));
  if (counter_range_count == 0)
    fprintf(stderr, "fuzz: the target has no coverage counters; the search is blind\n");

  // Files alone: each is run once.
  bool all_files = !opts.paths.empty();
  for (const std::string &p : opts.paths)
    all_files = all_files && fs::is_regular_file(p);
  std::error_code ec;
  std::vector<fs::path> seeds;
  for (const std::string &p : opts.paths) {
    if (fs::is_directory(p, ec)) {
      for (const auto &e : fs::recursive_directory_iterator(p, ec))
        if (e.is_regular_file())
          seeds.push_back(e.path());
    } else if (fs::is_regular_file(p, ec)) {
      seeds.push_back(p);
    } else {
      fprintf(stderr, "fuzz: no such corpus folder or file: %s\n", p.c_str());
      return 1;
    }
  }
  std::sort(seeds.begin(), seeds.end());
  install_handlers();
  clock_gettime(CLOCK_MONOTONIC, &loop_start);
  Corpus corpus;
  if (all_files) {
    for (const fs::path &p : seeds) {
      printf("running %s\n", p.c_str());
      run_one(read_file(p));
    }
    printf("ran %zu inputs\n", seeds.size());
    fflush(stdout);
    _exit(0);
  }
  for (const std::string &p : opts.paths)
    if (fs::is_directory(p, ec)) {
      corpus.dir = p;
      break;
    }
  size_t largest = 0;
  for (const fs::path &p : seeds) {
    std::vector<uint8_t> in = read_file(p);
    largest = std::max(largest, in.size());
    run_one(in);
    corpus.add(in, false);
  }
  if (corpus.inputs.empty()) {
    const std::vector<uint8_t> empty;
    run_one(empty);
    corpus.add(empty, false);
  }
  const size_t max_len = opts.max_len != 0 ? opts.max_len : std::max<size_t>(4096, largest);
  status("INITED", corpus);

  std::vector<uint8_t> input;
  double last_pulse = 0;
  for (;;) {
    if (opts.runs != 0 && total_runs >= opts.runs)
      break;
    const double elapsed = seconds_since(loop_start);
    if (opts.max_total_time != 0 && elapsed >= opts.max_total_time)
      break;
    input = corpus.inputs[below(corpus.inputs.size())];
    const size_t steps = 1 + below(5);
    for (size_t s = 0; s < steps; s++)
      mutate_once(input, corpus, max_len);
    if (run_one(input)) {
      corpus.add(input, true);
      status("NEW  ", corpus);
    } else if (elapsed - last_pulse >= 10) {
      last_pulse = elapsed;
      status("pulse", corpus);
    }
  }
  status("DONE ", corpus);
  printf("Done %llu runs in %.0f second(s)\n", static_cast<unsigned long long>(total_runs), seconds_since(loop_start));
  fflush(stdout);
  // The leaks of the runs were judged run by run (or left alone by
  // -detect_leaks=0): no check at exit.
  _exit(0);
}
