// Line cleaning, the buffer pool and the token stream.
//
// A physical line becomes a logical line in place: backslash-newlines are
// removed and (when enabled) trigraphs replaced by copying the rest of the
// line over them; a line without a splice, trigraph or carriage return is
// only scanned.  Each change leaves a line note {position in the cleaned
// text, kind}, so that line numbers, trigraph warnings and raw strings can
// still see what was written.  Every input text ends in a newline
// sentinel; the lexer therefore never checks the end inside a line.
#include "internal.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

unsigned char _cpp_trigraph_map[256];

// ---- The line search -----------------------------------------------------------------

namespace {

// '\n', '\r', '\\' and '?'.
unsigned char line_special[256];

}  // namespace

const unsigned char *search_line_acc_char(const unsigned char *s, const unsigned char *)
{
  while (!line_special[*s])
    s++;
  return s;
}

// Sixteen bytes at a time, reading only inside [s, end]: the first block
// is read unaligned at s itself, the following ones aligned, and the bytes
// of a last partial block one at a time.  So the search never reads before
// the buffer's start, whatever its alignment, nor past its newline
// sentinel.
const unsigned char *search_line_sse2(const unsigned char *s, const unsigned char *end)
{
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i bs = _mm_set1_epi8('\\');
  const __m128i qm = _mm_set1_epi8('?');
  auto specials = [&](__m128i data) {
    __m128i t = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(data, nl), _mm_cmpeq_epi8(data, cr)),
                             _mm_or_si128(_mm_cmpeq_epi8(data, bs), _mm_cmpeq_epi8(data, qm)));
    return static_cast<unsigned>(_mm_movemask_epi8(t));
  };
  if (s + 16 <= end + 1) {
    unsigned mask = specials(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
    if (mask)
      return s + __builtin_ctz(mask);
    s = reinterpret_cast<const unsigned char *>((reinterpret_cast<uintptr_t>(s) + 16) & ~uintptr_t(15));
    while (s + 16 <= end + 1) {
      mask = specials(_mm_load_si128(reinterpret_cast<const __m128i *>(s)));
      if (mask)
        return s + __builtin_ctz(mask);
      s += 16;
    }
  }
#endif
  return search_line_acc_char(s, end);
}

const unsigned char *(*search_line_fast)(const unsigned char *, const unsigned char *) = search_line_acc_char;

void _cpp_init_lexer()
{
  static const char trigraphs[] = "=#([/\\)]'^<{!|>}-~";
  for (const char *p = trigraphs; *p; p += 2)
    _cpp_trigraph_map[static_cast<unsigned char>(p[0])] = static_cast<unsigned char>(p[1]);
  for (unsigned char c : {'\n', '\r', '\\', '?'})
    line_special[c] = 1;
  search_line_fast = search_line_sse2;
}

// ---- Line cleaning -----------------------------------------------------------------------

namespace {

void add_line_note(cpp_buffer *buffer, const unsigned char *pos, unsigned int type)
{
  if (buffer->notes_used == buffer->notes_cap) {
    buffer->notes_cap = buffer->notes_cap * 2 + 200;
    buffer->notes = XRESIZEVEC<line_note>(buffer->notes, buffer->notes_cap);
  }
  buffer->notes[buffer->notes_used].pos = pos;
  buffer->notes[buffer->notes_used].type = type;
  buffer->notes_used++;
}

inline bool is_nvspace(unsigned char c)
{
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\0';
}

// Inside a comment only "??/" is reported: when converted, if the
// backslash it became ended the line (a splice note at the same place);
// when not, if only blanks stand between it and the end of the line.
bool warn_in_comment(cpp_reader *pfile, const line_note *note)
{
  if (note->type != '/')
    return false;
  if (pfile->opts.trigraphs)
    return note[1].pos == note->pos;
  const unsigned char *p = note->pos + 3;
  while (is_nvspace(*p))
    p++;
  return *p == '\n' && p < note[1].pos;
}

}  // namespace

void _cpp_free_line_notes(cpp_buffer *buffer)
{
  free(buffer->notes);
  buffer->notes = nullptr;
  buffer->notes_used = buffer->notes_cap = 0;
}

void _cpp_clean_line(cpp_reader *pfile)
{
  cpp_buffer *buffer = pfile->buffer;
  buffer->cur_note = buffer->notes_used = 0;
  buffer->cur = buffer->line_base = buffer->next_line;
  buffer->need_line = false;
  const unsigned char *s = buffer->next_line;
  // The cleaned text is written in place; only buffers that need cleaning
  // are written to before their end of line.
  unsigned char *d;

  if (buffer->from_stage3) {
    while (*s != '\n' && *s != '\r')
      s++;
    d = const_cast<unsigned char *>(s);
    if (*s == '\r' && s != buffer->rlimit && s[1] == '\n')
      s++;
    goto done;
  }

  {
    const unsigned char *pbackslash = nullptr;
    unsigned char c;
    for (;;) {
      s = search_line_fast(s, buffer->rlimit);
      c = *s;
      if (c == '\\') {
        pbackslash = s++;
        continue;
      }
      if (c == '?') {
        if (s[1] == '?' && _cpp_trigraph_map[s[2]]) {
          add_line_note(buffer, s, s[2]);
          if (pfile->opts.trigraphs) {
            d = const_cast<unsigned char *>(s);
            *d = _cpp_trigraph_map[s[2]];
            s += 2;
            goto slow_path;
          }
        }
        s++;
        continue;
      }
      break;
    }

    // A line end.
    d = const_cast<unsigned char *>(s);
    if (s == buffer->rlimit)
      goto done;
    if (c == '\r' && s[1] == '\n') {
      s++;
      if (s == buffer->rlimit)
        goto done;
    }
    if (!pbackslash)
      goto done;
    {
      unsigned char *p = d;
      while (p != buffer->next_line && is_nvspace(p[-1]))
        p--;
      if (p == buffer->next_line || p[-1] != '\\')
        goto done;
      add_line_note(buffer, p - 1, p != d ? ' ' : '\\');
      d = p - 2;
      buffer->next_line = p - 1;
    }
  }

slow_path:
  for (;;) {
    unsigned char c = *++s;
    *++d = c;
    if (c == '\n' || c == '\r') {
      if (c == '\r' && s != buffer->rlimit && s[1] == '\n')
        s++;
      if (s == buffer->rlimit)
        break;
      unsigned char *p = d;
      while (p != buffer->next_line && is_nvspace(p[-1]))
        p--;
      if (p == buffer->next_line || p[-1] != '\\')
        break;
      add_line_note(buffer, p - 1, p != d ? ' ' : '\\');
      d = p - 2;
      buffer->next_line = p - 1;
    } else if (c == '?' && s[1] == '?' && _cpp_trigraph_map[s[2]]) {
      add_line_note(buffer, d, s[2]);
      if (pfile->opts.trigraphs) {
        *d = _cpp_trigraph_map[s[2]];
        s += 2;
      }
    }
  }

done:
  // The sentinel of a text pushed by the client may be read-only: write it
  // only where it changes something.
  if (*d != '\n')
    *d = '\n';
  add_line_note(buffer, d + 1, '\n');
  buffer->next_line = s + 1;
}

void _cpp_process_line_notes(cpp_reader *pfile, int in_comment)
{
  cpp_buffer *buffer = pfile->buffer;
  for (;;) {
    line_note *note = &buffer->notes[buffer->cur_note];
    if (note->pos > buffer->cur)
      break;
    buffer->cur_note++;
    unsigned col = static_cast<unsigned>(note->pos - buffer->line_base + 1);
    if (note->type == '\\' || note->type == ' ') {
      if (note->type == ' ' && !in_comment)
        cpp_error_with_line(pfile, CPP_LEVEL_WARNING, pfile->line_table->highest_line, col,
                            "backslash and newline separated by space");
      if (buffer->next_line > buffer->rlimit) {
        // The last line of a file without a final newline may hold a
        // splice: only one with nothing after it ends the file.
        if (*note->pos == '\n')
          cpp_error_with_line(pfile, CPP_LEVEL_PEDWARN, pfile->line_table->highest_line, col,
                              "backslash-newline at end of file");
        buffer->next_line = buffer->rlimit;
      }
      buffer->line_base = note->pos;
      const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(pfile->line_table);
      if (map)
        linemap_line_start(pfile->line_table, SOURCE_LINE(map, pfile->line_table->highest_line) + 1, 0);
    } else if (_cpp_trigraph_map[note->type]) {
      if (pfile->opts.warn_trigraphs && (!in_comment || warn_in_comment(pfile, note))) {
        if (pfile->opts.trigraphs)
          cpp_warning_with_line(pfile, CPP_REASON_TRIGRAPHS, pfile->line_table->highest_line, col,
                                "trigraph ??%c converted to %c", static_cast<int>(note->type),
                                static_cast<int>(_cpp_trigraph_map[note->type]));
        else
          cpp_warning_with_line(pfile, CPP_REASON_TRIGRAPHS, pfile->line_table->highest_line, col,
                                "trigraph ??%c ignored, use -trigraphs to enable", static_cast<int>(note->type));
      }
    } else if (note->type == 0) {
      // Already handled (a raw string restored it).
    } else {
      CPP_INTERNAL_ERROR(pfile);
    }
  }
}

bool _cpp_get_fresh_line(cpp_reader *pfile)
{
  if (pfile->state.in_directive)
    return false;
  for (;;) {
    cpp_buffer *buffer = pfile->buffer;
    if (!buffer)
      return false;
    if (!buffer->need_line)
      return true;
    if (pfile->input_abandoned) {
      // The files end without their unterminated-conditional reports.
      buffer->conditionals = nullptr;
    } else if (buffer->next_line < buffer->rlimit) {
      _cpp_clean_line(pfile);
      return true;
    }
    if (pfile->state.parsing_args)
      return false;
    if (buffer->buf != buffer->rlimit && buffer->next_line > buffer->rlimit && !buffer->from_stage3)
      buffer->next_line = buffer->rlimit;
    bool return_at_eof = buffer->return_at_eof;
    _cpp_pop_buffer(pfile);
    if (!pfile->buffer || return_at_eof)
      return false;
  }
}

// ---- Token runs ------------------------------------------------------------------------

void _cpp_init_tokenrun(tokenrun *run, unsigned int count)
{
  run->base = XNEWVEC<cpp_token>(count);
  run->limit = run->base + count;
  run->next = nullptr;
}

tokenrun *next_tokenrun(tokenrun *run)
{
  if (!run->next) {
    run->next = XCNEW<tokenrun>();
    run->next->prev = run;
    _cpp_init_tokenrun(run->next, 250);
  }
  return run->next;
}

int _cpp_remaining_tokens_num_in_context(cpp_context *context)
{
  switch (context->form) {
  case TOKENS_IN_PLACE:
    return static_cast<int>(context->end.token - context->cur.token);
  case TOKENS_BY_POINTER:
  case TOKENS_WITH_LOCATIONS:
    return static_cast<int>(context->end.ptoken - context->cur.ptoken) + (context->eof_state == 1);
  }
  return 0;
}

namespace {

const cpp_token *_cpp_token_from_context_at(cpp_reader *pfile, cpp_context *context, int index)
{
  switch (context->form) {
  case TOKENS_IN_PLACE:
    return &context->cur.token[index];
  case TOKENS_BY_POINTER:
  case TOKENS_WITH_LOCATIONS:
    if (index == context->end.ptoken - context->cur.ptoken && context->eof_state == 1)
      return &pfile->eof_token;
    return context->cur.ptoken[index];
  }
  return nullptr;
}

}  // namespace

// ---- The token stream --------------------------------------------------------------------

const cpp_token *cpp_peek_token(cpp_reader *pfile, int index)
{
  cpp_context *context = pfile->context;
  while (context->enclosing) {
    int sz = _cpp_remaining_tokens_num_in_context(context);
    if (index < sz)
      return _cpp_token_from_context_at(pfile, context, index);
    index -= sz;
    context = context->enclosing;
  }

  // Lex the tokens ahead, then give them back.
  int count = index;
  pfile->keep_tokens++;
  auto saved_new_line = pfile->cb.new_line;
  pfile->cb.new_line = nullptr;
  const cpp_token *peektok;
  do {
    peektok = _cpp_lex_token(pfile);
    if (peektok->kind == CPP_EOF) {
      index--;
      break;
    }
  } while (index--);
  _cpp_backup_tokens_direct(pfile, static_cast<unsigned>(count - index));
  pfile->keep_tokens--;
  pfile->cb.new_line = saved_new_line;
  return peektok;
}

// The token before the current slot gives a new temporary token its
// location (what it inherited, when it is itself a temporary token).
source_location _cpp_temp_token_location(cpp_reader *pfile)
{
  cpp_token *old = pfile->cur_token;
  const cpp_token *prev = old == pfile->cur_run->base && pfile->cur_run->prev ? pfile->cur_run->prev->limit - 1
                          : old != pfile->cur_run->base                       ? old - 1
                                                                              : nullptr;
  return !prev ? 0 : prev == pfile->temp_slot ? pfile->temp_location : prev->location;
}

cpp_token *_cpp_temp_token(cpp_reader *pfile)
{
  ptrdiff_t sz = pfile->cur_run->limit - pfile->cur_token;
  ptrdiff_t la = static_cast<ptrdiff_t>(pfile->lookaheads);
  source_location loc = _cpp_temp_token_location(pfile);
  if (la) {
    if (sz <= la) {
      tokenrun *next = next_tokenrun(pfile->cur_run);
      if (sz < la)
        memmove(next->base + 1, next->base, static_cast<size_t>(la - sz) * sizeof(cpp_token));
      next->base[0] = pfile->cur_run->limit[-1];
    }
    if (sz > 1)
      memmove(pfile->cur_token + 1, pfile->cur_token, static_cast<size_t>(std::min(la, sz - 1)) * sizeof(cpp_token));
  }
  if (!sz && pfile->cur_token == pfile->cur_run->limit) {
    pfile->cur_run = next_tokenrun(pfile->cur_run);
    pfile->cur_token = pfile->cur_run->base;
  }
  cpp_token *result = pfile->cur_token++;
  result->location = loc;
  pfile->temp_slot = result;
  pfile->temp_location = loc;
  return result;
}

void cpp_force_token_locations(cpp_reader *pfile, source_location *loc)
{
  pfile->forced_token_location = loc;
}

void cpp_stop_forcing_token_locations(cpp_reader *pfile)
{
  pfile->forced_token_location = nullptr;
}

// ---- The buffer pool ---------------------------------------------------------------------

namespace {

constexpr size_t MIN_BUFF_SIZE = 8000;

inline size_t buff_size_upper_bound(size_t min_size)
{
  return MIN_BUFF_SIZE + min_size * 3 / 2;
}

_cpp_buff *new_buff(size_t len)
{
  if (len < MIN_BUFF_SIZE)
    len = MIN_BUFF_SIZE;
  len = (len + 7) & ~size_t(7);
  unsigned char *base = static_cast<unsigned char *>(xmalloc(len + sizeof(_cpp_buff)));
  _cpp_buff *result = reinterpret_cast<_cpp_buff *>(base + len);
  result->base = base;
  result->cur = base;
  result->limit = base + len;
  result->next = nullptr;
  return result;
}

}  // namespace

void _cpp_release_buff(cpp_reader *pfile, _cpp_buff *buff)
{
  _cpp_buff *end = buff;
  while (end->next)
    end = end->next;
  end->next = pfile->free_buffs;
  pfile->free_buffs = buff;
}

_cpp_buff *_cpp_get_buff(cpp_reader *pfile, size_t min_size)
{
  _cpp_buff *result, **p;
  for (p = &pfile->free_buffs;; p = &(*p)->next) {
    if (!*p)
      return new_buff(min_size);
    result = *p;
    size_t size = static_cast<size_t>(result->limit - result->base);
    if (size >= min_size && size <= buff_size_upper_bound(min_size))
      break;
  }
  *p = result->next;
  result->next = nullptr;
  result->cur = result->base;
  return result;
}

_cpp_buff *_cpp_append_extend_buff(cpp_reader *pfile, _cpp_buff *buff, size_t min_extra)
{
  size_t size = static_cast<size_t>(buff->limit - buff->cur);
  _cpp_buff *new_b = _cpp_get_buff(pfile, size * 2 + min_extra);
  buff->next = new_b;
  memcpy(new_b->base, buff->cur, size);
  return new_b;
}

void _cpp_extend_buff(cpp_reader *pfile, _cpp_buff **pbuff, size_t min_extra)
{
  size_t size = static_cast<size_t>((*pbuff)->limit - (*pbuff)->cur);
  _cpp_buff *new_b = _cpp_get_buff(pfile, size * 2 + min_extra);
  memcpy(new_b->base, (*pbuff)->cur, size);
  new_b->next = *pbuff;
  *pbuff = new_b;
}

void _cpp_free_buff(_cpp_buff *buff)
{
  while (buff) {
    _cpp_buff *next = buff->next;
    free(buff->base);
    buff = next;
  }
}

unsigned char *_cpp_unaligned_alloc(cpp_reader *pfile, size_t len)
{
  _cpp_buff *buff = pfile->unaligned_buff;
  if (len > static_cast<size_t>(buff->limit - buff->cur)) {
    buff = _cpp_get_buff(pfile, len);
    buff->next = pfile->unaligned_buff;
    pfile->unaligned_buff = buff;
  }
  unsigned char *result = buff->cur;
  buff->cur = result + len;
  return result;
}

unsigned char *_cpp_aligned_alloc(cpp_reader *pfile, size_t len)
{
  len = (len + 7) & ~size_t(7);
  _cpp_buff *buff = pfile->aligned_buff;
  if (len > static_cast<size_t>(buff->limit - buff->cur)) {
    buff = _cpp_get_buff(pfile, len);
    buff->next = pfile->aligned_buff;
    pfile->aligned_buff = buff;
  }
  unsigned char *result = buff->cur;
  buff->cur = result + len;
  return result;
}
