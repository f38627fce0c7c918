// File ranges checked against the file before they are allocated for or
// read.

#include "oxl-internal.h"

#include <cstdlib>
#include <cstring>

oxl_file_extent oxl_file_extent_of(oxl *abfd)
{
  // A handle without an I/O vector has no file to measure, so the extent is left at its defaults.
  if (abfd->iovec == nullptr)
    return {};
  ufile_ptr known;
  if (_oxl_known_file_size(abfd, &known))
    return {known};
  // Learning the size may fail (a stream without one); that is no error
  // of the reader's.
  const oxl_error_type saved = oxl_get_error();
  const ufile_ptr size = oxl_get_file_size(abfd);
  oxl_set_error(saved);
  return {size};
}

bool oxl_file_range_ok(oxl *abfd, file_ptr pos, oxl_size_type len)
{
  // The sign is tested before the cast, which would turn -1 into a huge offset.
  if (pos < 0 || !oxl_file_holds(abfd, static_cast<ufile_ptr>(pos), len)) {
    oxl_set_error(oxl_error_file_truncated);
    return false;
  }
  return true;
}

bool oxl_section_fits_file(oxl *abfd, const asection *sec, oxl_size_type size)
{
  // The bytes of these sections do not come one for one from the file, so its length is no bound
  // on them.
  if (sec->compress_status != SECTION_NOT_COMPRESSED || (sec->flags & OXL_SEC_IN_MEMORY) != 0)
    return true;
  return oxl_file_holds(abfd, 0, size);
}

bool oxl_read_file_range(oxl *abfd, file_ptr pos, void *buf, oxl_size_type len)
{
  return oxl_file_range_ok(abfd, pos, len) && oxl_seek(abfd, pos, SEEK_SET) == 0 && oxl_bread(buf, len, abfd) == len;
}

oxl_byte *oxl_malloc_file_range(oxl *abfd, file_ptr pos, oxl_size_type len, oxl_size_type pad)
{
  if (!oxl_file_range_ok(abfd, pos, len))
    return nullptr;
  oxl_size_type total;
  // The file bounds len but not pad, so their sum can still wrap.
  if (__builtin_add_overflow(len, pad, &total)) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  // At least one byte is requested, so a null result means failure even for an empty range.
  auto *buf = static_cast<oxl_byte *>(oxl_malloc(total != 0 ? total : 1));
  if (buf == nullptr)
    return nullptr;
  if (oxl_seek(abfd, pos, SEEK_SET) != 0 || oxl_bread(buf, len, abfd) != len) {
    free(buf);
    return nullptr;
  }
  // The padding is zeroed, so text read with a pad of 1 ends in a NUL.
  memset(buf + len, 0, static_cast<size_t>(pad));
  return buf;
}
