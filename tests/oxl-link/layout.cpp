// The fixed layout of an ARM Linux executable or shared object.
//
// Input sections go to output sections by name, in the order of the table
// below; a section no row names keeps its own name and lands after the
// last row of its kind (code, read-only data, data, zero-filled, not
// allocated).  Executables start at 0x10000, shared objects and
// position-independent executables at 0; the program headers share the
// first segment.  The writable sections start a new page, at the address
// whose offset in the page continues the file (so the file needs no gap),
// and the read-only-after-relocation sections (.data.rel.ro to .got) end
// on a common page boundary.

#include "oxl-link.h"

#include "elf32-arm-linker.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

namespace oxl_link {

namespace {

struct row {
  const char *output;
  const char *inputs;  // names separated by blanks; a trailing "*" is a prefix
  section_kind k;
  bool linker_only;  // only sections the link made itself
};

// clang-format off
constexpr row rows[] = {
    {".interp", ".interp", K_RO_HEAD, false},
    {".note.zun.build-id", ".note.zun.build-id", K_RO_HEAD, false},
    {".hash", ".hash", K_RO_HEAD, true},
    {".zun.hash", ".zun.hash", K_RO_HEAD, true},
    {".dynsym", ".dynsym", K_RO_HEAD, true},
    {".dynstr", ".dynstr", K_RO_HEAD, true},
    {".zun.version", ".zun.version", K_RO_HEAD, true},
    {".zun.version_d", ".zun.version_d", K_RO_HEAD, true},
    {".zun.version_r", ".zun.version_r", K_RO_HEAD, true},
    {".rel.dyn", ".rel.*", K_RO_HEAD, true},
    {".rela.dyn", ".rela.*", K_RO_HEAD, true},
    {".rel.plt", ".rel.plt .rel.iplt", K_RO_HEAD, true},
    {".rela.plt", ".rela.plt .rela.iplt", K_RO_HEAD, true},
    {".zun.sgstubs", ".zun.sgstubs", K_CODE, false},
    {".init", ".init", K_CODE, false},
    {".plt", ".plt .iplt", K_CODE, false},
    {".text", ".text.unlikely .text.unlikely.* .text.hot .text.hot.* .text .text.* .stub .glue_7 .glue_7t "
              ".vfp11_veneer .v4_bx", K_CODE, false},
    {".fini", ".fini", K_CODE, false},
    {".rodata", ".rodata .rodata.* .rodata1", K_RODATA, false},
    {".ARM.extab", ".ARM.extab .ARM.extab.*", K_RODATA, false},
    {".ARM.exidx", ".ARM.exidx .ARM.exidx.*", K_RODATA, false},
    {".eh_frame_hdr", ".eh_frame_hdr", K_RODATA, false},
    {".eh_frame", ".eh_frame", K_RODATA, false},
    {".tdata", ".tdata .tdata.*", K_TLS, false},
    {".tbss", ".tbss .tbss.* .tcommon", K_TLS, false},
    {".preinit_array", ".preinit_array .preinit_array.*", K_RELRO, false},
    {".init_array", ".init_array .init_array.*", K_RELRO, false},
    {".fini_array", ".fini_array .fini_array.*", K_RELRO, false},
    {".data.rel.ro", ".data.rel.ro.local .data.rel.ro.local.* .data.rel.ro .data.rel.ro.*", K_RELRO, false},
    {".dynamic", ".dynamic", K_RELRO, true},
    {".got", ".got", K_RELRO, false},
    {".got.plt", ".got.plt .igot.plt", K_DATA, false},
    {".data", ".data .data.* .data1", K_DATA, false},
    {".bss", ".dynbss .bss .bss.* COMMON", K_BSS, false},
};
// clang-format on

bool name_matches(const char *pattern_list, const char *name)
{
  const char *p = pattern_list;
  const size_t n = strlen(name);
  while (*p != '\0') {
    while (*p == ' ')
      ++p;
    const char *e = p;
    while (*e != '\0' && *e != ' ')
      ++e;
    const size_t len = static_cast<size_t>(e - p);
    if (len != 0) {
      if (p[len - 1] == '*') {
        if (n >= len - 1 && strncmp(p, name, len - 1) == 0)
          return true;
      } else if (len == n && strncmp(p, name, len) == 0) {
        return true;
      }
    }
    p = e;
  }
  return false;
}

int row_of_name(const char *output)
{
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
    if (strcmp(rows[i].output, output) == 0)
      return static_cast<int>(i);
  return -1;
}

// Where an input section goes: a row, or -1 for an orphan of this kind.
// IFUNC relocations of a dynamic link are read by the dynamic linker with
// the other data relocations, so .rel.iplt joins .rel.dyn there; a static
// program applies them itself, from .rel.plt.
int row_of(const asection *s, bool linker_made, bool iplt_relocs_in_dyn)
{
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    if (rows[i].linker_only && !linker_made)
      continue;
    // .rel.plt has a row of its own before the catch-all .rel.* one.
    if (strcmp(rows[i].output, ".rel.dyn") == 0 &&
        (strcmp(s->name, ".rel.plt") == 0 || (strcmp(s->name, ".rel.iplt") == 0 && !iplt_relocs_in_dyn)))
      continue;
    if (strcmp(rows[i].output, ".rela.dyn") == 0 &&
        (strcmp(s->name, ".rela.plt") == 0 || (strcmp(s->name, ".rela.iplt") == 0 && !iplt_relocs_in_dyn)))
      continue;
    // VxWorks' unloaded copy of the PLT relocations stays out of the
    // loaded ones.
    if (rows[i].linker_only && strstr(s->name, ".plt.unloaded") != nullptr)
      continue;
    if (name_matches(rows[i].inputs, s->name))
      return static_cast<int>(i);
  }
  return -1;
}

section_kind orphan_kind(const asection *s)
{
  if ((s->flags & OXL_SEC_ALLOC) == 0)
    return K_NONALLOC;
  if ((s->flags & OXL_SEC_THREAD_LOCAL) != 0)
    return K_TLS;
  if ((s->flags & OXL_SEC_CODE) != 0)
    return K_CODE;
  if ((s->flags & OXL_SEC_READONLY) != 0)
    return K_RODATA;
  if ((s->flags & OXL_SEC_LOAD) == 0)
    return K_BSS;
  return K_DATA;
}

// Sections that never reach the output; group sections only reach one
// that keeps its groups.
bool dropped(const asection *s, bool keep_groups)
{
  if ((s->flags & OXL_SEC_EXCLUDE) != 0 || ((s->flags & OXL_SEC_GROUP) != 0 && !keep_groups))
    return true;
  if (oxl_output_section(s) != nullptr && oxl_is_abs_section(oxl_output_section(s)))
    return true;
  // Each name below starts ".n", ".z" or ".s": most sections pass at once.
  const char second = s->name[0] == '.' ? s->name[1] : '\0';
  if (second != 'n' && second != 'z' && second != 's')
    return false;
  if (strcmp(s->name, ".note.ZUN-stack") == 0 || strncmp(s->name, ".zun.warning.", 13) == 0)
    return true;
  // The linker makes these whole itself.
  return strcmp(s->name, ".symtab") == 0 || strcmp(s->name, ".strtab") == 0 || strcmp(s->name, ".shstrtab") == 0;
}

// The group section a section stands with in an output that keeps its
// groups: its own, for a group section; none in an output that resolves
// them.
const asection *kept_group_of(const asection *s, const oxl_link_info *info)
{
  if (info->resolve_section_groups || !is_elf_handle(s->owner) || s->section_data == nullptr)
    return nullptr;
  if ((s->flags & OXL_SEC_GROUP) != 0)
    return s;
  return elf_group_name(s) != nullptr ? elf_section_link_peek(s)->sec_group : nullptr;
}

// ARMv8-M secure code gets ".zun.sgstubs" for its secure-gateway veneers,
// first among the code so that its address stays from link to link:
// when the link asks for a secure-gateway import library or defines an
// entry function's special "__acle_se_" symbol.
bool wants_sgstubs(oxl_link_info *info, const options &opts)
{
  if (opts.relocatable)
    return false;
  if (opts.cmse_implib || !opts.in_implib.empty())
    return true;
  bool found = false;
  oxl_link_hash_traverse(
      info->link_hash,
      [](oxl_link_hash_entry *h, void *p) {
        // Most names fail on their first character, without a call.
        if ((h->state == LINK_HASH_DEFINED || h->state == LINK_HASH_DEFWEAK) && h->root.string[0] == '_' &&
            strncmp(h->root.string, "__acle_se_", 10) == 0)
          *static_cast<bool *>(p) = true;
        return !*static_cast<bool *>(p);
      },
      &found);
  return found;
}

}  // namespace

bool map_sections(link_record &lr)
{
  oxl *output = lr.output;
  oxl_link_info *info = &lr.info;
  const options &opts = lr.opts;
  std::vector<output_slot> &slots = lr.slots;
  slots.clear();
  std::map<std::string, size_t> by_name;
  // The slot of each input name met so far, for sections the link made
  // and for the others: inputs share a few names, and each name's place
  // is found once.
  std::unordered_map<std::string_view, size_t> slot_of_name[2];
  int orphans = 0;
  const bool iplt_relocs_in_dyn = is_elf_hash_table(info->link_hash) && elf_hash_table(info)->dynamic_sections_created;

  for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input) {
    if ((ibfd->flags & OXL_FILE_DYNAMIC) != 0)
      continue;
    for (asection *s = ibfd->sections; s != nullptr; s = s->next) {
      if (dropped(s, !info->resolve_section_groups)) {
        // Collected sections are discarded, like duplicate groups.
        if ((s->flags & OXL_SEC_EXCLUDE) != 0 && oxl_output_section(s) == nullptr)
          oxl_section_link(s)->output_section = oxl_abs_section_ptr;
        continue;
      }
      const bool linker_made = (s->flags & OXL_SEC_LINKER_CREATED) != 0;
      if (opts.relocatable) {
        // A relocatable output keeps its inputs' section names.  A group
        // kept as one keeps its own output sections: its group section and
        // its members go with no other input.
        std::string key = s->name;
        if (const asection *g = kept_group_of(s, info); g != nullptr)
          key += '\0' + std::to_string(reinterpret_cast<uintptr_t>(g));
        auto it = by_name.find(key);
        if (it == by_name.end()) {
          it = by_name.emplace(key, slots.size()).first;
          slots.push_back({s->name, orphan_kind(s), static_cast<int>(slots.size()), nullptr, {}});
        }
        slots[it->second].inputs.push_back(s);
        continue;
      }
      auto &known = slot_of_name[linker_made ? 1 : 0];
      if (const auto seen = known.find(s->name); seen != known.end()) {
        slots[seen->second].inputs.push_back(s);
        continue;
      }
      const int r = row_of(s, linker_made, iplt_relocs_in_dyn);
      std::string name;
      section_kind k;
      int order;
      if (r >= 0) {
        name = rows[r].output;
        k = rows[r].k;
        order = r;
      } else {
        name = s->name;
        k = orphan_kind(s);
        order = 0;
      }
      auto it = by_name.find(name);
      if (it == by_name.end()) {
        if (r < 0) {
          // An orphan goes after the last row of its kind.
          int last = -1;
          for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
            if (rows[i].k == k)
              last = static_cast<int>(i);
          order = (last < 0 ? static_cast<int>(sizeof rows / sizeof rows[0]) : last) * 1000 + 1 + orphans++;
        } else {
          order = r * 1000;
        }
        it = by_name.emplace(name, slots.size()).first;
        slots.push_back({name, k, order, nullptr, {}});
      }
      known.emplace(s->name, it->second);
      slots[it->second].inputs.push_back(s);
    }
  }

  if (wants_sgstubs(info, opts) && by_name.find(".zun.sgstubs") == by_name.end()) {
    const int r = row_of_name(".zun.sgstubs");
    slots.push_back({".zun.sgstubs", K_CODE, r * 1000, nullptr, {}});
  }

  std::stable_sort(slots.begin(), slots.end(), [](const output_slot &a, const output_slot &b) {
    if (a.k == K_NONALLOC || b.k == K_NONALLOC)
      return (a.k != K_NONALLOC) && (b.k == K_NONALLOC);
    return a.order < b.order;
  });

  for (output_slot &sl : slots) {
    flagword flags = 0;
    for (asection *s : sl.inputs)
      flags |= s->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_READONLY | OXL_SEC_CODE | OXL_SEC_DATA |
                           OXL_SEC_HAS_CONTENTS | OXL_SEC_THREAD_LOCAL | OXL_SEC_DEBUGGING);
    // A kept group section, and whether it is a COMDAT one.
    if (sl.inputs.size() == 1 && (sl.inputs[0]->flags & OXL_SEC_GROUP) != 0)
      flags |= sl.inputs[0]->flags & (OXL_SEC_GROUP | OXL_SEC_LINK_ONCE);
    // Read-only only when every input is.
    for (asection *s : sl.inputs)
      if ((s->flags & OXL_SEC_READONLY) == 0)
        flags &= ~OXL_SEC_READONLY;
    // The copy of the name must live as long as the output.
    auto *name = static_cast<char *>(oxl_alloc(output, sl.name.size() + 1));
    if (name == nullptr)
      return false;
    memcpy(name, sl.name.c_str(), sl.name.size() + 1);
    // Sections of kept groups may share a name with others.
    asection *osec = opts.relocatable ? oxl_make_section_anyway_with_flags(output, name, flags)
                                      : oxl_make_section_with_flags(output, name, flags);
    if (osec == nullptr) {
      error("cannot make output section %s: %s", name, oxl_errmsg(oxl_get_error()));
      return false;
    }
    oxl_section_link(osec)->output_section = osec;
    oxl_section_link(osec)->output_offset = 0;
    // A section made with its flags misses the ELF type of its well-known
    // name (.dynsym, .rel.dyn, .dynamic ...), which the dynamic linker's
    // readers go by.
    if (is_elf_handle(output) && elf_section_data_of(osec)->this_hdr.sh_type == SHT_NULL)
      if (const elf_special_section *ss = get_elf_backend_data(output)->get_sec_type_attr(output, osec))
        elf_section_data_of(osec)->this_hdr.sh_type = ss->type;
    if (!sl.inputs.empty() && is_elf_handle(sl.inputs[0]->owner) && elf_section_data_of(sl.inputs[0]) != nullptr) {
      // The ELF type of the inputs, for sections the name table does not
      // know (notes, attributes, unwind tables).
      elf_internal_shdr &ohdr = elf_section_data_of(osec)->this_hdr;
      const elf_internal_shdr &ihdr = elf_section_data_of(sl.inputs[0])->this_hdr;
      if (ohdr.sh_type == SHT_NULL || ohdr.sh_type == SHT_PROGBITS)
        if (ihdr.sh_type != SHT_NULL && ihdr.sh_type != SHT_PROGBITS && ihdr.sh_type != SHT_NOBITS &&
            (sl.inputs[0]->flags & OXL_SEC_LINKER_CREATED) == 0)
          ohdr.sh_type = ihdr.sh_type;
    }
    for (asection *s : sl.inputs) {
      oxl_section_link(s)->output_section = osec;
      osec->linker_has_input = 1;
    }
    // A relocatable output takes the ELF data of each section from its
    // first input: the group of a kept group's member among it.
    if (opts.relocatable && !sl.inputs.empty() &&
        !output->target->init_private_section_data(sl.inputs[0]->owner, sl.inputs[0], output, osec, info)) {
      error("cannot make output section %s: %s", name, oxl_errmsg(oxl_get_error()));
      return false;
    }
    if (sl.name == ".zun.sgstubs" && !opts.relocatable) {
      // The veneers' section, made during stub sizing, is 32-byte aligned:
      // aligned from the start, the output section does not move then.
      if (sl.inputs.empty())
        osec->flags = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_READONLY | OXL_SEC_CODE | OXL_SEC_HAS_CONTENTS;
      osec->alignment_power = std::max(osec->alignment_power, 5u);
    }
    sl.osec = osec;
  }
  return true;
}

bool drop_unused_sections(link_record &lr)
{
  oxl *output = lr.output;
  oxl_link_info *info = &lr.info;
  elf_link_hash_table *htab = is_elf_hash_table(info->link_hash) ? elf_hash_table(info) : nullptr;
  // The dynamic tables are sized after this; whatever else the link made
  // and left empty, and what sizing excluded, stays out.
  static const char *const sized_later[] = {".dynsym", ".dynstr", ".dynamic", ".hash", ".zun.hash", ".zun.version"};
  auto unused = [&](const asection *s) {
    if ((s->flags & OXL_SEC_EXCLUDE) != 0)
      return true;
    if ((s->flags & OXL_SEC_LINKER_CREATED) == 0 || s->size != 0 || htab == nullptr || s->owner != htab->dynobj)
      return false;
    for (const char *n : sized_later)
      if (strcmp(s->name, n) == 0)
        return false;
    return true;
  };
  std::vector<output_slot> kept;
  for (output_slot &sl : lr.slots) {
    std::vector<asection *> inputs;
    for (asection *s : sl.inputs) {
      if (unused(s))
        oxl_section_link(s)->output_section = oxl_abs_section_ptr;
      else
        inputs.push_back(s);
    }
    if (inputs.empty() && !sl.inputs.empty()) {
      // Out of the output's section list; the name stays known.
      asection *osec = sl.osec;
      osec->linker_has_input = 0;
      osec->flags |= OXL_SEC_EXCLUDE;
      if (osec->prev != nullptr)
        osec->prev->next = osec->next;
      else
        output->sections = osec->next;
      if (osec->next != nullptr)
        osec->next->prev = osec->prev;
      else
        output->section_last = osec->prev;
      --output->section_count;
      continue;
    }
    // ARM execute-only code (purecode) only when every input that is
    // left is: the glue sections the link did not need are gone by now.
    bool purecode = !inputs.empty();
    for (const asection *s : inputs)
      purecode = purecode && (s->flags & OXL_SEC_ELF_PURECODE) != 0 && is_elf_handle(s->owner) &&
                 elf_tdata(s->owner)->object_id == ARM_ELF_DATA;
    if (purecode)
      sl.osec->flags |= OXL_SEC_ELF_PURECODE;
    sl.inputs = std::move(inputs);
    kept.push_back(std::move(sl));
  }
  lr.slots = std::move(kept);
  return true;
}

namespace {

oxl_vma align_up(oxl_vma v, unsigned int power)
{
  const oxl_vma a = oxl_vma{1} << power;
  return (v + a - 1) & ~(a - 1);
}

// Sizes one output section from its inputs and gives it link orders.
bool size_output_section(oxl *output, output_slot &sl)
{
  oxl_vma off = 0;
  unsigned int power = 0;
  for (asection *s : sl.inputs) {
    off = align_up(off, s->alignment_power);
    oxl_section_link(s)->output_offset = off;
    off += s->size;
    power = std::max(power, s->alignment_power);
  }
  sl.osec->size = off;
  sl.osec->alignment_power = std::max(sl.osec->alignment_power, power);
  // The link orders are made once (again when a section joined the map);
  // the sizes and offsets they carry are set again with every sizing.
  if (oxl_section_link(sl.osec)->map_head.link_order == nullptr) {
    for (asection *s : sl.inputs) {
      oxl_link_order *lo = oxl_new_link_order(output, sl.osec);
      if (lo == nullptr)
        return false;
      lo->type = LINK_ORDER_INDIRECT;
      lo->u.indirect.section = s;
    }
  }
  size_t i = 0;
  for (oxl_link_order *lo = oxl_section_link(sl.osec)->map_head.link_order; lo != nullptr; lo = lo->next, i++) {
    if (lo->type != LINK_ORDER_INDIRECT || i >= sl.inputs.size())
      continue;
    lo->offset = oxl_output_offset(sl.inputs[i]);
    lo->size = sl.inputs[i]->size;
  }
  return true;
}

}  // namespace

bool place_input_after(link_record &lr, asection *link_section, asection *added)
{
  for (output_slot &sl : lr.slots)
    for (size_t i = 0; i < sl.inputs.size(); i++)
      if (sl.inputs[i] == link_section) {
        sl.inputs.insert(sl.inputs.begin() + static_cast<std::ptrdiff_t>(i) + 1, added);
        oxl_section_link(added)->output_section = sl.osec;
        // Made again, in the new order, by the next sizing.
        oxl_section_link(sl.osec)->map_head.link_order = oxl_section_link(sl.osec)->map_tail.link_order = nullptr;
        return true;
      }
  return false;
}

bool place_input_last(link_record &lr, asection *output_section, asection *added)
{
  for (output_slot &sl : lr.slots)
    if (sl.osec == output_section) {
      sl.inputs.push_back(added);
      oxl_section_link(added)->output_section = sl.osec;
      oxl_section_link(sl.osec)->map_head.link_order = oxl_section_link(sl.osec)->map_tail.link_order = nullptr;
      return true;
    }
  return false;
}

void for_each_placed_input(const link_record &lr, const std::function<void(asection *)> &fn)
{
  for (const output_slot &sl : lr.slots)
    for (asection *s : sl.inputs)
      fn(s);
}

namespace {

bool place_sections(link_record &lr, int *headers_used);

}  // namespace

bool assign_addresses(link_record &lr)
{
  oxl *output = lr.output;
  for (output_slot &sl : lr.slots)
    if (!size_output_section(output, sl))
      return false;
  if (lr.opts.relocatable) {
    for (output_slot &sl : lr.slots)
      sl.osec->vma = sl.osec->lma = 0;
    return true;
  }
  // The first layout counts the program headers before the segments are
  // known; once they are, the sections are placed again after the real
  // headers, so that addresses do not move in later layouts (secure-gateway
  // veneers keep theirs from the first).
  for (int round = 0; round < 3; round++) {
    int headers = 0;
    if (!place_sections(lr, &headers))
      return false;
    if (output->target->sizeof_headers(output, &lr.info) == headers)
      break;
  }
  return true;
}

namespace {

bool place_sections(link_record &lr, int *headers_used)
{
  oxl *output = lr.output;
  oxl_link_info *info = &lr.info;
  const options &opts = lr.opts;
  const elf_backend_table *bed = get_elf_backend_data(output);
  const oxl_vma maxpage = opts.max_page_size != 0 ? opts.max_page_size : bed->maxpagesize;
  const oxl_vma commonpage = opts.common_page_size != 0 ? opts.common_page_size : bed->commonpagesize;
  const oxl_vma base = (opts.shared || opts.pie) ? 0 : 0x10000;
  // The program headers are counted once: a read-only-after-relocation
  // segment counts when one will be made.
  bool relro_input = false;
  for (const output_slot &sl : lr.slots)
    relro_input |= sl.k == K_RELRO && sl.osec->size != 0;
  info->relro = opts.z_relro && relro_input;
  const int headers = output->target->sizeof_headers(output, info);
  *headers_used = headers;
  oxl_vma addr = base + static_cast<oxl_vma>(headers);

  bool in_data = false;
  // The read-only-after-relocation region: its first and last sections.
  asection *relro_first = nullptr;
  asection *relro_last = nullptr;
  const output_slot *first_tls = nullptr;
  unsigned int tls_power = 0;
  for (const output_slot &sl : lr.slots)
    if (sl.k == K_TLS) {
      if (first_tls == nullptr)
        first_tls = &sl;
      tls_power = std::max(tls_power, sl.osec->alignment_power);
    }
  oxl_vma relro_pad_at = 0;
  // Laid out twice when the relro region must move to end on a page.
  for (int pass = 0; pass < 2; pass++) {
    addr = base + static_cast<oxl_vma>(headers);
    in_data = false;
    for (output_slot &sl : lr.slots) {
      asection *osec = sl.osec;
      if (sl.k == K_NONALLOC) {
        osec->vma = osec->lma = 0;
        continue;
      }
      const bool writable = sl.k >= K_TLS;
      if (writable && !in_data) {
        in_data = true;
        // A new page at the offset the file has reached: no gap in the file.
        addr = ((addr + maxpage - 1) & ~(maxpage - 1)) + (addr & (maxpage - 1)) + relro_pad_at;
      }
      // The TLS template starts at the alignment of its most aligned
      // section: the thread's block is placed at that alignment, and a
      // variable keeps its own only when the template does too.
      if (sl.k == K_TLS && &sl == first_tls)
        addr = align_up(addr, tls_power);
      addr = align_up(addr, osec->alignment_power);
      osec->vma = osec->lma = addr;
      // .tbss takes no room in the segment: the thread's block does.
      const bool tbss = (osec->flags & OXL_SEC_THREAD_LOCAL) != 0 && (osec->flags & OXL_SEC_LOAD) == 0;
      if (!tbss)
        addr += osec->size;
      if (sl.k == K_RELRO && osec->size != 0) {
        if (relro_first == nullptr)
          relro_first = osec;
        relro_last = osec;
      }
    }
    if (!opts.z_relro || relro_last == nullptr || pass == 1)
      break;
    const oxl_vma end = relro_last->vma + relro_last->size;
    const oxl_vma aligned = (end + commonpage - 1) & ~(commonpage - 1);
    if (aligned == end)
      break;
    relro_pad_at = aligned - end;
    relro_first = relro_last = nullptr;
  }

  if (opts.z_relro && relro_first != nullptr) {
    info->relro = 1;
    info->relro_start = relro_first->vma;
    info->relro_end = relro_last->vma + relro_last->size;
  }
  // The segments, from the addresses (the final link's area).
  if (!_oxl_elf_map_sections_to_segments(output, info)) {
    error("cannot map the sections to segments: %s", oxl_errmsg(oxl_get_error()));
    return false;
  }
  return true;
}

}  // namespace

// ---- Symbols the layout defines ----------------------------------------------------------------

namespace {

struct layout_symbol {
  const char *name;
  const char *section;  // the output section it marks
  bool at_end;
  bool hidden;
};

constexpr layout_symbol layout_symbols[] = {
    {"__preinit_array_start", ".preinit_array", false, true},
    {"__preinit_array_end", ".preinit_array", true, true},
    {"__init_array_start", ".init_array", false, true},
    {"__init_array_end", ".init_array", true, true},
    {"__fini_array_start", ".fini_array", false, true},
    {"__fini_array_end", ".fini_array", true, true},
    {"__exidx_start", ".ARM.exidx", false, true},
    {"__exidx_end", ".ARM.exidx", true, true},
    {"__bss_start", ".bss", false, false},
    {"__bss_start__", ".bss", false, false},
    {"_edata", ".bss", false, false},
    {"edata", ".bss", false, false},
    {"__bss_end__", ".bss", true, false},
    {"_bss_end__", ".bss", true, false},
    {"_end", ".bss", true, false},
    {"end", ".bss", true, false},
    {"__end__", ".bss", true, false},
    {"_etext", ".text", true, false},
    {"etext", ".text", true, false},
    {"__data_start", ".data", false, false},
    {"data_start", ".data", false, false},
};

}  // namespace

bool record_start_stop_symbols(link_record &lr)
{
  oxl *output = lr.output;
  oxl_link_info *info = &lr.info;
  // Only names the inputs use are defined (as a script's PROVIDE would).
  for (const layout_symbol &ls : layout_symbols)
    if (!oxl_elf_record_link_assignment(output, info, ls.name, true, ls.hidden))
      return false;
  // ---- IFUNC records of a static program (see define_iplt_bounds).
  for (const char *name : {"__rel_iplt_start", "__rel_iplt_end"})
    if (!oxl_elf_record_link_assignment(output, info, name, true, true))
      return false;
  return true;
}

namespace {

// ---- IFUNC records of a static program: its start-up code applies the
// R_ARM_IRELATIVE records between __rel_iplt_start and __rel_iplt_end.
// In a dynamic link the dynamic linker applies them, so the range is empty.
void define_iplt_bounds(oxl_link_info *info)
{
  asection *srel = nullptr;
  if (is_elf_hash_table(info->link_hash) && !elf_hash_table(info)->dynamic_sections_created)
    srel = elf_hash_table(info)->ifunc_plt_reloc_section;
  const asection *srel_out = srel != nullptr ? oxl_output_section(srel) : nullptr;
  const bool placed = srel_out != nullptr && !oxl_is_abs_section(srel_out) && (srel->flags & OXL_SEC_EXCLUDE) == 0;
  for (const bool at_end : {false, true}) {
    oxl_link_hash_entry *h =
        oxl_link_hash_lookup(info->link_hash, at_end ? "__rel_iplt_end" : "__rel_iplt_start", false, false, true);
    if (h == nullptr || h->state != LINK_HASH_NEW)
      continue;
    h->state = LINK_HASH_DEFINED;
    h->def_section = placed ? srel : oxl_abs_section_ptr;
    h->def_value = placed && at_end ? srel->size : 0;
  }
}

}  // namespace

void define_start_stop_symbols(link_record &lr)
{
  oxl *output = lr.output;
  oxl_link_info *info = &lr.info;
  define_iplt_bounds(info);
  for (const layout_symbol &ls : layout_symbols) {
    oxl_link_hash_entry *h = oxl_link_hash_lookup(info->link_hash, ls.name, false, false, true);
    // An entry that a shared object's versioned definition made indirect
    // comes back from the assignment undefined, to be defined here too.
    if (h == nullptr || (h->state != LINK_HASH_NEW && h->state != LINK_HASH_UNDEFINED))
      continue;
    // A section that is absent marks the place where it would be: the end
    // of the last allocated section before it, or 0.
    asection *sec = oxl_get_section_by_name(output, ls.section);
    oxl_vma value = 0;
    if (sec != nullptr) {
      value = ls.at_end ? sec->size : 0;
      if (strcmp(ls.name, "_edata") == 0 || strcmp(ls.name, "edata") == 0)
        value = 0;
    } else {
      for (asection *s = output->sections; s != nullptr; s = s->next)
        if ((s->flags & OXL_SEC_ALLOC) != 0)
          sec = s;
      if (sec != nullptr)
        value = sec->size;
    }
    if (sec == nullptr) {
      h->state = LINK_HASH_DEFINED;
      h->def_section = oxl_abs_section_ptr;
      h->def_value = 0;
      continue;
    }
    h->state = LINK_HASH_DEFINED;
    h->def_section = sec;
    h->def_value = value;
  }
}

}  // namespace oxl_link
