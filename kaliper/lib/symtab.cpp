// The address-sorted symbol table: finalising (sorting, removing
// duplicates, closing each range at the next symbol) and lookup by address.
#include "symtab.h"

#include "kaliper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <trove/libtrove.h>

sym_table symtab;
uint64_t text_section_end;

void sym_init(sym_entry *sym)
{
  std::memset(static_cast<void *>(sym), 0, sizeof *sym);
}

// Leaves the table in the same state as a fresh one, so it can be freed again or searched without
// harm.
void sym_table_free(sym_table *tab)
{
  std::free(tab->base);
  tab->base = tab->limit = nullptr;
  tab->len = 0;
}

namespace {

// Ascending address; at one address functions first, then globals.
bool cmp_addr(const sym_entry &l, const sym_entry &r)
{
  if (l.addr != r.addr)
    return l.addr < r.addr;
  if (l.is_func != r.is_func)
    return l.is_func;
  return !l.is_static && r.is_static;
}

const char *name_of(const sym_entry *s)
{
  return s->name ? s->name : "";
}

// Whether the duplicate dup should stand for the kept record at its
// address.  The second characters are read only behind a first one, so an
// empty name is never read past its end.
bool prefer(const sym_entry *dup, const sym_entry *kept)
{
  // The criteria in falling weight: global over static, function over other symbols, no leading
  // underscore over one, and last a second character other than '_' over a second '_'. So "main"
  // replaces "_main" and "_x" replaces "__x". On a full tie the kept record stays.
  if (!dup->is_static && kept->is_static)
    return true;
  if (dup->is_static != kept->is_static)
    return false;
  if (dup->is_func && !kept->is_func)
    return true;
  if (dup->is_func != kept->is_func)
    return false;
  const char *dn = name_of(dup), *kn = name_of(kept);
  if (dn[0] != '_' && kn[0] == '_')
    return true;
  return dn[0] != '\0' && dn[1] != '_' && kn[0] != '\0' && kn[1] == '_';
}

// Prints 't' for a static and 'T' for a global symbol, then 'F' for a function and 'f' for
// anything else.
void trace_favor(const sym_entry *win, const sym_entry *lose)
{
  std::printf("[symtab_finalize] favor %s@%c%c over %s@%c%c", name_of(win), win->is_static ? 't' : 'T',
              win->is_func ? 'F' : 'f', name_of(lose), lose->is_static ? 't' : 'T', lose->is_func ? 'F' : 'f');
  std::printf(" (addr=%lx)\n", static_cast<unsigned long>(win->addr));
}

}  // namespace

// Works in place: dst is the next free slot and dst - 1 the last kept record. Open records at
// 0x10, 0x10 and 0x20 end up as 0x10-0x1f and 0x20 up to text_section_end, which must therefore be
// set beforehand. The table's allocation isn't shrunk.
void symtab_finalize(sym_table *tab)
{
  if (!tab->len)
    return;
  std::stable_sort(tab->base, tab->base + tab->len, cmp_addr);

  sym_entry *dst = tab->base;
  for (sym_entry *src = tab->base; src < tab->base + tab->len; src++) {
    sym_entry *prev = dst > tab->base ? dst - 1 : nullptr;
    if (prev && src->addr == prev->addr) {
      // The trace has to run before the copy, which overwrites the losing record. The winner takes
      // over the slot whole, with its own end address.
      if (prefer(src, prev)) {
        DBG(AOUTDEBUG | IDDEBUG, trace_favor(src, prev));
        *prev = *src;
      } else {
        DBG(AOUTDEBUG | IDDEBUG, trace_favor(prev, src));
      }
      continue;
    }
    // An end that is already known is kept, which can leave a gap before the next record. The
    // subtraction can't wrap, as src->addr is greater than prev->addr here. This runs before the
    // range check below, so even a record dropped there closes its predecessor.
    if (prev && prev->end_addr == 0)
      prev->end_addr = src->addr - 1;
    // A record whose known end lies before its start is dropped; an end of 0 still means open.
    if (src->end_addr == 0 || src->end_addr >= src->addr) {
      if (dst != src)
        *dst = *src;
      dst++;
    }
  }
  if (dst > tab->base && dst[-1].end_addr == 0)
    dst[-1].end_addr = text_section_end;

  DBG(AOUTDEBUG | IDDEBUG, std::printf("[symtab_finalize]: removed %d duplicate entries\n",
                                       static_cast<int>(tab->len - (dst - tab->base))));
  tab->limit = dst;
  tab->len = static_cast<unsigned int>(dst - tab->base);
  DBG(AOUTDEBUG | IDDEBUG, for (sym_entry *s = tab->base; s < tab->limit; s++)
                               std::printf("[symtab_finalize] 0x%lx-0x%lx\t%s\n", static_cast<unsigned long>(s->addr),
                                           static_cast<unsigned long>(s->end_addr), name_of(s)));
}

// Binary search for the record whose range holds the address; an address in
// the gap after a record's end belongs to nobody.
static sym_entry *lookup(sym_table *tab, uint64_t address, bool verbose)
{
  // Relies on a finalised table: ascending, distinct addresses and closed ranges. An empty table
  // must be turned away here because len - 1 would wrap.
  if (!tab->len || !tab->base)
    return nullptr;
  sym_entry *sym = tab->base;
  unsigned int low = 0, high = tab->len - 1;
  int probes = 0;
  if (verbose)
    std::fprintf(stderr, "[dbg_sym_lookup] address 0x%lx\n", static_cast<unsigned long>(address));
  while (low != high) {
    probes++;
    // While low < high, mid rounds down and stays below high, so mid + 1 is a valid index.
    unsigned int mid = low + ((high - low) >> 1);
    if (verbose) {
      std::fprintf(stderr, "[dbg_sym_lookup] low=0x%lx, mid=0x%lx, high=0x%lx\n",
                   static_cast<unsigned long>(sym[low].addr), static_cast<unsigned long>(sym[mid].addr),
                   static_cast<unsigned long>(sym[high].addr));
      std::fprintf(stderr, "[dbg_sym_lookup] sym[m]=0x%lx sym[m + 1]=0x%lx\n",
                   static_cast<unsigned long>(sym[mid].addr), static_cast<unsigned long>(sym[mid + 1].addr));
    }
    if (sym[mid].addr <= address && sym[mid + 1].addr > address) {
      if (address > sym[mid].end_addr)
        return nullptr;
      if (!verbose)
        DBG(LOOKUPDEBUG, std::printf("[sym_lookup] %d probes (symtab->len=%u)\n", probes, tab->len));
      return &sym[mid];
    }
    if (sym[mid].addr > address)
      high = mid;
    else
      low = mid + 1;
  }
  // The loop can't settle on the last record itself, as that has no successor. With records at
  // 0x10, 0x20 and 0x30, address 0x35 moves low to 2 and is decided here. An address below the
  // first record ends at index 0 and fails this test.
  if (sym[low].addr <= address && address <= sym[low].end_addr) {
    if (!verbose)
      DBG(LOOKUPDEBUG, std::printf("[sym_lookup] %d (%u) probes, fall off\n", probes, tab->len - 1));
    return &sym[low];
  }
  if (verbose)
    std::fprintf(stderr, "[dbg_sym_lookup] binary search fails???\n");
  return nullptr;
}

sym_entry *sym_lookup(sym_table *tab, uint64_t address)
{
  return lookup(tab, address, false);
}

sym_entry *dbg_sym_lookup(sym_table *tab, uint64_t address)
{
  return lookup(tab, address, true);
}
