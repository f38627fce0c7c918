// Dynamic sizing of ELF links: bucket counts, the .zun.hash layout and the
// renumbering it makes, the flag tags, the exclusion of empty version
// sections, and the version definitions of a version script.

#include "elflink_objects.h"
#include "elflink_util.h"

#include <gtest/gtest.h>

#include <deque>

using namespace elflink_test;

namespace {

// A shared-object link of regular objects, sized; the sections of its
// dynamic object are read back.
struct SizedLink {
  // The constructor's own initialiser takes the place of this default, so an output kind passed to
  // it is the one that counts.
  ElfLink l{&arm_elf32_le_vec, output_dll};
  // Stays false on each early return of the constructor, so a test asserts it before it reads a
  // section.
  bool sized = false;

  // Runs the link only as far as sizing: options, input, dynamic sections, output sections, then
  // the two sizing calls. No final link follows, so the tests see section contents as sizing left
  // them.
  explicit SizedLink(const std::vector<test_sym> &syms, const std::function<void(oxl_link_info &)> &setup = nullptr,
                     oxl_link_output_kind kind = output_dll)
      : l(&arm_elf32_le_vec, kind)
  {
    // The options are set before the input is added, so that reading the symbols already sees the
    // version script and the flags.
    if (setup)
      setup(l.info);
    if (!l.add(build_object(syms, false), "a.o"))
      return;
    // Adding the object may not have created the dynamic sections; they are made here on the first
    // input, before the loop below, so that they get output sections too.
    if (!l.htab()->dynamic_sections_created && !_oxl_elf_link_create_dynamic_sections(l.info.input_oxls, &l.info))
      return;
    // Every input section goes to an output section of its name.
    for (oxl *in = l.info.input_oxls; in != nullptr; in = in->link.next_input)
      for (asection *sec = in->sections; sec != nullptr; sec = sec->next) {
        // The first input section of a name makes the output section, and later ones of that name
        // share it. Only the alloc, load and code flags are carried over.
        asection *o = oxl_get_section_by_name(l.out, sec->name);
        if (o == nullptr)
          o = oxl_make_section_with_flags(l.out, sec->name,
                                          sec->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_CODE));
        if (o == nullptr)
          return;
        // An output section is its own output section, so following output_section from it stays
        // on the output.
        oxl_section_link(o)->output_section = o;
        o->linker_has_input = 1;
        oxl_section_link(sec)->output_section = o;
      }
    asection *interp = nullptr;
    // The order matters: the symbol, hash and string tables are sized only once the first call has
    // succeeded, and sized is true only when both have.
    sized =
        oxl_elf_size_dynamic_sections(l.out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &l.info, &interp) &&
        oxl_elf_size_dynsym_hash_dynstr(l.out, &l.info);
  }
  // Looks in the object that holds the dynamic sections, not in the output; the result may be
  // null, which word, tags and tag_value allow for.
  asection *sec(const char *name) { return oxl_get_linker_section(l.htab()->dynobj, name); }
  // Reads the i-th 32-bit word in the output's byte order. In a section of 24 bytes the last index
  // is 5; index 6, or a missing section, gives the marker 0xdeadbeef, so a comparison fails
  // instead of reading past the contents.
  uint32_t word(const char *name, size_t i)
  {
    asection *s = sec(name);
    return s != nullptr && (i + 1) * 4 <= s->size ? static_cast<uint32_t>(oxl_get_32(l.out, s->contents + i * 4))
                                                  : 0xdeadbeef;
  }
  // An ELF32 dynamic entry is eight bytes, the tag and then its value. Null entries are skipped
  // rather than taken as the end, so the whole section is looked at.
  std::vector<oxl_vma> tags()
  {
    std::vector<oxl_vma> t;
    asection *s = sec(".dynamic");
    for (oxl_size_type at = 0; s != nullptr && at + 8 <= s->size; at += 8)
      if (oxl_get_32(l.out, s->contents + at) != DT_NULL)
        t.push_back(oxl_get_32(l.out, s->contents + at));
    return t;
  }
  // Gives the value of the first entry with this tag, or all ones when there is none; the tests
  // use that result to check that a tag is absent.
  oxl_vma tag_value(oxl_vma tag)
  {
    asection *s = sec(".dynamic");
    for (oxl_size_type at = 0; s != nullptr && at + 8 <= s->size; at += 8)
      if (oxl_get_32(l.out, s->contents + at) == tag)
        return oxl_get_32(l.out, s->contents + at + 4);
    return ~oxl_vma{0};
  }
};

// The names run from fn0 to fn(n-1); the version scripts below and the hash checks look them up by
// these names.
std::vector<test_sym> functions(int n)
{
  std::vector<test_sym> v;
  for (int i = 0; i < n; i++)
    v.push_back({"fn" + std::to_string(i), TEXT, STB_GLOBAL, STT_FUNC, 4, STV_DEFAULT, 0});
  return v;
}

// Without optimize only the count decides, which is why the hash codes may be null. The result is
// the largest table entry not above the count: 36 symbols still get 17 buckets, 37 get 37. The
// .zun.hash count never falls below 2 here, even for no symbols.
TEST(ElfDynamicSizing, BucketCountsWithoutSearch)
{
  oxl_link_info info{};
  const struct {
    unsigned long n;
    size_t sysv, zun;
  } rows[] = {{0, 1, 2},    {2, 1, 2},    {3, 3, 3},    {16, 3, 3},
              {17, 17, 17}, {36, 17, 17}, {37, 37, 37}, {40000, 32771, 32771}};
  for (const auto &r : rows) {
    EXPECT_EQ(compute_bucket_count(&info, nullptr, r.n, false), r.sysv) << r.n;
    EXPECT_EQ(compute_bucket_count(&info, nullptr, r.n, true), r.zun) << r.n;
  }
}

TEST(ElfDynamicSizing, BucketSearchStaysInItsRange)
{
  // With optimize set the codes themselves are tried against bucket counts. For 300 symbols the
  // result must lie between a quarter of that, 75, and twice that, 600.
  ElfLink l;
  l.info.optimize = 1;
  std::vector<unsigned long> codes;
  for (unsigned long i = 0; i < 300; i++)
    codes.push_back(oxl_elf_zun_hash(("sym" + std::to_string(i)).c_str()));
  for (bool zun : {false, true}) {
    const size_t n = compute_bucket_count(&l.info, codes.data(), codes.size(), zun);
    EXPECT_GE(n, 300u / 4);
    EXPECT_LE(n, 600u);
    // With a multiple of 32 buckets, all the symbols of one bucket would agree in the low five
    // bits of their hash.
    if (zun)
      EXPECT_NE(n % 32, 0u);
  }
}

TEST(ElfDynamicSizing, ZunHashLayout)
{
  // Zero hashed symbols: nbuckets 1, symndx 1, one bloom word, one bucket.
  {
    // Four header words, one bloom word and one bucket make six words, the 24 bytes expected;
    // there is no chain word.
    SizedLink s({});
    ASSERT_TRUE(s.sized);
    EXPECT_EQ(s.sec(".zun.hash")->size, 24u);
    EXPECT_EQ(s.word(".zun.hash", 0), 1u);
    EXPECT_EQ(s.word(".zun.hash", 1), 1u);
    EXPECT_EQ(s.word(".zun.hash", 2), 1u);
    EXPECT_EQ(s.word(".zun.hash", 3), 0u);
  }
  // The bloom filter's size follows the symbol count: 1 and 4 symbols one
  // word (shift 5), 6 symbols two words (shift 6).
  const struct {
    int n;
    // The filter holds 32 * maskwords bits, and shift2 is the base-two logarithm of that: 1 word
    // is 32 bits and shift 5, 2 words are 64 and 6, 4 words are 128 and 7.
    uint32_t maskwords, shift2;
  } rows[] = {{1, 1, 5}, {4, 1, 5}, {6, 2, 6}, {20, 4, 7}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.n);
    SizedLink s(functions(r.n));
    ASSERT_TRUE(s.sized);
    const uint32_t nbuckets = s.word(".zun.hash", 0), symndx = s.word(".zun.hash", 1);
    EXPECT_EQ(s.word(".zun.hash", 2), r.maskwords);
    EXPECT_EQ(s.word(".zun.hash", 3), r.shift2);
    // The hashed symbols are the last ones of .dynsym, so the first hashed index is the total less
    // their number.
    EXPECT_EQ(symndx, s.l.htab()->dynsymcount - static_cast<size_t>(r.n));
    // Header, buckets and one chain word per hashed symbol, then the bloom words. Six symbols in
    // three buckets with two bloom words take (4 + 3 + 6) * 4 + 2 * 4 = 60 bytes.
    EXPECT_EQ(s.sec(".zun.hash")->size, (4 + nbuckets + static_cast<uint32_t>(r.n)) * 4 + r.maskwords * 4);
    // Symbols of one bucket are consecutive from the bucket's first index;
    // the chain word of each bucket's last symbol is odd, the others even.
    const size_t chains = 4 + r.maskwords + nbuckets;
    unsigned int odd = 0;
    for (int i = 0; i < r.n; i++)
      odd += s.word(".zun.hash", chains + static_cast<size_t>(i)) & 1;
    // An empty bucket holds 0, which cannot be a real first index because symbol 0 is the null
    // symbol. Each bucket in use ends in one odd chain word, so the two counts must agree.
    unsigned int used = 0;
    for (uint32_t b = 0; b < nbuckets; b++)
      used += s.word(".zun.hash", 4 + r.maskwords + b) != 0;
    EXPECT_EQ(odd, used);
    for (int i = 0; i < r.n; i++) {
      // The dynamic index read here is the one after renumbering. Chain words start at symndx:
      // with symndx 3, the symbol of index 5 has chain word 2.
      elf_link_hash_entry *h = s.l.entry(("fn" + std::to_string(i)).c_str());
      const uint32_t hv = static_cast<uint32_t>(oxl_elf_zun_hash(h->root.root.string));
      const uint32_t chain = s.word(".zun.hash", chains + static_cast<size_t>(h->dynsym_index) - symndx);
      // The low bit of a chain word marks the end of a bucket and is not part of the hash, so it
      // is set on both sides before comparing.
      EXPECT_EQ(chain | 1, hv | 1);
      const uint32_t first = s.word(".zun.hash", 4 + r.maskwords + hv % nbuckets);
      EXPECT_LE(first, static_cast<uint32_t>(h->dynsym_index));
    }
    // .hash: nbucket and nchain, by the table of counts.
    EXPECT_EQ(s.word(".hash", 0), compute_bucket_count(&s.l.info, nullptr, static_cast<unsigned long>(r.n), false));
    EXPECT_EQ(s.word(".hash", 1), s.l.htab()->dynsymcount);
  }
}

TEST(ElfDynamicSizing, FlagTags)
{
  // Each row names one tag that must be present with its exact value and one that must not be
  // there at all. DT_SYMTAB is expected with value 0, as the link stops at sizing.
  const struct {
    const char *what;
    bool new_dtags;
    oxl_vma flags, flags_1;
    oxl_link_output_kind kind;
    oxl_vma want_tag, want_value, absent_tag;
  } rows[] = {
      {"new tags without flags write no DT_FLAGS", true, 0, 0, output_dll, DT_SYMTAB, 0, DT_FLAGS},
      {"bind-now without new tags", false, DF_BIND_NOW, 0, output_dll, DT_BIND_NOW, 0, DT_FLAGS},
      {"bind-now with new tags", true, DF_BIND_NOW, 0, output_dll, DT_FLAGS, DF_BIND_NOW, DT_BIND_NOW},
      {"static TLS always writes DT_FLAGS", false, DF_STATIC_TLS, 0, output_dll, DT_FLAGS, DF_STATIC_TLS, DT_BIND_NOW},
      {"an executable drops nodelete", false, 0, DF_1_NODELETE | DF_1_NOW, output_pie, DT_FLAGS_1, DF_1_NOW, DT_FLAGS},
      {"a shared object keeps nodelete", false, 0, DF_1_NODELETE | DF_1_NOW, output_dll, DT_FLAGS_1,
       DF_1_NODELETE | DF_1_NOW, DT_FLAGS},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    SizedLink s(
        functions(1),
        [&](oxl_link_info &info) {
          info.new_dtags = r.new_dtags;
          info.flags = r.flags;
          info.flags_1 = r.flags_1;
          info.nointerp = 1;
        },
        r.kind);
    ASSERT_TRUE(s.sized);
    EXPECT_EQ(s.tag_value(r.want_tag), r.want_value);
    EXPECT_EQ(s.tag_value(r.absent_tag), ~oxl_vma{0});
  }
}

TEST(ElfDynamicSizing, VersionSectionsExcludedWhenEmpty)
{
  SizedLink s(functions(2));
  ASSERT_TRUE(s.sized);
  // The version sections still exist, so sec finds them; what drops them from the output is the
  // exclude flag. The tag must go as well, or the dynamic section would point to a table that is
  // not there.
  EXPECT_NE(s.sec(".zun.version")->flags & OXL_SEC_EXCLUDE, 0u);
  EXPECT_NE(s.sec(".zun.version_d")->flags & OXL_SEC_EXCLUDE, 0u);
  EXPECT_NE(s.sec(".zun.version_r")->flags & OXL_SEC_EXCLUDE, 0u);
  EXPECT_NE(s.sec(".dynsym")->size, 0u);
  const std::vector<oxl_vma> tags = s.tags();
  EXPECT_EQ(std::count(tags.begin(), tags.end(), DT_VERSYM), 0);
}

// A version script of exact names.
struct Script {
  // Nodes, patterns and dependencies point to one another. A deque keeps its elements in place as
  // it grows at the end, where a vector could move them and leave those pointers dangling. The
  // link also holds a pointer to the first node, so a Script is declared before the link that uses
  // it.
  std::deque<oxl_elf_version_tree> nodes;
  std::deque<oxl_elf_version_expr> exprs;
  std::deque<oxl_elf_version_deps> deps;

  // Called again with the last match as prev, it goes on after that one, so a caller can walk
  // through all the matches; null starts at the head. The result is null when no pattern is left.
  // Names are compared whole, so a version suffix has to be cut off before the call.
  static oxl_elf_version_expr *match(oxl_elf_version_expr_head *head, oxl_elf_version_expr *prev, const char *name)
  {
    for (oxl_elf_version_expr *e = prev != nullptr ? prev->next : head->list; e != nullptr; e = e->next)
      if (strcmp(e->pattern, "*") == 0 || strcmp(e->pattern, name) == 0)
        return e;
    return nullptr;
  }
  // Appends a node to the script, so the order of calls is the order of the nodes. The caller sets
  // vernum through the returned pointer, which stays valid as more nodes are added.
  oxl_elf_version_tree *node(const char *name, std::vector<const char *> globals, std::vector<const char *> locals,
                             oxl_elf_version_tree *dep = nullptr)
  {
    oxl_elf_version_tree &t = nodes.emplace_back();
    t.name = name;
    t.name_indx = ~0u;
    t.match = match;
    auto fill = [&](oxl_elf_version_expr_head &head, const std::vector<const char *> &pats) {
      // Points at the link to fill next, first the head and then the last pattern's next, so
      // patterns keep their order and an empty list leaves the head null.
      oxl_elf_version_expr **tail = &head.list;
      for (const char *p : pats) {
        oxl_elf_version_expr &e = exprs.emplace_back();
        e.pattern = p;
        e.literal = strcmp(p, "*") != 0;
        *tail = &e;
        tail = &e.next;
      }
    };
    fill(t.globals, globals);
    fill(t.locals, locals);
    if (dep != nullptr) {
      oxl_elf_version_deps &d = deps.emplace_back();
      d.version_needed = dep;
      t.deps = &d;
    }
    // Only a second or later node has a predecessor to hang on to.
    if (nodes.size() > 1)
      nodes[nodes.size() - 2].next = &t;
    return &t;
  }
};

struct verdef {
  unsigned int flags, ndx, cnt;
  std::string name;
};

// Walks the definitions by their own offsets: the aux offset at byte 12 and the next offset at
// byte 16 both count from the start of the record, and a next offset of 0 ends the list. Only the
// first aux record, the version's own name, is read; dependencies show only in cnt. A missing or
// excluded section gives an empty result.
std::vector<verdef> read_verdefs(SizedLink &s)
{
  std::vector<verdef> out;
  asection *vd = s.sec(".zun.version_d");
  if (vd == nullptr || (vd->flags & OXL_SEC_EXCLUDE) != 0)
    return out;
  for (oxl_size_type at = 0; at + 20 <= vd->size;) {
    const oxl_byte *p = vd->contents + at;
    const uint32_t aux = static_cast<uint32_t>(oxl_get_32(s.l.out, p + 12));
    const uint32_t name = static_cast<uint32_t>(oxl_get_32(s.l.out, p + aux));
    const char *text = _oxl_elf_strtab_text_at(s.l.htab()->dynstr, name);
    out.push_back({static_cast<unsigned int>(oxl_get_16(s.l.out, p + 2)),
                   static_cast<unsigned int>(oxl_get_16(s.l.out, p + 4)),
                   static_cast<unsigned int>(oxl_get_16(s.l.out, p + 6)), text != nullptr ? text : "?"});
    const uint32_t next = static_cast<uint32_t>(oxl_get_32(s.l.out, p + 16));
    if (next == 0)
      break;
    at += next;
  }
  return out;
}

TEST(ElfVersions, DefinitionsOfAScript)
{
  // An anonymous first node takes no index; an unused node without
  // patterns is weak; a node's dependencies follow its own name.
  Script sc;
  // The deque keeps each node where it is, so v1 below can serve both as V2's dependency and in
  // the later comparison.
  sc.node("", {}, {"*"})->vernum = 0;
  oxl_elf_version_tree *v1 = sc.node("V1", {"fn0"}, {});
  v1->vernum = 1;
  sc.node("V2", {"fn1"}, {}, v1)->vernum = 2;
  sc.node("VEMPTY", {}, {})->vernum = 3;
  SizedLink s(functions(3), [&](oxl_link_info &info) { info.version_info = &sc.nodes.front(); });
  ASSERT_TRUE(s.sized);
  const std::vector<verdef> defs = read_verdefs(s);
  // The base definition, named after the output, comes first with index 1, so a node's index is
  // its vernum plus one: V1 has 2 and V2 has 3. V2 counts two names, its own and V1's.
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(defs[0].flags, VER_FLG_BASE);
  EXPECT_EQ(defs[0].name, "out");
  EXPECT_EQ(defs[1].ndx, 2u);
  EXPECT_EQ(defs[1].name, "V1");
  EXPECT_EQ(defs[2].ndx, 3u);
  EXPECT_EQ(defs[2].cnt, 2u);
  EXPECT_EQ(defs[3].name, "VEMPTY");
  EXPECT_EQ(defs[3].flags, VER_FLG_WEAK);
  EXPECT_EQ(elf_tdata(s.l.out)->cverdefs, 4u);
  // fn2 matched the anonymous node's "local: *".
  EXPECT_TRUE(s.l.entry("fn2")->forced_local);
  EXPECT_EQ(s.l.entry("fn0")->verinfo.vertree, v1);
  EXPECT_EQ(s.tag_value(DT_VERDEFNUM), 4u);
}

TEST(ElfVersions, HashCodesOfVersionedNames)
{
  // .hash and .zun.hash hash a name without its version; names past seven
  // characters take the fold of the .hash code's top bits.
  Script sc;
  sc.node("V1", {"a_rather_long_function_name"}, {})->vernum = 1;
  SizedLink s({{"a_rather_long_function_name@@V1", TEXT, STB_GLOBAL, STT_FUNC, 4, STV_DEFAULT, 0},
               {"another_name_longer_than_seven", TEXT, STB_GLOBAL, STT_FUNC, 4, STV_DEFAULT, 0},
               {"f", TEXT, STB_GLOBAL, STT_FUNC, 4, STV_DEFAULT, 0}},
              [&](oxl_link_info &info) { info.version_info = &sc.nodes.front(); });
  ASSERT_TRUE(s.sized);
  const uint32_t nbuckets = s.word(".zun.hash", 0), symndx = s.word(".zun.hash", 1);
  const uint32_t chains = 4 + s.word(".zun.hash", 2) + nbuckets;
  const struct {
    // The symbol is looked up under its full name with the version, but both hash codes are
    // checked against the bare name, the one a dynamic lookup hashes.
    const char *entry, *bare;
  } rows[] = {{"a_rather_long_function_name@@V1", "a_rather_long_function_name"},
              {"another_name_longer_than_seven", "another_name_longer_than_seven"},
              {"f", "f"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.entry);
    elf_link_hash_entry *h = s.l.entry(r.entry);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->u.elf_hash_value, oxl_elf_hash(r.bare));
    const uint32_t chain = s.word(".zun.hash", chains + static_cast<size_t>(h->dynsym_index) - symndx);
    EXPECT_EQ(chain | 1, static_cast<uint32_t>(oxl_elf_zun_hash(r.bare)) | 1);
  }
}

TEST(ElfVersions, DefaultSymverAddsADefinition)
{
  Script sc;
  sc.node("V1", {"fn0"}, {})->vernum = 1;
  SizedLink s(functions(1), [&](oxl_link_info &info) {
    info.version_info = &sc.nodes.front();
    info.create_default_symver = 1;
  });
  ASSERT_TRUE(s.sized);
  const std::vector<verdef> defs = read_verdefs(s);
  // The base, a version named after the output, and V1. The added version takes index 2, so V1
  // moves from the 2 it would have had to 3.
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[1].ndx, 2u);
  EXPECT_EQ(defs[1].name, "out");
  EXPECT_EQ(defs[2].ndx, 3u);
  EXPECT_EQ(defs[2].name, "V1");
}

TEST(ElfVersions, VersionNamedOnlyInASymbol)
{
  // An executable makes a node of its own for it; a shared object cannot.
  for (oxl_link_output_kind kind : {output_pie, output_dll}) {
    SCOPED_TRACE(kind);
    Script sc;
    sc.node("V1", {"other"}, {})->vernum = 1;
    // The reports outlive a single link, so they are cleared for each kind; otherwise the exact
    // comparison below could see those of an earlier pass.
    reports().clear();
    SizedLink s(
        {{"fn@@VNEW", TEXT, STB_GLOBAL, STT_FUNC, 4, STV_DEFAULT, 0}},
        [&](oxl_link_info &info) {
          info.version_info = &sc.nodes.front();
          info.export_dynamic = 1;
          info.nointerp = 1;
          info.allow_undefined_version = 1;
        },
        kind);
    if (kind == output_dll) {
      EXPECT_FALSE(s.sized);
      EXPECT_EQ(reports(), std::vector<std::string>{"out: version node not found for symbol fn@@VNEW"});
      continue;
    }
    ASSERT_TRUE(s.sized) << (reports().empty() ? oxl_errmsg(oxl_get_error()) : reports()[0]);
    // The new node is chained after V1 in the caller's own list, though it is not an element of
    // the script's deque. Its number goes on from V1's 1.
    ASSERT_NE(sc.nodes.front().next, nullptr);
    EXPECT_STREQ(sc.nodes.front().next->name, "VNEW");
    EXPECT_EQ(sc.nodes.front().next->vernum, 2u);
  }
}

TEST(ElfVersions, HidingBySymbolVersion)
{
  // What a linker asks when it decides whether a definition stays global:
  // the script's local patterns hide it, a versioned name through its
  // version's node; a symbol that is not defined here is left alone.
  Script sc;
  // The same node has global and local patterns, so the result for a name depends on which of the
  // two lists it matches.
  sc.node("V1", {"kept", "vkept"}, {"hid", "vhid"})->vernum = 1;
  ElfLink l(&arm_elf32_le_vec, output_dll);
  l.info.version_info = &sc.nodes.front();
  ASSERT_TRUE(l.add(build_object({{"hid", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 0},
                                  {"kept", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 4},
                                  {"vhid@V1", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 8},
                                  {"vkept@V1", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 12},
                                  {"other@V9", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 12},
                                  {"elsewhere", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_DEFAULT, 0}}),
                    "a.o"));
  const struct {
    const char *name;
    bool hidden;
    const char *node;
  } rows[] = {
      {"hid", true, "V1"},          {"kept", false, "V1"},        {"vhid@V1", true, "V1"}, {"vkept@V1", false, "V1"},
      {"other@V9", false, nullptr}, {"elsewhere", true, nullptr},  // nothing to hide: answered as done, unchanged
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    elf_link_hash_entry *h = l.entry(r.name);
    ASSERT_NE(h, nullptr);
    // A true result does not prove that the symbol was made local: the undefined one gives true
    // and keeps forced_local clear. Nor does false prove that it stays global, as the repeated
    // call at the end shows for a name already hidden.
    EXPECT_EQ(_oxl_elf_link_hide_sym_by_version(&l.info, h), r.hidden);
    EXPECT_EQ(h->forced_local, r.hidden && h->def_regular);
    if (r.node != nullptr) {
      ASSERT_NE(h->verinfo.vertree, nullptr);
      EXPECT_STREQ(h->verinfo.vertree->name, r.node);
    } else {
      // No node is called V9 and none matches the undefined name, so neither symbol is tied to a
      // version.
      EXPECT_EQ(h->verinfo.vertree, nullptr);
    }
  }
  // A name whose node is already known is not looked at again.
  EXPECT_FALSE(_oxl_elf_link_hide_sym_by_version(&l.info, l.entry("vhid@V1")));
}

}  // namespace
