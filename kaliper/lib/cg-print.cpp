// The call-graph listing, the index by function name and the name printer
// of every report.
#include "cg.h"

#include "corefile.h"
#include "hist.h"
#include "kaliper.h"
#include "symtab.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <oxl.h>
#include <string>
#include <vector>

namespace {

// Parameters and qualifiers, as the demangler's option bits.
constexpr int DMGL_PARAMS = 1;
constexpr int DMGL_ANSI = 2;

// The result points into file->name, so nothing is allocated and it lives as long as that string.
// Without print_path the part after the last slash is returned, so "src/io/read.c" gives "read.c",
// and a name without a slash is returned whole.
const char *shown_file_name(const source_file *file)
{
  const char *name = file->name;
  if (!print_path) {
    const char *slash = std::strrchr(name, '/');
    if (slash)
      name = slash + 1;
  }
  return name;
}

// Times are kept in clock ticks and turned into seconds at the moment of printing: 250 ticks at an
// hz of 100 print as 2.50. Ratios such as the %time column divide ticks by ticks and must not go
// through here.
double per_hz(double v)
{
  return v / static_cast<double>(hz);
}

// Makes a 64-bit count match the %lu conversions. Where unsigned long has 32 bits, the upper half
// is dropped.
unsigned long ul(uint64_t v)
{
  return static_cast<unsigned long>(v);
}

}  // namespace

// Returns the number of bytes written for the name and its file suffix, which cg_print_index needs
// to keep its columns aligned. A symbol without a name prints nothing and counts as 0. The debug
// output at the end is not part of the count.
int print_name_only(sym_entry *self)
{
  const char *name = self->name;
  if (!name)
    return 0;
  char *demangled = nullptr;
  if (!bsd_style_output && demangle) {
    // A null result means the name could not be demangled, and the raw name is kept. Otherwise
    // name points into this buffer, so the buffer must outlive the last use of name and is
    // released near the end.
    demangled = oxl_demangle(core_oxl, name, DMGL_ANSI | DMGL_PARAMS);
    if (demangled)
      name = demangled;
  }
  std::printf("%s", name);
  int size = static_cast<int>(std::strlen(name));
  if ((line_granularity || inline_file_names) && self->file) {
    std::string suffix;
    char num[64];
    suffix += " (";
    suffix += shown_file_name(self->file);
    if (line_granularity)
      std::snprintf(num, sizeof num, ":%d @ %lx)", self->line_num, ul(self->addr));
    else
      std::snprintf(num, sizeof num, ":%d)", self->line_num);
    suffix += num;
    std::printf("%s", suffix.c_str());
    size += static_cast<int>(suffix.size());
  }
  std::free(demangled);
  DBG(DFNDEBUG, std::printf("{%d} ", self->cg.top_order));
  DBG(PROPDEBUG, std::printf("%4.0f%% ", 100.0 * self->cg.prop.fract));
  return size;
}

// The number is in square brackets when print_flag is set, so that cg_print may give the symbol an
// entry of its own, and in parentheses when the flag is clear and there is no entry to look up. An
// index of 0 means none was assigned.
void print_name(sym_entry *self)
{
  print_name_only(self);
  if (self->cg.cyc.num != 0)
    std::printf(" <cycle %d>", self->cg.cyc.num);
  if (self->cg.index != 0) {
    if (self->cg.print_flag)
      std::printf(" [%d]", self->cg.index);
    else
      std::printf(" (%d)", self->cg.index);
  }
}

namespace {

void print_header()
{
  begin_report();
  if (!bsd_style_output) {
    if (print_descriptions)
      std::printf("\t\t     Call graph (explanation follows)\n\n");
    else
      std::printf("\t\t\tCall graph\n\n");
  }
  std::printf("\ngranularity: each sample hit covers %ld byte(s)", static_cast<long>(hist_scale) * 2);
  // One sample is one tick, so its share of the run is 100 / print_time. With 200 ticks at an hz
  // of 100 the line reads "0.50% of 2.00 seconds".
  if (print_time > 0.0) {
    std::printf(" for %.2f%% of %.2f seconds\n\n", 100.0 / print_time, per_hz(print_time));
  } else {
    std::printf(" no time propagated\n\n");
    // print_cycle and print_line divide by print_time. Setting the global to 1 avoids a division
    // by zero there, which is why the header has to be printed before any entry.
    print_time = 1.0;
  }
  if (bsd_style_output) {
    std::printf("%6.6s %5.5s %7.7s %11.11s %7.7s/%-7.7s     %-8.8s\n", "", "", "", "", "called", "total", "parents");
    std::printf("%-6.6s %5.5s %7.7s %11.11s %7.7s+%-7.7s %-8.8s\t%5.5s\n", "index", "%time", "self", "descendants",
                "called", "self", "name", "index");
    std::printf("%6.6s %5.5s %7.7s %11.11s %7.7s/%-7.7s     %-8.8s\n", "", "", "", "", "called", "total", "children");
    std::printf("\n");
  } else {
    std::printf("index %% time    self  children    called     name\n");
  }
}

// Both branches fill eight columns, a sign or blank plus seven, so what follows stays aligned
// whether or not there are self calls.
void print_self_calls(uint64_t self_calls)
{
  if (self_calls != 0)
    std::printf("+%-7lu", ul(self_calls));
  else
    std::printf(" %7.7s", "");
}

void print_cycle(sym_entry *cyc)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%d]", cyc->cg.index);
  // The two formats differ in the width of the descendants column, 11 against 7, to match the
  // headings of each style. The percentage takes self and child time together: 30 + 20 ticks out
  // of 200 print as 25.0.
  std::printf(bsd_style_output ? "%-6.6s %5.1f %7.2f %11.2f %7lu" : "%-6.6s %5.1f %7.2f %7.2f %7lu", buf,
              100 * (cyc->cg.prop.self + cyc->cg.prop.child) / print_time, per_hz(cyc->cg.prop.self),
              per_hz(cyc->cg.prop.child), ul(cyc->ncalls));
  print_self_calls(cyc->cg.self_calls);
  std::printf(" <cycle %d as a whole> [%d]\n", cyc->cg.cyc.num, cyc->cg.index);
}

// Members in descending order of time, then of calls; a member goes after
// those it does not exceed.
void sort_members(sym_entry *cyc)
{
  std::vector<sym_entry *> members;
  // The members are copied out first because the relinking below overwrites the very links this
  // loop follows. The cycle's header itself is not among them.
  for (sym_entry *m = cyc->cg.cyc.next; m; m = m->cg.cyc.next)
    members.push_back(m);
  std::stable_sort(members.begin(), members.end(), [](const sym_entry *l, const sym_entry *r) {
    double lt = l->cg.prop.self + l->cg.prop.child, rt = r->cg.prop.self + r->cg.prop.child;
    if (lt != rt)
      return lt > rt;
    // Equal times are decided by all calls, self calls included, and members equal in that too
    // keep their order in the chain.
    return l->ncalls + l->cg.self_calls > r->ncalls + r->cg.self_calls;
  });
  // link is the address of the field that must receive the next member, so the header needs no
  // special case. The last link has to be cleared afterwards, since the member now at the end may
  // still point to one placed before it.
  sym_entry **link = &cyc->cg.cyc.next;
  for (sym_entry *m : members) {
    *link = m;
    link = &m->cg.cyc.next;
  }
  *link = nullptr;
}

// Sorting relinks the chain itself, so the new order remains after printing.
void print_members(sym_entry *cyc)
{
  sort_members(cyc);
  for (sym_entry *member = cyc->cg.cyc.next; member; member = member->cg.cyc.next) {
    std::printf(bsd_style_output ? "%6.6s %5.5s %7.2f %11.2f %7lu" : "%6.6s %5.5s %7.2f %7.2f %7lu", "", "",
                per_hz(member->cg.prop.self), per_hz(member->cg.prop.child), ul(member->ncalls));
    print_self_calls(member->cg.self_calls);
    std::printf("     ");
    print_name(member);
    std::printf("\n");
  }
}

// A cycle number of 0 means the symbol is in no cycle. Without that test, two symbols outside all
// cycles would count as sharing one.
bool in_one_cycle(const sym_entry *a, const sym_entry *b)
{
  return a->cg.cyc.num != 0 && a->cg.cyc.num == b->cg.cyc.num;
}

// Self calls lowest, then calls inside a cycle (by count), then the others
// by time and count.
int cmp_arc(const call_arc *left, const call_arc *right)
{
  // Gives a negative, zero or positive result for ascending order. print_parents uses it as it is
  // and print_children reverses it, so in both listings the heaviest arcs end up next to the
  // symbol's own line.
  sym_entry *parent1 = left->parent, *child1 = left->child;
  sym_entry *parent2 = right->parent, *child2 = right->child;
  DBG(TIMEDEBUG, std::printf("[cmp_arc] "); print_name(parent1); std::printf(" calls "); print_name(child1);
      std::printf(" %f + %f %lu/%lu\n", left->time, left->child_time, ul(left->count), ul(child1->ncalls));
      std::printf("[cmp_arc] "); print_name(parent2); std::printf(" calls "); print_name(child2);
      std::printf(" %f + %f %lu/%lu\n", right->time, right->child_time, ul(right->count), ul(child2->ncalls)));
  if (parent1 == child1)
    return -1;
  if (parent2 == child2)
    return 1;
  bool in1 = in_one_cycle(parent1, child1), in2 = in_one_cycle(parent2, child2);
  // Arcs inside a cycle are listed with a count and no times, so the count alone ranks them.
  if (in1 && in2)
    return left->count < right->count ? -1 : left->count > right->count ? 1 : 0;
  if (in1)
    return -1;
  if (in2)
    return 1;
  double left_time = left->time + left->child_time, right_time = right->time + right->child_time;
  if (left_time != right_time)
    return left_time < right_time ? -1 : 1;
  return left->count < right->count ? -1 : left->count > right->count ? 1 : 0;
}

// An insertion sort that puts each arc before the first one it does not
// exceed leaves equal arcs in reverse order of the list; a stable sort of
// the reversed list gives the same order in n log n.
template <typename Next>
call_arc *sort_arcs(call_arc *head, Next next, bool descending)
{
  std::vector<call_arc *> list;
  for (call_arc *a = head; a; a = a->*next)
    list.push_back(a);
  // For two equal arcs listed as A, B, the insertion sort would put B before A. Reversing first
  // gives B, A, and the stable sort leaves them so.
  std::reverse(list.begin(), list.end());
  if (descending)
    std::stable_sort(list.begin(), list.end(), [](const call_arc *l, const call_arc *r) { return cmp_arc(l, r) > 0; });
  else
    std::stable_sort(list.begin(), list.end(), [](const call_arc *l, const call_arc *r) { return cmp_arc(l, r) < 0; });
  // Relinks from the last element to the first, so the final arc gets a null link and each earlier
  // one points to the arc just handled. An empty list gives null. The loop tests i before
  // decrementing it, so the unsigned index never goes below zero inside the body.
  call_arc *first = nullptr;
  for (size_t i = list.size(); i-- > 0;) {
    list[i]->*next = first;
    first = list[i];
  }
  return first;
}

void print_parents(sym_entry *child)
{
  // Calls from outside a cycle are set against the calls of the cycle as a whole, so the total
  // after the slash comes from the head. A symbol whose head is null serves as its own.
  sym_entry *cycle_head = child->cg.cyc.head ? child->cg.cyc.head : child;
  if (!child->cg.parents) {
    std::printf(bsd_style_output ? "%6.6s %5.5s %7.7s %11.11s %7.7s %7.7s     <spontaneous>\n"
                                 : "%6.6s %5.5s %7.7s %7.7s %7.7s %7.7s     <spontaneous>\n",
                "", "", "", "", "", "");
    return;
  }
  // The first arc can change with the sort, so the list head must be stored back or arcs would be
  // lost.
  child->cg.parents = sort_arcs(child->cg.parents, &call_arc::next_parent, false);
  for (call_arc *arc = child->cg.parents; arc; arc = arc->next_parent) {
    sym_entry *parent = arc->parent;
    // A self call or a call within the cycle passes no time on in this listing, so its time
    // columns stay blank and the count has no total beside it.
    if (child == parent || in_one_cycle(child, parent)) {
      std::printf(bsd_style_output ? "%6.6s %5.5s %7.7s %11.11s %7lu %7.7s     "
                                   : "%6.6s %5.5s %7.7s %7.7s %7lu %7.7s     ",
                  "", "", "", "", ul(arc->count), "");
    } else {
      std::printf(bsd_style_output ? "%6.6s %5.5s %7.2f %11.2f %7lu/%-7lu     "
                                   : "%6.6s %5.5s %7.2f %7.2f %7lu/%-7lu     ",
                  "", "", per_hz(arc->time), per_hz(arc->child_time), ul(arc->count), ul(cycle_head->ncalls));
    }
    print_name(parent);
    std::printf("\n");
  }
}

void print_line(sym_entry *child)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%d]", child->cg.index);
  std::printf(bsd_style_output ? "%-6.6s %5.1f %7.2f %11.2f" : "%-6.6s %5.1f %7.2f %7.2f", buf,
              100 * (child->cg.prop.self + child->cg.prop.child) / print_time, per_hz(child->cg.prop.self),
              per_hz(child->cg.prop.child));
  // ncalls leaves out self calls: a function called 6 times by others and 3 times by itself shows
  // 6+3. All branches fill 17 columns, so the names line up.
  if (child->ncalls + child->cg.self_calls != 0) {
    std::printf(" %7lu", ul(child->ncalls));
    if (child->cg.self_calls != 0)
      std::printf("+%-7lu ", ul(child->cg.self_calls));
    else
      std::printf(" %7.7s ", "");
  } else {
    std::printf(" %7.7s %7.7s ", "", "");
  }
  print_name(child);
  std::printf("\n");
}

void print_children(sym_entry *parent)
{
  // Descending order, the mirror image of print_parents. The total after the slash is likewise
  // that of the callee's cycle head when it has one.
  parent->cg.children = sort_arcs(parent->cg.children, &call_arc::next_child, true);
  for (call_arc *arc = parent->cg.children; arc; arc = arc->next_child) {
    sym_entry *child = arc->child;
    if (child == parent || in_one_cycle(child, parent)) {
      std::printf(bsd_style_output ? "%6.6s %5.5s %7.7s %11.11s %7lu %7.7s     "
                                   : "%6.6s %5.5s %7.7s %7.7s %7lu %7.7s     ",
                  "", "", "", "", ul(arc->count), "");
    } else {
      std::printf(bsd_style_output ? "%6.6s %5.5s %7.2f %11.2f %7lu/%-7lu     "
                                   : "%6.6s %5.5s %7.2f %7.2f %7lu/%-7lu     ",
                  "", "", per_hz(arc->time), per_hz(arc->child_time), ul(arc->count),
                  ul(child->cg.cyc.head ? child->cg.cyc.head->ncalls : child->ncalls));
    }
    print_name(child);
    std::printf("\n");
  }
}

}  // namespace

// Takes over timesortsym, which must come from malloc and hold symtab.len + num_cycles entries,
// none of them null. It is freed here, so the caller must not use it afterwards.
void cg_print(sym_entry **timesortsym)
{
  if (print_descriptions && bsd_style_output)
    bsd_callg_blurb(stdout);
  print_header();
  size_t n = symtab.len + num_cycles;
  for (size_t index = 0; index < n; ++index) {
    sym_entry *parent = timesortsym[index];
    if ((ignore_zeros && parent->ncalls == 0 && parent->cg.self_calls == 0 && parent->cg.prop.self == 0 &&
         parent->cg.prop.child == 0) ||
        !parent->cg.print_flag || (line_granularity && !parent->is_func))
      continue;
    // An entry with a cycle number but no name stands for a whole cycle. Named members of a cycle
    // carry the number too, and get an ordinary entry.
    if (!parent->name && parent->cg.cyc.num != 0) {
      print_cycle(parent);
      print_members(parent);
    } else {
      print_parents(parent);
      print_line(parent);
      print_children(parent);
    }
    if (bsd_style_output)
      std::printf("\n");
    std::printf("-----------------------------------------------\n");
    if (bsd_style_output)
      std::printf("\n");
  }
  std::free(timesortsym);
  if (print_descriptions && !bsd_style_output)
    kbh_callg_blurb(stdout);
}

void cg_print_index()
{
  // A third of the line for each column: an output_width of 80 gives 26.
  int column_width = (output_width - 1) / 3;
  std::vector<sym_entry *> name_sorted_syms;
  name_sorted_syms.reserve(symtab.len + num_cycles);
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; sym++) {
    if (ignore_zeros && sym->ncalls == 0 && sym->hist.time == 0)
      continue;
    name_sorted_syms.push_back(sym);
  }
  // Taken before the cycles are appended, so that in the printing loop a position below nfuncs is
  // a function and one from there on is a cycle. The cycles thus stay behind the names, outside
  // the sort.
  size_t nfuncs = name_sorted_syms.size();
  // Raw names are compared, so demangled names may not look alphabetical. A missing name sorts as
  // an empty one.
  std::stable_sort(name_sorted_syms.begin(), name_sorted_syms.end(), [](const sym_entry *l, const sym_entry *r) {
    return std::strcmp(l->name ? l->name : "", r->name ? r->name : "") < 0;
  });
  // Cycle headers are numbered from 1; element 0 is not used here.
  for (unsigned int i = 1; i <= num_cycles; i++)
    name_sorted_syms.push_back(&cycle_header[i]);
  size_t nnames = name_sorted_syms.size();

  std::printf("\f\nIndex by function name\n\n");
  // Rounded up, and filled down the columns: 10 names need 4 rows, the first holding names 0, 4
  // and 8, the last 3 and 7.
  size_t rows = (nnames + 2) / 3;
  char buf[64];
  for (size_t i = 0; i < rows; i++) {
    int col = 0, starting_col = 0;
    for (size_t j = i; j < nnames; j += rows) {
      sym_entry *sym = name_sorted_syms[j];
      std::snprintf(buf, sizeof buf, sym->cg.print_flag ? "[%d]" : "(%d)", sym->cg.index);
      if (j < nfuncs) {
        if (bsd_style_output) {
          std::printf("%6.6s %-19.19s", buf, sym->name ? sym->name : "");
        } else {
          // The index length is counted before padding, which right-aligns the indexes: "[12]" in
          // the first column gets one blank to reach 5. The two blanks printed around the index
          // are left out of col in each cell, so the columns still line up. A name that overruns
          // its column gets less padding after it, or none.
          col += static_cast<int>(std::strlen(buf));
          for (; col < starting_col + 5; ++col)
            std::putchar(' ');
          std::printf(" %s ", buf);
          col += print_name_only(sym);
          // With line granularity print_name_only has already added the file. The 3 added to col
          // below covers the blank and the two parentheses.
          if (!line_granularity && sym->is_static && sym->file) {
            const char *filename = shown_file_name(sym->file);
            std::printf(" (%s)", filename);
            col += static_cast<int>(std::strlen(filename)) + 3;
          }
        }
      } else {
        if (bsd_style_output) {
          std::printf("%6.6s ", buf);
          // buf is used again for the cycle's label, so the index has to be printed before this.
          std::snprintf(buf, sizeof buf, "<cycle %d>", sym->cg.cyc.num);
          std::printf("%-19.19s", buf);
        } else {
          col += static_cast<int>(std::strlen(buf));
          for (; col < starting_col + 5; ++col)
            std::putchar(' ');
          std::printf(" %s ", buf);
          std::snprintf(buf, sizeof buf, "<cycle %d>", sym->cg.cyc.num);
          std::printf("%s", buf);
          col += static_cast<int>(std::strlen(buf));
        }
      }
      starting_col += column_width;
    }
    std::printf("\n");
  }
}
