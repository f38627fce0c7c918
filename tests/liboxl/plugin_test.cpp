// Loading plugins: a plugin named by the program, the plugin directory
// beside the program, archive members, and the symbols of a claimed object.  The
// plugin is a small library built with the tests.

#include "testutil.h"

#include <korvel/config.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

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
      {"defined", OXL_SYM_GLOBAL, 'T'},   {"weak_defined", OXL_SYM_GLOBAL | OXL_SYM_WEAK, 'W'},
      {"undefined", OXL_SYM_GLOBAL, 'U'}, {"weak_undefined", OXL_SYM_GLOBAL | OXL_SYM_WEAK, 'w'},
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

// The plugin directory is found from the program's own name; the search
// state is process-wide and only its first value lets a search happen, so
// the case runs in a fresh process of its own.
TEST(PluginDeathTest, PluginsNextToTheProgramAreTried)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("bin"));
  std::string program = dir.write("bin/size", "");
  std::string plugins = dir.file("lib/oxl-plugins");
  std::filesystem::create_directories(plugins + "/subdir");
  std::filesystem::copy_file(OXL_TEST_PLUGIN, plugins + "/test-plugin.so");
  std::string obj = dir.write("mine.o", "PLUGIN-OBJ");

  auto recognised = [&] {
    oxl *abfd = oxl_openr(obj.c_str(), "plugin");
    bool ok = abfd != nullptr && oxl_check_format(abfd, OXL_FORMAT_OBJECT);
    oxl_close(abfd);
    return ok;
  };
  auto search = [&] {
    // Without a program name nothing is searched.
    if (recognised() || oxl_plugin_standard_directory() != nullptr)
      return 1;
    // A program whose place is unknown (a bare name not on PATH) uses
    // the installed directory; one installed elsewhere the directory
    // beside it.
    oxl_plugin_set_program_name("korvel-no-such-program");
    char *installed = oxl_plugin_standard_directory();
    bool as_installed = installed != nullptr && std::string(installed) == KORVEL_PREFIX "/bin/../lib/oxl-plugins";
    free(installed);
    if (!as_installed)
      return 2;
    oxl_plugin_set_program_name(program.c_str());
    char *found = oxl_plugin_standard_directory();
    bool beside = found != nullptr && std::filesystem::equivalent(found, plugins);
    free(found);
    if (!beside)
      return 3;
    if (!recognised() || !oxl_plugin_specified_p())
      return 4;
    // Switched off: no search any more.
    oxl_plugin_set_plugin(nullptr);
    return recognised() ? 5 : 0;
  };
  EXPECT_EXIT(
      {
        int code = search();
        std::filesystem::remove_all(dir.path());
        _exit(code);
      },
      testing::ExitedWithCode(0), "");
}

// The slots that must never run for a plugin object report it and answer
// harmlessly; symbols are made zeroed for the handle.
TEST_F(PluginTest, SlotsForOtherFormatsOnlyReport)
{
  static int asserts;
  asserts = 0;
  oxl_assert_handler_type saved =
      oxl_set_assert_handler([](const char *, const char *, const char *, int) { asserts++; });
  std::string path = dir_.write("any.o", "bytes");
  oxl *abfd = oxl_openr(path.c_str(), "plugin");
  ASSERT_NE(abfd, nullptr);
  const oxl_target &t = plugin_vec;
  EXPECT_EQ(t.sizeof_headers(abfd, nullptr), 0);
  EXPECT_EQ(t.core_file_failing_command(abfd), nullptr);
  EXPECT_EQ(t.core_file_failing_signal(abfd), 0);
  EXPECT_EQ(t.core_file_pid(abfd), 0);
  EXPECT_TRUE(t.print_private_oxl_data(abfd, stdout));
  EXPECT_TRUE(t.copy_private_oxl_data(abfd, abfd));
  EXPECT_TRUE(t.copy_private_section_data(abfd, nullptr, abfd, nullptr));
  EXPECT_TRUE(t.copy_private_symbol_data(abfd, nullptr, abfd, nullptr));
  EXPECT_EQ(asserts, 8);
  asymbol *sym = t.make_empty_symbol(abfd);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->owner, abfd);
  EXPECT_EQ(sym->name, nullptr);
  EXPECT_EQ(sym->flags, 0u);
  EXPECT_EQ(asserts, 8);
  oxl_set_assert_handler(saved);
  oxl_close(abfd);
}

}  // namespace
