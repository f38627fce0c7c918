// The target list, lookups by name and triplet, the default target.

#include "testutil.h"

#include <korvel/config.h>

using namespace oxl_test;

namespace {

// Slots of the full list.
enum {
  // The values are positions in the list that oxl_target_list() names below, from 0 for
  // "elf32-littlearm" to 12 for "ihex". _oxl_match_triplet returns such a position, so the order
  // here must follow the list.
  ARM_LE,
  ARM_FDPIC_LE,
  ARM_BE,
  ARM_FDPIC_BE,
  ELF32_LE,
  ELF32_BE,
  PLUGIN,
  SREC,
  SYMBOLSREC,
  VERILOG,
  TEKHEX,
  BINARY,
  IHEX
};

TEST(TargetList, NamesEveryTargetOnceWithTheDefaultFirst)
{
  // The array ends with a null pointer and is released with a single free(). The names are copied
  // into strings first, so the comparison does not depend on the array.
  const char **names = oxl_target_list();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char **p = names; *p; p++)
    got.push_back(*p);
  free(names);
  EXPECT_EQ(got, (std::vector<std::string>{"elf32-littlearm", "elf32-littlearm-fdpic", "elf32-bigarm",
                                           "elf32-bigarm-fdpic", "elf32-little", "elf32-big", "plugin", "srec",
                                           "symbolsrec", "verilog", "tekhex", "binary", "ihex"}));
  // With no name given, the lookup also consults ZUZAZEZIV, as FindByNameSetsTheHandle shows, so
  // this result relies on that variable not naming another target.
  EXPECT_EQ(oxl_find_target(nullptr, nullptr), &arm_elf32_le_vec);
}

TEST(TargetList, PluginTargetRecord)
{
  const oxl_target &t = plugin_vec;
  EXPECT_STREQ(t.target_name, "plugin");
  EXPECT_EQ(t.flavour, OXL_FLAVOUR_UNKNOWN);
  EXPECT_EQ(t.byteorder, OXL_ENDIAN_LITTLE);
  EXPECT_EQ(t.header_byteorder, OXL_ENDIAN_LITTLE);
  EXPECT_EQ(t.object_flags, 0x1ffu);
  EXPECT_EQ(t.section_flags, 0x177u);
  EXPECT_EQ(t.symbol_leading_char, 0);
  EXPECT_EQ(t.ar_pad_char, '/');
  EXPECT_EQ(t.ar_max_namelen, 15);
  EXPECT_EQ(t.match_priority, 255);
  EXPECT_EQ(t.alternative_target, nullptr);
  // Read in little-endian order, the first byte is the lowest, so 1, 2, 3, 4 becomes 0x04030201.
  unsigned char b[4] = {1, 2, 3, 4};
  EXPECT_EQ(t.data_get_32(b), 0x04030201u);
  EXPECT_TRUE(oxl_plugin_target_p(&plugin_vec));
}

TEST(TargetList, PluginTargetNeverClaimsAFile)
{
  // The literal is split because 'E' is a hexadecimal digit: written as one piece, the escape
  // would run on and take in the 'E' of "ELF".
  MemFile m{"\x7f"
            "ELF anything"};
  oxl *abfd = open_memfile(m, "plugin");
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(oxl_plugin_specified_p());
  oxl_set_error(oxl_error_wrong_format);
  EXPECT_EQ(oxl_plugin_object_p(abfd), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format) << "the error is left alone";
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  oxl_close(abfd);

  // The plugin name is state shared by the whole process. Setting null clears it and returns
  // false, which here is the expected answer and not a failure, and it leaves nothing set for
  // later tests.
  EXPECT_TRUE(oxl_plugin_set_plugin("some.so"));
  EXPECT_TRUE(oxl_plugin_specified_p());
  EXPECT_FALSE(oxl_plugin_set_plugin(nullptr));
  EXPECT_FALSE(oxl_plugin_specified_p());

  // A linker's recogniser, once registered, decides.
  register_ld_plugin_object_p([](oxl *) -> const oxl_target * { return &plugin_vec; });
  abfd = open_memfile(m, "plugin");
  EXPECT_TRUE(oxl_link_plugin_object_p(abfd));
  EXPECT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  // The recogniser is global too. Left registered, it would go on claiming files in later tests of
  // the same process.
  register_ld_plugin_object_p(nullptr);
  oxl_close(abfd);
}

TEST(TargetTriplets, RowsGiveTheirOwnOrTheNextTarget)
{
  struct {
    const char *triplet;
    int slot;
    int row;  // 1-based, the row that supplies the target
  } cases[] = {
      {"arm-kr22170-linux-uclibczuneabi", ARM_LE, 20},
      {"armeb-unknown-linux-zuneabi", ARM_BE, 10},
      {"arm-none-nto", ARM_LE, 5},
      {"arm-unknown-fuchsia", ARM_LE, 1},
      {"armeb-x-netbsdelf", ARM_BE, 2},
      {"armv7-none-eabi", ARM_LE, 20},
      {"arm9e-none-elf", ARM_LE, 21},
      {"x86_64-pc-linux-musl", -1, 0},
  };
  for (const auto &c : cases) {
    // The matcher reports rows from 0 while the table counts from 1, hence row + 1 below:
    // "arm-none-nto" must report 4 to match 5. The row is compared only when a target was found.
    int row = 0;
    EXPECT_EQ(_oxl_match_triplet(c.triplet, &row), c.slot) << c.triplet;
    if (c.slot >= 0) {
      EXPECT_EQ(row + 1, c.row) << c.triplet;
    }
  }
  // The last row, 21, is the one that "arm9e-none-elf" reaches above, so adding or removing a row
  // means updating this count and the row numbers in the cases.
  EXPECT_EQ(oxl_target_match_count, 21);
}

TEST(TargetTriplets, ConfiguredTripletGivesTheLittleEndianArmVector)
{
  EXPECT_EQ(_oxl_match_triplet(KORVEL_TARGET_TRIPLE, nullptr), ARM_LE);
  const oxl_target *t = oxl_find_target(KORVEL_TARGET_TRIPLE, nullptr);
  EXPECT_EQ(t, &arm_elf32_le_vec);
  if (t == nullptr) {
    EXPECT_EQ(oxl_get_error(), oxl_error_invalid_target) << "the vector is not linked into this program";
  }
}

// Replaces the built-in list with three small targets, with le_ as the default. guard_ is declared
// after the targets because members are built in declaration order and destroyed in reverse: the
// targets whose addresses it takes exist before it and outlive it.
class TargetTest : public testing::Test {
protected:
  TargetTest()
      : le_(make_target("elf32-little")), be_(make_target("elf32-big")), other_(make_target("x-armv5te")),
        guard_({&le_, &be_, &other_}, &le_)
  {
    // The guard holds addresses, so changes made after its construction still show in the list.
    be_.byteorder = OXL_ENDIAN_BIG;
    other_.symbol_leading_char = '_';
    // An inherited ZUZAZEZIV would change the default lookups, so it is removed before each test,
    // and again afterwards because one test sets it.
    unsetenv("ZUZAZEZIV");
  }
  ~TargetTest() override { unsetenv("ZUZAZEZIV"); }
  oxl_target le_, be_, other_;
  TargetListGuard guard_;
};

TEST_F(TargetTest, FindByNameSetsTheHandle)
{
  MemFile m{"x"};
  oxl *abfd = open_memfile(m);
  EXPECT_TRUE(abfd->target_defaulted);
  EXPECT_EQ(oxl_find_target("elf32-big", abfd), &be_);
  EXPECT_EQ(abfd->target, &be_);
  EXPECT_FALSE(abfd->target_defaulted);

  // A null name puts the handle back on the default target and marks it as defaulted again. The
  // name "default" selects the same target.
  EXPECT_EQ(oxl_find_target(nullptr, abfd), &le_);
  EXPECT_TRUE(abfd->target_defaulted);
  EXPECT_EQ(oxl_find_target("default", abfd), &le_);

  // The variable is used only when no name is given, and it counts as an explicit choice, so
  // target_defaulted becomes false.
  setenv("ZUZAZEZIV", "elf32-big", 1);
  EXPECT_EQ(oxl_find_target(nullptr, abfd), &be_);
  EXPECT_FALSE(abfd->target_defaulted);
  EXPECT_EQ(oxl_find_target("x-armv5te", nullptr), &other_) << "a name beats the environment";

  // An unknown name gives null and an error, with no fallback to the default target.
  EXPECT_EQ(oxl_find_target("nonesuch", nullptr), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_target);
  oxl_close(abfd);
}

TEST_F(TargetTest, DefaultTargetFallsBackToTheFirstOfTheList)
{
  // With the default slot empty, the lookup takes the first entry of the list, le_.
  oxl_default_vector[0] = nullptr;
  EXPECT_EQ(oxl_find_target(nullptr, nullptr), &le_);
  EXPECT_TRUE(oxl_set_default_target("elf32-big"));
  EXPECT_EQ(oxl_default_vector[0], &be_);
  EXPECT_TRUE(oxl_set_default_target("elf32-big"));
  EXPECT_EQ(oxl_find_target(nullptr, nullptr), &be_);
  // A failed change leaves the earlier default, be_, in place.
  EXPECT_FALSE(oxl_set_default_target("nonesuch"));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_target);
  EXPECT_EQ(oxl_default_vector[0], &be_);
}

TEST_F(TargetTest, TargetListNamesEachTargetOnce)
{
  const char **names = oxl_target_list();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char **p = names; *p; p++)
    got.push_back(*p);
  free(names);
  EXPECT_EQ(got, (std::vector<std::string>{"elf32-little", "elf32-big", "x-armv5te"}));

  // This guard is a local, so it is destroyed before the fixture's guard_ and the two stay
  // properly nested.
  TargetListGuard dup({&le_, &be_, &le_}, &le_);
  names = oxl_target_list();
  got.clear();
  for (const char **p = names; *p; p++)
    got.push_back(*p);
  free(names);
  EXPECT_EQ(got, (std::vector<std::string>{"elf32-little", "elf32-big"})) << "a repeat of the first is skipped";
}

TEST_F(TargetTest, IterateStopsAtTheFirstYes)
{
  // The callback counts its calls through the data pointer. be_ is second of three, so a count of
  // 2 shows that other_ was not visited after the non-zero answer.
  int seen = 0;
  const oxl_target *t = oxl_iterate_over_targets(
      [](const oxl_target *target, void *data) {
        ++*static_cast<int *>(data);
        return target->byteorder == OXL_ENDIAN_BIG ? 1 : 0;
      },
      &seen);
  EXPECT_EQ(t, &be_);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(oxl_iterate_over_targets([](const oxl_target *, void *) { return 0; }, nullptr), nullptr);
}

TEST_F(TargetTest, TargetInfo)
{
  // The outputs start with values that differ from the expected ones, so an output left unwritten
  // would fail the checks.
  bool big = true;
  int lead = 5;
  const char *arch = "x";
  EXPECT_EQ(oxl_get_target_info("elf32-little", nullptr, &big, &lead, &arch), &le_);
  EXPECT_FALSE(big);
  EXPECT_EQ(lead, 0);
  EXPECT_EQ(arch, nullptr) << "little matches no printable architecture name";

  EXPECT_EQ(oxl_get_target_info("elf32-big", nullptr, &big, &lead, &arch), &be_);
  EXPECT_TRUE(big);

  // The part of the name after the hyphen, "armv5te", is itself an architecture name, so it is
  // what arch receives.
  EXPECT_EQ(oxl_get_target_info("x-armv5te", nullptr, &big, &lead, &arch), &other_);
  EXPECT_EQ(lead, '_');
  EXPECT_STREQ(arch, "armv5te");

  // A failed lookup still writes the outputs. The -1 sets it apart from 0, which a known target
  // without a leading character reports.
  EXPECT_EQ(oxl_get_target_info("nonesuch", nullptr, &big, &lead, &arch), nullptr);
  EXPECT_FALSE(big);
  EXPECT_EQ(lead, -1);
  EXPECT_EQ(arch, nullptr);
}

TEST_F(TargetTest, TargetInfoCutsTheNameAtHyphens)
{
  // Neither "elf32" nor the trailing "-foo-bar" may end up in the result; only the piece between
  // the first two hyphens does. The null arguments show that the byte-order and leading-character
  // outputs are optional.
  oxl_target t = make_target("elf32-arm-foo-bar");
  TargetListGuard g({&t}, &t);
  const char *arch = nullptr;
  EXPECT_EQ(oxl_get_target_info("elf32-arm-foo-bar", nullptr, nullptr, nullptr, &arch), &t);
  EXPECT_STREQ(arch, "arm");
}

TEST(TargetFlavours, HaveNames)
{
  EXPECT_STREQ(oxl_flavour_name(OXL_FLAVOUR_UNKNOWN), "unknown file format");
  EXPECT_STREQ(oxl_flavour_name(OXL_FLAVOUR_ELF), "ELF");
  EXPECT_STREQ(oxl_flavour_name(OXL_FLAVOUR_TEKHEX), "Tekhex");
  EXPECT_STREQ(oxl_flavour_name(OXL_FLAVOUR_SREC), "Srec");
  EXPECT_STREQ(oxl_flavour_name(OXL_FLAVOUR_VERILOG), "Verilog");
  EXPECT_STREQ(oxl_flavour_name(OXL_FLAVOUR_IHEX), "Ihex");
  EXPECT_STREQ(oxl_flavour_name(OXL_FLAVOUR_SYM), "SYM");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The value 21 has no name, and the call ends the process with status 1. EXPECT_EXIT runs it in
  // a child process and looks for the message in the child's standard error, so the test program
  // itself carries on.
  EXPECT_EXIT(oxl_flavour_name(static_cast<oxl_flavour>(21)), testing::ExitedWithCode(1), "internal error");
}

}  // namespace
