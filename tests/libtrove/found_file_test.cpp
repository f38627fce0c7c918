// Files named inside an input: only regular files are handed over, and
// nothing blocks on the way.
#include <trove/libtrove.h>

#include "testutil.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using trove_test::ScratchDir;

namespace {

// Covers what may be opened and which error the rest give. Links are followed and judged by their
// target. Opening a pipe for reading would normally wait for a writer, so those rows also show
// that the call returns at once.
TEST(FoundFile, OnlyRegularFilesAreOpened)
{
  ScratchDir d;
  const std::string file = d.write("file", "bytes");
  ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(file.c_str(), d.file("to-file").c_str()), 0);
  ASSERT_EQ(symlink(d.file("fifo").c_str(), d.file("to-fifo").c_str()), 0);
  ASSERT_EQ(mkdir(d.file("dir").c_str(), 0700), 0);
  struct row {
    std::string path;
    int flags;
    int err;  // 0: opened
  };
  // Writing is accepted as a full create-and-truncate request, and the type of the existing file
  // is still checked then. O_WRONLY alone, or O_TRUNC with reading, is refused even for a regular
  // file.
  const row rows[] = {
      {file, O_RDONLY, 0},
      {file, O_RDWR, 0},
      {d.file("to-file"), O_RDONLY, 0},
      {d.file("dir") + "/../file", O_RDONLY, 0},
      {d.file("fifo"), O_RDONLY, EINVAL},
      {d.file("fifo"), O_RDWR, EINVAL},
      {d.file("to-fifo"), O_RDONLY, EINVAL},
      {d.file("dir"), O_RDONLY, EISDIR},
      {"/dev/zero", O_RDONLY, EINVAL},
      {"/dev/null", O_RDWR, EINVAL},
      {d.file("missing"), O_RDONLY, ENOENT},
      {file, O_WRONLY, EINVAL},
      {file, O_RDONLY | O_TRUNC, EINVAL},
      {d.file("fifo"), O_WRONLY | O_CREAT | O_TRUNC, EINVAL},
      {d.file("dir"), O_WRONLY | O_CREAT | O_TRUNC, EISDIR},
      {"/dev/null", O_WRONLY | O_CREAT | O_TRUNC, EINVAL},
      {d.file("dir/no/such"), O_WRONLY | O_CREAT | O_TRUNC, ENOENT},
  };
  for (const row &r : rows) {
    // Cleared so that an error left by an earlier row cannot pass for this one.
    errno = 0;
    int fd = open_found_file(r.path.c_str(), r.flags);
    if (r.err == 0) {
      ASSERT_GE(fd, 0) << r.path << ": " << std::strerror(errno);
      int fl = fcntl(fd, F_GETFL);
      // Callers must get an ordinary blocking descriptor, in the access mode they asked for and
      // closed on exec.
      EXPECT_EQ(fl & O_NONBLOCK, 0) << r.path;
      EXPECT_EQ(fl & O_ACCMODE, r.flags) << r.path;
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << r.path;
      char buf[8];
      // "bytes" has five characters, so a full read also shows that the offset starts at 0.
      EXPECT_EQ(read(fd, buf, sizeof buf), 5) << r.path;
      close(fd);
    } else {
      EXPECT_EQ(fd, -1) << r.path;
      EXPECT_EQ(errno, r.err) << r.path;
    }
  }
}

TEST(FoundFile, StreamsInTheModesOfReading)
{
  ScratchDir d;
  const std::string file = d.write("file", "bytes");
  ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0600), 0);
  for (const char *mode : {"r", "rb", "r+", "r+b", "rb+"}) {
    FILE *f = fopen_found_file(file.c_str(), mode);
    ASSERT_NE(f, nullptr) << mode;
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u) << mode;
    std::fclose(f);
  }
  // An output named after an input: created, or emptied when it is there.
  for (const char *name : {"new", "file"}) {
    // The existing file holds "bytes", longer than "out"; without truncation it would read back as
    // "outes". Closing first flushes the text to disk.
    FILE *f = fopen_found_file(d.file(name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    EXPECT_GE(std::fputs("out", f), 0);
    std::fclose(f);
    EXPECT_EQ(ScratchDir::read(d.file(name)), "out");
  }
  errno = 0;
  EXPECT_EQ(fopen_found_file(d.file("fifo").c_str(), "w"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // The file exists and is regular, so EINVAL here comes from the mode: appending, w+ and an extra
  // letter are refused.
  for (const char *mode : {"a", "w+", "r+x"}) {
    errno = 0;
    EXPECT_EQ(fopen_found_file(file.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(errno, EINVAL) << mode;
  }
  errno = 0;
  // A pipe without a writer must fail here too, not wait.
  EXPECT_EQ(fopen_found_file(d.file("fifo").c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
