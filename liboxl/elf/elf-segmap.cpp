// The segment map of an executable, shared object or core file: which
// output sections go into which segment, built when the output has none of
// its own (a link or a copy may hand one in), and the estimate of how many
// program headers a file needs before its map exists.
//
// The allocated sections, sorted by load address, are cut into PT_LOAD
// segments where their load addresses jump, a page would be skipped, a
// loaded section follows unloaded ones, or (in paged output) the first
// writable or differently executable section comes; then come PT_DYNAMIC,
// PT_NOTE per run of adjacent notes, PT_TLS for the thread-local sections
// (which must be adjacent), the memory-bind segments, PT_ZUN_PROPERTY,
// PT_ZUN_EH_FRAME, PT_ZUN_STACK and PT_ZUN_RELRO.  With ".interp" the map
// begins with PT_PHDR and PT_INTERP and the first PT_LOAD holds the
// headers.

#include "elf-private.h"
#include "elf-write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns the sections of an output file into the linked list of segments that its program headers
// will describe. The entry point is _oxl_elf_map_sections_to_segments: it calls build_map when
// there are sections but no map, trims the list, lets the backend change it, and records the final
// header size. build_map sorts the allocated sections with elf_sort_sections, cuts them into runs
// through make_mapping, then appends the special segments. It calls get_program_header_size only
// while program_header_size still holds -1, because whether the headers fit before the first
// section must be decided before the segments are known. The sort depends on target_index, which
// build_map overwrites for each allocated section beforehand.
bool is_tbss(const asection *s)
{
  return (s->flags & (OXL_SEC_THREAD_LOCAL | OXL_SEC_LOAD)) == OXL_SEC_THREAD_LOCAL;
}

unsigned int section_type(const asection *s)
{
  return elf_section_data_of(s)->this_hdr.sh_type;
}
uint64_t section_flags(const asection *s)
{
  return elf_section_data_of(s)->this_hdr.sh_flags;
}

// Adding a - 1 and clearing the low bits rounds up and leaves an aligned address unchanged: 0x2fe
// with power 2 becomes 0x300. The power must be below 64.
oxl_vma align_power(oxl_vma addr, unsigned int power)
{
  const oxl_vma a = oxl_vma{1} << power;
  return (addr + a - 1) & ~(a - 1);
}

// Rounds down to a whole power, so 0x1000 gives 12 and 0x1fff also gives 12; zero gives 0. The
// bound of 63 keeps the shift within the width of the type.
unsigned int log2_of(oxl_vma v)
{
  unsigned int p = 0;
  while (p < 63 && (oxl_vma{1} << (p + 1)) <= v)
    p++;
  return p;
}

}  // namespace

elf_segment_map *_oxl_elf_new_segment_map(oxl *abfd, unsigned int count)
{
  // The struct already has room for one section pointer, so three sections add two pointers to its
  // size, and counts of 0 and 1 take the same space.
  const oxl_size_type amt = sizeof(elf_segment_map) + (count > 1 ? count - 1 : 0) * sizeof(asection *);
  auto *m = static_cast<elf_segment_map *>(oxl_zalloc(abfd, amt));
  if (m != nullptr)
    m->count = count;
  return m;
}

// Comparator for qsort over an array of section pointers. The keys are tried in turn and
// target_index settles what is left, which makes the order definite although qsort itself is not
// stable.
int elf_sort_sections(const void *arg1, const void *arg2)
{
  const asection *sec1 = *static_cast<const asection *const *>(arg1);
  const asection *sec2 = *static_cast<const asection *const *>(arg2);
  // The load address places a section in a segment; then its address.
  if (sec1->lma != sec2->lma)
    return sec1->lma < sec2->lma ? -1 : 1;
  if (sec1->vma != sec2->vma)
    return sec1->vma < sec2->vma ? -1 : 1;
  // Sections that take no room in the file and no thread-local storage go
  // after the others.
  auto to_end = [](const asection *s) { return (s->flags & (OXL_SEC_LOAD | OXL_SEC_THREAD_LOCAL)) == 0; };
  if (to_end(sec1)) {
    if (!to_end(sec2))
      return 1;
    if (sec1->target_index != sec2->target_index)
      return sec1->target_index < sec2->target_index ? -1 : 1;
  } else if (to_end(sec2)) {
    return -1;
  }
  // Empty sections first at one address.
  const oxl_size_type size1 = (sec1->flags & OXL_SEC_LOAD) != 0 ? sec1->size : 0;
  // A section that is not loaded counts as empty, so a .tbss that shares an address with a
  // non-empty .init_array sorts before it.
  const oxl_size_type size2 = (sec2->flags & OXL_SEC_LOAD) != 0 ? sec2->size : 0;
  if (size1 != size2)
    return size1 < size2 ? -1 : 1;
  return sec1->target_index < sec2->target_index ? -1 : sec1->target_index > sec2->target_index ? 1 : 0;
}

// The result is null for a type without a name here, PT_ZUN_PROPERTY and the memory-bind types
// among them, so callers need their own text for those.
const char *get_segment_type(unsigned int p_type)
{
  switch (p_type) {
  case PT_NULL:
    return "NULL";
  case PT_LOAD:
    return "LOAD";
  case PT_DYNAMIC:
    return "DYNAMIC";
  case PT_INTERP:
    return "INTERP";
  case PT_NOTE:
    return "NOTE";
  case PT_SHLIB:
    return "SHLIB";
  case PT_PHDR:
    return "PHDR";
  case PT_TLS:
    return "TLS";
  case PT_ZUN_EH_FRAME:
    return "EH_FRAME";
  case PT_ZUN_STACK:
    return "STACK";
  case PT_ZUN_RELRO:
    return "RELRO";
  default:
    return nullptr;
  }
}

// Counts the segments that the sections and options suggest and returns their size in bytes, not
// their number. It is more than a measurement: it can also raise the alignment of memory-bind
// sections.
oxl_size_type get_program_header_size(oxl *abfd, oxl_link_info *info)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const elf_output_data *o = elf_tdata(abfd)->o;
  size_t segs = 2;  // text and data

  asection *s = oxl_get_section_by_name(abfd, ".interp");
  if (s != nullptr && (s->flags & OXL_SEC_LOAD) != 0 && s->size != 0)
    segs += 2;  // PT_INTERP and PT_PHDR
  if (oxl_get_section_by_name(abfd, ".dynamic") != nullptr)
    segs++;
  // Counted as soon as relro is asked for, while build_map adds the segment only if a suitable
  // PT_LOAD starts in the range, so the estimate can be one header too high.
  if (info != nullptr && info->relro)
    segs++;
  if (o->eh_frame_hdr != nullptr)
    segs++;
  if (o->stack_flags != 0)
    segs++;
  s = oxl_get_section_by_name(abfd, ".note.zun.property");
  if (s != nullptr && s->size != 0)
    segs++;

  for (s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & OXL_SEC_LOAD) != 0 && section_type(s) == SHT_NOTE) {
      // One PT_NOTE per run of notes of one alignment.
      const unsigned int alignment_power = s->alignment_power;
      ++segs;
      // The inner loop moves s to the last note of the run, and the outer loop then steps past it.
      // Notes with alignment powers 2, 2 and 3 in a row thus count as two segments.
      while (s->next != nullptr && (s->next->flags & OXL_SEC_LOAD) != 0 && section_type(s->next) == SHT_NOTE &&
             s->next->alignment_power == alignment_power)
        s = s->next;
    }
  }
  for (s = abfd->sections; s != nullptr; s = s->next)
    if ((s->flags & OXL_SEC_THREAD_LOCAL) != 0) {
      // One PT_TLS covers all thread-local sections, so the search stops at the first.
      ++segs;
      break;
    }
  if ((abfd->flags & OXL_FILE_PAGED) != 0) {
    for (s = abfd->sections; s != nullptr; s = s->next)
      if ((section_flags(s) & SHF_ZUN_MBIND) != 0) {
        const unsigned int info_field = elf_section_data_of(s)->this_hdr.sh_info;
        // build_map applies the same bound, so a section rejected here gets no segment there
        // either.
        if (info_field > PT_ZUN_MBIND_NUM) {
          _oxl_error_handler("%pB: ZUN_MBIN section `%pA' has invalid sh_info field: %d", abfd, s,
                             static_cast<int>(info_field));
          continue;
        }
        ++segs;
        // A memory-bind section gets a segment of its own and so must start on a page. With a
        // common page size of 0x1000 the power is raised to at least 12, and the new alignment
        // stays on the section after the estimate.
        const unsigned int page_power = log2_of(bed->commonpagesize);
        if (s->alignment_power < page_power)
          s->alignment_power = page_power;
      }
  }
  if (bed->additional_program_headers != nullptr) {
    // The backend returns how many headers it will add; -1 means it failed, and that ends the
    // program.
    const int a = bed->additional_program_headers(abfd, info);
    if (a == -1)
      _oxl_abort(__FILE__, __LINE__, "get_program_header_size");
    segs += static_cast<size_t>(a);
  }
  return segs * bed->s->sizeof_phdr;
}

// Makes a PT_LOAD from the half-open range [from, to) of the sorted array, so to must not be below
// from. An empty range is allowed and gives a segment for the headers alone. Headers are accepted
// only when from is 0, since they lie ahead of the first section.
elf_segment_map *make_mapping(oxl *abfd, asection **sections, unsigned int from, unsigned int to, bool phdr)
{
  elf_segment_map *m = _oxl_elf_new_segment_map(abfd, to - from);
  if (m == nullptr)
    return nullptr;
  m->p_type = PT_LOAD;
  for (unsigned int i = from; i < to; i++)
    m->sections[i - from] = sections[i];
  if (from == 0 && phdr) {
    m->includes_filehdr = 1;
    m->includes_phdrs = 1;
  }
  return m;
}

elf_segment_map *_oxl_elf_make_dynamic_segment(oxl *abfd, asection *dynsec)
{
  elf_segment_map *m = _oxl_elf_new_segment_map(abfd, 1);
  if (m == nullptr)
    return nullptr;
  m->p_type = PT_DYNAMIC;
  m->sections[0] = dynsec;
  return m;
}

elf_internal_phdr *_oxl_elf_find_segment_containing_section(oxl *abfd, asection *section)
{
  elf_internal_phdr *p = elf_tdata(abfd)->phdr;
  if (p == nullptr || elf_tdata(abfd)->o == nullptr)
    return nullptr;
  for (elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next, p++)
    for (unsigned int i = 0; i < m->count; i++)
      if (m->sections[i] == section)
        return p;
  return nullptr;
}

namespace {

// The segments of the allocated sections, in address order (steps 1 to 14).
bool build_map(oxl *abfd, oxl_link_info *info)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_output_data *o = elf_tdata(abfd)->o;

  std::vector<asection *> sections;
  const unsigned int bits = oxl_arch_bits_per_address(abfd);
  // Limits address arithmetic to the width of the target: 32 bits give 0xffffffff. Widths of 0 and
  // of 64 or more take the full mask, because a shift by 64 would be undefined.
  const oxl_vma addr_mask = bits == 0 || bits >= 64 ? ~oxl_vma{0} : (oxl_vma{1} << bits) - 1;
  // End address of a section that runs past the top of the address space. On a 32-bit target, a
  // section at 0xfffff000 of size 0x2000 ends at 0x1000, and the headers must then not be placed
  // below 0x1000.
  oxl_vma wrap_to = 0;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & OXL_SEC_ALLOC) == 0)
      continue;
    // The position keeps the sort stable.
    s->target_index = static_cast<int>(sections.size());
    sections.push_back(s);
    // A section that wraps may run over where the headers would go.
    if (((s->lma + s->size) & addr_mask) < (s->lma & addr_mask))
      wrap_to = (s->lma + s->size) & addr_mask;
  }
  const unsigned int count = static_cast<unsigned int>(sections.size());
  if (count > 1)
    qsort(sections.data(), count, sizeof(asection *), elf_sort_sections);

  oxl_size_type phdr_size = o->program_header_size;
  if (phdr_size == static_cast<oxl_size_type>(-1))
    phdr_size = get_program_header_size(abfd, info);
  phdr_size += bed->s->sizeof_ehdr;
  // A page size of 0 would turn maxpagesize - 1 into all ones and spoil every mask below; 1 makes
  // those masks zero.
  oxl_vma maxpagesize = elf_maxpagesize(abfd) != 0 ? elf_maxpagesize(abfd) : 1;
  // Both offsets are taken within a page. With 0x1000 pages and 0x238 bytes of headers, a first
  // section at 0x400238 leaves just enough room, while one at 0x401000 has offset 0 and does not
  // pass this test.
  bool phdr_in_segment = info != nullptr && info->load_phdrs;
  // Room was left before the first section for the headers.
  if (count != 0 && ((sections[0]->lma & addr_mask) & (maxpagesize - 1)) >= (phdr_size & (maxpagesize - 1)))
    phdr_in_segment = true;

  elf_segment_map *mfirst = nullptr;
  // pm points at the link to be filled next, at first mfirst itself, so segments are added at the
  // tail and keep the order of the calls.
  elf_segment_map **pm = &mfirst;
  auto append = [&](elf_segment_map *m) {
    *pm = m;
    pm = &m->next;
  };

  asection *s = oxl_get_section_by_name(abfd, ".interp");
  if (s != nullptr && (s->flags & OXL_SEC_LOAD) != 0 && s->size != 0) {
    elf_segment_map *m = _oxl_elf_new_segment_map(abfd, 0);
    if (m == nullptr)
      return false;
    m->p_type = PT_PHDR;
    m->p_flags = PF_R;
    m->p_flags_valid = 1;
    m->includes_phdrs = 1;
    append(m);
    m = _oxl_elf_new_segment_map(abfd, 1);
    if (m == nullptr)
      return false;
    m->p_type = PT_INTERP;
    m->sections[0] = s;
    append(m);
    // PT_PHDR describes headers that are in memory, so a PT_LOAD has to carry them, even if the
    // room test above failed.
    phdr_in_segment = true;
  }

  asection *dynsec = oxl_get_section_by_name(abfd, ".dynamic");
  if (dynsec != nullptr && (dynsec->flags & OXL_SEC_LOAD) == 0)
    dynsec = nullptr;
  const bool paged = (abfd->flags & OXL_FILE_PAGED) != 0;
  // Without paging the headers are not loaded, and this overrides load_phdrs and the .interp case
  // alike.
  if (!paged)
    phdr_in_segment = false;

  // A first section away from the headers (a text address set by hand).
  if (phdr_in_segment && count > 0) {
    // Start of the page the headers would begin in if they ended right at the first section. For
    // 0x401000 and 0x238 bytes, 0x400dc8 rounds down to 0x400000.
    oxl_vma phdr_lma = (sections[0]->lma - phdr_size) & addr_mask & ~(maxpagesize - 1);
    bool separate_phdr = false;
    if (info != nullptr && info->separate_code && (sections[0]->flags & OXL_SEC_CODE) != 0) {
      // Code kept apart: the headers get a segment of their own, a page
      // lower when they would share the code's page.
      separate_phdr = true;
      // Compares the page of the last header byte with the page of the code. With code at 0x400238
      // both are 0x400000, so the headers move to 0x3ff000; with code at 0x401000 the headers end
      // at 0x400237 and stay. If there is no lower page, the separate segment is given up.
      if (((phdr_lma + phdr_size - 1) & addr_mask & ~(maxpagesize - 1)) ==
          (sections[0]->lma & addr_mask & ~(maxpagesize - 1))) {
        if (phdr_lma >= maxpagesize)
          phdr_lma -= maxpagesize;
        else
          separate_phdr = false;
      }
    }
    // The headers are left out when they do not fit below the first section. For a section at
    // 0x100 and 0x238 bytes of headers the subtraction above wraps to a high page, which the first
    // comparison notices. They are also left out when they would lie over a section that wrapped
    // round.
    if ((sections[0]->lma & addr_mask) < phdr_lma || (sections[0]->lma & addr_mask) < phdr_size)
      phdr_in_segment = false;
    else if (phdr_lma < wrap_to)
      phdr_in_segment = false;
    else if (separate_phdr) {
      // The empty range gives a PT_LOAD without sections. Its includes_phdrs mark later keeps it
      // from being dropped as empty.
      elf_segment_map *m = make_mapping(abfd, sections.data(), 0, 0, phdr_in_segment);
      if (m == nullptr)
        return false;
      m->p_paddr = phdr_lma;
      m->p_vaddr_offset = (sections[0]->vma - phdr_size) & addr_mask & ~(maxpagesize - 1);
      m->p_paddr_valid = 1;
      append(m);
      // The first run of sections also starts at index 0 and would otherwise claim the headers a
      // second time.
      phdr_in_segment = false;
    }
  }

  asection *last_hdr = nullptr;
  oxl_size_type last_size = 0;
  // Index of the first section in the open run; writable and executable describe what that run
  // holds so far.
  unsigned int hdr_index = 0;
  bool writable = false, executable = false;
  unsigned int i = 0;
  // Each pass decides whether section i closes the run before it. The first test that applies
  // wins, so their order matters.
  for (; i < count; i++) {
    asection *hdr = sections[i];
    bool new_segment;
    if (last_hdr == nullptr) {
      new_segment = false;
    } else if (last_hdr->lma - last_hdr->vma != hdr->lma - hdr->vma) {
      // A segment has one distance between load and virtual address, so a section with another
      // distance, such as data stored after the code but run elsewhere, cannot share it.
      new_segment = true;
    } else if (hdr->lma < last_hdr->lma + last_size || last_hdr->lma + last_size < last_hdr->lma) {
      // The section starts before the previous one ends, or the previous end wraps past zero.
      new_segment = true;
    } else if (paged && ((last_hdr->lma + last_size - 1) & ~(maxpagesize - 1)) == (hdr->lma & ~(maxpagesize - 1))) {
      // Sections that share a page stay together even if only the second is writable, as one page
      // cannot have two protections. With 0x1000 pages and a read-only run ending at 0x401f80, a
      // writable section at 0x401f80 joins it, while one at 0x402f80 goes on to the tests below
      // and is split off.
      new_segment = false;
    } else {
      const oxl_vma end = last_hdr->lma + last_size;
      // Rounds the end up to a page, stopping at the highest address instead of wrapping. An end
      // of 0x401234 gives 0x402000; a section at 0x403000 would leave that whole page unused and
      // starts a new segment, but one at 0x402800 does not. The comparison with last_hdr->lma
      // discards a sum that wrapped.
      const oxl_vma rounded =
          end > ~oxl_vma{0} - (maxpagesize - 1) ? ~oxl_vma{0} : (end + maxpagesize - 1) & ~(maxpagesize - 1);
      if (rounded + maxpagesize > last_hdr->lma && rounded + maxpagesize <= hdr->lma)
        new_segment = true;  // a page would be skipped
      else if ((last_hdr->flags & (OXL_SEC_LOAD | OXL_SEC_THREAD_LOCAL)) == 0 &&
               (hdr->flags & (OXL_SEC_LOAD | OXL_SEC_THREAD_LOCAL)) != 0)
        new_segment = true;  // contents after a .bss
      else if (!paged)
        new_segment = false;
      else if (info != nullptr && info->separate_code && executable != ((hdr->flags & OXL_SEC_CODE) != 0))
        new_segment = true;
      else if (!writable && (hdr->flags & OXL_SEC_READONLY) == 0)
        new_segment = true;
      else
        new_segment = false;
    }
    if (last_hdr != nullptr && info != nullptr && info->override_segment_assignment != nullptr)
      new_segment = info->override_segment_assignment(info, abfd, hdr, last_hdr, new_segment) != 0;

    if (new_segment) {
      // Closes the run [hdr_index, i); section i is not part of it and opens the next one.
      elf_segment_map *m = make_mapping(abfd, sections.data(), hdr_index, i, phdr_in_segment);
      if (m == nullptr)
        return false;
      append(m);
      // Both marks restart here and are set again from section i just below, so they must be
      // cleared before those lines.
      writable = false;
      executable = false;
      hdr_index = i;
      phdr_in_segment = false;
    }
    if ((hdr->flags & OXL_SEC_READONLY) == 0)
      writable = true;
    if ((hdr->flags & OXL_SEC_CODE) != 0)
      executable = true;
    // Suppose .tdata ends at 0x3010 and both a .tbss of size 0x40 and .init_array start there.
    // Counting the .tbss would put the end at 0x3050, and .init_array would look like an overlap
    // and be split off.
    last_hdr = hdr;
    // A .tbss takes no room in the segments it falls between.
    last_size = !is_tbss(hdr) ? hdr->size : 0;
  }
  // The last run, unless it is a .tbss alone.
  if (last_hdr != nullptr && (i - hdr_index != 1 || !is_tbss(last_hdr))) {
    // The loop closes a run only when another section follows, so the final one is still open
    // here, with i equal to count.
    elf_segment_map *m = make_mapping(abfd, sections.data(), hdr_index, i, phdr_in_segment);
    if (m == nullptr)
      return false;
    append(m);
  }

  if (dynsec != nullptr) {
    elf_segment_map *m = _oxl_elf_make_dynamic_segment(abfd, dynsec);
    if (m == nullptr)
      return false;
    append(m);
  }

  // Notes, a segment per run of adjacent notes of one alignment; and the
  // first thread-local and memory-bind sections.
  unsigned int tls_count = 0;
  asection *first_tls = nullptr, *first_mbind = nullptr;
  // This pass follows the section list of the file, not the sorted array, so adjacent means next
  // in that list.
  for (s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & OXL_SEC_LOAD) != 0 && section_type(s) == SHT_NOTE) {
      const unsigned int alignment_power = s->alignment_power;
      unsigned int n = 1;
      for (asection *s2 = s; s2->next != nullptr; s2 = s2->next) {
        // The next note must start exactly where the aligned end of this one falls. A note at
        // 0x2e0 of size 0x1e with power 2 ends at 0x2fe, so the next one has to be at 0x300.
        if (s2->next->alignment_power == alignment_power && (s2->next->flags & OXL_SEC_LOAD) != 0 &&
            section_type(s2->next) == SHT_NOTE && align_power(s2->lma + s2->size, alignment_power) == s2->next->lma)
          n++;
        else
          break;
      }
      elf_segment_map *m = _oxl_elf_new_segment_map(abfd, n);
      if (m == nullptr)
        return false;
      m->p_type = PT_NOTE;
      for (unsigned int k = 0; k < n; k++) {
        OXL_ASSERT((s->flags & OXL_SEC_THREAD_LOCAL) == 0);
        m->sections[k] = s;
        // s stops at the last note of the run, so the outer loop carries on after it and no note
        // is placed twice.
        if (k + 1 < n)
          s = s->next;
      }
      append(m);
    }
    if ((s->flags & OXL_SEC_THREAD_LOCAL) != 0) {
      if (tls_count == 0)
        first_tls = s;
      tls_count++;
    }
    if (first_mbind == nullptr && (section_flags(s) & SHF_ZUN_MBIND) != 0)
      first_mbind = s;
  }

  if (tls_count > 0) {
    elf_segment_map *m = _oxl_elf_new_segment_map(abfd, tls_count);
    if (m == nullptr)
      return false;
    m->p_type = PT_TLS;
    // PT_TLS is only the template from which each thread's storage is initialised, so it is
    // read-only even though its sections are writable.
    m->p_flags = PF_R;
    m->p_flags_valid = 1;
    s = first_tls;
    for (unsigned int k = 0; k < tls_count; k++) {
      // tls_count covers the whole list, so a walk of that many steps from the first one meets
      // only thread-local sections if they are adjacent. With .tdata, .data, .tbss the count is 2
      // and the second step lands on .data.
      if (s == nullptr || (s->flags & OXL_SEC_THREAD_LOCAL) == 0) {
        _oxl_error_handler("%pB: TLS sections are not adjacent:", abfd);
        s = first_tls;
        unsigned int listed = 0;
        // Lists the sections from the first thread-local one to the last, including those in
        // between, so the message shows what separates them.
        while (listed < tls_count && s != nullptr) {
          if ((s->flags & OXL_SEC_THREAD_LOCAL) != 0) {
            _oxl_error_handler("\t    TLS: %pA", s);
            listed++;
          } else {
            _oxl_error_handler("\tnon-TLS: %pA", s);
          }
          s = s->next;
        }
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      m->sections[k] = s;
      s = s->next;
    }
    append(m);
  }

  // Sections before first_mbind lack the flag, so the walk can start there. Each section gets a
  // segment whose type is offset by its sh_info: 3 gives PT_ZUN_MBIND_LO + 3.
  if (first_mbind != nullptr && paged)
    for (s = first_mbind; s != nullptr; s = s->next)
      if ((section_flags(s) & SHF_ZUN_MBIND) != 0 && elf_section_data_of(s)->this_hdr.sh_info <= PT_ZUN_MBIND_NUM) {
        elf_segment_map *m = _oxl_elf_new_segment_map(abfd, 1);
        if (m == nullptr)
          return false;
        m->p_type = PT_ZUN_MBIND_LO + elf_section_data_of(s)->this_hdr.sh_info;
        m->p_flags =
            PF_R | ((s->flags & OXL_SEC_READONLY) == 0 ? PF_W : 0) | ((s->flags & OXL_SEC_CODE) != 0 ? PF_X : 0);
        m->p_flags_valid = 1;
        m->sections[0] = s;
        append(m);
      }

  s = oxl_get_section_by_name(abfd, ".note.zun.property");
  if (s != nullptr && s->size != 0) {
    elf_segment_map *m = _oxl_elf_new_segment_map(abfd, 1);
    if (m == nullptr)
      return false;
    m->p_type = PT_ZUN_PROPERTY;
    m->p_flags = PF_R;
    m->p_flags_valid = 1;
    m->sections[0] = s;
    append(m);
  }

  asection *eh_frame_hdr = o->eh_frame_hdr;
  if (eh_frame_hdr != nullptr && oxl_output_section(eh_frame_hdr) != nullptr &&
      (oxl_output_section(eh_frame_hdr)->flags & OXL_SEC_LOAD) != 0) {
    elf_segment_map *m = _oxl_elf_new_segment_map(abfd, 1);
    if (m == nullptr)
      return false;
    m->p_type = PT_ZUN_EH_FRAME;
    // o->eh_frame_hdr is mapped through its output section, since the segment map refers to
    // sections of the output file.
    m->sections[0] = oxl_output_section(eh_frame_hdr);
    append(m);
  }

  if (o->stack_flags != 0) {
    elf_segment_map *m = _oxl_elf_new_segment_map(abfd, 0);
    if (m == nullptr)
      return false;
    m->p_type = PT_ZUN_STACK;
    // This segment has no sections from which flags could be derived, so they are given outright.
    // Zero stack_flags means no such segment at all.
    m->p_flags = static_cast<unsigned long>(o->stack_flags);
    m->p_flags_valid = 1;
    m->p_align = bed->stack_align;
    if (m->p_align != 0)
      m->p_align_valid = 1;
    // A stacksize of zero or below leaves the size of the segment unset.
    if (info != nullptr && info->stacksize > 0) {
      m->p_size = static_cast<oxl_vma>(info->stacksize);
      m->p_size_valid = 1;
    }
    append(m);
  }

  if (info != nullptr && info->relro) {
    // Only when a loaded segment with contents starts in the range.
    bool wanted = false;
    for (elf_segment_map *m = mfirst; m != nullptr && !wanted; m = m->next) {
      // The count is tested before sections[0] is read, because a PT_LOAD for the headers alone
      // has no sections. The range includes relro_start but not relro_end.
      if (m->p_type != PT_LOAD || m->count == 0 || m->sections[0]->vma < info->relro_start ||
          m->sections[0]->vma >= info->relro_end)
        continue;
      for (unsigned int k = m->count; k-- > 0;)
        if ((m->sections[k]->flags & (OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS)) == (OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS)) {
          wanted = true;
          break;
        }
    }
    if (wanted) {
      elf_segment_map *m = _oxl_elf_new_segment_map(abfd, 0);
      if (m == nullptr)
        return false;
      m->p_type = PT_ZUN_RELRO;
      append(m);
    }
  }

  // The map is stored only once it is complete; a failure on the way leaves the file without one.
  elf_seg_map(abfd) = mfirst;
  return true;
}

}  // namespace

// A map that was handed in is not rebuilt, but it is still trimmed, passed to the backend and
// counted. A file without sections and without a map ends with a header size of 0 unless the
// backend adds segments.
bool _oxl_elf_map_sections_to_segments(oxl *abfd, oxl_link_info *info)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const bool built_here = elf_seg_map(abfd) == nullptr && abfd->sections != nullptr;
  if (built_here && !build_map(abfd, info))
    return false;

  // Excluded sections leave every segment, unallocated ones the PT_LOADs;
  // a PT_LOAD of this map left empty (and without the headers) goes.
  const bool remove_empty_load = built_here && (info == nullptr || !info->user_phdrs);
  // m points at the link that leads to the current segment, so removing one just redirects that
  // link. m then stays put, and the successor is examined next.
  for (elf_segment_map **m = &elf_seg_map(abfd); *m != nullptr;) {
    // The kept sections are moved forward within the same array. new_count never passes i, so no
    // entry is overwritten before it is read.
    unsigned int new_count = 0;
    for (unsigned int i = 0; i < (*m)->count; i++) {
      asection *s = (*m)->sections[i];
      if ((s->flags & OXL_SEC_EXCLUDE) == 0 && ((s->flags & OXL_SEC_ALLOC) != 0 || (*m)->p_type != PT_LOAD))
        (*m)->sections[new_count++] = s;
    }
    (*m)->count = new_count;
    if (remove_empty_load && (*m)->p_type == PT_LOAD && (*m)->count == 0 && !(*m)->includes_phdrs)
      *m = (*m)->next;
    else
      m = &(*m)->next;
  }
  // The hook sees the trimmed map and runs before the count, so segments it adds or removes are
  // reflected in the header size.
  if (bed->modify_segment_map != nullptr && !bed->modify_segment_map(abfd, info))
    return false;

  unsigned int count = 0;
  for (elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next)
    count++;
  // Replaces the estimate with the exact size: nine segments with 56-byte headers give 504.
  elf_tdata(abfd)->o->program_header_size = static_cast<oxl_size_type>(count) * bed->s->sizeof_phdr;
  return true;
}
