// Concatenation of null-terminated lists of strings.
#include <trove/libtrove.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Joins a null-terminated argument list of strings into one buffer: one walk sums the lengths,
// another copies the bytes. concat and reconcat do both and allocate, while concat_copy and
// concat_copy2 write to memory the caller has sized, the latter through this shared pointer, which
// must be set first.
char *libtrove_concat_ptr = nullptr;

namespace {

unsigned long vconcat_length(const char *first, va_list args)
{
  unsigned long length = 0;
  for (const char *s = first; s; s = va_arg(args, const char *))
    length += strlen(s);
  return length;
}

// The list must end in a null pointer, as nothing else stops the walk; an empty list gives just
// the terminator.
char *vconcat_copy(char *dst, const char *first, va_list args)
{
  char *end = dst;
  for (const char *s = first; s; s = va_arg(args, const char *)) {
    size_t n = strlen(s);
    memcpy(end, s, n);
    end += n;
  }
  *end = '\0';
  return dst;
}

}  // namespace

unsigned long concat_length(const char *first, ...)
{
  va_list args;
  va_start(args, first);
  unsigned long length = vconcat_length(first, args);
  va_end(args);
  return length;
}

char *concat_copy(char *dst, const char *first, ...)
{
  va_list args;
  va_start(args, first);
  vconcat_copy(dst, first, args);
  va_end(args);
  return dst;
}

char *concat_copy2(const char *first, ...)
{
  va_list args;
  va_start(args, first);
  vconcat_copy(libtrove_concat_ptr, first, args);
  va_end(args);
  return libtrove_concat_ptr;
}

char *concat(const char *first, ...)
{
  va_list args;
  va_start(args, first);
  unsigned long length = vconcat_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(xmalloc(length + 1));
  // Started again because the length pass used the arguments up.
  va_start(args, first);
  vconcat_copy(result, first, args);
  va_end(args);
  return result;
}

char *reconcat(char *old, const char *first, ...)
{
  va_list args;
  va_start(args, first);
  unsigned long length = vconcat_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(xmalloc(length + 1));
  va_start(args, first);
  vconcat_copy(result, first, args);
  va_end(args);
  // Freed only after the copy, so the arguments may point into old.
  free(old);
  return result;
}
