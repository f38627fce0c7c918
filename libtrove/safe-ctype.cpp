// The character tables, computed at compile time from the class rules.
#include <trove/safe-ctype.h>

namespace {

constexpr bool in(unsigned c, unsigned lo, unsigned hi)
{
  return lo <= c && c <= hi;
}

constexpr unsigned short classes(unsigned c)
{
  bool lower = in(c, 'a', 'z'), upper = in(c, 'A', 'Z'), digit = in(c, '0', '9');
  bool print = in(c, 0x20, 0x7E);
  unsigned short bits = 0;
  if (c == '\t' || c == ' ')
    bits |= _sch_isblank;
  if (c <= 0x1F || c == 0x7F)
    bits |= _sch_iscntrl;
  if (digit)
    bits |= _sch_isdigit;
  if (lower)
    bits |= _sch_islower;
  if (print)
    bits |= _sch_isprint;
  // Punctuation is what is left of the printable range, so '_' gets this bit here and _sch_isidst
  // below: the classes overlap.
  if (print && !lower && !upper && !digit && c != ' ')
    bits |= _sch_ispunct;
  // '\t' to '\r' is 9 to 13, the five control characters that count as space.
  if (c == ' ' || in(c, '\t', '\r'))
    bits |= _sch_isspace;
  if (upper)
    bits |= _sch_isupper;
  if (digit || in(c, 'a', 'f') || in(c, 'A', 'F'))
    bits |= _sch_isxdigit;
  if (lower || upper || c == '_')
    bits |= _sch_isidst;
  if (c == '\n' || c == '\r')
    bits |= _sch_isvsp;
  // Shares no character with _sch_isvsp; the two together are _sch_isspace plus NUL.
  if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ')
    bits |= _sch_isnvsp;
  return bits;
}

constexpr unsigned char upper_of(unsigned c)
{
  // 'g' is 103, and 103 - 97 + 65 gives 71, 'G'; bytes from 0x80 up fall outside the range and
  // stay as they are.
  return static_cast<unsigned char>(in(c, 'a', 'z') ? c - 'a' + 'A' : c);
}

constexpr unsigned char lower_of(unsigned c)
{
  return static_cast<unsigned char>(in(c, 'A', 'Z') ? c - 'A' + 'a' : c);
}

constexpr unsigned char hex_of(unsigned c)
{
  if (in(c, '0', '9'))
    return static_cast<unsigned char>(c - '0');
  if (in(c, 'a', 'f'))
    return static_cast<unsigned char>(c - 'a' + 10);
  if (in(c, 'A', 'F'))
    return static_cast<unsigned char>(c - 'A' + 10);
  return _hex_bad;
}

}  // namespace

// The 256 entries F(0) ... F(255).
#define TROVE_T4(F, n) F(n), F(n + 1), F(n + 2), F(n + 3)
// n is pasted in without parentheses, which works because each level only adds to it: entry 87
// expands to F(64u + 16 + 4 + 3).
#define TROVE_T16(F, n) TROVE_T4(F, n), TROVE_T4(F, n + 4), TROVE_T4(F, n + 8), TROVE_T4(F, n + 12)
#define TROVE_T64(F, n) TROVE_T16(F, n), TROVE_T16(F, n + 16), TROVE_T16(F, n + 32), TROVE_T16(F, n + 48)
#define TROVE_T256(F) TROVE_T64(F, 0u), TROVE_T64(F, 64u), TROVE_T64(F, 128u), TROVE_T64(F, 192u)

// constinit rejects an initializer that needs run-time code, so the tables are ready before the
// constructor of a static object can read them.
constinit const unsigned short _sch_istable[256] = {TROVE_T256(classes)};
constinit const unsigned char _sch_toupper[256] = {TROVE_T256(upper_of)};
constinit const unsigned char _sch_tolower[256] = {TROVE_T256(lower_of)};
constinit const unsigned char _hex_value[256] = {TROVE_T256(hex_of)};

void hex_init() {}
