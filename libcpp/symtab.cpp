// The identifier table: open addressing over a power-of-two slot array,
// probing with an odd step derived from the hash so that every slot is
// visited, kept at most three quarters full.
#include "internal.h"

namespace {

// A caller of ht_lookup_with_hash must pass a hash computed this same way, or one name could get
// two nodes.
unsigned calc_hash(const unsigned char *str, size_t len)
{
  unsigned r = 0;
  for (size_t n = len; n; n--)
    r = HT_HASHSTEP(r, *str++);
  return HT_HASHFINISH(r, len);
}

// Reinserts live nodes by their stored hash and leaves deleted markers behind. The nodes
// themselves do not move, so pointers to them stay valid.
void ht_expand(ht *table)
{
  unsigned size = table->slot_count * 2;
  hashnode *nentries = static_cast<hashnode *>(xcalloc(size, sizeof(hashnode)));
  unsigned sizemask = size - 1;
  for (hashnode *p = table->slots, *limit = p + table->slot_count; p < limit; p++) {
    if (*p && *p != HT_DELETED()) {
      unsigned hash = (*p)->hash;
      unsigned index = hash & sizemask;
      // The probe order must match ht_lookup_with_hash, or moved nodes could not be found. With 16
      // slots and hash 5, hash2 is (85 & 15) | 1 = 5, and the slots tried are 5, 10, 15, 4.
      if (nentries[index]) {
        unsigned hash2 = ((hash * 17) & sizemask) | 1;
        do
          index = (index + hash2) & sizemask;
        while (nentries[index]);
      }
      nentries[index] = *p;
    }
  }
  // An array given to ht_load without ownership is left alone; the new one belongs to the table.
  if (table->owns_slots)
    free(table->slots);
  table->owns_slots = true;
  table->slots = nentries;
  table->slot_count = size;
}

}  // namespace

// The size is two to the power of order, so 14 gives 16384 slots. The table starts zeroed:
// node_allocator must be set before the first insertion, while a null string_allocator sends names
// to the obstack.
ht *ht_create(unsigned int order)
{
  unsigned nslots = 1U << order;
  ht *table = XCNEW<ht>();
  _obstack_begin(&table->strings, 0, 1, xmalloc, free);
  table->slots = static_cast<hashnode *>(xcalloc(nslots, sizeof(hashnode)));
  table->slot_count = nslots;
  table->owns_slots = true;
  return table;
}

void ht_destroy(ht *table)
{
  // A null object frees the whole obstack and the names in it. The nodes are not freed here.
  obstack_free(&table->strings, nullptr);
  if (table->owns_slots)
    free(table->slots);
  free(table);
}

hashnode ht_lookup(ht *table, const unsigned char *text, size_t len, ht_lookup_option option)
{
  return ht_lookup_with_hash(table, text, len, calc_hash(text, len), option);
}

// Returns the existing node if the text is present. Otherwise HT_LOOKUP_ONLY gives null, and any
// other option inserts a node with its own terminated copy of the text.
hashnode ht_lookup_with_hash(ht *table, const unsigned char *text, size_t len, unsigned int hash,
                             ht_lookup_option option)
{
  table->search_count++;
  unsigned sizemask = table->slot_count - 1;
  unsigned index = hash & sizemask;
  unsigned deleted_index = table->slot_count;  // none remembered
  hashnode node = table->slots[index];
  if (node) {
    if (node == HT_DELETED()) {
      deleted_index = index;
    } else if (node->hash == hash && node->len == len && ht_same_text(node->name, text, len)) {
      return node;
    }
    unsigned hash2 = ((hash * 17) & sizemask) | 1;
    for (;;) {
      table->collision_count++;
      index = (index + hash2) & sizemask;
      node = table->slots[index];
      if (!node)
        break;
      if (node == HT_DELETED()) {
        // Reused only when the home slot itself was deleted.
        if (deleted_index != table->slot_count)
          deleted_index = index;
      } else if (node->hash == hash && node->len == len && ht_same_text(node->name, text, len)) {
        return node;
      }
    }
  }
  if (option == HT_LOOKUP_ONLY)
    return nullptr;
  if (deleted_index != table->slot_count)
    index = deleted_index;

  node = table->node_allocator(table);
  table->slots[index] = node;
  node->len = static_cast<unsigned>(len);
  node->hash = hash;
  if (table->string_allocator) {
    unsigned char *chars = static_cast<unsigned char *>(table->string_allocator(len + 1));
    memcpy(chars, text, len);
    chars[len] = '\0';
    node->name = chars;
  } else {
    node->name = reinterpret_cast<const unsigned char *>(
        obstack_copy_string(&table->strings, reinterpret_cast<const char *>(text), len));
  }
  // ht_purge does not lower entry_count, so deleted slots still weigh in the load. Growing at
  // three quarters leaves empty slots, which the probe loop needs in order to stop: 16 slots
  // expand at a count of 12.
  if (++table->entry_count * 4 >= table->slot_count * 3)
    ht_expand(table);
  return node;
}

// A zero result from the callback ends the walk. The callback must not insert, since an expansion
// would replace the array being walked.
void ht_forall(ht *table, ht_cb cb, const void *data)
{
  for (hashnode *p = table->slots, *limit = p + table->slot_count; p < limit; p++)
    if (*p && *p != HT_DELETED())
      if (cb(table->reader, *p, data) == 0)
        break;
}

// A slot is marked deleted rather than emptied because a null slot would cut the probe path to
// nodes placed beyond it.
void ht_purge(ht *table, ht_cb cb, const void *data)
{
  for (hashnode *p = table->slots, *limit = p + table->slot_count; p < limit; p++)
    if (*p && *p != HT_DELETED())
      if (cb(table->reader, *p, data))
        *p = HT_DELETED();
}

// Replaces the slot array without freeing the old nodes. slot_count must be a power of two, as
// lookups mask with slot_count - 1.
void ht_load(ht *table, hashnode *entries, unsigned int slot_count, unsigned int entry_count, bool owned)
{
  if (table->owns_slots)
    free(table->slots);
  table->slots = entries;
  table->slot_count = slot_count;
  table->entry_count = entry_count;
  table->owns_slots = owned;
}

namespace {

double approx_sqrt(double x)
{
  // Zero would divide by zero below, and rounding can make a variance slightly negative.
  if (x <= 0)
    return 0;
  double s = x, d;
  do {
    d = (s * s - x) / (2 * s);
    s -= d;
  } while (d > .0001);
  return s;
}

// Uses the same limits as label, so number and unit agree: 20480 prints as 20k.
unsigned long scale(unsigned long x)
{
  return x < 1024 * 10 ? x : x < 1024 * 1024 * 10 ? x / 1024 : x / (1024 * 1024);
}

char label(unsigned long x)
{
  return x < 1024 * 10 ? ' ' : x < 1024 * 1024 * 10 ? 'k' : 'M';
}

}  // namespace

void ht_dump_statistics(ht *table)
{
  size_t nelts = 0, nids = 0, overhead, headers;
  size_t total_bytes = 0, longest = 0, deleted = 0;
  double sum_of_squares = 0, exp_len, exp_len2, exp2_len;
  for (hashnode *p = table->slots, *limit = p + table->slot_count; p < limit; p++) {
    if (*p == HT_DELETED()) {
      deleted++;
    } else if (*p) {
      size_t n = (*p)->len;
      total_bytes += n;
      sum_of_squares += static_cast<double>(n) * n;
      if (n > longest)
        longest = n;
      nids++;
    }
  }
  nelts = table->entry_count;
  overhead = obstack_memory_used(&table->strings) - total_bytes;
  headers = table->slot_count * sizeof(hashnode);
  fprintf(stderr, "\nString pool\nentries\t\t%lu\n", static_cast<unsigned long>(nelts));
  fprintf(stderr, "identifiers\t%lu (%.2f%%)\n", static_cast<unsigned long>(nids), nelts ? nids * 100.0 / nelts : 0.0);
  fprintf(stderr, "slots\t\t%lu\n", static_cast<unsigned long>(table->slot_count));
  fprintf(stderr, "deleted\t\t%lu\n", static_cast<unsigned long>(deleted));
  fprintf(stderr, "bytes\t\t%lu%c (%lu%c overhead)\n", scale(total_bytes), label(total_bytes), scale(overhead),
          label(overhead));
  fprintf(stderr, "table size\t%lu%c\n", scale(headers), label(headers));
  exp_len = nelts ? static_cast<double>(total_bytes) / nelts : 0;
  exp2_len = exp_len * exp_len;
  // Mean of the squares; less the square of the mean it is the variance. Lengths 2 and 4 give 10 -
  // 9 = 1.
  exp_len2 = nelts ? sum_of_squares / nelts : 0;
  fprintf(stderr, "coll/search\t%.4f\n",
          table->search_count ? static_cast<double>(table->collision_count) / table->search_count : 0.0);
  fprintf(stderr, "ins/search\t%.4f\n", table->search_count ? static_cast<double>(nelts) / table->search_count : 0.0);
  fprintf(stderr, "avg. entry\t%.2f bytes (+/- %.2f)\n", exp_len, approx_sqrt(exp_len2 - exp2_len));
  fprintf(stderr, "longest entry\t%lu\n", static_cast<unsigned long>(longest));
}
