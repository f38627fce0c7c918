// Preprocessing numbers: classification of a number's spelling (category,
// radix, width and suffix, with the language's diagnostics) and the value
// of an integer constant in the reader's #if precision.
#include "internal.h"

namespace {

// Number of bits in one cpp_num_part. A cpp_num holds its value as a high and a low part, so twice
// this is the widest #if precision the code below can carry.
constexpr unsigned PART_PRECISION = CPP_NUM_PART_PRECISION;

// With the option off an apostrophe counts as any other foreign character and ends the digits. The
// 0 that at() gives past the end is not a separator either, so callers may look one byte ahead
// freely.
inline bool digit_sep(cpp_reader *pfile, unsigned c)
{
  return c == '\'' && pfile->opts.digit_separators;
}

// The byte at p, or 0 at and past the end of the spelling.
inline unsigned at(const unsigned char *p, const unsigned char *limit)
{
  return p < limit ? *p : 0;
}

// Turns the letters after a floating or fixed-point number into flags, in three stages: decimal
// float pairs, fixed-point suffixes, then counted letters. The classifier reads 0 as an invalid
// suffix, so the result for an empty suffix, CPP_NUM_DEFAULT, has to stay nonzero.
unsigned interpret_float_suffix(cpp_reader *pfile, const unsigned char *s, size_t len)
{
  const unsigned char *orig_s = s;
  size_t orig_len = len;
  unsigned flags = 0;
  size_t f = 0, d = 0, l = 0, w = 0, q = 0, i = 0, fn = 0, fnx = 0, fn_bits = 0;

  // Decimal floating suffixes: two letters of one case.
  if (len == 2 && (*s == 'd' || *s == 'D')) {
    // These pairs are settled before the letters are counted, because the count below would refuse
    // "df" or "dl" as two type letters. A pair of mixed case such as "dF" is refused at once,
    // while a "d" followed by another letter, as in "di", goes on to the later stages.
    bool upper = *s == 'D';
    switch (s[1]) {
    case 'f':
      return !upper ? CPP_NUM_DFLOAT | CPP_NUM_SMALL : 0;
    case 'F':
      return upper ? CPP_NUM_DFLOAT | CPP_NUM_SMALL : 0;
    case 'd':
      return !upper ? CPP_NUM_DFLOAT | CPP_NUM_MEDIUM : 0;
    case 'D':
      return upper ? CPP_NUM_DFLOAT | CPP_NUM_MEDIUM : 0;
    case 'l':
      return !upper ? CPP_NUM_DFLOAT | CPP_NUM_LARGE : 0;
    case 'L':
      return upper ? CPP_NUM_DFLOAT | CPP_NUM_LARGE : 0;
    default:
      break;
    }
  }

  // Fixed-point: [u] [h | l | ll] (k | r), the order fixed.
  if (pfile->opts.ext_numeric_literals && len) {
    // The last letter decides whether this is a fixed-point suffix, and the rest is then read from
    // the front. For "ulk" the k gives ACCUM and is dropped, the u gives UNSIGNED and is stepped
    // over, and the single l left gives MEDIUM.
    switch (s[len - 1]) {
    case 'k':
    case 'K':
      flags = CPP_NUM_ACCUM;
      break;
    case 'r':
    case 'R':
      flags = CPP_NUM_FRACT;
      break;
    default:
      break;
    }
    if (flags) {
      if (len == 1)
        return flags;
      len--;
      if (*s == 'u' || *s == 'U') {
        flags |= CPP_NUM_UNSIGNED;
        if (len == 1)
          return flags;
        len--;
        s++;
      }
      switch (*s) {
      case 'h':
      case 'H':
        if (len == 1)
          return flags | CPP_NUM_SMALL;
        break;
      case 'l':
        if (len == 1)
          return flags | CPP_NUM_MEDIUM;
        if (len == 2 && s[1] == 'l')
          return flags | CPP_NUM_LARGE;
        break;
      case 'L':
        if (len == 1)
          return flags | CPP_NUM_MEDIUM;
        if (len == 2 && s[1] == 'L')
          return flags | CPP_NUM_LARGE;
        break;
      default:
        break;
      }
      // Once k or r ends the suffix there is no second chance below: neither is among the letters
      // counted there, so a wrong order such as "luk" is refused here.
      return 0;
    }
  }

  // Otherwise letters in any order and case.
  while (len--) {
    switch (s[0]) {
    case 'f':
    case 'F':
      f++;
      // In C an f followed by a number is a type of that many bits, so it is taken back from the
      // plain f count and counted as fn, or as fnx when an x follows: "f32x" gives fn_bits 32 and
      // fnx 1. A leading zero does not start the number, and the test on fn_bits allows only one
      // such number in a suffix.
      if (len > 0 && !pfile->opts.cplusplus && s[1] >= '1' && s[1] <= '9' && fn_bits == 0) {
        f--;
        // Reading stops once fn_bits reaches the maximum, so a long run of digits cannot wrap it.
        // Digits left over then reach the default case of the switch and refuse the suffix.
        while (len > 0 && s[1] >= '0' && s[1] <= '9' && fn_bits < CPP_FLOATN_MAX) {
          fn_bits = fn_bits * 10 + (s[1] - '0');
          len--;
          s++;
        }
        if (len > 0 && s[1] == 'x') {
          fnx++;
          len--;
          s++;
        } else {
          fn++;
        }
      }
      break;
    case 'd':
    case 'D':
      d++;
      break;
    case 'l':
    case 'L':
      l++;
      break;
    case 'w':
    case 'W':
      w++;
      break;
    case 'q':
    case 'Q':
      q++;
      break;
    case 'i':
    case 'I':
    case 'j':
    case 'J':
      i++;
      break;
    default:
      return 0;
    }
    s++;
  }
  // The type letters exclude one another, while one imaginary letter may go with any of them: "fi"
  // passes, "fl" and "ij" do not.
  if (f + d + l + w + q + fn + fnx > 1 || i > 1)
    return 0;
  // The digit loop can step over the maximum with its last digit, so the bound is tested again
  // before fn_bits is shifted into the flags.
  if (fn_bits > CPP_FLOATN_MAX)
    return 0;
  if (fnx && fn_bits != 32 && fn_bits != 64 && fn_bits != 128)
    return 0;
  // With the next test this leaves 16 and the multiples of 32 other than 96 for the form without
  // x; the form with x takes only 32, 64 and 128.
  if (fn && fn_bits != 16 && fn_bits % 32 != 0)
    return 0;
  if (fn && fn_bits == 96)
    return 0;
  // Only the exact lower-case spellings "i", "if" and "il" are left to the library. "I", "fi" or
  // "li" remain imaginary suffixes of the extension even in C++14.
  if (i) {
    if (!pfile->opts.ext_numeric_literals)
      return 0;
    // In C++14 and later these are literals of the standard library.
    if (pfile->opts.cplusplus && pfile->opts.lang > LANG_CXX11 && orig_s[0] == 'i' &&
        (orig_len == 1 || (orig_len == 2 && (orig_s[1] == 'f' || orig_s[1] == 'l'))))
      return 0;
  }
  if ((w || q) && !pfile->opts.ext_numeric_literals)
    return 0;
  return (i ? CPP_NUM_IMAGINARY : 0) | (f     ? CPP_NUM_SMALL
                                        : d   ? CPP_NUM_MEDIUM
                                        : l   ? CPP_NUM_LARGE
                                        : w   ? CPP_NUM_MD_W
                                        : q   ? CPP_NUM_MD_Q
                                        : fn  ? CPP_NUM_FLOATN | static_cast<unsigned>(fn_bits << CPP_FLOATN_SHIFT)
                                        : fnx ? CPP_NUM_FLOATNX | static_cast<unsigned>(fn_bits << CPP_FLOATN_SHIFT)
                                              : CPP_NUM_DEFAULT);
}

// Counts the letters from the last to the first, so u, l and i may come in any order. An empty
// suffix gives CPP_NUM_SMALL, which must be nonzero because the classifier takes 0 for an invalid
// suffix.
unsigned interpret_int_suffix(cpp_reader *pfile, const unsigned char *s, size_t len)
{
  size_t orig_len = len;
  size_t u = 0, l = 0, i = 0;
  while (len--) {
    switch (s[len]) {
    case 'u':
    case 'U':
      u++;
      break;
    case 'i':
    case 'I':
    case 'j':
    case 'J':
      i++;
      break;
    case 'l':
    case 'L':
      // Since the scan runs backwards, s[len + 1] is the letter examined just before, and it
      // exists because one l was already counted. "lul" fails here, as the letter after its first
      // l is a u, and so does "lL".
      l++;
      // Two l's stand together and in one case.
      if (l == 2 && s[len] != s[len + 1])
        return 0;
      break;
    default:
      return 0;
    }
  }
  if (l > 2 || u > 1 || i > 1)
    return 0;
  if (i) {
    if (!pfile->opts.ext_numeric_literals)
      return 0;
    if (pfile->opts.cplusplus && pfile->opts.lang > LANG_CXX11 && s[0] == 'i' &&
        (orig_len == 1 || (orig_len == 2 && s[1] == 'l')))
      return 0;
  }
  return (i ? CPP_NUM_IMAGINARY : 0) | (u ? CPP_NUM_UNSIGNED : 0) |
         (l == 0   ? CPP_NUM_SMALL
          : l == 1 ? CPP_NUM_MEDIUM
                   : CPP_NUM_LARGE);
}

// num * base + digit in two parts, with overflow of the parts or of the
// precision.
cpp_num append_digit(cpp_num num, unsigned digit, unsigned base, size_t precision)
{
  // Every base is handled by a shift, which multiplies by 2, 16 or 8. Base 10 shifts by 3 as well
  // and makes up the missing num * 2 through add_low and add_high.
  unsigned shift = base == 2 ? 1 : base == 16 ? 4 : 3;
  // The bits that the shift is about to push out of the high part are tested first, since they are
  // gone afterwards.
  bool overflow = (num.high >> (PART_PRECISION - shift)) != 0;
  cpp_num result;
  result.high = num.high << shift;
  result.low = num.low << shift;
  result.high |= num.low >> (PART_PRECISION - shift);
  result.unsignedp = num.unsignedp;
  cpp_num_part add_high, add_low;
  if (base == 10) {
    add_low = num.low << 1;
    add_high = (num.high << 1) + (num.low >> (PART_PRECISION - 1));
  } else {
    add_high = add_low = 0;
  }
  // Unsigned addition wraps, so a sum smaller than one of its operands means a carry. Both
  // carries, from adding the digit and from adding the low parts, go into add_high before the high
  // parts are added.
  if (add_low + digit < add_low)
    add_high++;
  add_low += digit;
  if (result.low + add_low < result.low)
    add_high++;
  if (result.high + add_high < result.high)
    overflow = true;
  result.low += add_low;
  result.high += add_high;
  result.overflow = overflow;
  // If trimming changes the value, it needed more bits than the precision has. At 8 bits, 25
  // followed by the digit 6 gives 200 + 50 + 6 = 256, one more than 8 bits can hold.
  cpp_num untrimmed = result;
  result = _cpp_num_trim(result, precision);
  if (result.high != untrimmed.high || result.low != untrimmed.low)
    result.overflow = true;
  return result;
}

// Keeps the configured precision between 1 and the width of two parts, the most that a cpp_num can
// represent.
size_t precision_of(cpp_reader *pfile)
{
  size_t p = pfile->opts.precision;
  return p == 0 ? 1 : p > 2 * PART_PRECISION ? 2 * PART_PRECISION : p;
}

}  // namespace

// Gives code outside this file the same suffix rules as the classifier. It reads exactly len
// bytes, so s needs no terminator, and 0 means the suffix is not valid.
unsigned cpp_interpret_int_suffix(cpp_reader *pfile, const char *s, size_t len)
{
  return interpret_int_suffix(pfile, reinterpret_cast<const unsigned char *>(s), len);
}

unsigned cpp_interpret_float_suffix(cpp_reader *pfile, const char *s, size_t len)
{
  return interpret_float_suffix(pfile, reinterpret_cast<const unsigned char *>(s), len);
}

// Scans prefix, digits, point and exponent, hands the remainder to one of the suffix functions,
// and adds the category and radix flags. An error is reported at virtual_location and gives
// CPP_NUM_INVALID. For an unknown suffix with user literals enabled, *ud_suffix points into the
// token's own spelling and the suffix runs to the end of the token, without a terminator of its
// own. The flags returned are what cpp_interpret_integer expects as its type.
unsigned cpp_classify_number(cpp_reader *pfile, const cpp_token *token, const char **ud_suffix,
                             source_location virtual_location)
{
  const unsigned char *str = token->value.str.text;
  const unsigned char *limit = str + token->value.str.len;
  if (ud_suffix)
    *ud_suffix = nullptr;
  if (token->value.str.len == 1)
    return CPP_NUM_INTEGER | CPP_NUM_SMALL | CPP_NUM_DECIMAL;

  enum { NOT_FLOAT = 0, AFTER_POINT, AFTER_EXPON } float_flag = NOT_FLOAT;
  // max_digit keeps the largest digit seen, because whether an 8 or 9 is allowed after a leading 0
  // is known only once the whole number has been scanned.
  unsigned max_digit = 0, radix = 10, result;
  bool seen_digit = false, seen_digit_sep = false;
  auto error = [&](const char *msgid) {
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, virtual_location, 0, "%s", msgid);
    return CPP_NUM_INVALID;
  };

  // A leading 0 means octal for now; a point, an exponent or a fixed-point suffix turns the radix
  // back to 10 later.
  if (*str == '0') {
    radix = 8;
    str++;
    unsigned c = at(str, limit), next = at(str + 1, limit);
    if (c == 'x' || c == 'X') {
      // The x is consumed only when a hex digit or a point follows. Otherwise the radix stays 8
      // and str stays on the x, so in "0xg" the suffix is "xg".
      if (next == '.' || ISXDIGIT(next)) {
        radix = 16;
        str++;
      } else if (digit_sep(pfile, next)) {
        return error("digit separator after base indicator");
      }
    } else if (c == 'b' || c == 'B') {
      if (next == '0' || next == '1') {
        radix = 2;
        str++;
      } else if (digit_sep(pfile, next)) {
        return error("digit separator after base indicator");
      }
    }
  }

  for (;;) {
    unsigned c = at(str, limit);
    // str moves on even when c is the 0 from past the end; the last branch steps back, so str ends
    // at the first byte of the suffix, or at limit if there is none. After an exponent letter it
    // stays one past that letter.
    str++;
    if (ISDIGIT(c) || (ISXDIGIT(c) && radix == 16)) {
      seen_digit_sep = false;
      seen_digit = true;
      c = hex_value(static_cast<int>(c));
      if (c > max_digit)
        max_digit = c;
    } else if (digit_sep(pfile, c)) {
      if (seen_digit_sep)
        return error("adjacent digit separators");
      seen_digit_sep = true;
    } else if (c == '.') {
      if (seen_digit_sep || digit_sep(pfile, at(str, limit)))
        return error("digit separator adjacent to decimal point");
      seen_digit_sep = false;
      if (float_flag == NOT_FLOAT)
        float_flag = AFTER_POINT;
      else
        return error("too many decimal points in number");
    } else if ((radix <= 10 && (c == 'e' || c == 'E')) || (radix == 16 && (c == 'p' || c == 'P'))) {
      if (seen_digit_sep || digit_sep(pfile, at(str, limit)))
        return error("digit separator adjacent to exponent");
      // Replaces AFTER_POINT if a point was seen. The loop ends here because the exponent has its
      // own rules: an optional sign and decimal digits, even in a hexadecimal number.
      float_flag = AFTER_EXPON;
      break;
    } else {
      str--;
      break;
    }
  }
  if (seen_digit_sep && float_flag != AFTER_EXPON)
    return error("digit separator outside digit sequence");

  // A fixed-point suffix makes a number without point or exponent a
  // floating constant.
  if (radix != 16 && float_flag == NOT_FLOAT) {
    result = interpret_float_suffix(pfile, str, static_cast<size_t>(limit - str));
    if (result & (CPP_NUM_FRACT | CPP_NUM_ACCUM)) {
      result |= CPP_NUM_FLOATING;
      // "010k" was scanned as octal because of its leading 0, but a fixed-point constant is
      // decimal. The jump also passes over the octal digit check, so "09k" is accepted.
      if (radix == 8)
        radix = 10;
      if (pfile->opts.pedantic)
        cpp_error_with_line(pfile, CPP_LEVEL_PEDWARN, virtual_location, 0,
                            "fixed-point constants are a VELK extension");
      goto syntax_ok;
    }
  }

  // Must come before the digit check: "09.5" is a valid decimal constant, while "09" without a
  // point has max_digit 9 against radix 8 and is an error.
  if (float_flag != NOT_FLOAT && radix == 8)
    radix = 10;
  if (max_digit >= radix) {
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, virtual_location, 0,
                        radix == 2 ? "invalid digit \"%c\" in binary constant"
                                   : "invalid digit \"%c\" in octal constant",
                        '0' + max_digit);
    return CPP_NUM_INVALID;
  }

  if (float_flag != NOT_FLOAT) {
    if (radix == 2)
      return error("invalid prefix \"0b\" for floating constant");
    // "0x.p1" gets this far, because a point directly after the x is enough to select radix 16.
    if (radix == 16 && !seen_digit)
      return error("no digits in hexadecimal floating constant");
    if (radix == 16 && pfile->opts.pedantic && !pfile->opts.extended_numbers)
      cpp_error_with_line(pfile, CPP_LEVEL_PEDWARN, virtual_location, 0,
                          pfile->opts.cplusplus ? "use of C++17 hexadecimal floating constant"
                                                : "use of C99 hexadecimal floating constant");
    if (float_flag == AFTER_EXPON) {
      if (at(str, limit) == '+' || at(str, limit) == '-')
        str++;
      if (!ISDIGIT(at(str, limit))) {
        if (digit_sep(pfile, at(str, limit)))
          return error("digit separator adjacent to exponent");
        return error("exponent has no digits");
      }
      do {
        seen_digit_sep = digit_sep(pfile, at(str, limit));
        str++;
      } while (ISDIGIT(at(str, limit)) || digit_sep(pfile, at(str, limit)));
    } else if (radix == 16) {
      // In "0x1.8f" the f is taken as a digit, not as a suffix, so a hexadecimal constant with a
      // point needs a p exponent to mark where its digits end.
      return error("hexadecimal floating constants require an exponent");
    }
    if (seen_digit_sep)
      return error("digit separator outside digit sequence");

    // The %.*s conversion takes its length as an int, and the suffix has no terminator of its own,
    // so the messages below depend on this value.
    int suffix_len = static_cast<int>(limit - str);
    result = interpret_float_suffix(pfile, str, static_cast<size_t>(limit - str));
    if (result == 0) {
      if (pfile->opts.user_literals) {
        if (ud_suffix)
          *ud_suffix = reinterpret_cast<const char *>(str);
        // The suffix names no built-in type, so the number is classified with the widest standard
        // type and marked as user-defined.
        result = CPP_NUM_LARGE | CPP_NUM_USERDEF;
      } else {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, virtual_location, 0,
                            "invalid suffix \"%.*s\" on floating constant", suffix_len, str);
        return CPP_NUM_INVALID;
      }
    }
    if (limit != str && pfile->opts.warn_traditional && !cpp_sys_macro_p(pfile))
      cpp_warning_with_line(pfile, CPP_REASON_TRADITIONAL, virtual_location, 0,
                            "traditional C rejects the \"%.*s\" suffix", suffix_len, str);
    // The comparison is with the whole result, so a d combined with an imaginary letter is not
    // reported here but by the imaginary check at the end.
    if (result == CPP_NUM_MEDIUM && pfile->opts.pedantic)
      cpp_error_with_line(pfile, CPP_LEVEL_PEDWARN, virtual_location, 0,
                          "suffix for double constant is a VELK extension");
    // Octal has become decimal and binary has been rejected by now, so only radix 16 can fail
    // here, as with "0x1p2df".
    if ((result & CPP_NUM_DFLOAT) && radix != 10) {
      cpp_error_with_line(pfile, CPP_LEVEL_ERROR, virtual_location, 0,
                          "invalid suffix \"%.*s\" with hexadecimal floating constant", suffix_len, str);
      return CPP_NUM_INVALID;
    }
    if ((result & (CPP_NUM_FRACT | CPP_NUM_ACCUM)) && pfile->opts.pedantic)
      cpp_error_with_line(pfile, CPP_LEVEL_PEDWARN, virtual_location, 0, "fixed-point constants are a VELK extension");
    if ((result & CPP_NUM_DFLOAT) && pfile->opts.pedantic)
      cpp_error_with_line(pfile, CPP_LEVEL_PEDWARN, virtual_location, 0,
                          "decimal float constants are a VELK extension");
    result |= CPP_NUM_FLOATING;
  } else {
    int suffix_len = static_cast<int>(limit - str);
    result = interpret_int_suffix(pfile, str, static_cast<size_t>(limit - str));
    if (result == 0) {
      if (pfile->opts.user_literals) {
        if (ud_suffix)
          *ud_suffix = reinterpret_cast<const char *>(str);
        result = CPP_NUM_UNSIGNED | CPP_NUM_LARGE | CPP_NUM_USERDEF;
      } else {
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, virtual_location, 0, "invalid suffix \"%.*s\" on integer constant",
                            suffix_len, str);
        return CPP_NUM_INVALID;
      }
    }
    if (pfile->opts.warn_traditional && !cpp_sys_macro_p(pfile)) {
      // A single l draws no traditional warning; u, an imaginary letter or a double l does, the
      // last only while long long warnings are enabled.
      bool u_or_i = (result & (CPP_NUM_UNSIGNED | CPP_NUM_IMAGINARY)) != 0;
      bool large = (result & CPP_N_WIDTH) == CPP_NUM_LARGE && pfile->opts.warn_long_long;
      if (u_or_i || large)
        cpp_warning_with_line(pfile, large ? CPP_REASON_LONG_LONG : CPP_REASON_TRADITIONAL, virtual_location, 0,
                              "traditional C rejects the \"%.*s\" suffix", suffix_len, str);
    }
    if ((result & CPP_N_WIDTH) == CPP_NUM_LARGE && pfile->opts.warn_long_long) {
      const char *message =
          pfile->opts.cplusplus ? "use of C++11 long long integer constant" : "use of C99 long long integer constant";
      // Where the language has long long this is a plain warning; otherwise it is a pedantic one.
      if (pfile->opts.c99)
        cpp_warning_with_line(pfile, CPP_REASON_LONG_LONG, virtual_location, 0, "%s", message);
      else
        cpp_pedwarning_with_line(pfile, CPP_REASON_LONG_LONG, virtual_location, 0, "%s", message);
    }
    result |= CPP_NUM_INTEGER;
  }

// Fixed-point constants that took the early exit join here with floating and integer ones, so the
// imaginary and binary checks and the radix flag apply to all three.
syntax_ok:
  if ((result & CPP_NUM_IMAGINARY) && pfile->opts.pedantic)
    cpp_error_with_line(pfile, CPP_LEVEL_PEDWARN, virtual_location, 0, "imaginary constants are a VELK extension");
  if (radix == 2 && !pfile->opts.binary_constants && pfile->opts.pedantic)
    cpp_error_with_line(pfile, CPP_LEVEL_PEDWARN, virtual_location, 0,
                        pfile->opts.cplusplus ? "binary constants are a C++14 feature or VELK extension"
                                              : "binary constants are a VELK extension");
  if (radix == 10)
    result |= CPP_NUM_DECIMAL;
  else if (radix == 16)
    result |= CPP_NUM_HEX;
  else if (radix == 2)
    result |= CPP_NUM_BINARY;
  else
    result |= CPP_NUM_OCTAL;
  return result;
}

// Expects a token that cpp_classify_number accepted as an integer, with the flags it returned. The
// radix in type decides how many prefix characters are skipped, so flags from another token would
// skip the wrong ones.
cpp_num cpp_interpret_integer(cpp_reader *pfile, const cpp_token *token, unsigned int type)
{
  cpp_num result = {0, 0, (type & CPP_NUM_UNSIGNED) != 0, false};
  const unsigned char *p = token->value.str.text;
  const unsigned char *end = p + token->value.str.len;
  if (token->value.str.len == 1) {
    result.low = static_cast<cpp_num_part>(p[0] - '0');
    return result;
  }
  size_t precision = precision_of(pfile);
  unsigned base = 10;
  bool overflow = false;
  if ((type & CPP_N_RADIX) == CPP_NUM_OCTAL) {
    base = 8;
    p++;
  } else if ((type & CPP_N_RADIX) == CPP_NUM_HEX) {
    base = 16;
    p += 2;
  } else if ((type & CPP_N_RADIX) == CPP_NUM_BINARY) {
    base = 2;
    p += 2;
  }
  // Below this a digit is added in one part.
  cpp_num_part max = ~cpp_num_part(0);
  if (precision < PART_PRECISION)
    max >>= PART_PRECISION - precision;
  // A value below max has room for any further digit. At 8 bits and base 10, max is (255 - 9) / 10
  // + 1 = 25: 24 can grow to 249 at most, but 25 could become 259 and goes to append_digit.
  max = (max - base + 1) / base + 1;
  for (; p < end; p++) {
    unsigned c = *p;
    if (ISDIGIT(c) || (base == 16 && ISXDIGIT(c)))
      c = hex_value(static_cast<int>(c));
    else if (digit_sep(pfile, c))
      continue;
    else
      break;
    if (c >= base)
      break;
    if (result.low < max) {
      result.low = result.low * base + c;
    } else {
      result = append_digit(result, c, base, precision);
      overflow |= result.overflow;
      // From here on the low part alone no longer tells how large the number is, as it may have
      // wrapped into the high part. With max at 0 the test above fails for each later digit, so
      // they all go through append_digit.
      max = 0;
    }
  }
  // User-defined literals are not diagnosed for overflow here. They also skip the signedness
  // branch, because the classifier marked them unsigned.
  if (overflow && !(type & CPP_NUM_USERDEF)) {
    cpp_error(pfile, CPP_LEVEL_PEDWARN, "integer constant is too large for its type");
  } else if (!result.unsignedp && !(pfile->opts.traditional && pfile->state.in_directive) &&
             !_cpp_num_positive(result, precision)) {
    // Too big to be signed: unsigned, which decimal constants may not
    // become silently.
    if (base == 10)
      cpp_error(pfile, pfile->opts.c99 ? CPP_LEVEL_PEDWARN : CPP_LEVEL_WARNING,
                "integer constant is so large that it is unsigned");
    // At 8 bits, 200 has its top bit set and so would be negative as a signed value. It becomes
    // unsigned with a diagnostic, while 0xC8, the same value, changes without one. In a directive
    // in traditional mode the value stays signed.
    result.unsignedp = true;
  }
  // An overflow has been dealt with above, so the value returned carries no overflow mark.
  result.overflow = false;
  return result;
}

// Finds the suffix of a string or character literal as a pointer into the token's spelling.
// Without any quote it points to the end, which means an empty suffix.
const char *cpp_get_userdef_suffix(const cpp_token *tok)
{
  unsigned len = tok->value.str.len;
  const char *text = reinterpret_cast<const char *>(tok->value.str.text);
  unsigned i;
  for (i = 0; i < len; i++)
    if (text[i] == '\'' || text[i] == '"')
      break;
  if (i == len)
    return text + len;
  // The first quote character, after any encoding prefix, is the delimiter, and the suffix starts
  // after its last occurrence. In L"a'b"_x the delimiter is the double quote, so the apostrophe
  // inside is ignored and the result points to _x.
  char delim = text[i];
  for (i = len; i > 0; i--)
    if (text[i - 1] == delim)
      break;
  return text + i;
}

// Types that are not user-defined strings come back unchanged, so the caller need not test the
// type first.
cpp_ttype cpp_userdef_string_remove_type(cpp_ttype type)
{
  switch (type) {
  case CPP_STRING_USERDEF:
    return CPP_STRING;
  case CPP_WSTRING_USERDEF:
    return CPP_WSTRING;
  case CPP_STRING16_USERDEF:
    return CPP_STRING16;
  case CPP_STRING32_USERDEF:
    return CPP_STRING32;
  case CPP_UTF8STRING_USERDEF:
    return CPP_UTF8STRING;
  default:
    return type;
  }
}

// Does the same for character literals; a user-defined string type passes through here unchanged.
cpp_ttype cpp_userdef_char_remove_type(cpp_ttype type)
{
  switch (type) {
  case CPP_CHAR_USERDEF:
    return CPP_CHAR;
  case CPP_WCHAR_USERDEF:
    return CPP_WCHAR;
  case CPP_CHAR16_USERDEF:
    return CPP_CHAR16;
  case CPP_CHAR32_USERDEF:
    return CPP_CHAR32;
  case CPP_UTF8CHAR_USERDEF:
    return CPP_UTF8CHAR;
  default:
    return type;
  }
}
