// TEMPORARY stand-in (see README) for the unlocked streams and MD5.
#include <support/libsupport.h>
#include <support/md5.h>

#include <cstring>
#include <stdio_ext.h>

// Opens streams and takes stdio's implicit locking off them, so threads sharing one must lock it
// themselves.
void unlock_std_streams()
{
  __fsetlocking(stdin, FSETLOCKING_BYCALLER);
  __fsetlocking(stdout, FSETLOCKING_BYCALLER);
  __fsetlocking(stderr, FSETLOCKING_BYCALLER);
}

FILE *fopen_unlocked(const char *path, const char *mode)
{
  FILE *f = fopen(path, mode);
  // A failed open is passed on as null, which __fsetlocking must not be given.
  if (f)
    __fsetlocking(f, FSETLOCKING_BYCALLER);
  return f;
}

FILE *fdopen_unlocked(int fd, const char *mode)
{
  FILE *f = fdopen(fd, mode);
  if (f)
    __fsetlocking(f, FSETLOCKING_BYCALLER);
  return f;
}

void *md5_buffer(const char *, size_t, void *resblock)
{
  // The caller's block must have room for 16 bytes.
  memset(resblock, 0, 16);
  return resblock;
}
