// The DWARF reader on a relocatable object whose debug sections refer to
// two code sections through relocations: only with the relocations applied
// by the throw-away link does each address name its own function.

#include "dwarf_fake.h"
#include "link_fake.h"

#include <map>

using namespace dwarf_fake;

namespace {

// Relocations of the fake sections, as a format would keep them.
std::map<const asection *, std::vector<reloc_entry>> &relocs()
{
  static std::map<const asection *, std::vector<reloc_entry>> r;
  return r;
}

long rel_upper_bound(oxl *, asection *sec)
{
  return static_cast<long>((relocs()[sec].size() + 1) * sizeof(void *));
}

long rel_canonicalize(oxl *, asection *sec, reloc_entry **out, asymbol **)
{
  std::vector<reloc_entry> &v = relocs()[sec];
  for (size_t i = 0; i < v.size(); i++)
    out[i] = &v[i];
  out[v.size()] = nullptr;
  return static_cast<long>(v.size());
}

// A field holding an address relative to a section: the section's own
// symbol plus the addend already in the field.
void rel_to(asection *in, oxl_size_type offset, asection *target)
{
  relocs()[in].push_back({&oxl_section_link(target)->symbol, offset, 0, &link_fake::howtos()[link_fake::R_ABS32]});
  in->flags |= OXL_SEC_RELOC;
}

enum : unsigned int {
  TAG_cu = 0x11,
  TAG_sub = 0x2e,
  AT_name = 0x03,
  AT_stmt = 0x10,
  AT_low = 0x11,
  AT_high = 0x12,
  F_addr = 0x01,
  F_data4 = 0x06,
  F_string = 0x08,
};

struct Result {
  bool found = false;
  std::string func;
  unsigned int line = 0;
};

Result lookup(Object &o, asection *sec, oxl_vma off)
{
  asymbol *no_symbols[] = {nullptr};
  Result r;
  const char *file = nullptr, *func = nullptr;
  r.found = _oxl_dwarf2_find_nearest_line(o.abfd, no_symbols, nullptr, sec, off, &file, &func, &r.line, nullptr,
                                          dwarf_debug_sections, 0, &o.dwarf2);
  r.func = func != nullptr ? func : "";
  return r;
}

TEST(RelocatedDwarf, EachSectionsFunctionsAndLines)
{
  for (bool apply : {true, false}) {
    relocs().clear();
    FakeTarget target;
    target.target.get_reloc_upper_bound = rel_upper_bound;
    target.target.canonicalize_reloc = rel_canonicalize;
    target.target.get_relocated_section_contents = oxl_generic_get_relocated_section_contents;
    Object o(new_handle(target, OXL_FILE_HAS_RELOC));
    asection *ta = o.add(".text.a", std::string(0x10, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0, 2);
    asection *tb = o.add(".text.b", std::string(0x10, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0, 2);

    // f at .text.a+0 and g at .text.b+4, each 8 bytes long; both low
    // addresses read 0 and 4 until relocated.
    std::string abbrev =
        abbrev_table({{1, TAG_cu, true, {{AT_name, F_string}, {AT_stmt, F_data4}}},
                      {2, TAG_sub, false, {{AT_name, F_string}, {AT_low, F_addr}, {AT_high, F_data4}}}});
    Bytes d;
    d.uleb(1).str("r.c").u32(0);
    d.uleb(2).str("f");
    size_t f_low = d.size();
    d.u32(0).u32(8);
    d.uleb(2).str("g");
    size_t g_low = d.size();
    d.u32(4).u32(8);
    d.uleb(0);
    const size_t unit_header = 11;

    // Rows: .text.a+0 line 3, .text.b+4 line 7.
    unsigned int reg = 1;
    Ops first;
    first.row(0, 3, &reg).set_address(8).end_sequence();
    reg = 1;
    Ops second;
    second.row(4, 7, &reg).set_address(0xc).end_sequence();
    std::string program = first.b.s + second.b.s;
    std::string line = line_program(4, {}, {{"r.c", 0}}, program);
    size_t program_start = line.size() - program.size();
    size_t first_addr = program_start + 3;  // after DW_LNE's 0, length, opcode
    size_t second_addr = program_start + first.b.size() + 3;
    size_t first_end = program_start + first.b.size() - 3 - 4;
    size_t second_end = line.size() - 3 - 4;

    asection *info = o.add(".debug_info", info_unit(4, 4, 0, d.s));
    o.add(".debug_abbrev", abbrev);
    asection *lines = o.add(".debug_line", line);
    if (apply) {
      rel_to(info, unit_header + f_low, ta);
      rel_to(info, unit_header + g_low, tb);
      rel_to(lines, first_addr, ta);
      rel_to(lines, first_end, ta);
      rel_to(lines, second_addr, tb);
      rel_to(lines, second_end, tb);
    }

    Result in_b = lookup(o, tb, 6);
    Result in_a = lookup(o, ta, 2);
    if (apply) {
      EXPECT_TRUE(in_b.found);
      EXPECT_EQ(in_b.func, "g");
      EXPECT_EQ(in_b.line, 7u);
      EXPECT_TRUE(in_a.found);
      EXPECT_EQ(in_a.func, "f");
      EXPECT_EQ(in_a.line, 3u);
    } else {
      // Unrelocated, g appears to lie in .text.a.
      EXPECT_NE(in_b.func, "g");
    }
    EXPECT_FALSE(o.abfd->is_linker_output);
    relocs().clear();
  }
}

}  // namespace
