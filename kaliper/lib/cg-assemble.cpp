// Assembling the call graph: self calls, numbering and cycles, which
// entries are printed, how much of each function's time its callers are
// charged, and the propagation of self and descendant time from callees to
// callers.
#include "cg.h"

#include "findcall.h"
#include "kaliper.h"
#include "sym-ids.h"
#include "symtab.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <trove/libtrove.h>
#include <vector>

// Turns the symbol table and its arcs into a ranked, numbered list of functions and cycles, with
// time charged from callees to callers. cg_assemble drives the steps: it removes self calls,
// numbers the symbols through cg_dfn, and lets cycle_link make a record for each cycle. Then
// propagate_flags works from callers down, cycle_time sums the cycles, and propagate_time works
// from callees up. Each step reads what earlier ones left in the cg fields, so their order is
// fixed. The resulting list points into both the symbol table and cycle_header, and cg_reset frees
// the latter.
unsigned int num_cycles;
sym_entry *cycle_header;
double print_time;

void cg_arcs_reset();
void cg_dfn_reset();

namespace {

// The top_order of a symbol that has not been numbered yet.
constexpr int DFN_NAN = 0;

bool in_table(int table, uint64_t addr)
{
  return sym_lookup(&syms[table], addr) != nullptr;
}

void cycle_link()
{
  // Cycles are counted first so that their records are allocated in one go; members keep pointers
  // to them, so the array must not move. Slot 0 stays unused and cycle n sits at index n.
  num_cycles = 0;
  for (sym_entry *sym = symtab.base; sym < symtab.limit; ++sym)
    if (sym->cg.cyc.head == sym && sym->cg.cyc.next)
      ++num_cycles;
  std::free(cycle_header);
  cycle_header = static_cast<sym_entry *>(xcalloc(num_cycles + 1, sizeof(sym_entry)));

  int num = 0;
  sym_entry *cyc = cycle_header;
  for (sym_entry *sym = symtab.base; sym < symtab.limit; ++sym) {
    // At this point a cycle's first member is its own head and has a successor. A symbol outside
    // any cycle is its own head too, but has none.
    if (!(sym->cg.cyc.head == sym && sym->cg.cyc.next))
      continue;
    ++num;
    ++cyc;
    sym_init(cyc);
    cyc->cg.print_flag = 1;
    cyc->cg.top_order = DFN_NAN;
    cyc->cg.cyc.num = num;
    cyc->cg.cyc.head = cyc;
    cyc->cg.cyc.next = sym;
    DBG(CYCLEDEBUG, std::printf("[cycle_link] "); print_name(sym); std::printf(" is the head of cycle %d\n", num));
    for (sym_entry *member = sym; member; member = member->cg.cyc.next) {
      member->cg.cyc.num = num;
      member->cg.cyc.head = cyc;
    }
    // Needs the numbers set by the loop above on every member. If A calls B 3 times, B calls A
    // twice and main calls A once, the cycle gets 5 self calls and 1 call from outside.
    for (sym_entry *member = sym; member; member = member->cg.cyc.next)
      for (call_arc *arc = member->cg.parents; arc; arc = arc->next_parent) {
        if (arc->parent == member)
          continue;
        if (arc->parent->cg.cyc.num == num)
          cyc->cg.self_calls += arc->count;
        else
          cyc->ncalls += arc->count;
      }
  }
}

// A symbol's print flag and time fraction from its callers; a cycle takes
// them from the callers outside it and hands them to all its members.
void inherit_flags(sym_entry *child)
{
  // Callers must have their final flag and fraction before this runs, which is why propagate_flags
  // goes from high top_order to low.
  sym_entry *head = child->cg.cyc.head;
  if (child == head) {
    child->cg.print_flag = 0;
    child->cg.prop.fract = 0.0;
    for (call_arc *arc = child->cg.parents; arc; arc = arc->next_parent) {
      sym_entry *parent = arc->parent;
      if (child == parent)
        continue;
      child->cg.print_flag |= parent->cg.print_flag;
      // Never really called (only static arcs): nothing flows along them.
      if (child->ncalls != 0)
        child->cg.prop.fract +=
            parent->cg.prop.fract * (static_cast<double>(arc->count) / static_cast<double>(child->ncalls));
    }
    return;
  }
  head->cg.print_flag = 0;
  head->cg.prop.fract = 0.0;
  for (sym_entry *member = head->cg.cyc.next; member; member = member->cg.cyc.next)
    for (call_arc *arc = member->cg.parents; arc; arc = arc->next_parent) {
      if (arc->parent->cg.cyc.head == head)
        continue;
      sym_entry *parent = arc->parent;
      head->cg.print_flag |= parent->cg.print_flag;
      if (head->ncalls != 0)
        head->cg.prop.fract +=
            parent->cg.prop.fract * (static_cast<double>(arc->count) / static_cast<double>(head->ncalls));
    }
  // Starts at the cycle's own record, so that it and all its members hold the same values before
  // the tables adjust single members.
  for (sym_entry *member = head; member; member = member->cg.cyc.next) {
    member->cg.print_flag = head->cg.print_flag;
    member->cg.prop.fract = head->cg.prop.fract;
  }
}

void propagate_flags(const std::vector<sym_entry *> &symbols)
{
  sym_entry *old_head = nullptr;
  for (size_t i = symbols.size(); i-- > 0;) {
    sym_entry *child = symbols[i];
    // Neighbouring members of one cycle inherit once. A second call would reset the flags and
    // fractions of members already adjusted below.
    if (child->cg.cyc.head != old_head) {
      old_head = child->cg.cyc.head;
      inherit_flags(child);
    }
    DBG(PROPDEBUG, std::printf("[prop_flags] "); print_name(child);
        std::printf("inherits print-flag %d and prop-fract %f\n", child->cg.print_flag, child->cg.prop.fract));
    // The tables can reverse what was inherited, and inclusion beats exclusion. Without an include
    // list, a symbol that is not excluded is printed even if none of its callers are.
    if (!child->cg.print_flag) {
      if (in_table(INCL_GRAPH, child->addr) || (syms[INCL_GRAPH].len == 0 && !in_table(EXCL_GRAPH, child->addr)))
        child->cg.print_flag = 1;
    } else {
      if (!in_table(INCL_GRAPH, child->addr) && in_table(EXCL_GRAPH, child->addr))
        child->cg.print_flag = 0;
    }
    // The same rule for time: a symbol that inherits nothing, such as one without callers, starts
    // at the full 1.0 unless the tables leave it out.
    if (child->cg.prop.fract == 0.0) {
      if (in_table(INCL_TIME, child->addr) || (syms[INCL_TIME].len == 0 && !in_table(EXCL_TIME, child->addr)))
        child->cg.prop.fract = 1.0;
    } else {
      if (!in_table(INCL_TIME, child->addr) && in_table(EXCL_TIME, child->addr))
        child->cg.prop.fract = 0.0;
    }
    child->cg.prop.self = child->hist.time * child->cg.prop.fract;
    // Only the symbol's own time is added; descendant time would be counted again at each caller.
    print_time += child->cg.prop.self;
    DBG(PROPDEBUG, std::printf("[prop_flags] "); print_name(child);
        std::printf(" ends up with printflag %d and prop-fract %f\n", child->cg.print_flag, child->cg.prop.fract);
        std::printf("[prop_flags] time %f propself %f print_time %f\n", child->hist.time, child->cg.prop.self,
                    print_time));
  }
}

void cycle_time()
{
  for (unsigned int i = 1; i <= num_cycles; i++) {
    sym_entry *cyc = &cycle_header[i];
    cyc->hist.time = 0.0;
    for (sym_entry *member = cyc->cg.cyc.next; member; member = member->cg.cyc.next) {
      // Members left out of time propagation keep their time to themselves.
      if (member->cg.prop.fract == 0.0)
        continue;
      cyc->hist.time += member->hist.time;
    }
    // The fraction was settled by inherit_flags, so this has to follow propagate_flags.
    cyc->cg.prop.self = cyc->cg.prop.fract * cyc->hist.time;
  }
}

void propagate_time(sym_entry *parent)
{
  // Called with callees first, so a child's child_time is complete before a share of it is taken.
  if (parent->cg.prop.fract == 0.0)
    return;
  for (call_arc *arc = parent->cg.children; arc; arc = arc->next_child) {
    sym_entry *child = arc->child;
    if (arc->count == 0 || child == parent || child->cg.prop.fract == 0)
      continue;
    if (child->cg.cyc.head != child) {
      // Calls inside a cycle pass on no time, as it would go round in circles. A caller from
      // outside is charged by the record of the whole cycle instead of the single member.
      if (parent->cg.cyc.num == child->cg.cyc.num)
        continue;
      if (parent->cg.top_order <= child->cg.top_order)
        std::fprintf(stderr, "[propagate] toporder botches\n");
      child = child->cg.cyc.head;
    } else if (parent->cg.top_order <= child->cg.top_order) {
      std::fprintf(stderr, "[propagate] toporder botches\n");
      continue;
    }
    if (child->ncalls == 0)
      continue;

    // With 5 of the child's 10 calls, 4 seconds of its own and 2 from descendants, the arc carries
    // 2 and 1 and the share is 3. A parent at fraction 0.5 gets 3 in child_time and 1.5 in
    // prop.child, and the arc ends up with 1 and 0.5.
    double per = static_cast<double>(arc->count) / static_cast<double>(child->ncalls);
    arc->time = child->hist.time * per;
    arc->child_time = child->cg.child_time * per;
    double share = arc->time + arc->child_time;
    parent->cg.child_time += share;
    double prop_share = parent->cg.prop.fract * share;
    parent->cg.prop.child += prop_share;
    arc->time *= parent->cg.prop.fract;
    arc->child_time *= parent->cg.prop.fract;
    // Cycle records are not visited as parents themselves; they collect their descendant time
    // here, through their members.
    if (parent->cg.cyc.head != parent) {
      parent->cg.cyc.head->cg.child_time += share;
      parent->cg.cyc.head->cg.prop.child += prop_share;
    }
    DBG(PROPDEBUG, std::printf("[prop_time] child \t"); print_name(child);
        std::printf(" with %f %f %lu/%lu\n", child->hist.time, child->cg.child_time,
                    static_cast<unsigned long>(arc->count), static_cast<unsigned long>(child->ncalls));
        std::printf("[prop_time] parent\t"); print_name(parent); std::printf("\n[prop_time] share %f\n", share));
  }
}

// The order of the listing: larger total time first, cycles before
// functions, named before nameless, names without a leading '_' first, more
// calls first, then by name.  Records the rules leave equal (two cycles,
// two nameless symbols) keep their order.
bool cmp_total(const sym_entry *left, const sym_entry *right)
{
  double diff = (left->cg.prop.self + left->cg.prop.child) - (right->cg.prop.self + right->cg.prop.child);
  if (diff != 0.0)
    return diff > 0.0;
  // A cycle's record has a number but no name, while a named member of a cycle ranks as an
  // ordinary function.
  bool lcyc = !left->name && left->cg.cyc.num != 0, rcyc = !right->name && right->cg.cyc.num != 0;
  if (lcyc || rcyc)
    return lcyc && !rcyc;
  if (!left->name || !right->name)
    return !left->name && right->name;
  bool lu = left->name[0] == '_', ru = right->name[0] == '_';
  if (lu != ru)
    return !lu;
  if (left->ncalls != right->ncalls)
    return left->ncalls > right->ncalls;
  return std::strcmp(left->name, right->name) < 0;
}

}  // namespace

// Returns an array from xmalloc with one pointer for each symbol and cycle, in listing order; it
// is not freed here.
sym_entry **cg_assemble()
{
  for (sym_entry *parent = symtab.base; parent < symtab.limit; ++parent) {
    parent->cg.child_time = 0.0;
    call_arc *arc = arc_lookup(parent, parent);
    if (arc) {
      // The calls are unsigned, so the subtraction is capped: 3 calls with a self arc of 5 leave 0
      // rather than wrapping round. self_calls still records all 5.
      uint64_t c = std::min(arc->count, parent->ncalls);
      parent->ncalls -= c;
      parent->cg.self_calls = arc->count;
    } else {
      parent->cg.self_calls = 0;
    }
    parent->cg.prop.fract = 0.0;
    parent->cg.prop.self = 0.0;
    parent->cg.prop.child = 0.0;
    parent->cg.print_flag = 0;
    parent->cg.top_order = DFN_NAN;
    parent->cg.cyc.num = 0;
    parent->cg.cyc.head = parent;
    parent->cg.cyc.next = nullptr;
    if (ignore_direct_calls) {
      // The last symbol's code ends with its own range.
      uint64_t high = parent + 1 < symtab.limit ? parent[1].addr : parent->end_addr + 1;
      find_call(parent, parent->addr, high);
    }
  }

  // One call may number other symbols it reaches, so those already numbered are passed over.
  for (sym_entry *parent = symtab.base; parent < symtab.limit; ++parent)
    if (parent->cg.top_order == DFN_NAN)
      cg_dfn(parent);

  cycle_link();

  // Pointers are sorted rather than records, because arcs and cycle links point at the records
  // where they stand.
  std::vector<sym_entry *> top_sorted_syms;
  top_sorted_syms.reserve(symtab.len);
  for (sym_entry *sym = symtab.base; sym < symtab.limit; ++sym)
    top_sorted_syms.push_back(sym);
  std::stable_sort(top_sorted_syms.begin(), top_sorted_syms.end(),
                   [](const sym_entry *l, const sym_entry *r) { return l->cg.top_order < r->cg.top_order; });
  DBG(
      DFNDEBUG, std::printf("[cg_assemble] topological sort listing\n"); for (sym_entry *s
                                                                              : top_sorted_syms) {
        std::printf("[cg_assemble] ");
        std::printf("%d:", s->cg.top_order);
        print_name(s);
        std::printf("\n");
      });

  propagate_flags(top_sorted_syms);
  cycle_time();
  // Ascending top_order puts callees before their callers, the reverse of the walk in
  // propagate_flags.
  for (sym_entry *s : top_sorted_syms)
    propagate_time(s);

  size_t n = symtab.len + num_cycles;
  auto **time_sorted_syms = static_cast<sym_entry **>(xmalloc(n * sizeof(sym_entry *)));
  size_t k = 0;
  for (sym_entry *sym = symtab.base; sym < symtab.limit; ++sym)
    time_sorted_syms[k++] = sym;
  for (unsigned int i = 1; i <= num_cycles; i++)
    time_sorted_syms[k++] = &cycle_header[i];
  std::stable_sort(time_sorted_syms, time_sorted_syms + n, cmp_total);
  // Index numbers start at 1 and follow the sorted order, cycles included.
  for (size_t i = 0; i < n; i++)
    time_sorted_syms[i]->cg.index = static_cast<int>(i + 1);
  return time_sorted_syms;
}

// Frees the arcs and cycle records, so a list from cg_assemble, whose cycle entries point into
// cycle_header, must no longer be used afterwards.
void cg_reset()
{
  cg_arcs_reset();
  cg_dfn_reset();
  std::free(cycle_header);
  cycle_header = nullptr;
  num_cycles = 0;
  print_time = 0;
}
