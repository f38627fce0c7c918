// An open-addressing hash table of element pointers with double hashing.
// The caller supplies hashing, equality and an optional destructor; table
// sizes are primes, and the remainders by them are taken by multiplication.
#ifndef TROVE_HASHTAB_H
#define TROVE_HASHTAB_H

#include <cstddef>

typedef unsigned int hashval_t;

typedef hashval_t (*htab_hash)(const void *element);
// Whether a stored element matches a key.
typedef int (*htab_eq)(const void *stored, const void *key);
typedef void (*htab_del)(void *element);
// A traversal step; returns 0 to stop.
typedef int (*htab_trav)(void **slot, void *data);
// Zeroed memory for count objects of size bytes, or null.
typedef void *(*htab_alloc)(size_t count, size_t size);
typedef void (*htab_free)(void *memory);
typedef void *(*htab_alloc_with_arg)(void *arg, size_t count, size_t size);
typedef void (*htab_free_with_arg)(void *arg, void *memory);

// Slot contents other than elements; elements are therefore never 0 or 1.
#define HTAB_EMPTY_ENTRY (static_cast<void *>(0))
#define HTAB_DELETED_ENTRY (reinterpret_cast<void *>(1))

struct htab {
  htab_hash hash_f;
  htab_eq eq_f;
  htab_del del_f;
  void **entries;
  size_t size;        // slots; a prime of prime_tab
  size_t n_elements;  // occupied slots, deleted marks included
  size_t n_deleted;
  unsigned int searches;
  unsigned int collisions;
  htab_alloc alloc_f;
  htab_free free_f;
  void *alloc_arg;
  htab_alloc_with_arg alloc_with_arg_f;
  htab_free_with_arg free_with_arg_f;
  unsigned int size_prime_index;
};
typedef htab *htab_t;

enum insert_option { NO_INSERT = 0, INSERT = 1 };

// One size of table: the prime and the multipliers that divide by it and
// by it less 2 (see htab_mod).
struct prime_ent {
  hashval_t prime;
  hashval_t inv;
  hashval_t inv_m2;
  hashval_t shift;
};
extern const prime_ent prime_tab[30];

// Index in prime_tab of the first prime not smaller than n; aborts with a
// message when there is none.
unsigned int higher_prime_index(unsigned long n);

htab_t htab_create_typed_alloc(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, htab_alloc alloc_tab_f,
                               htab_alloc alloc_f, htab_free free_f);
htab_t htab_create_alloc(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, htab_alloc alloc_f,
                         htab_free free_f);
htab_t htab_create_alloc_ex(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, void *alloc_arg,
                            htab_alloc_with_arg alloc_f, htab_free_with_arg free_f);
// With xcalloc and free: running out of memory ends the program.
htab_t htab_create(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f);
// With calloc and free: null when memory runs out.
htab_t htab_try_create(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f);

void htab_set_functions_ex(htab_t table, htab_hash hash_f, htab_eq eq_f, htab_del del_f, void *alloc_arg,
                           htab_alloc_with_arg alloc_f, htab_free_with_arg free_f);

void htab_delete(htab_t table);
void htab_empty(htab_t table);

void *htab_find(htab_t table, const void *key);
void *htab_find_with_hash(htab_t table, const void *key, hashval_t hash);
// The slot of the matching element, or of the place where it is to be
// stored (the caller stores it); null when absent and not inserting, or
// when the table could not grow.
void **htab_find_slot(htab_t table, const void *key, insert_option insert);
void **htab_find_slot_with_hash(htab_t table, const void *key, hashval_t hash, insert_option insert);
void htab_remove_elt(htab_t table, const void *key);
void htab_remove_elt_with_hash(htab_t table, const void *key, hashval_t hash);
void htab_clear_slot(htab_t table, void **slot);

// Calls callback(slot, data) for every element until it returns 0; the
// first form may shrink a sparse table before it starts.
void htab_traverse(htab_t table, htab_trav callback, void *data);
void htab_traverse_noresize(htab_t table, htab_trav callback, void *data);

size_t htab_size(htab_t table);
// Elements, deleted marks not counted.
size_t htab_elements(htab_t table);
// Collisions per search; 0 before the first search.
double htab_collisions(htab_t table);

// Ready-made functions.
hashval_t hash_pointer(const void *p);
int eq_pointer(const void *a, const void *b);
hashval_t htab_hash_string(const void *text);
hashval_t iterative_hash(const void *bytes, size_t length, hashval_t initval);

#endif
