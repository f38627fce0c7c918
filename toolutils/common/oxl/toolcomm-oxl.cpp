// The shared helpers that speak to the object-file library: its error
// reports, the default target, the lists and the table of targets and
// architectures, archive member names and lines, and address parsing.
#include "toolcomm.h"

#include <oxl.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

void oxl_nonfatal(const char *name)
{
  // Fetched before the flush, which does I/O and could disturb the library's current error.
  const char *msg = oxl_errmsg(oxl_get_error());
  // Output already buffered goes out first, so the report follows it when both streams share a
  // destination.
  stdout_flush();
  if (name)
    std::fprintf(stderr, "%s: %s: %s\n", program_name, name, msg);
  else
    std::fprintf(stderr, "%s: %s\n", program_name, msg);
}

void oxl_fatal(const char *name)
{
  oxl_nonfatal(name);
  xexit(1);
}

// The report reads program:file[section]: detail: library error. The section part needs both abfd
// and a section with a name, and the detail needs a format. With no filename the name comes from
// abfd, and with neither it is left blank.
void oxl_nonfatal_message(const char *filename, const oxl *abfd, const asection *section, const char *format, ...)
{
  // Taken first: nothing below may change it.
  const char *msg = oxl_errmsg(oxl_get_error());
  stdout_flush();
  std::fprintf(stderr, "%s", program_name);
  if (abfd && !filename)
    filename = oxl_get_archive_filename(abfd);
  if (!filename)
    filename = "";
  if (abfd && section && section->name)
    std::fprintf(stderr, ":%s[%s]", filename, section->name);
  else
    std::fprintf(stderr, ":%s", filename);
  if (format) {
    va_list args;
    va_start(args, format);
    std::fputs(": ", stderr);
    std::vfprintf(stderr, format, args);
    va_end(args);
  }
  std::fprintf(stderr, ": %s\n", msg);
}

void set_default_oxl_target()
{
  if (!oxl_set_default_target(KORVEL_TARGET_TRIPLE))
    fatal("can't set OXL default target to `%s': %s", KORVEL_TARGET_TRIPLE, oxl_errmsg(oxl_get_error()));
}

namespace {

// Takes ownership of the array but not of the strings in it: only the array is freed. A null array
// prints just the heading.
void list_names(const char *name, FILE *f, const char *what, const char **names)
{
  if (name)
    std::fprintf(f, "%s: supported %s:", name, what);
  else
    std::fprintf(f, "Supported %s:", what);
  for (const char **p = names; p && *p; p++)
    std::fprintf(f, " %s", *p);
  std::fputc('\n', f);
  std::free(names);
}

}  // namespace

void list_supported_targets(const char *name, FILE *f)
{
  list_names(name, f, "targets", oxl_target_list());
}

void list_supported_architectures(const char *name, FILE *f)
{
  list_names(name, f, "architectures", oxl_arch_list());
}

namespace {

const char *endian_string(oxl_endian e)
{
  switch (e) {
  case OXL_ENDIAN_BIG:
    return "big endian";
  case OXL_ENDIAN_LITTLE:
    return "little endian";
  default:
    return "endianness unknown";
  }
}

const char *arch_name(int arch)
{
  return oxl_printable_arch_mach(static_cast<oxl_architecture>(arch), 0);
}

}  // namespace

// Called once per target by display_info's iteration. It prints the target's own lines at once and
// records a row for the tables printed later. The error flag is never cleared here, so after one
// failure each later call returns nonzero too.
int do_display_target(const oxl_target *target, display_target *arg)
{
  if (arg->count == arg->alloc) {
    // An empty table gets 128 entries; a full one of 128 grows to 2 * 129 = 258.
    size_t alloc = std::max<size_t>(2 * (arg->count + 1), 128);
    arg->info = static_cast<display_target_entry *>(xrealloc(arg->info, alloc * sizeof *arg->info));
    // Architecture flags are only ever set to 1, so new entries must start as zero.
    std::memset(arg->info + arg->alloc, 0, (alloc - arg->alloc) * sizeof *arg->info);
    arg->alloc = alloc;
  }
  display_target_entry &entry = arg->info[arg->count++];
  entry.name = target->target_name;

  std::printf("%s\n (header %s, data %s)\n", target->target_name, endian_string(target->header_byteorder),
              endian_string(target->byteorder));

  // Opened for writing on the scratch file, so the target itself can be asked which architectures
  // it accepts.
  oxl *abfd = oxl_openw(arg->filename, target->target_name);
  if (!abfd) {
    oxl_nonfatal(arg->filename);
    arg->error = 1;
    return arg->error;
  }
  if (oxl_set_format(abfd, OXL_FORMAT_OBJECT)) {
    for (int a = display_first_arch; a <= display_last_arch; a++)
      if (abfd->target->set_arch_mach && abfd->target->set_arch_mach(abfd, static_cast<oxl_architecture>(a), 0)) {
        std::printf("  %s\n", arch_name(a));
        entry.arch[a - display_first_arch] = 1;
      }
  } else if (oxl_get_error() != oxl_error_invalid_operation) {
    oxl_nonfatal(target->target_name);
    arg->error = 1;
  }
  oxl_close_all_done(abfd);
  return arg->error;
}

int display_info()
{
  std::printf("OXL header file version %s\n", KORVEL_VERSION_TEXT);

  display_target arg{};
  // The scratch file is needed only while the targets are iterated.
  arg.filename = make_temp_file(nullptr);
  oxl_iterate_over_targets(
      [](const oxl_target *t, void *data) { return do_display_target(t, static_cast<display_target *>(data)); }, &arg);
  unlink(arg.filename);
  std::free(arg.filename);
  // The tables are left out after a failure, though the per-target lines have already been
  // printed.
  if (arg.error) {
    std::free(arg.info);
    return 1;
  }

  int width = 0;
  for (int a = display_first_arch; a <= display_last_arch; a++)
    width = std::max(width, static_cast<int>(std::strlen(arch_name(a))));
  int columns = 0;
  if (const char *c = std::getenv("COLUMNS"))
    columns = std::atoi(c);
  // Covers both an unset COLUMNS and one that atoi reads as 0.
  if (columns == 0)
    columns = 80;

  for (size_t t = 0; t < arg.count;) {
    // As many targets as fit beside the architecture column; a name too
    // wide for any group stands alone.
    size_t first = t;
    // With 80 columns and width 10 the budget is 69. Names of 10 characters cost 11 each, so six
    // fit and the seventh takes the budget from 3 to -8.
    long budget = columns - width - 1;
    while (t < arg.count) {
      budget -= static_cast<long>(std::strlen(arg.info[t].name)) + 1;
      if (budget < 0)
        break;
      t++;
    }
    // Guarantees progress; otherwise an overlong name would loop forever.
    if (t == first)
      t++;

    std::printf("\n%*s", width + 1, "");
    for (size_t i = first; i < t; i++)
      std::printf("%s ", arg.info[i].name);
    std::putchar('\n');
    for (int a = display_first_arch; a <= display_last_arch; a++) {
      const char *name = arch_name(a);
      if (std::strcmp(name, "UNKNOWN!") == 0)
        continue;
      std::printf("%*s ", width, name);
      // Each cell is as wide as the target's name, filled with the name or with dashes, which
      // keeps it under its heading.
      for (size_t i = first; i < t; i++) {
        const char *target = arg.info[i].name;
        if (arg.info[i].arch[a - display_first_arch])
          std::fputs(target, stdout);
        else
          for (size_t n = std::strlen(target); n; n--)
            std::putchar('-');
        if (i + 1 < t)
          std::putchar(' ');
      }
      std::putchar('\n');
    }
  }
  std::free(arg.info);
  return arg.error;
}

// The result is either abfd's own filename or a static buffer that the next call may overwrite or
// free, so callers must not free or keep it.
const char *oxl_get_archive_filename(const oxl *abfd)
{
  static char *buf;
  static size_t size;

  if (!abfd) {
    oxl_assert("toolcomm", __LINE__);
    return "";
  }
  const oxl *archive = abfd->parent_archive;
  if (!archive || archive->is_thin_archive)
    return abfd->filename;
  // The 3 covers two parentheses and the terminator: libx.a and y.o need 6 + 3 + 3 = 12 bytes.
  size_t needed = std::strlen(archive->filename) + std::strlen(abfd->filename) + 3;
  if (needed > size) {
    std::free(buf);
    size = needed + needed / 2;
    buf = static_cast<char *>(xmalloc(size));
  }
  std::snprintf(buf, size, "%s(%s)", archive->filename, abfd->filename);
  return buf;
}

void print_arelt_descr(FILE *file, oxl *abfd, bool verbose, bool offsets)
{
  struct stat st;
  // If the member can't be examined, the verbose columns are silently dropped and the name is
  // still printed.
  if (verbose && abfd->target && abfd->target->stat_arch_elt && abfd->target->stat_arch_elt(abfd, &st) == 0) {
    char modebuf[11];
    mode_string(st.st_mode, modebuf);
    modebuf[10] = 0;
    char timebuf[40];
    time_t when = st.st_mtime;
    const char *ctime_text = std::ctime(&when);
    // From "Thu Jan  1 00:00:00 1970" this takes "Jan  1 00:00" and "1970", dropping the weekday
    // and seconds.
    if (ctime_text)
      std::snprintf(timebuf, sizeof timebuf, "%.12s %.4s", ctime_text + 4, ctime_text + 20);
    else
      std::snprintf(timebuf, sizeof timebuf, "<time data corrupt>");
    // Skips the first mode character, the file type, leaving the nine permission characters.
    std::fprintf(file, "%s %ld/%ld %6lu %s ", modebuf + 1, static_cast<long>(st.st_uid), static_cast<long>(st.st_gid),
                 static_cast<unsigned long>(st.st_size), timebuf);
  }
  std::fprintf(file, "%s", abfd->filename);
  // An offset of zero is not printed.
  if (offsets) {
    ufile_ptr where = abfd->is_thin_archive ? abfd->proxy_origin : abfd->origin;
    if (where)
      std::fprintf(file, " 0x%lx", static_cast<unsigned long>(where));
  }
  std::fputc('\n', file);
}

unsigned long long parse_vma(const char *s, const char *arg)
{
  const char *end;
  oxl_vma ret = oxl_scan_vma(s, &end, 0);
  // The whole string must be consumed: a stop at any character before the terminator is fatal, and
  // the message names arg as the source.
  if (*end != '\0')
    fatal("%s: bad number: %s", arg, s);
  return ret;
}
