// Turning block and arc counts into line counts and coverage totals.
//
// A line's count is the number of times control entered the line: the
// counts of the arcs into its blocks from blocks off the line, plus the
// number of times control went round loops that lie entirely on the line.
// Those loops are the elementary circuits of the line's blocks, enumerated
// with a blocked set and per-block lists of blocks to unblock; each circuit
// found takes its smallest remaining arc count off every arc of the
// circuit.  Inconsistent data can leave a negative smallest count, and the
// search then runs once more over what the first run left.
#include "cuvo-internal.h"

#include <diag/diagnostic-core.h>

#include <algorithm>
#include <cstddef>

namespace {

enum loop_type { NO_LOOP = 0, LOOP = 1, NEGATIVE_LOOP = 3 };

using arc_vector_t = std::vector<arc_info *>;
using block_vector_t = std::vector<block_info *>;

// Marks a line as named by the block and adds the block's count.
void note_block(line_info *line, const block_info &block)
{
  line->exists = 1;
  if (!block.exceptional) {
    line->unexceptional = 1;
    if (block.count == 0)
      line->has_unexecuted_block = 1;
  }
  line->count = static_cast<int64_t>(static_cast<uint64_t>(line->count) + static_cast<uint64_t>(block.count));
}

// Counts an arc into the branch and call totals.
void count_arc(coverage_info *coverage, const arc_info *arc)
{
  if (arc->call_non_return) {
    coverage->calls++;
    if (arc->source->count)
      coverage->calls_executed++;
  } else if (!arc->unconditional) {
    coverage->branches++;
    if (arc->source->count)
      coverage->branches_executed++;
    if (arc->count)
      coverage->branches_taken++;
  }
}

// The work lists of the searches, kept from one line to the next so that
// a search costs no allocation (a source may have hundreds of thousands of
// lines).
struct circuit_scratch {
  std::vector<block_info *> nodes;
  std::vector<char> blocked;
  std::vector<std::vector<unsigned int>> block_lists;
  std::vector<unsigned int> touched;
  std::vector<unsigned int> work;
  arc_vector_t path;
};

// The state of one search of a line's circuits.  The line's blocks are
// numbered (search_slot) for the time of the search, so that the blocked
// set and the lists of blocks to unblock are plain arrays and every step
// costs the same however many blocks the line holds.
struct circuit_search {
  circuit_scratch &scratch;
  std::vector<block_info *> &nodes;  // the line's blocks, each once
  std::vector<char> &blocked;        // by slot
  std::vector<std::vector<unsigned int>> &block_lists;
  std::vector<unsigned int> &touched;  // slots to clear before the next start
  int64_t count = 0;
  // A compiler puts few blocks on one line, but a damaged file can put many
  // densely linked ones there, whose circuits are exponentially many: the
  // search then stops when its steps run out, with the loops found so far.
  uint64_t steps_left = uint64_t{1} << 24;

  static circuit_scratch &shared_scratch()
  {
    static circuit_scratch s;
    return s;
  }

  explicit circuit_search(line_info &l)
      : scratch(shared_scratch()), nodes(scratch.nodes), blocked(scratch.blocked), block_lists(scratch.block_lists),
        touched(scratch.touched)
  {
    nodes.clear();
    touched.clear();
    for (block_info *b : l.blocks)
      if (!b->search_slot) {
        nodes.push_back(b);
        b->search_slot = static_cast<unsigned int>(nodes.size());
      }
    blocked.assign(nodes.size(), 0);
    if (block_lists.size() < nodes.size())
      block_lists.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++)
      block_lists[i].clear();
  }
  ~circuit_search()
  {
    for (block_info *b : nodes)
      b->search_slot = 0;
  }
  circuit_search(const circuit_search &) = delete;
  circuit_search &operator=(const circuit_search &) = delete;

  // The slot of the arc's destination when the search follows the arc (it
  // stays on the line and never goes to a block numbered below the
  // circuit's start), else 0.
  static unsigned int follows(const arc_info *arc, const block_info *start)
  {
    return arc->destination >= start ? arc->destination->search_slot : 0;
  }

  void block(unsigned int slot)
  {
    if (blocked[slot - 1])
      fancy_abort(__FILE__, __LINE__, "circuit");
    blocked[slot - 1] = 1;
    touched.push_back(slot);
  }

  void unblock(unsigned int u)
  {
    std::vector<unsigned int> &work = scratch.work;
    work.assign(1, u);
    while (!work.empty()) {
      unsigned int b = work.back();
      work.pop_back();
      if (!blocked[b - 1])
        continue;
      blocked[b - 1] = 0;
      std::vector<unsigned int> &to_unblock = block_lists[b - 1];
      // Unblocked in list order: the first of the list is taken first.
      for (size_t k = to_unblock.size(); k--;)
        work.push_back(to_unblock[k]);
      to_unblock.clear();
    }
  }

  loop_type handle_cycle(const arc_vector_t &edges)
  {
    int64_t cycle_count = INT64_MAX;
    for (const arc_info *arc : edges)
      cycle_count = std::min(cycle_count, arc->cycle_count);
    count = static_cast<int64_t>(static_cast<uint64_t>(count) + static_cast<uint64_t>(cycle_count));
    for (arc_info *arc : edges)
      arc->cycle_count =
          static_cast<int64_t>(static_cast<uint64_t>(arc->cycle_count) - static_cast<uint64_t>(cycle_count));
    return cycle_count < 0 ? NEGATIVE_LOOP : LOOP;
  }

  // The elementary circuits through start, as a depth-first walk over an
  // explicit stack.  Each frame is a block on the current path and the next
  // of its arcs to try.
  loop_type circuits_from(block_info *start)
  {
    for (unsigned int t : touched) {
      blocked[t - 1] = 0;
      block_lists[t - 1].clear();
    }
    touched.clear();

    struct frame {
      block_info *v;
      arc_info *arc;
      int result;
    };
    static std::vector<frame> stack;
    stack.clear();
    arc_vector_t &path = scratch.path;
    path.clear();
    auto enter = [&](block_info *v) {
      block(v->search_slot);
      stack.push_back({v, v->successors, NO_LOOP});
    };

    int outer = NO_LOOP;
    enter(start);
    while (!stack.empty()) {
      size_t top = stack.size() - 1;
      arc_info *arc = stack[top].arc;
      if (arc && steps_left) {
        steps_left--;
        stack[top].arc = arc->next_out;
        unsigned int w = follows(arc, start);
        if (!w)
          continue;
        path.push_back(arc);
        if (arc->destination == start) {
          stack[top].result |= handle_cycle(path);
        } else if (!blocked[w - 1]) {
          enter(arc->destination);
          continue;  // the arc leaves the path when its destination is done
        }
        path.pop_back();
        continue;
      }

      // Every arc of v tried (or the steps used up).
      block_info *v = stack[top].v;
      int result = stack[top].result;
      if (result != NO_LOOP) {
        unblock(v->search_slot);
      } else {
        for (arc_info *a = v->successors; a; a = a->next_out) {
          unsigned int w = follows(a, start);
          if (!w)
            continue;
          if (!blocked[w - 1]) {
            if (!steps_left)
              continue;
            fancy_abort(__FILE__, __LINE__, "circuit");
          }
          std::vector<unsigned int> &list = block_lists[w - 1];
          if (std::find(list.begin(), list.end(), v->search_slot) == list.end()) {
            list.push_back(v->search_slot);
            touched.push_back(w);
          }
        }
      }
      stack.pop_back();
      if (stack.empty()) {
        outer = result;
      } else {
        stack.back().result |= result;
        path.pop_back();
      }
    }
    return static_cast<loop_type>(outer);
  }
};

}  // namespace

int64_t get_cycles_count(line_info &linfo, bool handle_negative)
{
  int result = NO_LOOP;
  int64_t count;
  {
    circuit_search search(linfo);
    for (block_info *block : linfo.blocks)
      result |= search.circuits_from(block);
    count = search.count;
  }
  if (handle_negative && result == NEGATIVE_LOOP)
    count = static_cast<int64_t>(static_cast<uint64_t>(count) + static_cast<uint64_t>(get_cycles_count(linfo, false)));
  return count;
}

void add_line_counts(coverage_info *coverage, function_info *fn)
{
  for (size_t ix = 0; ix < fn->blocks.size(); ix++)
    if (fn->blocks[ix].count && ix != ENTRY_BLOCK && ix != EXIT_BLOCK)
      fn->executed_block_count++;

  bool has_any_line = false;
  for (size_t ix = 0; ix < fn->blocks.size(); ix++) {
    block_info &block = fn->blocks[ix];
    line_info *line = nullptr;
    bool attached = false;
    for (const block_location_info &loc : block.locations) {
      source_info &src = sources[loc.source_file_idx];
      for (unsigned int ln : loc.lines) {
        if (fn->group_line_p(ln, loc.source_file_idx)) {
          line = &fn->group_lines[ln - fn->start_line];
        } else {
          // A function that was left out of its source (no counts while
          // other data exists) may name lines beyond the table.
          if (ln >= src.lines.size())
            src.lines.resize(static_cast<size_t>(ln) + 1);
          line = &src.lines[ln];
        }
        // Group lines count for the function too: they are its own.
        if (coverage) {
          if (!line->exists)
            coverage->lines++;
          if (!line->count && block.count)
            coverage->lines_executed++;
        }
        note_block(line, block);
      }
      has_any_line = true;
      if (ix != ENTRY_BLOCK && ix != EXIT_BLOCK && line) {
        line->blocks.push_back(&block);
        if (flag_branches)
          for (arc_info *arc = block.successors; arc; arc = arc->next_out)
            line->branches.push_back(arc);
        attached = true;
      }
    }
    // The function's own branches and calls, for its summary.
    if (attached && coverage && flag_branches)
      for (const arc_info *arc = block.successors; arc; arc = arc->next_out)
        count_arc(coverage, arc);
  }
  if (!has_any_line)
    fnotice(stderr, "%s:no lines for '%s'\n", bbg_file_name, fn->name.c_str());
}

void accumulate_line_info(line_info *line, source_info *src, bool add_coverage)
{
  if (add_coverage)
    for (const arc_info *arc : line->branches)
      count_arc(&src->coverage, arc);

  if (!line->blocks.empty()) {
    // A line of many blocks is searched through a sorted copy.
    std::vector<const block_info *> sorted;
    if (line->blocks.size() > 16) {
      sorted.assign(line->blocks.begin(), line->blocks.end());
      std::sort(sorted.begin(), sorted.end());
    }
    auto on_this_line = [&](const block_info *b) {
      return sorted.empty() ? line->has_block(b) : std::binary_search(sorted.begin(), sorted.end(), b);
    };
    uint64_t count = 0;
    for (block_info *block : line->blocks) {
      for (const arc_info *arc = block->predecessors; arc; arc = arc->next_in)
        if (!on_this_line(arc->source))
          count += static_cast<uint64_t>(arc->count);
      for (arc_info *arc = block->successors; arc; arc = arc->next_out)
        arc->cycle_count = arc->count;
    }
    count += static_cast<uint64_t>(get_cycles_count(*line));
    line->count = static_cast<int64_t>(count);
  }

  if (line->exists && add_coverage) {
    src->coverage.lines++;
    if (line->count)
      src->coverage.lines_executed++;
  }
}

void accumulate_line_counts(source_info *src)
{
  for (function_info *fn : src->functions)
    if (fn->in_group && fn->source_index == src->index)
      for (line_info &gl : fn->group_lines)
        accumulate_line_info(&gl, src, false);

  for (line_info &line : src->lines)
    accumulate_line_info(&line, src, true);

  if (flag_intermediate_format)
    return;
  for (function_info *fn : src->functions) {
    if (!fn->in_group || fn->source_index != src->index)
      continue;
    for (size_t i = 0; i < fn->group_lines.size(); i++) {
      const line_info &gl = fn->group_lines[i];
      if (!gl.exists)
        continue;
      size_t ln = fn->start_line + i;
      if (ln >= src->lines.size())
        src->lines.resize(ln + 1);
      line_info &line = src->lines[ln];
      if (!line.exists)
        src->coverage.lines++;
      if (!line.count && gl.count)
        src->coverage.lines_executed++;
      line.count = static_cast<int64_t>(static_cast<uint64_t>(line.count) + static_cast<uint64_t>(gl.count));
      line.exists = 1;
      if (gl.has_unexecuted_block)
        line.has_unexecuted_block = 1;
      if (gl.unexceptional)
        line.unexceptional = 1;
    }
  }
}
