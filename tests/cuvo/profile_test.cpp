// Reading profile directories: which files are read and in what order,
// the records of a data file, and damaged files.
#include "profile_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korvel_test;

namespace {

// Writes data files, good and damaged, into a scratch directory, reads it as a profile and checks
// the resulting list together with the exact text on stderr. SetUp has to run first, because it
// sets progname, which begins the expected warnings. The list holds files in reverse name order,
// so the tests find a file by its position. Damage either drops a file from the list or leaves it
// there with a warning, and the other files are read in both cases.
class CuvoProfileRead : public testing::Test {
protected:
  void SetUp() override { korvel_test::set_up_diagnostics(); }
  ScratchDir dir{"cuvo-profile"};
};

TEST_F(CuvoProfileRead, DataFilesOfTheTreeInReverseNameOrder)
{
  std::string data = korvel_test::cuvo_data_bytes({{7, {{0, {1, 2}}}}});
  put_file(dir, "a.cvda", data);
  put_file(dir, "sub/b.cvda", data);
  // This file and the next have valid contents, so nothing but their names can keep them out.
  put_file(dir, "c.cvno", data);
  put_file(dir, "x.cvdax", data);
  // Named like a data file but a FIFO: opening it for reading would block, as nothing writes to
  // it.
  ASSERT_EQ(mkfifo(dir.file("p.cvda").c_str(), 0600), 0);
  ASSERT_EQ(symlink("..", dir.file("sub/up").c_str()), 0);  // a loop
  testing::internal::CaptureStderr();
  auto p = read_profile(dir.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto objs = objects(p);
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_STREQ(objs[0]->file_name, "./sub/b.cvda");
  EXPECT_STREQ(objs[1]->file_name, "./a.cvda");
  EXPECT_STREQ(cuvo_get_filename(objs[0]), "./sub/b.cvda");
  EXPECT_EQ(objs[1]->stamp, 0x5eedu);
  EXPECT_EQ(objs[1]->n_functions, 1u);
  EXPECT_EQ(objs[1]->functions[0]->ident, 7u);
  EXPECT_EQ(objs[1]->functions[0]->cfg_checksum, 0x20007u);
  EXPECT_EQ(counters(objs[1], 0, 0), (std::vector<int64_t>{1, 2}));
  // merge has an entry just for the kinds that occur in the file, here kind 0.
  EXPECT_NE(objs[1]->merge[0], nullptr);
  EXPECT_EQ(objs[1]->merge[1], nullptr);
}

TEST_F(CuvoProfileRead, KindsAreMarkedPerFileAndPlaceholdersHaveNoData)
{
  // The true makes this a placeholder: it takes a place among the functions but carries no data.
  CuvoDataFunction none{2, {}, true};
  put_file(dir, "a.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {1}}}}, none, {3, {{0, {2}}, {6, {5}}}}}));
  testing::internal::CaptureStderr();
  auto p = read_profile(dir.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(p->n_functions, 3u);
  // The key of a function points to the object that owns its data; a placeholder has a null key,
  // and cuvo_owned_function returns null for it. Code that walks the functions has to allow for
  // that.
  EXPECT_EQ(p->functions[0]->key, p.get());
  EXPECT_EQ(p->functions[1]->key, nullptr);
  EXPECT_EQ(cuvo_owned_function(p.get(), 1), nullptr);
  EXPECT_EQ(counters(p.get(), 2, 6), (std::vector<int64_t>{5}));
  // Kind 6 is marked for the file because of the third function, yet the first has no such
  // counters and gives an empty vector.
  EXPECT_EQ(counters(p.get(), 0, 6), (std::vector<int64_t>{}));
  EXPECT_EQ(p->merge[6], ctr_merge_functions[6]);
}

TEST_F(CuvoProfileRead, DamagedFiles)
{
  const uint32_t F = CUVO_TAG_FUNCTION, ARCS = cuvo_tag_for_counter(0);
  // Puts a valid header of three words, with stamp 1, in front of the records, so that a case
  // fails on its records alone.
  auto file = [](const CuvoWords &records) {
    return CuvoWords().words({CUVO_DATA_MAGIC, CUVO_VERSION, 1}).bytes() + records.bytes();
  };
  // A function record has a body of three words, the ident first; the size mismatch cases build on
  // that number.
  auto fn = [](uint32_t ident) { return CuvoWords().words({ident, 0, 0}); };
  auto ctrs = [](std::initializer_list<int64_t> v) {
    CuvoWords w;
    for (int64_t x : v)
      w.counter(x);
    return w;
  };
  CuvoWords bad_summary;
  bad_summary.words({1, 2, 1}).counter(0).counter(0).counter(0).words({0, 0, 0, 0, 0, 0, 0, 1u << 28});
  bad_summary.word(1).counter(1).counter(1);
  const std::string W = "test_cuvo: warning: ./f.cvda:";
  // kept tells whether the file stays in the list. A wrong header, counters out of place or a body
  // past the end drop it; a size mismatch, an invalid tag or a corrupt summary just warn. Sizes
  // are reported in bytes: 5 words with 3 read leave 2 * 4 = 8 unread, and 3 read of a declared 2
  // are 4 too many. An unknown record with a valid tag is passed over silently.
  const struct {
    const char *name;
    std::string bytes;
    bool kept;
    std::string messages;
  } cases[] = {
      {"swapped", CuvoWords(true).words({CUVO_DATA_MAGIC, CUVO_VERSION, 1}).bytes(), false,
       "./f.cvda:not a cuvo data file\n"},
      {"notes magic", CuvoWords().words({CUVO_NOTE_MAGIC, CUVO_VERSION, 1}).bytes(), false,
       "./f.cvda:not a cuvo data file\n"},
      {"version", CuvoWords().words({CUVO_DATA_MAGIC, CUVO_VERSION + 1, 1}).bytes(), false,
       "./f.cvda:incorrect cuvo version 1094202155 vs 1094202154 \n"},
      {"notes record", file(CuvoWords().record(F, fn(1)).record(CUVO_TAG_BLOCKS, CuvoWords().word(3))), false,
       W + "notes record `1410000' in a data file, file skipped\n"},
      {"counters before a function", file(CuvoWords().record(ARCS, ctrs({1})).record(F, fn(1))), false,
       W + "counters before any function, file skipped\n"},
      {"one kind twice", file(CuvoWords().record(F, fn(1)).record(ARCS, ctrs({1})).record(ARCS, ctrs({2}))), false,
       W + "arcs counters twice in one function, file skipped\n"},
      {"broken groups", file(CuvoWords().record(F, fn(1)).record(cuvo_tag_for_counter(8), ctrs({1, 2, 3}))), false,
       W + "3 indirect_call_topn counters do not make groups of 9, file skipped\n"},
      {"body past the end", file(CuvoWords().record(F, fn(1)).word(ARCS).word(0x40000000).counter(1)), false,
       W + "record `1a10000' runs past the end of the file, file skipped\n"},
      {"handler reads 3 of 5", file(CuvoWords().record(F, CuvoWords(fn(1)).words({8, 9}))), true,
       W + "record size mismatch 8 bytes unread\n"},
      {"handler reads 3 of 2", file(CuvoWords().record(F, fn(1), 2).word(0)), true,
       W + "record size mismatch 4 bytes overread\n"},
      {"invalid and misnested tag", file(CuvoWords().record(F, fn(1)).record(0x12345678, CuvoWords().word(1))), true,
       W + "tag `12345678' is invalid\n" + W + "tag `12345678' is incorrectly nested\n"},
      {"corrupt summary", file(CuvoWords().record(CUVO_TAG_PROGRAM_SUMMARY, bad_summary).record(F, fn(1))), true,
       W + "corrupted profile info: summary histogram index is corrupt\n"},
      {"unknown records are skipped", file(CuvoWords().record(F, fn(1)).record(0x01ff0000, CuvoWords().word(1))), true,
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d{"cuvo-damaged"};
    d.write("f.cvda", c.bytes);
    // An intact file read after the damaged one shows that the damage does not end the reading of
    // the directory.
    d.write("g.cvda", korvel_test::cuvo_data_bytes({{1, {{0, {1}}}}}));
    testing::internal::CaptureStderr();
    auto p = read_profile(d.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    auto objs = objects(p);
    ASSERT_EQ(objs.size(), c.kept ? 2u : 1u);
    // With the reversed order f.cvda is last when it is kept; otherwise g.cvda is the only entry.
    EXPECT_STREQ(objs.back()->file_name, c.kept ? "./f.cvda" : "./g.cvda");
    if (c.kept) {
      // The function record is still used in spite of the warning.
      EXPECT_EQ(objs.back()->functions[0]->ident, 1u);
    }
  }
}

TEST_F(CuvoProfileRead, DirectoriesThatCannotBeRead)
{
  dir.write("plain", "x");
  ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0755), 0);
  // All three give null, but an empty directory is not an error and prints nothing, so a caller
  // cannot tell the cases apart by the result.
  const struct {
    std::string path, message;
  } cases[] = {
      {dir.file("absent"), "cannot access directory " + dir.file("absent") + "\n"},
      {dir.file("plain"), dir.file("plain") + " is not a directory\n"},
      {dir.file("empty"), ""},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(cuvo_read_profile_dir(c.path.c_str(), 0), nullptr) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST_F(CuvoProfileRead, VerboseNamesFilesAndFunctions)
{
  put_file(dir, "a.cvda", korvel_test::cuvo_data_bytes({{7, {{0, {1}}}}, {9, {{0, {1}}}}}));
  cuvo_set_verbose();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto p = read_profile(dir.path());
  // The setting outlasts the test, so it is turned off before the checks; otherwise later tests
  // would find extra lines in their captured output.
  cuvo_set_verbose(0);
  // Function lines go to stdout and file names to stderr, which is why both are captured.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tag one function id=7\ntag one function id=9\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "reading file: ./a.cvda\n");
  EXPECT_EQ(extract_file_basename(p->file_name), std::string("a.cvda"));
}

}  // namespace
