// A plugin library for the plugin-loading tests.  It claims the files
// whose object (at the offset it is handed) begins with "PLUGIN-OBJ",
// gives them one symbol of each kind, and tells through the library's
// message function what it was offered.

#include <oxl-plugin-api.h>

#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

oxl_plugin_message message = nullptr;
oxl_plugin_add_symbols add_symbols = nullptr;

// Kinds 0 to 4: definition, weak definition, undefined, weak undefined,
// common.
const oxl_plugin_symbol symbols[] = {
    {"defined", nullptr, 0, 0, 0, nullptr, 0},   {"weak_defined", nullptr, 1, 0, 0, nullptr, 0},
    {"undefined", nullptr, 2, 0, 0, nullptr, 0}, {"weak_undefined", nullptr, 3, 0, 0, nullptr, 0},
    {"common", nullptr, 4, 0, 16, nullptr, 0},
};

int claim(const oxl_plugin_input_file *file, int *claimed)
{
  char buf[10];
  bool ours = pread(file->fd, buf, sizeof buf, file->offset) == static_cast<ssize_t>(sizeof buf) &&
              memcmp(buf, "PLUGIN-OBJ", sizeof buf) == 0;
  message(0, "offered %s at %lld size %lld: %s", file->name, static_cast<long long>(file->offset),
          static_cast<long long>(file->filesize), ours ? "claimed" : "refused");
  if (!ours)
    return 0;
  *claimed = 1;
  return add_symbols(file->handle, sizeof symbols / sizeof symbols[0], symbols);
}

}  // namespace

// The loader looks the entry up by its plain name.
int plugin_onload(oxl_plugin_transfer_vector *tv) __asm__("onload");

int plugin_onload(oxl_plugin_transfer_vector *tv)
{
  oxl_plugin_register_claim_file register_claim = nullptr;
  for (; tv->tag != 0; tv++) {
    if (tv->tag == 11)
      message = tv->v.message;
    else if (tv->tag == 5)
      register_claim = tv->v.register_claim_file;
    else if (tv->tag == 8)
      add_symbols = tv->v.add_symbols;
  }
  if (message == nullptr || register_claim == nullptr || add_symbols == nullptr)
    return 1;
  message(0, "loaded");
  return register_claim(claim);
}
