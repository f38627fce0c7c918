// Opening files found through names inside an input: never blocking in the
// open, and only regular files handed over.
#include <trove/libtrove.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 0 for a regular file, else the error that refuses it.
int refusal(mode_t mode)
{
  if (S_ISREG(mode))
    return 0;
  return S_ISDIR(mode) ? EISDIR : EINVAL;
}

}  // namespace

int open_found_file(const char *path, int flags)
{
  const bool create = flags == (O_WRONLY | O_CREAT | O_TRUNC);
  if (flags != O_RDONLY && flags != O_RDWR && !create) {
    errno = EINVAL;
    return -1;
  }
  // Refused before the open where it can be: opening a device may do
  // something (rewind a tape, hang up a line).
  struct stat st;
  if (stat(path, &st) == 0) {
    if (int err = refusal(st.st_mode)) {
      errno = err;
      return -1;
    }
  } else if (!create || errno != ENOENT) {
    return -1;
  }
  // The name may have been pointed elsewhere since: the open does not
  // wait for a FIFO's other end, and the file it gives is checked again.
  int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0)
    return -1;
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else
    err = refusal(st.st_mode);
  if (err == 0) {
    int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1)
      err = errno;
  }
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

FILE *fopen_found_file(const char *path, const char *mode)
{
  int flags;
  if (std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0) {
    flags = O_RDONLY;
  } else if (std::strcmp(mode, "r+") == 0 || std::strcmp(mode, "r+b") == 0 || std::strcmp(mode, "rb+") == 0) {
    flags = O_RDWR;
  } else if (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "wb") == 0) {
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  } else {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open_found_file(path, flags);
  if (fd < 0)
    return nullptr;
  FILE *f = fdopen(fd, mode);
  if (!f) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}
