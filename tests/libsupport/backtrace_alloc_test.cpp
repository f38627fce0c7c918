// The backtrace allocator: its bounded free list, what goes back to the
// system, vector growth, and the library's sort.
#include "backtrace-internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Drives the allocator, the growing vector and the sort of the backtrace library directly and
// checks the exact state the calls leave behind. Several tests start from a zeroed context, hand
// it blocks or let it map pages, and then compare a snapshot of the free list, taken from the head
// through next as (address, size) pairs. A list entry lives inside the freed block itself, so
// listed memory must stay mapped until the last snapshot is taken.
std::vector<std::pair<void *, size_t>> free_list(const backtrace_context &st)
{
  std::vector<std::pair<void *, size_t>> out;
  for (backtrace_free_block *p = st.free_list; p != nullptr; p = p->next)
    out.push_back({p, p->size});
  return out;
}

struct Errors {
  std::vector<std::pair<std::string, int>> seen;
  // The static function reaches its object through data. Reports are kept in order, so comparing
  // seen as a whole also proves that there were no others.
  static void cb(void *data, const char *msg, int errnum)
  {
    static_cast<Errors *>(data)->seen.push_back({msg, errnum});
  }
};

// A state whose free list starts empty.
backtrace_context empty_state()
{
  backtrace_context st;
  // Zero bytes make the list head null, so whatever a test later finds on the list was put there
  // by its own calls.
  memset(&st, 0, sizeof st);
  return st;
}

TEST(BacktraceAlloc, FreeListKeepsSixteenBlocksAndTradesItsSmallest)
{
  struct Case {
    size_t last;       // size of the block freed after seventeen of 32 bytes
    bool last_listed;  // it replaced the first smallest entry from the head
  };
  for (Case c : {Case{16, false}, Case{32, false}, Case{64, true}}) {
    alignas(16) static char arena[18 * 64];
    backtrace_context st = empty_state();
    // Frees one block more than the list holds. The seventeenth is no larger than the smallest
    // entry, so it is not listed and the sixteenth stays at the head.
    for (int i = 0; i < 17; i++)
      backtrace_free(&st, arena + i * 64, 32, nullptr, nullptr);
    auto before = free_list(st);
    ASSERT_EQ(before.size(), 16u);
    // The head is the newest listed block: the sixteenth.
    EXPECT_EQ(before.front().first, arena + 15 * 64);
    backtrace_free(&st, arena + 17 * 64, c.last, nullptr, nullptr);
    auto after = free_list(st);
    ASSERT_EQ(after.size(), 16u) << c.last;
    if (c.last_listed) {
      EXPECT_EQ(after.front(), std::make_pair(static_cast<void *>(arena + 17 * 64), c.last));
      // With sixteen equal entries the first smallest is the head itself, so only that one is
      // traded and the other fifteen keep their order.
      EXPECT_EQ(std::vector(after.begin() + 1, after.end()), std::vector(before.begin() + 1, before.end()));
    } else {
      EXPECT_EQ(after, before) << c.last;
    }
  }
}

TEST(BacktraceAlloc, LargePageBlocksAreUnmappedOthersListed)
{
  size_t page = static_cast<size_t>(getpagesize());
  // Only the first case meets all conditions. The others each miss one: 70000 is not a whole
  // number of pages, four pages are too few, and offset 8 is not on a page boundary.
  struct Case {
    size_t offset;  // from a page boundary
    size_t size;
    bool unmapped;
  };
  for (Case c :
       {Case{0, 16 * page, true}, Case{0, 70000, false}, Case{0, 4 * page, false}, Case{8, 16 * page, false}}) {
    size_t len = 32 * page;
    void *map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *block = static_cast<char *>(map) + c.offset;
    backtrace_context st = empty_state();
    backtrace_free(&st, block, c.size, nullptr, nullptr);
    unsigned char vec;
    // The errno check matters: ENOMEM means that the page is not mapped, while the block at offset
    // 8 makes mincore fail with EINVAL because its address is not page-aligned.
    bool gone = mincore(block, 1, &vec) != 0 && errno == ENOMEM;
    EXPECT_EQ(gone, c.unmapped) << c.size;
    EXPECT_EQ(free_list(st).size(), c.unmapped ? 0u : 1u) << c.size;
    // Comes after the snapshot, because a listed block keeps its entry inside this mapping.
    // Unmapping a range that is already partly gone is not an error.
    munmap(map, len);
  }
}

TEST(BacktraceAlloc, AllocationSplitsListedBlocks)
{
  // Requests round up to a multiple of 8: asking 20 of 64 takes 24 and lists 40. Asking 24 of 32
  // leaves 8 bytes, too few for an entry's pointer and size on a 64-bit system, so they are
  // dropped.
  struct Case {
    size_t block, ask;
    size_t rest;  // bytes listed again after the rounded request (0: dropped)
  };
  for (Case c : {Case{64, 24, 40}, Case{64, 20, 40}, Case{32, 24, 0}, Case{64, 64, 0}}) {
    alignas(16) static char arena[128];
    backtrace_context st = empty_state();
    backtrace_free(&st, arena, c.block, nullptr, nullptr);
    void *p = backtrace_alloc(&st, c.ask, nullptr, nullptr);
    EXPECT_EQ(p, arena);
    auto list = free_list(st);
    if (c.rest == 0) {
      EXPECT_TRUE(list.empty()) << c.block << " " << c.ask;
    } else {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0], std::make_pair(static_cast<void *>(arena + c.block - c.rest), c.rest));
    }
  }
}

TEST(BacktraceAlloc, FreshPagesAndRefusedSizes)
{
  Errors e;
  backtrace_context st = empty_state();
  size_t page = static_cast<size_t>(getpagesize());
  auto *p = static_cast<char *>(backtrace_alloc(&st, 100, Errors::cb, &e));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
  // The rest of the page, after the request rounded to 8, is listed.
  EXPECT_EQ(free_list(st), (std::vector<std::pair<void *, size_t>>{{p + 104, page - 104}}));
  // This size still rounds to a multiple of 8 without wrapping, but no count of whole pages that
  // fits in size_t can hold it.
  EXPECT_EQ(backtrace_alloc(&st, SIZE_MAX - 8, Errors::cb, &e), nullptr);
  EXPECT_EQ(e.seen, (std::vector<std::pair<std::string, int>>{{"mmap", ENOMEM}}));
}

TEST(BacktraceAlloc, NewStateHoldsTheRestOfItsPage)
{
  backtrace_context *st = backtrace_create_state("prog", 0, Errors::cb, nullptr);
  ASSERT_NE(st, nullptr);
  EXPECT_STREQ(st->executable_name, "prog");
  EXPECT_EQ(st->fileline_lookup, nullptr);
  auto list = free_list(*st);
  ASSERT_EQ(list.size(), 1u);
  // The state is carved from the page by the same allocator, so its size counts rounded up to 8.
  size_t used = (sizeof(backtrace_context) + 7) & ~size_t{7};
  EXPECT_EQ(list[0], std::make_pair(static_cast<void *>(reinterpret_cast<char *>(st) + used),
                                    static_cast<size_t>(getpagesize()) - used));
}

TEST(BacktraceVector, GrowsByTheRuleAndKeepsItsContents)
{
  size_t page = static_cast<size_t>(getpagesize());
  // With 4096-byte pages: 24 * 16 = 384 leaves 360; 300 fits and leaves 60; 724 * 2 = 1448; 3724 *
  // 2 = 7448 is capped at 4096; 4724 * 2 = 9448 rounds up to 12288, three pages.
  struct Step {
    size_t grow;
    size_t size, spare;  // afterwards
  };
  // Empty: 16 times the request; below a page: twice the total, at most a
  // page; above: twice the total rounded to pages.
  const Step steps[] = {
      {24, 24, 384 - 24},
      {300, 324, 60},
      {400, 724, 1448 - 724},
      {3000, 3724, page - 3724},
      {1000, 4724, 3 * page - 4724},
  };
  backtrace_context *st = backtrace_create_state(nullptr, 0, Errors::cb, nullptr);
  backtrace_vector vec = {};
  std::string expect;
  for (const Step &s : steps) {
    auto *p = static_cast<char *>(backtrace_vector_grow(st, s.grow, Errors::cb, nullptr, &vec));
    ASSERT_NE(p, nullptr);
    // The fill letter follows from the bytes already held (0 gives 'a', 24 'y', 324 'm'), so a
    // growth that moves the block without its old contents is noticed below.
    memset(p, 'a' + static_cast<int>(expect.size() % 26), s.grow);
    expect.append(s.grow, static_cast<char>('a' + expect.size() % 26));
    EXPECT_EQ(vec.size, s.size);
    EXPECT_EQ(vec.spare, s.spare) << s.grow;
    EXPECT_EQ(std::string(static_cast<char *>(vec.base), vec.size), expect);
  }
}

TEST(BacktraceVector, FinishKeepsTheRoomAndReleaseGivesItBack)
{
  backtrace_context st = empty_state();
  backtrace_vector vec = {};
  auto *p = static_cast<char *>(backtrace_vector_grow(&st, 24, nullptr, nullptr, &vec));
  ASSERT_NE(p, nullptr);
  void *contents = backtrace_vector_finish(&st, &vec, nullptr, nullptr);
  EXPECT_EQ(contents, p);
  // The base moves past the finished 24 bytes, and the spare room is what is left of the first
  // 384.
  EXPECT_EQ(vec.base, p + 24);
  EXPECT_EQ(vec.size, 0u);
  EXPECT_EQ(vec.spare, 360u);
  // The next contents go into the kept room.
  auto *q = static_cast<char *>(backtrace_vector_grow(&st, 16, nullptr, nullptr, &vec));
  EXPECT_EQ(q, p + 24);
  backtrace_free_block *head_before = st.free_list;
  EXPECT_EQ(backtrace_vector_release(&st, &vec, nullptr, nullptr), 1);
  EXPECT_EQ(vec.spare, 0u);
  ASSERT_NE(st.free_list, head_before);
  // The vector now holds 16 bytes from p + 24, so the unused tail starts at p + 40 and has 384 -
  // 40 = 344 bytes.
  EXPECT_EQ(static_cast<void *>(st.free_list), p + 40);
  EXPECT_EQ(st.free_list->size, 344u);
}

int compare_ints(const void *a, const void *b)
{
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  // Compares instead of subtracting, since a difference of two ints can overflow.
  return x < y ? -1 : x > y;
}

TEST(BacktraceQsort, SortsLikeTheStandardSort)
{
  std::mt19937 rng(7);
  for (size_t n : {0, 1, 2, 3, 10, 100, 1000}) {
    // Range 3 fills the larger arrays with duplicates, while 1000000 leaves few. The fixed seed
    // repeats the same input on each run.
    for (int range : {3, 1000000}) {
      std::vector<int> v(n);
      for (int &x : v)
        x = static_cast<int>(rng() % range);
      std::vector<int> want = v;
      std::sort(want.begin(), want.end());
      backtrace_qsort(v.data(), v.size(), sizeof(int), compare_ints);
      EXPECT_EQ(v, want) << n << " " << range;
    }
  }
}

}  // namespace
