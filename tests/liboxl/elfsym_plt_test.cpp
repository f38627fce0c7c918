// Synthetic "@plt" symbols: ARM PLTs of every known layout written byte
// by byte with their ".rel.plt", the walk's refusals and early ends, and
// the generic form that asks the back end where each entry lies.
#include "syms_testutil.h"

#include "elf32-arm.h"
#include "elf32-arm-plt-write.h"

using namespace oxl_test;

namespace {

// Packs binding and type into the single st_info byte of an ELF symbol; the cast narrows the wider
// integer the macro yields.
constexpr unsigned char info(unsigned int bind, unsigned int type)
{
  return static_cast<unsigned char>(ELF_ST_INFO(bind, type));
}

// A shared object (or executable) with .dynsym, .dynstr, .rel.plt and
// .plt; one undefined function per distinct relocation symbol.
struct PltImage {
  // Byte order of the headers, symbols and relocations. The .plt words follow it too, unless be8
  // is set.
  bool big = false;
  // Together with big it leaves the data big-endian but has the code words written little-endian.
  // Without big it changes nothing but the file flags.
  bool be8 = false;
  // Selects 12-byte SHT_RELA entries, the one form that stores the addends of rels. The section
  // keeps the name ".rel.plt" either way, which the generic test relies on.
  bool rela = false;
  uint16_t type = ET_DYN;
  uint16_t machine = EM_ARM;
  struct Rel {
    std::string sym;
    int32_t addend = 0;
  };
  // In PLT order: the walk pairs the n-th relocation with the n-th entry it recognises, so this
  // list must follow the order in which the entries are appended to code.
  std::vector<Rel> rels;
  std::vector<uint32_t> code;  // .plt words, in the code byte order
  std::string extra_code;      // bytes after the words
  uint32_t plt_addr = 0x1000;

  // Returns the image itself, so that a header and its entries can be chained in the order in
  // which they lie in .plt.
  PltImage &word(uint32_t w)
  {
    code.push_back(w);
    return *this;
  }
  // Five words, so the first entry after this header starts at offset 20.
  PltImage &arm_header() { return word(0xe52de004).word(0xe59fe004).word(0xe08fe00e).word(0xe5bef008).word(0); }
  // Three words, 12 bytes; arm_long() takes 16 and thumb_stub() 4. The offsets the tests expect
  // are sums of these sizes.
  PltImage &arm_short() { return word(0xe28fc600).word(0xe28cca00).word(0xe5bcf000); }
  PltImage &arm_long() { return word(0xe28fc200).word(0xe28cc600).word(0xe28cca00).word(0xe5bcf000); }
  // "bx pc; nop" before an ARM entry.
  PltImage &thumb_stub() { return word(big && !be8 ? 0x477846c0 : 0x46c04778); }

  std::string build() const
  {
    // Symbols in order of first use, without repeats, so that two relocations against one name
    // share a dynamic symbol.
    std::vector<std::string> names;
    for (const Rel &r : rels)
      if (std::find(names.begin(), names.end(), r.sym) == names.end())
        names.push_back(r.sym);
    std::vector<Sym> syms;
    for (const std::string &n : names)
      syms.push_back({n, 0, 0, info(STB_GLOBAL, STT_FUNC), 0, 0});
    SymtabData st = make_symtab(syms, big);

    Bytes rel{big, {}};
    for (size_t i = 0; i < rels.size(); i++) {
      // The position in names plus one, because entry 0 of an ELF symbol table is the null symbol.
      // The first name therefore has index 1, and its r_info is 1 << 8 | R_ARM_JUMP_SLOT.
      const uint32_t idx =
          static_cast<uint32_t>(std::find(names.begin(), names.end(), rels[i].sym) - names.begin()) + 1;
      rel.u32(0x2000 + static_cast<uint32_t>(4 * i)).u32(idx << 8 | R_ARM_JUMP_SLOT);
      if (rela)
        rel.u32(static_cast<uint32_t>(rels[i].addend));
    }
    // Code has a byte order of its own: big-endian only when big is set and be8 is not. The
    // relocations above always follow big.
    Bytes plt{big && !be8, {}};
    for (uint32_t w : code)
      plt.u32(w);
    plt.raw(extra_code);

    ElfImage img;
    img.big = big;
    img.type = type;
    img.machine = machine;
    img.flags = 0x05000000 | (be8 ? 0x00800000 : 0);
    // The links below are section numbers, counted from 1 in the order of these calls: .dynsym 1,
    // .dynstr 2, .rel.plt 3, .plt 4. Inserting or moving a section means renumbering every link
    // and info value.
    img.sections.push_back({.name = ".dynsym",
                            .type = SHT_DYNSYM,
                            .flags = 2,
                            .addr = 0x100,
                            .link = 2,
                            .info = 1,
                            .align = 4,
                            .entsize = 16,
                            .data = st.symtab});
    img.sections.push_back({.name = ".dynstr", .type = SHT_STRTAB, .flags = 2, .addr = 0x200, .data = st.strtab});
    // Linked to section 1, the dynamic symbols, and applied to section 4, the PLT. The entry size
    // must agree with what the loop above wrote: two words, or three with an addend.
    img.sections.push_back({.name = ".rel.plt",
                            .type = rela ? SHT_RELA : SHT_REL,
                            .flags = 2,
                            .addr = 0x300,
                            .link = 1,
                            .info = 4,
                            .align = 4,
                            .entsize = rela ? 12u : 8u,
                            .data = rel.b});
    img.sections.push_back({.name = ".plt", .flags = 6, .addr = plt_addr, .align = 4, .data = plt.b});
    return img.build();
  }
};

// Result of one synthesize() call. It owns the array the target returned and frees it, while names
// and offsets are copies. Hand it on by reference, since a copy would free the same block twice.
struct Synthetic {
  // Starts at -1, so a synthesize() that stops early cannot pass for an empty result.
  long count = -1;
  asymbol *syms = nullptr;
  std::vector<std::string> names;
  std::vector<oxl_vma> offsets;
  ~Synthetic() { free(syms); }
};

// Reads the dynamic symbols, then the synthetic ones.
void synthesize(oxl *abfd, Synthetic &out)
{
  // A failed ASSERT leaves just this helper, not the calling test; the caller then goes on with
  // count still -1 and syms still null.
  SymbolTable d = read_symbols(abfd, true);
  ASSERT_GE(d.count, 0);
  // A pointer that is neither null nor usable: the target has to overwrite it even when it makes
  // nothing, or the null checks in the tests and the free() in the destructor would go wrong.
  out.syms = reinterpret_cast<asymbol *>(0x1);
  out.count = abfd->target->get_synthetic_symtab(abfd, 0, nullptr, d.count, d.data(), &out.syms);
  for (long i = 0; i < out.count; i++) {
    out.names.push_back(out.syms[i].name);
    out.offsets.push_back(out.syms[i].value);
  }
}

using Names = std::vector<std::string>;
using Offsets = std::vector<oxl_vma>;

}  // namespace

TEST(ArmPlt, ShortArmEntriesAfterTheArmHeader)
{
  PltImage img;
  img.rela = true;
  // Only "foo" has an addend, and only its name gets a "+0x10" before "@plt"; a zero addend leaves
  // no trace in the name.
  img.rels = {{"puts"}, {"foo", 0x10}, {"bar"}};
  img.arm_header().arm_short().arm_short().arm_short();
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  Synthetic s;
  synthesize(h.get(), s);
  ASSERT_EQ(s.count, 3);
  EXPECT_EQ(s.names, (Names{"puts@plt", "foo+0x10@plt", "bar@plt"}));
  // The header takes 20 bytes and a short entry 12, which gives 20, 20 + 12 and 20 + 24.
  EXPECT_EQ(s.offsets, (Offsets{20, 32, 44}));
  asection *plt = oxl_get_section_by_name(h.get(), ".plt");
  for (long i = 0; i < s.count; i++) {
    const asymbol &sym = s.syms[i];
    EXPECT_EQ(sym.section, plt);
    EXPECT_EQ(sym.flags, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION | OXL_SYM_DYNAMIC | OXL_SYM_SYNTHETIC);
    EXPECT_EQ(sym.udata.p, nullptr);
    EXPECT_EQ(sym.owner, h.get());
  }
  symbol_info si;
  h->target->get_symbol_info(h.get(), &s.syms[1], &si);
  // The symbol's own value is an offset into .plt; the symbol info adds the section address,
  // 0x1000, to it.
  EXPECT_EQ(si.value, 0x1000u + 32);
  EXPECT_EQ(si.type, 'T');
  // The PLT contents stay cached on the section.
  EXPECT_NE(plt->contents, nullptr);
  EXPECT_NE(plt->flags & OXL_SEC_IN_MEMORY, 0u);
}

TEST(ArmPlt, ThumbStubsLongEntriesAndByteOrders)
{
  struct Case {
    bool big, be8;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const Case &c : cases) {
    PltImage img;
    img.big = c.big;
    img.be8 = c.be8;
    // The other ARM images use the default ET_DYN; this one shows that the walk serves executables
    // as well.
    img.type = ET_EXEC;
    img.rels = {{"a"}, {"b"}, {"c"}};
    img.arm_header().thumb_stub().arm_long().arm_short().thumb_stub().arm_short();
    Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
    ASSERT_TRUE(h) << c.big << c.be8;
    Synthetic s;
    synthesize(h.get(), s);
    ASSERT_EQ(s.count, 3) << c.big << c.be8;
    EXPECT_EQ(s.names, (Names{"a@plt", "b@plt", "c@plt"}));
    // A symbol lies at its Thumb stub when there is one. "a" takes 4 + 16 bytes from 20, "b" 12
    // bytes from 40, and the stub of "c" starts at 52.
    EXPECT_EQ(s.offsets, (Offsets{20, 40, 52}));
  }
}

TEST(ArmPlt, ThumbTwoEntries)
{
  PltImage img;
  img.rels = {{"x"}, {"y"}};
  // The Thumb-2 header read as one word: "push {lr}" then "ldr.w lr, ...".
  img.word(0xf8dfb500).word(0).word(0).word(0);
  // Eight words make two entries. They hold no real instructions, which shows that the header
  // alone selects this layout and entry contents are not compared.
  for (int i = 0; i < 8; i++)
    img.word(0xffffffff);
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  Synthetic s;
  synthesize(h.get(), s);
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(s.offsets, (Offsets{16, 32}));
}

TEST(ArmPlt, WalkEndsAtAnUnknownEntryOrTheEndOfThePlt)
{
  {
    PltImage img;
    img.rels = {{"a"}, {"b"}};
    // The three words after the first entry leave room for a whole short entry, so it is the
    // unknown first word at offset 32 that ends the walk and not the section's end. What was found
    // before it is still returned.
    img.arm_header().arm_short().word(0xe1a00000).word(0).word(0);
    Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
    ASSERT_TRUE(h);
    Synthetic s;
    synthesize(h.get(), s);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.names, (Names{"a@plt"}));
  }
  {
    // Three relocations, one entry and half of another: no read past the
    // section's end.
    PltImage img;
    img.rels = {{"a"}, {"b"}, {"c"}};
    img.arm_header().arm_short().word(0xe28fc600);
    // The section is 20 + 12 + 4 + 1 = 37 bytes long. The word at 32 starts like a short entry,
    // but the 12 bytes such an entry needs are not there.
    img.extra_code = std::string("\x47", 1);
    Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
    ASSERT_TRUE(h);
    Synthetic s;
    synthesize(h.get(), s);
    EXPECT_EQ(s.count, 1);
  }
  {
    // A Thumb stub in the last two bytes.
    PltImage img;
    img.rels = {{"a"}, {"b"}};
    img.arm_header().arm_short();
    // The bytes of "bx pc" in little-endian order, at offset 32 of a 34-byte section: the stub
    // matches, yet no ARM word follows it.
    img.extra_code = std::string("\x78\x47", 2);
    Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
    ASSERT_TRUE(h);
    Synthetic s;
    synthesize(h.get(), s);
    EXPECT_EQ(s.count, 1);
  }
}

TEST(ArmPlt, RefusalsLeaveNoResultBehind)
{
  struct Case {
    const char *what;
    std::vector<uint32_t> code;
    std::string extra;
  } cases[] = {
      {"unknown header", {0xe1a00000, 0xe28fc600, 0, 0, 0, 0, 0, 0}, ""},
      {"no room for a header word", {}, std::string("\x04\xe0", 2)},
  };
  for (const Case &c : cases) {
    PltImage img;
    img.rels = {{"a"}};
    img.code = c.code;
    img.extra_code = c.extra;
    Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
    ASSERT_TRUE(h) << c.what;
    Synthetic s;
    // Cleared first, so that the bad_value seen below must come from this call.
    oxl_set_error(oxl_error_no_error);
    synthesize(h.get(), s);
    EXPECT_EQ(s.count, -1) << c.what;
    // synthesize() passed in a non-null pointer, so null here means the target cleared it before
    // refusing.
    EXPECT_EQ(s.syms, nullptr) << c.what;
    EXPECT_EQ(oxl_get_error(), oxl_error_bad_value) << c.what;
  }

  // A relocation table whose entries have no size is not divided by.
  PltImage img;
  img.rels = {{"a"}};
  img.arm_header().arm_short();
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  // Patched in memory after opening, so the image itself stays well formed and the zero reaches
  // the synthetic symbol code directly.
  elf_section_data_of(oxl_get_section_by_name(h.get(), ".rel.plt"))->this_hdr.sh_entsize = 0;
  Synthetic s;
  synthesize(h.get(), s);
  EXPECT_EQ(s.count, -1);
  EXPECT_EQ(s.syms, nullptr);
}

TEST(ArmPlt, NegativeAddendIsSizedFromItsText)
{
  PltImage img;
  img.rela = true;
  // Addends are printed as unsigned 32-bit hex: -16 becomes 0xfffffff0 and -1 becomes 0xffffffff.
  // The suffix then has its full eight digits, the longest text the name buffer must hold.
  img.rels = {{"f", -16}, {"a_rather_long_function_name_for_the_budget", -1}, {"g", 0x7fffffff}};
  img.arm_header().arm_short().arm_short().arm_short();
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  Synthetic s;
  synthesize(h.get(), s);
  ASSERT_EQ(s.count, 3);
  EXPECT_EQ(s.names, (Names{"f+0xfffffff0@plt", "a_rather_long_function_name_for_the_budget+0xffffffff@plt",
                            "g+0x7fffffff@plt"}));
}

TEST(ArmPlt, NothingWithoutTheTables)
{
  PltImage base;
  base.rels = {{"a"}};
  base.arm_header().arm_short();

  PltImage relocatable = base;
  relocatable.type = ET_REL;
  Handle h = open_as(relocatable.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  asymbol *ret = reinterpret_cast<asymbol *>(0x1);
  SymbolTable d = read_symbols(h.get(), true);
  // Zero, not -1: a file of a kind without a PLT is no error, and the result pointer is still set
  // to null.
  EXPECT_EQ(h->target->get_synthetic_symtab(h.get(), 0, nullptr, d.count, d.data(), &ret), 0);
  EXPECT_EQ(ret, nullptr);

  h = open_as(base.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  // The symbols read before belong to the handle just replaced, so they have to be read again
  // before use.
  d = read_symbols(h.get(), true);
  EXPECT_EQ(h->target->get_synthetic_symtab(h.get(), 0, nullptr, 0, d.data(), &ret), 0);
  // A .rel.plt that does not link to the dynamic symbols.
  elf_section_data_of(oxl_get_section_by_name(h.get(), ".rel.plt"))->this_hdr.sh_link = 3;
  EXPECT_EQ(h->target->get_synthetic_symtab(h.get(), 0, nullptr, d.count, d.data(), &ret), 0);
}

// ---- The generic form ------------------------------------------------------------------------------

namespace {

// Everything but the name is zero; the generic form needs no more from a descriptor here.
reloc_howto slot_howto = [] {
  reloc_howto h{};
  h.name = "SLOT";
  return h;
}();

bool give_slot_howto(oxl *, reloc_entry *entry, elf_internal_rela *)
{
  entry->howto = &slot_howto;
  return true;
}

// Entry i at .plt + 16 + 8 * i, except that entry 1 has none.
oxl_vma plt_slot(oxl_vma i, const asection *plt, const reloc_entry *)
{
  // All ones is the answer for "no entry". Otherwise the result is an address, so entry 2 gives
  // .plt + 32.
  return i == 1 ? static_cast<oxl_vma>(-1) : plt->vma + 16 + 8 * i;
}

}  // namespace

TEST(GenericPlt, TheBackEndPlacesEachEntry)
{
  // Declared before the guard and the handle, and so destroyed after both, which still refer to
  // it.
  FakeElfTarget fake(EM_ARM, 0, "fake-plt");
  fake.bed.elf_info_to_howto_rel = give_slot_howto;
  fake.bed.plt_sym_val = plt_slot;
  fake.bed.default_use_rela = 1;
  TargetListGuard guard({&fake.le}, &fake.le);

  PltImage img;
  img.rela = true;
  img.rels = {{"puts"}, {"skipped"}, {"foo", 0x10}, {"neg", -2}};
  // Zero words, 64 bytes: the places come from plt_slot() and not from the code. The last entry
  // used starts at 40.
  img.code.assign(16, 0);
  std::string bytes = img.build();
  // The generic back end names the RELA table ".rela.plt".
  Handle h = open_as(bytes, OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  Synthetic none;
  synthesize(h.get(), none);
  EXPECT_EQ(none.count, 0);

  // The same open handle now finds its table, because the name is looked up in the back end on
  // each call.
  fake.bed.relplt_name = ".rel.plt";
  Synthetic s;
  synthesize(h.get(), s);
  ASSERT_EQ(s.count, 3);
  // "skipped" is left out without shifting the others: "foo" keeps index 2 and so offset 16 + 8 *
  // 2 = 32.
  EXPECT_EQ(s.names, (Names{"puts@plt", "foo+0x10@plt", "neg+0xfffffffe@plt"}));
  EXPECT_EQ(s.offsets, (Offsets{16, 32, 40}));

  // Without the hook nothing is made.
  fake.bed.plt_sym_val = nullptr;
  Synthetic off;
  synthesize(h.get(), off);
  EXPECT_EQ(off.count, 0);
  EXPECT_EQ(off.syms, nullptr);
}

// The PLT writer's output read back: one synthetic symbol per entry it
// wrote, at the entry's start (its Thumb stub, when it has one), in every
// byte order and both header kinds.
TEST(ArmPlt, WrittenPltReadsBack)
{
  struct Case {
    bool big, be8;
    arm_plt_variant variant;
  } cases[] = {{false, false, arm_plt_variant::arm},
               {true, false, arm_plt_variant::arm},
               {true, true, arm_plt_variant::arm},
               {false, false, arm_plt_variant::thumb2}};
  for (const Case &c : cases) {
    PltImage img;
    img.big = c.big;
    img.be8 = c.be8;
    img.rels = {{"a"}, {"b"}, {"c"}, {"d"}};
    // Must hold the header and four entries, stubs included; the layouts used in this file need 80
    // bytes.
    std::vector<oxl_byte> bytes(128, 0);
    arm_plt_out out{bytes.data(), bytes.size(), c.big, c.be8, nullptr};
    const oxl_vma got = 0x2000;
    ASSERT_TRUE(arm_plt_write_header(c.variant, img.plt_addr, got, out));
    const arm_plt_geometry g = arm_plt_geometry_of(c.variant, false, false);
    oxl_vma size = g.header_size;
    Offsets expect;
    for (size_t i = 0; i < img.rels.size(); i++) {
      arm_plt_entry_info e;
      e.plt_address = img.plt_addr;
      // Stubs go to entries 0 and 2 where the variant has them, and the long form to entry 1, so
      // plain, stubbed and long entries follow one another in one PLT.
      e.thumb_stub = g.thumb_stubs && i % 2 == 0;
      e.long_plt = c.variant == arm_plt_variant::arm && i == 1;
      // Recorded before the stub is added, since the symbol belongs at the stub, while
      // entry_offset below names the ARM code after it. With a 4-byte stub at 20, the symbol is at
      // 20 and the entry at 24.
      expect.push_back(size);
      size += e.thumb_stub ? 4 : 0;
      e.entry_offset = size;
      // Skips the three words at the start of the GOT, so entry 1 uses 0x2000 + 12 + 4 = 0x2010.
      e.got_entry_address = got + 12 + 4 * i;
      ASSERT_TRUE(arm_plt_write_entry(c.variant, e, out));
      // Asked again for each entry, because the long form has a size of its own.
      size += arm_plt_geometry_of(c.variant, e.long_plt, false).entry_size;
    }
    // build() writes the words back in the code byte order, so they must be read in that order for
    // the bytes to survive the round trip.
    const oxl_contents code = out.code();
    for (oxl_vma off = 0; off < size; off += 4) {
      uint64_t w = 0;
      code.get(off, 4, &w);
      img.word(static_cast<uint32_t>(w));
    }
    Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
    ASSERT_TRUE(h);
    Synthetic s;
    synthesize(h.get(), s);
    EXPECT_EQ(s.names, (Names{"a@plt", "b@plt", "c@plt", "d@plt"})) << c.big << c.be8;
    EXPECT_EQ(s.offsets, expect) << c.big << c.be8;
  }
}
