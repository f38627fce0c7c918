// Small format-independent queries on a handle: file flags, relocation
// counts, address size and sign extension, the start address, address
// printing, and the core-file queries.  Where the answer depends on the
// format it comes from the target's format hooks.  The queries that only
// ELF files answer (small-data settings, program headers, alternative
// machine codes, page sizes) belong to the ELF layer (elf/elf-queries.cpp).

#include "oxl-internal.h"

#include <trove/libtrove.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

// The word is replaced whole, not merged, so the caller passes the complete set of flags. On
// refusal the old flags stay, and the error tells a handle that is no object (wrong_format) from
// one open for reading or a flag the target lacks (invalid_operation).
bool oxl_set_file_flags(oxl *abfd, flagword flags)
{
  if (abfd->format != OXL_FORMAT_OBJECT) {
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  if (abfd->direction == OXL_DIRECTION_READ || abfd->direction == OXL_DIRECTION_BOTH) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  // Flags the target cannot carry are refused before anything is stored.
  if ((flags & ~abfd->target->object_flags) != 0) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  abfd->flags = flags;
  return true;
}

// The relocs array must already have the room that oxl_get_reloc_upper_bound asks for. A negative
// result is a failure, not a count.
long oxl_canonicalize_reloc(oxl *abfd, asection *sec, reloc_entry **relocs, asymbol **symbols)
{
  if (abfd->format != OXL_FORMAT_OBJECT) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }
  return abfd->target->canonicalize_reloc(abfd, sec, relocs, symbols);
}

// The result is a size in bytes, not a number of entries: the generic section reader passes it
// straight to oxl_malloc and takes 0 to mean nothing to relocate.
long oxl_get_reloc_upper_bound(oxl *abfd, asection *sec)
{
  if (abfd->format != OXL_FORMAT_OBJECT) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }
  return abfd->target->get_reloc_upper_bound(abfd, sec);
}

int oxl_get_arch_size(oxl *abfd)
{
  const oxl_format_hooks *hooks = oxl_format_hooks_of(abfd);
  if (hooks != nullptr && hooks->arch_size != nullptr)
    return hooks->arch_size(abfd);
  // Without a hook the width is rounded to one of two answers: 16-bit addresses report 32, 33-bit
  // addresses report 64.
  return abfd->arch_info->bits_per_address <= 32 ? 32 : 64;
}

int oxl_get_sign_extend_vma(oxl *abfd)
{
  const oxl_format_hooks *hooks = oxl_format_hooks_of(abfd);
  if (hooks != nullptr && hooks->sign_extend_vma != nullptr)
    return hooks->sign_extend_vma(abfd);
  // The architecture gives no fallback here. Test for -1 before using the result as a truth value,
  // since -1 counts as true.
  oxl_set_error(oxl_error_wrong_format);
  return -1;
}

bool oxl_set_start_address(oxl *abfd, oxl_vma vma)
{
  abfd->start_address = vma;
  return true;
}

oxl_vma oxl_scan_vma(const char *text, const char **end, int base)
{
  char *stop;
  // Base 0 lets the prefix choose: "0x1f" gives 31 and stop points past the f. Text without digits
  // gives 0 with stop at text itself, and a value too large gives the highest unsigned long long.
  oxl_vma value = strtoull(text, &stop, base);
  if (end != nullptr)
    *end = stop;
  return value;
}

static bool is32bit(const oxl *abfd)
{
  const oxl_format_hooks *hooks = oxl_format_hooks_of(abfd);
  if (hooks != nullptr && hooks->is_32bit != nullptr)
    return hooks->is_32bit(abfd);
  return abfd->arch_info->bits_per_address <= 32;
}

void oxl_sprintf_vma(oxl *abfd, char *buf, oxl_vma value)
{
  // The mask drops a sign-extended upper half, so 0xffffffff80000000 prints as 80000000. The
  // buffer must hold 17 characters, 16 digits and the NUL.
  if (is32bit(abfd))
    sprintf(buf, "%08lx", static_cast<unsigned long>(value & 0xffffffff));
  else
    sprintf(buf, "%016lx", static_cast<unsigned long>(value));
}

void oxl_fprintf_vma(oxl *abfd, FILE *stream, oxl_vma value)
{
  if (is32bit(abfd))
    fprintf(stream, "%08lx", static_cast<unsigned long>(value & 0xffffffff));
  else
    fprintf(stream, "%016lx", static_cast<unsigned long>(value));
}

oxl_byte *oxl_get_relocated_section_contents(oxl *abfd, oxl_link_info *info, oxl_link_order *order, oxl_byte *data,
                                             bool relocatable, asymbol **symbols)
{
  // The hook comes from the target that owns the input section, because its relocations are in
  // that format; abfd itself is still what the hook receives.
  oxl *owner = abfd;
  if (order->type == LINK_ORDER_INDIRECT && order->u.indirect.section->owner != nullptr)
    owner = order->u.indirect.section->owner;
  return owner->target->get_relocated_section_contents(abfd, info, order, data, relocatable, symbols);
}

// ---- Core files ---------------------------------------------------------------------

char *oxl_core_file_failing_command(oxl *abfd)
{
  if (abfd->format != OXL_FORMAT_CORE) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  return abfd->target->core_file_failing_command(abfd);
}

int oxl_core_file_failing_signal(oxl *abfd)
{
  // The 0 returned here is told from a real answer only by the error that is set.
  if (abfd->format != OXL_FORMAT_CORE) {
    oxl_set_error(oxl_error_invalid_operation);
    return 0;
  }
  return abfd->target->core_file_failing_signal(abfd);
}

int oxl_core_file_pid(oxl *abfd)
{
  if (abfd->format != OXL_FORMAT_CORE) {
    oxl_set_error(oxl_error_invalid_operation);
    return 0;
  }
  return abfd->target->core_file_pid(abfd);
}

bool core_file_matches_executable_p(oxl *core_oxl, oxl *exec_oxl)
{
  if (core_oxl->format != OXL_FORMAT_CORE || exec_oxl->format != OXL_FORMAT_OBJECT) {
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  return core_oxl->target->core_file_matches_executable(core_oxl, exec_oxl);
}

// Missing information never rules out a match: a null handle, command or filename answers true.
// Otherwise only the last path components are compared, so "/usr/bin/foo" matches "build/foo".
bool generic_core_file_matches_executable_p(oxl *core_oxl, oxl *exec_oxl)
{
  if (core_oxl == nullptr || exec_oxl == nullptr)
    return true;
  const char *core = oxl_core_file_failing_command(core_oxl);
  if (core == nullptr)
    return true;
  const char *exec = exec_oxl->filename;
  if (exec == nullptr)
    return true;
  const char *p = strrchr(core, '/');
  if (p != nullptr)
    core = p + 1;
  p = strrchr(exec, '/');
  if (p != nullptr)
    exec = p + 1;
  return filename_cmp(core, exec) == 0;
}
