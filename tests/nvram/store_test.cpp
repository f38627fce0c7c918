// The store through its interface, each test in its own store directory.
#include "nvram_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class Store : public testing::Test {
protected:
  void SetUp() override
  {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nvram-test-XXXXXX").string();
    // mkdtemp fills in the X characters inside tmpl, so dir_ can take the name only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The store directory itself is not made here, so a test can see whether a call created it.
    setenv("NVRAM_DIR", (dir_ + "/store").c_str(), 1);
  }
  void TearDown() override
  {
    unsetenv("NVRAM_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

// Walks the NUL-terminated entries up to the empty one that ends the list.
std::string listing(const char *buf)
{
  std::string out;
  for (const char *p = buf; *p; p += std::strlen(p) + 1)
    out += std::string(p) + "|";
  return out;
}

TEST_F(Store, GetTellsNoValueFromFailure)
{
  // A stale errno must be cleared, since errno 0 is what tells a missing name from an error when
  // the result is null.
  errno = EINVAL;
  EXPECT_EQ(nvram_get("a"), nullptr);
  EXPECT_EQ(errno, 0);
  ASSERT_EQ(nvram_set("a", "1"), 0);
  const char *v = nvram_get("a");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "1");

  // A line without "=" cannot be parsed. The temporary stream closes at the end of the statement,
  // so the text is written before the next read.
  std::ofstream(dir_ + "/store/working") << "damaged\n";
  EXPECT_EQ(nvram_get("a"), nullptr);
  EXPECT_EQ(errno, EBADMSG);
}

TEST_F(Store, SetRefusesNamesWithEquals)
{
  EXPECT_EQ(nvram_set("a=b", "1"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(nvram_set(nullptr, "1"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/store"));
}

TEST_F(Store, NullValueIsEmpty)
{
  ASSERT_EQ(nvram_set("a", nullptr), 0);
  const char *v = nvram_get("a");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "");
}

TEST_F(Store, GetallNeedsRoomForTheWholeList)
{
  ASSERT_EQ(nvram_set("b", "2"), 0);
  ASSERT_EQ(nvram_set("a", "1"), 0);
  char buf[9];  // "a=1\0b=2\0\0"
  ASSERT_EQ(nvram_getall(buf, sizeof buf), 0);
  EXPECT_EQ(listing(buf), "a=1|b=2|");
  EXPECT_EQ(buf[8], '\0');

  std::memset(buf, 'z', sizeof buf);
  // One byte short: both entries fit but the closing NUL does not, and the buffer must then read
  // as an empty list.
  EXPECT_EQ(nvram_getall(buf, sizeof buf - 1), -1);
  EXPECT_EQ(errno, ENOBUFS);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(nvram_getall(nullptr, 0), -1);
}

TEST_F(Store, RoomCountsEveryEntry)
{
  // 20 + "a=" + value + NUL fills the room exactly.
  std::string value(NVRAM_SPACE - NVRAM_HEADER_SIZE - 3, 'x');
  ASSERT_EQ(nvram_set("a", value.c_str()), 0);
  // Even an empty value needs 3 bytes, for "b=" and the NUL.
  EXPECT_EQ(nvram_set("b", ""), -1);
  EXPECT_EQ(errno, ENOSPC);
  // A change that keeps within the room still works when the store is full.
  EXPECT_EQ(nvram_set("a", "short"), 0);
  EXPECT_EQ(nvram_set("b", ""), 0);
}

TEST_F(Store, CommitKeepsAWholeCopy)
{
  ASSERT_EQ(nvram_set("a", "1"), 0);
  ASSERT_EQ(nvram_commit(), 0);
  ASSERT_EQ(nvram_unset("a"), 0);
  // The unset came after the commit and must not reach the committed file, which still holds the
  // old value.
  std::ifstream in(dir_ + "/store/committed");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a=1\n");
  for (const auto &e : std::filesystem::directory_iterator(dir_ + "/store"))
    EXPECT_NE(e.path().filename().string().front(), '.') << "temporary file left: " << e.path();
}

TEST_F(Store, LoaddefaultRefusesOversizedDefaults)
{
  std::filesystem::create_directory(dir_ + "/store");
  // The value alone is as long as the whole space, so the name and header push it over.
  std::ofstream(dir_ + "/store/defaults") << "a=" << std::string(NVRAM_SPACE, 'x') << "\n";
  EXPECT_EQ(nvram_loaddefault(), -1);
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
