// ARM relocation descriptors: one constant row per relocation type of the
// ARM ELF ABI, the lookups by type, generic code and name, and the
// R_ARM_ABS12 field writer.
//
// Everything comes from the one list of ARM relocations,
// elf-arm-relocs.def: the descriptor's columns, its name, and the generic
// code whose lookup gives the type.  Three tables, indexed by type minus
// their first type: 0-135, 160-167 and 252-255.  Types of table 1 without
// a row are empty rows (a one-byte field with no bits and no masks).

#include "elf32-arm.h"

#include <cstring>
#include <strings.h>

namespace {

enum special_kind { GENERIC, VTABLE, NO_FN };

// Size code of a field width in bytes.
constexpr unsigned int size_code(int bytes)
{
  switch (bytes) {
  case 0:
    return 3;
  case 1:
    return 0;
  case 2:
    return 1;
  default:
    return 2;
  }
}

constexpr decltype(reloc_howto::special_function) special_of(special_kind kind)
{
  switch (kind) {
  case GENERIC:
    return &oxl_elf_generic_reloc;
  case VTABLE:
    return &_oxl_elf_rel_vtable_reloc_fn;
  default:
    return nullptr;
  }
}

constexpr overflow_complaint DONT = OVERFLOW_DONT;
constexpr overflow_complaint BITFIELD = OVERFLOW_BITFIELD;
constexpr overflow_complaint SIGNED = OVERFLOW_SIGNED;
constexpr overflow_complaint UNSIGNED = OVERFLOW_UNSIGNED;

constexpr reloc_howto howto(unsigned int type, int bytes, unsigned int bits, unsigned int shift, unsigned int pos,
                            overflow_complaint overflow, bool pcrel, bool inplace, bool pcrel_offset,
                            uint64_t src_mask, uint64_t dst_mask, special_kind special, const char *name)
{
  reloc_howto h{};
  h.type = type;
  h.size = size_code(bytes);
  h.bitsize = bits;
  h.rightshift = shift;
  h.bitpos = pos;
  h.complain_on_overflow = overflow;
  h.negate = 0;
  h.pc_relative = pcrel;
  h.partial_inplace = inplace;
  h.pcrel_offset = pcrel_offset;
  h.src_mask = src_mask;
  h.dst_mask = dst_mask;
  h.special_function = special_of(special);
  h.name = name;
  return h;
}

// A type without a row in table 1.
constexpr reloc_howto empty_howto(unsigned int type)
{
  reloc_howto h{};
  h.type = type;
  h.size = size_code(1);
  return h;
}

struct arm_reloc {
  unsigned int type;
  reloc_howto howto;
  oxl_reloc_code_real code;  // OXL_RELOC_UNINITIALIZED: none
};

constexpr arm_reloc arm_relocs[] = {
#define ARM_RELOC(name, number, bytes, bits, shift, pos, overflow, pcrel, inplace, pcrel_offset, src_mask, dst_mask, \
                  special, code, scan, ...)                                                                          \
  {number,                                                                                                           \
   howto(number, bytes, bits, shift, pos, overflow, pcrel, inplace, pcrel_offset, src_mask, dst_mask, special,       \
         #name),                                                                                                     \
   OXL_RELOC_##code},
#include "elf-arm-relocs.def"
#undef ARM_RELOC
};

constexpr unsigned int TABLE_1_FIRST = 0;
constexpr unsigned int TABLE_2_FIRST = R_ARM_IRELATIVE;
constexpr unsigned int TABLE_3_FIRST = R_ARM_RREL32;

// Table n's rows: each type's row, an empty row where a type has none.
template <unsigned int First, size_t Rows>
constexpr std::array<reloc_howto, Rows> table()
{
  std::array<reloc_howto, Rows> t{};
  for (size_t i = 0; i < Rows; i++)
    t[i] = empty_howto(static_cast<unsigned int>(First + i));
  for (const arm_reloc &r : arm_relocs)
    if (r.type >= First && r.type - First < Rows)
      t[r.type - First] = r.howto;
  return t;
}

// Every row lands in a table, in number order, and the types of tables 2
// and 3 all have rows.
constexpr bool rows_fill_the_tables()
{
  unsigned int in_2 = 0, in_3 = 0;
  for (size_t i = 0; i < sizeof arm_relocs / sizeof arm_relocs[0]; i++) {
    const unsigned int type = arm_relocs[i].type;
    if (i > 0 && type <= arm_relocs[i - 1].type)
      return false;
    if (type >= TABLE_2_FIRST && type - TABLE_2_FIRST < 8)
      in_2++;
    else if (type >= TABLE_3_FIRST && type - TABLE_3_FIRST < 4)
      in_3++;
    else if (type - TABLE_1_FIRST >= 136)
      return false;
  }
  return in_2 == 8 && in_3 == 4;
}
static_assert(rows_fill_the_tables());

}  // namespace

constinit const std::array<reloc_howto, 136> elf32_arm_howto_table_1 = table<TABLE_1_FIRST, 136>();
constinit const std::array<reloc_howto, 8> elf32_arm_howto_table_2 = table<TABLE_2_FIRST, 8>();
constinit const std::array<reloc_howto, 4> elf32_arm_howto_table_3 = table<TABLE_3_FIRST, 4>();

namespace {

// The lookups hand out rows through the library's non-const slot type;
// nothing writes through them.
reloc_howto *unconst(const reloc_howto *howto)
{
  return const_cast<reloc_howto *>(howto);
}

}  // namespace

const reloc_howto *elf32_arm_howto_from_type(unsigned int r_type)
{
  if (r_type - TABLE_1_FIRST < elf32_arm_howto_table_1.size())
    return &elf32_arm_howto_table_1[r_type - TABLE_1_FIRST];
  if (r_type >= TABLE_2_FIRST && r_type - TABLE_2_FIRST < elf32_arm_howto_table_2.size())
    return &elf32_arm_howto_table_2[r_type - TABLE_2_FIRST];
  if (r_type >= TABLE_3_FIRST && r_type - TABLE_3_FIRST < elf32_arm_howto_table_3.size())
    return &elf32_arm_howto_table_3[r_type - TABLE_3_FIRST];
  return nullptr;
}

bool elf32_arm_info_to_howto(oxl *abfd, reloc_entry *entry, elf_internal_rela *rel)
{
  unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
  entry->howto = unconst(elf32_arm_howto_from_type(r_type));
  if (entry->howto == nullptr) {
    _oxl_error_handler("%pB: unsupported relocation type %#x", static_cast<void *>(abfd), r_type);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  return true;
}

reloc_howto *elf32_arm_reloc_type_lookup(oxl *, oxl_reloc_code_real code)
{
  if (code == OXL_RELOC_UNINITIALIZED)
    return nullptr;
  for (const arm_reloc &r : arm_relocs)
    if (r.code == code)
      return unconst(elf32_arm_howto_from_type(r.type));
  return nullptr;
}

reloc_howto *elf32_arm_reloc_name_lookup(oxl *, const char *name)
{
  if (name == nullptr)
    return nullptr;
  for (const reloc_howto &h : elf32_arm_howto_table_1)
    if (h.name != nullptr && strcasecmp(h.name, name) == 0)
      return unconst(&h);
  for (const reloc_howto &h : elf32_arm_howto_table_2)
    if (h.name != nullptr && strcasecmp(h.name, name) == 0)
      return unconst(&h);
  for (const reloc_howto &h : elf32_arm_howto_table_3)
    if (h.name != nullptr && strcasecmp(h.name, name) == 0)
      return unconst(&h);
  return nullptr;
}

reloc_status elf32_arm_abs12_reloc(oxl_contents contents, oxl_size_type offset, oxl_vma value)
{
  if (value > 0xfff)
    return RELOC_STATUS_OVERFLOW;
  uint64_t word;
  if (!contents.get(offset, 4, &word))
    return RELOC_STATUS_OUT_OF_RANGE;
  contents.put(offset, 4, (word & 0xfffff000) | value);
  return RELOC_STATUS_OK;
}
