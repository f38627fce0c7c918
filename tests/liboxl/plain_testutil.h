// Helpers of the plain-format tests: handles that write a target into
// memory, sections with contents, and reading files back.
#ifndef TESTS_LIBOXL_PLAIN_TESTUTIL_H
#define TESTS_LIBOXL_PLAIN_TESTUTIL_H

#include "testutil.h"

#include "oxl-plain.h"

#include <memory>
#include <string>
#include <vector>

namespace plain_test {

using namespace oxl_test;

constexpr flagword LOADED = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS;

// A handle writing target t into a memory stream.
inline oxl *memory_writer(const oxl_target *t, const char *name = "out")
{
  const oxl_target *saved = oxl_default_vector[0];
  oxl_default_vector[0] = t;
  oxl *o = oxl_create(name, nullptr);
  oxl_default_vector[0] = saved;
  EXPECT_NE(o, nullptr);
  if (o != nullptr) {
    EXPECT_EQ(o->target, t);
    EXPECT_TRUE(oxl_make_writable(o));
  }
  return o;
}

inline asection *add_section(oxl *o, const char *name, oxl_vma lma, oxl_size_type size, flagword flags = LOADED)
{
  asection *s = oxl_make_section_anyway_with_flags(o, name, flags);
  EXPECT_NE(s, nullptr);
  if (s != nullptr) {
    s->vma = s->lma = lma;
    s->size = size;
  }
  return s;
}

inline bool put(oxl *o, asection *s, const std::string &bytes, file_ptr offset = 0)
{
  return oxl_set_section_contents(o, s, bytes.data(), offset, bytes.size());
}

inline std::string stream_bytes(oxl *abfd)
{
  auto *bim = static_cast<oxl_in_memory *>(abfd->iostream);
  return std::string(reinterpret_cast<char *>(bim->buffer), static_cast<size_t>(bim->size));
}

// Writes the handle's contents and closes it; the bytes, or "" when the
// write failed (then *ok is false).
inline std::string finish(oxl *o, bool *ok = nullptr)
{
  bool done = o->target->write_contents[o->format](o);
  if (ok != nullptr)
    *ok = done;
  std::string bytes = done ? stream_bytes(o) : "";
  oxl_close_all_done(o);
  return bytes;
}

// A handle reading bytes, recognised as an object; keeps its file alive.
struct Reader {
  MemFile file;
  oxl *abfd = nullptr;
  bool recognised = false;

  explicit Reader(std::string bytes, const char *target = nullptr, const char *name = "mem.hex")
  {
    file.bytes = std::move(bytes);
    abfd = open_memfile(file, target, name);
    EXPECT_NE(abfd, nullptr);
    if (abfd != nullptr)
      recognised = oxl_check_format(abfd, OXL_FORMAT_OBJECT);
  }
  ~Reader()
  {
    if (abfd != nullptr)
      oxl_close(abfd);
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // "name vma size" for each section.
  std::vector<std::string> sections() const
  {
    std::vector<std::string> out;
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      char buf[128];
      snprintf(buf, sizeof buf, "%s %#lx %#lx", s->name, static_cast<unsigned long>(s->vma),
               static_cast<unsigned long>(s->size));
      out.push_back(buf);
    }
    return out;
  }

  std::string contents(asection *s) const
  {
    std::string buf(static_cast<size_t>(s->size), '\0');
    EXPECT_TRUE(oxl_get_section_contents(abfd, s, buf.data(), 0, s->size)) << s->name;
    return buf;
  }

  std::string contents(const char *name) const
  {
    asection *s = oxl_get_section_by_name(abfd, name);
    EXPECT_NE(s, nullptr) << name;
    return s != nullptr ? contents(s) : "";
  }

  std::vector<asymbol *> symbols() const
  {
    long bound = abfd->target->get_symtab_upper_bound(abfd);
    EXPECT_GE(bound, static_cast<long>(sizeof(asymbol *)));
    std::vector<asymbol *> syms(static_cast<size_t>(bound) / sizeof(asymbol *));
    long n = abfd->target->canonicalize_symtab(abfd, syms.data());
    EXPECT_GE(n, 0);
    EXPECT_EQ(syms[static_cast<size_t>(n)], nullptr) << "the array ends with a null";
    syms.resize(static_cast<size_t>(n));
    return syms;
  }
};

// Bytes 0, 1, 2, ... of the given length.
inline std::string counting(size_t n, unsigned int first = 0)
{
  std::string s;
  for (size_t i = 0; i < n; i++)
    s += static_cast<char>(first + i);
  return s;
}

// What the error handler printed while fn ran, with the program prefix
// taken off.
inline std::string reported(const std::function<void()> &fn)
{
  std::string err = capture_stderr(fn);
  size_t pos = 0;
  std::string out;
  while (pos < err.size()) {
    size_t nl = err.find('\n', pos);
    std::string line = err.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line.rfind("OXL: ", 0) == 0)
      line = line.substr(5);
    out += line + "\n";
    if (nl == std::string::npos)
      break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace plain_test

#endif
