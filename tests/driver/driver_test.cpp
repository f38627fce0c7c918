/*
 * Sets up and drives the compiler driver's global state for the test cases. run() puts a case in a
 * captured child process, so the globals it changes are gone with that child. Inside it
 * start_driver() comes first unless the case declines it, then set_switches() fills the switch and
 * input tables, set_input_file() sizes the output names from the input count, and expand() turns a
 * spec into the words of argbuf.
 */
#include "driver_test.h"

#include "child_capture.h"

#include <diag/diagnostic.h>
#include <options/params.h>

#include <cstdio>
#include <cstdlib>

// Weak, so the address is null in a build without the leak checker; run() tests it before the
// call.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace driver_test {

child_result run(const std::function<void()> &fn, bool start)
{
  korvel_test::captured_run c = korvel_test::run_captured([&] {
    if (start)
      start_driver();
    fn();
    delete_temp_files();
    // Flushed before the leak check, because a report there ends the child.
    fflush(nullptr);
    // What the case left unreachable is a leak (a report ends the child).
    if (__lsan_do_leak_check)
      __lsan_do_leak_check();
  });
  return {std::move(c.out), std::move(c.err), c.status};
}

void start_driver()
{
  progname = "velk++";
  atexit(delete_temp_files);
  diagnostic_initialize(global_dc, 0);
  global_init_params();
  finish_params();
  init_opts_obstack();
  init_options_struct(&global_options, &global_options_set);
  alloc_args();
  compiler_version = spec_version;
  init_spec();
  init_compilers();
  machine_suffix = "arm-kr22170-linux-uclibczuneabi/8.3.0/";
  just_machine_suffix = "arm-kr22170-linux-uclibczuneabi/";
}

void set_switches(const std::vector<const char *> &args)
{
  std::vector<const char *> argv = {"velk++"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  cl_decoded_option *decoded;
  unsigned int count;
  decode_cmdline_options_to_array(static_cast<unsigned int>(argv.size() - 1), argv.data(), OPTION_CLASS_DRIVER,
                                  &decoded, &count);
  // Entry 0 is the program name. canonical[0] is the option and the rest its arguments, so "-o"
  // "out.o" is saved with a count of 1.
  for (unsigned i = 1; i < count; i++) {
    if (decoded[i].code == OPTION_CODE_INPUT_FILE)
      add_infile(decoded[i].arg, nullptr);
    else
      save_switch(decoded[i].canonical[0], decoded[i].canonical_count - 1, &decoded[i].canonical[1], true, true);
  }
  free(decoded);
  alloc_switch();
  // The zeroed entry after the last switch is not counted in n_switches; it marks the end of the
  // list.
  switches[n_switches] = {};
}

void set_input_file(const char *name)
{
  set_input(name);
  input_file_compiler = lookup_compiler(name, strlen(name), nullptr);
  free(outfiles);
  // Zeroed, so a slot stays null until a case names its output.
  outfiles = static_cast<const char **>(xcalloc(size_t(n_infiles) + 2, sizeof(char *)));
  input_file_number = 0;
}

std::string args_text()
{
  std::string text;
  for (unsigned i = 0; i < argbuf.length; i++) {
    if (i)
      text += ' ';
    text += *argbuf[i] ? argbuf[i] : "''";
  }
  return text;
}

std::string expand(const char *spec)
{
  if (do_spec_2(spec) < 0)
    return "FAILED";
  return args_text();
}

std::string fatal(const std::string &message)
{
  return "velk++: fatal error: " + message + "\ncompilation terminated.\n";
}

}  // namespace driver_test
