// The open-addressing hash table of the compiler-family code.
//
// Slots hold values of the descriptor's value_type; the descriptor says
// how to hash and compare them and which slot contents mean empty and
// deleted (for pointers and integers: 0 and 1).  The size is always a prime
// of prime_tab; a hash h probes slot h mod p first and then steps by
// 1 + h mod (p - 2), both remainders taken by multiplication with the
// table's precomputed inverses.  The table grows when three quarters of its
// slots are used (deleted ones included) and shrinks when fewer than one
// eighth are live.
//
// A descriptor D provides:
//   typedef ... value_type;     the slot contents
//   typedef ... compare_type;   what lookups are given
//   static hashval_t hash(const value_type &);
//   static bool equal(const value_type &, const compare_type &);
//   static void remove(value_type &);     a value leaves the table
//   static bool is_empty(const value_type &), is_deleted(const value_type &);
//   static void mark_empty(value_type &), mark_deleted(value_type &);
// Values are moved bytewise when the table is rebuilt.
#ifndef DIAG_HASH_TABLE_H
#define DIAG_HASH_TABLE_H

#include <diag/diagnostic-core.h>
#include <diag/velkgc.h>
#include <trove/hashtab.h>
#include <trove/libtrove.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

// Who made an object whose memory the usage statistics record.
enum mem_alloc_origin {
  HASH_TABLE_ORIGIN = 0,
  HASH_MAP_ORIGIN = 1,
  HASH_SET_ORIGIN = 2,
  VEC_ORIGIN = 3,
};

namespace diag {
// The 30 table sizes with their inverses: for the prime p and 2^L >= p >
// 2^(L-1), shift = L - 1 and inv = floor((2^(32+L) + 2^L) / p) - 2^32 (and
// inv_m2 the same for p - 2).
extern const prime_ent prime_tab[30];
}  // namespace diag

// Index in prime_tab of the smallest prime >= n; an internal error above
// the largest prime.
unsigned hash_table_higher_prime_index(unsigned long n);

// h mod d for the divisor d of a prime_tab row through its inverse.
inline hashval_t hash_table_mod1_raw(hashval_t h, hashval_t d, hashval_t inv, hashval_t shift)
{
  hashval_t t1 = static_cast<hashval_t>((static_cast<uint64_t>(h) * inv) >> 32);
  hashval_t q = (t1 + ((h - t1) >> 1)) >> shift;
  return h - q * d;
}
// The first probe index of h in a table of prime_tab[index].prime slots.
inline hashval_t hash_table_mod1(hashval_t h, unsigned index)
{
  const prime_ent &p = diag::prime_tab[index];
  return hash_table_mod1_raw(h, p.prime, p.inv, p.shift);
}
// The probe step of h: 1 + h mod (prime - 2).
inline hashval_t hash_table_mod2(hashval_t h, unsigned index)
{
  const prime_ent &p = diag::prime_tab[index];
  return 1 + hash_table_mod1_raw(h, p.prime - 2, p.inv_m2, p.shift);
}

// The usage records of tables made with gather_mem_stats.
void hash_table_usage_register(const void *table, mem_alloc_origin origin, bool uses_velkgc);
void hash_table_usage_add(const void *table, size_t bytes);
void hash_table_usage_release(const void *table, size_t bytes, bool remove);
// Hash-table statistics are not gathered in this build: prints nothing.
void dump_hash_table_loc_statistics();

// Pointers compared by address, hashed as the address shifted right by 3.
template <typename T>
struct pointer_hash {
  typedef T *value_type;
  typedef T *compare_type;
  static hashval_t hash(const value_type &p) { return static_cast<hashval_t>(reinterpret_cast<uintptr_t>(p) >> 3); }
  static bool equal(const value_type &a, const compare_type &b) { return a == b; }
  static void remove(value_type &) {}
  static bool is_empty(const value_type &p) { return p == nullptr; }
  static bool is_deleted(const value_type &p) { return reinterpret_cast<uintptr_t>(p) == 1; }
  static void mark_empty(value_type &p) { p = nullptr; }
  static void mark_deleted(value_type &p) { p = reinterpret_cast<T *>(uintptr_t(1)); }
};

template <typename Descriptor>
class hash_table {
public:
  typedef typename Descriptor::value_type value_type;
  typedef typename Descriptor::compare_type compare_type;
  static_assert(std::is_trivially_copyable_v<value_type>, "slots are moved bytewise");

  explicit hash_table(size_t requested_size = 13, bool uses_velkgc = false, bool gather_mem_stats = false,
                      mem_alloc_origin origin = HASH_TABLE_ORIGIN)
      : n_elements(0), n_deleted(0), searches(0), collisions(0), uses_velkgc(uses_velkgc),
        gather_mem_stats(gather_mem_stats)
  {
    size_prime_index = hash_table_higher_prime_index(requested_size);
    size = diag::prime_tab[size_prime_index].prime;
    if (gather_mem_stats) {
      hash_table_usage_register(this, origin, uses_velkgc);
      hash_table_usage_add(this, size * sizeof(value_type));
    }
    entries = alloc_entries(size);
  }
  ~hash_table()
  {
    for (size_t i = 0; i < size; i++)
      if (live(entries[i]))
        Descriptor::remove(entries[i]);
    free_entries(entries);
    if (gather_mem_stats)
      hash_table_usage_release(this, size * sizeof(value_type), true);
  }
  hash_table(const hash_table &) = delete;
  hash_table &operator=(const hash_table &) = delete;

  size_t table_size() const { return size; }
  size_t elements() const { return n_elements - n_deleted; }
  size_t elements_with_deleted() const { return n_elements; }
  size_t deleted_count() const { return n_deleted; }
  unsigned search_count() const { return searches; }
  unsigned collision_count() const { return collisions; }
  unsigned prime_index() const { return size_prime_index; }

  // The slot holding an entry equal to the key, or the empty slot where
  // the probe ended.
  value_type &find_with_hash(const compare_type &key, hashval_t hash)
  {
    searches++;
    size_t index = hash_table_mod1(hash, size_prime_index);
    value_type *slot = &entries[index];
    if (Descriptor::is_empty(*slot) || (!Descriptor::is_deleted(*slot) && Descriptor::equal(*slot, key)))
      return *slot;
    hashval_t step = hash_table_mod2(hash, size_prime_index);
    for (;;) {
      collisions++;
      index += step;
      if (index >= size)
        index -= size;
      slot = &entries[index];
      if (Descriptor::is_empty(*slot) || (!Descriptor::is_deleted(*slot) && Descriptor::equal(*slot, key)))
        return *slot;
    }
  }
  value_type &find(const value_type &value) { return find_with_hash(value, Descriptor::hash(value)); }

  // The slot of an equal entry; else, when inserting, the slot where the
  // caller is to store it (a deleted slot on the probe path is reused);
  // else null.
  value_type *find_slot_with_hash(const compare_type &key, hashval_t hash, insert_option insert)
  {
    if (insert == INSERT && size * 3 <= n_elements * 4)
      expand();
    searches++;
    value_type *first_deleted = nullptr;
    size_t index = hash_table_mod1(hash, size_prime_index);
    hashval_t step = hash_table_mod2(hash, size_prime_index);
    value_type *slot = &entries[index];
    for (;;) {
      if (Descriptor::is_empty(*slot))
        break;
      if (Descriptor::is_deleted(*slot)) {
        if (!first_deleted)
          first_deleted = slot;
      } else if (Descriptor::equal(*slot, key)) {
        return slot;
      }
      collisions++;
      index += step;
      if (index >= size)
        index -= size;
      slot = &entries[index];
    }
    if (insert == NO_INSERT)
      return nullptr;
    if (first_deleted) {
      n_deleted--;
      Descriptor::mark_empty(*first_deleted);
      return first_deleted;
    }
    n_elements++;
    return slot;
  }
  value_type *find_slot(const value_type &value, insert_option insert)
  {
    return find_slot_with_hash(value, Descriptor::hash(value), insert);
  }

  void remove_elt_with_hash(const compare_type &key, hashval_t hash)
  {
    value_type *slot = find_slot_with_hash(key, hash, NO_INSERT);
    if (slot)
      clear_slot(slot);
  }
  void remove_elt(const value_type &value) { remove_elt_with_hash(value, Descriptor::hash(value)); }

  // Removes the entry in a slot that find_slot returned.
  void clear_slot(value_type *slot)
  {
    velk_checking_assert(slot >= entries && slot < entries + size && live(*slot));
    Descriptor::remove(*slot);
    Descriptor::mark_deleted(*slot);
    n_deleted++;
  }

  // Removes every entry; the size stays.
  void empty()
  {
    for (size_t i = 0; i < size; i++) {
      if (live(entries[i]))
        Descriptor::remove(entries[i]);
      Descriptor::mark_empty(entries[i]);
    }
    n_elements = n_deleted = 0;
  }

  // Calls f(value_type &) on every entry while it returns true.
  template <typename F>
  void traverse_noresize(F f)
  {
    for (size_t i = 0; i < size; i++)
      if (live(entries[i]) && !f(entries[i]))
        return;
  }

  // Resizes to twice the live entries when more than half or (above 32
  // slots) fewer than an eighth are live; otherwise only purges the
  // deleted slots.
  void expand()
  {
    size_t live_count = n_elements - n_deleted;
    unsigned new_index = size_prime_index;
    size_t new_size = size;
    if (live_count * 2 > size || (live_count * 8 < size && size > 32)) {
      new_index = hash_table_higher_prime_index(live_count * 2);
      new_size = diag::prime_tab[new_index].prime;
    }
    if (gather_mem_stats)
      hash_table_usage_add(this, new_size * sizeof(value_type));
    value_type *old_entries = entries;
    size_t old_size = size;
    entries = alloc_entries(new_size);
    size = new_size;
    size_prime_index = new_index;
    n_elements = live_count;
    n_deleted = 0;
    for (size_t i = 0; i < old_size; i++)
      if (live(old_entries[i]))
        *find_empty_slot_for_expand(Descriptor::hash(old_entries[i])) = old_entries[i];
    free_entries(old_entries);
    if (gather_mem_stats)
      hash_table_usage_release(this, old_size * sizeof(value_type), false);
  }

  // The first empty slot on the probe path of the hash (rebuilding only).
  value_type *find_empty_slot_for_expand(hashval_t hash)
  {
    size_t index = hash_table_mod1(hash, size_prime_index);
    value_type *slot = &entries[index];
    if (Descriptor::is_empty(*slot))
      return slot;
    velk_checking_assert(!Descriptor::is_deleted(*slot));
    hashval_t step = hash_table_mod2(hash, size_prime_index);
    for (;;) {
      index += step;
      if (index >= size)
        index -= size;
      slot = &entries[index];
      if (Descriptor::is_empty(*slot))
        return slot;
      velk_checking_assert(!Descriptor::is_deleted(*slot));
    }
  }

  class iterator {
  public:
    iterator(value_type *slot, value_type *limit) : m_slot(slot), m_limit(limit) { settle(); }
    value_type &operator*() const { return *m_slot; }
    value_type *operator->() const { return m_slot; }
    iterator &operator++()
    {
      m_slot++;
      settle();
      return *this;
    }
    bool operator==(const iterator &other) const { return m_slot == other.m_slot; }
    bool operator!=(const iterator &other) const { return m_slot != other.m_slot; }

  private:
    void settle()
    {
      while (m_slot < m_limit && !live(*m_slot))
        m_slot++;
    }
    value_type *m_slot;
    value_type *m_limit;
  };
  iterator begin() { return iterator(entries, entries + size); }
  iterator end() { return iterator(entries + size, entries + size); }

private:
  static bool live(const value_type &v) { return !Descriptor::is_empty(v) && !Descriptor::is_deleted(v); }

  value_type *alloc_entries(size_t n) const
  {
    value_type *slots;
    if (uses_velkgc)
      slots = static_cast<value_type *>(
          velkgc_internal_cleared_alloc(n * sizeof(value_type), nullptr, sizeof(value_type), n));
    else
      slots = static_cast<value_type *>(xcalloc(n, sizeof(value_type)));
    velk_assert(slots != nullptr);
    for (size_t i = 0; i < n; i++)
      Descriptor::mark_empty(slots[i]);
    return slots;
  }
  void free_entries(value_type *slots) const
  {
    if (uses_velkgc)
      velkgc_free(slots);
    else
      free(slots);
  }

  value_type *entries;
  size_t size;
  size_t n_elements;  // deleted slots included
  size_t n_deleted;
  unsigned searches;
  unsigned collisions;
  unsigned size_prime_index;
  bool uses_velkgc;
  bool gather_mem_stats;
};

#endif
