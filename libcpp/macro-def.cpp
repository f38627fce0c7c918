// Macro definitions: the token form of a #define (parameters, the # and ##
// operators, __VA_OPT__), redefinition checks, removal, and the text of a
// definition.
//
// While a definition is read, its parameter array and then its tokens grow
// at the front of the aligned pool's head buffer; a successful definition
// moves the front past them, a failed one leaves the room to the next.
#include "internal.h"

#include <vector>

namespace {

// Rounds up to a multiple of 8, so 12 becomes 16 and 16 stays. The token array placed after the
// parameter array thus starts at an aligned offset.
size_t align8(size_t n)
{
  return (n + 7) & ~size_t(7);
}

cpp_hashnode **scratch_params(cpp_reader *pfile)
{
  return reinterpret_cast<cpp_hashnode **>(BUFF_FRONT(pfile->aligned_buff));
}

// The token array begins right behind the parameters, so its address depends on param_count. The
// parameter list must be complete before the first token is allocated.
cpp_token *scratch_tokens(cpp_reader *pfile, const cpp_macro *macro)
{
  return reinterpret_cast<cpp_token *>(BUFF_FRONT(pfile->aligned_buff) +
                                       align8(macro->param_count * sizeof(cpp_hashnode *)));
}

// Counts the new slot in macro->count at once. The room is measured from the buffer front and
// covers the parameters and all tokens so far, as none of them is committed yet. Extending may
// change aligned_buff, so the address is computed afterwards.
cpp_token *alloc_expansion_token(cpp_reader *pfile, cpp_macro *macro)
{
  size_t need = align8(macro->param_count * sizeof(cpp_hashnode *)) + (macro->count + 1) * sizeof(cpp_token);
  if (BUFF_ROOM(pfile->aligned_buff) < need)
    _cpp_extend_buff(pfile, &pfile->aligned_buff, need);
  return &scratch_tokens(pfile, macro)[macro->count++];
}

cpp_token *lex_expansion_token(cpp_reader *pfile, cpp_macro *macro)
{
  cpp_token *saved_cur_token = pfile->cur_token;
  // Directs the lexer to the macro's own slot instead of its normal token storage; cur_token is
  // put back straight after.
  pfile->cur_token = alloc_expansion_token(pfile, macro);
  cpp_token *token = _cpp_lex_direct(pfile);
  pfile->cur_token = saved_cur_token;

  if (token->kind == CPP_NAME && (token->value.node.node->flags & NODE_MACRO_ARG)) {
    // The spelling is saved before macro_arg is filled in, as both are members of the token's
    // value and the writes may overlay the node fields.
    cpp_hashnode *spelling = token->value.node.spelling;
    token->kind = CPP_MACRO_ARG;
    token->value.macro_arg.arg_no = token->value.node.node->value.arg_index;
    token->value.macro_arg.spelling = spelling;
  } else if (pfile->opts.warn_traditional && macro->param_count > 0 &&
             (token->kind == CPP_STRING || token->kind == CPP_CHAR)) {
    // Identifiers inside literals that traditional C would substitute.
    const unsigned char *p = token->value.str.text + 1, *limit = token->value.str.text + token->value.str.len - 1;
    bool dollars = pfile->opts.dollars_in_ident;
    while (p < limit) {
      if (!(ISIDST(*p) || (*p == '$' && dollars))) {
        p++;
        continue;
      }
      const unsigned char *q = p;
      while (q < limit && (ISIDNUM(*q) || (*q == '$' && dollars)))
        q++;
      size_t len = static_cast<size_t>(q - p);
      cpp_hashnode **params = scratch_params(pfile);
      for (unsigned i = 0; i < macro->param_count; i++)
        if (NODE_LEN(params[i]) == len && !memcmp(p, NODE_NAME(params[i]), len)) {
          cpp_warning(pfile, CPP_REASON_TRADITIONAL, "macro argument \"%s\" would be stringified in traditional C",
                      NODE_NAME(params[i]));
          break;
        }
      p = q;
    }
  }
  return token;
}

}  // namespace

// m_state is 0 outside __VA_OPT__, 1 after its name, 2 after the opening parenthesis and 3 or more
// inside, rising with nesting. For __VA_OPT__(a(b)) it runs 1, 2, 3, 4, 4, 3 and then 2, which
// marks the end and resets it to 0. Non-variadic macros skip all of this.
vaopt_state::update_type vaopt_state::update(const cpp_token *token)
{
  if (!m_variadic)
    return INCLUDE;
  if (token->kind == CPP_NAME && token->value.node.node == m_pfile->special_nodes.n_va_opt) {
    if (m_state > 0) {
      cpp_error_at(m_pfile, CPP_LEVEL_ERROR, token->location, "__VA_OPT__ may not appear in a __VA_OPT__");
      return ERROR;
    }
    m_state = 1;
    m_location = token->location;
    return BEGIN;
  }
  if (m_state == 1) {
    if (token->kind != CPP_OPEN_PAREN) {
      cpp_error_at(m_pfile, CPP_LEVEL_ERROR, m_location, "__VA_OPT__ must be followed by an open parenthesis");
      return ERROR;
    }
    m_state = 2;
    return DROP;
  }
  if (m_state >= 2) {
    if (m_state == 2 && token->kind == CPP_POUND_POUND) {
      cpp_error_at(m_pfile, CPP_LEVEL_ERROR, token->location, "'##' cannot appear at either end of __VA_OPT__");
      return ERROR;
    }
    // Raising the state before looking at parentheses lets an empty __VA_OPT__() work: its closing
    // parenthesis brings 3 back to 2, which counts as the end.
    if (m_state == 2)
      m_state = 3;
    if (token->kind == CPP_POUND_POUND) {
      m_last_was_paste = true;
    } else if (token->kind == CPP_OPEN_PAREN) {
      m_state++;
      m_last_was_paste = false;
    } else if (token->kind == CPP_CLOSE_PAREN) {
      m_state--;
      if (m_state == 2) {
        m_state = 0;
        // A ## can only be judged misplaced once the next token turns out to be the closing
        // parenthesis, hence the remembered flag.
        if (m_last_was_paste) {
          cpp_error_at(m_pfile, CPP_LEVEL_ERROR, token->location, "'##' cannot appear at either end of __VA_OPT__");
          return ERROR;
        }
        return END;
      }
      m_last_was_paste = false;
    } else {
      m_last_was_paste = false;
    }
    return m_any_args ? INCLUDE : DROP;
  }
  return INCLUDE;
}

// To be called at the end of the expansion. A state other than 0 means that __VA_OPT__ was opened,
// or only named, and not closed.
bool vaopt_state::completed()
{
  if (m_variadic && m_state != 0)
    cpp_error_at(m_pfile, CPP_LEVEL_ERROR, m_location, "unterminated __VA_OPT__");
  return m_state == 0;
}

namespace {

// Reads up to the closing parenthesis, with prev_ident telling whether a name has just been read.
// On failure param_count still covers the parameters saved so far, which the caller needs to
// restore their nodes.
bool parse_params(cpp_reader *pfile, cpp_macro *macro)
{
  bool prev_ident = false;
  const cpp_options &o = pfile->opts;
  for (;;) {
    const cpp_token *token = _cpp_lex_token(pfile);
    switch (token->kind) {
    case CPP_COMMENT:
      if (!o.discard_comments_in_macro_exp)
        continue;
      [[fallthrough]];
    default:
      cpp_error(pfile, CPP_LEVEL_ERROR, "\"%s\" may not appear in macro parameter list",
                cpp_token_as_text(pfile, token));
      return false;
    case CPP_NAME:
      if (prev_ident) {
        cpp_error(pfile, CPP_LEVEL_ERROR, "macro parameters must be comma-separated");
        return false;
      }
      prev_ident = true;
      if (_cpp_save_parameter(pfile, macro, token->value.node.node, token->value.node.spelling))
        return false;
      continue;
    case CPP_CLOSE_PAREN:
      // Accepts () and a list ending in a name. For (a,) neither holds, so control falls into the
      // comma case, which reports the missing name.
      if (prev_ident || macro->param_count == 0)
        return true;
      [[fallthrough]];
    case CPP_COMMA:
      if (!prev_ident) {
        cpp_error(pfile, CPP_LEVEL_ERROR, "parameter name missing");
        return false;
      }
      prev_ident = false;
      continue;
    case CPP_ELLIPSIS:
      macro->variadic = 1;
      if (!prev_ident) {
        // A bare ... is stored as a parameter called __VA_ARGS__, while args... keeps the name
        // already saved. va_args_ok stays set while the body is lexed, and _cpp_create_definition
        // clears it.
        _cpp_save_parameter(pfile, macro, pfile->special_nodes.n_va_args, pfile->special_nodes.n_va_args);
        pfile->state.va_args_ok = 1;
        if (!o.c99 && o.pedantic && o.warn_variadic_macros)
          cpp_pedwarning(pfile, CPP_REASON_VARIADIC_MACROS,
                         o.cplusplus ? "anonymous variadic macros were introduced in C++11"
                                     : "anonymous variadic macros were introduced in C99");
        else if (o.warn_c90_c99_compat > 0 && !o.cplusplus)
          cpp_error(pfile, CPP_LEVEL_WARNING, "anonymous variadic macros were introduced in C99");
      } else if (o.pedantic && o.warn_variadic_macros) {
        cpp_pedwarning(pfile, CPP_REASON_VARIADIC_MACROS,
                       o.cplusplus ? "ISO C++ does not permit named variadic macros"
                                   : "ISO C does not permit named variadic macros");
      }
      if (_cpp_lex_token(pfile)->kind == CPP_CLOSE_PAREN)
        return true;
      [[fallthrough]];
    case CPP_EOF:
      cpp_error(pfile, CPP_LEVEL_ERROR, "missing ')' in macro parameter list");
      return false;
    }
  }
}

bool create_iso_definition(cpp_reader *pfile, cpp_macro *macro)
{
  const cpp_options &o = pfile->opts;
  const cpp_token *ctoken = _cpp_lex_token(pfile);
  // Only a parenthesis directly after the name opens a parameter list: f(x) is function-like,
  // while f (x) is an object-like macro whose expansion starts with the parenthesis.
  if (ctoken->kind == CPP_OPEN_PAREN && !(ctoken->flags & AFTER_WHITE)) {
    if (!parse_params(pfile, macro))
      return false;
    macro->function_like = 1;
  } else if (ctoken->kind != CPP_EOF && !(ctoken->flags & AFTER_WHITE)) {
    if (o.c99) {
      cpp_error(pfile, CPP_LEVEL_PEDWARN,
                o.cplusplus ? "ISO C++11 requires whitespace after the macro name"
                            : "ISO C99 requires whitespace after the macro name");
    } else {
      int level = CPP_LEVEL_WARNING;
      if (ctoken->kind == CPP_AT_SIGN || ctoken->kind == CPP_AT_NAME || ctoken->kind == CPP_OBJC_STRING ||
          (ctoken->kind == CPP_OTHER && !strchr("!\"#%&'()*+,-./:;<=>?[\\]^{|}~", ctoken->value.str.text[0])))
        level = CPP_LEVEL_PEDWARN;
      cpp_error(pfile, level, "missing whitespace after the macro name");
    }
  }

  cpp_token *token;
  if (macro->function_like) {
    token = lex_expansion_token(pfile, macro);
  } else {
    // The first token of an object-like expansion was already lexed in the test above, so it is
    // copied into the first slot rather than lexed again.
    token = alloc_expansion_token(pfile, macro);
    *token = *ctoken;
  }

  bool following_paste_op = false;
  vaopt_state tracker(pfile, macro->variadic, true);
  for (;; token = nullptr) {
    if (!token)
      token = lex_expansion_token(pfile, macro);
    // Folds # and its parameter into one token in the slot of the #. The white space before the #
    // becomes the token's own, and that between # and parameter is kept as OP_AFTER_WHITE. The
    // count test keeps token[-1] inside the array.
    if (macro->count > 1 && token[-1].kind == CPP_POUND && macro->function_like) {
      if (token->kind == CPP_MACRO_ARG) {
        unsigned short flags = token->flags;
        if (flags & AFTER_WHITE)
          flags |= OP_AFTER_WHITE;
        flags &= static_cast<unsigned short>(~AFTER_WHITE);
        flags |= STRINGIFY;
        flags |= token[-1].flags & AFTER_WHITE;
        if (token[-1].flags & SPELLED_DIGRAPH)
          flags |= OP_DIGRAPH;
        token[-1] = token[0];
        token[-1].flags = flags;
        macro->count--;
        token--;
      } else if (o.lang != LANG_ASM) {
        cpp_error(pfile, CPP_LEVEL_ERROR, "'#' is not followed by a macro parameter");
        return false;
      }
    }
    // Tested after the # handling, so that a # at the very end of a function-like macro is still
    // diagnosed.
    if (token->kind == CPP_EOF) {
      if (following_paste_op) {
        cpp_error(pfile, CPP_LEVEL_ERROR, "'##' cannot appear at either end of a macro expansion");
        return false;
      }
      if (!tracker.completed())
        return false;
      break;
    }
    if (token->kind == CPP_POUND_POUND) {
      if (macro->count == 1) {
        cpp_error(pfile, CPP_LEVEL_ERROR, "'##' cannot appear at either end of a macro expansion");
        return false;
      }
      // A first ## is dropped and becomes a flag on its left operand. In a ## ## b the second one
      // finds that flag set, so it stays as a token and records its index, here 1.
      if (token[-1].flags & PASTE_WITH_NEXT) {
        macro->has_extra_pastes = 1;
        token->value.paste_index = macro->count - 1;
      } else {
        macro->count--;
        token[-1].flags |= PASTE_WITH_NEXT;
        if (token->flags & SPELLED_DIGRAPH)
          token[-1].flags |= OP_DIGRAPH;
        if (token->flags & AFTER_WHITE)
          token[-1].flags |= OP_AFTER_WHITE;
      }
      following_paste_op = true;
    } else {
      following_paste_op = false;
    }
    // When ## was dropped from the count, its slot still holds the token until the next one is
    // lexed, so the tracker sees it too. Only ERROR matters here, since the definition keeps its
    // tokens whatever else is returned.
    if (tracker.update(token) == vaopt_state::ERROR)
      return false;
  }

  macro->text_form = 0;
  macro->count--;  // the EOF
  cpp_token *tokens = scratch_tokens(pfile, macro);
  if (macro->count)
    tokens[0].flags &= static_cast<unsigned short>(~AFTER_WHITE);
  // Moves the surplus ## tokens behind the others, both groups keeping their order. The real
  // tokens then form a prefix, which cpp_macro_definition walks alone.
  if (macro->has_extra_pastes) {
    std::vector<cpp_token> order;
    order.reserve(macro->count);
    for (unsigned i = 0; i < macro->count; i++)
      if (tokens[i].kind != CPP_POUND_POUND)
        order.push_back(tokens[i]);
    for (unsigned i = 0; i < macro->count; i++)
      if (tokens[i].kind == CPP_POUND_POUND)
        order.push_back(tokens[i]);
    std::copy(order.begin(), order.end(), tokens);
  }
  // Commit the parameters and the tokens.
  macro->params = macro->param_count ? scratch_params(pfile) : nullptr;
  macro->expansion.tokens = tokens;
  // Moving the front is what makes the arrays permanent. It has to come last, since scratch_params
  // and scratch_tokens count from it. The slot of the EOF token is left free for reuse.
  pfile->aligned_buff->cur = reinterpret_cast<unsigned char *>(tokens + macro->count);
  return true;
}

// Returns true when the redefinition deserves a diagnostic. The flag tests come first because they
// decide without comparing; after them, the two macros must match in shape, parameter names and
// tokens to pass silently.
bool warn_of_redefinition(cpp_reader *pfile, cpp_hashnode *node, const cpp_macro *macro2)
{
  if (node->flags & NODE_WARN)
    return true;
  if ((node->flags & NODE_BUILTIN) && !(pfile->cb.builtin_requested && pfile->cb.builtin_requested(pfile, node)))
    return pfile->opts.warn_builtin_macro_redefined != 0;
  if (node->flags & NODE_CONDITIONAL)
    return false;
  const cpp_macro *macro1 = node->value.macro;
  if (macro1->param_count != macro2->param_count || macro1->function_like != macro2->function_like ||
      macro1->variadic != macro2->variadic)
    return true;
  // Names count as well as positions, so f(a) a and f(b) b are different definitions.
  for (unsigned i = 0; i < macro1->param_count; i++)
    if (macro1->params[i] != macro2->params[i])
      return true;
  if (pfile->opts.traditional)
    return _cpp_expansions_different_trad(macro1, macro2);
  if (macro1->count != macro2->count)
    return true;
  for (unsigned i = 0; i < macro1->count; i++)
    if (!_cpp_equiv_tokens(&macro1->expansion.tokens[i], &macro2->expansion.tokens[i]))
      return true;
  return false;
}

// The parameter nodes' saved values, restored in reverse order.
struct saved_param {
  cpp_hashnode *node;
  cpp_hashnode_value value;
};
static_assert(sizeof(saved_param) == 16);

}  // namespace

// count must equal the number of parameters saved, as the entries are taken from the start of
// macro_buffer. With a count of zero the buffer is not touched.
void _cpp_restore_parameters(cpp_reader *pfile, unsigned count)
{
  saved_param *saved = reinterpret_cast<saved_param *>(pfile->macro_buffer);
  while (count--) {
    saved[count].node->value = saved[count].value;
    saved[count].node->flags &= ~NODE_MACRO_ARG;
  }
}

// Returns true on a duplicate, which the NODE_MACRO_ARG flag reveals without a search. Otherwise
// the node's value is set aside and replaced by the parameter's index, so that lexing the body can
// recognise it.
bool _cpp_save_parameter(cpp_reader *pfile, cpp_macro *macro, cpp_hashnode *node, cpp_hashnode *spelling)
{
  if (node->flags & NODE_MACRO_ARG) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "duplicate macro parameter \"%s\"", NODE_NAME(node));
    return true;
  }
  size_t need = (macro->param_count + 1) * sizeof(cpp_hashnode *);
  if (BUFF_ROOM(pfile->aligned_buff) < need)
    _cpp_extend_buff(pfile, &pfile->aligned_buff, need);
  scratch_params(pfile)[macro->param_count] = spelling;

  size_t saved_len = (macro->param_count + 1) * sizeof(saved_param);
  if (pfile->macro_buffer_len < saved_len) {
    pfile->macro_buffer_len = static_cast<unsigned>(saved_len * 2);
    pfile->macro_buffer = static_cast<unsigned char *>(xrealloc(pfile->macro_buffer, pfile->macro_buffer_len));
  }
  saved_param *saved = reinterpret_cast<saved_param *>(pfile->macro_buffer);
  saved[macro->param_count] = {node, node->value};
  node->flags |= NODE_MACRO_ARG;
  macro->param_count++;
  // Set after the increment, so indexes are 1-based: the first parameter gets 1.
  node->value.arg_index = macro->param_count;
  return false;
}

bool _cpp_create_definition(cpp_reader *pfile, cpp_hashnode *node)
{
  cpp_macro *macro = reinterpret_cast<cpp_macro *>(_cpp_aligned_alloc(pfile, sizeof(cpp_macro)));
  memset(macro, 0, sizeof *macro);
  macro->line = pfile->directive_line;
  macro->used = !pfile->opts.warn_unused_macros;
  macro->from_system_header = pfile->buffer && pfile->buffer->sysp != 0;

  bool ok;
  if (pfile->opts.traditional) {
    ok = _cpp_create_trad_definition(pfile, macro);
  } else {
    ok = create_iso_definition(pfile, macro);
    pfile->state.va_args_ok = 0;
  }
  // Needed on failure too, and before node is examined: in #define f(f) f the parameter is the
  // macro's own node, whose value holds an argument index until now. When the definition failed,
  // the old one stays in force.
  _cpp_restore_parameters(pfile, macro->param_count);
  if (!ok)
    return false;

  if (node->type == node_macro) {
    if (pfile->opts.warn_unused_macros)
      _cpp_warn_if_unused_macro(pfile, node, nullptr);
    if (warn_of_redefinition(pfile, node, macro)) {
      // Read before _cpp_free_definition clears the flag. The note on the previous definition is
      // limited to macros that are not builtin, because it takes its line from value.macro.
      bool builtin = (node->flags & NODE_BUILTIN) != 0;
      int reason = builtin && !(node->flags & NODE_WARN) ? CPP_REASON_BUILTIN_MACRO_REDEFINED : CPP_REASON_NONE;
      bool warned =
          cpp_pedwarning_with_line(pfile, reason, pfile->directive_line, 0, "\"%s\" redefined", NODE_NAME(node));
      if (warned && !builtin)
        cpp_error_with_line(pfile, CPP_LEVEL_NOTE, node->value.macro->line, 0,
                            "this is the location of the previous definition");
    }
    _cpp_free_definition(node);
  } else if (node->type != node_void) {
    _cpp_free_definition(node);
  }

  node->type = node_macro;
  node->value.macro = macro;
  const char *name = reinterpret_cast<const char *>(NODE_NAME(node));
  // Other names starting with __STDC_ get NODE_WARN, which makes warn_of_redefinition return true
  // on a later #define even if the text is identical. _cpp_free_definition does not clear this
  // flag.
  if (!strncmp(name, "__STDC_", 7) && strcmp(name, "__STDC_FORMAT_MACROS") && strcmp(name, "__STDC_LIMIT_MACROS") &&
      strcmp(name, "__STDC_CONSTANT_MACROS"))
    node->flags |= NODE_WARN;
  node->flags &= ~NODE_CONDITIONAL;
  return true;
}

// Only detaches the definition from the name. The macro and its tokens live in the aligned pool
// and are not released here.
void _cpp_free_definition(cpp_hashnode *h)
{
  h->type = node_void;
  h->flags &= ~(NODE_BUILTIN | NODE_DISABLED | NODE_USED);
}

// value.macro may be read only after the flags are checked: while a node serves as a parameter,
// its value holds an argument index instead.
bool cpp_fun_like_macro_p(cpp_hashnode *node)
{
  return node->type == node_macro && !(node->flags & (NODE_BUILTIN | NODE_MACRO_ARG)) &&
         node->value.macro->function_like;
}

source_location cpp_macro_definition_location(cpp_hashnode *node)
{
  return node->value.macro->line;
}

// Measures first and writes second into macro_buffer, so both passes must agree on what each token
// needs. The result belongs to the reader and is overwritten by the next call or the next saved
// parameter.
const unsigned char *cpp_macro_definition(cpp_reader *pfile, cpp_hashnode *node)
{
  if (node->type != node_macro ||
      ((node->flags & NODE_BUILTIN) && !(pfile->cb.builtin_requested && pfile->cb.builtin_requested(pfile, node)))) {
    cpp_error(pfile, CPP_LEVEL_ICE, "invalid hash type %d in cpp_macro_definition", static_cast<int>(node->type));
    return nullptr;
  }
  const cpp_macro *macro = node->value.macro;
  unsigned real_count = macro->text_form ? 0 : macro_real_token_count(macro);

  // Allows ten output bytes per byte of the name, the length of a \UXXXXXXXX spelling, plus the
  // space after the head and the final null.
  size_t len = NODE_LEN(node) * 10 + 2;
  if (macro->function_like) {
    // Each parameter is charged a comma, though the last has none. For (x,y...) the names and
    // commas come to 4, and adding 4 gives exactly the 8 bytes written.
    len += 4;
    for (unsigned i = 0; i < macro->param_count; i++)
      len += NODE_LEN(macro->params[i]) + 1;
  }
  for (unsigned i = 0; i < real_count; i++) {
    const cpp_token *token = &macro->expansion.tokens[i];
    len += token->kind == CPP_MACRO_ARG ? NODE_LEN(token->value.macro_arg.spelling) : cpp_token_len(token);
    if (token->flags & STRINGIFY)
      len++;
    if (token->flags & PASTE_WITH_NEXT)
      len += 3;
    if (token->flags & AFTER_WHITE)
      len++;
  }
  if (macro->text_form)
    len += _cpp_replacement_text_len(macro);
  if (pfile->macro_buffer_len < len) {
    pfile->macro_buffer_len = static_cast<unsigned>(len);
    pfile->macro_buffer = static_cast<unsigned char *>(xrealloc(pfile->macro_buffer, len));
  }

  unsigned char *buffer = _cpp_spell_ident_ucns(pfile->macro_buffer, node);
  if (macro->function_like) {
    *buffer++ = '(';
    for (unsigned i = 0; i < macro->param_count; i++) {
      cpp_hashnode *param = macro->params[i];
      // The anonymous form prints as (...) without the internal name __VA_ARGS__, while a named
      // one prints as (args...).
      if (param != pfile->special_nodes.n_va_args) {
        memcpy(buffer, NODE_NAME(param), NODE_LEN(param));
        buffer += NODE_LEN(param);
      }
      if (i + 1 < macro->param_count)
        *buffer++ = ',';
      else if (macro->variadic) {
        memcpy(buffer, "...", 3);
        buffer += 3;
      }
    }
    *buffer++ = ')';
  }
  *buffer++ = ' ';
  if (macro->text_form)
    buffer = _cpp_copy_replacement_text(macro, buffer);
  for (unsigned i = 0; i < real_count; i++) {
    const cpp_token *token = &macro->expansion.tokens[i];
    if (token->flags & AFTER_WHITE)
      *buffer++ = ' ';
    if (token->flags & STRINGIFY)
      *buffer++ = '#';
    if (token->kind == CPP_MACRO_ARG) {
      memcpy(buffer, NODE_NAME(token->value.macro_arg.spelling), NODE_LEN(token->value.macro_arg.spelling));
      buffer += NODE_LEN(token->value.macro_arg.spelling);
    } else {
      buffer = cpp_spell_token(pfile, token, buffer, true);
    }
    if (token->flags & PASTE_WITH_NEXT) {
      memcpy(buffer, " ##", 3);
      buffer += 3;
    }
  }
  *buffer = '\0';
  return pfile->macro_buffer;
}
