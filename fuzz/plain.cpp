// The plain formats on arbitrary bytes: the file is recognised by the
// search and under each plain target by name; every recognised reading
// has its sections' contents and its symbols read, and is written back
// with the same target and read once more.
// Links: oxl oxl_core
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oxl-internal.h"

namespace {

void quiet(const char *, va_list) {}
void quiet_assert(const char *, const char *, const char *, int) {}

struct Bytes {
  const uint8_t *data;
  size_t size;
};

// The closure, a Bytes, becomes the stream itself. Nothing is allocated, so mem_close has nothing
// to free, and the Bytes must outlive the handle.
void *mem_open(oxl *, void *closure)
{
  return closure;
}

file_ptr mem_pread(oxl *, void *stream, void *buf, file_ptr nbytes, file_ptr offset)
{
  auto *b = static_cast<Bytes *>(stream);
  // Testing the offset first keeps the subtraction below from wrapping. Of 10 bytes, a read of 8
  // at offset 6 returns 4, and one at offset 10 returns 0.
  if (offset < 0 || static_cast<size_t>(offset) >= b->size)
    return 0;
  size_t n = b->size - static_cast<size_t>(offset);
  if (static_cast<size_t>(nbytes) < n)
    n = static_cast<size_t>(nbytes);
  memcpy(buf, b->data + offset, n);
  return static_cast<file_ptr>(n);
}

int mem_close(oxl *, void *)
{
  return 0;
}

int mem_stat(oxl *, void *stream, struct stat *sb)
{
  sb->st_size = static_cast<off_t>(static_cast<Bytes *>(stream)->size);
  return 0;
}

// Sparse formats may describe far more bytes than the file holds.
constexpr oxl_size_type READ_CAP = 0x10000;

// A copy of one section, kept for the writer. bytes is empty when the contents could not be read,
// and its length becomes the size of the section written.
struct Section {
  std::string name;
  flagword flags;
  oxl_vma vma, lma;
  std::string bytes;
};

// Declared early because the calls form a ring: read, exercise, read_back, read.
void read_back(const std::string &bytes, const char *target);

// The sections and symbols written by target into memory; "" when the
// write failed.
std::string write(const oxl_target *target, const std::vector<Section> &secs, std::vector<asymbol *> &syms,
                  oxl_vma start)
{
  oxl templ{};
  templ.target = target;
  oxl *o = oxl_create("again", &templ);
  if (o == nullptr)
    return "";
  if (!oxl_make_writable(o)) {
    oxl_close_all_done(o);
    return "";
  }
  std::vector<asection *> out;
  for (const Section &s : secs) {
    asection *n = oxl_make_section_anyway_with_flags(o, s.name.c_str(), s.flags);
    if (n != nullptr) {
      n->vma = s.vma;
      n->lma = s.lma;
      n->size = s.bytes.size();
    }
    // Pushed even when null, so that out[i] still belongs to secs[i] in the next loop.
    out.push_back(n);
  }
  for (size_t i = 0; i < secs.size(); i++)
    if (out[i] != nullptr && !secs[i].bytes.empty())
      oxl_set_section_contents(o, out[i], secs[i].bytes.data(), 0, secs[i].bytes.size());
  o->outsymbols = syms.data();
  // The last entry of syms is the null terminator and isn't counted. syms must hold at least that
  // entry, or the subtraction wraps.
  o->symcount = static_cast<unsigned int>(syms.size() - 1);
  o->start_address = start;
  std::string written;
  if (o->target->write_contents[o->format](o)) {
    auto *bim = static_cast<oxl_in_memory *>(o->iostream);
    written.assign(reinterpret_cast<char *>(bim->buffer), static_cast<size_t>(bim->size));
  }
  o->outsymbols = nullptr;
  o->symcount = 0;
  oxl_close_all_done(o);
  return written;
}

// Reads what a recognised handle holds, and writes it again.
void exercise(oxl *abfd, bool write_again)
{
  std::vector<Section> secs;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    // A section of 0x20000 bytes is cut to 0x10000 here, and is written back at that length.
    oxl_size_type n = s->size < READ_CAP ? s->size : READ_CAP;
    std::string buf(static_cast<size_t>(n), '\0');
    if (!oxl_get_section_contents(abfd, s, buf.data(), 0, n))
      buf.clear();
    if (n > 4)
      oxl_get_section_contents(abfd, s, buf.data(), 3, 1);
    secs.push_back({s->name != nullptr ? s->name : "", s->flags, s->vma, s->lma, buf});
  }

  std::vector<asymbol *> syms;
  long bound = abfd->target->get_symtab_upper_bound(abfd);
  if (bound > 0) {
    // The bound is in bytes. With 8-byte pointers a bound of 24 gives 3 slots and one spare; the
    // list is then cut to the count returned, or to nothing on a negative one.
    syms.resize(static_cast<size_t>(bound) / sizeof(asymbol *) + 1);
    long n = abfd->target->canonicalize_symtab(abfd, syms.data());
    syms.resize(n > 0 ? static_cast<size_t>(n) : 0);
    FILE *null = fopen("/dev/null", "w");
    for (asymbol *sym : syms) {
      symbol_info info;
      abfd->target->get_symbol_info(abfd, sym, &info);
      if (null != nullptr) {
        abfd->target->print_symbol(abfd, null, sym, OXL_PRINT_SYMBOL_NAME);
        abfd->target->print_symbol(abfd, null, sym, OXL_PRINT_SYMBOL_ALL);
      }
    }
    if (null != nullptr)
      fclose(null);
  }

  // The second reading arrives with write_again false and stops here, which ends the ring after
  // one round trip.
  if (!write_again || _oxl_target_is_binary(abfd->target))
    return;
  syms.push_back(nullptr);
  std::string written = write(abfd->target, secs, syms, abfd->start_address);
  if (!written.empty())
    read_back(written, abfd->target->target_name);
  // The same sections and symbols also go through the Verilog writer, whatever the target; that
  // output is dropped.
  write(&verilog_vec, secs, syms, abfd->start_address);
}

// Reads the bytes under the named target alone (null: the whole search).
void read(Bytes *b, const char *target, bool write_again)
{
  const oxl_target *const *saved = oxl_target_vector;
  // A named target becomes the only entry of the global list while the handle is open. The array
  // is local, so the old list must be put back before returning; a nested call restores the list
  // it found.
  const oxl_target *only[2] = {target != nullptr ? oxl_find_target(target, nullptr) : nullptr, nullptr};
  if (target != nullptr)
    oxl_target_vector = only;
  oxl *abfd = oxl_openr_iovec("fuzz.hex", target, mem_open, b, mem_pread, mem_close, mem_stat);
  if (abfd != nullptr) {
    if (oxl_check_format(abfd, OXL_FORMAT_OBJECT))
      exercise(abfd, write_again);
    oxl_close(abfd);
  }
  oxl_target_vector = saved;
}

void read_back(const std::string &bytes, const char *target)
{
  Bytes b{reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
  read(&b, target, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  oxl_set_error_handler(quiet);
  oxl_set_assert_handler(quiet_assert);
  Bytes b{data, size};
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // compile.
  for (const char *target : {static_cast<const char *>(nullptr), "srec", "symbolsrec", "tekhex", "ihex", "binary"})
    read(&b, target, true);
  return 0;
}
