// The program-counter histogram: reading and writing its records, spreading
// the samples over the symbols and printing the flat profile.
//
// Histogram arithmetic runs in 2-byte units ("scaled" addresses): bin i of
// a histogram covers the scaled range [lowpc/2 + scale*i, lowpc/2 +
// scale*(i+1)), where scale is the number of 2-byte units per bin.  A bin's
// count is shared among the symbols that overlap it, in proportion to the
// overlap.
#include "hist.h"

#include "cg.h"
#include "corefile.h"
#include "gmon.h"
#include "kaliper.h"
#include "sym-ids.h"
#include "symtab.h"

#include <oxl.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Collects histogram records, shares their samples among the symbols and prints the flat profile.
// Reading fills the global histograms array and sets hist_scale and hz, by which the later steps
// divide. hist_assign_samples then adds ticks to each symbol's hist.time and to total_time, and
// hist_print sorts by those ticks and turns them into time units only as it prints.
// hist_write_hist takes the other path: it writes the raw sums back out and needs no symbols. All
// of this state is global and accumulates over input files until hist_reset.
histogram_record *histograms;
unsigned int num_histograms;
double hist_scale;
// Ticks per unit of hist_dimension. Zero means that no rate is known yet, which hist_read_rec
// tests before taking one from a record.
int64_t hz;
char hist_dimension[16] = "seconds";
char hist_dimension_abbrev = 's';
// Counted in ticks, not seconds, and without the ticks credited to symbols left out of the flat
// profile.
double total_time;

static double accum_time;

namespace {

struct si_unit {
  char prefix;
  double scale;
};

// Each scale multiplies a time in base units: 0.002 seconds times 1e3 is 2 with prefix 'm'.
// hist_print picks entries 0, 5 and 10 by index, so the order matters as well as the count.
constexpr si_unit SItab[] = {
    {'T', 1e-12}, {'G', 1e-09}, {'M', 1e-6}, {'K', 1e-3}, {' ', 1},    {'m', 1e3},
    {'u', 1e6},   {'n', 1e9},   {'p', 1e12}, {'f', 1e15}, {'a', 1e18},
};
static_assert(sizeof SItab / sizeof SItab[0] == 11);

}  // namespace

// For 0x1000 to 0x1400 in 256 bins this is 512 units / 256 = 2 units, or 4 bytes, per bin. The
// range is halved as an integer, so a range of one byte gives 0. num_bins must not be zero.
double hist_scale_of(uint64_t lowpc, uint64_t highpc, unsigned int num_bins)
{
  return static_cast<double>((highpc - lowpc) / 2) / num_bins;
}

// Appends a record with all sums at zero. Growing the array may move it, so pointers to earlier
// records must not be kept across a call; their sample buffers are separate allocations and stay
// where they are.
histogram_record *hist_add(uint64_t lowpc, uint64_t highpc, unsigned int num_bins)
{
  histograms =
      static_cast<histogram_record *>(std::realloc(histograms, sizeof(histogram_record) * (num_histograms + 1)));
  if (!histograms) {
    std::fprintf(stderr, "%s: out of memory\n", whoami);
    done(1);
  }
  histogram_record *h = &histograms[num_histograms++];
  h->lowpc = lowpc;
  h->highpc = highpc;
  h->num_bins = num_bins;
  // calloc may return null for zero elements, which would look like running out of memory, so a
  // record without bins still gets one element.
  h->sample = static_cast<uint64_t *>(std::calloc(num_bins ? num_bins : 1, sizeof(uint64_t)));
  if (!h->sample) {
    std::fprintf(stderr, "%s: out of memory\n", whoami);
    done(1);
  }
  return h;
}

unsigned int hist_read_bins(gmon_file *f, unsigned int num_bins, std::vector<unsigned int> &out)
{
  // As many bins as the file holds, so a damaged bin count cannot make us
  // allocate more than that; a file that ends first is read to its end.
  out.clear();
  // Halving the bytes left drops an odd last byte: 7 bytes hold 3 bins.
  const size_t there = std::min(static_cast<size_t>(num_bins), f->in.left() / 2);
  out.reserve(there);
  for (size_t i = 0; i < there; i++)
    out.push_back(f->in.u16());
  if (there < num_bins)
    f->in.fail();
  return static_cast<unsigned int>(out.size());
}

// Checks the whole header against the earlier records before it touches the bins, and changes the
// sums only once every bin has been read. A range seen before is added to its existing record; a
// new range must not overlap a known one.
void hist_read_rec(gmon_file *f, const char *filename)
{
  uint64_t n_lowpc, n_highpc;
  unsigned int num_bins, profrate;
  // The field fills all 15 bytes and need not end in a NUL, so it is compared with memcmp and
  // copied to a terminated buffer before printing.
  char n_hist_dimension[15];
  char n_hist_dimension_abbrev;
  if (gmon_io_read_vma(f, &n_lowpc) || gmon_io_read_vma(f, &n_highpc) || gmon_io_read_32(f, &num_bins) ||
      gmon_io_read_32(f, &profrate) || gmon_io_read(f, n_hist_dimension, 15) ||
      gmon_io_read(f, &n_hist_dimension_abbrev, 1))
    gmon_eof(filename);

  // A range that runs backwards is damaged.  A record of no bins is valid
  // and carries no samples (a profile of call arcs only): it has no scale,
  // and its rate divides nothing.  Samples are divided by the scale and
  // the rate, so a record with bins must give both.
  if (n_lowpc > n_highpc) {
    std::fprintf(stderr, "%s: %s: histogram record with low pc above high pc (file corrupted?)\n", whoami, filename);
    done(1);
  }
  // Skipping the division for an empty record avoids dividing by zero bins.
  double n_hist_scale = num_bins != 0 ? hist_scale_of(n_lowpc, n_highpc, num_bins) : 0;
  if (num_bins != 0 && n_hist_scale == 0) {
    std::fprintf(stderr, "%s: %s: histogram record with a zero scale (file corrupted?)\n", whoami, filename);
    done(1);
  }
  // The rate is the first one given; later rates are not checked.
  if (hz == 0)
    hz = profrate;
  if (num_bins != 0 && hz == 0) {
    std::fprintf(stderr, "%s: %s: histogram record with a zero profiling rate (file corrupted?)\n", whoami, filename);
    done(1);
  }

  // The first record sets the unit and every later one must match it, since all ticks end up in
  // one total.
  if (num_histograms == 0) {
    std::memcpy(hist_dimension, n_hist_dimension, 15);
    hist_dimension[15] = '\0';
    hist_dimension_abbrev = n_hist_dimension_abbrev;
  } else {
    if (std::memcmp(hist_dimension, n_hist_dimension, 15) != 0) {
      char to[16];
      std::memcpy(to, n_hist_dimension, 15);
      to[15] = '\0';
      std::fprintf(stderr, "%s: dimension unit changed between histogram records\n%s: from '%s'\n%s: to '%s'\n",
                   whoami, whoami, hist_dimension, whoami, to);
      done(1);
    }
    if (n_hist_dimension_abbrev != hist_dimension_abbrev) {
      std::fprintf(stderr,
                   "%s: dimension abbreviation changed between histogram records\n%s: from '%c'\n%s: to '%c'\n",
                   whoami, whoami, hist_dimension_abbrev, whoami, n_hist_dimension_abbrev);
      done(1);
    }
    // Scales are floating-point quotients, so a tiny difference is accepted. The samples of all
    // histograms are later spread with the single hist_scale, so a real difference cannot be.
    if (num_bins != 0 && hist_scale != 0 && std::fabs(hist_scale - n_hist_scale) > 0.000001) {
      std::fprintf(stderr, "%s: different scales in histogram records", whoami);
      done(1);
    }
  }
  // The scale is that of the first record with bins.
  if (hist_scale == 0)
    hist_scale = n_hist_scale;

  histogram_record *record = nullptr;
  for (unsigned int i = 0; i < num_histograms; i++)
    if (histograms[i].lowpc == n_lowpc && histograms[i].highpc == n_highpc) {
      record = &histograms[i];
      break;
    }
  if (record && record->num_bins != num_bins) {
    // Nearly equal scales can hide another bin count over the same range;
    // adding such bins would run past the sums.
    std::fprintf(stderr, "%s: %s: histogram records over one range with %u and %u bins\n", whoami, filename,
                 record->num_bins, num_bins);
    done(1);
  }
  if (!record) {
    uint64_t lo = n_lowpc, hi = n_highpc;
    // Clipping serves as the overlap test: 0x1000-0x2000 against a known 0x1800-0x3000 comes back
    // as 0x1800-0x2000, which is not empty. A range that overlaps two known records ends the run
    // inside the call.
    hist_clip_symbol_address(&lo, &hi);
    if (lo != hi) {
      std::fprintf(stderr, "%s: overlapping histogram records\n", whoami);
      done(1);
    }
  }

  DBG(SAMPLEDEBUG, std::printf("[hist_read_rec] n_lowpc 0x%lx n_highpc 0x%lx ncnt %u\n",
                               static_cast<unsigned long>(n_lowpc), static_cast<unsigned long>(n_highpc), num_bins));

  std::vector<unsigned int> bins;
  unsigned int got = hist_read_bins(f, num_bins, bins);
  if (got != num_bins) {
    std::fprintf(stderr, "%s: %s: unexpected EOF after reading %u of %u samples\n", whoami, filename, got, num_bins);
    done(1);
  }
  if (!record)
    record = hist_add(n_lowpc, n_highpc, num_bins);
  for (unsigned int i = 0; i < num_bins; i++)
    record->sample[i] += bins[i];
}

void hist_write_hist(FILE *ofp, const char *filename)
{
  for (unsigned int r = 0; r < num_histograms; r++) {
    const histogram_record &h = histograms[r];
    // A bin holds 16 bits; larger sums go out as several records over the
    // same range, which readers add up again.
    uint64_t most = 0;
    for (unsigned int i = 0; i < h.num_bins; i++)
      most = std::max(most, h.sample[i]);
    // Rounds up: a largest sum of 70000 needs (70000 + 65534) / 65535 = 2 records. A histogram of
    // zeros still gets one, so that its range is kept.
    uint64_t records = most == 0 ? 1 : (most + 0xfffe) / 0xffff;
    for (uint64_t pass = 0; pass < records; pass++) {
      char dim[15] = {};
      // The buffer starts as zeros, so a short unit name is padded to the full 15 bytes.
      std::memcpy(dim, hist_dimension, std::min<size_t>(15, std::strlen(hist_dimension)));
      if (gmon_io_write_8(ofp, GMON_TAG_TIME_HIST) || gmon_io_write_vma(ofp, h.lowpc) ||
          gmon_io_write_vma(ofp, h.highpc) || gmon_io_write_32(ofp, h.num_bins) ||
          gmon_io_write_32(ofp, static_cast<unsigned int>(hz)) || gmon_io_write(ofp, dim, 15) ||
          gmon_io_write(ofp, &hist_dimension_abbrev, 1))
        gmon_write_failed(filename);
      for (unsigned int i = 0; i < h.num_bins; i++) {
        // Each pass writes the next 65535 of every bin: 70000 goes out as 65535 and then 4465, and
        // a bin of 10 as 10 and then 0.
        uint64_t done_before = pass * 0xffff;
        uint64_t left = h.sample[i] > done_before ? h.sample[i] - done_before : 0;
        if (gmon_io_write_16(ofp, static_cast<unsigned int>(std::min<uint64_t>(left, 0xffff))))
          gmon_write_failed(filename);
      }
    }
  }
}

int hist_check_address(unsigned int address)
{
  for (unsigned int i = 0; i < num_histograms; i++)
    if (histograms[i].lowpc <= address && address < histograms[i].highpc)
      return 1;
  return 0;
}

// Narrows the range to the part that a histogram covers. Without any overlap the high end is set
// to the low end, so callers recognise the result as an empty range.
void hist_clip_symbol_address(uint64_t *p_lowpc, uint64_t *p_highpc)
{
  if (num_histograms == 0) {
    *p_highpc = *p_lowpc;
    return;
  }
  bool found = false;
  uint64_t new_low = 0, new_high = 0;
  for (unsigned int i = 0; i < num_histograms; i++) {
    uint64_t common_low = std::max(histograms[i].lowpc, *p_lowpc);
    uint64_t common_high = std::min(histograms[i].highpc, *p_highpc);
    // The strict comparison keeps ranges that merely touch from counting as an overlap.
    if (common_low < common_high) {
      // Parts in two histograms cannot be returned as one range, so this ends the run.
      if (found) {
        std::fprintf(stderr, "%s: found a symbol that covers several histogram records", whoami);
        done(1);
      }
      found = true;
      new_low = common_low;
      new_high = common_high;
    }
  }
  if (found) {
    *p_lowpc = new_low;
    *p_highpc = new_high;
  } else {
    *p_highpc = *p_lowpc;
  }
}

namespace {

// Entries that begin offset_to_code bytes before their first instruction
// are moved to it when the two fall into different bins.
void scale_and_align_entries()
{
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; sym++) {
    // Halving drops the lowest bit, so 0x1003 and 0x1002 both give 0x801.
    sym->hist.scaled_addr = sym->addr / 2;
    if (!offset_to_code)
      continue;
    for (unsigned int i = 0; i < num_histograms; i++) {
      const histogram_record &h = histograms[i];
      // Skipping records without bins also avoids dividing by a hist_scale that may still be zero.
      if (h.num_bins == 0 || sym->addr < h.lowpc || sym->addr >= h.highpc)
        continue;
      // With a scale of 2 and an offset_to_code of 4, an entry 1 unit above the start is in bin 0
      // and its code, 3 units above, in bin 1, so the entry moves by 2 units.
      uint64_t bin_of_entry = static_cast<uint64_t>((sym->hist.scaled_addr - h.lowpc / 2) / hist_scale);
      uint64_t bin_of_code =
          static_cast<uint64_t>((sym->hist.scaled_addr + offset_to_code / 2 - h.lowpc / 2) / hist_scale);
      if (bin_of_entry != bin_of_code) {
        DBG(SAMPLEDEBUG, std::printf("[scale_and_align_entries] pushing 0x%lx to 0x%lx\n",
                                     static_cast<unsigned long>(sym->hist.scaled_addr * 2),
                                     static_cast<unsigned long>(sym->hist.scaled_addr * 2 + offset_to_code)));
        sym->hist.scaled_addr += offset_to_code / 2;
      }
      break;
    }
  }
}

// Walks bins and symbols upwards together instead of searching the table for each bin. This relies
// on the symbols being in address order, and each one ends where the next begins.
void assign_samples_1(const histogram_record &r)
{
  uint64_t lowpc = r.lowpc / 2;
  size_t len = symtab.len;
  // One, so that the first non-empty bin starts its search at symbol 0.
  size_t stop = 1;
  for (unsigned int i = 0; i < r.num_bins; i++) {
    uint64_t bin_count = r.sample[i];
    if (!bin_count)
      continue;
    // Both bounds come from the bin index, so rounding does not build up and neighbouring bins
    // share a bound. A scale of 2.5 gives the offsets 0-2, 2-5 and 5-7.
    uint64_t bin_low_pc = lowpc + static_cast<uint64_t>(hist_scale * i);
    uint64_t bin_high_pc = lowpc + static_cast<uint64_t>(hist_scale * (i + 1));
    double time = static_cast<double>(bin_count);
    DBG(SAMPLEDEBUG, std::printf("[assign_samples] bin_low_pc=0x%lx, bin_high_pc=0x%lx, bin_count=%u\n",
                                 static_cast<unsigned long>(2 * bin_low_pc),
                                 static_cast<unsigned long>(2 * bin_high_pc), static_cast<unsigned int>(bin_count)));
    // The whole bin counts here, including any part that no symbol covers.
    total_time += time;

    // Steps back one symbol, because the one before the stopping point may reach into this bin
    // too.
    size_t j = stop > 0 ? stop - 1 : 0;
    for (; j < len; j++) {
      sym_entry *sym = &symtab.base[j];
      uint64_t sym_low_pc = sym->hist.scaled_addr;
      // The last symbol ends where its own range ends.
      uint64_t sym_high_pc = j + 1 < len ? symtab.base[j + 1].hist.scaled_addr : sym->end_addr / 2 + 1;
      // This symbol and those after it start above the bin.
      if (bin_high_pc < sym_low_pc)
        break;
      if (bin_low_pc >= sym_high_pc)
        continue;
      uint64_t hi = std::min(bin_high_pc, sym_high_pc);
      uint64_t lo = std::max(bin_low_pc, sym_low_pc);
      if (hi <= lo)
        continue;
      uint64_t overlap = hi - lo;
      // With a scale of 4, a bin of 10 ticks and an overlap of 3 units, the symbol gets 3 * 10 / 4
      // = 7.5 ticks.
      double credit = static_cast<double>(overlap) * time / hist_scale;
      DBG(SAMPLEDEBUG, std::printf("[assign_samples] [0x%lx,0x%lx) %s gets %f ticks %ld overlap\n",
                                   static_cast<unsigned long>(sym->addr), static_cast<unsigned long>(sym_high_pc * 2),
                                   sym->name ? sym->name : "", credit, static_cast<long>(overlap)));
      // Taking the ticks of an excluded symbol out of the total makes the percentages relative to
      // the selected symbols.
      if (sym_selected(INCL_FLAT, EXCL_FLAT, sym->addr))
        sym->hist.time += credit;
      else
        total_time -= credit;
    }
    stop = j;
  }
}

// Larger time first, then more calls, then by name.
bool cmp_time(const sym_entry *l, const sym_entry *r)
{
  if (l->hist.time != r->hist.time)
    return l->hist.time > r->hist.time;
  if (l->ncalls != r->ncalls)
    return l->ncalls > r->ncalls;
  return std::strcmp(l->name ? l->name : "", r->name ? r->name : "") < 0;
}

}  // namespace

void hist_assign_samples()
{
  // Must come first: the scaled addresses set here are both the start of a symbol and the end of
  // the one before it. The sums below are added to, not replaced, so a second run would count
  // every sample twice.
  scale_and_align_entries();
  for (unsigned int i = 0; i < num_histograms; i++) {
    assign_samples_1(histograms[i]);
    DBG(SAMPLEDEBUG, std::printf("[assign_samples] total_time %f\n", total_time));
  }
}

void hist_print()
{
  begin_report();
  accum_time = 0.0;
  if (bsd_style_output) {
    if (print_descriptions) {
      std::printf("\n\n\nflat profile:\n");
      flat_blurb(stdout);
    }
  } else {
    std::printf("Flat profile:\n");
  }

  std::vector<sym_entry *> time_sorted_syms;
  time_sorted_syms.reserve(symtab.len);
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; sym++)
    time_sorted_syms.push_back(sym);
  // The sort is stable, so symbols equal in time, calls and name stay in table order.
  std::stable_sort(time_sorted_syms.begin(), time_sorted_syms.end(), cmp_time);

  // This entry stays when no per-call time is above zero.
  const si_unit *unit = &SItab[0];
  if (bsd_style_output) {
    // The BSD layout uses the 'm' entry whatever the size of the times.
    unit = &SItab[5];
  } else {
    double top = 0;
    bool have = false;
    for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; sym++) {
      if (!sym->ncalls)
        continue;
      double per_call = (sym->hist.time + sym->cg.child_time) / static_cast<double>(sym->ncalls);
      if (!have || per_call > top) {
        top = per_call;
        have = true;
      }
    }
    if (have && top > 0) {
      // The unit is chosen to bring the largest per-call time between 1 and 1000. For 0.25 ticks
      // at 100 ticks per second, 0.0025 becomes 2.5 with prefix 'm'.
      double v = top / static_cast<double>(hz);
      const si_unit *found = nullptr;
      for (const si_unit &u : SItab) {
        double scaled = u.scale * v;
        if (scaled >= 1 && scaled < 1000) {
          found = &u;
          break;
        }
      }
      // Beyond the table's range: its nearer end.
      unit = found ? found : (SItab[10].scale * v < 1 ? &SItab[10] : &SItab[0]);
    }
  }
  char unit_label[16];
  std::snprintf(unit_label, sizeof unit_label, "%c%c/call", unit->prefix, hist_dimension_abbrev);

  if (bsd_style_output) {
    std::printf("\ngranularity: each sample hit covers %ld byte(s)", static_cast<long>(hist_scale) * 2);
    // The percentage is the share of a single tick: 0.25% when the total is 400 ticks.
    if (total_time > 0.0)
      std::printf(" for %.2f%% of %.2f %s\n\n", 100.0 / total_time, total_time / static_cast<double>(hz),
                  hist_dimension);
  } else {
    std::printf("\nEach sample counts as %g %s.\n", 1.0 / static_cast<double>(hz), hist_dimension);
  }
  // The total is a divisor for the percentages below, so it is replaced by 1 when nothing was
  // counted. The global keeps that value afterwards.
  if (total_time <= 0.0) {
    std::printf(" no time accumulated\n");
    total_time = 1.0;
  }
  std::printf("%5.5s %10.10s %8.8s %8.8s %8.8s %8.8s  %-8.8s\n", "%  ", "cumulative", "self  ", "", "self  ", "total ",
              "");
  std::printf("%5.5s %9.9s  %8.8s %8.8s %8.8s %8.8s  %-8.8s\n", "time", hist_dimension, hist_dimension, "calls",
              unit_label, unit_label, "name");

  for (sym_entry *sym : time_sorted_syms) {
    if (!sym_selected(INCL_FLAT, EXCL_FLAT, sym->addr))
      continue;
    if (ignore_zeros && sym->ncalls == 0 && sym->hist.time == 0)
      continue;
    // Added after the filters, so the cumulative column sums just the selected symbols.
    accum_time += sym->hist.time;
    double pct = total_time > 0.0 ? sym->hist.time * 100 / total_time : 0.0;
    std::printf(bsd_style_output ? "%5.1f %10.2f %8.2f" : "%6.2f %9.2f %8.2f", pct,
                accum_time / static_cast<double>(hz), sym->hist.time / static_cast<double>(hz));
    if (sym->ncalls) {
      double calls = static_cast<double>(sym->ncalls);
      // 50 ticks over 200 calls at 100 ticks per second print as 50 * 1000 / 100 / 200 = 2.50 with
      // prefix 'm'.
      std::printf(" %8lu %8.2f %8.2f  ", static_cast<unsigned long>(sym->ncalls),
                  sym->hist.time * unit->scale / static_cast<double>(hz) / calls,
                  (sym->hist.time + sym->cg.child_time) * unit->scale / static_cast<double>(hz) / calls);
    } else {
      // Blank fields of the same widths keep the names aligned, and the division by zero calls is
      // avoided.
      std::printf(" %8.8s %8.8s %8.8s  ", "", "", "");
    }
    if (bsd_style_output)
      print_name(sym);
    else
      print_name_only(sym);
    std::printf("\n");
  }

  if (print_descriptions && !bsd_style_output)
    flat_blurb(stdout);
}

void hist_reset()
{
  // The sample buffers go first, since the array holds the only pointers to them.
  for (unsigned int i = 0; i < num_histograms; i++)
    std::free(histograms[i].sample);
  std::free(histograms);
  histograms = nullptr;
  num_histograms = 0;
  // Zero marks the scale and the rate as not yet known, so the next record read can set them
  // again.
  hist_scale = 0;
  hz = 0;
  std::strcpy(hist_dimension, "seconds");
  hist_dimension_abbrev = 's';
  total_time = 0;
  accum_time = 0;
}
