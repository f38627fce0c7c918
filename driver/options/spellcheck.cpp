// Spelling suggestions: the edit distance between two texts and the choice
// of the closest candidate, with a cut-off so that only near misses are
// offered; and the spellings of an option that such lists hold.
#include <options/opts.h>

#include <trove/libtrove.h>

#include "opts-internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// The distance when it is at most limit, else limit + 1: the rows stop
// once every entry of one exceeds the limit (no later entry can be
// smaller).  The two rows are kept from call to call.
unsigned int bounded_distance(const char *s, int len_s, const char *t, int len_t, unsigned int limit)
{
  if (len_s == 0)
    return std::min(static_cast<unsigned int>(len_t), limit + 1);
  if (len_t == 0)
    return std::min(static_cast<unsigned int>(len_s), limit + 1);
  static std::vector<unsigned int> prev, cur;
  prev.resize(size_t(len_s) + 1);
  cur.resize(size_t(len_s) + 1);
  for (int i = 0; i <= len_s; i++)
    prev[size_t(i)] = static_cast<unsigned int>(i);
  for (int j = 0; j < len_t; j++) {
    cur[0] = static_cast<unsigned int>(j + 1);
    unsigned int row_min = cur[0];
    for (int i = 0; i < len_s; i++) {
      unsigned int deletion = prev[size_t(i) + 1] + 1;
      unsigned int insertion = cur[size_t(i)] + 1;
      unsigned int substitution = prev[size_t(i)] + (s[i] == t[j] ? 0 : 1);
      unsigned int d = std::min(std::min(deletion, insertion), substitution);
      cur[size_t(i) + 1] = d;
      row_min = std::min(row_min, d);
    }
    if (row_min > limit)
      return limit + 1;
    std::swap(prev, cur);
  }
  return std::min(prev[size_t(len_s)], limit + 1);
}

// The distances from one text of at most 64 characters to many others, a
// column of the distance matrix at a time in the bits of two words (the
// vertical differences +1 and -1 of the column): a few word operations per
// character of the other text.
class distance_from {
public:
  static constexpr size_t max_length = 64;

  distance_from(const char *s, size_t len) : s_(s), len_(len)
  {
    for (size_t i = 0; i < len; i++)
      peq_[static_cast<unsigned char>(s[i])] |= uint64_t{1} << i;
  }
  ~distance_from()
  {
    for (size_t i = 0; i < len_; i++)
      peq_[static_cast<unsigned char>(s_[i])] = 0;
  }
  distance_from(const distance_from &) = delete;
  distance_from &operator=(const distance_from &) = delete;

  unsigned int to(const char *t, size_t len_t) const
  {
    if (len_ == 0)
      return static_cast<unsigned int>(len_t);
    const unsigned int top = static_cast<unsigned int>(len_ - 1);
    uint64_t pv = len_ == 64 ? ~uint64_t{0} : (uint64_t{1} << len_) - 1;
    uint64_t mv = 0;
    unsigned int score = static_cast<unsigned int>(len_);
    for (size_t j = 0; j < len_t; j++) {
      uint64_t eq = peq_[static_cast<unsigned char>(t[j])];
      uint64_t xv = eq | mv;
      uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
      uint64_t ph = mv | ~(xh | pv);
      uint64_t mh = pv & xh;
      // The last row's change: +1, -1 or none.
      score += static_cast<unsigned int>((ph >> top) & 1);
      score -= static_cast<unsigned int>((mh >> top) & 1);
      // The first row grows by one a column.
      ph = (ph << 1) | 1;
      mh <<= 1;
      pv = mh | ~(xv | ph);
      mv = ph & xv;
    }
    return score;
  }

private:
  const char *s_;
  size_t len_;
  // The positions of each character in the text (one process, one at a
  // time: cleared again by the destructor).
  static inline uint64_t peq_[256];
};

}  // namespace

unsigned int levenshtein_distance(const char *s, int len_s, const char *t, int len_t)
{
  velk_assert(s && t && len_s >= 0 && len_t >= 0);
  return bounded_distance(s, len_s, t, len_t, UINT_MAX - 1);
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
  // A target of up to 64 characters is compared a column at a time in the
  // bits of a word; so is a longer one with a candidate of up to 64 (the
  // distance is the same either way round); two longer texts through the
  // matrix, which stops once the distance is beyond any that could count:
  // below the best so far and not above the target's length (a candidate
  // near enough in length is at most twice as long, so its cut-off is at
  // most that).
  std::optional<distance_from> bits;
  if (goal_len <= distance_from::max_length)
    bits.emplace(target, goal_len);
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
    unsigned int limit = static_cast<unsigned int>(std::min<size_t>(best_distance - 1, goal_len));
    unsigned int d;
    if (bits)
      d = bits->to(candidate, len);
    else if (len <= distance_from::max_length)
      d = distance_from(candidate, len).to(target, goal_len);
    else
      d = bounded_distance(target, static_cast<int>(goal_len), candidate, static_cast<int>(len), limit);
    if (d < best_distance && d <= limit) {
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
