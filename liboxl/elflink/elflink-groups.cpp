// Groups and link-once sections: one copy of each COMDAT group and of each
// link-once section is kept, the others leave the link pointing at it; a
// single-member group and a link-once section are the same when they
// define the same symbols.  Stabs and frames of discarded code are then
// dropped, and __start_/__stop_ symbols defined.

#include "elflink-cookie.h"
#include "elflink-gc.h"
#include "elflink-private.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The per-file digest of defined symbols: runs by section index, ascending.
struct symbol_digest_entry {
  // An offset into the string table of the file that owns the digest, so offsets from two files
  // say nothing about each other until sym_name has turned them into text.
  unsigned long st_name;
  unsigned char st_info;
  unsigned char st_other;
};

// One section's slice of the digest. Element 0 of the array is a header instead: its count holds
// the number of runs, its ssym is null, and the real runs start at element 1.
struct symbol_digest_run {
  symbol_digest_entry *ssym;
  size_t count;
  unsigned int st_shndx;
};

// Symbols by section index, three-way: a difference of two indices could
// wrap.
int elf_sort_elf_symbol(const elf_internal_sym *a, const elf_internal_sym *b)
{
  return a->st_shndx < b->st_shndx ? -1 : a->st_shndx > b->st_shndx ? 1 : 0;
}

// In the file's arena: the digest lives as long as the file.
symbol_digest_run *elf_create_symbuf(oxl *abfd, size_t symcount, const elf_internal_sym *isymbuf)
{
  // Undefined symbols belong to no section, so they are left out before sorting. The sort is by
  // section index alone and leaves the order within a section open; same_symbols sorts by name
  // later.
  std::vector<const elf_internal_sym *> ind;
  for (size_t i = 0; i < symcount; i++)
    if (isymbuf[i].st_shndx != SHN_UNDEF)
      ind.push_back(&isymbuf[i]);
  std::sort(ind.begin(), ind.end(),
            [](const elf_internal_sym *a, const elf_internal_sym *b) { return elf_sort_elf_symbol(a, b) < 0; });
  size_t runs = 0;
  for (size_t i = 0; i < ind.size(); i++)
    if (i == 0 || ind[i]->st_shndx != ind[i - 1]->st_shndx)
      runs++;
  // Headers and entries share one block. Symbols in sections 3, 3 and 5 make two runs, so the
  // block holds three run records followed by three entries. With no defined symbols it is just
  // the header, with a count of 0.
  const size_t amt = (runs + 1) * sizeof(symbol_digest_run) + ind.size() * sizeof(symbol_digest_entry);
  auto *head = static_cast<symbol_digest_run *>(oxl_alloc(abfd, amt));
  if (head == nullptr)
    return nullptr;
  auto *ssym = reinterpret_cast<symbol_digest_entry *>(head + runs + 1);
  head->ssym = nullptr;
  head->count = runs;
  head->st_shndx = 0;
  // Starts on the header; the first symbol always opens a new run, which moves it to element 1
  // before anything is written through it.
  symbol_digest_run *run = head;
  for (size_t i = 0; i < ind.size(); i++) {
    if (i == 0 || ind[i]->st_shndx != ind[i - 1]->st_shndx) {
      ++run;
      run->ssym = ssym;
      run->count = 0;
      run->st_shndx = ind[i]->st_shndx;
    }
    ssym->st_name = ind[i]->st_name;
    ssym->st_info = ind[i]->st_info;
    ssym->st_other = ind[i]->st_other;
    ++ssym;
    run->count++;
  }
  // The filling pass has to open as many runs as the counting pass found, or the entries would
  // start inside the run records.
  ELFLINK_ASSERT(run == head + runs);
  return head;
}

// Binary search over the half-open range [lo, hi), which relies on the runs ascending by section
// index. Null means that the section defines no symbol.
const symbol_digest_run *find_run(const symbol_digest_run *digest, unsigned int shndx)
{
  const symbol_digest_run *lo = digest + 1, *hi = digest + 1 + digest->count;
  while (lo < hi) {
    const symbol_digest_run *mid = lo + (hi - lo) / 2;
    if (mid->st_shndx < shndx)
      lo = mid + 1;
    else if (mid->st_shndx > shndx)
      hi = mid;
    else
      return mid;
  }
  return nullptr;
}

struct named_symbol {
  unsigned char st_info;
  unsigned char st_other;
  const char *name;
};

// Names compared byte by byte as unsigned characters (strcmp's order).
int elf_sym_name_compare(const named_symbol &x, const named_symbol &y)
{
  return strcmp(x.name, y.name);
}

// Sorts both arguments in place, then compares them pairwise by binding and type, st_other and
// name; values and sizes play no part. Two empty sets do not match, as sections without symbols
// give no evidence of being the same.
bool same_symbols(std::vector<named_symbol> &a, std::vector<named_symbol> &b)
{
  if (a.empty() || a.size() != b.size())
    return false;
  auto by_name = [](const named_symbol &x, const named_symbol &y) { return elf_sym_name_compare(x, y) < 0; };
  std::sort(a.begin(), a.end(), by_name);
  std::sort(b.begin(), b.end(), by_name);
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].st_info != b[i].st_info || a[i].st_other != b[i].st_other || strcmp(a[i].name, b[i].name) != 0)
      return false;
  return true;
}

// A failed lookup becomes a valid string, because the result goes straight to strcmp, which cannot
// take null.
const char *sym_name(oxl *abfd, unsigned long st_name)
{
  const char *n = oxl_elf_string_from_elf_section(abfd, elf_tdata(abfd)->symtab_hdr.sh_link, st_name);
  return n != nullptr ? n : "";
}

// The number of whole entries in the symbol table: 240 bytes of 24-byte entries give 10. An entry
// size of 0 yields 0 instead of a division by zero, and callers then give up.
size_t symbol_count(oxl *abfd)
{
  const unsigned int sz = get_elf_backend_data(abfd)->s->sizeof_sym;
  return sz != 0 ? static_cast<size_t>(elf_tdata(abfd)->symtab_hdr.sh_size / sz) : 0;
}

}  // namespace

// Decides whether two sections of possibly different files define the same symbols. It works from
// the cached digests when both can be had and otherwise scans the full symbol tables. A read
// failure also gives false, so the caller treats the sections as different and keeps both.
bool oxl_elf_match_symbols_in_sections(asection *sec1, asection *sec2, oxl_link_info *info)
{
  oxl *bfd1 = sec1->owner, *bfd2 = sec2->owner;
  if (!is_elf_handle(bfd1) || !is_elf_handle(bfd2))
    return false;
  const elf_section_data *d1 = elf_section_data_of(sec1), *d2 = elf_section_data_of(sec2);
  // Index 0 is the reserved undefined section, and a negative index would turn into a huge one in
  // the casts below, so both are refused here.
  if (d1 == nullptr || d2 == nullptr || d1->this_hdr.sh_type != d2->this_hdr.sh_type || d1->this_idx <= 0 ||
      d2->this_idx <= 0)
    return false;
  const unsigned int shndx1 = static_cast<unsigned int>(d1->this_idx);
  const unsigned int shndx2 = static_cast<unsigned int>(d2->this_idx);
  const size_t symcount1 = symbol_count(bfd1), symcount2 = symbol_count(bfd2);
  if (symcount1 == 0 || symcount2 == 0)
    return false;

  // Both start as null because the exit path frees them whether or not they were read.
  elf_internal_sym *isymbuf1 = nullptr, *isymbuf2 = nullptr;
  auto *ssymbuf1 = static_cast<symbol_digest_run *>(elf_tdata(bfd1)->symbuf);
  auto *ssymbuf2 = static_cast<symbol_digest_run *>(elf_tdata(bfd2)->symbuf);
  bool result = false;
  // Digests are kept for the file's later comparisons.
  constexpr bool keep_digests = true;
  (void)info;
  if (ssymbuf1 == nullptr) {
    isymbuf1 = oxl_elf_get_elf_syms(bfd1, &elf_tdata(bfd1)->symtab_hdr, symcount1, 0, nullptr, nullptr, nullptr);
    if (isymbuf1 == nullptr)
      return false;
    if (keep_digests) {
      ssymbuf1 = elf_create_symbuf(bfd1, symcount1, isymbuf1);
      elf_tdata(bfd1)->symbuf = ssymbuf1;
    }
  }
  // The second file's symbols are also needed when only the first digest could not be made, since
  // the comparison uses two digests or none.
  if (ssymbuf1 == nullptr || ssymbuf2 == nullptr) {
    isymbuf2 = oxl_elf_get_elf_syms(bfd2, &elf_tdata(bfd2)->symtab_hdr, symcount2, 0, nullptr, nullptr, nullptr);
    if (isymbuf2 == nullptr)
      goto done;
    if (ssymbuf1 != nullptr && keep_digests) {
      ssymbuf2 = elf_create_symbuf(bfd2, symcount2, isymbuf2);
      elf_tdata(bfd2)->symbuf = ssymbuf2;
    }
  }
  {
    // The vectors live in their own block so that the jumps to done above do not cross their
    // initialization, which C++ forbids.
    std::vector<named_symbol> a, b;
    if (ssymbuf1 != nullptr && ssymbuf2 != nullptr) {
      const symbol_digest_run *r1 = find_run(ssymbuf1, shndx1), *r2 = find_run(ssymbuf2, shndx2);
      // Differing counts settle the answer before any name is looked up.
      if (r1 == nullptr || r2 == nullptr || r1->count != r2->count)
        goto done;
      for (size_t i = 0; i < r1->count; i++) {
        a.push_back({r1->ssym[i].st_info, r1->ssym[i].st_other, sym_name(bfd1, r1->ssym[i].st_name)});
        b.push_back({r2->ssym[i].st_info, r2->ssym[i].st_other, sym_name(bfd2, r2->ssym[i].st_name)});
      }
    } else {
      // Happens when the first file already had a digest but making the second one failed: the
      // first symbol table was then not read above.
      if (isymbuf1 == nullptr) {
        isymbuf1 = oxl_elf_get_elf_syms(bfd1, &elf_tdata(bfd1)->symtab_hdr, symcount1, 0, nullptr, nullptr, nullptr);
        if (isymbuf1 == nullptr)
          goto done;
      }
      for (size_t i = 0; i < symcount1; i++)
        if (isymbuf1[i].st_shndx == shndx1)
          a.push_back({isymbuf1[i].st_info, isymbuf1[i].st_other, sym_name(bfd1, isymbuf1[i].st_name)});
      for (size_t i = 0; i < symcount2; i++)
        if (isymbuf2[i].st_shndx == shndx2)
          b.push_back({isymbuf2[i].st_info, isymbuf2[i].st_other, sym_name(bfd2, isymbuf2[i].st_name)});
    }
    result = same_symbols(a, b);
  }
done:
  free(isymbuf1);
  free(isymbuf2);
  return result;
}

// Returns true when sec leaves the link, which is recorded by making the absolute section its
// output section. The first loop compares like with like; after it a single-member group may match
// a link-once section and the reverse. A section that meets no like entry joins the list under its
// key.
bool _oxl_elf_section_already_linked(oxl *abfd, asection *sec, oxl_link_info *info)
{
  if ((oxl_output_section(sec) != nullptr && oxl_is_abs_section(oxl_output_section(sec))) ||
      (sec->flags & OXL_SEC_LINK_ONCE) == 0)
    return false;
  if ((sec->flags & OXL_SEC_GROUP) == 0 && elf_next_in_group(sec) != nullptr)
    return false;  // a member goes with its group

  const char *key;
  asection *group_first = (sec->flags & OXL_SEC_GROUP) != 0 ? elf_next_in_group(sec) : nullptr;
  // A group is filed under its group name, a link-once section under what follows the kind letter:
  // ".zun.linkonce.t.foo" loses its 14-character prefix, then "t.", and becomes "foo". Group foo
  // and the link-once sections for foo thus share one list. A name without that second dot is used
  // whole.
  if (group_first != nullptr && elf_group_name(group_first) != nullptr) {
    key = elf_group_name(group_first);
  } else {
    key = sec->name;
    static const char prefix[] = ".zun.linkonce.";
    if (strncmp(key, prefix, sizeof prefix - 1) == 0) {
      const char *dot = strchr(key + sizeof prefix - 1, '.');
      if (dot != nullptr)
        key = dot + 1;
    }
  }

  if (!oxl_section_already_linked_table_init(info))
    return false;
  oxl_section_already_linked_hash_entry *already_linked_list = oxl_section_already_linked_table_lookup(info, key);
  if (already_linked_list == nullptr) {
    oxl_link_einfo(info, "%F%P: already_linked_table: %E\n");
    return false;
  }
  const bool is_group = (sec->flags & OXL_SEC_GROUP) != 0;
  for (oxl_section_already_linked *l = already_linked_list->entry; l != nullptr; l = l->next) {
    const bool l_group = (l->sec->flags & OXL_SEC_GROUP) != 0;
    const bool plugin = (l->sec->owner->flags & OXL_FILE_PLUGIN) != 0;
    // Sharing a key is not enough: groups match groups, and link-once sections need the same full
    // name, so the t and r sections of foo stay apart. An entry from a plugin file matches either
    // kind.
    if (!plugin && (l_group != is_group || (!is_group && strcmp(l->sec->name, sec->name) != 0)))
      continue;
    if (!_oxl_handle_already_linked(sec, l, info))
      return false;
    // Members were turned away at the top of this function, so they are discarded here along with
    // their group. The member list is circular, and coming back to the first member ends the walk.
    if (is_group && group_first != nullptr) {
      for (asection *s = group_first;;) {
        oxl_section_link(s)->output_section = oxl_abs_section_ptr;
        oxl_section_link(s)->kept_section = l->sec;
        s = elf_next_in_group(s);
        if (s == nullptr || s == group_first)
          break;
      }
    }
    return true;
  }

  if (is_group) {
    // A first member that is its own successor is the only member. The match is made on that
    // member, since it holds the symbols, and then both it and the group section are discarded.
    if (group_first != nullptr && elf_next_in_group(group_first) == group_first)
      for (oxl_section_already_linked *l = already_linked_list->entry; l != nullptr; l = l->next)
        if ((l->sec->flags & OXL_SEC_GROUP) == 0 && oxl_elf_match_symbols_in_sections(l->sec, group_first, info)) {
          oxl_section_link(group_first)->output_section = oxl_abs_section_ptr;
          oxl_section_link(group_first)->kept_section = l->sec;
          oxl_section_link(sec)->output_section = oxl_abs_section_ptr;
          break;
        }
  } else {
    for (oxl_section_already_linked *l = already_linked_list->entry; l != nullptr; l = l->next) {
      if ((l->sec->flags & OXL_SEC_GROUP) == 0)
        continue;
      asection *first = elf_next_in_group(l->sec);
      if (first != nullptr && elf_next_in_group(first) == first &&
          oxl_elf_match_symbols_in_sections(first, sec, info)) {
        oxl_section_link(sec)->output_section = oxl_abs_section_ptr;
        // Points at the group's member, not at the group section, because the member is the
        // counterpart that carries the code or data.
        oxl_section_link(sec)->kept_section = first;
        break;
      }
    }
  }

  // Read-only data goes with its code twin kept from another file.
  if (!is_group && strncmp(sec->name, ".zun.linkonce.r.", 16) == 0)
    for (oxl_section_already_linked *l = already_linked_list->entry; l != nullptr; l = l->next)
      if ((l->sec->flags & OXL_SEC_GROUP) == 0 && strncmp(l->sec->name, ".zun.linkonce.t.", 16) == 0) {
        // With ".zun.linkonce.t.foo" listed from one file, ".zun.linkonce.r.foo" from another is
        // dropped, as its own code copy is not the one kept. From the same file the two belong
        // together and both stay.
        if (abfd != l->sec->owner)
          oxl_section_link(sec)->output_section = oxl_abs_section_ptr;
        break;
      }

  // Reached even when sec was discarded just above, so that a later section of the same name is
  // caught by the first loop without comparing symbols again.
  if (!oxl_section_already_linked_table_insert(info, already_linked_list, sec))
    oxl_link_einfo(info, "%F%P: already_linked_table: %E\n");
  return oxl_output_section(sec) != nullptr && oxl_is_abs_section(oxl_output_section(sec));
}

// Tells whether the relocation at offset refers to something that left the link. The cookie's
// cursor moves forward between calls, so queries must come in ascending offset order; with
// bad_symtab it rewinds on each call and scans everything.
bool oxl_elf_reloc_symbol_deleted_p(oxl_vma offset, void *cookie_v)
{
  auto *rcookie = static_cast<elf_reloc_cookie *>(cookie_v);
  if (rcookie->bad_symtab)
    rcookie->rel = rcookie->rels;
  for (; rcookie->rel < rcookie->relend; rcookie->rel++) {
    if (rcookie->rel->r_offset != offset) {
      // The cursor stays on this later relocation, ready for the next query. For relocations at 8
      // and 24, asking for 16 stops at 24 and answers false, and asking for 24 then finds it at
      // once.
      if (!rcookie->bad_symtab && rcookie->rel->r_offset > offset)
        return false;
      continue;
    }
    const unsigned long r_symndx = cookie_r_sym(rcookie, rcookie->rel);
    // A relocation against the null symbol has no target left, so it counts as deleted.
    if (r_symndx == 0)
      return true;
    if (cookie_is_global(rcookie, r_symndx)) {
      elf_link_hash_entry *h = cookie_global_entry(rcookie, r_symndx);
      if (h == nullptr || !elf_defined(h))
        return false;
      asection *s = h->root.def_section;
      // A definition in another file means that this file's own copy was not the one chosen, so
      // data describing that copy is stale even though the symbol itself is defined.
      return s->owner != rcookie->abfd || oxl_section_link(s)->kept_section != nullptr || discarded_section(s);
    }
    // A local symbol whose index maps to no input section counts as still present.
    asection *isec = oxl_section_from_elf_index(rcookie->abfd, rcookie->locsyms[r_symndx].st_shndx);
    return isec != nullptr && (oxl_section_link(isec)->kept_section != nullptr || discarded_section(isec));
  }
  return false;
}

// Returns 1 if something changed, 0 if not and -1 if a cookie could not be set up. Stabs are
// handled first, then exception frames with their padding, then the back end's own data and last
// the frame header.
int oxl_elf_discard_info(oxl *output_oxl, oxl_link_info *info)
{
  if (info->traditional_format || !is_elf_hash_table(info->link_hash))
    return 0;
  elf_link_hash_table *htab = elf_hash_table(info);
  int changed = 0;

  asection *stab_out = oxl_get_section_by_name(output_oxl, ".stab");
  for (oxl *abfd = info->input_oxls; stab_out != nullptr && abfd != nullptr; abfd = abfd->link.next_input) {
    if (!is_elf_handle(abfd))
      continue;
    for (asection *i = abfd->sections; i != nullptr; i = i->next) {
      if (oxl_output_section(i) != stab_out || i->size == 0 || i->reloc_count == 0 ||
          i->sec_info_type != SEC_INFO_TYPE_STABS)
        continue;
      elf_reloc_cookie cookie;
      if (!init_reloc_cookie_for_section(&cookie, info, i))
        return -1;
      if (_oxl_discard_section_stabs(abfd, i, elf_section_link(i)->sec_info, oxl_elf_reloc_symbol_deleted_p, &cookie))
        changed = 1;
      fini_reloc_cookie_for_section(&cookie, i);
    }
  }

  asection *eh_out = info->eh_frame_hdr_type != 2 ? oxl_get_section_by_name(output_oxl, ".eh_frame") : nullptr;
  if (eh_out != nullptr) {
    // Kept apart from changed: an edit that leaves the size alone still calls for adjusting global
    // symbols, but does not by itself count as a change for the caller.
    bool eh_changed = false;
    std::vector<asection *> inputs;
    for (oxl *abfd = info->input_oxls; abfd != nullptr; abfd = abfd->link.next_input) {
      if (!is_elf_handle(abfd))
        continue;
      for (asection *i = abfd->sections; i != nullptr; i = i->next) {
        if (oxl_output_section(i) != eh_out)
          continue;
        // Empty inputs are listed too, since the padding below works on the inputs in their output
        // order.
        inputs.push_back(i);
        if (i->size == 0)
          continue;
        elf_reloc_cookie cookie;
        if (!init_reloc_cookie_for_section(&cookie, info, i))
          return -1;
        _oxl_elf_parse_eh_frame(abfd, info, i, &cookie);
        if (_oxl_elf_discard_section_eh_frame(abfd, info, i, oxl_elf_reloc_symbol_deleted_p, &cookie)) {
          eh_changed = true;
          if (i->size != oxl_section_rawsize(i))
            changed = 1;
        }
        fini_reloc_cookie_for_section(&cookie, i);
      }
    }
    // Every input but the trailing small ones is padded to the output
    // section's alignment.  An empty input stays where it is: start-up
    // code hands a label in one to a frame registrar, and that reference
    // resolves to the input's place in the output.
    const oxl_size_type align = oxl_size_type{1} << eh_out->alignment_power;
    // The first loop steps back over trailing inputs of at most 4 bytes and also consumes the last
    // larger one, which therefore gets no padding. With sizes 20, 0, 30, 4 and alignment 8, it
    // stops at k = 2; then 0 stays 0 and 20 becomes 24.
    size_t k = inputs.size();
    while (k > 0) {
      asection *i = inputs[--k];
      if (i->size > 4)
        break;
    }
    while (k > 0) {
      asection *i = inputs[--k];
      ELFLINK_ASSERT(i->size != 4 || i->sec_info_type != SEC_INFO_TYPE_EH_FRAME || oxl_section_rawsize(i) != 4);
      // Rounds up to a multiple of align, which must be a power of two for the mask to work: (20 +
      // 7) & ~7 is 24.
      const oxl_size_type padded = (i->size + align - 1) & ~(align - 1);
      if (padded != i->size) {
        // An earlier edit may already have saved the original size, which must not be replaced by
        // the edited one.
        if (oxl_section_rawsize(i) == 0)
          oxl_section_link(i)->rawsize = i->size;
        i->size = padded;
        changed = 1;
        eh_changed = true;
      }
    }
    // Runs once, after the padding, so that symbols are adjusted against the final input sizes.
    if (eh_changed)
      elf_link_hash_traverse(htab, _oxl_elf_adjust_eh_frame_global_symbol, nullptr);
  }

  for (oxl *abfd = info->input_oxls; abfd != nullptr; abfd = abfd->link.next_input) {
    if (!is_elf_handle(abfd) || abfd->sections == nullptr || just_syms_input(abfd))
      continue;
    const elf_link_backend_table *lb = get_elf_link_backend_data(abfd);
    if (lb->discard_info == nullptr)
      continue;
    // This cookie covers the whole file, not one section; the back end picks the sections it wants
    // to edit.
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie(&cookie, info, abfd))
      return -1;
    if (lb->discard_info(abfd, &cookie, info))
      changed = 1;
    fini_reloc_cookie(&cookie, abfd);
  }

  if (info->eh_frame_hdr_type == 2)
    _oxl_elf_end_eh_frame_parsing(info);

  if (info->eh_frame_hdr_type != 0 && !oxl_link_relocatable(info) &&
      _oxl_elf_discard_section_eh_frame_hdr(output_oxl, info))
    changed = 1;
  return changed;
}

// Defines symbol at offset 0 of sec, whether it marks a start or a stop, if something refers to it
// and no regular input defines it. Null means that nothing was defined or that recording the
// dynamic symbol failed.
oxl_link_hash_entry *oxl_elf_define_start_stop(oxl_link_info *info, const char *symbol, asection *sec)
{
  elf_link_hash_entry *h = elf_link_hash_lookup(elf_hash_table(info), symbol, false, false, true);
  if (h == nullptr)
    return nullptr;
  const bool undefined = h->root.state == LINK_HASH_UNDEFINED || h->root.state == LINK_HASH_UNDEFWEAK;
  // A definition from a shared library may be overridden here; one from a regular input wins and
  // is left alone.
  if (!(undefined || ((h->ref_regular || h->def_dynamic) && !h->def_regular)))
    return nullptr;
  // Must be read before def_dynamic is cleared below, or a symbol known only through a library's
  // definition would not be recorded as dynamic.
  const bool was_dynamic = h->ref_dynamic || h->def_dynamic;
  h->root.state = LINK_HASH_DEFINED;
  h->root.def_section = sec;
  h->root.def_value = 0;
  h->def_regular = 1;
  h->def_dynamic = 0;
  h->start_stop = 1;
  h->u2.start_stop_section = sec;
  // Names with a leading dot are made local to the output, so they skip the visibility and dynamic
  // symbol steps.
  if (symbol[0] == '.') {
    get_elf_link_backend_data(info->output_oxl)->hide_symbol(info, h, true);
  } else {
    // Visibility sits in the low two bits and the other bits survive: 0x60 becomes 0x63. A
    // visibility the inputs already set is not loosened.
    if (ELF_ST_VISIBILITY(h->other) == STV_DEFAULT)
      h->other = static_cast<unsigned char>((h->other & ~3u) | STV_PROTECTED);
    if (was_dynamic && !oxl_elf_link_record_dynamic_symbol(info, h))
      return nullptr;
  }
  return &h->root;
}

// Without two ELF sections there are no types to compare, so the answer is true and the type does
// not stand in the way of a match.
bool _oxl_elf_match_sections_by_type(oxl *abfd, const asection *asec, oxl *bbfd, const asection *bsec)
{
  if (asec == nullptr || bsec == nullptr || !is_elf_handle(abfd) || !is_elf_handle(bbfd))
    return true;
  return elf_section_data_of(asec)->this_hdr.sh_type == elf_section_data_of(bsec)->this_hdr.sh_type;
}
