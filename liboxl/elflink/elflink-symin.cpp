// ELF symbol input: the link_add_symbols slot of the ELF vectors.
//
// An object (relocatable or shared) enters the global part of its symbol
// table (.dynsym for a shared object that has one) into the link hash
// table.  Each symbol is merged with its entry first (elflink-resolve.cpp),
// then handed to the generic adder, whose action table changes the state;
// after it the ELF flags, size, type, visibility and dynamic-symbol status
// of the entry follow.  Names of shared objects' symbols take their
// version ("name@V" hidden, "name@@V" the default); default versions get
// indirect symbols for the bare and the hidden-version name; weak data
// definitions of a shared object are tied to their strong aliases.
// What is particular to shared objects (.dynamic, DT_NEEDED, as-needed
// inputs) is in elflink-shared.cpp, to archives in elflink-archive.cpp.

#include "elflink-private.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using heap_syms = oxl_heap_ptr<elf_internal_sym[]>;

// Weak-alias candidates are sorted by value, section id, then size.
bool sort_by_value(const elf_link_hash_entry *a, const elf_link_hash_entry *b)
{
  if (a->root.def_value != b->root.def_value)
    return a->root.def_value < b->root.def_value;
  if (a->root.def_section->id != b->root.def_section->id)
    return a->root.def_section->id < b->root.def_section->id;
  return a->size < b->size;
}

unsigned int lowest_set_bit(oxl_vma value)
{
  const uint32_t v = static_cast<uint32_t>(value);
  return v == 0 ? ~0u : static_cast<unsigned int>(__builtin_ctz(v));
}

uint64_t power_of_two(unsigned int p)
{
  return p >= 64 ? 0 : uint64_t{1} << p;
}

// Weak definitions of a shared object (non-functions) get their strong
// alias: the definition at the same place.
bool tie_weak_aliases(oxl *abfd, oxl_link_info *info, elf_link_hash_entry *weaks, size_t extsymcount)
{
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  elf_link_hash_entry **hashes = elf_tdata(abfd)->sym_hashes;
  std::vector<elf_link_hash_entry *> sorted;
  sorted.reserve(extsymcount);
  for (size_t i = 0; i < extsymcount; i++) {
    elf_link_hash_entry *h = hashes[i];
    if (h != nullptr && h->root.state == LINK_HASH_DEFINED && !lbed->is_function_type(h->type))
      sorted.push_back(h);
  }
  std::sort(sorted.begin(), sorted.end(), sort_by_value);

  while (weaks != nullptr) {
    elf_link_hash_entry *hlook = weaks;
    weaks = hlook->u.alias;
    hlook->u.alias = nullptr;
    if (!elf_defined(hlook))
      continue;
    const asection *slook = hlook->root.def_section;
    const oxl_vma vlook = hlook->root.def_value;

    // The run of definitions at this place.
    auto place_less = [](const elf_link_hash_entry *e, std::pair<oxl_vma, int> key) {
      return e->root.def_value != key.first ? e->root.def_value < key.first : e->root.def_section->id < key.second;
    };
    const std::pair<oxl_vma, int> key{vlook, slook->id};
    auto first = std::lower_bound(sorted.begin(), sorted.end(), key, place_less);
    auto last = first;
    while (last != sorted.end() && (*last)->root.def_section == slook && (*last)->root.def_value == vlook)
      ++last;
    // The largest one that is not the weak symbol itself.
    for (auto it = last; it != first;) {
      elf_link_hash_entry *h = *--it;
      if (h == hlook)
        continue;
      hlook->u.alias = h;
      hlook->is_weakalias = 1;
      elf_link_hash_entry *t = h;
      if (t->u.alias != nullptr)
        while (t->u.alias != h)
          t = t->u.alias;
      t->u.alias = hlook;
      // Both or neither are dynamic, so the dynamic linker keeps them one.
      if (hlook->dynsym_index != -1 && h->dynsym_index == -1 && !oxl_elf_link_record_dynamic_symbol(info, h))
        return false;
      if (h->dynsym_index != -1 && hlook->dynsym_index == -1 && !oxl_elf_link_record_dynamic_symbol(info, hlook))
        return false;
      break;
    }
  }
  return true;
}

// ".symver foo, foo@V": references to foo become references to foo@V when
// both are the same definition.
bool alias_nondefault_versions(oxl *abfd, oxl_link_info *info, const std::vector<elf_link_hash_entry *> &queued,
                               size_t extsymcount)
{
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  elf_link_hash_table *htab = elf_hash_table(info);
  for (elf_link_hash_entry *h : queued) {
    const char *p = strchr(h->root.root.string, '@');
    if (p == nullptr || !elf_defined(h))
      continue;
    std::string shortname(h->root.root.string, static_cast<size_t>(p - h->root.root.string));
    elf_link_hash_entry *hi = elf_link_hash_lookup(htab, shortname.c_str(), false, false, false);
    if (hi == nullptr || hi->root.state != h->root.state || hi->root.def_value != h->root.def_value ||
        hi->root.def_section != h->root.def_section)
      continue;
    lbed->hide_symbol(info, hi, true);
    hi->root.state = LINK_HASH_INDIRECT;
    hi->root.real_entry = &h->root;
    hi->root.warning_text = nullptr;
    lbed->copy_indirect_symbol(info, h, hi);
    elf_link_hash_entry **hashes = elf_tdata(abfd)->sym_hashes;
    for (size_t i = 0; hashes != nullptr && i < extsymcount; i++)
      if (hashes[i] == hi) {
        hashes[i] = h;
        break;
      }
  }
  return true;
}

// A ".zun.warning.NAME" section warns when NAME is used.
bool add_warning_sections(oxl *abfd, oxl_link_info *info, bool dynamic)
{
  static constexpr char prefix[] = ".zun.warning.";
  const size_t plen = sizeof prefix - 1;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if (strncmp(s->name, prefix, plen) != 0)
      continue;
    const char *name = s->name + plen;
    if (dynamic) {
      // A shared object warns only about what nothing defined yet.
      oxl_link_hash_entry *h = oxl_link_hash_lookup(info->link_hash, name, false, false, true);
      if (h != nullptr && (h->state == LINK_HASH_DEFINED || h->state == LINK_HASH_DEFWEAK))
        continue;
    }
    const oxl_size_type sz = s->size;
    // The text is read whole: a size the file cannot hold is damage, not
    // a request for memory.
    const ufile_ptr filesize = oxl_get_file_size(abfd);
    if (sz > filesize) {
      oxl_set_error(oxl_error_file_truncated);
      return false;
    }
    auto *msg = static_cast<char *>(oxl_alloc(abfd, sz + 1));
    if (msg == nullptr)
      return false;
    if (sz != 0 && !oxl_get_section_contents(abfd, s, msg, 0, sz))
      return false;
    msg[sz] = '\0';
    if (!_oxl_generic_link_add_one_symbol(info, abfd, name, OXL_SYM_WARNING, s, 0, msg, false,
                                          get_elf_backend_data(abfd)->collect, nullptr))
      return false;
    if (oxl_link_executable(info)) {
      // The text is not part of the output.
      s->size = 0;
      s->flags |= OXL_SEC_EXCLUDE;
    }
  }
  return true;
}

// The stab sections of an input join the link's stabs.
bool merge_stabs(oxl *abfd, oxl_link_info *info)
{
  asection *stabstr = oxl_get_section_by_name(abfd, ".stabstr");
  if (stabstr == nullptr)
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  oxl_size_type string_offset = 0;
  for (asection *stab = abfd->sections; stab != nullptr; stab = stab->next) {
    const bool named =
        strcmp(stab->name, ".stab") == 0 ||
        (strncmp(stab->name, ".stab", 5) == 0 && stab->name[5] == '.' && stab->name[6] >= '0' && stab->name[6] <= '9');
    if (!named || (stab->flags & OXL_SEC_MERGE) != 0 ||
        (oxl_output_section(stab) != nullptr && oxl_is_abs_section(oxl_output_section(stab))))
      continue;
    elf_section_link_data *data = elf_section_link(stab);
    if (!_oxl_link_section_stabs(abfd, &htab->stab_info, stab, stabstr, &data->sec_info, &string_offset))
      return false;
    if (data->sec_info != nullptr)
      stab->sec_info_type = SEC_INFO_TYPE_STABS;
  }
  return true;
}

}  // namespace

// A global's name and its hash in the link table.
struct hashed_name {
  const char *name = nullptr;
  uint64_t hash = 0;
};

// In a large link the table's buckets and chains lie all over memory, and
// each lookup of the loop below would wait for them one after the other:
// start loading the bucket and the first entry of every name to come, all
// at once.  The hashes are kept for the lookups, which take one only for
// the very name it was worked out for (a versioned name is looked up
// under another key).
static void prefetch_chains(const oxl_hash_table *table, oxl *abfd, unsigned int strtab, const elf_internal_sym *syms,
                            size_t count, hashed_name *hashes)
{
  if (table->table == nullptr || table->size == 0 || count == 0)
    return;
  constexpr size_t BATCH = 256;
  oxl_hash_entry *const *slots[BATCH];
  for (size_t first = 0; first < count; first += BATCH) {
    const size_t n = count - first < BATCH ? count - first : BATCH;
    for (size_t i = 0; i < n; i++) {
      slots[i] = nullptr;
      const elf_internal_sym &sym = syms[first + i];
      if (ELF_ST_BIND(sym.st_info) == STB_LOCAL || sym.st_name > UINT32_MAX)
        continue;
      const char *name = oxl_elf_string_from_elf_section(abfd, strtab, static_cast<unsigned int>(sym.st_name));
      if (name == nullptr)
        continue;
      unsigned int len;
      const uint64_t hash = table->hash_func != nullptr ? table->hash_func(name, &len) : oxl_hash_hash(name, &len);
      hashes[first + i] = {name, hash};
      slots[i] = &table->table[hash % table->size];
      __builtin_prefetch(slots[i]);
    }
    for (size_t i = 0; i < n; i++)
      if (slots[i] != nullptr && *slots[i] != nullptr)
        __builtin_prefetch(*slots[i]);
  }
}

// The global part of an input's symbol table (.dynsym for a shared object
// that has one), read and checked, with a shared object's versions.
struct global_symbols {
  elf_internal_shdr *hdr = nullptr;
  size_t extsymoff = 0, extsymcount = 0;
  heap_syms syms;          // the globals
  oxl_heap_bytes versyms;  // their version words, when the object has them
};

static bool read_global_symbols(oxl *abfd, oxl_link_info *info, bool dynamic, global_symbols *g)
{
  elf_object_data *tdata = elf_tdata(abfd);
  elf_internal_shdr *hdr =
      dynamic && tdata->dynsymtab_section != 0 ? &tdata->dyn_hdrs->dynsymtab_hdr : &tdata->symtab_hdr;
  g->hdr = hdr;
  const size_t sizeof_sym = get_elf_backend_data(abfd)->s->sizeof_sym;
  // A table the file cannot hold is damage: nothing is sized from it.
  const ufile_ptr filesize = oxl_get_file_size(abfd);
  if (hdr->sh_size > filesize || hdr->sh_offset < 0 ||
      static_cast<ufile_ptr>(hdr->sh_offset) > filesize - hdr->sh_size) {
    _oxl_error_handler("%pB: the symbol table lies beyond the end of the file", abfd);
    oxl_set_error(oxl_error_file_truncated);
    return false;
  }
  const size_t symcount = hdr->sh_size / sizeof_sym;
  size_t extsymoff = 0, extsymcount = symcount;
  if (!tdata->bad_symtab) {
    if (hdr->sh_info > symcount) {
      _oxl_error_handler("%pB: the first global symbol (%u) lies beyond the symbol table's %lu entries", abfd,
                         static_cast<unsigned int>(hdr->sh_info), static_cast<unsigned long>(symcount));
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    extsymoff = hdr->sh_info;
    extsymcount = symcount - extsymoff;
  }
  if (extsymcount != 0 && tdata->sym_hashes == nullptr) {
    tdata->sym_hashes =
        static_cast<elf_link_hash_entry **>(oxl_zalloc2(abfd, extsymcount, sizeof(elf_link_hash_entry *)));
    if (tdata->sym_hashes == nullptr)
      return false;
  }
  g->extsymoff = extsymoff;
  g->extsymcount = extsymcount;
  if (extsymcount != 0) {
    g->syms.reset(oxl_elf_get_elf_syms(abfd, hdr, extsymcount, extsymoff, nullptr, nullptr, nullptr));
    if (!g->syms)
      return false;
  }

  // Versions of a shared object's symbols.
  if (dynamic) {
    if (!_oxl_elf_slurp_version_tables(abfd, info->default_imported_symver))
      return false;
    if (tdata->dynversym_section != 0 && extsymcount != 0) {
      const elf_internal_shdr &vhdr = tdata->dyn_hdrs->dynversym_hdr;
      const oxl_size_type words = vhdr.sh_size / 2;
      if (words < symcount) {
        _oxl_error_handler("%pB: not enough version information", abfd);
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      g->versyms.reset(
          oxl_malloc_file_range(abfd, vhdr.sh_offset + static_cast<file_ptr>(extsymoff * 2), extsymcount * 2));
      if (!g->versyms)
        return false;
    }
  }
  return true;
}

// The name of a shared object's symbol with its version: "name@V" for a
// hidden one or a reference, "name@@V" for a default version; null (error
// set) when the version is not the object's.
static const char *versioned_name(oxl *abfd, elf_link_hash_table *htab, const char *name, const elf_internal_sym *isym,
                                  unsigned int vs)
{
  const elf_object_data *tdata = elf_tdata(abfd);
  const unsigned int vernum = vs & VERSYM_VERSION;
  const char *verstr = nullptr;
  if (isym->st_shndx != SHN_UNDEF) {
    if (vernum > tdata->cverdefs)
      verstr = nullptr;
    else if (vernum > 1)
      verstr = tdata->verdef[vernum - 1].vd_name_text;
    else
      verstr = "";
    if (verstr == nullptr) {
      _oxl_error_handler("%pB: %s: invalid version %u (max %d)", abfd, name, vernum,
                         static_cast<int>(tdata->cverdefs));
      oxl_set_error(oxl_error_bad_value);
      return nullptr;
    }
  } else {
    for (const elf_internal_verneed *t = tdata->verref; t != nullptr && verstr == nullptr; t = t->vn_next_need)
      for (const elf_internal_vernaux *aux = t->vn_aux_list; aux != nullptr; aux = aux->vna_next_aux)
        if (aux->vna_other == vernum) {
          verstr = aux->vna_name_text;
          break;
        }
    if (verstr == nullptr) {
      _oxl_error_handler("%pB: %s: invalid needed version %d", abfd, name, static_cast<int>(vernum));
      oxl_set_error(oxl_error_bad_value);
      return nullptr;
    }
  }
  const bool default_version = (vs & VERSYM_HIDDEN) == 0 && isym->st_shndx != SHN_UNDEF;
  const size_t namelen = strlen(name), verlen = strlen(verstr);
  const size_t newlen = namelen + verlen + 2 + (default_version ? 1 : 0);
  if (newlen > UINT32_MAX) {
    oxl_set_error(oxl_error_bad_value);
    return nullptr;
  }
  auto *newname = static_cast<char *>(oxl_hash_allocate(&htab->root.table, static_cast<unsigned int>(newlen)));
  if (newname == nullptr)
    return nullptr;
  memcpy(newname, name, namelen);
  char *p = newname + namelen;
  *p++ = '@';
  if (default_version)
    *p++ = '@';
  memcpy(p, verstr, verlen + 1);
  return newname;
}

// Warns when a common symbol and a definition of it (the one there was or
// the incoming one) disagree on alignment.
static void warn_common_alignment(oxl *abfd, const elf_link_hash_entry *h, const char *name,
                                  const elf_internal_sym *isym, unsigned int old_alignment, oxl *old_owner)
{
  if (!elf_defined(h)) {
    ELFLINK_ASSERT(elf_defined(h));
    return;
  }
  const unsigned int symbol_align = lowest_set_bit(h->root.def_value);
  unsigned int normal_align = symbol_align;
  const oxl *owner = h->root.def_section->owner;
  if (owner != nullptr && (owner->flags & (OXL_FILE_DYNAMIC | OXL_FILE_PLUGIN)) == 0)
    normal_align = std::min(h->root.def_section->alignment_power, symbol_align);
  unsigned int common_align;
  oxl *common_owner, *normal_owner;
  if (old_alignment != 0) {
    common_align = old_alignment;
    common_owner = old_owner;
    normal_owner = abfd;
  } else {
    common_align = oxl_log2(isym->st_value);
    common_owner = abfd;
    normal_owner = old_owner;
  }
  if (normal_align < common_align && common_owner != nullptr) {
    if (normal_owner == nullptr)
      _oxl_error_handler(
          "warning: alignment %lu of common symbol `%s' in %pB is greater than the alignment (%lu) of its section "
          "%pA",
          static_cast<unsigned long>(power_of_two(common_align)), name, common_owner,
          static_cast<unsigned long>(power_of_two(normal_align)), h->root.def_section);
    else
      _oxl_error_handler("warning: alignment %lu of symbol `%s' in %pB is smaller than %lu in %pB",
                         static_cast<unsigned long>(power_of_two(normal_align)), name, normal_owner,
                         static_cast<unsigned long>(power_of_two(common_align)), common_owner);
  }
}

// Marks the entries that a regular input's relocations reference, which a
// plugin does not see.
static bool mark_nonplugin_references(oxl *abfd, oxl_link_info *info, size_t extsymoff, size_t extsymcount)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_object_data *tdata = elf_tdata(abfd);
  const bool strip_debug = info->strip == strip_debugger || info->strip == strip_all;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & OXL_SEC_RELOC) == 0 || s->reloc_count == 0 || (s->flags & OXL_SEC_EXCLUDE) != 0 ||
        (strip_debug && (s->flags & OXL_SEC_DEBUGGING) != 0))
      continue;
    elf_internal_rela *relocs = _oxl_elf_link_read_relocs(abfd, s, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr)
      return false;
    const unsigned int shift = bed->s->arch_size == 32 ? 8 : 32;
    for (unsigned int i = 0; i < s->reloc_count * bed->s->int_rels_per_ext_rel; i++) {
      const oxl_vma symndx = relocs[i].r_info >> shift;
      if (symndx >= extsymoff && symndx - extsymoff < extsymcount) {
        elf_link_hash_entry *h = tdata->sym_hashes[symndx - extsymoff];
        if (h != nullptr)
          h->root.ref_nonplugin_regular = 1;
      }
    }
    if (elf_section_link(s)->relocs != relocs)
      free(relocs);
  }
  return true;
}

// A shared object that answers a reference of the link becomes needed
// (and a DT_NEEDED entry); false (error set) when it may not be.
static bool make_needed(oxl *abfd, oxl_link_info *info, const elf_link_hash_entry *h, const char *name, oxl *old_owner,
                        elf_shared_input *shared)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const char *soname = tdata->dt_name;
  elf_link_map_note(info, "%!", soname, old_owner, h->root.root.string);
  if (old_owner != nullptr && (tdata->dyn_lib_class & DYN_NO_NEEDED) != 0) {
    _oxl_error_handler("%pB: undefined reference to symbol '%s'", old_owner, name);
    oxl_set_error(oxl_error_missing_dso);
    return false;
  }
  tdata->dyn_lib_class &= ~DYN_AS_NEEDED;
  shared->add_needed = true;
  const int ret = elf_add_dt_needed_tag(abfd, info, soname, true);
  if (ret < 0)
    return false;
  ELFLINK_ASSERT(ret == 0);
  return true;
}

// The steps before an input's symbols: an ELF shared object only in a
// final link of its own target, the dynamic sections made on the first
// regular input that needs them, and a shared object's own steps (*done
// when it is already in the link).
static bool start_input(oxl *abfd, oxl_link_info *info, elf_shared_input *shared, bool *done)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  const bool is_elf = is_elf_hash_table(info->link_hash);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const bool dynamic = (abfd->flags & OXL_FILE_DYNAMIC) != 0;
  if (dynamic) {
    if (oxl_link_relocatable(info)) {
      oxl_set_error(oxl_error_invalid_operation);
      return false;
    }
    if (!is_elf || info->output_oxl->target != abfd->target) {
      oxl_set_error(oxl_error_wrong_format);
      return false;
    }
  }

  if (info->warn_alternate_em && bed->elf_machine_code != elf_elfheader(abfd)->e_machine &&
      ((bed->elf_machine_alt1 != 0 &&
        elf_elfheader(abfd)->e_machine == static_cast<unsigned>(bed->elf_machine_alt1)) ||
       (bed->elf_machine_alt2 != 0 && elf_elfheader(abfd)->e_machine == static_cast<unsigned>(bed->elf_machine_alt2))))
    _oxl_error_handler("alternate ELF machine code found (%d) in %pB, expecting %d",
                       static_cast<int>(elf_elfheader(abfd)->e_machine), abfd, bed->elf_machine_code);

  if (!add_warning_sections(abfd, info, dynamic))
    return false;

  const bool just_syms = just_syms_input(abfd);
  shared->add_needed = true;
  if (!dynamic) {
    // A link whose output is dynamic holds its dynamic sections on the
    // first regular input it meets.
    if (!just_syms && is_elf && info->output_oxl->target == abfd->target && !htab->dynamic_sections_created &&
        (oxl_link_pic(info) ||
         (!oxl_link_relocatable(info) && info->nointerp && (info->export_dynamic || info->dynamic))) &&
        !_oxl_elf_link_create_dynamic_sections(abfd, info))
      return false;
  } else {
    if (just_syms) {
      // A shared object gives its symbols only by being needed at run time.
      _oxl_error_handler("%pB: a shared object cannot be used for its symbols only", abfd);
      oxl_set_error(oxl_error_invalid_operation);
      return false;
    }
    if (!elf_link_add_shared_object(abfd, info, shared, done))
      return false;
  }
  return true;
}

// The steps after an input's symbols: an as-needed object that nothing
// used leaves the table as it was; else the aliases of non-default
// versions and of weak definitions, the back end's directives, the stabs
// and the list of loaded objects.
static bool finish_input(oxl *abfd, oxl_link_info *info, elf_asneeded_save *saved,
                         std::vector<elf_link_hash_entry *> &nondeflt_vers, elf_link_hash_entry *weaks,
                         size_t extsymcount, bool add_needed)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  const bool is_elf = is_elf_hash_table(info->link_hash);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  elf_object_data *tdata = elf_tdata(abfd);
  const bool dynamic = (abfd->flags & OXL_FILE_DYNAMIC) != 0;
  if (saved != nullptr) {
    if ((tdata->dyn_lib_class & DYN_AS_NEEDED) != 0) {
      // Nothing used this as-needed object: the table is as it was.
      elf_restore_table_state(abfd, info, saved);
      if (!lbed->notice_as_needed(abfd, info, notice_not_needed))
        return false;
      return true;
    }
    if (!lbed->notice_as_needed(abfd, info, notice_needed))
      return false;
  }

  if (!oxl_link_relocatable(info) && !nondeflt_vers.empty() &&
      !alias_nondefault_versions(abfd, info, nondeflt_vers, extsymcount))
    return false;

  if (weaks != nullptr && !tie_weak_aliases(abfd, info, weaks, extsymcount))
    return false;

  if (lbed->check_directives != nullptr && !lbed->check_directives(abfd, info))
    return false;

  if (!dynamic && !info->traditional_format && is_elf && info->strip != strip_debugger && info->strip != strip_all &&
      !merge_stabs(abfd, info))
    return false;

  if (is_elf && add_needed) {
    auto *n = static_cast<elf_link_loaded_list *>(oxl_alloc(abfd, sizeof(elf_link_loaded_list)));
    if (n == nullptr)
      return false;
    n->abfd = abfd;
    n->next = htab->loaded;
    htab->loaded = n;
  }
  return true;
}

// An incoming global symbol as the link takes it: its flags, its section
// and value (ELF's special indices, commons of plugins and thread-local
// commons, and discarded sections mapped; the back end's hook asked), and
// its name.
struct incoming_symbol {
  flagword flags;
  asection *sec;
  oxl_vma value;
  const char *name;
  bool common;     // the back end's common definition
  bool discarded;  // defined in a discarded section: now undefined
};

enum class symbol_step { take, skip, fail };

// known_name: the name already read for the symbol, or null.
static symbol_step classify_symbol(oxl *abfd, oxl_link_info *info, unsigned int strtab, elf_internal_sym *isym,
                                   const char *known_name, incoming_symbol *in)
{
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  flagword flags = OXL_SYM_NO_FLAGS;
  asection *sec = nullptr;
  oxl_vma value = isym->st_value;
  bool common = lbed->common_definition(isym);
  if (common && info->inhibit_common_definition) {
    isym->st_shndx = SHN_UNDEF;
    common = false;
  }
  bool discarded = false;

  const unsigned int bind = ELF_ST_BIND(isym->st_info);
  switch (bind) {
  case STB_LOCAL:
    // Out of place among the globals.
    return symbol_step::skip;
  case STB_GLOBAL:
    if (isym->st_shndx != SHN_UNDEF && !common)
      flags = OXL_SYM_GLOBAL;
    break;
  case STB_WEAK:
    flags = OXL_SYM_WEAK;
    break;
  case STB_ZUN_UNIQUE:
    flags = OXL_SYM_UNIQUE;
    break;
  default:
    break;  // the back end's hook may say
  }

  if (isym->st_shndx == SHN_UNDEF) {
    sec = oxl_und_section_ptr;
  } else if (isym->st_shndx == SHN_ABS) {
    sec = oxl_abs_section_ptr;
  } else if (isym->st_shndx == SHN_COMMON) {
    // The ELF value of a common is its alignment, its size its size.
    sec = oxl_com_section_ptr;
    value = isym->st_size;
  } else {
    sec = oxl_section_from_elf_index(abfd, isym->st_shndx);
    if (sec == nullptr) {
      sec = oxl_abs_section_ptr;
    } else if (discarded_section(sec)) {
      // What a discarded section defined is undefined, with its
      // visibility kept.
      sec = oxl_und_section_ptr;
      discarded = true;
      isym->st_shndx = SHN_UNDEF;
    } else if ((abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0) {
      value -= sec->vma;
    }
  }

  const char *name = known_name != nullptr
                         ? known_name
                         : oxl_elf_string_from_elf_section(abfd, strtab, static_cast<unsigned int>(isym->st_name));
  if (name == nullptr || isym->st_name > UINT32_MAX)
    return symbol_step::fail;

  if (isym->st_shndx == SHN_COMMON && (abfd->flags & OXL_FILE_PLUGIN) != 0) {
    asection *xc = oxl_get_section_by_name(abfd, "COMMON");
    if (xc == nullptr) {
      xc = oxl_make_section_with_flags(abfd, "COMMON",
                                       OXL_SEC_ALLOC | OXL_SEC_IS_COMMON | OXL_SEC_KEEP | OXL_SEC_EXCLUDE);
      if (xc == nullptr)
        return symbol_step::fail;
    }
    sec = xc;
  } else if (isym->st_shndx == SHN_COMMON && ELF_ST_TYPE(isym->st_info) == STT_TLS && !oxl_link_relocatable(info)) {
    asection *tcomm = oxl_get_section_by_name(abfd, ".tcommon");
    if (tcomm == nullptr) {
      tcomm = oxl_make_section_with_flags(
          abfd, ".tcommon", OXL_SEC_ALLOC | OXL_SEC_THREAD_LOCAL | OXL_SEC_IS_COMMON | OXL_SEC_LINKER_CREATED);
      if (tcomm == nullptr)
        return symbol_step::fail;
    }
    sec = tcomm;
  } else if (lbed->add_symbol_hook != nullptr) {
    if (!lbed->add_symbol_hook(abfd, info, isym, &name, &flags, &sec, &value))
      return symbol_step::fail;
    // The hook skips a symbol by taking its name.
    if (name == nullptr)
      return symbol_step::skip;
  }

  if (sec == nullptr) {
    oxl_set_error(oxl_error_bad_value);
    return symbol_step::fail;
  }
  // A thread-local symbol of a symbols-only input has no block to live in.
  if (ELF_ST_TYPE(isym->st_info) == STT_TLS && sec->sec_info_type == SEC_INFO_TYPE_JUST_SYMS)
    return symbol_step::skip;
  *in = incoming_symbol{flags, sec, value, name, common, discarded};
  return symbol_step::take;
}

// What every global symbol of one input shares while it is added.
struct symbol_input {
  oxl *abfd;
  oxl_link_info *info;
  elf_link_hash_table *htab;
  bool is_elf;
  const elf_backend_table *bed;
  const elf_link_backend_table *lbed;
  elf_object_data *tdata;
  bool dynamic;
  const oxl_heap_bytes *versyms;
  elf_shared_input *shared;
  elf_link_hash_entry **weaks;  // the chain of a shared object's weak definitions
  std::vector<elf_link_hash_entry *> *nondeflt_vers;
  // Each global's name and its hash in the link table, as worked out
  // ahead of the loop (a null name where it was not).
  const std::vector<hashed_name> *hashes = nullptr;
};

// One global symbol as it is added: what came in, what the merge with
// its entry decided, and the entries it ends up with.
struct added_symbol {
  elf_internal_sym *isym;
  elf_link_hash_entry **sym_hash;
  flagword flags;
  asection *sec;
  oxl_vma value;
  const char *name;
  bool common;
  bool discarded;
  unsigned int bind;
  asection *new_sec;  // the section before the merge changed it
  bool definition;
  bool type_change_ok;
  bool size_change_ok = false;
  bool old_weak = false;
  bool matched = false;
  bool override = false;
  unsigned int old_alignment = 0;
  oxl *old_owner = nullptr;
  unsigned int vernum = 0;
  elf_link_hash_entry *hi = nullptr;  // the entry of the name
  elf_link_hash_entry *h = nullptr;   // the entry it stands for
  bool new_weak = false;
  bool dynsym = false;
};

// An ELF symbol's version (in its name where it is not the default) and
// the merge with the entry of its name.
static symbol_step merge_elf_symbol(const symbol_input &c, size_t symi, added_symbol &s)
{
  oxl *abfd = c.abfd;
  oxl_link_info *info = c.info;
  elf_internal_sym *isym = s.isym;
  unsigned int vs = 0;
  if (*c.versyms)
    vs = static_cast<unsigned int>(oxl_h_get_16(abfd, c.versyms->get() + symi * 2));
  else if (info->default_imported_symver)
    vs = c.tdata->cverdefs;
  s.vernum = vs & VERSYM_VERSION;

  // A hidden symbol, or one of a version other than the base, gets its
  // version in its name; an absolute non-function symbol of version 0
  // or 1 may be the version's own symbol and stays as it is.
  if ((vs & VERSYM_HIDDEN) != 0 ||
      (s.vernum > 1 && (!oxl_is_abs_section(s.sec) || c.lbed->is_function_type(ELF_ST_TYPE(isym->st_info))))) {
    s.name = versioned_name(abfd, c.htab, s.name, isym, vs);
    if (s.name == nullptr)
      return symbol_step::fail;
  }

  // A file that may not re-export its symbols hides its definitions.
  if (!oxl_is_und_section(s.sec) && !c.dynamic && abfd->no_export && ELF_ST_VISIBILITY(isym->st_other) != STV_INTERNAL)
    isym->st_other = static_cast<unsigned char>(STV_HIDDEN | (isym->st_other & ~3u));

  const hashed_name &hn = (*c.hashes)[symi];
  const elf_merge_result m = _oxl_elf_merge_symbol(
      elf_merge_input{abfd, info, s.name, isym, s.sec, s.value, s.type_change_ok, false, hn.name, hn.hash});
  if (m.entry != nullptr)
    *s.sym_hash = m.entry;
  if (!m.ok)
    return symbol_step::fail;
  s.sec = m.sec;
  s.value = m.value;
  s.old_owner = m.old_owner;
  s.old_weak = m.old_weak;
  s.old_alignment = m.old_alignment;
  s.override = m.override;
  s.type_change_ok = m.type_change_ok;
  s.size_change_ok = m.size_change_ok;
  s.matched = m.matched;
  if (m.skip)
    return symbol_step::skip;
  // An override counts only for the version it matched.
  if (s.override && s.matched)
    s.definition = false;
  elf_link_hash_entry *h = elf_real_entry(*s.sym_hash);
  if (h->versioned != unversioned && c.tdata->verdef != nullptr && s.vernum > 1 && s.definition)
    h->verinfo.verdef = &c.tdata->verdef[s.vernum - 1];
  return symbol_step::take;
}

// The symbol through the generic adder, and what its entry records of
// it: weak commons, symbol kinds the output must announce, a discarded
// definition, the weak definitions of a shared object, a common's
// alignment.
static bool enter_symbol(const symbol_input &c, added_symbol &s)
{
  oxl *abfd = c.abfd;
  oxl_link_info *info = c.info;
  elf_internal_sym *isym = s.isym;
  // A weak common of a final link is a tentative definition like any
  // other: it merges with the other commons and gets space, and its
  // entry becomes a weak definition when only weak commons made it.
  const bool is_common_sym = oxl_is_com_section(s.sec);
  const bool weak_common = c.is_elf && is_common_sym && (s.flags & OXL_SYM_WEAK) != 0 && !oxl_link_relocatable(info);
  if (weak_common)
    s.flags &= ~OXL_SYM_WEAK;
  const elf_link_hash_entry *before = *s.sym_hash != nullptr ? elf_real_entry(*s.sym_hash) : nullptr;
  const bool was_common = before != nullptr && before->root.state == LINK_HASH_COMMON;
  const bool was_weak_common = was_common && before->weak_common;

  oxl_link_hash_entry *bh = *s.sym_hash != nullptr ? &(*s.sym_hash)->root : nullptr;
  if (!_oxl_generic_link_add_one_symbol(info, abfd, s.name, s.flags, s.sec, s.value, nullptr, false, c.bed->collect,
                                        &bh))
    return false;
  *s.sym_hash = elf_entry(bh);
  if (c.is_elf) {
    elf_link_hash_entry *e = elf_real_entry(*s.sym_hash);
    if (e->root.state != LINK_HASH_COMMON)
      e->weak_common = 0;
    else if (is_common_sym)
      e->weak_common = weak_common && (!was_common || was_weak_common);
  }

  if ((abfd->flags & OXL_FILE_PLUGIN) == 0 && is_elf_handle(info->output_oxl) && !c.dynamic) {
    if (ELF_ST_TYPE(isym->st_info) == STT_ZUN_IFUNC)
      elf_tdata(info->output_oxl)->has_zun_symbols |= 1 | 2;
    if ((s.flags & OXL_SYM_UNIQUE) != 0)
      elf_tdata(info->output_oxl)->has_zun_symbols |= 1 | 4;
  }

  s.hi = *s.sym_hash;
  elf_link_hash_entry *h = s.h = elf_real_entry(s.hi);
  if (s.discarded && c.is_elf)
    h->symtab_index = -3;
  *s.sym_hash = h;

  s.new_weak = (s.flags & OXL_SYM_WEAK) != 0;
  if (c.dynamic && s.definition && s.new_weak && !c.lbed->is_function_type(ELF_ST_TYPE(isym->st_info)) && c.is_elf &&
      h->u.alias == nullptr) {
    h->u.alias = *c.weaks;
    *c.weaks = h;
  }

  // The alignment of a common symbol.
  if ((s.common || oxl_is_com_section(s.sec)) && h->root.state == LINK_HASH_COMMON && h->root.common_info != nullptr) {
    const unsigned int align = s.common ? oxl_log2(isym->st_value) : s.new_sec->alignment_power;
    h->root.common_info->alignment_power = std::max(align, s.old_alignment);
  }
  return true;
}

// Who refers to or defines the entry (a regular object or a shared
// one), and whether that makes it a candidate for .dynsym.
static void note_reference_or_definition(const symbol_input &c, added_symbol &s)
{
  elf_link_hash_entry *h = s.h;
  elf_link_hash_entry *hi = s.hi;
  if ((c.abfd->flags & OXL_FILE_PLUGIN) != 0) {
    // Plugin symbols are not real ones.
  } else if (!c.dynamic) {
    if (!s.definition) {
      h->ref_regular = 1;
      if (s.bind != STB_WEAK)
        h->ref_regular_nonweak = 1;
    } else {
      h->def_regular = 1;
      if (h->def_dynamic) {
        h->def_dynamic = 0;
        h->ref_dynamic = 1;
      }
    }
  } else {
    if (!s.definition) {
      h->ref_dynamic = 1;
      hi->ref_dynamic = 1;
    } else {
      h->def_dynamic = 1;
      hi->def_dynamic = 1;
    }
  }

  // An indirect symbol made local keeps its target out of .dynsym.
  if (h != hi && hi->forced_local) {
  } else if (!c.dynamic) {
    if (c.info->output_kind == output_dll || h->def_dynamic || h->ref_dynamic)
      s.dynsym = true;
  } else if (h->def_regular || h->ref_regular || (h->is_weakalias && weakdef(h)->dynsym_index != -1)) {
    s.dynsym = true;
  }
}

// The entry's size and type from the incoming symbol, warning where a
// definition changes them unasked.
static void adopt_size_and_type(const symbol_input &c, const added_symbol &s)
{
  oxl *abfd = c.abfd;
  const elf_internal_sym *isym = s.isym;
  elf_link_hash_entry *h = s.h;
  if (isym->st_size != 0 && isym->st_shndx != SHN_UNDEF && (s.definition || h->size == 0)) {
    if (s.definition && h->size != 0 && h->size != isym->st_size && !s.size_change_ok && s.old_owner != nullptr)
      _oxl_error_handler("warning: size of symbol `%s' changed from %lu in %pB to %lu in %pB", s.name,
                         static_cast<unsigned long>(h->size), s.old_owner, static_cast<unsigned long>(isym->st_size),
                         abfd);
    h->size = isym->st_size;
  }
  if (h->root.state == LINK_HASH_COMMON)
    h->size = h->root.common_size;

  if (ELF_ST_TYPE(isym->st_info) != STT_NOTYPE &&
      ((s.definition && !s.new_weak) || (s.old_weak && h->root.state == LINK_HASH_COMMON) || h->type == STT_NOTYPE)) {
    unsigned int type = ELF_ST_TYPE(isym->st_info);
    // An indirect function of a shared object is called as a function.
    if (type == STT_ZUN_IFUNC && c.dynamic)
      type = STT_FUNC;
    if (h->type != type) {
      if (h->type != STT_NOTYPE && !s.type_change_ok)
        _oxl_error_handler("warning: type of symbol `%s' changed from %d to %d in %pB", s.name, h->type,
                           static_cast<int>(type), abfd);
      h->type = static_cast<unsigned char>(type);
    }
  }
}

// The entry into .dynsym (with its strong alias) or out of it when its
// visibility hides it; a shared object that answers a reference becomes
// needed.
static bool settle_dynamic_symbol(const symbol_input &c, added_symbol &s)
{
  oxl_link_info *info = c.info;
  elf_link_hash_entry *h = s.h;
  if (s.dynsym && h->dynsym_index == -1) {
    if (!oxl_elf_link_record_dynamic_symbol(info, h))
      return false;
    if (h->is_weakalias && weakdef(h)->dynsym_index == -1 && !oxl_elf_link_record_dynamic_symbol(info, weakdef(h)))
      return false;
  } else if (h->dynsym_index != -1 &&
             (ELF_ST_VISIBILITY(h->other) == STV_INTERNAL || ELF_ST_VISIBILITY(h->other) == STV_HIDDEN)) {
    c.lbed->hide_symbol(info, h, true);
    s.dynsym = false;
  }

  if (c.dynamic && !c.shared->add_needed && s.matched && s.definition &&
      ((s.dynsym && h->ref_regular_nonweak &&
        (s.old_owner == nullptr || (s.old_owner->flags & OXL_FILE_PLUGIN) == 0)) ||
       (h->ref_dynamic_nonweak && (c.tdata->dyn_lib_class & DYN_AS_NEEDED) != 0 &&
        !on_needed_list(c.tdata->dt_name, c.htab->needed, nullptr))) &&
      !make_needed(c.abfd, info, h, s.name, s.old_owner, c.shared))
    return false;
  return true;
}

// The ELF entry's state after the generic adder: references and
// definitions, default-version names, size, type, visibility and the
// dynamic symbol table.
static bool settle_elf_entry(const symbol_input &c, added_symbol &s)
{
  oxl *abfd = c.abfd;
  oxl_link_info *info = c.info;
  elf_internal_sym *isym = s.isym;
  note_reference_or_definition(c, s);
  elf_link_hash_entry *h = s.h;

  // An entry known to be unversioned or hidden has no default-version
  // name to add.
  if ((s.definition || (!s.override && h->root.state == LINK_HASH_COMMON)) && h->versioned != unversioned &&
      h->versioned != versioned_hidden &&
      !_oxl_elf_add_default_symbol(abfd, info, h, s.name, isym, s.sec, s.value, &s.old_owner, &s.dynsym))
    return false;

  // The largest alignment wins when a common meets a definition.
  if ((s.old_alignment != 0 || s.common) && h->root.state != LINK_HASH_COMMON)
    warn_common_alignment(abfd, h, s.name, isym, s.old_alignment, s.old_owner);

  adopt_size_and_type(c, s);
  elf_merge_st_other(abfd, h, isym->st_other, s.sec, s.definition, c.dynamic);

  // Debugging and plugin symbols never become dynamic.
  if (s.definition && (s.sec->flags & OXL_SEC_DEBUGGING) != 0 && !oxl_link_relocatable(info))
    s.dynsym = false;
  if ((abfd->flags & OXL_FILE_PLUGIN) != 0)
    s.dynsym = false;

  if (s.definition) {
    h->target_internal = isym->st_target_internal;
    h->unique_global = (s.flags & OXL_SYM_UNIQUE) != 0;
  }

  // An entry found under the very name and known to be unversioned says
  // the name has no version, without a search of it.
  if (s.definition && !c.dynamic && !(s.hi == h && h->versioned == unversioned && info->wrap_names == nullptr)) {
    const char *p = strchr(s.name, '@');
    if (p != nullptr && p[1] != '@')
      c.nondeflt_vers->push_back(h);
  }
  return settle_dynamic_symbol(c, s);
}

static bool elf_link_add_object_symbols(oxl *abfd, oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  const bool is_elf = is_elf_hash_table(info->link_hash);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  elf_object_data *tdata = elf_tdata(abfd);
  const bool dynamic = (abfd->flags & OXL_FILE_DYNAMIC) != 0;

  elf_shared_input shared;
  bool done = false;
  if (!start_input(abfd, info, &shared, &done))
    return false;
  if (done)
    return true;
  const bool just_syms = just_syms_input(abfd);

  global_symbols g;
  if (!read_global_symbols(abfd, info, dynamic, &g))
    return false;
  elf_internal_shdr *hdr = g.hdr;
  const size_t extsymoff = g.extsymoff, extsymcount = g.extsymcount;
  heap_syms &isymbuf = g.syms;

  elf_asneeded_save *saved = nullptr;
  if ((tdata->dyn_lib_class & DYN_AS_NEEDED) != 0) {
    saved = elf_save_table_state(info);
    if (saved == nullptr)
      return false;
    if (!lbed->notice_as_needed(abfd, info, notice_as_needed)) {
      elf_free_table_state(saved);
      return false;
    }
  }
  std::unique_ptr<elf_asneeded_save, void (*)(elf_asneeded_save *)> saved_guard(saved, elf_free_table_state);

  elf_link_hash_entry *weaks = nullptr;
  std::vector<elf_link_hash_entry *> nondeflt_vers;
  std::vector<hashed_name> hashes;
  try {
    hashes.resize(extsymcount);
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  const symbol_input c{abfd,       info,    htab,   is_elf,         bed,    lbed, tdata, dynamic,
                       &g.versyms, &shared, &weaks, &nondeflt_vers, &hashes};

  prefetch_chains(&htab->root.table, abfd, hdr->sh_link, isymbuf.get(), extsymcount, hashes.data());
  for (size_t symi = 0; symi < extsymcount; symi++) {
    elf_internal_sym *isym = &isymbuf[symi];
    incoming_symbol in;
    const symbol_step step = classify_symbol(abfd, info, hdr->sh_link, isym, hashes[symi].name, &in);
    if (step == symbol_step::fail)
      return false;
    if (step == symbol_step::skip)
      continue;
    added_symbol s{isym,
                   &tdata->sym_hashes[symi],
                   in.flags,
                   in.sec,
                   in.value,
                   in.name,
                   in.common,
                   in.discarded,
                   ELF_ST_BIND(isym->st_info),
                   in.sec,
                   !oxl_is_und_section(in.sec) && !oxl_is_com_section(in.sec),
                   bed->type_change_ok != 0};

    if (is_elf) {
      const symbol_step merged = merge_elf_symbol(c, symi, s);
      if (merged == symbol_step::fail)
        return false;
      if (merged == symbol_step::skip)
        continue;
    }
    if (!enter_symbol(c, s))
      return false;
    if (is_elf && !settle_elf_entry(c, s))
      return false;
  }

  // References of the regular inputs that a plugin does not see.
  if (info->lto_plugin_active && !oxl_link_relocatable(info) && (abfd->flags & OXL_FILE_PLUGIN) == 0 && !just_syms &&
      extsymcount != 0 && !mark_nonplugin_references(abfd, info, extsymoff, extsymcount))
    return false;

  return finish_input(abfd, info, saved, nondeflt_vers, weaks, extsymcount, shared.add_needed);
}

bool oxl_elf_link_add_symbols(oxl *abfd, oxl_link_info *info)
{
  switch (abfd->format) {
  case OXL_FORMAT_OBJECT:
    if (!is_elf_handle(abfd)) {
      oxl_set_error(oxl_error_wrong_format);
      return false;
    }
    return elf_link_add_object_symbols(abfd, info);
  case OXL_FORMAT_ARCHIVE:
    return elf_link_add_archive_symbols(abfd, info);
  default:
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
}

unsigned int elf_link_convert_common_type(oxl_link_info *info, unsigned int type)
{
  // Only a relocatable output keeps commons.
  if (!oxl_link_relocatable(info)) {
    ELFLINK_INTERNAL_ERROR("elf_link_convert_common_type");
    return type;
  }
  switch (info->elf_stt_common) {
  case 1:
    return STT_COMMON;
  case 2:
    return STT_OBJECT;
  default:
    return type;
  }
}
