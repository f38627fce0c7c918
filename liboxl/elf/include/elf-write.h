// What the ELF layer offers for writing files, to the layers above it (the
// ELF link support and the back ends) and to its own writer: the string-
// table builder, the symbol-table writer, the segment map and the segment
// layout, the writer's entry points, the private-data copy, the core-file
// note writers and the NaCl and VxWorks hooks.
//
// An output is laid out once, on its first section contents or when it is
// closed ("output has begun" is then set and sizes may not change).  In
// section headers under construction a name index or file offset of all
// ones is filled in later.
#ifndef ELF_WRITE_H
#define ELF_WRITE_H

#include "elf-external.h"
#include "elf-oxl.h"

// ---- Internal section indices of the writer ------------------------------------------

// No ELF section stands for a generic section.
constexpr unsigned int SHN_BAD = 0xfffffeff;
// Indices that a copied symbol keeps for a table of its file that has no
// generic section; the symbol-table writer maps them to the output's table.
constexpr unsigned int SHN_MAP_SYMTAB = 0xffffff40;
constexpr unsigned int SHN_MAP_DYNSYM = 0xffffff41;
constexpr unsigned int SHN_MAP_STRTAB = 0xffffff42;
constexpr unsigned int SHN_MAP_SHSTRTAB = 0xffffff43;
constexpr unsigned int SHN_MAP_SYMTAB_SHNDX = 0xffffff44;

// The sh_info of an output group section whose signature is a global
// symbol, until the link knows that symbol's index in .symtab.
constexpr unsigned int ELF_GROUP_GLOBAL_SIGNATURE = 0xfffffffe;

// All ones: a name index or file offset still to be filled in.
constexpr unsigned int ELF_NAME_LATER = 0xffffffff;
constexpr file_ptr ELF_OFFSET_LATER = -1;

// ---- String-table builder (elf/elf-strtab.cpp) ------------------------------------------
//
// Strings are added as they are met and get a small index; each index has
// a reference count, so that strings whose users went away take no space.
// Finalizing drops the unreferenced strings, lets a string that ends
// another share its bytes, and gives every index its offset; every offset
// query consumes one reference, and emitting checks that none is left.
// The calls a layer makes, in order: init; add, addref, delref, refcount,
// clear_all_refs, save and restore; finalize; size and offset; emit; free.

struct elf_strtab_entry;
struct elf_strtab_hash {
  oxl_hash_table table;
  size_t size;             // indices in use, index 0 (the empty string) included
  size_t alloced;          // slots of array
  oxl_size_type sec_size;  // the finalized size; 0 before finalizing
  elf_strtab_entry **array;
  // Once kept as bytes (see _oxl_elf_strtab_keep_bytes): the section's
  // bytes, and each index's offset and references; table and array are gone.
  oxl_byte *text;
  oxl_size_type *offsets;
  unsigned int *refs;
  // Additions put off (see _oxl_elf_strtab_add_later): those still waiting,
  // and the index each one was given once made, by its number.
  struct elf_strtab_later *later;
  size_t later_count;
  size_t later_cap;
  uint32_t *later_index;
  size_t later_ids;
  size_t later_ids_cap;
  bool later_failed;  // one could not be made
  // The indices of unique additions (see _oxl_elf_strtab_add_unique) whose
  // entries are not in the hash table, and the entry it is to take in place
  // of a new one while they are put there.
  uint32_t *unhashed;
  size_t unhashed_count;
  size_t unhashed_cap;
  elf_strtab_entry *adopt;
  // Room for the entries of unique additions, made a block at a time.
  elf_strtab_entry *spare;
  size_t spare_left;
  size_t spare_block;
};

// The snapshot of save (one heap block the caller frees).
struct elf_strtab_save {
  size_t size;
  unsigned int refcount[1];
};

constexpr size_t ELF_STRTAB_FAILED = static_cast<size_t>(-1);
constexpr oxl_size_type ELF_STRTAB_NO_OFFSET = static_cast<oxl_size_type>(-1);

elf_strtab_hash *_oxl_elf_strtab_init();
void _oxl_elf_strtab_free(elf_strtab_hash *tab);
// The string's index after one more reference; 0 for the empty string,
// ELF_STRTAB_FAILED when the table cannot grow (the table stays as it was).
size_t _oxl_elf_strtab_add(elf_strtab_hash *tab, const char *str, bool copy);
// The table's hash of a string, and the addition of a string the caller
// keeps whose hash is known; fetching where a hash leads ahead of its
// addition (its bucket, or once that is at hand the first entry of its
// chain) lets a run of additions overlap their waits for memory.
uint64_t _oxl_elf_strtab_hash(const elf_strtab_hash *tab, const char *str);
size_t _oxl_elf_strtab_add_hashed(elf_strtab_hash *tab, const char *str, uint64_t hash);
void _oxl_elf_strtab_prefetch(const elf_strtab_hash *tab, uint64_t hash, bool chain);
// The same addition put off: it is made, in its turn, before any other
// call on the table, in a run with the others put off, which overlaps
// their waits for memory.  The index returned stands for the string's own
// in every call that takes one.  settle makes those waiting now and tells
// whether every addition put off could be made.
size_t _oxl_elf_strtab_add_later(elf_strtab_hash *tab, const char *str, uint64_t hash);
bool _oxl_elf_strtab_settle(elf_strtab_hash *tab);
// The addition of a string the caller keeps, of known hash, that no other
// addition of this kind has made and none will: an equal string added
// otherwise is shared, before or after, but the entry made for a new one
// goes in the hash table only when another kind of addition comes (a
// large link's global names never need it).
size_t _oxl_elf_strtab_add_unique(elf_strtab_hash *tab, const char *str, uint64_t hash);
void _oxl_elf_strtab_addref(elf_strtab_hash *tab, size_t idx);
void _oxl_elf_strtab_delref(elf_strtab_hash *tab, size_t idx);
unsigned int _oxl_elf_strtab_refcount(elf_strtab_hash *tab, size_t idx);
void _oxl_elf_strtab_clear_all_refs(elf_strtab_hash *tab);
elf_strtab_save *_oxl_elf_strtab_save(elf_strtab_hash *tab);
void _oxl_elf_strtab_restore(elf_strtab_hash *tab, elf_strtab_save *save);
// The section size once finalized; before, the number of indices.
oxl_size_type _oxl_elf_strtab_size(elf_strtab_hash *tab);
void _oxl_elf_strtab_finalize(elf_strtab_hash *tab);
// After finalizing, for a table that lives on long after: keeps only the
// section's bytes and each index's offset and references, and frees the
// entries and their lookup table.  Where that would take more memory than
// it frees, or there is none for it, the table stays as it was.
void _oxl_elf_strtab_keep_bytes(elf_strtab_hash *tab);
// The offset of an index (consuming one reference); ELF_STRTAB_NO_OFFSET
// for an index the table does not have, or one asked before finalizing.
oxl_size_type _oxl_elf_strtab_offset(elf_strtab_hash *tab, size_t idx);
// The text at an offset of the finalized table (a tail of a string when
// the offset lies inside one); null for an offset the table does not have.
// Consumes no reference: for reports of what was built.
const char *_oxl_elf_strtab_text_at(elf_strtab_hash *tab, oxl_size_type offset);
// Writes the finalized table at the handle's position.
bool _oxl_elf_strtab_emit(oxl *abfd, elf_strtab_hash *tab);
// The same into a buffer of _oxl_elf_strtab_size bytes.
bool _oxl_elf_strtab_emit_to(elf_strtab_hash *tab, oxl_byte *buf, oxl_size_type size);

// ---- Symbol-table writer (elf/elf-symtab-write.cpp) ---------------------------------------

// Reorders the handle's output symbols (locals first, a section symbol for
// every section that lacks one) and numbers them.
bool _oxl_elf_map_symbols(oxl *abfd, unsigned int *num_locals);
// Builds the external symbol table, its string table and, with one, the
// extended-index table in memory; the string builder is handed back (the
// caller places, emits and frees it).
bool _oxl_elf_swap_out_syms(oxl *abfd, elf_strtab_hash **strtab, bool relocatable);
// The output symbol-table index of a symbol, for relocation writers; -1
// with oxl_error_no_symbols when it has none.
int _oxl_elf_symbol_from_oxl_symbol(oxl *abfd, asymbol **asym_ptr_ptr);
// The relocation sections of an output section (the write_relocs slot).
void oxl_elf32_write_relocs(oxl *abfd, asection *sec, void *failed);

// ---- Writer (elf/elf-write.cpp) -----------------------------------------------------------

bool _oxl_elf_compute_section_file_positions(oxl *abfd, oxl_link_info *link_info);
bool _oxl_elf_write_object_contents(oxl *abfd);
bool _oxl_elf_write_corefile_contents(oxl *abfd);
bool _oxl_elf_set_section_contents(oxl *abfd, asection *sec, const void *data, file_ptr offset, oxl_size_type count);
int _oxl_elf_sizeof_headers(oxl *abfd, oxl_link_info *info);
bool _oxl_elf_post_process_headers(oxl *abfd, oxl_link_info *info);
file_ptr _oxl_elf_assign_file_position_for_section(elf_internal_shdr *hdr, file_ptr offset, bool align);
unsigned int _oxl_elf_section_from_oxl_section(oxl *abfd, asection *sec);
bool _oxl_elf_init_reloc_shdr(oxl *abfd, elf_reloc_data *reldata, const char *sec_name, bool use_rela_p,
                              bool delay_st_name_p);
bool _oxl_elf_set_reloc_sh_name(oxl *abfd, elf_internal_shdr *rel_hdr, const char *sec_name, bool use_rela_p);
// The argument of elf_fake_sections over the sections of a handle.
struct elf_fake_sections_arg {
  oxl_link_info *link_info;
  bool failed;
};
void elf_fake_sections(oxl *abfd, asection *sec, void *fsarg);
// The relocation headers, compressed sections and tables left at offset
// all ones, placed when the file is written.
bool _oxl_elf_assign_file_positions_for_non_load(oxl *abfd);

// ---- Segment map (elf/elf-segmap.cpp) -----------------------------------------------------

bool _oxl_elf_map_sections_to_segments(oxl *abfd, oxl_link_info *info);
oxl_size_type get_program_header_size(oxl *abfd, oxl_link_info *info);
elf_segment_map *make_mapping(oxl *abfd, asection **sections, unsigned int from, unsigned int to, bool phdr);
elf_segment_map *_oxl_elf_make_dynamic_segment(oxl *abfd, asection *dynsec);
elf_internal_phdr *_oxl_elf_find_segment_containing_section(oxl *abfd, asection *section);
int elf_sort_sections(const void *arg1, const void *arg2);
const char *get_segment_type(unsigned int p_type);
// A new map entry for count sections, zero-filled, in the handle's arena.
elf_segment_map *_oxl_elf_new_segment_map(oxl *abfd, unsigned int count);

// ---- Segment layout (elf/elf-layout.cpp) --------------------------------------------------

// Places the sections of an executable, shared object or core file by
// segments and writes the program headers.
bool _oxl_elf_lay_out_segments(oxl *abfd, oxl_link_info *link_info);
// Whether a section lies in a segment, by the layout's rules; check_vma:
// addresses are compared too; strict: a zero-sized section at a segment's
// end counts as outside.
bool _oxl_elf_section_in_segment(const elf_internal_shdr *hdr, const asection *sec, const elf_internal_phdr *seg,
                                 bool check_vma, bool strict);

// ---- Private-data copy (elf/elf-copy.cpp) -------------------------------------------------

bool _oxl_elf_copy_private_oxl_data(oxl *ibfd, oxl *obfd);
bool _oxl_elf_copy_private_header_data(oxl *ibfd, oxl *obfd);
bool _oxl_elf_init_private_section_data(oxl *ibfd, asection *isec, oxl *obfd, asection *osec,
                                        oxl_link_info *link_info);
bool _oxl_elf_copy_private_section_data(oxl *ibfd, asection *isec, oxl *obfd, asection *osec);
bool _oxl_elf_copy_private_symbol_data(oxl *ibfd, asymbol *isymarg, oxl *obfd, asymbol *osymarg);
bool _oxl_elf_fixup_group_sections(oxl *ibfd, asection *discarded);
void oxl_elf_set_group_contents(oxl *abfd, asection *sec, void *failedptrarg);
unsigned int find_link(const oxl *obfd, const elf_internal_shdr *iheader, unsigned int hint);

// ---- Core-file note writers (elf/elf-core-write.cpp) --------------------------------------
//
// Each appends to a growing heap buffer and returns it (perhaps moved),
// with *bufsiz grown.  One ownership rule for all of them: on failure the
// caller's buffer is freed and null returned, so a caller never frees
// twice and never leaks.

// The Linux process information, in memory.
struct elf_internal_linux_prpsinfo {
  char pr_state;
  char pr_sname;
  char pr_zomb;
  char pr_nice;
  uint64_t pr_flag;
  unsigned int pr_uid;
  unsigned int pr_gid;
  int pr_pid, pr_ppid, pr_pgrp, pr_sid;
  char pr_fname[16 + 1];
  char pr_psargs[80 + 1];
};

// Each appends a note to buf (heap memory, *bufsiz bytes; null for none)
// and returns the grown buffer.  On failure null: prpsinfo and prstatus
// have then freed buf, the others leave buf and *bufsiz as they were.
char *elfcore_write_note(oxl *abfd, char *buf, int *bufsiz, const char *name, int type, const void *input, int size);
char *elfcore_write_prpsinfo(oxl *abfd, char *buf, int *bufsiz, const char *fname, const char *psargs);
char *elfcore_write_prstatus(oxl *abfd, char *buf, int *bufsiz, long pid, int cursig, const void *gregs);
char *elfcore_write_linux_prpsinfo32(oxl *abfd, char *buf, int *bufsiz, const elf_internal_linux_prpsinfo *prpsinfo);
char *elfcore_write_linux_prpsinfo64(oxl *abfd, char *buf, int *bufsiz, const elf_internal_linux_prpsinfo *prpsinfo);
char *elfcore_write_register_note(oxl *abfd, char *buf, int *bufsiz, const char *section, const void *data, int size);
// The writers of single register notes; each is one row of the register
// table (owner, type), named after its note.
// clang-format off
#define ELFCORE_REGISTER_NOTES(R)                                                                                \
  R(".reg2", prfpreg, "CORE", NT_FPREGSET) R(".reg-xfp", prxfpreg, "LINUX", NT_PRXFPREG)                       \
  R(".reg-xstate", xstatereg, nullptr, NT_X86_XSTATE) R(".reg-ppc-vmx", ppc_vmx, "LINUX", 0x100)               \
  R(".reg-ppc-vsx", ppc_vsx, "LINUX", 0x102) R(".reg-ppc-tar", ppc_tar, "LINUX", 0x103)                        \
  R(".reg-ppc-ppr", ppc_ppr, "LINUX", 0x104) R(".reg-ppc-dscr", ppc_dscr, "LINUX", 0x105)                      \
  R(".reg-ppc-ebb", ppc_ebb, "LINUX", 0x106) R(".reg-ppc-pmu", ppc_pmu, "LINUX", 0x107)                        \
  R(".reg-ppc-tm-cgpr", ppc_tm_cgpr, "LINUX", 0x108) R(".reg-ppc-tm-cfpr", ppc_tm_cfpr, "LINUX", 0x109)        \
  R(".reg-ppc-tm-cvmx", ppc_tm_cvmx, "LINUX", 0x10a) R(".reg-ppc-tm-cvsx", ppc_tm_cvsx, "LINUX", 0x10b)        \
  R(".reg-ppc-tm-spr", ppc_tm_spr, "LINUX", 0x10c) R(".reg-ppc-tm-ctar", ppc_tm_ctar, "LINUX", 0x10d)          \
  R(".reg-ppc-tm-cppr", ppc_tm_cppr, "LINUX", 0x10e) R(".reg-ppc-tm-cdscr", ppc_tm_cdscr, "LINUX", 0x10f)      \
  R(".reg-s390-high-gprs", s390_high_gprs, "LINUX", 0x300) R(".reg-s390-timer", s390_timer, "LINUX", 0x301)    \
  R(".reg-s390-todcmp", s390_todcmp, "LINUX", 0x302) R(".reg-s390-todpreg", s390_todpreg, "LINUX", 0x303)      \
  R(".reg-s390-ctrs", s390_ctrs, "LINUX", 0x304) R(".reg-s390-prefix", s390_prefix, "LINUX", 0x305)            \
  R(".reg-s390-last-break", s390_last_break, "LINUX", 0x306)                                                   \
  R(".reg-s390-system-call", s390_system_call, "LINUX", 0x307) R(".reg-s390-tdb", s390_tdb, "LINUX", 0x308)    \
  R(".reg-s390-vxrs-low", s390_vxrs_low, "LINUX", 0x309) R(".reg-s390-vxrs-high", s390_vxrs_high, "LINUX", 0x30a) \
  R(".reg-s390-gs-cb", s390_gs_cb, "LINUX", 0x30b) R(".reg-s390-gs-bc", s390_gs_bc, "LINUX", 0x30c)            \
  R(".reg-arm-vfp", arm_vfp, "LINUX", NT_ARM_VFP) R(".reg-aarch-tls", aarch_tls, "LINUX", 0x401)               \
  R(".reg-aarch-hw-break", aarch_hw_break, "LINUX", 0x402)                                                     \
  R(".reg-aarch-hw-watch", aarch_hw_watch, "LINUX", 0x403) R(".reg-aarch-sve", aarch_sve, "LINUX", 0x405)
// clang-format on
#define ELFCORE_DECLARE_WRITER(section, what, owner, type) \
  char *elfcore_write_##what(oxl *abfd, char *buf, int *bufsiz, const void *data, int size);
ELFCORE_REGISTER_NOTES(ELFCORE_DECLARE_WRITER)
#undef ELFCORE_DECLARE_WRITER

// ---- NaCl and VxWorks hooks (elf/elf-nacl.cpp, elf/elf-vxworks.cpp) -----------------------

bool nacl_modify_segment_map(oxl *abfd, oxl_link_info *info);
bool nacl_modify_program_headers(oxl *abfd, oxl_link_info *info);
bool nacl_final_write_processing(oxl *abfd);
// Whether a name is one of the GOT symbols the VxWorks loader resolves.
bool elf_vxworks_gott_symbol_p(oxl *abfd, const char *name);
bool elf_vxworks_add_symbol_hook(oxl *abfd, oxl_link_info *info, elf_internal_sym *sym, const char **namep,
                                 flagword *flagsp, asection **secp, oxl_vma *valp);
bool elf_vxworks_final_write_processing(oxl *abfd);
bool elf_vxworks_finish_dynamic_entry(oxl *output_oxl, elf_internal_dyn *dyn);

// ---- Object attributes on output (elf/elf-attrs.cpp) -----------------------------------------

// The generic merge of an input's compatibility tag into the link's
// output handle.
bool _oxl_elf_merge_object_attributes(oxl *ibfd, oxl_link_info *info);

#endif
