// The strings scan in its plainest form, one character at a time with
// bytes given back after a rejected unit: the reference that the fast
// scanner (strings-scan.cpp) must agree with on every input.  No program
// uses it; the scanner's unit tests and its fuzz target hold the scanner
// to it.
#ifndef STRINGS_MODEL_H
#define STRINGS_MODEL_H

#include "strings-scan.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace strings_model {

struct reader {
  const unsigned char *data;
  size_t size;
  size_t pos = 0;                   // next byte of the input
  uint64_t offset = 0;              // offset of the next byte handed out
  std::vector<unsigned char> back;  // bytes given back, in file order
  size_t back_pos = 0;

  bool byte(unsigned &b)
  {
    if (back_pos < back.size()) {
      b = back[back_pos++];
    } else if (pos < size) {
      b = data[pos++];
    } else {
      return false;
    }
    offset++;
    return true;
  }
};

inline bool is_string_char(const strings_settings &s, long c)
{
  if (c < 0 || c > 255)
    return false;
  return c == '\t' || (c >= 0x20 && c <= 0x7e) || (s.encoding == 'S' && c > 127) ||
         (s.include_all_whitespace && (c == ' ' || (c >= 9 && c <= 13)));
}

// One character, or -1 at the end.
inline long get_char(const strings_settings &s, reader &r, unsigned char unit[4])
{
  const unsigned k = strings_encoding_bytes(s.encoding);
  unsigned long v = 0;
  for (unsigned j = 0; j < k; j++) {
    unsigned b;
    if (!r.byte(b))
      return -1;
    unit[j] = static_cast<unsigned char>(b);
    v = v << 8 | b;
  }
  if (s.encoding == 'l')
    v = (v & 0xff) << 8 | v >> 8;
  else if (s.encoding == 'L')
    v = (v & 0xff) << 24 | (v & 0xff00) << 8 | (v >> 8 & 0xff00) | v >> 24;
  return static_cast<long>(v);
}

// The trailing bytes of a rejected unit are read again.
inline void unget_part(const strings_settings &s, reader &r, const unsigned char unit[4])
{
  const unsigned k = strings_encoding_bytes(s.encoding);
  if (k == 1)
    return;
  std::vector<unsigned char> again(unit + 1, unit + k);
  again.insert(again.end(), r.back.begin() + static_cast<long>(r.back_pos), r.back.end());
  r.back = again;
  r.back_pos = 0;
  r.offset -= k - 1;
}

inline std::string header(const strings_settings &s, uint64_t start)
{
  std::string out;
  if (s.filename != nullptr)
    out += std::string(s.filename) + ": ";
  char buf[40];
  if (s.address_radix == 8)
    std::snprintf(buf, sizeof buf, "%7llo ", static_cast<unsigned long long>(start));
  else if (s.address_radix == 10)
    std::snprintf(buf, sizeof buf, "%7llu ", static_cast<unsigned long long>(start));
  else if (s.address_radix == 16)
    std::snprintf(buf, sizeof buf, "%7llx ", static_cast<unsigned long long>(start));
  else
    buf[0] = '\0';
  return out + buf;
}

inline std::string scan(const strings_settings &s, const unsigned char *data, size_t size, uint64_t offset = 0)
{
  const std::string sep = s.output_separator != nullptr ? s.output_separator : "\n";
  reader r{};
  r.data = data;
  r.size = size;
  r.offset = offset;
  std::string out;
  unsigned char unit[4];
  for (;;) {
    const uint64_t start = r.offset;
    std::string run;
    long c = 0;
    while (run.size() < static_cast<size_t>(s.string_min)) {
      c = get_char(s, r, unit);
      if (c < 0)
        return out;
      if (!is_string_char(s, c)) {
        unget_part(s, r, unit);
        break;
      }
      run += static_cast<char>(c & 0xff);
    }
    if (run.size() < static_cast<size_t>(s.string_min))
      continue;
    out += header(s, start) + run;
    for (;;) {
      c = get_char(s, r, unit);
      if (c < 0)
        break;
      if (!is_string_char(s, c)) {
        unget_part(s, r, unit);
        break;
      }
      out += static_cast<char>(c & 0xff);
    }
    out += sep;
  }
}

}  // namespace strings_model

#endif
