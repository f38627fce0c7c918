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
#include <trove/objalloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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

// The workers' stacks: they run short loops of system calls and copies.
constexpr size_t worker_stack = 64 * 1024;

// A window holds the whole of a small file, and up to this much of a larger
// one (an archive is read through one window from end to end); reads of at
// least direct_read bytes go to the caller's buffer at once.
constexpr size_t window_max = 65536;
constexpr size_t direct_read = 8192;

struct ahead_block;

// What the readers ask of every input, often long after its opening (its
// size, and a view of its bytes), comes first: a link of many inputs meets
// each record cold, and those fields share one cache line where the record
// starts one (windows read ahead do).
struct read_window {
  ufile_ptr size;        // of the file, learnt at the first open
  ufile_ptr pos;         // file position of bytes[0]
  size_t len;            // valid bytes
  unsigned char *bytes;  // just after the record
  // Whether the window stands for the handle's stream (a file opened by
  // name for reading, read through fd), rather than going with a host
  // stream opened otherwise.
  bool is_stream;
  // Read ahead: the window holds all of the file, and is never refilled.
  bool whole;
  int fd;              // while open, when is_stream
  size_t capacity;     // of bytes
  ahead_block *block;  // the block of windows read ahead it lies in, or null
  struct stat st;      // learnt at the first open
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
  unsigned char *bytes;  // run_bytes of room
};

struct write_behind;

struct write_buffer {
  unsigned long uses;
  write_behind *behind;  // null: the runs are written by this thread
  write_run runs[run_count];
  // The runs' first room follows.
};

write_buffer *buffer_of(const oxl *abfd)
{
  return static_cast<write_buffer *>(abfd->write_buffer);
}

unsigned char *first_room(write_buffer *b)
{
  return reinterpret_cast<unsigned char *>(b + 1);
}

write_buffer *new_write_buffer()
{
  auto *b = static_cast<write_buffer *>(malloc(sizeof(write_buffer) + run_count * run_bytes));
  if (b == nullptr)
    return nullptr;
  b->uses = 0;
  b->behind = nullptr;
  for (size_t i = 0; i < run_count; ++i) {
    b->runs[i].len = 0;
    b->runs[i].bytes = first_room(b) + i * run_bytes;
  }
  return b;
}

// The descriptor under an open stream of the cache.
int descriptor_of(const oxl *abfd)
{
  return window_is_stream(abfd) ? window_of(abfd)->fd : fileno(static_cast<FILE *>(abfd->iostream));
}

// A small file is held whole, in no more room than it takes: a link keeps
// the windows of all its inputs.
size_t window_capacity(const struct stat &st)
{
  const auto size = static_cast<ufile_ptr>(st.st_size);
  return size >= window_max ? window_max : static_cast<size_t>(size);
}

// Sets up a window at w, with room for capacity bytes after the record.
read_window *init_window(read_window *w, const struct stat &st, size_t capacity)
{
  w->capacity = capacity;
  w->bytes = reinterpret_cast<unsigned char *>(w + 1);
  w->st = st;
  w->size = static_cast<ufile_ptr>(st.st_size);
  w->pos = 0;
  w->len = 0;
  w->is_stream = false;
  w->whole = false;
  w->fd = -1;
  w->block = nullptr;
  return w;
}

read_window *new_window(const struct stat &st)
{
  const size_t capacity = window_capacity(st);
  auto *w = static_cast<read_window *>(malloc(sizeof(read_window) + capacity));
  return w != nullptr ? init_window(w, st, capacity) : nullptr;
}

// Windows read ahead are carved from large blocks, one being filled by
// each worker: a malloc of each from a worker's arena would grow it by a
// few pages at a time, each growth a change of the address space that the
// page faults of every thread wait for.  A block goes with its last window.
constexpr size_t ahead_block_size = size_t{1} << 20;

struct alignas(16) ahead_block {
  std::atomic<size_t> refs;  // its windows, and the worker filling it
  size_t used;               // bytes from the block's start
  size_t size;
  ahead_block *next_free;  // while it waits for the releasing worker
};

// Larger windows are carved from blocks of huge pages where the host
// gives them: a file of a few hundred KiB read into fresh small pages
// costs a fault for every 4 KiB.
constexpr size_t huge_page = OBJALLOC_HUGE_PAGE;
constexpr size_t large_block_size = size_t{8} << 20;

// Gives a block nothing refers to back: a plain call, safe on any thread.
void free_block(ahead_block *b)
{
  const size_t size = b->size;
  b->~ahead_block();
  if (size >= huge_page)
    objalloc_unmap_huge(b, size);
  else
    free(b);
}

// At the end of a large link, what goes back to the host in bulk (the
// blocks read ahead, the file the output replaces) goes on a worker
// thread: the host's freeing of their pages is a good part of the
// closing.  The worker frees blocks nothing refers to any more and closes
// a descriptor nothing else uses, and touches nothing else.
struct release_behind {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;
  ahead_block *blocks = nullptr;  // to free
  int fds[4] = {-1, -1, -1, -1};  // to close
  bool idle = false;              // the worker waits for work
  bool stop = false;
  pthread_t thread;
};

release_behind *releaser = nullptr;

// Hands the block to the releasing worker; false without one.
bool release_behind_block(ahead_block *b)
{
  release_behind *r = releaser;
  if (r == nullptr)
    return false;
  pthread_mutex_lock(&r->lock);
  b->next_free = r->blocks;
  r->blocks = b;
  if (r->idle)
    pthread_cond_signal(&r->work);
  pthread_mutex_unlock(&r->lock);
  return true;
}

void release_block(ahead_block *b)
{
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1 && !release_behind_block(b)) {
    free_block(b);
  }
}

void free_window(read_window *w)
{
  if (w != nullptr && w->block != nullptr)
    release_block(w->block);
  else
    free(w);
}

constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Reads at pos until n bytes or the end of the file; the bytes read, and
// whether the host failed before n.  Touches nothing of the library's.
size_t pread_host(int fd, void *buf, size_t n, ufile_ptr pos, bool *failed)
{
  size_t total = 0;
  *failed = false;
  while (total < n) {
    ssize_t got = pread(fd, static_cast<char *>(buf) + total, n - total, static_cast<off_t>(pos + total));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      *failed = true;
      break;
    }
    if (got == 0)
      break;
    total += static_cast<size_t>(got);
  }
  return total;
}

// Reads at pos until n bytes or the end of the file; -1 on a host error
// before any byte.
file_ptr pread_full(int fd, void *buf, size_t n, ufile_ptr pos)
{
  bool failed;
  const size_t total = pread_host(fd, buf, n, pos, &failed);
  if (failed) {
    oxl_set_error(oxl_error_system_call);
    if (total == 0)
      return -1;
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

// ---- Releasing behind ----------------------------------------------------------------

void *release_worker(void *arg)
{
  auto *r = static_cast<release_behind *>(arg);
  pthread_mutex_lock(&r->lock);
  for (;;) {
    ahead_block *blocks = r->blocks;
    int fds[sizeof r->fds / sizeof r->fds[0]];
    bool any_fd = false;
    for (size_t i = 0; i < sizeof fds / sizeof fds[0]; ++i) {
      fds[i] = r->fds[i];
      r->fds[i] = -1;
      any_fd = any_fd || fds[i] >= 0;
    }
    r->blocks = nullptr;
    if (blocks == nullptr && !any_fd) {
      if (r->stop)
        break;
      r->idle = true;
      pthread_cond_wait(&r->work, &r->lock);
      r->idle = false;
      continue;
    }
    pthread_mutex_unlock(&r->lock);
    for (int fd : fds)
      if (fd >= 0)
        close(fd);
    while (blocks != nullptr) {
      ahead_block *next = blocks->next_free;
      free_block(blocks);
      blocks = next;
    }
    pthread_mutex_lock(&r->lock);
  }
  pthread_mutex_unlock(&r->lock);
  return nullptr;
}

// ---- Writing behind ------------------------------------------------------------------
//
// The output of a large link is written by a worker thread: a run that
// must make room is handed over with its bytes, and takes fresh room,
// while this thread goes on.  The worker writes the runs in the order
// given, does system calls only, and records the host's error of a write
// that failed; the thread that writes reports it (the error state, the
// message) when it next writes, flushes or waits.  Whatever reads the
// file, asks its size or closes it waits for the writes handed over, as
// for the runs gathered; so do bytes written straight to the file where
// a run handed over lies under them.

constexpr size_t behind_jobs = 64;

struct write_job {
  int fd;
  ufile_ptr pos;
  size_t len;
  unsigned char *bytes;
};

struct write_behind {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // a job, or the stop
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a job written
  write_job jobs[behind_jobs];
  size_t head = 0;   // the job being written, or the next
  size_t count = 0;  // jobs not written yet
  unsigned char *spare[behind_jobs];
  size_t spares = 0;
  bool stop = false;
  enum { unstarted, running, refused } state = unstarted;
  pthread_t thread;
  std::atomic<int> error{0};  // of the first write that failed, until reported
  // The output replaces a file: the host writes the new one to its disk
  // before the rename over the old (which would wait for it), so the worker
  // starts that as it goes.  Set before the worker starts.
  bool start_writeback = false;
  size_t unsynced = 0;  // bytes written since the worker last started it
};

// How much the worker writes before it has the host start writing it out.
constexpr size_t writeback_step = size_t{4} << 20;

void *write_behind_worker(void *arg)
{
  auto *w = static_cast<write_behind *>(arg);
  pthread_mutex_lock(&w->lock);
  for (;;) {
    while (w->count == 0 && !w->stop)
      pthread_cond_wait(&w->work, &w->lock);
    if (w->count == 0)
      break;
    const write_job job = w->jobs[w->head];
    pthread_mutex_unlock(&w->lock);
    const bool ok = pwrite_full(job.fd, job.bytes, job.len, job.pos);
    const int err = errno;
#ifdef SYNC_FILE_RANGE_WRITE
    if (ok && w->start_writeback && (w->unsynced += job.len) >= writeback_step) {
      sync_file_range(job.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      w->unsynced = 0;
    }
#endif
    pthread_mutex_lock(&w->lock);
    if (!ok && w->error.load(std::memory_order_relaxed) == 0)
      w->error.store(err != 0 ? err : EIO, std::memory_order_relaxed);
    w->spare[w->spares++] = job.bytes;
    w->head = (w->head + 1) % behind_jobs;
    --w->count;
    pthread_cond_broadcast(&w->done);
  }
  pthread_mutex_unlock(&w->lock);
  return nullptr;
}

bool start_writer(write_behind *w)
{
  if (w->state == write_behind::unstarted) {
    // The one signal its own writes raise (the file-size limit) ends the
    // program from the worker as it would here.
    const bool started = _oxl_start_workers(&w->thread, 1, write_behind_worker, w, worker_stack, SIGXFSZ) == 1;
    w->state = started ? write_behind::running : write_behind::refused;
  }
  return w->state == write_behind::running;
}

// Room of run_bytes for the next job, once a job is free; null when the
// worker or the room cannot be had.
unsigned char *take_room(write_behind *w)
{
  if (!start_writer(w))
    return nullptr;
  pthread_mutex_lock(&w->lock);
  while (w->count == behind_jobs)
    pthread_cond_wait(&w->done, &w->lock);
  // The rooms beyond the runs' own are the jobs' and the spares: with a
  // job free, one more stays within what the spares can hold.
  unsigned char *room = w->spares != 0 ? w->spare[--w->spares] : static_cast<unsigned char *>(malloc(run_bytes));
  pthread_mutex_unlock(&w->lock);
  return room;
}

// Hands the worker len bytes at bytes (room it takes) to write at pos; a
// job is free (take_room).
void push_job(write_behind *w, int fd, ufile_ptr pos, size_t len, unsigned char *bytes)
{
  pthread_mutex_lock(&w->lock);
  w->jobs[(w->head + w->count) % behind_jobs] = {fd, pos, len, bytes};
  ++w->count;
  pthread_cond_signal(&w->work);
  pthread_mutex_unlock(&w->lock);
}

// Hands the run's bytes to the worker and gives the run fresh room; false
// (the run as it was) when the worker or the room cannot be had.
bool hand_over(write_behind *w, write_run &r, int fd)
{
  unsigned char *fresh = take_room(w);
  if (fresh == nullptr)
    return false;
  push_job(w, fd, r.pos, r.len, r.bytes);
  r.bytes = fresh;
  r.len = 0;
  return true;
}

// Waits until no job handed over lies under pos .. pos + n (every job when
// n is SIZE_MAX).
void wait_for_writes(write_behind *w, ufile_ptr pos, size_t n)
{
  pthread_mutex_lock(&w->lock);
  for (;;) {
    bool under = false;
    for (size_t i = 0; i < w->count && !under; ++i) {
      const write_job &j = w->jobs[(w->head + i) % behind_jobs];
      under = n == SIZE_MAX || (j.pos < pos + n && pos < j.pos + j.len);
    }
    if (!under)
      break;
    pthread_cond_wait(&w->done, &w->lock);
  }
  pthread_mutex_unlock(&w->lock);
}

// Whether a write of the worker failed since the last report; reports it
// as a failed write here would be.
bool writes_failed(write_behind *w)
{
  if (w->error.load(std::memory_order_relaxed) == 0)
    return false;
  errno = w->error.exchange(0, std::memory_order_relaxed);
  oxl_set_error(oxl_error_system_call);
  return true;
}

// Writes a run that must make room: by the worker when there is one, else
// at once.
bool put_run(write_buffer *b, write_run &r, int fd)
{
  if (r.len == 0)
    return true;
  if (b->behind == nullptr)
    return flush_run(r, fd);
  if (hand_over(b->behind, r, fd))
    return true;
  wait_for_writes(b->behind, r.pos, r.len);
  return flush_run(r, fd);
}

void free_write_buffer(write_buffer *b)
{
  if (b == nullptr)
    return;
  const auto own = [b](const unsigned char *p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(first_room(b));
    return at >= first && at < first + run_count * run_bytes;
  };
  if (write_behind *w = b->behind) {
    pthread_mutex_lock(&w->lock);
    w->stop = true;
    pthread_cond_signal(&w->work);
    pthread_mutex_unlock(&w->lock);
    if (w->state == write_behind::running)
      pthread_join(w->thread, nullptr);
    for (size_t i = 0; i < w->spares; ++i)
      if (!own(w->spare[i]))
        free(w->spare[i]);
    pthread_mutex_destroy(&w->lock);
    pthread_cond_destroy(&w->work);
    pthread_cond_destroy(&w->done);
    delete w;
  }
  for (write_run &r : b->runs)
    if (!own(r.bytes))
      free(r.bytes);
  free(b);
}

// Writes every run an output's buffer holds to its descriptor, open, once
// the writes handed over are done.
bool flush_buffer(oxl *abfd, int fd)
{
  write_buffer *b = buffer_of(abfd);
  if (b == nullptr)
    return true;
  bool ok = true;
  if (b->behind != nullptr) {
    wait_for_writes(b->behind, 0, SIZE_MAX);
    ok = !writes_failed(b->behind);
  }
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

// ---- Reading ahead ---------------------------------------------------------------------
//
// A link opens its inputs one after another, and most of them are
// objects: before it does, the names are handed here and a few worker
// threads read the regular files whole (objects of any size up to a cap),
// each into the window its handle would fill at its first read.  The opening of such a name waits
// for its slot and takes the window, and the handle needs no descriptor:
// the window holds all of the file.  A worker does system calls and
// malloc only, on slots of its own; everything else (the handles, the
// cache, the error state) stays with the thread that opens.  Nothing read
// ahead (a missing file, a large archive, a file over the cap or the
// budget, a non-regular file) leaves its slot empty, and the name opens
// as it would otherwise, with the same errors.

namespace {

// Fewer inputs are not worth a thread.
constexpr size_t read_ahead_min = 64;
constexpr unsigned int read_ahead_max_threads = 4;
// With this many, the arenas of their handles take some blocks of huge
// pages: one of the workers populates them ahead of their use, a piece
// between two files, and once it is done with the names until the
// opening is over.
constexpr size_t populate_arenas_min = 1536;

// A larger object is read whole as well (a compiler's objects with debug
// information are a few hundred KiB each), within a cap per file and a
// budget for all: the windows stay until the handles close, since the
// final link reads section contents late.  An archive, read through one
// window from end to end, never is.
constexpr size_t whole_file_max = size_t{16} << 20;
constexpr size_t whole_budget = size_t{256} << 20;

struct ahead_slot {
  const char *name = nullptr;
  std::atomic<bool> ready{false};  // the worker's result is in
  bool used = false;               // opened (the opening thread's)
  read_window *window = nullptr;   // once ready: the whole file, or null
  size_t next_same = SIZE_MAX;     // the next slot of the same name
};

struct ahead_table {
  ahead_slot *slots = nullptr;
  size_t count = 0;
  char *names = nullptr;
  std::atomic<size_t> next{0};  // the next slot for a worker
  std::atomic<bool> stop{false};
  std::atomic<size_t> budget{whole_budget};  // left for files larger than a window
  size_t cursor = 0;                         // where the opening thread expects the next name
  size_t *by_name = nullptr;                 // hash of first slots, made at the first miss
  size_t buckets = 0;
  pthread_t threads[read_ahead_max_threads];
  unsigned int thread_count = 0;
  oxl_populater *populater = nullptr;   // of the arena records' pool, while opening
  std::atomic<bool> populating{false};  // a worker runs it
};

ahead_table *ahead = nullptr;

// What a window of capacity bytes takes of a block.
size_t room_of(size_t capacity)
{
  return (sizeof(read_window) + capacity + 15) & ~size_t{15};
}

constexpr uintptr_t cache_line = 64;

ahead_block *new_block(size_t size)
{
  // A mapping is whole pages.
  if (size >= huge_page)
    size = (size + 4095) & ~size_t{4095};
  void *p = size >= huge_page ? objalloc_map_huge(size) : malloc(size);
  if (p == nullptr)
    return nullptr;
  return new (p) ahead_block{{1}, sizeof(ahead_block), size, nullptr};
}

// Room for a window of capacity bytes in the worker's block of block_size
// bytes, a new block when it is full; null without the room.
read_window *carve_window(ahead_block *&block, size_t capacity, size_t block_size)
{
  const size_t need = room_of(capacity);
  // The record starts a cache line.
  auto line_start = [](const ahead_block *b) {
    const auto at = reinterpret_cast<uintptr_t>(b) + b->used;
    return b->used + static_cast<size_t>(((at + cache_line - 1) & ~(cache_line - 1)) - at);
  };
  if (block == nullptr || block->size < line_start(block) || block->size - line_start(block) < need) {
    ahead_block *fresh = new_block(block_size);
    if (fresh == nullptr)
      return nullptr;
    if (block != nullptr)
      release_block(block);
    block = fresh;
  }
  block->used = line_start(block);
  return reinterpret_cast<read_window *>(reinterpret_cast<unsigned char *>(block) + block->used);
}

// Reads the whole file into the window w carved at the end of block; false
// (the room left to the next) when it cannot.
bool fill_window(int fd, read_window *w, const struct stat &st, size_t capacity, ahead_block *block)
{
  bool failed;
  if (pread_host(fd, init_window(w, st, capacity)->bytes, capacity, 0, &failed) != capacity)
    return false;
  w->len = capacity;
  w->whole = true;
  w->block = block;
  block->used += room_of(capacity);
  block->refs.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// A worker's blocks being filled.
struct worker_blocks {
  ahead_block *small = nullptr;
  ahead_block *large = nullptr;
  ~worker_blocks()
  {
    if (small != nullptr)
      release_block(small);
    if (large != nullptr)
      release_block(large);
  }
};

// Takes n bytes of the budget; false when it has not that much left.
bool take_budget(std::atomic<size_t> &budget, size_t n)
{
  size_t left = budget.load(std::memory_order_relaxed);
  do {
    if (left < n)
      return false;
  } while (!budget.compare_exchange_weak(left, left - n, std::memory_order_relaxed));
  return true;
}

// The whole of a regular file larger than a window, when it is no archive
// and the budget allows; else null.
read_window *read_large(int fd, const struct stat &st, worker_blocks &blocks, std::atomic<size_t> &budget)
{
  const auto size = static_cast<ufile_ptr>(st.st_size);
  if (size > whole_file_max)
    return nullptr;
  const auto capacity = static_cast<size_t>(size);
  char magic[8];
  bool failed;
  if (pread_host(fd, magic, sizeof magic, 0, &failed) != sizeof magic ||
      memcmp(magic, "!<arch>\n", sizeof magic) == 0 || memcmp(magic, "!<thin>\n", sizeof magic) == 0 ||
      !take_budget(budget, capacity))
    return nullptr;
  read_window *w = nullptr;
  if (room_of(capacity) <= (large_block_size - sizeof(ahead_block)) / 2) {
    w = carve_window(blocks.large, capacity, large_block_size);
    if (w != nullptr && !fill_window(fd, w, st, capacity, blocks.large))
      w = nullptr;
  } else if (ahead_block *own = new_block(sizeof(ahead_block) + room_of(capacity))) {
    // A block of its own, which goes with the window.
    w = reinterpret_cast<read_window *>(own + 1);
    if (!fill_window(fd, w, st, capacity, own))
      w = nullptr;
    release_block(own);
  }
  if (w == nullptr)
    budget.fetch_add(capacity, std::memory_order_relaxed);
  return w;
}

// The whole of a regular file in a window of the worker's blocks, or null.
read_window *read_whole(const char *name, worker_blocks &blocks, std::atomic<size_t> &budget)
{
  const int fd = open(name, READ_FLAGS);
  if (fd < 0)
    return nullptr;
  read_window *w = nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Opened the ordinary way.
  } else if (static_cast<ufile_ptr>(st.st_size) > window_max) {
    w = read_large(fd, st, blocks, budget);
  } else {
    const size_t capacity = window_capacity(st);
    w = carve_window(blocks.small, capacity, ahead_block_size);
    if (w != nullptr && !fill_window(fd, w, st, capacity, blocks.small))
      w = nullptr;
  }
  close(fd);
  return w;
}

void read_names(ahead_table *t, oxl_populater *populater)
{
  worker_blocks blocks;
  while (!t->stop.load(std::memory_order_relaxed)) {
    if (populater != nullptr)
      _oxl_populater_step(populater);
    const size_t i = t->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= t->count)
      break;
    ahead_slot &s = t->slots[i];
    s.window = read_whole(s.name, blocks, t->budget);
    s.ready.store(true, std::memory_order_release);
    s.ready.notify_one();
  }
}

void *read_ahead_worker(void *arg)
{
  auto *t = static_cast<ahead_table *>(arg);
  oxl_populater *populater = t->populater != nullptr && !t->populating.exchange(true) ? t->populater : nullptr;
  read_names(t, populater);
  if (populater != nullptr)
    _oxl_populater_run(populater);
  return nullptr;
}

size_t name_hash(const char *name)
{
  size_t h = 14695981039346656037u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p)
    h = (h ^ *p) * 1099511628211u;
  return h;
}

// The hash of names, first slot of each name per bucket chain; false
// without the room.
bool index_names(ahead_table *t)
{
  size_t buckets = 16;
  while (buckets < t->count * 2)
    buckets *= 2;
  auto *by_name = static_cast<size_t *>(malloc(buckets * sizeof(size_t)));
  if (by_name == nullptr)
    return false;
  std::fill(by_name, by_name + buckets, SIZE_MAX);
  // Backwards, so that a chain lists a name's slots in order.
  for (size_t i = t->count; i-- > 0;) {
    size_t b = name_hash(t->slots[i].name) & (buckets - 1);
    while (by_name[b] != SIZE_MAX && strcmp(t->slots[by_name[b]].name, t->slots[i].name) != 0)
      b = (b + 1) & (buckets - 1);
    t->slots[i].next_same = by_name[b];
    by_name[b] = i;
  }
  t->by_name = by_name;
  t->buckets = buckets;
  return true;
}

// The slot of name not opened yet, or null.  The names come in the order
// given, as a rule; any other order is looked up.
ahead_slot *find_slot(ahead_table *t, const char *name)
{
  if (t->cursor < t->count && !t->slots[t->cursor].used && strcmp(t->slots[t->cursor].name, name) == 0)
    return &t->slots[t->cursor++];
  if (t->by_name == nullptr && !index_names(t))
    return nullptr;
  size_t b = name_hash(name) & (t->buckets - 1);
  while (t->by_name[b] != SIZE_MAX && strcmp(t->slots[t->by_name[b]].name, name) != 0)
    b = (b + 1) & (t->buckets - 1);
  for (size_t i = t->by_name[b]; i != SIZE_MAX; i = t->slots[i].next_same)
    if (!t->slots[i].used) {
      t->cursor = i + 1;
      return &t->slots[i];
    }
  return nullptr;
}

// The window read ahead for name, taken from its slot; null to open it
// the ordinary way.
read_window *take_read_ahead(const char *name)
{
  ahead_slot *s = ahead != nullptr ? find_slot(ahead, name) : nullptr;
  if (s == nullptr)
    return nullptr;
  s->used = true;
  // The workers take the names in order, a little ahead of the opening.
  while (!s->ready.load(std::memory_order_acquire))
    s->ready.wait(false, std::memory_order_acquire);
  read_window *w = s->window;
  s->window = nullptr;
  return w;
}

}  // namespace

unsigned int _oxl_cache_read_ahead(const char *const *names, size_t count)
{
  _oxl_cache_drop_read_ahead();
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  const size_t want =
      std::min<size_t>({count / read_ahead_min, read_ahead_max_threads, cpus > 0 ? static_cast<size_t>(cpus) : 1});
  if (want == 0)
    return 0;
  auto *t = new (std::nothrow) ahead_table;
  if (t == nullptr)
    return 0;
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i)
    bytes += strlen(names[i]) + 1;
  t->slots = new (std::nothrow) ahead_slot[count];
  t->names = static_cast<char *>(malloc(bytes));
  if (t->slots == nullptr || t->names == nullptr) {
    delete[] t->slots;
    free(t->names);
    delete t;
    return 0;
  }
  t->count = count;
  char *p = t->names;
  for (size_t i = 0; i < count; ++i) {
    const size_t n = strlen(names[i]) + 1;
    memcpy(p, names[i], n);
    t->slots[i].name = p;
    p += n;
  }
  ahead = t;
  if (count >= populate_arenas_min && (t->populater = _oxl_populater_start(false)) != nullptr)
    _oxl_populater_serve_arenas(t->populater);
  t->thread_count =
      _oxl_start_workers(t->threads, static_cast<unsigned int>(want), read_ahead_worker, t, worker_stack, 0);
  const unsigned int started = t->thread_count;
  if (started == 0)
    _oxl_cache_drop_read_ahead();
  return started;
}

void _oxl_cache_drop_read_ahead()
{
  ahead_table *t = ahead;
  if (t == nullptr)
    return;
  t->stop.store(true, std::memory_order_relaxed);
  if (t->populater != nullptr) {
    _oxl_populater_serve_arenas(nullptr);
    _oxl_populater_halt(t->populater);
  }
  for (unsigned int i = 0; i < t->thread_count; ++i)
    pthread_join(t->threads[i], nullptr);
  _oxl_populater_stop(t->populater);
  for (size_t i = 0; i < t->count; ++i)
    free_window(t->slots[i].window);
  delete[] t->slots;
  free(t->names);
  free(t->by_name);
  delete t;
  ahead = nullptr;
}

bool _oxl_cache_write_behind(oxl *abfd, size_t inputs)
{
  if (inputs < read_ahead_min || !positioned_output(abfd))
    return false;
  write_buffer *b = buffer_of(abfd);
  if (b == nullptr) {
    b = new_write_buffer();
    abfd->write_buffer = b;
  }
  if (b != nullptr && b->behind == nullptr) {
    b->behind = new (std::nothrow) write_behind;
    struct stat st;
    if (b->behind != nullptr && abfd->filename != nullptr && stat(abfd->filename, &st) == 0 && S_ISREG(st.st_mode))
      b->behind->start_writeback = true;
  }
  return b != nullptr && b->behind != nullptr;
}

bool _oxl_cache_wait_writes(oxl *abfd)
{
  write_buffer *b = buffer_of(abfd);
  if (b == nullptr || b->behind == nullptr)
    return true;
  wait_for_writes(b->behind, 0, SIZE_MAX);
  if (!writes_failed(b->behind))
    return true;
  // As a short write of the output reports it.
  errno = ENOSPC;
  return false;
}

bool _oxl_cache_release_behind(size_t inputs)
{
  if (inputs < read_ahead_min || releaser != nullptr)
    return false;
  auto *r = new (std::nothrow) release_behind;
  if (r == nullptr)
    return false;
  if (_oxl_start_workers(&r->thread, 1, release_worker, r, worker_stack, 0) != 1) {
    delete r;
    return false;
  }
  releaser = r;
  return true;
}

void _oxl_cache_wait_released()
{
  release_behind *r = releaser;
  if (r == nullptr)
    return;
  releaser = nullptr;
  pthread_mutex_lock(&r->lock);
  r->stop = true;
  pthread_cond_signal(&r->work);
  pthread_mutex_unlock(&r->lock);
  pthread_join(r->thread, nullptr);
  pthread_mutex_destroy(&r->lock);
  pthread_cond_destroy(&r->work);
  delete r;
}

int _oxl_cache_hold_replaced(const char *name)
{
  if (releaser == nullptr)
    return -1;
  const int fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return -1;
  // Only the last name of a regular file takes its pages with it.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return -1;
  }
  return fd;
}

void _oxl_cache_release_replaced(int fd)
{
  if (fd < 0)
    return;
  if (release_behind *r = releaser) {
    pthread_mutex_lock(&r->lock);
    for (int &slot : r->fds)
      if (slot < 0) {
        slot = fd;
        fd = -1;
        break;
      }
    if (fd < 0 && r->idle)
      pthread_cond_signal(&r->work);
    pthread_mutex_unlock(&r->lock);
  }
  if (fd >= 0)
    close(fd);
}

bool _oxl_open_for_reading(oxl *abfd, const char *name)
{
  if (read_window *w = take_read_ahead(name)) {
    // Every read is served from the window: no descriptor is needed
    // until something (a map of the file) asks for one.
    w->is_stream = true;
    abfd->read_window = w;
    abfd->iostream = w;
    return true;
  }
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
    // A window read ahead whole may never have had a descriptor.
    status = w->fd >= 0 ? close(w->fd) : 0;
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
  free_window(window_of(abfd));
  abfd->read_window = nullptr;
  free_write_buffer(buffer_of(abfd));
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

// Whether the handle's stream is a window read ahead, open without a
// descriptor.
static bool lacks_descriptor(const oxl *abfd)
{
  return window_is_stream(abfd) && window_of(abfd)->fd < 0;
}

// The handle's stream, opened again if the cache closed it: a host stream,
// or the window standing for one (with its descriptor).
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
    if (!lacks_descriptor(abfd) || (flags & CACHE_NO_OPEN) != 0)
      return abfd->iostream;
    // A window read ahead stands for the stream without a descriptor.
    read_window *w = window_of(abfd);
    w->fd = open(abfd->filename, READ_FLAGS);
    if (w->fd >= 0)
      return abfd->iostream;
    oxl_set_error(oxl_error_system_call);
    _oxl_error_handler("reopening %pB: %s\n", abfd, oxl_errmsg(oxl_get_error()));
    return nullptr;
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
  if (abfd == oxl_last_cache && !lacks_descriptor(abfd))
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
  write_buffer *b = buffer_of(abfd);
  if (b != nullptr && b->behind != nullptr) {
    wait_for_writes(b->behind, 0, SIZE_MAX);
    if (writes_failed(b->behind))
      return false;
  }
  if (!buffer_holds_bytes(b))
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
    b = new_write_buffer();
    abfd->write_buffer = b;
  }
  if (b != nullptr && b->behind != nullptr && writes_failed(b->behind))
    return -1;
  if (b == nullptr || n >= run_bytes / 2) {
    // Gathered bytes under these go first.
    if (b != nullptr)
      for (write_run &r : b->runs)
        if (r.len != 0 && r.pos < pos + n && pos < r.pos + r.len) {
          if (oxl_cache_lookup(abfd, CACHE_NO_SEEK) == nullptr || !put_run(b, r, descriptor_of(abfd)))
            return -1;
        }
    if (oxl_cache_lookup(abfd, CACHE_NO_SEEK) == nullptr)
      return 0;
    if (b != nullptr && b->behind != nullptr) {
      // A copy for the worker costs less than the write.
      const int fd = descriptor_of(abfd);
      size_t done = 0;
      for (unsigned char *room; done < n && (room = take_room(b->behind)) != nullptr; done += run_bytes) {
        const size_t len = std::min(run_bytes, n - done);
        memcpy(room, static_cast<const unsigned char *>(buf) + done, len);
        push_job(b->behind, fd, pos + done, len, room);
      }
      if (done >= n)
        return nbytes;
      // The rest at once, over what went before.
      wait_for_writes(b->behind, 0, SIZE_MAX);
      if (!pwrite_full(fd, static_cast<const unsigned char *>(buf) + done, n - done, pos + done)) {
        oxl_set_error(oxl_error_system_call);
        return -1;
      }
      return nbytes;
    }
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
      if (r.len != 0 && r.pos < pos + n && pos < r.pos + r.len && !put_run(b, r, fd))
        return -1;
  }
  write_run *r = cont != nullptr ? cont : victim;
  if (!put_run(b, *r, fd))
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
  // Nothing is asked of the host past the end the file had when opened,
  // nor of a file read ahead whole.
  const ufile_ptr size = w->size;
  const size_t held = pos >= size ? 0 : static_cast<size_t>(std::min<ufile_ptr>(size - pos, n));
  if (held == 0) {
    got = 0;
  } else if (w->whole) {
    memcpy(buf, w->bytes + pos, held);
    got = static_cast<file_ptr>(held);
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
    file_ptr base = whence == SEEK_SET   ? 0
                    : whence == SEEK_CUR ? static_cast<file_ptr>(abfd->where)
                                         : static_cast<file_ptr>(w->size);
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

const unsigned char *_oxl_cache_whole_file(const oxl *abfd, ufile_ptr *size)
{
  const read_window *w = window_of(abfd);
  if (w == nullptr || abfd->iovec != &cache_iovec || !w->whole || w->pos != 0 ||
      w->len != static_cast<size_t>(w->st.st_size))
    return nullptr;
  *size = static_cast<ufile_ptr>(w->len);
  return w->bytes;
}

bool _oxl_cache_window_stat(const oxl *abfd, struct stat *st)
{
  const read_window *w = window_of(abfd);
  if (w == nullptr || abfd->iovec != &cache_iovec || !S_ISREG(w->st.st_mode))
    return false;
  *st = w->st;
  return true;
}

bool _oxl_cache_window_size(const oxl *abfd, ufile_ptr *size)
{
  const read_window *w = window_of(abfd);
  if (w == nullptr || abfd->iovec != &cache_iovec)
    return false;
  *size = w->size;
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

unsigned int _oxl_start_workers(pthread_t *threads, unsigned int count, void *(*fn)(void *), void *arg,
                                size_t stack_size, int open_signal)
{
  sigset_t blocked, saved;
  sigfillset(&blocked);
  if (open_signal != 0)
    sigdelset(&blocked, open_signal);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  pthread_attr_t attr;
  const bool have_attr = stack_size != 0 && pthread_attr_init(&attr) == 0;
  if (have_attr)
    pthread_attr_setstacksize(&attr, stack_size);
  unsigned int started = 0;
  while (started < count && pthread_create(&threads[started], have_attr ? &attr : nullptr, fn, arg) == 0)
    ++started;
  if (have_attr)
    pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return started;
}
