// Symbol specifications of the report options and the address tables they
// resolve to.
#ifndef KALIPER_SYM_IDS_H
#define KALIPER_SYM_IDS_H

#include "symtab.h"

enum {
  INCL_GRAPH = 0,
  EXCL_GRAPH,
  INCL_ARCS,
  EXCL_ARCS,
  INCL_FLAT,
  EXCL_FLAT,
  INCL_TIME,
  EXCL_TIME,
  INCL_ANNO,
  EXCL_ANNO,
  INCL_EXEC,
  EXCL_EXEC,
  NUM_TABLES
};

extern const char *const table_name[NUM_TABLES];
extern sym_table syms[NUM_TABLES];
extern sym_table right_ids;

void sym_id_add(const char *spec, int which_table);
void sym_id_parse();
int sym_id_arc_is_present(sym_table *sym_tab, sym_entry *from, sym_entry *to);
// The selection rule of the reports: in the INCL table, or the INCL table
// empty and not in the EXCL table.
bool sym_selected(int incl, int excl, uint64_t address);
void sym_ids_reset();

#endif
