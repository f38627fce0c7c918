// The ARM target vectors and the back-end tables behind them.
//
// Ten vectors, five tables.  Every vector starts from the generic ELF32
// vector of its byte order and takes the ARM set-format, section, private
// data, special-symbol and relocation slots; every table starts from the
// plain ARM table, which starts from the library's defaults.  The plain
// and FDPIC vectors of both byte orders are in the target list; the NaCl,
// VxWorks and Symbian ones are named only.
//
// Each reading table points to its link-side table (the hooks that only a
// link calls), which starts from the library's link defaults; the ARM link
// code fills its hooks there.

#include "elf32-arm.h"
#include "elf32-arm-cmse.h"
#include "elf32-arm-exidx.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-line.h"
#include "elf32-arm-link.h"
#include "elf32-arm-stub-link.h"
#include "elf-link.h"
#include "elf-write.h"
#include "elf32-arm-variants.h"

// Every ARM back-end table shares this one through its s slot. Only the two symbol swappers are
// ARM's own: reading moves the Thumb bit of a function's value into st_target_internal, and
// writing puts it back, so a value of 0x8001 is held as 0x8000 plus a Thumb mark. Replacing one
// without the other would lose or double that bit.
const elf_size_info elf32_arm_size_info = {
    .sizeof_ehdr = 52,
    .sizeof_phdr = 32,
    .sizeof_shdr = 40,
    .sizeof_rel = 8,
    .sizeof_rela = 12,
    .sizeof_sym = 16,
    .sizeof_dyn = 8,
    .sizeof_note = 13,
    .sizeof_hash_entry = 4,
    .int_rels_per_ext_rel = 1,
    .arch_size = 32,
    .log_file_align = 2,
    .elfclass = ELFCLASS32,
    .ev_current = EV_CURRENT,
    .write_out_phdrs = oxl_elf32_write_out_phdrs,
    .write_shdrs_and_ehdr = oxl_elf32_write_shdrs_and_ehdr,
    .checksum_contents = oxl_elf32_checksum_contents,
    .write_relocs = oxl_elf32_write_relocs,
    .swap_symbol_in = elf32_arm_swap_symbol_in,
    .swap_symbol_out = elf32_arm_swap_symbol_out,
    .slurp_reloc_table = oxl_elf32_slurp_reloc_table,
    .slurp_symbol_table = oxl_elf32_slurp_symbol_table,
    .swap_dyn_in = oxl_elf32_swap_dyn_in,
    .swap_dyn_out = oxl_elf32_swap_dyn_out,
    .swap_reloc_in = oxl_elf32_swap_reloc_in,
    .swap_reloc_out = oxl_elf32_swap_reloc_out,
    .swap_reloca_in = oxl_elf32_swap_reloca_in,
    .swap_reloca_out = oxl_elf32_swap_reloca_out,
};

namespace {

// Searched before the generic special sections; names match whole.
constexpr elf_special_section elf32_arm_symbian_special_sections[] = {
    {".dynamic", 8, 0, SHT_DYNAMIC, 0},
    {".dynstr", 7, 0, SHT_STRTAB, 0},
    {".dynsym", 7, 0, SHT_DYNSYM, 0},
    {".got", 4, 0, SHT_PROGBITS, 0},
    {".hash", 5, 0, SHT_HASH, 0},
    {".init_array", 11, 0, SHT_INIT_ARRAY, SHF_WRITE},
    {".fini_array", 11, 0, SHT_FINI_ARRAY, SHF_WRITE},
    {".preinit_array", 14, 0, SHT_PREINIT_ARRAY, SHF_WRITE},
    {nullptr, 0, 0, 0, 0},
};

// A hook not set here keeps the library default. The VxWorks and FDPIC link tables are built from
// this result and the NaCl and Symbian tables point at it directly, so a change here reaches every
// ARM variant.
constexpr elf_link_backend_table plain_link_bed()
{
  elf_link_backend_table t = oxl_elf_link_backend_defaults();
  t.init_index_section = _oxl_elf_init_2_index_sections;
  // Turns the name SHF_ARM_PURECODE into its flag; a null or any other name gives
  // OXL_SEC_NO_FLAGS.
  t.lookup_section_flags_hook = elf32_arm_lookup_section_flags;
  // Sorts by the low byte of r_info alone: relative, jump-slot, copy and irelative relocations get
  // their own class, and the rest count as normal.
  t.reloc_type_class = elf32_arm_reloc_type_class;
  // The final link.
  t.add_symbol_hook = elf32_arm_add_symbol_hook;
  t.relocate_section = elf32_arm_relocate_section;
  t.relocate_section_ahead = elf32_arm_relocate_section_ahead;
  t.relocate_ahead_p = elf32_arm_relocate_ahead_p;
  t.write_section = elf32_arm_write_section;
  t.output_arch_local_syms = elf32_arm_output_arch_local_syms;  // glue, stubs, PLT
  // ---- Unwind index edits (elf32-arm-exidx.cpp)
  t.update_relocs = elf32_arm_update_relocs;
  t.count_additional_relocs = elf32_arm_count_additional_relocs;
  // Section garbage collection (elf32-arm-gc.cpp).
  t.gc_mark_hook = elf32_arm_gc_mark_hook;
  t.gc_mark_extra_sections = elf32_arm_gc_mark_extra_sections;
  // Dynamic linking (elf32-arm-dynamic*.cpp).
  t.create_dynamic_sections = elf32_arm_create_dynamic_sections;
  t.check_relocs = elf32_arm_check_relocs;
  t.adjust_dynamic_symbol = elf32_arm_adjust_dynamic_symbol;
  t.always_size_sections = elf32_arm_always_size_sections;
  t.copy_indirect_symbol = elf32_arm_copy_indirect_symbol;
  t.size_dynamic_sections = elf32_arm_size_dynamic_sections;
  t.finish_dynamic_symbol = elf32_arm_finish_dynamic_symbol;
  t.finish_dynamic_sections = elf32_arm_finish_dynamic_sections;
  // Secure-gateway import libraries (elf32-arm-cmse.cpp).
  t.filter_implib_symbols = elf32_arm_filter_implib_symbols;
  // ---- Target variants: ARM objects link into every ARM variant's output.
  t.relocs_compatible = _oxl_elf_relocs_compatible;
  return t;
}

constexpr elf_link_backend_table vxworks_link_bed()
{
  elf_link_backend_table t = plain_link_bed();
  t.link_output_symbol_hook = elf_vxworks_link_output_symbol_hook;
  t.emit_relocs = elf_vxworks_emit_relocs;
  return t;
}

// ---- Target variants (elf32-arm-variants.h)
constexpr elf_link_backend_table fdpic_link_bed()
{
  // Copying the plain table first matters: the assignment after it must win over the copied value.
  elf_link_backend_table t = plain_link_bed();
  t.omit_section_dynsym = elf32_arm_fdpic_omit_section_dynsym;
  return t;
}

}  // namespace

// These three need external names and constant initialisers because the back-end tables below
// store their addresses while being computed at compile time.
constinit const elf_link_backend_table elf32_arm_link_bed = plain_link_bed();
constinit const elf_link_backend_table elf32_arm_vxworks_link_bed = vxworks_link_bed();
constinit const elf_link_backend_table elf32_arm_fdpic_link_bed = fdpic_link_bed();

namespace {

constexpr flagword ARM_DYNAMIC_SEC_FLAGS =
    OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY | OXL_SEC_LINKER_CREATED;
// Pins the combined bits, so a flag whose value changes in the library's headers stops the build
// here instead of silently altering the dynamic sections.
static_assert(ARM_DYNAMIC_SEC_FLAGS == 0x104103);

// The variants copy this table and then overwrite slots, so a slot added here is inherited by all
// of them unless they set it again.
constexpr elf_backend_table plain_bed()
{
  elf_backend_table t = oxl_elf_backend_defaults();
  t.arch = OXL_ARCH_ARM;
  // The same tag that elf32_arm_mkobject gives the per-file block; the two have to agree for the
  // file to be known as ARM.
  t.target_id = ARM_ELF_DATA;
  t.elf_machine_code = EM_ARM;
  t.elf_osabi = ELFOSABI_NONE;
  t.maxpagesize = 0x10000;
  // Only the maximum is 64 KiB; the other three page sizes are 4 KiB. A variant that changes the
  // maximum must decide about these separately.
  t.minpagesize = t.commonpagesize = t.relropagesize = 0x1000;
  t.dynamic_sec_flags = ARM_DYNAMIC_SEC_FLAGS;

  // The ARM lookup sits in the REL slot alone. No variant below changes either slot, including
  // VxWorks, which turns on RELA.
  t.elf_info_to_howto = nullptr;
  t.elf_info_to_howto_rel = elf32_arm_info_to_howto;
  // Picks the machine from the architecture note, then the Maverick header flag, then the build
  // attributes, and returns true even when the machine stays unknown.
  t.object_p = elf32_arm_object_p;
  // Marks mapping symbols such as "$a" or "$t.1" to be kept, but only in files that are neither
  // executable nor dynamic, and not for absolute symbols.
  t.symbol_processing = elf32_arm_backend_symbol_processing;
  t.get_symbol_type = elf32_arm_get_symbol_type;
  // Accepts just the index-table, preemption-map and attributes types and returns false for other
  // section types.
  t.section_from_shdr = elf32_arm_section_from_shdr;
  // Reading turns SHF_ARM_PURECODE into OXL_SEC_ELF_PURECODE and the fake_sections hook turns it
  // back on writing, so the two must stay paired for the flag to survive a copy.
  t.section_flags = elf32_arm_section_flags;
  // Also types sections by name prefix: ".ARM.exidx.text.f" matches in its first 10 characters and
  // becomes SHT_ARM_EXIDX with SHF_LINK_ORDER.
  t.fake_sections = elf32_arm_fake_sections;
  t.grok_prstatus = elf32_arm_nabi_grok_prstatus;
  t.grok_psinfo = elf32_arm_nabi_grok_psinfo;
  t.write_core_note = elf32_arm_nabi_write_core_note;
  t.begin_write_processing = elf32_arm_begin_write_processing;
  t.final_write_processing = elf32_arm_final_write_processing;
  t.additional_program_headers = elf32_arm_additional_program_headers;
  t.modify_segment_map = elf32_arm_modify_segment_map;
  t.post_process_headers = elf32_arm_post_process_headers;
  // Sets an index table's sh_link to the output of the section its input was linked to, or failing
  // that to the nearest allocated, executable SHT_PROGBITS section before it.
  t.copy_special_fields = elf32_arm_copy_special_section_fields;

  t.elf_machine_alt1 = 0;
  t.elf_machine_alt2 = 0;
  t.s = &elf32_arm_size_info;
  t.special_sections = nullptr;
  // Three 4-byte words are reserved at the start of the table.
  t.got_header_size = 12;
  t.obj_attrs_vendor = "aeabi";
  t.obj_attrs_section = ".ARM.attributes";
  t.obj_attrs_arg_type = elf32_arm_obj_attrs_arg_type;
  t.obj_attrs_section_type = SHT_ARM_ATTRIBUTES;
  t.obj_attrs_order = elf32_arm_obj_attrs_order;
  t.obj_attrs_handle_unknown = elf32_arm_obj_attrs_handle_unknown;
  t.static_tls_alignment = 1;
  t.stack_align = 16;

  // REL entries are 8 bytes and keep the addend in the section contents; RELA entries are 12 bytes
  // and carry it. The four switches here describe one choice, and the VxWorks table flips them
  // together.
  t.may_use_rel = 1;
  t.may_use_rela = 0;
  t.default_use_rela = 0;
  t.rela_plts_and_copies = 0;
  t.dtrel_excludes_plt = 1;
  t.want_got_plt = 1;
  t.plt_readonly = 1;
  t.want_plt_sym = 0;
  // A power of two: 2 means 4-byte alignment, and the 4 in the NaCl table means 16.
  t.plt_alignment = 2;
  t.can_gc_sections = 1;
  t.can_refcount = 1;
  t.want_got_sym = 1;
  t.want_dynbss = 1;
  t.want_dynrelro = 1;
  t.default_execstack = 1;
  t.extern_protected_data = 1;
  t.linux_prpsinfo32_ugid16 = 1;
  // FDPIC and VxWorks replace this pointer; NaCl and Symbian keep it.
  t.link = &elf32_arm_link_bed;
  return t;
}

constexpr elf_backend_table fdpic_bed()
{
  elf_backend_table t = plain_bed();
  t.elf_osabi = ELFOSABI_ARM_FDPIC;
  t.link = &elf32_arm_fdpic_link_bed;
  return t;
}

constexpr elf_backend_table nacl_bed()
{
  elf_backend_table t = plain_bed();
  // All four sizes are set, since the plain table's 4 KiB values would otherwise remain for the
  // last three.
  t.maxpagesize = t.minpagesize = t.commonpagesize = t.relropagesize = 0x10000;
  t.plt_alignment = 4;
  t.modify_segment_map = elf32_arm_nacl_modify_segment_map;
  t.modify_program_headers = nacl_modify_program_headers;
  t.final_write_processing = elf32_arm_nacl_final_write_processing;
  t.plt_sym_val = elf32_arm_nacl_plt_sym_val;  // variants
  return t;
}

constexpr elf_backend_table symbian_bed()
{
  elf_backend_table t = plain_bed();
  // 32 KiB, with the plain table's 4 KiB kept for the other page sizes.
  t.maxpagesize = 0x8000;
  // With ALLOC and LOAD cleared, the dynamic sections take no part in the loaded image. The
  // special-section table set next agrees: none of its entries has SHF_ALLOC.
  t.dynamic_sec_flags = ARM_DYNAMIC_SEC_FLAGS & ~(OXL_SEC_ALLOC | OXL_SEC_LOAD);
  t.special_sections = elf32_arm_symbian_special_sections;
  t.begin_write_processing = elf32_arm_symbian_begin_write_processing;
  t.modify_segment_map = elf32_arm_symbian_modify_segment_map;
  // The header size and want_got_plt go together: without a separate .got.plt there are no
  // reserved words to count.
  t.got_header_size = 0;
  t.want_got_plt = 0;
  t.dtrel_excludes_plt = 0;
  t.plt_sym_val = elf32_arm_symbian_plt_sym_val;  // variants
  return t;
}

constexpr elf_backend_table vxworks_bed()
{
  elf_backend_table t = plain_bed();
  t.maxpagesize = t.minpagesize = t.commonpagesize = t.relropagesize = 0x1000;
  t.may_use_rel = 0;
  t.may_use_rela = 1;
  t.default_use_rela = 1;
  t.rela_plts_and_copies = 1;
  t.want_plt_sym = 1;
  t.link = &elf32_arm_vxworks_link_bed;
  t.final_write_processing = elf32_arm_vxworks_final_write_processing;
  return t;
}

constexpr oxl_target arm_vec(const char *name, oxl_endian order, const elf_backend_table *bed,
                             const oxl_target *alternative, unsigned char priority)
{
  // The generic vector is completed first, link slots included, because the assignments below
  // replace some of those slots.
  oxl_target t = oxl_elf32_link_vector(oxl_elf32_target_defaults(name, order, bed, alternative, priority));
  // The plain vectors keep this creator; the others have it replaced by with_table.
  t.link_hash_table_create = elf32_arm_link_hash_table_create;
  t.final_link = elf32_arm_final_link;
  // Allocates the ARM per-file block, which the section hook below writes to and
  // elf32_arm_object_p reads.
  t.set_format[OXL_FORMAT_OBJECT] = elf32_arm_mkobject;
  // Remembers the first architecture note section in the per-file block, so that recognition finds
  // it without a search.
  t.new_section_hook = elf32_arm_new_section_hook;
  t.copy_private_oxl_data = elf32_arm_copy_private_oxl_data;
  t.merge_private_oxl_data = elf32_arm_merge_private_oxl_data;
  t.set_private_flags = elf32_arm_set_private_flags;
  t.print_private_oxl_data = elf32_arm_print_private_oxl_data;
  t.is_target_special_symbol = elf32_arm_is_target_special_symbol;
  t.find_nearest_line = elf32_arm_find_nearest_line;
  t.find_inliner_info = elf32_arm_find_inliner_info;
  t.reloc_type_lookup = elf32_arm_reloc_type_lookup;
  t.reloc_name_lookup = elf32_arm_reloc_name_lookup;
  return t;
}

// ---- Target variants: each vector makes its own link hash table.
constexpr oxl_target with_table(oxl_target t, oxl_link_hash_table *(*create)(oxl *))
{
  // t is a by-value copy, so the call can wrap arm_vec inside a constant initialiser.
  t.link_hash_table_create = create;
  return t;
}

}  // namespace

// These tables are ready before any run-time code but, unlike the link tables and the vectors, are
// not const.
constinit elf_backend_table elf32_arm_bed = plain_bed();
constinit elf_backend_table elf32_arm_fdpic_bed = fdpic_bed();
constinit elf_backend_table elf32_arm_nacl_bed = nacl_bed();
constinit elf_backend_table elf32_arm_symbian_bed = symbian_bed();
constinit elf_backend_table elf32_arm_vxworks_bed = vxworks_bed();

// The plain vectors find their PLT entries themselves.
constexpr oxl_target arm_plain_vec(const char *name, oxl_endian order, const oxl_target *alternative)
{
  oxl_target t = arm_vec(name, order, &elf32_arm_bed, alternative, 1);
  // Only the plain vectors take this route; the NaCl and Symbian tables supply plt_sym_val
  // instead.
  t.get_synthetic_symtab = elf32_arm_get_synthetic_symtab;
  return t;
}

// The two byte orders name each other as the alternative. Only addresses are taken, so the
// circular reference is still a constant initialiser; a new pair must be cross-linked the same
// way.
constinit const oxl_target arm_elf32_le_vec = arm_plain_vec("elf32-littlearm", OXL_ENDIAN_LITTLE, &arm_elf32_be_vec);
constinit const oxl_target arm_elf32_be_vec = arm_plain_vec("elf32-bigarm", OXL_ENDIAN_BIG, &arm_elf32_le_vec);
// FDPIC passes priority 128, where the other variants pass 1.
constinit const oxl_target arm_elf32_fdpic_le_vec =
    with_table(arm_vec("elf32-littlearm-fdpic", OXL_ENDIAN_LITTLE, &elf32_arm_fdpic_bed, &arm_elf32_fdpic_be_vec, 128),
               elf32_arm_fdpic_link_hash_table_create);
constinit const oxl_target arm_elf32_fdpic_be_vec =
    with_table(arm_vec("elf32-bigarm-fdpic", OXL_ENDIAN_BIG, &elf32_arm_fdpic_bed, &arm_elf32_fdpic_le_vec, 128),
               elf32_arm_fdpic_link_hash_table_create);
constinit const oxl_target arm_elf32_nacl_le_vec =
    with_table(arm_vec("elf32-littlearm-nacl", OXL_ENDIAN_LITTLE, &elf32_arm_nacl_bed, &arm_elf32_nacl_be_vec, 1),
               elf32_arm_nacl_link_hash_table_create);
constinit const oxl_target arm_elf32_nacl_be_vec =
    with_table(arm_vec("elf32-bigarm-nacl", OXL_ENDIAN_BIG, &elf32_arm_nacl_bed, &arm_elf32_nacl_le_vec, 1),
               elf32_arm_nacl_link_hash_table_create);
// Byte order, table and alternative must match the name within each call; nothing here checks them
// against each other.
constinit const oxl_target arm_elf32_vxworks_le_vec = with_table(
    arm_vec("elf32-littlearm-vxworks", OXL_ENDIAN_LITTLE, &elf32_arm_vxworks_bed, &arm_elf32_vxworks_be_vec, 1),
    elf32_arm_vxworks_link_hash_table_create);
constinit const oxl_target arm_elf32_vxworks_be_vec =
    with_table(arm_vec("elf32-bigarm-vxworks", OXL_ENDIAN_BIG, &elf32_arm_vxworks_bed, &arm_elf32_vxworks_le_vec, 1),
               elf32_arm_vxworks_link_hash_table_create);
constinit const oxl_target arm_elf32_symbian_le_vec = with_table(
    arm_vec("elf32-littlearm-symbian", OXL_ENDIAN_LITTLE, &elf32_arm_symbian_bed, &arm_elf32_symbian_be_vec, 1),
    elf32_arm_symbian_link_hash_table_create);
constinit const oxl_target arm_elf32_symbian_be_vec =
    with_table(arm_vec("elf32-bigarm-symbian", OXL_ENDIAN_BIG, &elf32_arm_symbian_bed, &arm_elf32_symbian_le_vec, 1),
               elf32_arm_symbian_link_hash_table_create);
