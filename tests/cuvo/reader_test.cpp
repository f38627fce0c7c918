// The word reader of coverage files: byte order, records skipped by their
// length, strings within their words, short files and the 4 GiB limit.
#include "cuvo_writer.h"
#include "scratch_dir.h"

#include <cuvo/cuvo-io.h>
#include <diag/diagnostic.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using korvel_test::CuvoWords;
using korvel_test::ScratchDir;

namespace {

// Ties the open file to a scope. The cuvo reading functions take no handle and share the state in
// cuvo_var, so one Reader at a time may be alive; a second cuvo_open before cuvo_close ends in an
// internal error, as the death test shows. Tests that loop build a Reader in each pass, so that
// one file is closed before the next is opened.
struct Reader {
  explicit Reader(const std::string &path) { opened = cuvo_open(path.c_str()); }
  // Runs after a failed open too, as in MissingFileIsNotOpened.
  ~Reader() { cuvo_close(); }
  int opened;
};

TEST(CuvoReader, ReadsEitherByteOrderAndSkipsRecordsByLength)
{
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "native");
    ScratchDir dir;
    CuvoWords body(swapped);
    body.word(7).string("main").counter(-5).counter(0x123456789);
    CuvoWords w(swapped);
    w.words({CUVO_NOTE_MAGIC, CUVO_VERSION, 0xabcdef01});
    w.record(0x12345000, CuvoWords(swapped).words({1, 2, 3}));  // unknown: skipped
    // The loop below leaves the 99 unread. Without the sync by length it would be taken for the
    // next tag and turn up in tags.
    w.record(CUVO_TAG_FUNCTION, CuvoWords(body).word(99), -1);  // one word longer than read
    w.record(CUVO_TAG_BLOCKS, CuvoWords(swapped).word(4));
    Reader r(dir.write("f.cvno", w.bytes()));
    ASSERT_TRUE(r.opened);

    // The magic comes first because the byte order found with it governs how later words are read.
    ASSERT_TRUE(cuvo_check_magic(cuvo_read_magic(), CUVO_NOTE_MAGIC));
    EXPECT_EQ(cuvo_var.swap_bytes, swapped ? 1u : 0u);
    EXPECT_EQ(cuvo_read_unsigned(), CUVO_VERSION);
    EXPECT_EQ(cuvo_read_unsigned(), 0xabcdef01u);

    std::vector<uint32_t> tags;
    // No end record is written: a read past the end gives 0, which is no tag and ends the loop.
    for (uint32_t tag; (tag = cuvo_read_unsigned());) {
      uint32_t length = cuvo_read_unsigned();
      // Taken after tag and length, so that base + length is the next record. The unknown record
      // has its tag at word 3 and its body at 5; with length 3 the sync goes to word 8.
      uint32_t base = cuvo_position();
      tags.push_back(tag);
      if (tag == CUVO_TAG_FUNCTION) {
        EXPECT_EQ(cuvo_read_unsigned(), 7u);
        EXPECT_STREQ(cuvo_read_string(), "main");
        EXPECT_EQ(cuvo_read_counter(), -5);
        EXPECT_EQ(cuvo_read_counter(), 0x123456789);
      } else if (tag == CUVO_TAG_BLOCKS) {
        EXPECT_EQ(cuvo_read_unsigned(), 4u);
      }
      cuvo_sync(base, length);
      EXPECT_EQ(cuvo_is_error(), 0);
    }
    EXPECT_EQ(tags, (std::vector<uint32_t>{0x12345000, CUVO_TAG_FUNCTION, CUVO_TAG_BLOCKS}));
    EXPECT_EQ(cuvo_words_left(), 0u);
  }
}

TEST(CuvoReader, MagicInNeitherOrderIsNotRecognised)
{
  ScratchDir dir;
  Reader r(dir.write("f", CuvoWords().word(CUVO_DATA_MAGIC).bytes()));
  ASSERT_TRUE(r.opened);
  EXPECT_FALSE(cuvo_check_magic(cuvo_read_magic(), CUVO_NOTE_MAGIC));
}

TEST(CuvoReader, StringsStayInsideTheirWords)
{
  struct Case {
    const char *name;
    CuvoWords words;
    const char *want;  // null: the null string
  };
  // "abc" and its NUL fill one word, while "abcd" needs a second one. The 0x41414141 after a
  // string is "AAAA", which would show up in the result if the reader ran on. The count 0x40000000
  // is 2^32 bytes, which is 0 in 32 bits.
  const Case cases[] = {
      {"null string", CuvoWords().null_string().word(0x41414141), nullptr},
      {"empty string", CuvoWords().string(""), ""},
      {"padded", CuvoWords().string("abc"), "abc"},
      {"a full last word gets a word of NULs", CuvoWords().string("abcd"), "abcd"},
      {"no NUL in the words", CuvoWords().string("abcdefgh", false).word(0x41414141), "abcdefgh"},
      {"count beyond the file", CuvoWords().word(3).word(0x41414141), nullptr},
      {"huge count", CuvoWords().word(0x40000000).word(0x41414141), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Reader r(dir.write("s", c.words.bytes()));
    const char *s = cuvo_read_string();
    // Null and empty are different results: the empty string must come back as a pointer to a NUL.
    if (c.want)
      EXPECT_STREQ(s, c.want);
    else
      EXPECT_EQ(s, nullptr);
    // A damaged count never sizes the buffer beyond the file.
    EXPECT_LE(cuvo_var.capacity, 4096u);
  }
}

TEST(CuvoReader, ShortFileYieldsZerosThenTheEnd)
{
  ScratchDir dir;
  // A record claiming 10 words, cut after 3 (and half a word).
  std::string bytes = CuvoWords().word(CUVO_TAG_FUNCTION).word(10).words({1, 2, 3}).bytes() + "xy";
  Reader r(dir.write("t", bytes));
  EXPECT_EQ(cuvo_read_unsigned(), CUVO_TAG_FUNCTION);
  EXPECT_EQ(cuvo_read_unsigned(), 10u);
  // Whole words are counted; the two bytes "xy" are not one.
  EXPECT_EQ(cuvo_words_left(), 3u);
  EXPECT_EQ(cuvo_read_unsigned(), 1u);
  // A counter is two words, the low one first: 2, then 3.
  EXPECT_EQ(cuvo_read_counter(), int64_t{3} << 32 | 2);
  EXPECT_EQ(cuvo_read_counter(), 0);
  EXPECT_EQ(cuvo_read_string(), nullptr);
  EXPECT_EQ(cuvo_read_unsigned(), 0u);
  // Zeros could also be data, so the overrun must show in overread as well.
  EXPECT_NE(cuvo_var.overread, 0xffffffffu);
}

TEST(CuvoReader, LongBodiesComeInOnePieceAndSyncFindsTheNextRecord)
{
  ScratchDir dir;
  CuvoWords body;
  for (uint32_t i = 0; i < 5000; i++)
    body.word(i);
  CuvoWords w;
  w.record(CUVO_TAG_ARCS, body).record(CUVO_TAG_LINES, CuvoWords().word(42));
  Reader r(dir.write("l", w.bytes()));
  EXPECT_EQ(cuvo_read_unsigned(), CUVO_TAG_ARCS);
  uint32_t length = cuvo_read_unsigned();
  uint32_t base = cuvo_position();
  // The whole body is asked for in one call, so the pointer must cover 5000 consecutive words.
  const uint32_t *all = cuvo_read_words(length);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all[4999], 4999u);
  cuvo_sync(base, length);
  EXPECT_EQ(cuvo_read_unsigned(), CUVO_TAG_LINES);
  EXPECT_EQ(cuvo_read_unsigned(), 1u);
  EXPECT_EQ(cuvo_read_unsigned(), 42u);

  // Back to an earlier word (outside the buffer: a seek), then past the
  // 32-bit range, which lands beyond the end instead of wrapping around.
  cuvo_sync(0, 2);
  // Words 0 and 1 are tag and length, so word 2 is the first of the body, with value 0.
  EXPECT_EQ(cuvo_read_unsigned(), 0u);
  EXPECT_EQ(cuvo_read_unsigned(), 1u);
  // The position is 4 here, and 4 + 0xffffffff would wrap to word 3. That word holds 1, so the 0
  // read below also tells the two outcomes apart.
  cuvo_sync(cuvo_position(), 0xffffffffu);
  EXPECT_EQ(cuvo_position(), 0xffffffffu);
  EXPECT_EQ(cuvo_read_unsigned(), 0u);
}

TEST(CuvoReader, FilesAbove4GiBAreRefused)
{
  ScratchDir dir;
  // The last whole word below 4 GiB, and one word above it. Cut to 32 bits the second size would
  // be 4 and look like a tiny file.
  for (off_t size : {off_t{0xfffffffc}, off_t{0x100000004}}) {
    std::string p = dir.file("big");
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the size without writing the data.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    Reader r(p);
    EXPECT_EQ(r.opened, size <= 0xffffffff) << size;
  }
}

TEST(CuvoReader, MissingFileIsNotOpened)
{
  ScratchDir dir;
  Reader r(dir.file("absent"));
  EXPECT_FALSE(r.opened);
  EXPECT_EQ(cuvo_is_error(), 1);
  EXPECT_EQ(cuvo_read_words(1), nullptr);
}

TEST(CuvoReaderDeathTest, MisuseIsAnInternalError)
{
  // Set up as the program sets the engine up.
  progname = "test_cuvo";
  diagnostic_initialize(global_dc, 0);
  ScratchDir dir;
  std::string p = dir.write("f", CuvoWords().word(1).bytes());
  // EXPECT_EXIT runs its statement in a child process, so the file opened there is not open in the
  // parent. The two checks after it therefore start with no file open, which is their misuse.
  EXPECT_EXIT(
      {
        cuvo_open(p.c_str());
        cuvo_open(p.c_str());
      },
      testing::ExitedWithCode(4), "in cuvo_open, at [^ ]*cuvo-io");
  EXPECT_EXIT(cuvo_position(), testing::ExitedWithCode(4), "in cuvo_position, at [^ ]*cuvo-io");
  EXPECT_EXIT(cuvo_sync(0, 1), testing::ExitedWithCode(4), "in cuvo_sync, at [^ ]*cuvo-io");
}

TEST(CuvoTags, SubTagsAreOneLevelDeeperUnderTheSameParent)
{
  struct Case {
    uint32_t tag, sub;
    bool want;
  };
  // 0x02410000 has another top byte than the counter tag 0x01b10000, which passes; 0x01414100 uses
  // a third byte and so lies two levels down.
  const Case cases[] = {
      {CUVO_TAG_FUNCTION, CUVO_TAG_BLOCKS, true},
      {CUVO_TAG_FUNCTION, CUVO_TAG_LINES, true},
      {CUVO_TAG_FUNCTION, cuvo_tag_for_counter(8), true},
      {CUVO_TAG_FUNCTION, CUVO_TAG_FUNCTION, false},
      {CUVO_TAG_FUNCTION, CUVO_TAG_PROGRAM_SUMMARY, false},
      {CUVO_TAG_FUNCTION, 0x02410000, false},
      {CUVO_TAG_BLOCKS, CUVO_TAG_ARCS, false},
      {CUVO_TAG_FUNCTION, 0x01414100, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cuvo_tag_is_subtag(c.tag, c.sub), c.want) << std::hex << c.tag << " " << c.sub;
  EXPECT_EQ(cuvo_tag_for_counter(8), 0x01b10000u);
  // Four characters, one for each byte of the word, and the NUL.
  char text[5];
  cuvo_word_text(CUVO_VERSION, text);
  EXPECT_STREQ(text, "A83*");
}

}  // namespace
