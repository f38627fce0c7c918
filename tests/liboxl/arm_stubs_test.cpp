// Long-branch stubs: the kind table, the choice of a kind for a branch,
// names, stubs written word by word (expected words checked against
// llvm-mc --show-encoding), stubs laid back to back, their symbols, and
// the grouping of code sections.
#include "elf32-arm-stubs.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks which stub kind a branch gets, then the bytes, offsets, names and symbols of the stubs
// built. Most tests walk a table of cases and compare each result with values worked out by hand.
// The choice tests describe a branch and a link's settings, and read back the kind, the branch
// type and the warnings. The writing tests hand a zeroed buffer to the builder along with a
// running section size and an offset, both of which it updates, and then read the buffer back in
// its own byte order. That buffer's view points into its own vector, so a copy would still refer
// to the first one's bytes.
struct Buf {
  std::vector<oxl_byte> bytes;
  oxl_contents c;
  explicit Buf(size_t n, bool big = false) : bytes(n, 0) { c = {bytes.data(), n, big}; }
  uint32_t word(size_t off) const
  {
    uint64_t v = 0;
    c.get(off, 4, &v);
    return static_cast<uint32_t>(v);
  }
  uint32_t half(size_t off) const
  {
    uint64_t v = 0;
    c.get(off, 2, &v);
    return static_cast<uint32_t>(v);
  }
  // The first halfword in memory is the high half in either byte order. A little-endian b.w
  // 0xf7f8bffe read as one word would come out as 0xbffef7f8, so word() cannot stand in for this.
  uint32_t thumb32(size_t off) const { return half(off) << 16 | half(off + 2); }
};

}  // namespace

TEST(ArmStubs, KindTable)
{
  struct Row {
    int bytes;
    bool thumb;
    int align;
  };
  // Kind 0 first; then 1 to 23.
  const Row rows[max_stub_type] = {
      {0, false, 0},  {8, false, 4},  {12, false, 4}, {16, true, 4},  {16, false, 4}, {12, true, 4},
      {8, true, 4},   {12, false, 4}, {16, false, 4}, {20, false, 4}, {16, false, 4}, {16, true, 4},
      {16, true, 4},  {12, false, 4}, {16, true, 4},  {32, false, 4}, {32, false, 4}, {8, true, 4},
      {10, false, 2}, {4, false, 2},  {4, false, 2},  {4, false, 4},  {8, true, 4},   {10, true, 4},
  };
  // The rows are indexed by kind number, so a kind added to the enum stops the build here until
  // the table has its row.
  static_assert(max_stub_type == 24);
  EXPECT_EQ(arm_stub_a8_veneer_lwm, 18);
  // Kind 0 is skipped because asking for its alignment ends the process, as the death test shows.
  for (int k = 1; k < max_stub_type; k++) {
    const auto kind = static_cast<elf32_arm_stub_type>(k);
    const insn_sequence *t = nullptr;
    // Starts at -1 so that the check for a positive count also proves that the lookup wrote it.
    int n = -1;
    EXPECT_EQ(find_stub_size_and_template(kind, &t, &n), rows[k].bytes) << k;
    EXPECT_EQ(t, stub_definitions[k].template_sequence);
    EXPECT_GT(n, 0);
    EXPECT_EQ(arm_stub_is_thumb(kind), rows[k].thumb) << k;
    EXPECT_EQ(arm_stub_required_alignment(kind), rows[k].align) << k;
    EXPECT_EQ(arm_stub_sym_claimed(kind), k == 17);
    EXPECT_EQ(arm_dedicated_stub_output_section_required(kind), k == 17);
  }
  EXPECT_STREQ(arm_dedicated_stub_output_section_name(arm_stub_cmse_branch_thumb_only), ".zun.sgstubs");
  EXPECT_EQ(arm_dedicated_stub_output_section_name(arm_stub_long_branch_any_any), nullptr);
  // One past the last kind is answered with false here, whereas the alignment and symbol lookups
  // end the process for such a value.
  EXPECT_FALSE(arm_stub_is_thumb(static_cast<elf32_arm_stub_type>(24)));
  // The counts of rows of a few templates.
  EXPECT_EQ(stub_definitions[3].template_size, 7);
  EXPECT_EQ(stub_definitions[15].template_size, 8);
  // Rows are not all the same size. Kind 18 fits 10 bytes in three rows, one of 2 bytes and two of
  // 4, while kind 15 has eight rows of 4 bytes for its 32.
  EXPECT_EQ(stub_definitions[18].template_size, 3);
  EXPECT_EQ(stub_definitions[0].template_size, 0);
}

TEST(ArmStubsDeathTest, KindOutOfRangeEndsTheProcess)
{
  EXPECT_DEATH(arm_stub_required_alignment(static_cast<elf32_arm_stub_type>(24)), "internal error");
  // Kind 0 has a table entry, yet it counts as out of range for alignment, so callers must rule
  // out "no stub" before they ask.
  EXPECT_DEATH(arm_stub_required_alignment(arm_stub_none), "internal error");
  EXPECT_DEATH(arm_stub_sym_claimed(static_cast<elf32_arm_stub_type>(30)), "internal error");
}

// The offsets sit on both sides of each reach, counted from the branch itself. The processor
// counts from the pc, which is 4 bytes ahead in Thumb and 8 in ARM. A Thumb-1 BL therefore spans
// -0x400000 + 4 = -0x3ffffc to 0x3ffffe + 4 = 0x400002, and an ARM BL goes forward to 0x1fffffc +
// 8 = 0x2000004. BLX can also address a halfword, which adds 2 and gives 0x2000006.
TEST(ArmStubs, TypeOfStub)
{
  arm_stub_link_settings thumb1;  // ARMv4T-like: Thumb BL reach only
  arm_stub_link_settings thumb1_blx = thumb1;
  thumb1_blx.use_blx = true;
  arm_stub_link_settings v7a{.use_blx = true, .thumb2 = true, .thumb2_bl = true, .cpu_arch = 10};
  arm_stub_link_settings v7a_pic = v7a;
  v7a_pic.pic = true;
  // The architecture number is the same as in v7a. What moves a far Thumb call from kind 1 to kind
  // 22 or 23 is thumb_only.
  arm_stub_link_settings v7m{.use_blx = true, .thumb_only = true, .thumb2 = true, .thumb2_bl = true, .cpu_arch = 10};
  arm_stub_link_settings v6m{.thumb_only = true, .cpu_arch = 12};
  arm_stub_link_settings v6m_pic = v6m;
  v6m_pic.pic = true;
  arm_stub_link_settings v8mbase = v6m;
  // The architecture number is the sole difference from v6m, and it decides the pure-code case:
  // kind 23 without a warning here, kind 3 with ARM_STUB_WARN_PURECODE there.
  v8mbase.cpu_arch = 16;
  arm_stub_link_settings nacl = v7a;
  nacl.is_nacl = true;
  arm_stub_link_settings nacl_pic = nacl;
  nacl_pic.pic = true;
  arm_stub_link_settings v4t_pic = thumb1;
  v4t_pic.pic = true;

  // Larger backward offsets go below zero from this base. The sum is made in signed 64-bit
  // arithmetic and then cast, so the destination wraps as an unsigned address.
  constexpr oxl_vma at = 0x100000;
  const auto T = ARM_BRANCH_TO_THUMB;
  const auto A = ARM_BRANCH_TO_ARM;
  // The type passed in and the type handed back are separate columns because the choice can change
  // it: on an M-profile link a call marked ARM comes back as Thumb, and a Thumb BL to a far PLT
  // entry comes back as ARM. The two flags come last with defaults, so that most rows can leave
  // them out.
  struct Case {
    const char *what;
    const arm_stub_link_settings *link;
    unsigned int r_type;
    int64_t offset;
    arm_branch_type in;
    int kind;
    arm_branch_type out;
    unsigned int warnings;
    bool purecode = false;
    bool plt = false;
  } cases[] = {
      {"thumb-1 BL just past reach, BLX", &thumb1_blx, R_ARM_THM_CALL, 0x400004, T, 1, T, 0},
      {"thumb-1 BL just past reach", &thumb1, R_ARM_THM_CALL, 0x400004, T, 4, T, 0},
      {"thumb-1 BL at reach", &thumb1, R_ARM_THM_CALL, 0x400002, T, 0, T, 0},
      {"thumb-1 BL backwards at reach", &thumb1, R_ARM_THM_CALL, -0x3ffffc, T, 0, T, 0},
      {"thumb-1 BL backwards past reach", &thumb1, R_ARM_THM_CALL, -0x3ffffe, T, 4, T, 0},
      {"thumb-2 BL within its reach", &v7a, R_ARM_THM_CALL, 0x1000002, T, 0, T, 0},
      {"thumb-2 BL past its reach", &v7a, R_ARM_THM_CALL, 0x1000004, T, 1, T, 0},
      {"thumb-2 BL past its reach, PIC", &v7a_pic, R_ARM_THM_CALL, 0x1000004, T, 8, T, 0},
      {"thumb-2 B.W past its reach, PIC", &v7a_pic, R_ARM_THM_JUMP24, 0x1000004, T, 9, T, 0},
      {"thumb-2 B<c>.W past the conditional reach", &v7a, R_ARM_THM_JUMP19, 0x100004, T, 4, T, 0},
      {"thumb-2 B<c>.W at the conditional reach", &v7a, R_ARM_THM_JUMP19, 0x100002, T, 0, T, 0},
      {"ARM BL to Thumb at BLX reach", &v7a, R_ARM_CALL, 0x2000006, T, 0, T, 0},
      {"ARM BL to Thumb past BLX reach", &v7a, R_ARM_CALL, 0x2000008, T, 1, T, ARM_STUB_WARN_ARM_TO_THUMB},
      {"ARM BL to Thumb past BLX reach, PIC", &v7a_pic, R_ARM_CALL, 0x2000008, T, 8, T, ARM_STUB_WARN_ARM_TO_THUMB},
      {"ARM B to Thumb in reach, BLX", &v7a, R_ARM_JUMP24, 0, T, 1, T, ARM_STUB_WARN_ARM_TO_THUMB},
      {"ARM B to Thumb in reach", &thumb1, R_ARM_JUMP24, 0, T, 2, T, ARM_STUB_WARN_ARM_TO_THUMB},
      {"ARM B to Thumb in reach, PIC", &v4t_pic, R_ARM_JUMP24, 0, T, 10, T, ARM_STUB_WARN_ARM_TO_THUMB},
      {"ARM BL to Thumb without BLX", &thumb1, R_ARM_CALL, 8, T, 2, T, ARM_STUB_WARN_ARM_TO_THUMB},
      {"ARM TLS call to Thumb in reach", &thumb1, R_ARM_TLS_CALL, 8, T, 0, T, 0},
      {"ARM BL to ARM at reach", &v7a, R_ARM_CALL, 0x2000004, A, 0, A, 0},
      {"ARM BL to ARM past reach", &v7a, R_ARM_CALL, 0x2000008, A, 1, A, 0},
      {"ARM BL to ARM backwards past reach", &v7a, R_ARM_CALL, -0x1fffffc, A, 1, A, 0},
      {"ARM BL to ARM past reach, PIC", &v7a_pic, R_ARM_CALL, 0x2000008, A, 7, A, 0},
      {"ARM TLS call past reach, PIC", &v7a_pic, R_ARM_TLS_CALL, 0x2000008, A, 13, A, 0},
      {"NaCl ARM to ARM", &nacl, R_ARM_JUMP24, 0x2000008, A, 15, A, 0},
      {"NaCl ARM to ARM, PIC", &nacl_pic, R_ARM_JUMP24, 0x2000008, A, 16, A, 0},
      {"Thumb B.W to ARM in reach", &thumb1, R_ARM_THM_JUMP24, 0x1000, A, 6, A, ARM_STUB_WARN_THUMB_TO_ARM},
      {"Thumb B.W to ARM past Thumb BL reach", &thumb1, R_ARM_THM_JUMP24, 0x400004, A, 5, A,
       ARM_STUB_WARN_THUMB_TO_ARM},
      {"Thumb BL to ARM in reach, BLX", &v7a, R_ARM_THM_CALL, 0x1000, A, 0, A, 0},
      {"Thumb BL to ARM in reach, no BLX", &thumb1, R_ARM_THM_CALL, 0x1000, A, 6, A, ARM_STUB_WARN_THUMB_TO_ARM},
      {"Thumb BL to ARM past reach, BLX", &v7a, R_ARM_THM_CALL, 0x1000004, A, 1, A, ARM_STUB_WARN_THUMB_TO_ARM},
      {"Thumb BL to ARM past reach, BLX, PIC", &v7a_pic, R_ARM_THM_CALL, 0x1000004, A, 7, A,
       ARM_STUB_WARN_THUMB_TO_ARM},
      {"Thumb B.W to ARM, PIC", &v4t_pic, R_ARM_THM_JUMP24, 0x100, A, 11, A, ARM_STUB_WARN_THUMB_TO_ARM},
      {"Thumb TLS call to ARM, PIC", &v4t_pic, R_ARM_THM_TLS_CALL, 0x100, A, 14, A, ARM_STUB_WARN_THUMB_TO_ARM},
      {"M-profile Thumb-2, pure code", &v7m, R_ARM_THM_CALL, 0x1000004, T, 23, T, 0, true},
      {"M-profile Thumb-2", &v7m, R_ARM_THM_CALL, 0x1000004, T, 22, T, 0},
      {"M-profile, a call marked ARM is Thumb", &v7m, R_ARM_THM_CALL, 0x1000004, A, 22, T, 0},
      {"ARMv6-M, pure code", &v6m, R_ARM_THM_CALL, 0x400004, T, 3, T, ARM_STUB_WARN_PURECODE, true},
      {"ARMv6-M, PIC", &v6m_pic, R_ARM_THM_CALL, 0x400004, T, 12, T, 0},
      {"ARMv8-M baseline, pure code", &v8mbase, R_ARM_THM_CALL, 0x400004, T, 23, T, 0, true},
      {"long branch kind needs nothing", &v7a, R_ARM_THM_CALL, 0x4000000, ARM_BRANCH_LONG, 0, ARM_BRANCH_LONG, 0},
      {"not a branch", &v7a, R_ARM_ABS32, 0x4000000, A, 0, A, 0},
      // Through the PLT: a Thumb BL with BLX goes to the ARM entry itself.
      {"Thumb BL to a far PLT entry, BLX", &v7a, R_ARM_THM_CALL, 0x1000004, T, 1, A, ARM_STUB_WARN_THUMB_TO_ARM, false,
       true},
      // Without BLX, a Thumb BL in reach of the entry's Thumb stub needs nothing.
      {"Thumb BL to a near PLT entry", &thumb1, R_ARM_THM_CALL, 0x1000, A, 0, A, 0, false, true},
  };
  for (const Case &c : cases) {
    arm_stub_branch b;
    b.r_type = c.r_type;
    b.location = at;
    b.destination = static_cast<oxl_vma>(static_cast<int64_t>(at) + c.offset);
    b.branch_type = c.in;
    b.st_type = STT_FUNC;
    b.purecode = c.purecode;
    // The symbol's own address, 0x10, is 0xffff0 bytes behind the branch and well within a Thumb-2
    // BL's reach. If the choice measured to it and not to the PLT entry, the far PLT case would
    // yield 0 where kind 1 is expected.
    if (c.plt) {
      b.has_plt = true;
      b.plt_address = b.destination;
      b.destination = 0x10;  // the symbol's own address, which the PLT replaces
    }
    arm_branch_type out = c.in;
    // No case expects 99, so a path that forgets to set the warnings fails, including the paths
    // that need no stub.
    unsigned int warnings = 99;
    EXPECT_EQ(arm_type_of_stub(*c.link, b, &out, &warnings), c.kind) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(warnings, c.kind == 0 ? 0 : c.warnings) << c.what;
  }
}

// The quick test before the full choice: wherever it says a branch plainly
// reaches, the full choice makes no stub, whatever the link's settings.
TEST(ArmStubs, PlainReachNeedsNoStub)
{
  arm_stub_link_settings thumb1;
  arm_stub_link_settings v7a{.use_blx = true, .thumb2 = true, .thumb2_bl = true, .cpu_arch = 10};
  arm_stub_link_settings v7a_pic = v7a;
  v7a_pic.pic = true;
  arm_stub_link_settings v6m{.thumb_only = true, .cpu_arch = 12};
  arm_stub_link_settings v7m{.use_blx = true, .thumb_only = true, .thumb2 = true, .thumb2_bl = true, .cpu_arch = 10};
  arm_stub_link_settings nacl = v7a;
  nacl.is_nacl = true;
  const arm_stub_link_settings *links[] = {&thumb1, &v7a, &v7a_pic, &v6m, &v7m, &nacl};
  const unsigned int r_types[] = {R_ARM_CALL,       R_ARM_JUMP24,       R_ARM_PLT32,
                                  R_ARM_TLS_CALL,   R_ARM_THM_CALL,     R_ARM_THM_JUMP24,
                                  R_ARM_THM_JUMP19, R_ARM_THM_TLS_CALL, R_ARM_ABS32};
  const arm_branch_type kinds[] = {ARM_BRANCH_TO_ARM, ARM_BRANCH_TO_THUMB, ARM_BRANCH_LONG};
  // The values straddle the limits. An ARM branch reaches all but -0x2000000, since its backward
  // limit is -0x1fffff8, which leaves 12 of 13. A Thumb branch must hold for Thumb-1 links too, so
  // 0x400004, -0x3ffffe, 0x1000004 and -0x2000000 drop out and 9 remain.
  const int64_t offsets[] = {0,        8,        -8,        0x100002,  -0xffffc,  0x100004,  0x3ffffc,
                             0x400002, 0x400004, -0x3ffffc, -0x3ffffe, 0x1000004, -0x2000000};
  // Counting the accepted combinations keeps the test from passing with nothing checked, as it
  // would if the quick test refused everything.
  int reached = 0;
  constexpr oxl_vma at = 0x8000000;
  for (const unsigned int r_type : r_types)
    for (const arm_branch_type kind : kinds)
      for (const int64_t offset : offsets) {
        // A refusal is skipped because it promises nothing: the full choice may still find that no
        // stub is needed.
        if (!arm_branch_plainly_reaches(r_type, kind, offset))
          continue;
        reached++;
        for (const arm_stub_link_settings *link : links) {
          arm_stub_branch b;
          b.r_type = r_type;
          b.location = at;
          b.destination = static_cast<oxl_vma>(static_cast<int64_t>(at) + offset);
          b.branch_type = kind;
          b.st_type = STT_FUNC;
          arm_branch_type out = kind;
          unsigned int warnings = 99;
          EXPECT_EQ(arm_type_of_stub(*link, b, &out, &warnings), arm_stub_none)
              << "r_type " << r_type << " kind " << kind << " offset " << offset;
          EXPECT_EQ(warnings, 0u);
          if (kind != ARM_BRANCH_TO_ARM)
            continue;
          // An ARM branch to a PLT entry that far away.
          b.has_plt = true;
          // From 0x8000000 the symbol's own 0x10 is far out of an ARM branch's reach. A choice
          // that measured to it would make a stub, so arm_stub_none shows that the PLT address was
          // used.
          b.plt_address = b.destination;
          b.destination = 0x10;
          EXPECT_EQ(arm_type_of_stub(*link, b, &out, &warnings), arm_stub_none)
              << "r_type " << r_type << " to a PLT entry, offset " << offset;
        }
      }
  // Calls and jumps in reach in their own instruction set: 3 ARM types at
  // 12 offsets, 2 Thumb ones at 9.
  EXPECT_EQ(reached, 54);
  // The quick test takes no link settings, and a change of instruction set depends on them: with
  // BLX an ARM BL to nearby Thumb code needs no stub, without it the same call gets kind 2. It
  // therefore has to refuse even at distance 0.
  EXPECT_FALSE(arm_branch_plainly_reaches(R_ARM_CALL, ARM_BRANCH_TO_THUMB, 0));
  EXPECT_FALSE(arm_branch_plainly_reaches(R_ARM_THM_CALL, ARM_BRANCH_TO_ARM, 0));
}

TEST(ArmStubs, Names)
{
  // A named symbol gives link_id in eight hex digits, the name, the addend in hex and the kind in
  // decimal, and leaves sym_sec_id and r_sym out. With a null name those two take its place, as in
  // 2:5. The addend is printed as 32 unsigned bits, so -4 becomes fffffffc.
  struct Case {
    unsigned int link_id, sym_sec_id;
    const char *sym;
    unsigned int r_sym, r_type;
    int32_t addend;
    elf32_arm_stub_type kind;
    const char *expect;
  } cases[] = {
      {0x2a, 7, "printf", 3, R_ARM_CALL, 0, arm_stub_long_branch_any_any, "0000002a_printf+0_1"},
      {0x2a, 7, "f", 3, R_ARM_CALL, -4, arm_stub_long_branch_thumb2_only_pure, "0000002a_f+fffffffc_23"},
      // Every field at its widest: the name fills its buffer exactly.
      {0xffffffff, 7, "a_name_longer_than_any_short_string_buffer", 3, R_ARM_CALL, -1,
       arm_stub_long_branch_thumb2_only_pure, "ffffffff_a_name_longer_than_any_short_string_buffer+ffffffff_23"},
      {0xffffffff, 0xffffffff, nullptr, 0xffffff, R_ARM_THM_CALL, -1, arm_stub_long_branch_thumb2_only_pure,
       "ffffffff_ffffffff:ffffff+ffffffff_23"},
      {1, 2, nullptr, 5, R_ARM_CALL, 8, arm_stub_long_branch_any_any, "00000001_2:5+8_1"},
      // TLS calls share one stub per destination.
      {1, 2, nullptr, 5, R_ARM_TLS_CALL, 0, arm_stub_long_branch_any_tls_pic, "00000001_2:0+0_13"},
  };
  for (const Case &c : cases) {
    // The name is allocated for the caller, who has to free it. The null check stops the test
    // before the comparison reads it.
    char *name = elf32_arm_stub_name(c.link_id, c.sym_sec_id, c.sym, c.r_sym, c.r_type, c.addend, c.kind);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.expect);
    free(name);
  }
}

// Thumb destinations get bit 0 set in the stored address: 0x12345678 is written as 0x12345679. The
// pure-code stub holds the same value in two instructions, 0x5679 in the movw and 0x1234 in the
// movt.
TEST(ArmStubs, WrittenWordByWord)
{
  // Position-independent stubs store a distance that the code adds to the pc. In any_arm_pic the
  // add at 0x8004 reads pc as 0x800c, and 0x800c + 0xff4 = 0x9000. In thumb_only_pic the pc is
  // taken at 0x8004 and reads as 0x8008, and 0x8008 + 0xffffeff9 wraps to 0x7001, which is 0x7000
  // with the Thumb bit.
  struct Case {
    const char *what;
    // The source fields matter to the conditional veneer, which rebuilds the replaced branch. Its
    // first row, 0xd101 at 0xa000, is a bne to 0xa006, the third row, which goes on to the
    // destination. When the condition fails, the second row at 0xa002 returns to 0x8ffe + 4 =
    // 0x9002.
    arm_stub_write_info info;
    bool big;
    std::vector<uint32_t> expect;  // rows as the template types them
  } cases[] = {
      {"any_any to Thumb",
       {.stub_type = arm_stub_long_branch_any_any,
        .section_address = 0x8000,
        .destination = 0x12345678,
        .branch_type = ARM_BRANCH_TO_THUMB},
       false,
       {0xe51ff004, 0x12345679}},
      {"v4t_thumb_arm short: b 0x9000 from 0x8004",
       {.stub_type = arm_stub_short_branch_v4t_thumb_arm, .section_address = 0x8000, .destination = 0x9000},
       false,
       {0x4778, 0x46c0, 0xea0003fd}},
      {"any_arm_pic: destination - 4 relative to the word at 0x8008",
       {.stub_type = arm_stub_long_branch_any_arm_pic, .section_address = 0x8000, .destination = 0x9000},
       true,
       {0xe59fc000, 0xe08ff00c, 0x00000ff4}},
      {"thumb_only_pic: +4 bias, Thumb bit",
       {.stub_type = arm_stub_long_branch_thumb_only_pic,
        .section_address = 0x8000,
        .destination = 0x7000,
        .branch_type = ARM_BRANCH_TO_THUMB},
       false,
       {0xb401, 0x4802, 0x46fc, 0x4484, 0xbc01, 0x4760, 0xffffeff9}},
      {"thumb2_only_pure: movw/movt of the Thumb address",
       {.stub_type = arm_stub_long_branch_thumb2_only_pure,
        .section_address = 0x8000,
        .destination = 0x12345678,
        .branch_type = ARM_BRANCH_TO_THUMB},
       false,
       {0xf2456c79, 0xf2c12c34, 0x4760}},
      {"a8 b.w from 0x10000 to 0x9000",
       {.stub_type = arm_stub_a8_veneer_b,
        .section_address = 0x10000,
        .destination = 0x9000,
        .branch_type = ARM_BRANCH_TO_THUMB},
       false,
       {0xf7f8bffe}},
      // The redirected bne.w at 0x8ffe (0xf478affe): the stub takes its
      // condition, branches back to 0x9002 and on to 0x8f00.
      {"a8 conditional, NE",
       {.stub_type = arm_stub_a8_veneer_b_cond,
        .section_address = 0xa000,
        .destination = 0x8f00,
        .branch_type = ARM_BRANCH_TO_THUMB,
        .source_insn = 0xf478affe,
        .source_address = 0x8ffe},
       false,
       {0xd101, 0xf7febffe, 0xf7febf7b}},
      {"thumb2_only big-endian",
       {.stub_type = arm_stub_long_branch_thumb2_only, .destination = 0x8001},
       true,
       {0xf85ff000, 0x8001}},
  };
  for (const Case &c : cases) {
    Buf b(64, c.big);
    oxl_size_type size = 0;
    // An offset of -1 means the stub has no place yet. The builder then puts it at the current end
    // of the section and stores the offset it chose, here 0.
    oxl_vma offset = static_cast<oxl_vma>(-1);
    ASSERT_TRUE(arm_build_one_stub(c.info, b.c, &size, &offset)) << c.what;
    EXPECT_EQ(offset, 0u);
    const insn_sequence *rows = stub_definitions[c.info.stub_type].template_sequence;
    // This has to stop the test on a mismatch, because the loop below indexes the template's rows
    // by the length of the expected list.
    ASSERT_EQ(c.expect.size(), static_cast<size_t>(stub_definitions[c.info.stub_type].template_size));
    size_t off = 0;
    for (size_t i = 0; i < c.expect.size(); i++) {
      // The row type gives both the width and the halfword order of the read. ARM instructions and
      // data words share the default case, as both are plain 4-byte words.
      switch (rows[i].type) {
      case THUMB16_TYPE:
        EXPECT_EQ(b.half(off), c.expect[i]) << c.what << " row " << i;
        off += 2;
        break;
      case THUMB32_TYPE:
        EXPECT_EQ(b.thumb32(off), c.expect[i]) << c.what << " row " << i;
        off += 4;
        break;
      default:
        EXPECT_EQ(b.word(off), c.expect[i]) << c.what << " row " << i;
        off += 4;
      }
    }
    // The size grows by the rows alone, with no padding after the last: the conditional veneer
    // ends at 2 + 4 + 4 = 10.
    EXPECT_EQ(size, off) << c.what;
  }
}

TEST(ArmStubs, BackToBackStubsKeepTheirAlignment)
{
  Buf b(64);
  oxl_size_type size = 0;
  std::vector<oxl_vma> offsets;
  // Kind 23 (10 bytes), then 4-aligned and 2-aligned kinds.
  for (auto kind : {arm_stub_long_branch_thumb2_only_pure, arm_stub_long_branch_any_any, arm_stub_a8_veneer_b,
                    arm_stub_long_branch_thumb2_only_pure, arm_stub_a8_veneer_bl, arm_stub_long_branch_thumb2_only}) {
    arm_stub_write_info info{.stub_type = kind, .section_address = 0x8000, .destination = 0x8000};
    oxl_vma off = static_cast<oxl_vma>(-1);
    ASSERT_TRUE(arm_build_one_stub(info, b.c, &size, &off)) << kind;
    offsets.push_back(off);
  }
  // Padding goes in front of the stub that needs it. The first stub ends at 10 and the next needs
  // 4, so it starts at 12. The 2-aligned veneer at 34 ends at 38, which pushes the last stub to
  // 40, and its 8 bytes bring the size to 48.
  EXPECT_EQ(offsets, (std::vector<oxl_vma>{0, 12, 20, 24, 34, 40}));
  EXPECT_EQ(size, 48u);
  // The padding stays zero.
  EXPECT_EQ(b.half(10), 0u);
  EXPECT_EQ(b.half(38), 0u);
  // Within the room that sizing reserves.
  EXPECT_EQ(arm_stub_reserved_size(arm_stub_long_branch_thumb2_only_pure), 16u);
  // Reserved sizes are rounded up to a multiple of 8: both 10 and 12 bytes reserve 16, while 8
  // stays 8. That leaves room for the padding the builder may insert.
  EXPECT_EQ(arm_stub_reserved_size(arm_stub_long_branch_v4t_arm_thumb), 16u);
  EXPECT_EQ(arm_stub_reserved_size(arm_stub_long_branch_any_any), 8u);
  // The dedicated section's size is rounded up as well, and a size of 64 is already round and
  // stays as it is.
  EXPECT_EQ(arm_dedicated_stub_section_size(40), 64u);
  // The erratum stubs of alignment 2 are built after all others.
  EXPECT_TRUE(arm_stub_built_in_pass(arm_stub_long_branch_any_any, false));
  EXPECT_FALSE(arm_stub_built_in_pass(arm_stub_long_branch_any_any, true));
  EXPECT_TRUE(arm_stub_built_in_pass(arm_stub_a8_veneer_bl, true));
  // This is an erratum stub too, but it needs 4-byte alignment and so belongs to the first pass.
  // Alignment decides the pass together with the kind.
  EXPECT_TRUE(arm_stub_built_in_pass(arm_stub_a8_veneer_blx, false));
  EXPECT_EQ(arm_dedicated_stub_section_size(64), 64u);
}

TEST(ArmStubs, WritesFailRatherThanOverrun)
{
  arm_stub_write_info info{.stub_type = arm_stub_long_branch_any_arm_pic, .destination = 0x9000};
  {
    // 12 bytes do not fit after 4 bytes of an 12-byte section.
    Buf b(12);
    oxl_size_type size = 4;
    oxl_vma off = static_cast<oxl_vma>(-1);
    EXPECT_FALSE(arm_build_one_stub(info, b.c, &size, &off));
    // The word at 8 would have held the stub's second row, which does fit. It is still zero, so
    // the lack of room is noticed before that row is written.
    EXPECT_EQ(b.word(8), 0u);
  }
  {
    // A placed stub past the end.
    Buf b(16);
    oxl_size_type size = 0;
    // An offset other than -1 is taken as the stub's place, whatever the size says. Here 8 + 12 =
    // 20 runs past the 16 bytes.
    oxl_vma off = 8;
    EXPECT_FALSE(arm_build_one_stub(info, b.c, &size, &off));
  }
  {
    // An ARM B whose destination is out of its reach fails the stub.
    Buf b(16);
    oxl_size_type size = 0;
    oxl_vma off = static_cast<oxl_vma>(-1);
    // The stub's B sits at 0x8004, so its target is 0x3fffffc bytes ahead, beyond the 0x2000004
    // that an ARM branch can cover.
    arm_stub_write_info far{.stub_type = arm_stub_short_branch_v4t_thumb_arm,
                            .section_address = 0x8000,
                            .destination = 0x8000 + 0x4000000};
    EXPECT_FALSE(arm_build_one_stub(far, b.c, &size, &off));
  }
  {
    // So does a relocation the link's engine refuses.
    Buf b(16);
    oxl_size_type size = 0;
    oxl_vma off = static_cast<oxl_vma>(-1);
    int calls = 0;
    // The function captures nothing and counts its calls through the data pointer. This stub has
    // one word to relocate, the last, so one refusal is enough to fail it.
    auto refuse = [](void *data, unsigned int, oxl_contents, oxl_size_type, oxl_vma, oxl_vma) {
      ++*static_cast<int *>(data);
      return false;
    };
    EXPECT_FALSE(arm_build_one_stub(info, b.c, &size, &off, refuse, &calls));
    EXPECT_EQ(calls, 1);
  }
}

TEST(ArmStubs, SymbolsAndMappingSymbols)
{
  // The symbol's value is the stub's offset, plus 1 when its entry is Thumb code. A mapping symbol
  // is due where the row type changes, not just where the instruction set does: the pure stub at
  // 0x10 has two 32-bit rows and then a 16-bit one, which gives t10 and a second t at 0x18.
  struct Case {
    elf32_arm_stub_type kind;
    oxl_vma offset;
    oxl_vma sym;
    std::string map;  // type and offset of each mapping symbol
  } cases[] = {
      {arm_stub_long_branch_v4t_thumb_arm, 0x20, 0x21, "t20 a24 d28"},
      {arm_stub_long_branch_any_any, 0, 0, "a0 d4"},
      {arm_stub_long_branch_thumb2_only_pure, 0x10, 0x11, "t10 t18"},
      {arm_stub_a8_veneer_b_cond, 0, 1, "t0 t2"},
      {arm_stub_long_branch_arm_nacl, 0, 0, "a0 d14"},
  };
  for (const Case &c : cases) {
    arm_stub_symbols s;
    ASSERT_TRUE(arm_stub_symbols_of(c.kind, c.offset, &s));
    EXPECT_EQ(s.sym_value, c.sym) << c.kind;
    std::string map;
    for (int i = 0; i < s.map_count; i++) {
      char buf[32];
      // A space, the type letter, up to 16 hex digits and the final null take at most 19 of the 32
      // bytes.
      snprintf(buf, sizeof buf, "%s%c%llx", i ? " " : "", s.map[i].type,
               static_cast<unsigned long long>(s.map[i].offset));
      map += buf;
    }
    EXPECT_EQ(map, c.map) << c.kind;
  }
}

TEST(ArmStubs, OutputNames)
{
  // The names live in an arena; a handle gives one.
  oxl *abfd = oxl_create("stubs", nullptr);
  ASSERT_NE(abfd, nullptr);
  // The suffix follows from the two instruction sets. A Thumb relocation to ARM code gives
  // _from_thumb, ARM to Thumb gives _from_arm, and a branch that stays in its own set gives
  // _veneer.
  EXPECT_STREQ(elf32_arm_stub_output_name(abfd, R_ARM_THM_CALL, ARM_BRANCH_TO_ARM, "f"), "__f_from_thumb");
  EXPECT_STREQ(elf32_arm_stub_output_name(abfd, R_ARM_JUMP24, ARM_BRANCH_TO_THUMB, "g"), "__g_from_arm");
  EXPECT_STREQ(elf32_arm_stub_output_name(abfd, R_ARM_CALL, ARM_BRANCH_TO_ARM, "h"), "__h_veneer");
  EXPECT_STREQ(elf32_arm_stub_output_name(abfd, R_ARM_THM_CALL, ARM_BRANCH_TO_THUMB, nullptr), "__unnamed_veneer");
  // The names belong to the handle, so they are compared before it is closed and are not freed one
  // by one.
  oxl_close(abfd);
}

// Each input is a section's offset and size, and each result is the index of the section whose end
// takes that section's stubs. A section that carries its own group's stubs names itself, as the
// last one does with 4.
TEST(ArmStubs, GroupsOfCodeSections)
{
  using In = std::vector<arm_stub_group_input>;
  using Out = std::vector<size_t>;
  // Five 2 MB sections back to back.
  In five;
  for (oxl_vma i = 0; i < 5; i++)
    five.push_back({2000000 * i, 2000000});
  // Default size: two fit below 4170000; the next two join as sections
  // after the stubs, whose ends are within reach of the link section's end.
  EXPECT_EQ(arm_group_stub_sections(five, 1, false), (Out{1, 1, 1, 1, 4}));
  // Stubs always after their branches.
  EXPECT_EQ(arm_group_stub_sections(five, -1, false), (Out{1, 1, 3, 3, 4}));
  EXPECT_EQ(arm_group_stub_sections(five, 1, true), (Out{1, 1, 3, 3, 4}));
  // A group size of -N: groups of up to N bytes.
  EXPECT_EQ(arm_group_stub_sections(five, -4000001, false), (Out{1, 1, 3, 3, 4}));
  // Two sections make 4000000 bytes, which fits a limit of 4000001 but not one of 2000000, so here
  // every section stands alone.
  EXPECT_EQ(arm_group_stub_sections(five, -2000000, false), (Out{0, 1, 2, 3, 4}));
  // A section larger than the group size is a group of its own.
  const In big = {{0, 100}, {100, 5000000}, {5000100, 100}};
  EXPECT_EQ(arm_group_stub_sections(big, -1, false), (Out{0, 1, 2}));
}

// The distance 0x1000004 is just past the Thumb-2 BL reach of 0x1000002, so each architecture
// needs a stub and the kind shows which settings were derived. With profile 0, V6_M is still found
// to be Thumb-only, so the architecture alone can settle that. It also has the long BL without
// having Thumb-2.
TEST(ArmStubs, SettingsFromTheOutputsAttributes)
{
  struct Case {
    unsigned int arch, profile;
    bool thumb_only, thumb2, thumb2_bl;
    int kind;  // of a Thumb BL to Thumb code 0x1000004 bytes ahead
  } cases[] = {
      {TAG_CPU_ARCH_V7, 'A', false, true, true, arm_stub_long_branch_any_any},
      {TAG_CPU_ARCH_V7E_M, 'M', true, true, true, arm_stub_long_branch_thumb2_only},
      {TAG_CPU_ARCH_V4T, 0, false, false, false, arm_stub_long_branch_v4t_thumb_thumb},
      {TAG_CPU_ARCH_V6_M, 0, true, false, true, arm_stub_long_branch_thumb_only},
  };
  for (const Case &c : cases) {
    korvel_test::ScratchDir dir;
    oxl *out = oxl_openw(dir.file("out").c_str(), "elf32-littlearm");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_OBJECT));
    // The attributes have to be in place before arm_stub_settings_of reads them from the output.
    oxl_elf_add_obj_attr_int(out, OBJ_ATTR_PROC, Tag_CPU_arch, c.arch);
    oxl_elf_add_obj_attr_int(out, OBJ_ATTR_PROC, Tag_CPU_arch_profile, c.profile);
    const arm_stub_link_settings s = arm_stub_settings_of(out, false, c.arch >= TAG_CPU_ARCH_V5T, false);
    EXPECT_EQ(s.thumb_only, c.thumb_only) << c.arch;
    EXPECT_EQ(s.thumb2, c.thumb2) << c.arch;
    EXPECT_EQ(s.thumb2_bl, c.thumb2_bl) << c.arch;
    EXPECT_EQ(s.cpu_arch, static_cast<int>(c.arch));
    arm_stub_branch b;
    b.r_type = R_ARM_THM_CALL;
    b.location = 0x8000;
    b.destination = 0x8000 + 0x1000004;
    b.branch_type = ARM_BRANCH_TO_THUMB;
    arm_branch_type out_type = b.branch_type;
    unsigned int warnings = 0;
    EXPECT_EQ(arm_type_of_stub(s, b, &out_type, &warnings), c.kind) << c.arch;
    oxl_close_all_done(out);
  }
}
