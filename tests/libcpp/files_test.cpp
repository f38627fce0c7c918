// The file questions a client may ask after (or while) reading: whether a
// header was included, and before which location; a default include that
// is missing; a scan without output; the registered pragmas' names saved
// and restored.
#include "cpp_test.h"

#include <cstdlib>
#include <ctime>
#include <utime.h>

namespace {

TEST(Files, IncludedAndIncludedBefore)
{
  cpp_test::Reader r(LANG_ZUNC17);
  r.dir().write("a.h", "int a;\n");
  r.dir().write("b.h", "int b;\n");
  ASSERT_TRUE(r.start("int x;\n#include \"a.h\"\nint y;\n"));
  // The main file's directory is the quote chain's start.
  r.tokens();
  EXPECT_TRUE(cpp_included(r.pfile, "a.h"));
  EXPECT_FALSE(cpp_included(r.pfile, "b.h"));
  EXPECT_TRUE(cpp_included_before(r.pfile, "a.h", r.pfile->line_table->highest_line));
  EXPECT_FALSE(cpp_included_before(r.pfile, "a.h", BUILTINS_LOCATION));
  EXPECT_TRUE(r.diags.empty());
  cpp_clear_file_cache(r.pfile);
  EXPECT_FALSE(cpp_included(r.pfile, "a.h"));
}

TEST(Files, MissingDefaultIncludeIsSilent)
{
  // The chain outlives the reader, which frees its records at the end.
  cpp_dir dir = {};
  std::string name;
  cpp_test::Reader r(LANG_ZUNC17);
  name = r.dir().path();
  dir.name = name.data();
  cpp_set_include_chains(r.pfile, &dir, &dir, 0);
  ASSERT_TRUE(r.start("int x;\n"));
  EXPECT_FALSE(cpp_push_default_include(r.pfile, "no-such-default.h"));
  for (auto &d : r.diags) ADD_FAILURE() << d;
  EXPECT_EQ(r.tokens(), (std::vector<std::string>{"NAME int", "NAME x", "SEMICOLON ;"}));
}

TEST(Files, ScanWithoutOutputRunsTheDirectives)
{
  cpp_test::Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("#define X 1\nX y\n#ifdef X\n#define Y\n#endif\n"));
  cpp_scan_nooutput(r.pfile);
  EXPECT_TRUE(cpp_defined(r.pfile, reinterpret_cast<const unsigned char *>("X"), 1));
  EXPECT_TRUE(cpp_defined(r.pfile, reinterpret_cast<const unsigned char *>("Y"), 1));
  EXPECT_TRUE(r.tokens().empty());
}

TEST(Files, TimestampIsTheFilesModificationTime)
{
  setenv("TZ", "UTC", 1);
  tzset();
  cpp_test::Reader r(LANG_ZUNC17);
  std::string h = r.dir().write("h.h", "__TIMESTAMP__\n");
  utimbuf times = {1000000000, 1000000000};
  ASSERT_EQ(utime(h.c_str(), &times), 0);
  ASSERT_TRUE(r.start("#include \"h.h\"\n", true));
  EXPECT_EQ(r.tokens(), (std::vector<std::string>{"STRING \"Sun Sep  9 01:46:40 2001\""}));
  for (auto &d : r.diags) ADD_FAILURE() << d;
}

void handler(cpp_reader *) {}

TEST(Files, PragmaNamesSavedAndRestored)
{
  cpp_test::Reader r(LANG_ZUNC17);
  cpp_register_pragma(r.pfile, "zone", "first", handler, false);
  cpp_register_deferred_pragma(r.pfile, nullptr, "second", 7, false, false);
  char **saved = _cpp_save_pragma_names(r.pfile);
  _cpp_restore_pragma_names(r.pfile, saved);
  ASSERT_TRUE(r.start("#pragma second\n"));
  const cpp_token *t = cpp_get_token(r.pfile);
  ASSERT_EQ(t->kind, CPP_PRAGMA);
  EXPECT_EQ(t->value.pragma_kind, 7u);
  for (auto &d : r.diags) ADD_FAILURE() << d;
}

}  // namespace
