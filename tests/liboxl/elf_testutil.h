// Helpers of the ELF tests: a byte-by-byte writer of small ELF32 files
// (for what no compiler makes: damaged headers, extended counts, odd
// links), handles over bytes in memory, and a summary of the sections a
// handle was given.
#ifndef TESTS_LIBOXL_ELF_TESTUTIL_H
#define TESTS_LIBOXL_ELF_TESTUTIL_H

#include "elf-oxl.h"
#include "testutil.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace oxl_test {

struct ElfSec {
  std::string name;
  uint32_t type = SHT_PROGBITS;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint32_t align = 1;
  uint32_t entsize = 0;
  std::string data;
  int64_t size = -1;    // sh_size when not data.size()
  int64_t offset = -1;  // sh_offset when not where data lands
};

struct ElfSeg {
  uint32_t type = PT_LOAD;
  uint32_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, flags = PF_R, align = 1;
};

// Lays out: ELF header, program headers, section contents (4-aligned),
// the section-name table (last section), then the section headers.
struct ElfImage {
  bool big = false;
  uint16_t type = ET_REL;
  uint16_t machine = EM_ARM;
  uint8_t osabi = 0;
  uint32_t flags = 0;
  uint32_t entry = 0;
  std::vector<ElfSec> sections;  // section 1 onwards
  std::vector<ElfSeg> segments;
  bool extended_shnum = false;     // e_shnum 0, count in section header 0
  bool extended_shstrndx = false;  // e_shstrndx 0xffff, index in section header 0
  bool extended_phnum = false;     // e_phnum 0xffff, count in section header 0

  // Filled by build().
  uint32_t shoff = 0;
  uint32_t phoff = 0;
  std::vector<uint32_t> data_offsets;  // per section index

  void put16(std::string &b, size_t off, uint32_t v) const
  {
    if (big) {
      b[off] = static_cast<char>(v >> 8);
      b[off + 1] = static_cast<char>(v);
    } else {
      b[off] = static_cast<char>(v);
      b[off + 1] = static_cast<char>(v >> 8);
    }
  }
  void put32(std::string &b, size_t off, uint32_t v) const
  {
    for (int i = 0; i < 4; i++)
      b[off + i] = static_cast<char>(big ? v >> (24 - 8 * i) : v >> (8 * i));
  }
  std::string u32(uint32_t v) const
  {
    std::string s(4, '\0');
    put32(s, 0, v);
    return s;
  }
  // Offset of a field of section header i.
  size_t shdr_field(unsigned int i, size_t field) const { return shoff + i * 40 + field; }

  unsigned int shstrndx() const { return static_cast<unsigned int>(sections.size()) + 1; }

  std::string build()
  {
    std::string shstrtab(1, '\0');
    std::vector<uint32_t> names;
    for (auto &s : sections) {
      names.push_back(static_cast<uint32_t>(shstrtab.size()));
      shstrtab += s.name;
      shstrtab += '\0';
    }
    uint32_t shstrtab_name = static_cast<uint32_t>(shstrtab.size());
    shstrtab += ".shstrtab";
    shstrtab += '\0';

    std::string b(52, '\0');
    phoff = segments.empty() ? 0 : 52;
    b.resize(52 + segments.size() * 32);
    data_offsets.assign(sections.size() + 2, 0);
    for (size_t i = 0; i < sections.size(); i++) {
      while (b.size() % 4)
        b += '\0';
      data_offsets[i + 1] = static_cast<uint32_t>(b.size());
      b += sections[i].data;
    }
    while (b.size() % 4)
      b += '\0';
    data_offsets[sections.size() + 1] = static_cast<uint32_t>(b.size());
    b += shstrtab;
    while (b.size() % 4)
      b += '\0';
    shoff = static_cast<uint32_t>(b.size());
    const unsigned int shnum = static_cast<unsigned int>(sections.size()) + 2;
    b.resize(b.size() + shnum * 40);

    b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = 1;
    b[5] = big ? 2 : 1;
    b[6] = 1;
    b[7] = static_cast<char>(osabi);
    put16(b, 16, type);
    put16(b, 18, machine);
    put32(b, 20, 1);
    put32(b, 24, entry);
    put32(b, 28, phoff);
    put32(b, 32, shoff);
    put32(b, 36, flags);
    put16(b, 40, 52);
    put16(b, 42, segments.empty() ? 0 : 32);
    put16(b, 44, extended_phnum ? 0xffff : static_cast<uint32_t>(segments.size()));
    put16(b, 46, 40);
    put16(b, 48, extended_shnum ? 0 : shnum);
    put16(b, 50, extended_shstrndx ? 0xffff : shstrndx());

    for (size_t i = 0; i < segments.size(); i++) {
      const ElfSeg &p = segments[i];
      size_t o = 52 + i * 32;
      put32(b, o, p.type);
      put32(b, o + 4, p.offset);
      put32(b, o + 8, p.vaddr);
      put32(b, o + 12, p.paddr);
      put32(b, o + 16, p.filesz);
      put32(b, o + 20, p.memsz);
      put32(b, o + 24, p.flags);
      put32(b, o + 28, p.align);
    }

    if (extended_shnum)
      put32(b, shdr_field(0, 20), shnum);
    if (extended_shstrndx)
      put32(b, shdr_field(0, 24), shstrndx());
    if (extended_phnum)
      put32(b, shdr_field(0, 28), static_cast<uint32_t>(segments.size()));
    for (size_t i = 0; i < sections.size(); i++) {
      const ElfSec &s = sections[i];
      size_t o = shoff + (i + 1) * 40;
      put32(b, o, names[i]);
      put32(b, o + 4, s.type);
      put32(b, o + 8, s.flags);
      put32(b, o + 12, s.addr);
      put32(b, o + 16, s.offset >= 0 ? static_cast<uint32_t>(s.offset) : data_offsets[i + 1]);
      put32(b, o + 20, s.size >= 0 ? static_cast<uint32_t>(s.size) : static_cast<uint32_t>(s.data.size()));
      put32(b, o + 24, s.link);
      put32(b, o + 28, s.info);
      put32(b, o + 32, s.align);
      put32(b, o + 36, s.entsize);
    }
    size_t o = shoff + (sections.size() + 1) * 40;
    put32(b, o, shstrtab_name);
    put32(b, o + 4, SHT_STRTAB);
    put32(b, o + 16, data_offsets[sections.size() + 1]);
    put32(b, o + 20, static_cast<uint32_t>(shstrtab.size()));
    put32(b, o + 32, 1);
    return b;
  }
};

// A read handle over bytes held in a memory stream, as a file would be.
inline oxl *open_bytes(const std::string &bytes, const char *target = nullptr, const char *name = "mem.o")
{
  oxl *abfd = _oxl_new_oxl();
  if (abfd == nullptr)
    return nullptr;
  if (oxl_find_target(target, abfd) == nullptr) {
    _oxl_delete_oxl(abfd);
    return nullptr;
  }
  auto *bim = static_cast<oxl_in_memory *>(oxl_zmalloc(sizeof(oxl_in_memory)));
  oxl_size_type cap = (bytes.size() + OXL_MEMORY_STEP - 1) & ~(OXL_MEMORY_STEP - 1);
  bim->buffer = static_cast<oxl_byte *>(oxl_zmalloc(cap == 0 ? OXL_MEMORY_STEP : cap));
  memcpy(bim->buffer, bytes.data(), bytes.size());
  bim->size = bytes.size();
  abfd->filename = strdup(name);
  abfd->iostream = bim;
  abfd->iovec = &_oxl_memory_iovec;
  abfd->flags = OXL_FILE_IN_MEMORY;
  abfd->direction = OXL_DIRECTION_READ;
  return abfd;
}

// "name:flags" of every section in order, flags in hex.
inline std::vector<std::string> section_list(oxl *abfd)
{
  std::vector<std::string> out;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    char buf[32];
    snprintf(buf, sizeof buf, ":%x", s->flags);
    out.push_back(std::string(s->name) + buf);
  }
  return out;
}

inline std::vector<std::string> section_names(oxl *abfd)
{
  std::vector<std::string> out;
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    out.push_back(s->name);
  return out;
}

inline std::string fixture(const std::string &rel)
{
  return std::string(KORVEL_FIXTURES) + "/" + rel;
}

// The contents of a file.
inline std::string file_bytes(const std::string &path)
{
  return ScratchDir::read(path);
}

// A target of the generic ELF32 layout with a back end of the test's own,
// in place of the library's list while it lives.
struct FakeElfTarget {
  elf_backend_table bed = oxl_elf_backend_defaults();
  oxl_target le{};
  oxl_target be{};
  explicit FakeElfTarget(int machine = 0, int osabi = 0, const char *name = "fake-elf")
  {
    bed.elf_machine_code = machine;
    bed.elf_osabi = osabi;
    bed.minpagesize = 1;
    le = oxl_elf32_target_defaults(name, OXL_ENDIAN_LITTLE, &bed, &be, 1);
    be = oxl_elf32_target_defaults(name, OXL_ENDIAN_BIG, &bed, &le, 1);
    be.target_name = "fake-elf-big";
  }
};

}  // namespace oxl_test

#endif
