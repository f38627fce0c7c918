// The read-write coverage word I/O.  The stream is unbuffered: words go in
// and out in blocks of 1024 through the one fixed buffer, whose extra word
// holds the second half of a counter that straddles a block.
#include <cuvo/cuvo-rwio.h>

#include "cuvo-words.h"

#include <diag/diagnostic-core.h>
#include <support/libsupport.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cuvo_rw {

// The functions here share this state. With a negative mode, the first offset words of the buffer
// wait to be written; with a positive one the buffer holds words already read. Either way
// block_start is the file position, in words, of the buffer's first word.
cuvo_var_t cuvo_var;

int cuvo_open(const char *name, int mode)
{
  velk_assert(!cuvo_var.stream);
  // Non-blocking, so that a FIFO under a data file's name cannot stall the
  // open; only regular files are taken.
  static constexpr cuvo_open_how reading{O_RDONLY | O_NONBLOCK | O_CLOEXEC, true, F_RDLCK, "rb"};
  static constexpr cuvo_open_how updating{O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, true, F_WRLCK, "r+b"};
  return cuvo_open_into(cuvo_var, name, mode == CUVO_OPEN_READ ? reading : updating);
}

int cuvo_close()
{
  if (cuvo_var.stream) {
    // Words still in the buffer go out before fclose, and the error flag is returned only after
    // both, so a failure in the last block shows in the result.
    if (cuvo_var.offset && cuvo_var.mode < 0)
      cuvo_write_block(cuvo_var.offset);
    if (fclose(cuvo_var.stream) != 0)
      cuvo_var.error = 1;
    cuvo_var.stream = nullptr;
    cuvo_var.length = 0;
  }
  cuvo_var.mode = 0;
  return cuvo_var.error;
}

const uint32_t *cuvo_read_words(uint32_t n)
{
  velk_assert(n <= 2);
  // At most one word is left over, so a block always fits after it.
  return cuvo_buffered_words(cuvo_var, n, [](uint32_t excess, uint32_t) { return excess + CUVO_BLOCK_SIZE; });
}

uint32_t cuvo_read_unsigned()
{
  const uint32_t *w = cuvo_read_words(1);
  return w ? cuvo_word_cursor(w, 1, false).u32() : 0;
}

int64_t cuvo_read_counter()
{
  const uint32_t *w = cuvo_read_words(2);
  return w ? cuvo_counter_value(cuvo_word_cursor(w, 2, false)) : 0;
}

int cuvo_read_summary(cuvo_summary *summary)
{
  return cuvo_read_summary_with(summary, cuvo_read_unsigned, cuvo_read_counter);
}

uint32_t cuvo_position()
{
  return cuvo_var.block_start + cuvo_var.offset;
}

void cuvo_sync(uint32_t base, uint32_t length)
{
  // The sum is taken in 64 bits and capped: 0xfffffff0 plus 0x20 gives 0xffffffff, where 32 bits
  // would wrap to 0x10, near the start of the file.
  uint64_t wide = static_cast<uint64_t>(base) + length;
  uint32_t target = wide > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(wide);
  // The subtraction is unsigned, so a target before the block also counts as outside it. With
  // block_start and length both 1024, target 1500 stays in the buffer at offset 476, while 1000
  // wraps to 4294967272 and forces a seek.
  if (target - cuvo_var.block_start > cuvo_var.length) {
    cuvo_var.length = 0;
    cuvo_var.offset = 0;
    if (cuvo_var.stream && fseeko(cuvo_var.stream, static_cast<off_t>(target) * 4, SEEK_SET) == 0)
      cuvo_var.block_start = static_cast<uint32_t>(static_cast<uint64_t>(ftello(cuvo_var.stream)) / 4);
    else
      cuvo_var.block_start = target;
  } else {
    cuvo_var.offset = target - cuvo_var.block_start;
  }
}

void cuvo_seek(uint32_t position)
{
  if (!cuvo_var.stream)
    return;
  if (cuvo_var.offset && cuvo_var.mode < 0)
    cuvo_write_block(cuvo_var.offset);
  cuvo_var.offset = 0;
  cuvo_var.length = 0;
  if (fseeko(cuvo_var.stream, static_cast<off_t>(position) * 4, SEEK_SET) != 0)
    cuvo_var.error = 1;
  cuvo_var.block_start = position;
}

int cuvo_is_error()
{
  return cuvo_var.stream ? cuvo_var.error : 1;
}

uint32_t cuvo_words_left()
{
  if (cuvo_var.mode <= 0)
    return 0;
  return cuvo_file_words_after(cuvo_var.size_words, cuvo_position());
}

void cuvo_write_block(uint32_t n)
{
  if (fwrite(cuvo_var.buffer, sizeof(uint32_t), n, cuvo_var.stream) != n)
    cuvo_var.error = 1;
  // Both move by n, so cuvo_position gives the same value before and after.
  cuvo_var.block_start += n;
  cuvo_var.offset -= n;
}

uint32_t *cuvo_write_words(uint32_t n)
{
  velk_assert(n <= 2);
  // A full block is written at the next request, so the caller can still store through the pointer
  // it was given. A counter at offset 1023 takes slots 1023 and 1024 and leaves offset 1025; the
  // next call writes 1024 words and moves the spare word to slot 0, with offset 1.
  if (cuvo_var.offset >= CUVO_BLOCK_SIZE) {
    cuvo_write_block(CUVO_BLOCK_SIZE);
    if (cuvo_var.offset)
      cuvo_var.buffer[0] = cuvo_var.buffer[CUVO_BLOCK_SIZE];
  }
  uint32_t *result = cuvo_var.buffer + cuvo_var.offset;
  cuvo_var.offset += n;
  return result;
}

void cuvo_write_unsigned(uint32_t value)
{
  *cuvo_write_words(1) = value;
}

void cuvo_write_counter(int64_t value)
{
  uint32_t *w = cuvo_write_words(2);
  auto v = static_cast<uint64_t>(value);
  w[0] = static_cast<uint32_t>(v);
  w[1] = static_cast<uint32_t>(v >> 32);
}

void cuvo_write_tag_length(uint32_t tag, uint32_t length)
{
  uint32_t *w = cuvo_write_words(2);
  w[0] = tag;
  w[1] = length;
}

void cuvo_write_summary(uint32_t tag, const cuvo_summary *summary)
{
  const cuvo_ctr_summary &cs = summary->ctrs;
  uint32_t bits[CUVO_HISTOGRAM_BITVECTOR_SIZE] = {};
  uint32_t present = 0;
  for (unsigned int b = 0; b < CUVO_HISTOGRAM_SIZE; b++)
    if (cs.histogram[b].num_counters) {
      // Bit b marks a bucket in use: b = 37 sets bit 5 of word 1. Buckets are counted first
      // because the record's length is written ahead of its contents.
      bits[b / 32] |= 1u << (b % 32);
      present++;
    }
  cuvo_write_tag_length(tag, cuvo_summary_length(present));
  cuvo_write_unsigned(summary->checksum);
  cuvo_write_unsigned(cs.num);
  cuvo_write_unsigned(cs.runs);
  cuvo_write_counter(cs.sum_all);
  cuvo_write_counter(cs.run_max);
  cuvo_write_counter(cs.sum_max);
  for (uint32_t w : bits)
    cuvo_write_unsigned(w);
  for (const histogram_bucket &b : cs.histogram)
    if (b.num_counters) {
      cuvo_write_unsigned(b.num_counters);
      cuvo_write_counter(b.min_value);
      cuvo_write_counter(b.cum_value);
    }
}

void cuvo_truncate()
{
  if (!cuvo_var.stream)
    return;
  if (cuvo_var.offset && cuvo_var.mode < 0)
    cuvo_write_block(cuvo_var.offset);
  // ftruncate works on the descriptor, so what stdio still holds must be flushed first. After the
  // write above, block_start is the end of the written words.
  if (fflush(cuvo_var.stream) != 0 ||
      ftruncate(fileno(cuvo_var.stream), static_cast<off_t>(cuvo_var.block_start) * 4) != 0)
    cuvo_var.error = 1;
}

}  // namespace cuvo_rw
