// The ARM link hash table, until the ARM link code brings its own larger
// record: an ELF link hash table of the ARM object id, so that ARM inputs
// (object id 4) may hold the link's dynamic sections and have their
// relocations scanned.

#include "elf32-arm.h"
#include "elf-link.h"

#include <cstdlib>

oxl_link_hash_table *elf32_arm_link_hash_table_create(oxl *abfd)
{
  auto *ret = static_cast<elf_link_hash_table *>(oxl_zmalloc(sizeof(elf_link_hash_table)));
  if (ret == nullptr)
    return nullptr;
  if (!_oxl_elf_link_hash_table_init(ret, abfd, _oxl_elf_link_hash_newfunc, sizeof(elf_link_hash_entry),
                                     ARM_ELF_DATA)) {
    free(ret);
    return nullptr;
  }
  ret->root.free_table = _oxl_elf_link_hash_table_free;
  return &ret->root;
}
