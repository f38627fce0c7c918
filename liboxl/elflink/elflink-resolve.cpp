// ELF symbol resolution: how an incoming symbol and the entry of its name
// combine before the generic adder's action table runs, the indirect
// symbols of default-version names, and the merging of visibility.
//
// The merge looks at both sides (h, the entry the name stands for, and
// the incoming symbol): regular objects beat shared objects whatever the
// order, weak and common symbols of shared objects yield, a shared object's
// data symbol that is allocated but not loaded is treated like a common,
// a non-default visibility of a regular object removes a shared object's
// definition, and a thread-local type must meet a thread-local type.  What
// it decides is handed to the generic adder as a changed section and value
// (an override becomes a reference) or as skip.

#include "elflink-private.h"

#include <cstdlib>

namespace {

bool on_undef_list(const oxl_link_hash_table *table, const oxl_link_hash_entry *h)
{
  // An entry pointing to itself is only marked referenced.
  return (h->next_undef != nullptr && h->next_undef != h) || table->undef_tail == h;
}

// Makes h undefined (owner abfd) when it is on the undefined list, else new.
void undefine_for_relisting(oxl_link_info *info, elf_link_hash_entry *h, oxl *abfd)
{
  if (on_undef_list(info->link_hash, &h->root)) {
    h->root.state = LINK_HASH_UNDEFINED;
    h->root.ref_owner = abfd;
  } else {
    h->root.state = LINK_HASH_NEW;
    h->root.ref_owner = nullptr;
  }
}

// Removes what a shared object's definition left on h.
void clean_dynamic_state(oxl_link_info *info, const elf_link_backend_table *lbed, elf_link_hash_entry *h)
{
  if (ELF_ST_VISIBILITY(h->other) != STV_PROTECTED) {
    lbed->hide_symbol(info, h, true);
    h->forced_local = 0;
    h->ref_dynamic = 0;
  } else {
    h->ref_dynamic = 1;
  }
  h->def_dynamic = 0;
  h->size = 0;
  h->type = 0;
}

// Gives dst the state of src (state and its data).
void take_state(elf_link_hash_entry *dst, const elf_link_hash_entry *src)
{
  dst->root.state = src->root.state;
  dst->root.def_section = src->root.def_section;
  dst->root.def_value = src->root.def_value;
}

// The version a name carries after its "@" or "@@" (null: none), recorded
// on the name's entry as hidden or not when first met.
const char *note_name_version(elf_link_hash_entry *hi, const char *name)
{
  if (hi->versioned == unversioned)
    return nullptr;
  const char *p = strrchr(name, '@');
  if (p == nullptr) {
    hi->versioned = unversioned;
    return nullptr;
  }
  if (hi->versioned == unknown)
    hi->versioned = p > name && p[-1] != '@' ? versioned_hidden : versioned;
  return p[1] == '\0' ? nullptr : p + 1;
}

// Whether the version of the name of entry hi matches the one of h, the
// symbol it stands for: the same entry, a new one, neither hidden, or
// the same version text.
bool versions_match(const elf_link_hash_entry *hi, const elf_link_hash_entry *h, const char *new_version)
{
  if (hi == h || h->root.state == LINK_HASH_NEW)
    return true;
  if (h->versioned != versioned_hidden && hi->versioned != versioned_hidden)
    return true;
  const char *old_version = nullptr;
  if (h->versioned >= versioned) {
    const char *p = strrchr(h->root.root.string, '@');
    old_version = p != nullptr ? p + 1 : nullptr;
  }
  return old_version == new_version ||
         (old_version != nullptr && new_version != nullptr && strcmp(old_version, new_version) == 0);
}

// Thread-local symbols meet only thread-local symbols: the report of a
// mismatch between the thread-local side (tbfd, tsec; tdef when a
// definition) and the other.
void report_tls_mismatch(const char *name, oxl *tbfd, asection *tsec, bool tdef, oxl *ntbfd, asection *ntsec,
                         bool ntdef)
{
  if (tdef && ntdef)
    _oxl_error_handler("%s: TLS definition in %pB section %pA mismatches non-TLS definition in %pB section %pA", name,
                       tbfd, tsec, ntbfd, ntsec);
  else if (!tdef && !ntdef)
    _oxl_error_handler("%s: TLS reference in %pB mismatches non-TLS reference in %pB", name, tbfd, ntbfd);
  else if (tdef)
    _oxl_error_handler("%s: TLS definition in %pB section %pA mismatches non-TLS reference in %pB", name, tbfd, tsec,
                       ntbfd);
  else
    _oxl_error_handler("%s: TLS reference in %pB mismatches non-TLS definition in %pB section %pA", name, tbfd, ntbfd,
                       ntsec);
}

}  // namespace

elf_merge_result _oxl_elf_merge_symbol(const elf_merge_input &in)
{
  oxl *abfd = in.abfd;
  oxl_link_info *info = in.info;
  const char *name = in.name;
  elf_internal_sym *sym = in.sym;
  asection *sec = in.sec;
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);

  elf_merge_result r;
  r.ok = true;
  r.sec = in.sec;
  r.value = in.value;
  r.type_change_ok = in.type_change_ok;
  r.matched = in.default_version;
  auto fail = [&r] {
    r.ok = false;
    return r;
  };

  const unsigned int bind = ELF_ST_BIND(sym->st_info);
  const unsigned int symtype = ELF_ST_TYPE(sym->st_info);

  // 1: the entry, made when new.
  oxl_link_hash_entry *found;
  if (oxl_is_und_section(sec))
    found = oxl_wrapped_link_hash_lookup(abfd, info, name, true, false, false);
  else
    found = oxl_link_hash_lookup(info->link_hash, name, true, false, false);
  if (found == nullptr)
    return fail();
  elf_link_hash_entry *hi = elf_entry(found);
  r.entry = hi;
  elf_link_hash_entry *h = elf_real_entry(hi);

  // 2, 3: the version the new name carries, and whether it matches the
  // entry's.
  const char *new_version = note_name_version(hi, name);
  const bool default_sym = in.default_version;
  if (!r.matched)
    r.matched = versions_match(hi, h, new_version);

  // 4: who had the symbol.
  oxl *oldbfd = nullptr;
  asection *oldsec = nullptr;
  switch (h->root.state) {
  case LINK_HASH_UNDEFINED:
  case LINK_HASH_UNDEFWEAK:
    oldbfd = h->root.ref_owner;
    break;
  case LINK_HASH_DEFINED:
  case LINK_HASH_DEFWEAK:
    oldsec = h->root.def_section;
    oldbfd = oldsec != nullptr ? oldsec->owner : nullptr;
    break;
  case LINK_HASH_COMMON:
    if (h->root.common_info != nullptr) {
      oldsec = h->root.common_info->section;
      oldbfd = oldsec != nullptr ? oldsec->owner : nullptr;
      r.old_alignment = h->root.common_info->alignment_power;
    }
    break;
  default:
    break;
  }
  r.old_owner = oldbfd;
  bool oldweak = h->root.state == LINK_HASH_DEFWEAK || h->root.state == LINK_HASH_UNDEFWEAK;
  r.old_weak = oldweak;

  // 5
  oxl_elf_link_mark_dynamic_symbol(info, h, sym);

  // 6
  const bool newdyn = (abfd->flags & OXL_FILE_DYNAMIC) != 0;
  if (newdyn) {
    if (oxl_is_und_section(sec)) {
      if (bind != STB_WEAK) {
        h->ref_dynamic_nonweak = 1;
        hi->ref_dynamic_nonweak = 1;
      }
    } else {
      if (r.matched)
        h->dynamic_def = 1;
      hi->dynamic_def = 1;
    }
  }

  // 7
  if (h->root.state == LINK_HASH_NEW) {
    h->non_elf = 0;
    return r;
  }

  bool olddyn = false;
  if (oldbfd != nullptr) {
    olddyn = (oldbfd->flags & OXL_FILE_DYNAMIC) != 0;
  } else if (oldsec != nullptr) {
    asymbol *secsym = oxl_section_symbol(oldsec);
    olddyn = secsym != nullptr && (secsym->flags & OXL_SYM_DYNAMIC) != 0;
  }

  bool newweak = bind == STB_WEAK;

  // 8: a symbol merged with itself (weak versioned symbols).
  if (abfd == oldbfd && (newweak || oldweak) && (!newdyn || !h->def_regular))
    return r;

  // 9
  if (oldbfd != nullptr && (oldbfd->flags & OXL_FILE_PLUGIN) != (abfd->flags & OXL_FILE_PLUGIN) && newdyn != olddyn) {
    h->root.ref_nonplugin_dynamic = 1;
    hi->root.ref_nonplugin_dynamic = 1;
  }

  bool newdef = !oxl_is_und_section(sec) && !oxl_is_com_section(sec);
  bool olddef = h->root.state != LINK_HASH_UNDEFINED && h->root.state != LINK_HASH_UNDEFWEAK &&
                h->root.state != LINK_HASH_COMMON;
  const bool newfunc = symtype != STT_NOTYPE && lbed->is_function_type(symtype);
  const bool oldfunc = h->type != STT_NOTYPE && lbed->is_function_type(h->type);

  bool newdyncommon = newdyn && newdef && !newweak && (sec->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD)) == OXL_SEC_ALLOC &&
                      sym->st_size > 0 && !newfunc;
  bool olddyncommon = olddyn && olddef && h->root.state == LINK_HASH_DEFINED && h->def_dynamic &&
                      (h->root.def_section->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD)) == OXL_SEC_ALLOC && h->size > 0 &&
                      !oldfunc;

  // 10: a definition of another type.
  if (!(newfunc && oldfunc) && symtype != h->type && symtype != STT_NOTYPE && h->type != STT_NOTYPE &&
      (newdef || oxl_is_com_section(sec)) && (olddef || h->root.state == LINK_HASH_COMMON)) {
    if (newdyn && !olddyn) {
      r.skip = true;
      return r;
    }
    if (hi != h && !newdyn && olddyn) {
      // The versioned shared definition goes; the name is a plain one.
      lbed->hide_symbol(info, hi, true);
      hi->forced_local = 0;
      hi->ref_dynamic = 0;
      hi->def_dynamic = 0;
      hi->dynamic_def = 0;
      undefine_for_relisting(info, hi, abfd);
      return r;
    }
  }

  // 11: thread-local symbols meet only thread-local symbols.
  if (oldbfd != nullptr && ((oldbfd->flags | abfd->flags) & OXL_FILE_PLUGIN) == 0 &&
      (symtype == STT_TLS || h->type == STT_TLS) && symtype != h->type) {
    if (h->type == STT_TLS)
      report_tls_mismatch(name, oldbfd, oldsec, olddef, abfd, sec, newdef);
    else
      report_tls_mismatch(name, abfd, sec, newdef, oldbfd, oldsec, olddef);
    oxl_set_error(oxl_error_bad_value);
    return fail();
  }

  if (newdyn && ELF_ST_VISIBILITY(h->other) != STV_DEFAULT && !oxl_is_und_section(sec)) {
    // 12: a regular symbol of non-default visibility ignores the shared
    // object's definition, but stays available to it.
    r.skip = true;
    h->ref_dynamic = 1;
    hi->ref_dynamic = 1;
    if (ELF_ST_VISIBILITY(h->other) == STV_PROTECTED) {
      r.ok = oxl_elf_link_record_dynamic_symbol(info, h);
      return r;
    }
    return r;
  }
  if (!newdyn && ELF_ST_VISIBILITY(sym->st_other) != STV_DEFAULT && h->def_dynamic) {
    // 13: a regular symbol of non-default visibility removes the shared
    // object's definition.
    if (hi->root.state == LINK_HASH_INDIRECT) {
      if (h->ref_regular) {
        // The default-version name was referenced: its data move to the
        // plain name.
        take_state(hi, h);
        h->root.state = LINK_HASH_INDIRECT;
        h->root.real_entry = &hi->root;
        h->root.warning_text = nullptr;
        lbed->copy_indirect_symbol(info, hi, h);
        clean_dynamic_state(info, lbed, h);
      }
      h = hi;
    }
    undefine_for_relisting(info, h, abfd);
    clean_dynamic_state(info, lbed, h);
    return r;
  }

  // 14, 15: weak symbols of the other kind of input count as strong.
  if (newdef && !newdyn && (olddyn || h->root.script_def))
    newweak = false;
  if (olddef && newdyn)
    oldweak = false;

  // 16, 17
  if ((newfunc && oldfunc) || oldweak || newweak || (newdef && h->root.state == LINK_HASH_UNDEFINED))
    r.type_change_ok = true;
  if (r.type_change_ok || h->root.state == LINK_HASH_UNDEFINED)
    r.size_change_ok = true;

  // 18
  if (lbed->merge_symbol != nullptr) {
    if (!lbed->merge_symbol(h, sym, &r.sec, newdef, olddef, oldbfd, oldsec))
      return fail();
    sec = r.sec;
  }

  // 19: two strong definitions in regular objects.
  if (olddef && !olddyn && !oldweak && newdef && !newdyn && !newweak && !default_sym && h->def_regular &&
      !(oldbfd != nullptr && (oldbfd->flags & OXL_FILE_PLUGIN) != 0 && (abfd->flags & OXL_FILE_PLUGIN) == 0)) {
    const oxl_link_callbacks *cb = info->link_callbacks;
    if (cb != nullptr && cb->multiple_definition != nullptr)
      cb->multiple_definition(info, &h->root, abfd, sec, r.value);
    r.skip = true;
    return r;
  }

  // 20: two shared objects' commons of different sizes.
  if (olddyncommon && newdyncommon && sym->st_size != h->size) {
    const oxl_link_callbacks *cb = info->link_callbacks;
    if (cb != nullptr && cb->common_conflict != nullptr)
      cb->common_conflict(info, &h->root, abfd, LINK_HASH_COMMON, sym->st_size);
    if (sym->st_size > h->size)
      h->size = sym->st_size;
    r.size_change_ok = true;
  }

  // 21: a shared object's definition yields to what is there.
  if (newdyn && newdef && (olddef || (h->root.state == LINK_HASH_COMMON && (newweak || newfunc)))) {
    r.override = true;
    newdef = false;
    newdyncommon = false;
    r.sec = sec = oxl_und_section_ptr;
    r.size_change_ok = true;
    if (h->root.state == LINK_HASH_COMMON)
      r.type_change_ok = true;
  }

  // 22: a shared object's common-like symbol meets a common.
  if (newdyncommon && h->root.state == LINK_HASH_COMMON) {
    r.override = true;
    newdef = false;
    newdyncommon = false;
    r.value = sym->st_size;
    r.sec = sec = lbed->common_section(oldsec);
    r.size_change_ok = true;
  }

  // 23: a weak definition of a defined symbol is skipped; its visibility
  // still counts.
  if (newdef && olddef && newweak) {
    if (!(oldbfd != nullptr && (oldbfd->flags & OXL_FILE_PLUGIN) != 0 && (abfd->flags & OXL_FILE_PLUGIN) == 0)) {
      newdef = false;
      r.skip = true;
    }
    elf_merge_st_other(abfd, h, sym->st_other, sec, newdef, newdyn);
    if (h->dynsym_index != -1 &&
        (ELF_ST_VISIBILITY(h->other) == STV_INTERNAL || ELF_ST_VISIBILITY(h->other) == STV_HIDDEN))
      lbed->hide_symbol(info, h, true);
  }

  // 24: a regular definition beats a shared object's, whatever came first.
  elf_link_hash_entry *flip = nullptr;
  if (!newdyn && (newdef || (oxl_is_com_section(sec) && (oldweak || oldfunc))) && olddyn && olddef && h->def_dynamic) {
    oxl *owner = h->root.def_section->owner;
    h->root.state = LINK_HASH_UNDEFINED;
    h->root.ref_owner = owner;
    r.size_change_ok = true;
    olddef = false;
    olddyncommon = false;
    if (oxl_is_com_section(sec)) {
      if (oldfunc) {
        h->def_dynamic = 0;
        h->type = STT_NOTYPE;
      }
      r.type_change_ok = true;
    }
    if (hi->root.state == LINK_HASH_INDIRECT)
      flip = hi;
    else
      h->verinfo.vertree = nullptr;
  }

  // 25: a regular common meets a shared object's common-like symbol.
  if (!newdyn && oxl_is_com_section(sec) && olddyncommon) {
    const oxl_link_callbacks *cb = info->link_callbacks;
    if (cb != nullptr && cb->common_conflict != nullptr)
      cb->common_conflict(info, &h->root, abfd, LINK_HASH_COMMON, sym->st_size);
    if (h->size > r.value)
      r.value = h->size;
    asection *def_section = h->root.def_section;
    r.old_alignment = def_section->alignment_power;
    olddef = false;
    olddyncommon = false;
    h->root.state = LINK_HASH_UNDEFINED;
    h->root.ref_owner = def_section->owner;
    r.size_change_ok = true;
    r.type_change_ok = true;
    if (hi->root.state == LINK_HASH_INDIRECT)
      flip = hi;
    else
      h->verinfo.vertree = nullptr;
  }

  // 26: the versioned name of the shared object now stands for the
  // regular definition under the plain name.
  if (flip != nullptr) {
    flip->root.state = h->root.state;
    flip->root.ref_owner = h->root.ref_owner;
    h->root.state = LINK_HASH_INDIRECT;
    h->root.real_entry = &flip->root;
    h->root.warning_text = nullptr;
    lbed->copy_indirect_symbol(info, flip, h);
    if (h->def_dynamic) {
      h->def_dynamic = 0;
      flip->ref_dynamic = 1;
    }
  }
  return r;
}

// ---- Default-version names ------------------------------------------------------------------

bool _oxl_elf_add_default_symbol(oxl *abfd, oxl_link_info *info, elf_link_hash_entry *h, const char *name,
                                 elf_internal_sym *sym, asection *sec, oxl_vma value, oxl **poldbfd, bool *dynsym)
{
  if (h->versioned == unversioned || h->versioned == versioned_hidden)
    return true;
  const char *p = strchr(name, '@');
  if (h->versioned == unknown) {
    if (p == nullptr) {
      h->versioned = unversioned;
      return true;
    }
    if (p[1] != '@') {
      h->versioned = versioned_hidden;
      return true;
    }
    h->versioned = versioned;
  } else if (p == nullptr) {
    // An unversioned definition after the default version.
    return true;
  }

  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  elf_link_hash_table *htab = elf_hash_table(info);
  const bool dynamic = (abfd->flags & OXL_FILE_DYNAMIC) != 0;
  const size_t shortlen = static_cast<size_t>(p - name);

  auto merge = [&](const char *shortname, elf_link_hash_entry **hi, bool *skip, bool *override) {
    const elf_merge_result m =
        _oxl_elf_merge_symbol(elf_merge_input{abfd, info, shortname, sym, sec, value, false, true});
    if (m.entry != nullptr)
      *hi = m.entry;
    if (poldbfd != nullptr && *poldbfd == nullptr)
      *poldbfd = m.old_owner;
    *skip = m.skip;
    *override = m.override;
    return m.ok;
  };

  // The bare name answers for the default version.
  auto *shortname = static_cast<char *>(oxl_hash_allocate(&htab->root.table, static_cast<unsigned int>(shortlen + 1)));
  if (shortname == nullptr)
    return false;
  memcpy(shortname, name, shortlen);
  shortname[shortlen] = '\0';

  elf_link_hash_entry *hi = nullptr;
  bool skip = false, override = false;
  if (!merge(shortname, &hi, &skip, &override))
    return false;
  bool nondefault_only = skip;

  if (!nondefault_only && hi->def_regular) {
    // A bare name that a script versions differently keeps its own.
    if (hi->verinfo.vertree == nullptr && info->version_info != nullptr) {
      bool hide = false;
      hi->verinfo.vertree = oxl_find_version_for_sym(info->version_info, hi->root.root.string, &hide);
      if (hi->verinfo.vertree != nullptr && hide) {
        lbed->hide_symbol(info, hi, true);
        nondefault_only = true;
      }
    }
    if (!nondefault_only && hi->verinfo.vertree != nullptr &&
        strcmp(p + 1 + (p[1] == '@'), hi->verinfo.vertree->name) != 0)
      nondefault_only = true;
  }

  if (!nondefault_only) {
    if (!override) {
      if (!oxl_link_relocatable(info)) {
        oxl_link_hash_entry *bh = &hi->root;
        if (bh->state == LINK_HASH_DEFINED && bh->def_section->owner != nullptr &&
            (bh->def_section->owner->flags & OXL_FILE_PLUGIN) != 0) {
          // A plugin's placeholder definition gives way.
          oxl *owner = bh->def_section->owner;
          bh->state = LINK_HASH_UNDEFINED;
          bh->ref_owner = owner;
        }
        if (!_oxl_generic_link_add_one_symbol(info, abfd, shortname, OXL_SYM_INDIRECT, oxl_ind_section_ptr, 0, name,
                                              false, bed->collect, &bh))
          return false;
        hi = elf_entry(bh);
      }
    } else if (elf_real_entry(hi) != h) {
      // A regular definition of the bare name was there first: the
      // versioned name stands for it.  (A bare name that already stands
      // for this very entry, as after a second definition of the name in
      // one shared object, must not make the entry stand for itself.)
      hi = elf_real_entry(hi);
      h->root.state = LINK_HASH_INDIRECT;
      h->root.real_entry = &hi->root;
      h->root.warning_text = nullptr;
      if (h->def_dynamic) {
        h->def_dynamic = 0;
        hi->ref_dynamic = 1;
        if ((hi->ref_regular || hi->def_regular) && !oxl_elf_link_record_dynamic_symbol(info, hi))
          return false;
      }
      hi = h;
    }

    if (hi->root.state == LINK_HASH_WARNING)
      hi = elf_entry(hi->root.real_entry);
    // A duplicate definition reported elsewhere leaves hi as it was.
    if (hi->root.state == LINK_HASH_INDIRECT) {
      elf_link_hash_entry *ht = elf_entry(hi->root.real_entry);
      lbed->copy_indirect_symbol(info, ht, hi);
      ht->ref_dynamic_nonweak |= hi->ref_dynamic_nonweak;
      hi->dynamic_def |= ht->dynamic_def;
      if (!*dynsym) {
        if (!dynamic) {
          if (!oxl_link_executable(info) || hi->def_dynamic || hi->ref_dynamic)
            *dynsym = true;
        } else if (hi->ref_regular) {
          *dynsym = true;
        }
      }
    }
  }

  // The hidden-version name ("@" for "@@") answers too.
  const size_t len = strlen(name);
  auto *nondefault = static_cast<char *>(oxl_hash_allocate(&htab->root.table, static_cast<unsigned int>(len)));
  if (nondefault == nullptr)
    return false;
  memcpy(nondefault, name, shortlen);
  memcpy(nondefault + shortlen, p + 1, len - shortlen);

  if (!merge(nondefault, &hi, &skip, &override))
    return false;
  if (skip)
    return true;
  if (override) {
    if (hi->root.state != LINK_HASH_DEFINED && hi->root.state != LINK_HASH_DEFWEAK)
      _oxl_error_handler("%pB: unexpected redefinition of indirect versioned symbol `%s'", abfd, nondefault);
    return true;
  }
  oxl_link_hash_entry *bh = &hi->root;
  if (!_oxl_generic_link_add_one_symbol(info, abfd, nondefault, OXL_SYM_INDIRECT, oxl_ind_section_ptr, 0, name, false,
                                        bed->collect, &bh))
    return false;
  hi = elf_entry(bh);
  if (hi->root.state == LINK_HASH_INDIRECT) {
    lbed->copy_indirect_symbol(info, h, hi);
    h->ref_dynamic_nonweak |= hi->ref_dynamic_nonweak;
    hi->dynamic_def |= h->dynamic_def;
    if (!*dynsym) {
      if (!dynamic) {
        if (!oxl_link_executable(info) || hi->ref_dynamic)
          *dynsym = true;
      } else if (hi->ref_regular) {
        *dynsym = true;
      }
    }
  }
  return true;
}

// ---- Visibility -------------------------------------------------------------------------------

void elf_merge_st_other(oxl *abfd, elf_link_hash_entry *h, unsigned int sym_other, asection *sec, bool definition,
                        bool dynamic)
{
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  if (lbed->merge_symbol_attribute != nullptr)
    lbed->merge_symbol_attribute(h, sym_other, definition, dynamic);

  if (!dynamic) {
    // The more constraining visibility wins: internal, hidden, protected,
    // default (as visibility - 1, unsigned).
    const unsigned int symvis = ELF_ST_VISIBILITY(sym_other);
    const unsigned int hvis = ELF_ST_VISIBILITY(h->other);
    if (symvis - 1 < hvis - 1)
      h->other = static_cast<unsigned char>(symvis | (h->other & ~3u));
  } else if (definition && ELF_ST_VISIBILITY(sym_other) != STV_DEFAULT && sec != nullptr &&
             (sec->flags & OXL_SEC_READONLY) == 0) {
    h->protected_def = 1;
  }
}
