// Helpers of the driver's tests: each case runs in a child process after
// the driver's start-up, with its standard output and error and its exit
// status collected.
#ifndef TESTS_DRIVER_DRIVER_TEST_H
#define TESTS_DRIVER_DRIVER_TEST_H

#include <velk/driver.h>

#include <functional>
#include <string>
#include <vector>

namespace driver_test {

struct child_result {
  std::string out;
  std::string err;
  int status;  // the exit status, or 128 + the signal number
};

// Runs fn in a child after start_driver() (unless start is false); the
// child exits 0 when fn returns.
child_result run(const std::function<void()> &fn, bool start = true);

// The start-up of velk++ as far as the specs need it: the program name,
// the diagnostics engine, the option state, the built-in specs and the
// compiler table, and the machine suffixes.
void start_driver();

// Saves the switches of a command line (the words after a program name)
// as the driver's handler saves an ordinary option; operands become the
// input files.
void set_switches(const std::vector<const char *> &args);

// The input context of one input file, with room for its output name.
void set_input_file(const char *name);

// The words left in argbuf, blank-separated, an empty one as ''.
std::string args_text();

// do_spec_2 on the text, then args_text() (or "FAILED" for a failed
// expansion).
std::string expand(const char *spec);

// The standard-error text of fatal_error(fmt-made message) as the engine
// prints it.
std::string fatal(const std::string &message);

}  // namespace driver_test

#endif
