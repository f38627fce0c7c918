// File-name helpers: base names, canonical paths, the current directory,
// comparison and hashing, relocation of configured directories and
// removal of ordinary files.
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- Base names -------------------------------------------------------------

const char *unix_lbasename(const char *path)
{
  const char *base = path;
  for (const char *p = path; *p; p++)
    if (*p == '/')
      base = p + 1;
  return base;
}

const char *lbasename(const char *path)
{
  return unix_lbasename(path);
}

const char *dos_lbasename(const char *path)
{
  if (ISALPHA(path[0]) && path[1] == ':')
    path += 2;
  const char *base = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\')
      base = p + 1;
  return base;
}

// ---- Canonical paths and the current directory ------------------------------

char *lrealpath(const char *path)
{
  char buf[4096];
  const char *resolved = realpath(path, buf) ? buf : path;
  return strdup(resolved);
}

namespace {

// Assumes that the program does not change its directory after the first
// call.
char *pwd_memo = nullptr;
int pwd_errno = 0;

}  // namespace

char *getpwd()
{
  if (pwd_memo)
    return pwd_memo;
  errno = pwd_errno;
  if (pwd_errno)
    return nullptr;

  // $PWD keeps the user's spelling (symbolic links) when it is current.
  char *env = getenv("PWD");
  struct stat env_st, dot_st;
  if (env && env[0] == '/' && stat(env, &env_st) == 0 && stat(".", &dot_st) == 0 && env_st.st_ino == dot_st.st_ino &&
      env_st.st_dev == dot_st.st_dev) {
    pwd_memo = env;
    return pwd_memo;
  }

  size_t size = 4097;
  for (;;) {
    char *buf = static_cast<char *>(xmalloc(size));
    if (getcwd(buf, size)) {
      pwd_memo = buf;
      return pwd_memo;
    }
    int err = errno;
    free(buf);
    if (err != ERANGE) {
      pwd_errno = err;
      errno = err;
      return nullptr;
    }
    size *= 2;
  }
}

// ---- Comparison and hashing -------------------------------------------------

int filename_cmp(const char *a, const char *b)
{
  return strcmp(a, b);
}

int filename_ncmp(const char *a, const char *b, size_t n)
{
  return strncmp(a, b, n);
}

int filename_eq(const void *a, const void *b)
{
  return filename_cmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

int canonical_filename_eq(const char *a, const char *b)
{
  char *ra = lrealpath(a);
  char *rb = lrealpath(b);
  int eq = filename_eq(ra ? ra : a, rb ? rb : b);
  free(ra);
  free(rb);
  return eq;
}

unsigned int filename_hash(const void *name)
{
  unsigned int hash = 0;
  for (const unsigned char *s = static_cast<const unsigned char *>(name); *s; s++) {
    int c = *s == '\\' ? '/' : *s;
    hash = hash * 67 + static_cast<unsigned int>(TOLOWER(c)) - 113;
  }
  return hash;
}

// ---- Relocation of configured directories -----------------------------------

namespace {

// Each piece runs up to and including a run of '/'; the text after the
// last run, when not empty, is a last piece.  "/usr//bin/prog" gives "/",
// "usr//", "bin/" and "prog".
std::vector<std::string> split_directories(std::string_view path)
{
  std::vector<std::string> pieces;
  size_t start = 0, i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      while (i < path.size() && path[i] == '/')
        i++;
      pieces.emplace_back(path.substr(start, i - start));
      start = i;
    } else {
      i++;
    }
  }
  if (start < path.size())
    pieces.emplace_back(path.substr(start));
  return pieces;
}

bool is_executable_file(const std::string &path)
{
  struct stat st;
  return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name without a slash is looked up on PATH; the name itself when it is
// not found there.
std::string locate_program(const char *progname)
{
  std::string name = progname;
  const char *path = getenv("PATH");
  if (name.find('/') != std::string::npos || !path)
    return name;
  std::string_view rest = path;
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    std::string candidate = entry.empty() ? std::string("./") : std::string(entry);
    if (candidate.back() != '/')
      candidate += '/';
    candidate += name;
    if (is_executable_file(candidate))
      return candidate;
    if (colon == std::string_view::npos)
      return name;
    rest.remove_prefix(colon + 1);
  }
}

char *relative_prefix(const char *progname, const char *bin_prefix, const char *prefix, bool resolve_links)
{
  if (!progname || !bin_prefix || !prefix)
    return nullptr;
  // Allocation failures come back as a null result, not as an exception.
  try {
    std::string full = locate_program(progname);
    if (resolve_links) {
      char *real = lrealpath(full.c_str());
      if (!real)
        return nullptr;
      full = real;
      free(real);
    }

    std::vector<std::string> prog_dirs = split_directories(full);
    std::vector<std::string> bin_dirs = split_directories(bin_prefix);
    std::vector<std::string> prefix_dirs = split_directories(prefix);
    // The last piece is the program's own name.
    long prog_num = static_cast<long>(prog_dirs.size()) - 1;
    size_t bin_num = bin_dirs.size();
    if (prog_num <= 0)
      return nullptr;
    if (static_cast<size_t>(prog_num) == bin_num && std::equal(bin_dirs.begin(), bin_dirs.end(), prog_dirs.begin()))
      return nullptr;

    size_t common = 0;
    size_t limit = std::min(bin_num, prefix_dirs.size());
    while (common < limit && bin_dirs[common] == prefix_dirs[common])
      common++;
    if (common == 0)
      return nullptr;

    std::string result;
    for (long i = 0; i < prog_num; i++)
      result += prog_dirs[static_cast<size_t>(i)];
    for (size_t i = common; i < bin_num; i++)
      result += "../";
    for (size_t i = common; i < prefix_dirs.size(); i++)
      result += prefix_dirs[i];

    char *out = static_cast<char *>(malloc(result.size() + 1));
    if (out)
      memcpy(out, result.c_str(), result.size() + 1);
    return out;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace

char *make_relative_prefix(const char *progname, const char *bin_prefix, const char *prefix)
{
  return relative_prefix(progname, bin_prefix, prefix, true);
}

char *make_relative_prefix_ignore_links(const char *progname, const char *bin_prefix, const char *prefix)
{
  return relative_prefix(progname, bin_prefix, prefix, false);
}

// ---- Removal ----------------------------------------------------------------

int unlink_if_ordinary(const char *path)
{
  struct stat st;
  if (lstat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    return 1;
  return unlink(path);
}
