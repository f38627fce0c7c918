// What each coverage program (cuvo, cuvo-tool, cuvo-dump) does before its
// options, and the version banner they share.
#ifndef CUVO_CUVO_PROGRAM_H
#define CUVO_CUVO_PROGRAM_H

// Sets the program name from argv[0] (for messages and allocation
// failures), holds the standard descriptors that are closed, takes the
// standard streams without stdio locking and starts
// the message catalogue and the diagnostics engine.
void cuvo_program_start(const char *argv0);

// The version line "<name> <package version><version>" and the notice
// lines, on standard output.
void cuvo_print_version(const char *name);

#endif
