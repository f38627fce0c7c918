// The ELF data model: host-order forms of the ELF records, the per-file
// block an ELF handle carries as its format data, the per-section block,
// and the constant per-variant back-end table that an ELF target's
// backend_data points to.  Generic code reaches ELF behaviour only through
// these: handle -> format_data -> elf_object_data, section -> section_data
// -> elf_section_data, target -> backend_data -> elf_backend_table.
//
// A back end fills its table's hooks; generic ELF code calls an optional
// hook only when it is present.  oxl_elf_backend_defaults() and
// oxl_elf32_target_defaults() below give a new table and a new ELF32 target
// vector the library defaults, so a back end names only what it changes and
// later layers fill their slots in one place.
#ifndef ELF_OXL_H
#define ELF_OXL_H

#include <trove/elf-const.h>

#include <cstddef>
#include "oxl-internal.h"
#include "oxl-reloc.h"
#include "oxl.h"

struct elf_link_hash_entry;
struct elf_strtab_hash;
struct elf_property_list;
struct elf_sdt_note;
struct elf_segment_map;
struct elf_property;
struct elf_reloc_cookie;
struct elf_link_hash_table;
struct elf_reloc_data;
struct elf_symbol;
struct elf_link_backend_table;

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

struct elf_internal_sym {
  oxl_vma st_value;
  oxl_vma st_size;
  uint64_t st_name;
  unsigned char st_info;
  unsigned char st_other;
  unsigned char st_target_internal;
  unsigned int st_shndx;
};

struct elf_internal_rela {
  oxl_vma r_offset;
  oxl_vma r_info;
  oxl_signed_vma r_addend;
};

struct elf_internal_dyn {
  oxl_vma d_tag;
  oxl_vma d_val;
};

struct elf_internal_note {
  uint64_t namesz;
  uint64_t descsz;
  uint64_t type;
  char *namedata;
  char *descdata;
  oxl_vma descpos;
};

// Symbol versions, linked as they are read: definitions in an array indexed
// by version index minus 1, requirements in file order.
struct elf_internal_verdaux {
  unsigned long vda_name;
  unsigned long vda_next;
  const char *vda_name_text;
  elf_internal_verdaux *vda_next_aux;
};

struct elf_internal_verdef {
  unsigned short vd_version;
  unsigned short vd_flags;
  unsigned short vd_ndx;
  unsigned short vd_cnt;
  unsigned long vd_hash;
  unsigned long vd_aux;
  unsigned long vd_next;
  oxl *vd_owner;
  const char *vd_name_text;
  elf_internal_verdef *vd_next_def;
  elf_internal_verdaux *vd_aux_list;
  unsigned int vd_exp_refno;
};

struct elf_internal_vernaux {
  unsigned long vna_hash;
  unsigned short vna_flags;
  unsigned short vna_other;
  unsigned long vna_name;
  unsigned long vna_next;
  const char *vna_name_text;
  elf_internal_vernaux *vna_next_aux;
};

struct elf_internal_verneed {
  unsigned short vn_version;
  unsigned short vn_cnt;
  unsigned long vn_file;
  unsigned long vn_aux;
  unsigned long vn_next;
  oxl *vn_owner;
  const char *vn_file_text;
  elf_internal_vernaux *vn_aux_list;
  elf_internal_verneed *vn_next_need;
};

struct elf_internal_versym {
  unsigned short vs_vers;
};

// ---- Per-class sizes ------------------------------------------------------------

struct elf_size_info {
  unsigned char sizeof_ehdr, sizeof_phdr, sizeof_shdr;
  unsigned char sizeof_rel, sizeof_rela, sizeof_sym, sizeof_dyn, sizeof_note;
  unsigned char sizeof_hash_entry;
  unsigned char int_rels_per_ext_rel;
  unsigned char arch_size, log_file_align;
  unsigned char elfclass, ev_current;
  int (*write_out_phdrs)(oxl *, const elf_internal_phdr *, unsigned int);
  bool (*write_shdrs_and_ehdr)(oxl *);
  bool (*checksum_contents)(oxl *, void (*)(const void *, size_t, void *), void *);
  void (*write_relocs)(oxl *, asection *, void *);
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

// The object ids of the per-file blocks; a back end that extends the block
// checks the id before it uses its extension.
enum elf_backend_object_id : int {
  GENERIC_ELF_DATA = 0,
  ARM_ELF_DATA = 4,
  GENERIC_ELF32_DATA = 38,
};

// Classes of dynamic relocations (link use).
enum elf_reloc_class : int {
  reloc_class_normal = 0,
  reloc_class_relative,
  reloc_class_copy,
  reloc_class_ifunc,
  reloc_class_plt,
};

// One row of a special-section table: names that preset an output
// section's type and flags.  suffix_length: 0 the name equals prefix; -1
// prefix followed by anything; -2 the prefix alone or followed by "." and
// anything; n > 0 the name starts with the first prefix_length characters
// of prefix and ends with its remaining n characters.
struct elf_special_section {
  const char *prefix;
  unsigned int prefix_length;
  int suffix_length;
  unsigned int type;
  uint64_t attr;
};

typedef asection *(*elf_gc_mark_hook_fn)(asection *, oxl_link_info *, elf_internal_rela *, elf_link_hash_entry *,
                                         elf_internal_sym *);
typedef int (*elf_output_symbol_fn)(void *, const char *, elf_internal_sym *, asection *, elf_link_hash_entry *);
// Reads len bytes of another process's memory at addr: 0 or an errno value.
typedef int (*elf_remote_reader_fn)(oxl_vma addr, oxl_byte *buf, oxl_size_type len);

struct elf_backend_table {
  oxl_architecture arch;
  int target_id;  // elf_backend_object_id
  int elf_machine_code;
  int elf_osabi;
  // The one part of a table that changes: oxl_emul_set_maxpagesize and
  // oxl_emul_set_commonpagesize set these two page sizes.
  mutable oxl_vma maxpagesize;
  oxl_vma minpagesize;
  mutable oxl_vma commonpagesize;
  oxl_vma relropagesize;
  flagword dynamic_sec_flags;

  // Hooks, in table order.  The hooks that only a link calls are in the
  // link-side table (link, below).
  bool (*elf_info_to_howto)(oxl *, reloc_entry *, elf_internal_rela *);
  bool (*elf_info_to_howto_rel)(oxl *, reloc_entry *, elf_internal_rela *);
  bool (*symbol_is_global)(oxl *, asymbol *);
  bool (*object_p)(oxl *);
  void (*symbol_processing)(oxl *, asymbol *);
  bool (*symbol_table_processing)(oxl *, elf_symbol *, unsigned int count);
  int (*get_symbol_type)(elf_internal_sym *, int computed_type);
  bool (*name_local_section_symbols)(oxl *);
  bool (*section_processing)(oxl *, elf_internal_shdr *);
  bool (*section_from_shdr)(oxl *, elf_internal_shdr *, const char *name, int index);
  bool (*section_flags)(flagword *flags, const elf_internal_shdr *);
  const elf_special_section *(*get_sec_type_attr)(oxl *, asection *);
  bool (*section_from_phdr)(oxl *, elf_internal_phdr *, int index, const char *type_name);
  bool (*fake_sections)(oxl *, elf_internal_shdr *, asection *);
  bool (*section_from_oxl_section)(oxl *, asection *, int *index);
  void (*begin_write_processing)(oxl *, oxl_link_info *);
  bool (*final_write_processing)(oxl *);
  int (*additional_program_headers)(oxl *, oxl_link_info *);
  bool (*modify_segment_map)(oxl *, oxl_link_info *);
  bool (*modify_program_headers)(oxl *, oxl_link_info *);
  bool (*allow_non_load_phdr)(oxl *, const elf_internal_phdr *, unsigned int count);
  bool (*post_process_headers)(oxl *, oxl_link_info *);
  const char *(*print_symbol_all)(oxl *, void *stream, asymbol *);
  const char *(*get_target_dtag)(oxl_vma tag);
  bool (*grok_prstatus)(oxl *, elf_internal_note *);
  bool (*grok_psinfo)(oxl *, elf_internal_note *);
  bool (*grok_freebsd_prstatus)(oxl *, elf_internal_note *);
  char *(*write_core_note)(oxl *, char *buf, int *bufsiz, int note_type, ...);
  oxl *(*from_remote_memory)(oxl *templ, oxl_vma ehdr_vma, oxl_size_type size, oxl_vma *loadbasep,
                             elf_remote_reader_fn reader);
  oxl_vma (*plt_sym_val)(oxl_vma index, const asection *plt, const reloc_entry *rel);
  oxl_size_type (*maybe_function_sym)(const asymbol *, asection *, oxl_vma *code_off);
  asection *(*get_reloc_section)(oxl *, const char *name);
  bool (*copy_special_fields)(const oxl *ibfd, oxl *obfd, const elf_internal_shdr *ihdr, elf_internal_shdr *ohdr);
  void (*link_order_error_handler)(const char *fmt, ...);
  const char *relplt_name;

  int elf_machine_alt1;
  int elf_machine_alt2;
  const elf_size_info *s;
  const elf_special_section *special_sections;
  unsigned int got_header_size;
  const char *obj_attrs_vendor;
  const char *obj_attrs_section;
  int (*obj_attrs_arg_type)(int tag);
  unsigned int obj_attrs_section_type;
  int (*obj_attrs_order)(int position);
  bool (*obj_attrs_handle_unknown)(oxl *, int tag);
  int (*parse_zun_properties)(oxl *, unsigned int type, oxl_byte *ptr, unsigned int datasz);
  bool (*merge_zun_properties)(oxl_link_info *, oxl *, elf_property *, elf_property *);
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
  // The size of the block that the back end's new-section hook hangs on a
  // section (one that begins with elf_section_data); 0: that block alone.
  unsigned int section_data_size;
  // The link-side half of the back end (the ELF link support's table);
  // null: the library's link defaults.
  const elf_link_backend_table *link;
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

constexpr int OBJ_ATTR_PROC = 0;
constexpr int OBJ_ATTR_GEN = 1;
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
  oxl_size_type program_header_size;  // all ones until known
  file_ptr next_file_pos;
  oxl_vma maxpagesize;  // this output's page size, when not the back end's (0)
  unsigned int num_section_syms;
  unsigned int shstrtab_section;
  unsigned int strtab_section;
  int stack_flags;
  unsigned int linker : 1;
  unsigned int flags_init : 1;
};

// The copies of the dynamic tables' section headers.  Only a shared object
// or an executable has them, so they live in a block of their own, made
// when the first of them is recorded (_oxl_elf_dynamic_headers): a
// relocatable object, the usual input, does not carry their 400 bytes.
struct elf_dynamic_headers {
  elf_internal_shdr dynsymtab_hdr;
  elf_internal_shdr dynstrtab_hdr;
  elf_internal_shdr dynversym_hdr;
  elf_internal_shdr dynverref_hdr;
  elf_internal_shdr dynverdef_hdr;
};

struct elf_object_data {
  elf_internal_ehdr elf_header[1];
  elf_internal_shdr **elf_sect_ptr;
  elf_internal_phdr *phdr;
  elf_internal_shdr symtab_hdr;
  elf_internal_shdr shstrtab_hdr;
  elf_internal_shdr strtab_hdr;
  // Null until a dynamic table's header is recorded; never null while any
  // of dynsymtab_section, dynversym_section, dynverdef_section and
  // dynverref_section is set.
  elf_dynamic_headers *dyn_hdrs;
  elf_section_list *symtab_shndx_list;
  oxl_vma gp;
  unsigned int gp_size;
  unsigned int num_elf_sections;
  elf_link_hash_entry **sym_hashes;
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
  // The object attributes, made ready when first asked for (the
  // accessors below): until then known_obj_attributes is null, its two
  // arrays not even allocated (most files read are never asked, and the
  // arrays would be most of the block), and obj_attrs_pending holds the
  // bytes of an attribute section that recognition left to be read then
  // (elf-attrs.cpp).
  obj_attribute (*known_obj_attributes)[NUM_KNOWN_OBJ_ATTRIBUTES];
  obj_attribute_list *other_obj_attributes[2];
  const oxl_byte *obj_attrs_pending;
  oxl_size_type obj_attrs_pending_size;
  bool obj_attrs_ready;
  elf_sdt_note *sdt_note_head;
  elf_internal_shdr **group_sect_ptr;
  int num_group;
  unsigned int group_search_offset;
  unsigned int symtab_section, dynsymtab_section;
  unsigned int dynversym_section, dynverdef_section, dynverref_section;
  unsigned int object_id : 6;
  unsigned int dyn_lib_class : 4;
  unsigned int has_zun_symbols : 3;
  unsigned int has_no_copy_on_protected : 1;
  unsigned int bad_symtab : 1;
  elf_core_data *core;
  elf_output_data *o;
  // A file read by recognition keeps each header that may make a section
  // of its own at the start of a slot of section_slot_size bytes, the
  // slots one after another from section_slots up to section_slots_end:
  // the slot becomes the format block of the section made from that header,
  // whose own header is then the one read, and the elf_slot_section_room
  // bytes just before it the section record itself (a section and its ELF
  // block side by side).  Both are zero when the section is made; unless
  // section_slots_clear (the whole block came zeroed), they are cleared
  // then, so that headers that make no section cost no clearing.  this_idx
  // is 0 until a section takes the slot.  Headers that never make a
  // section from where they were read (relocations, symbol tables, the
  // null header) take only their own size, elsewhere in the same block.
  // Null otherwise.
  char *section_slots;
  char *section_slots_end;
  size_t section_slot_size;
  bool section_slots_clear;
  // The end of that block.  The section-name table of a large one is read
  // into it after the last slot, where recognition left room for it.
  char *section_block_end;
  // Cleared as sections are made from headers when one of them needs the
  // set-up walk over all sections (a relocation section of its own with a
  // target, a group, a link-order section whose link is not made yet or
  // missing): without one the walk has nothing to do.
  bool sections_plain;
};

struct elf_reloc_data {
  elf_internal_shdr *hdr;
  unsigned int count;
  int idx;
  elf_link_hash_entry **hashes;
};

// A section's link state: relocation headers and records, dynamic-symbol
// index, group links, unwind and merge records.  A file that is only read
// needs none of it for most sections, so it is made on first write
// (elf_section_link) and read through a shared zero record until then
// (elf_section_link_peek).
struct elf_section_link_data {
  elf_reloc_data rel, rela;
  int dynindx;
  asection *linked_to;
  elf_internal_rela *relocs;
  void *local_dynrel;
  asection *sreloc;
  union {
    const char *name;  // a member's group name
    asymbol *id;       // the group section's signature symbol
  } group;
  asection *sec_group;
  asection *next_in_group;
  void *fde_list;
  asection *eh_frame_entry;
  void *sec_info;
  // The back end's own block for the section, made when the back end first
  // asks for it.
  void *target_data;
};

// this_hdr.oxl_section is the section the block belongs to from the
// moment the section is made; the block's link state hangs on that
// section's link block.
struct elf_section_data {
  elf_internal_shdr this_hdr;
  int this_idx;
  // Link state a reader leaves to the link block's making (the section's
  // link_deferred): the index of the relocation header that applies to
  // the section (its rel or rela header), and whether linked_to is the
  // section of this_hdr.sh_link.
  unsigned int deferred_reloc_idx : 31;
  unsigned int deferred_linked_to : 1;
};
static_assert(sizeof(void *) != 8 || sizeof(elf_section_data) == 88, "elf_section_data grew");
static_assert(offsetof(elf_section_data, this_hdr) == 0, "a header read into a slot is its block's start");

struct elf_symbol {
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
  unsigned int p_flags_valid : 1;
  unsigned int p_paddr_valid : 1;
  unsigned int p_align_valid : 1;
  unsigned int p_size_valid : 1;
  unsigned int includes_filehdr : 1;
  unsigned int includes_phdrs : 1;
  asection *sections[1];
};

// The room for a section record before each block of section_slots.
constexpr size_t elf_slot_align = alignof(elf_section_data) > alignof(asection) ? alignof(elf_section_data)
                                                                                : alignof(asection);
constexpr size_t elf_slot_section_room = (sizeof(asection) + elf_slot_align - 1) & ~(elf_slot_align - 1);

// ---- Accessors ---------------------------------------------------------------------

inline elf_object_data *elf_tdata(const oxl *abfd)
{
  return static_cast<elf_object_data *>(abfd->format_data);
}
inline elf_internal_ehdr *elf_elfheader(const oxl *abfd)
{
  return elf_tdata(abfd)->elf_header;
}
inline const elf_backend_table *get_elf_backend_data(const oxl *abfd)
{
  return static_cast<const elf_backend_table *>(abfd->target->backend_data);
}
inline elf_section_data *elf_section_data_of(const asection *sec)
{
  return static_cast<elf_section_data *>(sec->section_data);
}
// The section's link block, made (zeroed, then given what the reader
// deferred) when first needed.  Asked per relocation and per symbol, so
// the block already made is found inline.
elf_section_link_data *_oxl_elf_make_section_link(elf_section_data *esd);
inline elf_section_link_data *elf_section_link(elf_section_data *esd)
{
  const asection *sec = esd->this_hdr.oxl_section;
  if (sec != nullptr && sec->link != nullptr && sec->link->format_link != nullptr)
    return static_cast<elf_section_link_data *>(sec->link->format_link);
  return _oxl_elf_make_section_link(esd);
}
// The format hook that gives a section's new link blocks what the reader
// deferred.
void _oxl_elf_fill_section_link(asection *sec);
inline elf_section_link_data *elf_section_link(const asection *sec)
{
  return elf_section_link(elf_section_data_of(sec));
}
// The link block for reading: a shared zero record until one is made.
extern const elf_section_link_data elf_section_link_zero;
inline const elf_section_link_data *elf_section_link_peek(const elf_section_data *esd)
{
  const asection *sec = esd->this_hdr.oxl_section;
  if (sec == nullptr)
    return &elf_section_link_zero;
  if (sec->link_deferred)
    return elf_section_link(const_cast<elf_section_data *>(esd));
  const void *made = sec->link != nullptr ? sec->link->format_link : nullptr;
  return made != nullptr ? static_cast<const elf_section_link_data *>(made) : &elf_section_link_zero;
}
inline const elf_section_link_data *elf_section_link_peek(const asection *sec)
{
  return elf_section_link_peek(elf_section_data_of(sec));
}
inline const char *elf_group_name(const asection *sec)
{
  return elf_section_link_peek(sec)->group.name;
}
inline asection *elf_next_in_group(const asection *sec)
{
  return elf_section_link_peek(sec)->next_in_group;
}
inline elf_segment_map *&elf_seg_map(const oxl *abfd)
{
  return elf_tdata(abfd)->o->seg_map;
}
// The maximum page size an output is laid out with.
inline oxl_vma elf_maxpagesize(const oxl *abfd)
{
  const elf_output_data *o = elf_tdata(abfd)->o;
  return o != nullptr && o->maxpagesize != 0 ? o->maxpagesize : get_elf_backend_data(abfd)->maxpagesize;
}

// ---- More accessors -------------------------------------------------------------------

inline unsigned int elf_numsections(const oxl *abfd)
{
  return elf_tdata(abfd)->num_elf_sections;
}
inline elf_internal_shdr **elf_elfsections(const oxl *abfd)
{
  return elf_tdata(abfd)->elf_sect_ptr;
}
inline elf_internal_phdr *elf_tdata_phdr(const oxl *abfd)
{
  return elf_tdata(abfd)->phdr;
}
inline unsigned int elf_object_id(const oxl *abfd)
{
  return elf_tdata(abfd)->object_id;
}
void _oxl_elf_ready_obj_attributes(oxl *abfd);
// The file block with its object attributes ready.
inline elf_object_data *elf_obj_attrs_data(const oxl *abfd)
{
  elf_object_data *tdata = elf_tdata(abfd);
  if (!tdata->obj_attrs_ready)
    _oxl_elf_ready_obj_attributes(const_cast<oxl *>(abfd));
  return tdata;
}
inline obj_attribute (*elf_known_obj_attributes(const oxl *abfd))[NUM_KNOWN_OBJ_ATTRIBUTES]
{
  return elf_obj_attrs_data(abfd)->known_obj_attributes;
}
inline obj_attribute_list **elf_other_obj_attributes(const oxl *abfd)
{
  return elf_obj_attrs_data(abfd)->other_obj_attributes;
}
inline obj_attribute *elf_known_obj_attributes_proc(const oxl *abfd)
{
  return elf_obj_attrs_data(abfd)->known_obj_attributes[OBJ_ATTR_PROC];
}
inline bool is_elf_handle(const oxl *abfd)
{
  return abfd->target != nullptr && abfd->target->flavour == OXL_FLAVOUR_ELF && abfd->format_data != nullptr;
}

// ---- The data model's helpers (elf/elf.cpp) --------------------------------------------

bool oxl_elf_allocate_object(oxl *abfd, size_t object_size, int object_id);
// The handle's dynamic-table headers, made zero-filled on first use; null
// when memory runs out.
elf_dynamic_headers *_oxl_elf_dynamic_headers(oxl *abfd);
bool oxl_elf_make_object(oxl *abfd);
bool oxl_elf_mkcorefile(oxl *abfd);
bool _oxl_elf_new_section_hook(oxl *abfd, asection *sec);
asymbol *_oxl_elf_make_empty_symbol(oxl *abfd);
asection *oxl_section_from_elf_index(oxl *abfd, unsigned int index);
bool oxl_elf_is_group_section(oxl *abfd, const asection *sec);
elf_internal_shdr *_oxl_elf_single_rel_hdr(asection *sec);
unsigned int oxl_elf_get_default_section_type(flagword flags);
long oxl_get_elf_phdr_upper_bound(oxl *abfd);
int oxl_get_elf_phdrs(oxl *abfd, void *phdrs);
const char *oxl_elf_get_dt_soname(oxl *abfd);
unsigned long oxl_elf_hash(const char *name);
unsigned long oxl_elf_zun_hash(const char *name);
bool _oxl_elf_close_and_cleanup(oxl *abfd);
bool _oxl_elf_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long machine);

// Library defaults of the hooks every table fills.
oxl_size_type _oxl_elf_maybe_function_sym(const asymbol *sym, asection *sec, oxl_vma *code_off);

// ---- Format hooks and ELF-only handle queries (elf/elf-queries.cpp, elf-compress.cpp) -------

// What the core and the debug-information readers ask of an ELF handle
// (the format_hooks of every ELF vector).
extern const oxl_format_hooks _oxl_elf_format_hooks;
unsigned int _oxl_elf_compression_header_size(oxl *abfd, asection *sec);
bool _oxl_elf_check_compression_header(oxl *abfd, oxl_byte *contents, asection *sec, oxl_size_type *uncompressed_size,
                                       unsigned int *uncompressed_alignment_power);
void _oxl_elf_update_compression_header(oxl *abfd, oxl_byte *contents, asection *sec);

// ---- ELF32 records (elf/elf32-swap.cpp) -------------------------------------------------

extern const elf_size_info _oxl_elf32_size_info;

void elf_swap_ehdr_in(oxl *abfd, const oxl_byte *src, elf_internal_ehdr *dst);
void elf_swap_ehdr_out(oxl *abfd, const elf_internal_ehdr *src, oxl_byte *dst);
void elf_swap_shdr_in(oxl *abfd, const oxl_byte *src, elf_internal_shdr *dst);
void elf_swap_shdr_out(oxl *abfd, const elf_internal_shdr *src, oxl_byte *dst);
void oxl_elf32_swap_phdr_in(oxl *abfd, const oxl_byte *src, elf_internal_phdr *dst);
void oxl_elf32_swap_phdr_out(oxl *abfd, const elf_internal_phdr *src, oxl_byte *dst);
bool oxl_elf32_swap_symbol_in(oxl *abfd, const void *psrc, const void *pshn, elf_internal_sym *dst);
void oxl_elf32_swap_symbol_out(oxl *abfd, const elf_internal_sym *src, void *cdst, void *shndx);
void oxl_elf32_swap_reloc_in(oxl *abfd, const oxl_byte *src, elf_internal_rela *dst);
void oxl_elf32_swap_reloc_out(oxl *abfd, const elf_internal_rela *src, oxl_byte *dst);
void oxl_elf32_swap_reloca_in(oxl *abfd, const oxl_byte *src, elf_internal_rela *dst);
void oxl_elf32_swap_reloca_out(oxl *abfd, const elf_internal_rela *src, oxl_byte *dst);
void oxl_elf32_swap_dyn_in(oxl *abfd, const void *src, elf_internal_dyn *dst);
void oxl_elf32_swap_dyn_out(oxl *abfd, const elf_internal_dyn *src, void *dst);
void _oxl_elf_swap_verdef_in(oxl *abfd, const oxl_byte *src, elf_internal_verdef *dst);
void _oxl_elf_swap_verdef_out(oxl *abfd, const elf_internal_verdef *src, oxl_byte *dst);
void _oxl_elf_swap_verdaux_in(oxl *abfd, const oxl_byte *src, elf_internal_verdaux *dst);
void _oxl_elf_swap_verdaux_out(oxl *abfd, const elf_internal_verdaux *src, oxl_byte *dst);
void _oxl_elf_swap_verneed_in(oxl *abfd, const oxl_byte *src, elf_internal_verneed *dst);
void _oxl_elf_swap_verneed_out(oxl *abfd, const elf_internal_verneed *src, oxl_byte *dst);
void _oxl_elf_swap_vernaux_in(oxl *abfd, const oxl_byte *src, elf_internal_vernaux *dst);
void _oxl_elf_swap_vernaux_out(oxl *abfd, const elf_internal_vernaux *src, oxl_byte *dst);
void _oxl_elf_swap_versym_in(oxl *abfd, const oxl_byte *src, elf_internal_versym *dst);
void _oxl_elf_swap_versym_out(oxl *abfd, const elf_internal_versym *src, oxl_byte *dst);
constexpr oxl_vma elf32_r_info(oxl_vma sym, unsigned int type)
{
  return (sym << 8) | (type & 0xff);
}
constexpr oxl_vma elf32_r_sym(oxl_vma info)
{
  return info >> 8;
}
constexpr unsigned int elf32_r_type(oxl_vma info)
{
  return static_cast<unsigned int>(info & 0xff);
}
int oxl_elf32_write_out_phdrs(oxl *abfd, const elf_internal_phdr *phdr, unsigned int count);
bool oxl_elf32_write_shdrs_and_ehdr(oxl *abfd);
bool oxl_elf32_checksum_contents(oxl *abfd, void (*process)(const void *, size_t, void *), void *arg);

// ---- Recognition (elf/elf32-object.cpp) -------------------------------------------------

const oxl_target *oxl_elf32_object_p(oxl *abfd);
const oxl_target *oxl_elf32_core_file_p(oxl *abfd);
oxl *_oxl_elf32_oxl_from_remote_memory(oxl *templ, oxl_vma ehdr_vma, oxl_size_type size, oxl_vma *loadbasep,
                                       elf_remote_reader_fn reader);
oxl *oxl_elf_oxl_from_remote_memory(oxl *templ, oxl_vma ehdr_vma, oxl_size_type size, oxl_vma *loadbasep,
                                    elf_remote_reader_fn reader);
// The string at strindex of string table shindex, the table read on first
// use; null (with a message) for a bad table or index.  A string of a table
// already read is found inline: symbol and section names are asked for by
// the hundred thousand.
char *_oxl_elf_string_from_elf_section_read(oxl *abfd, unsigned int shindex, unsigned int strindex);
inline char *oxl_elf_string_from_elf_section(oxl *abfd, unsigned int shindex, unsigned int strindex)
{
  if (strindex != 0 && elf_elfsections(abfd) != nullptr && shindex < elf_numsections(abfd)) {
    const elf_internal_shdr *hdr = elf_elfsections(abfd)[shindex];
    if (hdr->contents != nullptr && strindex < hdr->sh_size)
      return reinterpret_cast<char *>(hdr->contents) + strindex;
  }
  return _oxl_elf_string_from_elf_section_read(abfd, shindex, strindex);
}

// ---- Sections from headers (elf/elf-sections.cpp, elf-special.cpp) ------------------------

bool oxl_section_from_shdr(oxl *abfd, unsigned int shindex);
bool _oxl_elf_make_section_from_shdr(oxl *abfd, elf_internal_shdr *hdr, const char *name, int shindex);
bool _oxl_elf_setup_sections(oxl *abfd);
bool oxl_section_from_phdr(oxl *abfd, elf_internal_phdr *hdr, int index);
bool _oxl_elf_make_section_from_phdr(oxl *abfd, elf_internal_phdr *hdr, int index, const char *type_name);
const elf_special_section *_oxl_elf_get_special_section(const char *name, const elf_special_section *rows,
                                                        unsigned int rela);
const elf_special_section *_oxl_elf_get_sec_type_attr(oxl *abfd, asection *sec);
asection *_oxl_elf_plt_get_reloc_section(oxl *abfd, const char *name);
char *convert_debug_to_zdebug(oxl *abfd, const char *name);
char *convert_zdebug_to_debug(oxl *abfd, const char *name);
bool section_match(const elf_internal_shdr *a, const elf_internal_shdr *b);

// Notes of a section or segment (elf/elf-notes.cpp).
bool elf_parse_notes(oxl *abfd, char *buf, size_t size, file_ptr offset, size_t align);

// Core-file queries.
char *oxl_elf32_core_file_failing_command(oxl *abfd);
int oxl_elf32_core_file_failing_signal(oxl *abfd);
int oxl_elf32_core_file_pid(oxl *abfd);
bool oxl_elf32_core_file_matches_executable_p(oxl *core, oxl *exec);

// ---- Private data and the generic ELF32 back end (elf/elf32-gen.cpp, elf-print.cpp) ---------

bool _oxl_elf_print_private_oxl_data(oxl *abfd, FILE *stream);
// Every relocation of a file read by the generic targets gets the
// "UNKNOWN" descriptor: type 0, no size, no bits, no special function.
extern const reloc_howto elf_generic_howto_unknown;
bool elf_generic_info_to_howto(oxl *abfd, reloc_entry *entry, elf_internal_rela *rel);
bool elf_generic_info_to_howto_rel(oxl *abfd, reloc_entry *entry, elf_internal_rela *rel);
extern elf_backend_table elf32_bed;

// ---- Object attributes (elf/elf-attrs.cpp) -------------------------------------------------

// Argument types of a tag, used as bit flags.
constexpr int ATTR_TYPE_FLAG_INT_VAL = 1;
constexpr int ATTR_TYPE_FLAG_STR_VAL = 2;
constexpr int ATTR_TYPE_FLAG_NO_DEFAULT = 4;
constexpr int ATTR_TYPE_FLAG_ERROR = 8;
// The generic vendor's compatibility tag.
constexpr unsigned int Tag_compatibility = 32;

oxl_size_type oxl_elf_obj_attr_size(oxl *abfd);
void oxl_elf_set_obj_attr_contents(oxl *abfd, oxl_byte *contents, oxl_size_type size);
unsigned int oxl_elf_get_obj_attr_int(oxl *abfd, int vendor, unsigned int tag);
// false when the attribute could not be stored (the error code says why).
bool oxl_elf_add_obj_attr_int(oxl *abfd, int vendor, unsigned int tag, unsigned int i);
bool oxl_elf_add_obj_attr_string(oxl *abfd, int vendor, unsigned int tag, const char *s);
bool oxl_elf_add_obj_attr_int_string(oxl *abfd, int vendor, unsigned int tag, unsigned int i, const char *s);
char *_oxl_elf_attr_strdup(oxl *abfd, const char *s);
void _oxl_elf_copy_obj_attributes(oxl *ibfd, oxl *obfd);
int _oxl_elf_obj_attrs_arg_type(oxl *abfd, int vendor, unsigned int tag);
void _oxl_elf_parse_attributes(oxl *abfd, elf_internal_shdr *hdr);
// What the attributes hold for a tag of the fixed array (its integer and
// its string), as oxl_elf_get_obj_attr_int and the array would give it,
// without making the attributes ready: recognition asks for a tag or two.
unsigned int _oxl_elf_peek_obj_attr_int(oxl *abfd, int vendor, unsigned int tag);
const char *_oxl_elf_peek_obj_attr_string(oxl *abfd, int vendor, unsigned int tag);
// The generic merge of the compatibility tag of an input into a link's
// output handle (the link layer passes its output).
bool _oxl_elf_merge_compat_attributes(oxl *ibfd, oxl *obfd);
bool _oxl_elf_merge_unknown_attribute_low(oxl *ibfd, oxl *obfd, int tag);
bool _oxl_elf_merge_unknown_attribute_list(oxl *ibfd, oxl *obfd);

// ---- Slots of the ELF writer (elf/elf-write.cpp, elf-copy.cpp; elf-write.h has the rest) ----

bool _oxl_elf_write_object_contents(oxl *abfd);
bool _oxl_elf_write_corefile_contents(oxl *abfd);
bool _oxl_elf_set_section_contents(oxl *abfd, asection *sec, const void *data, file_ptr offset, oxl_size_type count);
int _oxl_elf_sizeof_headers(oxl *abfd, oxl_link_info *info);
bool _oxl_elf_post_process_headers(oxl *abfd, oxl_link_info *info);
void oxl_elf32_write_relocs(oxl *abfd, asection *sec, void *failed);
bool _oxl_elf_copy_private_oxl_data(oxl *ibfd, oxl *obfd);
bool _oxl_elf_copy_private_header_data(oxl *ibfd, oxl *obfd);
bool _oxl_elf_init_private_section_data(oxl *ibfd, asection *isec, oxl *obfd, asection *osec,
                                        oxl_link_info *link_info);
bool _oxl_elf_copy_private_section_data(oxl *ibfd, asection *isec, oxl *obfd, asection *osec);
bool _oxl_elf_copy_private_symbol_data(oxl *ibfd, asymbol *isymarg, oxl *obfd, asymbol *osymarg);

// ---- Symbols and relocations (elf/elf-syms*.cpp, elf/elf-reloc*.cpp) -----------------------

elf_internal_sym *oxl_elf_get_elf_syms(oxl *abfd, elf_internal_shdr *symtab_hdr, size_t symcount, size_t symoffset,
                                       elf_internal_sym *intsym_buf, void *extsym_buf, oxl_byte *extshndx_buf);
const char *oxl_elf_sym_name(oxl *abfd, elf_internal_shdr *symtab_hdr, elf_internal_sym *isym, asection *sym_sec);
long oxl_elf32_slurp_symbol_table(oxl *abfd, asymbol **symptrs, bool dynamic);
long _oxl_elf_get_symtab_upper_bound(oxl *abfd);
long _oxl_elf_get_dynamic_symtab_upper_bound(oxl *abfd);
long _oxl_elf_canonicalize_symtab(oxl *abfd, asymbol **location);
long _oxl_elf_canonicalize_dynamic_symtab(oxl *abfd, asymbol **location);
void _oxl_elf_get_symbol_info(oxl *abfd, asymbol *symbol, symbol_info *ret);
alent *_oxl_elf_get_lineno(oxl *abfd, asymbol *symbol);
void oxl_elf_print_symbol(oxl *abfd, FILE *file, asymbol *symbol, oxl_print_symbol_type how);
bool _oxl_elf_is_local_label_name(oxl *abfd, const char *name);
bool sym_is_global(oxl *abfd, asymbol *sym);
bool ignore_section_sym(oxl *abfd, asymbol *sym);
// The ELF record behind a symbol, or null for one that has none (a
// synthetic symbol, or one of another flavour's handle).
elf_symbol *elf_symbol_from(asymbol *sym);

// Recently read local symbols of one handle, for relocation processing:
// slot i % 32 holds symbol index i (all ones: empty).
struct elf_sym_cache {
  oxl *abfd;
  unsigned long indx[32];
  elf_internal_sym sym[32];
};
elf_internal_sym *oxl_sym_from_r_symndx(elf_sym_cache *cache, oxl *abfd, unsigned long symndx);

// One synthetic "@plt" symbol to make: the PLT relocation it stands for and
// the offset of its entry in the PLT.
struct elf_plt_stub {
  const reloc_entry *rel;
  oxl_vma offset;
};
// Makes the symbols of the stubs in one malloc'd block, records first and
// their names after them ("name", "+0x" and the addend when it is not 0,
// then "@plt"); *ret gets the block.  Returns the number made, or -1.
long _oxl_elf_make_plt_symbols(oxl *abfd, asection *plt, const elf_plt_stub *stubs, size_t count, asymbol **ret);
long _oxl_elf_get_synthetic_symtab(oxl *abfd, long symcount, asymbol **syms, long dynsymcount, asymbol **dynsyms,
                                   asymbol **ret);
// The function symbol that contains section + offset (elf/elf-syms-line.cpp).
asymbol *_oxl_elf_find_function(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                const char **filename_ptr, const char **functionname_ptr);
bool _oxl_elf_find_nearest_line(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                const char **filename_ptr, const char **functionname_ptr, unsigned int *line_ptr,
                                unsigned int *discriminator_ptr);
// The nearest-line lookup that the ELF vectors share: DWARF 2 to 5, then
// DWARF 1 when asked, then stabs, then the function symbol before the
// place (line 0), found by find_function, which also names a function
// that the debugging information left without one.
typedef bool (*elf_function_search_fn)(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                       const char **filename_ptr, const char **functionname_ptr);
bool _oxl_elf_find_nearest_line_with(oxl *abfd, asymbol **symbols, asection *section, oxl_vma offset,
                                     const char **filename_ptr, const char **functionname_ptr, unsigned int *line_ptr,
                                     unsigned int *discriminator_ptr, bool with_dwarf1,
                                     elf_function_search_fn find_function);
bool _oxl_elf_find_line(oxl *abfd, asymbol **symbols, asymbol *symbol, const char **filename_ptr,
                        unsigned int *line_ptr);
bool _oxl_elf_find_inliner_info(oxl *abfd, const char **filename_ptr, const char **functionname_ptr,
                                unsigned int *line_ptr);

bool oxl_elf32_slurp_reloc_table(oxl *abfd, asection *asect, asymbol **symbols, bool dynamic);
long _oxl_elf_get_reloc_upper_bound(oxl *abfd, asection *sec);
long _oxl_elf_canonicalize_reloc(oxl *abfd, asection *sec, reloc_entry **relptr, asymbol **symbols);
long _oxl_elf_get_dynamic_reloc_upper_bound(oxl *abfd);
long _oxl_elf_canonicalize_dynamic_reloc(oxl *abfd, reloc_entry **storage, asymbol **syms);
bool _oxl_elf_validate_reloc(oxl *abfd, reloc_entry *areloc);
reloc_status oxl_elf_generic_reloc(oxl *abfd, reloc_entry *entry, asymbol *symbol, void *data, asection *input_section,
                                   oxl *output_oxl, char **error_message);
reloc_status _oxl_elf_rel_vtable_reloc_fn(oxl *abfd, reloc_entry *entry, asymbol *symbol, void *data,
                                          asection *input_section, oxl *output_oxl, char **error_message);
bool _oxl_elf_no_info_to_howto(oxl *abfd, reloc_entry *entry, elf_internal_rela *rel);

// ---- Symbol versions (elf/elf-version.cpp) -------------------------------------------------

bool _oxl_elf_slurp_version_tables(oxl *abfd, bool default_imported_symver);
const char *_oxl_elf_get_symbol_version_string(oxl *abfd, asymbol *symbol, bool *hidden);

// ---- Notes, core files and program properties (elf/elf-core.cpp, elf-notes-props.cpp) ------

// A note of an SDT probe, as read (newest first on sdt_note_head).
struct elf_sdt_note {
  elf_sdt_note *next;
  oxl_size_type size;
  oxl_byte data[1];
};

enum elf_property_kind : int {
  property_unknown = 0,
  property_ignored = 1,
  property_corrupt = 2,
  property_remove = 3,
  property_number = 4,
};

struct elf_property {
  unsigned int pr_type;
  unsigned int pr_datasz;
  union {
    oxl_vma number;
  } u;
  elf_property_kind pr_kind;
};

// One node per property type, in ascending type order.
struct elf_property_list {
  elf_property_list *next;
  elf_property property;
};

// Gives one record of a note section or segment to its owner's reader
// (elf_parse_notes calls it for every record that lies in its buffer).
bool _oxl_elf_read_note(oxl *abfd, elf_internal_note *note);
bool _oxl_elfcore_make_pseudosection(oxl *abfd, const char *name, size_t size, file_ptr filepos);
bool elfcore_maybe_make_sect(oxl *abfd, const char *name, asection *sect);
char *_oxl_elfcore_strndup(oxl *abfd, const char *start, size_t max);
bool elfcore_grok_note(oxl *abfd, elf_internal_note *note);
bool elfcore_grok_freebsd_note(oxl *abfd, elf_internal_note *note);
bool elfcore_grok_netbsd_note(oxl *abfd, elf_internal_note *note);
bool elfcore_grok_openbsd_note(oxl *abfd, elf_internal_note *note);
bool elfcore_grok_nto_note(oxl *abfd, elf_internal_note *note);
bool elfcore_grok_spu_note(oxl *abfd, elf_internal_note *note);

// The file's property of the type, made when new; null (reported) when out
// of memory or the file is not ELF.
elf_property *_oxl_elf_get_property(oxl *abfd, unsigned int type, unsigned int datasz);
bool _oxl_elf_parse_zun_properties(oxl *abfd, elf_internal_note *note);
bool elf_merge_zun_properties(oxl_link_info *info, oxl *abfd, elf_property *aprop, elf_property *bprop);
oxl_size_type elf_zun_property_section_size(elf_property_list *list, unsigned int align);
void elf_write_zun_properties(oxl *abfd, oxl_byte *contents, elf_property_list *list, oxl_size_type size,
                              unsigned int align);
oxl_size_type _oxl_elf_convert_zun_property_size(oxl *ibfd, oxl *obfd);
bool _oxl_elf_convert_zun_properties(oxl *ibfd, asection *isec, oxl *obfd, oxl_byte **ptr, oxl_size_type *ptr_size);

// ---- Defaults of a new table and a new ELF32 vector -------------------------------------------

// The ELF32 sizes and record routines (_oxl_elf32_size_info); a back end
// that swaps symbols its own way starts from these.
constexpr elf_size_info oxl_elf32_size_info_defaults()
{
  elf_size_info s{};
  s.sizeof_ehdr = 52;
  s.sizeof_phdr = 32;
  s.sizeof_shdr = 40;
  s.sizeof_rel = 8;
  s.sizeof_rela = 12;
  s.sizeof_sym = 16;
  s.sizeof_dyn = 8;
  s.sizeof_note = 13;  // note header and one name byte
  s.sizeof_hash_entry = 4;
  s.int_rels_per_ext_rel = 1;
  s.arch_size = 32;
  s.log_file_align = 2;
  s.elfclass = ELFCLASS32;
  s.ev_current = EV_CURRENT;
  s.write_out_phdrs = oxl_elf32_write_out_phdrs;
  s.write_shdrs_and_ehdr = oxl_elf32_write_shdrs_and_ehdr;
  s.checksum_contents = oxl_elf32_checksum_contents;
  s.write_relocs = oxl_elf32_write_relocs;
  s.swap_symbol_in = oxl_elf32_swap_symbol_in;
  s.swap_symbol_out = oxl_elf32_swap_symbol_out;
  s.slurp_reloc_table = oxl_elf32_slurp_reloc_table;
  s.slurp_symbol_table = oxl_elf32_slurp_symbol_table;
  s.swap_dyn_in = oxl_elf32_swap_dyn_in;
  s.swap_dyn_out = oxl_elf32_swap_dyn_out;
  s.swap_reloc_in = oxl_elf32_swap_reloc_in;
  s.swap_reloc_out = oxl_elf32_swap_reloc_out;
  s.swap_reloca_in = oxl_elf32_swap_reloca_in;
  s.swap_reloca_out = oxl_elf32_swap_reloca_out;
  return s;
}

// A back-end table with the library defaults: every always-present hook
// filled, the generic constants (any machine, page sizes 1, the ELF32
// sizes).  A back end starts from it and sets what it changes.
constexpr elf_backend_table oxl_elf_backend_defaults()
{
  elf_backend_table t{};
  t.arch = OXL_ARCH_UNKNOWN;
  t.target_id = GENERIC_ELF32_DATA;
  t.maxpagesize = t.minpagesize = t.commonpagesize = t.relropagesize = 1;
  t.dynamic_sec_flags =
      OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY | OXL_SEC_LINKER_CREATED;
  t.section_from_shdr = _oxl_elf_make_section_from_shdr;
  t.get_sec_type_attr = _oxl_elf_get_sec_type_attr;
  t.section_from_phdr = _oxl_elf_make_section_from_phdr;
  t.from_remote_memory = _oxl_elf32_oxl_from_remote_memory;
  t.maybe_function_sym = _oxl_elf_maybe_function_sym;
  t.get_reloc_section = _oxl_elf_plt_get_reloc_section;
  t.link_order_error_handler = _oxl_error_handler;
  t.post_process_headers = _oxl_elf_post_process_headers;
  t.s = &_oxl_elf32_size_info;
  t.obj_attrs_section_type = SHT_ZUN_ATTRIBUTES;
  t.static_tls_alignment = 1;
  t.stack_align = 16;
  return t;
}

// An ELF32 target vector of one byte order (data and headers alike) with
// the generic ELF slots, starting from the library's defaults.  A back end
// sets its own set-format, hooks and link operations on the result.
constexpr oxl_target oxl_elf32_target_defaults(const char *name, oxl_endian order, const elf_backend_table *backend,
                                               const oxl_target *alternative, unsigned char priority)
{
  oxl_target t = oxl_target_defaults(name, OXL_FLAVOUR_ELF, order);
  t.object_flags = 0xec1ff;
  t.section_flags = 0x3c1a13f;
  t.ar_pad_char = '/';
  t.ar_max_namelen = 15;
  t.match_priority = priority;

  t.check_format[OXL_FORMAT_OBJECT] = oxl_elf32_object_p;
  t.check_format[OXL_FORMAT_CORE] = oxl_elf32_core_file_p;
  t.set_format[OXL_FORMAT_OBJECT] = oxl_elf_make_object;
  t.set_format[OXL_FORMAT_CORE] = oxl_elf_mkcorefile;
  oxl_target_generic_archives(t);

  t.write_contents[OXL_FORMAT_OBJECT] = _oxl_elf_write_object_contents;
  t.write_contents[OXL_FORMAT_CORE] = _oxl_elf_write_corefile_contents;

  t.close_and_cleanup = _oxl_elf_close_and_cleanup;
  t.new_section_hook = _oxl_elf_new_section_hook;
  t.print_private_oxl_data = _oxl_elf_print_private_oxl_data;
  t.copy_private_oxl_data = _oxl_elf_copy_private_oxl_data;
  t.init_private_section_data = _oxl_elf_init_private_section_data;
  t.copy_private_section_data = _oxl_elf_copy_private_section_data;
  t.copy_private_symbol_data = _oxl_elf_copy_private_symbol_data;
  t.copy_private_header_data = _oxl_elf_copy_private_header_data;

  t.core_file_failing_command = oxl_elf32_core_file_failing_command;
  t.core_file_failing_signal = oxl_elf32_core_file_failing_signal;
  t.core_file_matches_executable = oxl_elf32_core_file_matches_executable_p;
  t.core_file_pid = oxl_elf32_core_file_pid;

  t.get_symtab_upper_bound = _oxl_elf_get_symtab_upper_bound;
  t.canonicalize_symtab = _oxl_elf_canonicalize_symtab;
  t.make_empty_symbol = _oxl_elf_make_empty_symbol;
  t.print_symbol = oxl_elf_print_symbol;
  t.get_symbol_info = _oxl_elf_get_symbol_info;
  t.get_symbol_version_string = _oxl_elf_get_symbol_version_string;
  t.is_local_label_name = _oxl_elf_is_local_label_name;
  t.get_lineno = _oxl_elf_get_lineno;
  t.find_nearest_line = _oxl_elf_find_nearest_line;
  t.find_line = _oxl_elf_find_line;
  t.find_inliner_info = _oxl_elf_find_inliner_info;
  t.read_minisymbols = _oxl_generic_read_minisymbols;
  t.minisymbol_to_symbol = _oxl_generic_minisymbol_to_symbol;

  t.get_reloc_upper_bound = _oxl_elf_get_reloc_upper_bound;
  t.canonicalize_reloc = _oxl_elf_canonicalize_reloc;
  t.set_reloc = _oxl_generic_set_reloc;
  t.reloc_type_lookup = oxl_default_reloc_type_lookup;

  t.set_arch_mach = _oxl_elf_set_arch_mach;
  t.set_section_contents = _oxl_elf_set_section_contents;

  t.sizeof_headers = _oxl_elf_sizeof_headers;
  // Linking ELF files is the ELF link support's (elf-link.h gives its
  // slots); without it a vector refuses.
  oxl_target_refuse_links(t);
  t.get_relocated_section_contents = oxl_generic_get_relocated_section_contents;
  t.relax_section = oxl_generic_relax_section;
  t.is_group_section = oxl_elf_is_group_section;

  t.get_dynamic_symtab_upper_bound = _oxl_elf_get_dynamic_symtab_upper_bound;
  t.canonicalize_dynamic_symtab = _oxl_elf_canonicalize_dynamic_symtab;
  t.get_synthetic_symtab = _oxl_elf_get_synthetic_symtab;
  t.get_dynamic_reloc_upper_bound = _oxl_elf_get_dynamic_reloc_upper_bound;
  t.canonicalize_dynamic_reloc = _oxl_elf_canonicalize_dynamic_reloc;

  t.alternative_target = alternative;
  t.backend_data = backend;
  t.format_hooks = &_oxl_elf_format_hooks;
  return t;
}

#endif
