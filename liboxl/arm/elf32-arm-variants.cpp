// The variant PLTs of ARM dynamic linking (see elf32-arm-variants.h):
// their tables, geometry, entries and headers, and the relocation records
// of REL and RELA links.
//
// FDPIC entries load a function descriptor (entry address, GOT pointer)
// from .got.plt relative to r9; lazily bound ones carry a second half that
// pushes the offset of their relocation and enters the resolver through
// the descriptor at the start of the caller's GOT.  VxWorks executables
// keep a second, unloaded copy of the PLT's relocations so that the
// loader can relocate the PLT itself; VxWorks links use RELA records.

#include "elf32-arm-const.h"
#include "elf-write.h"
#include "elf32-arm-link.h"
#include "elf32-arm-relapply.h"

#include <cstring>

namespace {

// All ones marks an offset that was never assigned. elf32_arm_rela_relocate also compares section
// offsets with it and with the value just below it.
constexpr oxl_vma NO_OFFSET = ~oxl_vma{0};

// Reports an error, sets bad_value and gives false, so a caller can return its result directly.
// arg is passed to the handler on every call, so each format used here holds exactly one %s.
bool fail(const char *fmt, const char *arg = "")
{
  _oxl_error_handler(fmt, arg);
  oxl_set_error(oxl_error_bad_value);
  return false;
}

// The final address of the section's first byte. It follows the output section without a test, so
// a section that may have been dropped has to pass has_output first.
oxl_vma out_address(const asection *s)
{
  return oxl_output_section(s)->vma + oxl_output_offset(s);
}

// Accepts null. A section mapped to the absolute section counts as having no output, since that is
// where discarded input goes and no address in the image belongs to it.
bool has_output(const asection *s)
{
  return s != nullptr && oxl_output_section(s) != nullptr && !oxl_is_abs_section(oxl_output_section(s));
}

elf32_arm_link_hash_table *new_table(oxl *output)
{
  return reinterpret_cast<elf32_arm_link_hash_table *>(elf32_arm_link_hash_table_create(output));
}

// Sets the variant and the sizes that follow from it together, so that they cannot disagree. It
// may run again when more is known about the link, but only before the first entry is allocated:
// entry offsets are sums of these sizes.
void set_geometry(elf32_arm_link_hash_table *htab, arm_plt_variant v, bool bind_now)
{
  htab->dyn.variant = v;
  const arm_plt_geometry g = arm_plt_geometry_of(v, htab->dyn.long_plt, bind_now);
  htab->dyn.plt_header_size = g.header_size;
  htab->dyn.plt_entry_size = g.entry_size;
}

// Stores a 32-bit word with a bounds check. A section without contents is given a length of 0, so
// a write to it is refused and reported instead of going through a null pointer.
bool put_word(oxl *output_oxl, asection *s, oxl_vma offset, uint32_t value)
{
  oxl_contents c = oxl_contents_of(output_oxl, s->contents, s->contents != nullptr ? s->size : 0);
  if (!c.put(offset, 4, value))
    return fail("%s: word outside the section's contents", s->name);
  return true;
}

// Writes a record into a given slot of a relocation section (the PLT
// relocations of plain and VxWorks entries are found by the entry's
// index).
bool put_dynreloc_at(oxl *output_oxl, const elf32_arm_link_hash_table *htab, asection *srel, oxl_vma slot,
                     oxl_vma offset, unsigned long symndx, unsigned int type, int64_t addend)
{
  const unsigned int size = elf32_arm_dynreloc_size(htab);
  // The whole record must fit: with 8-byte records in a 24-byte section, slot 2 ends exactly at 24
  // and is accepted, while slot 3 would end at 32 and fails. A failure here means that sizing
  // counted fewer records than the link writes.
  if (srel == nullptr || srel->contents == nullptr || (slot + 1) * size > srel->size)
    return fail("%s: more dynamic relocations than were sized", srel != nullptr ? srel->name : "relocations");
  elf_internal_rela rela{};
  rela.r_offset = offset;
  // ELF32 packing: the symbol index above an 8-bit type. Symbol 5 with type 22 (R_ARM_JUMP_SLOT)
  // gives 0x516.
  rela.r_info = (static_cast<uint64_t>(symndx) << 8) | type;
  rela.r_addend = addend;
  const elf_size_info *s = get_elf_backend_data(output_oxl)->s;
  // A REL record has no addend field, so addend is lost in this form and must already stand in the
  // word being relocated. A RELA record carries it.
  if (htab->use_rel)
    s->swap_reloc_out(output_oxl, &rela, srel->contents + slot * size);
  else
    s->swap_reloca_out(output_oxl, &rela, srel->contents + slot * size);
  return true;
}

}  // namespace

// ---- Tables ---------------------------------------------------------------------------------

oxl_link_hash_table *elf32_arm_fdpic_link_hash_table_create(oxl *output)
{
  // Each variant starts from the ordinary ARM table and then changes only what differs. The
  // geometry set here assumes lazy binding; elf32_arm_variant_create_dynamic_sections sets it
  // again once the link's flags are read.
  elf32_arm_link_hash_table *t = new_table(output);
  if (t == nullptr)
    return nullptr;
  t->is_fdpic = 1;
  set_geometry(t, arm_plt_variant::fdpic, false);
  return &t->root.root;
}

oxl_link_hash_table *elf32_arm_nacl_link_hash_table_create(oxl *output)
{
  elf32_arm_link_hash_table *t = new_table(output);
  if (t == nullptr)
    return nullptr;
  t->var.is_nacl = 1;
  set_geometry(t, arm_plt_variant::nacl, false);
  return &t->root.root;
}

oxl_link_hash_table *elf32_arm_vxworks_link_hash_table_create(oxl *output)
{
  elf32_arm_link_hash_table *t = new_table(output);
  if (t == nullptr)
    return nullptr;
  // Switches the link to RELA, which makes each dynamic record 12 bytes instead of 8. Sizing and
  // writing both ask elf32_arm_dynreloc_size, so this must not change after the first record has
  // been counted.
  t->use_rel = 0;
  t->var.is_vxworks = 1;
  // Executable or shared library: settled when the dynamic sections are made.
  set_geometry(t, arm_plt_variant::vxworks_exec, false);
  return &t->root.root;
}

oxl_link_hash_table *elf32_arm_symbian_link_hash_table_create(oxl *output)
{
  elf32_arm_link_hash_table *t = new_table(output);
  if (t == nullptr)
    return nullptr;
  t->var.is_symbian = 1;
  t->use_blx = 1;
  t->root.is_relocatable_executable = true;
  set_geometry(t, arm_plt_variant::symbian, false);
  return &t->root.root;
}

// ---- Records ----------------------------------------------------------------------------------

unsigned int elf32_arm_dynreloc_size(const elf32_arm_link_hash_table *htab)
{
  // REL holds two 32-bit words, offset and info; RELA adds a third for the addend.
  return htab->use_rel ? 8 : 12;
}

// Appends a record at the section's running reloc_count and advances the count only on success.
// PLT records placed by index go through put_dynreloc_at instead and leave the count alone, so the
// two ways must not be mixed in one section.
bool elf32_arm_variant_add_dynreloc(oxl *output_oxl, const elf32_arm_link_hash_table *htab, asection *srel,
                                    oxl_vma offset, unsigned long symndx, unsigned int type, int64_t addend)
{
  if (srel == nullptr)
    return fail("%s: more dynamic relocations than were sized", "relocations");
  if (!put_dynreloc_at(output_oxl, htab, srel, srel->reloc_count, offset, symndx, type, addend))
    return false;
  srel->reloc_count++;
  return true;
}

// True for each variant other than the plain ARM and Thumb-2 PLTs, that is, for the entries which
// the routines in this file lay out.
bool elf32_arm_variant_plt(const elf32_arm_link_hash_table *htab)
{
  return htab->dyn.variant != arm_plt_variant::arm && htab->dyn.variant != arm_plt_variant::thumb2;
}

// ---- Making the sections --------------------------------------------------------------------------

bool elf32_arm_fdpic_create_got_section(oxl *dynobj, oxl_link_info *info)
{
  // May be called repeatedly: the GOT and .rofixup are each made only when absent. A table that is
  // not FDPIC gets just the GOT and still returns true.
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  elf_link_hash_table *t = &htab->root;
  if (t->dynobj == nullptr)
    t->dynobj = dynobj;
  if (t->got_section == nullptr && !_oxl_elf_create_got_section(t->dynobj, info))
    return false;
  if (!htab->is_fdpic || htab->var.rofixup_section != nullptr)
    return true;
  // Looks for an existing .rofixup before making one, so that all fixups of the link gather in a
  // single section owned by dynobj.
  asection *s = oxl_get_linker_section(t->dynobj, ".rofixup");
  if (s == nullptr) {
    s = oxl_make_section_anyway_with_flags(t->dynobj, ".rofixup",
                                           OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY |
                                               OXL_SEC_LINKER_CREATED | OXL_SEC_READONLY);
    if (s == nullptr)
      return false;
    // Aligned to 4 bytes, the size of one fixup.
    s->alignment_power = 2;
  }
  htab->var.rofixup_section = s;
  return true;
}

// Settles what was unknown when the table was created: whether the output is position independent
// and whether symbols are bound at load time. It has to run before any PLT entry is allocated,
// because both can change the entry's form and size.
bool elf32_arm_variant_create_dynamic_sections(oxl *dynobj, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  const bool pic = oxl_link_pic(info);
  htab->var.bind_now = (info->flags & DF_BIND_NOW) != 0;
  if (htab->var.is_vxworks) {
    set_geometry(htab, pic ? arm_plt_variant::vxworks_shared : arm_plt_variant::vxworks_exec, false);
    // The pointer is tested first so that a second call does not make another unloaded relocation
    // section.
    if (htab->var.unloaded_plt_relocs == nullptr &&
        !elf_vxworks_create_dynamic_sections(dynobj, info, &htab->var.unloaded_plt_relocs))
      return false;
  } else if (htab->is_fdpic) {
    // The geometry is computed again because an FDPIC entry bound at load time has no use for the
    // lazy second half, so its size may differ from the one set at creation.
    set_geometry(htab, arm_plt_variant::fdpic, htab->var.bind_now);
    if (!elf32_arm_fdpic_create_got_section(dynobj, info))
      return false;
  }
  return true;
}

// ---- Entries ----------------------------------------------------------------------------------------

void elf32_arm_variant_allocate_plt_entry(elf32_arm_link_hash_table *htab, bool iplt, bool thumb_stub,
                                          oxl_vma *plt_offset, elf32_arm_plt_info *p)
{
  // Sizing only: nothing is written yet. The current size of each section serves as the next free
  // offset, so the order of these calls fixes the layout that elf32_arm_variant_populate_plt_entry
  // later fills in.
  elf_link_hash_table *t = &htab->root;
  const arm_plt_variant v = htab->dyn.variant;
  const unsigned int rsize = elf32_arm_dynreloc_size(htab);
  asection *splt, *sgot;
  if (iplt) {
    splt = t->ifunc_plt_section;
    sgot = t->ifunc_got_plt_section;
    // NaCl's .iplt starts with the header too.
    if (v == arm_plt_variant::nacl && splt->size == 0)
      splt->size = htab->dyn.plt_header_size;
    // An .iplt entry reserves its record in the ifunc relocation section, apart from those of
    // .plt.
    if (t->ifunc_plt_reloc_section != nullptr)
      t->ifunc_plt_reloc_section->size += rsize;
  } else {
    splt = t->plt_section;
    sgot = t->got_plt_section;
    // A descriptor bound at load time is relocated with the GOT.
    asection *srel = v == arm_plt_variant::fdpic && htab->var.bind_now ? t->got_reloc_section : t->plt_reloc_section;
    // Populating must pick the same section for the record as this choice does. If the two
    // differed, one section would overflow its reserved size and the other would keep unused
    // records.
    if (srel != nullptr)
      srel->size += rsize;
    // The header is reserved together with the first entry, so a link without PLT entries keeps an
    // empty .plt.
    if (splt->size == 0)
      splt->size = htab->dyn.plt_header_size;
    htab->dyn.next_tlsdesc_slot++;
  }
  // The Thumb stub takes the 4 bytes just before the entry, and the recorded offset is that of the
  // entry itself. With .plt at 40 bytes the stub is at 40 and *plt_offset becomes 44.
  if (thumb_stub && (v == arm_plt_variant::fdpic))
    splt->size += 4;
  *plt_offset = splt->size;
  splt->size += htab->dyn.plt_entry_size;
  // Two unloaded relocations per entry (its GOT word and the word that
  // addresses it), and the header's one with the first entry.
  if (!iplt && v == arm_plt_variant::vxworks_exec && htab->var.unloaded_plt_relocs != nullptr) {
    // With 12-byte records, two entries reserve 12 + 2 * 24 = 60 bytes, which is slots 0 to 4: one
    // for the header, then a pair for each entry.
    htab->var.unloaded_plt_relocs->size += 2 * rsize;
    if (*plt_offset == htab->dyn.plt_header_size)
      htab->var.unloaded_plt_relocs->size += rsize;
  }
  // A Symbian entry holds its target word inside itself and needs no GOT space, so got_offset is
  // left as it was.
  if (v == arm_plt_variant::symbian || sgot == nullptr)
    return;
  // An FDPIC entry needs a two-word descriptor, entry address and GOT pointer; the other variants
  // need one address word.
  const oxl_size_type word = v == arm_plt_variant::fdpic ? 8 : 4;
  // The size of .got.plt already includes 8 bytes for each TLS descriptor counted so far. Taking
  // them off numbers the PLT words as if no descriptors lay between them: at size 28 with one
  // descriptor the word gets offset 20, and the size grows to 32.
  p->got_offset = iplt ? sgot->size : sgot->size - 8 * htab->dyn.tlsdesc_count;
  sgot->size += word;
}

// Writes what the allocation reserved: the entry's code, its GOT word or descriptor, and its
// dynamic relocation. It serves .plt only, for a symbol with a dynamic index, and needs the final
// section addresses and allocated contents.
bool elf32_arm_variant_populate_plt_entry(oxl *output_oxl, oxl_link_info *info, oxl_vma plt_offset,
                                          const elf32_arm_plt_info &p, long dynindx, bool thumb_stub)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  elf_link_hash_table *t = &htab->root;
  const arm_plt_variant v = htab->dyn.variant;
  asection *splt = t->plt_section, *sgot = t->got_plt_section, *srel = t->plt_reloc_section;
  if (!has_output(splt) || srel == nullptr || dynindx < 0)
    return fail("%sa PLT entry has no place in the output");
  const auto sym = static_cast<unsigned long>(dynindx);
  const unsigned int rsize = elf32_arm_dynreloc_size(htab);
  const oxl_vma plt_address = out_address(splt);
  const oxl_vma entry_address = plt_address + plt_offset;
  const arm_plt_out out = elf32_arm_plt_out(output_oxl, htab, splt);
  arm_plt_entry_info e;
  e.plt_address = plt_address;
  e.entry_offset = plt_offset;
  e.reloc_size = rsize;

  // Handled before the GOT checks below, because a Symbian entry has no GOT word and would be
  // refused by them.
  if (v == arm_plt_variant::symbian) {
    // ldr pc, [pc, #-4] and the word the loader fills.
    if (!arm_plt_write_entry(v, e, out))
      return false;
    const unsigned int header = htab->dyn.plt_header_size;
    const oxl_vma index = (plt_offset - header) / htab->dyn.plt_entry_size;
    // In ARM state pc reads as the instruction's address plus 8, so "ldr pc, [pc, #-4]" loads the
    // word at entry + 4. That word is what the record relocates, and the record's slot is the
    // entry's index in the PLT.
    return put_dynreloc_at(output_oxl, htab, srel, index, entry_address + 4, sym, R_ARM_GLOB_DAT, 0);
  }

  if (!has_output(sgot) || p.got_offset == NO_OFFSET)
    return fail("%sa PLT entry has no GOT word in the output");
  const unsigned int header = get_elf_backend_data(output_oxl)->got_header_size;
  // Bit 0 of a GOT offset can serve as a flag, since the words are 4-aligned; it is not part of
  // the position.
  const oxl_vma got_offset = p.got_offset & ~oxl_vma{1};
  // Without this test the unsigned subtraction below would wrap and give a huge index.
  if (got_offset < header)
    return fail("%sa PLT entry's GOT word lies in the GOT header");
  // The entry's number follows from its GOT position. With a 12-byte header and 4-byte words,
  // offset 20 gives (20 - 12) / 4 = 2, and that is also the slot of its relocation in the PLT
  // relocation section.
  const oxl_vma plt_index = (got_offset - header) / (v == arm_plt_variant::fdpic ? 8 : 4);
  e.got_entry_address = out_address(sgot) + got_offset;
  e.plt_index = static_cast<uint32_t>(plt_index);
  e.thumb_stub = thumb_stub && v == arm_plt_variant::fdpic;

  // FDPIC finishes inside the switch, as its descriptor and record differ from the rest. The other
  // variants only prepare fields here and share the code after it.
  switch (v) {
  case arm_plt_variant::fdpic: {
    e.thumb_only = elf32_arm_reloc_output_of(output_oxl).thumb_only;
    e.bind_now = htab->var.bind_now;
    e.got_offset = static_cast<uint32_t>(got_offset);
    // The same choice as in elf32_arm_variant_allocate_plt_entry: descriptors bound at load time
    // have their records among those of the GOT.
    asection *sfd = e.bind_now ? t->got_reloc_section : srel;
    if (sfd == nullptr)
      return fail("%sno relocation section for an FDPIC PLT entry");
    // The lazy half pushes where the entry's relocation is.
    e.fdpic_reloc_offset = static_cast<uint32_t>(sfd->reloc_count * rsize);
    if (!arm_plt_write_entry(v, e, out))
      return false;
    arm_plt_got_fill fill = arm_plt_got_entry(v, false, e.bind_now, plt_address, entry_address, 0);
    // Until bound, the descriptor enters the entry's lazy half, which on a
    // Thumb-only target is Thumb code: "ldr pc" needs its address odd.
    if (fill.has_second && e.thumb_only)
      fill.word |= 1;
    // The second word is written only when the fill has one. A failed write ends the case before
    // the relocation is added.
    if (!put_word(output_oxl, sgot, got_offset, fill.word) ||
        (fill.has_second && !put_word(output_oxl, sgot, got_offset + 4, fill.second)))
      return false;
    // A single FUNCDESC_VALUE record covers both words of the descriptor, so the dynamic linker
    // can replace entry address and GOT pointer together.
    return elf32_arm_variant_add_dynreloc(output_oxl, htab, sfd, e.got_entry_address, sym, R_ARM_FUNCDESC_VALUE, 0);
  }
  case arm_plt_variant::vxworks_shared:
    // The shared form receives the distance of its word from the start of the GOT's output section
    // instead of an address, so the code stays valid wherever the library is loaded.
    e.got_offset = static_cast<uint32_t>(e.got_entry_address - oxl_output_section(sgot)->vma);
    break;
  default:
    break;
  }
  if (!arm_plt_write_entry(v, e, out))
    return false;
  const arm_plt_got_fill fill = arm_plt_got_entry(v, false, false, plt_address, entry_address, 0);
  // The record goes to the slot of the entry's own index, not to the next free one, so entries may
  // be populated in any order.
  if (!put_word(output_oxl, sgot, got_offset, fill.word) ||
      !put_dynreloc_at(output_oxl, htab, srel, plt_index, e.got_entry_address, sym, R_ARM_JUMP_SLOT, 0))
    return false;
  if (v == arm_plt_variant::vxworks_exec) {
    // The unloaded pair: the entry's word that addresses its GOT word
    // (against the GOT symbol), and the GOT word itself, which points
    // back into the PLT (against the PLT symbol).  Symbol indexes are set
    // when the symbol table is final.
    asection *su = htab->var.unloaded_plt_relocs;
    // Slot 0 belongs to the header, so entry n owns slots 2n + 1 and 2n + 2; entry 3 has slots 7
    // and 8. The symbol index 0 is provisional and is replaced in finish_vxworks_unloaded.
    if (!put_dynreloc_at(output_oxl, htab, su, 2 * plt_index + 1, entry_address + 8, 0, R_ARM_ABS32,
                         static_cast<int64_t>(got_offset)) ||
        !put_dynreloc_at(output_oxl, htab, su, 2 * plt_index + 2, e.got_entry_address, 0, R_ARM_ABS32, 0))
      return false;
  }
  return true;
}

// ---- Finishing -------------------------------------------------------------------------------------------

namespace {

// The output symbol-table index of a linker symbol; 0 when it has none.
unsigned long symtab_index_of(const elf_link_hash_entry *h)
{
  return h != nullptr && h->symtab_index > 0 ? static_cast<unsigned long>(h->symtab_index) : 0;
}

// Completes the unloaded PLT relocations once the symbol table's indexes are known: writes the
// header's record and puts the GOT or PLT symbol into the records that populating left with index
// 0. It must therefore run after all entries have been populated.
bool finish_vxworks_unloaded(oxl *output_oxl, elf32_arm_link_hash_table *htab)
{
  asection *su = htab->var.unloaded_plt_relocs, *splt = htab->root.plt_section;
  // No unloaded section, or no PLT in the output, means there is nothing to complete, which is
  // success.
  if (su == nullptr || splt == nullptr || splt->size == 0 || !has_output(splt))
    return true;
  const unsigned long got_sym = symtab_index_of(htab->root.got_symbol);
  const unsigned long plt_sym = symtab_index_of(htab->root.plt_symbol);
  // The header's data word holds the GOT's address.
  asection *sgot = htab->root.got_plt_section;
  if (!put_dynreloc_at(output_oxl, htab, su, 0, out_address(splt) + 12, got_sym, R_ARM_ABS32, 0))
    return false;
  (void)sgot;
  const unsigned int rsize = elf32_arm_dynreloc_size(htab);
  // The count comes from the size of .plt, so it matches the records reserved, two for each entry
  // after the header.
  const oxl_vma entries = (splt->size - htab->dyn.plt_header_size) / htab->dyn.plt_entry_size;
  const elf_size_info *s = get_elf_backend_data(output_oxl)->s;
  for (oxl_vma i = 0; i < entries; i++) {
    for (int k = 1; k <= 2; k++) {
      const oxl_vma slot = 2 * i + static_cast<oxl_vma>(k);
      if ((slot + 1) * rsize > su->size || su->contents == nullptr)
        return fail("%s: more dynamic relocations than were sized", su->name);
      // The record is read back, changed and written again, so that the offset and addend stored
      // by populating survive and only the symbol is new.
      elf_internal_rela rela{};
      oxl_byte *at = su->contents + slot * rsize;
      if (htab->use_rel)
        s->swap_reloc_in(output_oxl, at, &rela);
      else
        s->swap_reloca_in(output_oxl, at, &rela);
      // The first of a pair refers to the GOT symbol, because it relocates the word that addresses
      // the GOT; the second refers to the PLT symbol, because its GOT word points into the PLT.
      rela.r_info = (static_cast<uint64_t>(k == 1 ? got_sym : plt_sym) << 8) | R_ARM_ABS32;
      if (htab->use_rel)
        s->swap_reloc_out(output_oxl, &rela, at);
      else
        s->swap_reloca_out(output_oxl, &rela, at);
    }
  }
  return true;
}

}  // namespace

// Runs after relocation, when entries, fixups and symbol indexes are final. Each step is guarded
// by its own variant, so for a table with none of them the call does nothing and succeeds.
bool elf32_arm_variant_finish_dynamic_sections(oxl *output_oxl, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  elf_link_hash_table *t = &htab->root;
  if (t->dynamic_sections_created && htab->dyn.variant == arm_plt_variant::vxworks_exec &&
      !finish_vxworks_unloaded(output_oxl, htab))
    return false;
  if (t->dynamic_sections_created && htab->var.is_vxworks && t->dynobj != nullptr) {
    asection *sdyn = oxl_get_linker_section(t->dynobj, ".dynamic");
    const elf_size_info *s = get_elf_backend_data(output_oxl)->s;
    // The bound is tested on the end of each record, so an incomplete tail of .dynamic is not
    // read. An entry is written back only when the VxWorks hook says that it filled it.
    for (oxl_size_type off = 0; sdyn != nullptr && sdyn->contents != nullptr && off + s->sizeof_dyn <= sdyn->size;
         off += s->sizeof_dyn) {
      elf_internal_dyn dyn;
      s->swap_dyn_in(t->dynobj, sdyn->contents + off, &dyn);
      if (elf_vxworks_finish_dynamic_entry(output_oxl, &dyn))
        s->swap_dyn_out(output_oxl, &dyn, sdyn->contents + off);
    }
  }
  // NaCl's .iplt begins with its own header, which reaches nothing.
  if (htab->var.is_nacl && t->ifunc_plt_section != nullptr && t->ifunc_plt_section->size > 0 &&
      !arm_nacl_put_plt0(0, elf32_arm_plt_out(output_oxl, htab, t->ifunc_plt_section)))
    return false;
  asection *srofixup = htab->var.rofixup_section;
  if (htab->is_fdpic && srofixup != nullptr && srofixup->size > 0) {
    // The last fixup is the GOT pointer the start-up code relocates.
    elf_link_hash_entry *g = t->got_symbol;
    // Stays 0 when the GOT symbol is undefined or its section has no output. The fixup is still
    // added, so the count below comes out as sized.
    oxl_vma got = 0;
    if (g != nullptr && elf_defined(g) && g->root.def_section != nullptr && has_output(g->root.def_section))
      got = g->root.def_value + out_address(g->root.def_section);
    if (!arm_elf_add_rofixup(output_oxl, srofixup, got))
      return fail("%s: more read-only fixups than were sized", ".rofixup");
    // Each fixup is 4 bytes, so a 24-byte section must have received exactly 6. The overflow case
    // was reported above; this catches the opposite, where unwritten zero words would be left for
    // the start-up code to treat as fixups.
    if (static_cast<oxl_size_type>(srofixup->reloc_count) * 4 != srofixup->size) {
      _oxl_error_handler("%s: %u read-only fixups written where %u were sized", ".rofixup",
                         static_cast<unsigned int>(srofixup->reloc_count),
                         static_cast<unsigned int>(srofixup->size / 4));
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
  }
  return true;
}

// Gives the variants' own sections their memory after sizing and before anything is written to
// them.
bool elf32_arm_variant_size_contents(oxl *output_oxl, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  // Without a dynobj no dynamic sections were made, so there is nothing to allocate and the call
  // succeeds; only a missing table is a failure.
  if (htab == nullptr || htab->root.dynobj == nullptr)
    return htab != nullptr;
  if (htab->var.is_vxworks && htab->root.dynamic_sections_created &&
      !elf_vxworks_add_dynamic_entries(output_oxl, info))
    return false;
  for (asection *s : {htab->var.rofixup_section, htab->var.unloaded_plt_relocs}) {
    if (s == nullptr)
      continue;
    // Writers use reloc_count as the next free slot, so it has to start from 0 here.
    s->reloc_count = 0;
    if (s->size == 0) {
      // An empty section is excluded from the output and gets no contents.
      s->flags |= OXL_SEC_EXCLUDE;
      continue;
    }
    // Zeroed memory, so a slot that is never written reads as zeros and not as leftover data. It
    // is allocated on dynobj, which owns it.
    s->contents = static_cast<oxl_byte *>(oxl_zalloc(htab->root.dynobj, s->size));
    if (s->contents == nullptr)
      return false;
  }
  return true;
}

// True means that the section gets no dynamic symbol. Only sections of code, data or zero-filled
// space keep one, and a type still at SHT_NULL is treated like them.
bool elf32_arm_fdpic_omit_section_dynsym(oxl *, oxl_link_info *, asection *p)
{
  switch (elf_section_data_of(p)->this_hdr.sh_type) {
  case SHT_NULL:
  case SHT_PROGBITS:
  case SHT_NOBITS:
    return false;
  default:
    return true;
  }
}

// ---- VxWorks .tls_vars ---------------------------------------------------------------------------

namespace {

bool in_tls_vars(const asection *s)
{
  return s != nullptr && oxl_output_section(s) != nullptr && strcmp(oxl_output_section(s)->name, ".tls_vars") == 0;
}

}  // namespace

// Removes the dynamic relocations counted against sections that end up in .tls_vars. It is the
// counterpart of elf32_arm_rela_relocate, which writes no record for such sections; without it,
// room would be reserved for records that never come. The output sections must already be
// assigned.
void elf32_arm_vxworks_drop_tls_vars_relocs(oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return;
  for (oxl *input = info->input_oxls; input != nullptr; input = input->link.next_input) {
    // Shared objects are skipped because their sections are not copied into the output.
    if (!is_arm_elf(input) || (input->flags & OXL_FILE_DYNAMIC) != 0)
      continue;
    // Counts against local symbols are set to 0 while their records stay in the list; those of
    // global symbols are unlinked below.
    for (asection *s = input->sections; s != nullptr; s = s->next)
      for (auto *p = static_cast<elf32_arm_dyn_reloc_count *>(elf_section_link(s)->local_dynrel); p != nullptr;
           p = p->next)
        if (in_tls_vars(p->sec))
          p->count = 0;
  }
  elf_link_hash_traverse(
      &htab->root,
      [](elf_link_hash_entry *h, void *) {
        // Walks with a pointer to the link, so the head is removed in the same way as a later
        // node. After a removal pp stays where it is, so two matching nodes in a row are both
        // dropped.
        auto **pp = &reinterpret_cast<elf32_arm_link_hash_entry *>(h)->dyn.dyn_relocs;
        while (*pp != nullptr)
          if (in_tls_vars((*pp)->sec))
            *pp = (*pp)->next;
          else
            pp = &(*pp)->next;
        return true;
      },
      nullptr);
}

// ---- RELA output -------------------------------------------------------------------------------

bool elf32_arm_rela_relocate(oxl *output_oxl, oxl_link_info *info, oxl *input_oxl, asection *input_section,
                             const elf_internal_rela *rel, elf_link_hash_entry *h, unsigned long r_symndx,
                             elf32_arm_reloc *r, bool *unresolved, arm_dyn_reloc_action *action)
{
  // Returns false when the relocation is not one for this routine; *r, *unresolved and *action are
  // then as they came. True means it was handled, and *action says how to go on, including failed
  // for an error already reported.
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->use_rel || htab->is_fdpic)
    return false;
  const bool pic = oxl_link_pic(info);
  const unsigned int r_type = r->type;
  // The address as the dynamic linker must store it, with bit 0 set for a Thumb target: Thumb code
  // at 0x8000 gives 0x8001. A RELATIVE record names no symbol, so the state has to travel in the
  // value.
  const oxl_vma dyn_value = r->S | (r->T == ARM_BRANCH_TO_THUMB ? 1 : 0);
  auto refs_local = [&](elf_link_hash_entry *e) { return _oxl_elf_symbol_refs_local_p(e, info, false); };
  // An undefined weak symbol that is not of default visibility cannot be supplied by another
  // module. Its value is settled now and needs no dynamic record.
  auto undefweak_gone = [&](elf_link_hash_entry *e) {
    return e != nullptr && e->root.state == LINK_HASH_UNDEFWEAK && elf_visibility(e) != STV_DEFAULT;
  };

  if (r_type == R_ARM_GOT32 || r_type == R_ARM_GOT_PREL) {
    auto *eh = reinterpret_cast<elf32_arm_link_hash_entry *>(h);
    // Only position-independent output needs a RELATIVE record for the word. Symbols with .iplt
    // entries or TLS GOT words are left alone, as their words do not hold a plain address.
    if (!pic || (eh != nullptr && (eh->dyn.in_iplt || eh->tls_kind != TLS_KIND_NORMAL)))
      return false;
    asection *sgot = htab->root.got_section;
    if (!has_output(sgot) || sgot->contents == nullptr)
      return false;
    oxl_vma *offp = elf32_arm_got_offset_slot(h, input_oxl, r_symndx);
    if (offp == nullptr)
      return false;
    // Words the dynamic linker fills from a symbol are the plain code's.
    if (*offp == NO_OFFSET || (h != nullptr && h->dynsym_index != -1 && !refs_local(h)))
      return false;
    const oxl_vma off = *offp & ~oxl_vma{1};
    const oxl_vma slot = out_address(sgot) + off;
    // Bit 0 of the stored offset marks a word already dealt with, so several references to one
    // symbol share a single record. Offset 0x10 becomes 0x11 after the first reference, and the
    // mask above restores 0x10 for the next. The mark is set only after success.
    if ((*offp & 1) == 0) {
      // The record carries the value; the word stays 0.
      const bool ok = undefweak_gone(h)
                          ? put_word(output_oxl, sgot, off, static_cast<uint32_t>(dyn_value))
                          : elf32_arm_variant_add_dynreloc(output_oxl, htab, htab->root.got_reloc_section, slot, 0,
                                                           R_ARM_RELATIVE, static_cast<int64_t>(dyn_value));
      if (!ok) {
        *action = arm_dyn_reloc_action::failed;
        return true;
      }
      *offp |= 1;
    }
    // GOT_PREL needs the word's address, from which the place is later subtracted; GOT32 needs the
    // word's offset in the GOT section.
    r->S = r_type == R_ARM_GOT_PREL ? slot : off;
    // The value now names a data word, so the Thumb bit of the symbol itself must not be added to
    // it.
    r->T = ARM_BRANCH_TO_ARM;
    r->from_got_tables = true;
    r->undefined_target = false;
    *action = arm_dyn_reloc_action::apply;
    return true;
  }

  const bool data =
      r_type == R_ARM_ABS32 || r_type == R_ARM_ABS32_NOI || r_type == R_ARM_REL32 || r_type == R_ARM_REL32_NOI;
  // Sections that are not allocated are never seen by the dynamic linker, so their words are
  // resolved here at link time. The same goes for output with a fixed address.
  if (!data || !(pic || htab->root.is_relocatable_executable) || (input_section->flags & OXL_SEC_ALLOC) == 0 ||
      r_symndx == 0)
    return false;
  // The word is filled in at link time and no record is written, in step with
  // elf32_arm_vxworks_drop_tls_vars_relocs, which took these out of the counts.
  if (htab->var.is_vxworks && in_tls_vars(input_section)) {
    *action = arm_dyn_reloc_action::apply;
    *unresolved = false;
    return true;
  }
  const bool rel32 = r_type == R_ARM_REL32 || r_type == R_ARM_REL32_NOI;
  // The distance between two places in the same output does not change when it is loaded, so a
  // relative word needs a record only when its symbol may be bound to another module.
  if (rel32 && (h == nullptr || _oxl_elf_symbol_refs_local_p(h, info, true) || !h->def_regular))
    return false;
  if (h != nullptr && h->root.state == LINK_HASH_UNDEFWEAK &&
      (elf_visibility(h) != STV_DEFAULT || info->dynamic_undefined_weak == 0))
    return false;
  asection *sreloc = elf_section_link(input_section)->sreloc;
  const oxl_vma where = _oxl_elf_section_offset(output_oxl, info, input_section, rel->r_offset);
  // The two highest values are marks and not offsets: the place has no ordinary position in the
  // output, so no record can point at it.
  if (sreloc == nullptr || where == NO_OFFSET || where == NO_OFFSET - 1)
    return false;
  const oxl_vma offset = out_address(input_section) + where;
  // The symbol stays in the record when another module may override it. A symbol defined by the
  // link itself is bound at once in a PIE or under symbolic binding, and then a RELATIVE record is
  // enough.
  const bool keep_symbol = h != nullptr && h->dynsym_index != -1 &&
                           !(pic && h->def_regular && (info->output_kind == output_pie || info->symbolic));
  bool ok;
  if (keep_symbol) {
    // The record carries both symbol and addend, so the dynamic linker computes the whole word and
    // nothing more is applied to the contents.
    ok = elf32_arm_variant_add_dynreloc(output_oxl, htab, sreloc, offset, static_cast<unsigned long>(h->dynsym_index),
                                        r_type, r->A);
    *action = arm_dyn_reloc_action::done;
  } else if (rel32) {
    return false;
  } else {
    // Without a symbol the full link-time value goes into the addend: Thumb code at 0x8000 with
    // addend 4 gives 0x8005. The word itself is still filled in as well.
    ok = elf32_arm_variant_add_dynreloc(output_oxl, htab, sreloc, offset, 0, R_ARM_RELATIVE,
                                        static_cast<int64_t>(dyn_value + static_cast<oxl_vma>(r->A)));
    *action = arm_dyn_reloc_action::apply;
  }
  if (!ok)
    *action = arm_dyn_reloc_action::failed;
  *unresolved = false;
  return true;
}

// ---- Symbian ------------------------------------------------------------------------------------

bool elf32_arm_symbian_check_relocs(oxl *input_oxl, oxl_link_info *info, asection *sec)
{
  // Prepares a Symbian link for the dynamic relocations of sec. A relocatable link makes none and
  // returns early.
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  if (oxl_link_relocatable(info))
    return true;
  // The dynamic sections are made once, on the first call that finds them missing, and on this
  // input if no dynobj has been chosen yet.
  if (htab->root.is_relocatable_executable && !htab->root.dynamic_sections_created &&
      !_oxl_elf_link_create_dynamic_sections(htab->root.dynobj != nullptr ? htab->root.dynobj : input_oxl, info))
    return false;
  // The relocations stay in the file but take up no memory in the loaded image.
  if (asection *sreloc = elf_section_link(sec)->sreloc; sreloc != nullptr)
    sreloc->flags &= ~(OXL_SEC_ALLOC | OXL_SEC_LOAD);
  return true;
}

// Fills .dynamic with file offsets where other ARM links have addresses. The section positions in
// the file must be final by then. Tags that the switch does not name keep the value they have.
bool elf32_arm_symbian_finish_dynamic_sections(oxl *output_oxl, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return false;
  elf_link_hash_table *t = &htab->root;
  oxl *dynobj = t->dynobj;
  if (!t->dynamic_sections_created || dynobj == nullptr)
    return true;
  asection *sdyn = oxl_get_linker_section(dynobj, ".dynamic");
  asection *splt = t->plt_section;
  if (sdyn == nullptr || splt == nullptr)
    return fail("%sthe dynamic sections of the link are missing");
  const elf_backend_table *bed = get_elf_backend_data(output_oxl);
  // Finds the named section among the linker-made ones first, then in the output. The result is a
  // position in the file: an output section at 0x400 with the input placed 0x20 into it gives
  // 0x420. A section that is missing or discarded is an error.
  auto file_offset = [&](const char *name, oxl_vma *out) {
    asection *s = oxl_get_linker_section(dynobj, name);
    if (s == nullptr)
      s = oxl_get_section_by_name(output_oxl, name);
    if (s == nullptr || oxl_output_section(s) == nullptr || oxl_is_abs_section(oxl_output_section(s))) {
      _oxl_error_handler("could not find section %s", name);
      oxl_set_error(oxl_error_invalid_operation);
      return false;
    }
    *out = static_cast<oxl_vma>(oxl_output_section(s)->filepos) + oxl_output_offset(s);
    return true;
  };
  const size_t dynsize = bed->s->sizeof_dyn;
  for (oxl_size_type off = 0; sdyn->contents != nullptr && off + dynsize <= sdyn->size; off += dynsize) {
    elf_internal_dyn dyn;
    bed->s->swap_dyn_in(dynobj, sdyn->contents + off, &dyn);
    const char *name = nullptr;
    // Cases that only choose a name go on to the shared lookup after the switch. Those that
    // compute their own value write the entry and continue with the next one.
    switch (dyn.d_tag) {
    case DT_HASH:
      name = ".hash";
      break;
    case DT_STRTAB:
      name = ".dynstr";
      break;
    case DT_SYMTAB:
      name = ".dynsym";
      break;
    case DT_VERSYM:
      name = ".zun.version";
      break;
    case DT_VERDEF:
      name = ".zun.version_d";
      break;
    case DT_VERNEED:
      name = ".zun.version_r";
      break;
    case DT_PLTGOT:
      name = ".got";
      break;
    case DT_JMPREL:
      name = htab->use_rel ? ".rel.plt" : ".rela.plt";
      break;
    case DT_PLTRELSZ:
      if (t->plt_reloc_section == nullptr)
        return fail("could not find section %s", ".rel.plt");
      // A size and not a position, so it bypasses the lookup by name.
      dyn.d_val = t->plt_reloc_section->size;
      bed->s->swap_dyn_out(output_oxl, &dyn, sdyn->contents + off);
      continue;
    case DT_REL:
    case DT_RELSZ:
    case DT_RELA:
    case DT_RELASZ: {
      // Over the output's relocation sections of the kind: their sizes, or
      // the first one's file offset.
      const unsigned int type = dyn.d_tag == DT_REL || dyn.d_tag == DT_RELSZ ? SHT_REL : SHT_RELA;
      const bool size = dyn.d_tag == DT_RELSZ || dyn.d_tag == DT_RELASZ;
      oxl_vma v = 0;
      bool first = true;
      for (asection *o = output_oxl->sections; o != nullptr; o = o->next) {
        // Sections without ELF data have no type to compare and are skipped.
        if (o->section_data == nullptr || elf_section_data_of(o)->this_hdr.sh_type != type)
          continue;
        if (size)
          v += o->size;
        else if (first || static_cast<oxl_vma>(o->filepos) < v)
          v = static_cast<oxl_vma>(o->filepos);
        first = false;
      }
      dyn.d_val = v;
      bed->s->swap_dyn_out(output_oxl, &dyn, sdyn->contents + off);
      continue;
    }
    case DT_INIT:
    case DT_FINI: {
      const char *fn = dyn.d_tag == DT_INIT ? info->init_function : info->fini_function;
      elf_link_hash_entry *h = fn != nullptr ? elf_link_hash_lookup(t, fn, false, false, true) : nullptr;
      // Bit 0 tells an interworking call to enter the function in Thumb state. An entry of 0 means
      // there is no function and must stay 0.
      if (dyn.d_val != 0 && h != nullptr && arm_get_sym_branch_type(h->target_internal) == ARM_BRANCH_TO_THUMB) {
        dyn.d_val |= 1;
        bed->s->swap_dyn_out(output_oxl, &dyn, sdyn->contents + off);
      }
      continue;
    }
    default:
      continue;
    }
    oxl_vma v = 0;
    if (!file_offset(name, &v))
      return false;
    dyn.d_val = v;
    bed->s->swap_dyn_out(output_oxl, &dyn, sdyn->contents + off);
  }
  if (has_output(splt) && oxl_output_section(splt)->owner == output_oxl)
    elf_section_data_of(oxl_output_section(splt))->this_hdr.sh_entsize = 4;
  return true;
}

// ---- VxWorks symbols and kept relocations ------------------------------------------------------

bool elf32_arm_add_symbol_hook(oxl *abfd, oxl_link_info *info, elf_internal_sym *sym, const char **namep,
                               flagword *flagsp, asection **secp, oxl_vma *valp)
{
  // Without an ARM hash table the link is not one this hook can serve, which is reported as a
  // wrong format. Links other than VxWorks accept the symbol unchanged.
  const elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr) {
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  if (htab->var.is_vxworks)
    return elf_vxworks_add_symbol_hook(abfd, info, sym, namep, flagsp, secp, valp);
  return true;
}

// Only output at a fixed address gets the unloaded section; for a shared library or PIE *srelplt2
// stays null, and the code that sizes or completes it tests for that.
bool elf_vxworks_create_dynamic_sections(oxl *dynobj, oxl_link_info *info, asection **srelplt2)
{
  *srelplt2 = nullptr;
  if (!oxl_link_pic(info)) {
    // The loader's own copy of the PLT relocations: kept in the file,
    // never loaded.
    const elf_backend_table *bed = get_elf_backend_data(dynobj);
    asection *s = oxl_make_section_anyway_with_flags(
        dynobj, bed->default_use_rela ? ".rela.plt.unloaded" : ".rel.plt.unloaded",
        OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY | OXL_SEC_READONLY | OXL_SEC_LINKER_CREATED);
    if (s == nullptr)
      return false;
    s->alignment_power = static_cast<unsigned int>(bed->s->log_file_align);
    *srelplt2 = s;
  }
  // The GOT and PLT symbols are the loader's: dynamic, and the PLT one a
  // function.
  elf_link_hash_table *htab = elf_hash_table(info);
  if (elf_link_hash_entry *g = htab->got_symbol; g != nullptr) {
    // Both marks are cleared before the symbol is recorded: a symbol forced local or hidden would
    // not be visible to the loader. Visibility takes the low two bits of other, and the remaining
    // bits are kept.
    g->forced_local = 0;
    g->other = static_cast<unsigned char>((g->other & ~3u) | STV_DEFAULT);
    if (g->dynsym_index == -1 && !oxl_elf_link_record_dynamic_symbol(info, g))
      return false;
  }
  if (elf_link_hash_entry *p = htab->plt_symbol; p != nullptr) {
    p->type = STT_FUNC;
    // An index of -1 means the symbol is not yet in the dynamic table, so it is not recorded
    // twice.
    if (p->dynsym_index == -1 && !oxl_elf_link_record_dynamic_symbol(info, p))
      return false;
  }
  return true;
}

bool elf_vxworks_add_dynamic_entries(oxl *output_oxl, oxl_link_info *info)
{
  // The loader finds its TLS sections through tags of its own, filled by
  // elf_vxworks_finish_dynamic_entry.
  constexpr oxl_vma data_tags[] = {0x60000010, 0x60000011, 0x60000015};
  constexpr oxl_vma vars_tags[] = {0x60000012, 0x60000013};
  // The tags are added only when the output has the section they describe. The value 0 holds the
  // place until the dynamic sections are finished.
  if (oxl_get_section_by_name(output_oxl, ".tls_data") != nullptr)
    for (oxl_vma tag : data_tags)
      if (!_oxl_elf_add_dynamic_entry(info, tag, 0))
        return false;
  if (oxl_get_section_by_name(output_oxl, ".tls_vars") != nullptr)
    for (oxl_vma tag : vars_tags)
      if (!_oxl_elf_add_dynamic_entry(info, tag, 0))
        return false;
  return true;
}

// Changes only the binding in the symbol about to be written; its type is kept, and the hash entry
// stays weak. The result is 1 in every case, so the symbol is written to the table.
int elf_vxworks_link_output_symbol_hook(oxl_link_info *info, const char *name, elf_internal_sym *sym, asection *,
                                        elf_link_hash_entry *h)
{
  // The GOT symbols were made weak on the way in; the loader wants them
  // global again when nothing defined them.
  if (h != nullptr && h->root.state == LINK_HASH_UNDEFWEAK && name != nullptr && info != nullptr &&
      info->output_oxl != nullptr && elf_vxworks_gott_symbol_p(info->output_oxl, name))
    sym->st_info = static_cast<unsigned char>(ELF_ST_INFO(STB_GLOBAL, ELF_ST_TYPE(sym->st_info)));
  return 1;
}

bool elf_vxworks_emit_relocs(oxl *output_oxl, asection *input_section, elf_internal_shdr *input_rel_hdr,
                             elf_internal_rela *internal_relocs, elf_link_hash_entry **rel_hash)
{
  // A kept relocation against a symbol that only a shared object defines
  // names the output section the symbol was copied or placed in instead:
  // the loader does not resolve such symbols in a kept relocation.
  if ((output_oxl->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0 && rel_hash != nullptr &&
      input_rel_hdr->sh_entsize != 0) {
    const elf_backend_table *bed = get_elf_backend_data(output_oxl);
    // One external record may correspond to several internal ones. rel_hash has one element for
    // each external record, so i steps by one while irela steps by per.
    const size_t per = bed->s->int_rels_per_ext_rel;
    const size_t count = static_cast<size_t>(input_rel_hdr->sh_size / input_rel_hdr->sh_entsize);
    elf_internal_rela *irela = internal_relocs;
    for (size_t i = 0; i < count; i++, irela += per) {
      elf_link_hash_entry *h = rel_hash[i];
      // Only a symbol defined by a shared object and by no regular input is rewritten; others keep
      // their own symbol index.
      if (h == nullptr || (h->root.state != LINK_HASH_DEFINED && h->root.state != LINK_HASH_DEFWEAK) ||
          !h->def_dynamic || h->def_regular)
        continue;
      asection *sec = h->root.def_section;
      if (sec == nullptr || oxl_output_section(sec) == nullptr)
        continue;
      const auto shndx = static_cast<uint64_t>(oxl_output_section(sec)->target_index);
      for (size_t k = 0; k < per; k++) {
        // The low 8 bits hold the relocation type and are kept; the index above them becomes that
        // of the output section.
        irela[k].r_info = (shndx << 8) | (irela[k].r_info & 0xff);
        // The section stands for its start, so the symbol's distance from there moves into the
        // addend: value 0x10 in a section placed at offset 0x200 adds 0x210.
        irela[k].r_addend += static_cast<int64_t>(h->root.def_value + oxl_output_offset(sec));
      }
      // Cleared so that the common writer called below does not take the record for one against
      // the symbol and replace the section's index.
      rel_hash[i] = nullptr;
    }
  }
  return _oxl_elf_link_output_relocs(output_oxl, input_section, input_rel_hdr, internal_relocs, rel_hash);
}
