// A read handle over a fuzz input held in a memory stream, as a file
// would be: the library sees a file of exactly these bytes.
#ifndef KORVEL_FUZZ_MEMORY_INPUT_H
#define KORVEL_FUZZ_MEMORY_INPUT_H

#include <cstdint>
#include <cstring>

#include "oxl-internal.h"

inline oxl *open_memory_input(const uint8_t *data, size_t size, const char *target, const char *name,
                              flagword extra_flags = 0)
{
  oxl *abfd = _oxl_new_oxl();
  if (abfd == nullptr)
    return nullptr;
  if (oxl_find_target(target, abfd) == nullptr) {
    _oxl_delete_oxl(abfd);
    return nullptr;
  }
  auto *bim = static_cast<oxl_in_memory *>(oxl_zmalloc(sizeof(oxl_in_memory)));
  // A memory stream's buffer is zero up to its capacity.
  size_t cap = (size + OXL_MEMORY_STEP - 1) & ~static_cast<size_t>(OXL_MEMORY_STEP - 1);
  bim->buffer = static_cast<oxl_byte *>(oxl_zmalloc(cap == 0 ? OXL_MEMORY_STEP : cap));
  if (size != 0)
    memcpy(bim->buffer, data, size);
  bim->size = size;
  abfd->filename = strdup(name);
  abfd->iostream = bim;
  abfd->iovec = &_oxl_memory_iovec;
  abfd->flags = OXL_FILE_IN_MEMORY | extra_flags;
  abfd->direction = OXL_DIRECTION_READ;
  return abfd;
}

#endif
