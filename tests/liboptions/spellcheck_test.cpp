// Spelling suggestions: edit distances, the cut-off of the closest
// candidate, and the spellings of an option.
#include "options_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace options_test;

namespace {

TEST(Spellcheck, Distance)
{
  struct {
    const char *s, *t;
    unsigned int want;
  } cases[] = {{"", "", 0},      {"", "abc", 3},         {"abc", "", 3},       {"kitten", "sitting", 3},
               {"flaw", "lawn", 2}, {"address", "adress", 1}, {"abc", "abc", 0}, {"ab", "ba", 2}};
  for (const auto &c : cases) {
    EXPECT_EQ(levenshtein_distance(c.s, c.t), c.want) << c.s << " " << c.t;
    EXPECT_EQ(levenshtein_distance(c.t, c.s), c.want) << c.t << " " << c.s;
  }
  EXPECT_EQ(levenshtein_distance("abcdef", 3, "abx", 3), 1u);
}

const char *closest(const char *goal, std::vector<const char *> candidates)
{
  return find_closest_string(goal, candidates.data(), static_cast<unsigned int>(candidates.size()));
}

TEST(Spellcheck, ClosestCandidate)
{
  EXPECT_EQ(closest("abc", {}), nullptr);
  EXPECT_EQ(closest("abc", {"abc"}), nullptr);  // the goal itself is no suggestion
  EXPECT_EQ(closest("abc", {"xyc"}), nullptr);  // distance 2, cut-off 1
  EXPECT_STREQ(closest("abc", {"xbcd"}), "xbcd");  // distance 2, cut-off 2
  EXPECT_STREQ(closest("colour", {"color", "colon", "cooler"}), "color");  // the first of the closest
  EXPECT_STREQ(closest("Wal", {"Wall", "Wabi"}), "Wall");
  EXPECT_EQ(closest("x", {"abcdefgh"}), nullptr);
  auto_vec<const char *> v;
  v.safe_push("always");
  v.safe_push("auto");
  v.safe_push("never");
  char *joined;
  EXPECT_STREQ(candidates_list_and_hint("alway", joined, v), "always");
  EXPECT_STREQ(joined, "always auto never");
  free(joined);
  auto_vec<const char *> empty;
  EXPECT_EQ(candidates_list_and_hint("x", joined, empty), nullptr);
  EXPECT_STREQ(joined, "");
  free(joined);
}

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

TEST(Spellcheck, OptionSpellings)
{
  EXPECT_EQ(spellings(OPT_Wall), (std::vector<std::string>{"Wall", "Wno-all", "-warn-all", "-warn-no-all"}));
  EXPECT_EQ(spellings(OPT_mlong_calls),
            (std::vector<std::string>{"mlong-calls", "mno-long-calls", "-machine-long-calls",
                                      "-machine-no-long-calls", "-machine=long-calls", "-machine=no-long-calls",
                                      "-machinelong-calls", "-machinelong-calls"}));
  EXPECT_EQ(spellings(OPT_fdiagnostics_color_),
            (std::vector<std::string>{"fdiagnostics-color=", "-diagnostics-color="}));
  EXPECT_EQ(spellings(OPT_O), (std::vector<std::string>{"O", "-optimize="}));
  EXPECT_EQ(spellings(OPT_gno_), (std::vector<std::string>{}));
  EXPECT_EQ(spellings(OPT_std_c99), (std::vector<std::string>{"std=c99", "-std=c99", "-stdc99"}));
}

TEST(Spellcheck, Checks)
{
  child_result r = run([] { levenshtein_distance(nullptr, "x"); });
  EXPECT_EQ(r.status, 4);
  r = run([] { closest("x", {"a", nullptr}); });
  EXPECT_EQ(r.status, 4);
}

}  // namespace
