// Archives written byte by byte for the archive tests, and a fake object
// format whose members carry a symbol list, so that maps have symbols.
#ifndef TESTS_LIBOXL_ARCHIVE_BUILDER_H
#define TESTS_LIBOXL_ARCHIVE_BUILDER_H

#include "testutil.h"

#include <string>
#include <utility>
#include <vector>

namespace oxl_test {

inline std::string be32(uint32_t v)
{
  std::string s(4, '\0');
  oxl_putb32(v, s.data());
  return s;
}
inline std::string be64(uint64_t v)
{
  std::string s(8, '\0');
  oxl_putb64(v, s.data());
  return s;
}
inline std::string le32(uint32_t v)
{
  std::string s(4, '\0');
  oxl_putl32(v, s.data());
  return s;
}

// A field of exactly n bytes: the text, blank-padded (or cut).
inline std::string field(std::string_view text, size_t n)
{
  std::string s(text.substr(0, n));
  s.resize(n, ' ');
  return s;
}

// A 60-byte member header.
inline std::string ar_header(std::string_view name, std::string_view size, std::string_view date = "0",
                             std::string_view uid = "0", std::string_view gid = "0", std::string_view mode = "644",
                             std::string_view fmag = "`\n")
{
  return field(name, 16) + field(date, 12) + field(uid, 6) + field(gid, 6) + field(mode, 8) + field(size, 10) +
         std::string(fmag.substr(0, 2));
}

// An archive built member by member; data of odd length gets its "\n".
class ArBuilder {
public:
  explicit ArBuilder(bool thin = false) : bytes_(thin ? "!<thin>\n" : "!<arch>\n") {}

  ArBuilder &member(std::string_view name, std::string_view data, bool pad = true)
  {
    bytes_ += ar_header(name, std::to_string(data.size()));
    bytes_ += data;
    if (pad && data.size() % 2 != 0)
      bytes_ += '\n';
    return *this;
  }
  // A header whose size field says size but that carries no data (thin).
  ArBuilder &header_only(std::string_view name, uint64_t size)
  {
    bytes_ += ar_header(name, std::to_string(size));
    return *this;
  }
  ArBuilder &raw(std::string_view bytes)
  {
    bytes_ += bytes;
    return *this;
  }
  size_t pos() const { return bytes_.size(); }
  const std::string &bytes() const { return bytes_; }

private:
  std::string bytes_;
};

// Data of SysV ("/") and 64-bit ("/SYM64/") maps.
inline std::string sysv_map_data(const std::vector<std::pair<uint32_t, std::string>> &syms)
{
  std::string s = be32(static_cast<uint32_t>(syms.size()));
  for (auto &[pos, name] : syms)
    s += be32(pos);
  for (auto &[pos, name] : syms)
    s += name + '\0';
  return s;
}
inline std::string sym64_map_data(const std::vector<std::pair<uint64_t, std::string>> &syms)
{
  std::string s = be64(syms.size());
  for (auto &[pos, name] : syms)
    s += be64(pos);
  for (auto &[pos, name] : syms)
    s += name + '\0';
  return s;
}

// ---- A fake object format ---------------------------------------------------
//
// A member "FAKEOBJ\n" followed by lines "<kind> <name>\n" is an object of
// the fake target; kinds: G global, W weak, C common, U undefined, L local.

constexpr std::string_view FAKE_MAGIC = "FAKEOBJ\n";

inline std::string fake_object(const std::vector<std::string> &lines)
{
  std::string s(FAKE_MAGIC);
  for (auto &l : lines)
    s += l + "\n";
  return s;
}

struct fake_symbols {
  long count;
  asymbol **syms;
};

inline const oxl_target *fake_object_p(oxl *abfd)
{
  ufile_ptr size = oxl_get_file_size(abfd);
  if (size < FAKE_MAGIC.size() || size > 1 << 20) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  std::string text(size, '\0');
  if (oxl_bread(text.data(), size, abfd) != size || text.compare(0, FAKE_MAGIC.size(), FAKE_MAGIC) != 0) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  std::vector<std::pair<char, std::string>> parsed;
  size_t at = FAKE_MAGIC.size();
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos)
      nl = text.size();
    if (nl - at >= 3)
      parsed.emplace_back(text[at], text.substr(at + 2, nl - at - 2));
    at = nl + 1;
  }
  auto *data = static_cast<fake_symbols *>(oxl_zalloc(abfd, sizeof(fake_symbols)));
  data->count = static_cast<long>(parsed.size());
  data->syms = static_cast<asymbol **>(oxl_zalloc(abfd, (parsed.size() + 1) * sizeof(asymbol *)));
  asection *text_sec = oxl_make_section(abfd, ".text");
  for (size_t i = 0; i < parsed.size(); i++) {
    auto *sym = static_cast<asymbol *>(oxl_zalloc(abfd, sizeof(asymbol)));
    char *name = static_cast<char *>(oxl_alloc(abfd, parsed[i].second.size() + 1));
    memcpy(name, parsed[i].second.c_str(), parsed[i].second.size() + 1);
    sym->owner = abfd;
    sym->name = name;
    sym->section = text_sec;
    switch (parsed[i].first) {
    case 'G':
      sym->flags = OXL_SYM_GLOBAL;
      break;
    case 'W':
      sym->flags = OXL_SYM_WEAK;
      break;
    case 'C':
      sym->section = oxl_com_section_ptr;
      break;
    case 'U':
      sym->section = oxl_und_section_ptr;
      sym->flags = OXL_SYM_GLOBAL;
      break;
    default:
      sym->flags = OXL_SYM_LOCAL;
      break;
    }
    data->syms[i] = sym;
  }
  abfd->format_data = data;
  if (!parsed.empty())
    abfd->flags |= OXL_FILE_HAS_SYMS;
  return abfd->target;
}

inline long fake_symtab_upper_bound(oxl *abfd)
{
  auto *data = static_cast<fake_symbols *>(abfd->format_data);
  return static_cast<long>(((data ? data->count : 0) + 1) * sizeof(asymbol *));
}

inline long fake_canonicalize_symtab(oxl *abfd, asymbol **out)
{
  auto *data = static_cast<fake_symbols *>(abfd->format_data);
  if (data == nullptr)
    return 0;
  for (long i = 0; i < data->count; i++)
    out[i] = data->syms[i];
  out[data->count] = nullptr;
  return data->count;
}

// A target that reads archives as the ELF targets do and recognises fake
// objects.
inline oxl_target fake_ar_target(const char *name, unsigned char priority = 1)
{
  oxl_target t = make_target(name, priority);
  t.check_format[OXL_FORMAT_OBJECT] = fake_object_p;
  t.check_format[OXL_FORMAT_ARCHIVE] = oxl_generic_archive_p;
  t.set_format[OXL_FORMAT_ARCHIVE] = _oxl_generic_mkarchive;
  t.write_contents[OXL_FORMAT_ARCHIVE] = _oxl_write_archive_contents;
  t.close_and_cleanup = _oxl_archive_close_and_cleanup;
  t.get_symtab_upper_bound = fake_symtab_upper_bound;
  t.canonicalize_symtab = fake_canonicalize_symtab;
  return t;
}

// The member names and contents of an archive, walked in order; the
// error code that ended the walk.
struct Walk {
  std::vector<std::string> names;
  std::vector<std::string> data;
  oxl_error_type end = oxl_error_no_error;
};

inline Walk walk_archive(oxl *archive)
{
  Walk w;
  oxl *prev = nullptr;
  for (int guard = 0; guard < 1000; guard++) {
    oxl_set_error(oxl_error_no_error);
    oxl *m = oxl_openr_next_archived_file(archive, prev);
    if (m == nullptr) {
      w.end = oxl_get_error();
      break;
    }
    w.names.push_back(m->filename ? m->filename : "");
    std::string d;
    ufile_ptr size = oxl_get_file_size(m);
    if (size > 0 && size < (1 << 20) && oxl_seek(m, 0, SEEK_SET) == 0) {
      d.resize(size);
      d.resize(static_cast<size_t>(oxl_bread(d.data(), size, m)));
    }
    w.data.push_back(d);
    prev = m;
  }
  return w;
}

}  // namespace oxl_test

#endif
