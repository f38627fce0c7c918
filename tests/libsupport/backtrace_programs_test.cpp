// Backtraces from inside real programs built by the test build
// (backtrace/btprog.cpp in each of the ways the reader must handle), and
// their separate debug files found by build identifier and by debug link.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <scratch_dir.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using korvel_test::ScratchDir;

std::string run(const std::string &cmd)
{
  std::string out;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr)
    return "<popen failed>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

// The lines of the program's source marked "// @name".
std::map<std::string, int> marker_lines()
{
  std::map<std::string, int> lines;
  std::ifstream in(BTPROG_SRC);
  std::string text;
  for (int n = 1; std::getline(in, text); n++) {
    size_t at = text.rfind("  // @");
    if (at != std::string::npos)
      lines[text.substr(at + 6)] = n;
  }
  return lines;
}

// The walk from the innermost call: the C++ function by its linkage name,
// the two inlined levels (static functions, to which clang gives linkage
// names too), their caller and main.
std::string walk()
{
  auto l = marker_lines();
  return "_ZN2bt4leafEi btprog.cpp:" + std::to_string(l["leaf"]) + "\n" +
         "_ZL5inneri btprog.cpp:" + std::to_string(l["inner"]) + "\n" +
         "_ZL5outeri btprog.cpp:" + std::to_string(l["outer"]) + "\n" +
         "caller btprog.cpp:" + std::to_string(l["caller"]) + "\n" + "main btprog.cpp:" + std::to_string(l["main"]) +
         "\n";
}

std::string program(const char *name)
{
  return std::string(BTPROG_DIR) + "/" + name;
}

TEST(BacktracePrograms, EveryBuildShowsTheInlinedChain)
{
  for (const char *p : {"btprog_pie", "btprog_nopie", "btprog_dwarf2", "btprog_dwarf3", "btprog_dwarf64",
                        "btprog_sections", "btprog_gz", "btprog_zdebug"})
    EXPECT_EQ(run(program(p) + " walk"), walk()) << p;
}

TEST(BacktracePrograms, Modes)
{
  const std::pair<const char *, std::string> cases[] = {
      {"stop", "first _ZN2bt4leafEi\nret 1\n"},
      {"syminfo", "symbol caller at-start 1 sized 1 pc-match 1\n"},
      {"nowhere", "?? ??:0\n"},
      // The named executable is missing; the running program is read.
      {"missing", walk()},
      // The named file is no executable: the load fails once, and every
      // later lookup says so without trying again.
      {"notelf", "error executable file is not ELF 0\nret 0\n"
                 "error failed to read executable information -1\nret 0\n"
                 "error failed to read executable information -1\nret 0\n"},
  };
  for (const char *p : {"btprog_pie", "btprog_nopie"})
    for (auto &[mode, want] : cases)
      EXPECT_EQ(run(program(p) + " " + mode), want) << p << " " << mode;
}

// A program without its own debug information, whose debug file lies in a
// scratch tree; the program runs from a symbolic link elsewhere, so the
// candidates beside its real file must be found through the link.
TEST(BacktracePrograms, SeparateDebugFiles)
{
  const std::string nodebug = "error no debug info in ELF executable -1\n";
  struct Case {
    const char *name;
    const char *program;
    std::vector<std::pair<std::string, bool>> debug_files;  // place, damaged copy
    bool found;
  };
  const std::string id = BTPROG_BUILDID;
  const std::string by_id = "root/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
  const Case cases[] = {
      {"build id", "btprog_buildid", {{by_id, false}}, true},
      {"build id missing", "btprog_buildid", {}, false},
      {"link beside", "btprog_debuglink", {{"bin/btprog.dbg", false}}, true},
      {"link in .debug", "btprog_debuglink", {{"bin/.debug/btprog.dbg", false}}, true},
      {"link under the root", "btprog_debuglink", {{"root/BIN/btprog.dbg", false}}, true},
      {"link missing", "btprog_debuglink", {{"elsewhere/btprog.dbg", false}}, false},
      {"checksum differs", "btprog_debuglink", {{"bin/btprog.dbg", true}}, false},
      {"first candidate decides",
       "btprog_debuglink",
       {{"bin/btprog.dbg", true}, {"bin/.debug/btprog.dbg", false}},
       false},
      {"checksum 0 takes the first one unchecked", "btprog_debuglink0", {{"bin/btprog.dbg", true}}, true},
  };
  for (const Case &c : cases) {
    ScratchDir dir("bt-prog");
    fs::create_directories(dir.file("bin"));
    fs::copy_file(program(c.program), dir.file("bin/prog"));
    fs::create_symlink(dir.file("bin/prog"), dir.file("prog-link"));
    for (auto &[place, damaged] : c.debug_files) {
      std::string at = place;
      size_t b = at.find("BIN");
      if (b != std::string::npos)
        at.replace(b, 3, dir.file("bin").substr(1));
      fs::create_directories(fs::path(dir.file(at)).parent_path());
      fs::copy_file(program("btprog.dbg"), dir.file(at));
      if (damaged)
        std::ofstream(dir.file(at), std::ios::app) << '\n';
    }
    std::string out = run(dir.file("prog-link") + " walk " + dir.file("root"));
    if (c.found)
      EXPECT_EQ(out, walk()) << c.name;
    else
      EXPECT_EQ(out.substr(0, nodebug.size()), nodebug) << c.name;
  }
}

}  // namespace
