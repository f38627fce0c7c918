// The ELF32 records as they lie in a file: one struct of byte arrays per
// record, so that every field's offset and width is written once.  The
// swap routines (elf32-swap.cpp) and the readers of notes and versions
// decode them field by field in the file's byte order; nothing here is a
// host-order form (those are the elf_internal_* records of elf-oxl.h).
#ifndef ELF_EXTERNAL_H
#define ELF_EXTERNAL_H

#include "elf-common.h"
#include "oxl-note.h"

struct elf32_external_ehdr {
  unsigned char e_ident[EI_NIDENT];
  unsigned char e_type[2];
  unsigned char e_machine[2];
  unsigned char e_version[4];
  unsigned char e_entry[4];
  unsigned char e_phoff[4];
  unsigned char e_shoff[4];
  unsigned char e_flags[4];
  unsigned char e_ehsize[2];
  unsigned char e_phentsize[2];
  unsigned char e_phnum[2];
  unsigned char e_shentsize[2];
  unsigned char e_shnum[2];
  unsigned char e_shstrndx[2];
};

struct elf32_external_shdr {
  unsigned char sh_name[4];
  unsigned char sh_type[4];
  unsigned char sh_flags[4];
  unsigned char sh_addr[4];
  unsigned char sh_offset[4];
  unsigned char sh_size[4];
  unsigned char sh_link[4];
  unsigned char sh_info[4];
  unsigned char sh_addralign[4];
  unsigned char sh_entsize[4];
};

// In this class the flags come after the sizes.
struct elf32_external_phdr {
  unsigned char p_type[4];
  unsigned char p_offset[4];
  unsigned char p_vaddr[4];
  unsigned char p_paddr[4];
  unsigned char p_filesz[4];
  unsigned char p_memsz[4];
  unsigned char p_flags[4];
  unsigned char p_align[4];
};

struct elf32_external_sym {
  unsigned char st_name[4];
  unsigned char st_value[4];
  unsigned char st_size[4];
  unsigned char st_info[1];
  unsigned char st_other[1];
  unsigned char st_shndx[2];
};

// An entry of a SYMTAB_SHNDX table: the real section index of a symbol.
struct elf_external_sym_shndx {
  unsigned char est_shndx[4];
};

struct elf32_external_rel {
  unsigned char r_offset[4];
  unsigned char r_info[4];
};

struct elf32_external_rela {
  unsigned char r_offset[4];
  unsigned char r_info[4];
  unsigned char r_addend[4];
};

struct elf32_external_dyn {
  unsigned char d_tag[4];
  unsigned char d_val[4];
};

// The compression header at the start of an SHF_COMPRESSED section.
struct elf32_external_chdr {
  unsigned char ch_type[4];
  unsigned char ch_size[4];
  unsigned char ch_addralign[4];
};

struct elf64_external_chdr {
  unsigned char ch_type[4];
  unsigned char ch_reserved[4];
  unsigned char ch_size[8];
  unsigned char ch_addralign[8];
};

// The note header (oxl-note.h); the owner name and the descriptor follow,
// each padded to the note's alignment.
using elf_external_note = oxl_external_note;

// Version records: the same layout in every class.
struct elf_external_verdef {
  unsigned char vd_version[2];
  unsigned char vd_flags[2];
  unsigned char vd_ndx[2];
  unsigned char vd_cnt[2];
  unsigned char vd_hash[4];
  unsigned char vd_aux[4];
  unsigned char vd_next[4];
};

struct elf_external_verdaux {
  unsigned char vda_name[4];
  unsigned char vda_next[4];
};

struct elf_external_verneed {
  unsigned char vn_version[2];
  unsigned char vn_cnt[2];
  unsigned char vn_file[4];
  unsigned char vn_aux[4];
  unsigned char vn_next[4];
};

struct elf_external_vernaux {
  unsigned char vna_hash[4];
  unsigned char vna_flags[2];
  unsigned char vna_other[2];
  unsigned char vna_name[4];
  unsigned char vna_next[4];
};

struct elf_external_versym {
  unsigned char vs_vers[2];
};

static_assert(sizeof(elf32_external_ehdr) == 52 && sizeof(elf32_external_shdr) == 40 &&
              sizeof(elf32_external_phdr) == 32 && sizeof(elf32_external_sym) == 16 &&
              sizeof(elf32_external_rel) == 8 && sizeof(elf32_external_rela) == 12 &&
              sizeof(elf32_external_dyn) == 8 && sizeof(elf_external_note) == 12);
static_assert(sizeof(elf_external_verdef) == 20 && sizeof(elf_external_verdaux) == 8 &&
              sizeof(elf_external_verneed) == 16 && sizeof(elf_external_vernaux) == 16 &&
              sizeof(elf_external_versym) == 2 && sizeof(elf_external_sym_shndx) == 4);
static_assert(sizeof(elf32_external_chdr) == 12 && sizeof(elf64_external_chdr) == 24);

#endif
