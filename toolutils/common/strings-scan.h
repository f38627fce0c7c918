// The scanner of the strings program: finds the runs of printable
// characters in a byte stream that arrives in pieces of any size, and writes
// each run that is long enough, with its optional file name and offset, to a
// sink.  Characters are single bytes (7-bit or 8-bit) or 16- or 32-bit units
// of either byte order.
//
// The walk over the input is that of a reader taking one character at a
// time: a string character moves on by one unit, a character that ends or
// breaks a run moves on by one byte only (so a multi-byte scan resyncs one
// byte after the start of the rejected unit).  The output never depends on
// how the input was cut into pieces.
#ifndef STRINGS_SCAN_H
#define STRINGS_SCAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct strings_settings {
  int string_min = 4;                      // shortest run printed; at least 1
  char encoding = 's';                     // s S b l B L
  bool include_all_whitespace = false;     // every white-space character counts
  int address_radix = 0;                   // 8, 10 or 16 to print offsets; 0 not
  const char *filename = nullptr;          // printed as "%s: " before each string
  const char *output_separator = nullptr;  // after each string; none: a newline
};

// True for the encoding letters the scanner knows.
bool strings_encoding_valid(char encoding);
// Bytes per character of a known encoding letter.
unsigned strings_encoding_bytes(char encoding);

// Whether scanners made from now on may use the processor's 512-bit vector
// instructions; set at start-up from what the processor offers.  Tests
// clear it to hold the portable path to the same output.
extern bool strings_scan_vector512;

class strings_scanner {
public:
  // The sink receives the output in pieces; it is called from feed and
  // finish only.
  using sink_fn = void (*)(void *context, const char *data, size_t size);

  strings_scanner(const strings_settings &settings, sink_fn sink, void *context);
  strings_scanner(const strings_scanner &) = delete;
  strings_scanner &operator=(const strings_scanner &) = delete;

  // Starts a scan whose first byte lies at this offset.
  void begin(uint64_t offset);
  void feed(const unsigned char *data, size_t size);
  // End of the input: a run still open is closed with its separator, and
  // all output goes to the sink.
  void finish();

private:
  friend struct strings_blocks;  // the single-byte scan (strings-scan.cpp)
  // Scans bytes [0, n) of p, n a multiple of 64.
  using bytes_fn = void (*)(strings_scanner &scanner, const unsigned char *p, size_t n);

  void open_head(const unsigned char *p, size_t i, size_t run, uint64_t start);
  void end_blocks(const unsigned char *p, size_t n);
  void feed_units(const unsigned char *p, size_t n);
  template <char Enc, int Class>
  void feed_units_t(const unsigned char *p, size_t n);
  void take_unit(char ch);
  void break_units(uint64_t next);
  void open_string(uint64_t start);
  void header(uint64_t start);
  void close_string();
  void put_separator();
  void put(const void *data, size_t size);
  void put_slow(const void *data, size_t size);
  void flush();

  strings_settings settings_;
  sink_fn sink_;
  void *context_;
  unsigned unit_;            // bytes per character
  bool table_[256];          // string characters by value
  int class_;                // the same for single bytes, as a byte_class
  bytes_fn bytes_;           // the single-byte scan for these settings
  size_t min_;               // string_min
  unsigned shifts_[8] = {};  // see the constructor; 0 where unused
  unsigned shift_count_ = 0;
  std::string separator_;
  std::string prefix_;  // "name: " with -f
  bool newline_;        // the separator is a newline
  bool has_header_;     // a file name or offset before each string

  uint64_t offset_ = 0;    // offset of the next byte not yet scanned
  bool printing_ = false;  // inside a run already printed
  // Single bytes: the length of a run too short so far that ends just
  // before the next block; the bytes of it that came before the bytes
  // now being scanned are in pending_.
  size_t run_ = 0;
  // Multi-byte units: the offset of the run being gathered, whose low
  // bytes are in pending_ until it reaches string_min.
  uint64_t start_ = 0;
  std::string pending_;
  unsigned char carry_[4];  // bytes of a unit split across pieces
  unsigned carried_ = 0;

  // A block begun by one piece and finished by the next, or the input's
  // last bytes; with room behind it for the whole-block reads.
  unsigned char stage_[128] = {};
  size_t staged_ = 0;
  unsigned char spare_[128] = {};  // a block copied to read past its end

  std::vector<char> out_;
  size_t out_used_ = 0;
};

#endif
