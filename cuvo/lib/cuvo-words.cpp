/*
 * Opens a word file in a fixed order: open, measure and perhaps refuse, restore blocking mode,
 * wait for the lock, wrap the descriptor in a stream and measure again, closing the descriptor if
 * a step after the open makes it return null.
 */
#include "cuvo-words.h"

#include <support/libsupport.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Word positions are 32-bit, and byte offsets of every word must be too.
constexpr file_extent word_positions{0xffffffffu};

// Bytes short of a whole word are not counted, so 10 bytes give 2 words.
bool measure(int fd, bool regular_only, uint32_t *size_words)
{
  struct stat st;
  if (fstat(fd, &st) != 0 || (regular_only && !S_ISREG(st.st_mode)) || st.st_size < 0 ||
      !word_positions.holds(0, static_cast<uint64_t>(st.st_size)))
    return false;
  *size_words = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) / 4);
  return true;
}

}  // namespace

FILE *cuvo_open_stream(const char *name, const cuvo_open_how &how, uint32_t *size_words)
{
  *size_words = 0;
  int fd = open(name, how.flags, 0666);
  if (fd < 0)
    return nullptr;
  uint32_t words;
  if (!measure(fd, how.regular_only, &words)) {
    close(fd);
    errno = EFBIG;
    return nullptr;
  }
  // Opening a FIFO for reading without blocking returns at once, which lets the type check run;
  // later reads have to wait for data.
  if (how.flags & O_NONBLOCK)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  struct flock lock = {};
  lock.l_type = how.lock;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = getpid();
  while (fcntl(fd, F_SETLKW, &lock) != 0 && errno == EINTR)
    continue;

  FILE *stream = fdopen_unlocked(fd, how.mode);
  if (!stream) {
    close(fd);
    return nullptr;
  }
  // Measured again under the lock: a writer may have grown the file
  // meanwhile.
  if (measure(fd, false, &words))
    *size_words = words;
  setbuf(stream, nullptr);
  return stream;
}
