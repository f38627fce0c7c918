// Notes of sections and segments, and the core-file queries.
//
// A note record (elf-external.h): u32 namesz, u32 descsz, u32 type, the
// owner name padded to the alignment, the descriptor padded likewise.  The
// walk below checks every record against its buffer before it gives the
// record to its owner's reader (build identifiers, properties, core
// registers).

#include "elf-external.h"
#include "elf-oxl.h"

#include <cstring>

bool elf_parse_notes(oxl *abfd, char *buf, size_t size, file_ptr offset, size_t align)
{
  if (align < 4)
    align = 4;
  if (align != 4 && align != 8)
    return false;
  auto round = [align](size_t v) { return (v + align - 1) & ~(align - 1); };

  byte_reader notes = oxl_header_reader(abfd, buf, size);
  while (!notes.at_end()) {
    const size_t pos = notes.pos;
    const auto *head = notes.record<elf_external_note>();
    const uint64_t namesz = head != nullptr ? notes.field(head->namesz) : 0;
    const uint64_t descsz = head != nullptr ? notes.field(head->descsz) : 0;
    notes.skip(namesz);
    if (!notes.ok())
      return false;
    // The descriptor starts after the name's padding (which the last note
    // of a buffer may lack when it has no descriptor).
    const size_t descpos = round(pos + sizeof *head + static_cast<size_t>(namesz));
    if (descsz != 0 && !(notes.seek(descpos) && notes.skip(descsz)))
      return false;
    // Owners' readers (elf-core.cpp).
    if (abfd->format != OXL_FORMAT_OBJECT && abfd->format != OXL_FORMAT_CORE)
      return true;
    elf_internal_note note{namesz,
                           descsz,
                           notes.field(head->type),
                           buf + pos + sizeof *head,
                           descsz != 0 ? buf + descpos : nullptr,
                           static_cast<oxl_vma>(offset) + descpos};
    if (!_oxl_elf_read_note(abfd, &note))
      return false;
    const size_t next = round(descpos + static_cast<size_t>(descsz));
    if (next >= size)
      return true;
    notes.seek(next);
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
