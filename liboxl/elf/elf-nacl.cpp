// The hooks of Native Client targets, whose loader maps code only as whole
// pages of valid instructions and wants the file and program headers in a
// read-only data segment:
// - the segment map: an executable segment that starts on a page but
//   ends inside one gets a fill section to the page's end (never in the
//   section list; its bytes are the architecture's code fill, written
//   after the layout), and the headers move to the first later PT_LOAD
//   that can hold them;
// - the program headers: the PT_LOADs are put back in address order;
// - the final write: the fill sections' contents.

#include "elf-write.h"

#include <cstdlib>
#include <cstring>

namespace {

bool segment_executable(const elf_segment_map *seg)
{
  if (seg->p_flags_valid)
    return (seg->p_flags & PF_X) != 0;
  for (unsigned int i = 0; i < seg->count; i++)
    if ((seg->sections[i]->flags & OXL_SEC_CODE) != 0)
      return true;
  return false;
}

// A PT_LOAD that can hold the headers: room before its first section, and
// read-only data only.
bool segment_eligible_for_headers(const elf_segment_map *seg, oxl_vma minpagesize, oxl_vma sizeof_headers)
{
  if (seg->count == 0 || seg->sections[0]->lma % minpagesize < sizeof_headers)
    return false;
  for (unsigned int i = 0; i < seg->count; i++)
    if ((seg->sections[i]->flags & (OXL_SEC_CODE | OXL_SEC_READONLY)) != OXL_SEC_READONLY)
      return false;
  return true;
}

}  // namespace

bool nacl_modify_segment_map(oxl *abfd, oxl_link_info *info)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if (info != nullptr && info->user_phdrs)
    return true;
  const oxl_vma page = bed->minpagesize != 0 ? bed->minpagesize : 1;
  oxl_vma sizeof_headers;
  if (info != nullptr) {
    sizeof_headers = static_cast<oxl_vma>(_oxl_elf_sizeof_headers(abfd, info));
  } else {
    sizeof_headers = bed->s->sizeof_ehdr;
    for (const elf_segment_map *seg = elf_seg_map(abfd); seg != nullptr; seg = seg->next)
      sizeof_headers += bed->s->sizeof_phdr;
  }

  elf_segment_map **first_load = nullptr;
  elf_segment_map *chosen = nullptr;
  for (elf_segment_map **m = &elf_seg_map(abfd); *m != nullptr; m = &(*m)->next) {
    elf_segment_map *seg = *m;
    if (seg->p_type != PT_LOAD)
      continue;
    if (segment_executable(seg) && seg->count > 0 && seg->sections[0]->vma % page == 0) {
      const asection *lastsec = seg->sections[seg->count - 1];
      const oxl_vma end = lastsec->vma + lastsec->size;
      if (end % page != 0) {
        // A section of code fill to the page's end, known to the layout
        // only; its bytes are written by nacl_final_write_processing.
        OXL_ASSERT(!seg->p_size_valid);
        auto *secdata = static_cast<elf_section_data *>(oxl_zalloc(abfd, sizeof(elf_section_data)));
        auto *sec = static_cast<asection *>(oxl_zalloc(abfd, sizeof(asection)));
        elf_segment_map *newseg = _oxl_elf_new_segment_map(abfd, seg->count + 1);
        if (secdata == nullptr || sec == nullptr || newseg == nullptr)
          return false;
        sec->name = "*fill*";
        sec->vma = end;
        sec->lma = lastsec->lma + lastsec->size;
        sec->size = page - end % page;
        sec->flags = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_READONLY | OXL_SEC_CODE | OXL_SEC_LINKER_CREATED;
        sec->section_data = secdata;
        sec->owner = abfd;
        secdata->this_hdr.oxl_section = sec;
        secdata->this_hdr.sh_type = SHT_PROGBITS;
        secdata->this_hdr.sh_flags = SHF_ALLOC | SHF_EXECINSTR;
        secdata->this_hdr.sh_addr = sec->vma;
        secdata->this_hdr.sh_size = sec->size;
        const unsigned int count = seg->count;
        const elf_segment_map keep = *seg;
        *newseg = keep;
        newseg->count = count;
        for (unsigned int i = 0; i < count; i++)
          newseg->sections[i] = seg->sections[i];
        newseg->sections[newseg->count++] = sec;
        *m = seg = newseg;
      }
    }
    if (first_load == nullptr)
      first_load = m;
    else if (chosen == nullptr && segment_eligible_for_headers(seg, page, sizeof_headers))
      chosen = seg;
  }
  if (chosen == nullptr)
    return true;

  // The headers go to the chosen segment; the PT_LOADs before it give
  // them up, and those left without sections go.
  for (elf_segment_map **m = first_load; *m != nullptr && *m != chosen;) {
    elf_segment_map *seg = *m;
    if (seg->p_type == PT_LOAD) {
      seg->includes_filehdr = 0;
      seg->includes_phdrs = 0;
      if (seg->count == 0) {
        *m = seg->next;
        continue;
      }
    }
    m = &seg->next;
  }
  chosen->includes_filehdr = 1;
  chosen->includes_phdrs = 1;

  // The first PT_LOAD (the code) goes after the last, so that the segment
  // with the headers comes first in the file.
  elf_segment_map **last_load = nullptr;
  for (elf_segment_map **m = &elf_seg_map(abfd); *m != nullptr; m = &(*m)->next)
    if ((*m)->p_type == PT_LOAD)
      last_load = m;
  elf_segment_map **first_link = nullptr;
  for (elf_segment_map **m = &elf_seg_map(abfd); *m != nullptr; m = &(*m)->next)
    if ((*m)->p_type == PT_LOAD) {
      first_link = m;
      break;
    }
  if (first_link != nullptr && last_load != nullptr && *last_load != *first_link && *first_link != chosen) {
    elf_segment_map *moving = *first_link;
    elf_segment_map *last = *last_load;
    *first_link = moving->next;
    moving->next = last->next;
    last->next = moving;
  }
  return true;
}

bool nacl_modify_program_headers(oxl *abfd, oxl_link_info *info)
{
  if (info != nullptr && info->user_phdrs)
    return true;
  elf_internal_phdr *phdr = elf_tdata(abfd)->phdr;
  if (phdr == nullptr)
    return true;
  elf_segment_map **m = &elf_seg_map(abfd);
  unsigned int first_index = 0;
  while (*m != nullptr && !((*m)->p_type == PT_LOAD && (*m)->includes_filehdr)) {
    m = &(*m)->next;
    first_index++;
  }
  if (*m == nullptr)
    return true;
  elf_segment_map **first_link = m;
  const oxl_vma first_vaddr = phdr[first_index].p_vaddr;
  unsigned int next_index = first_index + 1;
  elf_segment_map **next_link = &(*m)->next;
  while (*next_link != nullptr && !((*next_link)->p_type == PT_LOAD && phdr[next_index].p_vaddr < first_vaddr)) {
    next_link = &(*next_link)->next;
    next_index++;
  }
  if (*next_link == nullptr)
    return true;

  // The lower one moves to just before the header segment, in the map and
  // in the program headers.
  elf_segment_map *next_seg = *next_link;
  *next_link = next_seg->next;
  next_seg->next = *first_link;
  *first_link = next_seg;
  const elf_internal_phdr moving = phdr[next_index];
  memmove(phdr + first_index + 1, phdr + first_index, (next_index - first_index) * sizeof(elf_internal_phdr));
  phdr[first_index] = moving;
  return true;
}

bool nacl_final_write_processing(oxl *abfd)
{
  bool ok = true;
  for (const elf_segment_map *seg = elf_seg_map(abfd); seg != nullptr; seg = seg->next) {
    if (seg->p_type != PT_LOAD || seg->count <= 1 || seg->sections[seg->count - 1]->owner != nullptr)
      continue;
    const asection *sec = seg->sections[seg->count - 1];
    OXL_ASSERT((sec->flags & OXL_SEC_LINKER_CREATED) != 0 && (sec->flags & OXL_SEC_CODE) != 0 && sec->size > 0);
    void *fill =
        abfd->arch_info->fill != nullptr ? abfd->arch_info->fill(sec->size, oxl_big_endian(abfd), true) : nullptr;
    if (fill == nullptr || oxl_seek(abfd, sec->filepos, SEEK_SET) != 0 ||
        oxl_bwrite(fill, sec->size, abfd) != sec->size) {
      // The section headers are then not written either.
      elf_elfheader(abfd)->e_shoff = static_cast<oxl_size_type>(-1);
      ok = false;
    }
    free(fill);
  }
  return ok;
}
