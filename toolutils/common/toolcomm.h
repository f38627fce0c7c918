// Helpers shared by the binary utilities: how a utility reports errors and
// ends, sets and lists the object-file library's targets, tests a file
// before opening it, names archive members in messages, prints its version
// banner, parses addresses and makes temporary names.  The helpers that
// use the object-file library (on handles, targets, architectures and
// archive members, and parse_vma) are in toolcomm_oxl (common/oxl/).
#ifndef TOOLCOMM_H
#define TOOLCOMM_H

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

struct oxl;
struct oxl_target;
struct asection;

// The process-wide program name, the prefix of every message.
extern const char *program_name;

// Error reporting: each flushes standard output first and writes to
// standard error.
void report(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
void non_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void oxl_nonfatal(const char *name);
[[noreturn]] void oxl_fatal(const char *name);
void oxl_nonfatal_message(const char *filename, const oxl *abfd, const asection *section, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void list_matching_formats(char **names);

// Targets and architectures.
void set_default_oxl_target();
void list_supported_targets(const char *name, FILE *f);
void list_supported_architectures(const char *name, FILE *f);
int display_info();

// The architecture numbers the table of display_info covers.
constexpr int display_first_arch = 2;
constexpr int display_last_arch = 89;

struct display_target_entry {
  const char *name;
  unsigned char arch[display_last_arch - display_first_arch + 1];  // accepted by the target
};

// The work of display_info: the scratch file it opens under each target,
// an error flag, and one entry per target seen.
struct display_target {
  char *filename;
  int error;
  size_t count;
  size_t alloc;
  display_target_entry *info;
};

// One target of display_info; a true result stops the walk.
int do_display_target(const oxl_target *target, display_target *arg);

// Files and names.
off_t get_file_size(const char *file_name);
// The size of a file whose status is known (learnt from an open
// descriptor), or -1 with get_file_size's warning for anything but a
// regular file.
off_t file_status_size(const char *file_name, const struct stat &st);
const char *oxl_get_archive_filename(const oxl *abfd);
bool is_valid_archive_path(const char *path);
void print_arelt_descr(FILE *file, oxl *abfd, bool verbose, bool offsets);
char *template_in_dir(const char *path);
char *make_tempname(const char *filename);
char *make_tempdir(const char *filename);
unsigned long long parse_vma(const char *s, const char *arg);

// Banner and mode.
[[noreturn]] void print_version(const char *name);
void mode_string(unsigned long mode, char *buf);

#endif
