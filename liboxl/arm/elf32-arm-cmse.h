// Secure-gateway veneers of ARMv8-M secure code and its import library.
//
// An entry function that non-secure code may call is defined twice at one
// address: under its own (standard) name and under a special name, the
// standard one behind "__acle_se_".  The link gives each such function an
// 8-byte veneer (SG; B.W to the function) in the output section
// ".zun.sgstubs", and the standard name then names the veneer.  The
// import library, a relocatable file of absolute symbols, hands the
// veneer addresses to the non-secure side; the import library of an
// earlier link, read back, keeps the veneers of existing entry functions
// where they were, and new ones go after them.
//
// The stub sizing loop of elf32-arm-stub-link.cpp runs the scan of each
// input and the import-library step in its first round; the veneers are
// stub entries of kind arm_stub_cmse_branch_thumb_only like any other.
#ifndef ELF32_ARM_CMSE_H
#define ELF32_ARM_CMSE_H

#include "elf32-arm-stub-link.h"

constexpr char ARM_CMSE_PREFIX[] = "__acle_se_";
constexpr size_t ARM_CMSE_PREFIX_LEN = sizeof ARM_CMSE_PREFIX - 1;
// The SG instruction, as a 32-bit word in the handle's byte order.
constexpr uint32_t ARM_CMSE_SG_WORD = 0xe97fe97f;

// Whether a symbol is special: marked so by the symbol reader, or named
// with the prefix (the reader marks only symbols it reads with a cached
// table, which a link does not keep).
bool arm_cmse_is_special(const char *name, unsigned char target_internal);

// Whether the output is ARMv8-M (architecture 16 or later, M profile).
bool arm_cmse_target_is_v8m(oxl *output_oxl);

// The secure-gateway scan of one input: every special symbol checked, and
// a veneer made for each entry function.  *cmse_stub_created counts the
// veneers made.  False when it found errors (each reported).
bool elf32_arm_cmse_scan(oxl *input, elf32_arm_link_hash_table *htab, oxl *output_oxl, int *cmse_stub_created);

// The import-library step, after every input was scanned: the veneers of
// the previous import library keep their offsets, and new ones start
// after the last of them.  *made counts the reserved slots it made for
// entry functions that disappeared.  False when it found errors.
bool elf32_arm_cmse_import_lib(oxl_link_info *info, elf32_arm_link_hash_table *htab, int cmse_stub_created, int *made);

// Stub-table step: prints the name of a veneer that has no place yet.
bool arm_list_new_cmse_stub(elf32_arm_stub_hash_entry *e, void *info);

// The veneer section: made in ".zun.sgstubs" on first use (null, after a
// report, when that output section does not exist).
asection *elf32_arm_cmse_stub_section(elf32_arm_link_hash_table *htab);

// The slot of the stub section of a kind that has an output section of
// its own, and the offset where its new stubs start; null for other kinds
// (a kind above 23 ends the process, as the other kind queries do).
asection **arm_dedicated_stub_input_section_ptr(elf32_arm_link_hash_table *htab, elf32_arm_stub_type kind);
oxl_vma *arm_new_stubs_start_offset_ptr(elf32_arm_link_hash_table *htab, elf32_arm_stub_type kind);

// Sizing and building: each dedicated section starts at the first offset
// of its new stubs (stubs with a place keep it), and ends padded to 32
// bytes.
void elf32_arm_cmse_size_start(elf32_arm_link_hash_table *htab);
void elf32_arm_cmse_size_end(elf32_arm_link_hash_table *htab);

// Symbol output: the entry function's own symbol becomes the veneer's.
void elf32_arm_cmse_claim_symbol(const elf32_arm_stub_hash_entry *e);

// The filter_implib_symbols hook: the symbols of the output that go into
// the import library, moved to the front of syms and ended with a null;
// returns their number.
unsigned int elf32_arm_filter_implib_symbols(oxl *abfd, oxl_link_info *info, asymbol **syms, long count);

#endif
