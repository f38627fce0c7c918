// The section writer's side of the VFP11 and STM32L4XX workarounds in a
// link: a record pair with both addresses becomes a branch and a veneer;
// a record whose address was never set is reported and fails the link
// instead of branching to an unset address.
#include "elf32-arm-errata-link.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Link {
  korvel_test::ScratchDir dir;
  oxl *out = nullptr;
  oxl_link_info info{};
  Link()
  {
    oxl_init();
    out = oxl_openw(dir.file("out.o").c_str(), "elf32-littlearm");
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(oxl_set_format(out, OXL_FORMAT_OBJECT));
    info.output_oxl = out;
    info.output_kind = output_pde;
    info.link_hash = out->target->link_hash_table_create(out);
    EXPECT_NE(elf32_arm_hash_table(&info), nullptr);
  }
  ~Link()
  {
    info.link_hash->free_table(out);
    oxl_close_all_done(out);
  }
  // A section placed at vma, standing for its own output section.
  asection *section(const char *name, oxl_vma vma, oxl_size_type size)
  {
    asection *s = oxl_make_section(out, name);
    s->size = size;
    s->vma = vma;
    oxl_section_link(s)->output_section = s;
    oxl_section_link(s)->output_offset = 0;
    return s;
  }
};

TEST(ArmErrataLink, RecordsBecomeBranchesAndVeneersOnlyWithTheirAddresses)
{
  constexpr uint32_t VMLA = 0xee000a81;  // vmla.f32 s0, s1, s2
  constexpr uint32_t LDM = 0xe89003fe;   // ldm.w r0, {r1-r9}
  const struct {
    const char *what;
    bool stm32;
    bool branch_set, veneer_set;
    const char *message;
  } cases[] = {
      {"vfp11, both set", false, true, true, nullptr},
      {"vfp11, veneer unset", false, true, false, "out.o(.text): error: VFP11 veneer 0 has no address"},
      {"vfp11, return unset", false, false, true, "out.o(.vfp11_veneer): error: VFP11 veneer 0 has no address"},
      {"stm32, both set", true, true, true, nullptr},
      {"stm32, veneer unset", true, true, false, "out.o(.text): error: STM32L4XX veneer 0 has no address"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Link l;
    asection *text = l.section(".text", 0x8000, 16);
    asection *veneers =
        l.section(c.stm32 ? STM32L4XX_ERRATUM_VENEER_SECTION_NAME : VFP11_ERRATUM_VENEER_SECTION_NAME, 0x9000, 16);
    ASSERT_TRUE(c.stm32 ? arm_stm32l4xx_add_records(l.out, text, veneers, LDM, 0)
                        : arm_vfp11_add_records(l.out, text, veneers, VMLA, 0));
    elf32_arm_section_data *td = get_arm_elf_section_data(text);
    // The branch record's address is the return address, after the
    // replaced instruction at 0x8004.
    oxl_vma *branch_vma = c.stm32 ? &td->stm32l4xx_erratum_list->vma : &td->vfp11_erratum_list->vma;
    oxl_vma *veneer_vma = c.stm32 ? &td->stm32l4xx_erratum_list->other->vma : &td->vfp11_erratum_list->other->vma;
    if (c.veneer_set)
      *veneer_vma = 0x9000;
    if (c.branch_set)
      *branch_vma = 0x8008;
    std::vector<oxl_byte> code(16), body(16);
    testing::internal::CaptureStderr();
    elf32_arm_errata_write_section(l.out, &l.info, text, code.data());
    elf32_arm_errata_write_section(l.out, &l.info, veneers, body.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(elf32_arm_errata_write_ok(&l.info), c.message == nullptr) << err;
    if (c.message != nullptr) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      continue;
    }
    EXPECT_EQ(err, "");
    const oxl_contents cv{code.data(), code.size(), false}, bv{body.data(), body.size(), false};
    uint64_t w = 0, v = 0;
    if (!c.stm32) {
      // b 0x9000 at 0x8004; the veneer: the instruction, b 0x8008.
      cv.get(4, 4, &w);
      EXPECT_EQ(w, 0xea000000u | ((0x9000 - 0x8004 - 8) >> 2));
      bv.get(0, 4, &v);
      EXPECT_EQ(v, VMLA);
      bv.get(4, 4, &v);
      EXPECT_EQ(v, 0xea000000u | (((0x8008 - 0x9004 - 8) >> 2) & 0xffffff));
    } else {
      // b.w 0x9000 at 0x8004 (llvm-mc --show-encoding); the veneer begins
      // with its own base.
      cv.get(4, 2, &w);
      cv.get(6, 2, &v);
      EXPECT_EQ((w << 16 | v), 0xf000bffcu);
      bv.get(0, 2, &v);
      EXPECT_EQ(v, 0x4607u);  // mov r7, r0: the split load's base
    }
  }
}

}  // namespace
