// The ARM back end's link state: the ARM link hash table that one link
// keeps for its output, its entries, the link parameters a linker hands
// in, and the section relocation loop of a final link.
#ifndef ELF32_ARM_LINK_H
#define ELF32_ARM_LINK_H

#include "elf-link-relocs.h"
#include "elf32-arm-const.h"
#include "elf32-arm.h"
#include "elf32-arm-dynamic.h"
#include "elf32-arm-linker.h"
#include "elf32-arm-variants.h"

#include <array>
#include <type_traits>

// GOT entry kinds a symbol needs (bits).
constexpr unsigned char TLS_KIND_NORMAL = 1;
constexpr unsigned char TLS_KIND_GD = 2;
constexpr unsigned char TLS_KIND_IE = 4;
constexpr unsigned char TLS_KIND_GDESC = 8;

struct elf32_arm_stub_hash_entry;
struct elf32_arm_stub_state;
struct elf32_arm_errata_state;

// A link makes one for every global name: the fields are ordered to leave
// no holes.
struct elf32_arm_link_hash_entry {
  elf_link_hash_entry root;
  // ---- Dynamic linking (elf32-arm-dynamic*.cpp)
  elf32_arm_dyn_symbol dyn;
  // ---- Interworking glue (elf32-arm-glue.cpp)
  // An exported Thumb function reached through ARM-to-Thumb glue: the
  // symbol "__real_NAME" that keeps its Thumb address.
  elf_link_hash_entry *export_stub_symbol;
  // ---- Target variants (elf32-arm-variants.h)
  elf32_arm_fdpic_counts fdpic_counts;
  unsigned char tls_kind;
};
static_assert(sizeof(elf32_arm_link_hash_entry) <= 216);

struct elf32_arm_link_hash_table {
  elf_link_hash_table root;
  int byteswap_code;        // a BE8 image
  int target1_is_relative;  // R_ARM_TARGET1 is R_ARM_REL32, else R_ARM_ABS32
  int target2_reloc_type;   // what R_ARM_TARGET2 stands for
  int v4bx_mode;            // 0 leave BX, 1 MOV PC, 2 veneers
  int fix_cortex_a8;
  int arm1176_fix;
  int use_blx;
  int pic_veneers;
  int use_rel;  // dynamic relocations are REL
  int is_fdpic;
  oxl *output_handle;
  // Long-branch stubs (elf32-arm-stub-link.h).
  elf32_arm_stub_state *stubs;
  // ---- Dynamic linking (elf32-arm-dynamic*.cpp)
  elf32_arm_dyn_table dyn;
  // ---- Secure-gateway veneers (elf32-arm-cmse.cpp)
  int cmse_import_lib;           // the output import library is a secure-gateway one
  oxl *input_import_lib;         // the previous import library, or null
  asection *cmse_stub_section;   // the veneers' section, once made
  oxl_vma new_cmse_stub_offset;  // where veneers without an earlier place start
  // ---- Interworking glue (elf32-arm-glue.cpp)
  oxl *glue_owner;                 // the input holding the glue and erratum veneer sections
  oxl_vma thumb_to_arm_glue_size;  // bytes of .glue_7t
  oxl_vma arm_to_thumb_glue_size;  // bytes of .glue_7
  oxl_vma bx_veneer_size;          // bytes of .v4_bx
  bool has_export_stubs;           // a Thumb function is exported through ARM glue
  // Per register r0-r14: its BX veneer's offset, bit 1 once recorded,
  // bit 0 once written.
  oxl_vma bx_veneer_offsets[15];
  int export_glue_failed;  // the export glue of a symbol could not be written
  // ---- Target variants (elf32-arm-variants.h)
  elf32_arm_variant_table var;
  // ---- Erratum workarounds (elf32-arm-errata-link.h)
  int vfp11_fix;                 // vfp11_fix_type; none until the parameters say
  int stm32l4xx_fix;             // stm32l4xx_fix_type
  unsigned int vfp11_fix_count;  // veneers recorded so far, numbering them
  unsigned int stm32l4xx_fix_count;
  oxl_vma vfp11_veneer_size;       // bytes of .vfp11_veneer
  oxl_vma stm32l4xx_veneer_size;   // bytes of .text.stm32l4xx_veneer
  elf32_arm_errata_state *errata;  // Cortex-A8 fixes and the write failures
};

// The ARM table of a link, or null when the link's table is another's.
inline elf32_arm_link_hash_table *elf32_arm_hash_table(const oxl_link_info *info)
{
  oxl_link_hash_table *t = info->link_hash;
  if (!is_elf_hash_table(t) || reinterpret_cast<elf_link_hash_table *>(t)->hash_table_id != ARM_ELF_DATA)
    return nullptr;
  return reinterpret_cast<elf32_arm_link_hash_table *>(t);
}

// The ARM table's free_table: the stub state, then the ELF table.
void elf32_arm_link_hash_table_free(oxl *obfd);

// The relocation type that R_ARM_TARGET1 and R_ARM_TARGET2 stand for in
// this link; other types stand as they are.  (Inline: every scan and
// relocation loop asks it of each relocation.)
inline unsigned int arm_real_reloc_type(const elf32_arm_link_hash_table *globals, unsigned int r_type)
{
  switch (r_type) {
  case R_ARM_TARGET1:
    return globals->target1_is_relative ? R_ARM_REL32 : R_ARM_ABS32;
  case R_ARM_TARGET2:
    return static_cast<unsigned int>(globals->target2_reloc_type);
  default:
    return r_type;
  }
}

// The relocate_section hook: 1 every relocation was processed (failures
// of single relocations go to the callbacks), 0 the link cannot go on.
int elf32_arm_relocate_section(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, asection *input_section,
                               oxl_byte *contents, elf_internal_rela *relocs, elf_internal_sym *local_syms,
                               asection **local_sections);

// The relocate_section_ahead hook (a worker thread's relocation of a
// copy of a section) and the relocate_ahead_p hook (whether an input may
// be relocated so: asked on the main thread before the workers start).
bool elf32_arm_relocate_section_ahead(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, asection *input_section,
                                      oxl_byte *contents, const elf_internal_rela *relocs,
                                      const elf_internal_sym *local_syms, asection *const *local_sections,
                                      ufile_ptr file_size);
bool elf32_arm_relocate_ahead_p(oxl_link_info *info, oxl *input_oxl);

// The relocation type after TLS relaxation: descriptor accesses of an
// executable become local-exec (local symbol) or initial-exec (global).
// (Inline, as above.)
inline unsigned int elf32_arm_tls_transition(const oxl_link_info *info, unsigned int r_type,
                                             const elf_link_hash_entry *h)
{
  const bool descriptor = r_type == R_ARM_TLS_GOTDESC || r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL ||
                          r_type == R_ARM_TLS_DESCSEQ || r_type == R_ARM_THM_TLS_DESCSEQ;
  if (!descriptor || oxl_link_pic(info) || (h != nullptr && h->root.state == LINK_HASH_UNDEFWEAK))
    return r_type;
  return h == nullptr ? R_ARM_TLS_LE32 : R_ARM_TLS_IE32;
}

// Whether the dynamic-table steps of a final link can act on a relocation
// of this type and symbol (see elf32_arm_dynamic_relocate): the GOT and
// TLS types, data words of position-independent loaded code
// (pic_loaded_data: asked once per section), a branch to a PLT entry and
// a symbol with an .iplt entry.  Every other relocation is applied as it
// stands; that is nearly all of them, so the test is inline.
__attribute__((always_inline)) inline bool elf32_arm_dynamic_step_may_act(unsigned int t, bool pic_loaded_data,
                                                                          const elf_link_hash_entry *h, oxl *input_oxl,
                                                                          unsigned long r_symndx)
{
  if (t == R_ARM_GOT32 || t == R_ARM_GOT_PREL || t == R_ARM_TLS_GD32 || t == R_ARM_TLS_IE32 || t == R_ARM_TLS_LDM32 ||
      t == R_ARM_TLS_GOTDESC || t == R_ARM_TLS_CALL || t == R_ARM_THM_TLS_CALL)
    return true;
  if (pic_loaded_data && elf_arm_reloc_pic_data(t))
    return true;
  if (h == nullptr)
    return elf32_arm_local_iplt(input_oxl, r_symndx) != nullptr;
  return h->plt.offset != ~oxl_vma{0} &&
         (elf_arm_reloc_reaches_plt(t) || reinterpret_cast<const elf32_arm_link_hash_entry *>(h)->dyn.in_iplt);
}

// The section of a global symbol's PLT entry (.iplt or .plt), or null.
// Asked for every branch, mostly of symbols without one, so inline.
inline asection *elf32_arm_plt_section_of(const elf32_arm_link_hash_table *htab, const elf_link_hash_entry *h)
{
  if (h->plt.offset == ~oxl_vma{0})
    return nullptr;
  asection *s = reinterpret_cast<const elf32_arm_link_hash_entry *>(h)->dyn.in_iplt ? htab->root.ifunc_plt_section
                                                                                    : htab->root.plt_section;
  if (s == nullptr)
    return nullptr;
  const asection *out = oxl_output_section(s);
  return out != nullptr && !oxl_is_abs_section(out) ? s : nullptr;
}
// Where a branch to a symbol (h, or the input's local r_symndx when h is
// null) enters its PLT entry: .iplt for an IFUNC that binds locally, else
// .plt.  False when the symbol has no entry in the output.
bool elf32_arm_local_plt_entry_address(const elf32_arm_link_hash_table *htab, oxl *input_oxl, unsigned long r_symndx,
                                       oxl_vma *address);
inline bool elf32_arm_plt_entry_address(const elf32_arm_link_hash_table *htab, oxl *input_oxl, unsigned long r_symndx,
                                        const elf_link_hash_entry *h, oxl_vma *address)
{
  if (h == nullptr)
    return elf32_arm_local_plt_entry_address(htab, input_oxl, r_symndx, address);
  asection *s = elf32_arm_plt_section_of(htab, h);
  if (s == nullptr)
    return false;
  *address = oxl_output_section(s)->vma + oxl_output_offset(s) + h->plt.offset;
  return true;
}
// How a relocation refers to its symbol, for the PLT and dynamic records:
// a call (a PLT entry serves it), a reference that needs the symbol's own
// address in the output (local_target), or one that may need a dynamic
// record (may_become_dynamic).  pic_alloc: the output is position-
// independent and the section is allocated; local: the symbol is a local.
struct arm_reloc_reference {
  bool call = false;
  bool local_target = false;
  bool may_become_dynamic = false;
};
// The reference kinds by relocation type, asked of every relocation by
// both scans: a call, an address, or data that position-independent
// output may have to leave to the dynamic linker.
enum class arm_reference_class : unsigned char { none, call, address, data };
inline constexpr std::array<arm_reference_class, 256> arm_reference_classes = [] {
  std::array<arm_reference_class, 256> t{};
  for (unsigned int r : {R_ARM_PC24, R_ARM_THM_CALL, R_ARM_PLT32, R_ARM_CALL, R_ARM_JUMP24, R_ARM_THM_JUMP24,
                         R_ARM_PREL31, R_ARM_THM_JUMP19})
    t[r] = arm_reference_class::call;
  t[R_ARM_ABS12] = arm_reference_class::address;
  for (unsigned int r : {R_ARM_MOVW_ABS_NC, R_ARM_MOVT_ABS, R_ARM_THM_MOVW_ABS_NC, R_ARM_THM_MOVT_ABS, R_ARM_ABS32,
                         R_ARM_ABS32_NOI, R_ARM_REL32, R_ARM_REL32_NOI, R_ARM_MOVW_PREL_NC, R_ARM_MOVT_PREL,
                         R_ARM_THM_MOVW_PREL_NC, R_ARM_THM_MOVT_PREL})
    t[r] = arm_reference_class::data;
  return t;
}();
// A data reference from an allocated section of position-independent
// output.
arm_reloc_reference arm_pic_data_reference(unsigned int r_type, bool local);
inline arm_reloc_reference arm_reloc_reference_of(unsigned int r_type, bool pic_alloc, bool local)
{
  switch (r_type < arm_reference_classes.size() ? arm_reference_classes[r_type] : arm_reference_class::none) {
  case arm_reference_class::call:
    return {true, true, false};
  case arm_reference_class::address:
    return {false, true, false};
  case arm_reference_class::data:
    return pic_alloc ? arm_pic_data_reference(r_type, local) : arm_reloc_reference{false, true, false};
  case arm_reference_class::none:
    break;
  }
  return {};
}
// The first part of the relocation scan (elf32_arm_check_relocs): what
// global symbols need, and the relocations the output cannot take (refused
// with a message).
bool elf32_arm_scan_symbol_needs(oxl *abfd, oxl_link_info *info, asection *sec, const elf_internal_rela *relocs);

// The ARM final link: the ELF final link, the stub and erratum veneer
// sections (failing when a workaround could not be written), then the BE8
// flag of a BE8 image.
bool elf32_arm_final_link(oxl *abfd, oxl_link_info *info);
// The write_section hook: applies the erratum workarounds' patches and
// veneer bodies (elf32-arm-errata-link.h), then swaps a BE8 image's code
// by the section's mapping symbols; false, so that the contents are then
// written.
bool elf32_arm_write_section(oxl *output_oxl, oxl_link_info *info, asection *sec, oxl_byte *contents);

// ---- Section garbage collection (elf32-arm-gc.cpp)
// Vtable records keep nothing; other relocations as the ELF default.
asection *elf32_arm_gc_mark_hook(asection *sec, oxl_link_info *info, elf_internal_rela *rel, elf_link_hash_entry *h,
                                 elf_internal_sym *sym);
// The ELF default, then every unwind index whose code section is kept.
bool elf32_arm_gc_mark_extra_sections(oxl_link_info *info, elf_gc_mark_hook_fn hook);

// ---- Merged sections (elf32-arm-merge-addend.cpp)
// A final REL link: the addend stored for a relocation against a section
// symbol of a merged section rewritten to reach the merged entry, given the
// value computed from the unmerged section.  False, after a report, for a
// field that cannot hold such an addend.
bool elf32_arm_rel_merged_addend(oxl *output_oxl, oxl *input_oxl, asection *input_section, const reloc_howto *howto,
                                 unsigned int r_type, oxl_byte *contents, oxl_vma offset, elf_internal_sym *sym,
                                 asection *sec, oxl_vma relocation);
// A section's link block when reading it writes nothing (one not yet made
// but due is made on first reading); null for such a section.
inline const oxl_section_link_data *elf32_arm_fixed_link(const asection *sec)
{
  if (sec->link != nullptr)
    return sec->link;
  return sec->link_deferred ? nullptr : &oxl_section_link_zero;
}
// The same on a worker thread, which writes nothing but the field and
// its own hint: false where the main thread would do more (a report, a
// field that cannot hold the addend, a lookup that would complain).
struct elf32_arm_merged_hint {
  const void *info = nullptr;  // the pool record the last lookup was in
  size_t last = 0;             // and its answer's index there
};
bool elf32_arm_rel_merged_addend_ahead(const reloc_howto *howto, unsigned int r_type, oxl_contents place,
                                       oxl_vma offset, const elf_internal_sym *sym, asection *sec, oxl_vma relocation,
                                       elf32_arm_merged_hint *hint);
// Where offset of merged section *psec went (*psec becoming the section
// that kept the entry), on a worker thread; false where it cannot tell
// without the main thread.
bool elf32_arm_merged_offset_ahead(asection **psec, oxl_vma offset, elf32_arm_merged_hint *hint, oxl_vma *out);

// ---- An input's symbols
// The entries of the input's symbol table (0 without one): a relocation's
// index at or past it names no symbol.
inline oxl_size_type elf32_arm_symbol_count(const oxl *input_oxl)
{
  const elf_internal_shdr &h = elf_tdata(input_oxl)->symtab_hdr;
  return h.sh_entsize != 0 ? h.sh_size / h.sh_entsize : 0;
}

// The relocation passes of a large link name global symbols all over the
// table, so the entry of each is mostly a cache miss.  A pass over a
// section's relocations calls ahead(i) for each relocation i: the entry
// of the one some places ahead is fetched meanwhile (in sections of many
// relocations).  wanted(r_type)
// tells the relocations whose symbols the pass looks at.
template <typename Wanted>
class elf32_arm_reloc_symbol_prefetch {
public:
  elf32_arm_reloc_symbol_prefetch(const elf_internal_rela *relocs, size_t count,
                                  elf_link_hash_entry *const *sym_hashes, size_t nlocals, oxl_size_type nsyms,
                                  Wanted wanted)
      : relocs_(relocs), count_(count >= fewest ? count : 0), sym_hashes_(sym_hashes), nlocals_(nlocals),
        nglobals_(sym_hashes != nullptr && nsyms > nlocals ? nsyms - nlocals : 0), wanted_(wanted)
  {
  }
  // Whether the section is one of many relocations: ahead then fetches.
  bool on() const { return count_ != 0; }
  __attribute__((always_inline)) void ahead(size_t i) const
  {
    const size_t at = i + distance;
    if (at >= count_)
      return;
    // Locals wrap around to large numbers.
    const uint64_t global = (relocs_[at].r_info >> 8) - nlocals_;
    if (global >= nglobals_ || !wanted_(static_cast<unsigned int>(relocs_[at].r_info & 0xff)))
      return;
    // The state and definition, and the flags and PLT offset, which may
    // lie in the next line (as an address only: the entry may be null).
    const auto h = reinterpret_cast<uintptr_t>(sym_hashes_[global]);
    __builtin_prefetch(reinterpret_cast<const void *>(h));
    __builtin_prefetch(reinterpret_cast<const void *>(h + 64));
  }

private:
  static constexpr size_t distance = 16;
  // A section of fewer relocations names few entries, mostly still in
  // cache from the relocations before: fetching would only cost.
  static constexpr size_t fewest = 256;
  const elf_internal_rela *relocs_;
  size_t count_;
  elf_link_hash_entry *const *sym_hashes_;
  uint64_t nlocals_;
  uint64_t nglobals_;
  Wanted wanted_;
};

// A table with one element per local symbol of the input, hung from slot
// and made, every element fill, on first need: null with no locals or no
// memory.
template <typename T>
T *elf32_arm_local_table(oxl *input_oxl, T *&slot, const std::type_identity_t<T> &fill)
{
  if (slot == nullptr) {
    const size_t n = elf_local_symbol_count(input_oxl);
    if (n == 0)
      return nullptr;
    T *a = static_cast<T *>(oxl_alloc2(input_oxl, n, sizeof(T)));
    if (a == nullptr)
      return nullptr;
    for (size_t i = 0; i < n; i++)
      a[i] = fill;
    slot = a;
  }
  return slot;
}

#endif
