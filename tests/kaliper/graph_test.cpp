// Sample assignment, the call graph's numbering, cycles and propagation.
#include "kaltest.h"

#include <cstdlib>

namespace {

using GraphTest = KaliperTest;

TEST_F(GraphTest, ABinIsSplitByTheBytesOfEachSymbol)
{
  // One bin of 16 bytes over [0x1000, 0x1010); a ends at 0x100b.
  make_symtab({{0x1000, "a"}, {0x100c, "b"}}, 0x101f);
  ASSERT_EQ(read_profile(gmon_builder().hist(0x0ff0, 0x1010, {8, 16}).bytes()), -1);
  hist_assign_samples();
  EXPECT_DOUBLE_EQ(sym("a")->hist.time, 12.0);  // 12 of 16 bytes
  EXPECT_DOUBLE_EQ(sym("b")->hist.time, 4.0);
  // The first bin lies before every symbol: counted, credited to nobody.
  EXPECT_DOUBLE_EQ(total_time, 24.0);
}

TEST_F(GraphTest, ExcludedSymbolsLeaveTheTotal)
{
  make_symtab({{0x1000, "a"}, {0x1008, "b"}}, 0x100f);
  sym_id_add("b", EXCL_FLAT);
  sym_id_parse();
  ASSERT_EQ(read_profile(gmon_builder().hist(0x1000, 0x1010, {3, 5}).bytes()), -1);
  hist_assign_samples();
  EXPECT_DOUBLE_EQ(sym("a")->hist.time, 3.0);
  EXPECT_DOUBLE_EQ(sym("b")->hist.time, 0.0);
  EXPECT_DOUBLE_EQ(total_time, 3.0);
}

TEST_F(GraphTest, SelfCallsAndCycles)
{
  make_symtab({{0x100, "main"}, {0x200, "rec"}, {0x300, "ping"}, {0x400, "pong"}}, 0x4ff);
  auto file = gmon_builder()
                  .arc(0x110, 0x200, 3)
                  .arc(0x210, 0x200, 5)
                  .arc(0x120, 0x300, 2)
                  .arc(0x310, 0x400, 7)
                  .arc(0x410, 0x300, 6)
                  .bytes();
  ASSERT_EQ(read_profile(file), -1);
  sym_entry **order = cg_assemble();
  sym_entry *rec = sym("rec");
  EXPECT_EQ(rec->ncalls, 3u);
  EXPECT_EQ(rec->cg.self_calls, 5u);
  ASSERT_EQ(num_cycles, 1u);
  sym_entry *cyc = &cycle_header[1];
  EXPECT_EQ(cyc->ncalls, 2u);
  EXPECT_EQ(cyc->cg.self_calls, 13u);
  EXPECT_EQ(sym("ping")->cg.cyc.head, cyc);
  EXPECT_EQ(sym("pong")->cg.cyc.num, 1);
  // Callees are numbered before their callers; cycle members share one.
  EXPECT_LT(rec->cg.top_order, sym("main")->cg.top_order);
  EXPECT_EQ(sym("ping")->cg.top_order, sym("pong")->cg.top_order);
  std::free(order);
}

TEST_F(GraphTest, TimePropagatesByCallShares)
{
  // main calls f twice and g once; h calls g three times.  g's 8 ticks go
  // a quarter to main and three quarters to h.
  make_symtab({{0x100, "main"}, {0x200, "f"}, {0x300, "g"}, {0x400, "h"}}, 0x4ff);
  std::vector<unsigned int> bins(8);
  bins[2] = 4;  // f
  bins[3] = 8;  // g
  auto file = gmon_builder()
                  .hist(0x0, 0x800, bins)
                  .arc(0x110, 0x200, 2)
                  .arc(0x120, 0x300, 1)
                  .arc(0x410, 0x300, 3)
                  .bytes();
  ASSERT_EQ(read_profile(file), -1);
  hist_assign_samples();
  sym_entry **order = cg_assemble();
  EXPECT_DOUBLE_EQ(sym("main")->cg.prop.child, 4.0 + 2.0);
  EXPECT_DOUBLE_EQ(sym("h")->cg.prop.child, 6.0);
  EXPECT_DOUBLE_EQ(print_time, 12.0);
  // Listed by total time: g 8, main 6, h 6 (equal: more calls first, then
  // by name), f 4.
  EXPECT_STREQ(order[0]->name, "g");
  EXPECT_STREQ(order[1]->name, "h");
  EXPECT_STREQ(order[2]->name, "main");
  EXPECT_STREQ(order[3]->name, "f");
  std::free(order);
}

TEST_F(GraphTest, ExcludedTimeStaysWithTheFunction)
{
  make_symtab({{0x100, "main"}, {0x200, "f"}}, 0x2ff);
  sym_id_add("f", EXCL_TIME);
  sym_id_parse();
  std::vector<unsigned int> bins(4);
  bins[2] = 10;
  ASSERT_EQ(read_profile(gmon_builder().hist(0, 0x400, bins).arc(0x110, 0x200, 1).bytes()), -1);
  hist_assign_samples();
  sym_entry **order = cg_assemble();
  EXPECT_EQ(sym("f")->cg.prop.fract, 0.0);
  EXPECT_EQ(sym("f")->cg.prop.self, 0.0);
  EXPECT_EQ(sym("main")->cg.prop.child, 0.0);
  std::free(order);
}

TEST_F(GraphTest, DeepCallChainsNeedNoMachineStack)
{
  // 300000 functions calling the next one: far deeper than a recursive walk
  // could go on the default stack.
  constexpr unsigned int n = 300000;
  symtab.len = n;
  symtab.base = static_cast<sym_entry *>(std::calloc(n, sizeof(sym_entry)));
  for (unsigned int i = 0; i < n; i++) {
    symtab.base[i].addr = 0x1000 + 16 * static_cast<uint64_t>(i);
    symtab.base[i].name = "f";
    symtab.base[i].is_func = 1;
  }
  symtab.limit = symtab.base + n;
  text_section_end = 0x1000 + 16 * static_cast<uint64_t>(n) - 1;
  symtab_finalize(&symtab);
  for (unsigned int i = 0; i + 1 < n; i++)
    cg_tally(symtab.base[i].addr, symtab.base[i + 1].addr, 1);
  // And the last calls the first: one cycle of all.
  cg_tally(symtab.base[n - 1].addr, symtab.base[0].addr, 1);
  sym_entry **order = cg_assemble();
  EXPECT_EQ(num_cycles, 1u);
  EXPECT_EQ(symtab.base[0].cg.top_order, symtab.base[n - 1].cg.top_order);
  std::free(order);
}

TEST_F(GraphTest, ArcSpecificationsFilterTallying)
{
  make_symtab({{0x100, "a"}, {0x200, "b"}, {0x300, "c"}}, 0x3ff);
  sym_id_add("a/b", EXCL_ARCS);
  sym_id_parse();
  cg_tally(0x110, 0x200, 4);
  cg_tally(0x110, 0x300, 2);
  cg_tally(0x310, 0x200, 1);
  EXPECT_EQ(sym("b")->ncalls, 1u);
  EXPECT_EQ(sym("c")->ncalls, 2u);
}

TEST_F(GraphTest, SpecificationsMatchFilesLinesAndNames)
{
  source_file *foo = source_file_lookup_path("src/foo.c");
  source_file *bar = source_file_lookup_path("bar.c");
  make_symtab({{0x100, "f1", false, true, foo, 10},
               {0x200, "f2", false, true, foo, 12},
               {0x300, "g", false, true, bar, 12},
               {0x400, "h", false, true, foo, 30}},
              0x4ff);
  sym_id_add("foo.c", INCL_GRAPH);
  sym_id_add("foo.c:12", INCL_FLAT);
  sym_id_add("bar.c:g", INCL_EXEC);
  sym_id_add("nosuch.c", INCL_ANNO);
  sym_id_add("12", INCL_TIME);
  sym_id_parse();
  // Adjacent matches (f1, f2) make one entry; h is another.
  ASSERT_EQ(syms[INCL_GRAPH].len, 2u);
  EXPECT_EQ(syms[INCL_GRAPH].base[0].end_addr, 0x2ffu);
  ASSERT_EQ(syms[INCL_FLAT].len, 1u);
  EXPECT_EQ(syms[INCL_FLAT].base[0].addr, 0x200u);
  ASSERT_EQ(syms[INCL_EXEC].len, 1u);
  EXPECT_EQ(syms[INCL_EXEC].base[0].addr, 0x300u);
  EXPECT_EQ(syms[INCL_ANNO].len, 0u);
  EXPECT_EQ(syms[INCL_TIME].len, 1u);  // f2 and g are adjacent
  EXPECT_EQ(syms[INCL_TIME].base[0].end_addr, 0x3ffu);
  EXPECT_TRUE(sym_selected(INCL_ANNO, EXCL_ANNO, 0x400));
}

}  // namespace
