// The identifier table (probing, growth at three quarters, purging) and
// token spelling, output, comparison and the avoid-paste rule.
#include "cpp_test.h"

using cpp_test::Reader;

namespace {

// Tests the identifier hash table on its own, and then the spelling, comparison and spacing of
// tokens through a Reader. The table tests use table_holder, which supplies this zeroing
// allocator, works out a name's home slot and frees the nodes at the end. The table does not free
// its nodes, so a test that takes one out of the slots must hand it to the holder's list. The
// Reader tests compare spelled text, and build tokens by hand where no input is needed.
hashnode plain_node(ht *)
{
  return static_cast<hashnode>(xcalloc(1, sizeof(ht_identifier)));
}

// Owns a table and its nodes. A node must be either in a slot or in the nodes list when the holder
// is destroyed: in neither it leaks, in both it is freed twice.
struct table_holder {
  ht *t;
  std::vector<hashnode> nodes;
  explicit table_holder(unsigned order) : t(ht_create(order)) { t->node_allocator = plain_node; }
  ~table_holder()
  {
    // The live nodes are collected before ht_destroy, while the slots can still be read.
    // HT_DELETED() is a mark and not a node, so it must not reach free.
    for (unsigned i = 0; i < t->slot_count; i++)
      if (t->slots[i] && t->slots[i] != HT_DELETED())
        nodes.push_back(t->slots[i]);
    for (hashnode n : nodes)
      free(n);
    ht_destroy(t);
  }
  hashnode insert(const std::string &s, ht_lookup_option o = HT_INSERT)
  {
    return ht_lookup(t, reinterpret_cast<const unsigned char *>(s.data()), s.size(), o);
  }
  // Repeats the table's own hash: one step per byte, a finish with the length, then a mask that
  // relies on slot_count being a power of two. The answer holds only until the table grows.
  unsigned home(const std::string &s)
  {
    unsigned r = 0;
    for (unsigned char c : s)
      r = HT_HASHSTEP(r, c);
    return HT_HASHFINISH(r, s.size()) & (t->slot_count - 1);
  }
  unsigned slot_of(hashnode n)
  {
    for (unsigned i = 0; i < t->slot_count; i++)
      if (t->slots[i] == n)
        return i;
    // No slot has this index, so a missing node cannot be taken for one in slot 0.
    return ~0u;
  }
};

TEST(HashTable, GrowsWhenThreeQuartersFull)
{
  table_holder h(13);
  EXPECT_EQ(h.t->slot_count, 8192u);
  // Order 13 gives 8192 slots, and three quarters of that is 6144. After 6143 names the table
  // keeps its size, and the next one doubles it.
  for (int i = 0; i < 6143; i++)
    h.insert("id" + std::to_string(i));
  EXPECT_EQ(h.t->slot_count, 8192u);
  h.insert("id6143");
  EXPECT_EQ(h.t->slot_count, 16384u);
  EXPECT_EQ(h.t->entry_count, 6144u);
  // A sample of the names is looked up without inserting, so one that was lost in the move to the
  // larger table would give null.
  for (int i = 0; i < 6144; i += 97)
    EXPECT_NE(h.insert("id" + std::to_string(i), HT_LOOKUP_ONLY), nullptr);
}

TEST(HashTable, LookupOnlyCountsASearchAndChangesNothing)
{
  table_holder h(4);
  h.insert("a");
  unsigned searches = h.t->search_count;
  EXPECT_EQ(h.insert("absent", HT_LOOKUP_ONLY), nullptr);
  EXPECT_EQ(h.t->entry_count, 1u);
  EXPECT_EQ(h.t->search_count, searches + 1);
}

TEST(HashTable, PurgedHomeSlotIsReusedButNotOneOnTheProbePath)
{
  // With 1024 slots and a handful of names the table never grows here, so the home slots worked
  // out below stay valid.
  table_holder h(10);
  // Names that share a home slot.
  std::vector<std::string> same;
  unsigned target = h.home("seed");
  for (int i = 0; same.size() < 4; i++) {
    std::string s = "n" + std::to_string(i);
    if (h.home(s) == target)
      same.push_back(s);
  }
  hashnode first = h.insert(same[0]);
  hashnode second = h.insert(same[1]);
  EXPECT_EQ(h.slot_of(first), target);
  unsigned probe_slot = h.slot_of(second);
  EXPECT_NE(probe_slot, target);

  // Deleting the second (on the probe path) leaves its slot unused.
  h.nodes.push_back(second);
  ht_purge(
      h.t, [](cpp_reader *, hashnode n, const void *v) { return n == v ? 1 : 0; }, second);
  // The home slot is held by first and the next one on the path is marked deleted, so the name
  // goes further on, to an empty slot.
  hashnode third = h.insert(same[2]);
  EXPECT_NE(h.slot_of(third), probe_slot);
  EXPECT_EQ(h.t->slots[probe_slot], HT_DELETED());

  // Once the home slot is deleted too, deleted slots are reused: the last
  // one met on the probe path.
  h.nodes.push_back(first);
  ht_purge(
      h.t, [](cpp_reader *, hashnode n, const void *v) { return n == v ? 1 : 0; }, first);
  // The path now has the deleted home slot, the deleted probe_slot, the slot of third, and then an
  // empty slot that ends the search. The later of the two deleted slots is taken.
  hashnode fourth = h.insert(same[3]);
  EXPECT_EQ(h.slot_of(fourth), probe_slot);

  // Alone on its path, a name takes the purged home slot.
  table_holder g(10);
  // same[0] and same[1] share the home slot here as well, because this table has the same size.
  hashnode x = g.insert(same[0]);
  g.nodes.push_back(x);
  ht_purge(
      g.t, [](cpp_reader *, hashnode, const void *) { return 1; }, nullptr);
  EXPECT_EQ(g.slot_of(g.insert(same[1])), target);
}

TEST(HashTable, Statistics)
{
  table_holder h(11);
  // Each name is 96 letters and a four-digit number from 1000 to 1099, so it has 100 characters,
  // and 100 of them make the 10000 bytes expected below.
  for (int i = 0; i < 100; i++)
    h.insert(std::string(96, 'a') + std::to_string(1000 + i));
  testing::internal::CaptureStderr();
  ht_dump_statistics(h.t);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("\nString pool\nentries\t\t100\n"), std::string::npos) << out;
  EXPECT_NE(out.find("identifiers\t100 (100.00%)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("bytes\t\t10000 "), std::string::npos) << out;
  // Order 11 gives 2048 slots, which at 8 bytes a pointer take 16384 bytes.
  EXPECT_NE(out.find("table size\t16k\n"), std::string::npos) << out;
  EXPECT_NE(out.find("longest entry\t100\n"), std::string::npos) << out;
}

TEST(HashTable, ForallStopsAndLoadReplacesTheSlots)
{
  table_holder h(4);
  hashnode a = h.insert("a");
  h.insert("b");
  h.insert("c");
  static int visits;
  visits = 0;
  ht_forall(
      h.t, [](cpp_reader *, hashnode, const void *) { return ++visits, 1; }, nullptr);
  EXPECT_EQ(visits, 3);
  visits = 0;
  // The callback returns 0 at its first node, so the walk ends after one visit.
  ht_forall(
      h.t, [](cpp_reader *, hashnode, const void *) { return ++visits, 0; }, nullptr);
  EXPECT_EQ(visits, 1);

  // A saved table of 8 slots holding only "a" at its home slot.
  for (unsigned i = 0; i < h.t->slot_count; i++)
    if (h.t->slots[i] && h.t->slots[i] != a)
      h.nodes.push_back(h.t->slots[i]);
  hashnode *slots = static_cast<hashnode *>(xcalloc(8, sizeof(hashnode)));
  // The mask is 7 for 8 slots. In any other slot "a" would be missed, since a lookup starts at the
  // home slot and stops at an empty one.
  slots[HT_HASHFINISH(HT_HASHSTEP(0, 'a'), 1) & 7] = a;
  // The last argument gives the array to the table, so the test does not free it.
  ht_load(h.t, slots, 8, 1, true);
  EXPECT_EQ(h.t->slot_count, 8u);
  EXPECT_EQ(h.t->entry_count, 1u);
  EXPECT_EQ(h.insert("a", HT_LOOKUP_ONLY), a);
  EXPECT_EQ(h.insert("b", HT_LOOKUP_ONLY), nullptr);
}

// An owner's allocator gets every text, with room for its NUL.
TEST(HashTable, TextsFromTheOwnersAllocator)
{
  static std::vector<void *> blocks;
  static std::vector<size_t> sizes;
  table_holder h(4);
  h.t->string_allocator = [](size_t size) {
    sizes.push_back(size);
    blocks.push_back(xmalloc(size));
    return blocks.back();
  };
  hashnode n = h.insert("name");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(sizes[0], 5u);
  EXPECT_EQ(static_cast<const void *>(n->name), blocks[0]);
  EXPECT_STREQ(reinterpret_cast<const char *>(n->name), "name");
  // The second insert finds the existing node and asks for no new text.
  EXPECT_EQ(h.insert("name"), n);
  EXPECT_EQ(blocks.size(), 1u);
  for (void *b : blocks)
    free(b);
  // These vectors are static and outlive the test, so leftovers would break the counts if it ran
  // again in the same process.
  blocks.clear();
  sizes.clear();
}

TEST(Identifiers, DefinedLooksWithoutInterning)
{
  Reader r(LANG_ZUNC17);
  const unsigned char *name = reinterpret_cast<const unsigned char *>("never_seen");
  EXPECT_FALSE(cpp_defined(r.pfile, name, 10));
  // Had cpp_defined entered the name, this lookup would find a node.
  EXPECT_EQ(ht_lookup(r.pfile->hash_table, name, 10, HT_LOOKUP_ONLY), nullptr);
  cpp_hashnode *a = cpp_lookup(r.pfile, reinterpret_cast<const unsigned char *>("asserted"), 8);
  // The name is now in the table but as an assertion, and cpp_defined answers for macros alone.
  a->type = node_assertion;
  EXPECT_FALSE(cpp_defined(r.pfile, reinterpret_cast<const unsigned char *>("asserted"), 8));
  cpp_define(r.pfile, "M=1");
  EXPECT_TRUE(cpp_defined(r.pfile, reinterpret_cast<const unsigned char *>("M"), 1));
  // The special nodes and the directive names are interned.
  EXPECT_EQ(NODE_LEN(r.pfile->special_nodes.n_va_opt), 10u);
  EXPECT_TRUE(r.pfile->special_nodes.n_va_args->flags & NODE_DIAGNOSTIC);
  cpp_hashnode *inc = cpp_lookup(r.pfile, reinterpret_cast<const unsigned char *>("include_next"), 12);
  EXPECT_TRUE(inc->is_directive);
  EXPECT_EQ(inc->directive_index, 13u);
}

TEST(Spelling, IdentifiersWithUniversalCharacterNames)
{
  Reader r(LANG_ZUNC99);
  ASSERT_TRUE(r.start("\\u00c1b \\U000000C1b\n"));
  // The tokens are copied because the reader may reuse their storage, and because the flags of one
  // are changed below.
  cpp_token a = *cpp_get_token(r.pfile);
  cpp_token b = *cpp_get_token(r.pfile);
  unsigned char buf[64];
  // With false an extended character is written as \U and eight lowercase digits, whatever the
  // source used; with true the text of the source comes back.
  unsigned char *end = cpp_spell_token(r.pfile, &a, buf, false);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(end - buf)), "\\U000000c1b");
  end = cpp_spell_token(r.pfile, &a, buf, true);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(end - buf)), "\\u00c1b");
  // cpp_token_len is an upper bound that callers use to size their buffer, so neither spelling may
  // exceed it.
  EXPECT_LE(static_cast<unsigned>(end - buf), cpp_token_len(&a));
  // One identifier, two spellings: not equivalent tokens.
  EXPECT_EQ(a.value.node.node, b.value.node.node);
  // b has a space before it and a does not. With equal flags only the spelling can still tell the
  // two apart.
  a.flags = b.flags;
  EXPECT_FALSE(_cpp_equiv_tokens(&a, &b));
  EXPECT_TRUE(_cpp_equiv_tokens(&a, &a));
}

TEST(Spelling, OutputLineToStringAndNames)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("a  b+c <:\n"));
  // The two spaces become one and the digraph keeps its spelling. The string belongs to the
  // caller, who frees it.
  unsigned char *s = cpp_output_line_to_string(r.pfile, reinterpret_cast<const unsigned char *>("error"));
  EXPECT_STREQ(reinterpret_cast<char *>(s), "#error a b+c <:");
  free(s);
  EXPECT_STREQ(cpp_type2name(CPP_OPEN_BRACKET, SPELLED_DIGRAPH), "<:");
  EXPECT_STREQ(cpp_type2name(CPP_OPEN_BRACKET, 0), "[");
  EXPECT_STREQ(cpp_type2name(CPP_AMP_AMP, NAMED_OPERATOR), "and");
  EXPECT_STREQ(cpp_type2name(CPP_PADDING, 0), "PADDING");
  EXPECT_STREQ(cpp_named_operator2name(CPP_AMP_AMP), "and");
  EXPECT_EQ(cpp_named_operator2name(CPP_PLUS), nullptr);
  cpp_token pad = {};
  pad.kind = CPP_PADDING;
  EXPECT_EQ(cpp_token_val_index(&pad), CPP_TOKEN_FLD_SOURCE);
  unsigned char buf[8];
  // Padding has no spelling, so nothing is written and the end pointer equals the start; the
  // attempt is reported as an internal error.
  EXPECT_EQ(cpp_spell_token(r.pfile, &pad, buf, false), buf);
  EXPECT_NE(r.diags.back().find("ice"), std::string::npos);
  EXPECT_NE(r.diags.back().find(" unspellable token PADDING"), std::string::npos);
}

TEST(Spelling, OutputLineAndIdentifierComparison)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("a  b+c <:\n"));
  const cpp_token *a = cpp_get_token(r.pfile);
  EXPECT_TRUE(cpp_ideq(a, "a"));
  EXPECT_FALSE(cpp_ideq(a, "ab"));
  testing::internal::CaptureStdout();
  // a has been read already, so only the rest of the line is printed, without the space that stood
  // before b.
  cpp_output_line(r.pfile, stdout);
  // The text may still be in the stdio buffer, and the capture would miss it without the flush.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "b+c <:\n");
}

TEST(Spelling, AvoidPasteTable)
{
  Reader r(LANG_ZUNC17);
  auto op = [](cpp_ttype k, unsigned short flags = 0) {
    cpp_token t = {};
    t.kind = k;
    t.flags = flags;
    return t;
  };
  auto lit = [](cpp_ttype k, const char *text) {
    cpp_token t = {};
    t.kind = k;
    // The token points at the literal itself, so the text must outlive it; string literals do.
    t.value.str = {static_cast<unsigned>(strlen(text)), reinterpret_cast<const unsigned char *>(text)};
    return t;
  };
  cpp_token name = op(CPP_NAME);
  name.value.node.node = name.value.node.spelling =
      cpp_lookup(r.pfile, reinterpret_cast<const unsigned char *>("x"), 1);
  cpp_token named_and = op(CPP_AMP_AMP, NAMED_OPERATOR);
  named_and.value.node = name.value.node;
  struct pair_case {
    cpp_token a, b;
    bool avoid;
  };
  // A pair is true where printing the two without a space could read back as other tokens: + and
  // += would give ++ and =, and x and 123 would give x123. The number 1.5 is not made up of
  // identifier characters alone, so it passes. == before = is false because === still splits the
  // same way.
  const pair_case cases[] = {
      {op(CPP_PLUS), op(CPP_PLUS_ASSIGN), true},
      {op(CPP_MINUS), op(CPP_GREATER), true},
      {op(CPP_SLASH), op(CPP_STAR), true},
      {op(CPP_PERCENT), op(CPP_GREATER), true},
      {op(CPP_LESS), op(CPP_CLOSE_BRACE, SPELLED_DIGRAPH), true},
      {name, lit(CPP_NUMBER, "123"), true},
      {name, lit(CPP_NUMBER, "1.5"), false},
      {op(CPP_PERCENT), op(CPP_PERCENT), false},
      {op(CPP_ASSIGN), op(CPP_ASSIGN), true},
      {op(CPP_SHIFT_LEFT), op(CPP_EQUAL_EQUAL), true},
      {op(CPP_EQUAL_EQUAL), op(CPP_ASSIGN), false},
      {op(CPP_DOT), lit(CPP_NUMBER, "5"), true},
      {op(CPP_DOT), op(CPP_DOT), true},
      {lit(CPP_NUMBER, "1"), op(CPP_PLUS), true},
      {lit(CPP_NUMBER, "1"), name, true},
      {name, lit(CPP_STRING, "\"s\""), true},
      {name, name, true},
      {name, named_and, true},
      {named_and, name, true},
      {name, op(CPP_PLUS), false},
      {lit(CPP_OTHER, "\\"), name, true},
      {lit(CPP_OTHER, "@"), name, false},
      {lit(CPP_STRING, "\"s\""), name, false},
      {op(CPP_POUND), op(CPP_POUND), true},
      {op(CPP_POUND), op(CPP_PERCENT), true},
      {op(CPP_COLON), op(CPP_COLON), true},
      {op(CPP_COLON), op(CPP_GREATER), true},
      {op(CPP_AMP), op(CPP_AMP), true},
      {op(CPP_BAR), op(CPP_BAR_BAR), true},
      {op(CPP_ARROW), op(CPP_STAR), true},
      {op(CPP_GREATER), op(CPP_GREATER_EQUAL), true},
      {op(CPP_LESS), op(CPP_COLON), true},
      {op(CPP_TILDE), op(CPP_ASSIGN), false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_EQ(cpp_avoid_paste(r.pfile, &cases[i].a, &cases[i].b), cases[i].avoid) << "pair " << i;

  // With user-defined literals a string takes a following name as suffix.
  cpp_get_options(r.pfile)->user_literals = 1;
  cpp_token str = lit(CPP_STRING, "\"s\"");
  EXPECT_TRUE(cpp_avoid_paste(r.pfile, &str, &name));
  cpp_token num = lit(CPP_NUMBER, "1");
  // A suffix cannot begin with a digit, so a number after a string needs no space.
  EXPECT_FALSE(cpp_avoid_paste(r.pfile, &str, &num));
  cpp_get_options(r.pfile)->objc = 1;
  cpp_token at = lit(CPP_OTHER, "@");
  EXPECT_TRUE(cpp_avoid_paste(r.pfile, &at, &name));
}

}  // namespace
