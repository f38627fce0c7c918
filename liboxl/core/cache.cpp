// The open-file cache.  Host streams of handles opened by name may be
// closed when the process runs short of descriptors and are reopened by
// name, at the position they had, on the next access.  The cached handles
// form a ring through lru_next/lru_prev; oxl_last_cache is the most
// recently used one and its lru_prev the least recently used.
//
// A regular file opened by name for reading is read with positioned reads
// at the handle's own position, through a window of the file kept with the
// handle: seeks and tells cost no system call, the file's status is learnt
// once, and the small reads of headers that follow one another are served
// from one read.  Such a file has no host stream: the window stands for it
// and holds the descriptor, opened without waiting (a name may lead to a
// FIFO).  Other streams go through the host stream as they are.

#include "oxl-internal.h"

#include <trove/libtrove.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

oxl *oxl_last_cache = nullptr;
static unsigned int open_files = 0;
static unsigned int max_open_files = 0;

// Lookup options.
enum {
  CACHE_NO_OPEN = 1,
  CACHE_NO_SEEK = 2,
  CACHE_NO_SEEK_ERROR = 4,
};

unsigned int _oxl_cache_max_open()
{
  if (max_open_files == 0) {
    long max;
    struct rlimit rlim;
    if (getrlimit(RLIMIT_NOFILE, &rlim) == 0 && rlim.rlim_cur != RLIM_INFINITY)
      max = static_cast<long>(rlim.rlim_cur / 8);
    else
      max = sysconf(_SC_OPEN_MAX) / 8;
    max_open_files = max < 10 ? 10 : static_cast<unsigned int>(max > 0x7fffffff ? 0x7fffffff : max);
  }
  return max_open_files;
}

unsigned int _oxl_cache_open_files()
{
  return open_files;
}

FILE *_oxl_real_fopen(const char *name, const char *mode)
{
  // Closed on exec from the open on ("e"), with no calls after it.
  char m[8];
  size_t n = strnlen(mode, sizeof m - 2);
  memcpy(m, mode, n);
  m[n] = 'e';
  m[n + 1] = '\0';
  return fopen(name, m);
}

namespace {

// A window holds the whole of a small file, and up to this much of a larger
// one (an archive is read through one window from end to end); reads of at
// least direct_read bytes go to the caller's buffer at once.
constexpr size_t window_max = 65536;
constexpr size_t direct_read = 8192;

struct read_window {
  struct stat st;  // learnt at the first open
  ufile_ptr pos;   // file position of bytes[0]
  size_t len;      // valid bytes
  // Whether the window stands for the handle's stream (a file opened by
  // name for reading, read through fd), rather than going with a host
  // stream opened otherwise.
  bool is_stream;
  int fd;                // while open, when is_stream
  size_t capacity;       // of bytes
  unsigned char *bytes;  // just after the record
};

read_window *window_of(const oxl *abfd)
{
  return static_cast<read_window *>(abfd->read_window);
}

bool window_is_stream(const oxl *abfd)
{
  return abfd->iostream != nullptr && abfd->iostream == abfd->read_window;
}

// An output made by _oxl_open_output is read and written by position on
// its descriptor, its host stream only holding that open: its writers put
// their pieces all over the file, and a stream opened for reading and
// writing would seek, read back a block and write again for each.  The
// position is the handle's own, as for a read window.
bool positioned_output(const oxl *abfd)
{
  return abfd->temp_filename != nullptr && abfd->read_window == nullptr;
}

// Writes that follow one another in the file are gathered and go to the
// file together.  A link writes each output section a piece per input, the
// inputs in turn: the pieces of one section follow one another, those of
// the sections between them do not, so a few runs are gathered at once,
// each where its writes go on.  Runs never overlap, so that they may go to
// the file in any order; anything that reads the file, or asks its size,
// has them written first.
constexpr size_t run_count = 8;
constexpr size_t run_bytes = 32768;

struct write_run {
  ufile_ptr pos;  // where bytes[0] goes
  size_t len;     // 0: free
  unsigned long last_use;
  unsigned char bytes[run_bytes];
};

struct write_buffer {
  unsigned long uses;
  write_run runs[run_count];
};

write_buffer *buffer_of(const oxl *abfd)
{
  return static_cast<write_buffer *>(abfd->write_buffer);
}

// The descriptor under an open stream of the cache.
int descriptor_of(const oxl *abfd)
{
  return window_is_stream(abfd) ? window_of(abfd)->fd : fileno(static_cast<FILE *>(abfd->iostream));
}

read_window *new_window(const struct stat &st)
{
  const auto size = static_cast<ufile_ptr>(st.st_size);
  // A small file is held whole, in no more room than it takes: a link
  // keeps the windows of all its inputs.
  const size_t capacity = size >= window_max ? window_max : static_cast<size_t>(size);
  auto *w = static_cast<read_window *>(malloc(sizeof(read_window) + capacity));
  if (w == nullptr)
    return nullptr;
  w->capacity = capacity;
  w->bytes = reinterpret_cast<unsigned char *>(w + 1);
  w->st = st;
  w->pos = 0;
  w->len = 0;
  w->is_stream = false;
  w->fd = -1;
  return w;
}

constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Reads at pos until n bytes or the end of the file; -1 on a host error
// before any byte.
file_ptr pread_full(int fd, void *buf, size_t n, ufile_ptr pos)
{
  size_t total = 0;
  while (total < n) {
    ssize_t got = pread(fd, static_cast<char *>(buf) + total, n - total, static_cast<off_t>(pos + total));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      oxl_set_error(oxl_error_system_call);
      return total == 0 ? -1 : static_cast<file_ptr>(total);
    }
    if (got == 0)
      break;
    total += static_cast<size_t>(got);
  }
  return static_cast<file_ptr>(total);
}

// Writes all n bytes at pos; false (and the host's error) when it cannot.
bool pwrite_full(int fd, const void *buf, size_t n, ufile_ptr pos)
{
  size_t total = 0;
  while (total < n) {
    ssize_t put = pwrite(fd, static_cast<const char *>(buf) + total, n - total, static_cast<off_t>(pos + total));
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0) {
      if (put == 0)
        errno = ENOSPC;
      return false;
    }
    total += static_cast<size_t>(put);
  }
  return true;
}

// Writes one gathered run to the output's descriptor, open.
bool flush_run(write_run &r, int fd)
{
  if (r.len == 0)
    return true;
  const bool ok = pwrite_full(fd, r.bytes, r.len, r.pos);
  r.len = 0;
  if (!ok)
    oxl_set_error(oxl_error_system_call);
  return ok;
}

// Writes every run an output's buffer holds to its descriptor, open.
bool flush_buffer(oxl *abfd, int fd)
{
  write_buffer *b = buffer_of(abfd);
  if (b == nullptr)
    return true;
  bool ok = true;
  for (write_run &r : b->runs)
    ok &= flush_run(r, fd);
  return ok;
}

bool buffer_holds_bytes(const write_buffer *b)
{
  if (b != nullptr)
    for (const write_run &r : b->runs)
      if (r.len != 0)
        return true;
  return false;
}

}  // namespace

bool _oxl_open_for_reading(oxl *abfd, const char *name)
{
  int fd = open(name, READ_FLAGS);
  if (fd < 0)
    return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // The flag changes nothing for a regular file.
    if (read_window *w = new_window(st)) {
      w->is_stream = true;
      w->fd = fd;
      abfd->read_window = w;
      abfd->iostream = w;
      return true;
    }
  }
  // Anything else reads as a stream opened the ordinary way would.
  int fl = fcntl(fd, F_GETFL);
  FILE *f = nullptr;
  if (fl != -1 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != -1)
    f = fdopen(fd, "r");
  if (f == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  abfd->iostream = f;
  return true;
}

int _oxl_close_stream(oxl *abfd)
{
  if (abfd->iostream == nullptr)
    return 0;
  int status;
  if (window_is_stream(abfd)) {
    read_window *w = window_of(abfd);
    status = close(w->fd);
    w->fd = -1;
  } else {
    const bool flushed = flush_buffer(abfd, fileno(static_cast<FILE *>(abfd->iostream)));
    status = fclose(static_cast<FILE *>(abfd->iostream));
    if (!flushed)
      status = EOF;
  }
  abfd->iostream = nullptr;
  return status;
}

void _oxl_cache_use_positioned_reads(oxl *abfd)
{
  if (abfd->read_window != nullptr || abfd->direction != OXL_DIRECTION_READ || abfd->iostream == nullptr)
    return;
  struct stat st;
  if (fstat(fileno(static_cast<FILE *>(abfd->iostream)), &st) != 0 || !S_ISREG(st.st_mode))
    return;
  // Without the room, the host stream serves.
  abfd->read_window = new_window(st);
}

void _oxl_cache_forget(oxl *abfd)
{
  // A window still standing for an open stream takes its descriptor along.
  if (window_is_stream(abfd))
    _oxl_close_stream(abfd);
  free(abfd->read_window);
  abfd->read_window = nullptr;
  free(abfd->write_buffer);
  abfd->write_buffer = nullptr;
}

file_ptr _oxl_real_ftell(FILE *file)
{
  return ftello(file);
}

int _oxl_real_fseek(FILE *file, file_ptr offset, int whence)
{
  return fseeko(file, offset, whence);
}

// Puts the handle at the most recently used end of the ring.
static void insert(oxl *abfd)
{
  if (oxl_last_cache == nullptr) {
    abfd->lru_next = abfd;
    abfd->lru_prev = abfd;
  } else {
    abfd->lru_next = oxl_last_cache;
    abfd->lru_prev = oxl_last_cache->lru_prev;
    abfd->lru_prev->lru_next = abfd;
    abfd->lru_next->lru_prev = abfd;
  }
  oxl_last_cache = abfd;
}

static void snip(oxl *abfd)
{
  abfd->lru_prev->lru_next = abfd->lru_next;
  abfd->lru_next->lru_prev = abfd->lru_prev;
  if (abfd == oxl_last_cache) {
    oxl_last_cache = abfd->lru_next;
    if (abfd == oxl_last_cache)
      oxl_last_cache = nullptr;
  }
  abfd->lru_next = nullptr;
  abfd->lru_prev = nullptr;
}

static bool oxl_cache_delete(oxl *abfd)
{
  bool ok = true;
  if (_oxl_close_stream(abfd) != 0) {
    ok = false;
    oxl_set_error(oxl_error_system_call);
  }
  snip(abfd);
  --open_files;
  return ok;
}

// Closes the least recently used cacheable stream, if there is one.
static bool close_one()
{
  if (oxl_last_cache == nullptr)
    return true;
  oxl *to_kill = oxl_last_cache->lru_prev;
  while (!to_kill->cacheable) {
    to_kill = to_kill->lru_prev;
    if (to_kill == oxl_last_cache)
      return true;
  }
  if (to_kill->read_window == nullptr && !positioned_output(to_kill)) {
    file_ptr pos = _oxl_real_ftell(static_cast<FILE *>(to_kill->iostream));
    if (pos >= 0)
      to_kill->where = static_cast<ufile_ptr>(pos);
  }
  return oxl_cache_delete(to_kill);
}

// The handle's stream, opened again if the cache closed it: a host stream,
// or the window standing for one.
static void *oxl_cache_lookup_worker(oxl *abfd, int flags)
{
  if ((abfd->flags & OXL_FILE_IN_MEMORY) != 0)
    OXL_ABORT();
  if (abfd->parent_archive != nullptr && !abfd->parent_archive->is_thin_archive)
    OXL_ABORT();

  if (abfd->iostream != nullptr) {
    if (abfd != oxl_last_cache) {
      snip(abfd);
      insert(abfd);
    }
    return abfd->iostream;
  }
  if (flags & CACHE_NO_OPEN)
    return nullptr;

  if (oxl_open_file(abfd) != nullptr) {
    void *stream = abfd->iostream;
    if ((flags & CACHE_NO_SEEK) != 0 || abfd->read_window != nullptr ||
        _oxl_real_fseek(static_cast<FILE *>(stream), static_cast<file_ptr>(abfd->where), SEEK_SET) == 0)
      return stream;
    if (flags & CACHE_NO_SEEK_ERROR)
      return stream;
    oxl_set_error(oxl_error_system_call);
  }
  _oxl_error_handler("reopening %pB: %s\n", abfd, oxl_errmsg(oxl_get_error()));
  return nullptr;
}

static inline void *oxl_cache_lookup(oxl *abfd, int flags)
{
  if (abfd == oxl_last_cache)
    return oxl_last_cache->iostream;
  return oxl_cache_lookup_worker(abfd, flags);
}

// The host stream of a handle that has one (every cached handle but those
// read through a window standing for their stream).
static inline FILE *oxl_cache_lookup_file(oxl *abfd, int flags)
{
  return static_cast<FILE *>(oxl_cache_lookup(abfd, flags));
}

// Puts an output's gathered writes in its file, reopened if need be.
static bool flush_output(oxl *abfd)
{
  if (!buffer_holds_bytes(buffer_of(abfd)))
    return true;
  return oxl_cache_lookup(abfd, CACHE_NO_SEEK) != nullptr && flush_buffer(abfd, descriptor_of(abfd));
}

// Writes n bytes at the output's position: gathered after the bytes of a
// run they continue, else in a run of their own (the least recently used
// one going to the file to make room), else, when large, straight to the
// file.  Older bytes gathered where they go are written first, so that
// the newer ones land over them.
static file_ptr positioned_bwrite(oxl *abfd, const void *buf, file_ptr nbytes)
{
  const auto n = static_cast<size_t>(nbytes);
  const ufile_ptr pos = abfd->where;
  write_buffer *b = buffer_of(abfd);
  if (b == nullptr && n < run_bytes / 2) {
    // Without room for one the writes go straight to the file.
    b = static_cast<write_buffer *>(malloc(sizeof(write_buffer)));
    abfd->write_buffer = b;
    if (b != nullptr) {
      b->uses = 0;
      for (write_run &r : b->runs)
        r.len = 0;
    }
  }
  if (b == nullptr || n >= run_bytes / 2) {
    // Gathered bytes under these go first.
    if (b != nullptr)
      for (write_run &r : b->runs)
        if (r.len != 0 && r.pos < pos + n && pos < r.pos + r.len) {
          if (oxl_cache_lookup(abfd, CACHE_NO_SEEK) == nullptr || !flush_run(r, descriptor_of(abfd)))
            return -1;
        }
    if (oxl_cache_lookup(abfd, CACHE_NO_SEEK) == nullptr)
      return 0;
    if (!pwrite_full(descriptor_of(abfd), buf, n, pos)) {
      oxl_set_error(oxl_error_system_call);
      return -1;
    }
    return nbytes;
  }
  // The run these continue, runs under them, and the one to reuse.
  write_run *cont = nullptr;
  write_run *victim = &b->runs[0];
  bool overlaps = false;
  for (write_run &r : b->runs) {
    if (r.len != 0 && pos == r.pos + r.len)
      cont = &r;
    else if (r.len != 0 && r.pos < pos + n && pos < r.pos + r.len)
      overlaps = true;
    if (victim->len != 0 && (r.len == 0 || r.last_use < victim->last_use))
      victim = &r;
  }
  if (cont != nullptr && n <= run_bytes - cont->len && !overlaps) {
    memcpy(cont->bytes + cont->len, buf, n);
    cont->len += n;
    cont->last_use = ++b->uses;
    return nbytes;
  }
  // The stream is open while bytes wait: closing it, the cache or the
  // handle's close, writes them.
  if (oxl_cache_lookup(abfd, CACHE_NO_SEEK) == nullptr)
    return 0;
  const int fd = descriptor_of(abfd);
  if (overlaps) {
    for (write_run &r : b->runs)
      if (r.len != 0 && r.pos < pos + n && pos < r.pos + r.len && !flush_run(r, fd))
        return -1;
  }
  write_run *r = cont != nullptr ? cont : victim;
  if (!flush_run(*r, fd))
    return -1;
  memcpy(r->bytes, buf, n);
  r->pos = pos;
  r->len = n;
  r->last_use = ++b->uses;
  return nbytes;
}

// ---- Cache methods -------------------------------------------------------------------

static file_ptr cache_bread_1(FILE *f, void *buf, file_ptr nbytes)
{
  size_t nread = fread(buf, 1, static_cast<size_t>(nbytes), f);
  // A short read means end of file or a host error.
  if (nread < static_cast<size_t>(nbytes)) {
    if (ferror(f))
      oxl_set_error(oxl_error_system_call);
    else
      oxl_set_error(oxl_error_file_truncated);
  }
  return static_cast<file_ptr>(nread);
}

static file_ptr positioned_bread(oxl *abfd, read_window *w, void *buf, file_ptr nbytes)
{
  const ufile_ptr pos = abfd->where;
  const size_t n = static_cast<size_t>(nbytes);
  file_ptr got;
  if (pos >= w->pos && pos - w->pos <= w->len && w->len - (pos - w->pos) >= n) {
    memcpy(buf, w->bytes + (pos - w->pos), n);
    return nbytes;
  }
  // Nothing is asked of the host past the end the file had when opened.
  const ufile_ptr size = static_cast<ufile_ptr>(w->st.st_size);
  const size_t held = pos >= size ? 0 : static_cast<size_t>(std::min<ufile_ptr>(size - pos, n));
  if (held == 0) {
    got = 0;
  } else {
    if (oxl_cache_lookup(abfd, CACHE_NO_SEEK) == nullptr)
      return -1;
    const int fd = descriptor_of(abfd);
    if (held >= direct_read || held > w->capacity) {
      got = pread_full(fd, buf, held, pos);
    } else {
      // From the start of the page: the headers of a member or an object
      // are read a little out of order.  Reading on past the window, one
      // page before is kept as well: the tables a member's section headers
      // name lie just before them, and without it every member that spans
      // a window's end would cost two reads.
      ufile_ptr start = pos & ~static_cast<ufile_ptr>(4095);
      if (w->len != 0 && pos >= w->pos + w->len && start >= 4096)
        start -= 4096;
      if (pos - start + held > w->capacity)
        start = pos;
      const size_t want = static_cast<size_t>(std::min<ufile_ptr>(size - start, w->capacity));
      file_ptr filled = pread_full(fd, w->bytes, want, start);
      w->pos = start;
      w->len = filled < 0 ? 0 : static_cast<size_t>(filled);
      const size_t have = w->len > pos - start ? w->len - static_cast<size_t>(pos - start) : 0;
      got = filled < 0 ? -1 : static_cast<file_ptr>(std::min(n, have));
      if (got > 0)
        memcpy(buf, w->bytes + (pos - start), static_cast<size_t>(got));
    }
  }
  if (got >= 0 && got < nbytes)
    oxl_set_error(oxl_error_file_truncated);
  return got;
}

static file_ptr cache_bread(oxl *abfd, void *buf, file_ptr nbytes)
{
  if (read_window *w = window_of(abfd))
    return positioned_bread(abfd, w, buf, nbytes);
  if (positioned_output(abfd)) {
    if (!flush_output(abfd) || oxl_cache_lookup(abfd, CACHE_NO_SEEK) == nullptr)
      return -1;
    const file_ptr got = pread_full(descriptor_of(abfd), buf, static_cast<size_t>(nbytes), abfd->where);
    if (got >= 0 && got < nbytes)
      oxl_set_error(oxl_error_file_truncated);
    return got;
  }
  constexpr file_ptr max_chunk = 0x800000;
  FILE *f = oxl_cache_lookup_file(abfd, 0);
  if (f == nullptr)
    return -1;
  file_ptr total = 0;
  while (total < nbytes) {
    file_ptr chunk = nbytes - total;
    if (chunk > max_chunk)
      chunk = max_chunk;
    file_ptr got = cache_bread_1(f, static_cast<char *>(buf) + total, chunk);
    if (got < 0) {
      if (total == 0)
        return got;
      break;
    }
    total += got;
    if (got < chunk)
      break;
  }
  return total;
}

static file_ptr cache_bwrite(oxl *abfd, const void *buf, file_ptr nbytes)
{
  if (abfd->read_window != nullptr && window_of(abfd)->is_stream) {
    // Opened for reading only, as a host stream opened so would refuse.
    errno = EBADF;
    oxl_set_error(oxl_error_system_call);
    return -1;
  }
  if (positioned_output(abfd))
    return positioned_bwrite(abfd, buf, nbytes);
  FILE *f = oxl_cache_lookup_file(abfd, 0);
  if (f == nullptr)
    return 0;
  size_t nwrite = fwrite(buf, 1, static_cast<size_t>(nbytes), f);
  if (nwrite < static_cast<size_t>(nbytes) && ferror(f)) {
    oxl_set_error(oxl_error_system_call);
    return -1;
  }
  return static_cast<file_ptr>(nwrite);
}

static file_ptr cache_btell(oxl *abfd)
{
  if (abfd->read_window != nullptr || positioned_output(abfd))
    return static_cast<file_ptr>(abfd->where);
  FILE *f = oxl_cache_lookup_file(abfd, CACHE_NO_OPEN);
  if (f == nullptr)
    return static_cast<file_ptr>(abfd->where);
  return _oxl_real_ftell(f);
}

static int cache_bseek(oxl *abfd, file_ptr offset, int whence)
{
  if (read_window *w = window_of(abfd)) {
    // The position is the handle's own; the caller records it.
    file_ptr base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<file_ptr>(abfd->where) : w->st.st_size;
    file_ptr to;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) ||
        __builtin_add_overflow(base, offset, &to) || to < 0) {
      errno = EINVAL;
      return -1;
    }
    if (whence == SEEK_END)
      abfd->where = static_cast<ufile_ptr>(to);
    return 0;
  }
  if (positioned_output(abfd)) {
    // As in a file, a position past the end is where a write extends it.
    struct stat st;
    if (whence == SEEK_END && (!flush_output(abfd) || oxl_cache_lookup(abfd, CACHE_NO_SEEK) == nullptr ||
                               fstat(descriptor_of(abfd), &st) != 0))
      return -1;
    const file_ptr base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? static_cast<file_ptr>(abfd->where)
                                               : static_cast<file_ptr>(st.st_size);
    file_ptr to;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) ||
        __builtin_add_overflow(base, offset, &to) || to < 0) {
      errno = EINVAL;
      return -1;
    }
    if (whence == SEEK_END)
      abfd->where = static_cast<ufile_ptr>(to);
    return 0;
  }
  FILE *f = oxl_cache_lookup_file(abfd, whence != SEEK_CUR ? CACHE_NO_SEEK : 0);
  if (f == nullptr)
    return -1;
  return _oxl_real_fseek(f, offset, whence);
}

static int cache_bclose(oxl *abfd)
{
  return oxl_cache_close(abfd) ? 0 : -1;
}

static int cache_bflush(oxl *abfd)
{
  if (positioned_output(abfd))
    return flush_output(abfd) ? 0 : EOF;
  if (abfd->read_window != nullptr && window_of(abfd)->is_stream)
    return 0;  // nothing is ever buffered for writing
  FILE *f = oxl_cache_lookup_file(abfd, CACHE_NO_OPEN);
  if (f == nullptr)
    return 0;
  int sts = fflush(f);
  if (sts < 0)
    oxl_set_error(oxl_error_system_call);
  return sts;
}

static int cache_bstat(oxl *abfd, struct stat *sb)
{
  if (read_window *w = window_of(abfd)) {
    *sb = w->st;
    return 0;
  }
  if (!flush_output(abfd))
    return -1;
  FILE *f = oxl_cache_lookup_file(abfd, CACHE_NO_SEEK_ERROR);
  if (f == nullptr)
    return -1;
  int sts = fstat(fileno(f), sb);
  if (sts < 0)
    oxl_set_error(oxl_error_system_call);
  return sts;
}

static void *cache_bmmap(oxl *abfd, void *addr, oxl_size_type len, int prot, int flags, file_ptr offset,
                         void **map_addr, oxl_size_type *map_len)
{
  static long pagesize_m1 = 0;
  if ((abfd->flags & OXL_FILE_IN_MEMORY) != 0)
    OXL_ABORT();
  if (!flush_output(abfd) || oxl_cache_lookup(abfd, CACHE_NO_SEEK_ERROR) == nullptr)
    return OXL_MMAP_FAILED;
  if (pagesize_m1 == 0)
    pagesize_m1 = sysconf(_SC_PAGESIZE) - 1;
  file_ptr pg_offset = offset & ~pagesize_m1;
  oxl_size_type pg_len =
      (len + static_cast<oxl_size_type>(offset - pg_offset) + static_cast<oxl_size_type>(pagesize_m1)) &
      ~static_cast<oxl_size_type>(pagesize_m1);
  void *ret = mmap(addr, pg_len, prot, flags, descriptor_of(abfd), pg_offset);
  if (ret == MAP_FAILED) {
    oxl_set_error(oxl_error_system_call);
    return OXL_MMAP_FAILED;
  }
  *map_addr = ret;
  *map_len = pg_len;
  return static_cast<char *>(ret) + (offset & pagesize_m1);
}

static const oxl_iovec cache_iovec = {
    &cache_bread, &cache_bwrite, &cache_btell, &cache_bseek, &cache_bclose, &cache_bflush, &cache_bstat, &cache_bmmap,
};

bool _oxl_cache_is_cached(const oxl *abfd)
{
  return abfd->iovec == &cache_iovec && abfd->iostream != nullptr;
}

const unsigned char *_oxl_cache_window_view(const oxl *abfd, ufile_ptr pos, size_t n)
{
  const read_window *w = window_of(abfd);
  if (w == nullptr || abfd->iovec != &cache_iovec)
    return nullptr;
  if (pos >= w->pos && pos - w->pos <= w->len && w->len - (pos - w->pos) >= n)
    return w->bytes + (pos - w->pos);
  return nullptr;
}

bool _oxl_cache_window_size(const oxl *abfd, ufile_ptr *size)
{
  const read_window *w = window_of(abfd);
  if (w == nullptr || abfd->iovec != &cache_iovec)
    return false;
  *size = static_cast<ufile_ptr>(w->st.st_size);
  return true;
}

bool oxl_cache_init(oxl *abfd)
{
  OXL_ASSERT(abfd->iostream != nullptr);
  if (open_files >= _oxl_cache_max_open()) {
    if (!close_one())
      return false;
  }
  abfd->iovec = &cache_iovec;
  insert(abfd);
  ++open_files;
  return true;
}

bool oxl_cache_close(oxl *abfd)
{
  if (abfd->iovec != &cache_iovec || abfd->iostream == nullptr)
    return true;
  return oxl_cache_delete(abfd);
}

bool oxl_cache_close_all()
{
  bool ok = true;
  while (oxl_last_cache != nullptr) {
    oxl *prev = oxl_last_cache;
    ok &= oxl_cache_close(prev);
    // A handle whose stream is not ours to close would loop for ever.
    if (oxl_last_cache == prev)
      break;
  }
  return ok;
}

bool _oxl_open_output(oxl *abfd)
{
  // A fresh file beside the output, so that the output itself changes
  // only when its new contents are complete (the rename at close).  A node
  // that is not a regular file is written in place at close instead, from
  // a file of the temporary folder: renaming over /dev/null or a FIFO
  // would replace the node itself.
  const char *name = abfd->filename;
  struct stat st;
  std::string dir;
  const bool exists = stat(name, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    oxl_set_error(oxl_error_system_call);
    return false;
  }
  abfd->output_in_place = exists && !S_ISREG(st.st_mode);
  if (abfd->output_in_place) {
    // Refused now rather than after the whole write.
    if (access(name, W_OK) != 0) {
      oxl_set_error(oxl_error_system_call);
      return false;
    }
    dir = choose_tmpdir();
    dir.pop_back();
  } else {
    const char *slash = strrchr(name, '/');
    dir = slash == nullptr ? std::string(".") : std::string(name, slash == name ? 1 : slash - name);
  }
  std::string tmpl = dir + "/.oxlXXXXXX";
  abfd->cacheable = true;
  if (open_files >= _oxl_cache_max_open() && !close_one())
    return false;
  // No signal may end the process between the temporary's creation and its
  // entry on the pending list, or the file would be left behind.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    oxl_set_error(oxl_error_system_call);
    return false;
  }
  abfd->temp_filename = xstrdup(tmpl.c_str());
  const bool listed = _oxl_pending_output_add(abfd->temp_filename);
  if (!listed) {
    close(fd);
    unlink(abfd->temp_filename);
    free(abfd->temp_filename);
    abfd->temp_filename = nullptr;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (!listed)
    return false;
  // The mode an ordinary new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE *stream = fdopen(fd, "w+");
  if (stream == nullptr) {
    close(fd);
    _oxl_drop_output_temp(abfd, false);
    oxl_set_error(oxl_error_system_call);
    return false;
  }
  abfd->iostream = stream;
  abfd->opened_once = true;
  if (!oxl_cache_init(abfd)) {
    _oxl_close_stream(abfd);
    return false;
  }
  return true;
}

void *oxl_open_file(oxl *abfd)
{
  abfd->cacheable = true;
  if (open_files >= _oxl_cache_max_open()) {
    if (!close_one())
      return nullptr;
  }
  void *stream = nullptr;
  switch (abfd->direction) {
  case OXL_DIRECTION_NONE:
  case OXL_DIRECTION_READ:
    if (read_window *w = window_of(abfd); w != nullptr && w->is_stream) {
      // Opened again as it was at first, and read by position as before.
      w->fd = open(abfd->filename, READ_FLAGS);
      if (w->fd >= 0)
        stream = w;
    } else {
      stream = abfd->found_name ? fopen_found_file(abfd->filename, "r") : _oxl_real_fopen(abfd->filename, "r");
    }
    break;
  case OXL_DIRECTION_WRITE:
  case OXL_DIRECTION_BOTH:
    if (abfd->opened_once) {
      const char *name = abfd->temp_filename != nullptr ? abfd->temp_filename : abfd->filename;
      stream = _oxl_real_fopen(name, "r+");
      if (stream == nullptr)
        stream = _oxl_real_fopen(name, "w+");
    } else {
      // Writing starts from an empty file; a link or other non-ordinary
      // file in the way is removed, never written through.
      struct stat s;
      if (stat(abfd->filename, &s) == 0 && s.st_size != 0)
        unlink_if_ordinary(abfd->filename);
      stream = _oxl_real_fopen(abfd->filename, "w+");
      abfd->opened_once = true;
    }
    break;
  }
  if (stream == nullptr) {
    oxl_set_error(oxl_error_system_call);
    return nullptr;
  }
  abfd->iostream = stream;
  if (!oxl_cache_init(abfd)) {
    _oxl_close_stream(abfd);
    return nullptr;
  }
  _oxl_cache_use_positioned_reads(abfd);
  return stream;
}
