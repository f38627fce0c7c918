// Symbols, symbol tables, call arcs and source files: the records that
// every part of the analyser shares.
#ifndef KALIPER_SYMTAB_H
#define KALIPER_SYMTAB_H

#include <cstdint>

struct call_arc;
struct sym_entry;
struct line_table;

// Basic-block slots per symbol.
constexpr int NBBS = 10;

// One source file named by the image's line information.
struct source_file {
  source_file *next;
  char *name;
  uint64_t ncalls;  // executed lines total of the annotated symbols
  int num_lines;    // highest annotated line (0 until computed)
  // The symbol of each line while the annotated source is printed, or
  // null.  Sparse: line numbers come from the image and may be anything.
  line_table *line;
};

struct sym_entry {
  uint64_t addr;
  uint64_t end_addr;  // inclusive; 0 until finalised
  const char *name;
  source_file *file;
  int line_num;
  unsigned int is_func : 1;
  unsigned int is_static : 1;  // local
  unsigned int is_bb_head : 1;
  unsigned int mapped : 1;
  unsigned int has_been_placed : 1;
  uint64_t ncalls;
  int nuses;
  uint64_t bb_addr[NBBS];
  uint64_t bb_calls[NBBS];
  sym_entry *next;
  sym_entry *prev;
  struct {
    double time;
    uint64_t scaled_addr;
  } hist;
  struct {
    uint64_t self_calls;
    double child_time;
    int index;
    int top_order;
    int print_flag;
    struct {
      double fract;
      double self;
      double child;
    } prop;
    struct {
      int num;
      sym_entry *head;
      sym_entry *next;
    } cyc;
    call_arc *parents;
    call_arc *children;
  } cg;
};

struct sym_table {
  unsigned int len;
  sym_entry *base;
  sym_entry *limit;
};

extern sym_table symtab;

void sym_init(sym_entry *sym);
void symtab_finalize(sym_table *tab);
sym_entry *sym_lookup(sym_table *tab, uint64_t address);
sym_entry *dbg_sym_lookup(sym_table *tab, uint64_t address);
// Frees the records of a table (not the names) and empties it.
void sym_table_free(sym_table *tab);

// The end of the image's text section, the end address that finalising
// gives the last symbol (set when the image is opened, or by tests).
extern uint64_t text_section_end;

// ---- Source files and search directories ------------------------------------

extern source_file *first_src_file;
extern source_file non_existent_file;

source_file *source_file_lookup_path(const char *path);
source_file *source_file_lookup_name(const char *name);
struct search_list;
void search_list_append(search_list *list, const char *paths);
void source_files_reset();
void line_table_free(line_table *table);

#endif
