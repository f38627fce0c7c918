// Stubs that run: a static ARM Linux program whose callers, ARM and
// Thumb, branch through one written stub of each runnable kind to
// functions 64 MB away (or nearby, for the short kinds), each of which
// counts its call; the program exits with the count under qemu-arm.
// The instruction words of the program are those llvm-mc gives for the
// assembler text beside them.
#include "elf32-arm-stubs.h"

#include "elf_write_util.h"
#include "scratch_dir.h"
#include "syms_testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Byte buffer that grows as code is emitted. Its size doubles as the location counter, so the
// address of the next instruction is the block's base plus b.size().
struct Code {
  std::vector<oxl_byte> b;
  void word(uint32_t w) { put(w, 4); }
  void half(uint32_t h) { put(h, 2); }
  // Appends the low n bytes of v, least significant first, the order little-endian ARM fetches.
  void put(uint64_t v, unsigned int n)
  {
    for (unsigned int i = 0; i < n; i++)
      b.push_back(static_cast<oxl_byte>(v >> (8 * i)));
  }
  void align(size_t a, uint32_t fill_half = 0)
  {
    while (b.size() % a != 0)
      half(fill_half);
  }
};

// Caller branches.
uint32_t arm_bl(oxl_vma pc, oxl_vma to)
{
  // ARM reads pc as the branch's own address plus 8, and the field counts words. From 0x10078 to
  // 0x10100 the distance is 0x80, giving 0xeb000020. Backward distances wrap and the mask keeps
  // their low 24 bits. Nothing checks the range, so the target must lie within about 32 MB.
  return 0xeb000000 | (static_cast<uint32_t>(to - (pc + 8)) >> 2 & 0xffffff);
}
// BLX switches to Thumb, whose targets may be only halfword aligned, so bit 1 of the distance goes
// into bit 24. A distance of 6 gives 0xfb000001.
uint32_t arm_blx(oxl_vma pc, oxl_vma to)
{
  const auto d = static_cast<uint32_t>(to - (pc + 8));
  return 0xfa000000 | (d >> 1 & 1) << 24 | (d >> 2 & 0xffffff);
}
// Result holds the first halfword in its upper 16 bits. In Thumb state pc reads as the branch's
// address plus 4.
uint32_t thumb_bl(oxl_vma pc, oxl_vma to)
{
  const auto d = static_cast<uint32_t>(to - (pc + 4));
  const uint32_t s = d >> 24 & 1, i1 = d >> 23 & 1, i2 = d >> 22 & 1;
  // The encoding stores the two bits below the sign inverted and XORed with it, so both J bits are
  // 1 for short distances either way. A distance of 0x100 gives 0xf000f880.
  const uint32_t j1 = (i1 ^ 1) ^ s, j2 = (i2 ^ 1) ^ s;
  return 0xf000d000 | s << 26 | (d >> 12 & 0x3ff) << 16 | j1 << 13 | j2 << 11 | (d >> 1 & 0x7ff);
}

// Indexes addresses[] in the test, so the two orders must match.
enum Target { FAR_ARM, FAR_THUMB, NEAR_ARM, NEAR_THUMB };

struct StubCall {
  elf32_arm_stub_type kind;
  Target target;
};

}  // namespace

// All addresses are worked out first from instruction counts and stub sizes, because stubs and
// callers need each other's positions. The code is then emitted to fit, and the assertions catch
// drift; adding an instruction means changing the matching sum too.
TEST(ArmStubsRun, EveryRunnableKindReachesItsFunction)
{
  if (oxl_test::run_tool("qemu-arm --version").status != 0)
    GTEST_SKIP() << "no qemu-arm";
  // ARM callers reach these by BL, Thumb callers by BL in Thumb state.
  const std::vector<StubCall> from_arm = {
      {arm_stub_long_branch_any_any, FAR_ARM},         {arm_stub_long_branch_any_any, FAR_THUMB},
      {arm_stub_long_branch_v4t_arm_thumb, FAR_THUMB}, {arm_stub_long_branch_any_arm_pic, FAR_ARM},
      {arm_stub_long_branch_any_thumb_pic, FAR_THUMB}, {arm_stub_long_branch_v4t_arm_thumb_pic, FAR_THUMB},
      {arm_stub_long_branch_any_tls_pic, FAR_ARM},     {arm_stub_long_branch_arm_nacl, FAR_ARM},
      {arm_stub_long_branch_arm_nacl_pic, FAR_ARM},    {arm_stub_a8_veneer_blx, NEAR_ARM},
  };
  const std::vector<StubCall> from_thumb = {
      {arm_stub_long_branch_thumb_only, FAR_THUMB},
      {arm_stub_long_branch_v4t_thumb_thumb, FAR_THUMB},
      {arm_stub_long_branch_v4t_thumb_arm, FAR_ARM},
      {arm_stub_short_branch_v4t_thumb_arm, NEAR_ARM},
      {arm_stub_long_branch_v4t_thumb_thumb_pic, FAR_THUMB},
      {arm_stub_long_branch_v4t_thumb_arm_pic, FAR_ARM},
      {arm_stub_long_branch_thumb_only_pic, FAR_THUMB},
      {arm_stub_long_branch_v4t_thumb_tls_pic, FAR_ARM},
      {arm_stub_a8_veneer_b, NEAR_THUMB},
      {arm_stub_a8_veneer_bl, NEAR_THUMB},
      {arm_stub_long_branch_thumb2_only, FAR_THUMB},
      {arm_stub_long_branch_thumb2_only_pure, FAR_THUMB},
  };

  // File layout: ELF header, two program headers, .text, .far.
  constexpr oxl_vma text_off = 52 + 2 * 32;
  // Address and file offset agree modulo the 0x1000 page size, which loading a segment requires;
  // far is built the same way.
  const oxl_vma text = 0x10000 + text_off;
  // .text: ARM callers, the Thumb callers, the near functions, the stubs.
  const oxl_vma arm_code = text;
  // Words before the Thumb block: the mov, one BL per ARM stub, the BLX and three for the exit.
  // With ten stubs that is 60 bytes, so 0x10074 becomes 0x100b0.
  const oxl_vma thumb_code = arm_code + 4 * (1 + from_arm.size() + 1 + 3);
  // Two bytes each for push and pop and four per BL, rounded up to 16. Twelve calls end at
  // 0x100e4, so this is 0x100f0 and the stubs start at 0x10100.
  const oxl_vma near_arm = (thumb_code + 2 + 4 * from_thumb.size() + 2 + 15) & ~oxl_vma(15);
  const oxl_vma near_thumb = near_arm + 8;
  const oxl_vma stubs = near_thumb + 8;
  oxl_size_type stub_room = 0;
  for (const auto *list : {&from_arm, &from_thumb})
    for (const StubCall &c : *list)
      stub_room += arm_stub_reserved_size(c.kind);
  const oxl_size_type text_size = stubs + stub_room - text;
  const oxl_vma far_off = (text_off + text_size + 3) & ~oxl_vma(3);
  const oxl_vma far = 0x4010000 + far_off;
  const oxl_vma far_arm = (far + 15) & ~oxl_vma(15);
  const oxl_vma far_thumb = far_arm + 16;
  const oxl_vma addresses[] = {far_arm, far_thumb, near_arm, near_thumb};

  // The stubs, back to back.
  std::vector<oxl_byte> stub_bytes(stub_room, 0);
  // Points into stub_bytes, which must not be resized while stubs are being written.
  oxl_contents sc{stub_bytes.data(), stub_room, false};
  oxl_size_type used = 0;
  std::vector<oxl_vma> arm_stubs, thumb_stubs;
  for (const auto *list : {&from_arm, &from_thumb}) {
    for (const StubCall &c : *list) {
      // The addresses are even and carry no Thumb bit, so the target's state has to be passed
      // separately as branch_type.
      const bool thumb_target = c.target == FAR_THUMB || c.target == NEAR_THUMB;
      arm_stub_write_info info{.stub_type = c.kind,
                               .section_address = stubs,
                               .destination = addresses[c.target],
                               .branch_type = thumb_target ? ARM_BRANCH_TO_THUMB : ARM_BRANCH_TO_ARM};
      oxl_vma off = static_cast<oxl_vma>(-1);
      ASSERT_TRUE(arm_build_one_stub(info, sc, &used, &off)) << c.kind;
      (list == &from_arm ? arm_stubs : thumb_stubs).push_back(stubs + off);
    }
  }

  Code t;
  t.word(0xe3a04000);  // mov r4, #0
  for (oxl_vma s : arm_stubs)
    t.word(arm_bl(text + t.b.size(), s));
  // The Thumb block returns here in ARM state, since BLX leaves an even return address and pop
  // {pc} takes the state from its low bit.
  t.word(arm_blx(text + t.b.size(), thumb_code));
  t.word(0xe1a00004);  // mov r0, r4
  t.word(0xe3a07001);  // mov r7, #1
  t.word(0xef000000);  // svc #0
  ASSERT_EQ(text + t.b.size(), thumb_code);
  // Each BL below overwrites lr, so the way back to the ARM code is saved first.
  t.half(0xb500);  // push {lr}
  for (oxl_vma s : thumb_stubs) {
    // Computed before either half is emitted, so pc is the address of the first. The upper half
    // goes out first; word() would swap them.
    const uint32_t bl = thumb_bl(text + t.b.size(), s);
    t.half(bl >> 16);
    t.half(bl & 0xffff);
  }
  t.half(0xbd00);  // pop {pc}
  while (text + t.b.size() < near_arm)
    t.half(0);
  // The functions return straight to the original caller through lr, and r4 carries the count
  // across both states.
  t.word(0xe2844001);  // add r4, r4, #1
  t.word(0xe12fff1e);  // bx lr
  t.half(0x3401);      // adds r4, #1
  t.half(0x4770);      // bx lr
  t.word(0);
  ASSERT_EQ(text + t.b.size(), stubs);
  t.b.insert(t.b.end(), stub_bytes.begin(), stub_bytes.end());

  Code f;
  while (far + f.b.size() < far_arm)
    f.half(0);
  f.word(0xe2844001);  // add r4, r4, #1
  f.word(0xe12fff1e);  // bx lr
  // Pads the eight bytes of code to 16, where far_thumb was placed.
  f.word(0);
  f.word(0);
  f.half(0x3401);  // adds r4, #1
  f.half(0x4770);  // bx lr

  oxl_test::ElfImage img;
  img.type = ET_EXEC;
  img.flags = 0x05000000;
  img.entry = static_cast<uint32_t>(arm_code);
  img.sections.push_back({.name = ".text",
                          .flags = SHF_ALLOC | SHF_EXECINSTR,
                          .addr = static_cast<uint32_t>(text),
                          .align = 4,
                          .data = std::string(t.b.begin(), t.b.end())});
  img.sections.push_back({.name = ".far",
                          .flags = SHF_ALLOC | SHF_EXECINSTR,
                          .addr = static_cast<uint32_t>(far),
                          .align = 4,
                          .data = std::string(f.b.begin(), f.b.end())});
  // Starts at file offset 0 so that the address is page aligned; the headers are mapped along with
  // .text.
  img.segments.push_back({.offset = 0,
                          .vaddr = 0x10000,
                          .paddr = 0x10000,
                          .filesz = static_cast<uint32_t>(text_off + t.b.size()),
                          .memsz = static_cast<uint32_t>(text_off + t.b.size()),
                          .flags = PF_R | PF_X,
                          .align = 0x1000});
  img.segments.push_back({.offset = static_cast<uint32_t>(far_off),
                          .vaddr = static_cast<uint32_t>(far),
                          .paddr = static_cast<uint32_t>(far),
                          .filesz = static_cast<uint32_t>(f.b.size()),
                          .memsz = static_cast<uint32_t>(f.b.size()),
                          .flags = PF_R | PF_X,
                          .align = 0x1000});
  const std::string file = img.build();
  // The addresses were fixed before the image was built, so its layout must agree with them.
  ASSERT_EQ(img.data_offsets[1], text_off);
  ASSERT_EQ(img.data_offsets[2], far_off);

  korvel_test::ScratchDir dir;
  const std::string path = dir.write("stubs", file);
  chmod(path.c_str(), 0755);
  const oxl_test::ToolRun r = oxl_test::run_tool("qemu-arm " + path);
  // Ten ARM and twelve Thumb calls give 22. An exit status keeps only eight bits, so the lists
  // together must stay below 256 entries.
  EXPECT_EQ(r.status, static_cast<int>(from_arm.size() + from_thumb.size())) << r.out;
}
