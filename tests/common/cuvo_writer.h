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
  std::string bytes() const
  {
    return std::string(reinterpret_cast<const char *>(words_.data()), words_.size() * 4);
  }

private:
  bool swapped_;
  std::vector<uint32_t> words_;
};

}  // namespace korvel_test

#endif
