// Precompiled headers: probing for "NAME.vch" (a file, or a directory of
// candidates) beside a header, with the client's hooks deciding whether a
// candidate is usable, and the list of files a precompiled header was made
// from, so that a header it already holds is not entered again.
//
// The saved list, in the host's byte order:
//   0   8   number of entries
//   8   1   1 when some entry is once-only
//   9   7   zero
//   16  32  per entry: size (8, signed), MD5 digest (16), once-only (1),
//           zero (7)
// Entries are sorted by their 32 bytes, and looked up by binary search.
#include "internal.h"

#include <support/md5.h>

#include <algorithm>
#include <array>
#include <dirent.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t HEADER_SIZE = 16;
constexpr size_t ENTRY_SIZE = 32;

using saved_entry = std::array<unsigned char, ENTRY_SIZE>;

// Each field of the saved form has its own offset and width; the 8-byte
// numbers are in the host's order, as the form says.
uint64_t decode_count(const unsigned char *header)
{
  uint64_t n;
  memcpy(&n, header, sizeof n);
  return n;
}

saved_entry encode_entry(const pch_file_entry &e)
{
  saved_entry out = {};
  memcpy(out.data(), &e.size, 8);
  memcpy(out.data() + 8, e.digest, 16);
  out[24] = e.once_only;
  return out;
}

pch_file_entry decode_entry(const unsigned char *in)
{
  pch_file_entry e;
  memcpy(&e.size, in, 8);
  memcpy(e.digest, in + 8, 16);
  e.once_only = in[24] != 0;
  return e;
}

bool validate_pch(cpp_reader *pfile, _cpp_file *file, const char *candidate)
{
  const char *saved_path = file->path;
  bool valid = false;
  file->path = candidate;
  if (_cpp_open_file(file)) {
    valid = (pfile->cb.pch_valid(pfile, candidate, file->fd) & 1) != 0;
    if (!valid) {
      if (file->fd > 0)
        close(file->fd);
      file->fd = -1;
    }
    if (pfile->opts.print_include_names) {
      for (unsigned i = 1; i < pfile->line_table->depth; i++)
        putc('.', stderr);
      fprintf(stderr, "%c %s\n", valid ? '!' : 'x', candidate);
    }
  }
  file->path = saved_path;
  return valid;
}

struct pchf_key {
  int64_t size;
  unsigned char digest[16];
  bool digest_computed;
  bool import;
  const _cpp_file *file;
};

// The order of the saved list: the bytes of the size, then the digest.
int pchf_compare(pchf_key *key, const pch_file_entry &e)
{
  int result = memcmp(&key->size, &e.size, sizeof key->size);
  if (result)
    return result;
  if (!key->digest_computed) {
    md5_buffer(reinterpret_cast<const char *>(key->file->contents), static_cast<size_t>(key->file->stat.st_size),
               key->digest);
    key->digest_computed = true;
  }
  result = memcmp(key->digest, e.digest, 16);
  if (result)
    return result;
  return key->import || e.once_only ? 0 : 1;
}

}  // namespace

bool probe_pch(cpp_reader *pfile, _cpp_file *file, bool *invalid_pch)
{
  if (file->name[0] == '\0' || !pfile->cb.pch_valid)
    return false;
  // Only the first include of the main file, or of a command-line
  // include before it, may be precompiled.
  for (_cpp_file *f = pfile->all_files; f; f = f->next) {
    if (f->implicit_include)
      continue;
    if (f->is_main)
      break;
    return false;
  }
  std::string candidate = std::string(file->path) + ".vch";
  struct stat st;
  if (stat(candidate.c_str(), &st) != 0)
    return false;
  bool valid = false;
  if (!S_ISDIR(st.st_mode)) {
    valid = validate_pch(pfile, file, candidate.c_str());
  } else if (DIR *dir = opendir(candidate.c_str())) {
    std::string base = candidate + "/";
    while (struct dirent *d = readdir(dir)) {
      if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
        continue;
      candidate = base + d->d_name;
      if ((valid = validate_pch(pfile, file, candidate.c_str())))
        break;
    }
    closedir(dir);
  }
  if (!valid) {
    *invalid_pch = true;
    return false;
  }
  file->pch_path = xstrdup(candidate.c_str());
  return true;
}

bool _cpp_save_file_entries(cpp_reader *pfile, FILE *fp)
{
  std::vector<saved_entry> entries;
  bool any_once_only = false;
  for (_cpp_file *f = pfile->all_files; f; f = f->next) {
    if (f->unreadable || f->error || f->times_stacked == 0 || !f->path)
      continue;
    pch_file_entry e = {};
    e.once_only = f->once_only;
    any_once_only |= f->once_only;
    if (f->contents_valid) {
      md5_buffer(reinterpret_cast<const char *>(f->contents), static_cast<size_t>(f->stat.st_size), e.digest);
    } else {
      int oldfd = f->fd;
      if (!_cpp_open_file(f)) {
        _cpp_open_file_failed(pfile, f, 0, 0);
        return false;
      }
      FILE *ff = fdopen(f->fd, "rb");
      if (!ff) {
        close(f->fd);
        f->fd = oldfd;
        return false;
      }
      md5_stream(ff, e.digest);
      fclose(ff);
      f->fd = oldfd;
    }
    e.size = static_cast<int64_t>(f->stat.st_size);
    entries.push_back(encode_entry(e));
  }
  // Byte by byte, as memcmp orders them.
  std::sort(entries.begin(), entries.end());
  std::vector<unsigned char> block(HEADER_SIZE);
  uint64_t count = entries.size();
  memcpy(block.data(), &count, sizeof count);
  block[8] = any_once_only;
  for (const saved_entry &e : entries)
    block.insert(block.end(), e.begin(), e.end());
  return fwrite(block.data(), block.size(), 1, fp) == 1;
}

bool _cpp_read_file_entries(cpp_reader *pfile, FILE *f)
{
  unsigned char header[HEADER_SIZE];
  if (fread(header, sizeof header, 1, f) != 1)
    return false;
  uint64_t count = decode_count(header);
  // The count must fit what the stream still holds, when that is known;
  // entries are read in pieces in any case, so a count alone allocates
  // nothing, and the list becomes the loaded one only when it is whole.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
    off_t pos = ftello(f);
    if (pos < 0 || pos > st.st_size || count > static_cast<uint64_t>(st.st_size - pos) / ENTRY_SIZE)
      return false;
  }
  auto list = std::make_unique<pch_file_list>();
  list->any_once_only = header[8] != 0;
  constexpr uint64_t PIECE = 128;
  unsigned char piece[PIECE * ENTRY_SIZE];
  for (uint64_t done = 0; done < count;) {
    size_t n = static_cast<size_t>(std::min(PIECE, count - done));
    if (fread(piece, ENTRY_SIZE, n, f) != n)
      return false;
    for (size_t i = 0; i < n; i++)
      list->entries.push_back(decode_entry(piece + i * ENTRY_SIZE));
    done += n;
  }
  delete pfile->pch_files;
  pfile->pch_files = list.release();
  return true;
}

bool matches_pch_entries(cpp_reader *pfile, _cpp_file *file, bool import)
{
  const pch_file_list *list = pfile->pch_files;
  if (!list || (!import && !list->any_once_only))
    return false;
  pchf_key key = {};
  key.size = static_cast<int64_t>(file->stat.st_size);
  key.import = import;
  key.file = file;
  size_t lo = 0, hi = list->entries.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = pchf_compare(&key, list->entries[mid]);
    if (c == 0)
      return true;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return false;
}
