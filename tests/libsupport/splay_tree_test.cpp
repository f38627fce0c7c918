// Splay trees: the exact shapes the rotations leave, insert and remove,
// neighbours, in-order walks, deletion through the deleters and the
// allocator, and the two comparators.  Shapes are written "(k L R)", a
// leaf as its key and an empty subtree as "-".
#include <support/splay-tree.h>

#include <trove/libtrove.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Recurses in preorder. A node with one child prints "-" for its missing side, so 1 to the left of
// 2 gives "(2 1 -)" and 1 to the right gives "(2 - 1)". Two trees with the same keys but different
// links therefore never print alike, and comparing strings is enough.
std::string shape(splay_tree_node n)
{
  if (n == nullptr)
    return "-";
  std::string k = std::to_string(n->key);
  if (n->left == nullptr && n->right == nullptr)
    return k;
  return "(" + k + " " + shape(n->left) + " " + shape(n->right) + ")";
}

// Builds nodes (from xmalloc, as the default allocator does) from a shape.
splay_tree_node parse(const char *&p)
{
  while (*p == ' ')
    ++p;
  if (*p == '-') {
    ++p;
    return nullptr;
  }
  auto *n = static_cast<splay_tree_node>(xmalloc(sizeof(splay_tree_node_s)));
  n->left = n->right = nullptr;
  n->value = 0;
  bool inner = *p == '(';
  if (inner)
    ++p;
  // strtoul moves p past the digits. As p is a reference shared by the whole recursion, the left
  // subtree's parse ends exactly where the right one has to begin.
  n->key = strtoul(p, const_cast<char **>(&p), 10);
  if (inner) {
    n->left = parse(p);
    n->right = parse(p);
    while (*p == ' ')
      ++p;
    ++p;  // ')'
  }
  return n;
}

splay_tree tree_of(const char *text)
{
  // The root is set directly, without splay_tree_insert, because inserting would splay and the
  // tree could not start out in a chosen shape. Nothing checks the order of the keys, so the text
  // must already describe a valid search tree. The nodes belong to the tree from here on and go
  // with splay_tree_delete.
  splay_tree t = splay_tree_new(splay_tree_compare_ints, nullptr, nullptr);
  t->root = parse(text);
  return t;
}

TEST(SplayTree, InsertingInOrderBuildsALeftSpine)
{
  splay_tree t = splay_tree_new(splay_tree_compare_ints, nullptr, nullptr);
  // Every insert brings its own node to the root. The old root is smaller here and becomes the
  // left child: "1", then "(2 1 -)", then "(3 (2 1 -) -)".
  for (splay_tree_key k : {1, 2, 3})
    EXPECT_EQ(splay_tree_insert(t, k, k * 10)->key, k);
  EXPECT_EQ(shape(t->root), "(3 (2 1 -) -)");
  splay_tree_delete(t);
}

TEST(SplayTree, RotationShapes)
{
  struct Case {
    const char *name;
    // Must be written exactly as shape() prints it, since the test compares the two before it
    // looks anything up.
    const char *before;
    splay_tree_key key;
    bool found;
    const char *after;
  };
  // In the left-left row, 1 rises over 3 first and then over 5, so 3 keeps 2 and 4 and ends below
  // 5. Rotating 5 and 3 first would give "(1 0 (3 2 (5 4 6)))" instead. The left spine fits the
  // same pair of rotations taken from the root down: lifting 3 gives "(3 (2 1 -) (5 4 -))", and
  // lifting 1 then gives the expected shape.
  const Case cases[] = {
      {"child found", "(5 (3 1 4) 6)", 3, true, "(3 1 (5 4 6))"},
      {"child on the right", "(5 4 (7 6 8))", 7, true, "(7 (5 4 6) 8)"},
      {"left-left", "(5 (3 (1 0 2) 4) 6)", 1, true, "(1 0 (5 (3 2 4) 6))"},
      {"right-right", "(1 0 (3 2 (5 4 6)))", 5, true, "(5 (1 0 (3 2 4)) 6)"},
      {"left-right", "(5 (1 0 (3 2 4)) 6)", 3, true, "(3 (1 0 2) (5 4 6))"},
      {"right-left", "(1 0 (5 (3 2 4) 6))", 3, true, "(3 (1 0 2) (5 4 6))"},
      {"left spine", "(5 (4 (3 (2 1 -) -) -) -)", 1, true, "(1 - (3 2 (5 4 -)))"},
      // The last node on the path to the absent key ends at the root.
      {"absent key", "(5 (3 1 4) 6)", 2, false, "(1 - (3 - (5 4 6)))"},
      {"root", "(5 (3 1 4) 6)", 5, true, "(5 (3 1 4) 6)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    splay_tree t = tree_of(c.before);
    // Checks the round trip through parse and shape, so that a slip in the table is not mistaken
    // for a wrong rotation.
    ASSERT_EQ(shape(t->root), c.before);
    splay_tree_node n = splay_tree_lookup(t, c.key);
    EXPECT_EQ(n != nullptr, c.found);
    if (n != nullptr) {
      EXPECT_EQ(n, t->root);
      EXPECT_EQ(n->key, c.key);
    }
    // Compared for absent keys too: a lookup that returns null still rearranges the tree.
    EXPECT_EQ(shape(t->root), c.after);
    splay_tree_delete(t);
  }
}

// The deleters receive just the key or value and no context pointer, so they record into these
// globals. A test that uses them has to clear both first.
std::vector<splay_tree_value> deleted_values;
std::vector<splay_tree_key> deleted_keys;
void note_value(splay_tree_value v)
{
  deleted_values.push_back(v);
}
void note_key(splay_tree_key k)
{
  deleted_keys.push_back(k);
}

TEST(SplayTree, InsertingAnExistingKeyReplacesOnlyTheValue)
{
  deleted_values.clear();
  deleted_keys.clear();
  splay_tree t = splay_tree_new(splay_tree_compare_ints, note_key, note_value);
  splay_tree_node first = splay_tree_insert(t, 5, 50);
  splay_tree_insert(t, 9, 90);
  // The same low 32 bits: equal under the integer comparator.
  splay_tree_node again = splay_tree_insert(t, (splay_tree_key{1} << 32) | 5, 51);
  // The node stays where it was allocated and keeps its old key. Had the key been replaced as
  // well, it would now read 0x100000005 rather than 5.
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->key, 5u);
  EXPECT_EQ(again->value, 51u);
  // The old value goes to its deleter at the moment it is replaced. This has to be checked before
  // splay_tree_delete, which passes the remaining keys and values to the same deleters.
  EXPECT_EQ(deleted_values, std::vector<splay_tree_value>{50});
  EXPECT_TRUE(deleted_keys.empty());
  splay_tree_delete(t);
}

TEST(SplayTree, RemovingTheRootHangsTheRightSubtreeUnderTheLeftOne)
{
  deleted_values.clear();
  deleted_keys.clear();
  splay_tree t = tree_of("(5 (3 1 4) 6)");
  // Set by hand because tree_of creates its trees without deleters.
  t->value_deleter = note_value;
  t->key_deleter = note_key;
  t->root->value = 55;
  splay_tree_remove(t, 5);
  // With 5 gone, its left subtree "(3 1 4)" takes the root and 6 is attached at that subtree's
  // right end, below 4. That keeps the order, as 6 is larger than everything on the left.
  EXPECT_EQ(shape(t->root), "(3 1 (4 - 6))");
  EXPECT_EQ(deleted_values, std::vector<splay_tree_value>{55});
  // Removal hands over the value alone. The key is not passed to key_deleter, unlike in
  // splay_tree_delete.
  EXPECT_TRUE(deleted_keys.empty());
  splay_tree_remove(t, 7);  // absent: nothing goes
  EXPECT_EQ(deleted_values.size(), 1u);
  splay_tree_remove(t, 1);
  splay_tree_remove(t, 3);
  splay_tree_remove(t, 4);
  EXPECT_EQ(shape(t->root), "6");
  splay_tree_remove(t, 6);
  EXPECT_EQ(t->root, nullptr);
  t->key_deleter = nullptr;
  t->value_deleter = nullptr;
  splay_tree_delete(t);
}

TEST(SplayTree, NeighboursOfKeysInAndOutOfTheTree)
{
  splay_tree t = splay_tree_new(splay_tree_compare_ints, nullptr, nullptr);
  EXPECT_EQ(splay_tree_predecessor(t, 5), nullptr);
  EXPECT_EQ(splay_tree_successor(t, 5), nullptr);
  EXPECT_EQ(splay_tree_min(t), nullptr);
  EXPECT_EQ(splay_tree_max(t), nullptr);
  for (splay_tree_key k : {20, 10, 30})
    splay_tree_insert(t, k, 0);
  // Keys are unsigned, so the expected neighbours are signed to leave room for -1.
  struct Case {
    splay_tree_key key;
    long predecessor, successor;  // -1 for none
  };
  const Case cases[] = {{5, -1, 10}, {10, -1, 20}, {20, 10, 30}, {25, 20, 30}, {30, 20, -1}, {35, 30, -1}};
  // The key asked for is never its own neighbour: 20 gives 10 and 30, and the absent 25 gives 20
  // and 30. All rows query one tree, so the answers must not depend on the order of the queries.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    splay_tree_node p = splay_tree_predecessor(t, c.key);
    splay_tree_node s = splay_tree_successor(t, c.key);
    EXPECT_EQ(p == nullptr ? -1 : static_cast<long>(p->key), c.predecessor);
    EXPECT_EQ(s == nullptr ? -1 : static_cast<long>(s->key), c.successor);
  }
  // Finding the minimum and maximum must leave every node in place, which the comparison below
  // confirms.
  std::string before = shape(t->root);
  EXPECT_EQ(splay_tree_min(t)->key, 10u);
  EXPECT_EQ(splay_tree_max(t)->key, 30u);
  EXPECT_EQ(shape(t->root), before);
  splay_tree_delete(t);
}

struct Walk {
  std::vector<splay_tree_key> seen;
  size_t stop_at = 0;  // 1-based visit that returns 7; 0 for none
};

int visit(splay_tree_node n, void *data)
{
  auto *w = static_cast<Walk *>(data);
  w->seen.push_back(n->key);
  // The key is recorded before the decision to stop, so the stopping node is in the list. The size
  // is at least 1 by now, hence a stop_at of 0 never matches.
  return w->seen.size() == w->stop_at ? 7 : 0;
}

TEST(SplayTree, ForeachWalksInOrderAndStopsOnNonzero)
{
  splay_tree t = splay_tree_new(splay_tree_compare_ints, nullptr, nullptr);
  Walk empty;
  EXPECT_EQ(splay_tree_foreach(t, visit, &empty), 0);
  EXPECT_TRUE(empty.seen.empty());
  // Ascending inserts leave a left spine of 250 nodes: deeper than the
  // walk's first stack.
  for (splay_tree_key k = 1; k <= 250; ++k)
    splay_tree_insert(t, k, 0);
  Walk all;
  EXPECT_EQ(splay_tree_foreach(t, visit, &all), 0);
  ASSERT_EQ(all.seen.size(), 250u);
  for (size_t i = 0; i < all.seen.size(); ++i)
    EXPECT_EQ(all.seen[i], i + 1);
  Walk stopped;
  stopped.stop_at = 3;
  // The callback's own 7 comes back as the result, and no fourth node is visited.
  EXPECT_EQ(splay_tree_foreach(t, visit, &stopped), 7);
  EXPECT_EQ(stopped.seen, (std::vector<splay_tree_key>{1, 2, 3}));
  splay_tree_delete(t);
}

TEST(SplayTree, RandomOperationsKeepTheOrder)
{
  // A fixed seed makes a failing sequence repeatable.
  std::mt19937 rng(12345);
  splay_tree t = splay_tree_new(splay_tree_compare_pointers, nullptr, nullptr);
  // A sorted vector without duplicates that mirrors the keys the tree should hold.
  std::vector<splay_tree_key> model;
  for (int i = 0; i < 4000; ++i) {
    splay_tree_key k = rng() % 1000;
    // Yields the key's position or the place where it belongs, so the same iterator serves the
    // presence test, the insertion and the erasure.
    auto it = std::lower_bound(model.begin(), model.end(), k);
    bool present = it != model.end() && *it == k;
    switch (rng() % 3) {
    case 0:
      splay_tree_insert(t, k, k + 1);
      if (!present)
        model.insert(it, k);
      break;
    case 1:
      splay_tree_remove(t, k);
      if (present)
        model.erase(it);
      break;
    default: {
      splay_tree_node n = splay_tree_lookup(t, k);
      ASSERT_EQ(n != nullptr, present) << k;
      if (n != nullptr) {
        ASSERT_EQ(n->value, k + 1);
      }
    }
    }
  }
  Walk w;
  splay_tree_foreach(t, visit, &w);
  // Equality with the sorted model shows at once that no key was lost, doubled or put out of
  // order.
  EXPECT_EQ(w.seen, model);
  splay_tree_delete(t);
}

// An allocator that counts, and deleters that check their node is still
// allocated when they run.
struct Pool {
  int allocs = 0, frees = 0;
  std::vector<void *> live;
};
// Lets give_value reach the current pool, since a value deleter gets no data pointer. It must be
// set before a tree using that deleter is deleted.
Pool *pool_now;
std::vector<splay_tree_key> keys_given, values_given;

void *pool_alloc(int size, void *data)
{
  auto *p = static_cast<Pool *>(data);
  ++p->allocs;
  void *b = xmalloc(static_cast<size_t>(size));
  p->live.push_back(b);
  return b;
}

void pool_free(void *block, void *data)
{
  auto *p = static_cast<Pool *>(data);
  ++p->frees;
  auto it = std::find(p->live.begin(), p->live.end(), block);
  // On failure ASSERT_NE returns from this function, so a block that is unknown or already
  // released is reported and not passed to free.
  ASSERT_NE(it, p->live.end());
  p->live.erase(it);
  free(block);
}

// Keys and values are the node's key times 1 and times 100; a node is
// found by its key in the allocator's live blocks.
void give_key(splay_tree_key k)
{
  keys_given.push_back(k);
}
void give_value(splay_tree_value v)
{
  // The search goes by the value field of the blocks not yet released, so it has to run before the
  // node is freed.
  bool live = std::any_of(pool_now->live.begin(), pool_now->live.end(), [&](void *b) {
    auto *n = static_cast<splay_tree_node>(b);
    return n->value == v;
  });
  EXPECT_TRUE(live) << v;
  values_given.push_back(v);
}

TEST(SplayTree, DeleteHandsEachKeyAndValueOnceThenReleasesEverything)
{
  for (int n : {0, 1, 7, 300}) {
    SCOPED_TRACE(n);
    Pool pool;
    pool_now = &pool;
    keys_given.clear();
    values_given.clear();
    splay_tree t =
        splay_tree_new_with_allocator(splay_tree_compare_ints, give_key, give_value, pool_alloc, pool_free, &pool);
    EXPECT_EQ(pool.allocs, 1);
    std::vector<splay_tree_key> want;
    for (int i = 0; i < n; ++i) {
      // 1009 is prime and n stays below it, so the keys are all distinct: 27 gives 999 and 28
      // gives 27. A repeated key would create no node and upset the counts below.
      splay_tree_key k = static_cast<splay_tree_key>((i * 37) % 1009);
      splay_tree_insert(t, k, k * 100);
      want.push_back(k);
    }
    splay_tree_delete(t);
    // One block for each node and one for the tree record, so 7 keys make 8 frees.
    EXPECT_EQ(pool.frees, n + 1);
    EXPECT_TRUE(pool.live.empty());
    // Sorted because the order in which deletion visits the nodes is not part of the check.
    std::sort(keys_given.begin(), keys_given.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys_given, want);
    EXPECT_EQ(values_given.size(), want.size());
  }
}

int record_allocs;
void *record_alloc(int size, void *data)
{
  ++record_allocs;
  void *b = xmalloc(static_cast<size_t>(size));
  // Registered in the same pool although counted apart, because pool_free releases the record too.
  static_cast<Pool *>(data)->live.push_back(b);
  return b;
}

TEST(SplayTree, TypedAllocationTakesTheRecordFromItsOwnFunction)
{
  Pool pool;
  record_allocs = 0;
  splay_tree t = splay_tree_new_typed_alloc(splay_tree_compare_ints, nullptr, nullptr, record_alloc, pool_alloc,
                                            pool_free, &pool);
  EXPECT_EQ(record_allocs, 1);
  EXPECT_EQ(pool.allocs, 0);
  splay_tree_insert(t, 1, 0);
  EXPECT_EQ(pool.allocs, 1);
  splay_tree_delete(t);
  // The node and the record, though only the node came from pool_alloc.
  EXPECT_EQ(pool.frees, 2);
  EXPECT_TRUE(pool.live.empty());
}

TEST(SplayTree, Comparators)
{
  struct Case {
    splay_tree_key a, b;
    int ints, pointers;
  };
  // The integer comparator sees the low 32 bits as signed: 0xFFFFFFFF is -1 and sorts below 0, and
  // 3 * 2^32 + 7 equals 7. The pointer comparator takes the full unsigned key, which reverses the
  // first order and tells the second pair apart.
  const Case cases[] = {
      {0xFFFFFFFF, 0, -1, 1},          {0, 0xFFFFFFFF, 1, -1}, {7, 7, 0, 0}, {(splay_tree_key{3} << 32) | 7, 7, 0, 1},
      {0x80000000, 0x7FFFFFFF, -1, 1}, {1, 2, -1, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(splay_tree_compare_ints(c.a, c.b), c.ints) << c.a << " " << c.b;
    EXPECT_EQ(splay_tree_compare_pointers(c.a, c.b), c.pointers) << c.a << " " << c.b;
  }
}

}  // namespace
