// ARM relocation descriptors: the three tables, the lookups by type, code
// and name, the relocation-entry hook and the R_ARM_ABS12 field writer.
#include "testutil.h"

#include "elf32-arm.h"

#include <string>

namespace {

using oxl_test::capture_stderr;

oxl_reloc_code_real code(int n) { return static_cast<oxl_reloc_code_real>(n); }

// Field width in bytes of a size code.
int field_bytes(const reloc_howto *h)
{
  switch (h->size) {
  case 0:
    return 1;
  case 1:
    return 2;
  case 2:
    return 4;
  case 3:
    return 0;
  default:
    return -1;
  }
}

TEST(ArmHowto, TypesWithAndWithoutDescriptors)
{
  for (unsigned int t : {136u, 159u, 168u, 251u, 256u, 0x1000u, 0xffffffffu})
    EXPECT_EQ(elf32_arm_howto_from_type(t), nullptr) << t;
  for (unsigned int t : {0u, 135u, 160u, 167u, 252u, 255u}) {
    const reloc_howto *h = elf32_arm_howto_from_type(t);
    ASSERT_NE(h, nullptr) << t;
    EXPECT_EQ(h->type, t);
    EXPECT_NE(h->name, nullptr);
  }
}

TEST(ArmHowto, EveryRowCarriesItsOwnTypeAndName)
{
  auto check = [](const reloc_howto &h) {
    EXPECT_EQ(elf32_arm_howto_from_type(h.type), &h);
    const char *want = elf_arm_reloc_name(h.type);
    if (want == nullptr)
      EXPECT_EQ(h.name, nullptr) << h.type;
    else
      EXPECT_STREQ(h.name, want);
    EXPECT_EQ(h.negate, 0u) << h.type;
  };
  for (const reloc_howto &h : elf32_arm_howto_table_1)
    check(h);
  for (const reloc_howto &h : elf32_arm_howto_table_2)
    check(h);
  for (const reloc_howto &h : elf32_arm_howto_table_3)
    check(h);
}

TEST(ArmHowto, EmptyRowsOfTheFirstTable)
{
  std::vector<unsigned int> empty = {99, 130, 131};
  for (unsigned int t = 112; t <= 128; t++)
    empty.push_back(t);
  for (unsigned int t : empty) {
    const reloc_howto *h = elf32_arm_howto_from_type(t);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->name, nullptr) << t;
    EXPECT_EQ(field_bytes(h), 1) << t;
    EXPECT_EQ(h->bitsize, 0u);
    EXPECT_EQ(h->src_mask, 0u);
    EXPECT_EQ(h->dst_mask, 0u);
    EXPECT_EQ(h->special_function, nullptr);
  }
}

struct RowCase {
  unsigned int type;
  int bytes;
  unsigned int bits, shift, pos;
  overflow_complaint overflow;
  bool pcrel, inplace, pcrel_offset;
  uint64_t src, dst;
};

TEST(ArmHowto, RowsOfEachShape)
{
  const RowCase cases[] = {
      {R_ARM_NONE, 0, 0, 0, 0, OVERFLOW_DONT, false, false, false, 0, 0},
      {R_ARM_PC24, 4, 24, 2, 0, OVERFLOW_SIGNED, true, false, true, 0xffffff, 0xffffff},
      {R_ARM_LDR_PC_G0, 1, 32, 0, 0, OVERFLOW_DONT, true, false, true, 0xffffffff, 0xffffffff},
      {R_ARM_THM_ABS5, 2, 5, 6, 0, OVERFLOW_BITFIELD, false, false, false, 0x7e0, 0x7e0},
      {R_ARM_THM_CALL, 4, 24, 1, 0, OVERFLOW_SIGNED, true, false, true, 0x7ff2fff, 0x7ff2fff},
      {R_ARM_BREL_ADJ, 2, 32, 1, 0, OVERFLOW_SIGNED, false, false, false, 0xffffffff, 0xffffffff},
      {R_ARM_GOTPC, 4, 32, 0, 0, OVERFLOW_BITFIELD, true, true, true, 0xffffffff, 0xffffffff},
      {R_ARM_ALU_PCREL_23_15, 4, 12, 0, 16, OVERFLOW_DONT, true, false, true, 0xfff, 0xfff},
      {R_ARM_ALU_SBREL_27_20, 4, 8, 0, 20, OVERFLOW_DONT, false, false, false, 0xff00000, 0xff00000},
      {R_ARM_TARGET2, 4, 32, 0, 0, OVERFLOW_SIGNED, false, false, true, 0xffffffff, 0xffffffff},
      {R_ARM_PREL31, 4, 31, 0, 0, OVERFLOW_SIGNED, true, false, true, 0x7fffffff, 0x7fffffff},
      {R_ARM_THM_JUMP6, 2, 6, 1, 0, OVERFLOW_UNSIGNED, true, false, true, 0x2f8, 0x2f8},
      {R_ARM_REL32_NOI, 4, 32, 0, 0, OVERFLOW_DONT, true, false, false, 0xffffffff, 0xffffffff},
      {R_ARM_LDC_SB_G2, 4, 32, 0, 0, OVERFLOW_DONT, true, false, true, 0xffffffff, 0xffffffff},
      {R_ARM_THM_TLS_CALL, 4, 24, 0, 0, OVERFLOW_DONT, false, false, false, 0x7ff07ff, 0x7ff07ff},
      {R_ARM_THM_TLS_DESCSEQ, 2, 0, 0, 0, OVERFLOW_BITFIELD, false, false, false, 0, 0},
      {R_ARM_THM_ALU_ABS_G3_NC, 2, 16, 0, 0, OVERFLOW_BITFIELD, false, false, false, 0, 0},
      {R_ARM_FUNCDESC_VALUE, 4, 64, 0, 0, OVERFLOW_BITFIELD, false, false, false, 0, 0xffffffff},
      {R_ARM_RBASE, 1, 0, 0, 0, OVERFLOW_DONT, false, false, false, 0, 0},
  };
  for (const RowCase &c : cases) {
    const reloc_howto *h = elf32_arm_howto_from_type(c.type);
    ASSERT_NE(h, nullptr);
    SCOPED_TRACE(h->name);
    EXPECT_EQ(field_bytes(h), c.bytes);
    EXPECT_EQ(h->bitsize, c.bits);
    EXPECT_EQ(h->rightshift, c.shift);
    EXPECT_EQ(h->bitpos, c.pos);
    EXPECT_EQ(h->complain_on_overflow, static_cast<unsigned int>(c.overflow));
    EXPECT_EQ(h->pc_relative, c.pcrel);
    EXPECT_EQ(h->partial_inplace, c.inplace);
    EXPECT_EQ(h->pcrel_offset, c.pcrel_offset);
    EXPECT_EQ(h->src_mask, c.src);
    EXPECT_EQ(h->dst_mask, c.dst);
  }
}

TEST(ArmHowto, SpecialFunctions)
{
  int without = 0;
  for (const reloc_howto &h : elf32_arm_howto_table_1) {
    if (h.name == nullptr)
      continue;
    switch (h.type) {
    case R_ARM_TLS_GOTDESC:
    case R_ARM_ZUN_VTINHERIT:
    case R_ARM_TLS_GD32:
    case R_ARM_TLS_IE32:
    case R_ARM_TLS_LE32:
      EXPECT_EQ(h.special_function, nullptr) << h.name;
      without++;
      break;
    case R_ARM_ZUN_VTENTRY:
      EXPECT_EQ(h.special_function, &_oxl_elf_rel_vtable_reloc_fn);
      break;
    default:
      EXPECT_EQ(h.special_function, &oxl_elf_generic_reloc) << h.name;
      break;
    }
  }
  EXPECT_EQ(without, 5);
  for (const reloc_howto &h : elf32_arm_howto_table_2)
    EXPECT_EQ(h.special_function, &oxl_elf_generic_reloc);
  for (const reloc_howto &h : elf32_arm_howto_table_3)
    EXPECT_EQ(h.special_function, &oxl_elf_generic_reloc);
}

TEST(ArmHowto, NameLookupIgnoresCaseAndSearchesAllTables)
{
  struct {
    const char *name;
    unsigned int type;
  } found[] = {
      {"R_ARM_ABS32", R_ARM_ABS32},          {"r_arm_abs32", R_ARM_ABS32},
      {"R_ARM_ZUN_VTENTRY", R_ARM_ZUN_VTENTRY}, {"R_ARM_IRELATIVE", R_ARM_IRELATIVE},
      {"r_arm_rbase", R_ARM_RBASE},          {"R_ARM_THM_ALU_ABS_G0_NC", R_ARM_THM_ALU_ABS_G0_NC},
  };
  for (auto &f : found) {
    reloc_howto *h = elf32_arm_reloc_name_lookup(nullptr, f.name);
    ASSERT_NE(h, nullptr) << f.name;
    EXPECT_EQ(h->type, f.type);
  }
  for (const char *name : {"", "R_ARM_", "R_ARM_ABS32 ", "R_ARM_99", "UNKNOWN"})
    EXPECT_EQ(elf32_arm_reloc_name_lookup(nullptr, name), nullptr) << name;
  EXPECT_EQ(elf32_arm_reloc_name_lookup(nullptr, nullptr), nullptr);
}

TEST(ArmHowto, GenericCodes)
{
  struct {
    int code;
    unsigned int type;
  } mapped[] = {
      {71, R_ARM_NONE},          {2, R_ARM_ABS32},           {9, R_ARM_REL32},
      {574, R_ARM_ABS12},        {566, R_ARM_CALL},          {599, R_ARM_PLT32},
      {1466, R_ARM_ZUN_VTINHERIT}, {1467, R_ARM_ZUN_VTENTRY}, {647, R_ARM_IRELATIVE},
      {648, R_ARM_THM_ALU_ABS_G0_NC}, {651, R_ARM_THM_ALU_ABS_G3_NC}, {592, R_ARM_FUNCDESC_VALUE},
  };
  for (auto &m : mapped) {
    reloc_howto *h = elf32_arm_reloc_type_lookup(nullptr, code(m.code));
    ASSERT_NE(h, nullptr) << m.code;
    EXPECT_EQ(h->type, m.type) << m.code;
  }
  // Codes with no ARM meaning (64-bit, an ARM assembler-only code, the
  // constructor code) and codes outside the list give none, with no error.
  oxl_set_error(oxl_error_no_error);
  for (int c : {0, 1, 652, 677, 562, 2358, -1, 100000})
    EXPECT_EQ(elf32_arm_reloc_type_lookup(nullptr, code(c)), nullptr) << c;
  EXPECT_EQ(oxl_get_error(), oxl_error_no_error);
}

TEST(ArmHowto, InfoToHowto)
{
  reloc_entry entry{};
  elf_internal_rela rel{};
  rel.r_info = (5u << 8) | R_ARM_CALL;
  ASSERT_TRUE(elf32_arm_info_to_howto(nullptr, &entry, &rel));
  ASSERT_NE(entry.howto, nullptr);
  EXPECT_EQ(entry.howto->type, static_cast<unsigned int>(R_ARM_CALL));

  // An empty row is no error.
  rel.r_info = 120;
  std::string err = capture_stderr([&] { EXPECT_TRUE(elf32_arm_info_to_howto(nullptr, &entry, &rel)); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(entry.howto->name, nullptr);

  oxl_test::MemFile m{"x"};
  oxl *abfd = oxl_test::open_memfile(m, nullptr, "bad.o");
  ASSERT_NE(abfd, nullptr);
  oxl_set_error_program_name("t");
  rel.r_info = (1u << 8) | 0x88;
  err = capture_stderr([&] { EXPECT_FALSE(elf32_arm_info_to_howto(abfd, &entry, &rel)); });
  oxl_set_error_program_name(nullptr);
  EXPECT_EQ(entry.howto, nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  EXPECT_EQ(err, "t: bad.o: unsupported relocation type 0x88\n");
  oxl_close(abfd);
}

TEST(ArmHowto, Abs12Field)
{
  for (oxl_endian order : {OXL_ENDIAN_LITTLE, OXL_ENDIAN_BIG}) {
    oxl_target t = oxl_test::make_target("abs12");
    t.byteorder = order;
    t.data_get_32 = order == OXL_ENDIAN_BIG ? oxl_getb32 : oxl_getl32;
    t.data_put_32 = order == OXL_ENDIAN_BIG ? oxl_putb32 : oxl_putl32;
    oxl h{};
    h.target = &t;
    oxl_byte word[4];
    t.data_put_32(0xe59f1000, word);
    EXPECT_EQ(elf32_arm_abs12_reloc(&h, word, 0xfff), RELOC_STATUS_OK);
    EXPECT_EQ(t.data_get_32(word), 0xe59f1fffu);
    EXPECT_EQ(elf32_arm_abs12_reloc(&h, word, 0x1000), RELOC_STATUS_OVERFLOW);
    EXPECT_EQ(t.data_get_32(word), 0xe59f1fffu);
    EXPECT_EQ(elf32_arm_abs12_reloc(&h, word, 0x123), RELOC_STATUS_OK);
    EXPECT_EQ(t.data_get_32(word), 0xe59f1123u);
  }
}

}  // namespace
