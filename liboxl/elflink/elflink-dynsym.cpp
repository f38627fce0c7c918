// Dynamic symbols of an ELF link: provisional dynamic indices, the local
// symbols a back end puts into .dynsym, the flags settled before sizing,
// the back end's adjustment (PLT entry or copy relocation), and the two
// questions every relocation of a position-independent link asks: does a
// reference bind locally, and does it need the dynamic symbol table.

#include "elflink-private.h"

#include <string>

namespace {

// The back end that decides for the link's dynamic symbols: the dynamic
// object's, else the output's.
const elf_link_backend_table *dynamic_backend(oxl_link_info *info)
{
  oxl *dynobj = elf_hash_table(info)->dynobj;
  return get_elf_link_backend_data(dynobj != nullptr ? dynobj : info->output_oxl);
}
const elf_backend_table *dynamic_bed(oxl_link_info *info)
{
  oxl *dynobj = elf_hash_table(info)->dynobj;
  return get_elf_backend_data(dynobj != nullptr ? dynobj : info->output_oxl);
}

bool hidden_or_internal(const elf_link_hash_entry *h)
{
  return ELF_ST_VISIBILITY(h->other) == STV_HIDDEN || ELF_ST_VISIBILITY(h->other) == STV_INTERNAL;
}

}  // namespace

bool elf_symbolic_binding(const oxl_link_info *info, const elf_link_hash_entry *h)
{
  return !h->unique_global && (info->symbolic || h->start_stop || (info->dynamic && !h->dynamic));
}

// ---- Recording dynamic symbols ---------------------------------------------------------------

bool oxl_elf_link_record_dynamic_symbol(oxl_link_info *info, elf_link_hash_entry *h)
{
  if (h->dynsym_index != -1)
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  // A hidden or internal definition is local to the module.
  if (hidden_or_internal(h) && !elf_undefined(h)) {
    h->forced_local = 1;
    if (!htab->is_relocatable_executable)
      return true;
  }
  h->dynsym_index = static_cast<int32_t>(htab->dynsymcount);
  ++htab->dynsymcount;
  if (htab->dynstr == nullptr) {
    htab->dynstr = _oxl_elf_strtab_init();
    if (htab->dynstr == nullptr)
      return false;
  }
  // .dynstr holds names without versions.
  const char *name = h->root.root.string;
  // An entry found unversioned has no "@" in its name.
  const char *at = h->versioned == unversioned ? nullptr : strchr(name, '@');
  size_t indx;
  if (at != nullptr) {
    const std::string bare(name, static_cast<size_t>(at - name));
    indx = _oxl_elf_strtab_add(htab->dynstr, bare.c_str(), true);
  } else if (htab->root.table.hash_func != nullptr && htab->root.table.hash_func == htab->dynstr->table.hash_func) {
    // The whole name was hashed alike when it was entered, and it lives
    // as long as the table.  The names of the entries other than warnings
    // differ, so the first addition of each is unique (a warning's is its
    // real entry's name); others wait to be made in one run, which a large
    // link has by the thousand.
    if (h->dynstr_named || h->root.state == LINK_HASH_WARNING)
      indx = _oxl_elf_strtab_add_later(htab->dynstr, name, h->root.root.hash);
    else
      indx = _oxl_elf_strtab_add_unique(htab->dynstr, name, h->root.root.hash);
    h->dynstr_named = 1;
  } else {
    indx = _oxl_elf_strtab_add(htab->dynstr, name, false);
  }
  if (indx == ELF_STRTAB_FAILED)
    return false;
  h->dynstr_index = static_cast<uint32_t>(indx);
  return true;
}

int oxl_elf_link_record_local_dynamic_symbol(oxl_link_info *info, oxl *input_oxl, long input_indx)
{
  if (!is_elf_hash_table(info->link_hash) || input_indx < 0)
    return 0;
  elf_link_hash_table *htab = elf_hash_table(info);
  for (elf_link_local_dynamic_entry *e = htab->dynlocal; e != nullptr; e = e->next)
    if (e->input_oxl == input_oxl && e->input_indx == input_indx)
      return 1;

  auto *entry =
      static_cast<elf_link_local_dynamic_entry *>(oxl_alloc(input_oxl, sizeof(elf_link_local_dynamic_entry)));
  if (entry == nullptr)
    return 0;
  elf_internal_shdr *symtab_hdr = &elf_tdata(input_oxl)->symtab_hdr;
  if (oxl_elf_get_elf_syms(input_oxl, symtab_hdr, 1, static_cast<size_t>(input_indx), &entry->isym, nullptr,
                           nullptr) == nullptr) {
    oxl_release(input_oxl, entry);
    return 0;
  }
  if (entry->isym.st_shndx != SHN_UNDEF && entry->isym.st_shndx < SHN_LORESERVE) {
    asection *s = oxl_section_from_elf_index(input_oxl, entry->isym.st_shndx);
    if (s == nullptr || (oxl_output_section(s) != nullptr && oxl_is_abs_section(oxl_output_section(s)))) {
      oxl_release(input_oxl, entry);
      return 2;
    }
  }
  const char *name = entry->isym.st_name > UINT32_MAX
                         ? nullptr
                         : oxl_elf_string_from_elf_section(input_oxl, symtab_hdr->sh_link,
                                                           static_cast<unsigned int>(entry->isym.st_name));
  if (name == nullptr)
    return 0;
  if (htab->dynstr == nullptr) {
    htab->dynstr = _oxl_elf_strtab_init();
    if (htab->dynstr == nullptr)
      return 0;
  }
  const size_t dynstr_index = _oxl_elf_strtab_add(htab->dynstr, name, false);
  if (dynstr_index == ELF_STRTAB_FAILED)
    return 0;
  entry->isym.st_name = dynstr_index;
  entry->next = htab->dynlocal;
  htab->dynlocal = entry;
  entry->input_oxl = input_oxl;
  entry->input_indx = input_indx;
  entry->dynindx = -1;
  htab->dynsymcount++;
  // Local now, whatever its binding was.
  entry->isym.st_info = static_cast<unsigned char>(ELF_ST_INFO(STB_LOCAL, ELF_ST_TYPE(entry->isym.st_info)));
  return 1;
}

long _oxl_elf_link_lookup_local_dynindx(oxl_link_info *info, oxl *input_oxl, long input_indx)
{
  if (!is_elf_hash_table(info->link_hash))
    return -1;
  for (elf_link_local_dynamic_entry *e = elf_hash_table(info)->dynlocal; e != nullptr; e = e->next)
    if (e->input_oxl == input_oxl && e->input_indx == input_indx)
      return e->dynindx;
  return -1;
}

void oxl_elf_link_mark_dynamic_symbol(oxl_link_info *info, elf_link_hash_entry *h, const elf_internal_sym *sym)
{
  if (h->dynamic || oxl_link_relocatable(info))
    return;
  const oxl_elf_dynamic_list *d = info->dynamic_list;
  const bool data =
      info->dynamic_data &&
      (h->type == STT_OBJECT || h->type == STT_COMMON ||
       (sym != nullptr && (ELF_ST_TYPE(sym->st_info) == STT_OBJECT || ELF_ST_TYPE(sym->st_info) == STT_COMMON)));
  const bool listed =
      d != nullptr && d->match != nullptr && h->non_elf &&
      d->match(const_cast<oxl_elf_version_expr_head *>(&d->head), nullptr, h->root.root.string) != nullptr;
  if (data || listed) {
    h->dynamic = 1;
    h->root.ref_nonplugin_dynamic = 1;
  }
}

// ---- The traversal steps of dynamic sizing ---------------------------------------------------

bool _oxl_elf_export_symbol(elf_link_hash_entry *h, void *data)
{
  auto *eif = static_cast<elf_info_failed *>(data);
  if (h->root.state == LINK_HASH_INDIRECT || h->dynsym_index != -1)
    return true;
  if (!eif->info->export_dynamic && !h->dynamic)
    return true;
  if ((h->def_regular || h->ref_regular) && !oxl_hide_sym_by_version(eif->info->version_info, h->root.root.string) &&
      !oxl_elf_link_record_dynamic_symbol(eif->info, h)) {
    eif->failed = true;
    return false;
  }
  return true;
}

bool _oxl_elf_fix_symbol_flags(elf_link_hash_entry *h, elf_info_failed *eif)
{
  oxl_link_info *info = eif->info;
  const elf_link_backend_table *lbed = dynamic_backend(info);

  if (h->non_elf) {
    // First seen in a file that is not ELF: its flags from where it is now.
    while (h->root.state == LINK_HASH_INDIRECT)
      h = elf_entry(h->root.real_entry);
    if (!elf_defined(h) ||
        (h->root.def_section->owner != nullptr && oxl_get_flavour(h->root.def_section->owner) == OXL_FLAVOUR_ELF)) {
      h->ref_regular = 1;
      h->ref_regular_nonweak = 1;
    } else {
      h->def_regular = 1;
    }
    if (h->dynsym_index == -1 && (h->def_dynamic || h->ref_dynamic) && !oxl_elf_link_record_dynamic_symbol(info, h)) {
      eif->failed = true;
      return false;
    }
  } else if (elf_defined(h) && !h->def_regular) {
    // Defined in a file that is not ELF, or by the link itself.
    const asection *sec = h->root.def_section;
    if (sec->owner != nullptr ? oxl_get_flavour(sec->owner) != OXL_FLAVOUR_ELF
                              : (oxl_is_abs_section(sec) && !h->def_dynamic))
      h->def_regular = 1;
  }

  if (lbed->fixup_symbol != nullptr && !lbed->fixup_symbol(info, h)) {
    eif->failed = true;
    return false;
  }

  // A common symbol the link gave room: a regular definition.
  if (h->root.state == LINK_HASH_DEFINED && !h->def_regular && h->ref_regular && !h->def_dynamic &&
      h->root.def_section->owner != nullptr &&
      (h->root.def_section->owner->flags & (OXL_FILE_DYNAMIC | OXL_FILE_PLUGIN)) == 0)
    h->def_regular = 1;

  if (h->root.state == LINK_HASH_UNDEFINED && h->symtab_index == -3) {
    // Defined in a discarded section: not for the dynamic linker.
    lbed->hide_symbol(info, h, true);
  } else if (h->root.state == LINK_HASH_UNDEFWEAK && ELF_ST_VISIBILITY(h->other) != STV_DEFAULT) {
    lbed->hide_symbol(info, h, true);
  } else if (oxl_link_executable(info) && h->versioned == versioned_hidden && !info->export_dynamic && !h->dynamic &&
             !h->ref_dynamic && h->def_regular) {
    lbed->hide_symbol(info, h, true);
  } else if (h->needs_plt && oxl_link_pic(info) && is_elf_hash_table(info->link_hash) &&
             (elf_symbolic_binding(info, h) || ELF_ST_VISIBILITY(h->other) != STV_DEFAULT) && h->def_regular) {
    // Bound within the module: no PLT entry; local only when hidden.
    lbed->hide_symbol(info, h, hidden_or_internal(h));
  }

  if (h->is_weakalias) {
    elf_link_hash_entry *def = weakdef(h);
    if (def->def_regular) {
      // The regular definition is the one; no member is an alias now.
      elf_link_hash_entry *e = h;
      do {
        if (e != def)
          e->is_weakalias = 0;
        e = e->u.alias;
      } while (e != nullptr && e != h);
    } else {
      while (h->root.state == LINK_HASH_INDIRECT)
        h = elf_entry(h->root.real_entry);
      ELFLINK_ASSERT(elf_defined(h));
      ELFLINK_ASSERT(def->def_dynamic);
      ELFLINK_ASSERT(def->root.state == LINK_HASH_DEFINED);
      lbed->copy_indirect_symbol(info, def, h);
    }
  }
  return true;
}

bool _oxl_elf_adjust_dynamic_symbol(elf_link_hash_entry *h, void *data)
{
  auto *eif = static_cast<elf_info_failed *>(data);
  oxl_link_info *info = eif->info;
  if (!is_elf_hash_table(info->link_hash)) {
    eif->failed = true;
    return false;
  }
  if (h->root.state == LINK_HASH_INDIRECT)
    return true;
  if (!_oxl_elf_fix_symbol_flags(h, eif))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  const elf_link_backend_table *lbed = dynamic_backend(info);

  if (h->root.state == LINK_HASH_UNDEFWEAK) {
    if (info->dynamic_undefined_weak == 0) {
      lbed->hide_symbol(info, h, true);
    } else if (info->dynamic_undefined_weak > 0 && h->ref_regular && ELF_ST_VISIBILITY(h->other) == STV_DEFAULT &&
               !oxl_hide_sym_by_version(info->version_info, h->root.root.string) &&
               !oxl_elf_link_record_dynamic_symbol(info, h)) {
      eif->failed = true;
      return false;
    }
  }

  // Only what a shared object defines and a regular object uses, and what
  // needs a PLT entry, is adjusted.
  if (!h->needs_plt && h->type != STT_ZUN_IFUNC &&
      (h->def_regular || !h->def_dynamic ||
       (!h->ref_regular && (!h->is_weakalias || weakdef(h)->dynsym_index == -1)))) {
    h->plt = htab->init_plt_offset;
    return true;
  }
  if (h->dynamic_adjusted)
    return true;
  h->dynamic_adjusted = 1;

  // The strong alias goes first, as the back end expects.
  if (h->is_weakalias) {
    elf_link_hash_entry *def = weakdef(h);
    def->ref_regular = 1;
    if (!_oxl_elf_adjust_dynamic_symbol(def, eif))
      return false;
  }

  if (h->size == 0 && h->type == STT_NOTYPE && !h->needs_plt)
    _oxl_error_handler("warning: type and size of dynamic symbol `%s' are not defined", h->root.root.string);

  if (lbed->adjust_dynamic_symbol != nullptr && !lbed->adjust_dynamic_symbol(info, h)) {
    eif->failed = true;
    return false;
  }
  return true;
}

bool _oxl_elf_adjust_dynamic_copy(oxl_link_info *info, elf_link_hash_entry *h, asection *dynbss)
{
  const asection *sec = h->root.def_section;
  // The section's alignment, lowered until the symbol's address fits it.
  unsigned int power = sec->alignment_power > 63 ? 63 : sec->alignment_power;
  oxl_vma mask = (oxl_vma{1} << power) - 1;
  while ((h->root.def_value & mask) != 0) {
    mask >>= 1;
    --power;
  }
  if (power > dynbss->alignment_power)
    dynbss->alignment_power = power;
  const oxl_vma size = dynbss->size;
  dynbss->size = size > ~oxl_vma{0} - mask ? ~oxl_vma{0} : (size + mask) & ~mask;
  h->root.def_section = dynbss;
  h->root.def_value = dynbss->size;
  dynbss->size += h->size;
  if (h->protected_def &&
      (info->extern_protected_data == 0 ||
       (info->extern_protected_data < 0 && !get_elf_backend_data(dynbss->owner)->extern_protected_data)))
    oxl_link_einfo(info, "%P: copy reloc against protected `%pT' is dangerous\n", h->root.root.string);
  return true;
}

bool _oxl_elf_link_hash_fixup_symbol(oxl_link_info *info, elf_link_hash_entry *h)
{
  if (info->output_kind == output_pie && h->dynsym_index == -1 && h->root.state == LINK_HASH_UNDEFWEAK)
    return oxl_elf_link_record_dynamic_symbol(info, h);
  return true;
}

// ---- Symbols a script assigns ----------------------------------------------------------------

bool oxl_elf_record_link_assignment(oxl *output_oxl, oxl_link_info *info, const char *name, bool provide, bool hidden)
{
  if (!is_elf_hash_table(info->link_hash))
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  elf_link_hash_entry *h = elf_link_hash_lookup(htab, name, !provide, true, false);
  if (h == nullptr)
    return provide;
  if (h->root.state == LINK_HASH_WARNING)
    h = elf_entry(h->root.real_entry);

  if (h->versioned == unknown) {
    const char *version = strrchr(name, '@');
    if (version != nullptr)
      h->versioned = version > name && version[-1] != '@' ? versioned_hidden : versioned;
  }
  // Defined by the script and used nowhere else: not from an ELF input.
  if (h->non_elf) {
    oxl_elf_link_mark_dynamic_symbol(info, h, nullptr);
    h->non_elf = 0;
  }

  const elf_link_backend_table *lbed = get_elf_link_backend_data(output_oxl);
  switch (h->root.state) {
  case LINK_HASH_DEFINED:
  case LINK_HASH_DEFWEAK:
  case LINK_HASH_COMMON:
  case LINK_HASH_NEW:
    break;
  case LINK_HASH_UNDEFINED:
  case LINK_HASH_UNDEFWEAK:
    // To be defined: no longer counts as undefined.
    h->root.state = LINK_HASH_NEW;
    if (h->root.next_undef != nullptr || htab->root.undef_tail == &h->root)
      oxl_link_repair_undef_list(&htab->root);
    break;
  case LINK_HASH_INDIRECT: {
    // A versioned symbol of a shared object: it stands for this one now.
    elf_link_hash_entry *hv = elf_real_entry(h);
    h->root.state = LINK_HASH_UNDEFINED;
    h->root.ref_owner = nullptr;
    hv->root.state = LINK_HASH_INDIRECT;
    hv->root.real_entry = &h->root;
    hv->root.warning_text = nullptr;
    lbed->copy_indirect_symbol(info, h, hv);
    break;
  }
  default:
    ELFLINK_ASSERT(false);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }

  if (provide && h->def_dynamic && !h->def_regular)
    h->root.state = LINK_HASH_UNDEFINED;
  if (h->def_dynamic && !h->def_regular)
    h->verinfo.verdef = nullptr;
  // Kept by garbage collection; a regular definition now.
  h->mark = 1;
  h->def_regular = 1;
  if (hidden) {
    if (ELF_ST_VISIBILITY(h->other) != STV_INTERNAL)
      h->other = static_cast<unsigned char>((h->other & ~3u) | STV_HIDDEN);
    lbed->hide_symbol(info, h, true);
  }
  if (!oxl_link_relocatable(info) && h->dynsym_index != -1 && hidden_or_internal(h))
    h->forced_local = 1;
  if ((h->def_dynamic || h->ref_dynamic || info->output_kind == output_dll || htab->is_relocatable_executable) &&
      !h->forced_local && h->dynsym_index == -1) {
    if (!oxl_elf_link_record_dynamic_symbol(info, h))
      return false;
    if (h->is_weakalias) {
      elf_link_hash_entry *def = weakdef(h);
      if (def->dynsym_index == -1 && !oxl_elf_link_record_dynamic_symbol(info, def))
        return false;
    }
  }
  return true;
}

// ---- How references bind -------------------------------------------------------------------

bool _oxl_elf_dynamic_symbol_p(elf_link_hash_entry *h, oxl_link_info *info, bool not_local_protected)
{
  if (h == nullptr)
    return false;
  h = elf_real_entry(h);
  if (h->dynsym_index == -1 || h->forced_local)
    return false;
  bool binding_stays_local = oxl_link_executable(info) || elf_symbolic_binding(info, h);
  switch (ELF_ST_VISIBILITY(h->other)) {
  case STV_INTERNAL:
  case STV_HIDDEN:
    return false;
  case STV_PROTECTED:
    if (!is_elf_hash_table(info->link_hash))
      return false;
    // A protected function's address may be the PLT entry of an executable.
    if (!not_local_protected || !dynamic_backend(info)->is_function_type(h->type))
      binding_stays_local = true;
    break;
  default:
    break;
  }
  if (!h->def_regular && !elf_common_def_p(h))
    return true;
  return !binding_stays_local;
}

bool _oxl_elf_symbol_refs_local_p(elf_link_hash_entry *h, oxl_link_info *info, bool local_protected)
{
  if (h == nullptr)
    return true;
  if (hidden_or_internal(h) || h->forced_local)
    return true;
  if (!elf_common_def_p(h) && !h->def_regular)
    return false;
  if (h->dynsym_index == -1)
    return true;
  if (oxl_link_executable(info) || elf_symbolic_binding(info, h))
    return true;
  if (ELF_ST_VISIBILITY(h->other) == STV_DEFAULT)
    return false;
  if (!is_elf_hash_table(info->link_hash))
    return true;
  // Protected data binds locally unless the back end lets it be copied.
  if ((info->extern_protected_data == 0 ||
       (info->extern_protected_data < 0 && !dynamic_bed(info)->extern_protected_data)) &&
      !dynamic_backend(info)->is_function_type(h->type))
    return true;
  return local_protected;
}

asection *_oxl_elf_tls_setup(oxl *obfd, oxl_link_info *info)
{
  asection *sec = obfd->sections;
  while (sec != nullptr && (sec->flags & OXL_SEC_THREAD_LOCAL) == 0)
    sec = sec->next;
  asection *tls = sec;
  unsigned int align = 0;
  for (; sec != nullptr && (sec->flags & OXL_SEC_THREAD_LOCAL) != 0; sec = sec->next)
    if (sec->alignment_power > align)
      align = sec->alignment_power;
  if (tls != nullptr)
    tls->alignment_power = align;
  elf_hash_table(info)->tls_sec = tls;
  return tls;
}

bool check_dynsym(oxl *abfd, const elf_internal_sym *sym)
{
  // Indices from 0xff00 up to the reserved range cannot be written.
  if (sym->st_shndx >= (SHN_LORESERVE & 0xffff) && sym->st_shndx < SHN_LORESERVE) {
    _oxl_error_handler("%pB: too many sections: %d (>= %d)", abfd, static_cast<int>(abfd->section_count),
                       static_cast<int>(SHN_LORESERVE & 0xffff));
    oxl_set_error(oxl_error_nonrepresentable_section);
    return false;
  }
  return true;
}

// ---- Section symbols of dynamic relocations ----------------------------------------------

bool _oxl_elf_omit_section_dynsym_default(oxl *, oxl_link_info *info, asection *p)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  switch (elf_section_data_of(p)->this_hdr.sh_type) {
  case SHT_PROGBITS:
  case SHT_NOBITS:
  case SHT_NULL:  // not decided yet
    break;
  default:
    return true;
  }
  if (htab->tls_sec == p)
    return false;
  if (htab->text_index_section != nullptr)
    return p != htab->text_index_section && p != htab->data_index_section;
  // A section the link made itself needs no symbol of its own.
  if (htab->dynobj == nullptr)
    return false;
  asection *ip = oxl_get_linker_section(htab->dynobj, p->name);
  return ip != nullptr && oxl_output_section(ip) == p;
}

bool _oxl_elf_omit_section_dynsym_all(oxl *, oxl_link_info *, asection *)
{
  return true;
}

namespace {

bool index_candidate(oxl *output_oxl, oxl_link_info *info, asection *s)
{
  return (s->flags & (OXL_SEC_EXCLUDE | OXL_SEC_ALLOC)) == OXL_SEC_ALLOC &&
         !_oxl_elf_omit_section_dynsym_default(output_oxl, info, s);
}

}  // namespace

void _oxl_elf_init_1_index_section(oxl *output_oxl, oxl_link_info *info)
{
  for (asection *s = output_oxl->sections; s != nullptr; s = s->next)
    if (index_candidate(output_oxl, info, s)) {
      elf_hash_table(info)->text_index_section = s;
      return;
    }
}

void _oxl_elf_init_2_index_sections(oxl *output_oxl, oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  for (asection *s = output_oxl->sections; s != nullptr; s = s->next)
    if ((s->flags & OXL_SEC_READONLY) == 0 && index_candidate(output_oxl, info, s)) {
      htab->data_index_section = s;
      break;
    }
  for (asection *s = output_oxl->sections; s != nullptr; s = s->next)
    if ((s->flags & OXL_SEC_READONLY) != 0 && index_candidate(output_oxl, info, s)) {
      htab->text_index_section = s;
      break;
    }
  if (htab->text_index_section == nullptr)
    htab->text_index_section = htab->data_index_section;
}
