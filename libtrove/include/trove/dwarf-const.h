// Numbers of the DWARF debugging format that the readers use (the object
// library's and the backtrace library's): tags, attributes, forms,
// line-program opcodes, entry-format content types, unit types and
// languages.  Only the codes a reader looks at are named.  Constants only:
// each reader keeps its own code.
#ifndef TROVE_DWARF_CONST_H
#define TROVE_DWARF_CONST_H

enum dwarf_tag : unsigned int {
  DW_TAG_entry_point = 0x03,
  DW_TAG_compile_unit = 0x11,
  DW_TAG_inlined_subroutine = 0x1d,
  DW_TAG_subprogram = 0x2e,
  DW_TAG_variable = 0x34,
};

enum dwarf_attribute_name : unsigned int {
  DW_AT_location = 0x02,
  DW_AT_name = 0x03,
  DW_AT_stmt_list = 0x10,
  DW_AT_low_pc = 0x11,
  DW_AT_high_pc = 0x12,
  DW_AT_language = 0x13,
  DW_AT_comp_dir = 0x1b,
  DW_AT_abstract_origin = 0x31,
  DW_AT_decl_file = 0x3a,
  DW_AT_decl_line = 0x3b,
  DW_AT_external = 0x3f,
  DW_AT_specification = 0x47,
  DW_AT_ranges = 0x55,
  DW_AT_call_file = 0x58,
  DW_AT_call_line = 0x59,
  DW_AT_linkage_name = 0x6e,
  DW_AT_MIPS_linkage_name = 0x2007,
};

enum dwarf_form : unsigned int {
  DW_FORM_addr = 0x01,
  DW_FORM_block2 = 0x03,
  DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a,
  DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c,
  DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e,
  DW_FORM_udata = 0x0f,
  DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12,
  DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14,
  DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
  DW_FORM_sec_offset = 0x17,
  DW_FORM_exprloc = 0x18,
  DW_FORM_flag_present = 0x19,
  DW_FORM_strx = 0x1a,
  DW_FORM_addrx = 0x1b,
  DW_FORM_data16 = 0x1e,
  DW_FORM_line_strp = 0x1f,
  DW_FORM_ref_sig8 = 0x20,
  DW_FORM_implicit_const = 0x21,
  DW_FORM_vendor_addr_index = 0x1f01,  // index into a split unit's address table
  DW_FORM_vendor_str_index = 0x1f02,   // index into a split unit's string offsets
  DW_FORM_alt_ref = 0x1f20,            // reference into the alternate file's .debug_info
  DW_FORM_alt_strp = 0x1f21,           // string in the alternate file's .debug_str
};

enum dwarf_line_opcode : unsigned int {
  DW_LNS_extended_op = 0,
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
  DW_LNS_fixed_advance_pc = 9,
  DW_LNS_set_prologue_end = 10,
  DW_LNS_set_epilogue_begin = 11,
  DW_LNS_set_isa = 12,
};

enum dwarf_line_extended_opcode : unsigned int {
  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNE_define_file = 3,
  DW_LNE_set_discriminator = 4,
  DW_LNE_HP_source_file_correlation = 0x80,
};

enum dwarf_line_content : unsigned int {
  DW_LNCT_path = 1,
  DW_LNCT_directory_index = 2,
  DW_LNCT_timestamp = 3,
  DW_LNCT_size = 4,
  DW_LNCT_MD5 = 5,
};

enum dwarf_unit_type : unsigned int {
  DW_UT_compile = 1,
  DW_UT_type = 2,
};

constexpr unsigned int DW_OP_addr = 0x03;

enum dwarf_language : unsigned int {
  DW_LANG_C89 = 1,
  DW_LANG_C = 2,
  DW_LANG_Ada83 = 3,
  DW_LANG_Cobol74 = 5,
  DW_LANG_Cobol85 = 6,
  DW_LANG_Fortran77 = 7,
  DW_LANG_Pascal83 = 9,
  DW_LANG_C99 = 12,
  DW_LANG_Ada95 = 13,
  DW_LANG_PLI = 15,
  DW_LANG_UPC = 18,
  DW_LANG_C11 = 29,
};

#endif
