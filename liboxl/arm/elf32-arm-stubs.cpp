// Long-branch stubs: kind queries, the choice of a kind for a branch,
// names, writing one stub, its symbols, and the sizing helpers.
//
// A stub is a short template of rows (arm-stubs.def): Thumb halfwords,
// Thumb-2 words (high halfword first), ARM words and data words.  Writing
// a stub copies the rows in the stub owner's byte order and then applies
// one relocation per relocated row: Thumb-2 rows with a relocation type,
// ARM rows of type R_ARM_JUMP24 and every data row, each with the value
// destination + the row's addend.

#include "elf32-arm-stubs.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts arm_stub_none as well as the real kinds, so a true result makes a kind usable as an
// index into arm_stub_kinds and stub_definitions, but callers that need a real stub must rule out
// arm_stub_none themselves.
bool kind_in_range(elf32_arm_stub_type kind)
{
  return kind >= arm_stub_none && kind < max_stub_type;
}

// The Thumb TLS call counts as a branch here, though later tests for R_ARM_THM_CALL alone leave it
// out.
bool is_thumb_branch(unsigned int r_type)
{
  return r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_JUMP24 || r_type == R_ARM_THM_JUMP19 ||
         r_type == R_ARM_THM_TLS_CALL;
}

bool is_arm_branch(unsigned int r_type)
{
  return r_type == R_ARM_CALL || r_type == R_ARM_JUMP24 || r_type == R_ARM_PLT32 || r_type == R_ARM_TLS_CALL;
}

// Both limits are inclusive: an offset equal to fwd or bwd still reaches.
bool outside(int64_t offset, int64_t bwd, int64_t fwd)
{
  return offset > fwd || offset < bwd;
}

}  // namespace

// ---- Kinds ------------------------------------------------------------------------

bool arm_stub_is_thumb(elf32_arm_stub_type kind)
{
  // Asking about arm_stub_none is a caller's mistake and asserts, while a value outside the table
  // just answers false and is never used as an index.
  if (kind == arm_stub_none) {
    OXL_ASSERT(false);
    return false;
  }
  return kind_in_range(kind) && arm_stub_kinds[kind].thumb;
}

// Aborts on arm_stub_none too, because there is no stub to align. arm_stub_built_in_pass and
// arm_build_one_stub depend on this value, and the rounding in the latter needs it to be a power
// of two.
int arm_stub_required_alignment(elf32_arm_stub_type kind)
{
  if (!kind_in_range(kind) || kind == arm_stub_none)
    OXL_ABORT();
  return static_cast<int>(arm_stub_kinds[kind].align);
}

bool arm_stub_sym_claimed(elf32_arm_stub_type kind)
{
  if (!kind_in_range(kind))
    OXL_ABORT();
  return kind == arm_stub_cmse_branch_thumb_only;
}

// A kind needs its own output section exactly when its table row names one. Unlike the alignment
// query, this accepts arm_stub_none.
bool arm_dedicated_stub_output_section_required(elf32_arm_stub_type kind)
{
  if (!kind_in_range(kind))
    OXL_ABORT();
  return arm_stub_kinds[kind].section != nullptr;
}

// Null for a kind whose stubs need no dedicated output section, so ask
// arm_dedicated_stub_output_section_required first or test the result.
const char *arm_dedicated_stub_output_section_name(elf32_arm_stub_type kind)
{
  if (!kind_in_range(kind))
    OXL_ABORT();
  return arm_stub_kinds[kind].section;
}

// Adds up the byte size from the row types; stub_template_size receives the number of rows, not
// bytes. Two Thumb halfwords, an ARM word and a data word give 4 rows and 2 + 2 + 4 + 4 = 12
// bytes. Either out pointer may be null. An unknown kind returns 0 and leaves both untouched, so
// callers must treat 0 as failure.
int find_stub_size_and_template(elf32_arm_stub_type kind, const insn_sequence **stub_template, int *stub_template_size)
{
  if (!kind_in_range(kind)) {
    OXL_ASSERT(false);
    return 0;
  }
  const stub_def &def = stub_definitions[kind];
  if (stub_template != nullptr)
    *stub_template = def.template_sequence;
  if (stub_template_size != nullptr)
    *stub_template_size = def.template_size;
  int size = 0;
  for (int i = 0; i < def.template_size; i++) {
    switch (def.template_sequence[i].type) {
    case THUMB16_TYPE:
      size += 2;
      break;
    case THUMB32_TYPE:
    case ARM_TYPE:
    case DATA_TYPE:
      size += 4;
      break;
    default:
      OXL_ASSERT(false);
      return 0;
    }
  }
  return size;
}

// ---- Choosing a kind ----------------------------------------------------------------

arm_stub_link_settings arm_stub_settings_of(oxl *output, bool pic, bool use_blx, bool is_nacl)
{
  // Gathers what the choice of a kind needs to know about the link once, so that arm_type_of_stub
  // can run for each branch without the output handle.
  arm_stub_link_settings s;
  s.pic = pic;
  s.use_blx = use_blx;
  s.is_nacl = is_nacl;
  s.thumb_only = using_thumb_only(output);
  s.thumb2 = using_thumb2(output);
  s.thumb2_bl = using_thumb2_bl(output);
  s.cpu_arch = static_cast<int>(oxl_elf_get_obj_attr_int(output, OBJ_ATTR_PROC, Tag_CPU_arch));
  return s;
}

// Settles the real destination and its instruction set first, then tests reach and state change,
// and picks a kind only if the branch cannot get there by itself. *warnings is cleared on every
// path, but *branch_type_io is written only when a stub is chosen; with arm_stub_none the caller's
// value stands. The value written may differ from the one passed in, and it is the one that
// describes what the stub must jump to.
elf32_arm_stub_type arm_type_of_stub(const arm_stub_link_settings &link, const arm_stub_branch &branch,
                                     arm_branch_type *branch_type_io, unsigned int *warnings)
{
  *warnings = 0;
  arm_branch_type branch_type = branch.branch_type;
  if (branch_type == ARM_BRANCH_LONG)
    return arm_stub_none;

  const unsigned int r_type = branch.r_type;
  const bool thumb_call = elf_arm_reloc_thumb_caller(r_type);
  // A Thumb-only target has no ARM code to go to.
  if (link.thumb_only && thumb_call && branch_type == ARM_BRANCH_TO_ARM)
    branch_type = ARM_BRANCH_TO_THUMB;

  oxl_vma destination = branch.destination;
  unsigned int st_type = branch.st_type;
  // TLS calls keep branch.destination even when has_plt is set; the other branches are measured to
  // the PLT entry instead.
  const bool use_plt = branch.has_plt && r_type != R_ARM_TLS_CALL && r_type != R_ARM_THM_TLS_CALL;
  if (use_plt) {
    destination = branch.plt_address;
    // The PLT entry is an ordinary function, whatever the symbol was. This also lets an indirect
    // function with a PLT entry pass the assertion below.
    st_type = STT_FUNC;
    if (r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_JUMP24) {
      // A Thumb BL can become a BLX and enter the ARM PLT entry directly. A Thumb B cannot change
      // state, so it aims at the Thumb entry 4 bytes earlier: an ARM entry at 0x9004 gives a
      // destination of 0x9000. On a Thumb-only target the entry itself is Thumb code and nothing
      // is subtracted.
      if (link.use_blx && r_type == R_ARM_THM_CALL && !link.thumb_only) {
        branch_type = ARM_BRANCH_TO_ARM;
      } else {
        branch_type = ARM_BRANCH_TO_THUMB;
        // The Thumb entry in front of the ARM one.
        if (!link.thumb_only)
          destination -= 4;
      }
    } else {
      branch_type = ARM_BRANCH_TO_ARM;
    }
  }
  // An indirect function always goes through its PLT entry.
  OXL_ASSERT(st_type != STT_ZUN_IFUNC);

  // Signed, so that a backward branch is negative: from 0x9000 to 0x8000 the offset is -0x1000. It
  // is measured from branch.location, with no pipeline adjustment made here.
  int64_t offset = static_cast<int64_t>(destination) - static_cast<int64_t>(branch.location);
  elf32_arm_stub_type kind = arm_stub_none;
  unsigned int warn = 0;

  if (is_thumb_branch(r_type)) {
    const bool far = link.thumb2_bl ? outside(offset, THM2_MAX_BWD_BRANCH_OFFSET, THM2_MAX_FWD_BRANCH_OFFSET)
                                    : outside(offset, THM_MAX_BWD_BRANCH_OFFSET, THM_MAX_FWD_BRANCH_OFFSET);
    // The conditional Thumb-2 branch has a shorter reach than BL, so it may need a stub although
    // far is false.
    const bool far_cond = link.thumb2 && r_type == R_ARM_THM_JUMP19 &&
                          outside(offset, THM2_MAX_BWD_COND_BRANCH_OFFSET, THM2_MAX_FWD_COND_BRANCH_OFFSET);
    // BLX exists only as a call. Calls to ARM code therefore need a stub just where BLX is
    // unavailable, but the Thumb jumps need one at any distance. PLT destinations are left out
    // because their state was settled above.
    const bool needs_interwork = branch_type == ARM_BRANCH_TO_ARM && !use_plt &&
                                 (((r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_TLS_CALL) && !link.use_blx) ||
                                  r_type == R_ARM_THM_JUMP24 || r_type == R_ARM_THM_JUMP19);
    if (!far && !far_cond && !needs_interwork)
      return arm_stub_none;

    // Straight to the ARM PLT entry rather than through its Thumb entry.
    if (branch_type == ARM_BRANCH_TO_THUMB && use_plt && !link.thumb_only) {
      branch_type = ARM_BRANCH_TO_ARM;
      // Takes back the 4 subtracted for the Thumb entry, so the offset now runs to the ARM entry;
      // the short-form test below relies on that.
      offset += 4;
    }
    // False for R_ARM_THM_TLS_CALL, which is why the TLS case below tests link.use_blx itself.
    // Where it is false, the branch arrives at the stub still in Thumb state and needs a kind that
    // starts with Thumb code.
    const bool blx_call = link.use_blx && r_type == R_ARM_THM_CALL;
    if (branch_type == ARM_BRANCH_TO_THUMB) {
      if (!link.thumb_only) {
        if (branch.purecode)
          warn |= ARM_STUB_WARN_PURECODE;
        if (link.pic)
          kind = blx_call ? arm_stub_long_branch_any_thumb_pic : arm_stub_long_branch_v4t_thumb_thumb_pic;
        else
          kind = blx_call ? arm_stub_long_branch_any_any : arm_stub_long_branch_v4t_thumb_thumb;
      } else if ((link.thumb2 || link.cpu_arch == 16) && branch.purecode) {
        // The one choice for a purecode section that raises no purecode warning. It is made before
        // link.pic is looked at, so a position-independent link gets the same kind.
        kind = arm_stub_long_branch_thumb2_only_pure;
      } else {
        if (branch.purecode)
          warn |= ARM_STUB_WARN_PURECODE;
        // The order matters: a position-independent link takes the pic kind even when Thumb-2 is
        // available.
        kind = link.pic      ? arm_stub_long_branch_thumb_only_pic
               : link.thumb2 ? arm_stub_long_branch_thumb2_only
                             : arm_stub_long_branch_thumb_only;
      }
    } else {
      if (branch.purecode)
        warn |= ARM_STUB_WARN_PURECODE;
      // Recorded for every Thumb branch that gets a stub to ARM code; arm_report_stub_warnings
      // decides whether the destination's object deserves a message.
      warn |= ARM_STUB_WARN_THUMB_TO_ARM;
      if (link.pic) {
        if (r_type == R_ARM_THM_TLS_CALL)
          kind = link.use_blx ? arm_stub_long_branch_any_tls_pic : arm_stub_long_branch_v4t_thumb_tls_pic;
        else
          kind = blx_call ? arm_stub_long_branch_any_arm_pic : arm_stub_long_branch_v4t_thumb_arm_pic;
      } else {
        kind = blx_call ? arm_stub_long_branch_any_any : arm_stub_long_branch_v4t_thumb_arm;
        // Within reach of a Thumb BL, the ARM B of the short form reaches too.
        if (kind == arm_stub_long_branch_v4t_thumb_arm &&
            !outside(offset, THM_MAX_BWD_BRANCH_OFFSET, THM_MAX_FWD_BRANCH_OFFSET))
          kind = arm_stub_short_branch_v4t_thumb_arm;
      }
    }
  } else if (is_arm_branch(r_type)) {
    // From here the caller is ARM code. B and PLT32 have no form that changes state, so they need
    // a stub to Thumb code at any distance; a BL needs one nearby only without BLX.
    if (branch_type == ARM_BRANCH_TO_THUMB) {
      // A BL may become a BLX, which reaches two bytes further.
      const bool needs = outside(offset, ARM_MAX_BWD_BRANCH_OFFSET, ARM_MAX_FWD_BRANCH_OFFSET + 2) ||
                         (r_type == R_ARM_CALL && !link.use_blx) || r_type == R_ARM_JUMP24 || r_type == R_ARM_PLT32;
      if (!needs)
        return arm_stub_none;
      warn |= ARM_STUB_WARN_ARM_TO_THUMB;
      if (link.pic)
        kind = link.use_blx ? arm_stub_long_branch_any_thumb_pic : arm_stub_long_branch_v4t_arm_thumb_pic;
      else
        kind = link.use_blx ? arm_stub_long_branch_any_any : arm_stub_long_branch_v4t_arm_thumb;
    } else {
      // ARM to ARM needs no state change, so distance alone decides.
      if (!outside(offset, ARM_MAX_BWD_BRANCH_OFFSET, ARM_MAX_FWD_BRANCH_OFFSET))
        return arm_stub_none;
      if (link.pic)
        kind = r_type == R_ARM_TLS_CALL ? arm_stub_long_branch_any_tls_pic
               : link.is_nacl           ? arm_stub_long_branch_arm_nacl_pic
                                        : arm_stub_long_branch_any_arm_pic;
      else
        kind = link.is_nacl ? arm_stub_long_branch_arm_nacl : arm_stub_long_branch_any_any;
    }
    // No ARM caller has a purecode kind, so each stub made for one from such a section is warned
    // about.
    if (branch.purecode)
      warn |= ARM_STUB_WARN_PURECODE;
  } else {
    return arm_stub_none;
  }

  *branch_type_io = branch_type;
  *warnings = warn;
  return kind;
}

// A quick test that errs towards false: true means the branch reaches its destination in its own
// state, while false means only that arm_type_of_stub has to decide. TLS calls and
// R_ARM_THM_JUMP19 come out false at any offset. The offset must lead to the real destination,
// which is the PLT entry if the branch goes through one.
bool arm_branch_plainly_reaches(unsigned int r_type, arm_branch_type branch_type, int64_t offset)
{
  if (r_type == R_ARM_CALL || r_type == R_ARM_JUMP24 || r_type == R_ARM_PLT32)
    return branch_type == ARM_BRANCH_TO_ARM && !outside(offset, ARM_MAX_BWD_BRANCH_OFFSET, ARM_MAX_FWD_BRANCH_OFFSET);
  // A Thumb-1 BL reaches least of the Thumb branches.
  if (r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_JUMP24)
    return branch_type == ARM_BRANCH_TO_THUMB &&
           !outside(offset, THM_MAX_BWD_BRANCH_OFFSET, THM_MAX_FWD_BRANCH_OFFSET);
  return false;
}

// The purecode warning concerns the calling section and is given first, whether or not sym_sec is
// known. The interworking warning concerns the object that holds the destination.
void arm_report_stub_warnings(unsigned int warnings, const oxl *input, const asection *section,
                              const asection *sym_sec, const char *sym_name)
{
  if ((warnings & ARM_STUB_WARN_PURECODE) != 0)
    _oxl_error_handler("%pB(%pA): warning: long branch veneers used in section with SHF_ARM_PURECODE section "
                       "attribute is only supported for M-profile targets that implement the movw instruction",
                       input, section);
  if ((warnings & (ARM_STUB_WARN_THUMB_TO_ARM | ARM_STUB_WARN_ARM_TO_THUMB)) == 0 || sym_sec == nullptr)
    return;
  const oxl *owner = sym_sec->owner;
  // Only a real ARM input object can have been built without interworking; a linker-created or
  // foreign owner has no meaningful flag to complain about.
  if (owner == nullptr || !is_arm_elf(owner) || (owner->flags & OXL_FILE_LINKER_CREATED) != 0)
    return;
  const uint64_t flags = elf_elfheader(owner)->e_flags;
  // Objects of EABI version 4 or later are taken to support interworking without the flag, so only
  // older ones that lack EF_ARM_INTERWORK are reported.
  if (EF_ARM_EABI_VERSION(flags) >= 4 || (flags & EF_ARM_INTERWORK) != 0)
    return;
  const bool from_thumb = (warnings & ARM_STUB_WARN_THUMB_TO_ARM) != 0;
  _oxl_error_handler("%pB(%s): warning: interworking not enabled; first occurrence: %pB: %s call to %s", owner,
                     sym_name != nullptr ? sym_name : "", input, from_thumb ? "Thumb" : "ARM",
                     from_thumb ? "ARM" : "Thumb");
}

// ---- Names -----------------------------------------------------------------------------

namespace {

// Number formatting for stub keys, made by the thousand while stubs are
// sized: printf's machinery costs more than the rest of a lookup.
char *put_hex(char *p, uint32_t v, int min_digits)
{
  // Digits come out lowest first and are then copied in reverse: 0x1a2 with min_digits 8 becomes
  // 000001a2. The buffer holds exactly the 8 digits of a 32-bit value, so min_digits must not
  // exceed 8. No NUL is written; the returned pointer is where the next part goes.
  char digits[8];
  int n = 0;
  // Runs at least once, so that zero yields one digit rather than none.
  do {
    digits[n++] = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v != 0);
  while (n < min_digits)
    digits[n++] = '0';
  while (n > 0)
    *p++ = digits[--n];
  return p;
}

char *put_decimal(char *p, int value)
{
  if (value < 0)
    *p++ = '-';
  // Negates in unsigned arithmetic, because negating the lowest int as a signed value would
  // overflow.
  auto v = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0)
    *p++ = digits[--n];
  return p;
}

}  // namespace

// Builds the key that decides which branches share a stub: same group link section, destination,
// addend and kind. A named symbol gives 00000012_foo+0_3 for link section 0x12, addend 0 and kind
// 3; a local one in section 0x1f with symbol index 5 gives 00000012_1f:5+0_3. The text comes from
// malloc, so the caller frees it; null means out of memory. Any change to the format must hold for
// both making and looking up stubs.
char *elf32_arm_stub_name(unsigned int link_section_id, unsigned int sym_section_id, const char *sym_name,
                          unsigned int r_sym, unsigned int r_type, int32_t addend, elf32_arm_stub_type kind)
{
  // A negative addend is written as its 32-bit pattern: -8 becomes fffffff8, which keeps it within
  // the 8 digits allowed for.
  const auto a = static_cast<uint32_t>(addend);
  const auto k = static_cast<int>(kind);
  if (sym_name != nullptr) {
    const size_t sym_len = strlen(sym_name);
    // 8 digits and '_', the name, '+', 8 digits, '_', a sign and 10 digits,
    // NUL.
    auto *name = static_cast<char *>(malloc(sym_len + 31));
    if (name == nullptr)
      return nullptr;
    char *p = put_hex(name, link_section_id, 8);
    *p++ = '_';
    memcpy(p, sym_name, sym_len);
    p += sym_len;
    *p++ = '+';
    p = put_hex(p, a, 1);
    *p++ = '_';
    p = put_decimal(p, k);
    *p = '\0';
    return name;
  }
  // Dropping the symbol index lets TLS calls for different symbols share one key when the group,
  // section, addend and kind agree.
  if (r_type == R_ARM_TLS_CALL || r_type == R_ARM_THM_TLS_CALL)
    r_sym = 0;
  // Four numbers of 8 hex digits at most, the kind (a sign and 10 digits),
  // four separators, NUL.
  auto *name = static_cast<char *>(malloc(4 * 8 + 11 + 5));
  if (name == nullptr)
    return nullptr;
  char *p = put_hex(name, link_section_id, 8);
  *p++ = '_';
  p = put_hex(p, sym_section_id, 1);
  *p++ = ':';
  p = put_hex(p, r_sym, 1);
  *p++ = '+';
  p = put_hex(p, a, 1);
  *p++ = '_';
  p = put_decimal(p, k);
  *p = '\0';
  return name;
}

char *elf32_arm_stub_output_name(oxl *owner, unsigned int r_type, arm_branch_type dest_branch_type,
                                 const char *sym_name)
{
  // "__NAME" and one of these.
  const char *suffix = "_veneer";
  // The suffix names the caller's state only when the stub changes state: foo called by a Thumb BL
  // but written in ARM code gives __foo_from_thumb. Branches that stay in one state, and types not
  // listed here, get _veneer.
  if ((r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_JUMP24 || r_type == R_ARM_THM_JUMP19) &&
      dest_branch_type == ARM_BRANCH_TO_ARM)
    suffix = "_from_thumb";
  else if ((r_type == R_ARM_CALL || r_type == R_ARM_JUMP24) && dest_branch_type == ARM_BRANCH_TO_THUMB)
    suffix = "_from_arm";
  if (sym_name == nullptr)
    sym_name = "unnamed";
  const size_t sym_len = strlen(sym_name);
  const size_t suffix_len = strlen(suffix);
  // Allocated from owner, so it lives as long as that handle's memory and must not be passed to
  // free.
  auto *name = static_cast<char *>(oxl_alloc(owner, 2 + sym_len + suffix_len + 1));
  if (name == nullptr)
    return nullptr;
  name[0] = '_';
  name[1] = '_';
  memcpy(name + 2, sym_name, sym_len);
  // The extra byte copies the suffix's NUL, which ends the whole name.
  memcpy(name + 2 + sym_len, suffix, suffix_len + 1);
  return name;
}

// ---- Writing one stub ----------------------------------------------------------------------

bool arm_stub_relocate_row(void *, unsigned int r_type, oxl_contents contents, oxl_size_type offset, oxl_vma place,
                           oxl_vma value)
{
  // The value already contains the row's addend, so any pipeline adjustment must come from the
  // template; none is added below.
  const int64_t rel = static_cast<int64_t>(value) - static_cast<int64_t>(place);
  switch (r_type) {
  case R_ARM_NONE:
    // Changes nothing, but still fails if the row's four bytes lie outside the contents.
    return contents.holds(offset, 4);
  case R_ARM_ABS32:
    return contents.put(offset, 4, value & 0xffffffff);
  case R_ARM_REL32:
    return contents.put(offset, 4, static_cast<uint64_t>(rel) & 0xffffffff);
  case R_ARM_JUMP24: {
    uint32_t insn = 0;
    // An ARM B holds a word offset: rel must be a multiple of 4 from -0x2000000 to 0x1fffffc.
    // Failing here keeps a stub that cannot reach from being written with a truncated offset.
    if (!arm_get_insn32(contents, offset, &insn) || (rel & 3) != 0 || rel < -(int64_t(1) << 25) ||
        rel >= int64_t(1) << 25)
      return false;
    return arm_put_insn32(contents, offset, arm_b_with_offset(insn, rel));
  }
  case R_ARM_THM_JUMP24: {
    uint32_t insn = 0;
    // Bit 0 marks the destination as Thumb; the branch drops it.
    const int64_t d = rel & ~int64_t(1);
    if (!arm_get_thumb32(contents, offset, &insn) || d < -(int64_t(1) << 24) || d >= int64_t(1) << 24)
      return false;
    return arm_put_thumb32(contents, offset, thumb_bl_with_offset(insn, d));
  }
  case R_ARM_THM_MOVW_ABS_NC:
  case R_ARM_THM_MOVT_ABS: {
    uint32_t insn = 0;
    if (!arm_get_thumb32(contents, offset, &insn))
      return false;
    const auto v = static_cast<uint32_t>(value);
    // A pair of rows loads the address in halves: 0x12345679 gives 0x5679 to the MOVW and 0x1234
    // to the MOVT. Bit 0 stays in the low half, so a register branch to it enters Thumb state.
    const uint32_t imm16 = r_type == R_ARM_THM_MOVW_ABS_NC ? (v & 0xffff) : (v >> 16);
    return arm_put_thumb32(contents, offset, thumb_movw_with_imm16(insn, imm16));
  }
  default:
    return false;
  }
}

// Places the stub, copies all its rows, then relocates the ones noted on the way. The contents
// must already be large enough for the finished section, while *section_size counts only what has
// been filled so far. Each failure sets oxl_error_bad_value, and by then *stub_offset,
// *section_size and some bytes may already have changed, so a failed section should not be used.
bool arm_build_one_stub(const arm_stub_write_info &info, oxl_contents contents, oxl_size_type *section_size,
                        oxl_vma *stub_offset, arm_stub_relocate_fn relocate, void *data)
{
  const insn_sequence *rows = nullptr;
  int nrows = 0;
  if (info.stub_type == arm_stub_none || !kind_in_range(info.stub_type)) {
    OXL_ASSERT(false);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  const int size = find_stub_size_and_template(info.stub_type, &rows, &nrows);
  if (size == 0) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  if (relocate == nullptr)
    relocate = arm_stub_relocate_row;

  // An offset of -1 means not yet placed: the stub goes at the end of the filled part, rounded up
  // to its alignment, so 0x16 with alignment 4 becomes 0x18. A stub placed earlier keeps its
  // offset.
  if (*stub_offset == static_cast<oxl_vma>(-1)) {
    const auto align = static_cast<oxl_size_type>(arm_stub_required_alignment(info.stub_type));
    *stub_offset = (*section_size + align - 1) & ~(align - 1);
  }
  const oxl_size_type base = *stub_offset;
  if (!contents.holds(base, static_cast<oxl_size_type>(size))) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }

  // The rows as they stand, and the ones to relocate.
  int reloc_rows[8];
  oxl_size_type reloc_offsets[8];
  int nreloc = 0;
  oxl_size_type off = base;
  for (int i = 0; i < nrows; i++) {
    const insn_sequence &row = rows[i];
    bool relocated = false;
    switch (row.type) {
    case THUMB16_TYPE: {
      uint32_t half = row.data;
      // In a Thumb halfword row a nonzero addend is a flag to fill in the condition, not a number
      // to add.
      if (row.reloc_addend != 0) {
        // The conditional branch of kind 18 takes the redirected branch's condition.
        OXL_ASSERT((half & 0xff00) == 0xd000);
        // Moves the condition from bits 22 to 25 of the Thumb-2 branch to bits 8 to 11 of the
        // short one. For source_insn 0xf0408010 the field is 1 (NE), so 0xd000 becomes 0xd100.
        half = (half & ~0xf00u) | (info.source_insn >> 22 & 0xf) << 8;
      }
      contents.put(off, 2, half);
      off += 2;
      break;
    }
    case THUMB32_TYPE:
      arm_put_thumb32(contents, off, row.data);
      relocated = row.r_type != R_ARM_NONE;
      off += 4;
      break;
    case ARM_TYPE:
      contents.put(off, 4, row.data);
      // Other ARM rows are complete as the template gives them, whatever their relocation type.
      relocated = row.r_type == R_ARM_JUMP24;
      off += 4;
      break;
    case DATA_TYPE:
      contents.put(off, 4, row.data);
      relocated = true;
      off += 4;
      break;
    default:
      OXL_ASSERT(false);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    if (relocated && nreloc < 8) {
      reloc_rows[nreloc] = i;
      reloc_offsets[nreloc] = off - (row.type == THUMB16_TYPE ? 2 : 4);
      nreloc++;
    }
  }
  OXL_ASSERT(off - base == static_cast<oxl_size_type>(size));
  // Only ever grows, so writing a stub with a preset offset lower in the section does not lose the
  // space of later ones.
  if (*section_size < off)
    *section_size = off;
  OXL_ASSERT(nreloc >= 1 && nreloc <= 3);

  oxl_vma destination = info.destination;
  // The Thumb mark goes in before the addends are applied, so address words and MOVW rows carry
  // it, while the Thumb branch relocation drops it again.
  if (info.branch_type == ARM_BRANCH_TO_THUMB)
    destination |= 1;
  for (int r = 0; r < nreloc; r++) {
    const insn_sequence &row = rows[reloc_rows[r]];
    // Widened with its sign so that a negative addend subtracts: 0x8001 with -4 gives 0x7ffd.
    oxl_vma value = destination + static_cast<oxl_vma>(static_cast<int64_t>(row.reloc_addend));
    // The branch back of kind 18 lands after the redirected branch.
    if (info.stub_type == arm_stub_a8_veneer_b_cond && r == 0)
      value = info.source_address;
    // The recorded offsets count from the start of the section, not of the stub, so adding
    // section_address gives the row's final address. That address must be final by now, as
    // relative rows are computed from it.
    if (!relocate(data, row.r_type, contents, reloc_offsets[r], info.section_address + reloc_offsets[r], value)) {
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
  }
  return true;
}

bool arm_stub_built_in_pass(elf32_arm_stub_type kind, bool second_pass)
{
  // The first pass takes the kinds with wider alignment, the second those aligned to 2, so the
  // small ones never force padding in front of a wider one. Each real kind belongs to exactly one
  // pass, and both must run for all stubs to be built.
  return (arm_stub_required_alignment(kind) == 2) == second_pass;
}

// ---- Symbols -------------------------------------------------------------------------------

bool arm_stub_symbols_of(elf32_arm_stub_type kind, oxl_vma stub_offset, arm_stub_symbols *out)
{
  // Works from the template alone, so it can run without the section contents. On false, *out is
  // empty or only partly meaningful and no symbol should be made from it.
  const insn_sequence *rows = nullptr;
  int nrows = 0;
  *out = {};
  if (kind == arm_stub_none || !kind_in_range(kind))
    return false;
  find_stub_size_and_template(kind, &rows, &nrows);
  switch (rows[0].type) {
  case THUMB16_TYPE:
  case THUMB32_TYPE:
    // Bit 0 set marks the function symbol as Thumb; the mapping symbols below keep the plain
    // offset.
    out->sym_value = stub_offset + 1;
    break;
  case ARM_TYPE:
    out->sym_value = stub_offset;
    break;
  default:
    OXL_ASSERT(false);
    return false;
  }
  // Data is a usable start value because the switch above has refused templates whose first row is
  // data, so the first row always opens an entry.
  stub_insn_type prev = DATA_TYPE;
  oxl_vma off = stub_offset;
  for (int i = 0; i < nrows; i++) {
    const stub_insn_type t = rows[i].type;
    // An entry begins where the row type changes. Two Thumb halfwords, an ARM word and a data word
    // at offset 0x20 give t at 0x20, a at 0x24 and d at 0x28. A change between the two Thumb
    // widths also opens an entry, again with t.
    if (t != prev && out->map_count < 8) {
      out->map[out->map_count++] = {t == ARM_TYPE ? 'a' : t == DATA_TYPE ? 'd' : 't', off};
      prev = t;
    }
    off += t == THUMB16_TYPE ? 2 : 4;
  }
  return true;
}

// ---- Sizing ------------------------------------------------------------------------------

oxl_size_type arm_stub_reserved_size(elf32_arm_stub_type kind)
{
  // Rounds each stub up to 8 bytes, so a 12-byte stub reserves 16. An unknown kind reserves 0.
  const auto size = static_cast<oxl_size_type>(find_stub_size_and_template(kind, nullptr, nullptr));
  return (size + 7) & ~oxl_size_type(7);
}

// Rounds up to a multiple of 32: 40 becomes 64, and an empty section stays at 0.
oxl_size_type arm_dedicated_stub_section_size(oxl_size_type size)
{
  return (size + 31) & ~oxl_size_type(31);
}

// Returns, for each section, the index of the section its group's stubs are linked to. Sections
// must come in ascending output_offset, since the distances are unsigned. With five sections of
// 0x60 bytes laid end to end and a group_size of 0x100, sections 0 to 3 link to 1 and section 4 to
// itself; with -0x100 the groups are 0 and 1, 2 and 3, then 4.
std::vector<size_t> arm_group_stub_sections(const std::vector<arm_stub_group_input> &sections, int64_t group_size,
                                            bool fix_cortex_a8)
{
  // A negative group_size, or the Cortex-A8 fix, keeps stubs behind all the branches they serve,
  // so no section after the link section may join the group.
  const bool stubs_after = group_size < 0 || fix_cortex_a8;
  // The sign has been used up above and only the size counts from here. Both 1 and -1 ask for the
  // default, and 0 puts each section in a group of its own.
  oxl_size_type limit = static_cast<oxl_size_type>(group_size < 0 ? -group_size : group_size);
  if (limit == 1)
    limit = ARM_DEFAULT_STUB_GROUP_SIZE;
  std::vector<size_t> link(sections.size());
  const auto end_of = [&](size_t i) { return sections[i].output_offset + sections[i].size; };
  size_t i = 0;
  while (i < sections.size()) {
    const size_t head = i;
    const oxl_vma start = sections[head].output_offset;
    size_t curr = head;
    // The head section is taken without a size test, so one larger than the limit still forms a
    // group and the outer loop always moves on.
    while (curr + 1 < sections.size() && end_of(curr + 1) - start < limit)
      curr++;
    for (size_t k = head; k <= curr; k++)
      link[k] = curr;
    size_t next = curr + 1;
    // Sections after the link section whose branches still reach back.
    if (!stubs_after)
      while (next < sections.size() && end_of(next) - end_of(curr) < limit)
        link[next++] = curr;
    i = next;
  }
  return link;
}
