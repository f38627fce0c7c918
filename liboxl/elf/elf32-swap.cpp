// ELF32 records: the conversions between their file layout
// (elf-external.h, which gives every field's offset and width) and the
// host-order forms.  Every multi-byte field goes through the target's
// header accessors, with the width its record gives it, so one routine
// serves both byte orders.

#include "elf-external.h"
#include "elf-private.h"

#include <cstdlib>
#include <cstring>

namespace {

template <size_t N>
uint64_t get(oxl *abfd, const unsigned char (&f)[N])
{
  static_assert(N == 1 || N == 2 || N == 4);
  if constexpr (N == 1)
    return f[0];
  else if constexpr (N == 2)
    return abfd->target->header_get_16(f);
  else
    return abfd->target->header_get_32(f);
}

template <size_t N>
void put(oxl *abfd, uint64_t v, unsigned char (&f)[N])
{
  static_assert(N == 1 || N == 2 || N == 4);
  if constexpr (N == 1)
    f[0] = static_cast<unsigned char>(v);
  else if constexpr (N == 2)
    abfd->target->header_put_16(v, f);
  else
    abfd->target->header_put_32(v, f);
}

// An address field: sign-extended where the back end says so.
oxl_vma get_addr(oxl *abfd, const unsigned char (&f)[4])
{
  uint64_t v = get(abfd, f);
  if (get_elf_backend_data(abfd)->sign_extend_vma)
    return static_cast<oxl_vma>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
  return v;
}

template <class Record>
const Record *in(const void *src)
{
  return static_cast<const Record *>(src);
}

template <class Record>
Record *out(void *dst)
{
  return static_cast<Record *>(dst);
}

}  // namespace

// ---- ELF header ----------------------------------------------------------------------

void elf_swap_ehdr_in(oxl *abfd, const oxl_byte *src, elf_internal_ehdr *dst)
{
  const auto *x = in<elf32_external_ehdr>(src);
  memcpy(dst->e_ident, x->e_ident, EI_NIDENT);
  dst->e_type = static_cast<unsigned short>(get(abfd, x->e_type));
  dst->e_machine = static_cast<unsigned short>(get(abfd, x->e_machine));
  dst->e_version = get(abfd, x->e_version);
  dst->e_entry = get_addr(abfd, x->e_entry);
  dst->e_phoff = get(abfd, x->e_phoff);
  dst->e_shoff = get(abfd, x->e_shoff);
  dst->e_flags = get(abfd, x->e_flags);
  dst->e_ehsize = static_cast<unsigned int>(get(abfd, x->e_ehsize));
  dst->e_phentsize = static_cast<unsigned int>(get(abfd, x->e_phentsize));
  dst->e_phnum = static_cast<unsigned int>(get(abfd, x->e_phnum));
  dst->e_shentsize = static_cast<unsigned int>(get(abfd, x->e_shentsize));
  dst->e_shnum = static_cast<unsigned int>(get(abfd, x->e_shnum));
  dst->e_shstrndx = static_cast<unsigned int>(get(abfd, x->e_shstrndx));
}

void elf_swap_ehdr_out(oxl *abfd, const elf_internal_ehdr *src, oxl_byte *dst)
{
  auto *x = out<elf32_external_ehdr>(dst);
  memcpy(x->e_ident, src->e_ident, EI_NIDENT);
  put(abfd, src->e_type, x->e_type);
  put(abfd, src->e_machine, x->e_machine);
  put(abfd, src->e_version, x->e_version);
  put(abfd, src->e_entry, x->e_entry);
  put(abfd, src->e_phoff, x->e_phoff);
  put(abfd, src->e_shoff, x->e_shoff);
  put(abfd, src->e_flags, x->e_flags);
  put(abfd, src->e_ehsize, x->e_ehsize);
  put(abfd, src->e_phentsize, x->e_phentsize);
  // Counts that do not fit say so; the real value goes to section header 0.
  put(abfd, src->e_phnum > PN_XNUM ? PN_XNUM : src->e_phnum, x->e_phnum);
  put(abfd, src->e_shentsize, x->e_shentsize);
  put(abfd, src->e_shnum >= ELF_FILE_SHN_LORESERVE ? 0 : src->e_shnum, x->e_shnum);
  put(abfd, src->e_shstrndx >= ELF_FILE_SHN_LORESERVE ? ELF_FILE_SHN_XINDEX : src->e_shstrndx, x->e_shstrndx);
}

// ---- Section header ---------------------------------------------------------------------

namespace {

// A section header read with the byte order's own word reader, inline: a
// file may hold hundreds of thousands of them.
template <bool Big>
uint64_t word(const unsigned char (&f)[4])
{
  if constexpr (Big)
    return uint64_t{f[0]} << 24 | uint64_t{f[1]} << 16 | uint64_t{f[2]} << 8 | f[3];
  else
    return uint64_t{f[3]} << 24 | uint64_t{f[2]} << 16 | uint64_t{f[1]} << 8 | f[0];
}

template <bool Big>
void shdr_fields_in(const elf32_external_shdr *x, bool sign_extend, elf_internal_shdr *dst)
{
  dst->sh_name = static_cast<unsigned int>(word<Big>(x->sh_name));
  dst->sh_type = static_cast<unsigned int>(word<Big>(x->sh_type));
  dst->sh_flags = word<Big>(x->sh_flags);
  uint64_t addr = word<Big>(x->sh_addr);
  dst->sh_addr = sign_extend
                     ? static_cast<oxl_vma>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(addr))))
                     : addr;
  dst->sh_offset = static_cast<file_ptr>(word<Big>(x->sh_offset));
  dst->sh_size = word<Big>(x->sh_size);
  dst->sh_link = static_cast<unsigned int>(word<Big>(x->sh_link));
  dst->sh_info = static_cast<unsigned int>(word<Big>(x->sh_info));
  dst->sh_addralign = word<Big>(x->sh_addralign);
  dst->sh_entsize = word<Big>(x->sh_entsize);
}

}  // namespace

void _oxl_elf_swap_shdr_in_sized(oxl *abfd, const oxl_byte *src, elf_internal_shdr *dst, oxl_file_extent file)
{
  const auto *x = in<elf32_external_shdr>(src);
  const auto get32 = abfd->target->header_get_32;
  if (get32 == oxl_getl32 || get32 == oxl_getb32) {
    const bool sign_extend = get_elf_backend_data(abfd)->sign_extend_vma;
    if (get32 == oxl_getl32)
      shdr_fields_in<false>(x, sign_extend, dst);
    else
      shdr_fields_in<true>(x, sign_extend, dst);
  } else {
    dst->sh_name = static_cast<unsigned int>(get(abfd, x->sh_name));
    dst->sh_type = static_cast<unsigned int>(get(abfd, x->sh_type));
    dst->sh_flags = get(abfd, x->sh_flags);
    dst->sh_addr = get_addr(abfd, x->sh_addr);
    dst->sh_offset = static_cast<file_ptr>(get(abfd, x->sh_offset));
    dst->sh_size = get(abfd, x->sh_size);
    dst->sh_link = static_cast<unsigned int>(get(abfd, x->sh_link));
    dst->sh_info = static_cast<unsigned int>(get(abfd, x->sh_info));
    dst->sh_addralign = get(abfd, x->sh_addralign);
    dst->sh_entsize = get(abfd, x->sh_entsize);
  }
  dst->oxl_section = nullptr;
  dst->contents = nullptr;
  if (dst->sh_type != SHT_NOBITS && !file.holds(0, dst->sh_size))
    _oxl_error_handler("warning: %pB has a corrupt section with a size (%lx) larger than the file size", abfd,
                       static_cast<unsigned long>(dst->sh_size));
}

void elf_swap_shdr_in(oxl *abfd, const oxl_byte *src, elf_internal_shdr *dst)
{
  _oxl_elf_swap_shdr_in_sized(abfd, src, dst, oxl_file_extent_of(abfd));
}

void elf_swap_shdr_out(oxl *abfd, const elf_internal_shdr *src, oxl_byte *dst)
{
  auto *x = out<elf32_external_shdr>(dst);
  put(abfd, src->sh_name, x->sh_name);
  put(abfd, src->sh_type, x->sh_type);
  put(abfd, src->sh_flags, x->sh_flags);
  put(abfd, src->sh_addr, x->sh_addr);
  put(abfd, static_cast<uint64_t>(src->sh_offset), x->sh_offset);
  put(abfd, src->sh_size, x->sh_size);
  put(abfd, src->sh_link, x->sh_link);
  put(abfd, src->sh_info, x->sh_info);
  put(abfd, src->sh_addralign, x->sh_addralign);
  put(abfd, src->sh_entsize, x->sh_entsize);
}

// ---- Program header ----------------------------------------------------------------------

void oxl_elf32_swap_phdr_in(oxl *abfd, const oxl_byte *src, elf_internal_phdr *dst)
{
  const auto *x = in<elf32_external_phdr>(src);
  dst->p_type = get(abfd, x->p_type);
  dst->p_offset = get(abfd, x->p_offset);
  dst->p_vaddr = get_addr(abfd, x->p_vaddr);
  dst->p_paddr = get_addr(abfd, x->p_paddr);
  dst->p_filesz = get(abfd, x->p_filesz);
  dst->p_memsz = get(abfd, x->p_memsz);
  dst->p_flags = get(abfd, x->p_flags);
  dst->p_align = get(abfd, x->p_align);
}

void oxl_elf32_swap_phdr_out(oxl *abfd, const elf_internal_phdr *src, oxl_byte *dst)
{
  auto *x = out<elf32_external_phdr>(dst);
  put(abfd, src->p_type, x->p_type);
  put(abfd, src->p_offset, x->p_offset);
  put(abfd, src->p_vaddr, x->p_vaddr);
  put(abfd, get_elf_backend_data(abfd)->zero_p_paddr ? 0 : src->p_paddr, x->p_paddr);
  put(abfd, src->p_filesz, x->p_filesz);
  put(abfd, src->p_memsz, x->p_memsz);
  put(abfd, src->p_flags, x->p_flags);
  put(abfd, src->p_align, x->p_align);
}

// ---- Symbols ------------------------------------------------------------------------------

bool oxl_elf32_swap_symbol_in(oxl *abfd, const void *psrc, const void *pshn, elf_internal_sym *dst)
{
  const auto *x = in<elf32_external_sym>(psrc);
  dst->st_name = get(abfd, x->st_name);
  dst->st_value = get_addr(abfd, x->st_value);
  dst->st_size = get(abfd, x->st_size);
  dst->st_info = static_cast<unsigned char>(get(abfd, x->st_info));
  dst->st_other = static_cast<unsigned char>(get(abfd, x->st_other));
  dst->st_target_internal = 0;
  auto shndx = static_cast<unsigned int>(get(abfd, x->st_shndx));
  if (shndx == ELF_FILE_SHN_XINDEX) {
    if (pshn == nullptr)
      return false;
    shndx = static_cast<unsigned int>(get(abfd, in<elf_external_sym_shndx>(pshn)->est_shndx));
  } else if (shndx >= ELF_FILE_SHN_LORESERVE) {
    shndx = SHN_LORESERVE + (shndx & 0xff);
  }
  dst->st_shndx = shndx;
  return true;
}

void oxl_elf32_swap_symbol_out(oxl *abfd, const elf_internal_sym *src, void *cdst, void *shndx)
{
  auto *x = out<elf32_external_sym>(cdst);
  put(abfd, src->st_name, x->st_name);
  put(abfd, src->st_value, x->st_value);
  put(abfd, src->st_size, x->st_size);
  put(abfd, src->st_info, x->st_info);
  put(abfd, src->st_other, x->st_other);
  unsigned int index = src->st_shndx;
  if (index >= ELF_FILE_SHN_LORESERVE && index < SHN_LORESERVE) {
    // A real index too large for 16 bits lives in the SYMTAB_SHNDX table.
    if (shndx == nullptr)
      _oxl_abort(__FILE__, __LINE__, "oxl_elf32_swap_symbol_out");
    put(abfd, index, out<elf_external_sym_shndx>(shndx)->est_shndx);
    index = ELF_FILE_SHN_XINDEX;
  }
  put(abfd, index & 0xffff, x->st_shndx);
}

// ---- Relocations and dynamic entries ---------------------------------------------------------

void oxl_elf32_swap_reloc_in(oxl *abfd, const oxl_byte *src, elf_internal_rela *dst)
{
  const auto *x = in<elf32_external_rel>(src);
  dst->r_offset = get(abfd, x->r_offset);
  dst->r_info = get(abfd, x->r_info);
  dst->r_addend = 0;
}

void oxl_elf32_swap_reloc_out(oxl *abfd, const elf_internal_rela *src, oxl_byte *dst)
{
  auto *x = out<elf32_external_rel>(dst);
  put(abfd, src->r_offset, x->r_offset);
  put(abfd, src->r_info, x->r_info);
}

void oxl_elf32_swap_reloca_in(oxl *abfd, const oxl_byte *src, elf_internal_rela *dst)
{
  const auto *x = in<elf32_external_rela>(src);
  dst->r_offset = get(abfd, x->r_offset);
  dst->r_info = get(abfd, x->r_info);
  dst->r_addend = abfd->target->header_get_signed_32(x->r_addend);
}

void oxl_elf32_swap_reloca_out(oxl *abfd, const elf_internal_rela *src, oxl_byte *dst)
{
  auto *x = out<elf32_external_rela>(dst);
  put(abfd, src->r_offset, x->r_offset);
  put(abfd, src->r_info, x->r_info);
  put(abfd, static_cast<uint64_t>(src->r_addend), x->r_addend);
}

void oxl_elf32_swap_dyn_in(oxl *abfd, const void *p, elf_internal_dyn *dst)
{
  const auto *x = in<elf32_external_dyn>(p);
  dst->d_tag = get(abfd, x->d_tag);
  dst->d_val = get(abfd, x->d_val);
}

void oxl_elf32_swap_dyn_out(oxl *abfd, const elf_internal_dyn *src, void *p)
{
  auto *x = out<elf32_external_dyn>(p);
  put(abfd, src->d_tag, x->d_tag);
  put(abfd, src->d_val, x->d_val);
}

// ---- Version records ----------------------------------------------------------------------------

void _oxl_elf_swap_verdef_in(oxl *abfd, const oxl_byte *src, elf_internal_verdef *dst)
{
  const auto *x = in<elf_external_verdef>(src);
  dst->vd_version = static_cast<unsigned short>(get(abfd, x->vd_version));
  dst->vd_flags = static_cast<unsigned short>(get(abfd, x->vd_flags));
  dst->vd_ndx = static_cast<unsigned short>(get(abfd, x->vd_ndx));
  dst->vd_cnt = static_cast<unsigned short>(get(abfd, x->vd_cnt));
  dst->vd_hash = get(abfd, x->vd_hash);
  dst->vd_aux = get(abfd, x->vd_aux);
  dst->vd_next = get(abfd, x->vd_next);
}

void _oxl_elf_swap_verdef_out(oxl *abfd, const elf_internal_verdef *src, oxl_byte *dst)
{
  auto *x = out<elf_external_verdef>(dst);
  put(abfd, src->vd_version, x->vd_version);
  put(abfd, src->vd_flags, x->vd_flags);
  put(abfd, src->vd_ndx, x->vd_ndx);
  put(abfd, src->vd_cnt, x->vd_cnt);
  put(abfd, src->vd_hash, x->vd_hash);
  put(abfd, src->vd_aux, x->vd_aux);
  put(abfd, src->vd_next, x->vd_next);
}

void _oxl_elf_swap_verdaux_in(oxl *abfd, const oxl_byte *src, elf_internal_verdaux *dst)
{
  const auto *x = in<elf_external_verdaux>(src);
  dst->vda_name = get(abfd, x->vda_name);
  dst->vda_next = get(abfd, x->vda_next);
}

void _oxl_elf_swap_verdaux_out(oxl *abfd, const elf_internal_verdaux *src, oxl_byte *dst)
{
  auto *x = out<elf_external_verdaux>(dst);
  put(abfd, src->vda_name, x->vda_name);
  put(abfd, src->vda_next, x->vda_next);
}

void _oxl_elf_swap_verneed_in(oxl *abfd, const oxl_byte *src, elf_internal_verneed *dst)
{
  const auto *x = in<elf_external_verneed>(src);
  dst->vn_version = static_cast<unsigned short>(get(abfd, x->vn_version));
  dst->vn_cnt = static_cast<unsigned short>(get(abfd, x->vn_cnt));
  dst->vn_file = get(abfd, x->vn_file);
  dst->vn_aux = get(abfd, x->vn_aux);
  dst->vn_next = get(abfd, x->vn_next);
}

void _oxl_elf_swap_verneed_out(oxl *abfd, const elf_internal_verneed *src, oxl_byte *dst)
{
  auto *x = out<elf_external_verneed>(dst);
  put(abfd, src->vn_version, x->vn_version);
  put(abfd, src->vn_cnt, x->vn_cnt);
  put(abfd, src->vn_file, x->vn_file);
  put(abfd, src->vn_aux, x->vn_aux);
  put(abfd, src->vn_next, x->vn_next);
}

void _oxl_elf_swap_vernaux_in(oxl *abfd, const oxl_byte *src, elf_internal_vernaux *dst)
{
  const auto *x = in<elf_external_vernaux>(src);
  dst->vna_hash = get(abfd, x->vna_hash);
  dst->vna_flags = static_cast<unsigned short>(get(abfd, x->vna_flags));
  dst->vna_other = static_cast<unsigned short>(get(abfd, x->vna_other));
  dst->vna_name = get(abfd, x->vna_name);
  dst->vna_next = get(abfd, x->vna_next);
}

void _oxl_elf_swap_vernaux_out(oxl *abfd, const elf_internal_vernaux *src, oxl_byte *dst)
{
  auto *x = out<elf_external_vernaux>(dst);
  put(abfd, src->vna_hash, x->vna_hash);
  put(abfd, src->vna_flags, x->vna_flags);
  put(abfd, src->vna_other, x->vna_other);
  put(abfd, src->vna_name, x->vna_name);
  put(abfd, src->vna_next, x->vna_next);
}

void _oxl_elf_swap_versym_in(oxl *abfd, const oxl_byte *src, elf_internal_versym *dst)
{
  dst->vs_vers = static_cast<unsigned short>(get(abfd, in<elf_external_versym>(src)->vs_vers));
}

void _oxl_elf_swap_versym_out(oxl *abfd, const elf_internal_versym *src, oxl_byte *dst)
{
  put(abfd, src->vs_vers, out<elf_external_versym>(dst)->vs_vers);
}

// ---- Output -----------------------------------------------------------------------------------

int oxl_elf32_write_out_phdrs(oxl *abfd, const elf_internal_phdr *phdr, unsigned int count)
{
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

  if (ehdr->e_shnum == 0 || shdrs == nullptr)
    return true;
  // Extended counts live in section header 0.
  if (ehdr->e_phnum >= PN_XNUM)
    shdrs[0]->sh_info = ehdr->e_phnum;
  if (ehdr->e_shnum >= ELF_FILE_SHN_LORESERVE)
    shdrs[0]->sh_size = ehdr->e_shnum;
  if (ehdr->e_shstrndx >= ELF_FILE_SHN_LORESERVE)
    shdrs[0]->sh_link = ehdr->e_shstrndx;

  constexpr size_t shdr_size = sizeof(elf32_external_shdr);
  auto *table = static_cast<oxl_byte *>(oxl_alloc2(abfd, ehdr->e_shnum, shdr_size));
  if (table == nullptr)
    return false;
  for (unsigned int i = 0; i < ehdr->e_shnum; i++)
    elf_swap_shdr_out(abfd, shdrs[i], table + static_cast<size_t>(i) * shdr_size);
  oxl_size_type amt = static_cast<oxl_size_type>(ehdr->e_shnum) * shdr_size;
  return oxl_seek(abfd, static_cast<file_ptr>(ehdr->e_shoff), SEEK_SET) == 0 && oxl_bwrite(table, amt, abfd) == amt;
}

bool oxl_elf32_checksum_contents(oxl *abfd, void (*process)(const void *, size_t, void *), void *arg)
{
  elf_internal_ehdr header = *elf_elfheader(abfd);
  header.e_phoff = 0;
  header.e_shoff = 0;
  oxl_byte ehdr[sizeof(elf32_external_ehdr)];
  elf_swap_ehdr_out(abfd, &header, ehdr);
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
    if (hdr.sh_type == SHT_NOBITS)
      continue;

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
    sec->flags &= ~OXL_SEC_IN_MEMORY;
    oxl_byte *buf2 = nullptr;
    if (oxl_malloc_and_get_section(abfd, sec, &buf2))
      process(buf2, static_cast<size_t>(hdr.sh_size), arg);
    sec->flags = saved;
    free(buf2);
  }
  return true;
}

// ---- The class's size record --------------------------------------------------------------------

constinit const elf_size_info _oxl_elf32_size_info = oxl_elf32_size_info_defaults();
