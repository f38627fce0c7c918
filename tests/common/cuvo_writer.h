// Words of coverage notes and counter-data files for C++ tests, in the
// host's byte order or the other one: the layout pieces (words, counters,
// counted strings, records).  Whole files from a description of functions
// come from the Python writer beside this file (cuvo_writer.py).
#ifndef TESTS_COMMON_CUVO_WRITER_H
#define TESTS_COMMON_CUVO_WRITER_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel_test {

class CuvoWords {
public:
  explicit CuvoWords(bool swapped = false) : swapped_(swapped) {}

  CuvoWords &word(uint32_t w)
  {
    words_.push_back(swapped_ ? __builtin_bswap32(w) : w);
    return *this;
  }
  CuvoWords &words(std::initializer_list<uint32_t> ws)
  {
    for (uint32_t w : ws)
      word(w);
    return *this;
  }
  // Low word first, each in the file's order.
  CuvoWords &counter(int64_t v)
  {
    auto u = static_cast<uint64_t>(v);
    return word(static_cast<uint32_t>(u)).word(static_cast<uint32_t>(u >> 32));
  }
  // A counted string padded with NUL bytes (at least one unless nul is
  // false and the text fills its last word); the bytes keep their order.
  CuvoWords &string(std::string_view text, bool nul = true)
  {
    size_t n = nul ? text.size() / 4 + 1 : (text.size() + 3) / 4;
    word(static_cast<uint32_t>(n));
    std::string padded(text);
    padded.resize(n * 4, '\0');
    for (size_t i = 0; i < n; i++) {
      uint32_t w;
      std::memcpy(&w, padded.data() + 4 * i, 4);
      words_.push_back(w);
    }
    return *this;
  }
  CuvoWords &null_string() { return word(0); }
  // A record with the body's own length, or the given one.
  CuvoWords &record(uint32_t tag, const CuvoWords &body, int64_t length = -1)
  {
    word(tag).word(length < 0 ? static_cast<uint32_t>(body.words_.size()) : static_cast<uint32_t>(length));
    words_.insert(words_.end(), body.words_.begin(), body.words_.end());
    return *this;
  }
  size_t size() const { return words_.size(); }
  std::string bytes() const { return std::string(reinterpret_cast<const char *>(words_.data()), words_.size() * 4); }

private:
  bool swapped_;
  std::vector<uint32_t> words_;
};

// One function of a counter-data file, by its counters: (kind, values)
// pairs; placeholder makes an empty FUNCTION record.
struct CuvoDataFunction {
  uint32_t ident;
  std::vector<std::pair<unsigned int, std::vector<int64_t>>> counters;
  bool placeholder = false;
  uint32_t lineno_checksum = 0;  // 0: 0x10000 + ident
  uint32_t cfg_checksum = 0;     // 0: 0x20000 + ident
};

// The FUNCTION and COUNTERS records of the functions, as an instrumented
// program writes them: every function has a COUNTERS record of each kind
// that any function of the file has, in kind order (empty where it has no
// counters of the kind).
inline CuvoWords cuvo_function_records(const std::vector<CuvoDataFunction> &fns, bool swapped = false)
{
  bool kinds[9] = {};
  for (const CuvoDataFunction &f : fns)
    for (const auto &c : f.counters)
      kinds[c.first] = true;
  CuvoWords w(swapped);
  for (const CuvoDataFunction &f : fns) {
    if (f.placeholder) {
      w.record(0x01000000, CuvoWords(swapped));
      continue;
    }
    w.record(0x01000000, CuvoWords(swapped).words({f.ident, f.lineno_checksum ? f.lineno_checksum : 0x10000 + f.ident,
                                                   f.cfg_checksum ? f.cfg_checksum : 0x20000 + f.ident}));
    for (unsigned int k = 0; k < 9; k++) {
      if (!kinds[k])
        continue;
      CuvoWords body(swapped);
      for (const auto &c : f.counters)
        if (c.first == k)
          for (int64_t v : c.second)
            body.counter(v);
      w.record(0x01a10000 + (k << 17), body);
    }
  }
  return w;
}

// A whole counter-data file without summary: header, the functions, the
// end word.
inline std::string cuvo_data_bytes(const std::vector<CuvoDataFunction> &fns, uint32_t stamp = 0x5eed)
{
  CuvoWords w;
  w.words({0x63766461, 0x4138332a, stamp});
  CuvoWords records = cuvo_function_records(fns);
  return w.bytes() + records.bytes() + CuvoWords().word(0).bytes();
}

}  // namespace korvel_test

#endif
