// Section merging on arbitrary contents: pools of up to four sections of
// one kind, offsets into them mapped (the fake relocations), symbols
// moved, and the merged bytes written.
//
// Input: one byte of settings (bit 0: strings; bits 1-2: entry size 1, 2,
// 4 or 3; bits 3-4: alignment 1, 2, 4 or 8; bits 5-6: sections - 1), one
// byte n, then n records of 3 bytes (section, 1 byte; offset, 2 bytes),
// then the contents, split evenly between the sections.
// Seeds: hand-made frames and pools, and the inputs of two ten-minute
// runs that added the most coverage.
// Links: oxl oxl_elflink_internals oxl_arm_internals trove
#include "elflink-merge.h"
#include "link_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2 || size > 1 << 16)
    return 0;
  const uint8_t settings = data[0];
  const size_t n = data[1];
  if (size < 2 + 3 * n)
    return 0;
  static const uint32_t entsizes[] = {1, 2, 4, 3};
  const bool strings = (settings & 1) != 0;
  const uint32_t entsize = entsizes[(settings >> 1) & 3];
  const uint32_t align = 1u << ((settings >> 3) & 3);
  const size_t nsec = ((settings >> 5) & 3) + 1;
  const uint8_t *contents = data + 2 + 3 * n;
  const size_t csize = size - 2 - 3 * n;

  link_harness::Link link(output_pde);
  if (!link.ok)
    return 0;
  asection *osec =
      oxl_make_section_with_flags(link.out, ".rodata", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
  if (osec == nullptr)
    return 0;
  std::vector<asection *> inputs;
  const size_t part = csize / nsec;
  for (size_t i = 0; i < nsec; i++) {
    korvel_test::ElfObject o;
    const size_t len = i + 1 == nsec ? csize - part * i : part;
    const int s = o.add_section(".rodata.m", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | (strings ? SHF_STRINGS : 0),
                                std::string(reinterpret_cast<const char *>(contents + part * i), len), align, entsize);
    o.add_symbol("sym" + std::to_string(i), s, static_cast<uint32_t>(len / 2), 1, STT_OBJECT);
    oxl *abfd = link.add(o.build());
    if (abfd == nullptr)
      return 0;
    asection *sec = oxl_get_section_by_name(abfd, ".rodata.m");
    if (sec == nullptr)
      return 0;
    oxl_section_link(sec)->output_section = osec;
    inputs.push_back(sec);
  }
  if (!_oxl_elf_merge_sections(link.out, &link.info))
    return 0;
  elf_link_hash_traverse(link.htab(), _oxl_elf_link_sec_merge_syms, link.out);
  for (size_t i = 0; i < n; i++) {
    const uint8_t *r = data + 2 + 3 * i;
    asection *sec = inputs[r[0] % inputs.size()];
    elf_section_link_data *esd = elf_section_link(sec);
    if (esd->sec_info == nullptr)
      continue;
    const oxl_vma off = static_cast<oxl_vma>(r[1] | r[2] << 8) % (oxl_section_rawsize(sec) + 2);
    _oxl_merged_section_offset(link.out, &sec, esd->sec_info, off);
  }

  // Written into the output section's buffer, as for a compressed output.
  oxl_size_type total = 0;
  for (asection *sec : inputs) {
    oxl_section_link(sec)->output_offset = total;
    total += sec->size;
  }
  osec->size = total;
  std::string out(total, '\0');
  osec->contents = reinterpret_cast<oxl_byte *>(out.data());
  osec->flags |= OXL_SEC_ELF_COMPRESS;
  elf_section_data_of(osec)->this_hdr.sh_offset = static_cast<file_ptr>(-1);
  for (asection *sec : inputs)
    if (elf_section_link(sec)->sec_info != nullptr)
      _oxl_write_merged_section(link.out, sec, elf_section_link(sec)->sec_info);
  osec->contents = nullptr;
  return 0;
}
