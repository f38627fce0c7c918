// Handles: making, opening and closing them, archive-member handles,
// switching in-memory handles between writing and reading, and the arena
// allocation that lives exactly as long as a handle.
//
// Descriptor ownership: a descriptor given to oxl_fopen or oxl_fdopenr
// belongs to the library from that call on.  On success it is closed with
// the handle; on every failure it is closed before the call returns.

#include "oxl-internal.h"

#include <trove/libtrove.h>
#include <trove/objalloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

unsigned int oxl_init()
{
  return OXL_INIT_MAGIC;
}

// Handle ids: one counter up from 0, one down from all ones for handles
// that link code makes on the side.
static unsigned int oxl_id_counter = 0;
static unsigned int oxl_reserved_id_counter = 0;
unsigned int oxl_use_reserved_id = 0;

// What reading a small object file keeps in its arena (the ELF file block
// of about 600 bytes, its section headers with the sections made from
// them, the symbol references of a link) fits in the pooled first chunk;
// later chunks have this size.  Blocks of 512 bytes or more that do not
// fit get chunks of their own, of their size, and a larger chunk would be
// left partly empty by each of thousands of inputs.
static constexpr size_t handle_chunk_size = 4096 - 32;

// Handles come and go by the thousand (one for each archive member): the
// record of the last one freed is kept for the next, sparing a malloc and
// a free each.  Not under the address sanitizer, which must see every
// block go.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OXL_NO_SPARE_HANDLE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OXL_NO_SPARE_HANDLE 1
#endif

#ifndef OXL_NO_SPARE_HANDLE
static oxl *spare_handle = nullptr;
#endif

static oxl *new_handle_record()
{
#ifndef OXL_NO_SPARE_HANDLE
  if (oxl *h = spare_handle) {
    spare_handle = nullptr;
    memset(static_cast<void *>(h), 0, sizeof(oxl));
    return h;
  }
#endif
  return static_cast<oxl *>(oxl_zmalloc(sizeof(oxl)));
}

static void release_handle_record(oxl *abfd)
{
#ifndef OXL_NO_SPARE_HANDLE
  if (spare_handle == nullptr) {
    spare_handle = abfd;
    return;
  }
#endif
  free(abfd);
}

oxl *_oxl_new_oxl()
{
  oxl *nbfd = new_handle_record();
  if (nbfd == nullptr)
    return nullptr;

  if (oxl_use_reserved_id) {
    nbfd->id = --oxl_reserved_id_counter;
    --oxl_use_reserved_id;
  } else {
    nbfd->id = oxl_id_counter++;
  }

  nbfd->arena = objalloc_create_small(OBJALLOC_POOLED_FIRST, handle_chunk_size);
  if (nbfd->arena == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    release_handle_record(nbfd);
    return nullptr;
  }
  nbfd->arch_info = &oxl_default_arch_struct;
  if (!_oxl_section_table_init(&nbfd->section_table, 13, static_cast<objalloc *>(nbfd->arena))) {
    objalloc_free(static_cast<objalloc *>(nbfd->arena));
    release_handle_record(nbfd);
    return nullptr;
  }
  return nbfd;
}

oxl *_oxl_new_oxl_contained_in(oxl *obfd)
{
  oxl *nbfd = _oxl_new_oxl();
  if (nbfd == nullptr)
    return nullptr;
  nbfd->target = obfd->target;
  nbfd->iovec = obfd->iovec;
  // Caller streams have no file to reopen: a member reads through the
  // archive's stream record itself.
  if (_oxl_uses_opncls(obfd))
    nbfd->iostream = obfd->iostream;
  nbfd->parent_archive = obfd;
  nbfd->direction = OXL_DIRECTION_READ;
  nbfd->target_defaulted = obfd->target_defaulted;
  nbfd->lto_output = obfd->lto_output;
  nbfd->no_export = obfd->no_export;
  return nbfd;
}

void _oxl_delete_oxl(oxl *abfd)
{
  // A handle still in the file cache would leave the ring pointing at
  // freed memory.
  if (_oxl_cache_is_cached(abfd))
    oxl_cache_close(abfd);
  _oxl_cache_forget(abfd);
  _oxl_free_stream_record(abfd);
  // A member must not stay in its archive's cache once it is gone.
  _oxl_unlink_from_archive_parent(abfd);
  if (abfd->arena != nullptr) {
    oxl_hash_table_free(&abfd->section_table);
    objalloc_free(static_cast<objalloc *>(abfd->arena));
  }
  // An output that was never completed leaves no file behind.
  _oxl_drop_output_temp(abfd, false);
  // A member's name may be the copy in its header record.
  if (abfd->member_header == nullptr || abfd->filename != abfd->member_header->filename)
    free(const_cast<char *>(abfd->filename));
  free(abfd->member_header);
  release_handle_record(abfd);
}

bool _oxl_free_cached_info(oxl *abfd)
{
  if (abfd->arena != nullptr) {
    oxl_hash_table_free(&abfd->section_table);
    objalloc_free(static_cast<objalloc *>(abfd->arena));
    abfd->sections = nullptr;
    abfd->section_last = nullptr;
    abfd->outsymbols = nullptr;
    abfd->format_data = nullptr;
    abfd->user_data = nullptr;
    abfd->arena = nullptr;
  }
  return true;
}

static void set_filename(oxl *abfd, const char *name)
{
  if (name != nullptr)
    abfd->filename = xstrdup(name);
}

// The direction a host open mode gives.
static oxl_direction direction_of_mode(const char *mode)
{
  if ((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && mode[1] == '+')
    return OXL_DIRECTION_BOTH;
  if (mode[0] == 'r')
    return OXL_DIRECTION_READ;
  return OXL_DIRECTION_WRITE;
}

static void close_keeping_errno(int fd)
{
  int saved = errno;
  close(fd);
  errno = saved;
}

static oxl *open_by_name(const char *filename, const char *target, const char *mode, int fd, bool found)
{
  oxl *nbfd = _oxl_new_oxl();
  if (nbfd == nullptr) {
    if (fd != -1)
      close_keeping_errno(fd);
    return nullptr;
  }
  if (oxl_find_target(target, nbfd) == nullptr) {
    if (fd != -1)
      close_keeping_errno(fd);
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }

  void *stream;
  if (fd != -1) {
    stream = fdopen(fd, mode);
    if (stream == nullptr)
      close_keeping_errno(fd);
  } else {
    if (filename == nullptr)
      stream = nullptr;
    else if (found)
      stream = fopen_found_file(filename, mode);
    else if (std::strcmp(mode, "r") == 0)
      stream = _oxl_open_for_reading(nbfd, filename) ? nbfd->iostream : nullptr;
    else
      stream = _oxl_real_fopen(filename, mode);
    if (filename == nullptr)
      errno = EINVAL;
  }
  if (stream == nullptr) {
    oxl_set_error(oxl_error_system_call);
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  nbfd->iostream = stream;
  set_filename(nbfd, filename);
  nbfd->direction = direction_of_mode(mode);
  nbfd->found_name = found;

  if (!oxl_cache_init(nbfd)) {
    _oxl_close_stream(nbfd);
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  nbfd->opened_once = true;
  nbfd->cacheable = fd == -1;
  if (fd == -1)
    _oxl_cache_use_positioned_reads(nbfd);
  return nbfd;
}

oxl *oxl_fopen(const char *filename, const char *target, const char *mode, int fd)
{
  return open_by_name(filename, target, mode, fd, false);
}

oxl *oxl_openr(const char *filename, const char *target)
{
  return oxl_fopen(filename, target, "r", -1);
}

oxl *_oxl_openr_found(const char *filename, const char *target)
{
  return open_by_name(filename, target, "r", -1, true);
}

oxl *oxl_fdopenr(const char *filename, const char *target, int fd)
{
  int fdflags = fcntl(fd, F_GETFL, 0);
  if (fdflags == -1) {
    close_keeping_errno(fd);
    oxl_set_error(oxl_error_system_call);
    return nullptr;
  }
  const char *mode;
  switch (fdflags & O_ACCMODE) {
  case O_RDONLY:
    mode = "r";
    break;
  case O_WRONLY:
  case O_RDWR:
    mode = "r+";
    break;
  default:
    OXL_ABORT();
  }
  return oxl_fopen(filename, target, mode, fd);
}

oxl *oxl_openstreamr(const char *filename, const char *target, FILE *stream)
{
  oxl *nbfd = _oxl_new_oxl();
  if (nbfd == nullptr)
    return nullptr;
  if (oxl_find_target(target, nbfd) == nullptr) {
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  nbfd->iostream = stream;
  set_filename(nbfd, filename);
  nbfd->direction = OXL_DIRECTION_READ;
  if (!oxl_cache_init(nbfd)) {
    nbfd->iostream = nullptr;
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  return nbfd;
}

oxl *oxl_openr_iovec(const char *filename, const char *target, void *(*open_func)(oxl *, void *), void *open_closure,
                     file_ptr (*pread_func)(oxl *, void *, void *, file_ptr, file_ptr),
                     int (*close_func)(oxl *, void *), int (*stat_func)(oxl *, void *, struct stat *))
{
  oxl *nbfd = _oxl_new_oxl();
  if (nbfd == nullptr)
    return nullptr;
  if (oxl_find_target(target, nbfd) == nullptr) {
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  set_filename(nbfd, filename);
  nbfd->direction = OXL_DIRECTION_READ;

  void *stream = open_func(nbfd, open_closure);
  if (stream == nullptr) {
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  if (!_oxl_install_opncls(nbfd, stream, pread_func, close_func, stat_func)) {
    // The caller's stream is not left open behind a handle that is gone.
    if (close_func != nullptr)
      close_func(nbfd, stream);
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  return nbfd;
}

oxl *oxl_openw(const char *filename, const char *target)
{
  oxl *nbfd = _oxl_new_oxl();
  if (nbfd == nullptr)
    return nullptr;
  if (oxl_find_target(target, nbfd) == nullptr) {
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  set_filename(nbfd, filename);
  nbfd->direction = OXL_DIRECTION_WRITE;
  if (filename == nullptr || !_oxl_open_output(nbfd)) {
    oxl_set_error(oxl_error_system_call);
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  return nbfd;
}

oxl *oxl_create(const char *filename, oxl *templ)
{
  oxl *nbfd = _oxl_new_oxl();
  if (nbfd == nullptr)
    return nullptr;
  set_filename(nbfd, filename);
  // Without a template the handle takes the default target, as an opener
  // without a target name does.
  if (templ != nullptr)
    nbfd->target = templ->target;
  else if (oxl_find_target(nullptr, nbfd) == nullptr) {
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  nbfd->direction = OXL_DIRECTION_NONE;
  if (!oxl_set_format(nbfd, OXL_FORMAT_OBJECT)) {
    _oxl_delete_oxl(nbfd);
    return nullptr;
  }
  return nbfd;
}

bool oxl_close(oxl *abfd)
{
  if (abfd->direction == OXL_DIRECTION_WRITE || abfd->direction == OXL_DIRECTION_BOTH) {
    // A failed write is remembered: closing the handle then does not put
    // what it wrote in the output's place.
    // So is a link into it that failed an internal check, also while the
    // contents were written.
    abfd->write_failed =
        abfd->target == nullptr || !abfd->target->write_contents[abfd->format](abfd) || !_oxl_link_checks_held(abfd);
    if (abfd->write_failed)
      return false;
  }
  return oxl_close_all_done(abfd);
}

bool oxl_close_all_done(oxl *abfd)
{
  if (abfd->target != nullptr && !abfd->target->close_and_cleanup(abfd))
    return false;

  bool ok = abfd->iovec == nullptr || abfd->iovec->bclose(abfd) == 0;

  // The output takes its new contents only now, whole; after a failed
  // write (or close), or a link into it that failed an internal check, it
  // stays as it was.
  if (abfd->temp_filename != nullptr) {
    bool published = false;
    if (ok && !abfd->write_failed) {
      published = _oxl_link_checks_held(abfd) && _oxl_publish_output(abfd);
      ok = published;
    }
    _oxl_drop_output_temp(abfd, published && !abfd->output_in_place);
  }

  if (ok && abfd->direction == OXL_DIRECTION_WRITE && (abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0 &&
      abfd->filename != nullptr) {
    struct stat buf;
    if (stat(abfd->filename, &buf) == 0 && S_ISREG(buf.st_mode)) {
      mode_t mask = umask(0);
      umask(mask);
      chmod(abfd->filename, (0777 & (buf.st_mode | ((S_IXUSR | S_IXGRP | S_IXOTH) & ~mask))));
    }
  }
  _oxl_delete_oxl(abfd);
  return ok;
}

bool oxl_make_writable(oxl *abfd)
{
  if (abfd->direction != OXL_DIRECTION_NONE) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  auto *bim = static_cast<oxl_in_memory *>(oxl_zmalloc(sizeof(oxl_in_memory)));
  if (bim == nullptr)
    return false;
  abfd->iostream = bim;
  abfd->flags |= OXL_FILE_IN_MEMORY;
  abfd->iovec = &_oxl_memory_iovec;
  abfd->origin = 0;
  abfd->where = 0;
  abfd->direction = OXL_DIRECTION_WRITE;
  return true;
}

bool oxl_make_readable(oxl *abfd)
{
  if (abfd->direction != OXL_DIRECTION_WRITE || (abfd->flags & OXL_FILE_IN_MEMORY) == 0) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (!abfd->target->write_contents[abfd->format](abfd))
    return false;
  if (!abfd->target->close_and_cleanup(abfd))
    return false;

  abfd->arch_info = &oxl_default_arch_struct;
  abfd->where = 0;
  abfd->format = OXL_FORMAT_UNKNOWN;
  abfd->parent_archive = nullptr;
  abfd->origin = 0;
  abfd->opened_once = false;
  abfd->output_has_begun = false;
  abfd->section_count = 0;
  abfd->user_data = nullptr;
  abfd->cacheable = false;
  abfd->flags |= OXL_FILE_IN_MEMORY;
  abfd->mtime_set = false;
  abfd->target_defaulted = true;
  abfd->direction = OXL_DIRECTION_READ;
  abfd->sections = nullptr;
  abfd->symcount = 0;
  abfd->outsymbols = nullptr;
  abfd->format_data = nullptr;

  oxl_section_list_clear(abfd);
  oxl_check_format(abfd, OXL_FORMAT_OBJECT);
  return true;
}

// ---- The handle's arena ------------------------------------------------------------

constexpr oxl_size_type SIGNED_MAX = static_cast<oxl_size_type>(INT64_MAX);
constexpr oxl_size_type HALF_BITS = static_cast<oxl_size_type>(1) << 32;

// Whether count * size fits in 64 bits.
static bool product_fits(oxl_size_type count, oxl_size_type size)
{
  if ((count | size) < HALF_BITS || size == 0)
    return true;
  return count <= UINT64_MAX / size;
}

void *oxl_alloc(oxl *abfd, oxl_size_type size)
{
  if (size > SIGNED_MAX) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  void *ret = objalloc_alloc(static_cast<objalloc *>(abfd->arena), static_cast<size_t>(size));
  if (ret == nullptr)
    oxl_set_error(oxl_error_no_memory);
  return ret;
}

void *oxl_alloc2(oxl *abfd, oxl_size_type count, oxl_size_type size)
{
  if (!product_fits(count, size)) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  return oxl_alloc(abfd, count * size);
}

void *oxl_zalloc(oxl *abfd, oxl_size_type size)
{
  if (size > SIGNED_MAX) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  void *ret = objalloc_zalloc(static_cast<objalloc *>(abfd->arena), static_cast<size_t>(size));
  if (ret == nullptr)
    oxl_set_error(oxl_error_no_memory);
  return ret;
}

void *oxl_zalloc2(oxl *abfd, oxl_size_type count, oxl_size_type size)
{
  if (!product_fits(count, size)) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  return oxl_zalloc(abfd, count * size);
}

void oxl_release(oxl *abfd, void *block)
{
  objalloc_free_block(static_cast<objalloc *>(abfd->arena), block);
}
