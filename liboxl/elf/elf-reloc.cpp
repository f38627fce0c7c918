// ELF relocation tables as generic relocations.
//
// A section's relocations are in one SHT_REL section (8-byte entries:
// offset, info = symbol index << 8 | type) and/or one SHT_RELA section
// (12 bytes: the same and an explicit addend).  Recognition attached those
// headers to the section they apply to; a dynamic relocation section
// (".rel.dyn", ".rel.plt") of an executable or shared object stays a
// section of its own, and its entries refer to the dynamic symbols.  The
// back end's info_to_howto hooks give each entry its descriptor.

#include "elf-oxl.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Turns on-disk relocation entries into arrays of reloc_entry cached on each section, and hands
// callers null-terminated lists of pointers into those arrays. Callers first ask for an upper
// bound in bytes, allocate that much, then canonicalize; both steps reach the tables through the
// same section headers. Static and dynamic relocations share one reader, which differs in the
// symbol count it checks against and in how it treats addresses. The remaining functions adapt a
// relocation to another target or serve as howto callbacks. The limit keeps a list's byte size
// within a signed 64-bit long: (2^60 - 1) pointers of 8 bytes are 2^63 - 8 bytes.
constexpr oxl_size_type MAX_RELOCS = (static_cast<oxl_size_type>(1) << 60) - 1;

// A missing header or a zero entry size counts as no entries, which also avoids dividing by zero.
// A trailing partial entry is dropped: 28 bytes of 12-byte entries give 2.
oxl_size_type entries_of(const elf_internal_shdr *hdr)
{
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

// Whether a relocation table (when there is one) can lie in the file at all.
bool table_fits(oxl *abfd, const elf_internal_shdr *hdr)
{
  return hdr == nullptr || oxl_file_range_ok(abfd, hdr->sh_offset, hdr->sh_size);
}

// A section qualifies by its type and by linking to the dynamic symbol table, not by its name.
// Callers must first make sure that dynsymtab_section is not 0, or any relocation section without
// a link would match.
bool is_dynamic_reloc_section(const oxl *abfd, const asection *s)
{
  const elf_internal_shdr &h = elf_section_data_of(s)->this_hdr;
  return (h.sh_type == SHT_REL || h.sh_type == SHT_RELA) && h.sh_link == elf_tdata(abfd)->dynsymtab_section;
}

}  // namespace

// Fills count entries from one relocation section.
static bool elf_slurp_reloc_table_from_section(oxl *abfd, asection *asect, elf_internal_shdr *rel_hdr,
                                               oxl_size_type reloc_count, reloc_entry *relents, asymbol **symbols,
                                               bool dynamic)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const unsigned int entsize = static_cast<unsigned int>(rel_hdr->sh_entsize);
  // The entry size decides between the REL and RELA layouts below, so any other size is refused
  // before a byte is decoded.
  if (entsize != bed->s->sizeof_rel && entsize != bed->s->sizeof_rela) {
    OXL_ASSERT(false);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // Bounding the count by the header's size also keeps the product below from overflowing, since
  // it cannot exceed sh_size.
  if (!table_fits(abfd, rel_hdr) || reloc_count > rel_hdr->sh_size / entsize)
    return false;
  const oxl_size_type amt = reloc_count * entsize;
  if (amt == 0)
    return true;
  oxl_heap_bytes native(oxl_malloc_file_range(abfd, rel_hdr->sh_offset, amt));
  if (!native)
    return false;
  byte_reader table = oxl_header_reader(abfd, native.get(), amt);

  const unsigned long symcount = dynamic ? abfd->dynsymcount : abfd->symcount;
  const bool rela = entsize == bed->s->sizeof_rela;
  // Executables and shared objects store virtual addresses in r_offset, while a section's own
  // relocations are given relative to it: with a vma of 0x1000, 0x1010 becomes 0x10. Dynamic
  // relocations keep the full address, as they are not tied to the section that holds them.
  const bool section_relative = !dynamic && (abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0;
  // Entries hold a pointer to a symbol pointer, so the address of the absolute section's symbol
  // field is taken, not the symbol itself.
  asymbol **abs_sym = &oxl_section_link(oxl_abs_section_ptr)->symbol;

  for (oxl_size_type i = 0; i < reloc_count; i++) {
    reloc_entry *relent = &relents[i];
    const oxl_byte *src = table.take(entsize);
    elf_internal_rela rela_in;
    if (rela)
      bed->s->swap_reloca_in(abfd, src, &rela_in);
    else
      bed->s->swap_reloc_in(abfd, src, &rela_in);

    relent->address = rela_in.r_offset;
    if (section_relative)
      relent->address -= asect->vma;

    const oxl_vma symndx = elf32_r_sym(rela_in.r_info);
    // Index 0 means no symbol, and the caller's array leaves that null entry out. Index n is
    // therefore found at symbols[n - 1], and n equal to symcount is still valid.
    if (symndx == 0) {
      relent->sym_ptr_ptr = abs_sym;
    } else if (symndx > symcount) {
      // A bad index does not stop the read: the error is reported and set, and the entry is bound
      // to the absolute symbol so that the rest of the table stays usable.
      _oxl_error_handler("%pB(%pA): relocation %d has invalid symbol index %ld", abfd, asect, static_cast<int>(i),
                         static_cast<long>(symndx));
      oxl_set_error(oxl_error_bad_value);
      relent->sym_ptr_ptr = abs_sym;
    } else if (symbols == nullptr) {
      relent->sym_ptr_ptr = abs_sym;
    } else {
      // This points into the caller's array, so the array must live as long as the cached
      // relocations.
      relent->sym_ptr_ptr = symbols + symndx - 1;
    }
    relent->addend = static_cast<oxl_vma>(rela_in.r_addend);
    relent->howto = nullptr;

    bool ok;
    // RELA entries prefer elf_info_to_howto and REL entries the _rel hook, but each falls back on
    // the other when the back end supplies only one.
    if (rela && bed->elf_info_to_howto != nullptr)
      ok = bed->elf_info_to_howto(abfd, relent, &rela_in);
    else if (bed->elf_info_to_howto_rel != nullptr)
      ok = bed->elf_info_to_howto_rel(abfd, relent, &rela_in);
    else if (bed->elf_info_to_howto != nullptr)
      ok = bed->elf_info_to_howto(abfd, relent, &rela_in);
    else
      ok = false;
    // A hook may report success and still leave no descriptor; that counts as a bad value, so a
    // table that is accepted has a howto in every entry read.
    if (!ok || relent->howto == nullptr) {
      if (ok)
        oxl_set_error(oxl_error_bad_value);
      return false;
    }
  }
  return true;
}

// Reads a section's relocations once and caches them. Later calls return at once, so they keep the
// symbol pointers of the first call even if another symbols array is passed.
bool oxl_elf32_slurp_reloc_table(oxl *abfd, asection *asect, asymbol **symbols, bool dynamic)
{
  if (oxl_section_link(asect)->relocation != nullptr)
    return true;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_section_data *esd = elf_section_data_of(asect);
  elf_internal_shdr *rel_hdr;
  elf_internal_shdr *rel_hdr2;
  oxl_size_type count1, count2;

  if (!dynamic) {
    if ((asect->flags & OXL_SEC_RELOC) == 0 || asect->reloc_count == 0)
      return true;
    rel_hdr = elf_section_link(esd)->rel.hdr;
    rel_hdr2 = elf_section_link(esd)->rela.hdr;
    count1 = entries_of(rel_hdr);
    count2 = entries_of(rel_hdr2);
    // Callers size and fill their lists by reloc_count, so it must agree with the headers. With
    // one internal relocation per entry, 24 bytes of 8-byte REL entries and 24 bytes of 12-byte
    // RELA entries require a count of 3 + 2 = 5.
    if (asect->reloc_count != (count1 + count2) * bed->s->int_rels_per_ext_rel) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    OXL_ASSERT((rel_hdr != nullptr && oxl_section_link(asect)->rel_filepos == rel_hdr->sh_offset) ||
               (rel_hdr2 != nullptr && oxl_section_link(asect)->rel_filepos == rel_hdr2->sh_offset));
  } else {
    if (asect->size == 0)
      return true;
    // Here the section is itself the relocation table, so its own header is read and there is no
    // second one.
    rel_hdr = &esd->this_hdr;
    rel_hdr2 = nullptr;
    count1 = entries_of(rel_hdr);
    count2 = 0;
  }
  // Both extents are checked before the array is allocated, so that a forged size in a header
  // cannot demand a huge block.
  if (!table_fits(abfd, rel_hdr) || !table_fits(abfd, rel_hdr2))
    return false;
  const oxl_size_type total = (count1 + count2) * bed->s->int_rels_per_ext_rel;
  if (total == 0)
    return true;

  auto *relents = static_cast<reloc_entry *>(oxl_alloc2(abfd, total, sizeof(reloc_entry)));
  if (relents == nullptr)
    return false;
  if (rel_hdr != nullptr &&
      !elf_slurp_reloc_table_from_section(abfd, asect, rel_hdr, count1, relents, symbols, dynamic))
    return false;
  // The second table's entries go right after those of the first, giving one continuous array.
  if (rel_hdr2 != nullptr &&
      !elf_slurp_reloc_table_from_section(abfd, asect, rel_hdr2, count2,
                                          relents + count1 * bed->s->int_rels_per_ext_rel, symbols, dynamic))
    return false;
  // Set only once both tables have been read, so a failed attempt never leaves a partial array for
  // the early return above to accept.
  oxl_section_link(asect)->relocation = relents;
  return true;
}

// Gives the size in bytes of the pointer list, with one extra slot for the terminating null: 3
// relocations need 4 pointers.
long _oxl_elf_get_reloc_upper_bound(oxl *abfd, asection *sec)
{
  const elf_section_link_data *link = elf_section_link_peek(sec);
  if ((sec->flags & OXL_SEC_RELOC) != 0 && (!table_fits(abfd, link->rel.hdr) || !table_fits(abfd, link->rela.hdr)))
    return -1;
  return static_cast<long>((static_cast<oxl_size_type>(sec->reloc_count) + 1) * sizeof(reloc_entry *));
}

// Fills relptr with pointers into the section's cached array, which stays the owner of the
// entries. A section without relocations gives 0 and a list holding just the null.
long _oxl_elf_canonicalize_reloc(oxl *abfd, asection *sec, reloc_entry **relptr, asymbol **symbols)
{
  if (!get_elf_backend_data(abfd)->s->slurp_reloc_table(abfd, sec, symbols, false))
    return -1;
  long count = 0;
  if (oxl_section_link(sec)->relocation != nullptr) {
    for (unsigned int i = 0; i < sec->reloc_count; i++)
      relptr[i] = &oxl_section_link(sec)->relocation[i];
    count = static_cast<long>(sec->reloc_count);
  }
  relptr[count] = nullptr;
  return count;
}

long _oxl_elf_get_dynamic_reloc_upper_bound(oxl *abfd)
{
  if (elf_tdata(abfd)->dynsymtab_section == 0) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }
  // Starts at 1 for the terminating null that ends the combined list.
  oxl_size_type count = 1;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(abfd, s))
      continue;
    const elf_internal_shdr *h = &elf_section_data_of(s)->this_hdr;
    if (!table_fits(abfd, h))
      return -1;
    count += entries_of(h) * get_elf_backend_data(abfd)->s->int_rels_per_ext_rel;
    // Tested after each section, before the total is multiplied by the pointer size below.
    if (count > MAX_RELOCS) {
      oxl_set_error(oxl_error_file_too_big);
      return -1;
    }
  }
  return static_cast<long>(count * sizeof(reloc_entry *));
}

// Joins the relocations of all dynamic relocation sections, in section order, into one
// null-terminated list. Storage must have the size given by the upper-bound query, which selects
// the sections by the same test.
long _oxl_elf_canonicalize_dynamic_reloc(oxl *abfd, reloc_entry **storage, asymbol **syms)
{
  if (elf_tdata(abfd)->dynsymtab_section == 0) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  long ret = 0;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(abfd, s))
      continue;
    if (!bed->s->slurp_reloc_table(abfd, s, syms, true))
      return -1;
    // An empty table is read successfully but leaves no array, so there is nothing to add.
    if (oxl_section_link(s)->relocation == nullptr)
      continue;
    const oxl_size_type n = entries_of(&elf_section_data_of(s)->this_hdr) * bed->s->int_rels_per_ext_rel;
    for (oxl_size_type i = 0; i < n; i++)
      *storage++ = &oxl_section_link(s)->relocation[i];
    ret += static_cast<long>(n);
  }
  *storage = nullptr;
  return ret;
}

// Leaves a relocation alone when its symbol has no owner or belongs to a file of the same target.
// Otherwise it swaps the howto, or fails with a message if this target has no equivalent.
bool _oxl_elf_validate_reloc(oxl *abfd, reloc_entry *areloc)
{
  const asymbol *sym = *areloc->sym_ptr_ptr;
  if (sym->owner == nullptr || sym->owner->target == abfd->target)
    return true;

  // A relocation of another target is given this target's howto of the
  // same kind and width.
  const reloc_howto *old = areloc->howto;
  // 0 stands for no match: a missing howto or an unlisted width keeps it, and the lookup is then
  // skipped.
  int code = 0;
  if (old != nullptr && old->pc_relative) {
    switch (old->bitsize) {
    case 8:
      code = 13;
      break;  // OXL_RELOC_8_PCREL
    case 12:
      code = 12;
      break;  // OXL_RELOC_12_PCREL
    case 16:
      code = 11;
      break;  // OXL_RELOC_16_PCREL
    case 24:
      code = 10;
      break;  // OXL_RELOC_24_PCREL
    case 32:
      code = 9;
      break;  // OXL_RELOC_32_PCREL
    case 64:
      code = 8;
      break;  // OXL_RELOC_64_PCREL
    default:
      break;
    }
  } else if (old != nullptr) {
    switch (old->bitsize) {
    case 8:
      code = 7;
      break;  // OXL_RELOC_8
    case 14:
      code = 6;
      break;  // OXL_RELOC_14
    case 16:
      code = 5;
      break;  // OXL_RELOC_16
    case 26:
      code = 3;
      break;  // OXL_RELOC_26
    case 32:
      code = 2;
      break;  // OXL_RELOC_32
    case 64:
      code = 1;
      break;  // OXL_RELOC_64
    default:
      break;
    }
  }
  reloc_howto *howto =
      code != 0 ? abfd->target->reloc_type_lookup(abfd, static_cast<oxl_reloc_code_real>(code)) : nullptr;
  // A null old howto always ends here, which is why old can be used without a check below.
  if (howto == nullptr) {
    _oxl_error_handler("%pB: %s unsupported", abfd, old != nullptr && old->name != nullptr ? old->name : "(null)");
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // The two targets may differ on whether the place's offset is already counted in the addend, so
  // it is added or removed to keep the same result. At address 0x10, an addend of 4 becomes 0x14
  // when only the new howto has pcrel_offset.
  if (old->pc_relative && howto->pcrel_offset != old->pcrel_offset) {
    if (howto->pcrel_offset)
      areloc->addend += areloc->address;
    else
      areloc->addend -= areloc->address;
  }
  areloc->howto = howto;
  return true;
}

// Finishes the relocation only for relocatable output against a non-section symbol with no
// in-place addend to adjust; every other case is passed on with RELOC_STATUS_CONTINUE.
reloc_status oxl_elf_generic_reloc(oxl *, reloc_entry *entry, asymbol *symbol, void *, asection *input_section,
                                   oxl *output_oxl, char **)
{
  // In a relocatable link only the place moves; the addend stays for the
  // output's own relocation.
  if (output_oxl != nullptr && (symbol->flags & OXL_SYM_SECTION_SYM) == 0 &&
      (entry->howto == nullptr || !entry->howto->partial_inplace || entry->addend == 0)) {
    // The input section now starts at its offset within the output section, so the place moves by
    // that much: 0x8 in a section put at 0x40 becomes 0x48.
    entry->address += oxl_output_offset(input_section);
    return RELOC_STATUS_OK;
  }
  return RELOC_STATUS_CONTINUE;
}

// Reports success without touching the section contents or the entry, so such a relocation has no
// effect on the data.
reloc_status _oxl_elf_rel_vtable_reloc_fn(oxl *, reloc_entry *, asymbol *, void *, asection *, oxl *, char **)
{
  return RELOC_STATUS_OK;
}

// Reaching this hook is treated as a program error and not as bad input, so it aborts rather than
// returning false.
bool _oxl_elf_no_info_to_howto(oxl *, reloc_entry *, elf_internal_rela *)
{
  _oxl_abort(__FILE__, __LINE__, "_oxl_elf_no_info_to_howto");
}
