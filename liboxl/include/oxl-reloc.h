// The generic relocation records and the relocation engine: one
// relocation as a format reads it (reloc_entry), the constant descriptor
// of a relocation type (reloc_howto), the format-independent relocation
// codes, and the routines that apply relocations to section contents.
//
// A howto describes a field: its width (size code), the bits of it that
// hold an addend (source mask) and the bits that are replaced (destination
// mask), how the value is shifted into place, and the overflow rule.  The
// value placed is symbol + addend, less the field's own address for
// pc-relative types.  Relocation results are reloc_status values; the
// engine never sets the library error for them.
#ifndef OXL_RELOC_H
#define OXL_RELOC_H

#include "oxl.h"

#include <bit>
#include <cstring>

// Section contents as relocation code and the writers reach them: the
// bytes, how many there are and the byte order of their fields.  Every
// field is read or written by its offset and width (1 to 8 bytes); one that
// does not lie wholly inside is refused and nothing is touched, so no
// relocation, stub or table write can run past its section.
struct oxl_contents {
  oxl_byte *data = nullptr;
  oxl_size_type size = 0;
  bool big_endian = false;

  bool holds(oxl_size_type offset, oxl_size_type width) const { return offset <= size && width <= size - offset; }

  // The field's value; false (and 0) when it is not inside.
  bool get(oxl_size_type offset, unsigned int width, uint64_t *value) const
  {
    *value = 0;
    if (width == 0 || width > 8 || !holds(offset, width))
      return false;
    const oxl_byte *p = data + offset;
    switch (width) {
    case 1:
      *value = *p;
      return true;
    case 2:
      *value = load<uint16_t>(p);
      return true;
    case 4:
      *value = load<uint32_t>(p);
      return true;
    case 8:
      *value = load<uint64_t>(p);
      return true;
    default:
      for (unsigned int i = 0; i < width; i++)
        *value = *value << 8 | p[big_endian ? i : width - 1 - i];
      return true;
    }
  }

  // Stores the value's low width bytes; false when the field is not inside.
  bool put(oxl_size_type offset, unsigned int width, uint64_t value)
  {
    if (width == 0 || width > 8 || !holds(offset, width))
      return false;
    oxl_byte *p = data + offset;
    switch (width) {
    case 1:
      *p = static_cast<oxl_byte>(value);
      return true;
    case 2:
      store(p, static_cast<uint16_t>(value));
      return true;
    case 4:
      store(p, static_cast<uint32_t>(value));
      return true;
    case 8:
      store(p, value);
      return true;
    default:
      for (unsigned int i = 0; i < width; i++, value >>= 8)
        p[big_endian ? width - 1 - i : i] = static_cast<oxl_byte>(value);
      return true;
    }
  }

  // Whole fields of 2, 4 and 8 bytes (nearly every relocation's) move as
  // one word, swapped when their order is not the host's.
  template <typename T>
  T in_field_order(T v) const
  {
    if (big_endian == (std::endian::native == std::endian::big))
      return v;
    if constexpr (sizeof(T) == 2)
      return __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4)
      return __builtin_bswap32(v);
    else
      return __builtin_bswap64(v);
  }

  template <typename T>
  T load(const oxl_byte *p) const
  {
    T v;
    memcpy(&v, p, sizeof v);
    return in_field_order(v);
  }

  template <typename T>
  void store(oxl_byte *p, T v) const
  {
    v = in_field_order(v);
    memcpy(p, &v, sizeof v);
  }

  // Copies len bytes in; false when they do not fit.
  bool copy_in(oxl_size_type offset, const void *bytes, oxl_size_type len)
  {
    if (!holds(offset, len))
      return false;
    if (len != 0)
      memcpy(data + offset, bytes, static_cast<size_t>(len));
    return true;
  }
};

// The contents of size bytes at data, in a handle's data byte order.
inline oxl_contents oxl_contents_of(const oxl *abfd, void *data, oxl_size_type size)
{
  return {static_cast<oxl_byte *>(data), data != nullptr ? size : 0, oxl_big_endian(abfd)};
}

// The mask of the n lowest bits; n = 0 and n = 64 both give all ones.
constexpr uint64_t N_ONES(unsigned int n)
{
  return ((uint64_t{1} << ((n - 1) & 63)) * 2 - 2) | 1;
}
static_assert(N_ONES(0) == ~uint64_t{0} && N_ONES(64) == ~uint64_t{0} && N_ONES(1) == 1 && N_ONES(8) == 0xff);

enum overflow_complaint {
  OVERFLOW_DONT = 0,
  OVERFLOW_BITFIELD = 1,
  OVERFLOW_SIGNED = 2,
  OVERFLOW_UNSIGNED = 3,
};

// Value 7 is produced by no code here; the contents reader reports it as
// an unrecognised result.
enum reloc_status {
  RELOC_STATUS_OK = 2,
  RELOC_STATUS_OVERFLOW = 3,
  RELOC_STATUS_OUT_OF_RANGE = 4,
  RELOC_STATUS_CONTINUE = 5,
  RELOC_STATUS_NOT_SUPPORTED = 6,
  RELOC_STATUS_UNDEFINED = 8,
  RELOC_STATUS_DANGEROUS = 9,
};

struct reloc_entry {
  asymbol **sym_ptr_ptr;  // a slot of a symbol array the entry does not own
  oxl_size_type address;  // offset of the field in its section
  oxl_vma addend;
  reloc_howto *howto;  // null for a type the format does not know
};

struct reloc_howto {
  unsigned int type;
  unsigned int size : 3;  // size code: 0 one byte, 1 two, 2 four, 3 none, 4 eight, 5 three
  unsigned int bitsize : 7;
  unsigned int rightshift : 6;
  unsigned int bitpos : 6;
  unsigned int complain_on_overflow : 2;
  unsigned int negate : 1;
  unsigned int pc_relative : 1;
  unsigned int partial_inplace : 1;
  unsigned int pcrel_offset : 1;
  uint64_t src_mask;
  uint64_t dst_mask;
  reloc_status (*special_function)(oxl *abfd, reloc_entry *entry, asymbol *symbol, void *data, asection *input_section,
                                   oxl *output_oxl, char **error_message);
  const char *name;
};

// ---- Relocation codes ------------------------------------------------------------

// The value of a code is its index in the name table (0 to 2358).  Codes of
// processor families this system never uses have names but no enumerators.
enum oxl_reloc_code_real : int {
  OXL_RELOC_UNINITIALIZED = 0,
#define OXL_RELOC_CODE(name, value) name = value,
#define OXL_RELOC_GROUP(family, first, last)
#include "oxl-reloc-codes.def"
#undef OXL_RELOC_CODE
#undef OXL_RELOC_GROUP
  OXL_RELOC_UNUSED = 2358,  // end marker
};

// The code's name, or null above the end marker.
const char *oxl_get_reloc_code_name(oxl_reloc_code_real code);

// ---- The two howtos of the engine --------------------------------------------------

// Constructor-set elements on 32-bit architectures ("VRT32").
extern const reloc_howto oxl_ctor_howto_32;
// Every field zero ("unused"); neutralised relocations get it.
extern const reloc_howto oxl_empty_howto;

// ---- Fields and overflow -------------------------------------------------------------

// Field width in bytes of a howto's size code.
unsigned int oxl_get_reloc_size(const reloc_howto *howto);
reloc_status oxl_check_overflow(overflow_complaint how, unsigned int bitsize, unsigned int rightshift,
                                unsigned int addrsize, oxl_vma relocation);
// True when a field of the howto's width at octet offset fits the section.
bool oxl_reloc_offset_in_range(const reloc_howto *howto, oxl *abfd, asection *section, oxl_size_type octet);

// ---- Applying relocations ----------------------------------------------------------------

// Relocate a section image (output_oxl null) or prepare an entry for a
// relocatable link (output_oxl given).
reloc_status oxl_perform_relocation(oxl *abfd, reloc_entry *entry, void *data, asection *input_section,
                                    oxl *output_oxl, char **error_message);
// The same computation for an object being written: data_start holds the
// section's bytes from data_start_offset on.
reloc_status oxl_install_relocation(oxl *abfd, reloc_entry *entry, void *data_start, oxl_vma data_start_offset,
                                    asection *input_section, char **error_message);
// Put value into the howto's field at offset of the contents, with its
// overflow rule; a field that does not fit is out of range, untouched.
reloc_status _oxl_relocate_contents(const reloc_howto *howto, oxl *abfd, oxl_vma value, oxl_contents contents,
                                    oxl_size_type offset);
// The same at address of an input section whose contents (of the
// section's size) are given.
reloc_status _oxl_final_link_relocate(const reloc_howto *howto, oxl *input_oxl, asection *input_section,
                                      oxl_byte *contents, oxl_vma address, oxl_vma value, oxl_vma addend);
// Clear the field of a relocation that no longer applies.
reloc_status _oxl_clear_contents(const reloc_howto *howto, oxl *input_oxl, asection *input_section, oxl_byte *buf,
                                 oxl_size_type off);

// ---- Lookups and target slots ------------------------------------------------------------

reloc_howto *oxl_reloc_type_lookup(oxl *abfd, oxl_reloc_code_real code);
reloc_howto *oxl_reloc_name_lookup(oxl *abfd, const char *name);
reloc_howto *oxl_default_reloc_type_lookup(oxl *abfd, oxl_reloc_code_real code);
void _oxl_generic_set_reloc(oxl *abfd, asection *section, reloc_entry **relptr, unsigned int count);
// Report a relocation type without a howto; false with oxl_error_bad_value.
bool _oxl_unrecognized_reloc(oxl *abfd, asection *section, unsigned int r_type);

reloc_howto *_oxl_norelocs_oxl_reloc_type_lookup(oxl *abfd, oxl_reloc_code_real code);
reloc_howto *_oxl_norelocs_oxl_reloc_name_lookup(oxl *abfd, const char *name);
long _oxl_nodynamic_canonicalize_dynamic_reloc(oxl *abfd, reloc_entry **relocs, asymbol **symbols);

bool oxl_generic_relax_section(oxl *abfd, asection *section, oxl_link_info *info, bool *again);
bool oxl_generic_gc_sections(oxl *abfd, oxl_link_info *info);
bool oxl_generic_merge_sections(oxl *abfd, oxl_link_info *info);
bool oxl_generic_lookup_section_flags(oxl_link_info *info, flag_info *flaginfo, asection *section);

// ---- Relocated section contents -------------------------------------------------------------

// The get_relocated_section_contents slot of every target here: the
// contents of the link order's input section with its relocations applied
// (into data, or a new heap buffer when data is null), or null.
oxl_byte *oxl_generic_get_relocated_section_contents(oxl *abfd, oxl_link_info *link_info, oxl_link_order *link_order,
                                                     oxl_byte *data, bool relocatable, asymbol **symbols);
// A section's contents with its relocations applied when abfd is a
// relocatable object (addresses stay relative to their sections), its
// plain contents otherwise.  Into buf, or a new heap buffer the caller
// frees; null on failure.
oxl_byte *oxl_simple_get_relocated_section_contents(oxl *abfd, asection *sec, oxl_byte *buf, asymbol **symbols);

#endif
