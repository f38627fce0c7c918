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

// The merge of one incoming symbol with the entry of its name: the
// facts each step reads about both sides, and the result being built.
// A step that returns true has decided the merge; the result stands.
struct merge_state {
  const elf_merge_input &in;
  elf_merge_result &r;
  const elf_link_backend_table *lbed;
  asection *sec;  // the incoming symbol's section as the merge changes it
  unsigned int bind = 0;
  unsigned int symtype = 0;
  elf_link_hash_entry *hi = nullptr;  // the entry of the name
  elf_link_hash_entry *h = nullptr;   // the entry it stands for
  oxl *oldbfd = nullptr;
  asection *oldsec = nullptr;
  bool oldweak = false;
  bool newweak = false;
  bool newdyn = false;
  bool olddyn = false;
  bool newdef = false;
  bool olddef = false;
  bool newfunc = false;
  bool oldfunc = false;
  bool newdyncommon = false;
  bool olddyncommon = false;
};

// Who had the symbol: its input and section, and a common's alignment.
void note_old_definition(merge_state &st)
{
  elf_link_hash_entry *h = st.h;
  switch (h->root.state) {
  case LINK_HASH_UNDEFINED:
  case LINK_HASH_UNDEFWEAK:
    st.oldbfd = h->root.ref_owner;
    break;
  case LINK_HASH_DEFINED:
  case LINK_HASH_DEFWEAK:
    st.oldsec = h->root.def_section;
    st.oldbfd = st.oldsec != nullptr ? st.oldsec->owner : nullptr;
    break;
  case LINK_HASH_COMMON:
    if (h->root.common_info != nullptr) {
      st.oldsec = h->root.common_info->section;
      st.oldbfd = st.oldsec != nullptr ? st.oldsec->owner : nullptr;
      st.r.old_alignment = h->root.common_info->alignment_power;
    }
    break;
  default:
    break;
  }
  st.r.old_owner = st.oldbfd;
  st.oldweak = h->root.state == LINK_HASH_DEFWEAK || h->root.state == LINK_HASH_UNDEFWEAK;
  st.r.old_weak = st.oldweak;
}

// A shared object's reference or definition is noted on both entries.
void note_dynamic_use(merge_state &st)
{
  st.newdyn = (st.in.abfd->flags & OXL_FILE_DYNAMIC) != 0;
  if (!st.newdyn)
    return;
  if (oxl_is_und_section(st.sec)) {
    if (st.bind != STB_WEAK) {
      st.h->ref_dynamic_nonweak = 1;
      st.hi->ref_dynamic_nonweak = 1;
    }
  } else {
    if (st.r.matched)
      st.h->dynamic_def = 1;
    st.hi->dynamic_def = 1;
  }
}

// Whether the old side comes from a shared object (through its input, or
// the section symbol of an input-less section).
bool old_is_dynamic(const merge_state &st)
{
  if (st.oldbfd != nullptr)
    return (st.oldbfd->flags & OXL_FILE_DYNAMIC) != 0;
  if (st.oldsec != nullptr) {
    asymbol *secsym = oxl_section_symbol(st.oldsec);
    return secsym != nullptr && (secsym->flags & OXL_SYM_DYNAMIC) != 0;
  }
  return false;
}

// What each side is: a definition, a function, a shared object's
// common-like data symbol (allocated but not loaded).
void classify_sides(merge_state &st)
{
  const elf_link_hash_entry *h = st.h;
  const elf_internal_sym *sym = st.in.sym;
  st.newdef = !oxl_is_und_section(st.sec) && !oxl_is_com_section(st.sec);
  st.olddef = h->root.state != LINK_HASH_UNDEFINED && h->root.state != LINK_HASH_UNDEFWEAK &&
              h->root.state != LINK_HASH_COMMON;
  st.newfunc = st.symtype != STT_NOTYPE && st.lbed->is_function_type(st.symtype);
  st.oldfunc = h->type != STT_NOTYPE && st.lbed->is_function_type(h->type);
  st.newdyncommon = st.newdyn && st.newdef && !st.newweak &&
                    (st.sec->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD)) == OXL_SEC_ALLOC && sym->st_size > 0 &&
                    !st.newfunc;
  st.olddyncommon = st.olddyn && st.olddef && h->root.state == LINK_HASH_DEFINED && h->def_dynamic &&
                    (h->root.def_section->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD)) == OXL_SEC_ALLOC && h->size > 0 &&
                    !st.oldfunc;
}

// A definition of another type: a shared object's is skipped; a regular
// one removes a versioned shared definition, leaving a plain name.
bool merge_type_conflict(merge_state &st)
{
  elf_link_hash_entry *h = st.h;
  elf_link_hash_entry *hi = st.hi;
  if ((st.newfunc && st.oldfunc) || st.symtype == h->type || st.symtype == STT_NOTYPE || h->type == STT_NOTYPE ||
      !(st.newdef || oxl_is_com_section(st.sec)) || !(st.olddef || h->root.state == LINK_HASH_COMMON))
    return false;
  if (st.newdyn && !st.olddyn) {
    st.r.skip = true;
    return true;
  }
  if (hi != h && !st.newdyn && st.olddyn) {
    st.lbed->hide_symbol(st.in.info, hi, true);
    hi->forced_local = 0;
    hi->ref_dynamic = 0;
    hi->def_dynamic = 0;
    hi->dynamic_def = 0;
    undefine_for_relisting(st.in.info, hi, st.in.abfd);
    return true;
  }
  return false;
}

// Thread-local symbols meet only thread-local symbols: a mismatch fails.
bool merge_tls_mismatch(merge_state &st)
{
  oxl *abfd = st.in.abfd;
  if (st.oldbfd == nullptr || ((st.oldbfd->flags | abfd->flags) & OXL_FILE_PLUGIN) != 0 ||
      (st.symtype != STT_TLS && st.h->type != STT_TLS) || st.symtype == st.h->type)
    return false;
  if (st.h->type == STT_TLS)
    report_tls_mismatch(st.in.name, st.oldbfd, st.oldsec, st.olddef, abfd, st.sec, st.newdef);
  else
    report_tls_mismatch(st.in.name, abfd, st.sec, st.newdef, st.oldbfd, st.oldsec, st.olddef);
  oxl_set_error(oxl_error_bad_value);
  st.r.ok = false;
  return true;
}

// A regular symbol of non-default visibility against a shared object's:
// the shared definition is ignored (but the symbol stays available to
// it), or removed when the regular symbol comes second.
bool merge_hidden_regular(merge_state &st)
{
  oxl_link_info *info = st.in.info;
  const elf_link_backend_table *lbed = st.lbed;
  elf_link_hash_entry *h = st.h;
  elf_link_hash_entry *hi = st.hi;
  if (st.newdyn && ELF_ST_VISIBILITY(h->other) != STV_DEFAULT && !oxl_is_und_section(st.sec)) {
    st.r.skip = true;
    h->ref_dynamic = 1;
    hi->ref_dynamic = 1;
    if (ELF_ST_VISIBILITY(h->other) == STV_PROTECTED)
      st.r.ok = oxl_elf_link_record_dynamic_symbol(info, h);
    return true;
  }
  if (!st.newdyn && ELF_ST_VISIBILITY(st.in.sym->st_other) != STV_DEFAULT && h->def_dynamic) {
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
    undefine_for_relisting(info, h, st.in.abfd);
    clean_dynamic_state(info, lbed, h);
    return true;
  }
  return false;
}

// Weak symbols of the other kind of input count as strong; then what
// may change the entry's type and size.
void relax_weakness(merge_state &st)
{
  const elf_link_hash_entry *h = st.h;
  if (st.newdef && !st.newdyn && (st.olddyn || h->root.script_def))
    st.newweak = false;
  if (st.olddef && st.newdyn)
    st.oldweak = false;
  if ((st.newfunc && st.oldfunc) || st.oldweak || st.newweak || (st.newdef && h->root.state == LINK_HASH_UNDEFINED))
    st.r.type_change_ok = true;
  if (st.r.type_change_ok || h->root.state == LINK_HASH_UNDEFINED)
    st.r.size_change_ok = true;
}

// Two strong definitions in regular objects: reported, the new one skipped.
bool merge_multiple_definition(merge_state &st)
{
  oxl *abfd = st.in.abfd;
  if (!(st.olddef && !st.olddyn && !st.oldweak && st.newdef && !st.newdyn && !st.newweak && !st.in.default_version &&
        st.h->def_regular &&
        !(st.oldbfd != nullptr && (st.oldbfd->flags & OXL_FILE_PLUGIN) != 0 && (abfd->flags & OXL_FILE_PLUGIN) == 0)))
    return false;
  const oxl_link_callbacks *cb = st.in.info->link_callbacks;
  if (cb != nullptr && cb->multiple_definition != nullptr)
    cb->multiple_definition(st.in.info, &st.h->root, abfd, st.sec, st.r.value);
  st.r.skip = true;
  return true;
}

// A shared object's symbol yields: commons of two shared objects take
// the larger size, a definition meeting one becomes a reference, a
// common-like symbol meeting a common becomes one, and a weak definition
// of a defined symbol is skipped (its visibility still counts).
void merge_shared_yields(merge_state &st)
{
  oxl *abfd = st.in.abfd;
  oxl_link_info *info = st.in.info;
  const elf_internal_sym *sym = st.in.sym;
  elf_link_hash_entry *h = st.h;
  elf_merge_result &r = st.r;
  if (st.olddyncommon && st.newdyncommon && sym->st_size != h->size) {
    const oxl_link_callbacks *cb = info->link_callbacks;
    if (cb != nullptr && cb->common_conflict != nullptr)
      cb->common_conflict(info, &h->root, abfd, LINK_HASH_COMMON, sym->st_size);
    if (sym->st_size > h->size)
      h->size = sym->st_size;
    r.size_change_ok = true;
  }

  if (st.newdyn && st.newdef && (st.olddef || (h->root.state == LINK_HASH_COMMON && (st.newweak || st.newfunc)))) {
    r.override = true;
    st.newdef = false;
    st.newdyncommon = false;
    r.sec = st.sec = oxl_und_section_ptr;
    r.size_change_ok = true;
    if (h->root.state == LINK_HASH_COMMON)
      r.type_change_ok = true;
  }

  if (st.newdyncommon && h->root.state == LINK_HASH_COMMON) {
    r.override = true;
    st.newdef = false;
    st.newdyncommon = false;
    r.value = sym->st_size;
    r.sec = st.sec = st.lbed->common_section(st.oldsec);
    r.size_change_ok = true;
  }

  if (st.newdef && st.olddef && st.newweak) {
    if (!(st.oldbfd != nullptr && (st.oldbfd->flags & OXL_FILE_PLUGIN) != 0 && (abfd->flags & OXL_FILE_PLUGIN) == 0)) {
      st.newdef = false;
      r.skip = true;
    }
    elf_merge_st_other(abfd, h, sym->st_other, st.sec, st.newdef, st.newdyn);
    if (h->dynsym_index != -1 &&
        (ELF_ST_VISIBILITY(h->other) == STV_INTERNAL || ELF_ST_VISIBILITY(h->other) == STV_HIDDEN))
      st.lbed->hide_symbol(info, h, true);
  }
}

// A regular definition or common beats a shared object's definition,
// whatever came first: the entry becomes undefined for the new one.  The
// versioned entry to flip to the plain name, or null.
elf_link_hash_entry *merge_regular_beats_shared(merge_state &st)
{
  oxl *abfd = st.in.abfd;
  oxl_link_info *info = st.in.info;
  elf_link_hash_entry *h = st.h;
  elf_merge_result &r = st.r;
  elf_link_hash_entry *flip = nullptr;
  if (!st.newdyn && (st.newdef || (oxl_is_com_section(st.sec) && (st.oldweak || st.oldfunc))) && st.olddyn &&
      st.olddef && h->def_dynamic) {
    oxl *owner = h->root.def_section->owner;
    h->root.state = LINK_HASH_UNDEFINED;
    h->root.ref_owner = owner;
    r.size_change_ok = true;
    st.olddef = false;
    st.olddyncommon = false;
    if (oxl_is_com_section(st.sec)) {
      if (st.oldfunc) {
        h->def_dynamic = 0;
        h->type = STT_NOTYPE;
      }
      r.type_change_ok = true;
    }
    if (st.hi->root.state == LINK_HASH_INDIRECT)
      flip = st.hi;
    else
      h->verinfo.vertree = nullptr;
  }

  // A regular common meets a shared object's common-like symbol.
  if (!st.newdyn && oxl_is_com_section(st.sec) && st.olddyncommon) {
    const oxl_link_callbacks *cb = info->link_callbacks;
    if (cb != nullptr && cb->common_conflict != nullptr)
      cb->common_conflict(info, &h->root, abfd, LINK_HASH_COMMON, st.in.sym->st_size);
    if (h->size > r.value)
      r.value = h->size;
    asection *def_section = h->root.def_section;
    r.old_alignment = def_section->alignment_power;
    st.olddef = false;
    st.olddyncommon = false;
    h->root.state = LINK_HASH_UNDEFINED;
    h->root.ref_owner = def_section->owner;
    r.size_change_ok = true;
    r.type_change_ok = true;
    if (st.hi->root.state == LINK_HASH_INDIRECT)
      flip = st.hi;
    else
      h->verinfo.vertree = nullptr;
  }
  return flip;
}

// The versioned name of the shared object now stands for the regular
// definition under the plain name.
void flip_to_plain_name(merge_state &st, elf_link_hash_entry *flip)
{
  elf_link_hash_entry *h = st.h;
  flip->root.state = h->root.state;
  flip->root.ref_owner = h->root.ref_owner;
  h->root.state = LINK_HASH_INDIRECT;
  h->root.real_entry = &flip->root;
  h->root.warning_text = nullptr;
  st.lbed->copy_indirect_symbol(st.in.info, flip, h);
  if (h->def_dynamic) {
    h->def_dynamic = 0;
    flip->ref_dynamic = 1;
  }
}

}  // namespace

elf_merge_result _oxl_elf_merge_symbol(const elf_merge_input &in)
{
  oxl *abfd = in.abfd;
  oxl_link_info *info = in.info;
  const char *name = in.name;
  elf_internal_sym *sym = in.sym;

  elf_merge_result r;
  r.ok = true;
  r.sec = in.sec;
  r.value = in.value;
  r.type_change_ok = in.type_change_ok;
  r.matched = in.default_version;
  merge_state st{in, r, get_elf_link_backend_data(abfd), in.sec};
  st.bind = ELF_ST_BIND(sym->st_info);
  st.symtype = ELF_ST_TYPE(sym->st_info);

  // The entry, made when new.
  oxl_link_hash_entry *found;
  if (in.hashed_name == name && name != nullptr && info->wrap_names == nullptr)
    found = oxl_link_hash_lookup_hashed(info->link_hash, name, in.name_hash, true, false, false);
  else if (oxl_is_und_section(in.sec))
    found = oxl_wrapped_link_hash_lookup(abfd, info, name, true, false, false);
  else
    found = oxl_link_hash_lookup(info->link_hash, name, true, false, false);
  if (found == nullptr) {
    r.ok = false;
    return r;
  }
  st.hi = elf_entry(found);
  r.entry = st.hi;
  st.h = elf_real_entry(st.hi);

  // The version the new name carries, and whether it matches the entry's.
  const char *new_version = note_name_version(st.hi, name);
  if (!r.matched)
    r.matched = versions_match(st.hi, st.h, new_version);

  note_old_definition(st);
  // Only a dynamic list or exported data can mark the symbol dynamic.
  if (info->dynamic_data || info->dynamic_list != nullptr)
    oxl_elf_link_mark_dynamic_symbol(info, st.h, sym);
  note_dynamic_use(st);
  if (st.h->root.state == LINK_HASH_NEW) {
    st.h->non_elf = 0;
    return r;
  }
  st.olddyn = old_is_dynamic(st);
  st.newweak = st.bind == STB_WEAK;

  // A symbol merged with itself (weak versioned symbols).
  if (abfd == st.oldbfd && (st.newweak || st.oldweak) && (!st.newdyn || !st.h->def_regular))
    return r;

  if (st.oldbfd != nullptr && (st.oldbfd->flags & OXL_FILE_PLUGIN) != (abfd->flags & OXL_FILE_PLUGIN) &&
      st.newdyn != st.olddyn) {
    st.h->root.ref_nonplugin_dynamic = 1;
    st.hi->root.ref_nonplugin_dynamic = 1;
  }

  classify_sides(st);
  if (merge_type_conflict(st) || merge_tls_mismatch(st) || merge_hidden_regular(st))
    return r;
  relax_weakness(st);

  // The back end's own merge may change the section.
  if (st.lbed->merge_symbol != nullptr) {
    if (!st.lbed->merge_symbol(st.h, sym, &r.sec, st.newdef, st.olddef, st.oldbfd, st.oldsec)) {
      r.ok = false;
      return r;
    }
    st.sec = r.sec;
  }

  if (merge_multiple_definition(st))
    return r;
  merge_shared_yields(st);
  elf_link_hash_entry *flip = merge_regular_beats_shared(st);
  if (flip != nullptr)
    flip_to_plain_name(st, flip);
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
