// Notes of sections and segments, and the core-file queries.
//
// A note record: u32 namesz, u32 descsz, u32 type, the owner name padded to
// the alignment, the descriptor padded likewise.  The walk below checks
// every record against its buffer; giving the records to their owners'
// readers (build identifiers, properties, core registers) is the note
// layer's work and plugs in at the marked place.

#include "elf-oxl.h"

#include <cstring>

bool elf_parse_notes(oxl *abfd, char *buf, size_t size, file_ptr offset, size_t align)
{
  if (align < 4)
    align = 4;
  if (align != 4 && align != 8)
    return false;
  auto round = [align](size_t v) { return (v + align - 1) & ~(align - 1); };

  size_t pos = 0;
  while (pos < size) {
    if (size - pos < 12)
      return false;
    const auto *rec = reinterpret_cast<const oxl_byte *>(buf + pos);
    const uint64_t namesz = oxl_h_get_32(abfd, rec);
    const uint64_t descsz = oxl_h_get_32(abfd, rec + 4);
    if (namesz > size - pos - 12)
      return false;
    const size_t descpos = round(pos + 12 + static_cast<size_t>(namesz));
    if (descsz != 0 && (descpos >= size || descsz > size - descpos))
      return false;
    // Owners' readers (elf-core.cpp).
    if (abfd->format != OXL_FORMAT_OBJECT && abfd->format != OXL_FORMAT_CORE)
      return true;
    elf_internal_note note{namesz, descsz, oxl_h_get_32(abfd, rec + 8), buf + pos + 12,
                           descsz != 0 ? buf + descpos : nullptr, static_cast<oxl_vma>(offset) + descpos};
    if (!_oxl_elf_read_note(abfd, &note))
      return false;
    const size_t next = round(descpos + static_cast<size_t>(descsz));
    if (next <= pos)
      return false;
    pos = next;
  }
  return true;
}

char *oxl_elf32_core_file_failing_command(oxl *abfd)
{
  return is_elf_handle(abfd) && elf_tdata(abfd)->core != nullptr ? elf_tdata(abfd)->core->command : nullptr;
}

int oxl_elf32_core_file_failing_signal(oxl *abfd)
{
  return is_elf_handle(abfd) && elf_tdata(abfd)->core != nullptr ? elf_tdata(abfd)->core->failing_signal : 0;
}

int oxl_elf32_core_file_pid(oxl *abfd)
{
  return is_elf_handle(abfd) && elf_tdata(abfd)->core != nullptr ? elf_tdata(abfd)->core->pid : 0;
}

bool oxl_elf32_core_file_matches_executable_p(oxl *core, oxl *exec)
{
  if (core->target != exec->target) {
    oxl_set_error(oxl_error_system_call);
    return false;
  }
  const elf_core_data *cd = is_elf_handle(core) ? elf_tdata(core)->core : nullptr;
  const char *program = cd != nullptr ? cd->program : nullptr;
  if (program == nullptr)
    return true;
  const char *name = exec->filename != nullptr ? exec->filename : "";
  const char *slash = strrchr(name, '/');
  return strcmp(slash != nullptr ? slash + 1 : name, program) == 0;
}
