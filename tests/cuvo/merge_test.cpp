// Merge rules, scaling rules and the merge, scaling and normalization of
// whole profiles.
#include "profile_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace korvel_test;

namespace {

// Checks the merge and scaling rules first on bare counter vectors, then on whole profiles written
// to scratch directories, read back and merged. A rule takes its source values and weight from
// globals, so merged() points the buffer at the source, resets the position and sets the weight
// before it calls the rule for the kind; the source must outlive that call. The rule changes the
// target in place, and merged() returns its own copy. The profile tests compare counters, list
// order and the exact text on stderr.
std::vector<int64_t> merged(unsigned int kind, std::vector<int64_t> target, const std::vector<int64_t> &source,
                            uint32_t weight)
{
  cuvo_value_buf = source.data();
  cuvo_value_buf_pos = 0;
  cuvo_value_buf_size = static_cast<uint32_t>(source.size());
  cuvo_merge_weight = weight;
  ctr_merge_functions[kind](target.data(), static_cast<uint32_t>(target.size()));
  // The rule has to use up the source exactly, including values that do not change the target,
  // such as the 0 of a time profile.
  EXPECT_EQ(cuvo_value_buf_pos, source.size());
  return target;
}

TEST(CuvoMerge, RulesOfEachKind)
{
  // Worked cases: arcs give 7 + 5 * 3 = 22. A different single value subtracts, 5 - 3 = 2, and
  // takes over when it is larger, 9 - 5 = 4 under value 11; the third counter adds up regardless,
  // 20 + 8 = 28. Weighted, 3 * 2 = 6 beats 5 and leaves 1. In the weighted topn case value 5
  // enters with 2 * 3 = 6, between A with 10 and B with 5, and the smallest pair, value 4 with
  // count 2, drops out.
  constexpr int64_t A = 0x1000, B = 0x2000, C = 0x3000, M = INT64_MAX;
  const struct {
    const char *name;
    unsigned int kind;
    std::vector<int64_t> target, source;
    uint32_t weight;
    std::vector<int64_t> want;
  } cases[] = {
      {"arcs add weighted", 0, {7, 0}, {5, 2}, 3, {22, 6}},
      {"average adds too", 5, {1}, {1}, 1, {2}},
      {"arcs stop at the top", 0, {M - 1, 1}, {2, M}, 3, {M, M}},
      {"arcs stop at the bottom", 0, {INT64_MIN + 1}, {-5}, 1, {INT64_MIN}},
      {"ior ignores the weight", 6, {5}, {3}, 3, {7}},
      {"time profile from zero", 7, {0}, {4}, 1, {4}},
      {"time profile keeps the earlier", 7, {6, 3, 5}, {4, 4, 0}, 2, {4, 3, 5}},
      {"single: another value loses", 3, {10, 5, 20}, {11, 3, 8}, 1, {10, 2, 28}},
      {"single: another value wins", 3, {10, 5, 20}, {11, 9, 8}, 1, {11, 4, 28}},
      {"single: the same value adds", 3, {10, 5, 20}, {10, 3, 8}, 1, {10, 8, 28}},
      {"single: weighted", 4, {10, 5, 20}, {11, 3, 8}, 2, {11, 1, 36}},
      {"topn", 8, {9, A, 10, B, 5, 0, 0, 0, 0}, {1, C, 7, A, 1, 0, 0, 0, 0}, 1, {9, A, 11, C, 7, B, 5, 0, 0}},
      {"topn weighted: five targets, four kept",
       8,
       {0, A, 10, B, 5, C, 3, 4, 2},
       {0, 5, 2, 0, 0, 0, 0, 0, 0},
       3,
       {0, A, 10, 5, 6, B, 5, C, 3}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(merged(c.kind, c.target, c.source, c.weight), c.want) << c.name;
}

TEST(CuvoMerge, SortKeepsTheOrderOfEqualCounts)
{
  // The array holds value and count pairs, and the length passed counts array elements, so five
  // pairs are 10. Values 2 and 4 share count 9 and stay in that order, as do 1 and 3 with count 5.
  std::vector<int64_t> pairs = {1, 5, 2, 9, 3, 5, 4, 9, 5, 0};
  cuvo_sort_n_vals(pairs.data(), 10);
  EXPECT_EQ(pairs, (std::vector<int64_t>{2, 9, 4, 9, 1, 5, 3, 5, 5, 0}));
  std::vector<int64_t> one = {1, 2};
  cuvo_sort_n_vals(one.data(), 2);
  EXPECT_EQ(one, (std::vector<int64_t>{1, 2}));
}

TEST(CuvoMerge, ScalingRoundsAndStopsAtTheEndsOfTheRange)
{
  // Halves round up: 7 / 2 = 3.5 gives 4, and -1.5 gives -1. INT64_MAX / 2 has to come out as
  // 2^62, so the rounding must not overflow on the way; a product beyond the range stops at its
  // end.
  const struct {
    int64_t value;
    int32_t n, d;
    int64_t want;
  } ints[] = {{7, 1, 2, 4},
              {5, 1, 2, 3},
              {6, 2, 3, 4},
              {-3, 1, 2, -1},
              {INT64_MAX, 3, 1, INT64_MAX},
              {INT64_MAX, 1, 2, int64_t{1} << 62},
              {INT64_MIN, 2, 1, INT64_MIN},
              {9, 0, 1, 0}};
  for (const auto &c : ints) {
    int32_t n = c.n, d = c.d;
    EXPECT_EQ(int_scale(c.value, &n, &d), c.want) << c.value << " * " << c.n << "/" << c.d;
  }
  // The floating-point scale cuts towards zero instead, so 3.5 gives 3 and -3.5 gives -3. NAN and
  // infinity are covered because converting them to an integer directly is undefined in C++.
  const struct {
    int64_t value;
    float factor;
    int64_t want;
  } fps[] = {{7, 0.5f, 3},
             {-7, 0.5f, -3},
             {1000, 1.5f, 1500},
             {INT64_MAX, 2.0f, INT64_MAX},
             {INT64_MIN, 2.0f, INT64_MIN},
             {5, NAN, 0},
             {5, INFINITY, INT64_MAX}};
  for (const auto &c : fps) {
    float f = c.factor;
    EXPECT_EQ(fp_scale(c.value, &f, nullptr), c.want) << c.value << " * " << c.factor;
  }
}

TEST(CuvoMerge, ScalingRulesTouchOnlyCounts)
{
  // Applies the scaling rule of a kind with the factor 1/2 to a copy of the counters.
  auto scaled = [](unsigned int kind, std::vector<int64_t> v) {
    int32_t n = 1, d = 2;
    ctr_functions[kind](v.data(), static_cast<uint32_t>(v.size()), int_scale, &n, &d);
    return v;
  };
  EXPECT_EQ(scaled(0, {9, 4}), (std::vector<int64_t>{5, 2}));
  // The first counter of kind 3 is a value, not a count, and stays 100, while 9 / 2 = 4.5 rounds
  // to 5.
  EXPECT_EQ(scaled(3, {100, 9, 4}), (std::vector<int64_t>{100, 5, 2}));
  // In a group of nine the first counter and the values 100 to 400 stay; the counts after them are
  // halved, and the last, 0.5, rounds up to 1.
  EXPECT_EQ(scaled(8, {9, 100, 9, 200, 4, 300, 2, 400, 1}), (std::vector<int64_t>{9, 100, 5, 200, 2, 300, 1, 400, 1}));
  EXPECT_EQ(scaled(6, {9}), (std::vector<int64_t>{9}));
  EXPECT_EQ(scaled(7, {9}), (std::vector<int64_t>{9}));
}

// In these tests a holds the target profile and b the source. The fixture is built anew for each
// test, so no files carry over.
class CuvoProfileMerge : public testing::Test {
protected:
  void SetUp() override { korvel_test::set_up_diagnostics(); }
  ScratchDir a{"cuvo-a"}, b{"cuvo-b"};
};

TEST_F(CuvoProfileMerge, WeightsMultiplyTargetsAndSources)
{
  put_file(a, "x.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {1, 2}}, {6, {1}}}}}));
  put_file(b, "x.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {10, 20}}, {6, {4}}}}}));
  put_file(b, "sub/y.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {3}}}}}));
  auto pa = read_profile(a.path());
  auto pb = read_profile(b.path());
  testing::internal::CaptureStderr();
  // The source list is handed over to the merge, so pb must let go of it; pa goes on owning the
  // target list.
  EXPECT_EQ(cuvo_profile_merge(pa.get(), pb.release(), 2, 3), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto objs = objects(pa);
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_STREQ(objs[0]->file_name, "./x.cvda");
  // Both sides are weighted: 1 * 2 + 10 * 3 = 32 and 2 * 2 + 20 * 3 = 64. Kind 6 ignores the
  // weights, 1 | 4 = 5.
  EXPECT_EQ(counters(objs[0], 0, 0), (std::vector<int64_t>{32, 64}));
  EXPECT_EQ(counters(objs[0], 0, 6), (std::vector<int64_t>{5}));
  // Unmatched: appended, multiplied by the second weight.
  EXPECT_STREQ(objs[1]->file_name, "./sub/y.cvda");
  EXPECT_EQ(counters(objs[1], 0, 0), (std::vector<int64_t>{9}));
}

TEST_F(CuvoProfileMerge, ZeroWeightsLeaveTargetsAndZeroUnmatchedSources)
{
  put_file(a, "x.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {1, 2}}}}}));
  put_file(b, "x.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {10, 20}}}}}));
  put_file(b, "y.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {3}}, {3, {7, 4, 4}}, {6, {5}}}}}));
  auto pa = read_profile(a.path());
  cuvo_profile_merge(pa.get(), cuvo_read_profile_dir(b.path().c_str(), 0), 0, 0);
  auto objs = objects(pa);
  ASSERT_EQ(objs.size(), 2u);
  // A target weight of 0 does not clear the target: 1 and 2 stay, and the source adds 10 * 0 and
  // 20 * 0.
  EXPECT_EQ(counters(objs[0], 0, 0), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(counters(objs[1], 0, 0), (std::vector<int64_t>{0}));
  // Multiplying by 0 clears the counts but keeps the value 7, just as kind 6 below keeps its 5.
  EXPECT_EQ(counters(objs[1], 0, 3), (std::vector<int64_t>{7, 0, 0}));
  EXPECT_EQ(counters(objs[1], 0, 6), (std::vector<int64_t>{5}));
}

TEST_F(CuvoProfileMerge, MismatchesAreReportedAndLeftAlone)
{
  // x: another function count, appended under the same name; y: one
  // function's cfg checksum differs, another its counter count.
  put_file(a, "x.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {1}}}}}));
  put_file(b, "x.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {2}}}}, {2, {{0, {3}}}}}));
  // Same ident as function 1 of the target, so the checksum alone makes the two differ.
  CuvoDataFunction other{1, {{0, {5}}}};
  other.cfg_checksum = 0x999;
  put_file(a, "y.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {1}}}}, {2, {{0, {1, 1}}}}, {3, {{0, {1}}}}}));
  put_file(b, "y.cvda", korvel_test::cuvo_data_bytes({other, {2, {{0, {1}}}}, {3, {{0, {4}}}}}));
  auto pa = read_profile(a.path());
  testing::internal::CaptureStderr();
  cuvo_profile_merge(pa.get(), cuvo_read_profile_dir(b.path().c_str(), 0), 1, 1);
  // The messages come in list order, which is the reverse of the name order, hence y before x.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "in ./y.cvda, cfg_checksum mismatch, skipping\n"
                                                    "in ./y.cvda, counter mismatch in function 2, skipping\n"
                                                    "mismatched profiles in ./x.cvda (1 functions vs 2 functions)\n");
  auto objs = objects(pa);
  ASSERT_EQ(objs.size(), 3u);
  EXPECT_STREQ(objs[0]->file_name, "./y.cvda");
  EXPECT_EQ(counters(objs[0], 0, 0), (std::vector<int64_t>{1}));
  EXPECT_EQ(counters(objs[0], 1, 0), (std::vector<int64_t>{1, 1}));
  // A mismatch skips just the function concerned: the third one is still merged, 1 + 4 = 5.
  EXPECT_EQ(counters(objs[0], 2, 0), (std::vector<int64_t>{5}));
  EXPECT_STREQ(objs[2]->file_name, "./x.cvda");
  EXPECT_EQ(objs[2]->n_functions, 2u);
}

TEST_F(CuvoProfileMerge, AFunctionWithDataOnOneSideOnlyKeepsIt)
{
  // Takes the second place in a and the first in b, so each file has data where the other has a
  // placeholder.
  CuvoDataFunction none{2, {}, true};
  put_file(a, "x.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {1}}}}, none}));
  put_file(b, "x.cvda", korvel_test::cuvo_data_bytes({none, {2, {{0, {4, 5}}, {3, {9, 2, 3}}}}}));
  auto pa = read_profile(a.path());
  cuvo_profile_merge(pa.get(), cuvo_read_profile_dir(b.path().c_str(), 0), 1, 3);
  EXPECT_EQ(counters(pa.get(), 0, 0), (std::vector<int64_t>{1}));
  ASSERT_NE(cuvo_owned_function(pa.get(), 1), nullptr);
  EXPECT_EQ(pa->functions[1]->cfg_checksum, 0x20002u);
  // Data taken over from the source is still weighted: 4 * 3 = 12 and 5 * 3 = 15; in kind 3 the
  // value 9 stays.
  EXPECT_EQ(counters(pa.get(), 1, 0), (std::vector<int64_t>{12, 15}));
  EXPECT_EQ(counters(pa.get(), 1, 3), (std::vector<int64_t>{9, 6, 9}));
  // The target file had no counters of kind 3 before, so the kind has to be marked for the file
  // along with the function taken over.
  EXPECT_EQ(pa->merge[3], ctr_merge_functions[3]);
}

TEST_F(CuvoProfileMerge, NormalizeScalesTheLargestArcsCounterToTheValue)
{
  put_file(a, "x.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {8, 3}}, {3, {5, 4, 8}}}}}));
  auto p = read_profile(a.path());
  EXPECT_EQ(cuvo_profile_normalize(p.get(), 1000), 0);
  // The largest arcs counter, 8, becomes 1000, a factor of 125, so 3 becomes 375. The counts of
  // kind 3 follow the same factor, 4 * 125 = 500, and its value 5 stays.
  EXPECT_EQ(counters(p.get(), 0, 0), (std::vector<int64_t>{1000, 375}));
  EXPECT_EQ(counters(p.get(), 0, 3), (std::vector<int64_t>{5, 500, 1000}));
}

TEST_F(CuvoProfileMerge, NormalizingZeroCountersLeavesThemAndSaysSo)
{
  // Kind 3 has a nonzero count here, which must not serve as the largest counter when all arcs are
  // 0.
  put_file(a, "x.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {0, 0}}, {3, {5, 4, 8}}}}}));
  auto p = read_profile(a.path());
  testing::internal::CaptureStderr();
  EXPECT_EQ(cuvo_profile_normalize(p.get(), 1000), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "every arcs counter is 0, the profile is not normalized\n");
  EXPECT_EQ(counters(p.get(), 0, 3), (std::vector<int64_t>{5, 4, 8}));
}

}  // namespace
