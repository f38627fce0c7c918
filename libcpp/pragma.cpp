// Pragmas: the table of registered pragmas and namespaces, the pragmas
// this library runs itself (once, push_macro, pop_macro, and in the
// namespace "VELK" poison, system_header, dependency, warning and error),
// deferred pragmas handed to the client as tokens, unknown pragmas handed
// to its hook, and the _Pragma operator.
#include "internal.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

pragma_entry *new_pragma_entry(cpp_reader *pfile, pragma_entry **chain)
{
  pragma_entry *e = reinterpret_cast<pragma_entry *>(_cpp_aligned_alloc(pfile, sizeof(pragma_entry)));
  memset(e, 0, sizeof *e);
  e->next = *chain;
  *chain = e;
  return e;
}

// Comparing node pointers is enough, because both registered names and lexed names are hash nodes
// of the same reader, one node per spelling. An empty chain or a missing name gives null.
pragma_entry *lookup_pragma_entry(pragma_entry *chain, const cpp_hashnode *pragma)
{
  while (chain && chain->pragma != pragma)
    chain = chain->next;
  return chain;
}

cpp_hashnode *intern(cpp_reader *pfile, const char *name)
{
  return cpp_lookup(pfile, reinterpret_cast<const unsigned char *>(name), static_cast<unsigned>(strlen(name)));
}

pragma_entry *register_pragma_1(cpp_reader *pfile, const char *space, const char *name, bool allow_name_expansion)
{
  pragma_entry **chain = &pfile->pragmas;
  if (space) {
    cpp_hashnode *node = intern(pfile, space);
    pragma_entry *entry = lookup_pragma_entry(*chain, node);
    // The first registration in a namespace creates it and fixes whether names after it are
    // macro-expanded. Later registrations must ask for the same, since do_pragma has to decide on
    // expansion before it knows which name follows.
    if (!entry) {
      entry = new_pragma_entry(pfile, chain);
      entry->pragma = node;
      entry->is_nspace = true;
      entry->allow_expansion = allow_name_expansion;
    } else if (!entry->is_nspace) {
      cpp_error(pfile, CPP_LEVEL_ICE, "registering \"%s\" as both a pragma and a pragma namespace", NODE_NAME(node));
      return nullptr;
    } else if (entry->allow_expansion != allow_name_expansion) {
      cpp_error(pfile, CPP_LEVEL_ICE, "registering pragmas in namespace \"%s\" with mismatched name expansion", space);
      return nullptr;
    }
    chain = &entry->u.space;
  } else if (allow_name_expansion) {
    // Only a name after a namespace can be expanded: do_pragma reads the first token with
    // expansion held off in every case.
    cpp_error(pfile, CPP_LEVEL_ICE, "registering pragma \"%s\" with name expansion and no namespace", name);
    return nullptr;
  }
  cpp_hashnode *node = intern(pfile, name);
  pragma_entry *entry = lookup_pragma_entry(*chain, node);
  if (!entry) {
    entry = new_pragma_entry(pfile, chain);
    entry->pragma = node;
    return entry;
  }
  if (entry->is_nspace)
    cpp_error(pfile, CPP_LEVEL_ICE, "registering \"%s\" as both a pragma and a pragma namespace", NODE_NAME(node));
  else if (space)
    cpp_error(pfile, CPP_LEVEL_ICE, "#pragma %s %s is already registered", space, name);
  else
    cpp_error(pfile, CPP_LEVEL_ICE, "#pragma %s is already registered", name);
  return nullptr;
}

// Neither kind of expansion is asked for, and allow_expansion stays false from the cleared entry,
// so do_pragma runs these handlers with macro expansion held off.
void register_pragma_internal(cpp_reader *pfile, const char *space, const char *name, pragma_cb handler)
{
  pragma_entry *entry = register_pragma_1(pfile, space, name, false);
  entry->is_internal = true;
  entry->u.handler = handler;
}

// Padding tokens only carry spacing, so a caller matching a fixed sequence of tokens must step
// over them. End of file is returned like any other token, which ends the loop.
const cpp_token *get_token_no_padding(cpp_reader *pfile)
{
  for (;;) {
    const cpp_token *result = cpp_get_token(pfile);
    if (result->kind != CPP_PADDING)
      return result;
  }
}

// "(", a string literal, ")"; null on any mismatch.  An end-of-file
// token is stepped back over, so that it still ends the line.
const cpp_token *get__Pragma_string(cpp_reader *pfile)
{
  const cpp_token *paren = get_token_no_padding(pfile);
  if (paren->kind == CPP_EOF)
    _cpp_backup_tokens(pfile, 1);
  if (paren->kind != CPP_OPEN_PAREN)
    return nullptr;
  const cpp_token *string = get_token_no_padding(pfile);
  if (string->kind == CPP_EOF)
    _cpp_backup_tokens(pfile, 1);
  // Every string kind is accepted here, but not a character constant. A wrong token that is not
  // the end of file stays consumed.
  if (string->kind != CPP_STRING && string->kind != CPP_WSTRING && string->kind != CPP_STRING32 &&
      string->kind != CPP_STRING16 && string->kind != CPP_UTF8STRING)
    return nullptr;
  paren = get_token_no_padding(pfile);
  if (paren->kind == CPP_EOF)
    _cpp_backup_tokens(pfile, 1);
  if (paren->kind != CPP_CLOSE_PAREN)
    return nullptr;
  return string;
}

// The text between a string literal's delimiters with the backslashes
// of \\ and \" removed.
std::string destringize(const cpp_string *in)
{
  std::string out;
  // With fewer than two bytes there is no pair of delimiters to strip, and the limit below could
  // fall before the start.
  if (in->len < 2)
    return out;
  // An L prefix is one more byte to pass. For L"ab" the length is 5, so src starts at offset 2 and
  // limit is offset 4, the closing quote, leaving ab.
  const unsigned char *src = in->text + 1 + (in->text[0] == 'L');
  const unsigned char *limit = in->text + in->len - 1;
  while (src < limit) {
    // Only the backslash of a pair is skipped, and the byte after it is copied at once, so it
    // cannot escape what follows: \\\" becomes \". Other escapes, such as \n, keep their backslash
    // for the later lexing. The test against limit keeps the look-ahead inside the delimiters.
    if (*src == '\\' && src + 1 < limit && (src[1] == '\\' || src[1] == '"'))
      src++;
    out += static_cast<char>(*src++);
  }
  return out;
}

// The line table's depth counts the files now open through inclusion, so 1 means that no include
// is active.
bool in_primary_file(cpp_reader *pfile)
{
  return pfile->line_table->depth == 1;
}

// The token just before the lexer's read position, used to place diagnostics. Tokens lie in linked
// runs, so at the base of a run the one before is the last slot of the previous run. Null means
// that nothing precedes the position, and callers then fall back to the directive's line.
const cpp_token *last_token(cpp_reader *pfile)
{
  if (pfile->cur_token != pfile->cur_run->base)
    return pfile->cur_token - 1;
  if (pfile->cur_run->prev)
    return pfile->cur_run->prev->limit - 1;
  return nullptr;
}

// The name that push_macro and pop_macro take; false (after the error)
// when there is none.
bool pragma_macro_name(cpp_reader *pfile, const char *directive, std::string *name)
{
  const cpp_token *txt = get__Pragma_string(pfile);
  if (!txt) {
    // The last token read is the one that failed to match, so the error points at it rather than
    // at the start of the line.
    const cpp_token *last = last_token(pfile);
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, last ? last->location : pfile->directive_line, 0,
                        "invalid #pragma %s directive", directive);
    _cpp_check_eol(pfile, false);
    _cpp_skip_rest_of_line(pfile);
    return false;
  }
  *name = destringize(&txt->value.str);
  // The name is already copied out, so it no longer depends on the token while the rest of the
  // line is read. Extra tokens are reported but do not stop the push or pop.
  _cpp_check_eol(pfile, false);
  _cpp_skip_rest_of_line(pfile);
  return true;
}

// In the main file this warns and still marks the file. The file comes from the current buffer,
// which for a _Pragma is the text buffer that destringize_and_run has given the enclosing buffer's
// file.
void do_pragma_once(cpp_reader *pfile)
{
  if (in_primary_file(pfile))
    cpp_error(pfile, CPP_LEVEL_WARNING, "#pragma once in main file");
  _cpp_check_eol(pfile, false);
  if (pfile->buffer && pfile->buffer->file)
    _cpp_mark_file_once_only(pfile, pfile->buffer->file);
}

// Saves the macro as text rather than as a pointer to its definition, because that definition may
// be freed by a later #undef or redefinition. An undefined name is saved too, with is_undef set,
// so that popping it removes whatever was defined in between.
void do_pragma_push_macro(cpp_reader *pfile)
{
  std::string name;
  if (!pragma_macro_name(pfile, "push_macro", &name))
    return;
  cpp_hashnode *node = _cpp_lex_identifier(pfile, name.c_str());
  const unsigned char *defn = nullptr;
  // For a built-in, the builtin_requested hook gets a chance to supply a real definition. If there
  // is no hook or it declines, nothing is pushed, and a later pop_macro will not find an entry
  // from this push.
  if (node->type != node_void) {
    // A built-in macro has no definition text to restore.
    if (node->type != node_macro ||
        ((node->flags & NODE_BUILTIN) && !(pfile->cb.builtin_requested && pfile->cb.builtin_requested(pfile, node))))
      return;
    defn = cpp_macro_definition(pfile, node);
    if (!defn)
      return;
  }
  // One list serves all names, newest first, so a pop that takes the first match gets the latest
  // push of that name. The entry owns its copies of the name and definition, and
  // do_pragma_pop_macro frees them.
  def_pragma_macro *c = XCNEW<def_pragma_macro>();
  c->name = xstrdup(name.c_str());
  c->next = pfile->pushed_macros;
  if (!defn) {
    c->is_undef = 1;
  } else {
    size_t len = strlen(reinterpret_cast<const char *>(defn));
    // Two extra bytes hold the newline that ends the definition's line, which pop_definition
    // searches for, and the terminating NUL.
    c->definition = XNEWVEC<unsigned char>(len + 2);
    memcpy(c->definition, defn, len);
    c->definition[len] = '\n';
    c->definition[len + 1] = '\0';
    // The text does not carry these three, so they are kept beside it and put back after the
    // definition is read again.
    c->line = node->value.macro->line;
    c->syshdr = node->value.macro->from_system_header;
    c->used = node->value.macro->used;
  }
  pfile->pushed_macros = c;
}

// Puts back the definition a push_macro saved.
void pop_definition(cpp_reader *pfile, def_pragma_macro *c)
{
  cpp_hashnode *node = _cpp_lex_identifier(pfile, c->name);
  // The hooks and the unused-macro warning run before the old definition is freed, since they may
  // need to look at it.
  if (pfile->cb.before_macro_change)
    pfile->cb.before_macro_change(pfile);
  if (node->type == node_macro) {
    if (pfile->cb.macro_undefined)
      pfile->cb.macro_undefined(pfile, pfile->directive_line, node);
    if (pfile->opts.warn_unused_macros)
      _cpp_warn_if_unused_macro(pfile, node, nullptr);
  }
  if (node->type != node_void)
    _cpp_free_definition(node);
  // The name was undefined when pushed, and freeing the current definition has already brought
  // that state back.
  if (c->is_undef)
    return;

  const unsigned char *defn = c->definition;
  // The saved text starts with the name, which ends at a parenthesis, a space or the newline. For
  // "F(x) x+1" namelen is 1, and the 7 bytes "(x) x+1" are then lexed as the rest of a #define
  // line.
  size_t namelen = strcspn(reinterpret_cast<const char *>(defn), "( \n");
  cpp_hashnode *h = cpp_lookup(pfile, defn, static_cast<unsigned>(namelen));
  // The node must look undefined, or the new definition would be checked as a redefinition.
  // Clearing the flags also means that a poisoning done since the push does not outlast the
  // restored definition.
  h->type = node_void;
  h->flags &= ~(NODE_POISONED | NODE_BUILTIN | NODE_DISABLED | NODE_USED);
  const unsigned char *dn = defn + namelen;
  size_t len = strcspn(reinterpret_cast<const char *>(dn), "\n");
  unsigned char *text = _cpp_text_buffer(dn, len);
  // The definition is read from its own buffer, which must be popped before its text is freed.
  cpp_buffer *nbuf = cpp_push_buffer(pfile, text, len, true);
  _cpp_clean_line(pfile);
  nbuf->sysp = 1;
  bool ok = _cpp_create_definition(pfile, h);
  _cpp_pop_buffer(pfile);
  free(text);
  // The text came from a valid definition and reads back as one.
  if (!ok || h->type != node_macro) {
    CPP_INTERNAL_ERROR(pfile);
    return;
  }
  // Creating the definition recorded the present place and state. The saved values make the macro
  // appear where it was first defined, and keep a use made before the push from being lost to the
  // unused-macro warning.
  h->value.macro->line = c->line;
  h->value.macro->from_system_header = c->syshdr;
  h->value.macro->used = c->used;
}

// Unlinks and restores the newest entry with this name, leaving those of other names in place. A
// name that was never pushed changes nothing and gives no message.
void do_pragma_pop_macro(cpp_reader *pfile)
{
  std::string name;
  if (!pragma_macro_name(pfile, "pop_macro", &name))
    return;
  def_pragma_macro *l = nullptr;
  for (def_pragma_macro *c = pfile->pushed_macros; c; l = c, c = c->next) {
    if (strcmp(c->name, name.c_str()) != 0)
      continue;
    // l trails one entry behind c, and is null only while c is the head of the list.
    if (!l)
      pfile->pushed_macros = c->next;
    else
      l->next = c->next;
    pop_definition(pfile, c);
    free(c->definition);
    free(c->name);
    free(c);
    break;
  }
}

void do_pragma_poison(cpp_reader *pfile)
{
  // Names already poisoned may be listed again, so the lexer must let them through while the list
  // is read. Both ways out of the loop reach the reset below. Names before an invalid token stay
  // poisoned.
  pfile->state.poisoned_ok = 1;
  for (;;) {
    const cpp_token *tok = _cpp_lex_token(pfile);
    if (tok->kind == CPP_EOF)
      break;
    if (tok->kind != CPP_NAME) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "invalid #pragma VELK poison directive");
      break;
    }
    cpp_hashnode *hp = tok->value.node.node;
    if (hp->flags & NODE_POISONED)
      continue;
    // The warning has to come before the definition is freed, while the node still shows that it
    // was a macro.
    if (hp->type == node_macro)
      cpp_error(pfile, CPP_LEVEL_WARNING, "poisoning existing macro \"%s\"", NODE_NAME(hp));
    _cpp_free_definition(hp);
    hp->flags |= NODE_POISONED | NODE_DIAGNOSTIC;
  }
  pfile->state.poisoned_ok = 0;
}

void do_pragma_system_header(cpp_reader *pfile)
{
  if (in_primary_file(pfile)) {
    cpp_error(pfile, CPP_LEVEL_WARNING, "#pragma system_header ignored outside include file");
  } else {
    _cpp_check_eol(pfile, false);
    // The rest of the line is consumed before the header status changes, so the change applies
    // from the following line on.
    _cpp_skip_rest_of_line(pfile);
    cpp_make_system_header(pfile, 1, 0);
  }
}

// Compares the current file's date with that of the named one. Nothing is said when the result is
// zero. Text after the file name is given as a second warning, but only when the current file is
// older.
void do_pragma_dependency(cpp_reader *pfile)
{
  int angle_brackets;
  source_location location;
  char *fname = _cpp_parse_include(pfile, &angle_brackets, nullptr, &location, true);
  if (!fname)
    return;
  int ordering = _cpp_compare_file_date(pfile, fname, angle_brackets);
  if (ordering < 0) {
    cpp_error(pfile, CPP_LEVEL_WARNING, "cannot find source file %s", fname);
  } else if (ordering > 0) {
    cpp_error(pfile, CPP_LEVEL_WARNING, "current file is older than %s", fname);
    // A token is read only to learn whether any text follows, then put back so that the whole text
    // is printed. last_token then looks behind the restored position for a location.
    if (cpp_get_token(pfile)->kind != CPP_EOF) {
      _cpp_backup_tokens(pfile, 1);
      const cpp_token *first = last_token(pfile);
      source_location loc = first ? first->location : pfile->directive_line;
      // The message should appear as written, so macros in it are not expanded while it is turned
      // into a string.
      pfile->state.prevent_expansion++;
      unsigned char *line = cpp_output_line_to_string(pfile, nullptr);
      pfile->state.prevent_expansion--;
      cpp_error_with_line(pfile, CPP_LEVEL_WARNING, loc, 0, "%s", line);
      free(line);
    }
  }
  free(fname);
}

void do_pragma_warning_or_error(cpp_reader *pfile, bool error)
{
  const cpp_token *tok = _cpp_lex_token(pfile);
  // A null text lets the failure path free it even when the token was not a string and no
  // interpretation took place.
  cpp_string str = {0, nullptr};
  // The interpreted text ends in a NUL: one byte is an empty string.
  bool ok = tok->kind == CPP_STRING && cpp_interpret_string_notranslate(pfile, &tok->value.str, 1, &str, CPP_STRING);
  if (!ok || str.len <= 1 || !str.text[0]) {
    free(const_cast<unsigned char *>(str.text));
    cpp_error(pfile, CPP_LEVEL_ERROR, "invalid \"#pragma VELK %s\" directive", error ? "error" : "warning");
    return;
  }
  // The text goes through "%s", so percent signs in it are printed and not taken as formats. The
  // interpreted string belongs to this function and is freed on both paths.
  cpp_error(pfile, error ? CPP_LEVEL_ERROR : CPP_LEVEL_WARNING, "%s", str.text);
  free(const_cast<unsigned char *>(str.text));
}

void do_pragma_warning(cpp_reader *pfile)
{
  do_pragma_warning_or_error(pfile, false);
}

void do_pragma_error(cpp_reader *pfile)
{
  do_pragma_warning_or_error(pfile, true);
}

// Runs the text of a _Pragma's string as a #pragma line and pushes the
// tokens it leaves (the directive result, or a deferred pragma's whole
// line) for the caller to read.
void destringize_and_run(cpp_reader *pfile, const cpp_string *in, source_location expansion_loc)
{
  std::string text = destringize(in);
  unsigned char *buf = _cpp_text_buffer(text.data(), text.size());

  // A fresh context makes cpp_get_token lex, and keeps the end of the
  // directive from reading past the text.
  cpp_context *saved_context = pfile->context;
  cpp_token *saved_cur_token = pfile->cur_token;
  tokenrun *saved_cur_run = pfile->cur_run;
  unsigned saved_depth = pfile->context_depth;
  pfile->context = XCNEW<cpp_context>();

  // The new buffer borrows the enclosing buffer's file, so that a handler such as do_pragma_once
  // acts on the file that holds the _Pragma.
  cpp_push_buffer(pfile, buf, text.size(), true);
  if (pfile->buffer->prev)
    pfile->buffer->file = pfile->buffer->prev->file;
  _cpp_start_directive(pfile);
  _cpp_clean_line(pfile);
  const directive_entry *save_directive = pfile->directive;
  pfile->directive = _cpp_pragma_directive();
  do_pragma(pfile);
  _cpp_end_directive(pfile, true);
  pfile->directive = save_directive;

  std::vector<cpp_token> line(1, pfile->directive_result);
  if (pfile->directive_result.kind == CPP_PRAGMA) {
    do {
      line.push_back(*cpp_get_token(pfile));
      // The pragma's tokens stand where the _Pragma was.
      line.back().location = expansion_loc;
      line.back().flags |= NO_EXPAND;
    } while (line.back().kind != CPP_PRAGMA_EOL && line.back().kind != CPP_EOF);
  } else if (pfile->cb.new_line) {
    pfile->cb.new_line(pfile, pfile->cur_token, 0);
  }

  // The borrowed file is taken off first, so that the pop does not treat the end of this text as
  // the end of that file.
  pfile->buffer->file = nullptr;
  _cpp_pop_buffer(pfile);
  free(buf);
  // Macro expansions may have left contexts above the fresh one. They are popped down to it before
  // its chain is freed and the caller's context, depth and token position return. The result is
  // pushed only after that, so that it lands on the caller's context.
  while (pfile->context->enclosing)
    _cpp_pop_context(pfile);
  _cpp_free_context_chain(pfile->context);
  pfile->context = saved_context;
  pfile->context_depth = saved_depth;
  pfile->cur_token = saved_cur_token;
  pfile->cur_run = saved_cur_run;
  _cpp_reuse_token_runs(pfile);

  // The tokens live as long as the reader: inside a macro's argument the
  // pre-expanded argument keeps pointers to them after this context ends.
  cpp_token *toks = reinterpret_cast<cpp_token *>(_cpp_aligned_alloc(pfile, line.size() * sizeof(cpp_token)));
  std::copy(line.begin(), line.end(), toks);
  _cpp_push_token_context(pfile, nullptr, toks, static_cast<unsigned>(line.size()));
}

}  // namespace

// The handler runs as soon as do_pragma meets the name. Here allow_expansion governs only the
// tokens the handler reads. The name itself is never expanded, so a namespace already set up with
// name expansion is refused.
void cpp_register_pragma(cpp_reader *pfile, const char *space, const char *name, pragma_cb handler,
                         bool allow_expansion)
{
  if (!handler) {
    cpp_error(pfile, CPP_LEVEL_ICE, "registering pragma with NULL handler");
    return;
  }
  if (pragma_entry *entry = register_pragma_1(pfile, space, name, false)) {
    entry->allow_expansion = allow_expansion;
    entry->u.handler = handler;
  }
}

void cpp_register_deferred_pragma(cpp_reader *pfile, const char *space, const char *name, unsigned int ident,
                                  bool allow_expansion, bool allow_name_expansion)
{
  if (pragma_entry *entry = register_pragma_1(pfile, space, name, allow_name_expansion)) {
    entry->is_deferred = true;
    entry->allow_expansion = allow_expansion;
    entry->u.ident = ident;
  }
}

// The first "VELK" registration creates the namespace with name expansion off, so later
// registrations in it must leave that off as well.
void _cpp_init_internal_pragmas(cpp_reader *pfile)
{
  register_pragma_internal(pfile, nullptr, "once", do_pragma_once);
  register_pragma_internal(pfile, nullptr, "push_macro", do_pragma_push_macro);
  register_pragma_internal(pfile, nullptr, "pop_macro", do_pragma_pop_macro);
  register_pragma_internal(pfile, "VELK", "poison", do_pragma_poison);
  register_pragma_internal(pfile, "VELK", "system_header", do_pragma_system_header);
  register_pragma_internal(pfile, "VELK", "dependency", do_pragma_dependency);
  register_pragma_internal(pfile, "VELK", "warning", do_pragma_warning);
  register_pragma_internal(pfile, "VELK", "error", do_pragma_error);
}

void do_pragma(cpp_reader *pfile)
{
  const pragma_entry *p = nullptr;
  source_location pragma_token_virt_loc = 0;
  unsigned count = 1;

  // Held for the whole function and released on its last line. Each branch between must balance
  // its own changes, apart from the deferred case noted below.
  pfile->state.prevent_expansion++;
  const cpp_token *pragma_token = cpp_get_token_with_location(pfile, &pragma_token_virt_loc);
  const cpp_token *token = pragma_token;
  // A copy, since the first token may have to be replayed after the second has been read.
  cpp_token ns_token = *token;
  if (token->kind == CPP_NAME) {
    p = lookup_pragma_entry(pfile->pragmas, token->value.node.node);
    if (p && p->is_nspace) {
      // Kept in a local because p is about to move on to the entry inside the namespace, or to
      // null.
      bool allow_name_expansion = p->allow_expansion;
      if (allow_name_expansion)
        pfile->state.prevent_expansion--;
      token = cpp_get_token(pfile);
      if (token->kind == CPP_NAME)
        p = lookup_pragma_entry(p->u.space, token->value.node.node);
      else
        p = nullptr;
      if (allow_name_expansion)
        pfile->state.prevent_expansion++;
      count = 2;
    }
  }

  if (p) {
    if (p->is_deferred) {
      pfile->directive_result.location = pragma_token_virt_loc;
      pfile->directive_result.kind = CPP_PRAGMA;
      pfile->directive_result.flags = pragma_token->flags;
      pfile->directive_result.value.pragma_kind = p->u.ident;
      pfile->state.in_deferred_pragma = 1;
      pfile->state.pragma_allow_expansion = p->allow_expansion;
      // Without expansion the increment stays until the lexer delivers
      // the end of the pragma's line.
      if (!p->allow_expansion)
        pfile->state.prevent_expansion++;
    } else {
      if (pfile->cb.new_line)
        pfile->cb.new_line(pfile, pragma_token, 0);
      // Cancels the increment made at the top, so that the handler's tokens are expanded, and is
      // undone as soon as the handler returns.
      if (p->allow_expansion)
        pfile->state.prevent_expansion--;
      p->u.handler(pfile);
      if (p->allow_expansion)
        pfile->state.prevent_expansion++;
    }
  } else if (pfile->cb.unknown_pragma) {
    if (count == 1 || !pfile->context->enclosing) {
      _cpp_backup_tokens(pfile, count);
    } else {
      // Two tokens from a macro expansion: a context of copies, which
      // live as long as the reader.
      cpp_token *toks = reinterpret_cast<cpp_token *>(_cpp_aligned_alloc(pfile, 2 * sizeof(cpp_token)));
      toks[0] = ns_token;
      toks[0].flags |= NO_EXPAND;
      toks[1] = *token;
      toks[1].flags |= NO_EXPAND;
      _cpp_push_token_context(pfile, nullptr, toks, 2);
    }
    pfile->cb.unknown_pragma(pfile, pfile->directive_line);
  }
  pfile->state.prevent_expansion--;
}

// Returns 1 when the string was run and its result pushed for the caller to read, and 0 after the
// error, when nothing is pushed.
int _cpp_do__Pragma(cpp_reader *pfile, source_location expansion_loc)
{
  // The string token must survive a closing parenthesis on a later line.
  pfile->keep_tokens++;
  const cpp_token *string = get__Pragma_string(pfile);
  pfile->keep_tokens--;
  pfile->directive_result.kind = CPP_PADDING;
  if (string) {
    destringize_and_run(pfile, &string->value.str, expansion_loc);
    return 1;
  }
  cpp_error(pfile, CPP_LEVEL_ERROR, "_Pragma takes a parenthesized string literal");
  return 0;
}

namespace {

size_t count_registered_pragmas(const pragma_entry *pe)
{
  size_t ct = 0;
  for (; pe; pe = pe->next) {
    if (pe->is_nspace)
      ct += count_registered_pragmas(pe->u.space);
    ct++;
  }
  return ct;
}

char **save_registered_pragmas(const pragma_entry *pe, char **sd)
{
  for (; pe; pe = pe->next) {
    if (pe->is_nspace)
      sd = save_registered_pragmas(pe->u.space, sd);
    *sd++ = xstrndup(reinterpret_cast<const char *>(NODE_NAME(pe->pragma)), NODE_LEN(pe->pragma));
  }
  return sd;
}

char **restore_registered_pragmas(cpp_reader *pfile, pragma_entry *pe, char **sd)
{
  for (; pe; pe = pe->next) {
    if (pe->is_nspace)
      sd = restore_registered_pragmas(pfile, pe->u.space, sd);
    pe->pragma = intern(pfile, *sd);
    free(*sd);
    sd++;
  }
  return sd;
}

}  // namespace

char **_cpp_save_pragma_names(cpp_reader *pfile)
{
  size_t ct = count_registered_pragmas(pfile->pragmas);
  char **result = XNEWVEC<char *>(ct ? ct : 1);
  save_registered_pragmas(pfile->pragmas, result);
  return result;
}

// Consumes the saved array: the strings are freed during the walk and the array after it, so it
// can be restored only once.
void _cpp_restore_pragma_names(cpp_reader *pfile, char **saved)
{
  restore_registered_pragmas(pfile, pfile->pragmas, saved);
  free(saved);
}
