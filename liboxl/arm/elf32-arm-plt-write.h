// Writing the ARM procedure linkage table: the geometry of every variant,
// one entry's words, the PLT header, the TLS trampolines, the mapping
// symbols of an entry and the PLT symbol values.  The templates are those
// of arm-stubs.def, which the synthetic "@plt" reader (elf32-arm-plt-symbols.cpp) also
// recognises entries by.
//
// The functions take what they need as values (addresses, offsets,
// indices), so the link code calls them once its layout is final; writes
// go through the bounded contents of the PLT section and fail when the
// words do not fit.
#ifndef ELF32_ARM_PLT_WRITE_H
#define ELF32_ARM_PLT_WRITE_H

#include "arm-stubs-table.h"
#include "elf32-arm.h"

enum class arm_plt_variant : unsigned char {
  arm,     // plain ARM
  thumb2,  // Thumb-2-only targets
  fdpic,
  nacl,
  vxworks_exec,
  vxworks_shared,
  symbian,
};

struct arm_plt_geometry {
  unsigned int header_size;  // of .plt (NaCl: also of a nonempty .iplt)
  unsigned int entry_size;
  bool thumb_stubs;  // whether entries may have the 4-byte Thumb stub before them
};
arm_plt_geometry arm_plt_geometry_of(arm_plt_variant variant, bool long_plt, bool bind_now);

// Whether an entry needs the Thumb stub: a target that is not Thumb-only
// whose symbol has Thumb references through the PLT, or, without BLX,
// Thumb calls.
bool elf32_arm_plt_needs_thumb_stub_p(bool thumb_only, bool use_blx, unsigned int thumb_refcount,
                                      unsigned int maybe_thumb_refcount);

// The sizes that placing PLT entries grows, as the dynamic sizing keeps
// them: the sections' sizes and the relocation records reserved.
struct arm_plt_sizes {
  oxl_size_type plt = 0, got_plt = 0;    // .plt and .got.plt
  oxl_size_type iplt = 0, igot_plt = 0;  // .iplt and .igot.plt
  unsigned int plt_relocs = 0;           // in the PLT relocation section
  unsigned int got_relocs = 0;           // in the GOT relocation section
  unsigned int irelative_relocs = 0;     // in the IFUNC relocation section
  unsigned int next_tlsdesc_slot = 0;
  unsigned int tlsdesc_count = 0;
};
// The place of one new entry: its offset (after its Thumb stub) and its
// GOT word's offset (unset, -1, for Symbian, which has none).
struct arm_plt_slot {
  oxl_vma plt_offset;
  oxl_vma got_offset;
};
arm_plt_slot arm_allocate_plt_entry(arm_plt_variant variant, const arm_plt_geometry &geometry, bool iplt,
                                    bool thumb_stub, bool bind_now, arm_plt_sizes *sizes);

// The PLT section's contents: instruction words go in the code byte order
// (little-endian in BE8 output), data words in the output's.
struct arm_plt_out {
  oxl_byte *data = nullptr;
  oxl_size_type size = 0;
  bool big_endian = false;
  bool be8 = false;
  const oxl *output = nullptr;  // for messages
  oxl_contents code() const { return {data, size, big_endian && !be8}; }
  oxl_contents words() const { return {data, size, big_endian}; }
};

// One entry.
struct arm_plt_entry_info {
  oxl_vma plt_address = 0;        // the PLT section's output address
  oxl_vma entry_offset = 0;       // the entry's offset in it (after a Thumb stub)
  oxl_vma got_entry_address = 0;  // its GOT word
  bool thumb_stub = false;
  bool long_plt = false;            // plain ARM: 16-byte entries
  bool thumb2 = true;               // Thumb-only targets: whether they have Thumb-2
  bool thumb_only = false;          // FDPIC: the Thumb form
  bool bind_now = false;            // FDPIC
  uint32_t got_offset = 0;          // FDPIC: the descriptor's GOT offset; VxWorks shared: the
                                    // GOT word's offset in the GOT's output section
  uint32_t plt_index = 0;           // VxWorks
  uint32_t reloc_size = 8;          // VxWorks: size of a relocation record
  uint32_t fdpic_reloc_offset = 0;  // FDPIC lazy: the entry's PLT relocation's offset
};

// Writes one entry (and its Thumb stub).  False, with a message, when a
// short ARM entry cannot reach its GOT word (a displacement of 0x10000000
// or more), when a Thumb-only target lacks Thumb-2, when a NaCl entry
// cannot reach the header's tail, or when the words do not fit.
bool arm_plt_write_entry(arm_plt_variant variant, const arm_plt_entry_info &info, const arm_plt_out &out);

// Writes the PLT header of the variants that have one at the start of the
// section; got_address is .got.plt's output address.
bool arm_plt_write_header(arm_plt_variant variant, oxl_vma plt_address, oxl_vma got_address, const arm_plt_out &out);

// The NaCl header with a given displacement (also at the start of a
// nonempty .iplt, with displacement 0).
bool arm_nacl_put_plt0(uint32_t displacement, const arm_plt_out &out);

// What an entry's GOT word holds and the dynamic relocation against it
// (at the GOT word, addend 0): R_ARM_IRELATIVE with the resolver's address
// for .iplt entries, R_ARM_FUNCDESC_VALUE for FDPIC (a lazy descriptor
// holding the entry's address + 0x18 and -1), else R_ARM_JUMP_SLOT with
// the PLT's address (with bit 0 set for the Thumb-2 PLT, whose header is
// Thumb code).
struct arm_plt_got_fill {
  unsigned int r_type;
  bool against_symbol;  // else symbol index 0
  uint32_t word;
  bool has_second;  // FDPIC lazy: the descriptor's second word follows
  uint32_t second;
};
arm_plt_got_fill arm_plt_got_entry(arm_plt_variant variant, bool iplt, bool bind_now, oxl_vma plt_section_address,
                                   oxl_vma entry_address, oxl_vma symbol_value);

// Writes a trampoline template at offset as instructions; with v4bx_mode 1
// each BX register becomes a MOV of that register to pc.
bool arm_put_trampoline(const insn_sequence *rows, int count, oxl_vma offset, int v4bx_mode, const arm_plt_out &out);
// The lazy TLS descriptor resolver and its two data words.
bool arm_plt_write_tlsdesc_trampoline(oxl_vma plt_address, oxl_vma tlsdesc_plt_offset, oxl_vma got_address,
                                      oxl_vma tlsdesc_got_offset, oxl_vma gotplt_address, int v4bx_mode,
                                      const arm_plt_out &out);

// The mapping symbols of one entry: type ('a', 't', 'd') and offset in the
// section.  entry_offset with bit 0 cleared; header_size that of the
// entry's section (0 for .iplt).
struct arm_plt_map {
  int count = 0;
  struct {
    char type;
    oxl_vma offset;
  } sym[4];
};
arm_plt_map arm_plt_map_symbols(arm_plt_variant variant, oxl_vma entry_offset, unsigned int header_size,
                                unsigned int entry_size, bool thumb_stub, bool thumb_only);

// The mapping symbols of a nonempty .plt's header (none for the variants
// without one).
arm_plt_map arm_plt_header_map_symbols(arm_plt_variant variant);

// The address of PLT entry index, in the form of the back-end table's
// PLT-symbol-value slot.
oxl_vma elf32_arm_nacl_plt_sym_val(oxl_vma index, const asection *plt, const reloc_entry *rel);
oxl_vma elf32_arm_symbian_plt_sym_val(oxl_vma index, const asection *plt, const reloc_entry *rel);

#endif
