// cpp-client: a test program that drives the preprocessor library.
//
//   cpp-client [options] FILE
//
// It makes a reader for the language and options given, reads FILE ("-"
// for standard input), pulls every token and prints the output lines on
// standard output: one logical line per line, no line markers, a blank
// wherever the source had white space or two tokens would otherwise join.
// Pragmas that the library does not run are printed back as "#pragma"
// lines.  Each diagnostic goes to standard error as
//   FILE:LINE:COLUMN: LEVEL[REASON]: TEXT
// (the location "<unknown>" for none and "<built-in>" for definitions
// made before the main file, "[REASON]" only for a non-zero reason).  A
// fatal error ends the run.  The exit status is 1 when an error, internal
// error or fatal error was reported or an output could not be written, 2
// for a bad command line or an output that is the input file.
//
// Options: -x c|c++|assembler-with-cpp, -std=NAME, -ansi, -trigraphs,
// -pedantic (-Wpedantic), -W[no-]NAME for the preprocessor's warnings,
// -Wnormalized=nfkc|nfc|id|none, -Wimplicit-fallthrough=N, -C, -CC,
// -f[no-]dollars-in-identifiers, -f[no-]extended-identifiers,
// -f[no-]operator-names, -fpreprocessed, -traditional, -remap,
// -ftrack-macro-expansion=N, -finput-charset=, -fexec-charset=,
// -fwide-exec-charset=, -f[un]signed-char, -ffreestanding,
// -D NAME[=VALUE], -U NAME, -A PRED=ANSWER, -A -PRED=ANSWER,
// -I DIR, -iquote DIR, -isystem DIR, -idirafter DIR, -include FILE,
// -M, -MM, -MD, -MMD, -MF FILE, -MT TARGET, -MQ TARGET, -MP, -MG,
// -H (the include stack and the files that want include guards), and for
// the tests:
//   -dM             print the macro definitions at the end instead
//   --tokens        print one token per line: KIND SPELLING [FLAGS]
//   --count         print only the number of tokens
//   --comments      print the saved comments at the end
//   --pragma=NS:NAME          a client pragma: its line goes to standard
//                             output as "pragma handled: TOKENS"
//   --deferred-pragma=[+]NS:NAME  a deferred pragma ("+": with expansion),
//                             printed back from its tokens
//   --pch-hooks     precompiled-header hooks: a candidate is valid when it
//                   begins with "vch-ok"; reading one prints
//                   "pch: read PATH for HEADER"
//   --date-epoch=N  the reproducible-build time of __DATE__ and __TIME__
//   --suggest       suggest the closest directive for an unknown one
#include <cpplib.h>
#include <mkdeps.h>

#include <diag/input.h>
#include <diag/line-map.h>
#include <diag/rich-location.h>
#include <trove/libtrove.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool error_seen;
bool fatal_seen;

// Standard output is flushed before each message, so that the two streams
// keep their order; the first failure is kept for the report.
int stdout_error;
void flush_stdout()
{
  if (fflush(stdout) != 0 && !stdout_error)
    stdout_error = errno ? errno : EIO;
}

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
      where =
          std::string(x.file) + ":" + std::to_string(static_cast<unsigned>(x.line)) + ":" + std::to_string(x.column);
  }
  const char *name = level >= 0 && level <= 6 ? level_names[level] : "?";
  flush_stdout();
  if (reason)
    fprintf(stderr, "%s: %s[%d]: %s\n", where.c_str(), name, reason, text);
  else
    fprintf(stderr, "%s: %s: %s\n", where.c_str(), name, text);
  if (level == CPP_LEVEL_ERROR || level == CPP_LEVEL_ICE || level == CPP_LEVEL_FATAL)
    error_seen = true;
  if (level == CPP_LEVEL_FATAL)
    fatal_seen = true;
  return true;
}

struct std_row {
  const char *name;
  c_lang lang;
};
const std_row std_table[] = {
    {"c89", LANG_STDC89},          {"c90", LANG_STDC89},
    {"iso9899:1990", LANG_STDC89}, {"iso9899:199409", LANG_STDC94},
    {"c99", LANG_STDC99},          {"c9x", LANG_STDC99},
    {"iso9899:1999", LANG_STDC99}, {"c11", LANG_STDC11},
    {"c1x", LANG_STDC11},          {"iso9899:2011", LANG_STDC11},
    {"c17", LANG_STDC17},          {"c18", LANG_STDC17},
    {"iso9899:2017", LANG_STDC17}, {"iso9899:2018", LANG_STDC17},
    {"zun89", LANG_ZUNC89},        {"zun90", LANG_ZUNC89},
    {"zun99", LANG_ZUNC99},        {"zun9x", LANG_ZUNC99},
    {"zun11", LANG_ZUNC11},        {"zun1x", LANG_ZUNC11},
    {"zun17", LANG_ZUNC17},        {"zun18", LANG_ZUNC17},
    {"c++98", LANG_CXX98},         {"c++03", LANG_CXX98},
    {"zun++98", LANG_ZUNCXX},      {"zun++03", LANG_ZUNCXX},
    {"c++11", LANG_CXX11},         {"c++0x", LANG_CXX11},
    {"zun++11", LANG_ZUNCXX11},    {"zun++0x", LANG_ZUNCXX11},
    {"c++14", LANG_CXX14},         {"c++1y", LANG_CXX14},
    {"zun++14", LANG_ZUNCXX14},    {"zun++1y", LANG_ZUNCXX14},
    {"c++17", LANG_CXX17},         {"c++1z", LANG_CXX17},
    {"zun++17", LANG_ZUNCXX17},    {"zun++1z", LANG_ZUNCXX17},
    {"c++2a", LANG_CXX2A},         {"zun++2a", LANG_ZUNCXX2A},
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
    {"sign-conversion", &cpp_options::warn_num_sign_change},
};

int usage(const char *msg)
{
  fprintf(stderr, "cpp-client: %s\nusage: cpp-client [options] FILE\n", msg);
  return 2;
}

void sort_and_print_macros(cpp_reader *pfile)
{
  std::vector<std::string> lines;
  cpp_forall_identifiers(
      pfile,
      [](cpp_reader *r, cpp_hashnode *node, void *v) {
        if (node->type == node_macro && !(node->flags & NODE_BUILTIN)) {
          const unsigned char *def = cpp_macro_definition(r, node);
          if (def)
            static_cast<std::vector<std::string> *>(v)->push_back(std::string("#define ") +
                                                                  reinterpret_cast<const char *>(def));
        }
        return 1;
      },
      &lines);
  std::sort(lines.begin(), lines.end());
  for (const std::string &l : lines)
    printf("%s\n", l.c_str());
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
  if (flags & NO_EXPAND)
    s += " noexpand";
  if (s.empty())
    return "";
  s = " [" + s.substr(1) + "]";
  return s.c_str();
}

// ---- Output ------------------------------------------------------------------------

// Whether the current output line has text: out-of-band lines (pragmas)
// end it first.
bool line_open;

void end_line()
{
  if (line_open)
    putchar('\n');
  line_open = false;
}

// Each logical line of the source starts an output line, also when the
// tokens before it came from a macro expansion.
void on_new_line(cpp_reader *, const cpp_token *token, int parsing_args)
{
  if (token->kind != CPP_EOF && !parsing_args)
    end_line();
}

void print_rest_of_line(cpp_reader *pfile)
{
  const cpp_token *token = cpp_get_token(pfile);
  bool first = true;
  while (token->kind != CPP_EOF) {
    if (token->kind != CPP_PADDING) {
      if (!first && (token->flags & AFTER_WHITE))
        putchar(' ');
      cpp_output_token(token, stdout);
      first = false;
    }
    token = cpp_get_token(pfile);
  }
}

void on_unknown_pragma(cpp_reader *pfile, source_location)
{
  end_line();
  fputs("#pragma ", stdout);
  print_rest_of_line(pfile);
  putchar('\n');
}

void on_client_pragma(cpp_reader *pfile)
{
  end_line();
  fputs("pragma handled:", stdout);
  const cpp_token *token = cpp_get_token(pfile);
  while (token->kind != CPP_EOF) {
    if (token->kind != CPP_PADDING) {
      putchar(' ');
      cpp_output_token(token, stdout);
    }
    token = cpp_get_token(pfile);
  }
  putchar('\n');
}

// ---- Hooks for the tests --------------------------------------------------------------

int pch_valid(cpp_reader *, const char *, int fd)
{
  char head[6];
  return pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && !memcmp(head, "vch-ok", 6);
}

void pch_read(cpp_reader *, const char *path, int fd, const char *orig)
{
  end_line();
  printf("pch: read %s for %s\n", path, orig);
  close(fd);
}

long long date_epoch;
long long date_epoch_query(cpp_reader *)
{
  return date_epoch;
}

size_t edit_distance(const std::string &a, const std::string &b)
{
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
      diag = up;
    }
  }
  return row[b.size()];
}

const char *suggest_directive(cpp_reader *, const char *name, const char *const *candidates)
{
  const char *best = nullptr;
  size_t best_distance = strlen(name) / 2 + 1;
  for (; *candidates; candidates++) {
    size_t d = edit_distance(name, *candidates);
    if (d < best_distance) {
      best_distance = d;
      best = *candidates;
    }
  }
  return best;
}

// -include files are read one after another, each once the previous one
// has been left for the main file.
std::vector<std::string> pending_includes;
size_t next_include;
line_maps *client_table;

void push_next_include(cpp_reader *pfile)
{
  while (next_include < pending_includes.size())
    if (cpp_push_include(pfile, pending_includes[next_include++].c_str()))
      break;
}

void on_file_changed(cpp_reader *pfile, const line_map_ordinary *map)
{
  if (map && map->reason == LC_LEAVE && client_table->depth == 1)
    push_next_include(pfile);
}

// An output that is the input would be truncated before it is read.
bool same_file(const struct stat &a, const struct stat &b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An output that could not be written or closed fails the run.
void report_output_error(const char *name, int error)
{
  fprintf(stderr, "cpp-client: %s: %s\n", name, error ? strerror(error) : "write error");
}

// A directory of a search chain.
cpp_dir *new_dir(const std::string &name, unsigned char system_kind)
{
  cpp_dir *d = static_cast<cpp_dir *>(calloc(1, sizeof(cpp_dir)));
  d->name = strdup(name.c_str());
  d->system_kind = system_kind;
  d->user_given = true;
  return d;
}

}  // namespace

int main(int argc, char **argv)
{
  // The allocator's out-of-memory message names the program.
  xmalloc_set_program_name(argv[0]);
  const char *file = nullptr;
  const char *lang_name = nullptr;
  const char *std_name = nullptr;
  enum { OUTPUT, TOKENS, COUNT, MACROS } mode = OUTPUT;
  bool print_comments = false;
  std::vector<std::pair<char, std::string>> defines;  // 'D', 'U', 'A' (assert), 'a' (unassert)
  std::vector<std::string> settings;                  // options applied once the reader exists
  std::vector<std::string> quote_dirs, bracket_dirs, system_dirs, after_dirs;
  std::vector<std::pair<bool, std::string>> deps_targets;  // quoted?
  std::vector<std::string> client_pragmas, deferred_pragmas;
  std::string deps_file;
  int deps_style = 0;
  bool deps_only = false, deps_phony = false, deps_missing = false, pch_hooks = false, suggest = false;
  bool have_epoch = false, trace_includes = false;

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
    auto separate = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-x") {
      lang_name = value("-x");
      if (!lang_name)
        return usage("missing argument to -x");
    } else if (a.rfind("-std=", 0) == 0) {
      std_name = argv[i] + 5;
    } else if (a == "-ansi") {
      std_name = "ansi";
    } else if (a == "-include" || a == "-iquote" || a == "-isystem" || a == "-idirafter" || a == "-MF" || a == "-MT" ||
               a == "-MQ") {
      const char *v = separate();
      if (!v)
        return usage(("missing argument to " + a).c_str());
      if (a == "-include")
        pending_includes.push_back(v);
      else if (a == "-iquote")
        quote_dirs.push_back(v);
      else if (a == "-isystem")
        system_dirs.push_back(v);
      else if (a == "-idirafter")
        after_dirs.push_back(v);
      else if (a == "-MF")
        deps_file = v;
      else
        deps_targets.emplace_back(a == "-MQ", v);
    } else if (a == "-M" || a == "-MM" || a == "-MD" || a == "-MMD") {
      deps_style = a == "-M" || a == "-MD" ? 2 : 1;
      deps_only = a == "-M" || a == "-MM";
    } else if (a == "-MP") {
      deps_phony = true;
    } else if (a == "-MG") {
      deps_missing = true;
    } else if (a == "-H") {
      trace_includes = true;
    } else if (a.rfind("-D", 0) == 0 || a.rfind("-U", 0) == 0 || a.rfind("-I", 0) == 0 || a.rfind("-A", 0) == 0) {
      const char *v = value(a.substr(0, 2).c_str());
      if (!v)
        return usage(("missing argument to " + a.substr(0, 2)).c_str());
      if (a[1] == 'I')
        bracket_dirs.push_back(v);
      else if (a[1] == 'A' && v[0] == '-')
        defines.emplace_back('a', v + 1);
      else
        defines.emplace_back(a[1], v);
    } else if (a == "-dM") {
      mode = MACROS;
    } else if (a == "--tokens") {
      mode = TOKENS;
    } else if (a == "--count") {
      mode = COUNT;
    } else if (a == "--comments") {
      print_comments = true;
    } else if (a.rfind("--pragma=", 0) == 0) {
      client_pragmas.push_back(a.substr(9));
    } else if (a.rfind("--deferred-pragma=", 0) == 0) {
      deferred_pragmas.push_back(a.substr(18));
    } else if (a == "--pch-hooks") {
      pch_hooks = true;
    } else if (a.rfind("--date-epoch=", 0) == 0) {
      date_epoch = strtoll(a.c_str() + 13, nullptr, 10);
      have_epoch = true;
    } else if (a == "--suggest") {
      suggest = true;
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

  // The outputs, opened before anything is read: none may be the input,
  // which it would truncate.
  struct stat input_stat, output_stat;
  bool named_input = strcmp(file, "-") != 0 && stat(file, &input_stat) == 0;
  if (named_input && fstat(STDOUT_FILENO, &output_stat) == 0 && same_file(input_stat, output_stat)) {
    fprintf(stderr, "cpp-client: standard output is the input file %s\n", file);
    return 2;
  }
  FILE *deps_stream = nullptr;
  if (deps_style) {
    if (deps_file.empty() && !deps_only) {
      std::string base = file;
      size_t slash = base.rfind('/');
      if (slash != std::string::npos)
        base = base.substr(slash + 1);
      size_t dot = base.rfind('.');
      deps_file = (dot == std::string::npos ? base : base.substr(0, dot)) + ".d";
    }
    if (deps_file.empty()) {
      deps_stream = stdout;
    } else if (named_input && stat(deps_file.c_str(), &output_stat) == 0 && same_file(input_stat, output_stat)) {
      fprintf(stderr, "cpp-client: the dependency output %s is the input file\n", deps_file.c_str());
      return 2;
    } else if (!(deps_stream = fopen(deps_file.c_str(), "w"))) {
      perror(deps_file.c_str());
      return 2;
    }
  }

  line_maps table;
  linemap_init(&table, BUILTINS_LOCATION);
  table.default_range_bits = 5;
  line_table = &table;
  client_table = &table;

  cpp_reader *pfile = cpp_create_reader(lang, nullptr, &table);
  cpp_options *o = cpp_get_options(pfile);
  cpp_callbacks *cb = cpp_get_callbacks(pfile);
  cb->diagnostic = on_diagnostic;
  cb->unknown_pragma = on_unknown_pragma;
  cb->file_changed = on_file_changed;
  if (mode == OUTPUT)
    cb->new_line = on_new_line;
  if (pch_hooks) {
    cb->pch_valid = pch_valid;
    cb->pch_read = pch_read;
  }
  if (have_epoch)
    cb->date_epoch_query = date_epoch_query;
  if (suggest)
    cb->directive_suggestion = suggest_directive;
  o->print_include_names = trace_includes;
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
    } else if (a == "-remap") {
      o->remap = 1;
    } else if (a == "-fpreprocessed") {
      o->preprocessed = 1;
    } else if (a == "-ffreestanding") {
      hosted = 0;
    } else if (a == "-funsigned-char" || a == "-fsigned-char") {
      o->unsigned_char = a == "-funsigned-char";
    } else if (a.rfind("-ftrack-macro-expansion=", 0) == 0) {
      o->track_macro_expansion = static_cast<unsigned char>(atoi(a.c_str() + 24));
    } else if (a.rfind("-finput-charset=", 0) == 0) {
      o->input_charset = a.c_str() + 16;
    } else if (a.rfind("-fexec-charset=", 0) == 0) {
      o->narrow_charset = a.c_str() + 15;
    } else if (a.rfind("-fwide-exec-charset=", 0) == 0) {
      o->wide_charset = a.c_str() + 20;
    } else if (a.rfind("-Wnormalized=", 0) == 0) {
      std::string v = a.substr(13);
      o->warn_normalize = v == "nfkc"  ? normalized_KC
                          : v == "nfc" ? normalized_C
                          : v == "id"  ? normalized_identifier_C
                                       : normalized_none;
    } else if (a.rfind("-Wimplicit-fallthrough=", 0) == 0) {
      o->warn_implicit_fallthrough = static_cast<unsigned char>(atoi(a.c_str() + 23));
    } else if (a == "-Wc90-c99-compat" || a == "-Wno-c90-c99-compat") {
      o->warn_c90_c99_compat = a[2] != 'n';
    } else if (a == "-Wc++11-compat" || a == "-Wno-c++11-compat") {
      o->warn_cxx11_compat = a[2] != 'n';
    } else if (a == "-Winvalid-pch" || a == "-Wno-invalid-pch") {
      o->warn_invalid_pch = a[2] != 'n';
    } else if (a == "-Wall") {
      o->warn_trigraphs = 1;
      o->warn_comments = 1;
    } else if (a.rfind("-f", 0) == 0 &&
               (a.substr(2) == "dollars-in-identifiers" || a.substr(2) == "no-dollars-in-identifiers" ||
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

  // The search chains: -iquote directories, then -I, -isystem and
  // -idirafter ones; angle-bracket includes start at the first -I.
  std::vector<cpp_dir *> dirs;
  for (const std::string &d : quote_dirs)
    dirs.push_back(new_dir(d, 0));
  size_t bracket_start = dirs.size();
  for (const std::string &d : bracket_dirs)
    dirs.push_back(new_dir(d, 0));
  for (const std::string &d : system_dirs)
    dirs.push_back(new_dir(d, 1));
  for (const std::string &d : after_dirs)
    dirs.push_back(new_dir(d, 1));
  for (size_t k = 0; k + 1 < dirs.size(); k++)
    dirs[k]->next = dirs[k + 1];
  cpp_set_include_chains(pfile, dirs.empty() ? nullptr : dirs[0],
                         bracket_start < dirs.size() ? dirs[bracket_start] : nullptr, 0);

  if (deps_style) {
    o->deps_style = static_cast<unsigned>(deps_style);
    o->deps_phony_targets = deps_phony;
    o->deps_missing_files = deps_missing;
    o->deps_need_preprocessor_output = !deps_only;
    for (const auto &t : deps_targets)
      deps_add_target(cpp_get_deps(pfile), t.second.c_str(), t.first);
  }
  for (const std::string &p : client_pragmas) {
    size_t colon = p.find(':');
    std::string ns = colon == std::string::npos ? "" : p.substr(0, colon);
    std::string name = colon == std::string::npos ? p : p.substr(colon + 1);
    cpp_register_pragma(pfile, ns.empty() ? nullptr : ns.c_str(), name.c_str(), on_client_pragma, false);
  }
  std::vector<std::string> deferred_names;
  for (std::string p : deferred_pragmas) {
    bool expand = !p.empty() && p[0] == '+';
    if (expand)
      p = p.substr(1);
    size_t colon = p.find(':');
    std::string ns = colon == std::string::npos ? "" : p.substr(0, colon);
    std::string name = colon == std::string::npos ? p : p.substr(colon + 1);
    deferred_names.push_back(ns.empty() ? name : ns + " " + name);
    cpp_register_deferred_pragma(pfile, ns.empty() ? nullptr : ns.c_str(), name.c_str(),
                                 static_cast<unsigned>(deferred_names.size() - 1), expand, false);
  }

  cpp_post_options(pfile);
  cpp_init_iconv(pfile);
  cpp_init_builtins(pfile, hosted);
  for (const auto &d : defines) {
    if (d.first == 'D')
      cpp_define(pfile, d.second.c_str());
    else if (d.first == 'U')
      cpp_undef(pfile, d.second.c_str());
    else if (d.first == 'A')
      cpp_assert(pfile, d.second.c_str());
    else
      cpp_unassert(pfile, d.second.c_str());
  }

  int status = 0;
  bool read = cpp_read_main_file(pfile, strcmp(file, "-") == 0 ? "" : file) != nullptr;
  // -H shows the files included, not the main file.
  table.trace_includes = trace_includes;
  if (!read) {
    status = 1;
  } else if (o->traditional) {
    push_next_include(pfile);
    const unsigned char *text;
    size_t len;
    while (!fatal_seen && cpp_read_logical_line_trad(pfile, &text, &len)) {
      if (mode == OUTPUT) {
        fwrite(text, 1, len, stdout);
        putchar('\n');
      }
    }
  } else if (mode == COUNT) {
    // The lexing benchmark's loop: tokens only.
    push_next_include(pfile);
    unsigned long count = 0;
    for (const cpp_token *token = cpp_get_token(pfile); token->kind != CPP_EOF && !fatal_seen;
         token = cpp_get_token(pfile))
      count += token->kind != CPP_PADDING;
    printf("%lu tokens\n", count);
  } else {
    push_next_include(pfile);
    const cpp_token *prev = nullptr, *source = nullptr;
    bool avoid_paste = false, in_pragma = false;
    for (;;) {
      const cpp_token *token = cpp_get_token(pfile);
      if (token->kind == CPP_EOF || fatal_seen)
        break;
      if (token->kind == CPP_PADDING) {
        avoid_paste = true;
        if (!source || (!(source->flags & AFTER_WHITE) && !token->value.source))
          source = token->value.source;
        continue;
      }
      if (mode == TOKENS) {
        unsigned char *text =
            token->kind == CPP_PRAGMA || token->kind == CPP_PRAGMA_EOL ? nullptr : cpp_token_as_text(pfile, token);
        printf("%s %s%s\n", kind_names[token->kind], text ? reinterpret_cast<char *>(text) : "",
               flag_text(token->flags));
      } else if (mode == OUTPUT && !deps_only) {
        if (token->kind == CPP_PRAGMA) {
          end_line();
          unsigned id = token->value.pragma_kind;
          printf("#pragma %s", id < deferred_names.size() ? deferred_names[id].c_str() : "?");
          line_open = true;
          in_pragma = true;
          prev = nullptr;
        } else if (token->kind == CPP_PRAGMA_EOL) {
          end_line();
          in_pragma = false;
          prev = nullptr;
        } else {
          if (line_open) {
            if (!source)
              source = token;
            if (in_pragma && !prev)
              putchar(' ');
            else if ((source->flags & AFTER_WHITE) || (avoid_paste && prev && cpp_avoid_paste(pfile, prev, token)))
              putchar(' ');
          }
          cpp_output_token(token, stdout);
          line_open = true;
          prev = token;
        }
      }
      avoid_paste = false;
      source = nullptr;
    }
    if (mode == OUTPUT)
      end_line();
  }
  if (mode == MACROS && status == 0)
    sort_and_print_macros(pfile);
  if (print_comments) {
    cpp_comment_table *c = cpp_get_comments(pfile);
    for (int i = 0; i < c->count; i++)
      printf("comment: %s\n", c->entries[i].comment);
  }
  flush_stdout();
  cpp_finish(pfile, status == 0 ? deps_stream : nullptr);
  cpp_destroy(pfile);
  if (deps_stream && deps_stream != stdout) {
    bool failed = ferror(deps_stream) != 0;
    errno = 0;
    if (fclose(deps_stream) != 0 || failed) {
      report_output_error(deps_file.c_str(), errno);
      status = 1;
    }
  }
  for (cpp_dir *d : dirs) {
    free(d->name);
    free(d);
  }
  linemap_free_maps(&table);
  line_table = nullptr;
  if (error_seen)
    status = 1;
  flush_stdout();
  if (stdout_error || ferror(stdout)) {
    report_output_error("standard output", stdout_error);
    status = 1;
  }
  return status;
}
