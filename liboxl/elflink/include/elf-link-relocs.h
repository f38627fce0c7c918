// The relocation plumbing of an ELF final link that the rest of the link
// support and the back ends share: reading an input section's relocations,
// the relocation cookie (a cursor over one section's relocations with its
// file's local symbols and link-hash entries) that garbage collection,
// exception-frame editing and discard processing walk, relocations against
// discarded sections, the writing of output relocations, and complex
// relocations.
//
// A relocation's symbol index below the file's local count names a local
// symbol (an elf_internal_sym of the file); from there on it names the
// file's link-hash entry at index minus the global offset.  A file whose
// locals and globals are not in order (bad_symtab) has an unsplit table:
// every symbol counts as local and the global offset is 0.
#ifndef ELF_LINK_RELOCS_H
#define ELF_LINK_RELOCS_H

#include "elf-link.h"

// ---- The relocation cookie -------------------------------------------------------------

struct elf_reloc_cookie {
  elf_internal_rela *rels;    // the first relocation of the section (null: none)
  elf_internal_rela *rel;     // the current one
  elf_internal_rela *relend;  // one past the last
  elf_internal_sym *locsyms;  // the file's local symbols
  oxl *abfd;
  size_t locsymcount;  // every symbol of an unsplit table, else sh_info
  size_t extsymoff;    // 0 for an unsplit table, else sh_info
  elf_link_hash_entry **sym_hashes;
  int r_sym_shift;  // r_info >> shift is the symbol index
  bool bad_symtab;
};

bool init_reloc_cookie(elf_reloc_cookie *cookie, oxl_link_info *info, oxl *abfd);
void fini_reloc_cookie(elf_reloc_cookie *cookie, oxl *abfd);
bool init_reloc_cookie_for_section(elf_reloc_cookie *cookie, oxl_link_info *info, asection *sec);
void fini_reloc_cookie_for_section(elf_reloc_cookie *cookie, asection *sec);

// The number of local symbols of an input (an unsplit table counts every
// symbol), and the offset of its first global.
size_t elf_local_symbol_count(const oxl *abfd);
size_t elf_global_symbol_offset(const oxl *abfd);

// ---- Relocations against discarded sections ---------------------------------------------

// Bits of the action_discarded hook's answer.
constexpr unsigned int ACTION_DISCARDED_COMPLAIN = 1;
constexpr unsigned int ACTION_DISCARDED_PRETEND = 2;

unsigned int _oxl_elf_default_action_discarded(asection *sec);
// The kept copy a relocation against the discarded section resolves to,
// or null (recorded back on the section).
asection *_oxl_elf_check_kept_section(asection *sec, oxl_link_info *info);

// ---- Output relocations -------------------------------------------------------------------

// The default emit_relocs hook: the input section's relocations of one
// header appended to the output section's relocation section of the same
// entry size.
bool _oxl_elf_link_output_relocs(oxl *output_oxl, asection *input_section, elf_internal_shdr *input_rel_hdr,
                                 elf_internal_rela *internal_relocs, elf_link_hash_entry **rel_hash);
// One relocation appended to a linker-made relocation section; the entry
// must end inside the section.
void elf_append_rela(oxl *abfd, asection *s, elf_internal_rela *rel);
void elf_append_rel(oxl *abfd, asection *s, elf_internal_rela *rel);

// The r_offset of an external REL or RELA entry of one class and order.
oxl_vma ext32l_r_offset(const void *p);
oxl_vma ext32b_r_offset(const void *p);
oxl_vma ext64l_r_offset(const void *p);
oxl_vma ext64b_r_offset(const void *p);

// ---- Places after section editing --------------------------------------------------------

// The value of a local symbol in a final link, and where an input place
// went after section editing (all ones: removed; all ones minus one:
// removed but still relocated).  Merged sections, stabs and exception
// frames are edited by this layer, which answers for their offsets.
oxl_vma _oxl_elf_rela_local_sym(oxl *abfd, elf_internal_sym *sym, asection **psec, elf_internal_rela *rel);
oxl_vma _oxl_elf_rel_local_sym(oxl *abfd, elf_internal_sym *sym, asection **psec, oxl_vma addend);
oxl_vma _oxl_elf_section_offset(oxl *abfd, oxl_link_info *info, asection *sec, oxl_vma offset);

// ---- Complex relocations ------------------------------------------------------------------

// Applies a self-describing relocation whose addend encodes the field.
reloc_status oxl_elf_perform_complex_relocation(oxl *input_oxl, asection *input_section, oxl_byte *contents,
                                                elf_internal_rela *rel, oxl_vma relocation);

#endif
