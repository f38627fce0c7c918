// The backtrace state, the stack walk and the lazy loading of the running
// executable's information.  The walk goes through the host unwinder; each
// frame's pc is looked up in the debug information that the first lookup
// read, and the file/line lookup installed then serves every later one.
#include "backtrace-internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <unwind.h>

namespace {

// What the per-frame callback of the unwinder works with.
struct walk_data {
  int skip;  // frames still to skip
  backtrace_context *state;
  backtrace_full_callback callback;
  backtrace_error_callback error_callback;
  void *data;
  int ret;        // last result of a callback
  int can_alloc;  // the allocator works: look frames up
};

_Unwind_Reason_Code unwind(_Unwind_Context *context, void *vdata)
{
  auto *wd = static_cast<walk_data *>(vdata);
  int ip_before_insn = 0;
  uintptr_t pc = _Unwind_GetIPInfo(context, &ip_before_insn);
  if (wd->skip > 0) {
    wd->skip--;
    return _URC_NO_REASON;
  }
  // A return address points after the call; one back lies inside it.
  if (!ip_before_insn)
    pc--;
  if (wd->can_alloc)
    wd->ret = backtrace_pcinfo(wd->state, pc, wd->callback, wd->error_callback, wd->data);
  else
    wd->ret = wd->callback(wd->data, pc, nullptr, 0, nullptr);
  return wd->ret != 0 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// Reads the executable's information once; 1 when a lookup is installed.
int fileline_initialize(backtrace_context *state, backtrace_error_callback error_callback, void *data)
{
  int failed = state->threaded ? backtrace_atomic<int>(state->fileline_init_failed).load(std::memory_order_acquire)
                               : state->fileline_init_failed;
  if (failed) {
    error_callback(data, "failed to read executable information", -1);
    return 0;
  }
  backtrace_fileline_fn current =
      state->threaded ? backtrace_atomic<backtrace_fileline_fn>(state->fileline_lookup).load(std::memory_order_acquire)
                      : state->fileline_lookup;
  if (current != nullptr)
    return 1;

  int descriptor = -1;
  bool reported = false;
  const char *filename = nullptr;
  char buf[64];
  for (int pass = 0; pass < 4; pass++) {
    switch (pass) {
    case 0:
      filename = state->executable_name;
      break;
    case 1:
      filename = "/proc/self/exe";
      break;
    case 2:
      filename = "/proc/curproc/file";
      break;
    default:
      snprintf(buf, sizeof buf, "/proc/%ld/object/a.out", static_cast<long>(getpid()));
      filename = buf;
      break;
    }
    if (filename == nullptr)
      continue;
    int does_not_exist = 0;
    descriptor = backtrace_open(filename, error_callback, data, &does_not_exist);
    if (descriptor < 0 && !does_not_exist) {
      reported = true;
      break;
    }
    if (descriptor >= 0)
      break;
  }

  backtrace_fileline_fn fileline_fn = nullptr;
  bool ok = true;
  if (descriptor < 0) {
    if (!reported) {
      if (state->executable_name != nullptr)
        error_callback(data, state->executable_name, ENOENT);
      else
        error_callback(data, "libstackwalk could not find executable to open", 0);
    }
    ok = false;
  } else if (!backtrace_initialize(state, filename, descriptor, error_callback, data, &fileline_fn)) {
    ok = false;
  }

  if (!ok) {
    if (state->threaded)
      backtrace_atomic<int>(state->fileline_init_failed).store(1, std::memory_order_release);
    else
      state->fileline_init_failed = 1;
    return 0;
  }
  if (state->threaded)
    backtrace_atomic<backtrace_fileline_fn>(state->fileline_lookup).store(fileline_fn, std::memory_order_release);
  else
    state->fileline_lookup = fileline_fn;
  return 1;
}

// Whether the lookups can be asked: the executable's information read, and
// its reading not failed.
bool lookups_ready(backtrace_context *state, backtrace_error_callback error_callback, void *data)
{
  return fileline_initialize(state, error_callback, data) && !state->fileline_init_failed;
}

}  // namespace

backtrace_context *backtrace_create_state(const char *filename, int threaded, backtrace_error_callback error_callback,
                                          void *data)
{
  // Built in a temporary record first, so that the rest of the first page,
  // which the allocation puts on the free list, lands in the new state.
  backtrace_context init;
  memset(&init, 0, sizeof init);
  init.executable_name = filename;
  init.threaded = threaded;
  void *mem = backtrace_alloc(&init, sizeof init, error_callback, data);
  if (mem == nullptr)
    return nullptr;
  memcpy(mem, &init, sizeof init);
  return static_cast<backtrace_context *>(mem);
}

int backtrace_full(backtrace_context *state, int skip, backtrace_full_callback callback,
                   backtrace_error_callback error_callback, void *data)
{
  walk_data wd;
  // One more to skip: this function's own frame.
  wd.skip = skip + 1;
  wd.state = state;
  wd.callback = callback;
  wd.error_callback = error_callback;
  wd.data = data;
  wd.ret = 0;
  // A broken allocator would fail every lookup: report bare pcs then.
  void *p = backtrace_alloc(state, 4096, nullptr, nullptr);
  wd.can_alloc = p != nullptr;
  if (p != nullptr)
    backtrace_free(state, p, 4096, nullptr, nullptr);
  _Unwind_Backtrace(unwind, &wd);
  return wd.ret;
}

int backtrace_pcinfo(backtrace_context *state, uintptr_t pc, backtrace_full_callback callback,
                     backtrace_error_callback error_callback, void *data)
{
  if (!lookups_ready(state, error_callback, data))
    return 0;
  return state->fileline_lookup(state, pc, callback, error_callback, data);
}

int backtrace_syminfo(backtrace_context *state, uintptr_t addr, backtrace_syminfo_callback callback,
                      backtrace_error_callback error_callback, void *data)
{
  if (!lookups_ready(state, error_callback, data))
    return 0;
  if (state->symbol_lookup == nullptr)
    callback(data, addr, nullptr, 0, 0);
  else
    state->symbol_lookup(state, addr, callback, error_callback, data);
  return 1;
}
