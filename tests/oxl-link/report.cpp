// --print-dynamic: what the link decided for the dynamic linker, read
// back from the sections the library sized (before the final link fills
// in addresses): the .dynamic tags in order, the dynamic symbols in
// .dynsym order, the version definitions and requirements, and the hash
// table headers.

#include "oxl-link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace oxl_link {

namespace {

// A row of the tag table. When is_string is set, the entry's value is an offset into the dynamic
// string table and prints as text; otherwise it prints as a hexadecimal number.
struct tag_name {
  oxl_vma tag;
  const char *name;
  bool is_string;
};

// The macro turns the ELF_DYNTAG lines of the .def file into rows, taking the printed text and
// dropping the name argument. Their order matters if two share a value, since find_tag returns the
// first match.
constexpr tag_name tag_names[] = {
#define ELF_DYNTAG(name, value, text, is_string) {value, text, is_string},
#include <trove/elf-dyntags.def>
#undef ELF_DYNTAG
};

const tag_name *find_tag(oxl_vma tag)
{
  for (const tag_name &t : tag_names)
    if (t.tag == tag)
      return &t;
  return nullptr;
}

// Reads the string table the link still holds in memory, not an output section. The placeholder
// keeps a null pointer from reaching a %s conversion.
const char *text_at(elf_link_hash_table *htab, oxl_vma offset)
{
  const char *s = htab->dynstr != nullptr ? _oxl_elf_strtab_text_at(htab->dynstr, offset) : nullptr;
  return s != nullptr ? s : "<bad string offset>";
}

// Reads fields of a section's contents in the byte order of abfd. u16 and u32 check nothing
// themselves, so callers must first pass the record's offset and length to ok.
struct reader {
  oxl *abfd;
  const asection *sec;
  bool ok(oxl_size_type at, oxl_size_type n) const
  {
    // Comparing at with the size first keeps the subtraction from wrapping. With size 40, at 24
    // and n 20, only 16 bytes remain, so the answer is false.
    return sec->contents != nullptr && at <= sec->size && n <= sec->size - at;
  }
  unsigned int u16(oxl_size_type at) const { return static_cast<unsigned int>(oxl_get_16(abfd, sec->contents + at)); }
  unsigned int u32(oxl_size_type at) const { return static_cast<unsigned int>(oxl_get_32(abfd, sec->contents + at)); }
};

void print_tags(oxl *dynobj, elf_link_hash_table *htab)
{
  asection *s = oxl_get_linker_section(dynobj, ".dynamic");
  if (s == nullptr || s->contents == nullptr)
    return;
  const elf_backend_table *bed = get_elf_backend_data(dynobj);
  printf("Dynamic tags:\n");
  // Walks by entry size and does not stop at a null tag, so spare entries at the end are printed
  // too. A tail shorter than one entry is left unread.
  for (oxl_size_type at = 0; at + bed->s->sizeof_dyn <= s->size; at += bed->s->sizeof_dyn) {
    elf_internal_dyn dyn;
    bed->s->swap_dyn_in(dynobj, s->contents + at, &dyn);
    const tag_name *t = find_tag(dyn.d_tag);
    if (t == nullptr)
      printf("  %#llx 0x%llx\n", static_cast<unsigned long long>(dyn.d_tag),
             static_cast<unsigned long long>(dyn.d_val));
    else if (t->is_string)
      printf("  %s %s\n", t->name, text_at(htab, dyn.d_val));
    else
      printf("  %s 0x%llx\n", t->name, static_cast<unsigned long long>(dyn.d_val));
  }
}

// Returns null for an unversioned symbol. A regular definition takes its version from the link's
// version tree and sets def; a symbol without one takes the version recorded from a verdef.
const char *version_of(const elf_link_hash_entry *h, bool *def)
{
  *def = false;
  if (h->def_regular && h->verinfo.vertree != nullptr && h->verinfo.vertree->vernum != 0) {
    *def = true;
    return h->verinfo.vertree->name;
  }
  if (!h->def_regular && h->verinfo.verdef != nullptr && h->verinfo.verdef->vd_exp_refno != 0)
    return h->verinfo.verdef->vd_name_text;
  return nullptr;
}

void print_symbols(elf_link_hash_table *htab)
{
  std::vector<elf_link_hash_entry *> syms;
  elf_link_hash_traverse(
      htab,
      [](elf_link_hash_entry *h, void *p) {
        // An index of -1 means the symbol has no place in .dynsym. Indirect entries are passed
        // over because they only lead to another entry.
        if (h->dynsym_index != -1 && h->root.state != LINK_HASH_INDIRECT)
          static_cast<std::vector<elf_link_hash_entry *> *>(p)->push_back(h);
        return true;
      },
      &syms);
  // Hash table order says nothing about .dynsym order, so the collected entries are sorted by
  // index.
  std::sort(syms.begin(), syms.end(), [](const elf_link_hash_entry *a, const elf_link_hash_entry *b) {
    return a->dynsym_index < b->dynsym_index;
  });
  printf("Dynamic symbols (%zu with the null entry, %zu local):\n", htab->dynsymcount, htab->local_dynsymcount);
  static const char *const states[] = {"new",     "undefined", "undefweak", "defined",
                                       "defweak", "common",    "indirect",  "warning"};
  static const char *const vis[] = {"default", "internal", "hidden", "protected"};
  // Local dynamic symbols are kept on a separate list, so they print first, in list order, with
  // their input file in place of a name.
  for (const elf_link_local_dynamic_entry *e = htab->dynlocal; e != nullptr; e = e->next)
    printf("  %ld (local of %s)\n", e->dynindx, handle_name(e->input_oxl).c_str());
  for (const elf_link_hash_entry *h : syms) {
    bool def;
    const char *ver = version_of(h, &def);
    const char *full = h->root.root.string;
    const char *at = strchr(full, '@');
    // A table name may already carry its version. Cutting at the first '@' makes "foo@@V1" into
    // "foo", so the version appended below is not printed twice.
    std::string name = at != nullptr ? std::string(full, static_cast<size_t>(at - full)) : std::string(full);
    // The mask keeps the state within the eight names above.
    printf("  %d %s%s%s %s %s%s\n", h->dynsym_index, name.c_str(), ver != nullptr ? (def ? "@@" : "@") : "",
           ver != nullptr ? ver : "", states[h->root.state & 7], vis[ELF_ST_VISIBILITY(h->other)],
           h->forced_local ? " local" : "");
  }
}

// Offsets in a record count from that record's own start. With aux 20 and next 28 in the record at
// 0, its first name entry is at 20 and the following record at 28.
void print_verdefs(oxl *dynobj, elf_link_hash_table *htab)
{
  asection *s = oxl_get_linker_section(dynobj, ".zun.version_d");
  if (s == nullptr || (s->flags & OXL_SEC_EXCLUDE) != 0 || s->size == 0)
    return;
  reader r{dynobj, s};
  printf("Version definitions:\n");
  for (oxl_size_type at = 0; r.ok(at, 20);) {
    const unsigned int flags = r.u16(at + 2), ndx = r.u16(at + 4), cnt = r.u16(at + 6), aux = r.u32(at + 12),
                       next = r.u32(at + 16);
    printf("  %u flags %u:", ndx, flags);
    oxl_size_type a = at + aux;
    // The walk ends at the stated count, a zero link or an entry that would run past the section,
    // whichever comes first.
    for (unsigned int i = 0; i < cnt && r.ok(a, 8); i++) {
      printf(" %s", text_at(htab, r.u32(a)));
      const unsigned int anext = r.u32(a + 4);
      if (anext == 0)
        break;
      a += anext;
    }
    printf("\n");
    if (next == 0)
      break;
    at += next;
  }
}

// Works like print_verdefs, but here both the per-file records and their version entries take 16
// bytes. The number in parentheses is the version index that .dynsym entries use to refer to the
// requirement.
void print_verneeds(oxl *dynobj, elf_link_hash_table *htab)
{
  asection *s = oxl_get_linker_section(dynobj, ".zun.version_r");
  if (s == nullptr || (s->flags & OXL_SEC_EXCLUDE) != 0 || s->size == 0)
    return;
  reader r{dynobj, s};
  printf("Version requirements:\n");
  for (oxl_size_type at = 0; r.ok(at, 16);) {
    const unsigned int cnt = r.u16(at + 2), file = r.u32(at + 4), aux = r.u32(at + 8), next = r.u32(at + 12);
    printf("  %s:", text_at(htab, file));
    oxl_size_type a = at + aux;
    for (unsigned int i = 0; i < cnt && r.ok(a, 16); i++) {
      printf(" %s (%u%s)", text_at(htab, r.u32(a + 8)), r.u16(a + 6),
             (r.u16(a + 4) & VER_FLG_WEAK) != 0 ? " weak" : "");
      const unsigned int anext = r.u32(a + 12);
      if (anext == 0)
        break;
      a += anext;
    }
    printf("\n");
    if (next == 0)
      break;
    at += next;
  }
}

// Either table may be absent, depending on the hash style, so they are tested separately. Only the
// header words are read, after checking that they fit.
void print_hashes(oxl *dynobj)
{
  asection *s = oxl_get_linker_section(dynobj, ".hash");
  if (s != nullptr && s->contents != nullptr) {
    reader r{dynobj, s};
    if (r.ok(0, 8))
      printf("Hash: %u buckets, %u chains\n", r.u32(0), r.u32(4));
  }
  s = oxl_get_linker_section(dynobj, ".zun.hash");
  if (s != nullptr && s->contents != nullptr) {
    reader r{dynobj, s};
    if (r.ok(0, 16))
      printf("Zun hash: %u buckets, first symbol %u, %u bloom words, shift %u\n", r.u32(0), r.u32(4), r.u32(8),
             r.u32(12));
  }
}

}  // namespace

void print_dynamic_report(oxl *, oxl_link_info *info)
{
  // This test must precede elf_hash_table, which treats the table as an ELF one. Other tables
  // print nothing, while an ELF link without dynamic sections says so.
  if (!is_elf_hash_table(info->link_hash))
    return;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynobj == nullptr || !htab->dynamic_sections_created) {
    printf("No dynamic sections\n");
    return;
  }
  print_tags(htab->dynobj, htab);
  print_symbols(htab);
  print_verdefs(htab->dynobj, htab);
  print_verneeds(htab->dynobj, htab);
  print_hashes(htab->dynobj);
}

}  // namespace oxl_link
