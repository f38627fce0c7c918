// Symbol specifications.  A specification names a source file, a line, a
// function, or "file:function" / "file:line", and for arcs two of those
// joined by '/'.  Once the symbol table is built each specification is
// resolved into table entries: a run of adjacent matching symbols becomes
// one entry covering their whole range.
#include "sym-ids.h"

#include "cg.h"
#include "corefile.h"
#include "kaliper.h"

#include <cstdlib>
#include <cstring>
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

// Indexed by the table constants of the header, so the order of the strings must follow that enum.
// The debug traces below print them.
const char *const table_name[NUM_TABLES] = {
    "INCL_GRAPH", "EXCL_GRAPH", "INCL_ARCS", "EXCL_ARCS", "INCL_FLAT", "EXCL_FLAT",
    "INCL_TIME",  "EXCL_TIME",  "INCL_ANNO", "EXCL_ANNO", "INCL_EXEC", "EXCL_EXEC",
};

// One table per option. The left or sole half of a specification resolves into the table its
// which_table names, while the right halves of all arc specifications share right_ids.
sym_table syms[NUM_TABLES];
sym_table right_ids;

namespace {

// The state of resolving one half of a specification: sym is the pattern, prev_match the last
// symbol table record that matched, prev_index the entry of the current run, and first_match the
// head of the chain of entries made so far.
struct match {
  int prev_index;
  sym_entry *prev_match;
  sym_entry *first_match;
  sym_entry sym;
};

// Allocated by sym_id_add as one block with the text directly behind the struct. The names in the
// two patterns point into that text, so they live exactly as long as the block.
struct sym_id {
  sym_id *next;
  char *spec;
  int which_table;
  bool has_right;
  match left;
  match right;
};

sym_id *id_list;

// Cuts the text in place at its last colon and fills the pattern; fields left zero mean "any".
// "foo.c:12" gives a file and a line, ":main" just a name, "foo.c:" just a file. Without a colon,
// a '.' anywhere makes it a file, a leading digit a line, and anything else a function.
void parse_spec(char *spec, sym_entry *sym)
{
  sym_init(sym);
  char *colon = std::strrchr(spec, ':');
  if (colon) {
    *colon = '\0';
    if (colon > spec) {
      // An unknown file is replaced by the placeholder record, because a null file would turn the
      // pattern into one that accepts every file.
      sym->file = source_file_lookup_name(spec);
      if (!sym->file)
        sym->file = &non_existent_file;
    }
    spec = colon + 1;
    if (*spec) {
      if (ISDIGIT(spec[0]))
        sym->line_num = static_cast<int>(std::strtol(spec, nullptr, 10));
      else
        sym->name = spec;
    }
  } else if (*spec) {
    if (std::strchr(spec, '.')) {
      sym->file = source_file_lookup_name(spec);
      if (!sym->file)
        sym->file = &non_existent_file;
    } else if (ISDIGIT(*spec)) {
      sym->line_num = static_cast<int>(std::strtol(spec, nullptr, 10));
    } else {
      sym->name = spec;
    }
  }
}

void print_pattern(const sym_entry *s)
{
  std::printf("%s:", s->file ? s->file->name : "*");
  if (s->name)
    std::printf("%s", s->name);
  else if (s->line_num)
    std::printf("%d", s->line_num);
  else
    std::printf("*");
}

void parse_id(sym_id *id)
{
  // The left half is parsed after the cut at the slash; otherwise its search for the last colon
  // could land in the right half. "a.c:f/g" becomes file a.c with function f on the left and
  // function g on the right.
  char *slash = std::strchr(id->spec, '/');
  if (slash) {
    parse_spec(slash + 1, &id->right.sym);
    *slash = '\0';
    id->has_right = true;
  }
  parse_spec(id->spec, &id->left.sym);
  DBG(
      IDDEBUG, std::printf("[parse_id] %s -> ", id->spec); print_pattern(&id->left.sym); if (id->has_right) {
        std::printf("/");
        print_pattern(&id->right.sym);
      } std::printf("\n"));
}

// Unset pattern fields are skipped, so an empty pattern accepts every symbol. Files are compared
// by record address, not by text.
bool matches(const sym_entry *pattern, const sym_entry *sym)
{
  if (pattern->file && pattern->file != sym->file)
    return false;
  if (pattern->line_num && pattern->line_num != sym->line_num)
    return false;
  if (pattern->name) {
    const char *sym_name = sym->name ? sym->name : "";
    // With a leading character of '_', the symbol "_main" is matched by the pattern "main". The
    // test for an empty name comes first so that a zero leading character can't move the pointer
    // past the terminator.
    if (*sym_name && core_info.leading_char == *sym_name)
      sym_name++;
    if (std::strcmp(pattern->name, sym_name) != 0)
      return false;
  }
  return true;
}

// Adds a matching symbol to the current run or opens a new entry when it isn't the direct
// neighbour of the last match. If records 4, 5, 6 and 9 match, two entries result: one from the
// start of 4 to the end of 6, and one for 9. The first pass just counts entries in len; the second
// uses len as the fill position.
void extend_match(match *m, sym_entry *sym, sym_table *tab, bool second_pass)
{
  if (!(m->prev_match && m->prev_match + 1 == sym)) {
    if (second_pass) {
      tab->base[tab->len] = *sym;
      m->prev_index = static_cast<int>(tab->len);
      // The copied record brings its own next pointer, which is replaced here to chain the entries
      // of this pattern, newest first.
      tab->base[tab->len].next = m->first_match;
      m->first_match = &tab->base[tab->len];
    }
    ++tab->len;
  }
  // The run's entry is found through prev_index and not as the last one of the table, since other
  // specifications may have appended to the same table meanwhile.
  if (second_pass)
    tab->base[m->prev_index].end_addr = sym->end_addr;
  m->prev_match = sym;
}

void match_all(bool second_pass)
{
  // Each pass has to start without an open run. Both then split the matches identically, and the
  // entries counted in the first pass are exactly those written in the second.
  for (sym_id *id = id_list; id; id = id->next) {
    id->left.prev_match = nullptr;
    id->right.prev_match = nullptr;
  }
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; ++sym)
    for (sym_id *id = id_list; id; id = id->next) {
      if (matches(&id->left.sym, sym))
        extend_match(&id->left, sym, &syms[id->which_table], second_pass);
      if (id->has_right && matches(&id->right.sym, sym))
        extend_match(&id->right, sym, &right_ids, second_pass);
    }
}

// Allocates exactly the counted number of entries and sets len back to 0 for the filling pass. A
// table without matches is left as it is.
void make_room(sym_table *tab)
{
  if (tab->len) {
    tab->base = static_cast<sym_entry *>(xmalloc(tab->len * sizeof(sym_entry)));
    tab->limit = tab->base + tab->len;
    tab->len = 0;
  }
}

}  // namespace

// Copies the text, so the caller's string isn't needed afterwards, and a single free releases
// everything. The new specification goes to the head of the list.
void sym_id_add(const char *spec, int which_table)
{
  size_t len = std::strlen(spec);
  auto *id = static_cast<sym_id *>(xmalloc(sizeof(sym_id) + len + 1));
  std::memset(static_cast<void *>(id), 0, sizeof *id);
  id->spec = reinterpret_cast<char *>(id) + sizeof(sym_id);
  std::memcpy(id->spec, spec, len + 1);
  id->which_table = which_table;
  id->next = id_list;
  id_list = id;
}

// Parses, counts, allocates, fills, adds the arcs and finalises, in that order. Parsing cuts the
// stored texts, so a specification must not go through it twice.
void sym_id_parse()
{
  for (sym_id *id = id_list; id; id = id->next)
    parse_id(id);

  match_all(false);
  for (sym_table &tab : syms)
    make_room(&tab);
  make_room(&right_ids);
  match_all(true);

  for (sym_id *id = id_list; id; id = id->next) {
    if (!id->has_right)
      continue;
    // Each left run is paired with each right run: two on the left and three on the right give six
    // arcs, all added with a count of 0.
    for (sym_entry *left = id->left.first_match; left; left = left->next)
      for (sym_entry *right = id->right.first_match; right; right = right->next) {
        DBG(IDDEBUG, std::printf("[sym_id_parse]: arc %s:%s(%lx-%lx) -> %s:%s(%lx-%lx) to %s\n",
                                 left->file ? left->file->name : "*", left->name ? left->name : "*",
                                 static_cast<unsigned long>(left->addr), static_cast<unsigned long>(left->end_addr),
                                 right->file ? right->file->name : "*", right->name ? right->name : "*",
                                 static_cast<unsigned long>(right->addr), static_cast<unsigned long>(right->end_addr),
                                 table_name[id->which_table]));
        arc_add(left, right, 0);
      }
  }

  // Finalising sorts and moves the records inside their tables, which would ruin the chains walked
  // above, so it has to come last.
  for (int i = 0; i < NUM_TABLES; i++) {
    DBG(IDDEBUG, std::printf("[sym_id_parse] syms[%s]:\n", table_name[i]));
    symtab_finalize(&syms[i]);
  }
}

// An entry may cover a run of several functions, so the caller is tested by address against the
// whole inclusive range and the arc is then looked up from the entry, not from the caller itself.
int sym_id_arc_is_present(sym_table *sym_tab, sym_entry *from, sym_entry *to)
{
  for (sym_entry *sym = sym_tab->base; sym && sym < sym_tab->limit; ++sym)
    if (from->addr >= sym->addr && from->addr <= sym->end_addr && arc_lookup(sym, to))
      return 1;
  return 0;
}

// Both lookups are binary searches, so the tables must have been finalised by sym_id_parse first.
bool sym_selected(int incl, int excl, uint64_t address)
{
  return sym_lookup(&syms[incl], address) || (syms[incl].len == 0 && !sym_lookup(&syms[excl], address));
}

void sym_ids_reset()
{
  for (sym_id *id = id_list; id;) {
    sym_id *next = id->next;
    std::free(id);
    id = next;
  }
  id_list = nullptr;
  for (sym_table &tab : syms)
    sym_table_free(&tab);
  sym_table_free(&right_ids);
}
