// Token lexing: one preprocessing token at a time from the cleaned current
// line: white space, comments (with fall-through comments and saved
// comments), identifiers, numbers, character and string literals (raw
// strings and user-defined suffixes included), header names and operators.
#include "internal.h"

namespace {

// The result is 1 for the character at line_base once it has been read, because the callers read
// through cur++ first and so pass a pointer one past the character they mean.
inline unsigned buf_column(const cpp_buffer *buffer, const unsigned char *cur)
{
  return static_cast<unsigned>(cur - buffer->line_base);
}

// The newline is left out, so a loop built on this test stops at the end of the line. A NUL counts
// as white space here, and skip_whitespace warns about it.
inline bool is_nvspace(unsigned char c)
{
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\0';
}

// The next line of the current file starts: one line on in the line table.
void increment_line(cpp_reader *pfile, unsigned cols_hint)
{
  // Without an ordinary map there is no line to count on from, so the call does nothing.
  const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(pfile->line_table);
  if (map)
    linemap_line_start(pfile->line_table, SOURCE_LINE(map, pfile->line_table->highest_line) + 1, cols_hint);
}

// linemap_position_for_column, with its common case (a column below the
// line's hint, which needs no new line start) answered inline: the
// location is the line's plus the column shifted past the range bits.
inline source_location position_for_column(line_maps *set, unsigned column)
{
  // The test of used guards the index used - 1 below, which would wrap round on an empty table.
  if (column < set->max_column_hint && set->info_ordinary.used) {
    // With 5 range bits, column 3 gives highest_line + 96. The low 5 bits stay free for
    // combine_range to pack a length into.
    source_location r =
        set->highest_line + (column << set->info_ordinary.maps[set->info_ordinary.used - 1].range_bits);
    // highest_location may only rise. The inline path has to keep it up to date itself, as it
    // bypasses linemap_position_for_column.
    if (r >= set->highest_location)
      set->highest_location = r;
    return r;
  }
  return linemap_position_for_column(set, column);
}

// get_combined_adhoc_loc for a token's range, with its common case
// answered inline: a short range on the current line of the current map
// packs into the caret location's range bits (the encoding that
// <diag/line-map.h> describes); anything else goes to the line table.
inline source_location combine_range(line_maps *set, source_location start, source_location finish)
{
  // At least one ordinary map must exist here, since used is not tested before the index is
  // formed.
  const line_map_ordinary *map = &set->info_ordinary.maps[set->info_ordinary.used - 1];
  unsigned rb = map->range_bits;
  // Macro locations are handed out downwards from the top, so the latest macro map has the lowest
  // start, and whatever lies below it is an ordinary location.
  source_location lowest_macro =
      set->info_macro.used ? set->info_macro.maps[set->info_macro.used - 1].start_location : MAX_SOURCE_LOCATION;
  // finish >= start has to hold before the subtraction below, which is unsigned and would wrap.
  if (rb && start >= map->start_location && finish >= start && finish < lowest_macro && start < lowest_macro &&
      start < LINE_MAP_MAX_LOCATION_WITH_PACKED_RANGES) {
    // With 5 range bits, a token from column 3 to column 7 has a difference of 128, which shifts
    // down to 4. That is below 32, so it is stored in the low bits of start. A token whose last
    // column is 32 or more past its first takes the call below instead. The | works as an addition
    // because position_for_column leaves those low bits clear.
    source_location col_diff = (finish - start) >> rb;
    if (col_diff < (1U << rb)) {
      set->num_optimized_ranges++;
      return start | col_diff;
    }
  }
  return get_combined_adhoc_loc(set, start, source_range{start, finish}, nullptr);
}

// Copies the spelling into the reader's pool, so the token's text does not depend on the line
// buffer it was read from. The NUL added at the end is not counted in str.len; a NUL inside the
// literal is, so readers must go by the length.
void create_literal(cpp_reader *pfile, cpp_token *token, const unsigned char *base, size_t len, cpp_ttype type)
{
  unsigned char *dest = _cpp_unaligned_alloc(pfile, len + 1);
  memcpy(dest, base, len);
  dest[len] = '\0';
  token->kind = type;
  token->value.str.len = static_cast<unsigned>(len);
  token->value.str.text = dest;
}

// ---- White space and comments ----------------------------------------------------------

// The run starts at the character before the buffer's position.
void skip_whitespace(cpp_reader *pfile, unsigned char c)
{
  // The caller has consumed c already, so the column taken here is that of the run's first
  // character. The NUL warning points there, wherever in the run the NUL stood.
  cpp_buffer *buffer = pfile->buffer;
  unsigned start_column = buf_column(buffer, buffer->cur);
  bool saw_nul = false;
  // c is judged before anything more is read, since the first character of the run was passed in
  // and no longer lies at buffer->cur.
  do {
    if (c == ' ' || c == '\t') {
    } else if (c == '\0') {
      // Only noted here, so that a run with many NULs gives one warning after the loop. Form feeds
      // and vertical tabs are reported one by one.
      saw_nul = true;
    } else if (pfile->state.in_directive && pfile->opts.pedantic) {
      cpp_error_with_line(pfile, CPP_LEVEL_PEDWARN, pfile->line_table->highest_line, buf_column(buffer, buffer->cur),
                          "%s in preprocessing directive", c == '\f' ? "form feed" : "vertical tab");
    }
    c = *buffer->cur++;
  } while (is_nvspace(c));
  if (saw_nul)
    cpp_error_with_line(pfile, CPP_LEVEL_WARNING, pfile->line_table->highest_line, start_column,
                        "null character(s) ignored");
  // The loop has read one character beyond the run; it is given back for the caller to lex.
  buffer->cur--;
}

// Skips a line comment up to the line's newline (left unconsumed); true
// when a splice continued it onto another line.
bool skip_line_comment(cpp_reader *pfile)
{
  cpp_buffer *buffer = pfile->buffer;
  source_location orig_line = pfile->line_table->highest_line;
  // The search takes in the byte at rlimit as well, hence the + 1: the newline that ends the last
  // line may stand exactly there.
  const void *nl = memchr(buffer->cur, '\n', static_cast<size_t>(buffer->rlimit - buffer->cur) + 1);
  buffer->cur = nl ? static_cast<const unsigned char *>(nl) : buffer->rlimit;
  // Handling the notes of the splices just passed moves highest_line on, and the comparison below
  // detects a continued comment by that. The position must be set first, as it decides which notes
  // have been passed.
  _cpp_process_line_notes(pfile, true);
  return orig_line != pfile->line_table->highest_line;
}

// p must not lie beyond end: the difference is converted to an unsigned type and would become
// huge.
bool starts_with(const unsigned char *p, const unsigned char *end, const char *word)
{
  size_t n = strlen(word);
  return static_cast<size_t>(end - p) >= n && memcmp(p, word, n) == 0;
}

// Only the text is folded to lower case, so word itself must be given in lower case.
bool starts_with_ci(const unsigned char *p, const unsigned char *end, const char *word)
{
  size_t n = strlen(word);
  if (static_cast<size_t>(end - p) < n)
    return false;
  for (size_t i = 0; i < n; i++)
    if (TOLOWER(p[i]) != word[i])
      return false;
  return true;
}

const unsigned char *skip_blanks(const unsigned char *p, const unsigned char *end)
{
  while (p < end && (*p == ' ' || *p == '\t'))
    p++;
  return p;
}

// The exact forms of levels 3 and 4 over the comment's whole text.
bool fallthrough_exact(int level, const unsigned char *p, const unsigned char *end, bool block)
{
  // Accepts "-fallthrough" and "@fallthrough@". Nothing may stand before or after, not even a
  // blank, because p has to land exactly on end.
  if (p < end && (*p == '-' || *p == '@')) {
    unsigned char first = *p++;
    if (!starts_with(p, end, "fallthrough"))
      return false;
    // 11 is the length of "fallthrough".
    p += 11;
    if (first == '@') {
      if (p >= end || *p != '@')
        return false;
      p++;
    }
    return p == end;
  }
  // The lint form, "lint -fallthrough": one character for the 'l' and 16 for the rest make the 17
  // skipped below. Blanks may follow it but not precede it.
  if (p < end && *p == 'l') {
    if (!starts_with(p + 1, end, "int -fallthrough"))
      return false;
    return skip_blanks(p + 17, end) == end;
  }
  // Level 4 takes just FALLTHROUGH and FALLTHRU in capitals, with blanks allowed around them. Both
  // share the 7 characters of FALLTHR, and the ending is then either OUGH or U.
  if (level == 4) {
    p = skip_blanks(p, end);
    if (!starts_with(p, end, "FALLTHR"))
      return false;
    p += 7;
    if (starts_with(p, end, "OUGH"))
      p += 4;
    else if (starts_with(p, end, "U"))
      p += 1;
    else
      return false;
    return skip_blanks(p, end) == end;
  }

  // Level 3.
  auto skip_punct = [end](const unsigned char *q) {
    while (q < end && (*q == ' ' || *q == '\t' || *q == '.' || *q == '!'))
      q++;
    return q;
  };
  // Level 3 accepts an optional lead-in word, the fall-through words in several spellings, and an
  // optional remark after a '-'. For example "Else, fall-through." sets prefix to CAPITAL, takes
  // "fall", the '-' and "through", and then the final dot as punctuation.
  p = skip_punct(p);
  // Remembers the letter case of a leading "else" or "intentional(ly)", because the case of the
  // words after it has to agree.
  enum { NONE, UPPER, LOWER, CAPITAL } prefix = NONE;
  // 13 is the shortest text that can still match: "else", a blank and the 8 characters of
  // "fallthru".
  if (p < end && (*p == 'E' || *p == 'e') && end - p >= 13) {
    bool upper = starts_with(p + 1, end, "LSE");
    if (upper || starts_with(p + 1, end, "lse")) {
      const unsigned char *q = p + 4;
      unsigned char lead = *p;
      if (q < end && *q == ',')
        q++;
      // Without the blank, p stays at the 'e' and prefix at NONE, so the test for "fall" further
      // down rejects the comment.
      if (q < end && *q == ' ') {
        prefix = upper ? UPPER : lead == 'e' ? LOWER : CAPITAL;
        p = q + 1;
      }
    }
  } else if (p < end && (*p == 'I' || *p == 'i') && end - p >= 20) {
    // 20 is again the shortest match: the 11 characters of "intentional", a blank and "fallthru".
    bool upper = starts_with(p + 1, end, "NTENTIONAL");
    if (upper || starts_with(p + 1, end, "ntentional")) {
      const unsigned char *q = p + 11;
      unsigned char lead = *p;
      bool ok = false;
      if (q < end && *q == ' ') {
        q++;
        ok = true;
      } else if (starts_with(q, end, upper ? "LY " : "ly ")) {
        q += 3;
        ok = true;
      }
      if (ok) {
        prefix = upper ? UPPER : lead == 'i' ? LOWER : CAPITAL;
        p = q;
      }
    }
  }
  // Nothing shorter than "fallthru" can match from here on.
  if (end - p < 8)
    return false;
  enum { W_UPPER, W_LOWER, W_CAPITAL } word;
  // After a lead-in in capitals "FALL" is required, and after one in lower case "fall" is. A
  // capitalized lead-in, or none, leaves all three spellings open.
  if (starts_with(p, end, "FALL") && prefix != LOWER)
    word = W_UPPER;
  else if (starts_with(p, end, "fall") && prefix != UPPER)
    word = W_LOWER;
  else if (starts_with(p, end, "Fall") && (prefix == NONE || prefix == CAPITAL))
    word = W_CAPITAL;
  else
    return false;
  p += 4;
  // Records whether something stands between the two words. A capital T needs it: "Fall Through"
  // passes and "FallThrough" does not, while "Fallthrough" passes as one word.
  bool separated = true;
  // The 's' of "falls" is taken together with the blank after it, so "falls-through" does not
  // match.
  if (starts_with(p, end, word == W_UPPER ? "S " : "s "))
    p += 2;
  else if (p < end && (*p == '-' || *p == ' '))
    p++;
  else
    separated = false;
  const char *thru = word == W_UPPER ? "THRU" : "thru";
  const char *through = word == W_UPPER ? "THROUGH" : "through";
  if (starts_with(p, end, through))
    p += 7;
  else if (starts_with(p, end, thru))
    p += 4;
  else if (word == W_CAPITAL && separated && starts_with(p, end, "Through"))
    p += 7;
  else if (word == W_CAPITAL && separated && starts_with(p, end, "Thru"))
    p += 4;
  else
    return false;
  // After a '-' a free remark may follow, as in "fall through - see below", provided it stays on
  // one line. Any other text after the words leaves p short of end, and the comment is rejected.
  p = skip_punct(p);
  if (p < end && *p == '-') {
    for (p++; p < end; p++)
      if (*p == '\0' || *p == '\n' || *p == '\r')
        return false;
    (void)block;
  }
  return p == end;
}

// Whether the comment just skipped is a fall-through comment.  comment is
// its second character ('*' or '/'); the comment ends at the buffer's
// position.
bool fallthrough_comment_p(cpp_reader *pfile, const unsigned char *comment)
{
  // This must run before anything else is consumed, since the buffer's position is taken as the
  // end of the comment.
  const unsigned char *end = pfile->buffer->cur;
  int level = pfile->opts.warn_implicit_fallthrough;
  switch (level) {
  case 1:
    return true;
  case 2:
    for (const unsigned char *from = comment; end - from >= 8;) {
      if (!starts_with_ci(from, end, "fall")) {
        from++;
        continue;
      }
      const unsigned char *p = from + 4;
      if (p < end && TOLOWER(*p) == 's')
        p++;
      while (p < end && (*p == ' ' || *p == '\t' || *p == '-'))
        p++;
      if (starts_with_ci(p, end, "thru") || starts_with_ci(p, end, "through"))
        return true;
      // Resumes after the part already examined. from may end up one beyond end; the signed
      // difference in the loop condition is then negative and the loop stops.
      from = p + 1;
    }
    return false;
  case 3:
  case 4: {
    bool block = *comment == '*';
    const unsigned char *text = comment + 1;
    // A block comment has its closing two characters cut off, whereas a line comment ends at the
    // newline and has none.
    const unsigned char *text_end = block ? end - 2 : end;
    // An unterminated block comment can be too short to hold the two characters just subtracted,
    // as when the line ends right after its opening.
    if (text_end < text)
      return false;
    return fallthrough_exact(level, text, text_end, block);
  }
  default:
    return false;
  }
}

void save_comment(cpp_reader *pfile, cpp_token *token, const unsigned char *from, bool line_comment, bool fallthrough)
{
  // from is the comment's second character, so the + 1 below makes room for the '/' before it,
  // which is written by hand.
  const unsigned char *cur = pfile->buffer->cur;
  size_t len = static_cast<size_t>(cur - from) + 1;
  // A line end that has already been consumed does not belong to the comment's text.
  if (cur[-1] == '\n' || cur[-1] == '\r')
    len--;
  bool as_block = line_comment && (pfile->state.in_directive || pfile->state.parsing_args);
  size_t clen = as_block ? len + 2 : len;
  unsigned char *buffer = _cpp_unaligned_alloc(pfile, clen);
  token->kind = CPP_COMMENT;
  token->value.str.len = static_cast<unsigned>(clen);
  token->value.str.text = buffer;
  buffer[0] = '/';
  memcpy(buffer + 1, from, len - 1);
  if (as_block) {
    // A line comment inside a directive must not swallow the rest of the
    // line when the directive's tokens are printed.
    buffer[1] = '*';
    buffer[clen - 2] = '*';
    buffer[clen - 1] = '/';
    for (size_t i = 2; i + 2 < clen; i++)
      if (buffer[i] == '/' && (buffer[i - 1] == '*' || buffer[i + 1] == '*'))
        buffer[i] = '|';
  }
  if (fallthrough)
    token->flags |= AFTER_FALLTHROUGH;

  // The comment is recorded a second time for cpp_get_comments. This copy is on the heap and ends
  // in a NUL, unlike the token's text, which comes from the pool and has its length alone to mark
  // its end.
  cpp_comment_table &t = pfile->comments;
  if (t.count == t.allocated) {
    t.allocated = t.allocated ? t.allocated * 2 : 256;
    t.entries = XRESIZEVEC<cpp_comment>(t.entries, static_cast<size_t>(t.allocated));
  }
  char *copy = static_cast<char *>(xmalloc(clen + 1));
  memcpy(copy, buffer, clen);
  copy[clen] = '\0';
  t.entries[t.count].comment = copy;
  // The location is still that of the comment's first character: _cpp_lex_direct adds the range to
  // the token after this call.
  t.entries[t.count].sloc = token->location;
  t.count++;
}

// ---- Identifiers and numbers --------------------------------------------------------------

// A '$' or a universal character name at the current position that
// continues (or starts) an identifier; consumed when accepted.
bool forms_identifier_p(cpp_reader *pfile, bool first, normalize_state *state)
{
  cpp_buffer *buffer = pfile->buffer;
  // When the answer is false the position is left as it was, and callers rely on that to lex the
  // '$' or backslash in another way.
  if (*buffer->cur == '$') {
    if (!pfile->opts.dollars_in_ident)
      return false;
    buffer->cur++;
    if (pfile->opts.warn_dollars && !pfile->state.skipping) {
      // The option itself is switched off, so the complaint comes once for the reader and not for
      // each '$'.
      pfile->opts.warn_dollars = 0;
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "'$' in identifier or number");
    }
    return true;
  }
  if (*buffer->cur == '\\' && (buffer->cur[1] == 'u' || buffer->cur[1] == 'U') && pfile->opts.extended_identifiers) {
    cppchar_t s;
    // Steps over the backslash and the 'u' or 'U' before the digits are checked. The subtraction
    // below takes back just these two and counts on a failed check leaving the position alone.
    buffer->cur += 2;
    if (_cpp_valid_ucn(pfile, &buffer->cur, buffer->rlimit, first ? 1 : 2, state, &s, nullptr, nullptr))
      return true;
    buffer->cur -= 2;
  }
  return false;
}

// Whether the identifier at base names a macro (for literal suffixes).
bool is_macro(cpp_reader *pfile, const unsigned char *base)
{
  // A suffix that does not start like an identifier cannot be a macro name, which saves the
  // hashing and the lookup for most literals.
  if (!ISIDST(*base))
    return false;
  const unsigned char *cur = base;
  // The hash must be built with the same steps as in lex_identifier, or the lookup would miss
  // names entered there.
  unsigned hash = HT_HASHSTEP(0, *cur);
  for (++cur; ISIDNUM(*cur); cur++)
    hash = HT_HASHSTEP(hash, *cur);
  size_t len = static_cast<size_t>(cur - base);
  hash = HT_HASHFINISH(hash, len);
  // Looks up without inserting, so a probe for a suffix adds no name to the table; a null result
  // simply means that it is no macro.
  cpp_hashnode *node = HT_NODE(ht_lookup_with_hash(pfile->hash_table, base, len, hash, HT_LOOKUP_ONLY));
  return node && node->type == node_macro;
}

void identifier_checks_1(cpp_reader *pfile, cpp_hashnode *node)
{
  // Reached through identifier_checks for nodes marked NODE_DIAGNOSTIC. A node that needs one of
  // these checks must carry that mark too, or it passes in silence.
  if ((node->flags & NODE_POISONED) && !pfile->state.poisoned_ok)
    cpp_error(pfile, CPP_LEVEL_ERROR, "attempt to use poisoned \"%s\"", NODE_NAME(node));
  if (node == pfile->special_nodes.n_va_args && !pfile->state.va_args_ok) {
    if (pfile->opts.cplusplus)
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "__VA_ARGS__ can only appear in the expansion of a C++11 variadic macro");
    else
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "__VA_ARGS__ can only appear in the expansion of a C99 variadic macro");
  }
  // Availability comes first: where the language lacks __VA_OPT__ and the pedantic option is on,
  // the second complaint about its place is not made. In a system header that case stays silent.
  if (node == pfile->special_nodes.n_va_opt) {
    if (pfile->opts.pedantic && !pfile->opts.va_opt) {
      if (!cpp_in_system_header(pfile))
        cpp_error(pfile, CPP_LEVEL_PEDWARN, "__VA_OPT__ is not available until C++2a");
    } else if (!pfile->state.va_args_ok) {
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "__VA_OPT__ can only appear in the expansion of a C++2a variadic macro");
    }
  }
  if (node->flags & NODE_WARN_OPERATOR)
    cpp_warning(pfile, CPP_REASON_CXX_OPERATOR_NAMES, "identifier \"%s\" is a special operator name in C++",
                NODE_NAME(node));
}

inline void identifier_checks(cpp_reader *pfile, cpp_hashnode *node)
{
  // One flag test keeps the cost low for ordinary names, as this runs for each identifier lexed.
  // Skipped groups are not checked at all.
  if ((node->flags & NODE_DIAGNOSTIC) && !pfile->state.skipping)
    identifier_checks_1(pfile, node);
}

// The identifier at base; starts_ucn when it starts with '$' or a UCN
// (already consumed).
cpp_hashnode *lex_identifier(cpp_reader *pfile, const unsigned char *base, bool starts_ucn, normalize_state *nst,
                             cpp_hashnode **spelling)
{
  cpp_buffer *buffer = pfile->buffer;
  cpp_hashnode *result;
  // Fast path for plain names: the hash is computed while scanning, so one pass and one lookup are
  // enough, and the node serves as both result and spelling.
  if (!starts_ucn) {
    const unsigned char *cur = base;
    unsigned hash = HT_HASHSTEP(0, *cur);
    for (++cur; ISIDNUM(*cur); cur++)
      hash = HT_HASHSTEP(hash, *cur);
    // One update, with the last character, stands for the whole run.
    NORMALIZE_STATE_UPDATE_IDNUM(nst, cur[-1]);
    buffer->cur = cur;
    // buffer->cur is set before this test because forms_identifier_p reads from it. If a '$' or
    // UCN is accepted, the hash so far is dropped and the loop below carries on from the new
    // position.
    if ((*cur != '$' && *cur != '\\') || !forms_identifier_p(pfile, false, nst)) {
      size_t len = static_cast<size_t>(cur - base);
      result = HT_NODE(ht_lookup_inline(pfile->hash_table, base, len, HT_HASHFINISH(hash, len), HT_INSERT));
      *spelling = result;
      identifier_checks(pfile, result);
      return result;
    }
  }
  // Slow path: runs of plain characters alternate with single '$' characters or UCNs until neither
  // follows.
  for (;;) {
    const unsigned char *cur = buffer->cur;
    while (ISIDNUM(*cur)) {
      NORMALIZE_STATE_UPDATE_IDNUM(nst, *cur);
      cur++;
    }
    buffer->cur = cur;
    if (!forms_identifier_p(pfile, false, nst))
      break;
  }
  size_t len = static_cast<size_t>(buffer->cur - base);
  // Two nodes are needed here: result for the name as interpreted, and spelling for the characters
  // exactly as written.
  result = _cpp_interpret_identifier(pfile, base, len);
  *spelling = cpp_lookup(pfile, base, static_cast<unsigned>(len));
  identifier_checks(pfile, result);
  return result;
}

void lex_number(cpp_reader *pfile, cpp_string *number, normalize_state *nst)
{
  cpp_buffer *buffer = pfile->buffer;
  // The caller has read the first character, a digit or a '.', so the number starts one back.
  const unsigned char *base = buffer->cur - 1;
  const cpp_options &o = pfile->opts;
  const unsigned char *cur;
  // A '$' or UCN inside a number is accepted as in an identifier, and the scan then resumes after
  // it.
  do {
    const unsigned char *start = buffer->cur;
    cur = start;
    for (;; cur++) {
      unsigned char c = *cur;
      if (ISIDNUM(c) || c == '.' || (c == '\'' && o.digit_separators)) {
      } else if ((c == '+' || c == '-') &&
                 (cur[-1] == 'e' || cur[-1] == 'E' || ((cur[-1] == 'p' || cur[-1] == 'P') && o.extended_numbers))) {
      } else {
        break;
      }
      NORMALIZE_STATE_UPDATE_IDNUM(nst, c);
    }
    // A separator cannot end a number: the quote starts a literal.
    while (o.digit_separators && cur > start && cur[-1] == '\'')
      cur--;
    // With separators enabled, the final quote of "1'000'" has been given back by now and starts
    // the next token.
    buffer->cur = cur;
  } while (forms_identifier_p(pfile, false, nst));
  size_t len = static_cast<size_t>(buffer->cur - base);
  unsigned char *dest = _cpp_unaligned_alloc(pfile, len + 1);
  memcpy(dest, base, len);
  dest[len] = '\0';
  number->len = static_cast<unsigned>(len);
  number->text = dest;
}

void warn_about_normalization_1(cpp_reader *pfile, const cpp_token *token, const normalize_state *s)
{
  {
    // The length is an upper bound that sizes the buffer. The true length is what cpp_spell_token
    // wrote, and since no NUL is added the message prints it through a precision.
    size_t sz = cpp_token_len(token);
    unsigned char *buf = XNEWVEC<unsigned char>(sz ? sz : 1);
    size_t len = static_cast<size_t>(cpp_spell_token(pfile, token, buf, false) - buf);
    cpp_warning_with_line(pfile, CPP_REASON_NORMALIZE, token->location, 0,
                          s->level == normalized_C ? "`%.*s' is not in NFKC" : "`%.*s' is not in NFC",
                          static_cast<int>(len), buf);
    free(buf);
  }
}

inline void warn_about_normalization(cpp_reader *pfile, const cpp_token *token, const normalize_state *s)
{
  // The token must have its kind, value and location by now, because the warning spells it out
  // again from them.
  if (pfile->opts.warn_normalize < s->level && !pfile->state.skipping)
    warn_about_normalization_1(pfile, token, s);
}

// ---- Literals -------------------------------------------------------------------------

cpp_ttype string_kind(const unsigned char *base, unsigned char terminator)
{
  // Just the first one or two characters are examined. A raw string without an encoding prefix
  // starts with 'R', matches none of the tests and is thus an ordinary string.
  bool str = terminator == '"';
  if (*base == 'L')
    return str ? CPP_WSTRING : CPP_WCHAR;
  if (*base == 'U')
    return str ? CPP_STRING32 : CPP_CHAR32;
  if (*base == 'u')
    return base[1] == '8' ? (str ? CPP_UTF8STRING : CPP_UTF8CHAR) : (str ? CPP_STRING16 : CPP_CHAR16);
  return str ? CPP_STRING : CPP_CHAR;
}

// The user-defined suffix after a literal ending at cur; returns the end.
const unsigned char *literal_suffix(cpp_reader *pfile, cpp_token *token, const unsigned char *cur, cpp_ttype *type,
                                    bool raw)
{
  if (pfile->opts.user_literals) {
    // A macro name directly after a literal is left for the next token, so "%"PRId64 still works
    // where PRId64 is a macro. The exception is a name with a single leading underscore, which is
    // taken as a suffix even if a macro has that name.
    if (is_macro(pfile, cur) && !(cur[0] == '_' && cur[1] != '_')) {
      if (pfile->opts.warn_literal_suffix && !pfile->state.skipping)
        cpp_warning_with_line(pfile, CPP_REASON_LITERAL_SUFFIX, token->location, 0,
                              "invalid suffix on literal; C++11 requires a space between literal and string macro");
    } else if (ISIDST(*cur)) {
      // The suffix becomes part of the literal's spelling, and the type changes to its
      // user-defined counterpart.
      for (++cur; ISIDNUM(*cur); cur++) {
      }
      if (*type == CPP_CHAR || *type == CPP_WCHAR || *type == CPP_CHAR16 || *type == CPP_CHAR32 ||
          *type == CPP_UTF8CHAR)
        *type = cpp_userdef_char_add_type(*type);
      else
        *type = cpp_userdef_string_add_type(*type);
    }
  } else if (!raw && pfile->opts.warn_cxx11_compat && is_macro(pfile, cur) && !pfile->state.skipping) {
    cpp_warning_with_line(pfile, CPP_REASON_CXX11_COMPAT, token->location, 0,
                          "C++11 requires a space between string literal and macro");
  }
  return cur;
}

// A raw string R"delim(body)delim".  cur is at the opening quote.  The line
// was cleaned, so what was written is rebuilt from the line notes: splices
// and (enabled) trigraphs are restored into a chain of pool buffers.
void lex_raw_string(cpp_reader *pfile, cpp_token *token, const unsigned char *base, const unsigned char *cur)
{
  // Text from base to cur is pending: it is the same in the cleaned line as in the source and has
  // not been copied. The chain from first to last holds the text before it, total bytes long. Each
  // time something has to be restored, the pending part is appended and base moves up to cur.
  cpp_buffer *buffer = pfile->buffer;
  const unsigned char *const orig_base = base;
  const unsigned char *const quote = cur;
  cpp_ttype type = string_kind(base, '"');
  unsigned char prefix[16];
  unsigned prefix_len = 0, suffix_len = 0;
  enum { PREFIX, BODY, SUFFIX } phase = PREFIX;
  int bad_char = 0;
  _cpp_buff *first = nullptr, *last = nullptr;
  size_t total = 0;

  // Fills what room the last buffer has before extending the chain, so a piece may be split over
  // two buffers. The pieces are joined again at the end.
  auto append = [&](const unsigned char *p, size_t len) {
    if (!len)
      return;
    if (!last) {
      first = last = _cpp_get_buff(pfile, len);
    } else if (len > BUFF_ROOM(last)) {
      size_t room = BUFF_ROOM(last);
      memcpy(last->cur, p, room);
      last->cur += room;
      p += room;
      len -= room;
      total += room;
      last = _cpp_append_extend_buff(pfile, last, len);
    }
    memcpy(last->cur, p, len);
    last->cur += len;
    total += len;
  };
  auto append_text = [&](const char *s) { append(reinterpret_cast<const unsigned char *>(s), strlen(s)); };
  // 0 go on, 1 a bad delimiter character, 2 the literal is complete.
  auto feed = [&](unsigned char c) -> int {
    switch (phase) {
    case PREFIX:
      if (c == '(') {
        phase = BODY;
        return 0;
      }
      // At most 16 delimiter characters are stored; a 17th is refused just like a character that
      // is not permitted.
      if (prefix_len < 16 && c >= '!' && c <= '~' && c != '$' && c != '(' && c != ')' && c != '@' && c != '\\' &&
          c != '`') {
        prefix[prefix_len++] = c;
        return 0;
      }
      bad_char = c;
      return 1;
    case SUFFIX:
      // With an empty delimiter both lengths are 0, so a '"' directly after the ')' completes the
      // literal.
      if (suffix_len < prefix_len && c == prefix[suffix_len]) {
        suffix_len++;
        return 0;
      }
      if (suffix_len == prefix_len && c == '"')
        return 2;
      // The character that broke the match is examined again as body text, because it may itself
      // be a ')' that opens a new attempt, as the second one does in R"a(x))a". No further backing
      // up is needed, since a delimiter cannot contain ')'.
      phase = BODY;
      [[fallthrough]];
    case BODY:
      if (c == ')') {
        phase = SUFFIX;
        suffix_len = 0;
      }
      return 0;
    }
    return 0;
  };

  cur++;
  // An overlaid line has no notes of its own: none ever matches.
  static line_note no_notes = {reinterpret_cast<const unsigned char *>(UINTPTR_MAX), '\n'};
  line_note *note = pfile->overlaid_buffer ? &no_notes : &buffer->notes[buffer->cur_note];
  // Notes before the opening quote concern text already passed. The search has no bound of its own
  // and needs a note at or beyond cur to stop.
  while (note->pos < cur)
    note++;

  int status = 0;
  for (;;) {
    bool taken = false;
    unsigned char c = 0;
    // Restore what cleaning removed at this position.
    for (; status == 0 && note->pos == cur; note++) {
      unsigned t = note->type;
      bool splice = false;
      // A splice, where ' ' marks one with white space between the backslash and the newline. The
      // backslash is restored here and the line end further down.
      if (t == '\\' || t == ' ') {
        append(base, static_cast<size_t>(cur - base));
        base = cur;
        append_text("\\");
        status = feed('\\');
        splice = true;
      } else if (t == 0) {
      } else if (_cpp_trigraph_map[t]) {
        // The note is cleared even when trigraphs are disabled. In that case the text was not
        // replaced and nothing has to be restored.
        note->type = 0;  // nothing to report any more
        if (!pfile->opts.trigraphs)
          continue;
        append(base, static_cast<size_t>(cur - base));
        base = cur;
        append_text("??");
        status = feed('?');
        if (!status)
          status = feed('?');
        if (t == '/' && note[1].pos == cur) {
          // The backslash it became ended the line.
          note++;
          if (note->type != '\\' && note->type != ' ')
            CPP_INTERNAL_ERROR(pfile);
          t = note->type;
          append_text("/");
          if (!status)
            status = feed('/');
          splice = true;
        } else {
          base = cur + 1;
          c = static_cast<unsigned char>(t);
          append(&c, 1);
          taken = true;
          // The break bypasses the loop's own increment, so the note is stepped over by hand.
          note++;
          break;
        }
      } else {
        CPP_INTERNAL_ERROR(pfile);
      }
      if (splice && !status) {
        if (t == ' ') {
          append_text(" ");
          status = feed(' ');
        }
        if (!status) {
          append_text("\n");
          status = feed('\n');
        }
      }
    }
    if (status == 1)
      break;

    if (!taken)
      c = *cur;
    cur++;
    // A real line end; one that came from a splice has been dealt with among the notes above.
    if (!taken && c == '\n') {
      if (phase == PREFIX) {
        bad_char = '\n';
        status = 1;
        break;
      }
      cur--;
      // Inside a directive, or on the buffer's last line while macro arguments are collected, no
      // further line may be fetched. status stays 0, so the text read so far becomes a CPP_OTHER
      // token.
      if (pfile->state.in_directive || (pfile->state.parsing_args && buffer->next_line >= buffer->rlimit)) {
        type = CPP_OTHER;
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, token->location, 0, "unterminated raw string");
        break;
      }
      append(base, static_cast<size_t>(cur - base + 1));
      // The result can be ignored: the delimiter is complete by now, and a newline in either later
      // phase leads back to the body with 0.
      feed('\n');
      // Ends the line in the way _cpp_lex_direct does. The pending text has been copied first, so
      // nothing still refers to the old line when the next one is fetched.
      buffer->cur = cur;
      if (buffer->cur < buffer->rlimit)
        increment_line(pfile, 0);
      buffer->need_line = true;
      _cpp_process_line_notes(pfile, false);
      if (!_cpp_get_fresh_line(pfile)) {
        // The location is kept for the message, since the token turns into an end-of-file token
        // with a location of its own.
        source_location src_loc = token->location;
        token->kind = CPP_EOF;
        token->flags = LINE_START;
        token->location = pfile->line_table->highest_line;
        if (first)
          _cpp_release_buff(pfile, first);
        cpp_error_with_line(pfile, CPP_LEVEL_ERROR, src_loc, 0, "unterminated raw string");
        return;
      }
      // Fetching a line may change the current buffer, so each pointer into it is loaded afresh.
      buffer = pfile->buffer;
      cur = base = buffer->cur;
      note = &buffer->notes[buffer->cur_note];
      continue;
    }
    // When the literal is complete, cur is already one past the closing quote.
    status = feed(c);
    if (status)
      break;
  }

  if (status == 1) {
    unsigned col = buf_column(buffer, cur) + 1;
    // A full delimiter means that the character was refused for the length, unless it was the
    // newline, which has its own message.
    if (prefix_len == 16 && bad_char != '\n')
      cpp_error_with_line(pfile, CPP_LEVEL_ERROR, token->location, col,
                          "raw string delimiter longer than 16 characters");
    else if (bad_char == '\n')
      cpp_error_with_line(pfile, CPP_LEVEL_ERROR, token->location, col, "invalid new-line in raw string delimiter");
    else
      cpp_error_with_line(pfile, CPP_LEVEL_ERROR, token->location, col,
                          "invalid character '%c' in raw string delimiter", bad_char);
    if (first)
      _cpp_release_buff(pfile, first);
    // Goes back to the quote and makes a token of the prefix alone, so lexing resumes with an
    // ordinary string. quote is still valid, because a line end within the delimiter stops the
    // scan before another line is fetched.
    buffer->cur = quote;
    create_literal(pfile, token, orig_base, static_cast<size_t>(quote - orig_base), CPP_OTHER);
    return;
  }

  if (type != CPP_OTHER)
    cur = literal_suffix(pfile, token, cur, &type, true);
  // No chain means that nothing was restored and no line was crossed: base has not moved, and the
  // literal can be copied straight from the line.
  if (!first) {
    create_literal(pfile, token, base, static_cast<size_t>(cur - base), type);
  } else {
    size_t rest = static_cast<size_t>(cur - base);
    size_t len = total + rest;
    unsigned char *dest = _cpp_unaligned_alloc(pfile, len + 1);
    size_t off = 0;
    // The final text is the chain's bytes followed by the pending part after base. The chain may
    // be released only after it has been copied.
    for (_cpp_buff *b = first; b; b = b->next) {
      size_t n = static_cast<size_t>(b->cur - b->base);
      memcpy(dest + off, b->base, n);
      off += n;
      if (b == last)
        break;
    }
    memcpy(dest + off, base, rest);
    dest[len] = '\0';
    _cpp_release_buff(pfile, first);
    token->kind = type;
    token->value.str.len = static_cast<unsigned>(len);
    token->value.str.text = dest;
  }
  buffer->cur = cur;
}

// A character or string literal, or a header name, starting at base (its
// prefix included).
void lex_string(cpp_reader *pfile, cpp_token *token, const unsigned char *base)
{
  const unsigned char *cur = base;
  unsigned char terminator = *cur++;
  if (terminator == 'L' || terminator == 'U') {
    terminator = *cur++;
  } else if (terminator == 'u') {
    terminator = *cur++;
    if (terminator == '8')
      terminator = *cur++;
  }
  // At this point cur is just past the 'R', which is the opening quote where lex_raw_string
  // expects it.
  if (terminator == 'R') {
    lex_raw_string(pfile, token, base, cur);
    return;
  }
  cpp_ttype type;
  if (terminator == '"' || terminator == '\'') {
    type = string_kind(base, terminator);
  } else {
    // Anything but a quote here is the '<' that _cpp_lex_direct passes while header names are
    // expected.
    terminator = '>';
    type = CPP_HEADER_NAME;
  }

  bool saw_nul = false;
  for (;;) {
    unsigned char c = *cur++;
    // A backslash protects the character after it, so \" does not end a string. In a header name
    // it is an ordinary character. Before a newline it protects nothing, because the newline has
    // to stop the scan.
    if (c == '\\' && !pfile->state.angled_headers && *cur != '\n') {
      cur++;
    } else if (c == terminator) {
      break;
    } else if (c == '\n') {
      cur--;
      // An unterminated header name is an ordinary '<'.
      if (terminator == '>') {
        // buffer->cur has not been touched, so the caller can go on to examine the characters
        // after '<' as an operator.
        token->kind = CPP_LESS;
        return;
      }
      // The rest of the line becomes the token's text, and the newline stays unread.
      type = CPP_OTHER;
      break;
    } else if (c == '\0') {
      saw_nul = true;
    }
  }
  if (saw_nul && !pfile->state.skipping)
    cpp_error(pfile, CPP_LEVEL_WARNING, "null character(s) preserved in literal");
  if (type == CPP_OTHER && pfile->opts.lang != LANG_ASM)
    cpp_error(pfile, CPP_LEVEL_PEDWARN, "missing terminating %c character", static_cast<int>(terminator));
  // An unterminated literal stops at the newline, where no suffix can follow.
  if (type != CPP_OTHER)
    cur = literal_suffix(pfile, token, cur, &type, false);
  pfile->buffer->cur = cur;
  create_literal(pfile, token, base, static_cast<size_t>(cur - base), type);
}

}  // namespace

// ---- Block comments -------------------------------------------------------------------

bool _cpp_skip_block_comment(cpp_reader *pfile)
{
  // Returns true when the text runs out before the comment is closed. On entry the position is at
  // the '*' of the opening.
  cpp_buffer *buffer = pfile->buffer;
  const unsigned char *cur = buffer->cur;
  cur++;
  if (*cur == '/')
    cur++;
  for (;;) {
    unsigned char c = *cur++;
    if (c == '/') {
      // Stopping at slashes and looking back one character finds the end without a separate state
      // for the '*'.
      if (cur[-2] == '*')
        break;
      if (pfile->opts.warn_comments && cur[0] == '*' && cur[1] != '/') {
        buffer->cur = cur;
        cpp_warning_with_line(pfile, CPP_REASON_COMMENTS, pfile->line_table->highest_line, buf_column(buffer, cur),
                              "\"/*\" within comment");
      }
    } else if (c == '\n') {
      // The newline is left unread, so that the notes up to it are handled and the caller can
      // finish the line if the text ends here.
      buffer->cur = cur - 1;
      // An overlaid line (a directive of traditional mode) is all the
      // text there is, and its notes belong to the buffer beneath.
      if (pfile->overlaid_buffer)
        return true;
      _cpp_process_line_notes(pfile, true);
      // A comment cannot run on beyond the buffer it began in.
      if (buffer->next_line >= buffer->rlimit)
        return true;
      // The next line must be cleaned before it is scanned. Its length then serves as the column
      // hint for the new line in the line table, and cur has to be reloaded.
      _cpp_clean_line(pfile);
      unsigned cols = static_cast<unsigned>(buffer->next_line - buffer->line_base);
      increment_line(pfile, cols);
      cur = buffer->cur;
    }
  }
  buffer->cur = cur;
  if (!pfile->overlaid_buffer)
    _cpp_process_line_notes(pfile, true);
  return false;
}

// ---- One token --------------------------------------------------------------------------

cpp_token *_cpp_lex_direct(cpp_reader *pfile)
{
  // Fills the slot at cur_token, which must be available on entry. Line ends and unsaved comments
  // loop back through the labels below, so one call yields one token however much it skips.
  cpp_token *result = pfile->cur_token++;
  if (result == pfile->temp_slot)
    pfile->temp_slot = nullptr;
  cpp_buffer *buffer;
  // Survives jumps to later lines, so a fall-through comment reaches the next token even when that
  // starts on another line. Only names pass it on, through AFTER_FALLTHROUGH.
  bool fallthrough = false;
  const unsigned char *comment_start;
  unsigned char c;

fresh_line:
  result->flags = 0;
  buffer = pfile->buffer;
  if (!buffer || buffer->need_line) {
    if (pfile->state.in_deferred_pragma) {
      result->kind = CPP_PRAGMA_EOL;
      pfile->state.in_deferred_pragma = 0;
      if (!pfile->state.pragma_allow_expansion)
        pfile->state.prevent_expansion--;
      return result;
    }
    if (!_cpp_get_fresh_line(pfile)) {
      result->kind = CPP_EOF;
      // In a directive the end of the line takes the location of its
      // newline, so that a complaint about a missing token points there.
      if (!pfile->state.in_directive) {
        result->location = pfile->line_table->highest_line;
        result->flags = LINE_START;
      } else {
        result->location = pfile->directive_eol_location;
      }
      return result;
    }
    // A comment at the end of one buffer says nothing about the first token of another.
    if (buffer != pfile->buffer)
      fallthrough = false;
    // Each new line starts again at the first token slot and overwrites the tokens before it.
    // Whoever holds pointers to tokens across lines must have keep_tokens set.
    if (!pfile->keep_tokens) {
      pfile->cur_run = &pfile->base_run;
      result = pfile->base_run.base;
      if (result == pfile->temp_slot)
        pfile->temp_slot = nullptr;
      pfile->cur_token = result + 1;
      _cpp_reuse_token_runs(pfile);
    }
    result->flags = LINE_START;
    // While macro arguments are being collected, a line end between tokens counts as white space.
    if (pfile->state.parsing_args == 2)
      result->flags |= AFTER_WHITE;
  }
  buffer = pfile->buffer;

update_tokens_line:
  // Taken again after each skipped comment, because the comment may have moved highest_line on.
  result->location = pfile->line_table->highest_line;

skip_white:
  // Notes have to be handled before the character at their position is read, as a splice there
  // changes the line that the next token belongs to.
  if (buffer->cur >= buffer->notes[buffer->cur_note].pos && !pfile->overlaid_buffer) {
    _cpp_process_line_notes(pfile, false);
    result->location = pfile->line_table->highest_line;
  }
  c = *buffer->cur++;
  // White space and line ends are skipped before the token's location is
  // taken: only the character that starts the token needs one.
  if (is_nvspace(c)) {
    result->flags |= AFTER_WHITE;
    skip_whitespace(pfile, c);
    goto skip_white;
  }
  if (c == '\n') {
    // The end of a directive takes the newline's place (before the line
    // moves on).
    if (pfile->state.in_directive)
      pfile->directive_eol_location = position_for_column(pfile->line_table, buf_column(buffer, buffer->cur));
    // At the end of the buffer no further line follows, so none is started in the line table.
    if (buffer->cur < buffer->rlimit)
      increment_line(pfile, 0);
    buffer->need_line = true;
    goto fresh_line;
  }
  if (pfile->forced_token_location)
    result->location = *pfile->forced_token_location;
  else
    result->location = position_for_column(pfile->line_table, buf_column(buffer, buffer->cur));

  switch (c) {
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9': {
    normalize_state nst = INITIAL_NORMALIZE_STATE;
    result->kind = CPP_NUMBER;
    lex_number(pfile, &result->value.str, &nst);
    warn_about_normalization(pfile, result, &nst);
    break;
  }

  case 'L':
  case 'u':
  case 'U':
  case 'R':
    // These letters begin a literal only if the right characters follow and the language allows
    // the prefix: u8"x" and LR"(x)" do, while a lone u8 is a name. A failed test consumes nothing
    // and falls through to the identifier case.
    if (c == 'L' || pfile->opts.rliterals || (c != 'R' && pfile->opts.uliterals)) {
      const unsigned char *p = buffer->cur;
      if ((p[0] == '\'' && c != 'R') || p[0] == '"' ||
          (p[0] == 'R' && c != 'R' && p[1] == '"' && pfile->opts.rliterals) ||
          (p[0] == '8' && c == 'u' &&
           (p[1] == '"' || (p[1] == '\'' && pfile->opts.utf8_char_literals) ||
            (p[1] == 'R' && p[2] == '"' && pfile->opts.rliterals)))) {
        lex_string(pfile, result, buffer->cur - 1);
        break;
      }
    }
    [[fallthrough]];
  case '_':
  case 'a':
  case 'b':
  case 'c':
  case 'd':
  case 'e':
  case 'f':
  case 'g':
  case 'h':
  case 'i':
  case 'j':
  case 'k':
  case 'l':
  case 'm':
  case 'n':
  case 'o':
  case 'p':
  case 'q':
  case 'r':
  case 's':
  case 't':
  case 'v':
  case 'w':
  case 'x':
  case 'y':
  case 'z':
  case 'A':
  case 'B':
  case 'C':
  case 'D':
  case 'E':
  case 'F':
  case 'G':
  case 'H':
  case 'I':
  case 'J':
  case 'K':
  case 'M':
  case 'N':
  case 'O':
  case 'P':
  case 'Q':
  case 'S':
  case 'T':
  case 'V':
  case 'W':
  case 'X':
  case 'Y':
  case 'Z': {
    normalize_state nst = INITIAL_NORMALIZE_STATE;
    result->kind = CPP_NAME;
    result->value.node.node = lex_identifier(pfile, buffer->cur - 1, false, &nst, &result->value.node.spelling);
    warn_about_normalization(pfile, result, &nst);
    cpp_hashnode *node = result->value.node.node;
    // Named operators such as "and" in C++ become the operator's kind, which their node keeps in
    // directive_index. The node stays in the token's value, along with its spelling.
    if (node->flags & NODE_OPERATOR) {
      result->flags |= NAMED_OPERATOR;
      result->kind = static_cast<cpp_ttype>(node->directive_index);
    }
    if (fallthrough)
      result->flags |= AFTER_FALLTHROUGH;
    break;
  }

  case '\'':
  case '"':
    lex_string(pfile, result, buffer->cur - 1);
    break;

  case '/':
    if (*buffer->cur == '*') {
      // Points at the comment's second character, which is the form that fallthrough_comment_p and
      // save_comment expect.
      comment_start = buffer->cur;
      if (_cpp_skip_block_comment(pfile))
        cpp_error(pfile, CPP_LEVEL_ERROR, "unterminated comment");
    } else if (*buffer->cur == '/' && !pfile->opts.traditional) {
      comment_start = buffer->cur;
      // Headers marked as system headers get none of the dialect complaints below. comments_warned
      // belongs to the buffer, so each one can complain once.
      if (!buffer->sysp) {
        c_lang lang = pfile->opts.lang;
        if (lang == LANG_ZUNC89 && pfile->opts.pedantic) {
          if (!buffer->comments_warned) {
            cpp_error(pfile, CPP_LEVEL_PEDWARN, "C++ style comments are not allowed in ISO C90");
            cpp_error(pfile, CPP_LEVEL_PEDWARN, "(this will be reported only once per input file)");
            buffer->comments_warned = 1;
          }
        } else if (pfile->opts.warn_c90_c99_compat > 0 && !pfile->opts.cplusplus) {
          if (!buffer->comments_warned) {
            cpp_error(pfile, CPP_LEVEL_WARNING, "C++ style comments are incompatible with C90");
            cpp_error(pfile, CPP_LEVEL_WARNING, "(this will be reported only once per input file)");
            buffer->comments_warned = 1;
          }
        } else if (lang == LANG_STDC89 || lang == LANG_STDC94) {
          // Valid C90 such as a//*b*/c, a // in a directive or in a
          // skipped group: the first '/' is a division.
          if (buffer->cur[1] == '*' || pfile->state.in_directive || pfile->state.skipping) {
            // Only the first '/' has been consumed, so the second is lexed by itself in the next
            // call.
            result->kind = CPP_SLASH;
            break;
          }
          if (!buffer->comments_warned) {
            cpp_error(pfile, CPP_LEVEL_ERROR, "C++ style comments are not allowed in ISO C90");
            cpp_error(pfile, CPP_LEVEL_ERROR, "(this will be reported only once per input file)");
            buffer->comments_warned = 1;
          }
        }
      }
      if (skip_line_comment(pfile) && pfile->opts.warn_comments)
        cpp_warning(pfile, CPP_REASON_COMMENTS, "multi-line comment");
    } else if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = CPP_SLASH_ASSIGN;
      break;
    } else {
      result->kind = CPP_SLASH;
      break;
    }

    // The flag is set but not cleared here, so an ordinary comment after a fall-through comment
    // does not cancel it.
    if (fallthrough_comment_p(pfile, comment_start))
      fallthrough = true;
    if (pfile->cb.comment_seen)
      pfile->cb.comment_seen(pfile, result->location, comment_start - 1,
                             static_cast<size_t>(buffer->cur - comment_start + 1));
    // An unsaved comment counts as white space, and the search for a token continues after it.
    if (!pfile->state.save_comments) {
      result->flags |= AFTER_WHITE;
      goto update_tokens_line;
    }
    save_comment(pfile, result, comment_start, *comment_start == '/', fallthrough);
    break;

  case '<':
    if (pfile->state.angled_headers) {
      lex_string(pfile, result, buffer->cur - 1);
      // CPP_LESS means that no '>' was found on the line. The '<' is then lexed as an operator,
      // with the position still just behind it.
      if (result->kind != CPP_LESS)
        break;
    }
    result->kind = CPP_LESS;
    if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = CPP_LESS_EQUAL;
    } else if (*buffer->cur == '<') {
      buffer->cur++;
      result->kind = CPP_SHIFT_LEFT;
      if (*buffer->cur == '=') {
        buffer->cur++;
        result->kind = CPP_SHIFT_LEFT_ASSIGN;
      }
    } else if (pfile->opts.digraphs) {
      if (*buffer->cur == ':') {
        // In C++11 and later "<::" is '<' and '::' unless a third ':' or
        // a '>' follows (the template argument list of a global name).
        const cpp_options &o = pfile->opts;
        // "<::std" gives '<' and leaves "::" for the next call, whereas "<::>" gives the digraphs
        // for '[' and ']'.
        if (o.cplusplus && o.lang != LANG_ZUNCXX && o.lang != LANG_CXX98 && buffer->cur[1] == ':' &&
            buffer->cur[2] != ':' && buffer->cur[2] != '>')
          break;
        buffer->cur++;
        result->flags |= SPELLED_DIGRAPH;
        result->kind = CPP_OPEN_BRACKET;
      } else if (*buffer->cur == '%') {
        buffer->cur++;
        result->flags |= SPELLED_DIGRAPH;
        result->kind = CPP_OPEN_BRACE;
      }
    }
    break;

  case '>':
    result->kind = CPP_GREATER;
    if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = CPP_GREATER_EQUAL;
    } else if (*buffer->cur == '>') {
      buffer->cur++;
      result->kind = CPP_SHIFT_RIGHT;
      if (*buffer->cur == '=') {
        buffer->cur++;
        result->kind = CPP_SHIFT_RIGHT_ASSIGN;
      }
    }
    break;

  case '%':
    result->kind = CPP_PERCENT;
    if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = CPP_PERCENT_ASSIGN;
    } else if (pfile->opts.digraphs) {
      if (*buffer->cur == ':') {
        buffer->cur++;
        result->flags |= SPELLED_DIGRAPH;
        result->kind = CPP_POUND;
        // Both characters are tested before either is taken, so in "%:%" the last '%' remains a
        // token of its own.
        if (buffer->cur[0] == '%' && buffer->cur[1] == ':') {
          buffer->cur += 2;
          result->kind = CPP_POUND_POUND;
        }
        // Token slots are reused, so the index is reset here instead of keeping what the previous
        // token left.
        result->value.paste_index = 0;
      } else if (*buffer->cur == '>') {
        buffer->cur++;
        result->flags |= SPELLED_DIGRAPH;
        result->kind = CPP_CLOSE_BRACE;
      }
    }
    break;

  case '.':
    result->kind = CPP_DOT;
    // lex_number starts one character back, so the '.' of ".5" becomes part of the number.
    if (ISDIGIT(*buffer->cur)) {
      normalize_state nst = INITIAL_NORMALIZE_STATE;
      result->kind = CPP_NUMBER;
      lex_number(pfile, &result->value.str, &nst);
      warn_about_normalization(pfile, result, &nst);
    } else if (buffer->cur[0] == '.' && buffer->cur[1] == '.') {
      buffer->cur += 2;
      result->kind = CPP_ELLIPSIS;
    } else if (*buffer->cur == '*' && pfile->opts.cplusplus) {
      buffer->cur++;
      result->kind = CPP_DOT_STAR;
    }
    break;

  case '+':
    result->kind = CPP_PLUS;
    if (*buffer->cur == '+') {
      buffer->cur++;
      result->kind = CPP_PLUS_PLUS;
    } else if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = CPP_PLUS_ASSIGN;
    }
    break;

  case '-':
    result->kind = CPP_MINUS;
    if (*buffer->cur == '>') {
      buffer->cur++;
      result->kind = CPP_ARROW;
      // In C the same text gives '->' followed by '*'.
      if (*buffer->cur == '*' && pfile->opts.cplusplus) {
        buffer->cur++;
        result->kind = CPP_ARROW_STAR;
      }
    } else if (*buffer->cur == '-') {
      buffer->cur++;
      result->kind = CPP_MINUS_MINUS;
    } else if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = CPP_MINUS_ASSIGN;
    }
    break;

  case '&':
    result->kind = CPP_AMP;
    if (*buffer->cur == '&') {
      buffer->cur++;
      result->kind = CPP_AMP_AMP;
    } else if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = CPP_AMP_ASSIGN;
    }
    break;

  case '|':
    result->kind = CPP_BAR;
    if (*buffer->cur == '|') {
      buffer->cur++;
      result->kind = CPP_BAR_BAR;
    } else if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = CPP_BAR_ASSIGN;
    }
    break;

  case ':':
    result->kind = CPP_COLON;
    if (*buffer->cur == ':' && pfile->opts.cplusplus) {
      buffer->cur++;
      result->kind = CPP_COLON_COLON;
    } else if (*buffer->cur == '>' && pfile->opts.digraphs) {
      buffer->cur++;
      result->flags |= SPELLED_DIGRAPH;
      result->kind = CPP_CLOSE_BRACKET;
    }
    break;

  case '*':
    // The comma expression consumes the '=' and then yields the kind for the longer operator; the
    // cases below work likewise.
    result->kind = *buffer->cur == '=' ? (buffer->cur++, CPP_STAR_ASSIGN) : CPP_STAR;
    break;
  case '=':
    result->kind = *buffer->cur == '=' ? (buffer->cur++, CPP_EQUAL_EQUAL) : CPP_ASSIGN;
    break;
  case '!':
    result->kind = *buffer->cur == '=' ? (buffer->cur++, CPP_NOT_EQUAL) : CPP_NOT;
    break;
  case '^':
    result->kind = *buffer->cur == '=' ? (buffer->cur++, CPP_CARET_ASSIGN) : CPP_CARET;
    break;
  case '#':
    result->kind = *buffer->cur == '#' ? (buffer->cur++, CPP_POUND_POUND) : CPP_POUND;
    result->value.paste_index = 0;
    break;

  case '?':
    result->kind = CPP_QUESTION;
    break;
  case '~':
    result->kind = CPP_TILDE;
    break;
  case ',':
    result->kind = CPP_COMMA;
    break;
  case '(':
    result->kind = CPP_OPEN_PAREN;
    break;
  case ')':
    result->kind = CPP_CLOSE_PAREN;
    break;
  case '[':
    result->kind = CPP_OPEN_BRACKET;
    break;
  case ']':
    result->kind = CPP_CLOSE_BRACKET;
    break;
  case '{':
    result->kind = CPP_OPEN_BRACE;
    break;
  case '}':
    result->kind = CPP_CLOSE_BRACE;
    break;
  case ';':
    result->kind = CPP_SEMICOLON;
    break;
  case '@':
    result->kind = CPP_AT_SIGN;
    break;

  case '$':
  case '\\': {
    // Steps back because forms_identifier_p examines the character at the current position. If it
    // declines, the character is consumed again and becomes a token of its own.
    const unsigned char *base = --buffer->cur;
    normalize_state nst = INITIAL_NORMALIZE_STATE;
    if (forms_identifier_p(pfile, true, &nst)) {
      result->kind = CPP_NAME;
      result->value.node.node = lex_identifier(pfile, base, true, &nst, &result->value.node.spelling);
      warn_about_normalization(pfile, result, &nst);
      break;
    }
    buffer->cur++;
    create_literal(pfile, result, base, 1, CPP_OTHER);
    break;
  }

  default:
    // Any byte without a case of its own, such as a backquote, becomes a CPP_OTHER token one byte
    // long.
    create_literal(pfile, result, buffer->cur - 1, 1, CPP_OTHER);
    break;
  }

  // The token's range, from its first to its last column.  Once the line
  // table no longer packs ranges into locations (files of millions of
  // lines) a range would cost an ad-hoc entry per token, kept as long as
  // the table: such tokens keep their first column only.
  buffer = pfile->buffer;
  if (result->location > BUILTINS_LOCATION && result->location < LINE_MAP_MAX_LOCATION_WITH_PACKED_RANGES &&
      result->kind != CPP_EOF && buffer) {
    // Notes passed within the token are handled first, so that the end position is computed on the
    // line where the token ends.
    if (buffer->cur >= buffer->notes[buffer->cur_note].pos && !pfile->overlaid_buffer)
      _cpp_process_line_notes(pfile, false);
    // The position is one past the token's last character, which makes this the column of that
    // last character.
    source_location finish = position_for_column(pfile->line_table, buf_column(buffer, buffer->cur));
    result->location = combine_range(pfile->line_table, result->location, finish);
  }
  return result;
}

// Finds or creates the node for a name held in memory, reading up to the first character that
// cannot belong to an identifier, such as the closing NUL. UCNs and '$' end the name here, unlike
// in lex_identifier. The hash steps match the ones there, so both reach the same node.
cpp_hashnode *_cpp_lex_identifier(cpp_reader *pfile, const char *name)
{
  const unsigned char *base = reinterpret_cast<const unsigned char *>(name);
  const unsigned char *cur = base;
  unsigned hash = 0;
  while (ISIDNUM(*cur)) {
    hash = HT_HASHSTEP(hash, *cur);
    cur++;
  }
  size_t len = static_cast<size_t>(cur - base);
  cpp_hashnode *node = HT_NODE(ht_lookup_with_hash(pfile->hash_table, base, len, HT_HASHFINISH(hash, len), HT_INSERT));
  identifier_checks(pfile, node);
  return node;
}

// The table stays part of the reader and is filled by save_comment, so it gains entries only while
// comments are being saved. Its entries array may move when a later comment makes it grow; do not
// keep pointers into it while lexing goes on.
cpp_comment_table *cpp_get_comments(cpp_reader *pfile)
{
  return &pfile->comments;
}
