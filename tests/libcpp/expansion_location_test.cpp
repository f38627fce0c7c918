// The locations of tokens that come out of macro expansions, at each level
// of tracking: where the outermost expansion stands, where each token was
// spelled and its place in the definition, and the chain of expansions it
// came through; and a diagnostic deep inside nested invocations.
#include "cpp_test.h"

#include <string>
#include <vector>

using namespace cpp_test;

namespace {

std::string line_column(source_location loc, location_resolution_kind kind)
{
  const line_map_ordinary *map = nullptr;
  source_location resolved = linemap_resolve_location(line_table, loc, kind, &map);
  if (!map)
    return "-";
  expanded_location x = linemap_expand_location(line_table, map, resolved);
  return std::to_string(x.line) + ":" + std::to_string(x.column);
}

// The macro maps a location comes through, outermost last.
unsigned expansion_depth(source_location loc)
{
  unsigned depth = 0;
  const line_map *map = linemap_lookup(line_table, loc);
  while (linemap_macro_expansion_map_p(map)) {
    depth++;
    loc = linemap_unwind_toward_expansion(line_table, loc, &map);
  }
  return depth;
}

// "SPELLING expansion-point spelling-point definition-point depth" for
// each token.
std::string describe_location(cpp_reader *pfile, const cpp_token *t, source_location loc)
{
  return std::string(reinterpret_cast<const char *>(cpp_token_as_text(pfile, t))) + " " +
         line_column(loc, RESOLVE_EXPANSION_POINT) + " " + line_column(loc, RESOLVE_SPELLING_LOCATION) + " " +
         line_column(loc, RESOLVE_DEFINITION_LOCATION) + " " + std::to_string(expansion_depth(loc));
}

std::vector<std::string> located_tokens(const std::string &text, unsigned char track)
{
  Reader r(LANG_ZUNC17, [&](cpp_options &o) { o.track_macro_expansion = track; });
  std::vector<std::string> out;
  if (!r.start(text))
    return out;
  for (;;) {
    source_location loc = 0;
    const cpp_token *t = cpp_get_token_with_location(r.pfile, &loc);
    if (t->kind == CPP_EOF)
      break;
    if (t->kind != CPP_PADDING)
      out.push_back(describe_location(r.pfile, t, loc));
  }
  EXPECT_EQ(r.diags, std::vector<std::string>{});
  return out;
}

std::string nested(const char *name, unsigned depth, const std::string &inner)
{
  std::string s;
  for (unsigned i = 0; i < depth; i++)
    s += std::string(name) + "(";
  return s + inner + std::string(depth, ')');
}

TEST(ExpansionLocations, EachTrackingLevel)
{
  const std::string object = "#define OBJ a + b\nx OBJ y\n";
  const std::string call = "#define F(x, y) (x + y)\nF(p q, r)\n";
  const std::string deep = "#define f(x) x\n" + nested("f", 300, "a b") + "\n";
  // The argument's tokens come out of OBJ's expansion, one after another.
  const std::string through = "#define OBJ a + b - c\n#define g(x) [x]\ng(OBJ)\n";
  struct {
    const std::string &text;
    unsigned char track;
    std::vector<std::string> tokens;
  } cases[] = {
      // Without tracking a macro's tokens are where its invocation is.
      {object, 0, {"x 2:1 2:1 2:1 0", "a 2:3 2:3 2:3 0", "+ 2:3 2:3 2:3 0", "b 2:3 2:3 2:3 0", "y 2:7 2:7 2:7 0"}},
      {object,
       1,
       {"x 2:1 2:1 2:1 0", "a 2:3 1:13 1:13 1", "+ 2:3 1:15 1:15 1", "b 2:3 1:17 1:17 1", "y 2:7 2:7 2:7 0"}},
      {object,
       2,
       {"x 2:1 2:1 2:1 0", "a 2:3 1:13 1:13 1", "+ 2:3 1:15 1:15 1", "b 2:3 1:17 1:17 1", "y 2:7 2:7 2:7 0"}},
      {call,
       0,
       {"( 2:1 2:1 2:1 0", "p 2:1 2:1 2:1 0", "q 2:1 2:1 2:1 0", "+ 2:1 2:1 2:1 0", "r 2:1 2:1 2:1 0",
        ") 2:1 2:1 2:1 0"}},
      // Expansion-point tracking gives an argument one place in the map:
      // the last of its tokens is where all of them were spelled.
      {call,
       1,
       {"( 2:1 1:17 1:17 1", "p 2:1 2:5 1:18 1", "q 2:1 2:5 1:18 1", "+ 2:1 1:20 1:20 1", "r 2:1 2:8 1:22 1",
        ") 2:1 1:23 1:23 1"}},
      {call,
       2,
       {"( 2:1 1:17 1:17 1", "p 2:1 2:3 1:18 1", "q 2:1 2:5 1:18 1", "+ 2:1 1:20 1:20 1", "r 2:1 2:8 1:22 1",
        ") 2:1 1:23 1:23 1"}},
      {deep, 0, {"a 2:1 2:1 2:1 0", "b 2:1 2:1 2:1 0"}},
      // The last token of each level's argument is a padding: spelled
      // nowhere, the tokens unwind to the outermost invocation.
      {deep, 1, {"a 2:1 - 1:14 1", "b 2:1 - 1:14 1"}},
      {deep, 2, {"a 2:1 2:601 1:14 300", "b 2:1 2:603 1:14 300"}},
      {through,
       1,
       {"[ 3:1 2:14 2:14 1", "a 3:1 - 2:15 1", "+ 3:1 - 2:15 1", "b 3:1 - 2:15 1", "- 3:1 - 2:15 1", "c 3:1 - 2:15 1",
        "] 3:1 2:16 2:16 1"}},
      {through,
       2,
       {"[ 3:1 2:14 2:14 1", "a 3:1 1:13 2:15 2", "+ 3:1 1:15 2:15 2", "b 3:1 1:17 2:15 2", "- 3:1 1:19 2:15 2",
        "c 3:1 1:21 2:15 2", "] 3:1 2:16 2:16 1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " at level " + std::to_string(c.track));
    EXPECT_EQ(located_tokens(c.text, c.track), c.tokens);
  }
}

// The location of the first diagnostic.
source_location first_diagnostic;

bool keep_location(cpp_reader *, int, int, rich_location *richloc, const char *, va_list *)
{
  if (!first_diagnostic)
    first_diagnostic = richloc->get_loc();
  return true;
}

TEST(ExpansionLocations, DiagnosticsInsideNestedInvocations)
{
  // The paste fails inside P's expansion, in the innermost of 300
  // arguments: its left operand was spelled there and is P's first
  // parameter.
  const std::string text = "#define f(x) x\n#define P(a, b) a ## b\n" + nested("f", 300, "P(+, -)") + "\n";
  for (unsigned char track : {0, 1, 2}) {
    SCOPED_TRACE("level " + std::to_string(track));
    Reader r(LANG_ZUNC17, [&](cpp_options &o) { o.track_macro_expansion = track; });
    cpp_get_callbacks(r.pfile)->diagnostic = keep_location;
    first_diagnostic = 0;
    ASSERT_TRUE(r.start(text));
    std::vector<std::string> tokens;
    for (const cpp_token *t = cpp_get_token(r.pfile); t->kind != CPP_EOF; t = cpp_get_token(r.pfile))
      if (t->kind != CPP_PADDING)
        tokens.push_back(r.describe(t));
    EXPECT_EQ(tokens, (std::vector<std::string>{"PLUS +", "MINUS -"}));
    ASSERT_NE(first_diagnostic, 0u);
    std::string where = line_column(first_diagnostic, RESOLVE_EXPANSION_POINT) + " " +
                        line_column(first_diagnostic, RESOLVE_SPELLING_LOCATION) + " " +
                        line_column(first_diagnostic, RESOLVE_DEFINITION_LOCATION) + " " +
                        std::to_string(expansion_depth(first_diagnostic));
    EXPECT_EQ(where, track == 0 ? "3:1 3:1 3:1 0" : "3:601 3:603 2:17 1");
  }

  // A diagnostic about a token that came out through all 300 expansions
  // is reported where the token was spelled, or (tracking only expansion
  // points, or nothing) where the outermost invocation stands.
  const std::string deep = "#define f(x) x\n" + nested("f", 300, "a b") + "\n";
  for (unsigned char track : {0, 1, 2}) {
    SCOPED_TRACE("level " + std::to_string(track));
    Reader r(LANG_ZUNC17, [&](cpp_options &o) { o.track_macro_expansion = track; });
    ASSERT_TRUE(r.start(deep));
    for (;;) {
      source_location loc = 0;
      const cpp_token *t = cpp_get_token_with_location(r.pfile, &loc);
      if (t->kind == CPP_EOF)
        break;
      if (t->kind != CPP_PADDING)
        cpp_error_with_line(r.pfile, CPP_LEVEL_ERROR, loc, 0, "about %s", cpp_token_as_text(r.pfile, t));
    }
    if (track == 2)
      EXPECT_EQ(r.diags, (std::vector<std::string>{"error 2:601 about a", "error 2:603 about b"}));
    else
      EXPECT_EQ(r.diags, (std::vector<std::string>{"error 2:1 about a", "error 2:1 about b"}));
  }
}

}  // namespace
