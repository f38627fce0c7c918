// ARM relocation arithmetic on arbitrary relocations and section bytes:
// one application, the REL addend, the TLS-descriptor relaxation and the
// BE8 swap by a map made from the input.
//
// Input: the type (1 byte); flags (1 byte: bit 0 REL, 1 branch to nothing,
// 2 via a stub, 3 BLX, 4 Thumb-2, 5 Thumb-2 BL, 6 Thumb only, 7 shared);
// settings (1 byte: bits 0-1 the branch kind, 2-3 the BX mode, 4 a TLS
// segment, 5 a GOT, 6 big-endian, 7 a local symbol); Tag_CPU_arch (bits
// 0-6; bit 7: S is from the GOT tables);
// S, P, A (sign-extended), SB, the TLS or GOT address (4 bytes each,
// little-endian); the TLS alignment power and the place's offset (1 byte
// each); then the section's bytes.  Seeds: cases of the relocation table
// of tests/fixtures/arm/relapply-cases.txt in this layout.
// Links: oxl oxl_arm_internals
#include <cstdint>
#include <vector>

#include "assertion_finding.h"
#include "elf32-arm-mapsyms.h"
#include "elf32-arm-relapply.h"

namespace {

uint32_t le32(const uint8_t *p)
{
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool init = [] {
    fuzz_findings::watch_assertions();
    return true;
  }();
  (void)init;
  constexpr size_t HEAD = 26;
  if (size < HEAD)
    return 0;
  const uint8_t flags = data[1], settings = data[2];
  elf32_arm_reloc_output out;
  out.use_blx = flags & 8;
  out.thumb2 = flags & 16;
  out.thumb2_bl = flags & 32;
  out.thumb_only = flags & 64;
  out.shared = flags & 128;
  out.v4bx_mode = settings >> 2 & 3;
  out.has_tls = settings & 16;
  out.has_got = settings & 32;
  out.cpu_arch = data[3] & 0x7f;
  out.tls_vma = out.got_vma = le32(data + 20);
  out.tls_alignment_power = data[24];

  elf32_arm_reloc r;
  r.type = data[0];
  r.rel = flags & 1;
  r.undefined_target = flags & 2;
  r.via_stub = flags & 4;
  r.from_got_tables = data[3] & 0x80;
  r.T = static_cast<arm_branch_type>(settings & 3);
  r.S = le32(data + 4);
  r.P = le32(data + 8);
  r.A = static_cast<int32_t>(le32(data + 12));
  r.SB = le32(data + 16);
  const oxl_size_type offset = data[25];

  std::vector<oxl_byte> bytes(data + HEAD, data + size);
  oxl_contents contents{bytes.data(), bytes.size(), (settings & 64) != 0};
  elf32_arm_apply_reloc(out, r, contents, offset);
  int64_t addend;
  elf32_arm_rel_addend(r.type, contents, offset, &addend);
  elf32_arm_tls_relax(out, r, (settings & 128) != 0, contents, offset);

  // The first bytes as a map of up to four entries.
  std::vector<elf32_arm_section_map> map;
  for (size_t i = 0; i + 1 < bytes.size() && map.size() < 4; i += 2)
    map.push_back({bytes[i], "atd"[bytes[i + 1] % 3]});
  elf32_arm_byteswap_code(map.data(), static_cast<unsigned int>(map.size()), contents);
  return 0;
}
