// Writing edited exception frames: records at their new offsets with new
// lengths, CIE pointers and augmentations, pointers made pc-relative where
// the editing decided so; and the .eh_frame_hdr section with its sorted
// search table over the FDEs written.

#include "elflink-ehframe.h"
#include "elflink-private.h"

#include <trove/hashtab.h>

#include <algorithm>
#include <cstdlib>

// One search-table row in memory, holding absolute output addresses.
// _oxl_elf_write_section_eh_frame appends a row for each FDE it can locate, in an array shared
// through the link's eh_info and sized by the FDE count of the discard pass.
// _oxl_elf_write_section_eh_frame_hdr then takes the array over, sorts it and turns the addresses
// into 32-bit offsets, so it has to run after the frame sections are written. If the rows fall
// short of the FDE count, the header goes out without a table.
struct eh_search_entry {
  uint64_t initial_loc;
  uint64_t range;
  uint64_t fde;
};

namespace {

// Gives the pc-relative form of an encoding without changing its width, because the records have
// been laid out with that width. A plain absolute pointer takes a signed format of the pointer's
// size, so 0x00 becomes 0x1c with 8-byte pointers. The mask leaves out the indirect bit, which is
// therefore kept.
uint8_t make_pc_relative(uint8_t encoding, unsigned int ptr_size)
{
  if ((encoding & 0x7f) == DW_EH_PE_absptr)
    switch (ptr_size) {
    case 2:
      encoding |= DW_EH_PE_signed | DW_EH_PE_udata2;
      break;
    case 4:
      encoding |= DW_EH_PE_signed | DW_EH_PE_udata4;
      break;
    case 8:
      encoding |= DW_EH_PE_signed | DW_EH_PE_udata8;
      break;
    default:
      break;
    }
  return encoding | DW_EH_PE_pcrel;
}

oxl_vma out_address(const asection *sec)
{
  return oxl_output_section(sec)->vma + oxl_output_offset(sec);
}

// Search-table entries by initial location, then by range.
int vma_compare(const eh_search_entry &a, const eh_search_entry &b)
{
  if (a.initial_loc != b.initial_loc)
    return a.initial_loc < b.initial_loc ? -1 : 1;
  return a.range < b.range ? -1 : a.range > b.range ? 1 : 0;
}

// Rewrites a CIE whose encodings change or whose augmentation grows.
void rewrite_cie(oxl *abfd, asection *sec, eh_entry *ent, oxl_byte *contents, oxl_byte *buf, oxl_size_type new_size,
                 unsigned int ptr_size)
{
  oxl_byte *const rec_end = buf + new_size;
  oxl_byte *p = buf + 8;
  const uint8_t version = *p++;
  auto *aug = reinterpret_cast<char *>(p);
  p += strlen(aug) + 1;
  uint64_t ignored;
  const oxl_byte *cp = p;
  read_uleb128(&cp, rec_end, &ignored);
  read_uleb128(&cp, rec_end, &ignored);  // the sign does not matter for skipping
  if (version == 1)
    cp++;
  else
    read_uleb128(&cp, rec_end, &ignored);
  p = const_cast<oxl_byte *>(cp);

  // Both counts come from the same flags that entry_growth used for the layout, so new_size
  // already has room for the bytes inserted here.
  const unsigned int extra_string = eh_extra_augmentation_string_bytes(ent);
  const unsigned int extra_data = eh_extra_augmentation_data_bytes(ent);
  const bool had_z = aug[0] == 'z';
  oxl_byte *data_ins;
  auto *str_ins = reinterpret_cast<oxl_byte *>(aug);
  // With a 'z' the size byte is raised in place and the new data goes right after it. parse_cie
  // accepts sizes below 32 only, so the sum cannot reach the continuation bit.
  if (had_z) {
    *p = static_cast<oxl_byte>(*p + extra_data);
    data_ins = p + 1;
    str_ins += 1;
  } else {
    data_ins = p;
  }
  if (extra_string + extra_data != 0) {
    // The tail moves first, by the full growth, and then the part from the letters up to the data,
    // by the letters only. In the other order the second move would overwrite the start of the
    // tail. The gap left between them takes the new data bytes.
    const size_t tail = static_cast<size_t>(rec_end - data_ins) - extra_string - extra_data;
    memmove(data_ins + extra_string + extra_data, data_ins, tail);
    memmove(str_ins + extra_string, str_ins, static_cast<size_t>(data_ins - str_ins));
    oxl_byte *letters = str_ins;
    oxl_byte *data = data_ins + extra_string;
    // An empty string becomes "zR" with a size byte of 1: extra_data is 2, and the size does not
    // count itself. With 8-byte pointers the 'R' byte is then 0x1c.
    if (ent->add_augmentation_size) {
      *letters++ = 'z';
      *data++ = static_cast<oxl_byte>(extra_data - 1);
    }
    if (ent->u.cie.add_fde_encoding) {
      *letters++ = 'R';
      *data++ = make_pc_relative(static_cast<uint8_t>(ent->fde_encoding), ptr_size);
    }
  }
  if (!had_z)
    return;
  // The letters that were there, over their data.
  const char *letter = reinterpret_cast<const char *>(str_ins + extra_string);
  oxl_byte *data = data_ins + extra_string + extra_data;
  // Letters and data advance in step, so each letter has to consume exactly its own bytes; one
  // wrong step would misplace the rest. 'S' and 'B' have no data. parse_cie has already turned
  // away letters unknown here.
  for (; *letter != '\0'; ++letter) {
    switch (*letter) {
    case 'L':
      if (ent->u.cie.make_lsda_relative) {
        ELFLINK_ASSERT(*data == ent->lsda_encoding);
        *data = make_pc_relative(*data, ptr_size);
      }
      data++;
      break;
    case 'R':
      if (ent->make_relative) {
        ELFLINK_ASSERT(*data == ent->fde_encoding);
        *data = make_pc_relative(*data, ptr_size);
      }
      data++;
      break;
    case 'P': {
      // Read before it is changed, since the width and the padding below belong to the old
      // encoding.
      const uint8_t per_encoding = *data;
      if (ent->u.cie.make_per_encoding_relative)
        *data = make_pc_relative(*data, ptr_size);
      data++;
      const unsigned int width = eh_encoded_width(per_encoding, ptr_size);
      // Padding is counted from the start of the section, not of the record: at section offset
      // 0x13 with width 8 the pointer starts at 0x18.
      if ((per_encoding & 0x70) == DW_EH_PE_aligned && width != 0) {
        const oxl_vma pos = static_cast<oxl_vma>(data - contents);
        data += (pos + width - 1) / width * width - pos;
      }
      if (ent->u.cie.per_encoding_relative && width != 0) {
        uint64_t val = read_value(abfd, data, width, (per_encoding & DW_EH_PE_signed) != 0);
        // An absolute pointer loses its own new address. One that was already pc-relative is
        // corrected for how far its place moved, which is the record's move plus the bytes
        // inserted before it.
        if (ent->u.cie.make_per_encoding_relative)
          val -= out_address(sec) + static_cast<oxl_vma>(data - contents);
        else
          val += static_cast<uint64_t>(ent->offset) - ent->new_offset - extra_string - extra_data;
        write_value(abfd, data, val, width);
      }
      data += width;
      break;
    }
    case 'S':
    case 'B':
      break;
    default:
      ELFLINK_ASSERT(false);
      return;
    }
  }
}

}  // namespace

// Edits the relocated contents in place and writes them out. Sections without parsed frame data
// are copied unchanged. The buffer has to hold both the old and the new layout, as records are
// moved inside it.
bool _oxl_elf_write_section_eh_frame(oxl *abfd, oxl_link_info *info, asection *sec, oxl_byte *contents)
{
  eh_frame_sec_info *sec_info = sec->sec_info_type == SEC_INFO_TYPE_EH_FRAME
                                    ? static_cast<eh_frame_sec_info *>(elf_section_link(sec)->sec_info)
                                    : nullptr;
  if (sec_info == nullptr)
    return oxl_set_section_contents(abfd, oxl_output_section(sec), contents,
                                    static_cast<file_ptr>(oxl_output_offset(sec)), sec->size);
  const unsigned int ptr_size = eh_pointer_size(sec->owner, sec);
  ELFLINK_ASSERT(ptr_size != 0);
  eh_frame_hdr_info *hdr_info = &elf_hash_table(info)->eh_info;
  // The first section written allocates the array for the whole link, from the final FDE count. If
  // calloc fails, the array stays null and the header gets no table.
  if (hdr_info->u.dwarf.table && !hdr_info->frame_hdr_is_compact && hdr_info->u.dwarf.array == nullptr &&
      hdr_info->u.dwarf.fde_count != 0)
    hdr_info->u.dwarf.array =
        static_cast<eh_search_entry *>(calloc(hdr_info->u.dwarf.fde_count, sizeof(eh_search_entry)));
  eh_search_entry *array = hdr_info->frame_hdr_is_compact ? nullptr : hdr_info->u.dwarf.array;

  // Records move without changing order: first those that move up, from
  // the last, then those that move down, from the first.
  eh_entry *const first = sec_info->entry;
  eh_entry *const last = first + sec_info->count;
  // The two passes cannot spoil each other. A record moving up ends at or before its successor's
  // new offset, and if that successor is still to move down, its old bytes lie higher still.
  for (eh_entry *ent = last; ent-- > first;)
    if (!ent->removed && ent->new_offset > ent->offset)
      memmove(contents + ent->new_offset, contents + ent->offset, ent->size);
  for (eh_entry *ent = first; ent < last; ++ent)
    if (!ent->removed && ent->new_offset < ent->offset)
      memmove(contents + ent->new_offset, contents + ent->offset, ent->size);

  const bool relocatable = oxl_link_relocatable(info);
  for (eh_entry *ent = first; ent < last; ++ent) {
    if (ent->removed)
      continue;
    eh_entry *next = ent + 1;
    while (next < last && next->removed)
      ++next;
    // A size of 4 marks the terminator, which is a zero length word and nothing more. It has been
    // moved already and may stand only at the end.
    if (ent->size == 4) {
      ELFLINK_ASSERT(next == last);
      continue;
    }
    // The record reaches up to the next kept one, so alignment padding becomes part of it as zero
    // bytes, which are nop instructions. With offsets 0x18 and 0x30 the size is 0x18 and the
    // length field, which leaves itself out, 0x14.
    const oxl_size_type new_size = (next < last ? next->new_offset : sec->size) - ent->new_offset;
    oxl_byte *buf = contents + ent->new_offset;
    if (new_size > ent->size)
      memset(buf + ent->size, 0, static_cast<size_t>(new_size - ent->size));
    oxl_put_32(abfd, new_size - 4, buf);

    if (ent->cie) {
      if (ent->make_relative || ent->u.cie.make_lsda_relative || ent->u.cie.per_encoding_relative)
        rewrite_cie(abfd, sec, ent, contents, buf, new_size, ptr_size);
      continue;
    }

    const eh_entry *cie = ent->u.fde.cie_inf;
    const asection *cie_sec = cie->u.cie.u.sec;
    // The field holds the distance back from itself to the CIE. A merged CIE may come from another
    // input section, so both positions are taken within the output section. An FDE at 0x40 and its
    // CIE at 0 give 0x44.
    oxl_put_32(abfd, (ent->new_offset + oxl_output_offset(sec) + 4) - (cie->new_offset + oxl_output_offset(cie_sec)),
               buf + 4);
    if (relocatable)
      continue;

    const unsigned int width = eh_encoded_width(ent->fde_encoding, ptr_size);
    const bool is_signed = (ent->fde_encoding & DW_EH_PE_signed) != 0;
    uint64_t value = read_value(abfd, buf + 8, width, is_signed);
    uint64_t address = value;
    bool located = true;
    if (value != 0) {
      switch (ent->fde_encoding & 0x70) {
      case DW_EH_PE_textrel:
        // Relative to a text base no target here defines: the value stays,
        // and the search table, which needs the address, is left out (it
        // then falls short of the FDE count and is not written).
        located = false;
        break;
      case DW_EH_PE_datarel: {
        // No target of this system defines a data base for frames: a
        // value computed from a guess would be wrong in the output.
        _oxl_error_handler("DW_EH_PE_datarel unspecified for this architecture");
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      // The value was relocated for the old place. With the section at 0x5000, the record moving
      // from 0x60 to 0x40 and code at 0x1000, the value is 0x1000 - 0x5068 = -0x4068; adding 0x20
      // gives -0x4048, right for 0x5048. The address wanted for the table comes from the old
      // place.
      case DW_EH_PE_pcrel:
        value += static_cast<uint64_t>(ent->offset) - ent->new_offset;
        address += out_address(sec) + ent->offset + 8;
        break;
      default:
        break;
      }
      if (ent->make_relative)
        value -= out_address(sec) + ent->new_offset + 8;
      write_value(abfd, buf + 8, value, width);
    }
    if (array != nullptr && located && hdr_info->array_count < hdr_info->u.dwarf.fde_count) {
      eh_search_entry &e = array[hdr_info->array_count++];
      // With 4-byte pointers the 64-bit sum can carry sign bits or a wrap above bit 31, which
      // would spoil the sort.
      e.initial_loc = ptr_size == 4 ? (address & 0xffffffffu) : address;
      e.range = read_value(abfd, buf + 8 + width, width, false);
      e.fde = out_address(sec) + ent->new_offset;
    }

    // The CIE looked at is the kept one, so a conversion decided for any CIE merged into it
    // applies here too. A zero pointer means there is no LSDA and must stay zero in either form.
    if ((ent->lsda_encoding & 0x70) == DW_EH_PE_pcrel || cie->u.cie.make_lsda_relative) {
      oxl_byte *p = buf + 8 + ent->lsda_offset;
      const unsigned int lw = eh_encoded_width(ent->lsda_encoding, ptr_size);
      if (lw != 0 && p + lw <= buf + new_size) {
        uint64_t v = read_value(abfd, p, lw, (ent->lsda_encoding & DW_EH_PE_signed) != 0);
        if (v != 0) {
          if ((ent->lsda_encoding & 0x70) == DW_EH_PE_pcrel)
            v += static_cast<uint64_t>(ent->offset) - ent->new_offset;
          else
            v -= out_address(sec) + ent->new_offset + 8 + ent->lsda_offset;
          write_value(abfd, p, v, lw);
        }
      }
    } else if (ent->add_augmentation_size) {
      // A zero augmentation size after the address range.
      oxl_byte *p = buf + 8 + 2 * width;
      // The move drops the record's last byte. That is harmless, since the layout reserved one
      // byte of growth and the byte dropped comes from the zero fill.
      memmove(p + 1, p, static_cast<size_t>(buf + new_size - p - 1));
      *p = 0;
    }

    if (ent->set_loc != nullptr && ((ent->fde_encoding & 0x70) == DW_EH_PE_pcrel || ent->make_relative)) {
      const unsigned int extra = ent->add_augmentation_size;
      // set_loc[0] is the count, and the rest are operand offsets from byte 8 of the old record.
      // An augmentation size byte inserted before the instructions pushes each operand one
      // further, hence extra.
      for (uint32_t k = 1; k <= ent->set_loc[0]; k++) {
        oxl_byte *p = buf + 8 + ent->set_loc[k] + extra;
        uint64_t v = read_value(abfd, p, width, is_signed);
        if (v == 0)
          continue;
        if ((ent->fde_encoding & 0x70) == DW_EH_PE_pcrel)
          v += (static_cast<uint64_t>(ent->offset) + 8) - (ent->new_offset + 8 + extra);
        if (ent->make_relative)
          v -= out_address(sec) + ent->new_offset + 8 + ent->set_loc[k] + extra;
        write_value(abfd, p, v, width);
      }
    }
  }
  return oxl_set_section_contents(abfd, oxl_output_section(sec), contents,
                                  static_cast<file_ptr>(oxl_output_offset(sec)), sec->size);
}

// Sets the header's size. It must follow the discard pass over the frame sections, which uses the
// CIE table freed here and settles both the FDE count and the table flag. With a table of 3 FDEs
// the size is 8 + 4 + 24 = 36; without one it is 8.
bool _oxl_elf_discard_section_eh_frame_hdr(oxl *abfd, oxl_link_info *info)
{
  eh_frame_hdr_info *hdr_info = &elf_hash_table(info)->eh_info;
  if (!hdr_info->frame_hdr_is_compact && hdr_info->u.dwarf.cies != nullptr) {
    htab_delete(hdr_info->u.dwarf.cies);
    hdr_info->u.dwarf.cies = nullptr;
  }
  asection *sec = hdr_info->hdr_sec;
  if (sec == nullptr)
    return false;
  if (info->eh_frame_hdr_type == 2)
    sec->size = 8;
  else
    sec->size = 8 + (hdr_info->u.dwarf.table ? 4 + 8 * static_cast<oxl_size_type>(hdr_info->u.dwarf.fde_count) : 0);
  if (elf_tdata(abfd)->o != nullptr)
    elf_tdata(abfd)->o->eh_frame_hdr = sec;
  return true;
}

bool _oxl_elf_eh_frame_present(oxl_link_info *info)
{
  asection *osec = oxl_get_section_by_name(info->output_oxl, ".eh_frame");
  if (osec == nullptr)
    return false;
  for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input)
    for (asection *s = ibfd->sections; s != nullptr; s = s->next)
      if (oxl_output_section(s) == osec && s->size > 8)
        return true;
  return false;
}

bool _oxl_elf_eh_frame_entry_present(oxl_link_info *info)
{
  for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input)
    for (asection *s = ibfd->sections; s != nullptr; s = s->next)
      if (strcmp(s->name, ".eh_frame_entry") == 0 && oxl_output_section(s) != nullptr &&
          !oxl_is_abs_section(oxl_output_section(s)))
        return true;
  return false;
}

// Drops the header section when it is not wanted or there is nothing for it to describe; otherwise
// defines a hidden local symbol at its start. Clearing hdr_sec is what makes the later header
// steps skip their work.
bool _oxl_elf_maybe_strip_eh_frame_hdr(oxl_link_info *info)
{
  if (!is_elf_hash_table(info->link_hash))
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  eh_frame_hdr_info *hdr_info = &htab->eh_info;
  asection *sec = hdr_info->hdr_sec;
  if (sec == nullptr)
    return true;
  const asection *osec = oxl_output_section(sec);
  if ((osec != nullptr && oxl_is_abs_section(osec)) || info->eh_frame_hdr_type == 0 ||
      (info->eh_frame_hdr_type == 1 && !_oxl_elf_eh_frame_present(info)) ||
      (info->eh_frame_hdr_type == 2 && !_oxl_elf_eh_frame_entry_present(info))) {
    sec->flags |= OXL_SEC_EXCLUDE;
    hdr_info->hdr_sec = nullptr;
    return true;
  }
  oxl_link_hash_entry *bh = nullptr;
  if (!_oxl_generic_link_add_one_symbol(info, sec->owner, "__ZUN_EH_FRAME_HDR", OXL_SYM_LOCAL, sec, 0, nullptr, false,
                                        false, &bh))
    return false;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(bh);
  h->def_regular = 1;
  h->other = static_cast<unsigned char>((h->other & ~3u) | STV_HIDDEN);
  get_elf_link_backend_data(info->output_oxl)->hide_symbol(info, h, true);
  if (!hdr_info->frame_hdr_is_compact)
    hdr_info->u.dwarf.table = true;
  return true;
}

// Gives the distance from the place that stores the pointer to the target. With .eh_frame at
// 0x5000 and the header at 0x4000, the pointer at header offset 4 gets 0xffc. The caller stores 32
// bits of it.
oxl_byte _oxl_elf_encode_eh_address(oxl *, oxl_link_info *, asection *osec, oxl_vma offset, asection *loc_sec,
                                    oxl_vma loc_offset, oxl_vma *encoded)
{
  *encoded = osec->vma + offset - (oxl_output_section(loc_sec)->vma + oxl_output_offset(loc_sec) + loc_offset);
  return DW_EH_PE_pcrel | DW_EH_PE_sdata4;
}

bool _oxl_elf_write_section_eh_frame_hdr(oxl *abfd, oxl_link_info *info)
{
  eh_frame_hdr_info *hdr_info = &elf_hash_table(info)->eh_info;
  asection *sec = hdr_info->hdr_sec;
  if (info->eh_frame_hdr_type == 0 || sec == nullptr)
    return true;
  if (hdr_info->frame_hdr_is_compact)
    return _oxl_elf_write_compact_eh_frame_hdr(abfd, info);
  // Ownership of the array moves here, so both exits below must free it.
  eh_search_entry *array = hdr_info->u.dwarf.array;
  hdr_info->u.dwarf.array = nullptr;
  const bool with_table = array != nullptr && hdr_info->array_count == hdr_info->u.dwarf.fde_count;
  const oxl_size_type count = with_table ? hdr_info->u.dwarf.fde_count : 0;
  const oxl_size_type need = with_table ? 12 + 8 * count : 8;
  // The reserved size may differ from what is needed now. The buffer covers the larger of the two,
  // and only sec->size bytes go out, zero where nothing was stored.
  const oxl_size_type size = std::max<oxl_size_type>(sec->size, need);
  auto *contents = static_cast<oxl_byte *>(oxl_zmalloc(size));
  asection *eh_frame_sec = oxl_get_section_by_name(abfd, ".eh_frame");
  if (contents == nullptr || eh_frame_sec == nullptr) {
    free(contents);
    free(array);
    return false;
  }
  const elf_link_backend_table *lb = get_elf_link_backend_data(abfd);
  oxl_vma encoded = 0;
  contents[0] = 1;
  contents[1] = lb->encode_eh_address != nullptr
                    ? lb->encode_eh_address(abfd, info, eh_frame_sec, 0, sec, 4, &encoded)
                    : _oxl_elf_encode_eh_address(abfd, info, eh_frame_sec, 0, sec, 4, &encoded);
  contents[2] = with_table ? DW_EH_PE_udata4 : DW_EH_PE_omit;
  contents[3] = with_table ? DW_EH_PE_datarel | DW_EH_PE_sdata4 : DW_EH_PE_omit;
  oxl_put_32(abfd, encoded, contents + 4);
  bool ok = true;
  if (with_table) {
    oxl_put_32(abfd, count, contents + 8);
    std::sort(array, array + count,
              [](const eh_search_entry &a, const eh_search_entry &b) { return vma_compare(a, b) < 0; });
    // Rows are stored relative to the start of the header's output section, which is what the
    // datarel encoding in contents[3] announces.
    const oxl_vma base = oxl_output_section(sec)->vma;
    const bool elf64 = get_elf_backend_data(abfd)->s->elfclass == ELFCLASS64;
    bool overflow = false, overlap = false;
    for (oxl_size_type i = 0; i < count; i++) {
      const uint64_t loc = array[i].initial_loc - base;
      const uint64_t fde = array[i].fde - base;
      // For 64-bit output the 32-bit row must give back the whole difference when sign-extended.
      // In 32-bit output addresses wrap at 32 bits, so no check is needed.
      if (elf64 && (static_cast<int64_t>(loc) != static_cast<int32_t>(loc) ||
                    static_cast<int64_t>(fde) != static_cast<int32_t>(fde)))
        overflow = true;
      // After the sort, comparing neighbours is enough to find an overlap: 0x1000 with range 0x40
      // followed by 0x1030 is one, followed by 0x1040 is not.
      if (i != 0 && array[i].initial_loc < array[i - 1].initial_loc + array[i - 1].range)
        overlap = true;
      oxl_put_32(abfd, loc, contents + 12 + 8 * i);
      oxl_put_32(abfd, fde, contents + 16 + 8 * i);
    }
    if (overflow)
      _oxl_error_handler(".eh_frame_hdr entry overflow");
    if (overlap)
      _oxl_error_handler(".eh_frame_hdr refers to overlapping FDEs");
    // An unusable table makes the link fail, but the section is still written and both buffers are
    // freed on the way out.
    if (overflow || overlap) {
      oxl_set_error(oxl_error_bad_value);
      ok = false;
    }
  }
  if (!oxl_set_section_contents(abfd, oxl_output_section(sec), contents, static_cast<file_ptr>(oxl_output_offset(sec)),
                                sec->size))
    ok = false;
  free(contents);
  free(array);
  return ok;
}
