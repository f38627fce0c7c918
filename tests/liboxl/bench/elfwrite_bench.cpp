// The ELF writer's speed, for bench/elfwrite.
//
//   elfwrite-bench write OUT SECTIONS SYMBOLS
//     writes an ARM executable of SECTIONS allocated sections of 16 bytes
//     each (one loadable segment over all of them) and SYMBOLS symbols
//     spread over them, a quarter of them local, through the library;
//   elfwrite-bench copy IN OUT
//     copies IN through the writer as an object copier would: sections,
//     addresses, contents, symbols, relocations, the ELF private data.
//
// Each prints one line: "seconds <time> peak-kb <peak resident size>".
#include "elf-oxl.h"
#include "elf-write.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the library's last error, so it has to be called before any other library call can replace
// that error. Returns 1, which callers hand up unchanged as the exit status.
int fail(const char *what)
{
  fprintf(stderr, "elfwrite-bench: %s: %s\n", what, oxl_errmsg(oxl_get_error()));
  return 1;
}

// The high-water mark of the whole process, in kilobytes on Linux; it never falls, so it also
// counts memory already freed.
long peak_kb()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int write_executable(const char *path, unsigned long nsections, unsigned long nsymbols)
{
  oxl *abfd = oxl_openw(path, "elf32-littlearm");
  if (abfd == nullptr || !oxl_set_format(abfd, OXL_FORMAT_OBJECT) || !oxl_set_arch_mach(abfd, OXL_ARCH_ARM, 0) ||
      !oxl_set_file_flags(abfd, OXL_FILE_EXEC | OXL_FILE_PAGED))
    return fail("output");
  constexpr flagword flags = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_CODE;
  constexpr oxl_vma base = 0x10000 + 0x1000;
  // Sized once for sections and symbols together, so the strings never move: each symbol holds a
  // bare c_str() pointer into this vector, which must stay alive until the output is closed.
  std::vector<std::string> names(nsections + nsymbols);
  std::vector<asection *> secs(nsections);
  for (unsigned long i = 0; i < nsections; i++) {
    names[i] = ".text." + std::to_string(i);
    asection *s = oxl_make_section_anyway_with_flags(abfd, names[i].c_str(), flags);
    if (s == nullptr || !oxl_set_section_size(abfd, s, 16))
      return fail("section");
    s->alignment_power = 2;
    // Sections lie end to end, 16 bytes apart: section 3 is at 0x11000 + 0x30 = 0x11030.
    s->vma = s->lma = base + 16 * i;
    secs[i] = s;
  }
  std::vector<asymbol *> syms(nsymbols + 1, nullptr);
  for (unsigned long i = 0; i < nsymbols; i++) {
    std::string &name = names[nsections + i];
    name = "symbol_" + std::to_string(i);
    asymbol *sym = abfd->target->make_empty_symbol(abfd);
    if (sym == nullptr)
      return fail("symbol");
    sym->name = name.c_str();
    sym->section = secs[i % nsections];
    // The offset steps through 0, 4, 8 and 12 and so stays inside the 16 bytes. With 10 sections,
    // symbol 25 goes to section 5 at 4 * (2 % 4) = 8.
    sym->value = 4 * (i / nsections % 4);
    // Locals are mixed in among the globals here, while an ELF symbol table holds its locals
    // first, so the writer has to reorder them.
    sym->flags = i % 4 == 0 ? OXL_SYM_LOCAL : OXL_SYM_GLOBAL | OXL_SYM_FUNCTION;
    syms[i] = sym;
  }
  if (!oxl_set_symtab(abfd, syms.data(), static_cast<unsigned int>(nsymbols)) || !oxl_set_start_address(abfd, base))
    return fail("symbols");
  static const unsigned char code[16] = {0x1e, 0xff, 0x2f, 0xe1, 0x1e, 0xff, 0x2f, 0xe1,
                                         0x1e, 0xff, 0x2f, 0xe1, 0x1e, 0xff, 0x2f, 0xe1};
  for (asection *s : secs)
    if (!oxl_set_section_contents(abfd, s, code, 0, sizeof code))
      return fail("contents");
  // The close is checked like any other step, so a failure that shows up this late still fails the
  // run.
  if (!oxl_close(abfd))
    return fail("close");
  return 0;
}

// Sections come first, because the symbols, relocations and contents that follow are attached to
// output sections. Input symbols are read even earlier, since a group section needs its signature
// symbol when its private data is copied.
int copy_file(const char *in_path, const char *out_path)
{
  oxl *in = oxl_openr(in_path, nullptr);
  if (in == nullptr || !oxl_check_format(in, OXL_FORMAT_OBJECT))
    return fail(in_path);
  oxl *out = oxl_openw(out_path, in->target->target_name);
  // File flags are masked with what the output target accepts, so a flag it does not know is
  // dropped instead of failing the copy.
  if (out == nullptr || !oxl_set_format(out, OXL_FORMAT_OBJECT) ||
      !oxl_set_arch_mach(out, oxl_get_arch(in), oxl_get_mach(in)) ||
      !oxl_set_file_flags(out, in->flags & out->target->object_flags) ||
      !oxl_set_start_address(out, in->start_address))
    return fail(out_path);
  long bound = in->target->get_symtab_upper_bound(in);
  // The bound is in bytes: with 8-byte pointers, 32 gives 4 entries and one spare. A bound of zero
  // or less leaves one null entry and a symbol count of 0.
  std::vector<asymbol *> syms(bound > 0 ? static_cast<size_t>(bound) / sizeof(asymbol *) + 1 : 1, nullptr);
  long nsyms = bound > 0 ? in->target->canonicalize_symtab(in, syms.data()) : 0;
  if (nsyms < 0)
    return fail("symbols");
  // Keeps the symbols in the order they were read. Relocations are resolved against this copy,
  // while syms itself is handed to the output.
  const std::vector<asymbol *> all = syms;
  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    const elf_internal_shdr &ih = elf_section_data_of(isec)->this_hdr;
    // A group's sh_info is the symbol table index of its signature. That index counts the null
    // symbol at 0, which syms leaves out, so index 1 is syms[0]. An index of 0 or past the end
    // sets no signature.
    if ((isec->flags & OXL_SEC_GROUP) != 0 && ih.sh_info >= 1 && ih.sh_info <= static_cast<unsigned long>(nsyms))
      elf_section_link(isec)->group.id = syms[ih.sh_info - 1];
    asection *osec = oxl_make_section_anyway_with_flags(out, isec->name, isec->flags);
    if (osec == nullptr || !oxl_set_section_size(out, osec, isec->size))
      return fail(isec->name);
    osec->vma = isec->vma;
    osec->lma = isec->lma;
    osec->alignment_power = isec->alignment_power;
    osec->entsize = isec->entsize;
    // The relocation and contents loops find the output section through this link. The offset is 0
    // because one input section fills one output section.
    oxl_section_link(isec)->output_section = osec;
    oxl_section_link(isec)->output_offset = 0;
    if (!out->target->copy_private_section_data(in, isec, out, osec))
      return fail(isec->name);
  }
  if (!out->target->copy_private_header_data(in, out))
    return fail("headers");
  // The output reuses the input's symbol objects, so source and destination are the same symbol.
  for (long i = 0; i < nsyms; i++)
    out->target->copy_private_symbol_data(in, syms[i], out, syms[i]);
  if (!oxl_set_symtab(out, syms.data(), static_cast<unsigned int>(nsyms)))
    return fail("symbols");
  // Owns the relocation arrays until the function returns, after the output is closed. Growing the
  // outer vector moves the inner ones without moving their buffers, so pointers already given to
  // set_reloc stay valid.
  std::vector<std::vector<reloc_entry *>> relocs;
  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    long rb = oxl_get_reloc_upper_bound(in, isec);
    if (rb <= 0 || (isec->flags & OXL_SEC_RELOC) == 0)
      continue;
    relocs.emplace_back(static_cast<size_t>(rb) / sizeof(reloc_entry *) + 1);
    long rn = oxl_canonicalize_reloc(in, isec, relocs.back().data(), const_cast<asymbol **>(all.data()));
    if (rn > 0)
      out->target->set_reloc(out, oxl_output_section(isec), relocs.back().data(), static_cast<unsigned int>(rn));
  }
  // Contents a piece at a time through one buffer, as a copier of large
  // files would.
  constexpr oxl_size_type piece = 1 << 20;
  std::vector<char> bytes(piece);
  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    asection *osec = oxl_output_section(isec);
    // Sections without file contents have nothing to read, and a group's member list is not copied
    // as raw bytes.
    if ((isec->flags & OXL_SEC_HAS_CONTENTS) == 0 || isec->size == 0 || (osec->flags & OXL_SEC_GROUP) != 0)
      continue;
    for (oxl_size_type at = 0; at < isec->size; at += piece) {
      // The last piece is cut to what remains: a section of 2.5 MiB goes as 1 MiB, 1 MiB and 512
      // KiB.
      const oxl_size_type n = isec->size - at < piece ? isec->size - at : piece;
      if (!oxl_get_section_contents(in, isec, bytes.data(), static_cast<file_ptr>(at), n) ||
          !oxl_set_section_contents(out, osec, bytes.data(), static_cast<file_ptr>(at), n))
        return fail(isec->name);
    }
  }
  if (!out->target->copy_private_oxl_data(in, out) || !oxl_close(out))
    return fail("close");
  // The input is closed last, because the symbols and relocations given to the output came from
  // it.
  oxl_close(in);
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  oxl_init();
  // The clock starts after the library's set-up, so that is not part of the time.
  const auto start = Clock::now();
  int status;
  if (argc == 5 && strcmp(argv[1], "write") == 0)
    status = write_executable(argv[2], strtoul(argv[3], nullptr, 10), strtoul(argv[4], nullptr, 10));
  else if (argc == 4 && strcmp(argv[1], "copy") == 0)
    status = copy_file(argv[2], argv[3]);
  else {
    fprintf(stderr, "usage: elfwrite-bench write OUT SECTIONS SYMBOLS | copy IN OUT\n");
    // Status 2 means wrong usage; a run that started and failed gives 1.
    return 2;
  }
  // Figures are printed for a successful run only, so a failed one cannot be taken for a
  // measurement.
  if (status == 0)
    printf("seconds %.4f peak-kb %ld\n", std::chrono::duration<double>(Clock::now() - start).count(), peak_kb());
  return status;
}
