// The read-write form of the coverage word I/O, through which cuvo-tool
// reads profiles and writes counter-data files.  It keeps the names of the
// read-only reader of <cuvo/cuvo-io.h> (which cuvo and cuvo-dump use) inside
// the namespace cuvo_rw, so that both live in one library and one program
// without clashing; callers name the namespace.
//
// Differences from the read-only reader: files are taken in the host's
// byte order only (no byte swapping); one fixed buffer of a block of 1024
// words and one word more serves reading and writing; a file opened for
// update is created when missing and held under a whole-file write lock,
// one opened for reading under a read lock; and there is a write side with
// seeking, truncation and summary records.
#ifndef CUVO_CUVO_RWIO_H
#define CUVO_CUVO_RWIO_H

#include <cuvo/cuvo-io.h>
#include <cuvo/cuvo-summary.h>

#include <cstdint>
#include <cstdio>

namespace cuvo_rw {

constexpr uint32_t CUVO_BLOCK_SIZE = 1024;

// cuvo_open modes.
constexpr int CUVO_OPEN_UPDATE = 0;  // read and write, created (0666) when missing, write lock
constexpr int CUVO_OPEN_READ = 1;    // read only, read lock; the file is never changed

struct cuvo_var_t {
  FILE *stream;
  uint32_t block_start;  // position, in words, of the first word in the buffer
  uint32_t offset;       // index in the buffer of the next word
  uint32_t length;       // valid words in the buffer (reading)
  uint32_t overread;     // starts at 0xFFFFFFFF, grows by the words found missing
  int32_t error;         // 0 good, 1 after a failed write, seek or truncation
  int32_t mode;          // 0 no file, 1 reading, -1 writing
  uint32_t size_words;   // whole words in the file when it was opened
  uint32_t buffer[CUVO_BLOCK_SIZE + 1];
};
extern cuvo_var_t cuvo_var;

// Opens a file (see the modes above) and waits for its lock; 0 when it
// cannot be opened or is larger than 4 GiB.  The lock lasts until
// cuvo_close.
int cuvo_open(const char *name, int mode = CUVO_OPEN_UPDATE);
// Writes pending words, closes the file (the lock goes with it); the
// result is the error state.
int cuvo_close();

// Reading: at most two words at a time.  Missing words read as 0.
const uint32_t *cuvo_read_words(uint32_t n);
uint32_t cuvo_read_unsigned();
int64_t cuvo_read_counter();
// A summary body; 1 when its bit vector names a bucket above 251 (nothing
// is stored for it), else 0.
int cuvo_read_summary(cuvo_summary *summary);

// The position, in words, of the next word read or written.
uint32_t cuvo_position();
// Moves the read position to word base + length.
void cuvo_sync(uint32_t base, uint32_t length);
// Writes pending words and moves the stream to word position.
void cuvo_seek(uint32_t position);
// The error state while a file is open, 1 when none is.
int cuvo_is_error();
// Words between the read position and the end of the file as it was when
// opened: what record lengths and allocations are checked against.
uint32_t cuvo_words_left();

// Writing (mode -1, set after a seek to the start).
void cuvo_write_block(uint32_t n);
uint32_t *cuvo_write_words(uint32_t n);
void cuvo_write_unsigned(uint32_t value);
void cuvo_write_counter(int64_t value);
void cuvo_write_tag_length(uint32_t tag, uint32_t length);
void cuvo_write_summary(uint32_t tag, const cuvo_summary *summary);
// Writes pending words and cuts the file at the write position, so that a
// shorter content leaves nothing of the old one behind.
void cuvo_truncate();

}  // namespace cuvo_rw

#endif
