// Growable arrays of the compiler-family code.
//
// A vector is one heap block: a vec_prefix header (capacity, whether the
// elements live in storage embedded in an owner, length) followed by the
// elements.  A null vec<T> pointer is an empty vector, so the free
// functions vec_safe_* take the pointer by reference and allocate on first
// growth.  auto_vec<T, N> owns its vector and may carry room for N elements
// inside itself; it moves to the heap only when that room is exceeded.
//
// Elements are moved with memcpy and never constructed or destroyed, so
// only trivially copyable types are allowed.
#ifndef DIAG_VEC_H
#define DIAG_VEC_H

#include <diag/diagnostic-core.h>
#include <trove/libtrove.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

struct vec_prefix {
  unsigned capacity : 31;
  unsigned uses_inline_storage : 1;  // the top bit of the first word
  unsigned length;

  // The capacity after growing from capacity to hold at least wanted
  // elements (capacity < wanted): 4 from empty, doubling below 16, then
  // half as much again.
  static unsigned calculate_allocation_1(unsigned capacity, unsigned wanted);

  // The capacity a vector (null: none yet) needs for n more elements.
  static unsigned calculate_allocation(const vec_prefix *pfx, unsigned n, bool exact)
  {
    unsigned wanted = (pfx ? pfx->length : 0) + n;
    if (exact)
      return wanted;
    // Embedded storage is left as a null vector would be.
    if (!pfx || pfx->uses_inline_storage)
      return wanted > 4 ? wanted : 4;
    return calculate_allocation_1(pfx->capacity, wanted);
  }

  // Usage statistics of heap vectors (dormant unless a caller registers).
  static void register_overhead(void *vector, size_t bytes, size_t elements);
  static void release_overhead(void *vector, size_t bytes, bool remove);
};
static_assert(sizeof(vec_prefix) == 8);

template <typename T>
struct vec {
  static_assert(std::is_trivially_copyable_v<T>, "vec elements are moved bytewise");
  static_assert(alignof(T) <= 8, "elements follow the 8-byte header");

  vec_prefix prefix;

  T *address() { return reinterpret_cast<T *>(reinterpret_cast<char *>(this) + sizeof(vec_prefix)); }
  const T *address() const
  {
    return reinterpret_cast<const T *>(reinterpret_cast<const char *>(this) + sizeof(vec_prefix));
  }
  unsigned length() const { return prefix.length; }
  unsigned allocated() const { return prefix.capacity; }
  bool is_empty() const { return prefix.length == 0; }
  bool space(unsigned n) const { return prefix.capacity - prefix.length >= n; }

  T &operator[](unsigned i)
  {
    velk_checking_assert(i < prefix.length);
    return address()[i];
  }
  const T &operator[](unsigned i) const
  {
    velk_checking_assert(i < prefix.length);
    return address()[i];
  }
  T &last() { return (*this)[prefix.length - 1]; }
  T *begin() { return address(); }
  T *end() { return address() + prefix.length; }
  const T *begin() const { return address(); }
  const T *end() const { return address() + prefix.length; }

  // The operations below need room already reserved.
  T *quick_push(const T &x)
  {
    velk_checking_assert(space(1));
    T *slot = address() + prefix.length++;
    *slot = x;
    return slot;
  }
  void quick_insert(unsigned i, const T &x)
  {
    velk_checking_assert(space(1) && i <= prefix.length);
    T *slot = address() + i;
    memmove(static_cast<void *>(slot + 1), slot, (prefix.length - i) * sizeof(T));
    *slot = x;
    prefix.length++;
  }
  void quick_grow_cleared(unsigned len)
  {
    velk_checking_assert(len >= prefix.length && len <= prefix.capacity);
    memset(static_cast<void *>(address() + prefix.length), 0, (len - prefix.length) * sizeof(T));
    prefix.length = len;
  }

  T pop()
  {
    velk_checking_assert(prefix.length > 0);
    return address()[--prefix.length];
  }
  void truncate(unsigned len)
  {
    velk_checking_assert(len <= prefix.length);
    prefix.length = len;
  }
  void ordered_remove(unsigned i)
  {
    velk_checking_assert(i < prefix.length);
    T *slot = address() + i;
    memmove(static_cast<void *>(slot), slot + 1, (prefix.length - i - 1) * sizeof(T));
    prefix.length--;
  }
  void unordered_remove(unsigned i)
  {
    velk_checking_assert(i < prefix.length);
    address()[i] = address()[--prefix.length];
  }
  void qsort(int (*cmp)(const void *, const void *))
  {
    if (prefix.length > 1)
      ::qsort(address(), prefix.length, sizeof(T), cmp);
  }

  static size_t bytes_for(unsigned capacity) { return sizeof(vec_prefix) + size_t(capacity) * sizeof(T); }
};

template <typename T>
inline unsigned vec_safe_length(const vec<T> *v)
{
  return v ? v->length() : 0;
}

template <typename T>
inline bool vec_safe_is_empty(const vec<T> *v)
{
  return !v || v->is_empty();
}

template <typename T>
inline bool vec_safe_space(const vec<T> *v, unsigned n)
{
  return v && v->space(n);
}

// Makes room for n more elements; true when the vector was reallocated.
// A vector in embedded storage is copied to a new heap block, the embedded
// storage being left alone.
template <typename T>
bool vec_safe_reserve(vec<T> *&v, unsigned n, bool exact = false)
{
  if (vec_safe_space(v, n))
    return false;
  unsigned capacity = vec_prefix::calculate_allocation(v ? &v->prefix : nullptr, n, exact);
  if (v && v->prefix.uses_inline_storage) {
    vec<T> *heap = static_cast<vec<T> *>(xmalloc(vec<T>::bytes_for(capacity)));
    heap->prefix.capacity = capacity;
    heap->prefix.uses_inline_storage = 0;
    heap->prefix.length = v->length();
    memcpy(static_cast<void *>(heap->address()), v->address(), v->length() * sizeof(T));
    v = heap;
    return true;
  }
  unsigned length = vec_safe_length(v);
  v = static_cast<vec<T> *>(xrealloc(v, vec<T>::bytes_for(capacity)));
  v->prefix.capacity = capacity;
  v->prefix.uses_inline_storage = 0;
  v->prefix.length = length;
  return true;
}

template <typename T>
inline bool vec_safe_reserve_exact(vec<T> *&v, unsigned n)
{
  return vec_safe_reserve(v, n, true);
}

template <typename T>
inline T *vec_safe_push(vec<T> *&v, const T &x)
{
  vec_safe_reserve(v, 1);
  return v->quick_push(x);
}

template <typename T>
inline void vec_safe_insert(vec<T> *&v, unsigned i, const T &x)
{
  vec_safe_reserve(v, 1);
  v->quick_insert(i, x);
}

// Grows (never shrinks) the length to len, the new elements zeroed.
template <typename T>
inline void vec_safe_grow_cleared(vec<T> *&v, unsigned len)
{
  unsigned old = vec_safe_length(v);
  velk_checking_assert(len >= old);
  vec_safe_reserve(v, len - old, true);
  if (v)
    v->quick_grow_cleared(len);
}

template <typename T>
inline void vec_safe_truncate(vec<T> *v, unsigned len)
{
  if (v)
    v->truncate(len);
}

// Frees a heap vector (embedded storage is left alone) and clears the
// owner's pointer.
template <typename T>
inline void vec_free(vec<T> *&v)
{
  if (v && !v->prefix.uses_inline_storage)
    free(v);
  v = nullptr;
}

template <typename T>
vec<T> *vec_safe_copy(const vec<T> *v)
{
  vec<T> *copy = nullptr;
  if (!vec_safe_is_empty(v)) {
    vec_safe_reserve_exact(copy, v->length());
    memcpy(static_cast<void *>(copy->address()), v->address(), v->length() * sizeof(T));
    copy->prefix.length = v->length();
  }
  return copy;
}

namespace vec_detail {
// A vector header with room for N elements right behind it.
template <typename T, unsigned N>
struct embedded {
  vec<T> head;
  alignas(T) unsigned char data[N * sizeof(T)];
};
}  // namespace vec_detail

// An owning vector, freed by its destructor.  With N > 0 the first N
// elements live inside the object.
template <typename T, unsigned N = 0>
class auto_vec {
public:
  auto_vec()
  {
    if constexpr (N > 0) {
      using storage = vec_detail::embedded<T, N>;
      static_assert(offsetof(storage, data) == sizeof(vec_prefix));
      m_embedded.head.prefix.capacity = N;
      m_embedded.head.prefix.uses_inline_storage = 1;
      m_embedded.head.prefix.length = 0;
      m_vec = &m_embedded.head;
    }
  }
  explicit auto_vec(unsigned reserve) : auto_vec() { vec_safe_reserve_exact(m_vec, reserve); }
  ~auto_vec() { vec_free(m_vec); }
  auto_vec(const auto_vec &) = delete;
  auto_vec &operator=(const auto_vec &) = delete;

  unsigned length() const { return vec_safe_length(m_vec); }
  bool is_empty() const { return vec_safe_is_empty(m_vec); }
  unsigned allocated() const { return m_vec ? m_vec->allocated() : 0; }
  bool uses_embedded_storage() const { return m_vec && m_vec->prefix.uses_inline_storage; }
  T &operator[](unsigned i) { return (*m_vec)[i]; }
  const T &operator[](unsigned i) const { return (*m_vec)[i]; }
  T &last() { return m_vec->last(); }
  T *address() { return m_vec ? m_vec->address() : nullptr; }
  T *begin() { return m_vec ? m_vec->begin() : nullptr; }
  T *end() { return m_vec ? m_vec->end() : nullptr; }
  const T *begin() const { return m_vec ? m_vec->begin() : nullptr; }
  const T *end() const { return m_vec ? m_vec->end() : nullptr; }

  void reserve(unsigned n, bool exact = false) { vec_safe_reserve(m_vec, n, exact); }
  T *safe_push(const T &x) { return vec_safe_push(m_vec, x); }
  void safe_insert(unsigned i, const T &x) { vec_safe_insert(m_vec, i, x); }
  void safe_grow_cleared(unsigned len) { vec_safe_grow_cleared(m_vec, len); }
  T pop() { return m_vec->pop(); }
  void truncate(unsigned len) { vec_safe_truncate(m_vec, len); }
  void ordered_remove(unsigned i) { m_vec->ordered_remove(i); }
  void unordered_remove(unsigned i) { m_vec->unordered_remove(i); }
  void qsort(int (*cmp)(const void *, const void *))
  {
    if (m_vec)
      m_vec->qsort(cmp);
  }
  // Drops every element and gives back heap storage.
  void release()
  {
    vec_free(m_vec);
    if constexpr (N > 0) {
      m_embedded.head.prefix.length = 0;
      m_vec = &m_embedded.head;
    }
  }

private:
  vec<T> *m_vec = nullptr;
  struct empty_storage {};
  [[no_unique_address]] std::conditional_t<(N > 0), vec_detail::embedded<T, (N > 0 ? N : 1)>, empty_storage>
      m_embedded;
};

#endif
