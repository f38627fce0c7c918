// Whole driver runs in one process: two runs with finalize between them
// give the same commands, and the configured defaults as options.
#include "driver_test.h"

#include <scratch_dir.h>

#include <diag/diagnostic.h>
#include <options/params.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

using namespace driver_test;

namespace {

TEST(Lifecycle, FinalizeAllowsAnotherRun)
{
  korvel_test::ScratchDir dir;
  std::string source = dir.write("hello.cc", "int main() {}\n");
  child_result r = run(
      [&] {
        std::vector<std::string> words = {"velk++", "-###", "-c", "-DX", source, "-o", dir.file("hello.o")};
        for (int round = 0; round < 2; round++) {
          std::vector<char *> argv;
          for (std::string &w : words)
            argv.push_back(w.data());
          argv.push_back(nullptr);
          driver d(true, false);
          int status = d.main(int(argv.size() - 1), argv.data());
          d.finalize();
          printf("status %d\n", status);
          fflush(stderr);
        }
      },
      false);
  EXPECT_EQ(r.out, "status 0\nstatus 0\n");
  // The second run printed what the first did, temporary names apart.
  auto lines = [](const std::string &text) {
    std::vector<std::string> v;
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos)
        nl = text.size();
      std::string line = text.substr(at, nl - at);
      if (line.find("/cc") == std::string::npos)
        v.push_back(line);
      at = nl + 1;
    }
    return v;
  };
  size_t second = r.err.find("Using built-in specs", 1);
  ASSERT_EQ(r.err.find("Using built-in specs"), 0u) << r.err;
  ASSERT_NE(second, std::string::npos) << r.err;
  EXPECT_EQ(lines(r.err.substr(0, second)), lines(r.err.substr(second)));
  EXPECT_NE(r.err.find(" -D X "), std::string::npos) << r.err;
}

TEST(Lifecycle, ConfigureTimeOptions)
{
  // As a compiler proper would call it: its own obstacks begin and end.
  child_result r = run(
      [] {
        progname = "velk1plus";
        diagnostic_initialize(global_dc, 0);
        global_init_params();
        finish_params();
        init_opts_obstack();
        init_options_struct(&global_options, &global_options_set);
        driver_get_configure_time_options([](const char *option, void *) { printf("%s\n", option); }, nullptr);
      },
      false);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "mcpu=arm926ej-s\nmfloat-abi=soft\nmabi=aapcs-linux\nmarm\nmtls-dialect=zun\n");
}

TEST(Lifecycle, SpecFilesAreRegularFiles)
{
  // A device would deliver text for ever, a FIFO nobody writes would hang
  // the driver: both are refused at once.
  korvel_test::ScratchDir dir;
  std::string fifo = dir.file("pipe.spec");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &name : {std::string("/dev/zero"), fifo}) {
    child_result r = run([&] { read_specs(name.c_str(), false, true); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velk++: error: " + name + ": not a regular file\n");
  }
}

}  // namespace
