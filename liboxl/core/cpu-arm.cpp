// The ARM architecture: its machine records, processor names, the
// architecture note ".note.zun.arm.ident", machine merging in links, and
// the mapping-symbol name test.
//
// The note: name size (4 bytes, 8), description size (4 bytes), type
// (4 bytes), the name "arch: " padded to 8 bytes, then the description,
// the architecture name as zero-terminated text.  All three numbers are
// in the handle's data byte order.  Every read and write stays inside the
// sizes the note states.

#include "oxl-internal.h"

#include <trove/elf-records.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

// One row pairs a machine number with a name. Both tables use it and are searched from the end, so
// where a name occurs twice the later row wins: "ep9312" is listed under OXL_MACH_ARM_4T and again
// under OXL_MACH_ARM_EP9312, and the search finds the second.
struct processor {
  unsigned long mach;
  const char *name;
};

// Searched from the last row to the first.
const processor processors[] = {
    {OXL_MACH_ARM_2, "arm2"},
    {OXL_MACH_ARM_2A, "arm250"},
    {OXL_MACH_ARM_2A, "arm3"},
    {OXL_MACH_ARM_3, "arm6"},
    {OXL_MACH_ARM_3, "arm60"},
    {OXL_MACH_ARM_3, "arm600"},
    {OXL_MACH_ARM_3, "arm610"},
    {OXL_MACH_ARM_3, "arm620"},
    {OXL_MACH_ARM_3, "arm7"},
    {OXL_MACH_ARM_3, "arm70"},
    {OXL_MACH_ARM_3, "arm700"},
    {OXL_MACH_ARM_3, "arm700i"},
    {OXL_MACH_ARM_3, "arm710"},
    {OXL_MACH_ARM_3, "arm7100"},
    {OXL_MACH_ARM_3, "arm710c"},
    {OXL_MACH_ARM_4T, "arm710t"},
    {OXL_MACH_ARM_3, "arm720"},
    {OXL_MACH_ARM_4T, "arm720t"},
    {OXL_MACH_ARM_4T, "arm740t"},
    {OXL_MACH_ARM_3, "arm7500"},
    {OXL_MACH_ARM_3, "arm7500fe"},
    {OXL_MACH_ARM_3, "arm7d"},
    {OXL_MACH_ARM_3, "arm7di"},
    {OXL_MACH_ARM_3M, "arm7dm"},
    {OXL_MACH_ARM_3M, "arm7dmi"},
    {OXL_MACH_ARM_4T, "arm7t"},
    {OXL_MACH_ARM_4T, "arm7tdmi"},
    {OXL_MACH_ARM_4T, "arm7tdmi-s"},
    {OXL_MACH_ARM_3M, "arm7m"},
    {OXL_MACH_ARM_4, "arm8"},
    {OXL_MACH_ARM_4, "arm810"},
    {OXL_MACH_ARM_4, "arm9"},
    {OXL_MACH_ARM_4T, "arm920"},
    {OXL_MACH_ARM_4T, "arm920t"},
    {OXL_MACH_ARM_4T, "arm922t"},
    {OXL_MACH_ARM_5TEJ, "arm926ej"},
    {OXL_MACH_ARM_5TEJ, "arm926ejs"},
    {OXL_MACH_ARM_5TEJ, "arm926ej-s"},
    {OXL_MACH_ARM_4T, "arm940t"},
    {OXL_MACH_ARM_5TE, "arm946e"},
    {OXL_MACH_ARM_5TE, "arm946e-r0"},
    {OXL_MACH_ARM_5TE, "arm946e-s"},
    {OXL_MACH_ARM_5TE, "arm966e"},
    {OXL_MACH_ARM_5TE, "arm966e-r0"},
    {OXL_MACH_ARM_5TE, "arm966e-s"},
    {OXL_MACH_ARM_5TE, "arm968e-s"},
    {OXL_MACH_ARM_5TE, "arm9e"},
    {OXL_MACH_ARM_5TE, "arm9e-r0"},
    {OXL_MACH_ARM_4T, "arm9tdmi"},
    {OXL_MACH_ARM_5TE, "arm1020"},
    {OXL_MACH_ARM_5T, "arm1020t"},
    {OXL_MACH_ARM_5TE, "arm1020e"},
    {OXL_MACH_ARM_5TE, "arm1022e"},
    {OXL_MACH_ARM_5TEJ, "arm1026ejs"},
    {OXL_MACH_ARM_5TEJ, "arm1026ej-s"},
    {OXL_MACH_ARM_5TE, "arm10e"},
    {OXL_MACH_ARM_5T, "arm10t"},
    {OXL_MACH_ARM_5T, "arm10tdmi"},
    {OXL_MACH_ARM_6, "arm1136j-s"},
    {OXL_MACH_ARM_6, "arm1136js"},
    {OXL_MACH_ARM_6, "arm1136jf-s"},
    {OXL_MACH_ARM_6, "arm1136jfs"},
    {OXL_MACH_ARM_6KZ, "arm1176jz-s"},
    {OXL_MACH_ARM_6KZ, "arm1176jzf-s"},
    {OXL_MACH_ARM_6T2, "arm1156t2-s"},
    {OXL_MACH_ARM_6T2, "arm1156t2f-s"},
    {OXL_MACH_ARM_7, "cortex-a5"},
    {OXL_MACH_ARM_7, "cortex-a7"},
    {OXL_MACH_ARM_7, "cortex-a8"},
    {OXL_MACH_ARM_7, "cortex-a9"},
    {OXL_MACH_ARM_7, "cortex-a12"},
    {OXL_MACH_ARM_7, "cortex-a15"},
    {OXL_MACH_ARM_7, "cortex-a17"},
    {OXL_MACH_ARM_8, "cortex-a32"},
    {OXL_MACH_ARM_8, "cortex-a35"},
    {OXL_MACH_ARM_8, "cortex-a53"},
    {OXL_MACH_ARM_8, "cortex-a55"},
    {OXL_MACH_ARM_8, "cortex-a57"},
    {OXL_MACH_ARM_8, "cortex-a72"},
    {OXL_MACH_ARM_8, "cortex-a73"},
    {OXL_MACH_ARM_8, "cortex-a75"},
    {OXL_MACH_ARM_8, "cortex-a76"},
    {OXL_MACH_ARM_6SM, "cortex-m0"},
    {OXL_MACH_ARM_6SM, "cortex-m0plus"},
    {OXL_MACH_ARM_6SM, "cortex-m1"},
    {OXL_MACH_ARM_8M_BASE, "cortex-m23"},
    {OXL_MACH_ARM_7, "cortex-m3"},
    {OXL_MACH_ARM_8M_MAIN, "cortex-m33"},
    {OXL_MACH_ARM_7EM, "cortex-m4"},
    {OXL_MACH_ARM_7EM, "cortex-m7"},
    {OXL_MACH_ARM_7, "cortex-r4"},
    {OXL_MACH_ARM_7, "cortex-r4f"},
    {OXL_MACH_ARM_7, "cortex-r5"},
    {OXL_MACH_ARM_8R, "cortex-r52"},
    {OXL_MACH_ARM_7, "cortex-r7"},
    {OXL_MACH_ARM_7, "cortex-r8"},
    {OXL_MACH_ARM_4T, "ep9312"},
    {OXL_MACH_ARM_8, "exynos-m1"},
    {OXL_MACH_ARM_4, "fa526"},
    {OXL_MACH_ARM_5TE, "fa606te"},
    {OXL_MACH_ARM_5TE, "fa616te"},
    {OXL_MACH_ARM_4, "fa626"},
    {OXL_MACH_ARM_5TE, "fa626te"},
    {OXL_MACH_ARM_5TE, "fa726te"},
    {OXL_MACH_ARM_5TE, "fmp626"},
    {OXL_MACH_ARM_XSCALE, "i80200"},
    {OXL_MACH_ARM_7, "marvell-pj4"},
    {OXL_MACH_ARM_7, "marvell-whitney"},
    {OXL_MACH_ARM_6K, "mpcore"},
    {OXL_MACH_ARM_6K, "mpcorenovfp"},
    {OXL_MACH_ARM_4, "sa1"},
    {OXL_MACH_ARM_4, "strongarm"},
    {OXL_MACH_ARM_4, "strongarm1"},
    {OXL_MACH_ARM_4, "strongarm110"},
    {OXL_MACH_ARM_4, "strongarm1100"},
    {OXL_MACH_ARM_4, "strongarm1110"},
    {OXL_MACH_ARM_XSCALE, "xscale"},
    {OXL_MACH_ARM_8, "xgene1"},
    {OXL_MACH_ARM_8, "xgene2"},
    {OXL_MACH_ARM_EP9312, "ep9312"},
    {OXL_MACH_ARM_IWMMXT, "iwmmxt"},
    {OXL_MACH_ARM_IWMMXT2, "iwmmxt2"},
    {OXL_MACH_ARM_UNKNOWN, "arm_any"},
};
// Fails the build when a row is added or lost without changing this count.
static_assert(sizeof processors / sizeof processors[0] == 123);

// Architecture names of the note, matched with exact case, from the end.
const processor architectures[] = {
    {OXL_MACH_ARM_2, "armv2"},         {OXL_MACH_ARM_2A, "armv2a"},       {OXL_MACH_ARM_3, "armv3"},
    {OXL_MACH_ARM_3M, "armv3M"},       {OXL_MACH_ARM_4, "armv4"},         {OXL_MACH_ARM_4T, "armv4t"},
    {OXL_MACH_ARM_5, "armv5"},         {OXL_MACH_ARM_5T, "armv5t"},       {OXL_MACH_ARM_5TE, "armv5te"},
    {OXL_MACH_ARM_XSCALE, "XScale"},   {OXL_MACH_ARM_EP9312, "ep9312"},   {OXL_MACH_ARM_IWMMXT, "iWMMXt"},
    {OXL_MACH_ARM_IWMMXT2, "iWMMXt2"}, {OXL_MACH_ARM_UNKNOWN, "arm_any"},
};
static_assert(sizeof architectures / sizeof architectures[0] == 14);

// Picks the record that can stand for both, or null for different architectures. The order of the
// tests matters: a default record gives way to a specific one before the numbers are compared.
const oxl_arch_info *compatible(const oxl_arch_info *a, const oxl_arch_info *b)
{
  if (a->arch != b->arch)
    return nullptr;
  if (a->mach == b->mach)
    return a;
  if (a->is_default)
    return b;
  if (b->is_default)
    return a;
  // The higher machine number is taken as the more capable machine, so a new OXL_MACH_ARM constant
  // must be numbered with this comparison in mind. oxl_arm_merge_machines compares in the same
  // way.
  return a->mach > b->mach ? a : b;
}

// Tells whether the text names this record, ignoring case. The record's own name is tried first,
// then the processor names: "arm7tdmi" is listed under OXL_MACH_ARM_4T, so only a record with that
// machine accepts it.
bool scan(const oxl_arch_info *info, const char *string)
{
  if (strcasecmp(string, info->printable_name) == 0)
    return true;
  // The first row found with this name settles the answer, even when its machine differs; earlier
  // rows of the same name are not tried.
  for (size_t i = sizeof processors / sizeof processors[0]; i-- > 0;)
    if (strcasecmp(string, processors[i].name) == 0)
      return processors[i].mach == info->mach;
  // Plain "arm" names no particular machine, so it is left to the default record.
  if (strcasecmp(string, "arm") == 0)
    return info->is_default;
  return false;
}

}  // namespace

// One record of the ARM list. Only the machine, its printable name, the default mark and the link
// to the next record vary; all records share the same compatible and scan functions.
#define ARM_MACH(MACH, NAME, DEFAULT, NEXT)                                                               \
  {                                                                                                       \
    32, 32, 8, OXL_ARCH_ARM, MACH, "arm", NAME, 4, DEFAULT, compatible, scan, oxl_arch_default_fill, NEXT \
  }

// The records form a chain, each pointing to the next row by its index, and the last one ends it
// with null. A row put in the middle means renumbering every link after it; the count check below
// does not notice a wrong link.
static const oxl_arch_info arch_info_struct[] = {
    ARM_MACH(OXL_MACH_ARM_2, "armv2", false, &arch_info_struct[1]),
    ARM_MACH(OXL_MACH_ARM_2A, "armv2a", false, &arch_info_struct[2]),
    ARM_MACH(OXL_MACH_ARM_3, "armv3", false, &arch_info_struct[3]),
    ARM_MACH(OXL_MACH_ARM_3M, "armv3m", false, &arch_info_struct[4]),
    ARM_MACH(OXL_MACH_ARM_4, "armv4", false, &arch_info_struct[5]),
    ARM_MACH(OXL_MACH_ARM_4T, "armv4t", false, &arch_info_struct[6]),
    ARM_MACH(OXL_MACH_ARM_5, "armv5", false, &arch_info_struct[7]),
    ARM_MACH(OXL_MACH_ARM_5T, "armv5t", false, &arch_info_struct[8]),
    ARM_MACH(OXL_MACH_ARM_5TE, "armv5te", false, &arch_info_struct[9]),
    ARM_MACH(OXL_MACH_ARM_XSCALE, "xscale", false, &arch_info_struct[10]),
    ARM_MACH(OXL_MACH_ARM_EP9312, "ep9312", false, &arch_info_struct[11]),
    ARM_MACH(OXL_MACH_ARM_IWMMXT, "iwmmxt", false, &arch_info_struct[12]),
    ARM_MACH(OXL_MACH_ARM_IWMMXT2, "iwmmxt2", false, &arch_info_struct[13]),
    ARM_MACH(OXL_MACH_ARM_5TEJ, "armv5tej", false, &arch_info_struct[14]),
    ARM_MACH(OXL_MACH_ARM_6, "armv6", false, &arch_info_struct[15]),
    ARM_MACH(OXL_MACH_ARM_6KZ, "armv6kz", false, &arch_info_struct[16]),
    ARM_MACH(OXL_MACH_ARM_6T2, "armv6t2", false, &arch_info_struct[17]),
    ARM_MACH(OXL_MACH_ARM_6K, "armv6k", false, &arch_info_struct[18]),
    ARM_MACH(OXL_MACH_ARM_7, "armv7", false, &arch_info_struct[19]),
    ARM_MACH(OXL_MACH_ARM_6M, "armv6-m", false, &arch_info_struct[20]),
    ARM_MACH(OXL_MACH_ARM_6SM, "armv6s-m", false, &arch_info_struct[21]),
    ARM_MACH(OXL_MACH_ARM_7EM, "armv7e-m", false, &arch_info_struct[22]),
    ARM_MACH(OXL_MACH_ARM_8, "armv8-a", false, &arch_info_struct[23]),
    ARM_MACH(OXL_MACH_ARM_8R, "armv8-r", false, &arch_info_struct[24]),
    ARM_MACH(OXL_MACH_ARM_8M_BASE, "armv8-m.base", false, &arch_info_struct[25]),
    ARM_MACH(OXL_MACH_ARM_8M_MAIN, "armv8-m.main", false, &arch_info_struct[26]),
    ARM_MACH(OXL_MACH_ARM_UNKNOWN, "arm_any", false, nullptr),
};
static_assert(sizeof arch_info_struct / sizeof arch_info_struct[0] == 27);

// The head of the chain and its only default record. It shares OXL_MACH_ARM_UNKNOWN with the last
// row, "arm_any", but compatible gives way to the other record only for this one.
const oxl_arch_info oxl_arm_arch = ARM_MACH(OXL_MACH_ARM_UNKNOWN, "arm", true, &arch_info_struct[0]);

// Folds the machine of one input into the output, so the output's machine depends on the inputs
// merged before. False means the two cannot be linked together; the error is then set and the
// output's machine is left unchanged.
bool oxl_arm_merge_machines(oxl *ibfd, oxl *obfd)
{
  unsigned long in = oxl_get_mach(ibfd);
  unsigned long out = oxl_get_mach(obfd);
  auto xscale_like = [](unsigned long m) {
    return m == OXL_MACH_ARM_XSCALE || m == OXL_MACH_ARM_IWMMXT || m == OXL_MACH_ARM_IWMMXT2;
  };

  // The unknown cases come first, before any comparison of numbers. An output without a machine
  // takes the input's, while an input without one sets the output back to 0, even if earlier
  // inputs had given it a known machine.
  if (out == OXL_MACH_ARM_UNKNOWN)
    oxl_set_arch_mach(obfd, OXL_ARCH_ARM, in);
  else if (in == OXL_MACH_ARM_UNKNOWN)
    oxl_set_arch_mach(obfd, OXL_ARCH_ARM, 0);
  else if (in == out)
    ;
  else if (in == OXL_MACH_ARM_EP9312 && xscale_like(out)) {
    // This clash must be caught before the comparison of numbers below, which would otherwise let
    // the higher machine win silently. The message names the EP9312 file first, so the mirrored
    // case passes its handles the other way round.
    _oxl_error_handler("error: %pB is compiled for the EP9312, whereas %pB is compiled for XScale", ibfd, obfd);
    oxl_set_error(oxl_error_wrong_format);
    return false;
  } else if (out == OXL_MACH_ARM_EP9312 && xscale_like(in)) {
    _oxl_error_handler("error: %pB is compiled for the EP9312, whereas %pB is compiled for XScale", obfd, ibfd);
    oxl_set_error(oxl_error_wrong_format);
    return false;
  } else if (in > out)
    oxl_set_arch_mach(obfd, OXL_ARCH_ARM, in);
  return true;
}

namespace {

// Six characters and the terminator make 7 bytes, while the note's name field takes 8. The
// comparison covers the 7, so the last padding byte may hold anything.
constexpr char NOTE_ARCH_STRING[] = "arch: ";

// The description text of a valid architecture note in buffer: the name
// and the description that the note states must both lie in the buffer.
bool arm_check_note(oxl *abfd, oxl_byte *buffer, oxl_size_type buffer_size, oxl_byte **desc, oxl_size_type *desc_size)
{
  // The reader walks the note in file order: header, name, description. A step that does not fit
  // makes ok() false, so one test after the last step covers them all. That test and the one for a
  // name size of 8 must stand before memcmp, which reads the name. Only the note at the start of
  // the buffer is looked at, and its type is not compared.
  byte_reader note = oxl_data_reader(abfd, buffer, buffer_size);
  const auto *head = note.record<elf_external_note>();
  const uint64_t namesz = head != nullptr ? note.field(head->namesz) : 0;
  const uint64_t descsz = head != nullptr ? note.field(head->descsz) : 0;
  const oxl_byte *name = note.take(namesz);
  const oxl_byte *text = note.take(descsz);
  if (!note.ok() || namesz != 8 || memcmp(name, NOTE_ARCH_STRING, sizeof NOTE_ARCH_STRING) != 0)
    return false;
  *desc = buffer + (text - note.data);
  *desc_size = descsz;
  return true;
}

// The note's text without its terminator, never beyond the stated size.
std::string_view note_text(const oxl_byte *desc, oxl_size_type desc_size)
{
  // The text may fill the description without a terminator, so the search for one stops at
  // desc_size. The view points into the caller's buffer and is valid only as long as that is: the
  // 8 bytes "armv4t" with two zeros give a view of 6 characters.
  const char *p = reinterpret_cast<const char *>(desc);
  return std::string_view(p, strnlen(p, static_cast<size_t>(desc_size)));
}

}  // namespace

unsigned int oxl_arm_get_mach_from_notes(oxl *abfd, const char *note_section)
{
  // A missing section needs no test here, since the function called takes null and answers
  // unknown.
  return oxl_arm_get_mach_from_note_section(abfd, oxl_get_section_by_name(abfd, note_section));
}

// Unknown is the answer for every failure: no section, an empty or unreadable one, a malformed
// note, or a name not in the table. The caller cannot tell these apart, and no error is set here.
unsigned int oxl_arm_get_mach_from_note_section(oxl *abfd, asection *arm_arch_section)
{
  if (arm_arch_section == nullptr || arm_arch_section->size == 0)
    return OXL_MACH_ARM_UNKNOWN;

  oxl_byte *buffer = nullptr;
  if (!oxl_malloc_and_get_section(abfd, arm_arch_section, &buffer)) {
    free(buffer);
    return OXL_MACH_ARM_UNKNOWN;
  }
  oxl_size_type size = oxl_get_section_limit(abfd, arm_arch_section);
  oxl_byte *desc;
  oxl_size_type desc_size;
  unsigned int mach = OXL_MACH_ARM_UNKNOWN;
  if (buffer != nullptr && arm_check_note(abfd, buffer, size, &desc, &desc_size)) {
    std::string_view text = note_text(desc, desc_size);
    // Exact case counts, so "armv3M" matches and "armv3m" does not. The table stops well short of
    // the machine list: a note that says "armv7" gives unknown.
    for (size_t i = sizeof architectures / sizeof architectures[0]; i-- > 0;)
      if (text == architectures[i].name) {
        mach = static_cast<unsigned int>(architectures[i].mach);
        break;
      }
  }
  // Freed only after the comparisons, because text still points into this buffer.
  free(buffer);
  return mach;
}

// Brings the note in line with the handle's machine. A file without the section has nothing to
// update and counts as success, while an empty section or a malformed note gives false.
bool oxl_arm_update_notes(oxl *abfd, const char *note_section)
{
  asection *arm_arch_section = oxl_get_section_by_name(abfd, note_section);
  if (arm_arch_section == nullptr)
    return true;
  if (arm_arch_section->size == 0)
    return false;

  oxl_byte *buffer = nullptr;
  if (!oxl_malloc_and_get_section(abfd, arm_arch_section, &buffer)) {
    free(buffer);
    return false;
  }
  oxl_size_type size = oxl_get_section_limit(abfd, arm_arch_section);
  oxl_byte *desc;
  oxl_size_type desc_size;
  if (buffer == nullptr || !arm_check_note(abfd, buffer, size, &desc, &desc_size)) {
    free(buffer);
    return false;
  }

  const char *expected;
  // These spellings must match the architectures table exactly, or
  // oxl_arm_get_mach_from_note_section could not read back what is written here.
  switch (oxl_get_mach(abfd)) {
  case OXL_MACH_ARM_2:
    expected = "armv2";
    break;
  case OXL_MACH_ARM_2A:
    expected = "armv2a";
    break;
  case OXL_MACH_ARM_3:
    expected = "armv3";
    break;
  case OXL_MACH_ARM_3M:
    expected = "armv3M";
    break;
  case OXL_MACH_ARM_4:
    expected = "armv4";
    break;
  case OXL_MACH_ARM_4T:
    expected = "armv4t";
    break;
  case OXL_MACH_ARM_5:
    expected = "armv5";
    break;
  case OXL_MACH_ARM_5T:
    expected = "armv5t";
    break;
  case OXL_MACH_ARM_5TE:
    expected = "armv5te";
    break;
  case OXL_MACH_ARM_XSCALE:
    expected = "XScale";
    break;
  case OXL_MACH_ARM_EP9312:
    expected = "ep9312";
    break;
  case OXL_MACH_ARM_IWMMXT:
    expected = "iWMMXt";
    break;
  case OXL_MACH_ARM_IWMMXT2:
    expected = "iWMMXt2";
    break;
  default:
    // Machines without a name of their own in the note, such as OXL_MACH_ARM_7, end up here. No
    // row of the table is called "unknown", so reading the note back gives OXL_MACH_ARM_UNKNOWN.
    expected = "unknown";
    break;
  }

  // A note that already has the right text is not written again.
  if (note_text(desc, desc_size) != expected) {
    size_t len = strlen(expected) + 1;
    // The new name and its terminator must fit the description the note
    // states; a rewrite never spills into what follows it.
    if (len > desc_size) {
      _oxl_error_handler("warning: unable to update contents of %s section in %pB", note_section, abfd);
      free(buffer);
      return false;
    }
    // The stated sizes stay as they are and only the text changes. Writing "armv5" over "armv5te"
    // copies 6 bytes and leaves the old "e" behind the new terminator, where note_text does not
    // look.
    memcpy(desc, expected, len);
    // desc points into buffer, so writing the whole buffer back carries the new text along with
    // the untouched header and name.
    if (!oxl_set_section_contents(abfd, arm_arch_section, buffer, 0, size)) {
      _oxl_error_handler("warning: unable to update contents of %s section in %pB", note_section, abfd);
      free(buffer);
      return false;
    }
  }
  free(buffer);
  return true;
}

// The type is a mask of the kinds the caller accepts, and a name passes when its own kind is among
// them. The name must be "$", one lowercase letter, and then its end or a dot: "$a" and "$d.12"
// can pass, "$ab" cannot.
bool oxl_is_arm_special_symbol_name(const char *name, int type)
{
  if (name == nullptr || name[0] != '$')
    return false;
  int kind;
  switch (name[1]) {
  case 'a':
  case 't':
  case 'd':
    kind = OXL_ARM_SPECIAL_SYM_TYPE_MAP;
    break;
  case 'f':
  case 'm':
  case 'p':
    kind = OXL_ARM_SPECIAL_SYM_TYPE_TAG;
    break;
  default:
    // A lone "$" has its terminator in name[1] and is turned away here, so name[2] is read only
    // when the string is long enough to have it.
    if (name[1] >= 'a' && name[1] <= 'z')
      kind = OXL_ARM_SPECIAL_SYM_TYPE_OTHER;
    else
      return false;
    break;
  }
  return (type & kind) != 0 && (name[2] == '\0' || name[2] == '.');
}
