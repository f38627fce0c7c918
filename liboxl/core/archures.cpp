// Architecture records: the chains of oxl_archures_list, lookups by name
// and by number, compatibility, and the generic scan and compatibility
// functions.

#include "oxl-internal.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

// Holds the fallback and plugin architecture records, and answers queries about an object's
// architecture through its arch_info pointer. Lookups by text or by number walk the null-ended
// oxl_archures_list and, from each entry, the chain joined by next; the first match wins. Text
// matching goes through each record's own scan hook, and setting an architecture goes through the
// target's hook, so records and targets can replace the generic functions defined here. The
// accessors dereference arch_info unchecked, so it must be set before they are called.
const oxl_arch_info oxl_default_arch_struct = {
    32,
    32,
    8,
    OXL_ARCH_UNKNOWN,
    0,
    "unknown",
    "unknown",
    2,
    true,
    oxl_default_compatible,
    oxl_default_scan,
    oxl_arch_default_fill,
    nullptr,
};

// Being the default record of its architecture, this one also answers a lookup with machine 0 and
// a scan for the bare name "plugin".
const oxl_arch_info oxl_plugin_arch = {
    32,
    32,
    8,
    OXL_ARCH_PLUGIN,
    0,
    "plugin",
    "plugin",
    3,
    true,
    oxl_default_compatible,
    oxl_default_scan,
    oxl_arch_default_fill,
    nullptr,
};

// Scans and lookups find just the records reachable from here. Order matters where two records
// could match, and the closing null is what ends each walk.
const oxl_arch_info *const oxl_archures_list[] = {&oxl_arm_arch, &oxl_plugin_arch, nullptr};

oxl_architecture oxl_get_arch(const oxl *abfd)
{
  return abfd->arch_info->arch;
}
unsigned long oxl_get_mach(const oxl *abfd)
{
  return abfd->arch_info->mach;
}
unsigned int oxl_arch_bits_per_byte(const oxl *abfd)
{
  return static_cast<unsigned int>(abfd->arch_info->bits_per_byte);
}
unsigned int oxl_arch_bits_per_address(const oxl *abfd)
{
  return static_cast<unsigned int>(abfd->arch_info->bits_per_address);
}
const oxl_arch_info *oxl_get_arch_info(const oxl *abfd)
{
  return abfd->arch_info;
}
const char *oxl_printable_name(const oxl *abfd)
{
  return abfd->arch_info->printable_name;
}
// Stores the pointer without copying, so the record must outlive its use by abfd.
void oxl_set_arch_info(oxl *abfd, const oxl_arch_info *info)
{
  abfd->arch_info = info;
}

bool oxl_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long mach)
{
  return abfd->target->set_arch_mach(abfd, arch, mach);
}

const oxl_arch_info *oxl_scan_arch(const char *text)
{
  for (const oxl_arch_info *const *app = oxl_archures_list; *app; app++)
    for (const oxl_arch_info *ap = *app; ap; ap = ap->next)
      if (ap->scan(ap, text))
        return ap;
  return nullptr;
}

// Returns a null-ended array that passes to the caller, or null if allocation fails. The strings
// still belong to the records.
const char **oxl_arch_list()
{
  size_t count = 0;
  for (const oxl_arch_info *const *app = oxl_archures_list; *app; app++)
    for (const oxl_arch_info *ap = *app; ap; ap = ap->next)
      count++;
  // The extra slot is for the closing null. The second walk must visit the same records as the
  // first, or the names would overrun the array.
  auto **names = static_cast<const char **>(oxl_malloc2(count + 1, sizeof(char *)));
  if (names == nullptr)
    return nullptr;
  size_t n = 0;
  for (const oxl_arch_info *const *app = oxl_archures_list; *app; app++)
    for (const oxl_arch_info *ap = *app; ap; ap = ap->next)
      names[n++] = ap->printable_name;
  names[n] = nullptr;
  return names;
}

// Finds the record for an exact machine number; machine 0 also accepts the architecture's default
// record. Returns null when nothing matches, and such misses are not kept, so they walk the whole
// list each time.
const oxl_arch_info *oxl_lookup_arch(oxl_architecture arch, unsigned long mach)
{
  // Recognition asks for the same two machines file after file (the
  // back end's default, then the file's own, for every member of an
  // archive); the records are constant, so the last two found are kept,
  // per thread.
  struct found {
    const oxl_arch_info *info;
    oxl_architecture arch;
    // The number as requested, not as found: a request for 0 is kept under 0 even if the default
    // record's own mach differs.
    unsigned long mach;
  };
  // Thread-local statics start zeroed, so a null info marks a slot not yet filled.
  thread_local found kept[2];
  thread_local unsigned int older;
  for (const found &f : kept)
    if (f.info != nullptr && f.arch == arch && f.mach == mach)
      return f.info;
  for (const oxl_arch_info *const *app = oxl_archures_list; *app; app++)
    for (const oxl_arch_info *ap = *app; ap; ap = ap->next)
      if (ap->arch == arch && (ap->mach == mach || (mach == 0 && ap->is_default))) {
        kept[older] = {ap, arch, mach};
        // Flips between 0 and 1, so the next find overwrites the other slot. A hit leaves it
        // alone, so replacement follows the order of insertion, not of use.
        older ^= 1;
        return ap;
      }
  return nullptr;
}

// On failure abfd gets the fallback record rather than keeping its previous one, so arch_info
// stays valid for the accessors even when false is returned.
bool oxl_default_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long mach)
{
  const oxl_arch_info *info = oxl_lookup_arch(arch, mach);
  if (info != nullptr) {
    abfd->arch_info = info;
    return true;
  }
  abfd->arch_info = &oxl_default_arch_struct;
  oxl_set_error(oxl_error_bad_value);
  return false;
}

bool _oxl_nowrite_set_arch_mach(oxl *, oxl_architecture, unsigned long)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

const char *oxl_printable_arch_mach(oxl_architecture arch, unsigned long mach)
{
  const oxl_arch_info *info = oxl_lookup_arch(arch, mach);
  return info != nullptr ? info->printable_name : "UNKNOWN!";
}

unsigned int oxl_arch_mach_octets_per_byte(oxl_architecture arch, unsigned long mach)
{
  const oxl_arch_info *info = oxl_lookup_arch(arch, mach);
  // A record with 16-bit bytes gives 16 / 8 = 2; an unknown pair counts as 1.
  return info != nullptr ? static_cast<unsigned int>(info->bits_per_byte / 8) : 1;
}

unsigned int oxl_octets_per_byte(const oxl *abfd)
{
  return static_cast<unsigned int>(abfd->arch_info->bits_per_byte / 8);
}

// With both architectures known, the decision is left to the hook of a's record. Otherwise the
// other side's record is returned, provided unknowns are accepted or the unknown side qualifies by
// its plugin format or "binary" target. If both are unknown, a is treated as the unknown one and
// b's record is the result.
const oxl_arch_info *oxl_arch_get_compatible(const oxl *a, const oxl *b, bool accept_unknowns)
{
  const oxl *ubfd;
  const oxl *kbfd;
  if (a->arch_info->arch == OXL_ARCH_UNKNOWN) {
    ubfd = a;
    kbfd = b;
  } else if (b->arch_info->arch == OXL_ARCH_UNKNOWN) {
    ubfd = b;
    kbfd = a;
  } else {
    return a->arch_info->compatible(a->arch_info, b->arch_info);
  }
  if (accept_unknowns || ubfd->plugin_format == 1 ||
      (ubfd->target != nullptr && strcmp(ubfd->target->target_name, "binary") == 0))
    return kbfd->arch_info;
  return nullptr;
}

const oxl_arch_info *oxl_default_compatible(const oxl_arch_info *a, const oxl_arch_info *b)
{
  if (a->arch != b->arch)
    return nullptr;
  if (a->bits_per_word != b->bits_per_word)
    return nullptr;
  // Within one architecture and word size the higher machine number is taken to cover the lower; a
  // tie gives a.
  return a->mach >= b->mach ? a : b;
}

bool oxl_default_scan(const oxl_arch_info *info, const char *string)
{
  if (strcasecmp(string, info->arch_name) == 0 && info->is_default)
    return true;
  if (strcasecmp(string, info->printable_name) == 0)
    return true;

  // A printable name with a colon also matches with the colon left out: for "abc:def", before is 3
  // and "abcdef" is accepted.
  if (const char *colon = strchr(info->printable_name, ':')) {
    size_t before = static_cast<size_t>(colon - info->printable_name);
    if (strncasecmp(string, info->printable_name, before) == 0 && strlen(string) >= before &&
        strcasecmp(string + before, colon + 1) == 0)
      return true;
  } else {
    // Without a colon in the printable name, the architecture name may precede it: "plugin:plugin"
    // leaves rest at the second "plugin", which matches.
    size_t n = strlen(info->arch_name);
    if (strncasecmp(string, info->arch_name, n) == 0) {
      const char *rest = string + n;
      if (*rest == ':')
        rest++;
      if (strcasecmp(rest, info->printable_name) == 0)
        return true;
    }
  }

  // An architecture name followed by a machine number.
  const char *src = info->arch_name;
  const char *tst = string;
  // Unlike the comparisons above, this one is case-sensitive. It may stop at once, which lets a
  // bare number such as "68020" reach the digit parsing below.
  while (*src != '\0' && *tst != '\0' && *src == *tst) {
    src++;
    tst++;
  }
  if (*tst == '\0')
    return info->is_default;
  if (*tst == ':')
    tst++;
  if (*tst == '\0')
    return info->is_default;
  if (*tst < '0' || *tst > '9')
    return false;
  unsigned long number = 0;
  while (*tst >= '0' && *tst <= '9') {
    number = number * 10 + static_cast<unsigned long>(*tst - '0');
    // Checking after each digit keeps the next multiplication by ten within range of unsigned
    // long.
    if (number > 1000000)
      return false;
    tst++;
  }

  struct known {
    unsigned long number;
    int arch;
    unsigned long mach;
  };
  static const known numbers[] = {
      {68000, 2, 1},  {68010, 2, 3},  {68020, 2, 4},   {68030, 2, 5},   {68040, 2, 6},
      {68060, 2, 7},  {68332, 2, 8},  {5200, 2, 10},   {5206, 2, 12},   {5307, 2, 12},
      {5282, 2, 16},  {5407, 2, 18},  {3000, 7, 3000}, {4000, 7, 4000}, {6000, 20, 6000},
      {7410, 31, 45}, {7708, 31, 48}, {7729, 31, 61},  {7750, 31, 64},
  };
  // The number must map to this very record, in both architecture and machine. Several numbers can
  // share one: 5206 and 5307 both select machine 12 of architecture 2.
  for (const known &k : numbers)
    if (k.number == number)
      return k.arch == info->arch && k.mach == info->mach;
  return false;
}

// Both flags are ignored, so the fill depends on count alone. The caller takes over the block.
void *oxl_arch_default_fill(oxl_size_type count, bool, bool)
{
  return oxl_zmalloc(count);
}
