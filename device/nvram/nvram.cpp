// nvram: reads and changes the device's persistent settings.
//
//   nvram WORD [OPERAND] [WORD [OPERAND] ...]
//
// The words run left to right; get, set and unset take the next argument as
// their operand.  A failing store call is reported and ends the run with
// status 1; everything else, the usage text included, ends with status 0.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "nvram_store.h"

namespace {

// Holds a set operand while it is split, and the listing of show and dump.
constexpr std::size_t kWorkSize = 65536;

// Counted into every size report of show, as the store's header.
constexpr int kShowOverhead = 20;

// The wireless pre-shared key and passphrase settings: their values are
// never printed.
constexpr const char *nvramEncryptList[] = {
    "wl_wpa_psk",
    "wl0_wpa_psk",
    "wla_preset_passphrase",
    "wla_passphrase",
};

bool is_hidden(std::string_view name)
{
  for (const char *e : nvramEncryptList) {
    if (name == e)
      return true;
  }
  return false;
}

// Ends the run; output that could not be written turns the status into 1.
[[noreturn]] void finish(int status)
{
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "nvram: cannot write standard output: %s\n", std::strerror(errno));
    status = 1;
  } else if (std::ferror(stdout)) {
    std::fputs("nvram: cannot write standard output\n", stderr);
    status = 1;
  }
  std::exit(status);
}

// Reports the failed store call of WORD (and its operand's NAME) from errno.
[[noreturn]] void fail(const char *word, const char *name = nullptr)
{
  int e = errno;
  std::fflush(stdout);
  if (name)
    std::fprintf(stderr, "nvram: %s %s: %s\n", word, name, std::strerror(e));
  else
    std::fprintf(stderr, "nvram: %s: %s\n", word, std::strerror(e));
  finish(1);
}

[[noreturn]] void usage()
{
  std::fflush(stdout);
  std::fputs("usage: nvram [get name] [set name=value] [unset name] [show] [commit] ...\n", stderr);
  finish(0);
}

void print_line(std::string_view text)
{
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Prints the listing in WORK; show adds the size report.
void list(const std::vector<char> &work, bool with_size)
{
  std::size_t off = 0;
  while (off < work.size() && work[off] != '\0') {
    const char *entry = work.data() + off;
    const void *nul = std::memchr(entry, '\0', work.size() - off);
    std::size_t len = nul ? static_cast<const char *>(nul) - entry : work.size() - off;
    std::string_view text(entry, len);
    std::string_view name = text.substr(0, text.find('='));
    if (is_hidden(name)) {
      std::fwrite(name.data(), 1, name.size(), stdout);
      std::fputs("=\n", stdout);
    } else {
      print_line(text);
    }
    off += len + 1;
  }
  if (with_size) {
    int size = kShowOverhead + static_cast<int>(off < work.size() ? off : work.size());
    std::fflush(stdout);
    std::fprintf(stderr, "size: %d bytes (%d left)\n", size, static_cast<int>(kWorkSize) - size);
  }
}

// A version setting's text: the empty text when it has none.
std::string_view version_text(const char *name)
{
  errno = 0;
  const char *v = nvram_get(name);
  if (!v && errno)
    fail("version");
  return v ? v : "";
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 2)
    usage();
  std::vector<char> work(kWorkSize);
  for (int i = 1; i < argc; ++i) {
    const char *word = argv[i];
    if (!std::strcmp(word, "get")) {
      if (++i == argc)
        break;
      const char *name = argv[i];
      errno = 0;
      const char *value = nvram_get(name);
      if (!value) {
        if (errno)
          fail("get", name);
        continue;
      }
      if (is_hidden(name)) {
        std::fputc('\n', stdout);
        finish(0);
      }
      print_line(value);
    } else if (!std::strcmp(word, "set")) {
      if (++i == argc)
        break;
      // The copy needs room for its NUL.
      if (std::strlen(argv[i]) >= kWorkSize) {
        std::fflush(stdout);
        std::fprintf(stderr, "nvram: set: operand too long (at most %zu bytes)\n", kWorkSize - 1);
        finish(1);
      }
      std::strncpy(work.data(), argv[i], kWorkSize);
      char *name = work.data();
      char *eq = std::strchr(name, '=');
      const char *value = nullptr;
      if (eq) {
        *eq = '\0';
        value = eq + 1;
      }
      if (nvram_set(name, value) != 0)
        fail("set", name);
    } else if (!std::strcmp(word, "unset")) {
      if (++i == argc)
        break;
      if (nvram_unset(argv[i]) != 0)
        fail("unset", argv[i]);
    } else if (!std::strcmp(word, "commit")) {
      if (nvram_commit() != 0)
        fail("commit");
    } else if (!std::strcmp(word, "show") || !std::strcmp(word, "dump")) {
      if (nvram_getall(work.data(), kWorkSize) != 0)
        fail(word);
      list(work, word[0] != 'd');
    } else if (!std::strncmp(word, "loaddefault", 11)) {
      if (nvram_loaddefault() != 0)
        fail("loaddefault");
      std::puts("loaddefault finished");
    } else if (!std::strncmp(word, "version", 7)) {
      std::string text = "Boot Loader Version : KBL ";
      text += version_text("pmon_ver");
      text += "\nOS Version : Linux ";
      text += version_text("os_version");
      text += '\n';
      print_line(text);
    } else {
      usage();
    }
  }
  finish(0);
}
