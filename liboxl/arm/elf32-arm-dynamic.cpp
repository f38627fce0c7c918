// ARM dynamic linking for the plain ARM PLT (20-byte header, 12- or
// 16-byte entries) with REL records, by phase: the scan counts what each
// relocation needs (elf32-arm-dynamic-scan.cpp); sizing turns the counts
// into .plt entries with their .got.plt words, .got slots, TLS
// descriptors after the jump table, .iplt entries of IFUNCs (global and
// file-local, in static programs too), copies of shared objects' data and
// reserved dynamic relocations (elf32-arm-dynamic-size.cpp); the
// relocation loop sends references to PLT entries and fills GOT slots
// (elf32-arm-dynamic-relocate.cpp); the finishing steps write the entries,
// the header, the trampolines, the reserved .got.plt words, the PLT
// entries of .dynamic and the PLT's mapping symbols
// (elf32-arm-dynamic-finish.cpp).
//
// Every write into a linker-made section goes through its sized contents:
// a record or a word that does not fit fails the link instead of writing
// past the space sizing gave it.
//
// This file holds the records' set-up, the queries the relocation code
// and the stubs ask of the tables, and what the phases share
// (elf32-arm-dynamic-parts.h).

#include "elf32-arm-dynamic-parts.h"

#include <cstring>

namespace arm_dyn {

bool fail(const char *fmt, const char *arg)
{
  _oxl_error_handler(fmt, arg);
  oxl_set_error(oxl_error_bad_value);
  return false;
}

// ---- Target variants: RELA sections (VxWorks) hold 12-byte records.
unsigned int record_size(const asection *srel)
{
  return srel != nullptr && strncmp(srel->name, ".rela", 5) == 0 ? 12 : REL_SIZE;
}

void reserve(asection *srel, oxl_size_type count)
{
  if (srel != nullptr)
    srel->size += count * record_size(srel);
}

bool add_dynreloc(oxl *output_oxl, asection *srel, oxl_vma offset, unsigned long symndx, unsigned int type,
                  int64_t addend)
{
  if (srel == nullptr || srel->contents == nullptr ||
      (static_cast<oxl_size_type>(srel->reloc_count) + 1) * record_size(srel) > srel->size)
    return fail("%s: more dynamic relocations than were sized", srel != nullptr ? srel->name : "dynamic relocations");
  elf_internal_rela rela{};
  rela.r_offset = offset;
  rela.r_info = (static_cast<uint64_t>(symndx) << 8) | type;
  rela.r_addend = addend;
  if (record_size(srel) != REL_SIZE)
    get_elf_backend_data(output_oxl)
        ->s->swap_reloca_out(output_oxl, &rela, srel->contents + srel->reloc_count * record_size(srel));
  else
    get_elf_backend_data(output_oxl)
        ->s->swap_reloc_out(output_oxl, &rela, srel->contents + srel->reloc_count * REL_SIZE);
  srel->reloc_count++;
  return true;
}

bool put_word(oxl *output_oxl, asection *s, oxl_vma offset, uint32_t value)
{
  oxl_contents c = oxl_contents_of(output_oxl, s->contents, s->contents != nullptr ? s->size : 0);
  if (!c.put(offset, 4, value))
    return fail("%s: word outside the section's contents", s->name);
  return true;
}

bool use_blx(oxl *output_oxl, const elf32_arm_link_hash_table *globals)
{
  return globals->use_blx != 0 || elf32_arm_reloc_output_of(output_oxl).cpu_arch >= TAG_CPU_ARCH_V5T;
}

bool needs_thumb_stub(oxl *output_oxl, const elf32_arm_link_hash_table *globals, const elf32_arm_plt_info &p)
{
  return elf32_arm_plt_needs_thumb_stub_p(elf32_arm_reloc_output_of(output_oxl).thumb_only,
                                          use_blx(output_oxl, globals), static_cast<unsigned int>(p.thumb_refcount),
                                          static_cast<unsigned int>(p.maybe_thumb_refcount));
}

unsigned char tls_kind_of(oxl *input_oxl, unsigned long r_symndx, elf_link_hash_entry *h)
{
  if (h != nullptr)
    return arm_entry(h)->tls_kind;
  const auto *kinds = reinterpret_cast<const unsigned char *>(elf32_arm_tdata(input_oxl)->local_tls_kinds);
  return kinds != nullptr && r_symndx < elf_local_symbol_count(input_oxl) ? kinds[r_symndx] : 0;
}

}  // namespace arm_dyn

using namespace arm_dyn;

void elf32_arm_dyn_symbol_init(elf32_arm_dyn_symbol *d)
{
  *d = elf32_arm_dyn_symbol{};
  d->arm_plt.got_offset = NO_OFFSET;
  d->tlsdesc_got_offset = NO_OFFSET;
}

void oxl_elf32_arm_use_long_plt(oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return;
  htab->dyn.long_plt = true;
  // Only the plain ARM entries have a long form; the other variants keep
  // the geometry their table was made with.
  if (htab->dyn.variant == arm_plt_variant::arm)
    htab->dyn.plt_entry_size = arm_plt_geometry_of(arm_plt_variant::arm, true, false).entry_size;
}

void elf32_arm_dyn_table_init(elf32_arm_dyn_table *t)
{
  *t = elf32_arm_dyn_table{};
  t->variant = arm_plt_variant::arm;
  const arm_plt_geometry g = arm_plt_geometry_of(t->variant, t->long_plt, false);
  t->plt_header_size = g.header_size;
  t->plt_entry_size = g.entry_size;
  t->tls_ldm_got = NO_OFFSET;
  t->tls_trampoline = ARM_TLS_TRAMPOLINE_NONE;
}

elf32_arm_local_iplt_info *elf32_arm_create_local_iplt(oxl *input_oxl, unsigned long r_symndx)
{
  const size_t n = elf_local_symbol_count(input_oxl);
  if (r_symndx >= n) {
    fail("%s: an IFUNC record for a symbol that is not local", oxl_printable_name(input_oxl));
    return nullptr;
  }
  elf32_arm_local_iplt_info **table =
      elf32_arm_local_table(input_oxl, elf32_arm_tdata(input_oxl)->local_iplt, nullptr);
  if (table == nullptr)
    return nullptr;
  elf32_arm_local_iplt_info *&li = table[r_symndx];
  if (li == nullptr) {
    li = static_cast<elf32_arm_local_iplt_info *>(oxl_zalloc(input_oxl, sizeof *li));
    if (li == nullptr)
      return nullptr;
    li->plt_offset = NO_OFFSET;
    li->arm_plt.got_offset = NO_OFFSET;
  }
  return li;
}

bool elf32_arm_tls_call_target(const elf32_arm_link_hash_table *htab, oxl_link_info *info, oxl *input_oxl,
                               unsigned long r_symndx, elf_link_hash_entry *h, unsigned int r_type, asection **plt,
                               oxl_vma *offset)
{
  if ((r_type != R_ARM_TLS_CALL && r_type != R_ARM_THM_TLS_CALL) ||
      elf32_arm_tls_transition(info, r_type, h) != r_type)
    return false;
  const unsigned char kind = tls_kind_of(input_oxl, r_symndx, h);
  asection *s = htab->root.plt_section;
  if ((kind & TLS_KIND_GDESC) == 0 || !has_output(s) || !arm_tls_trampoline_placed(htab->dyn))
    return false;
  *plt = s;
  *offset = htab->dyn.tls_trampoline;
  return true;
}

unsigned int elf32_arm_tlsdesc_relaxed_type(oxl_link_info *info, oxl *input_oxl, unsigned long r_symndx,
                                            elf_link_hash_entry *h, unsigned int r_type)
{
  if (r_type != R_ARM_TLS_GOTDESC && r_type != R_ARM_TLS_CALL && r_type != R_ARM_THM_TLS_CALL &&
      r_type != R_ARM_TLS_DESCSEQ && r_type != R_ARM_THM_TLS_DESCSEQ)
    return R_ARM_NONE;
  // An executable knows every offset from the thread pointer.
  if (const unsigned int t = elf32_arm_tls_transition(info, r_type, h); t != r_type)
    return t;
  // A symbol that initial-exec code reaches too has no descriptor, only
  // its initial-exec word, which the sequence then loads: for a local
  // symbol as for a global one, as a shared object cannot use local-exec.
  const unsigned char kind = tls_kind_of(input_oxl, r_symndx, h);
  return (kind & TLS_KIND_GDESC) == 0 && (kind & TLS_KIND_IE) != 0 ? R_ARM_TLS_IE32 : R_ARM_NONE;
}

bool elf32_arm_local_plt_entry_address(const elf32_arm_link_hash_table *htab, oxl *input_oxl, unsigned long r_symndx,
                                       oxl_vma *address)
{
  const elf32_arm_local_iplt_info *li = elf32_arm_local_iplt(input_oxl, r_symndx);
  if (li == nullptr || li->plt_offset == NO_OFFSET || !has_output(htab->root.ifunc_plt_section))
    return false;
  *address = out_address(htab->root.ifunc_plt_section) + (li->plt_offset & ~oxl_vma{1});
  return true;
}

oxl_vma *elf32_arm_got_offset_slot(elf_link_hash_entry *h, oxl *input, unsigned long r_symndx)
{
  if (h != nullptr)
    return &h->got.offset;
  oxl_vma *offsets = elf_tdata(input)->local_got.offsets;
  if (offsets == nullptr || r_symndx >= elf_local_symbol_count(input))
    return nullptr;
  return &offsets[r_symndx];
}

arm_plt_out elf32_arm_plt_out(oxl *output_oxl, const elf32_arm_link_hash_table *htab, asection *splt)
{
  arm_plt_out out;
  out.data = splt->contents;
  out.size = splt->contents != nullptr ? splt->size : 0;
  out.big_endian = oxl_big_endian(output_oxl);
  out.be8 = htab->byteswap_code != 0;
  out.output = output_oxl;
  return out;
}
