// Mapping symbols and code byte order of ARM sections: the per-section
// map of "$a" (ARM code), "$t" (Thumb code) and "$d" (data) positions, as
// read from an input's local symbols or added by the link, and how code is
// written in a BE8 image (big-endian data, little-endian instructions).
#ifndef ELF32_ARM_MAPSYMS_H
#define ELF32_ARM_MAPSYMS_H

#include "elf32-arm.h"

#include <cstdint>

// Appends a mapping-symbol position of kind ('a', 't' or 'd') at the
// section-relative vma.  The room doubles when full; when no room can be
// had the map is dropped (count 0) and false returned, so the count never
// exceeds what the array holds.
bool elf32_arm_section_map_add(asection *sec, char type, oxl_vma vma);

// qsort order of map entries: by address, then 'a' before 'd' before 't'.
int elf32_arm_compare_mapping(const void *a, const void *b);

// Collects the mapping symbols among the local symbols of an ARM input
// that is not a shared object into its sections' maps; a section that
// already has a map (or had one) is left as it is, so calling it again
// changes nothing.
void oxl_elf32_arm_init_maps(oxl *abfd);

// Writing the mapping symbols of one section of the output: the link's
// symbol output and the section with its output section's index.
struct elf32_arm_map_output {
  oxl_link_info *info;
  void *finfo;
  elf_output_symbol_fn func;
  asection *sec;
  unsigned int sec_shndx;
};
enum elf32_arm_map_kind { ARM_MAP_ARM = 0, ARM_MAP_THUMB = 1, ARM_MAP_DATA = 2 };
// Enters a mapping symbol of the kind at the section-relative offset in
// the section's map and writes it ("$a", "$t" or "$d", local, at the
// output address); true when the symbol output took it.
bool elf32_arm_output_map_sym(elf32_arm_map_output *out, elf32_arm_map_kind kind, oxl_vma offset);
// "$d" at the start of every input section with contents in an
// allocated or code output section that has no mapping symbols of its
// own, so that readers take it for data; false when a symbol cannot be
// written.
bool elf32_arm_output_data_map_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func);

// Frees a section's map after the section is written: the count becomes
// all ones, so a later add is refused rather than starting a second map.
void elf32_arm_section_map_free(asection *sec);

// Puts the code of contents (a section's bytes as the link wrote them in
// the output's byte order) into BE8 order: sorted by the map, each whole
// word of an 'a' range is reversed and each whole halfword of a 't' range
// swapped; 'd' ranges and bytes past the contents stay.
void elf32_arm_byteswap_code(elf32_arm_section_map *map, unsigned int count, oxl_contents contents);

// Writes one instruction (a Thumb-2 one as two halfwords, the high one
// first) at offset of contents, whose byte order is the output's: with
// byteswap_code (a BE8 link) a big-endian output gets little-endian code.
// False when the instruction does not lie inside.
bool put_arm_insn(bool byteswap_code, oxl_contents contents, oxl_size_type offset, uint32_t insn);
bool put_thumb_insn(bool byteswap_code, oxl_contents contents, oxl_size_type offset, uint32_t insn);
bool put_thumb2_insn(bool byteswap_code, oxl_contents contents, oxl_size_type offset, uint32_t insn);

#endif
