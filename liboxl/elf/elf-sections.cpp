// Sections from ELF section headers: what each header type becomes (a
// generic section, or table bookkeeping for symbol, string, relocation,
// version and group tables), section groups, SHF_LINK_ORDER links, and the
// checks run once all headers are made.
//
// Headers depend on each other: a relocation table on its symbol table and
// its target, a symbol table on its string table and its SYMTAB_SHNDX
// extension, a group on its symbol table.  A header is processed when it is
// first needed, so processing recurses; damaged links could make it loop,
// which the guard below detects.
//
// A group section (SHT_GROUP) holds a flag word and the indices of its
// members.  Once read it is kept as an elf_group_table in the header's
// cached contents; members are joined into rings through next_in_group.

#include "elf-external.h"
#include "elf-private.h"
#include "oxl-dwarf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// ---- The loop guard -----------------------------------------------------------------------------

// Process-wide: one handle is recognised at a time.
unsigned int nesting = 0;
oxl *marks_owner = nullptr;
bool *being_created = nullptr;

// Below this depth no loop can be hiding; legitimate files never nest
// deeper than a handful of levels, so a chain of links longer than the
// hard limit is damaged and refused before it exhausts the stack.
constexpr unsigned int LOOP_CHECK_DEPTH = 3;
constexpr unsigned int MAX_DEPTH = 64;

class nesting_guard {
public:
  nesting_guard(oxl *abfd, unsigned int index) : abfd_(abfd), index_(index) { nesting++; }
  ~nesting_guard()
  {
    if (marked_ && marks_owner == abfd_ && being_created != nullptr)
      being_created[index_] = false;
    if (--nesting == 0) {
      marks_owner = nullptr;
      being_created = nullptr;
    }
  }
  nesting_guard(const nesting_guard &) = delete;
  nesting_guard &operator=(const nesting_guard &) = delete;

  // False when this index is already being made further up.
  bool enter()
  {
    if (nesting <= LOOP_CHECK_DEPTH)
      return true;
    if (nesting > MAX_DEPTH) {
      _oxl_error_handler("%pB: warning: loop in section dependencies detected", abfd_);
      return false;
    }
    if (marks_owner != abfd_ || being_created == nullptr) {
      being_created = static_cast<bool *>(oxl_zalloc2(abfd_, elf_numsections(abfd_), sizeof(bool)));
      if (being_created == nullptr)
        return false;
      marks_owner = abfd_;
    }
    if (being_created[index_]) {
      _oxl_error_handler("%pB: warning: loop in section dependencies detected", abfd_);
      return false;
    }
    being_created[index_] = true;
    marked_ = true;
    return true;
  }

private:
  oxl *abfd_;
  unsigned int index_;
  bool marked_ = false;
};

bool is_reloc_type(unsigned int type)
{
  return type == SHT_REL || type == SHT_RELA;
}
bool already_made(oxl *abfd, const elf_internal_shdr *hdr, unsigned int shindex);
bool attach_reloc(oxl *abfd, elf_internal_shdr *hdr, unsigned int shindex);

// ---- Groups ----------------------------------------------------------------------------------

struct elf_group_table {
  unsigned int flags;
  unsigned int count;
  elf_internal_shdr *member[1];  // count entries; null for an invalid one
};

elf_group_table *group_table(const elf_internal_shdr *hdr)
{
  return reinterpret_cast<elf_group_table *>(hdr->contents);
}

bool group_header_ok(const elf_internal_shdr *hdr)
{
  return hdr->sh_type == SHT_GROUP && hdr->sh_size >= 8 && hdr->sh_entsize == 4 && hdr->sh_size % 4 == 0;
}

// The name of the group's signature symbol.
const char *group_signature(oxl *abfd, const elf_internal_shdr *ghdr)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const unsigned int num = elf_numsections(abfd);
  if (ghdr->sh_link >= num || elf_elfsections(abfd)[ghdr->sh_link]->sh_type != SHT_SYMTAB)
    return nullptr;
  if (!oxl_section_from_shdr(abfd, ghdr->sh_link))
    return nullptr;
  const elf_internal_shdr *symhdr = elf_elfsections(abfd)[ghdr->sh_link];
  const unsigned int symsize = get_elf_backend_data(abfd)->s->sizeof_sym;
  if (symhdr->sh_size / symsize <= ghdr->sh_info)
    return nullptr;

  oxl_byte esym[sizeof(elf32_external_sym)];
  if (oxl_seek(abfd, symhdr->sh_offset + static_cast<file_ptr>(ghdr->sh_info) * symsize, SEEK_SET) != 0 ||
      oxl_bread(esym, sizeof esym, abfd) != sizeof esym)
    return nullptr;
  oxl_byte eshndx[sizeof(elf_external_sym_shndx)];
  const oxl_byte *pshndx = nullptr;
  for (elf_section_list *e = tdata->symtab_shndx_list; e != nullptr; e = e->next) {
    if (e->hdr.sh_link != ghdr->sh_link || e->hdr.sh_size / sizeof eshndx <= ghdr->sh_info)
      continue;
    if (oxl_seek(abfd, e->hdr.sh_offset + static_cast<file_ptr>(ghdr->sh_info * sizeof eshndx), SEEK_SET) == 0 &&
        oxl_bread(eshndx, sizeof eshndx, abfd) == sizeof eshndx)
      pshndx = eshndx;
    break;
  }
  elf_internal_sym isym;
  if (!get_elf_backend_data(abfd)->s->swap_symbol_in(abfd, esym, pshndx, &isym))
    return nullptr;

  // A section symbol without a name is named by its section.
  if (ELF_ST_TYPE(isym.st_info) == STT_SECTION && isym.st_name == 0 && isym.st_shndx < num)
    return oxl_elf_string_from_elf_section(abfd, elf_elfheader(abfd)->e_shstrndx,
                                           elf_elfsections(abfd)[isym.st_shndx]->sh_name);
  if (isym.st_name > UINT32_MAX)
    return nullptr;
  return oxl_elf_string_from_elf_section(abfd, symhdr->sh_link, static_cast<unsigned int>(isym.st_name));
}

// Reads one group's members into its header's cached contents; false
// when the group is to be dropped.
bool read_group(oxl *abfd, elf_internal_shdr *shdr, unsigned int shindex)
{
  const unsigned int num = elf_numsections(abfd);
  const unsigned int n = static_cast<unsigned int>(shdr->sh_size / 4);

  // A table that cannot lie in the file is not allocated for.
  const bool fits = oxl_file_holds(abfd, 0, shdr->sh_size);
  auto *table = fits ? static_cast<elf_group_table *>(oxl_zalloc(
                           abfd, sizeof(elf_group_table) + static_cast<size_t>(n) * sizeof(elf_internal_shdr *)))
                     : nullptr;
  if (fits && table == nullptr) {
    _oxl_error_handler("%pB: corrupt size field in group section header: %#lx", abfd,
                       static_cast<unsigned long>(shdr->sh_size));
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  oxl_heap_ptr<oxl_byte> raw;
  if (fits)
    raw.reset(static_cast<oxl_byte *>(oxl_malloc(shdr->sh_size)));
  if (!raw || oxl_seek(abfd, shdr->sh_offset, SEEK_SET) != 0 ||
      oxl_bread(raw.get(), shdr->sh_size, abfd) != shdr->sh_size) {
    _oxl_error_handler("%pB: invalid size field in group section header: %#lx", abfd,
                       static_cast<unsigned long>(shdr->sh_size));
    oxl_set_error(oxl_error_bad_value);
    shdr->contents = nullptr;
    return false;
  }

  // The flags word, then one section index per word.
  byte_reader words = oxl_header_reader(abfd, raw.get(), shdr->sh_size);
  table->flags = words.u32();
  table->count = n - 1;
  if ((table->flags & GRP_COMDAT) != 0 && shdr->oxl_section != nullptr)
    shdr->oxl_section->flags |= OXL_SEC_LINK_ONCE | OXL_SEC_LINK_DUPLICATES_DISCARD;
  for (unsigned int k = 1; k < n; k++) {
    const unsigned int idx = words.u32();
    if (idx < num && elf_elfsections(abfd)[idx]->sh_type != SHT_GROUP) {
      elf_internal_shdr *member = elf_elfsections(abfd)[idx];
      member->sh_flags |= SHF_GROUP;
      table->member[k - 1] = member;
    } else {
      _oxl_error_handler("%pB: invalid entry in SHT_GROUP section [%u]", abfd, shindex);
    }
  }
  shdr->contents = reinterpret_cast<unsigned char *>(table);
  return true;
}

// Reads every valid group table, on the first member seen.
bool scan_groups(oxl *abfd)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const unsigned int num = elf_numsections(abfd);
  unsigned int count = 0;
  for (unsigned int i = 1; i < num; i++)
    if (group_header_ok(elf_elfsections(abfd)[i]))
      count++;
  if (count == 0) {
    tdata->num_group = -1;
    return true;
  }
  auto **table = static_cast<elf_internal_shdr **>(oxl_zalloc2(abfd, count, sizeof(elf_internal_shdr *)));
  if (table == nullptr)
    return false;
  tdata->group_sect_ptr = table;
  // Set before the headers are processed, so that a group section that is
  // itself marked as a member does not start the scan again.
  tdata->num_group = static_cast<int>(count);

  unsigned int kept = 0;
  for (unsigned int i = 1; i < num; i++) {
    elf_internal_shdr *shdr = elf_elfsections(abfd)[i];
    if (!group_header_ok(shdr))
      continue;
    if (!oxl_section_from_shdr(abfd, i))
      return false;
    if (read_group(abfd, shdr, i))
      table[kept++] = shdr;
  }
  tdata->num_group = static_cast<int>(kept);
  if (kept == 0) {
    tdata->num_group = -1;
    _oxl_error_handler("%pB: no valid group sections found", abfd);
    oxl_set_error(oxl_error_bad_value);
  }
  return true;
}

void drop_group(elf_object_data *tdata, unsigned int idx)
{
  for (unsigned int j = idx + 1; j < static_cast<unsigned int>(tdata->num_group); j++)
    tdata->group_sect_ptr[j - 1] = tdata->group_sect_ptr[j];
  if (--tdata->num_group == 0)
    tdata->num_group = -1;
}

// Puts a new section with SHF_GROUP into its group's ring.
__attribute__((noinline)) bool setup_group(oxl *abfd, elf_internal_shdr *hdr, asection *newsect)
{
  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata->num_group == 0 && !scan_groups(abfd))
    return false;

  const unsigned int n = tdata->num_group > 0 ? static_cast<unsigned int>(tdata->num_group) : 0;
  const unsigned int start = n != 0 ? tdata->group_search_offset % n : 0;
  for (unsigned int i = 0; i < n; i++) {
    const unsigned int idx = (i + start) % n;
    elf_internal_shdr *shdr = tdata->group_sect_ptr[idx];
    if (shdr == nullptr)
      continue;  // still being read further up
    if (shdr->contents == nullptr || shdr->sh_size < 4) {
      asection *gsec = shdr->oxl_section;
      drop_group(tdata, idx);
      if (gsec != nullptr)
        _oxl_error_handler("%pB: group section '%pA' has no contents", abfd, gsec);
      else
        _oxl_error_handler("%pB: group section '%s' has no contents", abfd, "");
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    elf_group_table *table = group_table(shdr);
    bool is_member = false;
    for (unsigned int k = 0; k < table->count && !is_member; k++)
      is_member = table->member[k] == hdr;
    if (!is_member)
      continue;

    asection *ring = nullptr;
    for (unsigned int k = 0; k < table->count && ring == nullptr; k++) {
      const elf_internal_shdr *m = table->member[k];
      if (m != nullptr && m != hdr && m->oxl_section != nullptr && m->oxl_section->section_data != nullptr &&
          elf_next_in_group(m->oxl_section) != nullptr)
        ring = m->oxl_section;
    }
    elf_section_data *esd = elf_section_data_of(newsect);
    if (ring != nullptr) {
      elf_section_link(esd)->group.name = elf_group_name(ring);
      elf_section_link(esd)->next_in_group = elf_next_in_group(ring);
      elf_section_link(ring)->next_in_group = newsect;
    } else {
      const char *gname = group_signature(abfd, shdr);
      if (gname == nullptr)
        return false;
      elf_section_link(esd)->group.name = gname;
      elf_section_link(esd)->next_in_group = newsect;
    }
    if (shdr->oxl_section != nullptr)
      elf_section_link(shdr->oxl_section)->next_in_group = newsect;
    tdata->group_search_offset = idx;
    break;
  }

  if (elf_group_name(newsect) == nullptr) {
    _oxl_error_handler("%pB: no group info for section '%pA'", abfd, newsect);
    return false;
  }
  return true;
}

// ---- Load addresses from program headers ---------------------------------------------------

// Whether segment p holds the section of header h: its file bytes (unless
// NOBITS) and its addresses.  A TLS NOBITS section takes no room in
// anything but the TLS segment.
bool section_in_segment(const elf_internal_shdr &h, const elf_internal_phdr &p)
{
  if (h.sh_type != SHT_NOBITS) {
    auto off = static_cast<oxl_vma>(h.sh_offset);
    if (off < p.p_offset || off - p.p_offset > p.p_filesz || h.sh_size > p.p_filesz - (off - p.p_offset))
      return false;
  }
  oxl_vma size = h.sh_size;
  if ((h.sh_flags & SHF_TLS) != 0 && h.sh_type == SHT_NOBITS && p.p_type != PT_TLS)
    size = 0;
  return h.sh_addr >= p.p_vaddr && h.sh_addr - p.p_vaddr <= p.p_memsz && size <= p.p_memsz - (h.sh_addr - p.p_vaddr);
}

__attribute__((noinline)) void set_load_address(oxl *abfd, const elf_internal_shdr *hdr, asection *newsect)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const unsigned int phnum = elf_elfheader(abfd)->e_phnum;
  if (tdata->phdr == nullptr || phnum == 0)
    return;
  bool all_paddr_zero = true;
  unsigned int loads = 0;
  for (unsigned int i = 0; i < phnum; i++) {
    const elf_internal_phdr &p = tdata->phdr[i];
    if (p.p_paddr != 0)
      all_paddr_zero = false;
    if (p.p_type == PT_LOAD && p.p_memsz != 0)
      loads++;
  }
  // Linkers that leave every physical address 0 mean "same as virtual".
  if (all_paddr_zero && loads > 1)
    return;

  const bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  for (unsigned int i = 0; i < phnum; i++) {
    const elf_internal_phdr &p = tdata->phdr[i];
    if (!((p.p_type == PT_LOAD && !tls) || (p.p_type == PT_TLS && tls)) || !section_in_segment(*hdr, p))
      continue;
    if ((newsect->flags & OXL_SEC_LOAD) == 0)
      newsect->lma = p.p_paddr + hdr->sh_addr - p.p_vaddr;
    else
      newsect->lma = p.p_paddr + static_cast<oxl_vma>(hdr->sh_offset) - p.p_offset;
    if (hdr->sh_addr >= p.p_vaddr && hdr->sh_addr - p.p_vaddr <= p.p_memsz &&
        hdr->sh_size <= p.p_memsz - (hdr->sh_addr - p.p_vaddr))
      break;
  }
}

// A walk byte by byte: the prefixes hold no NUL, so it stops at the name's
// end at the latest, and a constant prefix costs no length count.
bool starts_with(const char *name, std::string_view prefix)
{
  for (char c : prefix)
    if (*name++ != c)
      return false;
  return true;
}

// Debugging information that is not loaded, by the names its producers use.
bool is_debug_name(const char *name)
{
  if (name[0] != '.')
    return false;
  switch (name[1]) {
  case 'd':
    return starts_with(name, ".debug");
  case 'l':
    return starts_with(name, ".line");
  case 's':
    return starts_with(name, ".stab") || strcmp(name, ".sleuth_index") == 0;
  case 'z':
    return starts_with(name, ".zun.linkonce.wi.") || starts_with(name, ".zdebug");
  default:
    return false;
  }
}

// Notes of a section, read and handed to the note reader; what it finds
// does not decide whether the section is made.
__attribute__((noinline)) bool read_section_notes(oxl *abfd, const elf_internal_shdr *hdr, asection *sec)
{
  if (hdr->sh_size == 0)
    return true;
  if (!oxl_file_holds(abfd, 0, hdr->sh_size)) {
    oxl_set_error(oxl_error_file_truncated);
    return false;
  }
  oxl_byte *contents = nullptr;
  if (!oxl_malloc_and_get_section(abfd, sec, &contents))
    return false;
  elf_parse_notes(abfd, reinterpret_cast<char *>(contents), static_cast<size_t>(hdr->sh_size), hdr->sh_offset,
                  static_cast<size_t>(hdr->sh_addralign));
  free(contents);
  return true;
}

// Debugging sections of a handle asked to compress or decompress them are
// prepared here; other handles leave their contents as they are, so their
// headers alone are read.
__attribute__((noinline)) bool prepare_compression_now(oxl *abfd, asection *sec);

bool prepare_compression(oxl *abfd, asection *sec)
{
  constexpr flagword asked = OXL_FILE_COMPRESS | OXL_FILE_DECOMPRESS;
  if ((abfd->flags & asked) == 0 || (sec->flags & OXL_SEC_DEBUGGING) == 0)
    return true;
  return prepare_compression_now(abfd, sec);
}

bool prepare_compression_now(oxl *abfd, asection *sec)
{
  if (!(starts_with(sec->name, ".debug_") || starts_with(sec->name, ".zdebug_")))
    return true;
  int header_size = 0;
  oxl_size_type usize = 0;
  unsigned int power = 0;
  const bool compressed = oxl_is_section_compressed_with_header(abfd, sec, &header_size, &usize, &power);
  const bool want_elf_header = (abfd->flags & OXL_FILE_COMPRESS_ELF_HEADER) != 0;
  bool decompress = false;
  if (compressed && (abfd->flags & OXL_FILE_DECOMPRESS) != 0) {
    if (!oxl_init_section_decompress_status(abfd, sec)) {
      _oxl_error_handler("%pB: unable to initialize decompress status for section %s", abfd, sec->name);
      return false;
    }
    decompress = true;
  } else if (sec->size != 0 && (abfd->flags & OXL_FILE_COMPRESS) != 0 && header_size >= 0 && usize != 0 &&
             (!compressed || (header_size > 0) != want_elf_header)) {
    if (!oxl_init_section_compress_status(abfd, sec)) {
      _oxl_error_handler("%pB: unable to initialize compress status for section %s", abfd, sec->name);
      return false;
    }
  } else {
    return true;
  }
  if (abfd->is_linker_input) {
    if (starts_with(sec->name, ".zdebug_") && (decompress || want_elf_header)) {
      char *name = convert_zdebug_to_debug(abfd, sec->name);
      if (name == nullptr)
        return false;
      oxl_rename_section(abfd, sec, name);
    }
  } else {
    sec->flags |= OXL_SEC_ELF_RENAME;
  }
  return true;
}

// ---- Set-up after all headers --------------------------------------------------------------

// The section's linked_to becomes the section its header's sh_link names:
// at once when its link block exists, else when the block is made.
void link_to_header(asection *sec)
{
  elf_section_data *esd = elf_section_data_of(sec);
  if (sec->link == nullptr) {
    esd->deferred_linked_to = 1;
    sec->link_deferred = 1;
  } else {
    elf_section_link(esd)->linked_to = oxl_section_from_elf_index(sec->owner, esd->this_hdr.sh_link);
  }
}

// Keeps what a new section asks of the set-up walk: a link-order section
// whose linked section is made already is linked now, and needs nothing
// more; any other that the walk looks at clears sections_plain.
void note_for_setup(oxl *abfd, asection *sec)
{
  const elf_internal_shdr &hdr = elf_section_data_of(sec)->this_hdr;
  if ((hdr.sh_flags & SHF_LINK_ORDER) == 0 && hdr.sh_type != SHT_REL && hdr.sh_type != SHT_RELA &&
      hdr.sh_type != SHT_GROUP)
    return;
  elf_object_data *tdata = elf_tdata(abfd);
  if ((is_reloc_type(hdr.sh_type) && hdr.sh_info != 0) || hdr.sh_type == SHT_GROUP)
    tdata->sections_plain = false;
  if ((hdr.sh_flags & SHF_LINK_ORDER) != 0) {
    if (hdr.sh_link != 0 && oxl_section_from_elf_index(abfd, hdr.sh_link) != nullptr)
      link_to_header(sec);
    else
      tdata->sections_plain = false;
  }
}

// ---- Header types ------------------------------------------------------------------------------

bool symtab_checks(oxl *abfd, elf_internal_shdr *hdr, bool *done)
{
  *done = false;
  if (hdr->sh_entsize != get_elf_backend_data(abfd)->s->sizeof_sym)
    return false;
  if (static_cast<oxl_size_type>(hdr->sh_info) * hdr->sh_entsize > hdr->sh_size) {
    if (hdr->sh_size != 0)
      return false;
    // An empty table that claims locals: nothing to read.
    hdr->sh_info = 0;
    *done = true;
  }
  return true;
}

bool from_symtab(oxl *abfd, elf_internal_shdr *hdr, const char *name, unsigned int shindex)
{
  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata->symtab_section == shindex)
    return true;
  bool done;
  if (!symtab_checks(abfd, hdr, &done))
    return false;
  if (done)
    return true;
  if (tdata->symtab_section != 0) {
    _oxl_error_handler("%pB: warning: multiple symbol tables detected - ignoring the table in section %u", abfd,
                       shindex);
    return true;
  }
  tdata->symtab_section = shindex;
  tdata->symtab_hdr = *hdr;
  elf_elfsections(abfd)[shindex] = hdr = &tdata->symtab_hdr;
  abfd->flags |= OXL_FILE_HAS_SYMS;

  // A symbol table loaded with a shared object is a section of it too.
  if ((hdr->sh_flags & SHF_ALLOC) != 0 && (abfd->flags & OXL_FILE_DYNAMIC) != 0 &&
      !_oxl_elf_make_section_from_shdr(abfd, hdr, name, static_cast<int>(shindex)))
    return false;

  for (elf_section_list *e = tdata->symtab_shndx_list; e != nullptr; e = e->next)
    if (e->hdr.sh_link == shindex)
      return true;
  const unsigned int num = elf_numsections(abfd);
  auto extends_this = [&](unsigned int i) {
    const elf_internal_shdr *h = elf_elfsections(abfd)[i];
    return h->sh_type == SHT_SYMTAB_SHNDX && h->sh_link == shindex;
  };
  for (unsigned int i = shindex + 1; i < num; i++)
    if (extends_this(i))
      return oxl_section_from_shdr(abfd, i);
  for (unsigned int i = 1; i < shindex; i++)
    if (extends_this(i))
      return oxl_section_from_shdr(abfd, i);
  return true;
}

bool from_dynsym(oxl *abfd, elf_internal_shdr *hdr, const char *name, unsigned int shindex)
{
  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata->dynsymtab_section == shindex)
    return true;
  bool done;
  if (!symtab_checks(abfd, hdr, &done))
    return false;
  if (done)
    return true;
  if (tdata->dynsymtab_section != 0) {
    _oxl_error_handler("%pB: warning: multiple dynamic symbol tables detected - ignoring the table in section %u",
                       abfd, shindex);
    return true;
  }
  elf_dynamic_headers *dyn = _oxl_elf_dynamic_headers(abfd);
  if (dyn == nullptr)
    return false;
  tdata->dynsymtab_section = shindex;
  dyn->dynsymtab_hdr = *hdr;
  elf_elfsections(abfd)[shindex] = &dyn->dynsymtab_hdr;
  abfd->flags |= OXL_FILE_HAS_SYMS;
  return _oxl_elf_make_section_from_shdr(abfd, &dyn->dynsymtab_hdr, name, static_cast<int>(shindex));
}

bool from_symtab_shndx(oxl *abfd, elf_internal_shdr *hdr, unsigned int shindex)
{
  elf_object_data *tdata = elf_tdata(abfd);
  for (elf_section_list *e = tdata->symtab_shndx_list; e != nullptr; e = e->next)
    if (e->ndx == shindex)
      return true;
  auto *entry = static_cast<elf_section_list *>(oxl_alloc(abfd, sizeof(elf_section_list)));
  if (entry == nullptr)
    return false;
  entry->hdr = *hdr;
  entry->ndx = shindex;
  entry->next = tdata->symtab_shndx_list;
  tdata->symtab_shndx_list = entry;
  elf_elfsections(abfd)[shindex] = &entry->hdr;
  return true;
}

bool from_strtab(oxl *abfd, elf_internal_shdr *hdr, const char *name, unsigned int shindex)
{
  elf_object_data *tdata = elf_tdata(abfd);
  if (hdr->oxl_section != nullptr)
    return true;
  if (elf_elfheader(abfd)->e_shstrndx == shindex) {
    tdata->shstrtab_hdr = *hdr;
    elf_elfsections(abfd)[shindex] = &tdata->shstrtab_hdr;
    return true;
  }
  auto take_strtab = [&] {
    tdata->strtab_hdr = *hdr;
    elf_elfsections(abfd)[shindex] = &tdata->strtab_hdr;
    return true;
  };
  auto take_dynstr = [&] {
    elf_dynamic_headers *dyn = _oxl_elf_dynamic_headers(abfd);
    if (dyn == nullptr)
      return false;
    dyn->dynstrtab_hdr = *hdr;
    elf_elfsections(abfd)[shindex] = &dyn->dynstrtab_hdr;
    return _oxl_elf_make_section_from_shdr(abfd, &dyn->dynstrtab_hdr, name, static_cast<int>(shindex));
  };
  if (tdata->symtab_section != 0 && tdata->symtab_hdr.sh_link == shindex)
    return take_strtab();
  if (tdata->dynsymtab_section != 0 && tdata->dyn_hdrs->dynsymtab_hdr.sh_link == shindex)
    return take_dynstr();

  // The string table may come before its symbol table.
  if (tdata->symtab_section == 0 || tdata->dynsymtab_section == 0) {
    const unsigned int num = elf_numsections(abfd);
    for (unsigned int i = 1; i < num; i++) {
      if (elf_elfsections(abfd)[i]->sh_link != shindex)
        continue;
      if (i == shindex || !oxl_section_from_shdr(abfd, i))
        return false;
      if (tdata->symtab_section == i)
        return take_strtab();
      if (tdata->dynsymtab_section == i)
        return take_dynstr();
    }
  }
  return _oxl_elf_make_section_from_shdr(abfd, hdr, name, static_cast<int>(shindex));
}

bool from_reloc(oxl *abfd, elf_internal_shdr *hdr, const char *name, unsigned int shindex)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const unsigned int num = elf_numsections(abfd);
  const bool rela = hdr->sh_type == SHT_RELA;
  auto make_plain = [&] { return _oxl_elf_make_section_from_shdr(abfd, hdr, name, static_cast<int>(shindex)); };

  if (hdr->sh_entsize != (rela ? bed->s->sizeof_rela : bed->s->sizeof_rel))
    return false;
  if (hdr->sh_link >= num) {
    _oxl_error_handler("%pB: invalid link %u for reloc section %s (index %u)", abfd, hdr->sh_link, name, shindex);
    return make_plain();
  }
  auto is_symtab = [&](unsigned int i) {
    unsigned int t = elf_elfsections(abfd)[i]->sh_type;
    return t == SHT_SYMTAB || t == SHT_DYNSYM;
  };

  // Some producers leave the link out of relocatable files; with one
  // symbol table there is no doubt which it is.
  if ((abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) == 0 && !is_symtab(hdr->sh_link)) {
    unsigned int found = 0;
    for (unsigned int i = 1; i < num; i++) {
      if (!is_symtab(i))
        continue;
      if (found != 0) {
        found = 0;
        break;
      }
      found = i;
    }
    if (found != 0)
      hdr->sh_link = found;
  }
  // The symbol table taken, and a target already made, have nothing
  // left to do when reached again.
  if (is_symtab(hdr->sh_link) && !(hdr->sh_link == tdata->symtab_section && tdata->symtab_section != 0) &&
      !oxl_section_from_shdr(abfd, hdr->sh_link))
    return false;

  // Dynamic relocations, and relocations that are not against the
  // symbol table or name no section to apply to, stay sections of their own.
  if (((abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0 && (hdr->sh_flags & SHF_ALLOC) != 0) ||
      hdr->sh_link == 0 || hdr->sh_link != tdata->symtab_section || hdr->sh_info == 0 || hdr->sh_info >= num ||
      is_reloc_type(elf_elfsections(abfd)[hdr->sh_info]->sh_type))
    return make_plain();

  if (!already_made(abfd, elf_elfsections(abfd)[hdr->sh_info], hdr->sh_info) &&
      !oxl_section_from_shdr(abfd, hdr->sh_info))
    return false;
  return attach_reloc(abfd, hdr, shindex);
}

// Gives the relocation header (index shindex, the one at elf_sect_ptr) to
// the section of its target, which is made.
bool attach_reloc(oxl *abfd, elf_internal_shdr *hdr, unsigned int shindex)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const bool rela = hdr->sh_type == SHT_RELA;
  asection *target_sect = oxl_section_from_elf_index(abfd, hdr->sh_info);
  if (target_sect == nullptr)
    return false;
  // The header stays where it was read, the one at elf_sect_ptr[shindex].
  // A target without link blocks (most, in a file only read) is given it
  // when they are made; a reader of sizes never asks.
  elf_section_data *tsd = elf_section_data_of(target_sect);
  if (target_sect->link_deferred && tsd->deferred_reloc_idx == shindex)
    return true;  // this header, reached once more
  if (target_sect->link == nullptr && tsd->deferred_reloc_idx == 0) {
    tsd->deferred_reloc_idx = shindex;
    target_sect->link_deferred = 1;
  } else {
    elf_section_link_data *esd = elf_section_link(target_sect);
    elf_internal_shdr *&slot = rela ? esd->rela.hdr : esd->rel.hdr;
    if (slot == hdr)
      return true;  // this header, reached once more
    if (slot != nullptr)
      return false;
    slot = hdr;
    oxl_section_link(target_sect)->relocation = nullptr;
    oxl_section_link(target_sect)->rel_filepos = hdr->sh_offset;
  }
  // The entry size was checked against the back end's; the usual one of
  // 8 (REL) costs no division.
  const oxl_size_type entries = hdr->sh_entsize == 8 ? hdr->sh_size / 8 : hdr->sh_size / hdr->sh_entsize;
  target_sect->reloc_count += static_cast<unsigned int>(entries * bed->s->int_rels_per_ext_rel);
  target_sect->flags |= OXL_SEC_RELOC;
  if (rela && hdr->sh_size != 0)
    target_sect->use_rela_p = 1;
  abfd->flags |= OXL_FILE_HAS_RELOC;
  return true;
}

// A relocation header of a relocatable file in the usual order, its symbol
// table taken and its target made already, needs no other header made
// (and no loop guard): it is attached at once, with what from_reloc would
// do.  False when the header takes the general path; else *result is its
// result.
bool attach_reloc_at_once(oxl *abfd, elf_internal_shdr *hdr, unsigned int shindex, bool *result)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const unsigned int num = elf_numsections(abfd);
  if (hdr->sh_entsize != (hdr->sh_type == SHT_RELA ? bed->s->sizeof_rela : bed->s->sizeof_rel) ||
      tdata->symtab_section == 0 || hdr->sh_link != tdata->symtab_section ||
      (abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0 || hdr->sh_info == 0 || hdr->sh_info >= num)
    return false;
  const elf_internal_shdr *target = elf_elfsections(abfd)[hdr->sh_info];
  if (is_reloc_type(target->sh_type) || !already_made(abfd, target, hdr->sh_info))
    return false;
  // The name is not needed, but a bad one fails the header as it would.
  *result = oxl_elf_string_from_elf_section(abfd, elf_elfheader(abfd)->e_shstrndx, hdr->sh_name) != nullptr &&
            attach_reloc(abfd, hdr, shindex);
  return true;
}

bool from_dynamic(oxl *abfd, elf_internal_shdr *hdr, const char *name, unsigned int shindex)
{
  if (!_oxl_elf_make_section_from_shdr(abfd, hdr, name, static_cast<int>(shindex)))
    return false;
  const unsigned int num = elf_numsections(abfd);
  // No architecture of this library puts its reserved marks here.
  if (hdr->sh_link >= num)
    return false;
  if (elf_elfsections(abfd)[hdr->sh_link]->sh_type == SHT_STRTAB)
    return true;
  // The dynamic section names its strings through the dynamic symbols.
  elf_object_data *tdata = elf_tdata(abfd);
  unsigned int dynsym = tdata->dynsymtab_section;
  for (unsigned int i = 1; dynsym == 0 && i < num; i++)
    if (elf_elfsections(abfd)[i]->sh_type == SHT_DYNSYM)
      dynsym = i;
  if (dynsym != 0) {
    hdr->sh_link = elf_elfsections(abfd)[dynsym]->sh_link;
    if (hdr->oxl_section != nullptr)
      elf_section_data_of(hdr->oxl_section)->this_hdr.sh_link = hdr->sh_link;
  }
  return true;
}

bool from_other(oxl *abfd, elf_internal_shdr *hdr, const char *name, unsigned int shindex)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if (bed->section_from_shdr(abfd, hdr, name, static_cast<int>(shindex)))
    return true;
  const unsigned int type = hdr->sh_type;
  if (type >= SHT_LOUSER) {
    if ((hdr->sh_flags & SHF_ALLOC) == 0)
      return _oxl_elf_make_section_from_shdr(abfd, hdr, name, static_cast<int>(shindex));
  } else if (type >= SHT_LOOS && type <= SHT_HIOS) {
    if ((hdr->sh_flags & SHF_OS_NONCONFORMING) == 0)
      return _oxl_elf_make_section_from_shdr(abfd, hdr, name, static_cast<int>(shindex));
  }
  _oxl_error_handler("%pB: unknown type [%#x] section `%s'", abfd, type, name);
  return false;
}

}  // namespace

namespace {

// Whether a header reached once more (through another header's link) has
// nothing left to do: it made its section, or is the symbol table taken.
bool already_made(oxl *abfd, const elf_internal_shdr *hdr, unsigned int shindex)
{
  switch (hdr->sh_type) {
  case SHT_PROGBITS:
  case SHT_NOBITS:
  case SHT_HASH:
  case SHT_NOTE:
  case SHT_INIT_ARRAY:
  case SHT_FINI_ARRAY:
  case SHT_PREINIT_ARRAY:
  case SHT_ZUN_LIBLIST:
  case SHT_ZUN_HASH:
    return hdr->oxl_section != nullptr;
  case SHT_SYMTAB:
    return elf_tdata(abfd)->symtab_section == shindex;
  case SHT_DYNSYM:
    return elf_tdata(abfd)->dynsymtab_section == shindex;
  case SHT_NULL:
  case SHT_SHLIB:
  case SHT_SYMTAB_SHNDX:
  case SHT_STRTAB:
  case SHT_REL:
  case SHT_RELA:
  case SHT_ZUN_verdef:
  case SHT_ZUN_verneed:
  case SHT_ZUN_versym:
  case SHT_DYNAMIC:
  case SHT_GROUP:
  case SHT_ZUN_ATTRIBUTES:
    return false;
  default:
    // A type the back end or the generic rules take (an unwind table, for
    // one, reached again as the target of its relocations) is done once
    // its section is made.  Attribute sections are read each time.
    return hdr->oxl_section != nullptr && hdr->sh_type != get_elf_backend_data(abfd)->obj_attrs_section_type;
  }
}

}  // namespace

namespace {
bool section_from_any_shdr(oxl *abfd, unsigned int shindex);
bool from_other(oxl *abfd, elf_internal_shdr *hdr, const char *name, unsigned int shindex);
bool attach_reloc_at_once(oxl *abfd, elf_internal_shdr *hdr, unsigned int shindex, bool *result);
}  // namespace

bool oxl_section_from_shdr(oxl *abfd, unsigned int shindex)
{
  if (shindex >= elf_numsections(abfd))
    return false;
  // The commonest kinds, outside any group, need no other header made
  // first: they are made here at once, with no guard against loops.
  elf_internal_shdr *hdr = elf_elfsections(abfd)[shindex];
  switch ((hdr->sh_flags & SHF_GROUP) != 0 ? SHT_NULL : hdr->sh_type) {
  case SHT_PROGBITS:
  case SHT_NOBITS:
  case SHT_INIT_ARRAY:
  case SHT_FINI_ARRAY:
  case SHT_PREINIT_ARRAY: {
    if (hdr->oxl_section != nullptr)
      return true;
    const char *name = oxl_elf_string_from_elf_section(abfd, elf_elfheader(abfd)->e_shstrndx, hdr->sh_name);
    return name != nullptr && _oxl_elf_make_section_from_shdr(abfd, hdr, name, static_cast<int>(shindex));
  }
  case SHT_REL:
  case SHT_RELA: {
    bool result;
    if (attach_reloc_at_once(abfd, hdr, shindex, &result))
      return result;
    break;
  }
  default:
    break;
  }
  // So are the processor's own kinds (an unwind table, for one) but its
  // attributes, which its back end makes from the header alone.
  const unsigned int type = hdr->sh_type;
  if (type >= SHT_LOPROC && type <= SHT_HIPROC && (hdr->sh_flags & SHF_GROUP) == 0 &&
      type != get_elf_backend_data(abfd)->obj_attrs_section_type) {
    if (hdr->oxl_section != nullptr)
      return true;
    const char *name = oxl_elf_string_from_elf_section(abfd, elf_elfheader(abfd)->e_shstrndx, hdr->sh_name);
    return name != nullptr && from_other(abfd, hdr, name, shindex);
  }
  return section_from_any_shdr(abfd, shindex);
}

namespace {

__attribute__((noinline)) bool section_from_any_shdr(oxl *abfd, unsigned int shindex)
{
  if (already_made(abfd, elf_elfsections(abfd)[shindex], shindex))
    return true;
  nesting_guard guard(abfd, shindex);
  if (!guard.enter())
    return false;

  elf_internal_shdr *hdr = elf_elfsections(abfd)[shindex];
  const char *name = oxl_elf_string_from_elf_section(abfd, elf_elfheader(abfd)->e_shstrndx, hdr->sh_name);
  if (name == nullptr)
    return false;
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const int index = static_cast<int>(shindex);

  switch (hdr->sh_type) {
  case SHT_NULL:
  case SHT_SHLIB:
    return true;
  case SHT_PROGBITS:
  case SHT_NOBITS:
  case SHT_HASH:
  case SHT_NOTE:
  case SHT_INIT_ARRAY:
  case SHT_FINI_ARRAY:
  case SHT_PREINIT_ARRAY:
  case SHT_ZUN_LIBLIST:
  case SHT_ZUN_HASH:
    return _oxl_elf_make_section_from_shdr(abfd, hdr, name, index);
  case SHT_SYMTAB:
    return from_symtab(abfd, hdr, name, shindex);
  case SHT_DYNSYM:
    return from_dynsym(abfd, hdr, name, shindex);
  case SHT_SYMTAB_SHNDX:
    return from_symtab_shndx(abfd, hdr, shindex);
  case SHT_STRTAB:
    return from_strtab(abfd, hdr, name, shindex);
  case SHT_REL:
  case SHT_RELA:
    return from_reloc(abfd, hdr, name, shindex);
  case SHT_ZUN_verdef:
    if (!_oxl_elf_make_section_from_shdr(abfd, hdr, name, index))
      return false;
    if (_oxl_elf_dynamic_headers(abfd) == nullptr)
      return false;
    tdata->dynverdef_section = shindex;
    tdata->dyn_hdrs->dynverdef_hdr = *hdr;
    return true;
  case SHT_ZUN_verneed:
    if (!_oxl_elf_make_section_from_shdr(abfd, hdr, name, index))
      return false;
    if (_oxl_elf_dynamic_headers(abfd) == nullptr)
      return false;
    tdata->dynverref_section = shindex;
    tdata->dyn_hdrs->dynverref_hdr = *hdr;
    return true;
  case SHT_ZUN_versym:
    if (hdr->sh_entsize != 2 || !_oxl_elf_make_section_from_shdr(abfd, hdr, name, index))
      return false;
    if (_oxl_elf_dynamic_headers(abfd) == nullptr)
      return false;
    tdata->dynversym_section = shindex;
    tdata->dyn_hdrs->dynversym_hdr = *hdr;
    return true;
  case SHT_DYNAMIC:
    return from_dynamic(abfd, hdr, name, shindex);
  case SHT_GROUP:
    if (hdr->sh_size < 4 || hdr->sh_size % 4 != 0 || hdr->sh_entsize != 4)
      return false;
    return _oxl_elf_make_section_from_shdr(abfd, hdr, name, index);
  default:
    break;
  }
  if (hdr->sh_type == SHT_ZUN_ATTRIBUTES || hdr->sh_type == bed->obj_attrs_section_type) {
    if (!_oxl_elf_make_section_from_shdr(abfd, hdr, name, index))
      return false;
    _oxl_elf_parse_attributes(abfd, hdr);
    return true;
  }
  return from_other(abfd, hdr, name, shindex);
}

}  // namespace

bool _oxl_elf_make_section_from_shdr(oxl *abfd, elf_internal_shdr *hdr, const char *name, int shindex)
{
  if (hdr->oxl_section != nullptr)
    return true;
  // The block the header was read into (elf32-object.cpp) is the section's
  // format block, and the room before it the section record, unless a
  // section of this index holds them already.
  elf_object_data *tdata = elf_tdata(abfd);
  void *slot = nullptr;
  asection *place = nullptr;
  auto *at = reinterpret_cast<char *>(hdr);
  // section_slots_end lies past the last slot's start, where the block
  // may already have ended: a header copied into a later block (the
  // dynamic headers) is not a slot.
  if (tdata->section_slots != nullptr && at >= tdata->section_slots && at < tdata->section_slots_end &&
      at < tdata->section_block_end) {
    auto *esd = reinterpret_cast<elf_section_data *>(at);
    if (esd->this_idx == 0) {
      slot = esd;
      place = reinterpret_cast<asection *>(reinterpret_cast<char *>(esd) - elf_slot_section_room);
      if (!tdata->section_slots_clear) {
        memset(static_cast<void *>(place), 0, elf_slot_section_room);
        memset(reinterpret_cast<char *>(esd) + sizeof(elf_internal_shdr), 0,
               tdata->section_slot_size - elf_slot_section_room - sizeof(elf_internal_shdr));
      }
    }
  }
  // The new-section hook presets the type and flags of well-known names
  // on handles open for update; a header read into the block keeps its own
  // (the hook changes no other field of it).  The fields are taken once:
  // the stores below could otherwise be the header's for all the compiler
  // knows.
  const unsigned int type = hdr->sh_type;
  const oxl_vma shflags = hdr->sh_flags;
  asection *newsect = _oxl_make_section_anyway_with_data(abfd, name, 0, slot, place);
  if (newsect == nullptr)
    return false;
  elf_section_data *esd = elf_section_data_of(newsect);
  if (&esd->this_hdr == hdr) {
    hdr->sh_type = type;
    hdr->sh_flags = shflags;
  } else {
    esd->this_hdr = *hdr;
  }
  esd->this_hdr.oxl_section = newsect;
  hdr->oxl_section = newsect;
  esd->this_idx = shindex;
  newsect->filepos = hdr->sh_offset;
  newsect->vma = newsect->lma = hdr->sh_addr;
  newsect->user_set_vma = 1;
  // Output has not begun: the section could not have been made otherwise.
  newsect->size = hdr->sh_size;
  newsect->alignment_power = oxl_log2(hdr->sh_addralign);
  // Also for a section whose making fails below: it stays in the list.
  note_for_setup(abfd, newsect);

  const bool nobits = type == SHT_NOBITS;
  flagword flags = nobits ? OXL_SEC_NO_FLAGS : OXL_SEC_HAS_CONTENTS;
  if (type == SHT_GROUP)
    flags |= OXL_SEC_GROUP;
  if ((shflags & SHF_ALLOC) != 0)
    flags |= nobits ? OXL_SEC_ALLOC : OXL_SEC_ALLOC | OXL_SEC_LOAD;
  if ((shflags & SHF_WRITE) == 0)
    flags |= OXL_SEC_READONLY;
  if ((shflags & SHF_EXECINSTR) != 0)
    flags |= OXL_SEC_CODE;
  else if ((flags & OXL_SEC_LOAD) != 0)
    flags |= OXL_SEC_DATA;
  if ((shflags & (SHF_MERGE | SHF_STRINGS | SHF_GROUP | SHF_TLS | SHF_EXCLUDE)) != 0) {
    if ((shflags & SHF_MERGE) != 0) {
      flags |= OXL_SEC_MERGE;
      newsect->entsize = static_cast<unsigned int>(hdr->sh_entsize);
    }
    if ((shflags & SHF_STRINGS) != 0)
      flags |= OXL_SEC_STRINGS;
    if ((shflags & SHF_GROUP) != 0 && !setup_group(abfd, hdr, newsect))
      return false;
    if ((shflags & SHF_TLS) != 0)
      flags |= OXL_SEC_THREAD_LOCAL;
    if ((shflags & SHF_EXCLUDE) != 0)
      flags |= OXL_SEC_EXCLUDE;
  }

  if ((flags & OXL_SEC_ALLOC) == 0 && is_debug_name(name))
    flags |= OXL_SEC_DEBUGGING;
  if (starts_with(name, ".zun.linkonce") && elf_next_in_group(newsect) == nullptr)
    flags |= OXL_SEC_LINK_ONCE | OXL_SEC_LINK_DUPLICATES_DISCARD;

  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if (bed->section_flags != nullptr && !bed->section_flags(&flags, hdr))
    return false;
  // The group scan may have marked this section already (a COMDAT group).
  if (!oxl_set_section_flags(abfd, newsect, flags | (newsect->flags & OXL_SEC_LINK_ONCE)))
    return false;

  if (type == SHT_NOTE && !read_section_notes(abfd, hdr, newsect))
    return false;
  if ((shflags & SHF_ALLOC) != 0 && tdata->phdr != nullptr)
    set_load_address(abfd, hdr, newsect);
  return prepare_compression(abfd, newsect);
}

bool _oxl_elf_setup_sections(oxl *abfd)
{
  bool result = true;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  // One walk over the sections, which a file may hold by the hundred
  // thousand, does all that needs every section made; none when no header
  // asks for it.
  for (asection *s = elf_tdata(abfd)->sections_plain ? nullptr : abfd->sections; s != nullptr; s = s->next) {
    elf_section_data *esd = elf_section_data_of(s);
    const elf_internal_shdr &hdr = esd->this_hdr;
    // Relocations of debugging sections that could not be attached count
    // as debugging information too.
    if (is_reloc_type(hdr.sh_type) && hdr.sh_info != 0) {
      asection *target_sec = oxl_section_from_elf_index(abfd, hdr.sh_info);
      if (target_sec != nullptr && (target_sec->flags & OXL_SEC_DEBUGGING) != 0)
        s->flags |= OXL_SEC_DEBUGGING;
    }
    if ((hdr.sh_flags & SHF_LINK_ORDER) != 0) {
      if (hdr.sh_link == 0) {
        bed->link_order_error_handler("%pB: warning: sh_link not set for section `%pA'", abfd, s);
      } else {
        asection *linked = oxl_section_from_elf_index(abfd, hdr.sh_link);
        if (linked != nullptr)
          link_to_header(s);
        else
          elf_section_link(esd)->linked_to = nullptr;
        if (linked == nullptr) {
          _oxl_error_handler("%pB: sh_link [%d] in section `%pA' is incorrect", s->owner,
                             static_cast<int>(hdr.sh_link), s);
          result = false;
        }
      }
    }
    if (hdr.sh_type == SHT_GROUP && elf_section_link(esd)->next_in_group == nullptr) {
      _oxl_error_handler("%pB: SHT_GROUP section [index %d] has no SHF_GROUP sections", abfd, esd->this_idx);
      result = false;
    }
  }

  elf_object_data *tdata = elf_tdata(abfd);
  for (int i = 0; i < tdata->num_group; i++) {
    elf_internal_shdr *shdr = tdata->group_sect_ptr[i];
    if (shdr == nullptr || shdr->oxl_section == nullptr || shdr->contents == nullptr) {
      _oxl_error_handler("%pB: section group entry number %u is corrupt", abfd, static_cast<unsigned int>(i));
      result = false;
      continue;
    }
    const elf_group_table *table = group_table(shdr);
    for (unsigned int k = 0; k < table->count; k++) {
      const elf_internal_shdr *m = table->member[k];
      if (m == nullptr)
        continue;
      if (m->oxl_section != nullptr) {
        elf_section_link(m->oxl_section)->sec_group = shdr->oxl_section;
      } else if (!is_reloc_type(m->sh_type)) {
        const char *name = oxl_elf_string_from_elf_section(abfd, elf_elfheader(abfd)->e_shstrndx, m->sh_name);
        _oxl_error_handler("%pB: unknown type [%#x] section `%s' in group [%pA]", abfd, m->sh_type,
                           name != nullptr ? name : "", shdr->oxl_section);
        result = false;
      }
    }
  }
  return result;
}

// ---- Sections from program headers -------------------------------------------------------------

bool _oxl_elf_make_section_from_phdr(oxl *abfd, elf_internal_phdr *hdr, int index, const char *type_name)
{
  const bool split = hdr->p_memsz > 0 && hdr->p_filesz > 0 && hdr->p_memsz > hdr->p_filesz;
  auto make_named = [&](const char *suffix) -> asection * {
    size_t len = strlen(type_name) + 24;
    auto *name = static_cast<char *>(oxl_alloc(abfd, len));
    if (name == nullptr)
      return nullptr;
    snprintf(name, len, "%s%d%s", type_name, index, suffix);
    return oxl_make_section(abfd, name);
  };

  if (hdr->p_filesz > 0) {
    asection *sec = make_named(split ? "a" : "");
    if (sec == nullptr)
      return false;
    sec->vma = hdr->p_vaddr;
    sec->lma = hdr->p_paddr;
    sec->size = hdr->p_filesz;
    sec->filepos = static_cast<file_ptr>(hdr->p_offset);
    sec->flags |= OXL_SEC_HAS_CONTENTS;
    sec->alignment_power = oxl_log2(hdr->p_align);
    if (hdr->p_type == PT_LOAD) {
      sec->flags |= OXL_SEC_ALLOC | OXL_SEC_LOAD;
      if ((hdr->p_flags & PF_X) != 0)
        sec->flags |= OXL_SEC_CODE;
    }
    if ((hdr->p_flags & PF_W) == 0)
      sec->flags |= OXL_SEC_READONLY;
  }

  if (hdr->p_memsz > hdr->p_filesz) {
    asection *sec = make_named(split ? "b" : "");
    if (sec == nullptr)
      return false;
    sec->vma = hdr->p_vaddr + hdr->p_filesz;
    sec->lma = hdr->p_paddr + hdr->p_filesz;
    sec->size = hdr->p_memsz - hdr->p_filesz;
    sec->filepos = static_cast<file_ptr>(hdr->p_offset + hdr->p_filesz);
    oxl_vma align = sec->vma & (~sec->vma + 1);
    if (align == 0 || align > hdr->p_align)
      align = hdr->p_align;
    sec->alignment_power = oxl_log2(align);
    if (hdr->p_type == PT_LOAD) {
      sec->flags |= OXL_SEC_ALLOC;
      if ((hdr->p_flags & PF_X) != 0)
        sec->flags |= OXL_SEC_CODE;
      if (abfd->format == OXL_FORMAT_CORE)
        sec->size = 0;
    }
    if ((hdr->p_flags & PF_W) == 0)
      sec->flags |= OXL_SEC_READONLY;
  }
  return true;
}

bool oxl_section_from_phdr(oxl *abfd, elf_internal_phdr *hdr, int index)
{
  const char *type_name = nullptr;
  switch (hdr->p_type) {
  case PT_NULL:
    type_name = "null";
    break;
  case PT_LOAD:
    type_name = "load";
    break;
  case PT_DYNAMIC:
    type_name = "dynamic";
    break;
  case PT_INTERP:
    type_name = "interp";
    break;
  case PT_NOTE:
    type_name = "note";
    break;
  case PT_SHLIB:
    type_name = "shlib";
    break;
  case PT_PHDR:
    type_name = "phdr";
    break;
  case PT_ZUN_EH_FRAME:
    type_name = "eh_frame_hdr";
    break;
  case PT_ZUN_STACK:
    type_name = "stack";
    break;
  case PT_ZUN_RELRO:
    type_name = "relro";
    break;
  default:
    return get_elf_backend_data(abfd)->section_from_phdr(abfd, hdr, index, "proc");
  }
  if (!_oxl_elf_make_section_from_phdr(abfd, hdr, index, type_name))
    return false;
  if (hdr->p_type != PT_NOTE || hdr->p_filesz == 0 || hdr->p_filesz == static_cast<oxl_vma>(-1))
    return true;

  // With a NUL after the notes.
  oxl_heap_ptr<char> buf(
      reinterpret_cast<char *>(oxl_malloc_file_range(abfd, static_cast<file_ptr>(hdr->p_offset), hdr->p_filesz, 1)));
  if (!buf)
    return false;
  return elf_parse_notes(abfd, buf.get(), static_cast<size_t>(hdr->p_filesz), static_cast<file_ptr>(hdr->p_offset),
                         static_cast<size_t>(hdr->p_align));
}

// ---- Small helpers of other layers ---------------------------------------------------------------

asection *_oxl_elf_plt_get_reloc_section(oxl *abfd, const char *name)
{
  if (get_elf_backend_data(abfd)->want_got_plt && strcmp(name, ".plt") == 0) {
    asection *sec = oxl_get_section_by_name(abfd, ".got.plt");
    if (sec != nullptr)
      return sec;
    name = ".got";
  }
  return oxl_get_section_by_name(abfd, name);
}

char *convert_debug_to_zdebug(oxl *abfd, const char *name)
{
  size_t len = strlen(name);
  auto *newname = static_cast<char *>(oxl_alloc(abfd, len + 2));
  if (newname == nullptr)
    return nullptr;
  newname[0] = '.';
  newname[1] = 'z';
  memcpy(newname + 2, name + 1, len);
  return newname;
}

char *convert_zdebug_to_debug(oxl *abfd, const char *name)
{
  size_t len = strlen(name);
  auto *newname = static_cast<char *>(oxl_alloc(abfd, len));
  if (newname == nullptr)
    return nullptr;
  newname[0] = '.';
  memcpy(newname + 1, name + 2, len - 1);
  return newname;
}

bool section_match(const elf_internal_shdr *a, const elf_internal_shdr *b)
{
  if (a->sh_type != b->sh_type || (a->sh_flags & ~SHF_INFO_LINK) != (b->sh_flags & ~SHF_INFO_LINK) ||
      a->sh_addralign != b->sh_addralign || a->sh_entsize != b->sh_entsize)
    return false;
  if (a->sh_type == SHT_SYMTAB || a->sh_type == SHT_STRTAB)
    return true;
  return a->sh_size == b->sh_size;
}
