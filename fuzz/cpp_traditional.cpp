// Links: libcpp libcpp_internals diag support trove
// The preprocessor's traditional mode over any bytes: the target of
// cpp_preprocess.cpp with traditional mode always on.
#define FUZZ_TRADITIONAL
#include "cpp_preprocess.cpp"
