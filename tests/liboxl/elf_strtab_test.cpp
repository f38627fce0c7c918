// The ELF string-table builder: indices and reference counts, tails shared
// with the longest string that ends with them, snapshots and roll-back,
// growth, and the refusals of misuse.

#include "testutil.h"

#include "elf-write.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace {

struct StrtabDeleter {
  void operator()(elf_strtab_hash *t) const { _oxl_elf_strtab_free(t); }
};
using Strtab = std::unique_ptr<elf_strtab_hash, StrtabDeleter>;

std::string emitted(elf_strtab_hash *t)
{
  std::string bytes(_oxl_elf_strtab_size(t), '\0');
  EXPECT_TRUE(_oxl_elf_strtab_emit_to(t, reinterpret_cast<oxl_byte *>(bytes.data()), bytes.size()));
  return bytes;
}

// Each index's offset, its references all taken, as emitting wants.
std::vector<oxl_size_type> offsets_taking_all_refs(elf_strtab_hash *tab, const std::vector<size_t> &idx)
{
  std::vector<oxl_size_type> offsets;
  for (size_t i : idx) {
    oxl_size_type off = 0;
    while (_oxl_elf_strtab_refcount(tab, i) != 0)
      off = _oxl_elf_strtab_offset(tab, i);
    offsets.push_back(off);
  }
  return offsets;
}

// Counts the consistency reports of misuse while it lives.
struct AssertCount {
  static int &count()
  {
    static int n = 0;
    return n;
  }
  static void handler(const char *, const char *, const char *, int) { count()++; }
  AssertCount() : saved(oxl_set_assert_handler(handler)) { count() = 0; }
  ~AssertCount() { oxl_set_assert_handler(saved); }
  oxl_assert_handler_type saved;
};

TEST(ElfStrtab, TailsShareTheLongestStringThatEndsWithThem)
{
  struct {
    std::vector<const char *> strings;
    std::string bytes;
    std::vector<oxl_size_type> offsets;
  } cases[] = {
      {{"d", "bcd", "abcd"}, std::string("\0abcd\0", 6), {4, 2, 1}},
      {{"abcd", "bcd", "d"}, std::string("\0abcd\0", 6), {1, 2, 4}},
      // "bcd" is not the tail of "bcde"; equal strings share one entry.
      {{"bcd", "bcde", "bcd"}, std::string("\0bcd\0bcde\0", 10), {1, 5, 1}},
      {{}, std::string("\0", 1), {}},
      // Tails longer than eight bytes, and strings whose last eight bytes
      // agree while one is not the tail of the other.
      {{"_function_name", "x_function_name", "unction_name", "y_function_name"},
       std::string("\0x_function_name\0y_function_name\0", 33),
       {2, 1, 4, 17}},
      {{"a12345678", "b12345678", "12345678"}, std::string("\0a12345678\0b12345678\0", 21), {1, 11, 2}},
  };
  for (const auto &c : cases) {
    Strtab t(_oxl_elf_strtab_init());
    ASSERT_NE(t, nullptr);
    std::vector<size_t> idx;
    for (const char *s : c.strings)
      idx.push_back(_oxl_elf_strtab_add(t.get(), s, false));
    _oxl_elf_strtab_finalize(t.get());
    EXPECT_EQ(_oxl_elf_strtab_size(t.get()), c.bytes.size());
    for (size_t i = 0; i < idx.size(); i++)
      EXPECT_EQ(_oxl_elf_strtab_offset(t.get(), idx[i]), c.offsets[i]) << c.strings[i];
    EXPECT_EQ(emitted(t.get()), c.bytes);
  }
}

// A string whose hash the caller knows is the same entry as one added by
// its text, whichever comes first.
TEST(ElfStrtab, AStringAddedByItsHashFindsTheSameEntry)
{
  Strtab t(_oxl_elf_strtab_init());
  ASSERT_NE(t, nullptr);
  const size_t alpha = _oxl_elf_strtab_add(t.get(), "alpha", false);
  _oxl_elf_strtab_prefetch(t.get(), _oxl_elf_strtab_hash(t.get(), "alpha"), true);
  EXPECT_EQ(_oxl_elf_strtab_add_hashed(t.get(), "alpha", _oxl_elf_strtab_hash(t.get(), "alpha")), alpha);
  const size_t beta = _oxl_elf_strtab_add_hashed(t.get(), "beta", _oxl_elf_strtab_hash(t.get(), "beta"));
  EXPECT_NE(beta, alpha);
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "beta", false), beta);
  EXPECT_EQ(_oxl_elf_strtab_add_hashed(t.get(), "", _oxl_elf_strtab_hash(t.get(), "")), 0u);
  EXPECT_EQ(_oxl_elf_strtab_refcount(t.get(), alpha), 2u);
  EXPECT_EQ(_oxl_elf_strtab_refcount(t.get(), beta), 2u);
  _oxl_elf_strtab_finalize(t.get());
  EXPECT_EQ(emitted(t.get()), std::string("\0alpha\0beta\0", 12));
}

// Additions put off leave the table as additions made at once would,
// whatever comes between: their indices work in every call at any time,
// other additions (of equal strings too), references, snapshots and
// roll-back see the table as if they had been made, and the finished
// bytes and offsets are the same.
TEST(ElfStrtab, AdditionsPutOffLeaveTheTableAsAdditionsMadeAtOnce)
{
  std::vector<std::string> names;
  for (int i = 0; i < 2000; i++)
    names.push_back("sym_" + std::to_string(i % 1500) + (i % 3 == 0 ? "_tail" : ""));
  // An addition put off keeps the caller's string: these outlive the table.
  const std::string rolled_back[] = {"rolled_back_0", "rolled_back_2"};
  auto build = [&](bool later) {
    Strtab t(_oxl_elf_strtab_init());
    EXPECT_NE(t, nullptr);
    elf_strtab_hash *tab = t.get();
    auto add = [&](const std::string &n) {
      const uint64_t hash = _oxl_elf_strtab_hash(tab, n.c_str());
      return later ? _oxl_elf_strtab_add_later(tab, n.c_str(), hash)
                   : _oxl_elf_strtab_add_hashed(tab, n.c_str(), hash);
    };
    std::vector<size_t> idx;
    std::vector<unsigned int> refs;
    for (size_t i = 0; i < names.size(); i++) {
      idx.push_back(add(names[i]));
      if (i % 97 == 5)
        idx.push_back(_oxl_elf_strtab_add(tab, names[i - 3].c_str(), false));  // one already waiting
      if (i % 89 == 7)
        _oxl_elf_strtab_delref(tab, idx[idx.size() - 2]);
      if (i % 113 == 9)
        _oxl_elf_strtab_addref(tab, idx.back());
      if (i % 151 == 0)
        refs.push_back(_oxl_elf_strtab_refcount(tab, idx.back()));
      if (i == 1200) {
        // What is added after a snapshot is rolled back, waiting or not.
        elf_strtab_save *save = _oxl_elf_strtab_save(tab);
        EXPECT_NE(save, nullptr);
        add(rolled_back[0]);
        _oxl_elf_strtab_add(tab, "rolled_back_1", false);
        add(rolled_back[1]);
        add(names[10]);
        _oxl_elf_strtab_restore(tab, save);
        free(save);
      }
    }
    refs.push_back(static_cast<unsigned int>(_oxl_elf_strtab_size(tab)));
    EXPECT_TRUE(_oxl_elf_strtab_settle(tab));
    _oxl_elf_strtab_finalize(tab);
    return std::make_tuple(emitted(tab), offsets_taking_all_refs(tab, idx), refs);
  };
  const auto at_once = build(false);
  const auto put_off = build(true);
  EXPECT_EQ(std::get<0>(put_off), std::get<0>(at_once));
  EXPECT_EQ(std::get<1>(put_off), std::get<1>(at_once));
  EXPECT_EQ(std::get<2>(put_off), std::get<2>(at_once));
  EXPECT_EQ(std::get<0>(at_once).find("rolled_back"), std::string::npos);
}

// Unique additions leave the table as ordinary ones
// would: a string added otherwise before or after one of them is shared
// with it, and roll-back drops what came after the snapshot.
TEST(ElfStrtab, UniqueAdditionsLeaveTheTableAsOrdinaryAdditions)
{
  std::vector<std::string> names;
  for (int i = 0; i < 3000; i++)
    names.push_back("g_" + std::to_string(i) + (i % 4 == 0 ? "_tail" : ""));
  const std::string rolled_back[] = {"rolled_back_0", "rolled_back_1"};
  auto build = [&](bool unique) {
    Strtab t(_oxl_elf_strtab_init());
    EXPECT_NE(t, nullptr);
    elf_strtab_hash *tab = t.get();
    auto add = [&](const std::string &n, size_t i) {
      const uint64_t hash = _oxl_elf_strtab_hash(tab, n.c_str());
      if (!unique)
        return _oxl_elf_strtab_add_hashed(tab, n.c_str(), hash);
      // Unique additions among additions put off, which keep their turn.
      return i % 3 == 0 ? _oxl_elf_strtab_add_later(tab, n.c_str(), hash)
                        : _oxl_elf_strtab_add_unique(tab, n.c_str(), hash);
    };
    std::vector<size_t> idx;
    // Ordinary additions before: one of a name added uniquely later.
    idx.push_back(_oxl_elf_strtab_add(tab, names[2500].c_str(), false));
    idx.push_back(_oxl_elf_strtab_add(tab, "4_tail", false));
    for (size_t i = 0; i < names.size(); i++) {
      idx.push_back(add(names[i], i));
      if (i % 211 == 3)
        idx.push_back(_oxl_elf_strtab_add(tab, names[i - 2].c_str(), false));  // equal to one before
      if (i % 97 == 5)
        _oxl_elf_strtab_delref(tab, idx.back());
      if (i == 1500) {
        elf_strtab_save *save = _oxl_elf_strtab_save(tab);
        EXPECT_NE(save, nullptr);
        add(rolled_back[0], 0);
        add(rolled_back[1], 1);
        _oxl_elf_strtab_restore(tab, save);
        free(save);
      }
    }
    EXPECT_TRUE(_oxl_elf_strtab_settle(tab));
    _oxl_elf_strtab_finalize(tab);
    return std::make_tuple(emitted(tab), offsets_taking_all_refs(tab, idx));
  };
  const auto ordinary = build(false);
  const auto unique = build(true);
  EXPECT_EQ(std::get<0>(unique), std::get<0>(ordinary));
  EXPECT_EQ(std::get<1>(unique), std::get<1>(ordinary));
  EXPECT_EQ(std::get<0>(ordinary).find("rolled_back"), std::string::npos);

  // A table that holds only unique additions finds them for the others.
  Strtab t(_oxl_elf_strtab_init());
  const size_t x = _oxl_elf_strtab_add_unique(t.get(), "x", _oxl_elf_strtab_hash(t.get(), "x"));
  EXPECT_EQ(_oxl_elf_strtab_add_unique(t.get(), "y", _oxl_elf_strtab_hash(t.get(), "y")), x + 1);
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "x", false), x);
  EXPECT_EQ(_oxl_elf_strtab_refcount(t.get(), x), 2u);
}

// An addition put off that cannot be made is told by settle, and by every
// later addition.
TEST(ElfStrtab, AnAdditionPutOffThatFailsIsReported)
{
  Strtab t(_oxl_elf_strtab_init());
  elf_strtab_hash *tab = t.get();
  const size_t a = _oxl_elf_strtab_add_later(tab, "a", _oxl_elf_strtab_hash(tab, "a"));
  EXPECT_NE(a, ELF_STRTAB_FAILED);
  EXPECT_EQ(_oxl_elf_strtab_add_later(tab, "", 0), 0u);
  oxl_hash_entry **buckets = tab->table.table;
  tab->table.table = nullptr;  // as after a failed allocation
  EXPECT_FALSE(_oxl_elf_strtab_settle(tab));
  tab->table.table = buckets;
  EXPECT_FALSE(_oxl_elf_strtab_settle(tab)) << "the failure stays told";
  EXPECT_EQ(_oxl_elf_strtab_add(tab, "b", false), ELF_STRTAB_FAILED);
}

// Adds the names and finalizes: each offset reads back its name, and the
// table is as small as sharing every tail with the longest name that ends
// with it makes it.
void expect_every_tail_shared(const std::vector<std::string> &names)
{
  Strtab t(_oxl_elf_strtab_init());
  ASSERT_NE(t, nullptr);
  std::vector<size_t> idx;
  for (const std::string &n : names)
    idx.push_back(_oxl_elf_strtab_add(t.get(), n.c_str(), false));
  _oxl_elf_strtab_finalize(t.get());

  // The model: distinct names by their reversed text; a name is stored
  // unless it ends the next longer one in that order that is stored.
  std::set<std::string> distinct(names.begin(), names.end());
  std::vector<std::string> rev;
  for (const std::string &n : distinct)
    rev.emplace_back(n.rbegin(), n.rend());
  std::sort(rev.begin(), rev.end());
  size_t size = 1;
  const std::string *owner = nullptr;
  for (size_t i = rev.size(); i-- > 0;) {
    if (owner == nullptr || owner->size() <= rev[i].size() || owner->compare(0, rev[i].size(), rev[i]) != 0) {
      owner = &rev[i];
      size += rev[i].size() + 1;
    }
  }
  EXPECT_EQ(_oxl_elf_strtab_size(t.get()), size);

  // Which stored name each one shares, and so every offset: stored names
  // lie in the order they were first added.
  std::map<std::string, std::string> owner_of;
  owner = nullptr;
  for (size_t i = rev.size(); i-- > 0;) {
    if (owner == nullptr || owner->size() <= rev[i].size() || owner->compare(0, rev[i].size(), rev[i]) != 0)
      owner = &rev[i];
    owner_of[std::string(rev[i].rbegin(), rev[i].rend())] = std::string(owner->rbegin(), owner->rend());
  }
  std::map<std::string, oxl_size_type> stored_at;
  oxl_size_type at = 1;
  for (const std::string &n : names)
    if (owner_of[n] == n && stored_at.emplace(n, at).second)
      at += n.size() + 1;
  // Every reference is taken before the bytes go out, as emitting wants.
  std::vector<oxl_size_type> offsets;
  for (size_t i : idx)
    offsets.push_back(_oxl_elf_strtab_offset(t.get(), i));
  for (size_t i : idx)
    while (_oxl_elf_strtab_refcount(t.get(), i) != 0)
      _oxl_elf_strtab_offset(t.get(), i);
  const std::string bytes = emitted(t.get());
  for (size_t i = 0; i < names.size(); i++) {
    const std::string &o = owner_of[names[i]];
    const oxl_size_type off = offsets[i];
    EXPECT_EQ(off, stored_at[o] + o.size() - names[i].size()) << names[i];
    ASSERT_LT(off, bytes.size());
    EXPECT_STREQ(bytes.c_str() + off, names[i].c_str());
  }
}

// Thousands of names much alike, many ending alike past their last eight
// bytes: each offset reads back its name, and the table is as small as
// sharing every tail with the longest name that ends with it makes it.
TEST(ElfStrtab, ManyNamesMuchAlikeShareEveryTailTheyCan)
{
  std::vector<std::string> names;
  for (int i = 0; i < 3000; i++) {
    names.push_back("m" + std::to_string(i % 700) + "_f" + std::to_string(i % 13));
    names.push_back(std::string(1, static_cast<char>('a' + i % 26)) + "_long_common_tail_" + std::to_string(i % 50));
    names.push_back(std::to_string(i % 37) + "_f" + std::to_string(i % 13));
    // Tails of more than eight bytes, added after the names they end.
    names.push_back("common_tail_" + std::to_string(i % 50));
  }
  expect_every_tail_shared(names);
}

// A table large enough to be sorted by several threads comes out as one
// sorted by the caller alone would: names ending in every byte, groups of
// very different sizes, tails shared past their last eight bytes.
TEST(ElfStrtab, ALargeTableSharesEveryTailItCan)
{
  std::vector<std::string> names;
  for (int i = 0; i < 60000; i++) {
    std::string n = "sym_" + std::to_string(i);
    if (i % 7 == 0)
      n += "_in_a_long_shared_tail";
    if (i % 11 == 0)
      n += static_cast<char>('A' + i % 58);
    names.push_back(n);
    if (i % 5 == 0)
      names.push_back(n.substr(n.size() / 2));  // a tail of one added before
  }
  expect_every_tail_shared(names);
}

TEST(ElfStrtab, ReferencesDecideWhatTakesSpace)
{
  Strtab t(_oxl_elf_strtab_init());
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "", false), 0u) << "the empty string is index 0";
  EXPECT_EQ(_oxl_elf_strtab_size(t.get()), 1u) << "before finalizing: the number of indices";
  const size_t abc = _oxl_elf_strtab_add(t.get(), "abc", true);
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "abc", true), abc);
  EXPECT_EQ(_oxl_elf_strtab_refcount(t.get(), abc), 2u);
  const size_t gone = _oxl_elf_strtab_add(t.get(), "gone", false);
  _oxl_elf_strtab_delref(t.get(), gone);
  EXPECT_EQ(_oxl_elf_strtab_refcount(t.get(), gone), 0u);

  // A snapshot taken with 3 indices; what comes after is rolled back.
  elf_strtab_save *save = _oxl_elf_strtab_save(t.get());
  ASSERT_NE(save, nullptr);
  const size_t later = _oxl_elf_strtab_add(t.get(), "later", false);
  EXPECT_EQ(later, 3u);
  _oxl_elf_strtab_addref(t.get(), abc);
  _oxl_elf_strtab_restore(t.get(), save);
  free(save);
  EXPECT_EQ(_oxl_elf_strtab_refcount(t.get(), abc), 2u);
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "next", false), 3u) << "the next new string takes the rolled-back index";
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "later", false), 4u) << "a rolled-back string comes back at the end";

  _oxl_elf_strtab_finalize(t.get());
  EXPECT_EQ(_oxl_elf_strtab_offset(t.get(), abc), _oxl_elf_strtab_offset(t.get(), abc));
  EXPECT_EQ(_oxl_elf_strtab_refcount(t.get(), abc), 0u) << "each offset query consumes a reference";
  EXPECT_EQ(_oxl_elf_strtab_offset(t.get(), 3), 5u);
  EXPECT_EQ(_oxl_elf_strtab_offset(t.get(), 4), 10u);
  EXPECT_EQ(emitted(t.get()), std::string("\0abc\0next\0later\0", 16)) << "\"gone\" takes no space";
}

TEST(ElfStrtab, TheEntryArrayDoublesAndAFailedGrowthKeepsTheTable)
{
  Strtab t(_oxl_elf_strtab_init());
  EXPECT_EQ(t->alloced, 64u);
  std::vector<std::string> names;
  for (int i = 1; i <= 64; i++)
    names.push_back("s" + std::to_string(i));
  for (const std::string &n : names)
    EXPECT_NE(_oxl_elf_strtab_add(t.get(), n.c_str(), false), ELF_STRTAB_FAILED);
  EXPECT_EQ(t->alloced, 128u) << "the 64th string grows the array";

  // A growth the allocator cannot give: the table stays as it was and the
  // string gets no index.
  elf_strtab_entry **array = t->array;
  const size_t size = t->size, alloced = t->alloced;
  t->size = t->alloced = size_t{1} << 62;
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "one more", false), ELF_STRTAB_FAILED);
  EXPECT_EQ(t->array, array);
  t->size = size;
  t->alloced = alloced;
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "s7", false), 7u) << "the table is still whole";
  const size_t more = _oxl_elf_strtab_add(t.get(), "one more", false);
  EXPECT_EQ(more, 65u) << "added again once it can be";
}

TEST(ElfStrtab, MisuseIsReportedAndRefused)
{
  AssertCount asserts;
  Strtab t(_oxl_elf_strtab_init());
  const size_t a = _oxl_elf_strtab_add(t.get(), "a", false);
  EXPECT_EQ(_oxl_elf_strtab_refcount(t.get(), 99), 0u);
  _oxl_elf_strtab_addref(t.get(), 99);
  _oxl_elf_strtab_delref(t.get(), 99);
  EXPECT_EQ(_oxl_elf_strtab_offset(t.get(), a), ELF_STRTAB_NO_OFFSET) << "no offsets before finalizing";
  _oxl_elf_strtab_finalize(t.get());
  EXPECT_EQ(_oxl_elf_strtab_offset(t.get(), 99), ELF_STRTAB_NO_OFFSET);
  EXPECT_EQ(_oxl_elf_strtab_offset(t.get(), a), 1u);
  // The finished table's lookup memory went to its sorting.
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "b", false), ELF_STRTAB_FAILED);
  EXPECT_EQ(_oxl_elf_strtab_add_hashed(t.get(), "a", _oxl_elf_strtab_hash(t.get(), "a")), ELF_STRTAB_FAILED);
  EXPECT_EQ(AssertCount::count(), 7);
}

}  // namespace

namespace {

// A program's symbol names come in families ("o12_f3", "o12_f4", ...) that
// the general key hash folds onto few values, each then found by comparing
// strings down a long chain: the table keeps the family apart.
TEST(ElfStrtab, NamesMuchAlikeKeepHashesOfTheirOwn)
{
  Strtab t(_oxl_elf_strtab_init());
  ASSERT_NE(t, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < 200; i++)
    for (int j = 0; j < 100; j++)
      names.push_back("o" + std::to_string(i) + "_f" + std::to_string(j));
  std::set<uint64_t> general;
  for (const std::string &n : names) {
    general.insert(oxl_hash_hash(n.c_str(), nullptr));
    _oxl_elf_strtab_add(t.get(), n.c_str(), true);
  }
  ASSERT_LT(general.size(), names.size() * 3 / 4) << "the family is one the general hash folds";
  std::set<uint64_t> kept;
  unsigned int longest = 0;
  for (unsigned int b = 0; b < t->table.size; b++) {
    unsigned int chain = 0;
    for (oxl_hash_entry *e = t->table.table[b]; e != nullptr; e = e->next, chain++)
      kept.insert(e->hash);
    longest = std::max(longest, chain);
  }
  EXPECT_EQ(kept.size(), names.size());
  EXPECT_LE(longest, 8u);
  // Each string is still found under its own index.
  EXPECT_EQ(_oxl_elf_strtab_add(t.get(), "o7_f42", false), 7u * 100 + 42 + 1);
}

}  // namespace

TEST(ElfStrtab, TheFileGetsTheSameBytesAsTheBuffer)
{
  // Names enough to fill the writer's buffer many times over, one of them
  // longer than the buffer itself.
  Strtab t(_oxl_elf_strtab_init());
  ASSERT_NE(t, nullptr);
  std::vector<size_t> idx;
  for (int i = 0; i < 20000; i++)
    idx.push_back(_oxl_elf_strtab_add(t.get(), ("name_" + std::to_string(i) + "_x").c_str(), true));
  const std::string huge(200000, 'h');
  idx.push_back(_oxl_elf_strtab_add(t.get(), huge.c_str(), true));
  idx.push_back(_oxl_elf_strtab_add(t.get(), "last", true));
  _oxl_elf_strtab_finalize(t.get());
  for (size_t i : idx)
    _oxl_elf_strtab_offset(t.get(), i);
  const std::string want = emitted(t.get());

  korvel_test::ScratchDir dir;
  const std::string path = dir.file("strtab");
  oxl *abfd = oxl_openw(path.c_str(), "elf32-little");
  ASSERT_NE(abfd, nullptr);
  ASSERT_EQ(oxl_seek(abfd, 3, SEEK_SET), 0);
  EXPECT_TRUE(_oxl_elf_strtab_emit(abfd, t.get()));
  EXPECT_TRUE(oxl_close_all_done(abfd));
  const std::string got = korvel_test::ScratchDir::read(path);
  ASSERT_EQ(got.size(), want.size() + 3);
  EXPECT_TRUE(got.compare(3, std::string::npos, want) == 0);
}

// A table kept as bytes answers every question as the whole one does, and
// one whose long names it only points at stays whole.
TEST(ElfStrtab, KeptAsBytesATableAnswersAsTheWholeOne)
{
  struct {
    std::vector<std::string> strings;  // the last one loses its reference
    bool kept;
  } cases[] = {
      {{"d", "bcd", "abcd", "x_function_name", "unction_name", "gone"}, true},
      {{std::string(100000, 'n'), "n", "m"}, false},
  };
  for (const auto &c : cases) {
    Strtab whole(_oxl_elf_strtab_init()), kept(_oxl_elf_strtab_init());
    ASSERT_TRUE(whole && kept);
    std::vector<size_t> idx;
    for (const std::string &s : c.strings) {
      idx.push_back(_oxl_elf_strtab_add(whole.get(), s.c_str(), false));
      EXPECT_EQ(_oxl_elf_strtab_add(kept.get(), s.c_str(), true), idx.back());
    }
    _oxl_elf_strtab_delref(whole.get(), idx.back());
    _oxl_elf_strtab_delref(kept.get(), idx.back());
    idx.pop_back();
    _oxl_elf_strtab_finalize(whole.get());
    _oxl_elf_strtab_finalize(kept.get());
    // Every other offset is asked for before the table is kept as bytes.
    std::vector<oxl_size_type> early;
    for (size_t n = 0; n < idx.size(); n += 2)
      early.push_back(_oxl_elf_strtab_offset(kept.get(), idx[n]));
    _oxl_elf_strtab_keep_bytes(kept.get());
    EXPECT_EQ(kept->text != nullptr, c.kept) << c.strings[0];
    ASSERT_EQ(_oxl_elf_strtab_size(kept.get()), _oxl_elf_strtab_size(whole.get()));
    for (size_t n = 0; n < idx.size(); n++) {
      const size_t i = idx[n];
      EXPECT_EQ(_oxl_elf_strtab_refcount(kept.get(), i), n % 2 == 0 ? 0u : 1u);
      const oxl_size_type off = _oxl_elf_strtab_offset(whole.get(), i);
      EXPECT_EQ(n % 2 == 0 ? early[n / 2] : _oxl_elf_strtab_offset(kept.get(), i), off);
      EXPECT_STREQ(_oxl_elf_strtab_text_at(kept.get(), off), _oxl_elf_strtab_text_at(whole.get(), off));
      EXPECT_STREQ(_oxl_elf_strtab_text_at(kept.get(), off + 1), _oxl_elf_strtab_text_at(whole.get(), off + 1));
    }
    const std::string want = emitted(whole.get());
    EXPECT_EQ(emitted(kept.get()), want);
    korvel_test::ScratchDir dir;
    const std::string path = dir.file("strtab");
    oxl *abfd = oxl_openw(path.c_str(), "elf32-little");
    ASSERT_NE(abfd, nullptr);
    EXPECT_TRUE(_oxl_elf_strtab_emit(abfd, kept.get()));
    EXPECT_TRUE(oxl_close_all_done(abfd));
    EXPECT_EQ(korvel_test::ScratchDir::read(path), want);

    // What a finished table refuses, a kept one refuses too; neither is
    // finalized twice.
    AssertCount asserts;
    EXPECT_EQ(_oxl_elf_strtab_add(kept.get(), "new", false), ELF_STRTAB_FAILED);
    _oxl_elf_strtab_addref(kept.get(), idx[1]);
    EXPECT_EQ(_oxl_elf_strtab_offset(kept.get(), idx[1]), _oxl_elf_strtab_offset(whole.get(), idx[1]));
    _oxl_elf_strtab_finalize(kept.get());
    _oxl_elf_strtab_keep_bytes(kept.get());
    EXPECT_EQ(AssertCount::count(), c.kept ? 6 : 5) << c.strings[0];
    EXPECT_EQ(_oxl_elf_strtab_size(kept.get()), want.size());
  }
}
