// Erratum workarounds on instruction streams whose encodings come from
// llvm-mc --show-encoding (the assembler text stands beside each word):
// the VFP11 decoder and scan, the STM32L4XX scan with its IT-block error,
// the Cortex-A8 scan around a page end, the redirection of a branch to its
// stub, the veneer records and their locations, and the settings.
#include "elf32-arm-errata.h"

#include "scratch_dir.h"
#include "syms_testutil.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

namespace {

// Captures what the library prints on standard error while alive (its
// printer expands the handle and section conversions).
struct Messages {
  std::string captured;
  bool done = false;
  Messages()
  {
    fflush(stderr);
    testing::internal::CaptureStderr();
  }
  const std::string &text()
  {
    if (!done) {
      fflush(stderr);
      captured = testing::internal::GetCapturedStderr();
      done = true;
    }
    return captured;
  }
  ~Messages() { text(); }
};

// An ARM output handle, whose sections carry the ARM section data.
struct Output {
  korvel_test::ScratchDir dir;
  oxl *abfd = nullptr;
  Output()
  {
    abfd = oxl_openw(dir.file("out.o").c_str(), "elf32-littlearm");
    EXPECT_NE(abfd, nullptr);
    EXPECT_TRUE(oxl_set_format(abfd, OXL_FORMAT_OBJECT));
  }
  ~Output() { oxl_close_all_done(abfd); }
  asection *section(const char *name) { return oxl_make_section(abfd, name); }
};

// A stream of ARM words or Thumb halfwords in a byte order.
struct Stream {
  std::vector<oxl_byte> bytes;
  bool big = false;
  oxl_contents view() { return {bytes.data(), bytes.size(), big}; }
  Stream &word(uint32_t w)
  {
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    view().put(at, 4, w);
    return *this;
  }
  Stream &half(uint32_t h)
  {
    const size_t at = bytes.size();
    bytes.resize(at + 2);
    view().put(at, 2, h);
    return *this;
  }
  // A 32-bit Thumb instruction, first halfword high.
  Stream &thumb32(uint32_t w) { return half(w >> 16).half(w & 0xffff); }
  Stream &nops_to(size_t offset)
  {
    while (bytes.size() < offset)
      half(0xbf00);  // nop
    return *this;
  }
};

std::vector<arm_code_span> whole(const Stream &s)
{
  return {{0, s.bytes.size()}};
}

// ARM VFP instructions (armv6, +vfp2).
constexpr uint32_t VMLA_S0_S1_S2 = 0xee000a81;     // vmla.f32 s0, s1, s2
constexpr uint32_t VMLA_S4_S5_S6 = 0xee022a83;     // vmla.f32 s4, s5, s6
constexpr uint32_t VLDR_S1 = 0xedd00a00;           // vldr s1, [r0]
constexpr uint32_t VLDR_S5 = 0xedd02a00;           // vldr s5, [r0]
constexpr uint32_t MOV_R0_R0 = 0xe1a00000;         // mov r0, r0
constexpr uint32_t VCMP_S0_S1 = 0xeeb40a60;        // vcmp.f32 s0, s1
constexpr uint32_t VMOV_S1_R0 = 0xee000a90;        // vmov s1, r0
constexpr uint32_t VMOV_R0_S1 = 0xee100a90;        // vmov r0, s1
constexpr uint32_t VMLA_D0_D1_D2 = 0xee010b02;     // vmla.f64 d0, d1, d2
constexpr uint32_t VMOV_D1_R0_R1 = 0xec410b11;     // vmov d1, r0, r1
constexpr uint32_t VMOV_D5_R0_R1 = 0xec410b15;     // vmov d5, r0, r1
constexpr uint32_t VMOV_S5_S6_R0_R1 = 0xec410a32;  // vmov s5, s6, r0, r1
constexpr uint32_t VDIV_S0_S1_S2 = 0xee800a81;     // vdiv.f32 s0, s1, s2
constexpr uint32_t VCVT_S2_D3 = 0xeeb71bc3;        // vcvt.f32.f64 s2, d3
constexpr uint32_t VCVT_D1_S2 = 0xeeb71ac1;        // vcvt.f64.f32 d1, s2
constexpr uint32_t VLDMIA_S1_S2 = 0xecd00a02;      // vldmia r0, {s1, s2}

// Thumb-2 instructions (thumbv7em / thumbv7a).
constexpr uint32_t ADDW_R0_1 = 0xf1000001;        // add.w r0, r0, #1
constexpr uint32_t BL_M258 = 0xf7ffff7f;          // bl #-258
constexpr uint32_t BL_P254 = 0xf000f87f;          // bl #254
constexpr uint32_t BNEW_M258 = 0xf47faf7f;        // bne.w #-258
constexpr uint32_t BW_M258 = 0xf7ffbf7f;          // b.w #-258
constexpr uint32_t BLX_M256 = 0xf7ffef80;         // blx #-256
constexpr uint32_t LDM_R1_R9 = 0xe89003fe;        // ldm.w r0, {r1-r9}
constexpr uint32_t LDM_R1_R8 = 0xe89001fe;        // ldm.w r0, {r1-r8}
constexpr uint32_t LDMDB_R1_R9 = 0xe91003fe;      // ldmdb r0, {r1-r9}
constexpr uint32_t LDM_WB_R1_R3 = 0xe8b0000e;     // ldm.w r0!, {r1-r3}
constexpr uint32_t VLDMIA_S0_S9 = 0xec910a0a;     // vldmia r1, {s0-s9}
constexpr uint32_t VLDMIA_WB_D0_D4 = 0xecb10b0a;  // vldmia r1!, {d0-d4}
constexpr uint32_t VLDMDB_WB_S0_S8 = 0xed310a09;  // vldmdb r1!, {s0-s8}
constexpr uint32_t ITT_EQ = 0xbf04;               // itt eq
constexpr uint32_t IT_EQ = 0xbf08;                // it eq
constexpr uint32_t MOVEQ_R0_R1 = 0x4608;          // moveq r0, r1

}  // namespace

TEST(ArmErrata, Vfp11Decode)
{
  struct Case {
    const char *what;
    uint32_t insn;
    oxl_arm_vfp11_pipe pipe;
    unsigned int writes;
    std::vector<int> regs;
  } cases[] = {
      {"vmla.f32 s0, s1, s2", VMLA_S0_S1_S2, VFP11_FMAC, 0x1, {0, 1, 2}},
      {"vmla.f64 d0, d1, d2", VMLA_D0_D1_D2, VFP11_FMAC, 0x3, {32, 33, 34}},
      {"vdiv.f32 s0, s1, s2", VDIV_S0_S1_S2, VFP11_DS, 0x1, {1, 2}},
      {"vcmp.f32 s0, s1", VCMP_S0_S1, VFP11_FMAC, 0, {}},
      {"vcvt.f32.f64 s2, d3", VCVT_S2_D3, VFP11_FMAC, 0x4, {35}},
      {"vcvt.f64.f32 d1, s2", VCVT_D1_S2, VFP11_FMAC, 0xc, {}},
      {"vldr s1, [r0]", VLDR_S1, VFP11_LS, 0x2, {}},
      {"vldmia r0, {s1, s2}", VLDMIA_S1_S2, VFP11_LS, 0x6, {}},
      {"vmov s1, r0", VMOV_S1_R0, VFP11_LS, 0x2, {}},
      {"vmov r0, s1", VMOV_R0_S1, VFP11_BAD, 0, {}},
      {"vmov d1, r0, r1", VMOV_D1_R0_R1, VFP11_LS, 0xc, {}},
      {"vmov s5, s6, r0, r1", VMOV_S5_S6_R0_R1, VFP11_LS, 0x60, {}},
      {"mov r0, r0", MOV_R0_R0, VFP11_BAD, 0, {}},
      // A load-space word with P, U and W all clear is no load: not of
      // interest, and it must not end the link.
      {"load space, puw 0", 0xec100a00, VFP11_BAD, 0, {}},
  };
  for (const Case &c : cases) {
    unsigned int mask = 0;
    int regs[3] = {-1, -1, -1};
    int n = -1;
    EXPECT_EQ(oxl_arm_vfp11_insn_decode(c.insn, &mask, regs, &n), c.pipe) << c.what;
    EXPECT_EQ(mask, c.writes) << c.what;
    EXPECT_EQ(std::vector<int>(regs, regs + std::max(n, 0)), c.regs) << c.what;
  }
  const int d1[] = {33};
  EXPECT_TRUE(oxl_arm_vfp11_antidependency(0x4, d1, 1));   // s2 is half of d1
  EXPECT_FALSE(oxl_arm_vfp11_antidependency(0x3, d1, 1));  // d0
  const int high[] = {48};
  EXPECT_FALSE(oxl_arm_vfp11_antidependency(0xffffffff, high, 1));
}

TEST(ArmErrata, Vfp11Scan)
{
  using Offsets = std::vector<oxl_vma>;
  struct Case {
    const char *what;
    std::vector<uint32_t> code;
    Offsets scalar, vector;
  } cases[] = {
      {"an input overwritten at once", {VMLA_S0_S1_S2, VLDR_S1}, {0}, {0}},
      {"one unrelated instruction between", {VMLA_S0_S1_S2, MOV_R0_R0, VLDR_S1}, {}, {0}},
      {"another register written", {VMLA_S0_S1_S2, VLDR_S5}, {}, {}},
      {"a compare has no inputs of interest", {VCMP_S0_S1, VLDR_S1, VMOV_S1_R0}, {}, {}},
      {"half of a double input", {VMLA_D0_D1_D2, VMOV_D1_R0_R1}, {0}, {0}},
      {"another double", {VMLA_D0_D1_D2, VMOV_D5_R0_R1}, {}, {}},
      {"the scan goes on after a veneer", {VMLA_S0_S1_S2, VLDR_S1, VMLA_S4_S5_S6, VMOV_S5_S6_R0_R1}, {0, 8}, {0, 8}},
      // The second multiply is not an anti-dependency of the first; the
      // scan restarts at it and finds its own.
      {"restart after the candidate", {VMLA_S0_S1_S2, VMLA_S4_S5_S6, VMOV_S5_S6_R0_R1}, {4}, {4}},
      {"divide", {VDIV_S0_S1_S2, VMOV_S1_R0}, {0}, {0}},
  };
  for (const Case &c : cases) {
    for (bool big : {false, true}) {
      Stream s;
      s.big = big;
      for (uint32_t w : c.code)
        s.word(w);
      for (vfp11_fix_type fix : {VFP11_FIX_SCALAR, VFP11_FIX_VECTOR}) {
        Offsets got;
        for (const arm_vfp11_hit &h : arm_vfp11_scan_section(s.view(), whole(s), fix)) {
          got.push_back(h.offset);
          EXPECT_EQ(h.insn, c.code[h.offset / 4]);
        }
        EXPECT_EQ(got, fix == VFP11_FIX_SCALAR ? c.scalar : c.vector) << c.what << " big " << big;
      }
    }
  }
  // Only ARM spans are scanned.
  Stream s;
  s.word(VMLA_S0_S1_S2).word(VLDR_S1).word(VMLA_S0_S1_S2).word(VLDR_S1);
  const elf32_arm_section_map map[] = {{0, 'd'}, {8, 'a'}};
  const auto hits = arm_vfp11_scan_section(s.view(), arm_code_spans(map, 2, s.bytes.size(), 'a'), VFP11_FIX_SCALAR);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].offset, 8u);
}

TEST(ArmErrata, Stm32l4xxScan)
{
  Output out;
  asection *text = out.section(".text");
  ASSERT_NE(text, nullptr);
  struct Hit {
    oxl_vma offset;
    oxl_size_type size;
    bool operator==(const Hit &) const = default;
  };
  using Hits = std::vector<Hit>;
  const auto scan = [&](Stream &s, stm32l4xx_fix_type fix, bool *ok) {
    std::vector<arm_stm32l4xx_hit> hits;
    *ok = arm_stm32l4xx_scan_section(out.abfd, text, s.view(), whole(s), fix, &hits);
    Hits got;
    for (const arm_stm32l4xx_hit &h : hits)
      got.push_back({h.offset, h.veneer_size});
    return got;
  };
  struct Case {
    const char *what;
    Stream code;
    stm32l4xx_fix_type fix;
    Hits expect;
  } cases[] = {
      {"nine registers", Stream().half(0xbf00).thumb32(LDM_R1_R9), STM32L4XX_FIX_DEFAULT, {{2, 16}}},
      {"eight registers", Stream().thumb32(LDM_R1_R8), STM32L4XX_FIX_DEFAULT, {}},
      {"eight registers, all fixed", Stream().thumb32(LDM_R1_R8), STM32L4XX_FIX_ALL, {{0, 16}}},
      {"three with write-back, all fixed", Stream().thumb32(LDM_WB_R1_R3), STM32L4XX_FIX_ALL, {{0, 16}}},
      {"decrement before", Stream().thumb32(LDMDB_R1_R9), STM32L4XX_FIX_DEFAULT, {{0, 16}}},
      {"ten single words", Stream().thumb32(VLDMIA_S0_S9), STM32L4XX_FIX_DEFAULT, {{0, 24}}},
      {"five doubles with write-back", Stream().thumb32(VLDMIA_WB_D0_D4), STM32L4XX_FIX_DEFAULT, {{0, 24}}},
      {"nine words decrementing", Stream().thumb32(VLDMDB_WB_S0_S8), STM32L4XX_FIX_DEFAULT, {{0, 24}}},
      {"last of its IT block", Stream().half(IT_EQ).thumb32(LDM_R1_R9), STM32L4XX_FIX_DEFAULT, {{2, 16}}},
      {"after an IT block",
       Stream().half(ITT_EQ).half(MOVEQ_R0_R1).half(MOVEQ_R0_R1).thumb32(LDM_R1_R9),
       STM32L4XX_FIX_DEFAULT,
       {{6, 16}}},
      {"not wanted", Stream().thumb32(LDM_R1_R9), STM32L4XX_FIX_NONE, {}},
  };
  for (Case &c : cases) {
    Messages m;
    bool ok = false;
    EXPECT_EQ(scan(c.code, c.fix, &ok), c.expect) << c.what;
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(m.text(), "") << c.what;
  }
  {
    // Not the last instruction of its IT block: no veneer can be made, and
    // the scan fails after reporting it; the later one is still found.
    Messages m;
    Stream s;
    s.half(ITT_EQ).thumb32(LDM_R1_R9).half(MOVEQ_R0_R1).thumb32(LDM_R1_R9);
    bool ok = true;
    EXPECT_EQ(scan(s, STM32L4XX_FIX_DEFAULT, &ok), (Hits{{8, 16}}));
    EXPECT_FALSE(ok);
    EXPECT_NE(m.text().find("out.o(.text+0x2): error: multiple load detected in non-last IT block instruction"),
              std::string::npos)
        << m.text();
  }
}

TEST(ArmErrata, CortexA8Scan)
{
  Output out;
  asection *text = out.section(".text");
  ASSERT_NE(text, nullptr);
  text->id = 5;
  constexpr oxl_vma base = 0x8000;
  struct Fix {
    oxl_vma target;
    int kind;
    arm_branch_type branch_type;
    bool operator==(const Fix &) const = default;
  };
  using Fixes = std::vector<Fix>;
  // A stream with the branch at 0x8ffe, after the instruction before it.
  const auto stream = [](uint32_t before, uint32_t branch) {
    Stream s;
    if (before > 0xffff)
      s.nops_to(0xffa).thumb32(before);
    else
      s.nops_to(0xffc).half(before);
    s.thumb32(branch).nops_to(0x1100);
    return s;
  };
  const auto scan = [&](Stream s, std::vector<a8_erratum_reloc> relocs = {}, bool use_blx = false) {
    arm_a8_fixes fixes;
    bool changed = false;
    arm_a8_scan_section(out.abfd, text, s.view(), base, whole(s), relocs, use_blx, &fixes, &changed);
    Fixes got;
    for (size_t i = 0; i < fixes.count; i++) {
      const a8_erratum_fix &f = fixes.fixes[i];
      EXPECT_EQ(f.offset, 0xffeu);
      EXPECT_EQ(f.stub_name, "5:ffe");
      EXPECT_EQ(f.section, text);
      got.push_back({base + f.target_offset, f.stub_type, f.branch_type});
    }
    return got;
  };
  const auto T = ARM_BRANCH_TO_THUMB;
  EXPECT_EQ(scan(stream(ADDW_R0_1, BL_M258)), (Fixes{{0x8f00, 20, T}}));
  EXPECT_EQ(scan(stream(0xbf00, BL_M258)), Fixes{});     // after a 16-bit nop
  EXPECT_EQ(scan(stream(BW_M258, BL_M258)), Fixes{});    // after a branch
  EXPECT_EQ(scan(stream(ADDW_R0_1, BL_P254)), Fixes{});  // to 0x9100, another page
  EXPECT_EQ(scan(stream(ADDW_R0_1, BNEW_M258)), (Fixes{{0x8f00, 18, T}}));
  EXPECT_EQ(scan(stream(ADDW_R0_1, BW_M258)), (Fixes{{0x8f00, 19, T}}));
  EXPECT_EQ(scan(stream(ADDW_R0_1, BLX_M256)), (Fixes{{0x8f00, 21, ARM_BRANCH_TO_ARM}}));

  // With the branch's relocation: its destination counts, a call to ARM
  // code with BLX allowed takes the BLX stub, and a branch that another
  // stub serves needs none.
  a8_erratum_reloc r{.from = 0x8ffe,
                     .destination = 0x8f40,
                     .sym_name = "f",
                     .r_type = R_ARM_THM_CALL,
                     .branch_type = ARM_BRANCH_TO_ARM,
                     .non_a8_stub = false,
                     .uses_plt = false,
                     .thumb_glue = false};
  EXPECT_EQ(scan(stream(ADDW_R0_1, BL_M258), {r}, true), (Fixes{{0x8f40, 21, ARM_BRANCH_TO_ARM}}));
  r.branch_type = ARM_BRANCH_TO_THUMB;
  EXPECT_EQ(scan(stream(ADDW_R0_1, BLX_M256), {r}, true), (Fixes{{0x8f40, 20, T}}));
  r.non_a8_stub = true;
  EXPECT_EQ(scan(stream(ADDW_R0_1, BL_M258), {r}, true), Fixes{});
  // Outside Thumb spans nothing is scanned.
  Stream s = stream(ADDW_R0_1, BL_M258);
  const elf32_arm_section_map map[] = {{0, 'a'}};
  arm_a8_fixes fixes;
  bool changed = false;
  arm_a8_scan_section(out.abfd, text, s.view(), base, arm_code_spans(map, 1, s.bytes.size(), 't'), {}, false, &fixes,
                      &changed);
  EXPECT_EQ(fixes.count, 0u);
}

TEST(ArmErrata, CortexA8FixesKeepTheirNamesAcrossIterations)
{
  Output out;
  asection *text = out.section(".text");
  text->id = 7;
  Stream s;
  s.nops_to(0xffa).thumb32(ADDW_R0_1).thumb32(BL_M258).nops_to(0x2000);
  arm_a8_fixes fixes;
  bool changed = false;
  arm_a8_scan_section(out.abfd, text, s.view(), 0x8000, whole(s), {}, false, &fixes, &changed);
  ASSERT_EQ(fixes.count, 1u);
  EXPECT_EQ(fixes.fixes[0].stub_name, "7:ffe");
  // The same fix again: nothing changed.
  fixes.restart();
  arm_a8_scan_section(out.abfd, text, s.view(), 0x8000, whole(s), {}, false, &fixes, &changed);
  EXPECT_EQ(fixes.count, 1u);
  EXPECT_FALSE(changed);
  // The layout moved the section by 0x1000: the branch is now at offset
  // 0x1ffe of the same section.
  Stream moved;
  moved.nops_to(0x1ffa).thumb32(ADDW_R0_1).thumb32(BL_M258).nops_to(0x2100);
  fixes.restart();
  arm_a8_scan_section(out.abfd, text, moved.view(), 0x8000, whole(moved), {}, false, &fixes, &changed);
  ASSERT_EQ(fixes.count, 1u);
  EXPECT_TRUE(changed);
  EXPECT_EQ(fixes.fixes[0].stub_name, "7:1ffe");
}

TEST(ArmErrata, BranchToCortexA8Stub)
{
  Output out;
  struct Case {
    oxl_vma branch, stub;
    elf32_arm_stub_type kind;
    uint32_t insn;  // 0: refused
  } cases[] = {
      {0x8ffe, 0xa000, arm_stub_a8_veneer_bl, 0xf000ffff},  // bl #4094
      {0x8ffe, 0xa000, arm_stub_a8_veneer_b, 0xf000bfff},   // b.w #4094
      {0x8ffe, 0xa000, arm_stub_a8_veneer_b_cond, 0xf000bfff},
      {0x8ffe, 0xa000, arm_stub_a8_veneer_blx, 0xf001e800},  // blx #4096 from 0x8ffc
      // Far enough that J1 and J2 differ from S.
      {0x8ffe, 0x8ffc + 4 + 0x500000, arm_stub_a8_veneer_blx, 0xf100e000},  // blx #0x500000
      {0x8ffe, 0x8f00, arm_stub_a8_veneer_bl, 0},
      {0x8ffe, 0x8ffe + 4 + 0x1000000, arm_stub_a8_veneer_bl, 0},
  };
  for (const Case &c : cases) {
    Messages m;
    uint32_t insn = 0;
    const bool ok = arm_a8_branch_to_stub(out.abfd, c.branch, c.stub, c.kind, &insn);
    EXPECT_EQ(ok, c.insn != 0) << std::hex << c.stub;
    if (ok)
      EXPECT_EQ(insn, c.insn) << std::hex << c.stub;
    else
      EXPECT_NE(m.text().find("out.o: error: Cortex-A8 erratum stub"), std::string::npos) << m.text();
  }
}

TEST(ArmErrata, Stm32l4xxUndefinedFill)
{
  Stream s;
  s.nops_to(24);
  // The fill after a body of 10 bytes starts halfway into a word.
  EXPECT_EQ(stm32l4xx_fill_stub_udf(s.view(), 0, 10, 16), 16u);
  uint64_t v = 0;
  s.view().get(10, 2, &v);
  EXPECT_EQ(v, 0xde00u);
  s.view().get(12, 2, &v);
  EXPECT_EQ(v, 0xf7f0u);
  s.view().get(14, 2, &v);
  EXPECT_EQ(v, 0xa000u);
  // Bounded by the contents.
  EXPECT_EQ(stm32l4xx_fill_stub_udf(s.view(), 16, 20, 32), 20u);
  s.view().get(20, 2, &v);
  EXPECT_EQ(v, 0xbf00u);
}

TEST(ArmErrata, VeneerRecordsAndLocations)
{
  Output out;
  asection *text = out.section(".text");
  asection *veneers = out.section(VFP11_ERRATUM_VENEER_SECTION_NAME);
  ASSERT_TRUE(arm_vfp11_add_records(out.abfd, text, veneers, VMLA_S0_S1_S2, 0));
  ASSERT_TRUE(arm_vfp11_add_records(out.abfd, text, veneers, VMLA_S4_S5_S6, 1));
  elf32_arm_section_data *td = get_arm_elf_section_data(text);
  elf32_arm_section_data *vd = get_arm_elf_section_data(veneers);
  ASSERT_EQ(td->vfp11_erratum_count, 2u);
  ASSERT_EQ(vd->vfp11_erratum_count, 2u);
  EXPECT_EQ(td->vfp11_erratum_list->word, VMLA_S4_S5_S6);
  EXPECT_EQ(td->vfp11_erratum_list->other, vd->vfp11_erratum_list);
  EXPECT_EQ(vd->vfp11_erratum_list->other->other, vd->vfp11_erratum_list);
  EXPECT_EQ(vd->vfp11_erratum_list->word, 1u);
  EXPECT_EQ(arm_vfp11_veneer_name(0x1a, false), "__vfp11_veneer_1a");
  EXPECT_EQ(arm_stm32l4xx_veneer_name(3, true), "__stm32l4xx_veneer_3_r");

  std::map<std::string, oxl_vma> syms = {{"__vfp11_veneer_0", 0x9000},
                                         {"__vfp11_veneer_1", 0x9008},
                                         {"__vfp11_veneer_0_r", 0x8004}};
  const auto lookup = [](void *data, const char *name, oxl_vma *addr) {
    auto &m = *static_cast<std::map<std::string, oxl_vma> *>(data);
    const auto it = m.find(name);
    if (it == m.end())
      return false;
    *addr = it->second;
    return true;
  };
  EXPECT_TRUE(arm_vfp11_fix_veneer_locations(out.abfd, text, lookup, &syms));
  EXPECT_EQ(vd->vfp11_erratum_list->vma, 0x9008u);
  EXPECT_EQ(vd->vfp11_erratum_list->next->vma, 0x9000u);
  {
    // A missing return symbol is reported and fails, leaving that address
    // unset.
    Messages m;
    EXPECT_FALSE(arm_vfp11_fix_veneer_locations(out.abfd, veneers, lookup, &syms));
    EXPECT_NE(m.text().find("out.o: unable to find VFP11 veneer `__vfp11_veneer_1_r'"), std::string::npos) << m.text();
    EXPECT_EQ(td->vfp11_erratum_list->vma, static_cast<oxl_vma>(-1));
    EXPECT_EQ(td->vfp11_erratum_list->next->vma, 0x8004u);
  }
  // STM32L4XX records the same way.
  asection *sv = out.section(STM32L4XX_ERRATUM_VENEER_SECTION_NAME);
  ASSERT_TRUE(arm_stm32l4xx_add_records(out.abfd, text, sv, LDM_R1_R9, 0));
  EXPECT_EQ(td->stm32l4xx_erratum_list->type, STM32L4XX_ERRATUM_BRANCH_TO_VENEER);
  EXPECT_EQ(get_arm_elf_section_data(sv)->stm32l4xx_erratum_list->type, STM32L4XX_ERRATUM_VENEER);
}

TEST(ArmErrata, Settings)
{
  Output out;
  EXPECT_EQ(arm_cortex_a8_fix_for(-1, TAG_CPU_ARCH_V7, 'A'), 1);
  EXPECT_EQ(arm_cortex_a8_fix_for(-1, TAG_CPU_ARCH_V7, 0), 1);
  EXPECT_EQ(arm_cortex_a8_fix_for(-1, TAG_CPU_ARCH_V7, 'M'), 0);
  EXPECT_EQ(arm_cortex_a8_fix_for(-1, TAG_CPU_ARCH_V8, 'A'), 0);
  EXPECT_EQ(arm_cortex_a8_fix_for(0, TAG_CPU_ARCH_V7, 'A'), 0);
  {
    Messages m;
    EXPECT_EQ(arm_vfp11_fix_for(out.abfd, VFP11_FIX_DEFAULT, TAG_CPU_ARCH_V7), VFP11_FIX_NONE);
    EXPECT_EQ(arm_vfp11_fix_for(out.abfd, VFP11_FIX_DEFAULT, TAG_CPU_ARCH_V6), VFP11_FIX_NONE);
    EXPECT_EQ(arm_vfp11_fix_for(out.abfd, VFP11_FIX_SCALAR, TAG_CPU_ARCH_V6), VFP11_FIX_SCALAR);
    arm_check_stm32l4xx_fix(out.abfd, STM32L4XX_FIX_DEFAULT, TAG_CPU_ARCH_V7E_M, 'M');
    arm_check_stm32l4xx_fix(out.abfd, STM32L4XX_FIX_NONE, TAG_CPU_ARCH_V7, 'A');
    EXPECT_EQ(m.text(), "");
  }
  Messages m;
  EXPECT_EQ(arm_vfp11_fix_for(out.abfd, VFP11_FIX_VECTOR, TAG_CPU_ARCH_V7), VFP11_FIX_VECTOR);
  arm_check_stm32l4xx_fix(out.abfd, STM32L4XX_FIX_ALL, TAG_CPU_ARCH_V7, 'A');
  EXPECT_NE(m.text().find("out.o: warning: selected VFP11 erratum workaround is not necessary for target "
                          "architecture\n"),
            std::string::npos)
      << m.text();
  EXPECT_NE(m.text().find("out.o: warning: selected STM32L4XX erratum workaround is not necessary"),
            std::string::npos);
}

TEST(ArmErrata, ScansOfAnInput)
{
  using oxl_test::ElfImage;
  const auto bytes = [](const Stream &s) { return std::string(s.bytes.begin(), s.bytes.end()); };
  Stream arm;
  arm.word(VMLA_S0_S1_S2).word(VLDR_S1);
  Stream thumb;
  thumb.thumb32(LDM_R1_R9).half(ITT_EQ).thumb32(LDM_R1_R9).half(MOVEQ_R0_R1);
  Stream a8;
  a8.nops_to(0xffa).thumb32(ADDW_R0_1).thumb32(BL_M258).nops_to(0x1100);
  ElfImage img;
  img.flags = 0x05000000;
  const uint32_t ax = SHF_ALLOC | SHF_EXECINSTR;
  img.sections.push_back({.name = ".text", .flags = ax, .align = 4, .data = bytes(arm)});
  img.sections.push_back({.name = ".text.t", .flags = ax, .align = 4, .data = bytes(thumb)});
  img.sections.push_back({.name = ".text.a8", .flags = ax, .align = 4, .data = bytes(a8)});
  // Not code, and a veneer section: neither is scanned.
  img.sections.push_back({.name = ".data", .flags = SHF_ALLOC, .align = 4, .data = bytes(arm)});
  img.sections.push_back({.name = ".vfp11_veneer", .flags = ax, .align = 4, .data = bytes(arm)});
  oxl_test::Handle h = oxl_test::open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  // The mapping symbols, as the link collects them.
  for (asection *sec = h->sections; sec != nullptr; sec = sec->next) {
    elf32_arm_section_data *sd = get_arm_elf_section_data(sec);
    ASSERT_NE(sd, nullptr);
    sd->map = static_cast<elf32_arm_section_map *>(oxl_alloc(h.get(), sizeof(elf32_arm_section_map)));
    sd->map[0] = {0, strncmp(sec->name, ".text.", 6) == 0 ? 't' : 'a'};
    sd->map_count = sd->map_size = 1;
    oxl_section_link(sec)->output_section = sec;
    sec->vma = 0x8000;
  }
  using Found = std::vector<std::pair<std::string, oxl_vma>>;
  Found found;
  arm_erratum_scan_settings settings{.vfp11_fix = VFP11_FIX_SCALAR, .stm32l4xx_fix = STM32L4XX_FIX_DEFAULT};
  const auto vfp = [](void *data, asection *sec, const arm_vfp11_hit &hit) {
    static_cast<Found *>(data)->push_back({sec->name, hit.offset});
    return true;
  };
  EXPECT_TRUE(arm_vfp11_erratum_scan_input(h.get(), settings, vfp, &found));
  EXPECT_EQ(found, (Found{{".text", 0}}));
  found.clear();
  const auto stm = [](void *data, asection *sec, const arm_stm32l4xx_hit &hit) {
    static_cast<Found *>(data)->push_back({sec->name, hit.offset});
    return true;
  };
  {
    Messages m;
    EXPECT_FALSE(arm_stm32l4xx_erratum_scan_input(h.get(), settings, stm, &found));
    EXPECT_NE(m.text().find("(.text.t+0x6): error: multiple load detected"), std::string::npos) << m.text();
  }
  EXPECT_EQ(found, (Found{{".text.t", 0}}));
  // Nothing for a relocatable output.
  found.clear();
  settings.relocatable = true;
  EXPECT_TRUE(arm_vfp11_erratum_scan_input(h.get(), settings, vfp, &found));
  EXPECT_TRUE(arm_stm32l4xx_erratum_scan_input(h.get(), settings, stm, &found));
  EXPECT_EQ(found, Found{});

  arm_a8_fixes fixes;
  bool changed = false;
  ASSERT_TRUE(arm_a8_erratum_scan_input(h.get(), {}, false, &fixes, &changed));
  ASSERT_EQ(fixes.count, 1u);
  EXPECT_STREQ(fixes.fixes[0].section->name, ".text.a8");
  EXPECT_EQ(fixes.fixes[0].target_offset, 0xf00u);
  EXPECT_EQ(fixes.fixes[0].stub_type, arm_stub_a8_veneer_bl);
}
