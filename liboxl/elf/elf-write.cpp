// The ELF writer: section headers, numbering and the file layout of an
// output handle, and the writing of its contents and headers.
//
// An output is laid out once, on its first section contents or at close:
//   1. the ELF header is prepared and every generic section gets a header
//      (elf_fake_sections), with REL or RELA headers for its relocations;
//   2. headers are numbered: groups first, then each section followed by
//      its relocation sections, then .symtab (.symtab_shndx beyond 65278
//      sections), .strtab and .shstrtab; links between headers are set;
//   3. without a link, the symbol table and the group contents are built;
//   4. file offsets: a relocatable object places its sections one after
//      the other; an executable, shared object or core file places them by
//      segments (elf-layout.cpp).  Relocation sections, compressed
//      sections and the tables stay at offset all ones until the file is
//      written, when their sizes are known;
// and at close the relocations, the remaining positions, the in-memory
// contents, the name table and the headers are written.  Names stay
// indices of the section-name builder until the headers are written.

#include "elf-private.h"
#include "elf-write.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

elf_output_data *out(const oxl *abfd)
{
  return elf_tdata(abfd)->o;
}
elf_strtab_hash *shstrtab(const oxl *abfd)
{
  return out(abfd)->strtab_ptr;
}

// Adds a header's name to the section-name builder.
bool add_name(oxl *abfd, elf_internal_shdr *hdr, const char *name)
{
  const size_t idx = _oxl_elf_strtab_add(shstrtab(abfd), name, false);
  if (idx == ELF_STRTAB_FAILED)
    return false;
  hdr->sh_name = static_cast<unsigned int>(idx);
  return true;
}

bool is_exec_or_dynamic(const oxl *abfd)
{
  return (abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0;
}

bool prep_headers(oxl *abfd)
{
  elf_internal_ehdr *i_ehdrp = elf_elfheader(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_strtab_hash *tab = _oxl_elf_strtab_init();
  if (tab == nullptr)
    return false;
  // A layout tried again after a failure starts a fresh table.
  _oxl_elf_strtab_free(out(abfd)->strtab_ptr);
  out(abfd)->strtab_ptr = tab;

  i_ehdrp->e_ident[EI_MAG0] = ELFMAG0;
  i_ehdrp->e_ident[EI_MAG1] = ELFMAG1;
  i_ehdrp->e_ident[EI_MAG2] = ELFMAG2;
  i_ehdrp->e_ident[EI_MAG3] = ELFMAG3;
  i_ehdrp->e_ident[EI_CLASS] = bed->s->elfclass;
  i_ehdrp->e_ident[EI_DATA] = oxl_big_endian(abfd) ? ELFDATA2MSB : ELFDATA2LSB;
  i_ehdrp->e_ident[EI_VERSION] = bed->s->ev_current;

  if ((abfd->flags & OXL_FILE_DYNAMIC) != 0)
    i_ehdrp->e_type = ET_DYN;
  else if ((abfd->flags & OXL_FILE_EXEC) != 0)
    i_ehdrp->e_type = ET_EXEC;
  else if (abfd->format == OXL_FORMAT_CORE)
    i_ehdrp->e_type = ET_CORE;
  else
    i_ehdrp->e_type = ET_REL;

  i_ehdrp->e_machine =
      oxl_get_arch(abfd) == OXL_ARCH_UNKNOWN ? EM_NONE : static_cast<unsigned short>(bed->elf_machine_code);
  i_ehdrp->e_version = bed->s->ev_current;
  i_ehdrp->e_ehsize = bed->s->sizeof_ehdr;
  i_ehdrp->e_entry = abfd->start_address;
  i_ehdrp->e_phoff = 0;
  i_ehdrp->e_phentsize = 0;
  i_ehdrp->e_phnum = 0;
  i_ehdrp->e_shentsize = bed->s->sizeof_shdr;

  elf_object_data *t = elf_tdata(abfd);
  return add_name(abfd, &t->symtab_hdr, ".symtab") && add_name(abfd, &t->strtab_hdr, ".strtab") &&
         add_name(abfd, &t->shstrtab_hdr, ".shstrtab");
}

// A section that a link threw away (and that is not just a place holder).
bool discarded_section(const asection *sec)
{
  const asection *osec = oxl_output_section(sec);
  return !oxl_is_abs_section(sec) && osec != nullptr && oxl_is_abs_section(osec) &&
         sec->sec_info_type != SEC_INFO_TYPE_MERGE && sec->sec_info_type != SEC_INFO_TYPE_JUST_SYMS;
}

// The section of the same group kept in place of a discarded one of the
// same size.
asection *kept_section(asection *sec)
{
  asection *kept = oxl_section_link(sec)->kept_section;
  if (kept == nullptr || discarded_section(kept) || kept->size != sec->size)
    return nullptr;
  return kept;
}

// The section a header of an output links to: a section of the output
// itself, or the output section of another file's section.
asection *linked_output(oxl *abfd, asection *s)
{
  return s->owner == abfd ? s : oxl_output_section(s);
}

// Numbers the headers of the output and sets the links between them.
bool assign_section_numbers(oxl *abfd, oxl_link_info *link_info)
{
  elf_object_data *t = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  unsigned int section_number = 1;
  _oxl_elf_strtab_clear_all_refs(shstrtab(abfd));

  // Groups first, so that their members follow them.
  if (link_info == nullptr || !link_info->resolve_section_groups) {
    uint64_t reloc_count = 0;
    for (asection *sec = abfd->sections, *next; sec != nullptr; sec = next) {
      next = sec->next;
      elf_section_data *d = elf_section_data_of(sec);
      if (d->this_hdr.sh_type == SHT_GROUP) {
        if ((sec->flags & OXL_SEC_LINKER_CREATED) != 0 || ((sec->flags & OXL_SEC_EXCLUDE) != 0 && sec->size == 0)) {
          // A group made by the link is not written, nor one that a copy
          // left without members (it would be an invalid group).
          if (sec->prev != nullptr)
            sec->prev->next = sec->next;
          else
            abfd->sections = sec->next;
          if (sec->next != nullptr)
            sec->next->prev = sec->prev;
          else
            abfd->section_last = sec->prev;
          abfd->section_count--;
        } else {
          d->this_idx = static_cast<int>(section_number++);
        }
      }
      reloc_count += sec->reloc_count;
    }
    if (reloc_count == 0)
      abfd->flags &= ~OXL_FILE_HAS_RELOC;
  }

  for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
    elf_section_data *d = elf_section_data_of(sec);
    if (d->this_hdr.sh_type != SHT_GROUP)
      d->this_idx = static_cast<int>(section_number++);
    if (d->this_hdr.sh_name != ELF_NAME_LATER)
      _oxl_elf_strtab_addref(shstrtab(abfd), d->this_hdr.sh_name);
    for (elf_reloc_data *r : {&elf_section_link(d)->rel, &elf_section_link(d)->rela}) {
      if (r->hdr != nullptr) {
        r->idx = static_cast<int>(section_number++);
        if (r->hdr->sh_name != ELF_NAME_LATER)
          _oxl_elf_strtab_addref(shstrtab(abfd), r->hdr->sh_name);
      } else {
        r->idx = 0;
      }
    }
  }

  const bool need_symtab =
      abfd->symcount > 0 ||
      (link_info == nullptr &&
       (abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC | OXL_FILE_HAS_RELOC)) == OXL_FILE_HAS_RELOC);
  if (need_symtab) {
    t->symtab_section = section_number++;
    _oxl_elf_strtab_addref(shstrtab(abfd), t->symtab_hdr.sh_name);
    if (section_number > ELF_FILE_SHN_LORESERVE - 2) {
      // Symbols of sections beyond the 16-bit indices need the table of
      // their full indices.
      if (t->symtab_shndx_list != nullptr) {
        oxl_assert("elf", __LINE__);
        return false;
      }
      auto *entry = static_cast<elf_section_list *>(oxl_zalloc(abfd, sizeof(elf_section_list)));
      if (entry == nullptr)
        return false;
      entry->ndx = section_number++;
      t->symtab_shndx_list = entry;
      if (!add_name(abfd, &entry->hdr, ".symtab_shndx"))
        return false;
    }
    out(abfd)->strtab_section = section_number++;
    _oxl_elf_strtab_addref(shstrtab(abfd), t->strtab_hdr.sh_name);
  }
  out(abfd)->shstrtab_section = section_number++;
  _oxl_elf_strtab_addref(shstrtab(abfd), t->shstrtab_hdr.sh_name);
  elf_elfheader(abfd)->e_shstrndx = out(abfd)->shstrtab_section;

  if (section_number >= SHN_LORESERVE) {
    _oxl_error_handler("%pB: too many sections: %u", abfd, section_number);
    return false;
  }
  t->num_elf_sections = section_number;
  elf_elfheader(abfd)->e_shnum = section_number;

  auto **i_shdrp = static_cast<elf_internal_shdr **>(oxl_zalloc2(abfd, section_number, sizeof(elf_internal_shdr *)));
  if (i_shdrp == nullptr)
    return false;
  i_shdrp[0] = static_cast<elf_internal_shdr *>(oxl_zalloc(abfd, sizeof(elf_internal_shdr)));
  if (i_shdrp[0] == nullptr) {
    oxl_release(abfd, i_shdrp);
    return false;
  }
  t->elf_sect_ptr = i_shdrp;

  i_shdrp[out(abfd)->shstrtab_section] = &t->shstrtab_hdr;
  if (need_symtab) {
    i_shdrp[t->symtab_section] = &t->symtab_hdr;
    // The extended-index table has a slot whenever it was numbered, so
    // that no header slot is ever left empty.
    if (elf_section_list *entry = t->symtab_shndx_list; entry != nullptr) {
      i_shdrp[entry->ndx] = &entry->hdr;
      entry->hdr.sh_link = t->symtab_section;
    }
    i_shdrp[out(abfd)->strtab_section] = &t->strtab_hdr;
    t->symtab_hdr.sh_link = out(abfd)->strtab_section;
  }

  for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
    elf_section_data *d = elf_section_data_of(sec);
    i_shdrp[d->this_idx] = &d->this_hdr;
    for (elf_reloc_data *r : {&elf_section_link(d)->rel, &elf_section_link(d)->rela}) {
      if (r->idx == 0)
        continue;
      i_shdrp[r->idx] = r->hdr;
      // Every relocation section links to the symbol table and names the
      // section its relocations apply to.
      r->hdr->sh_link = t->symtab_section;
      r->hdr->sh_info = static_cast<unsigned int>(d->this_idx);
      r->hdr->sh_flags |= SHF_INFO_LINK;
    }

    if ((d->this_hdr.sh_flags & SHF_LINK_ORDER) != 0) {
      asection *s = elf_section_link(d)->linked_to;
      if (s != nullptr) {
        if (link_info != nullptr) {
          if (discarded_section(s)) {
            _oxl_error_handler("%pB: sh_link of section `%pA' points to discarded section `%pA' of `%pB'", abfd, sec,
                               s, s->owner);
            asection *kept = kept_section(s);
            if (kept == nullptr) {
              oxl_set_error(oxl_error_bad_value);
              return false;
            }
            s = kept;
          }
          s = linked_output(abfd, s);
          OXL_ASSERT(s != nullptr);
        } else {
          asection *o = linked_output(abfd, s);
          if (o == nullptr) {
            _oxl_error_handler("%pB: sh_link of section `%pA' points to removed section `%pA' of `%pB'", abfd, sec, s,
                               s->owner);
            oxl_set_error(oxl_error_bad_value);
            return false;
          }
          s = o;
        }
        if (s != nullptr && s->section_data != nullptr)
          d->this_hdr.sh_link = static_cast<unsigned int>(elf_section_data_of(s)->this_idx);
      } else {
        bed->link_order_error_handler("%pB: warning: sh_link not set for section `%pA'", abfd, sec);
      }
    }

    auto index_of = [&](const char *name) -> int {
      asection *s = oxl_get_section_by_name(abfd, name);
      return s != nullptr && s->section_data != nullptr ? elf_section_data_of(s)->this_idx : -1;
    };
    auto link_to = [&](const char *name) {
      const int idx = index_of(name);
      if (idx >= 0)
        d->this_hdr.sh_link = static_cast<unsigned int>(idx);
    };
    switch (d->this_hdr.sh_type) {
    case SHT_REL:
    case SHT_RELA: {
      // A relocation section the output has as a section of its own (a
      // dynamic one): its symbols are the dynamic ones.
      link_to(".dynsym");
      const char *prefix = d->this_hdr.sh_type == SHT_RELA ? ".rela" : ".rel";
      const size_t plen = strlen(prefix);
      if (strncmp(sec->name, prefix, plen) == 0) {
        oxl *owner = sec->owner != nullptr ? sec->owner : abfd;
        asection *s = get_elf_backend_data(owner)->get_reloc_section(owner, sec->name + plen);
        if (s != nullptr && s->section_data != nullptr) {
          d->this_hdr.sh_info = static_cast<unsigned int>(elf_section_data_of(s)->this_idx);
          d->this_hdr.sh_flags |= SHF_INFO_LINK;
        }
      }
      break;
    }
    case SHT_STRTAB: {
      // ".stab" and its ".stabstr": the stabs section links to its strings.
      const size_t len = strlen(sec->name);
      if (strncmp(sec->name, ".stab", 5) == 0 && len > 3 && strcmp(sec->name + len - 3, "str") == 0) {
        std::string stab(sec->name, len - 3);
        asection *s = oxl_get_section_by_name(abfd, stab.c_str());
        if (s != nullptr && s->section_data != nullptr) {
          elf_internal_shdr &h = elf_section_data_of(s)->this_hdr;
          h.sh_link = static_cast<unsigned int>(d->this_idx);
          if (h.sh_entsize == 0)
            h.sh_entsize = 4 + 2 * bed->s->arch_size / 8;
        }
      }
      break;
    }
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_ZUN_verneed:
    case SHT_ZUN_verdef:
      link_to(".dynstr");
      break;
    case SHT_ZUN_LIBLIST:
      link_to((sec->flags & OXL_SEC_ALLOC) != 0 ? ".dynstr" : ".zun.libstr");
      break;
    case SHT_HASH:
    case SHT_ZUN_HASH:
    case SHT_ZUN_versym:
      link_to(".dynsym");
      break;
    case SHT_GROUP:
      d->this_hdr.sh_link = t->symtab_section;
      break;
    default:
      break;
    }
  }
  return true;
}

}  // namespace

bool _oxl_elf_placed_later(oxl *abfd, unsigned int i, const elf_internal_shdr *hdr)
{
  const elf_object_data *t = elf_tdata(abfd);
  return ((hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) && hdr->oxl_section == nullptr) ||
         (hdr->oxl_section != nullptr && (hdr->oxl_section->flags & OXL_SEC_ELF_COMPRESS) != 0) ||
         (t->symtab_section != 0 && i == t->symtab_section) ||
         (t->symtab_shndx_list != nullptr && i == t->symtab_shndx_list->ndx) ||
         (out(abfd)->strtab_section != 0 && i == out(abfd)->strtab_section) || i == out(abfd)->shstrtab_section;
}

// ---- Section headers ----------------------------------------------------------------------

bool _oxl_elf_set_reloc_sh_name(oxl *abfd, elf_internal_shdr *rel_hdr, const char *sec_name, bool use_rela_p)
{
  const char *prefix = use_rela_p ? ".rela" : ".rel";
  const size_t plen = strlen(prefix), len = strlen(sec_name);
  auto *name = static_cast<char *>(oxl_alloc(abfd, plen + len + 1));
  if (name == nullptr)
    return false;
  memcpy(name, prefix, plen);
  memcpy(name + plen, sec_name, len + 1);
  return add_name(abfd, rel_hdr, name);
}

bool _oxl_elf_init_reloc_shdr(oxl *abfd, elf_reloc_data *reldata, const char *sec_name, bool use_rela_p,
                              bool delay_st_name_p)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  OXL_ASSERT(reldata->hdr == nullptr);
  auto *rel_hdr = static_cast<elf_internal_shdr *>(oxl_zalloc(abfd, sizeof(elf_internal_shdr)));
  if (rel_hdr == nullptr)
    return false;
  reldata->hdr = rel_hdr;
  if (delay_st_name_p)
    rel_hdr->sh_name = ELF_NAME_LATER;
  else if (!_oxl_elf_set_reloc_sh_name(abfd, rel_hdr, sec_name, use_rela_p))
    return false;
  rel_hdr->sh_type = use_rela_p ? SHT_RELA : SHT_REL;
  rel_hdr->sh_entsize = use_rela_p ? bed->s->sizeof_rela : bed->s->sizeof_rel;
  rel_hdr->sh_addralign = oxl_vma{1} << bed->s->log_file_align;
  return true;
}

void elf_fake_sections(oxl *abfd, asection *asect, void *fsarg)
{
  auto *arg = static_cast<elf_fake_sections_arg *>(fsarg);
  if (arg->failed)
    return;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  oxl_link_info *link_info = arg->link_info;
  elf_section_data *esd = elf_section_data_of(asect);
  elf_internal_shdr *this_hdr = &esd->this_hdr;

  // The name: debugging sections that a link compresses get theirs once
  // their final form is known.
  bool delay_st_name_p = false;
  const char *name = asect->name;
  if (link_info != nullptr && link_info->compress_debug && (asect->flags & OXL_SEC_DEBUGGING) != 0 &&
      strlen(name) > 6 && name[1] == 'd' && name[6] == '_') {
    asect->flags |= OXL_SEC_ELF_COMPRESS;
    delay_st_name_p = true;
  } else if (link_info == nullptr && (asect->flags & OXL_SEC_ELF_RENAME) != 0) {
    char *new_name = nullptr;
    if ((abfd->flags & (OXL_FILE_DECOMPRESS | OXL_FILE_COMPRESS_ELF_HEADER)) != 0) {
      if (name[1] == 'z')
        new_name = convert_zdebug_to_debug(abfd, name);
      else
        new_name = const_cast<char *>(name);
    } else if (asect->compress_status == SECTION_COMPRESSED_HELD) {
      OXL_ASSERT(name[1] != 'z');
      new_name = convert_debug_to_zdebug(abfd, name);
    } else {
      new_name = const_cast<char *>(name);
    }
    if (new_name == nullptr) {
      arg->failed = true;
      return;
    }
    asect->name = name = new_name;
  }
  if (delay_st_name_p)
    this_hdr->sh_name = ELF_NAME_LATER;
  else if (!add_name(abfd, this_hdr, name)) {
    arg->failed = true;
    return;
  }

  this_hdr->sh_addr = (asect->flags & OXL_SEC_ALLOC) != 0 || asect->user_set_vma ? asect->vma : 0;
  this_hdr->sh_offset = 0;
  this_hdr->sh_size = asect->size;
  this_hdr->sh_link = 0;
  if (asect->alignment_power >= 63) {
    _oxl_error_handler("%pB: error: alignment power %d of section `%pA' is too big", abfd,
                       static_cast<int>(asect->alignment_power), asect);
    arg->failed = true;
    return;
  }
  this_hdr->sh_addralign = oxl_vma{1} << asect->alignment_power;
  this_hdr->oxl_section = asect;
  this_hdr->contents = nullptr;

  unsigned int sh_type;
  if ((asect->flags & OXL_SEC_GROUP) != 0)
    sh_type = SHT_GROUP;
  else
    sh_type = oxl_elf_get_default_section_type(asect->flags);
  if (this_hdr->sh_type == SHT_NULL) {
    this_hdr->sh_type = sh_type;
  } else if (this_hdr->sh_type == SHT_NOBITS && sh_type == SHT_PROGBITS && (asect->flags & OXL_SEC_ALLOC) != 0) {
    _oxl_error_handler("warning: section `%pA' type changed to PROGBITS", asect);
    this_hdr->sh_type = sh_type;
  }

  switch (this_hdr->sh_type) {
  case SHT_INIT_ARRAY:
  case SHT_FINI_ARRAY:
  case SHT_PREINIT_ARRAY:
    this_hdr->sh_entsize = bed->s->arch_size / 8;
    break;
  case SHT_HASH:
    this_hdr->sh_entsize = bed->s->sizeof_hash_entry;
    break;
  case SHT_DYNSYM:
    this_hdr->sh_entsize = bed->s->sizeof_sym;
    break;
  case SHT_DYNAMIC:
    this_hdr->sh_entsize = bed->s->sizeof_dyn;
    break;
  case SHT_RELA:
    if (bed->may_use_rela)
      this_hdr->sh_entsize = bed->s->sizeof_rela;
    break;
  case SHT_REL:
    if (bed->may_use_rel)
      this_hdr->sh_entsize = bed->s->sizeof_rel;
    break;
  case SHT_ZUN_versym:
    this_hdr->sh_entsize = sizeof(elf_external_versym);
    break;
  case SHT_ZUN_verdef:
  case SHT_ZUN_verneed: {
    this_hdr->sh_entsize = 0;
    const unsigned int count =
        this_hdr->sh_type == SHT_ZUN_verdef ? elf_tdata(abfd)->cverdefs : elf_tdata(abfd)->cverrefs;
    if (this_hdr->sh_info == 0)
      this_hdr->sh_info = count;
    else
      OXL_ASSERT(count == 0 || this_hdr->sh_info == count);
    break;
  }
  case SHT_GROUP:
    this_hdr->sh_entsize = 4;
    break;
  case SHT_ZUN_HASH:
    this_hdr->sh_entsize = bed->s->arch_size == 64 ? 0 : 4;
    break;
  default:
    break;
  }

  if ((asect->flags & OXL_SEC_ALLOC) != 0)
    this_hdr->sh_flags |= SHF_ALLOC;
  if ((asect->flags & OXL_SEC_READONLY) == 0)
    this_hdr->sh_flags |= SHF_WRITE;
  if ((asect->flags & OXL_SEC_CODE) != 0)
    this_hdr->sh_flags |= SHF_EXECINSTR;
  if ((asect->flags & OXL_SEC_MERGE) != 0) {
    this_hdr->sh_flags |= SHF_MERGE;
    this_hdr->sh_entsize = asect->entsize;
  }
  if ((asect->flags & OXL_SEC_STRINGS) != 0)
    this_hdr->sh_flags |= SHF_STRINGS;
  if ((asect->flags & OXL_SEC_GROUP) == 0 && elf_group_name(asect) != nullptr)
    this_hdr->sh_flags |= SHF_GROUP;
  if ((asect->flags & OXL_SEC_THREAD_LOCAL) != 0) {
    this_hdr->sh_flags |= SHF_TLS;
    if (asect->size == 0 && (asect->flags & OXL_SEC_HAS_CONTENTS) == 0) {
      // A .tbss of a link: its size is where its last piece ends.
      const oxl_link_order *o = oxl_section_link(asect)->map_tail.link_order;
      this_hdr->sh_size = 0;
      if (o != nullptr) {
        this_hdr->sh_size = o->offset + o->size;
        if (this_hdr->sh_size != 0)
          this_hdr->sh_type = SHT_NOBITS;
      }
    }
  }
  if ((asect->flags & (OXL_SEC_GROUP | OXL_SEC_EXCLUDE)) == OXL_SEC_EXCLUDE)
    this_hdr->sh_flags |= SHF_EXCLUDE;

  if ((asect->flags & OXL_SEC_RELOC) != 0) {
    // The relocation sections of the output section: those of each kind a
    // relocatable link counted, else one of the kind the section uses.
    if (link_info != nullptr && (oxl_link_relocatable(link_info) || link_info->emitrelocations) &&
        (elf_section_link(esd)->rel.count != 0 || elf_section_link(esd)->rela.count != 0)) {
      if (elf_section_link(esd)->rel.count != 0 && elf_section_link(esd)->rel.hdr == nullptr &&
          !_oxl_elf_init_reloc_shdr(abfd, &elf_section_link(esd)->rel, name, false, delay_st_name_p)) {
        arg->failed = true;
        return;
      }
      if (elf_section_link(esd)->rela.count != 0 && elf_section_link(esd)->rela.hdr == nullptr &&
          !_oxl_elf_init_reloc_shdr(abfd, &elf_section_link(esd)->rela, name, true, delay_st_name_p)) {
        arg->failed = true;
        return;
      }
    } else if (elf_section_link_data *link = elf_section_link(esd); !_oxl_elf_init_reloc_shdr(
                   abfd, asect->use_rela_p ? &link->rela : &link->rel, name, asect->use_rela_p, delay_st_name_p)) {
      arg->failed = true;
      return;
    }
  }

  if (bed->fake_sections != nullptr && !bed->fake_sections(abfd, this_hdr, asect))
    arg->failed = true;

  // A back end may not make a non-empty NOBITS section take file space.
  if (sh_type == SHT_NOBITS && asect->size != 0)
    this_hdr->sh_type = sh_type;
}

// ---- Layout ----------------------------------------------------------------------------------

file_ptr _oxl_elf_assign_file_position_for_section(elf_internal_shdr *hdr, file_ptr offset, bool align)
{
  if (align && hdr->sh_addralign > 1) {
    const uint64_t a = hdr->sh_addralign;
    const uint64_t off = static_cast<uint64_t>(offset);
    // A rounding that overflows lands nowhere.
    if (off > UINT64_MAX - (a - 1) || ((off + a - 1) & ~(a - 1)) > static_cast<uint64_t>(INT64_MAX))
      offset = ELF_OFFSET_LATER;
    else
      offset = static_cast<file_ptr>((off + a - 1) & ~(a - 1));
  }
  hdr->sh_offset = offset;
  if (hdr->oxl_section != nullptr)
    hdr->oxl_section->filepos = offset;
  if (hdr->sh_type != SHT_NOBITS && offset != ELF_OFFSET_LATER)
    offset += static_cast<file_ptr>(hdr->sh_size);
  return offset;
}

namespace {

// A section compressed on output collects its contents in memory.
bool collect_for_compression(oxl *abfd, elf_internal_shdr *hdr)
{
  if (hdr->oxl_section == nullptr || (hdr->oxl_section->flags & OXL_SEC_ELF_COMPRESS) == 0 ||
      hdr->contents != nullptr || hdr->sh_size == 0)
    return true;
  hdr->contents = static_cast<unsigned char *>(oxl_zalloc(abfd, hdr->sh_size));
  return hdr->contents != nullptr;
}

bool assign_file_positions_except_relocs(oxl *abfd, oxl_link_info *link_info)
{
  elf_object_data *t = elf_tdata(abfd);
  elf_internal_ehdr *i_ehdrp = elf_elfheader(abfd);
  if (!is_exec_or_dynamic(abfd) && abfd->format != OXL_FORMAT_CORE) {
    // A relocatable object: the sections one after the other, in index
    // order, right after the ELF header.
    file_ptr off = i_ehdrp->e_ehsize;
    elf_internal_shdr **i_shdrpp = elf_elfsections(abfd);
    for (unsigned int i = 1; i < t->num_elf_sections; i++) {
      elf_internal_shdr *hdr = i_shdrpp[i];
      if (_oxl_elf_placed_later(abfd, i, hdr)) {
        hdr->sh_offset = ELF_OFFSET_LATER;
        if (!collect_for_compression(abfd, hdr))
          return false;
      } else {
        off = _oxl_elf_assign_file_position_for_section(hdr, off, true);
        if (off == ELF_OFFSET_LATER) {
          oxl_set_error(oxl_error_file_too_big);
          return false;
        }
      }
    }
    t->o->next_file_pos = off;
    i_ehdrp->e_phoff = 0;
    i_ehdrp->e_phnum = 0;
    return true;
  }
  if (!_oxl_elf_lay_out_segments(abfd, link_info))
    return false;
  for (unsigned int i = 1; i < t->num_elf_sections; i++)
    if (!collect_for_compression(abfd, elf_elfsections(abfd)[i]))
      return false;
  return true;
}

}  // namespace

bool _oxl_elf_compute_section_file_positions(oxl *abfd, oxl_link_info *link_info)
{
  if (abfd->output_has_begun)
    return true;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_object_data *t = elf_tdata(abfd);
  if (t == nullptr || t->o == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (bed->begin_write_processing != nullptr)
    bed->begin_write_processing(abfd, link_info);
  if (!prep_headers(abfd))
    return false;
  if (bed->post_process_headers != nullptr && !bed->post_process_headers(abfd, link_info))
    return false;

  elf_fake_sections_arg fsargs{link_info, false};
  oxl_map_over_sections(abfd, elf_fake_sections, &fsargs);
  if (fsargs.failed)
    return false;
  if (!assign_section_numbers(abfd, link_info))
    return false;

  // A link writes its own symbol table.
  const bool need_symtab =
      link_info == nullptr &&
      (abfd->symcount > 0 ||
       (abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC | OXL_FILE_HAS_RELOC)) == OXL_FILE_HAS_RELOC);
  elf_strtab_hash *strtab = nullptr;
  if (need_symtab && !_oxl_elf_swap_out_syms(abfd, &strtab, !is_exec_or_dynamic(abfd)))
    return false;
  struct strtab_owner {
    elf_strtab_hash *&p;
    ~strtab_owner() { _oxl_elf_strtab_free(p); }
  } owns_strtab{strtab};

  if (link_info == nullptr) {
    bool failed = false;
    oxl_map_over_sections(abfd, oxl_elf_set_group_contents, &failed);
    if (failed)
      return false;
  }

  elf_internal_shdr *shstrtab_hdr = &t->shstrtab_hdr;
  shstrtab_hdr->sh_type = SHT_STRTAB;
  shstrtab_hdr->sh_flags = bed->elf_strtab_flags;
  shstrtab_hdr->sh_addr = 0;
  shstrtab_hdr->sh_entsize = 0;
  shstrtab_hdr->sh_link = 0;
  shstrtab_hdr->sh_info = 0;
  shstrtab_hdr->sh_addralign = 1;

  if (!assign_file_positions_except_relocs(abfd, link_info))
    return false;

  if (need_symtab) {
    file_ptr off = t->o->next_file_pos;
    off = _oxl_elf_assign_file_position_for_section(&t->symtab_hdr, off, true);
    if (t->symtab_shndx_list != nullptr && t->symtab_shndx_list->hdr.sh_size != 0)
      off = _oxl_elf_assign_file_position_for_section(&t->symtab_shndx_list->hdr, off, true);
    off = _oxl_elf_assign_file_position_for_section(&t->strtab_hdr, off, true);
    if (off == ELF_OFFSET_LATER) {
      oxl_set_error(oxl_error_file_too_big);
      return false;
    }
    t->o->next_file_pos = off;
    // The string table is complete: it is written now.
    if (oxl_seek(abfd, t->strtab_hdr.sh_offset, SEEK_SET) != 0 || !_oxl_elf_strtab_emit(abfd, strtab))
      return false;
  }
  abfd->output_has_begun = true;
  return true;
}

bool _oxl_elf_assign_file_positions_for_non_load(oxl *abfd)
{
  elf_object_data *t = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_internal_shdr **shdrpp = elf_elfsections(abfd);
  file_ptr off = t->o->next_file_pos;
  for (unsigned int i = 1; i < t->num_elf_sections; i++) {
    elf_internal_shdr *shdrp = shdrpp[i];
    if (shdrp->sh_offset != ELF_OFFSET_LATER)
      continue;
    asection *sec = shdrp->oxl_section;
    if ((shdrp->sh_type == SHT_REL || shdrp->sh_type == SHT_RELA) && sec == nullptr) {
      off = _oxl_elf_assign_file_position_for_section(shdrp, off, true);
    } else if (sec != nullptr && (sec->flags & OXL_SEC_ELF_COMPRESS) != 0) {
      // The collected contents go through the compressor, which takes a
      // heap copy (and keeps what it makes in the arena).
      if (shdrp->contents != nullptr && shdrp->sh_size != 0) {
        auto *heap = static_cast<oxl_byte *>(oxl_malloc(shdrp->sh_size));
        if (heap == nullptr)
          return false;
        memcpy(heap, shdrp->contents, static_cast<size_t>(shdrp->sh_size));
        sec->contents = nullptr;
        if (!oxl_compress_section(abfd, sec, heap)) {
          free(heap);
          return false;
        }
        if (sec->contents == heap) {
          // Nothing gained: the bytes stay as they were.
          free(heap);
          sec->contents = shdrp->contents;
        }
      }
      const char *name = sec->name;
      if (sec->compress_status == SECTION_COMPRESSED_HELD && (abfd->flags & OXL_FILE_COMPRESS_ELF_HEADER) == 0) {
        char *zname = convert_debug_to_zdebug(abfd, name);
        if (zname == nullptr)
          return false;
        sec->name = name = zname;
      }
      if (shdrp->sh_name != ELF_NAME_LATER)
        _oxl_abort(__FILE__, __LINE__, "_oxl_elf_assign_file_positions_for_non_load");
      if (!add_name(abfd, shdrp, name))
        return false;
      const elf_section_link_data *d = elf_section_link_peek(sec);
      if (d->rel.hdr != nullptr && !_oxl_elf_set_reloc_sh_name(abfd, d->rel.hdr, name, false))
        return false;
      if (d->rela.hdr != nullptr && !_oxl_elf_set_reloc_sh_name(abfd, d->rela.hdr, name, true))
        return false;
      shdrp->sh_size = sec->size;
      shdrp->contents = sec->contents;
      sec->contents = nullptr;
      off = _oxl_elf_assign_file_position_for_section(shdrp, off, true);
    }
  }

  // The names are all known: the section-name table is finished.
  _oxl_elf_strtab_finalize(shstrtab(abfd));
  t->shstrtab_hdr.sh_size = _oxl_elf_strtab_size(shstrtab(abfd));
  off = _oxl_elf_assign_file_position_for_section(&t->shstrtab_hdr, off, true);
  if (off == ELF_OFFSET_LATER) {
    oxl_set_error(oxl_error_file_too_big);
    return false;
  }
  const uint64_t align = uint64_t{1} << bed->s->log_file_align;
  off = static_cast<file_ptr>((static_cast<uint64_t>(off) + align - 1) & ~(align - 1));
  elf_elfheader(abfd)->e_shoff = static_cast<oxl_size_type>(off);
  off += static_cast<file_ptr>(elf_elfheader(abfd)->e_shnum) * elf_elfheader(abfd)->e_shentsize;
  t->o->next_file_pos = off;
  return true;
}

// ---- Writing --------------------------------------------------------------------------------

namespace {

// The headers of a handle read for update, at the places they were read
// from: the ELF header, the program headers and the section headers.
bool write_headers_in_place(oxl *abfd)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const elf_internal_ehdr *ehdr = elf_elfheader(abfd);
  const elf_internal_phdr *phdr = elf_tdata(abfd)->phdr;
  if (ehdr->e_phnum != 0 && phdr != nullptr &&
      (oxl_seek(abfd, static_cast<file_ptr>(ehdr->e_phoff), SEEK_SET) != 0 ||
       bed->s->write_out_phdrs(abfd, phdr, ehdr->e_phnum) != 0))
    return false;
  return bed->s->write_shdrs_and_ehdr(abfd);
}

}  // namespace

bool _oxl_elf_write_object_contents(oxl *abfd)
{
  // A handle opened for update that keeps the layout it was read with
  // (no section-name table of ours) is rewritten in place: its contents
  // went to their places when they were written, its headers go now.
  // Without a layout there is nothing to write, and saying so beats
  // reporting success for a file left as it was.
  if (abfd->direction == OXL_DIRECTION_BOTH && shstrtab(abfd) == nullptr) {
    if (!abfd->output_has_begun) {
      oxl_set_error(oxl_error_invalid_operation);
      return false;
    }
    return write_headers_in_place(abfd);
  }
  if (!abfd->output_has_begun && !_oxl_elf_compute_section_file_positions(abfd, nullptr))
    return false;
  elf_object_data *t = elf_tdata(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);

  bool failed = false;
  if (bed->s->write_relocs != nullptr)
    oxl_map_over_sections(abfd, bed->s->write_relocs, &failed);
  if (failed)
    return false;
  if (!_oxl_elf_assign_file_positions_for_non_load(abfd))
    return false;

  elf_internal_shdr **i_shdrp = elf_elfsections(abfd);
  for (unsigned int count = 1; count < t->num_elf_sections; count++) {
    elf_internal_shdr *hdr = i_shdrp[count];
    const oxl_size_type name = _oxl_elf_strtab_offset(shstrtab(abfd), hdr->sh_name);
    if (name == ELF_STRTAB_NO_OFFSET) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    hdr->sh_name = static_cast<unsigned int>(name);
    if (bed->section_processing != nullptr && !bed->section_processing(abfd, hdr))
      return false;
    if (hdr->contents != nullptr && hdr->sh_type != SHT_NOBITS) {
      const oxl_size_type amt = hdr->sh_size;
      if (oxl_seek(abfd, hdr->sh_offset, SEEK_SET) != 0 || oxl_bwrite(hdr->contents, amt, abfd) != amt)
        return false;
    }
  }

  if (oxl_seek(abfd, t->shstrtab_hdr.sh_offset, SEEK_SET) != 0 || !_oxl_elf_strtab_emit(abfd, shstrtab(abfd)))
    return false;

  if (bed->final_write_processing != nullptr && !bed->final_write_processing(abfd))
    return false;
  // A start address set once the contents had begun counts too.
  elf_elfheader(abfd)->e_entry = abfd->start_address;
  if (!bed->s->write_shdrs_and_ehdr(abfd))
    return false;
  if (t->o->build_id_writer != nullptr)
    return t->o->build_id_writer(abfd);
  return true;
}

bool _oxl_elf_write_corefile_contents(oxl *abfd)
{
  return _oxl_elf_write_object_contents(abfd);
}

bool _oxl_elf_set_section_contents(oxl *abfd, asection *section, const void *location, file_ptr offset,
                                   oxl_size_type count)
{
  if (!abfd->output_has_begun && !_oxl_elf_compute_section_file_positions(abfd, nullptr))
    return false;
  elf_internal_shdr *hdr = &elf_section_data_of(section)->this_hdr;
  // Nothing is written outside the section: never over the next one.
  const oxl_size_type size = hdr->sh_size;
  if (offset < 0 || static_cast<oxl_size_type>(offset) > size || count > size - static_cast<oxl_size_type>(offset)) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  if (count == 0)
    return true;
  if (hdr->sh_type == SHT_NOBITS) {
    oxl_set_error(oxl_error_no_contents);
    return false;
  }
  if (hdr->sh_offset == ELF_OFFSET_LATER) {
    // Collected for compression.
    if ((section->flags & OXL_SEC_ELF_COMPRESS) == 0 || hdr->contents == nullptr)
      _oxl_abort(__FILE__, __LINE__, "_oxl_elf_set_section_contents");
    memcpy(hdr->contents + offset, location, static_cast<size_t>(count));
    return true;
  }
  return oxl_seek(abfd, hdr->sh_offset + offset, SEEK_SET) == 0 && oxl_bwrite(location, count, abfd) == count;
}

int _oxl_elf_sizeof_headers(oxl *abfd, oxl_link_info *info)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  int ret = bed->s->sizeof_ehdr;
  if (info == nullptr || !oxl_link_relocatable(info)) {
    elf_output_data *o = elf_tdata(abfd)->o;
    oxl_size_type phdr_size = o->program_header_size;
    if (phdr_size == static_cast<oxl_size_type>(-1)) {
      unsigned int segs = 0;
      for (elf_segment_map *m = o->seg_map; m != nullptr; m = m->next)
        segs++;
      phdr_size =
          segs != 0 ? static_cast<oxl_size_type>(segs) * bed->s->sizeof_phdr : get_program_header_size(abfd, info);
    }
    o->program_header_size = phdr_size;
    ret += static_cast<int>(phdr_size);
  }
  return ret;
}

bool _oxl_elf_post_process_headers(oxl *abfd, oxl_link_info *)
{
  elf_internal_ehdr *i_ehdrp = elf_elfheader(abfd);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  i_ehdrp->e_ident[EI_OSABI] = static_cast<unsigned char>(bed->elf_osabi);
  // Symbol kinds of this system's own make the file ask for its ABI.
  if (bed->elf_osabi == ELFOSABI_NONE && elf_tdata(abfd)->has_zun_symbols != 0)
    i_ehdrp->e_ident[EI_OSABI] = ELFOSABI_ZUN;
  return true;
}

unsigned int _oxl_elf_section_from_oxl_section(oxl *abfd, asection *asect)
{
  unsigned int sec_index;
  if (asect->section_data != nullptr && asect->owner == abfd && elf_section_data_of(asect)->this_idx != 0)
    sec_index = static_cast<unsigned int>(elf_section_data_of(asect)->this_idx);
  else if (oxl_is_abs_section(asect))
    sec_index = SHN_ABS;
  else if (oxl_is_com_section(asect))
    sec_index = SHN_COMMON;
  else if (oxl_is_und_section(asect))
    sec_index = SHN_UNDEF;
  else
    sec_index = SHN_BAD;

  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if (bed->section_from_oxl_section != nullptr) {
    int retval = static_cast<int>(sec_index);
    if (bed->section_from_oxl_section(abfd, asect, &retval))
      return static_cast<unsigned int>(retval);
  }
  if (sec_index == SHN_BAD)
    oxl_set_error(oxl_error_nonrepresentable_section);
  return sec_index;
}
