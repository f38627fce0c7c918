// The regex helpers of regex_probe.h; see there for why they exist.
#include "regex_probe.h"

#include <support/xregex.h>

#include <cstdlib>
#include <cstring>

namespace rxprobe {

// Wraps the library's calls in functions that take and return plain C++ types, after checking at
// compile time that the header's copied constants agree with the library's. Each helper compiles
// its pattern, runs it, copies the outcome into strings and pairs, and frees what the library
// allocated before it returns. Syntax bits and limits are library-wide variables, so the helpers
// save them, set them for the call and put them back. The one thing that outlives a call is the
// pattern that comp leaves inside the library for exec_static.
static_assert(EXTENDED == REG_EXTENDED && ICASE == REG_ICASE && NEWLINE == REG_NEWLINE && NOSUB == REG_NOSUB);
static_assert(NOTBOL == REG_NOTBOL && NOTEOL == REG_NOTEOL);
// int{...} brings both sides to one type, as the enumerators on the left belong to the header's
// own enum.
static_assert(int{ERR_NOMATCH} == int{REG_NOMATCH} && int{ERR_BADRPT} == int{REG_BADRPT} &&
              int{ERR_EUNOPENED} == int{REG_EUNOPENED});
static_assert(POSIX_BASIC == SYNTAX_POSIX_BASIC && POSIX_EXTENDED == SYNTAX_POSIX_EXTENDED);
static_assert(FIRST_MATCH == SYN_FIRST_MATCH && BAD_INTERVAL_LITERAL == SYN_BAD_INTERVAL_LITERAL &&
              ESCAPE_IN_LISTS == SYN_ESCAPE_IN_LISTS && NO_WORD_OPERATORS == SYN_NO_WORD_OPERATORS);

// Frees only after a success, because a failed compile leaves nothing allocated. The pattern goes
// in as a C string and so ends at its first NUL.
int comp_error(const std::string &pattern, int cflags)
{
  regex_t r;
  int e = xregcomp(&r, pattern.c_str(), cflags);
  if (e == 0)
    xregfree(&r);
  return e;
}

Record compile_record(const std::string &pattern, int cflags, int max_failures)
{
  regex_t r;
  Record out{};
  int old = xre_max_failures;
  // The limit is a global that the compile reads while it builds the fastmap, so it is set just
  // around xregcomp and restored at once, whether or not the compile succeeds.
  xre_max_failures = max_failures;
  out.error = xregcomp(&r, pattern.c_str(), cflags);
  xre_max_failures = old;
  // Must be read before the xregfree below, and on failure too: null pointers after an error are
  // what one of the tests looks for.
  out.code_null = r.code == nullptr;
  out.fastmap_null = r.fastmap == nullptr;
  out.translate_null = r.translate == nullptr;
  if (out.error == 0) {
    out.subexpr_count = r.subexpr_count;
    out.code_used = r.code_used;
    out.fastmap_valid = (r.flags & PAT_FASTMAP_VALID) != 0;
    out.can_be_empty = (r.flags & PAT_CAN_BE_EMPTY) != 0;
    // A compile that succeeds may still have dropped its fastmap; the string then stays empty and
    // fastmap_null tells this apart from a map with no byte marked.
    if (r.fastmap != nullptr)
      for (int b = 0; b < 256; ++b)
        if (r.fastmap[b])
          out.fastmap += static_cast<char>(b);
  }
  // Runs after a failed compile as well, which relies on the pointers being null by then.
  xregfree(&r);
  return out;
}

// Compiles with a zeroed record, so no fastmap exists during the compile, then attaches a local
// array and has it filled in a separate step.
std::string later_fastmap(const std::string &pattern, unsigned long syntax)
{
  reg_syntax_t old = xre_set_syntax(syntax);
  regex_t r{};
  const char *err = xre_compile_pattern(pattern.data(), pattern.size(), &r);
  xre_set_syntax(old);
  if (err != nullptr) {
    // xre_compile_pattern leaves the code buffer with the caller even when it reports an error.
    // Only the code is freed, without xregfree, since in this function the fastmap is a local
    // array and not heap memory.
    free(r.code);
    return "error";
  }
  char map[256];
  r.fastmap = map;
  std::string out;
  if (xre_compile_fastmap(&r) != 0) {
    out = "-2";
  } else {
    for (int b = 0; b < 256; ++b)
      if (map[b])
        out += static_cast<char>(b);
  }
  free(r.code);
  return out;
}

// The syntax is set only for the compile and restored before the result is looked at, so an error
// cannot leave it changed. The pattern is passed with its length and may contain NUL bytes. On an
// error *groups is left as it was.
std::string compiled(const std::string &pattern, unsigned long syntax, size_t *groups)
{
  reg_syntax_t old = xre_set_syntax(syntax);
  regex_t r{};
  const char *err = xre_compile_pattern(pattern.data(), pattern.size(), &r);
  xre_set_syntax(old);
  std::string out;
  if (err != nullptr) {
    out = std::string("error: ") + err;
  } else {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < r.code_used; ++i) {
      if (i)
        out += ' ';
      // High half first, two digits a byte: 0x0f gives "0f".
      out += digits[r.code[i] >> 4];
      out += digits[r.code[i] & 15];
    }
    if (groups != nullptr)
      *groups = r.subexpr_count;
  }
  free(r.code);
  return out;
}

namespace {

Exec run(regex_t *r, const std::string &text, size_t nmatch, int eflags)
{
  // -7 is a value no search produces, so entries that xregexec left alone can be told from those
  // it set to -1.
  std::vector<regmatch_t> m(nmatch, regmatch_t{-7, -7});
  Exec out{xregexec(r, text.c_str(), nmatch, m.data(), eflags), {}};
  // Without a match the spans stay empty, whatever nmatch was.
  if (out.result == 0)
    for (const regmatch_t &x : m)
      out.spans.emplace_back(x.rm_so, x.rm_eo);
  return out;
}

}  // namespace

Exec exec(const std::string &pattern, int cflags, const std::string &text, size_t nmatch, int eflags)
{
  regex_t r;
  int e = xregcomp(&r, pattern.c_str(), cflags);
  if (e != 0)
    return Exec{-1 - e, {}};
  Exec out = run(&r, text, nmatch, eflags);
  xregfree(&r);
  return out;
}

// Both searches use one record, so anything the first changes in the compiled code is there for
// the second.
std::pair<Exec, Exec> exec_twice(const std::string &pattern, int cflags, const std::string &text, size_t nmatch)
{
  regex_t r;
  int e = xregcomp(&r, pattern.c_str(), cflags);
  if (e != 0)
    return {Exec{-1 - e, {}}, Exec{-1 - e, {}}};
  Exec first = run(&r, text, nmatch, 0);
  Exec second = run(&r, text, nmatch, 0);
  xregfree(&r);
  return {first, second};
}

std::pair<size_t, std::string> error_message(int code, size_t size)
{
  // Filled with 'x' so that a missing terminator would show: strnlen then finds no NUL and the
  // whole buffer is returned.
  std::string buf(size, 'x');
  size_t n = xregerror(code, nullptr, buf.data(), size);
  size_t len = strnlen(buf.data(), size);
  return {n, size == 0 ? buf : buf.substr(0, len)};
}

void error_message_out_of_range(int code)
{
  char buf[8];
  xregerror(code, nullptr, buf, sizeof buf);
}

namespace {

// Copies every register counted, used or not. Callers ask only after a match, since registers they
// supplied themselves hold no values before one.
Spans spans_of(const match_registers &regs)
{
  Spans s;
  for (uint32_t i = 0; i < regs.count; ++i)
    s.emplace_back(regs.starts[i], regs.ends[i]);
  return s;
}

// Owns a compiled pattern for one helper call. r.fastmap points into the object itself, so it must
// not be copied: the copy would use the first object's map, and both would free the same code.
struct Compiled {
  regex_t r{};
  char fastmap[256];
  const char *err;
  Compiled(const std::string &pattern, unsigned long syntax)
  {
    r.fastmap = fastmap;
    reg_syntax_t old = xre_set_syntax(syntax);
    err = xre_compile_pattern(pattern.data(), pattern.size(), &r);
    xre_set_syntax(old);
  }
  // Frees the code alone; the map is part of the object.
  ~Compiled() { free(r.code); }
};

}  // namespace

Search search(const std::string &pattern, unsigned long syntax, const std::string &piece1, const std::string &piece2,
              int start, int range, int stop)
{
  Compiled c(pattern, syntax);
  // -100 marks a pattern that does not compile, apart from the negative results of a search.
  if (c.err != nullptr)
    return Search{-100, {}};
  // A count of 0 with null arrays lets the search allocate the registers, which are then freed
  // here. After a failure that allocated nothing, free gets null and does nothing.
  match_registers regs{0, nullptr, nullptr};
  int r = xre_search_2(&c.r, piece1.data(), static_cast<int>(piece1.size()), piece2.data(),
                       static_cast<int>(piece2.size()), start, range, &regs, stop);
  Search out{r, r >= 0 ? spans_of(regs) : Spans{}};
  free(regs.starts);
  free(regs.ends);
  return out;
}

Search search(const std::string &pattern, unsigned long syntax, const std::string &text, int start, int range)
{
  Compiled c(pattern, syntax);
  if (c.err != nullptr)
    return Search{-100, {}};
  match_registers regs{0, nullptr, nullptr};
  int r = xre_search(&c.r, text.data(), static_cast<int>(text.size()), start, range, &regs);
  Search out{r, r >= 0 ? spans_of(regs) : Spans{}};
  free(regs.starts);
  free(regs.ends);
  return out;
}

// Tries the one position pos and returns the length matched instead of where the match begins.
Search match(const std::string &pattern, unsigned long syntax, const std::string &text, int pos)
{
  Compiled c(pattern, syntax);
  if (c.err != nullptr)
    return Search{-100, {}};
  match_registers regs{0, nullptr, nullptr};
  int r = xre_match(&c.r, text.data(), static_cast<int>(text.size()), pos, &regs);
  Search out{r, r >= 0 ? spans_of(regs) : Spans{}};
  free(regs.starts);
  free(regs.ends);
  return out;
}

Search search_owned(const std::string &pattern, unsigned long syntax, const std::string &text, unsigned count)
{
  Compiled c(pattern, syntax);
  if (c.err != nullptr)
    return Search{-100, {}};
  match_registers regs;
  // The arrays come from malloc because the search may have to enlarge them.
  auto *starts = static_cast<int32_t *>(malloc(count * sizeof(int32_t)));
  auto *ends = static_cast<int32_t *>(malloc(count * sizeof(int32_t)));
  xre_set_registers(&c.r, &regs, count, starts, ends);
  int r = xre_search(&c.r, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()), &regs);
  Search out{r, r >= 0 ? spans_of(regs) : Spans{}};
  // Freed through regs and not through starts and ends, which may be stale once the arrays have
  // grown.
  free(regs.starts);
  free(regs.ends);
  return out;
}

// Returns null on success and the message otherwise. The pattern stays in the library after the
// call; a null pattern only asks whether there is one.
const char *comp(const char *pattern, unsigned long syntax)
{
  reg_syntax_t old = xre_set_syntax(syntax);
  const char *r = xre_comp(pattern);
  xre_set_syntax(old);
  return r;
}

int exec_static(const std::string &text)
{
  return xre_exec(text.c_str());
}

// The limits hold for the compile as well as the search, as exec does both, so a small
// max_failures can also cost the pattern its fastmap.
int exec_limited(const std::string &pattern, int cflags, const std::string &text, unsigned long steps,
                 int max_failures)
{
  unsigned long old_steps = xre_max_steps;
  int old_failures = xre_max_failures;
  xre_max_steps = steps;
  xre_max_failures = max_failures;
  Exec e = exec(pattern, cflags, text);
  xre_max_steps = old_steps;
  xre_max_failures = old_failures;
  return e.result;
}

unsigned long default_steps()
{
  return xre_max_steps;
}

unsigned long steps_per_byte()
{
  return XRE_STEPS_PER_BYTE;
}

}  // namespace rxprobe
