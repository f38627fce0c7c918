// The relocation engine on arbitrary relocations of a relocatable
// object's debug section, applied by the throw-away link, and the field
// routines on the same howtos.
//
// Input: one byte of settings (bit 0: big-endian), one byte n, then n
// records of 12 bytes (howto flags: size code in bits 0-2 (6 and 7 are
// taken as 5), overflow rule in bits 3-4, pc-relative, partial in-place,
// negate; bit size; right shift; bit position; the symbol (a selector);
// the field mask (3 bytes, low bits); the offset (2 bytes); the addend
// (2 bytes)), then the section's bytes.
// Links: oxl oxl_elf
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "memory_object.h"
#include "oxl-link.h"

using namespace memory_object;

namespace {

std::map<const asection *, std::vector<reloc_entry>> relocs;

long rel_upper_bound(oxl *, asection *sec)
{
  return static_cast<long>((relocs[sec].size() + 1) * sizeof(void *));
}

long rel_canonicalize(oxl *, asection *sec, reloc_entry **out, asymbol **)
{
  std::vector<reloc_entry> &v = relocs[sec];
  for (size_t i = 0; i < v.size(); i++)
    out[i] = &v[i];
  out[v.size()] = nullptr;
  return static_cast<long>(v.size());
}

void quiet(const char *, va_list) {}
void quiet_assert(const char *, const char *, const char *, int) {}

Target *make_target(bool big)
{
  auto *t = new Target(big);
  t->target.get_reloc_upper_bound = rel_upper_bound;
  t->target.canonicalize_reloc = rel_canonicalize;
  t->target.get_relocated_section_contents = oxl_generic_get_relocated_section_contents;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  oxl_set_error_handler(quiet);
  oxl_set_assert_handler(quiet_assert);
  static Target *le = make_target(false);
  static Target *be = make_target(true);
  const bool big = (data[0] & 1) != 0;
  size_t n = data[1];
  if (n * 12 > size - 2)
    n = (size - 2) / 12;
  const uint8_t *rec = data + 2;
  const uint8_t *bytes = rec + n * 12;
  std::string contents(reinterpret_cast<const char *>(bytes), size - 2 - n * 12);

  relocs.clear();
  std::vector<reloc_howto> howtos(n);
  {
    Object o(big ? *be : *le, OXL_FILE_HAS_RELOC);
    asection *text = o.add(".text", std::string(0x40, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0, 2);
    asection *gone = o.add(".gone", std::string(8, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0, 2);
    oxl_section_link(gone)->output_section = oxl_abs_section_ptr;
    asection *info = o.add(".debug_ranges", contents);
    auto *undef = static_cast<asymbol *>(oxl_zalloc(o.abfd, sizeof(asymbol)));
    undef->name = "u";
    undef->section = oxl_und_section_ptr;
    undef->flags = OXL_SYM_GLOBAL;
    asymbol *table[] = {undef, nullptr};
    asymbol **choices[] = {&oxl_section_link(text)->symbol, &oxl_section_link(gone)->symbol,
                           &oxl_section_link(oxl_abs_section_ptr)->symbol, &table[0], nullptr};

    for (size_t i = 0; i < n; i++) {
      const uint8_t *r = rec + i * 12;
      reloc_howto &h = howtos[i];
      h.size = (r[0] & 7) > 5 ? 5 : (r[0] & 7);
      h.complain_on_overflow = (r[0] >> 3) & 3;
      h.pc_relative = (r[0] >> 5) & 1;
      h.partial_inplace = (r[0] >> 6) & 1;
      h.negate = (r[0] >> 7) & 1;
      h.pcrel_offset = h.pc_relative;
      h.bitsize = r[1] & 127;
      h.rightshift = r[2] & 63;
      h.bitpos = r[3] & 63;
      h.src_mask = h.dst_mask = r[5] | (r[6] << 8) | (static_cast<uint64_t>(r[7]) << 16);
      h.name = "fuzz";
      oxl_vma offset = r[8] | (r[9] << 8);
      oxl_vma addend = static_cast<oxl_vma>(static_cast<int16_t>(r[10] | (r[11] << 8)));
      relocs[info].push_back({choices[r[4] % 5], offset, addend, &h});
      info->flags |= OXL_SEC_RELOC;
    }

    std::vector<oxl_byte> buf(contents.size() + 1);
    oxl_simple_get_relocated_section_contents(o.abfd, info, buf.data(), table);
    oxl_byte *made = oxl_simple_get_relocated_section_contents(o.abfd, info, nullptr, table);
    free(made);

    // The field routines on the same howtos, over the section's bytes.
    for (size_t i = 0; i < n; i++) {
      reloc_entry e = relocs[info][i];
      e.howto = &howtos[i];
      if (e.sym_ptr_ptr == nullptr)
        continue;
      char *msg = nullptr;
      oxl_section_link(text)->output_section = text;
      oxl_perform_relocation(o.abfd, &e, buf.data(), info, nullptr, &msg);
      oxl_install_relocation(o.abfd, &e, buf.data(), 0, info, &msg);
      _oxl_final_link_relocate(&howtos[i], o.abfd, info, buf.data(), e.address, 0x1234, e.addend);
      _oxl_clear_contents(&howtos[i], o.abfd, info, buf.data(), e.address);
      oxl_section_link(text)->output_section = nullptr;
    }
  }
  relocs.clear();
  return 0;
}
