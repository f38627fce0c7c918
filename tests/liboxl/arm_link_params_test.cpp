// The ARM link parameters: TARGET2's three names and the refusal of any
// other, which would otherwise leave every R_ARM_TARGET2 field untouched.

#include "elf32-arm-link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArmLinkParams, Target2NamesAndRefusal)
{
  oxl_init();
  const std::string path = testing::TempDir() + "arm-params.out";
  oxl *out = oxl_openw(path.c_str(), "elf32-littlearm");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_OBJECT));
  oxl_link_info info{};
  info.output_oxl = out;
  info.link_hash = out->target->link_hash_table_create(out);
  ASSERT_NE(info.link_hash, nullptr);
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
  info.link_hash->free_table(out);
  oxl_close(out);
}

}  // namespace
