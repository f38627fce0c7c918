// Inputs read ahead on worker threads: a name opened from its window reads,
// answers its status, closes and reopens as one opened the ordinary way,
// holding no descriptor; what is not read ahead opens as it always has.

#include "testutil.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace oxl_test;

namespace {

class ReadAheadTest : public testing::Test {
protected:
  ReadAheadTest() : target_(make_target("fake-obj")), guard_({&target_}, &target_) {}
  ~ReadAheadTest() override { _oxl_cache_drop_read_ahead(); }
  oxl_target target_;
  TargetListGuard guard_;
  ScratchDir dir_;
};

// How many of the process's descriptors are open on the file at path.
// Only the thread that opens holds one on a file that no worker will
// still read.
int descriptors_on(const std::string &path)
{
  char *real = realpath(path.c_str(), nullptr);
  if (real == nullptr)
    return 0;
  DIR *d = opendir("/proc/self/fd");
  int n = 0;
  while (dirent *e = readdir(d)) {
    char target[4096];
    const ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)) == real)
      ++n;
  }
  closedir(d);
  free(real);
  return n;
}

std::string pattern(size_t n)
{
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// The whole file through the handle, from its start.
std::string read_all(oxl *abfd, size_t size)
{
  std::string got(size + 16, '\0');
  EXPECT_EQ(oxl_seek(abfd, 0, SEEK_SET), 0);
  got.resize(oxl_bread(got.data(), got.size(), abfd));
  return got;
}

enum class kind { file, archive, missing, fifo, directory };

struct ahead_case {
  const char *name;
  kind what;
  size_t size;  // of a file
  bool ahead;   // opens from a window read ahead
};

// A window holds a file of up to 64 KiB whole, and any larger file up to
// 16 MiB but an archive (read through a window from end to end).
const ahead_case cases[] = {
    {"small.o", kind::file, 1000, true},
    {"empty.o", kind::file, 0, true},
    {"window.o", kind::file, 65536, true},
    {"big.o", kind::file, 65537, true},
    {"over.o", kind::file, (size_t{16} << 20) + 1, false},
    {"small.a", kind::archive, 1000, true},
    {"big.a", kind::archive, 65537, false},
    {"missing.o", kind::missing, 0, false},
    {"fifo", kind::fifo, 0, false},
    {"folder", kind::directory, 0, false},
    {"twice.o", kind::file, 300, true},
    {"twice.o", kind::file, 300, true},
};

bool is_file(const ahead_case &c)
{
  return c.what == kind::file || c.what == kind::archive;
}

std::string contents(const ahead_case &c)
{
  return c.what == kind::archive ? "!<arch>\n" + pattern(c.size - 8) : pattern(c.size);
}

TEST_F(ReadAheadTest, OpensAsTheOrdinaryWayDoes)
{
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0700), 0);
  std::vector<std::string> paths;
  for (const ahead_case &c : cases) {
    if (is_file(c))
      dir_.write(c.name, contents(c));
    paths.push_back(dir_.file(c.name));
  }
  // Files never opened make the list long enough for workers.
  for (int i = 0; i < 70; ++i)
    paths.push_back(dir_.write("unused" + std::to_string(i) + ".o", pattern(100 + i)));
  std::vector<const char *> names;
  for (const std::string &p : paths)
    names.push_back(p.c_str());
  ASSERT_GT(_oxl_cache_read_ahead(names.data(), names.size()), 0u);

  std::vector<oxl *> open;
  for (const ahead_case &c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    oxl *abfd = oxl_openr(dir_.file(c.name).c_str(), nullptr);
    if (c.what == kind::missing) {
      EXPECT_EQ(abfd, nullptr);
      EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
      EXPECT_EQ(errno, ENOENT);
    } else {
      ASSERT_NE(abfd, nullptr);
    }
    open.push_back(abfd);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ahead_case &c = cases[i];
    SCOPED_TRACE(c.name);
    oxl *abfd = open[i];
    if (abfd == nullptr)
      continue;
    // The two openings of a name read ahead twice hold none.
    EXPECT_EQ(descriptors_on(dir_.file(c.name)), c.ahead ? 0 : 1);
    struct stat st;
    ASSERT_EQ(oxl_stat(abfd, &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), is_file(c));
    EXPECT_EQ(S_ISFIFO(st.st_mode), c.what == kind::fifo);
    EXPECT_EQ(S_ISDIR(st.st_mode), c.what == kind::directory);
    if (!is_file(c))
      continue;
    EXPECT_EQ(st.st_size, static_cast<off_t>(c.size));
    EXPECT_EQ(oxl_get_file_size(abfd), c.size);
    // A read past the end gets what there is, as from the file.
    EXPECT_EQ(read_all(abfd, c.size), contents(c));
    // Dropped by the cache, the file reads on.
    EXPECT_TRUE(oxl_cache_close(abfd));
    EXPECT_EQ(read_all(abfd, c.size), contents(c));
  }
  // A name taken from the list opens the ordinary way the next time; one
  // further down the list is found out of order.
  oxl *again = oxl_openr(dir_.file("small.o").c_str(), nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(descriptors_on(dir_.file("small.o")), 1);
  EXPECT_EQ(read_all(again, 1000), pattern(1000));
  open.push_back(again);
  oxl *late = oxl_openr(paths.back().c_str(), nullptr);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(descriptors_on(paths.back()), 0);
  EXPECT_EQ(read_all(late, 169), pattern(169));

  // A map of the file needs a descriptor, which a window read ahead gets.
  void *base = nullptr;
  oxl_size_type len = 0;
  auto *at = static_cast<const char *>(oxl_mmap(late, nullptr, 169, PROT_READ, MAP_PRIVATE, 0, &base, &len));
  ASSERT_NE(static_cast<const void *>(at), OXL_MMAP_FAILED);
  EXPECT_EQ(std::string(at, 169), pattern(169));
  munmap(base, len);
  EXPECT_EQ(descriptors_on(paths.back()), 1);
  EXPECT_TRUE(oxl_close(late));

  // Handles keep what they took when the list goes; the rest goes with it.
  _oxl_cache_drop_read_ahead();
  for (oxl *abfd : open)
    EXPECT_TRUE(abfd == nullptr || oxl_close(abfd));
}

TEST_F(ReadAheadTest, FewNamesAreNotReadAhead)
{
  const std::string path = dir_.write("one.o", pattern(10));
  const char *names[] = {path.c_str()};
  EXPECT_EQ(_oxl_cache_read_ahead(names, 1), 0u);
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(descriptors_on(path), 1);
  EXPECT_EQ(read_all(abfd, 10), pattern(10));
  EXPECT_TRUE(oxl_close(abfd));
}

TEST_F(ReadAheadTest, ListDroppedBeforeAnyOpening)
{
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i)
    paths.push_back(dir_.write("f" + std::to_string(i) + ".o", pattern(500)));
  std::vector<const char *> names;
  for (const std::string &p : paths)
    names.push_back(p.c_str());
  ASSERT_GT(_oxl_cache_read_ahead(names.data(), names.size()), 0u);
  _oxl_cache_drop_read_ahead();
  // The names open the ordinary way now.
  oxl *abfd = oxl_openr(paths[0].c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(descriptors_on(paths[0]), 1);
  EXPECT_TRUE(oxl_close(abfd));
}

}  // namespace
