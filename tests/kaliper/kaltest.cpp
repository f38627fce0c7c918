/*
 * Builds profile files in memory and runs the program's code on them with its output and exit
 * caught. gmon_builder starts with a header and appends tagged records, lowest byte first and with
 * addresses cut to 32 bits; its record methods return the builder for chaining. SetUp installs a
 * done_hook that throws run_ended; capture turns that into a status, or -1 if the function simply
 * returned, and leaves the text in out and err. Program state is global, so it is reset before and
 * after a test.
 */
#include "kaltest.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

void bb_reset();

gmon_builder::gmon_builder(unsigned int version)
{
  data_ = "gmon";
  u32(version);
  data_.append(12, '\0');
}

void gmon_builder::u32(uint32_t v)
{
  for (int i = 0; i < 4; i++)
    data_ += static_cast<char>((v >> (8 * i)) & 0xff);
}

gmon_builder &gmon_builder::hist(uint64_t low, uint64_t high, const std::vector<unsigned int> &bins, unsigned int rate,
                                 const char *dim, char abbrev)
{
  data_ += '\0';
  u32(static_cast<uint32_t>(low));
  u32(static_cast<uint32_t>(high));
  u32(static_cast<uint32_t>(bins.size()));
  u32(rate);
  // The field is 15 bytes, zero filled; a name of full length goes in without a terminator.
  char d[15] = {};
  std::memcpy(d, dim, strnlen(dim, sizeof d));
  data_.append(d, 15);
  data_ += abbrev;
  for (unsigned int b : bins) {
    data_ += static_cast<char>(b & 0xff);
    data_ += static_cast<char>((b >> 8) & 0xff);
  }
  return *this;
}

gmon_builder &gmon_builder::arc(uint64_t from, uint64_t to, unsigned int count)
{
  data_ += '\1';
  u32(static_cast<uint32_t>(from));
  u32(static_cast<uint32_t>(to));
  u32(count);
  return *this;
}

gmon_builder &gmon_builder::bb(const std::vector<std::pair<uint64_t, uint64_t>> &entries)
{
  data_ += '\2';
  u32(static_cast<uint32_t>(entries.size()));
  for (auto &[a, c] : entries) {
    u32(static_cast<uint32_t>(a));
    u32(static_cast<uint32_t>(c));
  }
  return *this;
}

gmon_builder &gmon_builder::raw(const std::string &bytes)
{
  data_ += bytes;
  return *this;
}

void KaliperTest::SetUp()
{
  kaliper_reset();
  done_hook = [](int status) { throw run_ended{status}; };
  whoami = "kaliper";
}

void KaliperTest::TearDown()
{
  done_hook = nullptr;
  kaliper_reset();
}

void KaliperTest::make_symtab(std::initializer_list<test_sym> syms, uint64_t text_end)
{
  symtab.len = static_cast<unsigned int>(syms.size());
  // One entry is allocated even for an empty list, since malloc(0) may return null.
  symtab.base = static_cast<sym_entry *>(std::malloc(sizeof(sym_entry) * (syms.size() ? syms.size() : 1)));
  sym_entry *s = symtab.base;
  for (const test_sym &t : syms) {
    sym_init(s);
    s->addr = t.addr;
    s->name = t.name;
    s->is_static = t.local;
    s->is_func = t.func;
    s->is_bb_head = 1;
    s->file = t.file;
    s->line_num = t.line;
    s++;
  }
  symtab.limit = s;
  text_section_end = text_end;
  symtab_finalize(&symtab);
}

int KaliperTest::read_profile(const std::string &bytes, const char *name)
{
  FILE *f = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
  // -2 tells a stream that could not be opened from -1, a read that came to its normal end.
  if (!f)
    return -2;
  int status = capture([&] { gmon_read_stream(f, name); });
  std::fclose(f);
  return status;
}

namespace {

std::string slurp(FILE *f)
{
  std::fflush(f);
  // Writing through the duplicated descriptor moved the shared file offset to the end.
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  return s;
}

}  // namespace

int KaliperTest::capture(const std::function<void()> &fn)
{
  // Text buffered before the switch belongs to the real streams, hence a flush ahead of dup2; the
  // flush after fn sends its output to the temporary files.
  std::fflush(stdout);
  std::fflush(stderr);
  FILE *o = std::tmpfile(), *e = std::tmpfile();
  int saved_out = dup(1), saved_err = dup(2);
  dup2(fileno(o), 1);
  dup2(fileno(e), 2);
  int status = -1;
  try {
    fn();
  } catch (const run_ended &r) {
    status = r.status;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  out = slurp(o);
  err = slurp(e);
  std::fclose(o);
  std::fclose(e);
  return status;
}

sym_entry *KaliperTest::sym(const char *name)
{
  for (sym_entry *s = symtab.base; s && s < symtab.limit; s++)
    if (s->name && std::strcmp(s->name, name) == 0)
      return s;
  return nullptr;
}
