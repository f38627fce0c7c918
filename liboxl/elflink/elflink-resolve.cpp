// ELF symbol resolution: how an incoming symbol and the entry of its name
// combine before the generic adder's action table runs, the indirect
// symbols of default-version names, and the merging of visibility.

#include "elflink-private.h"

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
