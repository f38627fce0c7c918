// The generic link: the link hash table (one entry per symbol name, in one
// of eight states), the settings and callbacks of a link, the reading of
// inputs' symbols into the table through the action table, archive
// members pulled through the symbol map, and the final link that
// assembles an output from the link orders of its sections.
//
// The ELF link code extends the table and its entries; both begin with
// the generic records here.
#ifndef OXL_LINK_H
#define OXL_LINK_H

#include "oxl-reloc.h"
#include "oxl.h"

// ---- Link hash entries ------------------------------------------------------------

enum link_hash_type : unsigned char {
  LINK_HASH_NEW = 0,  // seen, no state yet
  LINK_HASH_UNDEFINED = 1,
  LINK_HASH_UNDEFWEAK = 2,
  LINK_HASH_DEFINED = 3,
  LINK_HASH_DEFWEAK = 4,
  LINK_HASH_COMMON = 5,
  LINK_HASH_INDIRECT = 6,  // stands for another entry
  LINK_HASH_WARNING = 7,   // carries a warning, then stands for another entry
};

// Where a common symbol will be allocated (in the table's arena).
struct link_common_info {
  unsigned int alignment_power;
  asection *section;
};

struct oxl_link_hash_entry {
  oxl_hash_entry root;
  unsigned int state : 8;                  // link_hash_type
  unsigned int ref_nonplugin_regular : 1;  // referenced from an ordinary object, not a plugin one
  unsigned int ref_nonplugin_dynamic : 1;  // the same from a shared object
  unsigned int builtin_def : 1;            // defined by the linker itself
  unsigned int script_def : 1;             // defined early by a script: counts as undefined
  unsigned int abs_to_section : 1;         // absolute definition to be made section-relative
  // Next entry of the undefined list in every state; pointing to itself
  // marks the entry referenced without putting it on the list.
  oxl_link_hash_entry *next_undef;
  union {
    struct {
      oxl *ref_owner;  // first referencing input; null for the caller's own references
    };
    struct {
      asection *def_section;
      oxl_vma def_value;  // relative to the section
    };
    struct {
      oxl_link_hash_entry *real_entry;
      const char *warning_text;  // warning state only
    };
    struct {
      link_common_info *common_info;
      oxl_vma common_size;
    };
  };
};

// The entry of the generic table.
struct oxl_generic_link_hash_entry {
  oxl_link_hash_entry root;
  unsigned int written;  // the symbol has been written to the output
  asymbol *out_symbol;   // the symbol that represents the entry in the output
};

constexpr unsigned int OXL_GENERIC_LINK_HASH_TABLE = 0;

struct oxl_link_hash_table {
  oxl_hash_table table;
  oxl_link_hash_entry *undef_head;  // undefined list, in order of addition
  oxl_link_hash_entry *undef_tail;
  void (*free_table)(oxl *);
  unsigned int table_kind;  // 0 generic; the ELF link code sets its own
  // The link-once sections this link has kept, by name (made on first
  // need, freed with the table): one link's, not the process's.
  oxl_hash_table *already_linked;
  // Whether any entry has become common: a link without commons has none
  // to give space to, and need not walk the table for them.
  bool has_commons;
};

// ---- Version scripts (read when symbols get versions) ----------------------------

struct oxl_elf_version_expr {
  oxl_elf_version_expr *next;
  const char *pattern;
  unsigned int literal : 1;  // a plain name
  unsigned int symver : 1;   // a definition of this name in this version exists
  unsigned int script : 1;   // a symbol was matched to it by the script lookup
  unsigned int mask : 3;     // the matcher's own
};

struct oxl_elf_version_expr_head {
  oxl_elf_version_expr *list;
  void *htab;                       // the matcher's table of literal patterns
  oxl_elf_version_expr *remaining;  // the patterns that are not literal
  unsigned int mask;                // kinds of patterns present
};

struct oxl_elf_version_tree;

struct oxl_elf_version_deps {
  oxl_elf_version_deps *next;
  oxl_elf_version_tree *version_needed;
};

struct oxl_elf_version_tree {
  oxl_elf_version_tree *next;
  const char *name;
  unsigned int vernum;  // 0: the anonymous version
  oxl_elf_version_expr_head globals;
  oxl_elf_version_expr_head locals;
  oxl_elf_version_deps *deps;
  unsigned int name_indx;
  bool used;
  // The pattern after prev (or the first) that matches name, or null.
  oxl_elf_version_expr *(*match)(oxl_elf_version_expr_head *head, oxl_elf_version_expr *prev, const char *name);
};

// The symbols a link exports by a list: patterns with the matcher's
// function (as a version node has them).
struct oxl_elf_dynamic_list {
  oxl_elf_version_expr_head head;
  oxl_elf_version_expr *(*match)(oxl_elf_version_expr_head *head, oxl_elf_version_expr *prev, const char *name);
};

// ---- Link settings and callbacks --------------------------------------------------------

enum oxl_link_output_kind { output_pde = 0, output_pie = 1, output_relocatable = 2, output_dll = 3 };
enum oxl_link_strip { strip_none = 0, strip_debugger = 1, strip_some = 2, strip_all = 3 };
enum oxl_link_discard { discard_sec_merge = 0, discard_none = 1, discard_l = 2, discard_all = 3 };

struct oxl_link_callbacks {
  // 0: a member about to be added because it defines a needed symbol; may
  // substitute another handle; false stops the link.
  bool (*archive_member_wanted)(oxl_link_info *, oxl *member, const char *name, oxl **substitute);
  // 1
  void (*multiple_definition)(oxl_link_info *, oxl_link_hash_entry *, oxl *, asection *, oxl_vma value);
  // 2: kind is the link_hash_type of the new symbol.
  void (*common_conflict)(oxl_link_info *, oxl_link_hash_entry *, oxl *, link_hash_type kind, oxl_vma size);
  // 3
  void (*set_element)(oxl_link_info *, oxl_link_hash_entry *, oxl_reloc_code_real, oxl *, asection *, oxl_vma);
  // 4
  void (*constructor_seen)(oxl_link_info *, bool constructor, const char *name, oxl *, asection *, oxl_vma);
  // 5
  void (*warning)(oxl_link_info *, const char *warning, const char *symbol, oxl *, asection *, oxl_vma address);
  // 6
  void (*undefined_symbol)(oxl_link_info *, const char *name, oxl *, asection *, oxl_vma address, bool is_error);
  // 7
  void (*reloc_overflow)(oxl_link_info *, oxl_link_hash_entry *, const char *name, const char *reloc_name,
                         oxl_vma addend, oxl *, asection *, oxl_vma address);
  // 8
  void (*reloc_dangerous)(oxl_link_info *, const char *message, oxl *, asection *, oxl_vma address);
  // 9
  void (*unattached_reloc)(oxl_link_info *, const char *name, oxl *, asection *, oxl_vma address);
  // 10: false stops the link.
  bool (*symbol_noticed)(oxl_link_info *, oxl_link_hash_entry *, oxl_link_hash_entry *indirect_target, oxl *,
                         asection *, oxl_vma value, flagword flags);
  // 11: formatted messages with the link conversions %P %F %X %E %V %pA
  // %pB %pR %pT.
  void (*einfo)(const char *fmt, ...);
  // 12: never called by the library.
  void (*info)(const char *fmt, ...);
  // 13: notes for the link map.
  void (*link_map_note)(const char *fmt, ...);
  // 14, 15: never called by the library.
  void (*reserved_14)();
  void (*reserved_15)();
};

// The settings and state of one link.  A zero-filled record is a valid
// start: every switch off, every optional table absent.
struct oxl_link_info {
  unsigned int output_kind : 2;  // oxl_link_output_kind
  unsigned int notice_every_symbol : 1;
  unsigned int lto_plugin_active : 1;
  unsigned int strip : 2;           // oxl_link_strip
  unsigned int discard_locals : 2;  // oxl_link_discard
  // Read by the ELF link code.
  unsigned int symbolic : 1;
  unsigned int export_dynamic : 1;
  unsigned int dynamic : 1;
  unsigned int dynamic_data : 1;
  unsigned int nointerp : 1;
  unsigned int new_dtags : 1;
  unsigned int execstack : 1;
  unsigned int noexecstack : 1;
  unsigned int optimize : 1;
  unsigned int allow_undefined_version : 1;
  unsigned int create_default_symver : 1;
  unsigned int default_imported_symver : 1;
  unsigned int emit_hash : 1;
  unsigned int emit_zun_hash : 1;
  unsigned int inhibit_common_definition : 1;
  unsigned int warn_alternate_em : 1;
  unsigned int gc_sections : 1;
  unsigned int gc_keep_exported : 1;
  unsigned int print_gc_sections : 1;
  unsigned int keep_memory : 1;
  unsigned int traditional_format : 1;
  unsigned int eh_frame_hdr_type : 2;
  unsigned int elf_stt_common : 2;

  // Ignored before a symbol name (besides the target's leading character)
  // when names are matched for wrapping.
  char wrap_prefix_char;

  const oxl_link_callbacks *link_callbacks;
  oxl_link_hash_table *link_hash;
  oxl_hash_table *keep_names;    // kept by strip_some
  oxl_hash_table *notice_names;  // passed to symbol_noticed
  oxl_hash_table *wrap_names;    // wrapped: references go to "__wrap_" + name

  oxl *output_oxl;
  oxl *input_oxls;   // first input; each input's link.next_input is the next
  oxl **input_tail;  // the slot that receives the next input

  // Inputs with a section placed here get a file-name symbol.
  asection *object_symbols_section;
  // An archive symbol "__imp_" + name also satisfies a reference to name.
  unsigned int auto_import;

  // Read by the ELF link code.
  int dynamic_undefined_weak;
  int extern_protected_data;
  int64_t stacksize;
  flagword flags;
  flagword flags_1;
  const char *init_function;
  const char *fini_function;
  unsigned int spare_dynamic_tags;
  oxl_elf_version_tree *version_info;
  oxl_elf_dynamic_list *dynamic_list;
  void *gc_sym_list;

  // Read by the ELF writer when it lays out a link's output.
  unsigned int compress_debug : 1;          // write debugging sections compressed
  unsigned int emitrelocations : 1;         // keep the relocations of a final link
  unsigned int resolve_section_groups : 1;  // groups were resolved: none is written
  unsigned int load_phdrs : 1;              // the program headers share the first segment
  unsigned int separate_code : 1;           // code is kept apart from data in its own segments
  unsigned int relro : 1;                   // a read-only-after-relocation segment is wanted ...
  unsigned int user_phdrs : 1;              // the segment map was given by the user
  oxl_vma relro_start, relro_end;           // ... for this range
  // The page sizes this link lays its output out with; 0: the back end's.
  oxl_vma maxpagesize, commonpagesize;
  // May change the writer's decision (non-zero: a new segment) to start a
  // new segment at section current after previous.
  int (*override_segment_assignment)(oxl_link_info *, oxl *output, asection *current, asection *previous,
                                     int new_segment);

  // Read by the ELF final link and the back ends' relocation code.
  unsigned int combreloc : 1;                       // the dynamic relocations are sorted in one section
  unsigned int warn_shared_textrel : 1;             // warn about text relocations in position-independent output
  unsigned int error_textrel : 1;                   // text relocations are errors
  unsigned int reduce_memory_overheads : 1;         // keep the inputs' symbol digests
  unsigned int strip_discarded : 1;                 // symbols of discarded sections are not written
  unsigned int unresolved_syms_in_objects : 2;      // oxl_unresolved_policy
  unsigned int unresolved_syms_in_shared_libs : 2;  // oxl_unresolved_policy
  oxl *out_implib_oxl;                              // the import library to write, or null
};

// What a link does with a symbol that nothing defines.
enum oxl_unresolved_policy { unresolved_error = 0, unresolved_warn = 1, unresolved_ignore = 2 };

inline bool oxl_link_relocatable(const oxl_link_info *info)
{
  return info->output_kind == output_relocatable;
}
inline bool oxl_link_executable(const oxl_link_info *info)
{
  return info->output_kind == output_pde || info->output_kind == output_pie;
}
inline bool oxl_link_pic(const oxl_link_info *info)
{
  return info->output_kind == output_pie || info->output_kind == output_dll;
}

// A formatted message through the link's einfo callback; nothing when the
// slot is empty.
template <typename... Args>
void oxl_link_einfo(const oxl_link_info *info, const char *fmt, Args... args)
{
  if (info != nullptr && info->link_callbacks != nullptr && info->link_callbacks->einfo != nullptr)
    info->link_callbacks->einfo(fmt, args...);
}

// ---- The link hash table ------------------------------------------------------------------

oxl_hash_entry *_oxl_link_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *name);
oxl_hash_entry *_oxl_generic_link_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *name);
bool _oxl_link_hash_table_init(oxl_link_hash_table *table, oxl *abfd, oxl_hash_newfunc_type newfunc,
                               unsigned int entsize);
oxl_link_hash_table *_oxl_generic_link_hash_table_create(oxl *abfd);
void _oxl_generic_link_hash_table_free(oxl *abfd);

oxl_link_hash_entry *oxl_link_hash_lookup(oxl_link_hash_table *table, const char *name, bool create, bool copy,
                                          bool follow);
// The same, for a name whose hash the caller has already worked out with
// the table's own hash function (made once for every symbol a link enters,
// so made here).
inline oxl_link_hash_entry *oxl_link_hash_lookup_hashed(oxl_link_hash_table *table, const char *name, uint64_t hash,
                                                        bool create, bool copy, bool follow)
{
  if (table == nullptr || name == nullptr)
    return nullptr;
  auto *ret = reinterpret_cast<oxl_link_hash_entry *>(oxl_hash_lookup_hashed(&table->table, name, hash, create, copy));
  if (follow && ret != nullptr)
    while (ret->state == LINK_HASH_INDIRECT || ret->state == LINK_HASH_WARNING)
      ret = ret->real_entry;
  return ret;
}
oxl_link_hash_entry *oxl_wrapped_link_hash_lookup(oxl *abfd, oxl_link_info *info, const char *name, bool create,
                                                  bool copy, bool follow);
oxl_link_hash_entry *unwrap_hash_lookup(oxl_link_info *info, oxl *input_oxl, oxl_link_hash_entry *h);
void oxl_link_hash_traverse(oxl_link_hash_table *table, bool (*func)(oxl_link_hash_entry *, void *), void *data);
// Calls fn for every entry (the entry a warning stands for, for a
// warning) until it returns false, as oxl_link_hash_traverse does.  A table
// kept in the order of making is walked here, with no calls through steps
// per entry: the walks of a link visit every symbol many times.
template <class Fn>
void oxl_link_hash_walk(oxl_link_hash_table *table, Fn fn)
{
  oxl_hash_table *t = &table->table;
  if (t->made == nullptr) {
    oxl_hash_traverse(
        t,
        [](oxl_hash_entry *p, void *arg) {
          auto *h = reinterpret_cast<oxl_link_hash_entry *>(p);
          if (h->state == LINK_HASH_WARNING)
            h = h->real_entry;
          return (*static_cast<Fn *>(arg))(h);
        },
        &fn);
    return;
  }
  t->frozen = 1;
  // Entries made by fn are visited too; the order may move as it grows.
  // The entries lie apart in memory: each is fetched, both its first cache
  // lines, some entries ahead, so that fn seldom waits on one.
  constexpr unsigned int ahead = 8;
  for (unsigned int i = 0; i < t->made_count; i++) {
    if (i + ahead < t->made_count) {
      const char *next = reinterpret_cast<const char *>(t->made[i + ahead]);
      __builtin_prefetch(next);
      __builtin_prefetch(next + 64);
    }
    auto *h = reinterpret_cast<oxl_link_hash_entry *>(t->made[i]);
    if (h->state == LINK_HASH_WARNING)
      h = h->real_entry;
    if (!fn(h))
      break;
  }
  t->frozen = 0;
}
void oxl_link_add_undef(oxl_link_hash_table *table, oxl_link_hash_entry *h);
void oxl_link_repair_undef_list(oxl_link_hash_table *table);

// ---- Symbol input ------------------------------------------------------------------------------

bool oxl_generic_link_read_symbols(oxl *abfd);
bool _oxl_generic_link_add_symbols(oxl *abfd, oxl_link_info *info);
typedef bool (*oxl_archive_element_check)(oxl *member, oxl_link_info *info, oxl_link_hash_entry *h, const char *name,
                                          bool *pneeded);
bool _oxl_generic_link_add_archive_symbols(oxl *abfd, oxl_link_info *info, oxl_archive_element_check check);

// The one pass over an archive's symbol map, with what a format decides:
// how a map name is looked up (none: the link has no use for it;
// OXL_ARCHIVE_LOOKUP_FAILED: failure), whether a common entry may pull the
// member named (null: it always may; ELF: only a member defining the name
// as global data), and the check that adds the member.
inline oxl_link_hash_entry *const OXL_ARCHIVE_LOOKUP_FAILED = reinterpret_cast<oxl_link_hash_entry *>(~uintptr_t{0});
struct oxl_archive_pass {
  oxl_link_hash_entry *(*lookup)(oxl *archive, oxl_link_info *info, const char *name);
  bool (*common_pulls)(oxl *archive, const armap_entry *symdef);
  oxl_archive_element_check check;
};
bool _oxl_link_add_archive_map_symbols(oxl *abfd, oxl_link_info *info, const oxl_archive_pass &pass);
bool generic_link_check_archive_element(oxl *abfd, oxl_link_info *info, oxl_link_hash_entry *h, const char *name,
                                        bool *pneeded);
// Adds one symbol by the action table.  string is the target name of an
// indirect symbol or the text of a warning.
bool _oxl_generic_link_add_one_symbol(oxl_link_info *info, oxl *abfd, const char *name, flagword flags,
                                      asection *section, oxl_vma value, const char *string, bool copy, bool collect,
                                      oxl_link_hash_entry **hashp);
void _oxl_generic_link_just_syms(asection *sec, oxl_link_info *info);
void _oxl_generic_copy_link_hash_symbol_type(oxl *abfd, oxl_link_hash_entry *hdest, oxl_link_hash_entry *hsrc);
void _oxl_generic_link_hide_symbol(oxl *output_oxl, oxl_link_info *info, oxl_link_hash_entry *h);
bool _oxl_generic_link_check_relocs(oxl *abfd, oxl_link_info *info);
bool oxl_link_check_relocs(oxl *abfd, oxl_link_info *info);
bool _oxl_generic_verify_endian_match(oxl *ibfd, oxl_link_info *info);
// Alignment power of a common symbol of this size (at most 4), and the
// section of abfd it will live in.
unsigned int _oxl_link_common_power(oxl_vma size);
asection *_oxl_link_common_section(oxl *abfd, asection *symbol_section);

// ---- Link orders and the final link -------------------------------------------------------------

// What a relocation link order adds.
struct link_order_reloc_spec {
  oxl_reloc_code_real reloc;
  union {
    asection *section;  // LINK_ORDER_SECTION_RELOC
    const char *name;   // LINK_ORDER_SYMBOL_RELOC
  } u;
  oxl_vma addend;
};

oxl_link_order *oxl_new_link_order(oxl *abfd, asection *section);
bool _oxl_default_link_order(oxl *abfd, oxl_link_info *info, asection *sec, oxl_link_order *link_order);
bool _oxl_generic_final_link(oxl *abfd, oxl_link_info *info);
bool _oxl_generic_reloc_link_order(oxl *abfd, oxl_link_info *info, asection *sec, oxl_link_order *link_order);
unsigned int _oxl_count_link_order_relocs(oxl_link_order *link_order);
bool _oxl_generic_link_output_symbols(oxl *output_oxl, oxl *input_oxl, oxl_link_info *info, size_t *psymalloc);
// Traversal step of the final link; data is a generic_write_global_symbol_info.
bool _oxl_generic_link_write_global_symbol(oxl_link_hash_entry *h, void *data);
bool _oxl_generic_link_split_section(oxl *abfd, asection *sec);

struct generic_write_global_symbol_info {
  oxl_link_info *info;
  oxl *output_oxl;
  size_t *psymalloc;
  bool failed;
};

// The table of link-once sections a link has already linked, by name.
struct oxl_section_already_linked {
  oxl_section_already_linked *next;
  asection *sec;
};

struct oxl_section_already_linked_hash_entry {
  oxl_hash_entry root;
  oxl_section_already_linked *entry;  // newest first
};

// The table hangs on the link's hash table; init makes it when absent.
bool oxl_section_already_linked_table_init(oxl_link_info *info);
void oxl_section_already_linked_table_free(oxl_link_info *info);
oxl_section_already_linked_hash_entry *oxl_section_already_linked_table_lookup(oxl_link_info *info, const char *name);
bool oxl_section_already_linked_table_insert(oxl_link_info *info, oxl_section_already_linked_hash_entry *entry,
                                             asection *sec);
void oxl_section_already_linked_table_traverse(oxl_link_info *info,
                                               bool (*func)(oxl_section_already_linked_hash_entry *, void *),
                                               void *data);
bool _oxl_handle_already_linked(asection *sec, oxl_section_already_linked *l, oxl_link_info *info);
bool _oxl_generic_section_already_linked(oxl *abfd, asection *sec, oxl_link_info *info);

asection *_oxl_nearby_section(oxl *obfd, asection *s, oxl_vma addr);
void _oxl_fix_excluded_sec_syms(oxl *obfd, oxl_link_info *info);
bool oxl_generic_define_common_symbol(oxl *output_oxl, oxl_link_info *info, oxl_link_hash_entry *h);
oxl_link_hash_entry *oxl_generic_define_start_stop(oxl_link_info *info, const char *symbol, asection *sec);
oxl_elf_version_tree *oxl_find_version_for_sym(oxl_elf_version_tree *verdefs, const char *sym_name, bool *hide);
bool oxl_hide_sym_by_version(oxl_elf_version_tree *verdefs, const char *sym_name);

// A section that was taken out of its handle's section list.
inline bool oxl_section_removed_from_list(const oxl *abfd, const asection *s)
{
  return s->next == nullptr ? abfd->section_last != s : s->next->prev != s;
}

// ---- Stubs of targets that cannot link ------------------------------------------------------------

int _oxl_nolink_sizeof_headers(oxl *abfd, oxl_link_info *info);
bool _oxl_nolink_oxl_relax_section(oxl *abfd, asection *section, oxl_link_info *info, bool *again);
oxl_byte *_oxl_nolink_oxl_get_relocated_section_contents(oxl *abfd, oxl_link_info *info, oxl_link_order *order,
                                                         oxl_byte *data, bool relocatable, asymbol **symbols);
bool _oxl_nolink_oxl_lookup_section_flags(oxl_link_info *info, flag_info *flaginfo, asection *section);
bool _oxl_nolink_oxl_is_group_section(oxl *abfd, const asection *sec);
bool _oxl_nolink_oxl_discard_group(oxl *abfd, asection *sec);
oxl_link_hash_table *_oxl_nolink_oxl_link_hash_table_create(oxl *abfd);
void _oxl_nolink_oxl_link_just_syms(asection *sec, oxl_link_info *info);
void _oxl_nolink_oxl_copy_link_hash_symbol_type(oxl *abfd, oxl_link_hash_entry *hdest, oxl_link_hash_entry *hsrc);
bool _oxl_nolink_oxl_link_split_section(oxl *abfd, asection *sec);
bool _oxl_nolink_section_already_linked(oxl *abfd, asection *sec, oxl_link_info *info);
bool _oxl_nolink_oxl_define_common_symbol(oxl *abfd, oxl_link_info *info, oxl_link_hash_entry *h);
oxl_link_hash_entry *_oxl_nolink_oxl_define_start_stop(oxl_link_info *info, const char *name, asection *sec);

#endif
