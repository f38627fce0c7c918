// Traditional mode: preprocessing on text.  A logical line is copied
// character by character into the reader's output buffer, macros are
// replaced by text and their arguments substituted textually (inside the
// replacement's string literals too); a directive is a '#' that is the very
// first character of its line, and its line is handed to the token lexer
// through an overlay of the buffer.
//
// The replacement of a macro with parameters is a run of 8-byte-aligned
// blocks: the text up to a parameter, its length and the parameter's
// number (0 in the last block, which ends the text).
#include "internal.h"

#include <cstddef>

namespace {

// One block of a stored replacement. The text runs on past the two declared bytes, so a block's
// size comes from block_len, not from sizeof.
struct text_block {
  unsigned int text_len;
  unsigned short param_index;
  unsigned char text[2];
};
constexpr size_t BLOCK_HEADER_LEN = offsetof(text_block, text);
static_assert(BLOCK_HEADER_LEN == 6);

// Rounds header plus text up to a multiple of eight to align the next header: 2 bytes of text give
// 8, 3 give 16, and an empty text still takes 8.
inline size_t block_len(size_t text_len)
{
  return (BLOCK_HEADER_LEN + text_len + 7) & ~size_t(7);
}

const text_block *block_at(const unsigned char *p)
{
  return reinterpret_cast<const text_block *>(p);
}

// A function-like invocation being read.
struct pending_call {
  _cpp_buff *storage;
  // Offsets rather than pointers, because check_output_buffer may move the output. Entry 0 is the
  // start of the first argument; entry i lies just past the ',' or ')' that ends argument i.
  size_t *arg_offsets;
  cpp_hashnode *node;
  // Where the macro's name began in the output; the invocation is cut back to this point before
  // its replacement is pushed.
  size_t name_offset;
  source_location line;
  unsigned int param_count;
  unsigned int arg_count;
};

// What _cpp_scan_out_logical_line waits for. Macro names are expanded in TS_NONE and
// TS_AWAIT_PAREN alone, so the other states protect their operands from replacement.
enum lex_state_t {
  TS_NONE = 0,
  TS_AWAIT_PAREN,
  TS_IN_ARGS,
  TS_DEFINED,
  TS_DEFINED_CLOSE,
  TS_HASH,
  TS_PREDICATE,
  TS_ANSWER,
  TS_HAS_INCLUDE,
  TS_HAS_INCLUDE_CLOSE,
};

inline bool is_nvspace(unsigned c)
{
  return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\0';
}

inline bool is_space(unsigned c)
{
  return is_nvspace(c) || c == '\n' || c == '\r';
}

inline bool is_idstart(cpp_reader *pfile, unsigned c)
{
  return ISIDST(c) || (c == '$' && pfile->opts.dollars_in_ident);
}

inline bool is_numchar(cpp_reader *pfile, unsigned c)
{
  return ISIDNUM(c) || (c == '$' && pfile->opts.dollars_in_ident);
}

void increment_line(cpp_reader *pfile)
{
  const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(pfile->line_table);
  if (map)
    linemap_line_start(pfile->line_table, SOURCE_LINE(map, pfile->line_table->highest_line) + 1, 0);
}

// Room for n more bytes in the output, two to close an unterminated
// comment and a terminator.
void check_output_buffer(cpp_reader *pfile, size_t n)
{
  n += 3;
  if (n > static_cast<size_t>(pfile->out.limit - pfile->out.cur)) {
    // Grows by half beyond the need: 100 bytes used and 53 required give 153 * 3 / 2 = 229.
    // Pointers held into the output must be reloaded after this call.
    size_t size = static_cast<size_t>(pfile->out.cur - pfile->out.base);
    size_t new_size = (size + n) * 3 / 2;
    pfile->out.base = XRESIZEVEC<unsigned char>(pfile->out.base, new_size);
    pfile->out.limit = pfile->out.base + new_size;
    pfile->out.cur = pfile->out.base + size;
  }
}

// A comment inside a macro's text: up to the next "*/", or unterminated
// at a newline.
bool skip_macro_block_comment(cpp_reader *pfile)
{
  const unsigned char *cur = pfile->buffer->cur;
  const unsigned char *limit = pfile->context->end.text;
  cur++;
  if (cur < limit && *cur == '/')
    cur++;
  for (;;) {
    if (cur >= limit) {
      pfile->buffer->cur = limit;
      return true;
    }
    unsigned char c = *cur++;
    if (c == '/' && cur[-2] == '*')
      break;
    if (c == '\n') {
      // Leaves the newline unread, because the scanner needs it to pop this context.
      pfile->buffer->cur = cur - 1;
      return true;
    }
  }
  pfile->buffer->cur = cur;
  return false;
}

// Copies or drops the comment whose '*' is at cur (the '/' is already
// in the output); returns the position after it.
const unsigned char *copy_comment(cpp_reader *pfile, const unsigned char *cur, bool in_define)
{
  source_location src_loc = pfile->line_table->highest_line;
  cpp_buffer *buffer = pfile->buffer;
  const unsigned char *saved_buffer_cur = buffer->cur;
  buffer->cur = cur;
  bool unterminated = pfile->context->enclosing ? skip_macro_block_comment(pfile) : _cpp_skip_block_comment(pfile);
  const unsigned char *end = buffer->cur;
  // For macro text, buffer->cur was borrowed for the skip and must return to the place where
  // reading resumes after the expansion.
  if (pfile->context->enclosing)
    buffer->cur = saved_buffer_cur;
  if (unterminated)
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, src_loc, 0, "unterminated comment");
  bool copy = false;
  if (pfile->state.in_directive) {
    if (in_define) {
      if (pfile->opts.discard_comments_in_macro_exp)
        pfile->out.cur--;
      else
        copy = true;
    } else {
      // The token lexer must still see two tokens apart.
      pfile->out.cur[-1] = ' ';
    }
  } else if (pfile->opts.discard_comments) {
    pfile->out.cur--;
  } else {
    copy = true;
  }
  if (copy) {
    size_t len = static_cast<size_t>(end - cur);
    check_output_buffer(pfile, len);
    memcpy(pfile->out.cur, cur, len);
    pfile->out.cur += len;
    if (unterminated) {
      *pfile->out.cur++ = '*';
      *pfile->out.cur++ = '/';
    }
  }
  return end;
}

// Copies white space to the output and returns the first other character, which is written and
// then taken back. The caller must have made room beforehand; just copy_comment checks it.
const unsigned char *skip_whitespace(cpp_reader *pfile, const unsigned char *cur, bool skip_comments)
{
  unsigned char *out = pfile->out.cur;
  for (;;) {
    unsigned c = *cur++;
    *out++ = static_cast<unsigned char>(c);
    if (is_nvspace(c))
      continue;
    if (c == '/' && *cur == '*' && skip_comments) {
      pfile->out.cur = out;
      cur = copy_comment(pfile, cur, false);
      out = pfile->out.cur;
      continue;
    }
    out--;
    break;
  }
  pfile->out.cur = out;
  return cur - 1;
}

// Copies the identifier at cur to the output and looks it up; the
// context's position moves past it.
cpp_hashnode *lex_identifier(cpp_reader *pfile, const unsigned char *cur)
{
  unsigned char *out = pfile->out.cur;
  do
    *out++ = *cur++;
  while (is_numchar(pfile, *cur));
  pfile->context->cur.text = cur;
  size_t len = static_cast<size_t>(out - pfile->out.cur);
  cpp_hashnode *result = cpp_lookup(pfile, pfile->out.cur, static_cast<unsigned>(len));
  pfile->out.cur = out;
  return result;
}

// For a builtin the value is a code and not a macro pointer, so the flag must be tested before
// value.macro is read.
bool fun_like_macro(cpp_hashnode *node)
{
  if (node->flags & NODE_BUILTIN)
    return node->value.builtin == BUILTIN_HAS_ATTRIBUTE;
  return node->value.macro->function_like;
}

// Context text must have a newline at text[len], because the scanner pops a context on reading
// one. Builtin text comes without it and is copied to add it.
void push_replacement_text(cpp_reader *pfile, cpp_hashnode *node)
{
  const unsigned char *text;
  size_t len;
  if (node->flags & NODE_BUILTIN) {
    const unsigned char *t = _cpp_builtin_macro_text(pfile, node, pfile->line_table->highest_line);
    len = strlen(reinterpret_cast<const char *>(t));
    unsigned char *buf = _cpp_unaligned_alloc(pfile, len + 1);
    memcpy(buf, t, len);
    buf[len] = '\n';
    text = buf;
  } else {
    cpp_macro *macro = node->value.macro;
    macro->used = 1;
    text = macro->expansion.text;
    len = macro->count;
  }
  _cpp_charge_expansion(pfile, len + 1);
  _cpp_push_text_context(pfile, node, text, len);
}

// A disabled function-like macro recurses only past 20 nested contexts of
// its own, so that a finite recursion still expands.
bool recursive_macro(cpp_reader *pfile, cpp_hashnode *node)
{
  bool recursing = (node->flags & NODE_DISABLED) != 0;
  if (recursing && fun_like_macro(node)) {
    // Walks outward from the innermost context. depth counts contexts of any owner; the walk stops
    // at one owned by node at a depth above 20, and running off the end means the macro may expand
    // again.
    size_t depth = 0;
    cpp_context *context = pfile->context;
    do {
      depth++;
      if (context->owner.macro == node && depth > 20)
        break;
      context = context->enclosing;
    } while (context);
    recursing = context != nullptr;
  }
  if (recursing)
    cpp_error(pfile, CPP_LEVEL_ERROR, "detected recursion whilst expanding macro \"%s\"", NODE_NAME(node));
  return recursing;
}

// Stores the output gathered so far as a piece of the macro. The scanner calls this at each
// parameter, and _cpp_create_trad_definition calls it at the end with index 0.
void save_replacement_text(cpp_reader *pfile, cpp_macro *macro, unsigned param_index)
{
  size_t len = static_cast<size_t>(pfile->out.cur - pfile->out.base);
  macro->text_form = 1;
  if (macro->param_count == 0) {
    unsigned char *exp = _cpp_unaligned_alloc(pfile, len + 1);
    memcpy(exp, pfile->out.base, len);
    exp[len] = '\n';
    macro->expansion.text = exp;
    macro->count = static_cast<unsigned>(len);
    return;
  }
  size_t blen = block_len(len);
  // Until the last block the run grows in uncommitted room of aligned_buff, with count as its size
  // in bytes, so nothing else may allocate there meanwhile. Extending can replace the buffer,
  // hence expansion.text is set again for each block.
  if (macro->count + blen > BUFF_ROOM(pfile->aligned_buff))
    _cpp_extend_buff(pfile, &pfile->aligned_buff, macro->count + blen);
  unsigned char *exp = BUFF_FRONT(pfile->aligned_buff);
  text_block *block = reinterpret_cast<text_block *>(exp + macro->count);
  macro->expansion.text = exp;
  block->text_len = static_cast<unsigned>(len);
  block->param_index = static_cast<unsigned short>(param_index);
  memcpy(block->text, pfile->out.base, len);
  pfile->out.cur = pfile->out.base;
  macro->count += static_cast<unsigned>(blen);
  if (param_index == 0)
    BUFF_FRONT(pfile->aligned_buff) += macro->count;
}

// Runs as soon as a function-like name is read, before it is known whether '(' follows. Storage of
// an earlier call is released here, so one pending_call serves the entire line.
void maybe_start_funlike(cpp_reader *pfile, cpp_hashnode *node, const unsigned char *start, pending_call *call)
{
  unsigned n = (node->flags & NODE_BUILTIN) ? 1 : node->value.macro->param_count;
  if (call->storage)
    _cpp_release_buff(pfile, call->storage);
  call->storage = _cpp_get_buff(pfile, (n + 1) * sizeof(size_t));
  call->arg_offsets = reinterpret_cast<size_t *>(BUFF_FRONT(call->storage));
  call->node = node;
  call->name_offset = static_cast<size_t>(start - pfile->out.base);
  call->param_count = n;
  call->arg_count = 0;
}

void save_argument(pending_call *call, size_t offset)
{
  call->arg_count++;
  // Surplus arguments are counted for the later check but not stored, since arg_offsets has just
  // param_count + 1 entries.
  if (call->arg_count <= call->param_count)
    call->arg_offsets[call->arg_count] = offset;
}

// The replacement with the arguments' text in place: inside a string of
// the replacement, the argument's quotes (and the backslashes inside its
// own strings) get backslashes.
void substitute_text_arguments(cpp_reader *pfile, pending_call *call)
{
  cpp_macro *macro = call->node->value.macro;
  if (macro->param_count == 0) {
    push_replacement_text(pfile, call->node);
    return;
  }
  size_t len = 0;
  for (const unsigned char *exp = macro->expansion.text;;) {
    const text_block *b = block_at(exp);
    len += b->text_len;
    if (b->param_index == 0)
      break;
    // An argument's length is the distance between its offsets less one for the separator: offsets
    // 4, 7 and 9 mean 2 and 1 bytes. It is doubled because inside a string a byte may gain a
    // backslash.
    len += 2 * (call->arg_offsets[b->param_index] - call->arg_offsets[b->param_index - 1] - 1);
    exp += block_len(b->text_len);
  }
  _cpp_charge_expansion(pfile, len + 1);
  _cpp_buff *buff = _cpp_get_buff(pfile, len + 1);
  unsigned char *p = BUFF_FRONT(buff);
  bool cxtquote = false;
  // The first pass gave an upper bound for the allocation; the true length is counted during the
  // copy.
  len = 0;
  for (const unsigned char *exp = macro->expansion.text;;) {
    const text_block *b = block_at(exp);
    len += b->text_len;
    const unsigned char *in = b->text;
    for (size_t n = b->text_len; n > 0; n--) {
      if (*in == '"')
        cxtquote = !cxtquote;
      *p++ = *in++;
    }
    if (b->param_index == 0)
      break;
    size_t arglen = call->arg_offsets[b->param_index] - call->arg_offsets[b->param_index - 1] - 1;
    // The arguments still lie in the output past out.cur, which the caller has cut back, so they
    // must be copied before anything more is written there.
    const unsigned char *base = pfile->out.base + call->arg_offsets[b->param_index - 1];
    in = base;
    bool argquote = false;
    for (; arglen > 0; arglen--) {
      if (cxtquote && *in == '"') {
        if (in > base && in[-1] != '\\')
          argquote = !argquote;
        *p++ = '\\';
        len++;
      } else if (cxtquote && argquote && *in == '\\') {
        *p++ = '\\';
        len++;
      }
      *p++ = *in++;
      len++;
    }
    exp += block_len(b->text_len);
  }
  *p = '\n';
  _cpp_push_text_context(pfile, call->node, BUFF_FRONT(buff), len);
  // The context keeps the buffer, since its text is read after this function has returned.
  pfile->context->storage = buff;
}

// Starts with the context at '(' and leaves it after the ')' if one is found. What it copies to
// the output is scratch that the scan of the body overwrites.
bool scan_parameters(cpp_reader *pfile, cpp_macro *macro)
{
  const unsigned char *cur = pfile->context->cur.text + 1;
  bool ok;
  for (;;) {
    cur = skip_whitespace(pfile, cur, true);
    if (is_idstart(pfile, *cur)) {
      cpp_hashnode *id = lex_identifier(pfile, cur);
      ok = false;
      if (_cpp_save_parameter(pfile, macro, id, id))
        break;
      cur = skip_whitespace(pfile, pfile->context->cur.text, true);
      if (*cur == ',') {
        cur++;
        continue;
      }
      ok = *cur == ')';
      break;
    }
    // Accepts "()" but not a missing name after a comma: in "(a,)" param_count is no longer 0.
    ok = *cur == ')' && macro->param_count == 0;
    break;
  }
  if (!ok)
    cpp_error(pfile, CPP_LEVEL_ERROR, "syntax error in macro parameter list");
  pfile->context->cur.text = cur + (*cur == ')');
  return ok;
}

// Canonical text for comparing definitions: outside quotes every run of
// white space is one blank.
size_t canonicalize_text(unsigned char *dest, const unsigned char *src, size_t len, unsigned char *pquote)
{
  unsigned char *orig_dest = dest;
  // The quote state comes in and goes out through pquote, so a string split over several blocks
  // keeps its white space. The result is no longer than the source.
  unsigned char quote = *pquote;
  while (len) {
    if (is_space(*src) && !quote) {
      do {
        src++;
        len--;
      } while (len && is_space(*src));
      *dest++ = ' ';
    } else {
      if (*src == '\'' || *src == '"') {
        if (!quote)
          quote = *src;
        else if (quote == *src)
          quote = 0;
      }
      *dest++ = *src++;
      len--;
    }
  }
  *pquote = quote;
  return static_cast<size_t>(dest - orig_dest);
}

}  // namespace

// Makes the token lexer read the given text as the buffer's line. The old position is held in
// single fields of the reader, so overlays do not nest and _cpp_remove_overlay must come before
// the next one.
void _cpp_overlay_buffer(cpp_reader *pfile, const unsigned char *start, size_t len)
{
  cpp_buffer *buffer = pfile->buffer;
  pfile->overlaid_buffer = buffer;
  pfile->saved_cur = buffer->cur;
  pfile->saved_rlimit = buffer->rlimit;
  pfile->saved_line_base = buffer->next_line;
  buffer->need_line = false;
  buffer->cur = start;
  buffer->line_base = start;
  buffer->rlimit = start + len;
}

void _cpp_remove_overlay(cpp_reader *pfile)
{
  cpp_buffer *buffer = pfile->overlaid_buffer;
  buffer->cur = pfile->saved_cur;
  buffer->rlimit = pfile->saved_rlimit;
  buffer->line_base = pfile->saved_line_base;
  buffer->need_line = true;
  pfile->overlaid_buffer = nullptr;
}

// Repeats until a line of text comes out: the scan returns false for directives, and lines in
// skipped conditional groups are read but dropped.
bool _cpp_read_logical_line_trad(cpp_reader *pfile)
{
  do {
    if (!pfile->buffer)
      return false;
    if (pfile->buffer->need_line && !_cpp_get_fresh_line(pfile))
      return false;
  } while (!_cpp_scan_out_logical_line(pfile, nullptr, false) || pfile->state.skipping);
  return pfile->buffer != nullptr;
}

// The text points into the reader's output buffer and lasts until the next line is read.
bool cpp_read_logical_line_trad(cpp_reader *pfile, const unsigned char **text, size_t *len)
{
  if (!_cpp_read_logical_line_trad(pfile))
    return false;
  *text = pfile->out.base;
  *len = static_cast<size_t>(pfile->out.cur - pfile->out.base);
  return true;
}

// With macro set, gathers the body of that definition and splits it at its parameters. With
// builtin_call, scans a builtin's argument again and appends to the output instead of restarting
// it. Returns false when the line was a directive and left no text.
bool _cpp_scan_out_logical_line(cpp_reader *pfile, cpp_macro *macro, bool builtin_call)
{
  bool result = true;
  pending_call call = {};
  unsigned paren_depth = 0, quote = 0;
  lex_state_t lex_state = TS_NONE;
  bool header_ok = pfile->state.angled_headers;

  // A client that lexes tokens in traditional mode meets the null
  // directive in the token lexer, which has taken the line's newline with
  // the name: the directive's line is empty, and the text at the buffer's
  // position is the next line, not cleaned yet.
  if (pfile->state.in_directive && pfile->buffer->need_line && !builtin_call) {
    pfile->out.cur = pfile->out.base;
    check_output_buffer(pfile, 1);
    *pfile->out.cur = '\n';
    return true;
  }
  pfile->context->cur.text = pfile->buffer->cur;
  pfile->context->end.text = pfile->buffer->rlimit;
  if (!builtin_call) {
    pfile->out.cur = pfile->out.base;
    pfile->out.first_line = pfile->line_table->highest_line;
  }
  // Directives start only at the line's very first character.
  const unsigned char *start_of_input_line = pfile->buffer->cur;

  cpp_context *context;
  const unsigned char *cur;
  unsigned char *out;
new_context:
  // Reached at the start and after a push or pop. The locals cur and out shadow context->cur.text
  // and pfile->out.cur, so both must be stored before jumping here. Room is made for the rest of
  // the context because the loop writes without checking.
  context = pfile->context;
  cur = context->cur.text;
  check_output_buffer(pfile, static_cast<size_t>(context->end.text - cur));
  out = pfile->out.cur;

  for (;;) {
    // Line notes refer to positions in the file's buffer, so they do not apply to macro text or to
    // the copied argument of a builtin.
    if (!context->enclosing && !builtin_call && cur >= pfile->buffer->notes[pfile->buffer->cur_note].pos) {
      pfile->buffer->cur = cur;
      _cpp_process_line_notes(pfile, false);
    }
    unsigned c = *cur++;
    *out++ = static_cast<unsigned char>(c);

    switch (c) {
    case ' ':
    case '\t':
    case '\f':
    case '\v':
    case '\0':
      continue;

    case '\n':
      // The outer text continues on the same output line. lex_state is kept, so a function-like
      // name at the end of a replacement can find its '(' after the invocation.
      if (context->enclosing) {
        pfile->out.cur = out - 1;
        _cpp_pop_context(pfile);
        goto new_context;
      }
      pfile->out.cur = out - 1;
      pfile->buffer->cur = cur;
      if (builtin_call)
        goto done;
      pfile->buffer->need_line = true;
      increment_line(pfile);
      // In ordinary text a call may span lines; in a directive it may not, since the directive
      // ends with its line. While '(' is awaited, the newline stays in the output.
      if ((lex_state == TS_AWAIT_PAREN || lex_state == TS_IN_ARGS) && !pfile->state.in_directive &&
          _cpp_get_fresh_line(pfile)) {
        // A newline inside arguments is a blank; an open quote stays
        // open.
        if (lex_state == TS_IN_ARGS)
          out[-1] = ' ';
        cur = pfile->buffer->cur;
        // The line may be in another buffer: room for the rest of it.
        context->cur.text = cur;
        context->end.text = pfile->buffer->rlimit;
        pfile->out.cur = out;
        check_output_buffer(pfile, static_cast<size_t>(context->end.text - cur));
        out = pfile->out.cur;
        continue;
      }
      goto done;

    case '<':
      // Where a header name may come, '<' acts as a quote closed by '>', which keeps the name from
      // being expanded. The first non-blank character clears header_ok, so a later '<' is an
      // operator.
      if (header_ok)
        quote = '>';
      break;
    case '>':
      if (c == quote)
        quote = 0;
      break;

    case '"':
    case '\'':
      if (c == quote)
        quote = 0;
      else if (!quote)
        quote = c;
      break;

    case '\\':
      // Copies the escaped character along with its backslash, so that an escaped quote does not
      // close the string.
      if (*cur == '\\' || *cur == '"' || *cur == '\'')
        *out++ = *cur++;
      break;

    case '/':
      if (!quote && *cur == '*') {
        pfile->out.cur = out;
        cur = copy_comment(pfile, cur, macro != nullptr);
        out = pfile->out.cur;
        continue;
      }
      break;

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
    case 'u':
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
    case 'L':
    case 'M':
    case 'N':
    case 'O':
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
    case 'T':
    case 'U':
    case 'V':
    case 'W':
    case 'X':
    case 'Y':
    case 'Z':
      // In a definition, names inside quotes are looked up as well, because parameters are
      // replaced in string literals too.
      if (!pfile->state.skipping && (quote == 0 || macro)) {
        unsigned char *out_start = out - 1;
        pfile->out.cur = out_start;
        cpp_hashnode *node = lex_identifier(pfile, cur - 1);
        out = pfile->out.cur;
        cur = context->cur.text;
        if (node->type == node_macro && (lex_state == TS_NONE || lex_state == TS_AWAIT_PAREN) &&
            !pfile->state.prevent_expansion && !pfile->expansions_spent) {
          pfile->guard_valid = false;
          if (fun_like_macro(node)) {
            // The name stays in the output for now; if no '(' follows, it remains there as text.
            maybe_start_funlike(pfile, node, out_start, &call);
            lex_state = TS_AWAIT_PAREN;
            call.line = pfile->line_table->highest_line;
            continue;
          }
          if (!recursive_macro(pfile, node)) {
            pfile->out.cur = out_start;
            push_replacement_text(pfile, node);
            lex_state = TS_NONE;
            goto new_context;
          }
        } else if (macro && (node->flags & NODE_MACRO_ARG)) {
          // A parameter in a definition: the text before it is a block.
          pfile->out.cur = out_start;
          save_replacement_text(pfile, macro, node->value.arg_index);
          out = pfile->out.base;
        } else if (lex_state == TS_HASH) {
          // This continue and those below keep the new state, which the code after the switch
          // would reset to TS_NONE.
          lex_state = TS_PREDICATE;
          continue;
        } else if (pfile->state.in_expression && node == pfile->special_nodes.n_defined) {
          lex_state = TS_DEFINED;
          continue;
        } else if (pfile->state.in_expression &&
                   (node == pfile->special_nodes.n_has_include || node == pfile->special_nodes.n_has_include_next)) {
          lex_state = TS_HAS_INCLUDE;
          continue;
        }
      }
      break;

    case '(':
      if (quote == 0) {
        paren_depth++;
        if (lex_state == TS_AWAIT_PAREN) {
          // Tested at the '(' rather than at the name, because a function-like name without
          // arguments is not expanded.
          if (recursive_macro(pfile, call.node)) {
            lex_state = TS_NONE;
          } else {
            lex_state = TS_IN_ARGS;
            // Depth restarts at 1, whatever parentheses are open around the call. Arguments are
            // gathered over the name and the '(', so name_offset is also the start of the first
            // argument.
            paren_depth = 1;
            out = pfile->out.base + call.name_offset;
            call.arg_offsets[0] = call.name_offset;
          }
        } else if (lex_state == TS_PREDICATE) {
          lex_state = TS_ANSWER;
        } else if (lex_state == TS_DEFINED) {
          lex_state = TS_DEFINED_CLOSE;
        } else if (lex_state == TS_HAS_INCLUDE) {
          lex_state = TS_HAS_INCLUDE_CLOSE;
        }
      }
      break;

    case ',':
      // Commas in quotes or nested parentheses belong to the argument: f((a,b),c) has two
      // arguments.
      if (quote == 0 && lex_state == TS_IN_ARGS && paren_depth == 1)
        save_argument(&call, static_cast<size_t>(out - pfile->out.base));
      break;

    case ')':
      if (quote == 0) {
        paren_depth--;
        if (lex_state == TS_IN_ARGS && paren_depth == 0) {
          if (call.node->flags & NODE_BUILTIN) {
            // __has_attribute: its argument is scanned again (with
            // expansion), and the hook reads the result as tokens.
            lex_state = TS_NONE;
            save_argument(&call, static_cast<size_t>(out - pfile->out.base));
            cpp_macro m = {};
            m.param_count = static_cast<unsigned short>(call.param_count);
            if (!_cpp_arguments_ok(pfile, &m, call.node, call.arg_count))
              break;
            // Includes the closing ')', as the offset lies past it. For __has_attribute(x), len is
            // 2 and buf holds "(x)" and a newline.
            size_t len = call.arg_offsets[1] - call.arg_offsets[0];
            pfile->out.cur = pfile->out.base + call.name_offset;
            context->cur.text = cur;
            unsigned char *buf = _cpp_unaligned_alloc(pfile, len + 2 + CPP_BUFFER_PADDING);
            buf[0] = '(';
            memcpy(buf + 1, pfile->out.base + call.arg_offsets[0], len);
            buf[len + 1] = '\n';
            memset(buf + len + 2, 0, CPP_BUFFER_PADDING);

            // The nested scan and the hook read through this same buffer, so its position fields
            // are saved here and must all be put back below.
            cpp_buffer *buffer = pfile->buffer;
            const unsigned char *ctx_rlimit = context->end.text;
            const unsigned char *saved_cur = buffer->cur, *saved_rlimit = buffer->rlimit;
            const unsigned char *saved_line_base = buffer->line_base, *saved_next_line = buffer->next_line;
            bool saved_need_line = buffer->need_line;
            cpp_buffer *saved_overlaid = pfile->overlaid_buffer;
            buffer->cur = buf;
            buffer->line_base = buf;
            buffer->rlimit = buf + len + 1;
            buffer->next_line = buffer->rlimit;
            buffer->need_line = false;
            pfile->overlaid_buffer = buffer;
            unsigned char saved_in_directive = pfile->state.in_directive;
            pfile->state.in_directive = 1;
            // Without an enclosing context, the newline ends the nested scan instead of popping a
            // macro context.
            cpp_context *saved_enclosing = context->enclosing;
            context->enclosing = nullptr;

            _cpp_scan_out_logical_line(pfile, nullptr, true);

            pfile->state.in_directive = saved_in_directive;
            check_output_buffer(pfile, 1);
            *pfile->out.cur = '\n';
            // The output may have moved during the nested scan, so the address is computed again
            // from the offset.
            buffer->cur = pfile->out.base + call.name_offset;
            buffer->line_base = buffer->cur;
            buffer->rlimit = pfile->out.cur;
            context->cur.text = buffer->cur;
            context->end.text = buffer->rlimit;
            // The hook reads the argument's tokens up to the end of this
            // text, which ends like a directive's line.
            pfile->state.prevent_expansion++;
            pfile->state.in_directive = 1;
            const unsigned char *text = _cpp_builtin_macro_text(pfile, call.node, pfile->line_table->highest_line);
            pfile->state.in_directive = saved_in_directive;
            pfile->state.prevent_expansion--;

            context->enclosing = saved_enclosing;
            buffer->cur = saved_cur;
            buffer->rlimit = saved_rlimit;
            buffer->line_base = saved_line_base;
            buffer->next_line = saved_next_line;
            buffer->need_line = saved_need_line;
            pfile->overlaid_buffer = saved_overlaid;
            // Drops the expanded argument, so that the builtin's result takes the place of the
            // entire call.
            pfile->out.cur = pfile->out.base + call.name_offset;
            context->cur.text = cur;
            context->end.text = ctx_rlimit;
            size_t tlen = strlen(reinterpret_cast<const char *>(text));
            unsigned char *tbuf = _cpp_unaligned_alloc(pfile, tlen + 1);
            memcpy(tbuf, text, tlen);
            tbuf[tlen] = '\n';
            _cpp_push_text_context(pfile, call.node, tbuf, tlen);
            goto new_context;
          }
          cpp_macro *m = call.node->value.macro;
          m->used = 1;
          lex_state = TS_NONE;
          save_argument(&call, static_cast<size_t>(out - pfile->out.base));
          // A single empty argument is no argument.
          if (call.arg_count == 1 && m->param_count == 0 && out == pfile->out.base + call.name_offset + 1)
            call.arg_count = 0;
          if (_cpp_arguments_ok(pfile, m, call.node, call.arg_count)) {
            pfile->out.cur = pfile->out.base + call.name_offset;
            context->cur.text = cur;
            substitute_text_arguments(pfile, &call);
            goto new_context;
          }
        } else if (lex_state == TS_ANSWER || lex_state == TS_DEFINED_CLOSE || lex_state == TS_HAS_INCLUDE_CLOSE) {
          lex_state = TS_NONE;
        }
      }
      break;

    case '#':
      if (cur - 1 == start_of_input_line && !pfile->context->enclosing && !pfile->state.in_directive) {
        pfile->out.cur = out;
        cur = skip_whitespace(pfile, cur, true);
        out = pfile->out.cur;
        if (*cur == '\n') {
          // The null directive.
          pfile->buffer->cur = cur + 1;
          pfile->buffer->need_line = true;
          increment_line(pfile);
          result = false;
          goto done;
        }
        // Outside LANG_ASM every such line goes to _cpp_handle_directive. In LANG_ASM a known
        // directive name is required, since '#' may also begin an assembler comment.
        bool do_it = false;
        if (ISDIGIT(*cur) && pfile->opts.lang != LANG_ASM)
          do_it = true;
        else if (is_idstart(pfile, *cur))
          do_it = lex_identifier(pfile, cur)->is_directive;
        if (do_it || pfile->opts.lang != LANG_ASM) {
          pfile->buffer->cur = cur;
          _cpp_handle_directive(pfile, false);
          result = false;
          goto done;
        }
        // An unknown directive of assembler stays text.
        pfile->out.cur = out;
      }
      if (pfile->state.in_expression) {
        lex_state = TS_HASH;
        continue;
      }
      break;

    default:
      break;
    }

    header_ok = false;
    if (!pfile->state.in_directive)
      pfile->guard_valid = false;
    if (lex_state == TS_NONE)
      continue;
    // Something other than the awaited character came, so the name in the output stands as text.
    // TS_IN_ARGS, TS_ANSWER and the two closing states last until their ')'.
    if (lex_state == TS_AWAIT_PAREN || lex_state == TS_HASH || lex_state == TS_PREDICATE || lex_state == TS_DEFINED ||
        lex_state == TS_HAS_INCLUDE)
      lex_state = TS_NONE;
  }

done:
  if (call.storage)
    _cpp_release_buff(pfile, call.storage);
  // The input or the directive's line ended inside the arguments; the error is placed at the line
  // of the macro's name.
  if (lex_state == TS_IN_ARGS)
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, call.line, 0, "unterminated argument list invoking macro \"%s\"",
                        NODE_NAME(call.node));
  return result;
}

// Reads the rest of a definition from just after the name: parameters if '(' follows at once, then
// the body through the scanner, then the closing piece.
bool _cpp_create_trad_definition(cpp_reader *pfile, cpp_macro *macro)
{
  cpp_context *context = pfile->context;
  pfile->out.cur = pfile->out.base;
  context->cur.text = pfile->buffer->cur;
  context->end.text = pfile->buffer->rlimit;
  check_output_buffer(pfile, static_cast<size_t>(context->end.text - context->cur.text));

  cpp_macro *scan_macro = macro;
  if (*context->cur.text == '(') {
    bool ok = scan_parameters(pfile, macro);
    macro->params = reinterpret_cast<cpp_hashnode **>(BUFF_FRONT(pfile->aligned_buff));
    if (!ok) {
      // Without a macro the scan still consumes the line but stores no blocks.
      scan_macro = nullptr;
    } else {
      // Commits the parameter array, so that the blocks saved during the scan are laid after it
      // and do not overwrite it.
      BUFF_FRONT(pfile->aligned_buff) = reinterpret_cast<unsigned char *>(&macro->params[macro->param_count]);
      macro->function_like = 1;
    }
  }
  pfile->buffer->cur = skip_whitespace(pfile, context->cur.text, pfile->opts.discard_comments_in_macro_exp != 0);
  // The body is stored unexpanded; macros in it are replaced when the text is scanned at an
  // invocation.
  pfile->state.prevent_expansion++;
  _cpp_scan_out_logical_line(pfile, scan_macro, false);
  pfile->state.prevent_expansion--;
  if (!scan_macro)
    return false;
  const unsigned char *cur = pfile->out.base;
  unsigned char *limit = pfile->out.cur;
  // Trims just the text after the last parameter; blanks before a parameter are already in saved
  // blocks.
  while (limit > cur && is_space(limit[-1]))
    limit--;
  pfile->out.cur = limit;
  save_replacement_text(pfile, macro, 0);
  return true;
}

// Both macros must have the same number of parameters, since macro1 alone decides how the two
// texts are read.
bool _cpp_expansions_different_trad(const cpp_macro *macro1, const cpp_macro *macro2)
{
  // One allocation holds both canonical texts. count includes the block headers, so each part has
  // room for any single block of its macro; the extra byte avoids a request for zero bytes.
  unsigned char *p1 = XNEWVEC<unsigned char>(macro1->count + macro2->count + 1);
  unsigned char *p2 = p1 + macro1->count;
  unsigned char quote1 = 0, quote2 = 0;
  bool mismatch;
  if (macro1->param_count > 0) {
    const unsigned char *exp1 = macro1->expansion.text, *exp2 = macro2->expansion.text;
    mismatch = true;
    for (;;) {
      const text_block *b1 = block_at(exp1), *b2 = block_at(exp2);
      if (b1->param_index != b2->param_index)
        break;
      size_t len1 = canonicalize_text(p1, b1->text, b1->text_len, &quote1);
      size_t len2 = canonicalize_text(p2, b2->text, b2->text_len, &quote2);
      if (len1 != len2 || memcmp(p1, p2, len1))
        break;
      if (b1->param_index == 0) {
        mismatch = false;
        break;
      }
      exp1 += block_len(b1->text_len);
      exp2 += block_len(b2->text_len);
    }
  } else {
    size_t len1 = canonicalize_text(p1, macro1->expansion.text, macro1->count, &quote1);
    size_t len2 = canonicalize_text(p2, macro2->expansion.text, macro2->count, &quote2);
    mismatch = len1 != len2 || memcmp(p1, p2, len1);
  }
  free(p1);
  return mismatch;
}

// Length with the parameters' names put back. For f(x) defined as x+1 the blocks are "" with index
// 1 and "+1" with index 0, giving 0 + 1 + 2 = 3. _cpp_copy_replacement_text must follow the same
// walk.
size_t _cpp_replacement_text_len(const cpp_macro *macro)
{
  // Without parameters count is the plain text length; with them it is the size of the blocks,
  // headers and padding included.
  if (!macro->function_like || macro->param_count == 0)
    return macro->count;
  size_t len = 0;
  for (const unsigned char *exp = macro->expansion.text;;) {
    const text_block *b = block_at(exp);
    len += b->text_len;
    if (b->param_index == 0)
      break;
    len += NODE_LEN(macro->params[b->param_index - 1]);
    exp += block_len(b->text_len);
  }
  return len;
}

// Needs _cpp_replacement_text_len bytes at dest and returns the end without a terminator.
unsigned char *_cpp_copy_replacement_text(const cpp_macro *macro, unsigned char *dest)
{
  if (!macro->function_like || macro->param_count == 0) {
    memcpy(dest, macro->expansion.text, macro->count);
    return dest + macro->count;
  }
  for (const unsigned char *exp = macro->expansion.text;;) {
    const text_block *b = block_at(exp);
    memcpy(dest, b->text, b->text_len);
    dest += b->text_len;
    if (b->param_index == 0)
      break;
    const cpp_hashnode *param = macro->params[b->param_index - 1];
    memcpy(dest, NODE_NAME(param), NODE_LEN(param));
    dest += NODE_LEN(param);
    exp += block_len(b->text_len);
  }
  return dest;
}
