// The records exchanged between the library and a link-time-optimisation
// plugin library, in the host's byte order and alignment.  A plugin is
// built against this header: its "onload" entry takes the transfer
// vector, its claim-file handler is offered input-file records, and it
// hands its symbols back through the symbol-adding function.
#ifndef OXL_PLUGIN_API_H
#define OXL_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum oxl_plugin_status { OXL_PLUGIN_OK = 0, OXL_PLUGIN_ERR = 1 };

enum oxl_plugin_tag {
  OXL_PLUGIN_TAG_NULL = 0,
  OXL_PLUGIN_TAG_REGISTER_CLAIM_FILE = 5,
  OXL_PLUGIN_TAG_ADD_SYMBOLS = 8,
  OXL_PLUGIN_TAG_MESSAGE = 11,
};

// Symbol kinds.
enum {
  OXL_PLUGIN_DEF = 0,
  OXL_PLUGIN_WEAKDEF = 1,
  OXL_PLUGIN_UNDEF = 2,
  OXL_PLUGIN_WEAKUNDEF = 3,
  OXL_PLUGIN_COMMON = 4,
};

struct oxl_plugin_input_file {
  const char *name;
  int fd;
  int64_t offset;    // of the object within the file
  int64_t filesize;  // of the object
  void *handle;      // passed back to the symbol-adding function
};

// The library reads only the name and the kind (def).
struct oxl_plugin_symbol {
  const char *name;
  const char *version;
  int32_t def;
  int32_t visibility;
  uint64_t size;
  const char *comdat_key;
  int32_t resolution;
};

typedef int (*oxl_plugin_claim_file_handler)(const oxl_plugin_input_file *file, int *claimed);
typedef int (*oxl_plugin_register_claim_file)(oxl_plugin_claim_file_handler handler);
typedef int (*oxl_plugin_add_symbols)(void *handle, int nsyms, const oxl_plugin_symbol *syms);
typedef int (*oxl_plugin_message)(int level, const char *format, ...);

struct oxl_plugin_transfer_vector {
  int32_t tag;
  union {
    long val;
    oxl_plugin_register_claim_file register_claim_file;
    oxl_plugin_add_symbols add_symbols;
    oxl_plugin_message message;
  } v;
};

typedef int (*oxl_plugin_onload)(oxl_plugin_transfer_vector *tv);

}  // extern "C"

static_assert(offsetof(oxl_plugin_symbol, name) == 0 && offsetof(oxl_plugin_symbol, def) == 16);
static_assert(sizeof(oxl_plugin_symbol) == 48);

#endif
