// Dependency output: escaping for make, shortening by a vpath, default
// targets, line wrapping, phony targets, and the binary list saved and
// read back (with the bounds a damaged list must meet).
#include <mkdeps.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string rule(deps *d, unsigned columns = 0, bool phony = false)
{
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  deps_write(d, f, columns);
  if (phony)
    deps_phony_targets(d, f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

struct Deps {
  deps *d = deps_init();
  ~Deps() { deps_free(d); }
};

TEST(Deps, EscapingForMake)
{
  Deps x;
  deps_add_target(x.d, "t.o", 0);
  EXPECT_TRUE(deps_add_dep(x.d, "a b"));
  deps_add_dep(x.d, "c\\ d");
  deps_add_dep(x.d, "e\\\\\tf");
  deps_add_dep(x.d, "g\\h");
  deps_add_dep(x.d, "$i#");
  EXPECT_EQ(rule(x.d), "t.o: a\\ b c\\\\\\ d e\\\\\\\\\\\tf g\\h $$i\\#\n");
}

TEST(Deps, ANameWithANewlineIsLeftOut)
{
  Deps x;
  EXPECT_FALSE(deps_add_dep(x.d, "bad\nname.h"));
  EXPECT_FALSE(deps_add_target(x.d, "t\n.o", 1));
  EXPECT_FALSE(deps_add_target(x.d, "t\n.o", 0));
  EXPECT_FALSE(deps_add_default_target(x.d, "dir/t\n.c"));
  EXPECT_TRUE(deps_add_dep(x.d, "good.h"));
  EXPECT_EQ(rule(x.d), ": good.h\n");
}

TEST(Deps, VpathAndLeadingDotSlash)
{
  Deps x;
  deps_add_vpath(x.d, "src:inc");
  deps_add_target(x.d, "src/t.o", 1);
  deps_add_dep(x.d, "src/x.c");
  deps_add_dep(x.d, "src/../x.c");
  deps_add_dep(x.d, "inc/y.h");
  deps_add_dep(x.d, "./././y.h");
  deps_add_dep(x.d, ".//z.h");
  deps_add_dep(x.d, "srcx/w.h");
  EXPECT_EQ(rule(x.d), "t.o: x.c src/../x.c y.h y.h z.h srcx/w.h\n");
}

TEST(Deps, DefaultTargets)
{
  const char *cases[][2] = {{"dir/file.tar.gz", "file.tar.o:\n"},
                            {"noext", "noext.o:\n"},
                            {"", "-:\n"},
                            {"a b.c", "a\\ b.o:\n"}};
  for (const auto &c : cases) {
    Deps x;
    deps_add_default_target(x.d, c[0]);
    // Only when there is no target yet.
    deps_add_default_target(x.d, "other.c");
    EXPECT_EQ(rule(x.d), c[1]) << c[0];
  }
}

TEST(Deps, WrappingAndPhonyTargets)
{
  Deps x;
  deps_add_target(x.d, "target-one-is-long.o", 0);
  deps_add_target(x.d, "target-two-is-long.o", 0);
  deps_add_dep(x.d, "main.c");
  deps_add_dep(x.d, "a-header-with-a-long-name.h");
  deps_add_dep(x.d, "another-header-with-a-long-name.h");
  EXPECT_EQ(rule(x.d, 72), "target-one-is-long.o target-two-is-long.o: main.c \\\n a-header-with-a-long-name.h "
                           "another-header-with-a-long-name.h\n");
  EXPECT_EQ(rule(x.d, 50), "target-one-is-long.o target-two-is-long.o: main.c \\\n a-header-with-a-long-name.h "
                           "\\\n another-header-with-a-long-name.h\n");
  // Below 34 columns the width is 34; 0 never wraps.
  EXPECT_EQ(rule(x.d, 10), rule(x.d, 34));
  EXPECT_EQ(rule(x.d, 0), "target-one-is-long.o target-two-is-long.o: main.c a-header-with-a-long-name.h "
                          "another-header-with-a-long-name.h\n");
  EXPECT_EQ(rule(x.d, 0, true).substr(rule(x.d, 0).size()),
            "\na-header-with-a-long-name.h:\n\nanother-header-with-a-long-name.h:\n");
  Deps none;
  deps_add_dep(none.d, "x.c");
  EXPECT_EQ(rule(none.d), ": x.c\n");
}

std::string saved(const std::vector<std::string> &names)
{
  std::string s;
  uint32_t n = static_cast<uint32_t>(names.size());
  s.append(reinterpret_cast<const char *>(&n), sizeof n);
  for (const std::string &name : names) {
    size_t len = name.size();
    s.append(reinterpret_cast<const char *>(&len), sizeof len);
    s += name;
  }
  return s;
}

// A stream over bytes: a real file (whose size bounds the lengths) or a
// memory stream (of unknown size).
FILE *stream_of(const std::string &bytes, bool file)
{
  if (!file)
    return fmemopen(const_cast<char *>(bytes.data()), bytes.size() ? bytes.size() : 1, "rb");
  FILE *f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

TEST(Deps, SaveAndRestore)
{
  Deps a;
  deps_add_dep(a.d, "main.c");
  deps_add_dep(a.d, "x y.h");
  deps_add_dep(a.d, "");
  deps_add_dep(a.d, "z.h");
  FILE *f = tmpfile();
  ASSERT_EQ(deps_save(a.d, f), 0);
  long end = ftell(f);
  EXPECT_EQ(end, static_cast<long>(4 + 4 * 8 + 6 + 6 + 0 + 3));
  // With a self name, every other name is added again (escaped once more);
  // without one, the list is read to its end and nothing is added.
  rewind(f);
  Deps b;
  ASSERT_EQ(deps_restore(b.d, f, "main.c"), 0);
  EXPECT_EQ(rule(b.d), ": x\\\\\\ y.h  z.h\n");
  rewind(f);
  Deps c;
  ASSERT_EQ(deps_restore(c.d, f, nullptr), 0);
  EXPECT_EQ(ftell(f), end);
  EXPECT_EQ(rule(c.d), ":\n");
  fclose(f);
}

TEST(Deps, RestoreRefusesDamagedLists)
{
  std::string good = saved({"a.h", "b.h"});
  std::string huge_length = saved({"a.h"});
  size_t big = size_t(1) << 62;
  huge_length.replace(4, sizeof big, reinterpret_cast<const char *>(&big), sizeof big);
  std::string with_nul = saved({std::string("a\0b", 3)});
  const std::string cases[] = {
      std::string(),              // no count
      good.substr(0, 2),          // part of the count
      good.substr(0, 4 + 8 + 1),  // a name cut short
      good.substr(0, 4 + 8 + 3),  // the second entry missing
      huge_length,                // a length beyond the data
      with_nul,                   // a name that no saved list holds
  };
  for (bool file : {true, false}) {
    for (const std::string &bytes : cases) {
      FILE *f = stream_of(bytes, file);
      Deps d;
      EXPECT_EQ(deps_restore(d.d, f, "self"), -1) << bytes.size() << (file ? " file" : " memory");
      fclose(f);
    }
    FILE *f = stream_of(good, file);
    Deps d;
    EXPECT_EQ(deps_restore(d.d, f, "self"), 0);
    EXPECT_EQ(rule(d.d), ": a.h b.h\n");
    fclose(f);
  }
}

}  // namespace
