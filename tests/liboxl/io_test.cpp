// Byte I/O: cached host files and the cache limit, memory streams, caller
// callbacks, and handle I/O through containing archives.

#include "testutil.h"

#include <sys/mman.h>
#include <sys/resource.h>

using namespace oxl_test;

namespace {

// Gives each test a target list holding one made-up object target and a scratch directory for its
// files. The target is declared before the guard because the guard is handed its address; members
// are destroyed in reverse, so the guard goes first.
class IoTest : public testing::Test {
protected:
  IoTest() : target_(make_target("fake-obj")), guard_({&target_}, &target_) {}
  oxl_target target_;
  TargetListGuard guard_;
  ScratchDir dir_;
};

// A handle over a memory stream holding bytes, open for reading.
oxl *memory_handle(const std::string &bytes, oxl_direction direction = OXL_DIRECTION_READ)
{
  // The handle is filled while writable, rewound, and only then given its direction. The order
  // matters: a memory stream opened for writing grows on a seek past its end, while one open for
  // reading refuses it.
  oxl *abfd = oxl_create("mem", nullptr);
  EXPECT_TRUE(oxl_make_writable(abfd));
  EXPECT_EQ(oxl_bwrite(bytes.data(), bytes.size(), abfd), bytes.size());
  EXPECT_EQ(oxl_seek(abfd, 0, SEEK_SET), 0);
  abfd->direction = direction;
  return abfd;
}

oxl_in_memory *stream_of(oxl *abfd)
{
  // The cast is unchecked, so this is for handles whose stream is in memory; on others iostream
  // points to something else.
  return static_cast<oxl_in_memory *>(abfd->iostream);
}

// Makes member a window of size bytes at origin in its parent.
void make_member(oxl *member, ufile_ptr origin, oxl_size_type size)
{
  member->origin = origin;
  // The header is zeroed and just the parsed size is filled in, which is what bounds the member's
  // reads and its end-relative seeks.
  member->member_header = static_cast<archive_member_header *>(calloc(1, sizeof(archive_member_header)));
  member->member_header->parsed_size = size;
}

TEST_F(IoTest, CachedFileIsReopenedWhereItStood)
{
  std::string path = dir_.write("f.o", "0123456789");
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  char buf[4];
  ASSERT_EQ(oxl_bread(buf, 4, abfd), 4u);
  // This closes the stream but keeps the handle, which remembers its name and position for a later
  // reopening.
  ASSERT_TRUE(oxl_cache_close(abfd));
  EXPECT_EQ(abfd->iostream, nullptr);
  EXPECT_EQ(oxl_tell(abfd), 4u) << "a closed stream keeps its position";
  ASSERT_EQ(oxl_bread(buf, 4, abfd), 4u);
  EXPECT_EQ(std::string(buf, 4), "4567");

  // Bytes read before may come from the handle's window; a read past them
  // reopens the stream.
  EXPECT_EQ(oxl_bread(buf, 4, abfd), 2u) << "a short read";
  EXPECT_EQ(std::string(buf, 2), "89");
  // Eight of the ten bytes were read, so a request for four gets the last two, and the short count
  // comes with an error code.
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
  EXPECT_NE(abfd->iostream, nullptr);
  EXPECT_EQ(oxl_last_cache, abfd);

  struct stat st;
  EXPECT_EQ(oxl_stat(abfd, &st), 0);
  EXPECT_EQ(st.st_size, 10);
  EXPECT_EQ(oxl_get_size(abfd), 10u);
  EXPECT_EQ(oxl_get_file_size(abfd), 10u);
  EXPECT_EQ(oxl_get_mtime(abfd), st.st_mtime);
  // Once mtime_set is true the time stored in the handle is answered instead of the file's own.
  abfd->mtime = 77;
  abfd->mtime_set = true;
  EXPECT_EQ(oxl_get_mtime(abfd), 77);
  EXPECT_EQ(oxl_flush(abfd), 0);
  EXPECT_TRUE(oxl_close(abfd));
}

// Opening by name for reading never waits for a FIFO's other end; what was
// opened is told by the handle's status, which for a regular file costs no
// further look at the file.
TEST_F(IoTest, OpenForReadingDoesNotWaitAndKnowsWhatItOpened)
{
  std::string fifo = dir_.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nobody has the other end open, so an ordinary blocking open for reading would hang the test
  // here.
  oxl *pipe = oxl_openr(fifo.c_str(), nullptr);
  ASSERT_NE(pipe, nullptr);
  struct stat st;
  ASSERT_EQ(oxl_stat(pipe, &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(pipe->read_window, nullptr) << "only regular files are read by position";
  EXPECT_TRUE(oxl_close(pipe));

  std::string path = dir_.write("f.o", "0123456789");
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  // The name goes while the file is open. The file itself lives on until its last descriptor is
  // closed, so a status taken by name would fail here and one taken from the open stream does not.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(oxl_stat(abfd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 10) << "the status of what was opened, not of the name";
  EXPECT_NE(abfd->read_window, nullptr);
  EXPECT_EQ(oxl_bwrite("x", 1, abfd), static_cast<oxl_size_type>(-1)) << "opened for reading only";
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
  EXPECT_EQ(oxl_flush(abfd), 0);
  EXPECT_TRUE(oxl_close(abfd));

  // errno is cleared first so that ENOENT below can come only from this attempt.
  errno = 0;
  EXPECT_EQ(oxl_openr(dir_.file("none").c_str(), nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
}

// Reads of a file by name answer the file's bytes wherever they fall: in
// the handle's window, across its edge, larger than it, backwards, at and
// past the end, and after the stream was closed under the handle.
TEST_F(IoTest, ReadsOfAFileAnswerItsBytesWhereverTheyFall)
{
  std::string bytes(100000, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 breaks that, so position 0 holds 0 and
  // position 256 holds 1. Data taken from the wrong page then does not pass for the right data.
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  std::string path = dir_.write("big.o", bytes);
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  // One step of the walk through the file: where to seek, how many bytes to ask for, and how many
  // should come back.
  struct Read {
    file_ptr pos;
    int whence;
    size_t len;
    size_t got;
  };
  // The rows run in order on one handle, so their sequence matters: the row relative to the
  // current position starts from 16390, where the row before ended, and reads at 16398. Near the
  // end, 10 bytes asked at 99996 give 4, and 8000 asked at 99000 give 1000.
  const Read reads[] = {
      {0, SEEK_SET, 52, 52},
      {4000, SEEK_SET, 40, 40},
      {100, SEEK_SET, 60, 60},
      {16380, SEEK_SET, 10, 10},
      {8, SEEK_CUR, 3, 3},
      {50000, SEEK_SET, 20000, 20000},
      {49990, SEEK_SET, 30, 30},
      {-10, SEEK_END, 4, 4},
      {-4, SEEK_END, 10, 4},
      {100000, SEEK_SET, 1, 0},
      {200000, SEEK_SET, 8, 0},
      {99000, SEEK_SET, 8000, 1000},
      // On past a window's end, then back into the page kept before.
      {0, SEEK_SET, 16, 16},
      {65530, SEEK_SET, 20, 20},
      {70000, SEEK_SET, 100, 100},
      {69000, SEEK_SET, 50, 50},
      {65600, SEEK_SET, 8, 8},
  };
  for (const Read &r : reads) {
    SCOPED_TRACE(testing::Message() << r.pos << "/" << r.whence << " " << r.len);
    ASSERT_EQ(oxl_seek(abfd, r.pos, r.whence), 0);
    // The start is asked of the handle, since pos is an absolute position in just some of the
    // rows.
    const ufile_ptr at = oxl_tell(abfd);
    std::string buf(r.len, '?');
    oxl_set_error(oxl_error_no_error);
    EXPECT_EQ(oxl_bread(buf.data(), r.len, abfd), r.got);
    // substr throws when its start lies beyond the string, so a position such as 200000 is clamped
    // to the size and compares as empty.
    EXPECT_EQ(buf.substr(0, r.got), bytes.substr(std::min<size_t>(at, bytes.size()), r.got));
    EXPECT_EQ(oxl_get_error(), r.got < r.len ? oxl_error_file_truncated : oxl_error_no_error);
    // The position advances by the bytes delivered, not by those asked for; a read past the end
    // leaves it where it was.
    EXPECT_EQ(oxl_tell(abfd), at + r.got);
    ASSERT_TRUE(oxl_cache_close(abfd)) << "the next read reopens the stream where the handle stood";
  }
  EXPECT_NE(oxl_seek(abfd, -1, SEEK_SET), 0);
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
  // 200000 back from the end of 100000 bytes would be a negative position, which is refused.
  EXPECT_NE(oxl_seek(abfd, -200000, SEEK_END), 0);
  EXPECT_EQ(oxl_get_size(abfd), bytes.size());
  EXPECT_TRUE(oxl_close(abfd));
}

TEST_F(IoTest, StreamThatCannotBeReopenedIsReported)
{
  std::string path = dir_.write("gone.o", "data");
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_TRUE(oxl_cache_close(abfd));
  // The stream is closed before the name is removed, so the next read has to open by name and
  // cannot.
  unlink(path.c_str());
  char buf[4];
  oxl_size_type got = 0;
  std::string err = capture_stderr([&] { got = oxl_bread(buf, 4, abfd); });
  // The result is -1 rather than 0, which sets a failed reopening apart from the end of the file.
  EXPECT_EQ(got, static_cast<oxl_size_type>(-1));
  EXPECT_EQ(err, "OXL: reopening " + path + ": " + strerror(ENOENT) + "\n\n");
  EXPECT_TRUE(oxl_close(abfd));
}

TEST_F(IoTest, MmapMapsTheRequestedBytes)
{
  // The file spans more than one 4096-byte page and the wanted bytes start at 5000, which is not
  // on a page boundary.
  std::string data(10000, 'a');
  data.replace(5000, 5, "HELLO");
  std::string path = dir_.write("m.o", data);
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  void *base = nullptr;
  oxl_size_type len = 0;
  // mmap itself takes only page-aligned offsets. With 4096-byte pages the mapping starts at 4096
  // and p points 904 bytes into it; base and len describe the whole mapping and are what munmap
  // needs.
  void *p = oxl_mmap(abfd, nullptr, 5, PROT_READ, MAP_PRIVATE, 5000, &base, &len);
  ASSERT_NE(p, OXL_MMAP_FAILED);
  EXPECT_EQ(std::string(static_cast<char *>(p), 5), "HELLO");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), 0u);
  EXPECT_GE(len, 5u);
  munmap(base, len);
  EXPECT_TRUE(oxl_close(abfd));

  oxl *mem = memory_handle("abc");
  // A memory stream has no file behind it to map, so the call fails rather than handing out the
  // buffer.
  EXPECT_EQ(oxl_mmap(mem, nullptr, 1, PROT_READ, MAP_PRIVATE, 0, &base, &len), OXL_MMAP_FAILED);
  oxl_close_all_done(mem);
}

// The limit is computed once per process: each case runs in a fresh one.
void limit_child(rlim_t soft)
{
  struct rlimit rl;
  // The present limits are read first so that the hard limit is kept and just the soft one
  // changes.
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = soft;
  // Status 2 tells a limit that could not be set from a wrong answer, since the tests expect
  // status 0.
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
    _exit(2);
  fprintf(stderr, "limit %u\n", _oxl_cache_max_open());
  // _exit ends the child at once, without the exit handlers and destructors it shares with the
  // test program.
  _exit(0);
}

TEST(IoCacheLimit, IsAnEighthOfTheSoftLimitButAtLeastTen)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 64 / 8 = 8 is raised to the minimum of 10, 1024 / 8 gives 128, and 80 / 8 is exactly 10.
  EXPECT_EXIT(limit_child(64), testing::ExitedWithCode(0), "^limit 10\n$");
  EXPECT_EXIT(limit_child(1024), testing::ExitedWithCode(0), "^limit 128\n$");
  EXPECT_EXIT(limit_child(80), testing::ExitedWithCode(0), "^limit 10\n$");
}

TEST_F(IoTest, CacheClosesTheLeastRecentlyUsedCacheableStream)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child and puts what it sees into one line of text, which the parent matches; any
  // early return gives a text that cannot match.
  auto run = [this] {
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = 80;
    // The limit is fixed at its first use, so the soft limit has to be lowered before this call;
    // 80 / 8 gives the 10 the rest counts on.
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0 || _oxl_cache_max_open() != 10)
      return std::string("no limit of 10");
    std::string out;
    std::vector<oxl *> handles;
    // Eleven files against a limit of ten: opening the last one has to close one stream, and f0
    // was used longest ago.
    for (int i = 0; i < 11; i++) {
      std::string path = dir_.write("f" + std::to_string(i), "file " + std::to_string(i) + " body");
      oxl *abfd = oxl_openr(path.c_str(), nullptr);
      if (abfd == nullptr)
        return std::string("open failed");
      handles.push_back(abfd);
      // f0 is read right after it is opened, before the others exist, so it remains the oldest
      // while standing at position 5.
      if (i == 0) {
        char skip[5];
        oxl_bread(skip, 5, abfd);  // to position 5
      }
    }
    out += "open " + std::to_string(_oxl_cache_open_files());
    out += handles[0]->iostream == nullptr ? " first-closed" : " first-open";
    out += handles[1]->iostream != nullptr ? " second-open" : " second-closed";
    char buf[8] = {};
    // Reading f0 reopens it at position 5, and making room closes f1, now the oldest. Seven bytes
    // are asked but "0 body" has six, so the zeroed buffer still ends in a zero.
    oxl_bread(buf, 7, handles[0]);
    out += std::string(" [") + buf + "]";
    out += handles[1]->iostream == nullptr ? " second-closed" : " second-open";
    out += " open " + std::to_string(_oxl_cache_open_files());

    // Streams the caller gave are never closed by the cache.
    std::vector<oxl *> streams;
    // Twelve streams exceed the limit by themselves. The cache gives up the ten files it may
    // reopen, then goes over the limit, so the count ends at 12.
    for (int i = 0; i < 12; i++) {
      FILE *f = fopen(dir_.file("f0").c_str(), "r");
      streams.push_back(oxl_openstreamr("s", nullptr, f));
    }
    int still_open = 0;
    for (oxl *s : streams)
      still_open += s->iostream != nullptr;
    out += " streams " + std::to_string(still_open);
    out += " open " + std::to_string(_oxl_cache_open_files());
    for (oxl *h : handles)
      oxl_close(h);
    for (oxl *s : streams)
      oxl_close(s);
    // Closing a handle whose stream the cache had already closed must not lower the count again,
    // or it would not end at 0.
    out += " after " + std::to_string(_oxl_cache_open_files());
    // The child ends without running destructors.
    std::error_code ec;
    std::filesystem::remove_all(dir_.path(), ec);
    return out;
  };
  EXPECT_EXIT(
      {
        fprintf(stderr, "%s\n", run().c_str());
        _exit(0);
      },
      testing::ExitedWithCode(0),
      "^open 10 first-closed second-open \\[0 body\\] second-closed open 10 streams 12 open 12 after 0\n$");
}

TEST_F(IoTest, CloseAllClosesEveryCachedStream)
{
  std::vector<oxl *> handles;
  for (int i = 0; i < 3; i++)
    handles.push_back(oxl_openr(dir_.write("c" + std::to_string(i), "x").c_str(), nullptr));
  // The handles stay valid after this; just their streams are gone, and each is opened again by
  // the read below.
  EXPECT_TRUE(oxl_cache_close_all());
  EXPECT_EQ(oxl_last_cache, nullptr);
  for (oxl *h : handles) {
    EXPECT_EQ(h->iostream, nullptr);
    char c;
    EXPECT_EQ(oxl_bread(&c, 1, h), 1u) << "reopened on demand";
    EXPECT_TRUE(oxl_close(h));
  }
}

TEST_F(IoTest, MemoryStreamGrowsInStepsOf128)
{
  oxl *abfd = oxl_create("mem", nullptr);
  ASSERT_TRUE(oxl_make_writable(abfd));
  oxl_in_memory *bim = stream_of(abfd);
  EXPECT_EQ(bim->size, 0u);
  EXPECT_EQ(oxl_bwrite("A", 1, abfd), 1u);
  EXPECT_EQ(bim->size, 1u);
  ASSERT_NE(bim->buffer, nullptr);
  EXPECT_EQ(bim->buffer[0], 'A');
  // One byte written allocates a whole step of 128, and the 127 bytes after it must be zero even
  // though they lie beyond size.
  EXPECT_EQ(std::count(bim->buffer + 1, bim->buffer + 128, 0), 127) << "the rest of the step is zero";

  ASSERT_EQ(oxl_seek(abfd, 300, SEEK_SET), 0);
  EXPECT_EQ(bim->size, 300u) << "a seek past the end of a write stream extends it";
  // 300 rounds up to three steps, 384 bytes, of which the first is the A written before. The
  // buffer is read through bim again because growing may have moved it.
  EXPECT_EQ(std::count(bim->buffer + 1, bim->buffer + 384, 0), 383);
  EXPECT_EQ(oxl_bwrite("BC", 2, abfd), 2u);
  EXPECT_EQ(bim->size, 302u);
  EXPECT_EQ(oxl_tell(abfd), 302u);

  struct stat st;
  EXPECT_EQ(oxl_stat(abfd, &st), 0);
  EXPECT_EQ(st.st_size, 302);
  EXPECT_EQ(oxl_flush(abfd), 0);
  EXPECT_TRUE(oxl_close_all_done(abfd));
}

TEST_F(IoTest, MemoryStreamReads)
{
  oxl *abfd = memory_handle("0123456789");
  char buf[16];
  EXPECT_EQ(oxl_bread(buf, 4, abfd), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  ASSERT_EQ(oxl_seek(abfd, 8, SEEK_SET), 0);
  // The error code is cleared so that the check after the short read cannot be met by an older
  // failure.
  oxl_set_error(oxl_error_no_error);
  EXPECT_EQ(oxl_bread(buf, 5, abfd), 2u);
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
  EXPECT_EQ(oxl_bread(buf, 5, abfd), 0u);

  // Past the end of a read stream: "file truncated", left at the end.
  EXPECT_NE(oxl_seek(abfd, 20, SEEK_SET), 0);
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
  EXPECT_EQ(abfd->where, 10u);
  EXPECT_EQ(stream_of(abfd)->size, 10u);

  // The refused seek before left the position at 10, so this one aims at -10; it fails as well and
  // leaves the position at 0.
  EXPECT_NE(oxl_seek(abfd, -20, SEEK_CUR), 0) << "before the start";
  EXPECT_EQ(abfd->where, 0u);
  EXPECT_TRUE(oxl_close_all_done(abfd));
}

TEST_F(IoTest, EndRelativeSeeksCountFromTheEnd)
{
  oxl *abfd = memory_handle("0123456789");
  // Three back from the end of ten bytes is position 7.
  ASSERT_EQ(oxl_seek(abfd, -3, SEEK_END), 0);
  EXPECT_EQ(oxl_tell(abfd), 7u);
  char buf[3];
  EXPECT_EQ(oxl_bread(buf, 3, abfd), 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_NE(oxl_seek(abfd, 1, SEEK_END), 0) << "past the end of a read stream";
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
  EXPECT_TRUE(oxl_close_all_done(abfd));

  std::string path = dir_.write("f.o", "abcdef");
  abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_EQ(oxl_seek(abfd, -2, SEEK_END), 0);
  EXPECT_EQ(oxl_tell(abfd), 4u);
  // The position kept in the handle is the absolute one, 6 - 2 = 4, also when the seek was given
  // relative to the end of a real file.
  EXPECT_EQ(abfd->where, 4u);
  EXPECT_EQ(oxl_bread(buf, 2, abfd), 2u);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_TRUE(oxl_close(abfd));
}

// An I/O table that counts the seeks reaching it.
int seek_calls;
// Counts and then passes the call on to the memory stream's own seek, so positions keep working
// while they are counted.
int counting_bseek(oxl *abfd, file_ptr offset, int whence)
{
  seek_calls++;
  return _oxl_memory_iovec.bseek(abfd, offset, whence);
}
// Claims one byte fewer than asked and stores nothing, standing in for a device that has run full.
file_ptr short_bwrite(oxl *, const void *, file_ptr nbytes)
{
  return nbytes - 1;
}

TEST_F(IoTest, AbsoluteSeekToTheCurrentPositionMakesNoCall)
{
  oxl *abfd = memory_handle("0123456789");
  // A copy is changed, not the shared table, so other memory streams are not affected.
  oxl_iovec counting = _oxl_memory_iovec;
  counting.bseek = counting_bseek;
  abfd->iovec = &counting;
  seek_calls = 0;
  // This moves from 0 to 4 and needs a call. The next two seeks both end at 4 again and make none;
  // the later one to 6 makes the second.
  EXPECT_EQ(oxl_seek(abfd, 4, SEEK_SET), 0);
  EXPECT_EQ(seek_calls, 1);
  EXPECT_EQ(oxl_seek(abfd, 4, SEEK_SET), 0);
  EXPECT_EQ(oxl_seek(abfd, 0, SEEK_CUR), 0);
  EXPECT_EQ(seek_calls, 1);
  EXPECT_EQ(oxl_seek(abfd, 2, SEEK_CUR), 0);
  EXPECT_EQ(seek_calls, 2);
  EXPECT_EQ(abfd->where, 6u);

  counting.bwrite = short_bwrite;
  errno = 0;
  EXPECT_EQ(oxl_bwrite("abc", 3, abfd), 2u);
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
  // A short write leaves errno unset by itself, so the library supplies ENOSPC for it.
  EXPECT_EQ(errno, ENOSPC);
  // The real methods are put back so that closing does not go through the false write.
  abfd->iovec = &_oxl_memory_iovec;
  EXPECT_TRUE(oxl_close_all_done(abfd));
}

TEST_F(IoTest, HandleWithoutIoMethods)
{
  // A handle from oxl_create has no I/O methods until it is made writable. Reads, writes, seeks
  // and stat report failure, while asking the position, flushing and closing still work.
  oxl *abfd = oxl_create("none", nullptr);
  char c;
  EXPECT_EQ(oxl_bread(&c, 1, abfd), static_cast<oxl_size_type>(-1));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  EXPECT_EQ(oxl_bwrite(&c, 1, abfd), static_cast<oxl_size_type>(-1));
  EXPECT_NE(oxl_seek(abfd, 1, SEEK_SET), 0);
  EXPECT_EQ(oxl_tell(abfd), 0u);
  EXPECT_EQ(oxl_flush(abfd), 0);
  struct stat st;
  EXPECT_EQ(oxl_stat(abfd, &st), -1);
  EXPECT_TRUE(oxl_close(abfd));
}

TEST_F(IoTest, MemberIoIsAWindowOfItsArchive)
{
  std::string bytes(200, '.');
  for (int i = 0; i < 200; i++)
    bytes[i] = static_cast<char>('A' + i % 26);
  std::string path = dir_.write("lib.a", bytes);
  oxl *arch = oxl_openr(path.c_str(), nullptr);
  oxl *member = _oxl_new_oxl_contained_in(arch);
  // The member covers bytes 100 to 149 of the archive.
  make_member(member, 100, 50);

  char buf[100];
  ASSERT_EQ(oxl_seek(member, 40, SEEK_SET), 0);
  EXPECT_EQ(arch->where, 140u) << "positions count from the member's start";
  EXPECT_EQ(oxl_tell(member), 40u);
  // From position 40 of 50, a request for 100 is cut to 10 although the archive goes on for 50
  // more bytes.
  EXPECT_EQ(oxl_bread(buf, 100, member), 10u) << "reads stop at the member's end";
  EXPECT_EQ(std::string(buf, 10), bytes.substr(140, 10));
  // At a member's end a read gives -1 and an error, unlike a plain file, where it gives 0 bytes.
  EXPECT_EQ(oxl_bread(buf, 1, member), static_cast<oxl_size_type>(-1)) << "at the end";
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);

  // End-relative seeks count from the member's end, not the archive's.
  ASSERT_EQ(oxl_seek(member, -5, SEEK_END), 0);
  // 50 - 5 = 45 within the member, which is byte 145 of the archive.
  EXPECT_EQ(oxl_tell(member), 45u);
  EXPECT_EQ(oxl_bread(buf, 100, member), 5u);
  EXPECT_EQ(std::string(buf, 5), bytes.substr(145, 5));

  EXPECT_EQ(oxl_get_file_size(member), 50u);
  EXPECT_EQ(oxl_get_size(member), 200u) << "the stat of the containing file";

  // A member of a member: origins add up.
  oxl *inner = _oxl_new_oxl_contained_in(member);
  // The origin 10 counts within the outer member, so the data starts at 100 + 10 = 110 in the
  // file.
  make_member(inner, 10, 20);
  ASSERT_EQ(oxl_seek(inner, 0, SEEK_SET), 0);
  EXPECT_EQ(oxl_bread(buf, 100, inner), 20u);
  EXPECT_EQ(std::string(buf, 20), bytes.substr(110, 20));

  void *base;
  oxl_size_type len;
  // Mapping adds the origins as well: offset 2 of the inner member is byte 112 of the file.
  void *p = oxl_mmap(inner, nullptr, 4, PROT_READ, MAP_PRIVATE, 2, &base, &len);
  ASSERT_NE(p, OXL_MMAP_FAILED);
  EXPECT_EQ(std::string(static_cast<char *>(p), 4), bytes.substr(112, 4));
  munmap(base, len);

  // Members are closed before what contains them, because their reads go through the archive's
  // stream.
  EXPECT_TRUE(oxl_close(inner));
  EXPECT_TRUE(oxl_close(member));
  EXPECT_TRUE(oxl_close(arch));
}

TEST_F(IoTest, MemberOfAThinArchiveIsItsOwnFile)
{
  std::string path = dir_.write("x.o", "own bytes");
  MemFile m{"!<thin>\n"};
  oxl *thin = open_memfile(m, nullptr, "t.a");
  // The flag makes the difference: with it set, a member's reads stay on its own stream instead of
  // going to the parent's.
  thin->is_thin_archive = true;
  oxl *member = oxl_openr(path.c_str(), nullptr);
  // The member is opened by its own name and tied to the archive afterwards, so it has both a
  // stream and a parent.
  member->parent_archive = thin;
  make_member(member, 0, 9);
  char buf[9];
  EXPECT_EQ(oxl_bread(buf, 9, member), 9u);
  EXPECT_EQ(std::string(buf, 9), "own bytes");
  EXPECT_EQ(oxl_get_size(member), 9u);
  EXPECT_TRUE(oxl_close(member));
  EXPECT_TRUE(oxl_close(thin));
}

TEST_F(IoTest, MembersOfAMemoryArchive)
{
  oxl *arch = memory_handle("headerMEMBERtrailer");
  oxl *member = _oxl_new_oxl_contained_in(arch);
  // "MEMBER" takes bytes 6 to 11, between a header and a trailer that must not show up in its
  // reads.
  make_member(member, 6, 6);
  char buf[10];
  ASSERT_EQ(oxl_seek(member, 0, SEEK_SET), 0);
  EXPECT_EQ(oxl_bread(buf, 10, member), 6u);
  EXPECT_EQ(std::string(buf, 6), "MEMBER");
  // Two back from the member's end is its position 4, which is byte 10 of the archive.
  ASSERT_EQ(oxl_seek(member, -2, SEEK_END), 0);
  EXPECT_EQ(oxl_bread(buf, 10, member), 2u);
  EXPECT_EQ(std::string(buf, 2), "ER");
  EXPECT_TRUE(oxl_close_all_done(member));
  EXPECT_TRUE(oxl_close_all_done(arch));
}

// Ranges and sizes read from a file are held against the file's bytes
// (a member's data in an archive); a file of unknown size admits any.
TEST_F(IoTest, FileRangesAreHeldAgainstWhatTheFileHolds)
{
  std::string path = dir_.write("ten.o", "0123456789");
  oxl *file = oxl_openr(path.c_str(), nullptr);
  std::string bytes(200, 'm');
  oxl *arch = oxl_openr(dir_.write("lib.a", bytes).c_str(), nullptr);
  oxl *member = _oxl_new_oxl_contained_in(arch);
  make_member(member, 100, 50);
  MemFile unsized{"no size"};
  // The last argument, the stat callback, is null, so this handle has no way to tell its size.
  oxl *stream = oxl_openr_iovec("s", nullptr, memfile_open, &unsized, memfile_pread, memfile_close, nullptr);

  struct row {
    oxl *abfd;
    ufile_ptr pos;
    oxl_size_type len;
    bool holds;
  };
  // An empty range may start at the end, 10, but not at 11. Adding 8 to the largest length would
  // wrap round to 7 and seem to fit, so the check must not rely on a plain sum. The range of 200
  // fits the archive but not the member of 50.
  const row rows[] = {
      {file, 0, 10, true},
      {file, 10, 0, true},
      {file, 4, 7, false},
      {file, 11, 0, false},
      {file, 8, ~oxl_size_type{0}, false},
      {member, 0, 50, true},
      {member, 40, 11, false},
      {member, 0, 200, false},
      {stream, 1u << 30, 1u << 30, true},
  };
  for (const row &r : rows) {
    // A value from elsewhere is planted to show that the question neither sets nor clears the
    // error code.
    oxl_set_error(oxl_error_bad_value);
    EXPECT_EQ(oxl_file_holds(r.abfd, r.pos, r.len), r.holds) << r.abfd->filename << " " << r.pos << "+" << r.len;
    EXPECT_EQ(oxl_get_error(), oxl_error_bad_value) << "the error code is left alone";
  }

  // A section's stored bytes, unless they are in memory already or
  // compressed (their stored size is another).
  asection sec{};
  sec.compress_status = SECTION_NOT_COMPRESSED;
  EXPECT_TRUE(oxl_section_fits_file(file, &sec, 10));
  EXPECT_FALSE(oxl_section_fits_file(file, &sec, 11));
  sec.flags = OXL_SEC_IN_MEMORY;
  EXPECT_TRUE(oxl_section_fits_file(file, &sec, 11));
  // The flag is cleared again so that the compression status alone explains the next result.
  sec.flags = 0;
  sec.compress_status = SECTION_DECOMPRESS_SIZED;
  EXPECT_TRUE(oxl_section_fits_file(file, &sec, 11));

  oxl_set_error(oxl_error_no_error);
  // Unlike oxl_file_holds, this check reports a bad range, here a negative start, through the
  // error code.
  EXPECT_FALSE(oxl_file_range_ok(file, -1, 1));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);

  // A range read whole, with zero padding after it; none read when it
  // cannot lie in the file.
  oxl_byte *got = oxl_malloc_file_range(file, 6, 4, 2);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(got), 6), std::string("6789\0\0", 6));
  // The buffer was allocated for the caller, who frees it.
  free(got);
  // Rewinding gives a known position, so that the check after the refused read can show it did not
  // move.
  ASSERT_EQ(oxl_seek(file, 0, SEEK_SET), 0);
  oxl_set_error(oxl_error_no_error);
  // 6 + 5 = 11 is one byte beyond the file, so the call fails before anything is read.
  EXPECT_EQ(oxl_malloc_file_range(file, 6, 5), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
  EXPECT_EQ(oxl_tell(file), 0u) << "nothing read";
  char buf[3];
  // 47 + 3 = 50 just reaches the member's end; starting at 48 would need a byte that belongs to
  // the archive and not to the member.
  EXPECT_TRUE(oxl_read_file_range(member, 47, buf, 3));
  EXPECT_FALSE(oxl_read_file_range(member, 48, buf, 3));

  EXPECT_TRUE(oxl_close(stream));
  EXPECT_TRUE(oxl_close(member));
  EXPECT_TRUE(oxl_close(arch));
  EXPECT_TRUE(oxl_close(file));
}

}  // namespace
