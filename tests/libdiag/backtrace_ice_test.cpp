// The backtrace of an internal error, printed by a real program
// (backtrace/iceprog.cpp) from a known stack: frames innermost first with
// the inlined step, names demangled, the engine's own frames hidden, at
// most 20 frames, and the walk ending at main.
#include <gtest/gtest.h>

#include <korvel/config.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>

namespace {

// Standard error and exit status of the program, with every frame's pc
// shown as "0x?".
std::pair<int, std::string> run(const std::string &args)
{
  std::string out;
  FILE *p = popen((std::string(ICEPROG) + " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr)
    return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int status = pclose(p);
  std::string masked;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = out.substr(at, end - at);
    size_t sp = line.find(' ');
    if (line.rfind("0x", 0) == 0 && sp != std::string::npos && line.find_first_not_of("0123456789abcdef", 2) == sp)
      line = "0x?" + line.substr(sp);
    masked += line;
    at = end;
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, masked};
}

std::map<std::string, std::string> marker_lines()
{
  std::map<std::string, std::string> lines;
  std::ifstream in(ICEPROG_SRC);
  std::string text;
  for (int n = 1; std::getline(in, text); n++) {
    size_t at = text.rfind("  // @");
    if (at != std::string::npos)
      lines[text.substr(at + 6)] = std::to_string(n);
  }
  return lines;
}

const std::string bug_lines = "Please submit a full bug report,\nwith preprocessed source if appropriate.\n"
                              "Please include the complete backtrace with any bug report.\n"
                              "See " KORVEL_BUGURL " for instructions.\n";

TEST(BacktraceIce, FramesOfTheFailingStack)
{
  auto l = marker_lines();
  const std::string src = ICEPROG_SRC;
  EXPECT_EQ(run("chain"), std::make_pair(4, "iceprog: internal compiler error: boom 1\n"
                                            "0x? ice::fail(int)\n\t" +
                                                src + ":" + l["fail"] +
                                                "\n"
                                                "0x? step(int)\n\t" +
                                                src + ":" + l["step"] +
                                                "\n"
                                                "0x? run_pass\n\t" +
                                                src + ":" + l["run_pass"] + "\n" + bug_lines));
}

TEST(BacktraceIce, AtMostTwentyFrames)
{
  auto l = marker_lines();
  const std::string src = ICEPROG_SRC;
  std::string want = "iceprog: internal compiler error: deep\n0x? dive(int)\n\t" + src + ":" + l["deep"] + "\n";
  for (int i = 1; i < 20; i++)
    want += "0x? dive(int)\n\t" + src + ":" + l["dive"] + "\n";
  EXPECT_EQ(run("deep"), std::make_pair(4, want + bug_lines));
}

}  // namespace
