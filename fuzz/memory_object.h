// An ELF-flavoured object whose sections hold their bytes in memory, for
// the fuzz targets of the debug-information readers and the relocation
// engine: a target of either byte order with ELF hooks and a back-end
// table, and handles carrying ELF data whose sections are read through
// the target like a file's.
#ifndef KORVEL_FUZZ_MEMORY_OBJECT_H
#define KORVEL_FUZZ_MEMORY_OBJECT_H

#include "elf-oxl.h"
#include "oxl-dwarf.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace memory_object {

inline long no_symbols_upper_bound(oxl *)
{
  return sizeof(asymbol *);
}

inline long no_symbols(oxl *, asymbol **syms)
{
  syms[0] = nullptr;
  return 0;
}

// The bytes of a section, as a file would hold them.
struct StoredBytes {
  const oxl_byte *data;
  oxl_size_type size;
};

inline bool stored_contents(oxl *, asection *sec, void *buf, file_ptr offset, oxl_size_type count)
{
  auto *stored = static_cast<const StoredBytes *>(oxl_section_link(sec)->section_userdata);
  if (stored == nullptr || offset < 0 || static_cast<oxl_size_type>(offset) > stored->size ||
      count > stored->size - static_cast<oxl_size_type>(offset)) {
    oxl_set_error(oxl_error_file_truncated);
    return false;
  }
  memcpy(buf, stored->data + offset, count);
  return true;
}

struct Target {
  elf_size_info size_info{};
  elf_backend_table bed{};
  oxl_target target;

  explicit Target(bool big_endian)
      : target(oxl_target_defaults("memory-elf", OXL_FLAVOUR_ELF, big_endian ? OXL_ENDIAN_BIG : OXL_ENDIAN_LITTLE))
  {
    size_info.elfclass = ELFCLASS32;
    size_info.arch_size = 32;
    bed.s = &size_info;
    bed.arch = OXL_ARCH_ARM;
    target.match_priority = 1;
    for (auto &f : target.set_format)
      f = _oxl_bool_oxl_true;
    target.get_symtab_upper_bound = no_symbols_upper_bound;
    target.canonicalize_symtab = no_symbols;
    target.get_section_contents = stored_contents;
    target.backend_data = &bed;
    target.format_hooks = &_oxl_elf_format_hooks;
  }
  Target(const Target &) = delete;
  Target &operator=(const Target &) = delete;
};

// A handle of the target on no file, holding ELF data, and the reader
// states kept for it; both go when it goes.
struct Object {
  oxl *abfd;
  void *dwarf2 = nullptr;
  void *stabs = nullptr;

  explicit Object(const Target &t, flagword flags = OXL_FILE_EXEC)
  {
    abfd = _oxl_new_oxl();
    abfd->target = &t.target;
    abfd->direction = OXL_DIRECTION_READ;
    abfd->format = OXL_FORMAT_OBJECT;
    abfd->flags = flags;
    abfd->filename = strdup("fuzz.elf");
    abfd->format_data = oxl_zalloc(abfd, sizeof(elf_object_data));
  }
  ~Object()
  {
    _oxl_dwarf2_cleanup_debug_info(abfd, &dwarf2);
    oxl_close(abfd);
  }
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  // A section whose bytes are copied into the handle's arena.
  asection *add(const char *name, const std::string &bytes, flagword flags = OXL_SEC_DEBUGGING, oxl_vma vma = 0,
                unsigned int align = 0)
  {
    size_t len = strlen(name) + 1;
    auto *kept_name = static_cast<char *>(oxl_alloc(abfd, len));
    memcpy(kept_name, name, len);
    asection *sec = oxl_make_section_anyway_with_flags(abfd, kept_name, flags | OXL_SEC_HAS_CONTENTS);
    if (sec == nullptr)
      return nullptr;
    auto *data = static_cast<oxl_byte *>(oxl_alloc(abfd, bytes.size() + 1));
    memcpy(data, bytes.data(), bytes.size());
    auto *stored = static_cast<StoredBytes *>(oxl_alloc(abfd, sizeof(StoredBytes)));
    *stored = {data, bytes.size()};
    oxl_section_link(sec)->section_userdata = stored;
    sec->size = bytes.size();
    sec->vma = sec->lma = vma;
    sec->alignment_power = align;
    auto *esd = static_cast<elf_section_data *>(oxl_zalloc(abfd, sizeof(elf_section_data)));
    if (esd != nullptr)
      esd->this_hdr.oxl_section = sec;
    sec->section_data = esd;
    return sec;
  }
};

}  // namespace memory_object

#endif
