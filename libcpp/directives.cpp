// Directives: the directive table and its dispatch, the input-buffer
// stack, file changes, and running a directive from text (the define API
// and the built-in definitions).
//
// The handlers of #define and #undef are here; the rows of the other
// directives have no handler yet, and a line that names one passes
// through as text.
#include "internal.h"

#include <diag/rich-location.h>

#include <support/libsupport.h>

namespace {

enum directive_origin { ORIGIN_KR = 0, ORIGIN_C89 = 1, ORIGIN_EXTENSION = 2 };

constexpr unsigned char DIR_CONDITIONAL = 0x1;
constexpr unsigned char DIR_IF_CONDITIONAL = 0x2;
constexpr unsigned char DIR_INCLUDE = 0x4;
constexpr unsigned char DIR_IN_PREPROCESSED = 0x8;
constexpr unsigned char DIR_EXPAND = 0x10;
constexpr unsigned char DIR_DEPRECATED = 0x20;

void do_define(cpp_reader *);
void do_undef(cpp_reader *);

}  // namespace

struct directive_entry {
  void (*handler)(cpp_reader *);
  const char *name;
  unsigned short length;
  unsigned char origin;
  unsigned char flags;
};

namespace {

enum { T_DEFINE = 0, T_INCLUDE, T_ENDIF, T_IFDEF, T_IF, T_ELSE, T_IFNDEF, T_UNDEF, T_LINE, T_ELIF, T_ERROR,
       T_PRAGMA, T_WARNING, T_INCLUDE_NEXT, T_IDENT, T_IMPORT, T_ASSERT, T_UNASSERT, T_SCCS, N_DIRECTIVES };

#define D(n, h, o, f) {h, n, sizeof n - 1, o, f}
const directive_entry dtable[N_DIRECTIVES] = {
    D("define", do_define, ORIGIN_KR, DIR_IN_PREPROCESSED),
    D("include", nullptr, ORIGIN_KR, DIR_INCLUDE | DIR_EXPAND),
    D("endif", nullptr, ORIGIN_KR, DIR_CONDITIONAL),
    D("ifdef", nullptr, ORIGIN_KR, DIR_CONDITIONAL | DIR_IF_CONDITIONAL),
    D("if", nullptr, ORIGIN_KR, DIR_CONDITIONAL | DIR_IF_CONDITIONAL | DIR_EXPAND),
    D("else", nullptr, ORIGIN_KR, DIR_CONDITIONAL),
    D("ifndef", nullptr, ORIGIN_KR, DIR_CONDITIONAL | DIR_IF_CONDITIONAL),
    D("undef", do_undef, ORIGIN_KR, DIR_IN_PREPROCESSED),
    D("line", nullptr, ORIGIN_KR, DIR_EXPAND),
    D("elif", nullptr, ORIGIN_C89, DIR_CONDITIONAL | DIR_EXPAND),
    D("error", nullptr, ORIGIN_C89, 0),
    D("pragma", nullptr, ORIGIN_C89, DIR_IN_PREPROCESSED),
    D("warning", nullptr, ORIGIN_EXTENSION, 0),
    D("include_next", nullptr, ORIGIN_EXTENSION, DIR_INCLUDE | DIR_EXPAND),
    D("ident", nullptr, ORIGIN_EXTENSION, DIR_IN_PREPROCESSED),
    D("import", nullptr, ORIGIN_EXTENSION, DIR_INCLUDE | DIR_EXPAND),
    D("assert", nullptr, ORIGIN_EXTENSION, DIR_DEPRECATED),
    D("unassert", nullptr, ORIGIN_EXTENSION, DIR_DEPRECATED),
    D("sccs", nullptr, ORIGIN_EXTENSION, DIR_IN_PREPROCESSED),
};
const directive_entry linemarker_dir = D("#", nullptr, ORIGIN_KR, DIR_IN_PREPROCESSED);
#undef D

const char *const directive_names[N_DIRECTIVES + 1] = {
    "define", "include", "endif", "ifdef", "if", "else", "ifndef", "undef", "line", "elif", "error", "pragma",
    "warning", "include_next", "ident", "import", "assert", "unassert", "sccs", nullptr};

// The last token lexed, across the boundary of a token run.
const cpp_token *last_token(cpp_reader *pfile)
{
  if (pfile->cur_token != pfile->cur_run->base)
    return pfile->cur_token - 1;
  if (pfile->cur_run->prev)
    return pfile->cur_run->prev->limit - 1;
  return nullptr;
}

bool seen_eol(cpp_reader *pfile)
{
  const cpp_token *t = last_token(pfile);
  return t && t->kind == CPP_EOF;
}

void skip_rest_of_line(cpp_reader *pfile)
{
  while (pfile->context->enclosing)
    _cpp_pop_context(pfile);
  if (!seen_eol(pfile))
    while (_cpp_lex_token(pfile)->kind != CPP_EOF) {
    }
}

void check_eol(cpp_reader *pfile, bool expand, int reason = CPP_REASON_NONE)
{
  if (seen_eol(pfile))
    return;
  const cpp_token *t = expand ? cpp_get_token(pfile) : _cpp_lex_token(pfile);
  if (t->kind != CPP_EOF)
    cpp_pedwarning(pfile, reason, "extra tokens at end of #%s directive", pfile->directive->name);
}

void start_directive(cpp_reader *pfile)
{
  pfile->state.in_directive = 1;
  pfile->state.save_comments = 0;
  pfile->directive_result.kind = CPP_PADDING;
  pfile->directive_line = pfile->line_table->highest_line;
}

void end_directive(cpp_reader *pfile, bool skip_line)
{
  if (skip_line && !pfile->state.in_deferred_pragma) {
    skip_rest_of_line(pfile);
    if (!pfile->keep_tokens) {
      pfile->cur_run = &pfile->base_run;
      pfile->cur_token = pfile->base_run.base;
    }
  }
  pfile->state.save_comments = !pfile->opts.discard_comments;
  pfile->state.in_directive = 0;
  pfile->state.in_expression = 0;
  pfile->state.angled_headers = 0;
  pfile->directive = nullptr;
}

void directive_diagnostics(cpp_reader *pfile, const directive_entry *dir, bool indented)
{
  const cpp_options &o = pfile->opts;
  bool is_import = dir == &dtable[T_IMPORT];
  if (!pfile->state.skipping) {
    bool warned = false;
    if (o.pedantic && dir->origin == ORIGIN_EXTENSION && !(is_import && o.objc)) {
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "#%s is a VELK extension", dir->name);
      warned = true;
    }
    if (!warned && ((dir->flags & DIR_DEPRECATED) || (is_import && !o.objc)) && o.warn_deprecated)
      cpp_warning(pfile, CPP_REASON_DEPRECATED, "#%s is a deprecated VELK extension", dir->name);
  }
  if (o.warn_traditional) {
    if (dir == &dtable[T_ELIF])
      cpp_warning(pfile, CPP_REASON_TRADITIONAL, "suggest not using #elif in traditional C");
    else if (indented && dir->origin == ORIGIN_KR)
      cpp_warning(pfile, CPP_REASON_TRADITIONAL, "traditional C ignores #%s with the # indented", dir->name);
    else if (!indented && dir->origin != ORIGIN_KR)
      cpp_warning(pfile, CPP_REASON_TRADITIONAL, "suggest hiding #%s from traditional C with an indented #",
                  dir->name);
  }
}

// The name of #define, #undef, #ifdef and #ifndef; null after an error.
cpp_hashnode *lex_macro_node(cpp_reader *pfile, bool is_def_or_undef)
{
  const cpp_token *token = _cpp_lex_token(pfile);
  if (token->kind == CPP_NAME) {
    cpp_hashnode *node = token->value.node.node;
    if (is_def_or_undef && node == pfile->special_nodes.n_defined) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "\"defined\" cannot be used as a macro name");
    } else if (is_def_or_undef &&
               (node == pfile->special_nodes.n_has_include || node == pfile->special_nodes.n_has_include_next)) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "\"__has_include__\" cannot be used as a macro name");
    } else if (!(node->flags & NODE_POISONED)) {
      return node;
    }
  } else if (token->flags & NAMED_OPERATOR) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "\"%s\" cannot be used as a macro name as it is an operator in C++",
              NODE_NAME(token->value.node.node));
  } else if (token->kind == CPP_EOF) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "no macro name given in #%s directive", pfile->directive->name);
  } else {
    cpp_error(pfile, CPP_LEVEL_ERROR, "macro names must be identifiers");
  }
  return nullptr;
}

void do_define(cpp_reader *pfile)
{
  cpp_hashnode *node = lex_macro_node(pfile, true);
  if (!node)
    return;
  pfile->state.save_comments = !pfile->opts.discard_comments_in_macro_exp;
  if (pfile->cb.before_macro_change)
    pfile->cb.before_macro_change(pfile);
  if (_cpp_create_definition(pfile, node)) {
    if (pfile->cb.macro_defined)
      pfile->cb.macro_defined(pfile, pfile->directive_line, node);
    node->flags &= ~NODE_USED;
  }
}

void do_undef(cpp_reader *pfile)
{
  cpp_hashnode *node = lex_macro_node(pfile, true);
  if (node) {
    if (pfile->cb.before_macro_change)
      pfile->cb.before_macro_change(pfile);
    if (pfile->cb.macro_undefined)
      pfile->cb.macro_undefined(pfile, pfile->directive_line, node);
    if (node->type == node_macro) {
      if (node->flags & NODE_WARN)
        cpp_error(pfile, CPP_LEVEL_WARNING, "undefining \"%s\"", NODE_NAME(node));
      else if ((node->flags & NODE_BUILTIN) && pfile->opts.warn_builtin_macro_redefined)
        cpp_warning_with_line(pfile, CPP_REASON_BUILTIN_MACRO_REDEFINED, pfile->directive_line, 0,
                              "undefining \"%s\"", NODE_NAME(node));
      _cpp_free_definition(node);
    }
  }
  check_eol(pfile, false);
}

// Runs directive dir_no over text (a buffer of its own, from stage 3).
void run_directive(cpp_reader *pfile, int dir_no, const char *buf, size_t count)
{
  cpp_push_buffer(pfile, reinterpret_cast<const unsigned char *>(buf), count, true);
  start_directive(pfile);
  // A leading '#' in the text is not taken as a directive.
  _cpp_clean_line(pfile);
  const directive_entry *saved = pfile->directive;
  pfile->directive = &dtable[dir_no];
  pfile->directive->handler(pfile);
  end_directive(pfile, true);
  pfile->directive = saved;
  _cpp_pop_buffer(pfile);
}

// A copy of text followed by the newline sentinel.
char *with_sentinel(const char *text, size_t len)
{
  char *buf = static_cast<char *>(xmalloc(len + 1));
  memcpy(buf, text, len);
  buf[len] = '\n';
  return buf;
}

}  // namespace

void _cpp_init_directives(cpp_reader *pfile)
{
  for (int i = 0; i < N_DIRECTIVES; i++) {
    cpp_hashnode *node =
        cpp_lookup(pfile, reinterpret_cast<const unsigned char *>(dtable[i].name), dtable[i].length);
    node->is_directive = 1;
    node->directive_index = static_cast<unsigned>(i);
  }
}

int _cpp_handle_directive(cpp_reader *pfile, bool indented)
{
  const directive_entry *dir = nullptr;
  unsigned char was_parsing_args = pfile->state.parsing_args;
  unsigned char was_discarding_output = pfile->state.discarding_output;
  int skip = 1;

  if (was_discarding_output)
    pfile->state.prevent_expansion = 0;
  if (was_parsing_args) {
    if (pfile->opts.pedantic)
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "embedding a directive within macro arguments is not portable");
    pfile->state.parsing_args = 0;
    pfile->state.prevent_expansion = 0;
  }
  start_directive(pfile);
  const cpp_token *dname = _cpp_lex_token(pfile);

  if (dname->kind == CPP_NAME) {
    if (dname->value.node.node->is_directive)
      dir = &dtable[dname->value.node.node->directive_index];
  } else if (dname->kind == CPP_NUMBER && pfile->opts.lang != LANG_ASM) {
    dir = &linemarker_dir;
    if (pfile->opts.pedantic && !pfile->opts.preprocessed && !pfile->state.skipping)
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "style of line directive is a VELK extension");
  }

  if (dir) {
    if (!(dir->flags & DIR_IF_CONDITIONAL))
      pfile->guard_valid = false;
    if (pfile->opts.preprocessed && !pfile->opts.directives_only &&
        (indented || !(dir->flags & DIR_IN_PREPROCESSED))) {
      skip = 0;
      dir = nullptr;
    } else if (!dir->handler) {
      // Not handled by this library yet: the line passes through.
      skip = 0;
      dir = nullptr;
    } else {
      pfile->state.angled_headers = (dir->flags & DIR_INCLUDE) != 0;
      pfile->state.directive_wants_padding = (dir->flags & DIR_INCLUDE) != 0;
      if (!pfile->opts.preprocessed)
        directive_diagnostics(pfile, dir, indented);
      if (pfile->state.skipping && !(dir->flags & DIR_CONDITIONAL))
        dir = nullptr;
    }
  } else if (dname->kind == CPP_EOF) {
    // The null directive.
  } else {
    if (pfile->opts.lang == LANG_ASM) {
      skip = 0;
    } else if (!pfile->state.skipping) {
      unsigned char *unrecognized = cpp_token_as_text(pfile, dname);
      const char *hint = nullptr;
      if (pfile->cb.directive_suggestion)
        hint = pfile->cb.directive_suggestion(pfile, reinterpret_cast<const char *>(unrecognized), directive_names);
      if (hint) {
        rich_location richloc(pfile->line_table, dname->location);
        source_range misspelled = get_range_from_loc(pfile->line_table, dname->location);
        richloc.add_fixit_replace(misspelled, hint);
        cpp_error_at(pfile, CPP_LEVEL_ERROR, &richloc, "invalid preprocessing directive #%s; did you mean #%s?",
                     unrecognized, hint);
      } else {
        cpp_error(pfile, CPP_LEVEL_ERROR, "invalid preprocessing directive #%s", unrecognized);
      }
    }
  }

  pfile->directive = dir;
  if (dir)
    dir->handler(pfile);
  else if (skip == 0)
    _cpp_backup_tokens(pfile, 1);

  end_directive(pfile, skip != 0);
  if (was_parsing_args && !pfile->state.in_deferred_pragma) {
    pfile->state.parsing_args = 2;
    pfile->state.prevent_expansion = 1;
  }
  if (was_discarding_output)
    pfile->state.prevent_expansion = 1;
  return skip;
}

// ---- Buffers and file changes ----------------------------------------------------------

cpp_buffer *cpp_push_buffer(cpp_reader *pfile, const unsigned char *text, size_t len, int from_stage3)
{
  cpp_buffer *buffer = static_cast<cpp_buffer *>(obstack_alloc(&pfile->buffer_ob, sizeof(cpp_buffer)));
  memset(buffer, 0, sizeof *buffer);
  buffer->next_line = buffer->buf = text;
  buffer->rlimit = text + len;
  buffer->from_stage3 = from_stage3 != 0;
  buffer->prev = pfile->buffer;
  buffer->need_line = true;
  pfile->buffer = buffer;
  return buffer;
}

cpp_buffer *cpp_get_buffer(cpp_reader *pfile)
{
  return pfile->buffer;
}

void _cpp_pop_buffer(cpp_reader *pfile)
{
  cpp_buffer *buffer = pfile->buffer;
  _cpp_file *inc = buffer->file;
  // Unterminated conditionals are reported here once conditionals exist.
  pfile->state.skipping = 0;
  pfile->buffer = buffer->prev;
  const unsigned char *to_free = buffer->to_free;
  _cpp_free_line_notes(buffer);
  obstack_free(&pfile->buffer_ob, buffer);
  if (inc) {
    _cpp_pop_file_buffer(pfile, inc, to_free);
    _cpp_do_file_change(pfile, LC_LEAVE, nullptr, 0, 0);
  }
}

void _cpp_do_file_change(cpp_reader *pfile, lc_reason reason, const char *to_file, unsigned file_line,
                         unsigned sysp)
{
  const line_map *map = linemap_add(pfile->line_table, reason, sysp, to_file, file_line);
  const line_map_ordinary *ord_map = nullptr;
  if (map) {
    ord_map = linemap_check_ordinary(map);
    linemap_line_start(pfile->line_table, SOURCE_LINE(ord_map, ord_map->start_location), 127);
  }
  if (pfile->cb.file_changed)
    pfile->cb.file_changed(pfile, ord_map);
}

// ---- Definitions from text ---------------------------------------------------------------

void cpp_define(cpp_reader *pfile, const char *str)
{
  // "NAME=BODY" becomes "NAME BODY"; a bare "NAME" is "NAME 1".
  size_t count = strlen(str);
  char *buf = static_cast<char *>(xmalloc(count + 4));
  memcpy(buf, str, count);
  char *p = static_cast<char *>(memchr(buf, '=', count));
  if (p) {
    *p = ' ';
  } else {
    buf[count++] = ' ';
    buf[count++] = '1';
  }
  buf[count] = '\n';
  run_directive(pfile, T_DEFINE, buf, count);
  free(buf);
}

void cpp_define_formatted(cpp_reader *pfile, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char *text = xvasprintf(fmt, ap);
  va_end(ap);
  cpp_define(pfile, text);
  free(text);
}

void _cpp_define_builtin(cpp_reader *pfile, const char *str)
{
  size_t len = strlen(str);
  char *buf = with_sentinel(str, len);
  run_directive(pfile, T_DEFINE, buf, len);
  free(buf);
}

void cpp_undef(cpp_reader *pfile, const char *macro)
{
  size_t len = strlen(macro);
  char *buf = with_sentinel(macro, len);
  run_directive(pfile, T_UNDEF, buf, len);
  free(buf);
}
