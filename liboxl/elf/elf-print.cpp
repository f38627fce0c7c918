// The ELF listing of a file's private data: program headers, the dynamic
// section and symbol versions.

#include "elf-oxl.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct dyntag_name {
  uint64_t tag;
  const char *name;
  bool is_string;
};

constexpr dyntag_name dyntag_names[] = {
#define ELF_DYNTAG(name, value, text, is_string) {value, text, is_string},
#include <trove/elf-dyntags.def>
#undef ELF_DYNTAG
};

// The comparison is strict, so a duplicate tag value fails the build just as a misplaced one does.
constexpr bool dyntags_sorted()
{
  for (size_t i = 1; i < sizeof dyntag_names / sizeof dyntag_names[0]; i++)
    if (dyntag_names[i - 1].tag >= dyntag_names[i].tag)
      return false;
  return true;
}
static_assert(dyntags_sorted(), "dynamic tags are searched in value order");

// Lower-bound search: everything below lo has a smaller tag, everything from hi up has an equal or
// larger one. When they meet, lo is the first candidate, and may be one past the end, so the range
// test must come before the tag is compared.
const dyntag_name *find_dyntag(uint64_t tag)
{
  size_t lo = 0, hi = sizeof dyntag_names / sizeof dyntag_names[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (dyntag_names[mid].tag < tag)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < sizeof dyntag_names / sizeof dyntag_names[0] && dyntag_names[lo].tag == tag ? &dyntag_names[lo]
                                                                                          : nullptr;
}

// The result is either a literal or buf itself, so it must not be used after the caller's buffer
// is gone. An unknown type needs at most 19 bytes: "0x", 16 hex digits and the terminator.
const char *segment_type_name(uint64_t type, char *buf, size_t len)
{
  switch (type) {
  case PT_NULL:
    return "NULL";
  case PT_LOAD:
    return "LOAD";
  case PT_DYNAMIC:
    return "DYNAMIC";
  case PT_INTERP:
    return "INTERP";
  case PT_NOTE:
    return "NOTE";
  case PT_SHLIB:
    return "SHLIB";
  case PT_PHDR:
    return "PHDR";
  case PT_TLS:
    return "TLS";
  case PT_ZUN_EH_FRAME:
    return "EH_FRAME";
  case PT_ZUN_STACK:
    return "STACK";
  case PT_ZUN_RELRO:
    return "RELRO";
  default:
    snprintf(buf, len, "0x%lx", static_cast<unsigned long>(type));
    return buf;
  }
}

void print_program_headers(oxl *abfd, FILE *f)
{
  const elf_internal_phdr *p = elf_tdata(abfd)->phdr;
  const unsigned int count = elf_elfheader(abfd)->e_phnum;
  if (p == nullptr || count == 0)
    return;
  fprintf(f, "\nProgram Header:\n");
  for (unsigned int i = 0; i < count; i++, p++) {
    char buf[24];
    fprintf(f, "%8s off    0x", segment_type_name(p->p_type, buf, sizeof buf));
    oxl_fprintf_vma(abfd, f, p->p_offset);
    fprintf(f, " vaddr 0x");
    oxl_fprintf_vma(abfd, f, p->p_vaddr);
    fprintf(f, " paddr 0x");
    oxl_fprintf_vma(abfd, f, p->p_paddr);
    // The alignment is shown as a power of two: 0x1000 prints as 2**12.
    fprintf(f, " align 2**%u\n", oxl_log2(p->p_align));
    fprintf(f, "         filesz 0x");
    oxl_fprintf_vma(abfd, f, p->p_filesz);
    fprintf(f, " memsz 0x");
    oxl_fprintf_vma(abfd, f, p->p_memsz);
    fprintf(f, " flags %c%c%c", (p->p_flags & PF_R) != 0 ? 'r' : '-', (p->p_flags & PF_W) != 0 ? 'w' : '-',
            (p->p_flags & PF_X) != 0 ? 'x' : '-');
    // Bits beyond read, write and execute are printed in hex after the letters, so none are lost:
    // flags of 0x100005 give "r-x 100000".
    uint64_t rest = p->p_flags & ~static_cast<uint64_t>(PF_R | PF_W | PF_X);
    if (rest != 0)
      fprintf(f, " %lx", static_cast<unsigned long>(rest));
    fprintf(f, "\n");
  }
}

bool print_dynamic(oxl *abfd, FILE *f, asection *s)
{
  fprintf(f, "\nDynamic Section:\n");
  oxl_byte *dynbuf = nullptr;
  if (!oxl_malloc_and_get_section(abfd, s, &dynbuf))
    return false;
  // Frees the section contents on every return below, including those in the middle of the loop.
  struct freer {
    oxl_byte *p;
    ~freer() { free(p); }
  } guard{dynbuf};

  const int elfsec = elf_section_data_of(s)->this_idx;
  // The index picks an entry of the section header table, so zero, negative and too large values
  // are refused before the lookup.
  if (elfsec <= 0 || static_cast<unsigned int>(elfsec) >= elf_numsections(abfd))
    return false;
  // The sh_link of a dynamic section names the string table that its string-valued tags index.
  const unsigned int link = elf_elfsections(abfd)[elfsec]->sh_link;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const unsigned int extdynsize = bed->s->sizeof_dyn;
  if (s->size < extdynsize)
    return false;

  // Only whole entries are read, and off never passes s->size, so the unsigned subtraction cannot
  // wrap. With a size of 20 and 8-byte entries, offsets 0 and 8 are read and the last 4 bytes are
  // ignored.
  for (oxl_size_type off = 0; s->size - off >= extdynsize; off += extdynsize) {
    elf_internal_dyn dyn;
    bed->s->swap_dyn_in(abfd, dynbuf + off, &dyn);
    // DT_NULL ends the array; whatever follows it in the section is padding and is not listed.
    if (dyn.d_tag == DT_NULL)
      break;
    const dyntag_name *known = find_dyntag(dyn.d_tag);
    const char *name = known != nullptr ? known->name : nullptr;
    char ab[24];
    // The back end is asked only about tags the common table lacks. If it gives null or an empty
    // text, the tag's number becomes the name.
    if (name == nullptr && bed->get_target_dtag != nullptr)
      name = bed->get_target_dtag(dyn.d_tag);
    if (name == nullptr || *name == 0) {
      snprintf(ab, sizeof ab, "%#lx", static_cast<unsigned long>(dyn.d_tag));
      name = ab;
    }
    fprintf(f, "  %-20s ", name);
    if (known != nullptr && known->is_string) {
      // The string reader takes a 32-bit offset, so a larger value is refused here; the cast would
      // otherwise wrap it to some unrelated string.
      const char *string = dyn.d_val <= UINT32_MAX
                               ? oxl_elf_string_from_elf_section(abfd, link, static_cast<unsigned int>(dyn.d_val))
                               : nullptr;
      if (string == nullptr)
        return false;
      fprintf(f, "%s", string);
    } else {
      fprintf(f, "0x");
      oxl_fprintf_vma(abfd, f, dyn.d_val);
    }
    fprintf(f, "\n");
  }
  return true;
}

// The version records as the version reader left them.
void print_versions(oxl *abfd, FILE *f)
{
  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata->dynverdef_section != 0 && tdata->verdef != nullptr) {
    fprintf(f, "\nVersion definitions:\n");
    for (const elf_internal_verdef *t = tdata->verdef; t != nullptr; t = t->vd_next_def) {
      fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", t->vd_ndx, t->vd_flags, t->vd_hash,
              t->vd_name_text != nullptr ? t->vd_name_text : "<corrupt>");
      // The first auxiliary record holds the definition's own name, already printed above; the
      // records after it name the versions it inherits from.
      if (t->vd_aux_list != nullptr && t->vd_aux_list->vda_next_aux != nullptr) {
        fprintf(f, "\t");
        for (const elf_internal_verdaux *a = t->vd_aux_list->vda_next_aux; a != nullptr; a = a->vda_next_aux)
          fprintf(f, "%s ", a->vda_name_text != nullptr ? a->vda_name_text : "<corrupt>");
        fprintf(f, "\n");
      }
    }
  }
  if (tdata->dynverref_section != 0 && tdata->verref != nullptr) {
    fprintf(f, "\nVersion References:\n");
    for (const elf_internal_verneed *t = tdata->verref; t != nullptr; t = t->vn_next_need) {
      fprintf(f, "  required from %s:\n", t->vn_file_text != nullptr ? t->vn_file_text : "<corrupt>");
      for (const elf_internal_vernaux *a = t->vn_aux_list; a != nullptr; a = a->vna_next_aux)
        fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", a->vna_hash, a->vna_flags, a->vna_other,
                a->vna_name_text != nullptr ? a->vna_name_text : "<corrupt>");
    }
  }
}

}  // namespace

bool _oxl_elf_print_private_oxl_data(oxl *abfd, FILE *f)
{
  if (!is_elf_handle(abfd))
    return true;
  print_program_headers(abfd, f);
  asection *s = oxl_get_section_by_name(abfd, ".dynamic");
  if (s != nullptr && !print_dynamic(abfd, f, s))
    return false;
  elf_object_data *tdata = elf_tdata(abfd);
  // A table is loaded only when its section exists and no records are held, so a repeated listing
  // reuses them. This has to come before print_versions, which silently leaves out a table whose
  // list is null.
  if (((tdata->dynverdef_section != 0 && tdata->verdef == nullptr) ||
       (tdata->dynverref_section != 0 && tdata->verref == nullptr)) &&
      !_oxl_elf_slurp_version_tables(abfd, false))
    return false;
  print_versions(abfd, f);
  return true;
}
