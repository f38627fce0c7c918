// A large ordinary file scanned by strings on two threads at once.
//
// The file is cut into spans of a few megabytes that the threads take in
// turn.  With characters of one byte, the scan's state after a byte that is
// no string character is the same whatever came before it, so a span is
// scanned from its first such byte (that byte and what precedes it belong
// to the span before, whose scan runs on to it).  Each span's output is
// held until the spans before it are written, so the output comes in file
// order and is the same as that of one scan from start to end.
#ifndef STRINGS_SPLIT_H
#define STRINGS_SPLIT_H

#include "strings-scan.h"

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// The length of a span.
inline constexpr uint64_t strings_split_span = 2 << 20;

// Whether a scan with these settings of a file this large is split.
bool strings_split_worth(const strings_settings &settings, off_t size);

// Scans the file open on fd from its current offset, writing to `out'.
// False when the second thread could not be started: nothing has
// been read or written then.  Otherwise *read_error is 0, or the error of a
// failed read, for the caller to report: the output of the bytes before it
// has been written, and nothing after it.
bool strings_scan_split(int fd, const strings_settings &settings, FILE *out, int *read_error);

#endif
