// In-memory objects for the debug-information tests (test code only): an
// ELF-flavoured fake target (either byte order, either class), handles
// whose sections hold their bytes in memory, a tiny file container that
// the fake target recognises (for separate debug files), and a byte
// builder for DWARF, DWARF 1 and stabs data.
#ifndef TESTS_LIBOXL_DWARF_FAKE_H
#define TESTS_LIBOXL_DWARF_FAKE_H

#include "byte_builder.h"
#include "dwarf_line_ops.h"
#include "elf-oxl.h"
#include "oxl-dwarf.h"
#include "oxl-internal.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace dwarf_fake {

// ---- Bytes ---------------------------------------------------------------------

using korvel_test::Bytes;

// ---- The fake target -------------------------------------------------------------

inline long fake_symtab_upper_bound(oxl *)
{
  // Room for one pointer, the null that ends an empty symbol list.
  return sizeof(asymbol *);
}
inline long fake_canonicalize_symtab(oxl *, asymbol **syms)
{
  syms[0] = nullptr;
  return 0;
}

// Declared ahead because FakeTarget stores both callbacks, while their definitions need types and
// helpers that come later.
const oxl_target *fake_object_p(oxl *abfd);
inline bool fake_get_section_contents(oxl *, asection *sec, void *buf, file_ptr offset, oxl_size_type count);

// Owns the target along with the backend tables that the target points to. It must outlive each
// handle made with it.
struct FakeTarget {
  elf_size_info size_info{};
  elf_backend_table bed{};
  oxl_target target;

  // Starts as a copy of plugin_vec, so an entry that is not set here keeps that target's
  // behaviour.
  explicit FakeTarget(bool big_endian = false, unsigned int elfclass = ELFCLASS32, const char *name = "fake-elf")
      : target(plugin_vec)
  {
    size_info.elfclass = static_cast<unsigned char>(elfclass);
    size_info.arch_size = elfclass == ELFCLASS32 ? 32 : 64;
    bed.s = &size_info;
    bed.arch = OXL_ARCH_ARM;
    target.target_name = name;
    target.flavour = OXL_FLAVOUR_ELF;
    target.byteorder = target.header_byteorder = big_endian ? OXL_ENDIAN_BIG : OXL_ENDIAN_LITTLE;
    target.match_priority = 1;
    // Little-endian keeps the accessors copied from plugin_vec; only big-endian has to replace
    // them, for data and headers alike.
    if (big_endian) {
      target.data_get_64 = target.header_get_64 = oxl_getb64;
      target.data_get_signed_64 = target.header_get_signed_64 = oxl_getb_signed_64;
      target.data_put_64 = target.header_put_64 = oxl_putb64;
      target.data_get_32 = target.header_get_32 = oxl_getb32;
      target.data_get_signed_32 = target.header_get_signed_32 = oxl_getb_signed_32;
      target.data_put_32 = target.header_put_32 = oxl_putb32;
      target.data_get_16 = target.header_get_16 = oxl_getb16;
      target.data_get_signed_16 = target.header_get_signed_16 = oxl_getb_signed_16;
      target.data_put_16 = target.header_put_16 = oxl_putb16;
    }
    for (auto &f : target.check_format)
      f = _oxl_dummy_target;
    // Must follow the loop, which gives every format the same dummy check; after this, object is
    // the one format the target can recognise.
    target.check_format[OXL_FORMAT_OBJECT] = fake_object_p;
    for (auto &f : target.set_format)
      f = _oxl_bool_oxl_true;
    for (auto &f : target.write_contents)
      f = _oxl_bool_oxl_true;
    target.get_symtab_upper_bound = fake_symtab_upper_bound;
    target.get_section_contents = fake_get_section_contents;
    target.canonicalize_symtab = fake_canonicalize_symtab;
    target.backend_data = &bed;
    target.format_hooks = &_oxl_elf_format_hooks;
  }
  // A copy's pointers would still lead to the size and backend tables of the source, so copying is
  // ruled out.
  FakeTarget(const FakeTarget &) = delete;
  FakeTarget &operator=(const FakeTarget &) = delete;
};

// Makes the given targets the library's list (the first one the default)
// while it lives.
class TargetList {
public:
  explicit TargetList(std::vector<const oxl_target *> list)
      : list_(std::move(list)), saved_list_(oxl_target_vector), saved_default_(oxl_default_vector[0])
  {
    // Done before the terminator is added, while an empty list can still be told apart.
    oxl_default_vector[0] = list_.empty() ? nullptr : list_[0];
    // The library's list ends with a null. The global takes the array's address after this, since
    // adding an element may move the array.
    list_.push_back(nullptr);
    oxl_target_vector = list_.data();
  }
  // Puts back what was there at construction, so nested lists must end in reverse order.
  ~TargetList()
  {
    oxl_target_vector = saved_list_;
    oxl_default_vector[0] = saved_default_;
  }

private:
  // Backs the global pointer while this object lives.
  std::vector<const oxl_target *> list_;
  const oxl_target *const *saved_list_;
  const oxl_target *saved_default_;
};

// The stored bytes of a fake section (as a file would hold them).
struct StoredBytes {
  const oxl_byte *data;
  oxl_size_type size;
};

inline bool fake_get_section_contents(oxl *, asection *sec, void *buf, file_ptr offset, oxl_size_type count)
{
  auto *stored = static_cast<const StoredBytes *>(oxl_section_link(sec)->section_userdata);
  // The offset is checked first, so the subtraction cannot wrap. With 16 bytes stored, offset 12
  // and count 8 fail because only 4 remain. A section that carries no stored bytes fails too.
  if (stored == nullptr || offset < 0 || static_cast<oxl_size_type>(offset) > stored->size ||
      count > stored->size - static_cast<oxl_size_type>(offset)) {
    oxl_set_error(oxl_error_file_truncated);
    return false;
  }
  memcpy(buf, stored->data + offset, count);
  return true;
}

// A section of a fake handle; the bytes are copied into its arena and read
// through the target like a file's.
inline asection *add_section(oxl *abfd, const char *name, const std::string &bytes, flagword flags, oxl_vma vma = 0,
                             unsigned int align = 0)
{
  // The name is copied into the handle's arena, so the caller's string may be a temporary.
  size_t len = strlen(name) + 1;
  auto *kept_name = static_cast<char *>(oxl_alloc(abfd, len));
  memcpy(kept_name, name, len);
  // This variant permits several sections of the same name.
  asection *sec = oxl_make_section_anyway_with_flags(abfd, kept_name, flags | OXL_SEC_HAS_CONTENTS);
  if (sec == nullptr)
    return nullptr;
  // The extra byte keeps the request above zero for an empty section.
  auto *data = static_cast<oxl_byte *>(oxl_alloc(abfd, bytes.size() + 1));
  memcpy(data, bytes.data(), bytes.size());
  auto *stored = static_cast<StoredBytes *>(oxl_alloc(abfd, sizeof(StoredBytes)));
  *stored = {data, bytes.size()};
  // Attaches the bytes where the fake target's read callback looks for them.
  oxl_section_link(sec)->section_userdata = stored;
  sec->size = bytes.size();
  sec->vma = sec->lma = vma;
  sec->alignment_power = align;
  auto *esd = static_cast<elf_section_data *>(oxl_zalloc(abfd, sizeof(elf_section_data)));
  // The ELF data points back at its section; the rest starts as zeros.
  if (esd != nullptr)
    esd->this_hdr.oxl_section = sec;
  sec->section_data = esd;
  return sec;
}

// Sets just the header flag. The bytes stay as they are, and the decompression state is left for
// the caller to set up.
inline void mark_compressed(asection *sec)
{
  elf_section_data_of(sec)->this_hdr.sh_flags |= SHF_COMPRESSED;
}

// A handle on no file, of the fake target, holding ELF format data.
inline oxl *new_handle(const FakeTarget &t, flagword flags = OXL_FILE_EXEC, const char *filename = "fake.elf")
{
  // Borrows the target by pointer, so t must outlive the handle. The file name is duplicated on
  // the heap; null leaves the handle without one.
  oxl *abfd = _oxl_new_oxl();
  abfd->target = &t.target;
  abfd->direction = OXL_DIRECTION_READ;
  abfd->format = OXL_FORMAT_OBJECT;
  abfd->flags = flags;
  abfd->filename = filename != nullptr ? strdup(filename) : nullptr;
  abfd->format_data = oxl_zalloc(abfd, sizeof(elf_object_data));
  return abfd;
}

// The reader states of a handle, freed with it.
struct Object {
  // Owned from construction on: the destructor closes it, so a test must not close it as well.
  oxl *abfd;
  // Each reader fills its own pointer on first use and finds it again on later calls; null means
  // nothing has been read yet.
  void *dwarf2 = nullptr;
  void *dwarf1 = nullptr;
  void *stabs = nullptr;
  explicit Object(oxl *h) : abfd(h) {}
  ~Object()
  {
    // The DWARF state is released while the handle is still open, since the cleanup takes both.
    _oxl_dwarf2_cleanup_debug_info(abfd, &dwarf2);
    oxl_close(abfd);
  }
  // Two copies would close the same handle twice.
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;
  asection *add(const char *name, const std::string &bytes, flagword flags = OXL_SEC_DEBUGGING, oxl_vma vma = 0,
                unsigned int align = 0)
  {
    return add_section(abfd, name, bytes, flags, vma, align);
  }
};

// ---- A file container the fake target recognises ---------------------------------
//
// "FAKEOBJ1", file flags (4), section count (4), then per section: name
// length (4), name, flags (4), address (8), size (4), bytes.  Numbers are
// little-endian.

struct FileSection {
  std::string name;
  std::string bytes;
  flagword flags = OXL_SEC_DEBUGGING;
  oxl_vma vma = 0;
};

// Alignment and ELF header flags are not part of the format, so a section read back has alignment
// 0 and no compressed mark. With no sections the result is 16 bytes long.
inline std::string fake_file(const std::vector<FileSection> &sections, flagword file_flags = OXL_FILE_EXEC)
{
  Bytes b;
  b.raw("FAKEOBJ1").u32(file_flags).u32(sections.size());
  for (const FileSection &s : sections)
    b.u32(s.name.size()).raw(s.name).u32(s.flags).u64(s.vma).u32(s.bytes.size()).raw(s.bytes);
  return b.s;
}

inline const oxl_target *fake_object_p(oxl *abfd)
{
  // Rewinds because an earlier format check may have moved the position.
  if (oxl_seek(abfd, 0, SEEK_SET) != 0)
    return nullptr;
  std::string data;
  char buf[4096];
  oxl_size_type n;
  while ((n = oxl_bread(buf, sizeof buf, abfd)) > 0)
    data.append(buf, n);
  size_t pos = 0;
  // Takes len bytes, or fails and leaves the position alone. The position never passes the end, so
  // the subtraction cannot wrap, and an oversized length from the file is refused before any copy.
  auto get = [&](size_t len, std::string *out) {
    if (data.size() - pos < len)
      return false;
    if (out != nullptr)
      *out = data.substr(pos, len);
    pos += len;
    return true;
  };
  // Goes from the last byte to the first, as numbers are stored little-endian whatever the
  // target's byte order.
  auto num = [&](int len, uint64_t *v) {
    std::string t;
    if (!get(len, &t))
      return false;
    *v = 0;
    for (int i = len - 1; i >= 0; i--)
      *v = (*v << 8) | static_cast<unsigned char>(t[i]);
    return true;
  };
  std::string magic;
  uint64_t flags, count;
  // Reporting a wrong format tells the format check that the file belongs to some other target.
  if (!get(8, &magic) || magic != "FAKEOBJ1" || !num(4, &flags) || !num(4, &count)) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  abfd->flags |= static_cast<flagword>(flags);
  // Must be in place before the handle counts as an ELF object, as in new_handle.
  abfd->format_data = oxl_zalloc(abfd, sizeof(elf_object_data));
  // A count larger than the data ends in the failure below, when a read runs out of bytes.
  for (uint64_t i = 0; i < count; i++) {
    uint64_t len, sflags, vma, size;
    std::string name, bytes;
    if (!num(4, &len) || !get(len, &name) || !num(4, &sflags) || !num(8, &vma) || !num(4, &size) ||
        !get(size, &bytes)) {
      oxl_set_error(oxl_error_wrong_format);
      return nullptr;
    }
    add_section(abfd, name.c_str(), bytes, static_cast<flagword>(sflags), vma);
  }
  // Returning the handle's own target means the file was recognised.
  return abfd->target;
}

// ---- DWARF pieces ------------------------------------------------------------------

struct AttrSpec {
  unsigned int name;
  unsigned int form;
  // Written only for form 0x21, which keeps its value in the abbreviation table instead of in the
  // entry.
  int64_t implicit_const = 0;
};

struct Abbrev {
  unsigned int code;
  unsigned int tag;
  bool children;
  std::vector<AttrSpec> attrs;
};

// Passing false for terminate leaves out the closing zero code, for tables that run into the end
// of their section.
inline std::string abbrev_table(const std::vector<Abbrev> &abbrevs, bool terminate = true)
{
  Bytes b;
  for (const Abbrev &a : abbrevs) {
    b.uleb(a.code).uleb(a.tag).u8(a.children ? 1 : 0);
    for (const AttrSpec &s : a.attrs) {
      b.uleb(s.name).uleb(s.form);
      if (s.form == 0x21)
        b.sleb(s.implicit_const);
    }
    // A pair of zeros closes the attribute list of one abbreviation.
    b.uleb(0).uleb(0);
  }
  if (terminate)
    b.uleb(0);
  return b.s;
}

// A unit header and its DIE bytes (32-bit DWARF).
inline std::string info_unit(unsigned int version, unsigned int addr_size, uint64_t abbrev_offset,
                             const std::string &dies, bool big = false)
{
  Bytes b(big);
  b.u32(0).u16(version);
  // Version 5 adds a unit type and puts the address size before the abbreviation offset; earlier
  // versions have them the other way round.
  if (version >= 5)
    b.u8(1).u8(addr_size).u32(abbrev_offset);
  else
    b.u32(abbrev_offset).u8(addr_size);
  b.raw(dies);
  // The length does not count its own 4 bytes. In version 4 the header takes 11 bytes, so 10 bytes
  // of entries make 21 in total and a length of 17.
  b.put32(0, b.size() - 4);
  return b.s;
}

struct LineFile {
  std::string name;
  unsigned int dir;
};

// A line-program header of the given version (32-bit DWARF, 4-byte
// addresses) followed by the opcodes.  Version 5 tables name their
// directories and files with inline strings and carry an MD5 column.
inline std::string line_program(unsigned int version, const std::vector<std::string> &dirs,
                                const std::vector<LineFile> &files, const std::string &program, bool big = false,
                                int line_base = -5, unsigned int line_range = 14, unsigned int opcode_base = 13,
                                unsigned int min_insn = 2, unsigned int max_ops = 1)
{
  // Holds what follows the header length field, so its size is that field's value.
  Bytes h(big);
  h.u8(min_insn);
  // This field exists from version 4 on; writing it earlier would shift the rest of the header.
  if (version >= 4)
    h.u8(max_ops);
  h.u8(1).u8(static_cast<uint8_t>(line_base)).u8(line_range).u8(opcode_base);
  static const uint8_t std_lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  // One operand count per standard opcode, numbered from 1 to opcode_base - 1. A base above 13
  // pads with 0, a smaller one cuts the table short.
  for (unsigned int i = 1; i < opcode_base; i++)
    h.u8(i <= 12 ? std_lengths[i - 1] : 0);
  if (version >= 5) {
    h.u8(1).uleb(1).uleb(0x08);  // path: string
    h.uleb(dirs.size());
    for (const std::string &d : dirs)
      h.str(d);
    h.u8(3).uleb(1).uleb(0x08).uleb(2).uleb(0x0b).uleb(5).uleb(0x1e);  // path, directory, MD5
    h.uleb(files.size());
    for (const LineFile &f : files) {
      // The directory index takes one byte, as the format list above declares, so it must stay
      // below 256.
      h.str(f.name).u8(f.dir);
      h.raw(std::string(16, '\x5a'));
    }
  } else {
    // Before version 5 both lists have no count and end with a zero byte, so an empty name would
    // end one early.
    for (const std::string &d : dirs)
      h.str(d);
    h.u8(0);
    // The two zeros after the directory are the file's time and size, left unknown.
    for (const LineFile &f : files)
      h.str(f.name).uleb(f.dir).uleb(0).uleb(0);
    h.u8(0);
  }
  Bytes b(big);
  b.u32(0).u16(version);
  // Address size and segment selector size, which only version 5 stores in the header.
  if (version >= 5)
    b.u8(4).u8(0);
  b.u32(h.size()).raw(h.s).raw(program);
  // Filled in last, when the opcodes are in place too, and again without the field's own 4 bytes.
  b.put32(0, b.size() - 4);
  return b.s;
}

// Line-program opcodes (4-byte addresses).
struct Ops : korvel_test::LineOps<Ops> {
  Bytes b;
  explicit Ops(bool big = false) : b(big) {}
  // This and the address size below serve the LineOps base, which is instantiated on this type.
  Bytes &line_ops() { return b; }
  int line_addr_size() const { return 4; }
  // A row at address a, line l (absolute; from the current registers).
  Ops &row(uint32_t a, unsigned int l, unsigned int *line_reg)
  {
    set_address(a);
    advance_line(static_cast<int64_t>(l) - static_cast<int64_t>(*line_reg));
    *line_reg = l;
    return copy();
  }
};

}  // namespace dwarf_fake

#endif
