// Byte-built ELF32 files for the ARM back-end tests: a header, the given
// sections (with a section-name table added last), and the helpers that
// make the contents of build-attribute and architecture-note sections.
#ifndef TESTS_LIBOXL_ARM_TESTELF_H
#define TESTS_LIBOXL_ARM_TESTELF_H

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace arm_test {

// Builds an ELF32 file in memory as a byte string, in either byte order. The section helpers
// encode their contents first, and Elf::bytes() then lays out header, contents, name table and
// section headers. Because the contents are encoded before the file is put together, the byte
// order given to a helper has to match the one set in Elf.
struct Writer {
  bool big;
  std::string out;
  void u8(unsigned v) { out.push_back(static_cast<char>(v & 0xff)); }
  void u16(unsigned v)
  {
    if (big) {
      u8(v >> 8);
      u8(v);
    } else {
      u8(v);
      u8(v >> 8);
    }
  }
  void u32(uint32_t v)
  {
    if (big) {
      u16(v >> 16);
      u16(v & 0xffff);
    } else {
      u16(v & 0xffff);
      u16(v >> 16);
    }
  }
  // Aligns relative to the start of this writer's own output, and align must not be zero.
  void pad(size_t align)
  {
    while (out.size() % align)
      u8(0);
  }
};

inline std::string u32_bytes(bool big, uint32_t v)
{
  Writer w{big, {}};
  w.u32(v);
  return w.out;
}

struct Section {
  std::string name;
  uint32_t type = 1;  // SHT_PROGBITS
  uint32_t flags = 0;
  std::string data;
  uint32_t addr = 0;
  // This is a raw section index. The null header comes first, so the section at position i in the
  // list has index i + 1.
  uint32_t link = 0;
  uint32_t info = 0;
  uint32_t align = 1;
  uint32_t entsize = 0;
};

struct Elf {
  bool big = false;
  uint16_t type = 1;  // ET_REL
  uint16_t machine = 40;
  uint32_t flags = 0x05000000;
  uint8_t osabi = 0;
  std::vector<Section> sections;

  std::string bytes() const
  {
    Writer w{big, {}};
    // Holds the place of the 52-byte ELF header, so the offsets taken below are already file
    // offsets.
    w.out.resize(52);
    std::vector<uint32_t> offsets;
    // The leading null makes name offset 0 the empty name, which the null section header uses.
    std::string names(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const Section &s : sections) {
      w.pad(4);
      offsets.push_back(static_cast<uint32_t>(w.out.size()));
      if (s.type != 8)  // SHT_NOBITS has no bytes in the file
        w.out += s.data;
      name_offsets.push_back(static_cast<uint32_t>(names.size()));
      names += s.name + '\0';
    }
    uint32_t shstr_name = static_cast<uint32_t>(names.size());
    // The std::string matters: adding '\0' to a bare literal would be pointer arithmetic and
    // append nothing.
    names += std::string(".shstrtab") + '\0';
    uint32_t shstr_off = static_cast<uint32_t>(w.out.size());
    w.out += names;
    w.pad(4);
    uint32_t shoff = static_cast<uint32_t>(w.out.size());

    // Ten words make the 40 bytes that the file header gives as the entry size.
    auto shdr = [&](uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t off, uint32_t size,
                    uint32_t link, uint32_t info, uint32_t align, uint32_t entsize) {
      for (uint32_t v : {name, type, flags, addr, off, size, link, info, align, entsize})
        w.u32(v);
    };
    shdr(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (size_t i = 0; i < sections.size(); i++) {
      const Section &s = sections[i];
      shdr(name_offsets[i], s.type, s.flags, s.addr, offsets[i], static_cast<uint32_t>(s.data.size()), s.link, s.info,
           s.align, s.entsize);
    }
    shdr(shstr_name, 3, 0, 0, shstr_off, static_cast<uint32_t>(names.size()), 0, 0, 1, 0);
    // Counts the null header and the name table as well. One section gives 3, and the name table's
    // index is the last, 2.
    uint16_t shnum = static_cast<uint16_t>(sections.size() + 2);

    Writer h{big, {}};
    // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
    h.out = std::string("\x7f"
                        "ELF",
                        4);
    h.u8(1);            // ELFCLASS32
    h.u8(big ? 2 : 1);  // data order
    h.u8(1);            // version
    h.u8(osabi);
    h.out.resize(16);
    h.u16(type);
    h.u16(machine);
    h.u32(1);
    h.u32(0);  // entry
    h.u32(0);  // phoff
    h.u32(shoff);
    h.u32(flags);
    h.u16(52);
    h.u16(32);
    h.u16(0);
    h.u16(40);
    h.u16(shnum);
    h.u16(static_cast<uint16_t>(shnum - 1));
    // The header is exactly 52 bytes, so the replacement shifts nothing and the recorded offsets
    // stay right.
    w.out.replace(0, 52, h.out);
    return w.out;
  }
};

inline void uleb(std::string &s, uint64_t v)
{
  // The body runs at least once, so 0 still yields a byte. 300 gives 0xac 0x02, low seven bits
  // first.
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    if (v)
      b |= 0x80;
    s.push_back(static_cast<char>(b));
  } while (v);
}

// Contents of an ".ARM.attributes" section: one "aeabi" subsection of
// file attributes.  Tags 4, 5 and odd tags from 33 take strings.
using Attr = std::pair<unsigned, std::variant<uint32_t, std::string>>;
inline std::string attributes(bool big, const std::vector<Attr> &attrs)
{
  std::string body;
  for (const Attr &a : attrs) {
    uleb(body, a.first);
    if (auto *s = std::get_if<std::string>(&a.second))
      body += *s + '\0';
    else
      uleb(body, std::get<uint32_t>(a.second));
  }
  // The length counts the tag byte and itself, hence 5. The outer length leaves out the leading
  // "A", hence 4: a 2-byte body gives 7 here and 4 + 6 + 7 = 17 there.
  std::string file_sub = "\x01" + u32_bytes(big, static_cast<uint32_t>(5 + body.size())) + body;
  std::string vendor = std::string("aeabi") + '\0' + file_sub;
  return "A" + u32_bytes(big, static_cast<uint32_t>(4 + vendor.size())) + vendor;
}

inline Section attribute_section(bool big, const std::vector<Attr> &attrs)
{
  Section s;
  s.name = ".ARM.attributes";
  s.type = 0x70000003;
  s.data = attributes(big, attrs);
  return s;
}

// An architecture note naming the architecture.
inline Section arch_note(bool big, const std::string &arch)
{
  // The padding counts towards the stored size: "armv7" with its null is 6 bytes and is recorded
  // as 8.
  std::string desc = arch + '\0';
  while (desc.size() % 4)
    desc.push_back('\0');
  Section s;
  s.name = ".note.zun.arm.ident";
  s.type = 7;  // SHT_NOTE
  s.align = 4;
  s.data = u32_bytes(big, 8) + u32_bytes(big, static_cast<uint32_t>(desc.size())) + u32_bytes(big, 1) +
           std::string("arch: \0\0", 8) + desc;
  return s;
}

inline Section text_section(std::string code = std::string(8, '\0'))
{
  Section s;
  s.name = ".text";
  s.flags = 0x6;  // SHF_ALLOC | SHF_EXECINSTR
  s.data = std::move(code);
  s.align = 4;
  return s;
}

}  // namespace arm_test

#endif
