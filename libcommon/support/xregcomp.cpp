// The pattern compiler and the fastmap compiler.
//
// Code layout of the constructs (offsets are jump targets):
//   x*        TRY_ELSE(L1)  x  LOOP_JUMP(back to the TRY_ELSE)  L1:
//   x+        DUMMY_TRY_JUMP(x)  TRY_ELSE(L1)  x  LOOP_JUMP(back)  L1:
//   x?        TRY_ELSE(L1)  x  L1:
//   x{m,n}    SET_COUNTER(max, n-1)  SET_COUNTER(min, m)  REPEAT_MIN(L1, m)  x
//             REPEAT_MAX_JUMP(back to the REPEAT_MIN, n-1)  L1:
//   a|b|c     TRY_ELSE(L1) a JUMP_PAST_ALT(L2)  L1: TRY_ELSE(L3) b JUMP_PAST_ALT(L4)
//             L3: c  L2 and L4 chain to the end of the alternation
//   (x)       GROUP_START n k  x  GROUP_END n k   (k: groups opened inside)
// A repetition applies to the last item: a literal byte (runs of literal
// bytes are split before a repetition operator), a set, a group, '.' and
// the like.  Items are grown by inserting operations in front of them.
#include <support/xregex.h>

#include <cstdlib>
#include <cstring>
#include <vector>

reg_syntax_t xre_syntax_options = 0;
int xre_max_failures = 4000;
char re_syntax_table[256];

namespace {

constexpr size_t MAX_CODE = 65536;
constexpr size_t FIRST_CODE = 32;
constexpr int MAX_REPEAT = 0x7fff;
constexpr unsigned MAX_GROUP = 255;

constexpr bool is_digit(unsigned c)
{
  return c >= '0' && c <= '9';
}
constexpr bool is_upper(unsigned c)
{
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_lower(unsigned c)
{
  return c >= 'a' && c <= 'z';
}
constexpr bool is_alpha(unsigned c)
{
  return is_upper(c) || is_lower(c);
}
constexpr bool is_alnum(unsigned c)
{
  return is_alpha(c) || is_digit(c);
}
constexpr bool is_graph(unsigned c)
{
  return c > ' ' && c < 127;
}

bool syntax_table_filled = false;

void fill_syntax_table()
{
  for (unsigned c = 0; c < 256; ++c)
    re_syntax_table[c] = is_alnum(c) || c == '_';
  syntax_table_filled = true;
}

// The bracket classes, in the POSIX locale.
struct CharClass {
  const char *name;
  bool (*member)(unsigned c);
};
const CharClass char_classes[] = {
    {"alnum", [](unsigned c) { return is_alnum(c); }},
    {"alpha", [](unsigned c) { return is_alpha(c); }},
    {"blank", [](unsigned c) { return c == ' ' || c == '\t'; }},
    {"cntrl", [](unsigned c) { return c < ' ' || c == 127; }},
    {"digit", [](unsigned c) { return is_digit(c); }},
    {"graph", [](unsigned c) { return is_graph(c); }},
    {"lower", [](unsigned c) { return is_lower(c); }},
    {"print", [](unsigned c) { return c >= ' ' && c < 127; }},
    {"punct", [](unsigned c) { return is_graph(c) && !is_alnum(c); }},
    {"space", [](unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }},
    {"upper", [](unsigned c) { return is_upper(c); }},
    {"xdigit", [](unsigned c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }},
};
constexpr size_t CLASS_NAME_MAX = 6;

void set_bit(unsigned char *map, unsigned c)
{
  map[c / 8] = static_cast<unsigned char>(map[c / 8] | (1u << (c % 8)));
}

// The state of one open group, kept while its contents compile.
struct Frame {
  ptrdiff_t begalt;          // start of the enclosing group's current alternative
  ptrdiff_t fixup_alt_jump;  // its pending alternative jump, or -1
  ptrdiff_t laststart;       // where this group's code starts
  ptrdiff_t count_pos;       // the nested-group count to patch, or -1
  unsigned regnum;           // this group's number
};

class Compiler {
public:
  Compiler(const char *pattern, size_t size, reg_syntax_t syntax, regex_t *bufp)
      : bufp_(bufp), syntax_(syntax), translate_(bufp->translate), pattern_(pattern), p_(pattern),
        pend_(pattern + size)
  {
  }
  int run();

private:
  unsigned tr(unsigned c) const { return translate_ != nullptr ? translate_[c] : c; }
  unsigned fetch() { return tr(static_cast<unsigned char>(*p_++)); }
  unsigned fetch_raw() { return static_cast<unsigned char>(*p_++); }
  bool has(reg_syntax_t bit) const { return (syntax_ & bit) != 0; }

  // Room for n more bytes of code; false with err_ set when there is none.
  bool ensure(size_t n);
  void emit(unsigned byte) { code()[b_++] = static_cast<unsigned char>(byte); }
  unsigned char *code() { return bufp_->code; }
  bool store_number(ptrdiff_t at, ptrdiff_t value);
  bool store_jump(re_opcode op, ptrdiff_t at, ptrdiff_t to);
  bool insert_jump(re_opcode op, ptrdiff_t at, ptrdiff_t to);
  bool insert_op2(re_opcode op, ptrdiff_t at, ptrdiff_t arg1, ptrdiff_t arg2);
  void open_space(ptrdiff_t at, size_t n);

  bool fail(int err)
  {
    err_ = err;
    return false;
  }
  bool simple(re_opcode op, bool item);
  bool normal(unsigned c);
  bool next_is_repetition() const;
  bool repetition(unsigned c);
  bool interval(const char *start);
  bool interval_literal(const char *start);
  bool bracket();
  bool open_group();
  bool close_group(unsigned c);
  bool alternation(unsigned c);
  bool backref(unsigned digit);
  bool backslash();
  bool at_endline() const;
  bool one_token(bool after_open_or_alt, bool &open_or_alt);

  regex_t *bufp_;
  reg_syntax_t syntax_;
  const unsigned char *translate_;
  const char *pattern_;
  const char *p_;
  const char *pend_;
  ptrdiff_t b_ = 0;                // end of the code so far
  ptrdiff_t laststart_ = -1;       // start of the last item, or -1
  ptrdiff_t pending_exact_ = -1;   // count byte of the open literal, or -1
  ptrdiff_t begalt_ = 0;           // start of the current alternative
  ptrdiff_t fixup_alt_jump_ = -1;  // the pending alternative jump, or -1
  unsigned regnum_ = 0;
  std::vector<Frame> stack_;
  int err_ = 0;
};

bool Compiler::ensure(size_t n)
{
  while (bufp_->code_allocated - static_cast<size_t>(b_) < n) {
    if (bufp_->code_allocated >= MAX_CODE)
      return fail(REG_ETOOBIG);
    size_t size = bufp_->code_allocated == 0 ? FIRST_CODE : bufp_->code_allocated * 2;
    if (size > MAX_CODE)
      size = MAX_CODE;
    auto *grown = static_cast<unsigned char *>(realloc(bufp_->code, size));
    if (grown == nullptr)
      return fail(REG_ESPACE);
    bufp_->code = grown;
    bufp_->code_allocated = size;
  }
  return true;
}

// Every number in the code is 16 bits wide: a jump that does not fit makes
// the pattern too big rather than a wrong program.
bool Compiler::store_number(ptrdiff_t at, ptrdiff_t value)
{
  if (value < -32768 || value > 32767)
    return fail(REG_ETOOBIG);
  auto v = static_cast<uint16_t>(value);
  code()[at] = static_cast<unsigned char>(v & 0xff);
  code()[at + 1] = static_cast<unsigned char>(v >> 8);
  return true;
}

bool Compiler::store_jump(re_opcode op, ptrdiff_t at, ptrdiff_t to)
{
  code()[at] = op;
  return store_number(at + 1, to - (at + 3));
}

void Compiler::open_space(ptrdiff_t at, size_t n)
{
  memmove(code() + at + n, code() + at, static_cast<size_t>(b_ - at));
  b_ += static_cast<ptrdiff_t>(n);
}

// Inserts op with its offset at `at`; `to` counts in the code after the
// insertion.
bool Compiler::insert_jump(re_opcode op, ptrdiff_t at, ptrdiff_t to)
{
  if (!ensure(3))
    return false;
  open_space(at, 3);
  return store_jump(op, at, to);
}

bool Compiler::insert_op2(re_opcode op, ptrdiff_t at, ptrdiff_t arg1, ptrdiff_t arg2)
{
  if (!ensure(5))
    return false;
  open_space(at, 5);
  code()[at] = op;
  return store_number(at + 1, arg1) && store_number(at + 3, arg2);
}

bool Compiler::simple(re_opcode op, bool item)
{
  if (!ensure(1))
    return false;
  if (item)
    laststart_ = b_;
  emit(op);
  return true;
}

// A repetition operator or interval after the byte at p_ must apply to that
// byte alone.
bool Compiler::next_is_repetition() const
{
  if (p_ == pend_)
    return false;
  char n = *p_;
  bool next_backslash = n == '\\' && p_ + 1 != pend_;
  if (n == '*' || n == '^')
    return true;
  if (has(SYN_BACKSLASH_PLUS_QM) ? next_backslash && (p_[1] == '+' || p_[1] == '?') : (n == '+' || n == '?'))
    return true;
  if (has(SYN_INTERVALS) && (has(SYN_PLAIN_BRACES) ? n == '{' : next_backslash && p_[1] == '{'))
    return true;
  return false;
}

bool Compiler::normal(unsigned c)
{
  bool extend = pending_exact_ >= 0 && pending_exact_ + 1 + code()[pending_exact_] == b_ &&
                code()[pending_exact_] < 255 && !next_is_repetition();
  if (!extend) {
    if (!ensure(2))
      return false;
    laststart_ = b_;
    emit(OP_LITERAL);
    pending_exact_ = b_;
    emit(0);
  }
  if (!ensure(1))
    return false;
  emit(c);
  code()[pending_exact_]++;
  return true;
}

bool Compiler::repetition(unsigned c)
{
  if (laststart_ < 0) {
    if (has(SYN_BAD_LEADING_OPERATOR))
      return fail(REG_BADRPT);
    if (!has(SYN_FREE_OPERATORS))
      return normal(c);
  }
  // Fold a run of operators into one.
  bool plus_qm_plain = !has(SYN_BACKSLASH_PLUS_QM) && !has(SYN_LIMITED_OPERATORS);
  bool plus_qm_escaped = has(SYN_BACKSLASH_PLUS_QM) && !has(SYN_LIMITED_OPERATORS);
  bool zero_ok = c != '+', many_ok = c != '?';
  while (p_ != pend_) {
    unsigned n = tr(static_cast<unsigned char>(*p_));
    if (n == '*' || (plus_qm_plain && (n == '+' || n == '?'))) {
      ++p_;
    } else if (has(SYN_BACKSLASH_PLUS_QM) && n == '\\') {
      if (p_ + 1 == pend_)
        return fail(REG_EESCAPE);
      unsigned n1 = static_cast<unsigned char>(p_[1]);
      if (!plus_qm_escaped || (n1 != '+' && n1 != '?'))
        break;
      p_ += 2;
      n = n1;
    } else {
      break;
    }
    zero_ok |= n != '+';
    many_ok |= n != '?';
  }
  if (laststart_ < 0)
    return true;  // applies to nothing

  // '.*' before a newline: the loop cannot pass a newline, so it needs no
  // failure point per byte; a failure resumes after it where it stopped.
  bool keep_pos = many_ok && zero_ok && p_ - 2 >= pattern_ && tr(static_cast<unsigned char>(p_[-2])) == '.' &&
                  p_ != pend_ && tr(static_cast<unsigned char>(*p_)) == '\n' && !has(SYN_DOT_NEWLINE);
  if (many_ok) {
    if (!ensure(3))
      return false;
    if (!(keep_pos ? store_jump(OP_JUMP, b_, laststart_) : store_jump(OP_LOOP_JUMP, b_, laststart_ - 3)))
      return false;
    b_ += 3;
  }
  if (!insert_jump(keep_pos ? OP_TRY_ELSE_KEEP_POS : OP_TRY_ELSE, laststart_, b_ + 3))
    return false;
  pending_exact_ = -1;
  if (!zero_ok && !insert_jump(OP_DUMMY_TRY_JUMP, laststart_, laststart_ + 6))
    return false;
  return true;
}

// The '{' (or its backslash) at start and what follows as ordinary text.
bool Compiler::interval_literal(const char *start)
{
  p_ = start + (*start == '\\' ? 2 : 1);
  return normal(tr('{'));
}

// p_ is just past the '{'.  The byte after each number is read before the
// bounds are judged, so a malformed interval that ends the pattern is
// "unmatched" and one followed by more text is "invalid content".
bool Compiler::interval(const char *start)
{
  int lower = -1, upper = -1;
  unsigned c = 0;
  bool have = false;
  auto number = [&](int &num) {
    if (p_ == pend_)
      return;
    c = fetch();
    have = true;
    while (is_digit(c)) {
      if (num < 0)
        num = 0;
      if (num <= MAX_REPEAT)
        num = num * 10 + static_cast<int>(c - '0');
      if (p_ == pend_)
        break;
      c = fetch();
    }
  };
  number(lower);
  if (have && c == ',') {
    number(upper);
    if (upper < 0)
      upper = MAX_REPEAT;
  } else {
    upper = lower;
  }
  bool bad = !have || lower < 0 || upper < lower;
  if (!bad && !has(SYN_PLAIN_BRACES)) {
    if (c != '\\' || p_ == pend_)
      bad = true;
    else
      c = fetch();
  }
  if (!bad && c != '}')
    bad = true;
  if (bad) {
    if (has(SYN_BAD_INTERVAL_LITERAL))
      return interval_literal(start);
    return fail(p_ == pend_ ? REG_EBRACE : REG_BADBR);
  }

  if (laststart_ < 0) {
    if (has(SYN_BAD_LEADING_OPERATOR) && !has(SYN_BAD_INTERVAL_LITERAL))
      return fail(REG_BADRPT);
    if (!has(SYN_FREE_OPERATORS))
      return interval_literal(start);
    laststart_ = b_;
  }
  if (upper > MAX_REPEAT)
    return fail(REG_BADBR);

  pending_exact_ = -1;
  if (upper == 0)
    return insert_jump(OP_JUMP, laststart_, b_ + 3);
  bool max_jump = upper > 1;
  if (!ensure(max_jump ? 20 : 10))
    return false;
  // REPEAT_MIN goes past the item and the REPEAT_MAX_JUMP to come.
  if (!insert_op2(OP_REPEAT_MIN, laststart_, b_ + 5 + (max_jump ? 5 : 0) - (laststart_ + 3), lower))
    return false;
  if (!insert_op2(OP_SET_COUNTER, laststart_, 5, lower))
    return false;
  if (max_jump) {
    code()[b_] = OP_REPEAT_MAX_JUMP;
    if (!store_number(b_ + 1, laststart_ + 5 - (b_ + 3)) || !store_number(b_ + 3, upper - 1))
      return false;
    b_ += 5;
    if (!insert_op2(OP_SET_COUNTER, laststart_, b_ - laststart_, upper - 1))
      return false;
  }
  return true;
}

bool Compiler::bracket()
{
  if (p_ == pend_)
    return fail(REG_EBRACK);
  if (!ensure(34))
    return false;
  laststart_ = b_;
  pending_exact_ = -1;
  bool negate = *p_ == '^';
  if (negate)
    ++p_;
  const char *list_start = p_;
  emit(negate ? OP_NOT_SET : OP_SET);
  emit(32);
  ptrdiff_t map_at = b_;
  memset(code() + map_at, 0, 32);
  b_ += 32;
  unsigned char *map = code() + map_at;
  if (negate && has(SYN_NEGATED_LIST_NOT_NEWLINE))
    set_bit(map, '\n');

  int previous = -1;  // the previous single member, where a '-' range starts
  bool had_class = false;
  for (;;) {
    if (p_ == pend_)
      return fail(REG_EBRACK);
    const char *at = p_;
    unsigned c = fetch();
    if (has(SYN_ESCAPE_IN_LISTS) && c == '\\') {
      if (p_ == pend_)
        return fail(REG_EESCAPE);
      c = fetch();
      set_bit(map, c);
      previous = static_cast<int>(c);
      had_class = false;
      continue;
    }
    if (c == ']' && at != list_start)
      break;
    if (had_class && c == '-' && p_ != pend_ && *p_ != ']')
      return fail(REG_ERANGE);
    if (c == '-' && at != list_start && p_ != pend_ && *p_ != ']') {
      if (previous < 0)
        return fail(REG_ERANGE);
      int ret = byte_compile_range(static_cast<unsigned>(previous), &p_, pend_, translate_, syntax_, map);
      if (ret != 0)
        return fail(ret);
      previous = -1;
      had_class = false;
      continue;
    }
    if (p_ != pend_ && *p_ == '-' && (p_ + 1 == pend_ || p_[1] != ']')) {
      ++p_;
      int ret = byte_compile_range(c, &p_, pend_, translate_, syntax_, map);
      if (ret != 0)
        return fail(ret);
      previous = -1;
      had_class = false;
      continue;
    }
    if (has(SYN_CHAR_CLASSES) && c == '[' && p_ != pend_ && (*p_ == ':' || *p_ == '=' || *p_ == '.')) {
      char delim = *p_++;
      if (p_ == pend_)
        return fail(REG_EBRACK);
      // The name runs to the delimiter followed by ']'.
      const char *name = p_, *close = nullptr;
      for (const char *q = p_; q + 1 < pend_; ++q) {
        if (*q == delim && q[1] == ']') {
          close = q;
          break;
        }
      }
      if (close == nullptr) {
        set_bit(map, tr('['));
        set_bit(map, tr(static_cast<unsigned char>(delim)));
        previous = static_cast<int>(tr(static_cast<unsigned char>(delim)));
        had_class = false;
        continue;
      }
      size_t len = static_cast<size_t>(close - name);
      p_ = close + 2;
      if (delim != ':') {
        if (len != 1)
          return fail(REG_ECOLLATE);
        unsigned m = tr(static_cast<unsigned char>(*name));
        set_bit(map, m);
        previous = static_cast<int>(m);
        had_class = false;
        continue;
      }
      const CharClass *found = nullptr;
      if (len <= CLASS_NAME_MAX)
        for (const CharClass &k : char_classes)
          if (strlen(k.name) == len && memcmp(k.name, name, len) == 0)
            found = &k;
      if (found == nullptr)
        return fail(REG_ECTYPE);
      // Text bytes are translated before the test: with a case-folding
      // table either case class must hold both cases.
      bool fold = translate_ != nullptr && (strcmp(found->name, "upper") == 0 || strcmp(found->name, "lower") == 0);
      for (unsigned ch = 0; ch < 256; ++ch)
        if (fold ? is_alpha(ch) : found->member(ch))
          set_bit(map, ch);
      had_class = true;
      previous = -1;
      continue;
    }
    set_bit(map, c);
    previous = static_cast<int>(c);
    had_class = false;
  }
  unsigned len = 32;
  while (len > 0 && map[len - 1] == 0)
    --len;
  code()[map_at - 1] = static_cast<unsigned char>(len);
  b_ = map_at + len;
  return true;
}

bool Compiler::open_group()
{
  bufp_->subexpr_count++;
  regnum_++;
  Frame f{begalt_, fixup_alt_jump_, b_, regnum_ <= MAX_GROUP ? b_ + 2 : -1, regnum_};
  stack_.push_back(f);
  if (regnum_ <= MAX_GROUP) {
    if (!ensure(3))
      return false;
    emit(OP_GROUP_START);
    emit(regnum_);
    emit(0);
  }
  fixup_alt_jump_ = -1;
  laststart_ = -1;
  pending_exact_ = -1;
  begalt_ = b_;
  return true;
}

bool Compiler::close_group(unsigned c)
{
  if (stack_.empty()) {
    if (has(SYN_UNMATCHED_RPAREN_LITERAL))
      return normal(c);
    return fail(REG_EUNOPENED);
  }
  if (fixup_alt_jump_ >= 0) {
    if (!ensure(1))
      return false;
    emit(OP_PUSH_DUMMY);
    if (!store_jump(OP_JUMP_PAST_ALT, fixup_alt_jump_, b_))
      return false;
  }
  Frame f = stack_.back();
  stack_.pop_back();
  begalt_ = f.begalt;
  fixup_alt_jump_ = f.fixup_alt_jump;
  laststart_ = f.laststart;
  pending_exact_ = -1;
  if (f.regnum <= MAX_GROUP) {
    // The count reaches no register above the last numbered group.
    unsigned inner = regnum_ - f.regnum;
    if (inner > MAX_GROUP - f.regnum)
      inner = MAX_GROUP - f.regnum;
    code()[f.count_pos] = static_cast<unsigned char>(inner);
    if (!ensure(3))
      return false;
    emit(OP_GROUP_END);
    emit(f.regnum);
    emit(inner);
  }
  return true;
}

bool Compiler::alternation(unsigned c)
{
  if (has(SYN_LIMITED_OPERATORS))
    return normal(c);
  if (!insert_jump(OP_TRY_ELSE, begalt_, b_ + 6))
    return false;
  pending_exact_ = -1;
  if (fixup_alt_jump_ >= 0 && !store_jump(OP_JUMP_PAST_ALT, fixup_alt_jump_, b_))
    return false;
  if (!ensure(3))
    return false;
  fixup_alt_jump_ = b_;
  b_ += 3;
  laststart_ = -1;
  begalt_ = b_;
  return true;
}

bool Compiler::backref(unsigned digit)
{
  unsigned n = digit - '0';
  if (n > regnum_)
    return fail(REG_ESUBREG);
  for (const Frame &f : stack_)
    if (f.regnum == n)
      return normal(digit);  // the group is still open
  if (!ensure(2))
    return false;
  laststart_ = b_;
  emit(OP_BACKREF);
  emit(n);
  return true;
}

// The byte after a backslash is looked at untranslated.
bool Compiler::backslash()
{
  if (p_ == pend_)
    return fail(REG_EESCAPE);
  unsigned c = fetch_raw();
  const char *start = p_ - 2;
  bool words = !has(SYN_NO_WORD_OPERATORS);
  switch (c) {
  case '(':
    if (!has(SYN_PLAIN_PARENS))
      return open_group();
    break;
  case ')':
    if (!has(SYN_PLAIN_PARENS))
      return close_group(tr(c));
    break;
  case '|':
    if (!has(SYN_PLAIN_VBAR) && !has(SYN_LIMITED_OPERATORS))
      return alternation(tr(c));
    break;
  case '{':
    if (has(SYN_INTERVALS) && !has(SYN_PLAIN_BRACES))
      return interval(start);
    break;
  case 'w':
    if (words)
      return simple(OP_WORD_CHAR, true);
    break;
  case 'W':
    if (words)
      return simple(OP_NOT_WORD_CHAR, true);
    break;
  case '<':
    if (words)
      return simple(OP_WORD_START, false);
    break;
  case '>':
    if (words)
      return simple(OP_WORD_END, false);
    break;
  case 'b':
    if (words)
      return simple(OP_WORD_BOUNDARY, false);
    break;
  case 'B':
    if (words)
      return simple(OP_NOT_WORD_BOUNDARY, false);
    break;
  case '`':
    if (words)
      return simple(OP_TEXT_START, false);
    break;
  case '\'':
    if (words)
      return simple(OP_TEXT_END, false);
    break;
  case '+':
  case '?':
    if (has(SYN_BACKSLASH_PLUS_QM) && !has(SYN_LIMITED_OPERATORS))
      return repetition(c);
    break;
  default:
    if (c >= '1' && c <= '9' && !has(SYN_NO_BACKREFS))
      return backref(c);
    break;
  }
  return normal(tr(c));
}

// Whether the byte at p_ is a close-group or alternation operator.
bool Compiler::at_endline() const
{
  if (p_ == pend_)
    return false;
  bool escaped = *p_ == '\\' && p_ + 1 != pend_;
  char n = escaped ? p_[1] : *p_;
  if (n == ')')
    return has(SYN_PLAIN_PARENS) != escaped;
  if (n == '|')
    return !has(SYN_LIMITED_OPERATORS) && has(SYN_PLAIN_VBAR) != escaped;
  return false;
}

// Compiles one token; open_or_alt tells whether it was an open-group or
// alternation operator.
bool Compiler::one_token(bool after_open_or_alt, bool &open_or_alt)
{
  open_or_alt = false;
  const char *start = p_;
  unsigned c = fetch();
  switch (c) {
  case '^':
    if (start == pattern_ || has(SYN_FREE_ANCHORS) || after_open_or_alt)
      return simple(OP_LINE_START, false);
    return normal(c);
  case '$':
    if (p_ == pend_ || has(SYN_FREE_ANCHORS) || at_endline())
      return simple(OP_LINE_END, false);
    return normal(c);
  case '+':
  case '?':
    if (has(SYN_BACKSLASH_PLUS_QM) || has(SYN_LIMITED_OPERATORS))
      return normal(c);
    return repetition(c);
  case '*':
    return repetition(c);
  case '.':
    return simple(OP_ANY, true);
  case '[':
    return bracket();
  case '(':
    if (!has(SYN_PLAIN_PARENS))
      return normal(c);
    open_or_alt = true;
    return open_group();
  case ')':
    if (!has(SYN_PLAIN_PARENS))
      return normal(c);
    return close_group(c);
  case '\n':
    if (!has(SYN_NEWLINE_ALTERNATES))
      return normal(c);
    return alternation(c);
  case '|':
    if (!has(SYN_PLAIN_VBAR))
      return normal(c);
    open_or_alt = !has(SYN_LIMITED_OPERATORS);
    return alternation(c);
  case '{':
    if (has(SYN_INTERVALS) && has(SYN_PLAIN_BRACES))
      return interval(start);
    return normal(c);
  case '\\':
    if (p_ != pend_) {
      char n = *p_;
      open_or_alt =
          (n == '(' && !has(SYN_PLAIN_PARENS)) || (n == '|' && !has(SYN_PLAIN_VBAR) && !has(SYN_LIMITED_OPERATORS));
    }
    return backslash();
  default:
    return normal(c);
  }
}

int Compiler::run()
{
  if (!syntax_table_filled)
    fill_syntax_table();
  bufp_->syntax = syntax_;
  bufp_->subexpr_count = 0;
  bufp_->code_used = 0;
  bufp_->flags &= static_cast<unsigned char>(~(PAT_FASTMAP_VALID | PAT_NOT_BOL | PAT_NOT_EOL));
  if (bufp_->code_allocated == 0 || bufp_->code == nullptr) {
    auto *c = static_cast<unsigned char *>(realloc(bufp_->code, FIRST_CODE));
    if (c == nullptr)
      return REG_ESPACE;
    bufp_->code = c;
    bufp_->code_allocated = FIRST_CODE;
  }
  bool after_open_or_alt = false;
  while (p_ != pend_) {
    bool open_or_alt = false;
    if (!one_token(after_open_or_alt, open_or_alt))
      return err_;
    after_open_or_alt = open_or_alt;
  }
  if (fixup_alt_jump_ >= 0 && !store_jump(OP_JUMP_PAST_ALT, fixup_alt_jump_, b_))
    return err_;
  if (!stack_.empty())
    return REG_EPAREN;
  if (has(SYN_FIRST_MATCH) && !simple(OP_ACCEPT, false))
    return err_;
  bufp_->code_used = static_cast<size_t>(b_);
  return REG_SUCCESS;
}

}  // namespace

int byte_regex_compile(const char *pattern, size_t size, reg_syntax_t syntax, regex_t *bufp)
{
  return Compiler(pattern, size, syntax, bufp).run();
}

int byte_compile_range(unsigned start, const char **cursor, const char *pend, const unsigned char *translate,
                       reg_syntax_t syntax, unsigned char *bitmap)
{
  if (*cursor == pend)
    return REG_ERANGE;
  auto tr = [translate](unsigned c) { return translate != nullptr ? translate[c & 0xff] : c & 0xff; };
  unsigned end = tr(static_cast<unsigned char>(**cursor));
  ++*cursor;
  start = tr(start);
  if (end < start)
    return (syntax & SYN_NO_EMPTY_RANGES) ? REG_ERANGE : REG_SUCCESS;
  for (unsigned c = start; c <= end; ++c)
    set_bit(bitmap, tr(c));
  return REG_SUCCESS;
}

// ---- Fastmap ------------------------------------------------------------------------
// Walks every path of the code from the start, marking the bytes that can
// begin a match; branch targets wait on a stack.  A path that reaches the
// end without consuming a byte means the pattern can match the empty
// string, and then the fastmap cannot be used to skip start positions.

namespace {

int number_at(const unsigned char *code, ptrdiff_t at)
{
  return static_cast<int16_t>(static_cast<uint16_t>(code[at] | code[at + 1] << 8));
}

}  // namespace

int byte_re_compile_fastmap(regex_t *bufp)
{
  char *fastmap = bufp->fastmap;
  const unsigned char *code = bufp->code;
  const auto pend = static_cast<ptrdiff_t>(bufp->code_used);
  memset(fastmap, 0, 256);
  bufp->flags |= PAT_FASTMAP_VALID;
  bufp->flags &= static_cast<unsigned char>(~PAT_CAN_BE_EMPTY);
  auto can_be_empty = [bufp] { bufp->flags |= PAT_CAN_BE_EMPTY; };

  std::vector<ptrdiff_t> stack;
  size_t capacity = 5;
  const size_t limit = static_cast<size_t>(xre_max_failures > 0 ? xre_max_failures : 0) * 19;
  auto push = [&](ptrdiff_t target) {
    if (stack.size() == capacity) {
      if (capacity > limit)
        return false;
      capacity *= 2;
    }
    stack.push_back(target);
    return true;
  };
  // Paths can multiply (optional alternatives one after another); past
  // this many operations the walk gives up and the fastmap goes unused.
  size_t steps_left = 1024 + 64 * static_cast<size_t>(pend);

  ptrdiff_t p = 0;
  bool path_can_be_null = true;
  bool skip_count = false;  // a REPEAT_MIN at count 0 taken as a TRY_ELSE
  for (;;) {
    if (steps_left-- == 0) {
      can_be_empty();
      return 0;
    }
    if (p >= pend || code[p] == OP_ACCEPT) {
      if (path_can_be_null)
        can_be_empty();
      if (stack.empty())
        return 0;
      p = stack.back();
      stack.pop_back();
      path_can_be_null = true;
      continue;
    }
    unsigned char op = code[p++];
    if (re_op_is_zero_width(op) || op == OP_PUSH_DUMMY)
      continue;
    switch (op) {

    case OP_BACKREF:
      can_be_empty();
      return 0;

    case OP_LITERAL:
      fastmap[code[p + 1]] = 1;
      break;

    case OP_SET:
      for (unsigned j = 0; j < code[p] * 8u; ++j)
        if (code[p + 1 + j / 8] & (1u << (j % 8)))
          fastmap[j] = 1;
      break;

    case OP_NOT_SET:
      for (unsigned j = code[p] * 8u; j < 256; ++j)
        fastmap[j] = 1;
      for (unsigned j = 0; j < code[p] * 8u; ++j)
        if (!(code[p + 1 + j / 8] & (1u << (j % 8))))
          fastmap[j] = 1;
      break;

    case OP_WORD_CHAR:
      for (unsigned j = 0; j < 256; ++j)
        if (re_syntax_table[j])
          fastmap[j] = 1;
      break;

    case OP_NOT_WORD_CHAR:
      for (unsigned j = 0; j < 256; ++j)
        if (!re_syntax_table[j])
          fastmap[j] = 1;
      break;

    case OP_ANY: {
      char newline = fastmap[static_cast<unsigned char>('\n')];
      memset(fastmap, 1, 256);
      if (!(bufp->syntax & SYN_DOT_NEWLINE))
        fastmap[static_cast<unsigned char>('\n')] = newline;
      else if (bufp->flags & PAT_CAN_BE_EMPTY)
        return 0;
      break;
    }

    case OP_JUMP:
    case OP_JUMP_PAST_ALT:
    case OP_POP_AND_JUMP:
    case OP_LOOP_JUMP:
    case OP_DUMMY_TRY_JUMP:
    case OP_REPEAT_MAX_JUMP: {
      int j = number_at(code, p);
      p += 2 + j;
      if (p < 0 || p > pend) {
        can_be_empty();
        return 0;
      }
      if (j > 0)
        continue;
      // Back at the head of a loop whose body matched nothing: go on past
      // the loop, whose exit is already waiting on the stack.
      if (p == pend || (code[p] != OP_TRY_ELSE && code[p] != OP_REPEAT_MIN))
        continue;
      p += 3 + number_at(code, p + 1);
      if (p < 0 || p > pend) {
        can_be_empty();
        return 0;
      }
      if (!stack.empty() && stack.back() == p)
        stack.pop_back();
      continue;
    }

    case OP_TRY_ELSE:
    case OP_TRY_ELSE_KEEP_POS:
    handle_try_else : {
      ptrdiff_t target = p + 2 + number_at(code, p);
      p += 2;
      if (target >= 0 && target < pend) {
        if (!push(target)) {
          bufp->flags &= static_cast<unsigned char>(~PAT_FASTMAP_VALID);
          return -2;
        }
      } else {
        can_be_empty();
      }
      if (skip_count) {
        p += 2;
        skip_count = false;
      }
      continue;
    }

    case OP_REPEAT_MIN:
      if (number_at(code, p + 2) == 0) {
        skip_count = true;
        goto handle_try_else;
      }
      p += 4;
      continue;

    case OP_SET_COUNTER:
      p += 4;
      continue;

    case OP_GROUP_START:
    case OP_GROUP_END:
      p += 2;
      continue;

    default:
      abort();
    }
    // A byte-consuming operation ends the path.
    path_can_be_null = false;
    p = pend;
  }
}
