// Machine-code call finders.  The text section is copied once; each
// function's range (clipped to the histogram) is scanned for calls by the
// decoder of the image's architecture, and a call whose destination is the
// first address of a known function inside the histogram becomes a static
// arc (count 0).  Every read is checked against the copy of the text, so a
// range that runs past the section's end reads nothing beyond it.
#include "findcall.h"

#include "cg.h"
#include "corefile.h"
#include "hist.h"
#include "kaliper.h"
#include "symtab.h"

#include <cstdlib>
#include <cstring>
#include <oxl.h>

// Scans machine code for call instructions and records them as arcs in the call graph.
// core_get_text_space has to succeed first, and the symbol table and histograms must be in place,
// because find_call clips to the histogram and destinations are resolved through symtab. find_call
// then picks one decoder, which walks the copied bytes. Decoders hand a computed destination to
// direct_call, or link the caller to a per-architecture placeholder when the target is known only
// at run time. The VAX decoder resolves destinations itself, as it must also measure
// variable-length operands.
unsigned char *core_text_space;
uint64_t core_text_vma;
uint64_t core_text_size;
// Selects the decoder in find_call; findcall_reset sets it back to FINDCALL_NONE.
int findcall_arch_override;

// Failure to read is not fatal: it prints a message and leaves the copy null, which find_call
// takes as nothing to scan. Running out of memory does end the program. Address and size are set
// only once the copy is complete.
void core_get_text_space(oxl *abfd)
{
  oxl_size_type size = core_text_sect->size;
  // A section that claims more than the file holds cannot be read: nothing
  // is allocated for it.
  if (size > core_text_bytes_held()) {
    std::fprintf(stderr, "%s: can't do -c\n", whoami);
    return;
  }
  // An empty section still gets one byte, so a null pointer can mean nothing but a failed
  // allocation.
  core_text_space = static_cast<unsigned char *>(std::malloc(size ? size : 1));
  if (!core_text_space) {
    std::fprintf(stderr, "%s: ran out room for %lu bytes of text space\n", whoami, static_cast<unsigned long>(size));
    done(1);
  }
  if (!oxl_get_section_contents(abfd, core_text_sect, core_text_space, 0, size)) {
    oxl_perror("oxl_get_section_contents");
    std::free(core_text_space);
    core_text_space = nullptr;
  }
  if (!core_text_space) {
    std::fprintf(stderr, "%s: can't do -c\n", whoami);
    return;
  }
  core_text_vma = core_text_sect->vma;
  core_text_size = size;
}

namespace {

unsigned long ul(uint64_t v)
{
  return static_cast<unsigned long>(v);
}

const char *nm(const sym_entry *s)
{
  return s->name ? s->name : "";
}

// Whether n bytes at the address lie inside the text copy.
bool in_text(uint64_t address, uint64_t n)
{
  // Written with subtractions because address + n could wrap. For a copy at 0x1000 of 0x100 bytes,
  // 4 bytes at 0x10fe fail: the offset 0xfe is fine, but just 2 bytes remain.
  return core_text_space && address >= core_text_vma && address - core_text_vma <= core_text_size &&
         n <= core_text_size - (address - core_text_vma);
}

const unsigned char *at(uint64_t address)
{
  // Does no checking; callers test the range with in_text first.
  return core_text_space + (address - core_text_vma);
}

uint32_t word(uint64_t address)
{
  // Reads four bytes in the image's byte order, not the host's, and needs no alignment.
  const unsigned char *p = at(address);
  return static_cast<uint32_t>(core_info.big_endian ? oxl_getb32(p) : oxl_getl32(p));
}

int64_t sign_extend(uint64_t value, int bits)
{
  // Keeps the low bits, flips the sign bit and subtracts it again. With 26 bits, 0x3ffffff becomes
  // 0x1ffffff after the flip, and taking away 0x2000000 leaves -1.
  uint64_t m = uint64_t{1} << (bits - 1);
  value &= (m << 1) - 1;
  return static_cast<int64_t>((value ^ m) - m);
}

// The common rule for a direct call with a computed destination.
void direct_call(sym_entry *parent, uint64_t dest_pc, bool alpha_slack = false)
{
  // sym_lookup may return a symbol that merely covers the address, so the start is compared as
  // well; this weeds out bytes that just look like a call. With alpha_slack a destination 8 bytes
  // into the function also counts, because an Alpha call may skip the two instructions that load
  // the global pointer: 0x2008 matches a function at 0x2000.
  if (hist_check_address(static_cast<unsigned int>(dest_pc))) {
    sym_entry *child = sym_lookup(&symtab, dest_pc);
    if (child && (child->addr == dest_pc || (alpha_slack && child->addr == dest_pc - 8))) {
      DBG(CALLDEBUG, std::printf("[findcall]\tdestpc 0x%lx (%s)\n", ul(dest_pc), nm(child)));
      arc_add(parent, child, 0);
      return;
    }
  }
  DBG(CALLDEBUG, std::printf("[findcall]\tbut it's a botch\n"));
}

// One placeholder per architecture, indexed by the FINDCALL_ constants; the size relies on
// FINDCALL_AARCH64 being the highest of them.
sym_entry indirect_children[FINDCALL_AARCH64 + 1];
bool indirect_ready[FINDCALL_AARCH64 + 1];

}  // namespace

// Filled in on first use and the same pointer from then on, so indirect calls from different
// functions share one child. It heads its own cycle, and its name is null for VAX, which nm prints
// as an empty string. An architecture out of range gives null.
sym_entry *indirect_child(int arch)
{
  if (arch < 0 || arch > FINDCALL_AARCH64)
    return nullptr;
  sym_entry *s = &indirect_children[arch];
  if (!indirect_ready[arch]) {
    sym_init(s);
    s->cg.prop.fract = 1.0;
    s->cg.cyc.head = s;
    s->name = arch == FINDCALL_VAX ? nullptr : "<indirect child>";
    indirect_ready[arch] = true;
  }
  return s;
}

void i386_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc)
{
  DBG(CALLDEBUG, std::printf("[findcall] %s: 0x%lx to 0x%lx\n", nm(parent), ul(p_lowpc), ul(p_highpc)));
  // Instructions vary in length and are not decoded, so each byte is tried as an opcode. An 0xe8
  // inside another instruction is tried too and normally fails the start-of-function test.
  for (uint64_t pc = p_lowpc; pc < p_highpc; ++pc) {
    if (!in_text(pc, 5))
      continue;
    if (*at(pc) != 0xe8)
      continue;
    DBG(CALLDEBUG, std::printf("[findcall]\t0x%lx:call", ul(pc)));
    // The displacement counts from the end of the five-byte instruction: at 0x1000 with 0x1b it
    // gives 0x1000 + 5 + 0x1b = 0x1020.
    uint64_t dest_pc = pc + 5 + static_cast<uint64_t>(sign_extend(word(pc + 1), 32));
    direct_call(parent, dest_pc);
  }
}

void alpha_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc)
{
  DBG(CALLDEBUG, std::printf("[find_call] %s: 0x%lx to 0x%lx\n", nm(parent), ul(p_lowpc), ul(p_highpc)));
  // Rounds up to an instruction boundary, so 0x1001 starts at 0x1004.
  for (uint64_t pc = (p_lowpc + 3) & ~uint64_t{3}; pc < p_highpc; pc += 4) {
    if (!in_text(pc, 4))
      continue;
    uint32_t insn = word(pc);
    unsigned int opcode = insn >> 26;
    if (opcode == 0x34) {
      DBG(CALLDEBUG, std::printf("[find_call] 0x%lx: bsr", ul(pc)));
      // The 21-bit field counts words from the next instruction: 3 at 0x1000 gives 0x1000 + 4 + 12
      // = 0x1010.
      uint64_t dest_pc = pc + 4 + static_cast<uint64_t>(sign_extend(insn & 0x1fffff, 21) * 4);
      direct_call(parent, dest_pc, true);
    } else if (opcode == 0x1a && (((insn >> 14) & 3) == 1 || ((insn >> 14) & 3) == 3)) {
      // Opcode 0x1a covers the jumps through a register, and bits 14 and 15 tell them apart.
      // Values 1 and 3 are the calling forms; 0 and 2, jump and return, are passed over.
      DBG(CALLDEBUG, std::printf("[find_call] 0x%lx: jsr%s <indirect_child>\n", ul(pc),
                                 ((insn >> 14) & 3) == 3 ? "_coroutine" : ""));
      arc_add(parent, indirect_child(FINDCALL_ALPHA), 0);
    }
  }
}

// Literals use the whole range below 0x40, so the switch sees 4 to 15. Register 15 is the program
// counter and turns the general modes into immediate, absolute or relative ones: 0x82 is
// autoincrement, 0x8f immediate.
vax_operandmode_t vax_operandmode(unsigned char specifier)
{
  int usesreg = specifier & 0xf;
  if ((specifier & 0xc0) == 0)
    return vax_literal;
  switch (specifier >> 4) {
  case 4:
    return vax_indexed;
  case 5:
    return vax_register;
  case 6:
    return vax_registerdeferred;
  case 7:
    return vax_autodecrement;
  case 8:
    return usesreg != 0xf ? vax_autoincrement : vax_immediate;
  case 9:
    return usesreg != 0xf ? vax_autoincrementdeferred : vax_absolute;
  case 0xa:
    return usesreg != 0xf ? vax_bytedisp : vax_byterel;
  case 0xb:
    return usesreg != 0xf ? vax_bytedispdeferred : vax_bytereldeferred;
  case 0xc:
    return usesreg != 0xf ? vax_worddisp : vax_wordrel;
  case 0xd:
    return usesreg != 0xf ? vax_worddispdeferred : vax_wordreldeferred;
  case 0xe:
    return usesreg != 0xf ? vax_longdisp : vax_longrel;
  default:
    return usesreg != 0xf ? vax_longdispdeferred : vax_longreldeferred;
  }
}

const char *vax_operandname(vax_operandmode_t mode)
{
  // Indexed by the enum value. The assertion checks the number of names, not their order, so a new
  // mode must go in at the same place in both.
  static const char *const names[] = {
      "literal",
      "indexed",
      "register",
      "register deferred",
      "autodecrement",
      "autoincrement",
      "immediate",
      "autoincrement deferred",
      "absolute",
      "byte displacement",
      "byte displacement deferred",
      "byte relative",
      "byte relative deferred",
      "word displacement",
      "word displacement deferred",
      "word relative",
      "word relative deferred",
      "long displacement",
      "long displacement deferred",
      "long relative",
      "long relative deferred",
  };
  static_assert(sizeof names / sizeof names[0] == vax_longreldeferred + 1);
  if (mode < vax_literal || mode > vax_longreldeferred)
    std::abort();
  return names[mode];
}

// Returns the operand's bytes with its specifier and index prefixes, or 0 if it runs past the
// text. The bytes 0x41 0xa2 0x10 are one prefix and a two-byte displacement operand, so 3.
int vax_operandlength(uint64_t address)
{
  // An index prefix belongs to the operand that follows it.
  int prefix = 0;
  for (;;) {
    if (!in_text(address, 1))
      return 0;
    int len;
    switch (vax_operandmode(*at(address))) {
    case vax_literal:
    case vax_register:
    case vax_registerdeferred:
    case vax_autodecrement:
    case vax_autoincrement:
    case vax_autoincrementdeferred:
      len = 1;
      break;
    case vax_indexed:
      prefix++;
      address++;
      continue;
    case vax_bytedisp:
    case vax_bytedispdeferred:
    case vax_byterel:
    case vax_bytereldeferred:
      len = 2;
      break;
    case vax_worddisp:
    case vax_worddispdeferred:
    case vax_wordrel:
    case vax_wordreldeferred:
      len = 3;
      break;
    // A specifier and four more bytes: long displacements, absolute addresses and immediates, the
    // last taken as longwords, which is what the argument count of calls is.
    default:
      len = 5;
      break;
    }
    if (!in_text(address, static_cast<uint64_t>(len)))
      return 0;
    return prefix + len;
  }
}

// Looks for calls with an argument count and a destination operand. An accepted call is stepped
// over whole; otherwise the scan goes on at the next byte, since the match may have been data.
void vax_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc)
{
  constexpr unsigned char CALLS = 0xfb;
  DBG(CALLDEBUG, std::printf("[findcall] %s: 0x%lx to 0x%lx\n", nm(parent), ul(p_lowpc), ul(p_highpc)));
  for (uint64_t pc = p_lowpc; pc < p_highpc; ++pc) {
    if (!in_text(pc, 2) || *at(pc) != CALLS)
      continue;
    vax_operandmode_t first = vax_operandmode(*at(pc + 1));
    // The argument count is expected to be a constant; another mode here is taken as a sign that
    // the byte is no opcode.
    if (first != vax_literal && first != vax_immediate)
      continue;
    DBG(CALLDEBUG, std::printf("[findcall]\t0x%lx:calls", ul(pc)));
    int length = vax_operandlength(pc + 1);
    if (!length || !in_text(pc + 1 + length, 1))
      continue;
    uint64_t second = pc + 1 + static_cast<uint64_t>(length);
    vax_operandmode_t mode = vax_operandmode(*at(second));
    int length2 = vax_operandlength(second);
    if (!length2)
      continue;
    DBG(CALLDEBUG, std::printf("\tfirst operand is %s", vax_operandname(first));
        std::printf("\tsecond operand is %s\n", vax_operandname(mode)));
    switch (mode) {
    case vax_registerdeferred:
    case vax_bytedispdeferred:
    case vax_worddispdeferred:
    case vax_longdispdeferred:
    case vax_bytereldeferred:
    case vax_wordreldeferred:
    case vax_longreldeferred:
      DBG(CALLDEBUG, std::printf("[findcall]\t<indirect child>\n"));
      arc_add(parent, indirect_child(FINDCALL_VAX), 0);
      // Ends on the last byte of the instruction, and the loop's increment then moves to the next
      // one. With lengths 1 and 5 at 0x1000, pc becomes 0x1006 and then 0x1007.
      pc += static_cast<uint64_t>(length + length2);
      continue;
    case vax_byterel:
    case vax_wordrel:
    case vax_longrel: {
      // The displacement directly follows the specifier, as an index prefix would have made the
      // mode vax_indexed and led to the default case.
      const unsigned char *disp = at(second + 1);
      int64_t offset = mode == vax_byterel ? static_cast<int64_t>(static_cast<signed char>(disp[0]))
                       : mode == vax_wordrel
                           ? (core_info.big_endian ? oxl_getb_signed_16(disp) : oxl_getl_signed_16(disp))
                           : (core_info.big_endian ? oxl_getb_signed_32(disp) : oxl_getl_signed_32(disp));
      // Relative to the end of the operand: a long relative one at 0x1002 with offset 9 gives
      // 0x1002 + 5 + 9 = 0x1010.
      uint64_t dest_pc = second + static_cast<uint64_t>(length2) + static_cast<uint64_t>(offset);
      if (hist_check_address(static_cast<unsigned int>(dest_pc))) {
        sym_entry *child = sym_lookup(&symtab, dest_pc);
        if (child && child->addr == dest_pc) {
          DBG(CALLDEBUG, std::printf("[findcall]\tdestpc 0x%lx (%s)\n", ul(dest_pc), nm(child)));
          arc_add(parent, child, 0);
          pc += static_cast<uint64_t>(length + length2);
          continue;
        }
      }
      DBG(CALLDEBUG, std::printf("[findcall]\tbut it's a botch\n"));
      break;
    }
    default:
      DBG(CALLDEBUG, std::printf("[findcall]\tbut it's a botch\n"));
      break;
    }
  }
}

void sparc_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc)
{
  DBG(CALLDEBUG, std::printf("[find_call] %s: 0x%lx to 0x%lx\n", nm(parent), ul(p_lowpc), ul(p_highpc)));
  for (uint64_t pc = (p_lowpc + 3) & ~uint64_t{3}; pc < p_highpc; pc += 4) {
    if (!in_text(pc, 4))
      continue;
    uint32_t insn = word(pc);
    // The top two bits 01 mark a call; the other 30 are the displacement.
    if ((insn & 0xc0000000) != 0x40000000)
      continue;
    DBG(CALLDEBUG, std::printf("[find_call] 0x%lx: callf", ul(pc)));
    // Counted in words from the call itself, not the next instruction: 4 at 0x1000 gives 0x1010.
    uint64_t dest_pc = pc + static_cast<uint64_t>(sign_extend(insn & 0x3fffffff, 30) * 4);
    direct_call(parent, dest_pc);
  }
}

void mips_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc)
{
  DBG(CALLDEBUG, std::printf("[find_call] %s: 0x%lx to 0x%lx\n", nm(parent), ul(p_lowpc), ul(p_highpc)));
  for (uint64_t pc = p_lowpc; pc < p_highpc; pc += 4) {
    if (!in_text(pc, 4))
      continue;
    uint32_t op = word(pc);
    if ((op & 0xfc000000) == 0x0c000000) {
      DBG(CALLDEBUG, std::printf("[find_call] 0x%lx: jal", ul(pc)));
      // The 26-bit field replaces the low 28 bits of the following instruction's address, so a jal
      // stays within its 256 MB region. At 0x400000, the word 0x0c100010 gives 0x100010 << 2 =
      // 0x400040.
      uint64_t dest_pc = ((pc + 4) & ~uint64_t{0x0fffffff}) | ((op & 0x03ffffff) << 2);
      direct_call(parent, dest_pc);
    } else if ((op & 0xfc00f83f) == 0x0000f809) {
      // The mask demands the return address in register 31 and ignores the register that holds the
      // target, whose value cannot be known here.
      DBG(CALLDEBUG, std::printf("[find_call] 0x%lx: jalr\n", ul(pc)));
      arc_add(parent, indirect_child(FINDCALL_MIPS), 0);
    }
  }
}

void aarch64_find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc)
{
  DBG(CALLDEBUG, std::printf("[find_call] %s: 0x%lx to 0x%lx\n", nm(parent), ul(p_lowpc), ul(p_highpc)));
  for (uint64_t pc = p_lowpc; pc < p_highpc; pc += 4) {
    if (!in_text(pc, 4))
      continue;
    uint32_t insn = word(pc);
    // Bit 31, which separates bl from b, is not tested, so a plain branch to the start of a
    // function is recorded too. Branches inside a function mostly drop out in direct_call.
    if ((insn & 0x7c000000) != 0x14000000)
      continue;
    DBG(CALLDEBUG, std::printf("[find_call] 0x%lx: bl", ul(pc)));
    // Counted in words from the instruction itself: 0x94000004 at 0x1000 leads to 0x1010.
    uint64_t dest_pc = pc + static_cast<uint64_t>(sign_extend(insn & 0x03ffffff, 26) * 4);
    direct_call(parent, dest_pc);
  }
}

// Does nothing without a text copy. The clipping works on the local copies of the bounds, before a
// decoder sees them, and the decoders still check their reads against the text.
void find_call(sym_entry *parent, uint64_t p_lowpc, uint64_t p_highpc)
{
  if (!core_text_space)
    return;
  hist_clip_symbol_address(&p_lowpc, &p_highpc);
  switch (findcall_arch_override) {
  case FINDCALL_VAX:
    vax_find_call(parent, p_lowpc, p_highpc);
    break;
  case FINDCALL_SPARC:
    sparc_find_call(parent, p_lowpc, p_highpc);
    break;
  case FINDCALL_MIPS:
    mips_find_call(parent, p_lowpc, p_highpc);
    break;
  case FINDCALL_I386:
    i386_find_call(parent, p_lowpc, p_highpc);
    break;
  case FINDCALL_ALPHA:
    alpha_find_call(parent, p_lowpc, p_highpc);
    break;
  case FINDCALL_AARCH64:
    aarch64_find_call(parent, p_lowpc, p_highpc);
    break;
  default:
    // Said once: the option is switched off.
    std::fprintf(stderr, "%s: -c not supported on architecture %s\n", whoami,
                 core_info.arch_name ? core_info.arch_name : "UNKNOWN!");
    ignore_direct_calls = 0;
    break;
  }
}

// The entries and their flags must be cleared together: with a flag left set, indirect_child would
// hand out a zeroed entry. Arcs made earlier still point at these entries, so they should not be
// used after this.
void findcall_reset()
{
  std::memset(static_cast<void *>(indirect_children), 0, sizeof indirect_children);
  std::memset(indirect_ready, 0, sizeof indirect_ready);
  findcall_arch_override = FINDCALL_NONE;
}
