// Demangling a symbol name of a handle: the target's leading character is
// dropped, and a run of leading '.' or '$' and a version suffix from the
// first '@' are kept around the demangled text.

#include "oxl-internal.h"

#include <trove/demangle.h>

#include <cstdlib>
#include <cstring>

char *oxl_demangle(oxl *abfd, const char *name, int options)
{
  bool skip_lead = false;
  if (abfd != nullptr && *name != '\0' && abfd->target->symbol_leading_char == *name) {
    ++name;
    skip_lead = true;
  }

  const char *pre = name;
  while (*name == '.' || *name == '$')
    ++name;
  size_t pre_len = static_cast<size_t>(name - pre);

  char *alloc = nullptr;
  const char *suf = strchr(name, '@');
  if (suf != nullptr) {
    size_t len = static_cast<size_t>(suf - name);
    alloc = static_cast<char *>(oxl_malloc(len + 1));
    if (alloc == nullptr)
      return nullptr;
    memcpy(alloc, name, len);
    alloc[len] = '\0';
    name = alloc;
  }

  char *res = cplus_demangle(name, options);
  free(alloc);

  if (res == nullptr) {
    if (!skip_lead)
      return nullptr;
    size_t len = strlen(pre) + 1;
    alloc = static_cast<char *>(oxl_malloc(len));
    if (alloc != nullptr)
      memcpy(alloc, pre, len);
    return alloc;
  }

  if (pre_len != 0 || suf != nullptr) {
    size_t len = strlen(res);
    size_t suf_len = suf != nullptr ? strlen(suf) : 0;
    auto *final = static_cast<char *>(oxl_malloc(pre_len + len + suf_len + 1));
    if (final != nullptr) {
      memcpy(final, pre, pre_len);
      memcpy(final + pre_len, res, len);
      memcpy(final + pre_len + len, suf != nullptr ? suf : "", suf_len + 1);
    }
    free(res);
    return final;
  }
  return res;
}
