// Reading profile data: records, sums over several files, and the damaged
// files that are refused.
#include "kaltest.h"

#include <unistd.h>

namespace {

class GmonTest : public KaliperTest {
protected:
  void SetUp() override
  {
    KaliperTest::SetUp();
    make_symtab({{0x1000, "a"}, {0x1100, "b"}, {0x1200, "c"}}, 0x12ff);
  }
};

TEST_F(GmonTest, HistogramsOfOneRangeAreSummedBinByBin)
{
  auto file = gmon_builder().hist(0x1000, 0x1100, {1, 2, 3, 65535}).bytes();
  ASSERT_EQ(read_profile(file), -1);
  ASSERT_EQ(read_profile(file), -1);
  ASSERT_EQ(num_histograms, 1u);
  EXPECT_EQ(histograms[0].sample[0], 2u);
  EXPECT_EQ(histograms[0].sample[3], 131070u);  // beyond 16 bits, kept whole
  EXPECT_EQ(hz, 100);
  EXPECT_DOUBLE_EQ(hist_scale, 32.0);
  EXPECT_EQ(gmon_input, INPUT_HIST);
}

TEST_F(GmonTest, DisjointRangesMakeFurtherHistograms)
{
  ASSERT_EQ(read_profile(gmon_builder().hist(0x1000, 0x1100, {1, 2}).hist(0x1200, 0x1300, {3, 4}).bytes()), -1);
  ASSERT_EQ(num_histograms, 2u);
  EXPECT_EQ(histograms[1].sample[1], 4u);
}

// A histogram of no bins (a profile of call arcs only) carries no samples
// and has no scale; its rate is taken when it gives one.
TEST_F(GmonTest, HistogramsOfNoBinsAreValid)
{
  struct row {
    const char *what;
    std::string bytes;
    unsigned histograms;
    int64_t hz;
    double scale;
    double samples;
  };
  const row rows[] = {
      {"no bins", gmon_builder().hist(0x1000, 0x1100, {}).arc(0x1010, 0x1100, 3).bytes(), 1, 100, 0, 0},
      {"no bins and no rate", gmon_builder().hist(0, 0, {}, 0).bytes(), 1, 0, 0, 0},
      {"no bins, then bins elsewhere", gmon_builder().hist(0, 0, {}, 0).hist(0x1000, 0x1100, {1, 2}, 250).bytes(), 2,
       250, 64, 3},
      {"bins, then no bins elsewhere", gmon_builder().hist(0x1000, 0x1100, {1, 2}).hist(0x1200, 0x1300, {}, 7).bytes(),
       2, 100, 64, 3},
  };
  for (const row &r : rows) {
    kaliper_reset();
    make_symtab({{0x1000, "a"}, {0x1100, "b"}, {0x1200, "c"}}, 0x12ff);
    ASSERT_EQ(read_profile(r.bytes), -1) << r.what << ": " << err;
    EXPECT_EQ(num_histograms, r.histograms) << r.what;
    EXPECT_EQ(hz, r.hz) << r.what;
    EXPECT_DOUBLE_EQ(hist_scale, r.scale) << r.what;
    EXPECT_NE(gmon_input & INPUT_HIST, 0) << r.what;
    hist_assign_samples();
    EXPECT_EQ(total_time, r.samples) << r.what;
  }
}

TEST_F(GmonTest, ArcsGoToTheSymbolsThatHoldTheirAddresses)
{
  auto file = gmon_builder()
                  .arc(0x1010, 0x1100, 3)
                  .arc(0x1020, 0x1104, 2)
                  .arc(0x5000, 0x1100, 9)
                  .arc(0x1010, 0x5000, 9)
                  .bytes();
  ASSERT_EQ(read_profile(file), -1);
  EXPECT_EQ(sym("b")->ncalls, 5u);
  ASSERT_NE(sym("a")->cg.children, nullptr);
  EXPECT_EQ(sym("a")->cg.children->count, 5u);
  EXPECT_EQ(sym("a")->cg.children->next_child, nullptr);
  EXPECT_EQ(numarcs, 1u);
}

TEST_F(GmonTest, BlockCountsFillTenSlotsPerSymbol)
{
  line_granularity = 1;
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  for (uint64_t i = 0; i < 11; i++)
    entries.push_back({0x1004 + 4 * i, i + 1});
  entries.push_back({0x1004, 100});
  ASSERT_EQ(read_profile(gmon_builder().bb(entries).bytes()), -1);
  sym_entry *a = sym("a");
  EXPECT_EQ(a->bb_addr[9], 0x1004u + 36);
  EXPECT_EQ(a->bb_calls[0], 101u);  // summed into its slot
  EXPECT_EQ(gmon_input, INPUT_BB);
}

TEST_F(GmonTest, BlockCountsWithoutLinesWarnOnce)
{
  auto file = gmon_builder().bb({{0x1004, 1}, {0x1008, 2}}).bb({{0x1100, 3}}).bytes();
  ASSERT_EQ(read_profile(file), -1);
  EXPECT_EQ(err, "kaliper: warning: ignoring basic-block exec counts (use -l or --line)\n");
  EXPECT_EQ(read_profile(file), -1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(sym("a")->bb_addr[0], 0u);
}

TEST_F(GmonTest, VersionZeroBlockRecords)
{
  line_granularity = 1;
  std::string rec = "\2";
  rec += std::string("\1\0\0\0", 4) + "ignored" + '\0';
  uint64_t count = 7, addr = 0x1104;
  rec.append(reinterpret_cast<const char *>(&count), 8);
  rec.append(reinterpret_cast<const char *>(&addr), 8);
  rec += std::string("file\0func\0", 10) + std::string("\x0c\0\0\0", 4);
  ASSERT_EQ(read_profile(gmon_builder(0).raw(rec).bytes()), -1) << err;
  EXPECT_EQ(sym("b")->bb_calls[0], 7u);
  EXPECT_EQ(gmon_file_version, 0u);
}

TEST_F(GmonTest, DamagedFilesAreRefused)
{
  struct row {
    std::string bytes;
    std::string message;
  };
  const row rows[] = {
      {"gmon", "gmon.out: file too short to be a gmon file\n"},
      {gmon_builder(2).bytes(), "kaliper: file `gmon.out' has unsupported version 2\n"},
      {gmon_builder().raw("\x09").bytes(), "kaliper: gmon.out: found bad tag 9 (file corrupted?)\n"},
      {gmon_builder().hist(0x1100, 0x1000, {1}).bytes(),
       "kaliper: gmon.out: histogram record with low pc above high pc (file corrupted?)\n"},
      {gmon_builder().hist(0x1000, 0x1001, {1}).bytes(),
       "kaliper: gmon.out: histogram record with a zero scale (file corrupted?)\n"},
      {gmon_builder().hist(0x1000, 0x1100, {1}, 0).bytes(),
       "kaliper: gmon.out: histogram record with a zero profiling rate (file corrupted?)\n"},
      {gmon_builder().hist(0x1000, 0x1100, {1, 2}).hist(0x1000, 0x1100, {1, 2, 3, 4}).bytes(),
       "kaliper: different scales in histogram records"},
      {gmon_builder().hist(0x1000, 0x1100, {1}).hist(0x1080, 0x1180, {1}).bytes(),
       "kaliper: overlapping histogram records\n"},
      {gmon_builder().hist(0x1000, 0x1100, {1}).hist(0x1200, 0x1300, {1}).hist(0x1000, 0x1300, {1, 2, 3}).bytes(),
       "kaliper: found a symbol that covers several histogram records"},
      {gmon_builder()
           .hist(0x1000, 0x1100, {1}, 100, "seconds", 's')
           .hist(0x1000, 0x1100, {1}, 100, "seconds", 'x')
           .bytes(),
       "kaliper: dimension abbreviation changed between histogram records\nkaliper: from 's'\nkaliper: to 'x'\n"},
      {gmon_builder().hist(0x1000, 0x1100, {1, 2, 3}).bytes().substr(0, 20 + 1 + 4 + 4 + 4 + 4 + 16 + 2),
       "kaliper: gmon.out: unexpected EOF after reading 1 of 3 samples\n"},
      {gmon_builder().hist(0x1000, 0x1100, {1}).bytes().substr(0, 30), "kaliper: gmon.out: unexpected end of file\n"},
      {gmon_builder().bb({{1, 2}}).bytes().substr(0, 26), "kaliper: gmon.out: unexpected end of file\n"},
  };
  for (const row &r : rows) {
    kaliper_reset();
    make_symtab({{0x1000, "a"}}, 0x1fff);
    EXPECT_EQ(read_profile(r.bytes), 1) << r.message;
    EXPECT_EQ(err, r.message);
  }
}

TEST_F(GmonTest, HugeBinCountsDoNotAllocateWhatTheFileLacks)
{
  // 4 billion bins claimed, three present.
  std::string file = gmon_builder().hist(0x1000, 0x1100, {1, 2, 3}).bytes();
  file[20 + 1 + 8] = '\xff';
  file[20 + 1 + 9] = '\xff';
  file[20 + 1 + 10] = '\xff';
  file[20 + 1 + 11] = '\x7f';
  EXPECT_EQ(read_profile(file), 1);
  EXPECT_EQ(err, "kaliper: gmon.out: unexpected EOF after reading 3 of 2147483647 samples\n");
}

TEST_F(GmonTest, BsdFilesAndTheirHeaders)
{
  // 4.4BSD: low, high, byte count, version, rate, 12 spare; then bins and arcs.
  std::string f;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++)
      f += static_cast<char>(v >> (8 * i));
  };
  u32(0x1000);
  u32(0x1100);
  u32(32 + 4);
  u32(GMONVERSION);
  u32(500);
  f.append(12, '\0');
  f += std::string("\x05\0\x06\0", 4);
  u32(0x1010);
  u32(0x1100);
  u32(4);
  f += "xy";  // a partial arc ends the file
  ASSERT_EQ(read_profile(f), -1) << err;
  EXPECT_EQ(hz, 500);
  EXPECT_EQ(histograms[0].sample[1], 6u);
  EXPECT_EQ(sym("b")->ncalls, 4u);
  EXPECT_EQ(gmon_input, INPUT_HIST | INPUT_ARCS);
  // Another rate is refused; a format that requires the version word too.
  f[16] = 1;
  EXPECT_EQ(read_profile(f), 1);
  EXPECT_EQ(err, "gmon.out: profiling rate incompatible with first gmon file\n");
}

}  // namespace

namespace {

TEST_F(GmonTest, SummaryRefusesCountsNoRepetitionCanHold)
{
  // A version 0 record carries 8-byte counts; 2^62 executions would take a
  // billion 4-byte entries.
  line_granularity = 1;
  std::string rec = "\2";
  rec += std::string("\1\0\0\0", 4) + '\0';
  uint64_t count = uint64_t{1} << 62, addr = 0x1104;
  rec.append(reinterpret_cast<const char *>(&count), 8);
  rec.append(reinterpret_cast<const char *>(&addr), 8);
  rec += std::string("\0\0", 2) + std::string(4, '\0');
  ASSERT_EQ(read_profile(gmon_builder(0).raw(rec).bytes()), -1) << err;
  char name[] = "/tmp/kaliper-sumXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(capture([&] { gmon_out_write(name); }), 1);
  EXPECT_EQ(err, std::string("kaliper: ") + name +
                     ": a count of 4611686018427387904 is more than the file format can hold\n");
  std::remove(name);
}

}  // namespace

namespace {

// Little-endian fields of any width.
struct le_bytes {
  std::string s;
  le_bytes &n(uint64_t v, int size)
  {
    for (int i = 0; i < size; i++)
      s += static_cast<char>(i < 8 ? (v >> (8 * i)) & 0xff : 0);
    return *this;
  }
  le_bytes &raw(const std::string &b)
  {
    s += b;
    return *this;
  }
};

std::string file_bytes(const char *name)
{
  std::string s;
  if (FILE *f = std::fopen(name, "rb")) {
    char buf[256];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) != 0;)
      s.append(buf, got);
    std::fclose(f);
  }
  return s;
}

// The summary of a profile, written in the format asked for: a 4.4BSD file
// (of an image with 8-byte or 4-byte addresses) keeps one histogram and
// arc counts as wide as an address; the tagged file keeps arc counts of 4
// bytes.  Each goes out in the form it is read in.
TEST_F(GmonTest, SummariesInEachFormatAndAddressSize)
{
  const uint64_t hi = uint64_t{1} << 32;
  char name[] = "/tmp/kaliper-sumXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);

  struct row {
    int bits;
    int format;
    std::string want;
  };
  const uint64_t lo64 = hi + 0x1000, hi64 = hi + 0x1100, self64 = hi + 0x1100;
  const std::string bins = std::string("\x05\0\x06\0", 4);
  const row rows[] = {
      // 4.4BSD, 8-byte addresses: low, high, byte count (40 + 2 bins x 2),
      // version, rate, 12 spare, the bins, then each arc as the caller's and
      // the callee's address (arcs are kept by symbol) and an 8-byte count.
      {64, FF_BSD44,
       le_bytes()
           .n(lo64, 8)
           .n(hi64, 8)
           .n(44, 4)
           .n(GMONVERSION, 4)
           .n(500, 4)
           .n(0, 12)
           .raw(bins)
           .n(lo64, 8)
           .n(self64, 8)
           .n(7, 8)
           .s},
      {32, FF_BSD44,
       le_bytes()
           .n(0x1000, 4)
           .n(0x1100, 4)
           .n(36, 4)
           .n(GMONVERSION, 4)
           .n(500, 4)
           .n(0, 12)
           .raw(bins)
           .n(0x1000, 4)
           .n(0x1100, 4)
           .n(7, 4)
           .s},
      // Tagged: the header, a histogram record, an arc record with a 4-byte
      // count.
      {64, FF_AUTO,
       le_bytes()
           .raw("gmon")
           .n(1, 4)
           .n(0, 12)
           .n(0, 1)
           .n(lo64, 8)
           .n(hi64, 8)
           .n(2, 4)
           .n(500, 4)
           .raw(std::string("seconds").append(8, '\0'))
           .raw("s")
           .raw(bins)
           .n(1, 1)
           .n(hi + 0x1000, 8)
           .n(self64, 8)
           .n(7, 4)
           .s},
  };
  for (const row &r : rows) {
    kaliper_reset();
    core_info.address_bits = r.bits;
    const uint64_t base = r.bits == 64 ? hi : 0;
    make_symtab({{base + 0x1000, "a"}, {base + 0x1100, "b"}}, base + 0x11ff);
    const int ptr = r.bits / 8;
    // The input: a 4.4BSD file of the same data, arc counts as wide as an
    // address.
    le_bytes in;
    in.n(base + 0x1000, ptr).n(base + 0x1100, ptr).n(2 * ptr + 24 + 4, 4).n(GMONVERSION, 4).n(500, 4).n(0, 12);
    in.raw(bins).n(base + 0x1010, ptr).n(base + 0x1100, ptr).n(7, ptr);
    ASSERT_EQ(read_profile(in.s), -1) << r.bits << ": " << err;
    ASSERT_EQ(num_histograms, 1u);
    EXPECT_EQ(histograms[0].lowpc, base + 0x1000);
    EXPECT_EQ(sym("b")->ncalls, 7u) << r.bits;
    file_format = r.format;
    ASSERT_EQ(capture([&] { gmon_out_write(name); }), -1) << err;
    EXPECT_EQ(file_bytes(name), r.want) << r.bits << " bits, format " << r.format;
    // And it reads back to the same sums.
    kaliper_reset();
    core_info.address_bits = r.bits;
    make_symtab({{base + 0x1000, "a"}, {base + 0x1100, "b"}}, base + 0x11ff);
    file_format = r.format == FF_BSD44 ? FF_BSD44 : FF_AUTO;
    ASSERT_EQ(read_profile(r.want), -1) << err;
    EXPECT_EQ(histograms[0].sample[1], 6u);
    EXPECT_EQ(sym("b")->ncalls, 7u);
  }
  std::remove(name);
}

}  // namespace
