// Shared objects in ELF links: the queries and setters of their names and
// classes, the DT_NEEDED entries of the output, the steps of symbol input
// particular to a shared object (its .dynamic, its names) and as-needed
// inputs.

#include "elflink-private.h"

#include <trove/objalloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

// Takes a shared object into an ELF link and lets an as-needed one be taken out again.
// elf_link_add_shared_object reads the names in .dynamic, settles the object's own name and passes
// it to elf_add_dt_needed_tag, which works on the string table created here. The needed and
// runpath lists gathered on the way stay in the link hash table, where the queries find them. For
// an as-needed input, elf_save_table_state must run before its symbols enter the table;
// elf_restore_table_state then undoes them, and elf_free_table_state releases the copy.
bool _oxl_elf_link_create_dynstrtab(oxl *abfd, oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynobj == nullptr) {
    // A shared or plugin input cannot hold linker sections: the first
    // regular input of this table's back end does, else this input.
    if ((abfd->flags & (OXL_FILE_DYNAMIC | OXL_FILE_PLUGIN)) != 0) {
      // If no input qualifies, abfd is left as it was and becomes dynobj itself.
      for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input)
        if ((ibfd->flags & (OXL_FILE_DYNAMIC | OXL_FILE_LINKER_CREATED | OXL_FILE_PLUGIN)) == 0 &&
            is_elf_handle(ibfd) && static_cast<int>(elf_object_id(ibfd)) == htab->hash_table_id &&
            !just_syms_input(ibfd)) {
          abfd = ibfd;
          break;
        }
    }
    htab->dynobj = abfd;
  }
  // An existing table is kept, since string indexes already given out refer to it.
  if (htab->dynstr == nullptr) {
    htab->dynstr = _oxl_elf_strtab_init();
    if (htab->dynstr == nullptr)
      return false;
  }
  return true;
}

bool _oxl_elf_notice_as_needed(oxl *abfd, oxl_link_info *info, int act)
{
  const oxl_link_callbacks *cb = info->link_callbacks;
  if (cb == nullptr || cb->symbol_noticed == nullptr)
    return true;
  // No symbol goes with this notice: act travels in the address argument, and the input in the
  // section's neighbour.
  return cb->symbol_noticed(info, nullptr, nullptr, abfd, nullptr, static_cast<oxl_vma>(act), 0);
}

// ---- Queries and setters for the linker ----------------------------------------------------------

namespace {

// Guards the tdata accesses below: for another kind of file the setters do nothing and the class
// reads as 0.
bool elf_object(const oxl *abfd)
{
  return is_elf_handle(abfd) && abfd->format == OXL_FORMAT_OBJECT;
}

}  // namespace

void oxl_elf_set_dt_needed_name(oxl *abfd, const char *name)
{
  if (elf_object(abfd))
    elf_tdata(abfd)->dt_name = name;
}

unsigned int oxl_elf_get_dyn_lib_class(oxl *abfd)
{
  return elf_object(abfd) ? elf_tdata(abfd)->dyn_lib_class : 0;
}

void oxl_elf_set_dyn_lib_class(oxl *abfd, unsigned int lib_class)
{
  // Four bits are kept, so 0x13 is stored as 0x3.
  if (elf_object(abfd))
    elf_tdata(abfd)->dyn_lib_class = lib_class & 0xf;
}

oxl_link_needed_list *oxl_elf_get_needed_list(oxl *, oxl_link_info *info)
{
  return is_elf_hash_table(info->link_hash) ? elf_hash_table(info)->needed : nullptr;
}

oxl_link_needed_list *oxl_elf_get_runpath_list(oxl *, oxl_link_info *info)
{
  return is_elf_hash_table(info->link_hash) ? elf_hash_table(info)->runpath : nullptr;
}

// ---- DT_NEEDED entries of the output -----------------------------------------------------------

int elf_add_dt_needed_tag(oxl *abfd, oxl_link_info *info, const char *soname, bool do_it)
{
  // Returns -1 on error, 1 when .dynamic already names soname, and 0 otherwise. With do_it false
  // it is a mere query that adds no entry.
  if (!_oxl_elf_link_create_dynstrtab(abfd, info))
    return -1;
  elf_link_hash_table *htab = elf_hash_table(info);
  const size_t strindex = _oxl_elf_strtab_add(htab->dynstr, soname, false);
  if (strindex == ELF_STRTAB_FAILED)
    return -1;

  // A count of 1 means the string is new, so no entry can refer to it yet and the search is
  // skipped.
  if (_oxl_elf_strtab_refcount(htab->dynstr, strindex) != 1) {
    // The name was there before: an entry of .dynamic may name it already.
    asection *sdyn = oxl_get_linker_section(htab->dynobj, ".dynamic");
    if (sdyn != nullptr && sdyn->contents != nullptr) {
      const elf_backend_table *bed = get_elf_backend_data(htab->dynobj);
      // The bound leaves out an incomplete entry at the end of the section.
      for (oxl_size_type at = 0; at + bed->s->sizeof_dyn <= sdyn->size; at += bed->s->sizeof_dyn) {
        elf_internal_dyn dyn;
        bed->s->swap_dyn_in(htab->dynobj, sdyn->contents + at, &dyn);
        if (dyn.d_tag == DT_NEEDED && dyn.d_val == strindex) {
          // Gives back the reference taken by the add above; the entry found holds its own.
          _oxl_elf_strtab_delref(htab->dynstr, strindex);
          return 1;
        }
      }
    }
  }

  if (do_it) {
    // The sections have to exist before an entry can be added to .dynamic.
    if (!_oxl_elf_link_create_dynamic_sections(htab->dynobj, info))
      return -1;
    if (!_oxl_elf_add_dynamic_entry(info, DT_NEEDED, strindex))
      return -1;
  } else {
    // A query must not keep the string alive in the output's table.
    _oxl_elf_strtab_delref(htab->dynstr, strindex);
  }
  return 0;
}

// Tells whether soname is needed by a library that itself counts. An entry whose library is
// as-needed counts if that library's own name is found among the entries before it. Take libm
// needed by a regular library, then libc needed by the as-needed libm: asking for libc reaches the
// second entry, asks for libm up to there, finds the first and returns true. Each recursion stops
// at an earlier entry, so the search ends even when libraries need each other.
bool on_needed_list(const char *soname, oxl_link_needed_list *needed, oxl_link_needed_list *stop)
{
  if (soname == nullptr)
    return false;
  for (oxl_link_needed_list *l = needed; l != nullptr && l != stop; l = l->next)
    if (strcmp(soname, l->name) == 0 && ((oxl_elf_get_dyn_lib_class(l->by) & DYN_AS_NEEDED) == 0 ||
                                         on_needed_list(elf_tdata(l->by)->dt_name, needed, l)))
      return true;
  return false;
}

// ---- The shared-object steps of symbol input --------------------------------------------------------

namespace {

// A string of a .dynamic entry, or null (error set) when it lies outside
// the table.
const char *dynamic_string(oxl *abfd, unsigned int shlink, oxl_vma offset)
{
  // The lookup takes a 32-bit offset; a larger one is refused here instead of being cut down to
  // some other string's offset.
  const char *str =
      offset > UINT32_MAX ? nullptr : oxl_elf_string_from_elf_section(abfd, shlink, static_cast<unsigned int>(offset));
  // An error the lookup has already set is kept.
  if (str == nullptr && oxl_get_error() == oxl_error_no_error)
    oxl_set_error(oxl_error_bad_value);
  return str;
}

// Calls visit(entry, strings) for each whole entry of a file's .dynamic
// section up to DT_NULL, strings being the section index of the table its
// string values point into; false (error set) when the section cannot be
// read or names no string table, or when visit fails.
template <typename Visit>
bool for_each_dynamic_entry(oxl *abfd, asection *s, Visit visit)
{
  oxl_byte *dynbuf = nullptr;
  if (!oxl_malloc_and_get_section(abfd, s, &dynbuf))
    return false;
  oxl_heap_bytes guard(dynbuf);
  const unsigned int elfsec = elf_section_data_of(s)->this_idx;
  // Index 0 is the reserved null section header, and the upper bound keeps the header lookup
  // inside its array.
  if (elfsec == 0 || elfsec >= elf_numsections(abfd) || elf_elfsections(abfd)[elfsec] == nullptr) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  const unsigned int shlink = elf_elfsections(abfd)[elfsec]->sh_link;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const oxl_size_type entsize = bed->s->sizeof_dyn;
  for (oxl_size_type at = 0; at + entsize <= s->size; at += entsize) {
    elf_internal_dyn dyn;
    bed->s->swap_dyn_in(abfd, dynbuf + at, &dyn);
    if (dyn.d_tag == DT_NULL)
      break;
    // A visitor must return true for tags it does not want, or the walk ends as a failure.
    if (!visit(dyn, shlink))
      return false;
  }
  return true;
}

oxl_link_needed_list *new_needed(oxl *abfd, const char *name)
{
  // Node and name are both allocated on abfd, so neither is freed singly.
  auto *n = static_cast<oxl_link_needed_list *>(oxl_alloc(abfd, sizeof(oxl_link_needed_list)));
  if (n == nullptr)
    return nullptr;
  const size_t len = strlen(name) + 1;
  auto *copy = static_cast<char *>(oxl_alloc(abfd, len));
  if (copy == nullptr)
    return nullptr;
  memcpy(copy, name, len);
  n->next = nullptr;
  n->by = abfd;
  n->name = copy;
  return n;
}

// Links n behind the last node without touching n->next, so a whole chain can be appended by its
// head.
void append(oxl_link_needed_list **list, oxl_link_needed_list *n)
{
  while (*list != nullptr)
    list = &(*list)->next;
  *list = n;
}

}  // namespace

// Loads the link-wide facts of a shared object. The order matters: .dynamic and the
// relocation-read-only range are handled while the file still has its section list, which is then
// cleared. *done becomes true when .dynamic of the output already names the object; its audit
// string is then not recorded.
bool elf_link_add_shared_object(oxl *abfd, oxl_link_info *info, elf_shared_input *state, bool *done)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  elf_object_data *tdata = elf_tdata(abfd);
  *done = false;
  // With one of these class bits set, the call at the end only looks for an existing DT_NEEDED
  // entry.
  state->add_needed = (tdata->dyn_lib_class & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) == 0;

  const char *soname = nullptr;
  const char *audit = nullptr;
  oxl_link_needed_list *runpath = nullptr, *rpath = nullptr;
  asection *s = oxl_get_section_by_name(abfd, ".dynamic");
  auto take_names = [&](const elf_internal_dyn &dyn, unsigned int shlink) {
    switch (dyn.d_tag) {
    case DT_SONAME:
    case DT_NEEDED:
    case DT_RUNPATH:
    case DT_RPATH:
    case DT_AUDIT:
      break;
    default:
      // Other tags may hold values that are not string offsets, so they must not reach
      // dynamic_string.
      return true;
    }
    const char *str = dynamic_string(abfd, shlink, dyn.d_val);
    if (str == nullptr)
      return false;
    if (dyn.d_tag == DT_SONAME) {
      // A later DT_SONAME replaces an earlier one.
      soname = str;
    } else if (dyn.d_tag == DT_AUDIT) {
      audit = str;
    } else if (dyn.d_tag != DT_RPATH || runpath == nullptr) {
      oxl_link_needed_list *n = new_needed(abfd, str);
      if (n == nullptr)
        return false;
      if (dyn.d_tag == DT_NEEDED)
        append(&htab->needed, n);
      else if (dyn.d_tag == DT_RUNPATH)
        append(&runpath, n);
      else
        append(&rpath, n);
    }
    return true;
  };
  if (s != nullptr && !for_each_dynamic_entry(abfd, s, take_names))
    return false;
  // DT_RUNPATH wins over DT_RPATH.
  if (runpath != nullptr)
    rpath = runpath;
  // Joins the whole chain to the link's list, behind the paths of earlier objects.
  if (rpath != nullptr)
    append(&htab->runpath, rpath);

  // The read-only-after-relocation part of the object is read-only.
  const elf_internal_phdr *relro = nullptr;
  // A file without program headers skips the loop; with several matching headers the last one
  // counts.
  for (unsigned int i = 0; tdata->phdr != nullptr && i < elf_elfheader(abfd)->e_phnum; i++)
    if (tdata->phdr[i].p_type == PT_ZUN_RELRO)
      relro = &tdata->phdr[i];
  // Only allocated sections lying wholly in the segment are marked. For a segment at 0x1000 of
  // 0x200 bytes, a section at 0x1100 of 0x100 bytes ends exactly at 0x1200 and is marked; one byte
  // more and it is not.
  if (relro != nullptr)
    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next)
      if ((sec->flags & OXL_SEC_ALLOC) != 0 && sec->vma >= relro->p_vaddr &&
          sec->vma + sec->size <= relro->p_vaddr + relro->p_memsz)
        sec->flags |= OXL_SEC_READONLY;

  // No section of a shared object reaches the output.
  oxl_section_list_clear(abfd);

  const char *name;
  // An empty DT_SONAME counts as none; a name set beforehand comes next, then the file name.
  if (soname != nullptr && *soname != '\0')
    name = soname;
  else if (tdata->dt_name != nullptr && *tdata->dt_name != '\0')
    name = tdata->dt_name;
  else
    name = abfd->filename;
  // on_needed_list compares this name when it follows an as-needed library back to those that need
  // it.
  tdata->dt_name = name;

  const int ret = elf_add_dt_needed_tag(abfd, info, name, state->add_needed);
  if (ret < 0)
    return false;
  if (ret > 0) {
    // Already in the link under this name.
    *done = true;
    return true;
  }
  tdata->dt_audit = audit;
  state->audit = audit;
  return true;
}

// ---- As-needed inputs -------------------------------------------------------------------------------

struct elf_asneeded_save {
  // The bucket array in use at the save; the table may have another by the time of the restore.
  oxl_hash_entry **table;
  unsigned int size;
  unsigned int count;
  // Ends of the list of undefined symbols, put back as plain pointers.
  oxl_link_hash_entry *undef_head;
  oxl_link_hash_entry *undef_tail;
  std::vector<oxl_hash_entry *> made;  // the table's order of making
  // Null when the link had no dynamic string table at the save.
  elf_strtab_save *strtab;
  // An arena block allocated last of all; freeing from it releases what came later.
  void *mark;
  size_t entsize;
  // The head of each chain, since new entries change the heads inside the array.
  std::vector<oxl_hash_entry *> buckets;
  // Raw copies of the entries, entsize bytes each, in bucket and chain order; a warning entry is
  // followed by its real entry.
  std::vector<char> entries;
};

// Copies all that loading one object may change in the hash table. Null is returned with nothing
// left allocated if a step fails.
elf_asneeded_save *elf_save_table_state(oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  oxl_hash_table *t = &htab->root.table;
  auto *save = new (std::nothrow) elf_asneeded_save{};
  if (save == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  save->table = t->table;
  save->size = t->size;
  save->count = t->count;
  save->undef_head = htab->root.undef_head;
  save->undef_tail = htab->root.undef_tail;
  save->entsize = t->entsize;
  // The vectors report lack of memory by exception, which is turned into the library's error here.
  try {
    save->buckets.assign(t->table, t->table + t->size);
    if (t->made != nullptr)
      save->made.assign(t->made, t->made + t->made_count);
    // Sizes the copy beforehand: three chained entries, one of them a warning, need 4 * entsize
    // bytes.
    size_t n = 0;
    for (unsigned int i = 0; i < t->size; i++)
      for (oxl_hash_entry *p = t->table[i]; p != nullptr; p = p->next)
        n += reinterpret_cast<oxl_link_hash_entry *>(p)->state == LINK_HASH_WARNING ? 2 : 1;
    save->entries.resize(n * t->entsize);
  } catch (const std::bad_alloc &) {
    delete save;
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  char *out = save->entries.data();
  // The restore reads the bytes back in this same order, so the two walks have to change together.
  for (unsigned int i = 0; i < t->size; i++)
    for (oxl_hash_entry *p = t->table[i]; p != nullptr; p = p->next) {
      memcpy(out, p, t->entsize);
      out += t->entsize;
      auto *h = reinterpret_cast<oxl_link_hash_entry *>(p);
      if (h->state == LINK_HASH_WARNING) {
        memcpy(out, h->real_entry, t->entsize);
        out += t->entsize;
      }
    }
  if (htab->dynstr != nullptr) {
    save->strtab = _oxl_elf_strtab_save(htab->dynstr);
    if (save->strtab == nullptr) {
      delete save;
      return nullptr;
    }
  }
  // Everything the table's arena hands out after this goes with the input.
  save->mark = oxl_hash_allocate(t, 1);
  if (save->mark == nullptr) {
    free(save->strtab);
    delete save;
    return nullptr;
  }
  return save;
}

void elf_free_table_state(elf_asneeded_save *save)
{
  if (save == nullptr)
    return;
  free(save->strtab);
  delete save;
}

// Puts the table back as it was at the save, apart from a few facts about symbols that are kept on
// purpose. The save itself stays allocated and is left to elf_free_table_state.
void elf_restore_table_state(oxl *abfd, oxl_link_info *info, elf_asneeded_save *save)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  oxl_hash_table *t = &htab->root.table;
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_internal_shdr *hdr = tdata->dynsymtab_section != 0 ? &tdata->dyn_hdrs->dynsymtab_hdr : &tdata->symtab_hdr;
  const size_t symcount = hdr->sh_size / get_elf_backend_data(abfd)->s->sizeof_sym;
  // In ELF sh_info is the index of the first global symbol: 240 bytes of 24-byte symbols with
  // sh_info 3 leave 7 hash slots. A table marked bad_symtab has a slot for each symbol.
  const size_t extsymcount = tdata->bad_symtab ? symcount : symcount - hdr->sh_info;
  // The slots may point at entries that are about to be freed.
  if (tdata->sym_hashes != nullptr)
    memset(tdata->sym_hashes, 0, extsymcount * sizeof(elf_link_hash_entry *));

  // Array, size and heads come back first, because the loop below walks the chains they describe.
  t->table = save->table;
  t->size = save->size;
  t->count = save->count;
  memcpy(t->table, save->buckets.data(), save->size * sizeof(oxl_hash_entry *));
  if (t->made != nullptr) {
    // The entries made since are gone with the arena's block below.
    std::copy(save->made.begin(), save->made.end(), t->made);
    t->made_count = static_cast<unsigned int>(save->made.size());
  }
  htab->root.undef_head = save->undef_head;
  htab->root.undef_tail = save->undef_tail;
  if (htab->dynstr != nullptr && save->strtab != nullptr)
    _oxl_elf_strtab_restore(htab->dynstr, save->strtab);

  const char *old = save->entries.data();
  for (unsigned int i = 0; i < t->size; i++)
    for (oxl_hash_entry *p = t->table[i]; p != nullptr; p = p->next) {
      // What the object changed of a common symbol may still matter when
      // another library loads it at run time.
      auto *h = reinterpret_cast<oxl_link_hash_entry *>(p);
      // Read before the copy overwrites the entry; for a warning the facts are in the real entry.
      if (h->state == LINK_HASH_WARNING)
        h = h->real_entry;
      oxl_vma size = 0;
      unsigned int power = 0;
      if (h->state == LINK_HASH_COMMON && h->common_info != nullptr) {
        size = h->common_size;
        power = h->common_info->alignment_power;
      }
      const unsigned int nonplugin_dynamic = h->ref_nonplugin_dynamic;
      // The saved bytes include the next pointer, so the loop's step from here follows the chain
      // as it was at the save.
      memcpy(p, old, save->entsize);
      old += save->entsize;
      h = reinterpret_cast<oxl_link_hash_entry *>(p);
      if (h->state == LINK_HASH_WARNING) {
        memcpy(h->real_entry, old, save->entsize);
        old += save->entsize;
        h = h->real_entry;
      }
      if (h->state == LINK_HASH_COMMON && h->common_info != nullptr) {
        // The larger value stays: a common symbol saved with size 4 that the object raised to 16
        // keeps 16. Alignment is treated alike.
        if (size > h->common_size)
          h->common_size = size;
        if (power > h->common_info->alignment_power)
          h->common_info->alignment_power = power;
      }
      h->ref_nonplugin_dynamic |= nonplugin_dynamic;
    }
  // Has to come last: the loop may still read data allocated after the mark, and until the chains
  // are restored the table points into it.
  objalloc_free_block(static_cast<objalloc *>(t->memory), save->mark);
}

// Builds the list for one file without a link. Nodes are put in front, so the list runs opposite
// to the order in .dynamic. A file that is not an ELF object, or has no .dynamic contents, gives
// success and an empty list.
bool oxl_elf_get_oxl_needed_list(oxl *abfd, oxl_link_needed_list **pneeded)
{
  *pneeded = nullptr;
  if (!is_elf_handle(abfd) || abfd->format != OXL_FORMAT_OBJECT)
    return true;
  asection *s = oxl_get_section_by_name(abfd, ".dynamic");
  if (s == nullptr || s->size == 0)
    return true;
  return for_each_dynamic_entry(abfd, s, [&](const elf_internal_dyn &dyn, unsigned int shlink) {
    if (dyn.d_tag != DT_NEEDED)
      return true;
    const char *str = dynamic_string(abfd, shlink, dyn.d_val);
    if (str == nullptr)
      return false;
    auto *l = static_cast<oxl_link_needed_list *>(oxl_alloc(abfd, sizeof(oxl_link_needed_list)));
    if (l == nullptr)
      return false;
    l->by = abfd;
    // Not copied, unlike in new_needed: the name points at the string the lookup returned.
    l->name = str;
    l->next = *pneeded;
    *pneeded = l;
    return true;
  });
}
