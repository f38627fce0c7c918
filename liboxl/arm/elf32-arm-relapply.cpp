// The arithmetic of one ARM relocation in a final link (see
// elf32-arm-relapply.h): each family of elf-arm-relocs.def's apply column
// reads its REL addend, computes X from S, A, P and T, checks the range
// and encodes X into the field.
//
// The branch and MOVW/MOVT fields are those of elf32-arm-insn.h; an ARM
// immediate is imm8 rotated right by twice the 4-bit field above it.
// Thumb-2 instructions are read as one word, the first halfword high.

#include "elf32-arm-relapply.h"
#include "elf32-arm-insn.h"

#include <array>

namespace {

// ---- The apply columns ----------------------------------------------------------

using enum arm_reloc_apply;
constexpr arm_reloc_base ABS = arm_reloc_base::ABS;
constexpr arm_reloc_base PC = arm_reloc_base::PC;
constexpr arm_reloc_base PCA = arm_reloc_base::PCA;
constexpr arm_reloc_base SB = arm_reloc_base::SB;

struct apply_def {
  unsigned int type;
  arm_reloc_apply_row row;
};

constexpr apply_def apply_defs[] = {
#define ARM_RELOC(name, number, bytes, bits, shift, pos, overflow, pcrel, inplace, pcrel_offset, src_mask, dst_mask, \
                  special, code, scan, apply, base, tbit, part, check, ...)                                          \
  {number, {apply, base, tbit != 0, part, check != 0}},
#include "elf-arm-relocs.def"
#undef ARM_RELOC
};

constexpr std::array<arm_reloc_apply_row, 256> apply_table()
{
  std::array<arm_reloc_apply_row, 256> t{};
  for (auto &row : t)
    row = {UNSUPPORTED, ABS, false, 0, false};
  for (const apply_def &d : apply_defs)
    t[d.type] = d.row;
  return t;
}
constexpr std::array<arm_reloc_apply_row, 256> apply_rows = apply_table();
constexpr arm_reloc_apply_row unsupported_row{UNSUPPORTED, ABS, false, 0, false};

// The row of a type, in place: an application reads it where it lies.
const arm_reloc_apply_row &apply_row_of(unsigned int type)
{
  return type < apply_rows.size() ? apply_rows[type] : unsupported_row;
}

// ---- Bits ------------------------------------------------------------------------

constexpr int64_t sext(uint64_t v, unsigned int bits)
{
  const uint64_t m = uint64_t{1} << (bits - 1);
  v &= (m << 1) - 1;
  return static_cast<int64_t>((v ^ m) - m);
}

// Address arithmetic wraps (it is done unsigned); the range checks judge
// the signed result.
constexpr int64_t wrap(uint64_t v)
{
  return static_cast<int64_t>(v);
}
constexpr uint64_t u64(int64_t v)
{
  return static_cast<uint64_t>(v);
}

constexpr uint32_t ror32(uint32_t v, unsigned int n)
{
  return n == 0 ? v : (v >> n) | (v << (32 - n));
}

// Offsets of a TLS symbol in the block and from the thread pointer, which
// lies 8 bytes before the block rounded up to the block's alignment; 0
// without a TLS segment.
uint64_t dtpoff(const elf32_arm_reloc_output &out, oxl_vma s)
{
  return out.has_tls ? s - out.tls_vma : 0;
}
uint64_t tpoff(const elf32_arm_reloc_output &out, oxl_vma s)
{
  if (!out.has_tls)
    return 0;
  const uint64_t align = uint64_t{1} << (out.tls_alignment_power & 31);
  return s - out.tls_vma + (8 + align - 1) / align * align;
}

// The place's offset as a message argument.
unsigned long off_arg(oxl_size_type offset)
{
  return static_cast<unsigned long>(offset);
}

const char *name_of(unsigned int type)
{
  const char *name = elf_arm_reloc_name(type);
  return name != nullptr ? name : "R_ARM_UNKNOWN";
}

// ---- One application ----------------------------------------------------------------

// Width of the field each family reads and writes.
unsigned int field_width(arm_reloc_apply apply)
{
  switch (apply) {
  case NONE:
  case UNSUPPORTED:
    return 0;
  case ABS8:
    return 1;
  case ABS16:
  case THM_ABS5:
  case THM_PC8:
  case THM_SHORT:
  case THM_CBZ:
  case THM_ALU_ABS:
    return 2;
  default:
    return 4;
  }
}

bool thumb_pair(arm_reloc_apply apply)
{
  switch (apply) {
  case THM_BRANCH:
  case THM_CALL:
  case THM_BLX:
  case THM_JUMP19:
  case THM_ALU_PREL:
  case THM_PC12:
  case THM_MOVW:
  case THM_TLS_CALL:
    return true;
  default:
    return false;
  }
}

struct applier {
  const elf32_arm_reloc_output &out;
  const elf32_arm_reloc &r;
  const arm_reloc_apply_row &row;
  const reloc_howto *howto;
  oxl_contents contents;
  oxl_size_type offset;

  bool messages() const { return r.input != nullptr && r.section != nullptr; }
  const char *rname() const { return name_of(r.type); }

  // The word at the place: a Thumb-2 pair joined, first halfword high.
  // Every caller has checked that the field lies in the contents (its
  // width is field_width's), so it is read and written in place.
  __attribute__((always_inline)) uint32_t read() const
  {
    const oxl_byte *p = contents.data + offset;
    if (thumb_pair(row.apply))
      return uint32_t{contents.load<uint16_t>(p)} << 16 | contents.load<uint16_t>(p + 2);
    switch (field_width(row.apply)) {
    case 0:
      return 0;
    case 1:
      return *p;
    case 2:
      return contents.load<uint16_t>(p);
    default:
      return contents.load<uint32_t>(p);
    }
  }

  __attribute__((always_inline)) void write(uint32_t word)
  {
    oxl_byte *p = contents.data + offset;
    if (thumb_pair(row.apply)) {
      contents.store(p, static_cast<uint16_t>(word >> 16));
      contents.store(p + 2, static_cast<uint16_t>(word));
      return;
    }
    switch (field_width(row.apply)) {
    case 0:
      return;
    case 1:
      *p = static_cast<oxl_byte>(word);
      return;
    case 2:
      contents.store(p, static_cast<uint16_t>(word));
      return;
    default:
      contents.store(p, word);
      return;
    }
  }

  // The addend of a REL relocation as the field encodes it.
  __attribute__((always_inline)) int64_t rel_addend(uint32_t w) const
  {
    switch (row.apply) {
    case PREL31:
      return sext(w, 31);
    case ARM_BRANCH:
    case ARM_CALL:
    case ARM_BLX:
      return arm_b_offset(w);
    case THM_BRANCH:
    case THM_CALL:
    case THM_BLX:
      return thumb_bl_offset(w);
    case THM_JUMP19:
      return thumb_bcond_offset(w);
    case THM_SHORT:
      return sext(w & howto->src_mask, howto->bitsize) * 2;
    case THM_CBZ:
      // i:imm5, as a signed field so that the usual -4 reads back.
      return sext((w >> 9 & 1) << 5 | (w >> 3 & 0x1f), 6) * 2;
    case ABS16:
      return sext(w, 16);
    case ABS8:
      return sext(w, 8);
    case THM_ABS5:
      return (w & 0x7e0) >> 6;
    case THM_PC8:
      return static_cast<int64_t>((((w & 0xff) << 2) + 4) & 0x3ff) - 4;
    case THM_ALU_PREL: {
      const int64_t v = (w >> 26 & 1) << 11 | (w >> 12 & 7) << 8 | (w & 0xff);
      return (w >> 20 & 0xf) != 0 ? -v : v;
    }
    case THM_PC12:
      return (w >> 23 & 1) != 0 ? static_cast<int64_t>(w & 0xfff) : -static_cast<int64_t>(w & 0xfff);
    case MOVW:
      return sext(arm_movw_imm16(w), 16);
    case THM_MOVW:
      return sext(thumb_movw_imm16(w), 16);
    case ALU_PCREL:
    case ALU_GROUP: {
      const int64_t v = ror32(w & 0xff, 2 * (w >> 8 & 0xf));
      return (w >> 21 & 0xf) == 2 ? -v : v;
    }
    case LDR_GROUP:
      return (w >> 23 & 1) != 0 ? static_cast<int64_t>(w & 0xfff) : -static_cast<int64_t>(w & 0xfff);
    case LDRS_GROUP: {
      const int64_t v = (w >> 8 & 0xf) << 4 | (w & 0xf);
      return (w >> 23 & 1) != 0 ? v : -v;
    }
    case LDC_GROUP: {
      const int64_t v = (w & 0xff) * 4;
      return (w >> 23 & 1) != 0 ? v : -v;
    }
    case THM_ALU_ABS:
      return w & 0xff;
    case ABS12:
      return sext(w & 0xfff, 12);
    default:
      // Words whose whole field is the addend (data, TLS and GOT offsets).
      return sext(w & howto->src_mask, 32);
    }
  }

  elf32_arm_reloc_result ok() const { return {RELOC_STATUS_OK, nullptr}; }
  elf32_arm_reloc_result overflow() const { return {RELOC_STATUS_OVERFLOW, "relocation overflow"}; }

  // S + A with the Thumb bit when the row asks for it, minus the row's base.
  int64_t value(int64_t a, bool tbit) const
  {
    uint64_t x = r.S + u64(a);
    if (tbit && r.T == ARM_BRANCH_TO_THUMB)
      x |= 1;
    switch (row.base) {
    case arm_reloc_base::PC:
      return wrap(x - r.P);
    case arm_reloc_base::PCA:
      return wrap(x - (r.P & ~oxl_vma{3} & 0xffffffff));
    case arm_reloc_base::SB:
      return wrap(x - r.SB);
    default:
      return wrap(x);
    }
  }
  int64_t value(int64_t a) const { return value(a, row.tbit); }

  void blx_warning(const char *kind) const
  {
    if (messages())
      _oxl_error_handler("%pB: warning: %s BLX instruction targets %s function '%s'", static_cast<void *>(r.input),
                         kind, kind, r.symbol_name != nullptr ? r.symbol_name : "(local)");
  }

  elf32_arm_reloc_result apply();
  elf32_arm_reloc_result tls_gotdesc(uint32_t w, int64_t a);
  elf32_arm_reloc_result arm_branch(uint32_t w, int64_t a);
  elf32_arm_reloc_result thumb_branch(uint32_t w, int64_t a);
  elf32_arm_reloc_result group(uint32_t w, int64_t a);
};

elf32_arm_reloc_result applier::arm_branch(uint32_t w, int64_t a)
{
  if (row.apply == ARM_BLX && r.T != ARM_BRANCH_TO_THUMB)
    blx_warning("ARM");
  if (r.undefined_target) {
    // The condition is kept, except that the unconditional space (0xf)
    // holds no NOP: there it becomes "always".
    uint32_t cond = w & 0xf0000000;
    if (cond == 0xf0000000)
      cond = 0xe0000000;
    const unsigned int arch = out.cpu_arch;
    const bool hint = arch == 8 || arch == 9 || arch == 10 || arch == 14 || arch == 15;
    write(cond | (hint ? 0x0320f000 : 0x01a00000));
    return ok();
  }
  const int64_t v = value(a);
  const int64_t field = v >> 2;
  if (field < -0x800000 || field > 0x7fffff)
    return overflow();
  w = arm_b_with_offset(w, v);
  if (row.apply == ARM_BLX) {
    // BLX (immediate) reaches halfwords: bit 1 of the offset is its H bit.
    w = arm_blx_with_h(w, v);
  } else if (row.apply == ARM_CALL) {
    if (r.T == ARM_BRANCH_TO_THUMB)
      w = arm_blx_with_h(w, v);
    if (r.T == ARM_BRANCH_TO_THUMB && !r.via_stub)
      w |= 1u << 28;
    else if (r.via_stub || r.T != ARM_BRANCH_UNKNOWN)
      w = (w & ~(1u << 28)) | 1u << 24;
  }
  write(w);
  return ok();
}

elf32_arm_reloc_result applier::thumb_branch(uint32_t w, int64_t a)
{
  arm_branch_type t = r.T;
  if (out.thumb_only && row.apply != THM_BLX && t == ARM_BRANCH_TO_ARM)
    t = ARM_BRANCH_TO_THUMB;
  if (r.undefined_target) {
    write(out.thumb2 ? 0xf3af8000 : 0xe000bf00);
    return ok();
  }
  if (row.apply == THM_BLX && t == ARM_BRANCH_TO_THUMB)
    blx_warning("Thumb");
  if (row.apply == THM_CALL && out.use_blx) {
    if (t == ARM_BRANCH_TO_ARM)
      w = (w & ~0x1800u) | 0x0800;  // BLX
    else if (t == ARM_BRANCH_TO_THUMB)
      w |= 0x1800;  // BL
  }
  int64_t v = wrap(r.S + u64(a) - r.P);
  const int64_t check = v >> 1;
  const unsigned int bits = out.thumb2_bl ? 24 : 22;
  const bool fits = check >= -(int64_t{1} << (bits - 1)) && check < (int64_t{1} << (bits - 1));
  // BLX lands on a word: the offset counts from the aligned PC.
  if ((w & 0x1000) == 0 && (w & 0x4000) != 0)
    v = (v + 2) & ~int64_t{3};
  w = (w & ~THUMB_BL_FIELDS) | thumb_bl_fields(static_cast<uint32_t>(v), check < 0 ? 1 : 0);
  write(w);
  return fits ? ok() : overflow();
}

// ARM immediates for ADD/SUB and the offsets of LDR, LDRD/LDRH and LDC
// from a value split into rotated byte groups.
elf32_arm_reloc_result applier::group(uint32_t w, int64_t a)
{
  const int k = row.part;
  if (row.apply == ALU_GROUP) {
    const uint32_t opcode = w >> 21 & 0xf;
    if (opcode != 4 && opcode != 2) {
      if (messages())
        _oxl_error_handler("%pB(%pA+%#lx): only ADD or SUB instructions are allowed for ALU group relocations",
                           static_cast<void *>(r.input), static_cast<void *>(r.section), off_arg(offset));
      return {RELOC_STATUS_OVERFLOW, "only ADD or SUB instructions are allowed for ALU group relocations"};
    }
  }
  // Address arithmetic is modulo 2^32.
  const int64_t x = static_cast<int32_t>(static_cast<uint32_t>(value(a)));
  const uint32_t absx = static_cast<uint32_t>(x < 0 ? -x : x);
  uint32_t residual = 0;
  const uint32_t encoded = calculate_group_reloc_mask(absx, row.apply == ALU_GROUP ? k : k - 1, &residual);
  bool fits = true;
  switch (row.apply) {
  case ALU_GROUP:
    fits = !row.check || residual == 0;
    w = (w & 0xff1ff000) | (x < 0 ? 1u << 22 : 1u << 23) | encoded;
    break;
  case LDR_GROUP:
    fits = residual < 0x1000;
    w = (w & 0xff7ff000) | (x >= 0 ? 1u << 23 : 0) | residual;
    break;
  case LDRS_GROUP:
    fits = residual < 0x100;
    w = (w & 0xff7ff0f0) | (x >= 0 ? 1u << 23 : 0) | (residual & 0xf0) << 4 | (residual & 0xf);
    break;
  default:  // LDC_GROUP
    fits = residual % 4 == 0 && residual < 0x400;
    w = (w & 0xff7fff00) | (x >= 0 ? 1u << 23 : 0) | residual / 4;
    break;
  }
  if (!fits) {
    if (messages())
      _oxl_error_handler("%pB(%pA+%#lx): overflow whilst splitting %#lx for group relocation %s",
                         static_cast<void *>(r.input), static_cast<void *>(r.section), off_arg(offset),
                         static_cast<unsigned long>(absx), rname());
    return {RELOC_STATUS_OVERFLOW, "overflow whilst splitting for group relocation"};
  }
  write(w);
  return ok();
}

// The word is the distance back to the instruction that uses the
// descriptor (bit 0 set for Thumb code); the value is the descriptor's
// address as that instruction sees the PC.
elf32_arm_reloc_result applier::tls_gotdesc(uint32_t w, int64_t a)
{
  const int64_t distance = r.rel ? static_cast<int64_t>(w) : a;
  const bool thumb = (distance & 1) != 0;
  const int64_t back = distance & ~int64_t{1};
  if (back < 0 || static_cast<uint64_t>(back) > offset || !contents.holds(offset - back, thumb ? 2 : 4))
    return {RELOC_STATUS_OUT_OF_RANGE, "TLS_GOTDESC instruction outside its section"};
  const oxl_size_type at = offset - static_cast<oxl_size_type>(back);
  uint64_t insn = 0;
  int64_t adjust;
  if (thumb) {
    contents.get(at, 2, &insn);
    uint64_t lo = 0;
    if (((insn >> 12) == 0xf || (insn >> 11) == 0x1d) && contents.get(at + 2, 2, &lo))
      insn = insn << 16 | lo;
    if ((insn & 0xf800c000) == 0xf000c000)
      adjust = -6;  // BL/BLX
    else if ((insn & 0xffffff00) == 0x4400)
      adjust = -5;  // ADD Rd, PC
    else
      adjust = 0;
  } else {
    contents.get(at, 4, &insn);
    const uint64_t top = insn >> 24;
    adjust = top == 0xeb || top == 0xfa ? -4 : top == 0xe0 ? -8 : 0;
  }
  if (adjust == 0) {
    if (messages())
      _oxl_error_handler("%pB(%pA+%#lx): unexpected %s instruction '%#lx' referenced by TLS_GOTDESC",
                         static_cast<void *>(r.input), static_cast<void *>(r.section), off_arg(offset),
                         thumb ? "Thumb" : "ARM", static_cast<unsigned long>(insn));
    return {RELOC_STATUS_NOT_SUPPORTED, "unexpected instruction referenced by TLS_GOTDESC"};
  }
  write(static_cast<uint32_t>(u64(adjust) + r.S - r.P + (r.rel ? w : u64(a))));
  return ok();
}

elf32_arm_reloc_result applier::apply()
{
  switch (row.apply) {
  case NONE:
    return ok();
  case UNSUPPORTED:
    return {RELOC_STATUS_NOT_SUPPORTED, "unsupported relocation"};
  case GOT_SLOT:
  case STORE:
  case TLS_GOTDESC:
  case TLS_CALL:
  case THM_TLS_CALL:
    if (!r.from_got_tables)
      return {RELOC_STATUS_NOT_SUPPORTED, "relocation needs the link's GOT or TLS tables"};
    break;
  default:
    break;
  }
  if (row.apply == DATA32) {
    // The commonest field (every debug-information address): a whole word,
    // read and written at its known width.
    uint64_t word = 0;
    if (!contents.get(offset, 4, &word))
      return {RELOC_STATUS_OUT_OF_RANGE, "relocation field outside its section"};
    const int64_t a = r.rel ? sext(word & howto->src_mask, 32) : r.A;
    contents.put(offset, 4, static_cast<uint32_t>(value(a)));
    return ok();
  }
  const unsigned int width = field_width(row.apply);
  if (!contents.holds(offset, width))
    return {RELOC_STATUS_OUT_OF_RANGE, "relocation field outside its section"};
  uint32_t w = read();
  const int64_t a = r.rel ? rel_addend(w) : r.A;

  switch (row.apply) {
  case GOT_SLOT:
    write(static_cast<uint32_t>(value(a)));
    return ok();

  case STORE:
    write(static_cast<uint32_t>(r.S));
    return ok();

  case TLS_GOTDESC:
    return tls_gotdesc(w, a);

  case TLS_CALL: {
    // The in-place field is added unshifted, the instruction's top byte kept.
    const int64_t field = wrap(r.S - (r.P + 8)) >> 2;
    if (field < -0x800000 || field > 0x7fffff)
      return overflow();
    const uint64_t in_place = r.rel ? (w & ARM_B_IMM24) : u64(a);
    write((w & ~ARM_B_IMM24) | (static_cast<uint32_t>(u64(field) + in_place) & ARM_B_IMM24));
    return ok();
  }

  case THM_TLS_CALL: {
    // A Thumb stub is called with BL; the resolver itself (ARM) with BLX,
    // which counts from the aligned PC.
    int64_t o = wrap(r.S - (r.P + 4));
    uint32_t lower = 0xd000;
    if (r.T != ARM_BRANCH_TO_THUMB) {
      lower = 0xc000;
      o = wrap((u64(o) + 2) & ~uint64_t{2});
    }
    if (o < -(int64_t{1} << 24) || o >= (int64_t{1} << 24))
      return overflow();
    write(0xf0000000 | lower | thumb_bl_fields(static_cast<uint32_t>(o), o < 0 ? 1 : 0));
    return ok();
  }

  case PREL31: {
    const uint32_t x = static_cast<uint32_t>(value(a));
    if (!r.undefined_target && (x >> 30 & 1) != (x >> 31))
      return overflow();
    write((w & 0x80000000) | (x & 0x7fffffff));
    return ok();
  }

  case ARM_BRANCH:
  case ARM_CALL:
  case ARM_BLX:
    return arm_branch(w, a);

  case THM_BRANCH:
  case THM_CALL:
  case THM_BLX:
    return thumb_branch(w, a);

  case THM_JUMP19: {
    const int64_t v = value(a);
    write(thumb_bcond_with_offset(w, v));
    return v >= -0x100000 && v <= 0xffffe ? ok() : overflow();
  }

  case THM_SHORT: {
    const int64_t v = value(a) >> 1;
    const int64_t lim = int64_t{1} << (howto->bitsize - 1);
    write((w & ~static_cast<uint32_t>(howto->dst_mask)) | (static_cast<uint32_t>(v) & howto->dst_mask));
    return v >= -lim && v < lim ? ok() : overflow();
  }

  case THM_CBZ: {
    // CBZ/CBNZ reach 126 bytes forward, never back.
    const int64_t v = value(a) >> 1;
    const uint32_t u = static_cast<uint32_t>(v);
    write((w & ~0x2f8u) | (u >> 5 & 1) << 9 | (u & 0x1f) << 3);
    return v >= 0 && v <= 63 ? ok() : overflow();
  }

  case ABS12: {
    const int64_t x = value(a);
    if (x < 0 || x > 0xfff)
      return overflow();
    return {elf32_arm_abs12_reloc(contents, offset, static_cast<oxl_vma>(x)), nullptr};
  }

  case ABS16:
  case ABS8: {
    const int64_t x = value(a);
    const int64_t lo = row.apply == ABS16 ? -0x8000 : -0x80, hi = row.apply == ABS16 ? 0xffff : 0xff;
    if (x < lo || x > hi)
      return overflow();
    write(static_cast<uint32_t>(x));
    return ok();
  }

  case THM_ABS5: {
    // The field holds X itself, in the units the instruction scales by
    // its access size; X is checked as a five-bit field, signed or not.
    const int64_t x = value(a);
    if (x < -16 || x > 31)
      return overflow();
    write((w & 0xf83f) | (static_cast<uint32_t>(x) & 0x1f) << 6);
    return ok();
  }

  case THM_PC8: {
    // A word offset from the aligned PC: 0 to 1020, a multiple of 4.
    const int64_t x = value(a);
    if (x < 0 || x > 0x3fc || (x & 3) != 0)
      return overflow();
    write((w & 0xff00) | static_cast<uint32_t>(x >> 2));
    return ok();
  }

  case THM_ALU_PREL: {
    // The Thumb bit goes on |R|, after the sign is taken.
    const int64_t rel = value(a, false);
    if (rel <= -0x1000 || rel >= 0x1000)
      return overflow();
    uint32_t x = static_cast<uint32_t>(rel < 0 ? -rel : rel);
    if (row.tbit && r.T == ARM_BRANCH_TO_THUMB)
      x |= 1;
    w = (w & 0xfb0f8f00) | (x & 0xff) | (x >> 8 & 7) << 12 | (x >> 11 & 1) << 26;
    if (rel < 0)
      w += 0xa00000;
    write(w);
    return ok();
  }

  case THM_PC12: {
    const int64_t x = value(a);
    if (x < 0 || x >= 0x1000)
      return overflow();
    write((w & 0xff7ff000) | static_cast<uint32_t>(x) | 1u << 23);
    return ok();
  }

  case ALU_PCREL: {
    // Byte k of |X| into the immediate of an ADD or SUB, rotated into
    // place; the last instruction of the sequence checks that nothing is
    // left above it.
    const uint32_t opcode = w >> 21 & 0xf;
    if (opcode != 4 && opcode != 2) {
      if (messages())
        _oxl_error_handler("%pB(%pA+%#lx): only ADD or SUB instructions are allowed for ALU group relocations",
                           static_cast<void *>(r.input), static_cast<void *>(r.section), off_arg(offset));
      return {RELOC_STATUS_OVERFLOW, "only ADD or SUB instructions are allowed for ALU group relocations"};
    }
    const int64_t x = static_cast<int32_t>(static_cast<uint32_t>(value(a)));
    const uint32_t absx = static_cast<uint32_t>(x < 0 ? -x : x);
    const unsigned int k = row.part;
    if (row.check && (absx >> (8 * (k + 1))) != 0)
      return overflow();
    const uint32_t rot = k == 0 ? 0 : 16 - 4 * k;
    write((w & 0xff1ff000) | (x < 0 ? 1u << 22 : 1u << 23) | rot << 8 | (absx >> (8 * k) & 0xff));
    return ok();
  }

  case MOVW:
  case THM_MOVW: {
    int64_t x = value(a);
    if (row.check && static_cast<uint64_t>(x) >= 0x10000)
      return overflow();
    if (row.part == 1)
      x >>= 16;
    const uint32_t u = static_cast<uint32_t>(x);
    write(row.apply == MOVW ? arm_movw_with_imm16(w, u) : thumb_movw_with_imm16(w, u));
    return ok();
  }

  case ALU_GROUP:
  case LDR_GROUP:
  case LDRS_GROUP:
  case LDC_GROUP:
    return group(w, a);

  case V4BX: {
    if (out.v4bx_mode == 0)
      return ok();
    if ((w & 0x0ffffff0) != 0x012fff10)
      return {RELOC_STATUS_DANGEROUS, "R_ARM_V4BX relocation on an instruction that is not BX"};
    const uint32_t rm = w & 0xf;
    if (out.v4bx_mode == 2 && rm != 15) {
      const int64_t field = wrap(r.S - (r.P + 8)) >> 2;
      if (field < -0x800000 || field > 0x7fffff)
        return overflow();
      write(arm_b_with_offset((w & 0xf0000000) | 0x0a000000, field * 4));
    } else {
      write((w & 0xf000000f) | 0x01a0f000);
    }
    return ok();
  }

  case THM_ALU_ABS: {
    const uint32_t x = static_cast<uint32_t>(value(a));
    write((w & 0xff00) | (x >> (8 * row.part) & 0xff));
    return ok();
  }

  case TLS_LE:
  case TLS_LDO: {
    if (row.apply == TLS_LE && out.shared) {
      if (messages())
        _oxl_error_handler("%pB(%pA+%#lx): %s relocation not permitted in shared object", static_cast<void *>(r.input),
                           static_cast<void *>(r.section), off_arg(offset), rname());
      return {RELOC_STATUS_NOT_SUPPORTED, "relocation not permitted in shared object"};
    }
    const uint64_t x = row.apply == TLS_LE ? tpoff(out, r.S) : dtpoff(out, r.S);
    write(static_cast<uint32_t>(x + u64(a)));
    return ok();
  }

  case GOTOFF:
  case GOTPC: {
    if (!out.has_got)
      return {RELOC_STATUS_NOT_SUPPORTED, "relocation needs a GOT"};
    const uint64_t thumb = r.T == ARM_BRANCH_TO_THUMB ? 1 : 0;
    const uint64_t x = row.apply == GOTOFF ? r.S + thumb - out.got_vma : out.got_vma - r.P;
    write(static_cast<uint32_t>(x + u64(a)));
    return ok();
  }

  default:
    return {RELOC_STATUS_NOT_SUPPORTED, "unsupported relocation"};
  }
}

}  // namespace

elf32_arm_static_tls elf32_arm_static_tls_words(const elf32_arm_reloc_output &out, oxl_vma S)
{
  return {1, static_cast<uint32_t>(dtpoff(out, S)), static_cast<uint32_t>(tpoff(out, S))};
}

elf32_arm_reloc_output elf32_arm_reloc_output_of(oxl *output_oxl)
{
  elf32_arm_reloc_output out;
  if (output_oxl == nullptr || !is_arm_elf(output_oxl))
    return out;
  out.thumb2 = using_thumb2(output_oxl);
  out.thumb2_bl = using_thumb2_bl(output_oxl);
  out.thumb_only = using_thumb_only(output_oxl);
  out.cpu_arch = oxl_elf_get_obj_attr_int(output_oxl, OBJ_ATTR_PROC, Tag_CPU_arch);
  return out;
}

arm_reloc_apply_row elf32_arm_reloc_apply_row(unsigned int type)
{
  return apply_row_of(type);
}

elf32_arm_reloc_result elf32_arm_apply_reloc(const elf32_arm_reloc_output &out, const elf32_arm_reloc &r,
                                             const oxl_contents &contents, oxl_size_type offset)
{
  const reloc_howto *howto = elf32_arm_howto_from_type(r.type);
  if (howto == nullptr || howto->name == nullptr)
    return {RELOC_STATUS_NOT_SUPPORTED, "unsupported relocation"};
  applier a{out, r, apply_row_of(r.type), howto, contents, offset};
  return a.apply();
}

bool elf32_arm_rel_addend(unsigned int type, oxl_contents contents, oxl_size_type offset, int64_t *addend)
{
  *addend = 0;
  const reloc_howto *howto = elf32_arm_howto_from_type(type);
  const arm_reloc_apply_row row = elf32_arm_reloc_apply_row(type);
  const unsigned int width = field_width(row.apply);
  if (howto == nullptr || width == 0 || !contents.holds(offset, width))
    return false;
  static const elf32_arm_reloc_output no_output{};
  elf32_arm_reloc r{};
  r.type = type;
  applier a{no_output, r, row, howto, contents, offset};
  *addend = a.rel_addend(a.read());
  return true;
}

uint32_t calculate_group_reloc_mask(uint32_t value, int n, uint32_t *residual)
{
  uint32_t encoded = 0;
  *residual = value;
  for (int k = 0; k <= n; k++) {
    unsigned int shift = 0;
    if (*residual != 0) {
      int m = 30;
      while (m > 0 && (*residual >> m & 3) == 0)
        m -= 2;
      shift = m > 6 ? static_cast<unsigned int>(m - 6) : 0;
    }
    const uint32_t g = *residual & (0xffu << shift);
    encoded = (g >> shift) | (g <= 0xff ? 0u : (32 - shift) / 2) << 8;
    *residual &= ~g;
  }
  return encoded;
}

bool elf32_arm_put_v4bx_veneer(oxl_contents veneers, oxl_size_type offset, unsigned int rm)
{
  rm &= 0xf;
  if (!veneers.holds(offset, 12))
    return false;
  veneers.put(offset, 4, 0xe3100001 | rm << 16);  // TST rm, #1
  veneers.put(offset + 4, 4, 0x01a0f000 | rm);    // MOVEQ pc, rm
  veneers.put(offset + 8, 4, 0xe12fff10 | rm);    // BX rm
  return true;
}
