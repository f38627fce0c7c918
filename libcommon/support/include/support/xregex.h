// Regular expressions over byte strings: a pattern compiler to a small byte
// code and a backtracking matcher for it, configured by syntax bits.
//
// Three front ends share one compiled record:
//   - POSIX-style: xregcomp, xregexec, xregerror, xregfree;
//   - positional: xre_set_syntax, xre_compile_pattern, xre_compile_fastmap,
//     xre_set_registers, xre_search(_2), xre_match(_2), where the text may
//     come in two pieces matched as one string;
//   - single pattern: xre_comp, xre_exec.
//
// The matcher keeps the longest match it finds (unless SYN_FIRST_MATCH).
// Its failure stack lives on the heap and is bounded (xre_max_failures),
// and every search has a step budget (xre_max_steps), so that no pattern
// can make a search run away; running out of either is reported as an
// internal failure (-2; REG_ESPACE from xregexec), never as "no match".
//
// None of this is thread-safe: searches rewrite the byte code in place.
#ifndef SUPPORT_XREGEX_H
#define SUPPORT_XREGEX_H

#include <cstddef>
#include <cstdint>

// ---- Syntax bits --------------------------------------------------------------
typedef unsigned long reg_syntax_t;

constexpr reg_syntax_t SYN_ESCAPE_IN_LISTS = 0x1;               // \ in [...] quotes the next byte
constexpr reg_syntax_t SYN_BACKSLASH_PLUS_QM = 0x2;             // \+ and \? are the operators
constexpr reg_syntax_t SYN_CHAR_CLASSES = 0x4;                  // [:name:], [=c=], [.c.] in [...]
constexpr reg_syntax_t SYN_FREE_ANCHORS = 0x8;                  // ^ and $ are anchors anywhere
constexpr reg_syntax_t SYN_FREE_OPERATORS = 0x10;               // a leading repetition applies to nothing
constexpr reg_syntax_t SYN_BAD_LEADING_OPERATOR = 0x20;         // a leading repetition is an error
constexpr reg_syntax_t SYN_DOT_NEWLINE = 0x40;                  // . matches newline
constexpr reg_syntax_t SYN_DOT_NOT_NUL = 0x80;                  // . does not match NUL
constexpr reg_syntax_t SYN_NEGATED_LIST_NOT_NEWLINE = 0x100;    // [^...] never matches newline
constexpr reg_syntax_t SYN_INTERVALS = 0x200;                   // {m,n} intervals
constexpr reg_syntax_t SYN_LIMITED_OPERATORS = 0x400;           // + ? | are literals
constexpr reg_syntax_t SYN_NEWLINE_ALTERNATES = 0x800;          // newline separates alternatives
constexpr reg_syntax_t SYN_PLAIN_BRACES = 0x1000;               // { } rather than \{ \}
constexpr reg_syntax_t SYN_PLAIN_PARENS = 0x2000;               // ( ) rather than \( \)
constexpr reg_syntax_t SYN_NO_BACKREFS = 0x4000;                // \1 to \9 are digits
constexpr reg_syntax_t SYN_PLAIN_VBAR = 0x8000;                 // | rather than \|
constexpr reg_syntax_t SYN_NO_EMPTY_RANGES = 0x10000;           // z-a is an error
constexpr reg_syntax_t SYN_UNMATCHED_RPAREN_LITERAL = 0x20000;  // a lone ) is a literal
constexpr reg_syntax_t SYN_FIRST_MATCH = 0x40000;               // take the first match found
constexpr reg_syntax_t SYN_NO_WORD_OPERATORS = 0x80000;         // \w \W \< \> \b \B \` \' are literals
constexpr reg_syntax_t SYN_BAD_INTERVAL_LITERAL = 0x200000;     // a malformed interval is literal text

constexpr reg_syntax_t SYNTAX_POSIX_BASIC = 0x102C6;
constexpr reg_syntax_t SYNTAX_POSIX_EXTENDED = 0x3B2FC;

// The syntax of the positional and single-pattern interfaces; starts at 0.
extern reg_syntax_t xre_syntax_options;

// The failure stack holds at most about xre_max_failures * 19 words.
extern int xre_max_failures;

// The step budget: one search (or match) may execute xre_max_steps
// operations plus XRE_STEPS_PER_BYTE per byte of its text before it gives
// up with -2.
extern unsigned long xre_max_steps;
constexpr unsigned long XRE_STEPS_PER_BYTE = 64;

// ---- Byte code ------------------------------------------------------------------
// Numbers in the code are 16-bit two's complement, low byte first; a jump
// offset counts from the byte after it.
enum re_opcode : unsigned char {
  OP_NOP = 0,
  OP_ACCEPT,   // succeed at once
  OP_LITERAL,  // count n, n bytes
  OP_ANY,
  OP_SET,  // map length L (0 to 32), L bitmap bytes
  OP_NOT_SET,
  OP_GROUP_START,  // group number, groups nested inside
  OP_GROUP_END,    // group number, groups nested inside
  OP_BACKREF,      // group number
  OP_LINE_START,
  OP_LINE_END,
  OP_TEXT_START,
  OP_TEXT_END,
  OP_JUMP,               // offset
  OP_JUMP_PAST_ALT,      // offset
  OP_TRY_ELSE,           // offset: push a failure point there
  OP_TRY_ELSE_KEEP_POS,  // offset: the same, keeping the text position of the failure
  OP_POP_AND_JUMP,       // offset
  OP_LOOP_JUMP,          // offset; rewritten at its first execution
  OP_DUMMY_TRY_JUMP,     // offset
  OP_PUSH_DUMMY,
  OP_REPEAT_MIN,       // offset, count
  OP_REPEAT_MAX_JUMP,  // offset, count
  OP_SET_COUNTER,      // offset, value
  OP_WORD_CHAR,
  OP_NOT_WORD_CHAR,
  OP_WORD_START,
  OP_WORD_END,
  OP_WORD_BOUNDARY,
  OP_NOT_WORD_BOUNDARY,
};

// The one-byte operations that match no text: the no-op, anchors and word
// boundaries.  The fastmap and the empty-match test both pass over them.
constexpr bool re_op_is_zero_width(unsigned char op)
{
  switch (op) {
  case OP_NOP:
  case OP_LINE_START:
  case OP_LINE_END:
  case OP_TEXT_START:
  case OP_TEXT_END:
  case OP_WORD_START:
  case OP_WORD_END:
  case OP_WORD_BOUNDARY:
  case OP_NOT_WORD_BOUNDARY:
    return true;
  default:
    return false;
  }
}

// Word bytes (letters, digits, underscore): 1, else 0.  Filled at the
// first compile of the process.
extern char re_syntax_table[256];

// ---- The compiled record ----------------------------------------------------------

// Flags of regex_t::flags.
constexpr unsigned char PAT_CAN_BE_EMPTY = 0x01;
constexpr unsigned char PAT_REGS_MODE = 0x06;  // two bits: REGS_NONE, REGS_OWNED, REGS_FIXED_SIZE
constexpr unsigned char PAT_FASTMAP_VALID = 0x08;
constexpr unsigned char PAT_NO_SUB = 0x10;
constexpr unsigned char PAT_NOT_BOL = 0x20;
constexpr unsigned char PAT_NOT_EOL = 0x40;
constexpr unsigned char PAT_NEWLINE_ANCHOR = 0x80;

// Register modes (values of the PAT_REGS_MODE field, unshifted).
constexpr unsigned REGS_NONE = 0;        // the search allocates the registers
constexpr unsigned REGS_OWNED = 1;       // the search may grow them; the caller frees them
constexpr unsigned REGS_FIXED_SIZE = 2;  // used as they are

struct regex_t {
  unsigned char *code;  // heap, owned
  size_t code_allocated;
  size_t code_used;
  reg_syntax_t syntax;       // the bits the pattern was compiled with
  char *fastmap;             // 256 entries, or null: 1 when a match can start with the byte
  unsigned char *translate;  // 256 entries, or null: applied to pattern and text bytes
  size_t subexpr_count;      // groups in the pattern
  unsigned char flags;
};

// A match or group: start and end offsets, -1 and -1 when unused.
struct regmatch_t {
  int32_t rm_so;
  int32_t rm_eo;
};

// Entry 0 is the whole match, entry i group i; offsets count from the
// start of the first piece.
struct match_registers {
  uint32_t count;
  int32_t *starts;
  int32_t *ends;
};

// ---- Error codes ----------------------------------------------------------------------
enum {
  REG_SUCCESS = 0,
  REG_NOMATCH,     // "No match"
  REG_BADPAT,      // "Invalid regular expression"
  REG_ECOLLATE,    // "Invalid collation character"
  REG_ECTYPE,      // "Invalid character class name"
  REG_EESCAPE,     // "Trailing backslash"
  REG_ESUBREG,     // "Invalid back reference"
  REG_EBRACK,      // "Unmatched [ or [^"
  REG_EPAREN,      // "Unmatched ( or \("
  REG_EBRACE,      // "Unmatched \{"
  REG_BADBR,       // "Invalid content of \{\}"
  REG_ERANGE,      // "Invalid range end"
  REG_ESPACE,      // "Memory exhausted"
  REG_BADRPT,      // "Invalid preceding regular expression"
  REG_EPREMATURE,  // "Premature end of regular expression"
  REG_ETOOBIG,     // "Regular expression too big"
  REG_EUNOPENED,   // "Unmatched ) or \)"
};

// The messages, indexed by error code.
extern const char *const re_error_msgid[17];

// ---- Compiler ----------------------------------------------------------------------------

// Compiles size bytes of pattern into bufp's code (allocated or grown as
// needed); sets code_used, syntax and subexpr_count.  0 or an error code.
int byte_regex_compile(const char *pattern, size_t size, reg_syntax_t syntax, regex_t *bufp);

// Sets the bits from start to the byte at *cursor in a bracket's bitmap and
// moves the cursor past it.  0 or REG_ERANGE.
int byte_compile_range(unsigned start, const char **cursor, const char *pend, const unsigned char *translate,
                       reg_syntax_t syntax, unsigned char *bitmap);

// Fills bufp->fastmap (which must exist) and computes PAT_CAN_BE_EMPTY.
// 0, or -2 when its work stack cannot grow.
int byte_re_compile_fastmap(regex_t *bufp);

// ---- POSIX-style interface ----------------------------------------------------------------

// xregcomp flags.
constexpr int REG_EXTENDED = 1;
constexpr int REG_ICASE = 2;
constexpr int REG_NEWLINE = 4;
constexpr int REG_NOSUB = 8;
// xregexec flags.
constexpr int REG_NOTBOL = 1;
constexpr int REG_NOTEOL = 2;

// 0 or an error code; on an error nothing stays allocated.
int xregcomp(regex_t *preg, const char *pattern, int cflags);
// 0 for a match, REG_NOMATCH, or REG_ESPACE when the search could not be
// carried out (memory, failure stack or step budget exhausted).
int xregexec(const regex_t *preg, const char *string, size_t nmatch, regmatch_t pmatch[], int eflags);
// The size of the message with its NUL; copies as much as fits.  A code
// outside 0 to 16 aborts.
size_t xregerror(int errcode, const regex_t *preg, char *errbuf, size_t errbuf_size);
void xregfree(regex_t *preg);

// ---- Positional interface ------------------------------------------------------------------

reg_syntax_t xre_set_syntax(reg_syntax_t syntax);
// Null on success, else the error's message.  The caller provides the
// record's code, fastmap and translate fields.
const char *xre_compile_pattern(const char *pattern, size_t length, regex_t *bufp);
int xre_compile_fastmap(regex_t *bufp);
void xre_set_registers(regex_t *bufp, match_registers *regs, uint32_t count, int32_t *starts, int32_t *ends);

// The start of the first match at start, start + 1, ... (range > 0) or
// start, start - 1, ... (range < 0) up to start + range; -1 when none, -2
// on an internal failure.
int xre_search(regex_t *bufp, const char *string, int size, int start, int range, match_registers *regs);
int xre_search_2(regex_t *bufp, const char *string1, int size1, const char *string2, int size2, int start, int range,
                 match_registers *regs, int stop);
// The length of the match at pos, -1 or -2.
int xre_match(regex_t *bufp, const char *string, int size, int pos, match_registers *regs);
int xre_match_2(regex_t *bufp, const char *string1, int size1, const char *string2, int size2, int pos,
                match_registers *regs, int stop);

// ---- Single-pattern interface ------------------------------------------------------------------
// Compiles into one static record (a null pattern keeps the previous one);
// null or an error message.
const char *xre_comp(const char *pattern);
// 1 when the static pattern matches somewhere in string, else 0.
int xre_exec(const char *string);

#endif
