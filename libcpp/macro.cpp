// The token stream above the lexer: the stack of token sources (contexts)
// and stepping back.  Macro expansion builds on these; until it does,
// cpp_get_token hands out the lexer's tokens as they are.
#include "internal.h"

#include <diag/diagnostic-core.h>

namespace {

cpp_context *next_context(cpp_reader *pfile)
{
  cpp_context *result = pfile->context->spare;
  if (!result) {
    result = XCNEW<cpp_context>();
    result->enclosing = pfile->context;
    pfile->context->spare = result;
  }
  pfile->context = result;
  return result;
}

cpp_hashnode *macro_of_context(cpp_context *context)
{
  if (!context)
    return nullptr;
  return context->form == TOKENS_WITH_LOCATIONS ? nullptr : context->owner.macro;
}

}  // namespace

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

void _cpp_pop_context(cpp_reader *pfile)
{
  cpp_context *context = pfile->context;
  velk_assert(context != &pfile->base_context);
  cpp_hashnode *macro = macro_of_context(context);
  if (macro && macro != macro_of_context(context->enclosing))
    macro->flags &= ~NODE_DISABLED;
  if (context->storage)
    _cpp_release_buff(pfile, context->storage);
  pfile->context = context->enclosing;
  pfile->context->spare = nullptr;
  free(context);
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
  if (pfile->context->enclosing == nullptr) {
    _cpp_backup_tokens_direct(pfile, count);
    return;
  }
  velk_assert(count == 1);
  cpp_context *context = pfile->context;
  if (context->form == TOKENS_IN_PLACE)
    context->cur.token--;
  else
    context->cur.ptoken--;
}

namespace {

inline const cpp_token *get_token_1(cpp_reader *pfile, source_location *loc)
{
  const cpp_token *result;
  for (;;) {
    cpp_context *context = pfile->context;
    if (!context->enclosing) {
      result = _cpp_lex_token(pfile);
    } else if (_cpp_remaining_tokens_num_in_context(context) > 0) {
      result = context->form == TOKENS_IN_PLACE ? context->cur.token++ : *context->cur.ptoken++;
    } else {
      _cpp_pop_context(pfile);
      if (pfile->state.in_directive)
        continue;
      result = &pfile->avoid_paste;
    }
    if (pfile->state.in_directive && result->kind == CPP_COMMENT)
      continue;
    break;
  }
  if (loc)
    *loc = result->location;
  return result;
}

}  // namespace

const cpp_token *cpp_get_token_with_location(cpp_reader *pfile, source_location *loc)
{
  return get_token_1(pfile, loc);
}

const cpp_token *cpp_get_token(cpp_reader *pfile)
{
  return get_token_1(pfile, nullptr);
}
