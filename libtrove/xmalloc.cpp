// Checked allocation, program exit and a strerror that never fails.
#include <trove/libtrove.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Wraps the C allocator so that callers get memory or the process ends: a null result goes to
// xmalloc_failed, which reports on stderr and leaves through xexit. Calling
// xmalloc_set_program_name early matters, since the reported total is measured from the break it
// records. xexit runs the optional cleanup hook before exit.
void (*_xexit_cleanup)() = nullptr;

namespace {

// Both set once at start-up by xmalloc_set_program_name.
const char *program_name = "";
uintptr_t first_break = 0;

char xstrerror_buf[43];

uintptr_t current_break()
{
  return reinterpret_cast<uintptr_t>(sbrk(0));
}

}  // namespace

void xmalloc_set_program_name(const char *name)
{
  program_name = name;
  // Later calls change only the name, which is kept by pointer and must stay valid.
  if (first_break == 0)
    first_break = current_break();
}

void xmalloc_failed(size_t size)
{
  // A rough figure when the start was never recorded: the break measured
  // from the C library's environment pointer.
  uintptr_t start = first_break != 0 ? first_break : reinterpret_cast<uintptr_t>(&environ);
  unsigned long allocated = static_cast<unsigned long>(current_break() - start);
  fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n", program_name,
          *program_name ? ": " : "", static_cast<unsigned long>(size), allocated);
  xexit(1);
}

void *xmalloc(size_t size)
{
  // malloc(0) may return null, which would pass for exhaustion.
  if (size == 0)
    size = 1;
  void *p = malloc(size);
  if (!p)
    xmalloc_failed(size);
  return p;
}

void *xcalloc(size_t count, size_t size)
{
  if (count == 0 || size == 0)
    count = size = 1;
  void *p = calloc(count, size);
  if (!p)
    xmalloc_failed(count * size);
  return p;
}

void *xrealloc(void *old, size_t size)
{
  if (size == 0)
    size = 1;
  void *p = old ? realloc(old, size) : malloc(size);
  if (!p)
    xmalloc_failed(size);
  return p;
}

char *xstrdup(const char *text)
{
  size_t len = strlen(text) + 1;
  return static_cast<char *>(memcpy(xmalloc(len), text, len));
}

void xexit(int status)
{
  if (_xexit_cleanup)
    _xexit_cleanup();
  exit(status);
}

const char *xstrerror(int errnum)
{
  const char *text = strerror(errnum);
  if (text)
    return text;
  // The next unknown number overwrites this shared buffer. The longest text, 20 characters plus 11
  // for INT_MIN and the terminator, takes 32 bytes.
  snprintf(xstrerror_buf, sizeof xstrerror_buf, "undocumented error #%d", errnum);
  return xstrerror_buf;
}
