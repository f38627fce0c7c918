// Archive reading over arbitrary bytes: recognition, the symbol map and
// the members it names, and a walk over the members (into nested
// archives), reading some bytes and the header status of each.
//
// Input: the archive; when the marker ff 'S' 'E' 'P' follows somewhere,
// the bytes after it are a second file "m" beside it, which a thin
// archive may name as a member or as a nested archive.  The archive is
// read from memory under the name <dir>/f, and its bytes are written there
// too, so that a thin archive may name itself.  A thin archive's members
// are opened only when no name can leave <dir>: the long-name tables of
// both files (when thin archives) hold no "/" and no "..", and neither has
// a BSD 4.4 name.
// Seeds: small archives of every form, written by hand.
// Links: oxl oxl_core
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "oxl-internal.h"

namespace {

std::string dir, main_path, second_path;

struct Input {
  const uint8_t *data;
  size_t size;
};

void *mem_open(oxl *, void *closure)
{
  return closure;
}

file_ptr mem_pread(oxl *, void *stream, void *buf, file_ptr nbytes, file_ptr offset)
{
  auto *in = static_cast<Input *>(stream);
  if (offset < 0 || static_cast<size_t>(offset) >= in->size)
    return 0;
  size_t n = in->size - static_cast<size_t>(offset);
  if (static_cast<size_t>(nbytes) < n)
    n = static_cast<size_t>(nbytes);
  memcpy(buf, in->data + offset, n);
  return static_cast<file_ptr>(n);
}

int mem_close(oxl *, void *)
{
  return 0;
}

int mem_stat(oxl *, void *stream, struct stat *sb)
{
  sb->st_size = static_cast<off_t>(static_cast<Input *>(stream)->size);
  return 0;
}

void put(const std::string &path, std::string_view bytes)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ||
      std::fclose(f) != 0)
    std::abort();
}

bool is_thin(std::string_view bytes)
{
  return bytes.substr(0, 8) == "!<thin>\n";
}

// Whether every name the file gives, when it is a thin archive, stays
// inside dir.
bool names_stay_home(const std::string &path, std::string_view bytes)
{
  if (!is_thin(bytes))
    return true;
  if (bytes.find("#1/") != std::string_view::npos)
    return false;
  oxl *h = oxl_openr(path.c_str(), "plugin");
  if (h == nullptr)
    return false;
  bool ok = true;
  if (oxl_check_format(h, OXL_FORMAT_ARCHIVE)) {
    archive_data *ad = oxl_ardata(h);
    if (ad->extended_names != nullptr) {
      std::string_view table(ad->extended_names, ad->extended_names_size);
      ok = table.find('/') == std::string_view::npos && table.find("..") == std::string_view::npos;
    }
  }
  oxl_close(h);
  return ok;
}

// Reads some bytes and the status of a member; whether it is a thin
// archive.
bool touch_member(oxl *m)
{
  char buf[256] = {};
  if (oxl_seek(m, 0, SEEK_SET) == 0)
    oxl_bread(buf, sizeof buf, m);
  struct stat st;
  oxl_stat_arch_elt(m, &st);
  oxl_get_file_size(m);
  return is_thin(std::string_view(buf, 8));
}

void walk(oxl *archive, bool open_members, int depth)
{
  armap_entry *e = nullptr;
  int n = 0;
  for (symindex i = oxl_get_next_mapent(archive, ~0ul, &e); i != ~0ul && n < 16;
       i = oxl_get_next_mapent(archive, i, &e), n++) {
    (void)strlen(e->name);
    if (!open_members)
      continue;
    oxl *m = _oxl_generic_get_elt_at_index(archive, i);
    if (m != nullptr)
      (void)touch_member(m);
  }

  if (!open_members)
    return;
  oxl *prev = nullptr;
  for (int count = 0; count < 200; count++) {
    oxl *m = oxl_openr_next_archived_file(archive, prev);
    if (m == nullptr || m == prev)
      break;
    // A thin archive inside another names files from wherever the walk
    // runs: it is not opened.
    bool thin = touch_member(m);
    if (depth < 2 && !thin && oxl_check_format(m, OXL_FORMAT_ARCHIVE))
      walk(m, open_members, depth + 1);
    else
      oxl_check_format(m, OXL_FORMAT_OBJECT);
    prev = m;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  const char *tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/archive-fuzz-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    std::abort();
  dir = name.data();
  main_path = dir + "/f";
  second_path = dir + "/m";
  std::atexit([] {
    std::remove(main_path.c_str());
    std::remove(second_path.c_str());
    std::remove(dir.c_str());
  });
  oxl_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string_view all(reinterpret_cast<const char *>(data), size);
  size_t sep = all.find(std::string_view("\xff"
                                         "SEP",
                                         4));
  std::string_view archive = all.substr(0, sep);
  put(main_path, archive);
  std::string_view second = sep == std::string_view::npos ? std::string_view() : all.substr(sep + 4);
  put(second_path, second);
  // Only these two files may be opened through the names of thin
  // archives: any archive that names files is one of them.
  bool open_members = names_stay_home(main_path, archive) && names_stay_home(second_path, second);

  Input in{data, archive.size()};
  // A named target reads a thin archive without opening its first member
  // before the names are checked; other archives take the search.
  oxl *abfd = oxl_openr_iovec(main_path.c_str(), is_thin(archive) ? "plugin" : nullptr, mem_open, &in, mem_pread,
                              mem_close, mem_stat);
  if (abfd == nullptr)
    return 0;
  if (oxl_check_format(abfd, OXL_FORMAT_ARCHIVE))
    walk(abfd, open_members, 0);
  oxl_close(abfd);
  return 0;
}
