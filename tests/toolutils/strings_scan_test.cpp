// The strings scanner: exact output on small inputs for every encoding and
// setting, agreement with a one-character-at-a-time model on generated
// inputs cut into pieces of every size, one very long run, and the file
// side's data-section mode when closing the object fails.  The single-byte
// scan is checked on each of its paths: the portable one, and the 512-bit
// one where the processor has it, which is also held to the portable one
// on a larger input.
#include "scratch_dir.h"
#include "strings-file.h"
#include "strings-model.h"
#include "strings-scan.h"

#include <oxl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// The paths a scanner made now may take.
const std::vector<bool> &vector512_paths()
{
  static const std::vector<bool> paths =
      strings_scan_vector512 ? std::vector<bool>{false, true} : std::vector<bool>{false};
  return paths;
}

// Makes the scanners of its lifetime take the given path.
struct on_path {
  explicit on_path(bool vector512) : saved(strings_scan_vector512) { strings_scan_vector512 = vector512; }
  ~on_path() { strings_scan_vector512 = saved; }
  bool saved;
};

void append(void *context, const char *data, size_t size)
{
  static_cast<std::string *>(context)->append(data, size);
}

// The scanner's output with the input fed in pieces of `piece' bytes (0:
// all at once).
std::string scan(const strings_settings &s, const std::string &in, size_t piece = 0, uint64_t offset = 0)
{
  std::string out;
  strings_scanner scanner(s, append, &out);
  scanner.begin(offset);
  const auto *p = reinterpret_cast<const unsigned char *>(in.data());
  if (piece == 0)
    piece = in.size() + 1;
  for (size_t i = 0; i < in.size(); i += piece)
    scanner.feed(p + i, std::min(piece, in.size() - i));
  scanner.finish();
  return out;
}

strings_settings with(char encoding, int min = 4, int radix = 0)
{
  strings_settings s;
  s.encoding = encoding;
  s.string_min = min;
  s.address_radix = radix;
  return s;
}

using namespace std::string_literals;

struct exact_case {
  const char *what;
  strings_settings settings;
  std::string in;
  std::string want;
};

TEST(StringsScan, ExactOutput)
{
  strings_settings ws = with('s');
  ws.include_all_whitespace = true;
  strings_settings sep = with('s', 3);
  sep.output_separator = "|";
  strings_settings named = with('s', 4, 16);
  named.filename = "f.bin";

  const exact_case cases[] = {
      {"runs end at any non-string byte", with('s'), "abc\0abcd\x01xyzzy\x7f"s + "end!", "abcd\nxyzzy\nend!\n"},
      {"tab counts, newline does not", with('s'), "\tab\tc\nnewline"s, "\tab\tc\nnewline\n"},
      {"-w: every white-space character", ws, "ab\ncd\r\f\vx\x01"s, "ab\ncd\r\f\vx\n"},
      {"7-bit rejects 0xe9", with('s'), "caf\xe9 au lait"s, " au lait\n"},
      {"8-bit accepts 0xe9", with('S'), "caf\xe9 au lait"s, "caf\xe9 au lait\n"},
      {"a run at the very end is printed", with('s', 2), "\x01\x02zz"s, "zz\n"},
      {"minimum 1", with('s', 1), "a\0b\0\0cd"s, "a\nb\ncd\n"},
      {"separator in place of the newline", sep, "one\0two\0x\0three"s, "one|two|three|"},
      {"file name and hexadecimal offset", named, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0hello"s,
       "f.bin:      12 hello\n"},
      {"16-bit little endian at offset 0", with('l', 4, 10), "h\0i\0y\0a\0\0\0"s, "      0 hiya\n"},
      {"16-bit big endian", with('b', 4, 16), "\0h\0i\0y\0a\0\0"s, "      0 hiya\n"},
      // The odd byte at 8 breaks the run; the scan goes on at 9, one byte
      // later, not one unit later (which would miss "bcde" at 9).
      {"16-bit resync one byte on", with('b', 4, 16), "\0h\0i\0y\0a\x01\0b\0c\0d\0e"s, "      0 hiya\n      9 bcde\n"},
      {"16-bit values above 255 are not characters", with('l'),
       "a\x01"
       "b\0c\0d\0e\0"s,
       "bcde\n"},
      {"16-bit: no 8-bit characters", with('l'), "\xe9\0a\0b\0c\0d\0"s, "abcd\n"},
      {"32-bit little endian", with('L', 3, 8), "x\0\0\0y\0\0\0z\0\0\0\0\0\0\0"s, "      0 xyz\n"},
      {"32-bit big endian, odd start", with('B', 3, 10), "\x05\0\0\0x\0\0\0y\0\0\0z"s, "      1 xyz\n"},
      {"a partial unit at the end is not read", with('l', 2), "a\0b\0c"s, "ab\n"},
      {"octal offsets", with('s', 4, 8), std::string(9, '\0') + "octal", "     11 octal\n"},
      // The long run reaches the minimum in its second block; the count
      // of the run before it must not carry over to the short run after.
      {"minimum above 64, a short run after a long one", with('s', 65),
       "\x01" + std::string(150, 'a') +
           "\x01"
           "bbbbb",
       std::string(150, 'a') + "\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(strings_model::scan(c.settings, reinterpret_cast<const unsigned char *>(c.in.data()), c.in.size()),
              c.want)
        << "model: " << c.what;
    for (bool vector512 : vector512_paths()) {
      on_path path(vector512);
      EXPECT_EQ(scan(c.settings, c.in), c.want) << c.what << ", vector512 " << vector512;
      for (size_t piece : {1, 2, 3, 5, 7})
        EXPECT_EQ(scan(c.settings, c.in, piece), c.want)
            << c.what << ", pieces of " << piece << ", vector512 " << vector512;
    }
  }
}

TEST(StringsScan, OffsetsStartWhereTheScanBegins)
{
  EXPECT_EQ(scan(with('s', 4, 16), "\0\0abcd"s, 0, 0x1000), "   1002 abcd\n");
  EXPECT_EQ(scan(with('s', 4, 10), "abcd"s, 0, 123456789), "123456789 abcd\n");
}

// Inputs that exercise block edges: long and short runs, runs of exactly
// the minimum, zeros between characters for the wide encodings.
std::string generated(std::mt19937 &rng, size_t size)
{
  std::string s;
  std::uniform_int_distribution<int> kind(0, 9), len(0, 150), byte(0, 255), print(0x20, 0x7e);
  while (s.size() < size) {
    int k = kind(rng);
    int n = len(rng);
    if (k < 3) {
      for (int i = 0; i < n; i++)
        s += static_cast<char>(print(rng));
    } else if (k < 5) {
      for (int i = 0; i < n % 8; i++)
        s += static_cast<char>(print(rng));
      s += static_cast<char>(byte(rng) % 9);
    } else if (k < 7) {
      for (int i = 0; i < n; i++) {
        s += static_cast<char>(print(rng));
        s += '\0';
        if (k == 6) {
          s += '\0';
          s += '\0';
        }
      }
    } else if (k == 7) {
      for (int i = 0; i < n; i++)
        s += static_cast<char>(byte(rng));
    } else {
      const char ws[] = "\t\n\v\f\r \xe9\xff\x80";
      for (int i = 0; i < n % 20; i++)
        s += ws[static_cast<size_t>(byte(rng)) % (sizeof ws - 1)];
    }
  }
  return s;
}

TEST(StringsScan, AgreesWithTheModel)
{
  std::mt19937 rng(20240611);
  const int mins[] = {1, 2, 3, 4, 5, 8, 13, 31, 32, 33, 63, 64, 65, 100, 200};
  for (int round = 0; round < 6; round++) {
    const std::string in = generated(rng, 6000);
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    for (char enc : std::string("sSblBL")) {
      for (int min : mins) {
        // Bare strings, strings with offsets, a longer separator, none,
        // and a file name before each string take different output paths.
        for (int form = 0; form < 5; form++) {
          for (bool ws : {false, true}) {
            strings_settings s = with(enc, min, form == 1 ? 16 : 0);
            s.include_all_whitespace = ws;
            if (form == 2)
              s.output_separator = "<>";
            if (form == 3)
              s.output_separator = "";
            if (form == 4) {
              s.filename = "f";
              s.output_separator = "|";
            }
            const std::string want = strings_model::scan(s, p, in.size(), 7);
            for (bool vector512 : vector512_paths()) {
              on_path path(vector512);
              ASSERT_EQ(scan(s, in, 0, 7), want) << "encoding " << enc << " min " << min << " form " << form << " ws "
                                                 << ws << " vector512 " << vector512;
              for (size_t piece : {1, 3, 64, 65, 1000})
                ASSERT_EQ(scan(s, in, piece, 7), want)
                    << "encoding " << enc << " min " << min << " form " << form << " ws " << ws << " pieces of "
                    << piece << " vector512 " << vector512;
            }
          }
        }
      }
    }
  }
}

TEST(StringsScan, OneVeryLongRun)
{
  std::string in(1, '\x01');
  in += std::string(20 << 20, 'q');
  in += '\0';
  for (int min : {4, 1000, 5 << 20}) {
    std::string out = scan(with('s', min, 16), in, 1 << 16);
    ASSERT_EQ(out.size(), 8 + (20u << 20) + 1) << min;
    EXPECT_EQ(out.substr(0, 9), "      1 q");
    EXPECT_EQ(out.back(), '\n');
  }
  EXPECT_EQ(scan(with('s', 30 << 20), in, 1 << 16), "") << "a minimum longer than the run";
}

// The 512-bit path against the portable one on the same inputs: a
// megabyte of the generated kinds of data, scanned with the settings of
// each of the vector path's forms (the default minimum of the grouped
// compact scan, other minimums, other one-byte separators, headers).
TEST(StringsScan, VectorPathMatchesThePortableOne)
{
  if (!strings_scan_vector512)
    GTEST_SKIP() << "the processor has no 512-bit byte compress";
  std::mt19937 rng(61031);
  const std::string in = generated(rng, 1 << 20);
  std::vector<strings_settings> settings;
  for (char enc : {'s', 'S'})
    for (int min : {1, 3, 4, 5, 16, 64})
      for (bool ws : {false, true}) {
        strings_settings s = with(enc, min);
        s.include_all_whitespace = ws;
        settings.push_back(s);
      }
  strings_settings bar = with('s');
  bar.output_separator = "|";
  settings.push_back(bar);
  settings.push_back(with('s', 4, 16));
  settings.push_back(with('S', 8, 10));
  for (const auto &s : settings) {
    std::string portable;
    {
      on_path path(false);
      portable = scan(s, in);
    }
    on_path path(true);
    const std::string what = std::string("encoding ") + s.encoding + " min " + std::to_string(s.string_min) + " ws " +
                             std::to_string(s.include_all_whitespace) + " radix " + std::to_string(s.address_radix);
    ASSERT_EQ(scan(s, in), portable) << what;
    for (size_t piece : {1, 255, 4096, 65537})
      ASSERT_EQ(scan(s, in, piece), portable) << what << ", pieces of " << piece;
  }
}

// ---- Data-section mode ------------------------------------------------------------

bool failing_close(oxl *abfd)
{
  oxl_close(abfd);
  return false;
}

TEST(StringsFile, FailedCloseDoesNotPrintTheFileTwice)
{
  ASSERT_EQ(oxl_init(), OXL_INIT_MAGIC);
  strings_file_options options;
  options.datasection_only = true;
  const std::string file = std::string(KORVEL_FIXTURES) + "/arm/hello-le.o";

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(strings_scan_file(file.c_str(), options));
  std::fflush(stdout);
  const std::string good = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(good, "hello, device\nalpha\nbeta\ngamma\n");

  strings_close_object = failing_close;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(strings_scan_file(file.c_str(), options));
  std::fflush(stdout);
  const std::string once = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  strings_close_object = oxl_close;
  EXPECT_EQ(once, good);
  EXPECT_NE(err.find(file), std::string::npos) << err;
}

}  // namespace
