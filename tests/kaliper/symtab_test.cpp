// The symbol table: which of two symbols at one address stays, ranges,
// lookups, and which local names count as functions.
#include "kaltest.h"
#include "scratch_dir.h"

#include <cstring>
#include <memory>

namespace {

using SymtabTest = KaliperTest;

// Names in exactly sized heap blocks, so that a read past an empty name's
// end is caught by the sanitizer tree.
struct heap_name {
  std::unique_ptr<char[]> p;
  explicit heap_name(const char *s) : p(new char[std::strlen(s) + 1]) { std::strcpy(p.get(), s); }
  const char *get() const { return p.get(); }
};

TEST_F(SymtabTest, DuplicatesKeepTheFavouredSymbol)
{
  struct row {
    test_sym a, b;
    const char *kept;
  };
  const row rows[] = {
      {{0x100, "local", true}, {0x100, "global", false}, "global"},
      {{0x100, "global", false}, {0x100, "local", true}, "global"},
      {{0x100, "data", false, false}, {0x100, "code", false, true}, "code"},
      {{0x100, "__foo"}, {0x100, "_foo"}, "_foo"},
      {{0x100, "_foo"}, {0x100, "foo"}, "foo"},
      {{0x100, "foo"}, {0x100, "_foo"}, "foo"},
      {{0x100, "first"}, {0x100, "second"}, "first"},
  };
  for (const row &r : rows) {
    kaliper_reset();
    make_symtab({r.a, r.b}, 0x1ff);
    ASSERT_EQ(symtab.len, 1u) << r.kept;
    EXPECT_STREQ(symtab.base[0].name, r.kept);
  }
}

TEST_F(SymtabTest, EmptyNamesAreNeverReadPast)
{
  heap_name empty(""), one("a"), under("_");
  // Each pairing of an empty name with another at one address.
  const char *pairs[][2] = {{empty.get(), one.get()},
                            {one.get(), empty.get()},
                            {empty.get(), under.get()},
                            {under.get(), empty.get()},
                            {empty.get(), empty.get()}};
  for (auto &p : pairs) {
    kaliper_reset();
    make_symtab({{0x10, p[0]}, {0x10, p[1]}}, 0x20);
    EXPECT_EQ(symtab.len, 1u);
  }
}

TEST_F(SymtabTest, RangesEndAtTheNextSymbolAndTheText)
{
  make_symtab({{0x300, "c"}, {0x100, "a"}, {0x200, "b"}}, 0x3ff);
  ASSERT_EQ(symtab.len, 3u);
  EXPECT_EQ(symtab.base[0].end_addr, 0x1ffu);
  EXPECT_EQ(symtab.base[1].end_addr, 0x2ffu);
  EXPECT_EQ(symtab.base[2].end_addr, 0x3ffu);
  EXPECT_STREQ(sym_lookup(&symtab, 0x100)->name, "a");
  EXPECT_STREQ(sym_lookup(&symtab, 0x2ff)->name, "b");
  EXPECT_STREQ(sym_lookup(&symtab, 0x3ff)->name, "c");
  EXPECT_EQ(sym_lookup(&symtab, 0xff), nullptr);
  EXPECT_EQ(sym_lookup(&symtab, 0x400), nullptr);

  // The traced lookup finds the same records and shows its probes on
  // standard error.
  for (uint64_t a : {0xffu, 0x100u, 0x1ffu, 0x200u, 0x2ffu, 0x3ffu, 0x400u}) {
    sym_entry *found = nullptr;
    capture([&] { found = dbg_sym_lookup(&symtab, a); });
    EXPECT_EQ(found, sym_lookup(&symtab, a)) << a;
    char head[64];
    std::snprintf(head, sizeof head, "[dbg_sym_lookup] address 0x%lx\n", static_cast<unsigned long>(a));
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    EXPECT_EQ(out, "");
  }
  capture([&] { dbg_sym_lookup(&symtab, 0x400); });
  EXPECT_NE(err.find("[dbg_sym_lookup] low=0x100, mid=0x200, high=0x300\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[dbg_sym_lookup] binary search fails???\n"), std::string::npos) << err;
}

TEST_F(SymtabTest, GapsFindNothingAndBackwardRangesAreDropped)
{
  // Hand-set ends (as the tables of symbol specifications have them): b ends early,
  // d ends before it starts.
  sym_table t{};
  t.len = 4;
  t.base = static_cast<sym_entry *>(std::calloc(4, sizeof(sym_entry)));
  const char *names[] = {"a", "b", "c", "d"};
  uint64_t addrs[] = {0x100, 0x200, 0x300, 0x400}, ends[] = {0x1ff, 0x250, 0x3ff, 0x3f0};
  for (int i = 0; i < 4; i++) {
    t.base[i].addr = addrs[i];
    t.base[i].end_addr = ends[i];
    t.base[i].name = names[i];
  }
  symtab_finalize(&t);
  ASSERT_EQ(t.len, 3u);
  EXPECT_EQ(sym_lookup(&t, 0x260), nullptr);
  EXPECT_STREQ(sym_lookup(&t, 0x250)->name, "b");
  EXPECT_STREQ(sym_lookup(&t, 0x3ff)->name, "c");
  EXPECT_EQ(sym_lookup(&t, 0x400), nullptr);
  sym_table_free(&t);
}

TEST_F(SymtabTest, LocalFunctionNames)
{
  struct row {
    const char *name;
    bool function;
  };
  const row rows[] = {
      {"foo", true},
      {"foo.constprop.0", true},
      {"foo.clone.3", true},
      {"bar.1234", true},
      {"foo.", true},
      {"foo.1.2", true},
      {"foo.isra.0", false},
      {"foo.part.1", false},
      {"foo..1", false},
      {"a$b", false},
      {"", false},
      {"__zun_compiled.", false},
      {"___zun_compiled", false},
      {"foo.constprop.", false},
      {".L1", false},
  };
  for (const row &r : rows)
    EXPECT_EQ(local_function_name_class(r.name) == 't', r.function) << r.name;
  core_info.leading_char = '_';
  EXPECT_EQ(local_function_name_class("main"), 0);
  EXPECT_EQ(local_function_name_class("_main"), 't');
}

TEST_F(SymtabTest, SymbolFileAndMappingFile)
{
  korvel_test::ScratchDir dir("kaliper-syms");
  std::string syms = dir.file("syms"), map = dir.file("map");
  FILE *f = std::fopen(syms.c_str(), "w");
  std::fputs("00000200 T second\n00000100 t first\n00000150 D data\nnot a line\n00000300 W weak\n", f);
  std::fclose(f);
  text_section_end = 0x3ff;
  ASSERT_EQ(capture([&] { core_create_syms_from(syms.c_str()); }), -1);
  ASSERT_EQ(symtab.len, 2u);
  EXPECT_STREQ(symtab.base[0].name, "first");
  EXPECT_TRUE(symtab.base[0].is_static);
  EXPECT_EQ(symtab.base[1].end_addr, 0x3ffu);

  f = std::fopen(map.c_str(), "w");
  std::fputs("b.o: in b.o beta\nNo symbols in c.o\na.o: in a.o alpha\na.o: in a.o gamma\nd.o:delta\n", f);
  std::fclose(f);
  ASSERT_EQ(capture([&] { read_function_mappings(map.c_str()); }), -1);
  ASSERT_EQ(symbol_map_count, 4u);
  // Sorted by function name; the first row of each file in file order is
  // marked.
  const char *fn[] = {"alpha", "beta", "delta", "gamma"};
  const char *file[] = {"a.o", "b.o", "d.o", "a.o"};
  int first[] = {1, 1, 1, 0};
  for (unsigned int i = 0; i < 4; i++) {
    EXPECT_STREQ(symbol_map[i].function_name, fn[i]);
    EXPECT_STREQ(symbol_map[i].file_name, file[i]);
    EXPECT_EQ(symbol_map[i].is_first, first[i]) << i;
  }

  // A mapping file that ends right after a skipped row cannot be parsed.
  f = std::fopen(map.c_str(), "w");
  std::fputs("a.o: alpha\nNo symbols in c.o\n", f);
  std::fclose(f);
  core_reset();
  EXPECT_EQ(capture([&] { read_function_mappings(map.c_str()); }), 1);
  EXPECT_EQ(err, "kaliper: unable to parse mapping file " + map + ".\n");
}

}  // namespace
