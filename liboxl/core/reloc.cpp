// The relocation engine: reading and writing a relocated field by its size
// code, the overflow rules, and the routines that apply one relocation to
// section contents, plus the lookups and stub slots around relocations.
//
// All arithmetic is on unsigned 64-bit values (two's complement).  A field
// is read as x and rewritten as
//   (x & ~dst_mask) | (((x & src_mask) + value) & dst_mask)
// with value = (relocation >> rightshift) << bitpos.  Every offset taken
// from a relocation is checked against its section before the field is
// touched.

#include "oxl-internal.h"
#include "oxl-link.h"

#include <korvel/config.h>

#include <cstring>

namespace {

// Fields by the howto's size code, through the contents' checks; a field
// that is not inside reads as 0 and is not written.
bool read_reloc(const oxl_contents &c, oxl_size_type offset, const reloc_howto *howto, uint64_t *x)
{
  const unsigned int width = oxl_get_reloc_size(howto);
  // A howto without a field succeeds with 0, so callers need no special case for it.
  if (width == 0) {
    *x = 0;
    return true;
  }
  return c.get(offset, width, x);
}

bool write_reloc(oxl_contents &c, oxl_size_type offset, const reloc_howto *howto, uint64_t value)
{
  const unsigned int width = oxl_get_reloc_size(howto);
  return width == 0 || c.put(offset, width, value);
}

// The caller has already shifted the value into place, so negation here acts on the shifted value.
// With both masks 0xffff, x = 0x12340010 and relocation 0x20 give 0x12340030: the upper half is
// kept.
void apply_reloc(oxl_contents &c, oxl_size_type offset, const reloc_howto *howto, uint64_t relocation)
{
  uint64_t x;
  if (!read_reloc(c, offset, howto, &x))
    return;
  if (howto->negate)
    relocation = -relocation;
  x = (x & ~howto->dst_mask) | (((x & howto->src_mask) + relocation) & howto->dst_mask);
  write_reloc(c, offset, howto, x);
}

// The contents of an input section as relocation code sees them: as many
// bytes as the section has.
oxl_contents section_contents(oxl *abfd, asection *sec, void *data)
{
  return oxl_contents_of(abfd, data, oxl_get_section_limit(abfd, sec));
}

// Address of a section's output section (0 without one).
oxl_vma output_vma(const asection *sec)
{
  const asection *osec = oxl_output_section(sec);
  return osec != nullptr ? osec->vma : 0;
}

bool is_coff_other_than_intel(const oxl *abfd)
{
  return oxl_get_flavour(abfd) == OXL_FLAVOUR_COFF && strcmp(abfd->target->target_name, "coff-Intel-little") != 0 &&
         strcmp(abfd->target->target_name, "coff-Intel-big") != 0;
}

// The symbol of an entry, or null when the entry names none usable.
asymbol *entry_symbol(const reloc_entry *entry)
{
  // The section is checked as well because callers look at symbol->section at once.
  if (entry->sym_ptr_ptr == nullptr || *entry->sym_ptr_ptr == nullptr || (*entry->sym_ptr_ptr)->section == nullptr)
    return nullptr;
  return *entry->sym_ptr_ptr;
}

}  // namespace

const reloc_howto oxl_ctor_howto_32 = {
    0, 2, 32, 0, 0, OVERFLOW_DONT, 0, 0, 0, 1, 0xffffffff, 0xffffffff, nullptr, "VRT32",
};

// With zero masks, applying this howto changes no contents. Its size code 0 still means a one-byte
// field, so the range check wants one byte at the entry's address.
const reloc_howto oxl_empty_howto = {0, 0, 0, 0, 0, OVERFLOW_DONT, 0, 0, 0, 0, 0, 0, nullptr, "unused"};

// The size code is not a width and does not grow with it: 3 means no field at all and 5 means
// three bytes. An unknown code aborts.
unsigned int oxl_get_reloc_size(const reloc_howto *howto)
{
  switch (howto->size) {
  case 0:
    return 1;
  case 1:
    return 2;
  case 2:
    return 4;
  case 3:
    return 0;
  case 4:
    return 8;
  case 5:
    return 3;
  default:
    OXL_ABORT();
  }
}

reloc_status oxl_check_overflow(overflow_complaint how, unsigned int bitsize, unsigned int rightshift,
                                unsigned int addrsize, oxl_vma relocation)
{
  uint64_t fieldmask = N_ONES(bitsize);
  // The field's own reach is added to the address mask, so a 32-bit field shifted by 2 keeps bits
  // 32 and 33 even where addresses have 32 bits.
  uint64_t addrmask = N_ONES(addrsize) | (fieldmask << (rightshift & 63));
  uint64_t a = (relocation & addrmask) >> (rightshift & 63);
  uint64_t signmask;
  switch (how) {
  case OVERFLOW_DONT:
    return RELOC_STATUS_OK;
  case OVERFLOW_UNSIGNED:
    return (a & ~fieldmask) != 0 ? RELOC_STATUS_OVERFLOW : RELOC_STATUS_OK;
  case OVERFLOW_SIGNED:
    signmask = ~(fieldmask >> 1);
    break;
  case OVERFLOW_BITFIELD:
    signmask = ~fieldmask;
    break;
  default:
    OXL_ABORT();
  }
  // A bitfield accepts values that wrap around the address width.
  uint64_t ss = a & signmask;
  // The bits above the field must be all clear or all set up to the address width. With 16 bits,
  // no shift and 32-bit addresses, 0xffff8000 passes as signed, being -32768, while 0x8000
  // overflows; as a bitfield both pass.
  if (ss != 0 && ss != ((addrmask >> (rightshift & 63)) & signmask))
    return RELOC_STATUS_OVERFLOW;
  return RELOC_STATUS_OK;
}

bool oxl_reloc_offset_in_range(const reloc_howto *howto, oxl *abfd, asection *section, oxl_size_type octet)
{
  oxl_size_type limit = oxl_get_section_limit(abfd, section);
  oxl_size_type width = oxl_get_reloc_size(howto);
  // Testing octet first keeps the subtraction from wrapping. With limit 10 and width 4, octet 6
  // fits and octet 7 does not.
  return octet <= limit && width <= limit - octet;
}

// A null output_oxl means a final result, where the value goes into the contents. Otherwise the
// output stays relocatable and the entry itself is rewritten for its place in the output section,
// so the same entry must not be passed twice.
reloc_status oxl_perform_relocation(oxl *abfd, reloc_entry *entry, void *data, asection *input_section,
                                    oxl *output_oxl, char **error_message)
{
  asymbol *symbol = entry_symbol(entry);
  if (symbol == nullptr)
    return RELOC_STATUS_UNDEFINED;
  reloc_status flag = RELOC_STATUS_OK;
  // An undefined symbol does not stop the work: the field is still filled in, and the flag is
  // returned at the end.
  if (oxl_is_und_section(symbol->section) && (symbol->flags & OXL_SYM_WEAK) == 0 && output_oxl == nullptr)
    flag = RELOC_STATUS_UNDEFINED;

  const reloc_howto *howto = entry->howto;
  // The special function may do the whole job; only RELOC_STATUS_CONTINUE goes on to the generic
  // steps. It runs ahead of the range check, so the offset has not been checked when it is called.
  if (howto != nullptr && howto->special_function != nullptr) {
    reloc_status cont = howto->special_function(abfd, entry, symbol, data, input_section, output_oxl, error_message);
    if (cont != RELOC_STATUS_CONTINUE)
      return cont;
  }

  if (oxl_is_abs_section(symbol->section) && output_oxl != nullptr) {
    entry->address += oxl_output_offset(input_section);
    return RELOC_STATUS_OK;
  }
  if (howto == nullptr)
    return RELOC_STATUS_UNDEFINED;

  // Taken before entry->address moves to the output section below, because data is indexed by the
  // input section's own offsets.
  oxl_size_type octets = entry->address * oxl_octets_per_byte(abfd);
  if (!oxl_reloc_offset_in_range(howto, abfd, input_section, octets))
    return RELOC_STATUS_OUT_OF_RANGE;

  // The value of a common symbol is not an address, so it counts as 0.
  oxl_vma relocation = oxl_is_com_section(symbol->section) ? 0 : symbol->value;
  asection *target_output = oxl_output_section(symbol->section);
  // In relocatable output a value kept in the entry leaves out the output section's address; a
  // value stored in place includes it.
  oxl_vma output_base =
      ((output_oxl != nullptr && !howto->partial_inplace) || target_output == nullptr) ? 0 : target_output->vma;
  relocation += output_base + oxl_output_offset(symbol->section);
  relocation += entry->addend;

  // The place of the field is subtracted. Symbol 0x2000, addend -4, section at 0x1000 and address
  // 0x10 give 0xfec with pcrel_offset, 0xffc without. This needs the address from before it is
  // moved.
  if (howto->pc_relative) {
    relocation -= output_vma(input_section) + oxl_output_offset(input_section);
    if (howto->pcrel_offset)
      relocation -= entry->address;
  }

  if (output_oxl != nullptr) {
    if (!howto->partial_inplace) {
      // The whole value travels in the entry; the contents stay as they are.
      entry->addend = relocation;
      entry->address += oxl_output_offset(input_section);
      return flag;
    }
    entry->address += oxl_output_offset(input_section);
    if (is_coff_other_than_intel(abfd)) {
      // The addend was added above; it is taken out again and cleared in the entry, leaving only
      // the symbol's part to be added to the field.
      relocation -= entry->addend;
      entry->addend = 0;
    } else {
      entry->addend = relocation;
    }
  }

  // The check needs the unshifted value, since the shifts below lose bits. An undefined symbol
  // skips it, so that status is not replaced by an overflow.
  if (howto->complain_on_overflow != OVERFLOW_DONT && flag == RELOC_STATUS_OK)
    flag = oxl_check_overflow(static_cast<overflow_complaint>(howto->complain_on_overflow), howto->bitsize,
                              howto->rightshift, oxl_arch_bits_per_address(abfd), relocation);

  relocation >>= howto->rightshift;
  relocation <<= howto->bitpos;
  oxl_contents contents = section_contents(abfd, input_section, data);
  // The field is written even after an overflow; the status only reports it, and the caller
  // decides what to do.
  apply_reloc(contents, octets, howto, relocation);
  return flag;
}

// This is the relocatable case only, with abfd as its own output. Unlike oxl_perform_relocation,
// it takes a buffer that may begin partway into the section, at data_start_offset.
reloc_status oxl_install_relocation(oxl *abfd, reloc_entry *entry, void *data_start, oxl_vma data_start_offset,
                                    asection *input_section, char **error_message)
{
  asymbol *symbol = entry_symbol(entry);
  if (symbol == nullptr)
    return RELOC_STATUS_UNDEFINED;
  const reloc_howto *howto = entry->howto;
  if (howto != nullptr && howto->special_function != nullptr) {
    // The special function sees the section as if it began at data.
    void *data = static_cast<oxl_byte *>(data_start) - data_start_offset;
    reloc_status cont = howto->special_function(abfd, entry, symbol, data, input_section, abfd, error_message);
    if (cont != RELOC_STATUS_CONTINUE)
      return cont;
  }

  if (oxl_is_abs_section(symbol->section)) {
    entry->address += oxl_output_offset(input_section);
    return RELOC_STATUS_OK;
  }
  if (howto == nullptr)
    return RELOC_STATUS_UNDEFINED;

  oxl_size_type octets = entry->address * oxl_octets_per_byte(abfd);
  // The buffer begins at data_start_offset: a field before it is out of reach.
  if (!oxl_reloc_offset_in_range(howto, abfd, input_section, octets) || octets < data_start_offset)
    return RELOC_STATUS_OUT_OF_RANGE;

  oxl_vma relocation = oxl_is_com_section(symbol->section) ? 0 : symbol->value;
  oxl_vma output_base = howto->partial_inplace ? output_vma(symbol->section) : 0;
  relocation += output_base + oxl_output_offset(symbol->section);
  relocation += entry->addend;

  if (howto->pc_relative) {
    relocation -= output_vma(input_section) + oxl_output_offset(input_section);
    // The address is subtracted only for values stored in place, whereas oxl_perform_relocation
    // goes by pcrel_offset alone.
    if (howto->pcrel_offset && howto->partial_inplace)
      relocation -= entry->address;
  }

  if (!howto->partial_inplace) {
    entry->addend = relocation;
    entry->address += oxl_output_offset(input_section);
    return RELOC_STATUS_OK;
  }

  entry->address += oxl_output_offset(input_section);
  if (is_coff_other_than_intel(abfd)) {
    relocation -= entry->addend;
    // For coff-z8k the entry keeps its addend, though the addend has been taken out of the value.
    if (strcmp(abfd->target->target_name, "coff-z8k") != 0)
      entry->addend = 0;
  } else {
    entry->addend = relocation;
  }

  reloc_status flag = RELOC_STATUS_OK;
  if (howto->complain_on_overflow != OVERFLOW_DONT)
    flag = oxl_check_overflow(static_cast<overflow_complaint>(howto->complain_on_overflow), howto->bitsize,
                              howto->rightshift, oxl_arch_bits_per_address(abfd), relocation);

  relocation >>= howto->rightshift;
  relocation <<= howto->bitpos;
  // The buffer holds the section's bytes from data_start_offset on.
  const oxl_size_type limit = oxl_get_section_limit(abfd, input_section);
  // The checks above put data_start_offset at or below octets, and octets at or below the limit,
  // so neither subtraction wraps. With limit 0x100, start 0x40 and a field at 0x50, the window is
  // 0xc0 bytes and the field lies at 0x10 in it.
  oxl_contents window = oxl_contents_of(abfd, data_start, limit - data_start_offset);
  apply_reloc(window, octets - data_start_offset, howto, relocation);
  return flag;
}

reloc_status _oxl_relocate_contents(const reloc_howto *howto, oxl *abfd, oxl_vma relocation, oxl_contents contents,
                                    oxl_size_type offset)
{
  // Negation comes before the overflow check, so the check sees the value that is really added.
  // Here it also precedes the shifts, unlike in apply_reloc.
  if (howto->negate)
    relocation = -relocation;
  uint64_t x;
  if (!read_reloc(contents, offset, howto, &x))
    return RELOC_STATUS_OUT_OF_RANGE;
  reloc_status flag = RELOC_STATUS_OK;

  if (howto->complain_on_overflow != OVERFLOW_DONT) {
    const unsigned int rightshift = howto->rightshift;
    const unsigned int bitpos = howto->bitpos;
    uint64_t fieldmask = N_ONES(howto->bitsize);
    uint64_t signmask = ~fieldmask;
    uint64_t addrmask = N_ONES(oxl_arch_bits_per_address(abfd)) | (fieldmask << rightshift);
    uint64_t a = (relocation & addrmask) >> rightshift;
    // Here a is the new value and b the addend already in the field, both brought down to bit 0 so
    // they can be added and compared.
    uint64_t b = (x & howto->src_mask & addrmask) >> bitpos;
    // The address mask moves to the same scale as a; signmask is compared with it below.
    addrmask >>= rightshift;

    switch (howto->complain_on_overflow) {
    case OVERFLOW_SIGNED:
      signmask = ~(fieldmask >> 1);
      [[fallthrough]];
    case OVERFLOW_BITFIELD: {
      // Bitfields accept signed values and values that wrap the address.
      if ((a & signmask) != 0 && (a & signmask) != (addrmask & signmask))
        flag = RELOC_STATUS_OVERFLOW;
      // The addend held in the field is signed: extend it from the top
      // bit of the source mask.
      uint64_t ss = ((~howto->src_mask) >> 1) & howto->src_mask;
      ss >>= bitpos;
      // For a source mask of 0xffff, ss is 0x8000, and a stored 0xfffe becomes 0x7ffe and then -2.
      // An empty source mask gives ss = 0 and leaves b at 0.
      b = (b ^ ss) - ss;
      // In a signed 16-bit field, 0x7fff plus 1 gives 0x8000: the inputs agree in sign and the sum
      // does not, so bit 15 survives the masks and reports overflow.
      uint64_t sum = a + b;
      // Both inputs of one sign and the sum of the other.
      if (((~(a ^ b)) & (a ^ sum)) & signmask & addrmask)
        flag = RELOC_STATUS_OVERFLOW;
      break;
    }
    case OVERFLOW_UNSIGNED: {
      uint64_t sum = (a + b) & addrmask;
      // The inputs are tested too, because the masked sum can wrap. With a 16-bit field and 32-bit
      // addresses, 0xffffffff plus 1 sums to 0, but a alone already exceeds the field.
      if ((a | b | sum) & signmask)
        flag = RELOC_STATUS_OVERFLOW;
      break;
    }
    default:
      OXL_ABORT();
    }
  }

  relocation >>= howto->rightshift;
  relocation <<= howto->bitpos;
  x = (x & ~howto->dst_mask) | (((x & howto->src_mask) + relocation) & howto->dst_mask);
  write_reloc(contents, offset, howto, x);
  return flag;
}

// This works from plain numbers, with no reloc_entry or symbol: the caller has resolved value to
// its final address. The range check and the field access use octets, while the pc-relative part
// uses address as given.
reloc_status _oxl_final_link_relocate(const reloc_howto *howto, oxl *input_oxl, asection *input_section,
                                      oxl_byte *contents, oxl_vma address, oxl_vma value, oxl_vma addend)
{
  oxl_size_type octets = address * oxl_octets_per_byte(input_oxl);
  if (!oxl_reloc_offset_in_range(howto, input_oxl, input_section, octets))
    return RELOC_STATUS_OUT_OF_RANGE;
  oxl_vma relocation = value + addend;
  if (howto->pc_relative) {
    relocation -= output_vma(input_section) + oxl_output_offset(input_section);
    if (howto->pcrel_offset)
      relocation -= address;
  }
  return _oxl_relocate_contents(howto, input_oxl, relocation, section_contents(input_oxl, input_section, contents),
                                octets);
}

reloc_status _oxl_clear_contents(const reloc_howto *howto, oxl *input_oxl, asection *input_section, oxl_byte *buf,
                                 oxl_size_type off)
{
  oxl_contents contents = section_contents(input_oxl, input_section, buf);
  uint64_t x;
  if (!oxl_reloc_offset_in_range(howto, input_oxl, input_section, off) || !read_reloc(contents, off, howto, &x))
    return RELOC_STATUS_OUT_OF_RANGE;
  // Only the bits the relocation would write are cleared; neighbouring bits, such as an opcode
  // sharing the field, survive.
  x &= ~howto->dst_mask;
  // A zero in a range list would end it early: a cleared entry there
  // becomes 1, an empty range.
  if (strcmp(input_section->name, ".debug_ranges") == 0 && (howto->dst_mask & 1) != 0)
    x |= 1;
  write_reloc(contents, off, howto, x);
  return RELOC_STATUS_OK;
}

// ---- Lookups ------------------------------------------------------------------------------

reloc_howto *oxl_reloc_type_lookup(oxl *abfd, oxl_reloc_code_real code)
{
  return abfd->target->reloc_type_lookup(abfd, code);
}

reloc_howto *oxl_reloc_name_lookup(oxl *abfd, const char *name)
{
  return abfd->target->reloc_name_lookup(abfd, name);
}

reloc_howto *oxl_default_reloc_type_lookup(oxl *abfd, oxl_reloc_code_real code)
{
  // This default serves a single code, and only with 32-bit addresses; anything else trips the
  // assertion and yields null.
  if (code == OXL_RELOC_CTOR && oxl_arch_bits_per_address(abfd) == 32)
    return const_cast<reloc_howto *>(&oxl_ctor_howto_32);
  OXL_ASSERT(false);
  return nullptr;
}

void _oxl_generic_set_reloc(oxl *, asection *section, reloc_entry **relptr, unsigned int count)
{
  // The array is stored by pointer, not copied, so it must stay alive as long as the section
  // refers to it. The count has to change with it.
  oxl_section_link(section)->out_relocation = relptr;
  section->reloc_count = count;
}

bool _oxl_unrecognized_reloc(oxl *abfd, asection *section, unsigned int r_type)
{
  _oxl_error_handler("%pB: unrecognized relocation type %#x in section `%pA'", static_cast<void *>(abfd), r_type,
                     static_cast<void *>(section));
  _oxl_error_handler("is this version of the linker - %s - out of date ?", KORVEL_VERSION_TEXT);
  // The result is false in every case, so a caller can report the type and fail in one return
  // statement.
  oxl_set_error(oxl_error_bad_value);
  return false;
}

reloc_howto *_oxl_norelocs_oxl_reloc_type_lookup(oxl *, oxl_reloc_code_real)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

reloc_howto *_oxl_norelocs_oxl_reloc_name_lookup(oxl *, const char *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

long _oxl_nodynamic_canonicalize_dynamic_reloc(oxl *, reloc_entry **, asymbol **)
{
  // The -1 matches the failure value of oxl_canonicalize_reloc, so callers test both alike.
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}

// ---- Link-time slots of targets that relocate generically ----------------------------------------

bool oxl_generic_relax_section(oxl *, asection *, oxl_link_info *info, bool *again)
{
  if (oxl_link_relocatable(info))
    oxl_link_einfo(info, "%P%F: --relax and -r may not be used together\n");
  *again = false;
  // The section is left as it was, and again is false so that no further relaxation pass is asked
  // for.
  return true;
}

bool oxl_generic_gc_sections(oxl *, oxl_link_info *)
{
  // Nothing is collected, and success lets the link go on with its sections kept.
  return true;
}
bool oxl_generic_merge_sections(oxl *, oxl_link_info *)
{
  return true;
}

bool oxl_generic_lookup_section_flags(oxl_link_info *, flag_info *flaginfo, asection *)
{
  // A null flaginfo asks for no flags, so there is nothing to refuse; any real request fails.
  if (flaginfo == nullptr)
    return true;
  _oxl_error_handler("INPUT_SECTION_FLAGS are not supported");
  return false;
}
