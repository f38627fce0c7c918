// Character sets.  The preprocessor works in UTF-8: input files are
// converted to it when read, and literals are converted from it into the
// five execution sets (narrow, wide, UTF-16, UTF-32, UTF-8).  UTF-8 to and
// from UTF-16 and UTF-32 of either byte order are converted here; every
// other pair goes through iconv.
//
// UTF-8 is read in its original six-byte form: a lead byte with n leading
// one bits (2 <= n <= 6) and n - 1 continuation bytes 10xxxxxx, the
// shortest form only, no surrogates, nothing above 0x7FFFFFFF.
#include "internal.h"

#include <cerrno>
#include <iconv.h>
#include <strings.h>

namespace {

// All bits set, the same bit pattern iconv_open returns on failure. It fills the handle of a
// converter that owns no iconv descriptor. Code that must close descriptors compares the convert
// pointer with convert_using_iconv and does not test for this value.
constexpr uintptr_t NO_DESCRIPTOR = ~uintptr_t(0);

// ---- One character at a time ------------------------------------------------------------

// Returns 0, or E2BIG (no room), EINVAL (the input ends inside a
// character) or EILSEQ.  The conversion functions repeat a step over
// their input.
typedef int (*step_f)(bool big_endian, const unsigned char **inbufp, size_t *inbytesleftp, unsigned char **outbufp,
                      size_t *outbytesleftp);

// Room for the fixed four output bytes is checked before decoding, because the decoder advances
// the input as soon as it succeeds. A failed step therefore leaves both pointers and both counts
// as they were, and conversion_loop can repeat it after growing the buffer. U+20AC in
// little-endian order is written as AC 20 00 00.
int utf8_to_utf32_step(bool big_endian, const unsigned char **inbufp, size_t *inbytesleftp, unsigned char **outbufp,
                       size_t *outbytesleftp)
{
  if (*outbytesleftp < 4)
    return E2BIG;
  cppchar_t s = 0;
  int rval = one_utf8_to_cppchar(inbufp, inbytesleftp, &s);
  if (rval)
    return rval;
  unsigned char *outbuf = *outbufp;
  for (int i = 0; i < 4; i++)
    outbuf[big_endian ? 3 - i : i] = static_cast<unsigned char>(s >> (8 * i));
  *outbufp += 4;
  *outbytesleftp -= 4;
  return 0;
}

int utf8_to_utf16_step(bool big_endian, const unsigned char **inbufp, size_t *inbytesleftp, unsigned char **outbufp,
                       size_t *outbytesleftp)
{
  // The number of output bytes is known only after decoding, and by then the input has advanced.
  // These copies let each later failure put the input back, so a retry after E2BIG reads the same
  // character again instead of losing it.
  const unsigned char *save_inbuf = *inbufp;
  size_t save_inbytesleft = *inbytesleftp;
  cppchar_t s = 0;
  int rval = one_utf8_to_cppchar(inbufp, inbytesleftp, &s);
  if (rval)
    return rval;
  // UTF-8 here carries values up to 31 bits, but a surrogate pair reaches no further than
  // U+10FFFF, so larger values decode well and still fail here.
  if (s > 0x0010FFFF) {
    *inbufp = save_inbuf;
    *inbytesleftp = save_inbytesleft;
    return EILSEQ;
  }
  auto put = [big_endian](unsigned char *out, cppchar_t unit) {
    out[big_endian ? 1 : 0] = static_cast<unsigned char>(unit);
    out[big_endian ? 0 : 1] = static_cast<unsigned char>(unit >> 8);
  };
  unsigned char *outbuf = *outbufp;
  if (s < 0x10000) {
    if (*outbytesleftp < 2) {
      *inbufp = save_inbuf;
      *inbytesleftp = save_inbytesleft;
      return E2BIG;
    }
    put(outbuf, s);
    *outbufp += 2;
    *outbytesleftp -= 2;
    return 0;
  }
  if (*outbytesleftp < 4) {
    *inbufp = save_inbuf;
    *inbytesleftp = save_inbytesleft;
    return E2BIG;
  }
  // The offset above 0x10000 has 20 bits, ten for each half. U+1F600 leaves 0xF600: divided by
  // 0x400 that is 0x3D, giving D83D, and the remainder 0x200 gives DE00.
  cppchar_t hi = (s - 0x10000) / 0x400 + 0xD800;
  cppchar_t lo = (s - 0x10000) % 0x400 + 0xDC00;
  put(outbuf, hi);
  put(outbuf + 2, lo);
  *outbufp += 4;
  *outbytesleftp -= 4;
  return 0;
}

// The input is advanced only after the character has been written, so an E2BIG from
// one_cppchar_to_utf8 needs no rollback. Fewer than four bytes left is EINVAL, a cut-off
// character, while a surrogate value is EILSEQ.
int utf32_to_utf8_step(bool big_endian, const unsigned char **inbufp, size_t *inbytesleftp, unsigned char **outbufp,
                       size_t *outbytesleftp)
{
  if (*inbytesleftp < 4)
    return EINVAL;
  const unsigned char *in = *inbufp;
  cppchar_t s = 0;
  for (int i = 0; i < 4; i++)
    s |= cppchar_t(in[big_endian ? 3 - i : i]) << (8 * i);
  if (s >= 0x7FFFFFFF || (s >= 0xD800 && s <= 0xDFFF))
    return EILSEQ;
  int rval = one_cppchar_to_utf8(s, outbufp, outbytesleftp);
  if (rval)
    return rval;
  *inbufp += 4;
  *inbytesleftp -= 4;
  return 0;
}

int utf16_to_utf8_step(bool big_endian, const unsigned char **inbufp, size_t *inbytesleftp, unsigned char **outbufp,
                       size_t *outbytesleftp)
{
  const unsigned char *in = *inbufp;
  if (*inbytesleftp < 2)
    return EINVAL;
  auto unit = [big_endian](const unsigned char *p) {
    return big_endian ? (cppchar_t(p[0]) << 8) | p[1] : (cppchar_t(p[1]) << 8) | p[0];
  };
  cppchar_t s = unit(in);
  // A low surrogate may only follow a high one, so meeting it first is an error. A high surrogate
  // with fewer than two bytes after it is EINVAL instead, since the input ended inside the pair.
  if (s >= 0xDC00 && s <= 0xDFFF)
    return EILSEQ;
  size_t inused = 2;
  if (s >= 0xD800 && s <= 0xDBFF) {
    if (*inbytesleftp < 4)
      return EINVAL;
    cppchar_t lo = unit(in + 2);
    if (lo < 0xDC00 || lo > 0xDFFF)
      return EILSEQ;
    // This undoes the split in utf8_to_utf16_step. D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600,
    // and adding 0x10000 yields U+1F600.
    s = ((s - 0xD800) << 10 | (lo - 0xDC00)) + 0x10000;
    inused = 4;
  }
  int rval = one_cppchar_to_utf8(s, outbufp, outbytesleftp);
  if (rval)
    return rval;
  *inbufp += inused;
  *inbytesleftp -= inused;
  return 0;
}

// Repeats a step over the whole input, growing the buffer when it is full.
bool conversion_loop(step_f one_conversion, void *handle, const unsigned char *from, size_t flen, _cpp_strbuf *to)
{
  // For the built-in conversions the handle is no descriptor: it holds fake_cd from
  // conversion_tab, where nonzero means big-endian.
  bool big_endian = reinterpret_cast<uintptr_t>(handle) != 0;
  const unsigned char *inbuf = from;
  size_t inbytesleft = flen;
  unsigned char *outbuf = to->text + to->used;
  size_t outbytesleft = to->allocated - to->used;
  for (;;) {
    int rval;
    do
      rval = one_conversion(big_endian, &inbuf, &inbytesleft, &outbuf, &outbytesleft);
    while (inbytesleft && !rval);
    // The step reports failure without consuming the character, so an empty remainder means the
    // whole input was converted. Output is appended after what the buffer already held, and used
    // is derived from the room left over.
    if (inbytesleft == 0) {
      to->used = to->allocated - outbytesleft;
      return true;
    }
    if (rval != E2BIG) {
      // What was converted stays in the buffer.
      to->used = to->allocated - outbytesleft;
      errno = rval;
      return false;
    }
    // Both counts grow by the same 256, so allocated - outbytesleft remains the number of bytes
    // written. With 100 allocated and 2 left this becomes 356 and 258, and writing resumes at
    // offset 98. outbuf has to be recomputed because the reallocation may move the text.
    outbytesleft += 256;
    to->allocated += 256;
    to->text = XRESIZEVEC<unsigned char>(to->text, to->allocated);
    outbuf = to->text + to->allocated - outbytesleft;
  }
}

bool convert_utf8_utf16(void *cd, const unsigned char *from, size_t flen, _cpp_strbuf *to)
{
  return conversion_loop(utf8_to_utf16_step, cd, from, flen, to);
}
bool convert_utf8_utf32(void *cd, const unsigned char *from, size_t flen, _cpp_strbuf *to)
{
  return conversion_loop(utf8_to_utf32_step, cd, from, flen, to);
}
bool convert_utf16_utf8(void *cd, const unsigned char *from, size_t flen, _cpp_strbuf *to)
{
  return conversion_loop(utf16_to_utf8_step, cd, from, flen, to);
}
bool convert_utf32_utf8(void *cd, const unsigned char *from, size_t flen, _cpp_strbuf *to)
{
  return conversion_loop(utf32_to_utf8_step, cd, from, flen, to);
}

bool convert_using_iconv(void *handle, const unsigned char *from, size_t flen, _cpp_strbuf *to)
{
  iconv_t cd = static_cast<iconv_t>(handle);
  // A descriptor keeps its shift state between calls and is used for many strings, so it is put
  // back to the initial state before each one. Otherwise an earlier failed conversion could affect
  // this one.
  if (iconv(cd, nullptr, nullptr, nullptr, nullptr) == size_t(-1))
    return false;
  char *inbuf = const_cast<char *>(reinterpret_cast<const char *>(from));
  size_t inbytesleft = flen;
  char *outbuf = reinterpret_cast<char *>(to->text + to->used);
  size_t outbytesleft = to->allocated - to->used;
  for (;;) {
    size_t r = iconv(cd, &inbuf, &inbytesleft, &outbuf, &outbytesleft);
    if (r != size_t(-1) && inbytesleft == 0)
      break;
    // E2BIG falls through to the growth below, and iconv has already moved its pointers past what
    // it converted, so the next call carries on from there. Other errors keep the partial output
    // and hand errno to the caller.
    if (r == size_t(-1) && errno != E2BIG) {
      int saved = errno;
      to->used = to->allocated - outbytesleft;
      errno = saved;
      return false;
    }
    outbytesleft += 256;
    to->allocated += 256;
    to->text = XRESIZEVEC<unsigned char>(to->text, to->allocated);
    outbuf = reinterpret_cast<char *>(to->text + to->allocated - outbytesleft);
  }
  // Flush the shift state, with one more growth allowed.
  if (iconv(cd, nullptr, nullptr, &outbuf, &outbytesleft) == size_t(-1)) {
    if (errno != E2BIG)
      return false;
    outbytesleft += 256;
    to->allocated += 256;
    to->text = XRESIZEVEC<unsigned char>(to->text, to->allocated);
    outbuf = reinterpret_cast<char *>(to->text + to->allocated - outbytesleft);
    if (iconv(cd, nullptr, nullptr, &outbuf, &outbytesleft) == size_t(-1))
      return false;
  }
  to->used = to->allocated - outbytesleft;
  return true;
}

// One conversion done without iconv. The pair is spelled "FROM/TO", the order in which
// init_iconv_desc builds its search key, and fake_cd becomes the converter's handle, which
// conversion_loop reads as the byte order.
struct conversion {
  const char *pair;
  convert_f func;
  uintptr_t fake_cd;
};
const conversion conversion_tab[] = {
    {"UTF-8/UTF-32LE", convert_utf8_utf32, 0}, {"UTF-8/UTF-32BE", convert_utf8_utf32, 1},
    {"UTF-8/UTF-16LE", convert_utf8_utf16, 0}, {"UTF-8/UTF-16BE", convert_utf8_utf16, 1},
    {"UTF-32LE/UTF-8", convert_utf32_utf8, 0}, {"UTF-32BE/UTF-8", convert_utf32_utf8, 1},
    {"UTF-16LE/UTF-8", convert_utf16_utf8, 0}, {"UTF-16BE/UTF-8", convert_utf16_utf8, 1},
};

}  // namespace

// ---- UTF-8 ----------------------------------------------------------------------------

int one_utf8_to_cppchar(const unsigned char **inbufp, size_t *inbytesleftp, cppchar_t *cp)
{
  // Both tables are indexed by sequence length minus one. masks keeps the payload bits of the lead
  // byte and patns is what the remaining bits must be. E2 matches the length 3 entry, since E2 &
  // ~0F is E0.
  static const cppchar_t masks[6] = {0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
  static const cppchar_t patns[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  const unsigned char *inbuf = *inbufp;
  unsigned char c = *inbuf++;
  if (c < 0x80) {
    *cp = c;
    *inbytesleftp -= 1;
    *inbufp += 1;
    return 0;
  }
  size_t nbytes;
  for (nbytes = 2; nbytes < 7; nbytes++)
    if ((c & ~masks[nbytes - 1]) == patns[nbytes - 1])
      break;
  // No length matched: the byte is a stray continuation byte (80 to BF), or FE or FF, which start
  // no sequence.
  if (nbytes == 7)
    return EILSEQ;
  if (*inbytesleftp < nbytes)
    return EINVAL;
  // Each continuation byte adds six bits. For E2 82 AC, n goes from 2 to 2 * 64 + 2 = 130 and then
  // to 130 * 64 + 0x2C = 0x20AC. The caller's pointers change only after all the tests below have
  // passed.
  cppchar_t n = c & masks[nbytes - 1];
  for (size_t i = 1; i < nbytes; i++) {
    cppchar_t u = *inbuf++;
    if ((u & 0xC0) != 0x80)
      return EILSEQ;
    n = (n << 6) + (u & 0x3F);
  }
  // Only the shortest form, no surrogates, nothing beyond 31 bits.
  if (n <= 0x7F || (n <= 0x7FF && nbytes > 2) || (n <= 0xFFFF && nbytes > 3) || (n <= 0x1FFFFF && nbytes > 4) ||
      (n <= 0x3FFFFFF && nbytes > 5))
    return EILSEQ;
  if (n > 0x7FFFFFFF || (n >= 0xD800 && n <= 0xDFFF))
    return EILSEQ;
  *cp = n;
  *inbufp = inbuf;
  *inbytesleftp -= nbytes;
  return 0;
}

int one_cppchar_to_utf8(cppchar_t c, unsigned char **outbufp, size_t *outbytesleftp)
{
  // limits[n - 1] holds the bits that do not fit in the lead byte of an n-byte sequence, and
  // masks[n - 1] is the marker of that lead byte.
  static const unsigned char limits[6] = {0x80, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  static const unsigned char masks[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // Six bytes hold 31 bits.
  if (c > 0x7FFFFFFF)
    return EILSEQ;
  if (c < 0x80) {
    if (*outbytesleftp < 1)
      return E2BIG;
    *(*outbufp)++ = static_cast<unsigned char>(c);
    (*outbytesleftp)--;
    return 0;
  }
  // The bytes are produced last to first, so they are built from the end of a local array and
  // copied out once the length is known. That also leaves the output untouched on E2BIG. For
  // 0x20AC the loop stores AC and then 82, is left with 2, and the lead byte is 2 | E0 = E2.
  unsigned char buf[6], *p = &buf[6];
  size_t nbytes = 1;
  do {
    *--p = static_cast<unsigned char>((c & 0x3F) | 0x80);
    c >>= 6;
    nbytes++;
  } while (c >= 0x3F || (c & limits[nbytes - 1]));
  *--p = static_cast<unsigned char>(c | masks[nbytes - 1]);
  if (*outbytesleftp < nbytes)
    return E2BIG;
  while (p < &buf[6])
    *(*outbufp)++ = *p++;
  *outbytesleftp -= nbytes;
  return 0;
}

// ---- Converters -----------------------------------------------------------------------

bool convert_no_conversion(void *, const unsigned char *from, size_t flen, _cpp_strbuf *to)
{
  // Text is appended, and growth adds a quarter more than is needed, so 100 bytes required give
  // 125 allocated and a run of short appends seldom reallocates.
  if (to->used + flen > to->allocated) {
    size_t size = to->used + flen;
    to->allocated = size + size / 4;
    to->text = XRESIZEVEC<unsigned char>(to->text, to->allocated);
  }
  // memcpy must not be given a null pointer even for zero bytes, and an empty string may have one.
  if (flen)
    memcpy(to->text + to->used, from, flen);
  to->used += flen;
  return true;
}

bool noop_error_cb(cpp_reader *, int, int, rich_location *, const char *, va_list *)
{
  return true;
}

const char *_cpp_default_encoding()
{
  return "UTF-8";
}

cset_converter init_iconv_desc(cpp_reader *pfile, const char *to, const char *from)
{
  cset_converter ret;
  // The width is unknown here. cpp_init_iconv fills it in after each call, so it has to be set
  // after the assignment and not before.
  ret.width = -1;
  // Names are compared without regard to case but otherwise literally: "utf-8" equals "UTF-8",
  // while "UTF8" does not and goes on to iconv.
  if (!strcasecmp(to, from)) {
    ret.convert = convert_no_conversion;
    ret.handle = reinterpret_cast<void *>(NO_DESCRIPTOR);
    return ret;
  }
  // The two extra bytes are the slash and the terminating null. "UTF-8" to "UTF-16LE" needs 5 + 1
  // + 8 + 1 = 15.
  size_t len = strlen(from) + 1 + strlen(to) + 1;
  char *pair = static_cast<char *>(xmalloc(len));
  snprintf(pair, len, "%s/%s", from, to);
  for (const conversion &c : conversion_tab) {
    if (!strcasecmp(pair, c.pair)) {
      free(pair);
      ret.convert = c.func;
      ret.handle = reinterpret_cast<void *>(c.fake_cd);
      return ret;
    }
  }
  free(pair);
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // After the error the converter still has a callable function, so callers can convert without
    // a null check; the text then passes through unchanged.
    ret.convert = convert_no_conversion;
    ret.handle = reinterpret_cast<void *>(NO_DESCRIPTOR);
    if (errno == EINVAL)
      cpp_error(pfile, CPP_LEVEL_ERROR, "conversion from %s to %s not supported by iconv", from, to);
    else
      cpp_errno(pfile, CPP_LEVEL_ERROR, "iconv_open");
    return ret;
  }
  ret.convert = convert_using_iconv;
  ret.handle = cd;
  return ret;
}

void cpp_init_iconv(cpp_reader *pfile)
{
  const cpp_options &o = pfile->opts;
  bool be = o.bytes_big_endian;
  const char *ncset = o.narrow_charset ? o.narrow_charset : "UTF-8";
  // The default wide set follows the width of wchar_t and the target's byte order. A 16-bit
  // big-endian wchar_t gets UTF-16BE, and anything narrower than 16 bits gets UTF-8.
  const char *default_wcset;
  if (o.wchar_precision >= 32)
    default_wcset = be ? "UTF-32BE" : "UTF-32LE";
  else if (o.wchar_precision >= 16)
    default_wcset = be ? "UTF-16BE" : "UTF-16LE";
  else
    default_wcset = "UTF-8";
  const char *wcset = o.wide_charset ? o.wide_charset : default_wcset;

  pfile->narrow_cset = init_iconv_desc(pfile, ncset, "UTF-8");
  pfile->narrow_cset.width = static_cast<int>(o.char_precision);
  pfile->utf8_cset = init_iconv_desc(pfile, "UTF-8", "UTF-8");
  pfile->utf8_cset.width = static_cast<int>(o.char_precision);
  pfile->char16_cset = init_iconv_desc(pfile, be ? "UTF-16BE" : "UTF-16LE", "UTF-8");
  pfile->char16_cset.width = 16;
  pfile->char32_cset = init_iconv_desc(pfile, be ? "UTF-32BE" : "UTF-32LE", "UTF-8");
  pfile->char32_cset.width = 32;
  pfile->wide_cset = init_iconv_desc(pfile, wcset, "UTF-8");
  pfile->wide_cset.width = static_cast<int>(o.wchar_precision);
}

void _cpp_destroy_iconv(cpp_reader *pfile)
{
  for (cset_converter *c :
       {&pfile->narrow_cset, &pfile->utf8_cset, &pfile->char16_cset, &pfile->char32_cset, &pfile->wide_cset}) {
    if (c->convert == convert_using_iconv)
      iconv_close(static_cast<iconv_t>(c->handle));
    // Resetting the function makes a second call harmless: the descriptor is no longer recognised
    // as one to close.
    c->convert = convert_no_conversion;
  }
}

// The converter is returned by value but shares its handle with the reader, so the caller must not
// close it. Plain strings and character constants, and types not listed, get the narrow set.
cset_converter converter_for_type(cpp_reader *pfile, cpp_ttype type)
{
  switch (type) {
  case CPP_WSTRING:
  case CPP_WCHAR:
    return pfile->wide_cset;
  case CPP_STRING16:
  case CPP_CHAR16:
    return pfile->char16_cset;
  case CPP_STRING32:
  case CPP_CHAR32:
    return pfile->char32_cset;
  case CPP_UTF8STRING:
  case CPP_UTF8CHAR:
    return pfile->utf8_cset;
  default:
    return pfile->narrow_cset;
  }
}

cppchar_t cpp_host_to_exec_charset(cpp_reader *pfile, cppchar_t c)
{
  // The limit is '~', the last printable ASCII character. Each failure in this function returns 0
  // after a diagnostic, which is also the result for the null character itself.
  if (c > 126) {
    cpp_error(pfile, CPP_LEVEL_ICE, "character 0x%lx is not in the basic source character set\n",
              static_cast<unsigned long>(c));
    return 0;
  }
  unsigned char sbuf[1] = {static_cast<unsigned char>(c)};
  _cpp_strbuf tbuf;
  tbuf.text = static_cast<unsigned char *>(xmalloc(1));
  tbuf.allocated = 1;
  tbuf.used = 0;
  if (!pfile->narrow_cset.convert(pfile->narrow_cset.handle, sbuf, 1, &tbuf)) {
    free(tbuf.text);
    cpp_errno(pfile, CPP_LEVEL_ICE, "converting to execution character set");
    return 0;
  }
  // The converter may have enlarged the one-byte buffer, so the length is checked afterwards. A
  // narrow set of UTF-16 produces two bytes per character and is refused here.
  if (tbuf.used != 1) {
    free(tbuf.text);
    cpp_error(pfile, CPP_LEVEL_ICE, "character 0x%lx is not unibyte in execution character set",
              static_cast<unsigned long>(c));
    return 0;
  }
  cppchar_t r = tbuf.text[0];
  free(tbuf.text);
  return r;
}

// ---- Input files ----------------------------------------------------------------------

unsigned char *_cpp_convert_input(cpp_reader *pfile, const char *input_charset, unsigned char *input, size_t size,
                                  size_t len, const unsigned char **buffer_start, off_t *st_size)
{
  cset_converter input_cset = init_iconv_desc(pfile, "UTF-8", input_charset);
  _cpp_strbuf to;
  if (input_cset.convert == convert_no_conversion) {
    // The caller's buffer is taken over as it is when no conversion is needed; otherwise it is
    // freed once converted. Either way the caller must stop using input after this call.
    to.text = input;
    to.allocated = size;
    to.used = len;
  } else {
    to.allocated = len > 65536 ? len : 65536;
    to.text = XNEWVEC<unsigned char>(to.allocated);
    to.used = 0;
    // A failed conversion is reported but not fatal: the text that the converter recorded in to is
    // still used as the file's contents.
    if (!input_cset.convert(input_cset.handle, input, len, &to))
      cpp_error(pfile, CPP_LEVEL_ERROR, "failure to convert %s to %s", pfile->opts.input_charset, "UTF-8");
    free(input);
  }
  if (input_cset.convert == convert_using_iconv)
    iconv_close(static_cast<iconv_t>(input_cset.handle));

  // The text is followed by its newline sentinel and zeroed padding that
  // the line search may read (to the end of the sentinel's 16-byte block).
  if (to.used + 4096 < to.allocated || to.allocated < to.used + CPP_BUFFER_PADDING) {
    // The block is cut down when more than 4096 bytes would be wasted, and enlarged when the
    // padding would not fit.
    to.allocated = to.used + CPP_BUFFER_PADDING;
    to.text = XRESIZEVEC<unsigned char>(to.text, to.allocated);
  }
  memset(to.text + to.used, 0, CPP_BUFFER_PADDING);
  // A file that ends in a lone carriage return gets another one as its sentinel. A newline there
  // would join with it and look like a single CR LF line ending.
  if (to.used && to.text[to.used - 1] == '\r')
    to.text[to.used] = '\r';
  else
    to.text[to.used] = '\n';

  unsigned char *buffer = to.text;
  *buffer_start = buffer;
  *st_size = static_cast<off_t>(to.used);
  // A UTF-8 byte order mark is stepped over and left out of the reported size, so a 10-byte file
  // with one counts as 7. *buffer_start keeps the start of the allocation, since the returned
  // pointer may lie three bytes inside it and could not be freed.
  if (to.used >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF) {
    *st_size -= 3;
    buffer += 3;
  }
  return buffer;
}
