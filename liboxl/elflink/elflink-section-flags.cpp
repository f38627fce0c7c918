// The section-flag filter of linker scripts: the flag names an
// INPUT_SECTION_FLAGS list may use, and whether a section's ELF flags
// pass the list.

#include "elflink-gc.h"
#include "elflink-private.h"

namespace {

// Turns the flag names of a script's list into two masks, once per list, and tests a section's
// sh_flags against them. The masks and the flags_initialized mark live in the flag_info, so later
// sections go straight to the test.
struct flag_name {
  const char *name;
  flagword value;
};

constexpr flag_name elf_flags_to_names[] = {
    {"SHF_WRITE", 0x1},    {"SHF_ALLOC", 0x2},      {"SHF_EXECINSTR", 0x4},    {"SHF_MERGE", 0x10},
    {"SHF_STRINGS", 0x20}, {"SHF_INFO_LINK", 0x40}, {"SHF_LINK_ORDER", 0x80},  {"SHF_OS_NONCONFORMING", 0x100},
    {"SHF_GROUP", 0x200},  {"SHF_TLS", 0x400},      {"SHF_MASKOS", 0xff00000}, {"SHF_EXCLUDE", 0x80000000},
};
static_assert(sizeof elf_flags_to_names / sizeof elf_flags_to_names[0] == 12);

}  // namespace

bool oxl_elf_lookup_section_flags(oxl_link_info *info, flag_info *flaginfo, asection *sec)
{
  if (flaginfo == nullptr)
    return true;
  if (!flaginfo->flags_initialized) {
    const elf_link_backend_table *lb = get_elf_link_backend_data(info->output_oxl);
    flagword with_hex = 0, without_hex = 0;
    for (flag_info_list *tf = flaginfo->flag_list; tf != nullptr; tf = tf->next) {
      flagword hexval = 0;
      // The back end's hook is asked first; the table is searched when it gives 0.
      if (lb->lookup_section_flags_hook != nullptr)
        hexval = lb->lookup_section_flags_hook(const_cast<char *>(tf->name));
      if (hexval == 0)
        for (const flag_name &f : elf_flags_to_names)
          if (strcmp(tf->name, f.name) == 0) {
            hexval = f.value;
            break;
          }
      // A with of 0 makes the flag required, another value forbids it.
      if (hexval != 0) {
        (tf->with == 0 ? with_hex : without_hex) |= hexval;
        tf->valid = true;
      } else if (!tf->valid) {
        oxl_link_einfo(info, "unrecognized INPUT_SECTION_FLAG %s\n", tf->name);
        return false;
      }
    }
    // Set after the whole list resolved; a failed list leaves both masks untouched.
    flaginfo->flags_initialized = true;
    flaginfo->only_with_flags |= with_hex;
    flaginfo->not_with_flags |= without_hex;
  }
  const elf_section_data *esd = elf_section_data_of(sec);
  const flagword sh_flags = esd != nullptr ? static_cast<flagword>(esd->this_hdr.sh_flags) : 0;
  // All required bits must be present: with a mask of 0x6, sh_flags of 0x2 gives 0x2 and fails,
  // while 0x7 passes unless a forbidden bit is set.
  return (sh_flags & flaginfo->only_with_flags) == flaginfo->only_with_flags &&
         (sh_flags & flaginfo->not_with_flags) == 0;
}
