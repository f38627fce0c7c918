// The ARM Linux core notes: the process status and the process
// information, laid out below.  Integers are in the file's data byte
// order.

#include "elf32-arm.h"

#include <cstddef>
#include <cstring>

namespace {

struct arm_external_prstatus {
  unsigned char pad0[12];
  unsigned char pr_cursig[2];  // the signal
  unsigned char pad1[10];
  unsigned char pr_pid[4];  // the thread id
  unsigned char pad2[44];
  unsigned char pr_reg[72];  // the 18 general registers
  unsigned char pad3[4];
};
static_assert(sizeof(arm_external_prstatus) == 148);

struct arm_external_psinfo {
  unsigned char pad0[12];
  unsigned char pr_pid[4];
  unsigned char pad1[12];
  unsigned char pr_fname[16];   // the program name
  unsigned char pr_psargs[80];  // the command line
};
static_assert(sizeof(arm_external_psinfo) == 124);

}  // namespace

bool elf32_arm_nabi_grok_prstatus(oxl *abfd, elf_internal_note *note)
{
  elf_core_data *core = elf_tdata(abfd)->core;
  byte_reader desc = oxl_data_reader(abfd, note->descdata, note->descsz);
  if (note->descsz != sizeof(arm_external_prstatus) || core == nullptr)
    return false;
  const auto *status = desc.record<arm_external_prstatus>();
  core->failing_signal = static_cast<int16_t>(desc.field(status->pr_cursig));
  core->lwpid = static_cast<int>(desc.field(status->pr_pid));
  return _oxl_elfcore_make_pseudosection(
      abfd, ".reg", sizeof status->pr_reg,
      static_cast<file_ptr>(note->descpos + offsetof(arm_external_prstatus, pr_reg)));
}

bool elf32_arm_nabi_grok_psinfo(oxl *abfd, elf_internal_note *note)
{
  elf_core_data *core = elf_tdata(abfd)->core;
  byte_reader desc = oxl_data_reader(abfd, note->descdata, note->descsz);
  if (note->descsz != sizeof(arm_external_psinfo) || core == nullptr)
    return false;
  const auto *info = desc.record<arm_external_psinfo>();
  core->pid = static_cast<int>(desc.field(info->pr_pid));
  core->program = _oxl_elfcore_strndup(abfd, reinterpret_cast<const char *>(info->pr_fname), sizeof info->pr_fname);
  core->command = _oxl_elfcore_strndup(abfd, reinterpret_cast<const char *>(info->pr_psargs), sizeof info->pr_psargs);
  if (core->program == nullptr || core->command == nullptr)
    return false;
  // The kernel leaves one blank after the last argument.
  size_t n = strlen(core->command);
  if (n > 0 && core->command[n - 1] == ' ')
    core->command[n - 1] = '\0';
  return true;
}
