// Exception frames of a link: the .eh_frame sections of the inputs parsed
// into CIE and FDE entries, FDEs of removed code dropped, equal CIEs of
// all inputs merged, and offsets and symbols moved to the edited layout.
// A section that does not parse is copied as it stands, and then no
// search table is built.

#include "elflink-cookie.h"
#include "elflink-ehframe.h"
#include "elflink-gc.h"
#include "elflink-private.h"

#include <trove/hashtab.h>

#include <algorithm>
#include <cstdlib>

// ---- Encodings and instructions -----------------------------------------------------------------

unsigned int eh_encoded_width(unsigned int encoding, unsigned int ptr_size)
{
  // Zero stands for an encoding that cannot be handled. This test catches the omit value 0xff and
  // the application values from 0x60 up.
  if ((encoding & 0x60) == 0x60)
    return 0;
  // The mask drops the signed bit, so a signed 4-byte encoding, 0x0b, gives 4 as the unsigned 0x03
  // does. LEB128 formats have no fixed width and end in the default case.
  switch (encoding & 7) {
  case DW_EH_PE_udata2:
    return 2;
  case DW_EH_PE_udata4:
    return 4;
  case DW_EH_PE_udata8:
    return 8;
  case DW_EH_PE_absptr:
    return ptr_size;
  default:
    return 0;
  }
}

// Signed values are widened to 64 bits, so that addresses can be added to them and taken from them
// directly; write_value cuts the result back to the width. A width of 0 must be ruled out by the
// caller.
uint64_t read_value(oxl *abfd, const oxl_byte *buf, unsigned int width, bool is_signed)
{
  switch (width) {
  case 2: {
    const uint64_t v = oxl_get_16(abfd, buf);
    return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v))) : v;
  }
  case 4: {
    const uint64_t v = oxl_get_32(abfd, buf);
    return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))) : v;
  }
  case 8:
    return oxl_get_64(abfd, buf);
  default:
    ELFLINK_ASSERT(false);
    return 0;
  }
}

void write_value(oxl *abfd, oxl_byte *buf, uint64_t value, unsigned int width)
{
  switch (width) {
  case 2:
    oxl_put_16(abfd, value, buf);
    break;
  case 4:
    oxl_put_32(abfd, value, buf);
    break;
  case 8:
    oxl_put_64(abfd, value, buf);
    break;
  default:
    ELFLINK_ASSERT(false);
  }
}

// A target's own hook decides first, because the ELF class alone need not settle the pointer size
// of the frames. A result of 0 makes _oxl_elf_parse_eh_frame give the section up.
unsigned int eh_pointer_size(oxl *abfd, const asection *sec)
{
  const elf_link_backend_table *lb = get_elf_link_backend_data(abfd);
  if (lb->eh_frame_address_size != nullptr)
    return lb->eh_frame_address_size(abfd, sec);
  return get_elf_backend_data(abfd)->s->elfclass == ELFCLASS64 ? 8 : 4;
}

// Finds the last byte first and then builds the value from there back to the start. The bytes 0x88
// 0x01 give 1, then 1 * 128 + 8 = 136. If the number runs past end, neither the position nor the
// value changes. Bits above 64 are lost.
bool read_uleb128(const oxl_byte **iter, const oxl_byte *end, uint64_t *value)
{
  const oxl_byte *start = *iter;
  const oxl_byte *p = start;
  while (p < end && (*p & 0x80) != 0)
    ++p;
  if (p >= end)
    return false;
  *iter = p + 1;
  uint64_t v = 0;
  for (;;) {
    v = (v << 7) | (*p & 0x7f);
    if (p == start)
      break;
    --p;
  }
  *value = v;
  return true;
}

namespace {

bool skip_leb128(const oxl_byte **iter, const oxl_byte *end)
{
  uint64_t ignored;
  return read_uleb128(iter, end, &ignored);
}

bool read_sleb128(const oxl_byte **iter, const oxl_byte *end, int64_t *value)
{
  const oxl_byte *p = *iter;
  uint64_t v = 0;
  unsigned int shift = 0;
  oxl_byte b;
  do {
    if (p >= end)
      return false;
    b = *p++;
    // Bytes past bit 63 are still consumed but add nothing, since a shift of 64 or more would be
    // undefined.
    if (shift < 64)
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
  } while ((b & 0x80) != 0);
  // Bit 0x40 of the last byte is the sign: a single 0x78 is 120, and filling in the bits from 7 up
  // makes it -8.
  if (shift < 64 && (b & 0x40) != 0)
    v |= ~uint64_t{0} << shift;
  *iter = p;
  *value = static_cast<int64_t>(v);
  return true;
}

bool skip_bytes(const oxl_byte **iter, const oxl_byte *end, uint64_t n)
{
  // Compares with the room left instead of adding n to the pointer, so a huge length from the
  // input cannot overflow. On failure the position is set to the end.
  if (static_cast<uint64_t>(end - *iter) < n) {
    *iter = end;
    return false;
  }
  *iter += n;
  return true;
}

}  // namespace

// Steps over one call frame instruction without interpreting it. False means an unknown opcode or
// operands that run past the end; the parser then gives up the section, because it could no longer
// tell where instructions start.
bool skip_cfa_op(const oxl_byte **iter, const oxl_byte *end, unsigned int encoded_ptr_width)
{
  if (*iter >= end)
    return false;
  const oxl_byte op = *(*iter)++;
  // Opcodes with either of the top two bits set keep an operand in the low six, so only the top
  // bits select the case: 0x8c is taken as 0x80, with one LEB128 to follow. Other opcodes use the
  // whole byte.
  switch (op & 0xc0 ? op & 0xc0 : op) {
  case 0x00:  // nop
  case 0x0a:
  case 0x0b:
  case 0x2d:
  case 0x40:  // advance_loc
  case 0xc0:  // restore
    return true;
  case 0x80:  // offset
  case 0x06:
  case 0x07:
  case 0x08:
  case 0x0d:
  case 0x0e:
  case 0x13:
  case 0x2e:
    return skip_leb128(iter, end);
  case 0x05:
  case 0x09:
  case 0x0c:
  case 0x11:
  case 0x12:
  case 0x14:
  case 0x15:
  case 0x2f:
    return skip_leb128(iter, end) && skip_leb128(iter, end);
  case 0x0f: {
    uint64_t len;
    return read_uleb128(iter, end, &len) && skip_bytes(iter, end, len);
  }
  case 0x10:
  case 0x16: {
    uint64_t len;
    return skip_leb128(iter, end) && read_uleb128(iter, end, &len) && skip_bytes(iter, end, len);
  }
  // The operand is encoded like the FDE's addresses, so its width comes from the CIE and is not
  // fixed by the opcode.
  case 0x01:  // set_loc
    return skip_bytes(iter, end, encoded_ptr_width);
  case 0x02:
    return skip_bytes(iter, end, 1);
  case 0x03:
    return skip_bytes(iter, end, 2);
  case 0x04:
    return skip_bytes(iter, end, 4);
  case 0x1d:
    return skip_bytes(iter, end, 8);
  default:
    return false;
  }
}

// Letters are added to CIEs only: one for 'z' and one for 'R'. Each has one data byte, so the next
// method returns the same sum for a CIE.
unsigned int eh_extra_augmentation_string_bytes(const eh_entry *entry)
{
  if (!entry->cie)
    return 0;
  return entry->add_augmentation_size + entry->u.cie.add_fde_encoding;
}

unsigned int eh_extra_augmentation_data_bytes(const eh_entry *entry)
{
  // An FDE has no string, but when its CIE gains a 'z' it needs an augmentation size byte of its
  // own.
  if (!entry->cie)
    return entry->add_augmentation_size;
  return entry->add_augmentation_size + entry->u.cie.add_fde_encoding;
}

// ---- Parsing --------------------------------------------------------------------------------------

namespace {

eh_frame_sec_info *sec_info_of(const asection *sec)
{
  if (sec->sec_info_type != SEC_INFO_TYPE_EH_FRAME)
    return nullptr;
  return static_cast<eh_frame_sec_info *>(elf_section_link(sec)->sec_info);
}

// The relocation cursor of a section being parsed: relocations in offset
// order, the positions where the format allows one checked as it goes.
struct reloc_cursor {
  elf_reloc_cookie *cookie;
  const oxl_byte *base;

  uint64_t at(const oxl_byte *p) const { return static_cast<uint64_t>(p - base); }
  // Compares only the relocation under the cursor, so the cursor must first have been moved past
  // those at lower offsets.
  bool has(const oxl_byte *p) const { return cookie->rel < cookie->relend && cookie->rel->r_offset == at(p); }
  // Relocations before p must be null ones.
  bool only_null_before(const oxl_byte *p)
  {
    // Stops at the first relocation that is not null, leaving the cursor on it. Callers treat that
    // as a record they cannot edit.
    for (; cookie->rel < cookie->relend && cookie->rel->r_offset < at(p); cookie->rel++)
      if (cookie->rel->r_info != 0)
        return false;
    return true;
  }
  void pass_at(const oxl_byte *p)
  {
    while (has(p))
      cookie->rel++;
  }
  void pass_before(const oxl_byte *p)
  {
    while (cookie->rel < cookie->relend && cookie->rel->r_offset < at(p))
      cookie->rel++;
  }
  bool any_at(const oxl_byte *p) const
  {
    // Looks ahead without moving the cursor, since the caller still has to deal with the
    // relocations in between.
    for (const elf_internal_rela *r = cookie->rel; r < cookie->relend && r->r_offset <= at(p); ++r)
      if (r->r_offset == at(p))
        return true;
    return false;
  }
  uint32_t index() const { return static_cast<uint32_t>(cookie->rel - cookie->rels); }
};

// What one parse works on. num_entries and num_cies come from the first pass and are the sizes of
// the arrays that parse_records fills, so it checks both before it takes a slot.
struct parse_state {
  oxl *abfd;
  oxl_link_info *info;
  asection *sec;
  elf_reloc_cookie *cookie;
  const oxl_byte *ehbuf;
  oxl_size_type size;
  unsigned int ptr_size;
  eh_frame_sec_info *sec_info;
  uint32_t num_entries;
  uint32_t num_cies;
};

// Reads a CIE from its version byte to its first instruction and notes what the editing may
// change. False rejects the whole section, so forms that the editor could not rewrite are refused
// here and not passed through.
bool parse_cie(parse_state &st, reloc_cursor &rc, eh_entry *this_inf, cie_record *cie, const oxl_byte *buf,
               const oxl_byte *end, const oxl_byte **insns)
{
  const oxl_byte *start = buf;  // the version byte
  if (buf >= end)
    return false;
  cie->version = *buf++;
  if (cie->version != 1 && cie->version != 3 && cie->version != 4)
    return false;
  const char *aug = reinterpret_cast<const char *>(buf);
  // The string must end inside the record and fit the fixed array with its terminator, as it is
  // copied and later compared as a C string.
  const size_t aug_len = strnlen(aug, static_cast<size_t>(end - buf));
  if (aug_len >= static_cast<size_t>(end - buf) || aug_len >= sizeof cie->augmentation)
    return false;
  memcpy(cie->augmentation, aug, aug_len + 1);
  buf += aug_len + 1;
  this_inf->u.cie.augmentation_size = static_cast<unsigned int>(aug_len + 1);
  const bool eh_form = aug[0] == 'e' && aug[1] == 'h';
  if (eh_form) {
    // The oldest form's exception-table pointer; its letters say nothing.
    if (!rc.only_null_before(buf))
      return false;
    rc.pass_at(buf);
    if (!skip_bytes(&buf, end, st.ptr_size))
      return false;
  }
  if (cie->version >= 4) {
    // The address size must agree with the pointer size found for the section, and segment
    // selectors are not supported.
    if (end - buf < 2 || buf[0] != st.ptr_size || buf[1] != 0)
      return false;
    buf += 2;
  }
  int64_t data_align;
  if (!read_uleb128(&buf, end, &cie->code_align) || !read_sleb128(&buf, end, &data_align))
    return false;
  cie->data_align = data_align;
  // Version 1 stores the return register as a single byte, later versions as a LEB128 number.
  if (cie->version == 1) {
    if (buf >= end)
      return false;
    cie->ra_column = *buf++;
  } else if (!read_uleb128(&buf, end, &cie->ra_column)) {
    return false;
  }
  cie->per_encoding = cie->lsda_encoding = cie->fde_encoding = DW_EH_PE_omit;
  // Added augmentation data goes in before the data there is (after its
  // size), or after the return register; start is 8 bytes into the record.
  auto note_insertion = [&](const oxl_byte *at) {
    const uint64_t pos = static_cast<uint64_t>(at - start) + 8;
    if (pos <= 0xff)
      this_inf->u.cie.aug_data_ins = static_cast<unsigned int>(pos);
  };
  // For a CIE with a 'z' this is a first value, replaced once the size has been read. A position
  // above 255 is not stored, and the field then keeps its zero.
  note_insertion(buf);
  if (!eh_form && aug[0] == 'z') {
    if (!read_uleb128(&buf, end, &cie->augmentation_size))
      return false;
    const oxl_byte *data_start = buf;
    note_insertion(buf);
    if (cie->augmentation_size > static_cast<uint64_t>(end - buf))
      return false;
    for (const char *p = aug + 1; *p != '\0'; ++p) {
      switch (*p) {
      case 'L':
        if (buf >= end)
          return false;
        cie->lsda_encoding = *buf++;
        if (eh_encoded_width(cie->lsda_encoding, st.ptr_size) == 0)
          return false;
        break;
      case 'R':
        if (buf >= end)
          return false;
        cie->fde_encoding = *buf++;
        if (eh_encoded_width(cie->fde_encoding, st.ptr_size) == 0)
          return false;
        break;
      case 'S':
      case 'B':
        break;
      case 'P': {
        if (buf >= end)
          return false;
        cie->per_encoding = *buf++;
        const unsigned int width = eh_encoded_width(cie->per_encoding, st.ptr_size);
        if (width == 0)
          return false;
        if ((cie->per_encoding & 0x70) == DW_EH_PE_aligned) {
          const uint64_t pos = rc.at(buf);
          // At section offset 0x13 with width 8 this gives 0x18, so 5 padding bytes are skipped.
          // Padding depends on the position in the section, so a CIE with such an 8-byte pointer
          // is marked to stay on an 8-byte boundary.
          const uint64_t aligned = (pos + width - 1) / width * width;
          if (!skip_bytes(&buf, end, aligned - pos))
            return false;
          if (width == 8)
            this_inf->u.cie.per_encoding_aligned8 = 1;
        }
        // Counted from the version byte, which is byte 8 of the record;
        // _oxl_elf_eh_frame_section_offset adds the same 8 back when it looks for this pointer.
        const uint64_t per_offset = static_cast<uint64_t>(buf - start);
        if (per_offset > 0xff)
          return false;
        this_inf->u.cie.personality_offset = static_cast<unsigned int>(per_offset);
        // The personality must be given by a relocation exactly at the pointer. Its index is kept
        // so that find_merged_cie can look the symbol up later.
        if (!rc.only_null_before(buf) || !rc.has(buf))
          return false;
        cie->personality.reloc_index = rc.index();
        rc.pass_at(buf);
        if (!skip_bytes(&buf, end, width))
          return false;
        break;
      }
      default:
        return false;
      }
    }
    const uint64_t used = static_cast<uint64_t>(buf - data_start);
    // Sizes of 32 and more are refused, which lets rewrite_cie add its bytes to a size held in one
    // byte. Data after the last known letter is stepped over.
    if (used > cie->augmentation_size || cie->augmentation_size >= 32)
      return false;
    buf = data_start + cie->augmentation_size;
    this_inf->u.cie.aug_data_size = static_cast<unsigned int>(cie->augmentation_size);
  }

  // In position-independent output an absolute pointer would need a relocation at run time, so
  // such pointers are made pc-relative where the target allows it. An absolute FDE encoding is
  // simply changed. Where the CIE gives none, an 'R' must be added, and for an empty string a 'z'
  // before it. This is not done with an aligned personality pointer, whose padding the new bytes
  // would upset.
  if (oxl_link_pic(st.info)) {
    const elf_link_backend_table *lb = get_elf_link_backend_data(st.abfd);
    const bool can =
        lb->can_make_relative_eh_frame == nullptr || lb->can_make_relative_eh_frame(st.abfd, st.info, st.sec);
    if (can) {
      if (cie->fde_encoding != DW_EH_PE_omit && (cie->fde_encoding & 0x70) == DW_EH_PE_absptr)
        this_inf->make_relative = 1;
      else if (cie->fde_encoding == DW_EH_PE_omit && (cie->per_encoding & 0x70) != DW_EH_PE_aligned) {
        this_inf->make_relative = 1;
        this_inf->u.cie.add_fde_encoding = 1;
        if (aug[0] == '\0')
          this_inf->add_augmentation_size = 1;
      }
      // Only a possibility so far. parse_records turns it into make_lsda_relative once an FDE with
      // a relocated LSDA pointer is seen.
      if (cie->lsda_encoding != DW_EH_PE_omit && (cie->lsda_encoding & 0x70) == DW_EH_PE_absptr)
        cie->can_make_lsda_relative = 1;
    }
  }
  // No stated encoding means absolute pointers. This has to wait until here, since the choice
  // above depends on telling an unstated encoding from an absolute one.
  if (cie->fde_encoding == DW_EH_PE_omit)
    cie->fde_encoding = DW_EH_PE_absptr;
  if (!rc.only_null_before(end))
    return false;
  *insns = buf;
  return true;
}

// Second pass: fills the entry and CIE arrays in section order, moving one relocation cursor
// along. False means that the section cannot be edited, and the caller undoes what was linked up
// to then.
bool parse_records(parse_state &st)
{
  const oxl_byte *ehbuf = st.ehbuf;
  const oxl_byte *const sec_end = ehbuf + st.size;
  reloc_cursor rc{st.cookie, ehbuf};
  eh_frame_sec_info *sec_info = st.sec_info;
  cie_record *cies = sec_info->cies;
  uint32_t ncies = 0;
  const bool relocatable = oxl_link_relocatable(st.info);
  const elf_link_backend_table *lb = get_elf_link_backend_data(st.abfd);
  elf_gc_mark_hook_fn hook = lb->gc_mark_hook != nullptr ? lb->gc_mark_hook : _oxl_elf_gc_mark_hook;

  const oxl_byte *buf = ehbuf;
  while (buf < sec_end) {
    if (sec_info->count >= st.num_entries)
      return false;
    eh_entry *this_inf = &sec_info->entry[sec_info->count];
    if (sec_end - buf < 4)
      return false;
    const uint32_t hdr_length = static_cast<uint32_t>(oxl_get_32(st.abfd, buf));
    if (hdr_length == 0xffffffff || hdr_length > static_cast<uint64_t>(sec_end - buf - 4))
      return false;
    this_inf->offset = static_cast<uint32_t>(buf - ehbuf);
    this_inf->size = 4 + hdr_length;
    // Taken while the cursor stands at the record's first relocation. mark_entry and the discard
    // pass start again from this index.
    this_inf->reloc_index = rc.index();
    // A terminator is stored as an entry of size 4. Other records need a length of at least 4 and
    // so have a size of 8 or more, which is why later code can recognise the terminator by its
    // size.
    if (hdr_length == 0) {
      // A terminator: only zero words after it, up to the end.
      if ((sec_end - buf) % 4 != 0)
        return false;
      for (const oxl_byte *p = buf + 4; p < sec_end; p += 4)
        if (oxl_get_32(st.abfd, p) != 0)
          return false;
      if (rc.cookie->rel < rc.cookie->relend && rc.cookie->rel->r_offset < st.size)
        return false;
      sec_info->count++;
      break;
    }
    if (hdr_length < 4)
      return false;
    const oxl_byte *end = buf + 4 + hdr_length;
    const uint32_t hdr_id = static_cast<uint32_t>(oxl_get_32(st.abfd, buf + 4));
    buf += 8;
    if (!rc.only_null_before(buf))
      return false;

    const oxl_byte *insns = nullptr;
    cie_record *cie = nullptr;
    const oxl_byte *start = buf;
    if (hdr_id == 0) {
      if (ncies >= st.num_cies)
        return false;
      this_inf->cie = 1;
      cie = &cies[ncies++];
      cie->cie_inf = this_inf;
      cie->length = hdr_length;
      if (!parse_cie(st, rc, this_inf, cie, buf, end, &insns))
        return false;
      // Only a final link fills in the full record. Without it find_merged_cie keeps each CIE
      // where it is, so a relocatable output has no merged CIEs.
      if (!relocatable) {
        this_inf->u.cie.u.full_cie = cie;
        this_inf->u.cie.per_encoding_relative = (cie->per_encoding & 0x70) == DW_EH_PE_pcrel;
      }
    } else {
      // The id of an FDE is the distance from the id field back to its CIE: at offset 0x18 with id
      // 0x1c the CIE is at 0x18 + 4 - 0x1c = 0. Only CIEs parsed so far in this section are
      // searched, so a CIE must come before its FDEs.
      const uint64_t cie_offset = static_cast<uint64_t>(this_inf->offset) + 4 - hdr_id;
      for (uint32_t i = 0; i < ncies; i++)
        if (cies[i].cie_inf->offset == cie_offset) {
          cie = &cies[i];
          break;
        }
      if (cie == nullptr)
        return false;
      this_inf->u.fde.cie_inf = cie->cie_inf;
      this_inf->make_relative = cie->cie_inf->make_relative;
      this_inf->add_augmentation_size = cie->cie_inf->add_augmentation_size;
      // The start address must have a relocation, as that is what ties the FDE to its code.
      // Sections made by the linker may have no relocations at all and are exempt.
      if ((st.sec->flags & OXL_SEC_LINKER_CREATED) == 0 || st.cookie->rels != nullptr) {
        if (!rc.has(buf))
          return false;
        asection *rsec = _oxl_elf_gc_mark_rsec(st.info, st.sec, hook, st.cookie, nullptr);
        if (rsec != nullptr) {
          if (rsec->owner != st.abfd)
            return false;
          elf_section_data *resd = elf_section_data_of(rsec);
          if (resd != nullptr) {
            // Pushes the FDE on the list of its code section, where _oxl_elf_gc_mark_fdes finds it
            // when that code is kept.
            this_inf->u.fde.next_for_section = static_cast<eh_entry *>(elf_section_link(resd)->fde_list);
            elf_section_link(resd)->fde_list = this_inf;
          }
        }
      }
      const unsigned int width = eh_encoded_width(cie->fde_encoding, st.ptr_size);
      if (width == 0 || static_cast<uint64_t>(end - buf) < 2 * width)
        return false;
      // A range of zero with no relocation to fill it in covers no code. Clearing cie_inf makes
      // the discard pass skip the entry, which then stays removed.
      if (!rc.any_at(buf + width) && read_value(st.abfd, buf + width, width, false) == 0) {
        elf_link_map_note(st.info, "discarding zero address range FDE in %pB(%pA).\n", st.abfd, st.sec);
        this_inf->u.fde.cie_inf = nullptr;
      }
      buf += 2 * width;
      uint64_t aug_len = 0;
      if (cie->augmentation[0] == 'z' && !read_uleb128(&buf, end, &aug_len))
        return false;
      if (cie->lsda_encoding != DW_EH_PE_omit) {
        const uint64_t lsda_offset = static_cast<uint64_t>(buf - start);
        if (lsda_offset > 0xff)
          return false;
        this_inf->lsda_offset = static_cast<unsigned int>(lsda_offset);
        rc.pass_before(buf);
        // The kept flag is on the CIE, so one FDE with a relocated LSDA pointer converts the
        // encoding for the FDEs that share it.
        if (cie->can_make_lsda_relative && rc.has(buf))
          cie->cie_inf->u.cie.make_lsda_relative = 1;
        if (cie->augmentation[0] != 'z')
          aug_len = static_cast<uint64_t>(end - buf);
      }
      if (!skip_bytes(&buf, end, aug_len))
        return false;
      rc.pass_before(end);
      insns = buf;
    }

    // The instructions: trailing nops are cut; DW_CFA_set_loc operands
    // are noted where the writer moves them.
    const unsigned int width = eh_encoded_width(cie->fde_encoding, st.ptr_size);
    // last_nonnop ends up just after the last instruction that does something. Three nops at the
    // end make trimmed 3, and the writer pads again as the new layout needs. Cutting them from the
    // CIE's length also lets CIEs that differ only in padding compare equal.
    const oxl_byte *last_nonnop = insns;
    uint32_t set_loc_count = 0;
    for (const oxl_byte *p = insns; p < end;) {
      const oxl_byte op = *p;
      if (op == 0x01)
        set_loc_count++;
      if (!skip_cfa_op(&p, end, width))
        return false;
      if (op != 0x00)
        last_nonnop = p;
    }
    // The writer moves these operands for FDEs only, so a CIE that has one is refused.
    if (this_inf->cie && set_loc_count != 0)
      return false;
    const uint32_t trimmed = static_cast<uint32_t>(end - last_nonnop);
    this_inf->size -= trimmed;
    if (this_inf->cie) {
      cie->length -= trimmed;
      // The full length is recorded even if the copy is cut to the array's size; cie_eq refuses to
      // merge CIEs longer than the array.
      cie->initial_insn_length = static_cast<unsigned int>(last_nonnop - insns);
      memcpy(cie->initial_instructions, insns,
             std::min<size_t>(cie->initial_insn_length, sizeof cie->initial_instructions));
    }
    if (set_loc_count != 0 && ((cie->fde_encoding & 0x70) == DW_EH_PE_pcrel || this_inf->make_relative)) {
      auto *set_loc = static_cast<uint32_t *>(oxl_alloc(st.abfd, (set_loc_count + 1) * sizeof(uint32_t)));
      if (set_loc == nullptr)
        return false;
      this_inf->set_loc = set_loc;
      set_loc[0] = set_loc_count;
      uint32_t n = 0;
      // Walks the instructions again, now that the count is known, and notes each operand's offset
      // from byte 8 of the record, one byte after its opcode. Slot 0 holds the count.
      for (const oxl_byte *p = insns; p < last_nonnop;) {
        if (*p == 0x01)
          set_loc[++n] = static_cast<uint32_t>(p + 1 - start);
        if (!skip_cfa_op(&p, end, width))
          return false;
      }
    }
    // Entries start out removed. _oxl_elf_discard_section_eh_frame brings back the FDEs it keeps,
    // and each of those brings back its CIE, so a CIE that nothing uses disappears.
    this_inf->removed = 1;
    this_inf->fde_encoding = cie->fde_encoding;
    this_inf->lsda_encoding = cie->lsda_encoding;
    sec_info->count++;
    buf = end;
  }
  return sec_info->count == st.num_entries && ncies == st.num_cies;
}

}  // namespace

// Counts the records, allocates room for them and has parse_records fill it. On success sec_info
// is attached to the section; sec_info_type, set last, tells the other methods that it is there.
// On failure the section stays unmarked and is copied as it is.
void _oxl_elf_parse_eh_frame(oxl *abfd, oxl_link_info *info, asection *sec, elf_reloc_cookie *cookie)
{
  if (sec->size == 0 || sec->sec_info_type != SEC_INFO_TYPE_NONE)
    return;
  if (oxl_output_section(sec) != nullptr && oxl_is_abs_section(oxl_output_section(sec)))
    return;
  elf_link_hash_table *htab = elf_hash_table(info);
  eh_frame_hdr_info *hdr_info = &htab->eh_info;
  // A section that failed before is neither parsed nor reported again.
  for (const eh_frame_unreadable *u = hdr_info->unreadable; u != nullptr; u = u->next)
    if (u->sec == sec)
      return;

  oxl_byte *ehbuf = nullptr;
  eh_frame_sec_info *sec_info = nullptr;
  const unsigned int ptr_size = eh_pointer_size(abfd, sec);
  // Offsets and sizes of records are kept in 32 bits, so larger sections are not edited.
  bool ok = sec->size <= 0xffffffffu && ptr_size != 0 && oxl_malloc_and_get_section(abfd, sec, &ehbuf);
  parse_state st{abfd, info, sec, cookie, ehbuf, sec->size, ptr_size, nullptr, 0, 0};
  if (ok) {
    // First pass: the records and the CIEs among them.
    for (oxl_size_type at = 0; at < sec->size;) {
      if (sec->size - at < 4) {
        ok = false;
        break;
      }
      const uint32_t length = static_cast<uint32_t>(oxl_get_32(abfd, ehbuf + at));
      if (length == 0xffffffff) {
        ok = false;
        break;
      }
      st.num_entries++;
      // The terminator is counted as an entry and ends the pass; parse_records checks what follows
      // it.
      if (length == 0)
        break;
      if (length < 4 || length > sec->size - at - 4) {
        ok = false;
        break;
      }
      if (oxl_get_32(abfd, ehbuf + at + 4) == 0)
        st.num_cies++;
      at += 4 + static_cast<oxl_size_type>(length);
    }
  }
  if (ok) {
    // The structure already contains one entry, so only num_entries - 1 more are added.
    const size_t amt = sizeof(eh_frame_sec_info) + (st.num_entries > 0 ? st.num_entries - 1 : 0) * sizeof(eh_entry);
    // In the input's arena: the records live as long as the section.
    sec_info = static_cast<eh_frame_sec_info *>(oxl_zalloc(abfd, amt));
    ok = sec_info != nullptr;
    if (ok && st.num_cies != 0) {
      sec_info->cies = static_cast<cie_record *>(oxl_zalloc(abfd, st.num_cies * sizeof(cie_record)));
      ok = sec_info->cies != nullptr;
    }
  }
  if (ok) {
    st.sec_info = sec_info;
    cookie->rel = cookie->rels;
    ok = parse_records(st);
  }
  free(ehbuf);
  if (!ok) {
    _oxl_error_handler("error in %pB(%pA); no .eh_frame_hdr table will be created", abfd, sec);
    hdr_info->u.dwarf.table = false;
    if (auto *u = static_cast<eh_frame_unreadable *>(oxl_alloc(abfd, sizeof(eh_frame_unreadable))); u != nullptr) {
      u->sec = sec;
      u->next = hdr_info->unreadable;
      hdr_info->unreadable = u;
    }
    // FDEs pushed on code sections' lists point into the freed record.
    if (sec_info != nullptr)
      for (asection *s = abfd->sections; s != nullptr; s = s->next) {
        elf_section_data *esd = elf_section_data_of(s);
        if (esd == nullptr)
          continue;
        auto **link = reinterpret_cast<eh_entry **>(&elf_section_link(esd)->fde_list);
        // Walks by the address of the link, so removing an entry needs no special case for the
        // head of the list. Entries outside this section's array belong to other frame sections
        // and stay.
        while (*link != nullptr) {
          if (*link >= sec_info->entry && *link < sec_info->entry + st.num_entries)
            *link = (*link)->u.fde.next_for_section;
          else
            link = &(*link)->u.fde.next_for_section;
        }
      }
    return;
  }
  if (oxl_link_relocatable(info))
    sec_info->cies = nullptr;
  elf_section_link(sec)->sec_info = sec_info;
  sec->sec_info_type = SEC_INFO_TYPE_EH_FRAME;
}

// ---- Garbage collection ---------------------------------------------------------------------------

namespace {

// Follows the relocations inside one record, from its saved index up to its end. They must be in
// offset order, and the cookie must be that of the frame section.
bool mark_entry(oxl_link_info *info, asection *sec, eh_entry *ent, elf_gc_mark_hook_fn hook, elf_reloc_cookie *cookie)
{
  for (cookie->rel = cookie->rels + ent->reloc_index;
       cookie->rel < cookie->relend && cookie->rel->r_offset < static_cast<oxl_vma>(ent->offset) + ent->size;
       cookie->rel++)
    if (!_oxl_elf_gc_mark_reloc(info, sec, hook, cookie))
      return false;
  return true;
}

}  // namespace

// Called for a code section that is kept: marks what its FDEs refer to, such as LSDAs, and through
// their CIEs the personality routines. gc_mark keeps a CIE shared by many FDEs from being walked
// again.
bool _oxl_elf_gc_mark_fdes(oxl_link_info *info, asection *sec, asection *eh_frame, elf_gc_mark_hook_fn hook,
                           elf_reloc_cookie *cookie)
{
  for (auto *fde = static_cast<eh_entry *>(elf_section_link(sec)->fde_list); fde != nullptr;
       fde = fde->u.fde.next_for_section) {
    if (!mark_entry(info, eh_frame, fde, hook, cookie))
      return false;
    eh_entry *cie = fde->u.fde.cie_inf;
    if (cie != nullptr && !cie->u.cie.gc_mark) {
      cie->u.cie.gc_mark = 1;
      if (!mark_entry(info, eh_frame, cie, hook, cookie))
        return false;
    }
  }
  return true;
}

// ---- Removal and merging --------------------------------------------------------------------------

namespace {

// Hashes the fields that cie_eq compares and stores the result in the record. The owning section
// and the personality must be settled first, so it is called late in find_merged_cie. The output
// section takes part because an FDE reaches its CIE by a distance within one output section.
hashval_t cie_compute_hash(cie_record *c)
{
  hashval_t h = 0;
  auto mix = [&h](const void *p, size_t n) { h = iterative_hash(p, n, h); };
  mix(&c->length, sizeof c->length);
  mix(&c->version, sizeof c->version);
  mix(c->augmentation, strlen(c->augmentation) + 1);
  mix(&c->code_align, sizeof c->code_align);
  mix(&c->data_align, sizeof c->data_align);
  mix(&c->ra_column, sizeof c->ra_column);
  mix(&c->augmentation_size, sizeof c->augmentation_size);
  mix(&c->personality.h, sizeof c->personality.h);
  mix(&c->personality.oxl_id, sizeof c->personality.oxl_id);
  mix(&c->personality.index, sizeof c->personality.index);
  const asection *osec = oxl_output_section(c->cie_inf->u.cie.u.sec);
  mix(&osec, sizeof osec);
  mix(&c->per_encoding, 1);
  mix(&c->lsda_encoding, 1);
  mix(&c->fde_encoding, 1);
  mix(&c->initial_insn_length, sizeof c->initial_insn_length);
  mix(c->initial_instructions, std::min<size_t>(c->initial_insn_length, sizeof c->initial_instructions));
  c->hash = h;
  return h;
}

hashval_t cie_hash(const void *e)
{
  return static_cast<const cie_record *>(e)->hash;
}

// Equal means that one CIE can stand in for the other. The old "eh" form never matches, not even
// itself, because its exception-table pointer is not among the fields compared.
int cie_eq(const void *e1, const void *e2)
{
  const auto *a = static_cast<const cie_record *>(e1);
  const auto *b = static_cast<const cie_record *>(e2);
  return a->hash == b->hash && a->length == b->length && a->version == b->version &&
         a->local_personality == b->local_personality && strcmp(a->augmentation, b->augmentation) == 0 &&
         strcmp(a->augmentation, "eh") != 0 && a->code_align == b->code_align && a->data_align == b->data_align &&
         a->ra_column == b->ra_column && a->augmentation_size == b->augmentation_size &&
         a->personality.h == b->personality.h && a->personality.oxl_id == b->personality.oxl_id &&
         a->personality.index == b->personality.index &&
         oxl_output_section(a->cie_inf->u.cie.u.sec) == oxl_output_section(b->cie_inf->u.cie.u.sec) &&
         a->per_encoding == b->per_encoding && a->lsda_encoding == b->lsda_encoding &&
         a->fde_encoding == b->fde_encoding && a->initial_insn_length == b->initial_insn_length &&
         a->initial_insn_length <= sizeof a->initial_instructions &&
         memcmp(a->initial_instructions, b->initial_instructions, a->initial_insn_length) == 0;
}

// Returns the CIE that an FDE should use. The first FDE to ask for a CIE decides whether it is
// kept or replaced by an equal one from before; later ones get that answer from the removed and
// merged flags. Where a lookup or allocation fails, the CIE is simply kept unmerged.
eh_entry *find_merged_cie(oxl *abfd, oxl_link_info *info, asection *sec, eh_frame_hdr_info *hdr_info,
                          elf_reloc_cookie *cookie, eh_entry *cie_inf)
{
  if (!cie_inf->removed)
    return cie_inf;
  if (cie_inf->u.cie.merged)
    return cie_inf->u.cie.u.merged_with;

  // Must be read before the section is stored below: full_cie, sec and merged_with are kept in the
  // same u member, one after the other.
  cie_record *cie = cie_inf->u.cie.u.full_cie;
  cie_inf->removed = 0;
  cie_inf->u.cie.u.sec = sec;
  if (cie == nullptr)
    return cie_inf;

  // The relocation index means nothing outside this input, so it is replaced by the symbol itself.
  // A global one is known by its hash entry, the same for all inputs that name it; a local one by
  // input id and symbol index, which can match only within that input.
  if (cie->per_encoding != DW_EH_PE_omit) {
    cookie->rel = cookie->rels + cie->personality.reloc_index;
    memset(&cie->personality, 0, sizeof cie->personality);
    bool per_binds_local;
    const unsigned long r_symndx = cookie_r_sym(cookie, cookie->rel);
    if (cookie_is_global(cookie, r_symndx)) {
      elf_link_hash_entry *h = cookie_global_entry(cookie, r_symndx);
      if (h == nullptr)
        return cie_inf;
      cie->personality.h = h;
      per_binds_local = _oxl_elf_symbol_refs_local_p(h, info, true);
    } else {
      const elf_internal_sym *sym = &cookie->locsyms[r_symndx];
      asection *sym_sec = oxl_section_from_elf_index(abfd, sym->st_shndx);
      if (sym_sec == nullptr)
        return cie_inf;
      // For a personality in a duplicate section that was dropped, the copy that was kept is the
      // one that counts.
      if (oxl_section_link(sym_sec)->kept_section != nullptr)
        sym_sec = oxl_section_link(sym_sec)->kept_section;
      if (oxl_output_section(sym_sec) == nullptr)
        return cie_inf;
      cie->local_personality = 1;
      cie->personality.oxl_id = abfd->id;
      cie->personality.index = r_symndx;
      per_binds_local = true;
    }
    // Only a personality that cannot be replaced at run time has a distance known at link time, so
    // only then may an absolute pointer become pc-relative.
    if (per_binds_local && oxl_link_pic(info) && (cie->per_encoding & 0x70) == DW_EH_PE_absptr) {
      const elf_link_backend_table *lb = get_elf_link_backend_data(abfd);
      if (lb->can_make_relative_eh_frame == nullptr || lb->can_make_relative_eh_frame(abfd, info, sec)) {
        cie_inf->u.cie.make_per_encoding_relative = 1;
        cie_inf->u.cie.per_encoding_relative = 1;
      }
    }
  }

  const hashval_t hash = cie_compute_hash(cie);
  if (hdr_info->u.dwarf.cies == nullptr) {
    hdr_info->u.dwarf.cies = htab_try_create(1, cie_hash, cie_eq, free);
    if (hdr_info->u.dwarf.cies == nullptr)
      return cie_inf;
  }
  void **slot = htab_find_slot_with_hash(hdr_info->u.dwarf.cies, cie, hash, INSERT);
  if (slot == nullptr)
    return cie_inf;
  auto *found = static_cast<cie_record *>(*slot);
  if (found == nullptr) {
    // The table owns a heap copy, which is freed with it. The copy's cie_inf still points to the
    // kept entry, and that is what later lookups return.
    auto *copy = static_cast<cie_record *>(oxl_malloc(sizeof(cie_record)));
    if (copy == nullptr)
      return cie_inf;
    *copy = *cie;
    *slot = copy;
    return cie_inf;
  }
  cie_inf->removed = 1;
  cie_inf->u.cie.merged = 1;
  cie_inf->u.cie.u.merged_with = found->cie_inf;
  // FDEs of both CIEs will now read the kept one's LSDA encoding, so a conversion wanted by either
  // must be made there.
  if (cie_inf->u.cie.make_lsda_relative)
    found->cie_inf->u.cie.make_lsda_relative = 1;
  return found->cie_inf;
}

// Keeps pointers on their boundaries after the move: with 8-byte absolute addresses an FDE is
// aligned to 8, with 4-byte ones to 4.
unsigned int entry_alignment(const eh_entry *ent, unsigned int ptr_size)
{
  if (ent->size == 4)
    return 4;
  if (ent->cie)
    return ent->u.cie.per_encoding_aligned8 ? 8 : 4;
  return std::max(4u, eh_encoded_width(ent->fde_encoding, ptr_size));
}

unsigned int entry_growth(const eh_entry *ent)
{
  return eh_extra_augmentation_string_bytes(ent) + eh_extra_augmentation_data_bytes(ent);
}

// Whether the section is the last input of its output section: only that
// one keeps its terminator.
bool last_input_of_output(const asection *sec)
{
  const asection *osec = oxl_output_section(sec);
  if (osec == nullptr)
    return true;
  const oxl_link_order *lo = oxl_section_link(osec)->map_tail.link_order;
  return lo == nullptr || (lo->type == LINK_ORDER_INDIRECT && lo->u.indirect.section == sec);
}

// The entry holding an offset: the last entry that starts at or before it.
const eh_entry *entry_at(const eh_frame_sec_info *sec_info, oxl_vma offset)
{
  uint32_t lo = 0, hi = sec_info->count;
  // Entries are stored in rising offset order, which the search relies on. With entries at 0, 0x18
  // and 0x40, offset 0x20 ends with lo at 2 and gives the entry at 0x18. The result is null only
  // when there are no entries or the offset is before the first.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (sec_info->entry[mid].offset <= offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? nullptr : &sec_info->entry[lo - 1];
}

// How far a position of the unedited section moves.
oxl_signed_vma offset_adjust(oxl_vma offset, const asection *sec, unsigned int ptr_size)
{
  const eh_frame_sec_info *sec_info = sec_info_of(sec);
  if (sec_info == nullptr)
    return 0;
  const eh_entry *ent = entry_at(sec_info, offset);
  if (ent == nullptr)
    return 0;
  const oxl_vma in_entry = offset - ent->offset;
  oxl_vma new_pos;
  if (!ent->removed) {
    new_pos = ent->new_offset + in_entry;
    if (ent->cie) {
      // Letters go in after the string's start, data bytes into the
      // augmentation data: a position moves by those before it.
      const unsigned int extra_string = eh_extra_augmentation_string_bytes(ent);
      if (in_entry > 9 + ent->u.cie.augmentation_size)
        new_pos += extra_string;
      if (ent->u.cie.aug_data_ins == 0 ? in_entry > 9 + ent->u.cie.augmentation_size
                                       : in_entry >= ent->u.cie.aug_data_ins)
        new_pos += eh_extra_augmentation_data_bytes(ent);
    } else if (ent->add_augmentation_size) {
      const oxl_vma past = 8 + 2 * eh_encoded_width(ent->fde_encoding, ptr_size);
      if (in_entry > past && in_entry > 12)
        new_pos += 1;
    }
  } else if (ent->cie && ent->u.cie.merged) {
    const eh_entry *m = ent->u.cie.u.merged_with;
    const asection *msec = m->u.cie.u.sec;
    // The position moves into the CIE that took over, which may be in another input section. The
    // difference of output offsets expresses it relative to this section, to which the symbol
    // still belongs.
    new_pos = m->new_offset + in_entry + oxl_output_offset(msec) - oxl_output_offset(sec);
  } else {
    // For a record that is gone, the position keeps its distance but counts it from the next kept
    // record, or from the new end of the section if none follows.
    const eh_entry *next = ent + 1;
    const eh_entry *last = sec_info->entry + sec_info->count;
    while (next < last && next->removed)
      ++next;
    new_pos = (next < last ? next->new_offset : sec->size) + in_entry;
  }
  return static_cast<oxl_signed_vma>(new_pos - offset);
}

}  // namespace

// Decides which records stay, merges their CIEs and gives the kept ones new offsets; the bytes are
// moved later by _oxl_elf_write_section_eh_frame. Returns whether offsets or size changed, and
// false for a section that was not parsed.
bool _oxl_elf_discard_section_eh_frame(oxl *abfd, oxl_link_info *info, asection *sec,
                                       bool (*reloc_symbol_deleted_p)(oxl_vma, void *), elf_reloc_cookie *cookie)
{
  eh_frame_sec_info *sec_info = sec_info_of(sec);
  if (sec_info == nullptr)
    return false;
  const unsigned int ptr_size = eh_pointer_size(sec->owner, sec);
  eh_frame_hdr_info *hdr_info = &elf_hash_table(info)->eh_info;
  const bool linker_made = (sec->flags & OXL_SEC_LINKER_CREATED) != 0 && cookie->rels == nullptr;

  for (uint32_t i = 0; i < sec_info->count; i++) {
    eh_entry *ent = &sec_info->entry[i];
    if (ent->size == 4) {
      ent->removed = !last_input_of_output(sec);
      continue;
    }
    if (ent->cie || ent->u.fde.cie_inf == nullptr)
      continue;
    bool keep;
    // Linker-made frames have no relocations to ask about, so an FDE is kept if its address range,
    // already in the contents, is not zero.
    if (linker_made) {
      const unsigned int width = eh_encoded_width(ent->fde_encoding, ptr_size);
      keep = sec->contents != nullptr && ent->offset + 8 + 2 * width <= sec->size &&
             read_value(abfd, sec->contents + ent->offset + 8 + width, width,
                        (ent->fde_encoding & DW_EH_PE_signed) != 0) != 0;
    } else {
      // The relocation of the start address, 8 bytes into the FDE, names the code. The callback
      // tells whether that code was removed.
      cookie->rel = cookie->rels + ent->reloc_index;
      ELFLINK_ASSERT(cookie->rel < cookie->relend && cookie->rel->r_offset == ent->offset + 8);
      keep = !reloc_symbol_deleted_p(ent->offset + 8, cookie);
    }
    if (!keep)
      continue;
    // In position-independent output a start address that stays absolute is not final at link
    // time, so no sorted table can be built from it. The FDE itself is still kept.
    if (oxl_link_pic(info) && (((ent->fde_encoding & 0x70) == DW_EH_PE_absptr && !ent->make_relative) ||
                               (ent->fde_encoding & 0x70) == DW_EH_PE_aligned)) {
      hdr_info->u.dwarf.table = false;
      unsigned int &warned = hdr_info->fde_encoding_warnings;
      // Warnings 1 to 10 are printed in full, the 11th says that more are dropped, and after that
      // n is 12 and nothing is printed.
      const unsigned int n = warned < 11 ? ++warned : 12;
      if (n <= 10)
        _oxl_error_handler("FDE encoding in %pB(%pA) prevents .eh_frame_hdr table being created", abfd, sec);
      else if (n == 11)
        _oxl_error_handler("further warnings about FDE encoding preventing .eh_frame_hdr generation dropped");
    }
    ent->removed = 0;
    // Counts kept FDEs over the whole link. The header's size and the length of the search array
    // both come from this total.
    hdr_info->u.dwarf.fde_count++;
    ent->u.fde.cie_inf = find_merged_cie(abfd, info, sec, hdr_info, cookie, ent->u.fde.cie_inf);
  }
  sec_info->cies = nullptr;

  bool changed = false;
  oxl_vma offset = 0;
  for (uint32_t i = 0; i < sec_info->count; i++) {
    eh_entry *ent = &sec_info->entry[i];
    if (ent->removed)
      continue;
    const unsigned int align = entry_alignment(ent, ptr_size);
    // Rounds up to the entry's alignment: after a record ending at 0x15, an entry aligned to 4
    // starts at 0x18. The writer makes the 3 bytes between part of the earlier record.
    offset = (offset + align - 1) / align * align;
    ent->new_offset = static_cast<uint32_t>(offset);
    if (ent->new_offset != ent->offset)
      changed = true;
    offset += ent->size + entry_growth(ent);
  }
  const oxl_size_type new_size = (offset + 3) & ~oxl_vma{3};
  // The old size is kept because _oxl_elf_eh_frame_section_offset needs it to recognise offsets
  // past the old end.
  oxl_section_link(sec)->rawsize = sec->size;
  if (new_size != sec->size)
    changed = true;
  sec->size = new_size;

  if (changed && cookie->locsyms != nullptr) {
    // Local labels inside the frames move with their records.
    bool moved = false;
    const unsigned int shndx = static_cast<unsigned int>(elf_section_data_of(sec)->this_idx);
    for (size_t i = 1; i < cookie->locsymcount; i++) {
      elf_internal_sym *sym = &cookie->locsyms[i];
      const unsigned int type = ELF_ST_TYPE(sym->st_info);
      if (ELF_ST_BIND(sym->st_info) != STB_LOCAL || (type != STT_NOTYPE && type != STT_OBJECT) ||
          sym->st_shndx != shndx)
        continue;
      const oxl_signed_vma delta = offset_adjust(sym->st_value, sec, ptr_size);
      if (delta != 0) {
        sym->st_value += delta;
        moved = true;
      }
    }
    elf_internal_shdr &symtab_hdr = elf_tdata(abfd)->symtab_hdr;
    // If the symbols are not the table's cached contents, the changed copy goes into the input's
    // arena and becomes the cached one. The old buffer is freed, so the cookie must be pointed at
    // the new one as well.
    if (moved && reinterpret_cast<unsigned char *>(cookie->locsyms) != symtab_hdr.contents) {
      // The moved values must be what later readers of the table see.
      const size_t amt = cookie->locsymcount * sizeof(elf_internal_sym);
      auto *kept = static_cast<elf_internal_sym *>(oxl_alloc(abfd, amt));
      if (kept != nullptr) {
        memcpy(kept, cookie->locsyms, amt);
        free(cookie->locsyms);
        cookie->locsyms = kept;
        symtab_hdr.contents = reinterpret_cast<unsigned char *>(kept);
      }
    }
  }
  return changed;
}

// Translates an offset of the unedited section for relocation processing. -1 says that the record
// was removed; -2 says that the pointer there becomes pc-relative and so needs no run-time
// relocation. Callers must test for both before using the result as an offset.
oxl_vma _oxl_elf_eh_frame_section_offset(oxl *, oxl_link_info *, asection *sec, oxl_vma offset)
{
  const eh_frame_sec_info *sec_info = sec_info_of(sec);
  if (sec_info == nullptr)
    return offset;
  // An offset at or past the old end keeps its distance from the end: 4 past the old size gives 4
  // past the new one.
  if (offset >= oxl_section_rawsize(sec))
    return offset - oxl_section_rawsize(sec) + sec->size;
  const eh_entry *ent = entry_at(sec_info, offset);
  if (ent == nullptr) {
    ELFLINK_ASSERT(false);
    return offset;
  }
  if (ent->removed)
    return static_cast<oxl_vma>(-1);
  const oxl_vma base = static_cast<oxl_vma>(ent->offset) + 8;
  if (ent->cie) {
    if (ent->u.cie.make_per_encoding_relative && offset == base + ent->u.cie.personality_offset)
      return static_cast<oxl_vma>(-2);
  } else {
    // The start address, the LSDA pointer and the set_loc operands are the places in an FDE that
    // the writer converts, and each is counted from byte 8 of the record.
    if (ent->make_relative && offset == base)
      return static_cast<oxl_vma>(-2);
    const eh_entry *cie = ent->u.fde.cie_inf;
    if (cie != nullptr && cie->u.cie.make_lsda_relative && ent->lsda_encoding != DW_EH_PE_omit &&
        offset == base + ent->lsda_offset)
      return static_cast<oxl_vma>(-2);
    if (ent->make_relative && ent->set_loc != nullptr)
      for (uint32_t k = 1; k <= ent->set_loc[0]; k++)
        if (offset == base + ent->set_loc[k])
          return static_cast<oxl_vma>(-2);
  }
  const unsigned int extra = ent->cie ? entry_growth(ent) : ent->add_augmentation_size;
  return offset + ent->new_offset - ent->offset + extra;
}

// Moves a global symbol defined inside an edited frame section. offset_adjust expects a position
// in the old layout, so each symbol may be passed here only once. True lets a walk over the
// symbols go on.
bool _oxl_elf_adjust_eh_frame_global_symbol(elf_link_hash_entry *h, void *)
{
  if (!elf_defined(h))
    return true;
  asection *sec = h->root.def_section;
  if (sec_info_of(sec) == nullptr)
    return true;
  h->root.def_value += offset_adjust(h->root.def_value, sec, eh_pointer_size(sec->owner, sec));
  return true;
}

// Goes by the ELF class alone, the same rule eh_pointer_size falls back to when a target has no
// hook.
unsigned int _oxl_elf_eh_frame_address_size(oxl *abfd, const asection *)
{
  return get_elf_backend_data(abfd)->s->elfclass == ELFCLASS64 ? 8 : 4;
}

// Has the same effect as leaving the hook null: parse_cie and find_merged_cie treat both as
// permission.
bool _oxl_elf_can_make_relative(oxl *, oxl_link_info *, asection *)
{
  return true;
}
