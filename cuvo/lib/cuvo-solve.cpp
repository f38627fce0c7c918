// Preparing a batch and solving the arc counts of each function.
//
// The instrumented program counts only the arcs off the spanning tree of a
// function's flow graph.  The solver starts from those counts and works two
// stacks of blocks: the unsolved list holds blocks whose count may now
// follow from all their outgoing or all their incoming arcs, the solved list
// blocks of known count with exactly one unknown arc on one side, whose
// count is then the difference.  The entry block never takes its count from
// arcs into it, nor the exit block from arcs out of it: their counters of
// unknown arcs start at a value that never falls to 0 or 1.
#include "cuvo-internal.h"

#include <diag/diagnostic-core.h>

#include <algorithm>
#include <unordered_map>

namespace {

constexpr int64_t never_solved = 4294967295;

struct function_start {
  unsigned int source_file_idx;
  unsigned int start_line;
  bool operator==(const function_start &) const = default;
};

struct function_start_hash {
  size_t operator()(const function_start &k) const
  {
    return std::hash<uint64_t>()(static_cast<uint64_t>(k.source_file_idx) << 32 | k.start_line);
  }
};

arc_info *reverse_out(arc_info *a)
{
  arc_info *r = nullptr;
  while (a) {
    arc_info *n = a->next_out;
    a->next_out = r;
    r = a;
    a = n;
  }
  return r;
}

arc_info *reverse_in(arc_info *a)
{
  arc_info *r = nullptr;
  while (a) {
    arc_info *n = a->next_in;
    a->next_in = r;
    r = a;
    a = n;
  }
  return r;
}

// The link is a field of the block itself, so a block can be on only one stack at a time; the
// on_unsolved_list and on_solved_list flags stop a second push, which would corrupt the chain.
struct block_stack {
  block_info *head = nullptr;
  void push(block_info *b)
  {
    b->next_in_list = head;
    head = b;
  }
  block_info *pop()
  {
    block_info *b = head;
    if (b)
      head = b->next_in_list;
    return b;
  }
};

}  // namespace

void process_all_functions()
{
  std::unordered_map<function_start, function_info *, function_start_hash> fn_map(13);
  for (function_info *fn : functions) {
    if (fn->is_artificial())
      continue;
    // try_emplace keeps the first function found at a start. With three at the same place, the
    // second marks itself and the first, and the third marks itself and the first again.
    auto [it, fresh] = fn_map.try_emplace(function_start{fn->source_index, fn->start_line}, fn);
    if (!fresh) {
      it->second->in_group = 1;
      fn->in_group = 1;
    }
  }

  std::erase_if(functions, [](function_info *fn) {
    if (!fn->is_artificial())
      return false;
    delete fn;
    return true;
  });

  for (function_info *fn : functions) {
    // A function without counts is left out of its source's list and is not solved, unless
    // no_data_file is set.
    if (fn->arc_counts.empty() && !no_data_file)
      continue;
    sources[fn->source_index].functions.push_back(fn);
    for (block_info &block : fn->blocks)
      for (block_location_info &loc : block.locations) {
        std::sort(loc.lines.begin(), loc.lines.end());
        if (loc.lines.empty())
          continue;
        source_info &s = sources[loc.source_file_idx];
        unsigned int last = loc.lines.back();
        if (last >= s.lines.size())
          s.lines.resize(static_cast<size_t>(last) + 1);
      }
    // Both end lines are included: 10 to 14 gives 5 entries.
    if (fn->in_group)
      fn->group_lines.resize(static_cast<size_t>(fn->end_line) - fn->start_line + 1);
    solve_flow_graph(fn);
    if (fn->has_throw_arcs)
      find_exception_blocks(fn);
  }
}

void solve_flow_graph(function_info *fn)
{
  for (block_info &b : fn->blocks) {
    // This must come before the counts are handed out, because arc_counts is used up in the order
    // of the successor lists.
    b.successors = reverse_out(b.successors);
    b.predecessors = reverse_in(b.predecessors);
  }

  if (fn->blocks.size() < 2) {
    fnotice(stderr, "%s:'%s' lacks entry and/or exit blocks\n", bbg_file_name, fn->get_name());
  } else {
    block_info &entry = fn->blocks[ENTRY_BLOCK];
    block_info &exit = fn->blocks[EXIT_BLOCK];
    if (entry.unsolved_in)
      fnotice(stderr, "%s:'%s' has arcs to entry block\n", bbg_file_name, fn->get_name());
    else
      entry.unsolved_in = never_solved;
    if (exit.unsolved_out)
      fnotice(stderr, "%s:'%s' has arcs from exit block\n", bbg_file_name, fn->get_name());
    else
      exit.unsolved_out = never_solved;
  }

  block_stack unsolved, solved;
  size_t next_count = 0;
  for (block_info &blk : fn->blocks) {
    const block_info *prev_dst = nullptr;
    bool out_of_order = false;
    int non_fake_succ = 0;
    for (arc_info *arc = blk.successors; arc; arc = arc->next_out) {
      if (!arc->fake)
        non_fake_succ++;
      if (!arc->on_tree) {
        // If arc_counts runs out, the arc keeps the count it had and is still marked known, so a
        // function without counts can go through the solver too.
        if (next_count < fn->arc_counts.size())
          arc->count = fn->arc_counts[next_count++];
        arc->count_known = 1;
        blk.unsolved_out--;
        arc->destination->unsolved_in--;
      }
      if (prev_dst && prev_dst > arc->destination)
        out_of_order = true;
      prev_dst = arc->destination;
    }
    if (non_fake_succ == 1) {
      // A single way on: an unconditional jump, or the return from a call.
      for (arc_info *arc = blk.successors; arc; arc = arc->next_out)
        if (!arc->fake) {
          arc->unconditional = 1;
          // The target is marked as a call's return point only when this arc is its sole
          // predecessor: first in the list, with none after it.
          if (blk.call_site && arc->fall_through && arc->destination->predecessors == arc && !arc->next_in)
            arc->destination->call_return = 1;
        }
    }
    // The sort waits until this block's arcs have taken their counts, which follow the old order.
    // Arcs with equal destinations keep their relative order.
    if (out_of_order) {
      std::vector<arc_info *> v;
      for (arc_info *arc = blk.successors; arc; arc = arc->next_out)
        v.push_back(arc);
      std::stable_sort(v.begin(), v.end(),
                       [](const arc_info *a, const arc_info *b) { return a->destination < b->destination; });
      for (size_t i = 0; i < v.size(); i++)
        v[i]->next_out = i + 1 < v.size() ? v[i + 1] : nullptr;
      blk.successors = v.front();
    }
    // Each block starts on this list; one with unknown arcs on both sides is dropped when popped
    // and comes back once a neighbour settles the last unknown arc on one side.
    blk.on_unsolved_list = 1;
    unsolved.push(&blk);
  }

  // Solving arcs can refill the unsolved list, so both stacks must be empty to stop. The loop ends
  // because a block's count is set once and an arc is solved once.
  while (unsolved.head || solved.head) {
    while (block_info *blk = unsolved.pop()) {
      blk->on_unsolved_list = 0;
      int64_t total = 0;
      if (blk->unsolved_out == 0) {
        // The sum is unsigned so that overflowing counts wrap instead of being undefined.
        for (arc_info *arc = blk->successors; arc; arc = arc->next_out)
          total = static_cast<int64_t>(static_cast<uint64_t>(total) + static_cast<uint64_t>(arc->count));
      } else if (blk->unsolved_in == 0) {
        for (arc_info *arc = blk->predecessors; arc; arc = arc->next_in)
          total = static_cast<int64_t>(static_cast<uint64_t>(total) + static_cast<uint64_t>(arc->count));
      } else {
        continue;
      }
      blk->count = total;
      blk->count_known = 1;
      blk->on_solved_list = 1;
      solved.push(blk);
    }

    while (block_info *blk = solved.pop()) {
      blk->on_solved_list = 0;
      if (blk->unsolved_out == 1) {
        // With a count of 10 and known arcs of 3 and 4, the remaining arc gets 3. The loop
        // subtracts the unknown arc as well, so its count must still be 0 at this point.
        uint64_t total = static_cast<uint64_t>(blk->count);
        arc_info *inv = nullptr;
        for (arc_info *arc = blk->successors; arc; arc = arc->next_out) {
          total -= static_cast<uint64_t>(arc->count);
          if (!arc->count_known)
            inv = arc;
        }
        if (inv) {
          block_info *dst = inv->destination;
          inv->count_known = 1;
          inv->count = static_cast<int64_t>(total);
          blk->unsolved_out = 0;
          dst->unsolved_in--;
          // A target of known count can give a new arc once just one arc into it is unknown; a
          // target of unknown count can be summed once none is.
          if (dst->count_known) {
            if (dst->unsolved_in == 1 && !dst->on_solved_list) {
              dst->on_solved_list = 1;
              solved.push(dst);
            }
          } else if (!dst->unsolved_in && !dst->on_unsolved_list) {
            dst->on_unsolved_list = 1;
            unsolved.push(dst);
          }
        }
      }
      // This is not an else: one visit may settle an arc on each side of the block.
      if (blk->unsolved_in == 1) {
        uint64_t total = static_cast<uint64_t>(blk->count);
        arc_info *inv = nullptr;
        for (arc_info *arc = blk->predecessors; arc; arc = arc->next_in) {
          total -= static_cast<uint64_t>(arc->count);
          if (!arc->count_known)
            inv = arc;
        }
        if (inv) {
          block_info *src = inv->source;
          inv->count_known = 1;
          inv->count = static_cast<int64_t>(total);
          blk->unsolved_in = 0;
          src->unsolved_out--;
          if (src->count_known) {
            if (src->unsolved_out == 1 && !src->on_solved_list) {
              src->on_solved_list = 1;
              solved.push(src);
            }
          } else if (!src->unsolved_out && !src->on_unsolved_list) {
            src->on_unsolved_list = 1;
            unsolved.push(src);
          }
        }
      }
    }
  }

  for (const block_info &b : fn->blocks)
    if (!b.count_known) {
      fnotice(stderr, "%s:graph is unsolvable for '%s'\n", bbg_file_name, fn->get_name());
      break;
    }
}

void find_exception_blocks(function_info *fn)
{
  if (fn->blocks.empty())
    return;
  // Every block starts as exceptional, and the walk clears those reached from the entry without a
  // fake or throw arc.
  for (block_info &b : fn->blocks)
    b.exceptional = 1;
  std::vector<block_info *> stack;
  stack.reserve(fn->blocks.size());
  fn->blocks[ENTRY_BLOCK].exceptional = 0;
  stack.push_back(&fn->blocks[ENTRY_BLOCK]);
  while (!stack.empty()) {
    block_info *b = stack.back();
    stack.pop_back();
    for (arc_info *arc = b->successors; arc; arc = arc->next_out)
      if (!arc->fake && !arc->throw_arc && arc->destination->exceptional) {
        // Clearing the flag before the push puts a block on the stack at most once, so cycles end
        // and the reserved space is enough.
        arc->destination->exceptional = 0;
        stack.push_back(arc->destination);
      }
  }
}
