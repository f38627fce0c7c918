// The ELF reader of the backtrace library on files written here byte by
// byte: header checks, section and symbol tables, the build-identifier and
// debug-link searches, compressed debug sections and either byte order.
#include "backtrace/harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <scratch_dir.h>
#include <zlib.h>

namespace {

using namespace bt_test;
using Log = std::vector<std::string>;
using korvel_test::ScratchDir;

// In this file section types 1 and 3, written as plain numbers below, are ELF's program data and
// string table.
constexpr uint32_t SHT_SYMTAB = 2, SHT_NOBITS = 8, SHT_DYNSYM = 11, SHT_NOTE = 7;
constexpr uint8_t STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2;

// Reads a file through the test entry: its result and what it reported.
std::pair<int, Log> add_file(Harness &h, const std::string &path)
{
  // The harness's run hands back the log, so the reader's own result leaves the lambda through the
  // captured ok, where 0 is failure.
  int ok = 0;
  Log log = h.run([&] { ok = backtrace_add_elf_file(h.state, path.c_str(), Harness::on_error, &h); });
  return {ok, log};
}

// Section 0 is ELF's reserved entry, so these three become sections 1, 2 and 3. The symbol table's
// link of 3 and a symbol's section of 1 depend on this push order; a test that needs more sections
// appends them afterwards, which leaves those numbers intact.
ElfFile with_symbols(const std::vector<ElfSymbol> &syms, bool big = false)
{
  ElfFile f;
  f.big = big;
  f.sections.push_back({".text", 1, 6, 0x1000, std::string(0x100, '\0'), 0});
  auto [tab, str] = symbol_table(syms, big);
  f.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, tab, 3});
  f.sections.push_back({".strtab", 3, 0, 0, str, 0});
  return f;
}

// Each case damages one intact image in one place and states the result and the exact report
// expected. The last one leaves 32 bytes of the section header table inside the file, half of one
// header, and still expects 1 and an empty log.
TEST(BacktraceElf, HeaderAndTableDamage)
{
  std::string good = with_symbols({{"f", 0x1000, 0x10, STT_FUNC, 1}}).build();
  // Works on a fresh copy each time, so the damage of one case never reaches another.
  auto patch = [&](std::function<void(Bytes &)> f) {
    Bytes b;
    b.s = good;
    f(b);
    return b.s;
  };
  // The image is little-endian, so byte i of the header field counts for 8 * i bits. Without the
  // cast to unsigned char, a byte of 0x80 or more could be sign-extended and set all the higher
  // bits.
  uint64_t shoff = 0;
  for (int i = 0; i < 8; i++)
    shoff |= static_cast<uint64_t>(static_cast<unsigned char>(good[ElfFile::e_shoff + i])) << (8 * i);
  // A 64-bit section header takes 64 bytes; field is a byte offset inside it: 0 for the name, 32
  // for the size, 40 for the link. So shdr(2, 40), the symbol table's link, is shoff + 168, and
  // shdr(3, 32) is the size of the string table.
  auto shdr = [&](int index, int field) { return static_cast<size_t>(shoff + 64 * index + field); };
  struct Case {
    const char *name;
    std::string bytes;
    int ok;
    Log log;
  };
  // The intact image has five sections: the reserved one, the three from with_symbols and the
  // section name table. Index 5 is therefore the first one out of range.
  const Case cases[] = {
      {"good", good, 1, {}},
      {"32-bit class", patch([](Bytes &b) { b.s[4] = 1; }), 0, {"error executable file is unexpected ELF class 0"}},
      {"magic", patch([](Bytes &b) { b.s[1] = 'X'; }), 0, {"error executable file is not ELF 0"}},
      {"version", patch([](Bytes &b) { b.s[6] = 0; }), 0, {"error executable file is unrecognized ELF version 0"}},
      {"byte order", patch([](Bytes &b) { b.s[5] = 3; }), 0, {"error executable file has unknown endianness 0"}},
      {"shorter than a header", good.substr(0, 10), 0, {"error executable file is not ELF 0"}},
      {"name table index past the sections",
       patch([](Bytes &b) { b.put(ElfFile::e_shstrndx, 5, 2); }),
       0,
       {"error ELF section name out of range 0"}},
      {"escaped name table index past the sections",
       patch([&](Bytes &b) {
         // 0xffff in this field means that the real index stands in the link of section 0, so both
         // fields have to be written to reach the range check with a large number.
         b.put(ElfFile::e_shstrndx, 0xffff, 2);
         b.put(shdr(0, 40), 0x1234567, 4);
       }),
       0,
       {"error ELF section name out of range 0"}},
      {"escaped section count",
       patch([&](Bytes &b) {
         // A count of 0 means that the real count stands in the size field of section 0. Five is
         // the true number, so this file must load just like the undamaged one.
         b.put(ElfFile::e_shnum, 0, 2);
         b.put(shdr(0, 32), 5, 8);
       }),
       1,
       {}},
      {"section name past the table",
       patch([&](Bytes &b) { b.put(shdr(1, 0), 0xffff, 4); }),
       0,
       {"error ELF section name out of range 0"}},
      {"string table link past the sections",
       patch([&](Bytes &b) { b.put(shdr(2, 40), 9, 4); }),
       0,
       {"error ELF symbol table strtab link out of range 0"}},
      {"string table link 0",
       patch([&](Bytes &b) { b.put(shdr(2, 40), 0, 4); }),
       0,
       {"error ELF symbol table strtab link out of range 0"}},
      {"symbol name past the string table",
       patch([&](Bytes &b) { b.put(shdr(3, 32), 1, 8); }),
       0,
       {"error symbol string index out of range 0"}},
      {"section headers past the end", patch([&](Bytes &b) { b.put(ElfFile::e_shoff, good.size() - 32, 8); }), 1, {}},
  };
  ScratchDir dir("bt-elf");
  for (const Case &c : cases) {
    // A new harness for each case keeps symbols and state of an earlier file out of the result.
    Harness h;
    auto [ok, log] = add_file(h, dir.write("f", c.bytes));
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(log, c.log) << c.name;
  }
}

TEST(BacktraceElf, UnterminatedSymbolNameIsRefused)
{
  ElfFile f;
  f.sections.push_back({".text", 1, 6, 0x1000, std::string(0x10, '\0'), 0});
  Bytes tab;
  // An all-zero first entry, as the format requires, then a global function whose name starts at
  // offset 1 of the string table, in section 1, at 0x1000 with size 4.
  tab.raw(std::string(24, '\0')).u32(1).u8(0x12).u8(0).u16(1).u64(0x1000).u64(4);
  f.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, tab.s, 3});
  // The explicit length of 4 leaves out the final NUL. Offset 1 is inside the table, so a check of
  // the offset alone would accept it; the name "abc" has to be refused because it runs to the
  // table's end without a terminator.
  f.sections.push_back({".strtab", 3, 0, 0, std::string("\0abc", 4), 0});
  ScratchDir dir("bt-elf");
  Harness h;
  EXPECT_EQ(add_file(h, dir.write("f", f.build())),
            std::make_pair(0, Log{"error symbol string index out of range 0"}));
}

TEST(BacktraceElf, SymbolLookups)
{
  // The entries are not in address order, so a lookup cannot rely on the order in the file. The
  // last two must not be found: one has section 0, which marks it undefined, the other has neither
  // function nor object type.
  const std::vector<ElfSymbol> syms = {
      {"g", 0x1050, 0x20, STT_FUNC, 1},     {"obj", 0x1010, 8, STT_OBJECT, 1},
      {"f", 0x1000, 0x10, STT_FUNC, 1},     {"sizeless", 0x1020, 0, STT_FUNC, 1},
      {"undef", 0x1030, 0x10, STT_FUNC, 0}, {"notype", 0x1040, 0x10, STT_NOTYPE, 1},
  };
  // A symbol covers its address up to, but not including, address plus size: g spans 0x1050 to
  // 0x106f, so 0x1070 finds nothing. The symbol of size 0 does not even cover its own address.
  const std::pair<uintptr_t, const char *> lookups[] = {
      {0x1000, "symbol f 1000 10"}, {0x100f, "symbol f 1000 10"}, {0x1010, "symbol obj 1010 8"},
      {0x1018, "symbol ??"},        {0x1020, "symbol ??"},        {0x1030, "symbol ??"},
      {0x1045, "symbol ??"},        {0x106f, "symbol g 1050 20"}, {0x1070, "symbol ??"},
  };
  ScratchDir dir("bt-elf");
  // The same symbols and expectations serve both byte orders; with_symbols passes the order to the
  // file and to the symbol table alike, and the two must agree.
  for (bool big : {false, true}) {
    Harness h;
    ASSERT_EQ(add_file(h, dir.write("f", with_symbols(syms, big).build())).first, 1);
    for (auto [pc, want] : lookups)
      EXPECT_EQ(h.syminfo(pc), Log{want}) << std::hex << pc << (big ? " big" : " little");
  }
}

TEST(BacktraceElf, DynamicSymbolsOnlyWithoutASymbolTable)
{
  // Both tables describe the same address range under different names, so the name that a lookup
  // returns tells which table was read.
  auto [tab, str] = symbol_table({{"from_symtab", 0x1000, 0x10, STT_FUNC, 1}});
  auto [dtab, dstr] = symbol_table({{"from_dynsym", 0x1000, 0x10, STT_FUNC, 1}});
  ElfFile both, dyn_only, none;
  for (ElfFile *f : {&both, &dyn_only, &none})
    f->sections.push_back({".text", 1, 6, 0x1000, std::string(0x10, '\0'), 0});
  // The dynamic table stands first here, so preferring .symtab cannot be a matter of taking the
  // first table met. The links 3 and 5 are the positions of .dynstr and .strtab in this push
  // order.
  both.sections.push_back({".dynsym", SHT_DYNSYM, 2, 0, dtab, 3});
  both.sections.push_back({".dynstr", 3, 2, 0, dstr, 0});
  both.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, tab, 5});
  both.sections.push_back({".strtab", 3, 0, 0, str, 0});
  dyn_only.sections.push_back({".dynsym", SHT_DYNSYM, 2, 0, dtab, 3});
  dyn_only.sections.push_back({".dynstr", 3, 2, 0, dstr, 0});
  // A file without symbols still loads with result 1; the lack is reported at the lookup, with -1
  // as the error number.
  const std::pair<ElfFile *, Log> cases[] = {
      {&both, {"symbol from_symtab 1000 10"}},
      {&dyn_only, {"symbol from_dynsym 1000 10"}},
      {&none, {"error no symbol table in ELF executable -1"}},
  };
  ScratchDir dir("bt-elf");
  for (auto &[file, want] : cases) {
    Harness h;
    ASSERT_EQ(add_file(h, dir.write("f", file->build())).first, 1);
    EXPECT_EQ(h.syminfo(0x1004), want);
  }
}

TEST(BacktraceElf, FunctionDescriptorsAreReadWithinTheirSection)
{
  // A 64-bit PowerPC file of the first ABI: a symbol in ".opd" stands for
  // the code address in its descriptor's first word.
  Bytes opd(true);
  // Twenty bytes from 0x1000: the descriptor of f takes 16 and begins with 0x2000, the one of cut
  // begins at 0x1010.
  opd.u64(0x2000).u64(0).u32(0x3000);
  ElfFile f;
  f.big = true;
  f.machine = 21;
  f.flags = 1;
  f.sections.push_back({".text", 1, 6, 0x2000, std::string(0x2000, '\0'), 0});
  f.sections.push_back({".opd", 1, 3, 0x1000, opd.s, 0});
  // Section 2 is .opd, which makes these values descriptor addresses instead of code addresses.
  auto [tab, str] = symbol_table({{"f", 0x1000, 0x10, STT_FUNC, 2}, {"cut", 0x1010, 0x10, STT_FUNC, 2}}, true);
  f.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, tab, 4});
  f.sections.push_back({".strtab", 3, 0, 0, str, 0});
  ScratchDir dir("bt-elf");
  Harness h;
  ASSERT_EQ(add_file(h, dir.write("f", f.build())).first, 1);
  // The address of f moves from 0x1000 to 0x2000 while its size stays 0x10, so 0x2004 falls inside
  // it.
  EXPECT_EQ(h.syminfo(0x2004), Log{"symbol f 2000 10"});
  // Only four bytes of the second descriptor lie inside the section.
  EXPECT_EQ(h.syminfo(0x1014), Log{"symbol cut 1010 10"});
  // 0x3000 is what the four bytes present would give if taken as an address; cut must not appear
  // there, but keep its own value.
  EXPECT_EQ(h.syminfo(0x3004), Log{"symbol ??"});
}

// A file whose build-identifier note holds the given bytes; the debug
// file for identifier ab cd is a text file, so that reading it reports.
TEST(BacktraceElf, BuildIdNoteAcceptance)
{
  // The sizes are given apart from the name and descriptor bytes, so a case can claim more than it
  // holds, such as 20 descriptor bytes where there are two.
  auto note = [](uint32_t namesz, uint32_t descsz, uint32_t type, std::string name, std::string desc) {
    Bytes b;
    b.u32(namesz).u32(descsz).u32(type).raw(name).raw(desc);
    return b.s;
  };
  struct Case {
    const char *name;
    std::string note;
    bool followed;
  };
  // The owner's name counts its NUL, which makes it 4 bytes and leaves the descriptor aligned
  // without padding. In the longer section the descriptor size of 2 decides, so the identifier is
  // still ab cd.
  const Case cases[] = {
      {"good", note(4, 2, 3, std::string("ZUN\0", 4), "\xab\xcd"), true},
      {"longer section", note(4, 2, 3, std::string("ZUN\0", 4), std::string("\xab\xcd\0\0", 4)), true},
      {"descriptor past the section", note(4, 20, 3, std::string("ZUN\0", 4), "\xab\xcd"), false},
      {"empty descriptor", note(4, 0, 3, std::string("ZUN\0", 4), "\xab\xcd"), false},
      {"other owner", note(4, 2, 3, std::string("ZUX\0", 4), "\xab\xcd"), false},
      {"other type", note(4, 2, 1, std::string("ZUN\0", 4), "\xab\xcd"), false},
      {"shorter than a note header", std::string("\x04\0\0\0\x02\0\0\0", 8), false},
  };
  ScratchDir dir("bt-elf");
  // The first identifier byte names the directory and the rest the file, so ab cd leads to
  // ab/cd.debug below .build-id.
  std::filesystem::create_directories(dir.file("root/.build-id/ab"));
  dir.write("root/.build-id/ab/cd.debug", "not an ELF file at all, but long enough for a header .............\n");
  const std::string root = dir.file("root");  // kept: the library does not copy it
  // The call takes no state, so the setting holds for every harness made in the loop.
  backtrace_set_debug_root(root.c_str());
  for (const Case &c : cases) {
    ElfFile f = with_symbols({{"f", 0x1000, 0x10, STT_FUNC, 1}});
    f.sections.push_back({".note.zun.build-id", SHT_NOTE, 2, 0, c.note, 0});
    Harness h;
    auto [ok, log] = add_file(h, dir.write("f", f.build()));
    // The debug file is not ELF, so following the note shows as that error and result 0. An
    // ignored note leaves the executable's own symbols, result 1 and an empty log.
    EXPECT_EQ(log, c.followed ? Log{"error executable file is not ELF 0"} : Log{}) << c.name;
    EXPECT_EQ(ok, c.followed ? 0 : 1) << c.name;
  }
  // The library still holds a pointer into root, which is destroyed when this test ends; a literal
  // that outlives it takes its place.
  backtrace_set_debug_root("/usr/lib/debug");
}

TEST(BacktraceElf, DebugLinkAcceptanceAndChecksum)
{
  const std::string junk = "not an ELF file at all, but long enough for a header .............\n";
  uint32_t crc = crc32(0, reinterpret_cast<const Bytef *>(junk.data()), static_cast<uInt>(junk.size()));
  // The name is padded with zeros to a multiple of four before the checksum: "j.dbg" with its NUL
  // is 6 bytes, so the checksum sits at offset 8 and the section has 12 bytes.
  auto link = [](std::string name, uint32_t c) {
    Bytes b;
    b.raw(name);
    while (b.s.size() % 4)
      b.u8(0);
    b.u32(c);
    return b.s;
  };
  struct Case {
    const char *name;
    std::string section;
    bool followed;
  };
  // A stored checksum of 0 is taken as no checksum, while one differing in a single bit refuses
  // the file. The section without room holds the name and padding, 8 bytes, and ends where the
  // checksum should begin.
  const Case cases[] = {
      {"matching checksum", link(std::string("j.dbg\0", 6), crc), true},
      {"checksum 0", link(std::string("j.dbg\0", 6), 0), true},
      {"other checksum", link(std::string("j.dbg\0", 6), crc ^ 1), false},
      {"name fills the section", "j.dbg", false},
      {"no room for the checksum", std::string("j.dbg\0\0\0", 8), false},
      {"name with a directory", link(std::string("sub/j.dbg\0", 10), 0), false},
      {"empty name", link(std::string("\0", 1), 0), false},
  };
  ScratchDir dir("bt-elf");
  // The linked file lies in the same directory as the executable "f" written in the loop, which is
  // where the bare name is looked up.
  dir.write("j.dbg", junk);
  std::filesystem::create_directories(dir.file("sub"));
  // This file exists and its link carries checksum 0, so the directory in the name is what must
  // stop the reader.
  dir.write("sub/j.dbg", junk);
  for (const Case &c : cases) {
    ElfFile f = with_symbols({{"f", 0x1000, 0x10, STT_FUNC, 1}});
    f.sections.push_back({".zun_debuglink", 1, 0, 0, c.section, 0});
    Harness h;
    auto [ok, log] = add_file(h, dir.write("f", f.build()));
    EXPECT_EQ(log, c.followed ? Log{"error executable file is not ELF 0"} : Log{}) << c.name;
    EXPECT_EQ(ok, c.followed ? 0 : 1) << c.name;
  }
}

// A zlib stream of the bytes.
std::string deflate_bytes(const std::string &data)
{
  // len goes in as the buffer's capacity and comes back as the stream's length, hence the resize
  // after the call.
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef *>(out.data()), &len, reinterpret_cast<const Bytef *>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(len);
  return out;
}

// The 24-byte header of ELF's own compression: type, a reserved word, the unpacked size and the
// alignment. It follows the file's byte order, whereas the zlib stream after it is the same in
// either.
std::string elf_compressed(const std::string &data, bool big, uint32_t type = 1)
{
  Bytes b(big);
  b.u32(type).u32(0).u64(data.size()).u64(1).raw(deflate_bytes(data));
  return b.s;
}

// The older form has a 12-byte header, the letters and then the unpacked size, which is big-endian
// whatever the file's order. A size of 300 ends in the bytes 01 2c.
std::string zdebug(const std::string &data)
{
  Bytes b(true);
  b.raw("ZLIB").u64(data.size()).raw(deflate_bytes(data));
  return b.s;
}

// Each case adds the same small module in another form and is judged by one address lookup.
// Loading gives 1 and an empty log even for damaged sections; the difference shows in the lookup.
TEST(BacktraceElf, DebugSectionsPlainCompressedAndOld)
{
  constexpr uint64_t SHF_COMPRESSED = 0x800;
  struct Case {
    const char *name;
    bool big;
    std::function<void(ElfFile &, const Sections &)> add;
    Log want;
  };
  auto plain = [](ElfFile &f, const Sections &s) {
    f.sections.push_back({".debug_info", 1, 0, 0, s.info, 0});
    f.sections.push_back({".debug_abbrev", 1, 0, 0, s.abbrev, 0});
    f.sections.push_back({".debug_line", 1, 0, 0, s.line, 0});
  };
  const Log found = {"frame fn /src/t.c:11"};
  const Case cases[] = {
      {"plain", false, plain, found},
      {"big-endian", true, plain, found},
      {"compressed", false,
       [](ElfFile &f, const Sections &s) {
         f.sections.push_back({".debug_info", 1, SHF_COMPRESSED, 0, elf_compressed(s.info, false), 0});
         f.sections.push_back({".debug_abbrev", 1, SHF_COMPRESSED, 0, elf_compressed(s.abbrev, false), 0});
         f.sections.push_back({".debug_line", 1, SHF_COMPRESSED, 0, elf_compressed(s.line, false), 0});
       },
       found},
      {"compressed big-endian", true,
       [](ElfFile &f, const Sections &s) {
         f.sections.push_back({".debug_info", 1, SHF_COMPRESSED, 0, elf_compressed(s.info, true), 0});
         // Left uncompressed between two compressed sections, so the reader has to decide for each
         // section by its own flag.
         f.sections.push_back({".debug_abbrev", 1, 0, 0, s.abbrev, 0});
         f.sections.push_back({".debug_line", 1, SHF_COMPRESSED, 0, elf_compressed(s.line, true), 0});
       },
       found},
      {"old form", false,
       [](ElfFile &f, const Sections &s) {
         f.sections.push_back({".zdebug_info", 1, 0, 0, zdebug(s.info), 0});
         f.sections.push_back({".zdebug_abbrev", 1, 0, 0, zdebug(s.abbrev), 0});
         f.sections.push_back({".zdebug_line", 1, 0, 0, zdebug(s.line), 0});
       },
       found},
      {"old form only where the plain one is missing", false,
       [&](ElfFile &f, const Sections &s) {
         plain(f, s);
         // A module with another source name: were the old form preferred for either section, the
         // frame could not match the expected t.c line.
         Sections other = simple_module(false, "z.c");
         f.sections.push_back({".zdebug_info", 1, 0, 0, zdebug(other.info), 0});
         f.sections.push_back({".zdebug_line", 1, 0, 0, zdebug(other.line), 0});
       },
       found},
      // Without usable unit data the module has no ranges.
      {"damaged stream",
       false,
       [](ElfFile &f, const Sections &s) {
         std::string bad = elf_compressed(s.info, false);
         // The last byte belongs to the checksum that ends a zlib stream. The data still inflates
         // to the right bytes, so it is the failed checksum that must make the reader drop the
         // section.
         bad.back() ^= 1;
         f.sections.push_back({".debug_info", 1, SHF_COMPRESSED, 0, bad, 0});
         f.sections.push_back({".debug_abbrev", 1, 0, 0, s.abbrev, 0});
         f.sections.push_back({".debug_line", 1, 0, 0, s.line, 0});
       },
       {"frame ?? ??:0"}},
      {"unknown compression",
       false,
       [](ElfFile &f, const Sections &s) {
         // The payload is a valid zlib stream; the type field alone has to keep the reader from
         // unpacking it.
         f.sections.push_back({".debug_info", 1, SHF_COMPRESSED, 0, elf_compressed(s.info, false, 2), 0});
         f.sections.push_back({".debug_abbrev", 1, 0, 0, s.abbrev, 0});
         f.sections.push_back({".debug_line", 1, 0, 0, s.line, 0});
       },
       {"frame ?? ??:0"}},
      {"sections without contents",
       false,
       [](ElfFile &f, const Sections &s) {
         // A section of this type occupies no file space by definition, so it counts as missing
         // and the lookup reports that there is no debug information.
         f.sections.push_back({".debug_info", SHT_NOBITS, 0, 0, s.info, 0});
         f.sections.push_back({".debug_abbrev", SHT_NOBITS, 0, 0, s.abbrev, 0});
       },
       {"error no debug info in ELF executable -1"}},
  };
  ScratchDir dir("bt-elf");
  for (const Case &c : cases) {
    Sections s = simple_module(c.big);
    ElfFile f;
    f.big = c.big;
    f.sections.push_back({".text", 1, 6, 0x1000, std::string(0x100, '\0'), 0});
    c.add(f, s);
    Harness h;
    auto [ok, log] = add_file(h, dir.write("f", f.build()));
    EXPECT_EQ(ok, 1) << c.name;
    EXPECT_EQ(log, Log{}) << c.name;
    EXPECT_EQ(h.pcinfo(0x1012), c.want) << c.name;
  }
}

TEST(BacktraceElf, DebugSectionOutsideTheFileIsAbsent)
{
  Sections s = simple_module();
  ElfFile f;
  // No .text comes first here, so .debug_info is section 1 and its header starts 64 bytes into the
  // table. The field patched below, at offset 24 of that header, is the position of its contents;
  // the size stays as it was, so they run past the end.
  f.sections.push_back({".debug_info", 1, 0, 0, s.info, 0});
  f.sections.push_back({".debug_abbrev", 1, 0, 0, s.abbrev, 0});
  f.sections.push_back({".debug_line", 1, 0, 0, s.line, 0});
  Bytes b;
  b.s = f.build();
  uint64_t shoff = 0;
  for (int i = 0; i < 8; i++)
    shoff |= static_cast<uint64_t>(static_cast<unsigned char>(b.s[ElfFile::e_shoff + i])) << (8 * i);
  // .debug_info's contents start one byte before the end of the file.
  b.put(shoff + 64 + 24, b.s.size() - 1, 8);
  ScratchDir dir("bt-elf");
  Harness h;
  EXPECT_EQ(add_file(h, dir.write("f", b.s)), std::make_pair(1, Log{}));
  // The other two sections are still usable, so the answer is an unknown frame and not the error
  // about having no debug information.
  EXPECT_EQ(h.pcinfo(0x1012), Log{"frame ?? ??:0"});
}

}  // namespace
