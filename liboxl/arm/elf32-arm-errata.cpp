// Processor erratum workarounds: settings, VFP11 decoding, the three
// scans, the erratum records, Cortex-A8 branch redirection and the
// STM32L4XX veneer fill.
//
// Cortex-A8: a 32-bit Thumb-2 branch whose first halfword is the last
// halfword of a 4 KiB page, right after a 32-bit instruction that is not a
// branch, may go wrong when its target is in the same page; such a branch
// is sent to a stub in another page (kinds 18-21) that branches on.
//
// VFP11: an instruction of the multiply-accumulate or divide pipeline
// followed, within one instruction (scalar code) or two (vector code), by
// an instruction that overwrites one of its inputs, is moved into a veneer
// and replaced by a branch to it.
//
// STM32L4XX: a Thumb-2 load-multiple of more than eight words is replaced
// by a branch to a veneer that loads in pieces of at most eight.

#include "elf32-arm-errata.h"
#include "elf32-arm-insn.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Tells from its first halfword whether a Thumb instruction is 32 bits wide: the top three bits
// are set and the next two are not both clear. 0xf000 is wide, while 0xe7fe, a 16-bit branch, has
// both of those bits clear. The scans step by 4 or 2 bytes on this answer, so a wrong one would
// misread the rest of a span.
bool is_32bit_thumb(uint32_t half)
{
  return (half & 0xe000) == 0xe000 && (half & 0x1800) != 0;
}

uint32_t bit(uint32_t insn, unsigned int n)
{
  return insn >> n & 1;
}

template <typename Rec>
Rec *new_record(oxl *owner)
{
  return static_cast<Rec *>(oxl_zalloc(owner, sizeof(Rec)));
}

}  // namespace

// ---- Settings -----------------------------------------------------------------------

int arm_cortex_a8_fix_for(int fix_cortex_a8, int cpu_arch, int profile)
{
  // -1 stands for undecided; any other value was chosen already and is kept.
  if (fix_cortex_a8 != -1)
    return fix_cortex_a8;
  // An undecided setting turns the fix on for ARMv7 with the A profile or with no profile recorded
  // (0). The other ARMv7 profiles and the other architectures get 0.
  return cpu_arch == static_cast<int>(TAG_CPU_ARCH_V7) && (profile == 'A' || profile == 0) ? 1 : 0;
}

vfp11_fix_type arm_vfp11_fix_for(const oxl *output, vfp11_fix_type fix, int cpu_arch)
{
  // Neither branch returns VFP11_FIX_DEFAULT, which the VFP11 scan relies on. From ARMv7 on, an
  // explicit request draws a warning but is still honoured.
  if (cpu_arch >= static_cast<int>(TAG_CPU_ARCH_V7)) {
    if (fix == VFP11_FIX_DEFAULT || fix == VFP11_FIX_NONE)
      return VFP11_FIX_NONE;
    _oxl_error_handler("%pB: warning: selected VFP11 erratum workaround is not necessary for target architecture",
                       output);
    return fix;
  }
  // Only applied on request before ARMv7.
  return fix == VFP11_FIX_DEFAULT ? VFP11_FIX_NONE : fix;
}

void arm_check_stm32l4xx_fix(const oxl *output, stm32l4xx_fix_type fix, int cpu_arch, int profile)
{
  // Only warns. The setting is left as it is, so the scan still runs on a target where the
  // workaround is not needed.
  if (fix != STM32L4XX_FIX_NONE && !(cpu_arch == static_cast<int>(TAG_CPU_ARCH_V7E_M) && profile == 'M'))
    _oxl_error_handler("%pB: warning: selected STM32L4XX erratum workaround is not necessary for target architecture",
                       output);
}

// ---- VFP11 decoding -------------------------------------------------------------------

unsigned int oxl_arm_vfp11_regno(uint32_t insn, bool is_double, unsigned int rx, unsigned int x)
{
  // Single registers are numbered 0 to 31 and doubles from 32, so one number tells both kinds
  // apart. The extra bit is the lowest bit of a single's number but the highest of a double's:
  // field 2 with extra 1 is s5, field 3 with extra 0 is d3, numbered 35, and field 0 with extra 1
  // is d16, numbered 48.
  const unsigned int field = insn >> rx & 0xf;
  const unsigned int extra = bit(insn, x);
  return is_double ? 32 + field + extra * 16 : field * 2 + extra;
}

void oxl_arm_vfp11_write_mask(unsigned int *wmask, unsigned int reg)
{
  // The mask has one bit for each single register. A double from d0 to d15 overlays two singles
  // and sets both bits: d3 is number 35 and sets bits 6 and 7, for s6 and s7. Doubles from 48 up
  // share no single register and leave the mask unchanged.
  if (reg < 32)
    *wmask |= 1u << reg;
  else if (reg < 48)
    *wmask |= 3u << ((reg - 32) * 2);
}

bool oxl_arm_vfp11_antidependency(unsigned int wmask, const int *regs, int numregs)
{
  // Each input register is turned back into mask bits as oxl_arm_vfp11_write_mask does it, so
  // writing s7 conflicts with reading d3. With no registers the answer is false.
  for (int i = 0; i < numregs; i++) {
    const auto reg = static_cast<unsigned int>(regs[i]);
    if (reg < 32 && (wmask & (1u << reg)) != 0)
      return true;
    if (reg >= 32 && reg < 48 && (wmask & (3u << ((reg - 32) * 2))) != 0)
      return true;
  }
  return false;
}

oxl_arm_vfp11_pipe oxl_arm_vfp11_insn_decode(uint32_t insn, unsigned int *destmask, int *regs, int *numregs)
{
  // Bits 8 to 11 hold the coprocessor number, and 0xb marks double precision. Destination bits are
  // added to the caller's mask, so it must start at zero, and regs needs room for three entries.
  const bool is_double = (insn & 0xf00) == 0xb00;
  const unsigned int fd = oxl_arm_vfp11_regno(insn, is_double, 12, 22);
  const unsigned int fn = oxl_arm_vfp11_regno(insn, is_double, 16, 7);
  const unsigned int fm = oxl_arm_vfp11_regno(insn, is_double, 0, 5);
  *numregs = 0;

  if ((insn & 0x0f000e10) == 0x0e000a00) {
    // Data processing.
    const unsigned int pqrs = bit(insn, 23) << 3 | (insn >> 20 & 3) << 1 | bit(insn, 6);
    // The selector is made of bits 23, 21, 20 and 6. For example 0xee300a00, a single-precision
    // add, has bits 21 and 20 set and gives 6, while 0xee800a00, a divide, has only bit 23 and
    // gives 8.
    switch (pqrs) {
    case 0:
    case 1:
    case 2:
    case 3:  // multiply-accumulate forms
      // The accumulating forms read their destination as well as write it, so fd is listed among
      // the inputs too.
      oxl_arm_vfp11_write_mask(destmask, fd);
      regs[0] = static_cast<int>(fd);
      regs[1] = static_cast<int>(fn);
      regs[2] = static_cast<int>(fm);
      *numregs = 3;
      return VFP11_FMAC;
    case 4:
    case 5:
    case 6:
    case 7:  // multiply, negated multiply, add, subtract
    case 8:  // divide
      oxl_arm_vfp11_write_mask(destmask, fd);
      regs[0] = static_cast<int>(fn);
      regs[1] = static_cast<int>(fm);
      *numregs = 2;
      // Divide shares the operand layout of these cases but runs in the other pipeline.
      return pqrs == 8 ? VFP11_DS : VFP11_FMAC;
    case 15: {
      // The extension opcode is bits 16 to 19 followed by bit 7. 0xeeb10ac0, a square root, has 1
      // in the field and bit 7 set, which gives 3.
      const unsigned int ext = (insn >> 16 & 0xf) << 1 | bit(insn, 7);
      switch (ext) {
      case 0:
      case 1:
      case 2:
      case 8:
      case 9:
      case 10:
      case 11:
      case 16:
      case 17:
      case 24:
      case 25:
      case 26:
      case 27:  // copy, absolute, negate, compares, integer conversions
        return VFP11_FMAC;
      case 3:  // square root
        oxl_arm_vfp11_write_mask(destmask, fd);
        return VFP11_DS;
      case 15: {
        // Precision conversion: the result has the other precision.
        oxl_arm_vfp11_write_mask(destmask, oxl_arm_vfp11_regno(insn, !is_double, 12, 22));
        // Bit 8 set means a double source and a single result. Only then is the source noted as an
        // input; a conversion from single leaves the register list empty.
        if (bit(insn, 8) != 0) {
          regs[0] = static_cast<int>(fm);
          *numregs = 1;
        }
        return VFP11_FMAC;
      }
      default:
        return VFP11_BAD;
      }
    }
    default:
      return VFP11_BAD;
    }
  }
  // This test comes before the one for loads, so a two-register transfer is settled here and never
  // reaches the addressing-mode switch. A double transfer writes one register, a single one writes
  // two neighbours.
  if ((insn & 0x0fe00ed0) == 0x0c400a10) {
    // Two-register transfer; into VFP registers when bit 20 is clear.
    if (bit(insn, 20) == 0) {
      oxl_arm_vfp11_write_mask(destmask, fm);
      if (!is_double)
        oxl_arm_vfp11_write_mask(destmask, fm + 1);
    }
    return VFP11_LS;
  }
  if ((insn & 0x0e100e00) == 0x0c100a00) {
    // Loads.
    const unsigned int puw = bit(insn, 21) | (insn >> 23 & 3) << 1;
    // The value joins bits 24, 23 and 21 of the load. 0xecb00a04, a load of four singles with
    // write-back, has bits 23 and 21 set and gives 3. Values 2, 3 and 5 are multiple loads; 4 and
    // 6 load one register from an offset.
    switch (puw) {
    case 2:
    case 3:
    case 5: {
      // The low byte counts words, not registers, so it is halved for doubles: 4 words are four
      // singles or two doubles. An odd count is rounded down, which drops the extra word.
      unsigned int count = insn & 0xff;
      if (is_double)
        count /= 2;
      for (unsigned int i = 0; i < count; i++)
        oxl_arm_vfp11_write_mask(destmask, fd + i);
      return VFP11_LS;
    }
    case 4:
    case 6:
      oxl_arm_vfp11_write_mask(destmask, fd);
      return VFP11_LS;
    default:
      // puw 0 is the two-register-transfer space and 1 and 7 are not
      // loads: none of them is of interest here (the input's bytes must
      // not end the process).
      return VFP11_BAD;
    }
  }
  if ((insn & 0x0f100e10) == 0x0e000a10) {
    // Single-register transfer into a VFP register.
    if ((insn >> 21 & 7) <= 1)
      oxl_arm_vfp11_write_mask(destmask, fn);
    // Only opcodes 0 and 1 write a data register. For a double each of them sets one half, yet the
    // whole register is marked as written. Other opcodes leave the mask as it was.
    return VFP11_LS;
  }
  return VFP11_BAD;
}

// ---- Records --------------------------------------------------------------------------

std::string arm_vfp11_veneer_name(unsigned int number, bool return_symbol)
{
  // The buffer fits the longest name: 15 characters of prefix, 8 hexadecimal digits, "_r" and the
  // terminating null make 26. The number is in hexadecimal, so veneer 26 ends in "1a". The same
  // function serves when the symbols are made and when they are looked up, which keeps the names
  // equal.
  char buf[27];
  snprintf(buf, sizeof buf, return_symbol ? "__vfp11_veneer_%x_r" : "__vfp11_veneer_%x", number);
  return buf;
}

std::string arm_stm32l4xx_veneer_name(unsigned int number, bool return_symbol)
{
  // The prefix has 19 characters here, so the longest name takes 30 bytes with its null.
  char buf[31];
  snprintf(buf, sizeof buf, return_symbol ? "__stm32l4xx_veneer_%x_r" : "__stm32l4xx_veneer_%x", number);
  return buf;
}

namespace {

// A branch record on the code section's list and its veneer record on the
// veneer section's, each naming the other.
template <typename Rec, typename Type>
bool add_record_pair(oxl *owner, asection *code, asection *veneers, uint32_t insn, unsigned int number,
                     Rec *elf32_arm_section_data::*list, unsigned int elf32_arm_section_data::*count, Type branch_type,
                     Type veneer_type)
{
  elf32_arm_section_data *cd = get_arm_elf_section_data(code);
  elf32_arm_section_data *vd = get_arm_elf_section_data(veneers);
  if (cd == nullptr || vd == nullptr) {
    OXL_ASSERT(false);
    return false;
  }
  // Both records are allocated before either is linked in, so a failure leaves the two lists and
  // their counts as they were. Their addresses start as all ones, the mark for not yet known.
  auto *branch = new_record<Rec>(owner);
  auto *veneer = new_record<Rec>(owner);
  if (branch == nullptr || veneer == nullptr)
    return false;
  *branch = {cd->*list, static_cast<oxl_vma>(-1), veneer, insn, branch_type};
  *veneer = {vd->*list, static_cast<oxl_vma>(-1), branch, number, veneer_type};
  // Each record goes in at the head of its list, its next pointer already holding the old head, so
  // the lists run from the newest veneer to the oldest. The branch's word is the replaced
  // instruction and the veneer's word is its number.
  cd->*list = branch;
  (cd->*count)++;
  vd->*list = veneer;
  (vd->*count)++;
  return true;
}

}  // namespace

bool arm_vfp11_add_records(oxl *owner, asection *code, asection *veneers, uint32_t insn, unsigned int number)
{
  return add_record_pair(owner, code, veneers, insn, number, &elf32_arm_section_data::vfp11_erratum_list,
                         &elf32_arm_section_data::vfp11_erratum_count, VFP11_ERRATUM_BRANCH_TO_ARM_VENEER,
                         VFP11_ERRATUM_ARM_VENEER);
}

bool arm_stm32l4xx_add_records(oxl *owner, asection *code, asection *veneers, uint32_t insn, unsigned int number)
{
  return add_record_pair(owner, code, veneers, insn, number, &elf32_arm_section_data::stm32l4xx_erratum_list,
                         &elf32_arm_section_data::stm32l4xx_erratum_count, STM32L4XX_ERRATUM_BRANCH_TO_VENEER,
                         STM32L4XX_ERRATUM_VENEER);
}

namespace {

// Both kinds of records: a branch record takes its veneer's address from
// the veneer symbol, a veneer record its branch's return address from the
// "_r" symbol.
template <typename Rec, typename Type>
bool fix_locations(const oxl *input, Rec *list, Type branch_type, Type veneer_type, const char *what,
                   std::string (*name_of)(unsigned int, bool), arm_veneer_symbol_lookup lookup, void *data)
{
  bool ok = true;
  for (Rec *r = list; r != nullptr; r = r->next) {
    Rec *other = r->other;
    // A record without a partner or of an unknown type cannot come from add_record_pair, and there
    // would be nowhere to store the address.
    if (other == nullptr || (r->type != branch_type && r->type != veneer_type))
      OXL_ABORT();
    const bool is_branch = r->type == branch_type;
    // Only the veneer's record holds the number, so a branch record reads it through its partner.
    const unsigned int number = is_branch ? other->word : r->word;
    // The name asked for belongs to the other record. For number 0 the branch record looks up
    // "__vfp11_veneer_0" and stores that address in the veneer's record, while the veneer record
    // looks up "__vfp11_veneer_0_r" and stores it in the branch's. Both lists must be walked
    // before either record of a pair can be written.
    const std::string name = name_of(number, !is_branch);
    oxl_vma address = 0;
    if (!lookup(data, name.c_str(), &address)) {
      _oxl_error_handler("%pB: unable to find %s veneer `%s'", input, what, name.c_str());
      // The partner keeps its unset address, which the section writer refuses, and the loop goes
      // on so that each missing symbol is named.
      ok = false;
      continue;
    }
    other->vma = address;
  }
  return ok;
}

}  // namespace

bool arm_vfp11_fix_veneer_locations(const oxl *input, asection *sec, arm_veneer_symbol_lookup lookup, void *data)
{
  elf32_arm_section_data *sd = get_arm_elf_section_data(sec);
  if (sd == nullptr)
    return true;
  return fix_locations(input, sd->vfp11_erratum_list, VFP11_ERRATUM_BRANCH_TO_ARM_VENEER, VFP11_ERRATUM_ARM_VENEER,
                       "VFP11", arm_vfp11_veneer_name, lookup, data);
}

bool arm_stm32l4xx_fix_veneer_locations(const oxl *input, asection *sec, arm_veneer_symbol_lookup lookup, void *data)
{
  elf32_arm_section_data *sd = get_arm_elf_section_data(sec);
  if (sd == nullptr)
    return true;
  return fix_locations(input, sd->stm32l4xx_erratum_list, STM32L4XX_ERRATUM_BRANCH_TO_VENEER, STM32L4XX_ERRATUM_VENEER,
                       "STM32L4XX", arm_stm32l4xx_veneer_name, lookup, data);
}

// ---- Scans ----------------------------------------------------------------------------

std::vector<arm_code_span> arm_code_spans(const elf32_arm_section_map *map, unsigned int count, oxl_size_type size,
                                          char type)
{
  // Each mapping symbol holds until the next one, so the map must be sorted by address. With 'a'
  // at 0, 'd' at 0x10, 'a' at 0x18 and size 0x20, asking for 'a' gives 0 to 0x10 and 0x18 to 0x20.
  // Addresses beyond the section are cut to its size.
  std::vector<arm_code_span> spans;
  for (unsigned int i = 0; i < count; i++) {
    if (map[i].type != type)
      continue;
    const oxl_vma start = std::min<oxl_vma>(map[i].vma, size);
    const oxl_vma end = i + 1 < count ? std::min<oxl_vma>(map[i + 1].vma, size) : size;
    // Drops the empty spans left by two symbols at one address or by a symbol at or beyond the
    // end.
    if (start < end)
      spans.push_back({start, end});
  }
  return spans;
}

std::vector<arm_vfp11_hit> arm_vfp11_scan_section(oxl_contents contents, const std::vector<arm_code_span> &spans,
                                                  vfp11_fix_type fix)
{
  std::vector<arm_vfp11_hit> hits;
  for (const arm_code_span &span : spans) {
    // State 0 looks for a candidate, 1 has two following instructions left to check and 2 has one.
    // It starts afresh for each span, so a candidate is never paired with an instruction beyond
    // intervening data.
    int state = 0;
    oxl_vma candidate = 0;
    uint32_t candidate_insn = 0;
    int regs[3];
    int numregs = 0;
    for (oxl_vma i = span.start; i + 4 <= span.end; i += 4) {
      uint64_t w = 0;
      if (!contents.get(i, 4, &w))
        break;
      const auto insn = static_cast<uint32_t>(w);
      unsigned int writes = 0;
      int r[3];
      int n = 0;
      const oxl_arm_vfp11_pipe pipe = oxl_arm_vfp11_insn_decode(insn, &writes, r, &n);
      if (state == 0) {
        if (pipe == VFP11_FMAC || pipe == VFP11_DS) {
          candidate = i;
          candidate_insn = insn;
          // The candidate's inputs are copied out because r is decoded anew for each instruction.
          std::copy(r, r + n, regs);
          numregs = n;
          // Vector code checks two instructions after the candidate, scalar code only one, so
          // scalar mode starts directly in the last state.
          state = fix == VFP11_FIX_VECTOR ? 1 : 2;
        }
        continue;
      }
      // An instruction the decoder does not know is taken to overwrite nothing, but it still uses
      // up one of the places after the candidate.
      if (pipe != VFP11_BAD && oxl_arm_vfp11_antidependency(writes, regs, numregs)) {
        hits.push_back({candidate, candidate_insn});
        state = 0;
        continue;
      }
      if (state == 1) {
        state = 2;
      } else {
        // Nothing within reach: look again from the instruction after the
        // candidate.
        state = 0;
        // The loop's own step then moves to the next instruction. In vector mode, a candidate at
        // 0x10 with no conflict at 0x14 or 0x18 sends the scan back to 0x14, which may be a
        // candidate itself.
        i = candidate;
      }
    }
  }
  return hits;
}

bool arm_stm32l4xx_scan_section(const oxl *input, const asection *sec, oxl_contents contents,
                                const std::vector<arm_code_span> &spans, stm32l4xx_fix_type fix,
                                std::vector<arm_stm32l4xx_hit> *hits)
{
  bool ok = true;
  for (const arm_code_span &span : spans) {
    unsigned int it_count = 0;
    oxl_vma i = span.start;
    while (i + 2 <= span.end) {
      uint64_t h = 0;
      if (!contents.get(i, 2, &h))
        break;
      const auto half = static_cast<uint32_t>(h);
      bool not_last_in_it = false;
      // it_count is the number of IT block instructions still to come, this one included. It is
      // lowered first, so what remains tells whether others follow in the block.
      if (it_count > 0) {
        it_count--;
        not_last_in_it = it_count != 0;
      }
      if (!is_32bit_thumb(half)) {
        // An IT instruction has a nonzero low nibble; with zero there the encoding is a hint such
        // as NOP. The lowest set bit gives the length: 0xbf08 has three trailing zeros and covers
        // one instruction, 0xbf04 has two and covers two.
        if ((half & 0xff00) == 0xbf00 && (half & 0xf) != 0)
          it_count = 4 - static_cast<unsigned int>(std::countr_zero(half & 0xf));
        i += 2;
        continue;
      }
      uint32_t insn = 0;
      // A 32-bit instruction cut off by the end of the span cannot be decoded, and ends the scan
      // of that span.
      if (i + 4 > span.end || !arm_get_thumb32(contents, i, &insn))
        break;
      unsigned int words = 0;
      oxl_size_type veneer_size = 0;
      if ((insn & 0xffd02000) == 0xe8900000 || (insn & 0xffd02000) == 0xe9100000) {
        // Each set bit of the register list loads one word. 0xe8b001ff names r0 to r8, which is
        // nine words and so above the limit of eight.
        words = static_cast<unsigned int>(std::popcount(insn & 0xffff));
        veneer_size = STM32L4XX_ERRATUM_LDM_VENEER_SIZE;
      } else if (((insn & 0xfe100f00) == 0xec100b00 || (insn & 0xfe100f00) == 0xec100a00) &&
                 ((insn >> 21 & 0xd) == 4 || (insn >> 21 & 0xd) == 5 || (insn >> 21 & 0xd) == 9)) {
        // The count byte is already in words, so five doubles count as ten. The test on bits 24,
        // 23 and 21 lets only the multiple-load modes in and keeps single-register loads out.
        words = insn & 0xff;
        veneer_size = STM32L4XX_ERRATUM_VLDM_VENEER_SIZE;
      }
      // The default setting leaves a load of exactly eight words alone, while STM32L4XX_FIX_ALL
      // takes every load of these forms whatever its length.
      const bool needed =
          veneer_size != 0 && (fix == STM32L4XX_FIX_ALL || (fix == STM32L4XX_FIX_DEFAULT && words > 8));
      if (needed) {
        // A branch is allowed in an IT block only as its last instruction, so a load earlier in
        // the block cannot be replaced by one. The error makes the result false, but the scan goes
        // on to find the others.
        if (not_last_in_it) {
          _oxl_error_handler("%pB(%pA+%#x): error: multiple load detected in non-last IT block instruction: "
                             "STM32L4XX veneer cannot be generated; use velk option -mrestrict-it to generate "
                             "only one instruction per IT block",
                             input, sec, static_cast<unsigned int>(i));
          ok = false;
        } else {
          hits->push_back({i, insn, veneer_size});
        }
      }
      i += 4;
    }
  }
  return ok;
}

int a8_reloc_compare(const void *a, const void *b)
{
  const auto *ra = static_cast<const a8_erratum_reloc *>(a);
  const auto *rb = static_cast<const a8_erratum_reloc *>(b);
  // Compares instead of subtracting, since a difference of two addresses may not fit an int.
  // arm_a8_scan_section searches by this order.
  return ra->from < rb->from ? -1 : ra->from > rb->from ? 1 : 0;
}

void arm_a8_scan_section(oxl *input, asection *sec, oxl_contents contents, oxl_vma base,
                         const std::vector<arm_code_span> &spans, const std::vector<a8_erratum_reloc> &relocs,
                         bool use_blx, arm_a8_fixes *fixes, bool *changed)
{
  for (const arm_code_span &span : spans) {
    // A span within one page holds no branch at a page's end.
    if (((base + span.start) & ~oxl_vma(0xfff)) == ((base + span.end) & ~oxl_vma(0xfff)))
      continue;
    // The history starts empty in each span, so its first instruction never counts as following a
    // 32-bit one.
    bool last_was_32bit = false, last_was_branch = false;
    oxl_vma i = span.start;
    while (i + 2 <= span.end) {
      uint64_t h = 0;
      if (!contents.get(i, 2, &h))
        break;
      const bool wide = is_32bit_thumb(static_cast<uint32_t>(h));
      uint32_t insn = static_cast<uint32_t>(h);
      bool is_branch = false;
      if (wide) {
        if (!arm_get_thumb32(contents, i, &insn))
          break;
        const uint32_t op = insn & 0xf800d000;
        const bool is_b = op == 0xf0009000, is_bl = op == 0xf000d000, is_blx = op == 0xf000c000;
        const bool is_bcc = op == 0xf0008000 && (insn & 0x07f00000) != 0x03800000;
        is_branch = is_b || is_bl || is_blx || is_bcc;
        const oxl_vma address = base + i;
        // The last halfword of a page is at 0xffe, so a branch at 0x8ffe has its second half in
        // the next page. The two history flags still describe the previous instruction here; they
        // are updated only at the end of the loop.
        if (is_branch && (address & 0xfff) == 0xffe && last_was_32bit && !last_was_branch) {
          bool force_arm = false, force_thumb = false, use_plt = false, served = false;
          const a8_erratum_reloc *found = nullptr;
          // The binary search needs the relocations in ascending order of their branch address;
          // unsorted, it could miss one and fall back on the offset in the instruction.
          const auto it = std::lower_bound(relocs.begin(), relocs.end(), address,
                                           [](const a8_erratum_reloc &r, oxl_vma a) { return r.from < a; });
          if (it != relocs.end() && it->from == address) {
            found = &*it;
            // A branch that already goes through another stub or through glue will not jump
            // straight to its target, so it gets no Cortex-A8 fix.
            served = found->non_a8_stub || found->thumb_glue;
            use_plt = found->uses_plt;
            // A call relocation lets the linker choose between BL and BLX by the state of the
            // target, so the kind found in the instruction may change below. A PLT entry is
            // treated as ARM code.
            if (found->r_type == R_ARM_THM_CALL) {
              force_arm = found->branch_type == ARM_BRANCH_TO_ARM || use_plt;
              force_thumb = !force_arm;
            }
          }
          if (!served) {
            elf32_arm_stub_type kind;
            int64_t offset;
            if (is_bcc) {
              kind = arm_stub_a8_veneer_b_cond;
              offset = thumb_bcond_offset(insn);
            } else {
              kind = is_b ? arm_stub_a8_veneer_b : is_bl ? arm_stub_a8_veneer_bl : arm_stub_a8_veneer_blx;
              offset = thumb_bl_offset(insn);
            }
            if (is_blx)
              offset &= ~int64_t(3);
            oxl_vma pc = address + 4;
            if (use_blx && force_arm && kind == arm_stub_a8_veneer_bl)
              kind = arm_stub_a8_veneer_blx;
            else if (force_thumb && kind == arm_stub_a8_veneer_blx)
              kind = arm_stub_a8_veneer_bl;
            // BLX counts from an aligned address. A branch at 0x8ffe has its base at 0x9002, which
            // becomes 0x9000. The kind must be final before this, and the base before the
            // relocated offset is worked out from it.
            if (kind == arm_stub_a8_veneer_blx)
              pc &= ~oxl_vma(3);
            if (found != nullptr)
              offset = static_cast<int64_t>(found->destination) - static_cast<int64_t>(pc);
            // The Thumb entry in front of the PLT entry.
            if (use_plt && kind != arm_stub_a8_veneer_blx)
              offset -= 4;
            const oxl_vma target = pc + static_cast<oxl_vma>(offset);
            // Only a target in the page of the branch's first halfword needs a fix: from 0x8ffe,
            // 0x8100 qualifies and 0x9100 does not.
            if ((target & ~oxl_vma(0xfff)) == (address & ~oxl_vma(0xfff))) {
              // Slots left from the previous sizing pass are reused in order, so the list grows
              // only when this pass finds more fixes than it has slots.
              const size_t n = fixes->count;
              if (n == fixes->fixes.size())
                fixes->fixes.push_back({});
              a8_erratum_fix &f = fixes->fixes[n];
              // A slot that now describes another branch loses its old name and reports a change
              // to the caller. When section and offset match, the name is kept, so a repeated pass
              // over an unchanged layout gives the same stubs.
              if (n < fixes->prev_count && !(f.section == sec && f.offset == i)) {
                f.stub_name.clear();
                *changed = true;
              }
              if (f.stub_name.empty()) {
                char name[18];
                // The name is the section's id and the branch's offset in hexadecimal, such as
                // "1a:ffe". Two values of 8 digits, the colon and the null fill the 18 bytes
                // exactly.
                snprintf(name, sizeof name, "%x:%x", static_cast<unsigned int>(sec->id), static_cast<unsigned int>(i));
                f.stub_name = name;
              }
              f.input = input;
              f.section = sec;
              f.offset = i;
              // The target is kept relative to the start of the section that holds the branch, not
              // as an absolute address.
              f.target_offset = target - base;
              f.orig_insn = insn;
              f.stub_type = kind;
              f.branch_type = kind == arm_stub_a8_veneer_blx ? ARM_BRANCH_TO_ARM : ARM_BRANCH_TO_THUMB;
              fixes->count++;
            }
          }
        }
      }
      last_was_32bit = wide;
      last_was_branch = is_branch;
      i += wide ? 4 : 2;
    }
  }
}

// ---- Scans of one link input ------------------------------------------------------------

arm_scan_contents::~arm_scan_contents()
{
  // Frees only a buffer that read obtained from the file; contents already in memory are viewed,
  // not owned. The view must not be used once this object is gone.
  free(owned);
}

bool arm_scan_contents::read(oxl *input, asection *sec)
{
  if ((sec->flags & OXL_SEC_IN_MEMORY) != 0 && sec->contents != nullptr) {
    view = oxl_contents_of(input, sec->contents, sec->size);
    return true;
  }
  if (!oxl_get_full_section_contents(input, sec, &owned))
    return false;
  // What is read ends at the section's limit, which a grown section passes.
  view = oxl_contents_of(input, owned, std::min(sec->size, oxl_get_section_limit(input, sec)));
  return true;
}

bool arm_erratum_scan_section_p(const asection *sec, const char *skip_name)
{
  // A scan needs executable program bits that really reach the output. The name to skip keeps a
  // scan out of its own kind's veneer section, whose veneers would otherwise be scanned as input
  // code.
  const elf_internal_shdr &hdr = elf_section_data_of(sec)->this_hdr;
  return hdr.sh_type == SHT_PROGBITS && (hdr.sh_flags & SHF_EXECINSTR) != 0 && (sec->flags & OXL_SEC_EXCLUDE) == 0 &&
         sec->sec_info_type != SEC_INFO_TYPE_JUST_SYMS && oxl_output_section(sec) != nullptr &&
         !oxl_is_abs_section(oxl_output_section(sec)) && (skip_name == nullptr || strcmp(sec->name, skip_name) != 0);
}

namespace {

// Whether a section has mapping symbols left (the section writer marks a
// consumed map with a count of all ones).
bool has_map(const elf32_arm_section_data *sd)
{
  return sd->map != nullptr && sd->map_count != 0 && sd->map_count != static_cast<unsigned int>(-1);
}

// The spans of one type of a section's mapping symbols, sorted.
std::vector<arm_code_span> sorted_spans(const elf32_arm_section_data *sd, oxl_size_type size, char type)
{
  // Works on a copy, so the section's own map keeps its order. The stable sort keeps symbols at
  // one address in the order they were recorded, which makes the last of them the one that takes
  // effect.
  std::vector<elf32_arm_section_map> map(sd->map, sd->map + sd->map_count);
  std::stable_sort(map.begin(), map.end(),
                   [](const elf32_arm_section_map &a, const elf32_arm_section_map &b) { return a.vma < b.vma; });
  return arm_code_spans(map.data(), static_cast<unsigned int>(map.size()), size, type);
}

// The sections of a relocatable ARM input that a VFP11 or STM32L4XX scan
// looks at, with their contents and spans; contents are read only for a
// section that has code of the type.
template <typename Fn>
bool for_each_mapped_section(oxl *input, const char *skip_name, char type, Fn fn)
{
  for (asection *sec = input->sections; sec != nullptr; sec = sec->next) {
    elf32_arm_section_data *sd = get_arm_elf_section_data(sec);
    if (sd == nullptr || !has_map(sd) || !arm_erratum_scan_section_p(sec, skip_name))
      continue;
    const std::vector<arm_code_span> spans = sorted_spans(sd, sec->size, type);
    if (spans.empty())
      continue;
    // The contents belong to this pass of the loop and are freed at its end, so fn must not keep
    // the view. A failed read or a false result from fn ends the walk at once.
    arm_scan_contents c;
    if (!c.read(input, sec))
      return false;
    if (!fn(sec, c.view, spans))
      return false;
  }
  return true;
}

bool input_is_scanned(const oxl *input, const arm_erratum_scan_settings &settings)
{
  // Relocatable output is left to the later link, and inputs that are already executables or
  // shared objects are not scanned.
  return !settings.relocatable && is_arm_elf(input) && (input->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) == 0;
}

}  // namespace

bool arm_vfp11_erratum_scan_input(oxl *input, const arm_erratum_scan_settings &settings, arm_vfp11_found_fn found,
                                  void *data)
{
  if (!input_is_scanned(input, settings) || settings.vfp11_fix == VFP11_FIX_NONE)
    return true;
  // The setting is chosen for the output before any scan.
  OXL_ASSERT(settings.vfp11_fix != VFP11_FIX_DEFAULT);
  return for_each_mapped_section(input, VFP11_ERRATUM_VENEER_SECTION_NAME, 'a',
                                 [&](asection *sec, oxl_contents c, const std::vector<arm_code_span> &spans) {
                                   // The hits of a section are all collected before the first one
                                   // is passed on, so the callback may add symbols and records
                                   // without disturbing the scan. A false result from it stops the
                                   // input.
                                   for (const arm_vfp11_hit &h : arm_vfp11_scan_section(c, spans, settings.vfp11_fix))
                                     if (!found(data, sec, h))
                                       return false;
                                   return true;
                                 });
}

bool arm_stm32l4xx_erratum_scan_input(oxl *input, const arm_erratum_scan_settings &settings,
                                      arm_stm32l4xx_found_fn found, void *data)
{
  if (!input_is_scanned(input, settings) || settings.stm32l4xx_fix == STM32L4XX_FIX_NONE)
    return true;
  bool ok = true;
  const bool read =
      for_each_mapped_section(input, STM32L4XX_ERRATUM_VENEER_SECTION_NAME, 't',
                              [&](asection *sec, oxl_contents c, const std::vector<arm_code_span> &spans) {
                                std::vector<arm_stm32l4xx_hit> hits;
                                // Every section is scanned, so that each IT-block error is reported.
                                ok &= arm_stm32l4xx_scan_section(input, sec, c, spans, settings.stm32l4xx_fix, &hits);
                                // Hits are passed on even when the section also had an IT block
                                // error, because that error is kept apart in ok and joined with
                                // the walk's result at the end.
                                for (const arm_stm32l4xx_hit &h : hits)
                                  if (!found(data, sec, h))
                                    return false;
                                return true;
                              });
  return read && ok;
}

bool arm_a8_erratum_scan_input(oxl *input, const std::vector<a8_erratum_reloc> &relocs, bool use_blx,
                               arm_a8_fixes *fixes, bool *changed)
{
  for (asection *sec = input->sections; sec != nullptr; sec = sec->next) {
    elf32_arm_section_data *sd = get_arm_elf_section_data(sec);
    // The scan works on output addresses, so a section must already have its place in the layout.
    // No veneer section is skipped by name here.
    if (sd == nullptr || oxl_output_section(sec) == nullptr || !arm_erratum_scan_section_p(sec, nullptr))
      continue;
    if (!has_map(sd))
      continue;
    // Only Thumb code that crosses a page can hold a candidate.
    const oxl_vma base = oxl_output_section(sec)->vma + oxl_output_offset(sec);
    std::vector<arm_code_span> spans = sorted_spans(sd, sec->size, 't');
    // Dropping these spans before the read saves loading sections that cannot hold a candidate.
    // The end is exclusive, so a span from 0x8000 to 0x9000 is still kept.
    std::erase_if(spans, [base](const arm_code_span &s) {
      return ((base + s.start) & ~oxl_vma(0xfff)) == ((base + s.end) & ~oxl_vma(0xfff));
    });
    if (spans.empty())
      continue;
    arm_scan_contents c;
    if (!c.read(input, sec))
      return false;
    arm_a8_scan_section(input, sec, c.view, base, spans, relocs, use_blx, fixes, changed);
  }
  return true;
}

bool arm_a8_branch_to_stub(const oxl *owner, oxl_vma branch_address, oxl_vma stub_address, elf32_arm_stub_type kind,
                           uint32_t *insn)
{
  // A BLX at 0x8ffe is measured from 0x8ffc, since its base address is aligned to 4.
  if (kind == arm_stub_a8_veneer_blx)
    branch_address &= ~oxl_vma(3);
  // A stub in the branch's own page would leave the branch with a target in the same page, the
  // very condition the stub is meant to remove.
  if ((stub_address & ~oxl_vma(0xfff)) == (branch_address & ~oxl_vma(0xfff))) {
    _oxl_error_handler("%pB: error: Cortex-A8 erratum stub is allocated in unsafe location", owner);
    return false;
  }
  const int64_t d = static_cast<int64_t>(stub_address) - static_cast<int64_t>(branch_address) - 4;
  // These are the limits of a 32-bit Thumb branch, 16 MiB back and 16 MiB less 2 bytes forward. A
  // larger distance would be cut off in the encoding.
  if (d < -16777216 || d > 16777214) {
    _oxl_error_handler("%pB: error: Cortex-A8 erratum stub out of range (input file too large)", owner);
    return false;
  }
  uint32_t base;
  switch (kind) {
  // A conditional branch is replaced by an unconditional one, which leaves the condition to the
  // stub and gives the longer range checked above.
  case arm_stub_a8_veneer_b_cond:
  case arm_stub_a8_veneer_b:
    base = 0xf0009000;
    break;
  case arm_stub_a8_veneer_bl:
    base = 0xf000d000;
    break;
  case arm_stub_a8_veneer_blx:
    // BLX with J1 and J2 clear: they come from the offset, as for BL.
    base = 0xf000c000;
    break;
  default:
    OXL_ASSERT(false);
    return false;
  }
  *insn = thumb_bl_with_offset(base, d);
  return true;
}

oxl_vma stm32l4xx_fill_stub_udf(oxl_contents contents, oxl_vma veneer_start, oxl_vma fill_start, oxl_vma veneer_end)
{
  // Testing the order first keeps the length from wrapping. If the range is reversed or lies
  // outside the contents, nothing is written and the start is returned.
  if (fill_start > veneer_end || !contents.holds(fill_start, veneer_end - fill_start))
    return fill_start;
  oxl_vma p = fill_start;
  // One 16-bit undefined instruction brings the fill to a multiple of 4 from the veneer's start,
  // so that the 32-bit ones fit after it.
  if ((p - veneer_start) % 2 == 0 && (p - veneer_start) % 4 != 0 && p + 2 <= veneer_end) {
    contents.put(p, 2, 0xde00);
    p += 2;
  }
  // With a start of 0, a fill from 6 and an end of 16, the short form goes at 6 and the long ones
  // at 8 and 12, and 16 is returned. Execution that strays into the padding then faults. With an
  // end of 14 the last two bytes stay as they were and the result is 12.
  for (; p + 4 <= veneer_end; p += 4) {
    contents.put(p, 2, 0xf7f0);
    contents.put(p + 2, 2, 0xa000);
  }
  return p;
}
