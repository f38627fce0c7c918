// The ARM Linux core notes.  Process status (148 bytes): the signal as
// 16 bits at 12, the thread id as 32 bits at 24, the 18 general registers
// (72 bytes) at 72.  Process information (124 bytes): the process id at
// 12, the program name (16 bytes) at 28, the command line (80 bytes) at
// 44.  Integers are in the file's data byte order.

#include "elf32-arm.h"

#include <cstring>

namespace {

constexpr size_t PRSTATUS_SIZE = 148;
constexpr size_t PSINFO_SIZE = 124;

}  // namespace

bool elf32_arm_nabi_grok_prstatus(oxl *abfd, elf_internal_note *note)
{
  elf_core_data *core = elf_tdata(abfd)->core;
  if (note->descsz != PRSTATUS_SIZE || core == nullptr)
    return false;
  const auto *desc = reinterpret_cast<const oxl_byte *>(note->descdata);
  core->failing_signal = static_cast<int>(abfd->target->data_get_signed_16(desc + 12));
  core->lwpid = static_cast<int>(oxl_get_32(abfd, desc + 24));
  return _oxl_elfcore_make_pseudosection(abfd, ".reg", 72, static_cast<file_ptr>(note->descpos + 72));
}

bool elf32_arm_nabi_grok_psinfo(oxl *abfd, elf_internal_note *note)
{
  elf_core_data *core = elf_tdata(abfd)->core;
  if (note->descsz != PSINFO_SIZE || core == nullptr)
    return false;
  const auto *desc = reinterpret_cast<const oxl_byte *>(note->descdata);
  core->pid = static_cast<int>(oxl_get_32(abfd, desc + 12));
  core->program = _oxl_elfcore_strndup(abfd, note->descdata + 28, 16);
  core->command = _oxl_elfcore_strndup(abfd, note->descdata + 44, 80);
  if (core->program == nullptr || core->command == nullptr)
    return false;
  // The kernel leaves one blank after the last argument.
  size_t n = strlen(core->command);
  if (n > 0 && core->command[n - 1] == ' ')
    core->command[n - 1] = '\0';
  return true;
}
