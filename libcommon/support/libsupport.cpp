// Streams with caller-managed locking, the hold on the standard
// descriptors, the stack-limit helper and the small allocation helpers.
#include <support/libsupport.h>

#include <trove/libtrove.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <stdio_ext.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// ---- Streams ------------------------------------------------------------------

void unlock_stream(FILE *stream)
{
  // Locking by the caller means stdio calls on the stream take no lock of their own, so threads
  // sharing it must serialize themselves. Null is accepted so that the opening wrappers below can
  // pass a failed open straight through.
  if (stream != nullptr)
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
}

void unlock_std_streams()
{
  unlock_stream(stdin);
  unlock_stream(stdout);
  unlock_stream(stderr);
}

// Fills closed slots among descriptors 0 to 2, so that a file opened later cannot land there and
// receive standard output or error text.
void hold_standard_descriptors()
{
  for (int fd = 0; fd <= 2; fd++) {
    // errno is read only after fcntl has failed; any failure other than EBADF leaves the
    // descriptor alone.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The access mode is the reverse of normal use: reading descriptor 0, or writing 1 or 2, still
    // fails with EBADF as if it were closed.
    int held = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    // open returns the lowest free number, normally fd itself. It differs when a lower slot could
    // not be filled earlier, and then the descriptor is moved up.
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

FILE *fopen_unlocked(const char *path, const char *mode)
{
  FILE *f = fopen(path, mode);
  unlock_stream(f);
  return f;
}

FILE *fdopen_unlocked(int fd, const char *mode)
{
  FILE *f = fdopen(fd, mode);
  unlock_stream(f);
  return f;
}

FILE *freopen_unlocked(const char *path, const char *mode, FILE *stream)
{
  // freopen closes the old file even when it fails, so after a null result the caller must not use
  // stream again.
  FILE *f = freopen(path, mode, stream);
  unlock_stream(f);
  return f;
}

// ---- Stack limit ----------------------------------------------------------------

void stack_limit_increase(unsigned long wanted)
{
  rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) != 0)
    return;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= wanted)
    return;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_cur >= rl.rlim_max)
    return;
  // Only the soft limit moves, and no further than the hard one: with soft 8 MiB, hard 16 MiB and
  // 64 MiB wanted, it becomes 16 MiB. A failed setrlimit leaves the old limit in force.
  rl.rlim_cur = wanted;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < rl.rlim_cur)
    rl.rlim_cur = rl.rlim_max;
  (void)setrlimit(RLIMIT_STACK, &rl);
}

// ---- Allocation helpers -----------------------------------------------------------

void *xmemdup(const void *src, size_t copy_size, size_t alloc_size)
{
  void *p = xmalloc(alloc_size);
  if (copy_size > alloc_size)
    copy_size = alloc_size;
  // Skipping an empty copy lets src be null when copy_size is 0.
  if (copy_size != 0)
    memcpy(p, src, copy_size);
  memset(static_cast<char *>(p) + copy_size, 0, alloc_size - copy_size);
  return p;
}

char *xstrndup(const char *s, size_t n)
{
  // strnlen looks at no more than n bytes, so s need not be terminated when it is at least n bytes
  // long.
  size_t len = strnlen(s, n);
  char *p = static_cast<char *>(xmalloc(len + 1));
  memcpy(p, s, len);
  p[len] = 0;
  return p;
}

char *xvasprintf(const char *format, va_list args)
{
  va_list probe;
  // Measuring consumes a va_list, so it runs on a copy and args stays intact for the formatting
  // pass.
  va_copy(probe, args);
  int n = vsnprintf(nullptr, 0, format, probe);
  va_end(probe);
  // Only a text beyond INT_MAX bytes (or a character that cannot be
  // encoded) fails here; the result cannot be made, as when memory runs out.
  if (n < 0)
    xmalloc_failed(static_cast<size_t>(INT_MAX) + 1);
  char *buf = static_cast<char *>(xmalloc(static_cast<size_t>(n) + 1));
  vsnprintf(buf, static_cast<size_t>(n) + 1, format, args);
  return buf;
}

namespace {

// A decimal number at p (0 when absent), saturating at INT_MAX.
long long decimal(const char *&p)
{
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    // Once v reaches INT_MAX it stops growing, which keeps the multiplication within long long,
    // but the remaining digits are still skipped so that p ends after the number.
    if (v < INT_MAX)
      v = v * 10 + (*p - '0');
    ++p;
  }
  return v < INT_MAX ? v : INT_MAX;
}

long long magnitude(int v)
{
  // Widening before the negation keeps INT_MIN from overflowing.
  return v < 0 ? -static_cast<long long>(v) : v;
}

// The widest %f, %e or %g of a double is 309 digits before the point; of a
// long double, 4933.
constexpr long long DOUBLE_DIGITS = 307;
constexpr long long LONG_DOUBLE_DIGITS = 4950;

}  // namespace

// Returns an upper bound, not the exact length. Format length, widths, precisions and a fixed
// allowance per conversion are added up, plus the size of text or floating-point arguments. For
// "%5d" that is 4 + 5 + 30 = 39. Arguments must be fetched in printf's order (width, precision,
// value), or all later ones are misread.
int libtrove_vprintf_buffer_size(const char *format, va_list args)
{
  va_list ap;
  va_copy(ap, args);
  long long total = static_cast<long long>(strlen(format)) + 1;
  const char *p = format;
  while (*p != 0) {
    if (*p++ != '%')
      continue;
    while (*p != 0 && strchr("-+ #0", *p) != nullptr)
      ++p;
    if (*p == '*') {
      ++p;
      total += magnitude(va_arg(ap, int));
    } else {
      total += decimal(p);
    }
    long long precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int v = va_arg(ap, int);
        total += magnitude(v);
        precision = v;  // a negative one counts as none
      } else {
        precision = decimal(p);
        total += precision;
      }
    }
    int longs = 0;
    bool long_double = false, intmax = false, size = false, ptrdiff = false;
    // An h is skipped without being recorded, because char and short arguments arrive promoted to
    // int.
    for (; *p != 0 && strchr("hlLjzt", *p) != nullptr; ++p) {
      switch (*p) {
      case 'l':
        ++longs;
        break;
      case 'L':
        long_double = true;
        break;
      case 'j':
        intmax = true;
        break;
      case 'z':
        size = true;
        break;
      case 't':
        ptrdiff = true;
        break;
      default:
        break;
      }
    }
    total += 30;
    if (*p == 0)
      break;
    switch (*p++) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      // Each argument is taken at the width it was passed with.
      if (intmax)
        (void)va_arg(ap, intmax_t);
      else if (size)
        (void)va_arg(ap, size_t);
      else if (ptrdiff)
        (void)va_arg(ap, ptrdiff_t);
      else if (longs >= 2)
        (void)va_arg(ap, long long);
      else if (longs == 1)
        (void)va_arg(ap, long);
      else
        (void)va_arg(ap, int);
      break;
    case 'c':
      if (longs != 0)
        (void)va_arg(ap, wint_t);
      else
        (void)va_arg(ap, int);
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (long_double) {
        (void)va_arg(ap, long double);
        total += LONG_DOUBLE_DIGITS;
      } else {
        (void)va_arg(ap, double);
        total += DOUBLE_DIGITS;
      }
      break;
    case 's':
      if (longs != 0) {
        const wchar_t *w = va_arg(ap, const wchar_t *);
        // One wide character can become up to MB_LEN_MAX bytes in the multibyte output.
        total += w == nullptr ? 6 : static_cast<long long>(wcslen(w)) * MB_LEN_MAX;
      } else {
        // A precision bounds the text, which need not be terminated.
        const char *s = va_arg(ap, const char *);
        if (s == nullptr)
          total += 6;  // "(null)"
        else
          total += static_cast<long long>(precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : strlen(s));
      }
      break;
    case 'p':
    case 'n':
      (void)va_arg(ap, void *);
      break;
    // A %% lands here and takes no argument.
    default:
      break;
    }
  }
  va_end(ap);
  // The sum is kept in long long and capped here, so narrowing to int cannot wrap to a negative
  // size.
  return total < INT_MAX ? static_cast<int>(total) : INT_MAX;
}
