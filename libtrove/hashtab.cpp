// The open-addressing hash table.  A hash h probes slot h mod p first and
// then steps by 1 + h mod (p - 2), p being the prime size.  Removed
// elements leave a deleted mark so that probe chains stay intact; the
// marks are purged when the table is next rebuilt.
#include <trove/hashtab.h>
#include <trove/libtrove.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Division by d (not a power of two, 2^shift < d < 2^(shift+1)) of any
// 32-bit value: t = (x * m) >> 32, q = (t + ((x - t) >> 1)) >> shift, with
// m = ceil(2^(33+shift) / d) - 2^32.
constexpr hashval_t magic(hashval_t d, hashval_t shift)
{
  // For shift 31 the numerator is 2^64, which needs the 128-bit type. Adding d - 1 rounds the
  // quotient up: for d = 7 and shift = 2, 2^35 / 7 becomes 4908534053.
  unsigned __int128 num = static_cast<unsigned __int128>(1) << (33 + shift);
  uint64_t m = static_cast<uint64_t>((num + d - 1) / d);
  // The multiplier lies between 2^32 and 2^33, so it has 33 bits. Dropping the top one leaves
  // 0x24924925 for 7, and htab_mod_1 makes up for it with its extra addition.
  return static_cast<hashval_t>(m - (uint64_t(1) << 32));
}

// Gives floor(log2(p)): 7 shifts to 3, 1 and 0, which counts 2.
constexpr hashval_t bit_length_less_one(hashval_t p)
{
  hashval_t s = 0;
  while (p >>= 1)
    s++;
  return s;
}

// One shift serves both divisors, so p and p - 2 must lie between the same two powers of two. For
// 7 that holds, with 5 and 7 both between 4 and 8; a size such as 17 would break it, as 15 is
// below 16.
constexpr prime_ent row(hashval_t p)
{
  hashval_t shift = bit_length_less_one(p);
  return {p, magic(p, shift), magic(p - 2, shift), shift};
}

}  // namespace

constexpr prime_ent prime_tab[30] = {
    row(7),         row(13),        row(31),        row(61),         row(127),        row(251),
    row(509),       row(1021),      row(2039),      row(4093),       row(8191),       row(16381),
    row(32749),     row(65521),     row(131071),    row(262139),     row(524287),     row(1048573),
    row(2097143),   row(4194301),   row(8388593),   row(16777213),   row(33554393),   row(67108859),
    row(134217689), row(268435399), row(536870909), row(1073741789), row(2147483647), row(4294967291u),
};

static_assert(prime_tab[0].inv == 0x24924925 && prime_tab[0].shift == 2);
static_assert(prime_tab[1].inv == 0x3B13B13C && prime_tab[1].shift == 3);
static_assert(prime_tab[2].inv == 0x08421085 && prime_tab[2].inv_m2 == 0x1A7B9612);
// The largest prime exercises the case where the numerator in magic does not fit in 64 bits.
static_assert(prime_tab[29].inv == 6 && prime_tab[29].inv_m2 == 8 && prime_tab[29].shift == 31);
// higher_prime_index does a binary search, so the sizes must rise strictly.
static_assert([] {
  for (int i = 1; i < 30; i++)
    if (prime_tab[i - 1].prime >= prime_tab[i].prime)
      return false;
  return true;
}());

namespace {

constexpr size_t kNoPrime = sizeof prime_tab / sizeof prime_tab[0];

// Computes x mod y by multiplication. With x = 100 and y = 7, t1 is 14, t2 is 86, q is (14 + 43)
// >> 2 = 14 and the result is 2. Halving t2 before the addition keeps the sum within 32 bits,
// which t1 + x might exceed.
inline hashval_t htab_mod_1(hashval_t x, hashval_t y, hashval_t inv, hashval_t shift)
{
  hashval_t t1 = static_cast<hashval_t>((static_cast<uint64_t>(x) * inv) >> 32);
  hashval_t t2 = x - t1;
  hashval_t q = (t1 + (t2 >> 1)) >> shift;
  return x - q * y;
}

inline hashval_t htab_mod(hashval_t hash, const htab *t)
{
  const prime_ent &p = prime_tab[t->size_prime_index];
  return htab_mod_1(hash, p.prime, p.inv, p.shift);
}

// The step lies between 1 and p - 2. It is never zero and shares no factor with the prime size, so
// a probe sequence reaches every slot before it repeats.
inline hashval_t htab_mod_m2(hashval_t hash, const htab *t)
{
  const prime_ent &p = prime_tab[t->size_prime_index];
  return 1 + htab_mod_1(hash, p.prime - 2, p.inv_m2, p.shift);
}

// Callers use the new array without filling it in, so the table's allocator must return zeroed
// memory, as calloc does.
void **alloc_entries(htab *t, size_t count)
{
  void *p = t->alloc_with_arg_f ? t->alloc_with_arg_f(t->alloc_arg, count, sizeof(void *))
                                : t->alloc_f(count, sizeof(void *));
  return static_cast<void **>(p);
}

// With neither function set, nothing is released.
void free_memory(htab *t, void *p)
{
  if (t->free_f)
    t->free_f(p);
  else if (t->free_with_arg_f)
    t->free_with_arg_f(t->alloc_arg, p);
}

bool is_element(void *e)
{
  return e != HTAB_EMPTY_ENTRY && e != HTAB_DELETED_ENTRY;
}

// The slots keep their old pointers afterwards, so the caller must discard or zero the array.
void delete_elements(htab *t)
{
  if (!t->del_f)
    return;
  for (size_t i = t->size; i-- > 0;)
    if (is_element(t->entries[i]))
      t->del_f(t->entries[i]);
}

// The first empty slot of a hash's probe sequence; for rebuilding, where
// no deleted marks exist and no element is equal to another.
void **find_empty_slot_for_expand(htab *t, hashval_t hash)
{
  hashval_t index = htab_mod(hash, t);
  size_t size = t->size;
  void **slot = t->entries + index;
  if (*slot == HTAB_EMPTY_ENTRY)
    return slot;
  // The array being filled is fresh and only receives elements, so a deleted mark here means
  // corrupted state.
  if (*slot == HTAB_DELETED_ENTRY)
    abort();
  hashval_t step = htab_mod_m2(hash, t);
  for (;;) {
    index += step;
    // A subtraction stands in for another modulo: in a table of 7, slot 5 with step 4 gives 9,
    // then 2.
    if (index >= size)
      index -= static_cast<hashval_t>(size);
    slot = t->entries + index;
    if (*slot == HTAB_EMPTY_ENTRY)
      return slot;
    if (*slot == HTAB_DELETED_ENTRY)
      abort();
  }
}

// Rebuilds the table without deleted marks, resized when it is too full
// or very sparse; false (table unchanged) when memory runs out.
bool htab_expand(htab *t)
{
  void **old = t->entries;
  size_t old_size = t->size;
  size_t live = t->n_elements - t->n_deleted;
  unsigned int index = t->size_prime_index;
  size_t new_size = old_size;
  // Otherwise the size stays and only the marks go. With 31 slots, 10 live elements and 14 marks
  // trigger a rebuild at the same size, while 24 live elements ask for 48 slots and get 61.
  if (live * 2 > old_size || (live * 8 < old_size && old_size > 32)) {
    index = higher_prime_index(static_cast<unsigned long>(live * 2));
    new_size = prime_tab[index].prime;
  }
  // Allocating before any field changes is what leaves the table usable on failure.
  void **fresh = alloc_entries(t, new_size);
  if (!fresh)
    return false;
  // The new size and prime index must be in place before reinsertion, because
  // find_empty_slot_for_expand reads them from the table.
  t->entries = fresh;
  t->size = new_size;
  t->size_prime_index = index;
  t->n_elements = live;
  t->n_deleted = 0;
  for (size_t i = 0; i < old_size; i++) {
    void *e = old[i];
    // The hash function is applied to stored elements here, so it must accept them as well as
    // lookup keys, and give the same hash for an element and a key that match.
    if (is_element(e))
      *find_empty_slot_for_expand(t, t->hash_f(e)) = e;
  }
  // Elements have moved without del_f being called, but slot pointers obtained earlier now point
  // into released memory.
  free_memory(t, old);
  return true;
}

}  // namespace

// Finds the smallest listed prime not below n: 7 gives index 0 and 8 gives index 1, the size 13.
// An n beyond the last prime aborts, even when called from htab_try_create.
unsigned int higher_prime_index(unsigned long n)
{
  unsigned int low = 0, high = kNoPrime;
  while (low != high) {
    unsigned int mid = low + (high - low) / 2;
    if (n > prime_tab[mid].prime)
      low = mid + 1;
    else
      high = mid;
  }
  if (low >= kNoPrime) {
    fprintf(stderr, "Cannot find prime bigger than %lu\n", n);
    abort();
  }
  return low;
}

// The table may come from a different allocator than its entries. Both must return zeroed memory:
// the counters and the unused allocator fields are not set here.
htab_t htab_create_typed_alloc(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, htab_alloc alloc_tab_f,
                               htab_alloc alloc_f, htab_free free_f)
{
  unsigned int index = higher_prime_index(static_cast<unsigned long>(size));
  htab *t = static_cast<htab *>(alloc_tab_f(1, sizeof(htab)));
  if (!t)
    return nullptr;
  t->size = prime_tab[index].prime;
  t->size_prime_index = index;
  t->entries = static_cast<void **>(alloc_f(t->size, sizeof(void *)));
  if (!t->entries) {
    if (free_f)
      free_f(t);
    return nullptr;
  }
  t->hash_f = hash_f;
  t->eq_f = eq_f;
  t->del_f = del_f;
  t->alloc_f = alloc_f;
  t->free_f = free_f;
  return t;
}

htab_t htab_create_alloc(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, htab_alloc alloc_f,
                         htab_free free_f)
{
  return htab_create_typed_alloc(size, hash_f, eq_f, del_f, alloc_f, alloc_f, free_f);
}

// Leaves alloc_f and free_f at zero, so later rebuilds and releases go through the functions that
// take alloc_arg.
htab_t htab_create_alloc_ex(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, void *alloc_arg,
                            htab_alloc_with_arg alloc_f, htab_free_with_arg free_f)
{
  unsigned int index = higher_prime_index(static_cast<unsigned long>(size));
  htab *t = static_cast<htab *>(alloc_f(alloc_arg, 1, sizeof(htab)));
  if (!t)
    return nullptr;
  t->size = prime_tab[index].prime;
  t->size_prime_index = index;
  t->entries = static_cast<void **>(alloc_f(alloc_arg, t->size, sizeof(void *)));
  if (!t->entries) {
    if (free_f)
      free_f(alloc_arg, t);
    return nullptr;
  }
  t->hash_f = hash_f;
  t->eq_f = eq_f;
  t->del_f = del_f;
  t->alloc_arg = alloc_arg;
  t->alloc_with_arg_f = alloc_f;
  t->free_with_arg_f = free_f;
  return t;
}

htab_t htab_create(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f)
{
  return htab_create_alloc(size, hash_f, eq_f, del_f, xcalloc, free);
}

// As calloc also serves later rebuilds, an insertion can return null when memory runs out, and
// callers must check for it.
htab_t htab_try_create(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f)
{
  return htab_create_alloc(size, hash_f, eq_f, del_f, calloc, free);
}

// Nothing is rehashed, so for a table with elements the new hash and equality functions must agree
// with those that placed them.
void htab_set_functions_ex(htab_t t, htab_hash hash_f, htab_eq eq_f, htab_del del_f, void *alloc_arg,
                           htab_alloc_with_arg alloc_f, htab_free_with_arg free_f)
{
  t->hash_f = hash_f;
  t->eq_f = eq_f;
  t->del_f = del_f;
  t->alloc_arg = alloc_arg;
  t->alloc_with_arg_f = alloc_f;
  t->free_with_arg_f = free_f;
}

void htab_delete(htab_t t)
{
  delete_elements(t);
  free_memory(t, t->entries);
  // The table goes last because free_memory reads its function pointers.
  free_memory(t, t);
}

void htab_empty(htab_t t)
{
  delete_elements(t);
  // A huge table emptied is usually refilled with far fewer elements.
  void **fresh = nullptr;
  unsigned int index = 0;
  // The replacement has 251 slots, the first prime not below 128. If its allocation returns null,
  // the old array is zeroed instead, so the table is still emptied.
  if (t->size > 128 * 1024) {
    index = higher_prime_index(128);
    fresh = alloc_entries(t, prime_tab[index].prime);
  }
  if (fresh) {
    free_memory(t, t->entries);
    t->entries = fresh;
    t->size = prime_tab[index].prime;
    t->size_prime_index = index;
  } else {
    memset(t->entries, 0, t->size * sizeof(void *));
  }
  t->n_elements = 0;
  t->n_deleted = 0;
}

// Returns the empty entry when the key is absent. The hash must equal what hash_f gives, since a
// rebuild places elements by hash_f.
void *htab_find_with_hash(htab_t t, const void *key, hashval_t hash)
{
  t->searches++;
  hashval_t index = htab_mod(hash, t);
  size_t size = t->size;
  void *e = t->entries[index];
  if (e == HTAB_EMPTY_ENTRY || (e != HTAB_DELETED_ENTRY && t->eq_f(e, key)))
    return e;
  hashval_t step = htab_mod_m2(hash, t);
  // The loop ends because insertion keeps at least one slot empty and the step reaches every slot.
  for (;;) {
    t->collisions++;
    index += step;
    if (index >= size)
      index -= static_cast<hashval_t>(size);
    e = t->entries[index];
    if (e == HTAB_EMPTY_ENTRY || (e != HTAB_DELETED_ENTRY && t->eq_f(e, key)))
      return e;
  }
}

void *htab_find(htab_t t, const void *key)
{
  return htab_find_with_hash(t, key, t->hash_f(key));
}

void **htab_find_slot_with_hash(htab_t t, const void *key, hashval_t hash, insert_option insert)
{
  // Marks count towards the three-quarters limit, since they lengthen probes too: 7 slots rebuild
  // at 6 used (24 >= 21), not at 5. This comes before probing because a rebuild moves the slots.
  if (insert == INSERT && t->n_elements * 4 >= t->size * 3 && !htab_expand(t))
    return nullptr;

  t->searches++;
  hashval_t index = htab_mod(hash, t);
  size_t size = t->size;
  void **first_deleted = nullptr;
  void **slot = t->entries + index;
  if (*slot == HTAB_EMPTY_ENTRY)
    goto empty;
  // A mark can be reused, but the search goes on, as the key may sit further along the chain.
  if (*slot == HTAB_DELETED_ENTRY)
    first_deleted = slot;
  else if (t->eq_f(*slot, key))
    return slot;

  {
    hashval_t step = htab_mod_m2(hash, t);
    for (;;) {
      t->collisions++;
      index += step;
      if (index >= size)
        index -= static_cast<hashval_t>(size);
      slot = t->entries + index;
      if (*slot == HTAB_EMPTY_ENTRY)
        goto empty;
      if (*slot == HTAB_DELETED_ENTRY) {
        if (!first_deleted)
          first_deleted = slot;
      } else if (t->eq_f(*slot, key)) {
        return slot;
      }
    }
  }

empty:
  if (insert == NO_INSERT)
    return nullptr;
  if (first_deleted) {
    // n_elements still includes the marked slot, so only the mark count falls. Resetting the slot
    // to empty tells the caller that the key is new.
    t->n_deleted--;
    *first_deleted = HTAB_EMPTY_ENTRY;
    return first_deleted;
  }
  // The slot is counted before it is filled, so the caller must store an element in it.
  t->n_elements++;
  return slot;
}

void **htab_find_slot(htab_t t, const void *key, insert_option insert)
{
  return htab_find_slot_with_hash(t, key, t->hash_f(key), insert);
}

void htab_remove_elt_with_hash(htab_t t, const void *key, hashval_t hash)
{
  void **slot = htab_find_slot_with_hash(t, key, hash, NO_INSERT);
  if (!slot)
    return;
  // del_f needs the element, so it runs before the mark overwrites the pointer. n_elements stays,
  // as it counts marks as well.
  if (t->del_f)
    t->del_f(*slot);
  *slot = HTAB_DELETED_ENTRY;
  t->n_deleted++;
}

void htab_remove_elt(htab_t t, const void *key)
{
  htab_remove_elt_with_hash(t, key, t->hash_f(key));
}

void htab_clear_slot(htab_t t, void **slot)
{
  // Catches a slot outside the current array, such as one kept across a rebuild, and one that
  // holds no element.
  if (slot < t->entries || slot >= t->entries + t->size || !is_element(*slot))
    abort();
  if (t->del_f)
    t->del_f(*slot);
  *slot = HTAB_DELETED_ENTRY;
  t->n_deleted++;
}

// The callback receives the slot, so it may clear it with htab_clear_slot; returning zero stops
// the walk. It must not insert, because a rebuild would rearrange the slots under the loop.
void htab_traverse_noresize(htab_t t, htab_trav callback, void *data)
{
  for (size_t i = 0; i < t->size; i++) {
    void **slot = t->entries + i;
    if (is_element(*slot) && !callback(slot, data))
      break;
  }
}

void htab_traverse(htab_t t, htab_trav callback, void *data)
{
  size_t live = t->n_elements - t->n_deleted;
  // Shrinking first spares the walk many empty slots: 100 live elements in 1021 slots move to 251.
  // A failed rebuild is harmless, as the old array remains.
  if (live * 8 < t->size && t->size > 32)
    htab_expand(t);
  htab_traverse_noresize(t, callback, data);
}

size_t htab_size(htab_t t)
{
  return t->size;
}

size_t htab_elements(htab_t t)
{
  return t->n_elements - t->n_deleted;
}

// Average number of extra probes per search, counting searches made for insertion and removal.
double htab_collisions(htab_t t)
{
  if (t->searches == 0)
    return 0.0;
  return static_cast<double>(t->collisions) / t->searches;
}

// ---- Ready-made hash and equality functions -----------------------------

namespace {

// The mixing step of Bob Jenkins' 1996 hash.
inline void mix(hashval_t &a, hashval_t &b, hashval_t &c)
{
  // Each step changes one word using only the other two, so it can be undone and no input bits are
  // lost. The arithmetic relies on unsigned wraparound.
  a -= b;
  a -= c;
  a ^= c >> 13;
  b -= c;
  b -= a;
  b ^= a << 8;
  c -= a;
  c -= b;
  c ^= b >> 13;
  a -= b;
  a -= c;
  a ^= c >> 12;
  b -= c;
  b -= a;
  b ^= a << 16;
  c -= a;
  c -= b;
  c ^= b >> 5;
  a -= b;
  a -= c;
  a ^= c >> 3;
  b -= c;
  b -= a;
  b ^= a << 10;
  c -= a;
  c -= b;
  c ^= b >> 15;
}

inline hashval_t word_le(const unsigned char *k)
{
  // The casts come before the shifts because a byte promoted to int could overflow when shifted by
  // 24. Bytes 1, 2, 3, 4 give 0x04030201.
  return k[0] | (hashval_t(k[1]) << 8) | (hashval_t(k[2]) << 16) | (hashval_t(k[3]) << 24);
}

}  // namespace

hashval_t hash_pointer(const void *p)
{
  // The 64-bit type keeps the shift by 32 defined where pointers have only 32 bits.
  uint64_t v = reinterpret_cast<uintptr_t>(p);
  hashval_t a = 0x9e3779b9 + static_cast<hashval_t>(v >> 32);
  hashval_t b = 0x9e3779b9 + static_cast<hashval_t>(v);
  hashval_t c = 0x42135234;
  mix(a, b, c);
  return c;
}

int eq_pointer(const void *a, const void *b)
{
  return a == b;
}

// Case matters here, unlike in filename_hash. The empty string gives 0, and "a" gives 97 - 113,
// which wraps to 0xFFFFFFF0.
hashval_t htab_hash_string(const void *text)
{
  const unsigned char *s = static_cast<const unsigned char *>(text);
  hashval_t r = 0;
  for (; *s; s++)
    r = r * 67 + *s - 113;
  return r;
}

// Passing one call's result as the next call's initval chains several pieces into one hash.
hashval_t iterative_hash(const void *bytes, size_t length, hashval_t initval)
{
  // Words are read bytewise, little-endian, whatever the alignment.
  const unsigned char *k = static_cast<const unsigned char *>(bytes);
  hashval_t a = 0x9e3779b9, b = 0x9e3779b9, c = initval;
  size_t len = length;
  while (len >= 12) {
    a += word_le(k);
    b += word_le(k + 4);
    c += word_le(k + 8);
    mix(a, b, c);
    k += 12;
    len -= 12;
  }
  // The length takes the low byte position of c, which is why the tail bytes below enter c from
  // bit 8 upwards.
  c += static_cast<hashval_t>(length);
  // Falling through adds exactly the bytes that remain: with 5 left, k[4] goes into b and k[3] to
  // k[0] into a.
  switch (len) {
  case 11:
    c += hashval_t(k[10]) << 24;
    [[fallthrough]];
  case 10:
    c += hashval_t(k[9]) << 16;
    [[fallthrough]];
  case 9:
    c += hashval_t(k[8]) << 8;
    [[fallthrough]];
  case 8:
    b += hashval_t(k[7]) << 24;
    [[fallthrough]];
  case 7:
    b += hashval_t(k[6]) << 16;
    [[fallthrough]];
  case 6:
    b += hashval_t(k[5]) << 8;
    [[fallthrough]];
  case 5:
    b += k[4];
    [[fallthrough]];
  case 4:
    a += hashval_t(k[3]) << 24;
    [[fallthrough]];
  case 3:
    a += hashval_t(k[2]) << 16;
    [[fallthrough]];
  case 2:
    a += hashval_t(k[1]) << 8;
    [[fallthrough]];
  case 1:
    a += k[0];
    break;
  case 0:
    break;
  }
  mix(a, b, c);
  return c;
}
