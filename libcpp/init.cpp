// The reader: creation with the option defaults, the language table, the
// built-in macros, the C++ named operators and the reader's life cycle.
#include "internal.h"

#include <korvel/config.h>
#include <mkdeps.h>

#include <libintl.h>

// Columns: c99 c++ xnum xid c11id std digr ulit rlit udlit bin digsep trig
// u8ch vaopt.
const lang_flag_row lang_defaults[N_C_LANGS] = {
    /* ZUNC89   */ {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
    /* ZUNC99   */ {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1},
    /* ZUNC11   */ {1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1},
    /* ZUNC17   */ {1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1},
    /* STDC89   */ {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0},
    /* STDC94   */ {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0},
    /* STDC99   */ {1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0},
    /* STDC11   */ {1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0},
    /* STDC17   */ {1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0},
    /* ZUNCXX   */ {0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
    /* CXX98    */ {0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0},
    /* ZUNCXX11 */ {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1},
    /* CXX11    */ {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0},
    /* ZUNCXX14 */ {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1},
    /* CXX14    */ {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    /* ZUNCXX17 */ {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1},
    /* CXX17    */ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0},
    /* ZUNCXX2A */ {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1},
    /* CXX2A    */ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1},
    /* ASM      */ {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

// One dynamic macro: its spelling, the length without the NUL, and the cpp_builtin_type stored in
// a short and cast back when the node is set up.
struct builtin_row {
  const char *name;
  unsigned short len;
  unsigned short kind;
  bool always_warn_if_redefined;
};

// The length comes from sizeof, so n must be a string literal: "__TIME__" occupies 9 bytes and
// gives 8.
#define B(n, k, w)        \
  {                       \
    n, sizeof n - 1, k, w \
  }
// The order matters at the end of the table: cpp_init_special_builtins drops rows by shortening
// its loop, so "_Pragma" and "__STDC__" must stay last, in that order.
const builtin_row builtin_array[] = {
    B("__TIMESTAMP__", BUILTIN_TIMESTAMP, false),
    B("__TIME__", BUILTIN_TIME, false),
    B("__DATE__", BUILTIN_DATE, false),
    B("__FILE__", BUILTIN_FILE, false),
    B("__BASE_FILE__", BUILTIN_BASE_FILE, false),
    B("__LINE__", BUILTIN_LINE, true),
    B("__INCLUDE_LEVEL__", BUILTIN_INCLUDE_LEVEL, true),
    B("__COUNTER__", BUILTIN_COUNTER, true),
    B("__has_attribute", BUILTIN_HAS_ATTRIBUTE, true),
    B("__has_cpp_attribute", BUILTIN_HAS_ATTRIBUTE, true),
    // The two that cpp_init_special_builtins may leave out.
    B("_Pragma", BUILTIN_PRAGMA, true),
    B("__STDC__", BUILTIN_STDC, true),
};
#undef B
// A row added or removed stops the build here, a reminder to check that the last two rows are
// still the optional ones.
static_assert(sizeof builtin_array / sizeof builtin_array[0] == 12);

struct named_operator_row {
  const char *name;
  unsigned short len;
  unsigned short value;
};

#define O(n, k)        \
  {                    \
    n, sizeof n - 1, k \
  }
// Each operator value stands in one row, so the table can be searched by value as well as walked
// by name.
const named_operator_row operator_array[] = {
    O("and", CPP_AMP_AMP),      O("and_eq", CPP_AMP_ASSIGN), O("bitand", CPP_AMP),          O("bitor", CPP_BAR),
    O("compl", CPP_TILDE),      O("not", CPP_NOT),           O("not_eq", CPP_NOT_EQUAL),    O("or", CPP_BAR_BAR),
    O("or_eq", CPP_BAR_ASSIGN), O("xor", CPP_CARET),         O("xor_eq", CPP_CARET_ASSIGN),
};
#undef O

// Shared by all readers of the process and never reset: the lexer's set-up and the message
// catalogue's binding are done for the first reader alone.
bool initialized;

void init_library()
{
  if (initialized)
    return;
  initialized = true;
  _cpp_init_lexer();
  bindtextdomain("duvedu", KORVEL_LOCALEDIR);
}

// Adapters that give the substring hooks plain functions over a reader, with int in place of
// size_t and cpp_ttype; count must therefore not be negative.
int track_macro_expansion_of(cpp_reader *pfile)
{
  return cpp_get_options(pfile)->track_macro_expansion;
}

const char *interpret_ranges_hook(cpp_reader *pfile, cpp_string *from, cpp_string_location_reader *readers, int count,
                                  cpp_substring_ranges *out, int type)
{
  return cpp_interpret_string_ranges(pfile, from, readers, static_cast<size_t>(count), out,
                                     static_cast<cpp_ttype>(type));
}

}  // namespace

// Copies the language's row over the matching options and leaves all others as they are. A call
// made after the client has adjusted one of these fields, trigraphs for example, overwrites that
// adjustment.
void cpp_set_lang(cpp_reader *pfile, c_lang lang)
{
  const lang_flag_row &l = lang_defaults[lang];
  cpp_options &o = pfile->opts;
  o.lang = lang;
  o.c99 = l.c99;
  o.cplusplus = l.cplusplus;
  o.extended_numbers = l.extended_numbers;
  o.extended_identifiers = l.extended_identifiers;
  o.c11_identifiers = l.c11_identifiers;
  o.std = l.std;
  o.digraphs = l.digraphs;
  o.uliterals = l.uliterals;
  o.rliterals = l.rliterals;
  o.user_literals = l.user_literals;
  o.binary_constants = l.binary_constants;
  o.digit_separators = l.digit_separators;
  o.trigraphs = l.trigraphs;
  o.utf8_char_literals = l.utf8_char_literals;
  o.va_opt = l.va_opt;
}

cpp_reader *cpp_create_reader(c_lang lang, ht *table, line_maps *line_table)
{
  init_library();
  // The substring-location code of the diagnostics reaches readers through
  // these hooks.
  cpp_substring_hooks = {track_macro_expansion_of, interpret_ranges_hook};

  // The record is zero-filled, so an option or pointer not set below starts as 0 or null.
  cpp_reader *pfile = XCNEW<cpp_reader>();
  cpp_set_lang(pfile, lang);
  cpp_options &o = pfile->opts;
  o.tabstop = 8;
  o.discard_comments = 1;
  o.discard_comments_in_macro_exp = 1;
  o.warn_deprecated = 1;
  // 2 means undecided: cpp_post_options replaces it once the language's final trigraph setting is
  // known.
  o.warn_trigraphs = 2;
  o.warn_multichar = 1;
  o.warn_endif_labels = 1;
  o.warn_variadic_macros = 1;
  o.warn_builtin_macro_redefined = 1;
  o.dollars_in_ident = 1;
  o.warn_dollars = 1;
  o.track_macro_expansion = 2;
  o.operator_names = 1;
  o.warn_literal_suffix = 1;
  o.ext_numeric_literals = 1;
  o.narrow_charset = _cpp_default_encoding();
  o.wide_charset = nullptr;
  o.input_charset = _cpp_default_encoding();
  o.warn_normalize = normalized_C;
  o.warn_c90_c99_compat = -1;
  o.precision = 64;
  o.char_precision = 8;
  o.int_precision = 32;
  o.wchar_precision = 32;
  o.unsigned_wchar = true;
  o.bytes_big_endian = true;
  o.canonical_system_headers = true;
  // The converters copy until cpp_init_iconv sets them up.
  for (cset_converter *c :
       {&pfile->narrow_cset, &pfile->utf8_cset, &pfile->char16_cset, &pfile->char32_cset, &pfile->wide_cset})
    *c = {convert_no_conversion, reinterpret_cast<void *>(~uintptr_t(0)), -1};

  pfile->line_table = line_table;
  pfile->state.save_comments = !o.discard_comments;

  pfile->no_search_path.name = const_cast<char *>("");
  pfile->avoid_paste.kind = CPP_PADDING;
  pfile->avoid_paste.value.source = nullptr;
  // A context over a slice of an argument's tokens hands this token out at its end, as such a
  // slice has no end-of-file token of its own.
  pfile->eof_token.kind = CPP_EOF;
  pfile->eof_token.flags = 0;

  // The first token run and the base context are members of the reader, not heap blocks;
  // cpp_destroy relies on this when it frees the later runs and contexts.
  _cpp_init_tokenrun(&pfile->base_run, 250);
  pfile->cur_run = &pfile->base_run;
  pfile->cur_token = pfile->base_run.base;
  pfile->context = &pfile->base_context;
  pfile->base_context.enclosing = pfile->base_context.spare = nullptr;
  pfile->base_context.owner.macro = nullptr;

  pfile->aligned_buff = _cpp_get_buff(pfile, 0);
  pfile->unaligned_buff = _cpp_get_buff(pfile, 0);

  pfile->pushed_macros = nullptr;
  pfile->forced_token_location = nullptr;
  pfile->source_date_epoch = -2;

  _cpp_expand_op_stack(pfile);
  // The zeros select the obstack's default chunk size and alignment.
  obstack_specify_allocation(&pfile->buffer_ob, 0, 0, xmalloc, free);
  _cpp_init_files(pfile);
  _cpp_init_hashtable(pfile, table);
  return pfile;
}

void cpp_set_line_map(cpp_reader *pfile, line_maps *line_table)
{
  pfile->line_table = line_table;
}

// The dependency record is made on first request, so a run that never asks for it has none, and
// cpp_destroy tests for that.
deps *cpp_get_deps(cpp_reader *pfile)
{
  if (!pfile->deps)
    pfile->deps = deps_init();
  return pfile->deps;
}

cpp_options *cpp_get_options(cpp_reader *pfile)
{
  return &pfile->opts;
}

cpp_callbacks *cpp_get_callbacks(cpp_reader *pfile)
{
  return &pfile->cb;
}

// Copies the whole structure, so a hook set earlier through cpp_get_callbacks is lost unless cb
// holds it too. The has_attribute hook must be in place before cpp_init_special_builtins, which
// looks at it.
void cpp_set_callbacks(cpp_reader *pfile, cpp_callbacks *cb)
{
  pfile->cb = *cb;
}

// Maps an operator's token type back to its C++ spelling, CPP_AMP_AMP to "and" for example; null
// for a type without a named form.
const char *cpp_named_operator2name(cpp_ttype type)
{
  for (const named_operator_row &r : operator_array)
    if (r.value == type)
      return r.name;
  return nullptr;
}

// Settles options that depend on each other. It belongs after the client's last option change and
// before any input is lexed, since it also sets lexer state and marks identifier nodes.
void cpp_post_options(cpp_reader *pfile)
{
  cpp_options &o = pfile->opts;
  if (o.cplusplus)
    o.warn_traditional = 0;
  // Comments are kept from the first line on when the client asked for it.
  pfile->state.save_comments = !o.discard_comments;
  // Preprocessed input has had its macros expanded already, unless it was made with directives
  // only. Traditional mode is cleared here, before the test below, so such input keeps its
  // language's trigraph setting.
  if (o.preprocessed) {
    if (!o.directives_only)
      pfile->state.prevent_expansion = 1;
    o.traditional = 0;
  }
  // Warn about trigraphs exactly where they are not converted: LANG_STDC99 has them on and gets 0,
  // LANG_ZUNC17 has them off and gets 1.
  if (o.warn_trigraphs == 2)
    o.warn_trigraphs = !o.trigraphs;
  if (o.traditional) {
    o.trigraphs = 0;
    o.warn_trigraphs = 0;
  }

  // The two conditions are independent: C++ makes the names operators, while the warning option
  // can mark them in C too. With neither, the names are not entered in the table here.
  unsigned flags = 0;
  if (o.cplusplus && o.operator_names)
    flags |= NODE_OPERATOR;
  if (o.warn_cxx_operator_names)
    flags |= NODE_DIAGNOSTIC | NODE_WARN_OPERATOR;
  if (flags) {
    for (const named_operator_row &r : operator_array) {
      cpp_hashnode *hp = cpp_lookup(pfile, reinterpret_cast<const unsigned char *>(r.name), r.len);
      hp->flags |= flags;
      // For these nodes directive_index holds the operator's token type, so is_directive must be
      // clear lest the value be taken for a directive's number.
      hp->is_directive = 0;
      hp->directive_index = r.value;
    }
  }
}

void cpp_init_special_builtins(cpp_reader *pfile)
{
  // Of the 12 rows, traditional mode uses 10, without "_Pragma" and "__STDC__". Otherwise 11 are
  // used, and all 12 when stdc_0_in_system_headers is set and std is not, the case where
  // "__STDC__" has to be computed at each use.
  size_t n = sizeof builtin_array / sizeof builtin_array[0];
  if (pfile->opts.traditional)
    n -= 2;
  else if (!pfile->opts.stdc_0_in_system_headers || pfile->opts.std)
    n--;
  for (size_t i = 0; i < n; i++) {
    const builtin_row &b = builtin_array[i];
    // Without a front end hook to answer them, or in assembler, the two attribute queries are not
    // made macros.
    if (b.kind == BUILTIN_HAS_ATTRIBUTE && (pfile->opts.lang == LANG_ASM || !pfile->cb.has_attribute))
      continue;
    cpp_hashnode *hp = cpp_lookup(pfile, reinterpret_cast<const unsigned char *>(b.name), b.len);
    hp->type = node_macro;
    hp->flags |= NODE_BUILTIN;
    if (b.always_warn_if_redefined)
      hp->flags |= NODE_WARN;
    hp->value.builtin = static_cast<cpp_builtin_type>(b.kind);
  }
}

void cpp_init_builtins(cpp_reader *pfile, int hosted)
{
  const cpp_options &o = pfile->opts;
  // The test that follows is the complement of the one that keeps the "__STDC__" row, so outside
  // traditional mode the name is either a built-in or an ordinary macro with value 1, never both.
  cpp_init_special_builtins(pfile);
  if (!o.traditional && (!o.stdc_0_in_system_headers || o.std))
    _cpp_define_builtin(pfile, "__STDC__ 1");

  // The tests go from special to general. C++ comes first because its newer rows also have c99
  // set; C94 is tested by name because its row has c99 clear; C17 and C11 come before the c99
  // test, which they would also pass. LANG_STDC89 and LANG_ZUNC89 match nothing and get no
  // "__STDC_VERSION__".
  if (o.cplusplus) {
    if (o.lang == LANG_CXX2A || o.lang == LANG_ZUNCXX2A)
      _cpp_define_builtin(pfile, "__cplusplus 201709L");
    else if (o.lang == LANG_CXX17 || o.lang == LANG_ZUNCXX17)
      _cpp_define_builtin(pfile, "__cplusplus 201703L");
    else if (o.lang == LANG_CXX14 || o.lang == LANG_ZUNCXX14)
      _cpp_define_builtin(pfile, "__cplusplus 201402L");
    else if (o.lang == LANG_CXX11 || o.lang == LANG_ZUNCXX11)
      _cpp_define_builtin(pfile, "__cplusplus 201103L");
    else
      _cpp_define_builtin(pfile, "__cplusplus 199711L");
  } else if (o.lang == LANG_ASM) {
    _cpp_define_builtin(pfile, "__ASSEMBLER__ 1");
  } else if (o.lang == LANG_STDC94) {
    _cpp_define_builtin(pfile, "__STDC_VERSION__ 199409L");
  } else if (o.lang == LANG_STDC17 || o.lang == LANG_ZUNC17) {
    _cpp_define_builtin(pfile, "__STDC_VERSION__ 201710L");
  } else if (o.lang == LANG_STDC11 || o.lang == LANG_ZUNC11) {
    _cpp_define_builtin(pfile, "__STDC_VERSION__ 201112L");
  } else if (o.c99) {
    _cpp_define_builtin(pfile, "__STDC_VERSION__ 199901L");
  }

  // Follows the u and U literals of the language: LANG_ZUNC99 has them and defines both macros,
  // LANG_STDC99 does not.
  if (o.uliterals && !(o.cplusplus && (o.lang == LANG_ZUNCXX || o.lang == LANG_CXX98))) {
    _cpp_define_builtin(pfile, "__STDC_UTF_16__ 1");
    _cpp_define_builtin(pfile, "__STDC_UTF_32__ 1");
  }
  _cpp_define_builtin(pfile, hosted ? "__STDC_HOSTED__ 1" : "__STDC_HOSTED__ 0");
  if (o.objc)
    _cpp_define_builtin(pfile, "__OBJC__ 1");
}

namespace {

// Reads the original working directory that a preprocessed file names on
// its second line ("# 1 \"/dir//\"").
void read_original_directory(cpp_reader *pfile)
{
  // Tokens come straight from _cpp_lex_direct, since _cpp_lex_token would run a "#" at a line's
  // start as a directive. Each early return backs up as many tokens as were read, so ordinary
  // input is lexed again from its "#".
  const cpp_token *token = _cpp_lex_direct(pfile);
  if (token->kind != CPP_POUND) {
    _cpp_backup_tokens(pfile, 1);
    return;
  }
  token = _cpp_lex_direct(pfile);
  if (token->kind != CPP_NUMBER) {
    _cpp_backup_tokens(pfile, 2);
    return;
  }
  token = _cpp_lex_direct(pfile);
  // The length counts both quotes. For "/dir//" it is 8: the slashes stand at 6 and 5, and the
  // copy takes 8 - 4 = 4 bytes from index 1, giving /dir. The minimum of 5 leaves a name of at
  // least one byte.
  if (token->kind != CPP_STRING ||
      !(token->value.str.len >= 5 && token->value.str.text[token->value.str.len - 2] == '/' &&
        token->value.str.text[token->value.str.len - 3] == '/')) {
    _cpp_backup_tokens(pfile, 3);
    return;
  }
  if (pfile->cb.original_dir) {
    size_t len = token->value.str.len - 4;
    char *dir = static_cast<char *>(xmalloc(len + 1));
    memcpy(dir, token->value.str.text + 1, len);
    dir[len] = '\0';
    pfile->cb.original_dir(pfile, dir);
    // The text lives only during the call, so a hook that wants to keep it must copy it.
    free(dir);
  }
}

// The original file name of preprocessed input: a linemarker on its first
// line.
void read_original_filename(cpp_reader *pfile)
{
  const cpp_token *token = _cpp_lex_direct(pfile);
  if (token->kind == CPP_POUND) {
    // Makes the lookahead stop at the end of the line, so that a lone "#" does not draw in the
    // next one. The token is then backed up, because the directive handler reads the number
    // itself.
    pfile->state.in_directive = 1;
    const cpp_token *token1 = _cpp_lex_direct(pfile);
    _cpp_backup_tokens(pfile, 1);
    pfile->state.in_directive = 0;
    if (token1->kind == CPP_NUMBER && _cpp_handle_directive(pfile, (token->flags & AFTER_WHITE) != 0)) {
      read_original_directory(pfile);
      return;
    }
  }
  // Gives back the first token; after a lookahead that did not lead to a handled directive, the
  // token behind it is already backed up.
  _cpp_backup_tokens(pfile, 1);
}

}  // namespace

// Opens and stacks the main file and returns its name, or null when it cannot be found or opened.
// For preprocessed input the result may differ from fname.
const char *cpp_read_main_file(cpp_reader *pfile, const char *fname)
{
  if (pfile->opts.deps_style && !deps_add_default_target(cpp_get_deps(pfile), fname))
    cpp_error(pfile, CPP_LEVEL_WARNING, "%s: a file name with a newline gives the dependency rule no target", fname);
  pfile->main_file = _cpp_find_file(pfile, fname, &pfile->no_search_path, false, 0, false, 0);
  if (!pfile->main_file || _cpp_find_failed(pfile->main_file))
    return nullptr;
  _cpp_stack_file(pfile, pfile->main_file, false, 0);
  if (!pfile->opts.preprocessed)
    return fname;
  read_original_filename(pfile);
  // A linemarker handled just before has started a new map, so the last one carries the original
  // source's name.
  const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(pfile->line_table);
  return map ? map->file_name : fname;
}

// Ends the run but keeps the reader usable for queries; cpp_destroy frees it. With a null
// deps_stream no dependencies are written.
void cpp_finish(cpp_reader *pfile, FILE *deps_stream)
{
  if (pfile->opts.warn_unused_macros)
    cpp_forall_identifiers(pfile, _cpp_warn_if_unused_macro, nullptr);
  while (pfile->buffer)
    _cpp_pop_buffer(pfile);
  if (pfile->opts.deps_style && deps_stream) {
    deps *d = cpp_get_deps(pfile);
    deps_write(d, deps_stream, 72);
    if (pfile->opts.deps_phony_targets)
      deps_phony_targets(d, deps_stream);
  }
  if (pfile->opts.print_include_names)
    _cpp_report_missing_guards(pfile);
}

// Frees the reader and what it owns; the line table is left alone. Contexts and buffers are popped
// first, while the pools, files and identifiers they refer to still exist.
void cpp_destroy(cpp_reader *pfile)
{
  free(pfile->op_stack);
  while (pfile->context != &pfile->base_context)
    _cpp_pop_context(pfile);
  while (pfile->buffer)
    _cpp_pop_buffer(pfile);
  free(pfile->out.base);
  free(pfile->macro_buffer);
  delete pfile->pch_files;
  if (pfile->deps)
    deps_free(pfile->deps);
  obstack_free(&pfile->buffer_ob, nullptr);
  _cpp_destroy_hashtable(pfile);
  _cpp_cleanup_files(pfile);
  _cpp_destroy_iconv(pfile);
  _cpp_free_buff(pfile->aligned_buff);
  _cpp_free_buff(pfile->unaligned_buff);
  _cpp_free_buff(pfile->free_buffs);

  for (tokenrun *run = &pfile->base_run; run;) {
    free(run->base);
    tokenrun *next = run->next;
    // The first run is part of the reader and goes with it; just its token array is freed
    // separately.
    if (run != &pfile->base_run)
      free(run);
    run = next;
  }
  // Popped contexts hang on as spares of their enclosing one, so after the pops above a single
  // chain from the base context holds them all.
  if (pfile->base_context.spare)
    _cpp_free_context_chain(pfile->base_context.spare);
  for (int i = 0; i < pfile->comments.count; i++)
    free(pfile->comments.entries[i].comment);
  free(pfile->comments.entries);
  for (def_pragma_macro *c = pfile->pushed_macros; c;) {
    def_pragma_macro *next = c->next;
    free(c->name);
    free(c->definition);
    free(c);
    c = next;
  }
  // The line table points to these names, so file names that came from #line or a linemarker must
  // not be read from it after this.
  for (unsigned i = 0; i < pfile->line_names_count; i++)
    free(pfile->line_names[i]);
  free(pfile->line_names);
  free(pfile);
}
