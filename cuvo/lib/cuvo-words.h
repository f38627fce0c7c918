// What the read-only word reader and the read-write word I/O share: the
// bounds of a file measured at open, the refill of the word buffer from
// the stream, and the decoding of words through the bounded cursor.  Not
// part of the library's interface.
#ifndef CUVO_WORDS_H
#define CUVO_WORDS_H

#include <trove/byte-reader.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

// How a word file is opened.
struct cuvo_open_how {
  int flags;          // for open(2); O_NONBLOCK is taken off once open
  bool regular_only;  // anything but a regular file is refused
  short lock;         // F_RDLCK or F_WRLCK, over the whole file
  const char *mode;   // of the stream
};

// Opens a word file under its whole-file lock (waiting for the lock) as an
// unbuffered stream without stdio locking; *size_words is what the file
// holds once the lock is held.  Null when it cannot be opened, is refused
// or is beyond the 32-bit word positions (4 GiB).
FILE *cuvo_open_stream(const char *name, const cuvo_open_how &how, uint32_t *size_words);

// Opens a word file into a reader's state: the positions start at 0, the
// overread count at 0xFFFFFFFF and the error at 0; 1 when it is open
// (reading), else 0 with nothing open.
template <class Var>
int cuvo_open_into(Var &v, const char *name, const cuvo_open_how &how)
{
  v.block_start = 0;
  v.offset = 0;
  v.length = 0;
  v.overread = 0xffffffffu;
  v.error = 0;
  v.stream = cuvo_open_stream(name, how, &v.size_words);
  if (!v.stream)
    return 0;
  v.mode = 1;
  return 1;
}

// Whether n words at word position pos lie in a file of size_words whole
// words.  A file is always measured when it is opened, so an empty one is
// known to hold nothing (the extent's 0 would mean "not known").
inline bool cuvo_file_holds(uint32_t size_words, uint64_t pos, uint64_t n)
{
  return size_words != 0 ? file_extent{size_words}.holds(pos, n) : pos == 0 && n == 0;
}

// The words of such a file after word position pos (0 beyond its end).
inline uint32_t cuvo_file_words_after(uint32_t size_words, uint32_t pos)
{
  return cuvo_file_holds(size_words, pos, 0) ? size_words - pos : 0;
}

// The next n words of a reader's buffer, refilled from its stream when
// fewer are there: the words not yet read move to the start, and
// room(excess, n) (the buffer's size in words, which it may grow) says how
// many the buffer can then hold.  Null when the file runs out first, with
// the missing words added to `overread`.
template <class Var, class Room>
const uint32_t *cuvo_buffered_words(Var &v, uint32_t n, Room room)
{
  if (v.mode <= 0)
    return nullptr;
  uint32_t excess = v.length - v.offset;
  if (excess < n) {
    v.block_start += v.offset;
    if (excess)
      memmove(v.buffer, v.buffer + v.offset, excess * sizeof(uint32_t));
    v.offset = 0;
    v.length = excess;
    size_t words = room(excess, n);
    if (words > v.length)
      v.length += static_cast<uint32_t>(fread(v.buffer + v.length, sizeof(uint32_t), words - v.length, v.stream));
    if (v.length < n) {
      v.overread += n - v.length;
      v.length = 0;
      return nullptr;
    }
  }
  const uint32_t *result = v.buffer + v.offset;
  v.offset += n;
  return result;
}

// A cursor over n words handed out by the buffer, in the byte order of a
// file whose words are byte-reversed when swapped is set.
inline byte_reader cuvo_word_cursor(const uint32_t *words, uint32_t n, bool swapped)
{
  bool host_big = std::endian::native == std::endian::big;
  return byte_reader(words, static_cast<size_t>(n) * 4, host_big != swapped);
}

// A 64-bit counter from two words, the low one first.
inline int64_t cuvo_counter_value(byte_reader r)
{
  uint64_t low = r.u32();
  uint64_t high = r.u32();
  return static_cast<int64_t>(low | high << 32);
}

#endif
