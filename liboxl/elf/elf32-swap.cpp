// ELF32 records: their file layout and the conversions between it and the
// host-order forms.  Every multi-byte field goes through the target's
// header accessors, so one routine serves both byte orders.
//
//   ELF header      52 bytes   section header  40 bytes
//   program header  32 bytes   symbol          16 bytes
//   REL 8, RELA 12, dynamic entry 8 bytes
// The field offsets stand beside each conversion.

#include "elf-private.h"

#include <cstdlib>
#include <cstring>

namespace {

uint64_t get16(oxl *abfd, const oxl_byte *p) { return abfd->target->header_get_16(p); }
uint64_t get32(oxl *abfd, const oxl_byte *p) { return abfd->target->header_get_32(p); }
void put16(oxl *abfd, uint64_t v, oxl_byte *p) { abfd->target->header_put_16(v, p); }
void put32(oxl *abfd, uint64_t v, oxl_byte *p) { abfd->target->header_put_32(v, p); }

// An address field: sign-extended where the back end says so.
oxl_vma get_addr(oxl *abfd, const oxl_byte *p)
{
  uint64_t v = get32(abfd, p);
  if (get_elf_backend_data(abfd)->sign_extend_vma)
    return static_cast<oxl_vma>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
  return v;
}

}  // namespace

// ---- ELF header ----------------------------------------------------------------------

void elf_swap_ehdr_in(oxl *abfd, const oxl_byte *src, elf_internal_ehdr *dst)
{
  memcpy(dst->e_ident, src, EI_NIDENT);
  dst->e_type = static_cast<unsigned short>(get16(abfd, src + 16));
  dst->e_machine = static_cast<unsigned short>(get16(abfd, src + 18));
  dst->e_version = get32(abfd, src + 20);
  dst->e_entry = get_addr(abfd, src + 24);
  dst->e_phoff = get32(abfd, src + 28);
  dst->e_shoff = get32(abfd, src + 32);
  dst->e_flags = get32(abfd, src + 36);
  dst->e_ehsize = static_cast<unsigned int>(get16(abfd, src + 40));
  dst->e_phentsize = static_cast<unsigned int>(get16(abfd, src + 42));
  dst->e_phnum = static_cast<unsigned int>(get16(abfd, src + 44));
  dst->e_shentsize = static_cast<unsigned int>(get16(abfd, src + 46));
  dst->e_shnum = static_cast<unsigned int>(get16(abfd, src + 48));
  dst->e_shstrndx = static_cast<unsigned int>(get16(abfd, src + 50));
}

void elf_swap_ehdr_out(oxl *abfd, const elf_internal_ehdr *src, oxl_byte *dst)
{
  memcpy(dst, src->e_ident, EI_NIDENT);
  put16(abfd, src->e_type, dst + 16);
  put16(abfd, src->e_machine, dst + 18);
  put32(abfd, src->e_version, dst + 20);
  put32(abfd, src->e_entry, dst + 24);
  put32(abfd, src->e_phoff, dst + 28);
  put32(abfd, src->e_shoff, dst + 32);
  put32(abfd, src->e_flags, dst + 36);
  put16(abfd, src->e_ehsize, dst + 40);
  put16(abfd, src->e_phentsize, dst + 42);
  // Counts that do not fit say so; the real value goes to section header 0.
  put16(abfd, src->e_phnum > PN_XNUM ? PN_XNUM : src->e_phnum, dst + 44);
  put16(abfd, src->e_shentsize, dst + 46);
  put16(abfd, src->e_shnum >= ELF_FILE_SHN_LORESERVE ? 0 : src->e_shnum, dst + 48);
  put16(abfd, src->e_shstrndx >= ELF_FILE_SHN_LORESERVE ? ELF_FILE_SHN_XINDEX : src->e_shstrndx, dst + 50);
}

// ---- Section header ---------------------------------------------------------------------

void _oxl_elf_swap_shdr_in_sized(oxl *abfd, const oxl_byte *src, elf_internal_shdr *dst, ufile_ptr filesize)
{
  dst->sh_name = static_cast<unsigned int>(get32(abfd, src));
  dst->sh_type = static_cast<unsigned int>(get32(abfd, src + 4));
  dst->sh_flags = get32(abfd, src + 8);
  dst->sh_addr = get_addr(abfd, src + 12);
  dst->sh_offset = static_cast<file_ptr>(get32(abfd, src + 16));
  dst->sh_size = get32(abfd, src + 20);
  dst->sh_link = static_cast<unsigned int>(get32(abfd, src + 24));
  dst->sh_info = static_cast<unsigned int>(get32(abfd, src + 28));
  dst->sh_addralign = get32(abfd, src + 32);
  dst->sh_entsize = get32(abfd, src + 36);
  dst->oxl_section = nullptr;
  dst->contents = nullptr;
  if (dst->sh_type != SHT_NOBITS && filesize != 0 && dst->sh_size > filesize)
    _oxl_error_handler("warning: %pB has a corrupt section with a size (%lx) larger than the file size", abfd,
                       static_cast<unsigned long>(dst->sh_size));
}

void elf_swap_shdr_in(oxl *abfd, const oxl_byte *src, elf_internal_shdr *dst)
{
  _oxl_elf_swap_shdr_in_sized(abfd, src, dst, oxl_get_file_size(abfd));
}

void elf_swap_shdr_out(oxl *abfd, const elf_internal_shdr *src, oxl_byte *dst)
{
  put32(abfd, src->sh_name, dst);
  put32(abfd, src->sh_type, dst + 4);
  put32(abfd, src->sh_flags, dst + 8);
  put32(abfd, src->sh_addr, dst + 12);
  put32(abfd, static_cast<uint64_t>(src->sh_offset), dst + 16);
  put32(abfd, src->sh_size, dst + 20);
  put32(abfd, src->sh_link, dst + 24);
  put32(abfd, src->sh_info, dst + 28);
  put32(abfd, src->sh_addralign, dst + 32);
  put32(abfd, src->sh_entsize, dst + 36);
}

// ---- Program header (flags after the sizes in this class) -------------------------------

void oxl_elf32_swap_phdr_in(oxl *abfd, const oxl_byte *src, elf_internal_phdr *dst)
{
  dst->p_type = get32(abfd, src);
  dst->p_offset = get32(abfd, src + 4);
  dst->p_vaddr = get_addr(abfd, src + 8);
  dst->p_paddr = get_addr(abfd, src + 12);
  dst->p_filesz = get32(abfd, src + 16);
  dst->p_memsz = get32(abfd, src + 20);
  dst->p_flags = get32(abfd, src + 24);
  dst->p_align = get32(abfd, src + 28);
}

void oxl_elf32_swap_phdr_out(oxl *abfd, const elf_internal_phdr *src, oxl_byte *dst)
{
  put32(abfd, src->p_type, dst);
  put32(abfd, src->p_offset, dst + 4);
  put32(abfd, src->p_vaddr, dst + 8);
  put32(abfd, get_elf_backend_data(abfd)->zero_p_paddr ? 0 : src->p_paddr, dst + 12);
  put32(abfd, src->p_filesz, dst + 16);
  put32(abfd, src->p_memsz, dst + 20);
  put32(abfd, src->p_flags, dst + 24);
  put32(abfd, src->p_align, dst + 28);
}

// ---- Symbols ------------------------------------------------------------------------------

bool oxl_elf32_swap_symbol_in(oxl *abfd, const void *psrc, const void *pshn, elf_internal_sym *dst)
{
  const auto *src = static_cast<const oxl_byte *>(psrc);
  dst->st_name = get32(abfd, src);
  dst->st_value = get_addr(abfd, src + 4);
  dst->st_size = get32(abfd, src + 8);
  dst->st_info = src[12];
  dst->st_other = src[13];
  dst->st_target_internal = 0;
  auto shndx = static_cast<unsigned int>(get16(abfd, src + 14));
  if (shndx == ELF_FILE_SHN_XINDEX) {
    if (pshn == nullptr)
      return false;
    shndx = static_cast<unsigned int>(get32(abfd, static_cast<const oxl_byte *>(pshn)));
  } else if (shndx >= ELF_FILE_SHN_LORESERVE) {
    shndx = SHN_LORESERVE + (shndx & 0xff);
  }
  dst->st_shndx = shndx;
  return true;
}

void oxl_elf32_swap_symbol_out(oxl *abfd, const elf_internal_sym *src, void *cdst, void *shndx)
{
  auto *dst = static_cast<oxl_byte *>(cdst);
  put32(abfd, src->st_name, dst);
  put32(abfd, src->st_value, dst + 4);
  put32(abfd, src->st_size, dst + 8);
  dst[12] = src->st_info;
  dst[13] = src->st_other;
  unsigned int index = src->st_shndx;
  if (index >= ELF_FILE_SHN_LORESERVE && index < SHN_LORESERVE) {
    // A real index too large for 16 bits lives in the SYMTAB_SHNDX table.
    if (shndx == nullptr)
      _oxl_abort(__FILE__, __LINE__, "oxl_elf32_swap_symbol_out");
    put32(abfd, index, static_cast<oxl_byte *>(shndx));
    index = ELF_FILE_SHN_XINDEX;
  }
  put16(abfd, index & 0xffff, dst + 14);
}

// ---- Relocations and dynamic entries ---------------------------------------------------------

void oxl_elf32_swap_reloc_in(oxl *abfd, const oxl_byte *src, elf_internal_rela *dst)
{
  dst->r_offset = get32(abfd, src);
  dst->r_info = get32(abfd, src + 4);
  dst->r_addend = 0;
}

void oxl_elf32_swap_reloc_out(oxl *abfd, const elf_internal_rela *src, oxl_byte *dst)
{
  put32(abfd, src->r_offset, dst);
  put32(abfd, src->r_info, dst + 4);
}

void oxl_elf32_swap_reloca_in(oxl *abfd, const oxl_byte *src, elf_internal_rela *dst)
{
  dst->r_offset = get32(abfd, src);
  dst->r_info = get32(abfd, src + 4);
  dst->r_addend = abfd->target->header_get_signed_32(src + 8);
}

void oxl_elf32_swap_reloca_out(oxl *abfd, const elf_internal_rela *src, oxl_byte *dst)
{
  put32(abfd, src->r_offset, dst);
  put32(abfd, src->r_info, dst + 4);
  put32(abfd, static_cast<uint64_t>(src->r_addend), dst + 8);
}

void oxl_elf32_swap_dyn_in(oxl *abfd, const void *p, elf_internal_dyn *dst)
{
  const auto *src = static_cast<const oxl_byte *>(p);
  dst->d_tag = get32(abfd, src);
  dst->d_val = get32(abfd, src + 4);
}

void oxl_elf32_swap_dyn_out(oxl *abfd, const elf_internal_dyn *src, void *p)
{
  auto *dst = static_cast<oxl_byte *>(p);
  put32(abfd, src->d_tag, dst);
  put32(abfd, src->d_val, dst + 4);
}

// ---- Version records (the same layout in every class) ----------------------------------------

void _oxl_elf_swap_verdef_in(oxl *abfd, const oxl_byte *src, elf_internal_verdef *dst)
{
  dst->vd_version = static_cast<unsigned short>(get16(abfd, src));
  dst->vd_flags = static_cast<unsigned short>(get16(abfd, src + 2));
  dst->vd_ndx = static_cast<unsigned short>(get16(abfd, src + 4));
  dst->vd_cnt = static_cast<unsigned short>(get16(abfd, src + 6));
  dst->vd_hash = get32(abfd, src + 8);
  dst->vd_aux = get32(abfd, src + 12);
  dst->vd_next = get32(abfd, src + 16);
}

void _oxl_elf_swap_verdef_out(oxl *abfd, const elf_internal_verdef *src, oxl_byte *dst)
{
  put16(abfd, src->vd_version, dst);
  put16(abfd, src->vd_flags, dst + 2);
  put16(abfd, src->vd_ndx, dst + 4);
  put16(abfd, src->vd_cnt, dst + 6);
  put32(abfd, src->vd_hash, dst + 8);
  put32(abfd, src->vd_aux, dst + 12);
  put32(abfd, src->vd_next, dst + 16);
}

void _oxl_elf_swap_verdaux_in(oxl *abfd, const oxl_byte *src, elf_internal_verdaux *dst)
{
  dst->vda_name = get32(abfd, src);
  dst->vda_next = get32(abfd, src + 4);
}

void _oxl_elf_swap_verdaux_out(oxl *abfd, const elf_internal_verdaux *src, oxl_byte *dst)
{
  put32(abfd, src->vda_name, dst);
  put32(abfd, src->vda_next, dst + 4);
}

void _oxl_elf_swap_verneed_in(oxl *abfd, const oxl_byte *src, elf_internal_verneed *dst)
{
  dst->vn_version = static_cast<unsigned short>(get16(abfd, src));
  dst->vn_cnt = static_cast<unsigned short>(get16(abfd, src + 2));
  dst->vn_file = get32(abfd, src + 4);
  dst->vn_aux = get32(abfd, src + 8);
  dst->vn_next = get32(abfd, src + 12);
}

void _oxl_elf_swap_verneed_out(oxl *abfd, const elf_internal_verneed *src, oxl_byte *dst)
{
  put16(abfd, src->vn_version, dst);
  put16(abfd, src->vn_cnt, dst + 2);
  put32(abfd, src->vn_file, dst + 4);
  put32(abfd, src->vn_aux, dst + 8);
  put32(abfd, src->vn_next, dst + 12);
}

void _oxl_elf_swap_vernaux_in(oxl *abfd, const oxl_byte *src, elf_internal_vernaux *dst)
{
  dst->vna_hash = get32(abfd, src);
  dst->vna_flags = static_cast<unsigned short>(get16(abfd, src + 4));
  dst->vna_other = static_cast<unsigned short>(get16(abfd, src + 6));
  dst->vna_name = get32(abfd, src + 8);
  dst->vna_next = get32(abfd, src + 12);
}

void _oxl_elf_swap_vernaux_out(oxl *abfd, const elf_internal_vernaux *src, oxl_byte *dst)
{
  put32(abfd, src->vna_hash, dst);
  put16(abfd, src->vna_flags, dst + 4);
  put16(abfd, src->vna_other, dst + 6);
  put32(abfd, src->vna_name, dst + 8);
  put32(abfd, src->vna_next, dst + 12);
}

void _oxl_elf_swap_versym_in(oxl *abfd, const oxl_byte *src, elf_internal_versym *dst)
{
  dst->vs_vers = static_cast<unsigned short>(get16(abfd, src));
}

void _oxl_elf_swap_versym_out(oxl *abfd, const elf_internal_versym *src, oxl_byte *dst)
{
  put16(abfd, src->vs_vers, dst);
}

// ---- Output -----------------------------------------------------------------------------------

int oxl_elf32_write_out_phdrs(oxl *abfd, const elf_internal_phdr *phdr, unsigned int count)
{
  for (unsigned int i = 0; i < count; i++) {
    oxl_byte buf[32];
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

  oxl_byte ext[52];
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

  auto *out = static_cast<oxl_byte *>(oxl_alloc2(abfd, ehdr->e_shnum, 40));
  if (out == nullptr)
    return false;
  for (unsigned int i = 0; i < ehdr->e_shnum; i++)
    elf_swap_shdr_out(abfd, shdrs[i], out + static_cast<size_t>(i) * 40);
  oxl_size_type amt = static_cast<oxl_size_type>(ehdr->e_shnum) * 40;
  return oxl_seek(abfd, static_cast<file_ptr>(ehdr->e_shoff), SEEK_SET) == 0 && oxl_bwrite(out, amt, abfd) == amt;
}

bool oxl_elf32_checksum_contents(oxl *abfd, void (*process)(const void *, size_t, void *), void *arg)
{
  elf_internal_ehdr header = *elf_elfheader(abfd);
  header.e_phoff = 0;
  header.e_shoff = 0;
  oxl_byte ehdr[52];
  elf_swap_ehdr_out(abfd, &header, ehdr);
  process(ehdr, sizeof ehdr, arg);

  const elf_internal_phdr *phdrs = elf_tdata(abfd)->phdr;
  for (unsigned int i = 0; phdrs != nullptr && i < header.e_phnum; i++) {
    oxl_byte buf[32];
    oxl_elf32_swap_phdr_out(abfd, &phdrs[i], buf);
    process(buf, sizeof buf, arg);
  }

  for (unsigned int i = 0; i < elf_numsections(abfd); i++) {
    elf_internal_shdr hdr = *elf_elfsections(abfd)[i];
    hdr.sh_offset = 0;
    oxl_byte buf[40];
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
