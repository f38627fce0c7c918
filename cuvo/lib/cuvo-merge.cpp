// Merging profiles, scaling and normalizing them: one merge rule and one
// scaling rule per counter kind, chosen through the two tables below.  The
// merge rules read their second operand through the value buffer, so that
// one rule merges two in-memory profiles and a profile with a data file
// being rewritten.  Counts stop at the ends of the 64-bit range instead of
// wrapping around.
#include "cuvo-profile-internal.h"

#include <diag/diagnostic-core.h>
#include <trove/libtrove.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// The merge rules share this state instead of taking a source argument: set_value_buf points it at
// the source's values, and each cuvo_read_counter_mem call moves the position on by one. A rule
// must therefore read its source strictly in order, including values it has no use for.
const int64_t *cuvo_value_buf;
uint32_t cuvo_value_buf_pos;
uint32_t cuvo_value_buf_size;
uint32_t cuvo_merge_weight;

namespace {

// The array is borrowed, not copied, so it must stay valid until the merge rule returns.
void set_value_buf(const int64_t *values, uint32_t n, uint32_t weight)
{
  cuvo_value_buf = values;
  cuvo_value_buf_pos = 0;
  cuvo_value_buf_size = n;
  cuvo_merge_weight = weight;
}

// Saturates: a value of 10 at weight 3 gives 30, and a product too large for 64 bits stops at the
// end of the range.
int64_t weighted(int64_t value)
{
  return cuvo_sat_mul(value, static_cast<int64_t>(cuvo_get_merge_weight()));
}

}  // namespace

int64_t cuvo_read_counter_mem()
{
  // A rule that asks for more values than the source holds stops here instead of reading past the
  // array.
  cuvo_module_assert("libcuvo-util", cuvo_value_buf_pos < cuvo_value_buf_size);
  return cuvo_value_buf[cuvo_value_buf_pos++];
}

uint32_t cuvo_get_merge_weight()
{
  return cuvo_merge_weight;
}

// ---- Merge rules -----------------------------------------------------------

void __cuvo_merge_add(int64_t *counters, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++)
    counters[i] = cuvo_sat_add(counters[i], weighted(cuvo_read_counter_mem()));
}

// The values are bit sets, so the weight is not applied; multiplying would move or mix the bits.
void __cuvo_merge_ior(int64_t *counters, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++)
    counters[i] |= cuvo_read_counter_mem();
}

// The order of the first call: the earliest (smallest non-zero) wins.
void __cuvo_merge_time_profile(int64_t *counters, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++) {
    int64_t value = cuvo_read_counter_mem();
    // Zero means no call was recorded, so it must not win as the smallest: 0 and 7 give 7, while 5
    // and 7 give 5. The weight is ignored because this is a position in an order, not an amount.
    if (value && (!counters[i] || counters[i] > value))
      counters[i] = value;
  }
}

// Triples (value, count, total): the most frequent value wins, its count
// kept as the difference of the two.
void __cuvo_merge_single(int64_t *counters, uint32_t n)
{
  cuvo_module_assert("libcuvo-merge", n % 3 == 0);
  for (uint32_t i = 0; i < n; i += 3) {
    int64_t value = cuvo_read_counter_mem();
    int64_t count = weighted(cuvo_read_counter_mem());
    int64_t total = weighted(cuvo_read_counter_mem());
    // Merging (B, 4, 6) at weight 1 into (A, 10, 12) keeps A with count 10 - 4 = 6 and total 18.
    // On equal counts the target's value stays, with count 0.
    if (counters[i] == value)
      counters[i + 1] = cuvo_sat_add(counters[i + 1], count);
    else if (counters[i + 1] >= count)
      counters[i + 1] = cuvo_sat_sub(counters[i + 1], count);
    else {
      // The source's value was more frequent: (A, 4) against (B, 10) becomes (B, 6). The value is
      // replaced before the count, but the subtraction still needs the old count.
      counters[i] = value;
      counters[i + 1] = cuvo_sat_sub(count, counters[i + 1]);
    }
    counters[i + 2] = cuvo_sat_add(counters[i + 2], total);
  }
}

// Groups of 9: an eviction count, then 4 pairs (target, count).  The
// source's pairs join the target's (counts of one target added), and the 4
// with the largest counts stay.
void __cuvo_merge_icall_topn(int64_t *counters, uint32_t n)
{
  cuvo_module_assert("libcuvo-merge", n % 9 == 0);
  for (uint32_t g = 0; g < n; g += 9) {
    int64_t *group = counters + g;
    // Room for 8 pairs: the target's 4, plus 4 from the source in case none of them matches. The
    // group itself is not written until all source pairs are read, which keeps a merge of an
    // object with itself correct.
    int64_t work[16] = {};
    uint32_t used = 4;
    std::memcpy(work, group + 1, 8 * sizeof(int64_t));
    // Read only to move the buffer on to the first pair; the target's own eviction count is left
    // as it was.
    cuvo_read_counter_mem();  // the source's eviction count
    for (int p = 0; p < 4; p++) {
      int64_t target = cuvo_read_counter_mem();
      int64_t count = weighted(cuvo_read_counter_mem());
      uint32_t j = 0;
      // The search also covers pairs appended earlier in this loop, so a target repeated in the
      // source still gets one entry.
      while (j < used && work[2 * j] != target)
        j++;
      if (j < used) {
        work[2 * j + 1] = cuvo_sat_add(work[2 * j + 1], count);
      } else {
        work[2 * used] = target;
        work[2 * used + 1] = count;
        used++;
      }
    }
    // The length is in words, not pairs. After the sort the largest counts come first, so copying
    // 8 words back keeps the top 4 pairs.
    cuvo_sort_n_vals(work, 2 * used);
    std::memcpy(group + 1, work, 8 * sizeof(int64_t));
  }
}

// Indexed by counter kind, in the same order as ctr_functions below; a change to one table needs
// the matching change in the other.
const cuvo_merge_fn ctr_merge_functions[CUVO_COUNTERS] = {
    __cuvo_merge_add, __cuvo_merge_add, __cuvo_merge_add,          __cuvo_merge_single,     __cuvo_merge_single,
    __cuvo_merge_add, __cuvo_merge_ior, __cuvo_merge_time_profile, __cuvo_merge_icall_topn,
};

// Insertion sort of (value, count) pairs by falling count, where n is the number of words. Counts
// 3, 9, 5 become 9, 5, 3, and pairs with equal counts keep their order because the comparison is
// strict.
void cuvo_sort_n_vals(int64_t *pairs, uint32_t n)
{
  if (n < 3)
    return;
  for (uint32_t i = 1; i < n / 2; i++) {
    int64_t value = pairs[2 * i];
    int64_t count = pairs[2 * i + 1];
    uint32_t j = i;
    for (; j > 0 && pairs[2 * (j - 1) + 1] < count; j--) {
      pairs[2 * j] = pairs[2 * (j - 1)];
      pairs[2 * j + 1] = pairs[2 * (j - 1) + 1];
    }
    pairs[2 * j] = value;
    pairs[2 * j + 1] = count;
  }
}

// ---- Scaling rules ---------------------------------------------------------

int64_t int_scale(int64_t value, void *n, void *d)
{
  int32_t num = *static_cast<int32_t *>(n);
  int32_t den = *static_cast<int32_t *>(d);
  cuvo_module_assert("libcuvo-util", den != 0);
  // The quotient is rounded first and then multiplied: 10 scaled by 3/4 is (10 + 2) / 4 = 3, times
  // 3 = 9. The 128-bit type keeps the addition and the product from overflowing before the result
  // is narrowed.
  __int128 v = static_cast<__int128>(value) + den / 2;
  return cuvo_sat_narrow(v / den * num);
}

int64_t fp_scale(int64_t value, void *factor, void *)
{
  float f = static_cast<float>(value) * *static_cast<float *>(factor);
  // NaN arises from 0 times an infinite factor, and converting it to an integer would be
  // undefined.
  if (std::isnan(f))
    return 0;
  // INT64_MAX has no exact float, so the test is against 2^63, the first value out of range. The
  // lower bound is strict because -2^63 is itself a valid int64_t.
  if (f >= 0x1p63f)
    return INT64_MAX;
  if (f < -0x1p63f)
    return INT64_MIN;
  // The conversion drops the fraction, so 3 at factor 0.5 gives 1. A float carries 24 significant
  // bits, so larger counts may come out slightly off.
  return static_cast<int64_t>(f);
}

// data1 and data2 are passed through untouched: pointers to the int32_t numerator and denominator
// for int_scale, or to the float factor and null for fp_scale.
void __cuvo_add_counter_op(int64_t *values, uint32_t n, cuvo_scale_fn fn, void *data1, void *data2)
{
  for (uint32_t i = 0; i < n; i++)
    values[i] = fn(values[i], data1, data2);
}

// Bit sets and first-call orders are not amounts, so these two rules leave the counters unchanged.
void __cuvo_ior_counter_op(int64_t *, uint32_t, cuvo_scale_fn, void *, void *) {}

void __cuvo_time_profile_counter_op(int64_t *, uint32_t, cuvo_scale_fn, void *, void *) {}

// Scales the count and the total of each triple; the first word is the profiled value itself and
// must not change.
void __cuvo_single_counter_op(int64_t *values, uint32_t n, cuvo_scale_fn fn, void *data1, void *data2)
{
  cuvo_module_assert("libcuvo-util", n % 3 == 0);
  for (uint32_t i = 0; i < n; i += 3) {
    values[i + 1] = fn(values[i + 1], data1, data2);
    values[i + 2] = fn(values[i + 2], data1, data2);
  }
}

// Offsets 2, 4, 6 and 8 of a group are the counts. The eviction count at 0 and the targets at odd
// offsets are left alone.
void __cuvo_icall_topn_counter_op(int64_t *values, uint32_t n, cuvo_scale_fn fn, void *data1, void *data2)
{
  cuvo_module_assert("libcuvo-util", n % 9 == 0);
  for (uint32_t g = 0; g < n; g += 9)
    for (uint32_t c = 2; c <= 8; c += 2)
      values[g + c] = fn(values[g + c], data1, data2);
}

const cuvo_counter_op_fn ctr_functions[CUVO_COUNTERS] = {
    __cuvo_add_counter_op,    __cuvo_add_counter_op,          __cuvo_add_counter_op,
    __cuvo_single_counter_op, __cuvo_single_counter_op,       __cuvo_add_counter_op,
    __cuvo_ior_counter_op,    __cuvo_time_profile_counter_op, __cuvo_icall_topn_counter_op,
};

// ---- Whole profiles ----------------------------------------------------------

namespace {

// A function that only the source has data for: the target takes a copy,
// multiplied by the weight as a merge into zero counters would be.
void adopt_function(cuvo_info *target, uint32_t i, const cuvo_info *source, const cuvo_fn_info *s, uint32_t weight)
{
  auto *fn = static_cast<cuvo_fn_info *>(xcalloc(1, sizeof(cuvo_fn_info)));
  fn->key = target;
  fn->ident = s->ident;
  fn->lineno_checksum = s->lineno_checksum;
  fn->cfg_checksum = s->cfg_checksum;
  // int_scale reads 32-bit operands, so a larger weight is capped. With a denominator of 1 there
  // is no rounding.
  int32_t n = weight > INT32_MAX ? INT32_MAX : static_cast<int32_t>(weight), d = 1;
  for (unsigned int k = 0; k < CUVO_COUNTERS; k++) {
    const cuvo_ctr_info &c = s->ctrs[k];
    if (!source->merge[k])
      continue;
    // The target may have lacked this kind until now. Without its merge function, later merging
    // and scaling would skip the copied counters.
    target->merge[k] = source->merge[k];
    fn->ctrs[k].num = c.num;
    if (!c.num)
      continue;
    // The values need their own memory, because cuvo_profile_merge frees the source object after
    // the merge.
    fn->ctrs[k].values = static_cast<int64_t *>(xmalloc(sizeof(int64_t) * c.num));
    std::memcpy(fn->ctrs[k].values, c.values, sizeof(int64_t) * c.num);
    ctr_functions[k](fn->ctrs[k].values, c.num, int_scale, &n, &d);
  }
  cuvo_free_fn_info(target->functions[i]);
  target->functions[i] = fn;
}

}  // namespace

// Pairs functions by index, so both objects must have the same number of them. Returns 1 if a
// function was skipped, though the others are still merged. Source and target may be the same
// object: at weight 2 an additive counter c becomes c + 2c.
int cuvo_merge(cuvo_info *target, const cuvo_info *source, uint32_t weight)
{
  cuvo_module_assert("libcuvo-util", target->n_functions == source->n_functions);
  int result = 0;
  for (uint32_t i = 0; i < target->n_functions; i++) {
    cuvo_fn_info *t = cuvo_owned_function(target, i);
    const cuvo_fn_info *s = cuvo_owned_function(source, i);
    if (!s)
      continue;
    if (!t) {
      // Dropping the source's counts would lose them from the merge.
      if (target != source)
        adopt_function(target, i, source, s, weight);
      continue;
    }
    if (t->cfg_checksum != s->cfg_checksum) {
      fnotice(stderr, "in %s, cfg_checksum mismatch, skipping\n", target->file_name);
      result = 1;
      continue;
    }
    // The two sides must hold the same counters of every kind; a kind
    // that only one object has is merged only when neither function has
    // counters of it.
    bool same = true;
    // All kinds are compared before any is merged, so a mismatched function stays wholly untouched
    // instead of being half merged.
    for (unsigned int k = 0; k < CUVO_COUNTERS; k++)
      if (t->ctrs[k].num != s->ctrs[k].num)
        same = false;
    if (!same) {
      fnotice(stderr, "in %s, counter mismatch in function %u, skipping\n", target->file_name, t->ident);
      result = 1;
      continue;
    }
    for (unsigned int k = 0; k < CUVO_COUNTERS; k++)
      if (target->merge[k] && t->ctrs[k].num) {
        // Set anew for each kind, which also puts the read position back to the start.
        set_value_buf(s->ctrs[k].values, s->ctrs[k].num, weight);
        target->merge[k](t->ctrs[k].values, t->ctrs[k].num);
      }
  }
  return result;
}

namespace {

// Multiplies an object's counters by w: a merge with itself at w - 1, or,
// for w = 0, the scaling by 0 that the self-merge cannot express.
void multiply_object(cuvo_info *obj, int w)
{
  // For w = 3 the self-merge runs at weight 2, giving c + 2c. For w = 0 the weight w - 1 would
  // turn into a huge unsigned number.
  if (w >= 1) {
    cuvo_merge(obj, obj, static_cast<uint32_t>(w - 1));
    return;
  }
  int32_t n = 0, d = 1;
  for (uint32_t i = 0; i < obj->n_functions; i++)
    if (cuvo_fn_info *fn = cuvo_owned_function(obj, i))
      for (unsigned int k = 0; k < CUVO_COUNTERS; k++)
        if (obj->merge[k])
          ctr_functions[k](fn->ctrs[k].values, fn->ctrs[k].num, int_scale, &n, &d);
}

}  // namespace

// Takes over the source list: merged objects are freed and the rest are linked onto the end of the
// target list, so the caller must not use the sources afterwards. The result is 0 even when
// objects did not match.
int cuvo_profile_merge(cuvo_info *targets, cuvo_info *sources, int w1, int w2)
{
  cuvo_module_assert("libcuvo-util", targets && w1 >= 0 && w2 >= 0);
  std::vector<cuvo_info *> tgt;
  cuvo_info *tail = nullptr;
  for (cuvo_info *t = targets; t; t = t->next) {
    tgt.push_back(t);
    tail = t;
  }
  if (w1 > 1)
    for (cuvo_info *t : tgt)
      cuvo_merge(t, t, static_cast<uint32_t>(w1 - 1));

  // Each target is paired at most once, so a second source of the same name goes to the next
  // target of that name or is appended.
  std::vector<bool> taken(tgt.size());
  std::vector<cuvo_info *> unmatched;
  for (cuvo_info *s = sources; s;) {
    // Saved first, since s may be freed below.
    cuvo_info *next = s->next;
    bool merged = false;
    for (size_t i = 0; i < tgt.size(); i++) {
      if (taken[i] || strcmp(tgt[i]->file_name, s->file_name) != 0)
        continue;
      taken[i] = true;
      if (tgt[i]->n_functions == s->n_functions) {
        cuvo_merge(tgt[i], s, static_cast<uint32_t>(w2));
        merged = true;
      } else {
        fnotice(stderr, "mismatched profiles in %s (%d functions vs %d functions)\n", tgt[i]->file_name,
                static_cast<int>(tgt[i]->n_functions), static_cast<int>(s->n_functions));
      }
      break;
    }
    if (merged) {
      // Unlinked before freeing, so that the sources still to be visited are not reached through
      // s.
      s->next = nullptr;
      cuvo_free_profile(s);
    } else {
      unmatched.push_back(s);
    }
    s = next;
  }
  for (cuvo_info *s : unmatched) {
    // Weighted by w2 just like the merged sources, so that appended objects stay in proportion.
    multiply_object(s, w2);
    s->next = nullptr;
    tail->next = s;
    tail = s;
  }
  return 0;
}

// A non-zero d selects the integer ratio n/d and ignores factor; d = 0 selects the float factor.
void cuvo_profile_scale(cuvo_info *list, float factor, int n, int d)
{
  if (cuvo_get_verbose())
    fnotice(stdout, "scale_factor is %f or %d/%d\n", static_cast<double>(factor), n, d);
  int32_t num = n, den = d;
  for (cuvo_info *obj = list; obj; obj = obj->next)
    for (uint32_t i = 0; i < obj->n_functions; i++) {
      cuvo_fn_info *fn = cuvo_owned_function(obj, i);
      if (!fn)
        continue;
      for (unsigned int k = 0; k < CUVO_COUNTERS; k++) {
        if (!obj->merge[k])
          continue;
        if (d)
          ctr_functions[k](fn->ctrs[k].values, fn->ctrs[k].num, int_scale, &num, &den);
        else
          ctr_functions[k](fn->ctrs[k].values, fn->ctrs[k].num, fp_scale, &factor, nullptr);
      }
    }
}

int cuvo_profile_normalize(cuvo_info *list, int64_t value)
{
  int64_t max = 0;
  for (cuvo_info *obj = list; obj; obj = obj->next)
    for (uint32_t i = 0; i < obj->n_functions; i++)
      if (const cuvo_fn_info *fn = cuvo_owned_function(obj, i)) {
        const cuvo_ctr_info &c = fn->ctrs[CUVO_COUNTER_ARCS];
        for (uint32_t j = 0; j < c.num; j++)
          if (c.values[j] > max)
            max = c.values[j];
      }
  if (cuvo_get_verbose())
    fnotice(stdout, "max_val is %ld\n", static_cast<long>(max));
  // Nothing has been changed yet, and going on would divide by zero.
  if (max == 0) {
    fnotice(stderr, "every arcs counter is 0, the profile is not normalized\n");
    return 1;
  }
  // Only arc counters set the maximum, but the factor applies to every kind that can be scaled.
  // With value 1000 and maximum 4000 it is 0.25, so a count of 10 becomes 2.
  float factor = static_cast<float>(value) / static_cast<float>(max);
  cuvo_profile_scale(list, factor, 0, 0);
  return 0;
}
