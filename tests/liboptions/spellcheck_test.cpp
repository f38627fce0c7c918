// Spelling suggestions: edit distances, the cut-off of the closest
// candidate, and the spellings of an option.
#include "options_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace options_test;

namespace {

// Each pair is measured both ways round, since the distance must not depend on the order. Swapping
// two neighbours, as in "ab" and "ba", costs 2, not 1.
TEST(Spellcheck, Distance)
{
  struct {
    const char *s, *t;
    unsigned int want;
  } cases[] = {{"", "", 0},         {"", "abc", 3},           {"abc", "", 3},    {"kitten", "sitting", 3},
               {"flaw", "lawn", 2}, {"address", "adress", 1}, {"abc", "abc", 0}, {"ab", "ba", 2}};
  for (const auto &c : cases) {
    EXPECT_EQ(levenshtein_distance(c.s, c.t), c.want) << c.s << " " << c.t;
    EXPECT_EQ(levenshtein_distance(c.t, c.s), c.want) << c.t << " " << c.s;
  }
  // With explicit lengths only "abc" is compared with "abx"; the rest of the first string must not
  // count.
  EXPECT_EQ(levenshtein_distance("abcdef", 3, "abx", 3), 1u);
}

const char *closest(const char *goal, std::vector<const char *> candidates)
{
  return find_closest_string(goal, candidates.data(), static_cast<unsigned int>(candidates.size()));
}

// The cut-off is half the longer of the two lengths, rounded down. For "abc", a candidate of three
// letters may be 1 away and one of four letters 2 away, which is why "xyc" fails and "xbcd" passes
// at the same distance.
TEST(Spellcheck, ClosestCandidate)
{
  EXPECT_EQ(closest("abc", {}), nullptr);
  EXPECT_EQ(closest("abc", {"abc"}), nullptr);                             // the goal itself is no suggestion
  EXPECT_EQ(closest("abc", {"xyc"}), nullptr);                             // distance 2, cut-off 1
  EXPECT_STREQ(closest("abc", {"xbcd"}), "xbcd");                          // distance 2, cut-off 2
  EXPECT_STREQ(closest("colour", {"color", "colon", "cooler"}), "color");  // the first of the closest
  EXPECT_STREQ(closest("Wal", {"Wall", "Wabi"}), "Wall");
  EXPECT_EQ(closest("x", {"abcdefgh"}), nullptr);
  auto_vec<const char *> v;
  v.safe_push("always");
  v.safe_push("auto");
  v.safe_push("never");
  char *joined;
  // The joined list is allocated for the caller to free, even when there are no candidates and it
  // is the empty string.
  EXPECT_STREQ(candidates_list_and_hint("alway", joined, v), "always");
  EXPECT_STREQ(joined, "always auto never");
  free(joined);
  auto_vec<const char *> empty;
  EXPECT_EQ(candidates_list_and_hint("x", joined, empty), nullptr);
  EXPECT_STREQ(joined, "");
  free(joined);
}

// The choice as a walk over the list in its order makes it: of the
// candidates whose length differs by at most half the longer length, the
// first of the smallest distance, kept when it is within its cut-off.
const char *closest_by_walk(const std::string &goal, const std::vector<const char *> &candidates)
{
  const char *best = nullptr;
  // Larger than a real distance, so the first candidate that passes the length test is taken.
  unsigned int best_distance = ~0u;
  for (const char *c : candidates) {
    size_t len = strlen(c);
    size_t diff = len > goal.size() ? len - goal.size() : goal.size() - len;
    // The distance is never below the difference in length, so a candidate skipped here could not
    // have been within its cut-off.
    if (diff > std::max(goal.size(), len) / 2)
      continue;
    unsigned int d = levenshtein_distance(goal.c_str(), c);
    // Strictly less, so the earlier of two equally close candidates stays.
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  // The cut-off is worked out for the winner alone, after the walk. For "abc" with "xyc" and then
  // "xbcd", both are 2 away, "xyc" stays as the first, its cut-off is 1, and the answer is null
  // although "xbcd" would have passed.
  size_t cut = best ? std::max(goal.size(), strlen(best)) / 2 : 0;
  return best && best_distance != 0 && best_distance <= cut ? best : nullptr;
}

TEST(Spellcheck, TheQuickSearchChoosesAsTheFullWalk)
{
  // Every spelling of every option, and targets made from them by one or
  // two edits, cut short, doubled, and a few that are near nothing.
  auto_vec<char *> all;
  // The spellings are allocated strings owned by this test and freed at its end; candidates only
  // borrows them, so they must outlive the searches.
  for (size_t i = 0; i < cl_options_count; i++)
    add_misspelling_candidates(&all, &cl_options[i], cl_options[i].text);
  std::vector<const char *> candidates(all.begin(), all.end());
  std::vector<std::string> goals = {"",
                                    "x",
                                    "Wal",
                                    "fsanitise=adress",
                                    "mcpu",
                                    "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
                                    std::string(70, 'f'),
                                    "fsanitize-address-use-after-scope-fsanitize-address-use-after-scope"};
  for (size_t i = 0; i < candidates.size(); i += 97) {
    std::string c = candidates[i];
    goals.push_back(c.substr(0, c.size() / 2));
    goals.push_back(c + c);
    // substr() throws when its start lies past the end, as substr(2) would for a single letter.
    // From "Wall" the three edits make "all", "Wqll" and "Waxyl".
    if (c.size() > 2) {
      goals.push_back(c.substr(1));
      goals.push_back(c.substr(0, 1) + "q" + c.substr(2));
      goals.push_back(c.substr(0, c.size() - 2) + "xy" + c.substr(c.size() - 1));
    }
  }
  // Comparing const char pointers with EXPECT_EQ compares addresses, so both searches must pick
  // the very same entry, not merely one with equal text.
  for (const std::string &g : goals)
    EXPECT_EQ(find_closest_string(g.c_str(), candidates.data(), static_cast<unsigned int>(candidates.size())),
              closest_by_walk(g, candidates))
        << g;
  for (char *c : all)
    free(c);
}

// Copies each spelling before freeing it, so the tests can compare plain strings.
std::vector<std::string> spellings(size_t code)
{
  auto_vec<char *> candidates;
  add_misspelling_candidates(&candidates, &cl_options[code], cl_options[code].text);
  std::vector<std::string> out;
  for (char *c : candidates) {
    out.push_back(c);
    free(c);
  }
  return out;
}

// The order is part of the result, because the search prefers the first of equally close
// candidates. Doubles are not removed: "-machinelong-calls" is expected twice. An option can also
// yield no spelling at all, as OPT_gno_ does.
TEST(Spellcheck, OptionSpellings)
{
  EXPECT_EQ(spellings(OPT_Wall), (std::vector<std::string>{"Wall", "Wno-all", "-warn-all", "-warn-no-all"}));
  EXPECT_EQ(spellings(OPT_mlong_calls),
            (std::vector<std::string>{"mlong-calls", "mno-long-calls", "-machine-long-calls", "-machine-no-long-calls",
                                      "-machine=long-calls", "-machine=no-long-calls", "-machinelong-calls",
                                      "-machinelong-calls"}));
  EXPECT_EQ(spellings(OPT_fdiagnostics_color_),
            (std::vector<std::string>{"fdiagnostics-color=", "-diagnostics-color="}));
  EXPECT_EQ(spellings(OPT_O), (std::vector<std::string>{"O", "-optimize="}));
  EXPECT_EQ(spellings(OPT_gno_), (std::vector<std::string>{}));
  EXPECT_EQ(spellings(OPT_std_c99), (std::vector<std::string>{"std=c99", "-std=c99", "-stdc99"}));
}

TEST(Spellcheck, Checks)
{
  // A null string, whether passed directly or found among the candidates, must stop as an internal
  // error with status 4, so both calls run in a child.
  child_result r = run([] { levenshtein_distance(nullptr, "x"); });
  EXPECT_EQ(r.status, 4);
  r = run([] { closest("x", {"a", nullptr}); });
  EXPECT_EQ(r.status, 4);
}

}  // namespace
