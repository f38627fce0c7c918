// ELF link support: what it offers the back ends above it and the test
// link driver.
//
// An ELF link resolves its symbols in an elf_link_hash_table: the generic
// link hash table extended with the state of one ELF link (the handle that
// holds the linker-made dynamic sections, the dynamic symbol numbering, the
// .dynstr builder, the shared-object name lists, shortcuts to the GOT, PLT
// and copy-relocation sections).  Its entries are elf_link_hash_entry
// records: the generic entry with the ELF symbol data and the reference and
// definition flags that drive dynamic linking.  A back end may extend both
// (a larger record that begins with these) and says so by its object id.
//
// The link-side half of a back end is an elf_link_backend_table: the hooks
// that only a link calls.  The reading layer's back-end table points to it
// (null: the library's defaults), so the one back end fills both tables and
// a table of constants stays constant: whatever one link decides lives in
// that link's records (oxl_link_info and the hash table), never in a table
// the process shares.
//
// A linker calls, in this order: the target's link_hash_table_create,
// link_add_symbols for every input, link_check_relocs for every input,
// gc_sections when asked, oxl_elf_size_dynamic_sections, its own section
// layout, oxl_elf_size_dynsym_hash_dynstr, and final_link.
#ifndef ELF_LINK_H
#define ELF_LINK_H

#include "elf-oxl.h"
#include "elf-write.h"
#include "oxl-link.h"

// ---- The hash table and its entries ------------------------------------------------------

// A reference count while inputs are read; after dynamic sizing an offset
// into the GOT or PLT (all ones: none).
union gotplt_union {
  int64_t refcount;
  oxl_vma offset;
};

constexpr unsigned int OXL_ELF_LINK_HASH_TABLE = 1;

// Version state of a link hash entry's name.
enum elf_symbol_version : unsigned int {
  unknown = 0,
  unversioned = 1,
  versioned = 2,
  versioned_hidden = 3,
};

// Records of the section-level and final-link support, kept here by pointer.
struct elf_link_virtual_table_entry;
struct elf_output_symbol;
struct merge_group;
struct eh_search_entry;
struct htab;

// The stabs merging of one link: the shared .stabstr strings, the include
// blocks seen, and the linker-made .stabstr section (none before the
// first .stab section is merged).
struct stabs_merge_state {
  oxl_strtab *strings;
  oxl_hash_table includes;
  asection *stabstr;
};

// The exception-frame data of one link: the output .eh_frame_hdr section
// (none: no header is made), the entries recorded, and either the CIE
// merge table and the search table of the DWARF form or the .eh_frame_entry
// sections of the compact form.  The sections whose frames could not be
// read are remembered, so that each is reported once however often the
// link asks to parse it.
struct eh_frame_unreadable {
  eh_frame_unreadable *next;
  asection *sec;
};

struct eh_frame_hdr_info {
  asection *hdr_sec;
  eh_frame_unreadable *unreadable;  // in the inputs' arenas
  unsigned int array_count;
  // FDE encodings of this link that kept the search table from being made,
  // as reported so far (ten are named, then one report says the rest go).
  unsigned int fde_encoding_warnings;
  bool frame_hdr_is_compact;
  union {
    struct {
      htab *cies;
      unsigned int fde_count;
      bool table;
      eh_search_entry *array;
    } dwarf;
    struct {
      unsigned int allocated_entries;
      asection **entries;
    } compact;
  } u;
};

struct elf_link_hash_entry {
  oxl_link_hash_entry root;
  // Index in the output .symtab; -1 not output, -2 needed by an output
  // relocation, -3 defined in a discarded section.
  int32_t symtab_index;
  int32_t dynsym_index;  // -1: none
  // The .dynstr index of the name while dynsym_index is set (0: none);
  // after .dynstr is finished, its offset.
  uint32_t dynstr_index;
  unsigned char type;             // ELF symbol type
  unsigned char other;            // st_other; low 2 bits the visibility
  unsigned char target_internal;  // the back end's byte of the defining symbol

  unsigned int ref_regular : 1;
  unsigned int def_regular : 1;
  unsigned int ref_dynamic : 1;
  unsigned int def_dynamic : 1;
  unsigned int ref_regular_nonweak : 1;
  unsigned int dynamic_adjusted : 1;
  unsigned int needs_copy : 1;
  unsigned int needs_plt : 1;
  unsigned int non_elf : 1;
  unsigned int versioned : 2;  // elf_symbol_version
  unsigned int forced_local : 1;
  unsigned int dynamic : 1;
  unsigned int mark : 1;
  unsigned int non_got_ref : 1;
  unsigned int dynamic_def : 1;
  unsigned int ref_dynamic_nonweak : 1;
  unsigned int pointer_equality_needed : 1;
  unsigned int unique_global : 1;
  unsigned int protected_def : 1;
  unsigned int start_stop : 1;
  unsigned int is_weakalias : 1;
  // A common entry that only weak commons made: a weak definition once
  // the link gives it space.
  unsigned int weak_common : 1;
  // The name went to .dynstr once already: another addition of it must be
  // found as an equal string's.
  unsigned int dynstr_named : 1;

  gotplt_union got;
  gotplt_union plt;
  oxl_size_type size;

  union {
    elf_link_hash_entry *alias;    // next of the weak-alias ring
    unsigned long elf_hash_value;  // the name's SysV hash, while .hash is sized
  } u;
  union {
    elf_internal_verdef *verdef;    // a shared object's definition
    oxl_elf_version_tree *vertree;  // the version of a regular definition
  } verinfo;
  union {
    elf_link_virtual_table_entry *vtable;
    asection *start_stop_section;  // of a __start_/__stop_ symbol
  } u2;
};

// A local symbol that a back end put into .dynsym.
struct elf_link_local_dynamic_entry {
  elf_link_local_dynamic_entry *next;
  oxl *input_oxl;
  long input_indx;
  long dynindx;
  elf_internal_sym isym;  // st_name: the .dynstr index; binding local
};

struct elf_link_loaded_list {
  elf_link_loaded_list *next;
  oxl *abfd;
};

struct oxl_link_needed_list {
  oxl_link_needed_list *next;
  oxl *by;  // the input whose .dynamic named it
  const char *name;
};

struct elf_link_hash_table {
  oxl_link_hash_table root;
  int hash_table_id;  // the object id of the back end that made the table
  bool dynamic_sections_created;
  bool dynamic_relocs;  // a DT_REL or DT_RELA entry was added
  bool is_relocatable_executable;
  oxl *dynobj;  // the input holding the linker-made dynamic sections
  gotplt_union init_got_refcount;
  gotplt_union init_plt_refcount;
  gotplt_union init_got_offset;
  gotplt_union init_plt_offset;
  size_t dynsymcount;  // .dynsym entries with the null entry
  size_t local_dynsymcount;
  elf_strtab_hash *dynstr;
  // The final link's pending .symtab entries.
  size_t strtabcount, strtabsize;
  elf_output_symbol *strtab;
  unsigned long bucketcount;  // .hash buckets
  oxl_link_needed_list *needed;
  asection *text_index_section;
  asection *data_index_section;
  elf_link_hash_entry *got_symbol;
  elf_link_hash_entry *plt_symbol;
  elf_link_hash_entry *dynamic_symbol;
  merge_group *merge_info;
  stabs_merge_state stab_info;
  eh_frame_hdr_info eh_info;
  elf_link_local_dynamic_entry *dynlocal;
  oxl_link_needed_list *runpath;
  asection *tls_sec;
  oxl_size_type tls_size;
  elf_link_loaded_list *loaded;
  asection *got_section;
  asection *got_plt_section;
  asection *got_reloc_section;
  asection *plt_section;
  asection *plt_reloc_section;
  asection *dynbss_section;
  asection *dynbss_reloc_section;
  asection *dynrelro_section;
  asection *dynrelro_reloc_section;
  asection *ifunc_got_plt_section;
  asection *ifunc_plt_section;
  asection *ifunc_plt_reloc_section;
  asection *ifunc_reloc_section;
  asection *dynsym_section;
};

inline elf_link_hash_table *elf_hash_table(const oxl_link_info *info)
{
  return reinterpret_cast<elf_link_hash_table *>(info->link_hash);
}
inline bool is_elf_hash_table(const oxl_link_hash_table *table)
{
  return table != nullptr && table->table_kind == OXL_ELF_LINK_HASH_TABLE;
}
inline elf_link_hash_entry *elf_link_hash_lookup(elf_link_hash_table *table, const char *name, bool create, bool copy,
                                                 bool follow)
{
  return reinterpret_cast<elf_link_hash_entry *>(oxl_link_hash_lookup(&table->root, name, create, copy, follow));
}
// Calls fn for every entry, as the generic table's walk does.
inline void elf_link_hash_traverse(elf_link_hash_table *table, bool (*fn)(elf_link_hash_entry *, void *), void *data)
{
  oxl_link_hash_walk(&table->root, [fn, data](oxl_link_hash_entry *h) {
    return fn(reinterpret_cast<elf_link_hash_entry *>(h), data);
  });
}
// The record swaps of a relocation section by its record size: REL, else
// RELA; both null for a size that is neither.
struct elf_reloc_swaps {
  void (*in)(oxl *, const oxl_byte *, elf_internal_rela *);
  void (*out)(oxl *, const elf_internal_rela *, oxl_byte *);
};
inline elf_reloc_swaps elf_reloc_swaps_for(const elf_backend_table *bed, uint64_t entsize)
{
  if (entsize == bed->s->sizeof_rel)
    return {bed->s->swap_reloc_in, bed->s->swap_reloc_out};
  if (entsize == bed->s->sizeof_rela)
    return {bed->s->swap_reloca_in, bed->s->swap_reloca_out};
  return {nullptr, nullptr};
}
inline elf_link_hash_entry *elf_entry(oxl_link_hash_entry *h)
{
  return reinterpret_cast<elf_link_hash_entry *>(h);
}
// The entry an indirect or warning entry stands for.
inline elf_link_hash_entry *elf_real_entry(elf_link_hash_entry *h)
{
  while (h->root.state == LINK_HASH_INDIRECT || h->root.state == LINK_HASH_WARNING)
    h = elf_entry(h->root.real_entry);
  return h;
}
inline unsigned int elf_visibility(const elf_link_hash_entry *h)
{
  return ELF_ST_VISIBILITY(h->other);
}
inline bool elf_defined(const elf_link_hash_entry *h)
{
  return h->root.state == LINK_HASH_DEFINED || h->root.state == LINK_HASH_DEFWEAK;
}
inline bool elf_undefined(const elf_link_hash_entry *h)
{
  return h->root.state == LINK_HASH_UNDEFINED || h->root.state == LINK_HASH_UNDEFWEAK;
}
// A common symbol that the link itself allocated.
inline bool elf_common_def_p(const elf_link_hash_entry *h)
{
  return h->root.state == LINK_HASH_DEFINED && !h->def_regular && !h->def_dynamic;
}

// ---- The link-side back-end table --------------------------------------------------------------

typedef bool (*elf_link_traverse_fn)(elf_link_hash_entry *, void *);

struct elf_link_backend_table {
  oxl_link_hash_entry *(*archive_symbol_lookup)(oxl *, oxl_link_info *, const char *name);
  bool (*add_symbol_hook)(oxl *, oxl_link_info *, elf_internal_sym *, const char **name, flagword *flags,
                          asection **sec, oxl_vma *value);
  int (*link_output_symbol_hook)(oxl_link_info *, const char *name, elf_internal_sym *, asection *,
                                 elf_link_hash_entry *);
  bool (*create_dynamic_sections)(oxl *, oxl_link_info *);
  bool (*omit_section_dynsym)(oxl *, oxl_link_info *, asection *);
  bool (*relocs_compatible)(const oxl_target *, const oxl_target *);
  bool (*check_relocs)(oxl *, oxl_link_info *, asection *, const elf_internal_rela *);
  bool (*check_directives)(oxl *, oxl_link_info *);
  bool (*notice_as_needed)(oxl *, oxl_link_info *, int notice);
  bool (*adjust_dynamic_symbol)(oxl_link_info *, elf_link_hash_entry *);
  bool (*always_size_sections)(oxl *output, oxl_link_info *);
  bool (*size_dynamic_sections)(oxl *output, oxl_link_info *);
  void (*init_index_section)(oxl *output, oxl_link_info *);
  int (*relocate_section)(oxl *output, oxl_link_info *, oxl *input, asection *, oxl_byte *contents,
                          elf_internal_rela *relocs, elf_internal_sym *local_syms, asection **local_sections);
  // On a worker thread of the final link, relocate_section's work on a
  // copy of a section's contents: true when every relocation was applied
  // from data fixed by then, touching nothing else (no table, mark or
  // message); false leaves the section to relocate_section, as if not
  // tried.  Asked only of inputs relocate_ahead_p allowed, on the main
  // thread before any worker starts; file_size is the size of the input's
  // file, which is held whole.
  bool (*relocate_section_ahead)(oxl *output, oxl_link_info *, oxl *input, asection *, oxl_byte *contents,
                                 const elf_internal_rela *relocs, const elf_internal_sym *local_syms,
                                 asection *const *local_sections, ufile_ptr file_size);
  bool (*relocate_ahead_p)(oxl_link_info *, oxl *input);
  bool (*finish_dynamic_symbol)(oxl *output, oxl_link_info *, elf_link_hash_entry *, elf_internal_sym *);
  bool (*finish_dynamic_sections)(oxl *output, oxl_link_info *);
  void (*gc_keep)(oxl_link_info *);
  bool (*gc_mark_dynamic_ref)(elf_link_hash_entry *, void *);
  asection *(*gc_mark_hook)(asection *, oxl_link_info *, elf_internal_rela *, elf_link_hash_entry *,
                            elf_internal_sym *);
  bool (*gc_mark_extra_sections)(oxl_link_info *, elf_gc_mark_hook_fn);
  bool (*output_arch_local_syms)(oxl *, oxl_link_info *, void *, elf_output_symbol_fn);
  bool (*output_arch_syms)(oxl *, oxl_link_info *, void *, elf_output_symbol_fn);
  unsigned int (*filter_implib_symbols)(oxl *, oxl_link_info *, asymbol **, long count);
  void (*copy_indirect_symbol)(oxl_link_info *, elf_link_hash_entry *dir, elf_link_hash_entry *ind);
  void (*hide_symbol)(oxl_link_info *, elf_link_hash_entry *, bool force_local);
  bool (*fixup_symbol)(oxl_link_info *, elf_link_hash_entry *);
  void (*merge_symbol_attribute)(elf_link_hash_entry *, unsigned int st_other, bool definition, bool dynamic);
  bool (*ignore_undef_symbol)(elf_link_hash_entry *);
  bool (*emit_relocs)(oxl *, asection *, elf_internal_shdr *, elf_internal_rela *, elf_link_hash_entry **);
  void (*update_relocs)(asection *, elf_reloc_data *);
  unsigned int (*count_relocs)(oxl_link_info *, asection *);
  unsigned int (*count_additional_relocs)(asection *);
  bool (*sort_relocs_p)(asection *);
  flagword (*lookup_section_flags_hook)(char *);
  elf_reloc_class (*reloc_type_class)(const oxl_link_info *, const asection *, const elf_internal_rela *);
  bool (*discard_info)(oxl *, elf_reloc_cookie *, oxl_link_info *);
  bool (*ignore_discarded_relocs)(asection *);
  unsigned int (*action_discarded)(asection *);
  unsigned int (*eh_frame_address_size)(oxl *, const asection *);
  bool (*can_make_relative_eh_frame)(oxl *, oxl_link_info *, asection *);
  bool (*can_make_lsda_relative_eh_frame)(oxl *, oxl_link_info *, asection *);
  oxl_byte (*encode_eh_address)(oxl *, oxl_link_info *, asection *osec, oxl_vma offset, asection *loc_sec,
                                oxl_vma loc_offset, oxl_vma *encoded);
  bool (*write_section)(oxl *, oxl_link_info *, asection *, oxl_byte *contents);
  bool (*common_definition)(elf_internal_sym *);
  unsigned int (*common_section_index)(asection *);
  asection *(*common_section)(asection *);
  bool (*merge_symbol)(elf_link_hash_entry *, const elf_internal_sym *, asection **, bool newdef, bool olddef,
                       oxl *oldbfd, const asection *oldsec);
  bool (*hash_symbol)(elf_link_hash_entry *);
  bool (*is_function_type)(unsigned int type);
  oxl_vma (*got_elt_size)(oxl *, oxl_link_info *, elf_link_hash_entry *, oxl *ibfd, unsigned long symndx);
  oxl *(*setup_zun_properties)(oxl_link_info *);
  void (*fixup_zun_properties)(oxl_link_info *, elf_property_list **);
  int (*compact_eh_encoding)(oxl_link_info *);
  int (*cant_unwind_opcode)(oxl_link_info *);
};

// The library's link-side defaults, for a back end whose reading table
// names none.
extern const elf_link_backend_table _oxl_elf_link_backend_defaults;

inline const elf_link_backend_table *get_elf_link_backend_data(const oxl *abfd)
{
  const elf_link_backend_table *t = get_elf_backend_data(abfd)->link;
  return t != nullptr ? t : &_oxl_elf_link_backend_defaults;
}

// ---- Link hash table (elflink-hash.cpp) -------------------------------------------------------------

bool _oxl_elf_link_hash_table_init(elf_link_hash_table *table, oxl *abfd, oxl_hash_newfunc_type newfunc,
                                   unsigned int entsize, int target_id);
oxl_link_hash_table *_oxl_elf_link_hash_table_create(oxl *abfd);
void _oxl_elf_link_hash_table_free(oxl *abfd);
oxl_hash_entry *_oxl_elf_link_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *name);
void _oxl_elf_link_hash_copy_indirect(oxl_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind);
void _oxl_elf_link_hash_hide_symbol(oxl_link_info *info, elf_link_hash_entry *h, bool force_local);
void _oxl_elf_link_hide_symbol(oxl *obfd, oxl_link_info *info, oxl_link_hash_entry *h);
void _oxl_elf_copy_link_hash_symbol_type(oxl *abfd, oxl_link_hash_entry *hdest, oxl_link_hash_entry *hsrc);
// The number of .dynsym entries (with the null entry); *section_sym_count,
// when given, the number of section symbols, and every output section's
// dynindx is set.
size_t _oxl_elf_link_renumber_dynsyms(oxl *output_oxl, oxl_link_info *info, unsigned long *section_sym_count);

// ---- Symbol input and resolution (elflink-symin.cpp, elflink-resolve.cpp) -----------------------------

bool oxl_elf_link_add_symbols(oxl *abfd, oxl_link_info *info);
unsigned int elf_link_convert_common_type(oxl_link_info *info, unsigned int type);
// The entry's visibility and the like after a symbol of st_other sym_other
// met it; done for every symbol a link enters, so made here.
inline void elf_merge_st_other(oxl *abfd, elf_link_hash_entry *h, unsigned int sym_other, asection *sec,
                               bool definition, bool dynamic)
{
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  if (lbed->merge_symbol_attribute != nullptr)
    lbed->merge_symbol_attribute(h, sym_other, definition, dynamic);

  if (!dynamic) {
    // The more constraining visibility wins: internal, hidden, protected,
    // default (as visibility - 1, unsigned).
    const unsigned int symvis = ELF_ST_VISIBILITY(sym_other);
    const unsigned int hvis = ELF_ST_VISIBILITY(h->other);
    if (symvis - 1 < hvis - 1)
      h->other = static_cast<unsigned char>(symvis | (h->other & ~3u));
  } else if (definition && ELF_ST_VISIBILITY(sym_other) != STV_DEFAULT && sec != nullptr &&
             (sec->flags & OXL_SEC_READONLY) == 0) {
    h->protected_def = 1;
  }
}
bool _oxl_elf_common_definition(elf_internal_sym *sym);
unsigned int _oxl_elf_common_section_index(asection *sec);
asection *_oxl_elf_common_section(asection *sec);
bool _oxl_elf_is_function_type(unsigned int type);

// ---- Dynamic symbols (elflink-dynsym.cpp) -------------------------------------------------------------

// Traversal argument of the steps below: a failing step sets failed.
struct elf_info_failed {
  oxl_link_info *info;
  bool failed;
};

bool oxl_elf_link_record_dynamic_symbol(oxl_link_info *info, elf_link_hash_entry *h);
int oxl_elf_link_record_local_dynamic_symbol(oxl_link_info *info, oxl *input_oxl, long input_indx);
long _oxl_elf_link_lookup_local_dynindx(oxl_link_info *info, oxl *input_oxl, long input_indx);
void oxl_elf_link_mark_dynamic_symbol(oxl_link_info *info, elf_link_hash_entry *h, const elf_internal_sym *sym);
bool _oxl_elf_export_symbol(elf_link_hash_entry *h, void *data);
bool _oxl_elf_fix_symbol_flags(elf_link_hash_entry *h, elf_info_failed *eif);
bool _oxl_elf_adjust_dynamic_symbol(elf_link_hash_entry *h, void *data);
bool _oxl_elf_adjust_dynamic_copy(oxl_link_info *info, elf_link_hash_entry *h, asection *dynbss);
bool _oxl_elf_link_hash_fixup_symbol(oxl_link_info *info, elf_link_hash_entry *h);
bool oxl_elf_record_link_assignment(oxl *output_oxl, oxl_link_info *info, const char *name, bool provide, bool hidden);
bool _oxl_elf_dynamic_symbol_p(elf_link_hash_entry *h, oxl_link_info *info, bool not_local_protected);
bool _oxl_elf_symbol_refs_local_p(elf_link_hash_entry *h, oxl_link_info *info, bool local_protected);
// Symbolic binding of an entry in the link.
bool elf_symbolic_binding(const oxl_link_info *info, const elf_link_hash_entry *h);
asection *_oxl_elf_tls_setup(oxl *obfd, oxl_link_info *info);
bool _oxl_elf_omit_section_dynsym_default(oxl *output_oxl, oxl_link_info *info, asection *p);
bool _oxl_elf_omit_section_dynsym_all(oxl *output_oxl, oxl_link_info *info, asection *p);
void _oxl_elf_init_1_index_section(oxl *output_oxl, oxl_link_info *info);
void _oxl_elf_init_2_index_sections(oxl *output_oxl, oxl_link_info *info);
bool check_dynsym(oxl *abfd, const elf_internal_sym *sym);

// ---- Dynamic sections and their sizing (elflink-dynsec.cpp) ------------------------------------------

bool _oxl_elf_link_create_dynamic_sections(oxl *abfd, oxl_link_info *info);
bool _oxl_elf_create_dynamic_sections(oxl *abfd, oxl_link_info *info);
bool _oxl_elf_create_got_section(oxl *abfd, oxl_link_info *info);
elf_link_hash_entry *_oxl_elf_define_linkage_sym(oxl *abfd, oxl_link_info *info, asection *sec, const char *name);
bool _oxl_elf_add_dynamic_entry(oxl_link_info *info, oxl_vma tag, oxl_vma val);
bool oxl_elf_size_dynamic_sections(oxl *output_oxl, const char *soname, const char *rpath, const char *filter_shlib,
                                   const char *audit, const char *depaudit, const char *const *auxiliary_filters,
                                   oxl_link_info *info, asection **sinterpptr);
bool oxl_elf_size_dynsym_hash_dynstr(oxl *output_oxl, oxl_link_info *info);
// The number of buckets for count hashed symbols; 0 when an allocation
// fails.
size_t compute_bucket_count(oxl_link_info *info, const unsigned long *hashcodes, unsigned long nsyms, bool zun);
bool _oxl_elf_hash_symbol(elf_link_hash_entry *h);
bool _oxl_elf_link_size_reloc_section(oxl *abfd, elf_reloc_data *reldata);
const char *get_dynamic_reloc_section_name(oxl *abfd, asection *sec, bool is_rela);
asection *_oxl_elf_get_dynamic_reloc_section(oxl *abfd, asection *sec, bool is_rela);
asection *_oxl_elf_make_dynamic_reloc_section(asection *sec, oxl *dynobj, unsigned int alignment, oxl *abfd,
                                              bool is_rela);
bool oxl_elf_stack_segment_size(oxl *output_oxl, oxl_link_info *info, const char *legacy_symbol, oxl_vma default_size);
bool _oxl_elf_size_group_sections(oxl_link_info *info);
oxl_vma _oxl_elf_default_got_elt_size(oxl *abfd, oxl_link_info *info, elf_link_hash_entry *h, oxl *ibfd,
                                      unsigned long symndx);

// ---- Program properties (elflink-props.cpp) ----------------------------------------------------

// The setup_zun_properties hook: merges the program properties of the
// link's inputs into the ".note.zun.property" of the first input of the
// output's machine and class that has them, discards the other inputs'
// notes, and returns that input; null when none keeps a note.  A linker
// calls it once the inputs are read and before the sections are laid out.
oxl *_oxl_elf_link_setup_zun_properties(oxl_link_info *info);

// ---- Shared objects, archives and the relocation scan (elflink-shared.cpp, elflink-archive.cpp,
// elflink-scan.cpp) ----------------------------------------------------------------------------------

// The dynamic-library class of a shared input (bits).
enum dyn_lib_class : unsigned int {
  DYN_NORMAL = 0,
  DYN_AS_NEEDED = 1,
  DYN_DT_NEEDED = 2,
  DYN_NO_ADD_NEEDED = 4,
  DYN_NO_NEEDED = 8,
};

enum notice_asneeded_action : int {
  notice_as_needed = 0,
  notice_not_needed = 1,
  notice_needed = 2,
};

int elf_add_dt_needed_tag(oxl *abfd, oxl_link_info *info, const char *soname, bool do_it);
bool _oxl_elf_link_create_dynstrtab(oxl *abfd, oxl_link_info *info);
bool on_needed_list(const char *soname, oxl_link_needed_list *needed, oxl_link_needed_list *stop);
oxl_link_hash_entry *_oxl_elf_archive_symbol_lookup(oxl *abfd, oxl_link_info *info, const char *name);
bool _oxl_elf_link_check_relocs(oxl *abfd, oxl_link_info *info);
bool _oxl_elf_default_relocs_compatible(const oxl_target *a, const oxl_target *b);
bool _oxl_elf_relocs_compatible(const oxl_target *a, const oxl_target *b);
bool _oxl_elf_notice_as_needed(oxl *abfd, oxl_link_info *info, int act);
void oxl_elf_set_dt_needed_name(oxl *abfd, const char *name);
unsigned int oxl_elf_get_dyn_lib_class(oxl *abfd);
void oxl_elf_set_dyn_lib_class(oxl *abfd, unsigned int lib_class);
oxl_link_needed_list *oxl_elf_get_needed_list(oxl *abfd, oxl_link_info *info);
oxl_link_needed_list *oxl_elf_get_runpath_list(oxl *abfd, oxl_link_info *info);
bool oxl_elf_get_oxl_needed_list(oxl *abfd, oxl_link_needed_list **pneeded);

// ---- Symbol versions (elflink-version.cpp) --------------------------------------------------------

struct elf_find_verdep_info {
  oxl_link_info *info;
  unsigned int vers;  // the next version index
  bool failed;
};

bool _oxl_elf_link_hide_versioned_symbol(oxl_link_info *info, elf_link_hash_entry *h, const char *version_p,
                                         oxl_elf_version_tree **t_p, bool *hide);
bool _oxl_elf_link_assign_sym_version(elf_link_hash_entry *h, void *data);
bool _oxl_elf_link_hide_sym_by_version(oxl_link_info *info, elf_link_hash_entry *h);
bool _oxl_elf_link_find_version_dependencies(elf_link_hash_entry *h, void *data);
bool elf_link_check_versioned_symbol(oxl_link_info *info, const elf_backend_table *bed, elf_link_hash_entry *h);

// ---- Relocation classes (elflink-vectors.cpp) --------------------------------------------------------

elf_reloc_class _oxl_elf_reloc_type_class(const oxl_link_info *, const asection *, const elf_internal_rela *);

// ---- Entries of the section-level support and of the final link ----------------------------------------
//
// The target slots of section garbage collection, merging, link-once and
// group sections, start and stop symbols and the final link.

bool oxl_elf_gc_sections(oxl *abfd, oxl_link_info *info);
bool oxl_elf_lookup_section_flags(oxl_link_info *info, flag_info *flaginfo, asection *sec);
bool _oxl_elf_merge_sections(oxl *obfd, oxl_link_info *info);
bool _oxl_elf_section_already_linked(oxl *abfd, asection *sec, oxl_link_info *info);
oxl_link_hash_entry *oxl_elf_define_start_stop(oxl_link_info *info, const char *symbol, asection *sec);
void _oxl_elf_link_just_syms(asection *sec, oxl_link_info *info);
// Merges one input's stabs section into the link's (its editing data in
// *psecinfo); *pstring_offset is shared by the input's stab sections.
bool _oxl_link_section_stabs(oxl *abfd, stabs_merge_state *sinfo, asection *stabsec, asection *stabstrsec,
                             void **psecinfo, oxl_size_type *pstring_offset);
// Frees what section editing (merging, stabs, exception frames) kept in
// the table.
void _oxl_elf_link_free_section_editing(elf_link_hash_table *table);
// Drops .eh_frame_hdr when no .eh_frame input needs it (called by dynamic
// sizing).
bool _oxl_elf_maybe_strip_eh_frame_hdr(oxl_link_info *info);
bool oxl_elf_final_link(oxl *abfd, oxl_link_info *info);
// A section's relocations as internal records: cached in the section data
// with keep_memory, else a heap array (internal_relocs, when given, is
// used); null on failure.
elf_internal_rela *_oxl_elf_link_read_relocs(oxl *abfd, asection *o, void *external_relocs,
                                             elf_internal_rela *internal_relocs, bool keep_memory);

// ---- Section editing: merging, stabs, exception frames, groups and garbage collection ---------------
//
// The section a local symbol of an input belongs to: its own, or the
// undefined, absolute or common section for those indices (elflink-input.cpp).
asection *_oxl_elf_local_section(oxl *input_oxl, const elf_internal_sym *isym);

// Merged sections (elflink-merge.cpp): offsets into an input section's
// unmerged contents map to the merged output, *psec becoming the section
// the entry was emitted into.
oxl_vma _oxl_merged_section_offset(oxl *obfd, asection **psec, void *secinfo, oxl_vma offset);
// The same for a worker thread: reads the pools, writes nothing but its
// results and *last (the caller's memory of its last answer in the
// section, where the section's own would be shared).  False where the
// lookup above would set the error or report something.
bool _oxl_merged_section_offset_quiet(asection **psec, const void *secinfo, oxl_vma offset, size_t *last,
                                      oxl_vma *out);
bool _oxl_write_merged_section(oxl *obfd, asection *sec, void *secinfo);
void _oxl_merge_sections_free(merge_group *sinfo);
// Traversal step: moves a symbol defined in a merged section.
bool _oxl_elf_link_sec_merge_syms(elf_link_hash_entry *h, void *obfd);
//
// Exception frames (elflink-ehframe.cpp, elflink-ehframe-out.cpp): an
// input .eh_frame section is parsed, its FDEs of removed code dropped and
// its CIEs merged with equal ones of the link; offsets then map to the
// edited section (-1: a removed record; -2: a field made pc-relative by
// the writer, which needs no output relocation).
struct elf_reloc_cookie;
bool _oxl_elf_discard_section_eh_frame(oxl *abfd, oxl_link_info *info, asection *sec,
                                       bool (*reloc_symbol_deleted_p)(oxl_vma, void *), elf_reloc_cookie *cookie);
oxl_vma _oxl_elf_eh_frame_section_offset(oxl *obfd, oxl_link_info *info, asection *sec, oxl_vma offset);
bool _oxl_elf_adjust_eh_frame_global_symbol(elf_link_hash_entry *h, void *unused);
bool _oxl_elf_write_section_eh_frame(oxl *obfd, oxl_link_info *info, asection *sec, oxl_byte *contents);
// Sizes .eh_frame_hdr: true when the link makes one.
bool _oxl_elf_discard_section_eh_frame_hdr(oxl *obfd, oxl_link_info *info);
bool _oxl_elf_write_section_eh_frame_hdr(oxl *obfd, oxl_link_info *info);
bool _oxl_elf_eh_frame_present(oxl_link_info *info);
bool _oxl_elf_eh_frame_entry_present(oxl_link_info *info);
oxl_byte _oxl_elf_encode_eh_address(oxl *obfd, oxl_link_info *info, asection *osec, oxl_vma offset, asection *loc_sec,
                                    oxl_vma loc_offset, oxl_vma *encoded);
unsigned int _oxl_elf_eh_frame_address_size(oxl *abfd, const asection *sec);
// The compact form (elflink-ehframe-entry.cpp): .eh_frame_entry sections
// of code sections, sorted after the short header.
bool _oxl_elf_parse_eh_frame_entry(oxl_link_info *info, asection *sec, elf_reloc_cookie *cookie);
bool oxl_elf_parse_eh_frame_entries(oxl *obfd, oxl_link_info *info);
bool _oxl_elf_end_eh_frame_parsing(oxl_link_info *info);
bool _oxl_elf_fixup_eh_frame_hdr(oxl_link_info *info);
bool _oxl_elf_write_section_eh_frame_entry(oxl *obfd, oxl_link_info *info, asection *sec, oxl_byte *contents);
bool _oxl_elf_write_compact_eh_frame_hdr(oxl *obfd, oxl_link_info *info);
bool _oxl_elf_can_make_relative(oxl *abfd, oxl_link_info *info, asection *eh_frame_section);
//
// Stabs (elflink-stabs.cpp): one shared .stabstr, duplicate include
// blocks dropped; offsets into an input .stab map to the edited section
// (all ones: a dropped entry).
bool _oxl_discard_section_stabs(oxl *abfd, asection *stabsec, void *psecinfo,
                                bool (*reloc_symbol_deleted_p)(oxl_vma, void *), void *cookie);
bool _oxl_write_section_stabs(oxl *obfd, stabs_merge_state *sinfo, asection *stabsec, void **psecinfo,
                              oxl_byte *contents);
bool _oxl_write_stab_strings(oxl *obfd, stabs_merge_state *sinfo);
oxl_vma _oxl_stab_section_offset(asection *stabsec, void *psecinfo, oxl_vma offset);
//
// Groups, link-once sections and discarded code (elflink-groups.cpp).
bool oxl_elf_match_symbols_in_sections(asection *sec1, asection *sec2, oxl_link_info *info);
bool oxl_elf_reloc_symbol_deleted_p(oxl_vma offset, void *cookie);
// 1: something changed, 0: nothing, -1: failure.
int oxl_elf_discard_info(oxl *obfd, oxl_link_info *info);
bool _oxl_elf_match_sections_by_type(oxl *abfd, const asection *asec, oxl *bbfd, const asection *bsec);
//
// The section-flag filter of a linker script (elflink-section-flags.cpp): the
// names with (0) or without (1) which a section is taken, then the flag
// words they resolve to.
struct flag_info_list {
  flag_info_list *next;
  int with;
  const char *name;
  bool valid;
};
struct flag_info {
  flag_info_list *flag_list;
  bool flags_initialized;
  flagword only_with_flags;
  flagword not_with_flags;
};
// GOT offsets of back ends that count GOT references while collecting.
bool oxl_elf_gc_common_finalize_got_offsets(oxl *abfd, oxl_link_info *info);
bool oxl_elf_gc_common_final_link(oxl *abfd, oxl_link_info *info);
//
// Garbage collection's default hooks (elflink-gc.cpp).  A name of the
// link's gc_sym_list (the entry, names the link asks to keep) makes its
// section a root.
struct elf_gc_sym_name {
  elf_gc_sym_name *next;
  const char *name;
};
asection *_oxl_elf_gc_mark_hook(asection *sec, oxl_link_info *info, elf_internal_rela *rel, elf_link_hash_entry *h,
                                elf_internal_sym *sym);
void _oxl_elf_gc_keep(oxl_link_info *info);
bool oxl_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_entry *h, void *info);
bool _oxl_elf_gc_mark_extra_sections(oxl_link_info *info, elf_gc_mark_hook_fn hook);
// What a back end's relocation scan records of the vtable-inheritance and
// vtable-entry relocation types, for collection to drop unused slots.
bool oxl_elf_gc_record_vtinherit(oxl *abfd, asection *sec, elf_link_hash_entry *parent, oxl_vma offset);
bool oxl_elf_gc_record_vtentry(oxl *abfd, asection *sec, elf_link_hash_entry *h, oxl_vma addend);
// Marks a section and what its relocations reach (for back ends' hooks).
bool _oxl_elf_gc_mark(oxl_link_info *info, asection *sec, elf_gc_mark_hook_fn hook);

// ---- Defaults of a new link-side table and of an ELF32 vector's link slots -------------------------------

void _oxl_void_oxl_link(oxl *, oxl_link_info *);

// A link-side table with the library defaults: every always-present hook
// filled.  A back end starts from it and sets what it changes.
constexpr elf_link_backend_table oxl_elf_link_backend_defaults()
{
  elf_link_backend_table t{};
  t.archive_symbol_lookup = _oxl_elf_archive_symbol_lookup;
  t.omit_section_dynsym = _oxl_elf_omit_section_dynsym_default;
  t.relocs_compatible = _oxl_elf_default_relocs_compatible;
  t.notice_as_needed = _oxl_elf_notice_as_needed;
  t.init_index_section = _oxl_void_oxl_link;
  t.copy_indirect_symbol = _oxl_elf_link_hash_copy_indirect;
  t.hide_symbol = _oxl_elf_link_hash_hide_symbol;
  t.reloc_type_class = _oxl_elf_reloc_type_class;
  t.common_definition = _oxl_elf_common_definition;
  t.common_section_index = _oxl_elf_common_section_index;
  t.common_section = _oxl_elf_common_section;
  t.hash_symbol = _oxl_elf_hash_symbol;
  t.is_function_type = _oxl_elf_is_function_type;
  t.got_elt_size = _oxl_elf_default_got_elt_size;
  t.setup_zun_properties = _oxl_elf_link_setup_zun_properties;

  // Section garbage collection, exception frames and section editing.
  t.gc_keep = _oxl_elf_gc_keep;
  t.gc_mark_dynamic_ref = oxl_elf_gc_mark_dynamic_ref_symbol;
  t.gc_mark_hook = _oxl_elf_gc_mark_hook;
  t.gc_mark_extra_sections = _oxl_elf_gc_mark_extra_sections;
  t.eh_frame_address_size = _oxl_elf_eh_frame_address_size;
  t.can_make_relative_eh_frame = _oxl_elf_can_make_relative;
  t.can_make_lsda_relative_eh_frame = _oxl_elf_can_make_relative;
  t.encode_eh_address = _oxl_elf_encode_eh_address;

  // The final link and its relocation output.

  return t;
}

// Space for a common symbol, as the generic link gives it; an ELF entry
// that only weak commons made becomes a weak definition.
bool _oxl_elf_define_common_symbol(oxl *output_oxl, oxl_link_info *info, oxl_link_hash_entry *h);

// The link slots of an ELF32 vector: an ELF link hash table and the ELF
// link operations.  A back end sets its own table maker and final link
// on the result.
constexpr oxl_target oxl_elf32_link_vector(oxl_target t)
{
  t.link_hash_table_create = _oxl_elf_link_hash_table_create;
  t.link_add_symbols = oxl_elf_link_add_symbols;
  t.link_just_syms = _oxl_elf_link_just_syms;
  t.copy_link_hash_symbol_type = _oxl_elf_copy_link_hash_symbol_type;
  t.final_link = oxl_elf_final_link;
  t.link_split_section = _oxl_generic_link_split_section;
  t.link_check_relocs = _oxl_elf_link_check_relocs;
  t.gc_sections = oxl_elf_gc_sections;
  t.lookup_section_flags = oxl_elf_lookup_section_flags;
  t.merge_sections = _oxl_elf_merge_sections;
  t.is_group_section = oxl_elf_is_group_section;
  t.section_already_linked = _oxl_elf_section_already_linked;
  t.define_common_symbol = _oxl_elf_define_common_symbol;
  t.link_hide_symbol = _oxl_elf_link_hide_symbol;
  t.define_start_stop = oxl_elf_define_start_stop;
  return t;
}

// The generic ELF32 vectors (elflink-vectors.cpp).
bool elf32_generic_link_add_symbols(oxl *abfd, oxl_link_info *info);

// ---- Import libraries (elflink-implib.cpp)
// The generic choice of symbols for an import library: the global ones
// whose link entry is defined, but not by the linker itself, kept in order
// at the front of syms and ended with a null; returns their number.
unsigned int _oxl_elf_filter_global_symbols(oxl *abfd, oxl_link_info *info, asymbol **syms, long count);

// The relocation plumbing of the final link.
#include "elf-link-relocs.h"

#endif
