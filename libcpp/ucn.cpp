// Universal character names: reading and checking one \u or \U escape,
// whether the character may stand in an identifier (and at its start) in
// the current language, how far the identifier stays in a normalisation
// form, and the UTF-8 form of an identifier spelled with them.
#include "internal.h"

#include <cerrno>

// Entries must be sorted by c and then by p, the order in which check_nfc searches them.
struct nfc_composition {
  cppchar_t c, p;
};
extern const nfc_composition nfc_compositions[];
extern const unsigned nfc_compositions_count;

// Binary search for the first range whose end is not below c. Only the ends are compared, so a
// value above the last end still yields the last range, and the table must have at least one entry
// because the count is reduced by one.
const ucnrange *_cpp_ucn_lookup(cppchar_t c)
{
  unsigned low = 0, high = ucnranges_count - 1;
  while (low != high) {
    unsigned mid = (low + high) / 2;
    if (c > ucnranges[mid].end)
      low = mid + 1;
    else
      high = mid;
  }
  return &ucnranges[low];
}

// Whether c composes canonically after previous; *known is false for a
// character that has no composition list.
bool check_nfc(cppchar_t previous, cppchar_t c, bool *known)
{
  const nfc_composition *lo = nfc_compositions, *hi = nfc_compositions + nfc_compositions_count;
  // Lower-bound search on the pair (c, previous). If previous is greater than every p listed for
  // c, lo stops just past c's entries, which is why lo[-1] is also tested before c is reported as
  // unknown.
  while (lo < hi) {
    const nfc_composition *mid = lo + (hi - lo) / 2;
    if (mid->c < c || (mid->c == c && mid->p < previous))
      lo = mid + 1;
    else
      hi = mid;
  }
  *known = (lo < nfc_compositions + nfc_compositions_count && lo->c == c) || (lo > nfc_compositions && lo[-1].c == c);
  return lo < nfc_compositions + nfc_compositions_count && lo->c == c && lo->p == previous;
}

namespace {

// The identifier check of one character: allowed here, at the start, and
// what it does to the normalisation state.
void ucn_valid_in_identifier(cpp_reader *pfile, cppchar_t c, normalize_state *nst, int identifier_pos,
                             const unsigned char *base, int length)
{
  // Tested before the lookup, which would otherwise give such a value the flags of the last range.
  if (c > 0x10FFFF) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "universal character %.*s is not valid in an identifier", length, base);
    return;
  }
  const ucnrange &r = *_cpp_ucn_lookup(c);
  const cpp_options &o = pfile->opts;
  // Without pedantic, a character allowed by any one of the three standards is accepted.
  unsigned short valid_flags = valid_c99 | valid_cxx | valid_c11;
  if (o.pedantic) {
    if (o.c11_identifiers)
      valid_flags = valid_c11;
    else if (o.c99)
      valid_flags = valid_c99;
    else if (o.cplusplus)
      valid_flags = valid_cxx;
  }
  if (!(r.flags & valid_flags)) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "universal character %.*s is not valid in an identifier", length, base);
    return;
  }
  unsigned short invalid_start = o.c11_identifiers ? start_invalid_c11 : o.c99 ? start_invalid_c99 : 0;

  // Only raises the level, so a milder finding cannot hide a worse one recorded earlier.
  auto at_least = [nst](cpp_normalize_level l) {
    if (nst->level < l)
      nst->level = l;
  };
  // Combining marks must come in non-decreasing class order: class 220 after 230 breaks
  // normalisation, while a first mark passes because a class 0 character resets prev_class.
  if (r.combine != 0 && r.combine < nst->prev_class) {
    nst->level = normalized_none;
  } else if (r.flags & context_dependent) {
    if (c >= 0x1161 && c <= 0x1175) {
      if (nst->previous >= 0x1100 && nst->previous <= 0x1112)
        at_least(normalized_identifier_C);
    } else if (c >= 0x11A8 && c <= 0x11C2) {
      // A remainder of 0 means a Hangul syllable with no trailing consonant, which would compose
      // with this one: 0xAC1C - 0xAC00 is 28 and qualifies, 0xAC01 gives 1 and does not.
      if (nst->previous >= 0xAC00 && nst->previous <= 0xD7A3 && (nst->previous - 0xAC00) % 28 == 0)
        at_least(normalized_identifier_C);
    } else {
      bool known;
      bool composes = check_nfc(nst->previous, c, &known);
      if (!known)
        cpp_error(pfile, CPP_LEVEL_ICE, "Character %x might not be NFKC", c);
      if (composes)
        nst->level = normalized_none;
    }
  } else if (r.flags & in_nfkc) {
  } else if (r.flags & in_nfc) {
    at_least(normalized_C);
  } else if (r.flags & in_id_form) {
    at_least(normalized_identifier_C);
  } else {
    nst->level = normalized_none;
  }
  // Marks leave previous alone, so a later mark is still tested for composition with its base
  // character.
  if (r.combine == 0)
    nst->previous = c;
  nst->prev_class = r.combine;

  if ((r.flags & invalid_start) && identifier_pos == 1)
    cpp_error(pfile, CPP_LEVEL_ERROR, "universal character %.*s is not valid at the start of an identifier", length,
              base);
}

}  // namespace

// On entry *pstr is just past the u or U. False is returned only for too few digits inside an
// identifier, and *pstr is then left unmoved; other errors are reported, but the escape is
// consumed and the result is true.
bool _cpp_valid_ucn(cpp_reader *pfile, const unsigned char **pstr, const unsigned char *limit, int identifier_pos,
                    normalize_state *nst, cppchar_t *cp, source_range *char_range,
                    cpp_string_location_reader *loc_reader)
{
  const cpp_options &o = pfile->opts;
  const unsigned char *str = *pstr;
  const unsigned char *base = str - 2;

  if (!o.cplusplus && !o.c99)
    cpp_error(pfile, CPP_LEVEL_WARNING, "universal character names are only valid in C++ and C99");
  else if (o.warn_c90_c99_compat > 0 && !o.cplusplus)
    cpp_error(pfile, CPP_LEVEL_WARNING, "C99's universal character names are incompatible with C90");
  else if (o.warn_traditional && identifier_pos == 0)
    cpp_warning(pfile, CPP_REASON_TRADITIONAL, "the meaning of '\\%c' is different in traditional C",
                static_cast<int>(str[-1]));

  unsigned length;
  if (str[-1] == 'u')
    length = 4;
  else if (str[-1] == 'U')
    length = 8;
  else {
    cpp_error(pfile, CPP_LEVEL_ICE, "In _cpp_valid_ucn but not a UCN");
    length = 4;
  }

  cppchar_t result = 0;
  do {
    if (str >= limit || !ISXDIGIT(*str))
      break;
    unsigned c = *str++;
    if (loc_reader) {
      source_range digit = loc_reader->get_next();
      if (char_range)
        char_range->m_finish = digit.m_finish;
    }
    result = (result << 4) + hex_value(static_cast<int>(c));
  } while (--length);

  if (length && identifier_pos) {
    *cp = 0;
    return false;
  }
  *pstr = str;
  int textlen = static_cast<int>(str - base);
  if (length) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "incomplete universal character name %.*s", textlen, base);
    result = 1;
  } else if ((result < 0xa0 && !o.cplusplus && result != 0x24 && result != 0x40 && result != 0x60) ||
             (result & 0x80000000) || (result >= 0xD800 && result <= 0xDFFF)) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "%.*s is not a valid universal character", textlen, base);
    result = 1;
  } else if (identifier_pos && result == 0x24 && o.dollars_in_ident) {
    // Clearing the option limits the warning to one; a '$' in a skipped block does not use it up.
    if (pfile->opts.warn_dollars && !pfile->state.skipping) {
      pfile->opts.warn_dollars = 0;
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "'$' in identifier or number");
    }
    NORMALIZE_STATE_UPDATE_IDNUM(nst, result);
  } else if (identifier_pos) {
    ucn_valid_in_identifier(pfile, result, nst, identifier_pos, base, textlen);
  }
  *cp = result;
  return true;
}

cpp_hashnode *_cpp_interpret_identifier(cpp_reader *pfile, const unsigned char *id, size_t len)
{
  // len bytes are enough, since an escape of 6 or 10 characters shrinks when written as UTF-8.
  unsigned char *buf = static_cast<unsigned char *>(xmalloc(len ? len : 1));
  unsigned char *bufp = buf;
  for (size_t idp = 0; idp < len; idp++) {
    if (id[idp] != '\\') {
      *bufp++ = id[idp];
      continue;
    }
    unsigned length = idp + 1 < len && id[idp + 1] == 'u' ? 4 : 8;
    cppchar_t value = 0;
    size_t bufleft = len - static_cast<size_t>(bufp - buf);
    idp += 2;
    while (length && idp < len && ISXDIGIT(id[idp])) {
      value = (value << 4) + hex_value(id[idp]);
      idp++;
      length--;
    }
    // Steps back onto the last digit because the for loop advances again.
    idp--;
    // A '$' written as a UCN interns as the '$' itself.
    if (value == 0x24) {
      *bufp++ = '$';
      continue;
    }
    int rval = one_cppchar_to_utf8(value, &bufp, &bufleft);
    if (rval) {
      errno = rval;
      cpp_errno(pfile, CPP_LEVEL_ERROR, "converting UCN to source character set");
      break;
    }
  }
  // An escape and the same character written directly in UTF-8 give equal bytes here, hence the
  // same node.
  cpp_hashnode *node = HT_NODE(ht_lookup(pfile->hash_table, buf, static_cast<size_t>(bufp - buf), HT_INSERT));
  free(buf);
  return node;
}
