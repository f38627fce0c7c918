// Sample assignment, the call graph's numbering, cycles and propagation.
#include "kaltest.h"

#include <cstdlib>

namespace {

using GraphTest = KaliperTest;

// A range of 0x20 bytes in two bins gives 16 bytes a bin, so a holds 12/16 and b 4/16 of the
// second bin's 16 samples.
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
  // Bins of 8 bytes line up with the symbols, so nothing is split: b's 5 samples are dropped and 3
  // of the 8 remain.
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
  // The 5 calls of rec by itself are kept out of ncalls, which holds the 3 from main.
  EXPECT_EQ(rec->ncalls, 3u);
  EXPECT_EQ(rec->cg.self_calls, 5u);
  ASSERT_EQ(num_cycles, 1u);
  sym_entry *cyc = &cycle_header[1];
  // Only main's 2 calls enter the cycle; the 7 and 6 between its members add up to 13 self calls.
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
  // 0x800 bytes in 8 bins make 0x100 bytes a bin, so the index is the function's address divided
  // by 0x100.
  std::vector<unsigned int> bins(8);
  bins[2] = 4;  // f
  bins[3] = 8;  // g
  auto file =
      gmon_builder().hist(0x0, 0x800, bins).arc(0x110, 0x200, 2).arc(0x120, 0x300, 1).arc(0x410, 0x300, 3).bytes();
  ASSERT_EQ(read_profile(file), -1);
  hist_assign_samples();
  sym_entry **order = cg_assemble();
  // f has no other caller and gives all its 4 ticks; g gives 8 * 1/4 = 2.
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
  // A zero fraction keeps f's 10 ticks from reaching main.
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

// The numbering and cycle discovery, written plainly as a recursive walk
// over the child lists: what cg_assemble must agree with on every graph.
struct dfn_model {
  std::vector<std::vector<int>> children;  // in list order
  // top is 0 before the visit, -1 from then until the function is numbered, and positive after.
  // head is the function's own index unless it was merged into another's cycle; next chains the
  // members of a cycle, with -1 at the end; stack is the path of the current walk.
  std::vector<int> top, head, next, stack;
  int counter = 0;

  explicit dfn_model(size_t n) : children(n), top(n, 0), head(n), next(n, -1)
  {
    for (size_t i = 0; i < n; i++)
      head[i] = static_cast<int>(i);
  }

  // Merges everything on the path above child into child's cycle. With 0, 1, 2 on the stack and 2
  // calling 0, the heads of 1 and 2 become 0 and the chain is 0, 1, 2.
  void find_cycle(int child)
  {
    int cycle_top = static_cast<int>(stack.size()) - 1;
    // A cycle member may have left the stack while still unnumbered; its head is then still on it
    // and stands for it.
    for (; cycle_top >= 0; cycle_top--)
      if (stack[cycle_top] == child || (head[child] != child && head[child] == stack[cycle_top]))
        break;
    ASSERT_GE(cycle_top, 0);
    // The target is the function now being walked (a self call) or a member already merged under
    // it, so there is nothing to join.
    if (cycle_top == static_cast<int>(stack.size()) - 1)
      return;
    int h = stack[cycle_top];
    // The end of the chain can be found from here even when h is not the head, since all members
    // share one chain.
    int tail = h;
    while (next[tail] >= 0)
      tail = next[tail];
    if (head[h] != h)
      h = head[h];
    for (size_t i = static_cast<size_t>(cycle_top) + 1; i < stack.size(); i++) {
      int member = stack[i];
      if (head[member] == member) {
        next[tail] = member;
        head[member] = h;
        // A member that heads an inner cycle brings its whole chain, and each entry of that has to
        // point to the new head; tail ends on the last one.
        for (tail = member; next[tail] >= 0; tail = next[tail])
          head[next[tail]] = h;
      } else {
        // A function merged earlier is already in the chain; appending it again would make the
        // chain loop.
        ASSERT_EQ(head[member], h);
      }
    }
  }

  void dfn(int s)
  {
    if (top[s] > 0)
      return;
    if (top[s] == -1) {
      find_cycle(s);
      return;
    }
    stack.push_back(s);
    // Set before the children are walked, so that an arc back to s is seen as a cycle instead of
    // recursing without end.
    top[s] = -1;
    for (int c : children[s])
      dfn(c);
    // Merged members stay at -1 until their head is finished, which then numbers the whole chain
    // at once. For 0 and 1 calling each other, 1 returns unnumbered and 0 gives both the number 1.
    if (head[s] == s) {
      ++counter;
      for (int m = s; m >= 0; m = next[m])
        top[m] = counter;
    }
    stack.pop_back();
  }
};

TEST_F(GraphTest, NumberingAndCyclesFollowThePlainWalk)
{
  // The fixed seed gives every run of one build the same graphs, so the round named in a failure
  // can be repeated.
  uint64_t seed = 12345;
  auto rnd = [&](unsigned int below) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<unsigned int>((seed >> 33) % below);
  };
  for (int round = 0; round < 3000; round++) {
    kaliper_reset();
    const unsigned int n = 2 + rnd(9);
    std::vector<test_sym> syms;
    static const char *const names[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10"};
    for (unsigned int i = 0; i < n; i++)
      syms.push_back({0x100 * (i + 1), names[i]});
    symtab.len = n;
    symtab.base = static_cast<sym_entry *>(std::malloc(sizeof(sym_entry) * n));
    for (unsigned int i = 0; i < n; i++) {
      sym_init(&symtab.base[i]);
      symtab.base[i].addr = syms[i].addr;
      symtab.base[i].name = syms[i].name;
      symtab.base[i].is_func = 1;
    }
    symtab.limit = symtab.base + n;
    text_section_end = 0x100 * (n + 1) - 1;
    symtab_finalize(&symtab);
    // From 0 to 3n - 1 arcs with both ends drawn at random, so self calls, repeated arcs and
    // functions without arcs can all turn up.
    const unsigned int narcs = rnd(3 * n);
    for (unsigned int a = 0; a < narcs; a++)
      cg_tally(0x100 * (rnd(n) + 1) + 0x10, 0x100 * (rnd(n) + 1), 1 + rnd(4));

    dfn_model model(n);
    // Visiting order decides both the numbers and the chains, so the lists are copied in the order
    // they have.
    for (unsigned int i = 0; i < n; i++)
      for (call_arc *arc = symtab.base[i].cg.children; arc; arc = arc->next_child)
        model.children[i].push_back(static_cast<int>(arc->child - symtab.base));
    for (unsigned int i = 0; i < n; i++)
      if (model.top[i] == 0)
        model.dfn(static_cast<int>(i));

    sym_entry **order = cg_assemble();
    std::free(order);
    // Cycles are numbered by their heads in table order.
    std::vector<int> cycle_of(n, 0);
    int cycles = 0;
    // A head with a successor marks a cycle of two or more; a function that merely calls itself is
    // not counted.
    for (unsigned int i = 0; i < n; i++)
      if (model.head[i] == static_cast<int>(i) && model.next[i] >= 0) {
        ++cycles;
        for (int m = static_cast<int>(i); m >= 0; m = model.next[m])
          cycle_of[m] = cycles;
      }
    ASSERT_EQ(num_cycles, static_cast<unsigned int>(cycles)) << "round " << round;
    for (unsigned int i = 0; i < n; i++) {
      EXPECT_EQ(symtab.base[i].cg.top_order, model.top[i]) << "round " << round << " symbol " << i;
      EXPECT_EQ(symtab.base[i].cg.cyc.num, cycle_of[i]) << "round " << round << " symbol " << i;
    }
    // The members in the order of the chain.
    for (int c = 1; c <= cycles; c++) {
      std::vector<int> got, want;
      for (sym_entry *m = cycle_header[c].cg.cyc.next; m; m = m->cg.cyc.next)
        got.push_back(static_cast<int>(m - symtab.base));
      for (unsigned int i = 0; i < n; i++)
        if (cycle_of[i] == c && model.head[i] == static_cast<int>(i))
          for (int m = static_cast<int>(i); m >= 0; m = model.next[m])
            want.push_back(m);
      EXPECT_EQ(got, want) << "round " << round << " cycle " << c;
    }
    if (HasFailure())
      break;
  }
}

TEST_F(GraphTest, ArcSpecificationsFilterTallying)
{
  make_symtab({{0x100, "a"}, {0x200, "b"}, {0x300, "c"}}, 0x3ff);
  sym_id_add("a/b", EXCL_ARCS);
  sym_id_parse();
  // a/b names one arc: its 4 calls are dropped, while a to c (2) and c to b (1) are still counted.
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
  // A bare number is a line in whatever file has it.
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
  // nosuch.c matched nothing and no exclusion was given; with both tables empty, h counts as
  // selected.
  EXPECT_TRUE(sym_selected(INCL_ANNO, EXCL_ANNO, 0x400));
}

}  // namespace
