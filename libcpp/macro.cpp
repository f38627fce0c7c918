// Macro expansion: the stack of token sources (contexts), invocations and
// their arguments, stringizing, pasting, __VA_OPT__, the built-in macros and
// the virtual locations of the tokens that expansions produce.
//
// A context hands out tokens in place (an object-like macro's own
// definition), by pointer (argument substitutions, pastes, pragmas) or by
// pointer with a parallel array of virtual locations (any expansion while
// locations are tracked).  A macro is disabled while one of its contexts is
// on the stack; a name met then is marked never to expand.
#include "internal.h"

#include <cerrno>
#include <cinttypes>
#include <ctime>
#include <vector>

namespace {

// The arguments of one invocation.
struct macro_arg {
  const cpp_token **arg_tokens;  // as written, then the end-of-file token; null when omitted
  const cpp_token **expanded;
  const cpp_token *stringified;
  unsigned int arg_count;
  unsigned int expanded_count;
  source_location *arg_locations;
  source_location *expanded_locations;
  unsigned int expanded_capacity;
  // The tokens as written (and their locations) are a slice of those of
  // an argument being pre-expanded below, not a copy: no end-of-file token
  // follows them, and neither array is this argument's to free.  Nested
  // invocations f(f(...)) would otherwise copy what is left of the
  // outermost argument at every level.
  bool slice;
  bool own_groups;
  const paren_group *groups;  // of arg_tokens, or null
};

enum macro_arg_token_kind { ARG_AS_WRITTEN = 0, ARG_STRINGIFIED = 1, ARG_EXPANDED = 2 };

struct macro_arg_token_iter {
  bool track;
  macro_arg_token_kind kind;
  const cpp_token **token_ptr;
  const source_location *location_ptr;
};

constexpr unsigned TOKENS_PER_ARG = 50;
constexpr unsigned ARG_TOKENS_EXTENT = 1000;

cpp_context *next_context(cpp_reader *pfile)
{
  cpp_context *result = pfile->context->spare;
  if (!result) {
    result = XCNEW<cpp_context>();
    result->enclosing = pfile->context;
    pfile->context->spare = result;
  }
  result->map_end = 0;
  result->argument = false;
  result->eof_state = 0;
  result->groups = nullptr;
  result->group_origin = nullptr;
  pfile->context = result;
  pfile->context_depth++;
  return result;
}

cpp_hashnode *macro_of_context(const cpp_context *context)
{
  if (!context)
    return nullptr;
  if (context->form == TOKENS_WITH_LOCATIONS)
    return context->owner.mc ? context->owner.mc->macro_node : nullptr;
  return context->owner.macro;
}

// Whether the tokens of the context have virtual locations of their own
// (the extended form, or an object-like macro's tokens in place).
inline bool context_tracks_locations(const cpp_context *context)
{
  return context->form == TOKENS_WITH_LOCATIONS || context->map_end != 0;
}

bool in_macro_expansion_p(cpp_reader *pfile)
{
  return pfile->about_to_expand_macro || macro_of_context(pfile->context);
}

void push_ptoken_context(cpp_reader *pfile, cpp_hashnode *macro, _cpp_buff *storage, const cpp_token **first,
                         unsigned int count)
{
  cpp_context *context = next_context(pfile);
  context->form = TOKENS_BY_POINTER;
  context->owner.macro = macro;
  context->storage = storage;
  context->cur.ptoken = first;
  context->end.ptoken = first + count;
}

void push_extended_tokens_context(cpp_reader *pfile, cpp_hashnode *macro, _cpp_buff *storage,
                                  source_location *locations, const cpp_token **first, unsigned int count)
{
  if (!macro)
    macro = macro_of_context(pfile->context);
  cpp_context *context = next_context(pfile);
  context->form = TOKENS_WITH_LOCATIONS;
  context->storage = storage;
  expansion_locations *m = &context->locations;
  m->macro_node = macro;
  m->virt_locs = locations;
  m->cur_virt_loc = locations;
  context->owner.mc = m;
  context->cur.ptoken = first;
  context->end.ptoken = first + count;
}

// ---- Token buffers of expansions ---------------------------------------------------------

// The locations, when asked for, follow the len token pointers in the
// same buffer, so that one release frees both.
_cpp_buff *tokens_buff_new(cpp_reader *pfile, size_t len, source_location **locations)
{
  if (!locations)
    return _cpp_get_buff(pfile, len * sizeof(cpp_token *));
  _cpp_buff *buff = _cpp_get_buff(pfile, len * (sizeof(cpp_token *) + sizeof(source_location)));
  *locations = reinterpret_cast<source_location *>(buff->base + len * sizeof(cpp_token *));
  return buff;
}

inline size_t tokens_buff_count(_cpp_buff *buff)
{
  return static_cast<size_t>(BUFF_FRONT(buff) - buff->base) / sizeof(cpp_token *);
}

inline const cpp_token **tokens_buff_last_token_ptr(_cpp_buff *buff)
{
  if (BUFF_FRONT(buff) == buff->base)
    return nullptr;
  return reinterpret_cast<const cpp_token **>(BUFF_FRONT(buff)) - 1;
}

inline void tokens_buff_remove_last_token(_cpp_buff *buff)
{
  if (BUFF_FRONT(buff) > buff->base)
    BUFF_FRONT(buff) -= sizeof(cpp_token *);
}

void tokens_buff_add_token(_cpp_buff *buff, source_location *locations, const cpp_token *token,
                           source_location virt_loc, source_location parm_def_loc, const line_map_macro *map,
                           unsigned index)
{
  // The buffer is made for every token of the expansion (and its
  // locations after them): never full.
  if (BUFF_ROOM(buff) < sizeof(cpp_token *) ||
      (locations && BUFF_FRONT(buff) + sizeof(cpp_token *) > reinterpret_cast<unsigned char *>(locations)))
    return;
  if (locations) {
    source_location loc = virt_loc;
    if (map && index < map->n_tokens)
      loc = linemap_add_macro_token(map, index, virt_loc, parm_def_loc);
    locations[tokens_buff_count(buff)] = loc;
  }
  *reinterpret_cast<const cpp_token **>(BUFF_FRONT(buff)) = token;
  BUFF_FRONT(buff) += sizeof(cpp_token *);
}

inline bool last_token_is(_cpp_buff *buff, const cpp_token **ptr)
{
  return ptr && tokens_buff_last_token_ptr(buff) == ptr;
}

const cpp_token *padding_token(cpp_reader *pfile, const cpp_token *source)
{
  constexpr size_t slots = sizeof pfile->padding_cache / sizeof *pfile->padding_cache;
  uintptr_t key = reinterpret_cast<uintptr_t>(source) >> 3;
  cpp_reader::padding_slot &slot = pfile->padding_cache[(key ^ (key >> 8) ^ (key >> 16)) % slots];
  if (slot.padding && slot.source == source && slot.generation == pfile->token_generation &&
      slot.padding->location == _cpp_temp_token_location(pfile))
    return slot.padding;
  cpp_token *result = _cpp_temp_token(pfile);
  result->kind = CPP_PADDING;
  result->value.source = source;
  result->flags = 0;
  slot = {source, result, pfile->token_generation};
  return result;
}

const cpp_token *new_string_token(cpp_reader *pfile, unsigned char *text, unsigned int len)
{
  cpp_token *token = _cpp_temp_token(pfile);
  text[len] = '\0';
  token->kind = CPP_STRING;
  token->value.str.len = len;
  token->value.str.text = text;
  token->flags = 0;
  return token;
}

// Replaces *paste_flag by a copy whose PASTE_WITH_NEXT is src's.
void copy_paste_flag(cpp_reader *pfile, const cpp_token **paste_flag, const cpp_token *src)
{
  cpp_token *token = _cpp_temp_token(pfile);
  token->kind = (*paste_flag)->kind;
  token->value = (*paste_flag)->value;
  token->location = (*paste_flag)->location;
  if (src->flags & PASTE_WITH_NEXT)
    token->flags = (*paste_flag)->flags | PASTE_WITH_NEXT;
  else
    token->flags = (*paste_flag)->flags & static_cast<unsigned short>(~PASTE_WITH_NEXT);
  *paste_flag = token;
}

// ---- Argument token lists ------------------------------------------------------------------

const cpp_token **arg_token_ptr_at(const macro_arg *arg, size_t index, macro_arg_token_kind kind,
                                   source_location **location)
{
  const cpp_token **tokens = nullptr;
  switch (kind) {
  case ARG_AS_WRITTEN:
    tokens = arg->arg_tokens;
    break;
  case ARG_STRINGIFIED:
    tokens = const_cast<const cpp_token **>(&arg->stringified);
    break;
  case ARG_EXPANDED:
    tokens = arg->expanded;
    break;
  }
  if (!tokens)
    return nullptr;
  if (location) {
    if (kind == ARG_STRINGIFIED)
      *location = const_cast<source_location *>(&arg->stringified->location);
    else if (kind == ARG_AS_WRITTEN)
      *location = arg->arg_locations ? &arg->arg_locations[index] : nullptr;
    else
      *location = arg->expanded_locations ? &arg->expanded_locations[index] : nullptr;
  }
  return &tokens[index];
}

void set_arg_token(macro_arg *arg, const cpp_token *token, source_location location, size_t index,
                   macro_arg_token_kind kind, bool track)
{
  source_location *loc = nullptr;
  const cpp_token **slot = arg_token_ptr_at(arg, index, kind, track ? &loc : nullptr);
  *slot = token;
  if (loc)
    *loc = location;
}

void iter_init(macro_arg_token_iter *iter, bool track, macro_arg_token_kind kind, const macro_arg *arg,
               const cpp_token **token_ptr)
{
  iter->track = track;
  iter->kind = kind;
  iter->token_ptr = token_ptr;
  iter->location_ptr = nullptr;
  if (track && token_ptr) {
    if (kind == ARG_STRINGIFIED)
      iter->location_ptr = &arg->stringified->location;
    else if (kind == ARG_AS_WRITTEN)
      iter->location_ptr = arg->arg_locations;
    else
      iter->location_ptr = arg->expanded_locations;
  }
}

inline const cpp_token *iter_token(const macro_arg_token_iter *iter)
{
  return iter->token_ptr ? *iter->token_ptr : nullptr;
}

inline source_location iter_location(const macro_arg_token_iter *iter)
{
  if (iter->track && iter->location_ptr)
    return *iter->location_ptr;
  const cpp_token *t = iter_token(iter);
  return t ? t->location : 0;
}

inline void iter_forward(macro_arg_token_iter *iter)
{
  if (iter->kind == ARG_STRINGIFIED)
    return;
  iter->token_ptr++;
  if (iter->track && iter->location_ptr)
    iter->location_ptr++;
}

// The arguments of one invocation: a slot per parameter (at least one),
// and the buffer of the tokens copied for them, none when every argument
// is a slice.  The slots are an allocation of their own: nested
// invocations keep theirs all at once, and a buffer from the pool has
// room for many tokens.
struct macro_args {
  macro_arg *arg;
  unsigned slots;
  _cpp_buff *tokens;
};

void delete_macro_args(cpp_reader *pfile, const macro_args &invocation)
{
  macro_arg *args = invocation.arg;
  for (unsigned i = 0; i < invocation.slots; i++) {
    free(args[i].expanded);
    if (!args[i].slice)
      free(args[i].arg_locations);
    free(args[i].expanded_locations);
    if (args[i].own_groups)
      free(const_cast<paren_group *>(args[i].groups));
  }
  free(args);
  if (invocation.tokens)
    _cpp_release_buff(pfile, invocation.tokens);
}

const cpp_token *cpp_get_token_1(cpp_reader *pfile, source_location *location);
__attribute__((noinline)) const cpp_token *cpp_get_token_slow(cpp_reader *pfile, source_location *location,
                                                              const cpp_token *first);

// ---- Stringizing and pasting ---------------------------------------------------------------

const cpp_token *stringify_argument(cpp_reader *pfile, const macro_arg *arg)
{
  if (BUFF_ROOM(pfile->unaligned_buff) < 3)
    _cpp_extend_buff(pfile, &pfile->unaligned_buff, 3);
  unsigned char *dest = BUFF_FRONT(pfile->unaligned_buff);
  *dest++ = '"';
  const cpp_token *source = nullptr;
  unsigned backslash_count = 0;

  for (unsigned i = 0; i < arg->arg_count; i++) {
    const cpp_token *token = arg->arg_tokens[i];
    if (token->kind == CPP_PADDING) {
      if (!source || (!(source->flags & AFTER_WHITE) && !token->value.source))
        source = token->value.source;
      continue;
    }
    cpp_ttype k = token->kind;
    bool escape_it = k == CPP_STRING || k == CPP_CHAR || k == CPP_WSTRING || k == CPP_WCHAR || k == CPP_STRING32 ||
                     k == CPP_CHAR32 || k == CPP_STRING16 || k == CPP_CHAR16 || k == CPP_UTF8STRING ||
                     k == CPP_UTF8CHAR || cpp_userdef_string_p(k) || cpp_userdef_char_p(k);
    // Each character doubled at most, a blank before, the closing quote
    // and the NUL.
    size_t len = cpp_token_len(token);
    if (escape_it)
      len *= 4;
    len += 3;
    if (static_cast<size_t>(BUFF_LIMIT(pfile->unaligned_buff) - dest) < len) {
      size_t so_far = static_cast<size_t>(dest - BUFF_FRONT(pfile->unaligned_buff));
      _cpp_extend_buff(pfile, &pfile->unaligned_buff, len + so_far);
      dest = BUFF_FRONT(pfile->unaligned_buff) + so_far;
    }
    if (dest - 1 != BUFF_FRONT(pfile->unaligned_buff)) {
      if (!source)
        source = token;
      if (source->flags & AFTER_WHITE)
        *dest++ = ' ';
    }
    source = nullptr;
    if (escape_it) {
      _cpp_buff *buff = _cpp_get_buff(pfile, len);
      unsigned char *buf = BUFF_FRONT(buff);
      size_t n = static_cast<size_t>(cpp_spell_token(pfile, token, buf, true) - buf);
      dest = cpp_quote_string(dest, buf, static_cast<unsigned>(n));
      _cpp_release_buff(pfile, buff);
    } else {
      dest = cpp_spell_token(pfile, token, dest, true);
    }
    if (token->kind == CPP_OTHER && token->value.str.text[0] == '\\')
      backslash_count++;
    else
      backslash_count = 0;
  }
  if (backslash_count & 1) {
    cpp_error(pfile, CPP_LEVEL_WARNING, "invalid string literal, ignoring final '\\'");
    dest--;
  }
  *dest++ = '"';
  unsigned char *start = BUFF_FRONT(pfile->unaligned_buff);
  unsigned len = static_cast<unsigned>(dest - start);
  BUFF_FRONT(pfile->unaligned_buff) = dest + 1;
  return new_string_token(pfile, start, len);
}

// Pastes *plhs and rhs; false (after the error) when they make no single
// token, *plhs then being a copy of the left operand without the paste
// flag.  A padding operand stands for an empty argument.
bool paste_tokens(cpp_reader *pfile, source_location location, const cpp_token **plhs, const cpp_token *rhs)
{
  if (rhs->kind == CPP_PADDING)
    return true;
  if ((*plhs)->kind == CPP_PADDING) {
    cpp_token *t = _cpp_temp_token(pfile);
    *t = *rhs;
    *plhs = t;
    return true;
  }
  size_t len = cpp_token_len(*plhs) + cpp_token_len(rhs) + 2;
  unsigned char *buf = _cpp_text_buffer(nullptr, len);
  unsigned char *end, *lhsend;
  end = lhsend = cpp_spell_token(pfile, *plhs, buf, true);
  // A blank keeps "/" from starting a comment with what follows.
  if ((*plhs)->kind == CPP_SLASH && rhs->kind != CPP_ASSIGN)
    *end++ = ' ';
  end = cpp_spell_token(pfile, rhs, end, true);
  *end = '\n';

  cpp_push_buffer(pfile, buf, static_cast<size_t>(end - buf), true);
  _cpp_clean_line(pfile);
  pfile->cur_token = _cpp_temp_token(pfile);
  cpp_token *lhs = _cpp_lex_direct(pfile);
  if (pfile->buffer->cur != pfile->buffer->rlimit) {
    source_location saved_loc = lhs->location;
    _cpp_pop_buffer(pfile);
    _cpp_backup_tokens(pfile, 1);
    *lhsend = '\0';
    *lhs = **plhs;
    *plhs = lhs;
    lhs->location = saved_loc;
    lhs->flags &= static_cast<unsigned short>(~PASTE_WITH_NEXT);
    if (pfile->opts.lang != LANG_ASM)
      cpp_error_with_line(pfile, CPP_LEVEL_ERROR, location, 0,
                          "pasting \"%s\" and \"%s\" does not give a valid preprocessing token", buf,
                          cpp_token_as_text(pfile, rhs));
    free(buf);
    return false;
  }
  *plhs = lhs;
  _cpp_pop_buffer(pfile);
  free(buf);
  return true;
}

void paste_all_tokens(cpp_reader *pfile, const cpp_token *lhs)
{
  cpp_context *context = pfile->context;
  source_location virt_loc;
  if (context->form == TOKENS_WITH_LOCATIONS && context->owner.mc->virt_locs)
    virt_loc = context->owner.mc->cur_virt_loc[-1];
  else if (context->map_end)
    virt_loc = context->map_end - static_cast<source_location>(context->end.token - context->cur.token) - 1;
  else
    virt_loc = pfile->invocation_location;

  const cpp_token *rhs;
  do {
    // The definition's rules leave a right operand in this context; a
    // context that ends early ends the paste.
    if (_cpp_remaining_tokens_num_in_context(context) <= 0)
      break;
    if (context->form == TOKENS_IN_PLACE) {
      rhs = context->cur.token++;
    } else if (context->cur.ptoken == context->end.ptoken) {
      context->eof_state = 2;
      rhs = &pfile->eof_token;
    } else {
      rhs = *context->cur.ptoken++;
      if (context->form == TOKENS_WITH_LOCATIONS && context->owner.mc->virt_locs)
        context->owner.mc->cur_virt_loc++;
    }
    if (!paste_tokens(pfile, virt_loc, &lhs, rhs))
      break;
  } while (rhs->flags & PASTE_WITH_NEXT);

  // A left operand met only padding (x ## an empty __VA_OPT__ group) or
  // the end of the context: it stands alone, and must not ask for a paste
  // again when it is read back, or the paste would never end.
  if (lhs->flags & PASTE_WITH_NEXT) {
    cpp_token *alone = _cpp_temp_token(pfile);
    *alone = *lhs;
    alone->flags &= static_cast<unsigned short>(~PASTE_WITH_NEXT);
    lhs = alone;
  }

  if (context_tracks_locations(context)) {
    source_location *locations = nullptr;
    _cpp_buff *token_buf = tokens_buff_new(pfile, 1, &locations);
    tokens_buff_add_token(token_buf, locations, lhs, virt_loc, 0, nullptr, 0);
    push_extended_tokens_context(pfile, macro_of_context(context), token_buf, locations,
                                 reinterpret_cast<const cpp_token **>(token_buf->base), 1);
  } else {
    _cpp_push_token_context(pfile, nullptr, lhs, 1);
  }
}

// ---- Invocations ------------------------------------------------------------------------

// The context whose tokens an invocation's arguments may be taken from as
// slices: the pre-expansion of an argument (its tokens outlive the
// context), outside directives (where one read may pop several contexts),
// with its virtual locations when they are tracked.
cpp_context *slice_source(cpp_reader *pfile, bool track)
{
  cpp_context *c = pfile->context;
  if (!c->argument || pfile->state.in_directive)
    return nullptr;
  if (track && (c->form != TOKENS_WITH_LOCATIONS || !c->locations.virt_locs))
    return nullptr;
  return c;
}

// Whether the group at the next token of the context may be taken whole.
inline const paren_group *group_at(const cpp_context *c)
{
  if (!c->groups || c->cur.ptoken >= c->end.ptoken || (*c->cur.ptoken)->kind != CPP_OPEN_PAREN)
    return nullptr;
  const paren_group *g = &c->groups[c->cur.ptoken - c->group_origin];
  if (g->span == 0 || g->span >= static_cast<size_t>(c->end.ptoken - c->cur.ptoken))
    return nullptr;
  for (const cpp_hashnode *name : g->names)
    if (name && name->type == node_macro && (name->flags & NODE_DISABLED))
      return nullptr;
  return g;
}

bool gather_arguments(cpp_reader *pfile, const cpp_hashnode *node, _cpp_buff **pragma_buff, macro_args *result)
{
  cpp_macro *macro = node->value.macro;
  bool track = pfile->opts.track_macro_expansion != 0;
  unsigned slots = macro->param_count ? macro->param_count : 1;
  macro_arg *args = static_cast<macro_arg *>(xcalloc(slots, sizeof(macro_arg)));
  // The buffer the tokens are copied to, got when the first is.
  _cpp_buff *buff = nullptr, *base_buff = nullptr;
  auto token_room = [&] {
    if (!buff)
      buff = base_buff = _cpp_get_buff(pfile, slots * TOKENS_PER_ARG * sizeof(cpp_token *));
  };
  macro_arg *arg = args;
  unsigned argc = 0;
  const cpp_token *token;
  cpp_context *source = slice_source(pfile, track);

  do {
    unsigned paren_depth = 0, ntokens = 0;
    unsigned locations_capacity = TOKENS_PER_ARG;
    argc++;
    // An excess argument reuses the last slot.
    if (!arg->slice)
      free(arg->arg_locations);
    arg->arg_locations = nullptr;
    if (arg->own_groups)
      free(const_cast<paren_group *>(arg->groups));
    arg->groups = nullptr;
    arg->own_groups = false;
    // While every token comes straight from the source context in order,
    // the argument is the slice of its tokens from slice_start.
    bool slicing = source && pfile->context == source && source->argument;
    const cpp_token **slice_start = slicing ? source->cur.ptoken : nullptr;
    source_location *slice_locations = slicing && track ? source->locations.cur_virt_loc : nullptr;
    // Copies what the slice has so far, to go on as a copy.
    auto stop_slicing = [&] {
      slicing = false;
      token_room();
      arg->arg_tokens = reinterpret_cast<const cpp_token **>(buff->cur);
      while (reinterpret_cast<unsigned char *>(&arg->arg_tokens[ntokens + 2]) > buff->limit) {
        buff = _cpp_append_extend_buff(pfile, buff, (ntokens + ARG_TOKENS_EXTENT) * sizeof(cpp_token *));
        arg->arg_tokens = reinterpret_cast<const cpp_token **>(buff->cur);
      }
      memcpy(arg->arg_tokens, slice_start, ntokens * sizeof(cpp_token *));
      if (track) {
        locations_capacity = ntokens + TOKENS_PER_ARG;
        arg->arg_locations = XNEWVEC<source_location>(locations_capacity);
        memcpy(arg->arg_locations, slice_locations, ntokens * sizeof(source_location));
      }
    };
    if (!slicing) {
      token_room();
      arg->arg_tokens = reinterpret_cast<const cpp_token **>(buff->cur);
      if (track)
        arg->arg_locations = XNEWVEC<source_location>(locations_capacity);
    }
    for (;;) {
      if (slicing) {
        // A group whose tokens would all be read as they are goes in
        // whole: nested invocations do not read the rest of the outermost
        // argument again at every level.
        if (pfile->context == source && source->argument && source->cur.ptoken == slice_start + ntokens) {
          if (const paren_group *g = group_at(source)) {
            unsigned len = g->span + 1;
            source->cur.ptoken += len;
            if (source->form == TOKENS_WITH_LOCATIONS && source->locations.virt_locs)
              source->locations.cur_virt_loc += len;
            ntokens += len;
            continue;
          }
        }
      } else {
        // Room for this token and the closing end-of-file token.
        if (reinterpret_cast<unsigned char *>(&arg->arg_tokens[ntokens + 2]) > buff->limit) {
          buff = _cpp_append_extend_buff(pfile, buff, ARG_TOKENS_EXTENT * sizeof(cpp_token *));
          arg->arg_tokens = reinterpret_cast<const cpp_token **>(buff->cur);
        }
        if (track && ntokens + 2 > locations_capacity) {
          locations_capacity += ARG_TOKENS_EXTENT;
          arg->arg_locations = XRESIZEVEC<source_location>(arg->arg_locations, locations_capacity);
        }
      }
      source_location virt_loc;
      token = cpp_get_token_1(pfile, &virt_loc);
      // Whether the token is the next one of the slice.
      bool in_slice = slicing && pfile->context == source && source->argument &&
                      source->cur.ptoken == slice_start + ntokens + 1 && source->cur.ptoken[-1] == token;
      if (token->kind == CPP_PADDING) {
        if (ntokens == 0) {
          if (in_slice)
            slice_start++, slice_locations += slice_locations != nullptr;
          else if (slicing)
            stop_slicing();
          continue;
        }
      } else if (token->kind == CPP_OPEN_PAREN) {
        paren_depth++;
      } else if (token->kind == CPP_CLOSE_PAREN) {
        if (paren_depth-- == 0)
          break;
      } else if (token->kind == CPP_COMMA) {
        if (paren_depth == 0 && !(macro->variadic && argc == macro->param_count))
          break;
      } else if (token->kind == CPP_EOF || token->kind == CPP_PRAGMA_EOL ||
                 (token->kind == CPP_POUND && (token->flags & LINE_START))) {
        // The end of a pragma's line ends its arguments as the end of a
        // directive's does: the pragma's tokens end there.
        break;
      } else if (token->kind == CPP_PRAGMA) {
        if (slicing)
          stop_slicing();
        // The pragma's tokens go before the expansion, in their order;
        // the PRAGMA token itself lives in the directive result.
        cpp_token *newtok = _cpp_temp_token(pfile);
        *newtok = *token;
        token = newtok;
        do {
          if (!*pragma_buff || BUFF_ROOM(*pragma_buff) < sizeof(cpp_token *)) {
            if (!*pragma_buff) {
              *pragma_buff = _cpp_get_buff(pfile, 32 * sizeof(cpp_token *));
            } else {
              _cpp_buff *next = *pragma_buff;
              *pragma_buff = _cpp_get_buff(pfile, static_cast<size_t>(BUFF_FRONT(next) - next->base) * 2);
              (*pragma_buff)->next = next;
            }
          }
          *reinterpret_cast<const cpp_token **>(BUFF_FRONT(*pragma_buff)) = token;
          BUFF_FRONT(*pragma_buff) += sizeof(cpp_token *);
          if (token->kind == CPP_PRAGMA_EOL)
            break;
          token = cpp_get_token_1(pfile, &virt_loc);
        } while (token->kind != CPP_EOF);
        pfile->state.parsing_args = 2;
        pfile->state.prevent_expansion = 1;
        if (token->kind == CPP_EOF)
          break;
        continue;
      }
      if (in_slice) {
        ntokens++;
        continue;
      }
      if (slicing)
        stop_slicing();
      set_arg_token(arg, token, virt_loc, ntokens, ARG_AS_WRITTEN, track);
      ntokens++;
    }
    if (slicing) {
      arg->slice = true;
      arg->arg_tokens = slice_start;
      arg->arg_locations = slice_locations;
      if (source->groups) {
        arg->groups = source->groups + (slice_start - source->group_origin);
        arg->own_groups = false;
      }
    } else {
      arg->slice = false;
    }
    while (ntokens > 0 && arg->arg_tokens[ntokens - 1]->kind == CPP_PADDING)
      ntokens--;
    arg->arg_count = ntokens;
    if (!arg->slice)
      set_arg_token(arg, &pfile->eof_token, pfile->eof_token.location, ntokens, ARG_AS_WRITTEN, track);
    if (argc <= macro->param_count) {
      if (!arg->slice)
        buff->cur = reinterpret_cast<unsigned char *>(&arg->arg_tokens[ntokens + 1]);
      if (argc != macro->param_count)
        arg += 1;
    }
  } while (token->kind != CPP_CLOSE_PAREN && token->kind != CPP_EOF && token->kind != CPP_PRAGMA_EOL);

  if (token->kind == CPP_EOF || token->kind == CPP_PRAGMA_EOL) {
    // The end-of-file token still has to end a directive or the
    // pre-expansion of an argument, and the end of a pragma's line the
    // pragma.
    if (pfile->context->enclosing || pfile->state.in_directive || token->kind == CPP_PRAGMA_EOL)
      _cpp_backup_tokens(pfile, 1);
    cpp_error(pfile, CPP_LEVEL_ERROR, "unterminated argument list invoking macro \"%s\"", NODE_NAME(node));
  } else {
    if (argc == 1 && macro->param_count == 0 && args[0].arg_count == 0)
      argc = 0;
    if (_cpp_arguments_ok(pfile, macro, node, argc)) {
      // The comma of ", ## __VA_ARGS__" goes when the variadic argument
      // was left out, or (outside strict conformance) was the only one
      // and empty.
      if (macro->variadic && (argc < macro->param_count || (argc == 1 && args[0].arg_count == 0 && !pfile->opts.std)))
        args[macro->param_count - 1].arg_tokens = nullptr;
      *result = {args, slots, base_buff};
      return true;
    }
  }
  delete_macro_args(pfile, {args, slots, base_buff});
  return false;
}

// Whether the function-like macro's name is followed by "("; then its
// arguments.
bool funlike_invocation_p(cpp_reader *pfile, cpp_hashnode *node, _cpp_buff **pragma_buff, macro_args *result)
{
  const cpp_token *token, *padding = nullptr;
  for (;;) {
    token = cpp_get_token(pfile);
    if (token->kind != CPP_PADDING)
      break;
    if (!padding || !padding->value.source || (!(padding->value.source->flags & AFTER_WHITE) && !token->value.source))
      padding = token;
  }
  if (token->kind == CPP_OPEN_PAREN) {
    pfile->state.parsing_args = 2;
    return gather_arguments(pfile, node, pragma_buff, result);
  }
  // An end-of-file token of the lexer is not stepped over: it comes
  // again by itself; the reader's own one ends an argument's
  // pre-expansion and must be read again.
  if (token->kind != CPP_EOF || token == &pfile->eof_token) {
    _cpp_backup_tokens(pfile, 1);
    if (padding)
      _cpp_push_token_context(pfile, nullptr, padding, 1);
  }
  return false;
}

void ensure_expanded_room(macro_arg *arg, size_t size, bool track)
{
  if (size <= arg->expanded_capacity)
    return;
  // Nested invocations keep their arguments' expansions all at once, and
  // an argument's expansion is often short.
  size_t capacity = arg->expanded_capacity ? size * 2 : 16;
  if (capacity < size)
    capacity = size * 2;
  arg->expanded = XRESIZEVEC<const cpp_token *>(arg->expanded, capacity);
  if (track)
    arg->expanded_locations = XRESIZEVEC<source_location>(arg->expanded_locations, capacity);
  arg->expanded_capacity = static_cast<unsigned>(capacity);
}

// Arguments shorter than this are read again token by token.
constexpr unsigned GROUPS_MIN_TOKENS = 16;

// The groups of an argument's tokens (see paren_group), or null when it has
// none worth knowing.
paren_group *find_groups(const macro_arg *arg)
{
  if (arg->arg_count < GROUPS_MIN_TOKENS)
    return nullptr;
  const cpp_token *const *tokens = arg->arg_tokens;
  unsigned n = arg->arg_count;
  bool any = false;
  for (unsigned i = 0; i < n && !any; i++)
    any = tokens[i]->kind == CPP_OPEN_PAREN;
  if (!any)
    return nullptr;
  paren_group *groups = XNEWVEC<paren_group>(n);
  // The open groups, innermost last: each "(" is entered with what it holds
  // so far (clean, names), merged into its parent when it closes.
  struct open_group {
    unsigned at;
    bool clean;
    const cpp_hashnode *names[2];
  };
  std::vector<open_group> open;
  auto add_name = [](open_group &g, const cpp_hashnode *name) {
    if (g.names[0] == name || g.names[1] == name)
      return;
    if (!g.names[0])
      g.names[0] = name;
    else if (!g.names[1])
      g.names[1] = name;
    else
      g.clean = false;
  };
  for (unsigned i = 0; i < n; i++) {
    const cpp_token *t = tokens[i];
    groups[i].span = 0;
    if (t->kind == CPP_OPEN_PAREN) {
      if (!open.empty() && (t->flags & PASTE_WITH_NEXT))
        open.back().clean = false;
      open.push_back({i, !(t->flags & PASTE_WITH_NEXT), {nullptr, nullptr}});
      continue;
    }
    if (open.empty())
      continue;
    open_group &top = open.back();
    if (t->kind == CPP_CLOSE_PAREN) {
      open_group g = top;
      open.pop_back();
      if (g.clean && !(t->flags & PASTE_WITH_NEXT)) {
        groups[g.at] = {i - g.at, {g.names[0], g.names[1]}};
      }
      if (!open.empty()) {
        open_group &parent = open.back();
        parent.clean = parent.clean && g.clean && !(t->flags & PASTE_WITH_NEXT);
        for (const cpp_hashnode *name : g.names)
          if (name)
            add_name(parent, name);
      }
      continue;
    }
    if ((t->flags & PASTE_WITH_NEXT) || t->kind == CPP_COMMENT || t->kind == CPP_PRAGMA || t->kind == CPP_PRAGMA_EOL ||
        t->kind == CPP_EOF || (t->kind == CPP_POUND && (t->flags & LINE_START)))
      top.clean = false;
    else if (t->kind == CPP_NAME && !(t->flags & NO_EXPAND))
      add_name(top, t->value.node.node);
  }
  return groups;
}

// Appends a token to an argument's pre-expansion.  A padding token right
// after another is merged with it where every reader of padding (the
// output's spacing, stringizing, the search for an invocation's "(") sees
// the same: runs of padding otherwise grow by two for each level of nested
// invocations f(f(...)).  The rules, for paddings X then Y, with the white
// space that a source stands for: both with sources, or both without,
// read as X (at Y's location); X's source without white space then Y
// without a source read as Y.
void add_expanded_token(macro_arg *arg, const cpp_token *token, source_location loc, bool track)
{
  unsigned n = arg->expanded_count;
  if (token->kind == CPP_PADDING && n > 0 && arg->expanded[n - 1]->kind == CPP_PADDING) {
    const cpp_token *x = arg->expanded[n - 1]->value.source, *y = token->value.source;
    if ((x && y) || (!x && !y)) {
      // The location stays the later one's: with expansion-point tracking
      // all of an argument's tokens share one entry of the macro map, and
      // the last one's location is what it keeps.
      if (track)
        arg->expanded_locations[n - 1] = loc;
      return;
    }
    if (x && !(x->flags & AFTER_WHITE)) {
      arg->expanded_count--;
      add_expanded_token(arg, token, loc, track);
      return;
    }
  }
  set_arg_token(arg, token, loc, n, ARG_EXPANDED, track);
  arg->expanded_count++;
}

void pre_expand_argument(cpp_reader *pfile, macro_arg *arg)
{
  if (arg->arg_count == 0 || arg->expanded)
    return;
  bool track = pfile->opts.track_macro_expansion != 0;
  unsigned char saved_warn_trad = pfile->opts.warn_traditional;
  pfile->opts.warn_traditional = 0;
  ensure_expanded_room(arg, 1, track);
  if (!arg->groups) {
    arg->groups = find_groups(arg);
    arg->own_groups = arg->groups != nullptr;
  }
  // A slice has no end-of-file token of its own: the context gives it.
  unsigned count = arg->slice ? arg->arg_count : arg->arg_count + 1;
  if (track)
    push_extended_tokens_context(pfile, nullptr, nullptr, arg->arg_locations, arg->arg_tokens, count);
  else
    push_ptoken_context(pfile, nullptr, nullptr, arg->arg_tokens, count);
  cpp_context *context = pfile->context;
  context->argument = true;
  context->eof_state = arg->slice ? 1 : 0;
  context->groups = arg->groups;
  context->group_origin = arg->arg_tokens;
  // A client hook (__has_attribute's) may read the argument's end: the
  // expansion then ends where the argument's context does.
  unsigned depth = pfile->context_depth;
  bool ended = false;
  for (;;) {
    ensure_expanded_room(arg, arg->expanded_count + 1, track);
    source_location loc;
    const cpp_token *token = cpp_get_token_1(pfile, &loc);
    if (pfile->context_depth < depth) {
      ended = true;
      break;
    }
    if (token->kind == CPP_EOF)
      break;
    add_expanded_token(arg, token, loc, track);
  }
  if (!ended)
    _cpp_pop_context(pfile);
  pfile->opts.warn_traditional = saved_warn_trad;
}

// The line table's block of a definition's tokens, each spelled where it
// stands: the locations of every expansion of an object-like macro, and
// what the maps of a function-like one's are packed against.
const source_location *definition_locations(cpp_reader *pfile, cpp_hashnode *node, cpp_macro *macro)
{
  if (!macro->token_locations) {
    unsigned count = macro_real_token_count(macro);
    source_location *block = linemap_new_macro_locations(pfile->line_table, node, count);
    for (unsigned i = 0; i < count; i++)
      block[2 * i] = block[2 * i + 1] = macro->expansion.tokens[i].location;
    macro->token_locations = block;
  }
  return macro->token_locations;
}

// The index of a token of an expansion in its macro map.
inline unsigned expanded_token_index(cpp_reader *pfile, const cpp_macro *macro, const cpp_token *replacement,
                                     unsigned absolute_index)
{
  if (pfile->opts.track_macro_expansion > 1)
    return absolute_index;
  return static_cast<unsigned>(replacement - macro->expansion.tokens);
}

void substitute_arguments(cpp_reader *pfile, cpp_hashnode *node, cpp_macro *macro, macro_arg *args,
                          source_location expansion_point)
{
  const cpp_token *limit = macro->expansion.tokens + macro_real_token_count(macro);
  bool track = pfile->opts.track_macro_expansion != 0;
  size_t total = macro_real_token_count(macro);
  size_t exp_count = total;

  // First pass: the room the expansion needs, stringizing and
  // pre-expanding each argument once.
  for (const cpp_token *src = macro->expansion.tokens; src < limit; src++) {
    if (src->kind != CPP_MACRO_ARG)
      continue;
    total += 2;
    exp_count += 2;
    macro_arg *arg = &args[src->value.macro_arg.arg_no - 1];
    if (src->flags & STRINGIFY) {
      if (!arg->stringified) {
        arg->stringified = stringify_argument(pfile, arg);
        _cpp_charge_expansion(pfile, arg->arg_count);
      }
    } else if ((src->flags & PASTE_WITH_NEXT) ||
               (src != macro->expansion.tokens && (src[-1].flags & PASTE_WITH_NEXT))) {
      total += arg->arg_count;
      total -= 1;
    } else {
      pre_expand_argument(pfile, arg);
      total += arg->expanded_count;
      total -= 1;
    }
  }

  // Once the fuzzing budget is spent (here or by pre-expansion), arguments
  // go in as written: an expansion that was already under way when it ran
  // out would otherwise still double what its nested calls produced.
  bool as_written = pfile->expansions_spent;
  if (as_written) {
    total = exp_count;
    for (const cpp_token *src = macro->expansion.tokens; src < limit; src++)
      if (src->kind == CPP_MACRO_ARG && !(src->flags & STRINGIFY)) {
        total += args[src->value.macro_arg.arg_no - 1].arg_count;
        total -= 1;
      }
  }
  _cpp_charge_expansion(pfile, total + 1);
  source_location *locations = nullptr;
  _cpp_buff *buff = tokens_buff_new(pfile, total + 2, track ? &locations : nullptr);
  const line_map_macro *map = nullptr;
  if (track) {
    unsigned n = static_cast<unsigned>(pfile->opts.track_macro_expansion == 1 ? exp_count : total);
    map = linemap_enter_macro_runs(pfile->line_table, definition_locations(pfile, node, macro),
                                   macro_real_token_count(macro), expansion_point, n);
  }

  macro_arg *vaarg = macro->variadic ? &args[macro->param_count - 1] : nullptr;
  vaopt_state tracker(pfile, macro->variadic, vaarg && vaarg->arg_tokens && vaarg->arg_count > 0);
  const cpp_token **vaopt_start = nullptr;
  unsigned i = 0;
  for (const cpp_token *src = macro->expansion.tokens; src < limit; src++) {
    vaopt_state::update_type vostate = tracker.update(src);
    if (vostate != vaopt_state::INCLUDE) {
      if (vostate == vaopt_state::BEGIN) {
        if (src != macro->expansion.tokens && !(src[-1].flags & PASTE_WITH_NEXT)) {
          const cpp_token *t = padding_token(pfile, src);
          tokens_buff_add_token(buff, locations, t, t->location, t->location, nullptr,
                                expanded_token_index(pfile, macro, src, i));
        }
        vaopt_start = tokens_buff_last_token_ptr(buff);
      } else if (vostate == vaopt_state::END) {
        const cpp_token **start = vaopt_start;
        vaopt_start = nullptr;
        const cpp_token **paste_flag = tokens_buff_last_token_ptr(buff);
        while (paste_flag && paste_flag != start && (*paste_flag)->kind == CPP_PADDING) {
          tokens_buff_remove_last_token(buff);
          paste_flag = tokens_buff_last_token_ptr(buff);
        }
        if (src->flags & PASTE_WITH_NEXT) {
          if (paste_flag && paste_flag != start && (*paste_flag)->kind != CPP_PADDING)
            copy_paste_flag(pfile, paste_flag, src);
        } else {
          const cpp_token *t = &pfile->avoid_paste;
          tokens_buff_add_token(buff, locations, t, t->location, t->location, nullptr, 0);
        }
      }
      continue;
    }

    if (src->kind != CPP_MACRO_ARG) {
      tokens_buff_add_token(buff, locations, src, src->location, src->location, map,
                            expanded_token_index(pfile, macro, src, i));
      i++;
      continue;
    }

    const cpp_token **paste_flag = nullptr;
    macro_arg *arg = &args[src->value.macro_arg.arg_no - 1];
    macro_arg_token_iter from;
    unsigned arg_tokens_count;
    if (src->flags & STRINGIFY) {
      arg_tokens_count = 1;
      iter_init(&from, track, ARG_STRINGIFIED, arg, const_cast<const cpp_token **>(&arg->stringified));
    } else if (src->flags & PASTE_WITH_NEXT) {
      arg_tokens_count = arg->arg_count;
      iter_init(&from, track, ARG_AS_WRITTEN, arg, arg->arg_tokens);
    } else if (src != macro->expansion.tokens && (src[-1].flags & PASTE_WITH_NEXT)) {
      arg_tokens_count = arg->arg_count;
      iter_init(&from, track, ARG_AS_WRITTEN, arg, arg->arg_tokens);
      if (tokens_buff_count(buff)) {
        const cpp_token **last = tokens_buff_last_token_ptr(buff);
        if ((*last)->kind == CPP_COMMA && macro->variadic && src->value.macro_arg.arg_no == macro->param_count) {
          // ", ## __VA_ARGS__": no comma before an omitted variadic
          // argument; before a present one the comma is not pasted.
          if (!arg->arg_tokens)
            tokens_buff_remove_last_token(buff);
          else
            paste_flag = last;
        } else if (arg_tokens_count == 0 && last != vaopt_start) {
          paste_flag = last;
        }
      }
    } else if (as_written) {
      arg_tokens_count = arg->arg_count;
      iter_init(&from, track, ARG_AS_WRITTEN, arg, arg->arg_tokens);
    } else {
      arg_tokens_count = arg->expanded_count;
      iter_init(&from, track, ARG_EXPANDED, arg, arg->expanded);
      if (last_token_is(buff, vaopt_start)) {
        while (arg_tokens_count && iter_token(&from)->kind == CPP_PADDING) {
          iter_forward(&from);
          arg_tokens_count--;
        }
      }
    }

    if ((!pfile->state.in_directive || pfile->state.directive_wants_padding) && src != macro->expansion.tokens &&
        !(src[-1].flags & PASTE_WITH_NEXT) && !last_token_is(buff, vaopt_start)) {
      const cpp_token *t = padding_token(pfile, src);
      tokens_buff_add_token(buff, locations, t, t->location, t->location, nullptr,
                            expanded_token_index(pfile, macro, src, i));
    }

    if (arg_tokens_count) {
      for (unsigned j = 0; j < arg_tokens_count; j++) {
        unsigned token_index = i;
        if (pfile->opts.track_macro_expansion > 1)
          token_index += j;
        tokens_buff_add_token(buff, locations, iter_token(&from), iter_location(&from), src->location, map,
                              expanded_token_index(pfile, macro, src, token_index));
        iter_forward(&from);
      }
      if (src->flags & PASTE_WITH_NEXT)
        paste_flag = tokens_buff_last_token_ptr(buff);
    } else if (pfile->opts.pedantic && !pfile->opts.c99 && !macro->from_system_header &&
               !cpp_in_system_header(pfile)) {
      if (pfile->opts.cplusplus)
        cpp_pedwarning(pfile, CPP_REASON_PEDANTIC,
                       "invoking macro %s argument %d: empty macro arguments are undefined in ISO C++98",
                       NODE_NAME(node), src->value.macro_arg.arg_no);
      else if (pfile->opts.warn_c90_c99_compat)
        cpp_pedwarning(pfile, pfile->opts.warn_c90_c99_compat > 0 ? CPP_REASON_C90_C99_COMPAT : CPP_REASON_PEDANTIC,
                       "invoking macro %s argument %d: empty macro arguments are undefined in ISO C90",
                       NODE_NAME(node), src->value.macro_arg.arg_no);
    } else if (pfile->opts.warn_c90_c99_compat > 0 && !pfile->opts.cplusplus && !macro->from_system_header &&
               !cpp_in_system_header(pfile)) {
      cpp_warning(pfile, CPP_REASON_C90_C99_COMPAT,
                  "invoking macro %s argument %d: empty macro arguments are undefined in ISO C90", NODE_NAME(node),
                  src->value.macro_arg.arg_no);
    }

    if (!pfile->state.in_directive && !(src->flags & PASTE_WITH_NEXT) && !last_token_is(buff, vaopt_start)) {
      const cpp_token *t = &pfile->avoid_paste;
      tokens_buff_add_token(buff, locations, t, t->location, t->location, nullptr,
                            expanded_token_index(pfile, macro, src, i));
    }
    if (paste_flag)
      copy_paste_flag(pfile, paste_flag, src);
    i += arg_tokens_count;
  }

  if (map)
    linemap_finish_macro(pfile->line_table, map);
  size_t count = tokens_buff_count(buff);
  if (track)
    push_extended_tokens_context(pfile, node, buff, locations, reinterpret_cast<const cpp_token **>(buff->base),
                                 static_cast<unsigned>(count));
  else
    push_ptoken_context(pfile, node, buff, reinterpret_cast<const cpp_token **>(buff->base),
                        static_cast<unsigned>(count));
  pfile->line_table->num_macro_tokens += static_cast<unsigned>(count);
}

// ---- Built-in macros ------------------------------------------------------------------------

const char *const monthnames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const daynames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The latest moment whose year has four digits: 9999-12-31 23:59:59 UTC.
constexpr long long LAST_FOUR_DIGIT_EPOCH = 253402300799LL;

void compute_date_and_time(cpp_reader *pfile)
{
  if (pfile->source_date_epoch == -2 && pfile->cb.date_epoch_query)
    pfile->source_date_epoch = pfile->cb.date_epoch_query(pfile);
  struct tm tb_storage;
  struct tm *tb = nullptr;
  bool epoch_out_of_range = false;
  if (pfile->source_date_epoch < 0) {
    errno = 0;
    time_t tt = time(nullptr);
    if (tt != static_cast<time_t>(-1) || errno == 0)
      tb = localtime_r(&tt, &tb_storage);
  } else if (pfile->source_date_epoch > LAST_FOUR_DIGIT_EPOCH) {
    epoch_out_of_range = true;
  } else {
    time_t tt = static_cast<time_t>(pfile->source_date_epoch);
    tb = gmtime_r(&tt, &tb_storage);
  }
  // The texts are written into buffers of their exact size; a year that
  // would not fit is no date.
  if (tb && tb->tm_year + 1900 > 9999)
    tb = nullptr;
  if (tb && tb->tm_mon >= 0 && tb->tm_mon < 12) {
    unsigned char *date = _cpp_unaligned_alloc(pfile, 14);
    snprintf(reinterpret_cast<char *>(date), 14, "\"%s %2d %4d\"", monthnames[tb->tm_mon], tb->tm_mday % 100,
             (tb->tm_year + 1900) % 10000);
    pfile->date_text = date;
    unsigned char *tm = _cpp_unaligned_alloc(pfile, 11);
    snprintf(reinterpret_cast<char *>(tm), 11, "\"%02d:%02d:%02d\"", tb->tm_hour % 100, tb->tm_min % 100,
             tb->tm_sec % 100);
    pfile->time_text = tm;
  } else {
    if (epoch_out_of_range)
      cpp_error(pfile, CPP_LEVEL_WARNING,
                "source date epoch %lld is past the year 9999; the date and time are unknown",
                pfile->source_date_epoch);
    else
      cpp_errno(pfile, CPP_LEVEL_WARNING, "could not determine date and time");
    pfile->date_text = reinterpret_cast<const unsigned char *>("\"??? ?? ????\"");
    pfile->time_text = reinterpret_cast<const unsigned char *>("\"??:??:??\"");
  }
}

const unsigned char *file_timestamp(cpp_reader *pfile)
{
  cpp_buffer *pbuffer = pfile->buffer;
  if (!pbuffer)
    return nullptr;
  if (!pbuffer->timestamp && pbuffer->file) {
    struct tm tb_storage;
    struct tm *tb = localtime_r(&pbuffer->file->stat.st_mtime, &tb_storage);
    if (tb && tb->tm_year + 1900 <= 9999 && tb->tm_year + 1900 >= 0 && tb->tm_mon >= 0 && tb->tm_mon < 12 &&
        tb->tm_wday >= 0 && tb->tm_wday < 7) {
      // The layout of asctime, within a buffer of its size.
      unsigned char *buf = _cpp_unaligned_alloc(pfile, 27);
      snprintf(reinterpret_cast<char *>(buf), 27, "\"%.3s %.3s%3d %.2d:%.2d:%.2d %d\"", daynames[tb->tm_wday],
               monthnames[tb->tm_mon], tb->tm_mday % 100, tb->tm_hour % 100, tb->tm_min % 100, tb->tm_sec % 100,
               tb->tm_year + 1900);
      pbuffer->timestamp = buf;
    } else {
      cpp_errno(pfile, CPP_LEVEL_WARNING, "could not determine file timestamp");
      pbuffer->timestamp = reinterpret_cast<const unsigned char *>("\"??? ??? ?? ??:??:?? ????\"");
    }
  }
  return pbuffer->timestamp;
}

unsigned char *number_text(cpp_reader *pfile, unsigned long long n)
{
  unsigned char *result = _cpp_unaligned_alloc(pfile, 21);
  snprintf(reinterpret_cast<char *>(result), 21, "%llu", n);
  return result;
}

int builtin_macro(cpp_reader *pfile, cpp_hashnode *node, source_location loc, source_location expand_loc)
{
  if (node->value.builtin == BUILTIN_PRAGMA) {
    if (pfile->state.in_directive)
      return 0;
    return _cpp_do__Pragma(pfile, loc);
  }
  const unsigned char *text = _cpp_builtin_macro_text(pfile, node, expand_loc);
  size_t len = strlen(reinterpret_cast<const char *>(text));
  unsigned char *buf = _cpp_text_buffer(text, len);
  cpp_push_buffer(pfile, buf, len, true);
  _cpp_clean_line(pfile);
  pfile->cur_token = _cpp_temp_token(pfile);
  cpp_token *token = _cpp_lex_direct(pfile);
  token->location = loc;
  if (context_tracks_locations(pfile->context)) {
    source_location *locations = nullptr;
    _cpp_buff *token_buf = tokens_buff_new(pfile, 1, &locations);
    const line_map_macro *map = linemap_enter_macro(pfile->line_table, node, loc, 1);
    tokens_buff_add_token(token_buf, locations, token, pfile->line_table->builtin_location,
                          pfile->line_table->builtin_location, map, 0);
    push_extended_tokens_context(pfile, node, token_buf, locations,
                                 reinterpret_cast<const cpp_token **>(token_buf->base), 1);
  } else {
    _cpp_push_token_context(pfile, nullptr, token, 1);
  }
  if (pfile->buffer->cur != pfile->buffer->rlimit)
    cpp_error(pfile, CPP_LEVEL_ICE, "invalid built-in macro \"%s\"", NODE_NAME(node));
  _cpp_pop_buffer(pfile);
  free(buf);
  return 1;
}

// 0: not expanded; 1: expanded; 2: expanded after pragma tokens that
// come first.
int enter_macro_context(cpp_reader *pfile, cpp_hashnode *node, const cpp_token *result, source_location location)
{
  pfile->guard_valid = false;
  pfile->state.angled_headers = 0;
  pfile->about_to_expand_macro = true;

  if ((node->flags & NODE_BUILTIN) && !(node->flags & NODE_USED)) {
    node->flags |= NODE_USED;
    if ((!pfile->cb.builtin_requested || !pfile->cb.builtin_requested(pfile, node)) && pfile->cb.defined_macro_used)
      pfile->cb.defined_macro_used(pfile, pfile->directive_line, node);
  }

  if (!(node->flags & NODE_BUILTIN)) {
    cpp_macro *macro = node->value.macro;
    // A definition of traditional mode is text, for the text scanner.
    if (macro->text_form) {
      pfile->about_to_expand_macro = false;
      return 0;
    }
    _cpp_buff *pragma_buff = nullptr;
    if (macro->function_like) {
      pfile->state.prevent_expansion++;
      pfile->keep_tokens++;
      pfile->state.parsing_args = 1;
      macro_args invocation;
      bool invoked = funlike_invocation_p(pfile, node, &pragma_buff, &invocation);
      pfile->state.parsing_args = 0;
      pfile->keep_tokens--;
      pfile->state.prevent_expansion--;
      if (!invoked) {
        if (pfile->opts.warn_traditional && !macro->from_system_header)
          cpp_warning(pfile, CPP_REASON_TRADITIONAL,
                      "function-like macro \"%s\" must be used with arguments in traditional C", NODE_NAME(node));
        if (pragma_buff)
          _cpp_release_buff(pfile, pragma_buff);
        pfile->about_to_expand_macro = false;
        return 0;
      }
      if (macro->param_count > 0)
        substitute_arguments(pfile, node, macro, invocation.arg, location);
      delete_macro_args(pfile, invocation);
    }

    node->flags |= NODE_DISABLED;
    if (!(node->flags & NODE_USED)) {
      node->flags |= NODE_USED;
      if (pfile->cb.defined_macro_used)
        pfile->cb.defined_macro_used(pfile, pfile->directive_line, node);
    }
    if (pfile->cb.macro_used)
      pfile->cb.macro_used(pfile, location, node);
    macro->used = 1;

    if (macro->param_count == 0) {
      unsigned count = macro_real_token_count(macro);
      _cpp_charge_expansion(pfile, count + 1U);
      const line_map_macro *map = nullptr;
      if (pfile->opts.track_macro_expansion && count)
        map = linemap_enter_macro_shared(pfile->line_table, definition_locations(pfile, node, macro), location, count);
      if (map) {
        // Every expansion spells the tokens where the definition does:
        // the maps share one block, and the tokens' virtual locations
        // follow from their places.
        _cpp_push_token_context(pfile, node, macro->expansion.tokens, count);
        pfile->context->map_end = map->start_location + count;
      } else if (pfile->opts.track_macro_expansion) {
        source_location *locations = nullptr;
        _cpp_buff *macro_tokens = tokens_buff_new(pfile, count, &locations);
        const cpp_token *src = macro->expansion.tokens;
        for (unsigned i = 0; i < count; i++, src++)
          tokens_buff_add_token(macro_tokens, locations, src, src->location, src->location, map, i);
        push_extended_tokens_context(pfile, node, macro_tokens, locations,
                                     reinterpret_cast<const cpp_token **>(macro_tokens->base), count);
      } else {
        _cpp_push_token_context(pfile, node, macro->expansion.tokens, count);
      }
      pfile->line_table->num_macro_tokens += count;
    }

    if (pragma_buff) {
      if (!pfile->state.in_directive)
        _cpp_push_token_context(pfile, nullptr, padding_token(pfile, result), 1);
      do {
        _cpp_buff *tail = pragma_buff->next;
        pragma_buff->next = nullptr;
        unsigned count = static_cast<unsigned>(tokens_buff_count(pragma_buff));
        push_ptoken_context(pfile, nullptr, pragma_buff, reinterpret_cast<const cpp_token **>(pragma_buff->base),
                            count);
        pragma_buff = tail;
        if (!pfile->opts.track_macro_expansion)
          pfile->line_table->num_macro_tokens += count;
      } while (pragma_buff);
      pfile->about_to_expand_macro = false;
      return 2;
    }
    pfile->about_to_expand_macro = false;
    return 1;
  }

  pfile->about_to_expand_macro = false;
  source_location loc = location, expand_loc = pfile->invocation_location;
  if (pfile->top_most_macro_node && cpp_fun_like_macro_p(pfile->top_most_macro_node)) {
    // Inside the arguments of a function-like macro, a built-in tells
    // where the outer invocation ends: its closing parenthesis.
    if (pfile->lexed_location)
      loc = expand_loc = pfile->lexed_location;
  }
  return builtin_macro(pfile, node, loc, expand_loc);
}

bool reached_end_of_context(cpp_context *context)
{
  return _cpp_remaining_tokens_num_in_context(context) <= 0;
}

void consume_next_token_from_context(cpp_reader *pfile, const cpp_token **token, source_location *location)
{
  cpp_context *c = pfile->context;
  if (c->form == TOKENS_IN_PLACE) {
    *token = c->cur.token;
    *location =
        c->map_end ? c->map_end - static_cast<source_location>(c->end.token - c->cur.token) : (*token)->location;
    c->cur.token++;
  } else if (c->cur.ptoken == c->end.ptoken) {
    // Only the end-of-file token after an argument's slice is left.
    c->eof_state = 2;
    *token = &pfile->eof_token;
    *location = pfile->eof_token.location;
  } else if (c->form == TOKENS_BY_POINTER) {
    *token = *c->cur.ptoken++;
    *location = (*token)->location;
  } else {
    expansion_locations *m = c->owner.mc;
    *token = *c->cur.ptoken++;
    if (m->virt_locs)
      *location = *m->cur_virt_loc++;
    else
      *location = (*token)->location;
  }
}

// The token loop; first, when given, is a token the lexer has just
// delivered (the fast path of cpp_get_token left it to this loop).
__attribute__((noinline)) const cpp_token *cpp_get_token_slow(cpp_reader *pfile, source_location *location,
                                                              const cpp_token *first)
{
  const cpp_token *result;
  source_location virt_loc = 0;
  bool saved_about_to_expand = pfile->about_to_expand_macro;

  for (;;) {
    cpp_context *context = pfile->context;
    if (first) {
      result = first;
      first = nullptr;
      virt_loc = result->location;
    } else if (!context->enclosing) {
      result = _cpp_lex_token(pfile);
      virt_loc = result->location;
    } else if (!reached_end_of_context(context)) {
      consume_next_token_from_context(pfile, &result, &virt_loc);
      if (result->flags & PASTE_WITH_NEXT) {
        paste_all_tokens(pfile, result);
        if (pfile->state.in_directive)
          continue;
        result = padding_token(pfile, result);
        goto out;
      }
    } else {
      if (macro_of_context(pfile->context))
        pfile->line_table->num_expanded_macros++;
      _cpp_pop_context(pfile);
      if (pfile->state.in_directive)
        continue;
      result = &pfile->avoid_paste;
      goto out;
    }

    if (pfile->state.in_directive && result->kind == CPP_COMMENT)
      continue;
    if (result->kind != CPP_NAME)
      break;
    {
      cpp_hashnode *node = result->value.node.node;
      if (node->type != node_macro || (result->flags & NO_EXPAND))
        break;
      if (node->flags & NODE_DISABLED) {
        cpp_token *t = _cpp_temp_token(pfile);
        t->kind = result->kind;
        t->flags = result->flags | NO_EXPAND;
        t->value = result->value;
        t->location = result->location;
        result = t;
        break;
      }
      if (!in_macro_expansion_p(pfile)) {
        pfile->invocation_location = result->location;
        pfile->top_most_macro_node = node;
      }
      if (pfile->state.prevent_expansion || pfile->expansions_spent)
        break;
      int ret = 0;
      if (node->flags & NODE_CONDITIONAL) {
        if (pfile->cb.lazy_macro_filter) {
          const cpp_token *peek = cpp_peek_token(pfile, 0);
          bool whitespace_after = peek->kind == CPP_PADDING || (peek->flags & AFTER_WHITE);
          cpp_hashnode *expand_to = pfile->cb.lazy_macro_filter(pfile, result);
          if (expand_to) {
            ret = enter_macro_context(pfile, expand_to, result, virt_loc);
          } else if (whitespace_after) {
            peek = cpp_peek_token(pfile, 0);
            if (peek->kind != CPP_PADDING && !(peek->flags & AFTER_WHITE))
              _cpp_push_token_context(pfile, nullptr, padding_token(pfile, peek), 1);
          }
        }
      } else {
        ret = enter_macro_context(pfile, node, result, virt_loc);
      }
      if (ret) {
        if (pfile->state.in_directive || ret == 2)
          continue;
        result = padding_token(pfile, result);
        goto out;
      }
    }
    break;
  }

out:
  if (location) {
    if (virt_loc == 0)
      virt_loc = result->location;
    *location = virt_loc;
    if (!pfile->opts.track_macro_expansion && macro_of_context(pfile->context))
      *location = pfile->invocation_location;
    if (pfile->opts.traditional && pfile->state.in_directive)
      *location = pfile->directive_line;
  }
  pfile->about_to_expand_macro = saved_about_to_expand;
  return result;
}

// Most tokens come straight from the lexer and are no macro names: they
// are handed out without the frame of the full loop.
inline const cpp_token *cpp_get_token_1(cpp_reader *pfile, source_location *location)
{
  if (pfile->context->enclosing)
    return cpp_get_token_slow(pfile, location, nullptr);
  const cpp_token *result = _cpp_lex_token(pfile);
  if (result->kind == CPP_NAME ? result->value.node.node->type == node_macro
                               : result->kind == CPP_COMMENT && pfile->state.in_directive)
    return cpp_get_token_slow(pfile, location, result);
  if (location)
    *location = pfile->opts.traditional && pfile->state.in_directive ? pfile->directive_line : result->location;
  return result;
}

}  // namespace

// ---- Contexts --------------------------------------------------------------------------

void _cpp_push_token_context(cpp_reader *pfile, cpp_hashnode *macro, const cpp_token *first, unsigned int count)
{
  if (!macro)
    macro = macro_of_context(pfile->context);
  cpp_context *context = next_context(pfile);
  context->form = TOKENS_IN_PLACE;
  context->cur.token = first;
  context->end.token = first + count;
  context->owner.macro = macro;
  context->storage = nullptr;
}

void _cpp_push_text_context(cpp_reader *pfile, cpp_hashnode *macro, const unsigned char *text, size_t len)
{
  cpp_context *context = next_context(pfile);
  context->form = TOKENS_IN_PLACE;
  context->owner.macro = macro;
  context->storage = nullptr;
  context->cur.text = text;
  context->end.text = text + len;
  macro->flags |= NODE_DISABLED;
}

void _cpp_pop_context(cpp_reader *pfile)
{
  cpp_context *context = pfile->context;
  if (context == &pfile->base_context) {
    CPP_INTERNAL_ERROR(pfile);
    return;
  }
  cpp_hashnode *macro = macro_of_context(context);
  // One expansion may span adjacent contexts of the same macro.
  if (macro && macro != macro_of_context(context->enclosing))
    macro->flags &= ~NODE_DISABLED;
  if (context->storage)
    _cpp_release_buff(pfile, context->storage);
  context->storage = nullptr;
  pfile->context = context->enclosing;
  pfile->context_depth--;
}

void _cpp_free_context_chain(cpp_context *context)
{
  while (context) {
    cpp_context *next = context->spare;
    free(context);
    context = next;
  }
}

void _cpp_backup_tokens_direct(cpp_reader *pfile, unsigned int count)
{
  pfile->lookaheads += count;
  while (count--) {
    pfile->cur_token--;
    if (pfile->cur_token == pfile->cur_run->base && pfile->cur_run->prev) {
      pfile->cur_run = pfile->cur_run->prev;
      pfile->cur_token = pfile->cur_run->limit;
    }
  }
}

void _cpp_backup_tokens(cpp_reader *pfile, unsigned int count)
{
  cpp_context *context = pfile->context;
  if (!context->enclosing) {
    _cpp_backup_tokens_direct(pfile, count);
    return;
  }
  // A macro context gives back one token at most.
  if (count != 1)
    CPP_INTERNAL_ERROR(pfile);
  if (context->form == TOKENS_IN_PLACE) {
    context->cur.token--;
  } else if (context->eof_state == 2) {
    context->eof_state = 1;
  } else if (context->form == TOKENS_BY_POINTER) {
    context->cur.ptoken--;
  } else {
    context->cur.ptoken--;
    if (!context->owner.mc)
      CPP_INTERNAL_ERROR(pfile);
    else if (context->owner.mc->virt_locs)
      context->owner.mc->cur_virt_loc--;
  }
}

// ---- The token stream --------------------------------------------------------------------

const cpp_token *cpp_get_token(cpp_reader *pfile)
{
  return cpp_get_token_1(pfile, nullptr);
}

const cpp_token *cpp_get_token_with_location(cpp_reader *pfile, source_location *loc)
{
  return cpp_get_token_1(pfile, loc);
}

bool cpp_sys_macro_p(cpp_reader *pfile)
{
  cpp_hashnode *node = macro_of_context(pfile->context);
  return node && node->type == node_macro && !(node->flags & NODE_BUILTIN) && node->value.macro &&
         node->value.macro->from_system_header;
}

void cpp_scan_nooutput(cpp_reader *pfile)
{
  if (!pfile->buffer)
    return;
  pfile->buffer->return_at_eof = true;
  pfile->state.discarding_output++;
  pfile->state.prevent_expansion++;
  if (pfile->opts.traditional) {
    while (_cpp_read_logical_line_trad(pfile)) {
    }
  } else {
    while (cpp_get_token(pfile)->kind != CPP_EOF) {
    }
  }
  pfile->state.discarding_output--;
  pfile->state.prevent_expansion--;
}

unsigned char *cpp_quote_string(unsigned char *dest, const unsigned char *src, unsigned int len)
{
  while (len--) {
    unsigned char c = *src++;
    if (c == '\n') {
      *dest++ = '\\';
      *dest++ = 'n';
    } else {
      if (c == '\\' || c == '"')
        *dest++ = '\\';
      *dest++ = c;
    }
  }
  return dest;
}

bool _cpp_arguments_ok(cpp_reader *pfile, cpp_macro *macro, const cpp_hashnode *node, unsigned int argc)
{
  if (argc == macro->param_count)
    return true;
  if (argc < macro->param_count) {
    if (argc + 1 == macro->param_count && macro->variadic) {
      if (pfile->opts.pedantic && !macro->from_system_header && !pfile->opts.va_opt)
        cpp_error(pfile, CPP_LEVEL_PEDWARN,
                  pfile->opts.cplusplus
                      ? "ISO C++11 requires at least one argument for the \"...\" in a variadic macro"
                      : "ISO C99 requires at least one argument for the \"...\" in a variadic macro");
      return true;
    }
    cpp_error(pfile, CPP_LEVEL_ERROR, "macro \"%s\" requires %u arguments, but only %u given", NODE_NAME(node),
              static_cast<unsigned>(macro->param_count), argc);
  } else {
    cpp_error(pfile, CPP_LEVEL_ERROR, "macro \"%s\" passed %u arguments, but takes just %u", NODE_NAME(node), argc,
              static_cast<unsigned>(macro->param_count));
  }
  return false;
}

const unsigned char *_cpp_builtin_macro_text(cpp_reader *pfile, cpp_hashnode *node, source_location loc)
{
  const unsigned char *result = nullptr;
  switch (node->value.builtin) {
  default:
    cpp_error(pfile, CPP_LEVEL_ICE, "invalid built-in macro \"%s\"", NODE_NAME(node));
    return reinterpret_cast<const unsigned char *>("1");

  case BUILTIN_TIMESTAMP:
    if (pfile->opts.warn_date_time)
      cpp_warning(pfile, CPP_REASON_DATE_TIME, "macro \"%s\" might prevent reproducible builds", NODE_NAME(node));
    result = file_timestamp(pfile);
    if (!result)
      result = reinterpret_cast<const unsigned char *>("1");
    break;

  case BUILTIN_FILE:
  case BUILTIN_BASE_FILE: {
    const char *name;
    if (node->value.builtin == BUILTIN_FILE) {
      name = linemap_get_expansion_filename(pfile->line_table, pfile->line_table->highest_line);
    } else {
      name = pfile->main_file ? _cpp_get_file_name(pfile->main_file) : nullptr;
      if (!name)
        CPP_INTERNAL_ERROR(pfile);
    }
    if (!name)
      name = "";
    if (pfile->cb.filename_remap)
      name = pfile->cb.filename_remap(name);
    size_t len = strlen(name);
    unsigned char *buf = _cpp_unaligned_alloc(pfile, len * 2 + 3);
    result = buf;
    *buf = '"';
    buf = cpp_quote_string(buf + 1, reinterpret_cast<const unsigned char *>(name), static_cast<unsigned>(len));
    *buf++ = '"';
    *buf = '\0';
    break;
  }

  case BUILTIN_INCLUDE_LEVEL:
    result = number_text(pfile, pfile->line_table->depth ? pfile->line_table->depth - 1 : 0);
    break;

  case BUILTIN_LINE: {
    source_location l = pfile->opts.traditional ? pfile->line_table->highest_line : loc;
    // Line numbers go up to 2^32 - 1: the int of the line table is read
    // back as the unsigned number it holds.
    result = number_text(pfile, static_cast<unsigned>(linemap_get_expansion_line(pfile->line_table, l)));
    break;
  }

  case BUILTIN_STDC:
    result = number_text(pfile, cpp_in_system_header(pfile) ? 0 : 1);
    break;

  case BUILTIN_DATE:
  case BUILTIN_TIME:
    if (pfile->opts.warn_date_time)
      cpp_warning(pfile, CPP_REASON_DATE_TIME, "macro \"%s\" might prevent reproducible builds", NODE_NAME(node));
    if (!pfile->date_text)
      compute_date_and_time(pfile);
    result = node->value.builtin == BUILTIN_DATE ? pfile->date_text : pfile->time_text;
    break;

  case BUILTIN_COUNTER:
    if (pfile->opts.directives_only && pfile->state.in_directive)
      cpp_error(pfile, CPP_LEVEL_ERROR, "__COUNTER__ expanded inside directive with -fdirectives-only");
    result = number_text(pfile, pfile->counter++);
    break;

  case BUILTIN_HAS_ATTRIBUTE:
    result = number_text(pfile, pfile->cb.has_attribute ? static_cast<unsigned>(pfile->cb.has_attribute(pfile)) : 0);
    break;
  }
  return result;
}

int _cpp_warn_if_unused_macro(cpp_reader *pfile, cpp_hashnode *node, void *)
{
  if (node->type == node_macro && !(node->flags & NODE_BUILTIN)) {
    cpp_macro *macro = node->value.macro;
    if (!macro->used && macro->line >= RESERVED_LOCATION_COUNT) {
      const line_map_ordinary *map = linemap_check_ordinary(linemap_lookup(pfile->line_table, macro->line));
      if (map && map->includer < 0)
        cpp_warning_with_line(pfile, CPP_REASON_UNUSED_MACROS, macro->line, 0, "macro \"%s\" is not used",
                              NODE_NAME(node));
    }
  }
  return 1;
}

void _cpp_mark_macro_used(cpp_reader *pfile, cpp_hashnode *node)
{
  if (node->type == node_macro && !(node->flags & NODE_BUILTIN))
    node->value.macro->used = 1;
  if (node->flags & NODE_USED)
    return;
  node->flags |= NODE_USED;
  if (node->type == node_macro) {
    if ((node->flags & NODE_BUILTIN) && pfile->cb.builtin_requested)
      pfile->cb.builtin_requested(pfile, node);
    if (pfile->cb.defined_macro_used)
      pfile->cb.defined_macro_used(pfile, pfile->directive_line, node);
  } else if (pfile->cb.undefined_macro_used) {
    pfile->cb.undefined_macro_used(pfile, pfile->directive_line, node);
  }
}
