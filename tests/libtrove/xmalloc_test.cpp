/*
 * Exercises the allocation wrappers, the error texts and the exit hook. Requests that succeed are
 * checked in the test process itself, while anything that ends the process runs inside
 * EXPECT_EXIT, which matches the exit status and the text on stderr. Each such statement runs in a
 * child of its own, so a program name or cleanup hook set in one is not seen by the next.
 */
#include <trove/libtrove.h>

#include "testutil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using trove_test::prepare_death_test;

namespace {

// More than any allocator can give, yet not so much that a product of
// two of them wraps.
constexpr size_t kHuge = size_t(1) << 62;

// The first byte of each block is read or written, so even a zero-sized request must yield at
// least one byte.
TEST(Xmalloc, ZeroSizedRequestsGiveUsableBlocks)
{
  char *a = static_cast<char *>(xmalloc(0));
  a[0] = 'x';
  unsigned char *b = static_cast<unsigned char *>(xcalloc(0, 16));
  EXPECT_EQ(b[0], 0);
  unsigned char *c = static_cast<unsigned char *>(xcalloc(16, 0));
  EXPECT_EQ(c[0], 0);
  // A zero count with a huge size asks for one byte and succeeds.
  unsigned char *d = static_cast<unsigned char *>(xcalloc(0, SIZE_MAX));
  EXPECT_EQ(d[0], 0);
  char *e = static_cast<char *>(xrealloc(xmalloc(100), 0));
  e[0] = 'y';
  char *f = static_cast<char *>(xrealloc(nullptr, 10));
  memset(f, 'z', 10);
  for (void *p : {static_cast<void *>(a), static_cast<void *>(b), static_cast<void *>(c), static_cast<void *>(d),
                  static_cast<void *>(e), static_cast<void *>(f)})
    free(p);
}

TEST(Xmalloc, CallocZeroesAndReallocKeepsContents)
{
  unsigned char *p = static_cast<unsigned char *>(xcalloc(64, 8));
  for (int i = 0; i < 512; i++)
    ASSERT_EQ(p[i], 0) << i;
  // Five bytes take in the terminating NUL, which the string comparison needs after the resize.
  memcpy(p, "keep", 5);
  p = static_cast<unsigned char *>(xrealloc(p, 1 << 20));
  EXPECT_STREQ(reinterpret_cast<char *>(p), "keep");
  free(p);
}

TEST(Xmalloc, StrdupCopiesWholeText)
{
  const char *texts[] = {"", "a", "with blanks and \xe9 high bytes"};
  for (const char *t : texts) {
    char *copy = xstrdup(t);
    EXPECT_NE(copy, t);
    EXPECT_STREQ(copy, t);
    free(copy);
  }
}

TEST(Xmalloc, StrerrorUsesSystemTexts)
{
  EXPECT_STREQ(xstrerror(ENOENT), strerror(ENOENT));
  // The system library names unknown numbers itself (in a buffer that the
  // next call reuses, hence the copy).
  std::string own = xstrerror(123456);
  EXPECT_EQ(own, std::string(strerror(123456)));
}

TEST(XmallocDeathTest, OutOfMemoryMessageWithProgramName)
{
  prepare_death_test();
  EXPECT_EXIT(
      {
        xmalloc_set_program_name("size");
        xmalloc_failed(100);
      },
      testing::ExitedWithCode(1), "^\nsize: out of memory allocating 100 bytes after a total of [0-9]+ bytes\n$");
}

TEST(XmallocDeathTest, OutOfMemoryMessageWithoutProgramName)
{
  prepare_death_test();
  // No name was set in this child, so the message follows the newline directly, without a prefix.
  EXPECT_EXIT(xmalloc_failed(7), testing::ExitedWithCode(1),
              "^\nout of memory allocating 7 bytes after a total of [0-9]+ bytes\n$");
}

TEST(XmallocDeathTest, FailedRequestsReportTheSizeAsked)
{
  prepare_death_test();
  EXPECT_EXIT(
      {
        xmalloc_set_program_name("prog");
        xmalloc(kHuge);
      },
      testing::ExitedWithCode(1), "\nprog: out of memory allocating 4611686018427387904 bytes after");
  // 2^62 times 2 is 2^63, which still fits a 64-bit size_t, so the message gives the true product
  // and not a wrapped value.
  EXPECT_EXIT(xcalloc(kHuge, 2), testing::ExitedWithCode(1),
              "\nout of memory allocating 9223372036854775808 bytes after");
  EXPECT_EXIT(
      {
        void *p = xmalloc(8);
        xrealloc(p, kHuge);
      },
      testing::ExitedWithCode(1), "\nout of memory allocating 4611686018427387904 bytes after");
}

int cleanup_runs = 0;
void count_cleanup()
{
  cleanup_runs++;
  // The count goes into the text, so a second run would add "cleanup 2" and break the anchored
  // match.
  fprintf(stderr, "cleanup %d\n", cleanup_runs);
}

TEST(XmallocDeathTest, ExitRunsCleanupOnceThenExits)
{
  prepare_death_test();
  EXPECT_EXIT(
      {
        _xexit_cleanup = count_cleanup;
        xexit(3);
      },
      testing::ExitedWithCode(3), "^cleanup 1\n$");
  // The hook set in the child above does not exist in this one, so stderr must stay empty.
  EXPECT_EXIT(xexit(0), testing::ExitedWithCode(0), "^$");
}

}  // namespace
