// The file side of the strings program: one named file, scanned whole or,
// in data-section mode, section by section when the object-file library
// recognises it as an object; and a stream such as standard input.
#ifndef STRINGS_FILE_H
#define STRINGS_FILE_H

#include "strings-scan.h"

#include <cstdio>

struct oxl;

struct strings_file_options {
  strings_settings scan;  // filename is set per file
  bool print_filenames = false;
  bool datasection_only = false;
  const char *target = nullptr;  // for object recognition
};

// Scans one file; false when it failed (the failure has been reported).
bool strings_scan_file(const char *file, const strings_file_options &options);

// Scans an open stream from offset 0, naming it with -f as `name'; false
// after a read error (reported).
bool strings_scan_stream(FILE *stream, const char *name, const strings_file_options &options);

// How object handles are closed; replaceable so that tests can make the
// close fail.
extern bool (*strings_close_object)(oxl *abfd);

#endif
