// Stabs of a link: every input .stabstr is replaced by one shared string
// section, every .stab entry's string index rewritten into it, and a
// header's include block met again with the same contents is reduced to
// one exclusion marker.  Entries of discarded functions and data can go
// too; offsets of an input .stab then map to the edited section.

#include "elflink-private.h"

#include <cstdlib>

namespace {

// Merges the stabs of a link in several passes that share a stabs_merge_state and one
// stab_section_info per .stab section. _oxl_link_section_stabs enters the strings and decides
// which entries go, _oxl_discard_section_stabs may drop more, and _oxl_write_section_stabs carries
// the decisions out on the contents. _oxl_write_stab_strings comes last, because it frees the
// string table that the section writer still measures. In between, _oxl_stab_section_offset maps
// input offsets to the edited section.
constexpr unsigned int STABSIZE = 12;
// Byte positions inside one entry: a 4-byte string index, a type byte, a 2-byte field at 6 and a
// 4-byte value at 8, which ends at 12.
constexpr unsigned int STRDXOFF = 0, TYPEOFF = 4, DESCOFF = 6, VALOFF = 8;
constexpr oxl_byte N_HDR = 0x00, N_FUN = 0x24, N_STSYM = 0x26, N_LCSYM = 0x28, N_BINCL = 0x82, N_EINCL = 0xa2,
                   N_EXCL = 0xc2;
// Stands in stridxs for an entry that is not written. The string table's failure value is the same
// all ones, so a failed add must be caught before it passes for a dropped entry.
constexpr oxl_size_type dropped = ~oxl_size_type{0};

// One distinct content of an include block: its characters, their number and their sum. Contents
// met under the same header name are chained through next.
struct stab_link_includes_totals {
  stab_link_includes_totals *next;
  uint64_t sum_chars;
  uint64_t num_chars;
  char *symb;
};

// Hash entry keyed by the header's name; totals leads to the contents seen under it so far.
struct stab_link_includes_entry {
  oxl_hash_entry root;
  stab_link_includes_totals *totals;
};

// A change to make at the start of an include block when the section is written: the type and
// value to store at the input offset.
struct stab_excl_list {
  stab_excl_list *next;
  oxl_size_type offset;
  oxl_vma val;
  int type;
};

struct stab_section_info {
  // Offsets in this list refer to the section before any entry is dropped.
  stab_excl_list *excls;
  // Bytes dropped before each entry; null as long as nothing is dropped.
  oxl_size_type *cumulative_skips;
  oxl_size_type stridxs[1];  // one per entry: its new string index, or all ones
};

oxl_hash_entry *stab_link_includes_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *string)
{
  if (entry == nullptr) {
    // Allocates the larger derived entry before the base initializer runs, which would otherwise
    // be handed no entry at all.
    entry = static_cast<oxl_hash_entry *>(oxl_hash_allocate(table, sizeof(stab_link_includes_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = oxl_hash_newfunc(entry, table, string);
  if (entry != nullptr)
    reinterpret_cast<stab_link_includes_entry *>(entry)->totals = nullptr;
  return entry;
}

// The entries' string bytes, one NUL past the section so that every
// string ends inside the buffer.
oxl_byte *read_strings(oxl *abfd, asection *sec)
{
  auto *buf = static_cast<oxl_byte *>(oxl_malloc(sec->size + 1));
  if (buf == nullptr)
    return nullptr;
  if (!oxl_get_section_contents(abfd, sec, buf, 0, sec->size)) {
    free(buf);
    return nullptr;
  }
  buf[sec->size] = 0;
  return buf;
}

void bad_index(oxl *abfd, asection *stabsec, oxl_size_type offset)
{
  _oxl_error_handler("%pB(%pA+%#lx): stabs entry has invalid string index", abfd, stabsec,
                     static_cast<unsigned long>(offset));
  oxl_set_error(oxl_error_bad_value);
}

// Recomputes the dropped bytes before each entry from the start. With entries 1 and 2 of four
// dropped the values are 0, 0, 12 and 24, so entry 3 moves from 36 to 12. Callers must have
// dropped at least one entry.
void refresh_skips(stab_section_info *secinfo, oxl_size_type count)
{
  oxl_size_type offset = 0;
  for (oxl_size_type i = 0; i < count; i++) {
    secinfo->cumulative_skips[i] = offset;
    if (secinfo->stridxs[i] == dropped)
      offset += STABSIZE;
  }
  ELFLINK_ASSERT(offset != 0);
}

}  // namespace

// Merges one .stab section and its strings into the link. Sections it cannot edit are passed over
// with success and without setting *psecinfo; the writer copies a section unedited when that is
// null.
bool _oxl_link_section_stabs(oxl *abfd, stabs_merge_state *sinfo, asection *stabsec, asection *stabstrsec,
                             void **psecinfo, oxl_size_type *pstring_offset)
{
  if (stabsec->size == 0 || stabstrsec->size == 0 || stabsec->size % STABSIZE != 0 ||
      (stabstrsec->flags & OXL_SEC_RELOC) != 0)
    return true;
  if ((oxl_output_section(stabsec) != nullptr && oxl_is_abs_section(oxl_output_section(stabsec))) ||
      (oxl_output_section(stabstrsec) != nullptr && oxl_is_abs_section(oxl_output_section(stabstrsec))))
    return true;

  bool first = false;
  // The first section to get here creates the shared tables and the output's .stabstr, which
  // belongs to that section's file.
  if (sinfo->stabstr == nullptr) {
    first = true;
    sinfo->strings = _oxl_stringtab_init();
    if (sinfo->strings == nullptr)
      return false;
    if (_oxl_stringtab_add(sinfo->strings, "", true, true) == static_cast<oxl_size_type>(-1) ||
        !oxl_hash_table_init(&sinfo->includes, stab_link_includes_newfunc, sizeof(stab_link_includes_entry)))
      return false;
    sinfo->stabstr = oxl_make_section_anyway_with_flags(
        abfd, ".stabstr", OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_DEBUGGING | OXL_SEC_LINKER_CREATED);
    if (sinfo->stabstr == nullptr)
      return false;
  }

  const oxl_size_type count = stabsec->size / STABSIZE;
  // The struct already holds one index, hence count - 1; count is at least 1 after the size
  // checks. The zero fill matters, as 0 means not yet decided in the loop below.
  auto *secinfo = static_cast<stab_section_info *>(
      oxl_zalloc(abfd, sizeof(stab_section_info) + (count - 1) * sizeof(oxl_size_type)));
  if (secinfo == nullptr)
    return false;
  // Keeps the input size, from which the later passes count entries once size has shrunk.
  oxl_section_link(stabsec)->rawsize = stabsec->size;

  oxl_byte *stabbuf = nullptr;
  oxl_byte *stabstrbuf = read_strings(abfd, stabstrsec);
  if (stabstrbuf == nullptr || !oxl_malloc_and_get_section(abfd, stabsec, &stabbuf)) {
    free(stabstrbuf);
    return false;
  }
  const oxl_size_type strsize = stabstrsec->size;
  auto fail = [&] {
    free(stabbuf);
    free(stabstrbuf);
    *psecinfo = nullptr;
    return false;
  };

  oxl_size_type stroff = 0;
  // Sections that share one .stabstr are passed the same pstring_offset, so each goes on where the
  // blocks of the one before ended.
  oxl_size_type next_stroff = pstring_offset != nullptr ? *pstring_offset : 0;
  oxl_size_type skip = 0;
  const oxl_byte *const symend = stabbuf + stabsec->size;
  oxl_size_type *pstridx = secinfo->stridxs;
  for (const oxl_byte *sym = stabbuf; sym < symend; sym += STABSIZE, ++pstridx) {
    if (*pstridx != 0)
      continue;  // dropped with an include block before
    const oxl_byte type = sym[TYPEOFF];
    if (type == N_HDR) {
      // A new block of strings; only the link's first header stays.
      stroff = next_stroff;
      // A header's value is the size of its string block. If the first block has 100 bytes, index
      // 5 in the second means byte 105 of the section.
      next_stroff += oxl_get_32(abfd, sym + VALOFF);
      if (pstring_offset != nullptr)
        *pstring_offset = next_stroff;
      if (!first) {
        *pstridx = dropped;
        ++skip;
        continue;
      }
      first = false;
    }
    const oxl_size_type strx = oxl_get_32(abfd, sym + STRDXOFF) + stroff;
    if (strx >= strsize) {
      bad_index(abfd, stabsec, static_cast<oxl_size_type>(sym - stabbuf));
      return fail();
    }
    const char *string = reinterpret_cast<const char *>(stabstrbuf + strx);
    *pstridx = _oxl_stringtab_add(sinfo->strings, string, true, true);
    if (*pstridx == static_cast<oxl_size_type>(-1))
      return fail();
    // The rest of the loop handles the start of an include block.
    if (type != N_BINCL)
      continue;

    // The block's own characters, the digits after each "(" left out
    // (type numbers differ between objects that include one header).
    uint64_t sum_chars = 0, num_chars = 0;
    size_t buf_size = 0;
    char *symb = nullptr;
    int nest = 0;
    // Gathers the text at depth 0 up to the matching end. Nested blocks are left out, since the
    // outer loop judges each of them by itself, and so are markers of blocks already excluded.
    for (const oxl_byte *incl_sym = sym + STABSIZE; incl_sym < symend; incl_sym += STABSIZE) {
      const oxl_byte incl_type = incl_sym[TYPEOFF];
      if (incl_type == N_HDR)
        break;
      if (incl_type == N_EXCL)
        continue;
      if (incl_type == N_EINCL) {
        if (nest == 0)
          break;
        --nest;
      } else if (incl_type == N_BINCL) {
        ++nest;
      } else if (nest == 0) {
        const oxl_size_type idx = oxl_get_32(abfd, incl_sym + STRDXOFF) + stroff;
        if (idx >= strsize) {
          free(symb);
          bad_index(abfd, stabsec, static_cast<oxl_size_type>(incl_sym - stabbuf));
          return fail();
        }
        for (const char *str = reinterpret_cast<const char *>(stabstrbuf + idx); *str != '\0'; str++) {
          if (num_chars >= buf_size) {
            // Grows in steps of 32 KiB; the buffer stays null for a block without text.
            buf_size += 32 * 1024;
            auto *grown = static_cast<char *>(realloc(symb, buf_size));
            if (grown == nullptr) {
              free(symb);
              oxl_set_error(oxl_error_no_memory);
              return fail();
            }
            symb = grown;
          }
          symb[num_chars++] = *str;
          sum_chars += static_cast<unsigned char>(*str);
          // Steps over the digits, then back by one for the loop's own increment. From "t(3,1)"
          // the text kept is "t(,1)": the number right after the parenthesis goes, the one after
          // the comma stays.
          if (*str == '(') {
            ++str;
            while (*str >= '0' && *str <= '9')
              ++str;
            --str;
          }
        }
      }
    }

    auto *incl_entry =
        reinterpret_cast<stab_link_includes_entry *>(oxl_hash_lookup(&sinfo->includes, string, true, true));
    auto *ne = static_cast<stab_excl_list *>(oxl_alloc(abfd, sizeof(stab_excl_list)));
    if (incl_entry == nullptr || ne == nullptr) {
      free(symb);
      return fail();
    }
    ne->offset = static_cast<oxl_size_type>(sym - stabbuf);
    // A kept block and its later markers get the same sum, since they have the same text; that
    // ties a marker to its block.
    ne->val = sum_chars;
    ne->type = N_BINCL;
    ne->next = secinfo->excls;
    secinfo->excls = ne;

    stab_link_includes_totals *t = incl_entry->totals;
    // The two numbers are compared first, so the full text is compared just when both agree.
    for (; t != nullptr; t = t->next)
      if (t->sum_chars == sum_chars && t->num_chars == num_chars && memcmp(t->symb, symb, num_chars) == 0)
        break;
    if (t == nullptr) {
      // Lives in the hash table's arena until _oxl_write_stab_strings frees the table, so later
      // sections can compare with it.
      t = static_cast<stab_link_includes_totals *>(oxl_hash_allocate(&sinfo->includes, sizeof *t));
      char *copy = static_cast<char *>(oxl_hash_allocate(&sinfo->includes, static_cast<unsigned int>(num_chars + 1)));
      if (t == nullptr || copy == nullptr) {
        free(symb);
        return fail();
      }
      if (num_chars != 0)
        memcpy(copy, symb, num_chars);
      t->sum_chars = sum_chars;
      t->num_chars = num_chars;
      t->symb = copy;
      t->next = incl_entry->totals;
      incl_entry->totals = t;
    } else {
      // Seen before: the block becomes an exclusion marker.
      ne->type = N_EXCL;
      nest = 0;
      // Runs in step with incl_sym, so it names the slot of the entry being looked at.
      oxl_size_type *incl_pstridx = pstridx + 1;
      for (const oxl_byte *incl_sym = sym + STABSIZE; incl_sym < symend; incl_sym += STABSIZE, ++incl_pstridx) {
        const oxl_byte incl_type = incl_sym[TYPEOFF];
        if (incl_type == N_HDR)
          break;
        if (incl_type == N_EINCL) {
          if (nest == 0) {
            // The closing entry goes as well, while the opening one stays as the marker. A block
            // of start, two entries and end shrinks from 48 bytes to 12. Testing for dropped keeps
            // an entry from being counted twice in skip.
            if (*incl_pstridx != dropped) {
              *incl_pstridx = dropped;
              ++skip;
            }
            break;
          }
          --nest;
        } else if (incl_type == N_BINCL) {
          ++nest;
        } else if (incl_type == N_EXCL) {
          // Markers inside the block stay, as do the start and end of nested blocks, which are
          // decided on their own.
          continue;
        } else if (nest == 0 && *incl_pstridx != dropped) {
          *incl_pstridx = dropped;
          ++skip;
        }
      }
    }
    free(symb);
  }
  free(stabbuf);
  free(stabstrbuf);

  // skip counts each dropped entry once, so this is the exact size the writer must produce.
  stabsec->size = (count - skip) * STABSIZE;
  if (stabsec->size == 0)
    stabsec->flags |= OXL_SEC_EXCLUDE | OXL_SEC_KEEP;
  // The input's strings now live in the shared table, so its own string section is left out.
  stabstrsec->flags |= OXL_SEC_EXCLUDE | OXL_SEC_KEEP;
  // Brought up to date after each section, as the table grows with it.
  sinfo->stabstr->size = _oxl_stringtab_size(sinfo->strings);
  if (skip != 0) {
    secinfo->cumulative_skips = static_cast<oxl_size_type *>(oxl_alloc(abfd, count * sizeof(oxl_size_type)));
    if (secinfo->cumulative_skips == nullptr) {
      *psecinfo = nullptr;
      return false;
    }
    refresh_skips(secinfo, count);
  }
  *psecinfo = secinfo;
  return true;
}

// Drops the entries of functions and static data whose symbols were deleted, as told by
// reloc_symbol_deleted_p for the relocation at an entry's value field. Needs the info left by
// _oxl_link_section_stabs and returns true only if something was dropped.
bool _oxl_discard_section_stabs(oxl *abfd, asection *stabsec, void *psecinfo,
                                bool (*reloc_symbol_deleted_p)(oxl_vma, void *), void *cookie)
{
  if (stabsec->size == 0 || stabsec->size % STABSIZE != 0 || psecinfo == nullptr ||
      (oxl_output_section(stabsec) != nullptr && oxl_is_abs_section(oxl_output_section(stabsec))))
    return false;
  auto *secinfo = static_cast<stab_section_info *>(psecinfo);
  const oxl_size_type count = oxl_section_rawsize(stabsec) / STABSIZE;
  oxl_byte *stabbuf = nullptr;
  if (!oxl_malloc_and_get_section(abfd, stabsec, &stabbuf))
    return false;

  oxl_size_type skip = 0;
  // -1 outside a function, 0 inside one that is kept, 1 inside one that is deleted.
  int deleting = -1;
  for (oxl_size_type i = 0; i < count; i++) {
    if (secinfo->stridxs[i] == dropped)
      continue;
    const oxl_byte *sym = stabbuf + i * STABSIZE;
    const oxl_byte type = sym[TYPEOFF];
    if (type == N_FUN) {
      // A function entry with string index 0 marks the end of a function. It stays only when it
      // closes a kept one.
      if (oxl_get_32(abfd, sym + STRDXOFF) == 0) {
        if (deleting != 0) {
          secinfo->stridxs[i] = dropped;
          ++skip;
        }
        deleting = -1;
        continue;
      }
      // The callback gets the offset in the input section: for entry 3 that is 3 * 12 + 8 = 44.
      deleting = reloc_symbol_deleted_p(i * STABSIZE + VALOFF, cookie) ? 1 : 0;
    }
    // Inside a deleted function everything goes. Static data is tested by its own relocation just
    // outside functions; within a kept function it stays.
    if (deleting == 1 || (deleting == -1 && (type == N_STSYM || type == N_LCSYM) &&
                          reloc_symbol_deleted_p(i * STABSIZE + VALOFF, cookie))) {
      secinfo->stridxs[i] = dropped;
      ++skip;
    }
  }
  free(stabbuf);

  // Subtracts from the current size, which may already lack entries dropped during merging.
  stabsec->size -= skip * STABSIZE;
  if (stabsec->size == 0)
    stabsec->flags |= OXL_SEC_EXCLUDE | OXL_SEC_KEEP;
  if (skip != 0) {
    // An array made during merging is reused; the refresh fills it anew, counting old and new
    // drops together.
    if (secinfo->cumulative_skips == nullptr) {
      secinfo->cumulative_skips = static_cast<oxl_size_type *>(oxl_alloc(abfd, count * sizeof(oxl_size_type)));
      if (secinfo->cumulative_skips == nullptr)
        return false;
    }
    refresh_skips(secinfo, count);
  }
  return skip > 0;
}

// Edits contents in place, then writes the shortened section. The buffer must hold the section at
// its input size, because entries are found by their input offsets.
bool _oxl_write_section_stabs(oxl *obfd, stabs_merge_state *sinfo, asection *stabsec, void **psecinfo,
                              oxl_byte *contents)
{
  auto *secinfo = static_cast<stab_section_info *>(*psecinfo);
  if (secinfo == nullptr)
    return oxl_set_section_contents(obfd, oxl_output_section(stabsec), contents,
                                    static_cast<file_ptr>(oxl_output_offset(stabsec)), stabsec->size);
  const oxl_size_type count = oxl_section_rawsize(stabsec) / STABSIZE;
  // Has to precede the move below, after which input offsets no longer match the entries' places.
  for (const stab_excl_list *e = secinfo->excls; e != nullptr; e = e->next) {
    if (e->offset + STABSIZE > oxl_section_rawsize(stabsec)) {
      ELFLINK_ASSERT(false);
      continue;
    }
    oxl_put_32(obfd, e->val, contents + e->offset + VALOFF);
    contents[e->offset + TYPEOFF] = static_cast<oxl_byte>(e->type);
  }
  oxl_byte *tosym = contents;
  for (oxl_size_type i = 0; i < count; i++) {
    const oxl_byte *sym = contents + i * STABSIZE;
    if (secinfo->stridxs[i] == dropped)
      continue;
    // tosym is at or behind sym, so moving entries forward in order does not overwrite one still
    // to be read.
    if (tosym != sym)
      memmove(tosym, sym, STABSIZE);
    // The index is now one into the shared table, with no block offset to add.
    oxl_put_32(obfd, secinfo->stridxs[i], tosym + STRDXOFF);
    if (sym[TYPEOFF] == N_HDR) {
      // The header of the one block of strings left.
      ELFLINK_ASSERT(sym == contents);
      // With one header left, its value covers all the strings of the link.
      oxl_put_32(obfd, _oxl_stringtab_size(sinfo->strings), tosym + VALOFF);
      // The entries in the whole output section, less the header itself: 1200 bytes give 99.
      oxl_put_16(obfd, oxl_output_section(stabsec)->size / STABSIZE - 1, tosym + DESCOFF);
    }
    tosym += STABSIZE;
  }
  ELFLINK_ASSERT(static_cast<oxl_size_type>(tosym - contents) == stabsec->size);
  return oxl_set_section_contents(obfd, oxl_output_section(stabsec), contents,
                                  static_cast<file_ptr>(oxl_output_offset(stabsec)), stabsec->size);
}

// Writes the shared strings at their place in the output, then frees both tables. Both pointers
// are cleared, so a further call finds nothing to do and succeeds.
bool _oxl_write_stab_strings(oxl *obfd, stabs_merge_state *sinfo)
{
  if (sinfo->stabstr == nullptr || sinfo->strings == nullptr)
    return true;
  asection *stabstr = sinfo->stabstr;
  const oxl_section_link_data *l = oxl_section_link_peek(stabstr);
  if (l->output_section == nullptr || oxl_is_abs_section(l->output_section))
    return true;
  const oxl_size_type size = _oxl_stringtab_size(sinfo->strings);
  ELFLINK_ASSERT(l->output_offset + size <= l->output_section->size);
  // A failed seek or write returns before the tables are released.
  if (oxl_seek(obfd, l->output_section->filepos + static_cast<file_ptr>(l->output_offset), SEEK_SET) != 0 ||
      !_oxl_stringtab_emit(obfd, sinfo->strings))
    return false;
  _oxl_stringtab_free(sinfo->strings);
  sinfo->strings = nullptr;
  oxl_hash_table_free(&sinfo->includes);
  sinfo->includes.table = nullptr;
  return true;
}

// Maps an offset in the input section to the edited one; all ones means that the entry is gone.
oxl_vma _oxl_stab_section_offset(asection *stabsec, void *psecinfo, oxl_vma offset)
{
  auto *secinfo = static_cast<stab_section_info *>(psecinfo);
  if (secinfo == nullptr)
    return offset;
  // Offsets at or past the input's end keep their distance from it: with 60 bytes cut to 24,
  // offset 60 becomes 24.
  if (offset >= oxl_section_rawsize(stabsec))
    return offset - oxl_section_rawsize(stabsec) + stabsec->size;
  if (secinfo->cumulative_skips != nullptr) {
    const oxl_size_type i = offset / STABSIZE;
    if (secinfo->stridxs[i] == dropped)
      return static_cast<oxl_vma>(-1);
    // With entries 1 to 3 of five dropped, offset 56 in entry 4 becomes 56 - 36 = 20.
    return offset - secinfo->cumulative_skips[i];
  }
  return offset;
}
