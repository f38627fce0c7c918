// The operations of the symbol, archive and link layers that the plain
// targets' slots hold, for as long as those layers are not part of the
// library: the generic symbol class, information, printing and
// minisymbols; the stubs of formats without symbols, archive maps,
// dynamic symbols or links; and refusals where a generic archive or link
// operation would do real work.

#include "plain.h"

#include <cstdlib>
#include <cstring>

namespace plain {

namespace {

// Section-name prefixes and their class letters, searched in order.
struct section_to_type {
  const char *prefix;
  char letter;
};
constexpr section_to_type stt[] = {
    {".bss", 'b'},     {"code", 't'},    {".data", 'd'},    {"*DEBUG*", 'N'},  {".debug", 'N'},
    {".drectve", 'i'}, {".edata", 'e'},  {".fini", 't'},    {".idata", 'i'},   {".init", 't'},
    {".pdata", 'p'},   {".rdata", 'r'},  {".rodata", 'r'},  {".sbss", 's'},    {".scommon", 'c'},
    {".sdata", 'g'},   {".text", 't'},   {"vars", 'd'},     {"zerovars", 'b'},
};
static_assert(sizeof stt / sizeof stt[0] == 19);

char coff_section_type(const char *name)
{
  for (const auto &t : stt)
    if (strncmp(name, t.prefix, strlen(t.prefix)) == 0)
      return t.letter;
  return '?';
}

char decode_section_type(const asection *section)
{
  if (section->flags & OXL_SEC_CODE)
    return 't';
  if (section->flags & OXL_SEC_DATA) {
    if (section->flags & OXL_SEC_READONLY)
      return 'r';
    if (section->flags & OXL_SEC_SMALL_DATA)
      return 'g';
    return 'd';
  }
  if ((section->flags & OXL_SEC_HAS_CONTENTS) == 0)
    return (section->flags & OXL_SEC_SMALL_DATA) ? 's' : 'b';
  if (section->flags & OXL_SEC_DEBUGGING)
    return 'N';
  if (section->flags & OXL_SEC_READONLY)
    return 'n';
  return '?';
}

}  // namespace

char decode_symclass(asymbol *symbol)
{
  const asection *sec = symbol->section;
  if (sec != nullptr) {
    if (oxl_is_com_section(sec))
      return 'C';
    if (oxl_is_und_section(sec)) {
      if (symbol->flags & OXL_SYM_WEAK)
        return (symbol->flags & OXL_SYM_OBJECT) ? 'v' : 'w';
      return 'U';
    }
    if (oxl_is_ind_section(sec))
      return 'I';
  }
  if (symbol->flags & OXL_SYM_INDIRECT_FUNCTION)
    return 'i';
  if (symbol->flags & OXL_SYM_WEAK)
    return (symbol->flags & OXL_SYM_OBJECT) ? 'V' : 'W';
  if (symbol->flags & OXL_SYM_UNIQUE)
    return 'u';
  if ((symbol->flags & (OXL_SYM_LOCAL | OXL_SYM_GLOBAL)) == 0)
    return '?';

  char c;
  if (sec != nullptr && oxl_is_abs_section(sec))
    c = 'a';
  else if (sec == nullptr)
    return '?';
  else {
    c = coff_section_type(sec->name != nullptr ? sec->name : "");
    if (c == '?')
      c = decode_section_type(sec);
  }
  if (symbol->flags & OXL_SYM_GLOBAL)
    c = static_cast<char>(TOUPPER(c));
  return c;
}

void symbol_info(asymbol *symbol, ::symbol_info *ret)
{
  ret->type = decode_symclass(symbol);
  if (ret->type == 'U' || ret->type == 'w' || ret->type == 'v')
    ret->value = 0;
  else
    ret->value = symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
  ret->name = symbol->name;
}

void get_symbol_info(oxl *, asymbol *symbol, ::symbol_info *ret) { symbol_info(symbol, ret); }

void print_symbol_vandf(oxl *abfd, FILE *file, asymbol *symbol)
{
  oxl_vma value = symbol->value;
  if (symbol->section != nullptr)
    value += symbol->section->vma;
  oxl_fprintf_vma(abfd, file, value);

  flagword f = symbol->flags;
  char scope = ' ';
  if ((f & OXL_SYM_LOCAL) && (f & OXL_SYM_GLOBAL))
    scope = '!';
  else if (f & OXL_SYM_LOCAL)
    scope = 'l';
  else if (f & OXL_SYM_GLOBAL)
    scope = 'g';
  else if (f & OXL_SYM_UNIQUE)
    scope = 'u';
  char ind = (f & OXL_SYM_INDIRECT) ? 'I' : (f & OXL_SYM_INDIRECT_FUNCTION) ? 'i' : ' ';
  char dbg = (f & OXL_SYM_DEBUGGING) ? 'd' : (f & OXL_SYM_DYNAMIC) ? 'D' : ' ';
  char kind = (f & OXL_SYM_FUNCTION) ? 'F' : (f & OXL_SYM_FILE) ? 'f' : (f & OXL_SYM_OBJECT) ? 'O' : ' ';
  fprintf(file, " %c%c%c%c%c%c%c", scope, (f & OXL_SYM_WEAK) ? 'w' : ' ', (f & OXL_SYM_CONSTRUCTOR) ? 'C' : ' ',
          (f & OXL_SYM_WARNING) ? 'W' : ' ', ind, dbg, kind);
}

bool is_local_label(oxl *abfd, asymbol *symbol)
{
  if ((symbol->flags & (OXL_SYM_GLOBAL | OXL_SYM_WEAK | OXL_SYM_SECTION_SYM | OXL_SYM_FILE)) != 0 ||
      symbol->name == nullptr)
    return false;
  return abfd->target->is_local_label_name(abfd, symbol->name);
}

asymbol *make_empty_symbol(oxl *abfd)
{
  auto *sym = static_cast<asymbol *>(oxl_zalloc(abfd, sizeof(asymbol)));
  if (sym != nullptr)
    sym->owner = abfd;
  return sym;
}

long read_minisymbols(oxl *abfd, bool dynamic, void **minisyms, unsigned int *size)
{
  long storage = dynamic ? abfd->target->get_dynamic_symtab_upper_bound(abfd)
                         : abfd->target->get_symtab_upper_bound(abfd);
  if (storage < 0) {
    oxl_set_error(oxl_error_no_symbols);
    return -1;
  }
  if (storage == 0)
    return 0;
  auto *syms = static_cast<asymbol **>(oxl_malloc(static_cast<oxl_size_type>(storage)));
  if (syms == nullptr) {
    oxl_set_error(oxl_error_no_symbols);
    return -1;
  }
  long count = dynamic ? abfd->target->canonicalize_dynamic_symtab(abfd, syms)
                       : abfd->target->canonicalize_symtab(abfd, syms);
  if (count <= 0) {
    free(syms);
    if (count < 0) {
      oxl_set_error(oxl_error_no_symbols);
      return -1;
    }
    return 0;
  }
  *minisyms = syms;
  *size = sizeof(asymbol *);
  return count;
}

asymbol *minisymbol_to_symbol(oxl *, bool, const void *minisym, asymbol *)
{
  return *static_cast<asymbol *const *>(minisym);
}

long nosymbols_canonicalize_symtab(oxl *, asymbol **) { return 0; }
void nosymbols_print_symbol(oxl *, FILE *, asymbol *, oxl_print_symbol_type) {}
void nosymbols_get_symbol_info(oxl *, asymbol *, ::symbol_info *) {}
bool nosymbols_is_local_label_name(oxl *, const char *) { return false; }

const char *nosymbols_get_symbol_version_string(oxl *, asymbol *, bool *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

alent *nosymbols_get_lineno(oxl *, asymbol *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

bool nosymbols_find_nearest_line(oxl *, asymbol **, asection *, oxl_vma, const char **, const char **,
                                 unsigned int *, unsigned int *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nosymbols_find_line(oxl *, asymbol **, asymbol *, const char **, unsigned int *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nosymbols_find_inliner_info(oxl *, const char **, const char **, unsigned int *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

asymbol *nosymbols_make_debug_symbol(oxl *, void *, unsigned long)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

long nosymbols_read_minisymbols(oxl *, bool, void **, unsigned int *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}

asymbol *nosymbols_minisymbol_to_symbol(oxl *, bool, const void *, asymbol *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

long nodynamic_canonicalize_dynamic_symtab(oxl *, asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}

long nodynamic_get_synthetic_symtab(oxl *, long, asymbol **, long, asymbol **, asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}

long nodynamic_canonicalize_dynamic_reloc(oxl *, reloc_entry **, asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}

reloc_howto *norelocs_reloc_type_lookup(oxl *, oxl_reloc_code_real)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

reloc_howto *norelocs_reloc_name_lookup(oxl *, const char *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

// ---- Archives ------------------------------------------------------------------

void *noarchive_read_ar_hdr(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

// ---- Links ---------------------------------------------------------------------

int nolink_sizeof_headers(oxl *, oxl_link_info *) { return 0; }

oxl_byte *generic_get_relocated_section_contents(oxl *, oxl_link_info *, oxl_link_order *, oxl_byte *, bool,
                                                 asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

bool generic_relax_section(oxl *, asection *, oxl_link_info *, bool *again)
{
  *again = false;
  return true;
}

oxl_link_hash_table *generic_link_hash_table_create(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

bool generic_link_add_symbols(oxl *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

void generic_link_just_syms(asection *, oxl_link_info *) {}
void generic_copy_link_hash_symbol_type(oxl *, oxl_link_hash_entry *, oxl_link_hash_entry *) {}

bool generic_final_link(oxl *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool generic_link_split_section(oxl *, asection *) { return false; }
bool generic_lookup_section_flags(oxl_link_info *, flag_info *, asection *) { return true; }
bool generic_section_already_linked(oxl *, asection *, oxl_link_info *) { return false; }
bool generic_define_common_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *) { return true; }
void generic_link_hide_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *) {}
oxl_link_hash_entry *generic_define_start_stop(oxl_link_info *, const char *, asection *) { return nullptr; }

bool nolink_relax_section(oxl *, asection *, oxl_link_info *, bool *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

oxl_byte *nolink_get_relocated_section_contents(oxl *, oxl_link_info *, oxl_link_order *, oxl_byte *, bool,
                                                asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

bool nolink_lookup_section_flags(oxl_link_info *, flag_info *, asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nolink_is_group_section(oxl *, const asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nolink_discard_group(oxl *, asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

oxl_link_hash_table *nolink_link_hash_table_create(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

void nolink_link_just_syms(asection *, oxl_link_info *) {}
void nolink_copy_link_hash_symbol_type(oxl *, oxl_link_hash_entry *, oxl_link_hash_entry *) {}

bool nolink_link_split_section(oxl *, asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nolink_section_already_linked(oxl *, asection *, oxl_link_info *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

bool nolink_define_common_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

oxl_link_hash_entry *nolink_define_start_stop(oxl_link_info *, const char *, asection *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

}  // namespace plain
