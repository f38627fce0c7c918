// VFP11 and STM32L4XX veneers and the branches to them, word by word
// (expected words from llvm-mc --show-encoding of the text beside them).
#include "elf32-arm-veneers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Buf {
  std::vector<oxl_byte> b;
  oxl_contents c;
  explicit Buf(size_t n, bool big = false) : b(n, 0) { c = {b.data(), n, big}; }
  uint32_t half(size_t off) const
  {
    uint64_t v = 0;
    c.get(off, 2, &v);
    return static_cast<uint32_t>(v);
  }
  // The Thumb code as halfwords.
  std::vector<uint32_t> halves(size_t off, size_t n) const
  {
    std::vector<uint32_t> h;
    for (size_t i = 0; i < n; i++)
      h.push_back(half(off + 2 * i));
    return h;
  }
};

using Halves = std::vector<uint32_t>;

// Captures what the library prints on standard error.
std::string stderr_of(const std::function<void()> &fn)
{
  fflush(stderr);
  testing::internal::CaptureStderr();
  fn();
  fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(ArmVeneers, Stm32l4xxBodies)
{
  // Each veneer at 0x20000 for a load at 0x8000, returning to 0x8004.
  struct Case {
    const char *what;
    uint32_t insn;
    Halves expect;  // the veneer's halfwords, fill included
  } cases[] = {
      {"ldmia.w r0, {r0-r8}",
       0xe89001ff,
       {0x4607,          // mov r7, r0
        0xe8b7, 0x007f,  // ldm.w r7!, {r0-r6}
        0xe897, 0x0180,  // ldm.w r7, {r7, r8}
        0xf7e7, 0xbffb,  // b.w back
        0xde00}},        // udf
      {"ldmia.w sp!, {r4-r11, pc}",
       0xe8bd8ff0,
       {0xe8bd, 0x0070,  // pop.w {r4-r6}
        0xe8bd, 0x8f80,  // pop.w {r7-r11, pc}
        0xf7f0, 0xa000, 0xf7f0, 0xa000}},
      {"ldmdb r0, {r1-r9}",
       0xe91003fe,
       {0x4601,          // mov r1, r0
        0xe931, 0x0380,  // ldmdb r1!, {r7-r9}
        0xe911, 0x007e,  // ldmdb r1, {r1-r6}
        0xf7e7, 0xbffb, 0xde00}},
      {"ldmdb r0!, {r1-r9}",
       0xe93003fe,
       {0xe930, 0x0380,  // ldmdb r0!, {r7-r9}
        0xe930, 0x007e,  // ldmdb r0!, {r1-r6}
        0xf7e7, 0xbffc,  // b.w back
        0xf7f0, 0xa000}},
      {"ldmdb r0, {r1-r9, pc}",
       0xe91083fe,
       {0xf1a0, 0x0728,  // sub.w r7, r0, #40
        0xe8b7, 0x007e,  // ldm.w r7!, {r1-r6}
        0xe897, 0x8380,  // ldm.w r7, {r7-r9, pc}
        0xf7f0, 0xa000}},
      {"ldm.w r0, {r1-r8}, eight registers",
       0xe89001fe,
       {0xe890, 0x01fe, 0xf7e7, 0xbffe, 0xf7f0, 0xa000, 0xf7f0, 0xa000}},
  };
  for (const Case &c : cases) {
    Buf b(16);
    EXPECT_TRUE(arm_stm32l4xx_write_veneer(nullptr, b.c, 0, c.insn, 0x20000, 0x8004)) << c.what;
    EXPECT_EQ(b.halves(0, 8), c.expect) << c.what;
  }
}

TEST(ArmVeneers, Stm32l4xxVldmBodies)
{
  struct Case {
    const char *what;
    uint32_t insn;
    Halves expect;
  } cases[] = {
      {"vldmia r1, {s0-s15}",
       0xec910a10,
       {0xecb1, 0x0a08,  // vldmia r1!, {s0-s7}
        0xecb1, 0x4a08,  // vldmia r1!, {s8-s15}
        0xf1a1, 0x0140,  // sub.w r1, r1, #64
        0xf7e7, 0xbffa,  // b.w back
        0xf7f0, 0xa000, 0xf7f0}},
      {"vldmdb r1!, {s0-s8}: the upper words first",
       0xed310a09,
       {0xed31, 0x4a01,  // vldmdb r1!, {s8}
        0xed31, 0x0a08,  // vldmdb r1!, {s0-s7}
        0xf7e7, 0xbffc, 0xf7f0, 0xa000, 0xf7f0, 0xa000, 0xf7f0}},
      {"vldmia r1, {d12-d17}: across d15",
       0xec91cb0c,
       {0xecb1, 0xcb08,  // vldmia r1!, {d12-d15}
        0xecf1, 0x0b04,  // vldmia r1!, {d16-d17}
        0xf1a1, 0x0130,  // sub.w r1, r1, #48
        0xf7e7, 0xbffa, 0xf7f0, 0xa000, 0xf7f0}},
  };
  for (const Case &c : cases) {
    Buf b(24);
    EXPECT_TRUE(arm_stm32l4xx_write_veneer(nullptr, b.c, 0, c.insn, 0x20000, 0x8004)) << c.what;
    EXPECT_EQ(b.halves(0, 11), c.expect) << c.what;
    EXPECT_EQ(b.half(22), 0xa000u) << c.what;
  }
}

TEST(ArmVeneers, Stm32l4xxBranchesAndReach)
{
  // The load at 0x8000 becomes b.w 0x18000 (b.w #65532 from 0x8000).
  Buf b(8);
  EXPECT_TRUE(arm_stm32l4xx_patch_branch(nullptr, b.c, 4, 0x8004, 0x18000));
  EXPECT_EQ(b.halves(4, 2), (Halves{0xf00f, 0xbffe}));
  // Out of reach: nothing written.
  Buf far(8);
  const std::string err =
      stderr_of([&] { EXPECT_FALSE(arm_stm32l4xx_patch_branch(nullptr, far.c, 0, 0x8004, 0x8004 + (1 << 24) + 4)); });
  EXPECT_EQ(far.halves(0, 2), (Halves{0, 0}));
  EXPECT_NE(err.find("(0x8000): error: cannot create STM32L4XX veneer; jump out of range by 4 bytes"),
            std::string::npos)
      << err;
  const std::string err2 = stderr_of(
      [&] { EXPECT_FALSE(arm_stm32l4xx_write_veneer(nullptr, far.c, 0, 0xe89003fe, 0x8000 - 0x1000000, 0x8004)); });
  EXPECT_NE(err2.find("cannot create STM32L4XX veneer"), std::string::npos) << err2;
  // A veneer that does not fit its contents is not written.
  Buf small(12);
  EXPECT_FALSE(arm_stm32l4xx_write_veneer(nullptr, small.c, 0, 0xe89003fe, 0x20000, 0x8004));
  EXPECT_EQ(small.half(0), 0u);
}

TEST(ArmVeneers, Vfp11BranchAndVeneer)
{
  for (bool big : {false, true}) {
    // vmla.f32 s0, s1, s2 at 0x8000 moves to a veneer at 0x9000.
    Buf code(8, big), ven(8, big);
    EXPECT_TRUE(arm_vfp11_patch_branch(nullptr, code.c, 0, 0xee000a81, 0x8004, 0x9000));
    EXPECT_TRUE(arm_vfp11_write_veneer(nullptr, ven.c, 0, 0xee000a81, 0x9000, 0x8004));
    uint64_t w = 0;
    code.c.get(0, 4, &w);
    EXPECT_EQ(w, 0xea0003feu);  // b 0x9000
    ven.c.get(0, 4, &w);
    EXPECT_EQ(w, 0xee000a81u);
    ven.c.get(4, 4, &w);
    EXPECT_EQ(w, 0xeafffbfeu);  // b 0x8004
    EXPECT_EQ(code.b[0], big ? 0xea : 0xfe);
  }
  // The condition of the moved instruction stays on the branch.
  Buf code(4);
  EXPECT_TRUE(arm_vfp11_patch_branch(nullptr, code.c, 0, 0x0e000a81, 0x8004, 0x9000));
  EXPECT_EQ(code.b[3], 0x0a);
  // Out of reach: reported, the word still written.
  const std::string err = stderr_of(
      [&] { EXPECT_FALSE(arm_vfp11_patch_branch(nullptr, code.c, 0, 0xee000a81, 0x8004, 0x8004 + (1 << 26))); });
  EXPECT_NE(err.find("VFP11 veneer out of range"), std::string::npos) << err;
}
