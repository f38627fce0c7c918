// Source lines of ARM files through the target vectors' slots: the DWARF
// reader first, the function symbols after it (mapping symbols passed
// over, the later of two equal symbols, each local with its own object's
// file), the inliner chain, separate debug files found under the debug
// directory the program sets, and relocatable objects whose debugging
// sections the throw-away link relocates.
#include "arm_testelf.h"
#include "testutil.h"

#include "elf32-arm-line.h"
#include "elf32-arm.h"
#include "oxl-dwarf.h"

#include <algorithm>
#include <map>
#include <memory>

namespace {

using namespace oxl_test;
using arm_test::Elf;
using arm_test::Section;

std::string fixture_path(const std::string &name)
{
  return std::string(KORVEL_FIXTURES) + "/arm/" + name;
}

// The line (from 1) of the first line of a fixture source that holds the
// text.
unsigned int source_line(const std::string &source, const std::string &text)
{
  std::ifstream in(std::string(KORVEL_FIXTURES) + "/src/" + source);
  unsigned int n = 0;
  for (std::string l; std::getline(in, l);) {
    n++;
    if (l.find(text) != std::string::npos)
      return n;
  }
  ADD_FAILURE() << source << ": no line holds " << text;
  return 0;
}

// The line of a function's opening brace in dwarf-lines.c: the line after
// the one that declares it ("int name(" or "void name(" at the start).
unsigned int brace_line(const std::string &fn)
{
  std::ifstream in(std::string(KORVEL_FIXTURES) + "/src/dwarf-lines.c");
  unsigned int n = 0;
  for (std::string l; std::getline(in, l);) {
    n++;
    if (!l.empty() && l[0] != ' ' && l.find(" " + fn + "(") != std::string::npos)
      return n + 1;
  }
  ADD_FAILURE() << "no declaration of " << fn;
  return 0;
}

// An opened, recognised file with its symbol table; closed at the end.
class File {
public:
  explicit File(const std::string &path)
  {
    abfd_ = oxl_openr(path.c_str(), nullptr);
    if (abfd_ == nullptr)
      return;
    abfd_->flags |= OXL_FILE_DECOMPRESS;
    if (!oxl_check_format(abfd_, OXL_FORMAT_OBJECT))
      return;
    long storage = abfd_->target->get_symtab_upper_bound(abfd_);
    if (storage <= 0)
      return;
    syms_.resize(static_cast<size_t>(storage) / sizeof(asymbol *) + 1);
    if (abfd_->target->canonicalize_symtab(abfd_, syms_.data()) < 0)
      return;
    ok_ = true;
  }
  ~File()
  {
    if (abfd_ != nullptr)
      oxl_close(abfd_);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  bool ok() const { return ok_; }
  oxl *abfd() const { return abfd_; }
  asymbol **syms() { return syms_.data(); }
  asymbol *symbol(const std::string &name)
  {
    for (asymbol **p = syms(); *p != nullptr; p++)
      if (name == (*p)->name)
        return *p;
    ADD_FAILURE() << "no symbol " << name;
    return nullptr;
  }
  asection *section(const char *name) { return oxl_get_section_by_name(abfd_, name); }

private:
  oxl *abfd_ = nullptr;
  bool ok_ = false;
  std::vector<asymbol *> syms_;
};

struct Where {
  bool found = false;
  std::string file, func;
  unsigned int line = 0, discriminator = 0;
};

Where nearest(oxl *abfd, asymbol **syms, asection *sec, oxl_vma offset)
{
  Where w;
  const char *file = nullptr, *func = nullptr;
  w.found = abfd->target->find_nearest_line(abfd, syms, sec, offset, &file, &func, &w.line, &w.discriminator);
  w.file = file != nullptr ? file : "";
  w.func = func != nullptr ? func : "";
  return w;
}

std::string basename_of(const std::string &path)
{
  return path.substr(path.rfind('/') + 1);
}

// ---- Byte-built files ---------------------------------------------------------------------

std::string le32(uint32_t v)
{
  return arm_test::u32_bytes(false, v);
}

struct Sym {
  std::string name;
  uint32_t value;
  uint32_t size;
  unsigned type;     // STT_*
  unsigned bind;     // STB_*
  uint16_t section;  // index in the file
};

// The .symtab and .strtab sections of the symbols (locals first), for a
// file whose .strtab will be section number strtab_index.
std::pair<Section, Section> symbol_table(const std::vector<Sym> &syms, uint32_t strtab_index)
{
  Section symtab, strtab;
  symtab.name = ".symtab";
  symtab.type = 2;
  symtab.link = strtab_index;
  symtab.entsize = 16;
  symtab.align = 4;
  symtab.data = std::string(16, '\0');
  strtab.name = ".strtab";
  strtab.type = 3;
  strtab.data = std::string(1, '\0');
  uint32_t first_global = 0;
  for (const Sym &s : syms) {
    if (s.bind != 0 && first_global == 0)
      first_global = static_cast<uint32_t>(symtab.data.size() / 16);
    symtab.data += le32(static_cast<uint32_t>(strtab.data.size())) + le32(s.value) + le32(s.size);
    symtab.data.push_back(static_cast<char>((s.bind << 4) | s.type));
    symtab.data.push_back('\0');
    symtab.data += std::string(1, static_cast<char>(s.section & 0xff)) + static_cast<char>(s.section >> 8);
    strtab.data += s.name + '\0';
  }
  symtab.info = first_global != 0 ? first_global : static_cast<uint32_t>(symtab.data.size() / 16);
  return {symtab, strtab};
}

std::string uleb(uint64_t v)
{
  std::string s;
  arm_test::uleb(s, v);
  return s;
}

// A DWARF 4 unit of one file that has line rows but no subprograms, so
// that only the symbol table can name the function.
std::vector<Section> unit_without_functions(uint32_t low, uint32_t size,
                                            const std::vector<std::pair<uint32_t, int>> &rows)
{
  std::string abbrev = "\x01\x11";
  abbrev += std::string(1, '\0');
  for (auto [at, form] : {std::pair{0x03, 0x08}, {0x10, 0x06}, {0x11, 0x01}, {0x12, 0x06}})
    abbrev += uleb(at) + uleb(form);
  abbrev += std::string(3, '\0');

  std::string die = uleb(1) + "unit.c" + std::string(1, '\0') + le32(0) + le32(low) + le32(size);
  std::string head = std::string("\x04\x00", 2) + le32(0) + "\x04";
  std::string info = le32(static_cast<uint32_t>(head.size() + die.size())) + head + die;

  std::string params =
      std::string("\x01\x01\x01\xfb\x0e\x0d", 6) + std::string("\0\x01\x01\x01\x01\0\0\0\x01\0\0\x01", 12);
  std::string lhead = params + std::string(1, '\0') + "unit.c" + std::string(4, '\0') + std::string(1, '\0');
  std::string prog = std::string("\0\x05\x02", 3) + le32(rows[0].first);
  uint32_t addr = rows[0].first;
  int line = 1;
  for (auto [a, l] : rows) {
    if (a != addr)
      prog += "\x02" + uleb(a - addr);
    if (l != line)
      prog += "\x03" + std::string(1, static_cast<char>(l - line));  // small deltas only
    addr = a;
    line = l;
    prog += "\x01";
  }
  prog += "\x02" + uleb(low + size - addr) + std::string("\0\x01\x01", 3);
  std::string body = std::string("\x04\x00", 2) + le32(static_cast<uint32_t>(lhead.size())) + lhead + prog;
  std::string lines = le32(static_cast<uint32_t>(body.size())) + body;

  std::vector<Section> out(3);
  out[0].name = ".debug_abbrev";
  out[0].data = abbrev;
  out[1].name = ".debug_info";
  out[1].data = info;
  out[2].name = ".debug_line";
  out[2].data = lines;
  return out;
}

// An ARM executable: .text (section 1) at 0x8000, .data (section 2), the
// extra sections, then the symbol table.
std::string executable(const std::vector<Sym> &syms, const std::vector<Section> &extra = {})
{
  Elf f;
  f.type = 2;  // ET_EXEC
  Section text = arm_test::text_section(std::string(0x40, '\0'));
  text.addr = 0x8000;
  Section data;
  data.name = ".data";
  data.flags = 0x3;
  data.addr = 0x9000;
  data.data = std::string(0x10, '\0');
  f.sections = {text, data};
  for (const Section &s : extra)
    f.sections.push_back(s);
  auto [symtab, strtab] = symbol_table(syms, static_cast<uint32_t>(f.sections.size() + 2));
  f.sections.push_back(symtab);
  f.sections.push_back(strtab);
  return f.bytes();
}

constexpr unsigned LOCAL = 0, GLOBAL = 1;
constexpr unsigned NOTYPE = 0, OBJECT = 1, FUNC = 2, FILE_SYM = 4;
constexpr uint16_t ABS = 0xfff1;

// Two objects' worth of symbols in one executable, as a linker writes
// them: each file symbol with its locals, then the globals.
const std::vector<Sym> kSymbols = {
    {"first.c", 0, 0, FILE_SYM, LOCAL, ABS},     {"$a", 0x8000, 0, NOTYPE, LOCAL, 1},
    {"first_local", 0x8000, 8, FUNC, LOCAL, 1},  {"second.c", 0, 0, FILE_SYM, LOCAL, ABS},
    {"second_local", 0x8010, 8, FUNC, LOCAL, 1}, {"$d.table", 0x8014, 0, NOTYPE, LOCAL, 1},
    {"$t", 0x8030, 0, NOTYPE, LOCAL, 1},         {"a_variable", 0x8038, 4, OBJECT, GLOBAL, 1},
    {"twin_one", 0x8020, 8, FUNC, GLOBAL, 1},    {"twin_two", 0x8020, 8, FUNC, GLOBAL, 1},
    {"$x.global", 0x8028, 0, NOTYPE, GLOBAL, 1}, {"in_data", 0x9000, 4, FUNC, GLOBAL, 2},
};

TEST(ArmLine, EveryArmVectorUsesTheArmHooks)
{
  for (const oxl_target *t : {&arm_elf32_le_vec, &arm_elf32_be_vec, &arm_elf32_fdpic_le_vec, &arm_elf32_fdpic_be_vec,
                              &arm_elf32_nacl_le_vec, &arm_elf32_nacl_be_vec, &arm_elf32_vxworks_le_vec,
                              &arm_elf32_vxworks_be_vec, &arm_elf32_symbian_le_vec, &arm_elf32_symbian_be_vec}) {
    EXPECT_EQ(t->find_nearest_line, elf32_arm_find_nearest_line) << t->target_name;
    EXPECT_EQ(t->find_inliner_info, elf32_arm_find_inliner_info) << t->target_name;
  }
}

TEST(ArmLine, FunctionSymbolsWithoutDebuggingInformation)
{
  ScratchDir dir;
  File f(dir.write("prog", executable(kSymbols)));
  ASSERT_TRUE(f.ok());
  asection *text = f.section(".text");
  struct Row {
    oxl_vma offset;
    const char *func;
    const char *file;
  } rows[] = {
      {0x0, "first_local", "first.c"},                                      // $a at the same place is a mapping symbol
      {0x4, "first_local", "first.c"}, {0x14, "second_local", "second.c"},  // $d.table passed over
      {0x20, "twin_two", "second.c"},  // the later of two at one value; globals get the last file
      {0x24, "twin_two", "second.c"},  {0x28, "$x.global", "second.c"},  // a global is no mapping symbol
      {0x34, "$x.global", "second.c"},                                   // $t passed over, the object ignored
  };
  for (const Row &r : rows) {
    Where w = nearest(f.abfd(), f.syms(), text, r.offset);
    EXPECT_TRUE(w.found) << r.offset;
    EXPECT_EQ(w.func, r.func) << r.offset;
    EXPECT_EQ(w.file, r.file) << r.offset;
    EXPECT_EQ(w.line, 0u);
    EXPECT_EQ(w.discriminator, 0u);
  }
  // In .data only in_data is a candidate; none before it in .text.
  EXPECT_EQ(nearest(f.abfd(), f.syms(), f.section(".data"), 0x8).func, "in_data");
  EXPECT_FALSE(nearest(f.abfd(), nullptr, text, 0x4).found);
}

TEST(ArmLine, AnotherSymbolTableIsSearchedAfresh)
{
  ScratchDir dir;
  File f(dir.write("prog", executable(kSymbols)));
  ASSERT_TRUE(f.ok());
  asection *text = f.section(".text");
  EXPECT_EQ(nearest(f.abfd(), f.syms(), text, 0x24).func, "twin_two");
  std::vector<asymbol *> fewer = {f.symbol("first.c"), f.symbol("first_local"), f.symbol("twin_one"), nullptr};
  Where w = nearest(f.abfd(), fewer.data(), text, 0x24);
  EXPECT_EQ(w.func, "twin_one");
  EXPECT_EQ(w.file, "first.c");
  std::vector<asymbol *> none = {nullptr};
  EXPECT_FALSE(nearest(f.abfd(), none.data(), text, 0x24).found);
  EXPECT_EQ(nearest(f.abfd(), f.syms(), text, 0x24).func, "twin_two");
}

TEST(ArmLine, DwarfLinesWithTheFunctionFromTheSymbols)
{
  ScratchDir dir;
  File f(dir.write("prog", executable(kSymbols, unit_without_functions(0x8000, 0x40, {{0x8000, 7}, {0x8020, 9}}))));
  ASSERT_TRUE(f.ok());
  asection *text = f.section(".text");
  Where w = nearest(f.abfd(), f.syms(), text, 0x4);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.func, "first_local");
  EXPECT_EQ(basename_of(w.file), "unit.c");  // DWARF's file stays
  EXPECT_EQ(w.line, 7u);
  w = nearest(f.abfd(), f.syms(), text, 0x24);
  EXPECT_EQ(w.func, "twin_two");
  EXPECT_EQ(w.line, 9u);
  // No symbols: the line alone.
  w = nearest(f.abfd(), nullptr, text, 0x24);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.func, "");
  EXPECT_EQ(w.line, 9u);
}

// The debug file lies only under the directory set for the lookup; the
// program itself carries no DWARF.
TEST(ArmLine, SeparateDebugFileUnderTheConfiguredDirectory)
{
  ScratchDir dir;
  std::string id = "\x5e\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff\x01\x02\x03\x04";
  Section note;
  note.name = ".note.zun.build-id";
  note.type = 7;
  note.flags = 2;
  note.align = 4;
  note.data = le32(4) + le32(static_cast<uint32_t>(id.size())) + le32(3) + std::string("ZUN\0", 4) + id;
  std::vector<Section> debug = unit_without_functions(0x8000, 0x40, {{0x8000, 7}, {0x8020, 9}});
  debug.push_back(note);
  std::filesystem::create_directories(dir.file("lib/.build-id/5e"));
  dir.write("lib/.build-id/5e/112233445566778899aabbccddeeff01020304.debug", executable(kSymbols, debug));
  std::string prog = dir.write("prog", executable(kSymbols, {note}));
  std::filesystem::create_directories(dir.file("empty"));

  const char *saved = _oxl_debug_file_directory;
  std::string lib = dir.file("lib"), empty = dir.file("empty");
  for (const std::string *d : {&empty, &lib}) {
    _oxl_debug_file_directory = d->c_str();
    File f(prog);
    ASSERT_TRUE(f.ok());
    Where w = nearest(f.abfd(), f.syms(), f.section(".text"), 0x24);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.func, "twin_two");
    EXPECT_EQ(w.line, d == &lib ? 9u : 0u) << *d;
    EXPECT_EQ(basename_of(w.file), d == &lib ? "unit.c" : "second.c") << *d;
  }
  _oxl_debug_file_directory = saved;
}

// Each function of a relocatable object lies at offset 0 of its own
// section; only relocated debugging sections tell them apart.  The
// sections get their own addresses back after every lookup.
class RelocatableObject : public testing::TestWithParam<const char *> {};

TEST_P(RelocatableObject, EachSectionItsFunctionAndLine)
{
  File f(fixture_path(GetParam()));
  ASSERT_TRUE(f.ok());
  for (const char *fn : {"first_function", "helper_add", "second_function", "third_function", "_start"}) {
    std::string name = std::string(".text.") + fn;
    asection *sec = f.section(name.c_str());
    ASSERT_NE(sec, nullptr) << name;
    Where w = nearest(f.abfd(), f.syms(), sec, 0);
    EXPECT_TRUE(w.found) << fn;
    EXPECT_EQ(w.func, fn);
    EXPECT_EQ(basename_of(w.file), "dwarf-lines.c");
    EXPECT_EQ(w.line, brace_line(fn)) << fn;
    for (asection *s = f.abfd()->sections; s != nullptr; s = s->next)
      EXPECT_EQ(s->vma, 0u) << s->name;
  }
}

INSTANTIATE_TEST_SUITE_P(ArmLine, RelocatableObject, testing::Values("dwarf-v2.o", "dwarf-v4.o", "dwarf-be.o"));

TEST(ArmLine, CompressedRelocatableObject)
{
  File f(fixture_path("dwarf-gz.o"));
  ASSERT_TRUE(f.ok());
  asymbol *second = f.symbol("second_function");
  ASSERT_NE(second, nullptr);
  Where w = nearest(f.abfd(), f.syms(), second->section, second->value);
  EXPECT_EQ(w.func, "second_function");
  EXPECT_EQ(w.line, brace_line("second_function"));
}

// The ARM data relocation of the debugging sections goes through the ELF
// layer's generic function.
TEST(ArmLine, DebugRelocationsUseTheGenericElfFunction)
{
  const reloc_howto *abs32 = elf32_arm_howto_from_type(2);
  ASSERT_NE(abs32, nullptr);
  EXPECT_NE(abs32->special_function, nullptr);
  EXPECT_EQ(abs32->special_function, oxl_elf_generic_reloc);
}

TEST(ArmLine, InlinerChainOfAnObject)
{
  File f(fixture_path("dwarf-inline.o"));
  ASSERT_TRUE(f.ok());
  Where w = nearest(f.abfd(), f.syms(), f.section(".text"), 0);
  EXPECT_EQ(w.func, "leaf");
  EXPECT_EQ(w.line, source_line("dwarf-inline.c", "leaf body"));
  std::vector<std::string> chain;
  const char *file, *func;
  unsigned int line;
  while (f.abfd()->target->find_inliner_info(f.abfd(), &file, &func, &line))
    chain.push_back(std::string(func) + ":" + std::to_string(line));
  EXPECT_EQ(chain,
            (std::vector<std::string>{"middle:" + std::to_string(source_line("dwarf-inline.c", "call of leaf")),
                                      "entry:" + std::to_string(source_line("dwarf-inline.c", "call of middle"))}));
}

// ---- Answers that depend on nothing asked before ------------------------------------------

// whereat-pools.elf: two units whose functions end in literal pools (line
// 0 in the line table), a static helper "scale" in each, and data.  An
// address's answer is the same asked first in a fresh handle and after
// any other address.
class PoolsFile {
public:
  PoolsFile() : f_(fixture_path("whereat-pools.elf")) {}
  bool ok() const { return f_.ok(); }
  // The answer for an address, through the section that holds it (as
  // whereat asks).
  Where at(oxl_vma addr)
  {
    for (asection *s = f_.abfd()->sections; s != nullptr; s = s->next)
      if ((s->flags & OXL_SEC_ALLOC) != 0 && addr >= s->vma && addr - s->vma < s->size)
        return nearest(f_.abfd(), f_.syms(), s, addr - s->vma);
    return Where{};
  }
  File &file() { return f_; }

private:
  File f_;
};

std::string describe(const Where &w)
{
  return (w.found ? "" : "not found ") + w.func + " " + basename_of(w.file) + ":" + std::to_string(w.line) +
         (w.discriminator != 0 ? " d" + std::to_string(w.discriminator) : "");
}

TEST(ArmLine, AnAnswerDependsOnNoEarlierQuestion)
{
  PoolsFile probe;
  ASSERT_TRUE(probe.ok());
  // The functions and data objects (the second "scale" as "scale#2"),
  // the first word of each pool ($d in code), and the word after each.
  std::map<std::string, oxl_vma> place;
  std::vector<oxl_vma> addrs, pools;
  for (asymbol **p = probe.file().syms(); *p != nullptr; p++) {
    const asymbol *s = *p;
    if (s->section == nullptr || (s->section->flags & OXL_SEC_ALLOC) == 0)
      continue;
    oxl_vma addr = s->section->vma + s->value;
    if (std::string(s->name).rfind("$d", 0) == 0 && (s->section->flags & OXL_SEC_CODE) != 0)
      pools.push_back(addr);
    else if ((s->flags & (OXL_SYM_FUNCTION | OXL_SYM_OBJECT)) != 0)
      place[std::string(s->name) + (place.count(s->name) != 0 ? "#2" : "")] = addr;
    else
      continue;
    addrs.push_back(addr);
    addrs.push_back(addr + 4);
  }
  ASSERT_EQ(place.size(), 24u);
  std::sort(pools.begin(), pools.end());
  std::sort(addrs.begin(), addrs.end());
  addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
  auto pool_of = [&](const char *fn) { return *std::upper_bound(pools.begin(), pools.end(), place[fn]); };

  std::map<oxl_vma, std::string> alone;
  for (oxl_vma a : addrs) {
    PoolsFile fresh;
    alone[a] = describe(fresh.at(a));
  }

  // A literal pool answers with its own function and unit, line 0.
  const oxl_vma pool_one = pool_of("one_a"), pool_two = pool_of("two_b");
  for (oxl_vma a : {pool_one, pool_two}) {
    PoolsFile fresh;
    Where w = fresh.at(a);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.line, 0u);
    EXPECT_EQ(w.func, a == pool_one ? "one_a" : "two_b");
    EXPECT_EQ(basename_of(w.file), a == pool_one ? "whereat-pool1.c" : "whereat-pool2.c");
  }

  // Pairs that once carried something over: a pool after the other unit's
  // code or pool, one "scale" after the other, code after data.
  const std::pair<oxl_vma, oxl_vma> pairs[] = {
      {place["two_a"], pool_one},
      {pool_two, pool_one},
      {place["scale#2"], pool_of("scale")},
      {place["scale"], place["scale#2"] + 4},
      {place["pool_table_two"], place["one_c"]},
      {pool_one, place["pool_count_one"]},
      {place["_start"], pool_one},
      {place["one_i"] + 4, pool_two},
  };
  for (const auto &[earlier, addr] : pairs) {
    PoolsFile f;
    f.at(earlier);
    EXPECT_EQ(describe(f.at(addr)), alone[addr]) << std::hex << earlier << " then " << addr;
  }

  // Every address after all the others, in both orders on one handle,
  // and again once the data objects have been asked for often enough that
  // the reader looks names up in its tables.
  PoolsFile forward, backward;
  for (oxl_vma a : addrs)
    EXPECT_EQ(describe(forward.at(a)), alone[a]) << std::hex << a;
  for (auto it = addrs.rbegin(); it != addrs.rend(); ++it)
    EXPECT_EQ(describe(backward.at(*it)), alone[*it]) << std::hex << *it;
  for (int round = 0; round < 40; round++)
    for (const char *data : {"pool_table_one", "pool_count_one", "pool_count_two"})
      forward.at(place[data]);
  for (oxl_vma a : addrs)
    EXPECT_EQ(describe(forward.at(a)), alone[a]) << std::hex << a << " with the name tables";
}

}  // namespace
