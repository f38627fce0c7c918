/* The workload of zstd in the real-program suite: compresses a fixed
   generated text at a few levels in a static workspace (nothing is
   allocated, so the program links with and without the C library),
   decompresses each frame, compares the bytes and prints the sizes and a
   checksum of each frame.  The status is 0 when every round trip holds. */
#define ZSTD_STATIC_LINKING_ONLY
#include "zstd.h"
#define XXH_STATIC_LINKING_ONLY
#include "xxhash.h"

#ifdef FREESTANDING
/* The start-up file's write to standard output. */
void put(const char *s, unsigned long n);
#define out put
#else
long write(int fd, const void *buf, unsigned long n);
static void out(const char *s, unsigned long n)
{
  write(1, s, n);
}
#endif

static void out_str(const char *s)
{
  unsigned long n = 0;
  while (s[n])
    n++;
  out(s, n);
}

static void out_num(unsigned long long v, unsigned int base)
{
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  out(buf + i, sizeof buf - i);
}

enum { SIZE = 256 * 1024 };
static unsigned char src[SIZE], frame[SIZE + SIZE / 8 + 1024], back[SIZE];
static unsigned long long work[4 << 20]; /* 32 MiB of workspace */

/* Words of a small vocabulary in a pseudo-random order, with numbers. */
static void make_workload(void)
{
  static const char *const words[] = {"link",    "section", "symbol",  "relocation", "archive", "member",
                                      "segment", "dynamic", "version", "stub",       "veneer",  "table"};
  unsigned int x = 12345, n = 0;
  while (n < SIZE) {
    x = x * 1103515245u + 12345u;
    const char *w = words[(x >> 16) % 12];
    while (*w && n < SIZE)
      src[n++] = (unsigned char)*w++;
    if (n < SIZE)
      src[n++] = (x >> 8) % 7 == 0 ? '\n' : ' ';
    if ((x >> 4) % 5 == 0 && n + 4 < SIZE) {
      src[n++] = '0' + (x >> 20) % 10;
      src[n++] = '0' + (x >> 24) % 10;
    }
  }
}

int main(void)
{
  static const int levels[] = {1, 3, 9, 19};
  int bad = 0;
  make_workload();
  for (unsigned int i = 0; i < sizeof levels / sizeof levels[0]; i++) {
    ZSTD_CCtx *c = ZSTD_initStaticCCtx(work, sizeof work);
    if (c == 0) {
      out_str("no room for the compression context\n");
      return 2;
    }
    size_t csize = ZSTD_compressCCtx(c, frame, sizeof frame, src, SIZE, levels[i]);
    if (ZSTD_isError(csize)) {
      out_str(ZSTD_getErrorName(csize));
      out_str("\n");
      return 2;
    }
    ZSTD_DCtx *d = ZSTD_initStaticDCtx(work, sizeof work);
    size_t dsize = d == 0 ? 0 : ZSTD_decompressDCtx(d, back, sizeof back, frame, csize);
    int same = !ZSTD_isError(dsize) && dsize == SIZE;
    for (unsigned int k = 0; same && k < SIZE; k++)
      same = back[k] == src[k];
    bad |= !same;
    out_str("level ");
    out_num(levels[i], 10);
    out_str(": ");
    out_num(SIZE, 10);
    out_str(" -> ");
    out_num(csize, 10);
    out_str(" bytes, frame xxh64 ");
    out_num(XXH64(frame, csize, 0), 16);
    out_str(same ? ", round trip ok\n" : ", ROUND TRIP FAILED\n");
  }
  return bad;
}
