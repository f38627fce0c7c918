// Relocated section contents: the generic reader with its reports, and
// the throw-away link that relocates the debug sections of relocatable
// objects (and leaves every other file alone).

#include "link_fake.h"

using namespace link_fake;
using namespace std::string_literals;

namespace {

// Reads section contents with their relocations applied, from small objects put together in
// memory, and compares the resulting words. The first group of tests calls the simple reader,
// which sets up a link of its own and must leave the handle as it found it. The second group calls
// the generic reader through ReaderLink, which lays out a real output section and compares the
// recorded reports with the expected ones. Both groups start from the same base object and name
// its symbols by index, so the order in which symbols are added there matters.
constexpr flagword CODE = OXL_SEC_CODE | OXL_SEC_ALLOC;
constexpr flagword DEBUG = OXL_SEC_DEBUGGING;

// A relocatable object: t at .text+0x10, u undefined, g in .gone.
Obj relocatable(flagword file_flags = OXL_FILE_HAS_RELOC)
{
  // Relocations refer to these symbols by position: "0" is t, "1" is u and "2" is g. New symbols
  // must go after them, or the tests would silently name other ones.
  Obj o;
  o.file_flags(file_flags)
      .sec(".text", CODE, std::string(8, '\0'))
      .sec(".text.x", CODE, std::string(0x20, '\0'))
      .sec(".gone", CODE, std::string(8, '\0'))
      .sym("t", OXL_SYM_GLOBAL, ".text.x", 0x10)
      .sym("u", OXL_SYM_GLOBAL, "*UND*")
      .sym("g", OXL_SYM_GLOBAL, ".gone", 4);
  return o;
}

// Reads little-endian, matching the le32 fields the objects are built from.
uint32_t word(const oxl_byte *p, size_t at)
{
  return static_cast<uint32_t>(oxl_getl32(p + at));
}

TEST(SimpleRelocated, DebugSectionsOfRelocatableObjects)
{
  World w;
  Obj o = relocatable();
  // An R_ABS32 entry adds to what the field already holds, while an R_ABS32_RELA entry takes its
  // addend from the entry and ignores the stored bytes.
  o.sec(".debug_info", DEBUG, le32(4) + le32(0) + le32(0xffffffff) + le32(0x77) + le32(0))
      .rel(".debug_info", 0, R_ABS32, "0")            // t + 4 in the field
      .rel(".debug_info", 4, R_ABS32, "@.text.x", 8)  // the section + 8
      .rel(".debug_info", 8, R_ABS32_RELA, "1", 5)    // undefined: dropped
      .rel(".debug_info", 12, R_ABS32, "2")           // in a discarded section: cleared
      .rel(".debug_info", 16, R_ABS32_RELA, "0", 1)
      .sec(".debug_ranges", DEBUG, le32(0x55) + le32(0x66))
      .rel(".debug_ranges", 0, R_ABS32, "1")
      .rel(".debug_ranges", 4, R_ABS32, "2");
  oxl *abfd = w.open(o);
  asection *info = oxl_get_section_by_name(abfd, ".debug_info");
  asection *ranges = oxl_get_section_by_name(abfd, ".debug_ranges");
  asection *gone = oxl_get_section_by_name(abfd, ".gone");
  // A section sent to the absolute section counts as discarded. This has to be set before the
  // read, and the read must keep it.
  oxl_section_link(gone)->output_section = oxl_abs_section_ptr;
  oxl *next = w.output("next");
  // A recognisable value in the input chain, so that the check below can tell whether the reader
  // put it back.
  abfd->link.next_input = next;

  oxl_byte *data = oxl_simple_get_relocated_section_contents(abfd, info, nullptr, nullptr);
  ASSERT_NE(data, nullptr);
  // The value of t, 0x10, plus the 4 stored in the field.
  EXPECT_EQ(word(data, 0), 0x14u);
  EXPECT_EQ(word(data, 4), 0x8u);
  // In a debug section an undefined symbol clears the field: neither the stored 0xffffffff nor the
  // addend 5 survives.
  EXPECT_EQ(word(data, 8), 0u);
  EXPECT_EQ(word(data, 12), 0u);
  // 0x10 for t plus the entry's addend 1.
  EXPECT_EQ(word(data, 16), 0x11u);
  // With no buffer passed in, the reader allocates one and the caller frees it. A buffer that is
  // passed in is itself the return value, as with buf below.
  free(data);

  oxl_byte buf[8];
  EXPECT_EQ(oxl_simple_get_relocated_section_contents(abfd, ranges, buf, nullptr), buf);
  // Cleared fields in .debug_ranges become 1 instead of 0, because a pair of zeros would end the
  // range list early.
  EXPECT_EQ(word(buf, 0), 1u);
  EXPECT_EQ(word(buf, 4), 1u);

  // The handle is as it was.
  EXPECT_EQ(abfd->link.next_input, next);
  EXPECT_FALSE(abfd->is_linker_output);
  EXPECT_EQ(oxl_output_section(gone), oxl_abs_section_ptr);
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    if (s != gone) {
      // The sections that had no output section before the call must not keep the temporary one.
      EXPECT_EQ(oxl_output_section(s), nullptr) << s->name;
    }
  abfd->link.next_input = nullptr;
}

TEST(SimpleRelocated, CodeSectionsResolveUndefinedToZero)
{
  World w;
  Obj o = relocatable();
  o.sec(".data", OXL_SEC_DATA | OXL_SEC_ALLOC, le32(0x1000) + le32(0))
      .rel(".data", 0, R_ABS32, "1")
      .rel(".data", 4, R_ABS32, "0");
  oxl *abfd = w.open(o);
  asection *data_sec = oxl_get_section_by_name(abfd, ".data");
  oxl_byte buf[8];
  ASSERT_EQ(oxl_simple_get_relocated_section_contents(abfd, data_sec, buf, nullptr), buf);
  // Outside debug sections an undefined symbol counts as 0 and the stored addend stays, so 0x1000
  // comes out unchanged and nothing is cleared.
  EXPECT_EQ(word(buf, 0), 0x1000u);
  EXPECT_EQ(word(buf, 4), 0x10u);
}

TEST(SimpleRelocated, OtherFilesAndSectionsAreReadAsTheyAre)
{
  // Being executable or dynamic is enough to rule relocation out, even with relocations present;
  // the last case has no relocation flag at all. The stored 4 comes back each time, not 0x14.
  for (flagword flags : {OXL_FILE_HAS_RELOC | OXL_FILE_EXEC, OXL_FILE_HAS_RELOC | OXL_FILE_DYNAMIC, 0u}) {
    World w;
    Obj o = relocatable(flags);
    o.sec(".debug_info", DEBUG, le32(4)).rel(".debug_info", 0, R_ABS32, "0");
    oxl *abfd = w.open(o);
    asection *info = oxl_get_section_by_name(abfd, ".debug_info");
    oxl_byte *data = oxl_simple_get_relocated_section_contents(abfd, info, nullptr, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(word(data, 0), 4u) << flags;
    free(data);
  }
  World w;
  // Here the file is relocatable but the section has no relocations. The s suffix gives a string
  // of exactly three bytes, which is the size of buf.
  oxl *abfd = w.open(relocatable().sec(".debug_str", DEBUG, "abc"s));
  oxl_byte buf[3];
  EXPECT_EQ(oxl_simple_get_relocated_section_contents(abfd, oxl_get_section_by_name(abfd, ".debug_str"), buf, nullptr),
            buf);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3), "abc");
}

TEST(SimpleRelocated, CallersSymbolTable)
{
  World w;
  Obj o = relocatable();
  o.sec(".debug_line", DEBUG, le32(0)).rel(".debug_line", 0, R_ABS32, "0", 2);
  oxl *abfd = w.open(o);
  // The caller's table decides what the entries name.
  asymbol other{};
  other.name = "other";
  other.section = oxl_abs_section_ptr;
  other.value = 0x500;
  other.flags = OXL_SYM_GLOBAL;
  // The table ends with a null pointer, as a canonical symbol table does. Index 0 now means other
  // and no longer t.
  asymbol *table[] = {&other, nullptr};
  oxl_byte buf[4];
  ASSERT_EQ(oxl_simple_get_relocated_section_contents(abfd, oxl_get_section_by_name(abfd, ".debug_line"), buf, table),
            buf);
  // 0x500 plus the addend 2; the file's own symbols would have given 0x12.
  EXPECT_EQ(word(buf, 0), 0x502u);
}

TEST(SimpleRelocated, BadRelocationsFail)
{
  // A 4-byte field at offset 2 ends at 6, past the 4 bytes of the section. The second offset is
  // two below the top of the address range, so adding 4 wraps round to 2, and a check on that sum
  // alone would let it through.
  struct {
    const char *what;
    oxl_vma offset;
    const char *sym;
  } cases[] = {
      {"past the end", 2, "0"},
      {"far past the end", ~oxl_vma{0} - 1, "0"},
      {"no symbol", 0, "-"},
      {"symbol index out of range", 0, "9"},
  };
  for (const auto &c : cases) {
    World w;
    Obj o = relocatable();
    o.sec(".debug_info", DEBUG, le32(0x12345678)).rel(".debug_info", c.offset, R_ABS32, c.sym);
    oxl *abfd = w.open(o);
    asection *info = oxl_get_section_by_name(abfd, ".debug_info");
    oxl_byte buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(oxl_simple_get_relocated_section_contents(abfd, info, buf, nullptr), nullptr) << c.what;
    // Without a buffer the one made inside is freed again (the sanitizer
    // tree checks).
    EXPECT_EQ(oxl_simple_get_relocated_section_contents(abfd, info, nullptr, nullptr), nullptr) << c.what;
    // The handle has to be restored on the failing path as well.
    EXPECT_FALSE(abfd->is_linker_output);
  }
}

// The generic reader inside a real link, with its reports.
struct ReaderLink {
  // Declared first and so destroyed last, after the link that works on its handles.
  World w;
  oxl *in;
  oxl *out;
  asection *sec;
  // Held by pointer because the output handle it needs is only known inside the constructor.
  std::unique_ptr<Link> link;
  oxl_link_order order{};
  explicit ReaderLink(const Obj &o, const char *section = ".data")
  {
    in = w.open(o);
    out = w.output();
    link = std::make_unique<Link>(out);
    sec = oxl_get_section_by_name(in, section);
    asection *os = oxl_make_section(out, section);
    os->vma = 0x4000;
    // All input sections share one output section. The one being read sits at offset 0 and the
    // others at 0x100, so a symbol's output address differs visibly from its input value.
    for (asection *s = in->sections; s != nullptr; s = s->next) {
      oxl_section_link(s)->output_section = os;
      oxl_section_link(s)->output_offset = s == sec ? 0 : 0x100;
    }
    order.type = LINK_ORDER_INDIRECT;
    order.size = sec->size;
    order.u.indirect.section = sec;
  }
  oxl_byte *read(oxl_byte *buf, bool relocatable = false)
  {
    // This fills in->outsymbols, which the next line passes on, so it has to come first.
    oxl_generic_link_read_symbols(in);
    return oxl_generic_get_relocated_section_contents(out, &link->info, &order, buf, relocatable, in->outsymbols);
  }
};

TEST(GenericRelocated, ReportsAndGoesOn)
{
  Obj o = relocatable();
  // For R_SPECIAL the addend is the status that the relocation returns. The R_ABS8 entry overflows
  // because t's output address, 0x4110, does not fit in one byte.
  o.sec(".data", OXL_SEC_DATA | OXL_SEC_ALLOC, std::string(20, '\0'))
      .rel(".data", 0, R_ABS32, "1")       // undefined
      .rel(".data", 4, R_ABS8, "0", 0x90)  // overflows
      .rel(".data", 8, R_SPECIAL, "0", RELOC_STATUS_DANGEROUS)
      .rel(".data", 12, R_SPECIAL, "0", 7)  // a value nothing knows
      .rel(".data", 16, R_ABS32, "0");
  ReaderLink r(o);
  oxl_byte buf[20] = {};
  // None of these four statuses stops the reader: it still returns the buffer and applies the last
  // entry.
  ASSERT_EQ(r.read(buf), buf);
  // Reports come in the order of the entries. An einfo event holds the bare format string, without
  // its arguments filled in.
  std::vector<std::string> want = {
      "undefined u in.o .data 0",
      "overflow t R_ABS8 90 4",
      "dangerous dangerous 8",
      "einfo %X%P: %pB(%pA): relocation \"%pR\" returns an unrecognized value %x\n",
  };
  EXPECT_EQ(events(), want);
  // t lies at 0x100 + 0x10 in the output section at 0x4000.
  EXPECT_EQ(word(buf, 16), 0x4110u);
}

TEST(GenericRelocated, HardFailures)
{
  struct {
    oxl_vma offset;
    unsigned int howto;
    const char *sym;
    oxl_vma addend;
    const char *report;
  } cases[] = {
      {2, R_ABS32, "0", 0, "einfo %X%P: %pB(%pA): relocation \"%pR\" goes out of range\n"},
      {0, R_SPECIAL, "0", RELOC_STATUS_NOT_SUPPORTED, "einfo %X%P: %pB(%pA): relocation \"%pR\" is not supported\n"},
      {0, R_ABS32, "-", 0, "einfo %X%P: %pB(%pA): error: relocation for offset %V has no value\n"},
  };
  for (const auto &c : cases) {
    Obj o = relocatable();
    o.sec(".data", OXL_SEC_DATA | OXL_SEC_ALLOC, le32(0)).rel(".data", c.offset, c.howto, c.sym, c.addend);
    ReaderLink r(o);
    EXPECT_EQ(r.read(nullptr), nullptr);
    // Each of these stops the read with a single report and a null result.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], c.report);
  }
}

TEST(GenericRelocated, RelocatableOutputCollectsTheEntries)
{
  Obj o = relocatable();
  o.sec(".data", OXL_SEC_DATA | OXL_SEC_ALLOC, le32(0) + le32(0))
      .rel(".data", 0, R_ABS32_RELA, "0", 1)
      .rel(".data", 4, R_ABS32_RELA, "1", 2);
  ReaderLink r(o);
  r.link->info.output_kind = output_relocatable;
  asection *os = oxl_output_section(r.sec);
  // The reader stores each kept entry at index reloc_count and then raises the count, so the array
  // needs a slot per relocation and the count must start at 0.
  reloc_entry *slots[2] = {};
  oxl_section_link(os)->out_relocation = slots;
  os->reloc_count = 0;
  oxl_byte buf[8];
  ASSERT_EQ(r.read(buf, true), buf);
  ASSERT_EQ(os->reloc_count, 2u);
  // The addend 1 plus t's 0x10 plus the 0x100 at which its section lies in the output section. The
  // address 0x4000 is not part of it.
  EXPECT_EQ(slots[0]->addend, 0x111u);
  // An undefined symbol adds nothing, and in relocatable output it is not reported either.
  EXPECT_EQ(slots[1]->addend, 2u);
  EXPECT_TRUE(events().empty());
  // slots lives on this function's stack, so the section must not keep pointing at it.
  oxl_section_link(os)->out_relocation = nullptr;
}

}  // namespace
