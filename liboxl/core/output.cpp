// Outputs opened by oxl_openw are written into a temporary file and take
// their new contents only at a close after a complete write, so that a
// failed or interrupted write leaves the old output as it was:
//
//   - a regular file (or a name not yet used) is replaced by renaming the
//     temporary, made in the same folder, over it;
//   - any other node (a terminal, /dev/null, a FIFO, a disk) is never
//     renamed over or removed: the temporary, made in the temporary
//     folder, is copied into the node, opened as it is, at the close.
//
// Until then each temporary is on a process-wide list, so that a program
// can remove them when it ends early, from a signal handler too: the list
// is linked by single atomic stores, and the handler only reads it and
// calls unlink.

#include "oxl-internal.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

struct pending_output {
  std::atomic<pending_output *> next{nullptr};
  const char *name = nullptr;  // the handle's temp_filename
};

static_assert(std::atomic<pending_output *>::is_always_lock_free, "the list is read by signal handlers");

std::atomic<pending_output *> pending_head{nullptr};

// Writes all of n bytes, through interruptions and short writes.
bool write_all(int fd, const char *buf, size_t n)
{
  while (n > 0) {
    const ssize_t w = write(fd, buf, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      if (w == 0)
        errno = EIO;
      return false;
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The bytes of the temporary file from, written into the node to, which is
// opened as it stands (never created, truncated or replaced).
bool copy_into_node(const char *from, const char *to)
{
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  const int out = open(to, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    close(in);
    errno = err;
    return false;
  }
  bool ok = true;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0 || (r > 0 && !write_all(out, buf, static_cast<size_t>(r)))) {
      ok = false;
      break;
    }
    if (r == 0)
      break;
  }
  const int err = errno;
  close(in);
  // A device may report a failed write only when it is closed.
  if (close(out) != 0 && ok)
    return false;
  errno = err;
  return ok;
}

}  // namespace

bool _oxl_pending_output_add(const char *name)
{
  auto *p = new (std::nothrow) pending_output;
  if (p == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  p->name = name;
  p->next.store(pending_head.load());
  pending_head.store(p);
  return true;
}

void _oxl_pending_output_remove(const char *name)
{
  std::atomic<pending_output *> *link = &pending_head;
  for (pending_output *p = link->load(); p != nullptr; p = link->load()) {
    if (p->name == name) {
      link->store(p->next.load());
      delete p;
      return;
    }
    link = &p->next;
  }
}

void oxl_unlink_pending_outputs()
{
  for (pending_output *p = pending_head.load(); p != nullptr; p = p->next.load())
    unlink(p->name);
}

bool _oxl_publish_output(oxl *abfd)
{
  bool ok;
  if (abfd->output_in_place) {
    ok = copy_into_node(abfd->temp_filename, abfd->filename);
  } else {
    const int replaced = _oxl_cache_hold_replaced(abfd->filename);
    ok = rename(abfd->temp_filename, abfd->filename) == 0;
    const int err = errno;
    _oxl_cache_release_replaced(replaced);
    errno = err;
  }
  if (!ok)
    oxl_set_error(oxl_error_system_call);
  return ok;
}

void _oxl_drop_output_temp(oxl *abfd, bool renamed)
{
  if (abfd->temp_filename == nullptr)
    return;
  // Removed before it leaves the list: a signal in between finds it there.
  if (!renamed)
    unlink(abfd->temp_filename);
  _oxl_pending_output_remove(abfd->temp_filename);
  free(abfd->temp_filename);
  abfd->temp_filename = nullptr;
}
