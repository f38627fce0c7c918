// The DWARF reader of the backtrace library on sections written here:
// unit and function ranges, line tables, inlined calls, attribute forms,
// and the reports of damaged sections.
#include "backtrace/harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace bt_test;
using Log = std::vector<std::string>;

// Writes small DWARF modules in memory, registers them with a fresh state and compares the log
// lines that registration and lookups add. The helpers below make entries and line programs;
// build_dwarf lays out the entries, and the test adds the line section itself, so a unit's line
// offset must match where its program was placed. Registration reads the units, while line
// programs and functions are read by the first lookup that needs them. Damage therefore shows up
// at different moments, and the order of lookups on one Harness matters.
const AttrMaker a{false, 8};

// Keeps the attribute order, on which the offsets in the expected reports depend. The left operand
// has to be spelled as a vector at the call, because a braced list cannot be an operand.
std::vector<Attr> operator+(std::vector<Attr> x, const std::vector<Attr> &y)
{
  x.insert(x.end(), y.begin(), y.end());
  return x;
}

// lineoff is the position of the unit's line program in the line section. The directory "/w" is
// what puts "/w/" before the relative file names in the expected frames.
Die cu(const std::string &name, uint64_t lineoff, uint64_t low, uint64_t high, std::vector<Die> children = {})
{
  return Die{dw::TAG_compile_unit,
             std::vector<Attr>{a.string(dw::AT_name, name), a.string(dw::AT_comp_dir, "/w"),
                               a.sec(dw::AT_stmt_list, lineoff)} +
                 a.pcs(low, high),
             children, ""};
}

// Covers [low, high); pcs stores the end as a distance from low, so 0x1000 to 0x1080 is written as
// 0x80.
Die function(const std::string &name, uint64_t low, uint64_t high, std::vector<Die> children = {})
{
  return Die{dw::TAG_subprogram, std::vector<Attr>{a.string(dw::AT_name, name)} + a.pcs(low, high), children, ""};
}

// origin is the label of an entry in the same unit, usually one made by abstract; build_dwarf
// throws when the label does not exist. The call file and line are the position within the
// enclosing function, so they appear in the next outer frame and not in that of the inlined
// function.
Die inlined(const std::string &origin, uint64_t low, uint64_t high, uint64_t call_file, uint64_t call_line,
            std::vector<Die> children = {})
{
  return Die{dw::TAG_inlined_subroutine,
             std::vector<Attr>{a.ref(dw::AT_abstract_origin, origin), a.udata(dw::AT_call_file, call_file),
                               a.udata(dw::AT_call_line, call_line)} +
                 a.pcs(low, high),
             children, ""};
}

// Has no addresses of its own, so it matches no pc and only lends its name to entries that refer
// to its label.
Die abstract(const std::string &label, const std::string &name)
{
  return Die{dw::TAG_subprogram, {a.string(dw::AT_name, name)}, {}, label};
}

// A line program for one file "<name>" (directory index 0) with rows at
// the given (address, line) pairs, ending at end.
std::string lines(const std::string &name, std::vector<std::pair<uint64_t, int>> rows, uint64_t end)
{
  LineProgram lp;
  lp.files = {{name, 0}};
  int line = 1;
  // rows must not be empty, and its addresses must not decrease, since the steps between them are
  // unsigned.
  lp.set_address(rows[0].first);
  uint64_t addr = rows[0].first;
  for (auto [at, l] : rows) {
    // The first row advances the address by 0. Lines may go down as well as up, and two rows may
    // share an address.
    lp.advance_pc(at - addr).advance_line(l - line).copy();
    addr = at;
    line = l;
  }
  // The end of the sequence closes the last row, which therefore covers addresses up to but not
  // including end.
  lp.advance_pc(end - addr).end_sequence();
  return lp.build();
}

// Two units: "one.c" whose rows start after its range does, and "two.c"
// where leaf is inlined into mid, inlined into outer_fn.
struct TwoUnits {
  Sections s;
  TwoUnits()
  {
    std::string l1 = lines("one.c", {{0x1040, 5}}, 0x1100);
    std::string l2 = lines("two.c", {{0x2000, 10}, {0x2030, 40}, {0x2050, 50}, {0x2050, 51}, {0x2090, 60}}, 0x2100);
    Unit u1, u2;
    u1.dies = {cu("one.c", 0, 0x1000, 0x1100, {function("f1", 0x1000, 0x1100)})};
    // The offset is l1.size() because the two programs are joined below with l1 first; the order
    // there and the offsets here must agree.
    u2.dies = {cu("two.c", l1.size(), 0x2000, 0x2100,
                  {abstract("mid", "mid"), abstract("leaf", "leaf"),
                   function("outer_fn", 0x2000, 0x2100,
                            {inlined("mid", 0x2010, 0x2080, 1, 20, {inlined("leaf", 0x2020, 0x2040, 1, 30)})})})};
    s = build_dwarf({u1, u2});
    s.line = l1 + l2;
  }
};

TEST(BacktraceDwarf, LookupsAcrossUnitsFunctionsAndInlinedCalls)
{
  const std::pair<uintptr_t, Log> cases[] = {
      {0x0fff, {"frame ?? ??:0"}},
      {0x1500, {"frame ?? ??:0"}},
      {0x1010, {"frame ?? /w/one.c:0"}},
      {0x1050, {"frame f1 /w/one.c:5"}},
      {0x2004, {"frame outer_fn /w/two.c:10"}},
      {0x2030, {"frame leaf /w/two.c:40", "frame mid /w/two.c:30", "frame outer_fn /w/two.c:20"}},
      {0x2050, {"frame mid /w/two.c:51", "frame outer_fn /w/two.c:20"}},
      {0x2090, {"frame outer_fn /w/two.c:60"}},
      {0x2100, {"frame ?? ??:0"}},
  };
  TwoUnits m;
  // The sections keep their own addresses while the module is registered at base, so the same
  // table must hold with base added to each pc.
  for (uintptr_t base : {uintptr_t{0}, uintptr_t{0x400000}}) {
    Harness h;
    ASSERT_EQ(h.add_dwarf(m.s, false, base), 1);
    for (auto &[pc, want] : cases)
      EXPECT_EQ(h.pcinfo(pc + base), want) << std::hex << pc << " base " << base;
  }
}

TEST(BacktraceDwarf, FormatsAndByteOrders)
{
  struct Case {
    const char *name;
    bool big;
    int version, addr_size;
    bool dwarf64;
  };
  const Case cases[] = {
      {"version 2", false, 2, 8, false},        {"version 3", false, 3, 8, false},
      {"version 4", false, 4, 8, false},        {"64-bit DWARF", false, 4, 8, true},
      {"big-endian", true, 4, 8, false},        {"big-endian 64-bit", true, 3, 8, true},
      {"4-byte addresses", false, 4, 4, false}, {"2-byte addresses", true, 2, 2, false},
  };
  for (const Case &c : cases) {
    AttrMaker m{c.big, c.addr_size};
    LineProgram lp(c.big);
    lp.version = c.version;
    lp.dwarf64 = c.dwarf64;
    lp.addr_size = c.addr_size;
    lp.files = {{"t.c", 0}};
    lp.set_address(0x1000).advance_line(9).copy().special(0x10, 1).advance_pc(0xf0).end_sequence();
    Unit u;
    u.version = c.version;
    u.addr_size = c.addr_size;
    u.dwarf64 = c.dwarf64;
    // A section offset takes 8 bytes in 64-bit DWARF, but AttrMaker::sec writes 4, so this
    // attribute is put together by hand.
    Attr stmt = c.dwarf64 ? Attr{dw::AT_stmt_list, dw::FORM_sec_offset, Bytes(c.big).u64(0).s, ""}
                          : m.sec(dw::AT_stmt_list, 0);
    u.dies = {
        Die{dw::TAG_compile_unit,
            std::vector<Attr>{m.string(dw::AT_name, "t.c"), m.string(dw::AT_comp_dir, "/src"), stmt} +
                m.pcs(0x1000, 0x1100),
            {Die{dw::TAG_subprogram, std::vector<Attr>{m.string(dw::AT_name, "fn")} + m.pcs(0x1000, 0x1080), {}, ""}},
            ""}};
    Sections s = build_dwarf({u}, c.big);
    s.line = lp.build();
    Harness h;
    ASSERT_EQ(h.add_dwarf(s, c.big), 1) << c.name;
    // 0x1012 lies past the second row's address, so the answer needs the special opcode decoded as
    // well as the addresses.
    EXPECT_EQ(h.pcinfo(0x1012), Log{"frame fn /src/t.c:11"}) << c.name;
  }
}

TEST(BacktraceDwarf, NestedUnitRangesPreferTheInnerAndStepBackOverUnusableLines)
{
  std::string big_lines = lines("big.c", {{0x1000, 7}}, 0x2000);
  std::string small_lines = lines("small.c", {{0x1000, 3}}, 0x1100);
  // Both units start at 0x1000, so the test lays them out in both orders to show that the smaller
  // range wins and not the position in the section.
  for (bool small_first : {false, true}) {
    for (bool small_broken : {false, true}) {
      Unit big, small;
      big.dies = {cu("big.c", 0, 0x1000, 0x2000)};
      // 0xffff lies past the end of the joined line programs. The good offset is the length of the
      // first program, after which the small one is placed.
      small.dies = {cu("small.c", small_broken ? 0xffff : big_lines.size(), 0x1000, 0x1100)};
      Sections s = small_first ? build_dwarf({small, big}) : build_dwarf({big, small});
      s.line = big_lines + small_lines;
      Harness h;
      ASSERT_EQ(h.add_dwarf(s), 1);
      EXPECT_EQ(h.pcinfo(0x1500), Log{"frame ?? /w/big.c:7"});
      if (!small_broken) {
        EXPECT_EQ(h.pcinfo(0x1050), Log{"frame ?? /w/small.c:3"});
      } else {
        // The first lookup discovers the damage, reports it and answers with nothing known; only
        // the next one steps back to the enclosing unit.
        EXPECT_EQ(h.pcinfo(0x1050), (Log{"error unit line offset out of range 0", "frame ?? ??:0"}));
        // Known unusable now: the enclosing unit answers.
        EXPECT_EQ(h.pcinfo(0x1050), Log{"frame ?? /w/big.c:7"});
      }
    }
  }
}

TEST(BacktraceDwarf, RangeLists)
{
  // Unit: a base selection to 0x5000, then [0x10, 0x20) and [0x100, 0x110).
  // Function: [0x5010, 0x5018) relative to the unit's low pc 0x5000.
  Bytes r;
  // An all-ones start selects a new base and a pair of zeros ends the list. With base 0x5000 the
  // unit covers [0x5010, 0x5020) and [0x5100, 0x5110).
  r.u64(~uint64_t{0}).u64(0x5000).u64(0x10).u64(0x20).u64(0x100).u64(0x110).u64(0).u64(0);
  size_t fn_ranges = r.s.size();
  // This list selects no base, so its offsets count from the unit's low pc.
  r.u64(0x10).u64(0x18).u64(0).u64(0);
  Unit u;
  // The list of "lost" is at 0x1000, far past the 96 bytes written above. One such function costs
  // the unit its whole function table, so "rf" is not found either.
  u.dies = {Die{dw::TAG_compile_unit,
                {a.string(dw::AT_name, "r.c"), a.string(dw::AT_comp_dir, "/w"), a.sec(dw::AT_stmt_list, 0),
                 a.addr(dw::AT_low_pc, 0x5000), a.sec(dw::AT_ranges, 0)},
                {Die{dw::TAG_subprogram, {a.string(dw::AT_name, "rf"), a.sec(dw::AT_ranges, fn_ranges)}, {}, ""},
                 Die{dw::TAG_subprogram, {a.string(dw::AT_name, "lost"), a.sec(dw::AT_ranges, 0x1000)}, {}, ""}},
                ""}};
  Sections s = build_dwarf({u});
  // The rows run on through the gap between the two ranges, yet 0x5030 stays unknown: the unit's
  // ranges decide first.
  s.line = lines("r.c", {{0x5010, 4}, {0x5100, 9}}, 0x5110);
  s.ranges = r.s;
  const std::pair<uintptr_t, Log> cases[] = {
      {0x5008, {"frame ?? ??:0"}},     {0x5012, {"error function ranges offset out of range 0", "frame ?? /w/r.c:4"}},
      {0x501a, {"frame ?? /w/r.c:4"}}, {0x5030, {"frame ?? ??:0"}},
      {0x5104, {"frame ?? /w/r.c:9"}},
  };
  // One state serves all cases in order. 0x5008 lies outside the unit and reads no functions,
  // 0x5012 triggers the report, and the later lookups must not repeat it.
  Harness h;
  ASSERT_EQ(h.add_dwarf(s), 1);
  for (auto &[pc, want] : cases)
    EXPECT_EQ(h.pcinfo(pc), want) << std::hex << pc;

  // Without the bad function the good one's range is used.
  u.dies[0].children.pop_back();
  Sections s2 = build_dwarf({u});
  s2.line = s.line;
  s2.ranges = r.s;
  Harness h2;
  ASSERT_EQ(h2.add_dwarf(s2), 1);
  EXPECT_EQ(h2.pcinfo(0x5012), Log{"frame rf /w/r.c:4"});
  // 0x501a is still inside the unit but past the function's end at 0x5018, so only the position is
  // known.
  EXPECT_EQ(h2.pcinfo(0x501a), Log{"frame ?? /w/r.c:4"});
}

// A unit whose subprogram "fn" over [0x1000, 0x1080) takes its name from
// the given attributes, with rows for lines 10 and 11.
Sections named_by(std::vector<Attr> name_attrs, std::vector<Die> extra = {}, const std::string &str = "")
{
  // The name attributes come before the addresses, and the extra entries before the function, so
  // that references can name their labels.
  Die fn{dw::TAG_subprogram, name_attrs + a.pcs(0x1000, 0x1080), {}, ""};
  std::vector<Die> children = extra;
  children.push_back(fn);
  Unit u;
  u.dies = {cu("t.c", 0, 0x1000, 0x1100, children)};
  Sections s = build_dwarf({u});
  s.line = lines("t.c", {{0x1000, 10}, {0x1010, 11}}, 0x1100);
  s.str = str;
  return s;
}

TEST(BacktraceDwarf, FunctionNames)
{
  // Reached in two steps, through the entry labelled "mid". Its linkage name must win over the
  // plain name "m" found on the way.
  Die spec_target{dw::TAG_subprogram, {a.string(dw::AT_linkage_name, "_Z4specv")}, {}, "target"};
  // Refers to itself, so following specifications has to stop at some point and still give the
  // name found, "cyc".
  Die cycle{dw::TAG_subprogram, {a.string(dw::AT_name, "cyc"), a.ref(dw::AT_specification, "cycle")}, {}, "cycle"};
  Die named{dw::TAG_subprogram, {a.string(dw::AT_name, "plain")}, {}, "named"};
  struct Case {
    const char *name;
    Sections s;
    // The whole log line expected for pc 0x1012. Linkage names are expected just as stored, not
    // demangled.
    const char *frame;
  };
  const Case cases[] = {
      {"name", named_by({a.string(dw::AT_name, "fn")}), "frame fn /w/t.c:11"},
      {"linkage name replaces the name",
       named_by({a.string(dw::AT_name, "fn"), a.string(dw::AT_linkage_name, "_Z2fnv")}), "frame _Z2fnv /w/t.c:11"},
      {"name never replaces one", named_by({a.string(dw::AT_linkage_name, "_Z2fnv"), a.string(dw::AT_name, "fn")}),
       "frame _Z2fnv /w/t.c:11"},
      {"vendor linkage name", named_by({{0x2007, dw::FORM_string, Bytes().str("_Z1vv").s, ""}}),
       "frame _Z1vv /w/t.c:11"},
      {"abstract origin", named_by({a.ref(dw::AT_abstract_origin, "named")}, {named}), "frame plain /w/t.c:11"},
      {"specification chain to a linkage name",
       named_by(
           {a.ref(dw::AT_specification, "mid")},
           {spec_target,
            Die{dw::TAG_subprogram, {a.string(dw::AT_name, "m"), a.ref(dw::AT_specification, "target")}, {}, "mid"}}),
       "frame _Z4specv /w/t.c:11"},
      {"specification cycle", named_by({a.ref(dw::AT_specification, "cycle")}, {cycle}), "frame cyc /w/t.c:11"},
      {"string of the string section", named_by({a.strp(dw::AT_name, 4)}, {}, std::string("abc\0strp_fn\0", 12)),
       "frame strp_fn /w/t.c:11"},
      {"indirect form", named_by({{dw::AT_name, dw::FORM_indirect, Bytes().uleb(dw::FORM_string).str("ind").s, ""}}),
       "frame ind /w/t.c:11"},
      {"no name: no function", named_by({{0x3a, dw::FORM_data1, "\x01", ""}}), "frame ?? /w/t.c:11"},
  };
  for (const Case &c : cases) {
    Harness h;
    ASSERT_EQ(h.add_dwarf(c.s), 1) << c.name;
    EXPECT_EQ(h.pcinfo(0x1012), Log{c.frame}) << c.name;
  }
}

// The unit header is 11 bytes and the unit entry's code 1 byte, so the
// compile unit's first attribute starts at offset 12.
TEST(BacktraceDwarf, DamagedUnitsDropTheModule)
{
  auto unit_with = [](std::vector<Attr> attrs, int version = 4) {
    Unit u;
    u.version = version;
    u.dies = {Die{dw::TAG_compile_unit, attrs + a.pcs(0x1000, 0x1100), {}, ""}};
    return build_dwarf({u});
  };
  struct Case {
    const char *name;
    Sections s;
    Log log;
  };
  Sections truncated = unit_with({a.string(dw::AT_name, "t.c")});
  // The unit's length field keeps its old value and now reaches three bytes past the end of the
  // section.
  truncated.info.resize(truncated.info.size() - 3);
  Sections bad_abbrev_offset = unit_with({a.string(dw::AT_name, "t.c")});
  // Bytes 0 to 3 are the length, 4 and 5 the version, and 6 to 9 the abbreviation offset. A low
  // byte of 0x40 makes that offset 64, beyond the short table.
  bad_abbrev_offset.info[6] = 0x40;
  Sections bad_code = unit_with({a.string(dw::AT_name, "t.c")});
  // Byte 11 is the entry's code, right after the header. The table defines only code 1, so 9
  // cannot be found.
  bad_code.info[11] = 9;
  const Case cases[] = {
      {"version 5",
       unit_with({a.string(dw::AT_name, "t.c")}, 5),
       {"error unrecognized DWARF version in .debug_info at 6 0"}},
      {"version 1",
       unit_with({a.string(dw::AT_name, "t.c")}, 1),
       {"error unrecognized DWARF version in .debug_info at 6 0"}},
      {"unit longer than the section", truncated, {"error DWARF underflow in .debug_info at 4 0"}},
      {"abbreviations past their section", bad_abbrev_offset, {"error abbrev offset out of range 0"}},
      {"unknown abbreviation code", bad_code, {"error invalid abbreviation code 0"}},
      {"string offset past the section",
       unit_with({a.strp(dw::AT_name, 40)}),
       {"error DW_FORM_strp out of range in .debug_info at 16 0"}},
      {"unknown form",
       unit_with({{dw::AT_name, 0x30, "", ""}}),
       {"error unrecognized DWARF form in .debug_info at 12 0"}},
      {"address of an unknown size",
       [] {
         Unit u;
         // The address is given as three raw bytes because the shared maker writes 8-byte ones.
         // The report names offset 12, where the value starts, as none of it is read.
         u.addr_size = 3;
         u.dies = {Die{dw::TAG_compile_unit, {{dw::AT_low_pc, dw::FORM_addr, "abc", ""}}, {}, ""}};
         return build_dwarf({u});
       }(),
       {"error unrecognized address size in .debug_info at 12 0"}},
  };
  for (const Case &c : cases) {
    Harness h;
    // The inner check covers the result and the outer one the complete log. The position in a
    // report is where the reader stood: a bad version is found at 6, after 4 bytes of length and 2
    // of version.
    EXPECT_EQ(h.run([&] { EXPECT_EQ(h.add_dwarf(c.s), 0) << c.name; }), c.log) << c.name;
  }
  // A string must end inside the string section.
  Sections unterminated = unit_with({a.strp(dw::AT_name, 2)});
  // Offset 2 is inside the section, but no zero byte follows within its six bytes; the terminator
  // that std::string keeps lies beyond the size that add_dwarf passes.
  unterminated.str = "abcdef";
  Harness h;
  EXPECT_EQ(h.run([&] { EXPECT_EQ(h.add_dwarf(unterminated), 0); }),
            Log{"error DW_FORM_strp out of range in .debug_info at 16 0"});
}

TEST(BacktraceDwarf, OverlongNumbersAreReportedAndRead)
{
  // The unit entry's name ends at 16; the eleventh byte of the number
  // overflows.
  Unit u;
  // Ten continuation bytes carry 70 bits, so the eleventh byte's 1 has no place in 64. The number
  // occupies offsets 16 to 26, hence the report at 27.
  u.dies = {Die{dw::TAG_compile_unit,
                std::vector<Attr>{a.string(dw::AT_name, "t.c"),
                                  {0x3a, dw::FORM_udata, std::string(10, '\x80') + std::string("\x01", 1), ""}} +
                    a.pcs(0x1000, 0x1100),
                {},
                ""}};
  Sections s = build_dwarf({u});
  Harness h;
  // Registration still succeeds: the number is consumed to its end, and the address attributes
  // after it can be read.
  EXPECT_EQ(h.run([&] { EXPECT_EQ(h.add_dwarf(s), 1); }),
            Log{"error LEB128 overflows uint64_t in .debug_info at 27 0"});
}

// Damaged line programs lose the unit's positions but not the lookup.
TEST(BacktraceDwarf, DamagedLinePrograms)
{
  auto program = [](std::function<void(LineProgram &)> f) {
    LineProgram lp;
    lp.dirs = {"/inc"};
    // File numbers start at 1 here: 1 is "t.c" in the unit's directory and 2 is "h.h" in "/inc".
    lp.files = {{"t.c", 0}, {"h.h", 1}};
    lp.set_address(0x1000);
    // Runs after the address is set and before the first row, so a file chosen by f applies to the
    // rows that follow. Selecting a file takes two bytes: 49 + 11 + 2 = 62 is the position
    // reported for file 3.
    f(lp);
    lp.advance_line(9).copy().set_address(0x1010).copy().advance_pc(0xf0).end_sequence();
    return lp.build();
  };
  struct Case {
    const char *name;
    std::string line;
    Log log;
  };
  // The header's fields start at offset 10: six bytes, twelve opcode
  // lengths, "/inc" and the end of the directories, then the files from
  // offset 34; the program starts at 49 with an 11-byte set-address.
  LineProgram bad_dir;
  bad_dir.dirs = {"/inc"};
  // Directory 2 does not exist, as "/inc" is number 1. The entry takes 4 bytes of name and 3
  // numbers from offset 34, so the report is at 41.
  bad_dir.files = {{"h.h", 2}};
  bad_dir.set_address(0x1000).copy();
  LineProgram v5;
  v5.version = 5;
  v5.set_address(0x1000).copy();
  const Case cases[] = {
      {"good", program([](LineProgram &) {}), {"frame fn /w/t.c:10"}},
      {"file 0 is the empty name", program([](LineProgram &lp) { lp.set_file(0); }), {"frame fn :10"}},
      {"file of a directory", program([](LineProgram &lp) { lp.set_file(2); }), {"frame fn /inc/h.h:10"}},
      {"file past the table",
       program([](LineProgram &lp) { lp.set_file(3); }),
       {"error invalid file number in line number program in .debug_line at 62 0", "frame ?? ??:0"}},
      {"directory past the table",
       bad_dir.build(),
       {"error invalid directory index in line number program header in .debug_line at 41 0", "frame ?? ??:0"}},
      {"version 5", v5.build(), {"error unsupported line number version in .debug_line at 6 0", "frame ?? ??:0"}},
      {"line range 0",
       [] {
         LineProgram lp;
         // Special opcodes are decoded by dividing by the line range, so 0 has to be refused in
         // the header before the program runs.
         lp.line_range = 0;
         lp.set_address(0x1000).copy();
         return lp.build();
       }(),
       {"error invalid line number program header in .debug_line at 16 0", "frame ?? ??:0"}},
      {"maximum operations 0",
       [] {
         LineProgram lp;
         // This too is a divisor when addresses advance. Both header checks report 16, the offset
         // just after the six single-byte fields.
         lp.max_ops = 0;
         lp.set_address(0x1000).copy();
         return lp.build();
       }(),
       {"error invalid line number program header in .debug_line at 16 0", "frame ?? ??:0"}},
      {"no rows",
       [] {
         LineProgram lp;
         // A sequence without rows is not damage: nothing is reported, but the unit has no
         // positions and the function name is not given either.
         lp.set_address(0x1000).end_sequence();
         return lp.build();
       }(),
       {"frame ?? ??:0"}},
  };
  for (const Case &c : cases) {
    Sections s = named_by({a.string(dw::AT_name, "fn")});
    s.line = c.line;
    Harness h;
    // Registration succeeds even for the damaged programs, because the line section is read only
    // when a lookup needs it.
    ASSERT_EQ(h.add_dwarf(s), 1) << c.name;
    EXPECT_EQ(h.pcinfo(0x1004), c.log) << c.name;
  }
}

TEST(BacktraceDwarf, CallFiles)
{
  auto module = [](uint64_t call_file) {
    Unit u;
    // The unit entry ends at 35 and the abstract one at 39; the function's code, name and
    // addresses reach 55, the inlined entry's code 56 and its reference 60. The one-byte call file
    // then ends at 61.
    u.dies = {
        cu("t.c", 0, 0x1000, 0x1100,
           {abstract("in", "in"), function("fn", 0x1000, 0x1080, {inlined("in", 0x1000, 0x1040, call_file, 77)})})};
    Sections s = build_dwarf({u});
    s.line = lines("t.c", {{0x1000, 10}}, 0x1100);
    return s;
  };
  // The table has a single file, so 1 is valid, 0 stands for the empty name and 2 is past the end.
  // The bad number loses both frames' functions but keeps the position from the rows.
  const std::pair<uint64_t, Log> cases[] = {
      {1, {"frame in /w/t.c:10", "frame fn /w/t.c:77"}},
      {0, {"frame in /w/t.c:10", "frame fn :77"}},
      // The call file's number ends at offset 61.
      {2, {"error invalid file number in DW_AT_call_file attribute in .debug_info at 61 0", "frame ?? /w/t.c:10"}},
  };
  for (auto &[file, want] : cases) {
    Harness h;
    ASSERT_EQ(h.add_dwarf(module(file)), 1);
    EXPECT_EQ(h.pcinfo(0x1004), want) << file;
    // Positions stay when the functions were lost.
    EXPECT_EQ(h.pcinfo(0x1004), (file == 2 ? Log{"frame ?? /w/t.c:10"} : want)) << file;
  }
}

TEST(BacktraceDwarf, AbstractOriginOutsideTheUnit)
{
  // The attribute has no label, so build_dwarf leaves the bytes as given and 0x7fff points far
  // beyond the unit.
  Sections s = named_by({{dw::AT_abstract_origin, dw::FORM_ref4, Bytes().u32(0x7fff).s, ""}});
  Harness h;
  ASSERT_EQ(h.add_dwarf(s), 1);
  EXPECT_EQ(h.pcinfo(0x1012), (Log{"error abstract origin or specification out of range 0", "frame ?? /w/t.c:11"}));
}

// In threaded mode several threads may read the same unit at once; each
// gets whole answers.
TEST(BacktraceDwarf, ThreadedStateServesConcurrentLookups)
{
  // Must outlive the threads, since the registered module points into these strings instead of
  // copying them.
  TwoUnits m;
  auto quiet = [](void *, const char *, int) {};
  // The second argument turns threaded mode on. Harness creates its state with 0 there, so this
  // test sets up its own.
  backtrace_context *st = backtrace_create_state(nullptr, 1, quiet, nullptr);
  ASSERT_NE(st, nullptr);
  auto p = [](const std::string &x) { return reinterpret_cast<const unsigned char *>(x.data()); };
  backtrace_fileline_fn fn = nullptr;
  ASSERT_EQ(backtrace_dwarf_add(st, 0, p(m.s.info), m.s.info.size(), p(m.s.line), m.s.line.size(), p(m.s.abbrev),
                                m.s.abbrev.size(), nullptr, 0, nullptr, 0, 0, quiet, nullptr, &fn),
            1);
  // Returning 0 continues the walk, so the inlined callers are collected as well.
  auto collect = [](void *data, uintptr_t, const char *file, int line, const char *function) {
    static_cast<Log *>(data)->push_back(std::string(function ? function : "??") + " " + (file ? file : "??") + ":" +
                                        std::to_string(line));
    return 0;
  };
  const std::pair<uintptr_t, Log> lookups[] = {
      {0x2030, {"leaf /w/two.c:40", "mid /w/two.c:30", "outer_fn /w/two.c:20"}},
      {0x1050, {"f1 /w/one.c:5"}},
  };
  // The threads only count mismatches here; the check is made once, after all of them have been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      // The threads may meet an unread unit in the early rounds, while later rounds use what has
      // been read.
      for (int i = 0; i < 200; i++) {
        for (auto &[pc, want] : lookups) {
          // Each lookup has a log of its own, so frames from different threads cannot mix and an
          // incomplete answer counts as wrong.
          Log got;
          fn(st, pc, collect, quiet, &got);
          wrong += got != want;
        }
        // The allocator under contention: a held lock means fresh pages.
        void *q = backtrace_alloc(st, 48, quiet, nullptr);
        // A null result is tolerated, as only the lookups are judged. The size passed back must be
        // the one requested, because the caller tells the allocator how large the block is.
        if (q != nullptr)
          backtrace_free(st, q, 48, quiet, nullptr);
      }
    });
  }
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
