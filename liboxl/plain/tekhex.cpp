// Tektronix extended hex: records
//
//   %<LL><T><SS><data>
//
// LL the number of characters after the "%" (itself included) up to the
// end of the data, T the type, SS a checksum over the characters of LL, T
// and the data, each counted by its value in sum_block.  In the data a
// value is a digit n (0 meaning 16) and n hex digits; a name is a digit n
// (0 meaning 16) and n characters.  Type 6 is data: an address value and
// two digits per byte.  Type 3 names a section and lists items: "1" and
// two values give its start and end; "0"-"4" (global) and "6"-"8" (local)
// add a symbol (name and address): 2/6 absolute, 3/7 code, 4/8 data, 0
// plain.  Other types are ignored.
//
// Bytes read are kept in chunks of 8 KiB of address space, with a flag
// per 32-byte block that holds a stored byte; zero bytes are never stored,
// since chunks start as zeros.  Written, every flagged block becomes one
// data record.

#include "plain.h"

#include <cstring>

namespace {

constexpr oxl_vma CHUNK_MASK = 0x1fff;
constexpr unsigned int CHUNK_SPAN = 32;
// Longest record data, with room for a terminating NUL.
constexpr unsigned int MAXCHUNK = 0xff;

// The value of each character in the record checksum.
struct sum_table {
  unsigned char v[256];
  constexpr unsigned char operator[](char c) const { return v[static_cast<unsigned char>(c)]; }
  constexpr void set(char c, int value) { v[static_cast<unsigned char>(c)] = static_cast<unsigned char>(value); }
};
constexpr sum_table make_sum_block()
{
  sum_table t{};
  for (int i = 0; i < 10; i++)
    t.set(static_cast<char>('0' + i), i);
  for (int i = 0; i < 26; i++) {
    t.set(static_cast<char>('A' + i), 10 + i);
    t.set(static_cast<char>('a' + i), 40 + i);
  }
  t.set('$', 36);
  t.set('%', 37);
  t.set('.', 38);
  t.set('_', 39);
  return t;
}
constexpr sum_table sum_block = make_sum_block();
static_assert(sum_block['z'] == 65 && sum_block['Z'] == 35 && sum_block['#'] == 0);

struct tekhex_chunk {
  tekhex_chunk *next;
  oxl_vma vma;  // a multiple of 8 KiB
  oxl_byte chunk_data[CHUNK_MASK + 1];
  unsigned char chunk_init[(CHUNK_MASK + 1 + CHUNK_SPAN - 1) / CHUNK_SPAN];
};

struct tekhex_symbol {
  asymbol symbol;
  tekhex_symbol *prev;
};

struct tekhex_data {
  tekhex_chunk *data;      // newest first
  tekhex_chunk *last;      // the chunk found last
  tekhex_symbol *symbols;  // newest first
  unsigned int symcount;
};

tekhex_data *tdata_of(oxl *abfd)
{
  return static_cast<tekhex_data *>(abfd->format_data);
}

bool tekhex_mkobject(oxl *abfd)
{
  auto *tdata = static_cast<tekhex_data *>(oxl_zalloc(abfd, sizeof(tekhex_data)));
  if (tdata == nullptr)
    return false;
  abfd->format_data = tdata;
  return true;
}

// value: <n> then n hex digits (n 0 meaning 16).
bool getvalue(char **srcp, oxl_vma *valuep, const char *endp)
{
  char *src = *srcp;
  if (src >= endp || !ISXDIGIT(*src))
    return false;
  unsigned int len = hex_value(*src++);
  if (len == 0)
    len = 16;
  oxl_vma value = 0;
  for (; len > 0; len--) {
    if (src >= endp || !ISXDIGIT(*src))
      return false;
    value = value << 4 | hex_value(*src++);
  }
  *srcp = src;
  *valuep = value;
  return true;
}

// name: <n> then n characters (n 0 meaning 16), copied to dstp with a NUL.
bool getsym(char *dstp, char **srcp, unsigned int *lenp, const char *endp)
{
  char *src = *srcp;
  if (src >= endp || !ISXDIGIT(*src))
    return false;
  unsigned int len = hex_value(*src++);
  if (len == 0)
    len = 16;
  unsigned int i;
  for (i = 0; i < len && src < endp; i++)
    dstp[i] = *src++;
  dstp[i] = '\0';
  *srcp = src;
  *lenp = len;
  return i == len;
}

tekhex_chunk *find_chunk(oxl *abfd, oxl_vma vma, bool create)
{
  tekhex_data *tdata = tdata_of(abfd);
  vma &= ~CHUNK_MASK;
  // Records mostly run on in the same chunk.
  if (tdata->last != nullptr && tdata->last->vma == vma)
    return tdata->last;
  tekhex_chunk *d = tdata->data;
  while (d != nullptr && d->vma != vma)
    d = d->next;
  if (d == nullptr && create) {
    d = static_cast<tekhex_chunk *>(oxl_zalloc(abfd, sizeof(tekhex_chunk)));
    if (d == nullptr)
      return nullptr;
    d->next = tdata->data;
    d->vma = vma;
    tdata->data = d;
  }
  if (d != nullptr)
    tdata->last = d;
  return d;
}

bool insert_byte(oxl *abfd, oxl_byte value, oxl_vma addr)
{
  if (value == 0)
    return true;
  tekhex_chunk *d = find_chunk(abfd, addr, true);
  if (d == nullptr)
    return false;
  d->chunk_data[addr & CHUNK_MASK] = value;
  d->chunk_init[(addr & CHUNK_MASK) / CHUNK_SPAN] = 1;
  return true;
}

char *copy_name(oxl *abfd, const char *name, unsigned int len)
{
  auto *n = static_cast<char *>(oxl_alloc(abfd, len + 1));
  if (n != nullptr)
    memcpy(n, name, len + 1);
  return n;
}

// The handler of one record; src_end is where its data end.
bool first_phase(oxl *abfd, int type, char *src, char *src_end)
{
  char sym[17];
  unsigned int len;

  switch (type) {
  case '6': {
    oxl_vma addr;
    if (!getvalue(&src, &addr, src_end))
      return false;
    while (*src != '\0' && src < src_end - 1) {
      if (!ISXDIGIT(src[0]) || !ISXDIGIT(src[1]))
        return false;
      if (!insert_byte(abfd, static_cast<oxl_byte>(plain::hex2(src)), addr))
        return false;
      src += 2;
      addr++;
    }
    return true;
  }

  case '3': {
    if (!getsym(sym, &src, &len, src_end))
      return false;
    asection *section = oxl_get_section_by_name(abfd, sym);
    if (section == nullptr) {
      char *n = copy_name(abfd, sym, len);
      if (n == nullptr)
        return false;
      // The names of the pseudo sections give those sections.
      section = oxl_make_section_old_way(abfd, n);
      if (section == nullptr)
        return false;
    }
    // The pseudo sections are shared by all handles: a file never changes
    // them.
    const bool shared = oxl_is_const_section(section);
    asection *alt_section = nullptr;
    while (src < src_end && *src != '\0') {
      char item = *src++;
      switch (item) {
      case '1': {
        oxl_vma low, high;
        if (!getvalue(&src, &low, src_end) || !getvalue(&src, &high, src_end) || shared)
          return false;
        section->vma = low;
        section->size = high < low ? 0 : high - low;
        if (static_cast<int32_t>(static_cast<uint32_t>(section->size)) < 0)
          return false;
        section->flags = OXL_SEC_HAS_CONTENTS | OXL_SEC_LOAD | OXL_SEC_ALLOC;
        break;
      }
      case '0':
      case '2':
      case '3':
      case '4':
      case '6':
      case '7':
      case '8': {
        auto *new_symbol = static_cast<tekhex_symbol *>(oxl_zalloc(abfd, sizeof(tekhex_symbol)));
        if (new_symbol == nullptr)
          return false;
        tekhex_data *tdata = tdata_of(abfd);
        new_symbol->symbol.owner = abfd;
        abfd->flags |= OXL_FILE_HAS_SYMS;
        tdata->symcount++;
        new_symbol->prev = tdata->symbols;
        tdata->symbols = new_symbol;
        if (!getsym(sym, &src, &len, src_end))
          return false;
        new_symbol->symbol.name = copy_name(abfd, sym, len);
        if (new_symbol->symbol.name == nullptr)
          return false;
        new_symbol->symbol.section = section;
        new_symbol->symbol.flags = item <= '4' ? OXL_SYM_GLOBAL : OXL_SYM_LOCAL;

        // A section holds code or data; a symbol of the other kind goes
        // to a second section of the same name.
        flagword want = 0;
        flagword other = 0;
        if (item == '2' || item == '6') {
          new_symbol->symbol.section = oxl_abs_section_ptr;
        } else if (item == '3' || item == '7') {
          want = OXL_SEC_CODE;
          other = OXL_SEC_DATA;
        } else if (item == '4' || item == '8') {
          want = OXL_SEC_DATA;
          other = OXL_SEC_CODE;
        }
        if (want != 0 && !shared) {
          if ((section->flags & other) == 0) {
            section->flags |= want;
          } else {
            if (alt_section == nullptr)
              alt_section = oxl_get_next_section_by_name(nullptr, section);
            if (alt_section == nullptr) {
              alt_section = oxl_make_section_anyway_with_flags(
                  abfd, section->name, (section->flags & ~(OXL_SEC_CODE | OXL_SEC_DATA)) | want);
              if (alt_section == nullptr)
                return false;
              // Its symbols' values are taken relative to the record's
              // section, so it starts where that one does.
              alt_section->vma = section->vma;
              alt_section->lma = section->lma;
            }
            new_symbol->symbol.section = alt_section;
          }
        }
        oxl_vma val;
        if (!getvalue(&src, &val, src_end))
          return false;
        new_symbol->symbol.value = val - section->vma;
        break;
      }
      default:
        return false;
      }
    }
    return true;
  }

  default:
    // Other record types are ignored.
    return true;
  }
}

// Hands every record of the file to first_phase.
bool pass_over(oxl *abfd)
{
  if (oxl_seek(abfd, 0, SEEK_SET) != 0)
    return false;
  for (;;) {
    char src[MAXCHUNK];
    // To the next "%"; the end of the file ends the pass.
    bool is_eof;
    do
      is_eof = !plain::read_chars(abfd, src, 1);
    while (!is_eof && src[0] != '%');
    if (is_eof)
      return true;

    // Length, type and checksum.
    if (!plain::read_chars(abfd, src, 5))
      return false;
    char type = src[2];
    if (!ISXDIGIT(src[0]) || !ISXDIGIT(src[1]))
      return true;                                      // the rest is not records
    unsigned int chars_on_line = plain::hex2(src) - 5;  // below 5 wraps
    if (chars_on_line >= MAXCHUNK)
      return false;
    if (!plain::read_chars(abfd, src, chars_on_line))
      return false;
    src[chars_on_line] = '\0';
    if (!first_phase(abfd, type, src, src + chars_on_line))
      return false;
  }
}

const oxl_target *tekhex_object_p(oxl *abfd)
{
  char b[4];
  if (oxl_seek(abfd, 0, SEEK_SET) != 0 || !plain::read_chars(abfd, b, 4))
    return nullptr;
  if (b[0] != '%' || !plain::all_hex(b + 1, 3)) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }

  void *tdata_save = abfd->format_data;
  if (!tekhex_mkobject(abfd) || !pass_over(abfd)) {
    if (abfd->format_data != nullptr && abfd->format_data != tdata_save)
      oxl_release(abfd, abfd->format_data);
    abfd->format_data = tdata_save;
    // A file that is not whole records is simply not of this format.
    oxl_error_type err = oxl_get_error();
    if (err != oxl_error_system_call && err != oxl_error_no_memory)
      oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  abfd->symcount = tdata_of(abfd)->symcount;
  return abfd->target;
}

// Moves count bytes between location and the chunks, from the section's
// address plus offset on.
bool move_section_contents(oxl *abfd, asection *section, void *locationp, file_ptr offset, oxl_size_type count,
                           bool get)
{
  auto *location = static_cast<oxl_byte *>(locationp);
  oxl_vma prev_number = 1;  // no chunk base has this value
  tekhex_chunk *d = nullptr;
  for (oxl_vma addr = section->vma + static_cast<oxl_vma>(offset); count != 0; count--, addr++, location++) {
    oxl_vma chunk_number = addr & ~CHUNK_MASK;
    oxl_vma low_bits = addr & CHUNK_MASK;
    bool must_write = !get && *location != 0;
    if (chunk_number != prev_number || (d == nullptr && must_write)) {
      d = find_chunk(abfd, chunk_number, must_write);
      if (d == nullptr && must_write)
        return false;
      prev_number = chunk_number;
    }
    if (get) {
      *location = d != nullptr ? d->chunk_data[low_bits] : 0;
    } else if (must_write) {
      d->chunk_data[low_bits] = *location;
      d->chunk_init[low_bits / CHUNK_SPAN] = 1;
    }
  }
  return true;
}

bool tekhex_get_section_contents(oxl *abfd, asection *section, void *location, file_ptr offset, oxl_size_type count)
{
  if ((section->flags & (OXL_SEC_LOAD | OXL_SEC_ALLOC)) == 0) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  return move_section_contents(abfd, section, location, offset, count, true);
}

bool tekhex_set_section_contents(oxl *abfd, asection *section, const void *location, file_ptr offset,
                                 oxl_size_type count)
{
  if ((section->flags & (OXL_SEC_LOAD | OXL_SEC_ALLOC)) == 0) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  return move_section_contents(abfd, section, const_cast<void *>(location), offset, count, false);
}

bool tekhex_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long mach)
{
  if (arch == OXL_ARCH_UNKNOWN) {
    abfd->arch_info = &oxl_default_arch_struct;
    return true;
  }
  return oxl_default_set_arch_mach(abfd, arch, mach);
}

// Values are written with at most 8 digits; wider ones are refused
// (sign-extended 32-bit values are taken as their low 32 bits).
bool fits(oxl_vma value)
{
  return value <= 0xffffffff || value >= 0xffffffff80000000;
}

// The number of significant digits, then the digits of the low 32 bits.
void writevalue(char **dst, oxl_vma value)
{
  char *p = *dst;
  int len = 8;
  int shift = 28;
  for (; shift != 0; shift -= 4, len--)
    if ((value >> shift) & 0xf)
      break;
  *p++ = plain::upper_digits[len & 0xf];
  for (; len != 0; len--, shift -= 4)
    *p++ = plain::upper_digits[(value >> shift) & 0xf];
  *dst = p;
}

// No name is "$"; 16 or more characters are cut to 16 (length digit 0).
void writesym(char **dst, const char *sym)
{
  char *p = *dst;
  size_t len = sym != nullptr ? strlen(sym) : 0;
  if (len >= 16) {
    *p++ = '0';
    len = 16;
  } else if (len == 0) {
    *p++ = '1';
    sym = "$";
    len = 1;
  } else {
    *p++ = plain::upper_digits[len];
  }
  while (len-- != 0)
    *p++ = *sym++;
  *dst = p;
}

// One record of the given type with the data from start to end; the byte
// at end becomes the line feed.
bool out(oxl *abfd, char type, char *start, char *end)
{
  char front[6];
  front[0] = '%';
  plain::put_hex2(front + 1, static_cast<unsigned int>(end - start + 5));
  front[3] = type;
  unsigned int sum = 0;
  for (const char *s = start; s < end; s++)
    sum += sum_block[*s];
  sum += sum_block[front[1]];
  sum += sum_block[front[2]];
  sum += sum_block[front[3]];
  plain::put_hex2(front + 4, sum & 0xff);
  if (oxl_bwrite(front, 6, abfd) != 6)
    return false;
  end[0] = '\n';
  oxl_size_type wrote = static_cast<oxl_size_type>(end - start + 1);
  return oxl_bwrite(start, wrote, abfd) == wrote;
}

bool refuse_value()
{
  oxl_set_error(oxl_error_bad_value);
  return false;
}

bool tekhex_write_object_contents(oxl *abfd)
{
  tekhex_data *tdata = tdata_of(abfd);
  char buffer[100];

  // The data, one record per 32-byte block holding stored bytes.
  for (tekhex_chunk *d = tdata->data; d != nullptr; d = d->next) {
    for (unsigned int addr = 0; addr < CHUNK_MASK + 1; addr += CHUNK_SPAN) {
      if (!d->chunk_init[addr / CHUNK_SPAN])
        continue;
      if (!fits(d->vma + addr))
        return refuse_value();
      char *dst = buffer;
      writevalue(&dst, d->vma + addr);
      for (unsigned int low = 0; low < CHUNK_SPAN; low++, dst += 2)
        plain::put_hex2(dst, d->chunk_data[addr + low]);
      if (!out(abfd, '6', buffer, dst))
        return false;
    }
  }

  // The sections with their ranges.
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if (!fits(s->vma) || !fits(s->vma + s->size))
      return refuse_value();
    char *dst = buffer;
    writesym(&dst, s->name);
    *dst++ = '1';
    writevalue(&dst, s->vma);
    writevalue(&dst, s->vma + s->size);
    if (!out(abfd, '3', buffer, dst))
      return false;
  }

  // The symbols, by class; debugging symbols ('?') are left out.
  if (abfd->outsymbols != nullptr) {
    for (asymbol **p = abfd->outsymbols; *p != nullptr; p++) {
      asymbol *sym = *p;
      char section_code = static_cast<char>(oxl_decode_symclass(sym));
      if (section_code == '?')
        continue;
      if (section_code == 'C' || section_code == 'U') {
        oxl_set_error(oxl_error_wrong_format);
        return false;
      }
      oxl_vma value = sym->value + (sym->section != nullptr ? sym->section->vma : 0);
      if (!fits(value))
        return refuse_value();
      char *dst = buffer;
      writesym(&dst, sym->section != nullptr ? sym->section->name : nullptr);
      switch (section_code) {
      case 'A':
        *dst++ = '2';
        break;
      case 'a':
        *dst++ = '6';
        break;
      case 'D':
      case 'B':
      case 'O':
        *dst++ = '4';
        break;
      case 'd':
      case 'b':
      case 'o':
        *dst++ = '8';
        break;
      case 'T':
        *dst++ = '3';
        break;
      case 't':
        *dst++ = '7';
        break;
      case 'w':
      case 'v':
        // Undefined, as 'U'.
        oxl_set_error(oxl_error_wrong_format);
        return false;
      default:
        // Other classes: a plain global item, or for a local symbol the
        // local code or data item by its section.
        if (sym->flags & OXL_SYM_LOCAL)
          *dst++ = (sym->section != nullptr && (sym->section->flags & OXL_SEC_CODE)) ? '7' : '8';
        else
          *dst++ = '0';
        break;
      }
      writesym(&dst, sym->name);
      writevalue(&dst, value);
      if (!out(abfd, '3', buffer, dst))
        return false;
    }
  }

  static const char terminator[] = "%0781010\n";
  return oxl_bwrite(terminator, 9, abfd) == 9;
}

long tekhex_get_symtab_upper_bound(oxl *abfd)
{
  tekhex_data *tdata = tdata_of(abfd);
  long count = tdata != nullptr ? tdata->symcount : 0;
  return (count + 1) * static_cast<long>(sizeof(asymbol *));
}

long tekhex_canonicalize_symtab(oxl *abfd, asymbol **table)
{
  tekhex_data *tdata = tdata_of(abfd);
  if (tdata == nullptr) {
    table[0] = nullptr;
    return 0;
  }
  unsigned int c = tdata->symcount;
  table[c] = nullptr;
  for (tekhex_symbol *p = tdata->symbols; p != nullptr && c > 0; p = p->prev)
    table[--c] = &p->symbol;
  return tdata->symcount;
}

asymbol *tekhex_make_empty_symbol(oxl *abfd)
{
  auto *n = static_cast<tekhex_symbol *>(oxl_zalloc(abfd, sizeof(tekhex_symbol)));
  if (n == nullptr)
    return nullptr;
  n->symbol.owner = abfd;
  return &n->symbol;
}

void tekhex_print_symbol(oxl *abfd, FILE *file, asymbol *symbol, oxl_print_symbol_type how)
{
  switch (how) {
  case OXL_PRINT_SYMBOL_NAME:
    fprintf(file, "%s", symbol->name);
    break;
  case OXL_PRINT_SYMBOL_MORE:
    break;
  case OXL_PRINT_SYMBOL_ALL:
    oxl_print_symbol_vandf(abfd, file, symbol);
    fprintf(file, " %-5s %s", symbol->section->name, symbol->name);
    break;
  }
}

void tekhex_get_symbol_info(oxl *, asymbol *symbol, symbol_info *ret)
{
  oxl_symbol_info(symbol, ret);
}

constexpr oxl_target make_tekhex_vec()
{
  oxl_target t = oxl_target_defaults("tekhex", OXL_FLAVOUR_TEKHEX, OXL_ENDIAN_UNKNOWN);
  t.object_flags = 0x1bf;
  t.section_flags = 0x177;
  t.check_format[OXL_FORMAT_OBJECT] = tekhex_object_p;
  t.set_format[OXL_FORMAT_OBJECT] = tekhex_mkobject;
  t.set_format[OXL_FORMAT_ARCHIVE] = _oxl_generic_mkarchive;
  t.write_contents[OXL_FORMAT_OBJECT] = tekhex_write_object_contents;
  t.write_contents[OXL_FORMAT_ARCHIVE] = _oxl_write_archive_contents;
  t.get_section_contents = tekhex_get_section_contents;
  t.get_symtab_upper_bound = tekhex_get_symtab_upper_bound;
  t.canonicalize_symtab = tekhex_canonicalize_symtab;
  t.make_empty_symbol = tekhex_make_empty_symbol;
  t.print_symbol = tekhex_print_symbol;
  t.get_symbol_info = tekhex_get_symbol_info;
  t.is_local_label_name = oxl_generic_is_local_label_name;
  t.read_minisymbols = _oxl_generic_read_minisymbols;
  t.minisymbol_to_symbol = _oxl_generic_minisymbol_to_symbol;
  t.set_arch_mach = tekhex_set_arch_mach;
  t.set_section_contents = tekhex_set_section_contents;
  return t;
}

}  // namespace

constinit const oxl_target tekhex_vec = make_tekhex_vec();
