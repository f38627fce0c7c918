// STM32L4XX veneers that run: a static ARM program performs each long
// load-multiple once itself and once through its written veneer, from the
// same registers and memory, and writes the core and VFP registers after
// each to standard output; under qemu-arm the two dumps of each load
// agree.  Instruction words are those llvm-mc gives for the text beside
// them.
#include "elf32-arm-veneers.h"

#include "elf_write_util.h"
#include "scratch_dir.h"
#include "syms_testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

struct Thumb {
  std::vector<oxl_byte> b;
  oxl_vma base;
  oxl_vma here() const { return base + b.size(); }
  void half(uint32_t h)
  {
    b.push_back(static_cast<oxl_byte>(h));
    b.push_back(static_cast<oxl_byte>(h >> 8));
  }
  void wide(uint32_t w)
  {
    half(w >> 16);
    half(w & 0xffff);
  }
  void movw_movt(unsigned int rd, uint32_t v)
  {
    for (const uint32_t op : {0xf2400000u, 0xf2c00000u}) {
      const uint32_t imm = op == 0xf2400000u ? v & 0xffff : v >> 16;
      wide(op | (imm >> 11 & 1) << 26 | (imm >> 12) << 16 | (imm >> 8 & 7) << 12 | rd << 8 | (imm & 0xff));
    }
  }
  void b_w(oxl_vma to)
  {
    const auto d = static_cast<uint32_t>(to - (here() + 4));
    const uint32_t s = d >> 24 & 1, j1 = ((d >> 23 & 1) ^ 1) ^ s, j2 = ((d >> 22 & 1) ^ 1) ^ s;
    wide(0xf0009000 | s << 26 | (d >> 12 & 0x3ff) << 16 | j1 << 13 | j2 << 11 | (d >> 1 & 0x7ff));
  }
};

struct Load {
  const char *what;
  uint32_t insn;
  unsigned int base_reg;
};

constexpr unsigned int DUMP = 13 * 4 + 32 * 8;

}  // namespace

TEST(ArmVeneersRun, SplitLoadsLoadWhatTheLoadsDo)
{
  if (oxl_test::run_tool("qemu-arm --version").status != 0)
    GTEST_SKIP() << "no qemu-arm";
  const Load loads[] = {
      {"ldm.w r0, {r0-r8}", 0xe89001ff, 0},     {"ldm.w r0!, {r1-r9}", 0xe8b003fe, 0},
      {"ldm.w r8, {r0-r7, r9}", 0xe89802ff, 8}, {"ldm.w r9, {r0-r7, r9}", 0xe89902ff, 9},
      {"ldmdb r0, {r1-r9}", 0xe91003fe, 0},     {"ldmdb r0!, {r1-r9}", 0xe93003fe, 0},
      {"ldmdb r9, {r1-r9}", 0xe91903fe, 9},     {"ldmdb r1, {r1-r9}", 0xe91103fe, 1},
      {"vldmia r1, {s0-s15}", 0xec910a10, 1},   {"vldmia r1!, {d0-d4}", 0xecb10b0a, 1},
      {"vldmdb r1!, {s0-s8}", 0xed310a09, 1},   {"vldmia r1, {d12-d17}", 0xec91cb0c, 1},
  };
  constexpr oxl_vma text_off = 52 + 32;
  const oxl_vma text = 0x10000 + text_off;
  const oxl_vma thumb_start = text + 4;

  // One run: registers and VFP registers set, the load (or the branch to
  // its veneer, which comes back), the registers written out.
  const auto run = [](Thumb &t, oxl_vma zero, oxl_vma data, const Load &l, bool via_veneer, oxl_vma veneer) {
    t.movw_movt(0, static_cast<uint32_t>(zero));
    t.wide(0xec900b20);  // vldmia r0, {d0-d15}
    t.wide(0xecd00b20);  // vldmia r0, {d16-d31}
    for (unsigned int r = 0; r <= 12; r++)
      t.movw_movt(r, r == l.base_reg ? static_cast<uint32_t>(data) : 0x11110000 + r);
    if (via_veneer)
      t.b_w(veneer);
    else
      t.wide(l.insn);
    t.wide(0xed6d0b20);  // vpush {d16-d31}
    t.wide(0xed2d0b20);  // vpush {d0-d15}
    t.wide(0xe92d1fff);  // push.w {r0-r12}
    t.half(0x2001);      // movs r0, #1
    t.half(0x4669);      // mov r1, sp
    t.wide(0xf2401234);  // movw r2, #308
    t.half(0x2704);      // movs r7, #4
    t.half(0xdf00);      // svc #0
    t.wide(0xf20d1d34);  // addw sp, sp, #308
  };
  const auto program = [&](oxl_vma veneers, oxl_vma zero, oxl_vma data) {
    Thumb t{{}, thumb_start};
    for (size_t i = 0; i < std::size(loads); i++) {
      run(t, zero, data, loads[i], false, 0);
      run(t, zero, data, loads[i], true, veneers + 24 * i);
    }
    t.half(0x2000);  // movs r0, #0
    t.half(0x2701);  // movs r7, #1
    t.half(0xdf00);  // svc #0
    t.half(0xbf00);  // nop
    return t;
  };
  // Lay out once to learn the code's size.
  const size_t code_size = program(0, 0, 0).b.size();
  const oxl_vma veneers = (thumb_start + code_size + 15) & ~oxl_vma(15);
  const oxl_vma data = veneers + 24 * std::size(loads) + 128;  // the loads read 128 bytes around it
  const oxl_vma zero = data + 128;
  Thumb t = program(veneers, zero, data);

  std::vector<oxl_byte> image(zero + 256 - text, 0);
  // blx thumb_start, from the ARM entry.
  const int64_t to_thumb = static_cast<int64_t>(thumb_start) - static_cast<int64_t>(text + 8);
  const uint32_t blx =
      0xfa000000 | static_cast<uint32_t>(to_thumb >> 1 & 1) << 24 | (static_cast<uint32_t>(to_thumb >> 2) & 0xffffff);
  for (int i = 0; i < 4; i++)
    image[i] = static_cast<oxl_byte>(blx >> (8 * i));
  std::copy(t.b.begin(), t.b.end(), image.begin() + 4);
  // Each veneer goes back to the instruction after its branch, which
  // follows the 120 bytes that set the registers in the second run.
  Thumb probe{{}, thumb_start};
  for (size_t i = 0; i < std::size(loads); i++) {
    run(probe, zero, data, loads[i], false, 0);
    const oxl_vma branch = probe.here() + 8 + 4 + 4 + 13 * 8;
    run(probe, zero, data, loads[i], true, veneers + 24 * i);
    const oxl_vma veneer = veneers + 24 * i;
    oxl_contents c{image.data() + (veneer - text), 24, false};
    ASSERT_TRUE(arm_stm32l4xx_write_veneer(nullptr, c, 0, loads[i].insn, veneer, branch + 4)) << loads[i].what;
  }
  // Distinct words below and above the base address.
  for (oxl_vma i = 0; i < 128; i += 4) {
    const uint32_t v = 0xd0000000 + static_cast<uint32_t>(i);
    for (int k = 0; k < 4; k++)
      image[data - 64 - text + i + k] = static_cast<oxl_byte>(v >> (8 * k));
  }

  oxl_test::ElfImage img;
  img.type = ET_EXEC;
  img.flags = 0x05000000;
  img.entry = static_cast<uint32_t>(text);
  img.sections.push_back({.name = ".text",
                          .flags = SHF_ALLOC | SHF_EXECINSTR,
                          .addr = static_cast<uint32_t>(text),
                          .align = 4,
                          .data = std::string(image.begin(), image.end())});
  img.segments.push_back({.offset = 0,
                          .vaddr = 0x10000,
                          .paddr = 0x10000,
                          .filesz = static_cast<uint32_t>(text_off + image.size()),
                          .memsz = static_cast<uint32_t>(text_off + image.size()),
                          .flags = PF_R | PF_X,
                          .align = 0x1000});
  const std::string file = img.build();
  ASSERT_EQ(img.data_offsets[1], text_off);
  korvel_test::ScratchDir dir;
  const std::string path = dir.write("veneers", file);
  chmod(path.c_str(), 0755);
  const oxl_test::ToolRun r = oxl_test::run_tool("qemu-arm " + path);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.out.size(), 2 * DUMP * std::size(loads));
  for (size_t i = 0; i < std::size(loads); i++) {
    const std::string direct = r.out.substr(2 * DUMP * i, DUMP);
    const std::string veneered = r.out.substr(2 * DUMP * i + DUMP, DUMP);
    EXPECT_EQ(direct, veneered) << loads[i].what;
  }
}
