// Helpers of the option machinery's tests: each case runs in a child
// process (the option state, the diagnostics engine and the parameter
// table are process-wide), with its standard output and error and its exit
// status collected.
#ifndef TESTS_LIBOPTIONS_OPTIONS_TEST_H
#define TESTS_LIBOPTIONS_OPTIONS_TEST_H

#include <options/opts.h>

#include <functional>
#include <string>
#include <vector>

namespace options_test {

struct child_result {
  std::string out;
  std::string err;
  int status;  // the exit status, or 128 + the signal number
};

// Runs fn in a child after start_options(); the child exits 0 when fn
// returns.
child_result run(const std::function<void()> &fn);

// The start-up of a driver: program name "velk", the diagnostics engine,
// the parameters, the options obstack and both option records.
void start_options();

// The driver's handler set, with a driver handler that accepts every
// option, an unknown-option callback that asks for the report and a
// wrong-language callback that writes "wrong-lang TEXT" to standard output.
const cl_option_handlers *test_handlers();

// Decodes argv (after a program name "velk") under the mask.
std::vector<cl_decoded_option> decode(const std::vector<const char *> &args, unsigned int mask = OPTION_CLASS_DRIVER);

// Decodes and handles each option in order, as a compiler proper would
// with the mask (the common class and the languages of a C++ compiler by
// default).
void handle(const std::vector<const char *> &args,
            unsigned int mask = OPTION_CLASS_COMMON | OPTION_CLASS_TARGET | 0x20);

// The text of a code: the row's text or the name of a special code.
std::string code_text(size_t code);

}  // namespace options_test

#endif
