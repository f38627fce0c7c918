// Byte I/O of handles.  The handle-level calls walk up from an archive
// member to the outermost containing file (stopping at thin archives,
// whose members are files of their own), adding up the members' origins,
// and then call that container's I/O methods.  Besides the cached host
// files (cache.cpp) there are growable memory streams and streams read
// through caller callbacks.

#include "oxl-internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The outermost handle whose stream holds abfd's bytes, and where abfd's
// bytes begin in it.
struct container {
  oxl *abfd;
  ufile_ptr offset;
};

// Both an archive inside an archive and a plain member resolve here. If a member's origin is 68 in
// an archive whose own origin is 1000 in an outer one, the result is the outer handle with offset
// 1068. A handle with no parent, or with a thin archive as parent, is its own container at offset
// 0.
container find_container(oxl *abfd)
{
  ufile_ptr offset = 0;
  while (abfd->parent_archive != nullptr && !abfd->parent_archive->is_thin_archive) {
    offset += abfd->origin;
    abfd = abfd->parent_archive;
  }
  return {abfd, offset};
}

// A member of an ordinary archive: a window of the archive's file.
bool is_window(const oxl *abfd)
{
  return abfd->member_header != nullptr && abfd->parent_archive != nullptr && !abfd->parent_archive->is_thin_archive;
}

}  // namespace

// The current position is the container's where, shared by every member of the same archive, so a
// member must be sought to before it is read if another may have been used since. Failure returns
// -1 cast to the unsigned size type; a short count is not an error here.
oxl_size_type oxl_bread(void *buf, oxl_size_type size, oxl *abfd)
{
  container c = find_container(abfd);
  // This tests the header alone, so a member of a thin archive is clipped too, with an offset of
  // 0. With offset 1000, a size of 100 and where at 1090, a request for 50 bytes becomes one for
  // 10.
  if (abfd->member_header != nullptr) {
    // Reads never run past the member's end.
    oxl_size_type max = abfd->member_header->parsed_size;
    ufile_ptr where = c.abfd->where;
    // Standing exactly at the member's end is an error, not an empty read. The first test also
    // keeps the unsigned subtraction from wrapping when the shared position lies before this
    // member.
    if (where < c.offset || where - c.offset >= max) {
      oxl_set_error(oxl_error_invalid_operation);
      return static_cast<oxl_size_type>(-1);
    }
    oxl_size_type left = max - (where - c.offset);
    if (size > left)
      size = left;
  }
  if (c.abfd->iovec == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return static_cast<oxl_size_type>(-1);
  }
  // The method takes a signed count, which a larger value would turn negative.
  if (size > static_cast<oxl_size_type>(INT64_MAX))
    size = static_cast<oxl_size_type>(INT64_MAX);
  file_ptr nread = c.abfd->iovec->bread(c.abfd, buf, static_cast<file_ptr>(size));
  if (nread != -1)
    c.abfd->where += static_cast<ufile_ptr>(nread);
  return static_cast<oxl_size_type>(nread);
}

// Unlike a read, a write is not clipped to the member's size.
oxl_size_type oxl_bwrite(const void *buf, oxl_size_type size, oxl *abfd)
{
  container c = find_container(abfd);
  if (c.abfd->iovec == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return static_cast<oxl_size_type>(-1);
  }
  file_ptr nwrote = c.abfd->iovec->bwrite(c.abfd, buf, static_cast<file_ptr>(size));
  if (nwrote != -1)
    c.abfd->where += static_cast<ufile_ptr>(nwrote);
  // Holds for a short count as well as for -1, and replaces whatever errno the method left.
  if (static_cast<oxl_size_type>(nwrote) != size) {
    errno = ENOSPC;
    oxl_set_error(oxl_error_system_call);
  }
  return static_cast<oxl_size_type>(nwrote);
}

// Takes the position from the stream, refreshes the container's where with it, and returns it
// relative to the start of abfd's own bytes.
ufile_ptr oxl_tell(oxl *abfd)
{
  container c = find_container(abfd);
  if (c.abfd->iovec == nullptr)
    return 0;
  file_ptr ptr = c.abfd->iovec->btell(c.abfd);
  c.abfd->where = static_cast<ufile_ptr>(ptr);
  return static_cast<ufile_ptr>(ptr) - c.offset;
}

int oxl_flush(oxl *abfd)
{
  container c = find_container(abfd);
  if (c.abfd->iovec == nullptr)
    return 0;
  return c.abfd->iovec->bflush(c.abfd);
}

// Describes the containing file: for a member of an ordinary archive, st_size is the archive's.
// oxl_get_file_size gives the member's.
int oxl_stat(oxl *abfd, struct stat *statbuf)
{
  container c = find_container(abfd);
  if (c.abfd->iovec == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }
  int result = c.abfd->iovec->bstat(c.abfd, statbuf);
  if (result < 0)
    oxl_set_error(oxl_error_system_call);
  return result;
}

// Positions are relative to abfd's own bytes. The container's where moves only in step with the
// stream, since the reads and the shortcuts below rely on it.
int oxl_seek(oxl *abfd, file_ptr position, int direction)
{
  container c = find_container(abfd);
  oxl *cbfd = c.abfd;
  if (cbfd->iovec == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }

  int result;
  if (direction == SEEK_END && is_window(abfd)) {
    // The end of a member is the end of its data, not of the archive.
    position += static_cast<file_ptr>(abfd->member_header->parsed_size);
    // From here the position is treated as one from the member's start: with a size of 100, -10
    // from the end becomes 90, and the container's offset is added below.
    direction = SEEK_SET;
  }
  if (direction == SEEK_CUR) {
    if (position == 0)
      return 0;
    // A relative move is the same distance in the member and in its container, so no offset is
    // added.
    result = cbfd->iovec->bseek(cbfd, position, SEEK_CUR);
    if (result == 0)
      cbfd->where += static_cast<ufile_ptr>(position);
  } else if (direction == SEEK_SET) {
    file_ptr file_position = position + static_cast<file_ptr>(c.offset);
    if (static_cast<ufile_ptr>(file_position) == cbfd->where)
      return 0;
    // A file read by position only takes the new position (cache.cpp).
    ufile_ptr size;
    // A negative position skips this shortcut and is left to the stream's own method to judge.
    if (file_position >= 0 && _oxl_cache_window_size(cbfd, &size)) {
      cbfd->where = static_cast<ufile_ptr>(file_position);
      return 0;
    }
    result = cbfd->iovec->bseek(cbfd, file_position, SEEK_SET);
    if (result == 0)
      cbfd->where = static_cast<ufile_ptr>(file_position);
  } else if (direction == SEEK_END) {
    // Only the stream knows where its end is, so the new position is asked for afterwards instead
    // of being computed.
    result = cbfd->iovec->bseek(cbfd, position, SEEK_END);
    if (result == 0)
      cbfd->where = static_cast<ufile_ptr>(cbfd->iovec->btell(cbfd));
  } else {
    oxl_assert(__FILE__, __LINE__);
    errno = EINVAL;
    result = -1;
  }
  if (result != 0) {
    // Methods signal a position outside the file with EINVAL, as memory_bseek does; any other
    // errno is kept as a system error.
    if (errno == EINVAL)
      oxl_set_error(oxl_error_file_truncated);
    else
      oxl_set_error(oxl_error_system_call);
  }
  return result;
}

// The offset is relative to abfd's bytes. Memory and caller streams cannot be mapped and answer
// OXL_MMAP_FAILED, so callers need a way to read instead.
void *oxl_mmap(oxl *abfd, void *addr, oxl_size_type len, int prot, int flags, file_ptr offset, void **map_addr,
               oxl_size_type *map_len)
{
  container c = find_container(abfd);
  if (c.abfd->iovec == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return OXL_MMAP_FAILED;
  }
  return c.abfd->iovec->bmmap(c.abfd, addr, len, prot, flags, offset + static_cast<file_ptr>(c.offset), map_addr,
                              map_len);
}

const oxl_byte *oxl_view_held_range(oxl *abfd, file_ptr pos, oxl_size_type len)
{
  if (pos < 0)
    return nullptr;
  const auto at = static_cast<ufile_ptr>(pos);
  if (abfd->member_header != nullptr) {
    const oxl_size_type max = abfd->member_header->parsed_size;
    // Written as a subtraction so that a huge len cannot wrap: at 90 of 100, a len of 20 exceeds
    // the 10 left. The range is refused whole, not shortened as in oxl_bread.
    if (at >= max || len > max - at)
      return nullptr;
  }
  container c = find_container(abfd);
  // From here c.offset is the absolute position in the container.
  if (__builtin_add_overflow(at, c.offset, &c.offset) || len > SIZE_MAX)
    return nullptr;
  return _oxl_cache_window_view(c.abfd, c.offset, static_cast<size_t>(len));
}

// A failed status call gives 0. Unless mtime_set is on, the stream is asked again at each call, as
// this function does not set it.
int64_t oxl_get_mtime(oxl *abfd)
{
  if (abfd->mtime_set)
    return abfd->mtime;
  struct stat buf;
  if (oxl_stat(abfd, &buf) != 0)
    return 0;
  abfd->mtime = buf.st_mtime;
  return abfd->mtime;
}

// The size of the containing file, even for a member; 0 stands for both an empty file and a size
// that could not be learnt.
ufile_ptr oxl_get_size(oxl *abfd)
{
  // Asked for every member header and object read: a file read by
  // position knows its size without a status call.
  ufile_ptr known;
  if (_oxl_cache_window_size(find_container(abfd).abfd, &known))
    return known;
  struct stat buf;
  if (oxl_stat(abfd, &buf) != 0)
    return 0;
  return static_cast<ufile_ptr>(buf.st_size);
}

// Answers only when no status call is needed; false means the size is not known this way, and
// leaves the caller to use oxl_get_size.
bool _oxl_known_file_size(oxl *abfd, ufile_ptr *size)
{
  if (is_window(abfd)) {
    *size = abfd->member_header->parsed_size;
    return true;
  }
  return _oxl_cache_window_size(find_container(abfd).abfd, size);
}

ufile_ptr oxl_get_file_size(oxl *abfd)
{
  if (is_window(abfd))
    return abfd->member_header->parsed_size;
  return oxl_get_size(abfd);
}

// ---- Memory streams ----------------------------------------------------------------

static oxl_size_type memory_capacity(oxl_size_type size)
{
  // Rounds up to a multiple of the step; the mask requires the step to be a power of two. With a
  // step of 128, 130 would give 256 and 0 stays 0. Near the top of the range the sum wraps to a
  // small value, which memory_grow detects.
  return (size + OXL_MEMORY_STEP - 1) & ~(OXL_MEMORY_STEP - 1);
}

// Grows the buffer to hold newsize bytes; the new room is zero.
static bool memory_grow(oxl_in_memory *bim, oxl_size_type newsize)
{
  // The capacity is not stored but derived from size, so a buffer must be allocated at the rounded
  // size, and size must not be changed without regard to it.
  oxl_size_type oldcap = memory_capacity(bim->size);
  oxl_size_type newcap = memory_capacity(newsize);
  if (newcap < newsize)
    return false;
  if (newcap > oldcap) {
    auto *p = static_cast<oxl_byte *>(oxl_realloc(bim->buffer, newcap));
    if (p == nullptr) {
      // The old block survives a failed realloc, so it is released here. Callers then set size to
      // 0, so that no later read trusts the lost buffer.
      free(bim->buffer);
      bim->buffer = nullptr;
      return false;
    }
    bim->buffer = p;
    memset(p + oldcap, 0, static_cast<size_t>(newcap - oldcap));
  }
  bim->size = newsize;
  return true;
}

// A request past the end gets what is left and sets the truncation error: at 90 of 100, asking for
// 20 returns 10. The position is advanced by oxl_bread, not here.
static file_ptr memory_bread(oxl *abfd, void *ptr, file_ptr size)
{
  auto *bim = static_cast<oxl_in_memory *>(abfd->iostream);
  oxl_size_type get = static_cast<oxl_size_type>(size);
  if (abfd->where > bim->size || get > bim->size - abfd->where) {
    get = abfd->where > bim->size ? 0 : bim->size - abfd->where;
    oxl_set_error(oxl_error_file_truncated);
  }
  // An empty stream may have no buffer at all.
  if (get != 0)
    memcpy(ptr, bim->buffer + abfd->where, static_cast<size_t>(get));
  return static_cast<file_ptr>(get);
}

static file_ptr memory_bwrite(oxl *abfd, const void *ptr, file_ptr size)
{
  auto *bim = static_cast<oxl_in_memory *>(abfd->iostream);
  oxl_size_type n = static_cast<oxl_size_type>(size);
  if (abfd->where > bim->size || n > bim->size - abfd->where) {
    // The 0 returned on failure reaches oxl_bwrite as a short write and is reported there.
    if (!memory_grow(bim, abfd->where + n)) {
      bim->size = 0;
      return 0;
    }
  }
  if (n != 0)
    memcpy(bim->buffer + abfd->where, ptr, static_cast<size_t>(n));
  return size;
}

static file_ptr memory_btell(oxl *abfd)
{
  return static_cast<file_ptr>(abfd->where);
}

// Checks the target and, on a writable handle, extends the stream to it, the gap reading as zeros.
// A read-only handle is left at the end of its data and the seek fails.
static int memory_bseek(oxl *abfd, file_ptr position, int direction)
{
  auto *bim = static_cast<oxl_in_memory *>(abfd->iostream);
  file_ptr base = direction == SEEK_SET   ? 0
                  : direction == SEEK_END ? static_cast<file_ptr>(bim->size)
                                          : static_cast<file_ptr>(abfd->where);
  file_ptr nwhere;
  // Catches both overflow and a target before the start, and rewinds the stream to 0.
  if (__builtin_add_overflow(base, position, &nwhere) || nwhere < 0) {
    abfd->where = 0;
    errno = EINVAL;
    return -1;
  }
  if (static_cast<oxl_size_type>(nwhere) > bim->size) {
    if (abfd->direction == OXL_DIRECTION_WRITE || abfd->direction == OXL_DIRECTION_BOTH) {
      if (!memory_grow(bim, static_cast<oxl_size_type>(nwhere))) {
        errno = EINVAL;
        bim->size = 0;
        return -1;
      }
    } else {
      abfd->where = bim->size;
      errno = EINVAL;
      oxl_set_error(oxl_error_file_truncated);
      return -1;
    }
  }
  // oxl_seek moves where for the other two; only here is the end known.
  if (direction == SEEK_END)
    abfd->where = static_cast<ufile_ptr>(nwhere);
  return 0;
}

static int memory_bclose(oxl *abfd)
{
  auto *bim = static_cast<oxl_in_memory *>(abfd->iostream);
  if (bim != nullptr) {
    free(bim->buffer);
    free(bim);
  }
  abfd->iostream = nullptr;
  return 0;
}

static int memory_bflush(oxl *)
{
  return 0;
}

// Only the size is filled in, so the modification time of a memory stream reads as 0.
static int memory_bstat(oxl *abfd, struct stat *statbuf)
{
  auto *bim = static_cast<oxl_in_memory *>(abfd->iostream);
  memset(statbuf, 0, sizeof *statbuf);
  statbuf->st_size = bim ? static_cast<off_t>(bim->size) : 0;
  return 0;
}

static void *memory_bmmap(oxl *, void *, oxl_size_type, int, int, file_ptr, void **, oxl_size_type *)
{
  return OXL_MMAP_FAILED;
}

// _oxl_free_stream_record recognises memory streams by the address of this table.
const oxl_iovec _oxl_memory_iovec = {
    &memory_bread,  &memory_bwrite, &memory_btell, &memory_bseek,
    &memory_bclose, &memory_bflush, &memory_bstat, &memory_bmmap,
};

// ---- Caller streams -----------------------------------------------------------------

namespace {

struct opncls {
  void *stream;
  // Gets an explicit offset with each call, so the caller's stream need not keep a position. It
  // must not be null; close and stat may be.
  file_ptr (*pread)(oxl *abfd, void *stream, void *buf, file_ptr nbytes, file_ptr offset);
  int (*close)(oxl *abfd, void *stream);
  int (*stat)(oxl *abfd, void *stream, struct stat *sb);
  // The stream's own position, kept beside the handle's where: opncls_bread advances this one and
  // oxl_bread the other by the same count.
  file_ptr where;
};

}  // namespace

static file_ptr opncls_bread(oxl *abfd, void *buf, file_ptr nbytes)
{
  auto *vec = static_cast<opncls *>(abfd->iostream);
  file_ptr nread = vec->pread(abfd, vec->stream, buf, nbytes, vec->where);
  if (nread < 0)
    return nread;
  vec->where += nread;
  return nread;
}

static file_ptr opncls_bwrite(oxl *, const void *, file_ptr)
{
  return -1;
}

static file_ptr opncls_btell(oxl *abfd)
{
  return static_cast<opncls *>(abfd->iostream)->where;
}

// Any offset is accepted unchecked; one that is out of range shows only when pread is called with
// it.
static int opncls_bseek(oxl *abfd, file_ptr offset, int whence)
{
  auto *vec = static_cast<opncls *>(abfd->iostream);
  switch (whence) {
  case SEEK_SET:
    vec->where = offset;
    return 0;
  case SEEK_CUR:
    vec->where += offset;
    return 0;
  default:
    // A caller stream has no known end.
    errno = ESPIPE;
    return -1;
  }
}

static int opncls_bclose(oxl *abfd)
{
  auto *vec = static_cast<opncls *>(abfd->iostream);
  int status = 0;
  // Members share their archive's record; only the archive closes it.
  if (vec != nullptr && abfd->parent_archive == nullptr) {
    // The record is freed whatever the callback returns; its status is passed on.
    if (vec->close != nullptr)
      status = vec->close(abfd, vec->stream);
    free(vec);
  }
  abfd->iostream = nullptr;
  return status;
}

static int opncls_bflush(oxl *)
{
  return 0;
}

static int opncls_bstat(oxl *abfd, struct stat *sb)
{
  auto *vec = static_cast<opncls *>(abfd->iostream);
  memset(sb, 0, sizeof *sb);
  // Without a callback the size stays 0, which range checks take as unknown.
  if (vec == nullptr || vec->stat == nullptr)
    return 0;
  return vec->stat(abfd, vec->stream, sb);
}

static void *opncls_bmmap(oxl *, void *, oxl_size_type, int, int, file_ptr, void **, oxl_size_type *)
{
  return OXL_MMAP_FAILED;
}

static const oxl_iovec opncls_iovec = {
    &opncls_bread,  &opncls_bwrite, &opncls_btell, &opncls_bseek,
    &opncls_bclose, &opncls_bflush, &opncls_bstat, &opncls_bmmap,
};

// On allocation failure the handle is left as it was.
bool _oxl_install_opncls(oxl *abfd, void *stream, file_ptr (*pread_func)(oxl *, void *, void *, file_ptr, file_ptr),
                         int (*close_func)(oxl *, void *), int (*stat_func)(oxl *, void *, struct stat *))
{
  // On the heap rather than in the arena, so that dropping the handle's
  // cached data cannot pull the stream from under it.
  auto *vec = static_cast<opncls *>(oxl_zmalloc(sizeof(opncls)));
  if (vec == nullptr)
    return false;
  vec->stream = stream;
  vec->pread = pread_func;
  vec->close = close_func;
  vec->stat = stat_func;
  vec->where = 0;
  abfd->iostream = vec;
  abfd->iovec = &opncls_iovec;
  return true;
}

bool _oxl_uses_opncls(const oxl *abfd)
{
  return abfd->iovec == &opncls_iovec;
}

// Frees only the record, without calling the caller's close callback. Members are skipped because
// the record belongs to their archive, and streams of other kinds are left untouched.
void _oxl_free_stream_record(oxl *abfd)
{
  if (abfd->iostream == nullptr || abfd->parent_archive != nullptr)
    return;
  if (abfd->iovec == &opncls_iovec) {
    free(abfd->iostream);
    abfd->iostream = nullptr;
  } else if (abfd->iovec == &_oxl_memory_iovec) {
    auto *bim = static_cast<oxl_in_memory *>(abfd->iostream);
    free(bim->buffer);
    free(bim);
    abfd->iostream = nullptr;
  }
}
