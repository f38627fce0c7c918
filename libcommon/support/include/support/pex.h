// Running child programs, alone or as a pipeline in which each program reads
// what the previous one wrote.
//
// A caller makes one pipeline with pex_init, adds one program per pex_run,
// collects the wait statuses (and the user and system times, when asked for)
// with pex_get_status and pex_get_times, and releases everything with
// pex_free.  Every system action goes through a pex_ops table; pex_init
// installs the POSIX one.
//
// Failures of pex_run are reported by a constant text naming the failed step
// plus an error number (0 when no system call failed); nothing is printed.  A
// child that cannot run its program prints its own message and exits with
// status 255.
#ifndef SUPPORT_PEX_H
#define SUPPORT_PEX_H

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// Flags of pex_init.
constexpr int PEX_RECORD_TIMES = 0x1;  // record each child's user and system time
constexpr int PEX_USE_PIPES = 0x2;     // join the stages with pipes, not temporary files
constexpr int PEX_SAVE_TEMPS = 0x4;    // keep the stages' temporary files

// Flags of pex_run.
constexpr int PEX_LAST_STAGE = 0x1;        // output goes to the output name or standard output
constexpr int PEX_SEARCH_PATH = 0x2;       // look the program up in PATH
constexpr int PEX_OUTPUT_SUFFIX = 0x4;     // the output name is a suffix to the temporary base
constexpr int PEX_STDERR_TO_STDOUT = 0x8;  // standard error goes where standard output goes
constexpr int PEX_BINARY_INPUT = 0x10;
constexpr int PEX_BINARY_OUTPUT = 0x20;
constexpr int PEX_STDERR_TO_PIPE = 0x40;  // standard error into a pipe read by pex_read_err
constexpr int PEX_BINARY_ERROR = 0x80;
constexpr int PEX_APPEND_STDOUT = 0x100;  // append to the output file
constexpr int PEX_APPEND_STDERR = 0x200;  // append to the error file

// User and system CPU time of one child.
struct pex_child_times {
  uint64_t user_seconds;
  uint64_t user_microseconds;
  uint64_t system_seconds;
  uint64_t system_microseconds;
};

struct pex_ops;

struct pex_pipeline {
  int flags;                  // the pex_init flags
  const char *caller_name;    // not owned; first word of the exec-failure message
  const char *temp_base;      // not owned, may be null
  int next_input_fd;          // what the next program reads; -1 after a last stage
  char *next_input_name;      // file the next program reads, or null
  int next_input_name_owned;  // whether next_input_name is freed here
  int stderr_read_fd;         // read end of the standard-error pipe, or -1
  int child_count;
  pid_t *child_pids;             // in starting order
  int *wait_statuses;            // null until statuses are first collected
  pex_child_times *child_times;  // null unless times are recorded
  int waited_count;              // children already waited for (the first ones)
  FILE *input_stream;            // from pex_input_file
  FILE *output_stream;           // from pex_read_output
  FILE *error_stream;            // from pex_read_err
  int remove_count;
  char **remove_names;  // owned names that pex_free removes
  const pex_ops *ops;
  void *system_data;  // for the operations' own use
};

// The system operations of a pipeline.  Each takes the pipeline first.
struct pex_ops {
  // A descriptor open for reading, or negative with errno set.
  int (*open_read)(pex_pipeline *, const char *name, int binary);
  // A descriptor open for writing (created, truncated or appended to), or
  // negative with errno set.
  int (*open_write)(pex_pipeline *, const char *name, int binary, int append);
  // Starts a child reading in, writing out and errdes, which closes toclose
  // (unless negative).  The process id, or negative with *errmsg and *err.
  pid_t (*exec_child)(pex_pipeline *, int flags, const char *executable, char *const *argv, char *const *env, int in,
                      int out, int errdes, int toclose, const char **errmsg, int *err);
  int (*close)(pex_pipeline *, int fd);
  // Waits for pid, sending it SIGTERM first when done is set; fills *time
  // when it is not null.  0, or negative with *errmsg and *err.
  int (*wait)(pex_pipeline *, pid_t pid, int *status, pex_child_times *time, int done, const char **errmsg, int *err);
  // p[0] the read end, p[1] the write end; negative with errno set.
  int (*pipe)(pex_pipeline *, int *p, int binary);
  FILE *(*fdopenr)(pex_pipeline *, int fd, int binary);
  FILE *(*fdopenw)(pex_pipeline *, int fd, int binary);
  void (*cleanup)(pex_pipeline *);  // may be null
};

// A new pipeline with the POSIX operations.  The caller name and the
// temporary base are kept as given and must outlive the pipeline.  Never
// null.
pex_pipeline *pex_init(int flags, const char *caller_name, const char *temp_base);

// The same with any operations table.
pex_pipeline *pex_init_common(int flags, const char *caller_name, const char *temp_base, const pex_ops *ops);

// Starts one program.  Null when it was started, else a constant text with
// *err set to the system error (0 when no system call failed).  env null:
// the child inherits the caller's environment.
const char *pex_run(pex_pipeline *obj, int flags, const char *executable, char *const *argv, const char *outname,
                    const char *errname, int *err);
const char *pex_run_in_environment(pex_pipeline *obj, int flags, const char *executable, char *const *argv,
                                   char *const *env, const char *outname, const char *errname, int *err);

// A stream the caller writes and the first program reads from a file, or
// null with errno set.  Only before the first pex_run.
FILE *pex_input_file(pex_pipeline *obj, int flags, const char *in_name);

// A stream on the write end of a pipe that the first program reads, or null
// with errno set.  Only before the first pex_run, and only with
// PEX_USE_PIPES.
FILE *pex_input_pipe(pex_pipeline *obj, int binary);

// A read stream on what the last program wrote, or null.  The pipeline owns
// the stream.
FILE *pex_read_output(pex_pipeline *obj, int binary);

// A read stream on the standard-error pipe, or null.  The pipeline owns the
// stream.
FILE *pex_read_err(pex_pipeline *obj, int binary);

// The wait statuses of the first count programs in starting order (entries
// beyond the programs started are 0).  1, or 0 when a wait failed.
int pex_get_status(pex_pipeline *obj, int count, int *vector);

// The times of the first count programs.  1, or 0 when a wait failed or
// times were not recorded.
int pex_get_times(pex_pipeline *obj, int count, pex_child_times *vector);

// Closes what is still open, waits for the children not yet waited for
// (sending them SIGTERM first), removes the temporary files unless
// PEX_SAVE_TEMPS, and frees the pipeline.
void pex_free(pex_pipeline *obj);

// Runs one program as the last stage of its own pipeline and waits for it.
// Null with *status set, or an error text with *err.
const char *pex_one(int flags, const char *executable, char *const *argv, const char *pname, const char *outname,
                    const char *errname, int *status, int *err);

#endif
