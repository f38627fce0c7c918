// The client's hooks: each is called at the event it names, with the
// location and node it names.
#include "cpp_test.h"

using cpp_test::Reader;

namespace {

// The hooks are lambdas without captures, stored as plain function pointers, so they cannot reach
// a test's local vector. Each test points this at its own vector before reading and sets it back
// to null at the end.
std::vector<std::string> *calls;

void log(const std::string &s)
{
  calls->push_back(s);
}

// The line of a location, "-" for none.
std::string line_of(source_location loc)
{
  return loc <= BUILTINS_LOCATION ? "-" : std::to_string(expand_location(loc).line);
}

std::string name_of(const cpp_hashnode *node)
{
  return reinterpret_cast<const char *>(NODE_NAME(node));
}

// No entries give "", which is how the tests below state that there were no diagnostics.
std::string join(const std::vector<std::string> &v)
{
  std::string s;
  for (const std::string &t : v)
    s += (s.empty() ? "" : " | ") + t;
  return s;
}

TEST(Hooks, MacroTestsUsesAndChanges)
{
  std::vector<std::string> seen;
  calls = &seen;
  Reader r(LANG_ZUNC17);
  cpp_callbacks *cb = cpp_get_callbacks(r.pfile);
  // Runs ahead of the change itself: in the expected list "change" stands before "undef M 10".
  cb->before_macro_change = [](cpp_reader *) { log("change"); };
  cb->macro_undefined = [](cpp_reader *, source_location l, cpp_hashnode *n) {
    log("undef " + name_of(n) + " " + line_of(l));
  };
  cb->macro_used = [](cpp_reader *, source_location l, cpp_hashnode *n) {
    log("used " + name_of(n) + " " + line_of(l));
  };
  cb->defined_macro_used = [](cpp_reader *, source_location l, cpp_hashnode *n) {
    log("first " + name_of(n) + " " + line_of(l));
  };
  cb->undefined_macro_used = [](cpp_reader *, source_location l, cpp_hashnode *n) {
    log("none " + name_of(n) + " " + line_of(l));
  };
  ASSERT_TRUE(r.start("#define M 1\n"
                      "#ifdef M\n"
                      "#endif\n"
                      "#ifndef U\n"
                      "#endif\n"
                      "#if defined M || defined(V) || defined U\n"
                      "#endif\n"
                      "M M\n"
                      "#pragma push_macro(\"M\")\n"
                      "#undef M\n"
                      "#pragma pop_macro(\"M\")\n"
                      "#undef U\n"));
  EXPECT_EQ(join(r.tokens()), "NUMBER 1 | NUMBER 1");
  EXPECT_EQ(join(seen), "change | first M 2 | used M 2 | none U 4 | used U 4 | none V 6 | used M 8 | used M 8 | "
                        "change | undef M 10 | change | change | undef U 12");
  EXPECT_EQ(join(r.diags), "");
  calls = nullptr;
}

TEST(Hooks, IdentsCommentsBuiltInsMissingHeadersAndConditionalMacros)
{
  std::vector<std::string> seen;
  calls = &seen;
  Reader r(LANG_ZUNC17);
  // Static, so that the header_missing lambda can use it without a capture. It is filled in after
  // the reader exists because the file is written to the reader's directory.
  static std::string header;
  header = r.dir().write("elsewhere.h", "h\n");
  cpp_callbacks *cb = cpp_get_callbacks(r.pfile);
  cb->ident_seen = [](cpp_reader *, source_location l, const cpp_string *s) {
    log("ident " + std::string(reinterpret_cast<const char *>(s->text), s->len) + " " + line_of(l));
  };
  cb->comment_seen = [](cpp_reader *, source_location l, const unsigned char *text, size_t len) {
    log("comment " + std::string(reinterpret_cast<const char *>(text), len) + " " + line_of(l));
  };
  // Called for each expansion of __FILE__, so it is logged twice, whereas the builtin and
  // first-use hooks are logged once for the same two tokens.
  cb->filename_remap = [](const char *name) {
    log(std::string("remap ") + lbasename(name));
    return "remapped.c";
  };
  cb->builtin_requested = [](cpp_reader *, cpp_hashnode *n) {
    log("builtin " + name_of(n));
    return false;
  };
  cb->defined_macro_used = [](cpp_reader *, source_location, cpp_hashnode *n) { log("first " + name_of(n)); };
  // Answers the failed search for gone.h with the path of elsewhere.h, whose content then appears
  // as "NAME h". The path is returned as a heap copy, so the static string itself is not handed
  // out.
  cb->header_missing = [](cpp_reader *, const char *name, cpp_dir **) -> const char * {
    log(std::string("missing ") + name);
    return xstrdup(header.c_str());
  };
  // C and D are conditional macros: the filter expands C only.
  cb->macro_defined = [](cpp_reader *, source_location, cpp_hashnode *n) {
    if (name_of(n) == "C" || name_of(n) == "D")
      n->flags |= NODE_CONDITIONAL;
  };
  // Returning the node lets the macro expand, and null leaves the token a plain identifier. That
  // is why C becomes 2 and logs a first use, while D stays "NAME D" and logs only the filter call.
  cb->lazy_macro_filter = [](cpp_reader *, const cpp_token *t) -> cpp_hashnode * {
    log("filter " + name_of(t->value.node.node));
    return name_of(t->value.node.node) == "C" ? t->value.node.node : nullptr;
  };
  ASSERT_TRUE(r.start("#ident \"v1\"\n"
                      "/* note */ a // line\n"
                      "__FILE__ __FILE__\n"
                      "#include \"gone.h\"\n"
                      "#define C 2\n"
                      "#define D 3\n"
                      "C D\n",
                      true));
  EXPECT_EQ(join(r.tokens()), "NAME a | STRING \"remapped.c\" | STRING \"remapped.c\" | NAME h | NUMBER 2 | NAME D");
  EXPECT_EQ(join(seen), "ident \"v1\" 1 | comment /* note */ 2 | comment // line 2 | builtin __FILE__ | "
                        "first __FILE__ | remap t.c | remap t.c | missing gone.h | filter C | first C | filter D");
  EXPECT_EQ(join(r.diags), "");
  calls = nullptr;
}

}  // namespace
