// The target variants of ARM dynamic linking: FDPIC (function descriptors,
// the read-only fixup table .rofixup, 20- or 40-byte PLT entries that load
// a descriptor), VxWorks (RELA output, 24-byte entries and, for
// executables, the unloaded copy of the PLT relocations), NaCl (a 64-byte
// header and 16-byte entries that branch to the header's bundle-aligned
// tail) and Symbian (8-byte entries without a header or .got.plt).
//
// The plain dynamic-linking code (elf32-arm-dynamic*.cpp) calls in here at
// the few points where a variant differs; the ARM link hash table says
// which variant a link is.
#ifndef ELF32_ARM_VARIANTS_H
#define ELF32_ARM_VARIANTS_H

#include "elf-link.h"
#include "elf32-arm-plt-write.h"

#include <cstdint>

struct elf32_arm_link_hash_table;
struct elf32_arm_plt_info;
struct elf32_arm_reloc;
enum class arm_dyn_reloc_action;

// What the FDPIC relocations of a global symbol need.  Offsets are in .got;
// bit 0 is set once the contents and their relocations were produced.
struct elf32_arm_fdpic_counts {
  uint32_t gotofffuncdesc_count;  // R_ARM_GOTOFFFUNCDESC references
  uint32_t gotfuncdesc_count;     // R_ARM_GOTFUNCDESC references
  uint32_t funcdesc_count;        // R_ARM_FUNCDESC references
  int32_t funcdesc_offset;        // the function descriptor; -1 while none
  int32_t gotfuncdesc_offset;     // the GOT word that points to it; -1 while none
};
void elf32_arm_fdpic_counts_init(elf32_arm_fdpic_counts *c);

// The same for a local symbol (one per local of an input).
struct elf32_arm_fdpic_local_counts {
  uint32_t funcdesc_count;
  uint32_t gotofffuncdesc_count;
  int32_t funcdesc_offset;
};

// The variant part of the ARM link hash table.
struct elf32_arm_variant_table {
  int is_vxworks;
  int is_nacl;
  int is_symbian;
  bool bind_now;                  // the link binds now (FDPIC entry size)
  asection *rofixup_section;      // FDPIC ".rofixup"
  asection *unloaded_plt_relocs;  // VxWorks executables: ".rela.plt.unloaded"
};

// ---- Link hash tables of the variant vectors ---------------------------------------------

oxl_link_hash_table *elf32_arm_fdpic_link_hash_table_create(oxl *output);
oxl_link_hash_table *elf32_arm_nacl_link_hash_table_create(oxl *output);
oxl_link_hash_table *elf32_arm_vxworks_link_hash_table_create(oxl *output);
oxl_link_hash_table *elf32_arm_symbian_link_hash_table_create(oxl *output);

// ---- Hooks of the variants' link-side tables ------------------------------------------------

// FDPIC keeps the section symbols of SHT_NULL, SHT_PROGBITS and SHT_NOBITS
// output sections in .dynsym (function descriptors of local functions
// are relocated against them).
bool elf32_arm_fdpic_omit_section_dynsym(oxl *output_oxl, oxl_link_info *info, asection *p);

// ---- Calls from the plain dynamic-linking code ------------------------------------------------

// The size of one dynamic relocation record of the link (REL or RELA).
unsigned int elf32_arm_dynreloc_size(const elf32_arm_link_hash_table *htab);
// Appends one REL or RELA record to a section sized for it; false
// (reported) when sizing left no room for it.
bool elf32_arm_variant_add_dynreloc(oxl *output_oxl, const elf32_arm_link_hash_table *htab, asection *srel,
                                    oxl_vma offset, unsigned long symndx, unsigned int type, int64_t addend);

// Whether the link's PLT is one of the variants written here (FDPIC,
// NaCl, VxWorks, Symbian) rather than the plain ARM or Thumb-2 one.
bool elf32_arm_variant_plt(const elf32_arm_link_hash_table *htab);
// After the ELF dynamic sections were made: the variant's PLT geometry,
// .rofixup and VxWorks' unloaded relocation section.
bool elf32_arm_variant_create_dynamic_sections(oxl *dynobj, oxl_link_info *info);
// FDPIC: the GOT sections with .rofixup (the relocation scan makes them
// when a relocation first needs the GOT).
bool elf32_arm_fdpic_create_got_section(oxl *dynobj, oxl_link_info *info);
// Places one PLT (or .iplt) entry of a variant PLT.
void elf32_arm_variant_allocate_plt_entry(elf32_arm_link_hash_table *htab, bool iplt, bool thumb_stub,
                                          oxl_vma *plt_offset, elf32_arm_plt_info *p);
// Writes one .plt entry of a variant PLT, its GOT word(s) and its
// relocation(s).
bool elf32_arm_variant_populate_plt_entry(oxl *output_oxl, oxl_link_info *info, oxl_vma plt_offset,
                                          const elf32_arm_plt_info &p, long dynindx, bool thumb_stub);
// The variant's part of finishing the dynamic sections: the VxWorks
// header relocation and unloaded relocations, the NaCl .iplt header, the
// FDPIC GOT-pointer fixup and the check that .rofixup was filled.
bool elf32_arm_variant_finish_dynamic_sections(oxl *output_oxl, oxl_link_info *info);
// Symbian scan: a Symbian link is a relocatable executable, which has
// dynamic sections of its own; its dynamic relocation sections are not
// loaded (the post-linker reads them).
bool elf32_arm_symbian_check_relocs(oxl *input_oxl, oxl_link_info *info, asection *sec);
// Symbian's finishing of .dynamic: its tables are named by file offset,
// and there is no .got.plt.
bool elf32_arm_symbian_finish_dynamic_sections(oxl *output_oxl, oxl_link_info *info);
// The variant's contents of the sections it sized (after the plain sizing
// gave the others theirs).
bool elf32_arm_variant_size_contents(oxl *output_oxl, oxl_link_info *info);

// FDPIC scan: the function-descriptor counts of one input section.
bool elf32_arm_fdpic_check_relocs(oxl *input_oxl, oxl_link_info *info, asection *sec, const elf_internal_rela *relocs);
// FDPIC sizing before the plain sizing: function descriptors and their
// GOT words, and the read-only fixups that stand in for the dynamic
// relocations an executable does not get.  False (reported) for what an
// FDPIC link cannot make.
bool elf32_arm_fdpic_size_dynamic_sections(oxl *output_oxl, oxl_link_info *info);
// FDPIC relocation: true when the relocation was FDPIC's to handle, with
// what to do next in *action.
bool elf32_arm_fdpic_relocate(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, asection *input_section,
                              const elf_internal_rela *rel, elf_link_hash_entry *h, unsigned long r_symndx,
                              elf32_arm_reloc *r, bool *unresolved, arm_dyn_reloc_action *action);

// VxWorks' loader relocates .tls_vars itself: its data relocations get no
// dynamic records (sizing takes them off the lists before reserving).
void elf32_arm_vxworks_drop_tls_vars_relocs(oxl_link_info *info);
// RELA output (VxWorks shared objects): the records that carry the
// addend a REL output keeps in place: relative and symbol records of data
// words, relative records of GOT words.  True when handled.
bool elf32_arm_rela_relocate(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, asection *input_section,
                             const elf_internal_rela *rel, elf_link_hash_entry *h, unsigned long r_symndx,
                             elf32_arm_reloc *r, bool *unresolved, arm_dyn_reloc_action *action);

// The symbol-addition hook of every ARM link: false for a link whose
// table is not ARM's; a VxWorks link enters the loader's GOT symbols weak
// where they must be.
bool elf32_arm_add_symbol_hook(oxl *abfd, oxl_link_info *info, elf_internal_sym *sym, const char **namep,
                               flagword *flagsp, asection **secp, oxl_vma *valp);

// VxWorks' dynamic sections: for an executable the unloaded copy of the
// PLT relocations (*srelplt2, else null), and the GOT and PLT symbols made
// dynamic for the loader.
bool elf_vxworks_create_dynamic_sections(oxl *dynobj, oxl_link_info *info, asection **srelplt2);
// VxWorks' TLS tags, for a link that has .tls_data or .tls_vars.
bool elf_vxworks_add_dynamic_entries(oxl *output_oxl, oxl_link_info *info);

// VxWorks' link hooks: the GOT symbols are global again on output when
// undefined, and kept relocations (-q) against symbols defined only by
// shared objects name their output sections.
int elf_vxworks_link_output_symbol_hook(oxl_link_info *info, const char *name, elf_internal_sym *sym, asection *sec,
                                        elf_link_hash_entry *h);
bool elf_vxworks_emit_relocs(oxl *output_oxl, asection *input_section, elf_internal_shdr *input_rel_hdr,
                             elf_internal_rela *internal_relocs, elf_link_hash_entry **rel_hash);

#endif
