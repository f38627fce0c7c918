// Reporting, file tests and temporary names shared by the binary utilities.
#include "toolcomm.h"

#include <trove/libtrove.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Uses up args, so the caller, which pairs va_start with va_end, must not read them again
// afterwards.
void report(const char *format, va_list args)
{
  // Output already printed goes out first, so the message follows it when both streams share a
  // destination.
  stdout_flush();
  std::fprintf(stderr, "%s: ", program_name);
  std::vfprintf(stderr, format, args);
  std::putc('\n', stderr);
}

void non_fatal(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  report(format, args);
  va_end(args);
}

void fatal(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  report(format, args);
  va_end(args);
  xexit(1);
}

// The names stay the caller's; a null array prints just the heading.
void list_matching_formats(char **names)
{
  stdout_flush();
  std::fprintf(stderr, "%s: Matching formats:", program_name);
  for (char **p = names; p && *p; p++)
    std::fprintf(stderr, " %s", *p);
  std::fputc('\n', stderr);
}

// Gives -1, after a warning, for anything but a regular file of non-negative size. An empty file
// gives 0, so callers must not take 0 for failure.
off_t file_status_size(const char *file_name, const struct stat &st)
{
  if (S_ISDIR(st.st_mode)) {
    non_fatal("Warning: '%s' is a directory", file_name);
  } else if (!S_ISREG(st.st_mode)) {
    non_fatal("Warning: '%s' is not an ordinary file", file_name);
  } else if (st.st_size < 0) {
    non_fatal("Warning: '%s' has negative size, probably it is too large", file_name);
  } else {
    return st.st_size;
  }
  return -1;
}

off_t get_file_size(const char *file_name)
{
  // A null name gives -1 without a message.
  if (!file_name)
    return -1;
  struct stat st;
  if (stat(file_name, &st) < 0) {
    if (errno == ENOENT)
      non_fatal("'%s': No such file", file_name);
    else
      non_fatal("Warning: could not locate '%s'.  reason: %s", file_name, std::strerror(errno));
    return -1;
  }
  return file_status_size(file_name, st);
}

// A member path that stays below the directory it is extracted into.
bool is_valid_archive_path(const char *path)
{
  if (path[0] == '/')
    return false;
  for (const char *p = path; *p;) {
    while (*p == '/')
      p++;
    const char *start = p;
    while (*p && *p != '/')
      p++;
    // Whole components are compared: "a/../b" is refused, while "a/..b" and "..." pass.
    if (p - start == 2 && start[0] == '.' && start[1] == '.')
      return false;
  }
  return true;
}

// "dir/a.o" gives "dir/stXXXXXX" and "a.o" gives "stXXXXXX". The copy is allocated and writable
// because mkstemp and mkdtemp overwrite the X characters in place.
char *template_in_dir(const char *path)
{
  static const char name[] = "stXXXXXX";
  const char *slash = std::strrchr(path, '/');
  std::string t = slash ? std::string(path, static_cast<size_t>(slash - path)) + "/" + name : name;
  return xstrdup(t.c_str());
}

// A new empty file beside the named one (same directory, so that a rename
// onto it stays on one file system).
char *make_tempname(const char *filename)
{
  char *tmpname = template_in_dir(filename);
  int fd = mkstemp(tmpname);
  if (fd == -1) {
    std::free(tmpname);
    return nullptr;
  }
  // The file stays in existence and holds the name; the caller gets just the string, which it must
  // free.
  close(fd);
  return tmpname;
}

// Like make_tempname, but creates a directory; null means it could not be made, and otherwise the
// caller frees the name.
char *make_tempdir(const char *filename)
{
  char *tmpname = template_in_dir(filename);
  if (!mkdtemp(tmpname)) {
    std::free(tmpname);
    return nullptr;
  }
  return tmpname;
}
