// The ARM link's code scans and writers on arbitrary bytes: the first
// bytes choose settings, byte order and up to eight mapping symbols; the
// rest is a section's code.  The Cortex-A8, VFP11 and STM32L4XX scans run
// over it, the VFP11 decoder over each word, and stubs and PLT entries of
// kinds and addresses taken from the input, and erratum veneers of the
// input's words, are written into buffers too small for some of them,
// which must fail rather than overrun.  Seeds:
// code streams of the erratum tests.
// Links: oxl oxl_arm_internals trove
#include "elf32-arm-errata.h"
#include "elf32-arm-plt-write.h"
#include "elf32-arm-veneers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

static void quiet(const char *, va_list) {}
// The writers are called here with words and kinds that no link hands
// them, and their internal checks refuse those: such reports are expected
// (links of arbitrary bytes, in arm_errata_link, treat them as findings).
static void quiet_assert(const char *, const char *, const char *, int) {}

namespace {

struct Input {
  const uint8_t *p;
  size_t n;
  uint32_t take(unsigned int bytes)
  {
    uint32_t v = 0;
    for (unsigned int i = 0; i < bytes && n > 0; i++, p++, n--)
      v = v << 8 | *p;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool init = [] {
    oxl_set_error_handler(quiet);
    oxl_set_assert_handler(quiet_assert);
    return true;
  }();
  (void)init;
  Input in{data, size};
  const uint32_t flags = in.take(1);
  const bool big = (flags & 1) != 0;
  const auto vfp_fix = (flags & 2) != 0 ? VFP11_FIX_VECTOR : VFP11_FIX_SCALAR;
  const auto stm_fix = (flags & 4) != 0 ? STM32L4XX_FIX_ALL : STM32L4XX_FIX_DEFAULT;
  const bool use_blx = (flags & 8) != 0;
  const oxl_vma base = static_cast<oxl_vma>(in.take(4)) & ~oxl_vma(1);

  elf32_arm_section_map map[8];
  const unsigned int count = in.take(1) % 9;
  for (unsigned int i = 0; i < count; i++) {
    const uint32_t v = in.take(3);
    map[i] = {v & 0xffff, "atd"[(v >> 16) % 3]};
  }
  std::vector<a8_erratum_reloc> relocs;
  const unsigned int nrel = in.take(1) % 4;
  for (unsigned int i = 0; i < nrel; i++) {
    a8_erratum_reloc r{};
    r.from = base + (in.take(2) & ~1u);
    r.destination = in.take(4);
    r.r_type = in.take(1) % 2 ? R_ARM_THM_CALL : R_ARM_THM_JUMP24;
    r.branch_type = static_cast<arm_branch_type>(in.take(1) & 1);
    r.uses_plt = (in.take(1) & 1) != 0;
    relocs.push_back(r);
  }
  std::sort(relocs.begin(), relocs.end(),
            [](const a8_erratum_reloc &a, const a8_erratum_reloc &b) { return a8_reloc_compare(&a, &b) < 0; });

  std::vector<oxl_byte> code(in.p, in.p + in.n);
  oxl_contents c{code.data(), code.size(), big};
  std::sort(map, map + count,
            [](const elf32_arm_section_map &a, const elf32_arm_section_map &b) { return a.vma < b.vma; });
  const auto arm_spans = arm_code_spans(map, count, code.size(), 'a');
  const auto thumb_spans = arm_code_spans(map, count, code.size(), 't');

  (void)arm_vfp11_scan_section(c, arm_spans, vfp_fix);
  std::vector<arm_stm32l4xx_hit> stm;
  static asection sec{};
  sec.name = ".text";
  (void)arm_stm32l4xx_scan_section(nullptr, &sec, c, thumb_spans, stm_fix, &stm);
  arm_a8_fixes fixes;
  bool changed = false;
  arm_a8_scan_section(nullptr, &sec, c, base, thumb_spans, relocs, use_blx, &fixes, &changed);
  fixes.restart();
  arm_a8_scan_section(nullptr, &sec, c, base, thumb_spans, relocs, use_blx, &fixes, &changed);

  for (size_t i = 0; i + 4 <= code.size(); i += 4) {
    uint64_t w = 0;
    c.get(i, 4, &w);
    unsigned int mask = 0;
    int regs[3];
    int n = 0;
    (void)oxl_arm_vfp11_insn_decode(static_cast<uint32_t>(w), &mask, regs, &n);
    uint32_t insn = 0;
    (void)arm_a8_branch_to_stub(nullptr, base + i, static_cast<oxl_vma>(w),
                                static_cast<elf32_arm_stub_type>(18 + i / 4 % 4), &insn);
  }

  // Stubs back to back, then PLT entries, into a buffer of the input's size
  // (capped), from words of the code.
  std::vector<oxl_byte> out(std::min<size_t>(code.size(), 256), 0);
  oxl_contents oc{out.data(), out.size(), big};
  oxl_size_type used = 0;
  for (size_t i = 0; i + 8 <= code.size() && i < 64; i += 8) {
    uint64_t a = 0, b = 0;
    c.get(i, 4, &a);
    c.get(i + 4, 4, &b);
    arm_stub_write_info info{.stub_type = static_cast<elf32_arm_stub_type>(1 + a % 23),
                             .section_address = b,
                             .destination = a,
                             .branch_type = static_cast<arm_branch_type>(b & 1),
                             .source_insn = static_cast<uint32_t>(a),
                             .source_address = b & ~oxl_vma(1)};
    oxl_vma off = (a & 0x100) != 0 ? static_cast<oxl_vma>(-1) : b % 300;
    (void)arm_build_one_stub(info, oc, &used, &off);
    arm_plt_out po{out.data(), out.size(), big, (a & 2) != 0, nullptr};
    arm_plt_entry_info e{.plt_address = a,
                         .entry_offset = b % 300,
                         .got_entry_address = a ^ b,
                         .thumb_stub = (b & 4) != 0,
                         .long_plt = (b & 8) != 0,
                         .thumb2 = (b & 16) != 0};
    (void)arm_plt_write_entry(static_cast<arm_plt_variant>(a % 7), e, po);
    (void)arm_plt_write_header(static_cast<arm_plt_variant>(b % 7), a, b, po);
    (void)stm32l4xx_fill_stub_udf(oc, b % 300, a % 300, (a ^ b) % 300);
    // Veneers for load-multiples and VFP instructions made of the words.
    const auto load = static_cast<uint32_t>((a & 1) != 0 ? (a & 0x003fffff) | 0xe8800000 : a);
    (void)arm_stm32l4xx_write_veneer(nullptr, oc, b % 300, load, b, a);
    (void)arm_stm32l4xx_patch_branch(nullptr, oc, a % 300, b, a);
    (void)arm_vfp11_patch_branch(nullptr, oc, a % 300, static_cast<uint32_t>(b), a, b);
    (void)arm_vfp11_write_veneer(nullptr, oc, b % 300, static_cast<uint32_t>(a), a, b);
  }
  return 0;
}
