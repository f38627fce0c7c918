// cuvo-dump's printer: the records of a notes or counter-data file, one
// line each with the tag, the length, the record's name and a short
// decoding of its body; with flag_dump_contents the whole body, with
// flag_dump_positions the word position of every record, and with
// flag_dump_working_sets the working sets a summary's histogram gives.
// Files of either byte order are read through the word reader of
// <cuvo/cuvo-io.h>.
#ifndef CUVO_CUVO_DUMP_H
#define CUVO_CUVO_DUMP_H

#include <cuvo/cuvo-summary.h>

#include <cstdint>

extern int flag_dump_contents;      // -l
extern int flag_dump_positions;     // -p
extern int flag_dump_working_sets;  // -w

// When set (fuzz targets), called with the message instead of ending the
// program on a corrupt summary histogram; it must not return.
extern void (*cuvo_dump_fatal_hook)(const char *message);

// Prints one file on standard output.  1 when it cannot be opened, is not
// a coverage file, or is cut short or unreadable inside (the reason
// printed), else 0.  A summary whose
// histogram names a bucket above 251 is a fatal error.
int dump_cuvo_file(const char *filename);

constexpr unsigned int CUVO_NUM_WORKING_SETS = 128;

// The counters that hold a share of the sum of all counters: the number of
// the largest counters needed and the smallest of them.
struct cuvo_working_set_info {
  uint32_t num_counters;
  int64_t min_counter;
};

// Working set i holds (i + 1) / 128 of sum_all (the last 1023 / 1024 of
// it).  Sets the histogram never reaches (it holds too little) stay 0.
void compute_working_sets(const cuvo_ctr_summary *summary, cuvo_working_set_info *working_sets);

#endif
