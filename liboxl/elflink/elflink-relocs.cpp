// Reading an input section's relocations for a link, the relocation
// cookie, relocations against discarded sections, and the small writers
// of output relocations that back ends share.

#include "elf-external.h"
#include "elf-link-relocs.h"
#include "elflink-private.h"

#include <algorithm>
#include <cstdlib>

size_t elf_local_symbol_count(const oxl *abfd)
{
  const elf_object_data *t = elf_tdata(abfd);
  const elf_internal_shdr &symtab = t->symtab_hdr;
  if (t->bad_symtab) {
    const oxl_size_type entsize = get_elf_backend_data(abfd)->s->sizeof_sym;
    return static_cast<size_t>(symtab.sh_size / entsize);
  }
  return symtab.sh_info;
}

size_t elf_global_symbol_offset(const oxl *abfd)
{
  const elf_object_data *t = elf_tdata(abfd);
  return t->bad_symtab ? 0 : t->symtab_hdr.sh_info;
}

namespace {

// The symbols of the file's symbol table (0 when it has none).
oxl_size_type symbol_table_count(const oxl *abfd)
{
  const elf_internal_shdr &symtab = elf_tdata(abfd)->symtab_hdr;
  const oxl_size_type entsize = symtab.sh_entsize != 0 ? symtab.sh_entsize : get_elf_backend_data(abfd)->s->sizeof_sym;
  return symtab.sh_size / entsize;
}

// Decodes the generic ELF32 records in one pass, in the file's byte order,
// and returns the highest symbol index among them (checked by the caller).
// Each record is decoded whole before its internal form is stored: the
// external bytes may lie in the tail of the internal array itself.
template <class Ext, bool Big>
oxl_vma decode_elf32_relocs(const oxl_byte *p, elf_internal_rela *dst, oxl_size_type count, bool sext)
{
  // The highest info word has the highest index: the index is its top bits.
  uint32_t top = 0;
  for (oxl_size_type i = 0; i < count; i++, p += sizeof(Ext)) {
    elf_internal_rela r;
    r.r_addend = 0;
    elf_record_in_as<Big>(reinterpret_cast<const Ext *>(p), &r, sext);
    dst[i] = r;
    const auto info = static_cast<uint32_t>(r.r_info);
    top = info > top ? info : top;
  }
  return top >> 8;
}

// The decoder of a section's records when they are the generic ELF32 REL or
// RELA form with one internal record each; null for any other form.
using elf32_reloc_decoder = oxl_vma (*)(const oxl_byte *, elf_internal_rela *, oxl_size_type, bool);
elf32_reloc_decoder generic_decoder(const oxl *abfd, const elf_backend_table *bed, uint64_t entsize)
{
  if (bed->s->int_rels_per_ext_rel != 1)
    return nullptr;
  const bool big = oxl_header_big_endian(abfd);
  if (entsize == sizeof(elf32_external_rel) && bed->s->swap_reloc_in == oxl_elf32_swap_reloc_in)
    return big ? decode_elf32_relocs<elf32_external_rel, true> : decode_elf32_relocs<elf32_external_rel, false>;
  if (entsize == sizeof(elf32_external_rela) && bed->s->swap_reloca_in == oxl_elf32_swap_reloca_in)
    return big ? decode_elf32_relocs<elf32_external_rela, true> : decode_elf32_relocs<elf32_external_rela, false>;
  return nullptr;
}

// Reads the entries of one relocation header into internal records.  When
// the bytes are not held in the file's window and there is no `external`
// buffer, the generic forms are read into the tail of their
// own internal records (an external record is never larger than its
// internal form, so each is decoded before its bytes are overwritten);
// other forms get a buffer of their own.
bool read_reloc_part(oxl *abfd, asection *sec, elf_internal_shdr *rel_hdr, oxl_byte *external,
                     elf_internal_rela *internal, elf_internal_rela *end)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if (!oxl_file_range_ok(abfd, rel_hdr->sh_offset, rel_hdr->sh_size))
    return false;
  const auto swap_in = elf_reloc_swaps_for(bed, rel_hdr->sh_entsize).in;
  const oxl_size_type entsize = rel_hdr->sh_entsize;
  const oxl_size_type count = swap_in != nullptr ? rel_hdr->sh_size / entsize : 0;
  const unsigned int per_ext = bed->s->int_rels_per_ext_rel;
  // The records that fit the internal array; more is an error once these
  // are read and checked.
  const oxl_size_type room = static_cast<oxl_size_type>(end - internal) / per_ext;
  const oxl_size_type fit = count < room ? count : room;
  const elf32_reloc_decoder decode = swap_in != nullptr ? generic_decoder(abfd, bed, entsize) : nullptr;

  // The records are decoded straight from the file's window when it holds
  // them (a small object is held whole): several passes read each
  // section's relocations, and a copy first would double the traffic.
  const oxl_byte *src = swap_in != nullptr ? oxl_view_held_range(abfd, rel_hdr->sh_offset, rel_hdr->sh_size) : nullptr;
  oxl_heap_bytes own;
  if (src == nullptr) {
    if (external == nullptr) {
      if (decode != nullptr && count <= room && rel_hdr->sh_size == count * entsize) {
        external = reinterpret_cast<oxl_byte *>(internal + count) - rel_hdr->sh_size;
      } else {
        own.reset(static_cast<oxl_byte *>(oxl_malloc(rel_hdr->sh_size != 0 ? rel_hdr->sh_size : 1)));
        if (!own)
          return false;
        external = own.get();
      }
    }
    if (!oxl_read_file_range(abfd, rel_hdr->sh_offset, external, rel_hdr->sh_size))
      return false;
    src = external;
  }
  if (swap_in == nullptr) {
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }

  const int shift = bed->s->arch_size == 64 ? 32 : 8;
  // The highest index first, in a pass without exits: nearly always every
  // index is good and no record needs looking at again.
  oxl_vma top = 0;
  if (decode != nullptr) {
    top = decode(src, internal, fit, get_elf_backend_data(abfd)->sign_extend_vma != 0);
  } else {
    const oxl_byte *p = src;
    for (oxl_size_type i = 0; i < fit; i++, p += entsize)
      swap_in(abfd, p, internal + i * per_ext);
    for (oxl_size_type i = 0; i < fit; i++)
      top = std::max<oxl_vma>(top, internal[i * per_ext].r_info >> shift);
  }

  const oxl_size_type nsyms = symbol_table_count(abfd);
  const bool all_good = nsyms == 0 ? top == 0 : top < nsyms;
  for (oxl_size_type i = 0; i < fit && !all_good; i++) {
    const elf_internal_rela *rel = internal + i * per_ext;
    const oxl_vma r_symndx = rel->r_info >> shift;
    if (nsyms == 0 ? r_symndx == 0 : r_symndx < nsyms)
      continue;
    if (nsyms == 0) {
      _oxl_error_handler("%pB: non-zero symbol index (%#lx) for offset %#lx in section `%pA' when the object "
                         "file has no symbol table",
                         abfd, static_cast<unsigned long>(r_symndx), static_cast<unsigned long>(rel->r_offset), sec);
    } else {
      _oxl_error_handler("%pB: bad reloc symbol index (%#lx >= %#lx) for offset %#lx in section `%pA'", abfd,
                         static_cast<unsigned long>(r_symndx), static_cast<unsigned long>(nsyms),
                         static_cast<unsigned long>(rel->r_offset), sec);
    }
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  if (fit < count) {
    // More entries than the section's relocation count said.
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  return true;
}

}  // namespace

elf_internal_rela *_oxl_elf_link_read_relocs(oxl *abfd, asection *o, void *external_relocs,
                                             elf_internal_rela *internal_relocs, bool keep_memory)
{
  if (!is_elf_handle(abfd) || o->section_data == nullptr)
    return nullptr;
  elf_section_link_data *esd = elf_section_link(o);
  if (esd->relocs != nullptr)
    return esd->relocs;
  if (o->reloc_count == 0)
    return nullptr;

  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const oxl_size_type rel_size = esd->rel.hdr != nullptr ? esd->rel.hdr->sh_size : 0;
  const oxl_size_type count = static_cast<oxl_size_type>(o->reloc_count) * bed->s->int_rels_per_ext_rel;

  elf_internal_rela *alloc2 = nullptr;  // allocated here
  bool in_arena = false;
  if (internal_relocs == nullptr) {
    if (keep_memory) {
      alloc2 = static_cast<elf_internal_rela *>(oxl_alloc2(abfd, count, sizeof(elf_internal_rela)));
      in_arena = true;
    } else {
      alloc2 = static_cast<elf_internal_rela *>(oxl_malloc2(count, sizeof(elf_internal_rela)));
    }
    if (alloc2 == nullptr)
      return nullptr;
    internal_relocs = alloc2;
  }
  auto release = [&] {
    if (alloc2 == nullptr)
      return;
    if (in_arena)
      oxl_release(abfd, alloc2);
    else
      free(alloc2);
  };

  // A caller's buffer holds the parts one after the other; without one each
  // part finds its own room.
  elf_internal_rela *const end = internal_relocs + count;
  elf_internal_rela *part = internal_relocs;
  auto *ext = static_cast<oxl_byte *>(external_relocs);
  if (esd->rel.hdr != nullptr) {
    if (!read_reloc_part(abfd, o, esd->rel.hdr, ext, part, end)) {
      release();
      return nullptr;
    }
    const elf_internal_shdr *h = esd->rel.hdr;
    part += (h->sh_entsize != 0 ? h->sh_size / h->sh_entsize : 0) * bed->s->int_rels_per_ext_rel;
    if (ext != nullptr)
      ext += rel_size;
  }
  if (esd->rela.hdr != nullptr && !read_reloc_part(abfd, o, esd->rela.hdr, ext, part, end)) {
    release();
    return nullptr;
  }

  if (keep_memory)
    esd->relocs = internal_relocs;
  return internal_relocs;
}

// ---- The relocation cookie ----------------------------------------------------------------

bool init_reloc_cookie(elf_reloc_cookie *cookie, oxl_link_info *info, oxl *abfd)
{
  elf_internal_shdr *symtab_hdr = &elf_tdata(abfd)->symtab_hdr;
  const elf_backend_table *bed = get_elf_backend_data(abfd);

  cookie->abfd = abfd;
  cookie->sym_hashes = elf_tdata(abfd)->sym_hashes;
  cookie->bad_symtab = elf_tdata(abfd)->bad_symtab;
  cookie->locsymcount = elf_local_symbol_count(abfd);
  cookie->extsymoff = elf_global_symbol_offset(abfd);
  cookie->r_sym_shift = bed->s->arch_size == 32 ? 8 : 32;

  cookie->locsyms = reinterpret_cast<elf_internal_sym *>(symtab_hdr->contents);
  if (cookie->locsyms == nullptr && cookie->locsymcount != 0) {
    cookie->locsyms = oxl_elf_get_elf_syms(abfd, symtab_hdr, cookie->locsymcount, 0, nullptr, nullptr, nullptr);
    if (cookie->locsyms == nullptr) {
      oxl_link_einfo(info, "%P%X: can not read symbols: %E\n");
      return false;
    }
    if (info->keep_memory) {
      // Cached for the file's later users; the arena frees it with the
      // handle, so the heap array is copied there.
      const size_t amt = cookie->locsymcount * sizeof(elf_internal_sym);
      auto *kept = static_cast<elf_internal_sym *>(oxl_alloc(abfd, amt));
      if (kept != nullptr) {
        memcpy(kept, cookie->locsyms, amt);
        free(cookie->locsyms);
        cookie->locsyms = kept;
        symtab_hdr->contents = reinterpret_cast<unsigned char *>(kept);
      }
    }
  }
  return true;
}

void fini_reloc_cookie(elf_reloc_cookie *cookie, oxl *abfd)
{
  elf_internal_shdr *symtab_hdr = &elf_tdata(abfd)->symtab_hdr;
  if (cookie->locsyms != nullptr && reinterpret_cast<unsigned char *>(cookie->locsyms) != symtab_hdr->contents)
    free(cookie->locsyms);
  cookie->locsyms = nullptr;
}

bool init_reloc_cookie_for_section(elf_reloc_cookie *cookie, oxl_link_info *info, asection *sec)
{
  if (!init_reloc_cookie(cookie, info, sec->owner))
    return false;
  if (sec->reloc_count == 0) {
    cookie->rels = nullptr;
    cookie->relend = nullptr;
  } else {
    cookie->rels = _oxl_elf_link_read_relocs(sec->owner, sec, nullptr, nullptr, info->keep_memory);
    if (cookie->rels == nullptr) {
      fini_reloc_cookie(cookie, sec->owner);
      return false;
    }
    cookie->rel = cookie->rels;
    cookie->relend = cookie->rels +
                     static_cast<size_t>(sec->reloc_count) * get_elf_backend_data(sec->owner)->s->int_rels_per_ext_rel;
  }
  cookie->rel = cookie->rels;
  return true;
}

void fini_reloc_cookie_for_section(elf_reloc_cookie *cookie, asection *sec)
{
  if (cookie->rels != nullptr && elf_section_link(sec)->relocs != cookie->rels)
    free(cookie->rels);
  cookie->rels = cookie->rel = cookie->relend = nullptr;
  fini_reloc_cookie(cookie, sec->owner);
}

// ---- Relocations against discarded sections ---------------------------------------------------

unsigned int _oxl_elf_default_action_discarded(asection *sec)
{
  if ((sec->flags & OXL_SEC_DEBUGGING) != 0)
    return ACTION_DISCARDED_PRETEND;
  if (strcmp(".eh_frame", sec->name) == 0 || strcmp(".velk_except_table", sec->name) == 0)
    return 0;
  return ACTION_DISCARDED_COMPLAIN | ACTION_DISCARDED_PRETEND;
}

asection *_oxl_elf_check_kept_section(asection *sec, oxl_link_info *info)
{
  asection *kept = oxl_section_link(sec)->kept_section;
  if (kept == nullptr)
    return nullptr;
  if ((kept->flags & OXL_SEC_GROUP) != 0) {
    asection *first = elf_next_in_group(kept);
    asection *s = first;
    kept = nullptr;
    while (s != nullptr) {
      if (oxl_elf_match_symbols_in_sections(s, sec, info)) {
        kept = s;
        break;
      }
      s = elf_next_in_group(s);
      if (s == first)
        break;
    }
  }
  if (kept != nullptr) {
    const oxl_size_type a = oxl_section_rawsize(sec) != 0 ? oxl_section_rawsize(sec) : sec->size;
    const oxl_size_type b = oxl_section_rawsize(kept) != 0 ? oxl_section_rawsize(kept) : kept->size;
    if (a != b)
      kept = nullptr;
  }
  oxl_section_link(sec)->kept_section = kept;
  return kept;
}

// ---- Small writers ---------------------------------------------------------------------------

namespace {

void append_reloc(oxl *abfd, asection *s, elf_internal_rela *rel, bool rela)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const unsigned int entsize = rela ? bed->s->sizeof_rela : bed->s->sizeof_rel;
  const oxl_size_type at = static_cast<oxl_size_type>(s->reloc_count) * entsize;
  if (s->contents == nullptr || at > s->size || entsize > s->size - at) {
    // The sizing passes reserved less room than the relocations written.
    oxl_assert("elflink", __LINE__);
    return;
  }
  (rela ? bed->s->swap_reloca_out : bed->s->swap_reloc_out)(abfd, rel, s->contents + at);
  s->reloc_count++;
}

}  // namespace

void elf_append_rela(oxl *abfd, asection *s, elf_internal_rela *rel)
{
  append_reloc(abfd, s, rel, true);
}
void elf_append_rel(oxl *abfd, asection *s, elf_internal_rela *rel)
{
  append_reloc(abfd, s, rel, false);
}

oxl_vma ext32l_r_offset(const void *p)
{
  const auto *b = static_cast<const oxl_byte *>(p);
  return oxl_vma{b[0]} | oxl_vma{b[1]} << 8 | oxl_vma{b[2]} << 16 | oxl_vma{b[3]} << 24;
}

oxl_vma ext32b_r_offset(const void *p)
{
  const auto *b = static_cast<const oxl_byte *>(p);
  return oxl_vma{b[3]} | oxl_vma{b[2]} << 8 | oxl_vma{b[1]} << 16 | oxl_vma{b[0]} << 24;
}

oxl_vma ext64l_r_offset(const void *p)
{
  const auto *b = static_cast<const oxl_byte *>(p);
  return ext32l_r_offset(b) | ext32l_r_offset(b + 4) << 32;
}

oxl_vma ext64b_r_offset(const void *p)
{
  const auto *b = static_cast<const oxl_byte *>(p);
  return ext32b_r_offset(b) << 32 | ext32b_r_offset(b + 4);
}
