// Exception-frame editing on arbitrary .eh_frame contents with arbitrary
// relocations: parsing, the removal and merging pass, offsets, symbol
// moves, the writer and the search table, in a plain and a shared link.
//
// Input: one byte of settings (bit 0: shared output; bit 1: the second
// code section is discarded; bit 2: a second object with the same
// frames), one byte n, then n records of 3 bytes (offset, 2 bytes; the
// relocation: bit 0 absolute or pc-relative, bits 1-2 the code section or
// none), then the .eh_frame contents.
// Seeds: hand-made frames and pools, and the inputs of two ten-minute
// runs that added the most coverage.
// Links: oxl oxl_elflink_internals oxl_arm_internals trove
#include "elflink-ehframe.h"
#include "elflink-gc.h"
#include "link_harness.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Reloc {
  uint32_t offset;
  uint8_t kind;
};

std::string object(const std::string &frames, const std::vector<Reloc> &relocs)
{
  korvel_test::ElfObject o;
  int code[2];
  for (int i = 0; i < 2; i++) {
    code[i] = o.add_section(i == 0 ? ".text.a" : ".text.b", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                            std::string(16, '\0'), 4);
    o.add_symbol(i == 0 ? "a" : "b", code[i], 0, 1, STT_FUNC, 16);
  }
  const int eh = o.add_section(".eh_frame", SHT_PROGBITS, SHF_ALLOC, frames, 4);
  const int syms[2] = {o.section_symbol(code[0]), o.section_symbol(code[1])};
  for (const Reloc &r : relocs) {
    const int which = (r.kind >> 1) & 3;
    o.reloc(eh, r.offset, which < 2 ? syms[which] : -1, (r.kind & 1) != 0 ? 3 : 2);
  }
  return o.build();
}

void edit(link_harness::Link &link, oxl *abfd, asection *osec, oxl_size_type *used, std::vector<asection *> &edited)
{
  asection *sec = oxl_get_section_by_name(abfd, ".eh_frame");
  if (sec == nullptr)
    return;
  oxl_section_link(sec)->output_section = osec;
  elf_reloc_cookie cookie;
  if (!init_reloc_cookie_for_section(&cookie, &link.info, sec))
    return;
  _oxl_elf_parse_eh_frame(abfd, &link.info, sec, &cookie);
  _oxl_elf_discard_section_eh_frame(abfd, &link.info, sec, oxl_elf_reloc_symbol_deleted_p, &cookie);
  fini_reloc_cookie_for_section(&cookie, sec);
  for (oxl_vma off = 0; off < sec->size + 8; off += 3)
    _oxl_elf_eh_frame_section_offset(link.out, &link.info, sec, off);
  oxl_section_link(sec)->output_offset = *used;
  *used += sec->size;
  edited.push_back(sec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2 || size > 1 << 16)
    return 0;
  const uint8_t settings = data[0];
  const size_t n = data[1];
  if (size < 2 + 3 * n)
    return 0;
  std::vector<Reloc> relocs;
  for (size_t i = 0; i < n; i++) {
    const uint8_t *r = data + 2 + 3 * i;
    relocs.push_back({static_cast<uint32_t>(r[0] | r[1] << 8), r[2]});
  }
  const std::string frames(reinterpret_cast<const char *>(data + 2 + 3 * n), size - 2 - 3 * n);
  std::sort(relocs.begin(), relocs.end(), [](const Reloc &a, const Reloc &b) { return a.offset < b.offset; });
  relocs.erase(
      std::remove_if(relocs.begin(), relocs.end(), [&](const Reloc &r) { return r.offset + 4 > frames.size(); }),
      relocs.end());

  link_harness::Link link((settings & 1) != 0 ? output_dll : output_pde);
  if (!link.ok)
    return 0;
  asection *text = oxl_make_section_with_flags(link.out, ".text", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
  asection *osec =
      oxl_make_section_with_flags(link.out, ".eh_frame", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
  asection *hdr =
      oxl_make_section_with_flags(link.out, ".eh_frame_hdr", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
  if (text == nullptr || osec == nullptr || hdr == nullptr)
    return 0;
  text->vma = 0x8000;
  osec->vma = 0x10000;
  hdr->vma = 0x20000;
  oxl_section_link(hdr)->output_section = hdr;
  link.htab()->eh_info.u.dwarf.table = true;
  link.htab()->eh_info.hdr_sec = hdr;
  link.info.eh_frame_hdr_type = 1;

  const std::string image = object(frames, relocs);
  std::vector<asection *> edited;
  oxl_size_type used = 0, text_used = 0;
  for (int copy = 0; copy < ((settings & 4) != 0 ? 2 : 1); copy++) {
    oxl *abfd = link.add(image);
    if (abfd == nullptr)
      return 0;
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if (strncmp(s->name, ".text.", 6) == 0) {
        oxl_section_link_data *l = oxl_section_link(s);
        l->output_section = (settings & 2) != 0 && strcmp(s->name, ".text.b") == 0 ? oxl_abs_section_ptr : text;
        l->output_offset = text_used;
        text_used += s->size;
      }
    edit(link, abfd, osec, &used, edited);
  }
  elf_link_hash_traverse(link.htab(), _oxl_elf_adjust_eh_frame_global_symbol, nullptr);

  osec->size = used;
  std::string out(used, '\0');
  osec->contents = reinterpret_cast<oxl_byte *>(out.data());
  for (asection *sec : edited) {
    oxl_byte *raw = nullptr;
    if (!oxl_malloc_and_get_section(sec->owner, sec, &raw))
      continue;
    const oxl_size_type rawsize = oxl_section_rawsize(sec);
    std::string buf(reinterpret_cast<char *>(raw), rawsize != 0 ? rawsize : sec->size);
    free(raw);
    buf.resize(std::max(rawsize, sec->size), '\0');
    _oxl_elf_write_section_eh_frame(link.out, &link.info, sec, reinterpret_cast<oxl_byte *>(buf.data()));
  }
  osec->contents = nullptr;
  if (_oxl_elf_discard_section_eh_frame_hdr(link.out, &link.info)) {
    std::string hbytes(hdr->size, '\0');
    hdr->contents = reinterpret_cast<oxl_byte *>(hbytes.data());
    _oxl_elf_write_section_eh_frame_hdr(link.out, &link.info);
    hdr->contents = nullptr;
  }
  return 0;
}
