// The ARM PLT writer: geometry, entries of every variant word by word
// (instruction words checked against llvm-mc --show-encoding), the reach
// of short entries, byte orders, trampolines and mapping symbols.
#include "elf32-arm-plt-write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Plt {
  std::vector<oxl_byte> bytes;
  arm_plt_out out;
  explicit Plt(size_t n, bool big = false, bool be8 = false) : bytes(n, 0)
  {
    out.data = bytes.data();
    out.size = n;
    out.big_endian = big;
    out.be8 = be8;
  }
  uint32_t code(size_t off) const
  {
    uint64_t v = 0;
    out.code().get(off, 4, &v);
    return static_cast<uint32_t>(v);
  }
  uint32_t data(size_t off) const
  {
    uint64_t v = 0;
    out.words().get(off, 4, &v);
    return static_cast<uint32_t>(v);
  }
  std::vector<uint32_t> codes(size_t off, size_t n) const
  {
    std::vector<uint32_t> w;
    for (size_t i = 0; i < n; i++)
      w.push_back(code(off + 4 * i));
    return w;
  }
};

using Words = std::vector<uint32_t>;

// Collects the library's messages.
std::string messages;
void collect(const char *fmt, va_list ap)
{
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  messages += buf;
  messages += '\n';
}

}  // namespace

TEST(ArmPltWrite, Geometry)
{
  struct Case {
    arm_plt_variant v;
    bool long_plt, bind_now;
    unsigned int header, entry;
    bool stubs;
  } cases[] = {
      {arm_plt_variant::arm, false, false, 20, 12, true},
      {arm_plt_variant::arm, true, false, 20, 16, true},
      {arm_plt_variant::thumb2, false, false, 16, 16, false},
      {arm_plt_variant::fdpic, false, false, 0, 40, true},
      {arm_plt_variant::fdpic, false, true, 0, 20, true},
      {arm_plt_variant::nacl, false, false, 64, 16, false},
      {arm_plt_variant::vxworks_exec, false, false, 16, 24, false},
      {arm_plt_variant::vxworks_shared, false, false, 0, 24, false},
      {arm_plt_variant::symbian, false, false, 0, 8, false},
  };
  for (const Case &c : cases) {
    const arm_plt_geometry g = arm_plt_geometry_of(c.v, c.long_plt, c.bind_now);
    EXPECT_EQ(g.header_size, c.header) << static_cast<int>(c.v);
    EXPECT_EQ(g.entry_size, c.entry) << static_cast<int>(c.v);
    EXPECT_EQ(g.thumb_stubs, c.stubs) << static_cast<int>(c.v);
  }
  EXPECT_TRUE(elf32_arm_plt_needs_thumb_stub_p(false, true, 1, 0));
  EXPECT_TRUE(elf32_arm_plt_needs_thumb_stub_p(false, false, 0, 1));
  EXPECT_FALSE(elf32_arm_plt_needs_thumb_stub_p(false, true, 0, 1));
  EXPECT_FALSE(elf32_arm_plt_needs_thumb_stub_p(true, false, 1, 1));
}

TEST(ArmPltWrite, Allocation)
{
  // A shared library's first entry follows the 20-byte header, its GOT word
  // the three reserved words of .got.plt; a Thumb caller's entry comes 4
  // bytes further.
  const arm_plt_geometry arm = arm_plt_geometry_of(arm_plt_variant::arm, false, false);
  arm_plt_sizes s;
  s.got_plt = 12;
  arm_plt_slot a = arm_allocate_plt_entry(arm_plt_variant::arm, arm, false, false, false, &s);
  EXPECT_EQ(a.plt_offset, 20u);
  EXPECT_EQ(a.got_offset, 12u);
  arm_plt_slot b = arm_allocate_plt_entry(arm_plt_variant::arm, arm, false, true, false, &s);
  EXPECT_EQ(b.plt_offset, 36u);
  EXPECT_EQ(b.got_offset, 16u);
  EXPECT_EQ(s.plt, 48u);
  EXPECT_EQ(s.plt_relocs, 2u);
  // An IFUNC of a static executable: .iplt and .igot.plt, no header.
  arm_plt_slot i = arm_allocate_plt_entry(arm_plt_variant::arm, arm, true, false, false, &s);
  EXPECT_EQ(i.plt_offset, 0u);
  EXPECT_EQ(i.got_offset, 0u);
  EXPECT_EQ(s.irelative_relocs, 1u);
  // FDPIC binding now: 20-byte entries, 8-byte descriptors, the relocation
  // in the GOT relocation section.
  arm_plt_sizes f;
  const arm_plt_geometry fd = arm_plt_geometry_of(arm_plt_variant::fdpic, false, true);
  arm_allocate_plt_entry(arm_plt_variant::fdpic, fd, false, false, true, &f);
  arm_plt_slot f2 = arm_allocate_plt_entry(arm_plt_variant::fdpic, fd, false, false, true, &f);
  EXPECT_EQ(f2.plt_offset, 20u);
  EXPECT_EQ(f2.got_offset, 8u);
  EXPECT_EQ(f.got_relocs, 2u);
  EXPECT_EQ(f.plt_relocs, 0u);
  // NaCl's .iplt begins with its header.
  arm_plt_sizes n;
  const arm_plt_geometry nacl = arm_plt_geometry_of(arm_plt_variant::nacl, false, false);
  EXPECT_EQ(arm_allocate_plt_entry(arm_plt_variant::nacl, nacl, true, false, false, &n).plt_offset, 64u);
  // Symbian entries have no GOT word.
  arm_plt_sizes y;
  const arm_plt_geometry sym = arm_plt_geometry_of(arm_plt_variant::symbian, false, false);
  EXPECT_EQ(arm_allocate_plt_entry(arm_plt_variant::symbian, sym, false, false, false, &y).got_offset,
            static_cast<oxl_vma>(-1));
}

TEST(ArmPltWrite, PlainArmHeaderAndEntries)
{
  // A shared library's PLT at 0x1000 and .got.plt at 0x2000: one entry
  // at 20 whose GOT word is .got.plt + 12.
  Plt p(64);
  ASSERT_TRUE(arm_plt_write_header(arm_plt_variant::arm, 0x1000, 0x2000, p.out));
  EXPECT_EQ(p.codes(0, 4), (Words{0xe52de004, 0xe59fe004, 0xe08fe00e, 0xe5bef008}));
  EXPECT_EQ(p.data(16), 0xff0u);
  arm_plt_entry_info e{.plt_address = 0x1000, .entry_offset = 20, .got_entry_address = 0x200c};
  ASSERT_TRUE(arm_plt_write_entry(arm_plt_variant::arm, e, p.out));
  EXPECT_EQ(p.codes(20, 3), (Words{0xe28fc600, 0xe28cca00, 0xe5bcfff0}));

  // Every field of a short entry: D = 0xa343ff0.
  e.got_entry_address = 0x1014 + 8 + 0xa343ff0;
  ASSERT_TRUE(arm_plt_write_entry(arm_plt_variant::arm, e, p.out));
  EXPECT_EQ(p.codes(20, 3), (Words{0xe28fc6a3, 0xe28cca43, 0xe5bcfff0}));

  // A long entry carries the top four bits: D = 0xf2345678.
  Plt q(64);
  arm_plt_entry_info l{.plt_address = 0x10000000,
                       .entry_offset = 24,
                       .got_entry_address = 0,
                       .thumb_stub = true,
                       .long_plt = true};
  l.got_entry_address = 0x10000000 + 24 + 8 + 0xf2345678;
  ASSERT_TRUE(arm_plt_write_entry(arm_plt_variant::arm, l, q.out));
  EXPECT_EQ(q.codes(24, 4), (Words{0xe28fc20f, 0xe28cc623, 0xe28cca45, 0xe5bcf678}));
  // The Thumb stub in front: bx pc; mov r8, r8.
  uint64_t h0 = 0, h1 = 0;
  q.out.code().get(20, 2, &h0);
  q.out.code().get(22, 2, &h1);
  EXPECT_EQ(h0, 0x4778u);
  EXPECT_EQ(h1, 0x46c0u);
}

TEST(ArmPltWrite, ShortEntryOutOfReachFails)
{
  messages.clear();
  const oxl_error_handler_type old = oxl_set_error_handler(collect);
  Plt p(64);
  arm_plt_entry_info e{.plt_address = 0x1000, .entry_offset = 20};
  e.got_entry_address = 0x1000 + 20 + 8 + 0x10000000;
  EXPECT_FALSE(arm_plt_write_entry(arm_plt_variant::arm, e, p.out));
  EXPECT_EQ(p.codes(20, 3), (Words{0, 0, 0}));
  EXPECT_NE(messages.find("use long PLT entries"), std::string::npos) << messages;
  // One byte less is still in reach.
  e.got_entry_address -= 1;
  EXPECT_TRUE(arm_plt_write_entry(arm_plt_variant::arm, e, p.out));
  EXPECT_EQ(p.codes(20, 3), (Words{0xe28fc6ff, 0xe28ccaff, 0xe5bcffff}));
  // Entries are bounded by the section: one that runs past its end.
  messages.clear();
  e.entry_offset = 56;
  EXPECT_FALSE(arm_plt_write_entry(arm_plt_variant::arm, e, p.out));
  EXPECT_NE(messages.find("too small"), std::string::npos) << messages;
  // A Thumb stub needs room in front of the entry.
  e.entry_offset = 0;
  e.thumb_stub = true;
  EXPECT_FALSE(arm_plt_write_entry(arm_plt_variant::arm, e, p.out));
  oxl_set_error_handler(old);
}

TEST(ArmPltWrite, ThumbTwoEntries)
{
  Plt p(64);
  ASSERT_TRUE(arm_plt_write_header(arm_plt_variant::thumb2, 0x1000, 0x2000, p.out));
  EXPECT_EQ(p.codes(0, 3), (Words{0xf8dfb500, 0x44fee008, 0xff08f85e}));
  // Relative to the pc of "add lr, pc", at 0x1006.
  EXPECT_EQ(p.data(12), 0x2000u - 0x100au);
  // D = 0x12345678: movw ip, #0x5678 is f245 6c78, movt ip, #0x1234 is
  // f2c1 2c34, each word with its first halfword low.
  arm_plt_entry_info e{.plt_address = 0x1000, .entry_offset = 16};
  e.got_entry_address = 0x1010 + 12 + 0x12345678;
  ASSERT_TRUE(arm_plt_write_entry(arm_plt_variant::thumb2, e, p.out));
  EXPECT_EQ(p.codes(16, 4), (Words{0x6c78f245, 0x2c34f2c1, 0xf8dc44fc, 0xbf00f000}));
  // Thumb-1 targets get no PLT.
  messages.clear();
  const oxl_error_handler_type old = oxl_set_error_handler(collect);
  e.thumb2 = false;
  EXPECT_FALSE(arm_plt_write_entry(arm_plt_variant::thumb2, e, p.out));
  EXPECT_NE(messages.find("thumb-1 mode PLT generation not currently supported"), std::string::npos);
  oxl_set_error_handler(old);
}

TEST(ArmPltWrite, ByteOrders)
{
  // Big-endian: code and data big-endian; BE8: code little-endian, data big.
  for (bool be8 : {false, true}) {
    Plt p(32, true, be8);
    ASSERT_TRUE(arm_plt_write_header(arm_plt_variant::arm, 0x1000, 0x2000, p.out));
    EXPECT_EQ(p.bytes[0], be8 ? 0x04 : 0xe5);
    EXPECT_EQ(p.bytes[16], 0x00);
    EXPECT_EQ(p.bytes[18], 0x0f);
    EXPECT_EQ(p.bytes[19], 0xf0);
  }
}

TEST(ArmPltWrite, OtherVariants)
{
  {
    // NaCl: the entry after the 64-byte header branches to the header's
    // tail at byte 44; D = GOT word - (entry + 16).
    Plt p(96);
    ASSERT_TRUE(arm_plt_write_header(arm_plt_variant::nacl, 0x1000, 0x2000, p.out));
    EXPECT_EQ(p.code(0), 0xe300cff8u);  // D = 0x2008 - 0x1010
    EXPECT_EQ(p.code(60), 0xe12fff1cu);
    arm_plt_entry_info e{.plt_address = 0x1000, .entry_offset = 64, .got_entry_address = 0x2010};
    ASSERT_TRUE(arm_plt_write_entry(arm_plt_variant::nacl, e, p.out));
    EXPECT_EQ(p.codes(64, 4), (Words{0xe300cfc0, 0xe340c000, 0xe08cc00f, 0xeafffff6}));
    asection plt{};
    plt.vma = 0x1000;
    EXPECT_EQ(elf32_arm_nacl_plt_sym_val(2, &plt, nullptr), 0x1000u + 64 + 32);
    EXPECT_EQ(elf32_arm_symbian_plt_sym_val(2, &plt, nullptr), 0x1000u + 16);
  }
  {
    // VxWorks executable: the branch goes back to the header.
    Plt p(64);
    arm_plt_entry_info e{.plt_address = 0x1000, .entry_offset = 16, .got_entry_address = 0x2010, .plt_index = 1};
    ASSERT_TRUE(arm_plt_write_entry(arm_plt_variant::vxworks_exec, e, p.out));
    EXPECT_EQ(p.codes(16, 5), (Words{0xe59fc000, 0xe59cf000, 0x2010, 0xe59fc000, 0xeafffff6}));
    EXPECT_EQ(p.data(36), 8u);
  }
  {
    // FDPIC binding now: 20 bytes, the descriptor's GOT offset last.
    Plt p(64);
    arm_plt_entry_info e{.entry_offset = 4, .thumb_stub = true, .bind_now = true, .got_offset = 0x18};
    ASSERT_TRUE(arm_plt_write_entry(arm_plt_variant::fdpic, e, p.out));
    EXPECT_EQ(p.codes(4, 5), (Words{0xe59fc008, 0xe08cc009, 0xe59c9004, 0xe59cf000, 0x18}));
    EXPECT_EQ(p.code(24), 0u);
  }
  {
    Plt p(16);
    arm_plt_entry_info e{.entry_offset = 8};
    ASSERT_TRUE(arm_plt_write_entry(arm_plt_variant::symbian, e, p.out));
    EXPECT_EQ(p.codes(8, 2), (Words{0xe51ff004, 0}));
  }
}

TEST(ArmPltWrite, GotWordsAndTheirRelocations)
{
  struct Case {
    arm_plt_variant v;
    bool iplt, bind_now;
    unsigned int r_type;
    bool sym;
    uint32_t word;
    bool second;
  } cases[] = {
      {arm_plt_variant::arm, false, false, R_ARM_JUMP_SLOT, true, 0x1000, false},
      {arm_plt_variant::arm, true, false, R_ARM_IRELATIVE, false, 0x8111, false},
      {arm_plt_variant::thumb2, false, false, R_ARM_JUMP_SLOT, true, 0x1001, false},
      {arm_plt_variant::fdpic, false, true, R_ARM_FUNCDESC_VALUE, true, 0, false},
      {arm_plt_variant::fdpic, false, false, R_ARM_FUNCDESC_VALUE, true, 0x1014 + 0x18, true},
  };
  for (const Case &c : cases) {
    const arm_plt_got_fill g = arm_plt_got_entry(c.v, c.iplt, c.bind_now, 0x1000, 0x1014, 0x8111);
    EXPECT_EQ(g.r_type, c.r_type);
    EXPECT_EQ(g.against_symbol, c.sym);
    EXPECT_EQ(g.word, c.word);
    EXPECT_EQ(g.has_second, c.second);
    if (c.second)
      EXPECT_EQ(g.second, 0xffffffffu);
  }
  // A nonempty NaCl .iplt starts with the header, displacement 0.
  Plt p(64);
  ASSERT_TRUE(arm_nacl_put_plt0(0, p.out));
  EXPECT_EQ(p.codes(0, 2), (Words{0xe300c000, 0xe340c000}));
  Plt small(60);
  messages.clear();
  const oxl_error_handler_type old = oxl_set_error_handler(collect);
  EXPECT_FALSE(arm_nacl_put_plt0(0, small.out));
  EXPECT_FALSE(arm_plt_write_header(arm_plt_variant::nacl, 0x1000, 0x2000, small.out));
  EXPECT_EQ(small.code(0), 0u);
  oxl_set_error_handler(old);
}

TEST(ArmPltWrite, Trampolines)
{
  Plt p(64);
  ASSERT_TRUE(arm_put_trampoline(tls_trampoline, 3, 0, 0, p.out));
  EXPECT_EQ(p.codes(0, 3), (Words{0xe08e0000, 0xe5901004, 0xe12fff11}));
  // ARMv4: bx r1 becomes mov pc, r1.
  ASSERT_TRUE(arm_put_trampoline(tls_trampoline, 3, 0, 1, p.out));
  EXPECT_EQ(p.code(8), 0xe1a0f001u);
  // The resolver at 16 with its two data words.
  ASSERT_TRUE(arm_plt_write_tlsdesc_trampoline(0x1000, 16, 0x3000, 0x20, 0x2000, 0, p.out));
  EXPECT_EQ(p.codes(16, 6), (Words{0xe52d2004, 0xe59f200c, 0xe59f100c, 0xe79f2002, 0xe081100f, 0xe12fff12}));
  EXPECT_EQ(p.data(40), 0x3020u - 0x1010u - 0x14u);
  EXPECT_EQ(p.data(44), 0x2000u - 0x1010u - 0x18u);
  EXPECT_FALSE(arm_plt_write_tlsdesc_trampoline(0x1000, 40, 0x3000, 0x20, 0x2000, 0, p.out));
}

TEST(ArmPltWrite, MappingSymbols)
{
  const auto text = [](const arm_plt_map &m) {
    std::string s;
    for (int i = 0; i < m.count; i++)
      s += std::string(i ? " " : "") + m.sym[i].type + std::to_string(m.sym[i].offset);
    return s;
  };
  EXPECT_EQ(text(arm_plt_map_symbols(arm_plt_variant::arm, 20, 20, 12, false, false)), "a20");
  EXPECT_EQ(text(arm_plt_map_symbols(arm_plt_variant::arm, 32, 20, 12, false, false)), "");
  EXPECT_EQ(text(arm_plt_map_symbols(arm_plt_variant::arm, 36, 20, 12, true, false)), "t32 a36");
  EXPECT_EQ(text(arm_plt_map_symbols(arm_plt_variant::thumb2, 16, 16, 16, false, true)), "t16");
  EXPECT_EQ(text(arm_plt_map_symbols(arm_plt_variant::fdpic, 4, 0, 40, true, false)), "t0 a4 d20 a28");
  EXPECT_EQ(text(arm_plt_map_symbols(arm_plt_variant::fdpic, 0, 0, 20, false, true)), "t0 d16");
  EXPECT_EQ(text(arm_plt_map_symbols(arm_plt_variant::vxworks_exec, 16, 16, 24, false, false)), "a16 d24 a28 d36");
  EXPECT_EQ(text(arm_plt_map_symbols(arm_plt_variant::symbian, 8, 0, 8, false, false)), "a8 d12");
  // The headers: code, then the data word that reaches the GOT.
  const struct {
    arm_plt_variant v;
    const char *want;
  } headers[] = {
      {arm_plt_variant::arm, "a0 d16"},
      {arm_plt_variant::thumb2, "t0 d12 t16"},
      {arm_plt_variant::vxworks_exec, "a0 d12"},
      {arm_plt_variant::nacl, "a0"},
      {arm_plt_variant::vxworks_shared, ""},
      {arm_plt_variant::fdpic, ""},
      {arm_plt_variant::symbian, ""},
  };
  for (const auto &h : headers)
    EXPECT_EQ(text(arm_plt_header_map_symbols(h.v)), h.want) << static_cast<int>(h.v);
}
