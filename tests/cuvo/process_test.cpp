// cuvo-tool as a process: killed in the middle of a merge it leaves its
// input directories as they were, and it merges profiles it may only read.
//
// A run as another user cannot count on reaching the build tree (a clone
// in a home directory of mode 0700): that run uses a copy of the program
// in the test's scratch directory, and the test is skipped when the
// unprivileged user cannot reach that either.
#include "cuvo_writer.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using korvel_test::CuvoDataFunction;
using korvel_test::ScratchDir;
namespace fs = std::filesystem;

namespace {

const std::string tool = std::string(KORVEL_BIN_DIR) + "/cuvo-tool";

// The exit statuses of a child that could not become the other user, and
// of one that, as that user, cannot reach the program it is to run.
constexpr int no_switch_status = 126;
constexpr int unreachable_status = 125;

// Starts the program (cuvo-tool unless named) with the arguments, its
// output thrown away; with as_nobody (when running as root) under the
// unprivileged user.
pid_t start(const std::vector<std::string> &args, bool as_nobody = false, const std::string &program = tool)
{
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (as_nobody && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(no_switch_status);
      if (access(program.c_str(), X_OK) != 0)
        _exit(unreachable_status);
      // The directory the test runs in may be out of that user's reach
      // too, and cuvo-tool comes back to it; every path given is absolute.
      if (chdir("/") != 0)
        _exit(unreachable_status);
    }
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid)
{
  int status;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

// Every file of a tree with its bytes, times and mode.
std::map<std::string, std::string> snapshot(const std::string &dir)
{
  std::map<std::string, std::string> m;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    stat(e.path().c_str(), &st);
    std::string key = e.path().string();
    m[key] = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_nsec) + " " +
             (e.is_regular_file() ? ScratchDir::read(key) : "");
  }
  return m;
}

// Two profiles of many files, so that a merge takes a while.
void make_profiles(const ScratchDir &dir, int files)
{
  std::vector<CuvoDataFunction> fns;
  for (uint32_t f = 1; f <= 100; f++)
    fns.push_back({f, {{0, std::vector<int64_t>(20, f)}, {6, {1}}}});
  std::string bytes = korvel_test::cuvo_data_bytes(fns);
  for (const char *p : {"a", "b"}) {
    fs::create_directories(dir.file(p) + "/sub");
    for (int i = 0; i < files; i++) {
      char name[32];
      snprintf(name, sizeof name, "/sub/f%03d.cvda", i);
      dir.write(std::string(p) + name, bytes);
    }
  }
}

TEST(CuvoToolProcess, KilledDuringAMergeItLeavesTheInputsUnchanged)
{
  ScratchDir dir{"cuvo-kill"};
  make_profiles(dir, 300);
  auto before_a = snapshot(dir.file("a")), before_b = snapshot(dir.file("b"));

  // At a few moments of the run, whatever it is doing then.
  for (int ms : {0, 5, 20, 60, 150}) {
    pid_t pid = start({"merge", "-o", dir.file("out" + std::to_string(ms)), dir.file("a"), dir.file("b")});
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    kill(pid, SIGKILL);
    wait_for(pid);
    EXPECT_EQ(snapshot(dir.file("a")), before_a) << ms;
    EXPECT_EQ(snapshot(dir.file("b")), before_b) << ms;
  }

  // While it waits for the lock of an input file that another process
  // (this test) holds for writing.
  int fd = open(dir.file("b/sub/f000.cvda").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  pid_t pid = start({"merge", "-o", dir.file("out-locked"), dir.file("a"), dir.file("b")});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still waiting
  kill(pid, SIGKILL);
  wait_for(pid);
  close(fd);
  EXPECT_EQ(snapshot(dir.file("a")), before_a);
  EXPECT_EQ(snapshot(dir.file("b")), before_b);
}

TEST(CuvoToolProcess, AProfileThatCanOnlyBeReadIsMerged)
{
  ScratchDir dir{"cuvo-readonly"};
  make_profiles(dir, 2);
  for (const char *p : {"a", "b"}) {
    for (const auto &e : fs::recursive_directory_iterator(dir.file(p)))
      chmod(e.path().c_str(), e.is_directory() ? 0555 : 0444);
    chmod(dir.file(p).c_str(), 0555);
  }
  chmod(dir.path().c_str(), 0755);
  fs::create_directory(dir.file("out"));
  chmod(dir.file("out").c_str(), 0777);
  // The program as the other user may reach it.
  std::string copy = dir.file("cuvo-tool");
  fs::copy_file(tool, copy);
  chmod(copy.c_str(), 0755);
  auto before = snapshot(dir.file("a"));

  int status = wait_for(start({"merge", "-o", dir.file("out/m"), dir.file("a"), dir.file("b")}, true, copy));
  // Writable again afterwards, so that the scratch directory can go.
  auto writable = [&] {
    for (const char *p : {"a", "b"}) {
      chmod(dir.file(p).c_str(), 0755);
      for (const auto &e : fs::recursive_directory_iterator(dir.file(p)))
        chmod(e.path().c_str(), 0755);
    }
  };
  if (WIFEXITED(status) && WEXITSTATUS(status) == unreachable_status) {
    writable();
    GTEST_SKIP() << "an unprivileged user cannot reach " << dir.path();
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::is_regular_file(dir.file("out/m/sub/f001.cvda")));
  EXPECT_EQ(snapshot(dir.file("a")), before);
  writable();
}

}  // namespace
