// The file questions a client may ask after (or while) reading: whether a
// header was included, and before which location; the buffer stack and
// its files; file changes the client makes; a default include that is
// missing; a scan without output; the registered pragmas' names saved and
// restored.
#include "cpp_test.h"

#include <cstdlib>
#include <ctime>
#include <utime.h>

namespace {

// Both headers exist on disk but only a.h is included, so the answers must come from what was read
// and not from what the directory holds.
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
  // Clearing the cache also drops the record that a.h was read, so questions about included files
  // have to come before this call.
  cpp_clear_file_cache(r.pfile);
  EXPECT_FALSE(cpp_included(r.pfile, "a.h"));
}

// Every file change as "reason file:line sysp".
std::vector<std::string> *changes;

// A plain function cannot capture the test's vector, so it writes through changes, which must
// point to a live vector before the first file change. A null map has no name or line to show and
// adds no entry.
void record_change(cpp_reader *, const line_map_ordinary *map)
{
  if (map)
    changes->push_back(std::to_string(map->reason) + " " + lbasename(map->file_name) + ":" +
                       std::to_string(map->first_line) + " " + std::to_string(map->sysp));
}

TEST(Files, BufferStackAndFileChangesOfTheClient)
{
  std::vector<std::string> seen;
  changes = &seen;
  cpp_test::Reader r(LANG_ZUNC17);
  // Installed before start, because entering the main file is itself a change: "0 t.c:1 0" is the
  // first entry expected below.
  cpp_get_callbacks(r.pfile)->file_changed = record_change;
  r.dir().write("a.h", "a\nb\nc\n");
  ASSERT_TRUE(r.start("#include \"a.h\"\nm\n"));

  // Inside a.h, over the main file.
  EXPECT_EQ(r.describe(cpp_get_token(r.pfile)), "NAME a");
  cpp_buffer *header = cpp_get_buffer(r.pfile);
  _cpp_file *file = cpp_get_file(header);
  EXPECT_STREQ(lbasename(cpp_get_path(file)), "a.h");
  EXPECT_STREQ(_cpp_get_file_name(file), "a.h");
  // Three letters and three newlines make 6 bytes.
  EXPECT_EQ(_cpp_get_file_stat(file)->st_size, 6);
  ASSERT_NE(cpp_get_dir(file), nullptr);
  // The pieces are joined with no separator between them, so the directory's name has to carry its
  // own trailing one.
  EXPECT_EQ(std::string(cpp_get_dir(file)->name, cpp_get_dir(file)->len) + "a.h", std::string(cpp_get_path(file)));
  cpp_buffer *main_buffer = cpp_get_prev(header);
  ASSERT_NE(main_buffer, nullptr);
  EXPECT_STREQ(lbasename(cpp_get_path(cpp_get_file(main_buffer))), "t.c");
  // The main file is the bottom of the stack, and nothing lies under it.
  EXPECT_EQ(cpp_get_prev(main_buffer), nullptr);

  // The rest of a.h is a system header with C linkage, then renamed.
  EXPECT_FALSE(cpp_in_system_header(r.pfile));
  // The two arguments are the system-header and the C-linkage flag. Together they give sysp 2; in
  // the second call below the first flag is 0, and the linkage flag alone leaves sysp at 0.
  cpp_make_system_header(r.pfile, 1, 1);
  EXPECT_EQ(r.describe(cpp_get_token(r.pfile)), "NAME b");
  EXPECT_EQ(header->sysp, 2);
  EXPECT_TRUE(cpp_in_system_header(r.pfile));
  cpp_make_system_header(r.pfile, 0, 1);
  EXPECT_EQ(header->sysp, 0);
  cpp_change_file(r.pfile, LC_RENAME, "other.h");
  EXPECT_EQ(r.describe(cpp_get_token(r.pfile)), "NAME c");
  EXPECT_EQ(r.tokens(), std::vector<std::string>{"NAME m"});
  EXPECT_EQ(seen, (std::vector<std::string>{"0 t.c:1 0", "0 a.h:1 0", "2 a.h:1 2", "2 a.h:2 0", "2 other.h:1 0",
                                            "1 t.c:2 0"}));
  for (auto &d : r.diags)
    ADD_FAILURE() << d;
  // The vector is local to this test, so the global must not keep pointing at it.
  changes = nullptr;
}

TEST(Files, MissingDefaultIncludeIsSilent)
{
  // The chain outlives the reader, which frees its records at the end.
  cpp_dir dir = {};
  // Declared before the reader for the same reason as dir: dir.name points into this string's
  // buffer, so the string must neither change nor die while the reader uses the chain. Its value
  // can only be set later, since the path comes from the reader.
  std::string name;
  cpp_test::Reader r(LANG_ZUNC17);
  name = r.dir().path();
  dir.name = name.data();
  // One directory serves as both the quote and the bracket chain, and its zeroed next pointer ends
  // the search after it.
  cpp_set_include_chains(r.pfile, &dir, &dir, 0);
  ASSERT_TRUE(r.start("int x;\n"));
  // The failed push must leave the main file's buffer as it was, which the token check at the end
  // confirms.
  EXPECT_FALSE(cpp_push_default_include(r.pfile, "no-such-default.h"));
  for (auto &d : r.diags)
    ADD_FAILURE() << d;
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
  // The expected string is in local time, so the zone is fixed to UTC before anything is
  // formatted.
  setenv("TZ", "UTC", 1);
  tzset();
  cpp_test::Reader r(LANG_ZUNC17);
  std::string h = r.dir().write("h.h", "__TIMESTAMP__\n");
  utimbuf times = {1000000000, 1000000000};
  // The time has to be set after the write, which would otherwise replace it, and before the
  // header is read. 1000000000 seconds after the epoch is 01:46:40 on 9 September 2001 in UTC.
  ASSERT_EQ(utime(h.c_str(), &times), 0);
  ASSERT_TRUE(r.start("#include \"h.h\"\n", true));
  EXPECT_EQ(r.tokens(), (std::vector<std::string>{"STRING \"Sun Sep  9 01:46:40 2001\""}));
  for (auto &d : r.diags)
    ADD_FAILURE() << d;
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
  for (auto &d : r.diags)
    ADD_FAILURE() << d;
}

// Misuse of the registration interface is an internal error that
// registers nothing.
TEST(Files, PragmaRegistrationErrors)
{
  cpp_test::Reader r(LANG_ZUNC17);
  cpp_register_pragma(r.pfile, nullptr, "null", nullptr, false);
  cpp_register_deferred_pragma(r.pfile, nullptr, "expanded", 1, false, true);
  // This valid registration fixes namespace "zone" as one without name expansion, which is what
  // makes the next call a mismatch. Swapping the two would make "plain" the rejected one.
  cpp_register_deferred_pragma(r.pfile, "zone", "plain", 2, false, false);
  cpp_register_deferred_pragma(r.pfile, "zone", "other", 3, false, true);
  ASSERT_EQ(r.diags.size(), 3u);
  EXPECT_EQ(r.diags[0], "ice registering pragma with NULL handler");
  EXPECT_EQ(r.diags[1], "ice registering pragma \"expanded\" with name expansion and no namespace");
  EXPECT_EQ(r.diags[2], "ice registering pragmas in namespace \"zone\" with mismatched name expansion");
  r.diags.clear();
  ASSERT_TRUE(r.start("#pragma null\n#pragma expanded\n#pragma zone other\n#pragma zone plain\n"));
  const cpp_token *t = cpp_get_token(r.pfile);
  while (t->kind == CPP_PADDING)
    t = cpp_get_token(r.pfile);
  ASSERT_EQ(t->kind, CPP_PRAGMA);
  EXPECT_EQ(t->value.pragma_kind, 2u);
  for (auto &d : r.diags)
    ADD_FAILURE() << d;
}

}  // namespace
