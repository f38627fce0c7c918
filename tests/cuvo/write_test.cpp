// Writing data files: a new file word by word, merging with a file of the
// same stamp, files that are refused, the names under CUVO_PREFIX and
// CUVO_PREFIX_STRIP, and the output directory.
#include "profile_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvel_test;

namespace {

// Runs in a directory and goes back.
struct InDirectory {
  // The old directory is saved in the initialiser, before the body changes it. The current
  // directory belongs to the whole process, so relative names used anywhere change meaning until
  // the destructor runs.
  explicit InDirectory(const std::string &dir) : back(std::filesystem::current_path())
  {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(back); }
  std::filesystem::path back;
};

std::vector<uint32_t> words_of(const std::string &bytes)
{
  // The division drops an incomplete last word. The bytes are copied as they stand, so the words
  // come out in the host's order.
  std::vector<uint32_t> w(bytes.size() / 4);
  memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

std::vector<uint32_t> file_words(const std::string &path)
{
  return words_of(ScratchDir::read(path));
}

// Chains the words from 0, as the summary checksum does. The order matters: stamp, number of
// functions, then cfg checksum, lineno checksum and arcs count of each function, with two zeros
// for one without data.
uint32_t crc_of(std::initializer_list<uint32_t> words)
{
  uint32_t crc = 0;
  for (uint32_t w : words)
    crc = cuvo_crc32_word(crc, w);
  return crc;
}

// The records of a data file after its header: (tag, body) pairs.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> records_of(const std::vector<uint32_t> &w)
{
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> r;
  // Skips magic, version and stamp.
  size_t i = 3;
  // Stops at the zero word that ends the file, or where no length can follow the tag.
  while (i + 1 < w.size() && w[i]) {
    size_t n = w[i + 1];
    // A body cut short by the end of the file is returned as far as it goes. The index then passes
    // the end and the loop stops.
    r.emplace_back(w[i], std::vector<uint32_t>(w.begin() + static_cast<long>(i + 2),
                                               w.begin() + static_cast<long>(std::min(w.size(), i + 2 + n))));
    i += 2 + n;
  }
  return r;
}

// The object of these tests: function 1 with arcs {3, 5} and ior {6},
// function 2 without data.
const std::vector<CuvoDataFunction> &sample()
{
  static const std::vector<CuvoDataFunction> fns = {{1, {{0, {3, 5}}, {6, {6}}}}, {2, {}, true}};
  return fns;
}

// The file written for the sample alone on its first run.
std::vector<uint32_t> sample_file()
{
  CuvoWords w;
  w.words({CUVO_DATA_MAGIC, CUVO_VERSION, 0x5eed});
  // 27 = 3 words, 3 counters of 2 words, 8 bitmap words and 2 buckets of 5 words. Then come the
  // checksum, 2 counters and 1 run; the ior counter is not included.
  w.words({CUVO_TAG_PROGRAM_SUMMARY, 27, crc_of({0x5eed, 2, 0x20001, 0x10001, 2, 0, 0}), 2, 1});
  // The sum 3 + 5, the largest counter, and the sum of the largest counters over the runs, equal
  // to it after one run.
  w.counter(8).counter(5).counter(5);
  // The values 3 and 5 fall into buckets 3 and 5. Each bucket set here is followed below by its
  // count, its least value and its sum.
  w.words({1 << 3 | 1 << 5, 0, 0, 0, 0, 0, 0, 0});
  w.word(1).counter(3).counter(3).word(1).counter(5).counter(5);
  w.words({CUVO_TAG_FUNCTION, 3, 1, 0x10001, 0x20001});
  // The length is in words, so two counters make 4.
  w.words({cuvo_tag_for_counter(0), 4}).counter(3).counter(5);
  w.words({cuvo_tag_for_counter(6), 2}).counter(6);
  // The function without data has its tag and length 0; the last 0 is the end of the file.
  w.words({CUVO_TAG_FUNCTION, 0, 0});
  return words_of(w.bytes());
}

// Gives each test fresh directories: in holds the data files read_profile loads, out receives what
// is dumped. Keeping them apart stops a dump from merging with its own input.
class CuvoWrite : public testing::Test {
protected:
  void SetUp() override
  {
    korvel_test::set_up_diagnostics();
    // A prefix set in the caller's environment would send the output elsewhere.
    unsetenv("CUVO_PREFIX");
    unsetenv("CUVO_PREFIX_STRIP");
    put_file(in, "a.cvda", korvel_test::cuvo_data_bytes(sample()));
  }
  void TearDown() override
  {
    // Done here rather than in the test, because a failing ASSERT leaves the test before its end.
    unsetenv("CUVO_PREFIX");
    unsetenv("CUVO_PREFIX_STRIP");
  }
  // The sample written into out by cuvo_do_dump; the messages given.
  std::string dump(korvel_test::Profile &p, int want_failed = 0)
  {
    // The dump uses names relative to the current directory, such as "./a.cvda", so this decides
    // where the files go.
    InDirectory here(out.path());
    testing::internal::CaptureStderr();
    // An EXPECT does not return on failure, so the capture begun above is still ended below.
    EXPECT_EQ(cuvo_do_dump(p.get(), 0), want_failed);
    return testing::internal::GetCapturedStderr();
  }
  ScratchDir in{"cuvo-in"}, out{"cuvo-out"};
};

TEST_F(CuvoWrite, ANewFileHoldsHeaderSummaryFunctionsAndTheEnd)
{
  auto p = read_profile(in.path());
  EXPECT_EQ(dump(p), "");
  EXPECT_EQ(file_words(out.file("a.cvda")), sample_file());
}

TEST_F(CuvoWrite, AFileOfTheSameStampIsMergedWith)
{
  auto p = read_profile(in.path());
  // The first dump makes the file, the second finds its own stamp there and merges.
  dump(p);
  EXPECT_EQ(dump(p), "");
  // The merge also changes the profile in memory: 3 + 3 and 5 + 5.
  EXPECT_EQ(counters(p.get(), 0, 0), (std::vector<int64_t>{6, 10}));
  auto recs = records_of(file_words(out.file("a.cvda")));
  // The summary, function 1 with its arcs and ior records, and the empty function 2.
  ASSERT_EQ(recs.size(), 5u);
  // Word 0 is the checksum, 1 the number of counters and 2 the runs. Three counters of two words
  // follow, low word first, so the bitmap starts at word 9.
  const std::vector<uint32_t> &s = recs[0].second;
  EXPECT_EQ(s[2], 2u);                          // runs
  EXPECT_EQ(s[3] | uint64_t{s[4]} << 32, 16u);  // sum_all
  // run_max is the largest counter of a single run and stays 5, while sum_max adds up to 5 + 5.
  EXPECT_EQ(s[5], 5u);                          // run_max
  EXPECT_EQ(s[7], 10u);                         // sum_max
  // 3 + 3 and 5 + 5 paired: buckets 6 and 9.
  EXPECT_EQ(s[9], 1u << 6 | 1u << 9);
  EXPECT_EQ(recs[2].second, (std::vector<uint32_t>{6, 0, 10, 0}));
  EXPECT_EQ(recs[3].second, (std::vector<uint32_t>{6, 0}));  // ior: 6 | 6
}

TEST_F(CuvoWrite, SummariesOfOtherProgramsStay)
{
  auto p = read_profile(in.path());
  // A summary of one run with an empty histogram, so that the records differ in checksum and num
  // alone.
  auto summary = [](uint32_t checksum, uint32_t num) {
    CuvoWords w;
    w.words({checksum, num, 1}).counter(8).counter(5).counter(5);
    return w.words({0, 0, 0, 0, 0, 0, 0, 0});
  };
  uint32_t ours = crc_of({0x5eed, 2, 0x20001, 0x10001, 2, 0, 0});
  CuvoWords w;
  w.words({CUVO_DATA_MAGIC, CUVO_VERSION, 0x5eed});
  w.record(CUVO_TAG_PROGRAM_SUMMARY, summary(0x1111, 2));
  w.record(CUVO_TAG_PROGRAM_SUMMARY, summary(ours, 3));  // another num: not ours
  w.record(CUVO_TAG_PROGRAM_SUMMARY, summary(ours, 2));
  w.record(CUVO_TAG_PROGRAM_SUMMARY, summary(0x2222, 2));
  out.write("a.cvda", w.bytes() + korvel_test::cuvo_function_records(sample()).bytes() + CuvoWords().word(0).bytes());
  EXPECT_EQ(dump(p), "");
  auto recs = records_of(file_words(out.file("a.cvda")));
  ASSERT_EQ(recs.size(), 8u);
  // Checksum and num must both match. That holds for the third record, whose runs go from 1 to 2;
  // the others keep their place and contents.
  const uint32_t want[][3] = {{0x1111, 2, 1}, {ours, 3, 1}, {ours, 2, 2}, {0x2222, 2, 1}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(recs[i].first, CUVO_TAG_PROGRAM_SUMMARY);
    EXPECT_EQ(std::vector<uint32_t>(recs[i].second.begin(), recs[i].second.begin() + 3),
              std::vector<uint32_t>(want[i], want[i] + 3))
        << i;
  }
}

TEST_F(CuvoWrite, AnotherStampIsWrittenOverAndTheRestCut)
{
  auto p = read_profile(in.path());
  CuvoWords old;
  old.words({CUVO_DATA_MAGIC, CUVO_VERSION, 0x1234});
  // Far longer than the new file and than one block of 1024 words, so leftovers would show in the
  // comparison below if the file were not cut.
  for (int i = 0; i < 3000; i++)
    old.word(0xeeeeeeee);
  out.write("a.cvda", old.bytes());
  EXPECT_EQ(dump(p), "");
  EXPECT_EQ(file_words(out.file("a.cvda")), sample_file());
}

TEST_F(CuvoWrite, FunctionsWithoutDataAreWrittenBackFromTheFile)
{
  auto p = read_profile(in.path());
  // Here function 2 has counters, which the profile lacks. They come from other runs and would be
  // lost if the function were written as empty.
  std::vector<CuvoDataFunction> file_fns = {{1, {{0, {1, 1}}, {6, {1}}}}, {2, {{0, {42}}, {6, {8}}}}};
  out.write("a.cvda", CuvoWords().words({CUVO_DATA_MAGIC, CUVO_VERSION, 0x5eed}).bytes() +
                          korvel_test::cuvo_function_records(file_fns).bytes() + CuvoWords().word(0).bytes());
  EXPECT_EQ(dump(p), "");
  auto recs = records_of(file_words(out.file("a.cvda")));
  // The summary, then a function record with arcs and ior for each of the two functions.
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(recs[0].second[2], 1u);  // no summary of ours was there: the first run
  // Arcs are added, 3 + 1 and 5 + 1; ior counters are or-ed in the next line, 6 | 1 = 7.
  EXPECT_EQ(recs[2].second, (std::vector<uint32_t>{4, 0, 6, 0}));
  EXPECT_EQ(recs[3].second, (std::vector<uint32_t>{7, 0}));
  EXPECT_EQ(recs[4].second, (std::vector<uint32_t>{2, 0x10002, 0x20002}));
  EXPECT_EQ(recs[5].second, (std::vector<uint32_t>{42, 0}));
  EXPECT_EQ(recs[6].second, (std::vector<uint32_t>{8, 0}));
}

TEST_F(CuvoWrite, FilesThatCannotBeMergedWithAreLeftAsTheyAre)
{
  CuvoWords head;
  head.words({CUVO_DATA_MAGIC, CUVO_VERSION, 0x5eed});
  CuvoDataFunction other_ident{9, {{0, {3, 5}}, {6, {6}}}};
  // With the checksums of function 1, the ident alone makes the mismatch.
  other_ident.lineno_checksum = 0x10001;
  other_ident.cfg_checksum = 0x20001;
  std::vector<CuvoDataFunction> three = sample();
  // The profile has two functions, so the third in the file, index 2, is the one reported.
  three.push_back({3, {{0, {1}}}});
  CuvoWords bad_summary;
  // Bit 31 of the last bitmap word flags bucket 255, above the highest valid one, 251.
  bad_summary.words({1, 2, 1}).counter(0).counter(0).counter(0).words({0, 0, 0, 0, 0, 0, 0, 1u << 31});
  bad_summary.word(1).counter(1).counter(1);
  const std::string P = "profiling:./a.cvda:";
  const struct {
    const char *name;
    std::string bytes, messages;
  } cases[] = {
      {"another function", head.bytes() + korvel_test::cuvo_function_records({other_ident, sample()[1]}).bytes(),
       P + "Merge mismatch for function 0\n"},
      {"one function more", head.bytes() + korvel_test::cuvo_function_records(three).bytes(),
       P + "Merge mismatch for function 2\n"},
      {"other counter kinds", head.bytes() + korvel_test::cuvo_function_records({{1, {{0, {3, 5}}}}}).bytes(),
       P + "Merge mismatch for function 0\n"},
      {"not a data file", CuvoWords().words({CUVO_NOTE_MAGIC, CUVO_VERSION, 0x5eed}).bytes(),
       P + "Not a cuvo data file\n"},
      {"another version", CuvoWords().words({CUVO_DATA_MAGIC, 0x4138342a, 0x5eed}).bytes(),
       P + "Version mismatch - expected A83* got A84*\n"},
      {"corrupt summary", head.bytes() + CuvoWords().record(CUVO_TAG_PROGRAM_SUMMARY, bad_summary).bytes(),
       P + "corrupted profile info: summary histogram index is corrupt\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case, since merging changes the counters held in the profile.
    auto p = read_profile(in.path());
    out.write("a.cvda", c.bytes);
    EXPECT_EQ(dump(p, 1), c.messages);
    // A refusal must leave the file byte for byte as it was, with no part of it rewritten.
    EXPECT_EQ(ScratchDir::read(out.file("a.cvda")), c.bytes);
  }
}

TEST_F(CuvoWrite, PrefixAndStripRelocateTheFiles)
{
  put_file(in, "sub/b.cvda", korvel_test::cuvo_data_bytes({{5, {{0, {1}}}}}));
  // SetUp put this file there; without it the dump has a single output to look for.
  std::filesystem::remove(in.file("a.cvda"));
  // Directories asked for with mode 0777 then come out as 0755, whatever the caller's umask.
  umask(022);
  // The name to relocate is "./sub/b.cvda". Stripping 1 takes off the ".", stripping 2 also "sub",
  // and a negative count strips nothing. ABS stands for the output directory, whose path is known
  // only at run time.
  const struct {
    const char *prefix, *strip, *want;  // want relative to the output directory
  } cases[] = {
      {nullptr, nullptr, "sub/b.cvda"},
      {nullptr, "1", "sub/b.cvda"},
      {nullptr, "2", "b.cvda"},
      {nullptr, "-3", "sub/b.cvda"},
      {"", "2", "b.cvda"},
      {"/", nullptr, "sub/b.cvda"},
      {"ABS/p/", nullptr, "p/sub/b.cvda"},
      {"ABS/p", "1", "p/sub/b.cvda"},
      {"rel", "2", "rel/b.cvda"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.prefix ? c.prefix : "(unset)") + " " + (c.strip ? c.strip : "(unset)"));
    ScratchDir o{"cuvo-prefix"};
    std::string prefix = c.prefix ? c.prefix : "";
    if (prefix.rfind("ABS", 0) == 0)
      prefix = o.path() + prefix.substr(3);
    // An unset variable and an empty one are separate cases, so null must not become "".
    if (c.prefix)
      setenv("CUVO_PREFIX", prefix.c_str(), 1);
    else
      unsetenv("CUVO_PREFIX");
    if (c.strip)
      setenv("CUVO_PREFIX_STRIP", c.strip, 1);
    else
      unsetenv("CUVO_PREFIX_STRIP");
    auto p = read_profile(in.path());
    {
      InDirectory here(o.path());
      EXPECT_EQ(cuvo_do_dump(p.get(), 0), 0);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(o.file(c.want)));
    std::string dir = std::filesystem::path(o.file(c.want)).parent_path();
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The output directory itself comes from ScratchDir, so the mode is checked only for
    // directories the dump had to make.
    if (dir != o.path()) {
      EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
  }
}

TEST_F(CuvoWrite, TheOutputDirectoryLosesOnlyTheFilesThisRunWrites)
{
  auto p = read_profile(in.path());
  // A stale a.cvda of the same stamp would be merged with if it stayed.
  out.write("a.cvda", korvel_test::cuvo_data_bytes(sample()));
  out.write("other.cvda", "keep me");
  out.write("b.txt", "keep me too");
  testing::internal::CaptureStderr();
  // The directory is passed as an argument, so no change of the current directory is needed.
  EXPECT_EQ(cuvo_output_files(out.path().c_str(), p.get()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Equal to a first run: merging with the stale file would have given 2 runs and the arcs 6 and
  // 10.
  EXPECT_EQ(file_words(out.file("a.cvda")), sample_file());
  EXPECT_EQ(ScratchDir::read(out.file("other.cvda")), "keep me");
  EXPECT_EQ(ScratchDir::read(out.file("b.txt")), "keep me too");
}

TEST_F(CuvoWrite, OutputDirectoriesThatClashWithAnInput)
{
  ScratchDir base{"cuvo-clash"};
  std::filesystem::create_directories(base.file("in/child"));
  std::filesystem::create_directories(base.file("sibling"));
  // The links make paths whose text hides the relation: link is in itself, and sibling/into leads
  // to in/child.
  std::filesystem::create_symlink(base.file("in"), base.file("link"));
  std::filesystem::create_symlink(base.file("in/child"), base.file("sibling/into"));
  using r = cuvo_dir_relation;
  // The relation is that of the output to the input: inside means the output lies below the input,
  // contains the reverse. Paths that do not exist yet count too, such as in/absent/deeper, which
  // would be created inside the input.
  const struct {
    std::string out;
    cuvo_dir_relation relation;
  } cases[] = {
      {base.file("in"), r::same},
      {base.file("in/"), r::same},
      {base.file("link"), r::same},
      {base.file("sibling/../in"), r::same},
      {base.file("in/child"), r::inside},
      {base.file("sibling/into"), r::inside},
      {base.file("in/absent/deeper"), r::inside},
      {base.file("link/absent"), r::inside},
      {base.path(), r::contains},
      {"/", r::contains},
      {base.file("sibling"), r::apart},
      {base.file("absent"), r::apart},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cuvo_output_dir_relation(c.out.c_str(), base.file("in").c_str()), c.relation) << c.out;
}

}  // namespace
