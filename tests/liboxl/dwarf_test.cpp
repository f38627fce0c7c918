// The DWARF 2-5 reader on byte-built debug sections: lookups by address
// through units, line programs and functions of every version, inlining
// chains, lookups by symbol, damaged input and its reports.

#include "dwarf_fake.h"
#include "testutil.h"

using namespace dwarf_fake;
using oxl_test::capture_stderr;

namespace {

// DWARF numbers used below.
enum : unsigned int {
  // The values are those of the DWARF standard. An abbreviation pairs attributes (AT_) with forms
  // (F_), and the bytes of an entry must then hold the values in that same order and size.
  TAG_cu = 0x11,
  TAG_sub = 0x2e,
  TAG_inl = 0x1d,
  TAG_block = 0x0b,
  TAG_var = 0x34,
  AT_loc = 0x02,
  AT_name = 0x03,
  AT_stmt = 0x10,
  AT_low = 0x11,
  AT_high = 0x12,
  AT_lang = 0x13,
  AT_cdir = 0x1b,
  AT_origin = 0x31,
  AT_dfile = 0x3a,
  AT_dline = 0x3b,
  AT_ext = 0x3f,
  AT_spec = 0x47,
  AT_ranges = 0x55,
  AT_cfile = 0x58,
  AT_cline = 0x59,
  F_addr = 0x01,
  F_data1 = 0x0b,
  F_data2 = 0x05,
  F_data4 = 0x06,
  F_string = 0x08,
  F_strp = 0x0e,
  F_exprloc = 0x18,
  F_flag_present = 0x19,
  F_ref4 = 0x13,
  F_ref_addr = 0x10,
  F_sec_offset = 0x17,
  F_strx = 0x1a,
};

struct Where {
  bool found = false;
  std::string file, func;
  unsigned int line = 0, disc = 0;
  std::string err;
};

// Gives the lookup's answer as copies, with null names turned into empty strings. Pass syms when
// the address may belong to a variable, as that is found through its symbol. Later calls on the
// same object continue with the state kept in o.dwarf2.
Where lookup(Object &o, asection *sec, oxl_vma off, asymbol **syms = nullptr)
{
  Where w;
  w.err = capture_stderr([&] {
    const char *file = nullptr, *func = nullptr;
    w.found = _oxl_dwarf2_find_nearest_line(o.abfd, syms, nullptr, sec, off, &file, &func, &w.line, &w.disc,
                                            dwarf_debug_sections, 0, &o.dwarf2);
    w.file = file != nullptr ? file : "";
    w.func = func != nullptr ? func : "";
  });
  return w;
}

// Collects the callers for the most recent lookup, innermost first, as "caller@file:line of the
// call". Call it straight after that lookup, because the reader takes the position from its own
// state.
std::vector<std::string> inliners(Object &o)
{
  std::vector<std::string> chain;
  const char *file, *func;
  unsigned int line;
  while (_oxl_dwarf2_find_inliner_info(o.abfd, &file, &func, &line, &o.dwarf2))
    chain.push_back(std::string(func ? func : "?") + "@" + (file ? file : "?") + ":" + std::to_string(line));
  return chain;
}

// A unit with two functions f [0x1000, 0x1010) and g [0x1010, 0x1020) and
// a line program with rows at 0x1000 (10), 0x1008 (12), 0x1010 (20), in
// the given DWARF version; the file comes out as /work/src/a.c.
struct TwoFunctions {
  std::string info, abbrev, line;
  explicit TwoFunctions(unsigned int version)
  {
    // From version 4 on, a high address in a data form is a length counted from the low address;
    // before that it is an address. For g the same end is thus written as 0x10 or as 0x1020.
    unsigned int high_form = version >= 4 ? F_data4 : F_addr;
    abbrev = abbrev_table({
        {1,
         TAG_cu,
         true,
         {{AT_name, F_string},
          {AT_cdir, F_string},
          {AT_lang, F_data1},
          {AT_low, F_addr},
          {AT_high, high_form},
          {AT_stmt, version >= 4 ? F_sec_offset : F_data4}}},
        {2,
         TAG_sub,
         false,
         {{AT_name, F_string}, {AT_low, F_addr}, {AT_high, high_form}, {AT_dfile, F_data1}, {AT_dline, F_data1}}},
    });
    auto high = [&](Bytes &b, uint32_t low, uint32_t hi) { b.u32(high_form == F_addr ? hi : hi - low); };
    Bytes d;
    // The values follow abbreviation 1: name, directory, language, low and high address, and then
    // the offset 0 into .debug_line.
    d.uleb(1).str("a.c").str("/work").u8(12).u32(0x1000);
    high(d, 0x1000, 0x1020);
    d.u32(0);
    d.uleb(2).str("f").u32(0x1000);
    high(d, 0x1000, 0x1010);
    d.u8(1).u8(10);
    d.uleb(2).str("g").u32(0x1010);
    high(d, 0x1010, 0x1020);
    d.u8(1).u8(20);
    // Abbreviation 1 says that the unit has children, so a zero code must close their list.
    d.uleb(0);
    info = info_unit(version, 4, 0, d.s);
    unsigned int reg = 1;
    Ops ops;
    ops.row(0x1000, 10, &reg).row(0x1008, 12, &reg).row(0x1010, 20, &reg).set_address(0x1020).end_sequence();
    // Version 5 counts directories and files from 0, with the compilation directory as entry 0.
    // "src" is therefore directory 1 in both layouts, and "a.c" is listed twice so that file 1,
    // where the file register starts, exists.
    if (version >= 5)
      line = line_program(5, {"/work", "src"}, {{"a.c", 1}, {"a.c", 1}}, ops.b.s);
    else
      line = line_program(version, {"src"}, {{"a.c", 1}}, ops.b.s);
  }
};

struct Fixture {
  // The target must be declared before the object that is built from it.
  FakeTarget target;
  Object obj{new_handle(target)};
  asection *text;
  // The default section spans 0x1000 to 0x1040, which leaves addresses behind the functions of
  // TwoFunctions that are in the section but in no unit.
  explicit Fixture(oxl_vma text_vma = 0x1000, oxl_size_type text_size = 0x40)
  {
    text = obj.add(".text", std::string(text_size, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, text_vma);
  }
  // An empty line or str leaves the section out entirely, so the reader meets a missing section
  // and not one of size 0.
  void debug(const std::string &info, const std::string &abbrev, const std::string &line, const std::string &str = "")
  {
    obj.add(".debug_info", info);
    obj.add(".debug_abbrev", abbrev);
    if (!line.empty())
      obj.add(".debug_line", line);
    if (!str.empty())
      obj.add(".debug_str", str);
  }
};

class EveryVersion : public testing::TestWithParam<unsigned int> {};

TEST_P(EveryVersion, FunctionsAndLines)
{
  TwoFunctions u(GetParam());
  Fixture fx;
  fx.debug(u.info, u.abbrev, u.line);
  // 0x1020 is still inside .text but just past g, whose end is exclusive. For 0x0fff the offset
  // passed below wraps to the largest unsigned value, which added to 0x1000 gives 0x0fff again.
  struct {
    oxl_vma addr;
    bool found;
    const char *func;
    unsigned int line;
  } cases[] = {
      {0x1000, true, "f", 10}, {0x100c, true, "f", 12}, {0x1014, true, "g", 20},
      {0x1020, false, "", 0},  {0x0fff, false, "", 0},
  };
  for (const auto &c : cases) {
    Where w = lookup(fx.obj, fx.text, c.addr - 0x1000);
    EXPECT_EQ(w.found, c.found) << std::hex << c.addr;
    EXPECT_EQ(w.func, c.func) << std::hex << c.addr;
    EXPECT_EQ(w.line, c.line) << std::hex << c.addr;
    if (c.found) {
      EXPECT_EQ(w.file, "/work/src/a.c");
    }
    EXPECT_EQ(w.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Dwarf, EveryVersion, testing::Values(2u, 3u, 4u, 5u));

TEST(DwarfLookup, BigEndianUnit)
{
  FakeTarget be(true);
  Object o(new_handle(be));
  asection *text = o.add(".text", std::string(0x20, '\0'), OXL_SEC_CODE, 0x400);
  std::string abbrev = abbrev_table({{1, TAG_cu, false, {{AT_name, F_string}, {AT_stmt, F_data4}}}});
  // The byte order has to be passed to the bytes, the line operations, the unit and the line
  // program alike. The abbreviations need no flag here, being made of single bytes and LEB128
  // numbers.
  Bytes d(true);
  d.uleb(1).str("be.c").u32(0);
  unsigned int reg = 1;
  Ops ops(true);
  ops.row(0x400, 7, &reg).set_address(0x410).end_sequence();
  o.add(".debug_info", info_unit(4, 4, 0, d.s, true));
  o.add(".debug_abbrev", abbrev);
  o.add(".debug_line", line_program(4, {}, {{"be.c", 0}}, ops.b.s, true));
  // Offset 8 is address 0x408, inside the one row that runs from 0x400 to 0x410.
  Where w = lookup(o, text, 8);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.file, "be.c");
  EXPECT_EQ(w.line, 7u);
}

// f [0x100, 0x140) with, in a lexical block, an inlined copy of h whose
// own body holds an inlined copy of k.
TEST(DwarfLookup, InliningChain)
{
  Fixture fx(0x100, 0x40);
  // Abbreviations 4 and 6 have the same attributes and differ only in the children flag: the copy
  // of h contains the copy of k, which contains nothing. Abbreviation 5 has no addresses, as it
  // describes the abstract functions that the copies refer to.
  std::string abbrev = abbrev_table({
      {1, TAG_cu, true, {{AT_name, F_string}, {AT_lang, F_data1}, {AT_stmt, F_data4}}},
      {2, TAG_sub, true, {{AT_name, F_string}, {AT_low, F_addr}, {AT_high, F_data4}}},
      {3, TAG_block, true, {}},
      {4,
       TAG_inl,
       true,
       {{AT_origin, F_ref4}, {AT_low, F_addr}, {AT_high, F_data4}, {AT_cfile, F_data1}, {AT_cline, F_data1}}},
      {5, TAG_sub, false, {{AT_name, F_string}, {AT_dfile, F_data1}, {AT_dline, F_data1}}},
      {6,
       TAG_inl,
       false,
       {{AT_origin, F_ref4}, {AT_low, F_addr}, {AT_high, F_data4}, {AT_cfile, F_data1}, {AT_cline, F_data1}}},
  });
  Bytes d;
  d.uleb(1).str("m.c").u8(12).u32(0);
  // Abstract h and k first so that their offsets are known.
  size_t h_off = 11 + d.size();
  d.uleb(5).str("h").u8(1).u8(30);
  // References of form ref4 count from the start of the unit, whose version 4 header takes 11
  // bytes (4 length, 2 version, 4 abbreviation offset, 1 address size). The unit's own entry takes
  // 10 more, so h is at 21, and k, after the 5 bytes of h, at 26.
  size_t k_off = 11 + d.size();
  d.uleb(5).str("k").u8(1).u8(40);
  d.uleb(2).str("f").u32(0x100).u32(0x40);
  d.uleb(3);
  d.uleb(4).u32(h_off).u32(0x110).u32(0x20).u8(1).u8(5);
  d.uleb(6).u32(k_off).u32(0x118).u32(0x8).u8(1).u8(33);
  d.uleb(0);  // end of h's children
  d.uleb(0);  // end of block
  d.uleb(0);  // end of f
  d.uleb(0);  // end of unit
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x100, 4, &reg)
      .row(0x110, 31, &reg)
      .row(0x118, 41, &reg)
      .row(0x120, 6, &reg)
      .set_address(0x140)
      .end_sequence();
  fx.debug(info_unit(4, 4, 0, d.s), abbrev, line_program(4, {}, {{"m.c", 0}}, ops.b.s));

  Where w = lookup(fx.obj, fx.text, 0x1a);  // 0x11a, inside k
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.func, "k");
  EXPECT_EQ(w.line, 41u);
  EXPECT_EQ(inliners(fx.obj), (std::vector<std::string>{"h@m.c:33", "f@m.c:5"}));

  w = lookup(fx.obj, fx.text, 0x14);  // inside h only
  EXPECT_EQ(w.func, "h");
  EXPECT_EQ(inliners(fx.obj), (std::vector<std::string>{"f@m.c:5"}));

  // 0x130 is the first address past the copy of h, so f alone covers it.
  w = lookup(fx.obj, fx.text, 0x30);  // f itself: no chain
  EXPECT_EQ(w.func, "f");
  EXPECT_EQ(w.line, 6u);
  EXPECT_TRUE(inliners(fx.obj).empty());
}

TEST(DwarfLookup, BestFitFunctionAndTies)
{
  Fixture fx(0x100, 0x40);
  std::string abbrev = abbrev_table({
      {1, TAG_cu, true, {{AT_name, F_string}, {AT_lang, F_data1}, {AT_stmt, F_data4}}},
      {2, TAG_sub, false, {{AT_name, F_string}, {AT_low, F_addr}, {AT_high, F_data4}}},
  });
  Bytes d;
  d.uleb(1).str("t.c").u8(12).u32(0);
  d.uleb(2).str("outer").u32(0x100).u32(0x40);
  d.uleb(2).str("inner").u32(0x110).u32(0x10);
  d.uleb(2).str("twin1").u32(0x130).u32(0x8);
  d.uleb(2).str("twin2").u32(0x130).u32(0x8);
  d.uleb(0);
  unsigned int reg = 1;
  Ops ops;
  // A single row covers the whole range, so every lookup finds a line and only the choice of
  // function differs.
  ops.row(0x100, 1, &reg).set_address(0x140).end_sequence();
  fx.debug(info_unit(4, 4, 0, d.s), abbrev, line_program(4, {}, {{"t.c", 0}}, ops.b.s));
  EXPECT_EQ(lookup(fx.obj, fx.text, 0x04).func, "outer");
  // Both outer and inner cover 0x114; inner wins, as its range of 0x10 bytes is shorter than 0x40.
  EXPECT_EQ(lookup(fx.obj, fx.text, 0x14).func, "inner");
  EXPECT_EQ(lookup(fx.obj, fx.text, 0x20).func, "outer");  // 0x120: the high end of inner is outside it
  EXPECT_EQ(lookup(fx.obj, fx.text, 0x34).func, "twin2");  // equal lengths: the later DIE
}

// Two DIEs whose specifications name each other, and one naming itself.
TEST(DwarfErrors, SpecificationLoops)
{
  for (bool self : {false, true}) {
    Fixture fx(0x100, 0x40);
    std::string abbrev = abbrev_table({
        {1, TAG_cu, true, {{AT_name, F_string}, {AT_stmt, F_data4}}},
        {2, TAG_sub, false, {{AT_spec, F_ref4}, {AT_low, F_addr}, {AT_high, F_data4}}},
        {3, TAG_sub, false, {{AT_spec, F_ref4}}},
    });
    Bytes d;
    d.uleb(1).str("l.c").u32(0);
    size_t a_off = 11 + d.size();
    // The first entry refers forward, so the place of the second must be known before either is
    // written. It is the first offset plus the size of the first entry: 1 byte of code and three
    // 4-byte values, which makes 20 and 33.
    size_t b_off = a_off + 1 + 4 + 4 + 4;
    // With self the first entry names itself; otherwise it names the second, which names it back.
    // Only the first has addresses, so the lookup starts the search for a name there.
    d.uleb(2).u32(self ? a_off : b_off).u32(0x100).u32(0x40);
    d.uleb(3).u32(a_off);
    d.uleb(0);
    unsigned int reg = 1;
    Ops ops;
    ops.row(0x100, 3, &reg).set_address(0x140).end_sequence();
    fx.debug(info_unit(4, 4, 0, d.s), abbrev, line_program(4, {}, {{"l.c", 0}}, ops.b.s));
    // Following the references has no natural end here, so the reader has to stop by itself, with
    // a report.
    Where w = lookup(fx.obj, fx.text, 0);
    EXPECT_FALSE(w.found);
    EXPECT_NE(w.err.find("DWARF error: abstract instance recursion detected"), std::string::npos) << w.err;
    // The unit is unusable from then on, quietly.
    w = lookup(fx.obj, fx.text, 0);
    EXPECT_FALSE(w.found);
    EXPECT_EQ(w.err, "");
  }
}

// The inside of a unit whose header is bad is not read as a new unit by
// the next lookup: that would report an address size of 9.
TEST(DwarfErrors, BadUnitHeaderIsSkippedWhole)
{
  TwoFunctions good(4);
  Bytes bad;
  bad.u32(0).u16(9).u16(0);                        // version 9
  bad.u16(4).u32(0).u8(9).raw(std::string(2, 0));  // looks like a unit with 9-byte addresses
  // The length is right although the version is not, which is what lets the reader step over the
  // unit to the next one.
  bad.put32(0, bad.size() - 4);
  Fixture fx;
  // The good unit can be moved behind the bad one unchanged: its offsets point into .debug_abbrev
  // and .debug_line, not into .debug_info.
  fx.debug(bad.s + good.info, good.abbrev, good.line);
  // The first lookup reports the bad unit and reads on; the next asks no
  // more of it, and both answer alike.
  Where w = lookup(fx.obj, fx.text, 0x4);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.func, "f");
  EXPECT_NE(w.err.find("DWARF error: found dwarf version '9', this reader only handles version 2, 3, 4 and 5 "
                       "information"),
            std::string::npos)
      << w.err;
  w = lookup(fx.obj, fx.text, 0x4);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.func, "f");
  EXPECT_EQ(w.err, "");
}

TEST(DwarfErrors, UnitHeaderReports)
{
  std::string cu_abbrev = abbrev_table({{1, TAG_cu, false, {{AT_name, F_string}, {AT_stmt, F_data4}}}});
  // The same unit as above, except that its name uses a form that the reader does not handle.
  std::string strx_abbrev = abbrev_table({{1, TAG_cu, false, {{AT_name, F_strx}, {AT_stmt, F_data4}}}});
  Bytes plain;
  plain.uleb(1).str("x.c").u32(0);
  Bytes with_strx;
  with_strx.uleb(1).uleb(0).u32(0);
  Bytes padding;
  // A unit of length 2 that holds nothing but a version of 0.
  padding.u32(2).u16(0);
  Bytes unknown_abbrev;
  // The code 7 does not occur in cu_abbrev, which defines only 1.
  unknown_abbrev.uleb(7);
  struct {
    const char *what;
    std::string info, abbrev;
    const char *report;
  } cases[] = {
      {"strx", info_unit(5, 4, 0, with_strx.s), strx_abbrev, "DWARF error: invalid or unhandled FORM value: 0x1a"},
      {"version 0", padding.s, cu_abbrev, ""},
      {"address size 3", info_unit(4, 3, 0, plain.s), cu_abbrev,
       "DWARF error: found address size '3', this reader can only handle address sizes '2', '4' and '8'"},
      {"address size 16", info_unit(4, 16, 0, plain.s), cu_abbrev,
       "DWARF error: found address size '16', this reader can not handle sizes greater than '8'"},
      {"abbrev", info_unit(4, 4, 0, unknown_abbrev.s), cu_abbrev, "DWARF error: could not find abbrev number 7"},
      {"abbrev offset", info_unit(4, 4, 500, plain.s), cu_abbrev,
       "DWARF error: offset (500) greater than or equal to .debug_abbrev size"},
  };
  for (const auto &c : cases) {
    Fixture fx;
    // No .debug_line is added: each case has to fail on the unit itself.
    fx.debug(c.info, c.abbrev, "");
    Where w = lookup(fx.obj, fx.text, 0);
    EXPECT_FALSE(w.found) << c.what;
    // An empty expected text stands for no output at all. It needs its own branch, since searching
    // for an empty string succeeds in any output.
    if (*c.report == 0) {
      EXPECT_EQ(w.err, "") << c.what;
    } else {
      EXPECT_NE(w.err.find(c.report), std::string::npos) << c.what << ": " << w.err;
    }
  }
}

TEST(DwarfErrors, StrpAtSectionEnd)
{
  // The unit's name points just past .debug_str; the name is dropped but
  // the following attribute still reads right.
  std::string abbrev = abbrev_table({{1, TAG_cu, true, {{AT_name, F_strp}, {AT_stmt, F_data4}}},
                                     {2, TAG_sub, false, {{AT_name, F_strp}, {AT_low, F_addr}, {AT_high, F_data4}}}});
  Bytes d;
  // Offset 4 equals the size of .debug_str, so the valid offsets end at 3. The name is followed by
  // the line program's offset, which must still be read from the right place for the lookup to
  // succeed.
  d.uleb(1).u32(4).u32(0);
  d.uleb(2).u32(0).u32(0x1000).u32(0x10);
  d.uleb(0);
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x1000, 2, &reg).set_address(0x1010).end_sequence();
  Fixture fx;
  // The explicit length makes the section exactly 4 bytes, "fun" and its terminator.
  fx.debug(info_unit(4, 4, 0, d.s), abbrev, line_program(4, {}, {{"s.c", 0}}, ops.b.s), std::string("fun\0", 4));
  Where w = lookup(fx.obj, fx.text, 0);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.func, "fun");
  EXPECT_NE(w.err.find("DWARF error: offset (4) greater than or equal to .debug_str size (4)"), std::string::npos)
      << w.err;
}

TEST(DwarfReader, RangeListWithBaseSelection)
{
  // The unit covers [0x1010, 0x1020) only, through .debug_ranges.
  std::string abbrev =
      abbrev_table({{1, TAG_cu, false, {{AT_name, F_string}, {AT_ranges, F_data4}, {AT_stmt, F_data4}}}});
  Bytes d;
  d.uleb(1).str("r.c").u32(0).u32(0);
  Bytes ranges;
  // A pair starting with 0xffffffff selects a new base, here 0x1000. The pair 0x10, 0x20 then
  // means 0x1010 to 0x1020, and the pair of zeros ends the list.
  ranges.u32(0xffffffff).u32(0x1000).u32(0x10).u32(0x20).u32(0).u32(0);
  unsigned int reg = 1;
  Ops ops;
  // The rows reach from 0x1000 to 0x1030, further than the unit's range on both sides. An answer
  // for 0x1004 would show that the ranges were ignored.
  ops.row(0x1000, 1, &reg).row(0x1010, 2, &reg).set_address(0x1030).end_sequence();
  // Outside the unit's ranges the unit is not asked, also once its line
  // program has been read (its sequences reach further).
  for (bool after_inside : {false, true}) {
    Fixture fx;
    fx.debug(info_unit(4, 4, 0, d.s), abbrev, line_program(4, {}, {{"r.c", 0}}, ops.b.s));
    fx.obj.add(".debug_ranges", ranges.s);
    // 0x1014 lies in the range, so this lookup makes the reader load the line program before the
    // one outside is tried.
    if (after_inside)
      EXPECT_EQ(lookup(fx.obj, fx.text, 0x14).line, 2u);
    EXPECT_FALSE(lookup(fx.obj, fx.text, 0x4).found) << after_inside;
  }
}

TEST(DwarfReader, CompDirHostPrefix)
{
  // The part up to the first colon is dropped only when a dot stands right before that colon.
  // "host:/src" and ":/src" have no such dot and stay whole, as does "/a:b", whose colon belongs
  // to the path.
  struct {
    const char *dir, *file;
  } cases[] = {
      {"host.:/src", "/src/c.c"},     {".:/src", "/src/c.c"}, {":/src", ":/src/c.c"},
      {"host:/src", "host:/src/c.c"}, {"/a:b", "/a:b/c.c"},
  };
  for (const auto &c : cases) {
    std::string abbrev =
        abbrev_table({{1, TAG_cu, false, {{AT_name, F_string}, {AT_cdir, F_string}, {AT_stmt, F_data4}}}});
    Bytes d;
    d.uleb(1).str("c.c").str(c.dir).u32(0);
    unsigned int reg = 1;
    Ops ops;
    ops.row(0x1000, 1, &reg).set_address(0x1010).end_sequence();
    Fixture fx;
    fx.debug(info_unit(4, 4, 0, d.s), abbrev, line_program(4, {}, {{"c.c", 0}}, ops.b.s));
    // The file is in directory 0, so its name is joined to the compilation directory and shows
    // what the reader made of it.
    EXPECT_EQ(lookup(fx.obj, fx.text, 0).file, c.file) << c.dir;
  }
}

// ---- Lookups by symbol --------------------------------------------------------------

struct SymbolFixture {
  FakeTarget target;
  Object obj{new_handle(target)};
  asection *text, *data;
  // table points into syms, so syms must not grow or be reallocated once table is filled.
  std::vector<elf_symbol> syms;
  std::vector<asymbol *> table;

  SymbolFixture()
  {
    // The sections are at different addresses, so an address in the debug information tells by
    // itself whether it means code or data.
    text = obj.add(".text", std::string(0x40, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0x1000);
    data = obj.add(".data", std::string(0x10, '\0'), OXL_SEC_DATA | OXL_SEC_ALLOC, 0x2000);
    std::string abbrev = abbrev_table({
        {1, TAG_cu, true, {{AT_name, F_string}, {AT_lang, F_data1}, {AT_stmt, F_data4}}},
        {2,
         TAG_sub,
         false,
         {{AT_name, F_string}, {AT_low, F_addr}, {AT_high, F_data4}, {AT_dfile, F_data1}, {AT_dline, F_data1}}},
        {3,
         TAG_var,
         false,
         {{AT_name, F_string},
          {AT_dfile, F_data1},
          {AT_dline, F_data1},
          {AT_ext, F_flag_present},
          {AT_loc, F_exprloc}}},
        {4, TAG_var, false, {{AT_name, F_string}, {AT_dfile, F_data1}, {AT_dline, F_data1}, {AT_loc, F_exprloc}}},
    });
    Bytes d;
    d.uleb(1).str("v.c").u8(12).u32(0);
    d.uleb(2).str("fn").u32(0x1000).u32(0x40).u8(1).u8(3);
    // The location is a block of 5 bytes: opcode 0x03, then the address 0x2004, which is .data
    // plus 4 and so matches the symbol "counter". The external flag between line and location
    // takes no bytes in its form.
    d.uleb(3).str("counter").u8(1).u8(7).uleb(5).u8(0x03).u32(0x2004);
    // A longer expression: no address, so never found.
    d.uleb(4).str("odd").u8(1).u8(8).uleb(6).u8(0x03).u32(0x2008).u8(0x22);
    d.uleb(0);
    unsigned int reg = 1;
    Ops ops;
    ops.row(0x1000, 4, &reg).set_address(0x1040).end_sequence();
    obj.add(".debug_info", info_unit(4, 4, 0, d.s));
    obj.add(".debug_abbrev", abbrev);
    obj.add(".debug_line", line_program(4, {}, {{"v.c", 0}}, ops.b.s));
    syms.resize(3);
    // Fills one symbol; value is an offset within sec, not an address. The memset clears the
    // fields of elf_symbol outside the embedded symbol.
    auto set = [&](int i, const char *name, asection *sec, oxl_vma value, flagword flags) {
      memset(&syms[i], 0, sizeof syms[i]);
      syms[i].symbol = {obj.abfd, name, value, flags, sec, {nullptr}};
    };
    set(0, "fn", text, 0, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
    set(1, "counter", data, 4, OXL_SYM_GLOBAL | OXL_SYM_OBJECT);
    set(2, "odd", data, 8, OXL_SYM_GLOBAL | OXL_SYM_OBJECT);
    for (auto &s : syms)
      table.push_back(&s.symbol);
    // The reader is handed no count, so the null pointer marks the end of the table.
    table.push_back(nullptr);
  }
  // Asks by symbol alone: the section is null and the offset 0, so the place must come from sym.
  // The answer is the line of the declaration. No function name is asked for, and func stays
  // empty.
  Where find_line(asymbol *sym)
  {
    Where w;
    const char *file = nullptr;
    w.found = _oxl_dwarf2_find_nearest_line(obj.abfd, table.data(), sym, nullptr, 0, &file, nullptr, &w.line, nullptr,
                                            dwarf_debug_sections, 0, &obj.dwarf2);
    w.file = file ? file : "";
    return w;
  }
};

TEST(DwarfSymbols, DataAddressWithSymbolGivesDeclaration)
{
  SymbolFixture fx;
  Where w = lookup(fx.obj, fx.data, 4, fx.table.data());
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.file, "v.c");
  EXPECT_EQ(w.line, 7u);
  // The symbol "odd" does stand at offset 8, but its entry has no plain address to match.
  EXPECT_FALSE(lookup(fx.obj, fx.data, 8, fx.table.data()).found);
}

TEST(DwarfSymbols, FindLineBeforeAndAfterHashing)
{
  SymbolFixture fx;
  // The first hundred lookups scan the units; later ones use the tables.
  for (int i = 0; i < 105; i++) {
    // One fixture serves all rounds, as the number of lookups is part of the reader's state. Three
    // lookups in each of 105 rounds carry it well past the switch, and the answers must not
    // change.
    Where f = fx.find_line(&fx.syms[0].symbol);
    Where v = fx.find_line(&fx.syms[1].symbol);
    ASSERT_TRUE(f.found && v.found) << i;
    EXPECT_EQ(f.line, 3u);
    EXPECT_EQ(v.line, 7u);
    // The variable without a usable address must stay unfound in the tables as well as in the
    // scan.
    EXPECT_FALSE(fx.find_line(&fx.syms[2].symbol).found);
  }
}

// The bias between the debug information's addresses and the symbol
// table's, from the first function found in both.
TEST(DwarfSymbols, BiasOfTheSymbolTable)
{
  SymbolFixture fx;
  EXPECT_EQ(_oxl_dwarf2_find_symbol_bias(fx.table.data(), &fx.obj.dwarf2), 0) << "no reader state yet";
  // This lookup creates the reader's state and reads the unit with fn. It has to come before the
  // section is moved below, while offset 4 still means 0x1004.
  ASSERT_TRUE(lookup(fx.obj, fx.text, 4).found);
  EXPECT_EQ(_oxl_dwarf2_find_symbol_bias(fx.table.data(), &fx.obj.dwarf2), 0);
  fx.text->vma = 0xff0;  // the symbol now stands at 0xff0, its function at 0x1000
  EXPECT_EQ(_oxl_dwarf2_find_symbol_bias(fx.table.data(), &fx.obj.dwarf2), 0x10);
  fx.syms[0].symbol.value = 0x20;
  // The symbol is now at 0xff0 + 0x20 = 0x1010 and the function at 0x1000, so the bias is
  // negative: it is the function's address less the symbol's.
  EXPECT_EQ(_oxl_dwarf2_find_symbol_bias(fx.table.data(), &fx.obj.dwarf2), -0x10);
  // Without the function flag "fn" no longer counts, and the other two symbols are data, so
  // nothing is left to compare.
  fx.syms[0].symbol.flags = OXL_SYM_GLOBAL;
  EXPECT_EQ(_oxl_dwarf2_find_symbol_bias(fx.table.data(), &fx.obj.dwarf2), 0) << "only function symbols count";
}

// ---- Relocatable files ---------------------------------------------------------------

TEST(DwarfPlacement, SectionsOfRelocatableFilesArePlacedForTheLookup)
{
  FakeTarget target;
  Object o(new_handle(target, OXL_FILE_HAS_RELOC));
  // Both sections start at address 0, so their addresses overlap until they are placed. .text
  // takes 6 bytes, and .data, aligned to 8, then goes to 8.
  asection *text = o.add(".text", std::string(6, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0, 2);
  asection *data = o.add(".data", std::string(16, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0, 3);
  // In the placed layout .data sits at 8: a function there.
  std::string abbrev =
      abbrev_table({{1, TAG_cu, true, {{AT_name, F_string}, {AT_stmt, F_data4}}},
                    {2, TAG_sub, false, {{AT_name, F_string}, {AT_low, F_addr}, {AT_high, F_data4}}}});
  Bytes d;
  d.uleb(1).str("p.c").u32(0);
  d.uleb(2).str("t").u32(0).u32(6);
  // The range 8 to 0x18 is where the 16 bytes of .data lie after placement.
  d.uleb(2).str("in_data").u32(8).u32(16);
  d.uleb(0);
  unsigned int reg = 1;
  Ops ops;
  ops.row(0, 1, &reg).row(8, 9, &reg).set_address(0x18).end_sequence();
  // An alignment of the .debug_info section's own does not matter to the
  // placement and reaches no internal check.
  o.add(".debug_info", info_unit(4, 4, 0, d.s), OXL_SEC_DEBUGGING, 0, 2);
  o.add(".debug_abbrev", abbrev);
  o.add(".debug_line", line_program(4, {}, {{"p.c", 0}}, ops.b.s));
  // The count is compared with its earlier value and not with 0, so checks that failed before this
  // test do not matter.
  const unsigned long checks_failed = _oxl_assertion_count();
  Where w = lookup(o, data, 2);
  EXPECT_EQ(_oxl_assertion_count(), checks_failed);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.func, "in_data");
  EXPECT_EQ(w.line, 9u);
  // The placement is for the lookup only: both addresses must be back at 0 afterwards.
  EXPECT_EQ(text->vma, 0u);
  EXPECT_EQ(data->vma, 0u);
  // A second lookup has to work too, although the addresses were put back after the first.
  EXPECT_EQ(lookup(o, text, 2).func, "t");
}

TEST(DwarfReader, SeveralInfoSectionsAndRefAddr)
{
  // The second .debug_info section's function takes its name through a
  // DW_FORM_ref_addr into the first section.
  std::string abbrev = abbrev_table({
      {1, TAG_cu, true, {{AT_name, F_string}, {AT_stmt, F_data4}}},
      {2, TAG_sub, false, {{AT_name, F_string}}},
      {3, TAG_sub, false, {{AT_origin, F_ref_addr}, {AT_low, F_addr}, {AT_high, F_data4}}},
      {4, TAG_cu, true, {{AT_name, F_string}}},
  });
  Bytes a;
  a.uleb(4).str("one.c");
  // This offset is counted from the start of all .debug_info data, and equals the offset in the
  // unit only because this unit comes first: 11 bytes of header and 7 for the unit's entry make
  // 18.
  size_t named = 11 + a.size();
  a.uleb(2).str("shared_name").uleb(0);
  std::string first = info_unit(4, 4, 0, a.s);
  Bytes b;
  b.uleb(1).str("two.c").u32(0);
  // The function has addresses but no name of its own; the reference leads to an entry in the
  // other section.
  b.uleb(3).u32(named).u32(0x1000).u32(0x20).uleb(0);
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x1000, 5, &reg).set_address(0x1020).end_sequence();
  Fixture fx;
  // The order of the two sections matters, since the reference counts on the unit with the name
  // being at the start.
  fx.obj.add(".debug_info", first);
  fx.obj.add(".debug_info", info_unit(4, 4, 0, b.s));
  fx.obj.add(".debug_abbrev", abbrev);
  fx.obj.add(".debug_line", line_program(4, {}, {{"two.c", 0}}, ops.b.s));
  Where w = lookup(fx.obj, fx.text, 4);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.func, "shared_name");
  // Only the name is borrowed from the first section; the file still comes from the unit that
  // covers the address.
  EXPECT_EQ(w.file, "two.c");
}

TEST(DwarfLookup, NoDebugInformationAnswersFalseQuickly)
{
  Fixture fx;
  // The second round asks with the state that the first one left, and must be as quiet and as
  // negative as the first.
  for (int i = 0; i < 2; i++) {
    Where w = lookup(fx.obj, fx.text, 0);
    EXPECT_FALSE(w.found);
    EXPECT_EQ(w.err, "");
  }
}

}  // namespace
