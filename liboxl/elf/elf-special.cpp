// The table of well-known section names, which presets the ELF type and
// flags of new output sections, and its lookup.  Rows are kept by the
// character after the leading dot and searched in order: the first match
// wins, so a longer name stands before a prefix of it.

#include "elf-oxl.h"

#include <cstring>
#include <string>

namespace {

// Gives a section its preset type and flags from its name. A lookup tries the backend's own rows
// first and, when none fits, picks one of the constant lists below by the name's second character
// and scans it to the first match. A null result means that no row fits. The lists are checked at
// compile time, since a row in the wrong list could not be reached.
constexpr uint64_t W = SHF_WRITE, A = SHF_ALLOC, X = SHF_EXECINSTR, T = SHF_TLS, E = SHF_EXCLUDE;

// A row; prefix_length is the length of the text unless given.
constexpr elf_special_section row(const char *prefix, int rule, unsigned int type, uint64_t flags)
{
  // The length leaves out the NUL, so the scan can compare just these bytes and then look at the
  // character that follows them.
  return {prefix, static_cast<unsigned int>(std::char_traits<char>::length(prefix)), rule, type, flags};
}
// The null prefix is what stops a scan, so each list must end with this row.
constexpr elf_special_section end_of_rows = {nullptr, 0, 0, 0, 0};

constexpr elf_special_section special_sections_b[] = {
    row(".bss", -2, SHT_NOBITS, W | A),
    end_of_rows,
};

constexpr elf_special_section special_sections_c[] = {
    row(".comment", 0, SHT_PROGBITS, 0),
    end_of_rows,
};

// ".data" takes ".data.x" but not ".data1", as '1' is not a dot; hence the exact row for ".data1".
// A name such as ".debug_str" matches nothing here.
constexpr elf_special_section special_sections_d[] = {
    row(".data", -2, SHT_PROGBITS, W | A),
    row(".data1", 0, SHT_PROGBITS, W | A),
    // Only the name ".debug" and the sections a DWARF 2 reader needs first.
    row(".debug", 0, SHT_PROGBITS, 0),
    row(".debug_line", 0, SHT_PROGBITS, 0),
    row(".debug_info", 0, SHT_PROGBITS, 0),
    row(".debug_abbrev", 0, SHT_PROGBITS, 0),
    row(".debug_aranges", 0, SHT_PROGBITS, 0),
    row(".dynamic", 0, SHT_DYNAMIC, A),
    row(".dynstr", 0, SHT_STRTAB, A),
    row(".dynsym", 0, SHT_DYNSYM, A),
    end_of_rows,
};

constexpr elf_special_section special_sections_f[] = {
    row(".fini", 0, SHT_PROGBITS, A | X),
    row(".fini_array", -2, SHT_FINI_ARRAY, W | A),
    end_of_rows,
};

constexpr elf_special_section special_sections_g[] = {
    row(".got", 0, SHT_PROGBITS, W | A),
    end_of_rows,
};

constexpr elf_special_section special_sections_h[] = {
    row(".hash", 0, SHT_HASH, A),
    end_of_rows,
};

constexpr elf_special_section special_sections_i[] = {
    row(".init", 0, SHT_PROGBITS, A | X),
    row(".init_array", -2, SHT_INIT_ARRAY, W | A),
    row(".interp", 0, SHT_PROGBITS, 0),
    end_of_rows,
};

constexpr elf_special_section special_sections_l[] = {
    row(".line", 0, SHT_PROGBITS, 0),
    end_of_rows,
};

// ".note" accepts any continuation, so placed first it would also take ".note.ZUN-stack" and make
// it SHT_NOTE.
constexpr elf_special_section special_sections_n[] = {
    row(".note.ZUN-stack", 0, SHT_PROGBITS, 0),
    row(".note", -1, SHT_NOTE, 0),
    end_of_rows,
};

constexpr elf_special_section special_sections_p[] = {
    row(".preinit_array", -2, SHT_PREINIT_ARRAY, W | A),
    row(".plt", 0, SHT_PROGBITS, A | X),
    end_of_rows,
};

// ".rela" must precede ".rel": with rela zero, the ".rel" row would accept ".rela.text" and give
// it SHT_REL.
constexpr elf_special_section special_sections_r[] = {
    row(".rodata", -2, SHT_PROGBITS, A),
    row(".rodata1", 0, SHT_PROGBITS, A),
    row(".rela", -1, SHT_RELA, 0),
    row(".rel", -1, SHT_REL, 0),
    end_of_rows,
};

constexpr elf_special_section special_sections_s[] = {
    row(".shstrtab", 0, SHT_STRTAB, 0),
    row(".strtab", 0, SHT_STRTAB, 0),
    row(".symtab", 0, SHT_SYMTAB, 0),
    // Names that begin ".stab" and end "str".
    {".stabstr", 5, 3, SHT_STRTAB, 0},
    end_of_rows,
};

constexpr elf_special_section special_sections_t[] = {
    row(".text", -2, SHT_PROGBITS, A | X),
    row(".tbss", -2, SHT_NOBITS, W | A | T),
    row(".tdata", -2, SHT_PROGBITS, W | A | T),
    end_of_rows,
};

constexpr elf_special_section special_sections_z[] = {
    row(".zun.linkonce.b", -2, SHT_NOBITS, W | A),
    row(".zun.lto_", -1, SHT_PROGBITS, E),
    row(".zun.version", 0, SHT_ZUN_versym, 0),
    row(".zun.version_d", 0, SHT_ZUN_verdef, 0),
    row(".zun.version_r", 0, SHT_ZUN_verneed, 0),
    row(".zun.liblist", 0, SHT_ZUN_LIBLIST, A),
    row(".zun.conflict", 0, SHT_RELA, A),
    row(".zun.hash", 0, SHT_ZUN_HASH, A),
    row(".zdebug_line", 0, SHT_PROGBITS, 0),
    row(".zdebug_info", 0, SHT_PROGBITS, 0),
    row(".zdebug_abbrev", 0, SHT_PROGBITS, 0),
    row(".zdebug_aranges", 0, SHT_PROGBITS, 0),
    end_of_rows,
};

// Indexed by the character after the dot, from 'b' to 'z'.
constexpr const elf_special_section *special_sections[] = {
    special_sections_b,
    special_sections_c,
    special_sections_d,
    nullptr,
    special_sections_f,
    special_sections_g,
    special_sections_h,
    special_sections_i,
    nullptr,
    nullptr,
    special_sections_l,
    nullptr,
    special_sections_n,
    nullptr,
    special_sections_p,
    nullptr,
    special_sections_r,
    special_sections_s,
    special_sections_t,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    special_sections_z,
};
// A slot left out would shift the later letters; 'b' to 'z' needs 25, with null for a letter that
// has no list.
static_assert(sizeof special_sections / sizeof special_sections[0] == 'z' - 'b' + 1);

// Every row sits in the list of its own letter.
constexpr bool rows_in_their_lists()
{
  for (size_t i = 0; i < sizeof special_sections / sizeof special_sections[0]; i++)
    for (const elf_special_section *r = special_sections[i]; r != nullptr && r->prefix != nullptr; r++)
      if (r->prefix[0] != '.' || r->prefix[1] != static_cast<char>('b' + i))
        return false;
  return true;
}
static_assert(rows_in_their_lists());

}  // namespace

// The suffix_length of a row sets the rule: 0 wants the exact name, -1 allows any continuation, -2
// only one that starts with a dot, and a positive n wants the name to end in the n characters that
// follow the prefix in the row's text. rows must not be null.
const elf_special_section *_oxl_elf_get_special_section(const char *name, const elf_special_section *rows,
                                                        unsigned int rela)
{
  const size_t len = strlen(name);
  for (const elf_special_section *r = rows; r->prefix != nullptr; r++) {
    const size_t prefix_length = r->prefix_length;
    // The length test comes first so that memcmp stays inside the name; after it,
    // name[prefix_length] is at worst the NUL.
    if (len < prefix_length || memcmp(name, r->prefix, prefix_length) != 0)
      continue;
    const int suffix_length = r->suffix_length;
    if (suffix_length <= 0) {
      // A name that ends right here is an exact match, which all three of these rules accept.
      if (name[prefix_length] != 0) {
        if (suffix_length == 0)
          continue;
        // ".rel" must not take ".rela..." names where RELA is used.
        if (name[prefix_length] != '.' && (suffix_length == -2 || (rela != 0 && r->type == SHT_REL)))
          continue;
      }
    } else {
      const auto n = static_cast<size_t>(suffix_length);
      // For ".stab.indexstr", 14 long, the 5 prefix bytes match and the last 3, from 11, equal
      // "str". The length test keeps the two parts from overlapping: ".stab" is shorter than 8 and
      // fails.
      if (len < prefix_length + n || memcmp(name + len - n, r->prefix + prefix_length, n) != 0)
        continue;
    }
    return r;
  }
  return nullptr;
}

const elf_special_section *_oxl_elf_get_sec_type_attr(oxl *abfd, asection *sec)
{
  if (sec->name == nullptr)
    return nullptr;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  // Backend rows override the common ones, but a name they don't match still goes on to the lists
  // below.
  if (bed->special_sections != nullptr) {
    const elf_special_section *ssect = _oxl_elf_get_special_section(sec->name, bed->special_sections, sec->use_rela_p);
    if (ssect != nullptr)
      return ssect;
  }
  // This keeps the index within the array. An empty name fails at the first test and "." at the
  // second, as its NUL is below 'b'.
  if (sec->name[0] != '.' || sec->name[1] < 'b' || sec->name[1] > 'z')
    return nullptr;
  // ".text" gives 't' - 'b' = 18, while ".eh_frame" gives 3, a null slot, and so no preset.
  const elf_special_section *rows = special_sections[sec->name[1] - 'b'];
  return rows != nullptr ? _oxl_elf_get_special_section(sec->name, rows, sec->use_rela_p) : nullptr;
}
