// Call arcs: reading and writing their records, tallying them onto the
// symbol table, and finding or adding the arc between two symbols.
#include "cg.h"

#include "corefile.h"
#include "gmon.h"
#include "kaliper.h"
#include "sym-ids.h"
#include "symtab.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <trove/libtrove.h>
#include <unordered_set>
#include <vector>

call_arc **arcs;
unsigned int numarcs;
static unsigned int maxarcs;

namespace {

// Arcs live until the end of the run; they come from chunks, the later
// ones large enough to hold a few huge pages.
struct arc_pool {
  std::vector<std::unique_ptr<call_arc[]>> chunks;
  size_t used = 0;
  size_t chunk = 0;

  call_arc *take()
  {
    if (chunks.empty() || used == chunk) {
      // Small profiles stay in small chunks.
      chunk = chunks.size() < 8 ? 4096 : (size_t{8} << 20) / sizeof(call_arc);
      chunks.emplace_back(new call_arc[chunk]);
      prefer_huge_pages(chunks.back().get(), chunk * sizeof(call_arc));
      used = 0;
    }
    call_arc *a = &chunks.back()[used++];
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    return a;
  }
};
arc_pool &pool()
{
  static arc_pool p;
  return p;
}

// An index of the arcs between records of the symbol table.  The records
// of a finalised table do not overlap, so the only arc whose child covers
// such a record is the arc to that very record; a parent that also has
// arcs to other kinds of children (specification ranges, the indirect
// child of the call finders), and every parent outside the table, is
// searched along its list.  This
// keeps tallying a million arcs near-linear.
// Open addressing over the pair of table indexes.
class arc_table {
public:
  call_arc *find(uint64_t key) const
  {
    if (slots_.empty())
      return nullptr;
    for (size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (!slots_[i].arc)
        return nullptr;
      if (slots_[i].key == key)
        return slots_[i].arc;
    }
  }
  void insert(uint64_t key, call_arc *arc)
  {
    if (2 * (count_ + 1) > slots_.size())
      grow();
    put(key, arc);
    count_++;
  }
  void clear()
  {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
  }

private:
  struct slot {
    uint64_t key;
    call_arc *arc;
  };
  size_t slot_of(uint64_t key) const
  {
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_) & (slots_.size() - 1);
  }
  void put(uint64_t key, call_arc *arc)
  {
    size_t i = slot_of(key);
    while (slots_[i].arc)
      i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {key, arc};
  }
  void grow()
  {
    std::vector<slot> old = std::move(slots_);
    size_t n = old.empty() ? 1024 : 2 * old.size();
    slots_.assign(n, slot{0, nullptr});
    prefer_huge_pages(slots_.data(), n * sizeof(slot));
    shift_ = 64;
    for (size_t m = n; m > 1; m >>= 1)
      shift_--;
    for (const slot &s : old)
      if (s.arc)
        put(s.key, s.arc);
  }
  std::vector<slot> slots_;
  size_t count_ = 0;
  int shift_ = 64;
};

arc_table &arc_index()
{
  static arc_table index;
  return index;
}
std::unordered_set<const sym_entry *> &searched_parents()
{
  static std::unordered_set<const sym_entry *> s;
  return s;
}

bool in_symtab(const sym_entry *s)
{
  return s >= symtab.base && s < symtab.limit;
}

// Whether the arc from parent to child is found through the index.
bool indexed(const sym_entry *parent, const sym_entry *child)
{
  return in_symtab(parent) && in_symtab(child) && child->end_addr >= child->addr && !searched_parents().count(parent);
}

uint64_t arc_key(const sym_entry *parent, const sym_entry *child)
{
  return static_cast<uint64_t>(parent - symtab.base) << 32 | static_cast<uint64_t>(child - symtab.base);
}

const char *nm(const sym_entry *s)
{
  return s->name ? s->name : "";
}

}  // namespace

call_arc *arc_lookup(sym_entry *parent, sym_entry *child)
{
  if (!parent || !child) {
    std::printf("[arc_lookup] parent == 0 || child == 0\n");
    return nullptr;
  }
  DBG(LOOKUPDEBUG, std::printf("[arc_lookup] parent %s child %s\n", nm(parent), nm(child)));
  if (indexed(parent, child)) {
    return arc_index().find(arc_key(parent, child));
  }
  for (call_arc *arc = parent->cg.children; arc; arc = arc->next_child) {
    DBG(LOOKUPDEBUG, std::printf("[arc_lookup]\t parent %s child %s\n", nm(arc->parent), nm(arc->child)));
    if (child->addr >= arc->child->addr && child->end_addr <= arc->child->end_addr)
      return arc;
  }
  return nullptr;
}

void arc_add(sym_entry *parent, sym_entry *child, uint64_t count)
{
  DBG(TALLYDEBUG,
      std::printf("[arc_add] %lu arcs from %s to %s\n", static_cast<unsigned long>(count), nm(parent), nm(child)));
  call_arc *arc = arc_lookup(parent, child);
  if (arc) {
    DBG(TALLYDEBUG, std::printf("[tally] hit %lu += %lu\n", static_cast<unsigned long>(arc->count),
                                static_cast<unsigned long>(count)));
    arc->count += count;
    return;
  }
  arc = pool().take();
  arc->parent = parent;
  arc->child = child;
  arc->count = count;

  if (parent != child) {
    if (numarcs == maxarcs) {
      maxarcs = maxarcs ? 2 * maxarcs : 2;
      arcs = static_cast<call_arc **>(xrealloc(arcs, sizeof(call_arc *) * maxarcs));
    }
    arcs[numarcs++] = arc;
  }

  arc->next_child = parent->cg.children;
  parent->cg.children = arc;
  arc->next_parent = child->cg.parents;
  child->cg.parents = arc;

  if (indexed(parent, child))
    arc_index().insert(arc_key(parent, child), arc);
  else
    searched_parents().insert(parent);
}

void cg_tally(uint64_t from_pc, uint64_t self_pc, uint64_t count)
{
  sym_entry *parent = sym_lookup(&symtab, from_pc);
  sym_entry *child = sym_lookup(&symtab, self_pc);
  if (!child || !parent)
    return;

  // At line granularity the self pc may fall on a line symbol; the callee
  // is the function that holds it.
  while (!child->is_func) {
    if (child == symtab.base)
      return;
    --child;
  }

  if (sym_id_arc_is_present(&syms[INCL_ARCS], parent, child) ||
      (syms[INCL_ARCS].len == 0 && !sym_id_arc_is_present(&syms[EXCL_ARCS], parent, child))) {
    child->ncalls += count;
    DBG(TALLYDEBUG, std::printf("[cg_tally] arc from %s to %s traversed %lu times\n", nm(parent), nm(child),
                                static_cast<unsigned long>(count)));
    arc_add(parent, child, count);
  }
}

void cg_read_rec(gmon_file *f, const char *filename)
{
  uint64_t from_pc, self_pc;
  unsigned int count;
  if (gmon_io_read_vma(f, &from_pc) || gmon_io_read_vma(f, &self_pc) || gmon_io_read_32(f, &count))
    gmon_eof(filename);
  DBG(SAMPLEDEBUG,
      std::printf("[cg_read_rec] frompc 0x%lx selfpc 0x%lx count %lu\n", static_cast<unsigned long>(from_pc),
                  static_cast<unsigned long>(self_pc), static_cast<unsigned long>(count)));
  cg_tally(from_pc, self_pc, count);
}

void cg_write_arcs(FILE *ofp, const char *filename)
{
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; sym++)
    for (call_arc *arc = sym->cg.children; arc; arc = arc->next_child) {
      DBG(SAMPLEDEBUG,
          std::printf("[cg_write_arcs] frompc 0x%lx selfpc 0x%lx count %lu\n",
                      static_cast<unsigned long>(arc->parent->addr), static_cast<unsigned long>(arc->child->addr),
                      static_cast<unsigned long>(arc->count)));
      // The count field holds 32 bits; a larger count goes out as several
      // records, which readers add up again.
      uint64_t left = arc->count;
      do {
        uint64_t part = left > 0xffffffffu ? 0xffffffffu : left;
        left -= part;
        if (gmon_io_write_8(ofp, GMON_TAG_CG_ARC) || gmon_io_write_vma(ofp, arc->parent->addr) ||
            gmon_io_write_vma(ofp, arc->child->addr) || gmon_io_write_32(ofp, static_cast<unsigned int>(part)))
          gmon_write_failed(filename);
      } while (left);
    }
}

void cg_arcs_reset()
{
  pool().chunks.clear();
  pool().used = 0;
  arc_index().clear();
  searched_parents().clear();
  std::free(arcs);
  arcs = nullptr;
  numarcs = maxarcs = 0;
}
