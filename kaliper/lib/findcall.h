// Machine-code call finders: scanning a function's code for call
// instructions and adding a count-0 arc for each call to the start of a
// known function.
#ifndef KALIPER_FINDCALL_H
#define KALIPER_FINDCALL_H

#include <cstdint>

struct sym_entry;

// The architectures that have a decoder.  The object-file library of this
// system reads images of none of them (so they have no architecture number
// there): find_call runs the decoder chosen here, and for the images the
// library does read it reports that -c is not supported.
enum findcall_arch {
  FINDCALL_NONE = 0,
  FINDCALL_VAX,
  FINDCALL_SPARC,
  FINDCALL_MIPS,
  FINDCALL_I386,
  FINDCALL_ALPHA,
  FINDCALL_AARCH64,
};

// The decoder find_call runs; FINDCALL_NONE, the image's own architecture,
// has none (tests choose one).
extern int findcall_arch_override;

void find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc);
void i386_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc);
void alpha_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc);
void vax_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc);
void sparc_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc);
void mips_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc);
void aarch64_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc);

enum vax_operandmode_t {
  vax_literal,
  vax_indexed,
  vax_register,
  vax_registerdeferred,
  vax_autodecrement,
  vax_autoincrement,
  vax_immediate,
  vax_autoincrementdeferred,
  vax_absolute,
  vax_bytedisp,
  vax_bytedispdeferred,
  vax_byterel,
  vax_bytereldeferred,
  vax_worddisp,
  vax_worddispdeferred,
  vax_wordrel,
  vax_wordreldeferred,
  vax_longdisp,
  vax_longdispdeferred,
  vax_longrel,
  vax_longreldeferred,
};

vax_operandmode_t vax_operandmode(unsigned char specifier);
const char *vax_operandname(vax_operandmode_t mode);
// The length of the operand at the address, or 0 when it does not fit in
// the text.
int vax_operandlength(uint64_t address);

// The indirect-call targets of the decoders that have indirect calls.
sym_entry *indirect_child(int arch);

void findcall_reset();

#endif
