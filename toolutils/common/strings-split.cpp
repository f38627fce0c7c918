// strings on several threads.  Span k covers the bytes [k * span, (k + 1)
// * span) of the scan (the last span runs to the end of the file).  Its
// thread skips the span's first bytes up to and including the first that
// is no string character (span 0 skips nothing), scans from there, and at
// the span's end goes on to the first such byte at or after the end,
// which it takes in too.  The ranges so scanned meet end to end, and each
// begins in the state a whole scan has there.  A span without any such
// byte scans nothing: the span before runs on through it.
//
// A span's output is held in its slot until the spans before it are
// written; whichever thread finishes the span whose turn it is writes it
// and the finished ones after it.  Threads take spans at most a few slots
// ahead of the turn, and a span whose output outgrows its slot waits for
// its turn and then writes as it goes, so memory stays bounded.
#include "strings-split.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kSpan = strings_split_span;
constexpr size_t kPiece = 1 << 18;
// Output a span holds before its turn.
constexpr size_t kHeld = 4 << 20;
// Threads at most, the program's own included.
constexpr unsigned kThreads = 3;
constexpr uint64_t kNone = UINT64_MAX;

class split_scan {
 public:
  split_scan(int fd, uint64_t base, uint64_t size, const strings_settings &settings, FILE *out, unsigned threads)
      : fd_(fd), base_(base), spans_(size / kSpan + 1), settings_(settings), out_(out), slots_(2 * threads)
  {
  }

  // One thread's work: spans in turn until none is left.
  void work()
  {
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kPiece]);
    for (;;) {
      uint64_t k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return next_ >= spans_ || next_ > failed_ || next_ < turn_ + slots_.size(); });
        // Nothing after a failed read is wanted.
        if (next_ >= spans_ || next_ > failed_)
          return;
        k = next_++;
      }
      scan_span(k, piece.get());
    }
  }

  int read_error() const { return read_error_; }

 private:
  struct slot {
    std::string held;  // kept from span to span: fresh pages cost more than the scan
    bool done = false;
    int err = 0;
  };

  // Where a span's scanner puts its output.
  struct span_output {
    split_scan *scan;
    uint64_t k;
    std::string &held;
    bool writing = false;  // the turn is this span's: output goes straight out

    static void sink(void *context, const char *data, size_t size)
    {
      auto *out = static_cast<span_output *>(context);
      // Held only while spans before it are still out.
      if (!out->writing && out->scan->is_turn(out->k))
        out->scan->take_turn(*out);
      if (out->writing) {
        std::fwrite(data, 1, size, out->scan->out_);
        return;
      }
      out->held.append(data, size);
      if (out->held.size() > kHeld)
        out->scan->take_turn(*out);
    }
  };

  slot &slot_of(uint64_t k) { return slots_[k % slots_.size()]; }

  bool is_turn(uint64_t k)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return turn_ == k;
  }

  // Waits until the span's turn comes and writes what it holds; from then
  // on its output goes straight out.  When a span before it failed, its
  // output is dropped instead.
  void take_turn(span_output &out)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return turn_ == out.k || failed_ < out.k; });
    if (failed_ < out.k) {
      out.held.clear();
      return;
    }
    lock.unlock();
    std::fwrite(out.held.data(), 1, out.held.size(), out_);
    out.held.clear();
    out.writing = true;
  }

  // The span is finished.  When its turn has come, it is written with the
  // finished spans after it, and the turn passes on.
  void finish_span(span_output &out, int err)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    slot &s = slot_of(out.k);
    s.done = true;
    s.err = err;
    if (err != 0 && out.k < failed_)
      failed_ = out.k;
    for (uint64_t k = out.k; turn_ == k; k = turn_) {
      // While the turn stays on a finished span, no one else writes.
      slot &t = slot_of(turn_);
      lock.unlock();
      std::fwrite(t.held.data(), 1, t.held.size(), out_);
      t.held.clear();
      lock.lock();
      t.done = false;
      if (t.err != 0) {
        read_error_ = t.err;
        turn_ = kNone;
        break;
      }
      if (++turn_ >= spans_ || !slot_of(turn_).done)
        break;
    }
    lock.unlock();
    changed_.notify_all();
  }

  // A positioned read of the scan's bytes; -1 with errno on failure.
  ssize_t read_at(unsigned char *buf, size_t size, uint64_t at)
  {
    for (;;) {
      ssize_t got = pread(fd_, buf, size, static_cast<off_t>(base_ + at));
      if (got >= 0 || errno != EINTR)
        return got;
    }
  }

  // The place of the first byte of buf[from, got) that is no string
  // character; got when there is none.
  static size_t first_break(const strings_scanner &scanner, const unsigned char *buf, size_t from, size_t got)
  {
    return from + scanner.string_bytes(buf + from, got - from);
  }

  void scan_span(uint64_t k, unsigned char *buf)
  {
    span_output out{this, k, slot_of(k).held};
    strings_scanner scanner(settings_, span_output::sink, &out);
    const uint64_t start = k * kSpan;
    const uint64_t end = k + 1 == spans_ ? kNone : start + kSpan;
    uint64_t at = start;  // the offset of buf[0]
    size_t got = 0, from = 0;
    int err = 0;

    // The bytes up to the first break belong to the span before.
    bool scanning = k == 0;
    while (!scanning && at < end) {
      ssize_t n = read_at(buf, kPiece, at);
      if (n <= 0) {
        err = n < 0 ? errno : 0;
        break;
      }
      got = static_cast<size_t>(n);
      size_t b = first_break(scanner, buf, 0, got);
      if (b < got && at + b < end) {
        scanning = true;
        from = b + 1;
      } else {
        at += got;
        got = 0;
      }
    }

    if (scanning) {
      scanner.begin(at + from);
      for (bool done = false; !done;) {
        if (from == got) {
          at += got;
          got = from = 0;
          ssize_t n = read_at(buf, kPiece, at);
          if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
          }
          got = static_cast<size_t>(n);
        }
        // Past the span's end only the bytes up to the next break are
        // this span's.
        size_t stop = got;
        if (end != kNone && at + got > end) {
          const size_t inside = at < end ? static_cast<size_t>(end - at) : 0;
          const size_t b = first_break(scanner, buf, std::max(inside, from), got);
          if (b < got) {
            stop = b + 1;
            done = true;
          }
        }
        scanner.feed(buf + from, stop - from);
        from = stop;
      }
      scanner.finish();
    }
    finish_span(out, err);
  }

  const int fd_;
  const uint64_t base_;
  const uint64_t spans_;
  const strings_settings settings_;
  FILE *const out_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t next_ = 0;        // the next span to take
  uint64_t turn_ = 0;        // the span whose output goes out next
  uint64_t failed_ = kNone;  // the first span whose read failed
  int read_error_ = 0;
};

} // namespace

bool strings_split_worth(const strings_settings &settings, off_t size)
{
  return strings_encoding_bytes(settings.encoding) == 1 && size >= static_cast<off_t>(8 * kSpan);
}

bool strings_scan_split(int fd, const strings_settings &settings, FILE *out, int *read_error)
{
  *read_error = 0;
  const off_t base = lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (base < 0 || fstat(fd, &st) != 0 || st.st_size < base)
    return false;
  const unsigned threads = std::min(kThreads, std::max(2u, std::thread::hardware_concurrency()));
  split_scan scan(fd, static_cast<uint64_t>(base), static_cast<uint64_t>(st.st_size - base), settings, out,
                  threads);
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < threads)
      helpers.emplace_back([&scan] { scan.work(); });
  } catch (const std::system_error &) {
    if (helpers.empty())
      return false;
  }
  scan.work();
  for (std::thread &t : helpers)
    t.join();
  *read_error = scan.read_error();
  return true;
}
