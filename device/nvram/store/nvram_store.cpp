// The host's settings store: files in one directory (see nvram_store.h for
// how it is found).
//
//   working    the working settings; set, unset and loaddefault rewrite it
//   committed  the copy that commit writes
//   defaults   what loaddefault restores; never written here
//   lock       held exclusively while a change is read, made and written
//
// All three setting files share the text form of settings_file.h.  The
// working settings model the device's copy in memory: a working file last
// written before the machine's current boot is stale, and the committed copy
// stands in for it (as after a power cycle), so a change that was never
// committed is gone after a restart.  Missing files mean no settings.
//
// Each file is replaced whole: written to a temporary file in the directory,
// flushed to disk, then renamed over the old one, so a crash leaves the old
// or the new file and never a torn one.  The directory is created 0700 and
// every file 0600, whatever the umask: the settings hold passphrases.
#include "nvram_store.h"

#include <korvel/config.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings_file.h"

namespace {

using nvstore::Settings;

// Far above the largest file a full store makes (every byte escaped).
constexpr std::size_t kMaxFileSize = 1 << 20;

// Backs the text that nvram_get hands out.
Settings g_view;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      int e = errno;
      close(fd_);
      errno = e;
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool store_dir(std::string& dir) {
  const char* env = std::getenv("NVRAM_DIR");
  if (env && *env) {
    dir = env;
    return true;
  }
  std::string_view def = KORVEL_NVRAM_DIR;
  if (def == "~" || def.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) {
      errno = ENOENT;
      return false;
    }
    dir = home;
    dir += def.substr(1);
    return true;
  }
  if (def.empty()) {
    errno = ENOENT;
    return false;
  }
  dir = def;
  return true;
}

// 1 when read, 0 when the file does not exist, -1 on error.
int read_file(const std::string& path, std::string& text, timespec* mtime) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the reader.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return errno == ENOENT ? 0 : -1;
  Fd guard(fd);
  struct stat st;
  if (fstat(fd, &st) != 0)
    return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > kMaxFileSize) {
    errno = EFBIG;
    return -1;
  }
  text.clear();
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    // The file may grow after fstat.
    if (static_cast<std::size_t>(n) > kMaxFileSize - text.size()) {
      errno = EFBIG;
      return -1;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (mtime)
    *mtime = st.st_mtim;
  return 1;
}

bool read_settings(const std::string& path, Settings& s, bool& found, timespec* mtime = nullptr) {
  std::string text;
  int r = read_file(path, text, mtime);
  if (r < 0)
    return false;
  found = r == 1;
  if (!found) {
    s.clear();
    return true;
  }
  if (!nvstore::parse_settings(text, s)) {
    errno = EBADMSG;
    return false;
  }
  return true;
}

bool before_boot(const timespec& t) {
  timespec now, up;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || clock_gettime(CLOCK_BOOTTIME, &up) != 0)
    return false;
  long long now_ns = now.tv_sec * 1000000000LL + now.tv_nsec;
  long long up_ns = up.tv_sec * 1000000000LL + up.tv_nsec;
  return t.tv_sec * 1000000000LL + t.tv_nsec < now_ns - up_ns;
}

// The settings in effect: the working file, or the committed copy when the
// working file is missing or stale.
bool load_working(const std::string& dir, Settings& s) {
  bool found;
  timespec mtime;
  if (!read_settings(dir + "/working", s, found, &mtime))
    return false;
  if (found && !before_boot(mtime))
    return true;
  return read_settings(dir + "/committed", s, found);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool replace_file(const std::string& dir, const char* name, const Settings& s) {
  std::string tmp = dir + "/." + name + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0)
    return false;
  bool ok = write_all(fd, nvstore::format_settings(s)) && fsync(fd) == 0;
  int e = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = e;
    return false;
  }
  // Make the rename itself durable; the new file is in place either way.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// Creates the directory when it is missing and holds the store's lock for a
// change.
class ChangeLock {
 public:
  bool acquire(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0) {
      if (errno != EEXIST)
        return false;
      struct stat st;
      if (stat(dir.c_str(), &st) != 0)
        return false;
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
    }
    fd_ = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
      return false;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR)
        return false;
    }
    return true;
  }
  ChangeLock() = default;
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
  ~ChangeLock() {
    if (fd_ >= 0) {
      int e = errno;
      close(fd_);
      errno = e;
    }
  }

 private:
  int fd_ = -1;
};

// Reads the settings in effect under the lock, for a change.
bool begin_change(std::string& dir, ChangeLock& lock, Settings& s) {
  return store_dir(dir) && lock.acquire(dir) && load_working(dir, s);
}

}  // namespace

const char* nvram_get(const char* name) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  std::string dir;
  if (!store_dir(dir) || !load_working(dir, g_view)) {
    int e = errno;
    g_view.clear();
    errno = e;
    return nullptr;
  }
  auto it = g_view.find(std::string_view(name));
  if (it == g_view.end()) {
    errno = 0;
    return nullptr;
  }
  return it->second.c_str();
}

int nvram_set(const char* name, const char* value) {
  if (!name || std::strchr(name, '=')) {
    errno = EINVAL;
    return -1;
  }
  std::string dir;
  ChangeLock lock;
  Settings s;
  if (!begin_change(dir, lock, s))
    return -1;
  s.insert_or_assign(std::string(name), std::string(value ? value : ""));
  if (nvstore::settings_room(s) > NVRAM_SPACE) {
    errno = ENOSPC;
    return -1;
  }
  return replace_file(dir, "working", s) ? 0 : -1;
}

int nvram_unset(const char* name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  std::string dir;
  ChangeLock lock;
  Settings s;
  if (!begin_change(dir, lock, s))
    return -1;
  auto it = s.find(std::string_view(name));
  if (it == s.end())
    return 0;
  s.erase(it);
  return replace_file(dir, "working", s) ? 0 : -1;
}

int nvram_getall(char* buf, std::size_t size) {
  if (!buf && size) {
    errno = EINVAL;
    return -1;
  }
  std::string dir;
  Settings s;
  if (!store_dir(dir) || !load_working(dir, s)) {
    if (size)
      buf[0] = '\0';
    return -1;
  }
  std::size_t need = 1;
  for (const auto& [name, value] : s)
    need += name.size() + 1 + value.size() + 1;
  if (need > size) {
    if (size)
      buf[0] = '\0';
    errno = ENOBUFS;
    return -1;
  }
  char* p = buf;
  for (const auto& [name, value] : s) {
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '=';
    std::memcpy(p, value.data(), value.size());
    p += value.size();
    *p++ = '\0';
  }
  *p = '\0';
  return 0;
}

int nvram_commit() {
  std::string dir;
  ChangeLock lock;
  Settings s;
  if (!begin_change(dir, lock, s))
    return -1;
  return replace_file(dir, "committed", s) ? 0 : -1;
}

int nvram_loaddefault() {
  std::string dir;
  Settings s;
  bool found;
  if (!store_dir(dir) || !read_settings(dir + "/defaults", s, found))
    return -1;
  if (!found) {
    errno = ENOENT;
    return -1;
  }
  if (nvstore::settings_room(s) > NVRAM_SPACE) {
    errno = ENOSPC;
    return -1;
  }
  ChangeLock lock;
  if (!lock.acquire(dir))
    return -1;
  return replace_file(dir, "working", s) ? 0 : -1;
}
