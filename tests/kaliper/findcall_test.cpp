// The machine-code call finders, run over byte buffers: which calls become
// static arcs, and that no decoder reads past the text it was given.
#include "findcall.h"
#include "kaltest.h"

#include <cstdlib>
#include <cstring>

namespace {

class FindCallTest : public KaliperTest {
protected:
  // Text of the given bytes at 0x1000, exactly sized so that the sanitizer
  // tree catches any read beyond it; functions at 0x1000 (caller), 0x1010
  // and 0x1020; a histogram over [0x1000, 0x1030).
  void text(const std::vector<unsigned char> &bytes, bool big = false)
  {
    make_symtab({{0x1000, "caller"}, {0x1010, "callee"}, {0x1020, "other"}}, 0x1000 + bytes.size() - 1);
    core_text_space = static_cast<unsigned char *>(std::malloc(bytes.size()));
    std::memcpy(core_text_space, bytes.data(), bytes.size());
    core_text_vma = 0x1000;
    core_text_size = bytes.size();
    ASSERT_EQ(read_profile(gmon_builder().hist(0x1000, 0x1030, {0, 0, 0}).bytes()), -1);
    core_info.big_endian = big;
  }
  // The children of the caller: (name, count) newest first.
  std::vector<std::string> calls()
  {
    std::vector<std::string> v;
    for (call_arc *a = sym("caller")->cg.children; a; a = a->next_child)
      v.push_back((a->child->name ? a->child->name : "<anon>") + std::string(":") + std::to_string(a->count));
    return v;
  }
  static void le32(std::vector<unsigned char> &v, uint32_t w)
  {
    for (int i = 0; i < 4; i++)
      v.push_back(static_cast<unsigned char>(w >> (8 * i)));
  }
  static void be32(std::vector<unsigned char> &v, uint32_t w)
  {
    for (int i = 3; i >= 0; i--)
      v.push_back(static_cast<unsigned char>(w >> (8 * i)));
  }
};

TEST_F(FindCallTest, I386)
{
  std::vector<unsigned char> t;
  t.push_back(0xe8);
  le32(t, 0x1010 - 0x1005);  // to callee's start
  t.push_back(0xe8);
  le32(t, 0x1012 - 0x100a);  // into callee: no arc
  t.push_back(0xe8);
  le32(t, 0x2000 - 0x100f);  // outside the histogram
  while (t.size() < 0x20)
    t.push_back(0x90);
  t.push_back(0xe8);  // a call cut off by the end of the text
  t.push_back(0x01);
  text(t);
  sym_entry *caller = sym("caller");
  i386_find_call(caller, 0x1000, 0x1100);
  EXPECT_EQ(calls(), std::vector<std::string>{"callee:0"});
}

TEST_F(FindCallTest, Alpha)
{
  std::vector<unsigned char> t;
  // bsr to 0x1018 - 8 = callee (the entry before the prologue is accepted)
  le32(t, 0xd0000000u | ((0x1018 - 0x1004) / 4));
  le32(t, 0x68004000u);                                         // jsr (bits 15-14 = 01): indirect
  le32(t, 0x68000000u);                                         // jmp (00): nothing
  le32(t, 0xd0000000u | (((0x1020 - 0x1010) / 4) & 0x1fffff));  // bsr to other
  while (t.size() < 0x22)
    t.push_back(0);
  text(t);
  alpha_find_call(sym("caller"), 0x1000, 0x1030);
  EXPECT_EQ(calls(), (std::vector<std::string>{"other:0", "<indirect child>:0", "callee:0"}));
}

TEST_F(FindCallTest, SparcAndMipsBigEndian)
{
  std::vector<unsigned char> t;
  be32(t, 0x40000000u | ((0x1010 - 0x1000) / 4));  // call callee
  be32(t, 0x01000000u);                            // nop
  while (t.size() < 0x21)
    t.push_back(0);
  text(t, true);
  sparc_find_call(sym("caller"), 0x1000, 0x1030);
  EXPECT_EQ(calls(), std::vector<std::string>{"callee:0"});

  kaliper_reset();
  t.clear();
  be32(t, 0x0c000000u | (0x1020 >> 2));  // jal other
  be32(t, 0x0000f809u | (4u << 21));     // jalr $ra, $a0
  be32(t, 0x0000f808u);                  // jalr to another register: nothing
  while (t.size() < 0x22)
    t.push_back(0);
  text(t, true);
  mips_find_call(sym("caller"), 0x1000, 0x1030);
  EXPECT_EQ(calls(), (std::vector<std::string>{"<indirect child>:0", "other:0"}));
}

TEST_F(FindCallTest, AArch64)
{
  std::vector<unsigned char> t;
  le32(t, 0x94000000u | ((0x1010 - 0x1000) / 4));                // bl callee
  le32(t, 0x14000000u | (((0x1020 - 0x1004) / 4) & 0x3ffffff));  // b other
  le32(t, 0x94000000u | 0x3ffffffu);                             // bl backwards, before the text
  while (t.size() < 0x23)
    t.push_back(0);
  text(t);
  aarch64_find_call(sym("caller"), 0x1000, 0x1030);
  EXPECT_EQ(calls(), (std::vector<std::string>{"other:0", "callee:0"}));
}

TEST_F(FindCallTest, Vax)
{
  std::vector<unsigned char> t = {
      0xfb, 0x02, 0xaf, 0x00,  // calls $2, callee (byte relative, set below)
      0xfb, 0x01, 0x65,        // calls $1, (r5): indirect
      0xfb, 0x55, 0xaf, 0x00,  // first operand a register: not a call
  };
  t[3] = static_cast<unsigned char>(0x1010 - 0x1004);
  while (t.size() < 0x20)
    t.push_back(0);
  t.push_back(0xfb);  // cut off at the end of the text
  t.push_back(0x01);
  t.push_back(0xcf);
  text(t);
  vax_find_call(sym("caller"), 0x1000, 0x1100);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1], "callee:0");
  EXPECT_EQ(calls()[0], "<anon>:0");

  EXPECT_STREQ(vax_operandname(vax_operandmode(0x3f)), "literal");
  EXPECT_STREQ(vax_operandname(vax_operandmode(0x8f)), "immediate");
  EXPECT_STREQ(vax_operandname(vax_operandmode(0x85)), "autoincrement");
  EXPECT_STREQ(vax_operandname(vax_operandmode(0x9f)), "absolute");
  EXPECT_STREQ(vax_operandname(vax_operandmode(0xdf)), "word relative deferred");
  EXPECT_STREQ(vax_operandname(vax_operandmode(0xe3)), "long displacement");
  EXPECT_EQ(vax_operandlength(0x1002), 2);  // byte relative
  core_text_space[0x10] = 0x41;             // indexed, then long displacement
  core_text_space[0x11] = 0xe3;
  EXPECT_EQ(vax_operandlength(0x1010), 6);
  EXPECT_EQ(vax_operandlength(0x1022), 0);  // runs past the text
}

TEST_F(FindCallTest, UnsupportedArchitectureIsSaidOnce)
{
  text({0, 0, 0, 0});
  ignore_direct_calls = 1;
  core_info.arch_name = "armv7";
  int status = capture([&] {
    sym_entry **order = cg_assemble();
    std::free(order);
  });
  EXPECT_EQ(status, -1);
  EXPECT_EQ(err, "kaliper: -c not supported on architecture armv7\n");
  EXPECT_EQ(ignore_direct_calls, 0);
}

}  // namespace
