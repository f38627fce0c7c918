// Drives the regular-expression library from a translation unit of its own:
// GoogleTest's headers declare the platform's regex_t and REG_* names,
// which clash with the library's, so the tests reach the library only
// through these helpers.  The constants mirror the library's (checked in
// regex_probe.cpp).
#ifndef TESTS_LIBSUPPORT_REGEX_PROBE_H
#define TESTS_LIBSUPPORT_REGEX_PROBE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace rxprobe {

// xregcomp and xregexec flags.
constexpr int EXTENDED = 1, ICASE = 2, NEWLINE = 4, NOSUB = 8;
constexpr int NOTBOL = 1, NOTEOL = 2;

// Error codes.
enum Error {
  ERR_SUCCESS,
  ERR_NOMATCH,
  ERR_BADPAT,
  ERR_ECOLLATE,
  ERR_ECTYPE,
  ERR_EESCAPE,
  ERR_ESUBREG,
  ERR_EBRACK,
  ERR_EPAREN,
  ERR_EBRACE,
  ERR_BADBR,
  ERR_ERANGE,
  ERR_ESPACE,
  ERR_BADRPT,
  ERR_EPREMATURE,
  ERR_ETOOBIG,
  ERR_EUNOPENED,
};

// Syntax bits.
constexpr unsigned long ESCAPE_IN_LISTS = 0x1, BACKSLASH_PLUS_QM = 0x2, CHAR_CLASSES = 0x4, FREE_ANCHORS = 0x8,
                        FREE_OPERATORS = 0x10, BAD_LEADING_OPERATOR = 0x20, DOT_NEWLINE = 0x40, DOT_NOT_NUL = 0x80,
                        NEGATED_LIST_NOT_NEWLINE = 0x100, INTERVALS = 0x200, LIMITED_OPERATORS = 0x400,
                        NEWLINE_ALTERNATES = 0x800, PLAIN_BRACES = 0x1000, PLAIN_PARENS = 0x2000, NO_BACKREFS = 0x4000,
                        PLAIN_VBAR = 0x8000, NO_EMPTY_RANGES = 0x10000, UNMATCHED_RPAREN_LITERAL = 0x20000,
                        FIRST_MATCH = 0x40000, NO_WORD_OPERATORS = 0x80000, BAD_INTERVAL_LITERAL = 0x200000;
constexpr unsigned long POSIX_BASIC = 0x102C6, POSIX_EXTENDED = 0x3B2FC;

typedef std::vector<std::pair<int, int>> Spans;

// xregcomp's result (the record freed again).
int comp_error(const std::string &pattern, int cflags);

// What xregcomp leaves in the record.
struct Record {
  int error;
  bool code_null, fastmap_null, translate_null;
  size_t subexpr_count, code_used;
  bool fastmap_valid, can_be_empty;
  std::string fastmap;  // the bytes marked, in order
};
// With the failure-stack limit set to max_failures during the compile.
Record compile_record(const std::string &pattern, int cflags, int max_failures = 4000);

// The byte code (hex bytes) from the positional compile under syntax, or
// "error: " and the message.
std::string compiled(const std::string &pattern, unsigned long syntax, size_t *groups = nullptr);

// The bytes that may begin a match, from xre_compile_fastmap run on a
// pattern compiled without a fastmap; "error" when it does not compile and
// "-2" when the fastmap cannot be made.
std::string later_fastmap(const std::string &pattern, unsigned long syntax);

// xregexec: its result and the nmatch spans it filled (none unless 0).
// A compile error gives -1 - the error code.
struct Exec {
  int result;
  Spans spans;
};
Exec exec(const std::string &pattern, int cflags, const std::string &text, size_t nmatch = 0, int eflags = 0);
// The same record searched twice.
std::pair<Exec, Exec> exec_twice(const std::string &pattern, int cflags, const std::string &text, size_t nmatch);

// xregerror into a buffer of the given size: the result and the buffer.
std::pair<size_t, std::string> error_message(int code, size_t size);
// Calls xregerror with a code outside the table (aborts).
void error_message_out_of_range(int code);

// The positional search over piece1 + piece2 under syntax: the result and
// the registers, which the search allocates (count registers recorded).
struct Search {
  int result;
  Spans regs;
};
Search search(const std::string &pattern, unsigned long syntax, const std::string &piece1, const std::string &piece2,
              int start, int range, int stop);
Search search(const std::string &pattern, unsigned long syntax, const std::string &text, int start, int range);
// xre_match at pos.
Search match(const std::string &pattern, unsigned long syntax, const std::string &text, int pos);
// A search into caller registers of the given count (register mode owned):
// the result, the count afterwards and the spans.
Search search_owned(const std::string &pattern, unsigned long syntax, const std::string &text, unsigned count);

// The single-pattern interface.
const char *comp(const char *pattern, unsigned long syntax);
int exec_static(const std::string &text);

// Runs pattern on text with the step budget and failure-stack limit set
// (restored afterwards); the xregexec result.
int exec_limited(const std::string &pattern, int cflags, const std::string &text, unsigned long steps,
                 int max_failures);

// The library's default step budget, and its per-byte allowance.
unsigned long default_steps();
unsigned long steps_per_byte();

}  // namespace rxprobe

#endif
