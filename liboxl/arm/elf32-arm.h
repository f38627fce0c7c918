// The ARM ELF back end's own records and entry points.  The library
// reaches this code only through the slots of the ARM target vectors and
// of their back-end tables (elf32-arm-vectors.cpp); the declarations here
// are for the back end's own files and its tests.
#ifndef ELF32_ARM_H
#define ELF32_ARM_H

#include "elf32-arm-const.h"
#include "elf-oxl.h"
#include "elf32-arm-linker.h"
#include "oxl-internal.h"
#include "oxl-reloc.h"

#include <array>

#include <cstdio>

// ---- Per-file and per-section blocks --------------------------------------------------

// Records of the link support, kept here only by pointer.
enum tls_kind : unsigned char;
struct elf32_arm_local_iplt_info;
struct elf32_arm_fdpic_local_counts;
struct elf32_vfp11_erratum_list;
struct elf32_stm32l4xx_erratum_list;
struct arm_unwind_edit;

// The format data of every ARM handle.  A reader leaves the extension zero.
struct elf32_arm_file_data {
  elf_object_data root;
  tls_kind *local_tls_kinds;
  oxl_vma *local_tlsdesc_got_offsets;
  elf32_arm_local_iplt_info **local_iplt;
  int enum_size_warning_off;
  int wchar_size_warning_off;
  elf32_arm_fdpic_local_counts *local_fdpic_counts;
  // The function symbols of the last symbol table that source-line
  // lookups were given, sorted for search (elf32-arm-line.cpp); in the
  // handle's arena.
  struct arm_function_index *function_index;
  // The first section named ".note.zun.arm.ident", met as the sections are
  // made: recognition asks for it without a lookup by name.
  asection *arch_note;
  // The mapping symbols were all entered into their sections' maps: a
  // later collection would add nothing (elf32-arm-mapsyms.cpp).
  bool maps_collected;
};

// The section of the ARM architecture note.
constexpr char ARM_ARCH_NOTE_SECTION[] = ".note.zun.arm.ident";

inline elf32_arm_file_data *elf32_arm_tdata(const oxl *abfd)
{
  return static_cast<elf32_arm_file_data *>(abfd->format_data);
}

// Whether a handle is an ELF handle whose format data is the ARM block.
inline bool is_arm_elf(const oxl *abfd)
{
  return abfd->target->flavour == OXL_FLAVOUR_ELF && abfd->format_data != nullptr &&
         elf_tdata(abfd)->object_id == ARM_ELF_DATA;
}

// One mapping-symbol position: 'a' ARM code, 't' Thumb code, 'd' data.
struct elf32_arm_section_map {
  oxl_vma vma;  // section-relative
  char type;
};

// The ARM link state of a section of an ARM handle, hung on its ELF block
// (target_data) when first asked for.
struct elf32_arm_section_data {
  unsigned int map_count;
  unsigned int map_size;
  elf32_arm_section_map *map;
  unsigned int vfp11_erratum_count;
  elf32_vfp11_erratum_list *vfp11_erratum_list;
  unsigned int stm32l4xx_erratum_count;
  elf32_stm32l4xx_erratum_list *stm32l4xx_erratum_list;
  unsigned int additional_reloc_count;
  union {
    asection *exidx_section;  // of a code section
    struct {
      arm_unwind_edit *unwind_edit_list;
      arm_unwind_edit *unwind_edit_tail;
    } unwind;  // of an unwind index section
  } u;
};

// The ARM block of a section, made when first asked for; null when the
// section is not one of an ARM handle (or the block cannot be allocated).
elf32_arm_section_data *get_arm_elf_section_data(const asection *sec);

// ---- Relocation descriptors --------------------------------------------------------------

// Types 0-135, 160-167 and 252-255 (elf-arm-relocs.def).
extern const std::array<reloc_howto, 136> elf32_arm_howto_table_1;
extern const std::array<reloc_howto, 8> elf32_arm_howto_table_2;
extern const std::array<reloc_howto, 4> elf32_arm_howto_table_3;

const reloc_howto *elf32_arm_howto_from_type(unsigned int r_type);
bool elf32_arm_info_to_howto(oxl *abfd, reloc_entry *entry, elf_internal_rela *rel);
reloc_howto *elf32_arm_reloc_type_lookup(oxl *abfd, oxl_reloc_code_real code);
reloc_howto *elf32_arm_reloc_name_lookup(oxl *abfd, const char *name);
// The 12-bit offset of an LDR at offset of the contents.
reloc_status elf32_arm_abs12_reloc(oxl_contents contents, oxl_size_type offset, oxl_vma value);

// ---- Build attributes and header flags ------------------------------------------------------

int elf32_arm_obj_attrs_arg_type(int tag);
int elf32_arm_obj_attrs_order(int num);
bool elf32_arm_obj_attrs_handle_unknown(oxl *abfd, int tag);

// Merges a link input's attributes and flags into the link's output
// handle; false when the input may not be linked into it.  The slot takes
// the output from the link information.
bool elf32_arm_merge_private_oxl_data(oxl *ibfd, oxl_link_info *info);
bool elf32_arm_merge_private_oxl_data_with(oxl *ibfd, oxl *obfd);
bool elf32_arm_print_private_oxl_data(oxl *abfd, FILE *stream);
bool elf32_arm_set_private_flags(oxl *abfd, flagword flags);
bool elf32_arm_copy_private_oxl_data(oxl *ibfd, oxl *obfd);

int tag_cpu_arch_combine(oxl *ibfd, int oldtag, int *secondary_compat_out, int newtag, int secondary_compat);
bool elf32_arm_attributes_accept_div(const obj_attribute *attr);
// Predicates on a handle's processor-vendor attributes (the link output's).
bool using_thumb_only(oxl *obfd);
bool using_thumb2(oxl *obfd);
bool using_thumb2_bl(oxl *obfd);

// ---- Reading hooks --------------------------------------------------------------------------

bool elf32_arm_mkobject(oxl *abfd);
bool elf32_arm_new_section_hook(oxl *abfd, asection *sec);
bool elf32_arm_object_p(oxl *abfd);
bool elf32_arm_section_from_shdr(oxl *abfd, elf_internal_shdr *hdr, const char *name, int shindex);
bool elf32_arm_section_flags(flagword *flags, const elf_internal_shdr *hdr);
flagword elf32_arm_lookup_section_flags(char *flag_name);
bool elf32_arm_fake_sections(oxl *abfd, elf_internal_shdr *hdr, asection *sec);
bool elf32_arm_swap_symbol_in(oxl *abfd, const void *psrc, const void *pshn, elf_internal_sym *dst);
void elf32_arm_swap_symbol_out(oxl *abfd, const elf_internal_sym *src, void *cdst, void *shndx);
int elf32_arm_get_symbol_type(elf_internal_sym *elf_sym, int type);
void elf32_arm_backend_symbol_processing(oxl *abfd, asymbol *sym);
bool elf32_arm_is_target_special_symbol(oxl *abfd, asymbol *sym);
elf_reloc_class elf32_arm_reloc_type_class(const oxl_link_info *info, const asection *sec,
                                           const elf_internal_rela *rela);
// Synthetic "@plt" symbols (elf32-arm-plt-symbols.cpp) and the Linux core notes (elf32-arm-core.cpp).
long elf32_arm_get_synthetic_symtab(oxl *abfd, long symcount, asymbol **syms, long dynsymcount, asymbol **dynsyms,
                                    asymbol **ret);
bool elf32_arm_nabi_grok_prstatus(oxl *abfd, elf_internal_note *note);
bool elf32_arm_nabi_grok_psinfo(oxl *abfd, elf_internal_note *note);

// ---- Writing hooks --------------------------------------------------------------------------

// The process information (NT_PRPSINFO: program name, arguments) and the
// process status (NT_PRSTATUS: pid, signal, general registers) of ARM Linux.
char *elf32_arm_nabi_write_core_note(oxl *abfd, char *buf, int *bufsiz, int note_type, ...);

// Output processing (elf32-arm-headers.cpp).
// One more program header when a loaded .ARM.exidx exists: its PT_ARM_EXIDX.
int elf32_arm_additional_program_headers(oxl *abfd, oxl_link_info *info);
// PT_ARM_EXIDX for the loaded .ARM.exidx, at the head of the map, unless
// the map has one; false only when it cannot be made.
bool elf32_arm_modify_segment_map(oxl *abfd, oxl_link_info *info);
// Symbian: PT_DYNAMIC for .dynamic first (its dynamic sections are not
// loaded, so the generic map has none), then the plain hook.
bool elf32_arm_symbian_modify_segment_map(oxl *abfd, oxl_link_info *info);
// NaCl: the plain hook, then the NaCl one.
bool elf32_arm_nacl_modify_segment_map(oxl *abfd, oxl_link_info *info);
// The ARM header fields: OS ABI, ABI version, BE8 and float-ABI flags, and
// execute-only segments.
bool elf32_arm_post_process_headers(oxl *abfd, oxl_link_info *info);
// In a link whose output has no BLX: the export glue of exported Thumb
// functions, before the layout.  Symbian outputs are not paged.
void elf32_arm_begin_write_processing(oxl *abfd, oxl_link_info *info);
void elf32_arm_symbian_begin_write_processing(oxl *abfd, oxl_link_info *info);
// The architecture note brought up to the output's machine; the NaCl and
// VxWorks forms then run their own final write.
bool elf32_arm_final_write_processing(oxl *abfd);
bool elf32_arm_nacl_final_write_processing(oxl *abfd);
bool elf32_arm_vxworks_final_write_processing(oxl *abfd);
bool elf32_arm_copy_special_section_fields(const oxl *ibfd, oxl *obfd, const elf_internal_shdr *ihdr,
                                           elf_internal_shdr *ohdr);

// ---- Link hash table ---------------------------------------------------------------------------

oxl_link_hash_table *elf32_arm_link_hash_table_create(oxl *abfd);

// ---- Vectors and back-end tables --------------------------------------------------------------

// The back-end tables are objects, not constants: the page-size calls of
// the library rewrite their page sizes.
extern elf_backend_table elf32_arm_bed;
extern elf_backend_table elf32_arm_fdpic_bed;
extern elf_backend_table elf32_arm_nacl_bed;
extern elf_backend_table elf32_arm_symbian_bed;
extern elf_backend_table elf32_arm_vxworks_bed;

extern const elf_size_info elf32_arm_size_info;
// The link-side tables: the plain one behind every variant but VxWorks.
extern const elf_link_backend_table elf32_arm_link_bed;
extern const elf_link_backend_table elf32_arm_vxworks_link_bed;
extern const elf_link_backend_table elf32_arm_fdpic_link_bed;

#endif
