// A reader over a text for the preprocessor's unit tests: the text is the
// main file, the tokens come back as "KIND spelling" texts and every
// diagnostic as "level[reason] line:column text".
#ifndef TESTS_LIBCPP_CPP_TEST_H
#define TESTS_LIBCPP_CPP_TEST_H

#include "internal.h"
#include "scratch_dir.h"

#include <diag/input.h>
#include <diag/rich-location.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

namespace cpp_test {

#define OP(e, s) #e,
#define TK(e, s) #e,
inline const char *const kind_names[N_TTYPES] = {CPP_TTYPE_TABLE};
#undef OP
#undef TK

inline std::vector<std::string> *diag_sink;

inline bool collect(cpp_reader *, int level, int reason, rich_location *richloc, const char *msgid, va_list *ap)
{
  char text[1024];
  va_list copy;
  va_copy(copy, *ap);
  vsnprintf(text, sizeof text, msgid, copy);
  va_end(copy);
  static const char *const names[] = {"warning", "syshdr", "pedwarn", "error", "ice", "note", "fatal"};
  std::string d = names[level];
  if (reason)
    d += "[" + std::to_string(reason) + "]";
  if (richloc->get_loc() > BUILTINS_LOCATION) {
    expanded_location x = richloc->get_expanded_location(0);
    d += " " + std::to_string(x.line) + ":" + std::to_string(x.column);
  }
  d += std::string(" ") + text;
  if (diag_sink)
    diag_sink->push_back(d);
  return true;
}

// Tokens or diagnostics as one text, " | " between them.
inline std::string join(const std::vector<std::string> &v)
{
  std::string s;
  for (const std::string &t : v)
    s += (s.empty() ? "" : " | ") + t;
  return s;
}

// One reader with its own line table; the main file is written to a
// scratch directory.
class Reader {
public:
  explicit Reader(c_lang lang, const std::function<void(cpp_options &)> &setup = {})
  {
    linemap_init(&table_, BUILTINS_LOCATION);
    table_.default_range_bits = 5;
    line_table = &table_;
    diag_sink = &diags;
    pfile = cpp_create_reader(lang, nullptr, &table_);
    cpp_get_callbacks(pfile)->diagnostic = collect;
    if (setup)
      setup(*cpp_get_options(pfile));
  }
  ~Reader()
  {
    cpp_destroy(pfile);
    linemap_free_maps(&table_);
    line_table = nullptr;
    diag_sink = nullptr;
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // post_options, iconv and the built-ins, then the text as main file.
  bool start(std::string_view text, bool builtins = false)
  {
    cpp_post_options(pfile);
    cpp_init_iconv(pfile);
    if (builtins)
      cpp_init_builtins(pfile, 1);
    path_ = dir_.write("t.c", text);
    return cpp_read_main_file(pfile, path_.c_str()) != nullptr;
  }

  // Every token to the end, as "KIND spelling" (with " {digraph}",
  // " {named}", " {fallthrough}" for those flags).
  std::vector<std::string> tokens()
  {
    std::vector<std::string> out;
    for (;;) {
      const cpp_token *t = cpp_get_token(pfile);
      if (t->kind == CPP_EOF)
        break;
      if (t->kind == CPP_PADDING)
        continue;
      out.push_back(describe(t));
    }
    return out;
  }

  std::string describe(const cpp_token *t)
  {
    std::string s = kind_names[t->kind];
    s += " ";
    s += reinterpret_cast<const char *>(cpp_token_as_text(pfile, t));
    if (t->flags & SPELLED_DIGRAPH)
      s += " {digraph}";
    if (t->flags & NAMED_OPERATOR)
      s += " {named}";
    if (t->flags & AFTER_FALLTHROUGH)
      s += " {fallthrough}";
    return s;
  }

  // The directory of the main file, for the files it includes.
  const korvel_test::ScratchDir &dir() const { return dir_; }

  cpp_reader *pfile;
  std::vector<std::string> diags;

private:
  line_maps table_;
  korvel_test::ScratchDir dir_{"libcpp"};
  std::string path_;
};

// The tokens of a text in a language, and the diagnostics beside them.
struct LexResult {
  std::vector<std::string> tokens;
  std::vector<std::string> diags;
};

inline LexResult lex(std::string_view text, c_lang lang = LANG_ZUNC17,
                     const std::function<void(cpp_options &)> &setup = {})
{
  Reader r(lang, setup);
  LexResult res;
  if (r.start(text))
    res.tokens = r.tokens();
  res.diags = r.diags;
  return res;
}

}  // namespace cpp_test

#endif
