// A stable merge sort that stays inside its range whatever the comparison
// answers.  Several report orders are defined by rules that are not total
// orders for every input (mixed records with and without source files,
// self calls); the library sorts may walk off their range on such
// comparisons, this one only ever produces some permutation.
#ifndef KALIPER_SORTING_H
#define KALIPER_SORTING_H

#include <cstddef>
#include <vector>

template <typename T, typename Less>
void safe_stable_sort(std::vector<T> &v, Less less)
{
  size_t n = v.size();
  if (n < 2)
    return;
  std::vector<T> tmp(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = lo + width < n ? lo + width : n;
      size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        tmp[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid)
        tmp[k++] = v[i++];
      while (j < hi)
        tmp[k++] = v[j++];
    }
    v.swap(tmp);
  }
}

#endif
