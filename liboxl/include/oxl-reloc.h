// The generic relocation records: one relocation as a format reads it, and
// the constant descriptor of a relocation type.  The relocation engine
// applies them; readers of relocatable debug sections look at them.
#ifndef OXL_RELOC_H
#define OXL_RELOC_H

#include "oxl.h"

enum overflow_complaint {
  OVERFLOW_DONT = 0,
  OVERFLOW_BITFIELD = 1,
  OVERFLOW_SIGNED = 2,
  OVERFLOW_UNSIGNED = 3,
};

enum reloc_status {
  RELOC_STATUS_OK = 2,
  RELOC_STATUS_OVERFLOW = 3,
  RELOC_STATUS_OUT_OF_RANGE = 4,
  RELOC_STATUS_CONTINUE = 5,
  RELOC_STATUS_NOT_SUPPORTED = 6,
  RELOC_STATUS_UNDEFINED = 8,
  RELOC_STATUS_DANGEROUS = 9,
};

struct reloc_entry {
  asymbol **sym_ptr_ptr;  // a slot of a symbol array the entry does not own
  oxl_size_type address;  // offset of the field in its section
  oxl_vma addend;
  reloc_howto *howto;     // null for a type the format does not know
};

struct reloc_howto {
  unsigned int type;
  unsigned int size : 3;  // size code: 0 one byte, 1 two, 2 four, 3 none, 4 eight, 5 three
  unsigned int bitsize : 7;
  unsigned int rightshift : 6;
  unsigned int bitpos : 6;
  unsigned int complain_on_overflow : 2;
  unsigned int negate : 1;
  unsigned int pc_relative : 1;
  unsigned int partial_inplace : 1;
  unsigned int pcrel_offset : 1;
  uint64_t src_mask;
  uint64_t dst_mask;
  reloc_status (*special_function)(oxl *abfd, reloc_entry *entry, asymbol *symbol, void *data,
                                   asection *input_section, oxl *output_bfd, char **error_message);
  const char *name;
};

#endif
