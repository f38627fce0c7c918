// Legacy Rust symbols.
//
// They are Itanium C++ names whose last component is a hash "h" and 16
// hexadecimal digits and whose identifiers spell punctuation as `$` escapes
// ($LT$ for '<', $u20$ for a blank, ...) and "::" as "..".  We let the C++
// demangler do the structure and then post-process its text here: decide
// whether it is such a symbol, then drop the hash and decode the escapes in
// place (the text only gets shorter).
#include <trove/demangle.h>

#include <cstdlib>
#include <cstring>

namespace {

struct rust_escape {
  const char *text;
  size_t len;
  char ch;
};

constexpr rust_escape escapes[] = {
    {"$C$", 3, ','},   {"$SP$", 4, '@'},  {"$BP$", 4, '*'},  {"$RF$", 4, '&'},  {"$LT$", 4, '<'},   {"$GT$", 4, '>'},
    {"$LP$", 4, '('},  {"$RP$", 4, ')'},  {"$u20$", 5, ' '}, {"$u22$", 5, '"'}, {"$u27$", 5, '\''}, {"$u2b$", 5, '+'},
    {"$u3b$", 5, ';'}, {"$u5b$", 5, '['}, {"$u5d$", 5, ']'}, {"$u7b$", 5, '{'}, {"$u7d$", 5, '}'},  {"$u7e$", 5, '~'},
};

// "::h" and 16 hexadecimal digits.
constexpr size_t hash_suffix_len = 19;

// The escape that begins at p and ends at or before end, if any.
const rust_escape *escape_at(const char *p, const char *end)
{
  for (const auto &e : escapes)
    if (static_cast<size_t>(end - p) >= e.len && std::memcmp(p, e.text, e.len) == 0)
      return &e;
  return nullptr;
}

bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}
bool is_alpha(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

int rust_is_mangled(const char *sym)
{
  if (!sym)
    return 0;
  size_t len = std::strlen(sym);
  if (len <= hash_suffix_len)
    return 0;
  const char *hash = sym + len - hash_suffix_len;
  if (std::memcmp(hash, "::h", 3) != 0)
    return 0;

  // A real hash uses between 5 and 15 of the 16 digit values.
  unsigned seen = 0;
  for (const char *h = hash + 3; *h; h++) {
    if (is_digit(*h))
      seen |= 1u << (*h - '0');
    else if (*h >= 'a' && *h <= 'f')
      seen |= 1u << (*h - 'a' + 10);
    else
      return 0;
  }
  int distinct = __builtin_popcount(seen);
  if (distinct < 5 || distinct > 15)
    return 0;

  for (const char *p = sym; p < hash;) {
    char c = *p;
    if (is_digit(c) || is_alpha(c) || c == ':' || c == '_') {
      p++;
    } else if (c == '.') {
      if (p[1] == '.' && p[2] == '.')
        return 0;
      p++;
    } else if (c == '$') {
      const rust_escape *e = escape_at(p, hash);
      if (!e)
        return 0;
      p += e->len;
    } else {
      return 0;
    }
  }
  return 1;
}

void rust_demangle_sym(char *sym)
{
  if (!sym)
    return;
  size_t len = std::strlen(sym);
  if (len < hash_suffix_len)
    return;
  const char *end = sym + len - hash_suffix_len;
  const char *in = sym;
  char *out = sym;
  char prev = 0;  // the input character before `in`
  while (in < end) {
    char c = *in;
    if (c == '$') {
      const rust_escape *e = escape_at(in, end);
      if (!e) {
        *out++ = '?';
        break;
      }
      *out++ = e->ch;
      in += e->len;
      prev = '$';
      continue;
    }
    if (c == '.') {
      if (in + 1 < end && in[1] == '.') {
        *out++ = ':';
        *out++ = ':';
        in += 2;
        prev = '.';
        continue;
      }
      *out++ = '-';
    } else if (is_digit(c) || is_alpha(c) || c == ':') {
      *out++ = c;
    } else if (c == '_') {
      // A leading underscore only keeps an identifier from starting with
      // an escape.
      bool drop = (in == sym || prev == ':') && in + 1 < end && in[1] == '$';
      if (!drop)
        *out++ = c;
    } else {
      *out++ = '?';
      break;
    }
    prev = c;
    in++;
  }
  *out = 0;
}

char *rust_demangle(const char *mangled, int options)
{
  char *text = cplus_demangle_v3(mangled, options);
  if (!text)
    return nullptr;
  if (!rust_is_mangled(text)) {
    std::free(text);
    return nullptr;
  }
  rust_demangle_sym(text);
  return text;
}
