// A map over hash_table: each slot is a {key, value} pair whose key is the
// first word.  The key traits give the hash, the equality and the empty
// and deleted markers; the defaults hash pointers by address (shifted right
// by 3) and integers as themselves, with 0 marking an empty slot and 1 a
// deleted one, so those two keys cannot be stored.  Values are plain data
// (moved bytewise, zero-filled in new slots).
#ifndef DIAG_HASH_MAP_H
#define DIAG_HASH_MAP_H

#include <diag/hash-table.h>

#include <cstdint>
#include <type_traits>

template <typename Key, typename Enable = void>
struct default_hash_traits;

template <typename T>
struct default_hash_traits<T *> {
  static hashval_t hash(T *key) { return static_cast<hashval_t>(reinterpret_cast<uintptr_t>(key) >> 3); }
  static bool equal_keys(T *a, T *b) { return a == b; }
  static bool is_empty(T *key) { return key == nullptr; }
  static bool is_deleted(T *key) { return reinterpret_cast<uintptr_t>(key) == 1; }
  static void mark_empty(T *&key) { key = nullptr; }
  static void mark_deleted(T *&key) { key = reinterpret_cast<T *>(uintptr_t(1)); }
};

template <typename T>
struct default_hash_traits<T, std::enable_if_t<std::is_integral_v<T>>> {
  static hashval_t hash(T key) { return static_cast<hashval_t>(key); }
  static bool equal_keys(T a, T b) { return a == b; }
  static bool is_empty(T key) { return key == 0; }
  static bool is_deleted(T key) { return key == 1; }
  static void mark_empty(T &key) { key = 0; }
  static void mark_deleted(T &key) { key = 1; }
};

template <typename Key, typename Value, typename Traits = default_hash_traits<Key>>
class hash_map {
  static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Value>,
                "entries are moved bytewise");

public:
  struct hash_entry {
    Key m_key;
    Value m_value;
  };

private:
  struct descriptor {
    typedef hash_entry value_type;
    typedef Key compare_type;
    static hashval_t hash(const hash_entry &e) { return Traits::hash(e.m_key); }
    static hashval_t hash(const Key &k) { return Traits::hash(k); }
    static bool equal(const hash_entry &e, const Key &k) { return Traits::equal_keys(e.m_key, k); }
    static void remove(hash_entry &) {}
    static bool is_empty(const hash_entry &e) { return Traits::is_empty(e.m_key); }
    static bool is_deleted(const hash_entry &e) { return Traits::is_deleted(e.m_key); }
    static void mark_empty(hash_entry &e) { Traits::mark_empty(e.m_key); }
    static void mark_deleted(hash_entry &e) { Traits::mark_deleted(e.m_key); }
  };

public:
  explicit hash_map(size_t requested_size = 13, bool uses_velkgc = false, bool gather_mem_stats = false,
                    mem_alloc_origin origin = HASH_MAP_ORIGIN)
      : m_table(requested_size, uses_velkgc, gather_mem_stats, origin)
  {
  }

  // Stores the value under the key; true when the key was already there.
  bool put(const Key &key, const Value &value)
  {
    hash_entry *e = m_table.find_slot_with_hash(key, Traits::hash(key), INSERT);
    bool existed = !descriptor::is_empty(*e);
    if (!existed) {
      e->m_key = key;
      e->m_value = Value();
    }
    e->m_value = value;
    return existed;
  }

  // The value stored under the key, or null.
  Value *get(const Key &key)
  {
    hash_entry &e = m_table.find_with_hash(key, Traits::hash(key));
    return descriptor::is_empty(e) ? nullptr : &e.m_value;
  }

  // The value under the key, a zeroed one inserted when it was absent.
  Value &get_or_insert(const Key &key, bool *existed = nullptr)
  {
    hash_entry *e = m_table.find_slot_with_hash(key, Traits::hash(key), INSERT);
    bool found = !descriptor::is_empty(*e);
    if (!found) {
      e->m_key = key;
      e->m_value = Value();
    }
    if (existed)
      *existed = found;
    return e->m_value;
  }

  void remove(const Key &key) { m_table.remove_elt_with_hash(key, Traits::hash(key)); }

  size_t elements() const { return m_table.elements(); }
  const hash_table<descriptor> &table() const { return m_table; }

  // Calls f(const Key &, Value &) on every entry while it returns true.
  template <typename F>
  void traverse(F f)
  {
    m_table.traverse_noresize([&](hash_entry &e) { return f(const_cast<const Key &>(e.m_key), e.m_value); });
  }

  typedef typename hash_table<descriptor>::iterator iterator;
  iterator begin() { return m_table.begin(); }
  iterator end() { return m_table.end(); }

private:
  hash_table<descriptor> m_table;
};

#endif
