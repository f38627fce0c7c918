// #if and #elif expressions: an operator-precedence parser over the
// expanded tokens of the line, evaluating as it reduces, on two-part
// numbers trimmed to the reader's precision (64 bits unless the client says
// otherwise).  Operands are numbers, character constants, "defined",
// __has_include__, assertions and identifiers (0).
#include "internal.h"

namespace {

constexpr unsigned PART_PRECISION = CPP_NUM_PART_PRECISION;

// Operator kinds of the stack beyond the token kinds.
constexpr unsigned UNARY_PLUS = 27;
// Both values continue the token kinds: they index the last two rows of optab, 27 and 28, and
// reduce() takes UNARY_MINUS as the highest valid operator.
constexpr unsigned UNARY_MINUS = 28;

// Set for prefix operators and "(": they are legal only where a value is wanted, while the other
// operators need a value before them.
constexpr unsigned char OP_NO_LEFT_OPERAND = 0x1;
// Makes reduce() lower the incoming priority by one, so an operator of equal priority already on
// the stack is reduced first.
constexpr unsigned char OP_LEFT_ASSOC = 0x2;
// Marks operators whose operands are brought to a common signedness; check_promotion() runs for
// them when sign-change warnings are on.
constexpr unsigned char OP_CHECK_PROMOTION = 0x4;

struct op_row {
  // A higher number binds tighter. The 0 of ")" and the end of line lets them reduce all that is
  // stacked above a "(" or the bottom entry.
  unsigned char prio;
  unsigned char flags;
};

constexpr unsigned char NO_L = OP_NO_LEFT_OPERAND, LA = OP_LEFT_ASSOC, CP = OP_CHECK_PROMOTION;
// Indexed directly by operator kind, so the order of the rows must match the token enumeration; a
// new operator kind needs its row in the same place.
const op_row optab[29] = {
    /* ASSIGN        */ {0, 0},
    /* NOT           */ {16, NO_L},
    /* GREATER       */ {12, LA | CP},
    /* LESS          */ {12, LA | CP},
    /* PLUS          */ {14, LA | CP},
    /* MINUS         */ {14, LA | CP},
    /* STAR          */ {15, LA | CP},
    /* SLASH         */ {15, LA | CP},
    /* PERCENT       */ {15, LA | CP},
    /* AMP           */ {9, LA | CP},
    /* BAR           */ {7, LA | CP},
    /* CARET         */ {8, LA | CP},
    /* SHIFT_RIGHT   */ {13, LA},
    /* SHIFT_LEFT    */ {13, LA},
    /* TILDE         */ {16, NO_L},
    /* AMP_AMP       */ {6, LA},
    /* BAR_BAR       */ {5, LA},
    /* QUESTION      */ {4, 0},
    /* COLON         */ {4, LA | CP},
    /* COMMA         */ {4, LA},
    /* OPEN_PAREN    */ {1, NO_L},
    /* CLOSE_PAREN   */ {0, 0},
    /* EOF           */ {0, 0},
    /* EQUAL_EQUAL   */ {11, LA},
    /* NOT_EQUAL     */ {11, LA},
    /* GREATER_EQUAL */ {12, LA | CP},
    /* LESS_EQUAL    */ {12, LA | CP},
    /* UNARY_PLUS    */ {16, NO_L},
    /* UNARY_MINUS   */ {16, NO_L},
};
// Pins three positions of the token enumeration, so that reordering it breaks the build instead of
// silently pairing operators with wrong priorities.
static_assert(CPP_LESS_EQUAL == 26 && CPP_EOF == 22 && CPP_OPEN_PAREN == 20);

// Clamps the client's setting to between 1 and two full parts. The arithmetic shifts by amounts
// derived from the precision, and 0 or an oversized value would make those shifts undefined.
size_t precision_of(cpp_reader *pfile)
{
  size_t p = pfile->opts.precision;
  return p == 0 ? 1 : p > 2 * PART_PRECISION ? 2 * PART_PRECISION : p;
}

inline bool num_zerop(cpp_num num)
{
  return num.low == 0 && num.high == 0;
}

inline bool num_eq(cpp_num a, cpp_num b)
{
  return a.low == b.low && a.high == b.high;
}

// Two's complement negation: invert both parts and add one, carrying into the high part when the
// low part wraps to 0.
cpp_num num_negate(cpp_num num, size_t precision)
{
  cpp_num copy = num;
  num.high = ~num.high;
  num.low = ~num.low;
  if (++num.low == 0)
    num.high++;
  num = _cpp_num_trim(num, precision);
  // A nonzero signed number that equals its own negation is the most negative one, and its
  // positive counterpart does not fit. With 64 bits that is the value with only bit 63 set.
  num.overflow = !num.unsignedp && num_eq(num, copy) && !num_zerop(num);
  return num;
}

// If either operand is unsigned, both are compared as unsigned, so -1 >= 0u holds. Two signed
// numbers of the same sign also order correctly by their raw bits.
bool num_greater_eq(cpp_num pa, cpp_num pb, size_t precision)
{
  if (!pa.unsignedp && !pb.unsignedp) {
    // Of different signs, the positive one is greater.
    bool pa_positive = _cpp_num_positive(pa, precision);
    if (pa_positive != _cpp_num_positive(pb, precision))
      return pa_positive;
  }
  return pa.high > pb.high || (pa.high == pb.high && pa.low >= pb.low);
}

cpp_num num_rshift(cpp_num num, size_t precision, size_t n)
{
  // The bits shifted in: all ones for a negative signed number, zeros otherwise.
  cpp_num_part sign_mask = num.unsignedp || _cpp_num_positive(num, precision) ? 0 : ~cpp_num_part(0);
  if (n >= precision) {
    num.high = num.low = sign_mask;
  } else {
    // A trimmed number has zeros above its precision, so the sign must first be spread over those
    // bits or zeros would move down into a negative value. With 64 bits, -8 >> 1 has its high part
    // filled with ones, and the lowest of these becomes bit 63 of the result, giving -4.
    if (precision < PART_PRECISION) {
      num.high = sign_mask;
      num.low |= sign_mask << precision;
    } else if (precision < 2 * PART_PRECISION) {
      num.high |= sign_mask << (precision - PART_PRECISION);
    }
    // A shift of a whole part or more is done by moving the high part down, which leaves a count
    // smaller than one part.
    if (n >= PART_PRECISION) {
      n -= PART_PRECISION;
      num.low = num.high;
      num.high = sign_mask;
    }
    // With a count of 0 the complementary shift would be by the full width of a part, which is
    // undefined in C++.
    if (n) {
      num.low = (num.low >> n) | (num.high << (PART_PRECISION - n));
      num.high = (num.high >> n) | (sign_mask << (PART_PRECISION - n));
    }
  }
  num = _cpp_num_trim(num, precision);
  // A right shift cannot overflow, so a flag carried in by the operand is dropped.
  num.overflow = false;
  return num;
}

cpp_num num_lshift(cpp_num num, size_t precision, size_t n)
{
  // Every bit is shifted out. For a signed number that is an overflow, unless it was zero to begin
  // with.
  if (n >= precision) {
    num.overflow = !num.unsignedp && !num_zerop(num);
    num.high = num.low = 0;
    return num;
  }
  cpp_num orig = num;
  size_t m = n;
  if (m >= PART_PRECISION) {
    m -= PART_PRECISION;
    num.high = num.low;
    num.low = 0;
  }
  if (m) {
    num.high = (num.high << m) | (num.low >> (PART_PRECISION - m));
    num.low <<= m;
  }
  num = _cpp_num_trim(num, precision);
  if (num.unsignedp)
    num.overflow = false;
  else
    num.overflow = !num_eq(orig, num_rshift(num, precision, n));
  return num;
}

cpp_num num_unary_op(cpp_reader *pfile, cpp_num num, unsigned op)
{
  switch (op) {
  case UNARY_PLUS:
    if (pfile->opts.warn_traditional && !pfile->state.skip_eval)
      cpp_warning(pfile, CPP_REASON_TRADITIONAL, "traditional C rejects the unary plus operator");
    // Clears the flag left by the operand's own computation; reduce() looks at it after each step
    // and would report the same overflow again.
    num.overflow = false;
    break;
  case UNARY_MINUS:
    num = num_negate(num, precision_of(pfile));
    break;
  case CPP_TILDE:
    num.high = ~num.high;
    num.low = ~num.low;
    num = _cpp_num_trim(num, precision_of(pfile));
    num.overflow = false;
    break;
  default:  // CPP_NOT
    // The result of "!" is a signed 0 or 1, whatever the signedness of the operand.
    num.low = num_zerop(num);
    num.high = 0;
    num.overflow = false;
    num.unsignedp = false;
    break;
  }
  return num;
}

// Handles shifts, "+", "-" and the comma. num_div_op() also calls it to subtract, with both
// operands marked unsigned so that no overflow is flagged.
cpp_num num_binary_op(cpp_reader *pfile, cpp_num lhs, cpp_num rhs, unsigned op)
{
  size_t precision = precision_of(pfile);
  cpp_num result;
  switch (op) {
  case CPP_SHIFT_LEFT:
  case CPP_SHIFT_RIGHT: {
    // A negative shift is a shift the other way.
    if (!rhs.unsignedp && !_cpp_num_positive(rhs, precision)) {
      // 8 << -1 becomes 8 >> 1, which is 4. The count is negated so that it can be used as a plain
      // magnitude below.
      op = op == CPP_SHIFT_LEFT ? CPP_SHIFT_RIGHT : CPP_SHIFT_LEFT;
      rhs = num_negate(rhs, precision);
    }
    // A count with anything in its high part is turned into the largest size_t, which the shift
    // functions treat as "at least the precision"; the low part alone could look like a small
    // shift.
    size_t n = rhs.high ? ~size_t(0) : static_cast<size_t>(rhs.low);
    return op == CPP_SHIFT_LEFT ? num_lshift(lhs, precision, n) : num_rshift(lhs, precision, n);
  }
  case CPP_MINUS:
    result.low = lhs.low - rhs.low;
    result.high = lhs.high - rhs.high;
    // The low part wrapped below zero, so one is borrowed from the high part: for 0 - 1 the low
    // part is all ones, greater than 0.
    if (result.low > lhs.low)
      result.high--;
    result.unsignedp = lhs.unsignedp || rhs.unsignedp;
    result.overflow = false;
    result = _cpp_num_trim(result, precision);
    if (!result.unsignedp) {
      bool lhsp = _cpp_num_positive(lhs, precision);
      // A difference can overflow only when the operands have different signs, and then it has
      // when the result's sign is not that of the left operand.
      result.overflow = lhsp != _cpp_num_positive(rhs, precision) && lhsp != _cpp_num_positive(result, precision);
    }
    return result;
  case CPP_PLUS:
    result.low = lhs.low + rhs.low;
    result.high = lhs.high + rhs.high;
    // An unsigned sum smaller than one of its operands has wrapped, so a carry goes into the high
    // part.
    if (result.low < lhs.low)
      result.high++;
    result.unsignedp = lhs.unsignedp || rhs.unsignedp;
    result.overflow = false;
    result = _cpp_num_trim(result, precision);
    if (!result.unsignedp) {
      bool lhsp = _cpp_num_positive(lhs, precision);
      // A sum can overflow only when both operands have the same sign. With 64 bits, the largest
      // signed number plus 1 turns negative and is flagged.
      result.overflow = lhsp == _cpp_num_positive(rhs, precision) && lhsp != _cpp_num_positive(result, precision);
    }
    return result;
  default:  // CPP_COMMA
    // In C99 mode the comma is reported only where it is evaluated; without C99 it is reported in
    // skipped operands as well.
    if (pfile->opts.pedantic && (!pfile->opts.c99 || !pfile->state.skip_eval))
      cpp_pedwarning(pfile, CPP_REASON_PEDANTIC, "comma operator in operand of #if");
    return rhs;
  }
}

cpp_num num_inequality_op(cpp_reader *pfile, cpp_num lhs, cpp_num rhs, unsigned op)
{
  // All four relations are derived from this one comparison plus an equality test: "<" is its
  // negation, ">" excludes equality, and "<=" adds equality to the negation.
  bool gte = num_greater_eq(lhs, rhs, precision_of(pfile));
  if (op == CPP_GREATER_EQUAL)
    lhs.low = gte;
  else if (op == CPP_LESS)
    lhs.low = !gte;
  else if (op == CPP_GREATER)
    lhs.low = gte && !num_eq(lhs, rhs);
  else
    lhs.low = !gte || num_eq(lhs, rhs);
  lhs.high = 0;
  lhs.overflow = false;
  lhs.unsignedp = false;
  return lhs;
}

// Compares bits without regard to signedness, so -1 equals the largest unsigned value of the same
// precision.
cpp_num num_equality_op(cpp_num lhs, cpp_num rhs, unsigned op)
{
  bool eq = num_eq(lhs, rhs);
  if (op == CPP_NOT_EQUAL)
    eq = !eq;
  lhs.low = eq;
  lhs.high = 0;
  lhs.overflow = false;
  lhs.unsignedp = false;
  return lhs;
}

cpp_num num_bitwise_op(cpp_num lhs, cpp_num rhs, unsigned op)
{
  lhs.overflow = false;
  // One unsigned operand makes the result unsigned. No trim follows, because combining two trimmed
  // values bit by bit cannot set a bit above the precision.
  lhs.unsignedp = lhs.unsignedp || rhs.unsignedp;
  if (op == CPP_AMP) {
    lhs.high &= rhs.high;
    lhs.low &= rhs.low;
  } else if (op == CPP_BAR) {
    lhs.high |= rhs.high;
    lhs.low |= rhs.low;
  } else {
    lhs.high ^= rhs.high;
    lhs.low ^= rhs.low;
  }
  return lhs;
}

// The full product of two parts, in 32-bit halves.
cpp_num num_part_mul(cpp_num_part lhs, cpp_num_part rhs)
{
  // Each half product fits in one part, so nothing is lost. The two middle products straddle the
  // parts: their low halves are added to the top of result.low, with a carry check each, and their
  // high halves go to result.high. For the largest part times 2, the low part ends as all ones but
  // bit 0 and the high part as 1.
  auto lo = [](cpp_num_part x) { return x & 0xffffffffu; };
  auto hi = [](cpp_num_part x) { return x >> 32; };
  cpp_num result;
  result.low = lo(lhs) * lo(rhs);
  result.high = hi(lhs) * hi(rhs);
  cpp_num_part middle0 = lo(lhs) * hi(rhs), middle1 = hi(lhs) * lo(rhs);
  cpp_num_part temp = result.low;
  result.low += lo(middle0) << 32;
  if (result.low < temp)
    result.high++;
  temp = result.low;
  result.low += lo(middle1) << 32;
  if (result.low < temp)
    result.high++;
  result.high += hi(middle0);
  result.high += hi(middle1);
  result.unsignedp = true;
  result.overflow = false;
  return result;
}

// Multiplies magnitudes and puts the sign back at the end. Only the low two parts of the product
// are kept; whatever falls beyond them is recorded as overflow.
cpp_num num_mul(cpp_reader *pfile, cpp_num lhs, cpp_num rhs)
{
  bool unsignedp = lhs.unsignedp || rhs.unsignedp;
  bool negate = false;
  size_t precision = precision_of(pfile);
  if (!unsignedp) {
    if (!_cpp_num_positive(lhs, precision)) {
      negate = !negate;
      lhs = num_negate(lhs, precision);
    }
    if (!_cpp_num_positive(rhs, precision)) {
      negate = !negate;
      rhs = num_negate(rhs, precision);
    }
  }
  // The product of the two high parts lies wholly above the two-part result, so it is never
  // computed; both being nonzero is already an overflow.
  bool overflow = lhs.high && rhs.high;
  cpp_num result = num_part_mul(lhs.low, rhs.low);
  cpp_num temp = num_part_mul(lhs.high, rhs.low);
  // A cross product counts from the start of the high part: its low part is added there, and its
  // high part would lie beyond the result.
  result.high += temp.low;
  if (temp.high)
    overflow = true;
  temp = num_part_mul(lhs.low, rhs.high);
  result.high += temp.low;
  if (temp.high)
    overflow = true;
  temp.low = result.low;
  temp.high = result.high;
  result = _cpp_num_trim(result, precision);
  // Trimming changed the value, so the product needed more bits than the precision has.
  if (!num_eq(result, temp))
    overflow = true;
  if (negate)
    result = num_negate(result, precision);
  if (unsignedp)
    result.overflow = false;
  else
    result.overflow = overflow || ((_cpp_num_positive(result, precision) ^ !negate) && !num_zerop(result));
  result.unsignedp = unsignedp;
  return result;
}

// Divides magnitudes by binary long division, leaving the quotient in result and the remainder in
// lhs, and then returns the one op asks for with its sign restored. Truncation is toward zero: -7
// / 2 is -3 and -7 % 2 is -1.
cpp_num num_div_op(cpp_reader *pfile, cpp_num lhs, cpp_num rhs, unsigned op, source_location location)
{
  bool unsignedp = lhs.unsignedp || rhs.unsignedp;
  bool negate = false, lhs_neg = false;
  size_t precision = precision_of(pfile);
  if (!unsignedp) {
    if (!_cpp_num_positive(lhs, precision)) {
      negate = !negate;
      lhs_neg = true;
      lhs = num_negate(lhs, precision);
    }
    if (!_cpp_num_positive(rhs, precision)) {
      negate = !negate;
      rhs = num_negate(rhs, precision);
    }
  }
  // The highest set bit of the divisor, counted over both parts.
  size_t i;
  // The zero test must come before the count, because __builtin_clzll is undefined for 0.
  if (rhs.high) {
    i = PART_PRECISION + 63 - static_cast<size_t>(__builtin_clzll(rhs.high));
  } else if (rhs.low) {
    i = 63 - static_cast<size_t>(__builtin_clzll(rhs.low));
  } else {
    // A zero divisor in an operand that is not evaluated, as in "0 && 1 / 0", passes without an
    // error.
    if (!pfile->state.skip_eval)
      cpp_error_with_line(pfile, CPP_LEVEL_ERROR, location, 0, "division by zero in #if");
    return lhs;
  }
  // Long division: the divisor shifted fully left, then one place less
  // each step.
  rhs.unsignedp = true;
  // Both are marked unsigned so that num_greater_eq() compares magnitudes; the shifted divisor has
  // its top bit set and would read as negative.
  lhs.unsignedp = true;
  // Puts the divisor's highest bit at the top of the precision. For 7 / 2 with 64 bits the highest
  // bit is 1, so i starts at 62. Subtractions then happen at i = 1 (7 - 4) and i = 0 (3 - 2),
  // giving quotient 3 and remainder 1.
  i = precision - i - 1;
  cpp_num sub = num_lshift(rhs, precision, i);
  cpp_num result = {0, 0, false, false};
  for (;;) {
    if (num_greater_eq(lhs, sub, precision)) {
      lhs = num_binary_op(pfile, lhs, sub, CPP_MINUS);
      if (i >= PART_PRECISION)
        result.high |= cpp_num_part(1) << (i - PART_PRECISION);
      else
        result.low |= cpp_num_part(1) << i;
    }
    // Tests before decrementing, so place 0 is still worked and the unsigned i is not used after
    // it wraps.
    if (i-- == 0)
      break;
    sub.low = (sub.low >> 1) | (sub.high << (PART_PRECISION - 1));
    sub.high >>= 1;
  }
  if (op == CPP_SLASH) {
    result.unsignedp = unsignedp;
    result.overflow = false;
    if (!unsignedp) {
      if (negate)
        result = num_negate(result, precision);
      // The sign check catches the most negative number divided by -1, whose quotient is one more
      // than the largest signed number.
      result.overflow = (_cpp_num_positive(result, precision) ^ !negate) && !num_zerop(result);
    }
    return result;
  }
  // The remainder takes the dividend's sign.
  lhs.unsignedp = unsignedp;
  lhs.overflow = false;
  if (lhs_neg)
    lhs = num_negate(lhs, precision);
  return lhs;
}

const cpp_token *get_token_no_padding(cpp_reader *pfile)
{
  for (;;) {
    const cpp_token *t = cpp_get_token(pfile);
    if (t->kind != CPP_PADDING)
      return t;
  }
}

cpp_num parse_defined(cpp_reader *pfile)
{
  cpp_hashnode *node = nullptr;
  cpp_context *initial_context = pfile->context;
  // With expansion held off, the operand arrives as a name and is not replaced by its macro's
  // body. It is a counter, and both the good and the bad paths run down to the decrement.
  pfile->state.prevent_expansion++;
  bool paren = false;
  const cpp_token *token = get_token_no_padding(pfile);
  if (token->kind == CPP_OPEN_PAREN) {
    paren = true;
    token = get_token_no_padding(pfile);
  }
  if (token->kind == CPP_NAME) {
    node = token->value.node.node;
    // The closing parenthesis is read only if one was opened; without it the node is dropped and
    // the operator yields 0.
    if (paren && get_token_no_padding(pfile)->kind != CPP_CLOSE_PAREN) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "missing ')' after \"defined\"");
      node = nullptr;
    }
  } else {
    cpp_error(pfile, CPP_LEVEL_ERROR, "operator \"defined\" requires an identifier");
    // A named operator such as "and" looks like an identifier but is not of kind CPP_NAME. The
    // copy without its flags lets the second message show both spellings.
    if (token->flags & NAMED_OPERATOR) {
      cpp_token op;
      op.flags = 0;
      op.kind = token->kind;
      op.location = token->location;
      cpp_error(pfile, CPP_LEVEL_ERROR, "(\"%s\" is an alternative token for \"%s\" in C++)",
                cpp_token_as_text(pfile, token), cpp_token_as_text(pfile, &op));
    }
  }
  if (node) {
    // True when "defined" was itself read out of a macro's expansion, or when reading its operand
    // moved to another context.
    if ((pfile->context != initial_context || initial_context != &pfile->base_context) &&
        pfile->opts.warn_expansion_to_defined)
      cpp_pedwarning(pfile, CPP_REASON_EXPANSION_TO_DEFINED, "this use of \"defined\" may not be portable");
    _cpp_mark_macro_used(pfile, node);
    // "#if !defined X" may guard a whole file.
    pfile->guard_candidate = node;
  }
  pfile->state.prevent_expansion--;
  cpp_num result = {0, 0, false, false};
  // A conditional macro counts as not defined here, though its node has the macro type.
  result.low = node && node->type == node_macro && !(node->flags & NODE_CONDITIONAL);
  return result;
}

cpp_num parse_has_include(cpp_reader *pfile, include_type type)
{
  cpp_num result = {0, 0, false, false};
  // Counted up for as long as the operand is read; the errors below fall through to the matching
  // decrement instead of returning early.
  pfile->state.in_has_include++;
  bool paren = false, bracket = false;
  char *fname = nullptr;
  const cpp_token *token = get_token_no_padding(pfile);
  if (token->kind == CPP_OPEN_PAREN) {
    paren = true;
    token = get_token_no_padding(pfile);
  }
  // The length must cover both delimiters, since the name is copied from between them.
  if ((token->kind == CPP_STRING || token->kind == CPP_HEADER_NAME) && token->value.str.len >= 2) {
    bracket = token->kind == CPP_HEADER_NAME;
    fname = xstrndup(reinterpret_cast<const char *>(token->value.str.text + 1), token->value.str.len - 2);
  } else if (token->kind == CPP_LESS) {
    // The lexer gave a plain "<", so the name is put together from the tokens that follow.
    bracket = true;
    fname = _cpp_bracket_include(pfile);
  } else {
    cpp_error(pfile, CPP_LEVEL_ERROR, "operator \"__has_include__\" requires a header string");
  }
  if (fname) {
    result.low = _cpp_has_header(pfile, fname, bracket, type);
    // The name is a heap copy owned by this function on both paths.
    free(fname);
  }
  if (paren && get_token_no_padding(pfile)->kind != CPP_CLOSE_PAREN)
    cpp_error(pfile, CPP_LEVEL_ERROR, "missing ')' after \"__has_include__\"");
  pfile->state.in_has_include--;
  return result;
}

// Turns one operand into a number. "defined", the include tests and assertions read their further
// tokens themselves, so the caller sees each as a single operand. A bad number is reported and
// counts as 0, which lets the parser go on with the rest of the line.
cpp_num eval_token(cpp_reader *pfile, const cpp_token *token, source_location virtual_location)
{
  cpp_num result = {0, 0, false, false};
  switch (token->kind) {
  case CPP_NUMBER: {
    unsigned temp = cpp_classify_number(pfile, token, nullptr, virtual_location);
    if (temp & CPP_NUM_USERDEF)
      cpp_error(pfile, CPP_LEVEL_ERROR, "user-defined literal in preprocessor expression");
    switch (temp & CPP_N_CATEGORY) {
    case CPP_NUM_FLOATING:
      cpp_error_with_line(pfile, CPP_LEVEL_ERROR, virtual_location, 0, "floating constant in preprocessor expression");
      break;
    case CPP_NUM_INTEGER:
      if (!(temp & CPP_NUM_IMAGINARY))
        return cpp_interpret_integer(pfile, token, temp);
      cpp_error_with_line(pfile, CPP_LEVEL_ERROR, virtual_location, 0, "imaginary number in preprocessor expression");
      break;
    default:
      break;
    }
    return result;
  }

  case CPP_WCHAR:
  case CPP_CHAR:
  case CPP_CHAR16:
  case CPP_CHAR32:
  case CPP_UTF8CHAR: {
    unsigned chars_seen;
    int unsignedp = 0;
    cppchar_t cc = cpp_interpret_charconst(pfile, token, &chars_seen, &unsignedp);
    result.low = cc;
    // The character value is 32 bits wide. When it is signed and negative, the upper half of the
    // low part and the whole high part are filled with ones, and the trim then cuts it to the
    // precision: 0xFFFFFFFF becomes -1.
    if (!unsignedp && static_cast<cppchar_signed_t>(cc) < 0) {
      result.low |= ~(~cpp_num_part(0) >> (PART_PRECISION - 32));
      result.high = ~cpp_num_part(0);
      result = _cpp_num_trim(result, precision_of(pfile));
    }
    result.unsignedp = unsignedp != 0;
    return result;
  }

  case CPP_NAME: {
    cpp_hashnode *node = token->value.node.node;
    const spec_nodes &s = pfile->special_nodes;
    if (node == s.n_defined)
      return parse_defined(pfile);
    if (node == s.n_has_include)
      return parse_has_include(pfile, INCLUDE_PLAIN);
    if (node == s.n_has_include_next)
      return parse_has_include(pfile, INCLUDE_NEXT);
    // Only in C++ are these two names values; in C they fall to the branch below and count as
    // undefined identifiers, still 0.
    if (pfile->opts.cplusplus && (node == s.n_true || node == s.n_false)) {
      result.low = node == s.n_true;
    } else if (pfile->opts.warn_undef && !pfile->state.skip_eval) {
      cpp_warning_with_line(pfile, CPP_REASON_UNDEF, virtual_location, 0, "\"%s\" is not defined, evaluates to 0",
                            NODE_NAME(node));
    }
    return result;
  }

  case CPP_POUND: {
    // The pedantic message takes the place of the deprecation one, so one assertion gives at most
    // one of them.
    if (!pfile->state.skipping) {
      if (pfile->opts.pedantic)
        cpp_pedwarning_with_line(pfile, CPP_REASON_NONE, virtual_location, 0, "assertions are a VELK extension");
      else if (pfile->opts.warn_deprecated)
        cpp_warning_with_line(pfile, CPP_REASON_DEPRECATED, virtual_location, 0,
                              "assertions are a deprecated extension");
    }
    unsigned temp;
    _cpp_test_assertion(pfile, &temp);
    result.low = temp;
    return result;
  }

  default:
    CPP_INTERNAL_ERROR(pfile);
    return result;
  }
}

// Warns when exactly one operand is unsigned and the other is negative.
void check_promotion(cpp_reader *pfile, const expr_op *op)
{
  // op[-1] holds the left operand and op the right one. In -1 < 0u the left operand is reported,
  // since it becomes a huge unsigned number.
  if (op->value.unsignedp == op[-1].value.unsignedp)
    return;
  size_t precision = precision_of(pfile);
  if (op->value.unsignedp) {
    if (!_cpp_num_positive(op[-1].value, precision))
      cpp_error_with_line(pfile, CPP_LEVEL_WARNING, op[-1].loc, 0,
                          "the left operand of \"%s\" changes sign when promoted",
                          cpp_token_as_text(pfile, op->token));
  } else if (!_cpp_num_positive(op->value, precision)) {
    cpp_error_with_line(pfile, CPP_LEVEL_WARNING, op->loc, 0, "the right operand of \"%s\" changes sign when promoted",
                        cpp_token_as_text(pfile, op->token));
  }
}

// Reduces the stack while its top binds tighter than op; null after the
// error.
expr_op *reduce(cpp_reader *pfile, expr_op *top, unsigned op)
{
  // Kind 0 has a row in the table but is not a valid operator, so finding it on the stack means
  // the stack is corrupt.
  if (top->op == 0 || top->op > UNARY_MINUS) {
  bad_op:
    cpp_error(pfile, CPP_LEVEL_ICE, "impossible operator '%u'", top->op);
    return nullptr;
  }
  // An opening parenthesis starts a new operand, so nothing before it can be complete yet.
  if (op == CPP_OPEN_PAREN)
    return top;
  // For 8 - 3 - 2 the second "-" comes in as 13 against the stacked 14, so 8 - 3 is reduced first.
  // "?" is not lowered, so a nested "?" in the last arm waits, and a ? b : c ? d : e groups to the
  // right.
  unsigned prio = optab[op].prio - ((optab[op].flags & OP_LEFT_ASSOC) != 0);
  while (prio < optab[top->op].prio) {
    if (pfile->opts.warn_num_sign_change && (optab[top->op].flags & OP_CHECK_PROMOTION))
      check_promotion(pfile, top);
    switch (top->op) {
    case UNARY_PLUS:
    case UNARY_MINUS:
    case CPP_NOT:
    case CPP_TILDE:
      // The entry below receives the result because a value belongs to the operator on its left;
      // the unary entry is then popped.
      top[-1].value = num_unary_op(pfile, top->value, top->op);
      top[-1].loc = top->loc;
      break;
    case CPP_PLUS:
    case CPP_MINUS:
    case CPP_SHIFT_RIGHT:
    case CPP_SHIFT_LEFT:
    case CPP_COMMA:
      top[-1].value = num_binary_op(pfile, top[-1].value, top->value, top->op);
      top[-1].loc = top->loc;
      break;
    case CPP_GREATER:
    case CPP_LESS:
    case CPP_GREATER_EQUAL:
    case CPP_LESS_EQUAL:
      top[-1].value = num_inequality_op(pfile, top[-1].value, top->value, top->op);
      top[-1].loc = top->loc;
      break;
    case CPP_EQUAL_EQUAL:
    case CPP_NOT_EQUAL:
      top[-1].value = num_equality_op(top[-1].value, top->value, top->op);
      top[-1].loc = top->loc;
      break;
    case CPP_AMP:
    case CPP_BAR:
    case CPP_CARET:
      top[-1].value = num_bitwise_op(top[-1].value, top->value, top->op);
      top[-1].loc = top->loc;
      break;
    case CPP_STAR:
      top[-1].value = num_mul(pfile, top[-1].value, top->value);
      top[-1].loc = top->loc;
      break;
    case CPP_SLASH:
    case CPP_PERCENT:
      top[-1].value = num_div_op(pfile, top[-1].value, top->value, top->op, top->loc);
      top[-1].loc = top->loc;
      break;
    case CPP_BAR_BAR:
      // Once popped, top holds the left operand and top[1] still holds the right one.
      top--;
      if (!num_zerop(top->value))
        pfile->state.skip_eval--;
      top->value.low = !num_zerop(top->value) || !num_zerop(top[1].value);
      top->value.high = 0;
      top->value.unsignedp = false;
      top->value.overflow = false;
      top->loc = top[1].loc;
      // The entry is already popped, so the shared pop and overflow check after the switch are
      // passed over.
      continue;
    case CPP_AMP_AMP:
      top--;
      if (num_zerop(top->value))
        pfile->state.skip_eval--;
      top->value.low = !num_zerop(top->value) && !num_zerop(top[1].value);
      top->value.high = 0;
      top->value.unsignedp = false;
      top->value.overflow = false;
      top->loc = top[1].loc;
      continue;
    case CPP_OPEN_PAREN:
      // Only ")" and the end of the line have a priority low enough to get here, so anything but
      // ")" means the parenthesis was left open.
      if (op != CPP_CLOSE_PAREN) {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, top->token->location, 0, "missing ')' in expression");
        return nullptr;
      }
      top--;
      // The value inside the parentheses moves to the entry below, as if it were a single operand
      // read there.
      top->value = top[1].value;
      top->loc = top[1].loc;
      return top;
    case CPP_COLON:
      // Three entries are involved: top has the condition, top[1] the first arm and top[2] the
      // second.
      top -= 2;
      if (!num_zerop(top->value)) {
        // For a true condition the second arm was skipped, and that ends here. For a false one the
        // count was already taken back when ":" was pushed.
        pfile->state.skip_eval--;
        top->value = top[1].value;
        top->loc = top[1].loc;
      } else {
        top->value = top[2].value;
        top->loc = top[2].loc;
      }
      // The type comes from both arms, not just the chosen one: 1 ? -1 : 0u is unsigned, so
      // comparing it with > 0 gives true.
      top->value.unsignedp = top[1].value.unsignedp || top[2].value.unsignedp;
      continue;
    case CPP_QUESTION:
      // "," and ":" leave a "?" on the stack.
      if (op == CPP_COMMA || op == CPP_COLON)
        return top;
      cpp_error(pfile, CPP_LEVEL_ERROR, "'?' without following ':'");
      return nullptr;
    default:
      goto bad_op;
    }
    top--;
    // top is now the entry that took the result. Overflow inside an operand that is not evaluated
    // stays silent.
    if (top->value.overflow && !pfile->state.skip_eval)
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "integer overflow in preprocessor expression");
  }
  // A matching "(" would have returned from inside the loop, so this ")" has no partner.
  if (op == CPP_CLOSE_PAREN) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "missing '(' in expression");
    return nullptr;
  }
  return top;
}

}  // namespace

// Spreads the sign bit of a trimmed signed number through both parts. With precision 8, a low part
// of 0x80 gets all bits above bit 7 set and the high part becomes all ones, which is -128.
cpp_num cpp_num_sign_extend(cpp_num num, size_t precision)
{
  // Precision 0 has no sign bit, and the shift by precision - 1 below would be undefined.
  if (num.unsignedp || precision == 0)
    return num;
  if (precision > PART_PRECISION) {
    precision -= PART_PRECISION;
    if (precision < PART_PRECISION && (num.high & cpp_num_part(1) << (precision - 1)))
      num.high |= ~(~cpp_num_part(0) >> (PART_PRECISION - precision));
  } else if (num.low & cpp_num_part(1) << (precision - 1)) {
    if (precision < PART_PRECISION)
      num.low |= ~(~cpp_num_part(0) >> (PART_PRECISION - precision));
    num.high = ~cpp_num_part(0);
  }
  return num;
}

// Called when the top has reached the limit. The block may move, so pointers into the old stack
// are dead; the caller must go on with the returned one, which is the first new entry. Sizes run
// 20, 60, 140 when starting from nothing.
expr_op *_cpp_expand_op_stack(cpp_reader *pfile)
{
  size_t old_size = static_cast<size_t>(pfile->op_limit - pfile->op_stack);
  size_t new_size = old_size * 2 + 20;
  pfile->op_stack = XRESIZEVEC<expr_op>(pfile->op_stack, new_size);
  pfile->op_limit = pfile->op_stack + new_size;
  return pfile->op_stack + old_size;
}

// Each stack entry holds an operator and the value to its right; the bottom one is a CPP_EOF
// marker whose value becomes the result. For 1 + 2 * 3 the entries hold 1, 2 and 3, and the end of
// the line reduces them to 6 and then 7. An invalid expression returns false, just like one that
// is 0.
bool _cpp_parse_expr(cpp_reader *pfile, bool is_if)
{
  expr_op *top = pfile->op_stack;
  // Counts tokens read by this loop. "defined" reads its own operand, so "!defined X" and
  // "!defined(X)" both come to three.
  unsigned lex_count = 0;
  bool saw_leading_not = false, want_value = true;
  const char *dir = is_if ? "#if" : "#elif";

  // Returning on an error can leave the count above zero, so each expression starts afresh.
  pfile->state.skip_eval = 0;
  pfile->guard_candidate = nullptr;
  // The bottom entry is written without a limit check, so the stack must already have room for one
  // entry.
  top->op = CPP_EOF;
  top->value = {0, 0, false, false};

  for (;;) {
    expr_op op;
    lex_count++;
    source_location virtual_location = 0;
    op.token = cpp_get_token_with_location(pfile, &virtual_location);
    op.op = op.token->kind;
    op.loc = virtual_location;

    switch (op.op) {
    case CPP_NUMBER:
    case CPP_CHAR:
    case CPP_WCHAR:
    case CPP_CHAR16:
    case CPP_CHAR32:
    case CPP_UTF8CHAR:
    case CPP_NAME:
    case CPP_POUND:
      if (!want_value) {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, op.loc, 0, "missing binary operator before token \"%s\"",
                            cpp_token_as_text(pfile, op.token));
        return false;
      }
      want_value = false;
      // The operand is stored beside the operator before it and nothing is reduced yet, because
      // the next operator decides who gets it first.
      top->value = eval_token(pfile, op.token, op.loc);
      continue;
    case CPP_NOT:
      // A later "!" clears the flag again, so only a single one at the very start counts.
      saw_leading_not = lex_count == 1;
      break;
    case CPP_PLUS:
      if (want_value)
        op.op = UNARY_PLUS;
      break;
    case CPP_MINUS:
      if (want_value)
        op.op = UNARY_MINUS;
      break;
    case CPP_PADDING:
      // A function-like macro's name without arguments leaves padding.
      lex_count--;
      continue;
    default:
      if (op.op == 0 || op.op > CPP_LESS_EQUAL) {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, op.loc, 0, "token \"%s\" is not valid in preprocessor expressions",
                            cpp_token_as_text(pfile, op.token));
        return false;
      }
      break;
    }

    if (optab[op.op].flags & OP_NO_LEFT_OPERAND) {
      if (!want_value) {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, op.loc, 0, "missing binary operator before token \"%s\"",
                            cpp_token_as_text(pfile, op.token));
        return false;
      }
    } else if (want_value) {
      // The order of these tests picks the most fitting message: "1 + )" blames the "+" on the
      // stack, and "* 2" the "*" just read. An unfinished "(" at the end of the line, or a ")" at
      // its start, passes them all and is reported by reduce().
      if (op.op == CPP_CLOSE_PAREN && top->op == CPP_OPEN_PAREN) {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, op.loc, 0, "missing expression between '(' and ')'");
        return false;
      }
      if (op.op == CPP_EOF && top->op == CPP_EOF) {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, op.loc, 0, "%s with no expression", dir);
        return false;
      }
      if (top->op != CPP_EOF && top->op != CPP_OPEN_PAREN) {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, op.loc, 0, "operator '%s' has no right operand",
                            cpp_token_as_text(pfile, top->token));
        return false;
      }
      if (op.op != CPP_CLOSE_PAREN && op.op != CPP_EOF) {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, op.loc, 0, "operator '%s' has no left operand",
                            cpp_token_as_text(pfile, op.token));
        return false;
      }
    }

    // Must come before the push and the skip_eval changes below, which need the finished value of
    // the left operand.
    top = reduce(pfile, top, op.op);
    if (!top)
      return false;
    if (op.op == CPP_EOF)
      break;

    switch (op.op) {
    case CPP_CLOSE_PAREN:
      // The group is now a complete operand, so nothing is pushed and want_value stays false.
      continue;
    case CPP_BAR_BAR:
      if (!num_zerop(top->value))
        pfile->state.skip_eval++;
      break;
    case CPP_AMP_AMP:
    case CPP_QUESTION:
      if (num_zerop(top->value))
        pfile->state.skip_eval++;
      break;
    case CPP_COLON:
      if (top->op != CPP_QUESTION) {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, op.loc, 0, " ':' without preceding '?'");
        return false;
      }
      // top[-1] holds the condition. If it is true, skipping starts for the second arm; if false,
      // the skipping begun at "?" ends.
      if (!num_zerop(top[-1].value))
        pfile->state.skip_eval++;
      else
        pfile->state.skip_eval--;
      break;
    default:
      break;
    }

    want_value = true;
    if (++top == pfile->op_limit)
      top = _cpp_expand_op_stack(pfile);
    top->op = op.op;
    top->token = op.token;
    top->loc = op.loc;
    top->value = {0, 0, false, false};
  }

  // Only "! defined X" (three tokens with the end) may guard a file.
  if (pfile->guard_candidate && !(saw_leading_not && lex_count == 3))
    pfile->guard_candidate = nullptr;
  // After a sound expression only the bottom entry is left.
  if (top != pfile->op_stack) {
    cpp_error_with_line(pfile, CPP_LEVEL_ICE, top->loc, 0, "unbalanced stack in %s", dir);
    return false;
  }
  return !num_zerop(top->value);
}
