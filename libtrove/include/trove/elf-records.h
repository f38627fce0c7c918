// The ELF records as they lie in a file, each described once: a list of
// its fields in file order, with the width of each in bytes and its kind.
// The lists make the structs of byte arrays below (alignment 1, no
// padding, their sizes checked), and any user that walks a record field
// by field expands the same list, so the offset and width of a field are
// never written twice: the object library's ELF layer generates its
// swap-in and swap-out routines from them (elf-external.h), while the
// backtrace reader and hdrtweak decode fields by name through a
// byte_reader (trove/byte-reader.h).
//
// A list is a macro taking a field macro F(name, width, kind):
//   B  bytes copied as they are (the identification bytes)
//   U  an unsigned number
//   A  an address: sign-extended from its width where a back end says so
//   S  a signed number (the addend of a RELA entry)
// The two classes lay out the program header and the symbol in different
// orders, so each class has its own list; the note header, the version
// records and the SYMTAB_SHNDX entry are the same in both.
#ifndef TROVE_ELF_RECORDS_H
#define TROVE_ELF_RECORDS_H

// The field lists keep their layout of several fields a line.
// clang-format off
// ---- ELF header ---------------------------------------------------------------

#define ELF32_EHDR_FIELDS(F)                                                                                  \
  F(e_ident, 16, B) F(e_type, 2, U) F(e_machine, 2, U) F(e_version, 4, U) F(e_entry, 4, A) F(e_phoff, 4, U) \
  F(e_shoff, 4, U) F(e_flags, 4, U) F(e_ehsize, 2, U) F(e_phentsize, 2, U) F(e_phnum, 2, U)              \
  F(e_shentsize, 2, U) F(e_shnum, 2, U) F(e_shstrndx, 2, U)
#define ELF64_EHDR_FIELDS(F)                                                                                  \
  F(e_ident, 16, B) F(e_type, 2, U) F(e_machine, 2, U) F(e_version, 4, U) F(e_entry, 8, A) F(e_phoff, 8, U) \
  F(e_shoff, 8, U) F(e_flags, 4, U) F(e_ehsize, 2, U) F(e_phentsize, 2, U) F(e_phnum, 2, U)              \
  F(e_shentsize, 2, U) F(e_shnum, 2, U) F(e_shstrndx, 2, U)

// ---- Section header -----------------------------------------------------------

#define ELF32_SHDR_FIELDS(F)                                                                               \
  F(sh_name, 4, U) F(sh_type, 4, U) F(sh_flags, 4, U) F(sh_addr, 4, A) F(sh_offset, 4, U) F(sh_size, 4, U) \
  F(sh_link, 4, U) F(sh_info, 4, U) F(sh_addralign, 4, U) F(sh_entsize, 4, U)
#define ELF64_SHDR_FIELDS(F)                                                                               \
  F(sh_name, 4, U) F(sh_type, 4, U) F(sh_flags, 8, U) F(sh_addr, 8, A) F(sh_offset, 8, U) F(sh_size, 8, U) \
  F(sh_link, 4, U) F(sh_info, 4, U) F(sh_addralign, 8, U) F(sh_entsize, 8, U)

// ---- Program header (the flags move with the class) ----------------------------

#define ELF32_PHDR_FIELDS(F)                                                                                 \
  F(p_type, 4, U) F(p_offset, 4, U) F(p_vaddr, 4, A) F(p_paddr, 4, A) F(p_filesz, 4, U) F(p_memsz, 4, U) \
  F(p_flags, 4, U) F(p_align, 4, U)
#define ELF64_PHDR_FIELDS(F)                                                                                \
  F(p_type, 4, U) F(p_flags, 4, U) F(p_offset, 8, U) F(p_vaddr, 8, A) F(p_paddr, 8, A) F(p_filesz, 8, U) \
  F(p_memsz, 8, U) F(p_align, 8, U)

// ---- Symbol -----------------------------------------------------------------------

#define ELF32_SYM_FIELDS(F) \
  F(st_name, 4, U) F(st_value, 4, A) F(st_size, 4, U) F(st_info, 1, U) F(st_other, 1, U) F(st_shndx, 2, U)
#define ELF64_SYM_FIELDS(F) \
  F(st_name, 4, U) F(st_info, 1, U) F(st_other, 1, U) F(st_shndx, 2, U) F(st_value, 8, A) F(st_size, 8, U)

// ---- Relocations and dynamic entries ------------------------------------------------

#define ELF32_REL_FIELDS(F) F(r_offset, 4, U) F(r_info, 4, U)
#define ELF32_RELA_FIELDS(F) F(r_offset, 4, U) F(r_info, 4, U) F(r_addend, 4, S)
#define ELF64_REL_FIELDS(F) F(r_offset, 8, U) F(r_info, 8, U)
#define ELF64_RELA_FIELDS(F) F(r_offset, 8, U) F(r_info, 8, U) F(r_addend, 8, S)
#define ELF32_DYN_FIELDS(F) F(d_tag, 4, U) F(d_val, 4, U)
#define ELF64_DYN_FIELDS(F) F(d_tag, 8, U) F(d_val, 8, U)

// ---- Compression header (SHF_COMPRESSED sections) --------------------------------------

#define ELF32_CHDR_FIELDS(F) F(ch_type, 4, U) F(ch_size, 4, U) F(ch_addralign, 4, U)
#define ELF64_CHDR_FIELDS(F) F(ch_type, 4, U) F(ch_reserved, 4, U) F(ch_size, 8, U) F(ch_addralign, 8, U)

// ---- Records of both classes -----------------------------------------------------------

// A note's header; the owner name (namesz bytes) and the descriptor
// (descsz bytes) follow, each padded to the note's alignment.
#define ELF_NOTE_FIELDS(F) F(namesz, 4, U) F(descsz, 4, U) F(type, 4, U)
// An entry of a SYMTAB_SHNDX table: the real section index of a symbol.
#define ELF_SYM_SHNDX_FIELDS(F) F(est_shndx, 4, U)
#define ELF_VERDEF_FIELDS(F)                                                                              \
  F(vd_version, 2, U) F(vd_flags, 2, U) F(vd_ndx, 2, U) F(vd_cnt, 2, U) F(vd_hash, 4, U) F(vd_aux, 4, U) \
  F(vd_next, 4, U)
#define ELF_VERDAUX_FIELDS(F) F(vda_name, 4, U) F(vda_next, 4, U)
#define ELF_VERNEED_FIELDS(F) F(vn_version, 2, U) F(vn_cnt, 2, U) F(vn_file, 4, U) F(vn_aux, 4, U) F(vn_next, 4, U)
#define ELF_VERNAUX_FIELDS(F) \
  F(vna_hash, 4, U) F(vna_flags, 2, U) F(vna_other, 2, U) F(vna_name, 4, U) F(vna_next, 4, U)
#define ELF_VERSYM_FIELDS(F) F(vs_vers, 2, U)
// clang-format on

// ---- The records: struct name, field list, size in the file -------------------------------

#define TROVE_ELF_RECORDS(R)                         \
  R(elf32_external_ehdr, ELF32_EHDR_FIELDS, 52)      \
  R(elf64_external_ehdr, ELF64_EHDR_FIELDS, 64)      \
  R(elf32_external_shdr, ELF32_SHDR_FIELDS, 40)      \
  R(elf64_external_shdr, ELF64_SHDR_FIELDS, 64)      \
  R(elf32_external_phdr, ELF32_PHDR_FIELDS, 32)      \
  R(elf64_external_phdr, ELF64_PHDR_FIELDS, 56)      \
  R(elf32_external_sym, ELF32_SYM_FIELDS, 16)        \
  R(elf64_external_sym, ELF64_SYM_FIELDS, 24)        \
  R(elf32_external_rel, ELF32_REL_FIELDS, 8)         \
  R(elf32_external_rela, ELF32_RELA_FIELDS, 12)      \
  R(elf64_external_rel, ELF64_REL_FIELDS, 16)        \
  R(elf64_external_rela, ELF64_RELA_FIELDS, 24)      \
  R(elf32_external_dyn, ELF32_DYN_FIELDS, 8)         \
  R(elf64_external_dyn, ELF64_DYN_FIELDS, 16)        \
  R(elf32_external_chdr, ELF32_CHDR_FIELDS, 12)      \
  R(elf64_external_chdr, ELF64_CHDR_FIELDS, 24)      \
  R(elf_external_note, ELF_NOTE_FIELDS, 12)          \
  R(elf_external_sym_shndx, ELF_SYM_SHNDX_FIELDS, 4) \
  R(elf_external_verdef, ELF_VERDEF_FIELDS, 20)      \
  R(elf_external_verdaux, ELF_VERDAUX_FIELDS, 8)     \
  R(elf_external_verneed, ELF_VERNEED_FIELDS, 16)    \
  R(elf_external_vernaux, ELF_VERNAUX_FIELDS, 16)    \
  R(elf_external_versym, ELF_VERSYM_FIELDS, 2)

#define TROVE_ELF_BYTES_OF(name, width, kind) unsigned char name[width];
#define TROVE_ELF_STRUCT(type, fields, size) \
  struct type {                              \
    fields(TROVE_ELF_BYTES_OF)               \
  };                                         \
  static_assert(sizeof(type) == (size) && alignof(type) == 1, #type " lies in the file as listed");
TROVE_ELF_RECORDS(TROVE_ELF_STRUCT)
#undef TROVE_ELF_STRUCT
#undef TROVE_ELF_BYTES_OF

// How many records the list describes (a self-test of the list).
#define TROVE_ELF_COUNT_ONE(type, fields, size) +1
constexpr int trove_elf_record_count = 0 TROVE_ELF_RECORDS(TROVE_ELF_COUNT_ONE);
#undef TROVE_ELF_COUNT_ONE
static_assert(trove_elf_record_count == 23);

#endif
