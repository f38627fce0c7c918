// ELF writing on arbitrary bytes: the input is a file in memory; once
// recognised as an object it is copied through the writer into a new file
// in memory, as an object copier would (sections with their addresses and
// contents, symbols, relocations and the private data that only ELF
// knows, program headers included), and the copy is read back: its
// symbols, relocations and contents.  A copy the writer finished must be
// recognised again.  Inputs whose copy would be huge are passed over.
// Seeds: the ARM and generic fixtures of tests/fixtures, and the inputs of
// a ten-minute run that found faults or added the most coverage.
// Links: oxl oxl_elf
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf-oxl.h"
#include "memory_input.h"

static void quiet(const char *, va_list) {}

namespace {

std::vector<asymbol *> read_symbols(oxl *abfd, long *count)
{
  std::vector<asymbol *> syms(1, nullptr);
  *count = 0;
  long bound = abfd->target->get_symtab_upper_bound(abfd);
  if (bound <= 0)
    return syms;
  syms.assign(static_cast<size_t>(bound) / sizeof(asymbol *) + 1, nullptr);
  *count = abfd->target->canonicalize_symtab(abfd, syms.data());
  if (*count < 0)
    *count = 0;
  return syms;
}

// Reads what a reader of the copy would: symbols, relocations, contents.
void read_back(oxl *abfd)
{
  long count;
  std::vector<asymbol *> syms = read_symbols(abfd, &count);
  for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
    long bound = oxl_get_reloc_upper_bound(abfd, sec);
    if (bound > 0) {
      std::vector<reloc_entry *> relocs(static_cast<size_t>(bound) / sizeof(reloc_entry *) + 1);
      oxl_canonicalize_reloc(abfd, sec, relocs.data(), syms.data());
    }
    if ((sec->flags & OXL_SEC_HAS_CONTENTS) != 0 && sec->size != 0 && sec->size <= (1u << 24)) {
      std::vector<char> bytes(sec->size);
      oxl_get_section_contents(abfd, sec, bytes.data(), 0, sec->size);
    }
  }
}

// Whether the copy's layout stays small: a section or segment aligned to a
// gigabyte, or two placed sections a gigabyte apart, make a file of that
// size, which is right but no test of the writer.
bool layout_is_small(oxl *in, size_t input_size)
{
  constexpr oxl_vma limit = 1u << 24;
  oxl_vma low = ~static_cast<oxl_vma>(0), high = 0;
  for (asection *sec = in->sections; sec != nullptr; sec = sec->next) {
    if (sec->alignment_power > 16)
      return false;
    // Contents come from the file, and so does the room of a section
    // that takes room in a file: no more of either than it holds.
    if (((sec->flags & OXL_SEC_HAS_CONTENTS) != 0 || sec->section_data == nullptr ||
         elf_section_data_of(sec)->this_hdr.sh_type != SHT_NOBITS) &&
        sec->size > input_size)
      return false;
    // Every placed section counts (a segment of the input may hold one
    // that is not allocated), zeroed ones too: contents after one in a
    // segment are placed past it.
    if ((sec->flags & OXL_SEC_ALLOC) != 0 || sec->vma != 0 || sec->lma != 0) {
      const oxl_vma size = sec->size;
      for (oxl_vma a : {sec->vma, sec->lma}) {
        if (a > ~size)
          return false;
        low = std::min(low, a);
        high = std::max(high, a + size);
      }
    }
  }
  // So do the input's segments, which a copy may keep.
  const elf_internal_phdr *phdr = elf_tdata(in)->phdr;
  for (unsigned int i = 0; phdr != nullptr && i < elf_elfheader(in)->e_phnum; i++) {
    const elf_internal_phdr &p = phdr[i];
    if (p.p_align > (1u << 16) || p.p_offset > input_size || p.p_filesz > input_size)
      return false;
    if (p.p_type != PT_LOAD)
      continue;
    for (oxl_vma a : {p.p_vaddr, p.p_paddr}) {
      if (a > ~p.p_memsz)
        return false;
      low = std::min(low, a);
      high = std::max(high, a + p.p_memsz);
    }
  }
  return high <= low || high - low < limit;
}

// The vectors hold what the writer reads when it runs.
struct Kept {
  std::vector<asymbol *> syms, all;
  std::vector<std::vector<reloc_entry *>> relocs;
};

// Copies in into out; false where the library refused a step.
bool copy(oxl *in, oxl *out, Kept &kept)
{
  if (!oxl_set_file_flags(out, in->flags & out->target->object_flags) ||
      !oxl_set_start_address(out, in->start_address) || !oxl_set_arch_mach(out, oxl_get_arch(in), oxl_get_mach(in)))
    return false;
  out->flags |= OXL_FILE_IN_MEMORY;
  long nsyms;
  std::vector<asymbol *> &syms = kept.syms;
  std::vector<std::vector<reloc_entry *>> &relocs = kept.relocs;
  syms = read_symbols(in, &nsyms);
  kept.all = syms;
  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    const elf_internal_shdr &ih = elf_section_data_of(isec)->this_hdr;
    if ((isec->flags & OXL_SEC_GROUP) != 0 && ih.sh_info >= 1 && ih.sh_info <= static_cast<unsigned long>(nsyms))
      elf_section_link(isec)->group.id = syms[ih.sh_info - 1];
    asection *osec = oxl_make_section_anyway_with_flags(out, isec->name, isec->flags);
    if (osec == nullptr || !oxl_set_section_size(out, osec, isec->size))
      return false;
    osec->vma = isec->vma;
    osec->lma = isec->lma;
    osec->alignment_power = isec->alignment_power;
    osec->entsize = isec->entsize;
    oxl_section_link(isec)->output_section = osec;
    oxl_section_link(isec)->output_offset = 0;
    if (!out->target->copy_private_section_data(in, isec, out, osec))
      return false;
  }
  if (!out->target->copy_private_header_data(in, out))
    return false;
  for (long i = 0; i < nsyms; i++)
    if (!out->target->copy_private_symbol_data(in, syms[i], out, syms[i]))
      return false;
  if (!oxl_set_symtab(out, syms.data(), static_cast<unsigned int>(nsyms)))
    return false;
  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    long bound = oxl_get_reloc_upper_bound(in, isec);
    if (bound <= 0 || (isec->flags & OXL_SEC_RELOC) == 0)
      continue;
    relocs.emplace_back(static_cast<size_t>(bound) / sizeof(reloc_entry *) + 1);
    long n = oxl_canonicalize_reloc(in, isec, relocs.back().data(), kept.all.data());
    if (n > 0)
      out->target->set_reloc(out, oxl_output_section(isec), relocs.back().data(), static_cast<unsigned int>(n));
  }
  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    asection *osec = oxl_output_section(isec);
    if ((isec->flags & OXL_SEC_HAS_CONTENTS) == 0 || isec->size == 0 || (osec->flags & OXL_SEC_GROUP) != 0)
      continue;
    std::vector<char> bytes(isec->size);
    if (!oxl_get_section_contents(in, isec, bytes.data(), 0, isec->size) ||
        !oxl_set_section_contents(out, osec, bytes.data(), 0, osec->size))
      return false;
  }
  return out->target->copy_private_oxl_data(in, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    oxl_init();
    oxl_set_error_handler(quiet);
    return true;
  }();
  (void)init;

  oxl *in = open_memory_input(data, size, nullptr, "fuzz.o");
  if (in == nullptr)
    return 0;
  if (!oxl_check_format(in, OXL_FORMAT_OBJECT) || in->target->flavour != OXL_FLAVOUR_ELF ||
      !layout_is_small(in, size)) {
    oxl_close(in);
    return 0;
  }
  Kept kept;  // outlives the output, whose close writes a copy left unfinished
  oxl *out = oxl_create("copy.o", in);
  if (out != nullptr && oxl_make_writable(out)) {
    if (copy(in, out, kept)) {
      // The writer runs here; what it finished must read back.
      if (oxl_make_readable(out)) {
        if (out->format != OXL_FORMAT_OBJECT)
          abort();
        read_back(out);
      }
    }
  }
  // A close whose write fails keeps the handle for its caller to drop.
  if (out != nullptr && !oxl_close(out))
    oxl_close_all_done(out);
  oxl_close(in);
  return 0;
}
