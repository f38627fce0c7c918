// Program summaries: the histogram bucket rule, the checksum, the merge of
// two histograms, reading a summary body, and the summary of a whole
// in-memory profile.
#include <cuvo/cuvo-profile.h>
#include <cuvo/cuvo-summary.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t counter_max = std::numeric_limits<int64_t>::max();
constexpr int64_t counter_min = std::numeric_limits<int64_t>::min();

// The builtin reports whether the sum wrapped, and a wrapped count is replaced by the largest
// 32-bit value.
uint32_t sat_add32(uint32_t a, uint32_t b)
{
  uint32_t r;
  return __builtin_add_overflow(a, b, &r) ? 0xffffffffu : r;
}

// A bucket receives counters: count and sum added, the minimum lowered to
// value when that is smaller or the bucket had none yet (minimum 0).
void add_to_bucket(histogram_bucket &b, uint32_t n, int64_t cum, int64_t value)
{
  b.num_counters = sat_add32(b.num_counters, n);
  b.cum_value = cuvo_sat_add(b.cum_value, cum);
  if (b.min_value == 0 || value < b.min_value)
    b.min_value = value;
}

}  // namespace

// The sum, difference or product of two 64-bit values fits in 128 bits, so the helpers below
// compute exactly and clamp only here: counter_max plus 1 gives counter_max instead of wrapping to
// a negative count.
int64_t cuvo_sat_narrow(__int128 v)
{
  if (v > counter_max)
    return counter_max;
  if (v < counter_min)
    return counter_min;
  return static_cast<int64_t>(v);
}

int64_t cuvo_sat_add(int64_t a, int64_t b)
{
  return cuvo_sat_narrow(static_cast<__int128>(a) + b);
}

int64_t cuvo_sat_sub(int64_t a, int64_t b)
{
  return cuvo_sat_narrow(static_cast<__int128>(a) - b);
}

int64_t cuvo_sat_mul(int64_t a, int64_t b)
{
  return cuvo_sat_narrow(static_cast<__int128>(a) * b);
}

// Values 0 to 3 have a bucket each; above that, the range from one power of two to the next is
// split in four by the two bits after the leading one. For 100, p is 6 and the index is 5 * 4 +
// ((100 >> 4) & 3) = 22, the bucket of 96 to 111. The early return also keeps the shift by p - 2
// from going negative.
unsigned int cuvo_histo_index(int64_t value)
{
  uint64_t v = static_cast<uint64_t>(value);
  if (v < 4)
    return static_cast<unsigned int>(v);
  unsigned int p = 63 - static_cast<unsigned int>(__builtin_clzll(v));
  return (p - 1) * 4 + static_cast<unsigned int>((v >> (p - 2)) & 3);
}

// Feeds one word bit by bit, highest bit first. Word order matters to the result, and a zero word
// leaves a crc of 0 unchanged.
uint32_t cuvo_crc32_word(uint32_t crc, uint32_t word)
{
  for (int i = 0; i < 32; i++) {
    if ((crc ^ word) & 0x80000000u)
      crc = (crc << 1) ^ 0x04c11db7u;
    else
      crc <<= 1;
    word <<= 1;
  }
  return crc;
}

// Pairs counters from the highest bucket down, so the hottest of one histogram meet the hottest of
// the other. Each group of m pairs goes to the bucket of the two minimums added together.
void cuvo_merge_histogram(histogram_bucket *target, const histogram_bucket *source)
{
  // Built apart from the target, whose counts and minimums are still being read while groups are
  // placed.
  histogram_bucket result[CUVO_HISTOGRAM_SIZE] = {};
  int src_i = CUVO_HISTOGRAM_SIZE - 1;
  // The source bucket being paired: counters and sum not yet placed.
  uint32_t src_num = 0;
  int64_t src_cum = 0;
  unsigned int last_bucket = 0;

  for (int t = CUVO_HISTOGRAM_SIZE - 1; t >= 0; t--) {
    uint32_t t_num = target[t].num_counters;
    int64_t t_cum = target[t].cum_value;
    while (t_num) {
      if (!src_num) {
        while (src_i >= 0 && !source[src_i].num_counters)
          src_i--;
        if (src_i < 0) {
          // The source ran out: the rest of the target keeps its buckets.
          add_to_bucket(result[t], t_num, t_cum, target[t].min_value);
          for (int b = t - 1; b >= 0; b--)
            if (target[b].num_counters)
              add_to_bucket(result[b], target[b].num_counters, target[b].cum_value, target[b].min_value);
          std::memcpy(target, result, sizeof result);
          return;
        }
        src_num = source[src_i].num_counters;
        src_cum = source[src_i].cum_value;
      }
      uint32_t m = std::min(t_num, src_num);
      int64_t merge_min = cuvo_sat_add(target[t].min_value, source[src_i].min_value);
      // A partial group takes a proportional share of the sum, and the last group takes what
      // remains, so rounding loses nothing: 3 counters with sum 10 give 3 to a group of one, then
      // 7 to the remaining two.
      int64_t src_part = m == src_num ? src_cum : cuvo_sat_narrow(static_cast<__int128>(m) * src_cum / src_num);
      int64_t t_part = m == t_num ? t_cum : cuvo_sat_narrow(static_cast<__int128>(m) * t_cum / t_num);
      src_num -= m;
      src_cum = cuvo_sat_sub(src_cum, src_part);
      t_num -= m;
      t_cum = cuvo_sat_sub(t_cum, t_part);
      last_bucket = cuvo_histo_index(merge_min);
      add_to_bucket(result[last_bucket], m, cuvo_sat_add(src_part, t_part), merge_min);
      // The index moves on only once the bucket is used up, because its minimum is needed for each
      // further group.
      if (!src_num)
        src_i--;
    }
  }
  // Source counters left unpaired still count towards the total.
  int64_t rest = src_num ? src_cum : 0;
  // A partly used bucket has its remaining sum in src_cum already, so adding starts below it;
  // otherwise src_i is already at the next unread bucket.
  for (int b = src_num ? src_i - 1 : src_i; b >= 0; b--)
    rest = cuvo_sat_add(rest, source[b].cum_value);
  result[last_bucket].cum_value = cuvo_sat_add(result[last_bucket].cum_value, rest);
  std::memcpy(target, result, sizeof result);
}

// The order of the calls is the layout of the body: fixed fields, the whole bit vector, then three
// values for each set bit.
int cuvo_read_summary_with(cuvo_summary *summary, uint32_t (*read_unsigned)(), int64_t (*read_counter)())
{
  cuvo_ctr_summary &cs = summary->ctrs;
  summary->checksum = read_unsigned();
  cs.num = read_unsigned();
  cs.runs = read_unsigned();
  cs.sum_all = read_counter();
  cs.run_max = read_counter();
  cs.sum_max = read_counter();
  std::memset(cs.histogram, 0, sizeof cs.histogram);
  uint32_t bits[CUVO_HISTOGRAM_BITVECTOR_SIZE];
  for (uint32_t &b : bits)
    b = read_unsigned();
  int corrupt = 0;
  // Clearing the lowest set bit each time visits the buckets in ascending order; bit 3 of word 1
  // is bucket 35. An index past the histogram still has its values read, which keeps the reader in
  // step, but they are dropped and 1 is returned.
  for (unsigned int w = 0; w < CUVO_HISTOGRAM_BITVECTOR_SIZE; w++)
    for (uint32_t pending = bits[w]; pending; pending &= pending - 1) {
      unsigned int index = w * 32 + static_cast<unsigned int>(__builtin_ctz(pending));
      histogram_bucket b;
      b.num_counters = read_unsigned();
      b.min_value = read_counter();
      b.cum_value = read_counter();
      if (index < CUVO_HISTOGRAM_SIZE)
        cs.histogram[index] = b;
      else
        corrupt = 1;
    }
  return corrupt;
}

// The first pass finds the checksum, total and maximum, the second fills the histogram, which
// needs that maximum. Runs and sum_max stay 0 here; dump_one_cvda updates them in the summary it
// writes.
uint32_t compute_summary(const cuvo_info *list, cuvo_summary *summary, size_t *max_length)
{
  std::memset(summary, 0, sizeof *summary);
  cuvo_ctr_summary &cs = summary->ctrs;
  size_t longest = 0;
  uint32_t crc = 0;
  for (const cuvo_info *obj = list; obj; obj = obj->next) {
    longest = std::max(longest, std::strlen(obj->file_name));
    bool arcs = obj->merge[CUVO_COUNTER_ARCS] != nullptr;
    crc = cuvo_crc32_word(crc, obj->stamp);
    crc = cuvo_crc32_word(crc, obj->n_functions);
    for (uint32_t i = 0; i < obj->n_functions; i++) {
      const cuvo_fn_info *fn = cuvo_owned_function(obj, i);
      // A function without data feeds two zeros. merge_existing recognises this profile's summary
      // by the checksum, so a change in the words fed or their order stops it matching existing
      // files.
      crc = cuvo_crc32_word(crc, fn ? fn->cfg_checksum : 0);
      crc = cuvo_crc32_word(crc, fn ? fn->lineno_checksum : 0);
      if (!fn || !arcs)
        continue;
      const cuvo_ctr_info &c = fn->ctrs[CUVO_COUNTER_ARCS];
      crc = cuvo_crc32_word(crc, c.num);
      cs.num = sat_add32(cs.num, c.num);
      for (uint32_t j = 0; j < c.num; j++) {
        cs.sum_all = cuvo_sat_add(cs.sum_all, c.values[j]);
        cs.run_max = std::max(cs.run_max, c.values[j]);
      }
    }
  }
  if (max_length)
    *max_length = longest;

  if (cs.num) {
    // Minimums start at the overall maximum so that std::min can lower them; starting at 0 would
    // hide the real ones.
    for (histogram_bucket &b : cs.histogram)
      b = {0, cs.run_max, 0};
    for (const cuvo_info *obj = list; obj; obj = obj->next) {
      if (!obj->merge[CUVO_COUNTER_ARCS])
        continue;
      for (uint32_t i = 0; i < obj->n_functions; i++) {
        const cuvo_fn_info *fn = cuvo_owned_function(obj, i);
        if (!fn)
          continue;
        const cuvo_ctr_info &c = fn->ctrs[CUVO_COUNTER_ARCS];
        for (uint32_t j = 0; j < c.num; j++) {
          histogram_bucket &b = cs.histogram[cuvo_histo_index(c.values[j])];
          b.num_counters = sat_add32(b.num_counters, 1);
          b.cum_value = cuvo_sat_add(b.cum_value, c.values[j]);
          b.min_value = std::min(b.min_value, c.values[j]);
        }
      }
    }
  }
  summary->checksum = crc;
  return crc;
}
