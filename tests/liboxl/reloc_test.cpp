// The relocation engine: field widths and byte orders, the overflow
// rules, the application routines with and without an output handle,
// range checks, the two built-in howtos, the code names and the stubs.

#include "link_fake.h"

#include <set>

using namespace link_fake;
using namespace std::string_literals;
using oxl_test::capture_stderr;

namespace {

// A handle of the fake target with one section of the given bytes.
struct Image {
  World world;
  oxl *abfd;
  asection *sec;
  asymbol *sym;    // a symbol at 0x10 in .text
  asymbol *undef;  // an undefined one
  asymbol *weak_undef;
  explicit Image(const std::string &bytes, bool big = false, oxl_vma text_vma = 0x1000) : world(big)
  {
    Obj o;
    o.sec(".text", OXL_SEC_CODE | OXL_SEC_ALLOC, std::string(0x40, '\0'), text_vma)
        .sec(".data", OXL_SEC_DATA | OXL_SEC_ALLOC, bytes, 0x2000)
        .sym("t", OXL_SYM_GLOBAL, ".text", 0x10)
        .sym("u", OXL_SYM_GLOBAL, "*UND*")
        .sym("w", OXL_SYM_WEAK, "*UND*");
    abfd = world.open(o);
    sec = oxl_get_section_by_name(abfd, ".data");
    // Each section is its own output section, as when a section image is
    // relocated.
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      oxl_section_link(s)->output_section = s;
    std::vector<asymbol *> &syms = data_of(abfd).syms;
    sym = syms[0];
    undef = syms[1];
    weak_undef = syms[2];
  }
};

reloc_entry entry_for(asymbol **slot, oxl_vma address, unsigned int howto, oxl_vma addend = 0)
{
  return reloc_entry{slot, address, addend, &howtos()[howto]};
}

TEST(RelocOverflow, RulesOnAnEightBitField)
{
  struct {
    overflow_complaint rule;
    int64_t value;
    reloc_status want;
  } cases[] = {
      {OVERFLOW_BITFIELD, -256, RELOC_STATUS_OK},      {OVERFLOW_BITFIELD, 255, RELOC_STATUS_OK},
      {OVERFLOW_BITFIELD, 256, RELOC_STATUS_OVERFLOW}, {OVERFLOW_BITFIELD, -257, RELOC_STATUS_OVERFLOW},
      {OVERFLOW_SIGNED, -128, RELOC_STATUS_OK},        {OVERFLOW_SIGNED, 127, RELOC_STATUS_OK},
      {OVERFLOW_SIGNED, 128, RELOC_STATUS_OVERFLOW},   {OVERFLOW_SIGNED, -129, RELOC_STATUS_OVERFLOW},
      {OVERFLOW_UNSIGNED, 0, RELOC_STATUS_OK},         {OVERFLOW_UNSIGNED, 255, RELOC_STATUS_OK},
      {OVERFLOW_UNSIGNED, 256, RELOC_STATUS_OVERFLOW}, {OVERFLOW_UNSIGNED, -1, RELOC_STATUS_OVERFLOW},
      {OVERFLOW_DONT, 1 << 20, RELOC_STATUS_OK},
  };
  for (const auto &c : cases)
    EXPECT_EQ(oxl_check_overflow(c.rule, 8, 0, 32, static_cast<oxl_vma>(c.value)), c.want) << c.rule << " " << c.value;
  // Shifted values: a 24-bit signed word offset reaches +-32 MiB; values
  // that wrap around a 32-bit address are accepted.
  EXPECT_EQ(oxl_check_overflow(OVERFLOW_SIGNED, 24, 2, 32, 0x01fffffc), RELOC_STATUS_OK);
  EXPECT_EQ(oxl_check_overflow(OVERFLOW_SIGNED, 24, 2, 32, 0x02000000), RELOC_STATUS_OVERFLOW);
  EXPECT_EQ(oxl_check_overflow(OVERFLOW_SIGNED, 24, 2, 32, static_cast<oxl_vma>(-0x02000000)), RELOC_STATUS_OK);
  EXPECT_EQ(oxl_check_overflow(OVERFLOW_BITFIELD, 32, 0, 32, 0xffffffffULL), RELOC_STATUS_OK);
  // Bits above the address width do not count; with a 64-bit address they do.
  EXPECT_EQ(oxl_check_overflow(OVERFLOW_BITFIELD, 32, 0, 32, 0x100000000ULL), RELOC_STATUS_OK);
  EXPECT_EQ(oxl_check_overflow(OVERFLOW_BITFIELD, 32, 0, 64, 0x100000000ULL), RELOC_STATUS_OVERFLOW);
}

TEST(RelocFields, SizesAndRange)
{
  const unsigned int widths[] = {1, 2, 4, 0, 8, 3};
  for (unsigned int code = 0; code < 6; code++) {
    reloc_howto h{};
    h.size = code;
    EXPECT_EQ(oxl_get_reloc_size(&h), widths[code]) << code;
  }
  Image im(std::string(16, '\0'));
  const reloc_howto *abs32 = &howtos()[R_ABS32];
  const reloc_howto *none = &howtos()[R_NONE];
  EXPECT_TRUE(oxl_reloc_offset_in_range(abs32, im.abfd, im.sec, 12));
  EXPECT_FALSE(oxl_reloc_offset_in_range(abs32, im.abfd, im.sec, 13));
  EXPECT_FALSE(oxl_reloc_offset_in_range(abs32, im.abfd, im.sec, ~oxl_size_type{0} - 1));
  EXPECT_TRUE(oxl_reloc_offset_in_range(none, im.abfd, im.sec, 16));
  EXPECT_FALSE(oxl_reloc_offset_in_range(none, im.abfd, im.sec, 17));
  // The raw size bounds a read handle's fields while it is set.
  oxl_section_link(im.sec)->rawsize = 8;
  EXPECT_FALSE(oxl_reloc_offset_in_range(abs32, im.abfd, im.sec, 8));
  oxl_section_link(im.sec)->rawsize = 0;
}

TEST(RelocFields, ContentsFieldsOfEveryWidthInBothOrders)
{
  const oxl_byte src[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a};
  const struct {
    unsigned int width;
    uint64_t little, big;
  } cases[] = {
      {1, 0x02, 0x02},
      {2, 0x0302, 0x0203},
      {3, 0x040302, 0x020304},
      {4, 0x05040302, 0x02030405},
      {5, 0x0605040302, 0x0203040506},
      {8, 0x0908070605040302, 0x0203040506070809},
  };
  for (const auto &c : cases) {
    for (const bool big : {false, true}) {
      oxl_byte buf[10];
      memcpy(buf, src, sizeof buf);
      oxl_contents in{buf, sizeof buf, big};
      uint64_t v = 1;
      ASSERT_TRUE(in.get(1, c.width, &v));
      EXPECT_EQ(v, big ? c.big : c.little) << c.width << big;
      // Written back into zeroes: the field's bytes and none around them.
      oxl_byte out[10] = {};
      oxl_contents o{out, sizeof out, big};
      ASSERT_TRUE(o.put(1, c.width, c.width < 8 ? v | uint64_t{0xee} << 56 : v));
      for (unsigned int i = 0; i < sizeof out; i++)
        EXPECT_EQ(out[i], i >= 1 && i <= c.width ? src[i] : 0) << c.width << big << i;
      // A field past the end is refused and reads as 0.
      EXPECT_FALSE(in.get(11 - c.width, c.width, &v));
      EXPECT_EQ(v, 0u);
      EXPECT_FALSE(o.put(11 - c.width, c.width, 0xff));
    }
  }
}

TEST(RelocPerform, FieldsByHowto)
{
  struct {
    unsigned int howto;
    bool big;
    std::string before;
    oxl_vma addend;
    std::string after;
    reloc_status status;
  } cases[] = {
      // t is at 0x1010; the field holds an addend of 4.
      {R_ABS32, false, "\x04\0\0\0"s, 0, "\x14\x10\0\0"s, RELOC_STATUS_OK},
      {R_ABS32, true, "\0\0\0\x04"s, 0, "\0\0\x10\x14"s, RELOC_STATUS_OK},
      {R_ABS32_RELA, false, "\xff\xff\xff\xff"s, 8, "\x18\x10\0\0"s, RELOC_STATUS_OK},
      {R_ABS16, false, "\x01\x00"s, 0, "\x11\x10"s, RELOC_STATUS_OK},
      {R_ABS16, true, "\xf0\x00"s, 0, "\x00\x10"s, RELOC_STATUS_OK},
      {R_ABS24, false, "\0\0\0\x77"s, 0, "\x10\x10\0\x77"s, RELOC_STATUS_OK},
      {R_ABS24, true, "\0\0\x01\x77"s, 0, "\0\x10\x11\x77"s, RELOC_STATUS_OK},
      {R_ABS64, true, "\0\0\0\0\0\0\0\x01"s, 0, "\0\0\0\0\0\0\x10\x11"s, RELOC_STATUS_OK},
      // The value goes at bit 4 of a 16-bit field; other bits stay.
      {R_NIBBLE, false, "\x0f\xf0"s, 0x10 - 0x1010ULL, "\x0f\xf1"s, RELOC_STATUS_OK},
      {R_NEGATED, false, "\0\0\0\0"s, 0, "\xf0\xef\xff\xff"s, RELOC_STATUS_OK},
      {R_ABS8, false, "\x00"s, 0x80 - 0x1010ULL, "\x80"s, RELOC_STATUS_OVERFLOW},
      {R_NONE, false, "\xaa"s, 0, "\xaa"s, RELOC_STATUS_OK},
  };
  for (const auto &c : cases) {
    Image im(c.before + std::string(8, '\0'), c.big);
    std::string data = c.before + std::string(8, '\0');
    reloc_entry e = entry_for(&im.sym, 0, c.howto, c.addend);
    char *msg = nullptr;
    EXPECT_EQ(oxl_perform_relocation(im.abfd, &e, data.data(), im.sec, nullptr, &msg), c.status) << c.howto;
    EXPECT_EQ(data.substr(0, c.after.size()), c.after) << c.howto << (c.big ? " big" : " little");
  }
}

TEST(RelocPerform, PcRelativeBranch)
{
  // A branch at .data+4 (0x2004) to t (0x1010): a word offset from the
  // field, in the low 24 bits; the top byte (the condition) stays.
  Image im(std::string(8, '\0'));
  std::string data = "\0\0\0\0\xff\xff\xff\xea"s;
  reloc_entry e = entry_for(&im.sym, 4, R_BRANCH24, static_cast<oxl_vma>(-8));
  oxl_section_link(im.sec)->output_section = im.sec;
  char *msg = nullptr;
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &e, data.data(), im.sec, nullptr, &msg), RELOC_STATUS_OK);
  // (0x1010 - 8 - 0x2000 - 4) >> 2 = -0x3ff, plus the field's -1.
  uint32_t field = static_cast<uint32_t>(oxl_getl32(data.data() + 4));
  EXPECT_EQ(field, 0xeafffc00u);
}

TEST(RelocPerform, UndefinedOutOfRangeAndMissingHowto)
{
  Image im(std::string(8, '\0'));
  std::string data(8, '\x11');
  char *msg = nullptr;
  reloc_entry e = entry_for(&im.undef, 0, R_ABS32_RELA, 5);
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &e, data.data(), im.sec, nullptr, &msg), RELOC_STATUS_UNDEFINED);
  // Applied all the same, with the value 0.
  EXPECT_EQ(oxl_getl32(data.data()), 5u);
  reloc_entry w = entry_for(&im.weak_undef, 4, R_ABS32_RELA);
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &w, data.data(), im.sec, nullptr, &msg), RELOC_STATUS_OK);

  std::string before = data;
  reloc_entry far = entry_for(&im.sym, 5, R_ABS32);
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &far, data.data(), im.sec, nullptr, &msg), RELOC_STATUS_OUT_OF_RANGE);
  reloc_entry huge = entry_for(&im.sym, ~oxl_vma{0} - 1, R_ABS32);
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &huge, data.data(), im.sec, nullptr, &msg), RELOC_STATUS_OUT_OF_RANGE);
  reloc_entry nohowto{&im.sym, 0, 0, nullptr};
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &nohowto, data.data(), im.sec, nullptr, &msg), RELOC_STATUS_UNDEFINED);
  EXPECT_EQ(data, before);

  // A special function decides for itself; CONTINUE goes on.
  for (reloc_status s : {RELOC_STATUS_DANGEROUS, RELOC_STATUS_NOT_SUPPORTED}) {
    reloc_entry sp = entry_for(&im.sym, 0, R_SPECIAL, s);
    EXPECT_EQ(oxl_perform_relocation(im.abfd, &sp, data.data(), im.sec, nullptr, &msg), s);
    EXPECT_STREQ(msg, "dangerous");
  }
  reloc_entry cont = entry_for(&im.sym, 0, R_SPECIAL, RELOC_STATUS_CONTINUE);
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &cont, data.data(), im.sec, nullptr, &msg), RELOC_STATUS_OK);
  EXPECT_EQ(oxl_getl32(data.data()), 0x1010u + RELOC_STATUS_CONTINUE);
}

TEST(RelocPerform, WithOutputHandle)
{
  Image im(std::string(8, '\0'));
  oxl *out = im.world.output();
  asection *os = oxl_make_section(out, ".data");
  os->vma = 0x8000;
  oxl_section_link(im.sec)->output_section = os;
  oxl_section_link(im.sec)->output_offset = 0x20;
  asection *text = oxl_get_section_by_name(im.abfd, ".text");
  oxl_section_link(text)->output_section = os;
  oxl_section_link(text)->output_offset = 0x100;
  char *msg = nullptr;

  // Addend in the entry: the contents stay, the entry carries the value.
  std::string data(8, '\x33');
  reloc_entry rela = entry_for(&im.sym, 4, R_ABS32_RELA, 1);
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &rela, data.data(), im.sec, out, &msg), RELOC_STATUS_OK);
  EXPECT_EQ(rela.address, 0x24u);
  EXPECT_EQ(rela.addend, 0x10u + 0x100 + 1);
  EXPECT_EQ(data, std::string(8, '\x33'));

  // Addend in place: the field is updated with the section-relative value.
  data.assign(8, '\0');
  reloc_entry rel = entry_for(&im.sym, 0, R_ABS32, 0);
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &rel, data.data(), im.sec, out, &msg), RELOC_STATUS_OK);
  EXPECT_EQ(rel.address, 0x20u);
  EXPECT_EQ(oxl_getl32(data.data()), 0x8000u + 0x100 + 0x10);

  // An absolute symbol only moves the entry.
  asymbol *abs = oxl_section_symbol_peek(oxl_abs_section_ptr);
  reloc_entry a = entry_for(&abs, 4, R_ABS32, 7);
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &a, data.data(), im.sec, out, &msg), RELOC_STATUS_OK);
  EXPECT_EQ(a.address, 0x24u);
  EXPECT_EQ(a.addend, 7u);
  EXPECT_EQ(oxl_getl32(data.data() + 4), 0u);

  // An undefined symbol is no error in a relocatable link.
  reloc_entry u = entry_for(&im.undef, 0, R_ABS32_RELA);
  EXPECT_EQ(oxl_perform_relocation(im.abfd, &u, data.data(), im.sec, out, &msg), RELOC_STATUS_OK);
}

TEST(RelocInstall, WritesThroughTheDataWindow)
{
  Image im(std::string(16, '\0'));
  oxl_section_link(im.sec)->output_section = im.sec;
  char *msg = nullptr;
  // The buffer holds the section from offset 8 on.
  std::string window(8, '\0');
  reloc_entry e = entry_for(&im.sym, 12, R_ABS32, 2);
  EXPECT_EQ(oxl_install_relocation(im.abfd, &e, window.data(), 8, im.sec, &msg), RELOC_STATUS_OK);
  EXPECT_EQ(e.addend, 0x1012u);
  EXPECT_EQ(oxl_getl32(window.data() + 4), 0x1012u);
  // A field before the window or past the section is refused untouched.
  reloc_entry before = entry_for(&im.sym, 4, R_ABS32);
  EXPECT_EQ(oxl_install_relocation(im.abfd, &before, window.data(), 8, im.sec, &msg), RELOC_STATUS_OUT_OF_RANGE);
  reloc_entry past = entry_for(&im.sym, 14, R_ABS32);
  EXPECT_EQ(oxl_install_relocation(im.abfd, &past, window.data(), 8, im.sec, &msg), RELOC_STATUS_OUT_OF_RANGE);
  // Without the addend in place, only the entry changes.
  reloc_entry rela = entry_for(&im.sym, 8, R_ABS32_RELA, 3);
  EXPECT_EQ(oxl_install_relocation(im.abfd, &rela, window.data(), 8, im.sec, &msg), RELOC_STATUS_OK);
  EXPECT_EQ(rela.addend, 0x13u);
  EXPECT_EQ(oxl_getl32(window.data()), 0u);
}

TEST(RelocContents, RelocateContentsAndFinalLinkRelocate)
{
  Image im(std::string(16, '\0'));
  oxl_byte buf[4] = {0xff, 0xff, 0xff, 0xff};  // an addend of -1
  // A signed field: -1 + 0x7fffffff fits; the sum of two positives that
  // turns negative does not.
  const oxl_contents word = oxl_contents_of(im.abfd, buf, sizeof buf);
  EXPECT_EQ(_oxl_relocate_contents(&howtos()[R_PC32], im.abfd, 0x7fffffff, word, 0), RELOC_STATUS_OK);
  EXPECT_EQ(oxl_getl32(buf), 0x7ffffffeu);
  EXPECT_EQ(_oxl_relocate_contents(&howtos()[R_PC32], im.abfd, 2, word, 0), RELOC_STATUS_OVERFLOW);
  // Written even when it overflows.
  EXPECT_EQ(oxl_getl32(buf), 0x80000000u);
  oxl_byte h[2] = {0xff, 0x00};
  EXPECT_EQ(_oxl_relocate_contents(&howtos()[R_ABS16], im.abfd, 0xff01, oxl_contents_of(im.abfd, h, 2), 0),
            RELOC_STATUS_OVERFLOW);
  // A field that does not lie in the contents is refused untouched.
  EXPECT_EQ(_oxl_relocate_contents(&howtos()[R_PC32], im.abfd, 1, word, 1), RELOC_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(oxl_getl32(buf), 0x80000000u);

  // pc-relative: value + addend - (output address + offset) - address.
  asection *os = oxl_make_section(im.abfd, ".out");
  os->vma = 0x3000;
  oxl_section_link(im.sec)->output_section = os;
  oxl_section_link(im.sec)->output_offset = 0x10;
  oxl_byte contents[16] = {};
  EXPECT_EQ(_oxl_final_link_relocate(&howtos()[R_PC32], im.abfd, im.sec, contents, 4, 0x4000, 8), RELOC_STATUS_OK);
  EXPECT_EQ(oxl_getl32(contents + 4), 0x4000u + 8 - 0x3010 - 4);
  EXPECT_EQ(_oxl_final_link_relocate(&howtos()[R_PC32], im.abfd, im.sec, contents, 13, 0, 0),
            RELOC_STATUS_OUT_OF_RANGE);
}

TEST(RelocContents, ClearContents)
{
  Image im(std::string(8, '\0'));
  oxl_byte buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(_oxl_clear_contents(&howtos()[R_ABS16], im.abfd, im.sec, buf, 2), RELOC_STATUS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 8), "\x01\x02\0\0\x05\x06\x07\x08"s);
  EXPECT_EQ(_oxl_clear_contents(&howtos()[R_ABS32], im.abfd, im.sec, buf, 6), RELOC_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(buf[6], 7);
  // In a range list a cleared entry reads 1, not the list's end.
  im.sec->name = ".debug_ranges";
  EXPECT_EQ(_oxl_clear_contents(&howtos()[R_ABS32], im.abfd, im.sec, buf, 4), RELOC_STATUS_OK);
  EXPECT_EQ(oxl_getl32(buf + 4), 1u);
  EXPECT_EQ(_oxl_clear_contents(&howtos()[R_NIBBLE], im.abfd, im.sec, buf, 0), RELOC_STATUS_OK);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x00);
}

TEST(RelocCodes, NamesAndNumbers)
{
  struct {
    int code;
    const char *name;
  } cases[] = {
      {0, "@@uninitialized@@"},
      {1, "OXL_RELOC_64"},
      {71, "OXL_RELOC_NONE"},
      {562, "OXL_RELOC_CTOR"},
      {563, "OXL_RELOC_ARM_PCREL_BRANCH"},
      {565, "OXL_RELOC_THUMB_PCREL_BLX"},
      {677, "OXL_RELOC_ARM_THUMB_SHIFT"},
      {871, "OXL_ARELOC_BFIN_1"},
      {1466, "OXL_RELOC_VTABLE_INHERIT"},
      {1750, "OXL_RELOC_RELC"},
      {38, "OXL_RELOC_68K_1"},
      {1568, "OXL_RELOC_M68HC12_2"},
      {2358, "@@overflow: OXL_RELOC_UNUSED@@"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(oxl_get_reloc_code_name(static_cast<oxl_reloc_code_real>(c.code)), c.name) << c.code;
  EXPECT_EQ(oxl_get_reloc_code_name(static_cast<oxl_reloc_code_real>(2359)), nullptr);
  EXPECT_EQ(oxl_get_reloc_code_name(static_cast<oxl_reloc_code_real>(-1)), nullptr);
  EXPECT_EQ(OXL_RELOC_ARM_MOVW, 581);
  EXPECT_EQ(OXL_RELOC_VTABLE_ENTRY, 1467);
  // Every name is distinct.
  std::set<std::string> seen;
  for (int c = 0; c <= 2358; c++)
    EXPECT_TRUE(seen.insert(oxl_get_reloc_code_name(static_cast<oxl_reloc_code_real>(c))).second) << c;
}

TEST(RelocLookups, DefaultLookupAndStubs)
{
  Image im(std::string(4, '\0'));
  reloc_howto *ctor = oxl_reloc_type_lookup(im.abfd, OXL_RELOC_CTOR);
  ASSERT_NE(ctor, nullptr);
  EXPECT_STREQ(ctor->name, "VRT32");
  EXPECT_EQ(oxl_get_reloc_size(ctor), 4u);
  EXPECT_TRUE(ctor->pcrel_offset);
  EXPECT_EQ(oxl_reloc_name_lookup(im.abfd, "R_ABS16"), &howtos()[R_ABS16]);
  std::string err = capture_stderr([&] { EXPECT_EQ(oxl_reloc_type_lookup(im.abfd, OXL_RELOC_HI22), nullptr); });
  EXPECT_NE(err.find("assertion fail"), std::string::npos);
  EXPECT_STREQ(oxl_empty_howto.name, "unused");
  EXPECT_EQ(oxl_empty_howto.dst_mask, 0u);

  oxl_set_error(oxl_error_no_error);
  EXPECT_EQ(_oxl_norelocs_oxl_reloc_type_lookup(im.abfd, OXL_RELOC_32), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  EXPECT_EQ(_oxl_nodynamic_canonicalize_dynamic_reloc(im.abfd, nullptr, nullptr), -1);

  err = capture_stderr([&] { EXPECT_FALSE(_oxl_unrecognized_reloc(im.abfd, im.sec, 0x99)); });
  EXPECT_NE(err.find("in.o: unrecognized relocation type 0x99 in section `.data'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("is this version of the linker - (ZUN Korvel) 2.32 - out of date ?\n"), std::string::npos);
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
}

TEST(RelocLookups, LinkTimeStubs)
{
  Image im(std::string(4, '\0'));
  oxl_link_callbacks cb = recording_callbacks();
  oxl_link_info info{};
  info.link_callbacks = &cb;
  events().clear();
  bool again = true;
  EXPECT_TRUE(oxl_generic_relax_section(im.abfd, im.sec, &info, &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(events().empty());
  info.output_kind = output_relocatable;
  again = true;
  EXPECT_TRUE(oxl_generic_relax_section(im.abfd, im.sec, &info, &again));
  EXPECT_FALSE(again);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], "einfo %P%F: --relax and -r may not be used together\n");
  EXPECT_TRUE(oxl_generic_lookup_section_flags(&info, nullptr, im.sec));
  int dummy = 0;
  std::string err = capture_stderr(
      [&] { EXPECT_FALSE(oxl_generic_lookup_section_flags(&info, reinterpret_cast<flag_info *>(&dummy), im.sec)); });
  EXPECT_NE(err.find("INPUT_SECTION_FLAGS are not supported\n"), std::string::npos);
  events().clear();
}

}  // namespace
