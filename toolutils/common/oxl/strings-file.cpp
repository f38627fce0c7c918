// One file of the strings program: a stat test, the data sections of an
// object when asked for, else every byte of the file.
#include "strings-file.h"

#include "toolcomm.h"

#include <oxl.h>
#include <trove/libtrove.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool (*strings_close_object)(oxl *abfd) = oxl_close;

namespace {

void to_stdout(void *, const char *data, size_t size)
{
  std::fwrite(data, 1, size, stdout);
}

// A failed open, read or close: the program name, then the system's
// message for the file.
void report_file_error(const char *file)
{
  const int err = errno;
  stdout_flush();
  std::fprintf(stderr, "%s: ", program_name);
  errno = err;
  std::perror(file);
}

strings_settings settings_for(const char *file, const strings_file_options &options)
{
  strings_settings s = options.scan;
  s.filename = options.print_filenames ? file : nullptr;
  return s;
}

// What the data-section pass did: whether any section was scanned, and
// whether something failed on the way (a section read or the close).
struct object_scan {
  bool scanned = false;
  bool failed = false;
};

// The loaded sections with contents of an object, each scanned as a buffer
// that begins at the section's place in the file.
object_scan scan_object_sections(const char *file, const strings_file_options &options)
{
  object_scan result;
  oxl *abfd = oxl_openr(file, options.target);
  if (abfd == nullptr)
    return result;

  if (oxl_check_format(abfd, OXL_FORMAT_OBJECT)) {
    strings_scanner scanner(settings_for(file, options), to_stdout, nullptr);
    constexpr flagword wanted = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS;
    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
      if ((sec->flags & wanted) != wanted || sec->size == 0)
        continue;
      oxl_byte *buf = nullptr;
      if (!oxl_malloc_and_get_section(abfd, sec, &buf)) {
        non_fatal("%s: Reading section %s failed: %s", file, sec->name, oxl_errmsg(oxl_get_error()));
        std::free(buf);
        result.failed = true;
        continue;
      }
      // The buffer holds what the library read: the raw size when that
      // is set, else the size.
      oxl_size_type len = sec->size;
      if (oxl_section_rawsize(sec) != 0 && oxl_section_rawsize(sec) < len)
        len = oxl_section_rawsize(sec);
      scanner.begin(static_cast<uint64_t>(sec->filepos));
      if (buf != nullptr)
        scanner.feed(buf, len);
      scanner.finish();
      std::free(buf);
      result.scanned = true;
    }
  }

  if (!strings_close_object(abfd)) {
    oxl_nonfatal(file);
    result.failed = true;
  }
  return result;
}

bool scan_whole_file(const char *file, const strings_file_options &options)
{
  FILE *stream = std::fopen(file, "rb");
  if (stream == nullptr) {
    report_file_error(file);
    return false;
  }
  bool ok = strings_scan_stream(stream, file, options);
  if (std::fclose(stream) != 0) {
    report_file_error(file);
    ok = false;
  }
  return ok;
}

// Ends the scan after a read error, with the error reported.
void read_failed(strings_scanner &scanner, const char *name, int err)
{
  scanner.finish();
  errno = err;
  report_file_error(name);
}

}  // namespace

bool strings_scan_stream(FILE *stream, const char *name, const strings_file_options &options)
{
  const int fd = fileno(stream);
  const strings_settings settings = settings_for(name, options);
  strings_scanner scanner(settings, to_stdout, nullptr);
  scanner.begin(0);
  // Straight reads of the descriptor: a pipe or terminal hands over what it
  // has at once, and a read error is told apart from the end.
  static unsigned char buf[1 << 18];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      read_failed(scanner, name, errno);
      return false;
    }
    if (got == 0) {
      scanner.finish();
      return true;
    }
    scanner.feed(buf, static_cast<size_t>(got));
  }
}

bool strings_scan_file(const char *file, const strings_file_options &options)
{
  struct stat st;
  if (stat(file, &st) < 0) {
    if (errno == ENOENT)
      non_fatal("'%s': No such file", file);
    else
      non_fatal("Warning: could not locate '%s'.  reason: %s", file, std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    non_fatal("Warning: '%s' is a directory", file);
    return false;
  }

  // Only an ordinary file is offered to the object reader: reading a pipe
  // or device twice would lose what the recogniser took.
  // A reported failure fails the file.  Once sections were scanned, their
  // strings are not printed a second time from the whole file, even when
  // closing the object failed.
  if (options.datasection_only && S_ISREG(st.st_mode)) {
    const object_scan sections = scan_object_sections(file, options);
    if (sections.scanned)
      return !sections.failed;
    if (sections.failed) {
      scan_whole_file(file, options);
      return false;
    }
  }
  return scan_whole_file(file, options);
}
