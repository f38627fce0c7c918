// --print-symbols: every entry of the link hash table once symbols are
// resolved and dynamic symbols sized, sorted by name, with its state, the
// file that owns it, the ELF flags that drive dynamic linking, its type,
// size, visibility and version.

#include "oxl-link.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace oxl_link {

namespace {

// Turns a hash entry's state into the word printed for it. The state itself is the index, so the
// names have to stand in the numeric order of the LINK_HASH_ values; a value of 8 or more prints
// "?".
const char *state_name(unsigned int t)
{
  static const char *const names[] = {"new",     "undefined", "undefweak", "defined",
                                      "defweak", "common",    "indirect",  "warning"};
  return t < 8 ? names[t] : "?";
}

// An undefined symbol has no section, so its file is the one recorded as referring to it; a
// defined or common one is reached through its section. Whatever has no file gives "-".
std::string owner_of(const elf_link_hash_entry *h)
{
  switch (h->root.state) {
  case LINK_HASH_UNDEFINED:
  case LINK_HASH_UNDEFWEAK:
    return h->root.ref_owner != nullptr ? handle_name(h->root.ref_owner) : "-";
  case LINK_HASH_DEFINED:
  case LINK_HASH_DEFWEAK:
    // Tested before the owner, so an absolute symbol prints *ABS* whatever its section's owner is.
    if (oxl_is_abs_section(h->root.def_section))
      return "*ABS*";
    return h->root.def_section->owner != nullptr ? handle_name(h->root.def_section->owner) : "-";
  case LINK_HASH_COMMON:
    return h->root.common_info != nullptr && h->root.common_info->section->owner != nullptr
               ? handle_name(h->root.common_info->section->owner)
               : "-";
  default:
    return "-";
  }
}

std::string flags_of(const elf_link_hash_entry *h)
{
  std::string f;
  // The comma goes in front of each name but the first: def_regular with needs_copy gives
  // "def_regular,needs_copy".
  auto add = [&](bool on, const char *name) {
    if (on)
      f += std::string(f.empty() ? "" : ",") + name;
  };
  add(h->ref_regular, "ref_regular");
  add(h->ref_regular_nonweak, "ref_regular_nonweak");
  add(h->def_regular, "def_regular");
  add(h->ref_dynamic, "ref_dynamic");
  add(h->def_dynamic, "def_dynamic");
  add(h->dynamic_def, "dynamic_def");
  add(h->forced_local, "forced_local");
  add(h->is_weakalias, "weakalias");
  add(h->needs_copy, "needs_copy");
  add(h->protected_def, "protected_def");
  return f.empty() ? "-" : f;
}

// A regular definition takes its version from a version-script node, one found only in a shared
// library from that library's version definition. A regular definition without a node gives "-",
// even if a library defines the symbol too.
std::string version_of(const elf_link_hash_entry *h)
{
  if (h->def_regular && h->verinfo.vertree != nullptr)
    return h->verinfo.vertree->name;
  if (!h->def_regular && h->def_dynamic && h->verinfo.verdef != nullptr && h->verinfo.verdef->vd_name_text != nullptr)
    return h->verinfo.verdef->vd_name_text;
  return "-";
}

}  // namespace

void print_symbols_report(oxl_link_info *info)
{
  if (!is_elf_hash_table(info->link_hash))
    return;
  std::vector<elf_link_hash_entry *> all;
  elf_link_hash_traverse(
      elf_hash_table(info),
      [](elf_link_hash_entry *h, void *p) {
        // Entries still in the new state are left out of the report.
        if (h->root.state != LINK_HASH_NEW)
          static_cast<std::vector<elf_link_hash_entry *> *>(p)->push_back(h);
        return true;
      },
      &all);
  // Sorting by name bytes keeps the output independent of the table's own order.
  std::sort(all.begin(), all.end(), [](const elf_link_hash_entry *a, const elf_link_hash_entry *b) {
    return strcmp(a->root.root.string, b->root.root.string) < 0;
  });
  // Indexed by the two visibility bits of the symbol's other byte, so 0 to 3 covers them all.
  static const char *const vis[] = {"default", "internal", "hidden", "protected"};
  printf("Symbols:\n");
  for (const elf_link_hash_entry *h : all) {
    if (h->root.state == LINK_HASH_INDIRECT || h->root.state == LINK_HASH_WARNING) {
      printf("  %s %s -> %s\n", h->root.root.string, state_name(h->root.state),
             h->root.real_entry != nullptr ? h->root.real_entry->root.string : "?");
      continue;
    }
    unsigned long long size = h->size;
    // A common symbol keeps its size in the root entry, so that one replaces h->size.
    if (h->root.state == LINK_HASH_COMMON)
      size = h->root.common_size;
    printf("  %s %s %s %s type %u size %llu %s version %s%s\n", h->root.root.string, state_name(h->root.state),
           owner_of(h).c_str(), flags_of(h).c_str(), static_cast<unsigned int>(h->type), size,
           vis[ELF_ST_VISIBILITY(h->other)], version_of(h).c_str(), h->dynsym_index != -1 ? " dynamic" : "");
  }
}

}  // namespace oxl_link
