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

loop_type handle_cycle(const arc_vector_t &edges, int64_t &count)
{
  int64_t cycle_count = INT64_MAX;
  for (const arc_info *arc : edges)
    cycle_count = std::min(cycle_count, arc->cycle_count);
  count = static_cast<int64_t>(static_cast<uint64_t>(count) + static_cast<uint64_t>(cycle_count));
  for (arc_info *arc : edges)
    arc->cycle_count = static_cast<int64_t>(static_cast<uint64_t>(arc->cycle_count) - static_cast<uint64_t>(cycle_count));
  return cycle_count < 0 ? NEGATIVE_LOOP : LOOP;
}

// Work left for the loop search of the current line.  A compiler puts few
// blocks on one line, but a damaged file can put many densely linked ones
// there, whose circuits are exponentially many: the search then stops when
// its work runs out, with the loops found so far.
uint64_t search_budget;
constexpr uint64_t search_budget_per_line = uint64_t{1} << 24;

std::ptrdiff_t find_block(const block_vector_t &v, const block_info *b)
{
  search_budget -= std::min<uint64_t>(search_budget, v.size() + 1);
  auto it = std::find(v.begin(), v.end(), b);
  return it == v.end() ? -1 : it - v.begin();
}

bool on_line(const line_info &linfo, const block_info *b)
{
  search_budget -= std::min<uint64_t>(search_budget, linfo.blocks.size() + 1);
  return linfo.has_block(b);
}

void unblock(const block_info *u, block_vector_t &blocked, std::vector<block_vector_t> &block_lists)
{
  std::vector<const block_info *> work{u};
  while (!work.empty()) {
    const block_info *b = work.back();
    work.pop_back();
    std::ptrdiff_t i = find_block(blocked, b);
    if (i < 0)
      continue;
    blocked.erase(blocked.begin() + i);
    block_vector_t to_unblock = std::move(block_lists[static_cast<size_t>(i)]);
    block_lists.erase(block_lists.begin() + i);
    // Unblocked in list order: the first of the list is taken first.
    for (size_t k = to_unblock.size(); k--;)
      work.push_back(to_unblock[k]);
  }
}

// Whether the search follows the arc: it stays on the line and never goes
// to a block numbered below the circuit's start.
bool follows(const arc_info *arc, const block_info *start, const line_info &linfo)
{
  return arc->destination >= start && on_line(linfo, arc->destination);
}

// The elementary circuits through start, as a depth-first walk over an
// explicit stack (a line may hold many blocks).  Each frame is a block on
// the current path and the next of its arcs to try.
loop_type circuit(block_info *start, block_vector_t &blocked, std::vector<block_vector_t> &block_lists,
                  line_info &linfo, int64_t &count)
{
  struct frame {
    block_info *v;
    arc_info *arc;
    int result;
  };
  std::vector<frame> stack;
  arc_vector_t path;

  auto enter = [&](block_info *v) {
    if (find_block(blocked, v) >= 0)
      fancy_abort(__FILE__, __LINE__, "circuit");
    blocked.push_back(v);
    block_lists.emplace_back();
    stack.push_back({v, v->successors, NO_LOOP});
  };

  int outer = NO_LOOP;
  enter(start);
  while (!stack.empty()) {
    size_t top = stack.size() - 1;
    arc_info *arc = stack[top].arc;
    if (arc && search_budget) {
      stack[top].arc = arc->next_out;
      if (!follows(arc, start, linfo))
        continue;
      block_info *w = arc->destination;
      path.push_back(arc);
      if (w == start) {
        stack[top].result |= handle_cycle(path, count);
      } else if (find_block(blocked, w) < 0) {
        enter(w);
        continue;  // the arc leaves the path when w is done
      }
      path.pop_back();
      continue;
    }

    // Every arc of v tried.
    block_info *v = stack[top].v;
    int result = stack[top].result;
    if (result != NO_LOOP) {
      unblock(v, blocked, block_lists);
    } else {
      for (arc_info *a = v->successors; a; a = a->next_out) {
        if (!follows(a, start, linfo))
          continue;
        std::ptrdiff_t i = find_block(blocked, a->destination);
        if (i < 0) {
          if (!search_budget)
            continue;
          fancy_abort(__FILE__, __LINE__, "circuit");
        }
        block_vector_t &list = block_lists[static_cast<size_t>(i)];
        if (find_block(list, v) < 0)
          list.push_back(v);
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

}  // namespace

int64_t get_cycles_count(line_info &linfo, bool handle_negative)
{
  if (handle_negative)
    search_budget = search_budget_per_line;
  int result = NO_LOOP;
  int64_t count = 0;
  for (block_info *block : linfo.blocks) {
    block_vector_t blocked;
    std::vector<block_vector_t> block_lists;
    result |= circuit(block, blocked, block_lists, linfo, count);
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
    uint64_t count = 0;
    for (block_info *block : line->blocks) {
      for (const arc_info *arc = block->predecessors; arc; arc = arc->next_in)
        if (!line->has_block(arc->source))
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
