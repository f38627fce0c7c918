// The finishing steps of a dynamic ELF output: the sorting of its combined
// dynamic relocations (relative ones first, the rest grouped by symbol),
// and the layout-dependent entries of .dynamic (the import library is
// elflink-implib.cpp's).

#include "elflink-final.h"

#include <cstdlib>
#include <vector>

namespace {

// The symbol index part of r_info, as the sort compares it.
oxl_vma sym_part(const dynamic_reloc_sort_record *r)
{
  // The mask travels in every record because a qsort comparator gets no context argument. This
  // holds for the first sort alone: sort_dynamic_relocations later overwrites sym_mask with an
  // offset, and from then on the result here would be meaningless.
  return r->sym_mask & r->rela[0].r_info;
}

}  // namespace

// Order of the first sort: relative relocations, then ascending symbol, then ascending r_offset.
// The offset step matters beyond tidiness, since it puts the lowest offset of each symbol at the
// head of its run, where the caller picks it up as the key for elf_link_sort_cmp2.
int elf_link_sort_cmp1(const void *a, const void *b)
{
  const auto *ra = static_cast<const dynamic_reloc_sort_record *>(a);
  const auto *rb = static_cast<const dynamic_reloc_sort_record *>(b);
  const bool relativea = ra->type == reloc_class_relative, relativeb = rb->type == reloc_class_relative;
  if (relativea != relativeb)
    return relativea ? -1 : 1;
  if (sym_part(ra) != sym_part(rb))
    return sym_part(ra) < sym_part(rb) ? -1 : 1;
  if (ra->rela[0].r_offset != rb->rela[0].r_offset)
    return ra->rela[0].r_offset < rb->rela[0].r_offset ? -1 : 1;
  return 0;
}

// Order of the second sort, in which sym_mask no longer holds a mask but the lowest offset of the
// record's symbol run. Class comes first, then that key, then the record's own offset. With symbol
// 2 at 0x20 and symbol 5 at 0x10 and 0x30, all of one class, the keys are 0x20, 0x10 and 0x10, so
// the result is 0x10, 0x30, 0x20: symbol 5 stays together and leads because it starts lower.
int elf_link_sort_cmp2(const void *a, const void *b)
{
  const auto *ra = static_cast<const dynamic_reloc_sort_record *>(a);
  const auto *rb = static_cast<const dynamic_reloc_sort_record *>(b);
  if (ra->type != rb->type)
    return ra->type < rb->type ? -1 : 1;
  if (ra->sym_mask != rb->sym_mask)
    return ra->sym_mask < rb->sym_mask ? -1 : 1;
  if (ra->rela[0].r_offset != rb->rela[0].r_offset)
    return ra->rela[0].r_offset < rb->rela[0].r_offset ? -1 : 1;
  return 0;
}

// Returns how many relative relocations lead the sorted section and stores that section in *psec.
// A return of 0 is ambiguous on its own: with *psec null nothing was sorted, whether for lack of
// work or on an error, while with *psec set the sort was done and found no relative ones.
size_t sort_dynamic_relocations(oxl *abfd, oxl_link_info *info, asection **psec)
{
  *psec = nullptr;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  elf_link_hash_table *htab = elf_hash_table(info);
  const unsigned int opb = oxl_octets_per_byte(abfd);
  asection *rela_dyn = oxl_get_section_by_name(abfd, ".rela.dyn");
  asection *rel_dyn = oxl_get_section_by_name(abfd, ".rel.dyn");
  const size_t rela_size = bed->s->sizeof_rela, rel_size = bed->s->sizeof_rel;

  asection *dynamic_relocs = nullptr;
  bool use_rela = true;
  // With both sections populated, the entry format is inferred from the input sizes. For ELF64,
  // with 24-byte rela and 16-byte rel entries, an input of 24 bytes means rela, 32 means rel, 48
  // fits both and decides nothing, and 20 fits neither and is an error. If every input is
  // undecided, use_rela keeps its initial true.
  if (rela_dyn != nullptr && rela_dyn->size > 0 && rel_dyn != nullptr && rel_dyn->size > 0) {
    bool use_rela_initialised = false;
    for (asection *s : {rela_dyn, rel_dyn})
      for (oxl_link_order *lo = oxl_section_link(s)->map_head.link_order; lo != nullptr; lo = lo->next) {
        if (lo->type != LINK_ORDER_INDIRECT)
          continue;
        const oxl_size_type size = lo->u.indirect.section->size;
        const bool by_rela = size % rela_size == 0, by_rel = size % rel_size == 0;
        if (by_rela == by_rel) {
          if (!by_rela) {
            _oxl_error_handler("%pB: unable to sort relocs - they are of an unknown size", abfd);
            oxl_set_error(oxl_error_invalid_operation);
            return 0;
          }
          continue;
        }
        // Inputs that do decide must agree, because a single entry size and one pair of swap
        // functions serve the whole sort.
        if (use_rela_initialised && use_rela != by_rela) {
          _oxl_error_handler("%pB: unable to sort relocs - they are in more than one size", abfd);
          oxl_set_error(oxl_error_invalid_operation);
          return 0;
        }
        use_rela = by_rela;
        use_rela_initialised = true;
      }
    dynamic_relocs = use_rela ? rela_dyn : rel_dyn;
  } else if (rela_dyn != nullptr && rela_dyn->size > 0) {
    dynamic_relocs = rela_dyn;
  } else if (rel_dyn != nullptr && rel_dyn->size > 0) {
    dynamic_relocs = rel_dyn;
    use_rela = false;
  } else {
    return 0;
  }

  const size_t ext_size = use_rela ? rela_size : rel_size;
  void (*swap_in)(oxl *, const oxl_byte *, elf_internal_rela *) =
      use_rela ? bed->s->swap_reloca_in : bed->s->swap_reloc_in;
  void (*swap_out)(oxl *, const elf_internal_rela *, oxl_byte *) =
      use_rela ? bed->s->swap_reloca_out : bed->s->swap_reloc_out;
  oxl_size_type size = 0;
  for (oxl_link_order *lo = oxl_section_link(dynamic_relocs)->map_head.link_order; lo != nullptr; lo = lo->next)
    if (lo->type == LINK_ORDER_INDIRECT)
      size += lo->u.indirect.section->size;
  // The inputs must account for every octet of the section. Otherwise it holds something besides
  // these relocations, and it is left as it is without an error.
  if (size != dynamic_relocs->size)
    return 0;
  const size_t count = static_cast<size_t>(size / ext_size);
  if (count == 0)
    return 0;
  // ELF32 keeps the symbol index above the low 8 bits of r_info, ELF64 above the low 32. An ELF32
  // r_info of 0x507 masks to 0x500, symbol 5. The index is not shifted down, as comparing masked
  // values gives the same order.
  const oxl_vma r_sym_mask = bed->s->arch_size == 32 ? ~oxl_vma{0xff} : ~oxl_vma{0xffffffff};

  auto *sort = static_cast<dynamic_reloc_sort_record *>(oxl_zmalloc2(count, sizeof(dynamic_reloc_sort_record)));
  if (sort == nullptr) {
    // Running out of memory costs the sorting but raises no error here; the callback is optional,
    // so both pointers are tested.
    if (info->link_callbacks != nullptr && info->link_callbacks->warning != nullptr)
      info->link_callbacks->warning(info, "not enough memory to sort relocations", nullptr, abfd, nullptr, 0);
    return 0;
  }
  // Frees the array on every return below, including the early ones in the loading loop.
  struct sort_owner {
    dynamic_reloc_sort_record *p;
    ~sort_owner() { free(p); }
  } owns{sort};

  // Each record lands where its input lies in the output section; the
  // records are bounds-checked against the array, and inputs that overlap
  // (one slot filled twice, another left empty) leave the section unsorted
  // rather than lose a relocation.
  std::vector<bool> filled(count, false);
  for (oxl_link_order *lo = oxl_section_link(dynamic_relocs)->map_head.link_order; lo != nullptr; lo = lo->next) {
    if (lo->type != LINK_ORDER_INDIRECT)
      continue;
    asection *o = lo->u.indirect.section;
    if (o->size == 0)
      continue;
    if (o->contents == nullptr)
      return 0;
    // Output offsets count target bytes, so opb converts them to octets before the division into
    // slots: offset 48 with opb 1 and 24-octet entries is slot 2.
    const oxl_size_type first = oxl_output_offset(o) * opb / ext_size;
    const oxl_size_type n = o->size / ext_size;
    // The order of the tests matters: first > count has to be ruled out before count - first,
    // which would wrap around in unsigned arithmetic. An offset that falls inside an entry is
    // refused too.
    if ((oxl_output_offset(o) * opb) % ext_size != 0 || first > count || n > count - first)
      return 0;
    for (oxl_size_type i = 0; i < n; i++) {
      if (filled[first + i])
        return 0;
      filled[first + i] = true;
      dynamic_reloc_sort_record *s = sort + first + i;
      swap_in(abfd, o->contents + i * ext_size, s->rela);
      s->type = lbed->reloc_type_class(info, o, s->rela);
      s->sym_mask = r_sym_mask;
    }
  }

  qsort(sort, count, sizeof(dynamic_reloc_sort_record), elf_link_sort_cmp1);
  size_t ret = 0;
  // The first sort put the relative records in front, so counting up to the first other class
  // gives their total.
  while (ret < count && sort[ret].type == reloc_class_relative)
    ret++;
  // Each run of one symbol is keyed by its first offset.
  bool in_run = false;
  oxl_vma run_sym = 0, run_offset = 0;
  for (size_t i = ret; i < count; i++) {
    // Uses the local mask rather than sym_part, since this loop is replacing the mask stored in
    // the records.
    const oxl_vma sym = sort[i].rela[0].r_info & r_sym_mask;
    if (!in_run || sym != run_sym) {
      in_run = true;
      run_sym = sym;
      run_offset = sort[i].rela[0].r_offset;
    }
    sort[i].sym_mask = run_offset;
  }
  // The relative prefix stays out of this sort and keeps its order from the first one; its
  // sym_mask fields were not turned into offsets.
  qsort(sort + ret, count - ret, sizeof(dynamic_reloc_sort_record), elf_link_sort_cmp2);

  // PLT relocations placed here go last, their section with them.
  asection *pltrel = htab->plt_reloc_section;
  if (pltrel != nullptr && oxl_output_section(pltrel) == dynamic_relocs) {
    size_t plt_count = 0;
    // The second sort orders by class value, so PLT records can be counted backwards from the end
    // if theirs is the highest class present.
    while (plt_count < count && sort[count - 1 - plt_count].type == reloc_class_plt)
      plt_count++;
    // The section moves only when the trailing PLT records fill it exactly. The write-back below
    // deals records out in list order, so being last is what gives this section precisely those
    // records.
    if (plt_count != 0 && plt_count * ext_size == pltrel->size) {
      // pp addresses the link that leads to the current node, so removing the head of the list
      // needs no special case.
      oxl_link_order **pp = &oxl_section_link(dynamic_relocs)->map_head.link_order;
      oxl_link_order *last = nullptr;
      for (oxl_link_order *lo = *pp; lo != nullptr; lo = lo->next)
        if (lo->type == LINK_ORDER_INDIRECT && lo->u.indirect.section == pltrel) {
          *pp = lo->next;
          last = lo;
          break;
        } else {
          pp = &lo->next;
        }
      if (last != nullptr) {
        last->next = nullptr;
        oxl_link_order *tail = oxl_section_link(dynamic_relocs)->map_head.link_order;
        if (tail == nullptr)
          oxl_section_link(dynamic_relocs)->map_head.link_order = last;
        else {
          while (tail->next != nullptr)
            tail = tail->next;
          tail->next = last;
        }
        // The tail pointer has to follow the move, or it would still name the former last node.
        oxl_section_link(dynamic_relocs)->map_tail.link_order = last;
      }
    }
  }

  size_t consumed = 0;
  // Sorted records are dealt out in list order, each input taking as many as it held before, so a
  // record may end up in a different input from the one it came from. Offsets are reassigned as
  // well because the list may have been reordered: after three 24-octet records with opb 1, the
  // next input starts at 72.
  for (oxl_link_order *lo = oxl_section_link(dynamic_relocs)->map_head.link_order; lo != nullptr; lo = lo->next) {
    if (lo->type != LINK_ORDER_INDIRECT)
      continue;
    asection *o = lo->u.indirect.section;
    oxl_section_link(o)->output_offset = consumed * ext_size / opb;
    const size_t n = static_cast<size_t>(o->size / ext_size);
    if (n > count - consumed || (n != 0 && o->contents == nullptr))
      break;
    for (size_t i = 0; i < n; i++)
      swap_out(abfd, sort[consumed + i].rela, o->contents + i * ext_size);
    consumed += n;
  }
  *psec = dynamic_relocs;
  return ret;
}

// Reads each .dynamic entry, patches it and writes it back in place. Inside the switch, break
// leads to the write at the bottom of the loop, while continue leaves the entry untouched. Section
// addresses and sizes must be final before the call, as they are copied into the entries. A false
// return can leave earlier entries already rewritten.
bool fix_dynamic_entries(oxl *abfd, oxl_link_info *info, size_t relativecount, asection *reldyn)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  asection *o = oxl_get_section_by_name(htab->dynobj, ".dynamic");
  if (o == nullptr || o->contents == nullptr) {
    ELFLINK_ASSERT(false);
    return false;
  }
  const size_t dynsize = bed->s->sizeof_dyn;
  for (oxl_size_type off = 0; off + dynsize <= o->size; off += dynsize) {
    oxl_byte *dyncon = o->contents + off;
    elf_internal_dyn dyn;
    bed->s->swap_dyn_in(htab->dynobj, dyncon, &dyn);
    const char *name = nullptr;
    bool want_size = false;
    switch (dyn.d_tag) {
    case DT_NULL:
      // A spare null entry becomes the relative count, provided that another entry fits behind it
      // to end the table. With 16-octet entries in a 64-octet section, a null at 32 qualifies and
      // one at 48 does not. Clearing relativecount below keeps later nulls from being used as
      // well.
      if (relativecount != 0 && reldyn != nullptr && off + 2 * dynsize <= o->size) {
        const unsigned int type = elf_section_data_of(reldyn)->this_hdr.sh_type;
        if (type == SHT_RELA)
          dyn.d_tag = DT_RELACOUNT;
        else if (type == SHT_REL)
          dyn.d_tag = DT_RELCOUNT;
        else
          continue;
        dyn.d_val = relativecount;
        relativecount = 0;
        break;
      }
      continue;
    case DT_INIT:
    case DT_FINI: {
      const char *fn = dyn.d_tag == DT_INIT ? info->init_function : info->fini_function;
      if (fn == nullptr)
        continue;
      elf_link_hash_entry *h = elf_link_hash_lookup(htab, fn, false, false, true);
      // Without a definition for the named function the entry keeps the value it already had.
      if (h == nullptr || !elf_defined(h))
        continue;
      asection *s = h->root.def_section;
      dyn.d_val =
          oxl_output_section(s) != nullptr ? h->root.def_value + oxl_output_section(s)->vma + oxl_output_offset(s) : 0;
      break;
    }
    case DT_PREINIT_ARRAYSZ:
    case DT_INIT_ARRAYSZ:
    case DT_FINI_ARRAYSZ:
    case DT_PREINIT_ARRAY:
    case DT_INIT_ARRAY:
    case DT_FINI_ARRAY: {
      const bool sz = dyn.d_tag == DT_PREINIT_ARRAYSZ || dyn.d_tag == DT_INIT_ARRAYSZ || dyn.d_tag == DT_FINI_ARRAYSZ;
      name = dyn.d_tag == DT_PREINIT_ARRAYSZ || dyn.d_tag == DT_PREINIT_ARRAY ? ".preinit_array"
             : dyn.d_tag == DT_INIT_ARRAYSZ || dyn.d_tag == DT_INIT_ARRAY     ? ".init_array"
                                                                              : ".fini_array";
      // Looked up in the output itself, so the section's vma is used directly, unlike the get_vma
      // cases, which start from a dynobj section and must add its output offset.
      asection *s = oxl_get_section_by_name(abfd, name);
      if (s == nullptr) {
        _oxl_error_handler("could not find section %s", name);
        return false;
      }
      if (elf_section_data_of(s)->this_hdr.sh_type == SHT_NOTE) {
        _oxl_error_handler("warning: section '%s' is being made into a note", name);
        oxl_set_error(oxl_error_nonrepresentable_section);
        return false;
      }
      if (sz) {
        // An empty array is reported, but the entry is still written with size 0.
        if (s->size == 0)
          _oxl_error_handler("warning: %s section has zero size", name);
        dyn.d_val = s->size;
      } else {
        dyn.d_val = s->vma;
      }
      break;
    }
    case DT_HASH:
      name = ".hash";
      goto get_vma;
    case DT_ZUN_HASH:
      name = ".zun.hash";
      goto get_vma;
    case DT_STRTAB:
      name = ".dynstr";
      goto get_vma;
    case DT_SYMTAB:
      name = ".dynsym";
      goto get_vma;
    case DT_VERDEF:
      name = ".zun.version_d";
      goto get_vma;
    case DT_VERNEED:
      name = ".zun.version_r";
      goto get_vma;
    case DT_VERSYM:
      name = ".zun.version";
    get_vma : {
      asection *s = oxl_get_section_by_name(htab->dynobj, name);
      if (s == nullptr || oxl_output_section(s) == nullptr || oxl_is_abs_section(oxl_output_section(s))) {
        _oxl_error_handler("could not find section %s", name);
        return false;
      }
      if (elf_section_data_of(oxl_output_section(s))->this_hdr.sh_type == SHT_NOTE) {
        _oxl_error_handler("warning: section '%s' is being made into a note", name);
        oxl_set_error(oxl_error_nonrepresentable_section);
        return false;
      }
      dyn.d_val = oxl_output_section(s)->vma + oxl_output_offset(s);
      break;
    }
    case DT_RELA:
    case DT_RELASZ:
    case DT_REL:
    case DT_RELSZ: {
      const unsigned int type = dyn.d_tag == DT_RELA || dyn.d_tag == DT_RELASZ ? SHT_RELA : SHT_REL;
      want_size = dyn.d_tag == DT_RELASZ || dyn.d_tag == DT_RELSZ;
      oxl_size_type size = 0;
      oxl_vma addr = 0;
      // Sums all allocated sections of the wanted type and takes the lowest address, with addr 0
      // standing for none found yet. Sections at 0x400 of size 0x48 and at 0x448 of size 0x30 give
      // size 0x78 and address 0x400. Index 0 is skipped because ELF reserves it for the null
      // header.
      for (unsigned int i = 1; i < elf_numsections(abfd); i++) {
        const elf_internal_shdr *hdr = elf_elfsections(abfd)[i];
        if (hdr->sh_type != type || (hdr->sh_flags & SHF_ALLOC) == 0)
          continue;
        size += hdr->sh_size;
        if (addr == 0 || hdr->sh_addr < addr)
          addr = hdr->sh_addr;
      }
      // A link without PLT relocations drops their section: its output
      // section is then the absolute one, which has no ELF header.
      asection *pltrel = htab->plt_reloc_section;
      const asection *pltout = pltrel != nullptr ? oxl_output_section(pltrel) : nullptr;
      if (bed->dtrel_excludes_plt && pltout != nullptr && !oxl_is_abs_section(pltout) &&
          elf_section_data_of(pltout) != nullptr && elf_section_data_of(pltout)->this_hdr.sh_type == type) {
        // The PLT relocations were included in the sum above, so they are taken out again; if
        // nothing else remains, the address becomes 0 along with the size.
        size -= pltrel->size;
        if (size == 0)
          addr = 0;
        else if (addr == oxl_output_section(pltrel)->vma)
          addr += pltrel->size;
      }
      dyn.d_val = want_size ? size : addr;
      break;
    }
    default:
      continue;
    }
    bed->s->swap_dyn_out(abfd, &dyn, dyncon);
  }
  return true;
}
