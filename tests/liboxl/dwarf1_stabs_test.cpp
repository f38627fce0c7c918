// Nearest line from DWARF version 1 and from stabs, on byte-built sections.

#include "dwarf_fake.h"
#include "testutil.h"

using namespace dwarf_fake;

namespace {

// ---- DWARF 1 --------------------------------------------------------------------

// One DWARF 1 entry: length, tag, attributes (already encoded).
std::string die1(unsigned int tag, const std::string &attrs)
{
  // The length field counts itself and the tag, 4 + 2 bytes, besides the attributes.
  Bytes b;
  b.u32(6 + attrs.size()).u16(tag).raw(attrs);
  return b.s;
}

// Collects the attributes of one entry in call order. Each is a 2-byte code and a value: 4 bytes,
// or zero-terminated text for a name.
struct Attrs1 {
  Bytes b;
  // The offset counts from the start of .debug, not from this entry.
  Attrs1 &sibling(uint32_t off)
  {
    b.u16(0x0012).u32(off);
    return *this;
  }
  Attrs1 &name(const std::string &n)
  {
    b.u16(0x0038).str(n);
    return *this;
  }
  Attrs1 &low(uint32_t a)
  {
    b.u16(0x0111).u32(a);
    return *this;
  }
  Attrs1 &high(uint32_t a)
  {
    b.u16(0x0121).u32(a);
    return *this;
  }
  Attrs1 &stmt(uint32_t off)
  {
    b.u16(0x0106).u32(off);
    return *this;
  }
};

struct Dwarf1Result {
  bool found;
  std::string file, func;
  unsigned int line;
};

// Null names become empty strings, so tests compare without null checks. The reader's state stays
// in the Object, and later calls on the same Object reuse it.
Dwarf1Result dwarf1_at(Object &o, asection *text, oxl_vma off)
{
  const char *file, *func;
  unsigned int line;
  Dwarf1Result r;
  r.found = _oxl_dwarf1_find_nearest_line(o.abfd, nullptr, text, off, &file, &func, &line, &o.dwarf1);
  r.file = file ? file : "";
  r.func = func ? func : "";
  r.line = line;
  return r;
}

TEST(Dwarf1, UnitLinesAndFunctions)
{
  // A unit [0x100, 0x200) with functions fn [0x100, 0x110) and fn2
  // [0x110, 0x200), line entries at 0x100, 0x108 and 0x110; a second unit
  // after it covers [0x200, 0x300) without a line table.
  std::string fn2 = die1(0x0014, Attrs1().name("fn2").low(0x110).high(0x200).b.s);
  // The probes exist for their sizes. A sibling value takes 4 bytes whatever it is, so an entry
  // built with 0 is as long as the final one.
  std::string fn_probe = die1(0x0006, Attrs1().sibling(0).name("fn").low(0x100).high(0x110).b.s);
  std::string cu_probe = die1(0x0011, Attrs1().sibling(0).name("old.c").low(0x100).high(0x200).stmt(0).b.s);
  // The sizes are 38, 29 and 24 bytes, so fn starts at 38, fn2 at 67 and the second unit at 91.
  uint32_t fn_off = cu_probe.size();
  uint32_t fn2_off = fn_off + fn_probe.size();
  uint32_t next_off = fn2_off + fn2.size();
  std::string cu = die1(0x0011, Attrs1().sibling(next_off).name("old.c").low(0x100).high(0x200).stmt(0).b.s);
  std::string fn = die1(0x0006, Attrs1().sibling(fn2_off).name("fn").low(0x100).high(0x110).b.s);
  std::string cu2 = die1(0x0011, Attrs1().name("nolines.c").low(0x200).high(0x300).b.s);
  Bytes line;
  // The table's size counts its own 8-byte header and three rows of 10 bytes. A row is a line
  // number, a 2-byte field and an address relative to the base 0x100.
  line.u32(8 + 30).u32(0x100);
  line.u32(5).u16(0).u32(0).u32(7).u16(0).u32(8).u32(9).u16(0).u32(0x10);

  FakeTarget target;
  Object o(new_handle(target));
  asection *text = o.add(".text", std::string(0x300, '\0'), OXL_SEC_CODE, 0);
  // The order must match the offsets computed above, or the sibling links point into the middle of
  // entries.
  o.add(".debug", cu + fn + fn2 + cu2);
  o.add(".line", line.s);

  Dwarf1Result r = dwarf1_at(o, text, 0x104);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.file, "old.c");
  EXPECT_EQ(r.func, "fn");
  // 0x104 lies between the rows at 0x100 and 0x108, so the first one covers it.
  EXPECT_EQ(r.line, 5u);
  r = dwarf1_at(o, text, 0x10c);
  EXPECT_EQ(r.line, 7u);
  // The last line entry covers nothing; the function is still found.
  r = dwarf1_at(o, text, 0x110);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.func, "fn2");
  EXPECT_EQ(r.line, 0u);
  EXPECT_EQ(r.file, "");
  // Inside the second unit, which has neither lines nor functions to offer.
  EXPECT_FALSE(dwarf1_at(o, text, 0x250).found);
  EXPECT_FALSE(dwarf1_at(o, text, 0x300).found);
}

TEST(Dwarf1, DamagedEntriesEndTheLookup)
{
  // A sibling pointing back at its own entry, an entry longer than the
  // section, and a line table claiming far more rows than .line holds.
  std::string self_loop = die1(0x0011, Attrs1().sibling(0).name("loop.c").low(0x900).high(0x901).b.s);
  Bytes too_long;
  // Claims 1000 bytes where the section holds 6.
  too_long.u32(1000).u16(0x0011);
  Bytes huge_table;
  huge_table.u32(0xfffffff0).u32(0x100).u32(3).u16(0).u32(0);
  // Covers 0x120 and has a line table offset, so the lookup goes on to read the oversized table.
  std::string cu = die1(0x0011, Attrs1().name("x.c").low(0x100).high(0x200).stmt(0).b.s);
  for (const std::string &debug : {self_loop + self_loop, too_long.s, cu}) {
    FakeTarget target;
    Object o(new_handle(target));
    asection *text = o.add(".text", std::string(0x300, '\0'), OXL_SEC_CODE, 0);
    o.add(".debug", debug);
    o.add(".line", huge_table.s);
    Dwarf1Result r = dwarf1_at(o, text, 0x120);
    EXPECT_FALSE(r.found);
    // Asked again on the same handle, since the reader may have kept state from the first failure.
    EXPECT_FALSE(dwarf1_at(o, text, 0x120).found);
  }
}

// ---- Stabs ------------------------------------------------------------------------

struct Stabs {
  // Begins with a zero byte, so offset 0 is the empty name and the first real name lands at offset
  // 1.
  Bytes strs;
  Bytes stab;
  explicit Stabs(bool big = false) : stab(big) { strs.u8(0); }
  // Gives the offset of the text in the string table, appending it each time; equal names are not
  // shared.
  uint32_t s(const std::string &t)
  {
    if (t.empty())
      return 0;
    uint32_t at = strs.size();
    strs.str(t);
    return at;
  }
  // Appends one 12-byte entry: name offset, type, an unused byte, desc (the line number in line
  // entries) and value (an address or offset).
  Stabs &e(const std::string &name, uint8_t type, uint16_t desc, uint32_t value)
  {
    uint32_t strx = s(name);
    stab.u32(strx).u8(type).u8(0).u16(desc).u32(value);
    return *this;
  }
};

enum : uint8_t {
  N_UNDF = 0,
  N_FUN = 0x24,
  N_SLINE = 0x44,
  N_DSLINE = 0x46,
  N_BSLINE = 0x48,
  N_SO = 0x64,
  N_SOL = 0x84
};

// ok is the call's own return value and found its output flag; a lookup can succeed without
// finding anything.
struct StabResult {
  bool ok, found;
  std::string file, func;
  unsigned int line;
};

struct StabObject {
  FakeTarget target;
  Object obj{new_handle(target, OXL_FILE_EXEC, "prog.elf")};
  asection *text;
  // Expects the first entry to be the N_UNDF header, because its value field at byte 8 is
  // overwritten with the string table's size. Doing so again with the same Stabs writes the same
  // number, so one Stabs can serve several objects.
  explicit StabObject(Stabs &st)
  {
    text = obj.add(".text", std::string(0x1000, '\0'), OXL_SEC_CODE, 0x1000);
    st.stab.put32(8, st.strs.size());  // the unit's string block size
    obj.add(".stab", st.stab.s);
    obj.add(".stabstr", st.strs.s);
  }
  // Takes an absolute address; the reader wants an offset into .text, which starts at 0x1000.
  StabResult at(oxl_vma addr)
  {
    StabResult r;
    const char *file, *func;
    r.ok = _oxl_stab_section_find_nearest_line(obj.abfd, nullptr, text, addr - 0x1000, &r.found, &file, &func, &r.line,
                                               &obj.stabs);
    r.file = file ? file : "";
    r.func = func ? func : "";
    return r;
  }
};

Stabs sample()
{
  Stabs st;
  st.e("", N_UNDF, 0, 0);
  // A directory entry followed by a file entry; the two are joined into /src/a.c.
  st.e("/src/", N_SO, 0, 0x1000).e("a.c", N_SO, 0, 0x1000);
  st.e("main:F(0,1)", N_FUN, 0, 0x1000).e("", N_SLINE, 3, 0).e("", N_SLINE, 4, 8);
  // Switches the current file from here on; the function late below is therefore reported in inc.h
  // as well.
  st.e("inc.h", N_SOL, 0, 0x1010).e("", N_SLINE, 9, 0x14);
  st.e("late:f(0,1)", N_FUN, 0, 0x1050).e("", N_SLINE, 30, 4).e("", N_DSLINE, 31, 8).e("", N_BSLINE, 32, 12);
  // An N_SO with an empty name closes the unit at its end address.
  st.e("", N_SO, 0, 0x1080);
  // An absolute file name with no directory entry before it is reported as it stands.
  st.e("/abs/b.c", N_SO, 0, 0x1100).e("f:F(0,1)", N_FUN, 0, 0x1100).e("", N_SLINE, 50, 0);
  st.e("", N_SO, 0, 0x1200);
  return st;
}

TEST(Stabs, FilesFunctionsAndLines)
{
  Stabs st = sample();
  StabObject o(st);
  // 0x1050 lies before late's first line entry at 0x1054 and still gets that entry's line, 30.
  // 0x1059 and 0x1060 fall to the entries at 0x1058 and 0x105c.
  struct {
    oxl_vma addr;
    const char *file, *func;
    unsigned int line;
  } cases[] = {
      {0x1000, "/src/a.c", "main", 3},    {0x100c, "/src/a.c", "main", 4},    {0x1016, "/src/inc.h", "main", 9},
      {0x1050, "/src/inc.h", "late", 30}, {0x1059, "/src/inc.h", "late", 31}, {0x1060, "/src/inc.h", "late", 32},
      {0x1104, "/abs/b.c", "f", 50},
  };
  for (int round = 0; round < 2; round++)  // asked again, the same answers
    for (const auto &c : cases) {
      StabResult r = o.at(c.addr);
      EXPECT_TRUE(r.ok && r.found) << std::hex << c.addr;
      EXPECT_EQ(r.file, c.file) << std::hex << c.addr;
      EXPECT_EQ(r.func, c.func) << std::hex << c.addr;
      EXPECT_EQ(r.line, c.line) << std::hex << c.addr;
    }
  // The offset wraps around below zero, and adding the section's address brings it back to 0xfff,
  // before any unit.
  StabResult below = o.at(0xfff);
  EXPECT_TRUE(below.ok);
  EXPECT_FALSE(below.found);
  // With no unit found, the handle's own file name is given.
  EXPECT_EQ(below.file, "prog.elf");
}

// Line entries that do not rise with their addresses: each lookup starts
// from its function's entry, so a line found before is not where the next
// lookup resumes.
TEST(Stabs, AnAnswerDependsOnNoEarlierLookup)
{
  Stabs st;
  st.e("", N_UNDF, 0, 0);
  st.e("/src/", N_SO, 0, 0x1000).e("g.c", N_SO, 0, 0x1000);
  st.e("g:F(0,1)", N_FUN, 0, 0x1000).e("", N_SLINE, 60, 0).e("", N_SLINE, 61, 0x20).e("", N_SLINE, 62, 0x10);
  st.e("", N_SO, 0, 0x1040);
  const std::pair<oxl_vma, unsigned int> rows[] = {{0x1000, 60}, {0x1018, 60}, {0x1020, 62}, {0x1030, 62}};
  for (const auto &first : rows)
    for (const auto &[addr, line] : rows) {
      // A fresh object for each pair, so the one lookup before it is the sole possible influence
      // on the answer.
      StabObject o(st);
      o.at(first.first);
      StabResult r = o.at(addr);
      EXPECT_TRUE(r.found);
      EXPECT_EQ(r.line, line) << std::hex << first.first << " then " << addr;
    }
}

TEST(Stabs, WithoutSectionsOrEntries)
{
  FakeTarget target;
  Object o(new_handle(target));
  asection *text = o.add(".text", std::string(0x10, '\0'), OXL_SEC_CODE, 0);
  bool found;
  const char *file, *func;
  unsigned int line;
  for (int i = 0; i < 2; i++) {
    // Having no stabs is not an error: the call succeeds and reports nothing found, the second
    // time as well.
    EXPECT_TRUE(_oxl_stab_section_find_nearest_line(o.abfd, nullptr, text, 0, &found, &file, &func, &line, &o.stabs));
    EXPECT_FALSE(found);
  }
  // Names whose offsets leave .stabstr come back as null.
  Stabs st;
  st.e("", N_UNDF, 0, 0);
  // Written byte by byte because e() can only produce offsets that lie inside the string table.
  st.stab.u32(0x7fffffff).u8(N_SO).u8(0).u16(0).u32(0x1000);
  st.stab.u32(0x7fffffff).u8(N_FUN).u8(0).u16(0).u32(0x1000);
  StabObject so(st);
  StabResult r = so.at(0x1000);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.found);
}

}  // namespace
