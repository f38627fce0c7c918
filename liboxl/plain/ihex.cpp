// Intel hex: one record per line,
//
//   :CCAAAATT<data>SS
//
// CC the byte count, AAAA a 16-bit address (high byte first), TT the
// record type, then CC data bytes and a checksum SS that makes all bytes
// from CC to SS add up to 0 modulo 256; every byte is two hex digits.
// Types: 0 data, 1 end of file, 2 extended segment address (base = value
// * 16), 3 start segment address, 4 extended linear address (base = value
// << 16), 5 start linear address.  A data record's address is linear base
// + segment base + AAAA.  Contiguous data records make one section
// ".secN"; its contents are decoded from the file on first request.

#include "plain.h"

#include <cstring>

namespace {

// The values are the TT byte itself, compared with parsed types and written out as they stand.
// ihex_object_p takes IHEX_START_LINEAR as the highest valid type, so a type added above it must
// change that test too.
enum : unsigned int {
  IHEX_DATA = 0,
  IHEX_EOF = 1,
  IHEX_EXT_SEGMENT = 2,
  IHEX_START_SEGMENT = 3,
  IHEX_EXT_LINEAR = 4,
  IHEX_START_LINEAR = 5,
};

// Data bytes per written record.
constexpr oxl_size_type CHUNK = 16;

// The format data: blocks waiting to be written.
using ihex_data = plain::block_list;

constexpr const char *KIND = "Intel Hex";

// Serves both a new output handle and ihex_object_p, which calls it before scanning. Zeroed memory
// is what makes the block list start empty, with a null head.
bool ihex_mkobject(oxl *abfd)
{
  auto *tdata = static_cast<ihex_data *>(oxl_zalloc(abfd, sizeof(ihex_data)));
  if (tdata == nullptr)
    return false;
  abfd->format_data = tdata;
  return true;
}

void ihex_bad_byte(oxl *abfd, unsigned int lineno, int c, bool error)
{
  plain::bad_byte(abfd, lineno, c, error, KIND);
}

// Reads n characters that must all be hex digits.
bool read_digits(oxl *abfd, char *buf, size_t n, unsigned int lineno, bool error)
{
  if (!plain::read_chars(abfd, buf, n))
    return false;
  for (size_t i = 0; i < n; i++)
    if (!ISXDIGIT(buf[i])) {
      // Without the cast a byte such as 0xff would turn negative where char is signed, and could
      // then be taken for EOF.
      ihex_bad_byte(abfd, lineno, static_cast<unsigned char>(buf[i]), error);
      return false;
    }
  return true;
}

// Always returns false, so a caller can report and leave in one statement. The format must take
// the handle first and the line number second.
bool fail(const char *fmt, oxl *abfd, unsigned int lineno)
{
  _oxl_error_handler(fmt, abfd, lineno);
  oxl_set_error(oxl_error_bad_value);
  return false;
}

// Builds the sections from the records.
bool ihex_scan(oxl *abfd)
{
  if (oxl_seek(abfd, 0, SEEK_SET) != 0)
    return false;

  abfd->start_address = 0;
  oxl_vma segbase = 0;
  oxl_vma extbase = 0;
  asection *sec = nullptr;
  unsigned int lineno = 1;
  bool error = false;
  char hdr[8];
  // CC is one byte, so a record holds at most 255 data bytes: 510 digits plus the two of the
  // checksum. No length read from the file can overrun this.
  char buf[2 * 255 + 2];

  int c;
  while ((c = plain::get_byte(abfd, &error)) != EOF) {
    if (c == '\r')
      continue;
    // Lines are counted on '\n' alone, so a CR LF pair counts once.
    if (c == '\n') {
      ++lineno;
      continue;
    }
    if (c != ':') {
      ihex_bad_byte(abfd, lineno, c, error);
      return false;
    }

    // The ':' has already been consumed, so one is taken off to get its own position. A new
    // section keeps this position, and ihex_read_section starts there expecting the ':'.
    file_ptr pos = static_cast<file_ptr>(oxl_tell(abfd)) - 1;
    if (!read_digits(abfd, hdr, 8, lineno, error))
      return false;
    unsigned int len = plain::hex2(hdr);
    unsigned int addr = plain::hex4(hdr + 2);
    unsigned int type = plain::hex2(hdr + 6);

    size_t chars = len * 2 + 2;
    if (!read_digits(abfd, buf, chars, lineno, error))
      return false;

    // Only the low eight bits of the sum matter, so adding addr whole adds its low byte, and addr
    // >> 8 adds the high one. With count 2, address 0x1234, type 0 and data 01 02 the sum is
    // 0x124b, and the checksum must be 0xb5.
    unsigned int chksum = len + addr + (addr >> 8) + type;
    for (unsigned int i = 0; i < len; i++)
      chksum += plain::hex2(buf + 2 * i);
    unsigned int found = plain::hex2(buf + 2 * len);
    if (((0u - chksum) & 0xff) != found) {
      _oxl_error_handler("%pB:%u: bad checksum in Intel Hex file (expected %u, found %u)", abfd, lineno,
                         (0u - chksum) & 0xff, found);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }

    switch (type) {
    case IHEX_DATA: {
      oxl_vma where = extbase + segbase + addr;
      // After 16 bytes at 0x100, a record at 0x110 extends the section, while one at 0x120 starts
      // another. An empty record never opens a section, so each new one has at least one byte.
      if (sec != nullptr && sec->vma + sec->size == where) {
        sec->size += len;
      } else if (len > 0) {
        sec = plain::new_data_section(abfd, where, len, pos);
        if (sec == nullptr)
          return false;
      }
      break;
    }
    case IHEX_EOF:
      // The address field of the end record counts as the start address only if the earlier
      // records left that at zero. Whatever follows this record is not read.
      if (abfd->start_address == 0)
        abfd->start_address = addr;
      return true;
    case IHEX_EXT_SEGMENT:
      if (len != 2)
        return fail("%pB:%u: bad extended address record length in Intel Hex file", abfd, lineno);
      segbase = static_cast<oxl_vma>(plain::hex4(buf)) << 4;
      // ihex_read_section accepts nothing but data records until its section is full. The current
      // section must therefore end at every other record, even if the next data address happens to
      // continue it.
      sec = nullptr;
      break;
    case IHEX_START_SEGMENT:
      if (len != 4)
        return fail("%pB:%u: bad extended start address length in Intel Hex file", abfd, lineno);
      // The first two bytes are a segment and the last two an offset: 0x1234 and 0x0010 give
      // 0x12340 + 0x10 = 0x12350.
      abfd->start_address += (static_cast<oxl_vma>(plain::hex4(buf)) << 4) + plain::hex4(buf + 4);
      sec = nullptr;
      break;
    case IHEX_EXT_LINEAR:
      if (len != 2)
        return fail("%pB:%u: bad extended linear address record length in Intel Hex file", abfd, lineno);
      extbase = static_cast<oxl_vma>(plain::hex4(buf)) << 16;
      sec = nullptr;
      break;
    case IHEX_START_LINEAR:
      if (len != 2 && len != 4)
        return fail("%pB:%u: bad extended linear start address length in Intel Hex file", abfd, lineno);
      // The two-byte form carries just the upper half and is added to what earlier records gave,
      // so 0x0001 adds 0x10000. The four-byte form replaces the start address.
      if (len == 2)
        abfd->start_address += static_cast<oxl_vma>(plain::hex4(buf)) << 16;
      else
        abfd->start_address = (static_cast<oxl_vma>(plain::hex4(buf)) << 16) + plain::hex4(buf + 4);
      sec = nullptr;
      break;
    default:
      _oxl_error_handler("%pB:%u: unrecognized ihex type %u in Intel Hex file", abfd, lineno, type);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
  }
  // A file that stops without an end record is still accepted, provided the loop ended at the end
  // of the file and not on a read error.
  return !error;
}

// Probes cheaply first: nine characters must be a ':' and eight hex digits with a known type. Only
// then is the whole file scanned, which builds the sections and checks every record up to the end
// record.
const oxl_target *ihex_object_p(oxl *abfd)
{
  oxl_byte b[9];
  if (oxl_seek(abfd, 0, SEEK_SET) != 0)
    return nullptr;
  if (!plain::read_chars(abfd, b, 9)) {
    // A file too short for one record header is simply not this format. Other read errors are left
    // as they are for the caller to see.
    if (oxl_get_error() == oxl_error_file_truncated)
      oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  if (b[0] != ':' || !plain::all_hex(reinterpret_cast<const char *>(b + 1), 8) ||
      plain::hex2(reinterpret_cast<const char *>(b + 7)) > IHEX_START_LINEAR) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }

  // The handle's earlier format data is put back if the scan fails, so a failed probe does not
  // leave this target's list behind.
  void *tdata_save = abfd->format_data;
  if (!ihex_mkobject(abfd) || !ihex_scan(abfd)) {
    if (abfd->format_data != nullptr && abfd->format_data != tdata_save)
      oxl_release(abfd, abfd->format_data);
    abfd->format_data = tdata_save;
    return nullptr;
  }
  return abfd->target;
}

// The counterpart of fail for the second pass over the file, which keeps no line count to report.
bool read_fail(oxl *abfd, const char *fmt)
{
  _oxl_error_handler(fmt, abfd);
  oxl_set_error(oxl_error_bad_value);
  return false;
}

// Decodes the data records of a section, which start at its file
// position, into contents (section->size bytes).
bool ihex_read_section(oxl *abfd, asection *section, oxl_byte *contents)
{
  if (oxl_seek(abfd, section->filepos, SEEK_SET) != 0)
    return false;

  oxl_size_type sofar = 0;
  bool error = false;
  char hdr[8];
  char buf[2 * 255 + 2];
  int c;
  while ((c = plain::get_byte(abfd, &error)) != EOF) {
    if (c == '\r' || c == '\n')
      continue;
    // ihex_scan has already accepted this stretch of the file, so anything else here means that
    // the second reading differs from the first.
    if (c != ':')
      return plain::rescan_mismatch();
    if (!plain::read_chars(abfd, hdr, 8))
      return false;
    if (!plain::all_hex(hdr, 8))
      return plain::rescan_mismatch();
    unsigned int len = plain::hex2(hdr);
    unsigned int type = plain::hex2(hdr + 6);
    if (type != IHEX_DATA)
      return read_fail(abfd, "%pB: internal error in ihex_read_section");
    // sofar never exceeds the section size, so the subtraction cannot wrap, and this test keeps
    // the decoded bytes inside contents.
    if (len > section->size - sofar)
      return read_fail(abfd, "%pB: bad section length in ihex_read_section");
    if (!plain::read_chars(abfd, buf, len * 2))
      return false;
    if (!plain::all_hex(buf, len * 2))
      return plain::rescan_mismatch();
    for (unsigned int i = 0; i < len; i++)
      contents[sofar++] = static_cast<oxl_byte>(plain::hex2(buf + 2 * i));
    // Returns before the last record's checksum is read, so the file position is left in the
    // middle of a record.
    if (sofar == section->size)
      return true;
    // The checksum was checked by the scan.
    if (!plain::read_chars(abfd, buf, 2))
      return false;
  }
  if (error)
    return false;
  return read_fail(abfd, "%pB: bad section length in ihex_read_section");
}

bool ihex_get_section_contents(oxl *abfd, asection *section, void *location, file_ptr offset, oxl_size_type count)
{
  oxl_size_type off = static_cast<oxl_size_type>(offset);
  // Testing the offset first keeps size - off from wrapping, and no sum of offset and count is
  // formed that could overflow. With size 10 and offset 8, a count of 3 fails because only 2 bytes
  // remain.
  if (offset < 0 || off > section->size || count > section->size - off) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (count == 0)
    return true;
  if (section->section_data == nullptr) {
    auto *contents = static_cast<oxl_byte *>(oxl_alloc(abfd, section->size));
    if (contents == nullptr)
      return false;
    if (!ihex_read_section(abfd, section, contents))
      return false;
    // Stored only after a complete decode, so a failed read leaves the pointer null and the next
    // request tries again. Later requests copy from this buffer without touching the file.
    section->section_data = contents;
  }
  memcpy(location, static_cast<oxl_byte *>(section->section_data) + off, static_cast<size_t>(count));
  return true;
}

bool ihex_set_section_contents(oxl *abfd, asection *section, const void *location, file_ptr offset,
                               oxl_size_type count)
{
  // Contents of a section that is not both allocated and loaded are dropped, and the call still
  // succeeds.
  if (count == 0 || (section->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD)) != (OXL_SEC_ALLOC | OXL_SEC_LOAD))
    return true;
  auto *tdata = static_cast<ihex_data *>(abfd->format_data);
  // Nothing reaches the file here: the bytes are queued at their load address until
  // ihex_write_object_contents runs.
  return plain::add_block(abfd, tdata, section->lma + static_cast<oxl_vma>(offset), location, count);
}

// One record: 13 + 2 * count characters in one write.
bool ihex_write_record(oxl *abfd, oxl_size_type count, unsigned int addr, unsigned int type, const oxl_byte *data)
{
  // Room for the ':' and eight header digits, 32 data digits, two checksum digits, CR and LF. The
  // test on count below keeps the writes within it.
  char buf[9 + CHUNK * 2 + 4];
  if (count > CHUNK) {
    oxl_assert(__FILE__, __LINE__);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  char *p = buf;
  *p++ = ':';
  plain::put_hex2(p, static_cast<unsigned int>(count));
  plain::put_hex2(p + 2, (addr >> 8) & 0xff);
  plain::put_hex2(p + 4, addr & 0xff);
  plain::put_hex2(p + 6, type);
  p += 8;
  unsigned int chksum = static_cast<unsigned int>(count) + addr + (addr >> 8) + type;
  for (oxl_size_type i = 0; i < count; i++, p += 2) {
    plain::put_hex2(p, data[i]);
    chksum += data[i];
  }
  plain::put_hex2(p, (0u - chksum) & 0xff);
  p[2] = '\r';
  p[3] = '\n';
  oxl_size_type total = 9 + count * 2 + 4;
  return oxl_bwrite(buf, total, abfd) == total;
}

bool out_of_range(oxl *abfd, const char *fmt, oxl_vma where)
{
  _oxl_error_handler(fmt, abfd, static_cast<unsigned long>(where));
  oxl_set_error(oxl_error_bad_value);
  return false;
}

// Cuts the queued blocks into records of at most CHUNK bytes. segbase and extbase mirror the bases
// a reader holds after the records written so far; both start at zero, as they do in ihex_scan, so
// low addresses need no base record.
bool ihex_write_object_contents(oxl *abfd)
{
  auto *tdata = static_cast<ihex_data *>(abfd->format_data);
  oxl_vma segbase = 0;
  oxl_vma extbase = 0;
  oxl_byte addr[2];

  for (plain::data_block *l = tdata->head; l != nullptr; l = l->next) {
    oxl_vma where = l->where;
    // Only sign-extended 32-bit addresses are accepted above 4 GiB.
    if (where > 0xffffffff) {
      // 0xffffffff80001000 passes and is written as 0x80001000, while 0x100000000 is refused.
      if (where < 0xffffffff80000000)
        return out_of_range(abfd, "%pB 64-bit address %#lx out of range for Intel Hex file", where);
      where &= 0xffffffff;
    }

    const oxl_byte *p = l->data;
    oxl_size_type count = l->size;
    while (count > 0) {
      // Bytes past the top of the 32-bit space cannot be addressed.
      if (where > 0xffffffff)
        return out_of_range(abfd, "%pB: address %#lx out of range for Intel Hex file", where);
      oxl_size_type now = count < CHUNK ? count : CHUNK;

      // A new base when the address lies outside the 64 KiB window of
      // the current one (below it too: blocks may overlap).
      if (where < segbase + extbase || where > segbase + extbase + 0xffff) {
        if (where <= 0xfffff) {
          // A block may lie below the one before it, so a linear base can still be in force here.
          // ihex_scan adds both bases, so it has to be cleared first.
          if (extbase != 0) {
            addr[0] = addr[1] = 0;
            if (!ihex_write_record(abfd, 2, 0, IHEX_EXT_LINEAR, addr))
              return false;
            extbase = 0;
          }
          // For 0x12345 the base is 0x10000, stored as bytes 10 00. A reader shifts 0x1000 left by
          // four to get it back, and the record address becomes 0x2345.
          segbase = where & 0xf0000;
          addr[0] = static_cast<oxl_byte>(segbase >> 12);
          addr[1] = 0;
          if (!ihex_write_record(abfd, 2, 0, IHEX_EXT_SEGMENT, addr))
            return false;
        } else {
          // Readers may combine the two kinds of base: clear a segment
          // base before setting a linear one.
          if (segbase != 0) {
            addr[0] = addr[1] = 0;
            if (!ihex_write_record(abfd, 2, 0, IHEX_EXT_SEGMENT, addr))
              return false;
            segbase = 0;
          }
          // For 0x12345678 the base is 0x12340000, stored as bytes 12 34, and the record address
          // becomes 0x5678.
          extbase = where & 0xffff0000;
          addr[0] = static_cast<oxl_byte>(extbase >> 24);
          addr[1] = static_cast<oxl_byte>(extbase >> 16);
          if (!ihex_write_record(abfd, 2, 0, IHEX_EXT_LINEAR, addr))
            return false;
        }
      }

      // The window test above keeps this within 0 to 0xffff, so it fits the four address digits.
      // At 0xfff8 with 16 bytes pending, eight are written now and the next pass sets a new base
      // for the rest.
      oxl_vma rec_addr = where - (extbase + segbase);
      // Records never cross a 64 KiB boundary.
      if (rec_addr + now > 0x10000)
        now = 0x10000 - rec_addr;
      if (!ihex_write_record(abfd, now, static_cast<unsigned int>(rec_addr), IHEX_DATA, p))
        return false;
      where += now;
      p += now;
      count -= now;
    }
  }

  // A zero start address is not written; ihex_scan also starts from zero, so it reads back the
  // same.
  if (abfd->start_address != 0) {
    oxl_vma start = abfd->start_address;
    oxl_byte startbuf[4];
    unsigned int type;
    if (start <= 0xfffff) {
      // 0x12345 becomes 10 00 23 45, which ihex_scan reads as 0x10000 + 0x2345.
      startbuf[0] = static_cast<oxl_byte>((start & 0xf0000) >> 12);
      startbuf[1] = 0;
      startbuf[2] = static_cast<oxl_byte>(start >> 8);
      startbuf[3] = static_cast<oxl_byte>(start);
      type = IHEX_START_SEGMENT;
    } else {
      oxl_putb32(start, startbuf);
      type = IHEX_START_LINEAR;
    }
    if (!ihex_write_record(abfd, 4, 0, type, startbuf))
      return false;
  }
  // With a count of zero the data pointer is never followed, so null is fine. The sum is 1, which
  // makes the checksum FF.
  return ihex_write_record(abfd, 0, 0, IHEX_EOF, nullptr);
}

// The records carry no architecture, so an unknown one is accepted with the default description;
// any other goes through the usual lookup.
bool ihex_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long mach)
{
  if (arch == OXL_ARCH_UNKNOWN) {
    abfd->arch_info = &oxl_default_arch_struct;
    return true;
  }
  return oxl_default_set_arch_mach(abfd, arch, mach);
}

// Slots not assigned here keep what oxl_target_defaults put in them. Being constexpr, it lets the
// table be built at compile time.
constexpr oxl_target make_ihex_vec()
{
  oxl_target t = oxl_target_defaults("ihex", OXL_FLAVOUR_IHEX, OXL_ENDIAN_UNKNOWN);
  t.section_flags = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS;
  t.check_format[OXL_FORMAT_OBJECT] = ihex_object_p;
  t.set_format[OXL_FORMAT_OBJECT] = ihex_mkobject;
  t.set_format[OXL_FORMAT_ARCHIVE] = _oxl_generic_mkarchive;
  t.write_contents[OXL_FORMAT_OBJECT] = ihex_write_object_contents;
  t.write_contents[OXL_FORMAT_ARCHIVE] = _oxl_write_archive_contents;
  t.get_section_contents = ihex_get_section_contents;
  t.set_arch_mach = ihex_set_arch_mach;
  t.set_section_contents = ihex_set_section_contents;
  return t;
}

}  // namespace

// constinit makes the build fail if the table ever needs run-time initialisation, so it can be
// used before any constructor has run.
constinit const oxl_target ihex_vec = make_ihex_vec();
