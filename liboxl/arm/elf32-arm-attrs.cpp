// EABI build attributes and the e_flags word: how the processor vendor's
// ("aeabi") tags are read and ordered, how a link merges an input's
// attributes and flags into the output, how the flags are printed, set and
// copied, and the small questions other ARM code asks of the attributes.
//
// The attributes live in the handle's attribute store (tags 0-70 in the
// known array of the processor vendor); the ELF layer parses and writes
// the section.  Values read from files index the tables below only after
// a bounds check: an architecture or FP value the tables do not know is
// reported or kept, never used as an index.

#include "elf32-arm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The first slot of the known-attribute array doubles as a marker: merge_eabi_attributes sets its
// .i to 1 once the output has taken over an input's attributes.
constexpr unsigned int Tag_null = 0;
// Slots 0 and 1 are left out of the merge loop and of the output order, so both start counting
// here.
constexpr unsigned int LEAST_KNOWN_OBJ_ATTRIBUTE = 2;

// Architecture combination for a higher value from 8 up (rows) and the
// lower value (columns); -1 marks a pair that cannot be combined.
constexpr int X = -1;
// The row index is the higher value minus 8 and the column index is the lower value, so entries
// right of the diagonal are never reached. The last row and column stand for the combined "v4T
// plus v6-M" value that tag_cpu_arch_combine substitutes for a primary and secondary pair. A
// result may be neither operand: v6K (9) with v6T2 (8) reads row 1, column 8 and gives 10, v7.
constexpr int comb[T_V4T_PLUS_V6_M - TAG_CPU_ARCH_V6T2 + 1][T_V4T_PLUS_V6_M + 1] = {
    // 0   1   2   3   4   5   6   7   8   9  10  11  12  13  14  15  16  17  18
    {8, 8, 8, 8, 8, 8, 8, 10, 8, X, X, X, X, X, X, X, X, X, X},                 // v6T2
    {9, 9, 9, 9, 9, 9, 9, 7, 10, 9, X, X, X, X, X, X, X, X, X},                 // v6K
    {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, X, X, X, X, X, X, X, X},       // v7
    {X, X, 9, 9, 9, 9, 9, 7, 10, 9, 10, 11, X, X, X, X, X, X, X},               // v6-M
    {X, X, 9, 9, 9, 9, 9, 7, 10, 9, 10, 12, 12, X, X, X, X, X, X},              // v6S-M
    {X, X, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, X, X, X, X, X},      // v7E-M
    {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, X, X, X, X},   // v8
    {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 14, 15, X, X, X},  // v8-R
    {X, X, X, X, X, X, X, X, X, X, X, 16, 16, X, X, X, 16, X, X},               // v8-M baseline
    {X, X, X, X, X, X, X, X, X, X, 17, 17, 17, 17, X, X, 17, 17, X},            // v8-M mainline
    {X, X, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, X, 16, 17, 18},          // v4T + v6-M
};

// CPU names made up for an output that has none, by architecture.
constexpr const char *made_up_cpu_names[MAX_TAG_CPU_ARCH + 1] = {
    "Pre v4",
    "ARM v4",
    "ARM v4T",
    "ARM v5T",
    "ARM v5TE",
    "ARM v5TEJ",
    "ARM v6",
    "ARM v6KZ",
    "ARM v6T2",
    "ARM v6K",
    "ARM v7",
    "ARM v6-M",
    "ARM v6S-M",
    nullptr,
    "ARM v8",
    nullptr,
    "ARM v8-M.baseline",
    "ARM v8-M.mainline",
};

// Tag_FP_arch values known to the version table, as {ISA version, registers}.
struct vfp_version {
  // Both fields are compared and maximised separately in merge_fp_arch, so a pair of inputs can
  // select a third row.
  unsigned char ver;
  unsigned char regs;
};
// The index is the Tag_FP_arch value itself, so the order of the rows is fixed and a new value can
// only be appended.
constexpr vfp_version vfp_versions[] = {
    {0, 0}, {1, 16}, {2, 16}, {3, 32}, {3, 16}, {4, 32}, {4, 16}, {8, 32}, {8, 16},
};
// The last valid index, 8 for these nine rows. It follows the table's length, so an added row
// widens the bounds check and the search in merge_fp_arch together.
constexpr unsigned int MAX_KNOWN_FP_ARCH = sizeof vfp_versions / sizeof vfp_versions[0] - 1;

// Rank of values 0 to 2 of the GOT-use, denormal and alignment tags: no
// requirement, weak requirement, strong requirement.
constexpr int order_021[3] = {0, 2, 1};

// Used only for the enum size warning. That warning is not reached when either side is 0 or 3,
// which is why those two names can be empty. A value read from a file may be larger than 3 and
// gets the fallback text.
const char *enum_size_name(unsigned int value)
{
  static const char *const names[] = {"", "variable-size", "32-bit", ""};
  return value < sizeof names / sizeof names[0] ? names[value] : "<unknown>";
}

// Arguments for %pB travel through a variadic call as void pointers; the const is dropped only to
// pass them.
void *vp(const oxl *abfd)
{
  return const_cast<oxl *>(abfd);
}

obj_attribute *proc_attrs(const oxl *abfd)
{
  return elf_known_obj_attributes_proc(abfd);
}

// A handle without output data counts as not initialised, and set_flags_init does nothing for it.
// Such a handle therefore never reports its flags as fixed.
bool flags_init(const oxl *abfd)
{
  const elf_output_data *o = elf_tdata(abfd)->o;
  return o != nullptr && o->flags_init;
}

void set_flags_init(oxl *abfd)
{
  elf_output_data *o = elf_tdata(abfd)->o;
  if (o != nullptr)
    o->flags_init = true;
}

// Returns a reference into the ELF header, so an assignment to the result changes the handle's
// flags even though the parameter is const.
uint64_t &e_flags(const oxl *abfd)
{
  return elf_elfheader(abfd)->e_flags;
}

// The architecture named by Tag_also_compatible_with: exactly the bytes
// Tag_CPU_arch, a value below 128 and the terminator; -1 for anything else.
int get_secondary_compatible_arch(const oxl *abfd)
{
  const char *s = proc_attrs(abfd)[Tag_also_compatible_with].s;
  // The length test comes first, so s[1] is read only when it exists. The bytes Tag_CPU_arch, 11
  // and the terminator give 11, v6-M. An architecture of 0 would end the string after one byte and
  // is therefore reported as -1.
  if (s != nullptr && std::strlen(s) == 2 && static_cast<unsigned char>(s[0]) == Tag_CPU_arch &&
      (static_cast<unsigned char>(s[1]) & 0x80) == 0)
    return static_cast<unsigned char>(s[1]);
  return -1;
}

// Stores a secondary architecture back; -1 removes the string.  A string
// too short to hold the three bytes is replaced rather than overwritten.
void set_secondary_compatible_arch(oxl *abfd, int arch)
{
  obj_attribute &attr = proc_attrs(abfd)[Tag_also_compatible_with];
  if (arch == -1) {
    attr.s = nullptr;
    return;
  }
  // A string of at least two characters already owns three bytes with its terminator, so it can be
  // rewritten in place. A missing or shorter one needs new storage from the output handle; if that
  // fails, the attribute stays null and the caller is not told.
  if (attr.s == nullptr || std::strlen(attr.s) < 2) {
    attr.s = static_cast<char *>(oxl_alloc(abfd, 3));
    if (attr.s == nullptr)
      return;
  }
  attr.s[0] = static_cast<char>(Tag_CPU_arch);
  attr.s[1] = static_cast<char>(arch);
  attr.s[2] = '\0';
}

// Tag_FP_arch with Tag_ABI_HardFP_use.
void merge_fp_arch(obj_attribute *in_attr, obj_attribute *out_attr)
{
  obj_attribute &in = in_attr[Tag_FP_arch];
  obj_attribute &out = out_attr[Tag_FP_arch];
  if (out.i == 0) {
    // An output that has no FP architecture yet may still say which
    // precisions its objects use (an object with Tag_ABI_HardFP_use and
    // no Tag_FP_arch); a different use from the input means both, which
    // the input's architecture then implies.
    out.i = in.i;
    obj_attribute &use = out_attr[Tag_ABI_HardFP_use];
    if (use.i == 0)
      use.i = in_attr[Tag_ABI_HardFP_use].i;
    else if (use.i != in_attr[Tag_ABI_HardFP_use].i)
      use.i = 0;
    return;
  }
  if (in.i == 0)
    return;
  if (in_attr[Tag_ABI_HardFP_use].i != out_attr[Tag_ABI_HardFP_use].i)
    out_attr[Tag_ABI_HardFP_use].i = 0;
  // A value the version table does not know: the larger value stays.
  if (in.i > MAX_KNOWN_FP_ARCH || out.i > MAX_KNOWN_FP_ARCH) {
    if (in.i > out.i)
      out = in;
    return;
  }
  // Version and register count are maximised independently, so the result covers both sides. Value
  // 3 is {3, 32} and value 6 is {4, 16}; together they need {4, 32}, which is value 5.
  unsigned int ver = std::max(vfp_versions[in.i].ver, vfp_versions[out.i].ver);
  unsigned int regs = std::max(vfp_versions[in.i].regs, vfp_versions[out.i].regs);
  unsigned int result = 0;
  // A match is always found here: both values are nonzero and known, and 32 registers occur only
  // from version 3 up, where each version has a row for either count. Entry 0 is left out because
  // it means no FP architecture.
  for (unsigned int j = MAX_KNOWN_FP_ARCH; j > 0; j--)
    if (vfp_versions[j].ver == ver && vfp_versions[j].regs == regs) {
      result = j;
      break;
    }
  out.i = result;
}

// The larger, or for a value above 2 the larger; below, the later in the
// order 0, 2, 1.
void merge_021(obj_attribute &in, obj_attribute &out)
{
  if (in.i > 2 || out.i > 2) {
    if (in.i > out.i)
      out.i = in.i;
  } else if (order_021[in.i] > order_021[out.i]) {
    out.i = in.i;
  }
}

// The attribute merge; false ends the link of this input.
bool merge_eabi_attributes(oxl *ibfd, oxl *obfd)
{
  // Nothing to merge from an input without the section.
  asection *attr_sec = oxl_get_section_by_name(ibfd, ".ARM.attributes");
  if (attr_sec == nullptr)
    return true;
  // A section whose bytes are not in the file (too big, or placed past
  // its end) was dropped when the input was read: a damaged input, not
  // one without attributes.
  if (attr_sec->size != 0) {
    oxl_byte *bytes = nullptr;
    // The bytes are read only to learn whether they can be read, and are released at once. The
    // attributes themselves come from the handle's store.
    const bool readable = oxl_malloc_and_get_section(ibfd, attr_sec, &bytes);
    free(bytes);
    if (!readable) {
      _oxl_error_handler("%pB: error: cannot read attribute section '%pA'", vp(ibfd), attr_sec);
      oxl_set_error(oxl_error_file_truncated);
      return false;
    }
  }

  obj_attribute *in_attr = proc_attrs(ibfd);
  obj_attribute *out_attr = proc_attrs(obfd);
  bool result = true;

  if (out_attr[Tag_null].i == 0) {
    // The first input: its attributes are the output's.
    _oxl_elf_copy_obj_attributes(ibfd, obfd);
    // The pointer is fetched again after the copy, which has just filled the output's store.
    out_attr = proc_attrs(obfd);
    // Set before the checks below, so even a first input that fails them counts as the seed and
    // the next one goes through the merge.
    out_attr[Tag_null].i = 1;
    // An architecture the combination table does not know is refused
    // here as it would be beside a second input: the output's code
    // choices (Thumb-only, Thumb-2, BLX) are made from it.
    if (out_attr[Tag_CPU_arch].i > MAX_TAG_CPU_ARCH) {
      _oxl_error_handler("error: %pB: unknown CPU architecture", vp(ibfd));
      result = false;
    }
    // The legacy tag is folded into the current one, so that the output states the property in one
    // place. Clearing both type and value empties the legacy slot. Two different nonzero values
    // are an error.
    if (out_attr[Tag_MPextension_use_legacy].i != 0) {
      if (out_attr[Tag_MPextension_use].i != 0 &&
          out_attr[Tag_MPextension_use].i != out_attr[Tag_MPextension_use_legacy].i) {
        _oxl_error_handler("Error: %pB has both the current and legacy Tag_MPextension_use attributes", vp(ibfd));
        result = false;
      }
      out_attr[Tag_MPextension_use] = out_attr[Tag_MPextension_use_legacy];
      out_attr[Tag_MPextension_use_legacy].type = 0;
      out_attr[Tag_MPextension_use_legacy].i = 0;
    }
    return result;
  }

  // This must run before the loop, because the loop raises the output's Tag_ABI_FP_number_model.
  // Here that tag still tells whether the earlier inputs used floating point at all.
  if (in_attr[Tag_ABI_VFP_args].i != out_attr[Tag_ABI_VFP_args].i) {
    // The input's convention is adopted when the output has no floating point so far, or when the
    // output's value 3 fits either convention and the input does use floating point. An input
    // without floating point, or with value 3 itself, leaves the output alone.
    if (out_attr[Tag_ABI_FP_number_model].i == 0 ||
        (in_attr[Tag_ABI_FP_number_model].i != 0 && out_attr[Tag_ABI_VFP_args].i == 3)) {
      out_attr[Tag_ABI_VFP_args].i = in_attr[Tag_ABI_VFP_args].i;
    } else if (in_attr[Tag_ABI_FP_number_model].i != 0 && in_attr[Tag_ABI_VFP_args].i != 3) {
      if (in_attr[Tag_ABI_VFP_args].i != 0)
        _oxl_error_handler("error: %pB uses VFP register arguments, %pB does not", vp(ibfd), vp(obfd));
      else
        _oxl_error_handler("error: %pB uses VFP register arguments, %pB does not", vp(obfd), vp(ibfd));
      result = false;
    }
  }

  // Tags are visited in rising order, and some cases rely on it: the DSP and divide cases read the
  // architecture and profile already merged for this input, and the RW data case reads the merged
  // R9 use.
  for (unsigned int i = LEAST_KNOWN_OBJ_ATTRIBUTE; i < NUM_KNOWN_OBJ_ATTRIBUTES; i++) {
    obj_attribute &in = in_attr[i];
    obj_attribute &out = out_attr[i];
    switch (i) {
    case Tag_CPU_raw_name:
    case Tag_CPU_name:
    case Tag_also_compatible_with:
      // With Tag_CPU_arch.
      break;
    case Tag_CPU_arch: {
      // Primary and secondary values are taken from both sides before anything is written, since
      // the combination may change the output's primary and secondary together.
      int secondary_compat = get_secondary_compatible_arch(ibfd);
      int secondary_compat_out = get_secondary_compatible_arch(obfd);
      int arch_attr = tag_cpu_arch_combine(ibfd, static_cast<int>(out.i), &secondary_compat_out,
                                           static_cast<int>(in.i), secondary_compat);
      // Stored even when the combination failed. For an unknown architecture the value comes back
      // unchanged; for a conflicting pair it is -1, which removes the string.
      set_secondary_compatible_arch(obfd, secondary_compat_out);
      if (arch_attr == -1)
        return false;
      // The CPU names must describe the merged architecture. They stay if the output's value won,
      // are copied if the input's won, and are dropped if the result is a third value. Output v6K
      // with input v6T2 gives v7, so both names go and "ARM v7" is filled in below.
      if (static_cast<unsigned int>(arch_attr) == out.i) {
        // The names stay.
      } else if (static_cast<unsigned int>(arch_attr) == in.i) {
        const char *name = in_attr[Tag_CPU_name].s;
        const char *raw = in_attr[Tag_CPU_raw_name].s;
        // The strings are duplicated on the output handle, so the output does not depend on the
        // input's storage.
        out_attr[Tag_CPU_name].s = name ? _oxl_elf_attr_strdup(obfd, name) : nullptr;
        out_attr[Tag_CPU_raw_name].s = raw ? _oxl_elf_attr_strdup(obfd, raw) : nullptr;
      } else {
        out_attr[Tag_CPU_name].s = nullptr;
        out_attr[Tag_CPU_raw_name].s = nullptr;
      }
      out.i = static_cast<unsigned int>(arch_attr);
      // Also reached when the output's architecture was kept but had no name. Architectures 13 and
      // 15 have a null entry in the table and stay unnamed.
      if (out_attr[Tag_CPU_name].s == nullptr && out.i <= MAX_TAG_CPU_ARCH && made_up_cpu_names[out.i] != nullptr)
        out_attr[Tag_CPU_name].s = _oxl_elf_attr_strdup(obfd, made_up_cpu_names[out.i]);
      break;
    }
    case Tag_CPU_arch_profile:
      if (out.i != in.i) {
        // Profile 'S' stands for either 'A' or 'R', so a definite one of these replaces it, and 0
        // gives way to anything. The reverse pairs keep the output's value. What remains, such as
        // 'M' against 'A', is an error.
        if (out.i == 0 || (out.i == 'S' && (in.i == 'A' || in.i == 'R'))) {
          out.i = in.i;
        } else if (in.i == 0 || (in.i == 'S' && (out.i == 'A' || out.i == 'R'))) {
          // The output's profile covers the input's.
        } else {
          _oxl_error_handler("error: %pB: conflicting architecture profiles %c/%c", vp(ibfd), static_cast<int>(in.i),
                             static_cast<int>(out.i));
          result = false;
        }
      }
      break;
    case Tag_DSP_extension: {
      unsigned int in_arch = in_attr[Tag_CPU_arch].i;
      unsigned int out_arch = out_attr[Tag_CPU_arch].i;
      unsigned int out_profile = out_attr[Tag_CPU_arch_profile].i;
      // This branch leaves the output as it is. It covers inputs up to v5T, and M-profile inputs
      // other than v7E-M whose tag is 0.
      if (in_arch <= TAG_CPU_ARCH_V5T ||
          (in_attr[Tag_CPU_arch_profile].i == 'M' && in_arch != TAG_CPU_ARCH_V7E_M && in.i == 0)) {
        // The input has no DSP instructions of its own.
      } else if (out_arch >= TAG_CPU_ARCH_V5TE &&
                 (out_profile == 'A' || out_profile == 'R' || out_profile == 'S' || out_arch == TAG_CPU_ARCH_V7E_M)) {
        out.i = 0;  // part of the output's architecture
      } else {
        // The tag has to be explicit when the merged architecture does not imply the instructions.
        // For example, a v8-M mainline input with the tag at 1, merged into an M-profile v8-M
        // mainline output, arrives here.
        out.i = 1;
      }
      break;
    }
    case Tag_FP_arch:
      merge_fp_arch(in_attr, out_attr);
      break;
    case Tag_ABI_HardFP_use:
    case Tag_ABI_VFP_args:
    case Tag_ABI_optimization_goals:
    case Tag_ABI_FP_optimization_goals:
    case Tag_compatibility:
    case Tag_nodefaults:
      // With Tag_FP_arch, before the loop, first value kept, generic code,
      // type bits only.
      break;
    case Tag_ARM_ISA_use:
    case Tag_THUMB_ISA_use:
    case Tag_WMMX_arch:
    case Tag_Advanced_SIMD_arch:
    case Tag_ABI_FP_rounding:
    case Tag_ABI_FP_exceptions:
    case Tag_ABI_FP_user_exceptions:
    case Tag_ABI_FP_number_model:
    case Tag_CPU_unaligned_access:
    case Tag_FP_HP_extension:
    case Tag_MPextension_use:
    case Tag_T2EE_use:
      // For these tags a larger value asks for more, so the maximum covers both sides, and 0 never
      // lowers the output.
      if (in.i > out.i)
        out.i = in.i;
      break;
    case Tag_ABI_PCS_RO_data:
    case Tag_ABI_align_preserved:
      // For these two the smaller value is the weaker promise, and the output can promise no more
      // than its weakest input. One input with 0 holds the output at 0 for the rest of the link.
      if (in.i < out.i)
        out.i = in.i;
      break;
    case Tag_ABI_PCS_GOT_use:
    case Tag_ABI_FP_denormal:
    case Tag_ABI_align_needed:
      merge_021(in, out);
      break;
    case Tag_PCS_config:
      // 0 is neutral on either side. Two different configurations only warn, and the first one
      // stays.
      if (out.i == 0)
        out.i = in.i;
      else if (in.i != 0 && out.i != in.i)
        _oxl_error_handler("warning: %pB: conflicting platform configuration", vp(ibfd));
      break;
    case Tag_ABI_PCS_R9_use:
      // Value 3 means R9 is not used, which fits any other use, so the output gives it up for the
      // input's value. Any other difference is an error.
      if (in.i != out.i && out.i != 3 && in.i != 3) {
        _oxl_error_handler("error: %pB: conflicting use of R9", vp(ibfd));
        result = false;
      }
      if (out.i == 3)
        out.i = in.i;
      break;
    case Tag_ABI_PCS_RW_data:
      // SB-relative data needs R9 as the static base (1) or not otherwise used (3). The R9 tag has
      // the lower number, so its value here already includes this input.
      if (in.i == 2 && out_attr[Tag_ABI_PCS_R9_use].i != 1 && out_attr[Tag_ABI_PCS_R9_use].i != 3) {
        _oxl_error_handler("error: %pB: SB relative addressing conflicts with use of R9", vp(ibfd));
        result = false;
      }
      if (in.i < out.i)
        out.i = in.i;
      break;
    case Tag_ABI_PCS_wchar_t:
      // Differing sizes only warn, and the output keeps its first nonzero size. With output 4 and
      // input 2 the output stays 4. A size of 0 means wchar_t is not used and conflicts with
      // nothing.
      if (in.i != 0 && out.i != 0 && in.i != out.i && !elf32_arm_tdata(obfd)->wchar_size_warning_off)
        _oxl_error_handler("warning: %pB uses %u-byte wchar_t yet the output is to use %u-byte wchar_t; "
                           "use of wchar_t values across objects may fail",
                           vp(ibfd), in.i, out.i);
      else if (in.i != 0 && out.i == 0)
        out.i = in.i;
      break;
    case Tag_ABI_enum_size:
      if (in.i != 0) {
        // Output values 0 and 3 do not commit to a size, so a later input may still choose one: 3
        // followed by 1 gives 1. Once the output is 1 or 2, a different size in an input only
        // warns.
        if (out.i == 0 || out.i == 3)
          out.i = in.i;
        else if (in.i != 3 && in.i != out.i && !elf32_arm_tdata(obfd)->enum_size_warning_off)
          _oxl_error_handler("warning: %pB uses %s enums yet the output is to use %s enums; "
                             "use of enum values across objects may fail",
                             vp(ibfd), enum_size_name(in.i), enum_size_name(out.i));
      }
      break;
    case Tag_ABI_WMMX_args:
      // No value is neutral here; even 0 against a nonzero value is an error.
      if (in.i != out.i) {
        _oxl_error_handler("error: %pB uses iWMMXt register arguments, %pB does not", vp(ibfd), vp(obfd));
        result = false;
      }
      break;
    case Tag_ABI_FP_16bit_format:
      // 0 means no half-precision format is used and fits either format. Two different nonzero
      // formats cannot share one output.
      if (in.i != 0 && out.i != 0 && in.i != out.i) {
        _oxl_error_handler("error: fp16 format mismatch between %pB and %pB", vp(ibfd), vp(obfd));
        result = false;
      }
      if (in.i != 0)
        out.i = in.i;
      break;
    case Tag_DIV_use:
      // 1 forbids divide, 2 permits it, and 0 leaves it to the architecture. An input's 1 is taken
      // only if the output does not accept divide already. An output of 1 yields to an input that
      // accepts it: 1 followed by a v7-R input with 0 becomes 0.
      if (in.i == out.i) {
        // Nothing changes.
      } else if (in.i == 1 && !elf32_arm_attributes_accept_div(out_attr)) {
        out.i = 1;
      } else if (out.i == 1 && elf32_arm_attributes_accept_div(in_attr)) {
        out.i = in.i;
      } else if (in.i == 2) {
        out.i = in.i;
      }
      break;
    case Tag_conformance:
      // A conformance claim survives only if each input makes the same one. Once cleared it cannot
      // return, because a null output string fails this test.
      if (!(in.s != nullptr && out.s != nullptr && std::strcmp(in.s, out.s) == 0))
        out.s = nullptr;
      break;
    case Tag_Virtualization_use:
      if (out.i == 0) {
        out.i = in.i;
      } else if (in.i != 0 && in.i != out.i) {
        // Values 1 and 2 name one extension each and 3 names both, so two different values in this
        // range join to 3. A larger value has no known union and is accepted only beside 0 or an
        // equal value.
        if (in.i <= 3 && out.i <= 3) {
          out.i = 3;
        } else {
          _oxl_error_handler("error: %pB: unable to merge virtualization attributes with %pB", vp(obfd), vp(ibfd));
          result = false;
        }
      }
      break;
    case Tag_MPextension_use_legacy:
      if (in.i != 0) {
        if (in_attr[Tag_MPextension_use].i != 0 && in_attr[Tag_MPextension_use].i != in.i) {
          _oxl_error_handler("%pB has both the current and legacy Tag_MPextension_use attributes", vp(ibfd));
          result = false;
        }
        // The whole attribute is assigned, type included, because the output's current tag may not
        // have had a type yet.
        if (in.i > out_attr[Tag_MPextension_use].i)
          out_attr[Tag_MPextension_use] = in;
      }
      break;
    default:
      // Skipped once an error was found, so the result of this call cannot replace an earlier
      // failure.
      if (result)
        result = _oxl_elf_merge_unknown_attribute_low(ibfd, obfd, static_cast<int>(i));
      break;
    }
    // Most cases above change only the value, so a tag the output did not have before gets its
    // type bits here.
    if (in.type != 0 && out.type == 0)
      out.type = in.type;
  }

  if (!_oxl_elf_merge_compat_attributes(ibfd, obfd))
    return false;
  // The list is merged before result is tested, so its own messages appear even when an earlier
  // tag has failed.
  return _oxl_elf_merge_unknown_attribute_list(ibfd, obfd) && result;
}

// The e_flags part of a merge.
bool merge_flags(oxl *ibfd, oxl *obfd)
{
  uint64_t in_flags = e_flags(ibfd);
  uint64_t out_flags = e_flags(obfd);

  // BE8 code is already byte-swapped by a final link, so it cannot be linked again as an ordinary
  // input. Shared libraries are exempt because their code is not copied into the output.
  if (EF_ARM_EABI_VERSION(in_flags) >= 4 && !(ibfd->flags & OXL_FILE_DYNAMIC) && (in_flags & EF_ARM_BE8)) {
    _oxl_error_handler("error: %pB is already in final BE8 format", vp(ibfd));
    return false;
  }

  // The early return below leaves the flags uninitialised, so the next input can still provide
  // them.
  if (!flags_init(obfd)) {
    // Nothing to learn from a default-architecture input without flags.
    if (oxl_get_arch_info(ibfd)->is_default && e_flags(ibfd) == 0)
      return true;
    set_flags_init(obfd);
    e_flags(obfd) = in_flags;
    if (oxl_get_arch(obfd) == oxl_get_arch(ibfd) && oxl_get_arch_info(obfd)->is_default)
      return oxl_set_arch_mach(obfd, oxl_get_arch(ibfd), oxl_get_mach(ibfd));
    return true;
  }

  // The machine merge comes before the comparison of the flags, because inputs with equal flags
  // may still name different machines.
  if (!oxl_arm_merge_machines(ibfd, obfd))
    return false;
  if (in_flags == out_flags)
    return true;

  if (!(ibfd->flags & OXL_FILE_DYNAMIC)) {
    // An input holding only data (or only glue) is not checked.
    asection *sec = ibfd->sections;
    while (sec != nullptr && (std::strcmp(sec->name, ".glue_7") == 0 || std::strcmp(sec->name, ".glue_7t") == 0))
      sec = sec->next;
    constexpr flagword code = OXL_SEC_LOAD | OXL_SEC_CODE | OXL_SEC_HAS_CONTENTS;
    if (sec == nullptr || (sec->flags & code) != code)
      return true;
  }

  unsigned int in_version = EF_ARM_EABI_VERSION(in_flags);
  unsigned int out_version = EF_ARM_EABI_VERSION(out_flags);
  // Versions 4 and 5 may be mixed in either order; any other difference ends the merge.
  if (in_version != out_version && !((in_version == 4 && out_version == 5) || (in_version == 5 && out_version == 4))) {
    _oxl_error_handler("error: source object %pB has EABI version %d, but target %pB has EABI version %d", vp(ibfd),
                       static_cast<int>(in_version), vp(obfd), static_cast<int>(out_version));
    return false;
  }
  if (in_version != 0)
    return true;

  if (get_elf_backend_data(ibfd) == &elf32_arm_vxworks_bed || get_elf_backend_data(obfd) == &elf32_arm_vxworks_bed)
    return true;

  bool flags_compatible = true;
  // Each set bit is a property on which the two sides differ. All of them are examined before
  // returning, so a single input can produce several messages.
  uint64_t diff = in_flags ^ out_flags;
  if (diff & EF_ARM_APCS_26) {
    _oxl_error_handler("error: %pB is compiled for APCS-%d, whereas target %pB uses APCS-%d", vp(ibfd),
                       (in_flags & EF_ARM_APCS_26) ? 26 : 32, vp(obfd), (out_flags & EF_ARM_APCS_26) ? 26 : 32);
    flags_compatible = false;
  }
  if (diff & EF_ARM_APCS_FLOAT) {
    if (in_flags & EF_ARM_APCS_FLOAT)
      _oxl_error_handler("error: %pB passes floats in float registers, whereas %pB passes them in integer registers",
                         vp(ibfd), vp(obfd));
    else
      _oxl_error_handler("error: %pB passes floats in integer registers, whereas %pB passes them in float registers",
                         vp(ibfd), vp(obfd));
    flags_compatible = false;
  }
  if (diff & EF_ARM_VFP_FLOAT) {
    _oxl_error_handler("error: %pB uses %s instructions, whereas %pB does not", vp(ibfd),
                       (in_flags & EF_ARM_VFP_FLOAT) ? "VFP" : "FPA", vp(obfd));
    flags_compatible = false;
  }
  if (diff & EF_ARM_MAVERICK_FLOAT) {
    if (in_flags & EF_ARM_MAVERICK_FLOAT)
      _oxl_error_handler("error: %pB uses %s instructions, whereas %pB does not", vp(ibfd), "Maverick", vp(obfd));
    else
      _oxl_error_handler("error: %pB does not use %s instructions, whereas %pB does", vp(ibfd), "Maverick", vp(obfd));
    flags_compatible = false;
  }
  // VFP code without float registers may mix with either.
  if ((diff & EF_ARM_SOFT_FLOAT) && !((in_flags & EF_ARM_VFP_FLOAT) && !(in_flags & EF_ARM_APCS_FLOAT))) {
    if (in_flags & EF_ARM_SOFT_FLOAT)
      _oxl_error_handler("error: %pB uses software FP, whereas %pB uses hardware FP", vp(ibfd), vp(obfd));
    else
      _oxl_error_handler("error: %pB uses hardware FP, whereas %pB uses software FP", vp(ibfd), vp(obfd));
    flags_compatible = false;
  }
  // Unlike the differences above, this one only warns and leaves flags_compatible unchanged.
  if (diff & EF_ARM_INTERWORK) {
    if (in_flags & EF_ARM_INTERWORK)
      _oxl_error_handler("warning: %pB supports interworking, whereas %pB does not", vp(ibfd), vp(obfd));
    else
      _oxl_error_handler("warning: %pB does not support interworking, whereas %pB does", vp(ibfd), vp(obfd));
  }
  return flags_compatible;
}

}  // namespace

// Tells how a tag's value is encoded. The named exceptions must be tested before the general rule:
// below 32 a value is an integer, and above that an odd tag holds a string and an even one an
// integer. Tag_conformance (67) is therefore a string without a case of its own.
int elf32_arm_obj_attrs_arg_type(int tag)
{
  if (tag == static_cast<int>(Tag_compatibility))
    return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
  if (tag == static_cast<int>(Tag_nodefaults))
    return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_NO_DEFAULT;
  if (tag == static_cast<int>(Tag_CPU_raw_name) || tag == static_cast<int>(Tag_CPU_name))
    return ATTR_TYPE_FLAG_STR_VAL;
  if (tag < 32)
    return ATTR_TYPE_FLAG_INT_VAL;
  return (tag & 1) ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
}

// Tag_conformance and Tag_nodefaults come first, as the ABI asks.
int elf32_arm_obj_attrs_order(int num)
{
  if (num == LEAST_KNOWN_OBJ_ATTRIBUTE)
    return static_cast<int>(Tag_conformance);
  if (num == LEAST_KNOWN_OBJ_ATTRIBUTE + 1)
    return static_cast<int>(Tag_nodefaults);
  if (num - 2 < static_cast<int>(Tag_nodefaults))
    return num - 2;
  if (num - 1 < static_cast<int>(Tag_conformance))
    return num - 1;
  return num;
}

bool elf32_arm_obj_attrs_handle_unknown(oxl *abfd, int tag)
{
  // The low seven bits decide whether a reader may ignore a tag it does not know. Tag 130 reduces
  // to 2 and is refused, while tag 72 only draws a warning.
  if ((tag & 127) < 64) {
    _oxl_error_handler("%pB: unknown mandatory EABI object attribute %d", vp(abfd), tag);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  _oxl_error_handler("warning: %pB: unknown EABI object attribute %d", vp(abfd), tag);
  return true;
}

// Returns the architecture that covers both values, or -1 after printing an error. The output's
// secondary value is passed by pointer and updated along with the result, so the caller must store
// both.
int tag_cpu_arch_combine(oxl *ibfd, int oldtag, int *secondary_compat_out, int newtag, int secondary_compat)
{
  // The negative tests matter because the caller converts unsigned file values to int, and a very
  // large one may turn negative. These tests keep both table indexes in range.
  if (oldtag < 0 || newtag < 0 || oldtag > static_cast<int>(MAX_TAG_CPU_ARCH) ||
      newtag > static_cast<int>(MAX_TAG_CPU_ARCH)) {
    _oxl_error_handler("error: %pB: unknown CPU architecture", vp(ibfd));
    return -1;
  }
  constexpr int v4t = TAG_CPU_ARCH_V4T, v6m = TAG_CPU_ARCH_V6_M;
  // Code that runs on both v4T and v6-M is recorded as one primary and one secondary value, in
  // either order. Both orders become a single pseudo value with its own row and column in the
  // table.
  if ((oldtag == v6m && *secondary_compat_out == v4t) || (oldtag == v4t && *secondary_compat_out == v6m))
    oldtag = T_V4T_PLUS_V6_M;
  if ((newtag == v6m && secondary_compat == v4t) || (newtag == v4t && secondary_compat == v6m))
    newtag = T_V4T_PLUS_V6_M;

  int tagh = std::max(oldtag, newtag);
  int tagl = std::min(oldtag, newtag);
  // Up to v6KZ each architecture includes the ones before it, so the larger value is the answer.
  // The table begins at v6T2, and a smaller tagh would give a negative row.
  if (tagh <= static_cast<int>(TAG_CPU_ARCH_V6KZ))
    return tagh;

  int result = comb[tagh - TAG_CPU_ARCH_V6T2][tagl];
  // Only two operands that both carry the v4T and v6-M pair reach this. The pseudo value is not a
  // valid Tag_CPU_arch, so it is split again into v4T as the primary and v6-M as the secondary.
  if (result == static_cast<int>(T_V4T_PLUS_V6_M)) {
    *secondary_compat_out = v6m;
    return v4t;
  }
  *secondary_compat_out = -1;
  if (result == -1)
    _oxl_error_handler("error: %pB: conflicting CPU architectures %d/%d", vp(ibfd), oldtag, newtag);
  return result;
}

bool elf32_arm_attributes_accept_div(const obj_attribute *attr)
{
  switch (attr[Tag_DIV_use].i) {
  case 0: {
    unsigned int arch = attr[Tag_CPU_arch].i;
    unsigned int profile = attr[Tag_CPU_arch_profile].i;
    // With the tag at 0 the architecture decides: v7 has divide in the R and M profiles, and each
    // value from v7E-M (13) up accepts it. A v7-A object must say so with the tag itself.
    return (arch == TAG_CPU_ARCH_V7 && (profile == 'R' || profile == 'M')) || arch >= TAG_CPU_ARCH_V7E_M;
  }
  case 1:
    return false;
  default:
    return true;
  }
}

bool using_thumb_only(oxl *obfd)
{
  unsigned int arch = oxl_elf_get_obj_attr_int(obfd, OBJ_ATTR_PROC, Tag_CPU_arch);
  OXL_ASSERT(arch <= MAX_TAG_CPU_ARCH);
  unsigned int profile = oxl_elf_get_obj_attr_int(obfd, OBJ_ATTR_PROC, Tag_CPU_arch_profile);
  // A stated profile settles the question. The list below serves objects without one, and plain v7
  // is not in it because v7 alone does not tell A, R and M apart.
  if (profile != 0)
    return profile == 'M';
  return arch == TAG_CPU_ARCH_V6_M || arch == TAG_CPU_ARCH_V6S_M || arch == TAG_CPU_ARCH_V7E_M ||
         arch == TAG_CPU_ARCH_V8M_BASE || arch == TAG_CPU_ARCH_V8M_MAIN;
}

bool using_thumb2(oxl *obfd)
{
  unsigned int arch = oxl_elf_get_obj_attr_int(obfd, OBJ_ATTR_PROC, Tag_CPU_arch);
  OXL_ASSERT(arch <= MAX_TAG_CPU_ARCH);
  unsigned int thumb_isa = oxl_elf_get_obj_attr_int(obfd, OBJ_ATTR_PROC, Tag_THUMB_ISA_use);
  // An explicit tag overrides the architecture: a v7 output with the tag at 1 is not treated as
  // Thumb-2. Only 0 falls through to the list.
  if (thumb_isa != 0)
    return thumb_isa == 2;
  return arch == TAG_CPU_ARCH_V6T2 || arch == TAG_CPU_ARCH_V7 || arch == TAG_CPU_ARCH_V7E_M ||
         arch == TAG_CPU_ARCH_V8 || arch == TAG_CPU_ARCH_V8R || arch == TAG_CPU_ARCH_V8M_MAIN;
}

bool using_thumb2_bl(oxl *obfd)
{
  unsigned int arch = oxl_elf_get_obj_attr_int(obfd, OBJ_ATTR_PROC, Tag_CPU_arch);
  OXL_ASSERT(arch <= MAX_TAG_CPU_ARCH);
  // Wider than using_thumb2: it also accepts v6-M, v6S-M and v8-M baseline, which have the
  // long-range BL encoding without the full Thumb-2 set. v6K and v6KZ fall below the limit and are
  // refused.
  return arch == TAG_CPU_ARCH_V6T2 || arch >= TAG_CPU_ARCH_V7;
}

bool elf32_arm_merge_private_oxl_data(oxl *ibfd, oxl_link_info *info)
{
  if (info == nullptr || info->output_oxl == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  return elf32_arm_merge_private_oxl_data_with(ibfd, info->output_oxl);
}

bool elf32_arm_merge_private_oxl_data_with(oxl *ibfd, oxl *obfd)
{
  // The endian check expects a link description, so a temporary one is built with only the output
  // filled in.
  oxl_link_info info{};
  info.output_oxl = obfd;
  if (!_oxl_generic_verify_endian_match(ibfd, &info))
    return false;
  // A handle that is not ARM ELF has no attributes or flags of this kind, so there is nothing to
  // merge and the link goes on.
  if (!is_arm_elf(ibfd) || !is_arm_elf(obfd))
    return true;
  // Inputs made by the linker skip the attribute merge but still take part in the flags merge. If
  // the attributes fail, the output's flags are not touched.
  if (!(ibfd->flags & OXL_FILE_LINKER_CREATED) && !merge_eabi_attributes(ibfd, obfd))
    return false;
  return merge_flags(ibfd, obfd);
}

bool elf32_arm_print_private_oxl_data(oxl *abfd, FILE *stream)
{
  OXL_ASSERT(abfd != nullptr && stream != nullptr);
  if (abfd == nullptr || stream == nullptr)
    return true;

  _oxl_elf_print_private_oxl_data(abfd, stream);

  uint64_t flags = e_flags(abfd);
  std::fprintf(stream, "private flags = %lx:", static_cast<unsigned long>(flags));
  unsigned int version = EF_ARM_EABI_VERSION(flags);
  // Collects the bits that have a meaning in the version being printed. The same bit can mean
  // different things in different versions, so the set is built inside each case and whatever is
  // left over is reported at the end.
  uint64_t known = 0;
  switch (version) {
  case 0:
    if (flags & EF_ARM_INTERWORK)
      std::fputs(" [interworking enabled]", stream);
    std::fputs((flags & EF_ARM_APCS_26) ? " [APCS-26]" : " [APCS-32]", stream);
    if (flags & EF_ARM_VFP_FLOAT)
      std::fputs(" [VFP float format]", stream);
    else if (flags & EF_ARM_MAVERICK_FLOAT)
      std::fputs(" [Maverick float format]", stream);
    else
      std::fputs(" [FPA float format]", stream);
    if (flags & EF_ARM_APCS_FLOAT)
      std::fputs(" [floats passed in float registers]", stream);
    if (flags & EF_ARM_PIC)
      std::fputs(" [position independent]", stream);
    if (flags & EF_ARM_NEW_ABI)
      std::fputs(" [new ABI]", stream);
    if (flags & EF_ARM_OLD_ABI)
      std::fputs(" [old ABI]", stream);
    if (flags & EF_ARM_SOFT_FLOAT)
      std::fputs(" [software FP]", stream);
    known = EF_ARM_INTERWORK | EF_ARM_APCS_26 | EF_ARM_APCS_FLOAT | EF_ARM_PIC | EF_ARM_NEW_ABI | EF_ARM_OLD_ABI |
            EF_ARM_SOFT_FLOAT | EF_ARM_VFP_FLOAT | EF_ARM_MAVERICK_FLOAT;
    break;
  case 1:
    std::fputs(" [Version1 EABI]", stream);
    std::fputs((flags & EF_ARM_SYMSARESORTED) ? " [sorted symbol table]" : " [unsorted symbol table]", stream);
    known = EF_ARM_SYMSARESORTED;
    break;
  case 2:
    std::fputs(" [Version2 EABI]", stream);
    std::fputs((flags & EF_ARM_SYMSARESORTED) ? " [sorted symbol table]" : " [unsorted symbol table]", stream);
    if (flags & EF_ARM_DYNSYMSUSESEGIDX)
      std::fputs(" [dynamic symbols use segment index]", stream);
    if (flags & EF_ARM_MAPSYMSFIRST)
      std::fputs(" [mapping symbols precede others]", stream);
    known = EF_ARM_SYMSARESORTED | EF_ARM_DYNSYMSUSESEGIDX | EF_ARM_MAPSYMSFIRST;
    break;
  case 3:
    std::fputs(" [Version3 EABI]", stream);
    break;
  case 4:
  case 5:
    if (version == 4) {
      std::fputs(" [Version4 EABI]", stream);
    } else {
      std::fputs(" [Version5 EABI]", stream);
      if (flags & EF_ARM_ABI_FLOAT_SOFT)
        std::fputs(" [soft-float ABI]", stream);
      if (flags & EF_ARM_ABI_FLOAT_HARD)
        std::fputs(" [hard-float ABI]", stream);
      known = EF_ARM_ABI_FLOAT_SOFT | EF_ARM_ABI_FLOAT_HARD;
    }
    if (flags & EF_ARM_BE8)
      std::fputs(" [BE8]", stream);
    if (flags & EF_ARM_LE8)
      std::fputs(" [LE8]", stream);
    known |= EF_ARM_BE8 | EF_ARM_LE8;
    break;
  default:
    std::fputs(" <EABI version unrecognised>", stream);
    break;
  }

  if (flags & EF_ARM_RELEXEC)
    std::fputs(" [relocatable executable]", stream);
  // Version 0 prints this property in its own case, so it is excluded here to avoid showing it
  // twice.
  if (version != 0 && (flags & EF_ARM_PIC))
    std::fputs(" [position independent]", stream);
  if (elf_elfheader(abfd)->e_ident[EI_OSABI] == ELFOSABI_ARM_FDPIC)
    std::fputs(" [FDPIC ABI supplement]", stream);
  if (flags & ~(EF_ARM_EABIMASK | known | EF_ARM_RELEXEC | EF_ARM_PIC))
    std::fputs("<Unrecognised flag bits set>", stream);
  std::fputc('\n', stream);
  return true;
}

bool elf32_arm_set_private_flags(oxl *abfd, flagword flags)
{
  // Flags that are already fixed are not replaced by different ones: the stored word stays, a
  // message appears only for EABI version 0, and the call still returns true. Asking again for the
  // same flags simply stores them once more.
  if (flags_init(abfd) && e_flags(abfd) != flags) {
    if (EF_ARM_EABI_VERSION(flags) == 0) {
      if (flags & EF_ARM_INTERWORK)
        _oxl_error_handler(
            "warning: not setting interworking flag of %pB since it has already been specified as non-interworking",
            vp(abfd));
      else
        _oxl_error_handler("warning: clearing the interworking flag of %pB due to outside request", vp(abfd));
    }
  } else {
    e_flags(abfd) = flags;
    set_flags_init(abfd);
  }
  return true;
}

bool elf32_arm_copy_private_oxl_data(oxl *ibfd, oxl *obfd)
{
  if (!is_arm_elf(ibfd) || !is_arm_elf(obfd))
    return true;
  uint64_t in_flags = e_flags(ibfd);
  uint64_t out_flags = e_flags(obfd);
  // The checks apply only when the output already has different flags of EABI version 0. In every
  // other case the input's word is copied as it is.
  if (flags_init(obfd) && EF_ARM_EABI_VERSION(out_flags) == 0 && in_flags != out_flags) {
    uint64_t diff = in_flags ^ out_flags;
    // The two calling conventions cannot be reconciled, so the copy stops before the output is
    // changed.
    if (diff & (EF_ARM_APCS_26 | EF_ARM_APCS_FLOAT))
      return false;
    if (diff & EF_ARM_INTERWORK) {
      if (out_flags & EF_ARM_INTERWORK)
        _oxl_error_handler("warning: clearing the interworking flag of %pB because non-interworking code in %pB "
                           "has been linked with it",
                           vp(obfd), vp(ibfd));
      // The two sides differ in this bit, so one of them lacks it, and the result may claim it
      // only if both have it. The warning is given only when the output loses the bit. Position
      // independence below follows the same rule without a message.
      in_flags &= ~EF_ARM_INTERWORK;
    }
    if (diff & EF_ARM_PIC)
      in_flags &= ~EF_ARM_PIC;
  }
  e_flags(obfd) = in_flags;
  set_flags_init(obfd);
  return _oxl_elf_copy_private_oxl_data(ibfd, obfd);
}
