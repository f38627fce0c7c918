// The backtrace library's own inflater, checked against streams that zlib
// writes (stored, fixed and dynamic blocks) and against damaged ones; its
// fixed-code tables against what its table builder makes.
#include "backtrace-internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// A zlib stream of the data with the given level and strategy.
std::string zlib_compress(const std::string &data, int level, int strategy)
{
  // Zeroing leaves the allocator fields null, which makes zlib use its own; deflateInit2 reads
  // them, so the clearing comes first.
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  // deflateBound needs the initialised stream. With that much room a single deflate call with
  // Z_FINISH can end the stream, which the Z_STREAM_END check below relies on.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Our inflater's output of exactly size bytes, or "<fail>".
std::string inflate(const std::string &in, size_t size)
{
  // One work area serves all calls, so each inflation after the first starts with whatever the one
  // before left in it.
  static zlib_work_area work;
  std::string out(size, '\0');
  // The size is a demand, not a limit: a stream that yields one byte more or less must be refused.
  if (!elf_zlib_inflate_and_verify(reinterpret_cast<const unsigned char *>(in.data()), in.size(), &work,
                                   reinterpret_cast<unsigned char *>(out.data()), size))
    return "<fail>";
  return out;
}

// Other tests take the text as samples()[2], so the order of the list matters. The fixed seed
// gives the same data in each run.
std::vector<std::pair<std::string, std::string>> samples()
{
  std::mt19937 rng(11);
  std::string random(50000, '\0');
  for (char &c : random)
    c = static_cast<char>(rng());
  std::string text;
  // The lines repeat after 97 * 13 = 1261 of them, or 29164 bytes, still inside deflate's 32 KB
  // window, so copies from far back are possible.
  for (int i = 0; i < 3000; i++)
    text += "frame " + std::to_string(i % 97) + " in function_" + std::to_string(i % 13) + "\n";
  std::string skewed;
  for (int i = 0; i < 40000; i++)
    skewed.push_back(static_cast<char>("aaaaaaabbbc"[rng() % 11]));
  return {{"one byte", "x"},
          {"run", std::string(100000, 'z')},
          {"text", text},
          {"random", random},
          {"skewed", skewed}};
}

TEST(BacktraceInflate, MatchesZlibOnEveryBlockKind)
{
  struct Mode {
    const char *name;
    int level, strategy;
  };
  // The names say what a mode aims at, not what each sample gets: zlib may still store a block
  // that does not shrink, such as the random bytes. At level 0 the run of 100000 bytes needs
  // several blocks, because a stored block holds at most 65535.
  const Mode modes[] = {{"stored", 0, Z_DEFAULT_STRATEGY},  {"fixed", 6, Z_FIXED},
                        {"dynamic", 9, Z_DEFAULT_STRATEGY}, {"huffman only", 6, Z_HUFFMAN_ONLY},
                        {"run length", 6, Z_RLE},           {"fast", 1, Z_DEFAULT_STRATEGY}};
  for (auto &[name, data] : samples()) {
    for (const Mode &m : modes) {
      std::string z = zlib_compress(data, m.level, m.strategy);
      EXPECT_TRUE(inflate(z, data.size()) == data) << name << " / " << m.name;
    }
  }
}

TEST(BacktraceInflate, RefusesDamagedStreams)
{
  std::string data = samples()[2].second;
  std::string dynamic = zlib_compress(data, 9, Z_DEFAULT_STRATEGY);
  std::string stored = zlib_compress("stored block contents", 0, Z_DEFAULT_STRATEGY);
  struct Case {
    const char *name;
    std::string stream;
    size_t size;
  };
  auto with = [](std::string s, std::function<void(std::string &)> f) {
    f(s);
    return s;
  };
  // The two header bytes, read as a big-endian number, must be a multiple of 31. Flipping a bit of
  // the second breaks that; 0xbb keeps it (0x78bb = 30907 = 31 * 997) but sets the dictionary bit
  // 0x20, so the dictionary alone is the reason to refuse.
  const Case cases[] = {
      {"Adler-32 differs", with(dynamic, [](std::string &s) { s.back() ^= 1; }), data.size()},
      {"fewer bytes than declared", dynamic, data.size() + 1},
      {"more bytes than declared", dynamic, data.size() - 1},
      {"truncated", dynamic.substr(0, dynamic.size() / 2), data.size()},
      {"method not 8", with(dynamic, [](std::string &s) { s[0] = 0x79; }), data.size()},
      {"header check", with(dynamic, [](std::string &s) { s[1] ^= 1; }), data.size()},
      {"preset dictionary", with(dynamic, [](std::string &s) { s[1] = 0xbb; }), data.size()},
      // 0x78 0x01: no dictionary; the stored block's NLEN no longer matches.
      {"stored NLEN", with(stored, [](std::string &s) { s[5] ^= 0xff; }), 21},
      {"block type 3", with(stored, [](std::string &s) { s[2] = 0x07; }), 21},
      // A fixed block whose first symbol copies from before the output.
      {"distance before start", std::string("\x78\x01\x03\x02\x00\x00\x00\x00\x01", 9), 3},
      {"empty input", "", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(inflate(c.stream, c.size), "<fail>") << c.name;
}

TEST(BacktraceInflate, DefaultTablesEqualTheBuilderOutput)
{
  zlib_work_area work;
  unsigned char lengths[288];
  // Deflate's fixed literal and length code. It fills the code space exactly: 152 codes of 8 bits,
  // 112 of 9 and 24 of 7 take 304 + 112 + 96 = 512 nine-bit patterns.
  for (int i = 0; i < 288; i++)
    lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  uint16_t table[ZLIB_TABLE_SIZE];
  ASSERT_EQ(elf_zlib_inflate_table(lengths, 288, &work, table), 1);
  EXPECT_EQ(std::vector<uint16_t>(table, table + 368),
            std::vector<uint16_t>(elf_zlib_default_table, elf_zlib_default_table + 368));
  // The table was not initialised here, so the zeros behind the used entries must come from the
  // builder.
  EXPECT_EQ(std::vector<uint16_t>(table + 368, table + ZLIB_TABLE_SIZE), std::vector<uint16_t>(ZLIB_TABLE_SIZE - 368));

  unsigned char dist[32];
  memset(dist, 5, sizeof dist);
  ASSERT_EQ(elf_zlib_inflate_table(dist, 32, &work, table), 1);
  EXPECT_EQ(std::vector<uint16_t>(table, table + 256),
            std::vector<uint16_t>(elf_zlib_default_dist_table, elf_zlib_default_dist_table + 256));
}

TEST(BacktraceInflate, TableBuilderRefusesImpossibleCodes)
{
  struct Case {
    const char *name;
    std::vector<unsigned char> lengths;
  };
  // A code of n bits takes 1/2^n of the code space and the sum may not pass 1: {1, 1, 1} makes 3/2
  // and {1, 1, 2} makes 5/4. Deflate's code lengths end at 15.
  const Case cases[] = {
      {"three codes of one bit", {1, 1, 1}},
      {"oversubscribed across lengths", {1, 1, 2}},
      {"length 16", {16, 1}},
  };
  zlib_work_area work;
  uint16_t table[ZLIB_TABLE_SIZE];
  for (const Case &c : cases)
    EXPECT_EQ(elf_zlib_inflate_table(c.lengths.data(), c.lengths.size(), &work, table), 0) << c.name;
  // An incomplete code is usable (a lone distance code is common).
  unsigned char one[] = {1};
  EXPECT_EQ(elf_zlib_inflate_table(one, 1, &work, table), 1);
}

TEST(BacktraceInflate, ZdebugBodies)
{
  std::string data = samples()[2].second;
  std::string z = zlib_compress(data, 9, Z_DEFAULT_STRATEGY);
  // A body is the magic, the uncompressed size as eight bytes with the highest first, then the
  // zlib stream.
  auto body = [&](uint64_t size, const std::string &stream) {
    std::string b = "ZLIB";
    for (int i = 7; i >= 0; i--)
      b.push_back(static_cast<char>(size >> (8 * i)));
    return b + stream;
  };
  struct Case {
    const char *name;
    std::string bytes;
    std::string want;  // "" when no buffer comes back
  };
  std::string bad = z;
  bad.back() ^= 1;
  const Case cases[] = {
      {"good", body(data.size(), z), data},
      {"short", "ZLIB\0\0\0", ""},
      {"no magic", "ZLIX" + body(data.size(), z).substr(4), ""},
      {"bad checksum", body(data.size(), bad), ""},
      {"size beyond what the stream can hold", body(uint64_t{1} << 40, z), ""},
  };
  for (const Case &c : cases) {
    backtrace_context *st = backtrace_create_state(nullptr, 0, nullptr, nullptr);
    unsigned char *out = nullptr;
    size_t out_size = 0;
    // The call returns 1 for a refused body too; only the null buffer shows the refusal.
    ASSERT_EQ(backtrace_uncompress_zdebug(st, reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(),
                                          nullptr, nullptr, &out, &out_size),
              1)
        << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(out, nullptr) << c.name;
    } else {
      ASSERT_NE(out, nullptr) << c.name;
      EXPECT_TRUE(std::string(reinterpret_cast<char *>(out), out_size) == c.want) << c.name;
    }
  }
}

TEST(BacktraceInflate, FailedInflationGivesItsBufferBack)
{
  std::string data(3000, 'q');
  std::string z = zlib_compress(data, 9, Z_DEFAULT_STRATEGY);
  // Only the trailing checksum is wrong, so the failure comes after the output buffer has been
  // obtained and filled.
  z.back() ^= 1;
  // The explicit length 10 keeps the zero bytes. With 3000 = 0x0BB8 the last two size bytes are
  // 0x0B and 0xB8.
  std::string b =
      std::string("ZLIB\0\0\0\0\0\0", 10) + static_cast<char>(3000 >> 8) + static_cast<char>(3000 & 0xff) + z;
  // A zeroed context has an empty free list, so a block found there later was put there by this
  // call.
  backtrace_context st;
  memset(&st, 0, sizeof st);
  zlib_work_area work;
  unsigned char *out;
  size_t out_size;
  ASSERT_EQ(elf_uncompress_zdebug(&st, reinterpret_cast<const unsigned char *>(b.data()), b.size(), &work, nullptr,
                                  nullptr, &out, &out_size),
            1);
  EXPECT_EQ(out, nullptr);
  // The 3000-byte buffer came from a fresh page and went back to the list.
  bool listed = false;
  for (backtrace_free_block *p = st.free_list; p != nullptr; p = p->next)
    listed |= p->size == 3000;
  EXPECT_TRUE(listed);
}

}  // namespace
