// The check of standard output at the end of a program.
#include <trove/libtrove.h>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

const char *at_exit_name = nullptr;
// The error of the first flush that failed since the last report.
int first_error = 0;

void check_at_exit()
{
  if (stdout_check(at_exit_name, 0) != 0) {
    // exit() may not be called again from here; what else is buffered
    // still goes out.
    std::fflush(nullptr);
    _exit(1);
  }
}

}  // namespace

int stdout_flush()
{
  errno = 0;
  int r = std::fflush(stdout);
  if (r != 0 && first_error == 0)
    first_error = errno != 0 ? errno : EIO;
  return r;
}

int stdout_check(const char *program_name, int status)
{
  stdout_flush();
  if (!std::ferror(stdout) && first_error == 0)
    return status;
  // A failed write that no flush saw leaves only the stream's error flag.
  const int err = first_error != 0 ? first_error : EIO;
  first_error = 0;
  std::clearerr(stdout);
  std::fprintf(stderr, "%s: error writing standard output: %s\n", program_name, xstrerror(err));
  return status == 0 ? 1 : status;
}

void stdout_check_at_exit(const char *program_name)
{
  if (at_exit_name == nullptr)
    std::atexit(check_at_exit);
  at_exit_name = program_name;
}
