// TEMPORARY stand-in (see ../README).
#ifndef INTERIM_LIBSUPPORT_H
#define INTERIM_LIBSUPPORT_H

#include <cstdio>

// Opens stdio streams, or switches the standard ones, to locking by the caller.
void unlock_std_streams();
FILE *fopen_unlocked(const char *path, const char *mode);
FILE *fdopen_unlocked(int fd, const char *mode);

#endif
