// Locale set-up, quotation marks, identifiers in the locale's character
// set, and display widths.
#include <diag/diagnostic-core.h>
#include <diag/intl.h>
#include <diag/pretty-print.h>
#include <korvel/config.h>
#include <trove/libtrove.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

// The quotation marks until velk_init_libintl chooses them.
const char *open_quote = "'";
const char *close_quote = "'";
// Set to true by velk_init_libintl and not reset there. While it is false, identifier_to_locale
// converts or escapes text beyond ASCII.
bool locale_utf8 = false;
// Null until velk_init_libintl runs; identifier_to_locale then skips iconv and writes \U escapes.
const char *locale_encoding = nullptr;
// These two hooks form a pair: buffers identifier_to_locale takes from the first go back through
// the second when a conversion attempt fails, so replace both together.
void *(*identifier_to_locale_alloc)(size_t) = xmalloc;
void (*identifier_to_locale_free)(void *) = free;

// The order matters: nl_langinfo reports the codeset of the LC_CTYPE locale set here, and the text
// domain must be chosen before the quotation marks are looked up.
void velk_init_libintl()
{
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
  bindtextdomain("velk", KORVEL_LOCALEDIR);
  textdomain("velk");

  // The catalogue may translate the two quotation marks.
  open_quote = _("`");
  close_quote = _("'");
  locale_encoding = nl_langinfo(CODESET);
  if (locale_encoding && (!strcasecmp(locale_encoding, "utf-8") || !strcasecmp(locale_encoding, "utf8")))
    locale_utf8 = true;
  // Both marks coming back unchanged means the catalogue has no translation, so ASCII quotes, or
  // U+2018 and U+2019 in a UTF-8 locale, replace them.
  if (!strcmp(open_quote, "`") && !strcmp(close_quote, "'")) {
    open_quote = "'";
    if (locale_utf8) {
      open_quote = "\xe2\x80\x98";
      close_quote = "\xe2\x80\x99";
    }
  }
}

// Returns the number of bytes used, or 0 with *value set to ~0U for an invalid sequence. E2 82 AC
// has three leading one bits, so the value starts as 2, becomes 130 and ends as 0x20AC.
size_t decode_utf8_char(const unsigned char *p, size_t len, unsigned int *value)
{
  velk_assert(len > 0);
  unsigned char c = p[0];
  if (c < 0x80) {
    *value = c;
    return 1;
  }
  size_t utf8_len = 0;
  // Counts the leading one bits. A stray continuation byte gives 1 and 0xFF gives 8, both outside
  // the accepted 2 to 6.
  for (unsigned char t = c; t & 0x80; t = static_cast<unsigned char>(t << 1))
    utf8_len++;
  if (utf8_len >= 2 && utf8_len <= 6 && utf8_len <= len) {
    unsigned int ch = c & ((1U << (7 - utf8_len)) - 1);
    size_t i;
    for (i = 1; i < utf8_len; i++) {
      if ((p[i] & 0xC0) != 0x80)
        break;
      ch = (ch << 6) | (p[i] & 0x3F);
    }
    bool overlong = (ch <= 0x7F && utf8_len > 1) || (ch <= 0x7FF && utf8_len > 2) || (ch <= 0xFFFF && utf8_len > 3) ||
                    (ch <= 0x1FFFFF && utf8_len > 4) || (ch <= 0x3FFFFFF && utf8_len > 5);
    if (i == utf8_len && !overlong && !(ch >= 0xD800 && ch <= 0xDFFF)) {
      *value = ch;
      return utf8_len;
    }
  }
  *value = ~0U;
  return 0;
}

// Returns text itself when it can be shown as it stands, otherwise a new buffer from
// identifier_to_locale_alloc, so a caller must compare pointers before releasing the result.
const char *identifier_to_locale(const char *text)
{
  const unsigned char *uid = reinterpret_cast<const unsigned char *>(text);
  size_t idlen = strlen(text);
  if (idlen == 0)
    return text;

  bool valid_printable_utf8 = true;
  bool all_ascii = true;
  for (size_t i = 0; i < idlen;) {
    unsigned int c;
    size_t n = decode_utf8_char(uid + i, idlen - i, &c);
    if (n == 0) {
      valid_printable_utf8 = false;
      break;
    }
    if (n > 1)
      all_ascii = false;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      valid_printable_utf8 = false;
      break;
    }
    i += n;
  }

  if (!valid_printable_utf8) {
    // A byte takes at most four characters, as 0xC3 becomes \303.
    char *ret = static_cast<char *>(identifier_to_locale_alloc(4 * idlen + 1));
    char *p = ret;
    for (size_t i = 0; i < idlen; i++) {
      if (uid[i] > 0x1F && uid[i] < 0x7F)
        *p++ = static_cast<char>(uid[i]);
      else
        p += snprintf(p, 5, "\\%03o", uid[i]);
    }
    *p = '\0';
    return ret;
  }

  if (all_ascii || locale_utf8)
    return text;

  if (locale_encoding) {
    iconv_t cd = iconv_open(locale_encoding, "UTF-8");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      size_t ret_alloc = 4 * idlen + 1;
      for (;;) {
        char *ret = static_cast<char *>(identifier_to_locale_alloc(ret_alloc));
        char *inbuf = const_cast<char *>(text);
        size_t inbytesleft = idlen;
        char *outbuf = ret;
        size_t outbytesleft = ret_alloc - 1;
        // Resets the converter's shift state, because a retry starts again from the beginning of
        // text.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t iconv_ret = iconv(cd, &inbuf, &inbytesleft, &outbuf, &outbytesleft);
        // Irreversible conversions (a count above 0) lose information:
        // escape instead.  After a whole conversion, the shift back to the
        // initial state may need room too.
        if (iconv_ret == 0) {
          iconv_ret = iconv(cd, nullptr, nullptr, &outbuf, &outbytesleft);
          if (iconv_ret != static_cast<size_t>(-1)) {
            *outbuf = '\0';
            iconv_close(cd);
            return ret;
          }
        }
        // errno is read before the buffer is released, since that call may change it.
        bool grow = iconv_ret == static_cast<size_t>(-1) && errno == E2BIG;
        identifier_to_locale_free(ret);
        if (!grow)
          break;
        ret_alloc *= 2;
      }
      iconv_close(cd);
    }
  }

  // No converter: every character beyond ASCII as \UXXXXXXXX.
  char *ret = static_cast<char *>(identifier_to_locale_alloc(10 * idlen + 1));
  char *p = ret;
  for (size_t i = 0; i < idlen;) {
    unsigned int c;
    size_t n = decode_utf8_char(uid + i, idlen - i, &c);
    if (n == 1)
      *p++ = static_cast<char>(uid[i]);
    else
      p += snprintf(p, 11, "\\U%08x", c);
    i += n;
  }
  *p = '\0';
  return ret;
}

int velk_gettext_width(const char *text)
{
  // Text that is not valid in the locale's encoding, or holds characters
  // without a width, counts one column per byte or per character.
  size_t nwcs = mbstowcs(nullptr, text, 0);
  if (nwcs == static_cast<size_t>(-1))
    return static_cast<int>(strlen(text));
  wchar_t *wstr = static_cast<wchar_t *>(xmalloc((nwcs + 1) * sizeof(wchar_t)));
  mbstowcs(wstr, text, nwcs + 1);
  int width = wcswidth(wstr, nwcs);
  free(wstr);
  return width < 0 ? static_cast<int>(nwcs) : width;
}

// The caller owns the result and releases it with free.
char *get_spaces(const char *text)
{
  size_t width = static_cast<size_t>(velk_gettext_width(text));
  char *spaces = static_cast<char *>(xmalloc(width + 1));
  memset(spaces, ' ', width);
  spaces[width] = '\0';
  return spaces;
}
