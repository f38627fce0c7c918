// A state of the backtrace library for one test, with every report and
// frame written to one log:
//   "error <message> <number>"
//   "frame <function> <file>:<line>"   ("??" for what is unknown)
//   "symbol <name> <value> <size>"     (hex; "symbol ??" when none)
#ifndef TESTS_LIBSUPPORT_BACKTRACE_HARNESS_H
#define TESTS_LIBSUPPORT_BACKTRACE_HARNESS_H

#include "backtrace-internal.h"
#include "builders.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bt_test {

struct Harness {
  std::vector<std::string> log;
  backtrace_context *state;
  std::vector<std::unique_ptr<Sections>> kept;  // what registered modules point into

  Harness() { state = backtrace_create_state(nullptr, 0, on_error, this); }

  static void on_error(void *data, const char *msg, int errnum)
  {
    static_cast<Harness *>(data)->log.push_back("error " + std::string(msg) + " " + std::to_string(errnum));
  }
  static int on_frame(void *data, uintptr_t, const char *file, int line, const char *function)
  {
    static_cast<Harness *>(data)->log.push_back("frame " + std::string(function ? function : "??") + " " +
                                                (file ? std::string(file) : "??") + ":" + std::to_string(line));
    return 0;
  }
  static void on_symbol(void *data, uintptr_t, const char *name, uintptr_t value, uintptr_t size)
  {
    char text[100];
    snprintf(text, sizeof text, " %lx %lx", static_cast<unsigned long>(value), static_cast<unsigned long>(size));
    static_cast<Harness *>(data)->log.push_back("symbol " + (name ? std::string(name) + text : std::string("??")));
  }

  // The log entries that a call added.
  template <typename F>
  std::vector<std::string> run(F f)
  {
    size_t mark = log.size();
    f();
    return std::vector<std::string>(log.begin() + static_cast<long>(mark), log.end());
  }

  std::vector<std::string> pcinfo(uintptr_t pc)
  {
    return run([&] { backtrace_pcinfo(state, pc, on_frame, on_error, this); });
  }
  std::vector<std::string> syminfo(uintptr_t pc)
  {
    return run([&] { backtrace_syminfo(state, pc, on_symbol, on_error, this); });
  }

  // Registers DWARF sections as one module; its lookup becomes the state's.
  int add_dwarf(const Sections &sections, bool big = false, uintptr_t base = 0)
  {
    kept.push_back(std::make_unique<Sections>(sections));
    const Sections &s = *kept.back();
    auto p = [](const std::string &x) { return reinterpret_cast<const unsigned char *>(x.data()); };
    backtrace_fileline_fn fn = nullptr;
    int ok = backtrace_dwarf_add(state, base, p(s.info), s.info.size(), p(s.line), s.line.size(), p(s.abbrev),
                                 s.abbrev.size(), p(s.ranges), s.ranges.size(), p(s.str), s.str.size(), big, on_error,
                                 this, &fn);
    if (ok)
      state->fileline_lookup = fn;
    return ok;
  }
};

}  // namespace bt_test

#endif
