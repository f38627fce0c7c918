// Symbol versions of an ELF link: the version each defined dynamic symbol
// gets (from the version script, or from a version written into its name
// after "@"), hiding by version, the version definitions the output writes
// into .zun.version_d and the requirements on shared objects it writes
// into .zun.version_r.  The indices written here are .dynstr indices;
// sizing rewrites them as offsets once .dynstr is finished.

#include "elflink-private.h"

#include <trove/libtrove.h>

#include <string>

namespace {

// Sizes in bytes of the records as written to the file. The size counts, the offsets to the next
// record and the write position are all built from them, so they must agree with the field offsets
// in put_verdef, put_verdaux and elf_version_requirements.
constexpr unsigned int VERDEF_SIZE = 20;
constexpr unsigned int VERDAUX_SIZE = 8;
constexpr unsigned int VERNEED_SIZE = 16;
constexpr unsigned int VERNAUX_SIZE = 16;

// The version text of a versioned name: after the "@", or after "@@".
const char *version_text(const char *name)
{
  // "foo@V1" and "foo@@V1" both give "V1"; "foo@" gives an empty string, not null, and callers
  // treat the two cases differently. The result points into name and lives only as long as it
  // does.
  const char *at = strchr(name, '@');
  if (at == nullptr)
    return nullptr;
  ++at;
  if (*at == '@')
    ++at;
  return at;
}

// Counts each node, also one with vernum 0, which the caller has to allow for when it derives a
// version number from the count.
unsigned int count_nodes(const oxl_elf_version_tree *t)
{
  unsigned int n = 0;
  for (; t != nullptr; t = t->next)
    ++n;
  return n;
}

// A global absolute symbol of dynobj that stands for a version definition.
elf_link_hash_entry *define_version_symbol(oxl_link_info *info, oxl *dynobj, const char *name,
                                           oxl_elf_version_tree *node)
{
  // The symbol is absolute with value 0 and carries the version's name. A null node is valid: the
  // default version named after the object itself has none.
  oxl_link_hash_entry *bh = nullptr;
  const elf_backend_table *bed = get_elf_backend_data(dynobj);
  if (!_oxl_generic_link_add_one_symbol(info, dynobj, name, OXL_SYM_GLOBAL, oxl_abs_section_ptr, 0, nullptr, false,
                                        bed->collect, &bh))
    return nullptr;
  elf_link_hash_entry *h = elf_entry(bh);
  h->non_elf = 0;
  h->def_regular = 1;
  h->type = STT_OBJECT;
  h->verinfo.vertree = node;
  // The caller names its record through h->dynstr_index, so the entry has to be recorded as
  // dynamic before it is returned.
  if (!oxl_elf_link_record_dynamic_symbol(info, h))
    return nullptr;
  return h;
}

// A cursor base for writing fields in the byte order of abfd. Writes are not checked against the
// end of the buffer, so the size counted beforehand must cover each record written.
struct out_bytes {
  oxl *abfd;
  oxl_byte *p;
  void u16(oxl_size_type at, unsigned int v) const { oxl_put_16(abfd, v, p + at); }
  void u32(oxl_size_type at, unsigned long v) const { oxl_put_32(abfd, v, p + at); }
};

// Writes one definition record at at.
void put_verdef(const out_bytes &o, oxl_size_type at, unsigned int flags, unsigned int ndx, unsigned int cnt,
                unsigned long hash, unsigned long aux, unsigned long next)
{
  // aux and next are distances in bytes from the start of this record, not from the section start;
  // a next of 0 ends the chain.
  o.u16(at, VER_DEF_CURRENT);
  o.u16(at + 2, flags);
  o.u16(at + 4, ndx);
  o.u16(at + 6, cnt);
  o.u32(at + 8, hash);
  o.u32(at + 12, aux);
  o.u32(at + 16, next);
}

// Here too next counts from the start of this entry, and 0 marks the last entry of its definition.
void put_verdaux(const out_bytes &o, oxl_size_type at, unsigned long name, unsigned long next)
{
  o.u32(at, name);
  o.u32(at + 4, next);
}

// Adapter for the hash table walk. The caller ignores the walk's own result and learns of errors
// from the failed member of data, so a step must set it before giving up.
bool assign_version_step(elf_link_hash_entry *h, void *data)
{
  return _oxl_elf_link_assign_sym_version(h, data);
}

bool find_dependencies_step(elf_link_hash_entry *h, void *data)
{
  return _oxl_elf_link_find_version_dependencies(h, data);
}

// Whether some shared input named by the link defines versions.  Only its
// symbols can need one (an object pulled in by another's DT_NEEDED makes
// no requirement), so a link without one skips the walk over every entry.
bool has_versioned_shared_input(const oxl_link_info *info)
{
  // Looks at the inputs only, not at symbols, and stops at the first shared ELF file with version
  // definitions.
  for (oxl *inp = info->input_oxls; inp != nullptr; inp = inp->link.next_input)
    if ((inp->flags & OXL_FILE_DYNAMIC) != 0 && is_elf_handle(inp) && elf_tdata(inp)->verdef != nullptr)
      return true;
  return false;
}

}  // namespace

// Finds the script node called version_p and ties h to it. The result is true even without such a
// node; the caller must test *t_p for null. *hide is only ever set to true here, so it has to be
// false on entry. version_p must point into the name of h, since the bare name is cut off by
// pointer distance.
bool _oxl_elf_link_hide_versioned_symbol(oxl_link_info *info, elf_link_hash_entry *h, const char *version_p,
                                         oxl_elf_version_tree **t_p, bool *hide)
{
  oxl_elf_version_tree *t = info->version_info;
  for (; t != nullptr; t = t->next)
    if (strcmp(t->name, version_p) == 0)
      break;
  if (t == nullptr) {
    *t_p = nullptr;
    return true;
  }
  const char *name = h->root.root.string;
  // For "foo@@V1" the version starts at 5, so len is 4, and the "@" at position 3 takes it down to
  // 3. For "foo@V1" it starts at 4 and len is 3 at once. Both leave "foo".
  size_t len = static_cast<size_t>(version_p - name) - 1;
  if (len > 0 && name[len - 1] == '@')
    --len;
  const std::string bare(name, len);

  // Set even if the symbol ends up hidden. A used node is not written as a weak definition, even
  // when it has no patterns.
  h->verinfo.vertree = t;
  t->used = true;
  bool global_match = false;
  // Global patterns win: the local ones are consulted only if no global one matches the bare name.
  if (t->globals.list != nullptr && t->match != nullptr)
    global_match = t->match(&t->globals, nullptr, bare.c_str()) != nullptr;
  // A local match hides only a symbol that already has a dynamic index, and not when the link
  // exports its dynamic symbols.
  if (!global_match && t->locals.list != nullptr && t->match != nullptr &&
      t->match(&t->locals, nullptr, bare.c_str()) != nullptr && h->dynsym_index != -1 && !info->export_dynamic)
    *hide = true;
  *t_p = t;
  return true;
}

// Gives one entry its version: first the one written into its name, else the one the script's
// patterns select. Errors are passed to the caller in sinfo->failed.
bool _oxl_elf_link_assign_sym_version(elf_link_hash_entry *h, void *data)
{
  auto *sinfo = static_cast<elf_info_failed *>(data);
  oxl_link_info *info = sinfo->info;
  const elf_link_backend_table *lbed = get_elf_link_backend_data(info->output_oxl);

  elf_info_failed eif{info, false};
  // The flags are settled first, because the choice below depends on def_regular.
  if (!_oxl_elf_fix_symbol_flags(h, &eif)) {
    if (eif.failed)
      sinfo->failed = true;
    return false;
  }

  // Without a regular definition there is no version to give. One whose definition lies in a
  // discarded section is hidden as well.
  if (!h->def_regular) {
    if (elf_defined(h) && discarded_section(h->root.def_section))
      lbed->hide_symbol(info, h, true);
    return true;
  }

  bool hide = false;
  const char *name = h->root.root.string;
  const char *ver = version_text(name);
  if (ver != nullptr && h->verinfo.vertree == nullptr) {
    // A name such as "foo@" asks for no version, and it does not fall through to the script
    // patterns either.
    if (*ver == '\0')
      return true;
    oxl_elf_version_tree *t = nullptr;
    if (!_oxl_elf_link_hide_versioned_symbol(info, h, ver, &t, &hide)) {
      sinfo->failed = true;
      return false;
    }
    if (hide)
      lbed->hide_symbol(info, h, true);

    if (t == nullptr) {
      // An executable may use versions that no script declares; for other outputs an unknown
      // version is an error.
      if (oxl_link_executable(info)) {
        if (h->dynsym_index == -1)
          return true;
        // A version only named in the executable's symbols becomes a node
        // of its own.
        auto *node = static_cast<oxl_elf_version_tree *>(oxl_zalloc(info->output_oxl, sizeof(oxl_elf_version_tree)));
        if (node == nullptr) {
          sinfo->failed = true;
          return false;
        }
        // The node borrows its name from the symbol's own string; no copy is made.
        node->name = ver;
        // A placeholder until elf_version_definitions stores the .dynstr index of the name.
        node->name_indx = ~0u;
        node->used = true;
        // Numbers continue after the existing nodes: with two nodes numbered 1 and 2 the new one
        // gets 3. A leading node with vernum 0 takes no number, so if it is the only one, the
        // count of 1 gives 2 and the decrement brings it back to 1.
        unsigned int vernum = 1 + count_nodes(info->version_info);
        if (info->version_info != nullptr && info->version_info->vernum == 0)
          --vernum;
        node->vernum = vernum;
        // Appending keeps the list in number order, and a later symbol with the same version finds
        // this node instead of making a second one.
        oxl_elf_version_tree **pp = &info->version_info;
        while (*pp != nullptr)
          pp = &(*pp)->next;
        *pp = node;
        h->verinfo.vertree = node;
      } else {
        _oxl_error_handler("%pB: version node not found for symbol %s", info->output_oxl, name);
        oxl_set_error(oxl_error_bad_value);
        sinfo->failed = true;
        return false;
      }
    }
  }

  // Reached with a null vertree only by names without "@", since the branch above has either tied
  // a versioned name to a node or returned.
  if (!hide && h->verinfo.vertree == nullptr && info->version_info != nullptr) {
    h->verinfo.vertree = oxl_find_version_for_sym(info->version_info, name, &hide);
    if (h->verinfo.vertree != nullptr && hide)
      lbed->hide_symbol(info, h, true);
  }
  return true;
}

// True means the symbol was hidden here, or is neither regularly defined nor common, in which case
// nothing is changed. False leaves it visible. Unlike the assigning step, this one makes no node
// for an unknown version and reports no error.
bool _oxl_elf_link_hide_sym_by_version(oxl_link_info *info, elf_link_hash_entry *h)
{
  if (!h->def_regular && !elf_common_def_p(h))
    return true;
  const elf_link_backend_table *lbed = get_elf_link_backend_data(info->output_oxl);
  bool hide = false;
  const char *ver = version_text(h->root.root.string);
  if (ver != nullptr) {
    // A version chosen earlier stands and is not judged again.
    if (h->verinfo.vertree != nullptr)
      return false;
    if (*ver != '\0') {
      oxl_elf_version_tree *t = nullptr;
      if (_oxl_elf_link_hide_versioned_symbol(info, h, ver, &t, &hide) && hide) {
        lbed->hide_symbol(info, h, true);
        return true;
      }
    }
    // The lookup above found a node that does not hide the symbol. If it found none, the script
    // patterns below are tried with the full name, "@" included.
    if (h->verinfo.vertree != nullptr)
      return false;
  } else if (h->verinfo.vertree != nullptr) {
    return false;
  }
  if (info->version_info != nullptr) {
    h->verinfo.vertree = oxl_find_version_for_sym(info->version_info, h->root.root.string, &hide);
    if (h->verinfo.vertree != nullptr && hide) {
      lbed->hide_symbol(info, h, true);
      return true;
    }
  }
  return false;
}

bool _oxl_elf_link_find_version_dependencies(elf_link_hash_entry *h, void *data)
{
  auto *rinfo = static_cast<elf_find_verdep_info *>(data);
  // A requirement arises only from a dynamic symbol that a shared object defines with a version
  // and no regular file defines.
  if (!h->def_dynamic || h->def_regular || h->dynsym_index == -1 || h->verinfo.verdef == nullptr)
    return true;
  elf_internal_verdef *vd = h->verinfo.verdef;
  oxl *owner = vd->vd_owner;
  if (owner == nullptr || (elf_tdata(owner)->dyn_lib_class & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) != 0)
    return true;

  oxl *output = rinfo->info->output_oxl;
  elf_internal_verneed *t = elf_tdata(output)->verref;
  // Each shared object has one record in the output's list, with one entry below it for each
  // version needed from it.
  for (; t != nullptr; t = t->vn_next_need)
    if (t->vn_owner == owner)
      break;
  // The names are compared as pointers, so a repeated use is recognised by sharing the string of
  // the same definition.
  if (t != nullptr)
    for (const elf_internal_vernaux *a = t->vn_aux_list; a != nullptr; a = a->vna_next_aux)
      if (a->vna_name_text == vd->vd_name_text)
        return true;

  if (t == nullptr) {
    t = static_cast<elf_internal_verneed *>(oxl_zalloc(output, sizeof(elf_internal_verneed)));
    if (t == nullptr) {
      rinfo->failed = true;
      return false;
    }
    t->vn_owner = owner;
    // New records go to the front, as do the entries below them, so the output lists them in
    // reverse order of discovery.
    t->vn_next_need = elf_tdata(output)->verref;
    elf_tdata(output)->verref = t;
  }
  auto *a = static_cast<elf_internal_vernaux *>(oxl_zalloc(output, sizeof(elf_internal_vernaux)));
  if (a == nullptr) {
    rinfo->failed = true;
    return false;
  }
  a->vna_name_text = vd->vd_name_text;
  a->vna_flags = vd->vd_flags;
  a->vna_next_aux = t->vn_aux_list;
  t->vn_aux_list = a;
  // vers starts at the number of definitions, or 1 without any, and the index written is one
  // higher. With 3 definitions, which hold indices 1 to 3, the first requirement gets 4 and the
  // next 5.
  vd->vd_exp_refno = rinfo->vers++;
  a->vna_other = static_cast<unsigned short>(vd->vd_exp_refno + 1);
  return true;
}

// Asks whether another loaded shared object has a hidden base or first version of this name. False
// also comes back when reading a file fails or its version data is bad, so the result alone does
// not tell "no" from an error.
bool elf_link_check_versioned_symbol(oxl_link_info *info, const elf_backend_table *bed, elf_link_hash_entry *h)
{
  if (!is_elf_hash_table(info->link_hash))
    return false;
  h = elf_real_entry(h);
  oxl *owner = nullptr;
  // owner is the file the entry already comes from, which the search skips. An undefined symbol is
  // of interest only if its reference comes from a shared object brought in through DT_NEEDED.
  switch (h->root.state) {
  case LINK_HASH_UNDEFINED:
  case LINK_HASH_UNDEFWEAK:
    owner = h->root.ref_owner;
    if (owner == nullptr || (owner->flags & OXL_FILE_DYNAMIC) == 0 || !is_elf_handle(owner) ||
        (elf_tdata(owner)->dyn_lib_class & DYN_DT_NEEDED) == 0)
      return false;
    break;
  case LINK_HASH_DEFINED:
  case LINK_HASH_DEFWEAK:
    owner = h->root.def_section->owner;
    break;
  case LINK_HASH_COMMON:
    owner = h->root.common_info != nullptr ? h->root.common_info->section->owner : nullptr;
    break;
  default:
    ELFLINK_ASSERT(false);
    return false;
  }

  const char *name = h->root.root.string;
  for (elf_link_loaded_list *l = elf_hash_table(info)->loaded; l != nullptr; l = l->next) {
    oxl *input = l->abfd;
    if (input == owner || (input->flags & OXL_FILE_DYNAMIC) == 0 || !is_elf_handle(input))
      continue;
    elf_object_data *tdata = elf_tdata(input);
    if (tdata->dynversym_section == 0)
      continue;
    elf_internal_shdr *hdr = &tdata->dyn_hdrs->dynsymtab_hdr;
    const size_t symcount = hdr->sh_size / bed->s->sizeof_sym;
    // sh_info is the index of the first symbol that is not local. Without this test the
    // subtraction below would wrap around. With 10 symbols and sh_info 3, the 7 from index 3 on
    // are read.
    if (hdr->sh_info > symcount)
      continue;
    const size_t extsymoff = hdr->sh_info;
    const size_t extsymcount = symcount - extsymoff;
    if (extsymcount == 0)
      continue;
    oxl_heap_ptr<elf_internal_sym[]> isymbuf(
        oxl_elf_get_elf_syms(input, hdr, extsymcount, extsymoff, nullptr, nullptr, nullptr));
    if (!isymbuf)
      return false;
    const elf_internal_shdr &vhdr = tdata->dyn_hdrs->dynversym_hdr;
    // The version table has a two-byte entry for each dynamic symbol, locals included. It is
    // therefore compared with the full count, and reading starts at extsymoff * 2, byte 6 for
    // sh_info 3, to keep both arrays in step.
    if (vhdr.sh_size / 2 < symcount) {
      _oxl_error_handler("%pB: not enough version information", input);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    oxl_heap_bytes versyms(
        oxl_malloc_file_range(input, vhdr.sh_offset + static_cast<file_ptr>(extsymoff * 2), extsymcount * 2));
    if (!versyms)
      return false;
    for (size_t i = 0; i < extsymcount; i++) {
      const elf_internal_sym &isym = isymbuf[i];
      // The last test keeps the cast of st_name below from cutting off high bits.
      if (ELF_ST_BIND(isym.st_info) == STB_LOCAL || isym.st_shndx == SHN_UNDEF || isym.st_name > UINT32_MAX)
        continue;
      const char *sname =
          oxl_elf_string_from_elf_section(input, hdr->sh_link, static_cast<unsigned int>(isym.st_name));
      if (sname == nullptr || strcmp(sname, name) != 0)
        continue;
      const unsigned int vers = static_cast<unsigned int>(oxl_h_get_16(input, versyms.get() + i * 2));
      if ((vers & VERSYM_HIDDEN) == 0) {
        // A visible version of the name should have resolved the
        // reference; a file that says otherwise is damaged, not the link.
        if (h->def_regular && h->forced_local)
          continue;
        _oxl_error_handler("%pB: default version of `%s' did not resolve the reference to it", input, name);
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      // Index 1 is the base definition and 2 the first one after it. A higher hidden index does
      // not count, and the search goes on.
      const unsigned int ndx = vers & VERSYM_VERSION;
      if (ndx == 1 || ndx == 2)
        return true;
    }
  }
  return false;
}

// Must run before elf_version_requirements, which numbers its entries after the definitions
// counted here. soname may be null; soname_indx is read only if it is not.
bool elf_version_definitions(oxl *output_oxl, oxl_link_info *info, const char *soname, size_t soname_indx)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  oxl *dynobj = htab->dynobj;

  // 1. Global patterns that name a definition of their version.
  const char leading = output_oxl->target->symbol_leading_char;
  for (oxl_elf_version_tree *t = info->version_info; t != nullptr; t = t->next)
    for (oxl_elf_version_expr *d = t->globals.list; d != nullptr; d = d->next) {
      // Only literal names can be looked up; wildcards are left to the matching in step 2.
      if (!d->literal || d->symver)
        continue;
      std::string base;
      if (leading != 0)
        base += leading;
      base += d->pattern;
      // Pattern "foo" in node "V1" is tried as "foo@V1", then as "foo@@V1". A definition that does
      // not come from a shared object sets symver, which keeps step 3 from reporting the name.
      std::string name = base + "@" + t->name;
      elf_link_hash_entry *h = elf_link_hash_lookup(htab, name.c_str(), false, false, false);
      if (h == nullptr || !elf_defined(h)) {
        name = base + "@@" + t->name;
        h = elf_link_hash_lookup(htab, name.c_str(), false, false, false);
      }
      if (h != nullptr && elf_defined(h) && !h->def_dynamic)
        d->symver = 1;
    }

  // 2. Every entry gets its version.
  elf_info_failed eif{info, false};
  // This has to precede the size count below, because it can append nodes for an executable and
  // marks nodes as used.
  elf_link_hash_traverse(htab, assign_version_step, &eif);
  if (eif.failed)
    return false;

  // 3. Script names without definition.
  if (!info->allow_undefined_version) {
    // All missing names are reported before the link fails, not just the first.
    bool reported = false;
    for (oxl_elf_version_tree *t = info->version_info; t != nullptr; t = t->next)
      for (oxl_elf_version_expr *d = t->globals.list; d != nullptr; d = d->next)
        if (d->literal && !d->symver && !d->script) {
          _oxl_error_handler("%s: undefined version: %s", d->pattern, t->name);
          reported = true;
        }
    if (reported) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
  }

  // 4. .zun.version_d.
  asection *s = oxl_get_linker_section(dynobj, ".zun.version_d");
  ELFLINK_ASSERT(s != nullptr);
  if (s == nullptr)
    return false;
  // A leading node with vernum 0 has no version of its own to define, so it gets no record.
  oxl_elf_version_tree *first = info->version_info;
  if (first != nullptr && first->vernum == 0)
    first = first->next;
  if (first == nullptr && !info->create_default_symver) {
    s->flags |= OXL_SEC_EXCLUDE;
    return true;
  }

  // The base takes 28 bytes, 48 with a default version, whose record shares the base's auxiliary
  // entry. Each node adds 28 and each of its dependencies 8, so a base and one node with one
  // dependency need 64.
  oxl_size_type size = VERDEF_SIZE + VERDAUX_SIZE;
  if (info->create_default_symver)
    size += VERDEF_SIZE;
  for (oxl_elf_version_tree *t = first; t != nullptr; t = t->next) {
    if (t->vernum == 0)
      continue;
    size += VERDEF_SIZE + VERDAUX_SIZE;
    for (oxl_elf_version_deps *n = t->deps; n != nullptr; n = n->next)
      size += VERDAUX_SIZE;
  }
  s->size = size;
  s->contents = static_cast<oxl_byte *>(oxl_zalloc(output_oxl, size));
  if (s->contents == nullptr)
    return false;
  const out_bytes o{output_oxl, s->contents};
  unsigned int cdefs = 0;

  // The base definition names the object itself.
  const char *base_name;
  size_t indx;
  if (soname != nullptr) {
    base_name = soname;
    indx = soname_indx;
    // The soname is already in .dynstr; the base record is one more user of it and takes its own
    // reference.
    _oxl_elf_strtab_addref(htab->dynstr, indx);
  } else {
    base_name = lbasename(output_oxl->filename);
    indx = _oxl_elf_strtab_add(htab->dynstr, base_name, false);
    if (indx == ELF_STRTAB_FAILED)
      return false;
  }
  const unsigned long base_hash = oxl_elf_hash(base_name);
  oxl_size_type at = 0;
  // With a default version two records come first and their shared auxiliary entry lies at 40: the
  // base points 40 ahead, and the second record, at 20, points 20 ahead. Otherwise the entry
  // follows at 20 and the first node at 28; that node exists, because the early return above has
  // dealt with an empty list.
  if (info->create_default_symver)
    put_verdef(o, at, VER_FLG_BASE, 1, 1, base_hash, 40, 20);
  else
    put_verdef(o, at, VER_FLG_BASE, 1, 1, base_hash, 20, 28);
  at += VERDEF_SIZE;
  ++cdefs;

  if (info->create_default_symver) {
    if (define_version_symbol(info, dynobj, base_name, nullptr) == nullptr)
      return false;
    put_verdef(o, at, 0, 2, 1, base_hash, 20, first != nullptr ? 28 : 0);
    at += VERDEF_SIZE;
    ++cdefs;
  }
  // The one auxiliary entry of the base (and default) definition.
  put_verdaux(o, at, indx, 0);
  at += VERDAUX_SIZE;

  for (oxl_elf_version_tree *t = first; t != nullptr; t = t->next) {
    if (t->vernum == 0)
      continue;
    elf_link_hash_entry *h = define_version_symbol(info, dynobj, t->name, t);
    if (h == nullptr)
      return false;
    unsigned int cdeps = 0;
    for (oxl_elf_version_deps *n = t->deps; n != nullptr; n = n->next)
      ++cdeps;
    // Weak marks a node without any patterns that no symbol uses.
    const bool weak = t->globals.list == nullptr && t->locals.list == nullptr && !t->used;
    // Looks past nodes with vernum 0, as they get no record; if nothing else follows, next must be
    // 0 to end the chain.
    oxl_elf_version_tree *following = t->next;
    while (following != nullptr && following->vernum == 0) {
      ELFLINK_ASSERT(following->next == nullptr);
      following = following->next;
    }
    // Index 1 belongs to the base and 2 to the default version if there is one, so vernum 1
    // becomes 2 or 3.
    const unsigned int ndx = t->vernum + (info->create_default_symver ? 2 : 1);
    // The next record lies behind this one and its auxiliary entries, the node's own name plus one
    // for each dependency: with two dependencies, 20 + 8 * 3 = 44.
    put_verdef(o, at, weak ? VER_FLG_WEAK : 0, ndx, cdeps + 1, oxl_elf_hash(t->name), VERDEF_SIZE,
               following != nullptr ? VERDEF_SIZE + VERDAUX_SIZE * (cdeps + 1) : 0);
    at += VERDEF_SIZE;
    ++cdefs;

    _oxl_elf_strtab_addref(htab->dynstr, h->dynstr_index);
    put_verdaux(o, at, h->dynstr_index, cdeps != 0 ? VERDAUX_SIZE : 0);
    // Later nodes that depend on this one read the index from here, so a node has to stand in the
    // list ahead of its dependents.
    t->name_indx = h->dynstr_index;
    at += VERDAUX_SIZE;
    for (oxl_elf_version_deps *n = t->deps; n != nullptr; n = n->next) {
      unsigned long dep = 0;
      // A dependency without a resolved node still takes its entry, with name 0, so that the count
      // and offsets already written hold.
      if (n->version_needed != nullptr) {
        dep = n->version_needed->name_indx;
        _oxl_elf_strtab_addref(htab->dynstr, dep);
      }
      put_verdaux(o, at, dep, n->next != nullptr ? VERDAUX_SIZE : 0);
      at += VERDAUX_SIZE;
    }
  }
  // Checks that the counting loop and the writing loop walked the same records; a change to one
  // needs the same change in the other.
  ELFLINK_ASSERT(at == size);
  // Includes the base definition, so it equals the highest index given out when the nodes are
  // numbered without gaps.
  elf_tdata(output_oxl)->cverdefs = cdefs;
  return true;
}

// Collects the versions needed from shared objects, then writes them in two passes, one for the
// size and one for the bytes. It relies on cverdefs being final.
bool elf_version_requirements(oxl *output_oxl, oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  asection *s = oxl_get_linker_section(htab->dynobj, ".zun.version_r");
  ELFLINK_ASSERT(s != nullptr);
  if (s == nullptr)
    return false;

  const unsigned int cverdefs = elf_tdata(output_oxl)->cverdefs;
  // The start value is at least 1, so the first requirement gets index 2 or higher and stays clear
  // of the base index.
  elf_find_verdep_info sinfo{info, cverdefs != 0 ? cverdefs : 1, false};
  if (has_versioned_shared_input(info))
    elf_link_hash_traverse(htab, find_dependencies_step, &sinfo);
  if (sinfo.failed)
    return false;

  elf_internal_verneed *verref = elf_tdata(output_oxl)->verref;
  if (verref == nullptr) {
    s->flags |= OXL_SEC_EXCLUDE;
    return true;
  }
  // 16 bytes for each file and 16 for each version: two files needing one and two versions take 2
  // * 16 + 3 * 16 = 80.
  oxl_size_type size = 0;
  for (elf_internal_verneed *t = verref; t != nullptr; t = t->vn_next_need) {
    size += VERNEED_SIZE;
    for (elf_internal_vernaux *a = t->vn_aux_list; a != nullptr; a = a->vna_next_aux)
      size += VERNAUX_SIZE;
  }
  s->size = size;
  s->contents = static_cast<oxl_byte *>(oxl_zalloc(output_oxl, size));
  if (s->contents == nullptr)
    return false;
  const out_bytes o{output_oxl, s->contents};
  oxl_size_type at = 0;
  unsigned int crefs = 0;
  for (elf_internal_verneed *t = verref; t != nullptr; t = t->vn_next_need) {
    // Counted ahead because the file's record, written before its entries, holds both their number
    // and the distance past them.
    unsigned int caux = 0;
    for (elf_internal_vernaux *a = t->vn_aux_list; a != nullptr; a = a->vna_next_aux)
      ++caux;
    t->vn_version = VER_NEED_CURRENT;
    t->vn_cnt = static_cast<unsigned short>(caux);
    const char *dt_name = elf_tdata(t->vn_owner)->dt_name;
    // The name the object gives for itself is preferred; the last part of its path stands in when
    // there is none.
    const char *file = dt_name != nullptr ? dt_name : lbasename(t->vn_owner->filename);
    const size_t findx = _oxl_elf_strtab_add(htab->dynstr, file, false);
    if (findx == ELF_STRTAB_FAILED)
      return false;
    t->vn_file = findx;
    t->vn_aux = VERNEED_SIZE;
    // With two versions the next file's record starts 16 + 2 * 16 = 48 bytes on; the last one
    // holds 0.
    t->vn_next = t->vn_next_need != nullptr ? VERNEED_SIZE + VERNAUX_SIZE * caux : 0;
    o.u16(at, t->vn_version);
    o.u16(at + 2, t->vn_cnt);
    o.u32(at + 4, t->vn_file);
    o.u32(at + 8, t->vn_aux);
    o.u32(at + 12, t->vn_next);
    at += VERNEED_SIZE;
    for (elf_internal_vernaux *a = t->vn_aux_list; a != nullptr; a = a->vna_next_aux) {
      // The hash comes from the same function as in the definition records, so both sides of a
      // version agree on it.
      a->vna_hash = oxl_elf_hash(a->vna_name_text);
      const size_t nindx = _oxl_elf_strtab_add(htab->dynstr, a->vna_name_text, false);
      if (nindx == ELF_STRTAB_FAILED)
        return false;
      a->vna_name = nindx;
      a->vna_next = a->vna_next_aux != nullptr ? VERNAUX_SIZE : 0;
      o.u32(at, a->vna_hash);
      o.u16(at + 4, a->vna_flags);
      // The index was fixed when the requirement was collected, so the reversed list order does
      // not change it.
      o.u16(at + 6, a->vna_other);
      o.u32(at + 8, a->vna_name);
      o.u32(at + 12, a->vna_next);
      at += VERNAUX_SIZE;
    }
    // Counts files, not the versions needed from them.
    ++crefs;
  }
  elf_tdata(output_oxl)->cverrefs = crefs;
  return true;
}
