// ELF symbol tables as generic symbols.
//
// A symbol table (SHT_SYMTAB, or SHT_DYNSYM for the dynamic one) is an
// array of 16-byte records whose first entry is the null symbol; names
// live in the string table that the header's sh_link names.  Section
// indices that do not fit 16 bits are in a parallel SHT_SYMTAB_SHNDX
// table of 32-bit words.  Each record after the null one becomes an
// elf_symbol: a generic asymbol (section-relative value, flags from the
// binding and type) followed by the record it was read from and, for
// dynamic symbols, the version index from the versym table.

#include "elf-external.h"
#include "elf-oxl.h"

#include <trove/safe-ctype.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The SYMTAB_SHNDX table that extends a symbol table, if any.
const elf_internal_shdr *shndx_for(oxl *abfd, const elf_internal_shdr *symtab_hdr)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const unsigned int num = elf_numsections(abfd);
  // An index table belongs to the symbol table its sh_link names. Headers are compared by address,
  // so a caller must pass the header the section array points to, not a copy. The bound on sh_link
  // guards the array access.
  for (elf_section_list *e = tdata->symtab_shndx_list; e != nullptr; e = e->next)
    if (e->hdr.sh_link < num && elf_elfsections(abfd)[e->hdr.sh_link] == symtab_hdr)
      return &e->hdr;
  // With no matching link, the first listed index table serves the main symbol table; any other
  // table gets none.
  if (symtab_hdr == &tdata->symtab_hdr && tdata->symtab_shndx_list != nullptr)
    return &tdata->symtab_shndx_list->hdr;
  return nullptr;
}

constexpr size_t SHNDX_SIZE = sizeof(elf_external_sym_shndx);
// With eight-byte pointers the largest count upper_bound_of accepts, 2^60 - 2, needs 2^63 - 16
// bytes, which still fits a signed 64-bit long.
constexpr oxl_size_type MAX_SYMBOLS = (static_cast<oxl_size_type>(1) << 60) - 1;

// Gives the bytes for a null-terminated pointer array. The null record yields no symbol, so its
// slot holds the terminator: 5 records give 4 symbols and 5 slots. An empty table still needs one
// slot.
long upper_bound_of(oxl *abfd, const elf_internal_shdr *hdr)
{
  const unsigned int symsize = get_elf_backend_data(abfd)->s->sizeof_sym;
  const oxl_size_type n = hdr->sh_size / symsize;
  if (n >= MAX_SYMBOLS) {
    oxl_set_error(oxl_error_file_too_big);
    return -1;
  }
  // A table that cannot lie in the file is not worth an array.
  if (n != 0 && !oxl_file_range_ok(abfd, hdr->sh_offset, n * symsize))
    return -1;
  return static_cast<long>((n == 0 ? 1 : n) * sizeof(asymbol *));
}

}  // namespace

// The cast holds because the table reader makes each asymbol as the first part of an elf_symbol.
// The test looks at the symbol's own owner, so symbols of other formats and synthetic ones give
// null.
elf_symbol *elf_symbol_from(asymbol *sym)
{
  if (sym == nullptr || sym->owner == nullptr || (sym->flags & OXL_SYM_SYNTHETIC) != 0 ||
      sym->owner->target == nullptr || sym->owner->target->flavour != OXL_FLAVOUR_ELF ||
      sym->owner->format_data == nullptr)
    return nullptr;
  return reinterpret_cast<elf_symbol *>(sym);
}

// Reads symcount records starting at record symoffset. A buffer passed as null is allocated here;
// if intsym_buf is null the result is a heap array that the caller must free. A zero symcount
// returns intsym_buf unchanged, so null is then no error. On failure the result is null, and a
// caller's buffer may be partly filled.
elf_internal_sym *oxl_elf_get_elf_syms(oxl *abfd, elf_internal_shdr *symtab_hdr, size_t symcount, size_t symoffset,
                                       elf_internal_sym *intsym_buf, void *extsym_buf, oxl_byte *extshndx_buf)
{
  if (oxl_get_flavour(abfd) != OXL_FLAVOUR_ELF)
    _oxl_abort(__FILE__, __LINE__, "oxl_elf_get_elf_syms");
  if (symcount == 0)
    return intsym_buf;

  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const size_t symsize = bed->s->sizeof_sym;
  // Dividing the limit, rather than multiplying the counts, keeps the test itself from
  // overflowing. Past it, both byte products below are at most 2^60 - 1.
  if (symcount > MAX_SYMBOLS / symsize || symoffset > MAX_SYMBOLS / symsize) {
    oxl_set_error(oxl_error_file_too_big);
    return nullptr;
  }

  const file_ptr pos = symtab_hdr->sh_offset + static_cast<file_ptr>(symoffset * symsize);
  const oxl_size_type amt = static_cast<oxl_size_type>(symcount) * symsize;
  if (!oxl_file_range_ok(abfd, pos, amt))
    return nullptr;

  oxl_heap_bytes own_shndx;
  oxl_byte *shndx = nullptr;
  const elf_internal_shdr *shndx_hdr = shndx_for(abfd, symtab_hdr);
  if (shndx_hdr != nullptr && shndx_hdr->sh_size != 0) {
    // The index table runs parallel to the symbols, so the same first record and count apply at
    // four bytes each: symbol 10 has its word at byte 40.
    const file_ptr spos = shndx_hdr->sh_offset + static_cast<file_ptr>(symoffset * SHNDX_SIZE);
    const oxl_size_type samt = static_cast<oxl_size_type>(symcount) * SHNDX_SIZE;
    shndx = extshndx_buf;
    if (shndx == nullptr) {
      // The range is checked before the allocation, so a corrupt count fails here and does not ask
      // for a huge block.
      if (!oxl_file_range_ok(abfd, spos, samt))
        return nullptr;
      own_shndx.reset(static_cast<oxl_byte *>(oxl_malloc(samt)));
      if (!own_shndx)
        return nullptr;
      shndx = own_shndx.get();
    }
    if (!oxl_read_file_range(abfd, spos, shndx, samt))
      return nullptr;
  }

  // The records are swapped in place when the file's window holds them
  // (a small object is held whole); the index section is read first, as
  // its read may move the window.
  oxl_heap_bytes own_ext;
  const oxl_byte *ext = oxl_view_held_range(abfd, pos, amt);
  if (ext == nullptr) {
    // The caller's buffer is used only on this path. When the window already holds the records it
    // stays untouched, so callers must not expect the raw bytes in it.
    auto *buf = static_cast<oxl_byte *>(extsym_buf);
    if (buf == nullptr) {
      own_ext.reset(static_cast<oxl_byte *>(oxl_malloc(amt)));
      if (!own_ext)
        return nullptr;
      buf = own_ext.get();
    }
    if (!oxl_read_file_range(abfd, pos, buf, amt))
      return nullptr;
    ext = buf;
  }

  elf_internal_sym *out = intsym_buf;
  oxl_heap_ptr<elf_internal_sym[]> own_int;
  if (out == nullptr) {
    // The owner frees the array if a record fails to convert below; release() hands it to the
    // caller once all have succeeded.
    own_int.reset(static_cast<elf_internal_sym *>(oxl_malloc2(symcount, sizeof(elf_internal_sym))));
    if (!own_int)
      return nullptr;
    out = own_int.get();
  }
  // Both arrays hold symcount records, as read above: a record's place
  // needs no check of its own.
  const auto swap_in = bed->s->swap_symbol_in;
  for (size_t i = 0; i < symcount; i++) {
    const oxl_byte *index = shndx != nullptr ? shndx + i * SHNDX_SIZE : nullptr;
    if (!swap_in(abfd, ext + i * symsize, index, &out[i])) {
      // The message gives the number within the whole table, not within this batch: the third
      // record of a read from 100 is symbol 102.
      _oxl_error_handler("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section", abfd,
                         static_cast<unsigned long>(symoffset + i));
      oxl_set_error(oxl_error_bad_value);
      return nullptr;
    }
  }
  own_int.release();
  return out;
}

// The result is never a null pointer: a name that cannot be read comes back as "(null)". An empty
// name is replaced by that of sym_sec, if one is given.
const char *oxl_elf_sym_name(oxl *abfd, elf_internal_shdr *symtab_hdr, elf_internal_sym *isym, asection *sym_sec)
{
  uint64_t iname = isym->st_name;
  unsigned int shindex = symtab_hdr->sh_link;
  // A section symbol without a name of its own is named by its section.
  if (iname == 0 && ELF_ST_TYPE(isym->st_info) == STT_SECTION && isym->st_shndx < elf_numsections(abfd)) {
    // The offset and the string table must change together, as sh_name is an offset into the
    // section name table, not into the one the symbol table links to.
    iname = elf_elfsections(abfd)[isym->st_shndx]->sh_name;
    shindex = elf_elfheader(abfd)->e_shstrndx;
  }
  // The offset is held in 64 bits so that one too large for the lookup is refused before the cast
  // could cut it down to a wrong but valid offset.
  const char *name =
      iname > UINT32_MAX ? nullptr : oxl_elf_string_from_elf_section(abfd, shindex, static_cast<unsigned int>(iname));
  if (name == nullptr)
    return "(null)";
  if (sym_sec != nullptr && *name == '\0')
    return sym_sec->name;
  return name;
}

// Builds the generic symbols of one table and returns their number without the null record, or -1
// on failure. A null symptrs only builds and counts; otherwise it needs one slot more than that
// number, as the upper bound functions provide.
long oxl_elf32_slurp_symbol_table(oxl *abfd, asymbol **symptrs, bool dynamic)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  // A file without dynamic tables has no dynamic symbols.
  elf_internal_shdr none{};
  elf_internal_shdr *hdr = !dynamic                     ? &tdata->symtab_hdr
                           : tdata->dyn_hdrs != nullptr ? &tdata->dyn_hdrs->dynsymtab_hdr
                                                        : &none;
  const oxl_size_type symcount = hdr->sh_size / bed->s->sizeof_sym;

  oxl_heap_bytes versyms;
  if (dynamic) {
    // Version definitions and references are read only if the file has them and they are not
    // loaded yet.
    if ((tdata->dynverdef_section != 0 && tdata->verdef == nullptr) ||
        (tdata->dynverref_section != 0 && tdata->verref == nullptr)) {
      if (!_oxl_elf_slurp_version_tables(abfd, false))
        return -1;
    }
    if (tdata->dynversym_section != 0 && symcount != 0) {
      const elf_internal_shdr *vhdr = &tdata->dyn_hdrs->dynversym_hdr;
      const oxl_size_type versions = vhdr->sh_size / sizeof(elf_external_versym);
      // Version entries are looked up by symbol number, so a table of another length cannot be
      // matched. It is reported and ignored: the symbols are still read, with their version left
      // at zero.
      if (versions != symcount) {
        _oxl_error_handler("%pB: version count (%ld) does not match symbol count (%ld)", abfd,
                           static_cast<long>(versions), static_cast<long>(symcount));
      } else {
        versyms.reset(oxl_malloc_file_range(abfd, vhdr->sh_offset, vhdr->sh_size));
        if (!versyms)
          return -1;
      }
    }
  }

  long made = 0;
  elf_symbol *symbase = nullptr;
  if (symcount != 0) {
    oxl_heap_ptr<elf_internal_sym[]> isyms(
        oxl_elf_get_elf_syms(abfd, hdr, static_cast<size_t>(symcount), 0, nullptr, nullptr, nullptr));
    if (!isyms)
      return -1;
    // The null record gets no elf_symbol. A table with nothing else would ask for zero elements,
    // so at least one is allocated and null can only mean failure.
    symbase = static_cast<elf_symbol *>(oxl_zalloc2(abfd, symcount - 1 == 0 ? 1 : symcount - 1, sizeof(elf_symbol)));
    if (symbase == nullptr)
      return -1;

    const bool section_relative = (abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0;
    for (oxl_size_type i = 1; i < symcount; i++) {
      elf_internal_sym *isym = &isyms[i];
      // Record i becomes symbol i - 1, while the version table below keeps an entry for the null
      // record and is read at i.
      elf_symbol *sym = &symbase[i - 1];
      sym->internal_elf_sym = *isym;
      sym->symbol.owner = abfd;
      sym->symbol.name = oxl_elf_sym_name(abfd, hdr, isym, nullptr);
      sym->symbol.value = isym->st_value;

      const unsigned int shndx = isym->st_shndx;
      asection *sec;
      if (shndx == SHN_UNDEF) {
        sec = oxl_und_section_ptr;
      } else if (shndx == SHN_ABS) {
        sec = oxl_abs_section_ptr;
      } else if (shndx == SHN_COMMON) {
        sec = oxl_com_section_ptr;
        if ((abfd->flags & OXL_FILE_PLUGIN) != 0) {
          // A plugin's commons stay in a section of their own.
          sec = oxl_get_section_by_name(abfd, "COMMON");
          if (sec == nullptr)
            sec = oxl_make_section_with_flags(abfd, "COMMON",
                                              OXL_SEC_ALLOC | OXL_SEC_IS_COMMON | OXL_SEC_KEEP | OXL_SEC_EXCLUDE);
          if (sec == nullptr)
            return -1;
        }
        // The alignment in st_value is dropped: a common's value is its size.
        sym->symbol.value = isym->st_size;
      } else {
        sec = oxl_section_from_elf_index(abfd, shndx);
        // An index with no generic section behind it falls back to the absolute section;
        // ignore_section_sym later recognizes section symbols that ended up this way.
        if (sec == nullptr)
          sec = oxl_abs_section_ptr;
      }
      sym->symbol.section = sec;
      // Executables and shared objects store addresses, relocatable files section offsets. An
      // address of 0x401050 in a section at 0x401000 becomes 0x50.
      if (section_relative)
        sym->symbol.value -= sec->vma;

      flagword flags = 0;
      switch (ELF_ST_BIND(isym->st_info)) {
      case STB_LOCAL:
        flags |= OXL_SYM_LOCAL;
        break;
      case STB_GLOBAL:
        // Undefined and common globals get no global flag; sym_is_global knows them by their
        // section instead.
        if (shndx != SHN_UNDEF && shndx != SHN_COMMON)
          flags |= OXL_SYM_GLOBAL;
        break;
      case STB_WEAK:
        flags |= OXL_SYM_WEAK;
        break;
      case STB_ZUN_UNIQUE:
        flags |= OXL_SYM_UNIQUE;
        break;
      default:
        break;
      }
      switch (ELF_ST_TYPE(isym->st_info)) {
      case STT_OBJECT:
        flags |= OXL_SYM_OBJECT;
        break;
      case STT_FUNC:
        flags |= OXL_SYM_FUNCTION;
        break;
      case STT_SECTION:
        flags |= OXL_SYM_SECTION_SYM | OXL_SYM_DEBUGGING;
        break;
      case STT_FILE:
        flags |= OXL_SYM_FILE | OXL_SYM_DEBUGGING;
        break;
      case STT_COMMON:
        flags |= OXL_SYM_ELF_COMMON | OXL_SYM_OBJECT;
        break;
      case STT_TLS:
        flags |= OXL_SYM_THREAD_LOCAL;
        break;
      case STT_RELC:
        flags |= OXL_SYM_RELC;
        break;
      case STT_SRELC:
        flags |= OXL_SYM_SRELC;
        break;
      case STT_ZUN_IFUNC:
        flags |= OXL_SYM_INDIRECT_FUNCTION;
        break;
      default:
        break;
      }
      if (dynamic)
        flags |= OXL_SYM_DYNAMIC;
      sym->symbol.flags = flags;

      if (versyms) {
        elf_internal_versym iversym;
        _oxl_elf_swap_versym_in(abfd, versyms.get() + i * sizeof(elf_external_versym), &iversym);
        sym->version = iversym.vs_vers;
      }
      // The back end's hook runs after the section, value, flags and version are set, so it can
      // adjust the finished symbol.
      if (bed->symbol_processing != nullptr)
        bed->symbol_processing(abfd, &sym->symbol);
    }
    made = static_cast<long>(symcount - 1);
    if (bed->symbol_table_processing != nullptr)
      bed->symbol_table_processing(abfd, symbase, static_cast<unsigned int>(symcount));
  }

  if (symptrs != nullptr) {
    for (long i = 0; i < made; i++)
      symptrs[i] = &symbase[i].symbol;
    symptrs[made] = nullptr;
  }
  return made;
}

long _oxl_elf_get_symtab_upper_bound(oxl *abfd)
{
  return upper_bound_of(abfd, &elf_tdata(abfd)->symtab_hdr);
}

long _oxl_elf_get_dynamic_symtab_upper_bound(oxl *abfd)
{
  // Asking for dynamic symbols where there are none is an error, not an empty table. The test also
  // has to come before dyn_hdrs is used.
  if (elf_tdata(abfd)->dynsymtab_section == 0) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }
  return upper_bound_of(abfd, &elf_tdata(abfd)->dyn_hdrs->dynsymtab_hdr);
}

long _oxl_elf_canonicalize_symtab(oxl *abfd, asymbol **location)
{
  long count = get_elf_backend_data(abfd)->s->slurp_symbol_table(abfd, location, false);
  // The handle's count changes only on success, so a failed read keeps the earlier one.
  if (count >= 0)
    abfd->symcount = static_cast<unsigned int>(count);
  return count;
}

long _oxl_elf_canonicalize_dynamic_symtab(oxl *abfd, asymbol **location)
{
  long count = get_elf_backend_data(abfd)->s->slurp_symbol_table(abfd, location, true);
  if (count >= 0)
    abfd->dynsymcount = static_cast<unsigned int>(count);
  return count;
}

void _oxl_elf_get_symbol_info(oxl *, asymbol *symbol, symbol_info *ret)
{
  oxl_symbol_info(symbol, ret);
}

// Calling this aborts. Source lines of ELF handles come from the nearest-line functions.
alent *_oxl_elf_get_lineno(oxl *, asymbol *)
{
  _oxl_abort(__FILE__, __LINE__, "_oxl_elf_get_lineno");
}

void oxl_elf_print_symbol(oxl *abfd, FILE *file, asymbol *symbol, oxl_print_symbol_type how)
{
  switch (how) {
  case OXL_PRINT_SYMBOL_NAME:
    fprintf(file, "%s", symbol->name != nullptr ? symbol->name : "");
    return;
  case OXL_PRINT_SYMBOL_MORE:
    fprintf(file, "elf ");
    oxl_fprintf_vma(abfd, file, symbol->value);
    fprintf(file, " %x", symbol->flags);
    return;
  case OXL_PRINT_SYMBOL_ALL:
    break;
  default:
    return;
  }

  const elf_backend_table *bed = get_elf_backend_data(abfd);
  // A back end may print the leading columns itself and return the name to end the line with. On
  // null the generic columns are printed here and the symbol's own name is used.
  const char *name = bed->print_symbol_all != nullptr ? bed->print_symbol_all(abfd, file, symbol) : nullptr;
  if (name == nullptr) {
    name = symbol->name;
    oxl_print_symbol_vandf(abfd, file, symbol);
  }
  fprintf(file, " %s\t", symbol->section != nullptr ? symbol->section->name : "(*none*)");

  const elf_symbol *esym = elf_symbol_from(symbol);
  // A common's alignment, or any other symbol's size.
  oxl_vma val = 0;
  if (esym != nullptr)
    val = symbol->section != nullptr && oxl_is_com_section(symbol->section) ? esym->internal_elf_sym.st_value
                                                                            : esym->internal_elf_sym.st_size;
  oxl_fprintf_vma(abfd, file, val);

  bool hidden = false;
  const char *version = is_elf_handle(abfd) ? _oxl_elf_get_symbol_version_string(abfd, symbol, &hidden) : nullptr;
  if (version != nullptr) {
    if (!hidden) {
      fprintf(file, "  %-11s", version);
    } else {
      // Hidden versions are put in parentheses and padded to the width of the visible form: "V1"
      // takes 5 characters here plus 8 spaces, 13 in all, as in the branch above.
      fprintf(file, " (%s)", version);
      for (size_t i = strlen(version); i < 10; i++)
        putc(' ', file);
    }
  }

  // The whole byte is compared, so a visibility combined with other bits is printed in hex. A
  // symbol without an ELF record counts as 0, so the default case can rely on esym.
  switch (esym != nullptr ? esym->internal_elf_sym.st_other : 0) {
  case 0:
    break;
  case STV_INTERNAL:
    fprintf(file, " .internal");
    break;
  case STV_HIDDEN:
    fprintf(file, " .hidden");
    break;
  case STV_PROTECTED:
    fprintf(file, " .protected");
    break;
  default:
    fprintf(file, " 0x%02x", static_cast<unsigned int>(esym->internal_elf_sym.st_other));
    break;
  }
  fprintf(file, " %s", name != nullptr ? name : "");
}

bool _oxl_elf_is_local_label_name(oxl *, const char *name)
{
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.'))
    return true;
  if (strncmp(name, "_.L_", 4) == 0)
    return true;
  // Assembler-made labels: L, a digit, then ^A (anything may follow) or
  // only digits and ^A / ^B markers.
  if (name[0] != 'L' || !ISDIGIT(name[1]))
    return false;
  // This accepts one digit directly followed by ^A, whatever comes after, which the loop below
  // would refuse if letters followed.
  if (name[2] == 1)
    return true;
  bool marker = false;
  for (const char *p = name + 2; *p != '\0'; p++) {
    if (*p == 1 || *p == 2)
      marker = true;
    else if (!ISDIGIT(*p))
      return false;
  }
  // Digits alone are not enough: "L12" followed by ^B and "3" is local, but a plain "L123" may be
  // a user's own name.
  return marker;
}

bool sym_is_global(oxl *abfd, asymbol *sym)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  // A back end's hook replaces the generic test entirely.
  if (bed->symbol_is_global != nullptr)
    return bed->symbol_is_global(abfd, sym);
  return (sym->flags & (OXL_SYM_GLOBAL | OXL_SYM_WEAK | OXL_SYM_UNIQUE)) != 0 ||
         (sym->section != nullptr && (oxl_is_und_section(sym->section) || oxl_is_com_section(sym->section)));
}

// Tells whether a section symbol should be left out of abfd's symbols. Symbols that are not
// section symbols, and null, are never ignored.
bool ignore_section_sym(oxl *abfd, asymbol *sym)
{
  if (sym == nullptr || (sym->flags & OXL_SYM_SECTION_SYM) == 0)
    return false;
  if (sym->section == nullptr)
    return true;
  const elf_symbol *esym = elf_symbol_from(sym);
  // The record named a section, but the reader found no generic section for it and used the
  // absolute one, so the symbol stands for nothing usable.
  if (esym != nullptr && is_elf_handle(sym->owner) && esym->internal_elf_sym.st_shndx != 0 &&
      oxl_is_abs_section(sym->section))
    return true;
  const asection *sec = sym->section;
  if (sec->owner == abfd || oxl_is_abs_section(sec))
    return false;
  // An input section's symbol can stand for the output section only if it lies at its start. One
  // placed at offset 0x40 would mark the wrong address and is ignored.
  if (oxl_output_section(sec) != nullptr && oxl_output_section(sec)->owner == abfd && oxl_output_offset(sec) == 0)
    return false;
  return true;
}

// Looks up a main table symbol through a cache of 32 slots chosen by the number modulo 32, so
// symbols 5 and 37 displace each other. The result points into the cache and holds only until
// another lookup refills that slot.
elf_internal_sym *oxl_sym_from_r_symndx(elf_sym_cache *cache, oxl *abfd, unsigned long symndx)
{
  const unsigned long ent = symndx % 32;
  if (cache->abfd != abfd || cache->indx[ent] != symndx) {
    elf_internal_shdr *symtab_hdr = &elf_tdata(abfd)->symtab_hdr;
    const unsigned int symsize = get_elf_backend_data(abfd)->s->sizeof_sym;
    if (symndx >= symtab_hdr->sh_size / symsize)
      return nullptr;
    oxl_byte esym[32];
    oxl_byte eshndx[4];
    elf_internal_sym isym;
    // One record is read into local buffers, whose size is checked first. As isym is local too, a
    // failed read leaves the cache as it was.
    if (symsize > sizeof esym || oxl_elf_get_elf_syms(abfd, symtab_hdr, 1, symndx, &isym, esym, eshndx) == nullptr)
      return nullptr;
    if (cache->abfd != abfd) {
      // Slots filled from another file would match by number alone, so all are reset to an
      // all-ones number before the cache changes to this file.
      memset(cache->indx, 0xff, sizeof cache->indx);
      cache->abfd = abfd;
    }
    cache->indx[ent] = symndx;
    cache->sym[ent] = isym;
  }
  return &cache->sym[ent];
}
