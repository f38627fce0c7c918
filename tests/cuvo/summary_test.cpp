// Program summaries: the bucket rule, the checksum, the summary of a
// profile and the merge of two histograms.
#include "profile_support.h"

#include <cuvo/cuvo-summary.h>

#include <gtest/gtest.h>

#include <climits>

using korvel_test::CuvoDataFunction;
using korvel_test::ScratchDir;

namespace {

TEST(CuvoSummary, FourBucketsPerPowerOfTwo)
{
  const struct {
    int64_t value;
    unsigned int bucket;
  } cases[] = {
      {0, 0},   {1, 1},   {3, 3},   {4, 4},           {7, 7},    {8, 8},
      {15, 11}, {16, 12}, {24, 14}, {INT64_MAX, 247}, {-1, 251},  // taken as unsigned: the largest bucket
  };
  for (const auto &c : cases)
    EXPECT_EQ(cuvo_histo_index(c.value), c.bucket) << c.value;
}

TEST(CuvoSummary, ChecksumIsTheWordCrc)
{
  // The message times x^32 mod P: for the word 1 that is P less its top
  // bit, for 2 twice that (no reduction); x^64 mod P by long division.
  const struct {
    std::vector<uint32_t> words;
    uint32_t crc;
  } cases[] = {{{}, 0}, {{0}, 0}, {{1}, 0x04c11db7}, {{2}, 0x09823b6e}, {{1, 0}, 0x490d678d}};
  for (const auto &c : cases) {
    uint32_t crc = 0;
    for (uint32_t w : c.words)
      crc = cuvo_crc32_word(crc, w);
    EXPECT_EQ(crc, c.crc) << c.words.size();
  }
}

TEST(CuvoSummary, ProfileSummaryOfZeroCountersAndOfNothing)
{
  korvel_test::set_up_diagnostics();
  ScratchDir dir;
  korvel_test::put_file(dir, "a.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {0, 0, 0}}}}}));
  korvel_test::put_file(dir, "b.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {0, 0}}}}}));
  auto p = korvel_test::read_profile(dir.path());
  cuvo_summary s;
  size_t longest = 0;
  compute_summary(p.get(), &s, &longest);
  EXPECT_EQ(s.ctrs.num, 5u);
  EXPECT_EQ(s.ctrs.sum_all, 0);
  EXPECT_EQ(s.ctrs.run_max, 0);
  EXPECT_EQ(s.ctrs.histogram[0].num_counters, 5u);
  EXPECT_EQ(s.ctrs.histogram[0].min_value, 0);
  EXPECT_EQ(longest, 8u);  // "./a.cvda"
  EXPECT_EQ(compute_summary(nullptr, &s, nullptr), 0u);
}

TEST(CuvoSummary, ProfileSummaryCountsTheArcsCountersOfPresentFunctions)
{
  korvel_test::set_up_diagnostics();
  ScratchDir dir;
  CuvoDataFunction absent{2, {}, true};
  korvel_test::put_file(dir, "a.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {5, 9}}, {6, {1000}}}}, absent}, 0x77));
  auto p = korvel_test::read_profile(dir.path());
  cuvo_summary s;
  uint32_t crc = compute_summary(p.get(), &s, nullptr);
  EXPECT_EQ(s.checksum, crc);
  EXPECT_EQ(s.ctrs.num, 2u);
  EXPECT_EQ(s.ctrs.sum_all, 14);
  EXPECT_EQ(s.ctrs.run_max, 9);
  EXPECT_EQ(s.ctrs.histogram[5].num_counters, 1u);
  EXPECT_EQ(s.ctrs.histogram[8].cum_value, 9);
  // stamp, functions, then cfg, lineno and arcs count of the first
  // function and two zeros for the absent one.
  uint32_t want = 0;
  for (uint32_t w : {0x77u, 2u, 0x20001u, 0x10001u, 2u, 0u, 0u})
    want = cuvo_crc32_word(want, w);
  EXPECT_EQ(crc, want);
}

struct Bucket {
  unsigned int index;
  histogram_bucket b;
};

void fill(histogram_bucket *h, std::initializer_list<Bucket> buckets)
{
  for (unsigned int i = 0; i < CUVO_HISTOGRAM_SIZE; i++)
    h[i] = {0, 0, 0};
  for (const Bucket &b : buckets)
    h[b.index] = b.b;
}

TEST(CuvoSummary, HistogramMergePairsFromTheTopAndKeepsTheTotal)
{
  const struct {
    const char *name;
    std::initializer_list<Bucket> target, source, want;
  } cases[] = {
      {"empty source", {{4, {2, 4, 9}}}, {}, {{4, {2, 4, 9}}}},
      // 2 + 2 counters of 4 and 5: the pairs sum to at least 8.
      {"equal buckets", {{4, {2, 4, 9}}}, {{4, {2, 4, 10}}}, {{8, {2, 8, 19}}}},
      // One source counter pairs with one of three target counters (a
      // third of their sum); the other two keep their bucket.
      {"source runs out", {{8, {3, 8, 30}}}, {{2, {1, 2, 2}}}, {{8, {2, 8, 20}}, {9, {1, 10, 12}}}},
      // Two source counters of bucket 6 and the one of bucket 1 find no
      // partner; their sum joins the last bucket merged into.
      {"target runs out", {{5, {1, 5, 5}}}, {{6, {3, 6, 18}}, {1, {1, 1, 1}}}, {{9, {1, 11, 24}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    histogram_bucket t[CUVO_HISTOGRAM_SIZE], s[CUVO_HISTOGRAM_SIZE], w[CUVO_HISTOGRAM_SIZE];
    fill(t, c.target);
    fill(s, c.source);
    fill(w, c.want);
    cuvo_merge_histogram(t, s);
    for (unsigned int i = 0; i < CUVO_HISTOGRAM_SIZE; i++) {
      EXPECT_EQ(t[i].num_counters, w[i].num_counters) << i;
      EXPECT_EQ(t[i].min_value, w[i].min_value) << i;
      EXPECT_EQ(t[i].cum_value, w[i].cum_value) << i;
    }
  }
}

TEST(CuvoSummary, HistogramMergeOfHugeValuesStopsAtTheEndOfTheRange)
{
  histogram_bucket t[CUVO_HISTOGRAM_SIZE], s[CUVO_HISTOGRAM_SIZE];
  fill(t, {{247, {3, INT64_MAX / 2, INT64_MAX}}});
  fill(s, {{247, {2, INT64_MAX / 2, INT64_MAX}}});
  cuvo_merge_histogram(t, s);
  uint32_t n = 0;
  for (const histogram_bucket &b : t) {
    n += b.num_counters;
    EXPECT_GE(b.cum_value, 0);
  }
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(t[247].cum_value, INT64_MAX);
}

TEST(CuvoSummary, SaturatingArithmetic)
{
  EXPECT_EQ(cuvo_sat_add(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(cuvo_sat_add(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(cuvo_sat_sub(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(cuvo_sat_mul(INT64_MAX / 2, 3), INT64_MAX);
  EXPECT_EQ(cuvo_sat_mul(-(int64_t{1} << 62), 4), INT64_MIN);
  EXPECT_EQ(cuvo_sat_mul(-7, 3), -21);
}

}  // namespace
