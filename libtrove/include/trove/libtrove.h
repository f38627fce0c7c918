// The support library's everyday helpers: allocation that ends the program
// when memory runs out, program exit, string and file-name helpers,
// argument vectors and response files, and temporary files.
#ifndef TROVE_LIBTROVE_H
#define TROVE_LIBTROVE_H

#include <cstddef>
#include <cstdio>

// ---- Checked allocation and program exit --------------------------------

// Records the program name used in the out-of-memory message (the pointer
// is kept, not the text).  Call it first thing in main.
void xmalloc_set_program_name(const char *name);

// Allocation that never returns null: on failure the program prints the
// out-of-memory message and exits with status 1.  A size of 0 is served as
// one byte.
void *xmalloc(size_t size) __attribute__((malloc, returns_nonnull));
void *xcalloc(size_t count, size_t size) __attribute__((malloc, returns_nonnull));
void *xrealloc(void *old, size_t size) __attribute__((returns_nonnull));
char *xstrdup(const char *text) __attribute__((malloc, returns_nonnull));

// Prints the out-of-memory message for a request of size bytes and exits.
[[noreturn]] void xmalloc_failed(size_t size);

// Runs _xexit_cleanup (when set) and then exit(status).
[[noreturn]] void xexit(int status);
extern void (*_xexit_cleanup)();

// strerror that never returns null.
const char *xstrerror(int errnum);

// ---- Strings --------------------------------------------------------------

// The concatenation of the strings before the null argument, in a new heap
// block (no strings: an empty string).
char *concat(const char *first, ...) __attribute__((sentinel, malloc, returns_nonnull));
// As concat, then frees old (which may be among the strings) when not null.
char *reconcat(char *old, const char *first, ...) __attribute__((sentinel, returns_nonnull));
// The total length of the strings.
unsigned long concat_length(const char *first, ...) __attribute__((sentinel));
// Copies the strings and a terminating zero to dst, which is returned.
char *concat_copy(char *dst, const char *first, ...) __attribute__((sentinel));
// The same into the buffer libtrove_concat_ptr points to (sized by the
// caller from concat_length).
char *concat_copy2(const char *first, ...) __attribute__((sentinel));
extern char *libtrove_concat_ptr;

// ---- File names -----------------------------------------------------------

// The part of the path after its last '/' (empty when the path ends in one).
const char *lbasename(const char *path);
const char *unix_lbasename(const char *path);
// Also skips a drive letter and colon, and takes '\' as a separator.
const char *dos_lbasename(const char *path);

// A heap copy of the canonical absolute path, or of the path itself when
// it cannot be resolved; null only when memory runs out.
char *lrealpath(const char *path);

// The current directory (owned by the library, computed once), or null
// with errno set; a failure is repeated on every later call.
char *getpwd();

int filename_cmp(const char *a, const char *b);
int filename_ncmp(const char *a, const char *b, size_t n);
// 1 when the names are byte-equal; takes element pointers so that it
// serves as a hash-table equality.
int filename_eq(const void *a, const void *b);
// filename_eq of the canonical forms of both names.
int canonical_filename_eq(const char *a, const char *b);
// Ignores case and the kind of slash.
unsigned int filename_hash(const void *name);

// Where prefix lies relative to the running program, given that the
// program was configured to live in bin_prefix: a heap string, or null
// when the program sits where it was configured to or nothing is shared.
// The first form resolves symbolic links in the program's path.
char *make_relative_prefix(const char *progname, const char *bin_prefix, const char *prefix);
char *make_relative_prefix_ignore_links(const char *progname, const char *bin_prefix, const char *prefix);

// Removes path when it is a regular file or a symbolic link (result of
// unlink); 1, removing nothing, for anything else or a failed lstat.
int unlink_if_ordinary(const char *path);

// ---- Argument vectors and response files ---------------------------------

// Argument vectors are null-terminated arrays of heap strings.  In the
// response-file form words are separated by whitespace; single and double
// quotes group, and a backslash takes the next character literally.

// The words of text (at least one, possibly empty), or null for null.
char **buildargv(const char *text);
// Writes one argument per line in the form buildargv reads back; 1 when
// the stream is null or a write fails, else 0.
int writeargv(char *const *argv, FILE *stream);
char **dupargv(char *const *argv);
void freeargv(char **argv);
int countargv(char *const *argv);

// Replaces each argument "@file" (after argv[0]) by the words of the file,
// recursively; arguments whose file cannot be read stay as they are.  The
// caller's vector is never changed: a heap copy replaces it at the first
// expansion.  Too many @-arguments or one naming a directory end the
// program with status 1.
void expandargv(int *argcp, char ***argvp);

// ---- Temporary files ----------------------------------------------------

// The directory for temporary files, ending in '/': the first usable of
// TMPDIR, TMP, TEMP, /tmp, /var/tmp, /usr/tmp, else ".".  Chosen once per
// process.
const char *choose_tmpdir();

// Creates a new empty file named directory + prefix ("cc" when null) +
// six unique characters + suffix (none when null) and returns its name in
// a heap block the caller frees; the caller also removes the file.  A file
// that cannot be created ends the process with a message (abort).
char *make_temp_file_with_prefix(const char *prefix, const char *suffix);
char *make_temp_file(const char *suffix);
// The same, but a file that cannot be created gives null with errno set
// (nothing is left behind), for callers that clean up before they end.
char *try_make_temp_file(const char *prefix, const char *suffix);

// ---- Files named inside an input ----------------------------------------

// A name found inside an input (a debug link or build identifier, a member
// of a thin archive, a source file of the line information) may lead to
// anything: a FIFO that nobody writes, a terminal, /dev/zero, a directory,
// and "../" in it may climb anywhere.  Such names are opened only through
// these helpers, which never block in the open and hand the file over only
// when it is a regular file.  The caller reports a refusal as it reports
// any file it cannot read (its usual warning), and goes on without it.

// Opens path (symbolic links followed) with flags O_RDONLY, O_RDWR, or
// O_WRONLY | O_CREAT | O_TRUNC for an output named after something in an
// input (created with mode 0666 less the umask); the descriptor is
// close-on-exec and does blocking I/O.  -1 with errno set otherwise: the
// open's or stat's own error (ENOENT, EACCES, ...), EISDIR for a
// directory, EINVAL for any other file that is not a regular file (FIFO,
// socket, device) and for other flags.  A file that is there is refused
// before it is opened where it can be, so that opening a device has no
// effect.
int open_found_file(const char *path, int flags);

// The same as a stdio stream; mode is "r", "r+" or "w", with or without
// 'b'.  Null with errno set as above (EINVAL too for another mode).
FILE *fopen_found_file(const char *path, const char *mode);

// ---- Standard output at exit ----------------------------------------------

// Output that never arrived is a failure: a program must not end with
// status 0 when its standard output could not be written (a full disk, a
// closed descriptor, a pipe closed with SIGPIPE ignored).

// fflush(stdout), keeping the error of a failed flush for stdout_check: a
// failed flush drops what it could not write, so the check at the end
// would find the failure but no longer its reason.  Use it wherever
// standard output is flushed (before a message on standard error, after
// each answer of a filter).
int stdout_flush();

// Flushes standard output.  When that or an earlier write to it failed,
// prints "NAME: error writing standard output: REASON" on standard error
// and returns 1 in place of a status of 0 (another status is kept); else
// returns status.  A failure is reported once.
int stdout_check(const char *program_name, int status);

// Makes the same check when the program ends through exit() without having
// made it (after a usage text, a version banner, a fatal error): a failure
// then ends the process with status 1, the other streams flushed first.
// Call it first thing in main; the name is kept, not copied.
void stdout_check_at_exit(const char *program_name);

#endif
