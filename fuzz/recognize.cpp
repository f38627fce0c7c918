// Format recognition and the section walk over arbitrary bytes held in a
// memory handle: as an object with the whole target list (candidates
// asked for), then as a core file; every section made is visited, its
// name and size used, and the ELF private data listed.  Seeds: the ARM
// and generic ELF fixtures of tests/fixtures and inputs found by fuzzing,
// merged (-merge=1) to a few dozen.
// Links: oxl oxl_elf
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "elf-oxl.h"
#include "memory_input.h"
#include "oxl-internal.h"

namespace {

FILE *sink = nullptr;

void quiet(const char *, va_list) {}

void visit(oxl *abfd, asection *sec, void *arg)
{
  auto *total = static_cast<uint64_t *>(arg);
  *total += strlen(sec->name) + sec->size + sec->flags;
  if (sec->section_data != nullptr && oxl_get_flavour(abfd) == OXL_FLAVOUR_ELF) {
    const elf_section_link_data *esd = elf_section_link_peek(sec);
    if (esd->group.name != nullptr && (sec->flags & OXL_SEC_GROUP) == 0)
      *total += strlen(esd->group.name);
    if (esd->linked_to != nullptr)
      *total += strlen(esd->linked_to->name);
  }
}

void walk(oxl *abfd)
{
  uint64_t total = 0;
  oxl_map_over_sections(abfd, visit, &total);
  if (oxl_get_flavour(abfd) == OXL_FLAVOUR_ELF)
    abfd->target->print_private_oxl_data(abfd, sink);
  if (total == 1)
    fputc(0, sink);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  oxl_init();
  oxl_set_error_handler(quiet);
  sink = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  for (oxl_format format : {OXL_FORMAT_OBJECT, OXL_FORMAT_CORE}) {
    oxl *abfd = open_memory_input(data, size, nullptr, "fuzz.o");
    if (abfd == nullptr)
      return 0;
    char **matching = nullptr;
    if (oxl_check_format_matches(abfd, format, format == OXL_FORMAT_OBJECT ? &matching : nullptr))
      walk(abfd);
    free(matching);
    oxl_close(abfd);
  }
  return 0;
}
