// The stubs of an ARM link: table, groups, sizing to a fixed point,
// building, the relocation loop's redirection and the final write.

#include "elf32-arm-stub-link.h"

#include "elf32-arm-cmse.h"
#include "elf32-arm-errata-link.h"
#include "elf32-arm-insn.h"
#include "elf32-arm-mapsyms.h"
#include "elf32-arm-relapply.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <pthread.h>
#include <unistd.h>

// Stub keys are looked up as the C strings they are made as, without a
// std::string made for each lookup.
struct stub_key_hash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// What a branch's stub key names, as numbers: its group, the kind, the
// addend, and the symbol (the entry of a global; the section and index
// of a local).  The stubs that branches make are found by it again
// without their key text being made.
struct stub_ident {
  const elf_link_hash_entry *h = nullptr;
  uint32_t link_sec_id = 0;
  uint32_t sym_sec_id = 0;
  uint32_t r_sym = 0;
  int32_t addend = 0;
  int kind = 0;
  bool operator==(const stub_ident &) const = default;
};

struct stub_ident_hash {
  size_t operator()(const stub_ident &k) const noexcept
  {
    // Asked for every branch that needs a stub in every sizing round: two
    // independent multiplies, their high bits folded down for the mask.
    const uint64_t a =
        (reinterpret_cast<uintptr_t>(k.h) ^ (uint64_t{k.link_sec_id} << 32 | k.sym_sec_id)) * 0x9e3779b97f4a7c15ull;
    const uint64_t b = ((uint64_t{k.r_sym} << 32 | static_cast<uint32_t>(k.addend)) ^ static_cast<uint64_t>(k.kind)) *
                       0xc2b2ae3d27d4eb4full;
    const uint64_t x = a ^ (b >> 7);
    return static_cast<size_t>(x ^ (x >> 29) ^ (x >> 41));
  }
};

// The stubs that branches made, by what their keys name: open addressing
// in a power-of-two table at most half full, so that a look-up is mostly
// one hash, one mask and one compare.
class stub_ident_index {
public:
  elf32_arm_stub_hash_entry *find(const stub_ident &k) const
  {
    if (slots_.empty())
      return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = stub_ident_hash{}(k)&mask;; i = (i + 1) & mask) {
      const slot &s = slots_[i];
      if (s.entry == nullptr || s.ident == k)
        return s.entry;
    }
  }
  // A look-up of k to come: its slot fetched (first), then the entry the
  // slot holds (once the slot is in cache), which the look-up may write.
  void fetch_slot(const stub_ident &k) const
  {
    if (!slots_.empty())
      __builtin_prefetch(&slots_[stub_ident_hash{}(k) & (slots_.size() - 1)]);
  }
  void fetch_entry(const stub_ident &k) const
  {
    if (!slots_.empty())
      if (const elf32_arm_stub_hash_entry *e = slots_[stub_ident_hash{}(k) & (slots_.size() - 1)].entry)
        __builtin_prefetch(e, 1);
  }
  // Room for one more entry (may throw std::bad_alloc); insert then
  // cannot fail.
  void reserve_one()
  {
    if ((count_ + 1) * 2 <= slots_.size())
      return;
    std::vector<slot> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    for (const slot &s : old)
      if (s.entry != nullptr)
        place(s.ident, s.entry);
  }
  // k is not in the index, and reserve_one made room.
  void insert(const stub_ident &k, elf32_arm_stub_hash_entry *e)
  {
    place(k, e);
    count_++;
  }

private:
  struct slot {
    stub_ident ident;
    elf32_arm_stub_hash_entry *entry = nullptr;
  };
  void place(const stub_ident &k, elf32_arm_stub_hash_entry *e)
  {
    const size_t mask = slots_.size() - 1;
    size_t i = stub_ident_hash{}(k)&mask;
    while (slots_[i].entry != nullptr)
      i = (i + 1) & mask;
    slots_[i] = {k, e};
  }
  std::vector<slot> slots_;
  size_t count_ = 0;
};

struct elf32_arm_stub_state {
  struct group {
    asection *link_section = nullptr;
    asection *stub_section = nullptr;
  };
  // Entries in creation order, which is also the order they are built in.
  std::vector<std::unique_ptr<elf32_arm_stub_hash_entry>> entries;
  std::unordered_map<std::string, elf32_arm_stub_hash_entry *, stub_key_hash, std::equal_to<>> table;
  // The entries of the table that branches made, by what their keys name.
  stub_ident_index by_ident;
  std::vector<group> groups;  // by input-section id
  unsigned int top_section_id = 0;
  // Per output-section index: whether it holds code, and its code inputs
  // in placement order.
  std::vector<bool> of_interest;
  std::vector<std::vector<asection *>> input_list;
  size_t input_count = 0;
  oxl *stub_owner = nullptr;
  arm_add_stub_section_fn add_stub_section = nullptr;
  arm_layout_sections_again_fn layout_sections_again = nullptr;
  arm_stub_link_settings settings;
  bool sized = false;
  // The Cortex-A8 stubs by the section of the branch they serve.
  std::unordered_multimap<const asection *, elf32_arm_stub_hash_entry *> a8_by_section;
  // REL branches whose instruction holds an offset from their symbol (a
  // call of sym+8): the offset, by section id and place; and the sections
  // whose branches were read (by id).
  std::unordered_map<uint64_t, int64_t> rel_offsets;
  std::vector<bool> rel_offsets_read;
};

namespace {

elf32_arm_stub_state *state_of(elf32_arm_link_hash_table *htab)
{
  return htab->stubs;
}

constexpr flagword STUB_OUTPUT_FLAGS =
    OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_READONLY | OXL_SEC_CODE | OXL_SEC_HAS_CONTENTS | OXL_SEC_KEEP;

arm_stub_link_settings link_settings(oxl *output_oxl, oxl_link_info *info, const elf32_arm_link_hash_table *htab)
{
  const bool pic = info->output_kind == output_dll || info->output_kind == output_pie || htab->pic_veneers != 0;
  // BLX exists from ARMv5T on, as the relocation engine has it.
  const bool blx =
      htab->use_blx != 0 || oxl_elf_get_obj_attr_int(output_oxl, OBJ_ATTR_PROC, Tag_CPU_arch) >= TAG_CPU_ARCH_V5T;
  return arm_stub_settings_of(output_oxl, pic, blx, false);
}

oxl_vma output_address(const asection *sec)
{
  const oxl_section_link_data *l = oxl_section_link_peek(sec);
  return l->output_section != nullptr ? l->output_section->vma + l->output_offset : 0;
}

// Where a global symbol's branch goes.  False for a symbol that has no
// destination (an undefined one without a PLT entry): no stub.  *bad for
// a state no branch can name.
bool global_destination(const elf32_arm_link_hash_table *htab, const elf_link_hash_entry *h, int64_t addend,
                        asection **sym_sec, oxl_vma *sym_value, oxl_vma *destination, bool *bad)
{
  *bad = false;
  // The entry is in .iplt for an IFUNC that binds locally.
  asection *plt = elf32_arm_plt_section_of(htab, h);
  const bool has_plt = plt != nullptr;
  if (elf_defined(h)) {
    if (has_plt) {
      *sym_sec = plt;
      *sym_value = h->plt.offset;
      *destination = output_address(plt) + h->plt.offset;
      return true;
    }
    *sym_sec = h->root.def_section;
    *sym_value = h->root.def_value + static_cast<oxl_vma>(addend);
    *destination =
        *sym_sec != nullptr && oxl_output_section((*sym_sec)) != nullptr ? *sym_value + output_address(*sym_sec) : 0;
    return *sym_sec != nullptr;
  }
  if (elf_undefined(h)) {
    if (!has_plt)
      return false;
    *sym_sec = plt;
    *sym_value = h->plt.offset;
    *destination = output_address(plt) + h->plt.offset;
    return true;
  }
  *bad = true;
  return false;
}

// Whether a branch from location to a global symbol plainly needs no stub
// (arm_branch_plainly_reaches): one defined in a section of the output,
// without a PLT entry, or an ARM branch to the symbol's (ARM) PLT entry.
// Most calls are such; they are settled here before their destination
// is worked out in full.
__attribute__((always_inline)) inline bool plainly_reached(const elf32_arm_link_hash_table *htab,
                                                           const elf_link_hash_entry *h, const elf_internal_rela *rel,
                                                           unsigned int r_type, oxl_vma location)
{
  if (!elf_defined(h) && !elf_undefined(h))
    return false;
  if (const asection *plt = elf32_arm_plt_section_of(htab, h); plt != nullptr) {
    if (r_type != R_ARM_CALL && r_type != R_ARM_JUMP24 && r_type != R_ARM_PLT32)
      return false;
    const oxl_vma entry = output_address(plt) + h->plt.offset;
    return arm_branch_plainly_reaches(r_type, ARM_BRANCH_TO_ARM,
                                      static_cast<int64_t>(entry) - static_cast<int64_t>(location));
  }
  if (!elf_defined(h) || h->type == STT_ZUN_IFUNC)
    return false;
  const asection *sec = h->root.def_section;
  const asection *out = sec != nullptr ? oxl_output_section(sec) : nullptr;
  if (out == nullptr)
    return false;
  const oxl_vma destination =
      h->root.def_value + static_cast<oxl_vma>(rel->r_addend) + out->vma + oxl_output_offset(sec);
  return arm_branch_plainly_reaches(r_type, arm_get_sym_branch_type(h->target_internal),
                                    static_cast<int64_t>(destination) - static_cast<int64_t>(location));
}

arm_stub_branch make_branch(const elf32_arm_link_hash_table *htab, const asection *section,
                            const elf_internal_rela *rel, unsigned int r_type, const elf_link_hash_entry *h,
                            unsigned int st_type, arm_branch_type branch_type, oxl_vma destination)
{
  arm_stub_branch b;
  b.r_type = r_type;
  b.location = output_address(section) + rel->r_offset;
  b.destination = destination;
  b.st_type = st_type;
  b.branch_type = branch_type;
  b.purecode = (section->flags & OXL_SEC_ELF_PURECODE) != 0;
  // IFUNCs, local ones too, are reached through their PLT entries.
  b.has_plt = elf32_arm_plt_entry_address(htab, section->owner, static_cast<unsigned long>(rel->r_info >> 8), h,
                                          &b.plt_address);
  return b;
}

char *stub_key(const elf32_arm_stub_state *st, const asection *input_section, const asection *sym_sec,
               const elf_link_hash_entry *h, const elf_internal_rela *rel, elf32_arm_stub_type kind)
{
  const asection *link_sec = st->groups[static_cast<size_t>(input_section->id)].link_section;
  if (link_sec == nullptr)
    return nullptr;
  const unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
  return elf32_arm_stub_name(static_cast<unsigned int>(link_sec->id),
                             sym_sec != nullptr ? static_cast<unsigned int>(sym_sec->id) : 0,
                             h != nullptr ? h->root.root.string : nullptr, static_cast<unsigned int>(rel->r_info >> 8),
                             r_type, static_cast<int32_t>(rel->r_addend), kind);
}

// The numbers stub_key makes its text of; false where it makes none.
bool stub_ident_of(const elf32_arm_stub_state *st, const asection *input_section, const asection *sym_sec,
                   const elf_link_hash_entry *h, const elf_internal_rela *rel, elf32_arm_stub_type kind,
                   stub_ident *out)
{
  const asection *link_sec = st->groups[static_cast<size_t>(input_section->id)].link_section;
  if (link_sec == nullptr)
    return false;
  out->h = h;
  out->link_sec_id = static_cast<uint32_t>(link_sec->id);
  out->addend = static_cast<int32_t>(rel->r_addend);
  out->kind = static_cast<int>(kind);
  if (h == nullptr) {
    const unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
    out->sym_sec_id = sym_sec != nullptr ? static_cast<uint32_t>(sym_sec->id) : 0;
    out->r_sym =
        r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL ? 0 : static_cast<uint32_t>(rel->r_info >> 8);
  }
  return true;
}

bool is_stub_section(const asection *s)
{
  return strstr(s->name, STUB_SUFFIX) != nullptr;
}

// ---- Offsets that REL branches hold ------------------------------------------------------

uint64_t place_key(const asection *section, oxl_vma offset)
{
  return static_cast<uint64_t>(static_cast<unsigned int>(section->id)) << 32 | (offset & 0xffffffff);
}

// What the branch at offset adds to its symbol: the addend its field
// holds plus the pc bias (8 ARM, 4 Thumb), so 0 for a branch to the symbol
// itself.  False when the instruction does not lie in the contents.
bool rel_branch_offset(unsigned int r_type, const oxl_contents &c, oxl_vma offset, int64_t *out)
{
  uint32_t w = 0;
  if (r_type == R_ARM_CALL || r_type == R_ARM_JUMP24 || r_type == R_ARM_PLT32) {
    if (!arm_get_insn32(c, offset, &w))
      return false;
    int64_t a = arm_b_offset(w);
    // BLX (immediate) reaches halfwords.
    if (r_type == R_ARM_CALL && arm_is_blx_imm(w))
      a += static_cast<int64_t>(arm_blx_h(w)) * 2;
    *out = a + 8;
    return true;
  }
  if (!arm_get_thumb32(c, offset, &w))
    return false;
  *out = (r_type == R_ARM_THM_JUMP19 ? thumb_bcond_offset(w) : thumb_bl_offset(w)) + 4;
  return true;
}

// Reads, once per section, the offsets that its REL branches hold (only
// those other than 0 are kept).  False when the contents cannot be read.
bool read_rel_offsets(elf32_arm_stub_state *st, oxl *input, asection *section, const elf_internal_rela *relocs)
{
  const auto id = static_cast<size_t>(section->id);
  if (id < st->rel_offsets_read.size() && st->rel_offsets_read[id])
    return true;
  const elf_internal_shdr *rel_hdr = elf_section_link(section)->rel.hdr;
  const size_t rel_count =
      rel_hdr != nullptr && rel_hdr->sh_entsize != 0 ? static_cast<size_t>(rel_hdr->sh_size / rel_hdr->sh_entsize) : 0;
  arm_scan_contents c;
  bool have = false;
  for (size_t i = 0; i < rel_count && i < section->reloc_count; i++) {
    const unsigned int r_type = static_cast<unsigned int>(relocs[i].r_info & 0xff);
    if (!elf_arm_reloc_may_need_stub(r_type))
      continue;
    if (!have && !c.read(input, section))
      return false;
    have = true;
    int64_t off = 0;
    if (rel_branch_offset(r_type, c.view, relocs[i].r_offset, &off) && off != 0)
      st->rel_offsets[place_key(section, relocs[i].r_offset)] = off;
  }
  if (id >= st->rel_offsets_read.size())
    st->rel_offsets_read.resize(id + 1);
  st->rel_offsets_read[id] = true;
  return true;
}

// The relocation with the offset its instruction holds as its addend, as
// sizing and the relocation loop both see the branch.
elf_internal_rela with_rel_offset(const elf32_arm_stub_state *st, const asection *section,
                                  const elf_internal_rela *rel)
{
  elf_internal_rela r = *rel;
  if (!st->rel_offsets.empty())
    if (const auto it = st->rel_offsets.find(place_key(section, rel->r_offset)); it != st->rel_offsets.end())
      r.r_addend += it->second;
  return r;
}

// ---- Cortex-A8 erratum stubs (the workaround's part of sizing) ----------------------

bool a8_fix_on(const elf32_arm_link_hash_table *htab)
{
  return htab->fix_cortex_a8 > 0;
}

bool is_a8_branch_type(unsigned int r_type)
{
  return r_type == R_ARM_THM_JUMP24 || r_type == R_ARM_THM_JUMP19 || r_type == R_ARM_THM_CALL ||
         r_type == R_ARM_THM_XPC22;
}

// Whether the Cortex-A8 scan wants the branch of r_type at location: a
// Thumb branch at a page's last halfword, with the fix on.
bool a8_record_due(const std::vector<a8_erratum_reloc> *a8_relocs, unsigned int r_type, oxl_vma location)
{
  return a8_relocs != nullptr && is_a8_branch_type(r_type) && (location & 0xfff) == 0xffe;
}

// Whether Thumb-to-ARM glue ("__NAME_from_thumb") exists for a symbol.
bool has_thumb_glue(elf32_arm_link_hash_table *htab, const char *sym_name)
{
  if (sym_name == nullptr || *sym_name == '\0')
    return false;
  // The name's buffer is the one of a glue symbol's.
  const size_t len = strlen(sym_name) + 16;
  oxl_heap_ptr<char[]> name(static_cast<char *>(malloc(len)));
  if (name == nullptr)
    return false;
  snprintf(name.get(), len, "__%s_from_thumb", sym_name);
  const elf_link_hash_entry *h = elf_link_hash_lookup(&htab->root, name.get(), false, false, true);
  return h != nullptr && h->root.state != LINK_HASH_NEW;
}

// A Thumb branch relocation at a page's last halfword, for the scan that
// follows the input's relocations; false when there is no room for it.
bool record_a8_reloc(elf32_arm_link_hash_table *htab, std::vector<a8_erratum_reloc> *relocs, const arm_stub_branch &b,
                     const char *sym_name, arm_branch_type branch_type, bool stub_made)
{
  a8_erratum_reloc r{};
  r.from = b.location;
  r.destination = b.destination;
  r.sym_name = sym_name;
  r.r_type = b.r_type;
  r.branch_type = branch_type;
  r.non_a8_stub = stub_made;
  r.uses_plt = b.has_plt;
  r.thumb_glue = has_thumb_glue(htab, sym_name);
  try {
    relocs->push_back(r);
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  return true;
}

// The size the fixes add to their groups' stub sections.
bool size_a8_stubs(elf32_arm_link_hash_table *htab, const arm_a8_fixes &fixes)
{
  for (size_t i = 0; i < fixes.count; i++) {
    const a8_erratum_fix &f = fixes.fixes[i];
    asection *s = elf32_arm_create_or_find_stub_sec(nullptr, f.section, htab, f.stub_type);
    if (s == nullptr)
      return false;
    const insn_sequence *rows = nullptr;
    int nrows = 0;
    s->size += static_cast<oxl_size_type>(find_stub_size_and_template(f.stub_type, &rows, &nrows));
  }
  return true;
}

// One stub entry per fix, keyed by the fix's name.
bool make_a8_stub_entries(elf32_arm_link_hash_table *htab, const arm_a8_fixes &fixes)
{
  elf32_arm_stub_state *st = htab->stubs;
  for (size_t i = 0; i < fixes.count; i++) {
    const a8_erratum_fix &f = fixes.fixes[i];
    asection *link_sec = nullptr;
    asection *stub_sec = elf32_arm_create_or_find_stub_sec(&link_sec, f.section, htab, f.stub_type);
    if (stub_sec == nullptr)
      return false;
    std::unique_ptr<elf32_arm_stub_hash_entry> e;
    try {
      // Names of this form are the fixes' own: one per branch.
      if (st->table.count(f.stub_name) == 0) {
        e = std::make_unique<elf32_arm_stub_hash_entry>();
        e->name = f.stub_name;
      }
    } catch (const std::bad_alloc &) {
      e.reset();
    }
    if (e == nullptr) {
      _oxl_error_handler("%pB: cannot create stub entry %s", f.section->owner, f.stub_name.c_str());
      oxl_set_error(oxl_error_no_memory);
      return false;
    }
    e->stub_section = stub_sec;
    e->group_section = link_sec;
    e->stub_type = f.stub_type;
    e->source_value = f.offset;
    e->source_insn = f.orig_insn;
    e->target_section = f.section;
    e->target_value = f.target_offset;
    e->branch_type = f.branch_type;
    e->stub_size = find_stub_size_and_template(f.stub_type, &e->stub_template, &e->stub_template_size);
    elf32_arm_stub_hash_entry *ret = e.get();
    try {
      st->table.emplace(ret->name, ret);
      st->entries.push_back(std::move(e));
      st->a8_by_section.emplace(f.section, ret);
    } catch (const std::bad_alloc &) {
      st->table.erase(ret->name);
      _oxl_error_handler("%pB: cannot create stub entry %s", f.section->owner, f.stub_name.c_str());
      oxl_set_error(oxl_error_no_memory);
      return false;
    }
  }
  return true;
}

// Calls branch(i) for each relocation of a section that may branch to a
// stub, in order, fetching the symbols of those further on ahead; false
// as soon as branch is.  Most relocations of code are no branches: they
// are passed by their type alone.
template <typename Branch>
bool each_stub_branch(const elf_internal_rela *relocs, size_t count, elf_link_hash_entry *const *sym_hashes,
                      size_t nlocals, oxl_size_type nsyms, Branch &&branch)
{
  const elf32_arm_reloc_symbol_prefetch prefetch(relocs, count, sym_hashes, nlocals, nsyms,
                                                 [](unsigned int t) { return elf32_arm_reloc_may_branch_to_stub(t); });
  const bool fetch = prefetch.on();
  for (size_t i = 0; i < count; i++) {
    if (fetch)
      prefetch.ahead(i);
    if (elf32_arm_reloc_may_branch_to_stub(static_cast<unsigned int>(relocs[i].r_info & 0xff)) && !branch(i))
      return false;
  }
  return true;
}

// Whether a branch to a local symbol plainly needs no stub: one in a
// section of the output, no IFUNC, plainly in reach.
bool local_plainly_reached(oxl *input, unsigned long r_indx, const asection *sym_sec, unsigned int st_type,
                           arm_branch_type branch_type, unsigned int r_type, oxl_vma destination, oxl_vma location)
{
  return st_type != STT_ZUN_IFUNC && oxl_output_section(sym_sec) != nullptr &&
         elf32_arm_local_iplt(input, r_indx) == nullptr &&
         arm_branch_plainly_reaches(r_type, branch_type,
                                    static_cast<int64_t>(destination) - static_cast<int64_t>(location));
}

// Whether sizing scans the branches of a section: code with relocations,
// placed in an output section of the output, and known to the groups.
bool scanned_code_section(const elf32_arm_stub_state *st, const oxl *output_oxl, const asection *section)
{
  return (section->flags & OXL_SEC_RELOC) != 0 && section->reloc_count != 0 && (section->flags & OXL_SEC_CODE) != 0 &&
         oxl_output_section(section) != nullptr && oxl_output_section(section)->owner == output_oxl &&
         static_cast<unsigned int>(section->id) <= st->top_section_id;
}

// What a worker found in one code section of an input ahead of the sizing
// walk (see scan_ahead below): the relocations the walk must look at (the
// others are branches that take no stub and say nothing), those of them
// whose stub it decided, and the offsets its REL branches hold, as
// read_rel_offsets keeps them.  done false: the walk reads the section
// itself.
struct ahead_look {
  // As read; once decided, with the offset its instruction holds.
  elf_internal_rela rel;
  // Decided (a global symbol's branch that takes a stub, and says
  // nothing): the stub's kind and what elf32_arm_create_stub is given.
  elf_link_hash_entry *h = nullptr;
  asection *sym_sec = nullptr;
  oxl_vma sym_value = 0;
  const char *sym_name = nullptr;
  elf32_arm_stub_type kind = arm_stub_none;
  arm_branch_type branch_type = ARM_BRANCH_TO_ARM;
};

struct ahead_section_scan {
  const asection *section = nullptr;
  bool done = false;
  std::vector<ahead_look> looks;
  std::vector<std::pair<oxl_vma, int64_t>> offsets;
};

// One input's branches, once per sizing iteration; with the Cortex-A8 fix
// the page-end Thumb branches are also collected into a8_relocs.
class input_scan {
public:
  input_scan(oxl *output_oxl, oxl_link_info *info, elf32_arm_link_hash_table *htab, oxl *input, bool *changed,
             std::vector<a8_erratum_reloc> *a8_relocs)
      : output_oxl_(output_oxl), info_(info), htab_(htab), st_(state_of(htab)), input_(input),
        symtab_hdr_(&elf_tdata(input)->symtab_hdr), nlocals_(symtab_hdr_->sh_info),
        nsyms_(symtab_hdr_->sh_entsize != 0 ? symtab_hdr_->sh_size / symtab_hdr_->sh_entsize : 0),
        sym_hashes_(elf_tdata(input)->sym_hashes),
        local_syms_(reinterpret_cast<elf_internal_sym *>(symtab_hdr_->contents)), changed_(changed),
        a8_relocs_(a8_relocs)
  {
  }

  // Every code section, each the way the worker's results allow
  // (ahead: its sections in order, or null).
  bool run(const std::vector<ahead_section_scan> *ahead)
  {
    size_t next = 0;
    for (asection *section = input_->sections; section != nullptr; section = section->next) {
      if (!scanned_code_section(st_, output_oxl_, section))
        continue;
      const ahead_section_scan *found = nullptr;
      if (ahead != nullptr && next < ahead->size() && (*ahead)[next].section == section)
        found = &(*ahead)[next++];
      if (!(found != nullptr && found->done ? from_ahead(section, *found) : read_section(section)))
        return false;
    }
    return true;
  }

private:
  bool read_section(asection *section)
  {
    elf_internal_rela *relocs = _oxl_elf_link_read_relocs(input_, section, nullptr, nullptr, info_->keep_memory != 0);
    if (relocs == nullptr)
      return false;
    // Freed unless the section keeps them.
    oxl_heap_ptr<elf_internal_rela[]> relocs_owned(elf_section_link(section)->relocs == relocs ? nullptr : relocs);
    bool offsets_read = false;
    try {
      offsets_read = read_rel_offsets(st_, input_, section, relocs);
    } catch (const std::bad_alloc &) {
      oxl_set_error(oxl_error_no_memory);
    }
    if (!offsets_read)
      return false;
    const oxl_vma section_address = output_address(section);
    return each_stub_branch(relocs, section->reloc_count, sym_hashes_, nlocals_, nsyms_,
                            [&](size_t i) { return branch(section, section_address, relocs + i); });
  }

  // The section as a worker left it: the offsets kept as read_rel_offsets
  // keeps them, then the relocations it did not settle.
  bool from_ahead(asection *section, const ahead_section_scan &ahead)
  {
    const auto id = static_cast<size_t>(section->id);
    if (id >= st_->rel_offsets_read.size() || !st_->rel_offsets_read[id]) {
      try {
        for (const auto &[offset, value] : ahead.offsets)
          st_->rel_offsets[place_key(section, offset)] = value;
        if (id >= st_->rel_offsets_read.size())
          st_->rel_offsets_read.resize(id + 1);
      } catch (const std::bad_alloc &) {
        oxl_set_error(oxl_error_no_memory);
        return false;
      }
      st_->rel_offsets_read[id] = true;
    }
    const oxl_vma section_address = output_address(section);
    // The stubs found again are fetched a few branches ahead: nearly every
    // decided branch finds its stub made in an earlier round.
    constexpr size_t slot_distance = 16, entry_distance = 8;
    auto fetch = [&](size_t at, bool entry) {
      stub_ident ident;
      if (at < ahead.looks.size() && ahead.looks[at].h != nullptr) {
        const ahead_look &l = ahead.looks[at];
        if (stub_ident_of(st_, section, l.sym_sec, l.h, &l.rel, l.kind, &ident))
          entry ? st_->by_ident.fetch_entry(ident) : st_->by_ident.fetch_slot(ident);
      }
    };
    for (size_t i = 0; i < ahead.looks.size(); i++) {
      const ahead_look &look = ahead.looks[i];
      fetch(i + slot_distance, false);
      fetch(i + entry_distance, true);
      if (look.h == nullptr) {
        if (!branch(section, section_address, &look.rel))
          return false;
        continue;
      }
      bool is_new = false;
      if (elf32_arm_create_stub(htab_, look.kind, section, &look.rel, look.sym_sec, look.h, look.sym_name,
                                look.sym_value, look.branch_type, &is_new) == nullptr)
        return false;
      *changed_ |= is_new;
    }
    return true;
  }

  // One relocation of a branch type (or a TLS call).
  __attribute__((always_inline)) bool branch(asection *section, oxl_vma section_address, const elf_internal_rela *read)
  {
    const unsigned int r_type = static_cast<unsigned int>(read->r_info & 0xff);
    const elf_internal_rela with_offset = with_rel_offset(st_, section, read);
    const elf_internal_rela *rel = &with_offset;
    const unsigned long r_indx = static_cast<unsigned long>(rel->r_info >> 8);
    // A TLS descriptor call that stays goes to the PLT's trampoline.
    asection *tls_plt = nullptr;
    oxl_vma tls_offset = 0;
    const bool tls_call =
        (r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL) && r_indx < nsyms_ &&
        (r_indx < nlocals_ || (sym_hashes_ != nullptr && sym_hashes_[r_indx - nlocals_] != nullptr)) &&
        elf32_arm_tls_call_target(htab_, info_, input_, r_indx,
                                  r_indx >= nlocals_ ? elf_real_entry(sym_hashes_[r_indx - nlocals_]) : nullptr,
                                  r_type, &tls_plt, &tls_offset);
    // TLS calls go to the TLS trampoline of a dynamic link's PLT; a
    // static link relaxes them, so they are not branches of their own.
    if (!tls_call && (r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL))
      return true;
    if (r_indx >= nsyms_) {
      _oxl_error_handler("%pB: bad symbol index: %d", input_, static_cast<int>(r_indx));
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    asection *sym_sec = nullptr;
    oxl_vma sym_value = 0, destination = 0;
    unsigned int st_type;
    arm_branch_type branch_type;
    elf_link_hash_entry *h = nullptr;
    const char *sym_name = nullptr;
    if (tls_call) {
      sym_sec = tls_plt;
      sym_value = tls_offset;
      destination = output_address(tls_plt) + tls_offset;
      st_type = STT_FUNC;
      branch_type = ARM_BRANCH_TO_ARM;
    } else if (r_indx < nlocals_) {
      if (local_syms_ == nullptr) {
        owned_.reset(oxl_elf_get_elf_syms(input_, symtab_hdr_, nlocals_, 0, nullptr, nullptr, nullptr));
        local_syms_ = owned_.get();
        if (local_syms_ == nullptr)
          return false;
      }
      const elf_internal_sym *sym = local_syms_ + r_indx;
      sym_sec = _oxl_elf_local_section(input_, sym);
      if (sym_sec == nullptr)
        return true;
      sym_value = (ELF_ST_TYPE(sym->st_info) == STT_SECTION ? 0 : sym->st_value) + static_cast<oxl_vma>(rel->r_addend);
      destination = sym_value + output_address(sym_sec);
      st_type = ELF_ST_TYPE(sym->st_info);
      branch_type = arm_get_sym_branch_type(sym->st_target_internal);
      if (!a8_record_due(a8_relocs_, r_type, section_address + rel->r_offset) &&
          local_plainly_reached(input_, r_indx, sym_sec, st_type, branch_type, r_type, destination,
                                section_address + rel->r_offset))
        return true;
      sym_name =
          oxl_elf_string_from_elf_section(input_, symtab_hdr_->sh_link, static_cast<unsigned int>(sym->st_name));
    } else {
      if (sym_hashes_ == nullptr)
        return false;
      if (sym_hashes_[r_indx - nlocals_] == nullptr) {
        // A symbol the link did not take in: nothing to branch to.
        _oxl_error_handler("%pB: bad symbol index: %d", input_, static_cast<int>(r_indx));
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      h = elf_real_entry(sym_hashes_[r_indx - nlocals_]);
      if (!a8_record_due(a8_relocs_, r_type, section_address + rel->r_offset) &&
          plainly_reached(htab_, h, rel, r_type, section_address + rel->r_offset))
        return true;
      bool bad = false;
      if (!global_destination(htab_, h, rel->r_addend, &sym_sec, &sym_value, &destination, &bad)) {
        if (!bad)
          return true;
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      st_type = h->type;
      branch_type = arm_get_sym_branch_type(h->target_internal);
      sym_name = h->root.root.string;
    }

    const arm_stub_branch b = make_branch(htab_, section, rel, r_type, h, st_type, branch_type, destination);
    arm_branch_type corrected = branch_type;
    unsigned int warnings = 0;
    const elf32_arm_stub_type kind = arm_type_of_stub(st_->settings, b, &corrected, &warnings);
    if (!st_->sized && warnings != 0)
      arm_report_stub_warnings(warnings, input_, section, sym_sec, sym_name);
    if (a8_record_due(a8_relocs_, r_type, b.location) &&
        !record_a8_reloc(htab_, a8_relocs_, b, sym_name, corrected, kind != arm_stub_none))
      return false;
    if (kind == arm_stub_none)
      return true;
    bool is_new = false;
    if (elf32_arm_create_stub(htab_, kind, section, rel, sym_sec, h, sym_name, sym_value, corrected, &is_new) ==
        nullptr)
      return false;
    *changed_ |= is_new;
    return true;
  }

  oxl *output_oxl_;
  oxl_link_info *info_;
  elf32_arm_link_hash_table *htab_;
  elf32_arm_stub_state *st_;
  oxl *input_;
  elf_internal_shdr *symtab_hdr_;
  size_t nlocals_;
  oxl_size_type nsyms_;
  elf_link_hash_entry **sym_hashes_;
  // Local symbols are read once, when a branch needs one.
  elf_internal_sym *local_syms_;
  oxl_heap_ptr<elf_internal_sym[]> owned_;
  bool *changed_;
  std::vector<a8_erratum_reloc> *a8_relocs_;
};

// ---- Scanning ahead of the sizing walk ------------------------------------------------------
//
// In a large link, worker threads go through the next inputs of a sizing
// round ahead of the walk and settle the branches that plainly reach their
// destinations (most of them): the walk then looks only at the others,
// with the code that looks at every branch of an input it reads itself.
// Within a round nothing a worker reads is written: addresses change only
// between rounds, and the walk writes the stub table, the stub owner's
// sections and its own inputs' records, which no worker reads.  Whatever
// a worker cannot read as the walk would (a file not held whole, kept or
// compressed contents, an odd relocation or symbol table) it leaves to
// the walk, as it does every branch that might take a stub, record an
// erratum branch or say something, so that a link decides and says the
// same whatever the timing.

// Links of fewer inputs, or of fewer relocations in their code, go
// without threads: starting and joining them costs about what they save.
constexpr size_t scan_ahead_min_inputs = 64;
constexpr size_t scan_ahead_min_relocs = 32768;
constexpr unsigned int scan_ahead_max_threads = 4;

// Who has an input of the round: nobody yet, a worker, the worker is done,
// or the walk reads it itself.
enum : int { job_free, job_working, job_done, job_walk };

// A worker's buffers, kept from input to input: decoded relocations, and
// the stubs the input's decided branches asked for so far.
struct ahead_buffer {
  elf_internal_rela *rels = nullptr;
  size_t room = 0;
  std::unordered_set<stub_ident, stub_ident_hash> asked;
  ahead_buffer() = default;
  ahead_buffer(const ahead_buffer &) = delete;
  ahead_buffer &operator=(const ahead_buffer &) = delete;
  ~ahead_buffer() { free(rels); }
  bool reserve(size_t n)
  {
    if (n <= room)
      return true;
    free(rels);
    room = 0;
    rels = static_cast<elf_internal_rela *>(malloc(n * sizeof(elf_internal_rela)));
    if (rels == nullptr)
      return false;
    room = n;
    return true;
  }
};

struct scan_job {
  oxl *input = nullptr;
  // The file held whole, or null: the walk reads the input itself.
  const oxl_byte *file = nullptr;
  ufile_ptr file_size = 0;
  std::atomic<int> state{job_free};
  std::vector<ahead_section_scan> sections;  // once done
};

struct scan_ahead {
  const elf32_arm_link_hash_table *htab = nullptr;
  const elf32_arm_stub_state *st = nullptr;
  const oxl *output_oxl = nullptr;
  bool a8 = false;
  std::unique_ptr<scan_job[]> jobs;
  size_t count = 0;
  size_t cursor = 0;  // the walk's next job
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  ahead_buffer walk_buffer;  // the walk's, for the jobs it takes as a worker
  pthread_t threads[scan_ahead_max_threads];
  unsigned int want = 0;
  unsigned int thread_count = 0;
};

uint32_t load32(const oxl_byte *p, bool big)
{
  return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
             : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// A worker's reading of one input.
class ahead_input {
public:
  ahead_input(const scan_ahead &a, const scan_job &job, ahead_buffer *buffer)
      : a_(a), job_(job), input_(job.input), bed_(get_elf_backend_data(job.input)), buffer_(buffer),
        symtab_(elf_tdata(job.input)->symtab_hdr), nlocals_(symtab_.sh_info),
        nsyms_(symtab_.sh_entsize != 0 ? symtab_.sh_size / symtab_.sh_entsize : 0),
        sym_hashes_(elf_tdata(job.input)->sym_hashes),
        locals_(reinterpret_cast<const elf_internal_sym *>(symtab_.contents))
  {
  }
  ~ahead_input() { free(own_locals_); }
  ahead_input(const ahead_input &) = delete;
  ahead_input &operator=(const ahead_input &) = delete;

  // The input's code sections in order (may throw std::bad_alloc).
  void run(std::vector<ahead_section_scan> *out)
  {
    buffer_->asked.clear();
    for (asection *section = input_->sections; section != nullptr; section = section->next) {
      if (!scanned_code_section(a_.st, a_.output_oxl, section))
        continue;
      out->emplace_back();
      out->back().section = section;
      out->back().done = scan(section, &out->back());
    }
  }

private:
  bool in_file(file_ptr pos, oxl_size_type size) const
  {
    return pos >= 0 && static_cast<ufile_ptr>(pos) <= job_.file_size &&
           size <= job_.file_size - static_cast<ufile_ptr>(pos);
  }

  // The section's relocations as _oxl_elf_link_read_relocs reads them, or
  // null where it might read them otherwise or say something.
  const elf_internal_rela *relocs_of(const asection *section)
  {
    const elf_section_link_data *esl = elf_section_link(section);
    if (esl->relocs != nullptr)
      return esl->relocs;
    const elf_internal_shdr *rh = esl->rel.hdr;
    if (rh == nullptr || esl->rela.hdr != nullptr || bed_->s->int_rels_per_ext_rel != 1 ||
        rh->sh_entsize != bed_->s->sizeof_rel ||
        rh->sh_size != static_cast<oxl_size_type>(section->reloc_count) * rh->sh_entsize ||
        !in_file(rh->sh_offset, rh->sh_size))
      return nullptr;
    if (!buffer_->reserve(section->reloc_count))
      return nullptr;
    elf_internal_rela *rels = buffer_->rels;
    const oxl_byte *src = job_.file + rh->sh_offset;
    oxl_vma top = 0;
    if (bed_->s->swap_reloc_in == oxl_elf32_swap_reloc_in && rh->sh_entsize == 8) {
      // The plain ELF32 record, decoded in place of the call per record.
      const bool big = oxl_header_big_endian(input_);
      for (unsigned int i = 0; i < section->reloc_count; i++, src += 8) {
        rels[i] = {load32(src, big), load32(src + 4, big), 0};
        top = std::max<oxl_vma>(top, rels[i].r_info >> 8);
      }
    } else {
      for (unsigned int i = 0; i < section->reloc_count; i++, src += rh->sh_entsize) {
        bed_->s->swap_reloc_in(input_, src, rels + i);
        top = std::max<oxl_vma>(top, rels[i].r_info >> 8);
      }
    }
    return top < nsyms_ ? rels : nullptr;
  }

  // The section's bytes as arm_scan_contents reads them, from the file.
  bool contents_of(const asection *section, oxl_contents *view) const
  {
    if ((section->flags & (OXL_SEC_IN_MEMORY | OXL_SEC_CONSTRUCTOR)) != 0 ||
        (section->flags & OXL_SEC_HAS_CONTENTS) == 0 || section->compress_status != SECTION_NOT_COMPRESSED ||
        oxl_section_rawsize(section) != 0 || !in_file(section->filepos, section->size))
      return false;
    *view = oxl_contents_of(input_, const_cast<oxl_byte *>(job_.file + section->filepos), section->size);
    return true;
  }

  // The local symbols as the walk reads them, or null.
  const elf_internal_sym *locals()
  {
    if (locals_ != nullptr || locals_failed_)
      return locals_;
    locals_failed_ = true;
    const size_t symsize = bed_->s->sizeof_sym;
    if (elf_tdata(input_)->symtab_shndx_list != nullptr || symtab_.sh_entsize != symsize || nlocals_ > nsyms_ ||
        !in_file(symtab_.sh_offset, static_cast<oxl_size_type>(nlocals_) * symsize))
      return nullptr;
    own_locals_ = static_cast<elf_internal_sym *>(malloc(std::max<size_t>(nlocals_, 1) * sizeof(elf_internal_sym)));
    if (own_locals_ == nullptr)
      return nullptr;
    const oxl_byte *src = job_.file + symtab_.sh_offset;
    for (size_t i = 0; i < nlocals_; i++)
      if (!bed_->s->swap_symbol_in(input_, src + i * symsize, nullptr, &own_locals_[i]))
        return nullptr;
    locals_failed_ = false;
    locals_ = own_locals_;
    return locals_;
  }

  // What the walk must do with the branch at rel (with the offset its
  // instruction holds): nothing (false), as input_scan::branch passes a
  // branch plainly in reach or one that takes no stub without a word, or
  // look at it, with its stub decided here where that is plain (look->h).
  bool needs_look(const elf_internal_rela &rel, unsigned int r_type, const asection *section, oxl_vma section_address,
                  ahead_look *look)
  {
    if (r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL)
      return true;
    const unsigned long r_indx = static_cast<unsigned long>(rel.r_info >> 8);
    const oxl_vma location = section_address + rel.r_offset;
    if (r_indx >= nsyms_ || (a_.a8 && is_a8_branch_type(r_type) && (location & 0xfff) == 0xffe))
      return true;
    if (r_indx < nlocals_) {
      const elf_internal_sym *syms = locals();
      if (syms == nullptr)
        return true;
      const elf_internal_sym *sym = syms + r_indx;
      const asection *sym_sec = _oxl_elf_local_section(input_, sym);
      if (sym_sec == nullptr)
        return false;
      const oxl_vma destination = (ELF_ST_TYPE(sym->st_info) == STT_SECTION ? 0 : sym->st_value) +
                                  static_cast<oxl_vma>(rel.r_addend) + output_address(sym_sec);
      return !local_plainly_reached(input_, r_indx, sym_sec, ELF_ST_TYPE(sym->st_info),
                                    arm_get_sym_branch_type(sym->st_target_internal), r_type, destination, location);
    }
    if (sym_hashes_ == nullptr || sym_hashes_[r_indx - nlocals_] == nullptr)
      return true;
    elf_link_hash_entry *h = elf_real_entry(sym_hashes_[r_indx - nlocals_]);
    if (plainly_reached(a_.htab, h, &rel, r_type, location))
      return false;
    asection *sym_sec = nullptr;
    oxl_vma sym_value = 0, destination = 0;
    bool bad = false;
    if (!global_destination(a_.htab, h, rel.r_addend, &sym_sec, &sym_value, &destination, &bad))
      return bad;
    const arm_branch_type branch_type = arm_get_sym_branch_type(h->target_internal);
    const arm_stub_branch b = make_branch(a_.htab, section, &rel, r_type, h, h->type, branch_type, destination);
    arm_branch_type corrected = branch_type;
    unsigned int warnings = 0;
    const elf32_arm_stub_type kind = arm_type_of_stub(a_.st->settings, b, &corrected, &warnings);
    if (warnings != 0)
      return true;
    if (kind == arm_stub_none)
      return false;
    // A stub the input asked for before: the walk would find it again and
    // give it the same value, which changes nothing.
    stub_ident ident;
    if (stub_ident_of(a_.st, section, sym_sec, h, &rel, kind, &ident) && !buffer_->asked.insert(ident).second)
      return false;
    look->rel = rel;
    look->h = h;
    look->sym_sec = sym_sec;
    look->sym_value = sym_value;
    look->sym_name = h->root.root.string;
    look->kind = kind;
    look->branch_type = corrected;
    return true;
  }

  // One section; false: the walk reads it itself.
  bool scan(const asection *section, ahead_section_scan *out)
  {
    const elf_internal_rela *relocs = relocs_of(section);
    if (relocs == nullptr)
      return false;
    // The offsets REL branches hold, as read_rel_offsets finds them.
    const elf_internal_shdr *rel_hdr = elf_section_link(section)->rel.hdr;
    const size_t rel_count = rel_hdr != nullptr && rel_hdr->sh_entsize != 0
                                 ? static_cast<size_t>(rel_hdr->sh_size / rel_hdr->sh_entsize)
                                 : 0;
    oxl_contents view;
    bool have = false;
    for (size_t i = 0; i < rel_count && i < section->reloc_count; i++) {
      const unsigned int r_type = static_cast<unsigned int>(relocs[i].r_info & 0xff);
      if (!elf_arm_reloc_may_need_stub(r_type))
        continue;
      if (!have && !contents_of(section, &view))
        return false;
      have = true;
      int64_t off = 0;
      if (rel_branch_offset(r_type, view, relocs[i].r_offset, &off) && off != 0)
        out->offsets.emplace_back(relocs[i].r_offset, off);
    }
    // The offset a place holds: the last one kept for it wins.
    std::vector<std::pair<oxl_vma, int64_t>> by_place;
    if (!out->offsets.empty()) {
      by_place = out->offsets;
      std::stable_sort(by_place.begin(), by_place.end(),
                       [](const auto &x, const auto &y) { return x.first < y.first; });
    }
    const oxl_vma section_address = output_address(section);
    return each_stub_branch(relocs, section->reloc_count, sym_hashes_, nlocals_, nsyms_, [&](size_t i) {
      const unsigned int r_type = static_cast<unsigned int>(relocs[i].r_info & 0xff);
      elf_internal_rela rel = relocs[i];
      if (!by_place.empty()) {
        auto it = std::upper_bound(by_place.begin(), by_place.end(), rel.r_offset & 0xffffffff,
                                   [](oxl_vma o, const auto &p) { return o < p.first; });
        if (it != by_place.begin() && (--it)->first == (rel.r_offset & 0xffffffff))
          rel.r_addend += it->second;
      }
      ahead_look look;
      look.rel = relocs[i];
      if (needs_look(rel, r_type, section, section_address, &look))
        out->looks.push_back(look);
      return true;
    });
  }

  const scan_ahead &a_;
  const scan_job &job_;
  oxl *input_;
  const elf_backend_table *bed_;
  ahead_buffer *buffer_;
  const elf_internal_shdr &symtab_;
  size_t nlocals_;
  oxl_size_type nsyms_;
  elf_link_hash_entry *const *sym_hashes_;
  const elf_internal_sym *locals_;
  elf_internal_sym *own_locals_ = nullptr;
  bool locals_failed_ = false;
};

// The next job no one has taken, done as a worker does it; false when
// there is none left.
bool scan_next_job(scan_ahead *a, ahead_buffer *buffer)
{
  const size_t j = a->next.fetch_add(1, std::memory_order_relaxed);
  if (j >= a->count || a->stop.load(std::memory_order_relaxed))
    return false;
  scan_job &job = a->jobs[j];
  int expected = job_free;
  if (job.file == nullptr || !job.state.compare_exchange_strong(expected, job_working, std::memory_order_acquire))
    return true;
  try {
    ahead_input(*a, job, buffer).run(&job.sections);
  } catch (const std::bad_alloc &) {
    job.sections.clear();
  }
  job.state.store(job_done, std::memory_order_release);
  job.state.notify_all();
  return true;
}

void *scan_ahead_worker(void *arg)
{
  auto *a = static_cast<scan_ahead *>(arg);
  ahead_buffer buffer;
  while (scan_next_job(a, &buffer)) {
  }
  return nullptr;
}

// The workers joined, and every result of the round dropped.
void end_scan_round(scan_ahead *a)
{
  if (a == nullptr)
    return;
  a->stop.store(true, std::memory_order_relaxed);
  for (unsigned int i = 0; i < a->thread_count; i++)
    pthread_join(a->threads[i], nullptr);
  a->thread_count = 0;
  for (size_t i = 0; i < a->count; i++) {
    a->jobs[i].state.store(job_free, std::memory_order_relaxed);
    std::vector<ahead_section_scan>().swap(a->jobs[i].sections);
  }
}

// The workers of a round started (none: the walk reads every input).
void start_scan_round(scan_ahead *a)
{
  if (a == nullptr)
    return;
  a->cursor = 0;
  a->next.store(0, std::memory_order_relaxed);
  a->stop.store(false, std::memory_order_relaxed);
  a->thread_count = _oxl_start_workers(a->threads, a->want, scan_ahead_worker, a, 256 * 1024, 0);
}

// Whether a round's input is one sizing scans.
bool sized_input(const oxl *input)
{
  return is_arm_elf(input) && (input->flags & OXL_FILE_DYNAMIC) == 0 && elf_tdata(input)->symtab_hdr.sh_info != 0;
}

// The inputs the workers may read, for a large link (code_relocs: the
// relocations of its code sections); null for any other, or one whose
// secure-gateway scan writes the inputs' records.
std::unique_ptr<scan_ahead> plan_scan_ahead(const oxl *output_oxl, oxl_link_info *info,
                                            const elf32_arm_link_hash_table *htab, bool profile_m, size_t code_relocs)
{
  const elf32_arm_stub_state *st = htab->stubs;
  // A link that keeps its relocations is sized the ordinary way, as its
  // final link relocates: it checks a threaded link of the same inputs.
  if (profile_m || info->emitrelocations || code_relocs < scan_ahead_min_relocs)
    return nullptr;
  size_t count = 0, eligible = 0;
  for (oxl *input = info->input_oxls; input != nullptr; input = input->link.next_input)
    if (sized_input(input))
      count++;
  if (count < scan_ahead_min_inputs)
    return nullptr;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned int want = static_cast<unsigned int>(std::min<long>(scan_ahead_max_threads, cpus > 1 ? cpus - 1 : 0));
  if (want == 0)
    return nullptr;
  std::unique_ptr<scan_ahead> a(new (std::nothrow) scan_ahead);
  if (a == nullptr)
    return nullptr;
  a->jobs.reset(new (std::nothrow) scan_job[count]);
  if (a->jobs == nullptr)
    return nullptr;
  size_t k = 0;
  for (oxl *input = info->input_oxls; input != nullptr; input = input->link.next_input) {
    if (!sized_input(input))
      continue;
    scan_job &job = a->jobs[k++];
    job.input = input;
    // The stub owner takes new sections as the walk goes; the members of
    // an archive and files not held whole are read the ordinary way.
    if (input == st->stub_owner || input->origin != 0 || input->parent_archive != nullptr ||
        input->target->get_section_contents != _oxl_generic_get_section_contents)
      continue;
    ufile_ptr size = 0;
    if (const unsigned char *file = _oxl_cache_whole_file(input, &size); file != nullptr) {
      job.file = file;
      job.file_size = size;
      eligible++;
    }
  }
  if (eligible < scan_ahead_min_inputs)
    return nullptr;
  a->htab = htab;
  a->st = st;
  a->output_oxl = output_oxl;
  a->a8 = a8_fix_on(htab);
  a->count = count;
  a->want = want;
  return a;
}

// The walk's side: the worker's results for input (the next of the round,
// dropped once used), or null when the walk reads it itself.
std::vector<ahead_section_scan> *take_scan(scan_ahead *a, const oxl *input)
{
  if (a == nullptr || a->thread_count == 0 || a->cursor >= a->count)
    return nullptr;
  scan_job &job = a->jobs[a->cursor++];
  if (job.input != input) {
    // Not the round's order after all: the rest goes the ordinary way.
    end_scan_round(a);
    a->cursor = a->count;
    return nullptr;
  }
  int s = job_free;
  if (job.file == nullptr || job.state.compare_exchange_strong(s, job_walk, std::memory_order_acquire))
    return nullptr;
  // A job still being worked on: the walk takes a job further on, as a
  // worker, rather than wait (the workers are the slower side then).
  while ((s = job.state.load(std::memory_order_acquire)) != job_done)
    if (!scan_next_job(a, &a->walk_buffer))
      job.state.wait(s, std::memory_order_acquire);
  return &job.sections;
}
}  // namespace

int elf32_arm_setup_section_lists(oxl *output_oxl, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return 0;
  if (htab->stubs != nullptr)
    elf32_arm_free_stub_state(htab);
  auto *st = new (std::nothrow) elf32_arm_stub_state;
  if (st == nullptr)
    return -1;
  htab->stubs = st;
  unsigned int top_id = 0;
  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input) {
    st->input_count++;
    for (asection *s = sub->sections; s != nullptr; s = s->next)
      top_id = std::max(top_id, static_cast<unsigned int>(s->id));
  }
  st->top_section_id = top_id;
  int top_index = -1;
  for (asection *s = output_oxl->sections; s != nullptr; s = s->next)
    top_index = std::max(top_index, s->index);
  try {
    st->groups.resize(static_cast<size_t>(top_id) + 1);
    st->of_interest.assign(static_cast<size_t>(top_index + 1), false);
    st->input_list.resize(static_cast<size_t>(top_index + 1));
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return -1;
  }
  for (asection *s = output_oxl->sections; s != nullptr; s = s->next)
    if ((s->flags & OXL_SEC_CODE) != 0 && s->index >= 0)
      st->of_interest[static_cast<size_t>(s->index)] = true;
  return 1;
}

void elf32_arm_next_input_section(oxl_link_info *info, asection *isec)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->stubs == nullptr || oxl_output_section(isec) == nullptr)
    return;
  elf32_arm_stub_state *st = htab->stubs;
  const int index = oxl_output_section(isec)->index;
  if (index < 0 || static_cast<size_t>(index) >= st->input_list.size() ||
      !st->of_interest[static_cast<size_t>(index)] || (isec->flags & OXL_SEC_CODE) == 0 ||
      static_cast<unsigned int>(isec->id) > st->top_section_id)
    return;
  st->input_list[static_cast<size_t>(index)].push_back(isec);
}

asection *elf32_arm_create_or_find_stub_sec(asection **link_sec_p, asection *section, elf32_arm_link_hash_table *htab,
                                            elf32_arm_stub_type stub_type)
{
  elf32_arm_stub_state *st = state_of(htab);
  if (st != nullptr && arm_dedicated_stub_output_section_required(stub_type)) {
    // Secure-gateway veneers: one section for the whole link, no group.
    if (link_sec_p != nullptr)
      *link_sec_p = nullptr;
    return elf32_arm_cmse_stub_section(htab);
  }
  if (st == nullptr) {
    const char *out_name = arm_dedicated_stub_output_section_name(stub_type);
    _oxl_error_handler("no address assigned to the veneers output section %s", out_name != nullptr ? out_name : "");
    oxl_set_error(oxl_error_bad_value);
    return nullptr;
  }
  if (section == nullptr || static_cast<unsigned int>(section->id) > st->top_section_id) {
    OXL_ASSERT(false);
    return nullptr;
  }
  elf32_arm_stub_state::group &g = st->groups[static_cast<size_t>(section->id)];
  asection *link_sec = g.link_section;
  if (link_sec == nullptr) {
    OXL_ASSERT(false);
    return nullptr;
  }
  asection *stub_sec = g.stub_section;
  if (stub_sec == nullptr)
    stub_sec = st->groups[static_cast<size_t>(link_sec->id)].stub_section;
  if (stub_sec == nullptr) {
    const size_t len = strlen(link_sec->name) + strlen(STUB_SUFFIX) + 1;
    auto *name = static_cast<char *>(oxl_alloc(st->stub_owner, len));
    if (name == nullptr)
      return nullptr;
    snprintf(name, len, "%s%s", link_sec->name, STUB_SUFFIX);
    stub_sec =
        st->add_stub_section(name, oxl_output_section(link_sec), link_sec, arm_stub_section_alignment_power(false));
    if (stub_sec == nullptr)
      return nullptr;
    oxl_output_section(link_sec)->flags |= STUB_OUTPUT_FLAGS;
    st->groups[static_cast<size_t>(link_sec->id)].stub_section = stub_sec;
  }
  g.stub_section = stub_sec;
  if (link_sec_p != nullptr)
    *link_sec_p = link_sec;
  return stub_sec;
}

elf32_arm_stub_hash_entry *elf32_arm_create_stub(elf32_arm_link_hash_table *htab, elf32_arm_stub_type stub_type,
                                                 asection *section, const elf_internal_rela *irela, asection *sym_sec,
                                                 elf_link_hash_entry *hash, const char *sym_name, oxl_vma sym_value,
                                                 arm_branch_type branch_type, bool *is_new)
{
  elf32_arm_stub_state *st = state_of(htab);
  *is_new = false;
  // A secure-gateway veneer has no calling section: it is keyed and named
  // by its entry function.
  const bool claimed = stub_type != arm_stub_none && arm_stub_sym_claimed(stub_type);
  if (stub_type == arm_stub_none || st == nullptr || (claimed && sym_name == nullptr) ||
      (!claimed &&
       (section == nullptr || irela == nullptr || static_cast<unsigned int>(section->id) > st->top_section_id))) {
    OXL_ASSERT(false);
    return nullptr;
  }
  stub_ident ident;
  const bool identified = !claimed && stub_ident_of(st, section, sym_sec, hash, irela, stub_type, &ident);
  if (identified)
    if (elf32_arm_stub_hash_entry *found = st->by_ident.find(ident); found != nullptr) {
      found->target_value = sym_value;
      return found;
    }
  // A stub found by its numbers needs no name: only the others are kept
  // by their name text.
  oxl_heap_ptr<char[]> key;
  if (!identified) {
    key.reset(claimed ? static_cast<char *>(oxl_malloc(strlen(sym_name) + 1))
                      : stub_key(st, section, sym_sec, hash, irela, stub_type));
    if (key == nullptr)
      return nullptr;
    if (claimed)
      memcpy(key.get(), sym_name, strlen(sym_name) + 1);
    auto found = st->table.find(key.get());
    if (found != st->table.end()) {
      found->second->target_value = sym_value;
      return found->second;
    }
  }
  asection *link_sec = nullptr;
  asection *stub_sec = elf32_arm_create_or_find_stub_sec(&link_sec, section, htab, stub_type);
  if (stub_sec == nullptr)
    return nullptr;
  oxl *reported = claimed ? stub_sec->owner : section->owner;
  // The name for a report: the entry's key, or the text of its numbers.
  auto report_no_memory = [&] {
    oxl_heap_ptr<char[]> text(key != nullptr ? nullptr : stub_key(st, section, sym_sec, hash, irela, stub_type));
    const char *name = key != nullptr ? key.get() : text.get();
    _oxl_error_handler("%pB: cannot create stub entry %s", reported, name != nullptr ? name : "");
    oxl_set_error(oxl_error_no_memory);
  };
  std::unique_ptr<elf32_arm_stub_hash_entry> e;
  try {
    e = std::make_unique<elf32_arm_stub_hash_entry>();
    if (key != nullptr)
      e->name = key.get();
  } catch (const std::bad_alloc &) {
    report_no_memory();
    return nullptr;
  }
  e->stub_section = stub_sec;
  e->group_section = link_sec;
  e->target_value = sym_value;
  e->target_section = sym_sec;
  e->stub_type = stub_type;
  e->symbol = hash;
  e->branch_type = branch_type;
  if (claimed) {
    auto *name = static_cast<char *>(oxl_alloc(st->stub_owner, strlen(sym_name) + 1));
    if (name != nullptr)
      memcpy(name, sym_name, strlen(sym_name) + 1);
    e->output_name = name;
  } else {
    e->output_name = elf32_arm_stub_output_name(st->stub_owner, static_cast<unsigned int>(irela->r_info & 0xff),
                                                branch_type, sym_name);
  }
  if (e->output_name == nullptr)
    return nullptr;
  elf32_arm_stub_hash_entry *ret = e.get();
  try {
    // Room first, so that the entry goes in everywhere or nowhere.
    if (st->entries.size() == st->entries.capacity())
      st->entries.reserve(std::max<size_t>(16, st->entries.capacity() * 2));
    if (identified)
      st->by_ident.reserve_one();
    else
      st->table.emplace(ret->name, ret);
  } catch (const std::bad_alloc &) {
    report_no_memory();
    return nullptr;
  }
  if (identified)
    st->by_ident.insert(ident, ret);
  st->entries.push_back(std::move(e));
  *is_new = true;
  return ret;
}

elf32_arm_stub_hash_entry *elf32_arm_get_stub_entry(const asection *input_section, const asection *sym_sec,
                                                    elf_link_hash_entry *hash, const elf_internal_rela *rel,
                                                    elf32_arm_link_hash_table *htab, elf32_arm_stub_type stub_type)
{
  elf32_arm_stub_state *st = state_of(htab);
  if (st == nullptr || (input_section->flags & OXL_SEC_CODE) == 0)
    return nullptr;
  if (static_cast<unsigned int>(input_section->id) > st->top_section_id) {
    OXL_ASSERT(false);
    return nullptr;
  }
  // Calls of one symbol at two offsets have stubs of their own.
  if (stub_ident ident; stub_ident_of(st, input_section, sym_sec, hash, rel, stub_type, &ident))
    if (elf32_arm_stub_hash_entry *found = st->by_ident.find(ident); found != nullptr)
      return found;
  oxl_heap_ptr<char[]> key(stub_key(st, input_section, sym_sec, hash, rel, stub_type));
  if (key == nullptr)
    return nullptr;
  auto found = st->table.find(key.get());
  return found != st->table.end() ? found->second : nullptr;
}

bool elf32_arm_size_stubs(oxl *output_oxl, oxl *stub_owner, oxl_link_info *info, int64_t group_size,
                          arm_add_stub_section_fn add_stub_section, arm_layout_sections_again_fn layout_sections_again)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->stubs == nullptr || stub_owner == nullptr || add_stub_section == nullptr ||
      layout_sections_again == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  elf32_arm_stub_state *st = htab->stubs;
  oxl_set_arch_mach(stub_owner, oxl_get_arch(output_oxl), oxl_get_mach(output_oxl));
  st->stub_owner = stub_owner;
  st->add_stub_section = add_stub_section;
  st->layout_sections_again = layout_sections_again;
  st->settings = link_settings(output_oxl, info, htab);

  // Groups, one output section at a time.
  size_t code_relocs = 0;
  for (std::vector<asection *> &list : st->input_list) {
    if (list.empty())
      continue;
    std::vector<arm_stub_group_input> sizes;
    sizes.reserve(list.size());
    for (const asection *s : list) {
      sizes.push_back({oxl_output_offset(s), s->size});
      code_relocs += s->reloc_count;
    }
    const std::vector<size_t> link = arm_group_stub_sections(sizes, group_size, a8_fix_on(htab));
    for (size_t i = 0; i < list.size() && i < link.size(); i++)
      st->groups[static_cast<size_t>(list[i]->id)].link_section = list[link[i]];
  }
  st->input_list.clear();
  st->input_list.shrink_to_fit();

  // Secure-gateway veneers are decided in the first round, for M-profile
  // outputs; a failed import-library step fails sizing at the end.
  const bool profile_m = oxl_elf_get_obj_attr_int(output_oxl, OBJ_ATTR_PROC, Tag_CPU_arch_profile) == 'M';
  bool result = true;
  // The Cortex-A8 fixes need the final place of every branch: their stubs
  // go after the groups, and the layout is made once for those groups.
  elf32_arm_errata_state *errata = nullptr;
  if (a8_fix_on(htab)) {
    errata = elf32_arm_errata_state_of(htab);
    if (errata == nullptr || !layout_sections_again())
      return false;
    errata->a8 = arm_a8_fixes();
  }

  // A large link's inputs are read ahead of the walk, round by round; the
  // workers of a round are joined before anything is laid out again.
  const std::unique_ptr<scan_ahead> ahead = plan_scan_ahead(output_oxl, info, htab, profile_m, code_relocs);
  struct round_end {
    scan_ahead *a;
    ~round_end() { end_scan_round(a); }
  } joined_at_end{ahead.get()};

  for (bool first = true;; first = false) {
    bool changed = false;
    int cmse_stub_created = 0;
    if (errata != nullptr)
      errata->a8.restart();
    start_scan_round(ahead.get());
    for (oxl *input = info->input_oxls; input != nullptr; input = input->link.next_input) {
      if (!sized_input(input))
        continue;
      if (first && profile_m) {
        const int before = cmse_stub_created;
        if (!elf32_arm_cmse_scan(input, htab, output_oxl, &cmse_stub_created))
          return false;
        changed |= cmse_stub_created != before;
      }
      if (errata != nullptr)
        errata->a8_relocs.clear();
      std::vector<ahead_section_scan> *read_ahead = take_scan(ahead.get(), input);
      if (!input_scan(output_oxl, info, htab, input, &changed, errata != nullptr ? &errata->a8_relocs : nullptr)
               .run(read_ahead))
        return false;
      if (read_ahead != nullptr)
        std::vector<ahead_section_scan>().swap(*read_ahead);
      if (errata != nullptr) {
        std::sort(errata->a8_relocs.begin(), errata->a8_relocs.end(),
                  [](const a8_erratum_reloc &a, const a8_erratum_reloc &b) { return a8_reloc_compare(&a, &b) < 0; });
        elf32_arm_errata_collect_maps(htab, input);
        bool scanned = false;
        try {
          scanned = arm_a8_erratum_scan_input(input, errata->a8_relocs, st->settings.use_blx, &errata->a8, &changed);
        } catch (const std::bad_alloc &) {
          oxl_set_error(oxl_error_no_memory);
        }
        if (!scanned)
          return false;
      }
    }
    end_scan_round(ahead.get());
    if (first) {
      int reserved = 0;
      if (!elf32_arm_cmse_import_lib(info, htab, cmse_stub_created, &reserved))
        result = false;
      changed |= reserved != 0;
    }
    st->sized = true;
    if (errata != nullptr && errata->a8.count != errata->a8.prev_count)
      changed = true;
    if (!changed)
      break;
    // Every stub section is sized afresh from its entries.
    for (asection *s = stub_owner->sections; s != nullptr; s = s->next)
      if (is_stub_section(s))
        s->size = 0;
    elf32_arm_cmse_size_start(htab);
    for (const auto &e : st->entries) {
      if (e->stub_template_size != 0)
        e->stub_size = find_stub_size_and_template(e->stub_type, &e->stub_template, &e->stub_template_size);
      if (e->stub_offset == static_cast<oxl_vma>(-1) && e->stub_template_size != 0)
        e->stub_section->size += arm_stub_reserved_size(e->stub_type);
    }
    elf32_arm_cmse_size_end(htab);
    if (errata != nullptr && !size_a8_stubs(htab, errata->a8))
      return false;
    if (!layout_sections_again())
      return false;
  }
  if (errata != nullptr) {
    errata->a8_relocs.clear();
    if (!make_a8_stub_entries(htab, errata->a8))
      return false;
  }
  return result;
}

bool elf32_arm_build_stubs(oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->stubs == nullptr)
    return true;
  elf32_arm_stub_state *st = htab->stubs;
  if (st->stub_owner == nullptr)
    return true;
  // What each section may hold: the room sizing reserved.
  std::unordered_map<const asection *, oxl_size_type> capacity;
  for (asection *s = st->stub_owner->sections; s != nullptr; s = s->next) {
    if (!is_stub_section(s))
      continue;
    capacity[s] = s->size;
    if (s->size != 0) {
      s->contents = static_cast<oxl_byte *>(oxl_zalloc(st->stub_owner, s->size));
      if (s->contents == nullptr)
        return false;
      s->flags |= OXL_SEC_IN_MEMORY | OXL_SEC_HAS_CONTENTS;
    }
    s->size = 0;
  }
  elf32_arm_cmse_size_start(htab);
  for (int pass = 0; pass < (a8_fix_on(htab) ? 2 : 1); pass++) {
    for (const auto &e : st->entries) {
      if (a8_fix_on(htab) && !arm_stub_built_in_pass(e->stub_type, pass == 1))
        continue;
      if (e->stub_template_size == 0)
        continue;
      asection *s = e->stub_section;
      arm_stub_write_info w;
      w.stub_type = e->stub_type;
      w.section_address = output_address(s);
      w.destination = e->target_value + output_address(e->target_section);
      w.branch_type = e->branch_type;
      w.source_insn = e->source_insn;
      w.source_address = e->source_value + output_address(e->target_section);
      const oxl_contents contents = oxl_contents_of(st->stub_owner, s->contents, capacity[s]);
      if (s->contents == nullptr || !arm_build_one_stub(w, contents, &s->size, &e->stub_offset)) {
        // Its rows do not fit, or a row's relocation is out of reach.
        _oxl_error_handler("%pB(%pA): cannot write the long-branch stub `%s'", st->stub_owner, s,
                           e->output_name != nullptr ? e->output_name : "");
        return false;
      }
    }
  }
  elf32_arm_cmse_size_end(htab);
  return true;
}

bool elf32_arm_section_may_branch_to_stub(const oxl_link_info *info, const asection *input_section)
{
  const elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  return htab != nullptr && htab->stubs != nullptr && htab->stubs->sized &&
         (input_section->flags & OXL_SEC_CODE) != 0 &&
         static_cast<unsigned int>(input_section->id) <= htab->stubs->top_section_id;
}

namespace {

// The branch at rel as sizing saw it, and the stub sizing chose for it
// (arm_stub_none for none); only reads.
struct stub_decision {
  elf32_arm_stub_type kind = arm_stub_none;
  elf_internal_rela rel;  // with the offset its instruction holds
  elf_link_hash_entry *h;
  asection *sym_sec;
  bool tls_call = false;
};

stub_decision decide_stub(elf32_arm_link_hash_table *htab, oxl_link_info *info, const asection *input_section,
                          const elf_internal_rela *in_rel, unsigned int r_type, elf_link_hash_entry *h,
                          asection *sym_sec, unsigned int st_type, arm_branch_type branch_type, oxl_vma S)
{
  stub_decision d;
  d.h = h;
  d.sym_sec = sym_sec;
  d.rel = *in_rel;
  asection *tls_plt = nullptr;
  oxl_vma tls_offset = 0;
  const bool tls_call =
      (r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL) &&
      elf32_arm_tls_call_target(htab, info, input_section->owner, static_cast<unsigned long>(in_rel->r_info >> 8), h,
                                r_type, &tls_plt, &tls_offset);
  d.tls_call = tls_call;
  if (!elf_arm_reloc_may_need_stub(r_type) && !tls_call)
    return d;
  elf32_arm_stub_state *st = htab->stubs;
  d.rel = with_rel_offset(st, input_section, in_rel);
  const elf_internal_rela *rel = &d.rel;
  // A branch plainly in reach took no stub: settled as sizing settled it,
  // before its destination and key are worked out in full.
  const oxl_vma location = output_address(input_section) + rel->r_offset;
  if (!tls_call) {
    if (h != nullptr ? plainly_reached(htab, h, rel, r_type, location)
                     : sym_sec != nullptr && st_type != STT_ZUN_IFUNC && oxl_output_section(sym_sec) != nullptr &&
                           elf32_arm_local_iplt(input_section->owner, static_cast<unsigned long>(rel->r_info >> 8)) ==
                               nullptr &&
                           arm_branch_plainly_reaches(r_type, branch_type,
                                                      static_cast<int64_t>(S + static_cast<oxl_vma>(rel->r_addend)) -
                                                          static_cast<int64_t>(location)))
      return d;
  }
  // The destination as sizing computed it.
  oxl_vma destination;
  if (tls_call) {
    h = nullptr;
    sym_sec = tls_plt;
    st_type = STT_FUNC;
    branch_type = ARM_BRANCH_TO_ARM;
    destination = output_address(tls_plt) + tls_offset;
  } else if (h != nullptr) {
    oxl_vma sym_value = 0;
    bool bad = false;
    if (!global_destination(htab, h, rel->r_addend, &sym_sec, &sym_value, &destination, &bad))
      return d;
  } else {
    if (sym_sec == nullptr)
      return d;
    destination = S + static_cast<oxl_vma>(rel->r_addend);
  }
  d.h = h;
  d.sym_sec = sym_sec;
  const arm_stub_branch b = make_branch(htab, input_section, rel, r_type, h, st_type, branch_type, destination);
  arm_branch_type corrected = branch_type;
  unsigned int warnings = 0;
  d.kind = arm_type_of_stub(st->settings, b, &corrected, &warnings);
  return d;
}

// The branch sent to its stub e (of the kind sizing chose).
void send_to_stub(const elf32_arm_stub_hash_entry *e, elf32_arm_stub_type kind, unsigned int r_type,
                  elf32_arm_reloc *r)
{
  r->S = output_address(e->stub_section) + e->stub_offset;
  const insn_sequence *rows = nullptr;
  int nrows = 0;
  find_stub_size_and_template(kind, &rows, &nrows);
  const bool thumb_entry = nrows > 0 && (rows[0].type == THUMB16_TYPE || rows[0].type == THUMB32_TYPE);
  r->T = thumb_entry ? ARM_BRANCH_TO_THUMB : ARM_BRANCH_TO_ARM;
  // To the stub itself: the offset the branch held was the destination's.
  r->rel = false;
  r->A = r_type == R_ARM_CALL || r_type == R_ARM_JUMP24 || r_type == R_ARM_PLT32 ? -8 : -4;
  r->via_stub = true;
  r->undefined_target = false;
}

}  // namespace

bool elf32_arm_redirect_to_stub(oxl_link_info *info, asection *input_section, const elf_internal_rela *rel,
                                unsigned int r_type, elf_link_hash_entry *h, asection *sym_sec, unsigned int st_type,
                                arm_branch_type branch_type, elf32_arm_reloc *r)
{
  // The tests that need no look-up come first: most relocations fail one.
  if (!elf32_arm_section_may_branch_to_stub(info, input_section))
    return true;
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  const stub_decision d = decide_stub(htab, info, input_section, rel, r_type, h, sym_sec, st_type, branch_type, r->S);
  if (d.kind == arm_stub_none)
    return true;
  elf32_arm_stub_hash_entry *e = elf32_arm_get_stub_entry(input_section, d.sym_sec, d.h, &d.rel, htab, d.kind);
  if (e == nullptr || e->stub_offset == static_cast<oxl_vma>(-1))
    return false;
  send_to_stub(e, d.kind, r_type, r);
  return true;
}

bool elf32_arm_redirect_to_stub_ahead(oxl_link_info *info, const asection *input_section, const elf_internal_rela *rel,
                                      unsigned int r_type, elf_link_hash_entry *h, asection *sym_sec,
                                      unsigned int st_type, arm_branch_type branch_type, elf32_arm_reloc *r)
{
  if (!elf32_arm_section_may_branch_to_stub(info, input_section))
    return true;
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  // A TLS call's target comes from the link's tables.
  if (r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL)
    return false;
  const stub_decision d = decide_stub(htab, info, input_section, rel, r_type, h, sym_sec, st_type, branch_type, r->S);
  if (d.kind == arm_stub_none)
    return true;
  // Only the look-up by numbers: the one by key text makes the text.
  stub_ident ident;
  if (!stub_ident_of(htab->stubs, input_section, d.sym_sec, d.h, &d.rel, d.kind, &ident))
    return false;
  const elf32_arm_stub_hash_entry *e = htab->stubs->by_ident.find(ident);
  if (e == nullptr || e->stub_offset == static_cast<oxl_vma>(-1))
    return false;
  send_to_stub(e, d.kind, r_type, r);
  return true;
}

namespace {

// One stub section to its output.
bool write_stub_section(oxl *output_oxl, oxl_link_info *info, const elf32_arm_stub_state *st, asection *s)
{
  if (s->size == 0 || s->contents == nullptr || oxl_output_section(s) == nullptr)
    return true;
  // The section's code and data ranges, for the section writer (which
  // puts a BE8 image's code in little-endian order).
  if (elf32_arm_section_data *arm_data = get_arm_elf_section_data(s); arm_data != nullptr) {
    free(arm_data->map);
    arm_data->map = nullptr;
    arm_data->map_count = arm_data->map_size = 0;
    for (const auto &e : st->entries) {
      arm_stub_symbols syms;
      if (e->stub_section != s || e->stub_offset == static_cast<oxl_vma>(-1) || e->stub_template_size == 0 ||
          !arm_stub_symbols_of(e->stub_type, e->stub_offset, &syms))
        continue;
      for (int i = 0; i < syms.map_count; i++)
        if (!elf32_arm_section_map_add(s, syms.map[i].type, syms.map[i].offset))
          return false;
    }
    if (elf32_arm_write_section(output_oxl, info, s, s->contents))
      return true;
  }
  const oxl_section_link_data *l = oxl_section_link_peek(s);
  return oxl_set_section_contents(output_oxl, l->output_section, s->contents, static_cast<file_ptr>(l->output_offset),
                                  s->size);
}

}  // namespace

bool elf32_arm_write_stub_sections(oxl *output_oxl, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->stubs == nullptr)
    return true;
  elf32_arm_stub_state *st = htab->stubs;
  for (size_t id = 0; id < st->groups.size(); id++) {
    const elf32_arm_stub_state::group &g = st->groups[id];
    if (g.stub_section == nullptr || g.link_section == nullptr || static_cast<size_t>(g.link_section->id) != id)
      continue;
    if (!write_stub_section(output_oxl, info, st, g.stub_section))
      return false;
  }
  // The veneer section belongs to no group.
  return htab->cmse_stub_section == nullptr || write_stub_section(output_oxl, info, st, htab->cmse_stub_section);
}

void elf32_arm_free_stub_state(elf32_arm_link_hash_table *htab)
{
  delete htab->stubs;
  htab->stubs = nullptr;
}

namespace {

struct stub_sym_out {
  void *finfo;
  elf_output_symbol_fn func;
  asection *section;   // the stub section
  unsigned int shndx;  // of its output section
};

bool output_stub_sym(const stub_sym_out &o, const char *name, oxl_vma offset, oxl_size_type size, bool func)
{
  elf_internal_sym sym{};
  sym.st_value = output_address(o.section) + offset;
  sym.st_size = size;
  sym.st_other = 0;
  sym.st_info = ELF_ST_INFO(STB_LOCAL, func ? STT_FUNC : STT_NOTYPE);
  sym.st_shndx = o.shndx;
  return o.func(o.finfo, name, &sym, o.section, nullptr) == 1;
}

}  // namespace

bool elf32_arm_output_stub_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->stubs == nullptr || oxl_link_relocatable(info))
    return true;
  for (const auto &e : htab->stubs->entries) {
    asection *s = e->stub_section;
    if (e->stub_offset == static_cast<oxl_vma>(-1) || e->stub_template_size == 0 || oxl_output_section(s) == nullptr)
      continue;
    const unsigned int shndx = _oxl_elf_section_from_oxl_section(output_oxl, oxl_output_section(s));
    if (shndx == SHN_BAD)
      return false;
    const stub_sym_out o{finfo, func, s, shndx};
    arm_stub_symbols syms;
    if (!arm_stub_symbols_of(e->stub_type, e->stub_offset, &syms))
      return false;
    // A veneer takes over its entry function's symbol instead; Cortex-A8
    // stubs have no name of their own, only mapping symbols.
    if (arm_stub_sym_claimed(e->stub_type))
      elf32_arm_cmse_claim_symbol(e.get());
    else if (e->output_name != nullptr &&
             !output_stub_sym(o, e->output_name, syms.sym_value, static_cast<oxl_size_type>(e->stub_size), true))
      return false;
    for (int i = 0; i < syms.map_count; i++) {
      // The symbol table keeps the name's pointer.
      const char type = syms.map[i].type;
      const char *name = type == 'a' ? "$a" : type == 't' ? "$t" : "$d";
      if (!output_stub_sym(o, name, syms.map[i].offset, 0, false))
        return false;
    }
  }
  return true;
}

void oxl_elf32_arm_keep_private_stub_output_sections(oxl_link_info *info)
{
  if (oxl_link_relocatable(info))
    return;
  for (int kind = 0; kind < max_stub_type; kind++) {
    const auto k = static_cast<elf32_arm_stub_type>(kind);
    if (kind == arm_stub_none || !arm_dedicated_stub_output_section_required(k))
      continue;
    asection *out = oxl_get_section_by_name(info->output_oxl, arm_dedicated_stub_output_section_name(k));
    if (out != nullptr)
      out->flags |= OXL_SEC_KEEP;
  }
}

elf32_arm_stub_hash_entry *elf32_arm_find_stub(elf32_arm_link_hash_table *htab, const char *key)
{
  if (htab->stubs == nullptr)
    return nullptr;
  auto found = htab->stubs->table.find(key);
  return found != htab->stubs->table.end() ? found->second : nullptr;
}

void elf32_arm_stub_traverse(elf32_arm_link_hash_table *htab, bool (*fn)(elf32_arm_stub_hash_entry *, void *),
                             void *data)
{
  if (htab->stubs == nullptr)
    return;
  for (const auto &e : htab->stubs->entries)
    if (!fn(e.get(), data))
      return;
}

oxl *elf32_arm_stub_owner(const elf32_arm_link_hash_table *htab)
{
  return htab->stubs != nullptr ? htab->stubs->stub_owner : nullptr;
}

asection *elf32_arm_add_stub_section(elf32_arm_link_hash_table *htab, const char *name, asection *output_section,
                                     asection *link_section, unsigned int alignment_power)
{
  elf32_arm_stub_state *st = htab->stubs;
  if (st == nullptr || st->add_stub_section == nullptr)
    return nullptr;
  asection *s = st->add_stub_section(name, output_section, link_section, alignment_power);
  if (s != nullptr)
    output_section->flags |= STUB_OUTPUT_FLAGS;
  return s;
}

bool elf32_arm_a8_branches_to_stubs(oxl_link_info *info, asection *sec, oxl_contents contents)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->stubs == nullptr || oxl_output_section(sec) == nullptr)
    return true;
  bool ok = true;
  const auto range = htab->stubs->a8_by_section.equal_range(sec);
  for (auto it = range.first; it != range.second; ++it) {
    const elf32_arm_stub_hash_entry *e = it->second;
    if (e->stub_offset == static_cast<oxl_vma>(-1) || oxl_output_section(e->stub_section) == nullptr) {
      _oxl_error_handler("%pB(%pA+%#lx): error: the Cortex-A8 erratum stub of this branch was never placed",
                         sec->owner, sec, static_cast<unsigned long>(e->source_value));
      ok = false;
      continue;
    }
    uint32_t insn = 0;
    if (!arm_a8_branch_to_stub(sec->owner, output_address(sec) + e->source_value,
                               output_address(e->stub_section) + e->stub_offset, e->stub_type, &insn)) {
      ok = false;
      continue;
    }
    if (!contents.put(e->source_value, 2, insn >> 16) || !contents.put(e->source_value + 2, 2, insn & 0xffff)) {
      _oxl_error_handler("%pB(%pA+%#lx): error: a Cortex-A8 erratum branch lies outside its section", sec->owner, sec,
                         static_cast<unsigned long>(e->source_value));
      ok = false;
    }
  }
  return ok;
}
