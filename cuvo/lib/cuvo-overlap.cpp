// The overlap of two profiles: how much of the execution counts of one is
// found in the other.  Each arcs counter is taken as its share of its
// profile's sum of all counters; the overlap of a pair of counters is the
// smaller of the two shares, and the program-level overlap the sum over
// every pair (1 for identical profiles, 0 for disjoint ones).  Objects are
// matched by file name and function count, functions by index.
#include "cuvo-profile-internal.h"

#include <diag/diagnostic-core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// These switches choose which lines are printed and leave the returned overlap as it is. The
// threshold at the end is a share of a profile's counter sum, so it changes what counts as hot or
// cold, again without touching the result.
int overlap_func_level;
int overlap_use_fullname;
int overlap_hot_only;
int overlap_obj_level;
double overlap_hot_threshold = 0.005;

namespace {

// Status bits of an entry.
constexpr unsigned int ZERO_1 = 1, COLD_1 = 2, HOT_1 = 4, ONLY_2 = 8;
// ZERO_2, COLD_2 and HOT_2 are the bits of profile 1 shifted left by four, which classify relies
// on; the two ONLY bits do not follow that pattern.
constexpr unsigned int ZERO_2 = 0x10, COLD_2 = 0x20, HOT_2 = 0x40, ONLY_1 = 0x80;

// Starts with one object and a null partner. Pairing moves the object of profile 2 into the entry
// of its partner and leaves its own entry with two null pointers, which later loops must tolerate.
struct overlap_entry {
  cuvo_info *obj1;
  cuvo_info *obj2;
  unsigned int status;
};

// A double threshold as a counter, for the comparisons.
int64_t counter_threshold(double v)
{
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v))
    return 0;
  // The bound lies a little under INT64_MAX (about 9.223e18), so whatever gets past both tests
  // fits the cast.
  if (v >= 9.2e18)
    return INT64_MAX;
  if (v <= -9.2e18)
    return INT64_MIN;
  return static_cast<int64_t>(v);
}

// A profile whose counters sum to 0 gives shares of 0 instead of a division by zero.
double share(int64_t value, double sum)
{
  return sum != 0 ? static_cast<double>(value) / sum : 0;
}

// Takes the counter's bits as unsigned, so one with its top bit set becomes a large positive
// share, where share() would give a negative one.
double unsigned_share(int64_t value, double sum)
{
  return sum != 0 ? static_cast<double>(static_cast<uint64_t>(value)) / sum : 0;
}

}  // namespace

// The comparison is strict, so a counter equal to the threshold is still cold. An object without
// arcs counters counts as cold at any threshold, and threshold 0 asks whether no counter is
// positive.
bool cuvo_info_count_all_cold(const cuvo_info *obj, int64_t threshold)
{
  if (!obj->merge[CUVO_COUNTER_ARCS])
    return true;
  for (uint32_t i = 0; i < obj->n_functions; i++)
    if (const cuvo_fn_info *fn = cuvo_owned_function(obj, i)) {
      const cuvo_ctr_info &c = fn->ctrs[CUVO_COUNTER_ARCS];
      for (uint32_t j = 0; j < c.num; j++)
        if (c.values[j] > threshold)
          return false;
    }
  return true;
}

// Works in four steps: summaries for the sums, pairing of objects, classification for the
// statistics, then the overlap itself. With sums of 100 and 200, a pair of counters of 50 and 50
// has shares 0.5 and 0.25 and adds 0.25.
double calculate_overlap(cuvo_info *p1, cuvo_info *p2)
{
  cuvo_summary s1, s2;
  compute_summary(p1, &s1, nullptr);
  compute_summary(p2, &s2, nullptr);
  int64_t sum_all[2] = {s1.ctrs.sum_all, s2.ctrs.sum_all};
  int64_t run_max[2] = {s1.ctrs.run_max, s2.ctrs.run_max};
  double overlap_sum_1 = static_cast<double>(sum_all[0]);
  double overlap_sum_2 = static_cast<double>(sum_all[1]);

  std::vector<overlap_entry> entries;
  for (cuvo_info *o = p1; o; o = o->next)
    entries.push_back({o, nullptr, 0});
  size_t n1 = entries.size();
  for (cuvo_info *o = p2; o; o = o->next)
    entries.push_back({nullptr, o, 0});
  // Each object of profile 2 takes the first free object of profile 1 that fits. Entries already
  // paired are passed over, so two objects with one name cannot share a partner.
  for (size_t j = n1; j < entries.size(); j++) {
    cuvo_info *o2 = entries[j].obj2;
    for (size_t i = 0; i < n1; i++) {
      if (entries[i].obj2 || strcmp(entries[i].obj1->file_name, o2->file_name) != 0)
        continue;
      // When the function counts differ the search goes on after the message; without a later
      // match both objects stay unpaired and add no overlap.
      if (entries[i].obj1->n_functions == o2->n_functions) {
        entries[i].obj2 = o2;
        entries[j].obj2 = nullptr;
        break;
      }
      fnotice(stderr, "mismatched profiles in %s (%d functions vs %d functions)\n", o2->file_name,
              static_cast<int>(o2->n_functions), static_cast<int>(entries[i].obj1->n_functions));
    }
  }

  unsigned int cvda_files[2] = {}, unique_cvda_files[2] = {};
  unsigned int hot_cvda_files[2] = {}, cold_cvda_files[2] = {}, zero_cvda_files[2] = {};
  unsigned int both_hot_cnt = 0, both_cold_cnt = 0, both_zero_cnt = 0;
  // With a sum of 1,000,000 and the default threshold the limit is 5000: one counter above that
  // makes the object hot.
  int64_t cold_limit[2] = {counter_threshold(static_cast<double>(sum_all[0]) * overlap_hot_threshold),
                           counter_threshold(static_cast<double>(sum_all[1]) * overlap_hot_threshold)};
  // The class bit of an object within its profile p: zero, cold or hot.
  auto classify = [&](const cuvo_info *obj, int p) {
    unsigned int shift = p ? 4 : 0;
    // The zero test has to come first, since an object of zeros would pass the cold test as well.
    if (cuvo_info_count_all_cold(obj, 0)) {
      zero_cvda_files[p]++;
      return ZERO_1 << shift;
    }
    if (cuvo_info_count_all_cold(obj, cold_limit[p])) {
      cold_cvda_files[p]++;
      return COLD_1 << shift;
    }
    hot_cvda_files[p]++;
    return HOT_1 << shift;
  };
  // A pair is classified once for each profile, against that profile's own limit, so one object
  // may be hot while its partner is cold.
  for (overlap_entry &e : entries) {
    if (e.obj1) {
      cvda_files[0]++;
      e.status |= classify(e.obj1, 0);
      if (!e.obj2) {
        unique_cvda_files[0]++;
        e.status |= ONLY_1;
      }
    }
    if (e.obj2) {
      cvda_files[1]++;
      e.status |= classify(e.obj2, 1);
      if (!e.obj1) {
        unique_cvda_files[1]++;
        e.status |= ONLY_2;
      }
    }
    if ((e.status & HOT_1) && (e.status & HOT_2))
      both_hot_cnt++;
    if ((e.status & COLD_1) && (e.status & COLD_2))
      both_cold_cnt++;
    if ((e.status & ZERO_1) && (e.status & ZERO_2))
      both_zero_cnt++;
  }

  double prg_val = 0, sum_val[3] = {};
  for (overlap_entry &e : entries) {
    if (!e.obj1 && !e.obj2)
      continue;
    // A pair of zero objects adds nothing and is not printed. An unpaired zero object has just one
    // of the two bits and goes on.
    if ((e.status & ZERO_1) && (e.status & ZERO_2))
      continue;
    const cuvo_info *any = e.obj1 ? e.obj1 : e.obj2;
    const char *name = overlap_use_fullname ? any->file_name : extract_file_basename(any->file_name);
    if (overlap_func_level)
      fnotice(stdout, "\n   processing %36s:\n", name);
    double obj_overlap = 0, obj_share1 = 0, obj_share2 = 0;
    if (e.obj1 && e.obj2) {
      for (uint32_t i = 0; i < e.obj1->n_functions; i++) {
        const cuvo_fn_info *f1 = cuvo_owned_function(e.obj1, i);
        const cuvo_fn_info *f2 = cuvo_owned_function(e.obj2, i);
        // Asking the first object is enough: a second function without arcs counters has num 0,
        // which makes n 0.
        if (!f1 || !f2 || !e.obj1->merge[CUVO_COUNTER_ARCS])
          continue;
        const cuvo_ctr_info &c1 = f1->ctrs[CUVO_COUNTER_ARCS];
        const cuvo_ctr_info &c2 = f2->ctrs[CUVO_COUNTER_ARCS];
        // A partner with fewer counters has nothing to pair the rest with.
        uint32_t n = std::min(c1.num, c2.num);
        double fn_overlap = 0, fn_share1 = 0, fn_share2 = 0;
        bool any_pair = false, hot = false;
        for (uint32_t j = 0; j < n; j++) {
          // Counters that are zero on both sides leave any_pair false, so a function that ran in
          // neither profile gets no line.
          if (!c1.values[j] && !c2.values[j])
            continue;
          any_pair = true;
          double a = unsigned_share(c1.values[j], overlap_sum_1);
          double b = unsigned_share(c2.values[j], overlap_sum_2);
          fn_overlap += std::min(a, b);
          fn_share1 += a;
          fn_share2 += b;
          if (a >= overlap_hot_threshold || b >= overlap_hot_threshold)
            hot = true;
        }
        obj_overlap += fn_overlap;
        obj_share1 += fn_share1;
        obj_share2 += fn_share2;
        if (overlap_func_level && any_pair && (!overlap_hot_only || hot))
          fnotice(stdout, "   \tfunc_id=%10d \toverlap =%6.5f%% (%5.5f%% %5.5f%%)\n", static_cast<int>(f1->ident),
                  fn_overlap * 100, fn_share1 * 100, fn_share2 * 100);
      }
    } else {
      // Without a partner the overlap stays 0, and the object's share is shown on its own side
      // alone.
      const cuvo_info *obj = any;
      double sum = e.obj1 ? overlap_sum_1 : overlap_sum_2;
      double s = 0;
      if (obj->merge[CUVO_COUNTER_ARCS])
        for (uint32_t i = 0; i < obj->n_functions; i++)
          if (const cuvo_fn_info *fn = cuvo_owned_function(obj, i)) {
            const cuvo_ctr_info &c = fn->ctrs[CUVO_COUNTER_ARCS];
            for (uint32_t j = 0; j < c.num; j++)
              s += share(c.values[j], sum);
          }
      (e.obj1 ? obj_share1 : obj_share2) = s;
    }
    if (overlap_obj_level && (!overlap_hot_only || (e.status & (HOT_1 | HOT_2)))) {
      fnotice(stdout, "   obj=%36s  overlap = %6.2f%% (%5.2f%% %5.2f%%)\n", name, obj_overlap * 100, obj_share1 * 100,
              obj_share2 * 100);
      // Added inside the condition, so the SUM line covers the objects printed; prg_val below
      // takes in the others too.
      sum_val[0] += obj_overlap;
      sum_val[1] += obj_share1;
      sum_val[2] += obj_share2;
    }
    prg_val += obj_overlap;
  }
  if (overlap_obj_level)
    fnotice(stdout, "   SUM:%36s  overlap = %6.2f%% (%5.2f%% %5.2f%%)\n", "", sum_val[0] * 100, sum_val[1] * 100,
            sum_val[2] * 100);

  fnotice(stdout, "  Statistics:\n                    profile1_#     profile2_#       overlap_#\n");
  // The last column is the number of pairs: 10 files in profile 1 with 3 unpaired give 7.
  fnotice(stdout, "    cvda files:  %12u\t%12u\t%12u\n", cvda_files[0], cvda_files[1],
          cvda_files[0] - unique_cvda_files[0]);
  fnotice(stdout, "  unique files:  %12u\t%12u\n", unique_cvda_files[0], unique_cvda_files[1]);
  fnotice(stdout, "     hot files:  %12u\t%12u\t%12u\n", hot_cvda_files[0], hot_cvda_files[1], both_hot_cnt);
  fnotice(stdout, "    cold files:  %12u\t%12u\t%12u\n", cold_cvda_files[0], cold_cvda_files[1], both_cold_cnt);
  fnotice(stdout, "    zero files:  %12u\t%12u\t%12u\n", zero_cvda_files[0], zero_cvda_files[1], both_zero_cnt);
  fnotice(stdout, "       sum_all:  %12ld\t%12ld\n", static_cast<long>(sum_all[0]), static_cast<long>(sum_all[1]));
  fnotice(stdout, "       run_max:  %12ld\t%12ld\n", static_cast<long>(run_max[0]), static_cast<long>(run_max[1]));
  return prg_val;
}

// Disjoint profiles give 0, for which the result line is left out though the statistics are
// printed.
double cuvo_profile_overlap(cuvo_info *p1, cuvo_info *p2)
{
  double result = calculate_overlap(p1, p2);
  if (result > 0)
    fnotice(stdout, "\nProgram level overlap result is %3.2f%%\n\n", result * 100);
  return result;
}
