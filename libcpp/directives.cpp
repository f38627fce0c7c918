// Directives: the directive table and its dispatch, conditionals and the
// skipping of failed groups, the include directives, #line and linemarkers,
// #error and #warning, #ident, assertions, the input-buffer stack, file
// changes, and running a directive from text (the define API and the
// built-in definitions).
#include "internal.h"

#include <diag/rich-location.h>

#include <support/libsupport.h>

#include <string>

namespace {

// Where a directive comes from, used only to choose diagnostics: extensions get a pedantic
// warning, and the traditional C warnings separate ORIGIN_KR from the rest.
enum directive_origin { ORIGIN_KR = 0, ORIGIN_C89 = 1, ORIGIN_EXTENSION = 2 };

// Handled even inside a skipped group, where other directives are dropped, so that nesting is
// still tracked.
constexpr unsigned char DIR_CONDITIONAL = 0x1;
// Opens a conditional. Dispatch clears guard_valid for directives without this flag, because they
// may lie outside an include guard.
constexpr unsigned char DIR_IF_CONDITIONAL = 0x2;
// While such a line is lexed, angled_headers and directive_wants_padding are on, so that <...> can
// be read as one header name.
constexpr unsigned char DIR_INCLUDE = 0x4;
// Still obeyed when the input is already preprocessed, provided the # is not indented. Other
// directives there are passed through as text unless directives_only is set.
constexpr unsigned char DIR_IN_PREPROCESSED = 0x8;
// In traditional mode, macros in the line are expanded before the handler sees it.
constexpr unsigned char DIR_EXPAND = 0x10;
constexpr unsigned char DIR_DEPRECATED = 0x20;

void do_define(cpp_reader *);
void do_include(cpp_reader *);
void do_endif(cpp_reader *);
void do_ifdef(cpp_reader *);
void do_if(cpp_reader *);
void do_else(cpp_reader *);
void do_ifndef(cpp_reader *);
void do_undef(cpp_reader *);
void do_line(cpp_reader *);
void do_elif(cpp_reader *);
void do_error(cpp_reader *);
void do_warning(cpp_reader *);
void do_include_next(cpp_reader *);
void do_ident(cpp_reader *);
void do_import(cpp_reader *);
void do_assert(cpp_reader *);
void do_unassert(cpp_reader *);
void do_linemarker(cpp_reader *);

}  // namespace

// Declared outside the unnamed namespace because functions with external linkage return and take
// pointers to it. The length leaves out the terminating null.
struct directive_entry {
  void (*handler)(cpp_reader *);
  const char *name;
  unsigned short length;
  unsigned char origin;
  unsigned char flags;
};

namespace {

// Positions in dtable. The order here, in dtable and in directive_names must stay the same: the
// index is stored in identifier nodes by _cpp_init_directives and in conditional records as their
// type, from which an unterminated conditional gets its name.
enum {
  T_DEFINE = 0,
  T_INCLUDE,
  T_ENDIF,
  T_IFDEF,
  T_IF,
  T_ELSE,
  T_IFNDEF,
  T_UNDEF,
  T_LINE,
  T_ELIF,
  T_ERROR,
  T_PRAGMA,
  T_WARNING,
  T_INCLUDE_NEXT,
  T_IDENT,
  T_IMPORT,
  T_ASSERT,
  T_UNASSERT,
  T_SCCS,
  N_DIRECTIVES
};

#define D(n, h, o, f)        \
  {                          \
    h, n, sizeof n - 1, o, f \
  }
const directive_entry dtable[N_DIRECTIVES] = {
    D("define", do_define, ORIGIN_KR, DIR_IN_PREPROCESSED),
    D("include", do_include, ORIGIN_KR, DIR_INCLUDE | DIR_EXPAND),
    D("endif", do_endif, ORIGIN_KR, DIR_CONDITIONAL),
    D("ifdef", do_ifdef, ORIGIN_KR, DIR_CONDITIONAL | DIR_IF_CONDITIONAL),
    D("if", do_if, ORIGIN_KR, DIR_CONDITIONAL | DIR_IF_CONDITIONAL | DIR_EXPAND),
    D("else", do_else, ORIGIN_KR, DIR_CONDITIONAL),
    D("ifndef", do_ifndef, ORIGIN_KR, DIR_CONDITIONAL | DIR_IF_CONDITIONAL),
    D("undef", do_undef, ORIGIN_KR, DIR_IN_PREPROCESSED),
    D("line", do_line, ORIGIN_KR, DIR_EXPAND),
    D("elif", do_elif, ORIGIN_C89, DIR_CONDITIONAL | DIR_EXPAND),
    D("error", do_error, ORIGIN_C89, 0),
    D("pragma", do_pragma, ORIGIN_C89, DIR_IN_PREPROCESSED),
    D("warning", do_warning, ORIGIN_EXTENSION, 0),
    D("include_next", do_include_next, ORIGIN_EXTENSION, DIR_INCLUDE | DIR_EXPAND),
    D("ident", do_ident, ORIGIN_EXTENSION, DIR_IN_PREPROCESSED),
    D("import", do_import, ORIGIN_EXTENSION, DIR_INCLUDE | DIR_EXPAND),
    D("assert", do_assert, ORIGIN_EXTENSION, DIR_DEPRECATED),
    D("unassert", do_unassert, ORIGIN_EXTENSION, DIR_DEPRECATED),
    D("sccs", do_ident, ORIGIN_EXTENSION, DIR_IN_PREPROCESSED),
};
// Kept out of dtable because no name leads to it: dispatch selects it when a number follows the #.
const directive_entry linemarker_dir = D("#", do_linemarker, ORIGIN_KR, DIR_IN_PREPROCESSED);
#undef D

// The spellings offered to the directive_suggestion hook, ended by a null pointer.
const char *const directive_names[N_DIRECTIVES + 1] = {
    "define", "include", "endif",   "ifdef",        "if",    "else",   "ifndef", "undef",    "line", "elif",
    "error",  "pragma",  "warning", "include_next", "ident", "import", "assert", "unassert", "sccs", nullptr};

// Directives nest no deeper than this many files.
constexpr unsigned MAX_INCLUDE_DEPTH = 200;

// The last token lexed, across the boundary of a token run.
const cpp_token *last_token(cpp_reader *pfile)
{
  // cur_token is the next free slot, so the last token is just before it. At the start of a run
  // that token is the final one of the previous run, and in the very first run there is none yet.
  if (pfile->cur_token != pfile->cur_run->base)
    return pfile->cur_token - 1;
  if (pfile->cur_run->prev)
    return pfile->cur_run->prev->limit - 1;
  return nullptr;
}

// The end of a directive's line is lexed as CPP_EOF. Callers ask here before reading on, because
// lexing again after that token would go beyond the line.
bool seen_eol(cpp_reader *pfile)
{
  const cpp_token *t = last_token(pfile);
  return t && t->kind == CPP_EOF;
}

const cpp_token *get_token_no_padding(cpp_reader *pfile)
{
  for (;;) {
    const cpp_token *result = cpp_get_token(pfile);
    if (result->kind != CPP_PADDING)
      return result;
  }
}

// Comments after a header name, for the include hook; anything else is
// reported.
const cpp_token **check_eol_return_comments(cpp_reader *pfile)
{
  // The array is on the heap and belongs to the caller, which frees it. It is null-terminated even
  // when no comment was found.
  size_t capacity = 8, c = 0;
  const cpp_token **buf = XNEWVEC<const cpp_token *>(capacity);
  if (!seen_eol(pfile)) {
    for (;;) {
      const cpp_token *tok = _cpp_lex_token(pfile);
      if (tok->kind == CPP_EOF)
        break;
      if (tok->kind != CPP_COMMENT) {
        cpp_error(pfile, CPP_LEVEL_PEDWARN, "extra tokens at end of #%s directive", pfile->directive->name);
        continue;
      }
      // One slot is kept free for the closing null: with a capacity of 8 the array grows when the
      // eighth comment arrives.
      if (c + 1 >= capacity) {
        capacity *= 2;
        buf = XRESIZEVEC<const cpp_token *>(buf, capacity);
      }
      buf[c++] = tok;
    }
  }
  buf[c] = nullptr;
  return buf;
}

void prepare_directive_trad(cpp_reader *pfile)
{
  // #define keeps its original text, as its body must not be expanded. For every other line the
  // scanner writes the logical line to pfile->out, and the overlay makes the handler lex that
  // output instead of the source.
  if (pfile->directive != &dtable[T_DEFINE]) {
    bool no_expand = pfile->directive && !(pfile->directive->flags & DIR_EXPAND);
    unsigned char was_skipping = pfile->state.skipping;
    pfile->state.in_expression = pfile->directive == &dtable[T_IF] || pfile->directive == &dtable[T_ELIF];
    // Skipping is switched off for the scan so that the expression of #if or #elif is written out
    // even in a skipped group, and is restored afterwards.
    if (pfile->state.in_expression)
      pfile->state.skipping = 0;
    if (no_expand)
      pfile->state.prevent_expansion++;
    _cpp_scan_out_logical_line(pfile, nullptr, false);
    if (no_expand)
      pfile->state.prevent_expansion--;
    pfile->state.skipping = was_skipping;
    _cpp_overlay_buffer(pfile, pfile->out.base, static_cast<size_t>(pfile->out.cur - pfile->out.base));
  }
  // The text has been expanded as far as it should be, so the handler must not expand it again.
  // _cpp_end_directive takes this increment back in traditional mode, so the two have to stay
  // paired.
  pfile->state.prevent_expansion++;
}

void directive_diagnostics(cpp_reader *pfile, const directive_entry *dir, bool indented)
{
  const cpp_options &o = pfile->opts;
  bool is_import = dir == &dtable[T_IMPORT];
  if (!pfile->state.skipping) {
    bool warned = false;
    // #import belongs to the language in Objective-C, so it is exempt there from both this warning
    // and the deprecation below. An extension gets one of the two at most.
    if (o.pedantic && dir->origin == ORIGIN_EXTENSION && !(is_import && o.objc)) {
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "#%s is a VELK extension", dir->name);
      warned = true;
    }
    if (!warned && ((dir->flags & DIR_DEPRECATED) || (is_import && !o.objc)) && o.warn_deprecated)
      cpp_warning(pfile, CPP_REASON_DEPRECATED, "#%s is a deprecated VELK extension", dir->name);
  }
  // These warnings are given in skipped groups too. Traditional compilers ignored a directive
  // whose # was indented, so old directives should start at the margin and newer ones should be
  // indented to hide them.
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
  // The name is lexed without expansion, since the macro itself is meant and not its value.
  const cpp_token *token = _cpp_lex_token(pfile);
  if (token->kind == CPP_NAME) {
    cpp_hashnode *node = token->value.node.node;
    // Only defining or undefining these names is refused, so #ifdef defined gets through to the
    // lookup.
    if (is_def_or_undef && node == pfile->special_nodes.n_defined) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "\"defined\" cannot be used as a macro name");
    } else if (is_def_or_undef &&
               (node == pfile->special_nodes.n_has_include || node == pfile->special_nodes.n_has_include_next)) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "\"__has_include__\" cannot be used as a macro name");
    } else if (!(node->flags & NODE_POISONED)) {
      // A poisoned name falls past this branch and yields null with no message from this function.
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

// ---- #define and #undef ------------------------------------------------------------------

void do_define(cpp_reader *pfile)
{
  cpp_hashnode *node = lex_macro_node(pfile, true);
  if (!node)
    return;
  // Set before the body is lexed, because _cpp_start_directive switched comments off and the body
  // may have to keep them.
  pfile->state.save_comments = !pfile->opts.discard_comments_in_macro_exp;
  if (pfile->cb.before_macro_change)
    pfile->cb.before_macro_change(pfile);
  if (_cpp_create_definition(pfile, node)) {
    if (pfile->cb.macro_defined)
      pfile->cb.macro_defined(pfile, pfile->directive_line, node);
    // A new definition starts out unused, even if an earlier macro of the same name had been used,
    // so that the unused-macro check judges this one by itself.
    node->flags &= ~NODE_USED;
  }
}

void do_undef(cpp_reader *pfile)
{
  cpp_hashnode *node = lex_macro_node(pfile, true);
  if (node) {
    if (pfile->cb.before_macro_change)
      pfile->cb.before_macro_change(pfile);
    // The hook runs for names that are not macros as well, and before the definition is freed, so
    // it can still look at it.
    if (pfile->cb.macro_undefined)
      pfile->cb.macro_undefined(pfile, pfile->directive_line, node);
    if (node->type == node_macro) {
      if (node->flags & NODE_WARN)
        cpp_error(pfile, CPP_LEVEL_WARNING, "undefining \"%s\"", NODE_NAME(node));
      else if ((node->flags & NODE_BUILTIN) && pfile->opts.warn_builtin_macro_redefined)
        cpp_warning_with_line(pfile, CPP_REASON_BUILTIN_MACRO_REDEFINED, pfile->directive_line, 0, "undefining \"%s\"",
                              NODE_NAME(node));
      if (pfile->opts.warn_unused_macros)
        _cpp_warn_if_unused_macro(pfile, node, nullptr);
      _cpp_free_definition(node);
    }
  }
  _cpp_check_eol(pfile, false);
}

// ---- Include directives ----------------------------------------------------------------

void do_include_common(cpp_reader *pfile, include_type type)
{
  // Comments after the header name go to the include hook.
  pfile->state.save_comments = !pfile->opts.discard_comments;
  int angle_brackets;
  const cpp_token **buf = nullptr;
  source_location location;
  // Returns a heap string, or null after an error. buf stays null unless comments are being kept.
  char *fname = _cpp_parse_include(pfile, &angle_brackets, &buf, &location, false);
  if (fname) {
    if (!*fname) {
      cpp_error_with_line(pfile, CPP_LEVEL_ERROR, location, 0, "empty filename in #%s", pfile->directive->name);
    } else if (pfile->line_table->depth >= MAX_INCLUDE_DEPTH) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "#include nested too deeply");
      // Besides the error, this flag marks the whole input as given up, which stops a file that
      // includes itself from reporting the same thing again and again.
      pfile->input_abandoned = true;
    } else {
      // The rest of the line has to be consumed before the new file is stacked: afterwards the
      // current buffer is the included file, and skipping would eat its first line.
      _cpp_skip_rest_of_line(pfile);
      if (pfile->cb.include_seen)
        pfile->cb.include_seen(pfile, pfile->directive_line,
                               reinterpret_cast<const unsigned char *>(pfile->directive->name), fname, angle_brackets,
                               buf);
      _cpp_stack_include(pfile, fname, angle_brackets, type, location);
    }
  }
  // Both blocks are released here, so a hook that wants the name or the comment list later must
  // copy it.
  free(fname);
  free(buf);
}

void do_include(cpp_reader *pfile)
{
  do_include_common(pfile, INCLUDE_PLAIN);
}

void do_import(cpp_reader *pfile)
{
  do_include_common(pfile, INCLUDE_IMPORT);
}

void do_include_next(cpp_reader *pfile)
{
  include_type type = INCLUDE_NEXT;
  // A depth of 1 is the main file, which was not found through the search path, so there is no
  // next directory to continue from and a plain include is done.
  if (pfile->line_table->depth == 1) {
    cpp_error(pfile, CPP_LEVEL_WARNING, "#include_next in primary source file");
    type = INCLUDE_PLAIN;
  }
  do_include_common(pfile, type);
}

// ---- #line and linemarkers --------------------------------------------------------------

// The decimal digits of a line number; true when there is another
// character.  A value that wraps in 32 bits is flagged.
bool strtolinenum(const unsigned char *str, size_t len, unsigned *nump, bool *wrapped)
{
  unsigned reg = 0, reg_prev = 0;
  *wrapped = false;
  while (len--) {
    unsigned char c = *str++;
    // On this return *nump is not written, so callers must test the result before they use the
    // number.
    if (!ISDIGIT(c))
      return true;
    reg *= 10;
    reg += static_cast<unsigned>(c - '0');
    if (reg < reg_prev)
      *wrapped = true;
    reg_prev = reg;
  }
  *nump = reg;
  return false;
}

// A file name from the string token of #line or a linemarker; null when
// it does not interpret.
const char *line_file_name(cpp_reader *pfile, const cpp_token *token)
{
  // The string's escapes are interpreted without translating to the execution set, as it names a
  // host file. The result is copied into the reader's own list because the line maps go on
  // pointing to it after the token is gone.
  cpp_string s = {0, nullptr};
  if (!cpp_interpret_string_notranslate(pfile, &token->value.str, 1, &s, CPP_STRING))
    return nullptr;
  const char *name = _cpp_keep_line_name(pfile, s.text, strlen(reinterpret_cast<const char *>(s.text)));
  free(const_cast<unsigned char *>(s.text));
  return name;
}

void do_line(cpp_reader *pfile)
{
  line_maps *line_table = pfile->line_table;
  const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(line_table);
  // #line can change the name and number but not the system-header status, so the current value is
  // carried over to the new map.
  unsigned char map_sysp = map ? map->sysp : 0;
  const char *new_file = map ? map->file_name : nullptr;
  unsigned new_lineno;
  unsigned cap = pfile->opts.c99 ? 2147483647u : 32767u;
  bool wrapped;

  const cpp_token *token = cpp_get_token(pfile);
  if (token->kind != CPP_NUMBER || strtolinenum(token->value.str.text, token->value.str.len, &new_lineno, &wrapped)) {
    if (token->kind == CPP_EOF)
      cpp_error(pfile, CPP_LEVEL_ERROR, "unexpected end of file after #line");
    else
      cpp_error(pfile, CPP_LEVEL_ERROR, "\"%s\" after #line is not a positive integer",
                cpp_token_as_text(pfile, token));
    return;
  }
  if (pfile->opts.pedantic && (new_lineno == 0 || new_lineno > cap || wrapped))
    cpp_error(pfile, CPP_LEVEL_PEDWARN, "line number out of range");
  else if (wrapped)
    cpp_error(pfile, CPP_LEVEL_WARNING, "line number out of range");

  token = cpp_get_token(pfile);
  if (token->kind == CPP_STRING) {
    if (const char *name = line_file_name(pfile, token))
      new_file = name;
    _cpp_check_eol(pfile, true);
  } else if (token->kind != CPP_EOF) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "\"%s\" is not a valid filename", cpp_token_as_text(pfile, token));
    return;
  }
  // The line is finished before the new map is added, so the numbering changes only for what
  // follows it.
  _cpp_skip_rest_of_line(pfile);
  _cpp_do_file_change(pfile, LC_RENAME_VERBATIM, new_file, new_lineno, map_sysp);
  line_table->seen_line_directive = true;
}

// One flag of a linemarker: a digit above the last one, 4 only after 3
// and 2 only first; 0 at the end or after an error.
unsigned read_flag(cpp_reader *pfile, unsigned last)
{
  const cpp_token *token = _cpp_lex_token(pfile);
  if (token->kind == CPP_NUMBER && token->value.str.len == 1) {
    // A digit must exceed the previous flag, so "1 3 4" is read as 1, 3, 4 and then 0 at the end
    // of the line, while "3 1" fails at the 1. "0" fails too, because no flag can be below the
    // starting value.
    unsigned flag = static_cast<unsigned>(token->value.str.text[0] - '0');
    if (flag > last && flag <= 4 && (flag != 4 || last == 3) && (flag != 2 || last == 0))
      return flag;
  }
  if (token->kind != CPP_EOF)
    cpp_error(pfile, CPP_LEVEL_ERROR, "invalid flag \"%s\" in line directive", cpp_token_as_text(pfile, token));
  return 0;
}

void do_linemarker(cpp_reader *pfile)
{
  line_maps *line_table = pfile->line_table;
  const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(line_table);
  const char *new_file = map ? map->file_name : nullptr;
  unsigned new_sysp = map ? map->sysp : 0;
  lc_reason reason = LC_RENAME_VERBATIM;
  unsigned new_lineno;
  bool wrapped;

  // The number is read again, now with expansion.
  _cpp_backup_tokens(pfile, 1);
  const cpp_token *token = cpp_get_token(pfile);
  if (token->kind != CPP_NUMBER || strtolinenum(token->value.str.text, token->value.str.len, &new_lineno, &wrapped)) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "\"%s\" after # is not a positive integer", cpp_token_as_text(pfile, token));
    return;
  }

  token = cpp_get_token(pfile);
  if (token->kind == CPP_STRING) {
    if (const char *name = line_file_name(pfile, token))
      new_file = name;
    // A marker with a file name states the system-header status in full, so the old value is
    // dropped and only flag 3 or 4 sets it again. A marker without a name keeps the current one.
    new_sysp = 0;
    unsigned flag = read_flag(pfile, 0);
    if (flag == 1) {
      reason = LC_ENTER;
      _cpp_fake_include(pfile, new_file);
      flag = read_flag(pfile, flag);
    } else if (flag == 2) {
      reason = LC_LEAVE;
      flag = read_flag(pfile, flag);
    }
    if (flag == 3) {
      new_sysp = 1;
      flag = read_flag(pfile, flag);
      if (flag == 4)
        new_sysp = 2;
    }
    pfile->buffer->sysp = static_cast<unsigned char>(new_sysp);
    _cpp_check_eol(pfile, false);
  } else if (token->kind != CPP_EOF) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "\"%s\" is not a valid filename", cpp_token_as_text(pfile, token));
    return;
  }
  _cpp_skip_rest_of_line(pfile);

  // Flag 2 claims a return to the including file. It is believed only if the current map has an
  // includer and the name given matches that file; otherwise the marker is ignored with a warning
  // and the maps stay as they were.
  if (reason == LC_LEAVE) {
    map = LINEMAPS_LAST_ORDINARY_MAP(line_table);
    const line_map_ordinary *from = linemap_included_from_linemap(line_table, map);
    if (!map || map->includer < 0 ||
        (new_file && from && from->file_name && filename_cmp(from->file_name, new_file) != 0)) {
      cpp_warning(pfile, CPP_REASON_NONE, "file \"%s\" linemarker ignored due to incorrect nesting",
                  new_file ? new_file : "");
      return;
    }
  }
  // The line after the marker has no location of its own.
  line_table->highest_location--;
  _cpp_do_file_change(pfile, reason, new_file, new_lineno, new_sysp);
  line_table->seen_line_directive = true;
}

// ---- #error, #warning, #ident -----------------------------------------------------------

void do_diagnostic(cpp_reader *pfile, int level, int reason, bool print_dir)
{
  // At this point the last token lexed is the directive's name, so the message points there and
  // falls back to the line only if there is no token.
  const cpp_token *name = last_token(pfile);
  source_location src_loc = name ? name->location : pfile->directive_line;
  // Macros in the message must appear as written. The text is later passed through "%s", so a
  // percent sign in it is not taken as a format.
  pfile->state.prevent_expansion++;
  unsigned char *line = cpp_output_line_to_string(
      pfile, print_dir ? reinterpret_cast<const unsigned char *>(pfile->directive->name) : nullptr);
  pfile->state.prevent_expansion--;
  if (level == CPP_LEVEL_WARNING_SYSHDR && reason)
    cpp_warning_with_line_syshdr(pfile, reason, src_loc, 0, "%s", line);
  else if (level == CPP_LEVEL_WARNING && reason)
    cpp_warning_with_line(pfile, reason, src_loc, 0, "%s", line);
  else
    cpp_error_with_line(pfile, level, src_loc, 0, "%s", line);
  free(line);
}

void do_error(cpp_reader *pfile)
{
  do_diagnostic(pfile, CPP_LEVEL_ERROR, CPP_REASON_NONE, true);
}

void do_warning(cpp_reader *pfile)
{
  do_diagnostic(pfile, CPP_LEVEL_WARNING_SYSHDR, CPP_REASON_WARNING_DIRECTIVE, true);
}

void do_ident(cpp_reader *pfile)
{
  // Macros are expanded, so the string may come from one. Other string types, such as wide
  // strings, are refused.
  const cpp_token *str = cpp_get_token(pfile);
  if (str->kind != CPP_STRING)
    cpp_error(pfile, CPP_LEVEL_ERROR, "invalid #%s directive", pfile->directive->name);
  else if (pfile->cb.ident_seen)
    pfile->cb.ident_seen(pfile, pfile->directive_line, &str->value.str);
  _cpp_check_eol(pfile, false);
}

// ---- Conditionals -----------------------------------------------------------------------

void push_conditional(cpp_reader *pfile, bool skip, unsigned type, const cpp_hashnode *candidate)
{
  cpp_buffer *buffer = pfile->buffer;
  // Records share the obstack with the buffers and are freed in the reverse order: do_endif
  // removes the innermost one, and popping the buffer removes those left open.
  conditional_record *ifs =
      static_cast<conditional_record *>(obstack_alloc(&pfile->buffer_ob, sizeof(conditional_record)));
  ifs->line = pfile->directive_line;
  ifs->next = buffer->conditionals;
  // True when later groups must be skipped, because the whole conditional lies in skipped text or
  // because this group is taken. After #if 0 in live text it is false, so an #else is processed;
  // after #if 1 it is true.
  ifs->skip_elses = pfile->state.skipping || !skip;
  ifs->was_skipping = pfile->state.skipping;
  ifs->type = type;
  // Nothing but this conditional so far: it may guard the whole file.
  ifs->guard_macro = pfile->guard_valid && !pfile->guard_macro ? candidate : nullptr;
  pfile->state.skipping = skip;
  buffer->conditionals = ifs;
}

void do_ifdef(cpp_reader *pfile)
{
  // This value stands when the directive is in a skipped group, whose name is not even lexed, and
  // after a bad name. A record is pushed in every case so that the matching #endif finds it.
  bool skip = true;
  if (!pfile->state.skipping) {
    if (cpp_hashnode *node = lex_macro_node(pfile, false)) {
      // A macro flagged NODE_CONDITIONAL counts as undefined here, and do_ifndef agrees. No guard
      // candidate is passed on, as #ifdef X cannot keep a second inclusion out.
      skip = node->type != node_macro || (node->flags & NODE_CONDITIONAL);
      _cpp_mark_macro_used(pfile, node);
      if (pfile->cb.macro_used)
        pfile->cb.macro_used(pfile, pfile->directive_line, node);
      _cpp_check_eol(pfile, false);
    }
  }
  push_conditional(pfile, skip, T_IFDEF, nullptr);
}

void do_ifndef(cpp_reader *pfile)
{
  // As in do_ifdef, a bad name means the group is skipped and not taken, although the test is the
  // opposite one.
  bool skip = true;
  cpp_hashnode *node = nullptr;
  if (!pfile->state.skipping) {
    node = lex_macro_node(pfile, false);
    if (node) {
      skip = node->type == node_macro && !(node->flags & NODE_CONDITIONAL);
      _cpp_mark_macro_used(pfile, node);
      if (pfile->cb.macro_used)
        pfile->cb.macro_used(pfile, pfile->directive_line, node);
      _cpp_check_eol(pfile, false);
    }
  }
  // The name is the candidate for the include guard: once it is defined, reading the same file
  // again would skip the entire group.
  push_conditional(pfile, skip, T_IFNDEF, node);
}

void do_if(cpp_reader *pfile)
{
  bool skip = true;
  if (!pfile->state.skipping)
    skip = !_cpp_parse_expr(pfile, true);
  // guard_candidate is read only after the expression has been evaluated. It takes the place of
  // the name that #ifndef passes directly.
  push_conditional(pfile, skip, T_IF, pfile->guard_candidate);
}

void do_elif(cpp_reader *pfile)
{
  conditional_record *ifs = pfile->buffer->conditionals;
  if (!ifs) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "#elif without #if");
    return;
  }
  // The misuse is reported, but the directive is still carried out. Since #else leaves skip_elses
  // true, the group that follows is skipped.
  if (ifs->type == T_ELSE) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "#elif after #else");
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, ifs->line, 0, "the conditional began here");
  }
  ifs->type = T_ELIF;
  // Once a group was taken, the rest are skipped unevaluated.
  if (ifs->skip_elses) {
    pfile->state.skipping = 1;
  } else {
    // Reached only while no group has been taken. In #if 0, #elif 1, #elif 1 the first #elif is
    // evaluated, is taken and sets skip_elses, so the second is skipped without evaluation.
    pfile->state.skipping = !_cpp_parse_expr(pfile, false);
    ifs->skip_elses = !pfile->state.skipping;
  }
  // With an alternative group the file has text that is used exactly when the macro is defined, so
  // the conditional can no longer guard the whole file.
  ifs->guard_macro = nullptr;
}

void do_else(cpp_reader *pfile)
{
  conditional_record *ifs = pfile->buffer->conditionals;
  if (!ifs) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "#else without #if");
    return;
  }
  if (ifs->type == T_ELSE) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "#else after #else");
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, ifs->line, 0, "the conditional began here");
  }
  ifs->type = T_ELSE;
  // The #else group is taken only if no earlier one was. skip_elses is then set, so that a stray
  // #else or #elif after it is skipped.
  pfile->state.skipping = ifs->skip_elses;
  ifs->skip_elses = true;
  ifs->guard_macro = nullptr;
  // Extra tokens are not reported when the whole conditional lies in skipped text.
  if (!ifs->was_skipping && pfile->opts.warn_endif_labels)
    _cpp_check_eol(pfile, false, CPP_REASON_ENDIF_LABELS);
}

void do_endif(cpp_reader *pfile)
{
  cpp_buffer *buffer = pfile->buffer;
  conditional_record *ifs = buffer->conditionals;
  if (!ifs) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "#endif without #if");
    return;
  }
  if (!ifs->was_skipping && pfile->opts.warn_endif_labels)
    _cpp_check_eol(pfile, false, CPP_REASON_ENDIF_LABELS);
  // Only an outermost conditional can guard the file. Dispatch cleared guard_valid for this
  // #endif, so it is set again here; any later directive that does not open a conditional clears
  // it once more.
  if (!ifs->next && ifs->guard_macro) {
    pfile->guard_valid = true;
    pfile->guard_macro = ifs->guard_macro;
  }
  buffer->conditionals = ifs->next;
  // The state from before the conditional returns, so an #endif inside skipped text does not end
  // the skipping. The record must be read before the next line frees it, and obstack_free also
  // releases whatever was allocated after it.
  pfile->state.skipping = ifs->was_skipping;
  obstack_free(&pfile->buffer_ob, ifs);
}

// ---- Assertions ----------------------------------------------------------------------------

// The answer in parentheses after a predicate, built at the front of the
// aligned pool; true after an error.
bool parse_answer(cpp_reader *pfile, answer **answerp, int type, source_location pred_loc)
{
  const cpp_token *paren = cpp_get_token(pfile);
  if (paren->kind != CPP_OPEN_PAREN) {
    // In #if, no answer tests for any answer.
    if (type == T_IF) {
      // The token belongs to the rest of the expression, so it is put back. Returning false with
      // the answer still null means that any answer will do.
      _cpp_backup_tokens(pfile, 1);
      return false;
    }
    if (type == T_UNASSERT && paren->kind == CPP_EOF)
      return false;
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, pred_loc, 0, "missing '(' after predicate");
    return true;
  }
  unsigned acount;
  for (acount = 0;; acount++) {
    const cpp_token *token = cpp_get_token(pfile);
    if (token->kind == CPP_CLOSE_PAREN)
      break;
    if (token->kind == CPP_EOF) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "missing ')' to complete answer");
      return true;
    }
    // answer already has room for one token, so the first needs sizeof(answer) and the third needs
    // two tokens more. The front of the pool is not moved while building, and it is read anew for
    // each token because extending the pool may change the buffer.
    size_t room_needed = sizeof(answer) + acount * sizeof(cpp_token);
    if (BUFF_ROOM(pfile->aligned_buff) < room_needed)
      _cpp_extend_buff(pfile, &pfile->aligned_buff, room_needed);
    cpp_token *dest = &reinterpret_cast<answer *>(BUFF_FRONT(pfile->aligned_buff))->first[acount];
    *dest = *token;
    // A space after the opening parenthesis is no part of the answer, so "( x)" and "(x)" are
    // stored alike.
    if (acount == 0)
      dest->flags &= static_cast<unsigned short>(~AFTER_WHITE);
  }
  if (acount == 0) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "predicate's answer is empty");
    return true;
  }
  answer *a = reinterpret_cast<answer *>(BUFF_FRONT(pfile->aligned_buff));
  a->count = acount;
  a->next = nullptr;
  *answerp = a;
  return false;
}

// The node "#predicate" of an assertion, or null after an error.
cpp_hashnode *parse_assertion(cpp_reader *pfile, answer **answerp, int type)
{
  cpp_hashnode *result = nullptr;
  // The predicate and its answer are compared as written, so macros stay unexpanded until the
  // matching decrement, which every path reaches.
  pfile->state.prevent_expansion++;
  *answerp = nullptr;
  const cpp_token *predicate = cpp_get_token(pfile);
  if (predicate->kind == CPP_EOF) {
    cpp_error(pfile, CPP_LEVEL_ERROR, "assertion without predicate");
  } else if (predicate->kind != CPP_NAME) {
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, predicate->location, 0, "predicate must be an identifier");
  } else if (!parse_answer(pfile, answerp, type, predicate->location)) {
    const cpp_hashnode *pred = predicate->value.node.node;
    unsigned len = NODE_LEN(pred);
    unsigned char *sym = static_cast<unsigned char *>(xmalloc(len + 1));
    // The leading # keeps predicates apart from macros in the same identifier table, since no
    // identifier can start with it. The predicate cpu is looked up as the four characters "#cpu".
    sym[0] = '#';
    memcpy(sym + 1, NODE_NAME(pred), len);
    result = cpp_lookup(pfile, sym, len + 1);
    free(sym);
  }
  pfile->state.prevent_expansion--;
  return result;
}

answer **find_answer(cpp_hashnode *node, const answer *candidate)
{
  // The result is the address of a link, not of an answer: it holds the match, or null at the end
  // of the list. do_unassert can thus unlink the match by assigning to it. The node must already
  // be an assertion.
  answer **result;
  for (result = &node->value.answers; *result; result = &(*result)->next) {
    answer *a = *result;
    if (a->count != candidate->count)
      continue;
    unsigned i;
    for (i = 0; i < a->count; i++)
      if (!_cpp_equiv_tokens(&a->first[i], &candidate->first[i]))
        break;
    if (i == a->count)
      break;
  }
  return result;
}

void do_assert(cpp_reader *pfile)
{
  answer *new_answer;
  cpp_hashnode *node = parse_assertion(pfile, &new_answer, T_ASSERT);
  if (!node || !new_answer)
    return;
  new_answer->next = nullptr;
  if (node->type == node_assertion) {
    // On this early return the pool's front has not moved, so the space of the duplicate answer is
    // simply reused.
    if (*find_answer(node, new_answer)) {
      cpp_error(pfile, CPP_LEVEL_WARNING, "\"%s\" re-asserted", NODE_NAME(node) + 1);
      return;
    }
    new_answer->next = node->value.answers;
  }
  // Commit the answer where it was built.
  BUFF_FRONT(pfile->aligned_buff) += sizeof(answer) + (new_answer->count - 1) * sizeof(cpp_token);
  node->type = node_assertion;
  node->value.answers = new_answer;
  _cpp_check_eol(pfile, false);
}

void do_unassert(cpp_reader *pfile)
{
  answer *a;
  cpp_hashnode *node = parse_assertion(pfile, &a, T_UNASSERT);
  if (!node || node->type != node_assertion)
    return;
  // With an answer only that one is removed, and the node becomes void again when the list is
  // empty. Without one the predicate loses all its answers. An answer that was never asserted is
  // ignored silently.
  if (a) {
    answer **p = find_answer(node, a);
    if (*p)
      *p = (*p)->next;
    if (!node->value.answers)
      node->type = node_void;
    _cpp_check_eol(pfile, false);
  } else {
    _cpp_free_definition(node);
  }
}

// ---- Running directives from text -----------------------------------------------------------

// Runs directive dir_no over len bytes of text (a buffer of its own, from
// stage 3); text[len] is a newline.
void run_directive(cpp_reader *pfile, int dir_no, const unsigned char *buf, size_t count)
{
  // The buffer is not copied, so buf must live until the pop below. Its to_free stays null, which
  // leaves the freeing to run_text_directive.
  cpp_push_buffer(pfile, buf, count, true);
  _cpp_start_directive(pfile);
  // A leading '#' in the text is not taken as a directive.
  _cpp_clean_line(pfile);
  // _cpp_end_directive sets pfile->directive to null. Saving it lets this function run while
  // another directive is being handled.
  const directive_entry *saved = pfile->directive;
  pfile->directive = &dtable[dir_no];
  if (pfile->opts.traditional)
    prepare_directive_trad(pfile);
  pfile->directive->handler(pfile);
  _cpp_end_directive(pfile, true);
  pfile->directive = saved;
  _cpp_pop_buffer(pfile);
}

void run_text_directive(cpp_reader *pfile, int dir_no, const char *text, size_t len)
{
  unsigned char *buf = _cpp_text_buffer(text, len);
  run_directive(pfile, dir_no, buf, len);
  free(buf);
}

// "predicate=answer" becomes "predicate(answer)".
void handle_assertion(cpp_reader *pfile, const char *str, int type)
{
  std::string text = str;
  // Only the first '=' is replaced, so "cpu=x" becomes "cpu(x)". Text without one is passed on
  // unchanged, which allows "cpu(x)" and, for removal, a bare "cpu".
  size_t eq = text.find('=');
  if (eq != std::string::npos) {
    text[eq] = '(';
    text += ')';
  }
  run_text_directive(pfile, type, text.data(), text.size());
}

int undefine_macros(cpp_reader *, cpp_hashnode *h, void *)
{
  // The node's type is not examined, so macros and assertions both disappear. Poisoning is lifted
  // as well.
  h->type = node_void;
  h->flags &= ~(NODE_POISONED | NODE_BUILTIN | NODE_DISABLED | NODE_USED);
  return 1;
}

}  // namespace

// ---- Shared pieces of directive handling ------------------------------------------------------

void _cpp_start_directive(cpp_reader *pfile)
{
  // Comments are off by default within a directive; the handlers of #define and the include
  // directives turn them on again for themselves. pfile->directive is left alone, as its value is
  // not known yet.
  pfile->state.in_directive = 1;
  pfile->state.save_comments = 0;
  pfile->directive_result.kind = CPP_PADDING;
  pfile->directive_line = pfile->line_table->highest_line;
}

void _cpp_end_directive(cpp_reader *pfile, bool skip_line)
{
  if (pfile->opts.traditional) {
    // Takes back the increment made at the end of prepare_directive_trad. #define was given no
    // overlay, so there is none to remove for it.
    if (!pfile->state.in_deferred_pragma)
      pfile->state.prevent_expansion--;
    if (pfile->directive != &dtable[T_DEFINE] && pfile->overlaid_buffer)
      _cpp_remove_overlay(pfile);
  } else if (pfile->state.in_deferred_pragma) {
    // The client reads the rest of the line.
  } else if (skip_line) {
    _cpp_skip_rest_of_line(pfile);
    // The directive's tokens are finished with, so their storage is used again from the first run.
    // Pointers to them must not be kept beyond this call unless keep_tokens is set.
    if (!pfile->keep_tokens) {
      pfile->cur_run = &pfile->base_run;
      pfile->cur_token = pfile->base_run.base;
      _cpp_reuse_token_runs(pfile);
    }
  }
  pfile->state.save_comments = !pfile->opts.discard_comments;
  pfile->state.in_directive = 0;
  pfile->state.in_expression = 0;
  pfile->state.angled_headers = 0;
  pfile->directive = nullptr;
}

void _cpp_skip_rest_of_line(cpp_reader *pfile)
{
  // Unfinished macro expansions are dropped first, because the loop below reads tokens straight
  // from the line.
  while (pfile->context->enclosing)
    _cpp_pop_context(pfile);
  if (!seen_eol(pfile))
    while (_cpp_lex_token(pfile)->kind != CPP_EOF) {
    }
}

void _cpp_check_eol(cpp_reader *pfile, bool expand, int reason)
{
  if (seen_eol(pfile))
    return;
  // Only the next token is examined, so a line gets one message however much follows. The rest is
  // not consumed; that is left to _cpp_skip_rest_of_line.
  const cpp_token *t = expand ? cpp_get_token(pfile) : _cpp_lex_token(pfile);
  if (t->kind != CPP_EOF)
    cpp_pedwarning(pfile, reason, "extra tokens at end of #%s directive", pfile->directive->name);
}

const directive_entry *_cpp_pragma_directive()
{
  return &dtable[T_PRAGMA];
}

const char *_cpp_directive_name(const directive_entry *dir)
{
  return dir ? dir->name : "";
}

const char *_cpp_keep_line_name(cpp_reader *pfile, const unsigned char *text, size_t len)
{
  if (pfile->line_names_count == pfile->line_names_cap) {
    // The capacity goes 0, 8, 24, 56. Moving the array does not disturb names already handed out,
    // since each is a separate allocation owned by the reader.
    pfile->line_names_cap = pfile->line_names_cap * 2 + 8;
    pfile->line_names = XRESIZEVEC<char *>(pfile->line_names, pfile->line_names_cap);
  }
  char *name = xstrndup(reinterpret_cast<const char *>(text), len);
  pfile->line_names[pfile->line_names_count++] = name;
  return name;
}

char *_cpp_bracket_include(cpp_reader *pfile)
{
  // Lexing may reuse the spellings' storage: the name is built on the
  // heap.
  size_t capacity = 1024, total_len = 0;
  char *buffer = XNEWVEC<char>(capacity);
  for (;;) {
    const cpp_token *token = get_token_no_padding(pfile);
    if (token->kind == CPP_GREATER)
      break;
    if (token->kind == CPP_EOF) {
      cpp_error(pfile, CPP_LEVEL_ERROR, "missing terminating > character");
      break;
    }
    // The two extra bytes are for a space in front and the final null, so the terminator written
    // after the loop fits too.
    size_t len = cpp_token_len(token) + 2;
    if (total_len + len > capacity) {
      capacity = (capacity + len) * 2;
      buffer = XRESIZEVEC<char>(buffer, capacity);
    }
    if (token->flags & AFTER_WHITE)
      buffer[total_len++] = ' ';
    total_len = static_cast<size_t>(reinterpret_cast<char *>(cpp_spell_token(
                                        pfile, token, reinterpret_cast<unsigned char *>(&buffer[total_len]), true)) -
                                    buffer);
  }
  buffer[total_len] = '\0';
  return buffer;
}

char *_cpp_parse_include(cpp_reader *pfile, int *pangle_brackets, const cpp_token ***buf, source_location *location,
                         bool for_pragma)
{
  const cpp_token *header = get_token_no_padding(pfile);
  *location = header->location;
  char *fname;
  // A raw string also has the kind CPP_STRING but its spelling starts with R, and it is not
  // accepted as a file name.
  if ((header->kind == CPP_STRING && header->value.str.text[0] != 'R') || header->kind == CPP_HEADER_NAME) {
    unsigned len = header->value.str.len;
    // The spelling includes its delimiters. "foo.h" with quotes has length 7, so 6 bytes are
    // allocated, 5 are copied and the null goes to index 5. Escapes are left as they are.
    fname = XNEWVEC<char>(len >= 2 ? len - 1 : 1);
    if (len >= 2)
      memcpy(fname, header->value.str.text + 1, len - 2);
    fname[len >= 2 ? len - 2 : 0] = '\0';
    *pangle_brackets = header->kind == CPP_HEADER_NAME;
  } else if (header->kind == CPP_LESS) {
    fname = _cpp_bracket_include(pfile);
    *pangle_brackets = 1;
  } else {
    cpp_error(pfile, CPP_LEVEL_ERROR, "#%s expects \"FILENAME\" or <FILENAME>",
              for_pragma ? "pragma dependency" : pfile->directive->name);
    return nullptr;
  }
  if (for_pragma) {
    // #pragma dependency takes further tokens.
  } else if (!buf || pfile->opts.discard_comments) {
    _cpp_check_eol(pfile, true);
  } else {
    *buf = check_eol_return_comments(pfile);
  }
  return fname;
}

int _cpp_test_assertion(cpp_reader *pfile, unsigned int *value)
{
  answer *a;
  cpp_hashnode *node = parse_assertion(pfile, &a, T_IF);
  *value = 0;
  // Without an answer in parentheses the test is true for any asserted predicate. The type is
  // checked before the answer list is read.
  if (node)
    *value = node->type == node_assertion && (!a || *find_answer(node, a) != nullptr);
  else if (seen_eol(pfile))
    _cpp_backup_tokens(pfile, 1);
  return node == nullptr;
}

void _cpp_init_directives(cpp_reader *pfile)
{
  for (int i = 0; i < N_DIRECTIVES; i++) {
    // Marking the identifier's node lets dispatch find the table entry from the lexed name without
    // comparing strings. This has to be done before the first directive is handled.
    cpp_hashnode *node = cpp_lookup(pfile, reinterpret_cast<const unsigned char *>(dtable[i].name), dtable[i].length);
    node->is_directive = 1;
    node->directive_index = static_cast<unsigned>(i);
  }
}

int _cpp_handle_directive(cpp_reader *pfile, bool indented)
{
  const directive_entry *dir = nullptr;
  unsigned char was_parsing_args = pfile->state.parsing_args;
  unsigned char was_discarding_output = pfile->state.discarding_output;
  // The result tells the caller whether the line was dealt with. 0 means it is ordinary text and
  // the token after the # has been put back.
  int skip = 1;

  if (was_discarding_output)
    pfile->state.prevent_expansion = 0;
  if (was_parsing_args) {
    if (pfile->opts.pedantic)
      cpp_error(pfile, CPP_LEVEL_PEDWARN, "embedding a directive within macro arguments is not portable");
    pfile->state.parsing_args = 0;
    pfile->state.prevent_expansion = 0;
  }
  _cpp_start_directive(pfile);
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
      // Already preprocessed text keeps this line for a later reader: with no handler and skip at
      // 0, the token is put back below.
      skip = 0;
      dir = nullptr;
    } else {
      pfile->state.angled_headers = (dir->flags & DIR_INCLUDE) != 0;
      pfile->state.directive_wants_padding = (dir->flags & DIR_INCLUDE) != 0;
      if (!pfile->opts.preprocessed)
        directive_diagnostics(pfile, dir, indented);
      // In a skipped group only the conditionals are run. skip remains 1, so the line is swallowed
      // and not passed on as text.
      if (pfile->state.skipping && !(dir->flags & DIR_CONDITIONAL))
        dir = nullptr;
    }
  } else if (dname->kind == CPP_EOF) {
    // The null directive.
  } else if (pfile->opts.lang == LANG_ASM) {
    // In assembler source # may start a comment, so an unknown word after it is no error and the
    // line is passed on.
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

  // Set before the traditional preparation, which looks at it to decide about expansion, and
  // before the handler, whose messages print its name.
  pfile->directive = dir;
  if (pfile->opts.traditional)
    prepare_directive_trad(pfile);
  if (dir)
    dir->handler(pfile);
  else if (skip == 0)
    _cpp_backup_tokens(pfile, 1);

  _cpp_end_directive(pfile, skip != 0);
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
  // Zeroing matters: the null file, to_free and conditionals tell _cpp_pop_buffer that there is
  // nothing to leave, free or report until someone fills them in.
  memset(buffer, 0, sizeof *buffer);
  // The text is used in place, so it must outlive the buffer. need_line below makes the lexer
  // prepare a line before it reads from it.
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

_cpp_file *cpp_get_file(cpp_buffer *buffer)
{
  return buffer->file;
}

cpp_buffer *cpp_get_prev(cpp_buffer *buffer)
{
  return buffer->prev;
}

void _cpp_pop_buffer(cpp_reader *pfile)
{
  cpp_buffer *buffer = pfile->buffer;
  _cpp_file *inc = buffer->file;
  for (conditional_record *ifs = buffer->conditionals; ifs; ifs = ifs->next)
    cpp_error_with_line(pfile, CPP_LEVEL_ERROR, ifs->line, 0, "unterminated #%s", dtable[ifs->type].name);
  // A text buffer pushed while a group is skipped (a paste, a built-in)
  // leaves the skipping alone.
  if (buffer->conditionals || inc)
    pfile->state.skipping = 0;
  pfile->buffer = buffer->prev;
  // Copied out beforehand because the buffer itself is released below, while the text it points to
  // is still needed.
  const unsigned char *to_free = buffer->to_free;
  _cpp_free_line_notes(buffer);
  // Freed before the file change: its hook may push a new buffer.
  obstack_free(&pfile->buffer_ob, buffer);
  if (inc) {
    // For a file, the text is handed to _cpp_pop_file_buffer together with its file. Only then are
    // the line maps told that the file was left.
    _cpp_pop_file_buffer(pfile, inc, to_free);
    _cpp_do_file_change(pfile, LC_LEAVE, nullptr, 0, 0);
  } else if (to_free) {
    free(const_cast<unsigned char *>(to_free));
  }
}

void _cpp_do_file_change(cpp_reader *pfile, lc_reason reason, const char *to_file, unsigned file_line, unsigned sysp)
{
  const line_map *map = linemap_add(pfile->line_table, reason, sysp, to_file, file_line);
  const line_map_ordinary *ord_map = nullptr;
  // linemap_add can give no map, as when the outermost file is left. The hook is still called,
  // with null, and must be ready for that.
  if (map) {
    ord_map = linemap_check_ordinary(map);
    linemap_line_start(pfile->line_table, SOURCE_LINE(ord_map, ord_map->start_location), 127);
  }
  if (pfile->cb.file_changed)
    pfile->cb.file_changed(pfile, ord_map);
}

// ---- Definitions and assertions from text ---------------------------------------------------

void cpp_define(cpp_reader *pfile, const char *str)
{
  // "NAME=BODY" becomes "NAME BODY"; a bare "NAME" is "NAME 1".
  std::string text = str;
  // Only the first '=' is changed. "F(x)=x" becomes "F(x) x", "A=b=c" becomes "A b=c", and "A="
  // defines A as empty, unlike a bare "A", which is defined as 1.
  size_t eq = text.find('=');
  if (eq != std::string::npos)
    text[eq] = ' ';
  else
    text += " 1";
  run_text_directive(pfile, T_DEFINE, text.data(), text.size());
}

void cpp_define_formatted(cpp_reader *pfile, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char *text = xvasprintf(fmt, ap);
  va_end(ap);
  // The formatted text follows the rules of cpp_define, so a format such as "N=%d" separates the
  // name from the value with '='.
  cpp_define(pfile, text);
  free(text);
}

void _cpp_define_builtin(cpp_reader *pfile, const char *str)
{
  // The text is run as it stands: name and body must already be separated by a space, and a bare
  // name gets an empty body instead of 1.
  run_text_directive(pfile, T_DEFINE, str, strlen(str));
}

void cpp_undef(cpp_reader *pfile, const char *macro)
{
  run_text_directive(pfile, T_UNDEF, macro, strlen(macro));
}

void cpp_assert(cpp_reader *pfile, const char *str)
{
  handle_assertion(pfile, str, T_ASSERT);
}

void cpp_unassert(cpp_reader *pfile, const char *str)
{
  handle_assertion(pfile, str, T_UNASSERT);
}

void cpp_undef_all(cpp_reader *pfile)
{
  cpp_forall_identifiers(pfile, undefine_macros, nullptr);
}
