// What the phases of ARM dynamic linking share: the scan
// (elf32-arm-dynamic-scan.cpp), sizing (elf32-arm-dynamic-size.cpp),
// finishing (elf32-arm-dynamic-finish.cpp) and the relocation loop's part
// (elf32-arm-dynamic-relocate.cpp).  Private to those files and
// elf32-arm-dynamic.cpp.
#ifndef ELF32_ARM_DYNAMIC_PARTS_H
#define ELF32_ARM_DYNAMIC_PARTS_H

#include "elf32-arm-const.h"
#include "elf32-arm-link.h"
#include "elf32-arm-relapply.h"

namespace arm_dyn {

constexpr oxl_vma NO_OFFSET = ~oxl_vma{0};
constexpr uint64_t DT_TLSDESC_PLT = 0x6ffffef6;
constexpr uint64_t DT_TLSDESC_GOT = 0x6ffffef7;
constexpr unsigned int REL_SIZE = 8;

inline elf32_arm_link_hash_entry *arm_entry(elf_link_hash_entry *h)
{
  return reinterpret_cast<elf32_arm_link_hash_entry *>(h);
}

inline bool refs_local(oxl_link_info *info, elf_link_hash_entry *h)
{
  return _oxl_elf_symbol_refs_local_p(h, info, false);
}
inline bool calls_local(oxl_link_info *info, elf_link_hash_entry *h)
{
  return _oxl_elf_symbol_refs_local_p(h, info, true);
}

// Whether the final link will hand the symbol to finish_dynamic_symbol.
inline bool will_call_finish(bool dynamic, bool pic, const elf_link_hash_entry *h)
{
  return dynamic && (pic || !h->forced_local) && (h->dynsym_index != -1 || h->forced_local);
}

inline bool undefweak(const elf_link_hash_entry *h)
{
  return h->root.state == LINK_HASH_UNDEFWEAK;
}

// Reports fmt (with arg) as a bad value; false.
bool fail(const char *fmt, const char *arg = "");

// ---- Target variants: RELA sections (VxWorks) hold 12-byte records.
unsigned int record_size(const asection *srel);
void reserve(asection *srel, oxl_size_type count);

// Appends one REL (or RELA, with the addend) record to a section sized
// for it; false (reported) when sizing left no room for it.
bool add_dynreloc(oxl *output_oxl, asection *srel, oxl_vma offset, unsigned long symndx, unsigned int type,
                  int64_t addend = 0);

// A word of a linker-made section, bounded by its contents.
bool put_word(oxl *output_oxl, asection *s, oxl_vma offset, uint32_t value);

inline oxl_vma out_address(const asection *s)
{
  return oxl_output_section(s)->vma + oxl_output_offset(s);
}

inline bool has_output(const asection *s)
{
  return s != nullptr && oxl_output_section(s) != nullptr && !oxl_is_abs_section(oxl_output_section(s));
}

bool use_blx(oxl *output_oxl, const elf32_arm_link_hash_table *globals);
bool needs_thumb_stub(oxl *output_oxl, const elf32_arm_link_hash_table *globals, const elf32_arm_plt_info &p);

// The TLS kinds a global entry, or local symbol r_symndx of input, is
// reached by (0: none known).
unsigned char tls_kind_of(oxl *input_oxl, unsigned long r_symndx, elf_link_hash_entry *h);

// One .iplt entry: its .igot.plt word holds the resolver's address and
// gets an R_ARM_IRELATIVE, which the dynamic linker (or a static
// program's start-up code) replaces with what the resolver returns.
bool populate_iplt_entry(oxl *output_oxl, elf32_arm_link_hash_table *htab, oxl_vma plt_offset,
                         const elf32_arm_plt_info &p, oxl_vma resolver);

}  // namespace arm_dyn

#endif
