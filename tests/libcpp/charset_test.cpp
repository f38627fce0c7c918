// Character sets: the built-in UTF conversions, iconv for the rest, input
// conversion with its padding and byte-order mark, the execution sets.
#include "cpp_test.h"

#include <cerrno>

using cpp_test::Reader;

namespace {

// Each byte takes at most a space, two digits and the terminator, which fills the four characters
// of buf exactly. The separator goes before every byte but the first, so the result matches the
// spelling used in the case table.
std::string hex(const unsigned char *p, size_t n)
{
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", p[i]);
    s += buf;
  }
  return s;
}

// Takes two digits at a time and steps over one separator: "3D D8" has length 5, so i is 0, then
// 3, and the loop ends at 6. An empty text gives no bytes.
std::vector<unsigned char> bytes(std::string_view spaced_hex)
{
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < spaced_hex.size() + 1; i += 3)
    out.push_back(static_cast<unsigned char>(std::stoul(std::string(spaced_hex.substr(i, 2)), nullptr, 16)));
  return out;
}

struct conversion_case {
  const char *from, *to;
  const char *input;   // hexadecimal bytes
  const char *output;  // hexadecimal bytes, or null when it fails
  int error;           // errno of a failure
};

TEST(Charset, ConversionsByteForByte)
{
  // The first row holds the little-endian units D83D and DE00, a surrogate pair for 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600. Failures come in two kinds: EILSEQ for a malformed sequence,
  // such as a lone low surrogate or an overlong form, and EINVAL for input that stops inside a
  // character.
  const conversion_case cases[] = {
      {"UTF-16LE", "UTF-8", "3D D8 00 DE", "F0 9F 98 80", 0},
      {"UTF-16LE", "UTF-8", "00 DE", nullptr, EILSEQ},
      {"UTF-16LE", "UTF-8", "3D D8", nullptr, EINVAL},
      {"UTF-16LE", "UTF-8", "3D D8 41 00", nullptr, EILSEQ},
      {"UTF-16BE", "UTF-8", "00 41 20 AC", "41 E2 82 AC", 0},
      {"UTF-16LE", "UTF-8", "41", nullptr, EINVAL},
      {"UTF-8", "UTF-32LE", "C0 80", nullptr, EILSEQ},
      {"UTF-8", "UTF-32LE", "ED A0 80", nullptr, EILSEQ},
      {"UTF-8", "UTF-32LE", "E2 82", nullptr, EINVAL},
      {"UTF-8", "UTF-32LE", "E2 82 AC", "AC 20 00 00", 0},
      {"UTF-8", "UTF-32BE", "FD BF BF BF BF BF", "7F FF FF FF", 0},
      {"UTF-8", "UTF-32BE", "FE 80", nullptr, EILSEQ},
      {"UTF-8", "UTF-16BE", "F0 9F 98 80", "D8 3D DE 00", 0},
      {"UTF-8", "UTF-16LE", "EF BF BF", "FF FF", 0},
      {"UTF-8", "UTF-16LE", "F4 90 80 80", nullptr, EILSEQ},
      {"UTF-32LE", "UTF-8", "FF FF FF 7F", nullptr, EILSEQ},
      {"UTF-32LE", "UTF-8", "00 D8 00 00", nullptr, EILSEQ},
      {"UTF-32LE", "UTF-8", "00 D8 00", nullptr, EINVAL},
      {"UTF-32BE", "UTF-8", "00 01 F6 00", "F0 9F 98 80", 0},
      {"utf-32be", "utf-8", "00 00 00 41", "41", 0},
      {"UTF-8", "ISO-8859-1", "C3 A9 41", "E9 41", 0},
      {"ISO-8859-1", "UTF-8", "E9", "C3 A9", 0},
  };
  Reader r(LANG_ZUNC17);
  for (const conversion_case &c : cases) {
    // The target set comes first here, the reverse of the order in conversion_case.
    cset_converter cvt = init_iconv_desc(r.pfile, c.to, c.from);
    std::vector<unsigned char> in = bytes(c.input);
    // One byte of room makes the longer results grow the buffer, so it must come from the heap,
    // and it is freed through out.text because growing may move it.
    _cpp_strbuf out = {static_cast<unsigned char *>(xmalloc(1)), 1, 0};
    // Cleared so that a value left by an earlier row cannot pass for this one's error.
    errno = 0;
    bool ok = cvt.convert(cvt.handle, in.data(), in.size(), &out);
    if (c.output) {
      EXPECT_TRUE(ok) << c.from << " " << c.input;
      EXPECT_EQ(hex(out.text, out.used), c.output) << c.from << " " << c.input;
    } else {
      EXPECT_FALSE(ok) << c.from << " " << c.input;
      EXPECT_EQ(errno, c.error) << c.from << " " << c.input;
    }
    free(out.text);
    cpp_reader *pfile = r.pfile;
    pfile->narrow_cset = cvt;  // closed with the reader's converters
    _cpp_destroy_iconv(pfile);
  }
  EXPECT_TRUE(r.diags.empty());
}

TEST(Charset, UnknownPairsCopyAndReport)
{
  Reader r(LANG_ZUNC17);
  cset_converter cvt = init_iconv_desc(r.pfile, "NO-SUCH-SET", "UTF-8");
  EXPECT_EQ(cvt.convert, convert_no_conversion);
  ASSERT_EQ(r.diags.size(), 1u);
  // No line and column appear, since collect adds them only for locations beyond
  // BUILTINS_LOCATION.
  EXPECT_EQ(r.diags[0], "error conversion from UTF-8 to NO-SUCH-SET not supported by iconv");
}

TEST(Charset, InputIsConvertedAndPadded)
{
  Reader r(LANG_ZUNC17);
  // Ten UTF-8 bytes out of UTF-16LE: a newline sentinel and zeroes follow.
  const char utf16[] = "a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0";
  // Heap memory, because the call takes the block over: the test afterwards frees only what start
  // points to.
  unsigned char *in = static_cast<unsigned char *>(xmalloc(20));
  memcpy(in, utf16, 20);
  const unsigned char *start;
  off_t size;
  unsigned char *text = _cpp_convert_input(r.pfile, "UTF-16LE", in, 20, 20, &start, &size);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(text, start);
  // Reads eleven characters although size is 10, to include the sentinel just past the text.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 11), "abcdefghij\n");
  for (int i = 11; i < 26; i++)
    EXPECT_EQ(text[i], 0) << i;
  free(const_cast<unsigned char *>(start));

  // A byte-order mark is skipped; the allocation start stays for freeing.
  in = static_cast<unsigned char *>(xmalloc(4 + CPP_BUFFER_PADDING));
  memcpy(in, "\xEF\xBB\xBFx", 4);
  text = _cpp_convert_input(r.pfile, "utf-8", in, 4 + CPP_BUFFER_PADDING, 4, &start, &size);
  EXPECT_EQ(start, in);
  EXPECT_EQ(text, in + 3);
  EXPECT_EQ(size, 1);
  free(const_cast<unsigned char *>(start));

  // Text whose lines end in carriage returns gets one as its sentinel.
  in = static_cast<unsigned char *>(xmalloc(2 + CPP_BUFFER_PADDING));
  memcpy(in, "a\r", 2);
  text = _cpp_convert_input(r.pfile, "UTF-8", in, 2 + CPP_BUFFER_PADDING, 2, &start, &size);
  EXPECT_EQ(text[2], '\r');
  free(const_cast<unsigned char *>(start));
  EXPECT_TRUE(r.diags.empty());
}

TEST(Charset, InputFileInAnotherSetIsLexedAsUtf8)
{
  Reader r(LANG_ZUNC17, [](cpp_options &o) { o.input_charset = "UTF-16LE"; });
  // The explicit length keeps the embedded zero bytes: 16 bytes are eight UTF-16 units, two of
  // them the surrogate pair inside the quotes.
  std::string text("x\0 \0=\0 \0\"\0\x3D\xD8\x00\xDE\"\0", 16);
  ASSERT_TRUE(r.start(text));
  std::vector<std::string> t = r.tokens();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2], "STRING \"\xF0\x9F\x98\x80\"");
}

TEST(Charset, ExecutionSets)
{
  Reader r(LANG_ZUNC17, [](cpp_options &o) {
    // Set before cpp_init_iconv, which picks the converters from the options; with 8-bit wide
    // characters the wide set needs no conversion.
    o.wchar_precision = 8;
    o.bytes_big_endian = false;
  });
  cpp_init_iconv(r.pfile);
  EXPECT_EQ(r.pfile->wide_cset.convert, convert_no_conversion);
  EXPECT_EQ(r.pfile->char16_cset.width, 16);
  EXPECT_EQ(cpp_host_to_exec_charset(r.pfile, 'A'), static_cast<cppchar_t>('A'));
  // 200 is 0xc8, outside the basic set, so the result is 0 and an internal error is reported.
  EXPECT_EQ(cpp_host_to_exec_charset(r.pfile, 200), 0u);
  ASSERT_EQ(r.diags.size(), 1u);
  EXPECT_EQ(r.diags[0], "ice character 0xc8 is not in the basic source character set\n");
}

}  // namespace
