// Execution counts and annotated sources over symbols made in place and a
// source file in a scratch directory.
#include "kaltest.h"
#include "scratch_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

void print_exec_counts();
void print_annotated_source();

namespace {

class AnnotateTest : public KaliperTest {
protected:
  // Must stay ahead of dir, which is initialized from it; members are constructed in the order
  // they are declared.
  korvel_test::ScratchDir scratch{"kaliper-ann"};
  std::string dir = scratch.path();
  void SetUp() override
  {
    KaliperTest::SetUp();
    std::ofstream(dir + "/foo.c") << "int f(void)\n{\n  a;\n  b;\n}\n\n";
    // Recorded under another directory: found through the search list.
    source_file *foo = source_file_lookup_path("src/foo.c");
    line_granularity = 1;
    make_symtab({{0x100, "f", false, true, foo, 1},
                 {0x104, "f", false, false, foo, 3},
                 {0x110, "f", false, false, foo, 4},
                 {0x114, "f", false, false, foo, 5}},
                0x11f);
    sym_id_parse();
    symtab.base[0].ncalls = 2;
    set_bb(1, {{0x104, 3}, {0x108, 5}});
    set_bb(3, {{0x114, 4}});
    // The first directory does not exist, so each lookup also shows that the search goes on to the
    // next one.
    search_list_append(&src_search_list, "/nonexistent");
    search_list_append(&src_search_list, dir.c_str());
  }
  void TearDown() override { KaliperTest::TearDown(); }
  // Slot k of both arrays describes one block, its address and its count. Slots past the given
  // pairs are left as they were.
  void set_bb(int i, std::vector<std::pair<uint64_t, uint64_t>> slots)
  {
    for (size_t k = 0; k < slots.size(); k++) {
      symtab.base[i].bb_addr[k] = slots[k].first;
      symtab.base[i].bb_calls[k] = slots[k].second;
    }
  }
  // The total is fixed at 2 because only the calls of f enter it, not the block counts. Over four
  // executable lines that makes the average of 0.50.
  static std::string summary(int executable, int executed, const char *pct, const char *avg)
  {
    std::ostringstream s;
    char buf[200];
    s << "\nExecution Summary:\n\n";
    std::snprintf(buf, sizeof buf, "%9d   Executable lines in this file\n%9d   Lines executed\n", executable,
                  executed);
    s << buf << pct << "   Percent of the file executed\n\n        2   Total number of line executions\n"
      << avg << "   Average executions per line\n";
    return s.str();
  }
  static constexpr const char *top = "\n\nTop 10 Lines:\n\n     Line      Count\n\n        1          2\n";
};

TEST_F(AnnotateTest, CountsBeforeEachLine)
{
  ASSERT_EQ(capture(print_annotated_source), -1) << err;
  EXPECT_EQ(out, "*** File src/foo.c:\n"
                 "           2 -> int f(void)\n"
                 "                {\n"
                 "         3,5 ->   a;\n"
                 "                  b;\n"
                 "           4 -> }\n"
                 "                \n" +
                     std::string(top) + summary(4, 3, "    75.00", "     0.50"));
}

TEST_F(AnnotateTest, AllLinesMinimumCountAndNoTable)
{
  bb_annotate_all_lines = 1;
  bb_min_calls = 5;
  bb_table_length = 0;
  ASSERT_EQ(capture(print_annotated_source), -1) << err;
  EXPECT_EQ(out, "*** File src/foo.c:\n"
                 "       ##### -> int f(void)\n"
                 "                {\n"
                 "         3,5 ->   a;\n"
                 "           5 ->   b;\n"
                 "       ##### -> }\n"
                 "                \n" +
                     summary(4, 4, "   100.00", "     0.50"));
}

TEST_F(AnnotateTest, SeparateFilesAndMissingSources)
{
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The annotation file is created in the current directory. The old one is restored before the
  // results are checked, so a failed check cannot leave later tests in the scratch directory.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  create_annotation_files = 1;
  int status = capture(print_annotated_source);
  std::ifstream in("foo.c-ann");
  std::stringstream ann;
  ann << in.rdbuf();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(out, "");
  // Thirty characters are the 28 of the first line with its line end and the first two blanks of
  // the next.
  EXPECT_EQ(ann.str().substr(0, 30), "           2 -> int f(void)\n  ");

  kaliper_reset();
  source_file *gone = source_file_lookup_path("/gone/bar.c");
  make_symtab({{0x100, "g", false, true, gone, 2}}, 0x1ff);
  sym_id_parse();
  symtab.base[0].ncalls = 1;
  capture(print_annotated_source);
  EXPECT_EQ(err, "kaliper: could not locate `/gone/bar.c'\n");
}

// Source names come from the image: one that leads to a FIFO, a device or
// a directory is never read (a FIFO would block, /dev/zero never end).
TEST_F(AnnotateTest, SourcesThatAreNoRegularFilesAreSkipped)
{
  ASSERT_EQ(mkfifo((dir + "/fifo.c").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/dir.c").c_str(), 0700), 0);
  struct row {
    std::string name;
    std::string err;
  };
  const row rows[] = {
      {dir + "/fifo.c", dir + "/fifo.c: Invalid argument\n"},
      {"/dev/zero", "/dev/zero: Invalid argument\n"},
      {dir + "/dir.c", dir + "/dir.c: Is a directory\n"},
  };
  // Each kind gets a fresh table with one called function, so its source is really asked for.
  for (const row &r : rows) {
    kaliper_reset();
    source_file *sf = source_file_lookup_path(r.name.c_str());
    make_symtab({{0x100, "g", false, true, sf, 1}}, 0x1ff);
    sym_id_parse();
    symtab.base[0].ncalls = 1;
    capture(print_annotated_source);
    EXPECT_EQ(out, "") << r.name;
    EXPECT_EQ(err, r.err) << r.name;
  }

  // Passed over in the search for one that is a file.
  kaliper_reset();
  // This directory comes first in the search list and holds a FIFO named foo.c, so the real file
  // in dir is found only if the search passes over it.
  korvel_test::ScratchDir first{"kaliper-ann-first"};
  ASSERT_EQ(mkfifo(first.file("foo.c").c_str(), 0600), 0);
  source_file *foo = source_file_lookup_path("src/foo.c");
  make_symtab({{0x100, "f", false, true, foo, 1}}, 0x1ff);
  sym_id_parse();
  symtab.base[0].ncalls = 2;
  search_list_append(&src_search_list, first.path().c_str());
  search_list_append(&src_search_list, dir.c_str());
  bb_table_length = 0;
  capture(print_annotated_source);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out.substr(0, 48), "*** File src/foo.c:\n           2 -> int f(void)\n");

  // An annotation file that would be written into a FIFO.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(first.path().c_str()), 0);
  // Opening a FIFO for writing would wait for a reader, so the output name has to be refused
  // before that.
  ASSERT_EQ(mkfifo("foo.c-ann", 0600), 0);
  create_annotation_files = 1;
  capture(print_annotated_source);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "foo.c-ann: Invalid argument\n");
}

TEST_F(AnnotateTest, LinesBeyondAnyRealFileCostNothing)
{
  // A line number near the top of the range makes a sparse table, not a
  // table of two billion entries.
  symtab.base[3].line_num = 0x7ffffff0;
  ASSERT_EQ(capture(print_annotated_source), -1);
  EXPECT_NE(out.find("\n                }\n"), std::string::npos) << out;
}

TEST_F(AnnotateTest, ExecutionCounts)
{
  // Symbols without calls are listed too. Each of the four gives a line with its own count, and
  // each of the three basic blocks adds one with its address, which makes seven.
  ignore_zeros = 0;
  ASSERT_EQ(capture(print_exec_counts), -1);
  EXPECT_EQ(out, "src/foo.c:1: (f:0x100) 2 executions\n"
                 "src/foo.c:3: (f:0x104) 0 executions\n"
                 "src/foo.c:3: (f:0x104) 3 executions\n"
                 "src/foo.c:3: (f:0x108) 5 executions\n"
                 "src/foo.c:4: (f:0x110) 0 executions\n"
                 "src/foo.c:5: (f:0x114) 0 executions\n"
                 "src/foo.c:5: (f:0x114) 4 executions\n");
}

}  // namespace
