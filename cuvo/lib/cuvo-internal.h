// Helpers shared by the files of the coverage library, not part of its
// interface.
#ifndef CUVO_INTERNAL_H
#define CUVO_INTERNAL_H

#include <cuvo/cuvo.h>

// Empties the index of names that find_source keeps beside `names`.
void forget_source_names();
// Empties the index of the last function with each ident.
void forget_function_idents();
// The notice that a source is newer than its notes is given once a run.
void forget_newer_source_notice();
// The report's messages are translated again when next printed.
void forget_report_texts();
// The demangled form of a function name, or the name itself.
std::string demangle_function_name(const char *name);

#endif
