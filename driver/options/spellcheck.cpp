// Spelling suggestions: the edit distance between two texts and the choice
// of the closest candidate, with a cut-off so that only near misses are
// offered; and the spellings of an option that such lists hold.
#include <options/opts.h>

#include <trove/libtrove.h>

#include "opts-internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

unsigned int levenshtein_distance(const char *s, int len_s, const char *t, int len_t)
{
  velk_assert(s && t && len_s >= 0 && len_t >= 0);
  if (len_s == 0)
    return static_cast<unsigned int>(len_t);
  if (len_t == 0)
    return static_cast<unsigned int>(len_s);
  // Two rows of the distance matrix, over the prefixes of s.
  std::vector<unsigned int> prev(len_s + 1), cur(len_s + 1);
  for (int i = 0; i <= len_s; i++)
    prev[i] = static_cast<unsigned int>(i);
  for (int j = 0; j < len_t; j++) {
    cur[0] = static_cast<unsigned int>(j + 1);
    for (int i = 0; i < len_s; i++) {
      unsigned int deletion = prev[i + 1] + 1;
      unsigned int insertion = cur[i] + 1;
      unsigned int substitution = prev[i] + (s[i] == t[j] ? 0 : 1);
      cur[i + 1] = std::min({deletion, insertion, substitution});
    }
    std::swap(prev, cur);
  }
  return prev[len_s];
}

unsigned int levenshtein_distance(const char *s, const char *t)
{
  velk_assert(s && t);
  return levenshtein_distance(s, static_cast<int>(strlen(s)), t, static_cast<int>(strlen(t)));
}

const char *find_closest_string(const char *target, const char *const *candidates, unsigned int count)
{
  velk_assert(target && (candidates || count == 0));
  size_t goal_len = strlen(target);
  const char *best = nullptr;
  unsigned int best_distance = UINT_MAX;
  size_t best_len = 0;
  for (unsigned int i = 0; i < count; i++) {
    const char *candidate = candidates[i];
    velk_assert(candidate);
    size_t len = strlen(candidate);
    // The length difference is a lower bound of the distance.
    size_t diff = len > goal_len ? len - goal_len : goal_len - len;
    if (diff >= best_distance || diff > std::max(goal_len, len) / 2)
      continue;
    unsigned int d = levenshtein_distance(target, static_cast<int>(goal_len), candidate, static_cast<int>(len));
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
      best_len = len;
    }
  }
  if (!best || best_distance == 0 || best_distance > std::max(goal_len, best_len) / 2)
    return nullptr;
  return best;
}

const char *find_closest_string(const char *target, const auto_vec<const char *> *candidates)
{
  velk_assert(candidates);
  return find_closest_string(target, candidates->begin(), candidates->length());
}

const char *find_closest_string(const char *target, const auto_vec<char *> *candidates)
{
  velk_assert(candidates);
  return find_closest_string(target, const_cast<auto_vec<char *> *>(candidates)->begin(), candidates->length());
}

const char *candidates_list_and_hint(const char *arg, char *&joined, const auto_vec<const char *> &candidates)
{
  size_t len = 0;
  for (const char *c : candidates)
    len += strlen(c) + 1;
  joined = static_cast<char *>(xmalloc(len + 1));
  char *p = joined;
  for (const char *c : candidates) {
    if (p != joined)
      *p++ = ' ';
    size_t n = strlen(c);
    memcpy(p, c, n);
    p += n;
  }
  *p = '\0';
  return find_closest_string(arg, &candidates);
}

void add_misspelling_candidates(auto_vec<char *> *candidates, const cl_option *option, const char *opt_text)
{
  velk_assert(candidates && option && opt_text);
  // A remapping prefix ("-gno-") is no spelling of its own.
  unsigned int classes = OPTION_UNDOCUMENTED | OPTION_JOINED | OPTION_CLASS_DRIVER | OPTION_CLASS_TARGET |
                         OPTION_CLASS_COMMON | OPTION_LANG_ALL;
  if ((option->flags & classes) == (OPTION_UNDOCUMENTED | OPTION_JOINED))
    return;
  candidates->safe_push(xstrdup(opt_text + 1));
  // The long and negative spellings that decoding maps to this text.
  for (const option_map_rule &s : option_map) {
    if (s.negated && option->reject_negative)
      continue;
    size_t plen = strlen(s.new_prefix);
    if (strncmp(opt_text, s.new_prefix, plen) != 0)
      continue;
    candidates->safe_push(concat(s.opt0 + 1, opt_text + plen, nullptr));
  }
}
