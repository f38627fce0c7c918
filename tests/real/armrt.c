/* The few run-time helpers the ARM programs of the real-program suite need
   beyond the C library, written here so that no compiler's run-time
   library is linked: the EABI division helpers (the code is built for
   ARMv7-A, which divides in software), and, for programs linked without
   the C library (FREESTANDING), the memory functions and an allocator
   that has nothing to give. */

typedef unsigned int u32;
typedef unsigned long long u64;

static u64 udivmod64(u64 n, u64 d, u64 *rem)
{
  u64 q = 0, r = 0;
  for (int i = 63; i >= 0; i--) {
    r = r << 1 | (n >> i & 1);
    if (r >= d) {
      r -= d;
      q |= (u64)1 << i;
    }
  }
  *rem = r;
  return q;
}

u32 __aeabi_uidiv(u32 n, u32 d)
{
  u64 r;
  return (u32)udivmod64(n, d, &r);
}

/* The quotient in r0, the remainder in r1. */
u64 __aeabi_uidivmod(u32 n, u32 d)
{
  u64 r;
  u64 q = udivmod64(n, d, &r);
  return q | r << 32;
}

u64 __aeabi_uldivmod_c(u64 n, u64 d, u64 *rem)
{
  return udivmod64(n, d, rem);
}

/* The quotient in r0:r1, the remainder in r2:r3. */
__asm__(".text\n"
        ".globl __aeabi_uldivmod\n"
        ".type __aeabi_uldivmod, %function\n"
        "__aeabi_uldivmod:\n"
        "  push {r11, lr}\n"
        "  sub sp, sp, #16\n"
        "  add r12, sp, #8\n"
        "  str r12, [sp]\n"
        "  bl __aeabi_uldivmod_c\n"
        "  ldr r2, [sp, #8]\n"
        "  ldr r3, [sp, #12]\n"
        "  add sp, sp, #16\n"
        "  pop {r11, pc}\n"
        ".size __aeabi_uldivmod, .-__aeabi_uldivmod\n");

#ifdef FREESTANDING
typedef __SIZE_TYPE__ size_t;

void *memcpy(void *to, const void *from, size_t n)
{
  unsigned char *t = to;
  const unsigned char *f = from;
  while (n--)
    *t++ = *f++;
  return to;
}

void *memmove(void *to, const void *from, size_t n)
{
  unsigned char *t = to;
  const unsigned char *f = from;
  if (t < f)
    return memcpy(to, from, n);
  while (n--)
    t[n] = f[n];
  return to;
}

void *memset(void *to, int c, size_t n)
{
  unsigned char *t = to;
  while (n--)
    *t++ = (unsigned char)c;
  return to;
}

/* The programs work in static buffers: an allocation always fails. */
void *malloc(size_t n)
{
  (void)n;
  return 0;
}

void *calloc(size_t n, size_t size)
{
  (void)n;
  (void)size;
  return 0;
}

void free(void *p)
{
  (void)p;
}
#endif
