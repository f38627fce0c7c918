// The lookups of targets by name and by configuration triplet, and the
// default target, over the target list, the default list and the triplet
// table that the library's face (liboxl/targets.cpp) defines.

#include "oxl-internal.h"

#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <string_view>

// Returns an index into _oxl_target_vector, or -1. The first matching pattern decides, and a row
// with a negative slot borrows the slot of the next row that has one. If rows 5 and 6 hold -1 and
// row 7 holds 12, a match on row 5 returns 12 and sets *row to 7.
int _oxl_match_triplet(const char *triplet, int *row)
{
  for (int i = 0; i < oxl_target_match_count; i++) {
    if (fnmatch(oxl_target_match[i].triplet, triplet, 0) != 0)
      continue;
    int j = i;
    while (j < oxl_target_match_count && oxl_target_match[j].slot < 0)
      j++;
    // The run of negative slots reached the end of the table, so there is no slot to borrow; *row
    // stays unwritten.
    if (j == oxl_target_match_count)
      return -1;
    if (row != nullptr)
      *row = j;
    return oxl_target_match[j].slot;
  }
  return -1;
}

// An exact target name wins over a triplet pattern. The error is set only after both have failed.
static const oxl_target *find_target(const char *name)
{
  for (const oxl_target *const *t = oxl_target_vector; *t; t++)
    if (strcmp(name, (*t)->target_name) == 0)
      return *t;

  int slot = _oxl_match_triplet(name, nullptr);
  // A matched slot may hold null, which counts as an unknown target.
  if (slot >= 0 && _oxl_target_vector[slot] != nullptr)
    return _oxl_target_vector[slot];

  oxl_set_error(oxl_error_invalid_target);
  return nullptr;
}

static const oxl_target *default_target()
{
  if (oxl_default_vector[0] != nullptr)
    return oxl_default_vector[0];
  return oxl_target_vector[0];
}

// The environment is consulted only when name is null. With a handle given, success stores the
// target and records whether it was the default; a failed lookup by name leaves the handle's old
// target in place but has already cleared target_defaulted.
const oxl_target *oxl_find_target(const char *name, oxl *abfd)
{
  const char *targname = name != nullptr ? name : getenv("ZUZAZEZIV");

  if (targname == nullptr || strcmp(targname, "default") == 0) {
    const oxl_target *target = default_target();
    if (target == nullptr) {
      oxl_set_error(oxl_error_invalid_target);
      return nullptr;
    }
    if (abfd != nullptr) {
      abfd->target = target;
      abfd->target_defaulted = true;
    }
    return target;
  }

  if (abfd != nullptr)
    abfd->target_defaulted = false;
  const oxl_target *target = find_target(targname);
  if (target == nullptr)
    return nullptr;
  if (abfd != nullptr)
    abfd->target = target;
  return target;
}

// The name must not be null, since it goes straight to strcmp. The old default stays when the new
// name is unknown.
bool oxl_set_default_target(const char *name)
{
  if (oxl_default_vector[0] != nullptr && strcmp(name, oxl_default_vector[0]->target_name) == 0)
    return true;
  const oxl_target *target = find_target(name);
  if (target == nullptr)
    return false;
  oxl_default_vector[0] = target;
  return true;
}

// The caller frees the array but not the strings, which belong to the targets.
const char **oxl_target_list()
{
  const oxl_target *const *list = oxl_target_vector;
  int count = 0;
  while (list[count] != nullptr)
    count++;
  auto **names = static_cast<const char **>(oxl_malloc2(static_cast<oxl_size_type>(count) + 1, sizeof(char *)));
  if (names == nullptr)
    return nullptr;
  int n = 0;
  // The first target may appear again further on, and the repeat is dropped: A, B, A, C is listed
  // as A, B, C. Repeats of other targets are kept.
  for (int i = 0; i < count; i++)
    if (i == 0 || list[i] != list[0])
      names[n++] = list[i]->target_name;
  names[n] = nullptr;
  return names;
}

const oxl_target *oxl_iterate_over_targets(int (*func)(const oxl_target *, void *), void *data)
{
  for (const oxl_target *const *t = oxl_target_vector; *t; t++)
    if (func(*t, data))
      return *t;
  return nullptr;
}

// The first printable name that the text ends, starting at its beginning
// or right after a ':'.
static const char *find_arch_match(const std::string &text, const char **names)
{
  for (const char **p = names; *p; p++) {
    std::string_view n(*p);
    if (n.size() < text.size())
      continue;
    // For "i386:x86-64" and the text "x86-64", start is 5 and the character before it is ':', so
    // it matches. The text "64" is refused because '-' comes before it.
    size_t start = n.size() - text.size();
    if (n.substr(start) == text && (start == 0 || n[start - 1] == ':'))
      return *p;
  }
  return nullptr;
}

// The outputs get their fallback values before the lookup, so they are defined even when null is
// returned.
const oxl_target *oxl_get_target_info(const char *name, oxl *abfd, bool *is_bigendian, int *underscoring,
                                      const char **def_target_arch)
{
  if (is_bigendian)
    *is_bigendian = false;
  if (underscoring)
    *underscoring = -1;
  if (def_target_arch)
    *def_target_arch = nullptr;

  const oxl_target *target = oxl_find_target(name, abfd);
  if (target == nullptr)
    return nullptr;
  if (is_bigendian)
    *is_bigendian = target->byteorder == OXL_ENDIAN_BIG;
  // The cast keeps the character within 0 to 255, apart from the -1 that means unknown.
  if (underscoring)
    *underscoring = static_cast<unsigned char>(target->symbol_leading_char);

  if (def_target_arch) {
    const char **arches = oxl_arch_list();
    if (arches != nullptr) {
      const char *tname = target->target_name;
      const char *hyphen = strchr(tname, '-');
      std::string part = hyphen ? hyphen + 1 : tname;
      const char *match = find_arch_match(part, arches);
      if (hyphen != nullptr) {
        // Shortens the text from the right until an architecture fits: for a target
        // "elf32-foo-bar" it tries "foo-bar" and then "foo". A name without a hyphen is tried
        // once, whole.
        while (match == nullptr) {
          size_t cut = part.rfind('-');
          if (cut == std::string::npos)
            break;
          part.resize(cut);
          match = find_arch_match(part, arches);
        }
      }
      *def_target_arch = match;
      free(arches);
    }
  }
  return target;
}

const char *oxl_flavour_name(oxl_flavour flavour)
{
  static const char *const names[] = {
      "unknown file format",
      "a.out",
      "COFF",
      "ECOFF",
      "XCOFF",
      "ELF",
      "Tekhex",
      "Srec",
      "Verilog",
      "Ihex",
      "SOM",
      "OS9K",
      "Versados",
      "MSDOS",
      "Ovax",
      "Evax",
      "mmo",
      "MACH_O",
      "PEF",
      "PEF_XLIB",
      "SYM",
  };
  static_assert(sizeof names / sizeof names[0] == OXL_FLAVOUR_SYM + 1);
  // The unsigned cast makes a negative value fail this test too, so the index below stays inside
  // the table.
  if (static_cast<unsigned int>(flavour) > OXL_FLAVOUR_SYM)
    OXL_ABORT();
  return names[flavour];
}
