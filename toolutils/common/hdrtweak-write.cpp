// hdrtweak's writes: locks, whole replacement of archives, edits in place,
// and putting back what was written when a later write fails.
#include "hdrtweak-write.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <trove/libtrove.h>

#include "elfcomm.h"
#include "toolcomm.h"

using namespace elfcomm;

namespace hdrtweak {

namespace {

// A file to be changed, known by its identity so that one file reached
// under two names is one target, and a file replaced meanwhile is noticed.
struct edit_target {
  std::string path;
  dev_t dev;
  ino_t ino;
  bool in_archive;
  std::vector<file_edit> edits;
};

std::vector<edit_target> plan;
std::map<std::pair<dev_t, ino_t>, size_t> plan_index;

// Descriptors closed when they go out of scope.
class fd_guard {
public:
  explicit fd_guard(int fd = -1) : fd_(fd) {}
  fd_guard(const fd_guard &) = delete;
  fd_guard &operator=(const fd_guard &) = delete;
  fd_guard(fd_guard &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ~fd_guard() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1)
  {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }
  int release()
  {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

bool lock_exclusive(int fd)
{
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR)
      return false;
  return true;
}

bool same_file(const struct stat &a, const struct stat &b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still leads to the file open on fd.
bool still_named(int fd, const char *path)
{
  struct stat held, named;
  return fstat(fd, &held) == 0 && stat(path, &named) == 0 && same_file(held, named);
}

bool write_all(int fd, const unsigned char *bytes, size_t size, uint64_t offset, size_t *written = nullptr)
{
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written)
    *written = done;
  return ok;
}

bool read_all(int fd, std::vector<unsigned char> &bytes, uint64_t offset)
{
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens a target for writing and makes sure it is still the file that was
// read: the same file, with the bytes to be replaced unchanged.  -1 with
// *changed set when it is not, -1 with errno when it cannot be opened.
int open_target(const edit_target &t, bool *changed)
{
  *changed = false;
  int fd = open(t.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return -1;
  struct stat st;
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == t.dev && st.st_ino == t.ino;
  for (const auto &e : t.edits) {
    std::vector<unsigned char> now(e.old_bytes.size());
    if (!same || !read_all(fd, now, e.offset) || now != e.old_bytes) {
      same = false;
      break;
    }
  }
  if (!same) {
    close(fd);
    *changed = true;
    return -1;
  }
  return fd;
}

// Puts back the old bytes of the first `count` edits of a target, in place
// (a replaced archive's new file is the one the name leads to now).
void undo_target(const edit_target &t, size_t count)
{
  int fd = open(t.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  bool ok = fd >= 0;
  for (size_t i = count; ok && i-- > 0;)
    ok = write_all(fd, t.edits[i].old_bytes.data(), t.edits[i].old_bytes.size(), t.edits[i].offset);
  if (fd >= 0)
    close(fd);
  if (!ok)
    error("%s: Failed to restore the original contents: %s\n", t.path.c_str(), std::strerror(errno));
}

// Copies the whole file open on `from' into `to'.
bool copy_all(int from, int to)
{
  off_t in = 0, out = 0;
  for (;;) {
    ssize_t n = copy_file_range(from, &in, to, &out, 1 << 30, 0);
    if (n > 0)
      continue;
    if (n == 0)
      return true;
    if (errno == EINTR)
      continue;
    // Across file systems or where the call is missing: by hand.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
      return false;
    break;
  }
  static unsigned char buf[1 << 16];
  for (;;) {
    ssize_t n = pread(from, buf, sizeof buf, in);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    size_t done;
    if (!write_all(to, buf, static_cast<size_t>(n), static_cast<uint64_t>(out), &done))
      return false;
    in += n;
    out += n;
  }
}

// Writes the edited copy of an archive beside it and renames it into its
// place, with the archive's mode and owner.  False, with nothing changed,
// when that cannot be done; the caller then edits in place.
bool replace_whole(const edit_target &t, int fd)
{
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_nlink != 1)
    return false;
  char *tmp = template_in_dir(t.path.c_str());
  fd_guard out(mkostemp(tmp, O_CLOEXEC));
  bool ok = out.get() >= 0 && copy_all(fd, out.get());
  for (size_t i = 0; ok && i < t.edits.size(); i++)
    ok = write_all(out.get(), t.edits[i].new_bytes.data(), t.edits[i].new_bytes.size(), t.edits[i].offset);
  // The owner first: changing it may clear the set-id bits of the mode.
  struct stat now;
  ok = ok && fstat(out.get(), &now) == 0;
  if (ok && (now.st_uid != st.st_uid || now.st_gid != st.st_gid))
    ok = fchown(out.get(), st.st_uid, st.st_gid) == 0;
  ok = ok && fchmod(out.get(), st.st_mode & 07777) == 0 && fsync(out.get()) == 0;
  if (out.get() >= 0 && close(out.release()) != 0)
    ok = false;
  // Nothing else may have taken the name meanwhile.
  ok = ok && still_named(fd, t.path.c_str()) && rename(tmp, t.path.c_str()) == 0;
  if (!ok)
    unlink(tmp);
  std::free(tmp);
  return ok;
}

// Writes a target's edits in place; on a failure, what was written of them
// is put back.
bool write_in_place(const edit_target &t, int fd)
{
  for (size_t i = 0; i < t.edits.size(); i++) {
    const file_edit &e = t.edits[i];
    size_t part;
    if (!write_all(fd, e.new_bytes.data(), e.new_bytes.size(), e.offset, &part)) {
      int saved = errno;
      error("%s: Failed to update %s: %s\n", e.what.c_str(), e.field, std::strerror(saved));
      // An edit written in part is put back too.
      undo_target(t, i + (part != 0));
      return false;
    }
  }
  return true;
}

// SIGINT, SIGTERM and SIGHUP held for the life of the object; one that
// comes meanwhile takes effect when they are let go.
class signals_held {
public:
  signals_held()
  {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;
  ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
  sigset_t old_;
};

}  // namespace

bool plan_edit(int fd, const char *path, bool in_archive, file_edit edit)
{
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error("%s: stat () failed\n", edit.what.c_str());
    return false;
  }
  auto [slot, fresh] = plan_index.try_emplace({st.st_dev, st.st_ino}, plan.size());
  if (fresh)
    plan.push_back(edit_target{path, st.st_dev, st.st_ino, in_archive, {}});
  plan[slot->second].in_archive |= in_archive;
  plan[slot->second].edits.push_back(std::move(edit));
  return true;
}

bool planned_edits()
{
  return !plan.empty();
}

void forget_plan()
{
  plan.clear();
  plan_index.clear();
}

FILE *open_locked(const char *path)
{
  for (;;) {
    FILE *file = fopen_found_file(path, "r+b");
    if (file == nullptr)
      return nullptr;
    if (!lock_exclusive(fileno(file))) {
      int saved = errno;
      std::fclose(file);
      errno = saved;
      return nullptr;
    }
    // A run that held the lock may have put a new file in the old one's
    // place: that one is the file to edit.
    if (still_named(fileno(file), path))
      return file;
    std::fclose(file);
  }
}

commit_result commit_plan(FILE *top)
{
  struct stat top_st;
  if (fstat(fileno(top), &top_st) != 0)
    return commit_result::changed;

  // The other files are locked in the order of their identities, the same
  // in every run, so that two runs never wait for each other.
  std::vector<size_t> order(plan.size());
  for (size_t i = 0; i < order.size(); i++)
    order[i] = i;
  std::sort(order.begin(), order.end(), [](size_t a, size_t b) {
    return std::make_pair(plan[a].dev, plan[a].ino) < std::make_pair(plan[b].dev, plan[b].ino);
  });
  std::vector<fd_guard> locks;
  for (size_t i : order) {
    const edit_target &t = plan[i];
    if (t.dev == top_st.st_dev && t.ino == top_st.st_ino)
      continue;
    fd_guard lock(open_found_file(t.path.c_str(), O_RDONLY));
    struct stat st;
    if (lock.get() < 0 || !lock_exclusive(lock.get()) || fstat(lock.get(), &st) != 0 || st.st_dev != t.dev ||
        st.st_ino != t.ino || !still_named(lock.get(), t.path.c_str()))
      return commit_result::changed;
    locks.push_back(std::move(lock));
  }

  // Everything is checked before anything is written.
  std::vector<fd_guard> fds;
  for (const edit_target &t : plan) {
    bool changed;
    fd_guard fd(open_target(t, &changed));
    if (fd.get() < 0) {
      if (changed)
        return commit_result::changed;
      error("%s: Failed to update %s: %s\n", t.edits[0].what.c_str(), t.edits[0].field, std::strerror(errno));
      return commit_result::failed;
    }
    fds.push_back(std::move(fd));
  }

  signals_held held;
  for (size_t i = 0; i < plan.size(); i++) {
    const edit_target &t = plan[i];
    if (t.in_archive && replace_whole(t, fds[i].get()))
      continue;
    bool ok = write_in_place(t, fds[i].get());
    // A write the system only reports at the close fails too.
    if (close(fds[i].release()) != 0 && ok) {
      error("%s: Failed to update %s: %s\n", t.edits[0].what.c_str(), t.edits[0].field, std::strerror(errno));
      undo_target(t, t.edits.size());
      ok = false;
    }
    if (!ok) {
      for (size_t j = i; j-- > 0;)
        undo_target(plan[j], plan[j].edits.size());
      return commit_result::failed;
    }
  }
  return commit_result::written;
}

}  // namespace hdrtweak
