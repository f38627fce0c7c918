// What the files of the ELF link support share among themselves.
#ifndef ELFLINK_PRIVATE_H
#define ELFLINK_PRIVATE_H

#include "elf-link.h"
#include "oxl-internal.h"
#include "oxl-read.h"

#include <trove/elf-const.h>

#include <cstring>
#include <vector>

// Traversal steps of the numbering (elflink-hash.cpp).
bool elf_link_renumber_local_hash_table_dynsyms(elf_link_hash_entry *h, void *data);
bool elf_link_renumber_hash_table_dynsyms(elf_link_hash_entry *h, void *data);
// The numbering of _oxl_elf_link_renumber_dynsyms from one walk of the
// table, which lists in listed the entries with a .dynsym index in the
// order a traversal visits them.
size_t elf_link_renumber_listing_dynsyms(oxl *output_oxl, oxl_link_info *info, unsigned long *section_sym_count,
                                         std::vector<elf_link_hash_entry *> &listed);

// One merge of an incoming symbol with the entry of its name, before the
// generic adder runs (elflink-resolve.cpp): what comes in, and what the
// merge decided.
struct elf_merge_input {
  oxl *abfd;
  oxl_link_info *info;
  const char *name;
  elf_internal_sym *sym;
  asection *sec;
  oxl_vma value;
  bool type_change_ok;   // what the back end allows to begin with
  bool default_version;  // the name is the bare or hidden name of a default version
  // The link table's hash of hashed_name, when the caller has it: used
  // when name is that very string.
  const char *hashed_name = nullptr;
  uint64_t name_hash = 0;
};

struct elf_merge_result {
  bool ok = false;                       // false: the link fails (error set)
  elf_link_hash_entry *entry = nullptr;  // the entry of the name as looked up
  // The incoming symbol's section and value after the merge: undefined for
  // a definition that yields, the common section for a common that meets one.
  asection *sec = nullptr;
  oxl_vma value = 0;
  oxl *old_owner = nullptr;  // the input that had the symbol, or null
  bool old_weak = false;
  unsigned int old_alignment = 0;  // of the common there was, else 0
  bool skip = false;               // the incoming symbol is dropped
  bool override = false;           // a shared object's definition yields to what is there
  bool type_change_ok = false;
  bool size_change_ok = false;
  bool matched = false;  // the name's version matches the entry's
};

elf_merge_result _oxl_elf_merge_symbol(const elf_merge_input &in);

// The default-version step of the symbol loop: for the definition h of
// name, the bare name and the single-separator name become indirect
// symbols to it.  *dynsym may become true.
bool _oxl_elf_add_default_symbol(oxl *abfd, oxl_link_info *info, elf_link_hash_entry *h, const char *name,
                                 elf_internal_sym *sym, asection *sec, oxl_vma value, oxl **poldbfd, bool *dynsym);

// Whether a section was discarded from the link: not absolute itself, but
// its output section is, and not merged or kept for its symbols only.
inline bool discarded_section(const asection *sec)
{
  const asection *osec = oxl_output_section(sec);
  return !oxl_is_abs_section(sec) && osec != nullptr && oxl_is_abs_section(osec) &&
         sec->sec_info_type != SEC_INFO_TYPE_MERGE && sec->sec_info_type != SEC_INFO_TYPE_JUST_SYMS;
}

// The handle's first section is of editing kind just-symbols: its symbols
// are taken from it, nothing else.
inline bool just_syms_input(const oxl *abfd)
{
  return abfd->sections != nullptr && abfd->sections->sec_info_type == SEC_INFO_TYPE_JUST_SYMS;
}

// The strong alias of a weak alias: the first ring member that is not a
// weak alias itself.
inline elf_link_hash_entry *weakdef(elf_link_hash_entry *h)
{
  while (h->is_weakalias)
    h = h->u.alias;
  return h;
}

// The name up to its first "@" (the unversioned name), as a view.
inline size_t unversioned_length(const char *name)
{
  const char *at = strchr(name, '@');
  return at != nullptr ? static_cast<size_t>(at - name) : strlen(name);
}

// Shared-object steps of symbol input (elflink-shared.cpp).
struct elf_shared_input {
  bool add_needed = false;
  const char *audit = nullptr;
};
// Runs the steps for a shared input before its symbols: reads .dynamic,
// records its names, clears its sections and adds its DT_NEEDED entry.
// *done is set when the object is already in the link.
bool elf_link_add_shared_object(oxl *abfd, oxl_link_info *info, elf_shared_input *state, bool *done);

// The table state saved for an as-needed input, and its restoration.
struct elf_asneeded_save;
elf_asneeded_save *elf_save_table_state(oxl_link_info *info);
void elf_restore_table_state(oxl *abfd, oxl_link_info *info, elf_asneeded_save *save);
void elf_free_table_state(elf_asneeded_save *save);

// The archive case of symbol input (elflink-archive.cpp).
bool elf_link_add_archive_symbols(oxl *abfd, oxl_link_info *info);

// The version steps of dynamic sizing (elflink-version.cpp): global
// patterns, version assignment, the undefined-version check and
// .zun.version_d; then .zun.version_r.
bool elf_version_definitions(oxl *output_oxl, oxl_link_info *info, const char *soname, size_t soname_indx);
bool elf_version_requirements(oxl *output_oxl, oxl_link_info *info);

// The link callbacks, with an empty slot skipped.
template <typename... Args>
void elf_link_map_note(const oxl_link_info *info, const char *fmt, Args... args)
{
  if (info->link_callbacks != nullptr && info->link_callbacks->link_map_note != nullptr)
    info->link_callbacks->link_map_note(fmt, args...);
}

// The internal consistency report of the ELF link code: reported and the
// work goes on (the link it happens in then fails at its end).
#define ELFLINK_ASSERT(x)              \
  do {                                 \
    if (!(x))                          \
      oxl_assert("elflink", __LINE__); \
  } while (0)

// An internal error of the link code, a state it holds impossible: it is
// reported as a failed check naming the function, which fails the link,
// and the caller gives up the step (the library never ends the process).
inline bool elflink_internal_error(const char *function, int line)
{
  oxl_assert(function, line);
  oxl_set_error(oxl_error_bad_value);
  return false;
}
#define ELFLINK_INTERNAL_ERROR(function) elflink_internal_error(function, __LINE__)

#endif
