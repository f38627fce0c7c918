// The coverage files: notes (.cvno, the flow graph of every function of one
// object, written by an instrumented compile) and counter data (.cvda, the
// counts of one object, written by the instrumented program), and the
// word-oriented reader through which cuvo and cuvo-dump read both.
//
// A file is a run of 32-bit words in its writer's byte order.  The header is
// the magic, the version and the stamp (and, in a notes file, the
// unexecuted-block word); records follow, each a tag word, a length word
// (the body's size in words) and the body.  A tag of 0 or the end of the
// file ends the records.  A reader learns the byte order from the magic and
// always continues at the word after a body, so unknown records and longer
// bodies are skipped by their length.
//
// Positions are word counts in 32 bits, so files above 4 GiB are refused at
// open.  One file is open at a time (one process-wide reader state).
#ifndef CUVO_CUVO_IO_H
#define CUVO_CUVO_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Magics: "cvno" and "cvda", the characters taken from the most
// significant byte of the word.
constexpr uint32_t CUVO_NOTE_MAGIC = 0x63766e6f;
constexpr uint32_t CUVO_DATA_MAGIC = 0x63766461;
// Version "A83*".
constexpr uint32_t CUVO_VERSION = 0x4138332a;

constexpr uint32_t CUVO_TAG_FUNCTION = 0x01000000;
constexpr uint32_t CUVO_TAG_BLOCKS = 0x01410000;
constexpr uint32_t CUVO_TAG_ARCS = 0x01430000;
constexpr uint32_t CUVO_TAG_LINES = 0x01450000;
constexpr uint32_t CUVO_TAG_COUNTER_BASE = 0x01a10000;
constexpr uint32_t CUVO_TAG_OBJECT_SUMMARY = 0xa1000000;
constexpr uint32_t CUVO_TAG_PROGRAM_SUMMARY = 0xa3000000;

// Length of a FUNCTION record of a counter-data file.
constexpr uint32_t CUVO_TAG_FUNCTION_LENGTH = 3;

// Arc flag bits of an ARCS record.
constexpr uint32_t CUVO_ARC_ON_TREE = 1;
constexpr uint32_t CUVO_ARC_FAKE = 2;
constexpr uint32_t CUVO_ARC_FALLTHROUGH = 4;

// Counter kinds, in tag order; the tag of kind k is
// CUVO_TAG_COUNTER_BASE + k * 0x20000.
constexpr unsigned int CUVO_COUNTERS = 9;
constexpr uint32_t cuvo_tag_for_counter(unsigned int kind)
{
  return CUVO_TAG_COUNTER_BASE + (static_cast<uint32_t>(kind) << 17);
}
constexpr const char *cuvo_counter_names[CUVO_COUNTERS] = {
    "arcs", "interval", "pow2", "single", "indirect_call", "average", "ior", "time_profiler", "indirect_call_topn"};

// Summary histogram: 252 buckets, flagged in a bit vector of 8 words.
constexpr unsigned int CUVO_HISTOGRAM_SIZE = 252;
constexpr unsigned int CUVO_HISTOGRAM_BITVECTOR_SIZE = 8;

// mask(t) = all bits up to and including the lowest set bit of t.
constexpr uint32_t cuvo_tag_mask(uint32_t tag)
{
  return (tag - 1) ^ tag;
}
// Whether sub is a sub-tag of tag: one level deeper (its mask is the tag's
// shifted down a byte) and equal in the bits above the tag's mask.
constexpr bool cuvo_tag_is_subtag(uint32_t tag, uint32_t sub)
{
  return cuvo_tag_mask(sub) == cuvo_tag_mask(tag) >> 8 && ((sub ^ tag) & ~cuvo_tag_mask(tag)) == 0;
}

// The nesting depth of a record tag (1 for FUNCTION and the summaries, 2
// for COUNTERS, 4 at most): 4 less the whole 0xff bytes below its lowest
// set bit.  *valid becomes false when a byte there is not whole.
constexpr unsigned int cuvo_tag_depth(uint32_t tag, bool *valid)
{
  unsigned int depth = 4;
  *valid = true;
  for (uint32_t mask = cuvo_tag_mask(tag) >> 1; mask; mask >>= 8) {
    if ((mask & 0xff) != 0xff) {
      *valid = false;
      break;
    }
    depth--;
  }
  return depth;
}

// The last tag met at each depth, to tell whether a deeper record belongs
// to the one above it.
struct cuvo_tag_nesting {
  uint32_t tags[4] = {};
  unsigned int prev_depth = 0;

  // Records the tag at its depth; false when it is deeper than the
  // previous record and not a sub-tag of the last tag at that depth.
  bool enter(uint32_t tag, unsigned int depth)
  {
    bool nested = !(prev_depth && prev_depth < depth && !cuvo_tag_is_subtag(tags[prev_depth - 1], tag));
    tags[depth - 1] = tag;
    prev_depth = depth;
    return nested;
  }
};

// Whether a tag is that of a COUNTERS record of some kind.
constexpr bool cuvo_tag_is_counters(uint32_t tag)
{
  return !(tag & 0xffff) && tag >= CUVO_TAG_COUNTER_BASE && tag <= 0x01b2ffffu;
}

// The entry of a record table for a tag.  The tables list NOP, UNKNOWN and
// COUNTERS first (those three with tag 0), then records by their tag; a
// tag no entry names is COUNTERS when it is one, else UNKNOWN.
template <class Entry, size_t N>
const Entry *cuvo_find_tag_entry(const Entry (&table)[N], uint32_t tag)
{
  static_assert(N > 2, "NOP, UNKNOWN and COUNTERS come first");
  for (const Entry &e : table)
    if (e.tag && e.tag == tag)
      return &e;
  return cuvo_tag_is_counters(tag) ? &table[2] : &table[1];
}

// When a record handler consumed other than the record's length: "overread"
// or "unread", with the difference in bytes in *bytes; null when they agree.
constexpr const char *cuvo_record_size_mismatch(uint32_t consumed, uint32_t length, unsigned long *bytes)
{
  if (consumed == length)
    return nullptr;
  *bytes = static_cast<unsigned long>(consumed > length ? consumed - length : length - consumed) * 4;
  return consumed > length ? "overread" : "unread";
}

// The four characters of a magic or version word, most significant first,
// NUL-terminated in out (5 bytes).
void cuvo_word_text(uint32_t word, char out[5]);

// The reader state.
struct cuvo_var_t {
  FILE *stream;
  uint32_t block_start;  // position, in words, of the first word in the buffer
  uint32_t offset;       // index in the buffer of the next word
  uint32_t length;       // valid words in the buffer
  uint32_t overread;     // starts at 0xFFFFFFFF, grows by the words found missing
  int32_t error;         // stays 0 in this reader
  int32_t mode;          // 0 no file, 1 reading
  uint32_t swap_bytes;   // every word read is byte-reversed
  size_t capacity;       // buffer size in words
  uint32_t *buffer;
  uint32_t size_words;  // whole words in the file when it was opened
  char *text;           // copy of a string that holds no NUL in its words
};
extern cuvo_var_t cuvo_var;

// Opens a file for reading under a whole-file read lock (waiting for a
// writer's lock to go).  0 when it cannot be opened or is larger than
// 4 GiB; opening a second file is an internal error.
int cuvo_open(const char *name);
// Closes the file (the lock goes with it) and frees the buffer; the result
// is the error state.
int cuvo_close();
// The next n words in the buffer, valid until the next read; null when
// fewer than n words are left.
const uint32_t *cuvo_read_words(uint32_t n);
// The first word of a file as it stands, never byte-reversed (0 at the
// end): the magic, which decides the byte order.
uint32_t cuvo_read_magic();
// Whether the magic read is the expected one: 1 when it is, in either byte
// order; a byte-reversed magic makes every later word byte-reversed too.
int cuvo_check_magic(uint32_t magic, uint32_t expected);
// The next word (byte-reversed for a swapped file) in *value; false (and
// 0) when the file has no more.
bool cuvo_read_word(uint32_t *value);
// The next word, 0 at the end.
uint32_t cuvo_read_unsigned();
// A 64-bit counter: two words, the low one first; 0 at the end.
int64_t cuvo_read_counter();
// A string: a word count n, then n words holding the text padded with NUL
// bytes.  Null for n = 0 (the null string) or when the words are missing.
// The text never extends past its n words.  Valid until the next read.
const char *cuvo_read_string();
// The text of a string whose word count n (not 0) was read already: the
// next n words, as cuvo_read_string gives them.
const char *cuvo_read_string_words(uint32_t n);
// The position, in words, of the next word.
uint32_t cuvo_position();
// Moves to word base + length (a target beyond the 32-bit position range
// lands past the end of any file).
void cuvo_sync(uint32_t base, uint32_t length);
// The error state while a file is open, 1 when none is.
int cuvo_is_error();
// Words between the read position and the end of the file as it was when
// opened (0 when the position lies beyond it): what a record length is
// checked against.
uint32_t cuvo_words_left();

// Reads confined to one record body, which ends at word cuvo_body_end: a
// field that lies beyond that end (a record shorter than its layout, as
// some writers make summaries) reads as 0 and nothing is consumed.
extern uint32_t cuvo_body_end;
uint32_t cuvo_read_body_unsigned();
int64_t cuvo_read_body_counter();

#endif
