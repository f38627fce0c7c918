// Regular expressions: arbitrary patterns compiled under arbitrary syntax
// bits, then searched over arbitrary text forwards and backwards, matched
// on a text split in two pieces, and run through the POSIX-style
// interface.  A small step budget keeps backtracking from running away.
// On short texts the searches are checked against the matcher run at
// every start position.
//
// Input: three bytes of syntax bits (low byte first), one byte of options,
// then the pattern up to the first NUL byte and the text after it.
// Options: 0x01 fold case, 0x02 newline anchors, 0x04 not at a line start,
// 0x08 not at a line end, 0x10 also compile with xregcomp (0x20 extended,
// 0x40 newline-sensitive), 0x80 no sub-matches.
// Links: support trove
#include <support/xregex.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Every defined syntax bit.
constexpr reg_syntax_t SYNTAX_MASK = 0x2FFFFF;

void check_regs(const match_registers &regs, int result, int total)
{
  if (regs.count == 0)
    abort();
  if (regs.starts[0] != result || regs.ends[0] < result || regs.ends[0] > total)
    abort();
  for (uint32_t i = 1; i < regs.count; ++i) {
    bool unset = regs.starts[i] == -1 && regs.ends[i] == -1;
    bool inside = regs.starts[i] >= 0 && regs.ends[i] >= 0 && regs.starts[i] <= total && regs.ends[i] <= total;
    if (!unset && !inside)
      abort();
  }
}

void positional(const std::string &pattern, const std::string &text, reg_syntax_t syntax, unsigned options)
{
  static unsigned char fold[256];
  for (unsigned c = 0; c < 256; ++c)
    fold[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  regex_t r{};
  char fastmap[256];
  r.fastmap = fastmap;
  r.translate = (options & 0x01) ? fold : nullptr;
  xre_set_syntax(syntax);
  const char *err = xre_compile_pattern(pattern.data(), pattern.size(), &r);
  if (err != nullptr) {
    free(r.code);
    return;
  }
  if (options & 0x02)
    r.flags |= PAT_NEWLINE_ANCHOR;
  else
    r.flags &= static_cast<unsigned char>(~PAT_NEWLINE_ANCHOR);
  if (options & 0x04)
    r.flags |= PAT_NOT_BOL;
  if (options & 0x08)
    r.flags |= PAT_NOT_EOL;
  if (options & 0x80)
    r.flags |= PAT_NO_SUB;

  int size = static_cast<int>(text.size());
  match_registers regs{0, nullptr, nullptr};
  int found = xre_search(&r, text.data(), size, 0, size, &regs);
  if (found < -2 || found > size)
    abort();
  if (found >= 0 && !(options & 0x80))
    check_regs(regs, found, size);
  int back = xre_search(&r, text.data(), size, size, -size, &regs);
  if (back < -2 || back > size)
    abort();
  // On short texts the searches, which skip start positions by the
  // fastmap, must agree with trying the matcher at every position.
  if (size <= 64 && found != -2 && back != -2) {
    int first = -1, last = -1;
    bool exhausted = false;
    for (int pos = 0; pos <= size && !exhausted; ++pos) {
      int len = xre_match(&r, text.data(), size, pos, nullptr);
      exhausted = len == -2;
      if (len >= 0) {
        if (first < 0)
          first = pos;
        last = pos;
      }
    }
    if (!exhausted && (first != found || last != back))
      abort();
  }
  // The same text in two pieces gives the same forward answer, unless the
  // budget ran out in one of them.
  int split = size / 2;
  int two = xre_search_2(&r, text.data(), split, text.data() + split, size - split, 0, size, &regs, size);
  if (two != found && two != -2 && found != -2)
    abort();
  int len = xre_match(&r, text.data(), size, split, &regs);
  if (len < -2 || len > size - split)
    abort();
  free(regs.starts);
  free(regs.ends);
  free(r.code);
}

void posix(const std::string &pattern, const std::string &text, unsigned options)
{
  int cflags = 0;
  if (options & 0x20)
    cflags |= REG_EXTENDED;
  if (options & 0x40)
    cflags |= REG_NEWLINE;
  if (options & 0x01)
    cflags |= REG_ICASE;
  if (options & 0x80)
    cflags |= REG_NOSUB;
  regex_t r;
  if (xregcomp(&r, pattern.c_str(), cflags) != 0)
    return;
  regmatch_t m[4];
  int eflags = ((options & 0x04) ? REG_NOTBOL : 0) | ((options & 0x08) ? REG_NOTEOL : 0);
  int e = xregexec(&r, text.c_str(), 4, m, eflags);
  if (e != 0 && e != REG_NOMATCH && e != REG_ESPACE)
    abort();
  xregfree(&r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4 || size > 4096)
    return 0;
  xre_max_steps = 20000;
  reg_syntax_t syntax = (data[0] | data[1] << 8 | static_cast<reg_syntax_t>(data[2]) << 16) & SYNTAX_MASK;
  unsigned options = data[3];
  const char *rest = reinterpret_cast<const char *>(data + 4);
  size_t n = size - 4;
  const char *nul = static_cast<const char *>(memchr(rest, 0, n));
  size_t plen = nul != nullptr ? static_cast<size_t>(nul - rest) : n;
  std::string pattern(rest, plen);
  std::string text = nul != nullptr ? std::string(nul + 1, rest + n) : std::string();
  positional(pattern, text, syntax, options);
  if (options & 0x10)
    posix(pattern, text, options);
  return 0;
}
