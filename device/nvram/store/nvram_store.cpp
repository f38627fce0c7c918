// The host's settings store: files in one directory (see nvram_store.h for
// how it is found).
//
//   working    the working settings; set, unset and loaddefault rewrite it
//   committed  the copy that commit writes
//   defaults   what loaddefault restores; never written here
//   lock       held exclusively while a change is read, made and written
//
// All three setting files share the text form of settings_file.h; the
// working file begins with a line "@boot ID" naming the boot it was written
// in (the kernel's boot identifier).  The working settings model the
// device's copy in memory: a working file of another boot is stale, and the
// committed copy stands in for it (as after a power cycle), so a change
// that was never committed is gone after a restart.  Tying it to the boot
// rather than to the clock keeps a change when the clock steps (a device
// that sets its time from the network).  A working file without the line
// (or where the boot cannot be told) is stale when it was last written
// before the machine's current boot.  Missing files mean no settings.
//
// Each file is replaced whole: written to a temporary file in the
// directory, flushed to disk, then renamed over the old one, so a crash
// leaves the old or the new file and never a torn one; SIGINT, SIGTERM,
// SIGHUP and SIGQUIT wait while it is done, and a temporary file left by a
// run that was killed (it may hold a passphrase since unset) is removed the
// next time the store is used.
//
// The settings hold passphrases, and whoever can write the directory can
// replace them: the directory must belong to the user and be writable by
// nobody else, and so must every file in it (symbolic links are refused).
// The directory is created 0700 and every file 0600, whatever the umask.
#include "nvram_store.h"

#include <korvel/config.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <dirent.h>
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
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd()
  {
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

bool store_dir(std::string &dir)
{
  const char *env = std::getenv("NVRAM_DIR");
  if (env && *env) {
    dir = env;
    return true;
  }
  std::string_view def = KORVEL_NVRAM_DIR;
  if (def == "~" || def.starts_with("~/")) {
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd *pw = getpwuid(getuid());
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

// Refuses a store that someone else could change: says why on standard
// error (errno alone cannot) and fails with EPERM.
bool refuse(const std::string &path, const char *why)
{
  std::fflush(stdout);
  std::fprintf(stderr, "nvram: %s: %s\n", path.c_str(), why);
  errno = EPERM;
  return false;
}

// Whether a file or directory of the store belongs to this user and no one
// else can write it.
bool private_to_user(const std::string &path, const struct stat &st)
{
  if (st.st_uid != geteuid())
    return refuse(path, "not owned by you; the store is not used");
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return refuse(path, "writable by group or others; the store is not used (chmod go-w)");
  return true;
}

// Checks the store directory; a missing one is made 0700 when `create' is
// set (for a change), else it stands for an empty store.  False with errno
// set when the store cannot be used; *exists tells whether it is there.
bool check_dir(const std::string &dir, bool create, bool *exists)
{
  struct stat st;
  *exists = stat(dir.c_str(), &st) == 0;
  if (!*exists) {
    if (errno != ENOENT)
      return false;
    if (!create)
      return true;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
    // The umask takes from the mode; the directory must stay usable.
    if (stat(dir.c_str(), &st) != 0)
      return false;
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && chmod(dir.c_str(), 0700) != 0)
      return false;
    if (stat(dir.c_str(), &st) != 0)
      return false;
    *exists = true;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return private_to_user(dir, st);
}

// Opens a file of the store; -1 with errno (ENOENT when it is missing).
int open_store_file(const std::string &path, int flags, mode_t mode = 0600)
{
  // O_NONBLOCK: a FIFO put in the file's place must not hang the reader.
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    if (errno == ELOOP)
      refuse(path, "a symbolic link; the store is not used");
    return -1;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ok = false;
  }
  ok = ok && private_to_user(path, st);
  int fl = ok ? fcntl(fd, F_GETFL) : -1;
  if (!ok || fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// 1 when read, 0 when the file does not exist, -1 on error.
int read_file(const std::string &path, std::string &text, timespec *mtime)
{
  int fd = open_store_file(path, O_RDONLY);
  if (fd < 0)
    return errno == ENOENT ? 0 : -1;
  Fd guard(fd);
  struct stat st;
  if (fstat(fd, &st) != 0)
    return -1;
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

// The kernel's identifier of the current boot; empty when it cannot be
// read.
const std::string &boot_id()
{
  static const std::string id = [] {
    std::string text;
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return text;
    char buf[128];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0)
      return text;
    text.assign(buf, static_cast<std::size_t>(n));
    text.erase(text.find_last_not_of("\n") + 1);
    // An identifier is one word of a few dozen characters.
    if (text.empty() || text.size() > 64 || text.find_first_of(" \n") != std::string::npos)
      text.clear();
    return text;
  }();
  return id;
}

constexpr std::string_view kBootLine = "@boot ";

bool read_settings(const std::string &path, Settings &s, bool &found, timespec *mtime = nullptr,
                   std::string *boot = nullptr)
{
  std::string text;
  int r = read_file(path, text, mtime);
  if (r < 0)
    return false;
  found = r == 1;
  if (!found) {
    s.clear();
    return true;
  }
  std::string_view body = text;
  if (boot) {
    boot->clear();
    if (body.starts_with(kBootLine)) {
      std::size_t nl = body.find('\n');
      *boot = body.substr(kBootLine.size(), nl == std::string_view::npos ? nl : nl - kBootLine.size());
      body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
    }
  }
  if (!nvstore::parse_settings(body, s)) {
    errno = EBADMSG;
    return false;
  }
  return true;
}

bool before_boot(const timespec &t)
{
  timespec now, up;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || clock_gettime(CLOCK_BOOTTIME, &up) != 0)
    return false;
  long long now_ns = now.tv_sec * 1000000000LL + now.tv_nsec;
  long long up_ns = up.tv_sec * 1000000000LL + up.tv_nsec;
  return t.tv_sec * 1000000000LL + t.tv_nsec < now_ns - up_ns;
}

// Whether a working file (with the boot line it had, if any) belongs to an
// earlier boot.
bool stale(const std::string &boot, const timespec &mtime)
{
  if (!boot.empty() && !boot_id().empty())
    return boot != boot_id();
  return before_boot(mtime);
}

// The settings in effect: the working file, or the committed copy when the
// working file is missing or stale.
bool load_working(const std::string &dir, Settings &s)
{
  bool found;
  timespec mtime;
  std::string boot;
  if (!read_settings(dir + "/working", s, found, &mtime, &boot))
    return false;
  if (found && !stale(boot, mtime))
    return true;
  return read_settings(dir + "/committed", s, found);
}

bool write_all(int fd, std::string_view data)
{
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

// SIGINT, SIGTERM, SIGHUP and SIGQUIT held for the life of the object: a
// replacement is not left half done (or its temporary file behind).
class SignalsHeld {
public:
  SignalsHeld()
  {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
  sigset_t old_;
};

bool replace_file(const std::string &dir, const char *name, std::string_view text)
{
  SignalsHeld held;
  std::string tmp = dir + "/." + name + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  // 0600 less the umask: 0600 whatever the umask.
  bool ok = fchmod(fd, 0600) == 0 && write_all(fd, text) && fsync(fd) == 0;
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

bool write_working(const std::string &dir, const Settings &s)
{
  std::string text;
  if (!boot_id().empty())
    text = std::string(kBootLine) + boot_id() + "\n";
  text += nvstore::format_settings(s);
  return replace_file(dir, "working", text);
}

// Whether a name is one of replace_file's temporary files: ".working." or
// ".committed." and the six characters mkostemp chose.
bool temporary_name(std::string_view n)
{
  for (std::string_view stem : {".working.", ".committed."}) {
    if (n.size() == stem.size() + 6 && n.starts_with(stem)) {
      for (char c : n.substr(stem.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
          return false;
      return true;
    }
  }
  return false;
}

// Removes the temporary files of runs that were killed while replacing a
// file; only with the lock held, when no run is writing one.
void remove_stale_copies(const std::string &dir)
{
  DIR *d = opendir(dir.c_str());
  if (!d)
    return;
  while (const dirent *e = readdir(d)) {
    if (temporary_name(e->d_name))
      unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// Creates the directory when it is missing and holds the store's lock for a
// change.
class ChangeLock {
public:
  bool acquire(const std::string &dir)
  {
    bool exists;
    if (!check_dir(dir, true, &exists))
      return false;
    fd_ = open_store_file(dir + "/lock", O_RDWR | O_CREAT);
    if (fd_ < 0 || fchmod(fd_, 0600) != 0)
      return false;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR)
        return false;
    }
    remove_stale_copies(dir);
    return true;
  }
  ChangeLock() = default;
  ChangeLock(const ChangeLock &) = delete;
  ChangeLock &operator=(const ChangeLock &) = delete;
  ~ChangeLock()
  {
    if (fd_ >= 0) {
      int e = errno;
      close(fd_);
      errno = e;
    }
  }

private:
  int fd_ = -1;
};

// The checked store directory for a reading, with the leftovers of killed
// runs removed when no change is under way.  An absent store reads as
// empty.
bool open_for_reading(std::string &dir)
{
  bool exists;
  if (!store_dir(dir) || !check_dir(dir, false, &exists))
    return false;
  if (exists) {
    int fd = open_store_file(dir + "/lock", O_RDWR);
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        remove_stale_copies(dir);
      close(fd);
    } else if (errno == EPERM) {
      return false;
    }
  }
  return true;
}

// Reads the settings in effect under the lock, for a change.
bool begin_change(std::string &dir, ChangeLock &lock, Settings &s)
{
  return store_dir(dir) && lock.acquire(dir) && load_working(dir, s);
}

}  // namespace

const char *nvram_get(const char *name)
{
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  std::string dir;
  if (!open_for_reading(dir) || !load_working(dir, g_view)) {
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

int nvram_set(const char *name, const char *value)
{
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
  return write_working(dir, s) ? 0 : -1;
}

int nvram_unset(const char *name)
{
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
  return write_working(dir, s) ? 0 : -1;
}

int nvram_getall(char *buf, std::size_t size)
{
  if (!buf && size) {
    errno = EINVAL;
    return -1;
  }
  std::string dir;
  Settings s;
  if (!open_for_reading(dir) || !load_working(dir, s)) {
    if (size)
      buf[0] = '\0';
    return -1;
  }
  std::size_t need = 1;
  for (const auto &[name, value] : s)
    need += name.size() + 1 + value.size() + 1;
  if (need > size) {
    if (size)
      buf[0] = '\0';
    errno = ENOBUFS;
    return -1;
  }
  char *p = buf;
  for (const auto &[name, value] : s) {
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

int nvram_commit()
{
  std::string dir;
  ChangeLock lock;
  Settings s;
  if (!begin_change(dir, lock, s))
    return -1;
  return replace_file(dir, "committed", nvstore::format_settings(s)) ? 0 : -1;
}

int nvram_loaddefault()
{
  std::string dir;
  Settings s;
  bool found;
  if (!open_for_reading(dir) || !read_settings(dir + "/defaults", s, found))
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
  return write_working(dir, s) ? 0 : -1;
}
