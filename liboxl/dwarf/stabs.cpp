// Nearest line from stabs (sections .stab and .stabstr).
//
// .stab is an array of 12-byte entries: string offset (4), type (1),
// other (1), description (2), value (4).  Strings live in .stabstr, in one
// block per unit; a type-0 entry opens a unit and records the size of its
// string block.  N_SO names the source file (two in a row: directory, then
// file; an empty name ends the file), N_SOL an included file, N_FUN a
// function, and N_SLINE/N_DSLINE/N_BSLINE carry a line number in their
// description with an address (relative to the function when there is
// one).  The index holds one entry per function, plus one per file without
// functions, sorted by address; a lookup finds its entry and scans the
// stab entries up to the next entry's.

#include "oxl-dwarf.h"
#include "oxl-internal.h"
#include "oxl-reloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// One entry of .stab, in the data byte order.
struct stab_record {
  unsigned char strx[4];  // the string's offset in its unit's block
  unsigned char type[1];
  unsigned char other[1];
  unsigned char desc[2];  // the line number of a line entry
  unsigned char value[4];
};
constexpr size_t STABSIZE = sizeof(stab_record);
static_assert(STABSIZE == 12);

enum : unsigned char {
  N_FUN = 0x24,
  N_SLINE = 0x44,
  N_DSLINE = 0x46,
  N_BSLINE = 0x48,
  N_SO = 0x64,
  N_SOL = 0x84,
};

struct indexentry {
  oxl_vma val;
  oxl_byte *stab;
  oxl_byte *str;
  const char *directory_name;
  const char *file_name;
  char *function_name;
};

struct stab_find_info {
  asection *stabsec;
  asection *strsec;
  oxl_byte *stabs;
  oxl_byte *strs;
  oxl_size_type stabsize;
  oxl_size_type strsize;
  indexentry *indextable;
  int indextablesize;  // with the end marker
  char *filename;      // the joined name returned last
};

oxl_size_type section_bytes(const asection *sec)
{
  const oxl_size_type rawsize = oxl_section_rawsize(sec);
  return rawsize != 0 ? rawsize : sec->size;
}

// A string of the current block; null when the offset leaves .stabstr.
char *stab_string(stab_find_info *info, oxl_byte *block, uint64_t strx)
{
  oxl_size_type block_off = static_cast<oxl_size_type>(block - info->strs);
  if (block_off > info->strsize || strx >= info->strsize - block_off)
    return nullptr;
  return reinterpret_cast<char *>(block + strx);
}

bool relocate_stabs(oxl *abfd, stab_find_info *info, asymbol **symbols)
{
  long reloc_size = oxl_get_reloc_upper_bound(abfd, info->stabsec);
  if (reloc_size < 0)
    return false;
  if (reloc_size == 0)
    return true;
  auto **relocs = static_cast<reloc_entry **>(oxl_malloc(static_cast<oxl_size_type>(reloc_size)));
  if (relocs == nullptr)
    return false;
  long count = oxl_canonicalize_reloc(abfd, info->stabsec, relocs, symbols);
  if (count < 0) {
    free(relocs);
    return false;
  }
  for (long i = 0; i < count; i++) {
    reloc_entry *r = relocs[i];
    reloc_howto *h = r->howto;
    if (h != nullptr && h->dst_mask == 0)
      continue;
    if (h == nullptr || h->rightshift != 0 || h->size != 2 || h->bitsize != 32 || h->pc_relative || h->bitpos != 0 ||
        h->dst_mask != 0xffffffff || r->address > info->stabsize || info->stabsize - r->address < 4 ||
        r->sym_ptr_ptr == nullptr || *r->sym_ptr_ptr == nullptr) {
      _oxl_error_handler("unsupported .stab relocation");
      oxl_set_error(oxl_error_invalid_operation);
      free(relocs);
      return false;
    }
    asymbol *sym = *r->sym_ptr_ptr;
    oxl_byte *field = info->stabs + r->address;
    uint64_t val = oxl_data_reader(abfd, field, 4).u32();
    val = (val & h->src_mask) + sym->value + (sym->section != nullptr ? sym->section->vma : 0) + r->addend;
    oxl_put_32(abfd, val, field);
  }
  free(relocs);
  return true;
}

// The record an index entry points at.
const stab_record *record_at(const oxl_byte *stab)
{
  return reinterpret_cast<const stab_record *>(stab);
}

// One walk over the entries, shared by counting and filling so that both
// agree on the number of index entries.  With table null it only counts.
int walk_stabs(oxl *abfd, stab_find_info *info, indexentry *table, int limit)
{
  byte_reader entries = oxl_data_reader(abfd, info->stabs, info->stabsize);
  oxl_byte *stab_end = info->stabs + info->stabsize;
  oxl_byte *str = info->strs;
  oxl_size_type next_block = 0;
  const char *directory_name = nullptr;
  const char *file_name = nullptr;
  oxl_byte *pending = nullptr;  // N_SO of a file without a function yet
  oxl_byte *pending_str = nullptr;
  int n = 0;
  auto add = [&](oxl_vma val, oxl_byte *stab, oxl_byte *blk, char *function_name) {
    if (table != nullptr)
      table[n] = {val, stab, blk, directory_name, file_name, function_name};
    n++;
  };

  // The size is a whole number of entries.
  while (!entries.at_end() && (table == nullptr || n < limit)) {
    oxl_byte *stab = info->stabs + entries.pos;
    const stab_record *rec = entries.record<stab_record>();
    uint64_t strx = entries.field(rec->strx);
    switch (entries.field(rec->type)) {
    case 0:
      if (next_block <= info->strsize - static_cast<oxl_size_type>(str - info->strs))
        str += next_block;
      next_block = entries.field(rec->value);
      break;
    case N_SO: {
      if (pending != nullptr) {
        add(entries.field(record_at(pending)->value), pending, pending_str, nullptr);
        if (table != nullptr && n >= limit)
          break;
      }
      directory_name = nullptr;
      const char *name = stab_string(info, str, strx);
      if (name == nullptr || *name == 0) {
        file_name = nullptr;
        pending = nullptr;
      } else {
        pending = stab;
        pending_str = str;
        file_name = name;
        // A directory and then the file, in two entries.
        byte_reader next = entries;
        const stab_record *file = next.record<stab_record>();
        if (file != nullptr && next.field(file->type) == N_SO) {
          entries = next;
          directory_name = file_name;
          file_name = stab_string(info, str, entries.field(file->strx));
        }
      }
      break;
    }
    case N_SOL:
      file_name = stab_string(info, str, strx);
      break;
    case N_FUN: {
      char *name = stab_string(info, str, strx);
      if (name != nullptr && *name != 0) {
        add(entries.field(rec->value), stab, str, name);
        pending = nullptr;
      }
      break;
    }
    default:
      break;
    }
  }
  if (pending != nullptr && (table == nullptr || n < limit))
    add(entries.field(record_at(pending)->value), pending, pending_str, nullptr);
  if (table != nullptr) {
    directory_name = file_name = nullptr;
    table[n] = {~static_cast<oxl_vma>(0), stab_end, str, nullptr, nullptr, nullptr};
  }
  return n;
}

bool build_index(oxl *abfd, asymbol **symbols, stab_find_info *info, bool *stored, void **pinfo)
{
  oxl_size_type stabsize = section_bytes(info->stabsec) / STABSIZE * STABSIZE;
  oxl_size_type strsize = section_bytes(info->strsec);
  if (!oxl_section_fits_file(abfd, info->stabsec, stabsize) || !oxl_section_fits_file(abfd, info->strsec, strsize)) {
    oxl_set_error(oxl_error_file_truncated);
    return false;
  }
  info->stabs = static_cast<oxl_byte *>(oxl_alloc(abfd, stabsize + 1));
  info->strs = static_cast<oxl_byte *>(oxl_alloc(abfd, strsize + 1));
  if (info->stabs == nullptr || info->strs == nullptr)
    return false;
  if (!oxl_get_section_contents(abfd, info->stabsec, info->stabs, 0, stabsize) ||
      !oxl_get_section_contents(abfd, info->strsec, info->strs, 0, strsize))
    return false;
  info->stabsize = stabsize;
  info->strsize = strsize;
  // Every string then ends inside the buffer.
  if (strsize != 0)
    info->strs[strsize - 1] = 0;
  info->strs[strsize] = 0;
  if ((info->stabsec->flags & OXL_SEC_RELOC) != 0 && !relocate_stabs(abfd, info, symbols))
    return false;

  int count = walk_stabs(abfd, info, nullptr, 0);
  if (count == 0)
    return true;  // nothing to index; not stored, so the next call reads again
  auto *table = static_cast<indexentry *>(oxl_alloc2(abfd, static_cast<oxl_size_type>(count) + 1, sizeof(indexentry)));
  if (table == nullptr)
    return false;
  int n = walk_stabs(abfd, info, table, count);
  std::sort(table, table + n, [](const indexentry &a, const indexentry &b) { return a.val < b.val; });
  info->indextable = table;
  info->indextablesize = n + 1;
  *pinfo = info;
  *stored = true;
  return true;
}

}  // namespace

bool _oxl_stab_section_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset, bool *pfound,
                                         const char **pfilename, const char **pfnname, unsigned int *pline,
                                         void **pinfo)
{
  *pfound = false;
  *pfilename = abfd->filename;
  *pfnname = nullptr;
  *pline = 0;

  auto *info = static_cast<stab_find_info *>(*pinfo);
  if (info != nullptr) {
    if (info->stabsec == nullptr || info->strsec == nullptr)
      return true;
  } else {
    info = static_cast<stab_find_info *>(oxl_zalloc(abfd, sizeof(stab_find_info)));
    if (info == nullptr)
      return false;
    info->stabsec = oxl_get_section_by_name(abfd, ".stab");
    info->strsec = oxl_get_section_by_name(abfd, ".stabstr");
    if (info->stabsec == nullptr || info->strsec == nullptr) {
      info->stabsec = oxl_get_section_by_name(abfd, "$SLEUTH_SYMBOLS$");
      info->strsec = oxl_get_section_by_name(abfd, "$SLEUTH_STRINGS$");
    }
    if (info->stabsec == nullptr || info->strsec == nullptr) {
      info->stabsec = info->strsec = nullptr;
      *pinfo = info;
      return true;
    }
    bool stored = false;
    if (!build_index(abfd, symbols, info, &stored, pinfo))
      return false;
    if (!stored)
      return true;
  }

  offset += section->vma;
  // Each lookup starts from its own index entry: resuming after the line
  // an earlier lookup found could give another line when a function's
  // line entries do not rise with their addresses.
  indexentry *indexentry = nullptr;
  int low = 0, high = info->indextablesize - 1;
  while (low != high) {
    int mid = (high + low) / 2;
    if (offset >= info->indextable[mid].val && offset < info->indextable[mid + 1].val) {
      indexentry = &info->indextable[mid];
      break;
    }
    if (info->indextable[mid].val > offset)
      high = mid;
    else
      low = mid + 1;
  }
  if (indexentry == nullptr)
    return true;
  oxl_byte *stab = indexentry->stab + STABSIZE;
  const char *file_name = indexentry->file_name;

  const char *directory_name = indexentry->directory_name;
  oxl_byte *str = indexentry->str;
  bool saw_line = false, saw_func = false, done = false;
  // The entries from here up to the next index entry's.
  byte_reader entries = oxl_data_reader(abfd, info->stabs, info->stabsize).until((indexentry + 1)->stab - info->stabs);
  entries.seek(static_cast<size_t>(stab - info->stabs));
  for (const stab_record *rec; !done && (rec = entries.record<stab_record>()) != nullptr;) {
    stab = info->stabs + (entries.pos - STABSIZE);
    switch (entries.field(rec->type)) {
    case N_SOL:
      if (entries.field(rec->value) <= offset) {
        file_name = stab_string(info, str, entries.field(rec->strx));
        *pline = 0;
      }
      break;
    case N_SLINE:
    case N_DSLINE:
    case N_BSLINE: {
      oxl_vma val = entries.field(rec->value) + (indexentry->function_name != nullptr ? indexentry->val : 0);
      if (!saw_line || val <= offset)
        *pline = static_cast<unsigned int>(entries.field(rec->desc));
      if (val > offset)
        done = true;
      saw_line = true;
      break;
    }
    case N_FUN:
    case N_SO:
      if (saw_func || saw_line)
        done = true;
      saw_func = true;
      break;
    default:
      break;
    }
  }

  *pfound = true;
  if (file_name == nullptr || file_name[0] == '/' || directory_name == nullptr) {
    *pfilename = file_name;
  } else {
    size_t dirlen = strlen(directory_name);
    if (info->filename == nullptr || strncmp(info->filename, directory_name, dirlen) != 0 ||
        strcmp(info->filename + dirlen, file_name) != 0) {
      size_t len = dirlen + strlen(file_name) + 1;
      info->filename = static_cast<char *>(oxl_alloc(abfd, len));
      if (info->filename == nullptr)
        return false;
      memcpy(info->filename, directory_name, dirlen);
      strcpy(info->filename + dirlen, file_name);
    }
    *pfilename = info->filename;
  }
  if (indexentry->function_name != nullptr) {
    char *colon = strchr(indexentry->function_name, ':');
    if (colon != nullptr)
      *colon = 0;
    *pfnname = indexentry->function_name;
  }
  return true;
}
