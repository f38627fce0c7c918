// What only ELF knows when a file is copied into a new one: section types,
// flags and links, section groups, the header's flags and OS ABI, the
// object attributes, the mapped section indices of symbols, and the
// program headers of an executable, which become the output's segment map.
//
// When the sections of the input's segments come through unchanged, the
// segments are copied as they are; otherwise they are rebuilt from the
// input's segments and the output sections' addresses, a segment whose
// sections no longer fit being split into several of its type.  The
// contents of section-group sections are built here too, when a file is
// written: the flag word, then each member's index followed by its
// relocation sections' indices.

#include "elf-private.h"
#include "elf-write.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool both_elf(const oxl *ibfd, const oxl *obfd)
{
  return ibfd->target->flavour == OXL_FLAVOUR_ELF && obfd->target->flavour == OXL_FLAVOUR_ELF &&
         ibfd->format_data != nullptr && obfd->format_data != nullptr;
}

// The section-name table and string table of a file (read or written).
unsigned int strtab_index_of(const oxl *abfd)
{
  const elf_object_data *t = elf_tdata(abfd);
  if (t->o != nullptr && t->o->strtab_section != 0)
    return t->o->strtab_section;
  return t->symtab_section != 0 ? t->symtab_hdr.sh_link : 0;
}

unsigned int shstrtab_index_of(const oxl *abfd)
{
  return elf_elfheader(abfd)->e_shstrndx;
}

bool copy_special_section_fields(const oxl *ibfd, oxl *obfd, const elf_internal_shdr *iheader,
                                 elf_internal_shdr *oheader, unsigned int secnum)
{
  const elf_backend_table *bed = get_elf_backend_data(obfd);
  elf_internal_shdr **iheaders = elf_elfsections(ibfd);
  const unsigned int inum = elf_numsections(ibfd);

  if (oheader->sh_type == SHT_NOBITS) {
    // A section made NOBITS in a copy of debugging information keeps its
    // input's links, so that it can be matched with the original; a link
    // past the output's sections would make a file no reader takes.
    const unsigned int onum = elf_numsections(obfd);
    if (oheader->sh_link == 0 && iheader->sh_link < onum)
      oheader->sh_link = iheader->sh_link;
    if (oheader->sh_info == 0 &&
        (((iheader->sh_flags | oheader->sh_flags) & SHF_INFO_LINK) == 0 || iheader->sh_info < onum))
      oheader->sh_info = iheader->sh_info;
    return true;
  }
  if (bed->copy_special_fields != nullptr && bed->copy_special_fields(ibfd, obfd, iheader, oheader))
    return true;

  bool changed = false;
  // A section in link order has its link from the section it follows,
  // found when the file was laid out; a look-up by header could only find
  // a worse one.
  const bool linked = (oheader->sh_flags & SHF_LINK_ORDER) != 0 && oheader->sh_link != SHN_UNDEF &&
                      oheader->oxl_section != nullptr && elf_section_link(oheader->oxl_section)->linked_to != nullptr;
  if (iheader->sh_link != SHN_UNDEF && !linked) {
    if (iheader->sh_link >= inum || iheaders[iheader->sh_link] == nullptr) {
      _oxl_error_handler("%pB: invalid sh_link field (%d) in section number %d", ibfd,
                         static_cast<int>(iheader->sh_link), static_cast<int>(secnum));
      return false;
    }
    const unsigned int sh_link = find_link(obfd, iheaders[iheader->sh_link], iheader->sh_link);
    if (sh_link != SHN_UNDEF) {
      oheader->sh_link = sh_link;
      changed = true;
    } else {
      _oxl_error_handler("%pB: failed to find link section for section %d", obfd, static_cast<int>(secnum));
    }
  }
  if (iheader->sh_info != 0) {
    unsigned int sh_info;
    if ((iheader->sh_flags & SHF_INFO_LINK) != 0) {
      sh_info = iheader->sh_info < inum && iheaders[iheader->sh_info] != nullptr
                    ? find_link(obfd, iheaders[iheader->sh_info], iheader->sh_info)
                    : SHN_UNDEF;
      if (sh_info != SHN_UNDEF)
        oheader->sh_flags |= SHF_INFO_LINK;
    } else {
      sh_info = iheader->sh_info;
    }
    if (sh_info != SHN_UNDEF) {
      oheader->sh_info = sh_info;
      changed = true;
    } else {
      _oxl_error_handler("%pB: failed to find info section for section %d", obfd, static_cast<int>(secnum));
    }
  }
  return changed;
}

}  // namespace

unsigned int find_link(const oxl *obfd, const elf_internal_shdr *iheader, unsigned int hint)
{
  elf_internal_shdr **oheaders = elf_elfsections(obfd);
  const unsigned int onum = elf_numsections(obfd);
  OXL_ASSERT(iheader != nullptr);
  if (iheader == nullptr || oheaders == nullptr)
    return SHN_UNDEF;
  if (hint < onum && oheaders[hint] != nullptr && section_match(oheaders[hint], iheader))
    return hint;
  for (unsigned int i = 1; i < onum; i++)
    if (oheaders[i] != nullptr && section_match(oheaders[i], iheader))
      return i;
  return SHN_UNDEF;
}

bool _oxl_elf_copy_private_oxl_data(oxl *ibfd, oxl *obfd)
{
  if (!both_elf(ibfd, obfd))
    return true;
  elf_object_data *it = elf_tdata(ibfd);
  elf_object_data *ot = elf_tdata(obfd);
  if (ot->o != nullptr && !ot->o->flags_init) {
    elf_elfheader(obfd)->e_flags = elf_elfheader(ibfd)->e_flags;
    ot->o->flags_init = 1;
  }
  ot->gp = it->gp;
  elf_elfheader(obfd)->e_ident[EI_OSABI] = elf_elfheader(ibfd)->e_ident[EI_OSABI];
  if (elf_elfheader(ibfd)->e_ident[EI_ABIVERSION] != 0)
    elf_elfheader(obfd)->e_ident[EI_ABIVERSION] = elf_elfheader(ibfd)->e_ident[EI_ABIVERSION];
  _oxl_elf_copy_obj_attributes(ibfd, obfd);

  elf_internal_shdr **iheaders = elf_elfsections(ibfd);
  elf_internal_shdr **oheaders = elf_elfsections(obfd);
  if (iheaders == nullptr || oheaders == nullptr)
    return true;
  const elf_backend_table *bed = get_elf_backend_data(obfd);
  const unsigned int inum = elf_numsections(ibfd);

  // Links of the special sections a copy has no other way to follow.
  for (unsigned int i = 1; i < elf_numsections(obfd); i++) {
    elf_internal_shdr *oheader = oheaders[i];
    if (oheader == nullptr || (oheader->sh_type != SHT_NOBITS && oheader->sh_type < SHT_LOOS))
      continue;
    if (oheader->sh_size == 0 || (oheader->sh_info != 0 && oheader->sh_link != 0))
      continue;

    // The input section that went to this one.
    bool done = false;
    for (unsigned int j = 1; j < inum; j++) {
      const elf_internal_shdr *iheader = iheaders[j];
      if (iheader == nullptr || oheader->oxl_section == nullptr || iheader->oxl_section == nullptr ||
          oxl_output_section(iheader->oxl_section) != oheader->oxl_section)
        continue;
      done = copy_special_section_fields(ibfd, obfd, iheader, oheader, i);
      break;
    }
    if (done)
      continue;
    // Failing that, one that looks the same but links elsewhere.
    unsigned int j = 1;
    for (; j < inum; j++) {
      const elf_internal_shdr *iheader = iheaders[j];
      if (iheader == nullptr)
        continue;
      if ((oheader->sh_type == SHT_NOBITS || iheader->sh_type == oheader->sh_type) &&
          (iheader->sh_flags & ~SHF_INFO_LINK) == (oheader->sh_flags & ~SHF_INFO_LINK) &&
          iheader->sh_addralign == oheader->sh_addralign && iheader->sh_entsize == oheader->sh_entsize &&
          iheader->sh_size == oheader->sh_size && iheader->sh_addr == oheader->sh_addr &&
          (iheader->sh_info != oheader->sh_info || iheader->sh_link != oheader->sh_link) &&
          copy_special_section_fields(ibfd, obfd, iheader, oheader, i))
        break;
    }
    if (j == inum && oheader->sh_type >= SHT_LOOS && bed->copy_special_fields != nullptr)
      bed->copy_special_fields(ibfd, obfd, nullptr, oheader);
  }
  // A section is flagged as a member exactly when a group of the file
  // lists it, whatever flags a back end or the input gave it (once the
  // groups are filled, by the layout).
  if (!obfd->output_has_begun)
    return true;
  const unsigned int onum = elf_numsections(obfd);
  std::vector<bool> listed(onum);
  for (unsigned int i = 1; i < onum; i++) {
    const elf_internal_shdr *g = oheaders[i];
    if (g == nullptr || g->sh_type != SHT_GROUP || g->contents == nullptr)
      continue;
    const oxl_contents words{g->contents, g->sh_size, oxl_header_big_endian(obfd)};
    uint64_t member;
    for (oxl_size_type at = 4; words.get(at, 4, &member); at += 4)
      if (member < onum)
        listed[member] = true;
  }
  for (unsigned int i = 1; i < onum; i++) {
    elf_internal_shdr *oheader = oheaders[i];
    if (oheader == nullptr || oheader->sh_type == SHT_GROUP)
      continue;
    if (listed[i])
      oheader->sh_flags |= SHF_GROUP;
    else
      oheader->sh_flags &= ~SHF_GROUP;
  }
  return true;
}

bool _oxl_elf_init_private_section_data(oxl *ibfd, asection *isec, oxl *obfd, asection *osec, oxl_link_info *link_info)
{
  if (!both_elf(ibfd, obfd))
    return true;
  const bool final_link = link_info != nullptr && !oxl_link_relocatable(link_info);
  OXL_ASSERT(osec->section_data != nullptr && isec->section_data != nullptr);
  if (osec->section_data == nullptr || isec->section_data == nullptr)
    return true;
  elf_section_data *id = elf_section_data_of(isec);
  elf_section_data *od = elf_section_data_of(osec);
  elf_internal_shdr *ihdr = &id->this_hdr;
  elf_internal_shdr *ohdr = &od->this_hdr;

  // A known section's type was set when the output section was made;
  // another takes the input's when nothing else differs.
  constexpr flagword link_only = OXL_SEC_LINK_ONCE | OXL_SEC_LINK_DUPLICATES | OXL_SEC_RELOC;
  if (ohdr->sh_type == SHT_NULL &&
      (osec->flags == isec->flags || (final_link && ((osec->flags ^ isec->flags) & ~link_only) == 0)))
    ohdr->sh_type = ihdr->sh_type;
  // A section only named like a symbol or relocation table is not one: it
  // keeps its input's type, as a table of that type that is none would be
  // taken for one (and refused) by the reader of the copy.
  const unsigned int by_name = ohdr->sh_type;
  if ((by_name == SHT_SYMTAB || by_name == SHT_DYNSYM || by_name == SHT_REL || by_name == SHT_RELA) &&
      ihdr->sh_type != by_name)
    ohdr->sh_type = ihdr->sh_type;

  ohdr->sh_flags |= ihdr->sh_flags & (SHF_MASKOS | SHF_MASKPROC);
  // The memory node of a bound section; a group's sh_info is its
  // signature, which the writer works out for the output.
  if ((ihdr->sh_flags & SHF_ZUN_MBIND) != 0 && ihdr->sh_type != SHT_GROUP)
    ohdr->sh_info = ihdr->sh_info;

  if ((link_info == nullptr || !link_info->resolve_section_groups) &&
      (elf_section_link_peek(id)->sec_group == nullptr ||
       (elf_section_link_peek(id)->sec_group->flags & OXL_SEC_LINKER_CREATED) == 0)) {
    // Only a member of a group found on reading stays one: the flag alone
    // would make a file that names no group for the section.
    if ((ihdr->sh_flags & SHF_GROUP) != 0 && elf_section_link(id)->group.name != nullptr)
      ohdr->sh_flags |= SHF_GROUP;
    elf_section_link(od)->next_in_group = elf_section_link(id)->next_in_group;
    elf_section_link(od)->group = elf_section_link(id)->group;
  }
  if (!final_link && (ibfd->flags & OXL_FILE_DECOMPRESS) == 0)
    ohdr->sh_flags |= ihdr->sh_flags & SHF_COMPRESSED;
  // The output section of the linked-to section is found when the file
  // is written.
  if ((ihdr->sh_flags & SHF_LINK_ORDER) != 0) {
    elf_section_link(od)->linked_to = elf_section_link(id)->linked_to;
    ohdr->sh_flags |= SHF_LINK_ORDER;
  }
  osec->use_rela_p = isec->use_rela_p;
  return true;
}

bool _oxl_elf_copy_private_section_data(oxl *ibfd, asection *isec, oxl *obfd, asection *osec)
{
  if (!both_elf(ibfd, obfd) || isec->section_data == nullptr || osec->section_data == nullptr)
    return true;
  const elf_internal_shdr *ihdr = &elf_section_data_of(isec)->this_hdr;
  elf_internal_shdr *ohdr = &elf_section_data_of(osec)->this_hdr;
  ohdr->sh_entsize = ihdr->sh_entsize;
  if (ihdr->sh_type == SHT_SYMTAB || ihdr->sh_type == SHT_DYNSYM || ihdr->sh_type == SHT_ZUN_verneed ||
      ihdr->sh_type == SHT_ZUN_verdef)
    ohdr->sh_info = ihdr->sh_info;
  return _oxl_elf_init_private_section_data(ibfd, isec, obfd, osec, nullptr);
}

bool _oxl_elf_copy_private_symbol_data(oxl *ibfd, asymbol *isymarg, oxl *obfd, asymbol *osymarg)
{
  if (!both_elf(ibfd, obfd))
    return true;
  elf_symbol *isym = elf_symbol_from(isymarg);
  elf_symbol *osym = elf_symbol_from(osymarg);
  if (isym == nullptr || osym == nullptr || isym->internal_elf_sym.st_shndx == 0 || isymarg->section == nullptr ||
      !oxl_is_abs_section(isymarg->section))
    return true;
  // A symbol of a table that the input has no generic section for.
  const unsigned int shndx = isym->internal_elf_sym.st_shndx;
  const elf_object_data *it = elf_tdata(ibfd);
  unsigned int mapped = shndx;
  if (shndx == it->symtab_section)
    mapped = SHN_MAP_SYMTAB;
  else if (shndx == it->dynsymtab_section)
    mapped = SHN_MAP_DYNSYM;
  else if (shndx == strtab_index_of(ibfd))
    mapped = SHN_MAP_STRTAB;
  else if (shndx == shstrtab_index_of(ibfd))
    mapped = SHN_MAP_SHSTRTAB;
  else
    for (const elf_section_list *l = it->symtab_shndx_list; l != nullptr; l = l->next)
      if (l->ndx == shndx) {
        mapped = SHN_MAP_SYMTAB_SHNDX;
        break;
      }
  osym->internal_elf_sym.st_shndx = mapped;
  return true;
}

bool _oxl_elf_fixup_group_sections(oxl *ibfd, asection *discarded)
{
  for (asection *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
    if (isec->section_data == nullptr || elf_section_data_of(isec)->this_hdr.sh_type != SHT_GROUP)
      continue;
    asection *first = elf_next_in_group(isec);
    oxl_size_type removed = 0;
    for (asection *s = first; s != nullptr;) {
      if (oxl_output_section(s) != discarded && oxl_output_section(isec) == discarded) {
        // The member goes out without its group.
        if (oxl_output_section(s) != nullptr && oxl_output_section(s)->section_data != nullptr) {
          elf_section_data_of(oxl_output_section(s))->this_hdr.sh_flags &= ~SHF_GROUP;
          elf_section_link(oxl_output_section(s))->group.name = nullptr;
        }
      } else if (oxl_output_section(s) == discarded && oxl_output_section(isec) != discarded) {
        // The group goes out without this member.
        const elf_section_link_data *d = elf_section_link_peek(s);
        removed += 4;
        if (d->rel.hdr != nullptr && (d->rel.hdr->sh_flags & SHF_GROUP) != 0)
          removed += 4;
        if (d->rela.hdr != nullptr && (d->rela.hdr->sh_flags & SHF_GROUP) != 0)
          removed += 4;
      }
      s = elf_next_in_group(s);
      if (s == first)
        break;
    }
    if (removed == 0)
      continue;
    asection *target = discarded != nullptr ? isec : oxl_output_section(isec);
    if (target == nullptr)
      continue;
    if (discarded != nullptr) {
      if (oxl_section_rawsize(isec) == 0)
        oxl_section_link(isec)->rawsize = isec->size;
      isec->size = oxl_section_rawsize(isec) > removed ? oxl_section_rawsize(isec) - removed : 0;
    } else {
      target->size = target->size > removed ? target->size - removed : 0;
    }
    if (target->size <= 4) {
      target->size = 0;
      target->flags |= OXL_SEC_EXCLUDE;
    }
  }
  return true;
}

void oxl_elf_set_group_contents(oxl *abfd, asection *sec, void *failedptrarg)
{
  bool *failedptr = static_cast<bool *>(failedptrarg);
  if ((sec->flags & (OXL_SEC_GROUP | OXL_SEC_LINKER_CREATED)) != OXL_SEC_GROUP || sec->size == 0 || *failedptr)
    return;
  elf_section_data *sd = elf_section_data_of(sec);
  const elf_output_data *o = elf_tdata(abfd)->o;

  if (sd->this_hdr.sh_info == 0) {
    // The signature symbol: the group's own, else its section symbol.
    oxl_vma symindx = 0;
    if (elf_section_link(sd)->group.id != nullptr)
      symindx = elf_section_link(sd)->group.id->udata.i;
    if (symindx == 0) {
      if (o->section_syms == nullptr || static_cast<unsigned int>(sec->index) >= o->num_section_syms ||
          o->section_syms[sec->index] == nullptr) {
        oxl_assert("elf", __LINE__);
        *failedptr = true;
        return;
      }
      symindx = o->section_syms[sec->index]->udata.i;
    }
    sd->this_hdr.sh_info = static_cast<unsigned int>(symindx);
  }

  // An assembler's group section has its contents and is filled in place;
  // a copy's gets a buffer here, and its members are output sections.
  const bool in_place = sec->contents != nullptr;
  if (!in_place) {
    sec->contents = static_cast<oxl_byte *>(oxl_zalloc(abfd, sec->size));
    if (sec->contents == nullptr) {
      *failedptr = true;
      return;
    }
    sd->this_hdr.contents = sec->contents;
  }

  // Filled from the end backwards, so that each member's index comes
  // before its relocation sections'; every word stays inside the buffer.
  oxl_contents words{sec->contents, sec->size, oxl_header_big_endian(abfd)};
  oxl_size_type pos = sec->size;
  bool overflow = false;
  auto put = [&](uint64_t value) {
    if (pos < 4 || !words.put(pos - 4, 4, value)) {
      overflow = true;
      return;
    }
    pos -= 4;
  };
  asection *first = elf_next_in_group(sec);
  for (asection *elt = first; elt != nullptr && !overflow;) {
    asection *s = in_place || elt->owner == abfd ? elt : oxl_output_section(elt);
    if (s != nullptr && !oxl_is_abs_section(s) && s->section_data != nullptr) {
      const elf_section_link_data *out = elf_section_link_peek(s);
      const elf_section_link_data *in = elf_section_link_peek(elt);
      if (out->rel.hdr != nullptr &&
          (in_place || (in->rel.hdr != nullptr && (in->rel.hdr->sh_flags & SHF_GROUP) != 0))) {
        out->rel.hdr->sh_flags |= SHF_GROUP;
        put(static_cast<uint64_t>(out->rel.idx));
      }
      if (out->rela.hdr != nullptr &&
          (in_place || (in->rela.hdr != nullptr && (in->rela.hdr->sh_flags & SHF_GROUP) != 0))) {
        out->rela.hdr->sh_flags |= SHF_GROUP;
        put(static_cast<uint64_t>(out->rela.idx));
      }
      put(static_cast<uint64_t>(elf_section_data_of(s)->this_idx));
    }
    elt = elf_next_in_group(elt);
    if (elt == first)
      break;
  }
  // The flag word must land on the first word: a group whose size does not
  // match its members would be a corrupt section.
  if (overflow || pos != 4) {
    oxl_assert("elf", __LINE__);
    oxl_set_error(oxl_error_bad_value);
    *failedptr = true;
    return;
  }
  words.put(0, 4, (sec->flags & OXL_SEC_LINK_ONCE) != 0 ? GRP_COMDAT : 0);
}

// ---- Program headers ------------------------------------------------------------------------

namespace {

bool any_paddr(const oxl *ibfd)
{
  const unsigned int n = elf_elfheader(ibfd)->e_phnum;
  const elf_internal_phdr *phdrs = elf_tdata(ibfd)->phdr;
  for (unsigned int i = 0; i < n; i++)
    if (phdrs[i].p_paddr != 0)
      return true;
  return false;
}

bool in_input_segment(const asection *section, const elf_internal_phdr *segment)
{
  return section->section_data != nullptr &&
         _oxl_elf_section_in_segment(&elf_section_data_of(section)->this_hdr, section, segment, true, false);
}

// Whether the headers of the input lie in a segment.
bool holds_phdrs(const elf_internal_ehdr *iehdr, const elf_internal_phdr *segment)
{
  const oxl_vma start = iehdr->e_phoff;
  const oxl_vma end = start + static_cast<oxl_vma>(iehdr->e_phnum) * iehdr->e_phentsize;
  return segment->p_offset <= start && segment->p_offset + segment->p_filesz >= end;
}

bool copy_elf_program_header(oxl *ibfd, oxl *obfd)
{
  const elf_internal_ehdr *iehdr = elf_elfheader(ibfd);
  const unsigned int num_segments = iehdr->e_phnum;
  const bool paddr_valid = any_paddr(ibfd);
  elf_segment_map *map_first = nullptr;
  elf_segment_map **pointer_to_map = &map_first;
  bool phdr_included = false;

  const elf_internal_phdr *segment = elf_tdata(ibfd)->phdr;
  for (unsigned int i = 0; i < num_segments; i++, segment++) {
    unsigned int section_count = 0;
    asection *first_section = nullptr;
    for (asection *section = ibfd->sections; section != nullptr; section = section->next)
      if (in_input_segment(section, segment)) {
        if (first_section == nullptr)
          first_section = section;
        section_count++;
      }

    elf_segment_map *map = _oxl_elf_new_segment_map(obfd, section_count);
    if (map == nullptr)
      return false;
    map->p_type = segment->p_type;
    map->p_flags = segment->p_flags;
    map->p_flags_valid = 1;
    map->p_paddr = segment->p_paddr;
    map->p_paddr_valid = paddr_valid;
    map->p_align = segment->p_align;
    map->p_align_valid = 1;
    map->p_vaddr_offset = 0;
    if (map->p_type == PT_ZUN_RELRO || map->p_type == PT_ZUN_STACK) {
      // Their sizes mean something of their own: they are kept.
      map->p_size = segment->p_memsz;
      map->p_size_valid = 1;
    }
    map->includes_filehdr = segment->p_offset == 0 && segment->p_filesz >= iehdr->e_ehsize;
    map->includes_phdrs = 0;
    if (!phdr_included || segment->p_type != PT_LOAD) {
      map->includes_phdrs = holds_phdrs(iehdr, segment);
      if (segment->p_type == PT_LOAD && map->includes_phdrs)
        phdr_included = true;
    }

    const asection *lowest_section = nullptr;
    oxl_vma lowest_offset = ~oxl_vma{0};
    bool no_contents = true;
    unsigned int isec = 0;
    for (asection *section = first_section; section != nullptr && isec < section_count; section = section->next) {
      if (!in_input_segment(section, segment))
        continue;
      const elf_internal_shdr *this_hdr = &elf_section_data_of(section)->this_hdr;
      map->sections[isec++] = oxl_output_section(section);
      if ((section->flags & OXL_SEC_ALLOC) == 0)
        continue;
      if (lowest_section == nullptr || section->lma < lowest_section->lma)
        lowest_section = section;
      if (this_hdr->sh_type != SHT_NOBITS) {
        no_contents = false;
        if (static_cast<oxl_vma>(this_hdr->sh_offset) < lowest_offset)
          lowest_offset = static_cast<oxl_vma>(this_hdr->sh_offset);
      }
      // A section whose load address disagrees with its place in the
      // segment makes the physical address the copy's to compute.
      const oxl_vma seg_off = (section->flags & OXL_SEC_LOAD) != 0
                                  ? static_cast<oxl_vma>(this_hdr->sh_offset) - segment->p_offset
                                  : this_hdr->sh_addr - segment->p_vaddr;
      if (section->lma - segment->p_paddr != seg_off)
        map->p_paddr_valid = 0;
    }
    // The room the headers and their padding take stays as it was.
    if (map->includes_filehdr && lowest_section != nullptr)
      map->header_size = no_contents ? segment->p_filesz : lowest_offset;

    if (section_count == 0)
      map->p_vaddr_offset = segment->p_vaddr;
    else if (!map->includes_filehdr && !map->includes_phdrs && map->p_paddr_valid)
      map->p_vaddr_offset = map->p_paddr - (lowest_section != nullptr ? lowest_section->lma : 0);
    map->count = section_count;
    *pointer_to_map = map;
    pointer_to_map = &map->next;
  }
  elf_seg_map(obfd) = map_first;
  return true;
}

// A segment's end: its start and the larger of its two sizes.
oxl_vma segment_end(const elf_internal_phdr *p, oxl_vma start)
{
  return start + std::max(p->p_memsz, p->p_filesz);
}

oxl_size_type rewrite_section_size(const asection *s, const elf_internal_phdr *p)
{
  return (s->flags & (OXL_SEC_HAS_CONTENTS | OXL_SEC_THREAD_LOCAL)) != OXL_SEC_THREAD_LOCAL || p->p_type == PT_TLS
             ? s->size
             : 0;
}

bool contained_by_vma(const asection *s, const elf_internal_phdr *p)
{
  return s->vma >= p->p_vaddr && s->vma + rewrite_section_size(s, p) <= segment_end(p, p->p_vaddr);
}

bool contained_by_lma(const asection *s, const elf_internal_phdr *p, oxl_vma base)
{
  const oxl_size_type size = rewrite_section_size(s, p);
  return s->lma >= base && s->lma + size >= s->lma && s->lma + size <= segment_end(p, base);
}

bool is_note(const elf_internal_phdr *p, const asection *s)
{
  return p->p_type == PT_NOTE && s->section_data != nullptr && elf_section_data_of(s)->this_hdr.sh_type == SHT_NOTE &&
         s->filepos >= 0 && static_cast<oxl_vma>(s->filepos) >= p->p_offset &&
         static_cast<oxl_vma>(s->filepos) + s->size <= p->p_offset + p->p_filesz;
}

bool is_corefile_note(const oxl *ibfd, const elf_internal_phdr *p, const asection *s)
{
  return is_note(p, s) && ibfd->format == OXL_FORMAT_CORE && s->vma == 0 && s->lma == 0;
}

bool section_in_input_segment(const asection *section, const elf_internal_phdr *segment)
{
  const bool within = segment->p_paddr != 0 ? contained_by_lma(section, segment, segment->p_paddr)
                                            : contained_by_vma(section, segment);
  if (!((within && (section->flags & OXL_SEC_ALLOC) != 0) || is_note(segment, section)))
    return false;
  if (segment->p_type == PT_ZUN_STACK)
    return false;
  if (segment->p_type == PT_TLS && (section->flags & OXL_SEC_THREAD_LOCAL) == 0)
    return false;
  if (segment->p_type != PT_LOAD && segment->p_type != PT_TLS && (section->flags & OXL_SEC_THREAD_LOCAL) != 0)
    return false;
  if (segment->p_type == PT_DYNAMIC && rewrite_section_size(section, segment) == 0 &&
      (segment->p_paddr != 0 ? segment->p_paddr == section->lma : segment->p_vaddr == section->vma) &&
      strcmp(section->name, ".dynamic") != 0)
    return false;
  return segment->p_type != PT_LOAD || !section->segment_mark;
}

oxl_vma align_power(oxl_vma addr, unsigned int power)
{
  const oxl_vma a = oxl_vma{1} << power;
  return (addr + a - 1) & ~(a - 1);
}

bool rewrite_elf_program_header(oxl *ibfd, oxl *obfd)
{
  const elf_backend_table *bed = get_elf_backend_data(obfd);
  const elf_internal_ehdr *iehdr = elf_elfheader(ibfd);
  const unsigned int num_segments = iehdr->e_phnum;
  const oxl_vma maxpagesize = elf_maxpagesize(obfd) != 0 ? elf_maxpagesize(obfd) : 1;
  elf_internal_phdr *phdrs = elf_tdata(ibfd)->phdr;
  elf_segment_map *map_first = nullptr;
  elf_segment_map **pointer_to_map = &map_first;
  bool phdr_included = false;
  elf_segment_map *phdr_adjust_seg = nullptr;
  unsigned int phdr_adjust_num = 0;

  for (asection *section = ibfd->sections; section != nullptr; section = section->next)
    section->segment_mark = 0;
  const bool p_paddr_valid = any_paddr(ibfd);

  // First pass: a PT_INTERP without addresses takes its section's, the
  // read-only-after-relocation segment goes (a rebuild cannot keep it
  // right), and overlapping loadable segments are merged.
  for (unsigned int i = 0; i < num_segments; i++) {
    elf_internal_phdr *segment = &phdrs[i];
    if (segment->p_type == PT_INTERP && segment->p_vaddr == 0 && segment->p_paddr == 0 && segment->p_memsz == 0 &&
        segment->p_filesz > 0)
      for (asection *section = ibfd->sections; section != nullptr; section = section->next)
        if ((section->flags & OXL_SEC_HAS_CONTENTS) != 0 && section->size > 0 && section->filepos >= 0 &&
            static_cast<oxl_vma>(section->filepos) >= segment->p_offset &&
            static_cast<oxl_vma>(section->filepos) + section->size <= segment->p_offset + segment->p_filesz) {
          segment->p_vaddr = section->vma;
          break;
        }
    if (segment->p_type != PT_LOAD) {
      if (segment->p_type == PT_ZUN_RELRO)
        segment->p_type = PT_NULL;
      continue;
    }
    for (unsigned int j = 0; j < i; j++) {
      elf_internal_phdr *segment2 = &phdrs[j];
      if (segment2->p_type != PT_LOAD)
        continue;
      auto after = [](const elf_internal_phdr *a, const elf_internal_phdr *b, bool physical) {
        return physical ? a->p_paddr >= segment_end(b, b->p_paddr) : a->p_vaddr >= segment_end(b, b->p_vaddr);
      };
      const bool overlaps = !(after(segment, segment2, false) || after(segment2, segment, false)) &&
                            !(after(segment, segment2, true) || after(segment2, segment, true));
      if (!overlaps)
        continue;
      if (segment2->p_vaddr < segment->p_vaddr) {
        const oxl_vma e1 = segment_end(segment, segment->p_vaddr), e2 = segment_end(segment2, segment2->p_vaddr);
        if (e1 > e2) {
          segment2->p_memsz += e1 - e2;
          segment2->p_filesz += e1 - e2;
        }
        segment->p_type = PT_NULL;
        // The merged segment may overlap earlier ones: start again.
        i = 0;
        break;
      }
      const oxl_vma e1 = segment_end(segment2, segment2->p_vaddr), e2 = segment_end(segment, segment->p_vaddr);
      if (e1 > e2) {
        segment->p_memsz += e1 - e2;
        segment->p_filesz += e1 - e2;
      }
      segment2->p_type = PT_NULL;
    }
  }

  // Second pass: each segment's sections, in one or more entries.
  for (unsigned int i = 0; i < num_segments; i++) {
    const elf_internal_phdr *segment = &phdrs[i];
    if (segment->p_type == PT_NULL)
      continue;
    asection *first_section = nullptr;
    unsigned int section_count = 0;
    for (asection *section = ibfd->sections; section != nullptr; section = section->next)
      if (section_in_input_segment(section, segment)) {
        if (first_section == nullptr)
          first_section = section;
        if (oxl_output_section(section) != nullptr)
          ++section_count;
      }

    elf_segment_map *map = _oxl_elf_new_segment_map(obfd, section_count);
    if (map == nullptr)
      return false;
    map->p_type = segment->p_type;
    map->p_flags = segment->p_flags;
    map->p_flags_valid = 1;
    if (first_section == nullptr || oxl_output_section(first_section) != nullptr) {
      map->p_paddr = segment->p_paddr;
      map->p_paddr_valid = p_paddr_valid;
    }
    map->includes_filehdr = segment->p_offset == 0 && segment->p_filesz >= iehdr->e_ehsize;
    map->includes_phdrs = 0;
    if (!phdr_included || segment->p_type != PT_LOAD) {
      map->includes_phdrs = holds_phdrs(iehdr, segment);
      if (segment->p_type == PT_LOAD && map->includes_phdrs)
        phdr_included = true;
    }

    if (section_count == 0) {
      if (segment->p_type == PT_LOAD && (segment->p_filesz > 0 || segment->p_memsz == 0))
        _oxl_error_handler("%pB: warning: empty loadable segment detected at vaddr=%#lx, is this intentional?", ibfd,
                           static_cast<unsigned long>(segment->p_vaddr));
      map->p_vaddr_offset = segment->p_vaddr;
      map->count = 0;
      *pointer_to_map = map;
      pointer_to_map = &map->next;
      continue;
    }

    const oxl_vma headers = (map->includes_filehdr ? iehdr->e_ehsize : 0) +
                            (map->includes_phdrs ? static_cast<oxl_vma>(iehdr->e_phnum) * iehdr->e_phentsize : 0);
    std::vector<asection *> sections;
    sections.reserve(section_count);
    unsigned int isec = 0;
    asection *matching_lma = nullptr, *suggested_lma = nullptr;
    for (asection *section = first_section; section != nullptr && sections.size() < section_count;
         section = section->next) {
      if (!section_in_input_segment(section, segment) || oxl_output_section(section) == nullptr)
        continue;
      asection *output_section = oxl_output_section(section);
      sections.push_back(section);
      // Physical addresses of 0 throughout: the first section's place
      // says where the segment starts.
      if (!p_paddr_valid && segment->p_vaddr != 0 && !bed->zero_p_paddr && isec == 0 && output_section->lma != 0 &&
          align_power(segment->p_vaddr + headers, output_section->alignment_power) == output_section->vma)
        map->p_paddr = segment->p_vaddr;
      if (contained_by_lma(output_section, segment, map->p_paddr) || is_corefile_note(ibfd, segment, section) ||
          (bed->zero_p_paddr && contained_by_vma(output_section, segment))) {
        if (matching_lma == nullptr || output_section->lma < matching_lma->lma)
          matching_lma = output_section;
        map->sections[isec++] = output_section;
      } else if (suggested_lma == nullptr) {
        suggested_lma = output_section;
      }
    }

    if (isec == section_count) {
      // Every section still fits: the segment stays as it was.
      map->count = section_count;
      *pointer_to_map = map;
      pointer_to_map = &map->next;
      if (p_paddr_valid && !bed->zero_p_paddr && matching_lma->lma != map->p_paddr && !map->includes_filehdr &&
          !map->includes_phdrs)
        map->p_vaddr_offset = map->p_paddr - matching_lma->lma;
      continue;
    }

    // Moved sections: the segment starts at the lowest one that fits (or
    // the first), less the headers it holds.
    if (matching_lma == nullptr)
      matching_lma = suggested_lma;
    map->p_paddr = matching_lma->lma;
    if (map->includes_phdrs) {
      map->p_paddr -= static_cast<oxl_vma>(iehdr->e_phnum) * iehdr->e_phentsize;
      phdr_adjust_num = iehdr->e_phnum;
      phdr_adjust_seg = map;
    }
    if (map->includes_filehdr) {
      oxl_vma align = oxl_vma{1} << matching_lma->alignment_power;
      map->p_paddr -= iehdr->e_ehsize;
      if (segment->p_align != 0 && segment->p_align < align)
        align = segment->p_align;
      map->p_paddr &= ~(align - 1);
    }

    // Third pass: the sections that fit go to this entry, without gaps
    // that cross a page; the others start new entries of the same type.
    isec = 0;
    for (;;) {
      map->count = 0;
      suggested_lma = nullptr;
      for (asection *&section : sections) {
        if (section == nullptr)
          continue;
        asection *output_section = oxl_output_section(section);
        if (contained_by_lma(output_section, segment, map->p_paddr) || is_corefile_note(ibfd, segment, section)) {
          if (map->count == 0) {
            // The first section must start where the segment does; a
            // file that says otherwise cannot be copied this way.
            const oxl_vma hdrs = (map->includes_filehdr ? iehdr->e_ehsize : 0) +
                                 (map->includes_phdrs ? static_cast<oxl_vma>(iehdr->e_phnum) * iehdr->e_phentsize : 0);
            if (align_power(map->p_paddr + hdrs, output_section->alignment_power) != output_section->lma) {
              oxl_set_error(oxl_error_bad_value);
              return false;
            }
          } else {
            const asection *prev_sec = map->sections[map->count - 1];
            const oxl_vma prev_end = prev_sec->lma + prev_sec->size;
            if (((prev_end + maxpagesize - 1) & ~(maxpagesize - 1)) <
                    ((output_section->lma + maxpagesize - 1) & ~(maxpagesize - 1)) ||
                prev_end > output_section->lma) {
              if (suggested_lma == nullptr)
                suggested_lma = output_section;
              continue;
            }
          }
          map->sections[map->count++] = output_section;
          ++isec;
          if (segment->p_type == PT_LOAD)
            section->segment_mark = 1;
          section = nullptr;
        } else if (suggested_lma == nullptr) {
          suggested_lma = output_section;
        }
      }
      if (map->count == 0) {
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      *pointer_to_map = map;
      pointer_to_map = &map->next;
      if (isec >= section_count)
        break;
      if (suggested_lma == nullptr) {
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      map = _oxl_elf_new_segment_map(obfd, section_count);
      if (map == nullptr)
        return false;
      map->p_type = segment->p_type;
      map->p_flags = segment->p_flags;
      map->p_flags_valid = 1;
      map->p_paddr = suggested_lma->lma;
      map->p_paddr_valid = p_paddr_valid;
    }
  }
  elf_seg_map(obfd) = map_first;

  // The program headers were counted as the input had them.
  if (phdr_adjust_seg != nullptr) {
    unsigned int count = 0;
    for (elf_segment_map *m = map_first; m != nullptr; m = m->next)
      count++;
    if (count > phdr_adjust_num)
      phdr_adjust_seg->p_paddr -= static_cast<oxl_vma>(count - phdr_adjust_num) * iehdr->e_phentsize;
    for (elf_segment_map *m = map_first; m != nullptr; m = m->next)
      if (m->p_type == PT_PHDR) {
        m->p_paddr = phdr_adjust_seg->p_paddr + (phdr_adjust_seg->includes_filehdr ? iehdr->e_ehsize : 0);
        break;
      }
  }
  return true;
}

// Whether the sections of the input's segments come through unchanged.
bool segments_unchanged(oxl *ibfd, oxl *obfd)
{
  for (asection *s = obfd->sections; s != nullptr; s = s->next)
    s->segment_mark = 0;
  const unsigned int num_segments = elf_elfheader(ibfd)->e_phnum;
  const elf_internal_phdr *segment = elf_tdata(ibfd)->phdr;
  for (unsigned int i = 0; i < num_segments; i++, segment++) {
    if (segment->p_paddr == 0 && segment->p_memsz == 0 &&
        (segment->p_type == PT_INTERP || segment->p_type == PT_DYNAMIC))
      return false;
    for (asection *section = ibfd->sections; section != nullptr; section = section->next) {
      asection *osec = oxl_output_section(section);
      if (osec != nullptr && osec->owner == obfd)
        osec->segment_mark = 1;
      if (!in_input_segment(section, segment))
        continue;
      if (osec == nullptr || section->flags != osec->flags || section->lma != osec->lma || section->vma != osec->vma ||
          section->size != osec->size || oxl_section_rawsize(section) != oxl_section_rawsize(osec) ||
          section->alignment_power != osec->alignment_power)
        return false;
    }
  }
  bool all_from_input = true;
  for (asection *s = obfd->sections; s != nullptr; s = s->next) {
    if (!s->segment_mark)
      all_from_input = false;
    s->segment_mark = 0;
  }
  return all_from_input;
}

}  // namespace

bool _oxl_elf_copy_private_header_data(oxl *ibfd, oxl *obfd)
{
  if (!both_elf(ibfd, obfd))
    return true;
  elf_object_data *ot = elf_tdata(obfd);
  if (ot->o == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (elf_seg_map(obfd) == nullptr && elf_tdata(ibfd)->phdr != nullptr && elf_elfheader(ibfd)->e_phnum != 0) {
    const bool same_target = ibfd->target == obfd->target;
    if (same_target && !get_elf_backend_data(obfd)->zero_p_paddr && segments_unchanged(ibfd, obfd)) {
      if (!copy_elf_program_header(ibfd, obfd))
        return false;
    } else {
      if (same_target) {
        // The rebuilt segments keep the input's page size: this output's
        // alone, not every later one's of the target.  An alignment that
        // is not a power of two is no page size.
        oxl_vma maxpagesize = 0;
        const unsigned int n = elf_elfheader(ibfd)->e_phnum;
        const elf_internal_phdr *segment = elf_tdata(ibfd)->phdr;
        for (unsigned int i = 0; i < n; i++, segment++)
          if (segment->p_type == PT_LOAD && maxpagesize < segment->p_align) {
            if (segment->p_align > (oxl_vma{1} << 62))
              _oxl_error_handler("%pB: warning: segment alignment of %#lx is too large", ibfd,
                                 static_cast<unsigned long>(segment->p_align));
            else if ((segment->p_align & (segment->p_align - 1)) == 0)
              maxpagesize = segment->p_align;
          }
        if (maxpagesize != 0 && maxpagesize != get_elf_backend_data(obfd)->maxpagesize)
          elf_tdata(obfd)->o->maxpagesize = maxpagesize;
      }
      if (!rewrite_elf_program_header(ibfd, obfd))
        return false;
    }
  }
  return _oxl_elf_fixup_group_sections(ibfd, nullptr);
}
