// Suggested orderings: an order of functions that keeps functions which
// call each other often next to each other, and (with a mapping file) an
// order of object files.
//
// Functions are strung into chains through their next and previous links:
// each arc, heaviest first, joins its callee to an end of its caller's
// chain (or the other way round) unless both are already inside chains or
// the join would close a ring.  Functions called from many places (the
// most used 1.25%) are placed first among themselves.
#include "cg.h"

#include "corefile.h"
#include "kaliper.h"
#include "symtab.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <trove/libtrove.h>
#include <unordered_set>
#include <vector>

namespace {

constexpr double MOST = 0.99;
constexpr double HIGH_USE = 0.9;

bool in_symtab(const sym_entry *s)
{
  return s >= symtab.base && s < symtab.limit;
}

// Each symbol is printed once, however the placing went.
std::vector<bool> printed;

void emit(sym_entry *sym)
{
  if (in_symtab(sym)) {
    size_t i = static_cast<size_t>(sym - symtab.base);
    if (printed[i])
      return;
    printed[i] = true;
  }
  std::printf("%s\n", sym->name ? sym->name : "");
}

sym_entry *chain_end(sym_entry *s, bool forward, int *steps)
{
  int n = 0;
  if (forward)
    while (s->next) {
      s = s->next;
      n++;
    }
  else
    while (s->prev) {
      s = s->prev;
      n++;
    }
  if (steps)
    *steps = n;
  return s;
}

void order_and_dump_functions_by_arcs(call_arc **the_arcs, size_t arc_count, bool all,
                                      std::vector<call_arc *> &unplaced_arcs)
{
  uint64_t total_arcs = 0;
  if (!all)
    for (size_t i = 0; i < arc_count; i++)
      total_arcs += the_arcs[i]->count;

  uint64_t tmp_arcs = 0;
  for (size_t i = 0; i < arc_count; i++) {
    call_arc *arc = the_arcs[i];
    tmp_arcs += arc->count;
    if (arc->has_been_placed)
      continue;
    sym_entry *child = arc->child, *parent = arc->parent;
    if ((!all && static_cast<double>(tmp_arcs) > MOST * static_cast<double>(total_arcs)) || child->has_been_placed ||
        parent->has_been_placed) {
      unplaced_arcs.push_back(arc);
      continue;
    }
    if (parent->next && parent->prev && child->next && child->prev) {
      unplaced_arcs.push_back(arc);
      continue;
    }
    if (!parent->next && !parent->prev) {
      int next_count, prev_count;
      sym_entry *next = chain_end(child, true, &next_count);
      sym_entry *prev = chain_end(child, false, &prev_count);
      child = next_count < prev_count ? next : prev;
    } else if (!child->next && !child->prev) {
      int next_count, prev_count;
      sym_entry *next = chain_end(parent, true, &next_count);
      sym_entry *prev = chain_end(parent, false, &prev_count);
      parent = prev_count < next_count ? prev : next;
    } else {
      unplaced_arcs.push_back(arc);
      continue;
    }
    // Joining the two ends of one chain would make a ring.
    sym_entry *sym1 = chain_end(parent, parent->next != nullptr, nullptr);
    sym_entry *sym2 = chain_end(child, child->next != nullptr, nullptr);
    if (sym1 == child && sym2 == parent) {
      unplaced_arcs.push_back(arc);
      continue;
    }
    if (parent->next) {
      if (!child->next) {
        parent->prev = child;
        child->next = parent;
        arc->has_been_placed = 1;
      }
    } else if (parent->prev) {
      if (!child->prev) {
        parent->next = child;
        child->prev = parent;
        arc->has_been_placed = 1;
      }
    } else if (child->prev) {
      parent->prev = child;
      child->next = parent;
      arc->has_been_placed = 1;
    } else {
      parent->next = child;
      child->prev = parent;
      arc->has_been_placed = 1;
    }
  }

  for (size_t i = 0; i < arc_count; i++) {
    call_arc *arc = the_arcs[i];
    if (arc->parent->has_been_placed || arc->child->has_been_placed)
      continue;
    sym_entry *sym = arc->parent;
    if (!sym->next && !sym->prev)
      continue;
    for (sym = chain_end(sym, false, nullptr); sym; sym = sym->next) {
      sym->has_been_placed = 1;
      emit(sym);
    }
  }

  if (all)
    for (size_t i = 0; i < arc_count; i++) {
      call_arc *arc = the_arcs[i];
      if (arc->parent->has_been_placed || arc->child->has_been_placed)
        continue;
      arc->parent->has_been_placed = 1;
      emit(arc->parent);
    }
}

bool cmp_arc_count(const call_arc *l, const call_arc *r)
{
  return l->count > r->count;
}

// The arcs between symbols of the table; arcs of specifications and of
// indirect calls lead to records outside it and place nothing.
std::vector<call_arc *> table_arcs()
{
  std::vector<call_arc *> v;
  v.reserve(numarcs);
  for (unsigned int i = 0; i < numarcs; i++)
    if (in_symtab(arcs[i]->parent) && in_symtab(arcs[i]->child))
      v.push_back(arcs[i]);
  return v;
}

}  // namespace

void cg_print_function_ordering()
{
  printed.assign(symtab.len, false);
  std::vector<sym_entry *> unused_syms, used_syms;
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; sym++) {
    if (sym->ncalls == 0) {
      unused_syms.push_back(sym);
      sym->has_been_placed = 1;
    } else {
      used_syms.push_back(sym);
      sym->has_been_placed = 0;
      sym->next = sym->prev = nullptr;
      sym->nuses = 0;
    }
  }

  std::vector<call_arc *> all_arcs = table_arcs();
  std::stable_sort(all_arcs.begin(), all_arcs.end(), cmp_arc_count);
  uint64_t total_arcs = 0;
  for (call_arc *arc : all_arcs) {
    total_arcs += arc->count;
    arc->has_been_placed = 0;
  }

  // The callees of the heaviest arcs (up to 90% of all calls) count uses.
  uint64_t tmp_arcs = 0;
  for (call_arc *arc : all_arcs) {
    tmp_arcs += arc->count;
    if (static_cast<double>(tmp_arcs) > static_cast<double>(total_arcs) * HIGH_USE)
      break;
    arc->child->nuses++;
  }

  std::vector<sym_entry *> scratch_syms = used_syms;
  std::stable_sort(scratch_syms.begin(), scratch_syms.end(),
                   [](const sym_entry *l, const sym_entry *r) { return l->nuses > r->nuses; });

  std::vector<call_arc *> scratch_arcs;
  size_t group = 0;
  for (size_t i = 0; i < used_syms.size() / 80; i++) {
    sym_entry *sym = scratch_syms[i];
    if (sym->nuses == 5)
      break;
    for (call_arc *arc = sym->cg.children; arc; arc = arc->next_child) {
      if (arc->parent != arc->child)
        scratch_arcs.push_back(arc);
      arc->has_been_placed = 1;
    }
    for (call_arc *arc = sym->cg.parents; arc; arc = arc->next_parent) {
      if (arc->parent != arc->child)
        scratch_arcs.push_back(arc);
      arc->has_been_placed = 1;
    }
    sym->has_been_placed = 1;
    group = i + 1;
  }

  std::vector<call_arc *> high_arcs;
  for (call_arc *arc : scratch_arcs)
    if (in_symtab(arc->parent) && in_symtab(arc->child) && arc->child->has_been_placed &&
        arc->parent->has_been_placed) {
      high_arcs.push_back(arc);
      arc->child->has_been_placed = 0;
      arc->parent->has_been_placed = 0;
    }

  // The group's symbols that no arc among them ties to another.
  for (size_t i = 0; i < group; i++)
    if (scratch_syms[i]->has_been_placed)
      emit(scratch_syms[i]);

  std::stable_sort(high_arcs.begin(), high_arcs.end(), cmp_arc_count);
  std::vector<call_arc *> unplaced_arcs, rest;
  order_and_dump_functions_by_arcs(high_arcs.data(), high_arcs.size(), true, unplaced_arcs);
  order_and_dump_functions_by_arcs(all_arcs.data(), all_arcs.size(), false, unplaced_arcs);
  order_and_dump_functions_by_arcs(unplaced_arcs.data(), unplaced_arcs.size(), true, rest);

  for (sym_entry *sym : used_syms)
    if (!printed[static_cast<size_t>(sym - symtab.base)])
      emit(sym);
  for (sym_entry *sym : unused_syms)
    emit(sym);
}

void cg_print_file_ordering()
{
  printed.assign(symtab.len, false);
  std::vector<call_arc *> all_arcs = table_arcs();
  for (call_arc *arc : all_arcs)
    if (!arc->parent->mapped || !arc->child->mapped)
      arc->has_been_placed = 1;
  std::vector<call_arc *> unplaced;
  order_and_dump_functions_by_arcs(all_arcs.data(), all_arcs.size(), false, unplaced);

  std::unordered_set<std::string> mapped_names;
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; sym++)
    if (sym->mapped) {
      if (!sym->has_been_placed)
        emit(sym);
      mapped_names.insert(sym->name ? sym->name : "");
    }

  std::stable_sort(
      symbol_map, symbol_map + symbol_map_count,
      [](const symbol_map_entry &l, const symbol_map_entry &r) { return filename_cmp(l.file_name, r.file_name) < 0; });
  // Object files without text symbols come last.
  const char *last = nullptr;
  for (unsigned int i = 0; i < symbol_map_count; i++) {
    if (last && filename_cmp(last, symbol_map[i].file_name) == 0)
      continue;
    if (!mapped_names.count(symbol_map[i].file_name))
      std::printf("%s\n", symbol_map[i].file_name);
    last = symbol_map[i].file_name;
  }
}
