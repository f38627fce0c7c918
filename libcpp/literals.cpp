// String and character literals: the bytes of one or more adjacent string
// literals in an execution character set, the value of a character
// constant, and the source range of every byte of a string.
#include "internal.h"

#include <cerrno>

namespace {

// State the helpers share while one run of adjacent literals is converted. Bytes (tbuf) and
// locations (ranges) are separate outputs, and either may be null, so each is tested before it is
// written.
struct string_core {
  cpp_reader *pfile;
  cset_converter cvt;
  _cpp_strbuf *tbuf;                       // null when only ranges are wanted
  cpp_string_location_reader *loc_reader;  // with ranges
  cpp_substring_ranges *ranges;
};

// Shifting by the full 32 bits would be undefined, so widths from 32 up take the all-ones branch.
// Width 8 gives 0xff and width 16 gives 0xffff.
cppchar_t width_mask(size_t width)
{
  return width < 32 ? (cppchar_t(1) << width) - 1 : ~cppchar_t(0);
}

void add_ranges_of(string_core &sc, size_t n)
{
  if (sc.ranges)
    sc.ranges->add_n_ranges(static_cast<int>(n), *sc.loc_reader);
}

source_range next_range(string_core &sc)
{
  return sc.loc_reader ? sc.loc_reader->get_next() : source_range{0, 0};
}

// Consumes the location of one more source byte and moves only the end, so the range grows from
// the backslash over the bytes read so far.
void extend_range(string_core &sc, source_range &range)
{
  if (sc.loc_reader)
    range.m_finish = sc.loc_reader->get_next().m_finish;
}

// The escape after a backslash (at *from, before limit); returns the
// position after it.  false only when a conversion failed.
bool convert_escape(string_core &sc, const unsigned char *&from, const unsigned char *limit)
{
  cpp_reader *pfile = sc.pfile;
  // The main loop steps over the backslash without advancing the reader, so its location has to be
  // consumed here. Otherwise the locations of later bytes would lag by one.
  source_range range = next_range(sc);  // the backslash
  const cpp_options &o = pfile->opts;
  cppchar_t mask = width_mask(static_cast<size_t>(sc.cvt.width));
  unsigned char c = *from;

  switch (c) {
  case 'u':
  case 'U': {
    extend_range(sc, range);
    from++;
    normalize_state nst = INITIAL_NORMALIZE_STATE;
    cppchar_t ucn = 0;
    _cpp_valid_ucn(pfile, &from, limit, 0, &nst, &ucn, sc.loc_reader ? &range : nullptr, sc.loc_reader);
    unsigned char buf[6], *bufp = buf;
    size_t bytesleft = 6;
    int rval = one_cppchar_to_utf8(ucn, &bufp, &bytesleft);
    if (rval) {
      // cpp_errno reports through errno, so the returned code is stored there first. Returning
      // true lets the rest of the literal still be processed after the error.
      errno = rval;
      cpp_errno(pfile, CPP_LEVEL_ERROR, "converting UCN to source character set");
      return true;
    }
    if (sc.tbuf && !sc.cvt.convert(sc.cvt.handle, buf, 6 - bytesleft, sc.tbuf))
      cpp_errno(pfile, CPP_LEVEL_ERROR, "converting UCN to execution character set");
    if (sc.ranges)
      for (size_t i = 0; i < 6 - bytesleft; i++)
        sc.ranges->add_range(range);
    return true;
  }
  case 'x': {
    extend_range(sc, range);
    from++;
    if (CPP_WTRADITIONAL(pfile))
      cpp_warning(pfile, CPP_REASON_TRADITIONAL, "the meaning of '\\x' is different in traditional C");
    cppchar_t n = 0;
    bool digits_found = false, overflow = false;
    while (from < limit && ISXDIGIT(*from)) {
      // The test looks at the top four bits, which the next shift pushes out. For \x100000000 the
      // ninth digit shifts out the 1 and leaves n at 0, which would pass the mask test below, so
      // the loss must be remembered.
      overflow |= (n & ~(~cppchar_t(0) >> 4)) != 0;
      n = (n << 4) + hex_value(*from++);
      digits_found = true;
      extend_range(sc, range);
    }
    if (!digits_found) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "\\x used with no following hex digits");
      return true;
    }
    // An oversized value is diagnosed and then cut to the width of the execution character: with 8
    // bits, \x123 becomes 0x23.
    if (overflow || n != (n & mask)) {
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "hex escape sequence out of range");
      n &= mask;
    }
    if (sc.tbuf)
      emit_numeric_escape(pfile, n, sc.tbuf, sc.cvt);
    if (sc.ranges)
      sc.ranges->add_range(range);
    return true;
  }
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7': {
    cppchar_t n = 0;
    size_t count = 0;
    // Takes one to three digits, the first unconditionally because the case label has checked it.
    // \1234 yields octal 123 and leaves the 4 as plain text; \777 is 0x1ff and is cut to 0xff with
    // 8 bits.
    do {
      n = (n << 3) + static_cast<cppchar_t>(*from++ - '0');
      extend_range(sc, range);
    } while (from < limit && ++count < 3 && *from >= '0' && *from <= '7');
    if (n != (n & mask)) {
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "octal escape sequence out of range");
      n &= mask;
    }
    if (sc.tbuf)
      emit_numeric_escape(pfile, n, sc.tbuf, sc.cvt);
    if (sc.ranges)
      sc.ranges->add_range(range);
    return true;
  }
  default:
    break;
  }

  // A simple escape: one byte through the converter.
  extend_range(sc, range);
  from++;
  // ch starts as the escaped character itself, so the quotes, the backslash, the question mark and
  // unknown escapes stand for themselves: \q is diagnosed but still yields q.
  unsigned char ch = c;
  bool unknown = false;
  switch (c) {
  case '\\':
  case '\'':
  case '"':
  case '?':
    break;
  case '(':
  case '{':
  case '[':
  case '%':
    unknown = o.pedantic;
    break;
  case 'b':
    ch = 8;
    break;
  case 'f':
    ch = 12;
    break;
  case 'n':
    ch = 10;
    break;
  case 'r':
    ch = 13;
    break;
  case 't':
    ch = 9;
    break;
  case 'v':
    ch = 11;
    break;
  case 'a':
    if (CPP_WTRADITIONAL(pfile))
      cpp_warning(pfile, CPP_REASON_TRADITIONAL, "the meaning of '\\a' is different in traditional C");
    ch = 7;
    break;
  case 'e':
  case 'E':
    if (o.pedantic)
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "non-ISO-standard escape sequence, '\\%c'", static_cast<int>(c));
    ch = 27;
    break;
  default:
    unknown = true;
    break;
  }
  if (unknown) {
    if (ISGRAPH(c))
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "unknown escape sequence: '\\%c'", static_cast<int>(c));
    else {
      char buf[8];
      snprintf(buf, sizeof buf, "%03o", static_cast<unsigned>(c));
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "unknown escape sequence: '\\%s'", buf);
    }
  }
  // Unlike the numeric escapes, whose value goes into the buffer as it stands, a simple escape
  // names a source character and so has to pass through the converter.
  if (sc.tbuf && !sc.cvt.convert(sc.cvt.handle, &ch, 1, sc.tbuf))
    cpp_errno(pfile, CPP_LEVEL_ERROR, "converting escape sequence to execution character set");
  if (sc.ranges)
    sc.ranges->add_range(range);
  return true;
}

// Converts a run of plain text; with ranges each byte gets a location.
bool convert_run(string_core &sc, const unsigned char *from, size_t len)
{
  if (sc.ranges) {
    // Ranges are only asked for when the text is not converted.
    if (sc.cvt.convert != convert_no_conversion) {
      CPP_INTERNAL_ERROR(sc.pfile);
      return false;
    }
    add_ranges_of(sc, len);
  }
  if (sc.tbuf && !sc.cvt.convert(sc.cvt.handle, from, len, sc.tbuf)) {
    cpp_errno(sc.pfile, CPP_LEVEL_ERROR, "converting to execution character set");
    return false;
  }
  return true;
}

// Walks the literals one by one, skipping prefix and quotes, and alternates between convert_run
// for plain text and convert_escape for escapes. With a null to, no bytes are stored. On success
// to->text is a heap buffer that the caller must free, and to->len counts the terminator.
bool cpp_interpret_string_1(cpp_reader *pfile, const cpp_string *from, size_t count, cpp_string *to, cpp_ttype type,
                            cpp_string_location_reader *loc_readers, cpp_substring_ranges *out)
{
  if ((loc_readers == nullptr) != (out == nullptr)) {
    CPP_INTERNAL_ERROR(pfile);
    return false;
  }
  _cpp_strbuf tbuf;
  string_core sc = {pfile, converter_for_type(pfile, type), nullptr, nullptr, out};
  if (to) {
    // Only a first guess from the first literal, with a floor of 256; a count of zero must not
    // read from[0].
    tbuf.allocated = count && from[0].len > 256 ? from[0].len : 256;
    tbuf.text = XNEWVEC<unsigned char>(tbuf.allocated);
    tbuf.used = 0;
    sc.tbuf = &tbuf;
  }
  cpp_string_location_reader *loc_reader = nullptr;
  for (size_t i = 0; i < count; i++) {
    if (loc_readers)
      loc_reader = &loc_readers[i];
    sc.loc_reader = loc_reader;
    const unsigned char *p = from[i].text;
    const unsigned char *base;
    const unsigned char *limit = from[i].text + from[i].len;
    // Keeps the location reader level with p when bytes are skipped without producing output. A
    // p++ without its step would misplace the ranges that follow.
    auto step = [&](size_t n) {
      if (loc_reader)
        for (size_t k = 0; k < n; k++)
          loc_reader->get_next();
    };

    if (p < limit && *p == 'u') {
      p++;
      step(1);
      if (p < limit && *p == '8') {
        p++;
        step(1);
      }
    } else if (p < limit && (*p == 'L' || *p == 'U')) {
      p++;
      step(1);
    }

    if (p < limit && *p == 'R') {
      // Raw string: R"delim(body)delim" converted as a whole.
      const unsigned char *prefix = p + 2;
      step(2);
      p = prefix;
      while (p < limit && *p != '(') {
        p++;
        step(1);
      }
      p++;
      step(1);
      // p is now just past the parenthesis. For R"xy(abc)xy" the delimiter length is 2, so the
      // tail )xy" takes 2 + 2 bytes and the body is abc.
      size_t delim_len = static_cast<size_t>(p - 1 - prefix);
      const unsigned char *end = limit;
      if (static_cast<size_t>(limit - p) >= delim_len + 2)
        end = limit - delim_len - 2;
      else
        end = p;
      if (!convert_run(sc, p, static_cast<size_t>(end - p)))
        goto fail;
      continue;
    }

    if (p >= limit || (*p != '"' && *p != '\'')) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "missing open quote");
      goto fail;
    }
    p++;
    step(1);
    limit--;  // the closing quote
    for (;;) {
      base = p;
      while (p < limit && *p != '\\')
        p++;
      if (p > base && !convert_run(sc, base, static_cast<size_t>(p - base)))
        goto fail;
      if (p >= limit)
        break;
      p++;  // the backslash
      if (p >= limit) {
        // A lone backslash before the closing quote: the lexer never makes
        // one, but a client's spelling may end that way.
        step(1);
        break;
      }
      if (!convert_escape(sc, p, limit))
        goto fail;
    }
  }

  if (to) {
    // One terminator for the whole concatenation, as wide as the execution character: with 8-bit
    // chars, a 32-bit type gets four zero bytes.
    emit_numeric_escape(pfile, 0, &tbuf, sc.cvt);
    tbuf.text = XRESIZEVEC<unsigned char>(tbuf.text, tbuf.used ? tbuf.used : 1);
    to->text = tbuf.text;
    to->len = static_cast<unsigned>(tbuf.used);
  }
  // The terminator also gets a location: the reader has stopped just after the last body, so this
  // is the closing quote, or the closing parenthesis of a raw string.
  if (out && loc_reader)
    out->add_range(loc_reader->get_next());
  return true;

// to is assigned only on success, so a failing call leaves it as it was and releases the buffer
// here.
fail:
  if (to)
    free(tbuf.text);
  return false;
}

}  // namespace

// Stores n without character set conversion, split into as many chars as the execution character
// holds. It also writes the string terminator.
bool emit_numeric_escape(cpp_reader *pfile, cppchar_t n, _cpp_strbuf *tbuf, cset_converter cvt)
{
  size_t width = static_cast<size_t>(cvt.width);
  size_t cwidth = pfile->opts.char_precision;
  if (width != cwidth) {
    size_t nbwc = width / cwidth;
    cppchar_t cmask = width_mask(cwidth);
    if (tbuf->used + nbwc > tbuf->allocated) {
      tbuf->allocated += nbwc + 256;
      tbuf->text = XRESIZEVEC<unsigned char>(tbuf->text, tbuf->allocated);
    }
    for (size_t i = 0; i < nbwc; i++) {
      cppchar_t c = cwidth < 32 ? (i * cwidth < 32 ? (n >> (i * cwidth)) & cmask : 0) : (i == 0 ? n : 0);
      // The loop goes from the least significant char up, and off mirrors the position for
      // big-endian targets. With two 8-bit chars, 0x1234 is stored as 34 12, or as 12 34 when
      // big-endian.
      size_t off = pfile->opts.bytes_big_endian ? nbwc - i - 1 : i;
      tbuf->text[tbuf->used + off] = static_cast<unsigned char>(c);
    }
    tbuf->used += nbwc;
  } else {
    if (tbuf->used + 1 > tbuf->allocated) {
      tbuf->allocated += 256;
      tbuf->text = XRESIZEVEC<unsigned char>(tbuf->text, tbuf->allocated);
    }
    tbuf->text[tbuf->used++] = static_cast<unsigned char>(n);
  }
  return true;
}

bool cpp_interpret_string(cpp_reader *pfile, const cpp_string *from, size_t count, cpp_string *to, cpp_ttype type)
{
  return cpp_interpret_string_1(pfile, from, count, to, type, nullptr, nullptr);
}

// Swaps the reader's narrow converter for the identity one during the call and then puts it back
// on success and failure alike. The type argument is ignored, so the text is read as a plain
// narrow string.
bool cpp_interpret_string_notranslate(cpp_reader *pfile, const cpp_string *from, size_t count, cpp_string *to,
                                      cpp_ttype)
{
  cset_converter save = pfile->narrow_cset;
  pfile->narrow_cset.convert = convert_no_conversion;
  pfile->narrow_cset.handle = reinterpret_cast<void *>(~uintptr_t(0));
  pfile->narrow_cset.width = static_cast<int>(pfile->opts.char_precision);
  bool ok = cpp_interpret_string_1(pfile, from, count, to, CPP_STRING, nullptr, nullptr);
  pfile->narrow_cset = save;
  return ok;
}

const char *cpp_interpret_string_ranges(cpp_reader *pfile, const cpp_string *from,
                                        cpp_string_location_reader *loc_readers, size_t count,
                                        cpp_substring_ranges *out, cpp_ttype type)
{
  // Ranges map source bytes to output bytes one to one, which holds only when no conversion takes
  // place. This test also keeps convert_run from reaching its internal error.
  if (converter_for_type(pfile, type).convert != convert_no_conversion)
    return "execution character set != source character set";
  // Diagnostics are silenced for this pass and the callback is restored before returning. A null
  // result means success; otherwise the result is a static message.
  auto saved = pfile->cb.diagnostic;
  pfile->cb.diagnostic = noop_error_cb;
  bool ok = cpp_interpret_string_1(pfile, from, count, nullptr, type, loc_readers, out);
  pfile->cb.diagnostic = saved;
  return ok ? nullptr : "cpp_interpret_string_1 failed";
}

cppchar_t cpp_interpret_charconst(cpp_reader *pfile, const cpp_token *token, unsigned *pchars_seen, int *unsignedp)
{
  cpp_ttype type = token->kind;
  cpp_string str = {0, nullptr};
  bool wide = type != CPP_CHAR && type != CPP_UTF8CHAR;
  // Spelled length of a constant with nothing between the quotes: '' is 2, u8'' is 4, and the
  // one-letter prefixes give 3.
  unsigned empty_len = type == CPP_CHAR ? 2 : type == CPP_UTF8CHAR ? 4 : 3;
  *pchars_seen = 0;
  *unsignedp = 0;
  if (token->value.str.len == empty_len) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "empty character constant");
    return 0;
  }
  if (!cpp_interpret_string(pfile, &token->value.str, 1, &str, type))
    return 0;

  const cpp_options &o = pfile->opts;
  cppchar_t result = 0;
  if (!wide) {
    size_t width = o.char_precision;
    size_t max_chars = o.int_precision / width;
    cppchar_t mask = width_mask(width);
    size_t n = str.len ? str.len - 1 : 0;  // without the terminator
    // Characters are packed with the first one most significant: with 8-bit chars, 'ab' gives
    // 0x6162. If there are too many, the earliest are shifted out.
    for (size_t i = 0; i < n; i++) {
      cppchar_t c = str.text[i] & mask;
      if (width < 32)
        result = (result << width) | c;
      else
        result = c;
    }
    unsigned chars_seen = static_cast<unsigned>(n);
    if (n > max_chars) {
      chars_seen = static_cast<unsigned>(max_chars);
      cpp_error(pfile, CPP_LEVEL_WARNING, "character constant too long for its type");
    } else if (n > 1 && o.warn_multichar) {
      cpp_warning(pfile, CPP_REASON_MULTICHAR, "multi-character character constant");
    }
    bool is_unsigned;
    // A multi-character constant is handled as a signed value of int width. A single one keeps the
    // width and signedness of char, so with signed 8-bit char '\xff' extends to 0xffffffff.
    if (chars_seen > 1) {
      is_unsigned = false;
      width = o.int_precision;
    } else {
      is_unsigned = o.unsigned_char;
    }
    if (width < 32) {
      cppchar_t wmask = width_mask(width);
      result &= wmask;
      if (!is_unsigned && (result & (cppchar_t(1) << (width - 1))))
        result |= ~wmask;
    }
    *pchars_seen = chars_seen;
    *unsignedp = is_unsigned;
  } else {
    cset_converter cvt = converter_for_type(pfile, type);
    size_t width = static_cast<size_t>(cvt.width);
    size_t cwidth = o.char_precision;
    size_t nbwc = width / cwidth;
    cppchar_t cmask = width_mask(cwidth);
    size_t units = str.len / nbwc;  // terminator included
    if (units > 2)
      cpp_error(pfile, CPP_LEVEL_WARNING, "character constant too long for its type");
    if (units >= 2) {
      // Takes the last character before the terminator: L'ab' has three units, so index 1, the b,
      // is used. The loop then reads its chars from the most significant down, the reverse of how
      // emit_numeric_escape stores them.
      const unsigned char *last = str.text + (units - 2) * nbwc;
      for (size_t i = 0; i < nbwc; i++) {
        size_t off = o.bytes_big_endian ? i : nbwc - i - 1;
        cppchar_t c = last[off];
        result = cwidth < 32 ? (result << cwidth) | (c & cmask) : c;
      }
    }
    bool is_unsigned = type == CPP_CHAR16 || type == CPP_CHAR32 || o.unsigned_wchar;
    if (width < 32) {
      cppchar_t wmask = width_mask(width);
      result &= wmask;
      if (!is_unsigned && (result & (cppchar_t(1) << (width - 1))))
        result |= ~wmask;
    }
    *pchars_seen = 1;
    *unsignedp = is_unsigned;
  }
  free(const_cast<unsigned char *>(str.text));
  return result;
}

cpp_ttype cpp_userdef_string_add_type(cpp_ttype type)
{
  switch (type) {
  case CPP_STRING:
    return CPP_STRING_USERDEF;
  case CPP_WSTRING:
    return CPP_WSTRING_USERDEF;
  case CPP_STRING16:
    return CPP_STRING16_USERDEF;
  case CPP_STRING32:
    return CPP_STRING32_USERDEF;
  case CPP_UTF8STRING:
    return CPP_UTF8STRING_USERDEF;
  default:
    return type;
  }
}

cpp_ttype cpp_userdef_char_add_type(cpp_ttype type)
{
  switch (type) {
  case CPP_CHAR:
    return CPP_CHAR_USERDEF;
  case CPP_WCHAR:
    return CPP_WCHAR_USERDEF;
  case CPP_CHAR16:
    return CPP_CHAR16_USERDEF;
  case CPP_CHAR32:
    return CPP_CHAR32_USERDEF;
  case CPP_UTF8CHAR:
    return CPP_UTF8CHAR_USERDEF;
  default:
    return type;
  }
}

// This range test and the one below rely on the enumerators of each group being contiguous, with
// the plain and UTF-8 kinds at the ends.
bool cpp_userdef_string_p(cpp_ttype type)
{
  return type >= CPP_STRING_USERDEF && type <= CPP_UTF8STRING_USERDEF;
}

bool cpp_userdef_char_p(cpp_ttype type)
{
  return type >= CPP_CHAR_USERDEF && type <= CPP_UTF8CHAR_USERDEF;
}
