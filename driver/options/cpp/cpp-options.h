// The copy between the option state and the preprocessor's option block:
// twenty warning options have a twin member in cpp_options.  A library of
// its own above the option library and libcpp, so that the option library
// itself never depends on the preprocessor.
#ifndef OPTIONS_CPP_OPTIONS_H
#define OPTIONS_CPP_OPTIONS_H

#include <options/options.h>

#include <cpplib.h>

#include <cstddef>

// Copies the variable of the option with that code into its twin member
// (other codes: nothing).
void cpp_handle_option_auto(const velk_options *opts, size_t code, cpp_options *cpp_opts);
// Copies all twenty twins back into the option variables.
void init_global_opts_from_cpp(velk_options *opts, const cpp_options *cpp_opts);

#endif
