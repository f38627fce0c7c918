// Helpers shared by the plain formats.

#include "plain.h"

#include <cstdio>
#include <cstring>

namespace plain {

bool rescan_mismatch()
{
  oxl_assert(__FILE__, __LINE__);
  oxl_set_error(oxl_error_bad_value);
  return false;
}

asection *new_data_section(oxl *abfd, oxl_vma vma, oxl_size_type len, file_ptr pos)
{
  char secbuf[20];
  snprintf(secbuf, sizeof secbuf, ".sec%d", static_cast<int>(abfd->section_count) + 1);
  auto *name = static_cast<char *>(oxl_alloc(abfd, strlen(secbuf) + 1));
  if (name == nullptr)
    return nullptr;
  strcpy(name, secbuf);
  asection *sec = oxl_make_section_anyway_with_flags(abfd, name, OXL_SEC_HAS_CONTENTS | OXL_SEC_LOAD | OXL_SEC_ALLOC);
  if (sec == nullptr)
    return nullptr;
  sec->vma = vma;
  sec->lma = vma;
  sec->size = len;
  sec->filepos = pos;
  return sec;
}

// Streams differ in what a short read leaves in the error code: the end
// of a file may be "file truncated", the end of an archive member an
// invalid operation, the end of a caller's stream nothing at all.  Only
// the host's own failure is an error.
int get_byte(oxl *abfd, bool *error)
{
  oxl_byte c;
  if (oxl_bread(&c, 1, abfd) != 1) {
    if (oxl_get_error() == oxl_error_system_call)
      *error = true;
    return EOF;
  }
  return c;
}

bool read_chars(oxl *abfd, void *buf, size_t n)
{
  if (oxl_bread(buf, n, abfd) == n)
    return true;
  if (oxl_get_error() != oxl_error_system_call)
    oxl_set_error(oxl_error_file_truncated);
  return false;
}

void bad_byte(oxl *abfd, unsigned int lineno, int c, bool error, const char *kind)
{
  if (c == EOF) {
    if (!error)
      oxl_set_error(oxl_error_file_truncated);
    return;
  }
  char buf[10];
  if (ISPRINT(c)) {
    buf[0] = static_cast<char>(c);
    buf[1] = '\0';
  } else {
    snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned int>(c) & 0xff);
  }
  _oxl_error_handler("%pB:%d: unexpected character `%s' in %s file", abfd, static_cast<int>(lineno), buf, kind);
  oxl_set_error(oxl_error_bad_value);
}

bool add_block(oxl *abfd, block_list *list, oxl_vma where, const void *bytes, oxl_size_type count)
{
  auto *n = static_cast<data_block *>(oxl_alloc(abfd, sizeof(data_block)));
  if (n == nullptr)
    return false;
  auto *data = static_cast<oxl_byte *>(oxl_alloc(abfd, count));
  if (data == nullptr)
    return false;
  memcpy(data, bytes, static_cast<size_t>(count));
  n->data = data;
  n->where = where;
  n->size = count;

  if (list->tail == nullptr || where >= list->tail->where) {
    n->next = nullptr;
    if (list->tail != nullptr)
      list->tail->next = n;
    else
      list->head = n;
    list->tail = n;
    return true;
  }
  data_block **pp = &list->head;
  while (*pp != nullptr && (*pp)->where < where)
    pp = &(*pp)->next;
  n->next = *pp;
  *pp = n;
  return true;
}

}  // namespace plain
