#include <trove/objalloc.h>

#include "testutil.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The arena's chunks start with {next, recorded current_ptr}.
struct ChunkHeader {
  ChunkHeader *next;
  char *current_ptr;
};

std::vector<ChunkHeader *> chunks(const objalloc *o)
{
  std::vector<ChunkHeader *> out;
  for (auto *c = static_cast<ChunkHeader *>(o->chunks); c; c = c->next)
    out.push_back(c);
  return out;
}

char *alloc(objalloc *o, size_t n)
{
  return static_cast<char *>(objalloc_alloc(o, n));
}

constexpr unsigned kUsable = 4048;

TEST(Objalloc, FreshArenaHasOneSmallChunk)
{
  objalloc *o = objalloc_create();
  ASSERT_NE(o, nullptr);
  auto cs = chunks(o);
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0]->current_ptr, nullptr);
  EXPECT_EQ(o->current_ptr, reinterpret_cast<char *>(cs[0]) + 16);
  EXPECT_EQ(o->current_space, kUsable);
  objalloc_free(o);
}

TEST(Objalloc, RequestsAreRoundedAndAligned)
{
  objalloc *o = objalloc_create();
  char *zero1 = alloc(o, 0);
  char *zero2 = alloc(o, 0);
  char *one = alloc(o, 1);
  char *nine = alloc(o, 9);
  char *next = alloc(o, 8);
  EXPECT_EQ(zero2 - zero1, 8);
  EXPECT_EQ(one - zero2, 8);
  EXPECT_EQ(nine - one, 8);
  EXPECT_EQ(next - nine, 16);
  for (char *p : {zero1, zero2, one, nine, next})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  EXPECT_EQ(o->current_space, kUsable - 48);
  objalloc_free(o);
}

TEST(Objalloc, SizesThatWrapGiveNull)
{
  objalloc *o = objalloc_create();
  char *before = o->current_ptr;
  EXPECT_EQ(objalloc_alloc(o, SIZE_MAX), nullptr);
  EXPECT_EQ(objalloc_alloc(o, SIZE_MAX - 6), nullptr);
  EXPECT_EQ(objalloc_alloc(o, SIZE_MAX - 20), nullptr);
  EXPECT_EQ(o->current_ptr, before);
  EXPECT_EQ(chunks(o).size(), 1u);
  objalloc_free(o);
}

TEST(Objalloc, FullChunkThenNextSmallChunk)
{
  objalloc *o = objalloc_create();
  char *all = alloc(o, kUsable);
  EXPECT_EQ(all, reinterpret_cast<char *>(chunks(o)[0]) + 16);
  EXPECT_EQ(o->current_space, 0u);
  char *more = alloc(o, 8);
  auto cs = chunks(o);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0]->current_ptr, nullptr);
  EXPECT_EQ(more, reinterpret_cast<char *>(cs[0]) + 16);
  EXPECT_EQ(o->current_space, kUsable - 8);
  objalloc_free(o);
}

TEST(Objalloc, BigRequestGetsItsOwnChunkAndKeepsTheSmallOne)
{
  objalloc *o = objalloc_create();
  alloc(o, kUsable - 96);
  ASSERT_EQ(o->current_space, 96u);
  char *mark = o->current_ptr;

  // 511 rounds to 512: a big chunk of its own.
  char *big = alloc(o, 511);
  auto cs = chunks(o);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(big, reinterpret_cast<char *>(cs[0]) + 16);
  EXPECT_EQ(cs[0]->current_ptr, mark);
  EXPECT_EQ(o->current_ptr, mark);
  EXPECT_EQ(o->current_space, 96u);
  memset(big, 0xAB, 511);

  // The old chunk still serves what fits ...
  EXPECT_EQ(alloc(o, 96), mark);
  // ... and 500 (504 rounded) opens a new small chunk.
  char *mid = alloc(o, 500);
  cs = chunks(o);
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0]->current_ptr, nullptr);
  EXPECT_EQ(mid, reinterpret_cast<char *>(cs[0]) + 16);
  EXPECT_EQ(o->current_space, kUsable - 504);
  objalloc_free(o);
}

TEST(Objalloc, FreeingTheFirstObjectEmptiesTheArena)
{
  objalloc *o = objalloc_create();
  char *first = alloc(o, 24);
  for (int i = 0; i < 50; i++)
    alloc(o, 300 + 37 * i);
  alloc(o, 10000);
  ASSERT_GT(chunks(o).size(), 3u);
  objalloc_free_block(o, first);
  ASSERT_EQ(chunks(o).size(), 1u);
  EXPECT_EQ(o->current_ptr, first);
  EXPECT_EQ(o->current_space, kUsable);
  EXPECT_EQ(alloc(o, 24), first);
  objalloc_free(o);
}

TEST(Objalloc, FreeBlockKeepsBigChunksMadeBeforeTheBlock)
{
  objalloc *o = objalloc_create();
  alloc(o, 3000);
  char *b = alloc(o, 600);  // 448 bytes left
  char *big1 = alloc(o, 1000);
  char *c = alloc(o, 200);  // 248 left
  char *big2 = alloc(o, 600);
  ASSERT_EQ(chunks(o).size(), 3u);
  memset(big1, 1, 1000);
  memset(big2, 2, 600);

  // big2 came after c and goes; big1 was made just before c and stays.
  objalloc_free_block(o, c);
  auto cs = chunks(o);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(reinterpret_cast<char *>(cs[0]) + 16, big1);
  EXPECT_EQ(o->current_ptr, c);
  EXPECT_EQ(o->current_space, 448u);
  EXPECT_EQ(big1[999], 1);

  objalloc_free_block(o, b);
  ASSERT_EQ(chunks(o).size(), 1u);
  EXPECT_EQ(o->current_ptr, b);
  EXPECT_EQ(o->current_space, 1048u);
  objalloc_free(o);
}

TEST(Objalloc, FreeingABigBlockRestoresItsRecordedPointer)
{
  objalloc *o = objalloc_create();
  alloc(o, kUsable - 64);
  char *mark = o->current_ptr;
  char *big = alloc(o, 2000);
  alloc(o, 64);    // fills the first chunk
  alloc(o, 100);   // second small chunk
  alloc(o, 5000);  // another big chunk
  ASSERT_EQ(chunks(o).size(), 4u);
  objalloc_free_block(o, big);
  auto cs = chunks(o);
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(o->current_ptr, mark);
  EXPECT_EQ(o->current_space, 64u);
  EXPECT_EQ(alloc(o, 64), mark);
  objalloc_free(o);
}

// Random allocations and rewinds against a model: every live block keeps
// its contents, freed blocks are handed out again, and under the address
// sanitizer every freed chunk really is gone.
TEST(Objalloc, RandomRewindsKeepLiveBlocks)
{
  std::mt19937 rng(12345);
  objalloc *o = objalloc_create();
  struct Block {
    unsigned char *p;
    size_t n;
    unsigned char fill;
  };
  std::vector<Block> live;
  for (int step = 0; step < 4000; step++) {
    if (!live.empty() && rng() % 10 == 0) {
      size_t keep = rng() % live.size();
      Block b = live[keep];
      objalloc_free_block(o, b.p);
      live.resize(keep);
      // A block that fits where the freed one began lands there again.
      if (b.n < 512 || o->current_space >= ((b.n + 7) & ~size_t(7))) {
        unsigned char *again = static_cast<unsigned char *>(objalloc_alloc(o, b.n));
        EXPECT_EQ(again, b.p) << "step " << step;
        memset(again, b.fill, b.n);
        live.push_back({again, b.n, b.fill});
      }
      continue;
    }
    size_t n = rng() % 4 == 0 ? rng() % 6000 : rng() % 200;
    auto *p = static_cast<unsigned char *>(objalloc_alloc(o, n));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    unsigned char fill = static_cast<unsigned char>(step);
    memset(p, fill, n);
    live.push_back({p, n, fill});
  }
  for (const Block &b : live)
    for (size_t i = 0; i < b.n; i++)
      ASSERT_EQ(b.p[i], b.fill);
  objalloc_free(o);
}

TEST(ObjallocDeathTest, FreeingForeignMemoryAborts)
{
  trove_test::prepare_death_test();
  EXPECT_DEATH(
      {
        objalloc *o = objalloc_create();
        alloc(o, 16);
        static char foreign[64];
        objalloc_free_block(o, foreign);
      },
      "");
}

}  // namespace

namespace {

// An arena of larger chunks: what fits is carved from its first chunk, new
// small chunks are that size too, and rewinds measure space by it.
TEST(Objalloc, SizedArenaUsesItsChunkSize)
{
  struct Case {
    size_t asked;
    unsigned usable;
  };
  const Case cases[] = {
      {100, kUsable},                      // smaller than usual: the usual size
      {16384 - 32, 16384 - 48},            // larger than usual
      {size_t(1) << 30, (1u << 20) - 16},  // capped
  };
  for (const Case &c : cases) {
    objalloc *o = objalloc_create_sized(c.asked);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->current_space, c.usable) << c.asked;
    char *first = alloc(o, 3280);
    EXPECT_EQ(chunks(o).size(), 1u) << c.asked;
    EXPECT_EQ(first, reinterpret_cast<char *>(chunks(o)[0]) + 16);
    alloc(o, c.usable);  // a big chunk of its own
    char *rest = alloc(o, c.usable - 3280);
    EXPECT_EQ(rest, first + 3280) << c.asked;
    EXPECT_EQ(o->current_space, 0u);
    char *next = alloc(o, 8);  // a new small chunk of the same size
    EXPECT_EQ(o->current_space, c.usable - 8) << c.asked;
    memset(next, 1, 8);
    objalloc_free_block(o, rest);
    EXPECT_EQ(o->current_ptr, rest);
    EXPECT_EQ(o->current_space, c.usable - 3280) << c.asked;
    objalloc_free_block(o, first);
    ASSERT_EQ(chunks(o).size(), 1u);
    EXPECT_EQ(o->current_space, c.usable);
    objalloc_free(o);
  }
}

}  // namespace

namespace {

// An arena whose first chunk is smaller than the rest: it holds what fits,
// the next request opens a chunk of the usual size, and rewinding into
// either measures the space left by that chunk's own size.
TEST(Objalloc, SmallFirstChunkThenUsualChunks)
{
  struct Case {
    size_t first;
    size_t chunk;
    unsigned first_usable;
    unsigned usable;
  };
  const Case cases[] = {
      {32 + 8 * 16, 8192 - 32, 8 * 16 + 16, 8192 - 48},  // buckets and a little more
      {1, 8192 - 32, 8, 8192 - 48},                      // the header and one object at least
      {20000, 8192 - 32, 8192 - 48, 8192 - 48},          // never more than the others
  };
  for (const Case &c : cases) {
    objalloc *o = objalloc_create_small(c.first, c.chunk);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->current_space, c.first_usable) << c.first;
    char *first = alloc(o, c.first_usable);
    memset(first, 1, c.first_usable);
    EXPECT_EQ(o->current_space, 0u);
    char *second = alloc(o, 40);  // a chunk of the usual size
    ASSERT_EQ(chunks(o).size(), 2u) << c.first;
    EXPECT_EQ(o->current_space, c.usable - 40) << c.first;
    memset(second, 2, 40);
    char *third = alloc(o, 24);
    objalloc_free_block(o, third);
    EXPECT_EQ(o->current_ptr, third);
    EXPECT_EQ(o->current_space, c.usable - 40) << c.first;
    objalloc_free_block(o, first);
    ASSERT_EQ(chunks(o).size(), 1u) << c.first;
    EXPECT_EQ(o->current_ptr, first);
    EXPECT_EQ(o->current_space, c.first_usable) << c.first;
    objalloc_free(o);
    // A freed arena kept for reuse goes only to one of the same sizes: an
    // arena of usual chunks never gets the small first chunk.
    objalloc *usual = objalloc_create_sized(c.chunk);
    ASSERT_NE(usual, nullptr);
    EXPECT_EQ(usual->current_space, c.usable);
    memset(alloc(usual, c.usable), 3, c.usable);
    objalloc_free(usual);
  }
}

}  // namespace

TEST(Objalloc, ThousandsOfArenasKeepTheirOwnMemory)
{
  // Past a few hundred arenas of the pooled size alive their records come
  // from a pool and go back to it: each arena keeps what it holds, its
  // whole first chunk and the chunk after it, while others of both sizes
  // come and go, and a freed record serves a new arena.
  struct Arena {
    objalloc *o;
    uint32_t *words, *more;
    uint32_t mark;
  };
  constexpr size_t pooled_words = (OBJALLOC_POOLED_FIRST - 16) / sizeof(uint32_t);
  constexpr size_t more_words = 500;
  std::vector<Arena> arenas;
  uint32_t next_mark = 1;
  auto fill = [](objalloc *o, size_t n, uint32_t mark) {
    auto *words = static_cast<uint32_t *>(objalloc_alloc(o, n * sizeof(uint32_t)));
    if (words != nullptr)
      for (size_t i = 0; i < n; i++)
        words[i] = mark ^ static_cast<uint32_t>(i);
    return words;
  };
  auto make = [&] {
    const uint32_t mark = next_mark++;
    const bool pooled = mark % 3 != 0;
    objalloc *o = pooled ? objalloc_create_small(OBJALLOC_POOLED_FIRST, 4096 - 32) : objalloc_create();
    ASSERT_NE(o, nullptr);
    uint32_t *words = fill(o, pooled ? pooled_words : 1000, mark);
    ASSERT_NE(words, nullptr);
    uint32_t *more = fill(o, more_words, ~mark);
    ASSERT_NE(more, nullptr);
    arenas.push_back({o, words, more, mark});
  };
  auto intact = [&](const Arena &a) {
    const size_t n = a.mark % 3 != 0 ? pooled_words : 1000;
    for (size_t i = 0; i < n; i++)
      if (a.words[i] != (a.mark ^ static_cast<uint32_t>(i)))
        return false;
    for (size_t i = 0; i < more_words; i++)
      if (a.more[i] != (~a.mark ^ static_cast<uint32_t>(i)))
        return false;
    return true;
  };
  for (int i = 0; i < 3000; i++)
    make();
  // Every other arena goes, then as many new ones come.
  std::vector<Arena> kept;
  for (size_t i = 0; i < arenas.size(); i++) {
    if (i % 2 == 0)
      objalloc_free(arenas[i].o);
    else
      kept.push_back(arenas[i]);
  }
  arenas = kept;
  for (int i = 0; i < 1500; i++)
    make();
  for (const Arena &a : arenas)
    EXPECT_TRUE(intact(a)) << a.mark;
  for (const Arena &a : arenas)
    objalloc_free(a.o);
}

TEST(Objalloc, HugeBlocksAreAlignedAndZero)
{
  const size_t size = 2 * OBJALLOC_HUGE_PAGE;
  auto *p = static_cast<unsigned char *>(objalloc_map_huge(size));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % OBJALLOC_HUGE_PAGE, 0u);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[size - 1], 0);
  memset(p, 0xa5, size);
  objalloc_unmap_huge(p, size);
}
