/*
 * Checks the text form of a settings map: parsing, formatting and the room a map takes. Each line
 * holds a name, the first "=" and a value, with newline and backslash escaped by a backslash.
 */
#include "settings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using nvstore::Settings;

struct ParseCase {
  std::string_view text;
  bool ok;
  // Compared only when ok is true.
  Settings want;
};

TEST(SettingsFile, Parse)
{
  using namespace std::string_view_literals;
  const ParseCase cases[] = {
      {"", true, {}},
      {"\n\n", true, {}},
      {"a=1\nb=\n=x\n", true, {{"a", "1"}, {"b", ""}, {"", "x"}}},
      {"a=b=c", true, {{"a", "b=c"}}},  // no final newline
      {"a=1\na=2\n", true, {{"a", "2"}}},
      {"k\\\\\\n=v\\n\\\\\n", true, {{"k\\\n", "v\n\\"}}},
      {"a=\r\xff\n", true, {{"a", "\r\xff"}}},
      {"a\n", false, {}},
      {"a=1\nb", false, {}},
      {"a=\\t\n", false, {}},
      {"a=\\", false, {}},
      {"a\\=b=c\n", false, {}},  // the name would end in a lone backslash
      {"a=1\0\n"sv, false, {}},
  };
  for (const auto &c : cases) {
    // A leftover entry shows that a successful parse replaces the map instead of adding to it.
    Settings got{{"stale", "entry"}};
    EXPECT_EQ(nvstore::parse_settings(c.text, got), c.ok) << testing::PrintToString(std::string(c.text));
    if (c.ok) {
      EXPECT_EQ(got, c.want) << testing::PrintToString(std::string(c.text));
    }
  }
}

TEST(SettingsFile, FormatRoundTrips)
{
  const Settings s{{"", "x"}, {"a", "b=c"}, {"back\\slash", "new\nline\\n"}, {"e", ""}};
  std::string text = nvstore::format_settings(s);
  EXPECT_EQ(text, "=x\na=b=c\nback\\\\slash=new\\nline\\\\n\ne=\n");
  Settings back;
  ASSERT_TRUE(nvstore::parse_settings(text, back));
  EXPECT_EQ(back, s);
}

TEST(SettingsFile, Room)
{
  EXPECT_EQ(nvstore::settings_room({}), 20u);
  // "a=1" and its NUL take 4 bytes, "=" and its NUL take 2, on top of the fixed 20.
  EXPECT_EQ(nvstore::settings_room({{"a", "1"}, {"", ""}}), 20u + 4 + 2);
}

}  // namespace
