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
  int string_min = 4;                   // shortest run printed; at least 1
  char encoding = 's';                  // s S b l B L
  bool include_all_whitespace = false;  // every white-space character counts
  int address_radix = 0;                // 8, 10 or 16 to print offsets; 0 not
  const char *filename = nullptr;       // printed as "%s: " before each string
  const char *output_separator = nullptr;  // after each string; none: a newline
};

// True for the encoding letters the scanner knows.
bool strings_encoding_valid(char encoding);
// Bytes per character of a known encoding letter.
unsigned strings_encoding_bytes(char encoding);

class strings_scanner {
 public:
  // The sink receives the output in pieces; it is called from feed and
  // finish only.
  using sink_fn = void (*)(void *context, const char *data, size_t size);

  strings_scanner(const strings_settings &settings, sink_fn sink, void *context);
  strings_scanner(const strings_scanner &) = delete;
  strings_scanner &operator=(const strings_scanner &) = delete;

  // The place of the first byte of p[0, n) that is no string character
  // (n when there is none), for single-byte encodings.
  size_t string_bytes(const unsigned char *p, size_t n) const;

  // Starts a scan whose first byte lies at this offset.
  void begin(uint64_t offset);
  void feed(const unsigned char *data, size_t size);
  // End of the input: a run still open is closed with its separator, and
  // all output goes to the sink.
  void finish();

 private:
  template <int Class> static size_t string_bytes_t(const unsigned char *p, size_t n, const bool *table);
  template <int Class, bool Plain> void feed_bytes(const unsigned char *p, size_t n);
  void open_run(const unsigned char *p, size_t i, size_t run);
  void feed_units(const unsigned char *p, size_t n);
  template <char Enc, int Class> void feed_units_t(const unsigned char *p, size_t n);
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
  unsigned unit_;             // bytes per character
  bool table_[256];           // string characters by value
  int class_;                 // the same for single bytes, as a byte_class
  unsigned shifts_[8];        // see the constructor
  unsigned shift_count_ = 0;
  std::string separator_;
  std::string prefix_;        // "name: " with -f
  bool newline_;              // the separator is a newline
  bool has_header_;           // a file name or offset before each string

  uint64_t offset_ = 0;       // offset of the next byte not yet taken in
  bool printing_ = false;     // inside a run already printed
  uint64_t start_ = 0;        // offset of the run being gathered
  std::string pending_;       // low bytes of a run shorter than string_min
  unsigned char carry_[4];    // bytes of a unit split across pieces
  unsigned carried_ = 0;

  unsigned char block_[128] = {};  // one block and room to copy from
  std::vector<char> out_;
  size_t out_used_ = 0;
};

#endif
