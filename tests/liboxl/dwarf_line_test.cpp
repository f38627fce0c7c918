// DWARF line programs: row order and sequences, the state machine's
// corner cases, file names, version-5 entry formats and damaged headers.

#include "dwarf_fake.h"
#include "testutil.h"

using namespace dwarf_fake;
using oxl_test::capture_stderr;

namespace {

struct Result {
  bool found = false;
  std::string file;
  unsigned int line = 0, disc = 0;
  std::string err;
};

// A unit without ranges of its own (so every address asks it) whose line
// program is the given bytes; lookups are in a section at 0.
class LineProgram {
public:
  // Wraps the line program in a version 4 unit with a single entry: name, optional compilation
  // directory, and offset 0 into .debug_line. With no comp_dir the attribute is left out of the
  // abbreviation altogether rather than given as an empty string.
  explicit LineProgram(const std::string &line, const char *comp_dir = nullptr)
  {
    std::string abbrev = comp_dir != nullptr
                             ? abbrev_table({{1, 0x11, false, {{0x03, 0x08}, {0x1b, 0x08}, {0x10, 0x06}}}})
                             : abbrev_table({{1, 0x11, false, {{0x03, 0x08}, {0x10, 0x06}}}});
    Bytes d;
    // The values must follow the order of the attributes in the abbreviation, since the reader has
    // nothing else to tell them apart.
    d.uleb(1).str("u.c");
    if (comp_dir != nullptr)
      d.str(comp_dir);
    d.u32(0);
    text_ = obj_.add(".text", std::string(0x1000, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0);
    obj_.add(".debug_info", info_unit(4, 4, 0, d.s));
    obj_.add(".debug_abbrev", abbrev);
    obj_.add(".debug_line", line);
  }
  // The reader's state stays in obj_ from one call to the next, so a second call on the same
  // LineProgram shows what the first one left behind. A program that must be read afresh needs a
  // new LineProgram.
  Result at(oxl_vma addr)
  {
    Result r;
    r.err = capture_stderr([&] {
      const char *file = nullptr, *func = nullptr;
      r.found = _oxl_dwarf2_find_nearest_line(obj_.abfd, nullptr, nullptr, text_, addr, &file, &func, &r.line, &r.disc,
                                              dwarf_debug_sections, 0, &obj_.dwarf2);
      r.file = file != nullptr ? file : "";
    });
    return r;
  }

private:
  // target_ has to stay before obj_: members are initialised in the order of declaration, and obj_
  // is built from target_.
  FakeTarget target_;
  Object obj_{new_handle(target_)};
  asection *text_;
};

std::string v4(const Ops &ops, const std::vector<std::string> &dirs = {},
               const std::vector<LineFile> &files = {{"u.c", 0}})
{
  return line_program(4, dirs, files, ops.b.s);
}

TEST(DwarfLine, RowsArrivingOutOfOrderAreSorted)
{
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x20, 2, &reg).row(0x30, 3, &reg).row(0x10, 1, &reg).set_address(0x40).end_sequence();
  LineProgram lp(v4(ops));
  EXPECT_EQ(lp.at(0x10).line, 1u);
  EXPECT_EQ(lp.at(0x1f).line, 1u);
  EXPECT_EQ(lp.at(0x24).line, 2u);
  EXPECT_EQ(lp.at(0x3f).line, 3u);
  EXPECT_FALSE(lp.at(0x40).found);
  EXPECT_FALSE(lp.at(0x0f).found);
}

TEST(DwarfLine, LastRowAtAnAddressWins)
{
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x10, 5, &reg).row(0x10, 6, &reg).row(0x18, 7, &reg).set_address(0x20).end_sequence();
  LineProgram lp(v4(ops));
  EXPECT_EQ(lp.at(0x10).line, 6u);
  EXPECT_EQ(lp.at(0x14).line, 6u);
}

TEST(DwarfLine, NestedAndOverlappingSequences)
{
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x100, 1, &reg).set_address(0x200).end_sequence();
  // The line register goes back to 1 at the start of each sequence, so the test's copy of it must
  // be reset too, or the next line advance would be computed from a stale value.
  reg = 1;
  ops.row(0x150, 2, &reg).set_address(0x180).end_sequence();  // nested: dropped
  reg = 1;
  ops.row(0x180, 3, &reg).row(0x250, 4, &reg).set_address(0x300).end_sequence();  // overlapping: starts at 0x200
  LineProgram lp(v4(ops));
  EXPECT_EQ(lp.at(0x160).line, 1u);
  EXPECT_EQ(lp.at(0x1ff).line, 1u);
  EXPECT_EQ(lp.at(0x200).line, 3u);
  EXPECT_EQ(lp.at(0x260).line, 4u);
}

TEST(DwarfLine, VeryLongInstructionWordAdvance)
{
  // Maximum 4 operations per instruction, minimum length 2: from op index
  // 3, advancing by 6 operations moves the address by 4 and leaves op
  // index 1.
  Ops ops;
  ops.set_address(0x100).copy();
  ops.advance_pc(3).advance_pc(6).advance_line(1).copy();
  ops.set_address(0x110).end_sequence();
  LineProgram lp(line_program(4, {}, {{"u.c", 0}}, ops.b.s, false, -5, 14, 13, 2, 4));
  EXPECT_EQ(lp.at(0x103).line, 1u);
  EXPECT_EQ(lp.at(0x104).line, 2u);
}

TEST(DwarfLine, SpecialOpcodesAndDiscriminators)
{
  // Special opcode: adjusted = op - 13; address += (adjusted / 14) * 2,
  // line += -5 + adjusted % 14.
  Ops ops;
  ops.set_address(0x100).copy();
  // A discriminator applies to the next row and is then cleared. The row at 0x100 was already
  // copied, so it keeps 0.
  ops.discriminator(7);
  ops.b.u8(13 + 2 * 14 + 8);  // +4 bytes, +3 lines
  ops.set_address(0x120).end_sequence();
  LineProgram lp(v4(ops));
  Result r = lp.at(0x104);
  EXPECT_EQ(r.line, 4u);
  EXPECT_EQ(r.disc, 7u);
  EXPECT_EQ(lp.at(0x100).disc, 0u);
}

TEST(DwarfLine, FileNumbersAndNames)
{
  // In version 4 files and directories count from 1, and directory 0 stands for the compilation
  // directory. An absolute directory or file name drops whatever would come before it.
  struct {
    const char *what;
    unsigned int file;
    std::vector<std::string> dirs;
    std::vector<LineFile> files;
    const char *comp_dir;
    const char *name;
    bool report;
  } cases[] = {
      {"dir under comp dir", 1, {"inc"}, {{"a.c", 1}}, "/src", "/src/inc/a.c", false},
      {"absolute dir", 1, {"/usr/include"}, {{"a.c", 1}}, "/src", "/usr/include/a.c", false},
      {"comp dir only", 1, {}, {{"a.c", 0}}, "/src", "/src/a.c", false},
      {"no dirs", 1, {}, {{"a.c", 0}}, nullptr, "a.c", false},
      {"dir, no comp dir", 1, {"inc"}, {{"a.c", 1}}, nullptr, "inc/a.c", false},
      {"absolute name", 1, {"inc"}, {{"/abs/a.c", 1}}, "/src", "/abs/a.c", false},
      {"file 0", 0, {}, {{"a.c", 0}}, nullptr, "<unknown>", false},
      {"file beyond table", 9, {}, {{"a.c", 0}}, nullptr, "<unknown>", true},
  };
  for (const auto &c : cases) {
    unsigned int reg = 1;
    Ops ops;
    // The file must be set before the row, because a row records the file register as it is at
    // that moment.
    ops.set_file(c.file).row(0x10, 3, &reg).set_address(0x20).end_sequence();
    LineProgram lp(line_program(4, c.dirs, c.files, ops.b.s), c.comp_dir);
    Result r = lp.at(0x10);
    EXPECT_EQ(r.file, c.name) << c.what;
    // Comparing with c.report checks both ways: file 9 must be reported, while file 0, which gives
    // the same "<unknown>", must not be.
    EXPECT_EQ(r.err.find("DWARF error: mangled line number section (bad file number)") != std::string::npos, c.report)
        << c.what << ": " << r.err;
  }
}

// Version 5 tables: entries count from 0, paths may be .debug_line_str
// strings, and an MD5 column of 16-byte data is skipped.
TEST(DwarfLine, Version5LineStrings)
{
  FakeTarget target;
  Object o(new_handle(target));
  asection *text = o.add(".text", std::string(0x100, '\0'), OXL_SEC_CODE, 0);
  Bytes line_str;
  // Offsets into this section are used below: "/root" is at 0, "sub" at 6 and "five.c" at 10, each
  // string taking one more byte for its terminator.
  line_str.str("/root").str("sub").str("five.c");
  Bytes h;
  h.u8(2).u8(1).u8(1).u8(static_cast<uint8_t>(-5)).u8(14).u8(13);
  // The operand counts of the standard opcodes 1 to 12; there must be one fewer of them than the
  // opcode base of 13.
  for (uint8_t n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1})
    h.u8(n);
  h.u8(1).uleb(1).uleb(0x1f);  // directories: path as line_strp
  h.uleb(2).u32(0).u32(6);
  h.u8(3).uleb(5).uleb(0x1e).uleb(1).uleb(0x1f).uleb(2).uleb(0x0f);  // files: MD5, path, directory
  // Each of the three entries must give its columns in the order just declared: 16 bytes of MD5, a
  // 4-byte string offset, then the directory number.
  h.uleb(3);
  h.raw(std::string(16, '\x11')).u32(10).uleb(1);  // 0: /root/sub/five.c
  h.raw(std::string(16, '\x22')).u32(10).uleb(0);  // 1: /root/five.c
  h.raw(std::string(16, '\x33')).u32(0).uleb(1);   // 2: an absolute path
  unsigned int reg = 1;
  Ops ops;
  // No file is set before the first row: the file register starts at 1, which here is the second
  // entry, /root/five.c.
  ops.row(0x10, 1, &reg)
      .set_file(0)
      .row(0x20, 2, &reg)
      .set_file(2)
      .row(0x30, 3, &reg)
      .set_address(0x40)
      .end_sequence();
  Bytes b;
  b.u32(0).u16(5).u8(4).u8(0).u32(h.size()).raw(h.s).raw(ops.b.s);
  // The unit length does not count its own 4 bytes, and is filled in once the size is known.
  b.put32(0, b.size() - 4);
  std::string abbrev = abbrev_table({{1, 0x11, false, {{0x03, 0x08}, {0x1b, 0x08}, {0x10, 0x17}}}});
  Bytes d;
  d.uleb(1).str("five.c").str("/root").u32(0);
  o.add(".debug_info", info_unit(5, 4, 0, d.s));
  o.add(".debug_abbrev", abbrev);
  o.add(".debug_line", b.s);
  o.add(".debug_line_str", line_str.s);
  auto at = [&](oxl_vma a) {
    const char *file = nullptr, *func = nullptr;
    unsigned int line = 0;
    std::string err = capture_stderr([&] {
      _oxl_dwarf2_find_nearest_line(o.abfd, nullptr, nullptr, text, a, &file, &func, &line, nullptr,
                                    dwarf_debug_sections, 0, &o.dwarf2);
    });
    EXPECT_EQ(err, "");
    return std::string(file ? file : "") + ":" + std::to_string(line);
  };
  EXPECT_EQ(at(0x10), "/root/five.c:1");
  EXPECT_EQ(at(0x20), "/root/sub/five.c:2");
  // Entry 2 names directory 1, but its path is absolute, so "sub" does not show up.
  EXPECT_EQ(at(0x30), "/root:3");
}

TEST(DwarfLine, StrpPathsHaveNoName)
{
  Bytes h;
  h.u8(2).u8(1).u8(1).u8(static_cast<uint8_t>(-5)).u8(14).u8(13);
  for (uint8_t n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1})
    h.u8(n);
  h.u8(1).uleb(1).uleb(0x08).uleb(1).str("/d");
  // Two entries are needed because the file register starts at 1 and version 5 counts from 0.
  h.u8(1).uleb(1).uleb(0x0e).uleb(2).u32(0).u32(0);  // paths in .debug_str
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x10, 8, &reg).set_address(0x20).end_sequence();
  Bytes b;
  b.u32(0).u16(5).u8(4).u8(0).u32(h.size()).raw(h.s).raw(ops.b.s);
  b.put32(0, b.size() - 4);
  FakeTarget target;
  Object o(new_handle(target));
  asection *text = o.add(".text", std::string(0x100, '\0'), OXL_SEC_CODE, 0);
  std::string abbrev = abbrev_table({{1, 0x11, false, {{0x03, 0x08}, {0x10, 0x17}}}});
  Bytes d;
  d.uleb(1).str("x.c").u32(0);
  o.add(".debug_info", info_unit(5, 4, 0, d.s));
  o.add(".debug_abbrev", abbrev);
  o.add(".debug_line", b.s);
  // The length of 4 keeps the terminator within the section.
  o.add(".debug_str", std::string("x.c\0", 4));
  const char *file = nullptr, *func = nullptr;
  unsigned int line = 0;
  EXPECT_TRUE(_oxl_dwarf2_find_nearest_line(o.abfd, nullptr, nullptr, text, 0x10, &file, &func, &line, nullptr,
                                            dwarf_debug_sections, 0, &o.dwarf2));
  // Offset 0 of .debug_str does hold a readable "x.c", yet a path in this form is left without a
  // name. Only the name is lost: the row is still found with its line.
  EXPECT_STREQ(file, "<unknown>");
  EXPECT_EQ(line, 8u);
}

TEST(DwarfLine, DamagedHeaders)
{
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x10, 1, &reg).set_address(0x20).end_sequence();
  std::string good = v4(ops);
  // Offsets into the version 4 header: the length is at 0, the version at 4, the maximum
  // operations at 11 and the opcode base at 15. The low byte goes first, as the unit is
  // little-endian.
  auto with_u16 = [&](size_t at, uint16_t v) {
    std::string s = good;
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
    return s;
  };
  auto with_u8 = [&](size_t at, uint8_t v) {
    std::string s = good;
    s[at] = static_cast<char>(v);
    return s;
  };
  std::string longer = good;
  // The right value would be good.size() - 4, so this claims 14 bytes more than there are. Just
  // the low byte is replaced, which is enough while the program stays under 246 bytes.
  longer[0] = static_cast<char>(good.size() + 10);
  std::string v5_segment = line_program(5, {"/d"}, {{"u.c", 0}, {"u.c", 0}}, ops.b.s);
  v5_segment[7] = 4;  // segment selector size
  Bytes zero_formats;
  {
    Bytes h;
    h.u8(2).u8(1).u8(1).u8(0xfb).u8(14).u8(13);
    for (uint8_t n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1})
      h.u8(n);
    // Three directories are announced with no format to describe them.
    h.u8(0).uleb(3);
    zero_formats.u32(0).u16(5).u8(4).u8(0).u32(h.size()).raw(h.s).raw(std::string(8, '\0'));
    zero_formats.put32(0, zero_formats.size() - 4);
  }
  Bytes big_count;
  {
    Bytes h;
    h.u8(2).u8(1).u8(1).u8(0xfb).u8(14).u8(13);
    for (uint8_t n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1})
      h.u8(n);
    // The count far exceeds the bytes left in the unit; the report prints it in hexadecimal.
    h.u8(1).uleb(1).uleb(0x08).uleb(0x7000);
    big_count.u32(0).u16(5).u8(4).u8(0).u32(h.size()).raw(h.s).raw(std::string(8, '\0'));
    big_count.put32(0, big_count.size() - 4);
  }
  Bytes bad_type;
  {
    Bytes h;
    h.u8(2).u8(1).u8(1).u8(0xfb).u8(14).u8(13);
    for (uint8_t n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1})
      h.u8(n);
    h.u8(1).uleb(9).uleb(0x08).uleb(1).str("/d");
    bad_type.u32(0).u16(5).u8(4).u8(0).u32(h.size()).raw(h.s).raw(std::string(8, '\0'));
    bad_type.put32(0, bad_type.size() - 4);
  }
  Ops mangled;
  // An extended opcode of length 1 whose sub-opcode, 0x33, the reader does not know.
  mangled.set_address(0x10).b.u8(0).uleb(1).u8(0x33);
  struct {
    const char *what;
    std::string line;
    const char *report;
  } cases[] = {
      {"too small", std::string(10, '\0'), "DWARF error: line info section is too small (10)"},
      {"too long", longer, "DWARF error: line info data is bigger ("},
      {"version 6", with_u16(4, 6), "DWARF error: unhandled .debug_line version 6"},
      {"version 1", with_u16(4, 1), "DWARF error: unhandled .debug_line version 1"},
      {"segment selector", v5_segment, "DWARF error: line info unsupported segment selector size 4"},
      {"max ops 0", with_u8(11, 0), "DWARF error: invalid maximum operations per instruction"},
      {"opcode base", with_u8(15, 250), "DWARF error: ran out of room reading opcodes"},
      {"zero format count", zero_formats.s, "DWARF error: zero format count"},
      {"data count", big_count.s, "DWARF error: data count (7000) larger than buffer size"},
      {"content type", bad_type.s, "DWARF error: unknown format content type 9"},
      {"extended op", v4(mangled), "DWARF error: mangled line number section"},
  };
  for (const auto &c : cases) {
    // Each case needs its own object, since a failed unit stays marked in the reader's state.
    LineProgram lp(c.line);
    Result r = lp.at(0x10);
    EXPECT_FALSE(r.found) << c.what;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << c.what << ": " << r.err;
    // The unit is skipped from then on, without a second report.
    r = lp.at(0x10);
    EXPECT_EQ(r.err, "") << c.what;
  }
}

}  // namespace
