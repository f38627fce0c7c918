// Motorola S-records, one record per line:
//
//   S<t><CC><address><data><SS>
//
// t the type digit, CC the count of the bytes after it (address, data and
// checksum), the address 2, 3 or 4 bytes big-endian, and SS the ones'
// complement of the low byte of the sum of count, address and data; every
// byte is two hex digits.  S0 header, S1/S2/S3 data with 2/3/4-byte
// addresses, S5 record count, S7/S8/S9 end with the start address.
// Contiguous data records make one section ".secN", decoded from the file
// on first request.
//
// The "symbolsrec" flavour puts a block of symbol lines first:
//
//   $$ <module>
//     <name> $<hex value>
//   $$
//
// Reading skips lines beginning with "$" and takes the symbols of lines
// beginning with a blank.

#include "plain.h"

#include "oxl-plain.h"

#include <cstring>
#include <string>

// The most data bytes put in one written record. While walking the blocks, the writer forces it
// into the range 1 to 252, 251 or 250 for S1, S2 or S3 and stores the result back here, so the
// clamp outlasts the file being written.
int _oxl_srec_len = 16;
// Nonzero makes srec_set_section_contents choose S3 whatever the address. It is looked at when
// bytes are stored, so setting it after the last such call has no effect.
int _oxl_srec_forceS3 = 0;

namespace {

// The largest count a record can carry.
constexpr unsigned int MAXCHUNK = 255;

// One symbol of a symbol line, linked in file order. Canonicalizing shares the name string with
// the asymbol instead of copying it.
struct srec_symbol {
  srec_symbol *next;
  const char *name;
  oxl_vma val;
};

// The format data of an S-record handle.
struct srec_data {
  plain::block_list blocks;  // to write, sorted by address
  // Only ever raised, because one type serves all data records of the file and also decides the
  // end record.
  unsigned int type;         // data record type to write: 1, 2 or 3
  srec_symbol *symbols;      // read from the file, in file order
  // Null exactly while the list is empty; it lets srec_new_symbol append without a walk.
  srec_symbol *symtail;
  // Must equal the length of the list: srec_canonicalize_symtab sizes its array by this count but
  // fills it by walking the list.
  unsigned int symcount;
  asymbol *csymbols;  // made on first request
};

constexpr const char *KIND = "S-record";

// Used both to start a file for writing and as the first step of object_p. Zeroed memory already
// means empty lists, so only the type needs a value. When the allocation fails, format_data keeps
// its old value, which object_p relies on.
bool srec_mkobject(oxl *abfd)
{
  auto *tdata = static_cast<srec_data *>(oxl_zalloc(abfd, sizeof(srec_data)));
  if (tdata == nullptr)
    return false;
  tdata->type = 1;
  abfd->format_data = tdata;
  return true;
}

srec_data *tdata_of(oxl *abfd)
{
  return static_cast<srec_data *>(abfd->format_data);
}

void srec_bad_byte(oxl *abfd, unsigned int lineno, int c, bool error)
{
  plain::bad_byte(abfd, lineno, c, error, KIND);
}

// Appends the symbol without copying the name, which must therefore live as long as the handle;
// scan_symbol_line allocates it from the handle for that reason.
bool srec_new_symbol(oxl *abfd, const char *name, oxl_vma val)
{
  auto *n = static_cast<srec_symbol *>(oxl_alloc(abfd, sizeof(srec_symbol)));
  if (n == nullptr)
    return false;
  n->name = name;
  n->val = val;
  n->next = nullptr;
  srec_data *tdata = tdata_of(abfd);
  if (tdata->symtail == nullptr)
    tdata->symbols = n;
  else
    tdata->symtail->next = n;
  tdata->symtail = n;
  tdata->symcount++;
  return true;
}

// The symbols of one line that begins with a blank; the blank is read.
bool scan_symbol_line(oxl *abfd, unsigned int *lineno, bool *error)
{
  int c;
  // Each turn takes one name and its value. The character that ended the value is already read and
  // stays in c, so the loop condition can test it: a blank or tab means that another symbol may
  // follow.
  do {
    while ((c = plain::get_byte(abfd, error)) == ' ' || c == '\t')
      ;
    // Only trailing blanks were left, or the line was blank, so no symbol is made.
    if (c == '\n' || c == '\r')
      break;
    if (c == EOF) {
      srec_bad_byte(abfd, *lineno, c, *error);
      return false;
    }

    std::string name(1, static_cast<char>(c));
    while ((c = plain::get_byte(abfd, error)) != EOF && !ISSPACE(c))
      name += static_cast<char>(c);
    if (c == EOF) {
      srec_bad_byte(abfd, *lineno, c, *error);
      return false;
    }
    auto *symname = static_cast<char *>(oxl_alloc(abfd, name.size() + 1));
    if (symname == nullptr)
      return false;
    // The string object dies with this turn, so the name is copied out along with its terminating
    // zero.
    memcpy(symname, name.c_str(), name.size() + 1);

    // The white space that ended the name may be the end of the line.
    if (c != '\n' && c != '\r') {
      while ((c = plain::get_byte(abfd, error)) == ' ' || c == '\t')
        ;
      if (c == EOF) {
        srec_bad_byte(abfd, *lineno, c, *error);
        return false;
      }
    }
    // The dollar sign is optional: "foo $1f" and "foo 1f" both give 0x1f.
    if (c == '$') {
      c = plain::get_byte(abfd, error);
      if (c == EOF) {
        srec_bad_byte(abfd, *lineno, c, *error);
        return false;
      }
    }
    // Stays 0 when no digits follow the name. Otherwise each digit is shifted in from the right:
    // 1, 2, f gives 0x1, 0x12, 0x12f.
    oxl_vma symval = 0;
    while (ISXDIGIT(c)) {
      symval = symval << 4 | hex_value(c);
      c = plain::get_byte(abfd, error);
      if (c == EOF) {
        srec_bad_byte(abfd, *lineno, c, *error);
        return false;
      }
    }
    if (!srec_new_symbol(abfd, symname, symval))
      return false;
  } while (c == ' ' || c == '\t');

  // A carriage return ends the line without counting it, since the newline after it goes back to
  // srec_scan, which counts it there. Any other character, such as the g of "12g", is refused.
  if (c == '\n')
    ++*lineno;
  else if (c != '\r') {
    srec_bad_byte(abfd, *lineno, c, *error);
    return false;
  }
  return true;
}

// Bytes of address that a record type carries (0 for the others).
unsigned int address_bytes(int type)
{
  // The S5 entry stands for the two-byte record count that sits in the address field. The zero
  // result has a second use: srec_read_section takes it to mean a record that srec_scan skipped.
  switch (type) {
  case '0':
  case '1':
  case '5':
  case '9':
    return 2;
  case '2':
  case '8':
    return 3;
  case '3':
  case '7':
    return 4;
  default:
    return 0;
  }
}

// Reads the whole file into sections and symbols.
bool srec_scan(oxl *abfd)
{
  if (oxl_seek(abfd, 0, SEEK_SET) != 0)
    return false;

  // The section that the next data record may extend; null forces a new one.
  asection *sec = nullptr;
  unsigned int lineno = 1;
  bool error = false;
  char buf[MAXCHUNK * 2];

  int c;
  while ((c = plain::get_byte(abfd, &error)) != EOF) {
    // Sections are built from contiguous records only.
    if (c != 'S' && c != '\r' && c != '\n')
      sec = nullptr;

    switch (c) {
    default:
      srec_bad_byte(abfd, lineno, c, error);
      return false;
    case '\n':
      ++lineno;
      break;
    case '\r':
      break;
    case '$':
      while ((c = plain::get_byte(abfd, &error)) != '\n' && c != EOF)
        ;
      if (c == EOF) {
        srec_bad_byte(abfd, lineno, c, error);
        return false;
      }
      ++lineno;
      break;
    case ' ':
      if (!scan_symbol_line(abfd, &lineno, &error))
        return false;
      break;
    case 'S': {
      // The 'S' has already been read, so the record starts one character back. srec_read_section
      // seeks to this position and expects to meet the 'S' first.
      file_ptr pos = static_cast<file_ptr>(oxl_tell(abfd)) - 1;
      char hdr[3];
      if (!plain::read_chars(abfd, hdr, 3))
        return false;
      if (!ISXDIGIT(hdr[1]) || !ISXDIGIT(hdr[2])) {
        // The cast keeps a byte such as 0xff from becoming negative where char is signed, which
        // bad_byte could take for EOF.
        srec_bad_byte(abfd, lineno, static_cast<unsigned char>(!ISXDIGIT(hdr[1]) ? hdr[1] : hdr[2]), error);
        return false;
      }
      unsigned int bytes = plain::hex2(hdr + 1);
      // The least a record can hold is its address and the checksum: 2 + 1, 3 + 1 or 4 + 1 bytes.
      // The check against it keeps the data length computed below from wrapping around.
      unsigned int min_bytes = 3;
      if (hdr[0] == '2' || hdr[0] == '8')
        min_bytes = 4;
      else if (hdr[0] == '3' || hdr[0] == '7')
        min_bytes = 5;
      if (bytes < min_bytes) {
        _oxl_error_handler("%pB:%d: byte count %d too small", abfd, static_cast<int>(lineno), static_cast<int>(bytes));
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      // The count is two hex digits, so at most 255 bytes or 510 characters arrive, which is the
      // size of buf.
      if (!plain::read_chars(abfd, buf, bytes * 2))
        return false;

      char type = hdr[0];
      bool data_record = type == '1' || type == '2' || type == '3';
      bool end_record = type == '7' || type == '8' || type == '9';
      // Header and count records end the current section, and neither their digits nor their
      // checksum are looked at.
      if (type == '0' || type == '5') {
        sec = nullptr;
        break;
      }
      if (!data_record && !end_record)
        break;  // S4, S6 and unknown types are skipped unchecked

      for (unsigned int i = 0; i < bytes * 2; i++)
        if (!ISXDIGIT(buf[i])) {
          srec_bad_byte(abfd, lineno, static_cast<unsigned char>(buf[i]), error);
          return false;
        }
      // The count byte is part of the sum. For S10510000102E7 the sum is 05 + 10 + 00 + 01 + 02 =
      // 0x18, and 255 - 0x18 = 0xE7 matches the last pair.
      unsigned int check_sum = bytes;
      unsigned int naddr = address_bytes(type);
      oxl_vma address = 0;
      const char *data = buf;
      for (unsigned int i = 0; i < naddr; i++, data += 2) {
        unsigned int b = plain::hex2(data);
        check_sum += b;
        address = address << 8 | b;
      }
      // What remains after address and checksum: a count of 5 in an S1 record leaves 5 - 2 - 1 = 2
      // data bytes. It may be 0.
      unsigned int len = bytes - naddr - 1;

      if (data_record) {
        // Only an exact continuation extends the section: with 0x10 bytes at 0x1000, a record for
        // 0x1010 is joined, while one for 0x1020 or 0x1008 starts a new section.
        if (sec != nullptr && sec->vma + sec->size == address) {
          sec->size += len;
        } else {
          sec = plain::new_data_section(abfd, address, len, pos);
          if (sec == nullptr)
            return false;
        }
      } else {
        abfd->start_address = address;
      }
      for (unsigned int i = 0; i < len; i++, data += 2)
        check_sum += plain::hex2(data);

      // The two loops have moved data past the address and the data bytes, so it now points at the
      // checksum pair.
      if ((255 - (check_sum & 0xff)) != plain::hex2(data)) {
        _oxl_error_handler("%pB:%d: bad checksum in S-record file", abfd, static_cast<int>(lineno));
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      // The first end record finishes the scan; whatever follows it is not read.
      if (end_record)
        return true;
      break;
    }
    }
  }
  // A file that stops without an end record is accepted; only a failed read makes the scan fail
  // here.
  return !error;
}

// The part common to both flavours, run once the opening characters have matched. On failure the
// earlier format data is put back. If srec_mkobject itself failed, format_data still is the saved
// pointer, and the comparison keeps that from being released.
const oxl_target *object_p(oxl *abfd)
{
  void *tdata_save = abfd->format_data;
  if (!srec_mkobject(abfd) || !srec_scan(abfd)) {
    if (abfd->format_data != nullptr && abfd->format_data != tdata_save)
      oxl_release(abfd, abfd->format_data);
    abfd->format_data = tdata_save;
    return nullptr;
  }
  abfd->symcount = tdata_of(abfd)->symcount;
  if (abfd->symcount > 0)
    abfd->flags |= OXL_FILE_HAS_SYMS;
  return abfd->target;
}

// Looks at the 'S', the type and the two count digits only; srec_scan then starts again from the
// beginning and checks the rest.
const oxl_target *srec_object_p(oxl *abfd)
{
  char b[4];
  if (oxl_seek(abfd, 0, SEEK_SET) != 0 || !plain::read_chars(abfd, b, 4))
    return nullptr;
  if (b[0] != 'S' || !plain::all_hex(b + 1, 3)) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  return object_p(abfd);
}

// The two dollar signs are only a signature: the scan rewinds and skips that line like any other
// that begins with "$".
const oxl_target *symbolsrec_object_p(oxl *abfd)
{
  char b[2];
  if (oxl_seek(abfd, 0, SEEK_SET) != 0 || !plain::read_chars(abfd, b, 2))
    return nullptr;
  if (b[0] != '$' || b[1] != '$') {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  return object_p(abfd);
}

// Decodes the data records of a section, which start at its file
// position, into contents (section->size bytes).
bool srec_read_section(oxl *abfd, asection *section, oxl_byte *contents)
{
  if (oxl_seek(abfd, section->filepos, SEEK_SET) != 0)
    return false;

  oxl_size_type sofar = 0;
  bool error = false;
  char buf[MAXCHUNK * 2];
  int c;
  // Stops as soon as the section is full, so records beyond it are not read.
  while (sofar < section->size && (c = plain::get_byte(abfd, &error)) != EOF) {
    if (c == '\r' || c == '\n')
      continue;
    char hdr[3];
    if (c != 'S')
      return plain::rescan_mismatch();
    if (!plain::read_chars(abfd, hdr, 3))
      return false;
    // hex2 needs checked digits, so they are tested again on this second reading. The checksum was
    // compared by srec_scan and is not compared here.
    if (!plain::all_hex(hdr + 1, 2))
      return plain::rescan_mismatch();
    unsigned int bytes = plain::hex2(hdr + 1);
    if (!plain::read_chars(abfd, buf, bytes * 2))
      return false;

    char type = hdr[0];
    if (type != '1' && type != '2' && type != '3') {
      // Records the scan skipped (S4, S6, unknown types) do not end the
      // section; the others do.
      if (address_bytes(type) == 0)
        continue;
      break;
    }
    unsigned int naddr = address_bytes(type);
    // A count too small for address and checksum would make the length below wrap around.
    if (bytes < naddr + 1 || !plain::all_hex(buf, bytes * 2))
      return plain::rescan_mismatch();
    oxl_vma address = 0;
    const char *data = buf;
    for (unsigned int i = 0; i < naddr; i++, data += 2)
      address = address << 8 | plain::hex2(data);
    // Each data record must go on exactly where the decoded bytes end. Leaving the loop early
    // makes the size test after it report the mismatch.
    if (address != section->vma + sofar)
      break;
    unsigned int len = bytes - naddr - 1;
    // contents has room for exactly section->size bytes, so a longer record must be refused before
    // it is copied.
    if (len > section->size - sofar)
      return plain::rescan_mismatch();
    for (unsigned int i = 0; i < len; i++, data += 2)
      contents[sofar++] = static_cast<oxl_byte>(plain::hex2(data));
  }
  // Tested before the size, so that a host read error is not replaced by the bad-value error of a
  // mismatch.
  if (error)
    return false;
  if (sofar != section->size)
    return plain::rescan_mismatch();
  return true;
}

// The first request decodes the whole section and keeps it in section_data; later requests, for
// whatever range, are copied from there without reading the file.
bool srec_get_section_contents(oxl *abfd, asection *section, void *location, file_ptr offset, oxl_size_type count)
{
  if (count == 0)
    return true;
  oxl_size_type off = static_cast<oxl_size_type>(offset);
  // Comparing count with what is left after off avoids a sum that could wrap. With a size of 16
  // and an offset of 12, a count of 8 exceeds the remaining 4 and is refused.
  if (offset < 0 || off > section->size || count > section->size - off) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (section->section_data == nullptr) {
    auto *contents = static_cast<oxl_byte *>(oxl_alloc(abfd, section->size));
    if (contents == nullptr)
      return false;
    if (!srec_read_section(abfd, section, contents))
      return false;
    // Stored only after a complete decode, so a failed attempt is not mistaken for contents by the
    // next request.
    section->section_data = contents;
  }
  memcpy(location, static_cast<oxl_byte *>(section->section_data) + off, static_cast<size_t>(count));
  return true;
}

// An unknown architecture is accepted and gets the default description, as the records have no
// place to name one; others go through the library's usual check.
bool srec_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long mach)
{
  if (arch == OXL_ARCH_UNKNOWN) {
    abfd->arch_info = &oxl_default_arch_struct;
    return true;
  }
  return oxl_default_set_arch_mach(abfd, arch, mach);
}

// Writes nothing to the file: the bytes are copied into the sorted block list, and the records are
// made when the object is written. By then the type has seen the addresses of all blocks.
bool srec_set_section_contents(oxl *abfd, asection *section, const void *location, file_ptr offset,
                               oxl_size_type count)
{
  // Bytes of a section that is not both allocated and loaded are dropped, and the call still
  // succeeds.
  if (count == 0 || (section->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD)) != (OXL_SEC_ALLOC | OXL_SEC_LOAD))
    return true;
  srec_data *tdata = tdata_of(abfd);
  unsigned int opb = oxl_octets_per_byte(abfd);
  oxl_size_type off = static_cast<oxl_size_type>(offset);
  // The record type follows the highest address written; it never drops.
  oxl_vma last = section->lma + (off + count) / opb - 1;
  // For 16 bytes at 0xfff0 the last address is 0xffff and S1 still does; a 17th byte makes it
  // 0x10000 and raises the type to 2. A later low address leaves it at 2.
  if (_oxl_srec_forceS3)
    tdata->type = 3;
  else if (last <= 0xffff)
    ;
  else if (last <= 0xffffff && tdata->type <= 2)
    tdata->type = 2;
  else
    tdata->type = 3;
  return plain::add_block(abfd, &tdata->blocks, section->lma + off / opb, location, count);
}

// One record of type 0 to 9: the address for the type, the data bytes
// and the checksum, in one write.
bool srec_write_record(oxl *abfd, unsigned int type, oxl_vma address, const oxl_byte *data, const oxl_byte *end)
{
  // Room for 'S', type and count (4 characters), up to 255 counted bytes as 510 digits, and the
  // line end of 2: at most 516.
  char buffer[2 * MAXCHUNK + 8];
  unsigned int naddr = address_bytes(static_cast<int>('0' + type));
  if (type == 4 || type == 5 || type == 6)
    naddr = 0;
  // Address, data and checksum together must fit the count byte: an S1 record takes at most 255 -
  // 2 - 1 = 252 data bytes.
  if (static_cast<size_t>(end - data) > MAXCHUNK - naddr - 1) {
    oxl_assert(__FILE__, __LINE__);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }

  buffer[0] = 'S';
  buffer[1] = static_cast<char>('0' + type);
  char *dst = buffer + 4;
  unsigned int check_sum = 0;
  // Runs from the top address byte down, giving big-endian order: 0x1234 in an S1 record becomes
  // 12, then 34.
  for (unsigned int i = naddr; i-- > 0; dst += 2) {
    unsigned int b = static_cast<unsigned int>(address >> (8 * i)) & 0xff;
    plain::put_hex2(dst, b);
    check_sum += b;
  }
  for (const oxl_byte *src = data; src < end; src++, dst += 2) {
    plain::put_hex2(dst, *src);
    check_sum += *src;
  }
  // The count is known only now, so its two places were left open. Two address bytes and 16 data
  // bytes make 36 digits, hence 36 / 2 + 1 = 19, written as 13; the 1 is the checksum byte.
  unsigned int count = static_cast<unsigned int>(dst - buffer - 4) / 2 + 1;
  plain::put_hex2(buffer + 2, count);
  check_sum += count;
  plain::put_hex2(dst, 255 - (check_sum & 0xff));
  dst += 2;
  *dst++ = '\r';
  *dst++ = '\n';
  oxl_size_type wrote = static_cast<oxl_size_type>(dst - buffer);
  return oxl_bwrite(buffer, wrote, abfd) == wrote;
}

bool write_text(oxl *abfd, const char *text, size_t len)
{
  return oxl_bwrite(text, len, abfd) == len;
}

// The symbol block of a symbolsrec file.
bool srec_write_symbols(oxl *abfd)
{
  unsigned int count = abfd->symcount;
  if (count == 0 || abfd->outsymbols == nullptr)
    return true;
  const char *file = abfd->filename != nullptr ? abfd->filename : "";
  if (!write_text(abfd, "$$ ", 3) || !write_text(abfd, file, strlen(file)) || !write_text(abfd, "\r\n", 2))
    return false;

  for (unsigned int i = 0; i < count; i++) {
    asymbol *s = abfd->outsymbols[i];
    // Local labels and debugging symbols are left out of the file.
    if (s == nullptr || oxl_is_local_label(abfd, s) || (s->flags & OXL_SYM_DEBUGGING) != 0)
      continue;
    const char *name = s->name != nullptr ? s->name : "";
    oxl_vma value = s->value;
    if (s->section != nullptr) {
      // A section of the output itself is its own output section.
      const asection *out = oxl_output_section(s->section) != nullptr ? oxl_output_section(s->section) : s->section;
      // Turns a section-relative value into a load address: value 4 in an input section placed at
      // offset 0x20 of an output section loaded at 0x1000 gives 0x1024.
      value += out->lma + (oxl_output_section(s->section) != nullptr ? oxl_output_offset(s->section) : 0);
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%016lx", static_cast<unsigned long>(value));
    const char *p = buf;
    // Drops leading zeros but keeps the last digit, so that a value of zero is written as "0".
    while (p[0] == '0' && p[1] != '\0')
      p++;
    std::string line = "  ";
    line += name;
    line += " $";
    line += p;
    line += "\r\n";
    if (!write_text(abfd, line.data(), line.size()))
      return false;
  }
  return write_text(abfd, "$$ \r\n", 5);
}

// The order of output is fixed: symbol block if wanted, S0 header, data records, end record. The
// symbols must come first because symbolsrec_object_p looks for "$$" at the start of the file.
bool internal_srec_write_object_contents(oxl *abfd, bool symbols)
{
  srec_data *tdata = tdata_of(abfd);
  if (symbols && !srec_write_symbols(abfd))
    return false;

  // The header carries the file name, cut to 40 characters.
  const char *file = abfd->filename != nullptr ? abfd->filename : "";
  size_t len = strlen(file);
  if (len > 40)
    len = 40;
  auto *name = reinterpret_cast<const oxl_byte *>(file);
  if (!srec_write_record(abfd, 0, 0, name, name + len))
    return false;

  unsigned int opb = oxl_octets_per_byte(abfd);
  for (plain::data_block *list = tdata->blocks.head; list != nullptr; list = list->next) {
    // Count, address, data and checksum must fit the count byte.
    if (_oxl_srec_len <= 0)
      _oxl_srec_len = 1;
    else if (_oxl_srec_len > static_cast<int>(MAXCHUNK - tdata->type - 2))
      _oxl_srec_len = static_cast<int>(MAXCHUNK - tdata->type - 2);

    oxl_vma address = list->where;
    const oxl_byte *location = list->data;
    oxl_size_type written = 0;
    // Cuts the block into records: 40 bytes at a length of 16 become 16, 16 and 8. An empty block
    // yields no record.
    while (written < list->size) {
      oxl_size_type chunk = list->size - written;
      if (chunk > static_cast<oxl_size_type>(_oxl_srec_len))
        chunk = static_cast<oxl_size_type>(_oxl_srec_len);
      if (!srec_write_record(abfd, tdata->type, address, location, location + chunk))
        return false;
      written += chunk;
      // The address counts target bytes while location counts octets, so only the address is
      // divided by opb.
      address += chunk / opb;
      location += chunk;
    }
  }
  // Pairs the end record with the data type, so that both have the same address width: S1 with S9,
  // S2 with S8, S3 with S7.
  return srec_write_record(abfd, 10 - tdata->type, abfd->start_address, nullptr, nullptr);
}

bool srec_write_object_contents(oxl *abfd)
{
  return internal_srec_write_object_contents(abfd, false);
}
bool symbolsrec_write_object_contents(oxl *abfd)
{
  return internal_srec_write_object_contents(abfd, true);
}

// The extra entry is for the null pointer that srec_canonicalize_symtab puts at the end, needed
// even without symbols.
long srec_get_symtab_upper_bound(oxl *abfd)
{
  srec_data *tdata = tdata_of(abfd);
  long count = tdata != nullptr ? tdata->symcount : 0;
  return (count + 1) * static_cast<long>(sizeof(asymbol *));
}

// The asymbol array is built once and kept, so repeated calls hand out the same pointers. The
// caller's array needs room for symcount + 1 entries.
long srec_canonicalize_symtab(oxl *abfd, asymbol **alocation)
{
  srec_data *tdata = tdata_of(abfd);
  unsigned int symcount = tdata != nullptr ? tdata->symcount : 0;
  if (symcount > 0 && tdata->csymbols == nullptr) {
    auto *csymbols = static_cast<asymbol *>(oxl_alloc2(abfd, symcount, sizeof(asymbol)));
    if (csymbols == nullptr)
      return -1;
    asymbol *c = csymbols;
    for (srec_symbol *s = tdata->symbols; s != nullptr; s = s->next, c++) {
      c->owner = abfd;
      c->name = s->name;
      c->value = s->val;
      c->flags = OXL_SYM_GLOBAL;
      // Symbol lines give plain addresses, so the symbols belong to the absolute section and not
      // to a ".secN".
      c->section = oxl_abs_section_ptr;
      c->udata.p = nullptr;
    }
    tdata->csymbols = csymbols;
  }
  for (unsigned int i = 0; i < symcount; i++)
    alocation[i] = &tdata->csymbols[i];
  alocation[symcount] = nullptr;
  return symcount;
}

void srec_print_symbol(oxl *abfd, FILE *file, asymbol *symbol, oxl_print_symbol_type how)
{
  if (how == OXL_PRINT_SYMBOL_NAME) {
    fprintf(file, "%s", symbol->name);
    return;
  }
  oxl_print_symbol_vandf(abfd, file, symbol);
  fprintf(file, " %-5s %s", symbol->section->name, symbol->name);
}

void srec_get_symbol_info(oxl *, asymbol *symbol, symbol_info *ret)
{
  oxl_symbol_info(symbol, ret);
}

// The two flavours share all slots except the name, the recognizer and the object writer. Being
// constexpr, it lets the vectors below be built at compile time.
constexpr oxl_target make_srec_vec(const char *name, oxl_check_format_fn object_p, oxl_format_fn write)
{
  oxl_target t = oxl_target_defaults(name, OXL_FLAVOUR_SREC, OXL_ENDIAN_UNKNOWN);
  t.object_flags = 0x1bf;
  t.section_flags = 0x177;
  t.check_format[OXL_FORMAT_OBJECT] = object_p;
  t.set_format[OXL_FORMAT_OBJECT] = srec_mkobject;
  t.set_format[OXL_FORMAT_ARCHIVE] = _oxl_generic_mkarchive;
  t.write_contents[OXL_FORMAT_OBJECT] = write;
  t.write_contents[OXL_FORMAT_ARCHIVE] = _oxl_write_archive_contents;
  t.get_section_contents = srec_get_section_contents;
  t.get_symtab_upper_bound = srec_get_symtab_upper_bound;
  t.canonicalize_symtab = srec_canonicalize_symtab;
  t.print_symbol = srec_print_symbol;
  t.get_symbol_info = srec_get_symbol_info;
  t.is_local_label_name = oxl_generic_is_local_label_name;
  t.read_minisymbols = _oxl_generic_read_minisymbols;
  t.minisymbol_to_symbol = _oxl_generic_minisymbol_to_symbol;
  t.set_arch_mach = srec_set_arch_mach;
  t.set_section_contents = srec_set_section_contents;
  return t;
}

}  // namespace

// constinit guarantees that no code runs at startup to fill the vector, so it can be used during
// the initialization of other objects.
constinit const oxl_target srec_vec = make_srec_vec("srec", srec_object_p, srec_write_object_contents);
constinit const oxl_target symbolsrec_vec =
    make_srec_vec("symbolsrec", symbolsrec_object_p, symbolsrec_write_object_contents);
