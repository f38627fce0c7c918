// Reading whole profile data files and writing the summed data.
//
// Tagged files begin with a 20-byte header (the four characters "gmon", a
// version word, 12 spare bytes) and then hold records, each a tag byte and
// its body: 0 a histogram, 1 a call arc, 2 basic-block counts.  The older
// BSD files have no magic: low pc, high pc and a byte count of header plus
// bins (4.4BSD adds a version word 0x51879, the profiling rate and 12 spare
// bytes), the 16-bit bins, and then call arcs to the end of the file.
#include "gmon.h"

#include "cg.h"
#include "corefile.h"
#include "hist.h"
#include "kaliper.h"
#include "symtab.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <oxl.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

unsigned int gmon_file_version;

// Defined beside their records.
void bb_read_rec(gmon_file *f, const char *filename);
void bb_write_blocks(FILE *ofp, const char *filename);

int64_t hertz()
{
  itimerval tim{};
  tim.it_interval.tv_usec = 1;
  setitimer(ITIMER_REAL, &tim, nullptr);
  setitimer(ITIMER_REAL, nullptr, &tim);
  if (tim.it_interval.tv_usec < 2)
    return sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 0;
  return 1000000 / tim.it_interval.tv_usec;
}

namespace {

const char *plural(int n, const char *one, const char *many)
{
  return n == 1 ? one : many;
}

// An address of the image's size at the cursor.
uint64_t header_vma(byte_reader &h)
{
  unsigned int size = gmon_get_ptr_size();
  uint64_t v = h.uint(size);
  if (size == 4 && core_info.sign_extend == 1)
    v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
  return v;
}

[[noreturn]] void too_short(const char *filename)
{
  std::fprintf(stderr, "%s: file too short to be a gmon file\n", filename);
  done(1);
}

void read_bsd(gmon_file *f, const char *filename, int &nhist, int &narcs)
{
  gmon_input = INPUT_HIST | INPUT_ARCS;

  // The header is read from the start again: its fields are known only
  // once the version word is.
  unsigned int ptr = gmon_get_ptr_size();
  byte_reader h = f->in;
  h.seek(0);
  uint64_t low_pc = header_vma(h);
  uint64_t high_pc = header_vma(h);
  uint32_t ncnt = h.u32();
  uint32_t version = h.u32();
  if (!h.ok())
    too_short(filename);

  int header_size;
  if (version == GMONVERSION) {
    uint32_t profrate = h.u32();
    if (!h.ok())
      too_short(filename);
    if (!histograms)
      hz = profrate;
    else if (hz != static_cast<int64_t>(profrate)) {
      std::fprintf(stderr, "%s: profiling rate incompatible with first gmon file\n", filename);
      done(1);
    }
    header_size = static_cast<int>(2 * ptr + 4 + 4 + 4 + 12);
  } else {
    if (file_format == FF_BSD44) {
      std::fprintf(stderr, "%s: file `%s' has bad magic cookie\n", whoami, filename);
      done(1);
    }
    header_size = static_cast<int>(2 * ptr + 4);
  }
  // A file that ends inside the header has no bins to read.
  f->in.seek(std::min(static_cast<size_t>(header_size), f->in.length));

  int64_t samp_bytes = static_cast<int64_t>(static_cast<int32_t>(ncnt)) - header_size;
  if (samp_bytes < 0 || low_pc > high_pc) {
    std::fprintf(stderr, "%s: file '%s' does not appear to be in gmon.out format\n", whoami, filename);
    done(1);
  }
  unsigned int nbins = static_cast<unsigned int>(samp_bytes / 2);
  // Samples are spread by the bin width, so bins narrower than one address
  // unit cannot be read.  A file without bins (of call arcs only) has no
  // samples to spread.
  if (nbins != 0 && hist_scale_of(low_pc, high_pc, nbins) == 0) {
    std::fprintf(stderr, "%s: file `%s' has a histogram with a zero scale\n", whoami, filename);
    done(1);
  }
  if (histograms &&
      (low_pc != histograms[0].lowpc || high_pc != histograms[0].highpc || nbins != histograms[0].num_bins)) {
    std::fprintf(stderr, "%s: incompatible with first gmon file\n", filename);
    done(1);
  }

  // The bins are read before the sums are made, so that a damaged byte
  // count cannot make us allocate more than the file holds.
  std::vector<unsigned int> bins;
  unsigned int got = hist_read_bins(f, nbins, bins);
  if (got != nbins) {
    std::fprintf(stderr, "%s: unexpected EOF after reading %d/%d bins\n", whoami, static_cast<int>(got),
                 static_cast<int>(nbins));
    done(1);
  }
  if (!histograms) {
    hist_add(low_pc, high_pc, nbins);
    if (nbins != 0)
      hist_scale = hist_scale_of(low_pc, high_pc, nbins);
  }
  for (unsigned int i = 0; i < nbins; i++)
    histograms[0].sample[i] += bins[i];
  nhist = nbins != 0;

  for (;;) {
    uint64_t from_pc, self_pc, count;
    if (gmon_io_read_vma(f, &from_pc) || gmon_io_read_vma(f, &self_pc))
      break;
    if (ptr == 8) {
      if (gmon_io_read_64(f, &count))
        break;
    } else {
      unsigned int c;
      if (gmon_io_read_32(f, &c))
        break;
      count = c;
    }
    narcs++;
    DBG(SAMPLEDEBUG,
        std::printf("[gmon_out_read] frompc 0x%lx selfpc 0x%lx count %lu\n", static_cast<unsigned long>(from_pc),
                    static_cast<unsigned long>(self_pc), static_cast<unsigned long>(count)));
    cg_tally(from_pc, self_pc, count);
  }

  if (hz == 0) {
    hz = hertz();
    if (hz == 0) {
      hz = 1;
      std::fprintf(stderr, "time is in ticks, not seconds\n");
    }
  }
}

}  // namespace

void gmon_read_stream(FILE *ifp, const char *filename)
{
  // The whole file; a host error ends it where it happened, and is told
  // when a record needs what could not be read.
  std::vector<unsigned char> bytes;
  gmon_file f{};
  f.name = filename;
  unsigned char block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, ifp)) != 0;)
    bytes.insert(bytes.end(), block, block + got);
  if (std::ferror(ifp)) {
    f.read_error = true;
    f.read_errno = errno;
  }
  f.in = byte_reader(bytes.data(), bytes.size(), core_info.big_endian);
  if (bytes.size() < GMON_HDRSIZE)
    too_short(filename);

  int nhist = 0, narcs = 0, nbbs = 0;
  bool tagged = std::memcmp(f.in.data, "gmon", GMON_MAGIC_LEN) == 0;
  if (file_format == FF_MAGIC && !tagged) {
    std::fprintf(stderr, "%s: file `%s' has bad magic cookie\n", whoami, filename);
    done(1);
  }
  if (file_format == FF_MAGIC || (file_format == FF_AUTO && tagged)) {
    unsigned int version = static_cast<unsigned int>(f.in.uint_at(GMON_MAGIC_LEN, 4));
    if (version > GMON_VERSION) {
      std::fprintf(stderr, "%s: file `%s' has unsupported version %d\n", whoami, filename, static_cast<int>(version));
      done(1);
    }
    gmon_file_version = version;
    f.in.seek(GMON_HDRSIZE);
    for (;;) {
      int tag = gmon_io_getc(&f);
      if (tag == EOF)
        break;
      switch (tag) {
      case GMON_TAG_TIME_HIST:
        nhist++;
        gmon_input |= INPUT_HIST;
        hist_read_rec(&f, filename);
        break;
      case GMON_TAG_CG_ARC:
        narcs++;
        gmon_input |= INPUT_ARCS;
        cg_read_rec(&f, filename);
        break;
      case GMON_TAG_BB_COUNT:
        nbbs++;
        gmon_input |= INPUT_BB;
        bb_read_rec(&f, filename);
        break;
      default:
        std::fprintf(stderr, "%s: %s: found bad tag %d (file corrupted?)\n", whoami, filename, tag);
        done(1);
      }
    }
  } else if (file_format == FF_AUTO || file_format == FF_BSD || file_format == FF_BSD44) {
    read_bsd(&f, filename, nhist, narcs);
  } else {
    std::fprintf(stderr, "%s: don't know how to deal with file format %d\n", whoami, file_format);
    done(1);
  }

  if (output_style & OUT_INFO) {
    std::printf("File `%s' (version %d) contains:\n", filename, static_cast<int>(gmon_file_version));
    std::printf(plural(nhist, "\t%d histogram record\n", "\t%d histogram records\n"), nhist);
    std::printf(plural(narcs, "\t%d call-graph record\n", "\t%d call-graph records\n"), narcs);
    std::printf(plural(nbbs, "\t%d basic-block count record\n", "\t%d basic-block count records\n"), nbbs);
    first_output = 0;
  }
}

void gmon_out_read(const char *filename)
{
  if (std::strcmp(filename, "-") == 0) {
    gmon_read_stream(stdin, filename);
    return;
  }
  FILE *ifp = std::fopen(filename, "rb");
  if (!ifp) {
    std::perror(filename);
    done(1);
  }
  gmon_read_stream(ifp, filename);
  std::fclose(ifp);
}

namespace {

// The BSD format holds one histogram of 16-bit bins; sums it cannot hold
// are reported instead of being cut.
void check_bsd_fits(const char *filename)
{
  if (!num_histograms) {
    std::fprintf(stderr, "%s: %s: no histogram to write in the BSD format\n", whoami, filename);
    done(1);
  }
  if (num_histograms > 1) {
    std::fprintf(stderr, "%s: %s: the BSD format holds one histogram, not %u\n", whoami, filename, num_histograms);
    done(1);
  }
  const histogram_record &h = histograms[0];
  for (unsigned int i = 0; i < h.num_bins; i++)
    if (h.sample[i] > 0xffff) {
      std::fprintf(stderr, "%s: %s: bin %u holds %lu samples, more than the BSD format can hold\n", whoami, filename,
                   i, static_cast<unsigned long>(h.sample[i]));
      done(1);
    }
  // The header's byte count is a 4-byte field.
  uint64_t ncnt = 2 * static_cast<uint64_t>(gmon_get_ptr_size()) + 24 + 2 * static_cast<uint64_t>(h.num_bins);
  if (ncnt > 0x7fffffff) {
    std::fprintf(stderr, "%s: %s: histogram too large for the BSD format\n", whoami, filename);
    done(1);
  }
}

// Writes one BSD arc; an arc count the count field cannot hold goes out
// as several arcs, which readers sum.
void write_bsd_arc(FILE *ofp, const char *filename, uint64_t from, uint64_t self, uint64_t count)
{
  unsigned int ptr = gmon_get_ptr_size();
  uint64_t max = ptr == 8 ? ~uint64_t{0} : 0xffffffffu;
  do {
    uint64_t part = count > max ? max : count;
    count -= part;
    int bad = gmon_io_write_vma(ofp, from) || gmon_io_write_vma(ofp, self) ||
              (ptr == 8 ? gmon_io_write_64(ofp, part) : gmon_io_write_32(ofp, static_cast<unsigned int>(part)));
    if (bad)
      gmon_write_failed(filename);
  } while (count);
}

// Counts larger than a field are written as several records that readers
// add up again; a count that would need more than this many is refused
// rather than written as a file of gigabytes.
constexpr uint64_t MAX_PARTS = 65536;

void check_parts(const char *filename, uint64_t value, uint64_t field_max)
{
  if (value / field_max >= MAX_PARTS) {
    std::fprintf(stderr, "%s: %s: a count of %lu is more than the file format can hold\n", whoami, filename,
                 static_cast<unsigned long>(value));
    done(1);
  }
}

void check_counts_fit(const char *filename, bool bsd)
{
  uint64_t arc_max = bsd ? gmon_vma_max() : 0xffffffffu;
  for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; sym++) {
    for (call_arc *arc = sym->cg.children; arc; arc = arc->next_child)
      check_parts(filename, arc->count, arc_max);
    if (!bsd && (gmon_input & INPUT_BB))
      for (int i = 0; i < NBBS && sym->bb_addr[i]; i++)
        check_parts(filename, sym->bb_calls[i], gmon_vma_max());
  }
}

}  // namespace

void gmon_out_write(const char *filename)
{
  if (file_format == FF_BSD || file_format == FF_BSD44)
    check_bsd_fits(filename);
  else if (file_format != FF_AUTO && file_format != FF_MAGIC) {
    std::fprintf(stderr, "%s: don't know how to deal with file format %d\n", whoami, file_format);
    done(1);
  }
  check_counts_fit(filename, file_format == FF_BSD || file_format == FF_BSD44);

  FILE *ofp = std::fopen(filename, "wb");
  if (!ofp) {
    std::perror(filename);
    done(1);
  }

  if (file_format == FF_AUTO || file_format == FF_MAGIC) {
    unsigned char hdr[GMON_HDRSIZE] = {'g', 'm', 'o', 'n'};
    if (core_info.big_endian)
      oxl_putb32(GMON_VERSION, hdr + 4);
    else
      oxl_putl32(GMON_VERSION, hdr + 4);
    if (gmon_io_write(ofp, hdr, sizeof hdr))
      gmon_write_failed(filename);
    if (gmon_input & INPUT_HIST)
      hist_write_hist(ofp, filename);
    if (gmon_input & INPUT_ARCS)
      cg_write_arcs(ofp, filename);
    if (gmon_input & INPUT_BB)
      bb_write_blocks(ofp, filename);
  } else {
    const histogram_record &h = histograms[0];
    unsigned int ptr = gmon_get_ptr_size();
    bool bsd44 = file_format == FF_BSD44 || hertz() != hz;
    unsigned int header_size = bsd44 ? 2 * ptr + 24 : 2 * ptr + 4;
    unsigned int ncnt = header_size + 2 * h.num_bins;
    int bad = gmon_io_write_vma(ofp, h.lowpc) || gmon_io_write_vma(ofp, h.highpc) || gmon_io_write_32(ofp, ncnt);
    if (!bad && bsd44) {
      static const unsigned char spare[12] = {};
      bad = gmon_io_write_32(ofp, GMONVERSION) || gmon_io_write_32(ofp, static_cast<unsigned int>(hz)) ||
            gmon_io_write(ofp, spare, sizeof spare);
    }
    for (unsigned int i = 0; !bad && i < h.num_bins; i++)
      bad = gmon_io_write_16(ofp, static_cast<unsigned int>(h.sample[i]));
    if (bad)
      gmon_write_failed(filename);
    for (sym_entry *sym = symtab.base; sym && sym < symtab.limit; sym++)
      for (call_arc *arc = sym->cg.children; arc; arc = arc->next_child) {
        DBG(SAMPLEDEBUG,
            std::printf("[dumpsum] frompc 0x%lx selfpc 0x%lx count %lu\n",
                        static_cast<unsigned long>(arc->parent->addr), static_cast<unsigned long>(arc->child->addr),
                        static_cast<unsigned long>(arc->count)));
        write_bsd_arc(ofp, filename, arc->parent->addr, arc->child->addr, arc->count);
      }
  }
  if (std::fclose(ofp) != 0)
    gmon_write_failed(filename);
}

void gmon_reset()
{
  gmon_file_version = 0;
}
