// Splay trees.  The splay is top-down by rounds: each round looks at the
// root n, its child c on the key's side and c's child g on the key's side,
// and brings g to the root with two rotations (g over c, then g over n), or
// c with one when the search ends at c.
#include <support/splay-tree.h>

#include <trove/libtrove.h>

#include <cstdlib>
#include <initializer_list>

namespace {

// Keeps an ordered map as a binary search tree whose shape changes with use. Insert, remove,
// lookup, predecessor and successor first call splay, then work from sp->root, where it leaves the
// sought key or one of its in-order neighbours. Even a lookup therefore rewrites links, and
// threads sharing a tree need a lock for lookups too. Min, max and foreach follow the links
// without changing them. Memory comes from caller-chosen allocators, and optional deleters receive
// the keys and values.
void rotate_to_root(splay_tree sp, splay_tree_node n, splay_tree_node c, int c1)
{
  if (c1 < 0) {
    n->left = c->right;
    c->right = n;
  } else {
    n->right = c->left;
    c->left = n;
  }
  sp->root = c;
}

// The search restarts from the new root each round and ends at a match or at the last node on the
// search path, which is the nearest key below or above. With 10, 20 and 30 stored and 25 sought,
// the root ends as 20 or 30.
void splay(splay_tree sp, splay_tree_key key)
{
  if (sp->root == nullptr)
    return;
  for (;;) {
    splay_tree_node n = sp->root;
    int c1 = sp->compare_fn(key, n->key);
    if (c1 == 0)
      return;
    splay_tree_node c = c1 < 0 ? n->left : n->right;
    if (c == nullptr)
      return;
    int c2 = sp->compare_fn(key, c->key);
    // Past this test c has a child on the key's side, so g below is not null.
    if (c2 == 0 || (c2 < 0 && c->left == nullptr) || (c2 > 0 && c->right == nullptr)) {
      rotate_to_root(sp, n, c, c1);
      return;
    }
    splay_tree_node g;
    if (c1 < 0 && c2 < 0) {
      // n->left already points at c, its right place once g is on top, so no write to n is needed.
      // From 30 over 20 over 10 with key 10, the root becomes 10, with 30 on its right and 20 on
      // 30's left.
      g = c->left;
      c->left = g->right;
      g->right = n;
    } else if (c1 > 0 && c2 > 0) {
      g = c->right;
      c->right = g->left;
      g->left = n;
    } else if (c1 < 0) {
      // g lies between c and n in order: its left subtree goes to c and its right one to n before
      // g's own links are overwritten.
      g = c->right;
      c->right = g->left;
      n->left = g->right;
      g->left = c;
      g->right = n;
    } else {
      g = c->left;
      n->right = g->left;
      c->left = g->right;
      g->left = n;
      g->right = c;
    }
    sp->root = g;
  }
}

splay_tree_node leftmost(splay_tree_node n)
{
  if (n != nullptr)
    while (n->left != nullptr)
      n = n->left;
  return n;
}

splay_tree_node rightmost(splay_tree_node n)
{
  if (n != nullptr)
    while (n->right != nullptr)
      n = n->right;
  return n;
}

void hand_to_deleters(splay_tree sp, splay_tree_node n)
{
  if (sp->key_deleter != nullptr)
    sp->key_deleter(n->key);
  if (sp->value_deleter != nullptr)
    sp->value_deleter(n->value);
}

}  // namespace

int splay_tree_compare_ints(splay_tree_key a, splay_tree_key b)
{
  // The low 32 bits count, read as signed: 0xffffffff is -1 and sorts before 0. Comparing instead
  // of subtracting avoids overflow.
  auto x = static_cast<int32_t>(static_cast<uint32_t>(a));
  auto y = static_cast<int32_t>(static_cast<uint32_t>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

int splay_tree_compare_pointers(splay_tree_key a, splay_tree_key b)
{
  return a < b ? -1 : a > b ? 1 : 0;
}

void *splay_tree_xmalloc_allocate(int size, void *)
{
  return xmalloc(static_cast<size_t>(size));
}

void splay_tree_xmalloc_deallocate(void *block, void *)
{
  free(block);
}

splay_tree splay_tree_new(splay_tree_compare_fn compare_fn, splay_tree_delete_key_fn key_deleter,
                          splay_tree_delete_value_fn value_deleter)
{
  return splay_tree_new_typed_alloc(compare_fn, key_deleter, value_deleter, splay_tree_xmalloc_allocate,
                                    splay_tree_xmalloc_allocate, splay_tree_xmalloc_deallocate, nullptr);
}

splay_tree splay_tree_new_with_allocator(splay_tree_compare_fn compare_fn, splay_tree_delete_key_fn key_deleter,
                                         splay_tree_delete_value_fn value_deleter, splay_tree_allocate_fn node_alloc,
                                         splay_tree_deallocate_fn node_free, void *alloc_data)
{
  return splay_tree_new_typed_alloc(compare_fn, key_deleter, value_deleter, node_alloc, node_alloc, node_free,
                                    alloc_data);
}

splay_tree splay_tree_new_typed_alloc(splay_tree_compare_fn compare_fn, splay_tree_delete_key_fn key_deleter,
                                      splay_tree_delete_value_fn value_deleter, splay_tree_allocate_fn tree_alloc,
                                      splay_tree_allocate_fn node_alloc, splay_tree_deallocate_fn node_free,
                                      void *alloc_data)
{
  // splay_tree_delete returns this block through node_free, so node_free must accept blocks from
  // both allocators.
  auto *sp = static_cast<splay_tree>(tree_alloc(sizeof(splay_tree_ctl_s), alloc_data));
  sp->root = nullptr;
  sp->compare_fn = compare_fn;
  sp->key_deleter = key_deleter;
  sp->value_deleter = value_deleter;
  sp->node_alloc = node_alloc;
  sp->node_free = node_free;
  sp->alloc_data = alloc_data;
  return sp;
}

// Breadth by generations: the pending list is chained through the nodes'
// key words, which have already gone to the key deleter.
void splay_tree_delete(splay_tree sp)
{
  if (sp->root != nullptr) {
    splay_tree_node pending = sp->root;
    hand_to_deleters(sp, pending);
    pending->key = 0;
    while (pending != nullptr) {
      splay_tree_node active = pending;
      pending = nullptr;
      while (active != nullptr) {
        for (splay_tree_node child : {active->left, active->right}) {
          if (child == nullptr)
            continue;
          hand_to_deleters(sp, child);
          // Under a root with children 1 and 3, node 1 links to null and 3 links to 1, so 3 is
          // freed first.
          child->key = reinterpret_cast<splay_tree_key>(pending);
          pending = child;
        }
        // The link must be read before its node is freed.
        splay_tree_node next = reinterpret_cast<splay_tree_node>(active->key);
        sp->node_free(active, sp->alloc_data);
        active = next;
      }
    }
  }
  sp->node_free(sp, sp->alloc_data);
}

splay_tree_node splay_tree_insert(splay_tree sp, splay_tree_key key, splay_tree_value value)
{
  splay(sp, key);
  int c = 0;
  if (sp->root != nullptr) {
    c = sp->compare_fn(sp->root->key, key);
    if (c == 0) {
      // A duplicate key keeps its node and stored key; just the value is replaced.
      if (sp->value_deleter != nullptr)
        sp->value_deleter(sp->root->value);
      sp->root->value = value;
      return sp->root;
    }
  }
  auto *node = static_cast<splay_tree_node>(sp->node_alloc(sizeof(splay_tree_node_s), sp->alloc_data));
  node->key = key;
  node->value = value;
  splay_tree_node old = sp->root;
  if (old == nullptr) {
    node->left = node->right = nullptr;
  } else if (c < 0) {
    // old is the nearest key below the new one, so its whole right subtree lies above and can move
    // over. Inserting 25 at root 20 with 30 on its right puts 20 and 30 on either side of 25.
    node->left = old;
    node->right = old->right;
    old->right = nullptr;
  } else {
    node->right = old;
    node->left = old->left;
    old->left = nullptr;
  }
  sp->root = node;
  return node;
}

void splay_tree_remove(splay_tree sp, splay_tree_key key)
{
  splay(sp, key);
  splay_tree_node root = sp->root;
  if (root == nullptr || sp->compare_fn(root->key, key) != 0)
    return;
  // Both subtrees are saved because the root is freed before they are joined.
  splay_tree_node left = root->left, right = root->right;
  if (sp->value_deleter != nullptr)
    sp->value_deleter(root->value);
  sp->node_free(root, sp->alloc_data);
  if (left != nullptr) {
    sp->root = left;
    // Left keys are all below right keys, and the largest left node has no right child, so the
    // right subtree can hang there.
    if (right != nullptr)
      rightmost(left)->right = right;
  } else {
    sp->root = right;
  }
}

splay_tree_node splay_tree_lookup(splay_tree sp, splay_tree_key key)
{
  splay(sp, key);
  if (sp->root != nullptr && sp->compare_fn(sp->root->key, key) == 0)
    return sp->root;
  return nullptr;
}

splay_tree_node splay_tree_min(splay_tree sp)
{
  return leftmost(sp->root);
}

splay_tree_node splay_tree_max(splay_tree sp)
{
  return rightmost(sp->root);
}

splay_tree_node splay_tree_predecessor(splay_tree sp, splay_tree_key key)
{
  if (sp->root == nullptr)
    return nullptr;
  splay(sp, key);
  // The key need not be present. A root below it is the nearest lower key; otherwise the answer is
  // the largest node on the root's left, or null.
  if (sp->compare_fn(sp->root->key, key) < 0)
    return sp->root;
  return rightmost(sp->root->left);
}

splay_tree_node splay_tree_successor(splay_tree sp, splay_tree_key key)
{
  if (sp->root == nullptr)
    return nullptr;
  splay(sp, key);
  if (sp->compare_fn(sp->root->key, key) > 0)
    return sp->root;
  return leftmost(sp->root->right);
}

// Walks in key order with a heap stack, since a tree can be a chain as deep as its node count.
int splay_tree_foreach(splay_tree sp, splay_tree_foreach_fn fn, void *data)
{
  size_t capacity = 100, depth = 0;
  auto *stack = static_cast<splay_tree_node *>(xmalloc(capacity * sizeof(splay_tree_node)));
  splay_tree_node n = sp->root;
  int result = 0;
  for (;;) {
    while (n != nullptr) {
      if (depth == capacity) {
        capacity *= 2;
        stack = static_cast<splay_tree_node *>(xrealloc(stack, capacity * sizeof(splay_tree_node)));
      }
      stack[depth++] = n;
      n = n->left;
    }
    if (depth == 0)
      break;
    n = stack[--depth];
    // The walk still needs the links of n and the stacked nodes, so fn must not insert, remove or
    // look up in this tree. A nonzero result stops the walk and is returned.
    result = fn(n, data);
    if (result != 0)
      break;
    n = n->right;
  }
  free(stack);
  return result;
}
