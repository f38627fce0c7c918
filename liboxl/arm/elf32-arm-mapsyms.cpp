// Mapping symbols and code byte order of ARM sections (see
// elf32-arm-mapsyms.h).
//
// A map entry's kind holds from its address to the next entry's, the last
// to the section's end.  Inputs name the positions with local symbols
// "$a", "$t" and "$d" (optionally followed by "." and anything); BE8
// output swaps the code ranges back to little-endian when the section is
// written, as the code was relocated in big-endian order.

#include "elf32-arm-mapsyms.h"
#include "elf-write.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr unsigned int MAP_FREED = ~0u;

// The contents with their byte order for code: a BE8 link writes
// little-endian code into a big-endian image.
oxl_contents code_order(bool byteswap_code, oxl_contents contents)
{
  contents.big_endian = byteswap_code != contents.big_endian;
  return contents;
}

struct free_syms {
  void operator()(elf_internal_sym *p) const { free(p); }
};

}  // namespace

bool elf32_arm_section_map_add(asection *sec, char type, oxl_vma vma)
{
  elf32_arm_section_data *data = get_arm_elf_section_data(sec);
  if (data == nullptr || data->map_count == MAP_FREED)
    return false;
  if (data->map_count == data->map_size) {
    const unsigned int room = data->map_size == 0 ? 1 : data->map_size * 2;
    void *grown = room > data->map_size ? oxl_realloc2(data->map, room, sizeof(elf32_arm_section_map)) : nullptr;
    if (grown == nullptr) {
      free(data->map);
      data->map = nullptr;
      data->map_count = data->map_size = 0;
      return false;
    }
    data->map = static_cast<elf32_arm_section_map *>(grown);
    data->map_size = room;
  }
  data->map[data->map_count++] = {vma, type};
  return true;
}

int elf32_arm_compare_mapping(const void *a, const void *b)
{
  const auto *x = static_cast<const elf32_arm_section_map *>(a);
  const auto *y = static_cast<const elf32_arm_section_map *>(b);
  if (x->vma != y->vma)
    return x->vma < y->vma ? -1 : 1;
  return x->type < y->type ? -1 : x->type > y->type ? 1 : 0;
}

void oxl_elf32_arm_init_maps(oxl *abfd)
{
  if (abfd == nullptr || !is_arm_elf(abfd) || (abfd->flags & OXL_FILE_DYNAMIC) != 0)
    return;
  // Once every mapping symbol is in its section's map, each section the
  // symbols name keeps its map (or has it freed) for good: reading the
  // symbols again, as the final link does after the erratum scans, would
  // add nothing.
  if (elf32_arm_tdata(abfd)->maps_collected)
    return;
  elf_internal_shdr *hdr = &elf_tdata(abfd)->symtab_hdr;
  const size_t locals = hdr->sh_info;
  if (locals == 0)
    return;
  std::unique_ptr<elf_internal_sym, free_syms> syms(
      oxl_elf_get_elf_syms(abfd, hdr, locals, 0, nullptr, nullptr, nullptr));
  if (syms == nullptr)
    return;
  // The link may collect them early (for its erratum scans) and again at
  // the final link: a section that had its map when this call began keeps
  // it, so no position is entered twice.  That is asked when a section's
  // first mapping symbol is met: only those sections' data is looked at.
  enum : unsigned char { unknown, adding, kept };
  std::vector<unsigned char> state;  // by section index
  const asection *last = nullptr;
  bool last_adds = false;
  bool complete = true;
  for (size_t i = 0; i < locals; i++) {
    const elf_internal_sym &sym = syms.get()[i];
    if (ELF_ST_BIND(sym.st_info) != STB_LOCAL || sym.st_shndx == SHN_UNDEF)
      continue;
    const char *name = oxl_elf_string_from_elf_section(abfd, hdr->sh_link, static_cast<unsigned int>(sym.st_name));
    if (name == nullptr) {
      complete = false;  // reported: a later collection reports it again
      continue;
    }
    if (!oxl_is_arm_special_symbol_name(name, OXL_ARM_SPECIAL_SYM_TYPE_MAP))
      continue;
    asection *sec = oxl_section_from_elf_index(abfd, sym.st_shndx);
    if (sec == nullptr)
      continue;
    if (sec != last) {
      last = sec;
      last_adds = true;
      if (sec->index >= 0) {
        const auto at = static_cast<size_t>(sec->index);
        if (state.size() <= at)
          state.resize(at + 1, unknown);
        if (state[at] == unknown) {
          const elf32_arm_section_data *d = get_arm_elf_section_data(sec);
          state[at] = d != nullptr && d->map_count != 0 ? kept : adding;
        }
        last_adds = state[at] == adding;
      } else {
        complete = false;  // no state kept: a later collection adds again
      }
    }
    if (last_adds && !elf32_arm_section_map_add(sec, name[1], sym.st_value))
      complete = false;
  }
  elf32_arm_tdata(abfd)->maps_collected = complete;
}

namespace {

// The symbol table keeps the name's pointer.
constexpr const char *map_names[] = {"$a", "$t", "$d"};

bool write_map_sym(elf32_arm_map_output *out, const char *name, oxl_vma offset)
{
  elf_internal_sym sym{};
  sym.st_value = oxl_output_section(out->sec)->vma + oxl_output_offset(out->sec) + offset;
  sym.st_info = ELF_ST_INFO(STB_LOCAL, STT_NOTYPE);
  sym.st_shndx = out->sec_shndx;
  return out->func(out->finfo, name, &sym, out->sec, nullptr) == 1;
}

}  // namespace

bool elf32_arm_output_map_sym(elf32_arm_map_output *out, elf32_arm_map_kind kind, oxl_vma offset)
{
  const char *name = map_names[kind];
  elf32_arm_section_map_add(out->sec, name[1], offset);
  return write_map_sym(out, name, offset);
}

bool elf32_arm_output_data_map_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func)
{
  for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input) {
    if ((ibfd->flags & OXL_FILE_HAS_SYMS) == 0 || (ibfd->flags & OXL_FILE_LINKER_CREATED) != 0)
      continue;
    for (asection *sec = ibfd->sections; sec != nullptr; sec = sec->next) {
      asection *osec = oxl_output_section(sec);
      if (osec == nullptr || oxl_is_abs_section(osec) || (osec->flags & (OXL_SEC_ALLOC | OXL_SEC_CODE)) == 0 ||
          (sec->flags & (OXL_SEC_HAS_CONTENTS | OXL_SEC_LINKER_CREATED | OXL_SEC_EXCLUDE)) != OXL_SEC_HAS_CONTENTS ||
          sec->size == 0)
        continue;
      // A section whose mapping symbols were written has its map freed.
      const elf32_arm_section_data *data = get_arm_elf_section_data(sec);
      if (data == nullptr || data->map_count != 0)
        continue;
      const unsigned int shndx = _oxl_elf_section_from_oxl_section(output_oxl, osec);
      if (shndx == SHN_BAD)
        continue;
      // The input sections are written by now: the map would only be
      // freed unread.
      elf32_arm_map_output out{info, finfo, func, sec, shndx};
      if (!write_map_sym(&out, map_names[ARM_MAP_DATA], 0))
        return false;
    }
  }
  return true;
}

void elf32_arm_section_map_free(asection *sec)
{
  elf32_arm_section_data *data = get_arm_elf_section_data(sec);
  if (data == nullptr)
    return;
  free(data->map);
  data->map = nullptr;
  data->map_count = MAP_FREED;
  data->map_size = 0;
}

void elf32_arm_byteswap_code(elf32_arm_section_map *map, unsigned int count, oxl_contents contents)
{
  if (map == nullptr || count == 0 || count == MAP_FREED)
    return;
  qsort(map, count, sizeof *map, elf32_arm_compare_mapping);
  oxl_size_type ptr = map[0].vma;
  for (unsigned int i = 0; i < count; i++) {
    oxl_size_type end = i + 1 < count ? map[i + 1].vma : contents.size;
    if (end > contents.size)
      end = contents.size;
    const unsigned int unit = map[i].type == 'a' ? 4 : map[i].type == 't' ? 2 : 0;
    for (; unit != 0 && ptr <= end && end - ptr >= unit; ptr += unit) {
      uint64_t v;
      contents.get(ptr, unit, &v);
      oxl_contents other = contents;
      other.big_endian = !contents.big_endian;
      other.put(ptr, unit, v);
    }
    if (end > ptr)
      ptr = end;
  }
}

bool put_arm_insn(bool byteswap_code, oxl_contents contents, oxl_size_type offset, uint32_t insn)
{
  return code_order(byteswap_code, contents).put(offset, 4, insn);
}

bool put_thumb_insn(bool byteswap_code, oxl_contents contents, oxl_size_type offset, uint32_t insn)
{
  return code_order(byteswap_code, contents).put(offset, 2, insn & 0xffff);
}

bool put_thumb2_insn(bool byteswap_code, oxl_contents contents, oxl_size_type offset, uint32_t insn)
{
  oxl_contents code = code_order(byteswap_code, contents);
  if (!code.holds(offset, 4))
    return false;
  return code.put(offset, 2, insn >> 16) && code.put(offset + 2, 2, insn & 0xffff);
}
