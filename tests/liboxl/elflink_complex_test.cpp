// Complex relocations as tables: expressions of a complex symbol with the
// value or the failure each gives, and fields patched by the
// self-describing relocation.

#include "elf_object_builder.h"
#include "elflink-final.h"
#include "elflink_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The outputs here never get contents: closed unwritten, so that their
// temporaries go with them.
void drop_output(oxl *abfd)
{
  abfd->write_failed = 1;
  EXPECT_TRUE(oxl_close_all_done(abfd));
}

struct expr_case {
  const char *expr;
  bool signed_p;
  bool ok;
  oxl_vma value;
};

TEST(ElfLinkComplex, EvalSymbolTable)
{
  oxl_init();
  const std::string path = testing::TempDir() + "complex-eval.o";
  oxl *out = oxl_openw(path.c_str(), "elf32-littlearm");
  ASSERT_NE(out, nullptr);
  elf_final_link_state flinfo{};
  flinfo.output_oxl = out;
  const oxl_vma dot = 0x1000;
  const expr_case cases[] = {
      {"+:.:#10", false, true, 0x1010},
      {"+.:#10", false, true, 0x1010},
      {"+:.x#10", false, true, 0x1010},
      {"0-:#10", false, true, static_cast<oxl_vma>(-16)},
      {">>:0-:#10:#2", true, true, static_cast<oxl_vma>(-4)},
      {">>:0-:#10:#2", false, true, static_cast<oxl_vma>(-16) >> 2},
      {"<:0-:#1:#1", true, true, 1},
      {"<:0-:#1:#1", false, true, 0},
      {"<<:#1:#44", false, true, oxl_vma{1} << 4},  // only six bits of the count
      {"&&:#0:#5", false, true, 0},
      {"||:#0:#5", false, true, 1},
      {"!:#0", false, true, 1},
      {"/:#10:#0", false, false, 0},  // division by zero fails, no trap
      {"%:#10:#0", true, false, 0},
      {"/:0-:#8:#2", true, true, static_cast<oxl_vma>(-4)},
      {"?:#1", false, false, 0},      // unknown operator
      {"S5:.text", false, false, 0},  // no such section or symbol
      {"S-1:x", false, false, 0},     // negative length
      {"S9:abc", false, false, 0},    // the name runs past the text
      {"+:#1", false, false, 0},      // binary operator without its second operand
      {"", false, false, 0},
  };
  for (const expr_case &c : cases) {
    SCOPED_TRACE(c.expr);
    oxl_set_error(oxl_error_no_error);
    const char *cursor = c.expr;
    oxl_vma v = 0;
    const bool ok = eval_symbol(&v, &cursor, nullptr, &flinfo, dot, nullptr, 0, c.signed_p);
    EXPECT_EQ(ok, c.ok);
    if (ok)
      EXPECT_EQ(v, c.value);
    else
      EXPECT_NE(oxl_get_error(), oxl_error_no_error);
  }
  // Too long: refused before any evaluation.
  std::string longer = "+:." + std::string(4094, '.');
  const char *cursor = longer.c_str();
  oxl_vma v;
  oxl_set_error(oxl_error_no_error);
  EXPECT_FALSE(eval_symbol(&v, &cursor, nullptr, &flinfo, dot, nullptr, 0, false));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  drop_output(out);
}

TEST(ElfLinkComplex, NamesOfSymbolsAndSections)
{
  // An input whose .text (placed at 0x8010 of the output's .text at
  // 0x8000) has a local and a global symbol of one name, and a global of
  // its own; the output also has a .data at 0x9000.
  elflink_test::ElfLink l(&arm_elf32_le_vec, output_pde);
  korvel_test::ElfObject o;
  const int text = o.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, std::string(16, '\0'), 4);
  o.add_symbol("lx", text, 4, STB_LOCAL, STT_FUNC);
  o.add_symbol("lx", text, 8, STB_GLOBAL, STT_FUNC);
  o.add_symbol("gy", text, 12, STB_GLOBAL, STT_FUNC);
  oxl *in = l.open(o.build(), "in.o");
  ASSERT_TRUE(in != nullptr && l.add(in));
  asection *otext = oxl_make_section_with_flags(l.out, ".text", OXL_SEC_ALLOC | OXL_SEC_CODE);
  asection *odata = oxl_make_section_with_flags(l.out, ".data", OXL_SEC_ALLOC);
  otext->vma = 0x8000;
  otext->size = 0x40;
  odata->vma = 0x9000;
  asection *itext = oxl_get_section_by_name(in, ".text");
  oxl_section_link(itext)->output_section = otext;
  oxl_section_link(itext)->output_offset = 0x10;

  elf_reloc_cookie cookie;
  ASSERT_TRUE(init_reloc_cookie(&cookie, &l.info, in));
  std::vector<asection *> sections(cookie.locsymcount, nullptr);
  for (size_t i = 1; i < cookie.locsymcount; i++)
    sections[i] = itext;
  elf_final_link_state flinfo{};
  flinfo.info = &l.info;
  flinfo.output_oxl = l.out;
  flinfo.sections = sections.data();
  const struct {
    const char *expr;
    bool ok;
    oxl_vma value;
  } cases[] = {
      {"s2:lx", true, 0x8010 + 4},  // the local one first
      {"S2:lx", true, 0x8010 + 4},  // no section of that name
      {"s2:gy", true, 0x8010 + 12},
      {"S5:.text", true, 0x8000},
      {"s5:.data", true, 0x9000},      // no symbol of that name
      {"S9:.text.end", true, 0x8040},  // the end of .text
      {"S9:.data.end", true, 0x9000},
      {"S9:.text.beg", false, 0},
      {"-:S9:.text.end:S5:.text", true, 0x40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expr);
    elflink_test::reports().clear();
    const char *cursor = c.expr;
    oxl_vma v = 0;
    EXPECT_EQ(eval_symbol(&v, &cursor, in, &flinfo, 0, cookie.locsyms, cookie.locsymcount, false), c.ok);
    if (c.ok)
      EXPECT_EQ(v, c.value);
    else
      EXPECT_EQ(elflink_test::reports(),
                std::vector<std::string>{"undefined section reference in complex symbol: .text.beg"});
  }
  fini_reloc_cookie(&cookie, in);
}

struct field_case {
  const char *name;
  unsigned int start, len, word, chunk;
  bool lsb0, signed_p, trunc;
  oxl_vma value;
  unsigned int offset;
  reloc_status status;
  uint8_t before[4], after[4];
};

oxl_vma descriptor(const field_case &c)
{
  return c.start | c.len << 6 | c.word << 18 | c.chunk << 22 | (c.lsb0 ? 1u << 27 : 0) | (c.signed_p ? 1u << 28 : 0) |
         (c.trunc ? 1u << 29 : 0);
}

TEST(ElfLinkComplex, ApplierTable)
{
  oxl_init();
  const std::string path = testing::TempDir() + "complex-apply.o";
  oxl *abfd = oxl_openw(path.c_str(), "elf32-bigarm");
  ASSERT_NE(abfd, nullptr);
  asection *sec = oxl_make_section(abfd, ".text");
  ASSERT_NE(sec, nullptr);
  sec->size = 4;
  const field_case cases[] = {
      // Bits 1..8 of a 16-bit word, numbered from the most significant bit.
      {"msb field", 7, 8, 2, 1, false, false, false, 0xff, 0, RELOC_STATUS_OK, {0, 0, 0, 0}, {0x01, 0xfe, 0, 0}},
      {"lsb field", 7, 8, 2, 1, true, false, false, 0xab, 0, RELOC_STATUS_OK, {0xff, 0xff, 0, 0}, {0xff, 0xab, 0, 0}},
      {"overflow still written",
       3,
       4,
       1,
       1,
       true,
       false,
       false,
       0x1f,
       0,
       RELOC_STATUS_OVERFLOW,
       {0, 0, 0, 0},
       {0x0f, 0, 0, 0}},
      {"truncated, no check", 3, 4, 1, 1, true, false, true, 0x1f, 0, RELOC_STATUS_OK, {0, 0, 0, 0}, {0x0f, 0, 0, 0}},
      {"word past the section",
       31,
       32,
       4,
       4,
       true,
       false,
       true,
       1,
       2,
       RELOC_STATUS_OUT_OF_RANGE,
       {1, 2, 3, 4},
       {1, 2, 3, 4}},
      {"chunk size 3 refused",
       7,
       8,
       3,
       3,
       true,
       false,
       true,
       1,
       0,
       RELOC_STATUS_NOT_SUPPORTED,
       {1, 2, 3, 4},
       {1, 2, 3, 4}},
      // Length 0 masks like length 64 (all ones): from the most significant
      // bit, everything below bit 0 of the byte takes the value.
      {"zero length, msb", 7, 0, 1, 1, false, false, true, 0x5a, 0, RELOC_STATUS_OK, {0xff, 0, 0, 0}, {0xb5, 0, 0, 0}},
  };
  for (const field_case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buf[4];
    memcpy(buf, c.before, 4);
    elf_internal_rela rel{};
    rel.r_offset = c.offset;
    rel.r_addend = static_cast<int64_t>(descriptor(c));
    EXPECT_EQ(oxl_elf_perform_complex_relocation(abfd, sec, buf, &rel, c.value), c.status);
    EXPECT_EQ(0, memcmp(buf, c.after, 4));
  }
  drop_output(abfd);
}

}  // namespace
