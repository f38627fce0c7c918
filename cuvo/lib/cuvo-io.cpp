// The word reader of notes and counter-data files.  The stream is
// unbuffered: the reader keeps its own word buffer, grown so that a record
// body of any length is handed out as one contiguous run of words.  Growth
// is capped by what the file can still supply (the file-extent test), so a
// damaged count never sizes an allocation beyond the file.  The words handed
// out are decoded through the bounded cursor in the file's byte order.
#include <cuvo/cuvo-io.h>

#include "cuvo-words.h"

#include <diag/diagnostic-core.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

cuvo_var_t cuvo_var;
uint32_t cuvo_body_end;

namespace {

constexpr uint32_t initial_words = 1024;
byte_reader file_words(const uint32_t *w, uint32_t n)
{
  return cuvo_word_cursor(w, n, cuvo_var.swap_bytes != 0);
}

}  // namespace

void cuvo_word_text(uint32_t word, char out[5])
{
  for (int i = 0; i < 4; i++)
    out[i] = static_cast<char>((word >> (24 - 8 * i)) & 0xff);
  out[4] = 0;
}

int cuvo_open(const char *name)
{
  if (cuvo_var.stream)
    fancy_abort(__FILE__, __LINE__, __func__);
  cuvo_var.swap_bytes = 0;
  // Notes and data files are regular files: a FIFO or a device named as
  // one must not block the open or feed the reader for ever.
  static constexpr cuvo_open_how reading{O_RDONLY | O_NONBLOCK | O_CLOEXEC, true, F_RDLCK, "rb"};
  return cuvo_open_into(cuvo_var, name, reading);
}

int cuvo_close()
{
  if (cuvo_var.stream) {
    fclose(cuvo_var.stream);
    cuvo_var.stream = nullptr;
  }
  cuvo_var.length = 0;
  free(cuvo_var.buffer);
  cuvo_var.buffer = nullptr;
  cuvo_var.capacity = 0;
  free(cuvo_var.text);
  cuvo_var.text = nullptr;
  cuvo_var.mode = 0;
  return cuvo_var.error;
}

const uint32_t *cuvo_read_words(uint32_t n)
{
  return cuvo_buffered_words(cuvo_var, n, [](uint32_t excess, uint32_t wanted) {
    size_t want = static_cast<size_t>(excess) + wanted;
    if (cuvo_var.capacity < want) {
      // The words the file can still give after those in the buffer; a
      // request beyond them fails without growing the buffer for it.
      uint64_t end = static_cast<uint64_t>(cuvo_var.block_start) + excess;
      if (cuvo_file_holds(cuvo_var.size_words, end, wanted - excess)) {
        size_t grown = 2 * ((cuvo_var.capacity ? cuvo_var.capacity : initial_words) + want);
        size_t most = static_cast<size_t>(cuvo_var.size_words - end) + excess + initial_words;
        if (grown > most)
          grown = most;
        if (grown < want)
          grown = want;
        cuvo_var.buffer = static_cast<uint32_t *>(xrealloc(cuvo_var.buffer, grown * sizeof(uint32_t)));
        cuvo_var.capacity = grown;
      }
    }
    return cuvo_var.capacity;
  });
}

uint32_t cuvo_read_magic()
{
  const uint32_t *w = cuvo_read_words(1);
  return w ? w[0] : 0;
}

int cuvo_check_magic(uint32_t magic, uint32_t expected)
{
  if (magic == expected)
    return 1;
  if (__builtin_bswap32(magic) == expected) {
    cuvo_var.swap_bytes = 1;
    return 1;
  }
  return 0;
}

bool cuvo_read_word(uint32_t *value)
{
  const uint32_t *w = cuvo_read_words(1);
  *value = w ? file_words(w, 1).u32() : 0;
  return w != nullptr;
}

uint32_t cuvo_read_unsigned()
{
  uint32_t value;
  cuvo_read_word(&value);
  return value;
}

int64_t cuvo_read_counter()
{
  const uint32_t *w = cuvo_read_words(2);
  return w ? cuvo_counter_value(file_words(w, 2)) : 0;
}

const char *cuvo_read_string()
{
  uint32_t n = cuvo_read_unsigned();
  return n ? cuvo_read_string_words(n) : nullptr;
}

const char *cuvo_read_string_words(uint32_t n)
{
  const uint32_t *w = cuvo_read_words(n);
  if (!w)
    return nullptr;
  byte_reader words = file_words(w, n);
  if (const char *text = words.cstr())
    return text;
  const char *text = reinterpret_cast<const char *>(w);
  size_t bytes = words.length;
  // No NUL inside the counted words: hand out a terminated copy rather
  // than let a caller read on into the next record.
  free(cuvo_var.text);
  cuvo_var.text = static_cast<char *>(xmalloc(bytes + 1));
  memcpy(cuvo_var.text, text, bytes);
  cuvo_var.text[bytes] = 0;
  return cuvo_var.text;
}

uint32_t cuvo_position()
{
  if (cuvo_var.mode <= 0)
    fancy_abort(__FILE__, __LINE__, __func__);
  return cuvo_var.block_start + cuvo_var.offset;
}

void cuvo_sync(uint32_t base, uint32_t length)
{
  if (cuvo_var.mode <= 0)
    fancy_abort(__FILE__, __LINE__, __func__);
  uint64_t target = static_cast<uint64_t>(base) + length;
  if (target > 0xffffffffu)
    target = 0xffffffffu;
  uint32_t inside = static_cast<uint32_t>(target) - cuvo_var.block_start;
  if (target >= cuvo_var.block_start && inside <= cuvo_var.length) {
    cuvo_var.offset = inside;
    return;
  }
  cuvo_var.length = 0;
  cuvo_var.offset = 0;
  if (fseeko(cuvo_var.stream, static_cast<off_t>(target * 4), SEEK_SET) == 0)
    cuvo_var.block_start = static_cast<uint32_t>(static_cast<uint64_t>(ftello(cuvo_var.stream)) / 4);
  else
    cuvo_var.block_start = static_cast<uint32_t>(target);
}

int cuvo_is_error()
{
  return cuvo_var.stream ? cuvo_var.error : 1;
}

uint32_t cuvo_words_left()
{
  if (cuvo_var.mode <= 0)
    return 0;
  return cuvo_file_words_after(cuvo_var.size_words, cuvo_var.block_start + cuvo_var.offset);
}

uint32_t cuvo_read_body_unsigned()
{
  uint64_t pos = cuvo_position();
  return pos + 1 <= cuvo_body_end ? cuvo_read_unsigned() : 0;
}

int64_t cuvo_read_body_counter()
{
  uint64_t pos = cuvo_position();
  return pos + 2 <= cuvo_body_end ? cuvo_read_counter() : 0;
}
