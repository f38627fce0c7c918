// The records of exception-frame editing (elflink-ehframe.cpp) and output
// (elflink-ehframe-out.cpp): one entry per CIE or FDE of an input
// .eh_frame section, in file order, with where it goes in the edited
// section, and per CIE what merging compares.
#ifndef ELFLINK_EHFRAME_H
#define ELFLINK_EHFRAME_H

#include "elf-link-relocs.h"

#include <cstdint>

struct cie_record;

struct eh_entry {
  union {
    struct {
      // The CIE used: the one parsed (while removed), the one chosen for
      // the output (once kept), none (to be discarded).
      eh_entry *cie_inf;
      eh_entry *next_for_section;  // the code section's fde_list
    } fde;
    struct {
      union {
        cie_record *full_cie;   // removed and not merged
        eh_entry *merged_with;  // merged
        asection *sec;          // kept: the section holding it
      } u;
      unsigned int personality_offset : 8;  // from the version byte; 0: none
      unsigned int augmentation_size : 5;   // the string with its NUL (at most 20)
      unsigned int aug_data_size : 5;
      unsigned int gc_mark : 1;
      unsigned int make_lsda_relative : 1;
      unsigned int make_per_encoding_relative : 1;
      unsigned int per_encoding_relative : 1;
      unsigned int per_encoding_aligned8 : 1;
      unsigned int add_fde_encoding : 1;
      unsigned int merged : 1;
      // Where added data bytes go in, from the record's start (0: unknown).
      unsigned int aug_data_ins : 8;
    } cie;
  } u;
  uint32_t reloc_index;  // first relocation at or after the record
  uint32_t size;         // 4 + length, without trailing nops
  uint32_t offset;       // in the input section
  uint32_t new_offset;   // in the edited section
  unsigned int fde_encoding : 8;
  unsigned int lsda_encoding : 8;
  unsigned int lsda_offset : 8;  // from the initial-location field
  unsigned int cie : 1;
  unsigned int removed : 1;
  unsigned int add_augmentation_size : 1;
  unsigned int make_relative : 1;
  // DW_CFA_set_loc operands: count, then offsets from the initial location.
  uint32_t *set_loc;
};

struct eh_frame_sec_info {
  uint32_t count;
  cie_record *cies;  // kept only in a final link, until the removal pass
  eh_entry entry[1];
};

struct cie_record {
  uint32_t length;
  uint32_t hash;
  uint8_t version;
  uint8_t local_personality;
  char augmentation[20];
  uint64_t code_align;
  int64_t data_align;
  uint64_t ra_column;
  uint64_t augmentation_size;
  // While parsing: the index of the personality's relocation; once
  // resolved: the link-hash entry of a global routine, or the input's id
  // and the symbol index of a local one.
  struct {
    elf_link_hash_entry *h;
    uint64_t reloc_index;
    int oxl_id;
    unsigned long index;
  } personality;
  eh_entry *cie_inf;
  uint8_t per_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  unsigned int initial_insn_length;
  uint8_t can_make_lsda_relative;
  uint8_t initial_instructions[50];
};

// Encodings of exception-header pointers.
constexpr uint8_t DW_EH_PE_absptr = 0x00;
constexpr uint8_t DW_EH_PE_udata2 = 0x02;
constexpr uint8_t DW_EH_PE_udata4 = 0x03;
constexpr uint8_t DW_EH_PE_udata8 = 0x04;
constexpr uint8_t DW_EH_PE_signed = 0x08;
constexpr uint8_t DW_EH_PE_sdata4 = 0x0b;
constexpr uint8_t DW_EH_PE_pcrel = 0x10;
constexpr uint8_t DW_EH_PE_textrel = 0x20;
constexpr uint8_t DW_EH_PE_datarel = 0x30;
constexpr uint8_t DW_EH_PE_aligned = 0x50;
constexpr uint8_t DW_EH_PE_omit = 0xff;

// The width of a pointer of an encoding (0: none, or not supported).
unsigned int eh_encoded_width(unsigned int encoding, unsigned int ptr_size);
// 2, 4 or 8 bytes in the handle's byte order.
uint64_t read_value(oxl *abfd, const oxl_byte *buf, unsigned int width, bool is_signed);
void write_value(oxl *abfd, oxl_byte *buf, uint64_t value, unsigned int width);
// Skips one call-frame instruction.
bool skip_cfa_op(const oxl_byte **iter, const oxl_byte *end, unsigned int encoded_ptr_width);
bool read_uleb128(const oxl_byte **iter, const oxl_byte *end, uint64_t *value);
// The added bytes of a kept entry in the edited section.
unsigned int eh_extra_augmentation_string_bytes(const eh_entry *entry);
unsigned int eh_extra_augmentation_data_bytes(const eh_entry *entry);
unsigned int eh_pointer_size(oxl *abfd, const asection *sec);

#endif
