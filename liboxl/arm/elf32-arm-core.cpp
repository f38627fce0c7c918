// The ARM Linux core notes: the process status and the process
// information, laid out below, read from core files and written to them.
// Integers are in the file's data byte order.

#include "elf32-arm.h"
#include "elf-write.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Reads the process status and process information notes of a core file into its core data, and
// builds the same two notes for writing. Two records made only of byte arrays give the field
// offsets for both directions, so moving a field changes reading and writing together. Each reader
// takes a note only when its size equals the record's exactly. The writer picks the record by note
// type, clears it, fills it from the variable arguments and passes it to elfcore_write_note.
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
  // The two bytes pass through int16_t, so the signal is taken as signed: 0xffff would become -1,
  // not 65535.
  core->failing_signal = static_cast<int16_t>(desc.field(status->pr_cursig));
  core->lwpid = static_cast<int>(desc.field(status->pr_pid));
  // The .reg section is described by size and file position: pr_reg lies 72 bytes into the record,
  // so a descriptor at 0x200 puts it at 0x248.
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
  // Just one blank goes, so "ls -l " becomes "ls -l". The test of n keeps an empty command line
  // from being indexed at -1.
  if (n > 0 && core->command[n - 1] == ' ')
    core->command[n - 1] = '\0';
  return true;
}

char *elf32_arm_nabi_write_core_note(oxl *abfd, char *buf, int *bufsiz, int note_type, ...)
{
  va_list ap;
  va_start(ap, note_type);
  char *ret;
  switch (note_type) {
  case NT_PRPSINFO: {
    arm_external_psinfo data;
    memset(&data, 0, sizeof data);
    const char *fname = va_arg(ap, const char *);
    const char *psargs = va_arg(ap, const char *);
    // A name of 16 bytes or more fills the field with no terminator, which is why the reader
    // bounds its copy by the field's size.
    strncpy(reinterpret_cast<char *>(data.pr_fname), fname != nullptr ? fname : "", sizeof data.pr_fname);
    strncpy(reinterpret_cast<char *>(data.pr_psargs), psargs != nullptr ? psargs : "", sizeof data.pr_psargs);
    ret = elfcore_write_note(abfd, buf, bufsiz, "CORE", note_type, &data, sizeof data);
    break;
  }
  case NT_PRSTATUS: {
    arm_external_prstatus data;
    memset(&data, 0, sizeof data);
    // The caller must pass a long, an int and a pointer in just this order and with these types,
    // since va_arg checks neither.
    const long pid = va_arg(ap, long);
    const int cursig = va_arg(ap, int);
    const void *greg = va_arg(ap, const void *);
    oxl_contents out = oxl_contents_of(abfd, &data, sizeof data);
    out.put(offsetof(arm_external_prstatus, pr_cursig), 2, static_cast<uint64_t>(cursig));
    out.put(offsetof(arm_external_prstatus, pr_pid), 4, static_cast<uint64_t>(pid));
    // The 72 bytes are copied unswapped, so the caller supplies the registers already in the
    // file's byte order.
    if (greg != nullptr)
      memcpy(data.pr_reg, greg, sizeof data.pr_reg);
    ret = elfcore_write_note(abfd, buf, bufsiz, "CORE", note_type, &data, sizeof data);
    break;
  }
  default:
    // No note of this kind; the buffer stays the caller's.
    oxl_set_error(oxl_error_invalid_operation);
    ret = nullptr;
    break;
  }
  // Each case leaves by break, not return, so that va_end runs on every path.
  va_end(ap);
  return ret;
}
