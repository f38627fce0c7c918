// Process execution: single programs and pipelines, where each stage's
// output and standard error go, temporary files, path search, statuses,
// signals and times, and the error texts of pex_run.  The child program is
// our own pexkid (tests/libsupport/kid/).
#include <support/pex.h>
#include <trove/libtrove.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared here so that a test can check that starting a child leaves the caller's environment
// pointer alone.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with its contents afterwards.
class Scratch {
public:
  Scratch()
  {
    // mkdtemp replaces the six X in place, so the template must be a writable string; it then
    // holds the real directory name.
    std::string tmpl = (fs::temp_directory_path() / "pex-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
      ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~Scratch()
  {
    // The error_code form of remove_all reports failure without throwing on that account, as suits
    // a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

  // The names in the directory, sorted.
  std::vector<std::string> names() const
  {
    std::vector<std::string> v;
    for (const auto &e : fs::directory_iterator(path_))
      v.push_back(e.path().filename().string());
    // The order of directory_iterator is unspecified; sorting lets tests compare whole lists and
    // rely on positions.
    std::sort(v.begin(), v.end());
    return v;
  }

private:
  std::string path_;
};

std::string read_file(const std::string &name)
{
  // A file that cannot be opened reads as an empty string, so a missing output shows up as a
  // failed comparison in the test.
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string &name, const std::string &text)
{
  // Existing contents are replaced. The temporary stream is closed at the end of this statement,
  // so the text is on file before any child is started.
  std::ofstream(name, std::ios::binary) << text;
}

std::string read_stream(FILE *f)
{
  std::string s;
  char buf[256];
  size_t n;
  // On a pipe this returns only when every writer has closed its end, so it also waits for the
  // child to finish writing.
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  return s;
}

// An argument vector for pexkid: status, mode and the mode's arguments.
class Args {
public:
  Args(std::initializer_list<std::string> words) : words_{PEXKID}
  {
    // All words go in before any pointer is taken: growing the vector may move the strings, and
    // the text of a short string moves with it. For the same reason a copied Args would still
    // point into the strings of the one it was copied from.
    words_.insert(words_.end(), words);
    for (auto &w : words_)
      ptrs_.push_back(w.data());
    // The exec family finds the end of an argument vector by its null pointer.
    ptrs_.push_back(nullptr);
  }
  char *const *argv() const { return ptrs_.data(); }

private:
  std::vector<std::string> words_;
  std::vector<char *> ptrs_;
};

// Runs one stage and expects it to start.
void run_ok(pex_pipeline *px, int flags, const Args &a, const char *out = nullptr, const char *errname = nullptr,
            const char *exe = PEXKID)
{
  // Callers mostly pass a temporary Args, which is gone once the call statement ends, so the
  // vector only has to last until pex_run returns.
  int err = -1;
  const char *msg = pex_run(px, flags, exe, a.argv(), out, errname, &err);
  // Null means success. The streamed text is evaluated only on failure, when msg is not null; the
  // ASSERT then leaves run_ok but not the test that called it.
  ASSERT_EQ(msg, nullptr) << msg << " (" << strerror(err) << ")";
}

// Collects every status and frees the pipeline (pex_free alone would
// terminate children still running).
std::vector<int> finish(pex_pipeline *px)
{
  // The count is taken from the pipeline, so every started child is waited for before pex_free.
  // The -1 entries show up if a status is never filled in.
  std::vector<int> st(static_cast<size_t>(px->child_count), -1);
  EXPECT_EQ(pex_get_status(px, px->child_count, st.data()), 1);
  pex_free(px);
  return st;
}

// Gives -1 for a child that was ended by a signal, which no real exit code from 0 to 255 can be
// confused with.
int exit_code(int status)
{
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Pex, SingleProgramToNamedOutput)
{
  Scratch s;
  std::string out = s.file("out");
  pex_pipeline *px = pex_init(0, "tester", nullptr);
  // pexkid exits with its first argument, so 4 proves that the status comes from this child and is
  // not a default 0.
  run_ok(px, PEX_LAST_STAGE, Args{"4", "echo", "one", "two"}, out.c_str());
  int status = -1;
  ASSERT_EQ(pex_get_status(px, 1, &status), 1);
  pex_free(px);
  EXPECT_EQ(exit_code(status), 4);
  EXPECT_EQ(read_file(out), "one two\n");
}

// Three stages, each reading the previous one's output; the statuses come
// back in starting order, and nothing of the stages is left behind.
TEST(Pex, ThreeStagePipelines)
{
  // The three rounds connect the stages by pipes, by temporary files that are removed, and by
  // temporary files that are kept.
  for (int mode : {PEX_USE_PIPES, 0, PEX_SAVE_TEMPS}) {
    SCOPED_TRACE(mode);
    Scratch s;
    std::string base = s.file("stage");
    std::string out = s.file("result");
    pex_pipeline *px = pex_init(mode, "tester", base.c_str());
    run_ok(px, 0, Args{"1", "echo", "hello", "world"});
    run_ok(px, 0, Args{"2", "upper"});
    if (!(mode & PEX_USE_PIPES)) {
      // A file can be read to its proper end only after its writer has finished, so starting the
      // second stage first waits for the first one. Stages joined by pipes run side by side, and
      // the count is not checked for them.
      EXPECT_EQ(px->waited_count, 1) << "the second stage waits for the first";
    }
    run_ok(px, PEX_LAST_STAGE, Args{"3", "tag", "T"}, out.c_str());
    int st[3] = {-1, -1, -1};
    ASSERT_EQ(pex_get_status(px, 3, st), 1);
    EXPECT_EQ(exit_code(st[0]), 1);
    EXPECT_EQ(exit_code(st[1]), 2);
    EXPECT_EQ(exit_code(st[2]), 3);
    // Temporary files are cleaned up by the time this returns, so the directory is listed only
    // afterwards.
    pex_free(px);
    EXPECT_EQ(read_file(out), "T:HELLO WORLD\n");
    std::vector<std::string> names = s.names();
    if (mode & PEX_SAVE_TEMPS) {
      // Two files lie between three stages, and the last stage writes to the named result. Each
      // kept name is "stage" plus six characters, 5 + 6 = 11, and "result" sorts before both.
      ASSERT_EQ(names.size(), 3u);
      EXPECT_EQ(names[0], "result");
      for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(names[i].size(), 11u) << names[i];
        EXPECT_EQ(names[i].rfind("stage", 0), 0u) << names[i];
      }
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"result"});
    }
  }
}

// The base is the template itself when it ends in six X, else it gets six
// more.
TEST(Pex, TemporaryNamesFromTheBase)
{
  // length is that of the finished name: "keepXXXXXX" keeps its 10 characters, while "abXXXXX" has
  // only five X, so it counts as plain text and grows to 7 + 6 = 13.
  struct Case {
    const char *base;
    size_t length;
    const char *begins;
  } cases[] = {
      {"keepXXXXXX", 10, "keep"}, {"XXXXXX", 6, ""}, {"abXXXXX", 13, "abXXXXX"}, {"ab", 8, "ab"},
      {"stage.", 12, "stage."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.base);
    Scratch s;
    std::string base = s.file(c.base);
    pex_pipeline *px = pex_init(PEX_SAVE_TEMPS, "tester", base.c_str());
    // The stage is not marked as the last and has no output name, so its output goes to a
    // temporary file named from the base; pex_read_output then opens that file.
    run_ok(px, 0, Args{"0", "echo", "x"});
    FILE *f = pex_read_output(px, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "x\n");
    pex_free(px);
    std::vector<std::string> names = s.names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), c.length) << names[0];
    EXPECT_EQ(names[0].rfind(c.begins, 0), 0u) << names[0];
  }
}

// A stage's output file in temporary-file mode: a new file in the
// temporary directory without a base, and the base or the temporary
// directory followed by the output name as a suffix.
TEST(Pex, StageOutputNames)
{
  Scratch s;
  const std::string base = s.file("base");
  // The expected names append "cc" directly, so the directory text must already end in its
  // separator.
  const std::string tmp = choose_tmpdir();
  struct Case {
    const char *base;
    int flags;
    const char *outname;
    std::string begins, ends;
    // Counts the six characters filled in for uniqueness: "cc" plus six makes 8, and ".s" after
    // that makes 10. With a base nothing is made unique, so only the 2 characters of ".s" are
    // added.
    size_t length;
  } cases[] = {
      {nullptr, 0, nullptr, tmp + "cc", "", tmp.size() + 8},
      {nullptr, PEX_OUTPUT_SUFFIX, ".s", tmp + "cc", ".s", tmp.size() + 10},
      {base.c_str(), PEX_OUTPUT_SUFFIX, ".s", base + ".s", "", base.size() + 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.outname ? c.outname : "(none)");
    pex_pipeline *px = pex_init(PEX_SAVE_TEMPS, "tester", c.base);
    run_ok(px, c.flags, Args{"0", "echo", "x"}, c.outname);
    ASSERT_NE(px->next_input_name, nullptr);
    // The name is copied while the pipeline exists, because it is needed again after pex_free to
    // read and remove the file.
    const std::string name = px->next_input_name;
    EXPECT_EQ(name.rfind(c.begins, 0), 0u) << name;
    EXPECT_EQ(name.size(), c.length) << name;
    // The size is compared first, since the unsigned subtraction would wrap for a name shorter
    // than the suffix.
    EXPECT_TRUE(name.size() >= c.ends.size() && name.compare(name.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
        << name;
    FILE *f = pex_read_output(px, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "x\n");
    pex_free(px);
    EXPECT_EQ(read_file(name), "x\n");  // kept
    // In the cases without a base the file lies in the system's temporary directory, out of reach
    // of Scratch, so it is removed by hand.
    unlink(name.c_str());
  }
}

TEST(Pex, OutputSuffixAndAppend)
{
  Scratch s;
  std::string base = s.file("base");
  pex_pipeline *px = pex_init(0, "tester", base.c_str());
  // With PEX_OUTPUT_SUFFIX the output argument is not a file name of its own but is added to the
  // base, giving base.out.
  run_ok(px, PEX_LAST_STAGE | PEX_OUTPUT_SUFFIX, Args{"0", "echo", "a"}, ".out");
  finish(px);
  EXPECT_EQ(read_file(base + ".out"), "a\n");

  std::string out = s.file("log");
  write_file(out, "old\n");
  px = pex_init(0, "tester", nullptr);
  run_ok(px, PEX_LAST_STAGE | PEX_APPEND_STDOUT, Args{"0", "echo", "new"}, out.c_str());
  finish(px);
  EXPECT_EQ(read_file(out), "old\nnew\n");
  px = pex_init(0, "tester", nullptr);
  // The same file without the append flag: the two earlier lines must be gone, which shows that
  // opening truncates it.
  run_ok(px, PEX_LAST_STAGE, Args{"0", "echo", "fresh"}, out.c_str());
  finish(px);
  EXPECT_EQ(read_file(out), "fresh\n");
}

TEST(Pex, StandardErrorToFileOrStdout)
{
  Scratch s;
  std::string out = s.file("out"), err = s.file("err");
  write_file(err, "old\n");
  pex_pipeline *px = pex_init(0, "tester", nullptr);
  // Only standard error is appended. The output file is new, and the old line in the error file
  // has to survive.
  run_ok(px, PEX_LAST_STAGE | PEX_APPEND_STDERR, Args{"0", "both", "to-out", "to-err"}, out.c_str(), err.c_str());
  finish(px);
  EXPECT_EQ(read_file(out), "to-out\n");
  EXPECT_EQ(read_file(err), "old\nto-err\n");

  px = pex_init(0, "tester", nullptr);
  // Both streams end in the one output file, in the order in which the child wrote them.
  run_ok(px, PEX_LAST_STAGE | PEX_STDERR_TO_STDOUT, Args{"0", "both", "o", "e"}, out.c_str());
  finish(px);
  EXPECT_EQ(read_file(out), "o\ne\n");
}

TEST(Pex, StandardErrorToPipe)
{
  Scratch s;
  std::string out = s.file("out");
  pex_pipeline *px = pex_init(0, "tester", nullptr);
  run_ok(px, PEX_LAST_STAGE | PEX_STDERR_TO_PIPE, Args{"0", "both", "visible", "piped"}, out.c_str());
  FILE *f = pex_read_err(px, 0);
  ASSERT_NE(f, nullptr);
  // Reading to the end before asking for the status means that the child cannot be stuck writing
  // to a full pipe while the parent waits for it.
  EXPECT_EQ(read_stream(f), "piped\n");
  EXPECT_EQ(pex_read_err(px, 0), nullptr) << "the pipe is handed out once";
  finish(px);
  EXPECT_EQ(read_file(out), "visible\n");
}

// The texts of pex_run that need no system failure.
TEST(Pex, MisuseTexts)
{
  Scratch s;
  std::string err = s.file("err");
  int e = -1;

  std::string o = s.file("o");
  pex_pipeline *px = pex_init(PEX_USE_PIPES, "tester", nullptr);
  // PEX_LAST_STAGE closes the pipeline to further programs, and that is what the next call runs
  // into.
  run_ok(px, PEX_LAST_STAGE, Args{"0", "echo"}, o.c_str());
  Args again{"0", "echo"};
  EXPECT_STREQ(pex_run(px, 0, PEXKID, again.argv(), nullptr, nullptr, &e), "pipeline already complete");
  // Misuse is no system error, so pex_run must store 0. e holds -1 before each call, which proves
  // that the 0 was written.
  EXPECT_EQ(e, 0);
  // The refused call added no child, so there is one status and not two.
  EXPECT_EQ(finish(px).size(), 1u);

  px = pex_init(PEX_USE_PIPES, "tester", nullptr);
  e = -1;
  EXPECT_STREQ(pex_run(px, PEX_STDERR_TO_PIPE, PEXKID, again.argv(), nullptr, err.c_str(), &e),
               "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
  EXPECT_EQ(e, 0);
  // The refusal above left the pipeline usable, and the same stage starts once the error file name
  // is dropped.
  run_ok(px, PEX_STDERR_TO_PIPE, Args{"0", "echo", "x"});
  e = -1;
  // A pipe for standard error is allowed on the final stage only. The stage before asked for one,
  // so this second stage makes that request invalid, although its own flags are fine.
  EXPECT_STREQ(pex_run(px, PEX_LAST_STAGE, PEXKID, again.argv(), nullptr, nullptr, &e),
               "PEX_STDERR_TO_PIPE used in the middle of pipeline");
  EXPECT_EQ(e, 0);
  // The one child that did start was never waited for, so this call also has to end it and collect
  // it.
  pex_free(px);

  std::string bad_base = s.file("no-such-dir/base");
  px = pex_init(0, "tester", bad_base.c_str());
  e = -1;
  // The base names a directory that does not exist, so no temporary file can be made there. This
  // text also comes with error number 0.
  EXPECT_STREQ(pex_run(px, 0, PEXKID, again.argv(), nullptr, nullptr, &e), "could not create temporary file");
  EXPECT_EQ(e, 0);
  pex_free(px);
}

// The texts of pex_run for failed opens, with the system's error number.
TEST(Pex, OpenFailures)
{
  Scratch s;
  std::string missing = s.file("no-such-dir/file");
  Args a{"0", "echo", "x"};
  int e = 0;

  pex_pipeline *px = pex_init(0, "tester", nullptr);
  EXPECT_STREQ(pex_run(px, PEX_LAST_STAGE, PEXKID, a.argv(), missing.c_str(), nullptr, &e),
               "open temporary output file");
  // The directory is missing, not just the file, so opening for writing cannot create it and fails
  // with ENOENT.
  EXPECT_EQ(e, ENOENT);
  pex_free(px);

  px = pex_init(0, "tester", nullptr);
  e = 0;
  EXPECT_STREQ(pex_run(px, PEX_LAST_STAGE, PEXKID, a.argv(), nullptr, missing.c_str(), &e), "open error file");
  EXPECT_EQ(e, ENOENT);
  pex_free(px);

  // The previous stage's output vanished before the next stage opened it.
  std::string mid = s.file("mid");
  px = pex_init(PEX_SAVE_TEMPS, "tester", nullptr);
  run_ok(px, 0, a, mid.c_str());
  int st;
  // The first stage has ended before its output is removed, so all that can go wrong in the next
  // call is opening the file.
  ASSERT_EQ(pex_get_status(px, 1, &st), 1);
  ASSERT_EQ(unlink(mid.c_str()), 0);
  e = 0;
  EXPECT_STREQ(pex_run(px, PEX_LAST_STAGE, PEXKID, a.argv(), nullptr, nullptr, &e), "open temporary file");
  EXPECT_EQ(e, ENOENT);
  pex_free(px);

  // Writes to /dev/full fail with ENOSPC. The check skips this part on systems that lack the
  // device.
  if (access("/dev/full", W_OK) == 0) {
    px = pex_init(0, "tester", nullptr);
    FILE *in = pex_input_file(px, 0, "/dev/full");
    ASSERT_NE(in, nullptr);
    // The short text only lands in the stdio buffer, so no error appears here. It comes out when
    // pex_run closes the input stream and the buffer is written.
    fputs("does not fit\n", in);
    e = 0;
    EXPECT_STREQ(pex_run(px, PEX_LAST_STAGE, PEXKID, a.argv(), nullptr, nullptr, &e), "closing pipeline input file");
    EXPECT_EQ(e, ENOSPC);
    pex_free(px);
  }
}

// A program that cannot be run: the child reports and exits with 255.
TEST(Pex, ErrorTryingToExec)
{
  Scratch s;
  std::string err = s.file("err");
  std::string plain = s.file("plain");
  // The file is created without execute permission, so execv fails with EACCES before its contents
  // matter.
  write_file(plain, "not a program\n");
  struct Case {
    std::string exe;
    int flags;
    std::string message;
  } cases[] = {
      {"korvel-no-such-program", PEX_SEARCH_PATH, "execvp: " + std::string(strerror(ENOENT))},
      {s.file("missing"), 0, "execv: " + std::string(strerror(ENOENT))},
      {plain, 0, "execv: " + std::string(strerror(EACCES))},
  };
  // The PATH given to the child holds only a directory that does not exist, so the search must end
  // in ENOENT whatever the caller's own PATH contains.
  char *const path_env[] = {const_cast<char *>("PATH=/korvel-nowhere"), nullptr};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exe);
    pex_pipeline *px = pex_init(0, "caller", nullptr);
    char *argv[] = {const_cast<char *>(c.exe.c_str()), nullptr};
    int e = -1;
    // A marker value. A child that shares the parent's memory, as after vfork, would overwrite it
    // when its exec fails.
    errno = 1234;
    // The start itself counts as a success: that the program could not be run shows only in the
    // child's exit status and in its message on standard error.
    EXPECT_EQ(
        pex_run_in_environment(px, PEX_LAST_STAGE | c.flags, c.exe.c_str(), argv, path_env, nullptr, err.c_str(), &e),
        nullptr);
    EXPECT_EQ(errno, 1234) << "the child's errno must not reach the parent";
    int st = -1;
    ASSERT_EQ(pex_get_status(px, 1, &st), 1);
    pex_free(px);
    EXPECT_EQ(exit_code(st), 255);
    // "caller" is the name given to pex_init. The whole file is compared in every round, so each
    // run must have replaced the message of the one before.
    EXPECT_EQ(read_file(err), "caller: error trying to exec '" + c.exe + "': " + c.message + "\n");
  }
}

// The environment vector reaches the child, its PATH steers the search, and
// the caller's own environment is untouched.
TEST(Pex, Environment)
{
  Scratch s;
  fs::create_directory(s.file("bin"));
  // The program is reachable as "kid" only through this directory, so finding it proves that the
  // search used the PATH of the vector.
  fs::create_symlink(PEXKID, s.file("bin/kid"));
  std::string path_var = "PATH=" + s.file("bin");
  std::string out = s.file("out");
  char **before = environ;
  // If the variable were already set, the checks that it has not leaked into the caller could not
  // tell anything.
  ASSERT_EQ(getenv("PEX_TEST_VALUE"), nullptr);

  char *env[] = {const_cast<char *>("PEX_TEST_VALUE=from the caller"), path_var.data(), nullptr};
  char *argv[] = {const_cast<char *>("kid"), const_cast<char *>("0"), const_cast<char *>("env"),
                  const_cast<char *>("PEX_TEST_VALUE"), nullptr};
  pex_pipeline *px = pex_init(0, "tester", nullptr);
  int e;
  ASSERT_EQ(pex_run_in_environment(px, PEX_LAST_STAGE | PEX_SEARCH_PATH, "kid", argv, env, out.c_str(), nullptr, &e),
            nullptr);
  int st = -1;
  ASSERT_EQ(pex_get_status(px, 1, &st), 1);
  pex_free(px);
  EXPECT_EQ(exit_code(st), 0);
  EXPECT_EQ(read_file(out), "from the caller\n");
  // The pointer itself is compared: if environ is switched for the child, the switch must not
  // remain visible in the parent.
  EXPECT_EQ(environ, before);
  EXPECT_EQ(getenv("PEX_TEST_VALUE"), nullptr);

  // Without a vector the child inherits the caller's environment.
  setenv("PEX_TEST_VALUE", "inherited", 1);
  px = pex_init(0, "tester", nullptr);
  run_ok(px, PEX_LAST_STAGE, Args{"0", "env", "PEX_TEST_VALUE"}, out.c_str());
  finish(px);
  // Removed again so that the check at the top of this test holds when it is run repeatedly in one
  // process.
  unsetenv("PEX_TEST_VALUE");
  EXPECT_EQ(read_file(out), "inherited\n");
}

TEST(Pex, StatusesAndSignals)
{
  pex_pipeline *px = pex_init(PEX_USE_PIPES, "tester", nullptr);
  // No stage writes: a stage must not die of a closed pipe instead.
  run_ok(px, 0, Args{"7", "spin", "0"});
  // The argument is the number of the signal by which the child ends: 15 is SIGTERM, and 9 in the
  // next stage is SIGKILL.
  run_ok(px, 0, Args{"0", "signal", "15"});
  run_ok(px, PEX_LAST_STAGE, Args{"0", "signal", "9"}, "/dev/null");
  int st[5];
  // Five slots for three children. The fill with -1 shows that the zeros in the last two were
  // written by pex_get_status.
  std::fill(std::begin(st), std::end(st), -1);
  ASSERT_EQ(pex_get_status(px, 5, st), 1);
  EXPECT_EQ(exit_code(st[0]), 7);
  ASSERT_TRUE(WIFSIGNALED(st[1]));
  EXPECT_EQ(WTERMSIG(st[1]), SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(st[2]));
  EXPECT_EQ(WTERMSIG(st[2]), SIGKILL);
  EXPECT_EQ(st[3], 0);
  EXPECT_EQ(st[4], 0);
  // Asking again returns the same statuses without waiting again.
  int again[2] = {-1, -1};
  ASSERT_EQ(pex_get_status(px, 2, again), 1);
  EXPECT_EQ(again[0], st[0]);
  EXPECT_EQ(again[1], st[1]);
  pex_free(px);
}

TEST(Pex, Times)
{
  pex_pipeline *px = pex_init(0, "tester", nullptr);
  run_ok(px, PEX_LAST_STAGE, Args{"0", "spin", "1"}, "/dev/null");
  pex_child_times t[1];
  // Times are kept only if PEX_RECORD_TIMES was given to pex_init; otherwise the query fails and
  // returns 0.
  EXPECT_EQ(pex_get_times(px, 1, t), 0) << "times were not recorded";
  pex_free(px);

  px = pex_init(PEX_RECORD_TIMES, "tester", nullptr);
  run_ok(px, PEX_LAST_STAGE, Args{"0", "spin", "120"}, "/dev/null");
  pex_child_times times[2];
  // Fills both entries with set bits, so the zeros expected in the second, which has no child,
  // must come from pex_get_times.
  memset(times, 0xff, sizeof times);
  ASSERT_EQ(pex_get_times(px, 2, times), 1);
  pex_free(px);
  // The child spun until its own clock showed 120 ms of user time.
  EXPECT_GE(times[0].user_seconds * 1000000 + times[0].user_microseconds, 120000u);
  // Whole seconds are carried over, so the microseconds stay below a million: 1.25 s would be 1
  // and 250000.
  EXPECT_LT(times[0].user_microseconds, 1000000u);
  EXPECT_LT(times[0].system_microseconds, 1000000u);
  EXPECT_EQ(times[1].user_seconds, 0u);
  EXPECT_EQ(times[1].user_microseconds, 0u);
  EXPECT_EQ(times[1].system_seconds, 0u);
  EXPECT_EQ(times[1].system_microseconds, 0u);
}

// pex_free on children never waited for sends them SIGTERM and waits.
TEST(Pex, FreeTerminatesUnwaitedChildren)
{
  Scratch s;
  std::string out = s.file("out");
  pex_pipeline *px = pex_init(0, "tester", nullptr);
  // Standard error goes to a pipe so that the test can see when the child is ready.
  run_ok(px, PEX_LAST_STAGE | PEX_STDERR_TO_PIPE, Args{"0", "wait"}, out.c_str());
  FILE *err = pex_read_err(px, 0);
  ASSERT_NE(err, nullptr);
  char line[16] = {};
  // Blocks until the child reports that it is ready. A signal sent before that could end the child
  // without its writing the line that is checked below.
  ASSERT_NE(fgets(line, sizeof line, err), nullptr);
  EXPECT_STREQ(line, "ready\n");
  pex_free(px);
  // The child writes this line on its way out, and pex_free has waited for it, so the file is
  // complete here.
  EXPECT_EQ(read_file(out), "term\n");
}

TEST(Pex, InputFile)
{
  Scratch s;
  std::string base = s.file("in");
  std::string out = s.file("out");
  pex_pipeline *px = pex_init(0, "tester", base.c_str());
  FILE *in = pex_input_file(px, 0, nullptr);
  ASSERT_NE(in, nullptr);
  // The file appears as soon as the stream is handed out, before any program is started.
  EXPECT_EQ(s.names().size(), 1u);
  fputs("from a file\n", in);
  errno = 0;
  // A pipeline takes one input only; the second request is refused and leaves the first stream
  // usable.
  EXPECT_EQ(pex_input_file(px, 0, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // Starting the first program closes the input stream, which writes out the buffered text. The
  // test therefore does not close it itself.
  run_ok(px, PEX_LAST_STAGE, Args{"0", "upper"}, out.c_str());
  errno = 0;
  EXPECT_EQ(pex_input_file(px, 0, nullptr), nullptr) << "refused after a program started";
  EXPECT_EQ(errno, EINVAL);
  finish(px);
  EXPECT_EQ(read_file(out), "FROM A FILE\n");
  EXPECT_EQ(s.names(), std::vector<std::string>{"out"}) << "the input file is temporary";
}

TEST(Pex, InputPipeAndOutputStream)
{
  pex_pipeline *px = pex_init(0, "tester", nullptr);
  errno = 0;
  EXPECT_EQ(pex_input_pipe(px, 0), nullptr) << "needs PEX_USE_PIPES";
  EXPECT_EQ(errno, EINVAL);
  pex_free(px);

  px = pex_init(PEX_USE_PIPES, "tester", nullptr);
  FILE *in = pex_input_pipe(px, 0);
  ASSERT_NE(in, nullptr);
  run_ok(px, 0, Args{"0", "upper"});
  // This stage is not marked as the last either, which leaves its output open for pex_read_output
  // below.
  run_ok(px, 0, Args{"0", "tag", "p"});
  fputs("through\npipes\n", in);
  // The first stage sees the end of its input only when this end is closed; without it the read
  // below would wait forever.
  fclose(in);
  FILE *out = pex_read_output(px, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(read_stream(out), "p:THROUGH\np:PIPES\n");
  int st[2];
  ASSERT_EQ(pex_get_status(px, 2, st), 1);
  EXPECT_EQ(st[0], 0);
  EXPECT_EQ(st[1], 0);
  pex_free(px);
}

// pex_one: one program, one status.
TEST(Pex, One)
{
  Scratch s;
  std::string out = s.file("out");
  Args a{"3", "echo", "once"};
  int status = -1, err = -1;
  EXPECT_EQ(pex_one(PEX_LAST_STAGE, PEXKID, a.argv(), "tester", out.c_str(), nullptr, &status, &err), nullptr);
  EXPECT_EQ(exit_code(status), 3);
  EXPECT_EQ(read_file(out), "once\n");
  // The directory x does not exist. The temporary string behind the name lives until the whole
  // statement ends, so the pointer is good for the call.
  EXPECT_STREQ(pex_one(PEX_LAST_STAGE, PEXKID, a.argv(), "tester", s.file("x/y").c_str(), nullptr, &status, &err),
               "open temporary output file");
  EXPECT_EQ(err, ENOENT);
}

// System failures that cannot be provoked safely, through an operations
// table that fails on request and records what it closed.
struct Fake {
  bool fail_pipe = false;
  bool fail_wait = false;
  // Descriptors in the order in which they were closed; a double close would show as a repeated
  // number.
  std::vector<int> closed;
  // Numbers start at 10, well clear of 0, 1 and 2, and rise by one for each descriptor handed out,
  // so a test can predict them. No real descriptor stands behind them.
  int next_fd = 10;
};

Fake fake;

int fake_open(pex_pipeline *, const char *, int)
{
  return fake.next_fd++;
}
int fake_open_write(pex_pipeline *, const char *, int, int)
{
  return fake.next_fd++;
}
// Every start fails, with the text and error number passed back through the two out parameters.
pid_t fake_exec(pex_pipeline *, int, const char *, char *const *, char *const *, int, int, int, int,
                const char **errmsg, int *err)
{
  *errmsg = "vfork";
  *err = EAGAIN;
  return -1;
}
int fake_close(pex_pipeline *, int fd)
{
  fake.closed.push_back(fd);
  return 0;
}
int fake_wait(pex_pipeline *, pid_t, int *status, pex_child_times *, int, const char **errmsg, int *err)
{
  *status = 0;
  // The status is set in either case; only the return value and the error pair tell a failed wait
  // from a good one.
  if (!fake.fail_wait)
    return 0;
  *errmsg = "wait";
  *err = ECHILD;
  return -1;
}
int fake_pipe(pex_pipeline *, int *p, int)
{
  if (fake.fail_pipe) {
    // Unlike the exec and wait operations, this one has no out parameters for an error, so the
    // reason travels in errno and the text "pipe" comes from the caller.
    errno = EMFILE;
    return -1;
  }
  p[0] = fake.next_fd++;
  p[1] = fake.next_fd++;
  return 0;
}
FILE *fake_fdopen(pex_pipeline *, int, int)
{
  return nullptr;
}

// The entries are matched by position, so their order must follow that of pex_ops. One function
// fills both fdopen slots.
const pex_ops fake_ops = {fake_open, fake_open_write, fake_exec,   fake_close, fake_wait,
                          fake_pipe, fake_fdopen,     fake_fdopen, nullptr};

TEST(Pex, SystemFailureTexts)
{
  Args a{"0", "echo"};
  int e = 0;

  fake = Fake{};
  fake.fail_pipe = true;
  // pex_init_common takes the table as an argument, which is how the fakes replace the system
  // calls.
  pex_pipeline *px = pex_init_common(PEX_USE_PIPES, "tester", nullptr, &fake_ops);
  EXPECT_STREQ(pex_run(px, 0, PEXKID, a.argv(), nullptr, nullptr, &e), "pipe");
  EXPECT_EQ(e, EMFILE);
  pex_free(px);

  // A failed start closes the stage's descriptors (never 0, 1 or 2), and
  // pex_free does not close the input a second time.
  fake = Fake{};
  px = pex_init_common(PEX_USE_PIPES, "tester", nullptr, &fake_ops);
  // Stands for input left by an earlier stage, so that the failed start has something to close
  // besides its own files.
  px->next_input_fd = 5;
  EXPECT_STREQ(pex_run(px, PEX_LAST_STAGE, PEXKID, a.argv(), "out", "err", &e), "vfork");
  EXPECT_EQ(e, EAGAIN);
  pex_free(px);
  // 5 is the input, 10 the output file and 11 the error file, in the order they were opened. Each
  // occurs once, although pex_free has run as well.
  EXPECT_EQ(fake.closed, (std::vector<int>{5, 10, 11}));

  // A failed wait fails the status query.
  fake = Fake{};
  fake.fail_wait = true;
  px = pex_init_common(0, "tester", nullptr, &fake_ops);
  // fake_exec cannot start anything, so one running child is entered by hand. fake_wait ignores
  // the process number, so its value has no effect on the outcome.
  px->child_pids = static_cast<pid_t *>(malloc(sizeof(pid_t)));
  px->child_pids[0] = 1;
  px->child_count = 1;
  int st = -1;
  EXPECT_EQ(pex_get_status(px, 1, &st), 0);
  pex_free(px);
}

}  // namespace
