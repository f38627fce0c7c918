// TLS-descriptor relaxation, TLS descriptors and FDPIC read-only fixups
// (see elf32-arm-relapply.h).
//
// A general-dynamic access through a TLS descriptor is a sequence marked by
// relocations: R_ARM_TLS_GOTDESC on the literal word that addresses the
// descriptor, R_ARM_TLS_CALL (or the Thumb form) on the call of the
// resolver, and R_ARM_TLS_DESCSEQ (Thumb: R_ARM_THM_TLS_DESCSEQ) on the
// ADD, LDR and BLX of an inlined resolver call.  A link that knows the
// offset from the thread pointer rewrites the sequence: to load the offset
// from an initial-exec GOT slot (a global symbol of an executable, or any
// symbol that initial-exec code reaches too), or for a local symbol of an
// executable to a constant (the literal word, completed by the relaxed
// relocation).

#include "elf32-arm-relapply.h"
#include "elf32-arm-insn.h"

namespace {

bool thumb32_first_half(uint64_t hw)
{
  return (hw >> 12) == 0xf || (hw >> 11) == 0x1d;
}

elf32_arm_reloc_result unexpected(const elf32_arm_reloc &r, oxl_size_type offset, const char *isa, uint64_t insn)
{
  if (r.input != nullptr && r.section != nullptr)
    _oxl_error_handler("%pB(%pA+%#lx): unexpected %s instruction '%#lx' in TLS trampoline",
                       static_cast<void *>(r.input), static_cast<void *>(r.section),
                       static_cast<unsigned long>(offset), isa, static_cast<unsigned long>(insn));
  return {RELOC_STATUS_NOT_SUPPORTED, "unexpected instruction in TLS trampoline"};
}

constexpr uint32_t ARM_NOP = 0xe1a00000;  // MOV r0, r0
constexpr uint32_t THUMB_NOP = 0x46c0;    // MOV r8, r8

}  // namespace

elf32_arm_reloc_result elf32_arm_tls_relax(const elf32_arm_reloc_output &out, const elf32_arm_reloc &r,
                                           bool to_local_exec, oxl_contents contents, oxl_size_type offset)
{
  const elf32_arm_reloc_result out_of_range{RELOC_STATUS_OUT_OF_RANGE, "relocation field outside its section"};
  const elf32_arm_reloc_result ok{RELOC_STATUS_OK, nullptr};
  uint64_t w = 0;
  switch (r.type) {
  case R_ARM_TLS_GOTDESC:
    if (!contents.get(offset, 4, &w))
      return out_of_range;
    contents.put(offset, 4, to_local_exec ? 0 : (w & 1) != 0 ? w - 5 : w - 8);
    return {RELOC_STATUS_CONTINUE, nullptr};

  case R_ARM_TLS_CALL:
    if (!contents.holds(offset, 4))
      return out_of_range;
    contents.put(offset, 4, to_local_exec ? ARM_NOP : 0xe79f0000);  // LDR r0, [pc, r0]
    return ok;

  case R_ARM_THM_TLS_CALL: {
    // NOP.W, two NOPs, or ADD r0, pc; LDR r0, [r0].
    const uint32_t pair = !to_local_exec ? 0x44786800 : out.thumb2 ? 0xf3af8000 : 0xbf00bf00;
    return arm_put_thumb32(contents, offset, pair) ? ok : out_of_range;
  }

  case R_ARM_TLS_DESCSEQ: {
    if (!contents.get(offset, 4, &w))
      return out_of_range;
    uint64_t insn = w;
    if ((w & 0xffff0ff0) == 0xe08f0000) {  // ADD Rx, PC, Ry
      if (to_local_exec)
        insn = ARM_NOP | (w & 0xffff);            // MOV Rx, Ry
    } else if ((w & 0xfff00fff) == 0xe5900004) {  // LDR Rx, [Ry, #4]
      insn = to_local_exec ? ARM_NOP : w & 0xfffff000;
    } else if ((w & 0xfffffff0) == 0xe12fff30) {  // BLX Rx
      insn = to_local_exec ? ARM_NOP : ARM_NOP | (w & 0xf);
    } else {
      return unexpected(r, offset, "ARM", w);
    }
    contents.put(offset, 4, insn);
    return ok;
  }

  case R_ARM_THM_TLS_DESCSEQ: {
    if (!contents.get(offset, 2, &w))
      return out_of_range;
    uint64_t insn = w;
    if ((w & 0xff78) == 0x4478) {  // ADD Rx, PC
      if (to_local_exec)
        insn = THUMB_NOP;
    } else if ((w & 0xffc0) == 0x6840) {  // LDR Rx, [Ry, #4]
      insn = to_local_exec ? THUMB_NOP : w & 0xf83f;
    } else if ((w & 0xff87) == 0x4780) {                       // BLX Rx
      insn = to_local_exec ? THUMB_NOP : 0x4600 | (w & 0x78);  // MOV r0, Rx
    } else {
      uint64_t lo = 0;
      if (thumb32_first_half(w) && contents.get(offset + 2, 2, &lo))
        w = w << 16 | lo;
      return unexpected(r, offset, "Thumb", w);
    }
    contents.put(offset, 2, insn);
    return ok;
  }

  default:
    return {RELOC_STATUS_NOT_SUPPORTED, "unsupported relocation"};
  }
}

bool arm_elf_add_rofixup(oxl *output_oxl, asection *srofixup, oxl_vma address)
{
  if (output_oxl == nullptr || srofixup == nullptr || srofixup->contents == nullptr)
    return false;
  oxl_contents contents = oxl_contents_of(output_oxl, srofixup->contents, srofixup->size);
  const oxl_size_type at = static_cast<oxl_size_type>(srofixup->reloc_count) * 4;
  if (at / 4 != srofixup->reloc_count || !contents.put(at, 4, address))
    return false;
  srofixup->reloc_count++;
  return true;
}

bool elf32_arm_put_tlsdesc(oxl *output_oxl, asection *sgotplt, oxl_vma jump_table_size, oxl_vma offset,
                           uint32_t first_word)
{
  if (output_oxl == nullptr || sgotplt == nullptr || sgotplt->contents == nullptr)
    return false;
  oxl_contents contents = oxl_contents_of(output_oxl, sgotplt->contents, sgotplt->size);
  const oxl_vma at = jump_table_size + offset;
  if (at < offset || !contents.holds(at, 8))
    return false;
  contents.put(at, 4, first_word);
  contents.put(at + 4, 4, 0);
  return true;
}
