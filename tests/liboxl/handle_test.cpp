// Handles: the openers, closing, ids, archive-member handles, in-memory
// handles and the handle's arena.

#include "testutil.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace oxl_test;

namespace {

// One fake target as the whole list, so that openers without a target
// name have a default.
class HandleTest : public testing::Test {
protected:
  // The guard takes the address of target_, so target_ must be declared first: it is then built
  // before the guard and destroyed after it. Tests that change a hook in target_ affect handles
  // opened from this list.
  HandleTest() : target_(make_target("fake-obj")), guard_({&target_}, &target_) {}
  oxl_target target_;
  TargetListGuard guard_;
  ScratchDir dir_;
};

// Asks for the descriptor's flags, which fails for a number that is not open. Numbers are reused,
// so the question only makes sense before something else is opened.
bool fd_is_open(int fd)
{
  return fcntl(fd, F_GETFD) != -1;
}

TEST_F(HandleTest, OpenrReadsAFileByName)
{
  std::string path = dir_.write("a.o", "hello");
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_STREQ(abfd->filename, path.c_str());
  EXPECT_NE(abfd->filename, path.c_str()) << "the handle keeps its own copy";
  EXPECT_EQ(abfd->target, &target_);
  EXPECT_TRUE(abfd->target_defaulted);
  EXPECT_EQ(abfd->direction, OXL_DIRECTION_READ);
  EXPECT_EQ(abfd->format, OXL_FORMAT_UNKNOWN);
  EXPECT_TRUE(abfd->cacheable);
  EXPECT_TRUE(abfd->opened_once);
  EXPECT_EQ(abfd->arch_info, &oxl_default_arch_struct);
  // The buffer has no room for a terminator, so the string below is built with an explicit length.
  char buf[5];
  EXPECT_EQ(oxl_bread(buf, 5, abfd), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_TRUE(oxl_close(abfd));
}

TEST_F(HandleTest, OpenersFailCleanly)
{
  EXPECT_EQ(oxl_openr(dir_.file("missing").c_str(), nullptr), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
  // errno has to survive the failed open, because the message for a system call error, checked
  // next, is the text of the current errno.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(oxl_errmsg(oxl_error_system_call), strerror(ENOENT));

  // The file exists this time, so the target name is the only thing that can fail.
  std::string path = dir_.write("a.o", "x");
  EXPECT_EQ(oxl_openr(path.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_target);
  EXPECT_STREQ(oxl_errmsg(oxl_get_error()), "invalid oxl target");
}

// A plus sign in the mode gives both directions; without one, r reads while w and a write.
TEST_F(HandleTest, FopenModesGiveDirections)
{
  struct {
    const char *mode;
    oxl_direction direction;
  } cases[] = {
      {"r", OXL_DIRECTION_READ},  {"r+", OXL_DIRECTION_BOTH}, {"w", OXL_DIRECTION_WRITE},
      {"w+", OXL_DIRECTION_BOTH}, {"a", OXL_DIRECTION_WRITE}, {"a+", OXL_DIRECTION_BOTH},
  };
  for (const auto &c : cases) {
    // Written anew each round, since the w modes empty the file and the r modes need it to exist.
    std::string path = dir_.write("m.o", "data");
    // A descriptor of -1 makes the opener open the file by name, which is what makes the handle
    // cacheable.
    oxl *abfd = oxl_fopen(path.c_str(), "fake-obj", c.mode, -1);
    ASSERT_NE(abfd, nullptr) << c.mode;
    EXPECT_EQ(abfd->direction, c.direction) << c.mode;
    EXPECT_TRUE(abfd->cacheable);
    EXPECT_FALSE(abfd->target_defaulted);
    EXPECT_TRUE(oxl_close(abfd));
  }
}

TEST_F(HandleTest, DescriptorHandleIsNotCacheableAndClosesTheDescriptor)
{
  std::string path = dir_.write("m.o", "data");
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  oxl *abfd = oxl_fopen(path.c_str(), nullptr, "r+", fd);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->direction, OXL_DIRECTION_BOTH);
  EXPECT_FALSE(abfd->cacheable) << "a caller's descriptor cannot be reopened by name";
  // This close does not write contents, so a handle without a known format can be closed although
  // it is open in both directions.
  EXPECT_TRUE(oxl_close_all_done(abfd));
  EXPECT_FALSE(fd_is_open(fd)) << "closing the handle closes the descriptor";
}

// The opener takes over the descriptor as soon as it is called, even when it returns null. A
// caller that closed it again could hit an unrelated file that has since been given the same
// number.
TEST_F(HandleTest, FopenOwnsTheDescriptorOnEveryFailure)
{
  std::string path = dir_.write("m.o", "data");

  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(oxl_fopen(path.c_str(), "no-such-target", "r", fd), nullptr);
  EXPECT_FALSE(fd_is_open(fd)) << "unknown target";

  fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(oxl_fopen(path.c_str(), nullptr, "q", fd), nullptr) << "fdopen refuses the mode";
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
  EXPECT_FALSE(fd_is_open(fd)) << "fdopen failure";
}

// Only a read-only descriptor gives a reading handle. A write-only one is treated like a
// read-write one, so its direction is both if the open succeeds at all.
TEST_F(HandleTest, FdopenrTakesTheModeFromTheDescriptor)
{
  std::string path = dir_.write("m.o", "data");
  struct {
    int flags;
    oxl_direction direction;
  } cases[] = {{O_RDONLY, OXL_DIRECTION_READ}, {O_WRONLY, OXL_DIRECTION_BOTH}, {O_RDWR, OXL_DIRECTION_BOTH}};
  for (const auto &c : cases) {
    int fd = open(path.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    oxl *abfd = oxl_fdopenr(path.c_str(), nullptr, fd);
    if (c.flags == O_WRONLY) {
      // "r+" on a write-only descriptor: the host may refuse; the
      // descriptor is gone either way.
      if (abfd == nullptr) {
        EXPECT_FALSE(fd_is_open(fd));
        continue;
      }
    }
    ASSERT_NE(abfd, nullptr);
    EXPECT_EQ(abfd->direction, c.direction);
    EXPECT_FALSE(abfd->cacheable);
    // Turned into a reader so that the close does not try to write out contents for a handle whose
    // format was never set.
    abfd->direction = OXL_DIRECTION_READ;
    EXPECT_TRUE(oxl_close(abfd));
    EXPECT_FALSE(fd_is_open(fd));
  }

  // The number is valid but no longer open, so the query of its mode fails before a stream can be
  // made.
  int fd = open(path.c_str(), O_RDONLY);
  close(fd);
  // Cleared so that the EBADF below must come from the call under test.
  errno = 0;
  EXPECT_EQ(oxl_fdopenr(path.c_str(), nullptr, fd), nullptr);
  EXPECT_EQ(errno, EBADF) << "the query's errno is kept";
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
}

// The name given to the handle is not the path of the file, so the handle could not find it again
// by name. It reads only through the stream it was handed.
TEST_F(HandleTest, OpenstreamrWrapsTheCallersStream)
{
  std::string path = dir_.write("s.o", "stream");
  FILE *f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  oxl *abfd = oxl_openstreamr("s.o", nullptr, f);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->iostream, f);
  EXPECT_FALSE(abfd->cacheable);
  EXPECT_FALSE(abfd->opened_once);
  EXPECT_EQ(abfd->direction, OXL_DIRECTION_READ);
  char buf[6];
  EXPECT_EQ(oxl_bread(buf, 6, abfd), 6u);
  EXPECT_TRUE(oxl_close(abfd));
}

// From offset 3, four bytes give 3456 and leave the position at 7. Two back is 5, where the next
// byte is the digit 5.
TEST_F(HandleTest, OpenrIovecCallsTheCallbacks)
{
  MemFile m{"0123456789"};
  oxl *abfd = open_memfile(m, nullptr, "callbacks");
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(m.opens, 1);
  EXPECT_EQ(abfd->direction, OXL_DIRECTION_READ);
  EXPECT_STREQ(abfd->filename, "callbacks");

  char buf[4];
  ASSERT_EQ(oxl_seek(abfd, 3, SEEK_SET), 0);
  EXPECT_EQ(oxl_bread(buf, 4, abfd), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(oxl_tell(abfd), 7u);
  EXPECT_EQ(oxl_seek(abfd, -2, SEEK_CUR), 0);
  EXPECT_EQ(oxl_bread(buf, 1, abfd), 1u);
  EXPECT_EQ(buf[0], '5');
  struct stat st;
  EXPECT_EQ(oxl_stat(abfd, &st), 0);
  EXPECT_EQ(st.st_size, 10);
  // The callbacks offer no way to write, and the failure comes back as -1 in an unsigned type, so
  // callers must compare with the cast value and not test for less than zero.
  EXPECT_EQ(oxl_bwrite("x", 1, abfd), static_cast<oxl_size_type>(-1));
  EXPECT_NE(oxl_seek(abfd, 0, SEEK_END), 0) << "a caller stream has no known end";

  EXPECT_TRUE(oxl_close(abfd));
  EXPECT_EQ(m.closes, 1);

  // An open function that fails makes no handle.
  auto fail_open = [](oxl *, void *) -> void * { return nullptr; };
  EXPECT_EQ(oxl_openr_iovec("x", nullptr, fail_open, nullptr, memfile_pread, memfile_close, nullptr), nullptr);
}

// Writes go to a temporary file beside the output, which takes the output's place only at a
// successful close. Until then a reader of the path sees the old contents.
TEST_F(HandleTest, OpenwWritesANewFileThatReplacesTheOutputAtClose)
{
  std::string path = dir_.write("w.o", "old contents");
  oxl *abfd = oxl_openw(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->direction, OXL_DIRECTION_WRITE);
  EXPECT_TRUE(abfd->cacheable);
  EXPECT_EQ(oxl_bwrite("new", 3, abfd), 3u);
  // Closes the underlying file between two writes. The next write must reopen it without emptying
  // it, or the first three bytes would be lost.
  ASSERT_TRUE(oxl_cache_close(abfd));
  EXPECT_EQ(oxl_bwrite("er", 2, abfd), 2u) << "reopened with r+ at the old position";
  EXPECT_EQ(ScratchDir::read(path), "old contents") << "the output stays as it was while it is written";
  EXPECT_TRUE(oxl_close(abfd));
  EXPECT_EQ(ScratchDir::read(path), "newer");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << "no file is left beside it";

  // The directory is missing, so the failure shows at the open and not only at the close, when the
  // output would already have been written.
  EXPECT_EQ(oxl_openw(dir_.file("no/such/dir").c_str(), nullptr), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
}

// An output takes its pieces in any order, past its end too (the gap
// reads as zeros), reads back what was written, knows its end, and keeps
// its position when the cache closes and reopens it.
TEST_F(HandleTest, OutputTakesPiecesAnywhereAndReadsThemBack)
{
  std::string path = dir_.file("pieces.o");
  oxl *abfd = oxl_openw(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  // The first piece covers offsets 8 to 12 and the later one 0 to 4, which leaves 4 to 8 as a gap
  // that nothing has written.
  ASSERT_EQ(oxl_seek(abfd, 8, SEEK_SET), 0);
  EXPECT_EQ(oxl_bwrite("tail", 4, abfd), 4u);
  EXPECT_EQ(oxl_tell(abfd), 12u);
  ASSERT_EQ(oxl_seek(abfd, 0, SEEK_SET), 0);
  EXPECT_EQ(oxl_bwrite("head", 4, abfd), 4u);
  ASSERT_EQ(oxl_seek(abfd, -2, SEEK_END), 0);
  EXPECT_EQ(oxl_tell(abfd), 10u);
  char buf[16] = {};
  EXPECT_EQ(oxl_bread(buf, 4, abfd), 2u) << "a short read at the end";
  EXPECT_EQ(std::string(buf, 2), "il");
  ASSERT_EQ(oxl_seek(abfd, 2, SEEK_SET), 0);
  EXPECT_EQ(oxl_bread(buf, 8, abfd), 8u);
  // The literal holds zero bytes, so its length of 8 is given; without it the string would end
  // after two characters.
  EXPECT_EQ(std::string(buf, 8), std::string("ad\0\0\0\0ta", 8));
  struct stat st;
  ASSERT_EQ(oxl_stat(abfd, &st), 0);
  EXPECT_EQ(st.st_size, 12);

  // Position 4 has to be remembered across the cache close, for the three bytes to land right
  // behind the first piece.
  ASSERT_EQ(oxl_seek(abfd, 4, SEEK_SET), 0);
  ASSERT_TRUE(oxl_cache_close(abfd));
  EXPECT_EQ(oxl_bwrite("mid", 3, abfd), 3u) << "reopened where it stood";
  // Two past the end of 12 is offset 14, so the one byte written there makes the file 15 bytes
  // long with zeros at 12 and 13.
  ASSERT_EQ(oxl_seek(abfd, 2, SEEK_END), 0);
  EXPECT_EQ(oxl_bwrite("!", 1, abfd), 1u);
  EXPECT_EQ(oxl_flush(abfd), 0);
  EXPECT_TRUE(oxl_close(abfd));
  EXPECT_EQ(ScratchDir::read(path), std::string("headmid\0tail\0\0!", 15));
}

// Pieces of many sections written in turn, rewrites over pieces not yet in
// the file, small and large ones, end up as written, newest last: the
// file matches a copy made in memory.
TEST_F(HandleTest, OutputOfInterleavedAndOverlappingWritesHoldsTheNewestBytes)
{
  std::string path = dir_.file("interleaved.o");
  oxl *abfd = oxl_openw(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  std::string model;
  // A fixed seed gives the same sequence of writes in every run, so a failure can be repeated.
  unsigned int seed = 12345;
  // The low bits of such a generator repeat after short periods, so they are shifted out before
  // the remainder is taken.
  auto next = [&seed](unsigned int n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // Makes the same write to the handle and to the model. Every seventh byte depends on its offset
  // in the file, so a piece that lands in the wrong place shows up even where the fill letter
  // agrees.
  auto put = [&](size_t pos, size_t n, char fill) {
    std::string bytes(n, fill);
    for (size_t i = 0; i < n; i += 7)
      bytes[i] = static_cast<char>('a' + (pos + i) % 26);
    ASSERT_EQ(oxl_seek(abfd, static_cast<file_ptr>(pos), SEEK_SET), 0);
    ASSERT_EQ(oxl_bwrite(bytes.data(), n, abfd), n);
    // Growing with zeros mirrors what the file holds in a gap that was skipped by a seek.
    if (model.size() < pos + n)
      model.resize(pos + n, '\0');
    model.replace(pos, n, bytes);
  };
  // Twelve sections 64 KiB apart, each written on from where it stands.
  std::vector<size_t> ends(12);
  for (size_t s = 0; s < ends.size(); s++)
    ends[s] = s * 65536;
  for (int i = 0; i < 3000; i++) {
    // Every fifth write picks one of all twelve sections and the rest rotate over the first three.
    // Those grow quickly and can run past their 64 KiB into the next section, which makes more
    // overlaps.
    const size_t s = i % 5 == 0 ? next(12) : i % 3;
    // About one piece in ten is large, 20000 to 22999 bytes; the others have 1 to 1100.
    const size_t n = next(10) == 0 ? 20000 + next(3000) : 1 + next(1100);
    // A rewrite starts 1 to 3000 bytes before the section's end. The test for more than 3000 keeps
    // the unsigned subtraction from wrapping near the start of the file: with an end of 3001 the
    // lowest start is 1.
    if (next(8) == 0) {
      // Over bytes written a little before, in this section or the next.
      const size_t at = ends[s] > 3000 ? ends[s] - 1 - next(3000) : ends[s];
      // The section's end is not moved, so the next ordinary write there may cover what a rewrite
      // put beyond it.
      put(at, n, static_cast<char>('A' + i % 26));
    } else {
      put(ends[s], n, static_cast<char>('A' + i % 26));
      ends[s] += n;
    }
  }
  // Read while the output is still open, when some of the bytes may not have reached the file yet.
  char buf[64];
  ASSERT_EQ(oxl_seek(abfd, 100, SEEK_SET), 0);
  ASSERT_EQ(oxl_bread(buf, sizeof buf, abfd), sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), model.substr(100, sizeof buf)) << "a read sees the gathered writes";
  EXPECT_TRUE(oxl_close(abfd));
  const std::string got = ScratchDir::read(path);
  ASSERT_EQ(got.size(), model.size());
  // Compared inside the macro so that a mismatch does not print two very long strings; the sizes
  // are checked first and give a readable message.
  EXPECT_TRUE(got == model);
}

// Putting the new file in place replaces the link itself. Afterwards the link's path holds a file
// of its own and what it pointed to is unchanged.
TEST_F(HandleTest, OpenwReplacesALinkInsteadOfWritingThroughIt)
{
  std::string target = dir_.write("target.o", "keep me");
  std::string link = dir_.file("link.o");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  oxl *abfd = oxl_openw(link.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(oxl_bwrite("x", 1, abfd), 1u);
  EXPECT_TRUE(oxl_close(abfd));
  EXPECT_EQ(ScratchDir::read(target), "keep me");
  EXPECT_EQ(ScratchDir::read(link), "x");
}

// Replacing a FIFO or a device with a regular file would cut off whoever uses the node, so such an
// output is written directly and has no temporary file.
TEST_F(HandleTest, OpenwWritesANodeThatIsNoRegularFileInPlace)
{
  // A FIFO with its reader: the bytes arrive through the node, which stays.
  std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Without the nonblocking flag this open would wait for a writer. Having a reader in place also
  // lets the writer's open go through at once.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  oxl *abfd = oxl_openw(fifo.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_TRUE(abfd->output_in_place);
  EXPECT_EQ(oxl_bwrite("through", 7, abfd), 7u);
  EXPECT_TRUE(oxl_close(abfd));
  char buf[16] = {};
  // The pipe still holds the bytes after the writer has closed, so they can be read in one go
  // here.
  EXPECT_EQ(read(reader, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "through");
  // With the reader gone, opening the FIFO for writing would block, so the second part would hang
  // if the dropped output opened it.
  close(reader);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << "no file is left beside it";

  // An output dropped unwritten leaves the node unopened: the FIFO has no
  // reader now, and the close does not wait for one.
  abfd = oxl_openw(fifo.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  // Marks the output as failed, so that the close drops it instead of putting it in place.
  abfd->write_failed = 1;
  EXPECT_TRUE(oxl_close_all_done(abfd));
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A directory is refused at once.
  EXPECT_EQ(oxl_openw(dir_.path().c_str(), nullptr), nullptr);
  // The refusal comes from the open itself, before anything could be written.
  EXPECT_EQ(errno, EISDIR);
}

// Removing the pending outputs deletes the temporary files of outputs still open but leaves the
// handles alone. A later close finds nothing to move into place and must report failure, with the
// old output untouched.
TEST_F(HandleTest, PendingOutputsAreRemovedAndNotPublishedAfterwards)
{
  std::string path = dir_.write("out.o", "the good one");
  oxl *abfd = oxl_openw(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(oxl_bwrite("partial", 7, abfd), 7u);
  ASSERT_NE(abfd->temp_filename, nullptr);
  EXPECT_TRUE(std::filesystem::exists(abfd->temp_filename));
  oxl_unlink_pending_outputs();
  EXPECT_FALSE(std::filesystem::exists(abfd->temp_filename));
  EXPECT_FALSE(oxl_close(abfd)) << "nothing is left to put in place";
  EXPECT_EQ(ScratchDir::read(path), "the good one");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
  // A closed output is off the list.
  abfd = oxl_openw(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_TRUE(oxl_close(abfd));
  oxl_unlink_pending_outputs();
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Execute bits are added as far as the umask allows. From 0644, mask 022 lets all of 0111 through
// and gives 0755, while mask 077 leaves only 0100 and gives 0744.
TEST_F(HandleTest, CloseOfAnExecutableOutputAddsExecuteBits)
{
  struct {
    mode_t mask;
    mode_t expect;
  } cases[] = {{022, 0755}, {077, 0744}};
  for (const auto &c : cases) {
    std::string path = dir_.file("exe");
    // The path is the same in both rounds, so the file of the first round goes before the second
    // starts.
    unlink(path.c_str());
    oxl *abfd = oxl_fopen(path.c_str(), nullptr, "w", -1);
    ASSERT_NE(abfd, nullptr);
    // Fixes the starting mode whatever umask was in force when the file was created.
    chmod(path.c_str(), 0644);
    abfd->flags |= OXL_FILE_EXEC;
    // The umask belongs to the whole process, so it is changed only around the close and put back
    // right after.
    mode_t old = umask(c.mask);
    EXPECT_TRUE(oxl_close(abfd));
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expect) << std::oct << c.mask;
  }
}

TEST_F(HandleTest, CloseThatCannotWriteLeavesTheHandleOpenAndTheOutputAsItWas)
{
  // Makes the step that writes the object's contents fail, which the ordinary close runs and the
  // final one below skips.
  target_.write_contents[OXL_FORMAT_OBJECT] = _oxl_bool_oxl_false_error;
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    std::string path = existed ? dir_.write("good.o", "a good file") : dir_.file("out.o");
    oxl *abfd = oxl_openw(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    // The hook is picked by format, so without this the failing entry would not be reached.
    abfd->format = OXL_FORMAT_OBJECT;
    EXPECT_EQ(oxl_bwrite("half", 4, abfd), 4u);
    EXPECT_FALSE(oxl_close(abfd));
    EXPECT_EQ(oxl_bwrite("still", 5, abfd), 5u) << "the handle can still be used";
    // Succeeds in giving up the handle, but the output stays unpublished because its contents
    // could not be written.
    EXPECT_TRUE(oxl_close_all_done(abfd));
    // A failed write never stands where a good file was.
    EXPECT_EQ(std::filesystem::exists(path), existed);
    if (existed)
      EXPECT_EQ(ScratchDir::read(path), "a good file");
  }
  // Only good.o from the second round remains: the first round leaves neither an output nor a
  // temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

// The target's cleanup runs before the stream is closed, so when it fails the stream must still be
// open, as the zero count shows.
TEST_F(HandleTest, CloseWhoseCleanupFailsLeavesTheHandle)
{
  target_.close_and_cleanup = _oxl_bool_oxl_false_error;
  MemFile m{"x"};
  oxl *abfd = open_memfile(m);
  EXPECT_FALSE(oxl_close_all_done(abfd));
  EXPECT_EQ(m.closes, 0);
  // The close refused to give up the handle, so the test has to delete it directly.
  _oxl_delete_oxl(abfd);
}

TEST(HandleIds, CountFromZeroAndReservedOnesCountDown)
{
  // A fresh process, so that the counters start from the beginning.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Ordinary handles take 0 and 1. With two reserved ids asked for, the next two count down from
  // 0xFFFFFFFF and use up the request, after which ordinary numbering goes on at 2. The child
  // reports the result through its exit code, since its memory is not shared with the test.
  EXPECT_EXIT(
      {
        oxl *a = _oxl_new_oxl();
        oxl *b = _oxl_new_oxl();
        oxl_use_reserved_id = 2;
        oxl *r1 = _oxl_new_oxl();
        oxl *r2 = _oxl_new_oxl();
        oxl *c = _oxl_new_oxl();
        bool ok = a->id == 0 && b->id == 1 && r1->id == 0xFFFFFFFFu && r2->id == 0xFFFFFFFEu && c->id == 2 &&
                  oxl_use_reserved_id == 0;
        for (oxl *h : {a, b, r1, r2, c})
          _oxl_delete_oxl(h);
        _exit(ok ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(HandleTest, MemberHandleInheritsFromItsArchive)
{
  MemFile m{"!<arch>\n"};
  oxl *arch = open_memfile(m);
  arch->no_export = true;
  arch->lto_output = true;
  // Set by hand so that the member's false below is shown not to be copied from the archive.
  arch->cacheable = true;
  oxl *member = _oxl_new_oxl_contained_in(arch);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->parent_archive, arch);
  EXPECT_EQ(member->target, arch->target);
  EXPECT_EQ(member->iovec, arch->iovec);
  EXPECT_EQ(member->iostream, arch->iostream) << "caller streams are shared";
  EXPECT_EQ(member->direction, OXL_DIRECTION_READ);
  EXPECT_TRUE(member->no_export);
  EXPECT_TRUE(member->lto_output);
  EXPECT_TRUE(member->target_defaulted);
  EXPECT_FALSE(member->cacheable);
  // The member is closed before its archive, whose stream it borrows.
  EXPECT_TRUE(oxl_close(member));
  EXPECT_EQ(m.closes, 0) << "a member does not close its archive's stream";
  // Back to its true value, because a stream made of callbacks is not one that the file cache
  // manages.
  arch->cacheable = false;
  EXPECT_TRUE(oxl_close(arch));
  EXPECT_EQ(m.closes, 1);

  // The second half uses an archive opened by name. Its file may be closed and reopened by the
  // cache, so a member holding a copy of the stream pointer could be left with a stale one.
  std::string path = dir_.write("lib.a", "!<arch>\n");
  arch = oxl_openr(path.c_str(), nullptr);
  member = _oxl_new_oxl_contained_in(arch);
  EXPECT_EQ(member->iostream, nullptr) << "a cached file is not shared";
  EXPECT_TRUE(oxl_close(member));
  EXPECT_TRUE(oxl_close(arch));
}

TEST_F(HandleTest, InMemoryHandleGoesFromWritingToReading)
{
  int recognised = 0;
  // A hook must be a plain function pointer, so the lambda may not capture. It reaches the local
  // count through this static pointer, which is set again on each run.
  static int *counter;
  counter = &recognised;
  target_.check_format[OXL_FORMAT_OBJECT] = [](oxl *abfd) -> const oxl_target * {
    ++*counter;
    char buf[3];
    if (oxl_bread(buf, 3, abfd) != 3 || memcmp(buf, "OBJ", 3) != 0)
      return nullptr;
    return abfd->target;
  };

  MemFile tmpl_file{"x"};
  oxl *tmpl = open_memfile(tmpl_file);
  // Creating from a template takes over the template's target. The new handle has no stream or
  // direction until it is made writable.
  oxl *abfd = oxl_create("mem.o", tmpl);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->target, &target_);
  EXPECT_EQ(abfd->direction, OXL_DIRECTION_NONE);
  EXPECT_EQ(abfd->format, OXL_FORMAT_OBJECT);
  EXPECT_EQ(abfd->iovec, nullptr);

  // Only a handle that is being written can be turned into a reader, so the order is writable
  // first, then readable.
  EXPECT_FALSE(oxl_make_readable(abfd));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  ASSERT_TRUE(oxl_make_writable(abfd));
  EXPECT_FALSE(oxl_make_writable(abfd)) << "only once";
  EXPECT_EQ(abfd->direction, OXL_DIRECTION_WRITE);
  EXPECT_TRUE(abfd->flags & OXL_FILE_IN_MEMORY);
  EXPECT_EQ(oxl_bwrite("OBJECT", 6, abfd), 6u);
  // Set by hand so that the reset on turning to reading can be seen.
  abfd->output_has_begun = true;

  ASSERT_TRUE(oxl_make_readable(abfd));
  EXPECT_EQ(recognised, 1);
  EXPECT_EQ(abfd->direction, OXL_DIRECTION_READ);
  EXPECT_EQ(abfd->format, OXL_FORMAT_OBJECT) << "recognised as an object";
  EXPECT_TRUE(abfd->target_defaulted);
  EXPECT_FALSE(abfd->output_has_begun);
  EXPECT_TRUE(abfd->flags & OXL_FILE_IN_MEMORY);
  char buf[6];
  // The recogniser has already read three bytes, so the position is put back to the start first.
  ASSERT_EQ(oxl_seek(abfd, 0, SEEK_SET), 0);
  EXPECT_EQ(oxl_bread(buf, 6, abfd), 6u);
  EXPECT_EQ(std::string(buf, 6), "OBJECT");
  EXPECT_TRUE(oxl_close(abfd));
  EXPECT_TRUE(oxl_close(tmpl));
}

TEST_F(HandleTest, ArenaAllocationBelongsToTheHandle)
{
  MemFile m{"x"};
  oxl *abfd = open_memfile(m);
  void *zero = oxl_alloc(abfd, 0);
  ASSERT_NE(zero, nullptr);
  void *next = oxl_alloc(abfd, 1);
  // The gap between the two blocks shows the size given to the first: a request for zero bytes
  // still gets storage and an address of its own.
  EXPECT_EQ(static_cast<char *>(next) - static_cast<char *>(zero), 8) << "a zero size gives 8 bytes";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 8, 0u);

  oxl_set_error(oxl_error_no_error);
  // The size is 2 to the power 63, which must be turned down with an error and not passed on.
  EXPECT_EQ(oxl_alloc(abfd, static_cast<oxl_size_type>(1) << 63), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_no_memory);
  oxl_set_error(oxl_error_no_error);
  // The product is 2 to the power 64, which wraps to 0 in 64 bits. A plain multiplication would
  // therefore pass as a request for nothing and return a tiny block.
  EXPECT_EQ(oxl_alloc2(abfd, static_cast<oxl_size_type>(1) << 32, static_cast<oxl_size_type>(1) << 32), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_no_memory);
  EXPECT_EQ(oxl_zalloc2(abfd, static_cast<oxl_size_type>(1) << 33, static_cast<oxl_size_type>(1) << 33), nullptr);

  auto *z = static_cast<unsigned char *>(oxl_zalloc2(abfd, 10, 10));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(std::count(z, z + 100, 0), 100);

  // Releasing a block frees it and everything after it: the next
  // allocation reuses the space.
  void *mark = oxl_alloc(abfd, 16);
  // Allocated after the mark, so that releasing the mark has a later block to free as well.
  oxl_alloc(abfd, 100);
  oxl_release(abfd, mark);
  EXPECT_EQ(oxl_alloc(abfd, 16), mark);

  // Drops the arena, so every pointer obtained from it above is dead from here on. The handle's
  // own pointers are cleared and it can still be closed.
  EXPECT_TRUE(_oxl_free_cached_info(abfd));
  EXPECT_EQ(abfd->arena, nullptr);
  EXPECT_EQ(abfd->sections, nullptr);
  EXPECT_EQ(abfd->format_data, nullptr);
  EXPECT_EQ(oxl_get_section_by_name(abfd, ".text"), nullptr);
  EXPECT_TRUE(oxl_close(abfd));
}

TEST(OxlInit, ReturnsTheInterfaceVersion)
{
  // The number is spelled out, so a change of the interface version fails here until the test is
  // changed with it.
  EXPECT_EQ(oxl_init(), 280u);
}

}  // namespace
