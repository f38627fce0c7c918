// The ELF data model: host-order forms of the ELF records, the per-file
// block an ELF handle carries as its format data, the per-section block,
// and the constant per-variant back-end table that an ELF target's
// backend_data points to.  Generic code reaches ELF behaviour only through
// these: handle -> format_data -> elf_object_data, section -> section_data
// -> elf_section_data, target -> backend_data -> elf_backend_table.
//
// The back-end table below holds its constants and the fields the
// format-independent code reads; the reader, writer and link hooks are
// added in their places by the ELF layer.
#ifndef ELF_OXL_H
#define ELF_OXL_H

#include "oxl.h"

// Pointers to these types are all this header needs, so incomplete declarations are enough.
// elf_segment_map is the one completed further down; code that looks inside the others needs their
// full definitions.
struct elf_link_hash_entry;
struct elf_strtab_hash;
struct elf_internal_verdef;
struct elf_internal_verneed;
struct elf_property_list;
struct elf_sdt_note;
struct elf_segment_map;
struct elf_special_section;

constexpr unsigned int ELFCLASS32 = 1;
constexpr unsigned int ELFCLASS64 = 2;
// A single bit (bit 11) of sh_flags, so test it with a mask. SHT_GROUP below is a whole sh_type
// value, to be compared for equality.
constexpr uint64_t SHF_COMPRESSED = 0x800;
constexpr unsigned int SHT_GROUP = 17;

// ---- Internal records ----------------------------------------------------------

struct elf_internal_ehdr {
  unsigned char e_ident[16];
  oxl_vma e_entry;
  oxl_size_type e_phoff;
  oxl_size_type e_shoff;
  uint64_t e_version;
  uint64_t e_flags;
  unsigned short e_type;
  unsigned short e_machine;
  // These sizes, counts and indexes take 16 bits in the file but are wider here, so a count too
  // big for its file field, such as 70000 sections, can still be held.
  unsigned int e_ehsize;
  unsigned int e_phentsize;
  unsigned int e_phnum;
  unsigned int e_shentsize;
  unsigned int e_shnum;
  unsigned int e_shstrndx;
};

struct elf_internal_shdr {
  unsigned int sh_name;
  unsigned int sh_type;
  oxl_vma sh_flags;
  oxl_vma sh_addr;
  file_ptr sh_offset;
  oxl_size_type sh_size;
  unsigned int sh_link;
  unsigned int sh_info;
  oxl_vma sh_addralign;
  oxl_size_type sh_entsize;
  asection *oxl_section;  // the section made from this header
  unsigned char *contents;
};

// The two ELF classes place p_flags at different positions in the file record, so this form has to
// be converted field by field and not copied as raw bytes.
struct elf_internal_phdr {
  uint64_t p_type;
  uint64_t p_flags;
  oxl_vma p_offset;
  oxl_vma p_vaddr;
  oxl_vma p_paddr;
  oxl_vma p_filesz;
  oxl_vma p_memsz;
  oxl_vma p_align;
};

// st_info packs the binding in its high four bits and the type in its low four: 0x12 is binding 1,
// type 2. st_shndx is wider than the 16-bit file field, leaving room for extended section indexes.
struct elf_internal_sym {
  oxl_vma st_value;
  oxl_vma st_size;
  uint64_t st_name;
  unsigned char st_info;
  unsigned char st_other;
  unsigned char st_target_internal;
  unsigned int st_shndx;
};

// Serves both relocation forms: swap_reloc_in and swap_reloca_in fill this same type, although a
// REL record in the file has no addend field.
struct elf_internal_rela {
  oxl_vma r_offset;
  oxl_vma r_info;
  oxl_signed_vma r_addend;
};

struct elf_internal_dyn {
  oxl_vma d_tag;
  oxl_vma d_val;
};

// The lengths travel beside the pointers. Bound reads of namedata by namesz and of descdata by
// descsz, and do not count on a terminating null.
struct elf_internal_note {
  uint64_t namesz;
  uint64_t descsz;
  uint64_t type;
  char *namedata;
  char *descdata;
  oxl_vma descpos;
};

// ---- Per-class sizes ------------------------------------------------------------

struct elf_size_info {
  // Sizes of the records as stored in the file, which differ from sizeof of the host-order
  // structs. Step through raw tables with these: a section header takes 40 bytes in the 32-bit
  // class and 64 in the 64-bit class.
  unsigned char sizeof_ehdr, sizeof_phdr, sizeof_shdr;
  unsigned char sizeof_rel, sizeof_rela, sizeof_sym, sizeof_dyn, sizeof_note;
  unsigned char sizeof_hash_entry;
  // How many internal relocations one file record expands to. Buffers must be scaled by it: with a
  // value of 3, 10 file records need room for 30 elf_internal_rela entries.
  unsigned char int_rels_per_ext_rel;
  unsigned char arch_size, log_file_align;
  unsigned char elfclass, ev_current;
  int (*write_out_phdrs)(oxl *, const elf_internal_phdr *, unsigned int);
  bool (*write_shdrs_and_ehdr)(oxl *);
  bool (*checksum_contents)(oxl *, void (*)(const void *, size_t, void *), void *);
  void (*write_relocs)(oxl *, asection *, void *);
  // Unlike the other swap hooks, this one returns a bool, so check the result before using the
  // symbol it was to fill.
  bool (*swap_symbol_in)(oxl *, const void *, const void *, elf_internal_sym *);
  void (*swap_symbol_out)(oxl *, const elf_internal_sym *, void *, void *);
  bool (*slurp_reloc_table)(oxl *, asection *, asymbol **, bool);
  long (*slurp_symbol_table)(oxl *, asymbol **, bool);
  void (*swap_dyn_in)(oxl *, const void *, elf_internal_dyn *);
  void (*swap_dyn_out)(oxl *, const elf_internal_dyn *, void *);
  void (*swap_reloc_in)(oxl *, const oxl_byte *, elf_internal_rela *);
  void (*swap_reloc_out)(oxl *, const elf_internal_rela *, oxl_byte *);
  void (*swap_reloca_in)(oxl *, const oxl_byte *, elf_internal_rela *);
  void (*swap_reloca_out)(oxl *, const elf_internal_rela *, oxl_byte *);
};

// ---- The back-end table ------------------------------------------------------------

struct elf_backend_table {
  // Reached as const through get_elf_backend_data and shared by the handles whose target points
  // here, so state that varies by file belongs in elf_object_data.
  oxl_architecture arch;
  int target_id;  // elf_backend_object_id
  int elf_machine_code;
  int elf_osabi;
  oxl_vma maxpagesize;
  oxl_vma minpagesize;
  oxl_vma commonpagesize;
  oxl_vma relropagesize;
  flagword dynamic_sec_flags;

  int elf_machine_alt1;
  int elf_machine_alt2;
  // Class-dependent sizes and conversions go through this pointer, which lets callers handle
  // 32-bit and 64-bit files without testing the class themselves.
  const elf_size_info *s;
  const elf_special_section *special_sections;
  unsigned int got_header_size;
  const char *obj_attrs_vendor;
  const char *obj_attrs_section;
  unsigned int obj_attrs_section_type;
  unsigned int static_tls_alignment;
  unsigned int stack_align;
  flagword elf_strtab_flags;

  unsigned int collect : 1;
  unsigned int type_change_ok : 1;
  unsigned int may_use_rel : 1;
  unsigned int may_use_rela : 1;
  unsigned int default_use_rela : 1;
  unsigned int rela_plts_and_copies : 1;
  unsigned int rela_normal : 1;
  unsigned int dtrel_excludes_plt : 1;
  unsigned int sign_extend_vma : 1;
  unsigned int want_got_plt : 1;
  unsigned int plt_readonly : 1;
  unsigned int want_plt_sym : 1;
  unsigned int plt_not_loaded : 1;
  // Four bits hold 0 to 15; storing 16 would leave 0.
  unsigned int plt_alignment : 4;
  unsigned int can_gc_sections : 1;
  unsigned int can_refcount : 1;
  unsigned int want_got_sym : 1;
  unsigned int want_dynbss : 1;
  unsigned int want_dynrelro : 1;
  unsigned int zero_p_paddr : 1;
  unsigned int no_page_alias : 1;
  unsigned int default_execstack : 1;
  unsigned int caches_rawsize : 1;
  unsigned int extern_protected_data : 1;
  unsigned int always_renumber_dynsyms : 1;
  unsigned int linux_prpsinfo32_ugid16 : 1;
  unsigned int linux_prpsinfo64_ugid16 : 1;
};

// ---- Per-file and per-section blocks -------------------------------------------------

struct elf_section_list {
  elf_internal_shdr hdr;
  unsigned int ndx;
  elf_section_list *next;
};

struct obj_attribute {
  int type;
  unsigned int i;
  char *s;
};

struct obj_attribute_list {
  obj_attribute_list *next;
  unsigned int tag;
  obj_attribute attr;
};

// These two constants index the first dimension of known_obj_attributes and of
// other_obj_attributes in elf_object_data.
constexpr int OBJ_ATTR_PROC = 0;
constexpr int OBJ_ATTR_GNU = 1;
// The known table takes tags 0 to 70 as direct indexes. Tag 71 would run past its end, so check
// the range first; list entries carry their tag explicitly instead.
constexpr int NUM_KNOWN_OBJ_ATTRIBUTES = 71;

struct elf_core_data {
  int failing_signal;
  int pid;
  int lwpid;
  char *program;
  char *command;
};

struct elf_output_data {
  elf_segment_map *seg_map;
  elf_strtab_hash *strtab_ptr;
  asymbol **section_syms;
  asection *eh_frame_hdr;
  bool (*build_id_writer)(oxl *);
  const char *build_id_style;
  asection *build_id_sec;
  // Compare with the all-ones value before doing arithmetic: adding 64 to it would wrap round to
  // 63 and look like a real size.
  oxl_size_type program_header_size;  // all ones until known
  file_ptr next_file_pos;
  unsigned int num_section_syms;
  unsigned int shstrtab_section;
  unsigned int strtab_section;
  int stack_flags;
  unsigned int linker : 1;
  unsigned int flags_init : 1;
};

struct elf_object_data {
  // An array of one, so that the name decays to a pointer and elf_elfheader can return it
  // directly.
  elf_internal_ehdr elf_header[1];
  elf_internal_shdr **elf_sect_ptr;
  elf_internal_phdr *phdr;
  elf_internal_shdr symtab_hdr;
  elf_internal_shdr shstrtab_hdr;
  elf_internal_shdr strtab_hdr;
  elf_internal_shdr dynsymtab_hdr;
  elf_internal_shdr dynstrtab_hdr;
  elf_internal_shdr dynversym_hdr;
  elf_internal_shdr dynverref_hdr;
  elf_internal_shdr dynverdef_hdr;
  elf_section_list *symtab_shndx_list;
  oxl_vma gp;
  unsigned int gp_size;
  unsigned int num_elf_sections;
  elf_link_hash_entry **sym_hashes;
  // Both pointers share the same storage, so storing one replaces the other. Code must know which
  // of the two is current before reading it.
  union {
    int64_t *refcounts;
    oxl_vma *offsets;
  } local_got;
  const char *dt_name;
  const char *dt_audit;
  void *stab_line_info;
  void *dwarf1_find_line_info;
  void *dwarf2_find_line_info;
  void *elf_find_function_cache;
  unsigned int cverdefs;
  unsigned int cverrefs;
  elf_internal_verdef *verdef;
  elf_internal_verneed *verref;
  asection *eh_frame_section;
  void *symbuf;
  elf_property_list *properties;
  obj_attribute known_obj_attributes[2][NUM_KNOWN_OBJ_ATTRIBUTES];
  obj_attribute_list *other_obj_attributes[2];
  elf_sdt_note *sdt_note_head;
  elf_internal_shdr **group_sect_ptr;
  int num_group;
  unsigned int group_search_offset;
  unsigned int symtab_section, dynsymtab_section;
  unsigned int dynversym_section, dynverdef_section, dynverref_section;
  // Six bits, so ids must stay within 0 to 63.
  unsigned int object_id : 6;
  unsigned int dyn_lib_class : 4;
  unsigned int has_zun_symbols : 3;
  unsigned int has_no_copy_on_protected : 1;
  unsigned int bad_symtab : 1;
  elf_core_data *core;
  elf_output_data *o;
};

struct elf_reloc_data {
  elf_internal_shdr *hdr;
  unsigned int count;
  int idx;
  elf_link_hash_entry **hashes;
};

struct elf_section_data {
  elf_internal_shdr this_hdr;
  void *section_flag_info;
  // Separate blocks, because one section may have relocations in both REL and RELA form.
  elf_reloc_data rel, rela;
  int this_idx;
  int dynindx;
  asection *linked_to;
  elf_internal_rela *relocs;
  void *local_dynrel;
  asection *sreloc;
  union {
    const char *name;   // a member's group name
    asymbol *id;        // the group section's signature symbol
  } group;
  asection *sec_group;
  asection *next_in_group;
  void *fde_list;
  asection *eh_frame_entry;
  void *sec_info;
};

struct elf_symbol {
  // Keep this member first: a pointer to the generic symbol can then be converted to its enclosing
  // elf_symbol.
  asymbol symbol;
  elf_internal_sym internal_elf_sym;
  union {
    unsigned int hppa_arg_reloc;
    void *mips_extr;
    void *any;
  } tc_data;
  unsigned short version;
};

// One output segment, in program-header order.
struct elf_segment_map {
  elf_segment_map *next;
  unsigned long p_type;
  unsigned long p_flags;
  oxl_vma p_paddr;
  oxl_vma p_vaddr_offset;
  oxl_vma p_align;
  oxl_vma p_size;
  oxl_vma header_size;
  unsigned int count;
  // These bits tell whether the matching value above was set, since zero can itself be a real
  // address or size.
  unsigned int p_flags_valid : 1;
  unsigned int p_paddr_valid : 1;
  unsigned int p_align_valid : 1;
  unsigned int p_size_valid : 1;
  unsigned int includes_filehdr : 1;
  unsigned int includes_phdrs : 1;
  // Grows past its declared length, so it must stay last. Allocate the struct plus count - 1
  // further pointers: three sections need room for two more. sizeof alone covers a single section.
  asection *sections[1];
};

// ---- Accessors ---------------------------------------------------------------------

inline elf_object_data *elf_tdata(const oxl *abfd) { return static_cast<elf_object_data *>(abfd->format_data); }
inline elf_internal_ehdr *elf_elfheader(const oxl *abfd) { return elf_tdata(abfd)->elf_header; }
// The cast is unchecked, so the handle's target must be an ELF one.
inline const elf_backend_table *get_elf_backend_data(const oxl *abfd)
{
  return static_cast<const elf_backend_table *>(abfd->target->backend_data);
}
inline elf_section_data *elf_section_data_of(const asection *sec)
{
  return static_cast<elf_section_data *>(sec->section_data);
}
// Reads the name side of the union, so call it for group members. On the group section itself the
// union holds the signature symbol, not a string.
inline const char *elf_group_name(const asection *sec) { return elf_section_data_of(sec)->group.name; }
inline asection *elf_next_in_group(const asection *sec) { return elf_section_data_of(sec)->next_in_group; }
// Returns a reference, so callers can assign the list head as well as read it, even through a
// const handle. The output block o must already be set.
inline elf_segment_map *&elf_seg_map(const oxl *abfd) { return elf_tdata(abfd)->o->seg_map; }

#endif
