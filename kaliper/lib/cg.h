// Call arcs, cycles and time propagation; the call-graph listing, the
// index, the suggested orderings and the name printer.
#ifndef KALIPER_CG_H
#define KALIPER_CG_H

#include <cstdint>
#include <cstdio>

struct gmon_file;
struct sym_entry;

struct call_arc {
  sym_entry *parent;
  sym_entry *child;
  uint64_t count;
  double time;
  double child_time;
  call_arc *next_parent;
  call_arc *next_child;
  int has_been_placed;
};

extern call_arc **arcs;
extern unsigned int numarcs;
extern unsigned int num_cycles;
extern sym_entry *cycle_header;
extern double print_time;

// Arcs and the graph.
void cg_read_rec(gmon_file *f, const char *filename);
void cg_write_arcs(FILE *ofp, const char *filename);
void cg_tally(uint64_t from_pc, uint64_t self_pc, uint64_t count);
call_arc *arc_lookup(sym_entry *parent, sym_entry *child);
void arc_add(sym_entry *parent, sym_entry *child, uint64_t count);
void cg_dfn(sym_entry *parent);
sym_entry **cg_assemble();
void cg_reset();

// Reports.
void cg_print(sym_entry **timesortsym);
void cg_print_index();
void cg_print_function_ordering();
void cg_print_file_ordering();
int print_name_only(sym_entry *self);
void print_name(sym_entry *self);
void flat_blurb(FILE *fp);
void bsd_callg_blurb(FILE *fp);
void kbh_callg_blurb(FILE *fp);

#endif
