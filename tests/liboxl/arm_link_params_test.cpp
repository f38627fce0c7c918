// The ARM link parameters: TARGET2's three names and the refusal of any
// other, which would otherwise leave every R_ARM_TARGET2 field untouched;
// the BE8 switch a linker sets on its own, which the parameters leave
// alone.

#include "elf32-arm-link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An output of the target and the link hash table its vector makes.
struct test_link {
  oxl *out = nullptr;
  oxl_link_info info{};

  explicit test_link(const char *target)
  {
    oxl_init();
    const std::string path = testing::TempDir() + "arm-params.out";
    out = oxl_openw(path.c_str(), target);
    if (out == nullptr || !oxl_set_format(out, OXL_FORMAT_OBJECT))
      return;
    info.output_oxl = out;
    info.link_hash = out->target->link_hash_table_create(out);
  }
  ~test_link()
  {
    if (info.link_hash != nullptr)
      info.link_hash->free_table(out);
    if (out != nullptr)
      oxl_close_all_done(out);
  }
};

TEST(ArmLinkParams, Target2NamesAndRefusal)
{
  test_link l("elf32-littlearm");
  ASSERT_NE(l.info.link_hash, nullptr);
  oxl *out = l.out;
  oxl_link_info &info = l.info;
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(&info);
  ASSERT_NE(globals, nullptr);
  const struct {
    const char *name;
    bool ok;
    int type;
  } cases[] = {{"rel", true, R_ARM_REL32}, {"abs", true, R_ARM_ABS32}, {"got-rel", true, R_ARM_GOT_PREL},
               {"bogus", false, R_ARM_GOT_PREL}, {nullptr, false, R_ARM_GOT_PREL}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(none)");
    elf32_arm_params p{};
    p.target2_type = c.name;
    EXPECT_EQ(oxl_elf32_arm_set_target_params(out, &info, &p), c.ok);
    EXPECT_EQ(globals->target2_reloc_type, c.type);
    EXPECT_EQ(arm_real_reloc_type(globals, R_ARM_TARGET2), static_cast<unsigned int>(c.type));
  }
  EXPECT_EQ(arm_real_reloc_type(globals, R_ARM_TARGET1), static_cast<unsigned int>(R_ARM_ABS32));
}

TEST(ArmLinkParams, ByteswapCodeOnlyInAnArmTable)
{
  for (const char *target : {"elf32-littlearm", "elf32-little"}) {
    SCOPED_TRACE(target);
    test_link l(target);
    ASSERT_NE(l.info.link_hash, nullptr);
    oxl_link_info &info = l.info;
    elf32_arm_link_hash_table *globals = elf32_arm_hash_table(&info);
    // Another back end's table is left as it is.
    oxl_elf32_arm_set_byteswap_code(&info, 1);
    if (globals != nullptr) {
      EXPECT_EQ(globals->byteswap_code, 1);
      // The parameters a linker hands in afterwards leave it alone.
      elf32_arm_params p{};
      p.target2_type = "rel";
      EXPECT_TRUE(oxl_elf32_arm_set_target_params(l.out, &info, &p));
      EXPECT_EQ(globals->byteswap_code, 1);
      oxl_elf32_arm_set_byteswap_code(&info, 0);
      EXPECT_EQ(globals->byteswap_code, 0);
    }
  }
}

}  // namespace
