// Loading plugins: a plugin named by the program, a configured plugin
// directory, archive members, and the symbols of a claimed object.  The
// plugin is a small library built with the tests.

#include "testutil.h"

#include <trove/libtrove.h>

#include <cstdlib>
#include <filesystem>

using namespace oxl_test;

namespace {

// What the plugin said while fn ran.
std::string plugin_output(const std::function<void()> &fn)
{
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class PluginTest : public testing::Test {
protected:
  ~PluginTest() override
  {
    oxl_plugin_set_plugin(nullptr);
    oxl_plugin_set_plugin_directory(nullptr);
    oxl_plugin_set_program_name(nullptr);
  }

  // A file on disk, opened under the plugin target and recognised.
  oxl *open(const std::string &path, bool *recognised)
  {
    oxl *abfd = oxl_openr(path.c_str(), "plugin");
    EXPECT_NE(abfd, nullptr);
    *recognised = abfd != nullptr && oxl_check_format(abfd, OXL_FORMAT_OBJECT);
    return abfd;
  }

  ScratchDir dir_;
};

TEST_F(PluginTest, NamedPluginClaimsWhatItRecognises)
{
  std::string mine = dir_.write("mine.o", "PLUGIN-OBJ and the rest");
  std::string other = dir_.write("other.o", "no object of the plugin's");
  EXPECT_TRUE(oxl_plugin_set_plugin(OXL_TEST_PLUGIN));

  bool recognised = false;
  oxl *abfd = nullptr;
  std::string said = plugin_output([&] { abfd = open(mine, &recognised); });
  ASSERT_TRUE(recognised);
  EXPECT_EQ(abfd->target, &plugin_vec);
  EXPECT_EQ(abfd->plugin_format, 1u);
  EXPECT_TRUE(abfd->flags & OXL_FILE_HAS_SYMS);
  EXPECT_NE(said.find("oxl plugin: offered " + mine + " at 0 size 23: claimed\n"), std::string::npos) << said;

  // One symbol of each kind.
  EXPECT_EQ(abfd->target->get_symtab_upper_bound(abfd), 6 * static_cast<long>(sizeof(asymbol *)));
  asymbol *syms[6];
  ASSERT_EQ(abfd->target->canonicalize_symtab(abfd, syms), 5);
  struct {
    const char *name;
    flagword flags;
    char type;
  } want[] = {
      {"defined", OXL_SYM_GLOBAL, 'T'},
      {"weak_defined", OXL_SYM_GLOBAL | OXL_SYM_WEAK, 'W'},
      {"undefined", OXL_SYM_GLOBAL, 'U'},
      {"weak_undefined", OXL_SYM_GLOBAL | OXL_SYM_WEAK, 'w'},
      {"common", OXL_SYM_GLOBAL, 'C'},
  };
  for (int i = 0; i < 5; i++) {
    EXPECT_STREQ(syms[i]->name, want[i].name);
    EXPECT_EQ(syms[i]->flags, want[i].flags) << want[i].name;
    EXPECT_EQ(syms[i]->owner, abfd);
    EXPECT_NE(syms[i]->udata.p, nullptr) << "the plugin's own record";
    symbol_info info;
    abfd->target->get_symbol_info(abfd, syms[i], &info);
    EXPECT_EQ(info.type, want[i].type) << want[i].name;
  }
  EXPECT_STREQ(syms[0]->section->name, ".text");
  EXPECT_EQ(syms[2]->section, oxl_und_section_ptr);
  EXPECT_TRUE(syms[4]->section->flags & OXL_SEC_IS_COMMON);
  EXPECT_EQ(syms[5], nullptr);
  oxl_close(abfd);

  // The next file goes to the library already loaded; refused, it is
  // not a plugin object, and it is not offered again.
  said = plugin_output([&] { abfd = open(other, &recognised); });
  EXPECT_FALSE(recognised);
  EXPECT_EQ(said, "oxl plugin: offered " + other + " at 0 size 25: refused\n");
  EXPECT_EQ(abfd->plugin_format, 2u);
  said = plugin_output([&] { EXPECT_EQ(oxl_plugin_object_p(abfd), nullptr); });
  EXPECT_EQ(said, "");
  oxl_close(abfd);
}

TEST_F(PluginTest, MemberOfAnArchiveIsOfferedAsAPartOfTheArchive)
{
  std::string path = dir_.write("lib.a", std::string("!<arch>\n") + std::string(60, ' ') + "PLUGIN-OBJ member");
  EXPECT_TRUE(oxl_plugin_set_plugin(OXL_TEST_PLUGIN));
  oxl *arch = oxl_openr(path.c_str(), "plugin");
  ASSERT_NE(arch, nullptr);
  oxl *member = _oxl_new_oxl_contained_in(arch);
  ASSERT_NE(member, nullptr);
  member->filename = xstrdup("m.o");
  member->origin = 68;
  member->member_header = static_cast<archive_member_header *>(calloc(1, sizeof(archive_member_header)));
  member->member_header->parsed_size = 17;

  std::string said = plugin_output([&] { EXPECT_EQ(oxl_plugin_object_p(member), &plugin_vec); });
  EXPECT_NE(said.find("oxl plugin: offered " + path + " at 68 size 17: claimed\n"), std::string::npos) << said;
  _oxl_delete_oxl(member);
  oxl_close(arch);
}

TEST_F(PluginTest, BytesWithoutAFileAreNotOffered)
{
  EXPECT_TRUE(oxl_plugin_set_plugin(OXL_TEST_PLUGIN));
  // Its name is that of a file on disk which the plugin would claim.
  std::string path = dir_.write("mine.o", "PLUGIN-OBJ");
  MemFile m{"PLUGIN-OBJ too"};
  oxl *abfd = open_memfile(m, "plugin", path.c_str());
  std::string said = plugin_output([&] { EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_OBJECT)); });
  EXPECT_EQ(said.find("offered"), std::string::npos) << said;
  oxl_close(abfd);
}

TEST_F(PluginTest, LoadFailureIsReportedAndEndsPluginUse)
{
  std::string path = dir_.write("notes.txt", "not a library");
  std::string obj = dir_.write("mine.o", "PLUGIN-OBJ");
  EXPECT_TRUE(oxl_plugin_set_plugin(path.c_str()));
  bool recognised = true;
  oxl *abfd = nullptr;
  std::string err = capture_stderr([&] { abfd = open(obj, &recognised); });
  EXPECT_FALSE(recognised);
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_FALSE(oxl_plugin_specified_p()) << "no plugin after a failed load";
  oxl_close(abfd);
}

TEST_F(PluginTest, DirectoryIsSearchedOnlyWhenConfigured)
{
  std::string plugins = dir_.file("plugins");
  std::filesystem::create_directory(plugins);
  std::filesystem::create_directory(plugins + "/subdir");
  std::filesystem::copy_file(OXL_TEST_PLUGIN, plugins + "/test-plugin.so");
  std::string obj = dir_.write("mine.o", "PLUGIN-OBJ");

  // A program name alone loads nothing, even where a standard plugin
  // directory would be.
  oxl_plugin_set_program_name("/opt/korvel/bin/size");
  char *standard = oxl_plugin_standard_directory();
  ASSERT_NE(standard, nullptr);
  EXPECT_NE(std::string(standard).find("lib/oxl-plugins"), std::string::npos) << standard;
  free(standard);
  bool recognised = true;
  oxl *abfd = nullptr;
  std::string said = plugin_output([&] { abfd = open(obj, &recognised); });
  EXPECT_FALSE(recognised);
  EXPECT_EQ(said, "");
  oxl_close(abfd);

  EXPECT_TRUE(oxl_plugin_set_plugin_directory(plugins.c_str()));
  said = plugin_output([&] { abfd = open(obj, &recognised); });
  EXPECT_TRUE(recognised);
  EXPECT_NE(said.find("offered " + obj + " at 0 size 10: claimed"), std::string::npos) << said;
  EXPECT_TRUE(oxl_plugin_specified_p());
  oxl_close(abfd);

  // Switched off again.
  EXPECT_FALSE(oxl_plugin_set_plugin(nullptr));
  EXPECT_FALSE(oxl_plugin_set_plugin_directory(nullptr));
  said = plugin_output([&] { abfd = open(obj, &recognised); });
  EXPECT_FALSE(recognised);
  EXPECT_EQ(said, "");
  oxl_close(abfd);

  oxl_plugin_set_program_name(nullptr);
  EXPECT_EQ(oxl_plugin_standard_directory(), nullptr);
}

}  // namespace
