// The small helpers: string and block copies, formatting into exact-size
// buffers and the size estimator, the stack-limit helper and streams with
// caller-managed locking.
#include <support/libsupport.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Xstrndup, CopiesAtMostNCharacters)
{
  struct Case {
    const char *s;
    size_t n;
    const char *want;
  };
  // In turn: n cuts the string, n exceeds it, n is 0, and the string itself is empty.
  const Case cases[] = {{"abc", 2, "ab"}, {"abc", 10, "abc"}, {"abc", 0, ""}, {"", 5, ""}};
  for (const Case &c : cases) {
    char *p = xstrndup(c.s, c.n);
    EXPECT_STREQ(p, c.want) << c.s << " " << c.n;
    free(p);
  }
  // Not terminated within n: only n bytes are read.
  const char raw[3] = {'x', 'y', 'z'};
  char *p = xstrndup(raw, 3);
  EXPECT_STREQ(p, "xyz");
  free(p);
}

TEST(Xmemdup, CopiesAndZeroFillsTheRest)
{
  // Three bytes are copied into a block of eight. The literal's own terminator is not among them,
  // so the zero at index 3 comes from the filling.
  auto *p = static_cast<unsigned char *>(xmemdup("abc", 3, 8));
  const unsigned char want[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(p, want, 8), 0);
  free(p);
}

// The attribute lets the compiler check arguments against the format. The caller frees the
// returned string.
char *format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *format(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char *s = xvasprintf(fmt, ap);
  va_end(ap);
  return s;
}

// Without the format attribute that format() has, so the compiler does not object to odd formats
// such as a lone "%".
int estimate(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int n = libtrove_vprintf_buffer_size(fmt, ap);
  va_end(ap);
  return n;
}

TEST(Xvasprintf, FormatsIntoABufferOfExactlyTheTextsSize)
{
  char *s = format("%s-%d-%c-%5.1f", "abc", -42, 'q', 2.5);
  EXPECT_STREQ(s, "abc--42-q-  2.5");
  free(s);
  // Beyond what a per-conversion estimate allows: a long double of 4001
  // digits and a padded field.
  s = format("%Lf|%*d", 2e4000L, 70000, 7);
  // Copied and freed before the assertion, which would leave the test on failure and leak the
  // buffer.
  std::string text(s);
  free(s);
  ASSERT_EQ(text.size(), 4001u + 7 + 1 + 70000);
  EXPECT_EQ(text.substr(4001, 8), ".000000|");
  EXPECT_EQ(text.back(), '7');
  s = format("%s", "");
  EXPECT_STREQ(s, "");
  free(s);
}

// The expected sums start from the format's length plus 1 for the terminator and add 30 for each
// conversion, then widths, precisions and string lengths. "abc%ddef" gives 8 + 1 + 30 = 39,
// whatever the number's value.
TEST(VprintfBufferSize, EstimatesPerConversion)
{
  EXPECT_EQ(estimate("abc%ddef", 123456), 39);
  EXPECT_EQ(estimate("%s", "hello"), 38);
  // 4 + 1 for the format, 30 for the conversion, 2 for the precision and 307 more for a double
  // make 344.
  EXPECT_EQ(estimate("%.2f", 3.14159), 344);
  // A negative width from the argument list counts by its absolute value: 3 + 1 + 30 + 12 = 46.
  EXPECT_EQ(estimate("%*d", -12, 5), 46);
  EXPECT_EQ(estimate("%%"), 33);
  // The width 8 and precision 3 are both added, and the string counts only up to the precision, 3
  // instead of 6.
  EXPECT_EQ(estimate("%-08.3s|", "abcdef"), 9 + 8 + 3 + 30 + 3);
  EXPECT_EQ(estimate("%s %s", "ab", "cde"), 6 + 60 + 5);
  EXPECT_EQ(estimate("%"), 2 + 30);
}

// After a wider argument the following ones are still read in step.
TEST(VprintfBufferSize, ReadsArgumentsAtTheirWidths)
{
  EXPECT_EQ(estimate("%lld%s", 1LL << 40, "xyz"), 7 + 60 + 3);
  // If the long double were fetched as a double, the %s after it could pick up the wrong argument.
  EXPECT_EQ(estimate("%Lf%s", 1.0L, "xyz"), 6 + 60 + 4950 + 3);
  EXPECT_EQ(estimate("%zu%ld%s", size_t{9}, 8L, "xy"), 9 + 90 + 2);
  EXPECT_EQ(estimate("%p%s", static_cast<void *>(nullptr), "q"), 5 + 60 + 1);
  // A null string counts as 6, the length of "(null)".
  EXPECT_EQ(estimate("%s", static_cast<const char *>(nullptr)), 3 + 30 + 6);
}

TEST(VprintfBufferSize, NeverBelowTheFormattedLength)
{
  const char *big = "a string of some length for the %s conversion";
  struct Case {
    int estimate;
    char *text;
  };
  const Case cases[] = {
      {estimate("%d|%i|%o|%u|%x|%X", -2147483647 - 1, 7, 0777777, 4000000000u, 0xabcdef, 0xABCDEF),
       format("%d|%i|%o|%u|%x|%X", -2147483647 - 1, 7, 0777777, 4000000000u, 0xabcdef, 0xABCDEF)},
      {estimate("%f|%e|%g|%G", 1.7e308, -1e-300, 1e100, 2.5), format("%f|%e|%g|%G", 1.7e308, -1e-300, 1e100, 2.5)},
      {estimate("%#+40.20e", 1e10), format("%#+40.20e", 1e10)},
      {estimate("%c%c%s", 'a', 'b', big), format("%c%c%s", 'a', 'b', big)},
      {estimate("%*.*s", 50, 3, big), format("%*.*s", 50, 3, big)},
  };
  for (const Case &c : cases) {
    // The extra 1 is the terminator: an estimate equal to the text's length would still be a byte
    // short as a buffer size.
    EXPECT_GE(c.estimate, static_cast<int>(strlen(c.text)) + 1) << c.text;
    free(c.text);
  }
}

// Each case runs in a child, which may lower its own hard limit.
TEST(StackLimitIncrease, RaisesTheSoftLimitWithinTheHardOne)
{
  const rlim_t MiB = 1024 * 1024, INF = RLIM_INFINITY;
  struct Case {
    rlim_t soft, hard, wanted, want_soft;
  };
  // In turn: capped by the hard limit, raised to the wanted 64 MiB, already unlimited, already
  // above the wanted size, and already at the hard limit. The soft limit is never lowered.
  const Case cases[] = {
      {8 * MiB, 32 * MiB, 64 * MiB, 32 * MiB}, {8 * MiB, INF, 64 * MiB, 64 * MiB},       {INF, INF, 64 * MiB, INF},
      {128 * MiB, INF, 64 * MiB, 128 * MiB},   {32 * MiB, 32 * MiB, 64 * MiB, 32 * MiB},
  };
  rlimit now;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &now), 0);
  for (const Case &c : cases) {
    if (now.rlim_max != INF && (c.hard == INF || c.hard > now.rlim_max))
      continue;  // this process may not raise its hard limit
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes its copied stream buffers. Status 1 means wrong limits, 2 and 3 that a limit call
    // failed.
    if (pid == 0) {
      rlimit rl{c.soft, c.hard};
      if (setrlimit(RLIMIT_STACK, &rl) != 0)
        _exit(2);
      stack_limit_increase(c.wanted);
      if (getrlimit(RLIMIT_STACK, &rl) != 0)
        _exit(3);
      _exit(rl.rlim_cur == c.want_soft && rl.rlim_max == c.hard ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "soft " << c.soft << " hard " << c.hard << " status " << status;
  }
}

TEST(UnlockedStreams, OpenedStreamsUseCallerManagedLocking)
{
  char name[] = "/tmp/unlocked-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);

  FILE *f = fopen_unlocked(name, "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(__fsetlocking(f, FSETLOCKING_QUERY), FSETLOCKING_BYCALLER);
  // freopen closes the old stream and sets it up anew, so the locking mode has to be checked
  // again.
  f = freopen_unlocked(name, "r", f);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(__fsetlocking(f, FSETLOCKING_QUERY), FSETLOCKING_BYCALLER);
  fclose(f);

  // The descriptor from mkstemp has stayed open until here; the stream takes it over and fclose
  // closes it.
  f = fdopen_unlocked(fd, "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(__fsetlocking(f, FSETLOCKING_QUERY), FSETLOCKING_BYCALLER);
  fclose(f);
  unlink(name);

  errno = 0;
  EXPECT_EQ(fopen_unlocked("/nonexistent/dir/file", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(fdopen_unlocked(-1, "r"), nullptr);
  EXPECT_EQ(errno, EBADF);
  // Passes if the call returns: a null stream must be tolerated.
  unlock_stream(nullptr);
}

TEST(UnlockedStreams, StandardStreamsAreSwitched)
{
  // In a child, so that the test program's own streams keep their locking.
  EXPECT_EXIT(
      {
        unlock_std_streams();
        bool all = __fsetlocking(stdin, FSETLOCKING_QUERY) == FSETLOCKING_BYCALLER &&
                   __fsetlocking(stdout, FSETLOCKING_QUERY) == FSETLOCKING_BYCALLER &&
                   __fsetlocking(stderr, FSETLOCKING_QUERY) == FSETLOCKING_BYCALLER;
        _exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
