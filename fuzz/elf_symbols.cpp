// ELF symbol reading on arbitrary bytes: the input is a file in memory,
// recognised as an object (or else a core file) by the target list.  For
// an object: the symbol table and the dynamic one, their classes,
// listings and version texts, the relocations of every section and the
// dynamic ones, the synthetic PLT symbols and one line lookup; notes are
// read during recognition.  For a core file: the core queries.  Seeds:
// ARM and generic fixtures of tests/fixtures, images of the tests' byte
// builders (core files of several owners, notes and properties, PLTs,
// version tables), and the inputs found in a ten-minute run that added
// the most coverage.
// Links: oxl oxl_elf
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf-oxl.h"
#include "assertion_finding.h"
#include "memory_input.h"

static void quiet(const char *, va_list) {}

static long read_table(oxl *abfd, bool dynamic, std::vector<asymbol *> &syms)
{
  const oxl_target *t = abfd->target;
  long bound = dynamic ? t->get_dynamic_symtab_upper_bound(abfd) : t->get_symtab_upper_bound(abfd);
  if (bound < 0)
    return -1;
  syms.assign(static_cast<size_t>(bound) / sizeof(asymbol *) + 1, nullptr);
  return dynamic ? t->canonicalize_dynamic_symtab(abfd, syms.data()) : t->canonicalize_symtab(abfd, syms.data());
}

static void look_at_symbols(oxl *abfd, FILE *sink, std::vector<asymbol *> &syms, long count)
{
  for (long i = 0; i < count; i++) {
    asymbol *s = syms[static_cast<size_t>(i)];
    symbol_info info;
    abfd->target->get_symbol_info(abfd, s, &info);
    bool hidden;
    abfd->target->get_symbol_version_string(abfd, s, &hidden);
    abfd->target->print_symbol(abfd, sink, s, OXL_PRINT_SYMBOL_ALL);
    oxl_is_local_label(abfd, s);
  }
}

static void look_at_object(oxl *abfd, FILE *sink)
{
  std::vector<asymbol *> syms, dynsyms;
  long count = read_table(abfd, false, syms);
  if (count > 0)
    look_at_symbols(abfd, sink, syms, count);
  long dyncount = read_table(abfd, true, dynsyms);
  if (dyncount > 0)
    look_at_symbols(abfd, sink, dynsyms, dyncount);

  for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
    long bound = abfd->target->get_reloc_upper_bound(abfd, sec);
    if (bound < 0)
      continue;
    std::vector<reloc_entry *> relocs(static_cast<size_t>(bound) / sizeof(reloc_entry *) + 1);
    abfd->target->canonicalize_reloc(abfd, sec, relocs.data(), count >= 0 ? syms.data() : nullptr);
  }
  if (dyncount >= 0) {
    long bound = abfd->target->get_dynamic_reloc_upper_bound(abfd);
    if (bound >= 0) {
      std::vector<reloc_entry *> relocs(static_cast<size_t>(bound) / sizeof(reloc_entry *) + 1);
      abfd->target->canonicalize_dynamic_reloc(abfd, relocs.data(), dynsyms.data());
    }
  }

  asymbol *synthetic = nullptr;
  long n = abfd->target->get_synthetic_symtab(abfd, count > 0 ? count : 0, syms.data(), dyncount > 0 ? dyncount : 0,
                                              dynsyms.data(), &synthetic);
  for (long i = 0; i < n; i++)
    oxl_decode_symclass(&synthetic[i]);
  free(synthetic);

  if (count > 0 && abfd->sections != nullptr) {
    const char *file, *func;
    unsigned int line, disc;
    abfd->target->find_nearest_line(abfd, syms.data(), abfd->sections, 0, &file, &func, &line, &disc);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    oxl_init();
    oxl_set_error_handler(quiet);
    fuzz_findings::watch_assertions();
    return true;
  }();
  (void)init;
  static FILE *sink = fopen("/dev/null", "w");

  oxl *abfd = open_memory_input(data, size, nullptr, "fuzz.o");
  if (abfd == nullptr)
    return 0;
  if (oxl_check_format(abfd, OXL_FORMAT_OBJECT)) {
    look_at_object(abfd, sink);
  } else if (oxl_check_format(abfd, OXL_FORMAT_CORE)) {
    oxl_core_file_failing_command(abfd);
    oxl_core_file_failing_signal(abfd);
    oxl_core_file_pid(abfd);
  }
  oxl_close(abfd);
  return 0;
}
