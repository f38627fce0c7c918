// Names of the generic relocation codes.  The table is built at compile
// time from the code list: named codes give their own names, the codes of
// a processor family this system never uses get the family's prefix and
// an ordinal that runs on across the family's groups.

#include "oxl-reloc.h"

#include <array>
#include <cstddef>

namespace {

struct CodeRow {
  const char *name;  // the code's name, or the family prefix of a group
  int first;
  int last;
  bool group;
};

constexpr CodeRow code_rows[] = {
#define OXL_RELOC_CODE(name, value) {#name, value, value, false},
#define OXL_RELOC_GROUP(family, first, last) {#family, first, last, true},
#include "oxl-reloc-codes.def"
#undef OXL_RELOC_CODE
#undef OXL_RELOC_GROUP
};

constexpr int CODE_COUNT = OXL_RELOC_UNUSED + 1;
constexpr const char first_name[] = "@@uninitialized@@";
constexpr const char last_name[] = "@@overflow: OXL_RELOC_UNUSED@@";

constexpr size_t cstr_len(const char *s)
{
  size_t n = 0;
  while (s[n] != '\0')
    n++;
  return n;
}

constexpr bool cstr_eq(const char *a, const char *b)
{
  size_t i = 0;
  for (; a[i] != '\0' && a[i] == b[i]; i++) {
  }
  return a[i] == b[i];
}

constexpr size_t digits(unsigned int n)
{
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    d++;
  }
  return d;
}

// The rows cover the codes 1 to 2357 in order, without gaps.
constexpr bool rows_cover_codes()
{
  int next = 1;
  for (const CodeRow &r : code_rows) {
    if (r.first != next || r.last < r.first)
      return false;
    next = r.last + 1;
  }
  return next == OXL_RELOC_UNUSED;
}
static_assert(rows_cover_codes());

// Ordinal of the first code of row i within its family.
constexpr unsigned int family_start(size_t i)
{
  unsigned int n = 1;
  for (size_t j = 0; j < i; j++)
    if (code_rows[j].group && cstr_eq(code_rows[j].name, code_rows[i].name))
      n += static_cast<unsigned int>(code_rows[j].last - code_rows[j].first + 1);
  return n;
}

// Bytes of all names with their NULs.
constexpr size_t text_size()
{
  size_t n = cstr_len(first_name) + 1 + cstr_len(last_name) + 1;
  for (size_t i = 0; i < std::size(code_rows); i++) {
    const CodeRow &r = code_rows[i];
    if (!r.group) {
      n += cstr_len(r.name) + 1;
      continue;
    }
    unsigned int ordinal = family_start(i);
    for (int c = r.first; c <= r.last; c++, ordinal++)
      n += cstr_len(r.name) + 1 + digits(ordinal) + 1;  // prefix, '_', ordinal, NUL
  }
  return n;
}

struct NameTable {
  std::array<char, text_size()> text{};
  std::array<unsigned int, CODE_COUNT> offset{};
};

constexpr NameTable build_names()
{
  NameTable t{};
  size_t at = 0;
  auto put = [&](const char *s) {
    for (size_t i = 0; s[i] != '\0'; i++)
      t.text[at++] = s[i];
  };
  auto put_number = [&](unsigned int n) {
    size_t d = digits(n);
    for (size_t i = d; i > 0; i--, n /= 10)
      t.text[at + i - 1] = static_cast<char>('0' + n % 10);
    at += d;
  };
  t.offset[0] = static_cast<unsigned int>(at);
  put(first_name);
  t.text[at++] = '\0';
  for (size_t i = 0; i < std::size(code_rows); i++) {
    const CodeRow &r = code_rows[i];
    unsigned int ordinal = r.group ? family_start(i) : 0;
    for (int c = r.first; c <= r.last; c++) {
      t.offset[static_cast<size_t>(c)] = static_cast<unsigned int>(at);
      put(r.name);
      if (r.group) {
        t.text[at++] = '_';
        put_number(ordinal++);
      }
      t.text[at++] = '\0';
    }
  }
  t.offset[OXL_RELOC_UNUSED] = static_cast<unsigned int>(at);
  put(last_name);
  t.text[at++] = '\0';
  return t;
}

constexpr NameTable names = build_names();

}  // namespace

const char *oxl_get_reloc_code_name(oxl_reloc_code_real code)
{
  if (code < 0 || code > OXL_RELOC_UNUSED)
    return nullptr;
  return names.text.data() + names.offset[static_cast<size_t>(code)];
}
