// The helpers of the binary utilities that use the object-file library:
// library error reports, the default target, target and architecture
// listings, archive-member names in messages, the member line of archive
// listings, and address parsing.
#include "toolcomm.h"

#include <oxl.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void oxl_nonfatal(const char *name)
{
  // The error text is taken before the flush, so that library or stream activity in between cannot
  // replace the error being reported.
  const char *msg = oxl_errmsg(oxl_get_error());
  std::fflush(stdout);
  if (name != nullptr)
    std::fprintf(stderr, "%s: %s: %s\n", program_name, name, msg);
  else
    std::fprintf(stderr, "%s: %s\n", program_name, msg);
}

void oxl_fatal(const char *name)
{
  oxl_nonfatal(name);
  xexit(1);
}

// Builds one line piece by piece, such as "prog:lib.a(x.o)[.text]: text: library error". The file,
// section and formatted parts are each left out when their arguments are null, and a section is
// named only when abfd is given too.
void oxl_nonfatal_message(const char *filename, const oxl *abfd, const asection *section, const char *format, ...)
{
  const char *msg = oxl_errmsg(oxl_get_error());
  std::fflush(stdout);
  std::fputs(program_name, stderr);
  // Without an explicit name, the handle supplies it, in the "archive(member)" form where that
  // applies.
  if (filename == nullptr && abfd != nullptr)
    filename = oxl_get_archive_filename(abfd);
  if (abfd != nullptr && section != nullptr && section->name != nullptr)
    std::fprintf(stderr, ":%s[%s]", filename, section->name);
  else if (filename != nullptr)
    std::fprintf(stderr, ":%s", filename);
  if (format != nullptr) {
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

// Takes over the list: the array is freed here, but not the strings it points to. A null list
// prints just the heading, and freeing null does nothing.
static void print_list(const char *name, FILE *f, const char *what, const char **list)
{
  if (name != nullptr)
    std::fprintf(f, "%s: supported %s:", name, what);
  else
    std::fprintf(f, "Supported %s:", what);
  for (const char **p = list; p != nullptr && *p != nullptr; p++)
    std::fprintf(f, " %s", *p);
  std::fputc('\n', f);
  std::free(list);
}

void list_supported_targets(const char *name, FILE *f) { print_list(name, f, "targets", oxl_target_list()); }

void list_supported_architectures(const char *name, FILE *f) { print_list(name, f, "architectures", oxl_arch_list()); }

// ---- The table of architectures per target -------------------------------------------

namespace {

constexpr int FIRST_ARCH = 2;
constexpr int LAST_ARCH = 89;
// Both ends count, so this is 89 - 2 + 1 = 88. Architecture a has its flag in slot a - FIRST_ARCH:
// 2 is in slot 0 and 89 in slot 87.
constexpr int ARCH_COUNT = LAST_ARCH - FIRST_ARCH + 1;
constexpr char UNKNOWN_ARCH[] = "UNKNOWN!";

// One column of the later tables. The name is borrowed from the target, and arch holds 1 for each
// architecture the target accepted, 0 otherwise.
struct display_target_entry {
  const char *name;
  unsigned char arch[ARCH_COUNT];
};

// State handed to do_display_target through its void pointer. The error flag is set on failure and
// not cleared again, so one bad target marks the whole run.
struct display_target {
  char *filename;
  int error;
  std::vector<display_target_entry> info;
};

const char *endian_string(oxl_endian endian)
{
  switch (endian) {
  case OXL_ENDIAN_BIG:
    return "big endian";
  case OXL_ENDIAN_LITTLE:
    return "little endian";
  default:
    return "endianness unknown";
  }
}

const char *arch_name(int arch) { return oxl_printable_arch_mach(static_cast<oxl_architecture>(arch), 0); }

// One target: its heading, then the architectures it accepts.
int do_display_target(const oxl_target *target, void *data)
{
  auto *ddi = static_cast<display_target *>(data);
  // Room is made before the push: 128 entries at first, then 258 when those are full. The
  // reference taken below stays valid because nothing more is added during this call.
  if (ddi->info.size() == ddi->info.capacity())
    ddi->info.reserve(std::max<size_t>(2 * (ddi->info.size() + 1), 128));
  ddi->info.push_back(display_target_entry{target->target_name, {}});
  display_target_entry &entry = ddi->info.back();

  std::printf("%s\n (header %s, data %s)\n", target->target_name, endian_string(target->header_byteorder),
              endian_string(target->byteorder));

  // Each target opens the same temporary file for writing, just to get a handle on which
  // architectures can be tried.
  oxl *abfd = oxl_openw(ddi->filename, target->target_name);
  if (abfd == nullptr) {
    oxl_nonfatal(ddi->filename);
    ddi->error = 1;
    return 1;
  }
  if (!oxl_set_format(abfd, OXL_FORMAT_OBJECT)) {
    // An invalid-operation error is passed over in silence: the target keeps its heading and an
    // all-zero row. Other errors are reported and recorded.
    if (oxl_get_error() != oxl_error_invalid_operation) {
      oxl_nonfatal(target->target_name);
      ddi->error = 1;
    }
  } else {
    for (int a = FIRST_ARCH; a <= LAST_ARCH; a++)
      if (target->set_arch_mach(abfd, static_cast<oxl_architecture>(a), 0)) {
        std::printf("  %s\n", arch_name(a));
        entry.arch[a - FIRST_ARCH] = 1;
      }
  }
  oxl_close_all_done(abfd);
  return ddi->error;
}

}  // namespace

int display_info()
{
  std::printf("OXL header file version %s\n", KORVEL_VERSION_TEXT);

  display_target ddi{};
  ddi.filename = make_temp_file(nullptr);
  oxl_iterate_over_targets(do_display_target, &ddi);
  unlink(ddi.filename);
  std::free(ddi.filename);
  // After an error the per-target listing has been printed, but the tables below are left out.
  if (ddi.error)
    return 1;

  int width = 0;
  for (int a = FIRST_ARCH; a <= LAST_ARCH; a++)
    width = std::max(width, static_cast<int>(std::strlen(arch_name(a))));

  const char *colum = std::getenv("COLUMNS");
  // An unset COLUMNS, or one that does not start with a number, gives 0 and so falls back to 80.
  int columns = colum != nullptr ? std::atoi(colum) : 0;
  if (columns == 0)
    columns = 80;

  size_t t = 0;
  const size_t count = ddi.info.size();
  while (t < count) {
    size_t start = t;
    // The row label and the space after it come off the line first. With 80 columns and a width of
    // 20, 59 remain; each 12-character name costs 13, so four fit and the fifth takes the budget
    // to -6 and starts the next table.
    int budget = columns - width - 1;
    while (t < count) {
      budget -= static_cast<int>(std::strlen(ddi.info[t].name)) + 1;
      if (budget < 0)
        break;
      t++;
    }
    // A name wider than the line stands alone.
    if (t == start)
      t++;

    // An empty field as wide as the row labels puts the target names above their columns.
    std::printf("\n%*s", width + 1, "");
    for (size_t j = start; j < t; j++)
      std::printf("%s ", ddi.info[j].name);
    std::putchar('\n');

    for (int a = FIRST_ARCH; a <= LAST_ARCH; a++) {
      const char *name = arch_name(a);
      if (std::strcmp(name, UNKNOWN_ARCH) == 0)
        continue;
      std::printf("%*s ", width, name);
      for (size_t j = start; j < t; j++) {
        const display_target_entry &e = ddi.info[j];
        if (e.arch[a - FIRST_ARCH])
          std::fputs(e.name, stdout);
        else
          std::fputs(std::string(std::strlen(e.name), '-').c_str(), stdout);
        if (j + 1 < t)
          std::putchar(' ');
      }
      std::putchar('\n');
    }
  }
  return ddi.error;
}

// ---- Names and archive members --------------------------------------------------------

const char *oxl_get_archive_filename(const oxl *abfd)
{
  // Shared by all calls: a combined name lasts only until the next call that builds one, so a
  // caller that needs two at once must copy the first.
  static std::string buf;
  if (abfd == nullptr) {
    std::fprintf(stderr, "%s: internal error: no handle (toolcomm)\n", program_name);
    std::abort();
  }
  const oxl *archive = abfd->parent_archive;
  // A member of a thin archive is a file of its own, so its name stands without the archive's.
  if (archive == nullptr || archive->is_thin_archive)
    return abfd->filename;
  // The 3 covers two parentheses and the terminator: "lib.a" and "x.o" need 5 + 3 + 3 = 11 bytes
  // for "lib.a(x.o)".
  size_t needed = std::strlen(archive->filename) + std::strlen(abfd->filename) + 3;
  if (buf.capacity() < needed)
    buf.reserve(needed + needed / 2);
  buf.assign(archive->filename).append("(").append(abfd->filename).append(")");
  return buf.c_str();
}

void print_arelt_descr(FILE *file, oxl *abfd, bool verbose, bool offsets)
{
  struct stat buf;
  // When the member's status cannot be had, the verbose columns are dropped and the name is still
  // printed.
  if (verbose && abfd->target->stat_arch_elt(abfd, &buf) == 0) {
    char modebuf[11];
    mode_string(buf.st_mode, modebuf);
    modebuf[10] = '\0';
    char timebuf[40];
    time_t when = buf.st_mtime;
    const char *ctime_result = std::ctime(&when);
    if (ctime_result == nullptr)
      std::snprintf(timebuf, sizeof timebuf, "<time data corrupt>");
    else
      std::snprintf(timebuf, sizeof timebuf, "%.12s %.4s", ctime_result + 4, ctime_result + 20);
    // The first mode character, the file type, is skipped.
    std::fprintf(file, "%s %ld/%ld %6lu %s ", modebuf + 1, static_cast<long>(buf.st_uid),
                 static_cast<long>(buf.st_gid), static_cast<unsigned long>(buf.st_size), timebuf);
  }
  std::fputs(abfd->filename, file);
  if (offsets) {
    ufile_ptr origin = abfd->is_thin_archive ? abfd->proxy_origin : abfd->origin;
    if (origin != 0)
      std::fprintf(file, " 0x%lx", static_cast<unsigned long>(origin));
  }
  std::fputc('\n', file);
}

unsigned long long parse_vma(const char *s, const char *arg)
{
  const char *end;
  oxl_vma ret = oxl_scan_vma(s, &end, 0);
  // The scan has to end at the string's terminator; trailing text ends the program through fatal.
  if (*end != '\0')
    fatal("%s: bad number: %s", arg, s);
  return ret;
}
