// Section-level editing of a link: stabs merged into one string section
// with duplicate include blocks dropped, COMDAT groups and link-once
// sections kept once, start and stop symbols, and garbage collection
// with its vtable records.

#include "elflink_util.h"

#include "elf_object_builder.h"
#include "elflink-cookie.h"
#include "elflink-gc.h"

#include <gtest/gtest.h>

using namespace elflink_test;
using korvel_test::Bytes;
using korvel_test::ElfObject;

namespace {

constexpr uint32_t TEXT = SHF_ALLOC | SHF_EXECINSTR;
constexpr uint32_t R_ARM_ABS32 = 2;

// ---- Stabs ------------------------------------------------------------------------------------

struct Stab {
  std::string str;  // "" for index 0
  uint8_t type;
  uint32_t value = 0;
};

// A .stab and .stabstr pair; entries' strings are laid out in order.
struct StabObject {
  ElfObject o;
  // Both indices come from add_section in the constructor. The tests use them to reach the raw
  // section bytes in o.sections before building, so a case can corrupt or shorten a table after
  // construction.
  int stab = -1, stabstr = -1;

  // Each pair in relocs is an entry index and a symbol index. The relocation lands on that entry's
  // value field: entry 4 gives offset 4 * 12 + 8 = 56.
  explicit StabObject(const std::vector<Stab> &entries, std::vector<std::pair<size_t, int>> relocs = {})
  {
    // The table starts with one NUL, so index 0 reads as the empty string. An entry without a
    // string therefore keeps strx 0 and adds nothing to the table.
    std::string strings(1, '\0');
    Bytes stabs;
    for (const Stab &e : entries) {
      uint32_t strx = 0;
      if (!e.str.empty()) {
        strx = static_cast<uint32_t>(strings.size());
        strings += e.str;
        strings.push_back('\0');
      }
      // An entry is 12 bytes: string index at 0, type at 4, one byte at 5, a 16-bit field at 6 and
      // the value at 8. The byte offsets used throughout the stabs tests follow from this layout.
      stabs.u32(strx).u8(e.type).u8(0).u16(0).u32(e.value);
    }
    // The header's value is the size of its block of strings.
    const uint32_t block = static_cast<uint32_t>(strings.size());
    // The size is known only once every string is laid out, so it is patched into entry 0
    // afterwards. This needs at least one entry, and entry 0 has to be the header, whose own value
    // is overwritten.
    memcpy(&stabs.s[8], &block, 4);
    stab = o.add_section(".stab", SHT_PROGBITS, 0, stabs.s, 4);
    stabstr = o.add_section(".stabstr", SHT_STRTAB, 0, strings, 1);
    for (auto [entry, sym] : relocs)
      o.reloc(stab, static_cast<uint32_t>(entry * 12 + 8), sym, R_ARM_ABS32);
  }
};

// Builds seven entries, 84 bytes in all. Entry 0 is the header, entry 2 opens the include block,
// entry 3 is its only content, entry 4 closes it, and entries 5 and 6 belong to main. Only entry 3
// varies between callers, so type_text alone decides whether two blocks match.
std::vector<Stab> header_block(const char *type_text)
{
  return {{"a.c", 0x00}, {"a.c", 0x64},         {"hdr.h", 0x82}, {type_text, 0x80},
          {"", 0xa2},    {"main:F(0,1)", 0x24}, {"", 0x24}};
}

// An output target whose section writes land in the sections' buffers.
const oxl_target capture_vec = [] {
  // A copy of the ARM target with one hook replaced. The hook stores nothing itself and only
  // reports success, so the output needs no real file; the test reads the bytes back through the
  // buffer it hangs on the output section.
  oxl_target t = arm_elf32_le_vec;
  t.set_section_contents = [](oxl *, asection *, const void *, file_ptr, oxl_size_type) { return true; };
  return t;
}();

struct StabLink {
  ElfLink link{&capture_vec};
  std::vector<asection *> stabs;

  // Adding an object's symbols merges its stabs.
  bool merge(StabObject &so, const char *name)
  {
    // The handle belongs to link, which closes it when the link ends. A handle that fails to open
    // adds nothing to stabs, so indices there count only the objects that opened.
    oxl *abfd = link.open(so.o.build(), name);
    if (abfd == nullptr)
      return false;
    // Recorded before the symbols are added, so that secinfo() can still be asked about an object
    // whose merge failed.
    stabs.push_back(oxl_get_section_by_name(abfd, ".stab"));
    return link.add(abfd);
  }
  // The merge's record for one input section, which the offset, write and discard calls need. It
  // is null when the merge of that section failed.
  void *secinfo(size_t i) { return elf_section_link(stabs[i])->sec_info; }
};

// Copies the four bytes out because an offset into a string need not be aligned for uint32_t. The
// value is read in host byte order, and at + 4 must not exceed the size of s.
uint32_t word(const std::string &s, size_t at)
{
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return v;
}

TEST(StabsMerge, ASecondCopyOfAnIncludeBlockBecomesAnExclusionMarker)
{
  // The two copies differ only in the type numbers after "(".
  StabObject a(header_block("int:t(0,1)=r(0,1);")), b(header_block("int:t(1,1)=r(1,1);"));
  StabLink l;
  ASSERT_TRUE(l.merge(a, "a.o"));
  ASSERT_TRUE(l.merge(b, "b.o"));
  asection *sa = l.stabs[0], *sb = l.stabs[1];
  // The first object keeps all seven entries, 7 * 12 = 84, since there is no earlier copy of its
  // block to match and its header serves the whole output.
  EXPECT_EQ(sa->size, 84u);
  // b loses its header, the block's contents and its end.
  EXPECT_EQ(sb->size, 48u);
  // The size before editing is kept as the raw size. Offsets given to the lookup below are offsets
  // into these 84 bytes, not into the reduced 48.
  EXPECT_EQ(oxl_section_rawsize(sb), 84u);
  EXPECT_NE(oxl_get_section_by_name(sb->owner, ".stabstr")->flags & OXL_SEC_EXCLUDE, 0u);
  asection *shared = l.link.htab()->stab_info.stabstr;
  ASSERT_NE(shared, nullptr);
  // "", a.c, hdr.h, the type text once, main: b's copy of the block never
  // reaches the table.
  EXPECT_EQ(shared->size, 1u + 4 + 6 + 19 + 12);

  // An offset inside a removed entry maps to all ones. Offset 0 is the dropped header, and 36 + 5
  // falls in the middle of entry 3, so any byte of an entry counts, not just its first.
  EXPECT_EQ(_oxl_stab_section_offset(sb, l.secinfo(1), 0), static_cast<oxl_vma>(-1));
  EXPECT_EQ(_oxl_stab_section_offset(sb, l.secinfo(1), 36 + 5), static_cast<oxl_vma>(-1));
  // A surviving entry moves down by 12 for each entry removed before it. Entry 2 has lost only the
  // header, so 24 becomes 12; entry 5 has lost entries 0, 3 and 4, so 60 becomes 24 and the offset
  // 8 within the entry is kept. The end of the section, 84, maps to the new end, 48.
  EXPECT_EQ(_oxl_stab_section_offset(sb, l.secinfo(1), 24), 12u);
  EXPECT_EQ(_oxl_stab_section_offset(sb, l.secinfo(1), 60 + 8), 24u + 8);
  EXPECT_EQ(_oxl_stab_section_offset(sb, l.secinfo(1), 84), 48u);
  EXPECT_EQ(_oxl_stab_section_offset(sa, l.secinfo(0), 60), 60u);

  // The written entries: b's block start is the marker, carrying the
  // block's checksum; both objects' "main" share one string.
  asection *out = oxl_make_section_with_flags(l.link.out, ".stab", OXL_SEC_HAS_CONTENTS);
  // The output holds 84 + 48 = 132 bytes, with b placed straight after a. The output offset of b
  // has to be set before writing, or both inputs would land at 0.
  out->size = sa->size + sb->size;
  std::string bytes(out->size, '\0');
  out->contents = reinterpret_cast<oxl_byte *>(bytes.data());
  oxl_section_link(sa)->output_section = oxl_section_link(sb)->output_section = out;
  oxl_section_link(sb)->output_offset = sa->size;
  for (size_t i = 0; i < 2; i++) {
    // The writer takes a mutable buffer, so it gets a copy and the builder's object stays as it
    // was. The buffer holds the full 84 bytes of the input for both objects, even though only 48
    // of b's are kept.
    std::string raw = (i == 0 ? a : b).o.sections[static_cast<size_t>((i == 0 ? a : b).stab)].data;
    EXPECT_TRUE(_oxl_write_section_stabs(l.link.out, &l.link.htab()->stab_info, l.stabs[i],
                                         &elf_section_link(l.stabs[i])->sec_info,
                                         reinterpret_cast<oxl_byte *>(raw.data())));
  }
  // The buffer is a local string that is destroyed before the link is, so the section must let go
  // of it before the link's destructor closes the output.
  out->contents = nullptr;
  EXPECT_EQ(word(bytes, 8), shared->size);     // the one header's string size
  // The count sits in the 16-bit field at offset 6 of the header: 132 / 12 = 11 entries in the
  // whole output, less the header itself, gives 10. It covers both inputs, not only a.
  EXPECT_EQ(bytes[6], static_cast<char>(10));  // entries - 1
  // With its header gone, b's output starts with its second entry. The marker follows at 12, main
  // at 24 and the entry after main at 36.
  const std::string b_out = bytes.substr(84);
  EXPECT_EQ(static_cast<uint8_t>(b_out[12 + 4]), 0xc2u);
  EXPECT_EQ(word(b_out, 12 + 8), word(bytes, 24 + 8));  // the same checksum as a's block
  EXPECT_EQ(static_cast<uint8_t>(bytes[24 + 4]), 0x82u);
  EXPECT_EQ(word(b_out, 24), word(bytes, 60));  // "main"
  EXPECT_EQ(static_cast<uint8_t>(b_out[24 + 4]), 0x24u);
}

// The names before the parenthesis differ here, so the blocks do not match even though the include
// has the same file name in both. The six entries left in b make 6 * 12 = 72 bytes.
TEST(StabsMerge, ADifferentBlockIsKeptAndBadIndicesFail)
{
  StabObject a(header_block("int:t(0,1)=r(0,1);")), b(header_block("char:t(0,2)=r(0,2);"));
  StabLink l;
  ASSERT_TRUE(l.merge(a, "a.o"));
  ASSERT_TRUE(l.merge(b, "b.o"));
  EXPECT_EQ(l.stabs[1]->size, 72u);  // only the header goes

  // A string index past .stabstr, in an entry or inside an include block.
  for (auto [bad, where] : std::vector<std::pair<size_t, const char *>>{{3, "0x24"}, {5, "0x3c"}}) {
    StabObject c(header_block("int:t(0,1)=r(0,1);"));
    std::string &s = c.o.sections[static_cast<size_t>(c.stab)].data;
    // The string table of this object is only 46 bytes long, so this index lies far outside it.
    // Writing it at the start of the entry replaces the string index and leaves type and value
    // alone.
    const uint32_t far = 0x10000;
    memcpy(&s[bad * 12], &far, 4);
    // A fresh link empties the list of reports, so each round sees exactly its own message, and
    // nothing merged earlier can influence it.
    StabLink m;
    EXPECT_FALSE(m.merge(c, "c.o"));
    EXPECT_EQ(m.secinfo(0), nullptr);
    EXPECT_EQ(reports(),
              std::vector<std::string>{std::string("c.o(.stab+") + where + "): stabs entry has invalid string index"});
  }
}

TEST(StabsMerge, ALastStringWithoutItsNulEndsAtTheSection)
{
  StabObject a(header_block("int:t(0,1)=r(0,1);"));
  std::string &strings = a.o.sections[static_cast<size_t>(a.stabstr)].data;
  ASSERT_EQ(strings.back(), '\0');
  // Only the terminator goes, which leaves the section at 45 bytes while the header still says 46.
  // The reader has to stop at the real end of the section.
  strings.pop_back();  // "main:F(0,1)" runs to the end of the section
  StabLink l;
  ASSERT_TRUE(l.merge(a, "a.o"));
  // The total is the same as for an intact table, 42 bytes, so the string was entered whole and
  // with a terminator of its own.
  EXPECT_EQ(l.link.htab()->stab_info.stabstr->size, 1u + 4 + 6 + 19 + 12);
}

// Eight entries: the header, three for gone, three for kept and one static data entry. Relocations
// exist only on the first entry of each function and on the data entry, so entries 2 and 3 can go
// only because they lie within gone, and the decision has to start afresh at entry 4.
TEST(StabsMerge, EntriesOfDiscardedFunctionsAreRemoved)
{
  StabObject so({{"a.c", 0x00},
                 {"gone:F1", 0x24},
                 {"", 0x44},
                 {"", 0x24},
                 {"kept:F1", 0x24},
                 {"", 0x44},
                 {"", 0x24},
                 {"data:S1", 0x26}});
  const int gone = so.o.add_section(".text.gone", SHT_PROGBITS, TEXT, std::string(4, '\0'), 4);
  const int kept = so.o.add_section(".text.kept", SHT_PROGBITS, TEXT, std::string(4, '\0'), 4);
  const int data = so.o.add_section(".data.gone", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, std::string(4, '\0'), 4);
  const int gs = so.o.section_symbol(gone), ks = so.o.section_symbol(kept), ds = so.o.section_symbol(data);
  // These relocations cannot go through the constructor's argument, because the section symbols
  // they name need the object to exist first.
  for (auto [entry, sym] : std::vector<std::pair<int, int>>{{1, gs}, {4, ks}, {7, ds}})
    so.o.reloc(so.stab, static_cast<uint32_t>(entry * 12 + 8), sym, R_ARM_ABS32);
  StabLink l;
  ASSERT_TRUE(l.merge(so, "a.o"));
  asection *stab = l.stabs[0];
  oxl *abfd = stab->owner;
  asection *out = oxl_make_section_with_flags(l.link.out, ".stab", OXL_SEC_HAS_CONTENTS);
  oxl_section_link(stab)->output_section = out;
  // An input section counts as discarded when its output section is the absolute section. These
  // links have to be in place before the discard pass, which asks about each relocation's symbol.
  oxl_section_link(oxl_get_section_by_name(abfd, ".text.gone"))->output_section = oxl_abs_section_ptr;
  oxl_section_link(oxl_get_section_by_name(abfd, ".data.gone"))->output_section = oxl_abs_section_ptr;
  // Any output section other than the absolute one marks the code as kept; the .stab output is
  // simply at hand.
  oxl_section_link(oxl_get_section_by_name(abfd, ".text.kept"))->output_section = out;

  // The cookie carries the section's relocations to the deletion callback. It must be set up
  // before the discard pass and released after it, with the same section both times.
  elf_reloc_cookie cookie;
  ASSERT_TRUE(init_reloc_cookie_for_section(&cookie, &l.link.info, stab));
  EXPECT_TRUE(_oxl_discard_section_stabs(abfd, stab, l.secinfo(0), oxl_elf_reloc_symbol_deleted_p, &cookie));
  fini_reloc_cookie_for_section(&cookie, stab);
  // gone's three entries and the static data go.
  EXPECT_EQ(stab->size, 4u * 12);
  // Entry 1 is gone. Entry 4, at 48, now follows the header directly and so maps to 12. Entry 7,
  // at 84, is the data entry and has no place in the output.
  EXPECT_EQ(_oxl_stab_section_offset(stab, l.secinfo(0), 12), static_cast<oxl_vma>(-1));
  EXPECT_EQ(_oxl_stab_section_offset(stab, l.secinfo(0), 48), 12u);
  EXPECT_EQ(_oxl_stab_section_offset(stab, l.secinfo(0), 84), static_cast<oxl_vma>(-1));
}

// ---- Groups and link-once sections -------------------------------------------------------------

struct GroupLink {
  ElfLink link;
  // Failures are recorded without stopping, since a fatal gtest assertion cannot be used in a
  // function that returns a value. The result may therefore be null.
  oxl *add(const ElfObject &o, const char *name)
  {
    oxl *abfd = link.open(o.build(), name);
    EXPECT_NE(abfd, nullptr);
    EXPECT_TRUE(abfd != nullptr && link.add(abfd));
    return abfd;
  }
  // The section-already-linked pass over one input, as a linker runs it.
  void place(oxl *abfd)
  {
    // Sections are visited in file order. Whichever input is placed first supplies the copy that
    // is kept, so the order of the place() calls decides the outcome of every test below.
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      abfd->target->section_already_linked(abfd, s, &link.info);
  }
};

// A group with a single member, signed by the function's own symbol. The symbol is weak, so two
// such objects can be added without clashing definitions. The argument other sets the symbol's
// visibility.
ElfObject comdat_object(const char *func, uint8_t other = 0)
{
  ElfObject o;
  const int text = o.add_section(std::string(".text.") + func, SHT_PROGBITS, TEXT, std::string(4, '\0'), 4);
  const int sym = o.add_symbol(func, text, 0, 2 /* STB_WEAK */, STT_FUNC, 4, other);
  o.add_group(".group", sym, {text});
  return o;
}

// The same weak function in a link-once section instead of a group. The two extra symbols are not
// defined in the text section, so they must not count when its symbols are compared with a group
// member's.
ElfObject linkonce_object(const char *func, const char *prefix = ".zun.linkonce.t.")
{
  ElfObject o;
  const int text = o.add_section(std::string(prefix) + func, SHT_PROGBITS, TEXT, std::string(4, '\0'), 4);
  o.add_symbol(func, text, 0, 2, STT_FUNC, 4);
  // Section indices far apart sort into their runs without wrapping.
  o.add_symbol("an_absolute", ElfObject::ABS, 5);
  o.add_symbol("a_common", ElfObject::COMMON, 4, 1, STT_OBJECT, 4);
  return o;
}

TEST(Groups, ADuplicateComdatGroupIsDiscardedWithItsMembers)
{
  GroupLink g;
  oxl *a = g.add(comdat_object("inl"), "a.o");
  oxl *b = g.add(comdat_object("inl"), "b.o");
  ASSERT_TRUE(a && b);
  g.place(a);
  g.place(b);
  asection *ga = oxl_get_section_by_name(a, ".group"), *gb = oxl_get_section_by_name(b, ".group");
  asection *ta = oxl_get_section_by_name(a, ".text.inl"), *tb = oxl_get_section_by_name(b, ".text.inl");
  // A section that was not discarded may have no output section yet, because nothing has laid out
  // the output. The check accepts null as well as any section that is not the absolute one.
  EXPECT_TRUE(oxl_output_section(ga) == nullptr || !oxl_is_abs_section(oxl_output_section(ga)));
  EXPECT_TRUE(oxl_output_section(ta) == nullptr || !oxl_is_abs_section(oxl_output_section(ta)));
  EXPECT_TRUE(oxl_output_section(tb) != nullptr && oxl_is_abs_section(oxl_output_section(tb)));
  // For a duplicate group, the dropped member points at the kept group section, not at the
  // matching text section inside it.
  EXPECT_EQ(oxl_section_link(tb)->kept_section, ga);
  (void)gb;
}

TEST(Groups, InlineFunctionsAndTemplatesCompiledTwiceAreKeptOnce)
{
  GroupLink g;
  oxl *a = g.link.open(oxl_test::file_bytes(oxl_test::fixture("link-sections/inl-a.o")), "inl-a.o");
  oxl *b = g.link.open(oxl_test::file_bytes(oxl_test::fixture("link-sections/inl-b.o")), "inl-b.o");
  ASSERT_TRUE(a && b && g.link.add(a) && g.link.add(b));
  g.place(a);
  g.place(b);
  // Both inputs are walked in link order and in section order, so the expected list also shows
  // that a.o's side lost nothing. It holds two groups of two members each, and every group section
  // is dropped along with its members.
  std::vector<std::string> dropped;
  for (oxl *abfd : {a, b})
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if (oxl_output_section(s) != nullptr && oxl_is_abs_section(oxl_output_section(s)))
        dropped.push_back(std::string(abfd->filename) + ":" + s->name);
  EXPECT_EQ(dropped, (std::vector<std::string>{"inl-b.o:.group", "inl-b.o:.text._Z5twicei", "inl-b.o:.group",
                                               "inl-b.o:.ARM.exidx.text._Z5twicei", "inl-b.o:.text._Z6thriceIiET_S0_",
                                               "inl-b.o:.ARM.exidx.text._Z6thriceIiET_S0_"}));
  asection *kept = oxl_section_link(oxl_get_section_by_name(b, ".text._Z5twicei"))->kept_section;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->owner, a);
}

// Each case runs in a scope with its own link, so a section kept in one case cannot be found as a
// match in the next.
TEST(Groups, AOneMemberGroupAndALinkOnceSectionOfTheSameSymbolsAreOne)
{
  {
    GroupLink g;
    oxl *a = g.add(linkonce_object("inl"), "a.o");
    oxl *b = g.add(comdat_object("inl"), "b.o");
    g.place(a);
    g.place(b);
    asection *tb = oxl_get_section_by_name(b, ".text.inl");
    EXPECT_TRUE(oxl_output_section(tb) != nullptr && oxl_is_abs_section(oxl_output_section(tb)));
    // A group member dropped in favour of a link-once section points at that section itself. In
    // the opposite order the link-once section points at the group's member, .text.inl, and not at
    // the group, unlike a match between two groups.
    EXPECT_EQ(oxl_section_link(tb)->kept_section, oxl_get_section_by_name(a, ".zun.linkonce.t.inl"));
  }
  {
    // The other way round.
    GroupLink g;
    oxl *a = g.add(comdat_object("inl"), "a.o");
    oxl *b = g.add(linkonce_object("inl"), "b.o");
    g.place(a);
    g.place(b);
    asection *lb = oxl_get_section_by_name(b, ".zun.linkonce.t.inl");
    EXPECT_TRUE(oxl_output_section(lb) != nullptr && oxl_is_abs_section(oxl_output_section(lb)));
    EXPECT_EQ(oxl_section_link(lb)->kept_section, oxl_get_section_by_name(a, ".text.inl"));
  }
  {
    // One symbol's visibility differs: both stay.
    GroupLink g;
    oxl *a = g.add(linkonce_object("inl"), "a.o");
    // Name, type and section all agree with a.o's symbol; the hidden visibility alone is enough to
    // make the two sections different.
    oxl *b = g.add(comdat_object("inl", STV_HIDDEN), "b.o");
    g.place(a);
    g.place(b);
    asection *tb = oxl_get_section_by_name(b, ".text.inl");
    EXPECT_TRUE(oxl_output_section(tb) == nullptr || !oxl_is_abs_section(oxl_output_section(tb)));
  }
}

// In b.o the code section f duplicates a.o's, so its read-only twin goes too, although a.o has no
// such data section. In c.o the code section h is the first of its name and stays, and its data
// stays with it.
TEST(Groups, LinkOnceDataGoesWithItsCodeTwinFromAnotherFile)
{
  GroupLink g;
  oxl *a = g.add(linkonce_object("f"), "a.o");
  ElfObject bo = linkonce_object("f");
  bo.add_section(".zun.linkonce.r.f", SHT_PROGBITS, SHF_ALLOC, "ro", 1);
  oxl *b = g.add(bo, "b.o");
  ElfObject co = linkonce_object("h");
  co.add_section(".zun.linkonce.r.h", SHT_PROGBITS, SHF_ALLOC, "ro", 1);
  oxl *c = g.add(co, "c.o");
  g.place(a);
  g.place(b);
  g.place(c);
  asection *rb = oxl_get_section_by_name(b, ".zun.linkonce.r.f");
  asection *rc = oxl_get_section_by_name(c, ".zun.linkonce.r.h");
  EXPECT_TRUE(oxl_output_section(rb) != nullptr && oxl_is_abs_section(oxl_output_section(rb)));
  EXPECT_TRUE(oxl_output_section(rc) == nullptr || !oxl_is_abs_section(oxl_output_section(rc)));
}

TEST(Groups, StartAndStopSymbols)
{
  ElfLink link;
  ElfObject o;
  const int sec = o.add_section("my_items", SHT_PROGBITS, SHF_ALLOC, std::string(8, '\0'), 4);
  // The undefined reference is what makes the symbol eligible: the call defines a name that some
  // input wants and no regular object defines.
  o.add_symbol("__start_my_items", ElfObject::UNDEF, 0);
  o.add_symbol("defined_here", sec, 0);
  oxl *abfd = link.open(o.build(), "a.o");
  ASSERT_TRUE(abfd != nullptr && link.add(abfd));
  asection *s = oxl_get_section_by_name(abfd, "my_items");
  oxl_link_hash_entry *h = oxl_elf_define_start_stop(&link.info, "__start_my_items", s);
  ASSERT_NE(h, nullptr);
  // The generic entry is the first part of the ELF entry, so the same pointer serves for both
  // views.
  auto *eh = reinterpret_cast<elf_link_hash_entry *>(h);
  EXPECT_EQ(h->state, LINK_HASH_DEFINED);
  EXPECT_EQ(h->def_section, s);
  EXPECT_TRUE(eh->start_stop);
  EXPECT_EQ(ELF_ST_VISIBILITY(eh->other), static_cast<unsigned int>(STV_PROTECTED));
  // A regular definition stays as it is.
  EXPECT_EQ(oxl_elf_define_start_stop(&link.info, "defined_here", s), nullptr);
  // No input mentions this name, so there is nothing to define and the result is null.
  EXPECT_EQ(oxl_elf_define_start_stop(&link.info, "never_seen", s), nullptr);
}

// ---- Garbage collection ------------------------------------------------------------------------

TEST(GcSections, UnreachedSectionsAreRemovedAndGroupsGoWhole)
{
  // The chain runs from .text.start to .text.used to .text.g1. Nothing refers to .rodata.g2, which
  // stays because its group does; items is reached only through its start symbol; and the note
  // stays without any reference. The global symbol unused does not save its section in an
  // executable link.
  ElfLink link(&arm_elf32_le_vec, output_pde);
  ElfObject o;
  const int start = o.add_section(".text.start", SHT_PROGBITS, TEXT, std::string(8, '\0'), 4);
  const int used = o.add_section(".text.used", SHT_PROGBITS, TEXT, std::string(8, '\0'), 4);
  const int unused = o.add_section(".text.unused", SHT_PROGBITS, TEXT, std::string(8, '\0'), 4);
  const int g1 = o.add_section(".text.g1", SHT_PROGBITS, TEXT, std::string(8, '\0'), 4);
  const int g2 = o.add_section(".rodata.g2", SHT_PROGBITS, SHF_ALLOC, std::string(8, '\0'), 4);
  const int note = o.add_section(".note.keep", SHT_NOTE, SHF_ALLOC, std::string(12, '\0'), 4);
  o.add_section("items", SHT_PROGBITS, SHF_ALLOC, std::string(4, '\0'), 4);
  const int s_start = o.add_symbol("_start", start, 0, 1, STT_FUNC);
  const int s_used = o.add_symbol("used", used, 0, 1, STT_FUNC);
  o.add_symbol("unused", unused, 0, 1, STT_FUNC);
  const int s_g1 = o.add_symbol("g1", g1, 0, 2, STT_FUNC);
  const int s_items = o.add_symbol("__start_items", ElfObject::UNDEF, 0);
  o.add_group(".group", s_g1, {g1, g2});
  o.reloc(start, 0, s_used, R_ARM_ABS32);
  o.reloc(start, 4, s_items, R_ARM_ABS32);
  o.reloc(used, 0, s_g1, R_ARM_ABS32);
  (void)s_start;
  (void)note;
  oxl *abfd = link.open(o.build(), "a.o");
  ASSERT_TRUE(abfd != nullptr && link.add(abfd));
  asection *items_sec = oxl_get_section_by_name(abfd, "items");
  // This must come before collection. Until then __start_items is undefined, and the relocation at
  // offset 4 of .text.start leads to no section that could be marked.
  ASSERT_NE(oxl_elf_define_start_stop(&link.info, "__start_items", items_sec), nullptr);
  oxl_get_section_by_name(abfd, ".text.start")->flags |= OXL_SEC_KEEP;  // the entry
  link.info.gc_sections = 1;
  link.info.print_gc_sections = 1;
  ASSERT_TRUE(oxl_elf_gc_sections(link.out, &link.info));

  // Only allocated sections are listed, so the test makes no statement about the group section or
  // other sections that take no memory.
  std::vector<std::string> removed;
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    if ((s->flags & OXL_SEC_EXCLUDE) != 0 && (s->flags & OXL_SEC_ALLOC) != 0)
      removed.push_back(s->name);
  EXPECT_EQ(removed, std::vector<std::string>{".text.unused"});
  EXPECT_EQ(reports(), std::vector<std::string>{"einfo removing unused section '.text.unused' in file 'a.o'\n"});
  EXPECT_TRUE(link.entry("used")->mark);
}

TEST(GcSections, DebuggingSectionsGoWithTheirCode)
{
  // An input that keeps code keeps its debugging sections, except a line
  // fragment named after code that goes; a kept debugging section that
  // refers to such a fragment keeps it, but never keeps code by itself.
  for (bool info_names_fragment : {false, true}) {
    SCOPED_TRACE(info_names_fragment);
    ElfLink link(&arm_elf32_le_vec, output_pde);
    ElfObject o;
    // .text.a is the only code kept. .text.b is named by .debug_info alone, which must not save
    // it, while .debug_line.text.a stays in both rounds because its code does.
    const int a = o.add_section(".text.a", SHT_PROGBITS, TEXT, std::string(8, '\0'), 4);
    const int b = o.add_section(".text.b", SHT_PROGBITS, TEXT, std::string(8, '\0'), 4);
    const int info = o.add_section(".debug_info", SHT_PROGBITS, 0, std::string(12, '\0'));
    const int abbrev = o.add_section(".debug_abbrev", SHT_PROGBITS, 0, std::string(4, '\0'));
    const int frag_a = o.add_section(".debug_line.text.a", SHT_PROGBITS, 0, std::string(4, '\0'));
    const int frag_b = o.add_section(".debug_line.text.b", SHT_PROGBITS, 0, std::string(4, '\0'));
    (void)frag_a;
    o.add_symbol("_start", a, 0, 1, STT_FUNC);
    o.reloc(info, 0, o.section_symbol(abbrev), R_ARM_ABS32);
    o.reloc(info, 4, o.section_symbol(b), R_ARM_ABS32);
    if (info_names_fragment)
      o.reloc(info, 8, o.section_symbol(frag_b), R_ARM_ABS32);
    oxl *abfd = link.open(o.build(), "a.o");
    ASSERT_TRUE(abfd != nullptr && link.add(abfd));
    oxl_get_section_by_name(abfd, ".text.a")->flags |= OXL_SEC_KEEP;
    link.info.gc_sections = 1;
    ASSERT_TRUE(oxl_elf_gc_sections(link.out, &link.info));
    // Debugging sections are not allocated, so the filter on allocation used in the test above
    // would hide them. Empty sections are passed over instead.
    std::vector<std::string> removed;
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if ((s->flags & OXL_SEC_EXCLUDE) != 0 && s->size != 0)
        removed.push_back(s->name);
    const std::vector<std::string> want = info_names_fragment
                                              ? std::vector<std::string>{".text.b"}
                                              : std::vector<std::string>{".text.b", ".debug_line.text.b"};
    EXPECT_EQ(removed, want);
  }
}

TEST(GcSections, VtableSlotsUsedInAParentStayInTheChild)
{
  ElfLink link(&arm_elf32_le_vec, output_pde);
  ElfObject o;
  // One section holds both tables: the parent's two slots at 0 and 4, and the child's four at 8 to
  // 20. Six relocations, one per slot, all refer to f, so only the records of use can tell them
  // apart.
  const int vt = o.add_section(".data.vt", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, std::string(24, '\0'), 4);
  const int f = o.add_section(".text.f", SHT_PROGBITS, TEXT, std::string(4, '\0'), 4);
  o.add_symbol("parent_vt", vt, 0, 1, STT_OBJECT, 8);
  o.add_symbol("child_vt", vt, 8, 1, STT_OBJECT, 16);
  const int fs = o.add_symbol("f", f, 0, 1, STT_FUNC);
  for (uint32_t at : {0u, 4u, 8u, 12u, 16u, 20u})
    o.reloc(vt, at, fs, R_ARM_ABS32);
  oxl *abfd = link.open(o.build(), "a.o");
  ASSERT_TRUE(abfd != nullptr && link.add(abfd));
  asection *vsec = oxl_get_section_by_name(abfd, ".data.vt");
  elf_link_hash_entry *parent = link.entry("parent_vt"), *child = link.entry("child_vt");
  // The offset selects the child, here parent_vt at 0, and the null entry says it inherits from
  // nothing. The next call makes parent_vt the parent of the table that starts at 8.
  ASSERT_TRUE(oxl_elf_gc_record_vtinherit(abfd, vsec, nullptr, 0));
  ASSERT_TRUE(oxl_elf_gc_record_vtinherit(abfd, vsec, parent, 8));
  ASSERT_TRUE(oxl_elf_gc_record_vtentry(abfd, vsec, parent, 4));
  // The offset counts from the table's own symbol, not from the section. For the child, 12 is slot
  // 3, at section offset 8 + 12 = 20.
  ASSERT_TRUE(oxl_elf_gc_record_vtentry(abfd, vsec, child, 12));
  // No symbol at the offset; an addend far past any vtable.
  EXPECT_FALSE(oxl_elf_gc_record_vtinherit(abfd, vsec, parent, 2));
  EXPECT_FALSE(oxl_elf_gc_record_vtentry(abfd, vsec, child, oxl_vma{1} << 40));
  EXPECT_EQ(reports(), (std::vector<std::string>{"a.o: .data.vt+0x2: no symbol found for INHERIT",
                                                 "a.o: vtable entry offset 0x10000000000 is too large"}));

  bool ok = true;
  // Propagation has to run first. The use of slot 1 is recorded only on the parent, and without
  // this pass the next one would clear the child's relocation at offset 12.
  elf_link_hash_traverse(link.htab(), elf_gc_propagate_vtable_entries_used, &ok);
  elf_link_hash_traverse(link.htab(), elf_gc_smash_unused_vtentry_relocs, &ok);
  ASSERT_TRUE(ok);
  elf_internal_rela *rels = elf_section_link(vsec)->relocs;
  ASSERT_NE(rels, nullptr);
  std::vector<bool> kept;
  // An unused slot's relocation is not removed but has its r_info cleared, so the count stays at
  // six and index i still stands for section offset 4 * i.
  for (unsigned int i = 0; i < vsec->reloc_count; i++)
    kept.push_back(rels[i].r_info != 0);
  // The parent's slot 1 (offset 4); the child's slot 1 (offset 12), taken
  // from its parent, and its own slot 3 (offset 20).
  EXPECT_EQ(kept, (std::vector<bool>{false, true, false, true, false, true}));
}

TEST(GcSections, TheArmScanRecordsVtableRelocations)
{
  // The relocation scan of the ARM back end hands the vtable relocations
  // to collection: the child's vtable gets its parent, the slot a call
  // uses is marked.
  ElfLink link(&arm_elf32_le_vec, output_pde);
  ElfObject o;
  const int vt = o.add_section(".data.vt", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, std::string(24, '\0'), 4);
  ElfObject::Section code;
  // The section is described field by field because it must carry relocations with addends; the
  // slot offset of a vtable entry record travels in the addend. The vtable section is switched to
  // the same form below.
  code.name = ".text.f";
  code.flags = TEXT;
  code.align = 4;
  code.data = std::string(8, '\0');
  code.rela = true;
  const int f = o.add_section(code);
  o.sections[static_cast<size_t>(vt)].rela = true;
  const int parent_sym = o.add_symbol("parent_vt", vt, 0, 1, STT_OBJECT, 8);
  const int child_sym = o.add_symbol("child_vt", vt, 8, 1, STT_OBJECT, 16);
  // The relocation's place names the child and its symbol names the parent: offset 8 is where
  // child_vt starts.
  o.reloc(vt, 8, parent_sym, 101 /* R_ARM_ZUN_VTINHERIT */);
  o.reloc(f, 0, child_sym, 100 /* R_ARM_ZUN_VTENTRY */, 12);
  oxl *abfd = link.open(o.build(), "a.o");
  ASSERT_TRUE(abfd != nullptr && link.add(abfd));
  // The scan is called directly, after the symbols are in the table, because it records what it
  // finds on their hash entries.
  ASSERT_TRUE(_oxl_elf_link_check_relocs(abfd, &link.info));
  elf_link_hash_entry *parent = link.entry("parent_vt"), *child = link.entry("child_vt");
  const elf_link_virtual_table_entry *v = child->u2.vtable;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->parent, parent);
  ASSERT_NE(v->used, nullptr);
  EXPECT_TRUE(v->used[3]);  // offset 12: the fourth 4-byte slot
  EXPECT_FALSE(v->used[0]);
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace

namespace {

TEST(SectionFlagFilter, RequiredAndForbiddenFlags)
{
  ElfLink link;
  ElfObject o;
  o.add_section(".rodata.x", SHT_PROGBITS, SHF_ALLOC, "r", 1);
  o.add_section(".data.x", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, "w", 1);
  oxl *abfd = link.open(o.build(), "a.o");
  ASSERT_NE(abfd, nullptr);
  asection *ro = oxl_get_section_by_name(abfd, ".rodata.x"), *rw = oxl_get_section_by_name(abfd, ".data.x");

  // The second field tells the two kinds apart: 1 forbids the flag and 0 requires it. The list is
  // linked by its first field, so the filter tests SHF_ALLOC and then SHF_WRITE. Both sections are
  // allocated, and only .data.x fails, on the forbidden flag.
  flag_info_list without_write{nullptr, 1, "SHF_WRITE", false};
  flag_info_list with_alloc{&without_write, 0, "SHF_ALLOC", false};
  flag_info filter{&with_alloc, false, 0, 0};
  EXPECT_TRUE(oxl_elf_lookup_section_flags(&link.info, &filter, ro));
  EXPECT_FALSE(oxl_elf_lookup_section_flags(&link.info, &filter, rw));

  flag_info_list unknown{nullptr, 0, "SHF_SHINY", false};
  flag_info bad{&unknown, false, 0, 0};
  // An unknown name fails for any section, whatever its flags. The failure is not remembered, so
  // the second lookup reports it again.
  EXPECT_FALSE(oxl_elf_lookup_section_flags(&link.info, &bad, ro));
  EXPECT_FALSE(oxl_elf_lookup_section_flags(&link.info, &bad, rw));
  EXPECT_EQ(reports(), (std::vector<std::string>{"einfo unrecognized INPUT_SECTION_FLAG SHF_SHINY\n",
                                                 "einfo unrecognized INPUT_SECTION_FLAG SHF_SHINY\n"}));
}

TEST(GcGotOffsets, CountedEntriesGetOffsetsAndTheRestAllOnes)
{
  ElfLink link;
  ElfObject o;
  const int d = o.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, std::string(8, '\0'), 4);
  o.add_symbol("l1", d, 0, 0);
  o.add_symbol("l2", d, 4, 0);
  o.add_symbol("g1", d, 0);
  o.add_symbol("g2", d, 4);
  oxl *abfd = link.open(o.build(), "a.o");
  ASSERT_TRUE(abfd != nullptr && link.add(abfd));
  const size_t nlocal = elf_tdata(abfd)->symtab_hdr.sh_info;  // null, l1, l2
  ASSERT_EQ(nlocal, 3u);
  // One count per local symbol, the null symbol included. Zero and a negative count both mean that
  // no entry is wanted.
  std::vector<int64_t> counts{0, 2, -1};
  // The array still belongs to the test. It is detached again at the end, before the link closes
  // the handle that points to it.
  elf_tdata(abfd)->local_got.refcounts = counts.data();
  link.entry("g1")->got.refcount = 0;
  link.entry("g2")->got.refcount = 3;
  ASSERT_TRUE(oxl_elf_gc_common_finalize_got_offsets(link.out, &link.info));
  // Offsets start after the table's header, unless the target has a separate .got.plt, in which
  // case they start at 0.
  const oxl_vma first =
      get_elf_backend_data(link.out)->want_got_plt ? 0 : get_elf_backend_data(link.out)->got_header_size;
  // The counts are replaced in place, so the same storage now holds offsets. Locals are served
  // before globals: l2 of the count array's index 1 gets the first entry, and g2 the next one, 4
  // bytes on.
  auto *offsets = reinterpret_cast<oxl_vma *>(counts.data());
  EXPECT_EQ(offsets[0], static_cast<oxl_vma>(-1));
  EXPECT_EQ(offsets[1], first);
  EXPECT_EQ(offsets[2], static_cast<oxl_vma>(-1));
  EXPECT_EQ(link.entry("g1")->got.offset, static_cast<oxl_vma>(-1));
  EXPECT_EQ(link.entry("g2")->got.offset, first + 4);
  elf_tdata(abfd)->local_got.refcounts = nullptr;
}

}  // namespace
