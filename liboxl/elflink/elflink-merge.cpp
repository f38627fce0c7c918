// Merging of SHF_MERGE sections.
//
// Sections flagged for merging hold entries of entsize bytes: strings
// (characters of entsize bytes up to an all-zero character) or constants.
// Sections of one output section with the same flags, entry size and
// alignment form a pool (merge_group) with one table of distinct entries;
// each entry is emitted once, into the section where it first appeared,
// and a string that is the tail of a longer one points into that one.
// An input section then maps an offset of its unmerged contents to the
// merged place of the entry that held it, possibly in another section of
// its pool.

#include "elflink-merge.h"
#include "elflink-private.h"

#include <trove/objalloc.h>

#include <algorithm>
#include <pthread.h>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The table only makes the entries (the index finds them): few buckets.
constexpr unsigned int merge_table_buckets = 31;
// Entries made at once in the pool's arena.
constexpr unsigned int merge_entry_block = 256;

oxl_hash_entry *merge_entry_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *string)
{
  if (entry == nullptr) {
    entry = static_cast<oxl_hash_entry *>(oxl_hash_allocate(table, sizeof(merge_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = oxl_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *e = reinterpret_cast<merge_entry *>(entry);
    e->len = 0;
    e->alignment = 0;
    e->u.merged_index = 0;
    e->owner_info = nullptr;
    e->next_entry = nullptr;
  }
  return entry;
}

inline uint64_t mix(uint64_t h, uint64_t c)
{
  h += c * 0x20001;
  return h ^ (h >> 2);
}

// Whether the entsize bytes at p are all zero.
inline bool zero_char(const oxl_byte *p, unsigned int entsize)
{
  for (unsigned int i = 0; i < entsize; i++)
    if (p[i] != 0)
      return false;
  return true;
}

// A hash of n bytes taken eight at a time: most entries are short names
// and messages, hashed once each when recorded.
inline uint64_t hash_bytes(const oxl_byte *p, size_t n)
{
  constexpr uint64_t k = 0xbf58476d1ce4e5b9;
  uint64_t h = n * 0x9e3779b97f4a7c15;
  const bool long_entry = n >= 8;
  const oxl_byte *const end = p + n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 31;
  }
  if (n != 0) {
    // The last bytes in a load or two that may take some bytes again (the
    // length is in the hash already), never reading past the entry.
    uint64_t w;
    if (long_entry) {
      memcpy(&w, end - 8, 8);
    } else if (n >= 4) {
      uint32_t lo, hi;
      memcpy(&lo, p, 4);
      memcpy(&hi, end - 4, 4);
      w = lo | uint64_t{hi} << 32;
    } else {
      w = p[0] | uint64_t{p[n / 2]} << 8 | uint64_t{p[n - 1]} << 16;
    }
    h = (h ^ w) * k;
    h ^= h >> 31;
  }
  return h ^ (h >> 29);
}

// The hash and length of the entry at bytes.
uint64_t entry_hash(const merge_table *t, const oxl_byte *bytes, uint32_t *len)
{
  const unsigned int entsize = t->entry_size;
  if (!t->is_strings) {
    *len = entsize;
    return hash_bytes(bytes, entsize);
  }
  if (entsize == 1) {
    // The contents end in a NUL past the section's size.
    const size_t n = strlen(reinterpret_cast<const char *>(bytes));
    *len = static_cast<uint32_t>(n + 1);
    return hash_bytes(bytes, n);
  }
  uint64_t h = 0;
  uint64_t n = 0;
  for (const oxl_byte *p = bytes; !zero_char(p, entsize); p += entsize, ++n)
    for (unsigned int i = 0; i < entsize; i++)
      h = mix(h, p[i]);
  h = mix(h, n);
  *len = static_cast<uint32_t>((n + 1) * entsize);
  return h;
}

// Room in t's index for at least n entries, its entries kept; false
// (nothing changed) without the memory.
bool reserve_slots(merge_table *t, uint64_t n)
{
  uint64_t size = 64;
  while (size / 4 * 3 < n) {
    if (size > (SIZE_MAX / sizeof(merge_entry *)) / 2) {
      oxl_set_error(oxl_error_no_memory);
      return false;
    }
    size *= 2;
  }
  if (t->slots != nullptr && size <= t->slot_mask + 1)
    return true;
  auto *slots = static_cast<merge_entry **>(calloc(size, sizeof(merge_entry *)));
  if (slots == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  if (t->slots != nullptr) {
    for (uint64_t i = 0; i <= t->slot_mask; i++) {
      merge_entry *e = t->slots[i];
      if (e == nullptr)
        continue;
      uint64_t j = e->root.hash & (size - 1);
      while (slots[j] != nullptr)
        j = (j + 1) & (size - 1);
      slots[j] = e;
    }
    free(t->slots);
  }
  t->slots = slots;
  t->slot_mask = size - 1;
  return true;
}

// The entry of the bytes with the given hash and length (entry_hash's).
merge_entry *sec_merge_hash_lookup(merge_table *t, const oxl_byte *bytes, uint64_t hash, uint32_t len,
                                   uint32_t alignment, bool create)
{
  if (t->slots == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  uint64_t i = hash & t->slot_mask;
  for (merge_entry *e; (e = t->slots[i]) != nullptr; i = (i + 1) & t->slot_mask) {
    if (e->root.hash != hash || e->len != len || memcmp(e->root.string, bytes, len) != 0)
      continue;
    if (e->alignment >= alignment)
      return e;
    if (!create)
      return nullptr;
    // A copy that needs a stricter alignment replaces this one.
    e->len = 0;
    e->alignment = 0;
    break;
  }
  if (!create)
    return nullptr;
  const bool replacing = t->slots[i] != nullptr;
  if (!replacing && (t->slot_count + 1 > (t->slot_mask + 1) / 4 * 3)) {
    // More entries than the pool was sized for.
    if (!reserve_slots(t, t->slot_count + 1))
      return nullptr;
    i = hash & t->slot_mask;
    while (t->slots[i] != nullptr)
      i = (i + 1) & t->slot_mask;
  }
  if (t->spare_left == 0) {
    t->spare = static_cast<merge_entry *>(oxl_hash_allocate(&t->table, sizeof(merge_entry) * merge_entry_block));
    if (t->spare == nullptr)
      return nullptr;
    t->spare_left = merge_entry_block;
  }
  auto *e = reinterpret_cast<merge_entry *>(
      t->table.newfunc(&t->spare->root, &t->table, reinterpret_cast<const char *>(bytes)));
  if (e == nullptr)
    return nullptr;
  t->spare++;
  t->spare_left--;
  e->root.string = reinterpret_cast<const char *>(bytes);
  e->root.hash = hash;
  e->root.next = nullptr;
  e->len = len;
  e->alignment = alignment;
  t->slots[i] = e;
  if (!replacing)
    t->slot_count++;
  return e;
}

merge_entry *sec_merge_hash_lookup(merge_table *t, const oxl_byte *bytes, uint32_t alignment, bool create)
{
  uint32_t len = 0;
  const uint64_t hash = entry_hash(t, bytes, &len);
  return sec_merge_hash_lookup(t, bytes, hash, len, alignment, create);
}

// The entry for the bytes at off of a section's contents (of the hash and
// length entry_hash gives), made on first appearance; noted in the
// section's index where it has one.
merge_entry *sec_merge_add(merge_table *t, const oxl_byte *bytes, uint64_t hash, uint32_t len, uint32_t alignment,
                           merge_section_info *secinfo)
{
  merge_entry *e = sec_merge_hash_lookup(t, bytes, hash, len, alignment, true);
  if (e == nullptr)
    return nullptr;
  if (e->owner_info == nullptr) {
    e->owner_info = secinfo;
    if (t->first_entry == nullptr)
      t->first_entry = e;
    else
      t->last_entry->next_entry = e;
    t->last_entry = e;
    t->entry_count++;
  }
  if (secinfo->recorded != nullptr && secinfo->recorded_count == secinfo->recorded_room)
    secinfo->recorded = nullptr;  // more than counted: the index is not used
  if (secinfo->recorded != nullptr) {
    secinfo->recorded_at[secinfo->recorded_count] = static_cast<uint32_t>(bytes - secinfo->contents);
    secinfo->recorded[secinfo->recorded_count++] = e;
  }
  return e;
}

// How many entries record_section adds for a section of strings: one for
// each string, and the empty one.
size_t count_strings(const oxl_byte *contents, oxl_size_type size, unsigned int entsize)
{
  size_t n = 1;
  oxl_size_type off = 0;
  if (entsize == 1) {
    while (off < size) {
      if (contents[off] == 0) {
        off++;
        continue;
      }
      n++;
      // The contents end in a NUL past size.
      off += strlen(reinterpret_cast<const char *>(contents + off)) + 1;
    }
    return n;
  }
  while (off < size) {
    if (zero_char(contents + off, entsize)) {
      off += entsize;
      continue;
    }
    n++;
    while (!zero_char(contents + off, entsize))
      off += entsize;
    off += entsize;
  }
  return n;
}

// Room in the pool's arena for the section's index of entries; without
// it the section's references are found by hashing.  Returns how many
// entries the section holds at most.
size_t make_index(merge_table *t, merge_section_info *secinfo)
{
  secinfo->recorded = nullptr;
  secinfo->recorded_at = nullptr;
  secinfo->recorded_count = 0;
  secinfo->recorded_room = 0;
  secinfo->last_found = 0;
  const oxl_size_type size = secinfo->sec->size;
  if (size > UINT32_MAX)
    return 0;
  const unsigned int entsize = t->entry_size;
  const size_t n = t->is_strings ? count_strings(secinfo->contents, size, entsize) : size / entsize;
  if (n > SIZE_MAX / sizeof(merge_entry *))
    return n;
  auto *at = static_cast<uint32_t *>(objalloc_alloc(static_cast<objalloc *>(t->table.memory), n * sizeof(uint32_t)));
  auto *entries =
      static_cast<merge_entry **>(objalloc_alloc(static_cast<objalloc *>(t->table.memory), n * sizeof(merge_entry *)));
  if (at == nullptr || entries == nullptr)
    return n;
  secinfo->recorded_at = at;
  secinfo->recorded = entries;
  secinfo->recorded_room = n;
  return n;
}

// One entry of a section as record_section meets it, hashed ahead.
struct pending_entry {
  uint64_t offset;
  uint64_t hash;
  uint32_t len;
  uint32_t alignment;
};

// The entries of one section in the order record_section adds them, with
// their hashes: the table's slots for the entries ahead are then fetched
// while one is added (the slots and entries of a large pool are mostly
// cache misses).  False without the memory for them.
bool hash_section_entries(const merge_table *t, const merge_section_info *secinfo, std::vector<pending_entry> *out)
{
  out->clear();
  const asection *sec = secinfo->sec;
  const oxl_size_type size = sec->size;
  const unsigned int entsize = t->entry_size;
  const oxl_byte *contents = secinfo->contents;
  try {
    if (!t->is_strings) {
      for (oxl_size_type off = 0; off + entsize <= size; off += entsize) {
        uint32_t len = 0;
        const uint64_t hash = entry_hash(t, contents + off, &len);
        out->push_back({off, hash, len, 1});
      }
      return true;
    }
    const uint64_t align = uint64_t{1} << sec->alignment_power;
    bool empty_added = false;
    oxl_size_type off = 0;
    while (off < size) {
      if (zero_char(contents + off, entsize)) {
        // The one NUL at an aligned offset stands for the empty string.
        if (!empty_added && off % align == 0) {
          uint32_t len = 0;
          const uint64_t hash = entry_hash(t, contents + off, &len);
          out->push_back({off, hash, len, static_cast<uint32_t>(align)});
          empty_added = true;
        }
        off += entsize;
        continue;
      }
      uint64_t a = off == 0 ? align : (off & (~off + 1));
      if (a > align)
        a = align;
      uint32_t len = 0;
      const uint64_t hash = entry_hash(t, contents + off, &len);
      out->push_back({off, hash, len, static_cast<uint32_t>(a)});
      off += len;
    }
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  return true;
}

// Adds every entry of one section, its index made, to its pool.
bool record_section(merge_table *t, merge_section_info *secinfo, std::vector<pending_entry> *pending)
{
  if (!hash_section_entries(t, secinfo, pending))
    return false;
  if (t->slots == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  constexpr size_t ahead = 16;
  const pending_entry *p = pending->data();
  const size_t n = pending->size();
  for (size_t i = 0; i < n; i++) {
    // The slot of the entry far ahead, the entry in the slot of a nearer one.
    if (i + ahead < n)
      __builtin_prefetch(&t->slots[p[i + ahead].hash & t->slot_mask]);
    if (i + ahead / 2 < n)
      if (const merge_entry *e = t->slots[p[i + ahead / 2].hash & t->slot_mask]; e != nullptr)
        __builtin_prefetch(e);
    if (sec_merge_add(t, secinfo->contents + p[i].offset, p[i].hash, p[i].len, p[i].alignment, secinfo) == nullptr)
      return false;
  }
  return true;
}

// The entry recorded at start of the section, while it is the one its
// bytes have (an entry replaced by a copy of stricter alignment is not);
// null where the index does not tell.  *last: the index of the last
// answer, tried first with the one after it.
const merge_entry *recorded_entry(const merge_section_info *secinfo, oxl_vma start, size_t *last)
{
  if (secinfo->recorded == nullptr || start > UINT32_MAX)
    return nullptr;
  const uint32_t *first = secinfo->recorded_at;
  const uint32_t *end = first + secinfo->recorded_count;
  const uint32_t *p = nullptr;
  for (size_t i = *last; i < secinfo->recorded_count && i <= *last + 1; i++)
    if (first[i] == start) {
      p = first + i;
      break;
    }
  if (p == nullptr) {
    p = std::lower_bound(first, end, static_cast<uint32_t>(start));
    if (p == end || *p != start)
      return nullptr;
  }
  *last = static_cast<size_t>(p - first);
  const merge_entry *e = secinfo->recorded[p - first];
  return e->len != 0 ? e : nullptr;
}

// Reverse-string order: compared from the last byte towards the first, a
// tail before the strings it ends; with one shared alignment above the
// entry size, lengths modulo that alignment first.  len is without the
// terminator.
struct tail_order {
  uint32_t modulo;  // 0: not used
  bool operator()(const merge_entry *a, const merge_entry *b) const
  {
    const uint32_t la = a->len, lb = b->len;
    if (modulo != 0 && la % modulo != lb % modulo)
      return la % modulo < lb % modulo;
    const auto *pa = reinterpret_cast<const oxl_byte *>(a->root.string) + la;
    const auto *pb = reinterpret_cast<const oxl_byte *>(b->root.string) + lb;
    for (uint32_t n = std::min(la, lb); n != 0; --n) {
      const oxl_byte ca = *--pa, cb = *--pb;
      if (ca != cb)
        return ca < cb;
    }
    return la < lb;
  }
};

// Entries in sorted order lie all over memory, and so do their strings:
// walks over them fetch the entry some places ahead and, once it is in,
// its string (mostly short: one line).
constexpr size_t sorted_prefetch_distance = 16;

inline void prefetch_entry_string(const merge_entry *e)
{
  __builtin_prefetch(e->root.string);
}

// The eight bytes of e's string that end depth*8 bytes before its end,
// the last one highest; zeros for the bytes before its start.
inline uint64_t tail_word(const merge_entry *e, uint32_t depth)
{
  const uint64_t skip = uint64_t{depth} * 8;
  if (e->len <= skip)
    return 0;
  const auto *end = reinterpret_cast<const oxl_byte *>(e->root.string) + (e->len - skip);
  const uint64_t take = std::min<uint64_t>(8, e->len - skip);
  uint64_t key = 0;
  if (std::endian::native == std::endian::little) {
    // The last byte is the highest of a little-endian load that ends there;
    // a shorter tail is loaded in two words that may overlap, never
    // reading before the string's start.
    if (take == 8) {
      memcpy(&key, end - 8, 8);
      return key;
    }
    if (take >= 4) {
      uint32_t lo, hi;
      memcpy(&lo, end - take, 4);
      memcpy(&hi, end - 4, 4);
      return uint64_t{hi} << 32 | uint64_t{lo} << (8 * (8 - take));
    }
    key = uint64_t{end[-1]} << 56;
    if (take >= 2)
      key |= uint64_t{end[-2]} << 48;
    if (take == 3)
      key |= uint64_t{end[-3]} << 40;
    return key;
  }
  for (uint64_t i = 0; i < 8; i++)
    key = key << 8 | (i < take ? end[-1 - static_cast<ptrdiff_t>(i)] : 0);
  return key;
}

// Sorts distinct one-byte strings (len without the terminator) in
// reverse-string order, eight bytes at a time: the last eight bytes first,
// then, within each run that shares them, the eight before, and so on.
// Names alike in their ends ("o1_fn7 %d", "o2_fn7 %d", ...) are told
// apart by their next bytes without comparing whole strings again and
// again.  The bytes are never zero inside a string, so a zero-padded
// word sorts a tail before the strings it ends.
struct keyed {
  uint64_t key;
  merge_entry *e;
};

// Sorts n records by key, a byte of the key at a time from the lowest;
// bytes all records share are skipped.  tmp is room for n records.
void radix_sort(keyed *records, size_t n, keyed *tmp)
{
  std::vector<std::array<size_t, 256>> counts(8);
  for (size_t i = 0; i < n; i++)
    for (unsigned int b = 0; b < 8; b++)
      counts[b][(records[i].key >> (8 * b)) & 0xff]++;
  keyed *from = records, *to = tmp;
  for (unsigned int b = 0; b < 8; b++) {
    std::array<size_t, 256> &at = counts[b];
    if (at[(from[0].key >> (8 * b)) & 0xff] == n)
      continue;
    size_t sum = 0;
    for (size_t &c : at) {
      const size_t k = c;
      c = sum;
      sum += k;
    }
    for (size_t i = 0; i < n; i++)
      to[at[(from[i].key >> (8 * b)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != records)
    std::copy(from, from + n, records);
}

bool sort_by_tail_words(std::vector<merge_entry *> &array)
{
  struct run {
    size_t first;
    size_t count;
    uint32_t depth;
  };
  std::vector<keyed> keys;
  std::vector<keyed> tmp;
  std::vector<run> runs;
  // Below this many records a comparison sort is the quicker.
  constexpr size_t radix_from = 4096;
  try {
    keys.reserve(array.size());
    for (merge_entry *e : array)
      keys.push_back({tail_word(e, 0), e});
    runs.push_back({0, keys.size(), 0});
    while (!runs.empty()) {
      const run r = runs.back();
      runs.pop_back();
      keyed *first = keys.data() + r.first;
      if (r.count >= radix_from) {
        if (tmp.size() < r.count)
          tmp.resize(r.count);
        radix_sort(first, r.count, tmp.data());
      } else {
        std::sort(first, first + r.count, [](const keyed &a, const keyed &b) { return a.key < b.key; });
      }
      for (size_t i = 0; i < r.count;) {
        size_t j = i + 1;
        while (j < r.count && first[j].key == first[i].key)
          j++;
        // A word ending in padding ends its strings: equal strings stay as
        // they are.
        if (j - i > 1 && (first[i].key & 0xff) != 0) {
          for (size_t k = i; k < j; k++) {
            if (k + sorted_prefetch_distance < r.count)
              prefetch_entry_string(first[k + sorted_prefetch_distance].e);
            if (k + 2 * sorted_prefetch_distance < r.count)
              __builtin_prefetch(first[k + 2 * sorted_prefetch_distance].e);
            first[k].key = tail_word(first[k].e, r.depth + 1);
          }
          runs.push_back({r.first + i, j - i, r.depth + 1});
        }
        i = j;
      }
    }
  } catch (...) {
    return false;
  }
  for (size_t i = 0; i < keys.size(); i++)
    array[i] = keys[i].e;
  return true;
}

// Makes each string that ends a longer kept one (at an offset its
// alignment allows) a tail of it.  It touches only the pool's entries
// and their strings, and sets no error (false: no memory), so that a
// worker thread may run it.
bool merge_strings(merge_table *t)
{
  std::vector<merge_entry *> array;
  try {
    array.reserve(static_cast<size_t>(t->entry_count));
  } catch (...) {
    return false;
  }
  uint32_t common_alignment = 0;
  bool one_alignment = true;
  const uint32_t entsize = t->entry_size;
  for (merge_entry *e = t->first_entry; e != nullptr; e = e->next_entry) {
    if (e->alignment == 0)
      continue;
    e->len -= entsize;
    if (array.empty())
      common_alignment = e->alignment;
    else if (e->alignment != common_alignment)
      one_alignment = false;
    array.push_back(e);
  }
  if (array.empty())
    return true;
  tail_order order{one_alignment && common_alignment > entsize ? common_alignment : 0};
  if (order.modulo == 0 && entsize == 1) {
    if (!sort_by_tail_words(array))
      return false;
  } else {
    std::sort(array.begin(), array.end(), order);
  }

  merge_entry *kept = nullptr;
  for (size_t i = array.size(); i-- > 0;) {
    if (i >= sorted_prefetch_distance)
      prefetch_entry_string(array[i - sorted_prefetch_distance]);
    if (i >= 2 * sorted_prefetch_distance)
      __builtin_prefetch(array[i - 2 * sorted_prefetch_distance]);
    merge_entry *e = array[i];
    e->len += entsize;
    if (kept != nullptr && kept->alignment >= e->alignment && kept->len > e->len &&
        (kept->len - e->len) % e->alignment == 0 &&
        memcmp(kept->root.string + (kept->len - e->len), e->root.string, e->len) == 0) {
      e->alignment = 0;
      e->u.suffix_of = kept;
    } else {
      kept = e;
    }
  }
  return true;
}

inline uint64_t align_to(uint64_t v, uint64_t a)
{
  return a <= 1 ? v : (v + a - 1) / a * a;
}

// Gives the kept entries their offsets, section by section in order of
// appearance, and the sections their merged sizes; tails then take their
// place inside their strings and leave the appearance list, which keeps
// only what is written.
void assign_offsets(merge_table *t, merge_section_info *first)
{
  for (merge_section_info *s = first; s != nullptr; s = s->next) {
    s->first_kept = nullptr;
    s->sec->size = 0;
  }
  merge_section_info *cur = nullptr;
  uint64_t offset = 0;
  for (merge_entry *e = t->first_entry; e != nullptr; e = e->next_entry) {
    if (e->len == 0 || e->alignment == 0)
      continue;
    if (e->owner_info != cur) {
      if (cur != nullptr)
        cur->sec->size = offset;
      cur = e->owner_info;
      cur->first_kept = e;
      offset = 0;
    }
    offset = align_to(offset, e->alignment);
    e->u.merged_index = offset;
    offset += e->len;
  }
  if (cur != nullptr) {
    if (t->is_strings && cur->sec->alignment_power != 0)
      offset = align_to(offset, uint64_t{1} << cur->sec->alignment_power);
    cur->sec->size = offset;
  }

  merge_entry **link = &t->first_entry;
  merge_entry *last = nullptr;
  uint64_t kept_count = 0;
  for (merge_entry *e = t->first_entry, *next; e != nullptr; e = next) {
    next = e->next_entry;
    if (e->len == 0)
      continue;
    if (e->alignment == 0) {
      const merge_entry *target = e->u.suffix_of;
      e->owner_info = target->owner_info;
      e->alignment = target->alignment;
      e->u.merged_index = target->u.merged_index + (target->len - e->len);
      continue;
    }
    *link = e;
    link = &e->next_entry;
    last = e;
    kept_count++;
  }
  *link = nullptr;
  t->last_entry = last;
  t->entry_count = kept_count;
}

// The group's sections lose their records: they are copied whole.
void clear_group(merge_section_info *first)
{
  for (merge_section_info *s = first; s != nullptr; s = s->next) {
    if (*s->psecinfo == s)
      *s->psecinfo = nullptr;
    if (s->sec->sec_info_type == SEC_INFO_TYPE_MERGE)
      s->sec->sec_info_type = SEC_INFO_TYPE_NONE;
  }
}

// The tail merge of a large pool runs on a worker thread while the main
// thread records the pools after it; the worker touches nothing but that
// pool's entries and strings, which nothing else reads or writes until it
// is joined.  Smaller pools, the last pool, and a link that cannot start
// a thread merge their tails in place.
constexpr uint64_t tail_worker_min_entries = 65536;
constexpr size_t tail_workers_max = 4;

struct tail_worker {
  merge_table *t = nullptr;
  pthread_t thread{};
  bool ok = false;
};

void *run_tail_worker(void *arg)
{
  auto *w = static_cast<tail_worker *>(arg);
  w->ok = merge_strings(w->t);
  return nullptr;
}

bool start_tail_worker(tail_worker *w, merge_table *t)
{
  w->t = t;
  w->ok = false;
  return _oxl_start_workers(&w->thread, 1, run_tail_worker, w, 256 * 1024, 0) == 1;
}

// A pool whose entries are recorded, its tails merged or being merged.
struct recorded_pool {
  merge_table *t;
  merge_section_info *first;
  tail_worker *worker;  // null: merged already
};

// Joins the pool's worker and gives the pool its offsets; false (the
// group's sections copied whole) when its tails could not be merged.
bool finish_pool(const recorded_pool &p)
{
  bool merged = true;
  if (p.worker != nullptr) {
    pthread_join(p.worker->thread, nullptr);
    merged = p.worker->ok;
  }
  if (!merged) {
    oxl_set_error(oxl_error_no_memory);
    clear_group(p.first);
    return false;
  }
  assign_offsets(p.t, p.first);
  for (merge_section_info *s = p.first; s != nullptr; s = s->next)
    if (s->first_kept == nullptr) {
      s->sec->size = 0;
      s->sec->flags |= OXL_SEC_EXCLUDE | OXL_SEC_KEEP;
    }
  return true;
}

}  // namespace

bool _oxl_add_merge_section(oxl *obfd, merge_group **psinfo, asection *sec, void **psecinfo)
{
  if ((sec->owner->flags & OXL_FILE_DYNAMIC) != 0 || (sec->flags & OXL_SEC_MERGE) == 0)
    return ELFLINK_INTERNAL_ERROR("_oxl_add_merge_section");

  const unsigned int entsize = sec->entsize;
  if (sec->size == 0 || (sec->flags & OXL_SEC_EXCLUDE) != 0 || entsize == 0 || sec->size % entsize != 0 ||
      (sec->flags & OXL_SEC_RELOC) != 0 || sec->alignment_power >= 32)
    return true;
  const uint64_t align = uint64_t{1} << sec->alignment_power;
  if (entsize < align) {
    if ((entsize & (entsize - 1)) != 0 || (sec->flags & OXL_SEC_STRINGS) == 0)
      return true;
  } else if (entsize > align && entsize % align != 0) {
    return true;
  }

  // The record and its copy of the contents first: a section that cannot
  // be read joins no pool.
  *psecinfo = nullptr;
  const oxl_size_type pad = (sec->flags & OXL_SEC_STRINGS) != 0 ? entsize : 0;
  if (sec->size > ~oxl_size_type{0} - sizeof(merge_section_info) - pad) {
    oxl_set_error(oxl_error_file_too_big);
    return false;
  }
  auto *secinfo = static_cast<merge_section_info *>(oxl_alloc(obfd, sizeof(merge_section_info) + sec->size + pad));
  if (secinfo == nullptr)
    return false;
  oxl_byte *contents = secinfo->contents;
  if (!oxl_get_full_section_contents(sec->owner, sec, &contents) || contents != secinfo->contents)
    return false;
  memset(secinfo->contents + sec->size, 0, pad);

  merge_group *group = *psinfo;
  for (; group != nullptr; group = group->next) {
    const asection *last = group->last_section->sec;
    if (((last->flags ^ sec->flags) & (OXL_SEC_MERGE | OXL_SEC_STRINGS)) == 0 && last->entsize == entsize &&
        last->alignment_power == sec->alignment_power && oxl_output_section(last) == oxl_output_section(sec))
      break;
  }
  if (group == nullptr) {
    group = static_cast<merge_group *>(oxl_alloc(obfd, sizeof(merge_group)));
    if (group == nullptr)
      return false;
    group->htab = static_cast<merge_table *>(oxl_zmalloc(sizeof(merge_table)));
    if (group->htab == nullptr)
      return false;
    if (!oxl_hash_table_init_n(&group->htab->table, merge_entry_newfunc, sizeof(merge_entry), merge_table_buckets)) {
      free(group->htab);
      return false;
    }
    group->htab->entry_size = entsize;
    group->htab->is_strings = (sec->flags & OXL_SEC_STRINGS) != 0;
    group->last_section = nullptr;
    group->next = *psinfo;
    *psinfo = group;
  }

  if (group->last_section == nullptr) {
    secinfo->next = secinfo;
  } else {
    secinfo->next = group->last_section->next;
    group->last_section->next = secinfo;
  }
  group->last_section = secinfo;
  secinfo->sec = sec;
  secinfo->psecinfo = psecinfo;
  secinfo->htab = group->htab;
  secinfo->first_kept = nullptr;
  secinfo->recorded_at = nullptr;
  secinfo->recorded = nullptr;
  secinfo->recorded_count = 0;
  secinfo->recorded_room = 0;
  secinfo->last_found = 0;
  oxl_section_link(sec)->rawsize = sec->size;
  *psecinfo = secinfo;
  return true;
}

bool _oxl_merge_sections(oxl *obfd, oxl_link_info *, merge_group *sinfo, void (*remove_hook)(oxl *, asection *))
{
  size_t group_count = 0;
  for (merge_group *group = sinfo; group != nullptr; group = group->next)
    group_count++;
  std::vector<recorded_pool> recorded;
  try {
    recorded.reserve(group_count);
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  std::array<tail_worker, tail_workers_max> workers;
  size_t workers_used = 0;
  // The pools recorded so far get their offsets, in order; then the
  // group that failed is copied whole.
  auto fail = [&](merge_section_info *failed) {
    for (const recorded_pool &p : recorded)
      finish_pool(p);
    if (failed != nullptr)
      clear_group(failed);
    return false;
  };

  for (merge_group *group = sinfo; group != nullptr; group = group->next) {
    if (group->last_section == nullptr)
      continue;
    // The ring opens into a list from the first section added.
    merge_section_info *first = group->last_section->next;
    group->last_section->next = nullptr;
    group->last_section = nullptr;
    merge_table *t = group->htab;

    // The table is sized for every entry of the pool at once: growing it
    // step by step would move each entry again at every step.
    uint64_t most = 0;
    for (merge_section_info *s = first; s != nullptr; s = s->next) {
      if ((s->sec->flags & OXL_SEC_EXCLUDE) != 0) {
        *s->psecinfo = nullptr;
        if (remove_hook != nullptr)
          remove_hook(obfd, s->sec);
        continue;
      }
      most += make_index(t, s);
    }
    if (!reserve_slots(t, most))
      return fail(first);
    std::vector<pending_entry> pending;
    for (merge_section_info *s = first; s != nullptr; s = s->next) {
      if ((s->sec->flags & OXL_SEC_EXCLUDE) != 0)
        continue;
      if (!record_section(t, s, &pending))
        return fail(first);
    }
    if (t->first_entry == nullptr)
      continue;
    recorded_pool p{t, first, nullptr};
    if (t->is_strings) {
      if (t->entry_count >= tail_worker_min_entries && workers_used < workers.size() && group->next != nullptr &&
          start_tail_worker(&workers[workers_used], t))
        p.worker = &workers[workers_used++];
      else if (!merge_strings(t)) {
        oxl_set_error(oxl_error_no_memory);
        return fail(first);
      }
    }
    recorded.push_back(p);
  }
  bool ok = true;
  for (const recorded_pool &p : recorded)
    ok = finish_pool(p) && ok;
  return ok;
}

namespace {

// A reference to the start of the entry after the last one found, or to
// that one again (most references of debugging data come in that order):
// its place without a search.  False where the full lookup must decide.
inline bool merged_offset_in_order(const merge_section_info *secinfo, asection **psec, oxl_vma offset, size_t *last,
                                   oxl_vma *out)
{
  if (secinfo->recorded == nullptr || offset >= oxl_section_rawsize(secinfo->sec) || offset > UINT32_MAX)
    return false;
  const merge_table *t = secinfo->htab;
  if (t->is_strings && (t->entry_size != 1 || (offset != 0 && secinfo->contents[offset - 1] != 0)))
    return false;
  if (!t->is_strings && offset % t->entry_size != 0)
    return false;
  size_t i = *last + 1;
  if (i >= secinfo->recorded_count || secinfo->recorded_at[i] != offset) {
    i = *last;
    if (i >= secinfo->recorded_count || secinfo->recorded_at[i] != offset)
      return false;
  }
  const merge_entry *e = secinfo->recorded[i];
  if (e->len == 0)
    return false;
  *last = i;
  *psec = e->owner_info->sec;
  *out = e->u.merged_index;
  return true;
}

enum class merged_lookup { found, past_end, unknown };

// The place of offset in the merged output; writes nothing but *psec,
// *out, *last and *no_table (set where the table was to be asked but has
// no slots: the memory for them was missing).
merged_lookup merged_offset(const merge_section_info *secinfo, asection **psec, oxl_vma offset, size_t *last,
                            oxl_vma *out, bool *no_table)
{
  if (merged_offset_in_order(secinfo, psec, offset, last, out))
    return merged_lookup::found;
  const asection *sec = *psec;
  if (offset >= oxl_section_rawsize(sec)) {
    *out = secinfo->first_kept != nullptr ? sec->size : 0;
    return offset > oxl_section_rawsize(sec) ? merged_lookup::past_end : merged_lookup::found;
  }

  merge_table *t = secinfo->htab;
  const unsigned int entsize = t->entry_size;
  const oxl_byte *contents = secinfo->contents;
  oxl_vma start;
  if (t->is_strings) {
    if (entsize == 1) {
      const oxl_byte *p = contents + offset;
      while (p > contents && p[-1] != 0)
        --p;
      start = static_cast<oxl_vma>(p - contents);
    } else {
      // From the character before the one holding offset back over
      // non-zero characters.
      oxl_vma c = offset / entsize * entsize;
      while (c >= entsize && !zero_char(contents + c - entsize, entsize))
        c -= entsize;
      start = c;
    }
  } else {
    start = offset / entsize * entsize;
  }

  const merge_entry *e = recorded_entry(secinfo, start, last);
  if (e == nullptr) {
    if (t->slots == nullptr)
      *no_table = true;
    else
      e = sec_merge_hash_lookup(t, contents + start, 0, false);
  }
  if (e == nullptr) {
    // Only padding after a string has no entry of its own.
    if (!t->is_strings || !zero_char(contents + offset / entsize * entsize, entsize) || t->first_entry == nullptr) {
      // Inside an entry the table does not know: the offset stays.
      *out = offset;
      return merged_lookup::unknown;
    }
    e = t->first_entry;
    start = offset / entsize * entsize + entsize - e->len;
  }
  *psec = e->owner_info->sec;
  *out = e->u.merged_index + (offset - start);
  return merged_lookup::found;
}

}  // namespace

oxl_vma _oxl_merged_section_offset(oxl *, asection **psec, void *psecinfo, oxl_vma offset)
{
  auto *secinfo = static_cast<merge_section_info *>(psecinfo);
  if (secinfo == nullptr)
    return offset;
  oxl_vma merged = 0;
  bool no_table = false;
  const merged_lookup found = merged_offset(secinfo, psec, offset, &secinfo->last_found, &merged, &no_table);
  if (no_table)
    oxl_set_error(oxl_error_no_memory);
  if (found == merged_lookup::past_end)
    _oxl_error_handler("%pB: access beyond end of merged section (%ld)", (*psec)->owner, static_cast<long>(offset));
  else if (found == merged_lookup::unknown)
    ELFLINK_INTERNAL_ERROR("_oxl_merged_section_offset");
  return merged;
}

bool _oxl_merged_section_offset_quiet(asection **psec, const void *psecinfo, oxl_vma offset, size_t *last,
                                      oxl_vma *out)
{
  const auto *secinfo = static_cast<const merge_section_info *>(psecinfo);
  if (secinfo == nullptr) {
    *out = offset;
    return true;
  }
  if (*last >= secinfo->recorded_count)
    *last = 0;
  bool no_table = false;
  return merged_offset(secinfo, psec, offset, last, out, &no_table) == merged_lookup::found && !no_table;
}

bool _oxl_write_merged_section(oxl *obfd, asection *sec, void *psecinfo)
{
  auto *secinfo = static_cast<merge_section_info *>(psecinfo);
  if (secinfo == nullptr)
    return false;
  if (secinfo->first_kept == nullptr)
    return true;

  asection *osec = oxl_output_section(sec);
  oxl_byte *buffer = nullptr;
  elf_section_data *oesd = elf_section_data_of(osec);
  // The section is put together in memory and written at once: its
  // entries are short, and a write each would cost more than the bytes.
  std::vector<oxl_byte> whole;
  if (oesd != nullptr && oesd->this_hdr.sh_offset == static_cast<file_ptr>(-1)) {
    // The output section is compressed later: its bytes go into its buffer.
    if ((osec->flags & OXL_SEC_ELF_COMPRESS) == 0 || osec->contents == nullptr)
      return ELFLINK_INTERNAL_ERROR("_oxl_write_merged_section");
    if (oxl_output_offset(sec) > osec->size || sec->size > osec->size - oxl_output_offset(sec)) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    buffer = osec->contents + oxl_output_offset(sec);
    memset(buffer, 0, sec->size);
  } else {
    if (oxl_seek(obfd, osec->filepos + static_cast<file_ptr>(oxl_output_offset(sec)), SEEK_SET) != 0)
      return false;
    try {
      whole.resize(sec->size);
    } catch (...) {
      oxl_set_error(oxl_error_no_memory);
      return false;
    }
    buffer = whole.data();
  }

  // Padding between entries stays zero.
  oxl_size_type written = 0;
  for (merge_entry *e = secinfo->first_kept; e != nullptr && e->owner_info == secinfo; e = e->next_entry) {
    const oxl_size_type at = align_to(written, e->alignment);
    OXL_ASSERT(at - written < e->alignment || e->alignment <= 1);
    if (at > sec->size || e->len > sec->size - at)
      return ELFLINK_INTERNAL_ERROR("_oxl_write_merged_section");
    memcpy(buffer + at, e->root.string, e->len);
    written = at + e->len;
  }
  return whole.empty() || oxl_bwrite(whole.data(), whole.size(), obfd) == whole.size();
}

void _oxl_merge_sections_free(merge_group *sinfo)
{
  for (merge_group *group = sinfo; group != nullptr; group = group->next) {
    if (group->htab == nullptr)
      continue;
    oxl_hash_table_free(&group->htab->table);
    free(group->htab->slots);
    free(group->htab);
    group->htab = nullptr;
  }
}

void merge_sections_remove_hook(oxl *, asection *sec)
{
  ELFLINK_ASSERT(sec->sec_info_type == SEC_INFO_TYPE_MERGE);
  sec->sec_info_type = SEC_INFO_TYPE_NONE;
}

bool _oxl_elf_merge_sections(oxl *obfd, oxl_link_info *info)
{
  if (!is_elf_hash_table(info->link_hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  const unsigned char out_class = get_elf_backend_data(obfd)->s->elfclass;
  for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input) {
    if ((ibfd->flags & OXL_FILE_DYNAMIC) != 0 || !is_elf_handle(ibfd) ||
        get_elf_backend_data(ibfd)->s->elfclass != out_class)
      continue;
    for (asection *sec = ibfd->sections; sec != nullptr; sec = sec->next) {
      if ((sec->flags & OXL_SEC_MERGE) == 0 || oxl_output_section(sec) == nullptr ||
          oxl_is_abs_section(oxl_output_section(sec)) || sec->sec_info_type == SEC_INFO_TYPE_MERGE)
        continue;
      elf_section_link_data *esd = elf_section_link(sec);
      if (!_oxl_add_merge_section(obfd, &htab->merge_info, sec, &esd->sec_info))
        return false;
      if (esd->sec_info != nullptr)
        sec->sec_info_type = SEC_INFO_TYPE_MERGE;
    }
  }
  // A pooling that failed fails the link: its sections went back to being
  // copied whole, but symbols may already point into merged places.
  if (htab->merge_info != nullptr)
    return _oxl_merge_sections(obfd, info, htab->merge_info, merge_sections_remove_hook);
  return true;
}

bool _oxl_elf_link_sec_merge_syms(elf_link_hash_entry *h, void *data)
{
  (void)data;
  if (!elf_defined(h))
    return true;
  asection *sec = h->root.def_section;
  if ((sec->flags & OXL_SEC_MERGE) != 0 && sec->sec_info_type == SEC_INFO_TYPE_MERGE)
    h->root.def_value = _oxl_merged_section_offset(sec->owner, &h->root.def_section, elf_section_link(sec)->sec_info,
                                                   h->root.def_value);
  return true;
}
