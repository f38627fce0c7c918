// The compact form of unwind tables: each code section has an
// .eh_frame_entry section of address and unwind-data pairs, and the
// output .eh_frame_hdr is a short header before them, sorted by the
// addresses of their code sections, with a terminator after each run of
// code that the next section does not continue.

#include "elflink-cookie.h"
#include "elflink-ehframe.h"
#include "elflink-gc.h"
#include "elflink-private.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Finds the code section an entry section describes. The link exists only after
// _oxl_elf_parse_eh_frame_entry has stored it in sec_info, so this is for sections which that
// method has accepted.
asection *code_of(const asection *entry)
{
  return static_cast<asection *>(elf_section_link(entry)->sec_info);
}

oxl_vma out_address(const asection *sec)
{
  return oxl_output_section(sec)->vma + oxl_output_offset(sec);
}

// Entry sections by the output address of their code.
int cmp_eh_frame_hdr(const asection *a, const asection *b)
{
  const oxl_vma x = out_address(code_of(a)), y = out_address(code_of(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

// Makes room for one more 8-byte pair after the input's own. The input size is saved in rawsize
// first, which later tells the writer where the terminator goes: a section of 24 bytes ends with
// rawsize 24 and size 32.
void add_terminator(asection *sec)
{
  if (oxl_section_rawsize(sec) == 0)
    oxl_section_link(sec)->rawsize = sec->size;
  sec->size += 8;
}

}  // namespace

// Ties an entry section to its code through its first relocation, links the two both ways and
// appends the entry section to the array. True is also the answer for sections that need no work:
// empty, already claimed or sent to the absolute section. On false nothing has been appended.
bool _oxl_elf_parse_eh_frame_entry(oxl_link_info *info, asection *sec, elf_reloc_cookie *cookie)
{
  if (sec->size == 0 || sec->sec_info_type != SEC_INFO_TYPE_NONE ||
      (oxl_output_section(sec) != nullptr && oxl_is_abs_section(oxl_output_section(sec))))
    return true;
  if (cookie->rels == nullptr || cookie->rels >= cookie->relend)
    return false;
  const unsigned long r_symndx = cookie_r_sym(cookie, cookie->rels);
  if (r_symndx == 0)
    return false;
  asection *text_sec = _oxl_elf_section_for_symbol(cookie, r_symndx, false);
  if (text_sec == nullptr || elf_section_data_of(text_sec) == nullptr)
    return false;
  elf_section_link(text_sec)->eh_frame_entry = sec;
  // An entry section of discarded code still joins the array; the flag set here makes
  // _oxl_elf_end_eh_frame_parsing drop it.
  if (oxl_output_section(text_sec) != nullptr && discarded_section(text_sec))
    sec->flags |= OXL_SEC_EXCLUDE;
  sec->sec_info_type = SEC_INFO_TYPE_EH_FRAME_ENTRY;
  elf_section_link(sec)->sec_info = text_sec;

  eh_frame_hdr_info *hdr_info = &elf_hash_table(info)->eh_info;
  // The first entry section switches the header to the compact form. Count and capacity must both
  // start at zero, or the growth test below would compare stale values.
  if (!hdr_info->frame_hdr_is_compact) {
    hdr_info->frame_hdr_is_compact = true;
    hdr_info->array_count = 0;
    hdr_info->u.compact.allocated_entries = 0;
    hdr_info->u.compact.entries = nullptr;
  }
  // Capacity goes 2, 4, 8 and so on. The new pointer is stored only once it is known to be
  // non-null, so a failed realloc leaves the old array and its capacity valid.
  if (hdr_info->array_count == hdr_info->u.compact.allocated_entries) {
    const unsigned int n = hdr_info->u.compact.allocated_entries == 0 ? 2 : 2 * hdr_info->u.compact.allocated_entries;
    auto *grown = static_cast<asection **>(realloc(hdr_info->u.compact.entries, n * sizeof(asection *)));
    if (grown == nullptr) {
      ELFLINK_ASSERT(false);
      return false;
    }
    hdr_info->u.compact.entries = grown;
    hdr_info->u.compact.allocated_entries = n;
  }
  hdr_info->u.compact.entries[hdr_info->array_count++] = sec;
  return true;
}

bool oxl_elf_parse_eh_frame_entries(oxl *, oxl_link_info *info)
{
  for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input) {
    if (!is_elf_handle(ibfd) || ibfd->sections == nullptr || just_syms_input(ibfd))
      continue;
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie(&cookie, info, ibfd))
      return false;
    for (asection *sec = ibfd->sections; sec != nullptr; sec = sec->next) {
      // Compares 15 characters, the length of the name itself, so names with a suffix after it
      // match too.
      if (strncmp(sec->name, ".eh_frame_entry", 15) != 0)
        continue;
      elf_internal_rela *rels = nullptr;
      if (sec->reloc_count != 0) {
        rels = _oxl_elf_link_read_relocs(ibfd, sec, nullptr, nullptr, info->keep_memory);
        if (rels == nullptr)
          continue;
      }
      cookie.rels = cookie.rel = rels;
      cookie.relend = rels != nullptr ? rels + sec->reloc_count : nullptr;
      _oxl_elf_parse_eh_frame_entry(info, sec, &cookie);
      // Relocations that the section has cached belong to it; only a private copy is freed.
      if (rels != nullptr && elf_section_link(sec)->relocs != rels)
        free(rels);
    }
    fini_reloc_cookie(&cookie, ibfd);
  }
  return true;
}

// Fixes the order and final sizes of the entry sections, so code sections must have their output
// addresses by now. It may run only once: a second run would add 8 more bytes to terminated
// sections, and the writer accepts rawsize or rawsize + 8 only.
bool _oxl_elf_end_eh_frame_parsing(oxl_link_info *info)
{
  eh_frame_hdr_info *hdr_info = &elf_hash_table(info)->eh_info;
  if (!hdr_info->frame_hdr_is_compact || hdr_info->array_count == 0)
    return false;
  asection **entries = hdr_info->u.compact.entries;
  unsigned int n = 0;
  for (unsigned int i = 0; i < hdr_info->array_count; i++)
    if ((entries[i]->flags & OXL_SEC_EXCLUDE) == 0)
      entries[n++] = entries[i];
  hdr_info->array_count = n;
  if (n == 0)
    return true;
  std::stable_sort(entries, entries + n,
                   [](const asection *a, const asection *b) { return cmp_eh_frame_hdr(a, b) < 0; });
  // Code at 0x1000 of size 0x40 followed by code at 0x1040 needs no terminator; if the next starts
  // at 0x1050, the gap gets one. The last section has no successor and always gets one.
  for (unsigned int i = 0; i + 1 < n; i++) {
    const asection *text = code_of(entries[i]), *next = code_of(entries[i + 1]);
    if (out_address(text) + text->size != out_address(next))
      add_terminator(entries[i]);
  }
  add_terminator(entries[n - 1]);
  return true;
}

// Lays the sorted entry sections out one after another and copies the new offsets into the link
// orders. The sizes must already include the terminators.
bool _oxl_elf_fixup_eh_frame_hdr(oxl_link_info *info)
{
  eh_frame_hdr_info *hdr_info = &elf_hash_table(info)->eh_info;
  if (!hdr_info->frame_hdr_is_compact || hdr_info->hdr_sec == nullptr || hdr_info->array_count == 0)
    return true;
  asection **entries = hdr_info->u.compact.entries;
  asection *osec = oxl_output_section(entries[0]);
  for (unsigned int i = 1; i < hdr_info->array_count; i++)
    if (oxl_output_section(entries[i]) != osec) {
      _oxl_error_handler("invalid output section for .eh_frame_entry: %pA", oxl_output_section(entries[i]));
      return false;
    }
  // The first 8 bytes are the header's. With sizes 32 and 16 the sections land at offsets 8 and
  // 40.
  oxl_vma offset = 8;
  for (unsigned int i = 0; i < hdr_info->array_count; i++) {
    oxl_section_link(entries[i])->output_offset = offset;
    offset += entries[i]->size;
  }
  unsigned int count = 0;
  for (oxl_link_order *p = oxl_section_link(osec)->map_head.link_order; p != nullptr; p = p->next) {
    if (p->type != LINK_ORDER_INDIRECT) {
      oxl_assert("_oxl_elf_fixup_eh_frame_hdr", __LINE__);
      return false;
    }
    p->offset = oxl_output_offset(p->u.indirect.section);
    count++;
  }
  if (count != hdr_info->array_count) {
    _oxl_error_handler("invalid contents in %pA section", osec);
    return false;
  }
  return true;
}

// Writes the input's pairs, checks them against the code section, then adds the terminator if one
// was reserved. The checks come after the first write, so a false result can leave bytes in the
// output.
bool _oxl_elf_write_section_eh_frame_entry(oxl *abfd, oxl_link_info *info, asection *sec, oxl_byte *contents)
{
  oxl_section_link_data *l = oxl_section_link(sec);
  if (l->rawsize == 0)
    l->rawsize = sec->size;
  if (sec->sec_info_type != SEC_INFO_TYPE_EH_FRAME_ENTRY) {
    ELFLINK_ASSERT(false);
    return false;
  }
  asection *text_sec = code_of(sec);
  if ((sec->flags & OXL_SEC_EXCLUDE) != 0 || (text_sec->flags & OXL_SEC_EXCLUDE) != 0)
    return true;
  if (!oxl_set_section_contents(abfd, l->output_section, contents, static_cast<file_ptr>(l->output_offset),
                                l->rawsize))
    return false;

  // Addresses relative to the section's start: each entry's must rise.
  int64_t last_addr = 0;
  // Each address field is relative to its own place, so adding the place makes the values
  // comparable: a field of 0x100 at offset 8 becomes 0x108. The field is signed because code may
  // lie before the table.
  for (oxl_size_type at = 0; at + 8 <= l->rawsize; at += 8) {
    const int64_t addr = static_cast<int32_t>(oxl_get_32(abfd, contents + at)) + static_cast<int64_t>(at);
    if (at != 0 && addr <= last_addr) {
      _oxl_error_handler("%pB: %pA not in order", sec->owner, sec);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    last_addr = addr;
  }
  const oxl_vma text_end = (out_address(text_sec) + text_sec->size) & ~oxl_vma{1};
  // Distance from the place just after the input's pairs, where a terminator would sit, to the end
  // of the code. Code ending at 0x2000 and a table at 0x3000 with rawsize 16 give -0x1010.
  const int64_t end = static_cast<int64_t>(text_end - (out_address(sec) + l->rawsize));
  if ((end & 1) != 0) {
    _oxl_error_handler("%pB: %pA invalid input section size", sec->owner, sec);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // Adding rawsize back makes the limit relative to the section's start, as last_addr is: -0x1010
  // + 16 = -0x1000 in that example. An entry at the limit itself is already past the code.
  if (l->rawsize != 0 && last_addr >= end + static_cast<int64_t>(l->rawsize)) {
    _oxl_error_handler("%pB: %pA points past end of text section", sec->owner, sec);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  if (sec->size == l->rawsize)
    return true;
  const elf_link_backend_table *lb = get_elf_link_backend_data(abfd);
  if (sec->size != l->rawsize + 8 || lb->cant_unwind_opcode == nullptr) {
    ELFLINK_ASSERT(false);
    return false;
  }
  oxl_byte terminator[8];
  oxl_put_32(abfd, static_cast<uint64_t>(end), terminator);
  oxl_put_32(abfd, static_cast<uint64_t>(lb->cant_unwind_opcode(info)), terminator + 4);
  return oxl_set_section_contents(abfd, l->output_section, terminator,
                                  static_cast<file_ptr>(l->output_offset + l->rawsize), 8);
}

// Writes the 8-byte header. The caller must have checked hdr_sec for null, as
// _oxl_elf_write_section_eh_frame_hdr does, and the size of 8 is the one
// _oxl_elf_discard_section_eh_frame_hdr sets for this form.
bool _oxl_elf_write_compact_eh_frame_hdr(oxl *abfd, oxl_link_info *info)
{
  asection *sec = elf_hash_table(info)->eh_info.hdr_sec;
  if (sec->size != 8)
    return ELFLINK_INTERNAL_ERROR("write_compact_eh_frame_hdr");
  const elf_link_backend_table *lb = get_elf_link_backend_data(abfd);
  if (lb->compact_eh_encoding == nullptr) {
    ELFLINK_ASSERT(false);
    return false;
  }
  oxl_byte contents[8];
  contents[0] = 2;
  contents[1] = static_cast<oxl_byte>(lb->compact_eh_encoding(info));
  contents[2] = contents[3] = 0;
  const oxl_section_link_data *l = oxl_section_link_peek(sec);
  // Counts pairs from the output size, terminators included: 72 bytes give (72 - 8) / 8 = 8.
  oxl_put_32(abfd, (l->output_section->size - 8) / 8, contents + 4);
  return oxl_set_section_contents(abfd, l->output_section, contents, static_cast<file_ptr>(l->output_offset), 8);
}
