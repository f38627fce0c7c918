// Splay trees: self-adjusting binary search trees keyed by machine words.
//
// Every keyed operation (insert, lookup, remove, predecessor, successor)
// first moves the node of the key, or the last node met on its search path,
// to the root.  Comparison, the key and value deleters and node allocation
// are the caller's.  The splay, foreach and delete loops are iterative, so
// a degenerate tree costs no call-stack depth.  A tree belongs to one
// thread at a time: even lookups restructure it.
#ifndef SUPPORT_SPLAY_TREE_H
#define SUPPORT_SPLAY_TREE_H

#include <cstdint>

typedef uintptr_t splay_tree_key;
typedef uintptr_t splay_tree_value;

struct splay_tree_node_s {
  splay_tree_key key;
  splay_tree_value value;
  splay_tree_node_s *left;   // keys that compare smaller
  splay_tree_node_s *right;  // keys that compare larger
};
typedef splay_tree_node_s *splay_tree_node;

// Negative when a orders before b, zero when equal, positive after.
typedef int (*splay_tree_compare_fn)(splay_tree_key a, splay_tree_key b);
typedef void (*splay_tree_delete_key_fn)(splay_tree_key key);
typedef void (*splay_tree_delete_value_fn)(splay_tree_value value);
typedef void *(*splay_tree_allocate_fn)(int size, void *data);
typedef void (*splay_tree_deallocate_fn)(void *block, void *data);
// Nonzero stops a walk and becomes its result.
typedef int (*splay_tree_foreach_fn)(splay_tree_node node, void *data);

struct splay_tree_ctl_s {
  splay_tree_node root;  // null when empty
  splay_tree_compare_fn compare_fn;
  splay_tree_delete_key_fn key_deleter;      // or null
  splay_tree_delete_value_fn value_deleter;  // or null
  splay_tree_allocate_fn node_alloc;
  splay_tree_deallocate_fn node_free;
  void *alloc_data;  // handed to node_alloc and node_free
};
typedef splay_tree_ctl_s *splay_tree;

// Compares the low 32 bits of the keys as signed integers.
int splay_tree_compare_ints(splay_tree_key a, splay_tree_key b);
// Compares the keys as unsigned machine words.
int splay_tree_compare_pointers(splay_tree_key a, splay_tree_key b);

// The default node allocator pair (xmalloc and free; data ignored).
void *splay_tree_xmalloc_allocate(int size, void *data);
void splay_tree_xmalloc_deallocate(void *block, void *data);

// A tree whose record and nodes come from xmalloc.
splay_tree splay_tree_new(splay_tree_compare_fn compare_fn, splay_tree_delete_key_fn key_deleter,
                          splay_tree_delete_value_fn value_deleter);
// The record and the nodes come from node_alloc.
splay_tree splay_tree_new_with_allocator(splay_tree_compare_fn compare_fn, splay_tree_delete_key_fn key_deleter,
                                         splay_tree_delete_value_fn value_deleter, splay_tree_allocate_fn node_alloc,
                                         splay_tree_deallocate_fn node_free, void *alloc_data);
// The record comes from tree_alloc, the nodes from node_alloc.
splay_tree splay_tree_new_typed_alloc(splay_tree_compare_fn compare_fn, splay_tree_delete_key_fn key_deleter,
                                      splay_tree_delete_value_fn value_deleter, splay_tree_allocate_fn tree_alloc,
                                      splay_tree_allocate_fn node_alloc, splay_tree_deallocate_fn node_free,
                                      void *alloc_data);

// Hands every key and value to its deleter, then releases the nodes and
// the record (all through node_free).
void splay_tree_delete(splay_tree tree);

// The node that now holds key (the root).  An existing key keeps its node
// and key; its old value goes to the value deleter.
splay_tree_node splay_tree_insert(splay_tree tree, splay_tree_key key, splay_tree_value value);
// Removes the node of key, if any, handing its value (not its key) to the
// value deleter.
void splay_tree_remove(splay_tree tree, splay_tree_key key);
// The node of key (now the root), or null.
splay_tree_node splay_tree_lookup(splay_tree tree, splay_tree_key key);

// The smallest or largest node, or null; these do not splay.
splay_tree_node splay_tree_min(splay_tree tree);
splay_tree_node splay_tree_max(splay_tree tree);
// The node of the largest key before key or of the smallest key after it,
// or null; key need not be in the tree.
splay_tree_node splay_tree_predecessor(splay_tree tree, splay_tree_key key);
splay_tree_node splay_tree_successor(splay_tree tree, splay_tree_key key);

// Calls fn for every node in increasing key order until it returns
// nonzero, and returns that value (0 when every node was visited).  fn must
// not insert or remove.
int splay_tree_foreach(splay_tree tree, splay_tree_foreach_fn fn, void *data);

#endif
