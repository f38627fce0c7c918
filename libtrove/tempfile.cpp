// Temporary directory choice and unique temporary files.
#include <trove/libtrove.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Null until choose_tmpdir first runs, then a heap string kept for the rest of the process;
// callers get this pointer itself and must not free it.
char *memoized_tmpdir = nullptr;

bool usable_dir(const char *dir)
{
  return dir && access(dir, R_OK | W_OK | X_OK) == 0;
}

}  // namespace

const char *choose_tmpdir()
{
  if (memoized_tmpdir)
    return memoized_tmpdir;
  const char *candidates[] = {getenv("TMPDIR"), getenv("TMP"), getenv("TEMP"), "/tmp", "/var/tmp", "/usr/tmp", "/tmp"};
  const char *dir = ".";
  for (const char *c : candidates) {
    if (usable_dir(c)) {
      dir = c;
      break;
    }
  }
  size_t len = strlen(dir);
  // Room for the slash and the NUL: "/tmp" becomes "/tmp/" in 6 bytes.
  memoized_tmpdir = static_cast<char *>(xmalloc(len + 2));
  memcpy(memoized_tmpdir, dir, len);
  memoized_tmpdir[len] = '/';
  memoized_tmpdir[len + 1] = '\0';
  return memoized_tmpdir;
}

char *try_make_temp_file(const char *prefix, const char *suffix)
{
  const char *dir = choose_tmpdir();
  if (!prefix)
    prefix = "cc";
  if (!suffix)
    suffix = "";
  size_t dlen = strlen(dir), plen = strlen(prefix), slen = strlen(suffix);
  char *name = static_cast<char *>(xmalloc(dlen + plen + 6 + slen + 1));
  memcpy(name, dir, dlen);
  memcpy(name + dlen, prefix, plen);
  memcpy(name + dlen + plen, "XXXXXX", 6);
  memcpy(name + dlen + plen + 6, suffix, slen + 1);
  // mkstemps replaces the six X's just before the slen bytes of suffix and creates the file, so
  // the name is already taken when it is returned.
  int fd = mkstemps(name, static_cast<int>(slen));
  if (fd == -1 || close(fd) != 0) {
    // unlink and free may change errno, which make_temp_file_with_prefix reads for the reason of
    // the failure.
    int err = errno;
    if (fd != -1)
      unlink(name);
    free(name);
    errno = err;
    return nullptr;
  }
  return name;
}

char *make_temp_file_with_prefix(const char *prefix, const char *suffix)
{
  char *name = try_make_temp_file(prefix, suffix);
  if (!name) {
    int err = errno;
    fprintf(stderr, "Cannot create temporary file in %s: %s\n", choose_tmpdir(), strerror(err));
    abort();
  }
  return name;
}

char *make_temp_file(const char *suffix)
{
  // The null prefix becomes "cc" in try_make_temp_file.
  return make_temp_file_with_prefix(nullptr, suffix);
}
