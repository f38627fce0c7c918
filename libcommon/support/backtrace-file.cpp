// File access of the backtrace library: opening, read-only views mapped
// from files, and the library's own sort (the C library's may allocate).
#include "backtrace-internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Held as a bare pointer, not a copy, so a string given to the setter must stay valid as long as
// the root is in use.
const char *debug_root = "/usr/lib/debug";

void swap_bytes(char *a, char *b, size_t size)
{
  for (size_t i = 0; i < size; i++) {
    char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

}  // namespace

void backtrace_set_debug_root(const char *root)
{
  debug_root = root;
}

const char *backtrace_debug_root()
{
  return debug_root;
}

int backtrace_open(const char *filename, backtrace_error_callback error_callback, void *data, int *does_not_exist)
{
  if (does_not_exist != nullptr)
    *does_not_exist = 0;
  int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file stays silent only if the caller passed does_not_exist; with null there,
    // ENOENT goes to the callback like other errors.
    if (does_not_exist != nullptr && errno == ENOENT)
      *does_not_exist = 1;
    else
      error_callback(data, filename, errno);
    return -1;
  }
  // Older kernels ignore O_CLOEXEC.
  (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

int backtrace_close(int descriptor, backtrace_error_callback error_callback, void *data)
{
  if (close(descriptor) < 0) {
    error_callback(data, "close", errno);
    return 0;
  }
  return 1;
}

int backtrace_get_view(backtrace_context *, int descriptor, off_t offset, uint64_t size,
                       backtrace_error_callback error_callback, void *data, backtrace_view *view)
{
  size_t page = static_cast<size_t>(getpagesize());
  // The rounding below adds less than two pages, so this bound keeps len from wrapping.
  if (offset < 0 || size > SIZE_MAX - 2 * page) {
    error_callback(data, "mmap", EINVAL);
    return 0;
  }
  // mmap needs a page-aligned file offset, so the mapping starts early and data points inpage
  // bytes into it. With 4096-byte pages, offset 5000 and size 100 give inpage 904, pageoff 4096
  // and len 4096.
  size_t inpage = static_cast<size_t>(offset) % page;
  off_t pageoff = offset - static_cast<off_t>(inpage);
  size_t len = (static_cast<size_t>(size) + inpage + page - 1) & ~(page - 1);
  // mmap rejects a zero length, so an empty view still maps one page.
  if (len == 0)
    len = page;
  void *map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, descriptor, pageoff);
  if (map == MAP_FAILED) {
    error_callback(data, "mmap", errno);
    return 0;
  }
  if (backtrace_map_observer != nullptr)
    backtrace_map_observer(map, len, 1);
  view->data = static_cast<char *>(map) + inpage;
  view->base = map;
  view->length = len;
  return 1;
}

void backtrace_release_view(backtrace_context *, backtrace_view *view, backtrace_error_callback error_callback,
                            void *data)
{
  // Release clears base, so releasing a view again does nothing.
  if (view->base == nullptr)
    return;
  if (munmap(view->base, view->length) < 0) {
    error_callback(data, "munmap", errno);
  } else if (backtrace_map_observer != nullptr) {
    backtrace_map_observer(view->base, view->length, 0);
  }
  view->data = nullptr;
  view->base = nullptr;
  view->length = 0;
}

// Middle element as pivot; the smaller part by recursion, the larger in
// the loop, so the depth stays logarithmic.
void backtrace_qsort(void *basearg, size_t count, size_t size, int (*compare)(const void *, const void *))
{
  char *base = static_cast<char *>(basearg);
  while (count > 1) {
    swap_bytes(base, base + (count / 2) * size, size);
    // Elements 1 to mid sort before the pivot, which waits at base; those after mid up to i do
    // not. Equal elements stay on the right, and their order is not kept. For {2, 9, 5, 7} the
    // pivot is 5 and the pass ends with {2, 5, 9, 7} and mid 1.
    size_t mid = 0;
    for (size_t i = 1; i < count; i++) {
      if (compare(base, base + i * size) > 0) {
        mid++;
        if (i != mid)
          swap_bytes(base + mid * size, base + i * size, size);
      }
    }
    if (mid > 0)
      swap_bytes(base, base + mid * size, size);
    // [0, mid) sorts before the pivot at mid, (mid, count) after it.
    if (2 * mid < count) {
      backtrace_qsort(base, mid, size, compare);
      base += (mid + 1) * size;
      count -= mid + 1;
    } else {
      backtrace_qsort(base + (mid + 1) * size, count - mid - 1, size, compare);
      count = mid;
    }
  }
}
