// Obstacks under a counting allocator: the chunk sizes asked for, which
// chunks are released when, alignment, empty objects, freeing back to an
// object, and the failure paths.
#include <support/obstack.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Records every chunk request and release.  A release is recorded by the
// chunk's size, read from its first word as the chunk functions of the
// block pool do.
struct Counter {
  // A request is recorded even when it is refused, so asked can hold more entries than chunks that
  // were ever handed out.
  std::vector<size_t> asked;
  std::vector<size_t> released;
  bool fail = false;
  // Chunks handed out and not yet returned. TearDown expects 0, so a test that leaks a chunk fails
  // there.
  size_t live = 0;
};

// The first argument is the Counter that begin() passed to _obstack_begin_1, which reaches both
// callbacks on every call.
void *counted_alloc(void *arg, size_t size)
{
  auto *c = static_cast<Counter *>(arg);
  c->asked.push_back(size);
  if (c->fail)
    return nullptr;
  ++c->live;
  return malloc(size);
}

void counted_release(void *arg, void *block)
{
  auto *c = static_cast<Counter *>(arg);
  // The first word of a chunk holds the address just past its end, so end minus block is the size
  // that was asked for. It has to be read before free() gives up the memory.
  char *end = *static_cast<char **>(block);
  c->released.push_back(static_cast<size_t>(end - static_cast<char *>(block)));
  --c->live;
  free(block);
}

uintptr_t addr(const void *p)
{
  return reinterpret_cast<uintptr_t>(p);
}

// Each test calls begin() itself, so it can choose chunk size and alignment; h starts zeroed and
// counter empty. TearDown releases whatever the test left on h and then checks the balance of
// chunks.
class ObstackTest : public ::testing::Test {
protected:
  void begin(size_t size = 0, size_t alignment = 0)
  {
    // A failed ASSERT leaves only begin(), not the test that called it.
    ASSERT_EQ(_obstack_begin_1(&h, size, alignment, counted_alloc, counted_release, &counter), 1);
  }
  void TearDown() override
  {
    // A test that never calls begin() leaves the zeroed current_chunk null, and there is nothing
    // to release.
    if (h.current_chunk != nullptr)
      obstack_free(&h, nullptr);
    EXPECT_EQ(counter.live, 0u);
  }
  obstack h{};
  Counter counter;
};

TEST_F(ObstackTest, DefaultBeginGives4064ByteChunksAnd16ByteAlignment)
{
  begin();
  EXPECT_EQ(counter.asked, std::vector<size_t>{4064});
  EXPECT_EQ(h.default_chunk_bytes, 4064u);
  EXPECT_EQ(h.align_mask, 15u);
  EXPECT_EQ(h.flags, OBSTACK_EXTRA_ARG);
  uintptr_t chunk = addr(h.current_chunk);
  // Rounds the first address after the chunk header up to a multiple of 16: an offset of 17 would
  // become 32, while 16 would stay 16.
  EXPECT_EQ(addr(h.object_start), (chunk + sizeof(obstack_chunk) + 15) & ~uintptr_t(15));
  EXPECT_EQ(h.object_start, h.free_pos);
  EXPECT_EQ(addr(h.chunk_end), chunk + 4064);
  EXPECT_EQ(h.current_chunk->end, h.chunk_end);
  EXPECT_EQ(h.current_chunk->previous, nullptr);
  EXPECT_EQ(_obstack_memory_used(&h), 4064u);
}

TEST_F(ObstackTest, PlainAllocatorPairWithoutExtraArgument)
{
  obstack plain{};
  obstack_init(&plain);
  EXPECT_EQ(plain.flags & OBSTACK_EXTRA_ARG, 0);
  // The source goes on with 'd' after the three copied bytes, so the comparison holds only if the
  // copy adds its own terminator.
  char *s = obstack_copy_string(&plain, "abcdef", 3);
  EXPECT_STREQ(s, "abc");
  obstack_free(&plain, nullptr);
}

// The growth rule: object + new bytes + alignment slack + object/8 + 100,
// never below the default chunk size; an object that was all its chunk
// held takes the chunk with it.
TEST_F(ObstackTest, NewChunkSizesAndReleaseOfChunksHoldingOnlyTheObject)
{
  begin();
  std::string text(8000, 'x');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + i % 26);
  obstack_grow(&h, text.data(), text.size());  // 0 + 8000 + 15 + 0 + 100
  _obstack_newchunk(&h, 1);                    // 8000 + 1 + 15 + 1000 + 100
  EXPECT_EQ(counter.asked, (std::vector<size_t>{4064, 8115, 9116}));
  // The first chunk held nothing but the still empty object, and the second nothing but the 8000
  // bytes. Each is given back once the object has moved, which is why the 9116-byte chunk has no
  // predecessor.
  EXPECT_EQ(counter.released, (std::vector<size_t>{4064, 8115}));
  EXPECT_EQ(std::string(static_cast<char *>(obstack_base(&h)), obstack_object_size(&h)), text);
  EXPECT_EQ(h.current_chunk->previous, nullptr);

  // A small request: the default chunk size wins.
  obstack_free(&h, nullptr);
  begin(20000);
  // The rule gives only 2 + 1 + 15 + 0 + 100 = 118 bytes here, far below the default of 20000.
  obstack_grow(&h, "ab", 2);
  _obstack_newchunk(&h, 1);
  EXPECT_EQ(counter.asked.back(), 20000u);
}

TEST_F(ObstackTest, ChunkWithEarlierObjectsOrMaybeEmptyStaysInTheChain)
{
  struct Case {
    const char *name;
    bool earlier_object;  // a finished object before the growing one
    // An empty object's address is also the start of the next object. Releasing the chunk would
    // leave that address dangling, so the chunk must stay although no bytes in it are in use.
    bool empty_finish;    // an empty object finished first
  };
  const Case cases[] = {
      {"earlier object", true, false},
      {"empty object finished", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is overwritten in place, so the address that begin() hands out stays the same.
    // This relies on the obstack_free at the end of the previous round: with chunks still out,
    // live would no longer balance.
    counter = Counter{};
    begin();
    obstack_chunk *first = h.current_chunk;
    char *kept = nullptr;
    if (c.earlier_object)
      kept = obstack_copy_string(&h, "keep", 4);
    if (c.empty_finish)
      obstack_finish(&h);
    // The growing object is empty in both cases, so the second chunk takes 5000 + 15 + 0 + 100 =
    // 5115 bytes and the total in use is 4064 + 5115 = 9179.
    obstack_blank(&h, 5000);
    EXPECT_TRUE(counter.released.empty());
    EXPECT_EQ(h.current_chunk->previous, first);
    EXPECT_EQ(_obstack_memory_used(&h), 4064u + counter.asked.back());
    if (kept != nullptr) {
      EXPECT_STREQ(kept, "keep");
    }
    obstack_free(&h, nullptr);
    EXPECT_EQ(counter.released.size(), 2u);
  }
}

TEST_F(ObstackTest, FinishingAnEmptyObjectSetsMaybeEmpty)
{
  begin();
  void *a = obstack_finish(&h);
  EXPECT_TRUE(h.flags & OBSTACK_MAYBE_EMPTY);
  EXPECT_EQ(a, obstack_base(&h));
  // Finishing an object of no bytes does not move the start, so the next object gets the same
  // address as the empty one.
  obstack_grow_byte(&h, 'z');
  EXPECT_EQ(obstack_finish(&h), a);
}

TEST_F(ObstackTest, FinishAlignsTheNextObjectOnAbsoluteAddresses)
{
  struct Case {
    size_t alignment;
    size_t first_size;
  };
  // With a aligned, b is expected at a + 16, a + 3, a + 8, a + 8 and a + 128 in turn. Alignment 0
  // selects the default of 16, and alignment 1 gives mask 0, which means no padding at all.
  const Case cases[] = {{0, 3}, {1, 3}, {4, 5}, {8, 1}, {64, 65}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alignment);
    counter = Counter{};
    begin(0, c.alignment);
    size_t mask = c.alignment == 0 ? 15 : c.alignment - 1;
    char *a = static_cast<char *>(obstack_alloc(&h, c.first_size));
    char *b = static_cast<char *>(obstack_alloc(&h, 1));
    EXPECT_EQ(addr(a) & mask, 0u);
    EXPECT_EQ(addr(b), (addr(a) + c.first_size + mask) & ~uintptr_t(mask));
    obstack_free(&h, nullptr);
  }
}

TEST_F(ObstackTest, FinishAtTheChunkEndStopsThere)
{
  // Chunks come 16-aligned from malloc, so a 4072-byte chunk ends 8 bytes
  // past a 16-byte boundary: aligning the last free byte passes the end.
  begin(4072, 16);
  // The free position is then chunk + 4071. Rounding up would give chunk + 4080, past the end at
  // chunk + 4072, so it is cut back to the end.
  obstack_alloc(&h, obstack_room(&h) - 1);
  EXPECT_EQ(h.free_pos, h.chunk_end);
  EXPECT_EQ(h.object_start, h.chunk_end);
}

TEST_F(ObstackTest, FreeingBackToAnObjectReleasesLaterChunks)
{
  begin();
  char *a = obstack_copy_string(&h, "first", 5);
  char *b = obstack_copy_string(&h, "second", 6);
  obstack_blank(&h, 6000);
  char *big = static_cast<char *>(obstack_finish(&h));
  // big lies in the current chunk and b in the one before it, so the query has to follow the chain
  // of chunks and not look at the newest alone.
  EXPECT_EQ(_obstack_allocated_p(&h, big), 1);
  EXPECT_EQ(_obstack_allocated_p(&h, b), 1);
  int outside = 0;
  EXPECT_EQ(_obstack_allocated_p(&h, &outside), 0);

  // b lives in the first chunk, so the 6115-byte chunk made for the blank goes and the first
  // becomes current again. After such a switch it is unknown whether an empty object sits in that
  // chunk, hence the flag.
  obstack_free(&h, b);
  EXPECT_EQ(counter.released, (std::vector<size_t>{counter.asked[1]}));
  EXPECT_TRUE(h.flags & OBSTACK_MAYBE_EMPTY);
  EXPECT_EQ(obstack_base(&h), b);
  EXPECT_EQ(obstack_next_free(&h), b);
  EXPECT_STREQ(a, "first");
  // Within the current chunk the free is inline.
  obstack_free(&h, a);
  EXPECT_EQ(counter.released.size(), 1u);
  EXPECT_EQ(obstack_base(&h), a);
  EXPECT_EQ(_obstack_memory_used(&h), 4064u);
}

TEST_F(ObstackTest, FreeingTheEndOfAChunkKeepsThatChunk)
{
  begin();
  // Taking all the room leaves the next object starting exactly at chunk_end, an address that
  // still has to count as part of this chunk.
  obstack_alloc(&h, obstack_room(&h));
  char *end = h.chunk_end;
  EXPECT_EQ(obstack_base(&h), end);
  obstack_blank(&h, 100);
  obstack_finish(&h);
  // Without a second chunk the free below would have nothing to release and the test would prove
  // nothing.
  ASSERT_NE(h.chunk_end, end);
  obstack_free(&h, end);
  EXPECT_EQ(h.chunk_end, end);
  EXPECT_EQ(obstack_base(&h), end);
  EXPECT_EQ(counter.released.size(), 1u);
  EXPECT_EQ(_obstack_memory_used(&h), 4064u);
}

TEST_F(ObstackTest, FreeingNullReleasesEveryChunkAndMayBeRepeated)
{
  begin();
  obstack_blank(&h, 5000);
  obstack_finish(&h);
  obstack_blank(&h, 9000);
  // Of the three chunks asked for, the first was already given back when the 5000 bytes outgrew
  // it. This call releases the other two, and the repeated call finds an empty chain.
  _obstack_free(&h, nullptr);
  EXPECT_EQ(counter.released.size(), counter.asked.size());
  EXPECT_EQ(counter.live, 0u);
  _obstack_free(&h, nullptr);
  EXPECT_EQ(counter.released.size(), counter.asked.size());
  EXPECT_EQ(_obstack_memory_used(&h), 0u);
}

TEST_F(ObstackTest, FreeingAForeignAddressAborts)
{
  begin();
  int outside = 0;
  // The statement runs in a child process, so h is intact in the parent and TearDown can release
  // it.
  EXPECT_DEATH(_obstack_free(&h, &outside), "");
}

TEST_F(ObstackTest, ByteAtATimeGrowthKeepsTheTextAndMovesRarely)
{
  begin();
  const size_t n = 200000;
  for (size_t i = 0; i < n; ++i)
    obstack_grow_byte(&h, static_cast<int>('A' + i % 23));
  obstack_grow_byte(&h, 0);
  const char *s = static_cast<char *>(obstack_finish(&h));
  // ASSERT stops at the first wrong byte, where EXPECT could report up to 200000 failures.
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(s[i], static_cast<char>('A' + i % 23)) << i;
  // Each move adds an eighth: far fewer chunks than bytes.
  EXPECT_LT(counter.asked.size(), 60u);
  // The text is a single object that was all each old chunk held, so every move released the chunk
  // it left.
  EXPECT_EQ(counter.live, 1u);
}

TEST_F(ObstackTest, PointersAndIntsGrowUnalignedWithMaskZero)
{
  begin(0, 1);
  obstack_grow_byte(&h, 'x');
  int value = 0x12345678;
  obstack_int_grow(&h, value);
  obstack_ptr_grow(&h, &value);
  // With 4-byte ints and 8-byte pointers this is 1 + 4 + 8 = 13: nothing is padded, so the int
  // starts at offset 1 and the pointer at offset 5.
  EXPECT_EQ(obstack_object_size(&h), 1 + sizeof(int) + sizeof(void *));
  char *p = static_cast<char *>(obstack_finish(&h));
  int got_int;
  void *got_ptr;
  // The values sit at unaligned addresses, so they are copied out with memcpy and not read through
  // a cast pointer.
  memcpy(&got_int, p + 1, sizeof got_int);
  memcpy(&got_ptr, p + 1 + sizeof(int), sizeof got_ptr);
  EXPECT_EQ(got_int, value);
  EXPECT_EQ(got_ptr, &value);
  EXPECT_EQ(obstack_base(&h), p + 1 + sizeof(int) + sizeof(void *));
}

TEST_F(ObstackTest, AllocationFailureEndsTheProgramWithTheMessage)
{
  begin();
  // Set only after begin(), so h already owns its first chunk. Each EXPECT_EXIT below runs in a
  // child process, which leaves h and the counts in the parent as they were.
  counter.fail = true;
  EXPECT_EXIT(obstack_blank(&h, 100000), ::testing::ExitedWithCode(1), "^memory exhausted\n$");
  // SIZE_MAX - 4 plus the slack of 15 and the extra 100 does not fit in size_t; such a request
  // must end the same way as a refused one.
  EXPECT_EXIT(_obstack_newchunk(&h, SIZE_MAX - 4), ::testing::ExitedWithCode(1), "^memory exhausted\n$");
  obstack other{};
  EXPECT_EXIT(_obstack_begin_1(&other, 0, 0, counted_alloc, counted_release, &counter), ::testing::ExitedWithCode(1),
              "^memory exhausted\n$");
}

}  // namespace
