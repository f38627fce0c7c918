// Depth-first numbering of the call graph and cycle discovery.
//
// Symbols are numbered in post-order, so callees get smaller numbers than
// their callers.  Reaching a symbol that is still on the current path
// closes a cycle: every symbol on the path above it is glommed onto the
// cycle's head, and all members of a cycle share one number.  The walk
// keeps its own stack of frames (symbol, next arc to follow) so that a
// deep call chain cannot overflow the machine stack; it visits in the same
// order as the plain recursive walk.
#include "cg.h"

#include "kaliper.h"
#include "symtab.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

namespace {

constexpr int DFN_NAN = 0;
constexpr int DFN_BUSY = -1;
constexpr int DFN_INCR_DEPTH = 128;

struct dfn_frame {
  sym_entry *sym;
  int cycle_top;
};

std::vector<dfn_frame> dfn_stack;
int dfn_depth;
int dfn_counter;

// Bookkeeping that keeps cycle finding near-linear on large graphs, with
// the same results as walking the stack and the member chains:
// - the stack row of every symbol on the current path;
// - the last member of each cycle head's chain;
// - the runs of stack rows already glommed onto a cycle, as sorted
//   disjoint intervals, so that a cycle closing over a long path only
//   visits the rows it still has to glom.
std::unordered_map<const sym_entry *, int> &busy_row()
{
  static std::unordered_map<const sym_entry *, int> m;
  return m;
}
std::unordered_map<const sym_entry *, sym_entry *> &chain_tail()
{
  static std::unordered_map<const sym_entry *, sym_entry *> m;
  return m;
}
std::vector<std::pair<int, int>> glommed;

sym_entry *tail_of_chain(sym_entry *head)
{
  auto it = chain_tail().find(head);
  if (it != chain_tail().end())
    return it->second;
  sym_entry *t = head;
  while (t->cg.cyc.next)
    t = t->cg.cyc.next;
  return t;
}

bool is_numbered(const sym_entry *child)
{
  return child->cg.top_order != DFN_NAN && child->cg.top_order != DFN_BUSY;
}

bool is_busy(const sym_entry *child)
{
  return child->cg.top_order == DFN_BUSY;
}

void glom(sym_entry *child, sym_entry *head, sym_entry *&tail)
{
  tail->cg.cyc.next = child;
  child->cg.cyc.head = head;
  DBG(DFNDEBUG, std::printf("[find_cycle] glomming "); print_name(child); std::printf(" onto "); print_name(head);
      std::printf("\n"));
  for (tail = child; tail->cg.cyc.next; tail = tail->cg.cyc.next) {
    tail->cg.cyc.next->cg.cyc.head = head;
    DBG(DFNDEBUG, std::printf("[find_cycle] and its tail "); print_name(tail->cg.cyc.next); std::printf(" onto ");
        print_name(head); std::printf("\n"));
  }
}

void find_cycle(sym_entry *child)
{
  // The first row from the top that holds the symbol or, when it already
  // belongs to a cycle, that cycle's head.
  int cycle_top = 0;
  auto row = busy_row().find(child);
  if (row != busy_row().end())
    cycle_top = row->second;
  if (child->cg.cyc.head != child) {
    auto h = busy_row().find(child->cg.cyc.head);
    if (h != busy_row().end() && h->second > cycle_top)
      cycle_top = h->second;
  }
  if (cycle_top <= 0 || cycle_top > dfn_depth) {
    std::fprintf(stderr, "[find_cycle] couldn't find head of cycle\n");
    done(1);
  }
  sym_entry *head = dfn_stack[cycle_top].sym;
  DBG(DFNDEBUG, std::printf("[find_cycle] dfn_depth %d cycle_top %d ", dfn_depth, cycle_top); print_name(head);
      std::printf("\n"));
  if (cycle_top == dfn_depth) {
    // A call to itself.
    DBG(DFNDEBUG, std::printf("[find_cycle] "); print_name(child); std::printf("\n"));
    return;
  }
  sym_entry *tail = tail_of_chain(head->cg.cyc.head);
  DBG(DFNDEBUG, std::printf("[find_cycle] tail "); print_name(tail); std::printf("\n"));
  if (head->cg.cyc.head != head) {
    head = head->cg.cyc.head;
    DBG(DFNDEBUG, std::printf("[find_cycle] new cyclehead "); print_name(head); std::printf("\n"));
  }

  // Rows cycle_top+1 .. dfn_depth in order; the glommed runs among them
  // are passed over, and afterwards the whole range is one run.
  int from = cycle_top + 1;
  size_t keep = glommed.size();
  while (keep > 0 && glommed[keep - 1].second >= from)
    keep--;
  std::vector<std::pair<int, int>> inside(glommed.begin() + static_cast<long>(keep), glommed.end());
  int lo = from;
  if (keep < glommed.size() && glommed[keep].first < from)
    lo = glommed[keep].first;
  glommed.resize(keep);
  size_t next_run = 0;
  for (int index = from; index <= dfn_depth; ++index) {
    while (next_run < inside.size() && inside[next_run].second < index)
      next_run++;
    if (next_run < inside.size() && inside[next_run].first <= index) {
      index = inside[next_run].second;
      continue;
    }
    sym_entry *member = dfn_stack[index].sym;
    if (member->cg.cyc.head == member)
      glom(member, head, tail);
    else if (member->cg.cyc.head != head) {
      std::fprintf(stderr, "[find_cycle] glommed, but not to head\n");
      done(1);
    }
  }
  glommed.emplace_back(lo, dfn_depth);
  chain_tail()[head] = tail;
}

void pre_visit(sym_entry *parent)
{
  ++dfn_depth;
  if (dfn_depth >= static_cast<int>(dfn_stack.size()))
    dfn_stack.resize(dfn_stack.size() + DFN_INCR_DEPTH);
  dfn_stack[dfn_depth].sym = parent;
  dfn_stack[dfn_depth].cycle_top = dfn_depth;
  parent->cg.top_order = DFN_BUSY;
  busy_row()[parent] = dfn_depth;
  DBG(DFNDEBUG, std::printf("[pre_visit]\t\t%d:", dfn_depth); print_name(parent); std::printf("\n"));
}

void post_visit(sym_entry *parent)
{
  DBG(DFNDEBUG, std::printf("[post_visit]\t%d: ", dfn_depth); print_name(parent); std::printf("\n"));
  if (parent->cg.cyc.head == parent) {
    ++dfn_counter;
    for (sym_entry *member = parent; member; member = member->cg.cyc.next) {
      member->cg.top_order = dfn_counter;
      DBG(DFNDEBUG, std::printf("[post_visit]\t\tmember "); print_name(member);
          std::printf("-> cg.top_order = %d\n", dfn_counter));
    }
  } else {
    DBG(DFNDEBUG, std::printf("[post_visit]\t\tis part of a cycle\n"));
  }
  busy_row().erase(parent);
  if (!glommed.empty() && glommed.back().second == dfn_depth) {
    glommed.back().second--;
    if (glommed.back().second < glommed.back().first)
      glommed.pop_back();
  }
  --dfn_depth;
}

// The step of the walk for one symbol reached: true when it was entered
// (its arcs are to be followed).
bool enter(sym_entry *sym)
{
  DBG(DFNDEBUG, std::printf("[dfn] dfn( "); print_name(sym); std::printf(")\n"));
  if (is_numbered(sym))
    return false;
  if (is_busy(sym)) {
    find_cycle(sym);
    return false;
  }
  pre_visit(sym);
  return true;
}

struct walk_frame {
  sym_entry *sym;
  call_arc *next;
};

}  // namespace

void cg_dfn(sym_entry *parent)
{
  std::vector<walk_frame> walk;
  if (enter(parent))
    walk.push_back({parent, parent->cg.children});
  while (!walk.empty()) {
    walk_frame &top = walk.back();
    if (top.next) {
      call_arc *arc = top.next;
      top.next = arc->next_child;
      if (enter(arc->child))
        walk.push_back({arc->child, arc->child->cg.children});
    } else {
      sym_entry *done_sym = top.sym;
      walk.pop_back();
      post_visit(done_sym);
    }
  }
}

void cg_dfn_reset()
{
  dfn_stack.clear();
  dfn_stack.shrink_to_fit();
  dfn_depth = 0;
  dfn_counter = 0;
  busy_row().clear();
  chain_tail().clear();
  glommed.clear();
}
