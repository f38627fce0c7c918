// The working state of one ELF final link, shared by its files: the final
// link itself (elflink-final.cpp), the input step (elflink-input.cpp), the
// global symbols (elflink-extsym.cpp), complex relocations
// (elflink-complex.cpp) and the finishing steps over dynamic relocations
// and .dynamic (elflink-dynsort.cpp).
#ifndef ELFLINK_FINAL_H
#define ELFLINK_FINAL_H

#include "elflink-private.h"

// One symbol queued for .symtab.  Its bytes are swapped out as it comes,
// all but its name: a name's offset is known only once every name is in.
struct elf_output_symbol {
  uint32_t name;  // the name builder's index, or ELF_NAME_LATER for none
};

// A name waiting to go into the symbol string table, for the symbol
// queued as record `record'.  Names go in a batch at a time, each batch's
// table memory fetched ahead of its additions: one by one, each addition
// waits for memory twice in a large link.
struct elf_pending_name {
  size_t record;
  const char *name;
  uint64_t hash;
  bool unique;  // a global's own name, given for the first time
};
constexpr size_t ELF_NAME_BATCH = 256;

// The output's SYMTAB_SHNDX buffer: none, needed (a marker until the
// symbols are known), or a real buffer.
inline oxl_byte *const ELF_SHNDX_NEEDED = reinterpret_cast<oxl_byte *>(~uintptr_t{0});

struct elf_final_link_state {
  oxl_link_info *info;
  oxl *output_oxl;
  elf_strtab_hash *symstrtab;
  asection *hash_sec;
  asection *symver_sec;
  // Buffers sized for the largest input.
  oxl_byte *contents;
  oxl_byte *external_relocs;
  elf_internal_rela *internal_relocs;
  oxl_byte *external_syms;
  oxl_byte *locsym_shndx;
  elf_internal_sym *internal_syms;
  long *indices;
  asection **sections;
  oxl_byte *symshndxbuf;
  // The queued symbols' bytes (the output's symbol size each) and, when
  // the output needs a SYMTAB_SHNDX table, their entries of it (4 each),
  // as many as htab->strtabsize.
  oxl_byte *symbytes;
  oxl_byte *shndx_bytes;
  // ELF_NAME_BATCH slots, or none: each name goes in as it comes.
  elf_pending_name *name_batch;
  size_t name_batch_count;
  size_t filesym_count;
  // Sections relocated ahead of the walk by worker threads, or none.
  struct elf_reloc_ahead *ahead;
  // The sizes the buffers were made with.
  oxl_size_type contents_size;
  size_t internal_reloc_count;
  size_t local_sym_capacity;
};

// ---- elflink-final.cpp ----------------------------------------------------------------------------

// Queues one symbol for .symtab: 1 queued, 2 dropped by the back end, 0
// failure.
int elf_link_output_symstrtab(void *state, const char *name, elf_internal_sym *elfsym, asection *input_sec,
                              elf_link_hash_entry *h);
// Adds the batch of waiting names to the symbol string table.
bool elf_link_flush_names(elf_final_link_state *flinfo);
void elf_final_link_free(oxl *output_oxl, elf_final_link_state *flinfo);
bool elf_reloc_link_order(oxl *output_oxl, oxl_link_info *info, asection *output_section, oxl_link_order *link_order);
// The SHF_LINK_ORDER pieces of one output section, ordered by the
// addresses of the sections they are linked to.
bool elf_fixup_link_order(oxl *output_oxl, oxl_link_info *info, asection *o);
oxl_vma elf_get_linked_section_vma(oxl_link_order *p);
int compare_link_order(const void *a, const void *b);

// ---- elflink-ahead.cpp --------------------------------------------------------------------------------

// Relocation of input sections on worker threads, ahead of the walk that
// link_input_files makes over inputs (in that order): null for a link
// that goes without (a small one, one the back end cannot relocate so, or
// one where no thread starts).  Stop joins the threads and frees what is
// left; the link's state is then as if they never ran.
struct elf_reloc_ahead;
struct elf_reloc_ahead_input;
elf_reloc_ahead *elf_reloc_ahead_start(elf_final_link_state *flinfo, oxl *const *inputs, size_t count);
void elf_reloc_ahead_stop(elf_reloc_ahead *ahead);
// Main thread, as the walk comes to an input: its sections finished by a
// worker (waiting for them), or null.  Take gives each section's relocated
// contents once (malloc'd, the caller's to free), in the input's order,
// or null to link the section the ordinary way; end frees what is left.
elf_reloc_ahead_input *elf_reloc_ahead_begin(elf_reloc_ahead *ahead, oxl *input);
oxl_byte *elf_reloc_ahead_take(elf_reloc_ahead_input *in, const asection *o);
// The input's local symbols as a worker read them from its file, which
// the main thread then need not read (the input's until end), or null.
elf_internal_sym *elf_reloc_ahead_local_syms(elf_reloc_ahead_input *in);
void elf_reloc_ahead_end(elf_reloc_ahead_input *in);

// ---- elflink-input.cpp --------------------------------------------------------------------------------

bool elf_link_input_oxl(elf_final_link_state *flinfo, oxl *input_oxl);
bool elf_link_adjust_relocs(oxl *output_oxl, asection *sec, elf_reloc_data *reldata, bool sort, oxl_link_info *info);

// ---- elflink-extsym.cpp --------------------------------------------------------------------------------

struct elf_extsym_pass {
  bool failed;
  bool localsyms;
  bool file_sym_done;
  elf_final_link_state *flinfo;
};

bool elf_link_output_extsym(elf_link_hash_entry *h, void *data);

// ---- elflink-complex.cpp ------------------------------------------------------------------------------

bool eval_symbol(oxl_vma *result, const char **symp, oxl *input_oxl, elf_final_link_state *flinfo, oxl_vma dot,
                 elf_internal_sym *isymbuf, size_t locsymcount, bool signed_p);
bool resolve_symbol(const char *name, oxl *input_oxl, elf_final_link_state *flinfo, oxl_vma *result,
                    elf_internal_sym *isymbuf, size_t locsymcount);
bool resolve_section(const char *name, asection *sections, oxl_vma *result, oxl *abfd);

// ---- elflink-dynsort.cpp -----------------------------------------------------------------------------

struct dynamic_reloc_sort_record {
  oxl_vma sym_mask;  // the key: the symbol mask, then a run's first offset
  elf_reloc_class type;
  elf_internal_rela rela[1];
};

// The number of relative relocations put first (0: nothing was sorted)
// and the section sorted.
size_t sort_dynamic_relocations(oxl *output_oxl, oxl_link_info *info, asection **psec);
bool fix_dynamic_entries(oxl *output_oxl, oxl_link_info *info, size_t relativecount, asection *reldyn);
bool write_import_library(oxl *output_oxl, oxl_link_info *info);
int elf_link_sort_cmp1(const void *a, const void *b);
int elf_link_sort_cmp2(const void *a, const void *b);

#endif
