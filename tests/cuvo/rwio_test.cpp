// The read-write word I/O: opening for update or for reading only, blocks
// of 1024 words with the word beyond, the host's byte order only, summary
// records and truncation.
#include "cuvo_writer.h"
#include "scratch_dir.h"

#include <cuvo/cuvo-rwio.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using korvel_test::CuvoWords;
using korvel_test::ScratchDir;
namespace rw = cuvo_rw;

namespace {

// Scope guard for the read-write functions, which keep their one open file in rw::cuvo_var. Tests
// put it in a block of its own where the file must be closed, and its buffered words written,
// before the path is looked at or opened again.
struct Opened {
  explicit Opened(const std::string &path, int mode = rw::CUVO_OPEN_UPDATE) { ok = rw::cuvo_open(path.c_str(), mode); }
  ~Opened() { rw::cuvo_close(); }
  int ok;
};

// Turns the open file to writing from word 0. Buffer position and file position have to be reset
// together: after a read the file stands behind the words already buffered, and new words would
// otherwise land there. Call it after opening and before the first write.
void start_writing()
{
  rw::cuvo_var.block_start = 0;
  rw::cuvo_var.offset = 0;
  rw::cuvo_var.mode = -1;
  rw::cuvo_seek(0);
}

TEST(CuvoReadWrite, UpdateCreatesAMissingFileAndReadingOnlyDoesNot)
{
  ScratchDir dir;
  std::string p = dir.file("new.cvda");
  {
    Opened r(p, rw::CUVO_OPEN_READ);
    EXPECT_FALSE(r.ok);
  }
  EXPECT_FALSE(std::filesystem::exists(p));
  {
    Opened u(p);
    ASSERT_TRUE(u.ok);
    // A file just created is empty, so this read is already past the end.
    EXPECT_EQ(rw::cuvo_read_unsigned(), 0u);
    EXPECT_EQ(rw::cuvo_words_left(), 0u);
  }
  // Opening for update and reading must not write anything, not even at close.
  EXPECT_EQ(std::filesystem::file_size(p), 0u);
}

TEST(CuvoReadWrite, OnlyTheHostsByteOrderIsRead)
{
  ScratchDir dir;
  for (bool swapped : {false, true}) {
    Opened r(dir.write("f.cvda", CuvoWords(swapped).words({CUVO_DATA_MAGIC, CUVO_VERSION}).counter(-2).bytes()),
             rw::CUVO_OPEN_READ);
    ASSERT_TRUE(r.ok);
    // Nothing is converted here, so a swapped file shows itself by a magic that does not match,
    // and its other words are not worth checking.
    EXPECT_EQ(rw::cuvo_read_unsigned() == CUVO_DATA_MAGIC, !swapped);
    if (!swapped) {
      EXPECT_EQ(rw::cuvo_read_unsigned(), CUVO_VERSION);
      EXPECT_EQ(rw::cuvo_read_counter(), -2);
      EXPECT_EQ(rw::cuvo_read_counter(), 0);  // past the end
    }
  }
}

TEST(CuvoReadWrite, ReadingCrossesBlocksAndSyncFindsAnyWord)
{
  ScratchDir dir;
  CuvoWords w;
  for (uint32_t i = 0; i < 3000; i++)
    w.word(i);
  Opened r(dir.write("f", w.bytes()), rw::CUVO_OPEN_READ);
  // A counter that straddles the first block boundary.
  rw::cuvo_sync(0, 1023);
  // Word 1023 is the last of the first block and gives the low half; word 1024 is the first of the
  // next and gives the high half.
  EXPECT_EQ(rw::cuvo_read_counter(), int64_t{1024} << 32 | 1023);
  rw::cuvo_sync(0, 10);  // back, outside the buffer
  EXPECT_EQ(rw::cuvo_read_unsigned(), 10u);
  rw::cuvo_sync(rw::cuvo_position(), 2500);
  // Reading word 10 left the position at 11, and 11 + 2500 is 2511.
  EXPECT_EQ(rw::cuvo_position(), 2511u);
  EXPECT_EQ(rw::cuvo_read_unsigned(), 2511u);
  EXPECT_EQ(rw::cuvo_words_left(), 3000u - 2512u);
}

TEST(CuvoReadWrite, AFullBlockIsWrittenAndTheWordBeyondKept)
{
  ScratchDir dir;
  std::string p = dir.file("w");
  {
    Opened u(p);
    start_writing();
    // Leaves one free word in the block, so the counter's low half fills it and the high half goes
    // into the word beyond.
    for (uint32_t i = 0; i < 1023; i++)
      rw::cuvo_write_unsigned(i);
    rw::cuvo_write_counter(int64_t{0x77} << 32 | 0x66);  // words 1023 and 1024
    // The block is over-full but not yet written; the next write does that.
    EXPECT_EQ(rw::cuvo_var.offset, 1025u);
    rw::cuvo_write_unsigned(0x99);
    // The block went out and the word beyond moved to the front of the buffer. The position 1026
    // is block_start 1024 plus the two words now buffered, 0x77 and 0x99.
    EXPECT_EQ(rw::cuvo_var.block_start, 1024u);
    EXPECT_EQ(rw::cuvo_var.buffer[0], 0x77u);
    EXPECT_EQ(rw::cuvo_position(), 1026u);
    EXPECT_EQ(std::filesystem::file_size(p), 4096u);
    // Closed by hand to check the result and to get the two buffered words into the file. The
    // destructor then calls cuvo_close once more.
    EXPECT_EQ(rw::cuvo_close(), 0);
  }
  std::string bytes = ScratchDir::read(p);
  ASSERT_EQ(bytes.size(), 1026u * 4);
  const auto *words = reinterpret_cast<const uint32_t *>(bytes.data());
  EXPECT_EQ(words[1022], 1022u);
  EXPECT_EQ(words[1023], 0x66u);
  EXPECT_EQ(words[1024], 0x77u);
  EXPECT_EQ(words[1025], 0x99u);
}

TEST(CuvoReadWrite, TruncateCutsWhatAShorterContentLeavesBehind)
{
  ScratchDir dir;
  std::string p = dir.write("t", CuvoWords().words({1, 2, 3, 4, 5, 6}).bytes());
  {
    Opened u(p);
    // Reading first makes this a switch from reading to writing, as in a merge.
    EXPECT_EQ(rw::cuvo_read_unsigned(), 1u);
    start_writing();
    rw::cuvo_write_unsigned(7);
    rw::cuvo_write_unsigned(8);
    // Two words are written over six, so the file must shrink from 24 bytes to 8.
    rw::cuvo_truncate();
    EXPECT_EQ(rw::cuvo_close(), 0);
  }
  EXPECT_EQ(ScratchDir::read(p), CuvoWords().words({7, 8}).bytes());
}

TEST(CuvoReadWrite, SummariesGoOutAndComeBackWhole)
{
  ScratchDir dir;
  cuvo_summary s = {};
  s.checksum = 0xdeadbeef;
  s.ctrs.num = 7;
  s.ctrs.runs = 2;
  s.ctrs.sum_all = int64_t{1} << 40;
  s.ctrs.run_max = -3;
  s.ctrs.sum_max = 99;
  // The buckets fall into different words of the bitmap: bucket 33 is bit 1 of word 1, bucket 251
  // is bit 27 of word 7. The extreme values check both halves of a counter.
  s.ctrs.histogram[0] = {2, 0, 0};
  s.ctrs.histogram[33] = {1, 300, 300};
  s.ctrs.histogram[251] = {4, INT64_MIN, -1};
  std::string p = dir.file("s");
  {
    Opened u(p);
    start_writing();
    rw::cuvo_write_summary(CUVO_TAG_PROGRAM_SUMMARY, &s);
  }
  Opened r(p, rw::CUVO_OPEN_READ);
  EXPECT_EQ(rw::cuvo_read_unsigned(), CUVO_TAG_PROGRAM_SUMMARY);
  // The length depends on the buckets in use: 3 words, 3 counters of 2 words, 8 bitmap words and 5
  // words for each bucket, here 3 + 6 + 8 + 15 = 32.
  EXPECT_EQ(rw::cuvo_read_unsigned(), cuvo_summary_length(3));
  cuvo_summary back;
  EXPECT_EQ(rw::cuvo_read_summary(&back), 0);
  EXPECT_EQ(rw::cuvo_words_left(), 0u);
  EXPECT_EQ(back.checksum, s.checksum);
  EXPECT_EQ(back.ctrs.num, 7u);
  EXPECT_EQ(back.ctrs.runs, 2u);
  EXPECT_EQ(back.ctrs.sum_all, s.ctrs.sum_all);
  EXPECT_EQ(back.ctrs.run_max, -3);
  EXPECT_EQ(back.ctrs.sum_max, 99);
  // back was not initialised, so this also checks that the buckets missing from the file are set
  // to zero.
  for (unsigned int b = 0; b < CUVO_HISTOGRAM_SIZE; b++) {
    EXPECT_EQ(back.ctrs.histogram[b].num_counters, s.ctrs.histogram[b].num_counters) << b;
    EXPECT_EQ(back.ctrs.histogram[b].min_value, s.ctrs.histogram[b].min_value) << b;
    EXPECT_EQ(back.ctrs.histogram[b].cum_value, s.ctrs.histogram[b].cum_value) << b;
  }
}

TEST(CuvoReadWrite, ABucketAbove251MarksTheSummaryCorruptAndIsNotStored)
{
  ScratchDir dir;
  // Buckets 1 and 255 flagged; bucket 255's values come last.
  CuvoWords w;
  w.words({1, 2, 3}).counter(4).counter(5).counter(6);
  // Bit 1 of word 0 is bucket 1; bit 31 of word 7 is bucket 7 * 32 + 31 = 255.
  w.words({2, 0, 0, 0, 0, 0, 0, 0x80000000});
  w.word(1).counter(1).counter(1);
  w.word(9).counter(9).counter(9);
  w.word(0xabc);
  Opened r(dir.write("c", w.bytes()), rw::CUVO_OPEN_READ);
  // Guard words around the summary catch a store outside the buckets.
  struct {
    cuvo_summary s;
    uint64_t guard[8];
  } g = {};
  // 1 reports the corruption, yet the valid bucket 1 is still filled in.
  EXPECT_EQ(rw::cuvo_read_summary(&g.s), 1);
  EXPECT_EQ(g.s.ctrs.histogram[1].num_counters, 1u);
  for (uint64_t x : g.guard)
    EXPECT_EQ(x, 0u);
  EXPECT_EQ(rw::cuvo_read_unsigned(), 0xabcu);  // the body was read to its end
}

TEST(CuvoReadWrite, OnlyRegularFilesAreOpened)
{
  ScratchDir dir;
  std::string fifo = dir.file("p.cvda");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (int mode : {rw::CUVO_OPEN_READ, rw::CUVO_OPEN_UPDATE}) {
    Opened o(fifo, mode);  // would block on a FIFO otherwise
    EXPECT_FALSE(o.ok);
  }
  // A plain open for reading succeeds on a directory, so the file type has to be checked.
  Opened d(dir.path(), rw::CUVO_OPEN_READ);
  EXPECT_FALSE(d.ok);
}

}  // namespace
