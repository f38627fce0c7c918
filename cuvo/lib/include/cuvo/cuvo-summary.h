// The program summary of a counter-data file: the checksum of the profile
// it describes, the counts of its arcs counters (number, runs, sum, largest
// of one run, sum of the per-run maxima) and a histogram of 252 buckets,
// four per power of two, each holding how many counters fell into it, the
// smallest of them and their sum.
//
// On disk the body is checksum, num, runs (words), sum_all, run_max,
// sum_max (counters), a bit vector of 8 words naming the buckets present,
// then num_counters (word), min_value and cum_value (counters) of each
// present bucket in ascending order: 17 + 5 * buckets words.
#ifndef CUVO_CUVO_SUMMARY_H
#define CUVO_CUVO_SUMMARY_H

#include <cuvo/cuvo-io.h>

#include <cstdint>

struct histogram_bucket {
  uint32_t num_counters;
  int64_t min_value;
  int64_t cum_value;
};

struct cuvo_ctr_summary {
  uint32_t num;
  uint32_t runs;
  int64_t sum_all;
  int64_t run_max;
  int64_t sum_max;
  histogram_bucket histogram[CUVO_HISTOGRAM_SIZE];
};

struct cuvo_summary {
  uint32_t checksum;
  cuvo_ctr_summary ctrs;  // the arcs counters, the only kind summed
};

// Words of a summary body with the given number of present buckets.
constexpr uint32_t cuvo_summary_length(uint32_t buckets)
{
  return 17 + 5 * buckets;
}

// The bucket of a counter value, taken as unsigned: v itself below 4,
// otherwise (p - 1) * 4 + the two bits below the highest set bit p.
// Always below 252.
unsigned int cuvo_histo_index(int64_t value);

// One step of the summary checksum: a CRC of 32-bit words with the
// polynomial 0x04c11db7, most significant bit first, no inversions.
uint32_t cuvo_crc32_word(uint32_t crc, uint32_t word);

// Merges the source histogram into the target one (both of 252 buckets):
// counters are paired from the largest buckets down, each pair landing in
// the bucket of the sum of the two minima, and the total of the
// cumulative values is kept.
void cuvo_merge_histogram(histogram_bucket *target, const histogram_bucket *source);

// Reads a summary body through the given word readers.  Every bucket is
// cleared first; the result is 1 when the bit vector names a bucket above
// 251 (its values are read and dropped), else 0.
int cuvo_read_summary_with(cuvo_summary *summary, uint32_t (*read_unsigned)(), int64_t (*read_counter)());

// 64-bit arithmetic of counters that stops at the ends of the range instead
// of overflowing: damaged or extreme profiles must not wrap counts around.
int64_t cuvo_sat_add(int64_t a, int64_t b);
int64_t cuvo_sat_sub(int64_t a, int64_t b);
int64_t cuvo_sat_mul(int64_t a, int64_t b);
// A wide value brought back into the counter range.
int64_t cuvo_sat_narrow(__int128 v);

#endif
