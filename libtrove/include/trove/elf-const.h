// Numbers of the ELF file format, shared as the DWARF ones are by every
// reader and writer of ELF files: the object library's ELF layer, hdrtweak's
// small header editor and the backtrace library's reader.  Identification
// bytes, file types and machines, special section indices, section and
// segment types and flags, symbol bindings and types, note types, program
// properties and dynamic-section tags.  The processor-specific numbers of a
// back end live in that back end's own header.  Constants only: each user
// keeps its own code (the records themselves are in elf-records.h).
#ifndef TROVE_ELF_CONST_H
#define TROVE_ELF_CONST_H

#include <cstdint>

// ---- Identification (e_ident) ------------------------------------------------

constexpr unsigned int EI_MAG0 = 0, EI_MAG1 = 1, EI_MAG2 = 2, EI_MAG3 = 3;
constexpr unsigned int EI_CLASS = 4, EI_DATA = 5, EI_VERSION = 6, EI_OSABI = 7, EI_ABIVERSION = 8;
constexpr unsigned int EI_NIDENT = 16;
constexpr unsigned char ELFMAG0 = 0x7f, ELFMAG1 = 'E', ELFMAG2 = 'L', ELFMAG3 = 'F';
constexpr unsigned int ELFCLASSNONE = 0, ELFCLASS32 = 1, ELFCLASS64 = 2;
constexpr unsigned int ELFDATANONE = 0, ELFDATA2LSB = 1, ELFDATA2MSB = 2;
constexpr unsigned int EV_NONE = 0, EV_CURRENT = 1;
constexpr unsigned int ELFOSABI_NONE = 0;
constexpr unsigned int ELFOSABI_ZUN = 3;  // also the Linux value
constexpr unsigned int ELFOSABI_FREEBSD = 9;
constexpr unsigned int ELFOSABI_ARM_FDPIC = 65;
constexpr unsigned int ELFOSABI_ARM = 97;  // ARM files of the old ABI

// ---- File types and machines ---------------------------------------------------

constexpr unsigned int ET_NONE = 0, ET_REL = 1, ET_EXEC = 2, ET_DYN = 3, ET_CORE = 4;

constexpr unsigned int EM_NONE = 0;
constexpr unsigned int EM_SPARC = 2;
constexpr unsigned int EM_386 = 3;
constexpr unsigned int EM_IAMCU = 6;
constexpr unsigned int EM_PPC64 = 21;
constexpr unsigned int EM_ARM = 40;
constexpr unsigned int EM_X86_64 = 62;
constexpr unsigned int EM_L1OM = 180;
constexpr unsigned int EM_K1OM = 181;
constexpr unsigned int EM_RISCV = 243;

// ---- Special section indices -----------------------------------------------------
//
// In the file these are 16-bit values from 0xFF00; the object library holds
// them internally as 0xFFFFFF00 plus the low byte, so that real indices of
// 0xFF00 and above (possible with extended section counts) stay apart.

constexpr unsigned int ELF_FILE_SHN_LORESERVE = 0xff00;
constexpr unsigned int ELF_FILE_SHN_XINDEX = 0xffff;

constexpr unsigned int SHN_UNDEF = 0;
constexpr unsigned int SHN_LORESERVE = 0xffffff00;
constexpr unsigned int SHN_ABS = 0xfffffff1;
constexpr unsigned int SHN_COMMON = 0xfffffff2;
constexpr unsigned int SHN_XINDEX = 0xffffffff;

// ---- Section types ------------------------------------------------------------------

constexpr unsigned int SHT_NULL = 0;
constexpr unsigned int SHT_PROGBITS = 1;
constexpr unsigned int SHT_SYMTAB = 2;
constexpr unsigned int SHT_STRTAB = 3;
constexpr unsigned int SHT_RELA = 4;
constexpr unsigned int SHT_HASH = 5;
constexpr unsigned int SHT_DYNAMIC = 6;
constexpr unsigned int SHT_NOTE = 7;
constexpr unsigned int SHT_NOBITS = 8;
constexpr unsigned int SHT_REL = 9;
constexpr unsigned int SHT_SHLIB = 10;
constexpr unsigned int SHT_DYNSYM = 11;
constexpr unsigned int SHT_INIT_ARRAY = 14;
constexpr unsigned int SHT_FINI_ARRAY = 15;
constexpr unsigned int SHT_PREINIT_ARRAY = 16;
constexpr unsigned int SHT_GROUP = 17;
constexpr unsigned int SHT_SYMTAB_SHNDX = 18;
constexpr unsigned int SHT_LOOS = 0x60000000;
constexpr unsigned int SHT_ZUN_ATTRIBUTES = 0x6ffffff5;
constexpr unsigned int SHT_ZUN_HASH = 0x6ffffff6;
constexpr unsigned int SHT_ZUN_LIBLIST = 0x6ffffff7;
constexpr unsigned int SHT_ZUN_verdef = 0x6ffffffd;
constexpr unsigned int SHT_ZUN_verneed = 0x6ffffffe;
constexpr unsigned int SHT_ZUN_versym = 0x6fffffff;
constexpr unsigned int SHT_HIOS = 0x6fffffff;
constexpr unsigned int SHT_LOPROC = 0x70000000;
constexpr unsigned int SHT_HIPROC = 0x7fffffff;
constexpr unsigned int SHT_LOUSER = 0x80000000;
constexpr unsigned int SHT_HIUSER = 0xffffffff;

// ---- Section flags ------------------------------------------------------------------

constexpr uint64_t SHF_WRITE = 0x1;
constexpr uint64_t SHF_ALLOC = 0x2;
constexpr uint64_t SHF_EXECINSTR = 0x4;
constexpr uint64_t SHF_MERGE = 0x10;
constexpr uint64_t SHF_STRINGS = 0x20;
constexpr uint64_t SHF_INFO_LINK = 0x40;
constexpr uint64_t SHF_LINK_ORDER = 0x80;
constexpr uint64_t SHF_OS_NONCONFORMING = 0x100;
constexpr uint64_t SHF_GROUP = 0x200;
constexpr uint64_t SHF_TLS = 0x400;
constexpr uint64_t SHF_COMPRESSED = 0x800;
constexpr uint64_t SHF_ZUN_MBIND = 0x01000000;
constexpr uint64_t SHF_MASKOS = 0x0ff00000;
constexpr uint64_t SHF_MASKPROC = 0xf0000000;
constexpr uint64_t SHF_EXCLUDE = 0x80000000;

// Flag word of a section group.
constexpr unsigned int GRP_COMDAT = 0x1;

// The compression type of a compression header (SHF_COMPRESSED sections).
constexpr unsigned int ELFCOMPRESS_ZLIB = 1;

// ---- Segment types and flags ---------------------------------------------------------

constexpr unsigned int PT_NULL = 0;
constexpr unsigned int PT_LOAD = 1;
constexpr unsigned int PT_DYNAMIC = 2;
constexpr unsigned int PT_INTERP = 3;
constexpr unsigned int PT_NOTE = 4;
constexpr unsigned int PT_SHLIB = 5;
constexpr unsigned int PT_PHDR = 6;
constexpr unsigned int PT_TLS = 7;
constexpr unsigned int PT_LOOS = 0x60000000;
constexpr unsigned int PT_ZUN_EH_FRAME = 0x6474e550;
constexpr unsigned int PT_ZUN_STACK = 0x6474e551;
constexpr unsigned int PT_ZUN_RELRO = 0x6474e552;
constexpr unsigned int PT_ZUN_PROPERTY = 0x6474e553;
// Memory-bind segments: this value plus the section's sh_info.
constexpr unsigned int PT_ZUN_MBIND_LO = 0x6474e555;
constexpr unsigned int PT_ZUN_MBIND_NUM = 4096;
constexpr unsigned int PT_HIOS = 0x6fffffff;
constexpr unsigned int PT_LOPROC = 0x70000000;
constexpr unsigned int PT_HIPROC = 0x7fffffff;

constexpr unsigned int PF_X = 0x1;
constexpr unsigned int PF_W = 0x2;
constexpr unsigned int PF_R = 0x4;

// The program-header count that says "the real count is in section header 0".
constexpr unsigned int PN_XNUM = 0xffff;

// ---- Symbols -------------------------------------------------------------------------

constexpr unsigned int STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2, STB_ZUN_UNIQUE = 10;
constexpr unsigned int STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4;
constexpr unsigned int STT_COMMON = 5, STT_TLS = 6, STT_RELC = 8, STT_SRELC = 9, STT_ZUN_IFUNC = 10;
constexpr unsigned int STV_DEFAULT = 0, STV_INTERNAL = 1, STV_HIDDEN = 2, STV_PROTECTED = 3;

constexpr unsigned int ELF_ST_BIND(unsigned int info)
{
  return info >> 4;
}
constexpr unsigned int ELF_ST_TYPE(unsigned int info)
{
  return info & 0xf;
}
constexpr unsigned int ELF_ST_INFO(unsigned int bind, unsigned int type)
{
  return (bind << 4) | (type & 0xf);
}
constexpr unsigned int ELF_ST_VISIBILITY(unsigned int other)
{
  return other & 0x3;
}

// ---- Notes -----------------------------------------------------------------------------

// Core-file notes (owner "CORE" or "LINUX").
constexpr unsigned int NT_PRSTATUS = 1;
constexpr unsigned int NT_FPREGSET = 2;
constexpr unsigned int NT_PRPSINFO = 3;
constexpr unsigned int NT_AUXV = 6;
constexpr unsigned int NT_PSINFO = 13;
constexpr unsigned int NT_WIN32PSTATUS = 18;
constexpr unsigned int NT_X86_XSTATE = 0x202;
constexpr unsigned int NT_ARM_VFP = 0x400;
constexpr unsigned int NT_FILE = 0x46494c45;
constexpr unsigned int NT_PRXFPREG = 0x46e62b7f;
constexpr unsigned int NT_SIGINFO = 0x53494749;
// Object notes of owner "ZUN".
constexpr unsigned int NT_ZUN_BUILD_ID = 3;
constexpr unsigned int NT_ZUN_PROPERTY_TYPE_0 = 5;

// Program properties (in NT_ZUN_PROPERTY_TYPE_0 notes).
constexpr unsigned int ZUN_PROPERTY_STACK_SIZE = 1;
constexpr unsigned int ZUN_PROPERTY_NO_COPY_ON_PROTECTED = 2;
constexpr unsigned int ZUN_PROPERTY_LOPROC = 0xc0000000;
constexpr unsigned int ZUN_PROPERTY_X86_FEATURE_1_AND = 0xc0000002;
constexpr unsigned int ZUN_PROPERTY_X86_FEATURE_1_IBT = 0x1;
constexpr unsigned int ZUN_PROPERTY_X86_FEATURE_1_SHSTK = 0x2;
constexpr unsigned int ZUN_PROPERTY_LOUSER = 0xe0000000;

// ---- Dynamic-section tags ----------------------------------------------------------------

enum elf_dynamic_tag : uint64_t {
#define ELF_DYNTAG(name, value, text, is_string) name = value,
#include "elf-dyntags.def"
#undef ELF_DYNTAG
};

// Bits of DT_FLAGS and DT_FLAGS_1.
constexpr uint64_t DF_ORIGIN = 0x1, DF_SYMBOLIC = 0x2, DF_TEXTREL = 0x4, DF_BIND_NOW = 0x8, DF_STATIC_TLS = 0x10;
constexpr uint64_t DF_1_NOW = 0x1, DF_1_GLOBAL = 0x2, DF_1_GROUP = 0x4, DF_1_NODELETE = 0x8, DF_1_LOADFLTR = 0x10;
constexpr uint64_t DF_1_INITFIRST = 0x20, DF_1_NOOPEN = 0x40, DF_1_ORIGIN = 0x80, DF_1_DIRECT = 0x100;
constexpr uint64_t DF_1_INTERPOSE = 0x400, DF_1_NODEFLIB = 0x800, DF_1_NODUMP = 0x1000, DF_1_PIE = 0x8000000;

// ---- Symbol versions ---------------------------------------------------------------------

constexpr unsigned int VER_DEF_CURRENT = 1, VER_NEED_CURRENT = 1;
constexpr unsigned int VER_FLG_BASE = 0x1, VER_FLG_WEAK = 0x2;
constexpr unsigned int VER_NDX_LOCAL = 0, VER_NDX_GLOBAL = 1;
// A versym word: the version index and the hidden bit.
constexpr unsigned int VERSYM_HIDDEN = 0x8000, VERSYM_VERSION = 0x7fff;

#endif
