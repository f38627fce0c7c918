// The backtracking matcher, the search loop and the three interfaces.
//
// The text may come in two pieces matched as one string; positions count
// from the start of the first.  A failure point on the stack is, from the
// bottom: for each register from the lowest to the highest active one its
// start, end and info byte, then those two register numbers, then a code
// position (-1 for a marker) and a text position (-1 to keep the position
// reached when failing).  Reaching the end of the code with text left and
// failure points remaining records the match and goes on looking for a
// longer one.
#include <support/xregex.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

// Base allowance of steps for one search; budget_for adds a share for each byte of text. When it
// is used up the match returns -2, not -1, so callers can tell giving up from finding nothing.
unsigned long xre_max_steps = 1ul << 21;

// Indexed directly by the REG_ error codes, so the order of the strings must follow the order of
// those codes.
const char *const re_error_msgid[17] = {
    "Success",
    "No match",
    "Invalid regular expression",
    "Invalid collation character",
    "Invalid character class name",
    "Trailing backslash",
    "Invalid back reference",
    "Unmatched [ or [^",
    "Unmatched ( or \\(",
    "Unmatched \\{",
    "Invalid content of \\{\\}",
    "Invalid range end",
    "Memory exhausted",
    "Invalid preceding regular expression",
    "Premature end of regular expression",
    "Regular expression too big",
    "Unmatched ) or \\)",
};

namespace {

constexpr int UNSET = -1;
constexpr unsigned MAX_REG = 255;
// No register active: an empty range.
constexpr unsigned NO_LOWEST = MAX_REG + 2;
// The lowest marker (257) lies above the highest one (256), so loops from lowest to highest run
// zero times and the saved count in push and pop comes out as 0 without a special case.
constexpr unsigned NO_HIGHEST = MAX_REG + 1;

// Register info bits.  The low two hold whether the group can match the
// empty string.
constexpr uint8_t NULL_MASK = 3, NULL_UNKNOWN = 3, NULL_YES = 1, NULL_NO = 0;
// ACTIVE is set between a group's start and its end. MATCHED means text was consumed in the
// current pass and is cleared at each GROUP_START. EVER_MATCHED survives into later passes, so
// that an empty last pass can be undone.
constexpr uint8_t ACTIVE = 0x04, MATCHED = 0x08, EVER_MATCHED = 0x10;

constexpr int POINT_WORDS = 4;  // besides the registers
constexpr int REG_WORDS = 3;

// Reads a signed 16-bit number, low byte first. The cast through int16_t gives backward jumps
// their sign: the bytes FD FF make 0xFFFD, which is -3.
int number_at(const unsigned char *code, ptrdiff_t at)
{
  return static_cast<int16_t>(static_cast<uint16_t>(code[at] | code[at + 1] << 8));
}

// The inverse of number_at. It keeps the low 16 bits only, and is used while matching to change
// repeat counters inside the compiled code.
void store_at(unsigned char *code, ptrdiff_t at, int value)
{
  auto v = static_cast<uint16_t>(value);
  code[at] = static_cast<unsigned char>(v & 0xff);
  code[at + 1] = static_cast<unsigned char>(v >> 8);
}

unsigned regs_mode(const regex_t *bufp)
{
  return (bufp->flags & PAT_REGS_MODE) >> 1;
}

void set_regs_mode(regex_t *bufp, unsigned mode)
{
  bufp->flags = static_cast<unsigned char>((bufp->flags & ~PAT_REGS_MODE) | (mode << 1));
}

// The subject text as one index space. With size1 = 3, at(4) reads s2[1]. There is no bounds
// check, so callers must compare the index with the end first.
struct Text {
  const unsigned char *s1;
  int size1;
  const unsigned char *s2;
  int size2;
  unsigned char at(int i) const { return i < size1 ? s1[i] : s2[i - size1]; }
};

// Steps left for one search.  Work that grows with the pattern or the
// text (comparing a group's text, saving registers) costs more than one.
struct Budget {
  unsigned long left;
  // A refused request empties the budget. Callers such as mark_matched and pop ignore the result,
  // yet the search still ends, because the next checked take of one step or more fails. A request
  // for 0 succeeds even when nothing is left.
  bool take(unsigned long n = 1)
  {
    if (left < n) {
      left = 0;
      return false;
    }
    left -= n;
    return true;
  }
};

// Storage that lives inline while small: most searches of short texts
// then allocate nothing.
template <typename T, size_t N>
class SmallArray {
public:
  SmallArray() = default;
  // data_ may point into the object itself, so a member-wise copy would refer to the source's
  // inline storage.
  SmallArray(const SmallArray &) = delete;
  SmallArray &operator=(const SmallArray &) = delete;
  // Old contents are not carried over to the heap, and inline elements start uninitialised. The
  // Matcher calls this once, before use, and match() fills entries 1 to nregs_ itself.
  void resize(size_t n)
  {
    if (n > N) {
      heap_.resize(n);
      data_ = heap_.data();
    }
  }
  T &operator[](size_t i) { return data_[i]; }

private:
  T inline_[N];
  std::vector<T> heap_;
  T *data_ = inline_;
};

// The failure stack: words pushed and popped in blocks.
class WordStack {
public:
  WordStack() = default;
  WordStack(const WordStack &) = delete;
  WordStack &operator=(const WordStack &) = delete;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  intptr_t operator[](size_t i) const { return data_[i]; }
  // Room for n more words, returned for filling.
  intptr_t *extend(size_t n)
  {
    // The returned pointer holds only until the next extend, since grow moves the words to a new
    // block.
    if (size_ + n > capacity_)
      grow(size_ + n);
    intptr_t *p = data_ + size_;
    size_ += n;
    return p;
  }
  // Dropped words keep their storage, so a stack that has grown once is reused by later start
  // positions without allocating.
  void shrink_to(size_t n) { size_ = n; }

private:
  static constexpr size_t INLINE = 256;
  void grow(size_t need)
  {
    // Doubling keeps the copying cheap over many pushes: a need of 300 words takes the capacity
    // from 256 to 512. data_ has to be set again after the swap, because the old block is freed on
    // return.
    size_t c = capacity_ * 2;
    while (c < need)
      c *= 2;
    std::vector<intptr_t> bigger(c);
    memcpy(bigger.data(), data_, size_ * sizeof(intptr_t));
    heap_.swap(bigger);
    data_ = heap_.data();
    capacity_ = c;
  }
  intptr_t inline_[INLINE];
  std::vector<intptr_t> heap_;
  intptr_t *data_ = inline_;
  size_t size_ = 0, capacity_ = INLINE;
};

Budget budget_for(int total)
{
  unsigned long per_byte = XRE_STEPS_PER_BYTE * static_cast<unsigned long>(total > 0 ? total : 0);
  unsigned long left = xre_max_steps + per_byte;
  // A sum smaller than one of its parts means the unsigned addition wrapped; the budget is then
  // the largest value instead of a tiny one.
  return Budget{left < xre_max_steps ? ULONG_MAX : left};
}

// Runs compiled code against the text. One object serves all start positions of a search: match()
// resets registers and stack each time, while the budget is held by reference and keeps running
// down. Matching also writes into the pattern's code, to count repeats and to settle loop jumps.
class Matcher {
public:
  Matcher(regex_t *bufp, const Text &text, int stop, Budget &budget);
  // The length of the match at pos, -1, or -2.
  int match(int pos, match_registers *regs);

private:
  // start and end are the current values, old_start and old_end what the group held before the
  // present pass, and best_start and best_end the copy that belongs to the longest match so far.
  struct Reg {
    int start, end, old_start, old_end, best_start, best_end;
  };

  unsigned char tr(unsigned char c) const { return translate_ != nullptr ? translate_[c] : c; }
  bool word_at(int i) const { return re_syntax_table[text_.at(i)] != 0; }
  // Offsets count from the byte after the three-byte jump: an operation at 10 with offset -8 leads
  // to 5. The five-byte repeat operations use the same base, although their counter comes after
  // the offset.
  ptrdiff_t jump_target(ptrdiff_t op) const { return op + 3 + number_at(code_, op + 1); }
  // pend_ itself is allowed, since a jump to the end of the code means the pattern has matched.
  bool valid_target(ptrdiff_t t) const { return t >= 0 && t <= pend_; }

  void mark_matched();
  bool push(ptrdiff_t code_pos, int text_pos);
  void pop(ptrdiff_t &code_pos, int &text_pos, bool restore);
  int backtrack(ptrdiff_t &pc, int &d);
  int succeed(int pos, int d, match_registers *regs);
  void rewrite_loop_jump(ptrdiff_t pc);
  void note_try_else_group(ptrdiff_t after);

  bool group_null(ptrdiff_t &p);
  bool alt_null(ptrdiff_t p, ptrdiff_t end);
  bool common_null(ptrdiff_t &p, ptrdiff_t end);

  regex_t *bufp_;
  unsigned char *code_;
  ptrdiff_t pend_;
  const unsigned char *translate_;
  Text text_;
  int total_;
  int stop_;
  Budget &budget_;
  unsigned nregs_;
  SmallArray<Reg, 16> regs_;
  SmallArray<uint8_t, 16> info_;
  WordStack stack_;
  // A nominal size in words that only enforces the failure limit; WordStack manages the real
  // storage by itself.
  size_t capacity_ = 5;
  size_t limit_;
  unsigned lowest_ = NO_LOWEST, highest_ = NO_HIGHEST;
  // True once the active groups carry MATCHED, so that consuming further text skips the loop in
  // mark_matched. It must be cleared whenever the active range or the info bytes change.
  bool marked_ = false;
};

Matcher::Matcher(regex_t *bufp, const Text &text, int stop, Budget &budget)
    : bufp_(bufp), code_(bufp->code), pend_(static_cast<ptrdiff_t>(bufp->code_used)), translate_(bufp->translate),
      text_(text), total_(text.size1 + text.size2), budget_(budget)
{
  // Matching may not read at or beyond stop_, so it is clamped to 0..total_ here and the
  // operations need to compare with stop_ alone.
  stop_ = stop < 0 ? 0 : stop > total_ ? total_ : stop;
  nregs_ = bufp->subexpr_count < MAX_REG ? static_cast<unsigned>(bufp->subexpr_count) : MAX_REG;
  // Groups are numbered from 1, so one more entry is needed; entry 0 stays unused.
  regs_.resize(nregs_ + 1);
  info_.resize(nregs_ + 1);
  // With xre_max_failures at 2000 the limit is 38000 words. push doubles capacity_ from 5 up to
  // 40960, the first value above the limit, and refuses to go further.
  limit_ = static_cast<size_t>(xre_max_failures > 0 ? xre_max_failures : 0) * 19;
}

// Every active group has now matched something.
void Matcher::mark_matched()
{
  if (marked_)
    return;
  marked_ = true;
  if (lowest_ <= highest_)
    budget_.take(highest_ - lowest_);
  for (unsigned r = lowest_; r <= highest_; ++r)
    if (info_[r] & ACTIVE)
      info_[r] |= MATCHED | EVER_MATCHED;
}

// Saves the active registers and a place to resume. With groups 2 and 3 active that is 2 * 3 + 4 =
// 10 words. False means the budget or the stack limit is exhausted, which match() reports as -2.
bool Matcher::push(ptrdiff_t code_pos, int text_pos)
{
  size_t saved = lowest_ <= highest_ ? highest_ - lowest_ + 1 : 0;
  size_t need = saved * REG_WORDS + POINT_WORDS;
  if (!budget_.take(saved))
    return false;
  while (stack_.size() + need > capacity_) {
    if (capacity_ > limit_)
      return false;
    capacity_ *= 2;
  }
  intptr_t *w = stack_.extend(need);
  for (unsigned r = lowest_; r <= highest_; ++r) {
    *w++ = regs_[r].start;
    *w++ = regs_[r].end;
    *w++ = info_[r];
  }
  w[0] = lowest_;
  w[1] = highest_;
  w[2] = code_pos;
  w[3] = text_pos;
  return true;
}

// Removes the newest failure point, reading it from the top down because its length depends on the
// register range stored in it. Without restore the point is merely discarded and registers, info
// and active range stay as they are.
void Matcher::pop(ptrdiff_t &code_pos, int &text_pos, bool restore)
{
  size_t top = stack_.size();
  text_pos = static_cast<int>(stack_[top - 1]);
  code_pos = stack_[top - 2];
  auto highest = static_cast<unsigned>(stack_[top - 3]);
  auto lowest = static_cast<unsigned>(stack_[top - 4]);
  top -= POINT_WORDS;
  size_t saved = lowest <= highest ? highest - lowest + 1 : 0;
  if (restore) {
    budget_.take(saved);
    lowest_ = lowest;
    highest_ = highest;
    size_t at = top - saved * REG_WORDS;
    for (unsigned r = lowest; r <= highest; ++r, at += REG_WORDS) {
      regs_[r].start = static_cast<int>(stack_[at]);
      regs_[r].end = static_cast<int>(stack_[at + 1]);
      info_[r] = static_cast<uint8_t>(stack_[at + 2]);
    }
    // The restored info bytes may show active groups without MATCHED, so the shortcut in
    // mark_matched no longer holds.
    marked_ = false;
  }
  stack_.shrink_to(top - saved * REG_WORDS);
}

// Resumes at the newest failure point that has a code position: 1, or 0
// when none is left, or -2 when the budget ran out.
int Matcher::backtrack(ptrdiff_t &pc, int &d)
{
  for (;;) {
    if (stack_.empty())
      return 0;
    if (!budget_.take())
      return -2;
    ptrdiff_t code_pos;
    int text_pos;
    // A marker has its registers restored like any other point; then the search for a real point
    // goes on below it.
    pop(code_pos, text_pos, true);
    if (code_pos < 0)
      continue;  // a marker
    // Without a saved position, d stays where the failing path left it.
    if (text_pos >= 0)
      d = text_pos;
    pc = code_pos;
    // A loop's jump back to its own failure point: it would only push that
    // point again.
    if (pc < pend_) {
      unsigned char op = code_[pc];
      if (op == OP_JUMP || op == OP_LOOP_JUMP || op == OP_POP_AND_JUMP || op == OP_REPEAT_MAX_JUMP) {
        ptrdiff_t t = jump_target(pc);
        if (t >= 0 && t < pend_ && code_[t] == (op == OP_REPEAT_MAX_JUMP ? OP_REPEAT_MIN : OP_TRY_ELSE))
          continue;
      }
    }
    return 1;
  }
}

// Reports the match from pos to d and returns its length. How the register arrays are treated
// depends on the mode in the pattern's flags: allocate them, enlarge them, or fill just the
// entries the caller supplied.
int Matcher::succeed(int pos, int d, match_registers *regs)
{
  if (regs != nullptr && !(bufp_->flags & PAT_NO_SUB)) {
    // One entry for the whole match, one per group, and one extra that is always set to -1 when
    // the arrays are this long.
    size_t need = bufp_->subexpr_count + 2;
    if (need > UINT32_MAX / sizeof(int32_t))
      return -2;
    unsigned mode = regs_mode(bufp_);
    if (mode == REGS_NONE) {
      size_t n = need > 30 ? need : 30;
      auto *starts = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
      auto *ends = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
      if (starts == nullptr || ends == nullptr) {
        free(starts);
        free(ends);
        return -2;
      }
      regs->starts = starts;
      regs->ends = ends;
      regs->count = static_cast<uint32_t>(n);
      // From now on the arrays count as reallocatable, so the next match with the same pattern
      // reuses or enlarges them instead of allocating again.
      set_regs_mode(bufp_, REGS_OWNED);
    } else if (mode == REGS_OWNED && regs->count < need) {
      auto *starts = static_cast<int32_t *>(realloc(regs->starts, need * sizeof(int32_t)));
      if (starts == nullptr)
        return -2;
      // Stored before the second realloc: the old block is already gone, and if the next call
      // fails regs must still point at live memory. count is raised only when both arrays have
      // grown.
      regs->starts = starts;
      auto *ends = static_cast<int32_t *>(realloc(regs->ends, need * sizeof(int32_t)));
      if (ends == nullptr)
        return -2;
      regs->ends = ends;
      regs->count = static_cast<uint32_t>(need);
    }
    if (regs->count > 0) {
      regs->starts[0] = pos;
      regs->ends[0] = d;
    }
    size_t groups = bufp_->subexpr_count + 1 < regs->count ? bufp_->subexpr_count + 1 : regs->count;
    for (size_t i = 1; i < regs->count; ++i) {
      int s = UNSET, e = UNSET;
      // A group is reported only if it has both a start and an end; otherwise both are -1, as are
      // the entries beyond the last group.
      if (i < groups && i <= nregs_ && regs_[i].start != UNSET && regs_[i].end != UNSET) {
        s = regs_[i].start;
        e = regs_[i].end;
      }
      regs->starts[i] = s;
      regs->ends[i] = e;
    }
  }
  return d - pos;
}

// When nothing the loop body can start with can start what follows the
// loop, the loop never needs to back into an earlier pass: its jump back
// drops the pass's failure point.
void Matcher::rewrite_loop_jump(ptrdiff_t pc)
{
  // First finds f, the operation that follows the loop, by stepping over group boundaries, which
  // consume no text. Then the bytes it can start with are compared with those the body at b can
  // start with.
  ptrdiff_t head = jump_target(pc);  // the loop's TRY_ELSE
  ptrdiff_t b = head + 3;
  ptrdiff_t f = pc + 3;
  while (f < pend_) {
    if ((code_[f] == OP_GROUP_START || code_[f] == OP_GROUP_END) && f + 3 <= pend_) {
      f += 3;
    } else if (code_[f] == OP_DUMMY_TRY_JUMP && jump_target(f) > f && jump_target(f) <= pend_) {
      f = jump_target(f);  // into the body of a following x+
    } else {
      break;
    }
  }
  // A set is stored as operation, map length in bytes, then the bit map. Byte 97 is bit 1 of map
  // byte 12, so a map of 12 bytes or fewer does not contain it.
  auto in_set = [this](ptrdiff_t set, unsigned c) {
    return c < code_[set + 1] * 8u && (code_[set + 2 + c / 8] & (1u << (c % 8))) != 0;
  };
  // The body must be that one operation: a body with failure points of
  // its own (a group beyond the numbered ones holding an alternation)
  // would have the wrong point dropped.
  bool single = head >= 0 && b < pend_ &&
                ((code_[b] == OP_LITERAL && b + 2 + code_[b + 1] == pc) ||
                 ((code_[b] == OP_SET || code_[b] == OP_NOT_SET) && b + 2 + code_[b + 1] == pc));
  bool pop = false;
  if (!single) {
    pop = false;
  } else if (f == pend_) {
    // Nothing follows the loop, so backing into an earlier pass could only give a shorter match.
    pop = true;
  } else if (f < pend_ &&
             (code_[f] == OP_LITERAL || ((bufp_->flags & PAT_NEWLINE_ANCHOR) && code_[f] == OP_LINE_END))) {
    // The one byte that must follow the loop. For a*b it is 'b', which the body cannot match, so
    // the points can go; for a*ab it is 'a' and they must stay, or the loop would swallow the 'a'
    // needed later.
    unsigned c = code_[f] == OP_LINE_END ? '\n' : code_[f + 2];
    // A set excludes c when its bit is clear, a negated set when its bit is set; the comparison
    // below covers both.
    if (code_[b] == OP_LITERAL)
      pop = code_[b + 2] != c;
    else if (code_[b] == OP_SET || code_[b] == OP_NOT_SET)
      pop = in_set(b, c) == (code_[b] == OP_NOT_SET);
  } else if (f < pend_ && code_[f] == OP_SET) {
    unsigned flen = code_[f + 1], blen = code_[b + 1];
    if (code_[b] == OP_LITERAL) {
      pop = !in_set(f, code_[b + 2]);
    } else if (code_[b] == OP_NOT_SET) {
      // The body matches what is not in its map, so the two are disjoint only if every byte of the
      // following set is in the body's map. After [^abc]* comes [ab]: both bits are covered and
      // the point can be dropped. Map bytes past blen count as zero.
      pop = true;
      for (unsigned i = 0; i < flen; ++i)
        if (code_[f + 2 + i] != 0 && !(i < blen && (code_[f + 2 + i] & ~code_[b + 2 + i]) == 0))
          pop = false;
    } else if (code_[b] == OP_SET) {
      // Two plain sets are disjoint when their maps share no bit; bytes beyond the shorter map
      // cannot clash.
      pop = true;
      for (unsigned i = 0; i < flen && i < blen; ++i)
        if ((code_[f + 2 + i] & code_[b + 2 + i]) != 0)
          pop = false;
    }
  }
  // The decision is written into the code, so it is made once per loop and holds for later matches
  // with this pattern. Whatever was not proved disjoint becomes a plain jump, which keeps the
  // failure points.
  code_[pc] = pop ? OP_POP_AND_JUMP : OP_JUMP;
}

// A TRY_ELSE in front of a group saves that group's registers and those of
// the groups inside it.
void Matcher::note_try_else_group(ptrdiff_t after)
{
  while (after < pend_ && code_[after] == OP_NOP)
    ++after;
  if (after + 2 < pend_ && code_[after] == OP_GROUP_START) {
    // The two operands are the group number and the number of groups inside it: group 2 with one
    // inner group extends the range to 3. An enclosing active group keeps lowest_ where it is.
    unsigned n = code_[after + 1];
    unsigned top = n + code_[after + 2];
    highest_ = top <= nregs_ ? top : nregs_;
    if (lowest_ == NO_LOWEST)
      lowest_ = n;
    marked_ = false;
  }
}

// ---- Whether a group can match the empty string --------------------------------------
// p is at the group's GROUP_START; on a yes it moves past its GROUP_END.

bool Matcher::group_null(ptrdiff_t &p)
{
  // Skips the GROUP_START with its two operand bytes and walks the body. Any operation that needs
  // text ends the walk with a no, as does an exhausted budget.
  ptrdiff_t p1 = p + 3;
  while (p1 < pend_) {
    if (!budget_.take())
      return false;
    switch (code_[p1]) {
    case OP_TRY_ELSE: {
      int mcnt = number_at(code_, p1 + 1);
      p1 += 3;
      if (mcnt < 0)
        break;
      // Alternatives: each but the last ends in a JUMP_PAST_ALT just before
      // the next one's TRY_ELSE target.
      while (p1 + mcnt - 3 >= 0 && p1 + mcnt - 3 < pend_ && code_[p1 + mcnt - 3] == OP_JUMP_PAST_ALT) {
        if (!alt_null(p1, p1 + mcnt - 3))
          return false;
        p1 += mcnt;
        if (p1 >= pend_ || code_[p1] != OP_TRY_ELSE)
          break;
        mcnt = number_at(code_, p1 + 1);
        p1 += 3;
        if (mcnt < 0 || p1 + mcnt - 3 >= pend_ || code_[p1 + mcnt - 3] != OP_JUMP_PAST_ALT) {
          // This TRY_ELSE does not begin another alternative but belongs to the last one, so it is
          // given back to be examined as part of it.
          p1 -= 3;
          break;
        }
      }
      // p1 stands just after a three-byte jump here: the TRY_ELSE if there were no alternatives,
      // else the last JUMP_PAST_ALT. Its offset, two bytes back, is the length of the piece still
      // to be checked.
      mcnt = number_at(code_, p1 - 2);
      if (mcnt < 0 || p1 + mcnt > pend_ || !alt_null(p1, p1 + mcnt))
        return false;
      p1 += mcnt;
      break;
    }
    case OP_GROUP_END:
      p = p1 + 3;
      return true;
    default:
      if (!common_null(p1, pend_))
        return false;
    }
  }
  return false;
}

// Checks one alternative from p up to end; all of its operations have to get by without text. An
// empty alternative passes at once.
bool Matcher::alt_null(ptrdiff_t p, ptrdiff_t end)
{
  while (p < end) {
    if (!budget_.take())
      return false;
    if (code_[p] == OP_TRY_ELSE) {
      int mcnt = number_at(code_, p + 1);
      if (mcnt < 0)
        return false;
      p += 3 + mcnt;  // over a loop
    } else if (!common_null(p, end)) {
      return false;
    }
  }
  return true;
}

// Judges the single operation at p and, on a yes, moves p past it so the caller can go on.
bool Matcher::common_null(ptrdiff_t &p, ptrdiff_t end)
{
  if (re_op_is_zero_width(code_[p])) {
    ++p;
    return true;
  }
  switch (code_[p]) {
  case OP_GROUP_START: {
    unsigned n = code_[p + 1];
    bool yes = group_null(p);
    // Stores the answer for the inner group, so that its own GROUP_START need not walk the body
    // again during this match.
    if (n <= nregs_ && (info_[n] & NULL_MASK) == NULL_UNKNOWN)
      info_[n] = static_cast<uint8_t>((info_[n] & ~NULL_MASK) | (yes ? NULL_YES : NULL_NO));
    return yes;
  }
  case OP_JUMP: {
    int mcnt = number_at(code_, p + 1);
    if (mcnt < 0)
      return false;
    p += 3 + mcnt;
    return p <= end;
  }
  case OP_REPEAT_MIN: {
    int mcnt = number_at(code_, p + 1);
    if (number_at(code_, p + 3) != 0 || mcnt < 0)
      return false;
    p += 3 + mcnt;  // a count of 0: the item may be skipped
    return p <= end;
  }
  case OP_BACKREF: {
    unsigned n = code_[p + 1];
    p += 2;
    // A group whose state is still unknown counts as possibly empty here; only a definite no
    // refuses.
    return n <= nregs_ && (info_[n] & NULL_MASK) != NULL_NO;
  }
  default:
    return false;
  }
}

// Executes one operation per turn at code position pc and text position d. An operation that
// cannot match sets failed, and the end of the turn then resumes at a failure point. The result is
// -2 when the budget, the stack limit or memory runs out, or when an operand is invalid.
int Matcher::match(int pos, match_registers *regs)
{
  if (pos < 0 || pos > total_)
    return -1;
  // State left from the previous start position is cleared, including what is known about empty
  // groups. The budget is not renewed.
  for (unsigned r = 1; r <= nregs_; ++r) {
    regs_[r] = Reg{UNSET, UNSET, UNSET, UNSET, UNSET, UNSET};
    info_[r] = NULL_UNKNOWN;
  }
  lowest_ = NO_LOWEST;
  highest_ = NO_HIGHEST;
  stack_.clear();
  capacity_ = 5;
  marked_ = false;
  bool best_set = false;
  int best_end = 0;
  ptrdiff_t pc = 0;
  // The code position after the latest GROUP_START. A GROUP_END found exactly there closes a group
  // with an empty body.
  ptrdiff_t just_past_start = -1;
  int d = pos;

  for (;;) {
    if (!budget_.take())
      return -2;
    bool failed = false;
    // An operation that matches chars bytes of text when matched holds,
    // and is width bytes of code long.
    auto consume = [&](bool matched, int chars, ptrdiff_t width) {
      if (!matched) {
        failed = true;
        return;
      }
      d += chars;
      // Consuming text is what tells GROUP_END that a loop pass made progress.
      mark_matched();
      pc += width;
    };
    if (pc >= pend_) {
      // A match that reaches stop_ cannot get longer, so it is taken at once. Otherwise remaining
      // points are tried: with a or ab on the text abc, the first alternative ends at 1 and is
      // recorded, then the failure point leads to 2, which is returned.
      if (d != stop_ && !stack_.empty()) {
        // Only a strictly longer match replaces the record, so among equal lengths the first one
        // found keeps its registers.
        if (!best_set || d > best_end) {
          budget_.take(nregs_);
          best_set = true;
          best_end = d;
          for (unsigned r = 1; r <= nregs_; ++r) {
            regs_[r].best_start = regs_[r].start;
            regs_[r].best_end = regs_[r].end;
          }
        }
        failed = true;
      } else {
        // The last path tried may be shorter than an earlier one; the recorded end and registers
        // are then put back.
        if (best_set && best_end > d) {
          d = best_end;
          for (unsigned r = 1; r <= nregs_; ++r) {
            regs_[r].start = regs_[r].best_start;
            regs_[r].end = regs_[r].best_end;
          }
        }
        return succeed(pos, d, regs);
      }
    } else {
      switch (code_[pc]) {
      case OP_NOP:
        ++pc;
        break;

      // Ends the match at d at once, without looking for a longer one.
      case OP_ACCEPT:
        return succeed(pos, d, regs);

      case OP_LITERAL: {
        unsigned n = code_[pc + 1];
        const unsigned char *lit = code_ + pc + 2;
        // The length is checked before any text is read. Text bytes go through the translate
        // table, but the literal bytes are compared as stored.
        bool same = stop_ - d >= static_cast<int>(n);
        for (unsigned i = 0; same && i < n; ++i)
          same = tr(text_.at(d + static_cast<int>(i))) == lit[i];
        consume(same, static_cast<int>(n), 2 + n);
        break;
      }

      case OP_ANY: {
        // The 0 used at the end of the text never matches by itself, since consume also requires d
        // < stop_.
        unsigned char c = d < stop_ ? tr(text_.at(d)) : 0;
        bool excluded =
            (c == '\n' && !(bufp_->syntax & SYN_DOT_NEWLINE)) || (c == 0 && (bufp_->syntax & SYN_DOT_NOT_NUL));
        consume(d < stop_ && !excluded, 1, 1);
        break;
      }

      case OP_SET:
      case OP_NOT_SET: {
        unsigned c = d < stop_ ? tr(text_.at(d)) : 0;
        unsigned len = code_[pc + 1];
        // Bytes beyond the stored map are not in the set: a map of 4 bytes covers 0 to 31, so byte
        // 40 fails a SET and matches a NOT_SET.
        bool in = c < len * 8 && (code_[pc + 2 + c / 8] & (1u << (c % 8))) != 0;
        consume(d < stop_ && in != (code_[pc] == OP_NOT_SET), 1, 2 + len);
        break;
      }

      case OP_GROUP_START: {
        unsigned n = code_[pc + 1];
        if (n == 0 || n > nregs_)
          return -2;
        if ((info_[n] & NULL_MASK) == NULL_UNKNOWN) {
          // group_null moves the position it is given, so it gets a copy and pc stays on this
          // operation.
          ptrdiff_t p = pc;
          bool yes = group_null(p);
          info_[n] = static_cast<uint8_t>((info_[n] & ~NULL_MASK) | (yes ? NULL_YES : NULL_NO));
        }
        Reg &g = regs_[n];
        // Keeps the previous start in case this pass matches nothing. For a group that can be
        // empty and had no start yet, d is kept instead, so that undoing the pass leaves an empty
        // match here and not an unset group.
        g.old_start = (info_[n] & NULL_MASK) == NULL_YES && g.start == UNSET ? d : g.start;
        g.start = d;
        info_[n] = static_cast<uint8_t>((info_[n] | ACTIVE) & ~MATCHED);
        marked_ = false;
        highest_ = n;
        if (lowest_ == NO_LOWEST)
          lowest_ = n;
        pc += 3;
        just_past_start = pc;
        break;
      }

      case OP_GROUP_END: {
        unsigned n = code_[pc + 1], k = code_[pc + 2];
        if (n == 0 || n > nregs_)
          return -2;
        Reg &g = regs_[n];
        g.old_end = (info_[n] & NULL_MASK) == NULL_YES && g.end == UNSET ? d : g.end;
        g.end = d;
        info_[n] = static_cast<uint8_t>(info_[n] & ~ACTIVE);
        marked_ = false;
        // The closed group leaves the active range, whose new top is the nearest lower group still
        // open. In ((a)(b)) closing group 3 passes over 2, already closed, and stops at 1.
        unsigned r = n - 1;
        while (r > 0 && !(info_[r] & ACTIVE))
          --r;
        if (r == 0) {
          lowest_ = NO_LOWEST;
          highest_ = NO_HIGHEST;
        } else {
          highest_ = r;
        }
        // A loop whose body matched nothing in this pass ends here.
        ptrdiff_t next = pc + 3;
        if ((!(info_[n] & MATCHED) || just_past_start == pc) && next + 3 <= pend_) {
          unsigned char op = code_[next];
          if (op == OP_REPEAT_MAX_JUMP || op == OP_POP_AND_JUMP || op == OP_LOOP_JUMP || op == OP_JUMP ||
              op == OP_DUMMY_TRY_JUMP) {
            ptrdiff_t t = jump_target(next);
            // Confirms that the jump leads back to a TRY_ELSE directly followed by this group's
            // own start, so the group is the whole loop body. Without leaving here, a body that
            // matches nothing would repeat without end.
            if (t < next && t >= 0 && t + 4 < pend_ && code_[t] == OP_TRY_ELSE && code_[t + 3] == OP_GROUP_START &&
                code_[t + 4] == n) {
              // Back to what the group held after the last pass that
              // matched something, and so for the groups inside it that
              // this empty pass entered (the others were put back by
              // their own failure points).
              if (info_[n] & EVER_MATCHED) {
                info_[n] = static_cast<uint8_t>(info_[n] & ~EVER_MATCHED);
                int pass_start = regs_[n].start;
                for (unsigned q = n; q <= n + k && q <= nregs_; ++q) {
                  // A start before this pass's start, or none at all, shows that the inner group
                  // was not entered in this pass.
                  if (q != n && (regs_[q].start == UNSET || regs_[q].start < pass_start))
                    continue;
                  regs_[q].start = regs_[q].old_start;
                  if (regs_[q].old_end >= regs_[q].start)
                    regs_[q].end = regs_[q].old_end;
                }
              }
              // Pushes the loop's exit as a failure point and then fails on purpose: backtrack
              // pops this very point, so matching continues after the loop at the same d, with pc
              // and registers set in the usual way.
              if (!push(jump_target(t), d))
                return -2;
              failed = true;
              break;
            }
          }
        }
        pc += 3;
        break;
      }

      case OP_BACKREF: {
        unsigned n = code_[pc + 1];
        // A reference to a group that has not yet matched is an ordinary failure, not an error.
        if (n == 0 || n > nregs_ || regs_[n].start == UNSET || regs_[n].end == UNSET ||
            regs_[n].end < regs_[n].start) {
          failed = true;
          break;
        }
        int s = regs_[n].start, len = regs_[n].end - s;
        if (stop_ - d < len) {
          failed = true;
          break;
        }
        // Comparing 100 bytes costs 25 steps on top of the one for the operation, and is paid
        // before the work is done.
        if (!budget_.take(static_cast<unsigned long>(len) / 4))
          return -2;
        for (int i = 0; i < len; ++i) {
          if (tr(text_.at(s + i)) != tr(text_.at(d + i))) {
            failed = true;
            break;
          }
        }
        if (failed)
          break;
        // A reference to an empty group succeeds but is no progress, so an enclosing loop can
        // still see that its pass was empty.
        if (len > 0)
          mark_matched();
        d += len;
        pc += 2;
        break;
      }

      case OP_LINE_START:
        // The start of the text counts as a line start unless PAT_NOT_BOL is set. Elsewhere the
        // byte before d must be a newline, and PAT_NEWLINE_ANCHOR must be on.
        if (d == 0 ? (bufp_->flags & PAT_NOT_BOL) != 0
                   : !(text_.at(d - 1) == '\n' && (bufp_->flags & PAT_NEWLINE_ANCHOR)))
          failed = true;
        else
          ++pc;
        break;

      case OP_LINE_END:
        // stop_ plays the part of the end of the text, even where more text follows it.
        if (d >= stop_ ? (bufp_->flags & PAT_NOT_EOL) != 0
                       : !(text_.at(d) == '\n' && (bufp_->flags & PAT_NEWLINE_ANCHOR)))
          failed = true;
        else
          ++pc;
        break;

      case OP_TEXT_START:
        if (d != 0)
          failed = true;
        else
          ++pc;
        break;

      case OP_TEXT_END:
        if (d < stop_)
          failed = true;
        else
          ++pc;
        break;

      case OP_JUMP:
      case OP_JUMP_PAST_ALT:
        pc = jump_target(pc);
        if (!valid_target(pc))
          return -2;
        break;

      case OP_TRY_ELSE:
      case OP_TRY_ELSE_KEEP_POS: {
        ptrdiff_t t = jump_target(pc);
        if (!valid_target(t))
          return -2;
        // Must come before the push: it widens the active range, so that the failure point also
        // saves the registers of the group about to be entered.
        if (code_[pc] == OP_TRY_ELSE)
          note_try_else_group(pc + 3);
        // The KEEP_POS form stores -1, so falling back to it goes on from the position reached and
        // not from the present d.
        if (!push(t, code_[pc] == OP_TRY_ELSE ? d : -1))
          return -2;
        pc += 3;
        break;
      }

      case OP_POP_AND_JUMP: {
        // Drops the point that this pass's TRY_ELSE pushed, leaving the registers alone. The jump
        // then leads to the TRY_ELSE, which pushes a fresh one, so the stack does not grow with
        // the number of passes.
        if (!stack_.empty()) {
          ptrdiff_t cp;
          int tp;
          pop(cp, tp, false);
        }
        pc = jump_target(pc);
        if (!valid_target(pc))
          return -2;
        break;
      }

      case OP_LOOP_JUMP:
        // pc stays put: the next turn executes the jump that has just been written in place of
        // this operation.
        rewrite_loop_jump(pc);
        break;

      case OP_DUMMY_TRY_JUMP:
        // The jump goes round the TRY_ELSE of a loop that must run once. The marker stands in for
        // the point that was not pushed, so a later POP_AND_JUMP has something of its own to drop.
        if (!push(-1, -1))
          return -2;
        pc = jump_target(pc);
        if (!valid_target(pc))
          return -2;
        break;

      case OP_PUSH_DUMMY:
        if (!push(-1, -1))
          return -2;
        ++pc;
        break;

      case OP_REPEAT_MIN: {
        int count = number_at(code_, pc + 3);
        // While the counter is above 0 the item is compulsory, so no failure point is pushed. A
        // minimum of 2 counts 2, 1, 0 over two passes; from then on the operation behaves like a
        // TRY_ELSE.
        if (count > 0) {
          store_at(code_, pc + 3, count - 1);
          pc += 5;
          break;
        }
        ptrdiff_t t = jump_target(pc);
        if (!valid_target(t))
          return -2;
        note_try_else_group(pc + 5);
        if (!push(t, d))
          return -2;
        pc += 5;
        break;
      }

      case OP_REPEAT_MAX_JUMP: {
        int count = number_at(code_, pc + 3);
        // The counter holds the jumps back still permitted; at 0 control goes on past the
        // five-byte operation.
        if (count != 0) {
          store_at(code_, pc + 3, count - 1);
          pc = jump_target(pc);
          if (!valid_target(pc))
            return -2;
        } else {
          pc += 5;
        }
        break;
      }

      case OP_SET_COUNTER: {
        // The offset here leads to the two bytes of a counter, not to an operation. Repeats count
        // down inside the code, so their counters must be set again each time the repeat is
        // entered.
        ptrdiff_t t = jump_target(pc);
        if (t < 0 || t + 2 > pend_)
          return -2;
        store_at(code_, t, number_at(code_, pc + 3));
        pc += 5;
        break;
      }

      case OP_WORD_CHAR:
      case OP_NOT_WORD_CHAR:
        consume(d < stop_ && word_at(d) == (code_[pc] == OP_WORD_CHAR), 1, 1);
        break;

      case OP_WORD_BOUNDARY:
      case OP_NOT_WORD_BOUNDARY: {
        // Both ends of the text count as boundaries, whatever the neighbouring byte is; testing
        // them first also keeps the two reads inside the text.
        bool boundary = d == 0 || d >= stop_ || word_at(d - 1) != word_at(d);
        if (boundary != (code_[pc] == OP_WORD_BOUNDARY))
          failed = true;
        else
          ++pc;
        break;
      }

      case OP_WORD_START:
        if (d < stop_ && word_at(d) && (d == 0 || !word_at(d - 1)))
          ++pc;
        else
          failed = true;
        break;

      case OP_WORD_END:
        if (d != 0 && word_at(d - 1) && (d >= stop_ || !word_at(d)))
          ++pc;
        else
          failed = true;
        break;

      default:
        abort();
      }
    }
    if (failed) {
      // Running out of steps ends the match even if a shorter match has been recorded; running out
      // of failure points falls back on that record.
      int r = backtrack(pc, d);
      if (r < 0)
        return r;
      if (r == 0) {
        if (!best_set)
          return -1;
        d = best_end;
        for (unsigned q = 1; q <= nregs_; ++q) {
          regs_[q].start = regs_[q].best_start;
          regs_[q].end = regs_[q].best_end;
        }
        return succeed(pos, d, regs);
      }
    }
  }
}

// Tries successive start positions and returns the first that matches, -1 for none, or -2 on
// giving up. A positive range moves forward, a negative one backward, and its size is the number
// of further starts after the first.
int search_2(regex_t *bufp, const char *string1, int size1, const char *string2, int size2, int start, int range,
             match_registers *regs, int stop)
{
  // Positions are int, so the sum of the two sizes must fit in one.
  if (size1 < 0 || size2 < 0 || size1 > INT_MAX - size2)
    return -1;
  const auto *s1 = reinterpret_cast<const unsigned char *>(string1);
  const auto *s2 = reinterpret_cast<const unsigned char *>(string2);
  int total = size1 + size2;
  if (start < 0 || start > total)
    return -1;
  // Cuts range so that the starts stay within the text; the sum is made in long long because it
  // can exceed an int. In a text of 10 from start 4, a range of 20 becomes 6 and one of -9 becomes
  // -4.
  if (static_cast<long long>(start) + range > total)
    range = total - start;
  else if (static_cast<long long>(start) + range < 0)
    range = -start;

  // An anchored pattern can match at the start of the text only.
  if (bufp->code_used > 0 && range > 0 &&
      (bufp->code[0] == OP_TEXT_START || (bufp->code[0] == OP_LINE_START && !(bufp->flags & PAT_NEWLINE_ANCHOR)))) {
    if (start > 0)
      return -1;
    range = 1;
  }
  const char *fastmap = bufp->fastmap;
  const unsigned char *translate = bufp->translate;
  if (fastmap != nullptr && !(bufp->flags & PAT_FASTMAP_VALID) && byte_re_compile_fastmap(bufp) == -2)
    return -2;

  Text text{s1, size1, s2, size2};
  // One budget is shared by all start positions, so the bound applies to the search as a whole.
  Budget budget = budget_for(total);
  Matcher m(bufp, text, stop, budget);
  auto tr = [translate](unsigned char c) { return translate != nullptr ? translate[c] : c; };
  for (;;) {
    bool skip = false;
    // The fastmap gives the bytes a match can start with. A pattern that can be empty may match in
    // front of any byte, so nothing is skipped for it.
    if (fastmap != nullptr && start < total && !(bufp->flags & PAT_CAN_BE_EMPTY)) {
      if (range > 0) {
        // Skip the bytes no match starts with, one piece at a time.
        int lim = 0, irange = range;
        // lim is the range left over at the end of the first piece, which stops the scan before d
        // runs out of it. With size1 = 5, start 2 and range 10 it is 7: at most three bytes are
        // skipped, and the second piece is reached with start = 5.
        if (start < size1 && start + range >= size1)
          lim = range - (size1 - start);
        const unsigned char *d = start >= size1 ? s2 + (start - size1) : s1 + start;
        while (range > lim && !fastmap[tr(*d++)])
          --range;
        start += irange - range;
      } else if (!fastmap[tr(text.at(start))]) {
        skip = true;
      }
    }
    if (!skip) {
      // A match needs at least one byte here and none is left.
      if (range >= 0 && start == total && fastmap != nullptr && !(bufp->flags & PAT_CAN_BE_EMPTY))
        return -1;
      int val = m.match(start, regs);
      if (val >= 0)
        return start;
      if (val == -2)
        return -2;
    }
    if (range == 0)
      return -1;
    if (range > 0) {
      --range;
      ++start;
    } else {
      ++range;
      --start;
    }
  }
}

regex_t re_comp_buf;
// Set by xre_comp and checked by xre_exec, so a pattern that failed to compile is not run.
bool re_comp_valid = false;

}  // namespace

// ---- POSIX-style interface ------------------------------------------------------------

int xregcomp(regex_t *preg, const char *pattern, int cflags)
{
  // Whatever preg held is overwritten without being freed, so a pattern compiled earlier must go
  // through xregfree first.
  preg->code = nullptr;
  preg->code_allocated = 0;
  preg->code_used = 0;
  preg->flags = 0;
  // A failed allocation is tolerated: without a fastmap search_2 simply tries start after start.
  preg->fastmap = static_cast<char *>(malloc(256));
  preg->translate = nullptr;
  if (cflags & REG_ICASE) {
    preg->translate = static_cast<unsigned char *>(malloc(256));
    if (preg->translate == nullptr) {
      free(preg->fastmap);
      preg->fastmap = nullptr;
      return REG_ESPACE;
    }
    // Folds only A to Z: 'C' (67) maps to 'c' (99), and other bytes map to themselves.
    for (unsigned c = 0; c < 256; ++c)
      preg->translate[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  reg_syntax_t syntax = (cflags & REG_EXTENDED) ? SYNTAX_POSIX_EXTENDED : SYNTAX_POSIX_BASIC;
  if (cflags & REG_NEWLINE) {
    // With REG_NEWLINE neither a dot nor a negated list matches a newline, while the line anchors
    // also match around one.
    syntax &= ~SYN_DOT_NEWLINE;
    syntax |= SYN_NEGATED_LIST_NOT_NEWLINE;
    preg->flags |= PAT_NEWLINE_ANCHOR;
  }
  if (cflags & REG_NOSUB)
    preg->flags |= PAT_NO_SUB;
  int ret = byte_regex_compile(pattern, strlen(pattern), syntax, preg);
  if (ret == REG_EUNOPENED)
    ret = REG_EPAREN;
  if (ret != REG_SUCCESS) {
    // A failed compile leaves nothing for the caller to free.
    xregfree(preg);
    return ret;
  }
  // The fastmap only speeds up searching, so failing to build it drops it and the compile still
  // succeeds.
  if (preg->fastmap != nullptr && byte_re_compile_fastmap(preg) == -2) {
    free(preg->fastmap);
    preg->fastmap = nullptr;
  }
  return REG_SUCCESS;
}

int xregexec(const regex_t *preg, const char *string, size_t nmatch, regmatch_t pmatch[], int eflags)
{
  size_t len = strlen(string);
  if (len > INT_MAX)
    return REG_ESPACE;
  // Flags for this call go into a copy, leaving preg's own fields alone. The copy is shallow:
  // code, fastmap and translate table are still those of preg and must not be freed here.
  regex_t copy = *preg;
  copy.flags &= static_cast<unsigned char>(~(PAT_NOT_BOL | PAT_NOT_EOL));
  if (eflags & REG_NOTBOL)
    copy.flags |= PAT_NOT_BOL;
  if (eflags & REG_NOTEOL)
    copy.flags |= PAT_NOT_EOL;
  // In this mode succeed neither allocates nor enlarges the arrays, and fills exactly the nmatch
  // entries made below.
  set_regs_mode(&copy, REGS_FIXED_SIZE);
  bool want = !(copy.flags & PAT_NO_SUB) && nmatch > 0;
  match_registers regs{0, nullptr, nullptr};
  if (want) {
    if (nmatch > UINT32_MAX / sizeof(int32_t))
      return REG_ESPACE;
    regs.count = static_cast<uint32_t>(nmatch);
    regs.starts = static_cast<int32_t *>(malloc(nmatch * sizeof(int32_t)));
    regs.ends = static_cast<int32_t *>(malloc(nmatch * sizeof(int32_t)));
    if (regs.starts == nullptr || regs.ends == nullptr) {
      free(regs.starts);
      free(regs.ends);
      return REG_ESPACE;
    }
  }
  int n = static_cast<int>(len);
  int r = xre_search(&copy, string, n, 0, n, want ? &regs : nullptr);
  // pmatch is written only after a match; on failure the caller's array keeps its contents.
  if (r >= 0 && want) {
    for (size_t i = 0; i < nmatch; ++i) {
      pmatch[i].rm_so = regs.starts[i];
      pmatch[i].rm_eo = regs.ends[i];
    }
  }
  free(regs.starts);
  free(regs.ends);
  if (r >= 0)
    return REG_SUCCESS;
  // The -2 result, which includes running out of steps, is reported as REG_ESPACE.
  return r == -1 ? REG_NOMATCH : REG_ESPACE;
}

// Returns the size the full message needs with its terminator, even when cut short, so a call with
// errbuf_size 0 can ask for it. "No match" needs 9; a buffer of 4 receives "No " and the
// terminator.
size_t xregerror(int errcode, const regex_t *, char *errbuf, size_t errbuf_size)
{
  if (errcode < 0 || errcode > REG_EUNOPENED)
    abort();
  const char *msg = re_error_msgid[errcode];
  size_t size = strlen(msg) + 1;
  if (errbuf_size != 0) {
    if (size > errbuf_size) {
      memcpy(errbuf, msg, errbuf_size - 1);
      errbuf[errbuf_size - 1] = 0;
    } else {
      memcpy(errbuf, msg, size);
    }
  }
  return size;
}

void xregfree(regex_t *preg)
{
  // Pointers are cleared after being freed, so a second call does nothing harmful, and the flag
  // goes because the map it vouched for is gone.
  free(preg->code);
  preg->code = nullptr;
  preg->code_allocated = 0;
  preg->code_used = 0;
  free(preg->fastmap);
  preg->fastmap = nullptr;
  preg->flags &= static_cast<unsigned char>(~PAT_FASTMAP_VALID);
  free(preg->translate);
  preg->translate = nullptr;
}

// ---- Positional interface ----------------------------------------------------------------

reg_syntax_t xre_set_syntax(reg_syntax_t syntax)
{
  // The setting is global and affects later calls of xre_compile_pattern and xre_comp; xregcomp
  // chooses its syntax from its own flags. Returning the old value lets a caller put it back.
  reg_syntax_t old = xre_syntax_options;
  xre_syntax_options = syntax;
  return old;
}

const char *xre_compile_pattern(const char *pattern, size_t length, regex_t *bufp)
{
  // Reads and changes the existing flags, so bufp must have been initialised by the caller. The
  // first match that reports registers will then allocate new arrays.
  set_regs_mode(bufp, REGS_NONE);
  bufp->flags = static_cast<unsigned char>((bufp->flags & ~PAT_NO_SUB) | PAT_NEWLINE_ANCHOR);
  int ret = byte_regex_compile(pattern, length, xre_syntax_options, bufp);
  return ret == REG_SUCCESS ? nullptr : re_error_msgid[ret];
}

int xre_compile_fastmap(regex_t *bufp)
{
  return byte_re_compile_fastmap(bufp);
}

void xre_set_registers(regex_t *bufp, match_registers *regs, uint32_t count, int32_t *starts, int32_t *ends)
{
  if (count > 0) {
    // The arrays may later be passed to realloc by a match that needs more room, so they must come
    // from malloc, and each must hold count entries.
    set_regs_mode(bufp, REGS_OWNED);
    regs->count = count;
    regs->starts = starts;
    regs->ends = ends;
  } else {
    set_regs_mode(bufp, REGS_NONE);
    regs->count = 0;
    regs->starts = nullptr;
    regs->ends = nullptr;
  }
}

int xre_search(regex_t *bufp, const char *string, int size, int start, int range, match_registers *regs)
{
  // The string is passed as the second piece behind an empty first one, so indexes into it are the
  // reported positions.
  return search_2(bufp, nullptr, 0, string, size, start, range, regs, size);
}

int xre_search_2(regex_t *bufp, const char *string1, int size1, const char *string2, int size2, int start, int range,
                 match_registers *regs, int stop)
{
  return search_2(bufp, string1, size1, string2, size2, start, range, regs, stop);
}

int xre_match_2(regex_t *bufp, const char *string1, int size1, const char *string2, int size2, int pos,
                match_registers *regs, int stop)
{
  if (size1 < 0 || size2 < 0 || size1 > INT_MAX - size2)
    return -1;
  Text text{reinterpret_cast<const unsigned char *>(string1), size1, reinterpret_cast<const unsigned char *>(string2),
            size2};
  Budget budget = budget_for(size1 + size2);
  // Tries pos alone, without the fastmap, and returns the length of the match, unlike the
  // searches, which return where it starts.
  return Matcher(bufp, text, stop, budget).match(pos, regs);
}

int xre_match(regex_t *bufp, const char *string, int size, int pos, match_registers *regs)
{
  return xre_match_2(bufp, nullptr, 0, string, size, pos, regs, size);
}

// ---- Single-pattern interface ------------------------------------------------------------

const char *xre_comp(const char *pattern)
{
  // A null pattern compiles nothing; it asks whether a usable one is present.
  if (pattern == nullptr)
    return re_comp_valid ? nullptr : "No previous regular expression";
  // The buffers are made on first use and kept for later patterns, which replace the previous one.
  if (re_comp_buf.code == nullptr) {
    re_comp_buf.code = static_cast<unsigned char *>(malloc(200));
    if (re_comp_buf.code == nullptr)
      return re_error_msgid[REG_ESPACE];
    re_comp_buf.code_allocated = 200;
    re_comp_buf.fastmap = static_cast<char *>(malloc(256));
    if (re_comp_buf.fastmap == nullptr)
      return re_error_msgid[REG_ESPACE];
  }
  re_comp_buf.flags |= PAT_NEWLINE_ANCHOR;
  int ret = byte_regex_compile(pattern, strlen(pattern), xre_syntax_options, &re_comp_buf);
  // A failed compile leaves no pattern to run.
  re_comp_valid = ret == REG_SUCCESS;
  return ret == REG_SUCCESS ? nullptr : re_error_msgid[ret];
}

int xre_exec(const char *string)
{
  size_t len = strlen(string);
  if (!re_comp_valid || len > INT_MAX)
    return 0;
  int n = static_cast<int>(len);
  // Answers 1 or 0 only, so a search that gave up looks the same as one without a match.
  return xre_search(&re_comp_buf, string, n, 0, n, nullptr) >= 0;
}
