#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

#include "testutil.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

namespace {

TEST(Concat, JoinsIntoNewStrings)
{
  // The sentinel check wants a variadic argument; call the no-string
  // form through a pointer.
  char *(*concat_fn)(const char *, ...) = concat;
  char *none = concat_fn(nullptr);
  EXPECT_STREQ(none, "");
  free(none);

  char *abc = concat("a", "", "bc", "\xe9", nullptr);
  EXPECT_STREQ(abc, "abc\xe9");
  EXPECT_EQ(concat_length("a", "", "bc", "\xe9", nullptr), 4ul);

  // The old string may be one of the parts; it is freed after copying.
  abc = reconcat(abc, abc, "/", abc, nullptr);
  EXPECT_STREQ(abc, "abc\xe9/abc\xe9");
  char *fresh = reconcat(nullptr, "x", "y", nullptr);
  EXPECT_STREQ(fresh, "xy");
  free(fresh);

  char buf[32];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(concat_copy(buf, "dir", "/", "file.o", nullptr), buf);
  EXPECT_STREQ(buf, "dir/file.o");
  libtrove_concat_ptr = buf;
  EXPECT_EQ(concat_copy2(abc, "!", nullptr), buf);
  EXPECT_STREQ(buf, "abc\xe9/abc\xe9!");
  free(abc);
}

// In the C locale the host library classifies ASCII exactly by the same
// rules; the high half belongs to no class.
TEST(SafeCtype, AgreesWithTheCLocaleAndIgnoresHighBytes)
{
  ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  for (int c = 0; c < 256; c++) {
    SCOPED_TRACE(c);
    if (c >= 0x80) {
      EXPECT_EQ(_sch_istable[c], 0);
      EXPECT_EQ(TOUPPER(c), c);
      EXPECT_EQ(TOLOWER(c), c);
      EXPECT_FALSE(hex_p(c));
      continue;
    }
    EXPECT_EQ(ISALPHA(c), isalpha(c) != 0);
    EXPECT_EQ(ISALNUM(c), isalnum(c) != 0);
    EXPECT_EQ(ISBLANK(c), isblank(c) != 0);
    EXPECT_EQ(ISCNTRL(c), iscntrl(c) != 0);
    EXPECT_EQ(ISDIGIT(c), isdigit(c) != 0);
    EXPECT_EQ(ISGRAPH(c), isgraph(c) != 0);
    EXPECT_EQ(ISLOWER(c), islower(c) != 0);
    EXPECT_EQ(ISPRINT(c), isprint(c) != 0);
    EXPECT_EQ(ISPUNCT(c), ispunct(c) != 0);
    EXPECT_EQ(ISSPACE(c), isspace(c) != 0);
    EXPECT_EQ(ISUPPER(c), isupper(c) != 0);
    EXPECT_EQ(ISXDIGIT(c), isxdigit(c) != 0);
    EXPECT_EQ(ISIDST(c), isalpha(c) || c == '_');
    EXPECT_EQ(ISIDNUM(c), isalnum(c) || c == '_');
    EXPECT_EQ(TOUPPER(c), toupper(c));
    EXPECT_EQ(TOLOWER(c), tolower(c));
    EXPECT_EQ(_sch_istable[c] & 0xF000, 0);
  }
  // The line-end classes.
  std::string vsp, nvsp;
  for (int c = 0; c < 256; c++) {
    if (IS_VSPACE(c))
      vsp += static_cast<char>(c);
    if (IS_NVSPACE(c))
      nvsp += static_cast<char>(c);
  }
  EXPECT_EQ(vsp, "\n\r");
  EXPECT_EQ(nvsp, std::string("\0\t\v\f ", 5));
  // Signed chars index the table by their byte value.
  EXPECT_FALSE(ISALPHA(static_cast<char>(0xE9)));
  EXPECT_EQ(TOLOWER(static_cast<char>(0xC9)), 0xC9);
}

TEST(SafeCtype, HexValues)
{
  hex_init();
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); i++) {
    EXPECT_TRUE(hex_p(digits[i]));
    EXPECT_EQ(hex_value(digits[i]), static_cast<unsigned>(values[i]));
  }
  for (int c : {int('g'), int('G'), int(' '), 0, int('/'), int(':'), int('@'), int('`'), 0xE9})
    EXPECT_EQ(_hex_value[c], 99) << c;
}

}  // namespace
