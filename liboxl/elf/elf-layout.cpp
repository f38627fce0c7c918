// The layout of an executable, shared object or core file by segments:
// every section of a PT_LOAD gets a file offset congruent to its address
// modulo the page size, the program headers are filled in from the segment
// map (built first when the output has none), the sections no segment
// holds are placed after them, the other segments are described by their
// sections, and the program headers are written right after the ELF
// header.
//
//   off = ELF header + program headers (+ the room a map asked for)
//   per PT_LOAD:  off += (p_vaddr - off) mod align   (align >= the page)
//                 p_offset = off; each section at off, off += its size
// A segment of NOBITS sections only is aligned but takes no file space;
// contents after NOBITS sections in one segment get zeros written for
// them.  A section that does not lie in its segment fails the layout.

#include "elf-private.h"
#include "elf-write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_tbss(const asection *s)
{
  // Thread-local without the load flag means zero-initialized thread data, which has a size but
  // takes no room in the image of a PT_LOAD.
  return (s->flags & (OXL_SEC_THREAD_LOCAL | OXL_SEC_LOAD)) == OXL_SEC_THREAD_LOCAL;
}

// The size a section counts with in a segment: a .tbss has none outside
// PT_TLS.
oxl_size_type section_size(const elf_internal_shdr *h, const elf_internal_phdr *p)
{
  return (h->sh_flags & SHF_TLS) == 0 || h->sh_type != SHT_NOBITS || p->p_type == PT_TLS ? h->sh_size : 0;
}

bool tbss_special(const elf_internal_shdr *h, const elf_internal_phdr *p)
{
  // The address range of such a section may run past the end of a PT_LOAD that lists it, so the
  // check at the end of the first pass excuses it.
  return (h->sh_flags & SHF_TLS) != 0 && h->sh_type == SHT_NOBITS && p->p_type != PT_TLS;
}

file_ptr vma_page_aligned_bias(oxl_vma vma, file_ptr off, oxl_vma maxpagesize)
{
  if (maxpagesize == 0)
    maxpagesize = 1;
  // Returns the bytes to add to off so that off and vma agree modulo the page size. For vma
  // 0x401234, off 0x5678 and page 0x1000 this is 0xbbc, which moves off to 0x6234. When off is
  // above vma the unsigned difference wraps, and the result still holds for a power of two.
  return static_cast<file_ptr>((vma - static_cast<oxl_vma>(off)) % maxpagesize);
}

// Zeros written a block at a time: a gap of any size costs one block.
bool write_zeros(oxl *abfd, file_ptr pos, oxl_size_type len)
{
  // Nothing to write leaves the file position where it was, without a seek.
  if (len == 0)
    return true;
  static const oxl_byte zeros[4096] = {};
  if (oxl_seek(abfd, pos, SEEK_SET) != 0)
    return false;
  for (oxl_size_type left = len; left != 0;) {
    // A gap of 10000 bytes goes out as 4096, 4096 and 1808.
    const oxl_size_type n = left < sizeof zeros ? left : sizeof zeros;
    if (oxl_bwrite(zeros, n, abfd) != n)
      return false;
    left -= n;
  }
  return true;
}

// The segment and its sections, on standard error after the message that
// a section does not fit it.
void print_segment_map(const elf_segment_map *m)
{
  // Flushing standard output first keeps this text in its place after earlier output when both
  // streams go to the same terminal.
  fflush(stdout);
  const char *pt = get_segment_type(static_cast<unsigned int>(m->p_type));
  char buf[32];
  if (pt == nullptr) {
    // Types without a name are shown relative to the range they fall in: PT_LOPROC + 3 prints as
    // "LOPROC+0000003". A type outside both ranges is shown as plain hex.
    if (m->p_type >= PT_LOPROC && m->p_type <= PT_HIPROC)
      snprintf(buf, sizeof buf, "LOPROC+%7.7x", static_cast<unsigned int>(m->p_type - PT_LOPROC));
    else if (m->p_type >= PT_LOOS && m->p_type <= PT_HIOS)
      snprintf(buf, sizeof buf, "LOOS+%7.7x", static_cast<unsigned int>(m->p_type - PT_LOOS));
    else
      snprintf(buf, sizeof buf, "%8.8x", static_cast<unsigned int>(m->p_type));
    pt = buf;
  }
  fprintf(stderr, "%s:", pt);
  for (unsigned int j = 0; j < m->count; j++)
    fprintf(stderr, " %s", m->sections[j]->name);
  fputc('\n', stderr);
  fflush(stderr);
}

unsigned int count_segments(const oxl *abfd)
{
  unsigned int n = 0;
  for (const elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next)
    n++;
  return n;
}

bool assign_file_positions_for_load_sections(oxl *abfd, oxl_link_info *link_info)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_object_data *t = elf_tdata(abfd);
  elf_internal_ehdr *ehdr = elf_elfheader(abfd);

  // A copy or another output without a link gets its segment map here. In a link the map is used
  // as it stands.
  if (link_info == nullptr && !_oxl_elf_map_sections_to_segments(abfd, link_info))
    return false;

  // alloc counts the segments, and so the program headers. If several maps ask for header room,
  // the last one with a nonzero size decides.
  unsigned int alloc = 0;
  oxl_vma header_pad = 0;
  for (const elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next) {
    ++alloc;
    if (m->header_size != 0)
      header_pad = m->header_size;
  }
  // An output without segments records no program header table at all: offset, entry size and
  // count are all 0.
  ehdr->e_phoff = alloc != 0 ? bed->s->sizeof_ehdr : 0;
  ehdr->e_phentsize = alloc != 0 ? bed->s->sizeof_phdr : 0;
  ehdr->e_phnum = alloc;

  // A reference, so the size settled below is stored in the output data too. The value -1 marks
  // that no room has been fixed yet.
  oxl_size_type &phdr_size = t->o->program_header_size;
  unsigned int actual;
  if (phdr_size == static_cast<oxl_size_type>(-1)) {
    actual = alloc;
    phdr_size = static_cast<oxl_size_type>(alloc) * bed->s->sizeof_phdr;
  } else {
    // The room set aside must hold every program header, or the sections
    // placed after it would be overwritten by them.
    actual = static_cast<unsigned int>(phdr_size / bed->s->sizeof_phdr);
    if (phdr_size % bed->s->sizeof_phdr != 0 || actual < alloc) {
      _oxl_error_handler("%pB: error: %lu bytes were set aside for program headers, but %u need %lu", abfd,
                         static_cast<unsigned long>(phdr_size), alloc,
                         static_cast<unsigned long>(alloc) * bed->s->sizeof_phdr);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
  }
  if (alloc == 0) {
    // With no segments there is nothing to load, and the second pass starts placing sections
    // directly after the ELF header.
    t->o->next_file_pos = bed->s->sizeof_ehdr;
    return true;
  }

  auto *phdrs = static_cast<elf_internal_phdr *>(oxl_zalloc2(abfd, actual, sizeof(elf_internal_phdr)));
  if (phdrs == nullptr)
    return false;
  t->phdr = phdrs;

  const bool paged = (abfd->flags & OXL_FILE_PAGED) != 0;
  // A page size of 1 makes every offset congruent to every address, so files that are not paged
  // get no padding for pages.
  oxl_vma maxpagesize = paged ? elf_maxpagesize(abfd) : 1;
  file_ptr off = bed->s->sizeof_ehdr + static_cast<file_ptr>(alloc) * bed->s->sizeof_phdr;
  // header_size counts from the start of the file, so the headers are taken off it. With a 64-byte
  // ELF header, three program headers of 56 bytes and a requested 512, off is 232, the pad becomes
  // 280 and off ends at 512. A request smaller than the headers adds nothing.
  header_pad = header_pad < static_cast<oxl_vma>(off) ? 0 : header_pad - static_cast<oxl_vma>(off);
  off += static_cast<file_ptr>(header_pad);
  const bool core = abfd->format == OXL_FORMAT_CORE;

  unsigned int j = 0;
  elf_internal_phdr *p = phdrs;
  for (elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next, p++, j++) {
    // A map handed in may not be sorted; the notes of a core file keep
    // their order (the pseudo sections made for them would break).
    if (m->count > 1 && !(ehdr->e_type == ET_CORE && m->p_type == PT_NOTE))
      qsort(m->sections, m->count, sizeof(asection *), elf_sort_sections);

    p->p_type = m->p_type;
    p->p_flags = m->p_flags;
    // Taken from the first section, so it depends on the sorting above. For a segment without
    // sections p_vaddr_offset is the address itself.
    p->p_vaddr = m->count == 0 ? m->p_vaddr_offset : m->sections[0]->vma + m->p_vaddr_offset;
    if (m->p_paddr_valid)
      p->p_paddr = m->p_paddr;
    else if (m->count == 0)
      p->p_paddr = 0;
    else
      p->p_paddr = m->sections[0]->lma + m->p_vaddr_offset;

    if (p->p_type == PT_LOAD && paged) {
      // A copy keeps the page size of its input.
      if (m->p_align_valid)
        maxpagesize = m->p_align;
      p->p_align = maxpagesize;
    } else if (m->p_align_valid) {
      p->p_align = m->p_align;
    } else if (m->count == 0) {
      p->p_align = oxl_vma{1} << bed->s->log_file_align;
    } else {
      // Starts at 0 and grows in the section loop to the largest alignment found there.
      p->p_align = 0;
    }

    // Remembers how far off was moved for a segment that takes no file space, so the move can be
    // undone after its sections. It is 0 for every other segment.
    bool no_contents = false;
    file_ptr off_adjust = 0;
    if (p->p_type == PT_LOAD && m->count > 0) {
      oxl_vma align;
      if (m->p_align_valid) {
        align = p->p_align;
      } else {
        // Without an alignment from the map, the offset has to suit both the page size and the
        // strictest section: power 14 gives 0x4000 even when pages are 0x1000, while power 4 is
        // raised to the page size.
        unsigned int align_power = 0;
        for (unsigned int i = 0; i < m->count; i++)
          if (m->sections[i]->alignment_power > align_power)
            align_power = m->sections[i]->alignment_power;
        align = oxl_vma{1} << align_power;
        if (align < maxpagesize)
          align = maxpagesize;
      }
      // This has to come before no_contents is worked out, since that test reads the section type
      // set here.
      for (unsigned int i = 0; i < m->count; i++)
        if ((m->sections[i]->flags & (OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS)) == 0)
          elf_section_data_of(m->sections[i])->this_hdr.sh_type = SHT_NOBITS;
      no_contents = true;
      for (unsigned int i = 0; i < m->count; i++)
        if (elf_section_data_of(m->sections[i])->this_hdr.sh_type != SHT_NOBITS) {
          no_contents = false;
          break;
        }
      // Computed before the header branches below move p_vaddr back, so it lines off up with the
      // address of the first section.
      off_adjust = vma_page_aligned_bias(p->p_vaddr, off, align);
      // On such a back end two segments may not share a page of the file. If the alignment leaves
      // off in the page where the previous segment ended, a whole page is added: off 0x1234 with a
      // bias of 0x100 goes to 0x2334 instead of 0x1334 for 0x1000 pages.
      if (j != 0 && paged && bed->no_page_alias && (static_cast<oxl_vma>(off) & (maxpagesize - 1)) != 0 &&
          (static_cast<oxl_vma>(off) & ~(maxpagesize - 1)) ==
              (static_cast<oxl_vma>(off + off_adjust) & ~(maxpagesize - 1)))
        off_adjust += static_cast<file_ptr>(maxpagesize);
      off += off_adjust;
      // A segment without contents is aligned but takes no file space.
      if (!no_contents)
        off_adjust = 0;
    } else if (p->p_type == PT_DYNAMIC && m->count > 1 && strcmp(m->sections[0]->name, ".dynamic") != 0) {
      // A loader takes the start of this segment as the dynamic table, so with several sections
      // .dynamic has to be the first of them.
      _oxl_error_handler("%pB: The first section in the PT_DYNAMIC segment is not the .dynamic section", abfd);
      oxl_set_error(oxl_error_bad_value);
      return false;
    } else if (p->p_type == PT_NOTE) {
      for (unsigned int i = 0; i < m->count; i++)
        elf_section_data_of(m->sections[i])->this_hdr.sh_type = SHT_NOTE;
    }

    // The three fields are built up from zero: first the headers, then the gap to the first
    // section, then the sections one by one.
    p->p_offset = 0;
    p->p_filesz = 0;
    p->p_memsz = 0;

    if (m->includes_filehdr) {
      if (!m->p_flags_valid)
        p->p_flags |= PF_R;
      p->p_filesz = bed->s->sizeof_ehdr;
      p->p_memsz = bed->s->sizeof_ehdr;
      if (m->count > 0) {
        // The segment is about to be moved down by off to cover the headers; an address smaller
        // than off would wrap below zero.
        if (p->p_vaddr < static_cast<oxl_vma>(off) || (!m->p_paddr_valid && p->p_paddr < static_cast<oxl_vma>(off))) {
          _oxl_error_handler("%pB: not enough room for program headers, try linking with -N", abfd);
          oxl_set_error(oxl_error_bad_value);
          return false;
        }
        // The segment now begins at file offset 0. With the first section at 0x4002e8 and off at
        // 0x2e8 it starts at 0x400000, so the ELF header is mapped there and the section keeps its
        // address.
        p->p_vaddr -= static_cast<oxl_vma>(off);
        if (!m->p_paddr_valid)
          p->p_paddr -= static_cast<oxl_vma>(off);
      }
    }
    if (m->includes_phdrs) {
      if (!m->p_flags_valid)
        p->p_flags |= PF_R;
      if (!m->includes_filehdr) {
        p->p_offset = bed->s->sizeof_ehdr;
        if (m->count > 0) {
          // Without the ELF header the segment starts right after it in the file, so the address
          // moves back by off less that offset.
          p->p_vaddr -= static_cast<oxl_vma>(off) - p->p_offset;
          if (!m->p_paddr_valid)
            p->p_paddr -= static_cast<oxl_vma>(off) - p->p_offset;
        }
      }
      p->p_filesz += static_cast<oxl_vma>(alloc) * bed->s->sizeof_phdr;
      p->p_memsz += static_cast<oxl_vma>(alloc) * bed->s->sizeof_phdr;
      if (m->count != 0) {
        // The requested room lies between the program headers and the sections, so a segment that
        // holds both covers it as well.
        p->p_filesz += header_pad;
        p->p_memsz += header_pad;
      }
    }

    if (p->p_type == PT_LOAD || (p->p_type == PT_NOTE && core)) {
      if (!m->includes_filehdr && !m->includes_phdrs) {
        p->p_offset = static_cast<oxl_vma>(off);
      } else {
        // Stretches the segment from the end of its headers to off, where the first section goes.
        // With 232 bytes of headers and off at 744, 512 bytes are added. For a segment without
        // contents just the memory size grows.
        const oxl_vma adjust = static_cast<oxl_vma>(off) - (p->p_offset + p->p_filesz);
        if (!no_contents)
          p->p_filesz += adjust;
        p->p_memsz += adjust;
      }
    }

    for (unsigned int i = 0; i < m->count; i++) {
      asection *sec = m->sections[i];
      elf_internal_shdr *this_hdr = &elf_section_data_of(sec)->this_hdr;
      const oxl_vma align = oxl_vma{1} << sec->alignment_power;

      // A section without contents takes part if it is allocated, except that a .tbss does so in
      // PT_TLS alone; in a PT_LOAD it must not push the following sections away.
      if ((p->p_type == PT_LOAD || p->p_type == PT_TLS) &&
          (this_hdr->sh_type != SHT_NOBITS ||
           ((this_hdr->sh_flags & SHF_ALLOC) != 0 && ((this_hdr->sh_flags & SHF_TLS) == 0 || p->p_type == PT_TLS)))) {
        const oxl_vma p_start = p->p_paddr;
        const oxl_vma p_end = p_start + p->p_memsz;
        const oxl_vma s_start = sec->lma;
        // The gap between the end of the segment so far and the load address of this section. With
        // p_paddr 0x400000, p_memsz 0x1f0 and a section at 0x400200 it is 0x10, and the sizes and
        // off grow by that amount.
        oxl_vma adjust = s_start - p_end;
        // A section that starts before the current end would overlap its predecessor and make the
        // unsigned gap huge. It is reported, its load address is moved to the end, and the layout
        // goes on.
        if (adjust != 0 && (s_start < p_end || p_end < p_start)) {
          _oxl_error_handler("%pB: section %pA lma %#lx adjusted to %#lx", abfd, sec,
                             static_cast<unsigned long>(s_start), static_cast<unsigned long>(p_end));
          adjust = 0;
          sec->lma = p_end;
        }
        p->p_memsz += adjust;
        if (this_hdr->sh_type != SHT_NOBITS) {
          // True when memory has run ahead of the file. After 0x100 bytes of NOBITS in a PT_LOAD,
          // p_memsz may be 0x600 and p_filesz 0x500; a section following directly then gets 0x100
          // zeros before it, which brings both sizes level.
          if (p->p_filesz + adjust < p->p_memsz) {
            // Contents after NOBITS sections: the gap is written as zeros.
            adjust = p->p_memsz - p->p_filesz;
            if (!write_zeros(abfd, off, adjust))
              return false;
          }
          off += static_cast<file_ptr>(adjust);
          p->p_filesz += adjust;
        }
      }

      if (p->p_type == PT_NOTE && core) {
        // The first section holds the whole segment; the others are the
        // pseudo sections made from its notes.
        if (i == 0) {
          this_hdr->sh_offset = sec->filepos = off;
          off += static_cast<file_ptr>(this_hdr->sh_size);
          p->p_filesz = this_hdr->sh_size;
          // The notes of a core file take up file space but no memory.
          p->p_memsz = 0;
          p->p_align = 1;
        } else {
          // These sections were views of bytes the first section already covers. Clearing them
          // keeps the same bytes from being counted or placed twice.
          sec->filepos = 0;
          sec->size = 0;
          sec->flags = 0;
          continue;
        }
      } else {
        if (p->p_type == PT_LOAD) {
          // A NOBITS section gets an offset as well, but off does not advance past it.
          this_hdr->sh_offset = sec->filepos = off;
          if (this_hdr->sh_type != SHT_NOBITS)
            off += static_cast<file_ptr>(this_hdr->sh_size);
        } else if (this_hdr->sh_type == SHT_NOBITS && (this_hdr->sh_flags & SHF_TLS) != 0 &&
                   this_hdr->sh_offset == 0) {
          // A .tbss that no PT_LOAD took: the offset it would have there.
          this_hdr->sh_offset = sec->filepos = off + vma_page_aligned_bias(this_hdr->sh_addr, off, align);
        }
        // Contents count towards both file and memory, and a section without contents towards
        // memory alone. The difference between the two sizes is what a loader fills with zeros.
        if (this_hdr->sh_type != SHT_NOBITS) {
          p->p_filesz += this_hdr->sh_size;
          // A section of a PT_NOTE that is not allocated takes file space
          // only.
          if ((this_hdr->sh_flags & SHF_ALLOC) != 0)
            p->p_memsz += this_hdr->sh_size;
        } else if ((this_hdr->sh_flags & SHF_ALLOC) != 0) {
          if (p->p_type == PT_TLS || (this_hdr->sh_flags & SHF_TLS) == 0)
            p->p_memsz += this_hdr->sh_size;
        }
        // A paged PT_LOAD keeps the page size set above, and an alignment given by the map is not
        // changed.
        if (align > p->p_align && !m->p_align_valid && (p->p_type != PT_LOAD || !paged))
          p->p_align = align;
      }
      // The permissions are the union over all sections: code gives read and execute, and one
      // writable section makes the whole segment writable.
      if (!m->p_flags_valid) {
        p->p_flags |= PF_R;
        if ((this_hdr->sh_flags & SHF_EXECINSTR) != 0)
          p->p_flags |= PF_X;
        if ((this_hdr->sh_flags & SHF_WRITE) != 0)
          p->p_flags |= PF_W;
      }
    }
    // For a segment without contents this returns off to where it was before the alignment, so the
    // next segment starts without a hole. In the other cases it subtracts 0.
    off -= off_adjust;

    // Every section of a PT_LOAD must lie in it: one that does not would
    // make a file whose loader maps something else than its sections.
    if (p->p_type == PT_LOAD && !core) {
      // Sections are compared with their neighbor only, which is enough because they are sorted.
      // Two non-empty ones at one address switch off the address test for the whole segment; the
      // test of file offsets stays.
      bool check_vma = true;
      for (unsigned int i = 1; i < m->count; i++)
        if (m->sections[i]->vma == m->sections[i - 1]->vma &&
            section_size(&elf_section_data_of(m->sections[i])->this_hdr, p) != 0 &&
            section_size(&elf_section_data_of(m->sections[i - 1])->this_hdr, p) != 0) {
          // Overlays packed into the segment.
          check_vma = false;
          break;
        }
      // Every misplaced section of the segment is reported before the layout gives up, so one run
      // shows them all.
      bool failed = false;
      for (unsigned int i = 0; i < m->count; i++) {
        asection *sec = m->sections[i];
        const elf_internal_shdr *this_hdr = &elf_section_data_of(sec)->this_hdr;
        if (!_oxl_elf_section_in_segment(this_hdr, sec, p, check_vma, false) && !tbss_special(this_hdr, p)) {
          _oxl_error_handler("%pB: section `%pA' can't be allocated in segment %d", abfd, sec, static_cast<int>(j));
          print_segment_map(m);
          failed = true;
        }
      }
      if (failed) {
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
    }
  }
  // The second pass goes on from here with the sections that no PT_LOAD took.
  t->o->next_file_pos = off;
  return true;
}

// "__ehdr_start" of a link whose header segment holds both headers.
void define_ehdr_start(oxl *abfd, oxl_link_info *link_info, const elf_segment_map *hdrs_segment, oxl_vma filehdr_vaddr)
{
  if (link_info == nullptr || link_info->link_hash == nullptr)
    return;
  // The lookup does not create the symbol, so it is defined only if something in the link refers
  // to it.
  oxl_link_hash_entry *hash = oxl_link_hash_lookup(link_info->link_hash, "__ehdr_start", false, false, true);
  // A definition made elsewhere, for instance by an input file, is left alone.
  if (hash == nullptr || (hash->state != LINK_HASH_NEW && hash->state != LINK_HASH_UNDEFINED &&
                          hash->state != LINK_HASH_UNDEFWEAK && hash->state != LINK_HASH_COMMON))
    return;
  // The symbol is expressed relative to a section where possible: the first of the header segment,
  // or else the first of any PT_LOAD. Only without either is it absolute.
  asection *s = nullptr;
  if (hdrs_segment->count != 0) {
    s = hdrs_segment->sections[0];
  } else {
    for (const elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next)
      if (m->p_type == PT_LOAD && m->count != 0) {
        s = m->sections[0];
        break;
      }
  }
  if (s != nullptr) {
    // The headers usually lie before the section, so the difference wraps. Adding the section
    // address again gives the right result: 0x400000 less 0x4002e8, plus 0x4002e8.
    hash->def_value = filehdr_vaddr - s->vma;
    hash->def_section = s;
  } else {
    hash->def_value = filehdr_vaddr;
    hash->def_section = oxl_abs_section_ptr;
  }
  hash->state = LINK_HASH_DEFINED;
}

bool assign_file_positions_for_non_load_sections(oxl *abfd, oxl_link_info *link_info)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_object_data *t = elf_tdata(abfd);
  elf_internal_shdr **i_shdrpp = elf_elfsections(abfd);
  file_ptr off = t->o->next_file_pos;

  // Index 0 is the reserved null section header of ELF and has no place in the file.
  for (unsigned int i = 1; i < t->num_elf_sections; i++) {
    elf_internal_shdr *hdr = i_shdrpp[i];
    asection *sec = hdr->oxl_section;
    // Recognizes sections the first pass has placed by their file position, and sections without
    // contents, which need no room. Placing them again would take them out of their segment.
    if (sec != nullptr && (sec->filepos != 0 || (hdr->sh_type == SHT_NOBITS && hdr->contents == nullptr))) {
      OXL_ASSERT(hdr->sh_offset == sec->filepos);
    } else if ((hdr->sh_flags & SHF_ALLOC) != 0) {
      // An empty allocated section outside the segments loses nothing, so only one with a size is
      // worth a warning.
      if (hdr->sh_size != 0)
        _oxl_error_handler("%pB: warning: allocated section `%s' not in segment", abfd,
                           sec == nullptr ? "*unknown*" : sec->name);
      // The offset is still made congruent to the address, as in a segment: modulo the page size
      // for a paged file, otherwise modulo the section's own alignment.
      if ((abfd->flags & OXL_FILE_PAGED) != 0 && hdr->sh_size != 0)
        off += vma_page_aligned_bias(hdr->sh_addr, off, elf_maxpagesize(abfd));
      else
        off += vma_page_aligned_bias(hdr->sh_addr, off, hdr->sh_addralign);
      off = _oxl_elf_assign_file_position_for_section(hdr, off, false);
    } else if (_oxl_elf_placed_later(abfd, i, hdr)) {
      // The offset stays open and off does not move, so such a section leaves no gap.
      hdr->sh_offset = ELF_OFFSET_LATER;
    } else {
      off = _oxl_elf_assign_file_position_for_section(hdr, off, true);
    }
    // A position that equals the marker value cannot be used as an offset; it is reported as a
    // file that is too big.
    if (off == ELF_OFFSET_LATER) {
      oxl_set_error(oxl_error_file_too_big);
      return false;
    }
  }

  // Where the headers lie in memory, for the segments described by them.
  elf_internal_phdr *phdrs = t->phdr;
  // These have to be known before the loop that fills in the other segments, because a PT_PHDR
  // comes before the PT_LOAD that maps the headers and so meets them too early.
  oxl_vma filehdr_vaddr = 0, filehdr_paddr = 0;
  oxl_vma phdrs_vaddr = elf_maxpagesize(abfd) + bed->s->sizeof_ehdr, phdrs_paddr = 0;
  const elf_segment_map *hdrs_segment = nullptr;
  elf_internal_phdr *p = phdrs;
  for (const elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next, p++) {
    if (p->p_type != PT_LOAD)
      continue;
    if (m->includes_filehdr) {
      filehdr_vaddr = p->p_vaddr;
      filehdr_paddr = p->p_paddr;
    }
    if (m->includes_phdrs) {
      phdrs_vaddr = p->p_vaddr;
      phdrs_paddr = p->p_paddr;
      // With both headers in the segment its address is that of the ELF header, and the program
      // headers follow directly behind it.
      if (m->includes_filehdr) {
        hdrs_segment = m;
        phdrs_vaddr += bed->s->sizeof_ehdr;
        phdrs_paddr += bed->s->sizeof_ehdr;
      }
    }
  }
  if (hdrs_segment != nullptr)
    define_ehdr_start(abfd, link_info, hdrs_segment, filehdr_vaddr);

  const bool core = abfd->format == OXL_FORMAT_CORE;
  p = phdrs;
  for (elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next, p++) {
    if (p->p_type == PT_ZUN_RELRO) {
      oxl_vma start, end;
      // A link knows the range to be made read-only. Otherwise it is rebuilt from the first
      // section of the map and the recorded size, and a missing size there is a broken invariant
      // that aborts.
      if (link_info != nullptr) {
        start = link_info->relro_start;
        end = link_info->relro_end;
      } else if (m->count != 0) {
        if (!m->p_size_valid)
          _oxl_abort(__FILE__, __LINE__, "assign_file_positions_for_non_load_sections");
        start = m->sections[0]->vma;
        end = start + m->p_size;
      } else {
        start = end = 0;
      }
      bool ok = false;
      if (start < end) {
        // The PT_LOAD that holds the range, and its first section in it.
        const elf_segment_map *lm = elf_seg_map(abfd);
        const elf_internal_phdr *lp = phdrs;
        for (; lm != nullptr; lm = lm->next, lp++) {
          if (lp->p_type != PT_LOAD || lm->count == 0)
            continue;
          const asection *last = lm->sections[lm->count - 1];
          // The sections are sorted, so first and last give the extent of the segment. A .tbss at
          // the end adds no size, as it takes no room in the image.
          if (last->vma + (!is_tbss(last) ? last->size : 0) > start && lm->sections[0]->vma < end)
            break;
        }
        if (lm != nullptr) {
          unsigned int i = 0;
          for (; i < lm->count; i++) {
            const asection *s = lm->sections[i];
            // Empty sections are passed over so that the range starts at real contents.
            if (s->vma >= start && s->vma < end && s->size != 0)
              break;
          }
          if (i < lm->count) {
            p->p_vaddr = lm->sections[i]->vma;
            p->p_paddr = lm->sections[i]->lma;
            p->p_offset = static_cast<oxl_vma>(lm->sections[i]->filepos);
            // The range runs to its end even where no section does. From 0x3df0 to 0x4000 it is
            // 0x210 bytes; if the PT_LOAD has file contents for just 0x200 of them, p_filesz is
            // cut to 0x200 below.
            p->p_memsz = end - p->p_vaddr;
            p->p_filesz = p->p_memsz;
            // Where the range ends in padding, the file contents stop at
            // the end of the segment's.
            if (p->p_filesz > lp->p_vaddr + lp->p_filesz - p->p_vaddr)
              p->p_filesz = lp->p_vaddr + lp->p_filesz - p->p_vaddr;
            if (!m->p_align_valid)
              p->p_align = 1;
            if (!m->p_flags_valid)
              p->p_flags = PF_R;
            ok = true;
          }
        }
      }
      if (link_info != nullptr)
        OXL_ASSERT(ok);
      // An all-zero entry has the type PT_NULL, which loaders ignore. The slot stays, since the
      // number of program headers is already fixed.
      if (!ok)
        memset(p, 0, sizeof *p);
      continue;
    }
    if (p->p_type == PT_ZUN_STACK) {
      // This segment has no sections; its memory size carries the requested stack size and the
      // other fields stay as they are.
      if (m->p_size_valid)
        p->p_memsz = m->p_size;
      continue;
    }
    // Dropping the sections sends the segment to the branches below, where it gets the address at
    // which the program headers are loaded.
    if (m->count != 0 && p->p_type == PT_PHDR)
      m->count = 0;  // the program headers are no section's
    if (m->count != 0) {
      // The sizes and offsets of PT_LOAD, and of the notes in a core file, are final after the
      // first pass. The others describe bytes whose positions are known only now.
      if (p->p_type != PT_LOAD && (p->p_type != PT_NOTE || !core)) {
        if (m->includes_filehdr || m->includes_phdrs) {
          _oxl_error_handler("%pB: error: non-load segment %d includes file header and/or program header", abfd,
                             static_cast<int>(p - phdrs));
          oxl_set_error(oxl_error_bad_value);
          return false;
        }
        // The sum made in the first pass is replaced by a span from the first section to the end
        // of the last one with contents, which includes padding between them. The loop runs
        // backwards and stops at that section; if none has contents the size stays 0.
        p->p_filesz = 0;
        p->p_offset = static_cast<oxl_vma>(m->sections[0]->filepos);
        for (unsigned int i = m->count; i-- != 0;) {
          const asection *sect = m->sections[i];
          const elf_internal_shdr *hdr = &elf_section_data_of(sect)->this_hdr;
          if (hdr->sh_type != SHT_NOBITS) {
            p->p_filesz = static_cast<oxl_vma>(sect->filepos - m->sections[0]->filepos) + hdr->sh_size;
            break;
          }
        }
      }
    } else if (m->includes_filehdr) {
      p->p_vaddr = filehdr_vaddr;
      if (!m->p_paddr_valid)
        p->p_paddr = filehdr_paddr;
    } else if (m->includes_phdrs) {
      p->p_vaddr = phdrs_vaddr;
      if (!m->p_paddr_valid)
        p->p_paddr = phdrs_paddr;
    }
  }
  t->o->next_file_pos = off;
  return true;
}

}  // namespace

bool _oxl_elf_section_in_segment(const elf_internal_shdr *h, const asection *, const elf_internal_phdr *p,
                                 bool check_vma, bool strict)
{
  const uint64_t type = p->p_type;
  const bool tls = (h->sh_flags & SHF_TLS) != 0;
  // Thread-local sections belong to PT_TLS, to the relocation-read-only segment or to a PT_LOAD.
  // Other sections belong to neither PT_TLS nor PT_PHDR.
  if (tls ? !(type == PT_TLS || type == PT_ZUN_RELRO || type == PT_LOAD) : (type == PT_TLS || type == PT_PHDR))
    return false;
  // These segments describe memory, so a section that is not allocated cannot be part of them,
  // even if its file offset falls inside.
  if ((h->sh_flags & SHF_ALLOC) == 0 &&
      (type == PT_LOAD || type == PT_DYNAMIC || type == PT_ZUN_EH_FRAME || type == PT_ZUN_STACK ||
       type == PT_ZUN_RELRO || (type >= PT_ZUN_MBIND_LO && type <= PT_ZUN_MBIND_LO + PT_ZUN_MBIND_NUM)))
    return false;
  const oxl_size_type size = section_size(h, p);
  if (h->sh_type != SHT_NOBITS) {
    const oxl_vma off = static_cast<oxl_vma>(h->sh_offset);
    if (h->sh_offset < 0 || off < p->p_offset)
      return false;
    // Strict mode refuses a section that starts exactly at the end. With p_filesz 0x50, an empty
    // section 0x50 bytes in passes the looser test below but not this one. A size of 0 wraps, so
    // nothing is refused here for an empty segment.
    if (strict && off - p->p_offset > p->p_filesz - 1)
      return false;
    // Written with differences, because offset plus size could overflow for large values; the
    // first half keeps the subtraction in the second from wrapping.
    if (off - p->p_offset > p->p_filesz || size > p->p_filesz - (off - p->p_offset))
      return false;
  }
  // The same tests on addresses. Callers switch them off for overlays, where several sections
  // share an address.
  if (check_vma && (h->sh_flags & SHF_ALLOC) != 0) {
    if (h->sh_addr < p->p_vaddr)
      return false;
    if (strict && h->sh_addr - p->p_vaddr > p->p_memsz - 1)
      return false;
    if (h->sh_addr - p->p_vaddr > p->p_memsz || size > p->p_memsz - (h->sh_addr - p->p_vaddr))
      return false;
  }
  // An empty section at the very start or end of a PT_DYNAMIC is not of it.
  if (type == PT_DYNAMIC && h->sh_size == 0 && p->p_memsz != 0) {
    const bool inside_file =
        h->sh_type == SHT_NOBITS || (static_cast<oxl_vma>(h->sh_offset) > p->p_offset &&
                                     static_cast<oxl_vma>(h->sh_offset) - p->p_offset < p->p_filesz);
    const bool inside_memory =
        (h->sh_flags & SHF_ALLOC) == 0 || (h->sh_addr > p->p_vaddr && h->sh_addr - p->p_vaddr < p->p_memsz);
    if (!inside_file || !inside_memory)
      return false;
  }
  return true;
}

bool _oxl_elf_lay_out_segments(oxl *abfd, oxl_link_info *link_info)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_object_data *t = elf_tdata(abfd);
  elf_internal_ehdr *ehdr = elf_elfheader(abfd);
  // The order is fixed: the second pass starts at the offset where the first one ends and reads
  // the addresses the first one gave to each PT_LOAD.
  if (!assign_file_positions_for_load_sections(abfd, link_info) ||
      !assign_file_positions_for_non_load_sections(abfd, link_info))
    return false;
  // The back end may change the headers here, so this comes before the checks below and before the
  // headers are written.
  if (bed->modify_program_headers != nullptr && !bed->modify_program_headers(abfd, link_info))
    return false;

  const unsigned int alloc = ehdr->e_phnum;
  // A position-independent executable placed away from 0 is an ET_EXEC.
  if (link_info != nullptr && link_info->output_kind == output_pie) {
    // The lowest address of any PT_LOAD decides: 0 leaves the type as it was, and 0x400000 turns
    // it into ET_EXEC.
    oxl_vma lowest = ~oxl_vma{0};
    for (unsigned int i = 0; i < alloc; i++)
      if (t->phdr[i].p_type == PT_LOAD && t->phdr[i].p_vaddr < lowest)
        lowest = t->phdr[i].p_vaddr;
    if (lowest != 0)
      ehdr->e_type = ET_EXEC;
  }
  if (alloc == 0)
    return true;

  // The program headers must be loaded where PT_PHDR says they are.
  const elf_internal_phdr *ph = t->phdr;
  // The load segment has to start no later and end no earlier than PT_PHDR in memory, or a program
  // would look for its headers at an unmapped address. A back end can permit other arrangements.
  if (alloc >= 2 && ph[0].p_type == PT_PHDR && ph[1].p_type == PT_LOAD &&
      (bed->allow_non_load_phdr == nullptr || !bed->allow_non_load_phdr(abfd, ph, alloc)) &&
      (ph[1].p_vaddr > ph[0].p_vaddr || ph[1].p_vaddr + ph[1].p_memsz < ph[0].p_vaddr + ph[0].p_memsz)) {
    _oxl_error_handler("%pB: error: PHDR segment not covered by LOAD segment", abfd);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  OXL_ASSERT(count_segments(abfd) == alloc);
  // The position right after the ELF header is the one recorded in e_phoff, and the first pass
  // kept it free. A failed seek or write fails the layout.
  return oxl_seek(abfd, bed->s->sizeof_ehdr, SEEK_SET) == 0 && bed->s->write_out_phdrs(abfd, t->phdr, alloc) == 0;
}
