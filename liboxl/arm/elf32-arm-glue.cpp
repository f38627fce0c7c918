// ARM/Thumb interworking glue: sections, recording from the relocations,
// entry writers, the relocation loop's redirection and the final write
// (see elf32-arm-glue.h).

#include "elf32-arm-glue.h"
#include "elf32-arm-insn.h"

#include "elf32-arm-dynamic.h"
#include "elf32-arm-errata-link.h"
#include "elf32-arm-mapsyms.h"
#include "elf32-arm-relapply.h"
#include "elf32-arm-stub-link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The glue sections with their size counters, in the order they are
// allocated and written.
struct glue_section {
  // Looked up among the glue owner's linker sections, so it is the key as well as the name shown
  // in errors.
  const char *name;
  // A pointer to the counter in the link table, which lets one loop serve all three sections:
  // globals->*g.size reads the bytes recorded for that section.
  oxl_vma elf32_arm_link_hash_table::*size;
};
constexpr glue_section glue_sections[] = {
    {ARM2THUMB_GLUE_SECTION_NAME, &elf32_arm_link_hash_table::arm_to_thumb_glue_size},
    {THUMB2ARM_GLUE_SECTION_NAME, &elf32_arm_link_hash_table::thumb_to_arm_glue_size},
    {ARM_BX_GLUE_SECTION_NAME, &elf32_arm_link_hash_table::bx_veneer_size},
};

static_assert(ARM_GLUE_SECTION_FLAGS == 0x10411b);

// Recorded sizes are multiples of 4, so the two low bits of a veneer's offset are free for the two
// flags below.
constexpr unsigned int BX_VENEER_SIZE = 12;
constexpr unsigned int THUMB2ARM_GLUE_SIZE = 8;
// Flag bits kept in bx_veneer_offsets beside the offset. A veneer at offset 12 reads 14 once
// recorded and 15 once its instructions are written; zero means the register has no veneer, which
// is why even offset 0 needs the flag.
constexpr oxl_vma BX_RECORDED = 2;
constexpr oxl_vma BX_WRITTEN = 1;

// Null until an input has been chosen as glue owner, and null when that owner has no section of
// this name; callers have to test for both.
asection *glue_section_of(const elf32_arm_link_hash_table *globals, const char *name)
{
  return globals->glue_owner != nullptr ? oxl_get_linker_section(globals->glue_owner, name) : nullptr;
}

// Reads the output section without a test, so has_output must have held for s first.
oxl_vma output_address(const asection *s)
{
  return oxl_output_section(s)->vma + oxl_output_offset(s);
}

// A section mapped to the absolute section was discarded and has no address to branch to, so it
// counts as having no output.
bool has_output(const asection *s)
{
  return s != nullptr && oxl_output_section(s) != nullptr && !oxl_is_abs_section(oxl_output_section(s));
}

// The glue section's contents, bounded by what sizing recorded as well as
// by the section itself.
oxl_contents glue_view(const oxl *output_oxl, asection *s, oxl_vma recorded)
{
  // The smaller of the two sizes wins: with 24 bytes recorded and a section of 36, a write at
  // offset 24 is refused.
  const oxl_size_type size = s->size < recorded ? s->size : recorded;
  return oxl_contents_of(output_oxl, s->contents, size);
}

// A message in the output's arena; a fixed text when there is no room.
const char *message(oxl *output_oxl, const char *fmt, const char *a, const char *b, const char *c)
{
  // The first call only measures. The second one below writes into a buffer of n + 1 bytes, the
  // extra one for the terminator.
  const int n = snprintf(nullptr, 0, fmt, a, b, c);
  if (n < 0 || output_oxl == nullptr)
    return "out of memory allocating glue message";
  // The text belongs to the output's arena, so callers hand it on through *error and do not free
  // it.
  auto *buf = static_cast<char *>(oxl_alloc(output_oxl, static_cast<oxl_size_type>(n) + 1));
  if (buf == nullptr)
    return "out of memory allocating glue message";
  snprintf(buf, static_cast<size_t>(n) + 1, fmt, a, b, c);
  return buf;
}

const char *missing_glue(oxl *output_oxl, const char *kind, const char *glue_name, const char *name)
{
  return message(output_oxl, "unable to find %s glue '%s' for '%s'", kind, glue_name, name);
}

// A glue symbol defined in the glue owner, or null.
elf_link_hash_entry *lookup_glue(elf32_arm_link_hash_table *globals, const char *glue_name)
{
  elf_link_hash_entry *h = elf_link_hash_lookup(&globals->root, glue_name, false, false, true);
  // A name that is merely referred to is no glue: without a section and a value there is nothing
  // to branch to.
  if (h == nullptr || !elf_defined(h) || h->root.def_section == nullptr)
    return nullptr;
  return h;
}

// The name of name's glue symbol; null, with *error set, when there is no
// link table to hold glue or no room for the name.
oxl_heap_ptr<char[]> glue_name_for(const elf32_arm_link_hash_table *globals, const char *name, bool from_thumb,
                                   const char **error)
{
  if (globals == nullptr || name == nullptr) {
    *error = "no ARM link table for glue";
    return nullptr;
  }
  // The name comes from malloc and is freed with this pointer, so the caller owns it from the
  // return on.
  oxl_heap_ptr<char[]> glue_name(arm_glue_symbol_name(name, from_thumb));
  if (glue_name == nullptr)
    *error = "out of memory allocating glue name";
  return glue_name;
}

// A glue symbol of the glue owner: a function, local to the output.
elf_link_hash_entry *add_glue_symbol(oxl_link_info *info, elf32_arm_link_hash_table *globals, const char *name,
                                     flagword flags, asection *s, oxl_vma value)
{
  oxl_link_hash_entry *bh = nullptr;
  if (!_oxl_generic_link_add_one_symbol(info, globals->glue_owner, name, flags, s, value, nullptr, true, false, &bh) ||
      bh == nullptr)
    return nullptr;
  // The generic entry is the first member of the ELF one, which is what makes this cast work.
  auto *h = reinterpret_cast<elf_link_hash_entry *>(bh);
  h->type = STT_FUNC;
  h->def_regular = 1;
  // The entry is entered in ARM state. Marked so, a branch to the glue symbol does not look like a
  // call to Thumb code that needs glue of its own.
  arm_set_sym_branch_type(h->target_internal, ARM_BRANCH_TO_ARM);
  _oxl_elf_link_hash_hide_symbol(info, h, true);
  return h;
}

// A section's contents for the scan: kept ones as they are, others read
// into a buffer freed with this.
struct scan_contents {
  // Set only when the bytes were read from the file here. Kept contents belong to the section, and
  // freeing them would pull them from under it, so they are reached through view alone.
  oxl_byte *owned = nullptr;
  oxl_contents view;
  bool loaded = false;
  ~scan_contents() { free(owned); }
  // Tries the contents cached in the section header, then the in-memory contents of a section
  // flagged so, and reads the file last.
  bool read(oxl *handle, asection *sec)
  {
    // Set before the outcome is known; a failed read ends the whole scan, so it is not tried
    // again.
    loaded = true;
    oxl_byte *kept = elf_section_data_of(sec)->this_hdr.contents;
    if (kept == nullptr && (sec->flags & OXL_SEC_IN_MEMORY) != 0)
      kept = sec->contents;
    if (kept != nullptr) {
      view = oxl_contents_of(handle, kept, sec->size);
      return true;
    }
    if (!oxl_get_full_section_contents(handle, sec, &owned))
      return false;
    // What is read ends at the section's limit, which a grown section passes.
    view = oxl_contents_of(handle, owned, std::min(sec->size, oxl_get_section_limit(handle, sec)));
    return true;
  }
};

// Records the BX veneer of register rm.
bool record_bx_veneer(oxl *handle, oxl_link_info *info, elf32_arm_link_hash_table *globals, unsigned int rm)
{
  // One veneer serves all branches through the same register, so a second "bx r3" adds nothing.
  // Register 15 is pc, which gets no veneer, and this test also keeps the index within the
  // recorded registers.
  if (rm >= 15 || (globals->bx_veneer_offsets[rm] & BX_RECORDED) != 0)
    return true;
  asection *s = glue_section_of(globals, ARM_BX_GLUE_SECTION_NAME);
  if (s == nullptr) {
    _oxl_error_handler("%pB: no %s section for the BX veneer of r%d", handle, ARM_BX_GLUE_SECTION_NAME,
                       static_cast<int>(rm));
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  char name[16];
  snprintf(name, sizeof name, "__bx_r%u", rm);
  // The flag above says that no veneer was recorded for this register, so a definition of this
  // name comes from elsewhere and must not be taken for glue.
  if (lookup_glue(globals, name) != nullptr) {
    _oxl_error_handler("%pB: the BX veneer symbol `%s' is already defined", handle, name);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  // The symbol's value is the counter before it grows, which is where the new veneer starts.
  if (add_glue_symbol(info, globals, name, OXL_SYM_LOCAL, s, globals->bx_veneer_size) == nullptr)
    return false;
  // The first register recorded gets offset 0 and the word 2, the second gets offset 12 and the
  // word 14.
  globals->bx_veneer_offsets[rm] = globals->bx_veneer_size | BX_RECORDED;
  // The section and its counter have to grow by the same amount: allocation compares the two and
  // fails the link when they differ.
  s->size += BX_VENEER_SIZE;
  globals->bx_veneer_size += BX_VENEER_SIZE;
  return true;
}

// Whether the section's relocation records, read in place from the bytes
// the input already holds, plainly give the glue scan nothing to do: none
// is of a type the scan acts on, and each would pass the reader's checks
// (the standard record size, the section's count, a symbol index the
// table has).  Anything else, or records not held: the full scan decides.
bool plainly_without_glue(oxl *handle, asection *sec)
{
  // A false result is no verdict that glue is needed, it just sends the section to scan_section.
  // Relocations already converted are left to that scan too, as it can use them at no extra cost.
  const elf_section_link_data *esd = elf_section_link(sec);
  if (esd == nullptr || esd->relocs != nullptr)
    return false;
  const elf_internal_shdr &symtab = elf_tdata(handle)->symtab_hdr;
  // A header with no entry size falls back to the backend's symbol size, which also keeps the
  // division below from dividing by zero.
  const oxl_size_type sym_entsize =
      symtab.sh_entsize != 0 ? symtab.sh_entsize : get_elf_backend_data(handle)->s->sizeof_sym;
  const oxl_size_type nsyms = symtab.sh_size / sym_entsize;
  // The reader takes index 0 alone from a file without symbols.
  const uint64_t limit = nsyms == 0 ? 1 : nsyms;
  const bool big = oxl_header_big_endian(handle);
  oxl_size_type seen = 0;
  for (const elf_internal_shdr *hdr : {esd->rel.hdr, esd->rela.hdr}) {
    if (hdr == nullptr)
      continue;
    // The table the header came from decides the record size: 8 bytes without an addend, 12 with
    // one.
    const oxl_size_type entsize = hdr == esd->rel.hdr ? sizeof(elf32_external_rel) : sizeof(elf32_external_rela);
    // A size that is no multiple of the record would leave a partial record at the end, so such a
    // table goes to the full scan.
    if (hdr->sh_entsize != entsize || hdr->sh_size % entsize != 0)
      return false;
    const oxl_byte *p = oxl_view_held_range(handle, hdr->sh_offset, hdr->sh_size);
    if (p == nullptr)
      return false;
    const oxl_size_type count = hdr->sh_size / entsize;
    // Starts at p + 4 because the info word follows the 4-byte offset in a record. An empty table
    // has its end before the first r, so the loop does not run.
    for (const oxl_byte *r = p + 4, *end = p + count * entsize; r < end; r += entsize) {
      uint32_t info;
      // The bytes lie in the file's image at whatever alignment they have, hence a copy and not a
      // cast.
      memcpy(&info, r, sizeof info);
      if (big)
        info = __builtin_bswap32(info);
      // The low 8 bits are the type and the rest the symbol index: 0x00000501 is type 1 against
      // symbol 5.
      const unsigned int type = info & 0xff;
      // R_ARM_V4BX counts whatever v4bx_mode is; the full scan tests the mode and may still find
      // nothing to do.
      if ((info >> 8) >= limit || type == R_ARM_PC24 || type == R_ARM_V4BX)
        return false;
    }
    seen += count;
  }
  // Fewer or more records than the section claims means the headers disagree, which is for the
  // full scan to deal with.
  return seen == sec->reloc_count;
}

// The glue of one section's relocations.
bool scan_section(oxl *handle, oxl_link_info *info, elf32_arm_link_hash_table *globals, asection *sec)
{
  elf_internal_shdr *symtab_hdr = &elf_tdata(handle)->symtab_hdr;
  // In an ELF symbol table sh_info is the index of the first global symbol, hence the number of
  // locals.
  const size_t nlocals = symtab_hdr->sh_info;
  const oxl_size_type nsyms = symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  elf_link_hash_entry **sym_hashes = elf_tdata(handle)->sym_hashes;
  elf_internal_rela *relocs = _oxl_elf_link_read_relocs(handle, sec, nullptr, nullptr, info->keep_memory != 0);
  if (relocs == nullptr)
    return false;
  // Relocations cached on the section stay with it, so the owner is null for them; a private copy
  // is freed on each way out of this function.
  oxl_heap_ptr<elf_internal_rela[]> relocs_owned(elf_section_link(sec)->relocs == relocs ? nullptr : relocs);
  scan_contents contents;
  asection *splt = globals->root.plt_section;

  for (size_t i = 0; i < sec->reloc_count; i++) {
    const elf_internal_rela *rel = relocs + i;
    const unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
    const unsigned long r_index = static_cast<unsigned long>(rel->r_info >> 8);
    // R_ARM_V4BX needs a veneer only in modes above 1; in the lower ones the instruction is
    // handled without glue.
    if (r_type != R_ARM_PC24 && !(r_type == R_ARM_V4BX && globals->v4bx_mode > 1))
      continue;
    // Delayed until a relocation of interest turns up and then done once, so a section without any
    // costs no read.
    if (!contents.loaded && !contents.read(handle, sec))
      return false;
    if (r_type == R_ARM_V4BX) {
      uint64_t insn;
      // The offset comes from the input file and may point past the end; get refuses that instead
      // of reading outside the view.
      if (!contents.view.get(rel->r_offset, 4, &insn)) {
        _oxl_error_handler("%pB(%pA+%#lx): R_ARM_V4BX relocation outside its section", handle, sec,
                           static_cast<unsigned long>(rel->r_offset));
        oxl_set_error(oxl_error_bad_value);
        return false;
      }
      // The low four bits of a BX instruction name its register: 0xe12fff13 is "bx r3", so r3's
      // veneer is recorded.
      if (!record_bx_veneer(handle, info, globals, static_cast<unsigned int>(insn & 0xf)))
        return false;
      continue;
    }
    // ARM-to-Thumb glue serves global Thumb functions that no PLT entry
    // takes over.
    if (r_index < nlocals)
      continue;
    // The index is checked before it is used, as it comes from the file. A table without an entry
    // size gives nsyms 0, so a global index is refused here as well.
    if (r_index >= nsyms || sym_hashes == nullptr) {
      _oxl_error_handler("%pB: bad symbol index: %d", handle, static_cast<int>(r_index));
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    // The array holds globals alone, so the index is shifted: with 10 local symbols, symbol 12 is
    // in slot 2.
    elf_link_hash_entry *h = sym_hashes[r_index - nlocals];
    if (h == nullptr)
      continue;
    h = elf_real_entry(h);
    if (splt != nullptr && has_output(splt) && h->plt.offset != static_cast<oxl_vma>(-1))
      continue;
    // Recording returns the existing entry when another call has already asked for this function,
    // so repeated calls do not grow the section.
    if (arm_get_sym_branch_type(h->target_internal) == ARM_BRANCH_TO_THUMB &&
        record_arm_to_thumb_glue(info, h) == nullptr)
      return false;
  }
  return true;
}

}  // namespace

// ---- The entries ---------------------------------------------------------------------------

unsigned int arm_glue_entry_size(arm_glue_kind kind)
{
  // Each size is the instructions plus one literal word: three and a word for pic, one and a word
  // for blx, two and a word for v4t. arm_put_arm_to_thumb_glue must write exactly this much, and
  // for_each_glue_map relies on the word being last.
  switch (kind) {
  case arm_glue_kind::pic:
    return 16;
  case arm_glue_kind::blx:
    return 8;
  default:
    return 12;
  }
}

// Recording, writing and the mapping symbols each ask for the kind anew and derive offsets from
// its size. The answer therefore must not change once the first entry is recorded, or later
// entries would be looked for in the wrong place.
arm_glue_kind arm_glue_kind_of(const oxl_link_info *info, const elf32_arm_link_hash_table *globals)
{
  // Tested before BLX: the other two kinds hold an absolute address, which is wrong once the image
  // is loaded elsewhere, while the pic entry holds a distance.
  if (info->output_kind == output_dll || info->output_kind == output_pie || globals->root.is_relocatable_executable ||
      globals->pic_veneers != 0)
    return arm_glue_kind::pic;
  return globals->use_blx != 0 ? arm_glue_kind::blx : arm_glue_kind::v4t;
}

// The address is that of the entry itself in the output; just the pic kind uses it. Nothing is
// written when the entry does not fit.
bool arm_put_arm_to_thumb_glue(oxl_contents glue, oxl_size_type offset, arm_glue_kind kind, oxl_vma address,
                               oxl_vma destination)
{
  if (!glue.holds(offset, arm_glue_entry_size(kind)))
    return false;
  // Bit 0 of an address loaded into pc or given to bx selects Thumb state; without it the Thumb
  // function would run as ARM code.
  const uint32_t dest = static_cast<uint32_t>(destination) | 1;
  switch (kind) {
  case arm_glue_kind::pic:
    // In ARM state pc reads 8 bytes ahead, so this loads the word at address + 12. With the entry
    // at 0x8000 and the function at 0x9000 the word is 0xff5; the add at 0x8004 sees pc as 0x800c
    // and gives 0x9001, the function with its Thumb bit.
    glue.put(offset, 4, 0xe59fc004);      // ldr ip, [pc, #4]
    glue.put(offset + 4, 4, 0xe08cc00f);  // add ip, ip, pc
    glue.put(offset + 8, 4, 0xe12fff1c);  // bx ip
    // Relative to the word itself, where pc is when the add runs.
    glue.put(offset + 12, 4, (static_cast<uint32_t>(destination) - static_cast<uint32_t>(address + 12)) | 1);
    break;
  case arm_glue_kind::blx:
    // Here pc reads as the entry plus 8, so minus 4 reaches the word right after the instruction.
    // Loading pc directly changes state from ARMv5T on, which is why this form depends on use_blx.
    glue.put(offset, 4, 0xe51ff004);  // ldr pc, [pc, #-4]
    glue.put(offset + 4, 4, dest);
    break;
  case arm_glue_kind::v4t:
    // With pc 8 bytes ahead this loads the word after the bx. The separate bx is needed because on
    // ARMv4T a load into pc does not change state.
    glue.put(offset, 4, 0xe59fc000);      // ldr ip, [pc]
    glue.put(offset + 4, 4, 0xe12fff1c);  // bx ip
    glue.put(offset + 8, 4, dest);
    break;
  }
  return true;
}

// Fails when the target is not word-aligned relative to the branch or is out of its reach, and
// writes nothing then.
bool arm_put_thumb_to_arm_glue(oxl_contents glue, oxl_size_type offset, oxl_vma address, oxl_vma destination)
{
  if (!glue.holds(offset, THUMB2ARM_GLUE_SIZE))
    return false;
  // The ARM branch is at address + 4 and counts from 8 bytes on.
  const int64_t d = static_cast<int64_t>(static_cast<uint32_t>(destination) - static_cast<uint32_t>(address + 12));
  // The difference wraps at 32 bits and is then read as signed: from an entry at 0x8000 to 0x7000
  // it is 0xffffeff4, which becomes -0x100c, a branch backwards.
  const int64_t dw = static_cast<int32_t>(static_cast<uint32_t>(d));
  // An ARM branch holds a signed 24-bit count of words, which gives a reach of -0x2000000 to
  // 0x1fffffc bytes in steps of 4.
  if ((dw & 3) != 0 || dw < -0x2000000 || dw > 0x1fffffc)
    return false;
  // In Thumb state pc reads 4 bytes ahead with bit 0 clear, so this jumps to entry + 4 in ARM
  // state. That works only for an entry aligned to 4 bytes; the next instruction is filler that is
  // jumped over.
  glue.put(offset, 2, 0x4778);      // bx pc
  glue.put(offset + 2, 2, 0x46c0);  // mov r8, r8
  arm_put_insn32(glue, offset + 4, arm_b_with_offset(0xea000000, dw));
  return true;
}

char *arm_glue_symbol_name(const char *name, bool from_thumb)
{
  // The result is malloc'ed and the caller frees it. For "foo" it is "__foo_from_thumb" or
  // "__foo_from_arm".
  if (name == nullptr)
    return nullptr;
  const char *suffix = from_thumb ? "_from_thumb" : "_from_arm";
  const size_t len = strlen(name);
  // Two leading underscores, the name, the suffix and the terminator: "foo" from ARM needs 3 + 2 +
  // 9 + 1 = 15 bytes.
  const size_t need = len + 2 + strlen(suffix) + 1;
  // True only when the sum wrapped around, where the buffer would come out too small.
  if (need < len)
    return nullptr;
  auto *buf = static_cast<char *>(malloc(need));
  if (buf == nullptr)
    return nullptr;
  const int n = snprintf(buf, need, "__%s%s", name, suffix);
  if (n < 0 || static_cast<size_t>(n) != need - 1) {
    free(buf);
    return nullptr;
  }
  return buf;
}

// ---- Linker entries ------------------------------------------------------------------------

bool arm_add_linker_code_section(oxl *owner, const char *name)
{
  // An existing section is kept, so asking twice for the same owner does no harm.
  if (oxl_get_linker_section(owner, name) != nullptr)
    return true;
  asection *s = oxl_make_section_anyway_with_flags(owner, name, ARM_GLUE_SECTION_FLAGS);
  if (s == nullptr)
    return false;
  // Two to the power 2, that is 4-byte alignment. ARM instructions need it, and so does the "bx
  // pc" that opens a Thumb-to-ARM entry.
  s->alignment_power = 2;
  // Marked from the start for section garbage collection: the input relocations name the functions
  // called, not the glue, so nothing would lead the marking here.
  s->gc_mark = 1;
  return true;
}

bool oxl_elf32_arm_add_glue_sections_to_oxl(oxl *handle, oxl_link_info *info)
{
  // A relocatable link keeps its relocations for a later link, and glue is that link's business.
  if (oxl_link_relocatable(info))
    return true;
  // The erratum veneers live beside the glue; the STM32L4XX ones only when
  // that workaround is asked for.
  const elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  const bool stm32l4xx = globals != nullptr && globals->stm32l4xx_fix != STM32L4XX_FIX_NONE;
  const char *const names[] = {ARM2THUMB_GLUE_SECTION_NAME, THUMB2ARM_GLUE_SECTION_NAME,
                               VFP11_ERRATUM_VENEER_SECTION_NAME, ARM_BX_GLUE_SECTION_NAME,
                               stm32l4xx ? STM32L4XX_ERRATUM_VENEER_SECTION_NAME : nullptr};
  for (const char *name : names)
    if (name != nullptr && !arm_add_linker_code_section(handle, name))
      return false;
  return true;
}

bool oxl_elf32_arm_get_oxl_for_interworking(oxl *handle, oxl_link_info *info)
{
  if (oxl_link_relocatable(info))
    return true;
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  if (globals == nullptr)
    return true;
  // The glue has to end up in the output, and a shared object's own sections do not go there, so
  // it cannot be the owner.
  if ((handle->flags & OXL_FILE_DYNAMIC) != 0) {
    OXL_ASSERT(false);
    return false;
  }
  // The first input offered stays the owner; later calls succeed without changing it, and so all
  // glue gathers in one input.
  if (globals->glue_owner == nullptr)
    globals->glue_owner = handle;
  return true;
}

// Turns use_blx on where the architecture allows it and never turns it off, so a setting made
// earlier stands and repeated calls are harmless. Since it decides between the blx and v4t entry
// sizes, it has to run before the first entry is recorded.
void check_use_blx(elf32_arm_link_hash_table *globals)
{
  // Without an output to ask, the architecture counts as 0, which enables nothing.
  const unsigned int arch = globals->output_handle != nullptr
                                ? oxl_elf_get_obj_attr_int(globals->output_handle, OBJ_ATTR_PROC, Tag_CPU_arch)
                                : 0;
  if (globals->arm1176_fix != 0) {
    // V6T2 has a test of its own because its number lies below V6K's, although it qualifies. With
    // this workaround on, a V5T output keeps the v4t entries it would otherwise trade for blx
    // ones.
    if (arch == TAG_CPU_ARCH_V6T2 || arch > TAG_CPU_ARCH_V6K)
      globals->use_blx = 1;
  } else if (arch > TAG_CPU_ARCH_V4T) {
    globals->use_blx = 1;
  }
}

bool oxl_elf32_arm_process_before_allocation(oxl *handle, oxl_link_info *info)
{
  if (oxl_link_relocatable(info))
    return true;
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  if (globals == nullptr || !is_arm_elf(handle))
    return true;
  // Must come before the scan below, which fixes the offsets of the entries by their size.
  check_use_blx(globals);
  // Swapping code to little-endian makes sense just for an image whose data is big-endian.
  if (globals->byteswap_code != 0 && !oxl_big_endian(handle)) {
    _oxl_error_handler("%pB: BE8 images only valid in big-endian mode", handle);
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  // With no owner there is no section to record into.
  if (globals->glue_owner == nullptr)
    return true;
  for (asection *sec = handle->sections; sec != nullptr; sec = sec->next) {
    // Glue is recorded from relocations, so a section without any, or one left out of the output,
    // has nothing to offer.
    if ((sec->flags & OXL_SEC_RELOC) == 0 || sec->reloc_count == 0 || (sec->flags & OXL_SEC_EXCLUDE) != 0)
      continue;
    // A discarded copy (a duplicate group member) branches nowhere.
    if (oxl_output_section(sec) != nullptr && oxl_is_abs_section(oxl_output_section(sec)))
      continue;
    // The cheap look at the raw records comes first and spares most of the work where it can rule
    // glue out; scan_section converts the relocations and reads the code.
    if (!plainly_without_glue(handle, sec) && !scan_section(handle, info, globals, sec))
      return false;
  }
  return true;
}

// To be called after the inputs have been scanned: from here on the sizes are fixed, and an entry
// recorded later would have no room in the buffer.
bool oxl_elf32_arm_allocate_interworking_sections(oxl_link_info *info)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  if (globals == nullptr)
    return true;
  for (const glue_section &g : glue_sections) {
    const oxl_vma size = globals->*g.size;
    asection *s = glue_section_of(globals, g.name);
    if (size == 0) {
      // An unused glue section is dropped from the output, and the writers below skip it by this
      // same flag.
      if (s != nullptr)
        s->flags |= OXL_SEC_EXCLUDE;
      continue;
    }
    // What was recorded must be what the section holds, or entries would
    // be written past it.
    if (s == nullptr || s->size != size) {
      _oxl_error_handler("%s: %lu bytes of glue recorded for a section of %lu bytes", g.name,
                         static_cast<unsigned long>(size), static_cast<unsigned long>(s != nullptr ? s->size : 0));
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    // The memory comes from the owner's handle and lives as long as it does. It is filled later,
    // entry by entry, as the relocations that need glue are processed.
    s->contents = static_cast<oxl_byte *>(oxl_zalloc(globals->glue_owner, size));
    if (s->contents == nullptr)
      return false;
    // Tells readers that the bytes are in memory: the section has none in the owner's file.
    s->flags |= OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY;
  }
  // The erratum veneers that the scans recorded.
  return oxl_elf32_arm_allocate_erratum_veneer_sections(info);
}

// ---- Operations of the link ----------------------------------------------------------------

elf_link_hash_entry *record_arm_to_thumb_glue(oxl_link_info *info, elf_link_hash_entry *h)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  asection *s = globals != nullptr ? glue_section_of(globals, ARM2THUMB_GLUE_SECTION_NAME) : nullptr;
  // The owner and its sections must have been set up before anything is recorded; this is a
  // mistake in the order of calls, not in the input.
  if (s == nullptr || h == nullptr) {
    OXL_ASSERT(false);
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  oxl_heap_ptr<char[]> name(arm_glue_symbol_name(h->root.root.string, false));
  if (name == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  // The name identifies the entry, so callers of one function from different inputs share it.
  if (elf_link_hash_entry *found = lookup_glue(globals, name.get()); found != nullptr)
    return found;
  const arm_glue_kind kind = arm_glue_kind_of(info, globals);
  // The added 1 marks the entry as not yet written. Offsets are multiples of 4, so the bit is
  // free: the third v4t entry is at 24 and its symbol starts out as 25.
  // elf32_arm_create_thumb_stub clears the bit when it writes the entry.
  elf_link_hash_entry *glue =
      add_glue_symbol(info, globals, name.get(), OXL_SYM_GLOBAL, s, globals->arm_to_thumb_glue_size + 1);
  if (glue == nullptr)
    return nullptr;
  s->size += arm_glue_entry_size(kind);
  globals->arm_to_thumb_glue_size += arm_glue_entry_size(kind);
  return glue;
}

// Writes the entry on the first call for a function and just returns its symbol on later ones. The
// entry must have been recorded before allocation; nothing is added here.
elf_link_hash_entry *elf32_arm_create_thumb_stub(oxl_link_info *info, const char *name, oxl *input_oxl,
                                                 oxl *output_oxl, asection *sym_sec, oxl_vma val, asection *s,
                                                 const char **error)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  oxl_heap_ptr<char[]> glue_name = glue_name_for(globals, name, false, error);
  if (glue_name == nullptr)
    return nullptr;
  elf_link_hash_entry *h = lookup_glue(globals, glue_name.get());
  // The section is compared too, so that an input's own symbol of this name is not taken for the
  // glue entry.
  if (h == nullptr || h->root.def_section != s) {
    *error = missing_glue(output_oxl, "ARM", glue_name.get(), name);
    return nullptr;
  }
  if (globals->glue_owner == nullptr || s == nullptr || !has_output(s) || s->contents == nullptr) {
    *error = "the ARM-to-Thumb glue section has no contents";
    return nullptr;
  }
  const arm_glue_kind kind = arm_glue_kind_of(info, globals);
  // Drops the not-yet-written mark, leaving the entry's true offset.
  const oxl_vma offset = h->root.def_value & ~oxl_vma{1};
  const oxl_contents view = glue_view(output_oxl, s, globals->arm_to_thumb_glue_size);
  if (!view.holds(offset, arm_glue_entry_size(kind))) {
    *error = "ARM-to-Thumb glue entry outside its section";
    return nullptr;
  }
  // The mark is still set, so this is the first use: the entry is written, and a warning about the
  // callee's object comes at most once per entry.
  if ((h->root.def_value & 1) != 0) {
    oxl *owner = sym_sec != nullptr ? sym_sec->owner : nullptr;
    // Reported for an ARM input older than EABI version 4 whose header does not claim
    // interworking, and not for what the linker itself made.
    if (owner != nullptr && is_arm_elf(owner) && (owner->flags & OXL_FILE_LINKER_CREATED) == 0 &&
        EF_ARM_EABI_VERSION(elf_elfheader(owner)->e_flags) < 4 &&
        (elf_elfheader(owner)->e_flags & EF_ARM_INTERWORK) == 0)
      _oxl_error_handler("%pB(%s): warning: interworking not enabled; first occurrence: %pB: %s call to %s", owner,
                         name, input_oxl, "ARM", "Thumb");
    // The destination goes in without its Thumb bit, which the writer adds itself.
    if (!arm_put_arm_to_thumb_glue(view, offset, kind, output_address(s) + offset, val & ~oxl_vma{1})) {
      *error = "ARM-to-Thumb glue entry outside its section";
      return nullptr;
    }
    // Clearing the mark comes after the successful write. From here the value is the plain offset,
    // which elf32_arm_redirect_to_glue adds to the section's address.
    h->root.def_value = offset;
  }
  return h;
}

// Without BLX, ARM code in another module could not enter an exported Thumb function. The exported
// symbol is therefore moved onto an ARM glue entry, and a hidden "__real_" symbol keeps the
// function's own address for the entry to jump to.
bool elf32_arm_export_glue(oxl_link_info *info, elf_link_hash_entry *h)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  if (globals == nullptr || oxl_link_relocatable(info))
    return true;
  check_use_blx(globals);
  auto *eh = reinterpret_cast<elf32_arm_link_hash_entry *>(h);
  // Left alone are symbols already handled, those with no place in the dynamic table (index -1),
  // those not defined in a regular input, those that are not Thumb, and those whose visibility is
  // not default.
  if (globals->use_blx != 0 || eh->export_stub_symbol != nullptr || h->dynsym_index == -1 || !h->def_regular ||
      !elf_defined(h) || h->root.def_section == nullptr ||
      arm_get_sym_branch_type(h->target_internal) != ARM_BRANCH_TO_THUMB || elf_visibility(h) != STV_DEFAULT)
    return true;
  // Without glue sections (a linker that made none) there is nothing to
  // enter the function through.
  if (glue_section_of(globals, ARM2THUMB_GLUE_SECTION_NAME) == nullptr)
    return true;
  const char *name = h->root.root.string;
  const size_t len = strlen(name);
  // The sizeof counts the terminator, so the sum is exact: "foo" takes 3 + 8 = 11 bytes for
  // "__real_foo".
  oxl_heap_ptr<char[]> real(static_cast<char *>(malloc(len + sizeof "__real_")));
  if (real == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  snprintf(real.get(), len + sizeof "__real_", "__real_%s", name);
  oxl_link_hash_entry *bh = nullptr;
  // Takes over the section and value of h while they are still the function's; h is moved to the
  // glue further down, so the order matters.
  if (!_oxl_generic_link_add_one_symbol(info, h->root.def_section->owner, real.get(), OXL_SYM_GLOBAL,
                                        h->root.def_section, h->root.def_value, nullptr, true, false, &bh) ||
      bh == nullptr)
    return false;
  auto *rh = reinterpret_cast<elf_link_hash_entry *>(bh);
  rh->type = STT_FUNC;
  rh->def_regular = 1;
  arm_set_sym_branch_type(rh->target_internal, ARM_BRANCH_TO_THUMB);
  _oxl_elf_link_hash_hide_symbol(info, rh, true);
  // Serves as the mark that h is done, and later leads elf32_arm_to_thumb_export_stub from the
  // exported symbol to the real function.
  eh->export_stub_symbol = rh;
  // Lets elf32_arm_write_export_glue skip its walk over the whole symbol table when it is unset.
  globals->has_export_stubs = true;
  elf_link_hash_entry *glue = record_arm_to_thumb_glue(info, h);
  if (glue == nullptr)
    return false;
  h->root.def_section = glue->root.def_section;
  // The bit dropped here is the unwritten mark, which stays on the glue symbol alone; on h it
  // would end up in the exported address.
  h->root.def_value = glue->root.def_value & ~oxl_vma{1};
  h->type = STT_FUNC;
  // From now on h counts as ARM code, so calls from ARM inputs scanned later need no further glue
  // for it.
  arm_set_sym_branch_type(h->target_internal, ARM_BRANCH_TO_ARM);
  return true;
}

bool elf32_arm_to_thumb_export_stub(elf_link_hash_entry *h, void *data)
{
  auto *info = static_cast<oxl_link_info *>(data);
  // A warning entry only wraps the symbol it warns about; the export stub is recorded on the real
  // one.
  if (h->root.state == LINK_HASH_WARNING)
    h = elf_entry(h->root.real_entry);
  elf_link_hash_entry *real = reinterpret_cast<elf32_arm_link_hash_entry *>(h)->export_stub_symbol;
  if (real == nullptr)
    return true;
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  asection *s = globals != nullptr ? glue_section_of(globals, ARM2THUMB_GLUE_SECTION_NAME) : nullptr;
  asection *sec = real->root.def_section;
  // The entry needs a buffer to be written to and both ends need a final address, so this runs
  // after allocation and layout.
  if (s == nullptr || !has_output(s) || s->contents == nullptr || !elf_defined(real) || sec == nullptr ||
      !has_output(sec)) {
    _oxl_error_handler("%s: no glue to export the Thumb function through", h->root.root.string);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  const char *error = nullptr;
  // The entry is found by the exported name, under which it was recorded, but aims at the
  // "__real_" address. Using the address of h would make the entry jump to itself.
  if (elf32_arm_create_thumb_stub(info, h->root.root.string, sec->owner, info->output_oxl, sec,
                                  real->root.def_value + output_address(sec), s, &error) == nullptr) {
    _oxl_error_handler("%s", error);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  return true;
}

// Finds an entry and neither creates nor writes one; on failure the reason is left in *error for
// the caller to report.
elf_link_hash_entry *find_thumb_glue(oxl_link_info *info, const char *name, const char **error)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  oxl_heap_ptr<char[]> glue_name = glue_name_for(globals, name, true, error);
  if (glue_name == nullptr)
    return nullptr;
  elf_link_hash_entry *h = lookup_glue(globals, glue_name.get());
  if (h == nullptr)
    *error = missing_glue(info->output_oxl, "Thumb", glue_name.get(), name);
  return h;
}

// Turns a relocation that needs glue into one against the glue entry by rewriting r->S and r->T. A
// true result with r unchanged means that no glue applies, and the relocation goes on as usual.
bool elf32_arm_redirect_to_glue(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, elf_link_hash_entry *h,
                                const char *name, asection *sym_sec, oxl_contents contents, oxl_size_type offset,
                                elf32_arm_reloc *r, const char **error)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  if (globals == nullptr)
    return true;
  if (r->type == R_ARM_PC24 && r->T == ARM_BRANCH_TO_THUMB && !r->undefined_target) {
    asection *s = glue_section_of(globals, ARM2THUMB_GLUE_SECTION_NAME);
    if (s == nullptr) {
      *error = missing_glue(output_oxl, "ARM", "(no glue section)", name != nullptr ? name : "");
      return false;
    }
    // The global symbol's own name is preferred, as the entry was recorded under it.
    const char *glue_for = h != nullptr ? h->root.root.string : name;
    elf_link_hash_entry *g = elf32_arm_create_thumb_stub(info, glue_for != nullptr ? glue_for : "", input_oxl,
                                                         output_oxl, sym_sec, r->S, s, error);
    // *error was already set by the call.
    if (g == nullptr)
      return false;
    // The value is read after elf32_arm_create_thumb_stub has cleared the mark, so it is the true
    // offset. With the target now ARM code, the branch is relocated like any other ARM branch.
    r->S = output_address(s) + g->root.def_value;
    r->T = ARM_BRANCH_TO_ARM;
    return true;
  }
  if (r->type == R_ARM_V4BX && globals->v4bx_mode == 2) {
    // The mask leaves out the condition and the register: 0xe12fff13 gives 0x012fff10 and passes
    // with register 3. "bx pc" is let through unchanged, matching record_bx_veneer, which makes no
    // veneer for it.
    uint64_t insn;
    // What is not a BX the relocation itself refuses.
    if (!contents.get(offset, 4, &insn) || (insn & 0x0ffffff0) != 0x012fff10 || (insn & 0xf) == 15)
      return true;
    const unsigned int rm = static_cast<unsigned int>(insn & 0xf);
    asection *s = glue_section_of(globals, ARM_BX_GLUE_SECTION_NAME);
    const oxl_vma word = globals->bx_veneer_offsets[rm];
    // The scan must have recorded the register. It cannot be added now, because the section's size
    // is already fixed.
    if (s == nullptr || !has_output(s) || s->contents == nullptr || (word & BX_RECORDED) == 0) {
      *error = "no BX veneer was made for this instruction's register";
      return false;
    }
    // With both flags removed the offset remains: 14 and 15 both give 12.
    const oxl_vma voff = word & ~(BX_RECORDED | BX_WRITTEN);
    // The first BX through a register writes its veneer and later ones reuse it.
    if ((word & BX_WRITTEN) == 0) {
      if (!elf32_arm_put_v4bx_veneer(glue_view(output_oxl, s, globals->bx_veneer_size), voff, rm)) {
        *error = "BX veneer outside its section";
        return false;
      }
      // Set after the write has succeeded, so a veneer that was refused does not pass for written.
      globals->bx_veneer_offsets[rm] |= BX_WRITTEN;
    }
    r->S = output_address(s) + voff;
    r->T = ARM_BRANCH_TO_ARM;
    return true;
  }
  return true;
}

// ---- The final link ------------------------------------------------------------------------

namespace {

// Each mapping symbol of a glue section, in offset order: f(type, offset).
template <typename F>
bool for_each_glue_map(const oxl_link_info *info, const elf32_arm_link_hash_table *globals, const char *name, F &&f)
{
  // For v4t entries of 12 bytes this gives code at 0, data at 8, code at 12, data at 20: the last
  // 4 bytes of an entry are its address word. Missing the data mark would get that word
  // byte-swapped as code in a BE8 image.
  if (strcmp(name, ARM2THUMB_GLUE_SECTION_NAME) == 0) {
    const unsigned int size = arm_glue_entry_size(arm_glue_kind_of(info, globals));
    for (oxl_vma k = 0; k + size <= globals->arm_to_thumb_glue_size; k += size)
      if (!f('a', k) || !f('d', k + size - 4))
        return false;
  } else if (strcmp(name, THUMB2ARM_GLUE_SECTION_NAME) == 0) {
    // The first 4 bytes of an entry are two Thumb instructions, the next 4 an ARM branch.
    for (oxl_vma k = 0; k + THUMB2ARM_GLUE_SIZE <= globals->thumb_to_arm_glue_size; k += THUMB2ARM_GLUE_SIZE)
      if (!f('t', k) || !f('a', k + 4))
        return false;
  } else if (globals->bx_veneer_size != 0) {
    // A mapping symbol holds until the next one, so a single mark covers all the BX veneers, which
    // carry no data.
    return f('a', 0);
  }
  return true;
}

}  // namespace

bool elf32_arm_write_export_glue(oxl_link_info *info)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  // Most links export no Thumb function through glue: no walk for them.
  if (globals == nullptr || globals->glue_owner == nullptr || !globals->has_export_stubs)
    return true;
  // The callback captures nothing, so the link info and the outcome travel through its data
  // pointer.
  struct export_pass {
    oxl_link_info *info;
    bool failed;
  } pass{info, false};
  elf_link_hash_traverse(
      &globals->root,
      [](elf_link_hash_entry *h, void *data) {
        auto *p = static_cast<export_pass *>(data);
        if (!elf32_arm_to_thumb_export_stub(h, p->info))
          p->failed = true;
        // Returning false ends the walk at the first failure; the flag is what carries the failure
        // out to the caller.
        return !p->failed;
      },
      &pass);
  return !pass.failed;
}

// Has to run after the ELF final link, because the relocations processed there fill in the
// entries. Skipped are sections that are excluded, empty, without a buffer or without a place in
// the output.
bool elf32_arm_write_glue_sections(oxl *output_oxl, oxl_link_info *info)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  if (globals == nullptr || globals->glue_owner == nullptr)
    return true;
  for (const glue_section &g : glue_sections) {
    asection *s = glue_section_of(globals, g.name);
    if (s == nullptr || (s->flags & OXL_SEC_EXCLUDE) != 0 || s->size == 0 || s->contents == nullptr || !has_output(s))
      continue;
    // The code and data ranges, for the section writer (which puts a BE8
    // image's code in little-endian order).
    if (elf32_arm_section_data *arm_data = get_arm_elf_section_data(s); arm_data != nullptr) {
      // The map is rebuilt from nothing, so ranges left from before cannot appear twice.
      free(arm_data->map);
      arm_data->map = nullptr;
      arm_data->map_count = arm_data->map_size = 0;
      if (!for_each_glue_map(info, globals, g.name,
                             [s](char type, oxl_vma k) { return elf32_arm_section_map_add(s, type, k); }))
        return false;
      // True means the section has been written already. Otherwise the contents may have been
      // byte-swapped in place, and they are written out below.
      if (elf32_arm_write_section(output_oxl, info, s, s->contents))
        continue;
    }
    const oxl_section_link_data *l = oxl_section_link_peek(s);
    if (!oxl_set_section_contents(output_oxl, l->output_section, s->contents, static_cast<file_ptr>(l->output_offset),
                                  s->size))
      return false;
  }
  return true;
}

// Emits the same ranges that elf32_arm_write_glue_sections puts in the maps, through the same
// walk, so the symbols and the byte order of the code agree.
bool elf32_arm_output_glue_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func)
{
  elf32_arm_link_hash_table *globals = elf32_arm_hash_table(info);
  if (globals == nullptr || globals->glue_owner == nullptr || oxl_link_relocatable(info))
    return true;
  check_use_blx(globals);
  for (const glue_section &g : glue_sections) {
    asection *s = glue_section_of(globals, g.name);
    if (s == nullptr || (s->flags & OXL_SEC_EXCLUDE) != 0 || s->size == 0 || !has_output(s))
      continue;
    // The symbols need the index of the output section; without a valid one the whole step fails.
    const unsigned int shndx = _oxl_elf_section_from_oxl_section(output_oxl, oxl_output_section(s));
    if (shndx == SHN_BAD)
      return false;
    elf32_arm_map_output out{info, finfo, func, s, shndx};
    const bool ok = for_each_glue_map(info, globals, g.name, [&](char type, oxl_vma k) {
      // Letters other than 'a' and 't' become data marks; the walk passes 'd' for those.
      return elf32_arm_output_map_sym(&out, type == 'a' ? ARM_MAP_ARM : type == 't' ? ARM_MAP_THUMB : ARM_MAP_DATA, k);
    });
    if (!ok)
      return false;
  }
  return true;
}

bool elf32_arm_output_arch_local_syms(oxl *output_oxl, oxl_link_info *info, void *finfo, elf_output_symbol_fn func)
{
  if (elf32_arm_hash_table(info) == nullptr)
    return false;
  // The groups are emitted in this order, and the first one that fails stops the rest.
  return elf32_arm_output_data_map_syms(output_oxl, info, finfo, func) &&
         elf32_arm_output_glue_syms(output_oxl, info, finfo, func) &&
         elf32_arm_output_stub_syms(output_oxl, info, finfo, func) &&
         elf32_arm_output_plt_syms(output_oxl, info, finfo, func);
}
