// The notes of a core file, appended to a growing heap buffer that the
// caller stores as the contents of a note section of a core output.
//
// A note is
//   namesz(4) descsz(4) type(4) owner NUL (padded to 4) descriptor (padded to 4)
// with the three words in the handle's header byte order.  The process
// information comes in four forms (32- or 64-bit, 16- or 32-bit ids), the
// back end's flags choose; the process status and the ARM forms of both
// are written by the back end's write_core_note hook.
//
// On failure every writer returns null.  The process-information and
// process-status writers then have freed the caller's buffer; every other
// writer leaves it to the caller as it was (size too), so that a caller
// can still write out what it has.

#include "elf-write.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// The four forms of the Linux process information: 32- or 64-bit, with
// 16- or 32-bit user and group ids.
template <size_t Id>
struct linux_prpsinfo32_form {
  unsigned char pr_state[1];
  unsigned char pr_sname[1];
  unsigned char pr_zomb[1];
  unsigned char pr_nice[1];
  unsigned char pr_flag[4];
  unsigned char pr_uid[Id];
  unsigned char pr_gid[Id];
  unsigned char pr_pid[4];
  unsigned char pr_ppid[4];
  unsigned char pr_pgrp[4];
  unsigned char pr_sid[4];
  unsigned char pr_fname[16];
  unsigned char pr_psargs[80];
};
template <size_t Id>
struct linux_prpsinfo64_form {
  unsigned char pr_state[1];
  unsigned char pr_sname[1];
  unsigned char pr_zomb[1];
  unsigned char pr_nice[1];
  unsigned char pad[4];
  unsigned char pr_flag[8];
  unsigned char pr_uid[Id];
  unsigned char pr_gid[Id];
  unsigned char pr_pid[4];
  unsigned char pr_ppid[4];
  unsigned char pr_pgrp[4];
  unsigned char pr_sid[4];
  unsigned char pr_fname[16];
  unsigned char pr_psargs[80];
};
using linux_prpsinfo32_ugid16 = linux_prpsinfo32_form<2>;
using linux_prpsinfo32_ugid32 = linux_prpsinfo32_form<4>;
using linux_prpsinfo64_ugid16 = linux_prpsinfo64_form<2>;
using linux_prpsinfo64_ugid32 = linux_prpsinfo64_form<4>;
static_assert(sizeof(linux_prpsinfo32_ugid16) == 124 && sizeof(linux_prpsinfo32_ugid32) == 128 &&
              sizeof(linux_prpsinfo64_ugid16) == 132 && sizeof(linux_prpsinfo64_ugid32) == 136);
static_assert(offsetof(linux_prpsinfo32_ugid16, pr_fname) == 28 && offsetof(linux_prpsinfo32_ugid32, pr_fname) == 32 &&
              offsetof(linux_prpsinfo64_ugid16, pr_fname) == 36 && offsetof(linux_prpsinfo64_ugid32, pr_fname) == 40);

template <class Form>
char *write_linux_prpsinfo(oxl *abfd, char *buf, int *bufsiz, const elf_internal_linux_prpsinfo *from)
{
  Form data;
  memset(&data, 0, sizeof data);
  oxl_contents out = oxl_contents_of(abfd, &data, sizeof data);
  auto put = [&](const unsigned char *field, size_t width, uint64_t value) {
    out.put(static_cast<oxl_size_type>(field - reinterpret_cast<const unsigned char *>(&data)),
            static_cast<unsigned int>(width), value);
  };
  data.pr_state[0] = static_cast<unsigned char>(from->pr_state);
  data.pr_sname[0] = static_cast<unsigned char>(from->pr_sname);
  data.pr_zomb[0] = static_cast<unsigned char>(from->pr_zomb);
  data.pr_nice[0] = static_cast<unsigned char>(from->pr_nice);
  put(data.pr_flag, sizeof data.pr_flag, from->pr_flag);
  put(data.pr_uid, sizeof data.pr_uid, from->pr_uid);
  put(data.pr_gid, sizeof data.pr_gid, from->pr_gid);
  put(data.pr_pid, 4, static_cast<uint32_t>(from->pr_pid));
  put(data.pr_ppid, 4, static_cast<uint32_t>(from->pr_ppid));
  put(data.pr_pgrp, 4, static_cast<uint32_t>(from->pr_pgrp));
  put(data.pr_sid, 4, static_cast<uint32_t>(from->pr_sid));
  strncpy(reinterpret_cast<char *>(data.pr_fname), from->pr_fname, sizeof data.pr_fname);
  strncpy(reinterpret_cast<char *>(data.pr_psargs), from->pr_psargs, sizeof data.pr_psargs);
  return elfcore_write_note(abfd, buf, bufsiz, "CORE", NT_PRPSINFO, &data, sizeof data);
}

}  // namespace

char *elfcore_write_note(oxl *abfd, char *buf, int *bufsiz, const char *name, int type, const void *input, int size)
{
  const size_t namesz = name != nullptr ? strlen(name) + 1 : 0;
  const size_t newspace = 12 + ((namesz + 3) & ~size_t{3}) + ((static_cast<size_t>(size) + 3) & ~size_t{3});
  if (size < 0 || *bufsiz < 0 || namesz > INT_MAX || newspace > static_cast<size_t>(INT_MAX - *bufsiz)) {
    oxl_set_error(oxl_error_bad_value);
    return nullptr;
  }
  auto *grown = static_cast<char *>(realloc(buf, static_cast<size_t>(*bufsiz) + newspace));
  if (grown == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  char *dest = grown + *bufsiz;
  *bufsiz += static_cast<int>(newspace);
  memset(dest, 0, newspace);
  abfd->target->header_put_32(namesz, dest);
  abfd->target->header_put_32(static_cast<uint64_t>(size), dest + 4);
  abfd->target->header_put_32(static_cast<uint32_t>(type), dest + 8);
  dest += 12;
  if (name != nullptr) {
    memcpy(dest, name, namesz);
    dest += (namesz + 3) & ~size_t{3};
  }
  if (size != 0)
    memcpy(dest, input, static_cast<size_t>(size));
  return grown;
}

namespace {

// The back end's note, or null with the caller's buffer freed (the hook
// leaves it when it fails).
template <typename... Args>
char *write_backend_note(oxl *abfd, char *buf, int *bufsiz, int type, Args... args)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  char *ret = nullptr;
  if (bed->write_core_note != nullptr)
    ret = bed->write_core_note(abfd, buf, bufsiz, type, args...);
  else
    oxl_set_error(oxl_error_invalid_operation);
  if (ret == nullptr)
    free(buf);
  return ret;
}

}  // namespace

char *elfcore_write_prpsinfo(oxl *abfd, char *buf, int *bufsiz, const char *fname, const char *psargs)
{
  return write_backend_note(abfd, buf, bufsiz, NT_PRPSINFO, fname, psargs);
}

char *elfcore_write_prstatus(oxl *abfd, char *buf, int *bufsiz, long pid, int cursig, const void *gregs)
{
  return write_backend_note(abfd, buf, bufsiz, NT_PRSTATUS, pid, cursig, gregs);
}

char *elfcore_write_linux_prpsinfo32(oxl *abfd, char *buf, int *bufsiz, const elf_internal_linux_prpsinfo *prpsinfo)
{
  if (get_elf_backend_data(abfd)->linux_prpsinfo32_ugid16)
    return write_linux_prpsinfo<linux_prpsinfo32_ugid16>(abfd, buf, bufsiz, prpsinfo);
  return write_linux_prpsinfo<linux_prpsinfo32_ugid32>(abfd, buf, bufsiz, prpsinfo);
}

char *elfcore_write_linux_prpsinfo64(oxl *abfd, char *buf, int *bufsiz, const elf_internal_linux_prpsinfo *prpsinfo)
{
  if (get_elf_backend_data(abfd)->linux_prpsinfo64_ugid16)
    return write_linux_prpsinfo<linux_prpsinfo64_ugid16>(abfd, buf, bufsiz, prpsinfo);
  return write_linux_prpsinfo<linux_prpsinfo64_ugid32>(abfd, buf, bufsiz, prpsinfo);
}

namespace {

const char *xstate_owner(oxl *abfd)
{
  return get_elf_backend_data(abfd)->elf_osabi == static_cast<int>(ELFOSABI_FREEBSD) ? "FreeBSD" : "LINUX";
}

}  // namespace

#define ELFCORE_DEFINE_WRITER(section, what, owner, type)                                          \
  char *elfcore_write_##what(oxl *abfd, char *buf, int *bufsiz, const void *data, int size)        \
  {                                                                                                \
    const char *name = (owner) != nullptr ? static_cast<const char *>(owner) : xstate_owner(abfd); \
    return elfcore_write_note(abfd, buf, bufsiz, name, static_cast<int>(type), data, size);        \
  }
ELFCORE_REGISTER_NOTES(ELFCORE_DEFINE_WRITER)
#undef ELFCORE_DEFINE_WRITER

char *elfcore_write_register_note(oxl *abfd, char *buf, int *bufsiz, const char *section, const void *data, int size)
{
#define ELFCORE_TRY_WRITER(name, what, owner, type) \
  if (strcmp(section, name) == 0)                   \
    return elfcore_write_##what(abfd, buf, bufsiz, data, size);
  ELFCORE_REGISTER_NOTES(ELFCORE_TRY_WRITER)
#undef ELFCORE_TRY_WRITER
  // No note of that name (".reg" is the process status's).
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}
