// The nearest-line path of whereat on arbitrary bytes taken as a whole ELF
// file: recognition with debugging sections prepared for decompression,
// the symbol table (or the dynamic one), then for a few offsets of every
// allocated section the target's nearest-line operation and the inliner
// chain after it.  DWARF 2-5 and stabs are reached through the ARM
// targets, DWARF 1 through the generic ELF ones.
//
// Input: one byte of settings (bit 0: open under the generic ELF targets
// instead of searching the target list), then the file.  Separate debug
// files are looked for only in a directory that does not exist.
//
// Seeds (fuzz/corpus/dwarf_elf/): "seed-*" are the ARM fixtures and the
// files the whereat command-line cases build byte by byte (DWARF 5 line
// tables, damaged units, DWARF 1, stabs, .zdebug_ sections, debug and
// alternate links), each after its settings byte; "found-*" are inputs
// of a ten-minute run that added the most coverage;
// "compressed-size-beyond-file" is the input that found compressed bytes
// said to run past the end of the file.
// Links: oxl oxl_elf
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf-oxl.h"
#include "memory_input.h"
#include "oxl-dwarf.h"

static void quiet(const char *, va_list) {}

// As whereat reads them: the ordinary table, else the dynamic one.
static asymbol **read_symbols(oxl *abfd, std::vector<asymbol *> &syms)
{
  if ((abfd->flags & OXL_FILE_HAS_SYMS) == 0)
    return nullptr;
  for (bool dynamic : {false, true}) {
    const oxl_target *t = abfd->target;
    long bound = dynamic ? t->get_dynamic_symtab_upper_bound(abfd) : t->get_symtab_upper_bound(abfd);
    if (bound <= 0)
      continue;
    syms.assign(static_cast<size_t>(bound) / sizeof(asymbol *) + 1, nullptr);
    long n = dynamic ? t->canonicalize_dynamic_symtab(abfd, syms.data()) : t->canonicalize_symtab(abfd, syms.data());
    if (n > 0)
      return syms.data();
  }
  return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    oxl_init();
    oxl_set_error_handler(quiet);
    _oxl_debug_file_directory = "/nonexistent/korvel-fuzz-debug";
    return true;
  }();
  (void)init;
  if (size < 1)
    return 0;

  bool generic = (data[0] & 1) != 0;
  bool big = size > 6 && data[6] == 2;
  const char *target = generic ? (big ? "elf32-big" : "elf32-little") : nullptr;
  oxl *abfd = open_memory_input(data + 1, size - 1, target, "fuzz.elf", OXL_FILE_DECOMPRESS);
  if (abfd == nullptr)
    return 0;
  if (oxl_check_format(abfd, OXL_FORMAT_OBJECT)) {
    std::vector<asymbol *> storage;
    asymbol **syms = read_symbols(abfd, storage);
    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
      if ((sec->flags & OXL_SEC_ALLOC) == 0 || sec->size == 0)
        continue;
      for (oxl_vma off : {static_cast<oxl_vma>(0), static_cast<oxl_vma>(4), sec->size / 2, sec->size - 1}) {
        const char *file, *func;
        unsigned int line, disc;
        if (!abfd->target->find_nearest_line(abfd, syms, sec, off, &file, &func, &line, &disc))
          continue;
        for (int i = 0; i < 64 && abfd->target->find_inliner_info(abfd, &file, &func, &line); i++) {
        }
      }
    }
  }
  oxl_close(abfd);
  return 0;
}
