// The generic symbol layer: class letters of symbols, the symbol
// information record, the value-and-flags column of symbol listings, the
// output symbol table of a handle, the generic minisymbol reader, and the
// stubs that fill the symbol slots of targets without symbols.

#include "oxl-internal.h"

#include <trove/safe-ctype.h>

#include <cstdlib>
#include <cstring>

namespace {

// Section-name prefixes and the class letter they give, searched in order.
struct section_to_type {
  // Compared over its own length only, so ".text" also takes in a section named ".text.hot".
  const char *prefix;
  char letter;
};

// No prefix here is the start of another, so the order does not change a result yet. A longer row
// such as ".data.rel" would have to stand before ".data" to be reached.
constexpr section_to_type stt[] = {
    {".bss", 'b'},     {"code", 't'},   {".data", 'd'},   {"*DEBUG*", 'N'},  {".debug", 'N'},
    {".drectve", 'i'}, {".edata", 'e'}, {".fini", 't'},   {".idata", 'i'},   {".init", 't'},
    {".pdata", 'p'},   {".rdata", 'r'}, {".rodata", 'r'}, {".sbss", 's'},    {".scommon", 'c'},
    {".sdata", 'g'},   {".text", 't'},  {"vars", 'd'},    {"zerovars", 'b'},
};
static_assert(sizeof stt / sizeof stt[0] == 19);

// The name decides before the flags do: a section named ".data1" gets 'd' even when it is flagged
// read-only. The flags serve only names that match no row.
char class_of_section(const asection *sec)
{
  for (const section_to_type &row : stt)
    if (strncmp(sec->name, row.prefix, strlen(row.prefix)) == 0)
      return row.letter;
  const flagword f = sec->flags;
  if (f & OXL_SEC_CODE)
    return 't';
  if (f & OXL_SEC_DATA) {
    if (f & OXL_SEC_READONLY)
      return 'r';
    return (f & OXL_SEC_SMALL_DATA) ? 'g' : 'd';
  }
  // Without code, data or contents the section takes up memory only, so it is classed with .bss,
  // or with .sbss when it is small data.
  if ((f & OXL_SEC_HAS_CONTENTS) == 0)
    return (f & OXL_SEC_SMALL_DATA) ? 's' : 'b';
  if (f & OXL_SEC_DEBUGGING)
    return 'N';
  if (f & OXL_SEC_READONLY)
    return 'n';
  return '?';
}

}  // namespace

// The order of the tests is the rule. Common, undefined and indirect sections decide first, then
// the symbol's own flags, and the section's letter comes last. A weak object symbol therefore
// gives 'v' when undefined and 'V' when defined, whatever section it lies in.
int oxl_decode_symclass(asymbol *symbol)
{
  const asection *sec = symbol->section;
  const flagword f = symbol->flags;
  // A symbol without a section can still get a letter from its flags; if none of them decides, it
  // ends as '?' below.
  if (sec != nullptr) {
    if (oxl_is_com_section(sec))
      return 'C';
    if (oxl_is_und_section(sec)) {
      if (f & OXL_SYM_WEAK)
        return (f & OXL_SYM_OBJECT) ? 'v' : 'w';
      return 'U';
    }
    if (oxl_is_ind_section(sec))
      return 'I';
  }
  if (f & OXL_SYM_INDIRECT_FUNCTION)
    return 'i';
  if (f & OXL_SYM_WEAK)
    return (f & OXL_SYM_OBJECT) ? 'V' : 'W';
  if (f & OXL_SYM_UNIQUE)
    return 'u';
  if ((f & (OXL_SYM_LOCAL | OXL_SYM_GLOBAL)) == 0)
    return '?';

  char c;
  if (sec != nullptr && oxl_is_abs_section(sec))
    c = 'a';
  else if (sec == nullptr)
    return '?';
  else
    c = class_of_section(sec);
  // Upper case marks a global symbol: in .text a local one gives 't' and a global one 'T'. The
  // cast to unsigned char keeps the table index from being negative.
  if (f & OXL_SYM_GLOBAL)
    c = static_cast<char>(_sch_toupper[static_cast<unsigned char>(c)]);
  return c;
}

// These are the three letters that oxl_decode_symclass returns for a symbol in the undefined
// section.
bool oxl_is_undefined_symclass(int symclass)
{
  return symclass == 'U' || symclass == 'w' || symclass == 'v';
}

// The value is an address, the symbol's offset plus its section's vma: 0x10 in a section at 0x1000
// gives 0x1010. An undefined symbol has no address and gets 0.
void oxl_symbol_info(asymbol *symbol, symbol_info *ret)
{
  ret->type = static_cast<char>(oxl_decode_symclass(symbol));
  if (oxl_is_undefined_symclass(ret->type))
    ret->value = 0;
  else
    ret->value = symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
  ret->name = symbol->name;
}

// Prints the address, a space and seven one-character columns. Unset columns stay blank so that
// listings line up: a global function shows 'g', five blanks and 'F'.
void oxl_print_symbol_vandf(oxl *abfd, FILE *file, asymbol *symbol)
{
  const flagword f = symbol->flags;
  oxl_vma addr = symbol->value;
  if (symbol->section != nullptr)
    addr += symbol->section->vma;
  oxl_fprintf_vma(abfd, file, addr);

  const bool local = (f & OXL_SYM_LOCAL) != 0;
  const bool global = (f & OXL_SYM_GLOBAL) != 0;
  // A symbol flagged both local and global is contradictory and shows as '!', so this pair must be
  // tested before the single flags.
  char scope = ' ';
  if (local && global)
    scope = '!';
  else if (local)
    scope = 'l';
  else if (global)
    scope = 'g';
  else if (f & OXL_SYM_UNIQUE)
    scope = 'u';
  char indirect = ' ';
  if (f & OXL_SYM_INDIRECT)
    indirect = 'I';
  else if (f & OXL_SYM_INDIRECT_FUNCTION)
    indirect = 'i';
  char debug = ' ';
  if (f & OXL_SYM_DEBUGGING)
    debug = 'd';
  else if (f & OXL_SYM_DYNAMIC)
    debug = 'D';
  char kind = ' ';
  if (f & OXL_SYM_FUNCTION)
    kind = 'F';
  else if (f & OXL_SYM_FILE)
    kind = 'f';
  else if (f & OXL_SYM_OBJECT)
    kind = 'O';
  fprintf(file, " %c%c%c%c%c%c%c", scope, (f & OXL_SYM_WEAK) ? 'w' : ' ', (f & OXL_SYM_CONSTRUCTOR) ? 'C' : ' ',
          (f & OXL_SYM_WARNING) ? 'W' : ' ', indirect, debug, kind);
}

// The flags can rule a symbol out, but only the target's naming rule can confirm it as a local
// label. The null test comes first so that the target hook is not handed a missing name.
bool oxl_is_local_label(oxl *abfd, asymbol *sym)
{
  constexpr flagword never_local = OXL_SYM_GLOBAL | OXL_SYM_WEAK | OXL_SYM_SECTION_SYM | OXL_SYM_FILE;
  if ((sym->flags & never_local) != 0 || sym->name == nullptr)
    return false;
  return abfd->target->is_local_label_name(abfd, sym->name);
}

// Keeps the caller's pointer and does not copy the array, so the array must last as long as the
// handle uses it. On a wrong format or direction the handle is left unchanged.
bool oxl_set_symtab(oxl *abfd, asymbol **location, unsigned int count)
{
  if (abfd->format != OXL_FORMAT_OBJECT ||
      (abfd->direction != OXL_DIRECTION_NONE && abfd->direction != OXL_DIRECTION_WRITE)) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  abfd->outsymbols = location;
  abfd->symcount = count;
  return true;
}

// The section stays null until the caller sets one, which is why the functions above test for a
// null section.
asymbol *_oxl_generic_make_empty_symbol(oxl *abfd)
{
  auto *sym = static_cast<asymbol *>(oxl_zalloc(abfd, sizeof(asymbol)));
  if (sym == nullptr)
    return nullptr;
  sym->owner = abfd;
  return sym;
}

// Here a minisymbol is simply an asymbol pointer. With a positive count the caller gets a heap
// array to free and the step between its elements. With 0 or -1 neither output is written and
// nothing is left to free.
long _oxl_generic_read_minisymbols(oxl *abfd, bool dynamic, void **minisymsp, unsigned int *sizep)
{
  const oxl_target *t = abfd->target;
  long storage = dynamic ? t->get_dynamic_symtab_upper_bound(abfd) : t->get_symtab_upper_bound(abfd);
  // The target's own error is replaced, so callers see oxl_error_no_symbols for each way this
  // reader fails.
  if (storage < 0) {
    oxl_set_error(oxl_error_no_symbols);
    return -1;
  }
  if (storage == 0)
    return 0;
  auto **syms = static_cast<asymbol **>(oxl_malloc(static_cast<oxl_size_type>(storage)));
  if (syms == nullptr) {
    oxl_set_error(oxl_error_no_symbols);
    return -1;
  }
  long count = dynamic ? t->canonicalize_dynamic_symtab(abfd, syms) : t->canonicalize_symtab(abfd, syms);
  if (count < 0) {
    free(syms);
    oxl_set_error(oxl_error_no_symbols);
    return -1;
  }
  if (count == 0) {
    free(syms);
    return 0;
  }
  *minisymsp = syms;
  *sizep = sizeof(asymbol *);
  return count;
}

// The argument points at an element of the array from _oxl_generic_read_minisymbols, so one
// dereference gives the symbol and the spare symbol argument is not needed.
asymbol *_oxl_generic_minisymbol_to_symbol(oxl *, bool, const void *minisym, asymbol *)
{
  return *static_cast<asymbol *const *>(minisym);
}

// Compares the first eight bytes of two entries as integers in host byte order. memcpy allows
// entries that are not aligned, and comparing avoids a 64-bit difference being cut down to int
// with the wrong sign.
int cmpindexentry(const void *a, const void *b)
{
  uint64_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

// ---- Slots of targets without symbols ---------------------------------------------

long _oxl_nosymbols_canonicalize_symtab(oxl *, asymbol **)
{
  return 0;
}
void _oxl_nosymbols_print_symbol(oxl *, FILE *, asymbol *, oxl_print_symbol_type) {}
void _oxl_nosymbols_get_symbol_info(oxl *, asymbol *, symbol_info *) {}

const char *_oxl_nosymbols_get_symbol_version_string(oxl *abfd, asymbol *, bool *)
{
  return static_cast<const char *>(_oxl_ptr_oxl_null_error(abfd));
}

bool _oxl_nosymbols_oxl_is_local_label_name(oxl *, const char *)
{
  return false;
}

alent *_oxl_nosymbols_get_lineno(oxl *abfd, asymbol *)
{
  return static_cast<alent *>(_oxl_ptr_oxl_null_error(abfd));
}

bool _oxl_nosymbols_find_nearest_line(oxl *abfd, asymbol **, asection *, oxl_vma, const char **, const char **,
                                      unsigned int *, unsigned int *)
{
  return _oxl_bool_oxl_false_error(abfd);
}

bool _oxl_nosymbols_find_line(oxl *abfd, asymbol **, asymbol *, const char **, unsigned int *)
{
  return _oxl_bool_oxl_false_error(abfd);
}

bool _oxl_nosymbols_find_inliner_info(oxl *abfd, const char **, const char **, unsigned int *)
{
  return _oxl_bool_oxl_false_error(abfd);
}

asymbol *_oxl_nosymbols_oxl_make_debug_symbol(oxl *abfd, void *, unsigned long)
{
  return static_cast<asymbol *>(_oxl_ptr_oxl_null_error(abfd));
}

// Fails with -1, whereas _oxl_nosymbols_canonicalize_symtab reports an empty table with 0.
long _oxl_nosymbols_read_minisymbols(oxl *abfd, bool, void **, unsigned int *)
{
  return _oxl_long_oxl_n1_error(abfd);
}

asymbol *_oxl_nosymbols_minisymbol_to_symbol(oxl *abfd, bool, const void *, asymbol *)
{
  return static_cast<asymbol *>(_oxl_ptr_oxl_null_error(abfd));
}

long _oxl_nodynamic_canonicalize_dynamic_symtab(oxl *abfd, asymbol **)
{
  return _oxl_long_oxl_n1_error(abfd);
}

long _oxl_nodynamic_get_synthetic_symtab(oxl *abfd, long, asymbol **, long, asymbol **, asymbol **ret)
{
  // The caller may free what it gets back whatever the answer.
  if (ret != nullptr)
    *ret = nullptr;
  return _oxl_long_oxl_n1_error(abfd);
}
