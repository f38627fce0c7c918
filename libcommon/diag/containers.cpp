// The out-of-line parts of the vectors and hash tables: the growth rule,
// the prime lookup and the usage statistics.
#include <diag/diagnostic-core.h>
#include <diag/hash-table.h>
#include <diag/mem-stats.h>
#include <diag/vec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Doubles small vectors and then grows by half, but gives at least what is wanted: 0, 4, 8, 16,
// 24, 36 when one more element is asked for each time, and 100 directly when 100 are wanted at
// capacity 4.
unsigned vec_prefix::calculate_allocation_1(unsigned capacity, unsigned wanted)
{
  velk_assert(capacity < wanted);
  unsigned grown;
  if (capacity == 0)
    grown = 4;
  else if (capacity < 16)
    grown = capacity * 2;
  else
    grown = capacity * 3 / 2;
  return grown < wanted ? wanted : grown;
}

namespace {

// The smallest l for which 2^l is at least p, so 3 for 7. The shift is done in 64 bits because the
// largest prime needs l = 32.
constexpr unsigned bits_for(uint32_t p)
{
  unsigned l = 0;
  while ((uint64_t(1) << l) < p)
    l++;
  return l;
}

// The multiplier that replaces a division by d. The quotient has 33 bits, and its top bit is
// subtracted and left implicit so that the rest fits 32. For d = 7 and l = 3 that is (2^35 + 8) /
// 7 - 2^32 = 0x24924925. With l = 32 the numerator goes beyond 2^64, hence the 128-bit type.
constexpr uint32_t inverse(uint64_t d, unsigned l)
{
  unsigned __int128 num = (static_cast<unsigned __int128>(1) << (32 + l)) + (uint64_t(1) << l);
  return static_cast<uint32_t>(static_cast<uint64_t>(num / d) - (uint64_t(1) << 32));
}

// Both divisors, p and p - 2, use the l computed from p, so one shift field serves the two
// inverses. It holds l - 1, which is 2 for the prime 7.
constexpr prime_ent row(uint32_t p)
{
  unsigned l = bits_for(p);
  return {p, inverse(p, l), inverse(p - 2, l), l - 1};
}

}  // namespace

namespace diag {
// Must stay ascending, since hash_table_higher_prime_index searches it by halving, and its length
// must agree with the bound of 30 used there.
constexpr prime_ent prime_tab[30] = {
    row(7),         row(13),        row(31),        row(61),         row(127),        row(251),
    row(509),       row(1021),      row(2039),      row(4093),       row(8191),       row(16381),
    row(32749),     row(65521),     row(131071),    row(262139),     row(524287),     row(1048573),
    row(2097143),   row(4194301),   row(8388593),   row(16777213),   row(33554393),   row(67108859),
    row(134217689), row(268435399), row(536870909), row(1073741789), row(2147483647), row(4294967291u),
};
// Pins the first and last rows at compile time; the last one exercises the case of l = 32.
static_assert(prime_tab[0].inv == 0x24924925 && prime_tab[0].inv_m2 == 0x9999999B && prime_tab[0].shift == 2);
static_assert(prime_tab[29].inv == 0x6 && prime_tab[29].inv_m2 == 0x8 && prime_tab[29].shift == 31);
}  // namespace diag

// Finds the index of the first prime not below n: 0 and 7 give index 0, and 8 gives index 1, the
// prime 13. The search keeps the answer in low..high, and low reaches 30 when n is above the last
// prime, which the assertion stops.
unsigned hash_table_higher_prime_index(unsigned long n)
{
  unsigned low = 0, high = 30;
  while (low != high) {
    unsigned mid = low + (high - low) / 2;
    if (n > diag::prime_tab[mid].prime)
      low = mid + 1;
    else
      high = mid;
  }
  velk_assert(low < 30);
  return low;
}

// ---- Usage statistics -----------------------------------------------------

namespace {

// The three-word mixing step of the support library's iterative hash.
void mix(hashval_t &a, hashval_t &b, hashval_t &c)
{
  // All three words are changed in place with unsigned wraparound. Each step uses the results of
  // the ones before it, so their order is part of the hash function.
  a -= b;
  a -= c;
  a ^= c >> 13;
  b -= c;
  b -= a;
  b ^= a << 8;
  c -= a;
  c -= b;
  c ^= b >> 13;
  a -= b;
  a -= c;
  a ^= c >> 12;
  b -= c;
  b -= a;
  b ^= a << 16;
  c -= a;
  c -= b;
  c ^= b >> 5;
  a -= b;
  a -= c;
  a ^= c >> 3;
  b -= c;
  b -= a;
  b ^= a << 10;
  c -= a;
  c -= b;
  c ^= b >> 15;
}

}  // namespace

// Hashes the pointers to the file and function names, not the characters, so equal texts at
// different addresses hash differently. The line goes in through the final mixing; the origin
// takes no part.
hashval_t mem_location_hash_traits::hash(mem_location *l)
{
  hashval_t h = iterative_hash(&l->filename, sizeof l->filename, 0);
  h = iterative_hash(&l->function, sizeof l->function, h);
  hashval_t a = 0x9E3779B9, b = static_cast<hashval_t>(l->line);
  mix(a, b, h);
  return h;
}

mem_alloc_description<vec_usage> vec_mem_desc;
mem_alloc_description<mem_usage> hash_table_usage;

// The descriptor has to be registered first so that the overhead has an entry to be charged to.
// The peak is raised right after the items are added and so is never below the current count here.
void vec_prefix::register_overhead(void *vector, size_t bytes, size_t elements)
{
  vec_mem_desc.register_descriptor(vector, VEC_ORIGIN, false, nullptr, 0, nullptr);
  vec_usage *usage = vec_mem_desc.register_instance_overhead(bytes, vector);
  usage->items += elements;
  if (usage->items_peak < usage->items)
    usage->items_peak = usage->items;
}

// A vector that has no descriptor yet gets one first, so that the release has an entry to work on.
void vec_prefix::release_overhead(void *vector, size_t bytes, bool remove)
{
  if (!vec_mem_desc.contains_descriptor_for_instance(vector))
    vec_mem_desc.register_descriptor(vector, VEC_ORIGIN, false, nullptr, 0, nullptr);
  vec_mem_desc.release_instance_overhead(vector, bytes, remove);
}

void hash_table_usage_register(const void *table, mem_alloc_origin origin, bool uses_velkgc)
{
  hash_table_usage.register_descriptor(table, origin, uses_velkgc, nullptr, 0, nullptr);
}

void hash_table_usage_add(const void *table, size_t bytes)
{
  hash_table_usage.register_instance_overhead(bytes, table);
}

void hash_table_usage_release(const void *table, size_t bytes, bool remove)
{
  hash_table_usage.release_instance_overhead(table, bytes, remove);
}

void dump_hash_table_loc_statistics() {}

void dump_vec_loc_statistics()
{
  FILE *out = stderr;
  fputc('\n', out);
  // The rows are collected and summed before anything is printed, because each row's percentages
  // need the final totals. Entries of other origins are left out of both.
  std::vector<std::pair<mem_location *, vec_usage *>> rows;
  vec_usage total{};
  for (auto &e : *vec_mem_desc.map) {
    if (e.m_key->origin != VEC_ORIGIN)
      continue;
    rows.emplace_back(e.m_key, e.m_value);
    total.allocated += e.m_value->allocated;
    total.times += e.m_value->times;
    total.items += e.m_value->items;
  }
  // Sorted ascending and printed from the back, so the entries that compare highest come first.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto &a, const auto &b) { return mem_usage::compare(*a.second, *b.second) < 0; });
  const std::string dashes(140, '-');
  fprintf(out, "%-48s %11s%15s%10s%17s%11s\n", "Heap vectors", "Leak", "Peak", "Times", "Leak items", "Peak items");
  fprintf(out, "%s\n", dashes.c_str());
  // A total of zero gives 0 instead of a division by zero; 50 of 200 gives 25.
  auto percent = [](uint64_t part, uint64_t whole) { return whole ? part * 100.0 / whole : 0.0; };
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const mem_location *l = it->first;
    const vec_usage *u = it->second;
    // Sites are shown from their file's last "velk/" component on.
    const char *file = l->filename ? l->filename : "";
    // Advancing p by one after each hit finds later occurrences too: "a/velk/b/velk/c.c" is first
    // cut to "b/velk/c.c" and then to "c.c". A path without the component is shown whole.
    for (const char *p = file; (p = strstr(p, "velk/")) != nullptr; p++)
      file = p + 5;
    // Holds the 48 characters of the first column and the terminator; snprintf cuts longer sites
    // so that the columns stay aligned.
    char site[49];
    snprintf(site, sizeof site, "%s:%i (%s)", file, l->line, l->function ? l->function : "");
    fprintf(out, "%-48s %10li:%4.1f%%%10li%10li:%4.1f%%%11li%11li\n", site, static_cast<long>(u->allocated),
            percent(u->allocated, total.allocated), static_cast<long>(u->peak), static_cast<long>(u->times),
            percent(u->times, total.times), static_cast<long>(u->items), static_cast<long>(u->items_peak));
  }
  fprintf(out, "%s\n", dashes.c_str());
  fprintf(out, "%s%55li%25li%17li\n", "Total", static_cast<long>(total.allocated), static_cast<long>(total.times),
          static_cast<long>(total.items));
  fprintf(out, "%s\n", dashes.c_str());
  fputc('\n', out);
}
