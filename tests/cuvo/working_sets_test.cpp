// Working sets from a summary histogram: the number of the largest
// counters that hold each 128th of the sum of all counters.
#include <cuvo/cuvo-dump.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

cuvo_ctr_summary summary(int64_t sum_all, std::initializer_list<std::pair<unsigned int, histogram_bucket>> buckets)
{
  cuvo_ctr_summary s;
  memset(&s, 0, sizeof s);
  s.sum_all = sum_all;
  for (const auto &b : buckets)
    s.histogram[b.first] = b.second;
  return s;
}

TEST(CuvoWorkingSets, LargestCountersFirst)
{
  // One counter of 640 (bucket 33) and 64 of 10 (bucket 9): the first half
  // of the sum is the one counter, each further 10 one counter more, and
  // the last set (1279 of 1280) needs them all.
  cuvo_ctr_summary s = summary(1280, {{33, {1, 640, 640}}, {9, {64, 10, 640}}});
  cuvo_working_set_info ws[CUVO_NUM_WORKING_SETS];
  compute_working_sets(&s, ws);
  for (unsigned int i = 0; i < 64; i++) {
    EXPECT_EQ(ws[i].num_counters, 1u) << i;
    EXPECT_EQ(ws[i].min_counter, 640) << i;
  }
  for (unsigned int i = 64; i < 127; i++) {
    EXPECT_EQ(ws[i].num_counters, i - 62) << i;
    EXPECT_EQ(ws[i].min_counter, 10) << i;
  }
  EXPECT_EQ(ws[127].num_counters, 65u);
}

TEST(CuvoWorkingSets, EmptyAndHugeHistogramsEndAtOnce)
{
  cuvo_working_set_info ws[CUVO_NUM_WORKING_SETS];
  cuvo_ctr_summary empty = summary(0, {});
  compute_working_sets(&empty, ws);
  for (const auto &w : ws)
    EXPECT_EQ(w.num_counters, 0u);

  // Four billion counters of 1: taken a set at a time, not one by one.
  cuvo_ctr_summary ones = summary(4000000000, {{1, {4000000000u, 1, 4000000000}}});
  compute_working_sets(&ones, ws);
  EXPECT_EQ(ws[0].num_counters, 31250000u);
  EXPECT_EQ(ws[126].num_counters, 3968750000u);
  EXPECT_EQ(ws[127].num_counters, 3996093750u);

  // Zeros only: every set is reached by the first counter.
  cuvo_ctr_summary zeros = summary(0, {{0, {0xffffffffu, 0, 0}}});
  compute_working_sets(&zeros, ws);
  EXPECT_EQ(ws[127].num_counters, 1u);
}

}  // namespace
