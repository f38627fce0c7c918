// The reader: option defaults, the language table and its built-ins, the
// named operators, the life cycle, the reporting functions, #define and
// #undef with their messages.
#include "cpp_test.h"

#include <algorithm>
#include <cerrno>

using cpp_test::join;
using cpp_test::Reader;

namespace {

// Runs the preprocessor's reader and compares options, built-in macros, tokens and diagnostics
// with exact text. A test makes a Reader for one language, may adjust options through a lambda,
// calls the library on r.pfile, and then reads tokens and the messages gathered in r.diags. Hooks
// are plain function pointers, so a hook that must record something writes to a static variable,
// which is reset before use. definitions() turns the macros of a reader into a sorted list that
// can be joined and compared.
std::vector<std::string> definitions(cpp_reader *pfile)
{
  std::vector<std::string> out;
  cpp_forall_identifiers(
      pfile,
      [](cpp_reader *r, cpp_hashnode *node, void *v) {
        // Special built-ins such as __LINE__ have type node_macro as well, so the type alone would
        // let them into the list.
        if (node->type == node_macro && !(node->flags & NODE_BUILTIN))
          static_cast<std::vector<std::string> *>(v)->push_back(
              reinterpret_cast<const char *>(cpp_macro_definition(r, node)));
        // A nonzero result keeps the walk going; zero would end it at this identifier.
        return 1;
      },
      &out);
  // The walk follows the order of the hash table, so sorting is what gives the expected strings a
  // fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Reader, EveryLanguageAndItsBuiltIns)
{
  struct lang_case {
    c_lang lang;
    const char *defs;
  };
  const char *utf = "__STDC_UTF_16__ 1 | __STDC_UTF_32__ 1 | ";
  // The definitions stand in byte order, where capitals come before the underscore:
  // __STDC_HOSTED__, then __STDC_VERSION__, then __STDC__. A new row must keep that order, because
  // the joined list is compared as one string.
  const lang_case cases[] = {
      {LANG_ZUNC89, "__STDC_HOSTED__ 1 | __STDC__ 1"},
      {LANG_ZUNC99, "__STDC_HOSTED__ 1 | U__STDC_VERSION__ 199901L | __STDC__ 1"},
      {LANG_ZUNC11, "__STDC_HOSTED__ 1 | U__STDC_VERSION__ 201112L | __STDC__ 1"},
      {LANG_ZUNC17, "__STDC_HOSTED__ 1 | U__STDC_VERSION__ 201710L | __STDC__ 1"},
      {LANG_STDC89, "__STDC_HOSTED__ 1 | __STDC__ 1"},
      {LANG_STDC94, "__STDC_HOSTED__ 1 | __STDC_VERSION__ 199409L | __STDC__ 1"},
      {LANG_STDC99, "__STDC_HOSTED__ 1 | __STDC_VERSION__ 199901L | __STDC__ 1"},
      {LANG_STDC11, "__STDC_HOSTED__ 1 | U__STDC_VERSION__ 201112L | __STDC__ 1"},
      {LANG_STDC17, "__STDC_HOSTED__ 1 | U__STDC_VERSION__ 201710L | __STDC__ 1"},
      {LANG_ZUNCXX, "__STDC_HOSTED__ 1 | __STDC__ 1 | __cplusplus 199711L"},
      {LANG_CXX98, "__STDC_HOSTED__ 1 | __STDC__ 1 | __cplusplus 199711L"},
      {LANG_ZUNCXX11, "__STDC_HOSTED__ 1 | U__STDC__ 1 | __cplusplus 201103L"},
      {LANG_CXX11, "__STDC_HOSTED__ 1 | U__STDC__ 1 | __cplusplus 201103L"},
      {LANG_ZUNCXX14, "__STDC_HOSTED__ 1 | U__STDC__ 1 | __cplusplus 201402L"},
      {LANG_CXX14, "__STDC_HOSTED__ 1 | U__STDC__ 1 | __cplusplus 201402L"},
      {LANG_ZUNCXX17, "__STDC_HOSTED__ 1 | U__STDC__ 1 | __cplusplus 201703L"},
      {LANG_CXX17, "__STDC_HOSTED__ 1 | U__STDC__ 1 | __cplusplus 201703L"},
      {LANG_ZUNCXX2A, "__STDC_HOSTED__ 1 | U__STDC__ 1 | __cplusplus 201709L"},
      {LANG_CXX2A, "__STDC_HOSTED__ 1 | U__STDC__ 1 | __cplusplus 201709L"},
      {LANG_ASM, "__ASSEMBLER__ 1 | __STDC_HOSTED__ 1 | __STDC__ 1"},
  };
  for (const lang_case &c : cases) {
    // "U" marks where the two UTF macros stand in sorted order.
    std::string want = c.defs;
    // For LANG_ZUNC11 the mark is at offset 20, just after "__STDC_HOSTED__ 1 | ", and is replaced
    // so that the text goes on with "__STDC_UTF_16__ 1 | __STDC_UTF_32__ 1 | __STDC_VERSION__
    // 201112L". Rows without a mark are compared as they stand.
    size_t u = want.find('U');
    if (u != std::string::npos && want.compare(u, 2, "U_") == 0)
      want.replace(u, 1, utf);
    Reader r(c.lang);
    cpp_post_options(r.pfile);
    cpp_init_builtins(r.pfile, 1);
    EXPECT_EQ(join(definitions(r.pfile)), want) << c.lang;
    EXPECT_TRUE(r.diags.empty());
  }
  // The second argument becomes the value of __STDC_HOSTED__; with 0 the macro is still defined.
  Reader r(LANG_ZUNC17);
  cpp_init_builtins(r.pfile, 0);
  EXPECT_NE(join(definitions(r.pfile)).find("__STDC_HOSTED__ 0"), std::string::npos);
}

TEST(Reader, LanguageFlagsAndPostOptions)
{
  Reader r(LANG_ZUNC17);
  // This is a reference into the reader's own options, so the checks after cpp_post_options and
  // cpp_set_lang see the changed values without fetching them again.
  cpp_options &o = *cpp_get_options(r.pfile);
  EXPECT_TRUE(o.c99 && o.extended_identifiers && o.c11_identifiers && o.uliterals && o.rliterals && o.va_opt);
  EXPECT_FALSE(o.std || o.trigraphs || o.cplusplus);
  // The value 2 stands until cpp_post_options settles it: it becomes 1 here, where trigraphs are
  // off, and 0 for LANG_STDC99, where they are on.
  EXPECT_EQ(o.warn_trigraphs, 2);
  EXPECT_STREQ(o.narrow_charset, "UTF-8");
  EXPECT_EQ(o.wide_charset, nullptr);
  EXPECT_EQ(o.warn_normalize, normalized_C);
  cpp_post_options(r.pfile);
  EXPECT_EQ(o.warn_trigraphs, 1);

  Reader strict(LANG_STDC99);
  cpp_post_options(strict.pfile);
  EXPECT_EQ(cpp_get_options(strict.pfile)->warn_trigraphs, 0);

  // LANG_STDC99 turns trigraphs on, but traditional mode makes cpp_post_options clear both the
  // feature and its warning.
  Reader trad(LANG_STDC99, [](cpp_options &opt) { opt.traditional = 1; });
  cpp_post_options(trad.pfile);
  EXPECT_EQ(cpp_get_options(trad.pfile)->trigraphs, 0);
  EXPECT_EQ(cpp_get_options(trad.pfile)->warn_trigraphs, 0);

  // Preprocessed input clears traditional first: the trigraph settings
  // stay as the language and step three leave them.
  Reader pre(LANG_STDC99, [](cpp_options &opt) {
    opt.traditional = 1;
    opt.preprocessed = 1;
  });
  cpp_post_options(pre.pfile);
  EXPECT_EQ(cpp_get_options(pre.pfile)->traditional, 0);
  EXPECT_EQ(cpp_get_options(pre.pfile)->trigraphs, 1);

  // C++ drops the traditional-C warnings.
  Reader cxx(LANG_CXX11, [](cpp_options &opt) { opt.warn_traditional = 1; });
  cpp_post_options(cxx.pfile);
  EXPECT_EQ(cpp_get_options(cxx.pfile)->warn_traditional, 0);

  // A later language replaces every flag of the table.
  cpp_set_lang(r.pfile, LANG_CXX98);
  EXPECT_EQ(o.lang, LANG_CXX98);
  EXPECT_TRUE(o.cplusplus && o.std && o.trigraphs && o.extended_identifiers && o.digraphs);
  // Several of these flags were true under LANG_ZUNC17, so the call must write the zeros of the
  // new language as well as its ones.
  EXPECT_FALSE(o.c99 || o.extended_numbers || o.c11_identifiers || o.uliterals || o.rliterals || o.va_opt);
}

TEST(Reader, AnotherLineTableTakesTheMaps)
{
  Reader r(LANG_ZUNC17);
  // Kept so that the reader can be given its first table back at the end.
  line_maps *own = r.pfile->line_table;
  line_maps other = {};
  linemap_init(&other, BUILTINS_LOCATION);
  // The change has to come before the main file is started, since entering that file already makes
  // a map.
  cpp_set_line_map(r.pfile, &other);
  ASSERT_TRUE(r.start("x\n"));
  EXPECT_EQ(join(r.tokens()), "NAME x");
  cpp_finish(r.pfile, nullptr);
  EXPECT_EQ(other.info_ordinary.used, 1u);  // entering t.c; leaving the main file makes none
  EXPECT_EQ(own->info_ordinary.used, 0u);
  // other is a local declared after r and is destroyed before it, so the reader must stop pointing
  // to it before its maps are freed.
  cpp_set_line_map(r.pfile, own);
  linemap_free_maps(&other);
}

// The original file name and working directory that preprocessed input
// names in its first two linemarkers.
TEST(Reader, PreprocessedMainFileNamesItsOrigin)
{
  // The hook below has no captures and can reach only static storage. It is cleared for each case
  // because the last two expect that the hook was not called.
  static std::string dir;
  struct origin_case {
    const char *text;
    const char *main_name;  // null: the file's own name
    const char *dir;
    const char *token_file;
    int token_line;
  };
  const origin_case cases[] = {
      {"# 1 \"foo.c\"\n# 1 \"/build/dir//\"\nx\n", "foo.c", "/build/dir", "foo.c", 2},
      // Not a directory: the second linemarker is an ordinary one.
      {"# 1 \"foo.c\"\n# 7 \"bar.c\"\nx\n", "foo.c", "", "bar.c", 7},
      {"x\n", nullptr, "", "t.c", 1},
  };
  for (const origin_case &c : cases) {
    dir.clear();
    Reader r(LANG_ZUNC17, [](cpp_options &o) { o.preprocessed = 1; });
    // The hook is set before cpp_read_main_file, because that call reads the opening linemarkers
    // and reports the directory.
    cpp_get_callbacks(r.pfile)->original_dir = [](cpp_reader *, const char *d) { dir = d; };
    cpp_post_options(r.pfile);
    cpp_init_iconv(r.pfile);
    std::string path = r.dir().write("t.c", c.text);
    const char *main_name = cpp_read_main_file(r.pfile, path.c_str());
    ASSERT_NE(main_name, nullptr);
    EXPECT_STREQ(main_name, c.main_name ? c.main_name : path.c_str()) << c.text;
    EXPECT_EQ(dir, c.dir) << c.text;
    const cpp_token *t = cpp_get_token(r.pfile);
    // Padding has no text of its own and may come before the first real token.
    while (t->kind == CPP_PADDING)
      t = cpp_get_token(r.pfile);
    EXPECT_EQ(r.describe(t), "NAME x");
    expanded_location x = expand_location(t->location);
    // Only the last part of the path is compared, since t.c is written in the Reader's own
    // directory.
    EXPECT_STREQ(lbasename(x.file), c.token_file) << c.text;
    EXPECT_EQ(x.line, c.token_line) << c.text;
    EXPECT_EQ(join(r.diags), "");
  }
}

TEST(Reader, SpecialBuiltInsAndNamedOperators)
{
  auto node = [](Reader &r, const char *name) {
    return cpp_lookup(r.pfile, reinterpret_cast<const unsigned char *>(name), static_cast<unsigned>(strlen(name)));
  };
  Reader r(LANG_ZUNCXX14);
  cpp_post_options(r.pfile);
  cpp_init_builtins(r.pfile, 1);
  cpp_hashnode *line = node(r, "__LINE__");
  EXPECT_EQ(line->type, node_macro);
  EXPECT_TRUE(line->flags & NODE_BUILTIN);
  // This flag is behind the message that DefineAndUndefine expects for #undef __LINE__.
  EXPECT_TRUE(line->flags & NODE_WARN);
  EXPECT_EQ(line->value.builtin, BUILTIN_LINE);
  EXPECT_FALSE(node(r, "__FILE__")->flags & NODE_WARN);
  EXPECT_EQ(node(r, "_Pragma")->value.builtin, BUILTIN_PRAGMA);
  EXPECT_EQ(node(r, "__has_attribute")->type, node_void);  // no hook
  cpp_hashnode *and_node = node(r, "and");
  EXPECT_TRUE(and_node->flags & NODE_OPERATOR);
  // For a named operator this field holds the token kind that the name stands for, not a directive
  // number.
  EXPECT_EQ(and_node->directive_index, static_cast<unsigned>(CPP_AMP_AMP));

  Reader trad(LANG_ZUNC17, [](cpp_options &o) { o.traditional = 1; });
  // The hook must be in place before cpp_init_builtins, which enters __has_attribute only when
  // there is a hook to answer it.
  cpp_get_callbacks(trad.pfile)->has_attribute = [](cpp_reader *) { return 1; };
  cpp_post_options(trad.pfile);
  cpp_init_builtins(trad.pfile, 1);
  EXPECT_EQ(node(trad, "__STDC__")->type, node_void);
  EXPECT_EQ(node(trad, "_Pragma")->type, node_void);
  EXPECT_EQ(node(trad, "__has_attribute")->value.builtin, BUILTIN_HAS_ATTRIBUTE);

  Reader sys(LANG_ZUNC17, [](cpp_options &o) { o.stdc_0_in_system_headers = 1; });
  cpp_init_builtins(sys.pfile, 1);
  // With this option __STDC__ is a built-in worked out at each use instead of a stored "1", so its
  // value can differ in system headers.
  EXPECT_TRUE(node(sys, "__STDC__")->flags & NODE_BUILTIN);
  EXPECT_EQ(node(sys, "__STDC__")->value.builtin, BUILTIN_STDC);
}

TEST(Reader, CallbacksAndMissingMainFile)
{
  Reader r(LANG_ZUNC17);
  // The whole set is copied and one hook changed, because cpp_set_callbacks replaces them all.
  // Starting from an empty set would lose the diagnostic hook that fills r.diags.
  cpp_callbacks cb = *cpp_get_callbacks(r.pfile);
  static int defined_count;
  defined_count = 0;
  cb.macro_defined = [](cpp_reader *, source_location, cpp_hashnode *) { defined_count++; };
  cpp_set_callbacks(r.pfile, &cb);
  EXPECT_EQ(cpp_get_callbacks(r.pfile)->macro_defined, cb.macro_defined);
  cpp_init_builtins(r.pfile, 1);
  // These are the five macros listed for LANG_ZUNC17 above: the hosted macro, the two UTF macros,
  // the version and __STDC__. Special built-ins such as __LINE__ do not pass through this hook.
  EXPECT_EQ(defined_count, 5);
  EXPECT_EQ(cpp_read_main_file(r.pfile, "/nonexistent/dir/file.c"), nullptr);
  ASSERT_EQ(r.diags.size(), 1u);
  EXPECT_EQ(r.diags[0], std::string("fatal /nonexistent/dir/file.c: ") + strerror(ENOENT));
  // Finishing must also work for a reader whose main file could not be opened.
  cpp_finish(r.pfile, nullptr);
}

TEST(Reader, ReportingFunctions)
{
  Reader r(LANG_ZUNC17);
  // Before any token the location is 0.
  cpp_warning(r.pfile, CPP_REASON_TRIGRAPHS, "w %d", 1);
  cpp_pedwarning(r.pfile, CPP_REASON_PEDANTIC, "p");
  cpp_error(r.pfile, CPP_LEVEL_NOTE, "n");
  // errno is set directly before the call that reads it, because the calls in between may change
  // it.
  errno = ENOENT;
  cpp_errno_filename(r.pfile, CPP_LEVEL_ERROR, "", 0);
  errno = EACCES;
  cpp_errno(r.pfile, CPP_LEVEL_ERROR, "opening");
  // The number in brackets belongs to the reason passed, 4 for CPP_REASON_TRIGRAPHS and 21 for
  // CPP_REASON_PEDANTIC. Calls that take a level instead of a reason show no number.
  EXPECT_EQ(join(r.diags), std::string("warning[4] w 1 | pedwarn[21] p | note n | error stdout: ") + strerror(ENOENT) +
                               " | error opening: " + strerror(EACCES));

  // After tokens, at the last one; the forms with a location and a column.
  r.diags.clear();
  ASSERT_TRUE(r.start("ab cd\n"));
  source_location ab = cpp_get_token(r.pfile)->location;
  // Reading cd makes it the last token, so the next call, which is given no location, reports
  // column 4.
  cpp_get_token(r.pfile);
  EXPECT_TRUE(cpp_warning_syshdr(r.pfile, CPP_REASON_WARNING_DIRECTIVE, "s"));
  // A nonzero column replaces that of the location, so 7 gives 1:7. With 0 the location's own
  // column stays, which is 1:1 for ab.
  cpp_error_with_line(r.pfile, CPP_LEVEL_ERROR, ab, 7, "e");
  cpp_warning_with_line(r.pfile, CPP_REASON_UNDEF, ab, 0, "w");
  cpp_pedwarning_with_line(r.pfile, CPP_REASON_PEDANTIC, ab, 2, "p");
  cpp_warning_with_line_syshdr(r.pfile, CPP_REASON_WARNING_DIRECTIVE, ab, 0, "s2");
  cpp_error_at(r.pfile, CPP_LEVEL_NOTE, ab, "n");
  rich_location rich(r.pfile->line_table, ab);
  rich.override_column(5);
  cpp_error_at(r.pfile, CPP_LEVEL_ERROR, &rich, "r");
  EXPECT_EQ(join(r.diags), "syshdr[18] 1:4 s | error 1:7 e | warning[13] 1:1 w | pedwarn[21] 1:2 p | "
                           "syshdr[18] 1:1 s2 | note 1:1 n | error 1:5 r");
}

TEST(Reader, InternalErrorsGoToTheHookAndTheReaderGoesOn)
{
  Reader r(LANG_ZUNC17);
  // No diagnostic context of a program is set up here: an internal error
  // is the reader's own message, with the function and the source file.
  _cpp_pop_context(r.pfile);
  ASSERT_EQ(r.diags.size(), 1u);
  // rfind with position 0 tests for a prefix. The line number in macro.cpp is left out of the
  // comparison because it moves whenever that source is edited.
  EXPECT_EQ(r.diags[0].rfind("ice in _cpp_pop_context, at macro.cpp:", 0), 0u) << r.diags[0];
  ASSERT_TRUE(r.start("#define A a\nA\n"));
  EXPECT_EQ(join(r.tokens()), "NAME a");
  // Without a hook a message reaches nobody, and nothing fails.
  cpp_get_callbacks(r.pfile)->diagnostic = nullptr;
  // The result tells whether a hook took the message, so it is false here, and the list keeps its
  // single entry.
  EXPECT_FALSE(cpp_error(r.pfile, CPP_LEVEL_ICE, "lost"));
  EXPECT_EQ(r.diags.size(), 1u);
}

// A client may read tokens with the traditional option set (the lexing
// fuzz target does): the token lexer then takes the newline of a null
// directive with its name, and the directive's line is empty.
TEST(Reader, NullDirectiveOfTraditionalModeReadAsTokens)
{
  Reader r(LANG_ZUNC17, [](cpp_options &o) { o.traditional = 1; });
  ASSERT_TRUE(r.start("#\f\f\n#a\f\fi\faX\n#\nx\n"));
  EXPECT_EQ(join(r.tokens()), "NAME x");
  EXPECT_EQ(join(r.diags), "error 2:0 invalid preprocessing directive #a");
}

TEST(Reader, TwoReadersCountTheirExpansionsApart)
{
  Reader a(LANG_ZUNC17), b(LANG_ZUNC17);
  ASSERT_TRUE(a.start("#define A 1 2\n#define F(x) x x x\nA F(3)\n"));
  ASSERT_TRUE(b.start("A\n"));
  // A gives 1 2 and F(3) gives 3 3 3, five tokens in all. The other reader has its own identifier
  // table, where A is no macro, so it returns the plain name.
  EXPECT_EQ(a.tokens().size(), 5u);
  EXPECT_EQ(b.tokens().size(), 1u);
  linemap_stats sa = {}, sb = {};
  linemap_get_statistics(a.pfile->line_table, &sa);
  linemap_get_statistics(b.pfile->line_table, &sb);
  // One expansion of A and one of F; the counts are kept in each reader's line table.
  EXPECT_EQ(sa.num_expanded_macros, 2);
  EXPECT_GT(sa.num_macro_tokens, 0);
  EXPECT_EQ(sb.num_expanded_macros, 0);
  EXPECT_EQ(sb.num_macro_tokens, 0);
}

// Definitions and assertions made by the client, before the main file.
TEST(Reader, DefinitionsFromTheClient)
{
  // Assertions draw a deprecation warning, and the test expects no messages at all.
  Reader r(LANG_ZUNC17, [](cpp_options &o) { o.warn_deprecated = 0; });
  // The forms differ in their bodies: a bare name gets the value 1, "E=" gets an empty body, and
  // "F(a)=a+a" makes a function-like macro whose body starts after the equals sign.
  cpp_define(r.pfile, "X");
  cpp_define(r.pfile, "E=");
  cpp_define(r.pfile, "F(a)=a+a");
  cpp_define_formatted(r.pfile, "N=%d", 42);
  cpp_define(r.pfile, "G");
  cpp_undef(r.pfile, "G");
  cpp_assert(r.pfile, "machine=arm");
  cpp_assert(r.pfile, "cpu=x");
  // Without an answer the call removes every answer of cpu, so !#cpu holds in the #if below and
  // "yes" is kept.
  cpp_unassert(r.pfile, "cpu");
  ASSERT_TRUE(r.start("X E F(1) N G\n"
                      "#define L(x) \\\n x\n"
                      "#if #machine(arm) && !#cpu\n"
                      "yes\n"
                      "#endif\n"
                      "#pragma VELK poison P\n"));
  EXPECT_EQ(join(r.tokens()), "NUMBER 1 | NUMBER 1 | PLUS + | NUMBER 1 | NUMBER 42 | NAME G | NAME yes");
  // E has two spaces after it: one follows the name before the empty body, the other belongs to
  // the separator.
  EXPECT_EQ(join(definitions(r.pfile)), "E  | F(a) a+a | L(x) x | N 42 | X 1");
  auto node = [&](const char *name) {
    return cpp_lookup(r.pfile, reinterpret_cast<const unsigned char *>(name), static_cast<unsigned>(strlen(name)));
  };
  EXPECT_TRUE(cpp_fun_like_macro_p(node("F")));
  EXPECT_FALSE(cpp_fun_like_macro_p(node("X")));
  // G was undefined again, so its node is still there but is no macro; the question is answered
  // with false.
  EXPECT_FALSE(cpp_fun_like_macro_p(node("G")));
  EXPECT_EQ(expand_location(cpp_macro_definition_location(node("L"))).line, 2);
  EXPECT_TRUE(node("P")->flags & NODE_POISONED);
  EXPECT_EQ(join(r.diags), "");

  // Every identifier back to a plain name.
  cpp_undef_all(r.pfile);
  EXPECT_EQ(join(definitions(r.pfile)), "");
  EXPECT_FALSE(node("P")->flags & NODE_POISONED);
  EXPECT_FALSE(cpp_defined(r.pfile, reinterpret_cast<const unsigned char *>("F"), 1));
}

TEST(Reader, CounterInADirectiveWithOnlyDirectivesProcessed)
{
  Reader r(LANG_ZUNC17, [](cpp_options &o) { o.directives_only = 1; });
  // The error does not stop the evaluation. The counter gives 0 in the #if, so the group is kept,
  // and the use inside it gives 1.
  ASSERT_TRUE(r.start("#if __COUNTER__ == 0\nyes __COUNTER__\n#endif\n", true));
  EXPECT_EQ(join(r.tokens()), "NAME yes | NUMBER 1");
  EXPECT_EQ(join(r.diags), "error 1:5 __COUNTER__ expanded inside directive with -fdirectives-only");
}

TEST(Reader, DefineAndUndefine)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("#define A 1\n"
                      "#define A 1\n"
                      "#define A 2\n"
                      "#define F(x, y) x ## y #x\n"
                      "#define V(...) __VA_ARGS__\n"
                      "#define N(args...) args\n"
                      "#define O (a)\n"
                      "#define P a ## ## b\n"
                      "#define Q(x) __VA_OPT__(x)\n"
                      "#define R(x, ...) __VA_OPT__(x ## x)\n"
                      "#define\n"
                      "#define 3\n"
                      "#define defined\n"
                      "#define G(x x)\n"
                      "#define H(x,\n"
                      "#define I(x) #y\n"
                      "#define J ## a\n"
                      "#define K(...) __VA_OPT__ x\n"
                      "#define L(x, x)\n"
                      "#define M-1\n"
                      "#undef __LINE__\n"
                      "#undef A extra\n"
                      "#undef UNKNOWN\n"
                      "#bogus\n"
                      "#\n"
                      "#ident \"v1\"\n"
                      "#define __STDC_X 1\n"
                      "#define __STDC_X 1\n"));
  cpp_init_special_builtins(r.pfile);
  EXPECT_EQ(join(r.tokens()), "");
  EXPECT_EQ(join(definitions(r.pfile)), "F(x,y) x ## y #x | M -1 | N(args...) args | O (a) | P a ## b | "
                                        "Q(x) __VA_OPT__(x) | R(x,...) __VA_OPT__(x ## x) | V(...) __VA_ARGS__ | "
                                        "__STDC_X 1");
  // Repeating "#define A 1" unchanged is silent, while the equally unchanged __STDC_X is reported,
  // since names with that prefix are treated as reserved. Undefining an unknown name, a null
  // directive and #ident give no message.
  EXPECT_EQ(join(r.diags),
            "pedwarn 3:0 \"A\" redefined | note 2:0 this is the location of the previous definition | "
            "pedwarn 9:14 __VA_OPT__ can only appear in the expansion of a C++2a variadic macro | "
            "error 11:8 no macro name given in #define directive | error 12:9 macro names must be identifiers | "
            "error 13:9 \"defined\" cannot be used as a macro name | "
            "error 14:13 macro parameters must be comma-separated | "
            "error 15:13 missing ')' in macro parameter list | error 16:12 '#' is not followed by a macro parameter | "
            "error 17:11 '##' cannot appear at either end of a macro expansion | "
            "error 18:16 __VA_OPT__ must be followed by an open parenthesis | "
            "error 19:14 duplicate macro parameter \"x\" | "
            "pedwarn 20:10 ISO C99 requires whitespace after the macro name | "
            "warning 21:8 undefining \"__LINE__\" | pedwarn 22:10 extra tokens at end of #undef directive | "
            "error 24:2 invalid preprocessing directive #bogus | pedwarn 28:0 \"__STDC_X\" redefined | "
            "note 27:0 this is the location of the previous definition");
}

}  // namespace
