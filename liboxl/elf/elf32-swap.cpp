// ELF32 records: the conversions between their file layout and the
// host-order forms.  The field-by-field work is generated from each
// record's field list (elf-external.h); what remains here is what the
// lists cannot say: reserved section indices, counts too large for the
// ELF header, the missing addend of a REL entry and the back end's
// zeroed physical addresses.

#include "elf-external.h"
#include "elf-private.h"

#include <cstdlib>
#include <cstring>

// ---- ELF header ----------------------------------------------------------------------

void elf_swap_ehdr_in(oxl *abfd, const oxl_byte *src, elf_internal_ehdr *dst)
{
  // The order taken from abfd tells elf_record_in how to read the multi-byte fields. src must hold
  // a whole elf32_external_ehdr, since no length is passed to check it against.
  elf_record_in(reinterpret_cast<const elf32_external_ehdr *>(src), dst, elf_record_order_of(abfd));
}

// The limits are applied to a local copy, so the caller's header keeps its true counts.
// oxl_elf32_write_shdrs_and_ehdr depends on that: it calls this first and then reads the same
// counts to fill section header 0.
void elf_swap_ehdr_out(oxl *abfd, const elf_internal_ehdr *src, oxl_byte *dst)
{
  // Counts that do not fit say so; the real value goes to section header 0.
  elf_internal_ehdr h = *src;
  if (h.e_phnum > PN_XNUM)
    h.e_phnum = PN_XNUM;
  // Zero is the marker for a section count kept elsewhere. With e_shnum at 70000, the file header
  // gets 0 and the 70000 goes into sh_size of section header 0.
  if (h.e_shnum >= ELF_FILE_SHN_LORESERVE)
    h.e_shnum = 0;
  if (h.e_shstrndx >= ELF_FILE_SHN_LORESERVE)
    h.e_shstrndx = ELF_FILE_SHN_XINDEX;
  elf_record_out(&h, reinterpret_cast<elf32_external_ehdr *>(dst), elf_record_order_of(abfd));
}

// ---- Section header ---------------------------------------------------------------------

void _oxl_elf_swap_shdr_in_sized(oxl *abfd, const oxl_byte *src, elf_internal_shdr *dst, oxl_file_extent file,
                                 elf_record_order order)
{
  elf_record_in(reinterpret_cast<const elf32_external_shdr *>(src), dst, order);
  // These two pointers exist only in memory and have no field in the file record, so they are
  // cleared by hand. oxl_elf32_checksum_contents tests both against null before following them.
  dst->oxl_section = nullptr;
  dst->contents = nullptr;
  // This has to follow the decoding, because the size it compares with the file extent is the one
  // just read into dst.
  elf_check_shdr_size(abfd, dst, file);
}

void _oxl_elf_warn_shdr_size(oxl *abfd, const elf_internal_shdr *hdr)
{
  _oxl_error_handler("warning: %pB has a corrupt section with a size (%lx) larger than the file size", abfd,
                     static_cast<unsigned long>(hdr->sh_size));
}

void elf_swap_shdr_in(oxl *abfd, const oxl_byte *src, elf_internal_shdr *dst)
{
  // Looks up the extent and byte order for a single header. A loop over many headers can fetch
  // them once and call the sized form directly.
  _oxl_elf_swap_shdr_in_sized(abfd, src, dst, oxl_file_extent_of(abfd), elf_record_order_of(abfd));
}

void elf_swap_shdr_out(oxl *abfd, const elf_internal_shdr *src, oxl_byte *dst)
{
  elf_record_out(src, reinterpret_cast<elf32_external_shdr *>(dst), elf_record_order_of(abfd));
}

// ---- Program header ----------------------------------------------------------------------

void oxl_elf32_swap_phdr_in(oxl *abfd, const oxl_byte *src, elf_internal_phdr *dst)
{
  elf_record_in(reinterpret_cast<const elf32_external_phdr *>(src), dst, elf_record_order_of(abfd));
}

void oxl_elf32_swap_phdr_out(oxl *abfd, const elf_internal_phdr *src, oxl_byte *dst)
{
  // The address is cleared in a copy, so the in-memory segment keeps its p_paddr even when the
  // back end wants zero in the file.
  elf_internal_phdr h = *src;
  if (get_elf_backend_data(abfd)->zero_p_paddr)
    h.p_paddr = 0;
  elf_record_out(&h, reinterpret_cast<elf32_external_phdr *>(dst), elf_record_order_of(abfd));
}

// ---- Symbols ------------------------------------------------------------------------------

bool oxl_elf32_swap_symbol_in(oxl *abfd, const void *psrc, const void *pshn, elf_internal_sym *dst)
{
  const elf_record_order order = elf_record_order_of(abfd);
  elf_record_in(static_cast<const elf32_external_sym *>(psrc), dst, order);
  dst->st_target_internal = 0;
  unsigned int shndx = dst->st_shndx;
  // The 16-bit field only says that the real index is in the parallel table. Without that table
  // the call fails, with dst already filled in and st_shndx still holding the marker.
  if (shndx == ELF_FILE_SHN_XINDEX) {
    if (pshn == nullptr)
      return false;
    shndx = static_cast<unsigned int>(
        elf_record_fields::load(order.big, static_cast<const elf_external_sym_shndx *>(pshn)->est_shndx));
  } else if (shndx >= ELF_FILE_SHN_LORESERVE) {
    // Reserved indices move up to the internal range, leaving the numbers they occupied in the
    // file free for real sections. Only the low byte is kept: 0xfff1 becomes SHN_LORESERVE + 0xf1.
    shndx = SHN_LORESERVE + (shndx & 0xff);
  }
  dst->st_shndx = shndx;
  return true;
}

void oxl_elf32_swap_symbol_out(oxl *abfd, const elf_internal_sym *src, void *cdst, void *shndx)
{
  const elf_record_order order = elf_record_order_of(abfd);
  elf_internal_sym sym = *src;
  const unsigned int index = src->st_shndx;
  // Between the two limits lie real section numbers that would look reserved in the file. Index
  // 70000, for instance, goes whole into the slot while the symbol itself carries
  // ELF_FILE_SHN_XINDEX.
  if (index >= ELF_FILE_SHN_LORESERVE && index < SHN_LORESERVE) {
    // A real index too large for 16 bits lives in the SYMTAB_SHNDX table.
    if (shndx == nullptr)
      _oxl_abort(__FILE__, __LINE__, "oxl_elf32_swap_symbol_out");
    auto *slot = static_cast<elf_external_sym_shndx *>(shndx);
    elf_record_fields::store(order.big, index, slot->est_shndx);
    sym.st_shndx = ELF_FILE_SHN_XINDEX;
  } else {
    // Ordinary indices pass unchanged and internal reserved ones are cut to their low 16 bits. The
    // slot in shndx is not written on this path, so its previous content stays.
    sym.st_shndx = index & 0xffff;
  }
  elf_record_out(&sym, static_cast<elf32_external_sym *>(cdst), order);
}

// ---- Relocations and dynamic entries ---------------------------------------------------------

void oxl_elf32_swap_reloc_in(oxl *abfd, const oxl_byte *src, elf_internal_rela *dst)
{
  elf_record_in(reinterpret_cast<const elf32_external_rel *>(src), dst, elf_record_order_of(abfd));
  // A REL record has no addend field, so dst would otherwise keep whatever was there before. The
  // implicit addend sits in the bytes being relocated and is not read here.
  dst->r_addend = 0;
}

void oxl_elf32_swap_reloc_out(oxl *abfd, const elf_internal_rela *src, oxl_byte *dst)
{
  // Any r_addend in src is dropped, so a caller using REL must have put the addend into the
  // section contents.
  elf_record_out(src, reinterpret_cast<elf32_external_rel *>(dst), elf_record_order_of(abfd));
}

void oxl_elf32_swap_reloca_in(oxl *abfd, const oxl_byte *src, elf_internal_rela *dst)
{
  elf_record_in(reinterpret_cast<const elf32_external_rela *>(src), dst, elf_record_order_of(abfd));
}

void oxl_elf32_swap_reloca_out(oxl *abfd, const elf_internal_rela *src, oxl_byte *dst)
{
  elf_record_out(src, reinterpret_cast<elf32_external_rela *>(dst), elf_record_order_of(abfd));
}

void oxl_elf32_swap_dyn_in(oxl *abfd, const void *p, elf_internal_dyn *dst)
{
  elf_record_in(static_cast<const elf32_external_dyn *>(p), dst, elf_record_order_of(abfd));
}

void oxl_elf32_swap_dyn_out(oxl *abfd, const elf_internal_dyn *src, void *p)
{
  elf_record_out(src, static_cast<elf32_external_dyn *>(p), elf_record_order_of(abfd));
}

// ---- Version records ----------------------------------------------------------------------------

#define VERSION_SWAPS(what)                                                                            \
  void _oxl_elf_swap_##what##_in(oxl *abfd, const oxl_byte *src, elf_internal_##what *dst)             \
  {                                                                                                    \
    elf_record_in(reinterpret_cast<const elf_external_##what *>(src), dst, elf_record_order_of(abfd)); \
  }                                                                                                    \
  void _oxl_elf_swap_##what##_out(oxl *abfd, const elf_internal_##what *src, oxl_byte *dst)            \
  {                                                                                                    \
    elf_record_out(src, reinterpret_cast<elf_external_##what *>(dst), elf_record_order_of(abfd));      \
  }
// Each use defines an in and out pair, pasting the name into both the function and the record
// types. The external types carry no 32 because version records have the same layout in both ELF
// classes.
VERSION_SWAPS(verdef)
VERSION_SWAPS(verdaux)
VERSION_SWAPS(verneed)
VERSION_SWAPS(vernaux)
VERSION_SWAPS(versym)
#undef VERSION_SWAPS

// ---- Output -----------------------------------------------------------------------------------

int oxl_elf32_write_out_phdrs(oxl *abfd, const elf_internal_phdr *phdr, unsigned int count)
{
  // Headers go out at the current file position, so the caller must seek first. A short write
  // stops the loop with the earlier headers already written.
  for (unsigned int i = 0; i < count; i++) {
    oxl_byte buf[sizeof(elf32_external_phdr)];
    oxl_elf32_swap_phdr_out(abfd, &phdr[i], buf);
    if (oxl_bwrite(buf, sizeof buf, abfd) != sizeof buf)
      return -1;
  }
  return 0;
}

bool oxl_elf32_write_shdrs_and_ehdr(oxl *abfd)
{
  elf_internal_ehdr *ehdr = elf_elfheader(abfd);
  elf_internal_shdr **shdrs = elf_elfsections(abfd);

  oxl_byte ext[sizeof(elf32_external_ehdr)];
  elf_swap_ehdr_out(abfd, ehdr, ext);
  if (oxl_seek(abfd, 0, SEEK_SET) != 0 || oxl_bwrite(ext, sizeof ext, abfd) != sizeof ext)
    return false;

  // With no section headers there is no entry 0 to hold large counts, and the ELF header alone
  // completes the job.
  if (ehdr->e_shnum == 0 || shdrs == nullptr)
    return true;
  // Extended counts live in section header 0.
  if (ehdr->e_phnum >= PN_XNUM)
    shdrs[0]->sh_info = ehdr->e_phnum;
  // Section header 0 must be patched before the loop below converts it. The change is made in the
  // live header and remains after the call.
  if (ehdr->e_shnum >= ELF_FILE_SHN_LORESERVE)
    shdrs[0]->sh_size = ehdr->e_shnum;
  if (ehdr->e_shstrndx >= ELF_FILE_SHN_LORESERVE)
    shdrs[0]->sh_link = ehdr->e_shstrndx;

  constexpr size_t shdr_size = sizeof(elf32_external_shdr);
  auto *table = static_cast<oxl_byte *>(oxl_alloc2(abfd, ehdr->e_shnum, shdr_size));
  if (table == nullptr)
    return false;
  // Entry i lands at i times the record size, so with 40-byte records entry 3 starts at byte 120.
  // Every pointer in shdrs up to e_shnum must be valid.
  for (unsigned int i = 0; i < ehdr->e_shnum; i++)
    elf_swap_shdr_out(abfd, shdrs[i], table + static_cast<size_t>(i) * shdr_size);
  oxl_size_type amt = static_cast<oxl_size_type>(ehdr->e_shnum) * shdr_size;
  // e_shoff must already be settled by the caller. A failed seek or a short write gives false.
  return oxl_seek(abfd, static_cast<file_ptr>(ehdr->e_shoff), SEEK_SET) == 0 && oxl_bwrite(table, amt, abfd) == amt;
}

bool oxl_elf32_checksum_contents(oxl *abfd, void (*process)(const void *, size_t, void *), void *arg)
{
  // File offsets are zeroed in a copy, here and for each section header below, so the positions of
  // the tables and sections do not affect the result.
  elf_internal_ehdr header = *elf_elfheader(abfd);
  header.e_phoff = 0;
  header.e_shoff = 0;
  oxl_byte ehdr[sizeof(elf32_external_ehdr)];
  elf_swap_ehdr_out(abfd, &header, ehdr);
  // The buffers handed to process are local or soon freed, so the callback must consume the bytes
  // before it returns. Order matters too: ELF header, program headers, then each section header
  // followed by its contents.
  process(ehdr, sizeof ehdr, arg);

  const elf_internal_phdr *phdrs = elf_tdata(abfd)->phdr;
  for (unsigned int i = 0; phdrs != nullptr && i < header.e_phnum; i++) {
    oxl_byte buf[sizeof(elf32_external_phdr)];
    oxl_elf32_swap_phdr_out(abfd, &phdrs[i], buf);
    process(buf, sizeof buf, arg);
  }

  for (unsigned int i = 0; i < elf_numsections(abfd); i++) {
    elf_internal_shdr hdr = *elf_elfsections(abfd)[i];
    hdr.sh_offset = 0;
    oxl_byte buf[sizeof(elf32_external_shdr)];
    elf_swap_shdr_out(abfd, &hdr, buf);
    process(buf, sizeof buf, arg);
    // A NOBITS section occupies no file space, so only its header is fed in.
    if (hdr.sh_type == SHT_NOBITS)
      continue;

    // Contents are looked for on the section header first, then on the attached section, and are
    // read from the file only if both are null.
    if (hdr.contents != nullptr) {
      process(hdr.contents, static_cast<size_t>(hdr.sh_size), arg);
      continue;
    }
    asection *sec = hdr.oxl_section;
    if (sec == nullptr)
      continue;
    oxl_byte *contents = sec->contents;
    if (contents != nullptr) {
      process(contents, static_cast<size_t>(hdr.sh_size), arg);
      continue;
    }
    // Read afresh from the file, not from what was changed in memory.
    flagword saved = sec->flags;
    // The flag is cleared only around the read, and the saved flags are put back whether or not
    // the read succeeds.
    sec->flags &= ~OXL_SEC_IN_MEMORY;
    oxl_byte *buf2 = nullptr;
    if (oxl_malloc_and_get_section(abfd, sec, &buf2))
      process(buf2, static_cast<size_t>(hdr.sh_size), arg);
    sec->flags = saved;
    // The buffer belongs to this loop. It starts as null, which free accepts, so no separate test
    // is needed.
    free(buf2);
  }
  return true;
}

// ---- The class's size record --------------------------------------------------------------------

constinit const elf_size_info _oxl_elf32_size_info = oxl_elf32_size_info_defaults();
