// The program-counter histogram: its records, assigning samples to symbols
// and the flat profile.
#ifndef KALIPER_HIST_H
#define KALIPER_HIST_H

#include <cstdint>
#include <cstdio>
#include <vector>

struct gmon_file;
struct sym_entry;

struct histogram_record {
  uint64_t lowpc;
  uint64_t highpc;
  unsigned int num_bins;
  // Sums of the bins of all files; 64 bits wide, so that summing many
  // files never wraps.
  uint64_t *sample;
};

extern histogram_record *histograms;
extern unsigned int num_histograms;
extern double hist_scale;
extern int64_t hz;
extern char hist_dimension[16];
extern char hist_dimension_abbrev;
extern double total_time;

void hist_read_rec(gmon_file *f, const char *filename);
void hist_write_hist(FILE *ofp, const char *filename);
void hist_assign_samples();
void hist_print();
int hist_check_address(unsigned int address);
void hist_clip_symbol_address(uint64_t *p_lowpc, uint64_t *p_highpc);
// Creates the first histogram (the BSD reader's only one).
histogram_record *hist_add(uint64_t lowpc, uint64_t highpc, unsigned int num_bins);
// Reads num_bins 16-bit bins into a buffer sized by what the file really
// holds; returns the number read (fewer than asked on a short read).
unsigned int hist_read_bins(gmon_file *f, unsigned int num_bins, std::vector<unsigned int> &out);
// The scale of a histogram over [lowpc, highpc) of num_bins bins.
double hist_scale_of(uint64_t lowpc, uint64_t highpc, unsigned int num_bins);
void hist_reset();

#endif
