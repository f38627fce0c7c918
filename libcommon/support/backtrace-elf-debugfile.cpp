// Finding a module's separate debug file: by build identifier under the
// debug root's ".build-id" tree, or by the name and CRC-32 of a debug link,
// beside the module (after resolving symbolic links), in its ".debug"
// folder, or under the debug root.
#include "backtrace-elf.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each entry is the CRC-32 remainder of one byte value, worked out bit by bit with the low bit
// first. For i = 128, seven plain shifts bring c down to 1, and the eighth drops that bit and XORs
// in the polynomial, so t[128] is 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc32_table()
{
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();

// Symbolic links are followed at most this often, as the kernel does.
constexpr int MAX_SYMLINKS = 40;

// Longest path worth trying; longer ones cannot be opened.
constexpr size_t MAX_PATH_LEN = 4096;

// A heap string of the parts one after another, or null.
char *join(backtrace_context *state, backtrace_error_callback error_callback, void *data, size_t *alloc_len,
           std::initializer_list<std::pair<const char *, size_t>> parts)
{
  // The length starts at 1 for the closing NUL, and *alloc_len reports this whole size because
  // backtrace_free needs it. Parts carry their own lengths, so a prefix cut out of a longer path
  // works; parts of 9 and 7 characters give an allocation of 17.
  size_t len = 1;
  for (auto &p : parts)
    len += p.second;
  char *s = static_cast<char *>(backtrace_alloc(state, len, error_callback, data));
  if (s == nullptr)
    return nullptr;
  char *q = s;
  for (auto &p : parts) {
    memcpy(q, p.first, p.second);
    q += p.second;
  }
  *q = '\0';
  *alloc_len = len;
  return s;
}

// The target of a symbolic link in a new buffer of *plen bytes, or null.
char *elf_readlink(backtrace_context *state, const char *filename, backtrace_error_callback error_callback, void *data,
                   size_t *plen)
{
  size_t len = 128;
  for (;;) {
    char *buf = static_cast<char *>(backtrace_alloc(state, len, error_callback, data));
    if (buf == nullptr)
      return nullptr;
    ssize_t rl = readlink(filename, buf, len);
    if (rl < 0) {
      backtrace_free(state, buf, len, error_callback, data);
      return nullptr;
    }
    // readlink adds no NUL and cuts a long target without an error, so a nearly full buffer is
    // taken as possibly cut. With 128 bytes, a result of up to 126 is accepted, while 127 or 128
    // leads to another try with 256, and so on up to 16384.
    if (static_cast<size_t>(rl) < len - 1) {
      buf[rl] = '\0';
      *plen = len;
      return buf;
    }
    backtrace_free(state, buf, len, error_callback, data);
    if (len >= MAX_PATH_LEN * 4)
      return nullptr;
    len *= 2;
  }
}

// The CRC-32 of a whole file; 0 when it cannot be read.
uint32_t elf_crc32_file(backtrace_context *state, int descriptor, backtrace_error_callback error_callback, void *data)
{
  struct stat st;
  if (fstat(descriptor, &st) < 0) {
    error_callback(data, "fstat", errno);
    return 0;
  }
  if (st.st_size <= 0)
    return 0;
  backtrace_view view;
  if (!backtrace_get_view(state, descriptor, 0, static_cast<uint64_t>(st.st_size), error_callback, data, &view))
    return 0;
  uint32_t crc = backtrace_crc32(0, static_cast<const unsigned char *>(view.data), static_cast<size_t>(st.st_size));
  backtrace_release_view(state, &view, error_callback, data);
  return crc;
}

}  // namespace

uint32_t backtrace_crc32(uint32_t crc, const unsigned char *buf, size_t len)
{
  // Inverting on entry and on return lets data be summed in pieces, since passing an earlier
  // result as crc undoes its final inversion; len 0 returns crc unchanged. For the single byte 0
  // with crc 0, the index is 0xff and the result 0xD202EF8D.
  crc = ~crc;
  for (size_t i = 0; i < len; i++)
    crc = crc32_table[(crc ^ buf[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

int elf_open_debugfile_by_buildid(backtrace_context *state, const unsigned char *buildid, size_t buildid_size,
                                  backtrace_error_callback error_callback, void *data)
{
  const char *root = backtrace_debug_root();
  size_t root_len = strlen(root);
  static const char dir[] = "/.build-id/";
  static const char suffix[] = ".debug";
  // These limits come before the length sum so that it cannot overflow.
  if (buildid_size == 0 || buildid_size > MAX_PATH_LEN / 2 || root_len > MAX_PATH_LEN)
    return -1;
  // The sum counts the root, the 11 characters of dir, two hex digits a byte, the slash after the
  // first byte and the suffix with its NUL: a 14-character root and a 20-byte identifier need 14 +
  // 11 + 40 + 1 + 7 = 73.
  size_t len = root_len + sizeof dir - 1 + 2 * buildid_size + 1 + sizeof suffix;
  char *path = static_cast<char *>(backtrace_alloc(state, len, error_callback, data));
  if (path == nullptr)
    return -1;
  static const char hex[] = "0123456789abcdef";
  char *q = path;
  memcpy(q, root, root_len);
  q += root_len;
  memcpy(q, dir, sizeof dir - 1);
  q += sizeof dir - 1;
  for (size_t i = 0; i < buildid_size; i++) {
    *q++ = hex[buildid[i] >> 4];
    *q++ = hex[buildid[i] & 0xf];
    // The first byte names a folder and the rest the file, so the bytes ab cd ef give
    // "/.build-id/ab/cdef.debug" below the root.
    if (i == 0)
      *q++ = '/';
  }
  memcpy(q, suffix, sizeof suffix);
  int does_not_exist;
  int d = backtrace_open(path, error_callback, data, &does_not_exist);
  backtrace_free(state, path, len, error_callback, data);
  return d;
}

int elf_try_debugfile(backtrace_context *state, const char *prefix, size_t prefix_len, const char *prefix2,
                      size_t prefix2_len, const char *debuglink_name, backtrace_error_callback error_callback,
                      void *data)
{
  size_t len;
  char *path = join(state, error_callback, data, &len,
                    {{prefix, prefix_len}, {prefix2, prefix2_len}, {debuglink_name, strlen(debuglink_name)}});
  if (path == nullptr)
    return -1;
  int does_not_exist;
  int d = backtrace_open(path, error_callback, data, &does_not_exist);
  backtrace_free(state, path, len, error_callback, data);
  return d;
}

int elf_find_debugfile_by_debuglink(backtrace_context *state, const char *filename, const char *debuglink_name,
                                    uint32_t debuglink_crc, backtrace_error_callback error_callback, void *data)
{
  // Candidates lie beside the real file, not beside a link to it.
  const char *name = filename;
  char *owned = nullptr;
  size_t owned_len = 0;
  struct stat st;
  for (int hops = 0; hops < MAX_SYMLINKS && lstat(name, &st) == 0 && S_ISLNK(st.st_mode); hops++) {
    size_t link_len;
    char *link = elf_readlink(state, name, error_callback, data, &link_len);
    if (link == nullptr)
      break;
    char *next;
    size_t next_len;
    const char *slash = strrchr(name, '/');
    // A relative target counts from the folder of the link: "/usr/bin/app" pointing to
    // "../lib/app" becomes "/usr/bin/../lib/app". An absolute target, or one read from a link
    // named without a folder, is used as it stands.
    if (link[0] == '/' || slash == nullptr) {
      next = link;
      next_len = link_len;
    } else {
      size_t dir_len = static_cast<size_t>(slash - name) + 1;
      next = join(state, error_callback, data, &next_len, {{name, dir_len}, {link, strlen(link)}});
      backtrace_free(state, link, link_len, error_callback, data);
      if (next == nullptr) {
        if (owned != nullptr)
          backtrace_free(state, owned, owned_len, error_callback, data);
        return -1;
      }
    }
    // The old buffer is freed only now because name pointed into it while next was being joined.
    if (owned != nullptr)
      backtrace_free(state, owned, owned_len, error_callback, data);
    owned = next;
    owned_len = next_len;
    name = next;
  }

  const char *slash = strrchr(name, '/');
  size_t prefix_len = slash == nullptr ? 0 : static_cast<size_t>(slash - name) + 1;
  int d = elf_try_debugfile(state, name, prefix_len, "", 0, debuglink_name, error_callback, data);
  if (d < 0)
    d = elf_try_debugfile(state, name, prefix_len, ".debug/", 7, debuglink_name, error_callback, data);
  if (d < 0) {
    const char *root = backtrace_debug_root();
    size_t root_len;
    char *root_slash = join(state, error_callback, data, &root_len, {{root, strlen(root)}, {"/", 1}});
    if (root_slash != nullptr) {
      // root_len counts the NUL, hence the minus 1. The module's folder is appended whole, so
      // "/usr/bin/" is looked up as the root followed by "//usr/bin/", where the doubled slash
      // makes no difference.
      d = elf_try_debugfile(state, root_slash, root_len - 1, name, prefix_len, debuglink_name, error_callback, data);
      backtrace_free(state, root_slash, root_len, error_callback, data);
    }
  }
  if (owned != nullptr)
    backtrace_free(state, owned, owned_len, error_callback, data);

  // A link CRC of 0 turns the check off. Otherwise the 0 that elf_crc32_file returns for an
  // unreadable file cannot match, so such a file is refused too.
  if (d >= 0 && debuglink_crc != 0 && elf_crc32_file(state, d, error_callback, data) != debuglink_crc) {
    backtrace_close(d, error_callback, data);
    return -1;
  }
  return d;
}
