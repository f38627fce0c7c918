// cpp-client: a test program that drives the preprocessor library.
//
//   cpp-client [options] FILE
//
// It makes a reader for the language and options given, reads FILE ("-"
// for standard input), pulls every token and prints the output lines on
// standard output: one logical line per line, no line markers, a blank
// wherever the source had white space or two tokens would otherwise join.
// Each diagnostic goes to standard error as
//   FILE:LINE:COLUMN: LEVEL[REASON]: TEXT
// (the location "<unknown>" for none and "<built-in>" for definitions
// made before the main file, "[REASON]" only for a non-zero
// reason).  The exit status is 1 when an error, internal error or fatal
// error was reported, 2 for a bad command line.
//
// Options: -x c|c++|assembler-with-cpp, -std=NAME, -ansi, -trigraphs,
// -pedantic (-Wpedantic), -W[no-]NAME for the preprocessor's warnings,
// -Wnormalized=nfkc|nfc|id|none, -Wimplicit-fallthrough=N, -C, -CC,
// -f[no-]dollars-in-identifiers, -f[no-]extended-identifiers,
// -f[no-]operator-names, -fpreprocessed, -traditional,
// -finput-charset=, -fexec-charset=, -fwide-exec-charset=,
// -f[un]signed-char, -ffreestanding, -D NAME[=VALUE], -U NAME, -I DIR
// (accepted; include files come later), and for the tests:
//   -dM             print the macro definitions at the end instead
//   --tokens        print one token per line: KIND SPELLING [FLAGS]
//   --count         print only the number of tokens
//   --comments      print the saved comments at the end
#include <cpplib.h>

#include <diag/input.h>
#include <diag/line-map.h>
#include <diag/rich-location.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool error_seen;

const char *const level_names[] = {"warning", "warning-syshdr", "pedwarn", "error", "ice", "note", "fatal"};

bool on_diagnostic(cpp_reader *, int level, int reason, rich_location *richloc, const char *msgid, va_list *ap)
{
  char text[4096];
  va_list copy;
  va_copy(copy, *ap);
  vsnprintf(text, sizeof text, msgid, copy);
  va_end(copy);
  std::string where = "<unknown>";
  if (richloc->get_loc() == BUILTINS_LOCATION) {
    where = "<built-in>";
  } else if (richloc->get_loc() != 0) {
    expanded_location x = richloc->get_expanded_location(0);
    if (x.file)
      where = std::string(x.file) + ":" + std::to_string(x.line) + ":" + std::to_string(x.column);
  }
  const char *name = level >= 0 && level <= 6 ? level_names[level] : "?";
  if (reason)
    fprintf(stderr, "%s: %s[%d]: %s\n", where.c_str(), name, reason, text);
  else
    fprintf(stderr, "%s: %s: %s\n", where.c_str(), name, text);
  if (level == CPP_LEVEL_ERROR || level == CPP_LEVEL_ICE || level == CPP_LEVEL_FATAL)
    error_seen = true;
  return true;
}

struct std_row {
  const char *name;
  c_lang lang;
};
const std_row std_table[] = {
    {"c89", LANG_STDC89},          {"c90", LANG_STDC89},          {"iso9899:1990", LANG_STDC89},
    {"iso9899:199409", LANG_STDC94}, {"c99", LANG_STDC99},        {"c9x", LANG_STDC99},
    {"iso9899:1999", LANG_STDC99}, {"c11", LANG_STDC11},          {"c1x", LANG_STDC11},
    {"iso9899:2011", LANG_STDC11}, {"c17", LANG_STDC17},          {"c18", LANG_STDC17},
    {"iso9899:2017", LANG_STDC17}, {"iso9899:2018", LANG_STDC17}, {"zun89", LANG_ZUNC89},
    {"zun90", LANG_ZUNC89},        {"zun99", LANG_ZUNC99},        {"zun9x", LANG_ZUNC99},
    {"zun11", LANG_ZUNC11},        {"zun1x", LANG_ZUNC11},        {"zun17", LANG_ZUNC17},
    {"zun18", LANG_ZUNC17},        {"c++98", LANG_CXX98},         {"c++03", LANG_CXX98},
    {"zun++98", LANG_ZUNCXX},      {"zun++03", LANG_ZUNCXX},      {"c++11", LANG_CXX11},
    {"c++0x", LANG_CXX11},         {"zun++11", LANG_ZUNCXX11},    {"zun++0x", LANG_ZUNCXX11},
    {"c++14", LANG_CXX14},         {"c++1y", LANG_CXX14},         {"zun++14", LANG_ZUNCXX14},
    {"zun++1y", LANG_ZUNCXX14},    {"c++17", LANG_CXX17},         {"c++1z", LANG_CXX17},
    {"zun++17", LANG_ZUNCXX17},    {"zun++1z", LANG_ZUNCXX17},    {"c++2a", LANG_CXX2A},
    {"zun++2a", LANG_ZUNCXX2A},
};

// -W options: a byte of the option block each.
struct warn_row {
  const char *name;
  unsigned char cpp_options::*field;
};
const warn_row warn_table[] = {
    {"comment", &cpp_options::warn_comments},
    {"comments", &cpp_options::warn_comments},
    {"trigraphs", &cpp_options::warn_trigraphs},
    {"multichar", &cpp_options::warn_multichar},
    {"traditional", &cpp_options::warn_traditional},
    {"long-long", &cpp_options::warn_long_long},
    {"endif-labels", &cpp_options::warn_endif_labels},
    {"variadic-macros", &cpp_options::warn_variadic_macros},
    {"builtin-macro-redefined", &cpp_options::warn_builtin_macro_redefined},
    {"undef", &cpp_options::warn_undef},
    {"unused-macros", &cpp_options::warn_unused_macros},
    {"date-time", &cpp_options::warn_date_time},
    {"deprecated", &cpp_options::warn_deprecated},
    {"literal-suffix", &cpp_options::warn_literal_suffix},
    {"expansion-to-defined", &cpp_options::warn_expansion_to_defined},
    {"missing-include-dirs", &cpp_options::warn_missing_include_dirs},
    {"c++-compat", &cpp_options::warn_cxx_operator_names},
};

// The line table keeps its maps until its owner frees them.
void free_line_table(line_maps &table)
{
  for (unsigned i = 0; i < table.info_macro.used; i++)
    free(table.info_macro.maps[i].macro_locations);
  free(table.info_macro.maps);
  free(table.info_ordinary.maps);
  free(table.adhoc.data);
}

int usage(const char *msg)
{
  fprintf(stderr, "cpp-client: %s\nusage: cpp-client [options] FILE\n", msg);
  return 2;
}

int sort_and_print_macros(cpp_reader *pfile)
{
  std::vector<std::string> lines;
  struct ctx {
    std::vector<std::string> *lines;
  } c = {&lines};
  cpp_forall_identifiers(
      pfile,
      [](cpp_reader *r, cpp_hashnode *node, void *v) {
        if (node->type == node_macro && !(node->flags & NODE_BUILTIN)) {
          const unsigned char *def = cpp_macro_definition(r, node);
          if (def)
            static_cast<ctx *>(v)->lines->push_back(std::string("#define ") + reinterpret_cast<const char *>(def));
        }
        return 1;
      },
      &c);
  std::sort(lines.begin(), lines.end());
  for (const std::string &l : lines)
    printf("%s\n", l.c_str());
  return 0;
}

#define OP(e, s) #e,
#define TK(e, s) #e,
const char *const kind_names[N_TTYPES] = {CPP_TTYPE_TABLE};
#undef OP
#undef TK

const char *flag_text(unsigned short flags)
{
  static std::string s;
  s.clear();
  if (flags & SPELLED_DIGRAPH)
    s += " digraph";
  if (flags & NAMED_OPERATOR)
    s += " named";
  if (flags & AFTER_FALLTHROUGH)
    s += " fallthrough";
  if (s.empty())
    return "";
  s = " [" + s.substr(1) + "]";
  return s.c_str();
}

}  // namespace

int main(int argc, char **argv)
{
  const char *file = nullptr;
  const char *lang_name = nullptr;
  const char *std_name = nullptr;
  enum { OUTPUT, TOKENS, COUNT, MACROS } mode = OUTPUT;
  bool print_comments = false;
  std::vector<std::pair<char, std::string>> defines;
  std::vector<std::string> settings;  // options applied once the reader exists

  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const char *opt) -> const char * {
      size_t n = strlen(opt);
      if (a.size() > n)
        return argv[i] + n;
      if (i + 1 < argc)
        return argv[++i];
      return nullptr;
    };
    if (a == "-x") {
      lang_name = value("-x");
      if (!lang_name)
        return usage("missing argument to -x");
    } else if (a.rfind("-std=", 0) == 0) {
      std_name = argv[i] + 5;
    } else if (a == "-ansi") {
      std_name = "ansi";
    } else if (a.rfind("-D", 0) == 0 || a.rfind("-U", 0) == 0 || a.rfind("-I", 0) == 0) {
      const char *v = value(a.substr(0, 2).c_str());
      if (!v)
        return usage(("missing argument to " + a.substr(0, 2)).c_str());
      if (a[1] != 'I')
        defines.emplace_back(a[1], v);
    } else if (a == "-dM") {
      mode = MACROS;
    } else if (a == "--tokens") {
      mode = TOKENS;
    } else if (a == "--count") {
      mode = COUNT;
    } else if (a == "--comments") {
      print_comments = true;
    } else if (a == "-" || a[0] != '-') {
      if (file)
        return usage("more than one input file");
      file = argv[i];
    } else {
      settings.push_back(a);
    }
  }
  if (!file)
    return usage("no input file");

  bool cplusplus = false, assembler = false;
  if (lang_name) {
    std::string l = lang_name;
    if (l == "c++")
      cplusplus = true;
    else if (l == "assembler-with-cpp")
      assembler = true;
    else if (l != "c")
      return usage(("unknown language " + l).c_str());
  } else {
    std::string f = file;
    size_t dot = f.rfind('.');
    std::string ext = dot == std::string::npos ? "" : f.substr(dot);
    cplusplus = ext == ".cc" || ext == ".cpp" || ext == ".cxx" || ext == ".C" || ext == ".hpp";
    assembler = ext == ".S";
  }
  c_lang lang = assembler ? LANG_ASM : cplusplus ? LANG_ZUNCXX14 : LANG_ZUNC17;
  if (std_name && !assembler) {
    std::string s = std_name;
    if (s == "ansi") {
      lang = cplusplus ? LANG_CXX98 : LANG_STDC89;
    } else {
      bool found = false;
      for (const std_row &r : std_table)
        if (s == r.name) {
          lang = r.lang;
          found = true;
        }
      if (!found)
        return usage(("unknown standard " + s).c_str());
    }
  }

  line_maps table;
  linemap_init(&table, BUILTINS_LOCATION);
  table.default_range_bits = 5;
  line_table = &table;

  cpp_reader *pfile = cpp_create_reader(lang, nullptr, &table);
  cpp_options *o = cpp_get_options(pfile);
  cpp_get_callbacks(pfile)->diagnostic = on_diagnostic;
  int hosted = 1;
  for (const std::string &a : settings) {
    if (a == "-trigraphs") {
      o->trigraphs = 1;
    } else if (a == "-pedantic" || a == "-Wpedantic") {
      o->pedantic = 1;
    } else if (a == "-C") {
      o->discard_comments = 0;
    } else if (a == "-CC") {
      o->discard_comments = 0;
      o->discard_comments_in_macro_exp = 0;
    } else if (a == "-traditional") {
      o->traditional = 1;
    } else if (a == "-fpreprocessed") {
      o->preprocessed = 1;
    } else if (a == "-ffreestanding") {
      hosted = 0;
    } else if (a == "-funsigned-char" || a == "-fsigned-char") {
      o->unsigned_char = a == "-funsigned-char";
    } else if (a.rfind("-finput-charset=", 0) == 0) {
      o->input_charset = a.c_str() + 16;
    } else if (a.rfind("-fexec-charset=", 0) == 0) {
      o->narrow_charset = a.c_str() + 15;
    } else if (a.rfind("-fwide-exec-charset=", 0) == 0) {
      o->wide_charset = a.c_str() + 20;
    } else if (a.rfind("-Wnormalized=", 0) == 0) {
      std::string v = a.substr(13);
      o->warn_normalize = v == "nfkc" ? normalized_KC : v == "nfc" ? normalized_C
                        : v == "id"   ? normalized_identifier_C
                                      : normalized_none;
    } else if (a.rfind("-Wimplicit-fallthrough=", 0) == 0) {
      o->warn_implicit_fallthrough = static_cast<unsigned char>(atoi(a.c_str() + 23));
    } else if (a == "-Wc90-c99-compat" || a == "-Wno-c90-c99-compat") {
      o->warn_c90_c99_compat = a[2] != 'n';
    } else if (a == "-Wc++11-compat" || a == "-Wno-c++11-compat") {
      o->warn_cxx11_compat = a[2] != 'n';
    } else if (a == "-Wall") {
      o->warn_trigraphs = 1;
      o->warn_comments = 1;
    } else if (a.rfind("-f", 0) == 0 && (a.substr(2) == "dollars-in-identifiers" || a.substr(2) == "no-dollars-in-identifiers" ||
                                         a.substr(2) == "extended-identifiers" || a.substr(2) == "no-extended-identifiers" ||
                                         a.substr(2) == "operator-names" || a.substr(2) == "no-operator-names")) {
      bool on = a.rfind("-fno-", 0) != 0;
      std::string n = on ? a.substr(2) : a.substr(5);
      unsigned char *field = n == "dollars-in-identifiers" ? &o->dollars_in_ident
                             : n == "extended-identifiers" ? &o->extended_identifiers
                                                           : &o->operator_names;
      *field = on;
    } else if (a.rfind("-W", 0) == 0) {
      bool on = a.rfind("-Wno-", 0) != 0;
      std::string n = on ? a.substr(2) : a.substr(5);
      bool found = false;
      for (const warn_row &w : warn_table)
        if (n == w.name) {
          o->*w.field = on;
          found = true;
        }
      if (!found)
        return usage(("unknown option " + a).c_str());
    } else {
      return usage(("unknown option " + a).c_str());
    }
  }

  cpp_post_options(pfile);
  cpp_init_iconv(pfile);
  cpp_init_builtins(pfile, hosted);
  for (const auto &d : defines) {
    if (d.first == 'D')
      cpp_define(pfile, d.second.c_str());
    else
      cpp_undef(pfile, d.second.c_str());
  }

  int status = 0;
  if (!cpp_read_main_file(pfile, strcmp(file, "-") == 0 ? "" : file)) {
    status = 1;
  } else {
    unsigned long count = 0;
    if (mode == COUNT) {
      for (const cpp_token *token = cpp_get_token(pfile); token->kind != CPP_EOF; token = cpp_get_token(pfile))
        count += token->kind != CPP_PADDING;
    }
    bool printed = false;
    const cpp_token *prev = nullptr;
    bool avoid_paste = false;
    while (mode != COUNT) {
      const cpp_token *token = cpp_get_token(pfile);
      if (token->kind == CPP_EOF)
        break;
      if (token->kind == CPP_PADDING) {
        avoid_paste = true;
        continue;
      }
      count++;
      if (mode == TOKENS) {
        unsigned char *text = token->kind == CPP_PADDING ? nullptr : cpp_token_as_text(pfile, token);
        printf("%s %s%s\n", kind_names[token->kind], text ? reinterpret_cast<char *>(text) : "",
               flag_text(token->flags));
      } else if (mode == OUTPUT) {
        if (token->flags & LINE_START) {
          if (printed)
            putchar('\n');
        } else if ((token->flags & AFTER_WHITE) || (avoid_paste && prev && cpp_avoid_paste(pfile, prev, token))) {
          putchar(' ');
        }
        cpp_output_token(token, stdout);
        printed = true;
      }
      prev = token;
      avoid_paste = false;
    }
    if (mode == OUTPUT && printed)
      putchar('\n');
    if (mode == COUNT)
      printf("%lu tokens\n", count);
    if (mode == MACROS)
      sort_and_print_macros(pfile);
    if (print_comments) {
      cpp_comment_table *c = cpp_get_comments(pfile);
      for (int i = 0; i < c->count; i++)
        printf("comment: %s\n", c->entries[i].comment);
    }
  }
  cpp_finish(pfile, nullptr);
  cpp_destroy(pfile);
  free_line_table(table);
  line_table = nullptr;
  if (error_seen)
    status = 1;
  if (fflush(stdout) != 0)
    status = 1;
  return status;
}
