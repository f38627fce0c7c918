// The file list of a precompiled header: written from the files a
// compilation read, read back, and used to skip headers that the
// precompiled header already holds; a damaged list is refused whole.
#include "cpp_test.h"

#include <cstdint>

using cpp_test::join;
using cpp_test::Reader;

namespace {

std::string file_bytes(FILE *f)
{
  std::string s;
  rewind(f);
  int c;
  while ((c = getc(f)) != EOF)
    s += static_cast<char>(c);
  return s;
}

FILE *stream_of(const std::string &bytes)
{
  FILE *f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

const char ONCE_H[] = "#pragma once\nint a;\n";
const char PLAIN_H[] = "int b;\n";

// The list of a compilation that read a once-only header and a plain one.
std::string saved_list()
{
  Reader r(LANG_ZUNC17);
  r.dir().write("a.h", ONCE_H);
  r.dir().write("b.h", PLAIN_H);
  EXPECT_TRUE(r.start("#include \"a.h\"\n#include \"b.h\"\n"));
  EXPECT_EQ(join(r.tokens()), "NAME int | NAME a | SEMICOLON ; | NAME int | NAME b | SEMICOLON ;");
  FILE *f = tmpfile();
  EXPECT_TRUE(_cpp_save_file_entries(r.pfile, f));
  std::string bytes = file_bytes(f);
  fclose(f);
  return bytes;
}

// What a second compilation reads of copies of those headers under other
// names, after loading each list given (with the result expected).
std::string tokens_with_copies(const std::vector<std::pair<std::string, bool>> &lists)
{
  Reader r(LANG_ZUNC17, [](cpp_options &o) { o.warn_deprecated = 0; });
  for (const auto &[bytes, ok] : lists) {
    FILE *f = stream_of(bytes);
    EXPECT_EQ(_cpp_read_file_entries(r.pfile, f), ok);
    fclose(f);
  }
  r.dir().write("a2.h", ONCE_H);
  r.dir().write("b2.h", PLAIN_H);
  r.dir().write("b3.h", PLAIN_H);
  EXPECT_TRUE(r.start("#include \"a2.h\"\n#include \"b2.h\"\n#import \"b3.h\"\n"));
  return join(r.tokens());
}

// Without a list the import still finds that it has the contents of the
// header included before it.
const char ALL_TOKENS[] = "NAME int | NAME a | SEMICOLON ; | NAME int | NAME b | SEMICOLON ;";

TEST(PrecompiledHeaders, FileListsSkipWhatTheHeaderHolds)
{
  std::string list = saved_list();
  // The main file and the two headers, sorted, one of them once-only.
  ASSERT_EQ(list.size(), 16u + 3 * 32);
  uint64_t count;
  memcpy(&count, list.data(), sizeof count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(list[8], 1);
  for (size_t i = 0; i + 1 < count; i++)
    EXPECT_LT(memcmp(list.data() + 16 + 32 * i, list.data() + 16 + 32 * (i + 1), 32), 0);

  // The once-only header is skipped, the plain one entered when included
  // and skipped when imported.
  EXPECT_EQ(tokens_with_copies({{list, true}}), "NAME int | NAME b | SEMICOLON ;");

  // A count beyond what the file holds, and a list cut short, are refused
  // and leave the loaded list as it was.
  std::string too_many = list;
  uint64_t lie = 1000000000000ULL;
  memcpy(&too_many[0], &lie, sizeof lie);
  EXPECT_EQ(tokens_with_copies(
                {{list, true}, {too_many, false}, {list.substr(0, 16 + 32 + 5), false}, {list.substr(0, 10), false}}),
            "NAME int | NAME b | SEMICOLON ;");

  // An empty list holds nothing.
  EXPECT_EQ(tokens_with_copies({{list, true}, {std::string(16, '\0'), true}}), ALL_TOKENS);
}

TEST(PrecompiledHeaders, TheLoadedListBelongsToItsReader)
{
  std::string list = saved_list();
  Reader loaded(LANG_ZUNC17);
  FILE *f = stream_of(list);
  ASSERT_TRUE(_cpp_read_file_entries(loaded.pfile, f));
  fclose(f);
  EXPECT_EQ(tokens_with_copies({}), ALL_TOKENS);
}

}  // namespace
