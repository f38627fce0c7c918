// What the two files of the ELF reader share: the separate-debug-file
// search of backtrace-elf-debugfile.cpp, used by backtrace-elf.cpp.
#ifndef SUPPORT_BACKTRACE_ELF_H
#define SUPPORT_BACKTRACE_ELF_H

#include "backtrace-internal.h"

// The file "<root>/.build-id/xx/yyyy.debug" named by a build identifier,
// opened, or -1 (a missing file is not reported).
int elf_open_debugfile_by_buildid(backtrace_context *state, const unsigned char *buildid, size_t buildid_size,
                                  backtrace_error_callback error_callback, void *data);

// prefix + prefix2 + name opened, or -1 (a missing file is not reported).
int elf_try_debugfile(backtrace_context *state, const char *prefix, size_t prefix_len, const char *prefix2,
                      size_t prefix2_len, const char *debuglink_name, backtrace_error_callback error_callback,
                      void *data);

// The debug file named by a debug link of filename, opened and (when crc is
// not 0) checked, or -1.
int elf_find_debugfile_by_debuglink(backtrace_context *state, const char *filename, const char *debuglink_name,
                                    uint32_t debuglink_crc, backtrace_error_callback error_callback, void *data);

#endif
