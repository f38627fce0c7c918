// The ELF final link: counts what the inputs bring, lays the output out,
// writes the symbol table (locals first), runs every input through the
// input step, writes the global symbols and the output relocations, and
// finishes the dynamic sections and the attribute section.

#include "elflink-final.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Takes a section out of the output's list.
void unlink_section(oxl *abfd, asection *s)
{
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    abfd->sections = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    abfd->section_last = s->prev;
  abfd->section_count--;
}

template <typename T>
bool alloc_buffer(T *&p, size_t count, size_t size = sizeof(T))
{
  if (count == 0)
    return true;
  p = static_cast<T *>(oxl_malloc2(count, size));
  return p != nullptr;
}

const char *elf_class_name(unsigned int c)
{
  switch (c) {
  case ELFCLASS32:
    return "ELFCLASS32";
  case ELFCLASS64:
    return "ELFCLASS64";
  default:
    return "ELFCLASSNONE";
  }
}

// A kept group whose signature is a global symbol was marked -2 by the
// input step; once the globals are written that symbol's .symtab index is
// known.  The signature is the one of the group section its first member
// came with.
bool resolve_global_signatures(oxl *abfd)
{
  for (asection *o = abfd->sections; o != nullptr; o = o->next) {
    if ((o->flags & (OXL_SEC_GROUP | OXL_SEC_LINKER_CREATED)) != OXL_SEC_GROUP || o->section_data == nullptr)
      continue;
    elf_internal_shdr &hdr = elf_section_data_of(o)->this_hdr;
    if (hdr.sh_info != ELF_GROUP_GLOBAL_SIGNATURE)
      continue;
    asection *member = elf_next_in_group(o);
    asection *igroup = member != nullptr && member->section_data != nullptr && is_elf_handle(member->owner)
                           ? elf_section_link_peek(member)->sec_group
                           : nullptr;
    elf_link_hash_entry *h = nullptr;
    if (igroup != nullptr && igroup->section_data != nullptr) {
      oxl *ibfd = member->owner;
      const size_t symndx = elf_section_data_of(igroup)->this_hdr.sh_info;
      const size_t extsymoff = elf_global_symbol_offset(ibfd);
      const elf_internal_shdr &symtab = elf_tdata(ibfd)->symtab_hdr;
      const size_t symcount = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
      elf_link_hash_entry **hashes = elf_tdata(ibfd)->sym_hashes;
      if (hashes != nullptr && symndx >= extsymoff && symndx < symcount)
        h = hashes[symndx - extsymoff];
    }
    if (h != nullptr)
      h = elf_real_entry(h);
    if (h == nullptr || h->symtab_index < 0) {
      _oxl_error_handler("%pB: the signature of group section `%pA' is not in the symbol table", abfd, o);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    hdr.sh_info = static_cast<unsigned int>(h->symtab_index);
  }
  return true;
}

// The nameless section symbols and the null symbol that open .symtab.
bool output_section_symbols(oxl *abfd, oxl_link_info *info, elf_final_link_state *flinfo)
{
  elf_internal_sym elfsym{};
  elfsym.st_shndx = SHN_UNDEF;
  if (elf_link_output_symstrtab(flinfo, nullptr, &elfsym, oxl_und_section_ptr, nullptr) != 1)
    return false;
  const unsigned int n = elf_numsections(abfd);
  for (unsigned int i = 1; i < n; i++) {
    asection *o = oxl_section_from_elf_index(abfd, i);
    if (o == nullptr)
      continue;
    o->target_index = static_cast<int>(abfd->symcount);
    elf_internal_sym s{};
    s.st_info = ELF_ST_INFO(STB_LOCAL, STT_SECTION);
    s.st_shndx = i;
    s.st_value = oxl_link_relocatable(info) ? 0 : o->vma;
    if (elf_link_output_symstrtab(flinfo, nullptr, &s, o, nullptr) != 1)
      return false;
  }
  return true;
}

// The symbols of .dynsym that the final link writes itself: the section
// symbols of position-independent output and the local dynamic symbols.
bool output_dynamic_locals(oxl *abfd, oxl_link_info *info, elf_link_hash_table *htab)
{
  asection *dynsym = htab->dynsym_section;
  asection *dynsym_out = dynsym != nullptr ? oxl_output_section(dynsym) : nullptr;
  if (dynsym_out == nullptr || oxl_is_abs_section(dynsym_out))
    return true;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_section_data_of(dynsym_out)->this_hdr.sh_info = static_cast<unsigned int>(htab->local_dynsymcount + 1);
  auto put = [&](long indx, const elf_internal_sym *sym) {
    const oxl_size_type off = static_cast<oxl_size_type>(indx) * bed->s->sizeof_sym;
    if (dynsym->contents == nullptr || off + bed->s->sizeof_sym > dynsym->size) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    bed->s->swap_symbol_out(abfd, sym, dynsym->contents + off, nullptr);
    return true;
  };
  if (oxl_link_pic(info) || htab->is_relocatable_executable) {
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      const int indx = elf_section_link(s)->dynindx;
      if (indx <= 0)
        continue;
      elf_internal_sym sym{};
      sym.st_info = ELF_ST_INFO(STB_LOCAL, STT_SECTION);
      sym.st_shndx = static_cast<unsigned int>(elf_section_data_of(s)->this_idx);
      ELFLINK_ASSERT(sym.st_shndx > 0);
      sym.st_value = s->vma;
      if (!put(indx, &sym))
        return false;
    }
  }
  for (elf_link_local_dynamic_entry *e = htab->dynlocal; e != nullptr; e = e->next) {
    elf_internal_sym sym = e->isym;
    sym.st_other &= ~ELF_ST_VISIBILITY(-1);
    asection *s = oxl_section_from_elf_index(e->input_oxl, e->isym.st_shndx);
    if (s != nullptr && oxl_output_section(s) != nullptr) {
      sym.st_shndx = _oxl_elf_section_from_oxl_section(abfd, oxl_output_section(s));
      if (sym.st_shndx >= ELF_FILE_SHN_LORESERVE && sym.st_shndx < SHN_LORESERVE) {
        _oxl_error_handler("%pB: too many sections: %d (>= %d)", abfd, static_cast<int>(elf_numsections(abfd)),
                           static_cast<int>(ELF_FILE_SHN_LORESERVE));
        oxl_set_error(oxl_error_nonrepresentable_section);
        return false;
      }
      sym.st_value = oxl_output_section(s)->vma + oxl_output_offset(s) + e->isym.st_value;
    }
    if (!put(e->dynindx, &sym))
      return false;
  }
  return true;
}

// A name index is kept in 32 bits, all ones meaning none.
bool fits_name_index(size_t idx)
{
  if (idx < ELF_NAME_LATER)
    return true;
  oxl_set_error(oxl_error_file_too_big);
  return false;
}

// Room for twice as many queued symbols, and for at least want; a failed
// growth keeps what was queued.
bool grow_symbol_queue(oxl *abfd, elf_link_hash_table *htab, elf_final_link_state *flinfo, size_t want = 20)
{
  const size_t old_n = htab->strtabsize;
  const size_t n = std::max(want, old_n * 2);
  const size_t symsize = get_elf_backend_data(abfd)->s->sizeof_sym;
  auto *names = static_cast<elf_output_symbol *>(oxl_realloc2(htab->strtab, n, sizeof(elf_output_symbol)));
  if (names == nullptr)
    return false;
  htab->strtab = names;
  auto *bytes = static_cast<oxl_byte *>(oxl_realloc2(flinfo->symbytes, n, symsize));
  if (bytes == nullptr)
    return false;
  flinfo->symbytes = bytes;
  if (flinfo->symshndxbuf != nullptr) {
    // Entries of symbols whose section index fits stay zero.
    auto *shndx = static_cast<oxl_byte *>(oxl_realloc2(flinfo->shndx_bytes, n, 4));
    if (shndx == nullptr)
      return false;
    memset(shndx + old_n * 4, 0, (n - old_n) * 4);
    flinfo->shndx_bytes = shndx;
  }
  htab->strtabsize = n;
  return true;
}

void free_queued_symbols(elf_link_hash_table *htab, elf_final_link_state *flinfo)
{
  free(htab->strtab);
  htab->strtab = nullptr;
  htab->strtabcount = htab->strtabsize = 0;
  free(flinfo->symbytes);
  flinfo->symbytes = nullptr;
  free(flinfo->shndx_bytes);
  flinfo->shndx_bytes = nullptr;
}

// Gives the queued symbols their names' offsets and appends them to
// .symtab.
bool write_pending_symbols(oxl *abfd, elf_final_link_state *flinfo)
{
  elf_link_hash_table *htab = elf_hash_table(flinfo->info);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_object_data *t = elf_tdata(abfd);
  bool ok = elf_link_flush_names(flinfo);
  free(flinfo->name_batch);
  flinfo->name_batch = nullptr;
  _oxl_elf_strtab_finalize(flinfo->symstrtab);
  if (ok && htab->strtabcount != 0) {
    const size_t symsize = bed->s->sizeof_sym;
    const oxl_size_type amt = static_cast<oxl_size_type>(htab->strtabcount) * symsize;
    if (flinfo->symshndxbuf == ELF_SHNDX_NEEDED) {
      flinfo->symshndxbuf = static_cast<oxl_byte *>(oxl_zmalloc2(abfd->symcount, 4));
      ok = flinfo->symshndxbuf != nullptr;
    }
    // The symbols queued last are the last of the table.
    const size_t first_index = abfd->symcount - htab->strtabcount;
    for (size_t i = 0; ok && i < htab->strtabcount; i++) {
      oxl_size_type off = 0;
      if (htab->strtab[i].name != ELF_NAME_LATER) {
        off = _oxl_elf_strtab_offset(flinfo->symstrtab, htab->strtab[i].name);
        if (off == ELF_STRTAB_NO_OFFSET)
          off = 0;
      }
      // st_name opens the record in either file class.
      oxl_put_32(abfd, off, flinfo->symbytes + i * symsize);
      if (flinfo->symshndxbuf != nullptr && flinfo->shndx_bytes != nullptr)
        memcpy(flinfo->symshndxbuf + (first_index + i) * 4, flinfo->shndx_bytes + i * 4, 4);
    }
    if (ok) {
      elf_internal_shdr *hdr = &t->symtab_hdr;
      const file_ptr pos = hdr->sh_offset + static_cast<file_ptr>(hdr->sh_size);
      ok = oxl_seek(abfd, pos, SEEK_SET) == 0 && oxl_bwrite(flinfo->symbytes, amt, abfd) == amt;
      if (ok)
        hdr->sh_size += amt;
    }
  }
  free_queued_symbols(htab, flinfo);
  return ok;
}

// An ELF32 file holds 32-bit offsets: a layout that reaches past 4 GiB
// would be written with wrapped ones, so it is refused before anything is
// written.  end is where the file goes on after the placed sections.
bool fits_file_class(oxl *abfd, uint64_t end)
{
  if (get_elf_backend_data(abfd)->s->elfclass != ELFCLASS32)
    return true;
  constexpr uint64_t limit = 0xffffffffu;
  bool ok = end <= limit;
  for (unsigned int i = 1; ok && i < elf_numsections(abfd); i++) {
    const elf_internal_shdr *hdr = elf_elfsections(abfd)[i];
    if (hdr == nullptr || hdr->sh_offset == ELF_OFFSET_LATER)
      continue;
    const uint64_t size = hdr->sh_type == SHT_NOBITS ? 0 : hdr->sh_size;
    ok = static_cast<uint64_t>(hdr->sh_offset) <= limit && size <= limit - static_cast<uint64_t>(hdr->sh_offset);
  }
  if (!ok) {
    _oxl_error_handler("%pB: output file too large", abfd);
    oxl_set_error(oxl_error_file_too_big);
  }
  return ok;
}

// Places .symtab_shndx and .strtab after .symtab and writes them.
bool write_symbol_string_tables(oxl *abfd, elf_final_link_state *flinfo)
{
  elf_object_data *t = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  file_ptr off = t->symtab_hdr.sh_offset + static_cast<file_ptr>(t->symtab_hdr.sh_size);
  if (t->symtab_shndx_list != nullptr && t->symtab_shndx_list->hdr.sh_name != 0) {
    elf_internal_shdr *hdr = &t->symtab_shndx_list->hdr;
    hdr->sh_type = SHT_SYMTAB_SHNDX;
    hdr->sh_entsize = 4;
    hdr->sh_addralign = 4;
    hdr->sh_size = static_cast<oxl_size_type>(abfd->symcount) * 4;
    off = _oxl_elf_assign_file_position_for_section(hdr, off, true);
    if (flinfo->symshndxbuf != nullptr && flinfo->symshndxbuf != ELF_SHNDX_NEEDED &&
        (oxl_seek(abfd, hdr->sh_offset, SEEK_SET) != 0 ||
         oxl_bwrite(flinfo->symshndxbuf, hdr->sh_size, abfd) != hdr->sh_size))
      return false;
  }
  elf_internal_shdr *strhdr = &t->strtab_hdr;
  strhdr->sh_type = SHT_STRTAB;
  strhdr->sh_flags = bed->elf_strtab_flags;
  strhdr->sh_addr = 0;
  strhdr->sh_size = _oxl_elf_strtab_size(flinfo->symstrtab);
  strhdr->sh_entsize = 0;
  strhdr->sh_link = 0;
  strhdr->sh_info = 0;
  strhdr->sh_addralign = 1;
  off = _oxl_elf_assign_file_position_for_section(strhdr, off, true);
  if (off == ELF_OFFSET_LATER) {
    oxl_set_error(oxl_error_file_too_big);
    return false;
  }
  // The section headers follow, aligned.
  const uint64_t headers = static_cast<uint64_t>(elf_numsections(abfd)) * bed->s->sizeof_shdr + 8;
  if (!fits_file_class(abfd, static_cast<uint64_t>(off) + headers))
    return false;
  t->o->next_file_pos = off;
  return oxl_seek(abfd, strhdr->sh_offset, SEEK_SET) == 0 && _oxl_elf_strtab_emit(abfd, flinfo->symstrtab);
}

// The sections of the dynamic object that the link made and filled.
bool write_dynobj_sections(oxl *abfd, oxl_link_info *info, elf_link_hash_table *htab)
{
  for (asection *o = htab->dynobj->sections; o != nullptr; o = o->next) {
    if ((o->flags & OXL_SEC_HAS_CONTENTS) == 0 || o->size == 0 || oxl_output_section(o) == nullptr ||
        oxl_is_abs_section(oxl_output_section(o)) || (o->flags & OXL_SEC_LINKER_CREATED) == 0)
      continue;
    if (elf_tdata(abfd)->o->eh_frame_hdr == o)
      continue;
    if (strcmp(o->name, ".dynstr") == 0) {
      const file_ptr off = elf_section_data_of(oxl_output_section(o))->this_hdr.sh_offset;
      if (oxl_seek(abfd, off, SEEK_SET) != 0 || !_oxl_elf_strtab_emit(abfd, htab->dynstr))
        return false;
      continue;
    }
    if (o->contents == nullptr)
      continue;
    const unsigned int opb = oxl_octets_per_byte(abfd);
    if (!oxl_set_section_contents(abfd, oxl_output_section(o), o->contents,
                                  static_cast<file_ptr>(oxl_output_offset(o) * opb), o->size))
      return false;
  }
  (void)info;
  return true;
}

// The first DT_TEXTREL entry of .dynamic, reported as the link asks.
void report_textrel(oxl_link_info *info, elf_link_hash_table *htab)
{
  asection *o = oxl_get_section_by_name(htab->dynobj, ".dynamic");
  if (o == nullptr || o->contents == nullptr)
    return;
  const elf_backend_table *bed = get_elf_backend_data(htab->dynobj);
  const size_t dynsize = bed->s->sizeof_dyn;
  for (oxl_size_type p = 0; p + dynsize <= o->size; p += dynsize) {
    elf_internal_dyn dyn;
    bed->s->swap_dyn_in(htab->dynobj, o->contents + p, &dyn);
    if (dyn.d_tag == DT_NULL)
      break;
    if (dyn.d_tag == DT_TEXTREL) {
      if (info->error_textrel)
        oxl_link_einfo(info, "%P%X: read-only segment has dynamic relocations\n");
      else
        oxl_link_einfo(info, "%P: warning: creating a DT_TEXTREL in a shared object\n");
      break;
    }
  }
}

}  // namespace

int elf_link_output_symstrtab(void *state, const char *name, elf_internal_sym *elfsym, asection *input_sec,
                              elf_link_hash_entry *h)
{
  auto *flinfo = static_cast<elf_final_link_state *>(state);
  oxl *abfd = flinfo->output_oxl;
  elf_link_hash_table *htab = elf_hash_table(flinfo->info);
  ELFLINK_ASSERT(elf_tdata(abfd)->symtab_section != 0 || abfd->symcount != 0 || htab->strtab != nullptr);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  if (lbed->link_output_symbol_hook != nullptr) {
    const int ret = lbed->link_output_symbol_hook(flinfo->info, name, elfsym, input_sec, h);
    if (ret != 1)
      return ret;
  }
  if (name == nullptr || *name == '\0' || (input_sec != nullptr && (input_sec->flags & OXL_SEC_EXCLUDE) != 0)) {
    elfsym->st_name = ELF_NAME_LATER;
  } else if (flinfo->name_batch == nullptr) {
    const size_t idx = _oxl_elf_strtab_add(flinfo->symstrtab, name, false);
    if (idx == ELF_STRTAB_FAILED || !fits_name_index(idx))
      return 0;
    elfsym->st_name = static_cast<unsigned long>(idx);
  } else {
    if (flinfo->name_batch_count == ELF_NAME_BATCH && !elf_link_flush_names(flinfo))
      return 0;
    // A global's name was hashed alike when it was entered.  The names of
    // the entries other than warnings differ, and each entry is written
    // once, so its first is a unique addition.
    const bool own = h != nullptr && name == h->root.root.string;
    const bool hashed = own && htab->root.table.hash_func == flinfo->symstrtab->table.hash_func &&
                        htab->root.table.hash_func != nullptr;
    const bool unique = hashed && h->symtab_index < 0 && h->root.state != LINK_HASH_WARNING;
    flinfo->name_batch[flinfo->name_batch_count++] = {
        htab->strtabcount, name, hashed ? h->root.root.hash : _oxl_elf_strtab_hash(flinfo->symstrtab, name), unique};
    elfsym->st_name = 0;
  }
  if (htab->strtabcount == htab->strtabsize && !grow_symbol_queue(abfd, htab, flinfo))
    return 0;
  const size_t i = htab->strtabcount;
  htab->strtab[i].name = static_cast<uint32_t>(elfsym->st_name);
  elf_internal_sym out = *elfsym;
  out.st_name = 0;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  bed->s->swap_symbol_out(abfd, &out, flinfo->symbytes + i * bed->s->sizeof_sym,
                          flinfo->shndx_bytes != nullptr ? flinfo->shndx_bytes + i * 4 : nullptr);
  abfd->symcount++;
  htab->strtabcount++;
  return 1;
}

bool elf_link_flush_names(elf_final_link_state *flinfo)
{
  elf_link_hash_table *htab = elf_hash_table(flinfo->info);
  elf_strtab_hash *tab = flinfo->symstrtab;
  const elf_pending_name *batch = flinfo->name_batch;
  const size_t n = flinfo->name_batch_count;
  flinfo->name_batch_count = 0;
  // Buckets sixteen names ahead, chains and names eight ahead; a unique
  // addition looks only among the few strings in the hash table.
  constexpr size_t ahead = 16;
  for (size_t i = 0; i < n && i < ahead; i++)
    if (!batch[i].unique)
      _oxl_elf_strtab_prefetch(tab, batch[i].hash, false);
  for (size_t i = 0; i < n; i++) {
    if (i + ahead < n && !batch[i + ahead].unique)
      _oxl_elf_strtab_prefetch(tab, batch[i + ahead].hash, false);
    if (i + ahead / 2 < n) {
      if (!batch[i + ahead / 2].unique)
        _oxl_elf_strtab_prefetch(tab, batch[i + ahead / 2].hash, true);
      __builtin_prefetch(batch[i + ahead / 2].name);
    }
    const size_t idx = batch[i].unique ? _oxl_elf_strtab_add_unique(tab, batch[i].name, batch[i].hash)
                                       : _oxl_elf_strtab_add_hashed(tab, batch[i].name, batch[i].hash);
    if (idx == ELF_STRTAB_FAILED || !fits_name_index(idx))
      return false;
    htab->strtab[batch[i].record].name = static_cast<uint32_t>(idx);
  }
  return true;
}

void elf_final_link_free(oxl *output_oxl, elf_final_link_state *flinfo)
{
  free(flinfo->name_batch);
  flinfo->name_batch = nullptr;
  flinfo->name_batch_count = 0;
  if (flinfo->symstrtab != nullptr)
    _oxl_elf_strtab_free(flinfo->symstrtab);
  flinfo->symstrtab = nullptr;
  free(flinfo->contents);
  free(flinfo->external_relocs);
  free(flinfo->internal_relocs);
  free(flinfo->external_syms);
  free(flinfo->locsym_shndx);
  free(flinfo->internal_syms);
  free(flinfo->indices);
  free(flinfo->sections);
  if (flinfo->symshndxbuf != ELF_SHNDX_NEEDED)
    free(flinfo->symshndxbuf);
  flinfo->contents = nullptr;
  flinfo->external_relocs = nullptr;
  flinfo->internal_relocs = nullptr;
  flinfo->external_syms = nullptr;
  flinfo->locsym_shndx = nullptr;
  flinfo->internal_syms = nullptr;
  flinfo->indices = nullptr;
  flinfo->sections = nullptr;
  flinfo->symshndxbuf = nullptr;
  for (asection *o = output_oxl->sections; o != nullptr; o = o->next) {
    if ((o->flags & OXL_SEC_RELOC) == 0 || o->section_data == nullptr)
      continue;
    elf_section_link_data *esd = elf_section_link(o);
    free(esd->rel.hashes);
    free(esd->rela.hashes);
    esd->rel.hashes = esd->rela.hashes = nullptr;
  }
  free_queued_symbols(elf_hash_table(flinfo->info), flinfo);
}

namespace {

// The output's object-attributes section, sized from the merged attributes
// and its inputs' contents dropped, or null when it is empty; empty
// attributes and group sections leave the output.
asection *take_attributes_section(oxl *abfd)
{
  asection *attr_section = nullptr;
  const char *std_attrs = get_elf_backend_data(abfd)->obj_attrs_section;
  for (asection *o = abfd->sections, *next; o != nullptr; o = next) {
    next = o->next;
    const bool is_attrs =
        (std_attrs != nullptr && strcmp(o->name, std_attrs) == 0) || strcmp(o->name, ".zun.attributes") == 0;
    if (is_attrs) {
      for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next)
        if (p->type == LINK_ORDER_INDIRECT)
          p->u.indirect.section->flags &= ~OXL_SEC_HAS_CONTENTS;
      o->size = oxl_elf_obj_attr_size(abfd);
      oxl_section_link(o)->map_head.link_order = nullptr;
      if (o->size > 0) {
        attr_section = o;
        continue;
      }
    } else if ((o->flags & OXL_SEC_GROUP) == 0 || o->size != 0) {
      continue;
    }
    o->flags |= OXL_SEC_EXCLUDE;
    unlink_section(abfd, o);
  }
  return attr_section;
}

// What the final link counts before laying out: the largest input buffers
// its inputs need, and whether a merged section is among them.
struct link_counts {
  size_t contents_size, external_reloc_size, internal_reloc_count, sym_count, sym_shndx_count;
  bool merged;
};

// Counts the relocations of every output section (and of its relocation
// sections), marks the input sections linked, links an output section in
// link order to where its first input's linked-to section went, and
// measures the buffers.
link_counts count_relocs_and_buffers(oxl *abfd, oxl_link_info *info, bool emit_relocs)
{
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  size_t max_contents_size = 0, max_external_reloc_size = 0, max_internal_reloc_count = 0;
  size_t max_sym_count = 0, max_sym_shndx_count = 0;
  bool merged = false;
  for (asection *o = abfd->sections; o != nullptr; o = o->next) {
    elf_section_data *esdo = elf_section_data_of(o);
    o->reloc_count = 0;
    for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next) {
      unsigned int reloc_count = 0, additional = 0;
      elf_section_data *esdi = nullptr;
      if (p->type == LINK_ORDER_SECTION_RELOC || p->type == LINK_ORDER_SYMBOL_RELOC) {
        reloc_count = 1;
      } else if (p->type == LINK_ORDER_INDIRECT) {
        asection *sec = p->u.indirect.section;
        sec->linker_mark = 1;
        if ((sec->flags & OXL_SEC_MERGE) != 0)
          merged = true;
        // A section the link made is written from its own contents, never
        // through the shared buffer: a -shared link's .dynsym would size it.
        if ((sec->flags & OXL_SEC_LINKER_CREATED) == 0) {
          max_contents_size = std::max<size_t>(max_contents_size, oxl_section_rawsize(sec));
          max_contents_size = std::max<size_t>(max_contents_size, sec->size);
        }
        oxl *sub = sec->owner;
        if (is_elf_handle(sub) && (sub->flags & OXL_FILE_DYNAMIC) == 0) {
          const size_t syms = elf_local_symbol_count(sub);
          max_sym_count = std::max(max_sym_count, syms);
          if (elf_tdata(sub)->symtab_shndx_list != nullptr)
            max_sym_shndx_count = std::max(max_sym_shndx_count, syms);
          esdi = elf_section_data_of(sec);
          if (esdo->this_hdr.sh_type == SHT_REL || esdo->this_hdr.sh_type == SHT_RELA)
            reloc_count = 0;
          else if (emit_relocs) {
            reloc_count = sec->reloc_count;
            if (lbed->count_additional_relocs != nullptr)
              additional = lbed->count_additional_relocs(sec);
          } else if (lbed->count_relocs != nullptr)
            reloc_count = lbed->count_relocs(info, sec);
          if ((sec->flags & OXL_SEC_RELOC) != 0) {
            size_t ext_size = 0;
            if (elf_section_link(esdi)->rel.hdr != nullptr)
              ext_size += elf_section_link(esdi)->rel.hdr->sh_size;
            if (elf_section_link(esdi)->rela.hdr != nullptr)
              ext_size += elf_section_link(esdi)->rela.hdr->sh_size;
            max_external_reloc_size = std::max(max_external_reloc_size, ext_size);
            max_internal_reloc_count = std::max<size_t>(max_internal_reloc_count, sec->reloc_count);
          }
        }
      }
      // Records the back end adds count even for an input that has none
      // of its own (an unwind table of CANTUNWIND entries only).
      reloc_count += additional;
      if (reloc_count == 0)
        continue;
      o->reloc_count += reloc_count;
      const elf_section_link_data *li = esdi != nullptr ? elf_section_link_peek(esdi) : nullptr;
      if (p->type == LINK_ORDER_INDIRECT && emit_relocs && li != nullptr &&
          (li->rel.hdr != nullptr || li->rela.hdr != nullptr)) {
        elf_section_link_data *lo = elf_section_link(esdo);
        if (li->rel.hdr != nullptr && li->rel.hdr->sh_entsize != 0)
          lo->rel.count += static_cast<unsigned int>(li->rel.hdr->sh_size / li->rel.hdr->sh_entsize) + additional;
        if (li->rela.hdr != nullptr && li->rela.hdr->sh_entsize != 0)
          lo->rela.count += static_cast<unsigned int>(li->rela.hdr->sh_size / li->rela.hdr->sh_entsize) + additional;
      } else if (o->use_rela_p) {
        elf_section_link(esdo)->rela.count += reloc_count;
      } else {
        elf_section_link(esdo)->rel.count += reloc_count;
      }
    }
    // An output section in link order links to where its first input's
    // linked-to section went.
    if (elf_section_link(esdo)->linked_to == nullptr)
      for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next) {
        asection *in = p->type == LINK_ORDER_INDIRECT ? p->u.indirect.section : nullptr;
        if (in == nullptr || in->section_data == nullptr || !is_elf_handle(in->owner))
          continue;
        const elf_section_data *esdi = elf_section_data_of(in);
        if ((esdi->this_hdr.sh_flags & SHF_LINK_ORDER) != 0) {
          asection *linked = elf_section_link_peek(esdi)->linked_to;
          elf_section_link(esdo)->linked_to =
              linked != nullptr ? linked : oxl_section_from_elf_index(in->owner, esdi->this_hdr.sh_link);
        }
        break;
      }
    if (o->reloc_count > 0)
      o->flags |= OXL_SEC_RELOC;
    else
      o->flags &= ~OXL_SEC_RELOC;
    if ((o->flags & OXL_SEC_ALLOC) == 0 && !o->user_set_vma)
      o->vma = 0;
  }
  return link_counts{max_contents_size, max_external_reloc_size, max_internal_reloc_count,
                     max_sym_count,     max_sym_shndx_count,     merged};
}

// The output's relocation sections get their buffers (counts restart at
// zero for the inputs to fill); a section to be compressed is collected
// in memory.
bool size_output_reloc_sections(oxl *abfd)
{
  for (asection *o = abfd->sections; o != nullptr; o = o->next) {
    elf_section_data *esdo = elf_section_data_of(o);
    elf_section_link_data *lo = elf_section_link(esdo);
    if ((o->flags & OXL_SEC_RELOC) != 0) {
      if (lo->rel.hdr != nullptr && !_oxl_elf_link_size_reloc_section(abfd, &lo->rel))
        return false;
      if (lo->rela.hdr != nullptr && !_oxl_elf_link_size_reloc_section(abfd, &lo->rela))
        return false;
    }
    lo->rel.count = 0;
    lo->rela.count = 0;
    if (esdo->this_hdr.sh_offset == ELF_OFFSET_LATER) {
      // Collected in memory, to be compressed when the file is written.
      if ((o->flags & OXL_SEC_ELF_COMPRESS) == 0 || esdo->this_hdr.contents != nullptr) {
        ELFLINK_INTERNAL_ERROR("oxl_elf_final_link");
        return false;
      }
      esdo->this_hdr.contents = static_cast<oxl_byte *>(oxl_malloc(esdo->this_hdr.sh_size));
      if (esdo->this_hdr.contents == nullptr && esdo->this_hdr.sh_size != 0)
        return false;
    }
  }
  return true;
}

// The .symtab header, the table of pending output symbols, and the
// section symbols that open the table when it is written.
bool start_symtab(oxl *abfd, oxl_link_info *info, elf_final_link_state *flinfo, size_t max_sym_count, bool emit_relocs)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  abfd->symcount = 0;
  elf_object_data *t = elf_tdata(abfd);
  elf_internal_shdr *symtab_hdr = &t->symtab_hdr;
  symtab_hdr->sh_type = SHT_SYMTAB;
  symtab_hdr->sh_entsize = bed->s->sizeof_sym;
  symtab_hdr->sh_addralign = oxl_vma{1} << bed->s->log_file_align;
  if (elf_numsections(abfd) > ELF_FILE_SHN_LORESERVE)
    flinfo->symshndxbuf = ELF_SHNDX_NEEDED;
  free_queued_symbols(htab, flinfo);
  // Every symbol is queued until the names' offsets are known, so the queue
  // starts as large as the inputs' locals and the link's entries make it:
  // grown by doubling, a large link's queue was copied over and over.
  // Room that no symbol takes is never touched.
  size_t want = max_sym_count;
  if (info->strip != strip_all || emit_relocs) {
    size_t locals = 0;
    for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input)
      if (is_elf_handle(sub) && (sub->flags & OXL_FILE_DYNAMIC) == 0)
        locals += elf_local_symbol_count(sub);
    want = std::max(want, locals + htab->root.table.count + elf_numsections(abfd) + 1);
  }
  if (!grow_symbol_queue(abfd, htab, flinfo, want))
    return false;

  if (info->strip != strip_all || emit_relocs) {
    symtab_hdr->sh_offset = t->o->next_file_pos;
    _oxl_elf_assign_file_position_for_section(symtab_hdr, t->o->next_file_pos, true);
    symtab_hdr->sh_size = 0;
    if (!output_section_symbols(abfd, info, flinfo))
      return false;
  }
  return true;
}

// The buffers every input shares, sized for the largest input.
bool alloc_input_buffers(oxl *abfd, elf_link_hash_table *htab, elf_final_link_state *flinfo, const link_counts &counts)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const size_t local_capacity = htab->strtabsize;
  if (!alloc_buffer(flinfo->contents, counts.contents_size, 1) ||
      !alloc_buffer(flinfo->external_relocs, counts.external_reloc_size, 1) ||
      !alloc_buffer(flinfo->internal_relocs, counts.internal_reloc_count * bed->s->int_rels_per_ext_rel) ||
      !alloc_buffer(flinfo->external_syms, local_capacity, bed->s->sizeof_sym) ||
      !alloc_buffer(flinfo->internal_syms, local_capacity) || !alloc_buffer(flinfo->indices, local_capacity) ||
      !alloc_buffer(flinfo->sections, local_capacity) ||
      (counts.sym_shndx_count != 0 && !alloc_buffer(flinfo->locsym_shndx, local_capacity, 4)))
    return false;
  flinfo->contents_size = counts.contents_size;
  flinfo->internal_reloc_count = counts.internal_reloc_count * bed->s->int_rels_per_ext_rel;
  flinfo->local_sym_capacity = local_capacity;
  return true;
}

// The size of the TLS segment.  A back end that did not look for the
// TLS sections while sizing has them found here: without them local-exec
// offsets and TLS symbol values would be plain addresses.
void size_tls_segment(oxl *abfd, oxl_link_info *info, elf_link_hash_table *htab)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const unsigned int opb = oxl_octets_per_byte(abfd);
  if (htab->tls_sec == nullptr && !oxl_link_relocatable(info))
    _oxl_elf_tls_setup(abfd, info);
  if (htab->tls_sec == nullptr)
    return;
  asection *first = htab->tls_sec, *sec = first;
  oxl_vma end = 0;
  for (; sec != nullptr && (sec->flags & OXL_SEC_THREAD_LOCAL) != 0; sec = sec->next) {
    oxl_size_type size = sec->size;
    if (size == 0 && (sec->flags & OXL_SEC_HAS_CONTENTS) == 0) {
      oxl_link_order *o = oxl_section_link(sec)->map_tail.link_order;
      if (o != nullptr)
        size = o->offset + o->size;
    }
    end = sec->vma + size / opb;
  }
  if (bed->static_tls_alignment == 1) {
    const oxl_vma align = oxl_vma{1} << first->alignment_power;
    end = (end + align - 1) & ~(align - 1);
  }
  htab->tls_size = end - first->vma;
}

// Every input file, once, as its first section is met in the link
// orders; the other link orders as they come.
// Whether the walk links the input at a link order's section.
bool walk_links_input(const elf_backend_table *bed, const oxl *sub)
{
  return sub != nullptr && is_elf_handle(sub) && get_elf_backend_data(sub)->s->elfclass == bed->s->elfclass;
}

// The inputs the walk below links, in its order (dynamic objects, which
// it passes over, left out).  Empty without the room.
std::vector<oxl *> walk_order(oxl *abfd, oxl_link_info *info)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  std::vector<oxl *> order;
  try {
    for (asection *o = abfd->sections; o != nullptr; o = o->next)
      for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next) {
        oxl *sub = p->type == LINK_ORDER_INDIRECT ? p->u.indirect.section->owner : nullptr;
        if (walk_links_input(bed, sub) && !sub->output_has_begun) {
          sub->output_has_begun = true;
          if ((sub->flags & OXL_FILE_DYNAMIC) == 0)
            order.push_back(sub);
        }
      }
  } catch (const std::bad_alloc &) {
    order.clear();
  }
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input)
    sub->output_has_begun = false;
  return order;
}

bool walk_input_files(oxl *abfd, oxl_link_info *info, elf_final_link_state *flinfo);

// The inputs linked in the walk's order, a large link's sections relocated
// ahead on worker threads where they can be.
bool link_input_files(oxl *abfd, oxl_link_info *info, elf_final_link_state *flinfo)
{
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input)
    sub->output_has_begun = false;
  const std::vector<oxl *> order = walk_order(abfd, info);
  flinfo->ahead = elf_reloc_ahead_start(flinfo, order.data(), order.size());
  const bool ok = walk_input_files(abfd, info, flinfo);
  elf_reloc_ahead_stop(flinfo->ahead);
  flinfo->ahead = nullptr;
  return ok;
}

bool walk_input_files(oxl *abfd, oxl_link_info *info, elf_final_link_state *flinfo)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  for (asection *o = abfd->sections; o != nullptr; o = o->next) {
    for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next) {
      oxl *sub = p->type == LINK_ORDER_INDIRECT ? p->u.indirect.section->owner : nullptr;
      if (walk_links_input(bed, sub)) {
        if (!sub->output_has_begun) {
          if (!elf_link_input_oxl(flinfo, sub))
            return false;
          sub->output_has_begun = true;
        }
      } else if (p->type == LINK_ORDER_SECTION_RELOC || p->type == LINK_ORDER_SYMBOL_RELOC) {
        if (!elf_reloc_link_order(abfd, info, o, p))
          return false;
      } else if (!_oxl_default_link_order(abfd, info, o, p)) {
        if (sub != nullptr && is_elf_handle(sub))
          _oxl_error_handler("%pB: file class %s incompatible with %s", sub,
                             elf_class_name(get_elf_backend_data(sub)->s->elfclass), elf_class_name(bed->s->elfclass));
        if (sub != nullptr && is_elf_handle(sub))
          oxl_set_error(oxl_error_wrong_format);
        return false;
      }
    }
  }
  return true;
}

// One pass of elf_link_output_extsym over the table, in the walk's order
// (elf_link_hash_traverse's).  Each entry is fetched well ahead, and, once
// it has come, the .dynsym, .hash and version slots it will write: those
// lie in the order of the dynamic symbols' numbers, not of the walk, so
// each would miss.
void output_extsyms(elf_link_hash_table *htab, elf_extsym_pass *eoinfo)
{
  oxl_hash_table *t = &htab->root.table;
  if (t->made == nullptr) {
    elf_link_hash_traverse(htab, elf_link_output_extsym, eoinfo);
    return;
  }
  const elf_final_link_state *flinfo = eoinfo->flinfo;
  const asection *dynsym = htab->dynsym_section;
  const oxl_byte *dyn = dynsym != nullptr ? dynsym->contents : nullptr;
  const size_t dynsize = dyn != nullptr ? dynsym->size : 0;
  const size_t symsize = get_elf_backend_data(flinfo->output_oxl)->s->sizeof_sym;
  const asection *hash_sec = flinfo->hash_sec;
  const oxl_byte *hb = hash_sec != nullptr && htab->bucketcount != 0 ? hash_sec->contents : nullptr;
  const size_t hash_size = hb != nullptr ? hash_sec->size : 0;
  const size_t hash_entsize = hb != nullptr ? elf_section_data_of(hash_sec)->this_hdr.sh_entsize : 0;
  const asection *symver_sec = flinfo->symver_sec;
  const oxl_byte *vb = symver_sec != nullptr ? symver_sec->contents : nullptr;
  const size_t vsize = vb != nullptr ? symver_sec->size : 0;
  constexpr unsigned int ahead = 8;
  t->frozen = 1;
  for (unsigned int i = 0; i < t->made_count; i++) {
    if (i + 4 * ahead < t->made_count) {
      const char *next = reinterpret_cast<const char *>(t->made[i + 4 * ahead]);
      __builtin_prefetch(next);
      __builtin_prefetch(next + 64);
    }
    if (i + ahead < t->made_count) {
      const auto *e = reinterpret_cast<const elf_link_hash_entry *>(t->made[i + ahead]);
      const int32_t index = e->dynsym_index;
      // The local pass writes only the entries forced local.
      if (index > 0 && e->forced_local == eoinfo->localsyms) {
        const size_t k = static_cast<size_t>(index);
        if ((k + 1) * symsize <= dynsize)
          __builtin_prefetch(dyn + k * symsize, 1);
        if (hash_entsize != 0) {
          const size_t bucket = e->u.elf_hash_value % htab->bucketcount + 2;
          const size_t chain = htab->bucketcount + 2 + k;
          if ((chain + 1) * hash_entsize <= hash_size) {
            __builtin_prefetch(hb + bucket * hash_entsize, 1);
            __builtin_prefetch(hb + chain * hash_entsize, 1);
          }
        }
        if ((k + 1) * 2 <= vsize)
          __builtin_prefetch(vb + k * 2, 1);
      }
    }
    auto *h = reinterpret_cast<oxl_link_hash_entry *>(t->made[i]);
    if (h->state == LINK_HASH_WARNING)
      h = h->real_entry;
    if (!elf_link_output_extsym(reinterpret_cast<elf_link_hash_entry *>(h), eoinfo))
      break;
  }
  t->frozen = 0;
}

// The link's symbols into .symtab: the local pass (then the back end's
// locals and the dynamic locals), the global pass (then the back end's),
// and the tables written.
bool output_link_symbols(oxl *abfd, oxl_link_info *info, elf_final_link_state *flinfo, bool emit_relocs, bool dynamic)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  elf_extsym_pass eoinfo{false, true, false, flinfo};
  output_extsyms(htab, &eoinfo);
  if (eoinfo.failed)
    return false;
  if (lbed->output_arch_local_syms != nullptr && (info->strip != strip_all || emit_relocs) &&
      !lbed->output_arch_local_syms(abfd, info, flinfo, elf_link_output_symstrtab))
    return false;
  elf_tdata(abfd)->symtab_hdr.sh_info = abfd->symcount;

  if (dynamic && !output_dynamic_locals(abfd, info, htab))
    return false;

  eoinfo.localsyms = false;
  output_extsyms(htab, &eoinfo);
  if (eoinfo.failed)
    return false;
  if (lbed->output_arch_syms != nullptr && (info->strip != strip_all || emit_relocs) &&
      !lbed->output_arch_syms(abfd, info, flinfo, elf_link_output_symstrtab))
    return false;

  if (!write_pending_symbols(abfd, flinfo))
    return false;
  return abfd->symcount == 0 || write_symbol_string_tables(abfd, flinfo);
}

// The output relocations get their symbol indices, in offset order.
bool adjust_output_relocs(oxl *abfd, oxl_link_info *info)
{
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  for (asection *o = abfd->sections; o != nullptr; o = o->next) {
    if ((o->flags & OXL_SEC_RELOC) == 0)
      continue;
    const bool sort = lbed->sort_relocs_p == nullptr || lbed->sort_relocs_p(o);
    elf_section_link_data *lo = elf_section_link(o);
    if (lo->rel.hdr != nullptr && !elf_link_adjust_relocs(abfd, o, &lo->rel, sort, info))
      return false;
    if (lo->rela.hdr != nullptr && !elf_link_adjust_relocs(abfd, o, &lo->rela, sort, info))
      return false;
    o->reloc_count = 0;
  }
  return true;
}

// The dynamic relocations sorted, .dynamic's entries fixed, and the
// dynamic sections finished and written.
bool finish_dynamic_output(oxl *abfd, oxl_link_info *info, elf_link_hash_table *htab, bool dynamic, oxl *dynobj)
{
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  size_t relativecount = 0;
  asection *reldyn = nullptr;
  if (dynamic && info->combreloc && dynobj != nullptr)
    relativecount = sort_dynamic_relocations(abfd, info, &reldyn);
  if (dynamic && !fix_dynamic_entries(abfd, info, relativecount, reldyn))
    return false;

  if (dynobj != nullptr) {
    if (lbed->finish_dynamic_sections != nullptr && !lbed->finish_dynamic_sections(abfd, info))
      return false;
    if ((oxl_link_pic(info) && info->warn_shared_textrel) || info->error_textrel)
      report_textrel(info, htab);
    if (!write_dynobj_sections(abfd, info, htab))
      return false;
  }
  return true;
}

// The sections written last from what the link built: groups kept in a
// relocatable output, the stabs strings, the eh_frame header.
bool write_built_sections(oxl *abfd, oxl_link_info *info, elf_link_hash_table *htab)
{
  if (!info->resolve_section_groups) {
    ELFLINK_ASSERT(oxl_link_relocatable(info));
    if (!resolve_global_signatures(abfd))
      return false;
    bool failed = false;
    oxl_map_over_sections(abfd, oxl_elf_set_group_contents, &failed);
    if (failed)
      return false;
  }
  if (!_oxl_write_stab_strings(abfd, &htab->stab_info))
    return false;
  return _oxl_elf_write_section_eh_frame_hdr(abfd, info);
}

// The object attributes section, written from the merged attributes.
bool write_attributes_section(oxl *abfd, asection *attr_section)
{
  oxl_heap_bytes contents(static_cast<oxl_byte *>(oxl_malloc(attr_section->size)));
  if (contents == nullptr)
    return false;
  oxl_elf_set_obj_attr_contents(abfd, contents.get(), attr_section->size);
  // The write is checked: a short attribute section is a broken output.
  return oxl_set_section_contents(abfd, attr_section, contents.get(), 0, attr_section->size);
}

}  // namespace

bool oxl_elf_final_link(oxl *abfd, oxl_link_info *info)
{
  if (!is_elf_hash_table(info->link_hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (oxl_link_pic(info))
    abfd->flags |= OXL_FILE_DYNAMIC;
  const bool dynamic = htab->dynamic_sections_created;
  oxl *dynobj = htab->dynobj;
  const bool emit_relocs = oxl_link_relocatable(info) || info->emitrelocations;

  elf_final_link_state flinfo{};
  flinfo.info = info;
  flinfo.output_oxl = abfd;
  flinfo.symstrtab = _oxl_elf_strtab_init();
  if (flinfo.symstrtab == nullptr)
    return false;
  // Without room for a batch, names go in one by one.
  flinfo.name_batch = static_cast<elf_pending_name *>(malloc(ELF_NAME_BATCH * sizeof(elf_pending_name)));
  if (dynamic) {
    flinfo.hash_sec = oxl_get_section_by_name(dynobj, ".hash");
    flinfo.symver_sec = oxl_get_section_by_name(dynobj, ".zun.version");
  }
  auto fail = [&] {
    elf_final_link_free(abfd, &flinfo);
    return false;
  };

  // The object attributes were merged by the back end: the section is
  // written from them at the end, not copied from the inputs.
  asection *attr_section = take_attributes_section(abfd);

  // Counting: relocations per output section, the largest input buffers.
  const link_counts counts = count_relocs_and_buffers(abfd, info, emit_relocs);
  if (!oxl_link_relocatable(info) && counts.merged)
    elf_link_hash_traverse(htab, _oxl_elf_link_sec_merge_syms, abfd);

  // Layout of everything but the symbol and string tables.
  abfd->symcount = info->strip != strip_all || emit_relocs ? 1 : 0;
  ELFLINK_ASSERT(!abfd->output_has_begun);
  if (!_oxl_elf_compute_section_file_positions(abfd, info) || !size_output_reloc_sections(abfd))
    return fail();
  if (!fits_file_class(abfd, static_cast<uint64_t>(elf_tdata(abfd)->o->next_file_pos)))
    return fail();

  if (!start_symtab(abfd, info, &flinfo, counts.sym_count, emit_relocs) ||
      !alloc_input_buffers(abfd, htab, &flinfo, counts))
    return fail();
  size_tls_segment(abfd, info, htab);

  for (asection *o = abfd->sections; o != nullptr; o = o->next)
    if (!elf_fixup_link_order(abfd, info, o))
      return fail();
  if (!_oxl_elf_fixup_eh_frame_hdr(info))
    return fail();

  if (!link_input_files(abfd, info, &flinfo) || !output_link_symbols(abfd, info, &flinfo, emit_relocs, dynamic))
    return fail();

  if (info->out_implib_oxl != nullptr && !write_import_library(abfd, info)) {
    _oxl_error_handler("%pB: failed to generate import library", info->out_implib_oxl);
    return fail();
  }

  if (!adjust_output_relocs(abfd, info) || !finish_dynamic_output(abfd, info, htab, dynamic, dynobj) ||
      !write_built_sections(abfd, info, htab))
    return fail();

  elf_final_link_free(abfd, &flinfo);
  elf_tdata(abfd)->o->linker = 1;
  if (attr_section != nullptr && !write_attributes_section(abfd, attr_section))
    return false;
  // An internal check that failed anywhere in the link fails it.
  return _oxl_link_checks_held(abfd);
}

// ---- Relocation link orders -------------------------------------------------------------------

bool elf_reloc_link_order(oxl *output_oxl, oxl_link_info *info, asection *output_section, oxl_link_order *link_order)
{
  link_order_reloc_spec *spec = link_order->u.reloc.p;
  const reloc_howto *howto = oxl_reloc_type_lookup(output_oxl, spec->reloc);
  if (howto == nullptr) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  oxl_vma addend = spec->addend;
  elf_section_link_data *esdo = elf_section_link(output_section);
  elf_reloc_data *reldata;
  if (esdo->rel.hdr != nullptr)
    reldata = &esdo->rel;
  else if (esdo->rela.hdr != nullptr)
    reldata = &esdo->rela;
  else {
    ELFLINK_ASSERT(false);
    return false;
  }
  if (reldata->hashes == nullptr || reldata->hdr->contents == nullptr) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  elf_link_hash_entry **rel_hash_ptr = reldata->hashes + reldata->count;
  long indx;
  if (link_order->type == LINK_ORDER_SECTION_RELOC) {
    indx = spec->u.section->target_index;
    ELFLINK_ASSERT(indx != 0);
    *rel_hash_ptr = nullptr;
  } else {
    oxl_link_hash_entry *bh = oxl_wrapped_link_hash_lookup(output_oxl, info, spec->u.name, false, false, true);
    elf_link_hash_entry *h = elf_entry(bh);
    if (h != nullptr && elf_defined(h)) {
      // Against the output section's symbol: the symbol's own place in
      // that section goes into the addend.
      asection *section = h->root.def_section;
      indx = oxl_output_section(section)->target_index;
      *rel_hash_ptr = nullptr;
      addend += oxl_output_section(section)->vma + oxl_output_offset(section) + h->root.def_value;
    } else if (h != nullptr) {
      h->symtab_index = -2;
      *rel_hash_ptr = h;
      indx = 0;
    } else {
      if (info->link_callbacks != nullptr && info->link_callbacks->unattached_reloc != nullptr)
        info->link_callbacks->unattached_reloc(info, spec->u.name, nullptr, nullptr, 0);
      indx = 0;
    }
  }

  // A REL record has no addend of its own: the field holds it, whatever
  // the howto says of addends in place.
  const unsigned int opb = oxl_octets_per_byte(output_oxl);
  if ((howto->partial_inplace || reldata->hdr->sh_type == SHT_REL) && addend != 0) {
    const oxl_size_type size = oxl_get_reloc_size(howto);
    oxl_heap_bytes buf(static_cast<oxl_byte *>(oxl_zmalloc(size != 0 ? size : 1)));
    if (buf == nullptr)
      return false;
    const reloc_status rstat =
        _oxl_relocate_contents(howto, output_oxl, addend, oxl_contents_of(output_oxl, buf.get(), size), 0);
    if (rstat == RELOC_STATUS_OVERFLOW) {
      const char *name = link_order->type == LINK_ORDER_SECTION_RELOC ? spec->u.section->name : spec->u.name;
      if (info->link_callbacks != nullptr && info->link_callbacks->reloc_overflow != nullptr)
        info->link_callbacks->reloc_overflow(info, nullptr, name, howto->name, addend, nullptr, nullptr, 0);
    } else if (rstat != RELOC_STATUS_OK) {
      return ELFLINK_INTERNAL_ERROR("elf_reloc_link_order");
    }
    if (!oxl_set_section_contents(output_oxl, output_section, buf.get(),
                                  static_cast<file_ptr>(link_order->offset * opb), size))
      return false;
  }

  oxl_vma offset = link_order->offset;
  if (!oxl_link_relocatable(info))
    offset += output_section->vma;
  const elf_backend_table *bed = get_elf_backend_data(output_oxl);
  elf_internal_rela irel[3]{};
  const unsigned int n = std::min<unsigned int>(3u, bed->s->int_rels_per_ext_rel);
  for (unsigned int i = 0; i < n; i++)
    irel[i].r_offset = offset;
  irel[0].r_info = bed->s->arch_size == 64 ? (static_cast<oxl_vma>(indx) << 32) | howto->type
                                           : (static_cast<oxl_vma>(indx) << 8) | howto->type;
  const size_t entsize = reldata->hdr->sh_entsize;
  if (static_cast<oxl_size_type>(reldata->count + 1) * entsize > reldata->hdr->sh_size) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  oxl_byte *erel = reldata->hdr->contents + static_cast<size_t>(reldata->count) * entsize;
  if (reldata->hdr->sh_type == SHT_REL) {
    bed->s->swap_reloc_out(output_oxl, irel, erel);
  } else {
    irel[0].r_addend = addend;
    bed->s->swap_reloca_out(output_oxl, irel, erel);
  }
  reldata->count++;
  return true;
}

// ---- SHF_LINK_ORDER ------------------------------------------------------------------------------

oxl_vma elf_get_linked_section_vma(oxl_link_order *p)
{
  asection *sec = p->u.indirect.section;
  elf_internal_shdr **elf_shdrp = elf_elfsections(sec->owner);
  const unsigned int elfsec = static_cast<unsigned int>(elf_section_data_of(sec)->this_idx);
  const unsigned int link = elf_shdrp[elfsec]->sh_link;
  if (link == 0) {
    const elf_backend_table *bed = get_elf_backend_data(sec->owner);
    if (bed->link_order_error_handler != nullptr)
      bed->link_order_error_handler("%pB: warning: sh_link not set for section `%pA'", sec->owner, sec);
    return 0;
  }
  asection *s = elf_shdrp[link]->oxl_section;
  if (s == nullptr || oxl_output_section(s) == nullptr)
    return 0;
  return oxl_output_section(s)->vma + oxl_output_offset(s);
}

int compare_link_order(const void *a, const void *b)
{
  oxl_link_order *la = *static_cast<oxl_link_order *const *>(a);
  oxl_link_order *lb = *static_cast<oxl_link_order *const *>(b);
  const oxl_vma apos = elf_get_linked_section_vma(la);
  const oxl_vma bpos = elf_get_linked_section_vma(lb);
  if (apos < bpos)
    return -1;
  return apos > bpos ? 1 : 0;
}

bool elf_fixup_link_order(oxl *abfd, oxl_link_info *info, asection *o)
{
  (void)info;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  size_t seen_linkorder = 0, seen_other = 0, n = 0;
  asection *linkorder_sec = nullptr, *other_sec = nullptr;
  for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next) {
    bool ordered = false;
    if (p->type == LINK_ORDER_INDIRECT) {
      asection *s = p->u.indirect.section;
      oxl *sub = s->owner;
      if (is_elf_handle(sub) && get_elf_backend_data(sub)->s->elfclass == bed->s->elfclass) {
        const unsigned int idx = static_cast<unsigned int>(elf_section_data_of(s)->this_idx);
        const unsigned int count = elf_numsections(sub);
        if (idx != 0 && idx < count) {
          const elf_internal_shdr *hdr = elf_elfsections(sub)[idx];
          if ((hdr->sh_flags & SHF_LINK_ORDER) != 0 && hdr->sh_link < count)
            ordered = true;
        }
      }
      if (ordered) {
        seen_linkorder++;
        linkorder_sec = s;
      } else {
        seen_other++;
        other_sec = s;
      }
    } else {
      seen_other++;
    }
    if (seen_other != 0 && seen_linkorder != 0) {
      if (other_sec != nullptr && linkorder_sec != nullptr)
        _oxl_error_handler("%pA has both ordered [`%pA' in %pB] and unordered [`%pA' in %pB] sections", o,
                           linkorder_sec, linkorder_sec->owner, other_sec, other_sec->owner);
      else
        _oxl_error_handler("%pA has both ordered and unordered sections", o);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    n++;
  }
  if (seen_linkorder == 0)
    return true;

  oxl_heap_ptr<oxl_link_order *> sections(static_cast<oxl_link_order **>(oxl_malloc2(n, sizeof(oxl_link_order *))));
  if (sections == nullptr)
    return false;
  size_t i = 0;
  for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next)
    sections.get()[i++] = p;
  qsort(sections.get(), n, sizeof(oxl_link_order *), compare_link_order);

  // Each piece keeps its own alignment: the running offset rounds up to it,
  // never down onto the end of the piece before.
  const unsigned int opb = oxl_octets_per_byte(abfd);
  oxl_vma offset = 0;
  for (i = 0; i < n; i++) {
    oxl_link_order *p = sections.get()[i];
    asection *s = p->u.indirect.section;
    const oxl_vma mask = (oxl_vma{1} << s->alignment_power) * opb - 1;
    offset = (offset + mask) & ~mask;
    oxl_section_link(s)->output_offset = offset / opb;
    p->offset = offset;
    offset += p->size;
  }
  // Sizes are fixed by now: an order that needs more room than the layout
  // gave would write past the section.
  if (offset > o->size * opb) {
    _oxl_error_handler("%pA: its ordered input sections need %#lx bytes, more than its size %#lx", o,
                       static_cast<unsigned long>(offset / opb), static_cast<unsigned long>(o->size));
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // The list follows the new order, so that later walks meet the pieces
  // where they now lie.
  for (i = 0; i < n; i++)
    sections.get()[i]->next = i + 1 < n ? sections.get()[i + 1] : nullptr;
  oxl_section_link(o)->map_head.link_order = sections.get()[0];
  oxl_section_link(o)->map_tail.link_order = sections.get()[n - 1];
  return true;
}
