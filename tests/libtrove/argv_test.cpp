/*
 * Exercises the argument vector functions: splitting text into words, writing words out again,
 * copying and counting, and replacing @file arguments by the words of the file. Small helpers turn
 * the C vectors into string lists and release them, so that the cases compare plain values.
 * CommandLine holds an argc and argv pair as main would, lets expandargv change it, and frees the
 * vector only if it was replaced. The expansion tests put their response files in a scratch
 * directory, and the death tests match the exit code and message of a child process.
 */
#include <trove/libtrove.h>

#include "testutil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using trove_test::prepare_death_test;
using trove_test::ScratchDir;

namespace {

using Words = std::vector<std::string>;

// A null vector gives an empty list, just like a vector without words. Where the difference
// matters, the pointer itself has to be checked, as the null case of Buildargv does.
Words words_of(char *const *argv)
{
  Words out;
  for (; argv && *argv; argv++)
    out.emplace_back(*argv);
  return out;
}

Words split(const char *text)
{
  char **argv = buildargv(text);
  Words out = words_of(argv);
  freeargv(argv);
  return out;
}

TEST(Buildargv, Words)
{
  struct {
    std::string text;
    Words want;
  } cases[] = {
      {"a 'b c' d\\'e f\\ g", {"a", "b c", "d'e", "f g"}},
      {"a \"b c\" d\\\"e", {"a", "b c", "d\"e"}},
      {"a'b c'd", {"ab cd"}},
      {"'a\"b' \"a'b\"", {"a\"b", "a'b"}},
      {"'\\'' \"\\\"\\\\\"", {"'", "\"\\"}},  // backslashes work inside quotes too
      {"''", {""}},
      {"\"\" x ''", {"", "x", ""}},
      {"", {""}},
      {" \t\n\v\f\r ", {""}},
      {"\n  lead\r\ntrail  \n", {"lead", "trail"}},
      {"a\vb\fc\rd\te", {"a", "b", "c", "d", "e"}},
      {"'unclosed run", {"unclosed run"}},
      {"x \"unclosed 'run", {"x", "unclosed 'run"}},
      {"trailing\\", {"trailing"}},
      {"a\\\nb c\\\\", {"a\nb", "c\\"}},
      {"\xe9t\xe9 \xff", {"\xe9t\xe9", "\xff"}},
      {"@file", {"@file"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split(c.text.c_str()), c.want) << c.text;
  EXPECT_EQ(buildargv(nullptr), nullptr);
}

TEST(Buildargv, ManyWords)
{
  std::string text;
  Words want;
  for (int i = 0; i < 1000; i++) {
    want.push_back("w" + std::to_string(i));
    // Every seventh word ends in a newline and the others in a space, so both separators occur
    // throughout.
    text += want.back() + (i % 7 ? " " : "\n");
  }
  EXPECT_EQ(split(text.c_str()), want);
}

std::string written(char *const *argv, int *status)
{
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  *status = writeargv(argv, f);
  // open_memstream sets buf and len reliably only on a flush or close, so the stream is closed
  // before they are read. The buffer then remains for the caller to free.
  fclose(f);
  std::string out(buf, len);
  free(buf);
  return out;
}

TEST(Writeargv, EscapesWhatTheReaderWouldSplitOn)
{
  char a[] = "a b", b[] = "it's";
  char *two[] = {a, b, nullptr};
  int status;
  EXPECT_EQ(written(two, &status), "a\\ b\nit\\'s\n");
  EXPECT_EQ(status, 0);

  // Everything buildargv treats specially comes back unchanged.
  char c[] = "tab\there", d[] = "new\nline", e[] = "back\\slash", f[] = "\"quoted\"", g[] = "\xe9@x",
       h[] = "cr\rvt\vff\f";
  char *odd[] = {c, d, e, f, g, h, nullptr};
  std::string text = written(odd, &status);
  EXPECT_EQ(split(text.c_str()), words_of(odd));

  // An empty argument is an empty line, which the reader skips.
  char empty[] = "", x[] = "x";
  char *with_empty[] = {empty, x, nullptr};
  EXPECT_EQ(written(with_empty, &status), "\nx\n");
}

TEST(Writeargv, FailedStreams)
{
  char a[] = "a";
  char *argv[] = {a, nullptr};
  EXPECT_EQ(writeargv(argv, nullptr), 1);
  // Opens without trouble but refuses writes, which exercises the error path of a real stream.
  FILE *ro = fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(writeargv(argv, ro), 1);
  fclose(ro);
}

TEST(Argv, DupCountFree)
{
  EXPECT_EQ(countargv(nullptr), 0);
  EXPECT_EQ(dupargv(nullptr), nullptr);
  freeargv(nullptr);
  char a[] = "one", b[] = "";
  char *argv[] = {a, b, nullptr};
  char **copy = dupargv(argv);
  EXPECT_EQ(countargv(copy), 2);
  // The strings are copied along with the vector, so freeargv can release the copy without
  // touching the arrays on the stack.
  EXPECT_NE(copy[0], a);
  EXPECT_EQ(words_of(copy), words_of(argv));
  EXPECT_EQ(copy[2], nullptr);
  freeargv(copy);
}

// A command line as main receives it; remembers its pointers so that a
// test can check that expandargv left it alone.
class CommandLine {
public:
  explicit CommandLine(const Words &args) : store_(args)
  {
    // The pointers lead into store_, so the loop takes references, and store_ must not change
    // afterwards.
    for (auto &s : store_)
      ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
    saved_ = ptrs_;
    argc_ = static_cast<int>(args.size());
    argv_ = ptrs_.data();
  }
  ~CommandLine()
  {
    // Only a vector that expandargv put in place is on the heap. The original one belongs to ptrs_
    // and must not reach freeargv.
    if (argv_ != ptrs_.data())
      freeargv(argv_);
  }
  void expand() { expandargv(&argc_, &argv_); }
  bool replaced() const { return argv_ != ptrs_.data(); }
  // The caller's vector and strings as they were.
  bool untouched(const Words &args) const { return ptrs_ == saved_ && words_of(ptrs_.data()) == args; }
  Words words() const
  {
    // After an expansion the count and the terminating null have to agree, so every reading of the
    // words checks both.
    EXPECT_EQ(argv_[argc_], nullptr);
    EXPECT_EQ(countargv(argv_), argc_);
    return words_of(argv_);
  }
  int argc() const { return argc_; }

private:
  Words store_;
  std::vector<char *> ptrs_, saved_;
  int argc_;
  char **argv_;
};

TEST(Expandargv, ReplacesResponseFilesInPlace)
{
  ScratchDir d;
  std::string f = d.write("f", "a 'b c'\nd\\ e\n");
  Words args = {"prog", "x", "@" + f, "y"};
  CommandLine cl(args);
  cl.expand();
  EXPECT_EQ(cl.words(), (Words{"prog", "x", "a", "b c", "d e", "y"}));
  EXPECT_TRUE(cl.replaced());
  EXPECT_TRUE(cl.untouched(args));
}

TEST(Expandargv, NestedFilesExpandDepthFirst)
{
  ScratchDir d;
  std::string inner = d.write("inner", "2a '2 b'");
  // The inner file is named twice and expands each time at its own position, before the word that
  // follows it.
  std::string outer = d.write("outer", "1 @" + inner + " 3 @" + inner);
  std::string last = d.write("last", "z");
  CommandLine cl({"prog", "@" + outer, "@" + last, "tail"});
  cl.expand();
  EXPECT_EQ(cl.words(), (Words{"prog", "1", "2a", "2 b", "3", "2a", "2 b", "z", "tail"}));
}

TEST(Expandargv, EmptyAndBlankFilesRemoveTheirArgument)
{
  ScratchDir d;
  // Here a blank file contributes no words at all, although buildargv alone would give one empty
  // word. Quoted empty strings do count as words.
  struct {
    const char *content;
    Words want;
  } cases[] = {
      {"", {"prog", "a", "b"}},
      {"  \n\t\r\n  ", {"prog", "a", "b"}},
      {"''", {"prog", "a", "", "b"}},
      {"\"\" ''", {"prog", "a", "", "", "b"}},
  };
  for (const auto &c : cases) {
    std::string f = d.write("f", c.content);
    CommandLine cl({"prog", "a", "@" + f, "b"});
    cl.expand();
    EXPECT_EQ(cl.words(), c.want) << c.content;
    EXPECT_EQ(cl.argc(), static_cast<int>(c.want.size()));
  }
}

TEST(Expandargv, UnreadableArgumentsStayAsWritten)
{
  ScratchDir d;
  std::string missing = d.file("missing");
  // "@" names no file, and "@@" asks for a file called "@". As nothing gets expanded, the original
  // vector itself must remain in use.
  Words args = {"prog", "@", "@" + missing, "@@", "plain", "@"};
  CommandLine cl(args);
  cl.expand();
  EXPECT_FALSE(cl.replaced());
  EXPECT_EQ(cl.words(), args);

  // argv[0] is never examined.
  std::string f = d.write("f", "word");
  CommandLine first({"@" + f});
  first.expand();
  EXPECT_FALSE(first.replaced());

  if (geteuid() != 0) {
    // No read permission (the superuser could read it anyway).
    std::string locked = d.write("locked", "secret");
    chmod(locked.c_str(), 0);
    CommandLine cl2({"prog", "@" + locked});
    cl2.expand();
    EXPECT_EQ(cl2.words(), (Words{"prog", "@" + locked}));
  }
}

TEST(Expandargv, TextEndsAtAZeroByte)
{
  ScratchDir d;
  // The explicit length of 7 keeps the zero byte and the text behind it, which a plain literal
  // would cut off.
  std::string f = d.write("f", std::string("a b\0c d", 7));
  CommandLine cl({"prog", "@" + f});
  cl.expand();
  EXPECT_EQ(cl.words(), (Words{"prog", "a", "b"}));

  std::string g = d.write("g", std::string("\0a", 2));
  CommandLine cl2({"prog", "@" + g, "x"});
  cl2.expand();
  EXPECT_EQ(cl2.words(), (Words{"prog", "x"}));
}

TEST(Expandargv, HugeSparseFileIsReadOnlyUpToItsText)
{
  ScratchDir d;
  std::string f = d.write("huge", "big 'file'");
  // 16 GiB on paper, almost nothing on disk or in memory.
  std::error_code ec;
  // Growing the file fills it with zero bytes, so its text ends right after the quoted word.
  std::filesystem::resize_file(f, std::uintmax_t(16) << 30, ec);
  if (ec)
    GTEST_SKIP() << "no sparse files here: " << ec.message();
  CommandLine cl({"prog", "@" + f, "after"});
  cl.expand();
  EXPECT_EQ(cl.words(), (Words{"prog", "big", "file", "after"}));
}

TEST(Expandargv, SpecialFilesDoNotHang)
{
  // A character device reports no size: nothing to read.
  CommandLine cl({"prog", "@/dev/null", "x"});
  cl.expand();
  EXPECT_EQ(cl.words(), (Words{"prog", "x"}));
}

TEST(Expandargv, JustBelowTheLimitOfAtArguments)
{
  // Unreadable @-arguments count too: 1999 of them are accepted.
  Words args = {"prog"};
  for (int i = 0; i < 1999; i++)
    args.push_back("@no/such/file/" + std::to_string(i));
  CommandLine cl(args);
  cl.expand();
  EXPECT_EQ(cl.words(), args);
}

// A death-test child cannot unwind its scratch directory; it removes it
// on the way out instead.
std::string g_child_dir;
void remove_child_dir()
{
  std::error_code ec;
  std::filesystem::remove_all(g_child_dir, ec);
}

TEST(ExpandargvDeathTest, TooManyAtArguments)
{
  prepare_death_test();
  // The pattern is anchored at both ends, so the message must be the only output on stderr. Its
  // "prog" is the argv[0] of the command line.
  EXPECT_EXIT(
      {
        Words args = {"prog"};
        for (int i = 0; i < 2000; i++)
          args.push_back("@no/such/file/" + std::to_string(i));
        CommandLine cl(args);
        cl.expand();
      },
      testing::ExitedWithCode(1), "^prog: error: too many @-files encountered\n$");
}

TEST(ExpandargvDeathTest, SelfIncludingFile)
{
  prepare_death_test();
  ScratchDir d;
  // The path is needed before the file exists, because the file has to mention itself. Each
  // expansion then brings in one more @-argument, and only the limit ends the process.
  std::string f = d.file("self");
  d.write("self", "x @" + f);
  EXPECT_EXIT(
      {
        g_child_dir = d.path();
        _xexit_cleanup = remove_child_dir;
        CommandLine cl({"prog", "@" + f});
        cl.expand();
      },
      testing::ExitedWithCode(1), "^prog: error: too many @-files encountered\n$");
}

TEST(ExpandargvDeathTest, Directory)
{
  prepare_death_test();
  ScratchDir d;
  // The directory is named from within a response file, so the check has to cover nested arguments
  // too.
  std::string inner = d.write("names-dir", "before @" + d.path());
  EXPECT_EXIT(
      {
        g_child_dir = d.path();
        _xexit_cleanup = remove_child_dir;
        CommandLine cl({"velk", "@" + inner});
        cl.expand();
      },
      testing::ExitedWithCode(1), "^velk: error: @-file refers to a directory\n$");
}

}  // namespace
