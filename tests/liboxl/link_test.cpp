// The generic link hash table and symbol input: the table's life, the
// action table for definitions, commons, weak, indirect and warning
// symbols and set elements, wrapping, noticed names, and archive members
// pulled through the symbol map.

#include "archive_builder.h"
#include "link_fake.h"

using namespace link_fake;
using namespace std::string_literals;
using oxl_test::capture_stderr;

namespace {

constexpr flagword CODE = OXL_SEC_CODE | OXL_SEC_ALLOC;
constexpr flagword G = OXL_SYM_GLOBAL;

// An object with a .text section and the given symbols.
Obj object(std::initializer_list<std::tuple<const char *, flagword, const char *, oxl_vma>> syms)
{
  Obj o;
  // The 0x40 zero bytes leave room for the symbol values used below, which stay under that size,
  // such as 0x30 in the weak definition added by hand.
  o.sec(".text", CODE, std::string(0x40, '\0'));
  // List order becomes symbol order, and tests rely on it: a warning or indirect symbol takes the
  // one after it as its partner, and data_of(...).syms is indexed by position. For "*COM*" the
  // value is the size of the common, not an address.
  for (auto &[name, flags, sec, value] : syms)
    o.sym(name, flags, sec, value);
  return o;
}

// Collects the names on the table's undefined list in link order. It does not look at states, so
// an entry that was defined after being listed still shows up.
std::vector<std::string> undefined_list(oxl_link_hash_table *table)
{
  std::vector<std::string> names;
  for (oxl_link_hash_entry *h = table->undef_head; h != nullptr; h = h->next_undef) {
    names.push_back(h->root.string);
    // The tail ends the walk, not just a null link, because next_undef is also used as a mark: a
    // referenced definition points to itself, and following that would never end.
    if (h == table->undef_tail)
      break;
  }
  return names;
}

TEST(LinkTable, LifeAndLookups)
{
  World w;
  oxl *out = w.output();
  oxl_link_hash_table *table = _oxl_generic_link_hash_table_create(out);
  ASSERT_NE(table, nullptr);
  // Creating the table also attaches it to the output and marks the output as the linker's;
  // freeing undoes both, as checked at the end.
  EXPECT_TRUE(out->is_linker_output);
  EXPECT_EQ(out->link.hash_table, table);
  EXPECT_EQ(table->table_kind, 0u);
  EXPECT_EQ(table->free_table, _oxl_generic_link_hash_table_free);

  // Without the create flag a missing name gives null and adds nothing, which the count of four
  // entries below depends on.
  EXPECT_EQ(oxl_link_hash_lookup(table, "a", false, false, false), nullptr);
  EXPECT_EQ(oxl_link_hash_lookup(nullptr, "a", true, true, false), nullptr);
  EXPECT_EQ(oxl_link_hash_lookup(table, nullptr, true, true, false), nullptr);
  std::string name = "alpha";
  oxl_link_hash_entry *h = oxl_link_hash_lookup(table, name.c_str(), true, true, false);
  ASSERT_NE(h, nullptr);
  // Overwriting the caller's string shows that the key was copied. The later lookups of "b", "c"
  // and "d" pass false for copying, which suits string literals because they outlive the table.
  name = "other";
  EXPECT_STREQ(h->root.string, "alpha");
  EXPECT_EQ(h->state, LINK_HASH_NEW);
  EXPECT_EQ(reinterpret_cast<oxl_generic_link_hash_entry *>(h)->out_symbol, nullptr);
  EXPECT_EQ(oxl_link_hash_lookup(table, "alpha", true, false, false), h);

  // Traversal visits every entry once and stops on false.
  for (const char *n : {"b", "c", "d"})
    oxl_link_hash_lookup(table, n, true, false, false);
  // The limit of 100 is out of reach, so this walk runs to the end: alpha, b, c and d make 4.
  int seen = 0;
  oxl_link_hash_traverse(
      table, [](oxl_link_hash_entry *, void *p) { return ++*static_cast<int *>(p) < 100; }, &seen);
  EXPECT_EQ(seen, 4);
  // The callback returns 1 < 2, true, for the first entry and 2 < 2, false, for the second, so the
  // walk stops with the count at 2.
  seen = 0;
  oxl_link_hash_traverse(
      table, [](oxl_link_hash_entry *, void *p) { return ++*static_cast<int *>(p) < 2; }, &seen);
  EXPECT_EQ(seen, 2);
  // A walk that was cut short must also leave the table unfrozen.
  EXPECT_FALSE(table->table.frozen);

  // The free function takes the output and finds the table through it. The local table pointer is
  // dead from here on, so the checks go through out.
  _oxl_generic_link_hash_table_free(out);
  EXPECT_FALSE(out->is_linker_output);
  EXPECT_EQ(out->link.hash_table, nullptr);
}

TEST(LinkSymbols, DefinitionsAndReferences)
{
  World w;
  oxl *out = w.output();
  Link l(out);
  // a.o goes in first and b.o second, so each name meets a particular pair: x reference then
  // definition, y weak then strong, z strong then strong, wu weak then strong reference.
  oxl *a = w.open(object({{"x", G, "*UND*", 0},
                          {"y", OXL_SYM_WEAK, ".text", 4},
                          {"z", G, ".text", 8},
                          {"loc", OXL_SYM_LOCAL, ".text", 0},
                          {"wu", OXL_SYM_WEAK, "*UND*", 0}}),
                  "a.o");
  oxl *b = w.open(
      object({{"x", G, ".text", 0x10}, {"y", G, ".text", 0x14}, {"z", G, ".text", 0x18}, {"wu", G, "*UND*", 0}}),
      "b.o");
  ASSERT_TRUE(l.add(a));
  EXPECT_EQ(l.entry("x")->state, LINK_HASH_UNDEFINED);
  EXPECT_EQ(l.entry("x")->ref_owner, a);
  EXPECT_EQ(l.entry("wu")->state, LINK_HASH_UNDEFWEAK);
  EXPECT_EQ(l.entry("loc"), nullptr) << "locals stay out of the table";
  ASSERT_TRUE(l.add(b));

  // An undefined reference, then a definition: defined, still listed.
  oxl_link_hash_entry *x = l.entry("x");
  EXPECT_EQ(x->state, LINK_HASH_DEFINED);
  EXPECT_EQ(x->def_value, 0x10u);
  EXPECT_EQ(x->def_section->owner, b);
  // A strong definition replaces a weak one silently; two strong ones
  // are reported.
  EXPECT_EQ(l.entry("y")->state, LINK_HASH_DEFINED);
  // y moves from 4 in a.o to 0x14 in b.o, while z keeps the 8 of a.o: of two strong definitions
  // the first stays.
  EXPECT_EQ(l.entry("y")->def_value, 0x14u);
  EXPECT_EQ(l.entry("z")->def_value, 8u);
  // A strong reference after a weak one makes the entry undefined.
  EXPECT_EQ(l.entry("wu")->state, LINK_HASH_UNDEFINED);
  EXPECT_EQ(l.entry("wu")->ref_owner, b);
  // The recorded value is hexadecimal without a prefix, so 18 is the 0x18 of the rejected
  // definition in b.o, not the 8 that was kept.
  EXPECT_EQ(events(), std::vector<std::string>{"multiple z b.o 18"});
  // x is already defined here but has not been unlinked. Users of this list have to check the
  // state of an entry, or repair the list first.
  EXPECT_EQ(undefined_list(l.info.link_hash), (std::vector<std::string>{"x", "wu"}));

  // The entry's output symbol is the definition, not the reference.
  auto *gx = reinterpret_cast<oxl_generic_link_hash_entry *>(x);
  ASSERT_NE(gx->out_symbol, nullptr);
  EXPECT_EQ(gx->out_symbol->owner, b);
  // The input symbol in a.o is tied to the shared entry even though the entry's output symbol
  // comes from b.o.
  EXPECT_EQ(data_of(a).syms[0]->udata.p, x);

  // A weak definition after a strong one changes nothing.
  events().clear();
  // The entry pointer goes in null and must come back as the existing x, even when the call
  // changes nothing in it. The section passed is the .text of a.o, its first section.
  oxl_link_hash_entry *h = nullptr;
  ASSERT_TRUE(
      _oxl_generic_link_add_one_symbol(&l.info, a, "x", OXL_SYM_WEAK, a->sections, 0x30, nullptr, false, false, &h));
  EXPECT_EQ(h, x);
  EXPECT_EQ(x->def_value, 0x10u);
  EXPECT_TRUE(events().empty());
}

TEST(LinkSymbols, UndefinedListRepair)
{
  World w;
  Link l(w.output());
  oxl *a = w.open(object({{"p", G, "*UND*", 0}, {"q", G, "*UND*", 0}, {"r", G, "*UND*", 0}}));
  ASSERT_TRUE(l.add(a));
  oxl_link_hash_table *t = l.info.link_hash;
  EXPECT_EQ(undefined_list(t), (std::vector<std::string>{"p", "q", "r"}));
  // States are changed by hand behind the list's back, leaving p, q, r linked. Repair then has to
  // drop an entry in the middle and the one at the tail.
  l.entry("q")->state = LINK_HASH_UNDEFWEAK;
  l.entry("r")->state = LINK_HASH_NEW;
  oxl_link_repair_undef_list(t);
  EXPECT_EQ(undefined_list(t), (std::vector<std::string>{"p"}));
  // The tail has to move back from r to p. If it still named r, a later append would hang new
  // entries on an unlinked one.
  EXPECT_EQ(t->undef_tail, l.entry("p"));
  EXPECT_EQ(l.entry("r")->next_undef, nullptr);
  // Removing the last entry left must clear both ends, not only the head.
  l.entry("p")->state = LINK_HASH_NEW;
  oxl_link_repair_undef_list(t);
  EXPECT_EQ(t->undef_head, nullptr);
  EXPECT_EQ(t->undef_tail, nullptr);
  // A referenced definition marks itself without joining the list.
  oxl *b = w.open(object({{"d", G, ".text", 0}}));
  oxl *c = w.open(object({{"d", G, "*UND*", 0}}));
  // The definition has to come first here. With the reference first, d would be undefined for a
  // while and join the list, as x does in the test above.
  ASSERT_TRUE(l.add(b));
  ASSERT_TRUE(l.add(c));
  // The self link makes next_undef non-null, which records the reference without touching the head
  // or tail.
  EXPECT_EQ(l.entry("d")->next_undef, l.entry("d"));
  EXPECT_EQ(t->undef_head, nullptr);
}

TEST(LinkSymbols, Commons)
{
  World w;
  Link l(w.output());
  // Sizes are given as the symbol value. The alignment power is the base 2 logarithm of the size:
  // 4 bytes give 2, and 16 bytes give 4.
  oxl *a = w.open(object({{"c", 0, "*COM*", 4}}), "a.o");
  oxl *b = w.open(object({{"c", 0, "*COM*", 16}}), "b.o");
  oxl *c = w.open(object({{"c", G, ".text", 0x20}}), "c.o");
  ASSERT_TRUE(l.add(a));
  oxl_link_hash_entry *h = l.entry("c");
  EXPECT_EQ(h->state, LINK_HASH_COMMON);
  EXPECT_EQ(h->common_size, 4u);
  EXPECT_EQ(h->common_info->alignment_power, 2u);
  // The space for a common is assigned to a section named COMMON in the input that supplied it,
  // marked as allocated.
  asection *common = oxl_get_section_by_name(a, "COMMON");
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(h->common_info->section, common);
  EXPECT_NE(common->flags & OXL_SEC_ALLOC, 0u);
  // A common joins the undefined list too, so being on that list does not mean the state is
  // undefined.
  EXPECT_EQ(undefined_list(l.info.link_hash), (std::vector<std::string>{"c"}));

  ASSERT_TRUE(l.add(b));
  // The larger common wins, and its size, alignment and section all switch to b.o together.
  EXPECT_EQ(h->common_size, 16u);
  EXPECT_EQ(h->common_info->alignment_power, 4u);
  EXPECT_EQ(h->common_info->section, oxl_get_section_by_name(b, "COMMON"));
  ASSERT_TRUE(l.add(c));
  EXPECT_EQ(h->state, LINK_HASH_DEFINED);
  EXPECT_EQ(h->def_value, 0x20u);
  // Kinds: 5 common, 3 defined.
  EXPECT_EQ(events(), (std::vector<std::string>{"common c b.o 5 10", "common c c.o 3 0"}));

  // A common after the definition is reported and changes nothing.
  events().clear();
  oxl *d = w.open(object({{"c", 0, "*COM*", 64}}), "d.o");
  ASSERT_TRUE(l.add(d));
  EXPECT_EQ(h->state, LINK_HASH_DEFINED);
  EXPECT_EQ(events(), std::vector<std::string>{"common c d.o 5 40"});
  // A large common is aligned to 16 bytes at most.
  oxl *e = w.open(object({{"big", 0, "*COM*", 1000}}));
  ASSERT_TRUE(l.add(e));
  // 1000 bytes would need power 10 to be rounded up to a power of two; the cap holds it at 4, that
  // is 16 bytes.
  EXPECT_EQ(l.entry("big")->common_info->alignment_power, 4u);
}

TEST(LinkSymbols, WarningSymbols)
{
  World w;
  Link l(w.output());
  // "do-not-use-x" warns about the next symbol, x.
  oxl *a = w.open(object({{"do-not-use-x", OXL_SYM_WARNING, ".text", 0}, {"x", G, ".text", 4}}), "a.o");
  oxl *b = w.open(object({{"x", G, "*UND*", 0}}), "b.o");
  oxl *c = w.open(object({{"x", G, "*UND*", 0}}), "c.o");
  ASSERT_TRUE(l.add(a));
  // Passing false stops at the entry filed under the name, here the warning. The default lookup
  // follows it to the real x behind it.
  oxl_link_hash_entry *front = l.entry("x", false);
  ASSERT_EQ(front->state, LINK_HASH_WARNING);
  EXPECT_STREQ(front->warning_text, "do-not-use-x");
  // The x of a.o was used up as the warning's subject, so its .text definition did not reach the
  // table and the real entry is still new.
  EXPECT_EQ(l.entry("x")->state, LINK_HASH_NEW);
  ASSERT_TRUE(l.add(b));
  ASSERT_TRUE(l.add(c));
  // Given once; the reference reaches x.
  EXPECT_EQ(events(), std::vector<std::string>{"warning do-not-use-x x b.o"});
  // The text is cleared once given, and that is why the reference in c.o adds no second event.
  EXPECT_EQ(front->warning_text, nullptr);
  EXPECT_EQ(l.entry("x")->state, LINK_HASH_UNDEFINED);

  // A warning about a symbol that is already referenced is given at once.
  events().clear();
  oxl *d = w.open(object({{"y", G, "*UND*", 0}}), "d.o");
  oxl *e = w.open(object({{"y-is-old", OXL_SYM_WARNING, ".text", 0}, {"y", G, ".text", 0}}), "e.o");
  ASSERT_TRUE(l.add(d));
  ASSERT_TRUE(l.add(e));
  // The event names d.o, the input that made the earlier reference, not e.o, which brought the
  // warning.
  EXPECT_EQ(events(), std::vector<std::string>{"warning y-is-old y d.o"});
  // The warning symbol took the next symbol as the one it is about.
  EXPECT_EQ(l.entry("y", false)->state, LINK_HASH_UNDEFINED);
}

TEST(LinkSymbols, IndirectSymbols)
{
  World w;
  Link l(w.output());
  // a stands for b.
  oxl *o1 = w.open(object({{"a", OXL_SYM_INDIRECT | G, "*IND*", 0}, {"b", 0, "*UND*", 0}}), "1.o");
  ASSERT_TRUE(l.add(o1));
  oxl_link_hash_entry *a = l.entry("a", false);
  // The entry for a stays in the table as a link whose real_entry is b; a following lookup of
  // either name gives the same entry.
  ASSERT_EQ(a->state, LINK_HASH_INDIRECT);
  EXPECT_STREQ(a->real_entry->root.string, "b");
  EXPECT_EQ(l.entry("a"), l.entry("b"));
  EXPECT_EQ(l.entry("b")->state, LINK_HASH_UNDEFINED);
  // A definition of a, once it is indirect, is a second definition.
  oxl *o2 = w.open(object({{"a", G, ".text", 0}, {"b", G, ".text", 8}}), "2.o");
  // o2.o's two symbols fare differently: a is reported because it is already indirect, while b is
  // an ordinary definition of an undefined name and gives no event.
  ASSERT_TRUE(l.add(o2));
  EXPECT_EQ(l.entry("b")->state, LINK_HASH_DEFINED);
  EXPECT_EQ(events(), std::vector<std::string>{"multiple a 2.o 0"});

  // References made before an indirection move to its target.
  oxl *o3 = w.open(object({{"m", G, "*UND*", 0}}), "3.o");
  oxl *o4 = w.open(object({{"m", OXL_SYM_INDIRECT | G, "*IND*", 0}, {"n", 0, "*UND*", 0}}), "4.o");
  ASSERT_TRUE(l.add(o3));
  ASSERT_TRUE(l.add(o4));
  EXPECT_EQ(l.entry("m", false)->state, LINK_HASH_INDIRECT);
  EXPECT_EQ(l.entry("n")->state, LINK_HASH_UNDEFINED);
}

TEST(LinkSymbols, IndirectionLoopsAreRefused)
{
  struct {
    // Each pair is one object that makes the first name indirect to the second. The last pair of a
    // chain is the one that closes the loop.
    std::vector<std::pair<const char *, const char *>> chain;
  } cases[] = {
      {{{"a", "b"}, {"b", "a"}}},
      {{{"s", "s"}}},
      {{{"p", "q"}, {"q", "r"}, {"r", "p"}}},
  };
  for (const auto &c : cases) {
    // Every case gets a new world and table, so links from one chain cannot affect the next.
    World w;
    Link l(w.output());
    bool ok = true;
    std::string err = capture_stderr([&] {
      for (auto &[from, to] : c.chain) {
        oxl *o = w.open(object({{from, OXL_SYM_INDIRECT | G, "*IND*", 0}, {to, 0, "*UND*", 0}}));
        // After a failure nothing more is added. For the three-step chain, p to q and q to r are
        // accepted and r to p is refused.
        ok = ok && l.add(o);
      }
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
    // The message must name the closing pair, r and p in the longest case, which also shows that
    // the earlier links were not the ones refused.
    auto [from, to] = c.chain.back();
    EXPECT_NE(err.find("in.o: indirect symbol `"s + from + "' to `" + to + "' is a loop"), std::string::npos) << err;
    // Following still ends.
    EXPECT_NE(l.entry(c.chain[0].first), nullptr);
  }
}

TEST(LinkSymbols, SetElementsAndNoticedNames)
{
  World w;
  Link l(w.output());
  oxl_hash_table notice{};
  ASSERT_TRUE(oxl_hash_table_init(&notice, oxl_hash_newfunc, sizeof(oxl_hash_entry)));
  oxl_hash_lookup(&notice, "watched", true, true);
  l.info.notice_names = &notice;
  // The callback is a plain function pointer, so its lambda cannot capture; static variables let
  // it reach the counter and the answer. They are set again by assignment because statics keep
  // their values if the test is repeated in one process.
  static int noticed;
  static bool answer;
  noticed = 0;
  answer = true;
  // Starting from a copy of the recording callbacks keeps the other events recorded, such as the
  // set event checked below, while one callback is replaced.
  oxl_link_callbacks cb = recording_callbacks();
  cb.symbol_noticed = [](oxl_link_info *, oxl_link_hash_entry *, oxl_link_hash_entry *, oxl *, asection *, oxl_vma,
                         flagword) {
    noticed++;
    return answer;
  };
  l.info.link_callbacks = &cb;

  oxl *a = w.open(object(
      {{"__CTOR_LIST__", OXL_SYM_CONSTRUCTOR | G, ".text", 4}, {"watched", G, ".text", 0}, {"plain", G, ".text", 0}}));
  ASSERT_TRUE(l.add(a));
  EXPECT_EQ(events(), std::vector<std::string>{"set __CTOR_LIST__ 562 4"});
  // The set element's entry keeps no state and no symbol points to it.
  EXPECT_EQ(l.entry("__CTOR_LIST__")->state, LINK_HASH_NEW);
  EXPECT_EQ(data_of(a).syms[0]->udata.p, nullptr);
  // Of the three symbols in a.o, just "watched" is in the notice table, so the callback ran once.
  EXPECT_EQ(noticed, 1);
  answer = false;
  oxl *b = w.open(object({{"watched", G, "*UND*", 0}}));
  // A false answer from the callback makes the whole add fail.
  EXPECT_FALSE(l.add(b));
  l.info.notice_every_symbol = 1;
  noticed = 0;
  answer = true;
  oxl *c = w.open(object({{"e1", G, ".text", 0}, {"e2", G, "*UND*", 0}}));
  ASSERT_TRUE(l.add(c));
  // Neither e1 nor e2 is in the notice table; with notice_every_symbol set, both the definition
  // and the reference are counted.
  EXPECT_EQ(noticed, 2);
  oxl_hash_table_free(&notice);
}

TEST(LinkSymbols, Wrapping)
{
  World w;
  Link l(w.output());
  oxl_hash_table wrap{};
  ASSERT_TRUE(oxl_hash_table_init(&wrap, oxl_hash_newfunc, sizeof(oxl_hash_entry)));
  // The table holds the bare name. A symbol with the prefix character in front is matched without
  // it, and the prefix is put back: .malloc becomes .__wrap_malloc.
  oxl_hash_lookup(&wrap, "malloc", true, true);
  l.info.wrap_names = &wrap;
  l.info.wrap_prefix_char = '.';

  oxl *a = w.open(object({{"malloc", G, "*UND*", 0},
                          {"__real_malloc", G, "*UND*", 0},
                          {".malloc", G, "*UND*", 0},
                          {"free", G, "*UND*", 0}}));
  ASSERT_TRUE(l.add(a));
  // References to malloc go to the wrapper, __real_malloc to malloc.
  EXPECT_EQ(static_cast<oxl_link_hash_entry *>(data_of(a).syms[0]->udata.p), l.entry("__wrap_malloc"));
  EXPECT_EQ(static_cast<oxl_link_hash_entry *>(data_of(a).syms[1]->udata.p), l.entry("malloc"));
  EXPECT_EQ(static_cast<oxl_link_hash_entry *>(data_of(a).syms[2]->udata.p), l.entry(".__wrap_malloc"));
  // The __real_ name is rewritten before the lookup, so it leaves no entry of its own.
  EXPECT_EQ(l.entry("__real_malloc"), nullptr);
  EXPECT_NE(l.entry("free"), nullptr);
  EXPECT_EQ(oxl_wrapped_link_hash_lookup(a, &l.info, "malloc", false, false, false), l.entry("__wrap_malloc"));
  // Unwrapping goes the other way, from the wrapper's entry to that of the plain name. It gives
  // null if the plain name has no entry, and returns a name that is not a wrapper unchanged.
  EXPECT_EQ(unwrap_hash_lookup(&l.info, a, l.entry("__wrap_malloc")), l.entry("malloc"));
  EXPECT_EQ(unwrap_hash_lookup(&l.info, a, l.entry(".__wrap_malloc")), nullptr) << "no .malloc entry";
  EXPECT_EQ(unwrap_hash_lookup(&l.info, a, l.entry("free")), l.entry("free"));
  // Definitions are not wrapped.
  oxl *b = w.open(object({{"malloc", G, ".text", 0}}));
  ASSERT_TRUE(l.add(b));
  EXPECT_EQ(l.entry("malloc")->state, LINK_HASH_DEFINED);
  // The definition satisfies the entry that the __real_malloc reference made; the wrapper is a
  // separate entry and still lacks a definition.
  EXPECT_EQ(l.entry("__wrap_malloc")->state, LINK_HASH_UNDEFINED);
  oxl_hash_table_free(&wrap);
}

TEST(LinkSymbols, SmallOperations)
{
  World w;
  oxl *a = w.open(object({}));
  Link l(w.output());
  asection *text = a->sections;
  text->vma = 0x300;
  _oxl_generic_link_just_syms(text, &l.info);
  // With the absolute section as output and the section's own address, 0x300, as offset, symbols
  // keep the addresses they already have and no contents need placing.
  EXPECT_EQ(oxl_output_section(text), oxl_abs_section_ptr);
  EXPECT_EQ(oxl_output_offset(text), 0x300u);
  EXPECT_EQ(text->sec_info_type, SEC_INFO_TYPE_JUST_SYMS);
  EXPECT_TRUE(oxl_link_check_relocs(a, &l.info));

  // The second world is big endian, while l still belongs to the little endian output of the
  // first, so the two inputs give opposite answers against the same link.
  World big(true);
  oxl *be = big.open(object({}));
  std::string err = capture_stderr([&] { EXPECT_FALSE(_oxl_generic_verify_endian_match(be, &l.info)); });
  EXPECT_NE(err.find("in.o: compiled for a big endian system and target is little endian"), std::string::npos);
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
  EXPECT_TRUE(_oxl_generic_verify_endian_match(a, &l.info));

  // Anything but objects and archives is refused.
  a->format = OXL_FORMAT_CORE;
  EXPECT_FALSE(_oxl_generic_link_add_symbols(a, &l.info));
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
  a->format = OXL_FORMAT_OBJECT;
}

// ---- Archives ----------------------------------------------------------------------------

// An archive of fake objects with a SysV map of the given symbols of each.
std::string archive(const std::vector<std::pair<std::string, std::vector<std::string>>> &members,
                    const std::vector<Obj> &objs)
{
  // The map is a 4-byte count, then a 4-byte position and a null-terminated name for each symbol.
  // Its size has to be known before any member position can be worked out.
  size_t map_size = 4;
  for (auto &m : members)
    for (auto &s : m.second)
      map_size += 4 + s.size() + 1;
  // Members start after the 8-byte magic, the map's 60-byte header and the map padded to even
  // length. For fa, fb, fb2, fc and fd the map takes 4 + 20 + 16 = 40 bytes, so the first member
  // is at 108.
  size_t pos = 8 + 60 + map_size + (map_size % 2);
  std::vector<std::pair<uint32_t, std::string>> map;
  // members and objs are parallel, so objs needs an entry for each member. All the symbols of a
  // member share the position of its header.
  for (size_t i = 0; i < members.size(); i++) {
    for (auto &s : members[i].second)
      map.emplace_back(static_cast<uint32_t>(pos), s);
    pos += 60 + objs[i].text.size() + (objs[i].text.size() % 2);
  }
  oxl_test::ArBuilder ar;
  // The map must be written first and the members in the same order as above, or the computed
  // positions would not match the bytes.
  ar.member("/", oxl_test::sysv_map_data(map));
  for (size_t i = 0; i < members.size(); i++)
    ar.member(members[i].first + "/", objs[i].text);
  return ar.bytes();
}

// Lists the link's inputs in the order they were added, by following link.next_input.
std::vector<std::string> inputs(const oxl_link_info &info)
{
  std::vector<std::string> names;
  for (oxl *i = info.input_oxls; i != nullptr; i = i->link.next_input)
    names.push_back(i->filename);
  return names;
}

TEST(LinkArchives, MembersArePulledByNeededNames)
{
  World w;
  Link l(w.output());
  std::string lib = archive({{"a.o", {"fa"}}, {"b.o", {"fb", "fb2"}}, {"c.o", {"fc"}}, {"d.o", {"fd"}}},
                            {object({{"fa", G, ".text", 0}, {"fb", G, "*UND*", 0}}),
                             object({{"fb", G, ".text", 0}, {"fb2", G, ".text", 4}}), object({{"fc", G, ".text", 0}}),
                             object({{"fd", G, ".text", 0}})});
  oxl *main_o = w.open(object({{"fa", G, "*UND*", 0}, {"fd", OXL_SYM_WEAK, "*UND*", 0}}), "main.o");
  oxl *ar = w.open(lib, "lib.a", OXL_FORMAT_ARCHIVE);
  ASSERT_TRUE(ar->has_armap);
  // main.o has to go in before the archive, since members are chosen by names that are already
  // undefined.
  ASSERT_TRUE(l.add(main_o));
  ASSERT_TRUE(l.add(ar)) << oxl_errmsg(oxl_get_error());
  // a.o for fa, then b.o for the fb that a.o needs; nothing references
  // fc, and a weak reference (fd) pulls nothing.
  EXPECT_EQ(events(), (std::vector<std::string>{"member a.o fa", "member b.o fb"}));
  // The archive itself is not an input; its members take their place after main.o in the order
  // they were pulled.
  EXPECT_EQ(inputs(l.info), (std::vector<std::string>{"main.o", "a.o", "b.o"}));
  EXPECT_EQ(l.entry("fb2")->state, LINK_HASH_DEFINED);
  // Searching the map creates no entries for names that nobody asked for.
  EXPECT_EQ(l.entry("fc"), nullptr);
  EXPECT_EQ(l.entry("fd")->state, LINK_HASH_UNDEFWEAK);
}

TEST(LinkArchives, CommonsOfMembersDoNotPull)
{
  World w;
  Link l(w.output());
  std::string lib =
      archive({{"c.o", {"buf", "other"}}}, {object({{"buf", 0, "*COM*", 32}, {"other", G, ".text", 0}})});
  oxl *main_o = w.open(object({{"buf", G, "*UND*", 0}}), "main.o");
  oxl *ar = w.open(lib, "lib.a", OXL_FORMAT_ARCHIVE);
  ASSERT_TRUE(l.add(main_o));
  ASSERT_TRUE(l.add(ar));
  // No member event means c.o stayed out, yet its symbol still decided what buf became.
  EXPECT_TRUE(events().empty());
  oxl_link_hash_entry *h = l.entry("buf");
  ASSERT_EQ(h->state, LINK_HASH_COMMON);
  EXPECT_EQ(h->common_size, 32u);
  // 32 bytes would give power 5; the cap of 4 applies here as well.
  EXPECT_EQ(h->common_info->alignment_power, 4u);
  // The common lives in the referencing input.
  EXPECT_EQ(h->common_info->section, oxl_get_section_by_name(main_o, "COMMON"));
}

TEST(LinkArchives, WithoutMap)
{
  World w;
  Link l(w.output());
  oxl_test::ArBuilder empty;
  oxl *e = w.open(empty.bytes(), "empty.a", OXL_FORMAT_ARCHIVE);
  // With no members there is nothing to search, so a missing map is accepted. One member is enough
  // to turn it into an error.
  EXPECT_TRUE(l.add(e));
  oxl_test::ArBuilder one;
  one.member("x.o/", object({{"x", G, ".text", 0}}).text);
  oxl *o = w.open(one.bytes(), "one.a", OXL_FORMAT_ARCHIVE);
  EXPECT_FALSE(l.add(o));
  EXPECT_EQ(oxl_get_error(), oxl_error_no_armap);
  // A first member header that is not one is damage, not the end.
  oxl *d = w.open("!<arch>\n" + std::string(60, 'z'), "damaged.a", OXL_FORMAT_ARCHIVE);
  EXPECT_FALSE(l.add(d));
  EXPECT_EQ(oxl_get_error(), oxl_error_malformed_archive);
}

TEST(LinkArchives, DamagedMapPositions)
{
  World w;
  Link l(w.output());
  oxl *main_o = w.open(object({{"f", G, "*UND*", 0}}), "main.o");
  // f must be undefined first, so that the search has a reason to follow the map's position.
  ASSERT_TRUE(l.add(main_o));
  // The map points into the middle of a member.
  oxl_test::ArBuilder ar;
  // 0x30 is 48, inside the map's own 60-byte header, which covers bytes 8 to 67. The header of m.o
  // starts at 78, after the 10 bytes of the map.
  ar.member("/", oxl_test::sysv_map_data({{0x30, "f"}}));
  ar.member("m.o/", object({{"f", G, ".text", 0}}).text);
  oxl *lib = w.open(ar.bytes(), "bad.a", OXL_FORMAT_ARCHIVE);
  EXPECT_FALSE(l.add(lib));
  // The failed add leaves the reference as it was.
  EXPECT_EQ(l.entry("f")->state, LINK_HASH_UNDEFINED);
}

}  // namespace
