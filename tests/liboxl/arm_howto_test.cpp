// ARM relocation descriptors: which types have one, what a descriptor does
// to a field, the lookups by name and generic code, the relocation-entry
// hook and the R_ARM_ABS12 field writer.
#include "testutil.h"

#include "elf32-arm.h"

#include <string>

namespace {

using oxl_test::capture_stderr;

// The tests call the ARM descriptor functions directly and check what comes back: a descriptor or
// null, a status, the changed bytes, the error code or the printed message. Most lookups pass a
// null file, and an open file is used only where a section or a file name in a message is needed.
// Each test builds its own inputs, but the last error and the program name are shared by the whole
// process, so tests set them before relying on them.
oxl_reloc_code_real code(int n)
{
  return static_cast<oxl_reloc_code_real>(n);
}

TEST(ArmHowto, TypesWithAndWithoutDescriptors)
{
  // The numbers sit at the edges of the gaps: 135 has a descriptor and 136 has none, 159 has none
  // and 160 has one, and likewise at 167/168, 251/252 and 255/256.
  for (unsigned int t : {136u, 159u, 168u, 251u, 256u, 0x1000u, 0xffffffffu})
    EXPECT_EQ(elf32_arm_howto_from_type(t), nullptr) << t;
  for (unsigned int t : {0u, 135u, 160u, 167u, 252u, 255u}) {
    const reloc_howto *h = elf32_arm_howto_from_type(t);
    ASSERT_NE(h, nullptr) << t;
    EXPECT_EQ(h->type, t);
    EXPECT_NE(h->name, nullptr);
  }
}

// What a descriptor does to a field: the value, its shift, place, mask and
// overflow rule, through the final-link relocation of the engine.  The
// section lies at 0x8000 and is its own output section.
TEST(ArmHowto, FieldsAreRelocatedByTheirDescriptors)
{
  struct {
    unsigned int type;
    oxl_vma address, value;
    int64_t addend;
    std::string before, after;
    reloc_status status;
  } cases[] = {
      {R_ARM_ABS16, 0, 0x1234, 1, "\x00\x00", "\x35\x12", RELOC_STATUS_OK},
      {R_ARM_ABS16, 0, 0x12345, 0, "\x00\x00", "\x45\x23", RELOC_STATUS_OVERFLOW},
      {R_ARM_ABS32, 0, 0x8000, 4, "\x10\x00\x00\x00", "\x14\x80\x00\x00", RELOC_STATUS_OK},
      // A BL at 0x8004 to 0x8100: (0x8100 - 8 - 0x8004) / 4 in the low 24 bits.
      {R_ARM_PC24, 4, 0x8100, -8, "\x00\x00\x00\xeb", "\x3d\x00\x00\xeb", RELOC_STATUS_OK},
      // Bit 31 of a PREL31 word is not the field's.
      {R_ARM_PREL31, 8, 0x9000, 0, "\x00\x00\x00\x80", "\xf8\x0f\x00\x80", RELOC_STATUS_OK},
      {R_ARM_ABS8, 16, 0x12, 0, "\x00", "", RELOC_STATUS_OUT_OF_RANGE},
  };
  oxl_test::MemFile m{"x"};
  oxl *abfd = oxl_test::open_memfile(m, "elf32-littlearm");
  ASSERT_NE(abfd, nullptr);
  asection *text = oxl_make_section(abfd, ".text");
  ASSERT_NE(text, nullptr);
  text->vma = 0x8000;
  text->size = 16;
  // A PC-relative result needs the field's final address. With the section as its own output,
  // offset 8 is at 0x8008, so the PREL31 case gives 0x9000 - 0x8008 = 0xff8.
  oxl_section_link(text)->output_section = text;
  for (const auto &c : cases) {
    const reloc_howto *h = elf32_arm_howto_from_type(c.type);
    ASSERT_NE(h, nullptr) << c.type;
    std::string contents(16, '\0');
    // std::string::replace throws if its position is past the end, so the clamp lets a case name
    // such an address.
    contents.replace(std::min<size_t>(c.address, 16), c.before.size(), c.before);
    auto *bytes = reinterpret_cast<oxl_byte *>(contents.data());
    // A negative addend wraps to a large unsigned value and still subtracts, modulo the width of
    // oxl_vma. The ABS32 case also counts what the field held: 0x8000 + 4 + 0x10 = 0x8014, low
    // byte first.
    EXPECT_EQ(_oxl_final_link_relocate(h, abfd, text, bytes, c.address, c.value, static_cast<oxl_vma>(c.addend)),
              c.status)
        << h->name;
    // An overflowing case is still compared, because the truncated value is written: 0x12345
    // leaves 0x2345.
    if (c.status != RELOC_STATUS_OUT_OF_RANGE) {
      EXPECT_EQ(contents.substr(c.address, c.after.size()), c.after) << h->name;
    }
  }
  oxl_close(abfd);
}

TEST(ArmHowto, NameLookupIgnoresCaseAndSearchesAllTables)
{
  struct {
    const char *name;
    unsigned int type;
  } found[] = {
      {"R_ARM_ABS32", R_ARM_ABS32},
      {"r_arm_abs32", R_ARM_ABS32},
      {"R_ARM_ZUN_VTENTRY", R_ARM_ZUN_VTENTRY},
      {"R_ARM_IRELATIVE", R_ARM_IRELATIVE},
      {"r_arm_rbase", R_ARM_RBASE},
      {"R_ARM_THM_ALU_ABS_G0_NC", R_ARM_THM_ALU_ABS_G0_NC},
  };
  for (auto &f : found) {
    reloc_howto *h = elf32_arm_reloc_name_lookup(nullptr, f.name);
    ASSERT_NE(h, nullptr) << f.name;
    EXPECT_EQ(h->type, f.type);
  }
  // Only a whole name matches; a bare prefix or a trailing space is enough to miss.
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
      {71, R_ARM_NONE},
      {2, R_ARM_ABS32},
      {9, R_ARM_REL32},
      {574, R_ARM_ABS12},
      {566, R_ARM_CALL},
      {599, R_ARM_PLT32},
      {1466, R_ARM_ZUN_VTINHERIT},
      {1467, R_ARM_ZUN_VTENTRY},
      {647, R_ARM_IRELATIVE},
      {648, R_ARM_THM_ALU_ABS_G0_NC},
      {651, R_ARM_THM_ALU_ABS_G3_NC},
      {592, R_ARM_FUNCDESC_VALUE},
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
  // This holds only because the error was cleared before the loop.
  EXPECT_EQ(oxl_get_error(), oxl_error_no_error);
}

TEST(ArmHowto, InfoToHowto)
{
  reloc_entry entry{};
  elf_internal_rela rel{};
  // The low 8 bits of r_info are the type and the symbol index, here 5, lies above them.
  rel.r_info = (5u << 8) | R_ARM_CALL;
  ASSERT_TRUE(elf32_arm_info_to_howto(nullptr, &entry, &rel));
  ASSERT_NE(entry.howto, nullptr);
  EXPECT_EQ(entry.howto->type, static_cast<unsigned int>(R_ARM_CALL));

  // An empty row is no error.
  rel.r_info = 120;
  std::string err = capture_stderr([&] { EXPECT_TRUE(elf32_arm_info_to_howto(nullptr, &entry, &rel)); });
  EXPECT_EQ(err, "");
  // The call succeeds with a descriptor whose name is null, so success alone does not make the
  // name printable.
  EXPECT_EQ(entry.howto->name, nullptr);

  oxl_test::MemFile m{"x"};
  oxl *abfd = oxl_test::open_memfile(m, nullptr, "bad.o");
  ASSERT_NE(abfd, nullptr);
  oxl_set_error_program_name("t");
  rel.r_info = (1u << 8) | 0x88;
  err = capture_stderr([&] { EXPECT_FALSE(elf32_arm_info_to_howto(abfd, &entry, &rel)); });
  oxl_set_error_program_name(nullptr);
  // The entry still held the descriptor of type 120, so null here shows that a failed call clears
  // it.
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
    // The accessors must agree with byteorder, or the test would read the word in another order
    // than the writer uses.
    t.data_get_32 = order == OXL_ENDIAN_BIG ? oxl_getb32 : oxl_getl32;
    t.data_put_32 = order == OXL_ENDIAN_BIG ? oxl_putb32 : oxl_putl32;
    oxl h{};
    h.target = &t;
    oxl_byte word[4];
    t.data_put_32(0xe59f1000, word);
    const oxl_contents field = oxl_contents_of(&h, word, sizeof word);
    EXPECT_EQ(elf32_arm_abs12_reloc(field, 0, 0xfff), RELOC_STATUS_OK);
    EXPECT_EQ(t.data_get_32(word), 0xe59f1fffu);
    EXPECT_EQ(elf32_arm_abs12_reloc(field, 0, 0x1000), RELOC_STATUS_OVERFLOW);
    // 0x1000 needs 13 bits, and the refused write leaves the earlier 0xfff in place.
    EXPECT_EQ(t.data_get_32(word), 0xe59f1fffu);
    EXPECT_EQ(elf32_arm_abs12_reloc(field, 0, 0x123), RELOC_STATUS_OK);
    // The new value replaces the old field; merging 0x123 into 0xfff would have left 0xfff.
    EXPECT_EQ(t.data_get_32(word), 0xe59f1123u);
    // Four bytes from offset 1 would end at 5, past the 4-byte contents.
    EXPECT_EQ(elf32_arm_abs12_reloc(field, 1, 0x123), RELOC_STATUS_OUT_OF_RANGE);
  }
}

}  // namespace
