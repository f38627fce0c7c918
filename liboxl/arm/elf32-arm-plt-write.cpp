// The ARM PLT writer: entries, header and trampolines of every variant.
//
// Plain ARM entries reach their GOT word with "add ip, pc, #..." steps,
// each adding one rotated 8-bit (last step 12-bit) field of the
// displacement D = GOT word - (entry + 8): three steps cover 28 bits, the
// long form's fourth step the top 4.  Thumb-2 entries load D into ip with
// MOVW/MOVT and add pc (entry + 12 at the add).  Every write goes through
// the section's bounded contents.

#include "elf32-arm-plt-write.h"
#include "elf32-arm-insn.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace {

// A message about the output, which may be unknown to the caller.
__attribute__((format(printf, 2, 3))) void report(const arm_plt_out &out, const char *fmt, ...)
{
  // The text is formatted here first because the handler's own "%pB" is not a printf conversion
  // and cannot go through vsnprintf. Messages longer than 255 characters are cut.
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (out.output != nullptr)
    _oxl_error_handler("%pB: %s", out.output, text);
  else
    _oxl_error_handler("%s", text);
}

// A word that does not lie wholly inside the contents is refused with false, not cut; put_data
// does the same for data words, which differ from code in byte order in a BE8 image.
bool put_code(const arm_plt_out &out, oxl_vma offset, uint32_t word)
{
  oxl_contents c = out.code();
  return c.put(offset, 4, word);
}

bool put_data(const arm_plt_out &out, oxl_vma offset, uint32_t word)
{
  oxl_contents c = out.words();
  return c.put(offset, 4, word);
}

// Writes rows of a template at offset (code rows in code order, data rows
// in data order), with words[i] in place of row i's word.
bool put_rows(const arm_plt_out &out, oxl_vma offset, const insn_sequence *rows, const uint32_t *words, int count)
{
  // The row's type picks the byte order, so literals inside an entry stay in data order. A failure
  // midway leaves the earlier rows written, which is why the entry points check the whole range
  // first.
  for (int i = 0; i < count; i++) {
    const bool ok = rows[i].type == DATA_TYPE ? put_data(out, offset, words[i]) : put_code(out, offset, words[i]);
    if (!ok)
      return false;
    offset += 4;
  }
  return true;
}

// The result is false in every case, so a caller can return it directly or chain it after a failed
// put_rows with "||".
bool too_small(const arm_plt_out &out)
{
  oxl_set_error(oxl_error_bad_value);
  report(out, "error: PLT contents too small for their entries");
  return false;
}

// N comes from the destination array, so the template must have at least that many rows. The
// writers then OR their fields into the copy, which needs those bits to be zero in the template.
template <size_t N>
void copy_words(uint32_t (&w)[N], const insn_sequence *rows)
{
  for (size_t i = 0; i < N; i++)
    w[i] = rows[i].data;
}

// The Thumb-2 movw/movt immediates as a PLT word, which holds the first
// halfword low.
constexpr uint32_t thumb2_plt_movw_bits(uint32_t imm16)
{
  return thumb32_swap_halves(thumb_movw_fields(imm16));
}

// ---- The variants ---------------------------------------------------------------------
// Each writer is given an entry that fits in the contents, Thumb stub
// included.

bool plain_arm_entry(const arm_plt_entry_info &info, const arm_plt_out &out)
{
  const oxl_vma entry = info.plt_address + info.entry_offset;
  const oxl_vma off = info.entry_offset;
  // In ARM state pc reads 8 past the instruction. With the PLT at 0x8000, an entry at offset 20
  // and its GOT word at 0x11000, d is 0x11000 - 0x801c = 0x8fe4: the three fields get 0, 0x08 and
  // 0xfe4.
  const auto d = static_cast<uint32_t>(info.got_entry_address - (entry + 8));
  if (!info.long_plt) {
    // The subtraction is unsigned, so a GOT word below the entry wraps to a large d and is refused
    // here too: -8 becomes 0xfffffff8.
    if (d >= 0x10000000) {
      oxl_set_error(oxl_error_bad_value);
      report(out,
             "error: PLT entry at %#llx cannot reach its GOT entry at %#llx (displacement %#x); short PLT "
             "entries reach 0x10000000 bytes, use long PLT entries",
             static_cast<unsigned long long>(entry), static_cast<unsigned long long>(info.got_entry_address), d);
      return false;
    }
    uint32_t w[3];
    copy_words(w, elf32_arm_plt_entry_short);
    w[0] |= d >> 20 & 0xff;
    w[1] |= d >> 12 & 0xff;
    w[2] |= d & 0xfff;
    return put_rows(out, off, elf32_arm_plt_entry_short, w, 3);
  }
  // The four fields take 4 + 8 + 8 + 12 bits, the whole of d, so a wrapped (negative) displacement
  // works as well and no range check is needed.
  uint32_t w[4];
  copy_words(w, elf32_arm_plt_entry_long);
  w[0] |= d >> 28 & 0xf;
  w[1] |= d >> 20 & 0xff;
  w[2] |= d >> 12 & 0xff;
  w[3] |= d & 0xfff;
  return put_rows(out, off, elf32_arm_plt_entry_long, w, 4);
}

bool thumb2_entry(const arm_plt_entry_info &info, const arm_plt_out &out)
{
  if (!info.thumb2) {
    oxl_set_error(oxl_error_bad_value);
    report(out, "warning: thumb-1 mode PLT generation not currently supported");
    return false;
  }
  const oxl_vma entry = info.plt_address + info.entry_offset;
  // The add follows two 4-byte instructions, so it sits at entry + 8, and pc in Thumb state reads
  // 4 past it. A d of 0x18fe4 is split into 0x8fe4 for the MOVW and 1 for the MOVT.
  const auto d = static_cast<uint32_t>(info.got_entry_address - (entry + 12));
  uint32_t w[4];
  copy_words(w, elf32_thumb2_plt_entry);
  w[0] |= thumb2_plt_movw_bits(d & 0xffff);
  w[1] |= thumb2_plt_movw_bits(d >> 16);
  return put_rows(out, info.entry_offset, elf32_thumb2_plt_entry, w, 4);
}

bool fdpic_entry(const arm_plt_entry_info &info, const arm_plt_out &out)
{
  // Both templates have the same layout: four code words, then the literals at bytes 16 and 20. A
  // bind-now entry stops after the first literal, 5 rows or 20 bytes, so its w[5] is set but not
  // written.
  const insn_sequence *rows = info.thumb_only ? elf32_arm_fdpic_thumb_plt_entry : elf32_arm_fdpic_plt_entry;
  uint32_t w[10];
  for (int i = 0; i < 10; i++)
    w[i] = rows[i].data;
  w[4] = info.got_offset;
  w[5] = info.fdpic_reloc_offset;
  return put_rows(out, info.entry_offset, rows, w, info.bind_now ? 5 : 10);
}

bool nacl_entry(const arm_plt_entry_info &info, const arm_plt_out &out)
{
  const oxl_vma entry = info.plt_address + info.entry_offset;
  // The branch is the fourth word, at entry + 12, where pc reads entry + 20. Taking 40 - 16
  // instead of 44 - 20 gives the same distance, so the target is byte 44 of the header. For an
  // entry at offset 64, tail is 40 - 80 = -40.
  const auto tail = static_cast<int64_t>(info.plt_address + 40) - static_cast<int64_t>(entry + 16);
  // A B instruction holds a signed 24-bit count of words, so tail must be a multiple of 4 from
  // -0x2000000 to 0x1fffffc.
  if ((tail & 3) != 0 || tail / 4 < -(int64_t(1) << 23) || tail / 4 >= int64_t(1) << 23) {
    oxl_set_error(oxl_error_bad_value);
    report(out, "error: NaCl PLT entry at %#llx cannot reach the PLT header", static_cast<unsigned long long>(entry));
    return false;
  }
  // The MOVW/MOVT pair takes the first 8 bytes; at the third word, entry + 8, pc reads entry + 16.
  const auto d = static_cast<uint32_t>(info.got_entry_address - (entry + 16));
  uint32_t w[4];
  copy_words(w, elf32_arm_nacl_plt_entry);
  w[0] |= arm_movw_fields(d & 0xffff);
  w[1] |= arm_movw_fields(d >> 16);
  w[3] |= arm_b_imm24(tail);
  return put_rows(out, info.entry_offset, elf32_arm_nacl_plt_entry, w, 4);
}

bool vxworks_exec_entry(const arm_plt_entry_info &info, const arm_plt_out &out)
{
  uint32_t w[6];
  copy_words(w, elf32_arm_vxworks_exec_plt_entry);
  // The literal at byte 8 is the absolute address of the GOT word, which suits an executable
  // loaded at a fixed address; the shared form stores the offset within the GOT instead.
  w[2] |= static_cast<uint32_t>(info.got_entry_address);
  // The branch at byte 16 reads pc as entry + 24, so going back entry_offset + 24 bytes reaches
  // the start of the PLT. At entry_offset 16 the displacement is -40.
  w[4] |= arm_b_imm24(-static_cast<int64_t>((info.entry_offset + 24) / 4) * 4);
  // The last literal is the byte offset of the entry's relocation, so plt_index must follow the
  // order of the relocation table.
  w[5] |= info.plt_index * info.reloc_size;
  return put_rows(out, info.entry_offset, elf32_arm_vxworks_exec_plt_entry, w, 6);
}

bool vxworks_shared_entry(const arm_plt_entry_info &info, const arm_plt_out &out)
{
  uint32_t w[6];
  copy_words(w, elf32_arm_vxworks_shared_plt_entry);
  w[2] |= info.got_offset;
  w[5] |= info.plt_index * info.reloc_size;
  return put_rows(out, info.entry_offset, elf32_arm_vxworks_shared_plt_entry, w, 6);
}

bool symbian_entry(const arm_plt_entry_info &info, const arm_plt_out &out)
{
  // Nothing is patched in: every entry of this variant gets the same two template words.
  uint32_t w[2];
  copy_words(w, elf32_arm_symbian_plt_entry);
  return put_rows(out, info.entry_offset, elf32_arm_symbian_plt_entry, w, 2);
}

bool plain_arm_header(oxl_vma plt_address, oxl_vma got_address, const arm_plt_out &out)
{
  uint32_t w[5];
  copy_words(w, elf32_arm_plt0_entry);
  // The fifth word, at byte 16, holds the distance from its own address to the GOT.
  w[4] = static_cast<uint32_t>(got_address - (plt_address + 16));
  return put_rows(out, 0, elf32_arm_plt0_entry, w, 5) || too_small(out);
}

bool thumb2_header(oxl_vma plt_address, oxl_vma got_address, const arm_plt_out &out)
{
  uint32_t w[4];
  copy_words(w, elf32_thumb2_plt0_entry);
  // "add lr, pc" is the header's fourth halfword: pc reads its address
  // + 4, the header's + 10.  (From + 12, lr would miss .got.plt by 2.)
  w[3] = static_cast<uint32_t>(got_address - (plt_address + 10));
  return put_rows(out, 0, elf32_thumb2_plt0_entry, w, 4) || too_small(out);
}

bool nacl_header(oxl_vma plt_address, oxl_vma got_address, const arm_plt_out &out)
{
  // The target is the third word of the GOT at got_address, and the base is what pc reads at the
  // header's third instruction, plt_address + 8 + 8.
  return arm_nacl_put_plt0(static_cast<uint32_t>(got_address + 8 - (plt_address + 16)), out);
}

bool vxworks_exec_header(oxl_vma, oxl_vma got_address, const arm_plt_out &out)
{
  uint32_t w[4];
  copy_words(w, elf32_arm_vxworks_exec_plt0_entry);
  // The address is absolute, so the PLT's own address is not needed.
  w[3] = static_cast<uint32_t>(got_address);
  return put_rows(out, 0, elf32_arm_vxworks_exec_plt0_entry, w, 4) || too_small(out);
}

// The mapping symbols of an entry at offset a (see arm_plt_map_symbols).
struct entry_map_args {
  // The position is that of the entry proper; a Thumb stub lies in the 4 bytes before it, matching
  // the slot offset from arm_allocate_plt_entry.
  oxl_vma a;
  unsigned int header_size, entry_size;
  bool thumb_stub, thumb_only;
};

void add_map(arm_plt_map *m, char type, oxl_vma offset)
{
  // There is no bound check: the map must have room for four symbols, the most an entry adds
  // (FDPIC with a stub, or VxWorks), and count must start at 0.
  m->sym[m->count++] = {type, offset};
}

void plain_arm_entry_map(arm_plt_map *m, const entry_map_args &e)
{
  // The header ends in data, so the first entry must switch back to ARM. Later entries without a
  // stub simply continue that state: after a 20-byte header the entry at 20 gets "$a", the one at
  // 32 nothing.
  if (e.thumb_stub) {
    add_map(m, 't', e.a - 4);
    add_map(m, 'a', e.a);
  } else if (e.a == e.header_size) {
    add_map(m, 'a', e.a);
  }
}

void thumb2_entry_map(arm_plt_map *m, const entry_map_args &e)
{
  add_map(m, 't', e.a);
}

void fdpic_entry_map(arm_plt_map *m, const entry_map_args &e)
{
  const char state = e.thumb_only ? 't' : 'a';
  if (e.thumb_stub)
    add_map(m, 't', e.a - 4);
  // The state is marked at every entry because the previous one may end in data, as the bind-now
  // form does. The full form has two literals, bytes 16 to 23, and resumes code at 24.
  add_map(m, state, e.a);
  add_map(m, 'd', e.a + 16);
  if (e.entry_size == elf32_arm_fdpic_plt_entry_size)
    add_map(m, state, e.a + 24);
}

void nacl_entry_map(arm_plt_map *m, const entry_map_args &e)
{
  add_map(m, 'a', e.a);
}

void vxworks_entry_map(arm_plt_map *m, const entry_map_args &e)
{
  // The data positions 8 and 20 are the literals w[2] and w[5] of both VxWorks entry writers.
  add_map(m, 'a', e.a);
  add_map(m, 'd', e.a + 8);
  add_map(m, 'a', e.a + 12);
  add_map(m, 'd', e.a + 20);
}

void symbian_entry_map(arm_plt_map *m, const entry_map_args &e)
{
  add_map(m, 'a', e.a);
  add_map(m, 'd', e.a + 4);
}

// One variant: its geometry (the long and the bind-now entry sizes are 0
// where the variant has no such form), its writers (no header writer: no
// header) and its mapping symbols.
struct plt_variant_def {
  arm_plt_variant variant;
  unsigned int header_size;
  unsigned int entry_size;
  unsigned int long_entry_size;
  unsigned int bind_now_entry_size;
  bool thumb_stubs;
  bool (*write_entry)(const arm_plt_entry_info &info, const arm_plt_out &out);
  bool (*write_header)(oxl_vma plt_address, oxl_vma got_address, const arm_plt_out &out);
  void (*entry_map)(arm_plt_map *m, const entry_map_args &e);
  arm_plt_map header_map;
};

// Rows are found by position, so a new variant's row goes at its enumerator's place. The Thumb-2
// header's last symbol, at 16, marks the end of its four words, where the first entry begins.
constexpr plt_variant_def plt_variants[] = {
    {arm_plt_variant::arm,
     elf32_arm_plt0_entry_size,
     elf32_arm_plt_entry_short_size,
     elf32_arm_plt_entry_long_size,
     0,
     true,
     plain_arm_entry,
     plain_arm_header,
     plain_arm_entry_map,
     {2, {{'a', 0}, {'d', 16}}}},
    {arm_plt_variant::thumb2,
     elf32_thumb2_plt0_entry_size,
     elf32_thumb2_plt_entry_size,
     0,
     0,
     false,
     thumb2_entry,
     thumb2_header,
     thumb2_entry_map,
     {3, {{'t', 0}, {'d', 12}, {'t', 16}}}},
    {arm_plt_variant::fdpic,
     0,
     elf32_arm_fdpic_plt_entry_size,
     0,
     elf32_arm_fdpic_plt_entry_size / 2,
     true,
     fdpic_entry,
     nullptr,
     fdpic_entry_map,
     {}},
    {arm_plt_variant::nacl,
     elf32_arm_nacl_plt0_entry_size,
     elf32_arm_nacl_plt_entry_size,
     0,
     0,
     false,
     nacl_entry,
     nacl_header,
     nacl_entry_map,
     {1, {{'a', 0}}}},
    {arm_plt_variant::vxworks_exec,
     elf32_arm_vxworks_exec_plt0_entry_size,
     elf32_arm_vxworks_exec_plt_entry_size,
     0,
     0,
     false,
     vxworks_exec_entry,
     vxworks_exec_header,
     vxworks_entry_map,
     {2, {{'a', 0}, {'d', 12}}}},
    {arm_plt_variant::vxworks_shared,
     0,
     elf32_arm_vxworks_shared_plt_entry_size,
     0,
     0,
     false,
     vxworks_shared_entry,
     nullptr,
     vxworks_entry_map,
     {}},
    {arm_plt_variant::symbian,
     0,
     elf32_arm_symbian_plt_entry_size,
     0,
     0,
     false,
     symbian_entry,
     nullptr,
     symbian_entry_map,
     {}},
};

constexpr bool plt_variants_in_order()
{
  for (size_t i = 0; i < std::size(plt_variants); i++)
    if (static_cast<size_t>(plt_variants[i].variant) != i)
      return false;
  return true;
}
static_assert(plt_variants_in_order(), "plt_variants is indexed by arm_plt_variant");

const plt_variant_def &def_of(arm_plt_variant variant)
{
  return plt_variants[static_cast<size_t>(variant)];
}

}  // namespace

arm_plt_geometry arm_plt_geometry_of(arm_plt_variant variant, bool long_plt, bool bind_now)
{
  const plt_variant_def &d = def_of(variant);
  // A form the variant lacks falls back to the normal size, so long_plt has no effect on Thumb-2,
  // for example. The bind-now size is applied last and would win over the long one.
  unsigned int entry = d.entry_size;
  if (long_plt && d.long_entry_size != 0)
    entry = d.long_entry_size;
  if (bind_now && d.bind_now_entry_size != 0)
    entry = d.bind_now_entry_size;
  return {d.header_size, entry, d.thumb_stubs};
}

bool elf32_arm_plt_needs_thumb_stub_p(bool thumb_only, bool use_blx, unsigned int thumb_refcount,
                                      unsigned int maybe_thumb_refcount)
{
  // Thumb-only entries are entered in Thumb state already. References that may turn out to be
  // Thumb calls count only without BLX, since BLX can switch to the ARM entry by itself.
  return !thumb_only && (thumb_refcount != 0 || (!use_blx && maybe_thumb_refcount != 0));
}

arm_plt_slot arm_allocate_plt_entry(arm_plt_variant variant, const arm_plt_geometry &geometry, bool iplt,
                                    bool thumb_stub, bool bind_now, arm_plt_sizes *s)
{
  // The order below fixes the layout: header, then stub, then the slot's offset, then the entry.
  // For plain ARM with an empty PLT and a stub, the size goes 0, 20, 24; the slot gets offset 24
  // and the section ends at 36.
  oxl_size_type *plt = iplt ? &s->iplt : &s->plt;
  if (iplt) {
    // NaCl's .iplt has the header too.
    if (variant == arm_plt_variant::nacl && s->iplt == 0)
      s->iplt = geometry.header_size;
    s->irelative_relocs++;
  } else {
    // A bind-now FDPIC entry has no lazy part, so its relocation is counted with the GOT's and not
    // with the PLT's.
    if (variant == arm_plt_variant::fdpic && bind_now)
      s->got_relocs++;
    else
      s->plt_relocs++;
    if (s->plt == 0)
      s->plt = geometry.header_size;
    s->next_tlsdesc_slot++;
  }
  if (thumb_stub)
    *plt += 4;
  // The GOT offset stays all ones for Symbian, whose entries take no GOT word.
  arm_plt_slot slot{*plt, static_cast<oxl_vma>(-1)};
  *plt += geometry.entry_size;
  if (variant != arm_plt_variant::symbian) {
    // An FDPIC slot is a function descriptor of two words.
    const oxl_size_type word = variant == arm_plt_variant::fdpic ? 8 : 4;
    if (iplt) {
      slot.got_offset = s->igot_plt;
      s->igot_plt += word;
    } else {
      // got_plt already includes 8 bytes for each TLS descriptor counted so far, which are left
      // out of a jump slot's offset. With got_plt at 28 and two descriptors the slot is at 12.
      slot.got_offset = s->got_plt - 8 * static_cast<oxl_size_type>(s->tlsdesc_count);
      s->got_plt += word;
    }
  }
  return slot;
}

bool arm_plt_write_entry(arm_plt_variant variant, const arm_plt_entry_info &info, const arm_plt_out &out)
{
  const oxl_vma off = info.entry_offset;
  const arm_plt_geometry geo = arm_plt_geometry_of(variant, info.long_plt, info.bind_now);
  const oxl_vma stub_room = info.thumb_stub ? 4 : 0;
  // The first test keeps off - stub_room from wrapping below zero. Checking stub and entry
  // together means nothing is written when either does not fit, and the variant writers rely on
  // it.
  if (off < stub_room || !out.code().holds(off - stub_room, geo.entry_size + stub_room))
    return too_small(out);
  if (info.thumb_stub && !geo.thumb_stubs) {
    // Only plain ARM and FDPIC entries have a Thumb entry in front.
    OXL_ASSERT(false);
  } else if (info.thumb_stub) {
    oxl_contents c = out.code();
    // The stub is two Thumb halfwords, put separately so that each gets the code byte order; they
    // fill the 4 bytes the allocation reserved before the entry.
    c.put(off - 4, 2, plt_thumb_stub[0].data);
    c.put(off - 2, 2, plt_thumb_stub[1].data);
  }
  return def_of(variant).write_entry(info, out);
}

bool arm_plt_write_header(arm_plt_variant variant, oxl_vma plt_address, oxl_vma got_address, const arm_plt_out &out)
{
  // Nothing is written unless the whole header fits.
  const unsigned int header_size = arm_plt_geometry_of(variant, false, false).header_size;
  if (header_size != 0 && !out.code().holds(0, header_size))
    return too_small(out);
  const plt_variant_def &d = def_of(variant);
  // A variant without a header succeeds with nothing written.
  return d.write_header == nullptr || d.write_header(plt_address, got_address, out);
}

bool arm_nacl_put_plt0(uint32_t displacement, const arm_plt_out &out)
{
  // The size is checked here as well because this function can be called without going through
  // arm_plt_write_header.
  if (!out.code().holds(0, elf32_arm_nacl_plt0_entry_size))
    return too_small(out);
  uint32_t w[16];
  copy_words(w, elf32_arm_nacl_plt0_entry);
  w[0] |= arm_movw_fields(displacement & 0xffff);
  w[1] |= arm_movw_fields(displacement >> 16);
  return put_rows(out, 0, elf32_arm_nacl_plt0_entry, w, 16);
}

arm_plt_got_fill arm_plt_got_entry(arm_plt_variant variant, bool iplt, bool bind_now, oxl_vma plt_section_address,
                                   oxl_vma entry_address, oxl_vma symbol_value)
{
  // An IRELATIVE relocation takes the resolver's address from the GOT word itself, so the symbol's
  // value goes there.
  if (iplt)
    return {R_ARM_IRELATIVE, false, static_cast<uint32_t>(symbol_value), false, 0};
  if (variant == arm_plt_variant::fdpic) {
    if (bind_now)
      return {R_ARM_FUNCDESC_VALUE, true, 0, false, 0};
    // The descriptor first points 24 bytes into the entry, just past its two literals, where the
    // lazy part of the code starts. Bind-now entries end before that and start with 0.
    return {R_ARM_FUNCDESC_VALUE, true, static_cast<uint32_t>(entry_address + 0x18), true, 0xffffffff};
  }
  // The Thumb-2 header is entered in Thumb state: a target without ARM
  // state faults on an even address.
  const uint32_t thumb = variant == arm_plt_variant::thumb2 ? 1 : 0;
  // Until the symbol is bound, the slot leads to the start of the PLT, so the first call enters
  // the header. A Thumb-2 PLT at 0x8000 gives 0x8001.
  return {R_ARM_JUMP_SLOT, true, static_cast<uint32_t>(plt_section_address) | thumb, false, 0};
}

bool arm_put_trampoline(const insn_sequence *rows, int count, oxl_vma offset, int v4bx_mode, const arm_plt_out &out)
{
  // Unlike put_rows, the loop writes every row in code order, so count must stop before a
  // template's data rows.
  if (!out.code().holds(offset, static_cast<oxl_size_type>(count) * 4))
    return too_small(out);
  for (int i = 0; i < count; i++) {
    // In mode 1, "bx lr", 0xe12fff1e, becomes 0xe1a0f00e, "mov pc, lr"; other modes keep the BX.
    uint32_t insn = rows[i].data;
    // ARMv4 has no BX: "mov pc, rN" with the condition and register kept.
    if (v4bx_mode == 1 && (insn & 0x0ffffff0) == 0x012fff10)
      insn = (insn & 0xf000000f) | 0x01a0f000;
    put_code(out, offset + 4 * static_cast<oxl_vma>(i), insn);
  }
  return true;
}

bool arm_plt_write_tlsdesc_trampoline(oxl_vma plt_address, oxl_vma tlsdesc_plt_offset, oxl_vma got_address,
                                      oxl_vma tlsdesc_got_offset, oxl_vma gotplt_address, int v4bx_mode,
                                      const arm_plt_out &out)
{
  // Checked for the full size, so the code is not written without its two literals; the results of
  // the put_data calls below can then be ignored.
  if (!out.code().holds(tlsdesc_plt_offset, dl_tlsdesc_lazy_trampoline_size))
    return too_small(out);
  if (!arm_put_trampoline(dl_tlsdesc_lazy_trampoline, 6, tlsdesc_plt_offset, v4bx_mode, out))
    return false;
  // Rows 6 and 7 of the template are not written as they stand: their values are offsets from the
  // trampoline's start, and each literal is the distance from that point to its target.
  const oxl_vma here = plt_address + tlsdesc_plt_offset;
  put_data(out, tlsdesc_plt_offset + 24,
           static_cast<uint32_t>(got_address + tlsdesc_got_offset - here - dl_tlsdesc_lazy_trampoline[6].data));
  put_data(out, tlsdesc_plt_offset + 28,
           static_cast<uint32_t>(gotplt_address - here - dl_tlsdesc_lazy_trampoline[7].data));
  return true;
}

arm_plt_map arm_plt_map_symbols(arm_plt_variant variant, oxl_vma a, unsigned int header_size, unsigned int entry_size,
                                bool thumb_stub, bool thumb_only)
{
  arm_plt_map m;
  def_of(variant).entry_map(&m, {a, header_size, entry_size, thumb_stub, thumb_only});
  return m;
}

arm_plt_map arm_plt_header_map_symbols(arm_plt_variant variant)
{
  // For a variant without a header the map is empty.
  return def_of(variant).header_map;
}

oxl_vma elf32_arm_nacl_plt_sym_val(oxl_vma index, const asection *plt, const reloc_entry *)
{
  // Entries have one size and no stubs, so the index alone gives the address: with a 64-byte
  // header and 16-byte entries, index 2 is at 96.
  return plt->vma + elf32_arm_nacl_plt0_entry_size + elf32_arm_nacl_plt_entry_size * index;
}

oxl_vma elf32_arm_symbian_plt_sym_val(oxl_vma index, const asection *plt, const reloc_entry *)
{
  // There is no header to skip, so index 0 is the section's start and, with two-word entries,
  // index 3 is at 24.
  return plt->vma + elf32_arm_symbian_plt_entry_size * index;
}
