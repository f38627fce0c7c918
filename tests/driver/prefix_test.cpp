// Path translation of configured prefixes and the search lists.
#include "driver_test.h"

#include <scratch_dir.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

using namespace driver_test;

namespace {

// Checks how a configured prefix is moved to another root and in which order the search lists
// yield candidates. The rows of update_cases go through fill, which puts real directories in place
// of the markers, and then through update_path in a run of their own. The search tests fill a
// path_prefix list by hand, set the machine suffixes and the multilib directory, and compare the
// walk, the file lookup and the joined list with fixed text.
struct update_case {
  const char *path;  // "@" stands for the standard prefix, "%" for the scratch directory
  const char *key;
  const char *velk_root;  // null: unset
  const char *expected;
};

// A plain key reads the variable of that name with _ROOT added; a key that starts with $ names the
// variable itself. The prefix must end at a path component, so "@2/lib" is left alone. A "dir/.."
// pair is dropped only when dir is missing: nosub/../../d loses nosub and the first "..", and the
// second stays because the scratch directory exists.
const update_case update_cases[] = {
    {"@/lib/velk/", "VELK", "/opt/tc", "/opt/tc/lib/velk/"},
    {"@/lib/velk/", "VELK", nullptr, "@/lib/velk/"},
    {"@/lib/velk/", "VELK", "/opt/tc/", "/opt/tc//lib/velk/"},
    {"@", "VELK", "/opt/tc", "/opt/tc"},
    {"@2/lib", "VELK", "/opt/tc", "@2/lib"},
    {"@/lib/velk/", nullptr, "/opt/tc", "@/lib/velk/"},
    {"@/bin/", "KORVEL", "/opt/tc", "@/bin/"},
    {"@/x/", "$DRIVER_TEST_ROOT", nullptr, "/elsewhere/x/"},
    {"/elsewhere/lib/", "VELK", "/opt/tc", "/elsewhere/lib/"},
    {"%/sub/../c", nullptr, nullptr, "%/sub/../c"},
    {"%/nosub/../c", nullptr, nullptr, "%/c"},
    {"%/nosub/./../c", nullptr, nullptr, "%/c"},
    {"%/nosub/../../d", nullptr, nullptr, "%/../d"},
    {"./../x", nullptr, nullptr, "./../x"},
    {"/../x", nullptr, nullptr, "/../x"},
};

std::string fill(const char *text, const std::string &std, const std::string &scratch)
{
  std::string s = text;
  if (!s.empty() && s[0] == '@')
    s.replace(0, 1, std);
  if (!s.empty() && s[0] == '%')
    s.replace(0, 1, scratch);
  return s;
}

TEST(UpdatePath, Table)
{
  korvel_test::ScratchDir dir;
  // The rows for sub and nosub differ only in whether the directory exists, so this one must be
  // made first.
  mkdir(dir.file("sub").c_str(), 0700);
  const std::string std = "/korvel-test-std";
  for (const update_case &c : update_cases) {
    child_result r = run([&] {
      set_std_prefix(std.c_str(), int(std.size()));
      if (c.velk_root)
        setenv("VELK_ROOT", c.velk_root, 1);
      else
        unsetenv("VELK_ROOT");
      setenv("DRIVER_TEST_ROOT", "/elsewhere", 1);
      char *result = update_path(fill(c.path, std, dir.path()).c_str(), c.key);
      printf("%s\n", result);
      free(result);
    });
    EXPECT_EQ(r.out, fill(c.expected, std, dir.path()) + "\n") << c.path;
  }
}

TEST(UpdatePath, RootNamingItselfEnds)
{
  child_result r = run([] {
    set_std_prefix("/std", 4);
    setenv("VELK_ROOT", "@VELK/x", 1);
    char *result = update_path("/std/lib/", "VELK");
    // Five characters of @VELK and six times /x make 17, so the check does not fix how many rounds
    // are allowed, only that the tail survives them.
    printf("%.17s %s\n", result, strstr(result, "/lib/") ? "ends" : "cut");
    free(result);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "@VELK/x/x/x/x/x/x ends\n");
}

// Null lets the walk go on to the next candidate. The path is copied into a string, so its buffer
// may change afterwards.
void *collect(char *path, void *data)
{
  static_cast<std::vector<std::string> *>(data)->push_back(path);
  return nullptr;
}

TEST(Search, CandidateOrder)
{
  // -B directories first in command-line order; each node tried in the
  // forms its mode allows, the plain form last.
  child_result r = run([] {
    path_prefix list = {nullptr, 0, "test"};
    // The fifth argument picks the forms: 0 gives M/V/ and the plain one, 1 only M/V/, and 2 gives
    // M/V/ and then M/.
    add_prefix(&list, "n0/", nullptr, PREFIX_PRIORITY_LAST, 0, 0);
    add_prefix(&list, "b1/", nullptr, PREFIX_PRIORITY_B_OPT, 0, 0);
    add_prefix(&list, "n1/", nullptr, PREFIX_PRIORITY_LAST, 1, 0);
    add_prefix(&list, "b2/", nullptr, PREFIX_PRIORITY_B_OPT, 0, 0);
    add_prefix(&list, "n2/", nullptr, PREFIX_PRIORITY_LAST, 2, 0);
    machine_suffix = "M/V/";
    just_machine_suffix = "M/";
    std::vector<std::string> seen;
    for_each_path(&list, false, 0, collect, &seen);
    for (const std::string &s : seen)
      printf("%s ", s.c_str());
    printf("\n");
    // With a multilib directory: one pass with it, one without.
    multilib_dir = "ml";
    seen.clear();
    for_each_path(&list, true, 0, collect, &seen);
    for (const std::string &s : seen)
      printf("%s ", s.c_str());
    printf("\n");
    path_prefix_reset(&list);
  });
  EXPECT_EQ(r.out, "b1/M/V/ b1/ b2/M/V/ b2/ n0/M/V/ n0/ n1/M/V/ n2/M/V/ n2/M/ \n"
                   "b1/M/V/ml/ b1/ml/ b2/M/V/ml/ b2/ml/ n0/M/V/ml/ n0/ml/ n1/M/V/ml/ n2/M/V/ml/ n2/M/ml/ "
                   "b1/M/V/ b1/ b2/M/V/ b2/ n0/M/V/ n0/ n1/M/V/ n2/M/V/ n2/M/ \n");
}

TEST(Search, Files)
{
  korvel_test::ScratchDir dir;
  mkdir(dir.file("tool").c_str(), 0700);
  dir.write("prog", "#!/bin/sh\n");
  chmod(dir.file("prog").c_str(), 0755);
  dir.write("data", "x");
  std::string d = dir.path() + "/";
  child_result r = run([&] {
    path_prefix list = {nullptr, 0, "test"};
    add_prefix(&list, d.c_str(), nullptr, PREFIX_PRIORITY_LAST, 0, 0);
    machine_suffix = "M/V/";
    auto show = [](char *s) {
      printf("%s\n", s ? lbasename(s) : "(none)");
      free(s);
    };
    show(find_a_file(&list, "prog", X_OK, false));
    show(find_a_file(&list, "tool", X_OK, false));  // a directory is no program
    show(find_a_file(&list, "data", X_OK, false));
    show(find_a_file(&list, "data", R_OK, false));
    show(find_a_file(&list, (d + "tool").c_str(), X_OK, false));  // an absolute name is only tested
    // With true, /usr/lib and /lib/ are answered with 0, while the scratch directory still counts
    // as one.
    printf("%d %d %d %d\n", is_directory("/usr/lib", true), is_directory("/usr/lib", false),
           is_directory("/lib/", true), is_directory(d.c_str(), true));
    // False keeps M/V/ although no such directory was made; true in the next call drops it.
    printf("%s\n", build_search_list(&list, "", false, false) + 1 == d + "M/V/:" + d ? "=list" : "?");
    printf("%s\n", build_search_list(&list, "LIST", true, false));
    path_prefix_reset(&list);
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "prog\n(none)\n(none)\ndata\ntool\n0 1 0 1\n=list\nLIST=" + d + "\n");
}

}  // namespace
