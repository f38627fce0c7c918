// The ARM link parameters: TARGET2's three names and the refusal of any
// other, which would otherwise leave every R_ARM_TARGET2 field untouched;
// the BE8 switch a linker sets on its own, which the parameters leave
// alone; the long-PLT choice, which belongs to one link and no other.

#include "elf32-arm-link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An output of the target and the link hash table its vector makes.
struct test_link {
  oxl *out = nullptr;
  oxl_link_info info{};

  explicit test_link(const char *target, const char *name = "arm-params.out")
  {
    oxl_init();
    const std::string path = testing::TempDir() + name;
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
  } cases[] = {{"rel", true, R_ARM_REL32},
               {"abs", true, R_ARM_ABS32},
               {"got-rel", true, R_ARM_GOT_PREL},
               {"bogus", false, R_ARM_GOT_PREL},
               {nullptr, false, R_ARM_GOT_PREL}};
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

TEST(ArmLinkParams, LongPltIsOneLinksChoice)
{
  // Two links live in one process: the long entries one of them asks for
  // reach neither the other nor a link made after it.
  test_link a("elf32-littlearm", "arm-long-plt-a.out");
  test_link b("elf32-littlearm", "arm-long-plt-b.out");
  ASSERT_NE(a.info.link_hash, nullptr);
  ASSERT_NE(b.info.link_hash, nullptr);
  oxl_elf32_arm_use_long_plt(&a.info);
  EXPECT_TRUE(elf32_arm_hash_table(&a.info)->dyn.long_plt);
  EXPECT_EQ(elf32_arm_hash_table(&a.info)->dyn.plt_entry_size, 16u);
  EXPECT_EQ(elf32_arm_hash_table(&a.info)->dyn.plt_header_size, 20u);
  EXPECT_FALSE(elf32_arm_hash_table(&b.info)->dyn.long_plt);
  EXPECT_EQ(elf32_arm_hash_table(&b.info)->dyn.plt_entry_size, 12u);
  {
    test_link c("elf32-littlearm", "arm-long-plt-c.out");
    ASSERT_NE(c.info.link_hash, nullptr);
    EXPECT_FALSE(elf32_arm_hash_table(&c.info)->dyn.long_plt);
    EXPECT_EQ(elf32_arm_hash_table(&c.info)->dyn.plt_entry_size, 12u);
  }
  // A variant with no long form keeps its entries; another back end's
  // table is left alone.
  test_link fd("elf32-littlearm-fdpic", "arm-long-plt-fd.out");
  ASSERT_NE(fd.info.link_hash, nullptr);
  const unsigned int fd_entry = elf32_arm_hash_table(&fd.info)->dyn.plt_entry_size;
  oxl_elf32_arm_use_long_plt(&fd.info);
  EXPECT_EQ(elf32_arm_hash_table(&fd.info)->dyn.plt_entry_size, fd_entry);
  test_link other("elf32-little", "arm-long-plt-other.out");
  ASSERT_NE(other.info.link_hash, nullptr);
  oxl_elf32_arm_use_long_plt(&other.info);
  EXPECT_EQ(elf32_arm_hash_table(&other.info), nullptr);
}

}  // namespace
